/*
 * Stores and finds the parameter Values of an interface in flat tables of pointers. A lookup
 * checks the channel against the model's counts, turns page and parameter into a slot through the
 * static Convert and SlotIndex functions, redirects the right channel of a pair to its left one
 * for shared parameters, and returns the pointer, or null when any step fails. Strip lookups first
 * turn a strip and member into a channel and then use the channel lookups. ApplyAllValues runs one
 * action over all the tables and serves construction, destruction and the handing out of the link,
 * host and undo manager.
 */
#include "model/DeviceFX.h"

#include "model/CoreDevice.h"
#include "model/FXLayout.h"
#include "model/ParamID.h"
#include "model/Saturate.h"
#include "model/Value.h"
#include "model/ValueString.h"

#include <cmath>

// The sum is 32 * 84 + 8 * 333 + 32 * 74 + 25 + 15 = 2688 + 2664 + 2368 + 40. These checks tie the
// block offsets to the block sizes, so a block that grows without its neighbours moving stops the
// build instead of overlapping them.
static_assert(DeviceFX::kValueTableSize == 7760);
static_assert(DeviceFX::kInputEQBandSlot + DeviceFX::kEQBands * 5 == DeviceFX::kInputDynamicsEnableSlot);
static_assert(DeviceFX::kInputCompressorSlot + 13 == DeviceFX::kInputLevelerSlot);
static_assert(DeviceFX::kInputRevSendSlot + 3 == DeviceFX::kInputSlots);
static_assert(DeviceFX::kBusCrossPointSlot + DeviceFX::kMaxInputs * DeviceFX::kCrossPointSlots ==
              DeviceFX::kBusSlots);
static_assert(DeviceFX::kOutputEQBandSlot + DeviceFX::kEQBands * 5 == DeviceFX::kOutputDynamicsEnableSlot);
static_assert(DeviceFX::kOutputMasterSlot + 3 == DeviceFX::kOutputSlots);

namespace
{
constexpr unsigned long kNoSlot = DeviceFX::kNoSlot;

// 1 to n onto 0 to n - 1.
unsigned long FXRange(unsigned long parameter, unsigned long n)
{
    // The lower bound keeps parameter 0 from wrapping round in the subtraction.
    return parameter >= 1 && parameter <= n ? parameter - 1 : kNoSlot;
}

// Input parameters 7, 15, 16 and 17 and cross-point parameters 5, 6 and 7 exist on the even
// channel of a pair only.
bool IsSharedInputParameter(unsigned long parameter)
{
    return parameter == 7 || parameter == 15 || parameter == 16 || parameter == 17;
}
bool IsSharedCrossPointParameter(unsigned long parameter)
{
    return parameter == 5 || parameter == 6 || parameter == 7;
}
} // namespace

bool GetBusAssignedOutputPair(Value const* assign, uint32_t& pair)
{
    if (assign == nullptr)
    {
        return false;
    }
    const float x = const_cast<Value*>(assign)->GetHardwareValue();
    // The finite test is needed on its own, because a NaN fails both comparisons and would pass as
    // a pair. The accepted range is 0 up to but not including 255; on false, pair is left
    // untouched.
    if (!std::isfinite(x) || x < 0 || x >= 255.0f)
    {
        return false;
    }
    pair = SaturateToUInt32(x);
    return true;
}

// ---- Construction

DeviceFX::DeviceFX(DeviceInfo const& info, unsigned long inputs, unsigned long busses, unsigned long outputs)
    : Device(info)
{
    // The counts are cut to the table sizes, and the lookups compare against these counts, so an
    // accepted channel lies inside its table.
    fNumInputChannels = static_cast<uint32_t>(inputs < kMaxInputs ? inputs : kMaxInputs);
    fNumMixBusses = static_cast<uint32_t>(busses < kMaxBusses ? busses : kMaxBusses);
    fNumOutputChannels = static_cast<uint32_t>(outputs < kMaxOutputs ? outputs : kMaxOutputs);
    // The arrays have no initializers, so their pointers are indeterminate until this pass empties
    // them; it has to come before anything reads a slot. The Values can't be created here, since
    // the feature questions are still pure virtual while this constructor runs.
    ApplyAllValues(kApplySetToNone);
}

