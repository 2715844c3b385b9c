#include "controls/StereoName.h"

#include "model/Device.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

namespace
{
// The name parameter of page 0: 8 on inputs, 5 on outputs.
constexpr unsigned long kInputNameParameter = 8;
constexpr unsigned long kOutputNameParameter = 5;
constexpr unsigned long kStereoPairParameter = 7;

UString NameOf(Value* v)
{
    return v != nullptr ? v->GetString() : UString();
}
} // namespace

Value* GetStripNameValue(Device* device, unsigned long strip, bool isOutput, unsigned long member)
{
    if (device == nullptr)
        return nullptr;
    return isOutput ? device->GetOutputChannelStripValueByName(strip, 0, kOutputNameParameter, member)
                    : device->GetInputChannelStripValueByName(strip, 0, kInputNameParameter, member);
}

bool GetStripIsStereo(Device* device, unsigned long strip, bool isOutput)
{
    if (device == nullptr)
        return false;
    if (isOutput)
        return true;
    Value* pair = device->GetInputChannelStripValueByName(strip, 0, kStereoPairParameter, 0);
    return pair != nullptr && pair->GetUIControlValue() != 0.0f;
}

void GetStereoName(Device* device, unsigned long strip, bool isOutput, eAppendStereoIndex append,
                   eIncludeInputsOrOutputs include, UString& out)
{
    out.clear();
    if (device == nullptr)
        return;
    const unsigned long strips =
        isOutput ? device->GetNumOutputChannelStrips() : device->GetNumInputChannelStrips();
    if (strip >= strips)
        return;
    if (include == kIncludeInputsOrOutputsWord || include == kIncludeInputsOrOutputsWord2)
    {
        out.append(Zorbine::LookupString(isOutput ? "Outputs" : "Inputs"));
        out.append(": ", UString::kUTF8Encoding);
    }
    const UString first = NameOf(GetStripNameValue(device, strip, isOutput, 0));
    out.append(first);
    if (!GetStripIsStereo(device, strip, isOutput) || append == kAppendStereoIndexNone)
        return;
    const UString second = NameOf(GetStripNameValue(device, strip, isOutput, 1));
    if (append == kAppendStereoIndexSameName && first != second)
        return;
    const unsigned long left =
        isOutput ? device->GetFirstChannelOutput(strip) : device->GetFirstChannelInput(strip);
    const unsigned long right =
        isOutput ? device->GetOutputIDOfStereoPair(strip) : device->GetInputIDOfStereoPair(strip);
    if (left == Device::kNone || right == Device::kNone)
        return;
    out.append(" " + std::to_string(left + 1) + "-" + std::to_string(right + 1), UString::kUTF8Encoding);
}
