// The earlier FireWire link's core: construction and destruction, per-model constants, change
// flags and sound-system listeners, cached device facts, enabled channels and the mixer-state poll.
#include "links/CoreDeviceMacFWLegacy.h"

#include "links/LinkErrors.h"
#include "links/VardexStateFields.h"
#include "model/Device.h"
#include "model/DeviceControllerClient.h"
#include "model/MixerMath.h"
#include "model/ParamID.h"
#include "model/Saturate.h"
#include "model/Value.h"

#include "Prefs/Preference.h"

#include <algorithm>
#include <iterator>

namespace
{
const char kLinkFile[] = "CoreDeviceMacFWLegacy";

namespace F = VardexStateFields;

// The device properties the link listens to, in the order it adds them.
constexpr AudioDevicePropertyID kLegacyListened[] = {
    PropertyCode("livn"), PropertyCode("nsrt"), PropertyCode("sfm#"), PropertyCode("csc#"),
    PropertyCode("csrc"), PropertyCode("dch2"), PropertyCode("lchn"), PropertyCode("Mgtb")};

UString Text(const char* s)
{
    return UString(s, UString::kOneByteEncoding);
}

// The sound system calls this through a plain function pointer, with the link as its data.
// Exceptions stop here because they must not unwind into the caller, and the answer is 0 even
// after a failure.
OSStatus ListenerCallback(AudioDeviceID device, UInt32 channel, Boolean isInput,
                          AudioDevicePropertyID property, void* data)
{
    if (data == nullptr)
    {
        return 0;
    }
    try
    {
        static_cast<CoreDeviceMacFWLegacy*>(data)->HandlePropertyNotification(device, channel, isInput,
                                                                              property);
    }
    catch (...)
    {
        vardexprintf("property listener failed\n");
    }
    return 0;
}
} // namespace

CoreDeviceMacFWLegacy::CoreDeviceMacFWLegacy(DeviceControllerClient* controller, DeviceInfo info, long apis,
                                             Device* model, LinkSoundSystem& sound)
    : fInfo(info), fController(controller), fModel(model), fSound(sound), fInputMap(this, 32),
      fOutputMap(this, 32), fListeners(sound, kLegacyListened, std::size(kLegacyListened))
{
    FireWireDevice* driver = info.fFireWireDevice;
    if (driver != nullptr)
    {
        // An interface is fetched only when its bit is set in apis. GetVardexState tests fVardex
        // for null for that reason.
        if ((apis & kWantVardexAPI) != 0)
        {
            fVardex = DRIVER_CALL(driver->GetVardexAPI(exc));
        }
        if ((apis & kWantTalkbackAPI) != 0)
        {
            fTalkback = DRIVER_CALL(driver->GetTalkbackAPI(exc));
        }
        if ((apis & kWantSMPTEAPI) != 0)
        {
            fSMPTE = DRIVER_CALL(driver->GetSMPTEAPI(exc));
        }
    }
    fBusNames = std::make_unique<BusNames>(model, 16);
    fListeners.Add(fInfo.fDeviceID, ListenerCallback, this);
    try
    {
        // The device's physical format is asked for but not used: this system's sound system
        // answers it on the streams only, so a refusal here must not stop the link.
        AudioStreamBasicDescription format{};
        UInt32 size = sizeof format;
        (void)fSound.GetProperty(fInfo.fDeviceID, 0, false, PropertyCode("pft "), &size, &format);
        if (driver != nullptr)
        {
            driver->SetClient(this);
        }
        if (fModel != nullptr)
        {
            fModel->SetCoreDevice(this);
        }
        // All 32 output channels are paired up front, 0 with 1 up to 30 with 31. Input pairs come
        // from the mixer state instead, in PollStereoPairs.
        for (unsigned long pair = 0; pair < 16; ++pair)
        {
            fOutputMap.CreateStereoPair(pair);
        }
        fNameCache = std::make_unique<ChannelNameCache>(fInfo, fSound);
        Zorbine::Preference prefs(fInfo.fDeviceUID);
        long number = 0;
        // A negative stored number is refused because it would turn into a huge unsigned bus
        // index. The bus is restored before UpdateCachedValues, so the CheckActiveBus inside it
        // runs on the restored one.
        if (prefs.GetNumericProperty(Text("ActiveBus"), number) && number >= 0)
        {
            SetActiveBus(static_cast<unsigned long>(number));
        }
        UpdateCachedValues();
        // Gives the first poll something to compare with, so differences are measured from the
        // state at construction.
        GetVardexState(&fLastState);
        if (prefs.GetNumericProperty(Text("AutoAssignPhones"), number))
        {
            // A stored 1 turns following on and other numbers turn it off; with nothing stored the
            // member keeps its initial value.
            fFollowActiveMix = number == 1;
        }
    }
    catch (...)
    {
        // A construction that fails leaves nothing behind that could call back into the link.
        if (driver != nullptr)
        {
            driver->SetClient(nullptr);
        }
        if (fModel != nullptr)
        {
            fModel->SetCoreDevice(nullptr);
        }
        fListeners.Remove();
        // The destructor does not run for an object whose constructor throws, so the registrations
        // are undone here before the exception goes on.
        throw;
    }
}

