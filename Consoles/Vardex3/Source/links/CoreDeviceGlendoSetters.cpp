// The Glendo link's write path: parameter dispatch, the mixer setters, the stereo handling of
// pairs (ganged settings, the copy into a new pair, the pan display) and the text parameters.
#include "links/CoreDeviceGlendo.h"

#include "links/LinkErrors.h"
#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Saturate.h"
#include "model/Value.h"
#include "model/ValueTimer.h"

#include "XML/XMLSerializableUtils.h"

#include <algorithm>

namespace
{
// Carries changes from the console to the driver's mixer state. A numeric parameter is routed by
// its section to a handler, which unpacks channel, bus and parameter, checks the ranges and calls
// a SetVardex method; that method checks that the device is there and calls the driver. For a
// stereo pair, some handlers repeat the setting on the partner input. Most setters touch only the
// driver and not the model's values, so the stereo code writes both. Changes wait for
// CommitChanges, except the pre/post switch, which commits by itself. Texts go to the sound system
// or to the bus names instead.
const char kLinkFile[] = "CoreDeviceGlendoSetters";

// Switches are on only at exactly 1, so 0.99 or 2 counts as off.
bool IsOne(float x)
{
    return x == 1.0f;
}

long Truncated(float x)
{
    // Goes through the saturating conversion because a plain cast of a float outside the integer's
    // range is undefined in C++.
    return SaturateToInt32(x);
}

// A hardware value clamped below at 0 and truncated to unsigned.
unsigned long NonNegative(Value* v)
{
    // A missing value reads as 0, like a negative one, so ApplyStereoness can use the result
    // without testing for null.
    return v != nullptr ? SaturateToUInt32(std::max(0.0f, v->GetHardwareValue())) : 0;
}

unsigned Low(unsigned long n)
{
    // The driver takes 32-bit numbers. Narrowing loses nothing for numbers from the section
    // handlers, which have already been checked against InputCount (at most 32) or BusCount (at
    // most 16).
    return static_cast<unsigned>(n);
}
} // namespace

// A mixer setter's guard and its one driver call.
#define MIXER_CALL(expr)                                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        if (IsGone() || fVardex == nullptr)                                                                  \
            return;                                                                                          \
        DRIVER_CALL(expr);                                                                                   \
    } while (0)

void CoreDeviceGlendo::SetValueByParamID(unsigned long id, float x, unsigned long /*flags*/)
{
    // The flags are ignored, and an id from a section not listed here is dropped silently.
    switch (GlobalIDSection(static_cast<uint32_t>(id)))
    {
    case kSectionInput:
        SetInputValueByGlobalID(id, x);
        break;
    case kSectionBusInput:
        SetBusInputValueByGlobalID(id, x);
        break;
    case kSectionMixBus:
        SetBusValueByGlobalID(id, x);
        break;
    case kSectionOutput:
        SetOutputValueByGlobalID(id, x);
        break;
    case kSectionTalkback:
        SetTalkbackValueByGlobalID(id, x);
        break;
    case kSectionDevice:
        SetDeviceValueByGlobalID(id, x);
        break;
    default:
        break;
    }
}

// ---- the link's setters

void CoreDeviceGlendo::SetVardexInputTrim(unsigned long input, long trim)
{
    // MIXER_CALL contains a return, so it leaves the whole method when the device is gone; a
    // statement added after it would not run in that case.
    MIXER_CALL(fVardex->SetInputTrim(exc, Low(input), static_cast<int>(trim)));
}

void CoreDeviceGlendo::SetVardexInputPad(unsigned long input, bool on)
{
    // The plug-in refuses pad on inputs without one.
    if (HasPadAndPhantom(input))
    {
        MIXER_CALL(fVardex->SetInputPad(exc, Low(input), on));
    }
}

void CoreDeviceGlendo::SetVardexInputBoost(unsigned long input, bool on)
{
    MIXER_CALL(fVardex->SetVardexBoost(exc, Low(input), on));
}

void CoreDeviceGlendo::SetVardexInputRefLevel(unsigned long input, bool on)
{
    MIXER_CALL(fVardex->SetVardexInputReferenceLevel(exc, Low(input), on));
}