DeviceFX::~DeviceFX()
{
    // Parameter 24 has slot 20. The trims are disconnected in a pass of their own, while every
    // Value still exists; the delete pass below goes slot by slot and leaves stale pointers
    // behind.
    const unsigned long multiplexor = ConvertInputParamIDToValueIndex(24);
    for (unsigned long i = 0; i < fNumInputChannels; ++i)
    {
        // The cast gives null both for an empty slot and for a Value of another kind, so inputs
        // without a multiplexor are skipped.
        if (auto* trim = dynamic_cast<ValueMultiplexor*>(fInputs[i][multiplexor]))
        {
            trim->Disconnect();
        }
    }
    ApplyAllValues(kApplyDelete);
}

// ---- Parameter number to slot

unsigned long DeviceFX::ConvertInputParamIDToValueIndex(unsigned long parameter)
{
    switch (parameter)
    {
    case 2:
        return 0;
    case 6:
        return 1;
    case 3:
        return 2;
    case 5:
        return 3;
    default:
        // 7 to 13 onto 4 to 10, 15 to 29 onto 11 to 25.
        if (parameter >= 7 && parameter <= 13)
        {
            return parameter - 3;
        }
        if (parameter >= 15 && parameter <= 29)
        {
            return parameter - 4;
        }
        return kNoSlot;
    }
}

// Eleven parameters share ten slots, as 4 and 9 name the same Value. The results 0 to 9 must stay
// below kCrossPointSlots, or one input's record would run into the next.
unsigned long DeviceFX::ConvertBusInputParamIDToValueIndex(unsigned long parameter)
{
    switch (parameter)
    {
    case 2:
        return 0;
    case 1:
        return 1;
    case 3:
        return 2;
    case 4:
    case 9: // a second name of the fader
        return 3;
    case 7:
        return 4;
    case 5:
        return 5;
    case 6:
        return 6;
    case 8:
        return 7;
    case 10:
        return 8;
    case 11:
        return 9;
    default:
        return kNoSlot;
    }
}

unsigned long DeviceFX::ConvertBusParamIDToValueIndex(unsigned long parameter)
{
    return FXRange(parameter, 10);
}

unsigned long DeviceFX::ConvertOutputParamIDToValueIndex(unsigned long parameter)
{
    return FXRange(parameter, 13);
}

unsigned long DeviceFX::ConvertMasterParamIDToValueIndex(unsigned long parameter)
{
    return FXRange(parameter, 3);
}

unsigned long DeviceFX::ConvertRevSendParamIDToValueIndex(unsigned long parameter)
{
    return FXRange(parameter, 3);
}

unsigned long DeviceFX::ConvertEQParamIDToValueIndex(unsigned long parameter)
{
    return FXRange(parameter, 1);
}

unsigned long DeviceFX::ConvertDynamicsParamIDToValueIndex(unsigned long parameter)
{
    return FXRange(parameter, 1);
}

unsigned long DeviceFX::ConvertEQBandParamIDToValueIndex(unsigned long parameter)
{
    return FXRange(parameter, 5);
}

unsigned long DeviceFX::ConvertCompParamIDToValueIndex(unsigned long parameter)
{
    return FXRange(parameter, 13);
}

unsigned long DeviceFX::ConvertLevelerParamIDToValueIndex(unsigned long parameter)
{
    return FXRange(parameter, 5);
}

unsigned long DeviceFX::ConvertReverbAlgoParamIDToValueIndex(unsigned long parameter)
{
    return FXRange(parameter, 15);
}

// Eight scattered parameters take slots 0 to 7 and 16 to 32 follow at 8 to 24, which fills the 25
// device slots. Parameters 4, 7 and 11 to 15 have none.
unsigned long DeviceFX::ConvertDeviceParamIDToValueIndex(unsigned long parameter)
{
    switch (parameter)
    {
    case 1:
        return 0;
    case 2:
        return 1;
    case 3:
        return 2;
    case 5:
        return 3;
    case 6:
        return 4;
    case 9:
        return 5;
    case 10:
        return 6;
    case 8:
        return 7;
    default:
        return parameter >= 16 && parameter <= 32 ? parameter - 8 : kNoSlot;
    }
}