CoreDeviceMacFWLegacy::~CoreDeviceMacFWLegacy()
{
    // A destructor must not throw: a failed flush is reported and the rest still runs.
    if (!IsGone())
    {
        try
        {
            DRIVER_CALL(fInfo.fFireWireDevice->FlushPrefs(exc));
        }
        catch (...)
        {
            vardexprintf("flushing the driver's preferences failed\n");
        }
    }
    // A device that stopped being alive still holds the link as its client: let go of it in
    // every case, or the driver object would call a destroyed link when it goes.
    if (fInfo.fFireWireDevice != nullptr)
    {
        fInfo.fFireWireDevice->SetClient(nullptr);
    }
    // The callback holds a bare pointer to this link, so the listeners go while the members it
    // would touch still exist.
    fListeners.Remove();
    try
    {
        StorePreferences();
    }
    catch (...)
    {
        vardexprintf("storing the link's preferences failed\n");
    }
    if (fModel != nullptr)
    {
        fModel->SetCoreDevice(nullptr);
    }
}

// Writes the two keys the constructor reads back, filed under the device's UID so that each device
// keeps its own. It may throw, which is why the destructor wraps the call.
void CoreDeviceMacFWLegacy::StorePreferences()
{
    Zorbine::Preference prefs(fInfo.fDeviceUID);
    prefs.SetNumericProperty(Text("ActiveBus"), static_cast<long>(fActiveBus));
    prefs.SetNumericProperty(Text("AutoAssignPhones"), fFollowActiveMix ? 1 : 0);
}

// ---- per-model constants

long CoreDeviceMacFWLegacy::VardexAPIType(DevType type)
{
    // The result steers other methods: type 3 makes GetInputEnabledState read output banks, and
    // type 2 makes PollBuses report bus assignments. Unlisted models give -1 and match neither.
    switch (type)
    {
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
        return 2;
    case 8:
    case 9:
        return 3;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 16:
    case 18:
    case 20:
    case 22:
        return 4;
    case 15:
    case 21:
        return 5;
    case 17:
        return 1;
    case 5:
    case 19:
        return 6;
    default:
        return -1;
    }
}

// Every count is even, which PollStereoPairs needs as it steps two inputs at a time. An unlisted
// model gives 0, so the polling loops over inputs do nothing.
unsigned long CoreDeviceMacFWLegacy::InputCount(DevType type)
{
    switch (type)
    {
    case 2:
    case 4:
        return 20;
    case 3:
        return 18;
    case 6:
        return 10;
    case 7:
        return 16;
    case 8:
    case 9:
        return 32;
    default:
        return 0;
    }
}

unsigned long CoreDeviceMacFWLegacy::VardexBusCount(DevType type, long rate)
{
    if (type == 8 || type == 9)
    {
        return 16;
    }
    if (type == 4)
    {
        return 4;
    }
    // The remaining models have four busses below the 4x rate and two from there up; type 4,
    // handled above, keeps four at any rate.
    return SRIsLessThan(static_cast<float>(rate), VardexFX::kSampleRateMult4x) ? 4 : 2;
}

unsigned long CoreDeviceMacFWLegacy::GetInputCount() const
{
    return InputCount(fInfo.fDevType);
}

