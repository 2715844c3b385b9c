/*
 * Moves frames between the host's queued buffers and the card, paced by the top-of-frame ticks.
 * DoStuff is the worker loop: it calls ProcessOneFrame and chooses from the result whether to go
 * again at once, sleep for a frame or wait for a signal. TOFCallback, Start, Pause and Resume
 * change the shared state under fLock, and all but Pause can wake the worker. When the card
 * delivers no frames, ticks are counted in software so that the host's clock keeps moving.
 */
#include "HardwareQueue.h"

#include "ErrorHelper.h"
#include "OrvoDevice.h"
#include "firewire/FireWireVideoFormat.h"
#include "lib/VideoIsoc.h"

#include <cmath>
#include <cstring>

namespace AvidPlugIn
{
namespace
{
constexpr unsigned long kHwQueue2vuy = FireWireVideo::FourCC("2vuy");
constexpr unsigned long kHwQueuev210 = FireWireVideo::FourCC("v210");

// One 'v210' line of `width` pixels: groups of 48 pixels in 128 bytes.
unsigned long HwQueueV210LineBytes(unsigned long width)
{
    // A partly filled group still takes 128 bytes: 1920 pixels are 40 groups and 5120 bytes, 1280
    // pixels round up to 27 groups and 3456 bytes.
    return (width + 47) / 48 * 128;
}
} // namespace

// The current tick starts from the thread's last count, so thread must not be null. The worker
// starts in the body, after the members are initialised.
HardwareQueue::HardwareQueue(OrvoDevice* device, TOFThread* thread)
    : fDevice(device), fTOFThread(thread), fCurrentTick(thread->GetLastTOFCount()), fSettings(this, fLock)
{
    StartThread();
}

HardwareQueue::~HardwareQueue()
{
    TearDown();
}

void HardwareQueue::SetSingleFrameMode(bool on)
{
    fLock.Lock("HardwareQueue::SetSingleFrameMode");
    fSingleFrameMode = on;
    fLock.Unlock();
}

void HardwareQueue::ConfigureDecompressor(const VideoFormat& format, const VideoFormat& hardwareFormat)
{
    fSettings.SetFormats(format, hardwareFormat);
}

void HardwareQueue::CompressionSettingsChanged(const VideoFormat&, const VideoFormat& hardwareFormat)
{
    // A depth of 8 decodes to 2vuy and any other depth to v210.
    fDecompressor.SetFormat(hardwareFormat, fSettings.GetBitDepth() == 8
                                                ? Zorbine::Decompressor::kDestination2vuy
                                                : Zorbine::Decompressor::kDestinationv210);
}

void HardwareQueue::TOFCallback(uint64_t count, uint64_t)
{
    fLock.Lock("HardwareQueue::TOFCallback");
    fCurrentTick = count;
    // The signal is sent only when the worker waits for a tick. While it is busy, the new count is
    // enough, because DoStuff compares counts before it sleeps.
    if (fWaitingForTick)
        fLock.SignalCondition();
    fLock.Unlock();
}

uint64_t HardwareQueue::HandledTick()
{
    fLock.Lock("HardwareQueue::HandledTick");
    const uint64_t tick = fProcessedTick;
    fLock.Unlock();
    return tick;
}

void HardwareQueue::Pause()
{
    fLock.Lock("HardwareQueue::Pause");
    fPaused = true;
    fLock.Unlock();
}

void HardwareQueue::Resume()
{
    fLock.Lock("HardwareQueue::Resume");
    if (fPaused)
    {
        fPaused = false;
        // A queue that is not started would only go back to waiting, so it is not woken.
        if (fStarted)
            fLock.SignalCondition();
    }
    fLock.Unlock();
}

void HardwareQueue::StopHook()
{
    // With fStarted false the worker idles until Start sets it again.
    fStarted = false;
    fPaused = false;
}

ACFRESULT HardwareQueue::Start(uint64_t start, uint64_t& first)
{
    fLock.Lock("HardwareQueue::Start");
    HWSDK::IVideo_Buffer* queued = nullptr;
    // Timed running needs a buffer already queued and single-frame mode off. It decides the
    // playback mode's flag here and, in ProcessOneFrame, whether a submitted playback frame
    // returns a time stamp.
    fTimed = Peek(queued) && !fSingleFrameMode;
    if (const VideoIsocPtr& isoc = fDevice->GetIsoc())
        if (VideoMode* playback = isoc->GetPlaybackMode())
            playback->SetFlags(fTimed ? 1 : 0);
    // Without a given start the first frame is due 3 ticks ahead, or 1 in single-frame mode: at
    // tick 100 that is 103 or 101.
    fStartCount = start ? start : fCurrentTick + (fSingleFrameMode ? 1 : 3);
    fStarved = false;
    uint64_t count = 0;
    // One frame is tried before the worker is let go, so that first can report its real count. The
    // lock is held throughout, which keeps the worker from handling the same buffer. If no count
    // comes back, the start count is reported.
    ProcessOneFrame(count);
    first = count ? count : fStartCount;
    fStarted = true;
    fPaused = false;
    fLock.SignalCondition();
    fLock.Unlock();
    return ACF_OK;
}

void HardwareQueue::DoStuff()
{
    fLock.Lock("HardwareQueue::DoStuff");
    double wait = 0.0;
    for (;;)
    {
        // The previous pass chose the wait: 0 goes on at once, and -1 is used where only a signal
        // should end it.
        fLock.WaitForConditionEx(wait);
        fWaitingForTick = false;
        if (fStopRequest)
            break;
        // fWaitingForTick stays false here, so ticks do not wake a paused or stopped worker;
        // Resume and Start do.
        if (fPaused || !fStarted)
        {
            wait = -1.0;
            continue;
        }
        uint64_t count = 0;
        switch (ProcessOneFrame(count))
        {
        case kSoftwareFrame:
            // Ticks that came while the worker was busy or asleep are each counted now: the host's
            // clock would otherwise stay behind the card's for good.
            if (fProcessedTick < fCurrentTick)
            {
                wait = 0.0;
                break;
            }
            fWaitingForTick = true;
            wait = -1.0;
            break;
        case kNoActiveMode:
        case kNoHardwareFrame:
        case kFarEnoughAhead:
            // The next tick, a resume or a start ends the wait.
            fWaitingForTick = true;
            wait = -1.0;
            break;
        case kNoBufferOrTick:
        {
            // With no buffer, or no tick left to count, the worker looks again after one frame
            // length. An unusable rate falls back to 1001/30000 s, about 33 ms, which also avoids
            // dividing by zero.
            const double rate = fDevice->GetFrameRate();
            wait = (std::isfinite(rate) && rate > 0.0) ? 1.0 / rate : 1001.0 / 30000.0;
            break;
        }
        // After a submitted, refused, failed or too early frame the next one is tried without a
        // pause.
        default:
            wait = 0.0;
            break;
        }
    }
    fLock.Unlock();
}

// Both callers hold fLock. Peek leaves the buffer queued and only the Pop at the end removes it,
// so each early return keeps it for the next pass. count stays 0 unless a tick is assigned.
int HardwareQueue::ProcessOneFrame(uint64_t& count)
{
    count = 0;
    VideoMode* mode = fDevice->GetCurrentVideoMode();
    if (!mode || !mode->IsActive())
        return kNoActiveMode;
    HWSDK::IVideo_Buffer* buffer = nullptr;
    if (!Peek(buffer))
        return kNoBufferOrTick;
    // Only playback is held back by its lead. With a start delay of 5 the limit is 4 ticks: at
    // tick 100, a last played count of 104 waits and 103 goes on.
    const bool capture = mode->ModeIsCapture();
    // Signed: playback behind the ticks is a negative lead, never far ahead.
    if (!capture && static_cast<int64_t>(fLastPlayedCount - fCurrentTick) >=
                        static_cast<int64_t>(fDevice->GetPlaybackStartDelay()) - 1)
        return kFarEnoughAhead;
    // The earlier state is kept because a single missing frame is forgiven: the first miss returns
    // to wait for another tick, and only a second in a row is counted in software.
    const bool wasStarved = fStarved;
    int result = kSoftwareFrame;
    bool done = false;

    if (fDevice->CheckGenlock())
    {
        std::unique_ptr<VideoMode::AutoFrame> frame = mode->GetFrame();
        if (frame && frame->frame)
        {
            fStarved = false;
            // Set before the copy, so that a failed copy does not also run the software path
            // below.
            done = true;
            if (CopyFrame(mode, *frame->frame, buffer, capture) != ACF_OK)
            {
                frame->release = false; // handed back unshown
                frame.reset();
                count = 0;
                result = kCopyFailed;
            }
            else
            {
                // The next tick is the default. Timed playback replaces it with the tick worked
                // out from the card's time stamp if the submission succeeds.
                count = fCurrentTick + 1;
                if (fTimed && !capture)
                {
                    unsigned long long stamp = 0;
                    if (frame->Submit(&stamp))
                    {
                        count = fTOFThread->HostTimeToTOFCount(fDevice->TimestampToHostTime(stamp));
                        result = kFrameSubmitted;
                    }
                    else
                        result = kFrameRefused;
                }
                else
                    result = frame->Submit(nullptr) ? kFrameSubmitted : kFrameRefused;
                // A captured frame entered the input earlier and a played one leaves the output
                // later. At tick 100 with a delay of 2, capture counts 99 and playback 103.
                if (capture)
                    count -= fDevice->GetVideoInputPipelineDelay();
                else
                    count += fDevice->GetVideoOutputPipelineDelay();
                if (fStartCount && count < fStartCount)
                {
                    count = fStartCount;
                    return kBeforeStart; // the buffer waits for the start
                }
                fFrameCount = count;
                fProcessedTick = fCurrentTick;
                // The stamp comes from the corrected count, so it marks when the frame was at the
                // input, not when it was copied.
                if (capture)
                    buffer->SetTimestamp(static_cast<int64_t>(fTOFThread->TOFCountToHostTime(count)));
            }
        }
        else
        {
            fStarved = true;
            if (!wasStarved)
                return kNoHardwareFrame;
        }
    }
    else
        fStarved = true;

    if (!done)
    {
        // Each tick is counted once; when all have been handled, nothing is due.
        if (fProcessedTick >= fCurrentTick)
            return kNoBufferOrTick;
        // One tick is handled per call. If 97 is processed and 100 is current, DoStuff comes back
        // at once until three have been counted. fFrameCount goes on from the last hardware frame.
        ++fProcessedTick;
        ++fFrameCount;
        count = fFrameCount;
        if (capture)
        {
            // A black frame is delivered only on the first pass after genlock is lost. Later
            // passes return before Pop, so the counters advance while the buffer waits.
            if (wasStarved)
                return kSoftwareFrame; // kept until hardware frames return
            FillWithBlack(buffer);
        }
        result = kSoftwareFrame;
    }

    fTOFThread->FramePlayed(count, !fTimed);
    // The lead check on the next pass measures from this count.
    fLastPlayedCount = count;
    Pop(HWSDK::kBufferDone);
    return result;
}

ACFRESULT HardwareQueue::CopyFrame(VideoMode*, VideoFrame& frame, HWSDK::IVideo_Buffer* buffer, bool capture)
{
    const unsigned long pixelFormat = frame.QTFormat();
    // A captured frame that is neither 2vuy nor v210 is compressed and goes through the
    // decompressor.
    const bool decode = capture && pixelFormat != kHwQueue2vuy && pixelFormat != kHwQueuev210;
    uint32_t width = 0, height = 0;
    ACFRESULT result = buffer->GetResolution(&width, &height);
    if (result != ACF_OK)
        return ORVO_LOG_ERR(result, "result");
    const unsigned long frameWidth = frame.Width();
    // Only 2vuy playback may scale: a 1920-pixel frame accepts a buffer 960 or 480 pixels wide. In
    // all other cases the widths must match.
    const bool scalable = !capture && pixelFormat == kHwQueue2vuy;
    const bool half = scalable && frameWidth == 2ul * width;
    const bool quarter = scalable && frameWidth == 4ul * width;
    if (!half && !quarter && frameWidth != width)
        return ORVO_LOG_ERR(ACF_E_BUFFERTOOSMALL, "ACF_E_BUFFERTOOSMALL");

    // Scaling shrinks both directions, so half width needs a quarter of the bytes: 4147200 for
    // 1920x1080 in 2vuy becomes 1036800, and quarter width needs 259200.
    unsigned long needed = frame.BytesPerFrame();
    if (decode)
        needed = fSettings.GetUncompressedSize();
    else if (pixelFormat == kHwQueuev210)
        needed = frame.Height() * HwQueueV210LineBytes(frameWidth);
    else if (half)
        needed = frame.BytesPerFrame() / 4;
    else if (quarter)
        needed = frame.BytesPerFrame() / 16;

    uint32_t size = 0, offset = 0;
    void* base = nullptr;
    if ((result = buffer->GetVideoDataSize(&size)) != ACF_OK)
        return ORVO_LOG_ERR(result, "result");
    // This must come before the start is worked out, because the unsigned size - needed would
    // wrap.
    if (size < needed)
        return ORVO_LOG_ERR(ACF_E_BUFFERTOOSMALL, "ACF_E_BUFFERTOOSMALL");
    if ((result = buffer->GetVideoDataOffset(&offset)) != ACF_OK)
        return ORVO_LOG_ERR(result, "result");
    if ((result = buffer->GetBufferPointer(&base)) != ACF_OK)
        return ORVO_LOG_ERR(result, "result");

    // The frame goes at the end of the data area; a lower-field-first frame that is not NTSC one
    // line earlier.
    int64_t start = static_cast<int64_t>(offset) + static_cast<int64_t>(size - needed);
    if (frame.IsBottomFieldFirst() && !frame.IsNTSC() && frame.Height() != 0)
        start -= static_cast<int64_t>(frame.BytesPerFrame() / frame.Height());
    // Moving up a line needs a spare line in the buffer. For 720x576 in 2vuy, exactly 829440 bytes
    // would put the start 1440 bytes before the data area, so the copy is refused.
    if (start < static_cast<int64_t>(offset))
        return ORVO_LOG_ERR(ACF_E_BUFFERTOOSMALL, "ACF_E_BUFFERTOOSMALL");
    unsigned char* at = static_cast<unsigned char*>(base) + start;

    if (decode)
        fDecompressor.DecompressFrame(at, static_cast<int>(fSettings.GetRowBytes()), frame.fPictureData);
    else if (capture)
        frame.WriteToBuffer(at, needed, static_cast<int>(width), false, 0);
    else
        frame.ReadFromBuffer(at, needed, static_cast<int>(width));
    return ACF_OK;
}

ACFRESULT HardwareQueue::FillWithBlack(HWSDK::IVideo_Buffer* buffer)
{
    void* base = nullptr;
    uint32_t offset = 0, size = 0, depth = 0, width = 0, height = 0;
    ACFRESULT result = buffer->GetBufferPointer(&base);
    if (result == ACF_OK)
        result = buffer->GetVideoDataOffset(&offset);
    if (result == ACF_OK)
        result = buffer->GetVideoDataSize(&size);
    if (result == ACF_OK)
        result = buffer->GetBitDepth(&depth);
    if (result == ACF_OK)
        result = buffer->GetResolution(&width, &height);
    // Each query runs only if the one before succeeded, so result holds the first failure.
    if (result != ACF_OK)
        return ORVO_LOG_ERR(result, "result");
    unsigned long line = 0;
    if (depth == 8)
        line = 2ul * width;
    else if (depth == 10)
        line = HwQueueV210LineBytes(width);
    else
        return ORVO_LOG_ERR(ACF_E_INVALIDARG, "ACF_E_INVALIDARG");
    // Height 0 is refused as well, since the first line is written before any row count is looked
    // at.
    if (height == 0 || size < line * height)
        return ORVO_LOG_ERR(ACF_E_BUFFERTOOSMALL, "ACF_E_BUFFERTOOSMALL");
    unsigned char* first = static_cast<unsigned char*>(base) + offset;
    if (depth == 8)
    {
        // '2vuy' black: Cb Y Cr Y = 0x80 0x10 0x80 0x10.
        static constexpr unsigned char kBlack2vuy[4] = {0x80, 0x10, 0x80, 0x10};
        for (unsigned long i = 0; i + 4 <= line; i += 4)
            std::memcpy(first + i, kBlack2vuy, 4);
    }
    else
    {
        // 'v210' black: Cb 0x200, Y 0x040, Cr 0x200, packed three to a little-endian word.
        static constexpr uint32_t kBlackv210[2] = {0x20010200, 0x04080040};
        for (unsigned long i = 0; i + 4 <= line; i += 4)
        {
            // Cb and Cr have the same value in black, so two words repeat along the line: Cb Y Cr,
            // then Y Cb Y.
            const uint32_t word = kBlackv210[(i / 4) % 2];
            // The bytes are stored low one first, which gives the little-endian layout on any
            // processor.
            const unsigned char bytes[4] = {
                static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
            std::memcpy(first + i, bytes, 4);
        }
    }
    // Only the first line is built sample by sample; the others are copies of it.
    for (uint32_t y = 1; y < height; ++y)
        std::memcpy(first + y * line, first, line);
    return ACF_OK;
}
} // namespace AvidPlugIn
