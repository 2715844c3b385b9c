/*
 * Builds the text a channel strip is shown under and ties views to the values that hold channel
 * names. The Get functions check the device and strip, wrap them in a Strip, read name, default
 * name, type name and number through it, and join the parts into out. Inputs take the pair path
 * only when their pair switch is on; outputs always take it. The Connect functions hand back the
 * name values they found and attach the view to them, and DisconnectScopeChannelNames undoes this
 * with the same two pointers and the same view.
 */
#include "model/ChannelStripNames.h"

#include "model/Device.h"
#include "model/Saturate.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

namespace
{
// ConnectScopeChannelNames passes this to GetDeviceFeatures to choose between the active channel
// pair and the values the model names itself.
constexpr Device::eDeviceFeature kFeatureActiveIOID = 6;

// The parameters of one direction's strip names.
struct NameParameters
{
    unsigned long name, defaultName, typeName, number;
    char const* longPrefix; // a pair (and every output strip)
    char const* shortPrefix;
};
// These prefixes are plurals for pairs. A mono input uses the literals "Input" and "In" in the
// functions below, and outputs need no singular because they are always named as pairs.
constexpr NameParameters kInputNames{8, 9, 12, 13, "Inputs", "Ins"};
constexpr NameParameters kOutputNames{1, 2, 6, 7, "Outputs", "Outs"};

UString Bytes(char const* text)
{
    return UString(text, UString::kOneByteEncoding);
}

// kIncludeNone and any unknown number give an empty prefix. The colon and space are added after
// the look-up, so the looked-up key is the bare word: kIncludeShort with "In" gives "In: " when
// the word is not translated.
UString Prefix(eIncludeInputsOrOutputs include, char const* longKey, char const* shortKey)
{
    if (include != kIncludeLong && include != kIncludeShort)
        return UString();
    UString prefix = Zorbine::LookupString(include == kIncludeLong ? longKey : shortKey);
    prefix.append(Bytes(": "));
    return prefix;
}

// The value must not be null; callers test it first. A control value of 3.0 becomes "3".
UString Number(Value* value)
{
    return NumToUString(SaturateToLong(value->GetUIControlValue()), kDecimalFormat);
}

// Strip member values of one direction.
class Strip
{
public:
    // Keeps only the pointer, so the device must outlive the Strip. The strip number is not
    // checked here; callers compare it with the strip count first.
    Strip(Device* device, unsigned long strip, bool isOutput)
        : fDevice(device), fStrip(strip), fOutput(isOutput)
    {
    }
    // Member 0 is the first channel of the strip and member 1 its partner. The fixed 0 is the
    // page. Callers must expect null for a parameter the model lacks.
    Value* Get(unsigned long parameter, unsigned long member) const
    {
        return fOutput ? fDevice->GetOutputChannelStripValueByName(fStrip, 0, parameter, member)
                       : fDevice->GetInputChannelStripValueByName(fStrip, 0, parameter, member);
    }
    // "3-4" when both members have a number; empty otherwise.
    UString Range(unsigned long parameter) const
    {
        Value* first = Get(parameter, 0);
        Value* second = Get(parameter, 1);
        if (first == nullptr || second == nullptr)
            return UString();
        UString range = Number(first);
        range.append(Bytes("-"));
        range.append(Number(second));
        return range;
    }

private:
    Device* fDevice;
    unsigned long fStrip;
    bool fOutput;
};

// Both members' strings of a parameter, when both values exist.
void ReadPair(Strip const& strip, unsigned long parameter, UString& first, UString& second)
{
    // Both strings stay as they were unless both values exist, so PairName never compares a
    // half-read pair.
    Value* a = strip.Get(parameter, 0);
    Value* b = strip.Get(parameter, 1);
    if (a != nullptr && b != nullptr)
    {
        first = a->GetString();
        second = b->GetString();
    }
}

// The name of a pair: its type name while the names are the defaults, else the left channel's name.
void PairName(Strip const& strip, NameParameters const& p, eAppendStereoIndex append,
              eIncludeInputsOrOutputs include, UString& out)
{
    UString name0, name1, default0, default1;
    ReadPair(strip, p.name, name0, name1);
    ReadPair(strip, p.defaultName, default0, default1);
    const UString range = strip.Range(p.number);
    // The prefix is written before anything can be missing, so an early return below leaves the
    // prefix alone in out.
    out = Prefix(include, p.longPrefix, p.shortPrefix);
    // Both channels must still carry their default names. Renaming just one of them, even the
    // right one, makes the strip show the left channel's name instead of the type name.
    if (name0 == default0 && name1 == default1)
    {
        Value* type = strip.Get(p.typeName, 0);
        // Without both numbers the type name is dropped too, whatever append says.
        if (type == nullptr || range.empty())
            return;
        out.append(type->GetString());
        // With type name "Analog", numbers 3 and 4 and the untranslated long prefix, an input pair
        // reads "Inputs: Analog 3-4".
        if (append == kAppendStereoIndexWhenDefault || append == kAppendStereoIndexAlways)
        {
            out.append(Bytes(" "));
            out.append(range);
        }
        return;
    }
    out.append(name0);
    // A custom name gets the range only on kAppendStereoIndexAlways: "Drums" becomes "Drums 3-4",
    // but stays "Drums" with kAppendStereoIndexWhenDefault.
    if (append == kAppendStereoIndexAlways && !range.empty())
    {
        out.append(Bytes(" "));
        out.append(range);
    }
}

void Attach(Value* value, UIControl* view)
{
    if (value != nullptr)
        value->SetUIControl(view);
}

// For input strips only: parameter 7 is the pair switch there but the number on outputs. A missing
// switch counts as mono.
bool IsPair(Strip const& strip)
{
    Value* pairSwitch = strip.Get(7, 0);
    return pairSwitch != nullptr && pairSwitch->GetUIControlValue() != 0.0f;
}
} // namespace

