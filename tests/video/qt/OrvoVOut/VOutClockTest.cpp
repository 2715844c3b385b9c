// The video output's clock: the PCI time source on scripted card readings (counting nominal frame
// durations, interpolating within a frame, standing still without signal, never going back), the
// FireWire time source from frame-boundary cycle times, and the component before the output plays.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "OrvoVOut/VOutClock.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace voutclocktest
{
namespace
{
// The card's readings as a test scripts them.
struct Card
{
    bool signal = true;
    double rate = 25;
    uint32_t counter = 0;
    uint64_t boundary = 0;
    uint32_t frameNs = 40000000;
    uint64_t now = 0;
};

class ScriptedPCIClock : public PCIClockImpl
{
public:
    explicit ScriptedPCIClock(Card& card) : PCIClockImpl(VideoConfigPtr()), fCard(card) {}
    int64_t Time()
    {
        TimeRecord t{};
        EXPECT_EQ(GetTime(&t), noErr);
        EXPECT_EQ(t.scale, 30000);
        return WideToInt64(t.value);
    }

protected:
    bool HasSignal() override { return fCard.signal; }
    double PlaybackRate() override { return fCard.rate; }
    void FrameTimeInfo(uint32_t& counter, uint64_t& boundary, uint32_t& frameNs) override
    {
        counter = fCard.counter;
        boundary = fCard.boundary;
        frameNs = fCard.frameNs;
    }
    uint64_t Now() override { return fCard.now; }

private:
    Card& fCard;
};

constexpr uint64_t kFrame = 40000000; // 25 frames per second, in ns
constexpr int64_t Ticks(uint64_t ns)
{
    return int64_t(ns * 3 / 100000); // 30000 per second
}

// Moves the card on by whole frames, the host clock to a point within the last one.
void Advance(Card& card, uint32_t frames, uint64_t into = 0)
{
    card.counter += frames;
    card.boundary += frames * kFrame;
    card.now = card.boundary + into;
}
} // namespace

TEST(PCIClock, CountsNominalFramesFromTheFirstRunningReadingAndInterpolates)
{
    Card card;
    card.counter = 100;
    card.boundary = 1000000000;
    card.now = card.boundary + 5000000;
    ScriptedPCIClock clock(card);
    EXPECT_EQ(clock.Time(), 0) << "the first reading starts the count";
    Advance(card, 3, 10000000);
    EXPECT_EQ(clock.Time(), Ticks(3 * kFrame + 10000000));
    card.now += 20000000;
    EXPECT_EQ(clock.Time(), Ticks(3 * kFrame + 30000000)) << "within a frame the host clock counts";
}

TEST(PCIClock, StandsStillWithoutSignalAndNeverGoesBack)
{
    Card card;
    card.boundary = 1000000000;
    card.now = card.boundary;
    ScriptedPCIClock clock(card);
    clock.Time();
    Advance(card, 2, 30000000);
    const int64_t before = clock.Time();
    card.signal = false;
    for (int i = 0; i < 3; i++)
    {
        card.now += kFrame;
        EXPECT_EQ(clock.Time(), before) << "no signal: the time stands";
    }
    card.signal = true;
    // The host clock ran ahead of the frame count; a counter that then steps by only one frame
    // must not take the time back.
    card.now = card.boundary + 5 * kFrame;
    const int64_t ahead = clock.Time();
    Advance(card, 1);
    EXPECT_GE(clock.Time(), ahead);
    // A counter that jumps far ahead moves the time on by the frames it counted.
    Advance(card, 1000);
    EXPECT_GE(clock.Time(), Ticks(1003 * kFrame));
}

// Without a usable playback rate (none set, 0) the card's own frame duration counts the frames.
TEST(PCIClock, ARateOfZeroCountsTheCardsFrameDuration)
{
    for (double rate : {0.0, -1.0, 1e-12})
    {
        SCOPED_TRACE("rate " + std::to_string(rate));
        Card card;
        card.rate = rate;
        card.boundary = 1000000000;
        card.now = card.boundary;
        ScriptedPCIClock clock(card);
        clock.Time();
        Advance(card, 5);
        EXPECT_EQ(clock.Time(), Ticks(5 * kFrame));
    }
}

// Past about 85 hours a 64-bit product of nanoseconds and the scale would overflow.
TEST(PCIClock, TimesPastEightyFiveHoursStayExact)
{
    constexpr uint64_t kHour = 3600ull * 1000000000ull;
    for (uint64_t hours : {1ull, 85ull, 86ull, 200ull, 5000ull})
    {
        SCOPED_TRACE(std::to_string(hours) + " h");
        EXPECT_EQ(PCIClockImpl::ToTimeValue(hours * kHour), int64_t(hours * 3600 * 30000));
    }
    Card card;
    card.boundary = 1000000000;
    card.now = card.boundary;
    ScriptedPCIClock clock(card);
    clock.Time();
    const uint32_t frames = 100 * 3600 * 25; // 100 hours
    Advance(card, frames);
    EXPECT_EQ(clock.Time(), int64_t(100) * 3600 * 30000);
}

TEST(FireWireClock, CycleTimeDifferencesInSeconds)
{
    auto cycleTime = [](uint32_t seconds, uint32_t cycles, uint32_t offset)
    { return seconds << 25 | cycles << 12 | offset; };
    struct Case
    {
        const char* what;
        uint32_t to, from;
        double seconds;
    };
    const Case cases[] = {
        {"one cycle", cycleTime(0, 1, 0), cycleTime(0, 0, 0), 1 / 8000.0},
        {"offsets", cycleTime(0, 0, 3000), cycleTime(0, 0, 72), 2928 / 24576000.0},
        {"an offset borrow", cycleTime(0, 5, 0), cycleTime(0, 4, 3071), 1 / 24576000.0},
        {"cycles wrap at a second", cycleTime(1, 10, 0), cycleTime(0, 7990, 0), 20 / 8000.0},
        {"the seconds field is ignored", cycleTime(5, 100, 0), cycleTime(2, 0, 0), 100 / 8000.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(FireWireClockImpl::SubTimestamp(c.to, c.from), c.seconds, 1e-12);
    }
}

TEST(FireWireClock, CountsSecondsBetweenFrameBoundaries)
{
    FireWireClockImpl clock{VideoIsocPtr()};
    TimeRecord t{};
    EXPECT_EQ(clock.GetTime(&t), noErr);
    EXPECT_EQ(WideToInt64(t.value), 0);
    clock.UpdateFrameBoundryTime(100 << 12); // the first boundary only starts the count
    clock.UpdateFrameBoundryTime(500 << 12); // 400 cycles: 50 ms
    ASSERT_EQ(clock.GetTime(&t), noErr);
    EXPECT_EQ(t.scale, 30000);
    EXPECT_GE(WideToInt64(t.value), 1500);
}

// Frame boundaries arrive on the video library's thread while the host reads the time: the time
// read never goes back.
TEST(FireWireClock, BoundariesOnAnotherThreadKeepTheTimeMonotonic)
{
    FireWireClockImpl clock{VideoIsocPtr()};
    std::atomic<bool> done{false};
    std::thread boundaries(
        [&]
        {
            uint32_t cycles = 0;
            for (int i = 0; i < 20000; i++)
            {
                cycles = (cycles + 267) % 8000;
                clock.UpdateFrameBoundryTime(cycles << 12);
            }
            done = true;
        });
    int64_t last = 0;
    while (!done)
    {
        TimeRecord t{};
        clock.GetTime(&t);
        EXPECT_GE(WideToInt64(t.value), last);
        last = WideToInt64(t.value);
    }
    boundaries.join();
    TimeRecord t{};
    clock.GetTime(&t);
    EXPECT_NEAR(double(WideToInt64(t.value)), 19999 * 267 / 8000.0 * 30000, 2);
}

// The clock follows a playing video output: before any output plays there is no device.
TEST(VOutClockComponent, OpeningBeforeTheOutputPlaysAnswersNoHardware)
{
    ASSERT_NE(OrvoVideoClockRegister(), nullptr);
    EXPECT_EQ(OrvoVideoClockRegister(), OrvoVideoClockRegister()) << "registered once";
    ComponentDescription d{clockComponentType, VOutClock::kSubType, VOutClock::kManufacturer, 0, 0};
    Component c = FindNextComponent(nullptr, &d);
    ASSERT_NE(c, nullptr);
    ComponentInstance clock = nullptr;
    EXPECT_EQ(OpenAComponent(c, &clock), noHardwareErr);
    EXPECT_EQ(clock, nullptr);
    UnregisterComponent(c);
}
} // namespace voutclocktest
