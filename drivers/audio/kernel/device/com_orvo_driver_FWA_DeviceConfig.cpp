// Configuration changes, preferences, the foot pedal and pass-thru.
//
// Settings that change the stream layout (rate, optical modes, channel banks, sample-rate
// converters, video mode, factory reset) run inside a quiet change so that the engine never
// streams with a half-changed layout; afterwards the preferences are saved and the sound-system
// plug-in is told.
#include "device/com_orvo_driver_FWA_Device.h"

#include "device/com_orvo_driver_FWA_Box.h"
#include "support/com_orvo_driver_FWA_FOSN.h"
#include "device/com_orvo_driver_FWA_PassThruControls.h"
#include "support/DriverLog.h"
#include "support/QuietChange.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "libkern/OSContainers.h"
#include "workloop/IOLib.h"

namespace
{
// Configuration-change flags of the plug-in notification.
constexpr UInt32 kChangedVideoMode = 0x2;
constexpr UInt32 kChangedLayout = 0x8;
constexpr UInt32 kChangedVideoLayout = 0xA;
constexpr UInt32 kChangedOptionWord = 0x40;
constexpr UInt32 kChangedSampleRate = 0x88;
constexpr UInt32 kConfigNotifyChanged = 2;

constexpr UInt32 kMaxOpticalMode = 2;
constexpr UInt32 kMaxMainOutsVolumeAssign = 3;
constexpr UInt32 kMeterGlitchDelayMs = 300;
constexpr UInt32 kNoKey = 0xFFFFFFFF;

// Preference keys and the values installed when a key is missing or of the wrong type.
const char kSampleRateKey[] = "SampleRate";
const char kOpticalInputKey[] = "OpticalInput";
const char kOpticalOutputKey[] = "OpticalOutput";
const char kOptionMainWordKey[] = "OptionMainWord";
const char kOptionMeterWordKey[] = "OptionMeterWord";
const char kClockSourceKey[] = "ClockSource";
const char kMainOutsVolumeAssignKey[] = "MainOutsVolumeAssignKey";
const char kPassThruKey[] = "PassThru";
constexpr UInt32 kDefaultSampleRate = 44100;
constexpr UInt32 kDefaultOptionMainWord = 0x08000000;
constexpr UInt32 kDefaultOptionMeterWord = 0x00000A00;
constexpr UInt32 kPrefsCapacity = 9;

UInt32 NumberOr(OSDictionary* prefs, const char* key, UInt32 fallback)
{
    auto* n = prefs ? OSDynamicCast(OSNumber, prefs->getObject(key)) : nullptr;
    return n ? n->unsigned32BitValue() : fallback;
}

// A number as it was stored: sign-extended from its own width.
long long StoredValue(const OSNumber* n)
{
    const unsigned bits = n->numberOfBits();
    const unsigned long long v = n->unsigned64BitValue();
    if (bits >= 64 || !(v >> (bits - 1) & 1))
        return static_cast<long long>(v);
    return static_cast<long long>(v | ~((1ULL << bits) - 1));
}

bool EngineRunning(com_orvo_driver_FWA_Engine* engine)
{
    return engine && engine->getState() == kIOAudioEngineRunning;
}
} // namespace

// ---- layout-changing settings

IOReturn com_orvo_driver_FWA_Device::SetSampleRate(UInt32 wholeRate)
{
    if (!fBox)
        return FWADriverLog::StepFailedWith(this, "sample rate change (no box)", kIOReturnNotReady);
    const bool opticalBefore = fBox->AllowOptical();
    FWAScope::QuietChange change(fEngine);
    const IOReturn r = fBox->SetSampleRate(int(wholeRate));
    if (r == kIOReturnSuccess)
    {
        const bool opticalAfter = fBox->AllowOptical();
        if (opticalBefore && !opticalAfter)
        {
            // Remembered so that they come back when the rate allows optical again.
            fSavedOpticalInputMode = fBox->GetOpticalInputMode();
            fSavedOpticalOutputMode = fBox->GetOpticalOutputMode();
            SetOpticalMode(true, 0);
            SetOpticalMode(false, 0);
        }
        else if (!opticalBefore && opticalAfter)
        {
            SetOpticalMode(true, fSavedOpticalInputMode);
            SetOpticalMode(false, fSavedOpticalOutputMode);
        }
        fBox->MaybeChangeClockSource();
        if (fEngine)
            fEngine->NotifyPlugIn(kConfigNotifyChanged, kChangedSampleRate);
    }
    return r;
}

void com_orvo_driver_FWA_Device::SetOpticalMode(bool input, UInt32 mode)
{
    if (!fBox)
        return;
    const UInt32 current = input ? fBox->GetOpticalInputMode() : fBox->GetOpticalOutputMode();
    if (mode > kMaxOpticalMode || (mode != 0 && !fBox->AllowOptical()) || mode == current)
        return;

    {
        // Streaming stops around the change: through the engine when it runs, else directly when
        // a non-audio client keeps the device streaming.
        FWAScope::QuietChange change(fEngine, {.fStopStreaming = fStreaming});
        fBox->SetOpticalMode(input, int(mode));
        if (input)
            fBox->MaybeChangeClockSource(); // the optical input can be a clock source
    }
    SavePrefs();
    NotifyConfigChanged(kChangedLayout);
}

