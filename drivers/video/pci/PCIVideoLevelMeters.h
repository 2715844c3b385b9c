// The OQL-SDI card's hardware meters: eight input levels (channels 1-8), eight input-present
// lights (9-16) and sixteen output-present lights. The card does not measure: the audio engine
// scans its DMA buffers and sends an 8-byte message as a timed packet of type 0.
//
// Threads: input scans and the message are built on the interrupt work loop; output scans come
// from the sound system's output threads, and the lock keeps each output meter's (start, end)
// consistent between the two.
#pragma once

#include "libkern/OSTypes.h"
#include "workloop/IOLocks.h"

// In a namespace of its own: the audio driver's level meters, linked into the same programs, are
// another class of the same name.
namespace PCIVideo
{

// Byte 0 is the payload's lowest byte.
struct LevelMeterMessage
{
    UInt8 bytes[8];
    UInt64 Payload() const;
};

class LevelMeters
{
public:
    static constexpr UInt64 kPresentHoldNs = 50000000ULL;  // 50 ms lit after the last loud sample
    static constexpr float kPresentThreshold = 1.0f / 128; // output magnitude that counts as signal

    class LevelMeter
    {
    public:
        void Decay() { fPeak = (fPeak * 3) >> 2; }
        // n input frames (56-byte stride) at samples: the peak of their most significant bytes.
        void ScanInput(const UInt8* samples, UInt32 n);
        UInt32 GetValue() const { return LevelCode(fPeak); }
        UInt32 fPeak = 0;
    };
    class InputPresentMeter
    {
    public:
        void Decay() { fPresent = 0; }
        void ScanInput(const UInt8* samples, UInt32 n);
        bool GetValue() const { return fPresent != 0; }
        UInt8 fPresent = 0;
    };
    class OutputPresentMeter
    {
    public:
        void SetSignalPresent(UInt64 now, UInt64 t);
        bool GetValue(UInt64 now) const { return fStart <= now && now < fEnd; }
        void Clear() { fStart = fEnd = 0; }
        UInt64 fStart = 0;
        UInt64 fEnd = 0;
    };

    static constexpr UInt64 kTickNs = 33000000ULL;
    static constexpr UInt64 kMinimumWaitNs = 2000000ULL;
    // The meter tick after `previous`: 33 ms on, but no sooner than 2 ms from now.
    static UInt64 NextWakeTime(UInt64 previous, UInt64 now);
    // Whether a message due now must wait for the next time-code poll: the card's serial port is
    // busy from 5 ms to 28 ms after each poll.
    static bool MustDeferForTimeCodePoll(UInt64 now, UInt64 lastPoll);

    // The code a peak shows on the card (0-4).
    static UInt32 LevelCode(UInt32 peak);

    LevelMeters() = default;
    ~LevelMeters();
    LevelMeters(const LevelMeters&) = delete;
    LevelMeters& operator=(const LevelMeters&) = delete;
    // Allocates the lock; false when it could not.
    bool Init();
    void Start() { fScanPosition = 0; }
    // Clears every level and present flag; no output is present any more.
    void Stop();

    // One meter tick's input scan of the input DMA buffer: decays, then (when active) scans from the
    // stored position up to currentFrame, wrapping; equal positions scan the whole buffer.
    void ScanInput(bool active, const UInt8* inputBuffer, UInt32 currentFrame, int hdmiChannel);
    void ScanInputFrames(const UInt8* inputBuffer, UInt32 first, UInt32 n, int hdmiChannel);
    // A stream's float mix (2 channels a frame): lights the outputs from firstChannel (1-based) whose
    // first loud sample in first..first+count plays at now + its distance from currentFrame.
    void ScanOutput(const float* mix, UInt32 firstChannel, UInt32 channels, UInt32 first, UInt32 count,
                    UInt64 now, UInt32 currentFrame, UInt32 period);
    void GetMeterBits(LevelMeterMessage& message, UInt64 now);

    LevelMeter fLevel[8];
    InputPresentMeter fInputPresent[8];
    OutputPresentMeter fOutputPresent[16];
    UInt32 fScanPosition = 0;

private:
    IOLock* fLock = nullptr;
};

} // namespace PCIVideo
