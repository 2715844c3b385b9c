/*
 * Delays audio through a ring of interleaved floats so that it lines up with video frame 1, for
 * playback or recording depending on fOutput. A starting video client resets the line,
 * SetVideoFrame1Timestamp supplies the bus time, and a following mix or read call turns that time
 * into a read position and marks the line aligned. Both paths share fRead, fWrite and
 * fExpectedFirst, counted in frames rather than samples. A ring has to be allocated first; without
 * one, TakesOutput and TakesInput turn the audio calls away.
 */
#include "engine/AVSyncDelayLine.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
const FixedPoint64 kSecondOfCycles(8000, 0);
const FixedPoint64 kHalfSecondOfCycles(4000, 0);

// A difference of bus times (which wrap every 8000 cycles) folded into plus or minus 4000.
FixedPoint64 Fold(FixedPoint64 d)
{
    // A time just past the wrap compares correctly: 10 - 7990 = -7980 becomes 20. The range is
    // half open, so exactly 4000 becomes -4000.
    while (d >= kHalfSecondOfCycles)
        d -= kSecondOfCycles;
    while (d < -kHalfSecondOfCycles)
        d += kSecondOfCycles;
    return d;
}

FixedPoint64 StampToCycles(UInt32 stamp)
{
    // The low 12 bits count 1/3072ths of a cycle and the next 13 bits count cycles; the seconds
    // above them are dropped, so results only compare modulo 8000. Stamp 0x64600 is cycle 100 plus
    // 1536/3072, or 100.5.
    const FixedPoint64 offset = FixedPoint64(SInt32(stamp & 0xFFF), 0) / FixedPoint64(3072, 0);
    return FixedPoint64(SInt32((stamp >> 12) & 0x1FFF), 0) + offset;
}

// out = ring x gains (or added), for a fixed channel count the compiler can unroll.
template <UInt32 kCh>
void ScaleInto(float* out, const float* ring, UInt32 frames, const float* gains, bool add)
{
    if (add)
        for (UInt32 f = 0; f < frames; ++f)
            for (UInt32 c = 0; c < kCh; ++c)
                out[f * kCh + c] += ring[f * kCh + c] * gains[c];
    else
        for (UInt32 f = 0; f < frames; ++f)
            for (UInt32 c = 0; c < kCh; ++c)
                out[f * kCh + c] = ring[f * kCh + c] * gains[c];
}
} // namespace

UInt32 AVSyncDelayLine::MapOutputDelay(UInt32 delay)
{
    // So 19 gives 40, 20 gives 0 and 41 stays 41. The mixing code works with this mapped value,
    // not the box's own figure.
    if (delay >= 1 && delay <= 40)
        return delay < 20 ? 40 : 0;
    return delay;
}

