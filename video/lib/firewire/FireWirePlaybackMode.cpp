/*
 * Connects a client that supplies video frames to the engine that streams them. SetFormat picks a
 * playback configuration through fFW and fills in its format and rate; Start claims the engine and
 * then starts it. Activate builds fProgram from the stored format, and GetFrame and ReleaseFrame
 * then pass frames between client and program until Deactivate deletes it. The program is also
 * handed the addresses of fClientMutex and fWaitingFrame, which ReleaseFrame uses to wait for a
 * frame's time. ReleaseFrame gives up the global mutex for the length of that wait, so the program
 * can be gone when it wakes.
 */
#include "firewire/FireWirePlaybackMode.h"

#include "firewire/FireWireConfigModes.h"
#include "firewire/FireWireVideoConfig.h"
#include "firewire/FireWireVideoFormat.h"
#include "firewire/PlaybackProgram.h"
#include "lib/InterAppMsgApi.h"

using FireWireVideo::FourCC;

namespace
{
constexpr unsigned long kFwpmClockFromCaptureInput = 0x30000;
constexpr unsigned long kFwpmFirstHDInput = 5;
constexpr unsigned long kFwpmStatusGenlock = 0x1;
constexpr unsigned long kFwpmStatusResend = 0x1000;
constexpr unsigned int kFwpmVirtexBase = 0x300000;
constexpr unsigned int kFwpmSegmentRegister = 42;
constexpr long kFwpmStartErrorKey = 2;

// Gives the process-wide mutex up completely and takes it back at the same depth.
class FwpmGlobalMutexRelease
{
public:
    // The loop counts how often this thread holds the mutex, since a caller may have locked it
    // before ReleaseFrame did. A single unlock would then leave it held and shut other threads out
    // for the whole wait.
    FwpmGlobalMutexRelease()
    {
        while (Zorbine::GlobalMutex::IsLockedByCurrentThread())
        {
            Zorbine::GlobalMutex::Unlock();
            ++fDepth;
        }
    }
    ~FwpmGlobalMutexRelease()
    {
        for (int i = 0; i < fDepth; ++i)
            Zorbine::GlobalMutex::Lock("FireWirePlaybackMode::ReleaseFrame");
    }
    FwpmGlobalMutexRelease(const FwpmGlobalMutexRelease&) = delete;
    FwpmGlobalMutexRelease& operator=(const FwpmGlobalMutexRelease&) = delete;

private:
    int fDepth = 0;
};

// Playback rate ids that a capture rate id lets through.
bool FwpmRatePasses(unsigned long capture, unsigned long playback)
{
    // Rate ids form groups that pass one another: capture 0x3000 lets playback 0x6000 through but
    // not 0x1000. A capture id not listed here restricts nothing.
    switch (capture)
    {
    case 0x0000:
    case 0x3000:
    case 0x6000:
        return playback == 0x0000 || playback == 0x3000 || playback == 0x6000;
    case 0x1000:
        return playback == 0x1000;
    case 0x2000:
    case 0x5000:
        return playback == 0x2000 || playback == 0x5000;
    case 0x4000:
        return playback == 0x4000;
    case 0x7000:
        return playback == 0x7000;
    default:
        return true;
    }
}
} // namespace

FireWirePlaybackMode::FireWirePlaybackMode(VideoIsoc& engine)
    : FireWireVideoMode(engine), fConfigHold(engine.GetConfig()), fFormat(engine.GetConfig())
{
    // Without a configuration fFW stays null, and SetFormat and Activate then return early.
    if (fConfigHold)
    {
        BeginListening(fConfigHold.get());
        fFW = fConfigHold->GetFireWireVideoConfig(false);
    }
}

FireWirePlaybackMode::~FireWirePlaybackMode()
{
    // The program goes before listening ends; a StatusChanged that arrives in between finds
    // fProgram null and returns.
    Stop();
    EndListening();
}

orvofw::NuDCLProgram* FireWirePlaybackMode::GetProgram()
{
    return fProgram;
}

double FireWirePlaybackMode::GetFrameRate()
{
    return fConfigHold ? fConfigHold->GetPlaybackConfigRef().GetFWFrameRateValue() : 0.0;
}

