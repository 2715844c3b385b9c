/*
 * Claims a PCI card's video hardware and runs the active mode's frame ring on it. AcquireHW has to
 * succeed in finding the PCI configuration before StartIsoc can start a mode. StartIsoc then
 * activates the mode, maps its ring and starts video, while StopIsoc undoes this in the opposite
 * order and also serves as the clean-up after a failed start. The maker functions let the library
 * core create these objects through one table of pointers.
 */
#include "pci/PCIVideoIsoc.h"

#include <chrono>
#include <thread>

#include "UI/Mutex.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoServiceImpls.h"
#include "pci/PCICaptureMode.h"
#include "pci/PCIPlaybackMode.h"
#include "pci/PCIVideoConfig.h"
#include "pci/PCIVideoFormat.h"
#include "pci/PCIVideoMode.h"

namespace
{
constexpr int kClaimAttempts = 8;
constexpr int kShortPauseAttempts = 5; // the pause before attempts 2 to 5
constexpr std::chrono::milliseconds kShortPause{50}, kLongPause{200};
constexpr unsigned long kClaimGranted = 0, kClaimRetry = 1;
constexpr unsigned long kOperationCapture = 0, kOperationPlayback = 0x40000000;
constexpr int kNotAPCIMode = -50;

VideoIsocPtr MakeIsoc(VideoConfigPtr config, unsigned long priority)
{
    return VideoIsocPtr(new PCIVideoIsoc(config, priority));
}

VideoMode* MakeCaptureMode(VideoIsoc& isoc)
{
    return new PCICaptureMode(isoc);
}

VideoMode* MakePlaybackMode(VideoIsoc& isoc)
{
    return new PCIPlaybackMode(isoc);
}

VideoFormatImpl* MakeFormat(unsigned long fourCC, VideoFormat::Flags flags)
{
    return new PCIVideoFormat(fourCC, flags);
}

unsigned long NumberOfPlaybackFormats()
{
    return PCIVideoFormat::GetNumberOfPlaybackFormats();
}

VideoFormatImpl* NthPlaybackFormat(unsigned long n)
{
    return PCIVideoFormat::GetNthPlaybackFormat(n);
}

// The core is given the address of this table, which lives as long as the program. The entries are
// matched by position.
const PCIVideoStreamingMakers kMakers = {MakeIsoc,   MakeCaptureMode,         MakePlaybackMode,
                                         MakeFormat, NumberOfPlaybackFormats, NthPlaybackFormat};
} // namespace

void InstallPCIVideoStreamingMakers()
{
    SetPCIVideoStreamingMakers(&kMakers);
}

PCIVideoIsoc::PCIVideoIsoc(VideoConfigPtr config, unsigned long priority) : VideoIsoc(config, priority) {}

PCIVideoIsoc::~PCIVideoIsoc()
{
    // Called here because, once the base destructor runs, virtual calls no longer reach this
    // class's StopIsoc.
    TearDownVideoIsoc();
}

bool PCIVideoIsoc::AcquireHW()
{
    if (IsHWAcquired())
        return true;
    VideoConfigPtr config = GetConfig();
    if (!config)
        return false;
    // Another client holds the hardware at this priority or above.
    if (config->GetCurIsocPriority() >= GetPriority())
        return false;
    fPCI = config->GetPCIVideoConfig(false);
    if (!fPCI)
        return false;
    for (int attempt = 1;; ++attempt)
    {
        const unsigned long answer = config->SetCurIsocPriority(GetPriority());
        if (answer == kClaimGranted)
            break;
        if (answer != kClaimRetry || attempt == kClaimAttempts)
            return false;
        // Four pauses of 50 ms and three of 200 ms make 800 ms at most; the eighth refusal returns
        // without a pause.
        std::this_thread::sleep_for(attempt < kShortPauseAttempts ? kShortPause : kLongPause);
    }
    SetAudioDevice(config->GetService().CreateOrvoVideoCoreAudioDevice(config));
    SetHWAcquired(true);
    return true;
}

bool PCIVideoIsoc::StartIsoc(StartFlags flags)
{
    Zorbine::GlobalMutexLocker hold("PCIVideoIsoc::StartIsoc");
    // A restart begins from the stopped state. StopIsoc locks the same mutex again, so the lock
    // has to be recursive.
    StopIsoc();
    VideoMode* mode = GetActiveMode();
    if (!mode)
        return true;
    if (!fPCI)
        return false;
    try
    {
        mode->Activate();
        const bool capture = mode->ModeIsCapture();
        fPCI->SetOperationMode(capture ? kOperationCapture : kOperationPlayback, VideoConfig::kSendIfChanged);
        auto* pciMode = dynamic_cast<PCIVideoMode*>(mode);
        if (!pciMode)
            throw kNotAPCIMode;
        const uint32_t slots = pciMode->GetSlotCount();
        // The ring is read only after Activate. The slot count is widened first so that the
        // product is not cut to 32 bits.
        fPCI->MapBuffer(pciMode->GetRing(), static_cast<unsigned long>(slots) * pciMode->GetSlotSize(),
                        capture);
        // A false result does not fail the start: the mode then keeps the ring it already has.
        pciMode->AdoptDriverRing(*fPCI);
        fPCI->StartVideo(static_cast<int32_t>(slots), (flags & kWaitForGenlock) ? kGenlockWaitMs : 0);
        return true;
    }
    catch (...)
    {
        StopIsoc();
        return false;
    }
}

void PCIVideoIsoc::StopIsoc()
{
    Zorbine::GlobalMutexLocker hold("PCIVideoIsoc::StopIsoc");
    if (fPCI)
    {
        // A throw from StopVideo is swallowed so that the ring is still unmapped and the mode
        // deactivated. Video stops first, because the ring must not go while DMA uses it.
        try
        {
            fPCI->StopVideo();
        }
        catch (...)
        {
        }
        fPCI->UnmapBuffer();
    }
    if (VideoMode* mode = GetActiveMode())
        mode->Deactivate();
}

unsigned long long PCIVideoIsoc::TimestampToHostTime(unsigned long long nanoseconds)
{
    // Zero is passed through as zero instead of being converted into a host time.
    if (nanoseconds == 0)
        return 0;
    return static_cast<unsigned long long>(ConvertNanosToHostTime(static_cast<long long>(nanoseconds)));
}
