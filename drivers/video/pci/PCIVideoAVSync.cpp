/*
 * Aligns a client's audio with its first video frame by passing stereo float blocks through a ring
 * buffer. A Start call sets up the ring and resets the state; DoOutput and DoInput then handle one
 * block at a time, writing to the ring before reading from it, until the stream reaches kLocked.
 * FindTargetFrame turns the engine's clock into the frame of a block at which frame 1 falls. The
 * first stream to find its alignment stores it in the shared AVSyncEngineValues, where later
 * streams pick it up.
 */
#include "PCIVideoAVSync.h"

#include <cstdlib>
#include <cstring>

namespace
{
constexpr int kBufferFrames = 4096;
}

DelayLine::DelayLine(int size, int readPosition) : fSize(size > 0 ? size : 0), fRead(0)
{
    // Zero-filled, so frames read before they were ever written are silence.
    if (fSize > 0)
        fBuffer = static_cast<float*>(calloc(size_t(fSize) * 2, sizeof(float)));
    fRead = fSize > 0 ? Mod(readPosition) : 0;
}

DelayLine::~DelayLine()
{
    free(fBuffer);
}

int DelayLine::Mod(long v) const
{
    // The % operator keeps the dividend's sign, so a negative difference needs one size added: -92
    // in a ring of 28096 becomes 28004.
    long m = v % fSize;
    return int(m < 0 ? m + fSize : m);
}

int DelayLine::GetDelay() const
{
    return fBuffer ? Mod(long(fWrite) - fRead) : 0;
}

void DelayLine::SetDelay(int d)
{
    if (!fBuffer)
        return;
    // Keeping 4096 frames beyond the delay lets a whole engine buffer be written before the write
    // position runs into unread samples.
    int most = fSize - kBufferFrames;
    if (most < 0)
        most = 0;
    if (d < 0)
        d = 0;
    if (d > most)
        d = most;
    fRead = Mod(long(fWrite) - d);
}

void DelayLine::BackUpToCheckPoint(int p)
{
    if (!fBuffer)
        return;
    p = Mod(p);
    // Must be taken before fWrite moves back: the distance is the number of frames after p that
    // already hold samples to add to.
    fToMix = Mod(long(fWrite) - p);
    fWrite = p;
}

template <typename F> void DelayLine::Transfer(int& position, int n, F&& piece)
{
    if (!fBuffer || n <= 0)
        return;
    int done = 0;
    while (done < n)
    {
        // A run stops at the ring's end: from position size - 100, 512 frames go as runs of 100
        // and 412.
        const int run = n - done < fSize - position ? n - done : fSize - position;
        piece(fBuffer + 2 * size_t(position), done, run);
        done += run;
        position += run;
        if (position == fSize)
            position = 0;
    }
}

void DelayLine::CopyIn(const float* src, int n)
{
    Transfer(fWrite, n,
             [&](float* at, int done, int run) { memcpy(at, src + 2 * done, sizeof(float) * 2 * run); });
}

void DelayLine::CopyInZeroes(int n)
{
    Transfer(fWrite, n, [&](float* at, int, int run) { memset(at, 0, sizeof(float) * 2 * run); });
}

void DelayLine::CopyOut(float* dst, int n)
{
    Transfer(fRead, n,
             [&](float* at, int done, int run) { memcpy(dst + 2 * done, at, sizeof(float) * 2 * run); });
}

void DelayLine::MixIn(const float* src, int n)
{
    Transfer(fWrite, n,
             [&](float* at, int done, int run)
             { PCIVideoAVSync::MixSamples(at, src, 0, UInt32(done), UInt32(run)); });
    if (fBuffer && n > 0)
        fToMix = fToMix > n ? fToMix - n : 0;
}

