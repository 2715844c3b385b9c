/*
 * Turns a ring of card-written slots into a stream of frames for the client, pulled one GetFrame
 * call at a time. Activate allocates and blackens the ring and arms the sync wait. GetFrame then
 * compares the frame clock with fNextFrame, the next frame owed to the client, and lends out a
 * slot that ReleaseFrame later takes back. SetFlags moves fNextFrame forward and rearms the wait,
 * so it shares that state with GetFrame, and both hold the global mutex.
 */
#include "pci/PCICaptureMode.h"

#include <algorithm>
#include <cmath>

#include "UI/AbsoluteTime.h"
#include "UI/Mutex.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "pci/PCIVideoConfig.h"
#include "pci/PCIVideoFormat.h"
#include "pci/PCIVideoFrame.h"

namespace
{
constexpr int32_t kSafetyFrames = 3; // frames behind the clock that the card has surely written
constexpr int32_t kFarBehind = 16;   // a client this far behind jumps ...
constexpr int32_t kJumpTo = 8;       // ... to this far behind the card
constexpr int32_t kSkipBehind = 14;  // from this far behind one frame is skipped per call
constexpr double kSyncWindowSeconds = 1.0;
constexpr double kCaptureRateTolerance = 0.02;
constexpr double kThirty = 30.0;
constexpr unsigned long kDMA8Bit = 0x18;
constexpr unsigned long kPALBottomFirst = 8;
constexpr unsigned long kPALLines = 576;
} // namespace

PCICaptureMode::PCICaptureMode(VideoIsoc& isoc) : PCIVideoMode(isoc) {}

PCICaptureMode::~PCICaptureMode()
{
    Stop();
    if ((fFlags & kCaptureType) && fPCI)
        fPCI->SetCaptureType(0);
}

double PCICaptureMode::GetFrameRate()
{
    return fConfig ? fConfig->GetCaptureConfigRef().GetFWFrameRateValue() : 0.0;
}

bool PCICaptureMode::Start(VideoIsoc::StartFlags flags)
{
    return StartMode(flags);
}

void PCICaptureMode::Stop()
{
    // The stream is stopped and released only if this mode is the active one, so another mode's
    // stream is left running. The ring is freed after that, in either case.
    Zorbine::GlobalMutexLocker hold("PCICaptureMode::Stop");
    VideoIsoc& isoc = GetIsoc();
    if (isoc.GetActiveMode() == this)
    {
        isoc.StopIsoc();
        isoc.ReleaseMode(this);
    }
    Deactivate();
}

void PCICaptureMode::Activate()
{
    // Drops an earlier ring first, so activating twice does not keep two. fActive is set last: if
    // a step throws, GetFrame still sees an inactive mode.
    Deactivate();
    if (!fPCI)
        throw -50;
    const VideoFormat hardware = HardwareFormat();
    AllocateVideoBuffer(kSlots,
                        static_cast<uint32_t>(hardware.GetMaxBytesPerFrame(fConfig->GetSoftwareID())));
    fPCI->SetVideoDMAMode(hardware.QTFormat() == PCIVideoFormat::kFourCC2vuy ? kDMA8Bit : 0,
                          VideoConfig::kSendIfChanged);
    if (hardware.Height() == kPALLines)
        fPCI->SetPALDominance(hardware.IsBottomFieldFirst() ? kPALBottomFirst : 0);
    ClearAllToBlack();
    fNextFrame = 0;
    fSyncPending = true;
    fSyncDeadline = Zorbine::GetAbsoluteTime() + kSyncWindowSeconds;
    fActive = true;
}

void PCICaptureMode::Deactivate()
{
    FreeVideoBuffer();
    fActive = false;
}

void PCICaptureMode::ClearAllToBlack()
{
    const VideoFormat hardware = HardwareFormat();
    if (const PCIVideoFormat* f = PCIFormat(hardware))
        for (uint32_t slot = 0; slot < GetSlotCount(); ++slot)
            f->ClearFrameToBlack(SlotOf(slot));
    fRingHasContent = false;
}

int32_t PCICaptureMode::GetCurrentFrameNumber()
{
    uint32_t counter = 0, duration = 0;
    unsigned long long boundary = 0;
    fPCI->GetFrameTimeInfo(counter, boundary, duration);
    // Extrapolates from the last reported boundary: with counter 100 and 2.5 durations elapsed,
    // the clock stands at 102 and the result is 99. The test keeps the unsigned difference from
    // wrapping and avoids a division by zero. Early on the result is negative.
    const unsigned long long now = GetCurrentHostTime();
    int64_t frames = counter;
    if (now > boundary && duration != 0)
        frames += static_cast<int64_t>((now - boundary) / duration);
    return static_cast<int32_t>(frames - kSafetyFrames);
}

