// The Glendo link's read side: the mixer-state poll, meters with the pair gain law, talkback and
// listenback, the phones assignment, hardware presets, and the channel names.
#include "links/CoreDeviceGlendo.h"

#include "links/ChannelNameCache.h"
#include "links/LinkErrors.h"
#include "links/VardexGains.h"
#include "links/VardexStateFields.h"
#include "model/ChannelInfo.h"
#include "model/Device.h"
#include "model/DeviceControllerClient.h"
#include "model/MixerMath.h"
#include "model/ParamID.h"
#include "model/Saturate.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace
{
const char kLinkFile[] = "CoreDeviceGlendoState";

namespace F = VardexStateFields;

// Row k belongs to output strip k and to mix bus k.
constexpr CoreDeviceGlendo::PhonesDescription kGlendoPhonesTable[4] = {{2, 1}, {6, 3}, {7, 5}, {1, 7}};

// Model values are floats, so switches travel as exactly 1 or 0, and other code can compare them
// with == 1.0f.
float Bit(bool on)
{
    return on ? 1.0f : 0.0f;
}

// The poll's rule: a value that exists and differs takes the report and tells its views.
void Report(Value* v, float number)
{
    // The comparison is exact. An unchanged report converts to the same float on each poll, so a
    // steady mixer causes no view traffic. Null is accepted so that callers can pass a lookup
    // result straight in.
    if (v != nullptr && v->GetHardwareValue() != number)
    {
        v->SetHardwareValueFromVardexState(number, 0);
        v->BroadcastToViews();
    }
}

// Unlike Report, this does not compare first: each call on an existing value sets the string and
// tells the views, even if the text is the same.
void SetText(Value* v, UString const& text)
{
    if (v != nullptr)
    {
        v->SetStringFromHardware(text);
        v->BroadcastStringToViews();
    }
}

UString Number(long n)
{
    // Decimal digits and a minus sign are plain ASCII, so the one-byte encoding loses nothing.
    return UString(std::to_string(n).c_str(), UString::kOneByteEncoding);
}

// The type's short name, a blank and the number.
UString TypeAndNumber(UString type, long number)
{
    // The type arrives by value, so appending changes only this copy and not the caller's string.
    type.append(" ", UString::kOneByteEncoding);
    type.append(Number(number));
    return type;
}
} // namespace

// ---- the mixer-state poll

void CoreDeviceGlendo::GetVardexState(VardexState* out)
{
    // When the device is gone or there is no client, the caller's structure stays untouched.
    // Callers therefore hand in a zeroed one.
    if (IsGone() || fVardex == nullptr)
    {
        return;
    }
    DRIVER_CALL(fVardex->GetVardexState(exc, out));
}

bool CoreDeviceGlendo::IsHardwareInputStereoPair(unsigned long input, VardexState const& state)
{
    // The range test comes first, so PairedByInterface is not asked about an input beyond the ones
    // the state describes.
    return input < F::kInputs && F::PairedByInterface(state, static_cast<unsigned>(input));
}

// Returns 1 after a state has been carried into the model, and 0 when there is no model, the
// device is gone or the read failed. On 0, the model and fLastState keep their previous contents.
int CoreDeviceGlendo::PollVardexState()
{
    if (fModel == nullptr || IsGone())
    {
        return 0;
    }
    VardexState state{};
    // A driver error ends here, so one failed read costs one poll and does not reach the caller.
    try
    {
        GetVardexState(&state);
    }
    catch (...)
    {
        vardexprintf("reading the mixer state failed\n");
        return 0;
    }
    // Pairs go first because they bring fInputMap up to date, and PollBusInputs reads that map to
    // choose between pan, balance and width and to join the faders of a pair.
    PollStereoPairs(state);
    PollInputs(state);
    PollBusInputs(state);
    for (unsigned long j = 0; j < BusCount(); ++j)
    {
        Report(MixBusValue(j, 2), Bit(F::BusMute(state, static_cast<unsigned>(j))));
        Report(MixBusValue(j, 3), state.fBuses[j].fVolume);
    }
    Report(DeviceValue(7), Bit(F::MixReturn(state)));
    const auto active = static_cast<unsigned>(fActiveBus);
    // Compares the active bus's assignment in the previous poll with the new one. This must run
    // before fLastState is overwritten below, or the two sides would always be equal and the
    // phones would not be set again.
    if (fFollowActiveMix && F::BusAssignment(fLastState, active) != F::BusAssignment(state, active))
    {
        SetPhonesAssign(kFollowActiveMix);
    }
    // UpdateLevelMeters also reads the active bus's assignment from this copy, so meters use the
    // assignment of the last successful poll.
    fLastState = state;
    return 1;
}