void GetStereoInputName(Device* device, unsigned long strip, eAppendStereoIndex append,
                        eIncludeInputsOrOutputs include, UString& out)
{
    out.clear();
    if (device == nullptr || strip >= device->GetNumInputChannelStrips())
        return;
    const Strip s(device, strip, false);
    if (IsPair(s))
    {
        PairName(s, kInputNames, append, include, out);
        return;
    }
    // A mono input shows its own name even while that is the default, and append has no effect
    // here.
    out = Prefix(include, "Input", "In");
    if (Value* name = s.Get(kInputNames.name, 0))
        out.append(name->GetString());
}

void GetStereoOutputName(Device* device, unsigned long strip, eAppendStereoIndex append,
                         eIncludeInputsOrOutputs include, UString& out)
{
    out.clear();
    if (device == nullptr || strip >= device->GetNumOutputChannelStrips())
        return;
    PairName(Strip(device, strip, true), kOutputNames, append, include, out);
}

void GetStereoName(Device* device, unsigned long strip, bool isOutput, eAppendStereoIndex append,
                   eIncludeInputsOrOutputs include, UString& out)
{
    if (isOutput)
        GetStereoOutputName(device, strip, append, include, out);
    else
        GetStereoInputName(device, strip, append, include, out);
}

void GetStereoNameWithIOID(Device* device, unsigned long ioID, bool isOutput, eAppendStereoIndex append,
                           eIncludeInputsOrOutputs include, UString& out)
{
    // ioID is compared with the channel count, so it must be the bare channel number; a packed id
    // has to go through Device::ConvertIOID first.
    unsigned long strip = 0;
    if (device != nullptr && device->ConvertIOIDToChannelStripIOID(ioID, isOutput, strip))
        GetStereoName(device, strip, isOutput, append, include, out);
}

