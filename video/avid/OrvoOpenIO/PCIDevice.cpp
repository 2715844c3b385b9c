/*
 * Turns the PCI card's settings into the names, channel limits and presence masks the plug-in asks
 * for, and computes when the card's next frame falls. The queries read the configuration again
 * through fPCI at each call, so a changed input or sample rate shows in the next answer. Audio
 * questions take two steps: InputBank gives the source code set for a bank, and that code,
 * together with the video input and the sample rate, decides availability and presence. The frame
 * wait alone keeps state between calls, in fFrameCounter and fLastTime.
 */
#include "PCIDevice.h"

#include "CoreAudio/HostTime.h"
#include "DeviceNames.h"
#include "lib/InterAppMsgApi.h"
#include "pci/PCIVideoConfig.h"

namespace AvidPlugIn
{
namespace
{
constexpr unsigned long kOQLSDI = 2;
constexpr unsigned long kLumac = 1;
constexpr unsigned long kPCIPlaybackOperation = 0x40000000;
constexpr unsigned long kInputHDMI = 4;
constexpr unsigned long kInputSDI = 5;
constexpr unsigned long kMaxBaseRate = 48000;

} // namespace

// config is dereferenced here and so must not be null; fPCI stays a raw pointer that this class
// does not delete.
PCIDevice::PCIDevice(VideoConfigPtr config, VideoIsocPtr isoc)
    : OrvoDevice(config, isoc), fPCI(config->GetPCIVideoConfig(false))
{
}

PCIDevice::~PCIDevice() = default;

unsigned long long PCIDevice::Now()
{
    return AudioGetCurrentHostTime();
}

void PCIDevice::ReadFrameTimeInfo(uint32_t& frame, unsigned long long& time, uint32_t& period)
{
    fPCI->GetFrameTimeInfo(frame, time, period);
}

long PCIDevice::ControlPanelValue(ControlPanelHints hints)
{
    // Bit 0x4 picks the audio page whatever else is set, while 0x1 picks it only without 0x2:
    // hints 0x1 and 0x7 give 66, hints 0x3 and 0 give 18.
    const bool audio = (hints & 0x4) || ((hints & 0x1) && !(hints & 0x2));
    return audio ? 66 : 18;
}

void PCIDevice::OpenControlPanel(ControlPanelHints hints)
{
    InterAppMsgApi::SendMsgToOrvoConsole(InterAppMsgApi::kOrvoVideoConsole, 3, ControlPanelValue(hints), 0);
}

bool PCIDevice::WaitForNextFrame(unsigned long long& hostTime)
{
    uint32_t frame = 0, period = 0;
    unsigned long long frameTime = 0;
    ReadFrameTimeInfo(frame, frameTime, period);
    // The signed difference lets a counter behind the card's frame give an earlier time, and it
    // still holds when the 32-bit frame number wraps.
    const auto timeOf = [&](uint32_t counter)
    { return frameTime + static_cast<unsigned long long>(period) * static_cast<int32_t>(counter - frame); };
    ++fFrameCounter;
    unsigned long long t = timeOf(fFrameCounter);
    unsigned long long now = 0;
    bool haveNow = false;
    // The predicted time stands only if it lies after the last one returned and less than two
    // periods past it. A repeated time or a skipped frame makes the counter start again from the
    // clock.
    if (t <= fLastTime || t >= fLastTime + 2ull * period)
    {
        // Out of step with the card's clock: the frame after now.
        now = Now();
        haveNow = true;
        uint32_t n = frame;
        // With frame 100 at 1,000,000 ns, a period of 1,000 and now at 1,002,500, n is 102, so the
        // counter becomes 103 and t 1,003,000. A zero period skips the division and leaves t at
        // frameTime.
        if (now > frameTime && period != 0)
            n = frame + static_cast<uint32_t>((now - frameTime) / period);
        fFrameCounter = n + 1;
        t = timeOf(fFrameCounter);
    }
    if (!haveNow)
        now = Now();
    // The wait can end before t, so hostTime is the frame's computed time and not a reading of the
    // clock.
    if (now < t)
        fLock.WaitForConditionEx(static_cast<double>(t - now) * 1e-9);
    fLastTime = t;
    hostTime = t;
    return true;
}

bool PCIDevice::GetOwningApplicationName(UString& name)
{
    name = fPCI->GetVideoClientName();
    return !name.empty();
}

bool PCIDevice::Is1080PsfPreferred()
{
    return fPCI->GetPreferred1080pFormat() == 16;
}

bool PCIDevice::CheckGenlock()
{
    // TOFThread::NextTickTime asks this before it relies on the card's frame clock; the clock
    // source is tested separately in IsLockedToExternalSync.
    return fPCI->IsVideoStarted();
}

unsigned long PCIDevice::GetPlaybackStartDelay()
{
    return 6;
}

bool PCIDevice::IsLockedToExternalSync()
{
    if (!fIsoc || !fIsoc->HasGenLock())
        return false;
    // The code of the internal clock depends on the mode: 0 in playback, 0x10000 in capture. Any
    // other code counts as external, so 0 passes in capture.
    if (fPCI->GetOperationMode() == kPCIPlaybackOperation)
        return fPCI->GetPlaybackClockSource() != 0;
    return fPCI->GetCaptureClockSource() != 0x10000;
}

UString PCIDevice::GetClockSourceName()
{
    if (fPCI->GetOperationMode() == kPCIPlaybackOperation)
        switch (fPCI->GetPlaybackClockSource())
        {
        case 0x8000000:
            return LookedUpName("PlaybackClock-RefIn");
        case 0x18000000:
            return LookedUpName("PlaybackClock-Source");
        case 0:
            return LookedUpName("PlaybackClock-Internal");
        default:
            return UnknownName();
        }
    switch (fPCI->GetCaptureClockSource())
    {
    case 0x10000:
        return LookedUpName("CaptureClock-Internal");
    case 0x20000:
        return LookedUpName("CaptureClock-RefIn");
    case 0:
        return LookedUpName("CaptureClock-Source");
    default:
        return UnknownName();
    }
}

UString PCIDevice::GetInputSourceName()
{
    const bool oql = fPCI->GetSoftwareID() == kOQLSDI;
    switch (fPCI->GetInputSource())
    {
    case 0:
        return LookedUpName("Composite (front)");
    case 1:
        return LookedUpName("S-Video (front)");
    case 2:
        return LookedUpName("Component YPbPr");
    case 3:
        return LookedUpName("Component RGB");
    case 4:
        return LookedUpName("HDMI");
    case 5:
        return LookedUpName("SDI");
    case 6:
        return LookedUpName(oql ? "Composite (BNC)" : "Composite (rear)");
    case 7:
        return LookedUpName(oql ? "S-Video (BNC)" : "S-Video (rear)");
    default:
        return UnknownName();
    }
}

unsigned long PCIDevice::InputBank(int bank)
{
    return fPCI->GetAudioInputBank(bank);
}

// Takes a source code as InputBank returns it, not the number of a bank.
bool PCIDevice::IsInputBankAvailable(unsigned long bank)
{
    if (bank == 5)
        return false;
    if (bank == 2 || bank == 3)
    {
        const unsigned long input = fPCI->GetInputSource();
        return input == kInputHDMI || (input == kInputSDI && fPCI->GetSampleRate() <= kMaxBaseRate);
    }
    return true;
}

UString PCIDevice::GetAudioInputName()
{
    // Only this card, with nothing usable on its second bank, is named by the source of its first
    // bank; otherwise, and for codes not listed, the video input's name serves.
    if (fPCI->GetSoftwareID() == kOQLSDI && !IsInputBankAvailable(InputBank(2)))
        switch (InputBank(1))
        {
        case 0:
            return LookedUpName("Input-AnalogTRS");
        case 1:
            return LookedUpName("Input-AES/EBU");
        case 4:
            return LookedUpName("Input-BNC+RCA-Short");
        case 2:
        case 3:
        {
            const unsigned long input = fPCI->GetInputSource();
            if (input == kInputHDMI)
                return LookedUpName("HDMI");
            if (input == kInputSDI)
                return LookedUpName("SDI");
            return LookedUpName("Input-SDI/HDMI");
        }
        default:
            break;
        }
    return GetInputSourceName();
}

unsigned long PCIDevice::LimitNumAudioInputs(unsigned long count)
{
    if (fPCI->GetSoftwareID() == kOQLSDI && !IsInputBankAvailable(InputBank(2)))
        return 8;
    return count;
}

unsigned long PCIDevice::LimitNumAudioOutputs(unsigned long)
{
    unsigned long extra = 0;
    // The extra eight are set and not added up, so the result is 8 or 16 however many fields
    // match.
    for (int field : {8, 10, 12})
        if (fPCI->GetAudioOutputBank(field) == 2)
            extra = 8;
    if (fPCI->GetAudioOutputBank(14) == 2 && fPCI->GetSoftwareID() == kOQLSDI &&
        fPCI->GetSampleRate() <= kMaxBaseRate)
        extra = 8;
    return 8 + extra;
}

uint8_t PCIDevice::GetHDMIPresenceMask()
{
    unsigned long rate = 0;
    // Audio detected at a rate other than the card's own counts as absent.
    if (!fPCI->GetDetectedHDMIAudioFormat(rate) || rate != fPCI->GetSampleRate())
        return 0;
    auto* mode = static_cast<VideoConfig::PCIConfigMode*>(fPCI->GetPCIConfigMode());
    // At 48000 all eight channels are present in any format; at 96000 they are only with a format
    // above 256, else just the first two.
    return mode->GetFormat() > 256 || rate <= 88199 ? 0xFF : 0x03;
}

uint8_t PCIDevice::BankPresence(unsigned long bank)
{
    switch (bank)
    {
    case 0:
    case 1:
        return 0xFF;
    case 4:
        return 0x0F;
    case 2:
    case 3:
    {
        const unsigned long input = fPCI->GetInputSource();
        if (input == kInputHDMI)
            return GetHDMIPresenceMask();
        if (input == kInputSDI)
        {
            unsigned long rate = 0;
            return fPCI->GetDetectedSDIAudioFormat(rate) && rate == fPCI->GetSampleRate() ? 0xFF : 0;
        }
        return 0;
    }
    default:
        return 0;
    }
}

uint16_t PCIDevice::GetInputPresenceMask()
{
    switch (fPCI->GetSoftwareID())
    {
    case kLumac:
        // Bits 0, 1, 10 and 11 are always set and the HDMI channels fill bits 2 to 9: 0xFF gives
        // 0xFFF, 0x03 gives 0xC0F and 0 gives 0xC03.
        return static_cast<uint16_t>(GetHDMIPresenceMask() << 2 | 0xC03);
    case kOQLSDI:
        return static_cast<uint16_t>(BankPresence(InputBank(1)) | BankPresence(InputBank(2)) << 8);
    default:
        return 0;
    }
}
} // namespace AvidPlugIn