namespace
{
// The slot of a page-and-parameter within an input or output block: the pages from 1 on start
// at `eq` (EQ enable), then the seven bands, dynamics, compressor, leveler and reverb send.
unsigned long EffectPageSlot(unsigned long page, unsigned long parameter, unsigned long eq)
{
    unsigned long index = kNoSlot;
    unsigned long base = 0;
    switch (page)
    {
    case kPageEQ:
        index = DeviceFX::ConvertEQParamIDToValueIndex(parameter);
        base = eq;
        break;
    case kPageEQHPF:
    case kPageEQLF:
    case kPageEQLMF:
    case kPageEQMF:
    case kPageEQHMF:
    case kPageEQHF:
    case kPageEQLPF:
        index = DeviceFX::ConvertEQBandParamIDToValueIndex(parameter);
        // Relies on the seven band pages being numbered consecutively from kPageEQHPF. For the
        // third band of an input, parameter 4 gives 26 + 1 + 5 * 2 + 3 = 40.
        base = eq + 1 + 5 * (page - kPageEQHPF);
        break;
    case kPageDynamics:
        index = DeviceFX::ConvertDynamicsParamIDToValueIndex(parameter);
        base = eq + 36;
        break;
    case kPageComp:
        index = DeviceFX::ConvertCompParamIDToValueIndex(parameter);
        base = eq + 37;
        break;
    case kPageLeveler:
        index = DeviceFX::ConvertLevelerParamIDToValueIndex(parameter);
        base = eq + 50;
        break;
    case kPageRevSend:
        index = DeviceFX::ConvertRevSendParamIDToValueIndex(parameter);
        base = eq + 55;
        break;
    default:
        return kNoSlot;
    }
    // Adding the base to kNoSlot would give a number that callers no longer recognise as missing,
    // so it is passed through unchanged.
    return index == kNoSlot ? kNoSlot : base + index;
}
} // namespace

unsigned long DeviceFX::InputSlotIndex(unsigned long page, unsigned long parameter)
{
    if (page == kPageStrip)
    {
        return ConvertInputParamIDToValueIndex(parameter);
    }
    return EffectPageSlot(page, parameter, kInputEQEnableSlot);
}

unsigned long DeviceFX::OutputSlotIndex(unsigned long page, unsigned long parameter)
{
    if (page == kPageStrip)
    {
        return ConvertOutputParamIDToValueIndex(parameter);
    }
    if (page == kPageMaster)
    {
        const unsigned long index = ConvertMasterParamIDToValueIndex(parameter);
        return index == kNoSlot ? kNoSlot : kOutputMasterSlot + index;
    }
    return EffectPageSlot(page, parameter, kOutputEQEnableSlot);
}

unsigned long DeviceFX::BusSlotIndex(unsigned long page, unsigned long parameter)
{
    if (page == kMixPageBus)
    {
        return ConvertBusParamIDToValueIndex(parameter);
    }
    if (page == kMixPageReverb)
    {
        const unsigned long index = ConvertRevSendParamIDToValueIndex(parameter);
        return index == kNoSlot ? kNoSlot : kBusRevSendSlot + index;
    }
    return kNoSlot;
}

unsigned long DeviceFX::CrossPointSlotIndex(unsigned long input, unsigned long parameter)
{
    const unsigned long index = ConvertBusInputParamIDToValueIndex(parameter);
    if (index == kNoSlot || input >= kMaxInputs)
    {
        return kNoSlot;
    }
    // Each input has a record of ten slots after the bus's own 13. Input 2, parameter 4 gives 13 +
    // 20 + 3 = 36; input 31, parameter 11 gives 332, the last slot of a bus.
    return kBusCrossPointSlot + kCrossPointSlots * input + index;
}

// ---- Lookups

