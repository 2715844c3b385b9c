/*
 * Sets a FireWire interface up for the client's capture format and runs the receive program that
 * delivers its frames. SetFormat stores the format and commits the capture configuration; Start
 * claims the isochronous channel, and Activate then builds the program from the stored format, the
 * rate read back from that configuration and the stored flags. GetFrame lends a completed frame to
 * the client and ReleaseFrame links it back into the ring. The program exists between Activate and
 * Deactivate, so the format has to be set before the start.
 */
#include "firewire/FireWireCaptureMode.h"

#include "UI/Mutex.h"
#include "firewire/FireWireConfigModes.h"
#include "firewire/FireWireVideoConfig.h"
#include "firewire/FireWireVideoFormat.h"
#include "firewire/FireWireVideoFrame.h"
#include "lib/InterAppMsgApi.h"

namespace
{
// SetFormat passes on a rate only above this; a call with rate 0, for instance, leaves the
// configured rate standing.
constexpr double kCaptureLowestSetRate = 23.0;
constexpr unsigned long kCaptureStartRefused = 4;
constexpr unsigned long kCapturePlaybackOnly = 3;
// The video setup application's report of a capture start on a playback-only interface.
constexpr long kCapturePlaybackOnlyReport = 2;
// The Virtex registers that size the full-raster stream's segments and packets.
constexpr unsigned int kCaptureFullRasterFirstRegister = 42;
constexpr unsigned long kCaptureFullRasterPacketsBase = 100;
constexpr unsigned int kCaptureFullRasterMode = 0x10;
constexpr unsigned int kCaptureFullRasterPreviewMode = 0x90;

bool IsFullRasterCapture(unsigned long fourCC)
{
    using namespace FireWireVideo;
    return fourCC == kFRL0 || fourCC == kFRM0 || fourCC == kFR10 || fourCC == kFRPr;
}

// The segment and packet sizes of a full-raster stream into the gate array (remembered for the
// next FPGA load).
void PokeFullRasterSettings(FireWireVideoConfig& fw, const FireWireVideoFormat& f, double rate)
{
    const long g = static_cast<long>(f.GetFullRasterSegmentSize());
    const long p = static_cast<long>(f.GetMaxFWPacketSize(FireWireVideo::kSoftwareIDZel4, rate));
    const long n = static_cast<long>(f.GetFWDataSize(FireWireVideo::kSoftwareIDZel4));
    // Without a packet size there is nothing to divide by, and the registers are left unpoked.
    if (p <= 0)
        return;
    // Packets needed for the data and 4 more bytes, rounded up. With p = 1000 and n = 4996, k is
    // 5999 / 1000 = 5 and the last packet carries 5000 - 4000 = 1000 bytes; with n = 4997, k is 6
    // and the last carries 1.
    const long k = (n + 3 + p) / p;
    const long values[6] = {
        (g - 1) >> 2,
        (8 * g - 800) >> 5,
        p >> 5,
        (n + 4 - (k - 1) * p) >> 5,
        k - static_cast<long>(kCaptureFullRasterPacketsBase),
        f.QTFormat() == FireWireVideo::kFRPr ? kCaptureFullRasterPreviewMode : kCaptureFullRasterMode,
    };
    for (unsigned int i = 0; i < 6; ++i)
        fw.GateArrayPoke(FireWireVideoConfig::kVirtexBase, kCaptureFullRasterFirstRegister + i,
                         static_cast<unsigned int>(values[i]), true);
}
} // namespace

FireWireCaptureMode::FireWireCaptureMode(VideoIsoc& isoc)
    : FireWireVideoMode(isoc), fConfig(isoc.GetConfig()), fFormat(fConfig)
{
    // Without a configuration fFW stays null, and SetFormat then only stores the format.
    if (fConfig)
        fFW = fConfig->GetFireWireVideoConfig(false);
}

FireWireCaptureMode::~FireWireCaptureMode()
{
    // Must run here, while this class's own overrides are still in place; a base destructor could
    // no longer reach them.
    Stop();
}

CaptureProgram* FireWireCaptureMode::ActiveProgram()
{
    return GetIsoc().GetActiveMode() == this ? fProgram : nullptr;
}

void FireWireCaptureMode::SetFormat(const VideoFormat& format, double frameRate)
{
    Zorbine::GlobalMutexLocker hold("FireWireCaptureMode::SetFormat");
    // The running program was built for the old format, so a change is ignored until Deactivate.
    if (fProgram)
        return;
    // The interface is set up from the FireWire format table's sizes only.
    const auto* fwFormat = dynamic_cast<const FireWireVideoFormat*>(format.GetImpl());
    if (!fwFormat)
        throw -50;
    if (&format != &fFormat)
        fFormat = format;
    if (!fFW)
        return;
    auto* c = dynamic_cast<VideoConfig::FireWireConfigMode*>(fFW->GetFireWireCaptureConfigMode());
    if (c)
    {
        // The rasters start from the current settings, so one that the conversion leaves alone is
        // written back unchanged.
        unsigned long fw = 0, sd = c->GetSDFormat(), hd = c->GetHDFormat();
        ConvertVideoFormat(format, fw, sd, hd);
        c->SetSDFormat(sd);
        c->SetHDFormat(hd);
        c->SetFWFormat(fw);
        // Comes after the rasters and the stream format, because the capture mode compares the
        // rate with its present one, which depends on all three.
        if (frameRate > kCaptureLowestSetRate)
            c->SetFWFrameRateValue(frameRate);
        // The commit may replace the rate with one that the input supports, which is why
        // GetFrameRate and Activate read it back.
        c->CommitChanges(true);
    }
    // Drops the remembered pokes of an earlier format, so full-raster values do not outlive a
    // change to another stream.
    fFW->ClearGateArraySettings();
    if (IsFullRasterCapture(format.QTFormat()))
        PokeFullRasterSettings(*fFW, *fwFormat, frameRate);
}

