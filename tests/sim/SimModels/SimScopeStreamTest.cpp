// The simulated scope stream: the waveforms as 24-bit samples, the settings text, and the records
// a driver hands out under each delivery.
#include "SimModels/SimScopeStream.h"

#include "SimModels/SimFxDSPModel.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
int32_t Sample(uint8_t const* p)
{
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8) >> 8;
}
uint32_t Count(uint8_t const* record)
{
    uint32_t n;
    std::memcpy(&n, record, sizeof n);
    return n;
}
} // namespace

TEST(SimScopeSignal, WaveformsAsSamples)
{
    SimScopeSignal ramp;
    EXPECT_EQ(ramp.LeftWord(5), 5u);
    EXPECT_EQ(ramp.RightWord(5), 0xFFFFFAu);
    EXPECT_EQ(ramp.Left(0x800000), -0x800000) << "the ramp wraps through the negative half";

    SimScopeSignal sine{.waveform = SimScopeSignal::kSine, .frequency = 12000, .amplitude = 1.0};
    EXPECT_EQ(sine.Left(0), 0);
    EXPECT_EQ(sine.Left(1), 8388607) << "a quarter period at 48 kHz is full scale";
    EXPECT_EQ(sine.Right(1), -8388607);
    EXPECT_EQ(sine.RightWord(1), 0x800001u);

    SimScopeSignal square{.waveform = SimScopeSignal::kSquare, .frequency = 1000, .amplitude = 0.5};
    EXPECT_EQ(square.Left(0), 4194304);
    EXPECT_EQ(square.Left(23), 4194304);
    EXPECT_EQ(square.Left(24), -4194304) << "the second half of a 48-frame period";
    SimScopeSignal silence{.waveform = SimScopeSignal::kSilence};
    EXPECT_EQ(silence.Left(7) | silence.Right(7), 0);
}

TEST(SimScopeSignal, SettingsText)
{
    struct Case
    {
        const char* text;
        bool ok;
        SimScopeSignal::Waveform waveform = SimScopeSignal::kSilence;
        double frequency = 0, amplitude = 0;
    };
    const Case cases[] = {
        {.text = "sine 440 0.25",
         .ok = true,
         .waveform = SimScopeSignal::kSine,
         .frequency = 440,
         .amplitude = 0.25},
        {.text = "square 100",
         .ok = true,
         .waveform = SimScopeSignal::kSquare,
         .frequency = 100,
         .amplitude = 0.5},
        {.text = "silence",
         .ok = true,
         .waveform = SimScopeSignal::kSilence,
         .frequency = 1000,
         .amplitude = 0.5},
        {.text = "sine 0", .ok = false},
        {.text = "sine 30000", .ok = false},
        {.text = "sine 100 1.5", .ok = false},
        {.text = "sine 100 0.5 extra", .ok = false},
        {.text = "sine nan", .ok = false},
        {.text = "noise", .ok = false},
        {.text = "", .ok = false},
    };
    for (Case const& c : cases)
    {
        SimScopeSignal s;
        EXPECT_EQ(s.Parse(c.text), c.ok) << c.text;
        if (!c.ok)
        {
            EXPECT_EQ(s.waveform, SimScopeSignal::kRamp) << c.text << ": left unchanged";
            continue;
        }
        EXPECT_EQ(s.waveform, c.waveform) << c.text;
        EXPECT_EQ(s.frequency, c.frequency) << c.text;
        EXPECT_EQ(s.amplitude, c.amplitude) << c.text;
    }
}

TEST(SimScopePackets, DeliveriesHandOutWhatArrived)
{
    uint8_t record[SimScopePackets::kRecordBytes];
    SimScopePackets whole;
    whole.Advance(0.05); // 2400 frames at 48 kHz
    int records = 0;
    for (whole.Next(record); Count(record) != 0; whole.Next(record))
    {
        EXPECT_EQ(Count(record), 192u);
        EXPECT_EQ(Sample(record + 4), int32_t(64 * records)) << "the ramp goes on from record to record";
        ++records;
    }
    EXPECT_EQ(records, 37);
    EXPECT_EQ(whole.Waiting(), 32u) << "half a record waits for more frames";

    SimScopePackets partial;
    partial.SetDelivery(SimScopePackets::kPartial);
    partial.Advance(0.05);
    uint64_t frames = 0;
    for (partial.Next(record); Count(record) != 0; partial.Next(record))
        frames += Count(record) / 3;
    EXPECT_EQ(frames, 2400u) << "the last record is a short one of 32 frames";

    SimScopePackets bursts;
    bursts.SetDelivery(SimScopePackets::kBursts);
    bursts.SetBurstGap(0.2);
    bursts.Advance(0.25);
    int burst = 0;
    for (bursts.Next(record); Count(record) != 0; bursts.Next(record))
        ++burst;
    EXPECT_EQ(burst, 187) << "everything of a quarter second at once";
    bursts.Advance(0.1);
    bursts.Next(record);
    EXPECT_EQ(Count(record), 0u) << "the gap after a burst";
    bursts.Advance(0.15);
    bursts.Next(record);
    EXPECT_EQ(Count(record), 192u) << "the next burst";

    SimScopePackets starve;
    starve.SetDelivery(SimScopePackets::kStarve);
    starve.Advance(1.0);
    std::memset(record, 0xAB, sizeof record);
    starve.Next(record);
    EXPECT_EQ(Count(record), 0u);
    EXPECT_EQ(record[4], 0) << "an empty record is zeroed";

    SimScopePackets faulty;
    faulty.SetCountOverride(400);
    faulty.Advance(0.01);
    faulty.Next(record);
    EXPECT_EQ(Count(record), 400u) << "the count a faulty driver writes";
    EXPECT_EQ(faulty.Taken(), 64u);
}

TEST(SimScopeSignal, TheInterfaceSendsTheChosenSignalInItsFrames)
{
    SimFxDSPModel fx(false);
    EXPECT_EQ(fx.ScopeSignal().waveform, SimScopeSignal::kRamp) << "power on";
    fx.SetScopeSignal(
        {.waveform = SimScopeSignal::kSquare, .frequency = 1000, .amplitude = 0.5, .sampleRate = 1});
    EXPECT_EQ(fx.ScopeSignal().sampleRate, 48000.0) << "the rate stays the stream's";
    std::vector<uint8_t> frame(64, 0);
    for (uint64_t n : {0u, 30u})
    {
        fx.WriteInputStatus(frame.data(), uint32_t(frame.size()), n, 0);
        const int32_t want = n < 24 ? 4194304 : -4194304;
        EXPECT_EQ(Sample(frame.data() + SimFxDSPModel::kScopeByte), want) << "frame " << n;
        EXPECT_EQ(Sample(frame.data() + SimFxDSPModel::kScopeByte + 3), -want) << "frame " << n;
    }
}
