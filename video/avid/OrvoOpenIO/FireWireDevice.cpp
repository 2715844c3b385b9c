/*
 * Connects the host's device calls to a FireWire interface: acquiring the engine, starting video,
 * naming sources, applying audio banks and waiting for frames. AcquireHardware has to succeed
 * first, because it stores the speed that Allow2xSampleRates and ApplyAudioBankSettings decide by.
 * Bank choices are read through FireWireAudioSettings, which reaches the configuration by way of
 * BankRegister. SignalTopOfFrame and WaitForNextFrame meet through fLock, fWaiting and
 * fLastTopOfFrame.
 */
#include "FireWireDevice.h"

#include "CoreAudio/HostTime.h"
#include "DeviceNames.h"
#include "firewire/FireWireVideoConfig.h"
#include "lib/InterAppMsgApi.h"

namespace AvidPlugIn
{
namespace
{
constexpr unsigned long kFireWirePlaybackOperation = 0x80000000;
constexpr unsigned long kTwoBankSpeed = 0x300;
constexpr unsigned long kNoBank = FireWireAudioSettings::kNone;
constexpr double kPulldownExtraWait = 0.02502502502502503;

// A value of 4 or more gives UnknownName, so the table is not indexed past its end.
UString BankName(unsigned long bank)
{
    static const char* const kNames[4] = {"Bank-Analog", "Bank-AES/EBU", "Bank-ADAT", "Bank-SDI"};
    return bank < 4 ? LookedUpName(kNames[bank]) : UnknownName();
}

// Phones assignments count from 1, four to a bank: bank 0 holds 1 to 4 and bank 2 holds 9 to 12. A
// bank of 4 or more holds none.
bool PhonesInBank(unsigned long assign, unsigned long bank)
{
    return bank < 4 && assign >= 4 * bank + 1 && assign <= 4 * bank + 4;
}
} // namespace

unsigned long FireWireDevice::BankRegister::GetAvidAudioBank(int bank, bool input)
{
    return fConfig->GetAvidAudioBank(bank, input);
}

void FireWireDevice::BankRegister::SetAvidAudioBank(int bank, bool input, unsigned long value,
                                                    unsigned long sendOption)
{
    fConfig->SetAvidAudioBank(bank, input, value, static_cast<VideoConfig::SendOption>(sendOption));
}

unsigned long FireWireDevice::BankRegister::GetAvidAudioBankState()
{
    return fConfig->GetAvidAudioBankState();
}

void FireWireDevice::BankRegister::SetAvidAudioBankState(unsigned long state, unsigned long sendOption)
{
    fConfig->SetAvidAudioBankState(state, static_cast<VideoConfig::SendOption>(sendOption));
}

// fBanks keeps the raw pointer held in fFW, so fFW must stay declared, and therefore initialised,
// before it.
FireWireDevice::FireWireDevice(VideoConfigPtr config, VideoIsocPtr isoc)
    : OrvoDevice(config, isoc), fFW(config->GetFireWireVideoConfig(false)), fBanks(fFW)
{
    fFW->SetInUseByAvid(true);
}

FireWireDevice::~FireWireDevice()
{
    fFW->SetInUseByAvid(false);
}

bool FireWireDevice::AcquireEngine()
{
    return OrvoDevice::AcquireHardware();
}

// With 0 here, Allow2xSampleRates is false and ApplyAudioBankSettings enables one bank per
// direction; an override has to return kTwoBankSpeed to change either.
unsigned long FireWireDevice::ReadFireWireSpeed()
{
    // The library's FireWire streaming engine does not report a speed: one bank per direction.
    return 0;
}

unsigned long long FireWireDevice::Now()
{
    return AudioGetCurrentHostTime();
}

bool FireWireDevice::AcquireHardware()
{
    if (!AcquireEngine())
        return false;
    // The speed is read only once the engine is acquired; a failed acquisition leaves both fields
    // as they were.
    fSpeed = ReadFireWireSpeed();
    fAcquired = true;
    return true;
}

void FireWireDevice::ReleaseHardware()
{
    OrvoDevice::ReleaseHardware();
}

bool FireWireDevice::Allow2xSampleRates()
{
    return fAcquired && fSpeed == kTwoBankSpeed;
}

bool FireWireDevice::StartVideo(VideoMode* mode)
{
    if (!mode)
        return false;
    if (mode->Start(7))
        return true;
    // The start error selects one configuration change before the single retry below. Without an
    // isoc the error counts as 0, nothing is changed and the retry still runs.
    switch (fIsoc ? fIsoc->GetStartError() : 0)
    {
    case 2:
        fFW->SetPlaybackClockSource(0, VideoConfig::kSendNow);
        break;
    case 3:
        fFW->SetPlaybackOnly(false);
        break;
    default:
        break;
    }
    return mode->Start(3);
}

unsigned long FireWireDevice::GetPlaybackStartDelay()
{
    return 5;
}

bool FireWireDevice::CheckGenlock()
{
    VideoMode* mode = GetCurrentVideoMode();
    return fIsoc && fIsoc->HasGenLock() && mode && mode->IsActive();
}

bool FireWireDevice::IsLockedToExternalSync()
{
    if (!fIsoc || !fIsoc->HasGenLock())
        return false;
    if (fFW->GetOperationMode() != kFireWirePlaybackOperation)
        return true;
    // In playback operation the clock source decides: 0 is the one GetClockSourceName calls
    // Internal, so it does not count as external.
    return fFW->GetPlaybackClockSource() != 0;
}

UString FireWireDevice::GetClockSourceName()
{
    if (fFW->GetOperationMode() != kFireWirePlaybackOperation)
        return LookedUpName("CaptureClock-Source");
    switch (fFW->GetPlaybackClockSource())
    {
    case 0:
        return LookedUpName("Internal");
    case 0x10000:
        return LookedUpName("REF In SD");
    case 0x20000:
        return LookedUpName("REF In HD");
    case 0x30000:
        return LookedUpName("Selected Input");
    default:
        return UnknownName();
    }
}

UString FireWireDevice::GetInputSourceName()
{
    static const char* const kNames[8] = {"SD Composite",     "SD S-Video", "SD Component YPbPr",
                                          "SD Component RGB", "SD SDI",     "HD Component YPbPr",
                                          "HD Component RGB", "HD SDI"};
    const unsigned long input = fFW->GetInputSource();
    return input < 8 ? LookedUpName(kNames[input]) : UnknownName();
}

unsigned long FireWireDevice::Bank(int bank, bool input)
{
    // The settings object lives for this one read and has no audio API behind it, only the
    // register. Callers count banks from 1.
    return FireWireAudioSettings(&fBanks, nullptr).GetBankSetting(bank, input);
}

UString FireWireDevice::GetAudioInputName()
{
    UString name = BankName(Bank(1, true));
    const unsigned long second = Bank(2, true);
    if (second != kNoBank)
    {
        name.append(" + ", UString::kOneByteEncoding);
        name.append(BankName(second));
    }
    return name;
}

unsigned long FireWireDevice::LimitNumAudioInputs(unsigned long count)
{
    // Without a second bank the answer is 8 whatever count is, so 16 becomes 8; with one, count is
    // returned unchanged.
    return Bank(2, true) == kNoBank ? 8 : count;
}

unsigned long FireWireDevice::LimitNumAudioOutputs(unsigned long count)
{
    return Bank(2, false) == kNoBank ? 8 : count;
}

unsigned long FireWireDevice::GetAudioBankSettings()
{
    return fFW->GetAvidAudioBankState();
}

bool FireWireDevice::AreAudioBanksSwapped(bool inputs)
{
    return fBanksSwapped[inputs ? 1 : 0];
}

bool FireWireDevice::GetAudioDriverVersionString(UString& text, Zel4AudioAPI*)
{
    text = fFW->GetAudioDriverVersionString();
    return !text.empty();
}

std::vector<long> FireWireDevice::ControlPanelValues(ControlPanelHints hints)
{
    // Bits 0x4 and 0x2 together fix the order as 1, 4, whether or not 0x1 is set. Otherwise 4
    // comes first: hints 0x3 give 4, 1, and 0x4 alone gives nothing.
    if ((hints & 0x4) && (hints & 0x2))
        return {1, 4};
    std::vector<long> values;
    if (hints & 0x1)
        values.push_back(4);
    if (hints & 0x2)
        values.push_back(1);
    return values;
}

void FireWireDevice::OpenControlPanel(ControlPanelHints hints)
{
    for (long value : ControlPanelValues(hints))
        InterAppMsgApi::SendMsgToOrvoConsole(InterAppMsgApi::kOrvoVideoConsole, 3, value, 0);
}

bool FireWireDevice::ApplyAudioBankSettings(Zel4AudioAPI* api)
{
    // With no engine acquired there is nothing to apply, which counts as success; the API is
    // required only after that.
    if (!fAcquired)
        return true;
    if (!api || !api->IsValid())
        return false;
    FireWireAudioSettings settings(&fBanks, api);
    const unsigned long firstOut = settings.GetBankSetting(1, false);
    const unsigned long secondOut = settings.GetBankSetting(2, false);
    unsigned long masks[2] = {0, 0}; // 0 outputs, 1 inputs
    if (fSpeed == kTwoBankSpeed)
    {
        fFW->SetAvidAudioBanksCount(2, VideoConfig::kSendIfChanged);
        for (int direction = 0; direction < 2; ++direction)
        {
            const bool input = direction == 1;
            const unsigned long first = settings.GetBankSetting(1, input);
            unsigned long second = settings.GetBankSetting(2, input);
            // A missing second bank is filled with the one after the first, wrapping at 4: first
            // bank 3 gives second bank 0, mask 9, and the pair counts as swapped.
            if (second == kNoBank)
                second = (first + 1) & 3;
            // The mask cannot carry an order, so that is kept apart: first bank 2 with second bank
            // 0 gives mask 5 and a swapped flag.
            masks[direction] = 1ul << first | 1ul << second;
            fBanksSwapped[direction] = second < first;
        }
    }
    else
    {
        fFW->SetAvidAudioBanksCount(1, VideoConfig::kSendIfChanged);
        masks[0] = 1ul << firstOut;
        masks[1] = 1ul << settings.GetBankSetting(1, true);
        fBanksSwapped[0] = fBanksSwapped[1] = false;
    }
    // The call takes inputs before outputs, the reverse of the index order in masks.
    api->SetBankEnables(masks[1], masks[0]);
    fFW->SetAvidAudioBankState(FireWireAudioSettings::kStateApplied, VideoConfig::kSendIfChanged);
    const unsigned long phones = api->GetPhonesAssign();
    // An assignment inside either chosen output bank is kept. Otherwise the phones move to the
    // first bank's first assignment, 9 for bank 2. secondOut is the stored choice, not a bank
    // filled in above.
    if (!PhonesInBank(phones, firstOut) && !PhonesInBank(phones, secondOut))
        api->SetPhonesAssign(4 * firstOut + 1);
    return true;
}

bool FireWireDevice::WaitForNextFrame(unsigned long long& hostTime)
{
    fWaiting = true;
    // The timeout is one frame plus 10 ms, about 43 ms at 29.97. When it runs out, hostTime is
    // left untouched.
    double seconds = 1.0 / GetFrameRate() + 0.01;
    if (fInsertingPulldown)
        seconds += kPulldownExtraWait;
    const bool signalled = fLock.WaitForConditionEx(seconds);
    fWaiting = false;
    if (signalled)
        hostTime = fLastTopOfFrame;
    return signalled;
}

void FireWireDevice::SignalTopOfFrame(unsigned long long timestamp)
{
    fLock.Lock("SignalTopOfFrame");
    // A boundary that arrives while nobody waits is dropped, so it cannot end a later wait.
    if (fWaiting)
    {
        const unsigned long long hostTime = TimestampToHostTime(timestamp);
        // Both times become doubles before the subtraction, because an unsigned difference would
        // wrap when the boundary lies ahead of now.
        double age = (static_cast<double>(Now()) - static_cast<double>(hostTime)) * 1e-9;
        // A boundary ahead of now is taken as one second off: 0.98 s ahead becomes an age of 0.02
        // s and passes at 29.97, while 0.5 s ahead becomes 0.5 s and is dropped.
        if (age < 0)
            age += 1;
        if (age < 1.0 / GetFrameRate())
        {
            // The time is stored before the signal, since the woken waiter reads it.
            fLastTopOfFrame = hostTime;
            fLock.SignalCondition();
        }
    }
    fLock.Unlock();
}
} // namespace AvidPlugIn