Value* DeviceFX::GetInputChannelValueByName(unsigned long input, unsigned long page, unsigned long parameter)
{
    if (input >= fNumInputChannels)
    {
        return nullptr;
    }
    const unsigned long slot = InputSlotIndex(page, parameter);
    if (slot == kNoSlot)
    {
        return nullptr;
    }
    // Only strip parameters are shared. The same numbers on another page, such as compressor
    // parameter 7, belong to each channel separately. Channel 3, strip parameter 15 thus reads
    // slot 11 of channel 2.
    if (page == kPageStrip && IsRight(static_cast<uint32_t>(input)) && IsSharedInputParameter(parameter))
    {
        --input;
    }
    return fInputs[input][slot];
}

Value* DeviceFX::GetInputChannelStripValueByName(unsigned long strip, unsigned long page,
                                                 unsigned long parameter, unsigned long member)
{
    if (GetCoreDevice() == nullptr || strip >= GetNumInputChannelStrips() || member > 1)
    {
        return nullptr;
    }
    // Member 0 is the strip's first channel and member 1 its stereo partner; kNone means there is
    // no such channel and ends the lookup.
    const unsigned long channel = member == 0 ? GetFirstChannelInput(strip) : GetInputIDOfStereoPair(strip);
    if (channel == kNone || channel >= fNumInputChannels)
    {
        return nullptr;
    }
    return GetInputChannelValueByName(channel, page, parameter);
}

unsigned long DeviceFX::GetNumEnabledMixBusses()
{
    Value* rate = GetDeviceValueByName(5);
    // The comparison is strict, so exactly 96 kHz still gives 8 busses, as does a model whose
    // sample rate Value is missing.
    if (rate != nullptr && rate->GetUIControlValue() > VardexFX::GetSampleRate(VardexFX::kSampleRate96000))
    {
        return 4;
    }
    return 8;
}

// Enabled busses and mix busses are numbered alike here. The three Enabled lookups below go
// through this function, so a derived model that overrides it renumbers them all, and must
// override the reverse mapping to match.
unsigned long DeviceFX::GetMixFromEnabledMix(unsigned long n) const
{
    return n;
}

unsigned long DeviceFX::GetEnabledMixFromMix(unsigned long mix) const
{
    return mix;
}

Value* DeviceFX::GetMixBusValueByName(unsigned long bus, unsigned long page, unsigned long parameter)
{
    if (bus >= fNumMixBusses)
    {
        return nullptr;
    }
    const unsigned long slot = BusSlotIndex(page, parameter);
    return slot == kNoSlot ? nullptr : fBusses[bus][slot];
}

Value* DeviceFX::GetBusInputChannelValueByName(unsigned long bus, unsigned long input,
                                               unsigned long parameter)
{
    if (bus >= fNumMixBusses || input >= fNumInputChannels)
    {
        return nullptr;
    }
    // The input is part of the slot number here, so the step to the left channel has to come
    // before CrossPointSlotIndex. Input 5, parameter 6 becomes input 4 and slot 13 + 40 + 6 = 59.
    if (IsRight(static_cast<uint32_t>(input)) && IsSharedCrossPointParameter(parameter))
    {
        --input;
    }
    const unsigned long slot = CrossPointSlotIndex(input, parameter);
    return slot == kNoSlot ? nullptr : fBusses[bus][slot];
}

Value* DeviceFX::GetBusInputChannelStripValueByName(unsigned long bus, unsigned long strip,
                                                    unsigned long parameter, unsigned long member)
{
    if (GetCoreDevice() == nullptr || strip >= GetNumInputChannelStrips() || member > 1)
    {
        return nullptr;
    }
    const unsigned long channel = member == 0 ? GetFirstChannelInput(strip) : GetInputIDOfStereoPair(strip);
    if (channel == kNone)
    {
        return nullptr;
    }
    // The channel's range is checked by the lookup called here, which also redirects shared
    // parameters.
    return GetBusInputChannelValueByName(bus, channel, parameter);
}

Value* DeviceFX::GetEnabledMixBusValueByName(unsigned long enabledBus, unsigned long page,
                                             unsigned long parameter)
{
    return GetMixBusValueByName(GetMixFromEnabledMix(enabledBus), page, parameter);
}