VideoFormat FireWireCaptureMode::GetFormat()
{
    return fFormat;
}

double FireWireCaptureMode::GetFrameRate()
{
    return fConfig ? fConfig->GetCaptureConfigRef().GetFWFrameRateValue() : 0.0;
}

unsigned long FireWireCaptureMode::GetLatency()
{
    return fProgram ? fProgram->GetSyncDelay() : 0;
}

bool FireWireCaptureMode::Start(VideoIsoc::StartFlags flags)
{
    Zorbine::GlobalMutexLocker hold("FireWireCaptureMode::Start");
    VideoIsoc& isoc = GetIsoc();
    // Recorded before the attempt, so the early return below already has a reason to report.
    isoc.SetStartError(kCaptureStartRefused);
    if (!isoc.SetMode(this))
        return false;
    if (fFW && fFW->IsPlaybackOnly())
    {
        isoc.SetStartError(kCapturePlaybackOnly);
        if (!(flags & VideoIsoc::kNoSetupMessages))
            InterAppMsgApi::SendMsgToOrvoConsole(InterAppMsgApi::kOrvoVideoConsole,
                                                 kCapturePlaybackOnlyReport, 0, 0);
        // SetMode has already made this the active mode; without the release it would keep the
        // channel claimed after a failed start.
        isoc.ReleaseMode(this);
        return false;
    }
    return isoc.StartIsoc(flags) && fProgram != nullptr;
}

void FireWireCaptureMode::Stop()
{
    Zorbine::GlobalMutexLocker hold("FireWireCaptureMode::Stop");
    VideoIsoc& isoc = GetIsoc();
    if (isoc.GetActiveMode() == this)
    {
        // The channel has to stop before Deactivate deletes the program, since the program's
        // destructor gives back the buffer that the bus writes into.
        isoc.StopIsoc();
        isoc.ReleaseMode(this);
    }
    Deactivate();
}

void FireWireCaptureMode::SetFlags(unsigned long flags)
{
    Zorbine::GlobalMutexLocker hold("FireWireCaptureMode::SetFlags");
    // Kept even with no program running: Activate hands the flags to the next one.
    fFlags = flags;
    if (CaptureProgram* program = ActiveProgram())
        program->SetFlags(flags);
}

unsigned long FireWireCaptureMode::FramesQueued()
{
    Zorbine::GlobalMutexLocker hold("FireWireCaptureMode::FramesQueued");
    CaptureProgram* program = ActiveProgram();
    return program ? program->GetNumFramesReady() : 0;
}

std::unique_ptr<VideoMode::AutoFrame> FireWireCaptureMode::GetFrame()
{
    Zorbine::GlobalMutexLocker hold("FireWireCaptureMode::GetFrame");
    CaptureProgram* program = ActiveProgram();
    FireWireVideoFrame* frame = program ? program->GrabCompletedFrame() : nullptr;
    if (!frame)
        return nullptr;
    auto result = std::make_unique<AutoFrame>(this, frame);
    result->release = true;
    // The grabbed frame has already left the queue, so it is added back: with three waiting, two
    // remain and 3 is reported.
    result->framesWaiting = program->GetNumFramesReady() + 1;
    return result;
}

void FireWireCaptureMode::Activate()
{
    // Deletes any earlier program first, which also leaves fProgram null if the constructor below
    // throws. Without a configuration the rate is 0, which it refuses.
    Deactivate();
    const double rate = fConfig ? fConfig->GetCaptureConfigRef().GetFWFrameRateValue() : 0.0;
    fProgram = new CaptureProgram(GetFireWireDevice(), fFormat, rate, fFlags);
}

void FireWireCaptureMode::Deactivate()
{
    delete fProgram;
    fProgram = nullptr;
}

bool FireWireCaptureMode::ReleaseFrame(VideoFrame* frame, bool)
{
    Zorbine::GlobalMutexLocker hold("FireWireCaptureMode::ReleaseFrame");
    if (!fProgram || !frame)
        return true;
    // Compared by address only: a frame of a program that has gone is not looked into, and one
    // already back in the ring is not linked twice.
    for (FireWireVideoFrame* held : fProgram->GetGrabbedFrames())
        if (static_cast<VideoFrame*>(held) == frame)
        {
            // The reinsert can change the list being walked, so the loop must end straight after
            // it.
            fProgram->ReinsertGrabbedFrame(held);
            break;
        }
    return true;
}