// Brings the input map into line with the pairing the interface reports. Inputs are taken two at a
// time, and the even one stands for its pair: with b = 2, the pair is inputs 2 and 3, and the flag
// goes to the value of input 2 alone.
void CoreDeviceGlendo::PollStereoPairs(VardexState const& state)
{
    bool layoutChanged = false;
    for (unsigned long b = 0; b < InputCount(); b += 2)
    {
        const bool paired = IsHardwareInputStereoPair(b, state);
        // The map is touched only on a difference, so a pair that already exists is not created
        // again and a split one is not broken twice.
        if (paired != fInputMap.IsInputStereoPair(b))
        {
            if (paired)
            {
                fInputMap.CreateStereoPair(fInputMap.GetChannelMap(b));
            }
            else
            {
                fInputMap.BreakStereoPair(fInputMap.GetChannelMap(b));
            }
            layoutChanged = true;
        }
        Report(InputValue(b, 7), Bit(paired));
    }
    // Remapping waits until the loop is done, so several pairs changing in one poll cause one
    // remap, and the controller sees the finished layout.
    if (layoutChanged && fController != nullptr)
    {
        fController->ReMapChannels();
    }
}

// The upper end of the trim depends on whether the input is switched to instrument. The broadcast
// at the end happens even if neither device branch applied and the maximum stayed as it was.
void CoreDeviceGlendo::UpdateTrimMaximum(unsigned long input, bool instrument)
{
    Value* trim = InputValue(input, 2);
    if (trim == nullptr)
    {
        return;
    }
    if (fInfo.fDevType == kGlendo)
    {
        trim->SetMaxValue(instrument ? 22.0f : 60.0f);
    }
    else if (fInfo.fDevType == kFenno && input < 4)
    {
        // On this type only inputs 0 to 3 change range. With instrument on, inputs 0 and 1 stop at
        // 18 and inputs 2 and 3 at 22; with it off, all four reach 60.
        trim->SetMaxValue(instrument ? (input < 2 ? 18.0f : 22.0f) : 60.0f);
    }
    trim->BroadcastToViews();
}

void CoreDeviceGlendo::PollInputs(VardexState const& state)
{
    for (unsigned long i = 0; i < InputCount(); ++i)
    {
        const auto n = static_cast<unsigned>(i);
        const uint8_t options = state.fInputOptions[i].fOptions;
        Report(InputValue(i, 2), static_cast<float>(F::Trim(state, n)));
        // Bit 0x10 of the option byte is the instrument switch. An option byte of 0x12 sets both
        // this and the 0x2 flag reported below as value 21.
        const bool instrument = (options & 0x10) != 0;
        Value* switchValue = InputValue(i, 23);
        // Tested here as well as inside Report because the trim maximum hangs on the same change:
        // it is recomputed when the switch flips and not on each poll.
        if (switchValue != nullptr && switchValue->GetHardwareValue() != Bit(instrument))
        {
            Report(switchValue, Bit(instrument));
            UpdateTrimMaximum(i, instrument);
        }
        Report(InputValue(i, 3), Bit(F::Pad(state, n)));
        Report(InputValue(i, 21), Bit((options & 0x2) != 0));
        Report(InputValue(i, 5), Bit(F::ReferenceLevel(state, n)));
        Report(InputValue(i, 4), Bit(F::Boost(state, n)));
        Report(InputValue(i, 6), Bit(F::PhaseInvert(state, n)));
    }
}