void FireWirePlaybackMode::SetFormat(const VideoFormat& format, double frameRate)
{
    Zorbine::GlobalMutexLocker hold("FireWirePlaybackMode::SetFormat");
    if (fFW)
        fFW->ClearGateArraySettings();
    // An existing program was built from the current format and rate, so the format stays fixed
    // until Deactivate has run.
    if (fProgram)
        return;
    // Only this device's formats have a configuration and a segment size: another is refused and
    // changes nothing.
    const auto* fwFormat = dynamic_cast<const FireWireVideoFormat*>(format.GetImpl());
    if (!fwFormat)
        return;
    if (&format != &fFormat)
        fFormat = format;
    if (!fFW)
        return;

    VideoConfig::FireWireConfigMode* configuration = nullptr;
    unsigned long fwFormatCode = 0;
    bool fullRaster = false;
    switch (fFormat.QTFormat())
    {
    case FourCC("dvc "):
        configuration = fFW->GetNTSCPlaybackConfig();
        fwFormatCode = 0x0000;
        break;
    case FourCC("dvpp"):
        configuration = fFW->GetPALPlaybackConfig();
        fwFormatCode = 0x0000;
        break;
    case FourCC("dv5n"):
        configuration = fFW->GetNTSCPlaybackConfig();
        fwFormatCode = 0x1000;
        break;
    case FourCC("dv5p"):
        configuration = fFW->GetPALPlaybackConfig();
        fwFormatCode = 0x1000;
        break;
    case FourCC("2vuy"):
        // The cast to the base class gives both arms of the conditional one pointer type.
        configuration = fFormat.IsNTSC()
                            ? static_cast<VideoConfig::FireWireConfigMode*>(fFW->GetNTSCPlaybackConfig())
                            : fFW->GetPALPlaybackConfig();
        fwFormatCode = 0x2000;
        break;
    case FourCC("v210"):
        configuration = fFormat.IsNTSC()
                            ? static_cast<VideoConfig::FireWireConfigMode*>(fFW->GetNTSCPlaybackConfig())
                            : fFW->GetPALPlaybackConfig();
        fwFormatCode = 0x3000;
        break;
    case FourCC("dvhp"):
    case FourCC("dvhq"):
        configuration = fFW->Get720pPlaybackConfig();
        fwFormatCode = 0x4000;
        break;
    case FourCC("dvh2"):
    case FourCC("dvh5"):
        configuration = fFW->Get1080iPlaybackConfig();
        fwFormatCode = 0x5000;
        break;
    case FourCC("dvh3"):
    case FourCC("dvh6"):
        configuration = fFW->Get1080iPlaybackConfig();
        fwFormatCode = 0x6000;
        break;
    default:
        // Any code not listed above lands here with format 0x7000, so the height alone separates
        // the two configurations: 720 takes 720p and every other height 1080i.
        configuration = fFormat.Height() == 720
                            ? static_cast<VideoConfig::FireWireConfigMode*>(fFW->Get720pPlaybackConfig())
                            : fFW->Get1080iPlaybackConfig();
        fwFormatCode = 0x7000;
        fullRaster = true;
        break;
    }
    configuration->SetFWFormat(fwFormatCode);
    if (fullRaster)
    {
        // The interface's segment size in quadlets, less one; a format without segments has none.
        const unsigned long segment = fwFormat->GetFullRasterSegmentSize();
        // A segment of 4096 bytes gives 4095 >> 2 = 1023, that is 1024 quadlets less one. The test
        // keeps 0 - 1 from wrapping to a huge value. The last argument has the configuration
        // remember the setting so that it can be poked again.
        if (segment > 0)
            fFW->GateArrayPoke(kFwpmVirtexBase, kFwpmSegmentRegister,
                               static_cast<unsigned int>((segment - 1) >> 2), true);
    }
    if (fFormat.Height() == 1080)
    {
        // The format's flags 0x100, 0x200 and 0x300 map to HD formats 0x400, 0x300 and 0x500; with
        // neither bit set, the configuration keeps the HD format it had.
        switch (fFormat.GetFlags() & 0x300)
        {
        case 0x200:
            configuration->SetHDFormat(0x300);
            break;
        case 0x300:
            configuration->SetHDFormat(0x500);
            break;
        case 0x100:
            configuration->SetHDFormat(0x400);
            break;
        default:
            break;
        }
    }
    // A rate of 23.0 or less, such as 0 for no particular rate, leaves the configuration's own
    // rate in place.
    if (frameRate > 23.0)
        configuration->SetFWFrameRateValue(frameRate);
    // Selecting the configuration only stores a pointer to it; Activate later copies its word into
    // the playback register.
    fFW->SetPlaybackConfigRef(configuration);
    configuration->CommitChanges(true);
}