void CoreDeviceGlendo::SetVardexInputPhaseInv(unsigned long input, bool on)
{
    MIXER_CALL(fVardex->SetInputPhaseInv(exc, Low(input), on));
}

void CoreDeviceGlendo::SetVardexInputPhantom(unsigned long input, bool on)
{
    if (HasPadAndPhantom(input))
    {
        MIXER_CALL(fVardex->SetInput48V(exc, Low(input), on));
    }
}

void CoreDeviceGlendo::SetVardexStereoPairingState(unsigned long input, bool on)
{
    MIXER_CALL(fVardex->SetVardexInputStereoPairingState(exc, Low(input), on));
}

void CoreDeviceGlendo::SetVardexSolo(unsigned long input, unsigned long bus, bool on)
{
    // The driver takes the bus before the input, the reverse of this method's own order. Both are
    // plain unsigned numbers, so the compiler would not notice a swap here or in the other per-bus
    // calls.
    MIXER_CALL(fVardex->SetVardexSolo(exc, Low(bus), Low(input), on));
}

void CoreDeviceGlendo::SetVardexMute(unsigned long input, unsigned long bus, bool on)
{
    MIXER_CALL(fVardex->SetVardexMute(exc, Low(bus), Low(input), on));
}

void CoreDeviceGlendo::SetVardexVolume(unsigned long input, unsigned long bus, long volume)
{
    // The volume must not be negative: converted to unsigned, -1 would reach the driver as
    // 4294967295.
    MIXER_CALL(fVardex->SetVardexVolume(exc, Low(bus), Low(input), static_cast<unsigned>(volume)));
}

void CoreDeviceGlendo::SetVardexPan(unsigned long input, unsigned long bus, long pan)
{
    MIXER_CALL(fVardex->SetVardexPan(exc, Low(bus), Low(input), static_cast<unsigned>(pan)));
}

void CoreDeviceGlendo::SetVardexBalance(unsigned long input, unsigned long bus, long balance)
{
    if (IsGone() || fVardex == nullptr)
    {
        return;
    }
    // Only the low byte is sent: 64 stays 64, while 300 would become 44, so callers have to stay
    // within 0 to 255.
    const auto low = static_cast<uint8_t>(balance & 0xFF);
    DRIVER_CALL(fVardex->SetVardexInputBalance(exc, Low(bus), Low(input), low));
    // Balance belongs to the pair, so both inputs get the same byte and it does not matter which
    // of the two the caller names.
    DRIVER_CALL(fVardex->SetVardexInputBalance(exc, Low(bus), Low(StereoComplement(input)), low));
}

void CoreDeviceGlendo::SetVardexWidth(unsigned long input, unsigned long bus, long width)
{
    if (IsGone() || fVardex == nullptr)
    {
        return;
    }
    // Low byte only, sent to both inputs, as for the balance. The default of 128 in
    // UpdateDisplayedPan fits.
    const auto low = static_cast<uint8_t>(width & 0xFF);
    DRIVER_CALL(fVardex->SetVardexInputWidth(exc, Low(bus), Low(input), low));
    DRIVER_CALL(fVardex->SetVardexInputWidth(exc, Low(bus), Low(StereoComplement(input)), low));
}

void CoreDeviceGlendo::SetVardexBalanceWidthPref(unsigned long input, unsigned long bus, bool width)
{
    if (IsGone() || fVardex == nullptr)
    {
        return;
    }
    // Both inputs of a pair hold the same preference, so the driver has one answer whichever side
    // is asked.
    DRIVER_CALL(fVardex->SetVardexInputBalanceWidthPref(exc, Low(bus), Low(input), width));
    DRIVER_CALL(fVardex->SetVardexInputBalanceWidthPref(exc, Low(bus), Low(StereoComplement(input)), width));
}

void CoreDeviceGlendo::SetVardexBusMute(unsigned long bus, bool on)
{
    MIXER_CALL(fVardex->SetVardexBusMute(exc, Low(bus), on));
}