Value* DeviceFX::GetEnabledBusInputChannelValueByName(unsigned long enabledBus, unsigned long input,
                                                      unsigned long parameter)
{
    return GetBusInputChannelValueByName(GetMixFromEnabledMix(enabledBus), input, parameter);
}

Value* DeviceFX::GetEnabledBusInputChannelStripValueByName(unsigned long enabledBus, unsigned long strip,
                                                           unsigned long parameter, unsigned long member)
{
    return GetBusInputChannelStripValueByName(GetMixFromEnabledMix(enabledBus), strip, parameter, member);
}

Value* DeviceFX::GetOutputChannelValueByName(unsigned long output, unsigned long page,
                                             unsigned long parameter)
{
    if (output >= fNumOutputChannels)
    {
        return nullptr;
    }
    const unsigned long slot = OutputSlotIndex(page, parameter);
    return slot == kNoSlot ? nullptr : fOutputs[output][slot];
}

Value* DeviceFX::GetOutputChannelStripValueByName(unsigned long strip, unsigned long page,
                                                  unsigned long parameter, unsigned long member)
{
    if (GetCoreDevice() == nullptr || strip >= GetNumOutputChannelStrips() || member > 1)
    {
        return nullptr;
    }
    const unsigned long first = GetFirstChannelOutput(strip);
    // Tested before the addition below, which would otherwise disguise kNone as a channel number
    // for member 1.
    if (first == kNone)
    {
        return nullptr;
    }
    // An output strip's second member is the channel right after its first, with no question about
    // a stereo partner as on inputs.
    return GetOutputChannelValueByName(first + member, page, parameter);
}

Value* DeviceFX::GetReverbValueByName(unsigned long page, unsigned long parameter)
{
    if (page != 0)
    {
        return nullptr;
    }
    const unsigned long slot = ConvertReverbAlgoParamIDToValueIndex(parameter);
    return slot == kNoSlot ? nullptr : fReverb[slot];
}

Value* DeviceFX::GetDeviceValueByName(unsigned long parameter)
{
    const unsigned long slot = ConvertDeviceParamIDToValueIndex(parameter);
    return slot == kNoSlot ? nullptr : fDevice[slot];
}

// Bounded by the table sizes, not by the model's counts: a channel the model lacks is accepted and
// yields its empty slot. No stereo sharing is applied, so a shared parameter's slot on a right
// channel is read as it stands.
Value* DeviceFX::GetInputSlot(unsigned long input, unsigned long slot) const
{
    return input < kMaxInputs && slot < kInputSlots ? fInputs[input][slot] : nullptr;
}

Value* DeviceFX::GetBusSlot(unsigned long bus, unsigned long slot) const
{
    return bus < kMaxBusses && slot < kBusSlots ? fBusses[bus][slot] : nullptr;
}

Value* DeviceFX::GetOutputSlot(unsigned long output, unsigned long slot) const
{
    return output < kMaxOutputs && slot < kOutputSlots ? fOutputs[output][slot] : nullptr;
}

Value* DeviceFX::GetDeviceSlot(unsigned long slot) const
{
    return slot < kDeviceSlots ? fDevice[slot] : nullptr;
}

Value* DeviceFX::GetReverbSlot(unsigned long slot) const
{
    return slot < kReverbSlots ? fReverb[slot] : nullptr;
}

// ---- Questions

bool DeviceFX::GetOutputFeatures(unsigned long, eOutputFeature feature)
{
    // Compares with single features, so a combined value such as 3 gives false.
    return feature == 1 || feature == 2 || feature == 4;
}

bool DeviceFX::GetDeviceFeatures(eDeviceFeature feature)
{
    return feature <= 8;
}