unsigned long CoreDeviceMacFWLegacy::GetNumVardexBusses() const
{
    // Uses the cached rate, so the count follows a rate change only once UpdateCachedValues has
    // run.
    return VardexBusCount(fInfo.fDevType, fNominalRate);
}

long CoreDeviceMacFWLegacy::ToInteger(float x)
{
    return SaturateToInt32(x);
}

unsigned long CoreDeviceMacFWLegacy::ToUnsigned(float x)
{
    return SaturateToUInt32(x);
}

// ---- device facts

long CoreDeviceMacFWLegacy::GetNominalSampleRate()
{
    if (IsGone())
    {
        return 0;
    }
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    GUARD_OS(fSound.GetProperty(fInfo.fDeviceID, 0, false, PropertyCode("nsrt"), &size, &rate));
    return SaturateToLong(rate);
}

bool CoreDeviceMacFWLegacy::Gestalt(long n)
{
    if (IsGone())
    {
        return false;
    }
    return DRIVER_CALL(fInfo.fFireWireDevice->CardGestalt(exc, static_cast<unsigned>(n)));
}

void CoreDeviceMacFWLegacy::GetVardexState(VardexState* out)
{
    // On this path the caller's structure is left as it was, so it must be initialised beforehand;
    // PollVardexState passes a zeroed one.
    if (IsGone() || fVardex == nullptr)
    {
        return;
    }
    DRIVER_CALL(fVardex->GetVardexState(exc, out));
}

// Order matters: the optical modes and the rate are read before the maps are refreshed, because
// GetInputEnabledState, which answers for those maps, works out the enabled outputs from the
// cached rate and output mode.
void CoreDeviceMacFWLegacy::UpdateCachedValues()
{
    if (IsGone())
    {
        return;
    }
    FireWireDevice* driver = fInfo.fFireWireDevice;
    fOpticalInputMode =
        FireWireAudioAPIOpticalSettingToBankMode(DRIVER_CALL(driver->GetOpticalSource(exc, true)));
    fOpticalOutputMode =
        FireWireAudioAPIOpticalSettingToBankMode(DRIVER_CALL(driver->GetOpticalSource(exc, false)));
    fNominalRate = GetNominalSampleRate();
    fInputMap.RefreshEnabledMaps();
    fOutputMap.RefreshEnabledMaps();
    CheckActiveBus();
    // The constructor adds the listeners before it makes the name cache, so a notification may
    // arrive while this is still null.
    if (fNameCache != nullptr)
    {
        fNameCache->UpdateCachedNames();
    }
}

// ---- change flags and listeners

void CoreDeviceMacFWLegacy::SetConfigChanged(unsigned long flags)
{
    // The caches are brought up to date before the flag is raised, so code that reacts to the flag
    // finds current values. A gone device has nothing left to read. Flags accumulate; setting one
    // does not clear another.
    if ((flags & kConfigChangedGone) == 0)
    {
        UpdateCachedValues();
    }
    fConfigChanged |= static_cast<uint32_t>(flags);
}

OSStatus CoreDeviceMacFWLegacy::HandlePropertyNotification(AudioDeviceID, UInt32, Boolean,
                                                           AudioDevicePropertyID property)
{
    if (property == PropertyCode("Mgtb"))
    {
        SetConfigChanged(kConfigChangedTalkback);
    }
    else if (property == PropertyCode("livn"))
    {
        // The new value of the property is not read: any change of it counts as the device going
        // away. Gone is raised first because the layout call refreshes the caches, and
        // UpdateCachedValues stops at once when IsGone already answers true.
        SetConfigChanged(kConfigChangedGone);
        SetConfigChanged(kConfigChangedLayout);
    }
    else if (property == PropertyCode("nsrt") || property == PropertyCode("sfm#") ||
             property == PropertyCode("csc#") || property == PropertyCode("csrc") ||
             property == PropertyCode("lchn"))
    {
        SetConfigChanged(kConfigChangedLayout);
    }
    return 0;
}

