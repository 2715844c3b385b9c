// The earlier FireWire link's parameter setters and getters: the model's edits become calls of the
// driver's mixer and talkback interfaces, which change the driver's local copy of the state; the
// console pushes it with CommitChanges afterwards.
#include "links/CoreDeviceMacFWLegacy.h"

#include "links/LinkErrors.h"
#include "model/ChannelInfo.h"
#include "model/Device.h"
#include "model/MixerMath.h"
#include "model/ParamID.h"
#include "model/Value.h"

#include <algorithm>

namespace
{
// Turns parameter edits addressed by a packed global id into driver calls. The numeric entry point
// picks a handler by the id's section; the handler checks channel, bus or page where its section
// needs it, picks a setter by parameter number and converts the float to a switch, integer or
// mask. The mixer setters at the end share two macros that give up when the device is gone or has
// no mixer interface, and that can repeat a call for the other channel of a stereo pair. Bus
// assignment stands apart: it also rewrites model values, so that no two buses keep the same
// output.
const char kLinkFile[] = "CoreDeviceMacFWLegacySetters";
} // namespace

void CoreDeviceMacFWLegacy::SetValueByParamID(unsigned long id, float value, unsigned long flags)
{
    // The test runs on the full unsigned long before the casts to 32 bits below. Where unsigned
    // long has 64 bits, a larger id would otherwise lose its upper half in the cast and could pass
    // for a valid parameter.
    if (id >= 0x07000000)
    {
        return;
    }
    switch (GlobalIDSection(static_cast<uint32_t>(id)))
    {
    case kSectionInput:
        SetInputValueByParamID(id, value, flags);
        break;
    case kSectionBusInput:
        SetBusInputValueByParamID(id, value, flags);
        break;
    case kSectionMixBus:
        SetBusValueByParamID(id, value, flags);
        break;
    case kSectionOutput:
        SetOutputValueByGlobalID(id, value, flags);
        break;
    case kSectionTalkback:
        SetTalkbackValueByParamID(id, value);
        break;
    case kSectionDevice:
        SetDeviceValueByParamID(id, value);
        break;
    default:
        break;
    }
}

void CoreDeviceMacFWLegacy::SetInputValueByParamID(unsigned long id, float value, unsigned long)
{
    const unsigned long ch = GlobalIDA(static_cast<uint32_t>(id));
    // Input parameters carry the channel in field A and need field B to be zero; any other id is
    // dropped without a driver call.
    if (ch >= GetInputCount() || GlobalIDB(static_cast<uint32_t>(id)) != 0)
    {
        return;
    }
    // Pairing comes from the strip map here, whereas the bus-input handler reads it from the
    // input's parameter 7 value. Both have to agree for an edit to reach the right partner.
    const bool paired = fInputMap.IsInputStereoPair(ch);
    switch (GlobalIDParameter(static_cast<uint32_t>(id)))
    {
    case 2:
        SetVardexInputTrim(static_cast<long>(ch), ToInteger(value), paired);
        break;
    case 3:
        SetVardexInputPad(static_cast<long>(ch), IsOn(value), paired);
        break;
    case 4:
        SetVardexInputBoost(static_cast<long>(ch), IsOn(value), paired);
        break;
    case 5:
        SetVardexInputLevel(static_cast<long>(ch), IsOn(value), paired);
        break;
    case 6:
        SetVardexInputPhaseInv(static_cast<long>(ch), IsOn(value), false); // the partner keeps its phase
        break;
    // Only a real change of state acts: 1 on an unpaired input builds the pair, 0 on a paired one
    // breaks it. Repeating the current state does nothing, so an existing pair is not set up
    // again, and a value such as 0.5 is ignored.
    case 7:
        if (!paired && IsExactlyOne(value))
        {
            CreateStereoPair(ch);
        }
        else if (paired && value == 0.0f)
        {
            BreakStereoPair(ch);
        }
        break;
    default:
        break;
    }
}

