// The input watcher feeds the time code it finds in the input stream to the time-code manager:
// transition marks of a dedicated time-code input, read frame by frame from a ring of packets,
// decode to the code that was sent, and the watcher answers the reader's position.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/InputBuffer.h"
#include "engine/InputBufferWatcher.h"
#include "engine/SmpteManager.h"
#include "engine/SmpteSlave.h"
#include "engine/SmpteTimeCode.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace watchertimecodetest
{
namespace
{
constexpr SInt32 kFrames = 8;   // frames per packet
constexpr SInt32 kQuadlets = 3; // per frame: time stamp, time-code word, one more
constexpr SInt32 kSlots = 64;   // ring
constexpr SInt32 kPerFill = 16; // slots the buffer collects between two looks
constexpr UInt32 kRate = 48000;
constexpr UInt64 kTicksPerSample = 512; // 24.576 MHz / 48 kHz

// Slots laid out as on FireWire; every frame's time stamp follows from its sample number.
class TimeCodeRing : public InputBuffer
{
public:
    TimeCodeRing()
    {
        InitInputBuffer(kFrames, kQuadlets, kSlots, 4, 2);
        fPackets.assign(kSlots, std::vector<UInt8>(4 * GetQuadletsPerPacket() + 4, 0));
        fFirstSample.assign(kSlots, 0);
    }
    void ChaseInputPackets() override {}
    bool CheckSampleRate(unsigned&, FixedPoint64&, bool, long long&, int) override { return false; }
    void* GetPacket(unsigned slot) override
    {
        return slot < fPackets.size() ? fPackets[slot].data() : nullptr;
    }
    CycleTime GetSampleTimeStamp(unsigned slot, int frame, int) override
    {
        const UInt64 ticks = (fFirstSample[slot] + UInt64(frame)) * kTicksPerSample;
        return {UInt32((ticks / 3072) % 8000) * 4096, UInt32(ticks % 3072) * 65536};
    }
    // Fills the next slot with the frames from sample n on; frameWord(n) gives the time-code word
    // of frame n (0: no transition).
    template <class F> void Fill(UInt64 n, F&& frameWord)
    {
        const SInt32 slot = fNext;
        fFirstSample[slot] = n;
        for (SInt32 f = 0; f < kFrames; ++f)
        {
            UInt8* frame = fPackets[slot].data() + 4 * GetFirstFrameQuadlet() + f * GetBytesPerFrame();
            const UInt16 v = frameWord(n + UInt64(f));
            frame[4] = UInt8(v & 0xFF); // least significant byte first
            frame[5] = UInt8(v >> 8);
        }
        fNext = (fNext + 1) % kSlots;
        fNewestCountedSlot = fNext;
    }

private:
    std::vector<std::vector<UInt8>> fPackets;
    std::vector<UInt64> fFirstSample;
    SInt32 fNext = 0;
};

struct DedicatedServices : SmpteManagerServices
{
    bool Gestalt(UInt32 selector) override { return selector == 5; } // a dedicated time-code input
};

class TimeCodeBox : public InputBufferWatcherBox
{
public:
    explicit TimeCodeBox(SmpteManager* manager) : fManager(manager) {}
    UInt32 GetAddressSource() const override { return fAddressSource; }
    int GetInputPreQueueCycles() const override { return 0; }
    SmpteManager* GetSmpteManager() const override { return fManager; }
    UInt32 fAddressSource = 2;

private:
    SmpteManager* fManager;
};

// The transitions of biphase-mark LTC at fps frames per second from the start frame: at every bit
// boundary and in the middle of every 1 bit.
class LtcTransitions
{
public:
    LtcTransitions(UInt32 fps, UInt32 startFrame)
        : fBitLength(double(kRate) / (fps * 80.0)), fFps(fps), fStart(startFrame)
    {
    }
    // The word a dedicated input reports for sample n: the edge flag and the transition's position
    // within the sample (1024 steps at 48 kHz), or 0 when no transition falls into the sample.
    UInt16 Word(UInt64 n) const
    {
        const UInt64 bit = UInt64(double(n) / fBitLength);
        for (UInt64 b = bit; b <= bit + 1; ++b)
            for (double at : {double(b) * fBitLength, (double(b) + 0.5) * fBitLength})
            {
                const bool isMid = at != double(b) * fBitLength;
                if (isMid && !Bit(b))
                    continue;
                if (at >= double(n) && at < double(n) + 1.0)
                    return UInt16(0x8000 | UInt16((at - double(n)) * 1024.0));
            }
        return 0;
    }

private:
    int Bit(UInt64 k) const
    {
        const UInt32 index = UInt32(k % 80);
        if (index >= 64)
            return (0xBFFC >> (index - 64)) & 1;
        const SmpteDigits d = SmpteFrameToDigits(fStart + UInt32(k / 80), fFps * 100, false);
        const UInt32 fields[8][3] = {{0, 4, d.framesUnits},  {8, 2, d.framesTens},    {16, 4, d.secondsUnits},
                                     {24, 3, d.secondsTens}, {32, 4, d.minutesUnits}, {40, 3, d.minutesTens},
                                     {48, 4, d.hoursUnits},  {56, 2, d.hoursTens}};
        for (const auto& f : fields)
            if (index >= f[0] && index < f[0] + f[1])
                return (f[2] >> (index - f[0])) & 1;
        return 0;
    }

    double fBitLength;
    UInt32 fFps;
    UInt32 fStart;
};

// Code at 25 and 30 frames per second from 01:00:00:00 through the dedicated input: after three
// seconds the reader plays, shows the sent hour and minute, and the watcher's sample number (the
// reader's) lies within a few frames of the code's position.
TEST(WatcherTimeCodeTest, DedicatedInputEdgesDecodeThroughTheWatcher)
{
    using namespace OrvoCoreAudio;
    struct Case
    {
        const char* name;
        UInt32 fps, rate, format;
    };
    const Case cases[] = {
        {.name = "25 fps", .fps = 25, .rate = kFrameRate25, .format = kFrameFormat25},
        {.name = "30 fps", .fps = 30, .rate = kFrameRate30, .format = kFrameFormat30},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DedicatedServices services;
        SmpteManager manager(&services);
        ASSERT_EQ(manager.GetSMPTESource(), long(kSmpteDedicated));
        manager.SetSampleRate(kRate);
        manager.SetFrameRate(c.rate, c.format, false);
        TimeCodeBox box(&manager);
        TimeCodeRing ring;
        InputBufferWatcher watcher;
        watcher.Init(&ring, &box);
        watcher.SampleRateWasChecked(0x2000000); // 48 kHz

        const UInt32 start = c.fps * 3600;
        const LtcTransitions code(c.fps, start);
        UInt64 n = 0;
        long long answer = 0;
        while (n < 3 * kRate)
        {
            for (SInt32 s = 0; s < kPerFill; ++s, n += kFrames)
                ring.Fill(n, [&](UInt64 k) { return code.Word(k); });
            answer = watcher.GetSampleNumber();
        }
        EXPECT_EQ(watcher.GetScanPosition(), ring.GetNewestCountedSlot());
        EXPECT_EQ(manager.GetTransportState(), 3u) << "reader state " << manager.Reader().GetReaderState();
        const SmpteDigits& d = manager.Reader().GetDigits();
        EXPECT_EQ(d.hoursTens * 10 + d.hoursUnits, 1);
        EXPECT_EQ(d.minutesTens * 10 + d.minutesUnits, 0);
        const double sent = double(start) + double(n) * c.fps / kRate; // frames of code so far
        EXPECT_NEAR(double(manager.Reader().GetFrameCount()), sent, 3.0);
        EXPECT_NEAR(double(answer) * c.fps / kRate, sent, 3.0) << "sample number " << answer;
    }
}

// Without a time-code manager, or with neither input selected, the watcher only catches up with
// the buffer and knows no position.
TEST(WatcherTimeCodeTest, WithoutAManagerOrAnInputThereIsNoPosition)
{
    TimeCodeRing ring;
    TimeCodeBox none(nullptr);
    InputBufferWatcher watcher;
    watcher.Init(&ring, &none);
    for (SInt32 s = 0; s < kPerFill; ++s)
        ring.Fill(UInt64(s) * kFrames, [](UInt64) { return UInt16(0x8000); });
    EXPECT_EQ(watcher.GetSampleNumber(), 0);
    EXPECT_EQ(watcher.GetScanPosition(), ring.GetNewestCountedSlot());

    DedicatedServices services;
    SmpteManager manager(&services);
    manager.SetSMPTESource(0);
    TimeCodeBox box(&manager);
    InputBufferWatcher counting;
    counting.Init(&ring, &box);
    const UInt64 before = manager.Reader().GetSampleCounter();
    for (SInt32 s = 0; s < kPerFill; ++s)
        ring.Fill(UInt64(s) * kFrames, [](UInt64) { return UInt16(0x8000); });
    EXPECT_EQ(counting.GetSampleNumber(), 0);
    // The reader's time still runs: one sample per base-rate frame.
    EXPECT_EQ(manager.Reader().GetSampleCounter() - before, UInt64(kPerFill * kFrames));
}
} // namespace
} // namespace watchertimecodetest