void CoreDeviceMacFWLegacy::ConfigChanged(FireWireDevice* /*device*/, FireWireDevice::ConfigNotification n)
{
    // Every notification other than destruction is treated as a layout change, which refreshes the
    // caches.
    if (n != FireWireDevice::kDeviceDestroyed)
    {
        SetConfigChanged(kConfigChangedLayout);
        return;
    }
    // A repeated destruction notice finds the pointer already null and just raises the flags
    // again.
    if (fInfo.fFireWireDevice != nullptr)
    {
        FireWireDevice* driver = fInfo.fFireWireDevice;
        // The object goes away whatever the flush answers; forget it first.
        fInfo.fFireWireDevice = nullptr;
        // These interfaces were obtained from the driver object, so they are dropped together with
        // it.
        fVardex = nullptr;
        fTalkback = nullptr;
        fSMPTE = nullptr;
        driver->SetClient(nullptr);
        try
        {
            // The call goes through the local copy, since the member is already null. A failure is
            // only reported, so that the flags below are still raised.
            DRIVER_CALL(driver->FlushPrefs(exc));
        }
        catch (...)
        {
            vardexprintf("flushing the driver's preferences failed\n");
        }
    }
    SetConfigChanged(kConfigChangedGone);
    SetConfigChanged(kConfigChangedLayout);
}

bool CoreDeviceMacFWLegacy::GetInputEnabledState(ChannelStripMap* map, unsigned long channel)
{
    // The maps were built for 32 channels, so 31 is the last valid index; a gone device has no
    // enabled channels.
    if (IsGone() || channel > 31)
    {
        return false;
    }
    FireWireDevice* driver = fInfo.fFireWireDevice;
    if (map == &fInputMap)
    {
        return DRIVER_CALL(driver->GetInputEnabled(exc, static_cast<unsigned>(channel)));
    }
    if (map != &fOutputMap)
    {
        return false;
    }
    if (GetVardexAPIType() == 3)
    {
        const unsigned banks = DRIVER_CALL(driver->GetAudioBanksEnabled(exc));
        // Output banks are groups of eight starting at bit 8: channels 0 to 7 use bit 8, 24 to 31
        // use bit 11. Channel 17 gives 17 / 8 = 2 and so tests bit 10.
        return ((banks >> (8 + channel / 8)) & 1u) != 0;
    }
    // On the other models the enabled outputs are one unbroken run from channel 0, so a single end
    // index decides.
    return channel < EnabledOutputEnd(fInfo.fDevType, fNominalRate, fOpticalOutputMode);
}

// Returns one past the last enabled output: 14 means channels 0 to 13.
unsigned long CoreDeviceMacFWLegacy::EnabledOutputEnd(DevType type, long rate, int opticalOutputMode)
{
    const auto r = static_cast<float>(rate);
    // This model's count depends on the optical mode alone, whatever the rate.
    if (type == 7)
    {
        return opticalOutputMode == 2 ? 12 : 4;
    }
    if (SRIsGreaterThan(r, VardexFX::kSampleRateMult2x))
    {
        return 10;
    }
    if (opticalOutputMode != 2)
    {
        return 14;
    }
    // Rates above 2x have already returned 10, so this separates those below 2x, with 22 outputs,
    // from 2x itself, with 18.
    return SRIsLessThan(r, VardexFX::kSampleRateMult2x) ? 22 : 18;
}

// The wait argument has no effect; the driver is told not to wait in either case.
void CoreDeviceMacFWLegacy::CommitChanges(bool /*wait*/)
{
    if (IsGone())
    {
        return;
    }
    // The mixer and talkback pushes are complete when the call returns; waiting for the driver's
    // acknowledgement of queued property changes would hold the main thread for up to 5 seconds
    // per edit. Polled reports that lag behind an edit are held off by the model's values.
    DRIVER_CALL(fInfo.fFireWireDevice->CommitChanges(exc, false));
}

// ---- value look-ups

Value* CoreDeviceMacFWLegacy::GetInputChannelValue(unsigned long input, unsigned long param)
{
    // This and the look-ups below answer null without a model. ReportFromState and ReportNow
    // accept null, so their results can be passed on unchecked.
    return fModel != nullptr ? fModel->GetInputChannelValueByName(input, 0, param) : nullptr;
}

Value* CoreDeviceMacFWLegacy::GetBusInputChannelValue(unsigned long bus, unsigned long input,
                                                      unsigned long param)
{
    return fModel != nullptr ? fModel->GetBusInputChannelValueByName(bus, input, param) : nullptr;
}