namespace PCIVideoAVSync
{
void MixSamples(float* dst, const float* src, UInt32 dstFrame, UInt32 srcFrame, UInt32 frames)
{
    float* d = dst + 2 * size_t(dstFrame);
    const float* s = src + 2 * size_t(srcFrame);
    for (size_t i = 0; i < 2 * size_t(frames); i++)
        d[i] += s[i];
}

void SendSyncPattern(const UInt8* pattern, size_t length, UInt32& index, float* buffer, UInt32 count)
{
    if (!pattern || !IsValidSyncPattern(length))
        return;
    const size_t words = length / 4;
    for (UInt32 i = 0; i < count; i++)
    {
        if (index >= words)
            index = 0;
        // Copied as raw bits, because a numeric conversion to float would alter the pattern words.
        memcpy(&buffer[2 * size_t(i)], pattern + 4 * size_t(index), 4);
        memcpy(&buffer[2 * size_t(i) + 1], pattern + 4 * size_t(index), 4);
        index++;
    }
    if (index >= words)
        index = 0;
}

UInt32 VideoFrameSamples(UInt32 nsPerFrame, UInt32 rate)
{
    // The product needs 64 bits and the fraction is dropped: 33366667 ns at 48000 gives 1601
    // samples.
    return UInt32(UInt64(nsPerFrame) * rate / 1000000000ULL);
}

bool FindTargetFrame(bool input, UInt32 first, UInt32 count, UInt64 now, UInt32 current, UInt32 period,
                     int inputDelay, UInt64 frame1Time, UInt32& n)
{
    n = 0;
    if (period == 0)
        return false; // no buffer boundary yet: the engine's position means nothing
    const SInt64 d = SInt64(first) - SInt64(current);
    SInt64 f;
    // Captured frames lie in the past and frames to play in the future, so d moves by one buffer
    // when its sign says otherwise. With current at 4000, output frame 100 gives d = -3900 and f =
    // 196.
    if (input)
        f = (d < 0 ? d : d - kBufferFrames) - inputDelay;
    else
        f = d > 0 ? d : d + kBufferFrames;
    const SInt64 t0 = SInt64(now) + f * SInt64(period) / kBufferFrames;
    const SInt64 end = t0 + SInt64(count) * SInt64(period) / kBufferFrames;
    if (end < SInt64(frame1Time))
        return false;
    // With f = 196, a period of 85333333 ns and frame 1 due 6 ms from now, t0 is 4083333 ns ahead
    // and the result is 92.
    SInt64 at = (SInt64(frame1Time) - t0) * kBufferFrames / SInt64(period);
    if (at < 0)
        at = 0;
    if (at > SInt64(count))
        at = count;
    n = UInt32(at);
    return true;
}
} // namespace PCIVideoAVSync

// ---- per stream

AVSyncStream::~AVSyncStream()
{
    delete fLine;
    free(fOut);
    free(fPattern);
}

void AVSyncStream::StartForPlayback(UInt32 rate)
{
    fState = kDefaultDelayPending;
    fFramesCounted = 0;
    if (fLine)
        fLine->SetDelay(0);
    else
        fLine = new DelayLine(PCIVideoAVSync::OutputDelayLineSize(rate), 0);
    fHavePosition = false;
}

void AVSyncStream::StartForCapture(UInt32 nsPerFrame, UInt32 rate)
{
    fState = kDefaultDelayPending;
    const UInt32 d = PCIVideoAVSync::VideoFrameSamples(nsPerFrame, rate);
    // Two buffers on top of d: SetDelay reserves one of them, so its limit is d + 4096 and d is
    // not cut.
    if (!fLine)
        fLine = new DelayLine(int(d + 4096 + 4096), 0);
    fLine->SetDelay(int(d));
}

void AVSyncStream::SetVideoFrame1Timestamp(UInt64 t)
{
    fFrame1 = t;
    fState = kWaitingForFrame1;
}

bool AVSyncStream::StartSendingPattern(const UInt8* pattern, size_t length)
{
    if (!pattern || !PCIVideoAVSync::IsValidSyncPattern(length))
        return false;
    auto* copy = static_cast<UInt8*>(malloc(length));
    if (!copy)
        return false;
    memcpy(copy, pattern, length);
    // The old pattern is freed only after the copy succeeded, so a failed allocation leaves the
    // current one in use.
    free(fPattern);
    fPattern = copy;
    fPatternLength = length;
    fPatternIndex = 0;
    fState = kSendingPattern;
    return true;
}

void AVSyncStream::TearDown()
{
    delete fLine;
    fLine = nullptr;
    fState = kDefaultDelayPending;
    fFramesCounted = 0;
}

bool AVSyncStream::CheckForTargetTime(bool input, UInt32 first, UInt32 count, const AVSyncClock& clock,
                                      UInt32& n) const
{
    return PCIVideoAVSync::FindTargetFrame(input, first, count, clock.now, clock.frame, clock.period,
                                           input && fLine ? fLine->GetDelay() : 0, fFrame1, n);
}