// Visits each input on each bus. Values 1 to 7 mirror the entry's own fields, while 8 and 9 are
// derived for display from the pairing and, for the fader, from the partner's entry.
void CoreDeviceGlendo::PollBusInputs(VardexState const& state)
{
    for (unsigned long j = 0; j < BusCount(); ++j)
    {
        for (unsigned long i = 0; i < InputCount(); ++i)
        {
            VardexChannel const& e = F::Entry(state, static_cast<unsigned>(j), static_cast<unsigned>(i));
            const bool pair = fInputMap.IsInputStereoPair(i);
            Report(BusInputValue(j, i, 1), Bit(F::Solo(e)));
            Report(BusInputValue(j, i, 2), Bit(F::Mute(e)));
            Report(BusInputValue(j, i, 3), e.fPan);
            Report(BusInputValue(j, i, 4), e.fVolume);
            Report(BusInputValue(j, i, 5), e.fBalance);
            Report(BusInputValue(j, i, 6), e.fWidth);
            Report(BusInputValue(j, i, 7), Bit(F::PrefersWidth(e)));
            // Value 8 is one control that shows pan, balance or width. It carries a type beside
            // its number so that views know which of the three they are drawing.
            if (Value* display = BusInputValue(j, i, 8))
            {
                float number = e.fPan;
                unsigned long type = kPanTypePan;
                // Pan applies to a single input. For a pair, the entry's own preference flag picks
                // width or balance.
                if (pair)
                {
                    number = F::PrefersWidth(e) ? e.fWidth : e.fBalance;
                    type = F::PrefersWidth(e) ? kPanTypeWidth : kPanTypeBalance;
                }
                float shown = 0;
                unsigned long shownType = 0;
                display->GetHardwareValueWithType(shown, shownType);
                // Number and type are both compared. Going from a pan of 0 to a balance of 0
                // leaves the number alone but still has to change the type.
                if (shown != number || shownType != type)
                {
                    display->SetHardwareValueFromVardexState(number, type);
                }
                // For a pair only the even input broadcasts, so its views are told once per poll
                // and not twice. This broadcast does not depend on a change, unlike those made
                // through Report.
                if (!pair || (i & 1) == 0)
                {
                    display->BroadcastToViews();
                }
            }
            // The shown fader of a pair is the louder side, so both inputs show the same position.
            // Volumes of 90 and 110 give 110 on both, while value 4 keeps each side's own volume.
            uint16_t fader = e.fVolume;
            if (pair)
            {
                const auto partner = static_cast<unsigned>(StereoComplement(static_cast<uint32_t>(i)));
                fader = std::max(e.fVolume, F::Entry(state, static_cast<unsigned>(j), partner).fVolume);
            }
            Report(BusInputValue(j, i, 9), fader);
        }
    }
}

// ---- meters

void CoreDeviceGlendo::ReadLevelMeters(FireWireLevelMeterRequest const* request,
                                       FireWireLevelMeterResults* results)
{
    // As with the mixer state, the results stay as the caller set them when no call can be made.
    if (IsGone() || fVardex == nullptr)
    {
        return;
    }
    DRIVER_CALL(fVardex->ReadLevelMeters(exc, request, results));
}

// Returns false when the model has no such value. There is no comparison with the old reading, so
// each reading set here is broadcast.
bool CoreDeviceGlendo::SetBusInputLevelMeterValue(unsigned long bus, unsigned long input, unsigned long param,
                                                  float x)
{
    Value* v = BusInputValue(bus, input, param);
    if (v == nullptr)
    {
        return false;
    }
    v->SetHardwareValue(x, 0);
    v->BroadcastToViews();
    return true;
}

void CoreDeviceGlendo::UpdateLevelMeters()
{
    if (IsGone())
    {
        return;
    }
    const auto active = static_cast<unsigned>(fActiveBus);
    // The driver is asked for one bus only, the active one, together with the output it is
    // assigned to. Other buses' meters are not updated here.
    const FireWireLevelMeterRequest request{active, F::BusAssignment(fLastState, active)};
    FireWireLevelMeterResults results{};
    try
    {
        ReadLevelMeters(&request, &results);
    }
    catch (...)
    {
        vardexprintf("reading the level meters failed\n");
        // Leaving here keeps the last readings in the model; the zeroed results are not shown as
        // silence.
        return;
    }
    // Levels go on in twos because a stereo pair needs both of its inputs to work out either
    // meter.
    for (unsigned long i = 0; i < InputCount(); i += 2)
    {
        SetStereoBusInputLevelMeterValue(fActiveBus, i, i + 1, results.fInputLevels[i],
                                         results.fInputLevels[i + 1]);
    }
    const float outputs[2] = {static_cast<float>(results.fLeftOutputLevel),
                              static_cast<float>(results.fRightOutputLevel)};
    for (unsigned k = 0; k < 2; ++k)
    {
        // Values 4 and 5 of the mix bus are its left and right output meters.
        if (Value* v = MixBusValue(fActiveBus, 4 + k))
        {
            v->SetHardwareValue(outputs[k], 0);
            v->BroadcastToViews();
        }
    }
}