Value* CoreDeviceMacFWLegacy::GetMixBusValue(unsigned long bus, unsigned long param)
{
    return fModel != nullptr ? fModel->GetMixBusValueByName(bus, 0, param) : nullptr;
}

Value* CoreDeviceMacFWLegacy::GetOutputValue(unsigned long channel, unsigned long page, unsigned long param)
{
    return fModel != nullptr ? fModel->GetOutputChannelValueByName(channel, page, param) : nullptr;
}

Value* CoreDeviceMacFWLegacy::GetDeviceValue(unsigned long param)
{
    return fModel != nullptr ? fModel->GetDeviceValueByName(param) : nullptr;
}

// Reports only a number that differs from the one held. The poll passes every input of every bus
// through here, so unchanged values cost a comparison and no broadcast to the views.
void CoreDeviceMacFWLegacy::ReportFromState(Value* v, float number)
{
    if (v != nullptr && v->GetHardwareValue() != number)
    {
        v->SetHardwareValueFromVardexState(number, 0);
        v->BroadcastToViews();
    }
}

// Unlike ReportFromState this neither compares nor uses the mixer-state setter: the number is set
// and shown even if it is the same.
void CoreDeviceMacFWLegacy::ReportNow(Value* v, float number)
{
    if (v != nullptr)
    {
        v->SetHardwareValue(number, 0);
        v->BroadcastToViews();
    }
}

// ---- the mixer-state poll

int CoreDeviceMacFWLegacy::PollVardexState()
{
    // PollBusInputs and PollBuses use the model without testing it and rely on this check.
    if (fModel == nullptr)
    {
        return 0;
    }
    VardexState state{};
    try
    {
        GetVardexState(&state);
    }
    catch (...)
    {
        vardexprintf("reading the mixer state failed\n");
        // fLastState is kept, so the next successful poll compares against the last state that was
        // really read.
        return 0;
    }
    Value* follows = GetDeviceValue(4);
    // Decides where pairing is read from: the console's pairing bits, or the interface's own when
    // device value 4 is zero. A missing value counts as following the console.
    const bool followsConsole = follows == nullptr || follows->GetHardwareValue() != 0.0f;
    // Pairs come first because PollBusInputs asks fInputMap whether an input is paired when it
    // works out the fader.
    PollStereoPairs(state, followsConsole);
    PollInputs(state);
    PollBusInputs(state);
    PollBuses(state);
    ReportFromState(GetDeviceValue(7), F::MixReturn(state) ? 1.0f : 0.0f);
    // The phones are assigned again only when the active bus's output moved between two polls. The
    // bound keeps the bus index inside the state.
    if (fFollowActiveMix && fActiveBus < F::kBuses &&
        F::BusAssignment(fLastState, fActiveBus) != F::BusAssignment(state, fActiveBus))
    {
        SetPhonesAssign(255);
    }
    if (followsConsole)
    {
        CorrectStereoFrontPanelChanges(fLastState, state);
    }
    // Replaced last, because the phones check and the front-panel correction both need the
    // previous state.
    fLastState = state;
    return 1;
}

void CoreDeviceMacFWLegacy::PollStereoPairs(VardexState const& state, bool followsConsole)
{
    bool layoutChanged = false;
    const unsigned long inputs = GetInputCount();
    for (unsigned long b = 0; b < inputs; b += 2)
    {
        const bool paired = followsConsole ? F::PairingBit(state, b) : F::PairedByInterface(state, b);
        if (paired != fInputMap.IsInputStereoPair(b))
        {
            if (paired)
            {
                // The map works on strips, so the input is translated through GetChannelMap before
                // a pair is made or broken.
                fInputMap.CreateStereoPair(fInputMap.GetChannelMap(b));
            }
            else
            {
                fInputMap.BreakStereoPair(fInputMap.GetChannelMap(b));
            }
            layoutChanged = true;
        }
        ReportFromState(GetInputChannelValue(b, 7), paired ? 1.0f : 0.0f);
    }
    // However many pairs changed, the maps and the controller's channels are rebuilt once, after
    // the loop, when the pairing is complete.
    if (layoutChanged)
    {
        fInputMap.RefreshEnabledMaps();
        if (fController != nullptr)
        {
            fController->ReMapChannels();
        }
    }
}