void CoreDeviceGlendo::SetVardexBusVolume(unsigned long bus, long volume)
{
    MIXER_CALL(fVardex->SetVardexBusVolume(exc, Low(bus), static_cast<unsigned>(volume)));
}

void CoreDeviceGlendo::SetVardexInputPrePost(bool on)
{
    if (IsGone() || fVardex == nullptr)
    {
        return;
    }
    DRIVER_CALL(fVardex->SetVardexMixReturn(exc, on));
    // Commits at once, so this switch takes effect without a CommitChanges from the console. The
    // first call must come before it, or the commit would push the old setting.
    DRIVER_CALL(fInfo.fFireWireDevice->CommitChanges(exc, true));
}

// ---- sections

void CoreDeviceGlendo::SetInputValueByGlobalID(unsigned long id, float x)
{
    const auto g = static_cast<uint32_t>(id);
    const unsigned long channel = GlobalIDA(g);
    // Input parameters live on page 0 only; the channel check also covers a missing model, where
    // InputCount is 0.
    if (GlobalIDB(g) != 0 || channel >= InputCount())
    {
        return;
    }
    // Pairing is taken from the strip map here, while the bus-input handler takes it from
    // parameter 7.
    const bool stereo = fInputMap.IsInputStereoPair(channel);
    const unsigned long partner = StereoComplement(channel);
    switch (GlobalIDParameter(g))
    {
    case 2:
        SetVardexInputTrim(channel, Truncated(x));
        // A new trim on input 2 of a pair is also sent to its partner, whereas one on input 0 goes
        // to input 0 alone. ApplyStereoness makes the same exception when a pair is formed.
        if (stereo && channel > 1) // inputs 0 and 1 keep a trim each
        {
            SetVardexInputTrim(partner, Truncated(x));
        }
        break;
    case 3:
        SetVardexInputPad(channel, IsOne(x));
        if (stereo)
        {
            // The partner passes through the pad check of its own, so an input without a pad is
            // skipped there too.
            SetVardexInputPad(partner, IsOne(x));
        }
        break;
    case 4:
        SetVardexInputBoost(channel, IsOne(x));
        if (stereo)
        {
            SetVardexInputBoost(partner, IsOne(x));
        }
        break;
    case 5:
        SetVardexInputRefLevel(channel, IsOne(x));
        if (stereo)
        {
            SetVardexInputRefLevel(partner, IsOne(x));
        }
        break;
    case 6:
        // Sent to this input alone even in a pair, so each side can have its own polarity.
        SetVardexInputPhaseInv(channel, IsOne(x));
        break;
    case 7:
        SetVardexStereoPairingState(channel, IsOne(x));
        // Reads the pairing from the model's parameter 7 and not from x, so the new pan type
        // appears only if the caller has stored the value in the model beforehand.
        UpdateAllDisplayedPans(channel);
        // Inside a transaction only the pairing and the display change; the left side's settings
        // are not copied over the right side's.
        if (!fTransactionOpen)
        {
            ApplyStereoness(channel, x);
        }
        break;
    case 21:
        SetVardexInputPhantom(channel, IsOne(x));
        if (stereo)
        {
            SetVardexInputPhantom(partner, IsOne(x));
        }
        break;
    default:
        break;
    }
}

bool CoreDeviceGlendo::IsStereoByParameter(unsigned long input)
{
    Value* pair = InputValue(input, 7);
    // An input without the parameter counts as unpaired.
    return pair != nullptr && pair->GetHardwareValue() == 1.0f;
}