void GetChannelNameDetailedDescription(Device* device, unsigned long strip, bool isOutput, UString& out)
{
    if (device == nullptr)
        return;
    const unsigned long count =
        isOutput ? device->GetNumOutputChannelStrips() : device->GetNumInputChannelStrips();
    if (strip >= count)
        return;
    const Strip s(device, strip, isOutput);
    NameParameters const& p = isOutput ? kOutputNames : kInputNames;
    // Testing isOutput first also keeps IsPair from reading an output's number as a pair switch.
    const bool pair = isOutput || IsPair(s);
    // Cleared only after the checks above: a bad strip keeps the old text, while a missing type
    // name or number leaves it empty.
    out.clear();
    Value* type = s.Get(p.typeName, 0);
    Value* first = s.Get(p.number, 0);
    if (type == nullptr || first == nullptr)
        return;
    if (pair)
    {
        const UString range = s.Range(p.number);
        if (range.empty())
            return;
        out = type->GetString();
        out.append(Bytes(" "));
        out.append(Zorbine::LookupString(p.longPrefix));
        out.append(Bytes(" "));
        out.append(range);
        return;
    }
    out = type->GetString();
    out.append(Bytes(" "));
    out.append(Zorbine::LookupString("Input"));
    out.append(Bytes(" "));
    out.append(Number(first));
}

void ConnectCustomChannelNames(Device* device, unsigned long strip, bool isOutput, Value*& first,
                               Value*& second, UIControl* view)
{
    if (device == nullptr)
        return;
    if (isOutput)
    {
        if (strip >= device->GetNumOutputChannelStrips())
            return;
        const unsigned long ch = device->GetFirstChannelOutput(strip);
        first = device->GetOutputChannelValueByName(ch, 0, kOutputNames.name);
        second = device->GetOutputChannelValueByName(ch + 1, 0, kOutputNames.name);
        Attach(first, view);
        Attach(second, view);
        return;
    }
    if (strip >= device->GetNumInputChannelStrips())
        return;
    const unsigned long ch = device->GetFirstChannelInput(strip);
    first = device->GetInputChannelValueByName(ch, 0, kInputNames.name);
    Attach(first, view);
    // For a mono input second is not written, so it keeps whatever the caller had in it.
    if (device->IsInputInStereoPair(ch))
    {
        second = device->GetInputChannelValueByName(ch + 1, 0, kInputNames.name);
        Attach(second, view);
    }
}

void ConnectCustomChannelNamesBasedOnActiveIOID(Device* device, Value*& first, Value*& second,
                                                UIControl* view)
{
    unsigned long channel = 0;
    bool isOutput = false;
    if (device == nullptr || !device->GetActiveIOID(channel, isOutput))
        return;
    // Clearing the lowest bit gives the pair's first channel: active channel 5 connects channels 4
    // and 5.
    const unsigned long ch = channel & ~1ul;
    if (isOutput)
    {
        first = device->GetOutputChannelValueByName(ch, 0, kOutputNames.name);
        second = device->GetOutputChannelValueByName(ch + 1, 0, kOutputNames.name);
    }
    else
    {
        first = device->GetInputChannelValueByName(ch, 0, kInputNames.name);
        second = device->GetInputChannelValueByName(ch + 1, 0, kInputNames.name);
    }
    Attach(first, view);
    Attach(second, view);
}

void ConnectCustomChannelNamesBasedOnScopeHostInputID(Device* device, Value*& first, Value*& second,
                                                      UIControl* view)
{
    if (device != nullptr)
        device->GetChannelNameValuesBasedOnScopeHostInputID(first, second);
    Attach(first, view);
    // One value may serve both sides; it then gets the view once, matching the single detach in
    // DisconnectScopeChannelNames.
    if (second != first)
        Attach(second, view);
}

void ConnectScopeChannelNames(Device* device, Value*& first, Value*& second, UIControl* view)
{
    if (device == nullptr)
        return;
    if (device->GetDeviceFeatures(kFeatureActiveIOID))
        ConnectCustomChannelNamesBasedOnActiveIOID(device, first, second, view);
    else
        ConnectCustomChannelNamesBasedOnScopeHostInputID(device, first, second, view);
}

void DisconnectScopeChannelNames(Value*& first, Value*& second, UIControl* view)
{
    if (first != second && first != nullptr)
        first->DisconnectUIControl(view);
    if (second != nullptr)
        second->DisconnectUIControl(view);
    // With both pointers null, a second call does nothing.
    first = nullptr;
    second = nullptr;
}