void com_orvo_driver_FWA_Device::SetAudioBankControl(UInt32 bank)
{
    if (!fBox || bank == fBox->GetAudioBankControl())
        return;
    FWAScope::QuietChange change(fEngine);
    fBox->SetAudioBankControl(bank);
    fBox->MaybeChangeClockSource();
    change.Finish();
    SavePrefs();
    NotifyConfigChanged(kChangedLayout);
}

void com_orvo_driver_FWA_Device::SetSampleRateConverters(UInt32 value)
{
    if (!fBox || value == fBox->GetSampleRateConverters())
        return;
    FWAScope::QuietChange change(fEngine);
    fBox->SetSampleRateConverters(value);
    fBox->MaybeChangeClockSource();
    change.Finish();
}

void com_orvo_driver_FWA_Device::DeviceHandleFactoryReset()
{
    if (!fBox)
        return;
    FWAScope::QuietChange change(fEngine);
    fBox->FactoryResetHappened();
    fBox->MaybeChangeClockSource();
    change.Finish();
    SavePrefs();
}

void com_orvo_driver_FWA_Device::DeviceHandleVideoModeChange()
{
    if (!fBox || !fBox->UpdateVideoMode())
        return;
    if (!fBox->VideoModeChanged())
    {
        // The layout stays: no quiet change needed.
        EngineVideoModeChanged();
        fBox->MaybeChangeClockSource();
        NotifyConfigChanged(kChangedVideoMode);
        return;
    }
    FWAScope::QuietChange change(fEngine);
    EngineVideoModeChanged();
    fBox->MaybeChangeClockSource();
    change.Finish();
    NotifyConfigChanged(kChangedVideoLayout);
}

// ---- plain settings

void com_orvo_driver_FWA_Device::SetOptionWord(UInt32 index, UInt32 value)
{
    if (fBox && fBox->SetOptionWord(index, value))
    {
        SavePrefs();
        NotifyConfigChanged(kChangedOptionWord);
    }
}

void com_orvo_driver_FWA_Device::SetAddAudioDelay(UInt32 value)
{
    if (fBox)
        fBox->SetAddAudioDelay(value);
}

void com_orvo_driver_FWA_Device::SetVardexDelayDuringConversion(UInt32 value)
{
    if (fBox)
        fBox->SetVardexDelayDuringConversion(value);
}

void com_orvo_driver_FWA_Device::SetMainOutsAssign(UInt32 value)
{
    if (fBox)
        fBox->SetMainOutsAssign(value);
}

void com_orvo_driver_FWA_Device::SetReturnAssign(UInt32 value)
{
    if (fBox)
        fBox->SetReturnAssign(value);
}

void com_orvo_driver_FWA_Device::SetMainOutsVolumeAssign(SInt32 value)
{
    if (fBox && value >= 0 && UInt32(value) <= kMaxMainOutsVolumeAssign)
        fBox->SetMainOutsVolumeAssign(UInt32(value));
}

// ---- foot pedal and pass-thru

void com_orvo_driver_FWA_Device::SetPedalKeys(UInt32 downKey, UInt32 upKey)
{
    fPedalDownKey = downKey;
    fPedalUpKey = upKey;
}

void com_orvo_driver_FWA_Device::Pedal(bool pressed)
{
    const UInt32 key = pressed ? fPedalDownKey : fPedalUpKey;
    if (key == kNoKey)
        return;
    fKeyPress.PressKey(key >> 24, (key >> 16) & 0xFF, key & 0xFFFF);
}

IOReturn com_orvo_driver_FWA_Device::SetPassThru(bool enabled, bool stereo, UInt32 channel)
{
    if (!fBox)
        return FWADriverLog::StepFailedWith(this, "pass-through change (no box)", kIOReturnNotReady);
    fBox->SetPassThru(enabled, stereo, int(channel));
    return kIOReturnSuccess;
}

// ---- preferences

OSDictionary* com_orvo_driver_FWA_Device::BuildPrefsProperty()
{
    OSDictionary* prefs = OSDictionary::withCapacity(kPrefsCapacity);
    if (!prefs || !fBox)
        return prefs;
    // Every box keeps its rate; the boxes with preferences of their own keep those besides.
    const IOAudioSampleRate* rate = fEngine ? fEngine->getSampleRate() : nullptr;
    AddNumberToDictionary(prefs, kSampleRateKey, rate ? rate->whole : kDefaultSampleRate, false);
    if (!fBox->SupportsPrefs())
        return prefs;
    AddNumberToDictionary(prefs, kOpticalInputKey, fBox->GetOpticalInputMode(), false);
    AddNumberToDictionary(prefs, kOpticalOutputKey, fBox->GetOpticalOutputMode(), false);
    AddNumberToDictionary(prefs, kOptionMainWordKey, fBox->OptionWord(0), false);
    AddNumberToDictionary(prefs, kOptionMeterWordKey, fBox->OptionWord(1), false);
    AddNumberToDictionary(prefs, kClockSourceKey, fBox->GetCurrentClockSourceID(), false);
    AddNumberToDictionary(prefs, kMainOutsVolumeAssignKey, fBox->GetMainOutsVolumeAssign(), false);
    if (fPassThruControls)
        if (OSDictionary* passThru = fPassThruControls->GetState())
        {
            prefs->setObject(kPassThruKey, passThru);
            passThru->release();
        }
    return prefs;
}

