/*
 * Builds the text behind the dump-model command. RunDumpModelTool turns its single argument into a
 * model, either a DeviceFXReference shaped by traits or whatever CreateDeviceFXModel returns for a
 * number, and DescribeModelSlots walks that model's five slot tables up to their fixed limits.
 * Each slot goes through Line, which skips empty ones and joins the small texts the helpers make
 * of a Value. The listing is assembled in memory and reaches the stream only when complete.
 */
#include "model/ModelDump.h"

#include "model/DeviceFX.h"
#include "model/DeviceFXModels.h"
#include "model/DeviceFXReference.h"
#include "model/ParamID.h"
#include "model/StringDisplays.h"
#include "model/Value.h"

#include <cxxabi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <typeinfo>

namespace
{
std::string ClassName(std::type_info const& type)
{
    int status = 0;
    // The demangler allocates its result with malloc, so the text is copied into a string before
    // free releases it. On failure the pointer is null and status is not 0; the raw type name is
    // used then, and free accepts the null.
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name != nullptr ? name : type.name();
    std::free(name);
    return text;
}

// Enough digits to tell any two floats apart.
std::string Number(float x)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(x));
    return buffer;
}

std::string Text(UString const& text)
{
    return text.utf8_str();
}

std::string Key(PlugInPropertyKey const& key)
{
    if (!key.IsExported())
    {
        return "-";
    }
    std::ostringstream out;
    // The kind prints as a signed number and the other words as unsigned:
    // MakeBusKey(kPlugInBusFader, 3) gives (2,4,3,0).
    out << "(" << static_cast<int32_t>(key.fKind) << "," << key.fProperty << "," << key.fBus << ","
        << key.fChannel << ")";
    return out.str();
}

std::string Formatter(Value const& value)
{
    Value::StringDisplay* display = value.GetStringDisplay();
    if (display == nullptr)
    {
        return "-";
    }
    // typeid looks through the pointer to the object's own class and would throw on a null one, so
    // the check above has to come first.
    std::string name = ClassName(typeid(*display));
    // Two printf displays share a class name, so the format string is added to tell them apart.
    if (auto* printf = dynamic_cast<StringDisplayPrintf*>(display))
    {
        name += "(\"" + Text(printf->GetFormat()) + "\")";
    }
    return name;
}

void Line(std::ostream& out, char const* block, unsigned long index, unsigned long slot, Value* value)
{
    if (value == nullptr)
    {
        return;
    }
    char id[16];
    std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(value->GetGlobalID()));
    out << block;
    // kNoSlot marks the device and reverb tables, whose slots belong to no channel or bus.
    if (index != DeviceFX::kNoSlot)
    {
        out << " " << index;
    }
    out << " slot " << slot << "  id " << id << "  " << ClassName(typeid(*value));
    // Text values skip the numeric getters and print no bounds, value or default.
    if (value->GetKind() == Value::kKindText)
    {
        out << (value->GetAlwaysGetFromHW() ? "  text, re-read" : "  text");
    }
    else
    {
        out << "  bounds " << Number(value->GetMinValue()) << " " << Number(value->GetMaxValue())
            << "  value " << Number(value->GetHardwareValue()) << "  default "
            << Number(value->GetDefaultValue());
        if (value->GetAlwaysGetFromHW())
        {
            out << "  re-read";
        }
    }
    out << "  formatter " << Formatter(*value) << "  key " << Key(value->GetPlugInPropertyKey())
        << "  config "
        << (value->GetConfigManagerOutputEnabled() ? Text(value->GetConfigManagerName()) : std::string("-"))
        << "  undo "
        << (value->GetUndoName().empty() ? std::string("-") : "\"" + Text(value->GetUndoName()) + "\"")
        << "\n";
}
} // namespace

std::string DescribeModelSlots(DeviceFX& model)
{
    std::ostringstream out;
    out << "model DevType " << model.GetDevType() << ": " << model.GetNumInputChannels() << " inputs, "
        << model.GetNumMixBusses() << " mix busses, " << model.GetNumOutputChannels() << " outputs\n";
    // The loops run to the class limits, not to the counts in the heading, so a Value created
    // beyond the model's own channels still shows up.
    for (unsigned long i = 0; i < DeviceFX::kMaxInputs; ++i)
    {
        for (unsigned long s = 0; s < DeviceFX::kInputSlots; ++s)
        {
            Line(out, "input", i, s, model.GetInputSlot(i, s));
        }
    }
    for (unsigned long b = 0; b < DeviceFX::kMaxBusses; ++b)
    {
        for (unsigned long s = 0; s < DeviceFX::kBusSlots; ++s)
        {
            Line(out, "bus", b, s, model.GetBusSlot(b, s));
        }
    }
    for (unsigned long o = 0; o < DeviceFX::kMaxOutputs; ++o)
    {
        for (unsigned long s = 0; s < DeviceFX::kOutputSlots; ++s)
        {
            Line(out, "output", o, s, model.GetOutputSlot(o, s));
        }
    }
    for (unsigned long s = 0; s < DeviceFX::kDeviceSlots; ++s)
    {
        Line(out, "device", DeviceFX::kNoSlot, s, model.GetDeviceSlot(s));
    }
    for (unsigned long s = 0; s < DeviceFX::kReverbSlots; ++s)
    {
        Line(out, "reverb", DeviceFX::kNoSlot, s, model.GetReverbSlot(s));
    }
    return out.str();
}

int RunDumpModelTool(std::vector<std::string> const& args, std::ostream& out, std::ostream& err)
{
    const char* const usage =
        "usage: dump-model <DevType>   (an effects interface's DevType; test: the reference "
        "effects model; test-small: a small one)\n";
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
    {
        out << usage;
        return 0;
    }
    // An option, not a negative number.
    if (args.size() == 1 && args[0].size() > 1 && args[0][0] == '-' &&
        !std::isdigit(static_cast<unsigned char>(args[0][1])))
    {
        err << "dump-model: unknown option \"" << args[0] << "\"\n" << usage;
        return 2;
    }
    if (args.size() != 1)
    {
        err << usage;
        return 2;
    }
    std::string const& type = args[0];
    DeviceFXReference::Traits traits;
    if (type == "test-small")
    {
        traits.inputs = 2;
        traits.busses = 1;
        traits.outputs = 2;
        traits.inputFeatures[1] = DeviceFXReference::kLineFeatures;
    }
    else if (type != "test")
    {
        char* end = nullptr;
        const long number = std::strtol(type.c_str(), &end, 10);
        // strtol stops at the first character it can't use, so 12x leaves end on the x. Empty text
        // leaves end on the terminator and needs its own test. A negative number such as -5 passes
        // the option check above and is refused here, as is a huge one, which strtol clamps to the
        // largest long.
        if (type.empty() || *end != '\0' || number < 0 || number > 255)
        {
            err << "dump-model: \"" << type << "\" is not a DevType\n";
            return 2;
        }
        DeviceInfo info;
        info.fDevType = static_cast<DevType>(number);
        std::unique_ptr<DeviceFX> model = CreateDeviceFXModel(info);
        if (model == nullptr)
        {
            err << "dump-model: DevType " << number << " is not an effects-generation interface\n";
            return 2;
        }
        out << DescribeModelSlots(*model);
        return 0;
    }
    DeviceFXReference model(DeviceInfo(), traits);
    out << DescribeModelSlots(model);
    return 0;
}