void CoreDeviceGlendo::SetBusInputValueByGlobalID(unsigned long id, float x)
{
    const auto g = static_cast<uint32_t>(id);
    const unsigned long bus = GlobalIDA(g);
    const unsigned long input = GlobalIDB(g);
    if (bus >= BusCount() || input >= InputCount())
    {
        return;
    }
    // Uses the model's pair parameter, the same source UpdateDisplayedPan uses to choose what it
    // shows.
    const bool stereo = IsStereoByParameter(input);
    const unsigned long partner = StereoComplement(input);
    switch (GlobalIDParameter(g))
    {
    case 1:
        SetVardexSolo(input, bus, IsOne(x));
        if (stereo)
        {
            SetVardexSolo(partner, bus, IsOne(x));
        }
        break;
    case 2:
        SetVardexMute(input, bus, IsOne(x));
        if (stereo)
        {
            SetVardexMute(partner, bus, IsOne(x));
        }
        break;
    case 3:
        SetVardexPan(input, bus, Truncated(x));
        // Pan is a setting of a single input, so the partner is not touched; a pair is moved
        // through balance or width.
        break;
    case 4:
    case 9:
        SetVardexVolume(input, bus, Truncated(x));
        break;
    case 5:
        SetVardexBalance(input, bus, Truncated(x));
        break;
    case 6:
        SetVardexWidth(input, bus, Truncated(x));
        break;
    case 7:
        SetVardexBalanceWidthPref(input, bus, IsOne(x));
        // The preference decides whether a pair shows balance or width, so the display value has
        // to be chosen again. It is read from the model, which must already hold the new
        // preference.
        UpdateDisplayedPan(input, bus);
        break;
    case 8:
        ApplyDisplayedPan(input, bus, x);
        break;
    default:
        break;
    }
}

void CoreDeviceGlendo::SetBusValueByGlobalID(unsigned long id, float x)
{
    const auto g = static_cast<uint32_t>(id);
    const unsigned long bus = GlobalIDA(g);
    if (bus >= BusCount())
    {
        return;
    }
    switch (GlobalIDParameter(g))
    {
    case 2:
        SetVardexBusMute(bus, IsOne(x));
        break;
    case 3:
        SetVardexBusVolume(bus, Truncated(x));
        break;
    default:
        break;
    }
}

void CoreDeviceGlendo::SetOutputValueByGlobalID(unsigned long id, float x)
{
    const auto g = static_cast<uint32_t>(id);
    // The two talkback switches exist on the output's master page only; ids of other pages are
    // dropped.
    if (GlobalIDB(g) != kPageMaster)
    {
        return;
    }
    switch (GlobalIDParameter(g))
    {
    case 2:
        SetIsTalkbackOutput(GlobalIDA(g), IsOne(x));
        break;
    case 3:
        SetIsListenbackOutput(GlobalIDA(g), IsOne(x));
        break;
    default:
        break;
    }
}

void CoreDeviceGlendo::SetTalkbackValueByGlobalID(unsigned long id, float x)
{
    MixerStateLink::SetTalkbackParameter(*this, GlobalIDParameter(static_cast<uint32_t>(id)), x);
}

void CoreDeviceGlendo::SetDeviceValueByGlobalID(unsigned long id, float x)
{
    switch (GlobalIDParameter(static_cast<uint32_t>(id)))
    {
    case 1:
        SetActiveBus(SaturateToUInt32(x));
        break;
    case 7:
        // Any value but 0 means on here, unlike the other switches, which need exactly 1.
        SetVardexInputPrePost(x != 0.0f);
        break;
    default:
        break;
    }
}

void CoreDeviceGlendo::SetActiveBus(unsigned long n)
{
    // Bus numbers run from 0 to 15. A larger one is ignored and leaves the active bus, the shown
    // value and the phones unchanged.
    if (n > 15)
    {
        return;
    }
    fActiveBus = n;
    if (Value* v = DeviceValue(1))
    {
        v->SetHardwareValue(static_cast<float>(n), 0);
        v->BroadcastToViews();
    }
    // The phones are assigned again only while they follow the active mix. fActiveBus already
    // holds the new bus by then; a fixed assignment is left alone.
    if (fFollowActiveMix)
    {
        SetPhonesAssign(kFollowActiveMix);
    }
}

// ---- stereo handling