void com_orvo_driver_FWA_Device::InstallPrefs(OSDictionary* prefs)
{
    if (!fBox)
        return;

    // The rate first: it decides which optical modes are allowed. A stored number that is no
    // rate at all is named as stored, not as the 32 bits a box would be handed. With no rate stored
    // (a user who never set one) the device keeps the rate it runs at: what the host announced
    // and every program already saw stays true.
    const IOAudioSampleRate* current = fEngine ? fEngine->getSampleRate() : nullptr;
    const UInt32 currentRate = current ? current->whole : 0;
    const bool rateStored = prefs && prefs->getObject(kSampleRateKey);
    UInt32 rate =
        NumberOr(prefs, kSampleRateKey, !rateStored && currentRate ? currentRate : kDefaultSampleRate);
    if (auto* stored = prefs ? OSDynamicCast(OSNumber, prefs->getObject(kSampleRateKey)) : nullptr)
        if (const long long v = StoredValue(stored); v <= 0 || v > 0x7FFFFFFF)
        {
            FWADriverLog::StepFailed(this, "preference install",
                                     "stored sample rate %lld is out of range; %u Hz instead", v,
                                     unsigned(kDefaultSampleRate));
            rate = kDefaultSampleRate;
        }
    if (rate != currentRate)
    {
        IOReturn r = SetSampleRate(rate);
        if (r == kIOReturnUnsupported)
        {
            r = SetSampleRate(kDefaultSampleRate);
            rate = kDefaultSampleRate;
        }
        // The engine is only told a rate the box actually runs at.
        if (r != kIOReturnSuccess)
            rate = currentRate;
    }
    if (fEngine && rate != 0)
    {
        IOAudioSampleRate newRate = {rate, 0};
        fEngine->hardwareSampleRateChanged(&newRate);
    }
    if (!fBox->SupportsPrefs())
    {
        SetRequest(fSavePrefsRequest, 0);
        return; // a box without preferences of its own keeps its rate only
    }

    SetOpticalMode(true, NumberOr(prefs, kOpticalInputKey, 0));
    SetOpticalMode(false, NumberOr(prefs, kOpticalOutputKey, 0));
    SetMainOutsVolumeAssign(SInt32(NumberOr(prefs, kMainOutsVolumeAssignKey, 0)));
    EngineSetOptionWord(0, NumberOr(prefs, kOptionMainWordKey, kDefaultOptionMainWord));
    EngineSetOptionWord(1, NumberOr(prefs, kOptionMeterWordKey, kDefaultOptionMeterWord));
    fBox->ChangeClockSource(int(NumberOr(prefs, kClockSourceKey, 0)));
    if (fPassThruControls)
        fPassThruControls->SetState(prefs ? OSDynamicCast(OSDictionary, prefs->getObject(kPassThruKey))
                                          : nullptr);

    // What was installed needs no saving.
    SetRequest(fSavePrefsRequest, 0);
    FinishMeterGlitchKludge();
}

// ---- meter glitch workaround

void com_orvo_driver_FWA_Device::MeterGlitchDelay(UInt32 milliseconds)
{
    IOSleep(milliseconds);
}

void com_orvo_driver_FWA_Device::StartMeterGlitchKludge()
{
    if (fMeterGlitchActive)
        return;
    fMeterGlitchActive = true;
    fEngineWasRunning = EngineRunning(fEngine);
    if (fEngineWasRunning)
        fEngine->pauseAudioEngine();
    if (fBox)
        fBox->SetMuteType(false);
    MeterGlitchDelay(kMeterGlitchDelayMs);
}

void com_orvo_driver_FWA_Device::FinishMeterGlitchKludge()
{
    if (!fMeterGlitchActive)
        return;
    fMeterGlitchActive = false;
    MeterGlitchDelay(kMeterGlitchDelayMs);
    if (fBox)
        fBox->SetMuteType(true);
    if (fEngineWasRunning && fEngine)
        fEngine->resumeAudioEngine();
}

// ---- engine operations

void com_orvo_driver_FWA_Device::EngineSetOptionWord(UInt32 index, UInt32 value)
{
    if (fEngine)
        fEngine->SetOptionWord(index, value); // reaches SetOptionWord here and publishes the word
    else
        SetOptionWord(index, value);
}

void com_orvo_driver_FWA_Device::EngineVideoModeChanged()
{
    if (fEngine)
        fEngine->VideoModeChanged();
}