bool FireWirePlaybackMode::PlaybackSuitsCaptureInput()
{
    // The caller must have checked fConfigHold, as Start does. If either side has no FireWire
    // configuration mode there is nothing to compare, and playback is allowed.
    auto* pb = dynamic_cast<VideoConfig::FireWireConfigMode*>(fConfigHold->GetFireWirePlaybackConfigMode());
    auto* cap = dynamic_cast<VideoConfig::FireWireConfigMode*>(fConfigHold->GetFireWireCaptureConfigMode());
    if (!pb || !cap)
        return true;
    const unsigned long pbFormat = pb->GetFWFormat();
    bool raster = true;
    // From an HD input, 0x4000 needs capture HD format 0x200, and 0x5000 and 0x6000 need any
    // other. From the remaining inputs, formats up to 0x3000 must agree with capture on NTSC or
    // PAL. Combinations not tested here pass on raster and are judged by rate alone.
    if (fConfigHold->GetInputSource() >= kFwpmFirstHDInput)
    {
        if (pbFormat == 0x5000 || pbFormat == 0x6000)
            raster = cap->GetHDFormat() != 0x200;
        else if (pbFormat == 0x4000)
            raster = cap->GetHDFormat() == 0x200;
    }
    else if (pbFormat == 0x0000 || pbFormat == 0x1000 || pbFormat == 0x2000 || pbFormat == 0x3000)
    {
        raster = cap->IsNTSC() == pb->IsNTSC();
    }
    return raster && FwpmRatePasses(cap->GetFrameRateID(), pb->GetFrameRateID());
}

bool FireWirePlaybackMode::Start(VideoIsoc::StartFlags flags)
{
    Zorbine::GlobalMutexLocker hold("FireWirePlaybackMode::Start");
    VideoIsoc& engine = GetIsoc();
    // The code is set before the claim because the early return below sets none of its own.
    engine.SetStartError(4);
    if (!engine.SetMode(this))
        return false;
    // The capture input matters only when it supplies the playback clock; with another clock
    // source the comparison is skipped.
    if (fConfigHold && fConfigHold->GetPlaybackClockSource() == kFwpmClockFromCaptureInput &&
        !PlaybackSuitsCaptureInput())
    {
        engine.SetStartError(2);
        if (!(flags & VideoIsoc::kNoSetupMessages))
            InterAppMsgApi::SendMsgToOrvoConsole(InterAppMsgApi::kOrvoVideoConsole, kFwpmStartErrorKey, 1, 0);
        // The engine was claimed above, so a refused start has to give it back. The flag silences
        // only the console message; the error code is set either way.
        engine.ReleaseMode(this);
        return false;
    }
    return engine.StartIsoc(flags);
}

void FireWirePlaybackMode::Stop()
{
    Zorbine::GlobalMutexLocker hold("FireWirePlaybackMode::Stop");
    VideoIsoc& engine = GetIsoc();
    // Another mode may hold the engine by now, and its stream must not be stopped from here.
    // Deactivate runs regardless, so a second Stop finds nothing left to do.
    if (engine.GetActiveMode() == this)
    {
        engine.StopIsoc();
        engine.ReleaseMode(this);
    }
    Deactivate();
}

unsigned long FireWirePlaybackMode::FramesQueued()
{
    PlaybackProgram* program = fProgram;
    return GetIsoc().GetActiveMode() == this && program ? program->FramesQueued() : 0;
}

std::unique_ptr<VideoMode::AutoFrame> FireWirePlaybackMode::GetFrame()
{
    Zorbine::GlobalMutexLocker hold("FireWirePlaybackMode::GetFrame");
    // A null result means either that there is no program or that it has no free frame at the
    // moment.
    VideoFrame* frame = fProgram ? fProgram->GetQueueFrame() : nullptr;
    if (!frame)
        return nullptr;
    auto autoFrame = std::make_unique<AutoFrame>(this, frame);
    autoFrame->release = true;
    autoFrame->framesWaiting = 1;
    return autoFrame;
}

