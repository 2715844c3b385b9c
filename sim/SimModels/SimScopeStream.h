// The oscilloscope stream of the simulated effects interfaces: the left and right 24-bit samples
// the interface puts into every input frame (a chosen waveform, frequency and amplitude), and the
// 388-byte scope records a driver hands out of them, with a chosen delivery: whole records as
// the frames arrive, partial records, records in bursts, or none at all (starvation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SimScopeSignal
{
    enum Waveform : uint8_t
    {
        kRamp = 0,   // left: the frame index, right: its complement (24 bits, wrapping)
        kSine = 1,   // amplitude x sin(2 pi frequency n / rate); right inverted
        kSquare = 2, // +amplitude for the first half of each period, -amplitude for the second
        kSilence = 3
    };
    Waveform waveform = kRamp;
    double frequency = 1000.0; // hertz
    double amplitude = 0.5;    // of full scale, 0 to 1
    double sampleRate = 48000.0;

    // Where frame n lies in its period, 0 to 1.
    double Phase(uint64_t n) const;
    // The two signed 24-bit samples of frame n (left, right).
    int32_t Left(uint64_t n) const;
    int32_t Right(uint64_t n) const;
    // The same as the interface sends them: 24 bits, most significant byte first in the frame.
    uint32_t LeftWord(uint64_t n) const { return uint32_t(Left(n)) & 0xFFFFFF; }
    uint32_t RightWord(uint64_t n) const { return uint32_t(Right(n)) & 0xFFFFFF; }

    // Reads "ramp", "silence", or "sine|square FREQUENCY [AMPLITUDE]"; false (and the signal
    // unchanged) for anything else: an unknown word, a frequency not above 0 or above half the
    // rate, an amplitude outside 0 to 1.
    bool Parse(std::string const& text);
    // The signal named by the environment's ORVO_SIM_SCOPE, or the ramp when it names none.
    static SimScopeSignal FromEnvironment();
};

// The scope records as a driver hands them out (bytes per channel, 64 left and 64 right samples
// of three bytes), made from a signal on a clock the caller moves.
class SimScopePackets
{
public:
    static constexpr uint32_t kRecordBytes = 388;
    static constexpr uint32_t kFramesPerRecord = 64;

    enum Delivery : uint8_t
    {
        kWhole = 0,   // a record of 64 frames whenever 64 have arrived
        kPartial = 1, // whatever has arrived, up to 64 frames: short records between whole ones
        kBursts = 2,  // nothing for burstGap seconds, then everything that arrived meanwhile
        kStarve = 3   // nothing, ever
    };

    explicit SimScopePackets(SimScopeSignal const& signal = {}) : fSignal(signal) {}

    void SetSignal(SimScopeSignal const& signal) { fSignal = signal; }
    void SetDelivery(Delivery delivery) { fDelivery = delivery; }
    void SetBurstGap(double seconds) { fBurstGap = seconds; }
    // The byte count written into every record from now on instead of the true one (a faulty
    // driver); 0 goes back to the true count.
    void SetCountOverride(uint32_t count) { fCountOverride = count; }

    // Moves the clock on: the frames of that time arrive.
    void Advance(double seconds);
    // The next record into out (388 bytes); its byte count is 0 when nothing is handed out.
    void Next(uint8_t* out);
    // Frames arrived and not yet handed out; frames handed out in all.
    uint64_t Waiting() const { return fArrived - fTaken; }
    uint64_t Taken() const { return fTaken; }

private:
    SimScopeSignal fSignal;
    Delivery fDelivery = kWhole;
    double fBurstGap = 0.2;
    uint32_t fCountOverride = 0;
    double fNow = 0;
    double fFramesDue = 0; // fractional frames of the time advanced
    uint64_t fArrived = 0;
    uint64_t fTaken = 0;
    double fBurstOpenAt = 0;
    bool fBurstOpen = false;
};