const float* AVSyncStream::DoOutput(const float* src, UInt32 first, UInt32& count, UInt32 positionFrame,
                                    UInt32 positionLoop, UInt32 rate, AVSyncEngineValues& engine,
                                    const AVSyncClock& clock)
{
    if (!fLine)
        return src;
    if (count > engine.largestBlock)
        engine.largestBlock = count;
    // A changed position starts a new cycle. The same position with the same first frame is a
    // further write of that block, while a different first frame is appended as the next part.
    if (!fHavePosition || positionFrame != fPositionFrame || positionLoop != fPositionLoop)
    {
        fHavePosition = true;
        fPositionFrame = positionFrame;
        fPositionLoop = positionLoop;
        fCheckPoint = fLine->GetCheckPoint();
    }
    else if (first == fLastFirst)
        fLine->BackUpToCheckPoint(fCheckPoint); // another write for the same cycle: add to it
    fLastFirst = first;

    // Returning here keeps these frames from being counted or read out a second time; the first
    // write for them already went through the steps below.
    if (fLine->IsMixing())
    {
        fLine->MixIn(src, int(count));
        count = 0;
        return nullptr;
    }
    if (engine.flushing)
        fLine->CopyInZeroes(int(count));
    else
        fLine->CopyIn(src, int(count));

    if (fState != kLocked)
    {
        UInt32 n = 0;
        if (engine.outputDelay >= 0)
        {
            fLine->SetDelay(engine.outputDelay);
            fState = kLocked;
        }
        else if (fState == kDefaultDelayPending)
        {
            fFramesCounted += count;
            const UInt32 d = PCIVideoAVSync::DefaultOutputDelay(rate);
            // At 48000 the delay is 3360 frames, so with blocks of 512 the seventh (3584 frames)
            // locks; by then the samples at the new read position have been written.
            if (fFramesCounted > d)
            {
                engine.outputDelay = SInt32(d);
                fLine->SetDelay(int(d));
                fState = kLocked;
            }
        }
        else if (fState == kWaitingForFrame1 && CheckForTargetTime(false, first, count, clock, n))
        {
            // If nothing was read since StartForPlayback, GetDelay is the number of frames written
            // so far. After three blocks of 512 with n = 92 the delay is 1628, which places the
            // first sample written 92 frames into this output block, as long as the sum stays
            // within SetDelay's limit.
            const int d = fLine->GetDelay() + int(n);
            engine.outputDelay = d;
            fLine->SetDelay(d);
            fState = kLocked;
        }
    }

    if (count > fOutFrames)
    {
        auto* grown = static_cast<float*>(realloc(fOut, size_t(count) * 2 * sizeof(float)));
        if (!grown)
            return src;
        fOut = grown;
        fOutFrames = count;
    }
    if (fState == kLocked)
        fLine->CopyOut(fOut, int(count));
    else
        memset(fOut, 0, size_t(count) * 2 * sizeof(float));
    return fOut;
}

void AVSyncStream::DoInput(float* buffer, UInt32 first, UInt32 count, AVSyncEngineValues& engine,
                           const AVSyncClock& clock)
{
    if (fLine)
    {
        // Writing before reading keeps the delay exact even when it is shorter than the block.
        fLine->CopyIn(buffer, int(count));
        fLine->CopyOut(buffer, int(count));
    }
    if (fState == kSendingPattern)
        PCIVideoAVSync::SendSyncPattern(fPattern, fPatternLength, fPatternIndex, buffer, count);
    else if (fState == kWaitingForFrame1)
    {
        UInt32 n = 0;
        if (fPattern)
        {
            if (engine.inputTarget >= 0)
            {
                n = UInt32(engine.inputTarget) < count ? UInt32(engine.inputTarget) : count;
                fState = kLocked;
            }
            else if (CheckForTargetTime(true, first, count, clock, n))
            {
                engine.inputTarget = SInt32(n);
                fState = kLocked;
            }
            else
                n = count;
            // Only the first n frames are overwritten; from there on the delayed audio stays in
            // the buffer.
            PCIVideoAVSync::SendSyncPattern(fPattern, fPatternLength, fPatternIndex, buffer, n);
        }
        else
        {
            // Without a pattern the whole block is silenced, even the one that holds the target,
            // so audio begins with the next block.
            memset(buffer, 0, size_t(count) * 2 * sizeof(float));
            if (CheckForTargetTime(true, first, count, clock, n))
                fState = kLocked;
        }
    }
}