void CoreDeviceMacFWLegacy::SetBusInputValueByParamID(unsigned long id, float value, unsigned long)
{
    // In this section field A is the bus and field B the input, so the channel is not where the
    // input section keeps it.
    const unsigned long i = GlobalIDB(static_cast<uint32_t>(id));
    const unsigned long b = GlobalIDA(static_cast<uint32_t>(id));
    if (b >= GetNumVardexBusses() || i >= GetInputCount())
    {
        return;
    }
    Value* pair = GetInputChannelValue(i, 7);
    // An input without a pairing value counts as mono, which keeps the stereo routines from
    // running on it.
    const bool stereo = pair != nullptr && pair->GetHardwareValue() == 1.0f;
    const long input = static_cast<long>(i);
    const long bus = static_cast<long>(b);
    switch (GlobalIDParameter(static_cast<uint32_t>(id)))
    {
    case 1:
        SetVardexSolo(input, bus, IsOn(value), stereo);
        break;
    case 2:
        SetVardexMute(input, bus, IsOn(value), stereo);
        break;
    // Parameters 3 and 4 set pan and volume of the addressed channel alone, even inside a pair.
    // Parameters 8 and 9 are the ones that treat a pair as a unit.
    case 3:
        SetVardexPan(input, bus, ToInteger(value), false);
        break;
    case 4:
        SetVardexVolume(input, bus, ToInteger(value), false);
        break;
    case 5:
        SetVardexBalance(input, bus, ToInteger(value));
        break;
    case 6:
        SetVardexWidth(input, bus, ToInteger(value));
        break;
    case 7:
        if (stereo)
        {
            // The stereo routine is given the lower channel first, whichever side was edited: for
            // input 5 the partner is 4 and the call gets 4, 5. The false limits the change to this
            // bus, and the last argument carries the choice, 0x20000 for a nonzero value and
            // 0x10000 for zero.
            const unsigned long partner = StereoComplement(i);
            ApplyChannelStereoSettings(std::min(i, partner), std::max(i, partner), b, false,
                                       IsOn(value) ? 0x20000 : 0x10000);
        }
        else
        {
            SetVardexBalanceWidthPref(input, bus, IsOn(value));
        }
        break;
    // The two branches treat out-of-range values differently. For a pair, ToUnsigned turns a
    // negative value into 0; for a mono input the low byte is kept, so -1 becomes 255 and 300
    // becomes 44.
    case 8:
        if (stereo)
        {
            SetChannelStereoPan(i, b, ToUnsigned(value));
        }
        else
        {
            SetVardexPan(input, bus, ToInteger(value) & 0xFF, false);
        }
        break;
    case 9:
        if (stereo)
        {
            // The pair routine takes a 16-bit volume, so only the low 16 bits are passed on; the
            // mono branch hands the whole integer to the driver.
            SetChannelStereoDigiVol(i, b, static_cast<unsigned short>(ToInteger(value) & 0xFFFF));
        }
        else
        {
            SetVardexVolume(input, bus, ToInteger(value), false);
        }
        break;
    default:
        break;
    }
}

void CoreDeviceMacFWLegacy::SetBusValueByParamID(unsigned long id, float value, unsigned long)
{
    const unsigned long b = GlobalIDA(static_cast<uint32_t>(id));
    if (b >= GetNumVardexBusses())
    {
        return;
    }
    switch (GlobalIDParameter(static_cast<uint32_t>(id)))
    {
    case 1:
        // ToUnsigned makes a negative value 0, which the assignment treats as no output, so such
        // an edit unassigns the bus.
        SetVardexBusAssignment(static_cast<long>(b), static_cast<long>(ToUnsigned(value)));
        break;
    case 2:
        SetVardexBusMute(static_cast<long>(b), IsOn(value));
        break;
    case 3:
        SetVardexBusVolume(static_cast<long>(b), ToInteger(value));
        break;
    default:
        break;
    }
}

void CoreDeviceMacFWLegacy::SetOutputValueByGlobalID(unsigned long id, float value, unsigned long)
{
    // Talkback and listenback membership exists on the master page only; edits addressed to
    // another page are dropped.
    if (GlobalIDB(static_cast<uint32_t>(id)) != kPageMaster)
    {
        return;
    }
    const unsigned long c = GlobalIDA(static_cast<uint32_t>(id));
    switch (GlobalIDParameter(static_cast<uint32_t>(id)))
    {
    case 2:
        // Only exactly 1 switches the output on; every other value, 0.5 included, is sent as off.
        // This is stricter than IsOn, which accepts anything nonzero.
        SetIsTalkbackOutput(c, IsExactlyOne(value));
        break;
    case 3:
        SetIsListenbackOutput(c, IsExactlyOne(value));
        break;
    default:
        break;
    }
}

void CoreDeviceMacFWLegacy::SetTalkbackValueByParamID(unsigned long id, float value)
{
    MixerStateLink::SetTalkbackParameter(*this, GlobalIDParameter(static_cast<uint32_t>(id)), value);
}

