// The delay lines that line a video client's audio up with video frames, one per stream. Output:
// the client's frames go through a ring and play so that the first one after video frame 1 is
// heard at frame 1's bus time plus the interface's output delay. Input: the client reads from a
// ring at an offset, so that the sample recorded at frame 1's time starts its data, preceded by a
// sync pattern; until the offset is known it receives the pattern only.
#pragma once

#include <vector>

#include "support/FixedPoint64.h"
#include "libkern/IOReturn.h"
#include "libkern/OSTypes.h"

// The bus clock and engine position the delay lines read; the engine answers them.
class AVSyncTiming
{
public:
    // The bus time now, in cycles (cycle count + offset / 3072), 0 to 8000.
    virtual FixedPoint64 CurrentCycleTime() = 0;
    virtual UInt32 CurrentSampleFrame() = 0;
    virtual UInt32 FramesPerBuffer() = 0;
    virtual UInt32 SampleRate() = 0;
    virtual FixedPoint64 SamplesToCycleDuration(UInt32 frames) = 0;
    virtual UInt32 CyclesToSampleDuration(FixedPoint64 cycles) = 0;

protected:
    virtual ~AVSyncTiming() = default;
};

class AVSyncDelayLine
{
public:
    enum OutputState : UInt32
    {
        kOutputWaiting = 0,
        kOutputFrame1Known = 1,
        kOutputAligned = 2,
        kOutputOff = 3,
    };
    enum InputState : UInt32
    {
        kInputIdle = 0,
        kInputPattern = 1,
        kInputFrame1Known = 2,
        kInputAligned = 3,
    };
    static constexpr UInt32 kRingBuffers = 10;       // ring capacity in engine buffers
    static constexpr UInt32 kMaxPatternWords = 1024; // longest sync pattern a client may give
    static constexpr UInt32 kMaxChannels = 64;

    explicit AVSyncDelayLine(bool output) : fOutput(output) {}

    // Output delays of 1-39 become 40 below 20 and 0 from 20; 0 and values above 40 stay.
    static UInt32 MapOutputDelay(UInt32 delay);

    // (Re)allocates the ring for 10 engine buffers when its capacity changes; the ring comes
    // cleared and its positions at 0. False when it cannot be had (the line is then off).
    bool AllocateOutputMixDelayBuffer(UInt32 framesPerBuffer, UInt32 channels, UInt32 boxOutputDelay);
    bool AllocateInputDelayBuffer(UInt32 framesPerBuffer, UInt32 channels, UInt32 inputDelay);
    void FreeDelayBuffer();
    bool HasRing() const { return !fRing.empty(); }

    void StartingAudioForVideoClient();
    void StoppingAudioForVideoClient();
    void SetVideoFrame1Timestamp(UInt32 timestamp);
    // The pattern is the data's 32-bit words; data must hold at least one and at most
    // kMaxPatternWords (kIOReturnBadArgument otherwise, with nothing changed). Null data keeps
    // the pattern.
    IOReturn SetInsertAVSyncPattern(const void* data, UInt32 length, bool insert);

    // Output: whether this client's mixing goes through the ring (else the normal path).
    bool TakesOutput() const { return fOutput && !fRing.empty() && fOutputState != kOutputOff; }
    // Stores (add false) or adds the delayed frames into mix (the call's first frame at mix[0]),
    // scaled per channel pair by gains. Answers false when the client falls back to normal
    // mixing (nothing written).
    bool MixOutputSamplesWithDelay(const float* source, float* mix, UInt32 firstFrame, UInt32 frameCount,
                                   const float* pairGains, bool add, AVSyncTiming& timing);

    // Input. convert fills frames of the engine buffer (from first, count) into destination.
    using ConvertFn = void (*)(void* context, float* destination, UInt32 firstFrame, UInt32 frames);
    bool TakesInput() const { return !fOutput && !fRing.empty() && fInputDelay != 0; }
    IOReturn ReadInputSamplesWithDelay(float* client, UInt32 firstFrame, UInt32 frameCount,
                                       AVSyncTiming& timing, ConvertFn convert, void* context);
    void SendSyncPatternToClient(float* destination, UInt32 frames);

    UInt32 GetAVSyncOutputState() const { return fOutput ? fOutputState : 0; }
    UInt32 GetAVSyncInputState() const { return fOutput ? 0 : fInputState; }
    void SetAVSyncOutputState(UInt32 state) { fOutputState = state; }
    void SetAVSyncInputState(UInt32 state) { fInputState = state; }
    UInt32 GetOutputDelay() const { return fOutputDelay; }
    UInt32 GetCapacity() const { return fCapacity; }
    SInt32 GetReadPosition() const { return fRead; }
    SInt32 GetWritePosition() const { return fWrite; }
    bool IsVideoClientActive() const { return fVideoClientActive; }

private:
    bool Allocate(UInt32 framesPerBuffer, UInt32 channels);
    void ClearRing();
    SInt32 Wrap(SInt64 position) const;
    void MovePositions(SInt64 delta);

    bool fOutput;
    std::vector<float> fRing;
    UInt32 fChannels = 0;
    UInt32 fCapacity = 0;
    SInt32 fRead = 0;
    SInt32 fWrite = 0;
    SInt64 fExpectedFirst = -1; // -1: none yet
    UInt32 fWaitingFrames = 0;
    UInt32 fOutputDelay = 0;
    UInt32 fInputDelay = 0;
    UInt32 fOutputState = kOutputOff;
    UInt32 fInputState = kInputIdle;
    bool fVideoClientActive = false;
    UInt32 fFrame1Stamp = 0;
    FixedPoint64 fFrame1Time;
    bool fFrame1Seen = false;
    std::vector<UInt32> fPattern = std::vector<UInt32>(2, 0);
    UInt32 fPatternIndex = 0;
};
