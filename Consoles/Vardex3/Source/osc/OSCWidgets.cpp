/*
 * Keeps single layout controls in step with the device model by sending OSC messages to one
 * client. A setter stores the model and fills a map from global parameter ID to flags;
 * FindDependency answers from that map, Update reads the values afresh and sends the result to the
 * output address, and SendDefaults sends a neutral placeholder without reading the model. The last
 * class works the other way round: it takes an incoming press and rewrites it.
 */
#include "osc/OSCWidgets.h"

#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Value.h"

#include <algorithm>

namespace
{
OSC::SetValueCommand Message(OSCDevice* device, UString const& address, int kind, float value,
                             UString const& text)
{
    OSC::SetValueCommand command;
    command.fAddress = address;
    command.fKind = kind;
    command.fValue = value;
    command.fText = text;
    command.fSender = device->GetEndpoint();
    return command;
}

void SendFloatTo(OSCDevice* device, UString const& address, float value)
{
    device->SendMessage(Message(device, address, OSC::SetValueCommand::kFloat, value, UString()));
}
} // namespace

bool OSCDependentWidget::FindDependency(unsigned long globalID, std::vector<unsigned long>& flags)
{
    auto found = fDependencies.find(globalID);
    if (found == fDependencies.end())
        return false;
    flags = found->second;
    return true;
}

void OSCDependentWidget::SendFloat(float value)
{
    SendFloatTo(fDevice, fOutputURL, value);
}

void OSCDependentWidget::SendString(UString const& text)
{
    fDevice->SendMessage(Message(fDevice, fOutputURL, OSC::SetValueCommand::kString, 0.0f, text));
}

// Gives false for a missing model as well as for an unknown ID, and then leaves value untouched,
// so callers must test the result before they use it.
bool OSCDependentWidget::Read(unsigned long globalID, float& value) const
{
    Value* v = fModel != nullptr ? fModel->GetValueByNameSafe(globalID) : nullptr;
    if (v == nullptr)
        return false;
    value = v->GetUIControlValue();
    return true;
}

void OSCBlankingWidget::Update(unsigned long)
{
    SendFloatTo(fDevice, fOutputURL, 0.0f);
}

void OSCBlankingWidget::SendDefaults()
{
    SendFloatTo(fDevice, fOutputURL, 0.0f);
}

void OSCStereoNameWidget::SetChannel(Device* device, unsigned long channel, bool output)
{
    fModel = device;
    fChannel = channel;
    fOutput = output;
    // The lambda below appends to each entry, so the entries of an earlier channel have to go
    // first, or a second call would leave stale IDs and doubled flags.
    fDependencies.clear();
    // Clearing and setting the lowest bit gives both members of the pair whichever side was
    // passed: channels 4 and 5 both give even 4 and odd 5.
    const uint32_t even = static_cast<uint32_t>(channel) & ~1u;
    const uint32_t odd = even | 1u;
    const uint32_t section = output ? kSectionOutput : kSectionInput;
    auto add = [&](uint32_t ch, uint32_t param)
    { fDependencies[MakeGlobalID(section, ch, 0, param)].push_back(kURLRouted | kURLFloatValue); };
    const auto ch = static_cast<uint32_t>(channel);
    if (!output)
    {
        add(ch, 7);
        for (uint32_t param : {8u, 9u, 13u})
        {
            add(even, param);
            add(odd, param);
        }
        add(ch, 12);
    }
    else
    {
        for (uint32_t param : {1u, 2u, 7u})
        {
            add(even, param);
            add(odd, param);
        }
        add(ch, 6);
    }
}

void OSCStereoNameWidget::Update(unsigned long)
{
    UString name;
    GetStereoNameWithIOID(fModel, fChannel, fOutput, kAppendStereoIndexAlways, fInclude, name);
    SendString(name);
}

void OSCStereoNameWidget::SendDefaults()
{
    SendString(UString("-", UString::kOneByteEncoding));
}

void OSCStereoLevelMeterWidget::SetDependencies(Device* device, unsigned long meter,
                                                unsigned long partnerMeter, unsigned long stereoFlag)
{
    fModel = device;
    fMeter = meter;
    fPartner = partnerMeter;
    fStereoFlag = stereoFlag;
    fDependencies.clear();
    for (unsigned long id : {meter, partnerMeter, stereoFlag})
        fDependencies[id] = {kURLFloatValue};
}

// Sends nothing when a value it needs is missing. The partner is read only for a linked pair: with
// the flag at 1, meters 0.3 and 0.7 send 0.7; with it at 0, the first meter's 0.3 goes out even if
// the partner does not exist.
void OSCStereoLevelMeterWidget::Update(unsigned long)
{
    float stereo = 0.0f, meter = 0.0f, partner = 0.0f;
    if (!Read(fStereoFlag, stereo) || !Read(fMeter, meter))
        return;
    if (stereo == 1.0f)
    {
        if (!Read(fPartner, partner))
            return;
        meter = std::max(meter, partner);
    }
    SendFloat(meter);
}

void OSCStereoLevelMeterWidget::SendDefaults()
{
    SendFloat(0.0f);
}

void OSCMaxWidget::SetDependencies(Device* device, unsigned long first, unsigned long second)
{
    fModel = device;
    fFirst = first;
    fSecond = second;
    fDependencies.clear();
    fDependencies[first] = {kURLFloatValue};
    fDependencies[second] = {kURLFloatValue};
}

// Both values have to exist; with one missing nothing is sent.
void OSCMaxWidget::Update(unsigned long)
{
    float a = 0.0f, b = 0.0f;
    if (Read(fFirst, a) && Read(fSecond, b))
        SendFloat(std::max(a, b));
}

void OSCMaxWidget::SendDefaults()
{
    SendFloat(0.0f);
}

void OSCBusOutputNameWidget::SetBusID(Device* device, unsigned long bus)
{
    fModel = device;
    const auto b = static_cast<uint32_t>(bus);
    fAssign = MakeGlobalID(kSectionMixBus, b, 0, 1);
    fOutputName = MakeGlobalID(kSectionMixBus, b, 0, 10);
    fDependencies.clear();
    // Update checks only that the assignment exists and does not use its value, but this entry
    // makes it a followed parameter too.
    fDependencies[fAssign] = {0};
    fDependencies[fOutputName] = {kURLStringValue};
}

void OSCBusOutputNameWidget::Update(unsigned long)
{
    Value* assign = fModel != nullptr ? fModel->GetValueByNameSafe(fAssign) : nullptr;
    Value* name = fModel != nullptr ? fModel->GetValueByNameSafe(fOutputName) : nullptr;
    if (assign != nullptr && name != nullptr)
        SendString(name->GetString());
}

void OSCBusOutputNameWidget::SendDefaults()
{
    SendString(UString("--", UString::kOneByteEncoding));
}

void OSCToggleButtonPreprocessingWidget::SetURLs(UString const& input, UString const& output,
                                                 UString const& feedback)
{
    fInput = input;
    fOutput = output;
    fFeedback = feedback;
}

// Only an exact 1.0 at the input address is taken; a release at 0.0 or another address returns
// false with out and the state unchanged. fState starts as true, so without SetState the first
// press sends 0.0 and the second 1.0.
bool OSCToggleButtonPreprocessingWidget::Process(OSC::SetValueCommand const& in, OSC::SetValueCommand& out)
{
    if (in.fAddress != fInput || in.fValue != 1.0f)
        return false;
    out = in;
    fState = !fState;
    out.fAddress = fOutput;
    out.fValue = fState ? 1.0f : 0.0f;
    SendFloatTo(fDevice, fFeedback, out.fValue);
    return true;
}