bool AVSyncDelayLine::Allocate(UInt32 framesPerBuffer, UInt32 channels)
{
    const UInt32 capacity = kRingBuffers * framesPerBuffer;
    // With an unchanged size the ring keeps its samples and positions, so a repeated call does not
    // disturb a running alignment.
    if (capacity == fCapacity && channels == fChannels && !fRing.empty())
        return true;
    // Freeing comes before the checks, so every failure below leaves an empty ring and the line
    // off.
    FreeDelayBuffer();
    // The channel limit also keeps the gains array in MixOutputSamplesWithDelay within bounds.
    if (capacity == 0 || channels == 0 || channels > kMaxChannels)
        return false;
    try
    {
        // A new ring is always cleared: samples of an earlier client must never be played.
        fRing.assign(size_t(capacity) * channels, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    fCapacity = capacity;
    fChannels = channels;
    fRead = fWrite = 0;
    return true;
}

bool AVSyncDelayLine::AllocateOutputMixDelayBuffer(UInt32 framesPerBuffer, UInt32 channels,
                                                   UInt32 boxOutputDelay)
{
    fOutputDelay = MapOutputDelay(boxOutputDelay);
    return Allocate(framesPerBuffer, channels);
}

bool AVSyncDelayLine::AllocateInputDelayBuffer(UInt32 framesPerBuffer, UInt32 channels, UInt32 inputDelay)
{
    // A delay of 0 makes TakesInput false, so the line stays unused even with a ring allocated.
    fInputDelay = inputDelay;
    return Allocate(framesPerBuffer, channels);
}

void AVSyncDelayLine::FreeDelayBuffer()
{
    // Swapping with an empty vector gives the memory back; clear() would keep it reserved.
    std::vector<float>().swap(fRing);
    fCapacity = 0;
    fChannels = 0;
    fRead = fWrite = 0;
}

void AVSyncDelayLine::ClearRing()
{
    std::fill(fRing.begin(), fRing.end(), 0.0f);
}

SInt32 AVSyncDelayLine::Wrap(SInt64 position) const
{
    if (fCapacity == 0)
        return 0;
    // Corrects by one ring length at most, and anything still outside becomes 0. With capacity
    // 5120, -40 gives 5080 and 5130 gives 10, but -6000 gives 0.
    if (position < 0)
        position += fCapacity;
    else if (position >= SInt64(fCapacity))
        position -= fCapacity;
    return position < 0 || position >= SInt64(fCapacity) ? 0 : SInt32(position);
}

void AVSyncDelayLine::MovePositions(SInt64 delta)
{
    fRead = Wrap(fRead + delta);
    fWrite = Wrap(fWrite + delta);
}

void AVSyncDelayLine::StartingAudioForVideoClient()
{
    fFrame1Time = FixedPoint64();
    fVideoClientActive = true;
    // Alignment later relies on the client's first frame sitting at ring position 0, hence the
    // reset of both positions. An input line gets its state from SetInsertAVSyncPattern instead.
    if (fOutput)
    {
        ClearRing();
        fRead = fWrite = 0;
        fOutputState = kOutputWaiting;
        fWaitingFrames = 0;
    }
    fExpectedFirst = -1;
}

void AVSyncDelayLine::StoppingAudioForVideoClient()
{
    fVideoClientActive = false;
    if (fOutput)
    {
        ClearRing();
        fFrame1Seen = false;
    }
}

void AVSyncDelayLine::SetVideoFrame1Timestamp(UInt32 timestamp)
{
    // Without a video client there is nothing to align to: output returns to normal mixing and
    // input reads straight from the ring.
    if (!fVideoClientActive)
    {
        if (fOutput)
            fOutputState = kOutputOff;
        else
            fInputState = kInputAligned;
        return;
    }
    fFrame1Stamp = timestamp;
    fFrame1Time = StampToCycles(timestamp);
    if (fOutput)
    {
        // Bit 0 of an output stamp selects the kind of alignment: even stamps carry a frame 1
        // time, odd ones ask only for the fixed output delay. An odd stamp leaves a line alone
        // that is already aligned and has seen an even one.
        if (!(timestamp & 1))
        {
            fFrame1Seen = true;
            fOutputState = kOutputFrame1Known;
        }
        else if (!(fFrame1Seen && fOutputState == kOutputAligned))
            fOutputState = kOutputFrame1Known;
    }
    else
        fInputState = timestamp ? kInputFrame1Known : kInputAligned;
}

IOReturn AVSyncDelayLine::SetInsertAVSyncPattern(const void* data, UInt32 length, bool insert)
{
    if (fOutput)
        return kIOReturnSuccess;
    if (insert && data && (length < 4 || length / 4 > kMaxPatternWords))
        return kIOReturnBadArgument;
    fFrame1Time = FixedPoint64();
    if (!insert)
        return kIOReturnSuccess;
    if (data)
    {
        // Trailing bytes that do not fill a word are ignored: 10 bytes make 2 words.
        const UInt32 words = length / 4;
        try
        {
            fPattern.resize(words);
        }
        catch (const std::bad_alloc&)
        {
            return kIOReturnNoMemory;
        }
        std::memcpy(fPattern.data(), data, size_t(words) * 4);
    }
    // The pattern restarts at its first word, and the client receives only pattern until a frame 1
    // time lets the line align.
    fPatternIndex = 0;
    fInputState = kInputPattern;
    return kIOReturnSuccess;
}

void AVSyncDelayLine::SendSyncPatternToClient(float* destination, UInt32 frames)
{
    if (fPattern.empty() || fChannels == 0)
        return;
    // Each frame carries one word, repeated on all channels. The index survives between calls:
    // with 2 words, a 3-frame call sends words 0, 1, 0 and the next call begins with word 1.
    for (UInt32 f = 0; f < frames; ++f)
    {
        // The word's bits go unchanged into the float slots.
        float word;
        std::memcpy(&word, &fPattern[fPatternIndex], sizeof word);
        std::fill_n(destination + size_t(f) * fChannels, fChannels, word);
        if (++fPatternIndex >= fPattern.size())
            fPatternIndex = 0;
    }
}

bool AVSyncDelayLine::MixOutputSamplesWithDelay(const float* source, float* mix, UInt32 firstFrame,
                                                UInt32 frameCount, const float* pairGains, bool add,
                                                AVSyncTiming& timing)
{
    if (!TakesOutput() || !source || !mix)
        return false;
    const UInt32 ch = fChannels;
    const UInt32 framesPerBuffer = timing.FramesPerBuffer();
    if (fOutputState == kOutputWaiting)
    {
        fWaitingFrames += frameCount;
        // At 48000 Hz the limit is 12000 frames, so with 512-frame calls the 24th call (12288)
        // gives up, before anything is written.
        if (fWaitingFrames > timing.SampleRate() / 4)
        {
            fOutputState = kOutputOff; // no frame 1 within a quarter second: normal mixing
            return false;
        }
    }

    // A skipped or repeated client buffer moves both positions with it.
    if (fExpectedFirst >= 0 && SInt64(firstFrame) != fExpectedFirst)
    {
        SInt64 delta = SInt64(firstFrame) - fExpectedFirst;
        if (SInt64(firstFrame) >= fExpectedFirst)
            delta -= framesPerBuffer;
        MovePositions(delta);
    }
    // Client frame numbers wrap at the engine buffer: 384 + 128 in a 512-frame buffer expects 0
    // next. The zero test avoids a modulo by zero.
    fExpectedFirst = framesPerBuffer ? (SInt64(firstFrame) + frameCount) % framesPerBuffer : 0;

    // Into the ring in whole blocks, split at its end.
    for (UInt32 done = 0; done < frameCount;)
    {
        // Frames are stored even before alignment, so they are there once frame 1 is known. With
        // capacity 5120 and fWrite at 5000, 512 frames go in as 120 and then 392.
        const UInt32 n = std::min(frameCount - done, fCapacity - UInt32(fWrite));
        std::memcpy(&fRing[size_t(fWrite) * ch], source + size_t(done) * ch, size_t(n) * ch * sizeof(float));
        fWrite = Wrap(SInt64(fWrite) + n);
        done += n;
    }

    if (fOutputState == kOutputFrame1Known)
    {
        const UInt32 play = timing.CurrentSampleFrame();
        // Frames left until this call's first frame plays. With a 512-frame buffer, play position
        // 400 and first frame 100, that is 212; equal positions count as a whole buffer.
        const UInt32 m = firstFrame > play ? firstFrame - play : firstFrame + framesPerBuffer - play;
        const FixedPoint64 start = timing.CurrentCycleTime() + timing.SamplesToCycleDuration(m);
        const FixedPoint64 end = start + timing.SamplesToCycleDuration(frameCount);
        if (fFrame1Stamp & 1)
        {
            // fWrite is already past this call's frames, so frameCount is taken off as well as the
            // delay. After a first call of 512 frames with delay 40, the position is -40, wrapped
            // to 5080 of 5120, and 40 silent frames come first.
            fRead = Wrap(SInt64(fWrite) - frameCount - fOutputDelay);
            fOutputState = kOutputAligned;
        }
        else
        {
            FixedPoint64 target = fFrame1Time + timing.SamplesToCycleDuration(fOutputDelay);
            if (target >= kSecondOfCycles)
                target -= kSecondOfCycles;
            // If the target lies beyond this call, the state stays unchanged and the next call
            // tries again.
            if (Fold(end - target) >= FixedPoint64())
            {
                const FixedPoint64 ahead = Fold(target - start);
                const UInt32 h = ahead < FixedPoint64() ? 0xFFFFFFFF : timing.CyclesToSampleDuration(ahead);
                // Starting h frames before the ring's end puts position 0 exactly on the target: h
                // = 100 with capacity 5120 starts at 5020. h = 0 needs its own case because the
                // capacity itself is not a valid position. A target already past leaves fRead
                // where it is.
                if (h < frameCount)
                    fRead = h == 0 ? 0 : SInt32(fCapacity - std::min(h, fCapacity));
                fOutputState = kOutputAligned;
            }
        }
    }

    // Still answers true, so the caller does not mix the frames undelayed. In store mode the mix
    // must be zeroed, since nothing else fills it here; in add mode it already holds other audio.
    if (fOutputState != kOutputAligned)
    {
        if (!add)
            std::memset(mix, 0, size_t(frameCount) * ch * sizeof(float));
        return true;
    }
    float gains[kMaxChannels];
    // One gain serves two channels, so channels 2 and 3 both use pairGains[1]; without gains the
    // samples pass at unity.
    for (UInt32 c = 0; c < ch; ++c)
        gains[c] = pairGains ? pairGains[c / 2] : 1.0f;
    // Out of the ring in whole blocks; every frame read is cleared.
    for (UInt32 done = 0; done < frameCount;)
    {
        const UInt32 n = std::min(frameCount - done, fCapacity - UInt32(fRead));
        float* ring = &fRing[size_t(fRead) * ch];
        float* out = mix + size_t(done) * ch;
        if (ch == 2)
            ScaleInto<2>(out, ring, n, gains, add);
        else if (ch == 4)
            ScaleInto<4>(out, ring, n, gains, add);
        else if (ch == 8)
            ScaleInto<8>(out, ring, n, gains, add);
        else
            for (UInt32 f = 0; f < n; ++f)
                for (UInt32 c = 0; c < ch; ++c)
                {
                    const float v = ring[f * ch + c] * gains[c];
                    out[f * ch + c] = add ? out[f * ch + c] + v : v;
                }
        // Without this, a position not refilled in time would play its old samples again on the
        // next lap.
        std::memset(ring, 0, size_t(n) * ch * sizeof(float));
        fRead = Wrap(SInt64(fRead) + n);
        done += n;
    }
    return true;
}

IOReturn AVSyncDelayLine::ReadInputSamplesWithDelay(float* client, UInt32 firstFrame, UInt32 frameCount,
                                                    AVSyncTiming& timing, ConvertFn convert, void* context)
{
    if (fInputState == kInputIdle || !TakesInput())
        return kIOReturnSuccess;
    if (!client || !convert)
        return kIOReturnBadArgument;
    const UInt32 ch = fChannels;
    const UInt32 framesPerBuffer = timing.FramesPerBuffer();
    if (framesPerBuffer == 0 || firstFrame >= framesPerBuffer || frameCount > framesPerBuffer)
        return kIOReturnBadArgument;
    // The pattern is sent four times over at alignment, cut to the call's length: 2 words take 8
    // frames.
    const UInt32 patternFrames = UInt32(std::min<UInt64>(4ull * fPattern.size(), frameCount));

    if (fExpectedFirst >= 0 && SInt64(firstFrame) != fExpectedFirst)
    {
        SInt64 delta = SInt64(firstFrame) - fExpectedFirst;
        if (SInt64(firstFrame) >= fExpectedFirst)
            delta += framesPerBuffer;
        MovePositions(delta);
    }
    fExpectedFirst = (SInt64(firstFrame) + frameCount) % framesPerBuffer;

    bool justAligned = false;
    if (fInputState == kInputFrame1Known)
    {
        const FixedPoint64 target = fFrame1Time - timing.SamplesToCycleDuration(fInputDelay);
        const UInt32 current = timing.CurrentSampleFrame();
        // How many frames ago firstFrame was recorded: current 100 and first frame 400 in a
        // 512-frame buffer give 212.
        const UInt32 g = firstFrame < current ? current - firstFrame : current + framesPerBuffer - firstFrame;
        const FixedPoint64 firstTime = timing.CurrentCycleTime() - timing.SamplesToCycleDuration(g);
        const FixedPoint64 endTime = firstTime + timing.SamplesToCycleDuration(frameCount);
        if (Fold(endTime - target) >= FixedPoint64())
        {
            const FixedPoint64 since = Fold(firstTime - target);
            const UInt32 q = since < FixedPoint64() ? 0 : timing.CyclesToSampleDuration(since);
            // fWrite has not moved yet and stands for firstFrame, so going back q frames reaches
            // the target sample, and the extra pattern frames are skipped again below. With q =
            // 100 and 2 words, back is 108 and the first data comes from fWrite - 100. The modulo
            // keeps the step within what Wrap can correct.
            const SInt64 back = (SInt64(q) + SInt64(4) * SInt64(fPattern.size())) % SInt64(fCapacity);
            fRead = Wrap(SInt64(fWrite) - back);
            fFrame1Time = FixedPoint64();
            fInputState = kInputAligned;
            justAligned = true;
        }
    }

    // This call's frames into the ring, split at the engine buffer's end and at the ring's end.
    UInt32 done = 0;
    while (done < frameCount)
    {
        const UInt32 engineFrame = (firstFrame + done) % framesPerBuffer;
        UInt32 n = std::min(frameCount - done, framesPerBuffer - engineFrame);
        n = std::min(n, fCapacity - UInt32(fWrite));
        // The two limits on n mean convert never has to cross the end of the engine buffer or of
        // the ring.
        convert(context, &fRing[size_t(fWrite) * ch], engineFrame, n);
        fWrite = Wrap(SInt64(fWrite) + n);
        done += n;
    }

    // The ring was filled above all the same, because alignment may have to reach back to frames
    // recorded in earlier calls.
    if (fInputState != kInputAligned)
    {
        SendSyncPatternToClient(client, frameCount);
        return kIOReturnSuccess;
    }
    UInt32 from = 0;
    if (justAligned)
    {
        // The pattern leads the aligned data; its frames are skipped in the ring.
        SendSyncPatternToClient(client, patternFrames);
        fRead = Wrap(SInt64(fRead) + patternFrames);
        from = patternFrames;
    }
    while (from < frameCount)
    {
        const UInt32 n = std::min(frameCount - from, fCapacity - UInt32(fRead));
        std::memcpy(client + size_t(from) * ch, &fRing[size_t(fRead) * ch], size_t(n) * ch * sizeof(float));
        fRead = Wrap(SInt64(fRead) + n);
        from += n;
    }
    return kIOReturnSuccess;
}