void CoreDeviceMacFWLegacy::SetDeviceValueByParamID(unsigned long id, float value)
{
    switch (GlobalIDParameter(static_cast<uint32_t>(id)))
    {
    case 1:
        SetActiveBus(ToUnsigned(value));
        break;
    // This parameter is a trigger: the value is not looked at, so writing 0 clears the clips just
    // as writing 1 does.
    case 3:
        ClearClips();
        break;
    case 4:
        SetHWFollowsConsole(IsExactlyOne(value));
        break;
    case 7:
        SetVardexInputPrePost(IsOn(value));
        break;
    default:
        break;
    }
}

void CoreDeviceMacFWLegacy::SetValueByParamID(unsigned long id, UString const& text)
{
    const uint32_t g = static_cast<uint32_t>(id);
    // Parameter 8 is the only text parameter, and it is accepted for inputs and mix buses; in
    // other sections the text is dropped.
    if (GlobalIDB(g) != 0 || GlobalIDParameter(g) != 8)
    {
        return;
    }
    if (GlobalIDSection(g) == kSectionInput)
    {
        SetVardexInputDescription(static_cast<long>(GlobalIDA(g)), text);
    }
    else if (GlobalIDSection(g) == kSectionMixBus)
    {
        SetBusName(GlobalIDA(g), text);
    }
}

// Answers only for input parameter 13 and output parameter 7, with the channel's number in the
// current rate and optical modes. For any other id the reference stays as it was, so callers
// should initialise the variable they pass.
void CoreDeviceMacFWLegacy::GetValueByParamID(unsigned long id, float& value)
{
    const uint32_t g = static_cast<uint32_t>(id);
    const bool input = GlobalIDSection(g) == kSectionInput && GlobalIDParameter(g) == 13;
    const bool output = GlobalIDSection(g) == kSectionOutput && GlobalIDParameter(g) == 7;
    if (GlobalIDB(g) != 0 || (!input && !output))
    {
        return;
    }
    int type = 0, number = 0;
    ChannelInfoOf(GlobalIDA(g), output, type, number);
    value = static_cast<float>(number);
}

// ---- the mixer setters: one driver call each, and the partner's where asked

namespace
{
// Picks out inputs 0 to 3 of device type 4. The setters use it in opposite ways: boost and
// reference level skip these inputs, pad applies to nothing else, and trim accepts them as well as
// every input of type 6.
bool IsMolvanFront(DevType type, long input)
{
    return type == 4 && input >= 0 && input <= 3;
}
} // namespace

// The return leaves the setter that uses the macro, not just the macro, so statements after it run
// only if the device was present. The do-while wrapper makes it a single statement that is valid
// in front of a semicolon. The expression is expanded inside DRIVER_CALL, so it may use exc, which
// the setters do not declare.
#define VARDEX_CALL(expr)                                                                                    \
    do                                                                                                       \
    {                                                                                                        \
        if (IsGone() || fVardex == nullptr)                                                                  \
            return;                                                                                          \
        DRIVER_CALL(expr);                                                                                   \
    } while (0)

// The device is checked once, before both calls, and the partner's expression is evaluated only
// when the flag is true. Setters that pass a literal true therefore write both channels whether or
// not they are paired.
#define PAIRED_CALL(expr_input, expr_partner, partner)                                                       \
    do                                                                                                       \
    {                                                                                                        \
        if (IsGone() || fVardex == nullptr)                                                                  \
            return;                                                                                          \
        DRIVER_CALL(expr_input);                                                                             \
        if (partner)                                                                                         \
            DRIVER_CALL(expr_partner);                                                                       \
    } while (0)

void CoreDeviceMacFWLegacy::SetVardexInputBoost(long input, bool on, bool partner)
{
    if (IsMolvanFront(fInfo.fDevType, input))
    {
        return;
    }
    const unsigned in = static_cast<unsigned>(input);
    // The partner is the neighbour that shares the even number: 6 gives 7 and 7 gives 6. It is
    // computed for mono inputs too, but used only when the flag asks for it.
    const unsigned other = static_cast<unsigned>(StereoComplement(in));
    PAIRED_CALL(fVardex->SetVardexBoost(exc, in, on), fVardex->SetVardexBoost(exc, other, on), partner);
}

void CoreDeviceMacFWLegacy::SetVardexInputLevel(long input, bool on, bool partner)
{
    if (IsMolvanFront(fInfo.fDevType, input))
    {
        return;
    }
    const unsigned in = static_cast<unsigned>(input);
    const unsigned other = static_cast<unsigned>(StereoComplement(in));
    PAIRED_CALL(fVardex->SetVardexInputReferenceLevel(exc, in, on),
                fVardex->SetVardexInputReferenceLevel(exc, other, on), partner);
}