void CoreDeviceGlendo::ApplyStereoness(unsigned long input, float x)
{
    // Splitting a pair copies nothing, so both inputs keep the settings they had together.
    if (!IsOne(x))
    {
        return;
    }
    // Either input of the pair may be passed: for input 0 or 1, left is 0 and right is 1.
    const unsigned long left = GetLeft(static_cast<uint32_t>(input));
    const unsigned long right = left + 1;
    if (left != 0) // the pair of inputs 0 and 1 keeps two trims
    {
        const unsigned long t = NonNegative(InputValue(left, 2));
        if (Value* trim = InputValue(right, 2))
        {
            trim->SetHardwareValue(static_cast<float>(t), 0);
        }
        // The setter reaches only the driver, so the model's value is written separately above.
        // Without that the console would go on showing the right input's old trim.
        SetVardexInputTrim(right, static_cast<long>(t));
    }
    bool mute = false;
    bool solo = false;
    // On each bus the left input decides mute and solo for both, while the louder of the two
    // faders wins.
    for (unsigned long bus = 0; bus < BusCount(); ++bus)
    {
        if (Value* m = BusInputValue(bus, left, 2))
        {
            mute = m->GetHardwareValue() == 1.0f;
        }
        if (Value* m = BusInputValue(bus, right, 2))
        {
            m->SetHardwareValue(mute ? 1.0f : 0.0f, 0);
        }
        SetVardexMute(right, bus, mute);
        if (Value* s = BusInputValue(bus, left, 1))
        {
            solo = s->GetHardwareValue() == 1.0f;
        }
        if (Value* s = BusInputValue(bus, right, 1))
        {
            s->SetHardwareValue(solo ? 1.0f : 0.0f, 0);
        }
        SetVardexSolo(right, bus, solo);
        Value* faderL = BusInputValue(bus, left, 4);
        Value* faderR = BusInputValue(bus, right, 4);
        const auto volumeL = static_cast<uint16_t>(NonNegative(faderL));
        const auto volumeR = static_cast<uint16_t>(NonNegative(faderR));
        // With the left fader at 100 and the right at 250, both end at 250.
        const uint16_t h = std::max(volumeL, volumeR);
        for (Value* fader : {faderL, faderR})
        {
            if (fader != nullptr)
            {
                fader->SetHardwareValue(h, 0);
            }
        }
        // Either side may have been the lower one, so the volume is sent for both.
        SetVardexVolume(left, bus, h);
        SetVardexVolume(right, bus, h);
    }
}

void CoreDeviceGlendo::UpdateDisplayedPan(unsigned long input, unsigned long bus)
{
    const bool pair = IsStereoByParameter(input);
    Value* preference = BusInputValue(bus, input, 7);
    // The preference matters for pairs only; an unpaired input shows its pan whatever is stored
    // here.
    const bool widthPreferred = preference != nullptr && preference->GetHardwareValue() == 1.0f;
    auto number = [&](unsigned long param, float missing)
    {
        Value* v = BusInputValue(bus, input, param);
        return v != nullptr ? v->GetHardwareValue() : missing;
    };
    // Each source has its own default for a missing value: 64 for pan and balance, 128 for width.
    float value = number(3, 64.0f);
    unsigned long type = kPanTypePan;
    if (pair && widthPreferred)
    {
        value = number(6, 128.0f);
        type = kPanTypeWidth;
    }
    else if (pair)
    {
        value = number(5, 64.0f);
        type = kPanTypeBalance;
    }
    Value* display = BusInputValue(bus, input, 8);
    if (display == nullptr)
    {
        return;
    }
    // The second argument carries the type word, so the view can tell what the number means. A
    // pair that prefers width, with width 128, is shown as 128 with kPanTypeWidth; the same pair
    // without the preference shows its balance with kPanTypeBalance.
    display->SetHardwareValue(value, type);
    display->BroadcastToViews();
    // The cast gives null for a display value that has no ignore timer, and the step is then
    // skipped.
    if (auto* timer = dynamic_cast<ValueTimer*>(display))
    {
        timer->StartIgnoreTimer();
    }
}

void CoreDeviceGlendo::UpdateAllDisplayedPans(unsigned long input)
{
    for (unsigned long bus = 0; bus < BusCount(); ++bus)
    {
        UpdateDisplayedPan(input, bus);
    }
}

