#include <gtest/gtest.h>

#include "FwStreamFixture.h"
#include "clock/MachineClock.h"
#include "engine/FireWireInputBuffer.h"
#include "SimFireWire/SimIsochStream.h"

namespace
{
// The bus cycle timer on the virtual clock.
uint32_t BusRegister()
{
    const uint64_t ticks = MachineClock::NowNs() * 24576 / 1'000'000;
    return uint32_t((ticks / 24576000) & 127) << 25 | uint32_t(ticks % 24576000 / 3072) << 12 |
           uint32_t(ticks % 3072);
}
} // namespace

// Both programs run on the simulation clock at 8000 cycles per second: the input side measures
// the interface's clock (off by some ppm) from bus-time stamps, and the transmit side, never
// refreshed, runs its two halves and then into its end, which the box and the interface notice.
TEST(SimIsochStreamPump, StreamsRunAt8000CyclesPerSecondOnTheMachineClock)
{
    MachineClock::UseVirtualClock(3'000'050'000); // mid-cycle: the pump waits for the next boundary
    {
        FakeBox box;
        FireWireOutputProgram out;
        ASSERT_EQ(out.Init(8, 32, 3, 0xF000, 1, &box), 0);
        out.SetInterSampleTime(512u * 65536u);
        FireWireInputBuffer in;
        ASSERT_EQ(in.Init(8, 3, 32 * 128000 / 41895 + 1, 32), 0);
        SimAudioStreamModel model(SimAudioStreamFormat{8, 3, 2, 0, 2, 0}, 48000);
        model.SetClockOffsetPpm(-200);
        SimIsochStreamPump pump(&model, out.GetProgramStart(), in.GetProgramStart(), &BusRegister);
        pump.Start();
        unsigned ist = 0;
        FixedPoint64 first;
        long long sn = 0;
        int measured = 0;
        for (int boundary = 0; boundary < 94; ++boundary) // 94 x 42 cycles: about half a second
        {
            MachineClock::Advance(42 * SimIsochStreamPump::kCycleNs);
            if (in.CheckSampleRate(ist, first, false, sn, 0))
            {
                ++measured;
                EXPECT_NEAR(double(ist), double(model.FramePeriodFine() >> 16), 2.0 * 65536 / 250 + 1);
                // The ring start lies within the last two buffers of bus time, or up to half a ring
                // ahead when the newest slot is in the ring's second half.
                const uint32_t now = BusRegister();
                const double nowCycles = ((now >> 12) & 0x1FFF) + (now & 0xFFF) / 3072.0;
                double age = nowCycles - double(first.GetRaw()) / 4294967296.0;
                if (age > 4000)
                    age -= 8000;
                EXPECT_GT(age, -256 / 6.0 / 2);
                EXPECT_LT(age, 2 * 42 + 2);
            }
        }
        EXPECT_GE(measured, 90);
        EXPECT_EQ(pump.Cycles(), 94u * 42u);
        EXPECT_EQ(box.fStarted, 1);
        EXPECT_EQ(box.fOverran, 1);
        EXPECT_EQ(model.Underruns(), 1u);
        EXPECT_EQ(model.TimeStampErrors(), 0u);
        EXPECT_EQ(pump.Transmitter()->GetState(), SimDCLRunner::State::kEnded);
        pump.Stop();
    }
    MachineClock::UseRealClock();
}