void CoreDeviceGlendo::SetStereoBusInputLevelMeterValue(unsigned long bus, unsigned long left,
                                                        unsigned long right, uint32_t levelL, uint32_t levelR)
{
    // Unpaired inputs show their raw levels. The gain law below applies to pairs, where balance or
    // width moves signal between or within the two sides.
    if (!IsStereoByParameter(left))
    {
        SetBusInputLevelMeterValue(bus, left, 10, static_cast<float>(levelL));
        SetBusInputLevelMeterValue(bus, right, 10, static_cast<float>(levelR));
        return;
    }
    // The settings of a pair are read from its left input only.
    Value* preference = BusInputValue(bus, left, 7);
    Value* balance = BusInputValue(bus, left, 5);
    Value* width = BusInputValue(bus, left, 6);
    // Mute, solo and fader are required to exist although their settings are not used in the sum.
    // If one is missing, both meters keep their last reading.
    for (unsigned long param : {2ul, 1ul, 4ul})
    {
        if (BusInputValue(bus, left, param) == nullptr)
        {
            return;
        }
    }
    if (preference == nullptr || balance == nullptr || width == nullptr)
    {
        return;
    }
    // The mute, solo and fader of the pair do not change the meters: volume 128, always on.
    long gLL = 0, gRR = 0, gLR = 0, gRL = 0;
    // PollBusInputs stores 1 in the preference value when the pair prefers width, so this argument
    // is true for balance. The two float settings are brought back to integers with saturation.
    VardexGains::ComputeVardexGains(true, false, false, false, 128, preference->GetHardwareValue() != 1.0f,
                                    SaturateToInt32(balance->GetHardwareValue()),
                                    SaturateToInt32(width->GetHardwareValue()), 0, gLL, gRR, gLR, gRL);
    // Levels are squared so that the two sides add as power and not as amplitude. The square fits
    // 32 bits for levels up to 65535, and the shift then leaves at most 16 bits: 32768 becomes
    // 16384.
    const uint32_t dL = (levelL * levelL) >> 16;
    const uint32_t dR = (levelR * levelR) >> 16;
    // The gain is applied in two shifts of 7, which together divide by 16384. Shifting the gain
    // before multiplying keeps the 32-bit product smaller, at the cost of the gain's low 7 bits.
    auto term = [](uint32_t d, long g) { return (d * static_cast<uint32_t>(g >> 7)) >> 7; };
    // The gain names read source, then destination: gRL is the share of the right input heard on
    // the left. The sum is 64 bits wide, so neither the addition nor the factor 512 below can
    // wrap.
    const uint64_t sumL = uint64_t(term(dL, gLL)) + term(dR, gRL);
    const uint64_t sumR = uint64_t(term(dL, gLR)) + term(dR, gRR);
    // The root turns power back into a level, and 512 undoes the earlier shifts for a gain of
    // 2097152. With levelL 32768, that gLL and a gRL of 0, dL is 16384, the term is 2097152, and
    // the root of 2097152 * 512 is 32768 again.
    SetBusInputLevelMeterValue(bus, left, 10, std::sqrt(static_cast<float>(sumL * 512)));
    SetBusInputLevelMeterValue(bus, right, 10, std::sqrt(static_cast<float>(sumR * 512)));
}

// ---- talkback and listenback

void CoreDeviceGlendo::GetTalkbackState(TalkbackState* out)
{
    // With no talkback client the state is left as the caller zeroed it.
    if (IsGone() || fTalkback == nullptr)
    {
        return;
    }
    DRIVER_CALL(fTalkback->GetTalkbackState(exc, out));
}

// The flag argument is ignored. The full state is read from the driver, the three switches are
// asked for separately, and all of it is handed on in one report.
void CoreDeviceGlendo::UpdateTalkbackState(bool)
{
    if (IsGone())
    {
        return;
    }
    TalkbackState state{};
    try
    {
        GetTalkbackState(&state);
    }
    catch (...)
    {
        vardexprintf("reading the talkback state failed\n");
        return;
    }
    MixerStateLink::ReportTalkbackState(fModel, state, GetTalkbackEnable(), GetListenbackEnable(),
                                        GetTbLinkEnable());
}