void CoreDeviceGlendo::ApplyDisplayedPan(unsigned long input, unsigned long bus, float x)
{
    // Stores the number under the parameter it stands for without notifying the views.
    // UpdateDisplayedPan reads these parameters later, so without this step it would bring back
    // the old position.
    auto silently = [&](unsigned long param)
    {
        if (Value* v = BusInputValue(bus, input, param))
        {
            v->SetHardwareValue(x, 0);
        }
    };
    // The reverse of UpdateDisplayedPan: one control writes parameter 3, 6 or 5 depending on
    // pairing and preference. The model keeps x as given while the driver gets a whole number, so
    // 63.7 is stored but 63 is sent.
    if (!fInputMap.IsInputStereoPair(input))
    {
        silently(3);
        SetVardexPan(input, bus, Truncated(x));
        return;
    }
    Value* preference = BusInputValue(bus, input, 7);
    if (preference != nullptr && preference->GetHardwareValue() == 1.0f)
    {
        silently(6);
        SetVardexWidth(input, bus, Truncated(x));
        return;
    }
    // Reached for a pair whose preference is missing or not 1, so balance is the default.
    silently(5);
    SetVardexBalance(input, bus, Truncated(x));
}

// ---- texts

void CoreDeviceGlendo::SetValueByParamID(unsigned long id, UString const& text)
{
    const auto g = static_cast<uint32_t>(id);
    const unsigned long section = GlobalIDSection(g);
    // Parameter 8 on page 0 is the one text that can be written, for inputs and mix busses alike;
    // other ids are ignored.
    if (GlobalIDB(g) != 0 || GlobalIDParameter(g) != 8)
    {
        return;
    }
    if (section == kSectionInput)
    {
        SetVardexInputDescription(GlobalIDA(g), text);
    }
    else if (section == kSectionMixBus && fBusNames != nullptr)
    {
        fBusNames->SetBusName(GlobalIDA(g), text);
    }
}

void CoreDeviceGlendo::SetVardexInputDescription(unsigned long input, UString const& text)
{
    unsigned long channel = 0;
    // Only mixer inputs 0 to 5 have a sound-system channel, so a text for a higher input is
    // dropped.
    if (IsGone() || !ConvertVardexInputToCoreAudio(input, channel))
    {
        return;
    }
    // The property's data is the string reference itself, so the size passed below is that of the
    // pointer and not of the text.
    CFStringRef s = UStringToCF(text);
    if (s == nullptr)
    {
        return;
    }
    (void)fSound.SetProperty(fInfo.fDeviceID, static_cast<UInt32>(channel), true, PropertyCode("lchn"),
                             sizeof s, &s);
    // The reference made by UStringToCF is owned here and released whether or not the write
    // succeeded; the result of the write is ignored.
    CFRelease(s);
}

void CoreDeviceGlendo::GetValueByParamID(unsigned long id, UString& text)
{
    const auto g = static_cast<uint32_t>(id);
    // For any other id the caller's text stays as it was.
    if (GlobalIDSection(g) == kSectionMixBus && GlobalIDB(g) == 0 && GlobalIDParameter(g) == 10)
    {
        GetBusOutputName(GlobalIDA(g), text);
    }
}

void CoreDeviceGlendo::GetBusOutputName(unsigned long bus, UString& text)
{
    Value* assignment = bus < BusCount() ? MixBusValue(bus, 1) : nullptr;
    if (assignment != nullptr)
    {
        const unsigned long k = NonNegative(assignment) - 1; // 0 (none) wraps to the largest number
        // This one test catches both an unassigned bus and a number past the last strip.
        // Assignment 3 gives k = 2, the third output channel.
        if (k < fOutputMap.GetChannelStripCount())
        {
            const unsigned long strip = fOutputMap.GetEnabledChannelFromChannel(k);
            // fModel needs no test here, because a non-null assignment can only have come from the
            // model.
            if (Value* name = fModel->GetOutputChannelStripValueByName(strip, 0, 5, 0))
            {
                text = name->GetString();
                return;
            }
        }
    }
    // Reached for a bus out of range, for no assignment and for an output strip without a name
    // value, so the caller gets a text in each case.
    text = Zorbine::LookupString("Disabled");
}