std::unique_ptr<VideoMode::AutoFrame> PCICaptureMode::GetFrame()
{
    Zorbine::GlobalMutexLocker hold("PCICaptureMode::GetFrame");
    VideoIsoc& isoc = GetIsoc();
    if (isoc.GetActiveMode() != this || !fActive || !fPCI)
        return nullptr;
    if (!fPCI->IsVideoStarted())
    {
        // The flag makes this clear happen once per stop of the video, not at every poll.
        if (fRingHasContent)
            ClearAllToBlack();
        return nullptr;
    }
    fRingHasContent = true;
    const int32_t cur = GetCurrentFrameNumber();

    if ((fFlags & kAVSyncStart) && fSyncPending)
    {
        OrvoVideoCoreAudioDevice* audio = isoc.GetAudioDevice();
        // Waits for running audio until the deadline, then goes on without it. Meanwhile
        // fNextFrame stays ahead of the clock, so no backlog builds up.
        if (Zorbine::GetAbsoluteTime() < fSyncDeadline && !(audio && audio->IsAudioRunning()))
        {
            fNextFrame = std::max(fNextFrame, cur + 1);
            return nullptr;
        }
        fNextFrame = std::max(cur + 2, 0);
        const double rate = GetFrameRate();
        if (std::fabs(rate - kThirty) > kCaptureRateTolerance && rate > kThirty)
        {
            // The first frame starts a frame pair of the time code: an even distance in frames
            // from the time code's time stamp.
            unsigned long word = 0;
            unsigned long long stamp = 0;
            fConfig->GetCaptureTimecode(word, stamp);
            const auto since = static_cast<int64_t>(fPCI->GetTimeOfNthFrame(fNextFrame) -
                                                    static_cast<unsigned long long>(stamp));
            // The distance is in nanoseconds: 45 ms at 60 frames per second gives 2.7, rounded up
            // to 3, which is odd, so the start moves one frame later.
            const auto k = static_cast<int64_t>(std::ceil(static_cast<double>(since) * 1e-9 * rate));
            if (k % 2 != 0)
                ++fNextFrame;
        }
        if (audio)
            audio->SetFrame1Timestamp(fPCI->GetTimeOfNthFrame(fNextFrame + 1));
        fSyncPending = false;
        return nullptr;
    }
    // Dropping the backlog: the frames that were complete when the flag was set are skipped (see
    // SetFlags), and of those completed since, only the newest is handed out. (Pushing the next
    // frame past the newest complete one at every call would never hand out a frame.)
    if (fFlags & kDropBacklog)
        fNextFrame = std::max(fNextFrame, cur);
    if (fNextFrame > cur)
        return nullptr;
    // With cur at 100, a client at 84 jumps to 92, one at 86 moves to 87, and one at 87 is left
    // alone. The jump cannot go below zero, as it needs cur to be at least 16.
    if (fFlags & kNewestFrameOnly)
        fNextFrame = std::max(cur, 0);
    else if (fNextFrame <= cur - kFarBehind)
        fNextFrame = cur - kJumpTo;
    else if (fNextFrame <= cur - kSkipBehind)
        ++fNextFrame;

    const uint32_t slot = static_cast<uint32_t>(fNextFrame % static_cast<int32_t>(kSlots));
    auto* frame = new PCIVideoFrame(HardwareFormat(), SlotOf(fNextFrame), 0, nullptr);
    frame->fHostTime = fPCI->GetTimeOfNthFrame(fNextFrame + 2);
    unsigned long word = 0;
    unsigned long long stamp = 0;
    fConfig->GetCaptureTimecode(word, stamp);
    frame->fTimecode = static_cast<uint32_t>(word);
    frame->fTimecodeTimestamp = stamp;
    Lend(frame, slot);
    auto result = std::make_unique<AutoFrame>(this, frame);
    result->release = true;
    // Counts this frame too: frame 92 with cur at 100 reports 9.
    result->framesWaiting = static_cast<uint32_t>(cur + 1 - fNextFrame);
    ++fNextFrame;
    return result;
}

void PCICaptureMode::SetFlags(unsigned long flags)
{
    Zorbine::GlobalMutexLocker hold("PCICaptureMode::SetFlags");
    // A changed capture type also restarts the sync, so frames already complete under the old type
    // are skipped.
    if (GetIsoc().GetActiveMode() == this && fActive && fPCI &&
        ((flags & (kDropBacklog | kResynchronise)) || ((flags ^ fFlags) & kCaptureType)))
    {
        fSyncPending = true;
        fSyncDeadline = Zorbine::GetAbsoluteTime() + kSyncWindowSeconds;
        fNextFrame = std::max(fNextFrame, GetCurrentFrameNumber() + 1);
    }
    if (fPCI)
        fPCI->SetCaptureType(flags & kCaptureType);
    // The resynchronise bit is dropped so that it acts once per call, while the backlog bit stays
    // set for GetFrame.
    fFlags = flags & ~kResynchronise;
}

bool PCICaptureMode::ReleaseFrame(VideoFrame* frame, bool)
{
    if (frame)
        TakeBack(frame);
    delete frame;
    return true;
}