void CoreDeviceGlendo::WriteTalkbackSwitch(AudioDevicePropertyID property, bool on)
{
    MixerStateLink::WriteTalkbackSwitch(fSound, fInfo.fDeviceID, property, on);
}

void CoreDeviceGlendo::SetTalkbackEnable(bool on)
{
    if (IsGone())
    {
        return;
    }
    // The switches go out as audio device properties by way of WriteTalkbackSwitch, while inputs,
    // dim levels and outputs use driver calls on fTalkback.
    WriteTalkbackSwitch(PropertyCode("Mtbc"), on);
    auto set = [on](Value* v)
    {
        if (v != nullptr)
        {
            v->SetHardwareValue(Bit(on), 0);
            v->BroadcastToViews();
        }
    };
    set(DeviceValue(26));
    // Value 28 is the link switch, as SetTbLinkEnable stores it, and 27 is listenback.
    Value* link = DeviceValue(28);
    if (link != nullptr && link->GetHardwareValue() == 1.0f)
    {
        set(DeviceValue(27)); // the linked listenback follows in the model; the interface links itself
    }
}

void CoreDeviceGlendo::SetListenbackEnable(bool on)
{
    if (IsGone())
    {
        return;
    }
    WriteTalkbackSwitch(PropertyCode("Mlsc"), on);
    if (Value* v = DeviceValue(27))
    {
        v->SetHardwareValue(Bit(on), 0);
        v->BroadcastToViews();
    }
}

void CoreDeviceGlendo::SetTbLinkEnable(bool on)
{
    if (IsGone())
    {
        return;
    }
    // Only the link value changes here; the talkback and listenback values are left as they are,
    // even when the link comes on.
    WriteTalkbackSwitch(PropertyCode("MTbl"), on);
    if (Value* v = DeviceValue(28))
    {
        v->SetHardwareValue(Bit(on), 0);
        v->BroadcastToViews();
    }
}

// A talkback setter's guard and its one driver call.
void CoreDeviceGlendo::SetTalkbackInput(unsigned long n)
{
    TALKBACK_CALL(fTalkback->SetTalkbackInput(exc, static_cast<unsigned>(n)));
}

void CoreDeviceGlendo::SetListenbackInput(unsigned long n)
{
    TALKBACK_CALL(fTalkback->SetListenbackInput(exc, static_cast<unsigned>(n)));
}

void CoreDeviceGlendo::SetTalkbackDimLevel(unsigned long n)
{
    TALKBACK_CALL(fTalkback->SetTalkbackDimLevel(exc, static_cast<unsigned>(n)));
}

void CoreDeviceGlendo::SetListenbackDimLevel(unsigned long n)
{
    TALKBACK_CALL(fTalkback->SetListenbackDimLevel(exc, static_cast<unsigned>(n)));
}

// The driver numbers the output pairs of these interfaces from 1 in the setters (their first bus
// is disabled) and from 0 in the state it reports: pair p is sent as p + 1.
void CoreDeviceGlendo::SetIsTalkbackOutput(unsigned long output, bool on)
{
    // Both channels of a pair give the same number: outputs 4 and 5 are pair 2 and are sent as 3.
    // Switching either one therefore switches the pair.
    TALKBACK_CALL(fTalkback->SetTalkbackOutput(exc, static_cast<unsigned>(output / 2 + 1), on ? 1 : 0));
}

void CoreDeviceGlendo::SetIsListenbackOutput(unsigned long output, bool on)
{
    TALKBACK_CALL(fTalkback->SetListenbackOutput(exc, static_cast<unsigned>(output / 2 + 1), on ? 1 : 0));
}

// ---- phones

bool CoreDeviceGlendo::GetNthAssignInfo(unsigned long k, PhonesDescription& row) const
{
    // The table serves these two device types and has four rows. On false the caller's row is not
    // written.
    if ((fInfo.fDevType != kGlendo && fInfo.fDevType != kFenno) || k > 3)
    {
        return false;
    }
    row = kGlendoPhonesTable[k];
    return true;
}