void CoreDeviceMacFWLegacy::SetVardexInputPad(long input, bool on, bool partner)
{
    if (!IsMolvanFront(fInfo.fDevType, input))
    {
        return;
    }
    const unsigned in = static_cast<unsigned>(input);
    const unsigned other = static_cast<unsigned>(StereoComplement(in));
    PAIRED_CALL(fVardex->SetInputPad(exc, in, on), fVardex->SetInputPad(exc, other, on), partner);
}

void CoreDeviceMacFWLegacy::SetVardexInputPhaseInv(long input, bool on, bool partner)
{
    // Phase inversion is limited to device type 6; on other types the edit ends here without
    // reaching the driver.
    if (fInfo.fDevType != 6)
    {
        return;
    }
    const unsigned in = static_cast<unsigned>(input);
    const unsigned other = static_cast<unsigned>(StereoComplement(in));
    PAIRED_CALL(fVardex->SetInputPhaseInv(exc, in, on), fVardex->SetInputPhaseInv(exc, other, on), partner);
}

void CoreDeviceMacFWLegacy::SetVardexInputTrim(long input, long trim, bool partner)
{
    if (!IsMolvanFront(fInfo.fDevType, input) && fInfo.fDevType != 6)
    {
        return;
    }
    const unsigned in = static_cast<unsigned>(input);
    const unsigned other = static_cast<unsigned>(StereoComplement(in));
    const int t = static_cast<int>(trim);
    PAIRED_CALL(fVardex->SetInputTrim(exc, in, t), fVardex->SetInputTrim(exc, other, t), partner);
}

void CoreDeviceMacFWLegacy::SetVardexSolo(long input, long bus, bool on, bool partner)
{
    const unsigned in = static_cast<unsigned>(input), b = static_cast<unsigned>(bus);
    const unsigned other = static_cast<unsigned>(StereoComplement(in));
    PAIRED_CALL(fVardex->SetVardexSolo(exc, b, in, on), fVardex->SetVardexSolo(exc, b, other, on), partner);
}

void CoreDeviceMacFWLegacy::SetVardexMute(long input, long bus, bool on, bool partner)
{
    const unsigned in = static_cast<unsigned>(input), b = static_cast<unsigned>(bus);
    const unsigned other = static_cast<unsigned>(StereoComplement(in));
    PAIRED_CALL(fVardex->SetVardexMute(exc, b, in, on), fVardex->SetVardexMute(exc, b, other, on), partner);
}

void CoreDeviceMacFWLegacy::SetVardexVolume(long input, long bus, long volume, bool partner)
{
    const unsigned in = static_cast<unsigned>(input), b = static_cast<unsigned>(bus);
    const unsigned other = static_cast<unsigned>(StereoComplement(in));
    const unsigned v = static_cast<unsigned>(volume);
    PAIRED_CALL(fVardex->SetVardexVolume(exc, b, in, v), fVardex->SetVardexVolume(exc, b, other, v), partner);
}

// The partner gets the mirrored position rather than the same one: 0 pairs with 128, 30 with 98,
// and 64 stays at 64. The subtraction is unsigned, so a call with the partner flag needs a pan
// between 0 and 128.
void CoreDeviceMacFWLegacy::SetVardexPan(long input, long bus, long pan, bool partner)
{
    const unsigned in = static_cast<unsigned>(input), b = static_cast<unsigned>(bus);
    const unsigned other = static_cast<unsigned>(StereoComplement(in));
    const unsigned p = static_cast<unsigned>(pan);
    PAIRED_CALL(fVardex->SetVardexPan(exc, b, in, p), fVardex->SetVardexPan(exc, b, other, 128u - p),
                partner);
}

void CoreDeviceMacFWLegacy::SetVardexBalance(long input, long bus, long balance)
{
    const unsigned in = static_cast<unsigned>(input), b = static_cast<unsigned>(bus);
    const unsigned other = static_cast<unsigned>(StereoComplement(in));
    const uint8_t v = static_cast<uint8_t>(balance & 0xFF);
    // Balance belongs to the pair, so both channels get the same value without asking for the
    // pairing state. The mask above keeps the low byte, which turns 256 into 0. Width follows the
    // same rule.
    PAIRED_CALL(fVardex->SetVardexInputBalance(exc, b, in, v),
                fVardex->SetVardexInputBalance(exc, b, other, v), true);
}