void CoreDeviceMacFWLegacy::PollInputs(VardexState const& state)
{
    const unsigned long inputs = GetInputCount();
    for (unsigned long i = 0; i < inputs; ++i)
    {
        // Type 4 has 20 inputs, but trim is reported for the first four only.
        if (fInfo.fDevType != 4 || i < 4)
        {
            ReportFromState(GetInputChannelValue(i, 2), static_cast<float>(F::Trim(state, i)));
        }
        ReportFromState(GetInputChannelValue(i, 3), F::Pad(state, i) ? 1.0f : 0.0f);
        ReportFromState(GetInputChannelValue(i, 5), F::ReferenceLevel(state, i) ? 1.0f : 0.0f);
        ReportFromState(GetInputChannelValue(i, 4), F::Boost(state, i) ? 1.0f : 0.0f);
        ReportFromState(GetInputChannelValue(i, 6), F::PhaseInvert(state, i) ? 1.0f : 0.0f);
    }
}

void CoreDeviceMacFWLegacy::PollBusInputs(VardexState const& state)
{
    const unsigned long inputs = GetInputCount();
    // The model may have more busses than the state holds, or fewer; the smaller count keeps both
    // look-ups in range.
    const unsigned long buses = std::min<unsigned long>(fModel->GetNumMixBusses(), F::kBuses);
    for (unsigned long j = 0; j < buses; ++j)
    {
        for (unsigned long i = 0; i < inputs; ++i)
        {
            VardexChannel const& e = F::Entry(state, j, i);
            ReportFromState(GetBusInputChannelValue(j, i, 1), F::Solo(e) ? 1.0f : 0.0f);
            ReportFromState(GetBusInputChannelValue(j, i, 2), F::Mute(e) ? 1.0f : 0.0f);
            ReportFromState(GetBusInputChannelValue(j, i, 3), e.fPan);
            ReportFromState(GetBusInputChannelValue(j, i, 4), e.fVolume);
            ReportFromState(GetBusInputChannelValue(j, i, 5), e.fBalance);
            ReportFromState(GetBusInputChannelValue(j, i, 6), e.fWidth);
            ReportFromState(GetBusInputChannelValue(j, i, 7), F::PrefersWidth(e) ? 1.0f : 0.0f);
            ReportPairPanDisplay(j, i, e);
            uint16_t fader = e.fVolume;
            // Value 4 keeps this side's own volume, while value 9 is the fader. For a paired input
            // the fader is calculated from the volumes of both sides, so each half of the pair
            // needs its partner's entry; for a mono input the two values are equal.
            if (fInputMap.IsInputStereoPair(i))
            {
                fader = CalcStereoDigiVolFromHW(e.fVolume, F::Entry(state, j, StereoComplement(i)).fVolume);
            }
            ReportFromState(GetBusInputChannelValue(j, i, 9), fader);
        }
    }
}

void CoreDeviceMacFWLegacy::PollBuses(VardexState const& state)
{
    const unsigned long buses = std::min<unsigned long>(fModel->GetNumMixBusses(), F::kBuses);
    for (unsigned long j = 0; j < buses; ++j)
    {
        if (GetVardexAPIType() == 2)
        {
            Value* assignment = GetMixBusValue(j, 1);
            const float number = static_cast<float>(F::BusAssignment(state, j));
            // The comparison ReportFromState makes is repeated here so that the output's name is
            // rebuilt only when the assignment changed, not on every poll. The new number is
            // stored before the name is refreshed.
            if (assignment != nullptr && assignment->GetHardwareValue() != number)
            {
                ReportFromState(assignment, number);
                RefreshBusOutputName(j);
            }
        }
        ReportFromState(GetMixBusValue(j, 2), F::BusMute(state, j) ? 1.0f : 0.0f);
        ReportFromState(GetMixBusValue(j, 3), state.fBuses[j].fVolume);
    }
}

// Bus value 10 carries text, so it goes through the string setter and string broadcast rather than
// the numeric reports. Without that value no name is looked up.
void CoreDeviceMacFWLegacy::RefreshBusOutputName(unsigned long bus)
{
    Value* name = GetMixBusValue(bus, 10);
    if (name == nullptr)
    {
        return;
    }
    UString text;
    GetBusOutputName(bus, text);
    name->SetStringFromHardware(text);
    name->BroadcastStringToViews();
}