unsigned long CoreDeviceGlendo::GetPhonesAssign()
{
    // The checks are ordered. Following is answered from the flag before the driver is asked,
    // because SetPhonesAssign replaces the follow code with a table row's code and the driver
    // cannot report it back.
    if (IsGone())
    {
        return 1;
    }
    if (fFollowActiveMix)
    {
        return kFollowActiveMix;
    }
    // Without this capability there is no driver call, and the answer is 0.
    if (!Gestalt(2))
    {
        return 0;
    }
    return DRIVER_CALL(fInfo.fFireWireDevice->GetPhonesAssign(exc));
}

void CoreDeviceGlendo::SetPhonesAssign(unsigned long n)
{
    if (IsGone())
    {
        return;
    }
    // Choosing to follow is remembered here, and the hardware receives the code of the active
    // bus's row. Any other choice ends the following.
    if (n == kFollowActiveMix)
    {
        fFollowActiveMix = true;
        PhonesDescription row{};
        if (GetNthAssignInfo(fActiveBus, row))
        {
            n = row.fPhonesCode;
        }
    }
    else
    {
        fFollowActiveMix = false;
    }
    // The follow flag has already been updated at this point, so it is kept even on a device that
    // takes no phones assignment.
    if (!Gestalt(2))
    {
        return;
    }
    DRIVER_CALL(fInfo.fFireWireDevice->SetPhonesAssign(exc, static_cast<unsigned>(n)));
}

// Fills one entry of the phones menu. Entry 0 is the follow choice, and entry n is output strip n
// - 1. False means that there is no such entry.
bool CoreDeviceGlendo::GetNthPhonesAssignInfo(unsigned long n, AssignInfo& info)
{
    bool answer = false;
    if (n == 0)
    {
        info.fName = Zorbine::LookupString("Follow Active Mix");
        info.fID = kFollowActiveMix;
        info.fChecked = fFollowActiveMix ? 1 : 0;
        answer = true;
    }
    // For n = 0 the unsigned subtraction wraps to the largest value, so the range test below holds
    // and the answer already set for entry 0 is returned.
    const unsigned long k = n - 1;
    if (fModel == nullptr || k >= fModel->GetNumOutputChannelStrips())
    {
        return answer;
    }
    if (Value* name = fModel->GetOutputChannelStripValueByName(k, 0, 5, 0))
    {
        info.fName = name->GetString();
    }
    PhonesDescription row{};
    if (GetNthAssignInfo(k, row))
    {
        info.fID = row.fPhonesCode;
    }
    // While following, GetPhonesAssign returns the follow code and not a row's code, so the check
    // mark stays on entry 0.
    info.fChecked = GetPhonesAssign() == info.fID ? 1 : 0;
    return true;
}

// ---- presets

bool CoreDeviceGlendo::LoadPreset(unsigned long n)
{
    if (IsGone())
    {
        return false;
    }
    // The model is not changed here. Whatever the preset alters in the mixer state arrives with
    // the next PollVardexState.
    DRIVER_CALL(fInfo.fFireWireDevice->LoadPreset(exc, static_cast<unsigned>(n)));
    return true;
}

bool CoreDeviceGlendo::SavePreset(unsigned long n, UString const& name)
{
    if (IsGone())
    {
        return false;
    }
    char field[MixerStateLink::kPresetNameBytes];
    // The driver takes the name as a fixed-size byte field, which is built from the preset number
    // and the name.
    MixerStateLink::PresetNameField(n, name, field);
    DRIVER_CALL(fInfo.fFireWireDevice->SaveStateToPreset(exc, static_cast<unsigned>(n), field));
    return true;
}

void CoreDeviceGlendo::GetPresetNames(std::vector<UString>& names)
{
    if (IsGone())
    {
        return;
    }
    // Cleared only once the device is known to be present; if it is gone, the caller keeps its old
    // list.
    names.clear();
    MixerStateLink::ReadPresetNames(fInfo.fFireWireDevice, 16, names);
}

// ---- names