void CoreDeviceMacFWLegacy::SetVardexWidth(long input, long bus, long width)
{
    const unsigned in = static_cast<unsigned>(input), b = static_cast<unsigned>(bus);
    const unsigned other = static_cast<unsigned>(StereoComplement(in));
    const uint8_t v = static_cast<uint8_t>(width & 0xFF);
    PAIRED_CALL(fVardex->SetVardexInputWidth(exc, b, in, v), fVardex->SetVardexInputWidth(exc, b, other, v),
                true);
}

void CoreDeviceMacFWLegacy::SetVardexBalanceWidthPref(long input, long bus, bool width)
{
    const unsigned in = static_cast<unsigned>(input), b = static_cast<unsigned>(bus);
    const unsigned other = static_cast<unsigned>(StereoComplement(in));
    // Both channels get the preference here as well, although the bus-input handler takes this
    // route for an input that is not paired; for a pair it goes through ApplyChannelStereoSettings
    // instead.
    PAIRED_CALL(fVardex->SetVardexInputBalanceWidthPref(exc, b, in, width),
                fVardex->SetVardexInputBalanceWidthPref(exc, b, other, width), true);
}

void CoreDeviceMacFWLegacy::SetVardexStereoPairingState(unsigned long input, bool paired)
{
    // Writes the flag for the given input only; unlike the paired setters it makes no second call
    // for the partner.
    VARDEX_CALL(fVardex->SetVardexInputStereoPairingState(exc, static_cast<unsigned>(input), paired));
}

void CoreDeviceMacFWLegacy::SetVardexBusMute(long bus, bool on)
{
    VARDEX_CALL(fVardex->SetVardexBusMute(exc, static_cast<unsigned>(bus), on));
}

void CoreDeviceMacFWLegacy::SetVardexBusVolume(long bus, long volume)
{
    VARDEX_CALL(fVardex->SetVardexBusVolume(exc, static_cast<unsigned>(bus), static_cast<unsigned>(volume)));
}

void CoreDeviceMacFWLegacy::SetVardexInputPrePost(bool on)
{
    VARDEX_CALL(fVardex->SetVardexMixReturn(exc, on));
    // This setter pushes its change itself instead of leaving that to the caller. When the device
    // is gone, the macro has already returned and no commit is attempted.
    CommitChanges(true);
}

// Moves an output to a bus in a fixed order: take it from the buses that hold it, update the
// phones if they follow the active mix, then assign it. Say bus 0 feeds output 3 and bus 2 asks
// for it: the loop sets bus 0 to 0, skips bus 2 itself, and the last call gives 3 to bus 2. Output
// 0 skips the release step, since several buses may be unassigned at once.
void CoreDeviceMacFWLegacy::SetVardexBusAssignment(long bus, long output)
{
    // The check is written out because the loop below changes model values between driver calls;
    // with the device gone, those values must not move. Device types 8 and 9 take no bus
    // assignment through this link.
    if (IsGone() || fVardex == nullptr || fInfo.fDevType == 8 || fInfo.fDevType == 9)
    {
        return;
    }
    // Each output pair is fed by one bus only: others that feed it let go first.
    if (output != 0)
    {
        const unsigned long buses = GetNumVardexBusses();
        for (unsigned long d = 0; d < buses; ++d)
        {
            // The current holder is found through the model's value, not by asking the driver, so
            // the search is only as current as the last value stored there. A bus without such a
            // value is passed over.
            Value* other = GetMixBusValue(d, 1);
            if (d == static_cast<unsigned long>(bus) || other == nullptr ||
                ToUnsigned(other->GetHardwareValue()) != static_cast<unsigned long>(output))
            {
                continue;
            }
            DRIVER_CALL(fVardex->SetVardexBusAssignment(exc, static_cast<unsigned>(d), 0));
            // The model value is cleared along with the driver's copy, so that the next search no
            // longer finds this bus as a holder and the views show the release at once.
            other->SetHardwareValue(0, 0);
            other->BroadcastToViews();
        }
        // Runs only for a real output, after the old holders have let go and before the new
        // assignment is made.
        if (fFollowActiveMix)
        {
            SetPhonesAssign(255);
        }
    }
    // Also reached with output 0, where this single call is what unassigns the bus.
    DRIVER_CALL(
        fVardex->SetVardexBusAssignment(exc, static_cast<unsigned>(bus), static_cast<unsigned>(output)));
    // The name depends on the assignment, so it is refreshed only after the driver call has
    // changed it.
    RefreshBusOutputName(static_cast<unsigned long>(bus));
}