void FireWirePlaybackMode::Activate()
{
    // Deleting a leftover program first keeps a repeated Activate from leaking it.
    Deactivate();
    if (!fFW)
        return;
    // The selected configuration has to reach the playback register before the mode is read back
    // for the program's rate and flags.
    fFW->ActivatePlaybackConfigRef();
    VideoConfig::ConfigMode* m = fFW->GetFireWirePlaybackConfigMode();
    auto* fm = dynamic_cast<VideoConfig::FireWireConfigMode*>(m);
    if (!m)
        return;
    // Pulldown needs both the flag bit and an HD format, so a mode that is not a FireWire one
    // never gets it.
    const bool pulldown = (m->GetFlags() & 1) != 0 && fm && fm->IsFWFormatHD();
    const double rate = m->GetFWFrameRateValue();
    // Ids 0x5000 and up count as high rate; 0x4000 itself does not.
    const bool highRate = m->GetFrameRateID() > 0x4000;
    fProgram = new PlaybackProgram(GetFireWireDevice(), fFormat, rate, pulldown, highRate, &fClientMutex,
                                   &fWaitingFrame, fFlags);
}

void FireWirePlaybackMode::Deactivate()
{
    // The pointer stays set while the program goes: a client giving back a frame it held reaches the
    // program that waits for it.
    if (fProgram)
    {
        delete fProgram;
        fProgram = nullptr;
    }
}

bool FireWirePlaybackMode::InsertingPulldown()
{
    Zorbine::GlobalMutexLocker hold("FireWirePlaybackMode::InsertingPulldown");
    return fProgram && fProgram->IsPulldown();
}

bool FireWirePlaybackMode::ReleaseFrame(VideoFrame* frame, bool queue, unsigned long long* stamp)
{
    Zorbine::GlobalMutexLocker hold("FireWirePlaybackMode::ReleaseFrame");
    PlaybackProgram* program = fProgram;
    if (!program || !frame)
        return true;
    // The marker goes in before queueing, because the program may give the frame its time as soon
    // as it has it; set afterwards, it could wipe out a real time.
    frame->fHostTime = kNotScheduled;
    if (!program->QueueFrame(frame, queue) || !stamp)
        return true;
    if (frame->fHostTime == kNotScheduled)
    {
        // The client mutex is taken while the global one is still held, so the waiting frame is
        // announced before other threads can get at the program.
        fClientMutex.Lock("FireWirePlaybackMode::ReleaseFrame");
        fWaitingFrame = frame;
        {
            // The inner scope fixes the order on the way out: the client mutex is unlocked first,
            // then the destructor takes the global mutex back. Locking the global mutex while
            // holding the client one would reverse the order used above and could deadlock.
            FwpmGlobalMutexRelease released;
            fClientMutex.WaitForConditionEx(kReleaseWaitSeconds);
            fWaitingFrame = nullptr;
            fClientMutex.Unlock();
        }
    }
    // The frame is only there while the program that queued it is.
    if (fProgram == program)
        *stamp = frame->fHostTime;
    return true;
}

void FireWirePlaybackMode::StatusChanged(unsigned long status)
{
    Zorbine::GlobalMutexLocker hold("FireWirePlaybackMode::StatusChanged");
    if (!fProgram)
        return;
    // A resend request is handled alone; the genlock bit in the same status word is not looked at.
    if (status & kFwpmStatusResend)
    {
        fProgram->MaybeResendLastFrame();
        return;
    }
    const unsigned long last = fFW ? fFW->GetLastStatus() : 0;
    // Only a change of the genlock bit counts: last 0 and now 1 resends the picture, last 1 and
    // now 0 drops sync, and equal bits do nothing. Without a configuration the last status counts
    // as 0.
    if ((status & kFwpmStatusGenlock) != (last & kFwpmStatusGenlock))
    {
        if (status & kFwpmStatusGenlock)
            fProgram->MaybeResendLastFrame();
        else
            fProgram->DoSyncLost();
    }
}