void CoreDeviceGlendo::UpdateCachedNames()
{
    const VardexFX::SampleRateMode mode =
        ConvertSampleRateToSampleRateMode(static_cast<unsigned long>(GetNominalSampleRate()));
    // Read afresh: each side up to the first channel that does not answer all four names.
    ChannelNameCache names(fInfo, fSound);
    names.UpdateCachedNames();
    for (ChannelNameCache::CachedName const& r : names.GetInputNames())
    {
        // Cache elements count from 1 and model channels from 0, so element 1 is channel 0.
        const auto k = static_cast<unsigned long>(r.fElement - 1);
        if (fModel != nullptr)
        {
            SetText(fModel->GetValueByName(kSectionHostInput, k, 0, 2), r.fDescription);
        }
        SetText(InputValue(k, 8), r.fDescription);
        SetText(InputValue(k, 9), r.fDefaultDescription);
        UString eight;
        UString four;
        // An input still carrying its default name gets its short forms from the channel's type
        // and number. A renamed one has its own category and identifier abbreviated to 8 and 4
        // characters.
        if (r.fDescription == r.fDefaultDescription)
        {
            const ChannelInfo c =
                GetChannelInfoFromID(fInfo.fDevType, mode, 0, 0, 0, 0, static_cast<int>(k), false);
            const auto type = static_cast<ChannelType>(c.fType);
            eight = TypeAndNumber(GetType8CharNameFromChannelType(type), c.fNumber);
            four = TypeAndNumber(GetType4CharNameFromChannelType(type), c.fNumber);
        }
        else
        {
            UString category = r.fCategoryDescription;
            UString id = r.fChannelIDString;
            AbbreviateInputString(eight, category, id, 8);
            AbbreviateInputString(four, category, id, 4);
        }
        SetText(InputValue(k, 10), eight);
        SetText(InputValue(k, 11), four);
    }
    // Keyed by channel from 0, so that the pair pass below can look up both sides and notice a
    // channel that did not answer.
    std::map<unsigned long, ChannelNameCache::CachedName const*> outputs;
    for (ChannelNameCache::CachedName const& r : names.GetOutputNames())
    {
        const auto k = static_cast<unsigned long>(r.fElement - 1);
        outputs[k] = &r;
        UString category = r.fCategoryDescription;
        UString id = r.fChannelIDString;
        UString eight;
        UString four;
        AbbreviateInputString(eight, category, id, 8);
        AbbreviateInputString(four, category, id, 4);
        SetText(OutputValue(k, 0, 1), r.fDescription);
        SetText(OutputValue(k, 0, 2), r.fDefaultDescription);
        SetText(OutputValue(k, 0, 3), eight);
        SetText(OutputValue(k, 0, 4), four);
    }
    const unsigned long outputCount = fModel != nullptr ? fModel->GetNumOutputChannels() : 0;
    for (unsigned long k = 0; k < outputCount; k += 2)
    {
        auto a = outputs.find(k);
        auto b = outputs.find(k + 1);
        // A pair name needs both sides. If one is missing, which includes the last channel of an
        // odd count, value 5 of the channels keeps its old text.
        if (a == outputs.end() || b == outputs.end())
        {
            continue;
        }
        UString pair;
        GetStereoChannelDescription(a->second->fCategoryDescription, b->second->fCategoryDescription,
                                    a->second->fChannelIDString, b->second->fChannelIDString, pair);
        // Both channels store the same pair name, so it can be read from either one.
        SetText(OutputValue(k, 0, 5), pair);
        SetText(OutputValue(k + 1, 0, 5), pair);
    }
}

void CoreDeviceGlendo::UpdateStaticNames()
{
    if (fModel == nullptr)
    {
        return;
    }
    const VardexFX::SampleRateMode mode =
        ConvertSampleRateToSampleRateMode(static_cast<unsigned long>(GetNominalSampleRate()));
    // Numbers and type names come from the device type and sample rate mode, not from the names
    // read from the device. The mode is worked out on each call, so a rate change shows up only
    // after this runs again.
    auto name = [&](unsigned long channel, bool isOutput, Value* number, Value* type)
    {
        const ChannelInfo c =
            GetChannelInfoFromID(fInfo.fDevType, mode, 0, 0, 0, 0, static_cast<int>(channel), isOutput);
        if (number != nullptr)
        {
            number->SetHardwareValue(static_cast<float>(c.fNumber), 0);
            number->BroadcastToViews();
        }
        SetText(type, GetTypeNameFromChannelType(static_cast<ChannelType>(c.fType)));
    };
    for (unsigned long i = 0; i < InputCount(); ++i)
    {
        name(i, false, InputValue(i, 13), InputValue(i, 12));
    }
    for (unsigned long o = 0; o < fModel->GetNumOutputChannels(); ++o)
    {
        name(o, true, OutputValue(o, 0, 7), OutputValue(o, 0, 6));
    }
}
