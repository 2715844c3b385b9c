// The pieces of the A/V synchronisation of the video client's audio: the delay line that holds the
// video task's output back (or its input one video frame), the sync pattern written into captured
// audio, and the arithmetic that finds the frame-1 time within a block.
#pragma once

#include <cstddef>

#include "libkern/OSTypes.h"

// A ring of stereo float frames with a write position (the checkpoint) and a read position; every
// position is modulo the size. If the buffer cannot be allocated, every operation does nothing.
class DelayLine
{
public:
    DelayLine(int size, int readPosition);
    ~DelayLine();
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    int GetSize() const { return fSize; }
    int GetDelay() const;
    // read = write - d, with d kept within 0..size - 4096.
    void SetDelay(int d);
    int GetCheckPoint() const { return fWrite; }
    // Back to an earlier write position: the frames since it are mixed into, not overwritten.
    void BackUpToCheckPoint(int p);
    bool IsMixing() const { return fToMix != 0; }
    void CopyIn(const float* src, int n);
    void CopyInZeroes(int n);
    void CopyOut(float* dst, int n);
    void MixIn(const float* src, int n);

private:
    template <typename F> void Transfer(int& position, int n, F&& piece);
    int Mod(long v) const;
    int fSize;
    int fWrite = 0;
    int fRead;
    float* fBuffer = nullptr;
    int fToMix = 0;
};

// What all streams of the engine share: the output delay and input target sample the first stream
// to lock found (-1 until then), the largest block the video task wrote, and whether its output is
// being flushed.
struct AVSyncEngineValues
{
    SInt32 outputDelay = -1;
    SInt32 inputTarget = -1;
    UInt32 largestBlock = 0;
    bool flushing = false;
};

// The engine's position now: time, frame within the buffer, buffer period (0: no boundary yet).
struct AVSyncClock
{
    UInt64 now;
    UInt32 frame;
    UInt32 period;
};

// One stream's alignment of the video task's audio with its video frames. Output is held back in a
// delay line (70 ms by default, or until the frame-1 time) and then keeps that delay; input is
// delayed one video frame and can carry a sync pattern, or silence, until the frame-1 time.
class AVSyncStream
{
public:
    enum State
    {
        kDefaultDelayPending = 0,
        kSendingPattern = 1,
        kWaitingForFrame1 = 2,
        kLocked = 3,
    };
    AVSyncStream() = default;
    ~AVSyncStream();
    AVSyncStream(const AVSyncStream&) = delete;
    AVSyncStream& operator=(const AVSyncStream&) = delete;

    void StartForPlayback(UInt32 rate);
    void StartForCapture(UInt32 nsPerFrame, UInt32 rate);
    void SetVideoFrame1Timestamp(UInt64 t);
    // False (nothing changes) for a pattern that is not whole 32-bit words.
    bool StartSendingPattern(const UInt8* pattern, size_t length);
    void TearDown();

    // The video task's output block for the client position: what to mix instead of src (delayed
    // samples, or silence until locked), src itself when nothing can be done, or null with count 0
    // when the block was added to what was written for the same position.
    const float* DoOutput(const float* src, UInt32 first, UInt32& count, UInt32 positionFrame,
                          UInt32 positionLoop, UInt32 rate, AVSyncEngineValues& engine,
                          const AVSyncClock& clock);
    // The video task's input block, in place.
    void DoInput(float* buffer, UInt32 first, UInt32 count, AVSyncEngineValues& engine,
                 const AVSyncClock& clock);

    State GetState() const { return fState; }
    DelayLine* GetDelayLine() const { return fLine; }

private:
    bool CheckForTargetTime(bool input, UInt32 first, UInt32 count, const AVSyncClock& clock,
                            UInt32& n) const;

    State fState = kDefaultDelayPending;
    UInt32 fFramesCounted = 0;
    DelayLine* fLine = nullptr;
    float* fOut = nullptr;
    UInt32 fOutFrames = 0;
    UInt64 fFrame1 = 0;
    UInt8* fPattern = nullptr;
    size_t fPatternLength = 0;
    UInt32 fPatternIndex = 0;
    bool fHavePosition = false;
    UInt32 fPositionFrame = 0, fPositionLoop = 0;
    int fCheckPoint = 0;
    UInt32 fLastFirst = 0;
};

namespace PCIVideoAVSync
{
// dst[2 dstFrame + i] += src[2 srcFrame + i] for i < 2 frames.
void MixSamples(float* dst, const float* src, UInt32 dstFrame, UInt32 srcFrame, UInt32 frames);

// A sync pattern is read as 32-bit words, so its length must be a whole number of them (and at least
// one).
inline bool IsValidSyncPattern(size_t length)
{
    return length >= 4 && length % 4 == 0;
}
// Writes count stereo frames of the pattern's words (each word as both samples, bit for bit) from
// index on, cyclically. An invalid pattern writes nothing.
void SendSyncPattern(const UInt8* pattern, size_t length, UInt32& index, float* buffer, UInt32 count);

// One video frame in samples: nsPerFrame x rate / 10^9, in 64 bits.
UInt32 VideoFrameSamples(UInt32 nsPerFrame, UInt32 rate);
// Size of an output delay line at a rate: half a second plus one buffer.
inline int OutputDelayLineSize(UInt32 rate)
{
    return int(rate / 2 + 4096);
}
// The default output delay: 70 ms of frames.
inline UInt32 DefaultOutputDelay(UInt32 rate)
{
    return UInt32(UInt64(rate) * 70 / 1000);
}

// Where the frame-1 time falls in a block of count frames starting at first: false while the block
// ends before it; otherwise true with n (0..count) the frame at which it falls. current and period
// are the engine's position and buffer period (a period of 0: no boundary yet, never found);
// inputDelay is the delay line's delay for input (the block was captured that long ago).
bool FindTargetFrame(bool input, UInt32 first, UInt32 count, UInt64 now, UInt32 current, UInt32 period,
                     int inputDelay, UInt64 frame1Time, UInt32& n);
} // namespace PCIVideoAVSync