unsigned long DeviceFX::GetLevelMeterRange(unsigned long globalID)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    const uint32_t a = GlobalIDA(id);
    const uint32_t b = GlobalIDB(id);
    const uint32_t parameter = GlobalIDParameter(id);
    // The fields A and B change meaning with the section: for a cross-point they are bus and
    // input, for an input A is the channel and B the page. Cross-point and bus meters have the
    // fixed range 1, input meters ask the interface model, and 0 is the answer for identifiers
    // that match no meter here.
    switch (GlobalIDSection(id))
    {
    case kSectionBusInput:
        return a < fNumMixBusses && b < fNumInputChannels && (parameter == 10 || parameter == 11) ? 1 : 0;
    case kSectionMixBus:
        return a < fNumMixBusses && parameter >= 4 && parameter <= 7 ? 1 : 0;
    case kSectionInput:
        if (b != kPageStrip || a >= fNumInputChannels)
        {
            return 0;
        }
        if (parameter == 25 || parameter == 27)
        {
            return GetLevelMeterRange(a, false, false);
        }
        if (parameter == 26 || parameter == 28)
        {
            return GetLevelMeterRange(a, false, true);
        }
        return 0;
    default:
        return 0;
    }
}

void DeviceFX::GetScopeData(ScopePacket& packet)
{
    // Without a link the packet is left as the caller passed it.
    if (CoreDevice* core = GetCoreDevice())
    {
        core->GetScopeData(packet);
    }
}

bool DeviceFX::AmIAStereoPair(unsigned long globalID)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    const uint32_t section = GlobalIDSection(id);
    if (GetCoreDevice() == nullptr || (section != kSectionInput && section != kSectionBusInput))
    {
        return false;
    }
    // A cross-point identifier holds the bus in A, so its input channel is taken from B.
    const uint32_t channel = section == kSectionInput ? GlobalIDA(id) : GlobalIDB(id);
    if (channel >= fNumInputChannels)
    {
        return false;
    }
    return IsInputInStereoPair(channel);
}

bool DeviceFX::ShouldIBroadcastToPlugInHost(unsigned long globalID)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    const uint32_t section = GlobalIDSection(id);
    if (section != kSectionInput && section != kSectionBusInput)
    {
        return true;
    }
    const uint32_t channel = section == kSectionInput ? GlobalIDA(id) : GlobalIDB(id);
    // Holds back only the right channel of a stereo pair, so a pair is reported to the host once,
    // through its left channel. Without a link AmIAStereoPair is false and every identifier is
    // broadcast.
    return !(IsRight(channel) && AmIAStereoPair(globalID));
}

// ---- Whole-table actions

void DeviceFX::DoAction(Value*& slot, eApplyAllValues action)
{
    // Handled before the null test because the constructor's pass meets pointers that were never
    // set and must not be read. The slot comes by reference, so the null reaches the table itself.
    if (action == kApplySetToNone)
    {
        slot = nullptr;
        return;
    }
    if (slot == nullptr)
    {
        return;
    }
    switch (action)
    {
    case kApplyDelete:
        // Afterwards the table may only be emptied with kApplySetToNone; any other action would
        // use the deleted Value.
        delete slot;
        break;
    case kApplySetCoreDevice:
        // The model's pointer is read at the moment of the visit, so the model must already hold
        // the new link when this pass starts; the same goes for the host and undo manager.
        slot->SetCoreDevice(GetCoreDevice());
        break;
    case kApplySetPlugInHost:
        slot->SetPlugInHost(GetPlugInHost());
        break;
    case kApplySetUndoManager:
        slot->SetUndoManager(GetUndoManager());
        break;
    case kApplyClearConfigChanged:
        slot->ClearConfigChanged();
        break;
    default:
        break;
    }
}

void DeviceFX::ApplyAllValues(eApplyAllValues action)
{
    // Runs over the full arrays, whatever the model's counts, so that the first pass also empties
    // the channels a smaller model lacks; later actions then skip those as null.
    for (auto& input : fInputs)
    {
        for (Value*& slot : input)
        {
            DoAction(slot, action);
        }
    }
    for (auto& bus : fBusses)
    {
        for (Value*& slot : bus)
        {
            DoAction(slot, action);
        }
    }
    for (auto& output : fOutputs)
    {
        for (Value*& slot : output)
        {
            DoAction(slot, action);
        }
    }
    for (Value*& slot : fDevice)
    {
        DoAction(slot, action);
    }
    for (Value*& slot : fReverb)
    {
        DoAction(slot, action);
    }
}
