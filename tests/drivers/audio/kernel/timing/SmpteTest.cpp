// Time code: the generator's frame and waveform, and the reader decoding what the generator made,
// in analog form through the reader's filter and as edge times, at every rate.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "engine/SmpteGenerator.h"
#include "engine/SmpteManager.h"
#include "engine/SmpteSlave.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSNumber.h"

namespace
{
using namespace OrvoCoreAudio;

std::string Text(const SmpteDigits& d)
{
    char s[40];
    std::snprintf(s, sizeof s, "%d%d:%d%d:%d%d:%d%d", d.hoursTens, d.hoursUnits, d.minutesTens,
                  d.minutesUnits, d.secondsTens, d.secondsUnits, d.framesTens, d.framesUnits);
    return s;
}

// Bus time of a sample (cycle count in bits 12-24, offset in bits 0-11) at a rate.
UInt32 SampleTime(UInt64 sample, UInt32 rate)
{
    const UInt64 ticks = sample * 24576000 / rate;
    return UInt32(((ticks / 3072) % 8000) << 12 | (ticks % 3072));
}

unsigned Span(UInt32 rate)
{
    return unsigned(24576000ull * 65536 / rate);
}

// Feeds analog samples to a reader in packets as the input watcher does.
struct AnalogFeed
{
    SmpteSlave& reader;
    UInt32 rate;
    UInt64 sample = 0;
    static constexpr int kPacket = 256;

    void Feed(const std::vector<SInt16>& samples)
    {
        reader.SetMinimumBufferSize(kPacket);
        size_t i = 0;
        while (i < samples.size())
        {
            const size_t n = std::min<size_t>(kPacket, samples.size() - i);
            for (size_t k = 0; k < n; ++k, ++sample)
                reader.AddDataToPacket(SampleTime(sample, rate), samples[i + k]);
            reader.AnalyzeForEdgeDetection(nullptr, Span(rate));
            i += n;
        }
    }
};

std::vector<SInt16> Generate(SmpteGenerator& g, size_t count)
{
    std::vector<SInt16> out(count);
    for (SInt16& s : out)
        s = g.NextAnalogSample();
    return out;
}

TEST(SmpteGenerator, RampTableAndLevel)
{
    EXPECT_EQ(SmpteGenerator::kRampTable[0], -32767);
    EXPECT_EQ(SmpteGenerator::kRampTable[32], 0);
    EXPECT_EQ(SmpteGenerator::kRampTable[64], 32767);
    EXPECT_EQ(SmpteGenerator::kRampTable[65], 32767);
    // The default level 0x4000 gives a quarter of full scale.
    SmpteGenerator g;
    g.SetSampleRate(48000);
    g.SetFrameRate(30030, false, 3000);
    g.SetStartSample(0);
    int peak = 0;
    for (SInt16 s : Generate(g, 4800))
        peak = std::max(peak, std::abs(int(s)));
    // The negative end rounds down: -32767 x 0x4000 >> 16 = -8192.
    EXPECT_EQ(peak, -((0x4000 * -32767) >> 16));
}

TEST(SmpteGenerator, StartSampleAndBitLength)
{
    SmpteGenerator g;
    g.SetSampleRate(48000);
    g.SetFrameRate(30030, false, 3000);
    g.SetStartSample(0);
    EXPECT_EQ(g.GetBitLength(), 20u * 159840);
    EXPECT_EQ(g.GetFrame(), 0u);
    g.SetStartSample(1); // a frame has begun: the next whole frame is 1
    EXPECT_EQ(g.GetFrame(), 1u);
    g.SetStartSample(1600);
    EXPECT_EQ(g.GetFrame(), 1u);
}

TEST(SmpteGenerator, FrameDigitsAndLayout)
{
    struct Case
    {
        const char* name;
        UInt32 counting;
        bool drop;
        UInt32 frame;
        const char* digits;
    };
    const Case cases[] = {
        {.name = "drop ten minutes", .counting = 2997, .drop = true, .frame = 17982, .digits = "00:10:00:00"},
        {.name = "drop one minute", .counting = 2997, .drop = true, .frame = 1800, .digits = "00:01:00:02"},
        {.name = "drop before minute",
         .counting = 2997,
         .drop = true,
         .frame = 1799,
         .digits = "00:00:59:29"},
        {.name = "30 fps", .counting = 3000, .drop = false, .frame = 1800, .digits = "00:01:00:00"},
        {.name = "25 fps hours",
         .counting = 2500,
         .drop = false,
         .frame = 90000 + 24,
         .digits = "01:00:00:24"},
        {.name = "24 h wraps",
         .counting = 2400,
         .drop = false,
         .frame = 144 * 14400,
         .digits = "00:00:00:00"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SmpteGenerator g;
        g.SetFrameRate(30030, c.drop, int(c.counting));
        g.SetFrame(c.frame);
        EXPECT_EQ(Text(g.GetDigits()), c.digits);
        const UInt8* b = g.GetFrameBytes();
        EXPECT_EQ(b[8], 0xFC);
        EXPECT_EQ(b[9], 0xBF);
        EXPECT_EQ(bool(b[1] & 0x04), c.drop);
    }
}

// Counts the level changes of the analog output per bit cell: two for a 1, one for a 0, and the
// bits read back give the generator's frame bytes.
TEST(SmpteGenerator, AnalogBiphaseMarkCarriesTheFrame)
{
    SmpteGenerator g;
    g.SetSampleRate(48000);
    g.SetFrameRate(30030, false, 3000);
    g.SetStartSample(1600 * 37 - 5); // frame 37 starts 5 samples in
    ASSERT_EQ(g.GetFrame(), 37u);
    UInt8 expected[10];
    std::copy(g.GetFrameBytes(), g.GetFrameBytes() + 10, expected);
    const std::vector<SInt16> s = Generate(g, 5 + 1600 + 10);
    UInt8 got[10] = {};
    for (int bit = 0; bit < 80; ++bit)
    {
        // Cell from sample 5 + 20 bit (first sample after the boundary); the ramp puts a level
        // change's zero crossing about 1.6 samples before the boundary.
        int changes = 0;
        for (int k = 5 + 20 * bit; k < 5 + 20 * (bit + 1); ++k)
            changes += (s[size_t(k)] < 0) != (s[size_t(k + 1)] < 0);
        ASSERT_GE(changes, 1) << "bit " << bit;
        ASSERT_LE(changes, 2) << "bit " << bit;
        if (changes == 2)
            got[bit / 8] |= UInt8(1 << (bit % 8));
    }
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(got[i], expected[i]) << "byte " << i;
}

struct RateCase
{
    const char* name;
    UInt32 rateCode;
    UInt32 format;
    bool drop;
    UInt32 sampleRate;
    UInt32 startFrame;
};

// Generated analog code, read back: the reader locks (state 9), decodes the generator's frames and
// its sample counter follows the code's timeline.
TEST(SmpteReader, DecodesGeneratedAnalogCodeAtEveryRate)
{
    const RateCase cases[] = {
        {.name = "24",
         .rateCode = kFrameRate24,
         .format = kFrameFormat24,
         .drop = false,
         .sampleRate = 48000,
         .startFrame = 24 * 3600 + 5},
        {.name = "25",
         .rateCode = kFrameRate25,
         .format = kFrameFormat25,
         .drop = false,
         .sampleRate = 48000,
         .startFrame = 25 * 754},
        {.name = "29.97 drop",
         .rateCode = kFrameRate2997,
         .format = kFrameFormatDrop,
         .drop = true,
         .sampleRate = 48000,
         .startFrame = 1800 - 60},
        {.name = "29.97 non-drop",
         .rateCode = kFrameRate2997,
         .format = kFrameFormat30,
         .drop = false,
         .sampleRate = 48000,
         .startFrame = 1000},
        {.name = "30",
         .rateCode = kFrameRate30,
         .format = kFrameFormat30,
         .drop = false,
         .sampleRate = 48000,
         .startFrame = 30 * 3723 + 4},
        {.name = "23.976",
         .rateCode = kFrameRate23976,
         .format = kFrameFormat24,
         .drop = false,
         .sampleRate = 48000,
         .startFrame = 500},
        {.name = "30 at 44.1 kHz",
         .rateCode = kFrameRate30,
         .format = kFrameFormat30,
         .drop = false,
         .sampleRate = 44100,
         .startFrame = 77},
    };
    for (const RateCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const UInt32 timeBase = kFrameRatesActual[c.rateCode];
        const UInt32 counting = kFrameRatesCounting[c.format];
        SmpteGenerator g;
        g.SetSampleRate(int(c.sampleRate));
        g.SetFrameRate(int(timeBase), c.drop, int(counting));
        const UInt64 start = (UInt64(c.startFrame) * c.sampleRate * 1001 + timeBase - 1) / timeBase;
        g.SetStartSample(start);
        ASSERT_EQ(g.GetFrame(), c.startFrame);

        SmpteSlave reader;
        reader.SetSampleRate(c.sampleRate);
        reader.SetFrameRate(timeBase, c.drop, counting);
        reader.SetFreewheelTimes(c.sampleRate, c.sampleRate);
        reader.SettingsChanged();
        AnalogFeed feed{reader, c.sampleRate};
        bool locked = false;
        for (int second = 0; second < 6 && !locked; ++second)
        {
            feed.Feed(Generate(g, c.sampleRate));
            locked = reader.GetReaderState() == SmpteSlave::kLockedRunning;
        }
        ASSERT_TRUE(locked) << "reader state " << reader.GetReaderState();
        feed.Feed(Generate(g, c.sampleRate / 2));
        EXPECT_EQ(reader.GetReaderState(), UInt32(SmpteSlave::kLockedRunning));
        EXPECT_EQ(reader.GetState(), 3u);
        EXPECT_FALSE(reader.IsBadFormat());
        // The last frame decoded is the generator's current one or the one before.
        const UInt64 count = reader.GetFrameCount();
        EXPECT_TRUE(count + 1 == g.GetFrame() || count == g.GetFrame()) << count << " vs " << g.GetFrame();
        SmpteDigits want = SmpteFrameToDigits(UInt32(count), counting, c.drop);
        const UInt32 frameNumber = want.framesTens * 10u + want.framesUnits;
        want.framesUnits = UInt8(frameNumber); // the reader keeps the whole frame number in the ones
        EXPECT_EQ(Text(reader.GetDigits()), Text(want));
        // The locked sample counter runs with the code's timeline.
        const SInt64 lead = SInt64(reader.GetSampleCounter()) - SInt64(g.GetSamplePosition());
        EXPECT_LT(std::abs(lead), 40) << lead;
        // The reader's period stays near the nominal one.
        EXPECT_NEAR(double(reader.GetSamplePeriod()), double(reader.GetNominalPeriod()),
                    reader.GetNominalPeriod() * 0.001);
    }
}

// Edges handed straight to the reader, at times in 1/49,152,000 s, as a dedicated input gives them.
struct EdgeFeed
{
    SmpteSlave& reader;
    UInt64 units = 1'000'000;             // start away from 0
    static constexpr UInt32 kBit = 20480; // one bit at 30 fps

    void Edge(UInt32 after)
    {
        units += after;
        const UInt64 ticks = units / 2;
        const UInt32 odd = UInt32(units & 1) * 32768; // half a tick in offset units
        reader.HandleEdge(0,
                          CycleTime{UInt32((ticks / 3072) % 8000) * 4096, UInt32(ticks % 3072) * 65536 + odd},
                          Span(48000));
    }
    void Bit(bool one)
    {
        if (one)
        {
            Edge(kBit / 2);
            Edge(kBit / 2);
        }
        else
            Edge(kBit);
    }
    // The sync word, then bits 0-63 of the frame (the reader decodes 64 bits after a sync).
    void SyncAndFrame(const UInt8* bytes, int oddBit = -1, UInt32 first = 0, UInt32 second = 0)
    {
        for (int b = 64; b < 80; ++b)
            Bit((bytes[b / 8] >> (b % 8)) & 1);
        for (int b = 0; b < 64; ++b)
        {
            if (b == oddBit)
            {
                Edge(first);
                if (second)
                    Edge(second);
                continue;
            }
            Bit((bytes[b / 8] >> (b % 8)) & 1);
        }
    }
};

SmpteSlave MakeReader(UInt32 timeBase, bool drop, UInt32 counting, UInt32 rate = 48000)
{
    SmpteSlave reader;
    reader.SetSampleRate(rate);
    reader.SetFrameRate(timeBase, drop, counting);
    reader.SetFreewheelTimes(rate, rate);
    reader.SettingsChanged();
    return reader;
}

// One bit of the frame is sent with other intervals: 200 us halves still make a 1, a 500 us cell
// a 0; a 100 us or a 700 us interval is a bad bit and the frame is lost.
TEST(SmpteReader, BitIntervalsDecideBitsAndBadBits)
{
    constexpr UInt32 kUs = 49152 / 1000 + 1; // ~1 us in 1/49,152,000 s (49.152 per us)
    struct Case
    {
        const char* name;
        int bit; // a data bit that is 1 (frames units bit 2 of 04) or 0 (bit 0)
        UInt32 first, second;
        bool decodes;
    };
    const Case cases[] = {
        {.name = "1 as two 200 us halves", .bit = 2, .first = 9830, .second = 9830, .decodes = true},
        {.name = "0 as 500 us", .bit = 0, .first = 24576, .second = 0, .decodes = true},
        {.name = "100 us edge", .bit = 0, .first = 100 * kUs - 100, .second = 20480 - 4900, .decodes = false},
        {.name = "700 us edge", .bit = 0, .first = 34406, .second = 0, .decodes = false},
    };
    SmpteGenerator g;
    g.SetFrameRate(30030, false, 3000);
    g.SetFrame(4 + 3 * 30 + 2 * 1800 + 1 * 108000); // 01:02:03:04
    ASSERT_EQ(Text(g.GetDigits()), "01:02:03:04");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SmpteSlave reader = MakeReader(30030, false, 3000);
        EdgeFeed feed{reader};
        feed.SyncAndFrame(g.GetFrameBytes(), c.bit, c.first, c.second);
        if (c.decodes)
            EXPECT_EQ(Text(reader.GetDigits()), "01:02:03:04");
        else
            EXPECT_EQ(Text(reader.GetDigits()), "00:00:00:00");
    }
}

// Code of another rate or drop-frame kind than the setting is flagged once a second wraps.
TEST(SmpteReader, DetectsCodeOfAnotherFormat)
{
    struct Case
    {
        const char* name;
        UInt32 codeCounting;
        bool codeDrop;
        UInt32 setTimeBase, setCounting;
        bool setDrop;
        bool bad;
        UInt32 detected; // GetBadDetectedFormat
        unsigned detectedDrop;
    };
    const Case cases[] = {
        {.name = "25 fps code, 30 fps setting",
         .codeCounting = 2500,
         .codeDrop = false,
         .setTimeBase = 30030,
         .setCounting = 3000,
         .setDrop = false,
         .bad = true,
         .detected = kFrameRate25,
         .detectedDrop = 0},
        {.name = "drop code, non-drop 29.97 setting",
         .codeCounting = 2997,
         .codeDrop = true,
         .setTimeBase = 30000,
         .setCounting = 3000,
         .setDrop = false,
         .bad = true,
         .detected = kFrameRate30,
         .detectedDrop = 1},
        {.name = "24 fps code, 25 fps setting",
         .codeCounting = 2400,
         .codeDrop = false,
         .setTimeBase = 25025,
         .setCounting = 2500,
         .setDrop = false,
         .bad = true,
         .detected = kFrameRate24,
         .detectedDrop = 0},
        {.name = "matching drop code",
         .codeCounting = 2997,
         .codeDrop = true,
         .setTimeBase = 30000,
         .setCounting = 2997,
         .setDrop = true,
         .bad = false,
         .detected = kFrameRateNone,
         .detectedDrop = 0},
        {.name = "30 code, 29.97 non-drop setting",
         .codeCounting = 3000,
         .codeDrop = false,
         .setTimeBase = 30000,
         .setCounting = 3000,
         .setDrop = false,
         .bad = false,
         .detected = kFrameRateNone,
         .detectedDrop = 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SmpteGenerator g;
        g.SetFrameRate(30030, c.codeDrop, int(c.codeCounting));
        SmpteSlave reader = MakeReader(c.setTimeBase, c.setDrop, c.setCounting);
        EdgeFeed feed{reader};
        for (UInt32 f = 1790; f < 1790 + 80; ++f) // crosses a minute and a couple of seconds
        {
            g.SetFrame(f);
            feed.SyncAndFrame(g.GetFrameBytes());
        }
        EXPECT_EQ(reader.IsBadFormat(), c.bad);
        unsigned drop = 9, detectedDrop = 9;
        EXPECT_EQ(reader.GetBadDetectedFormat(drop, detectedDrop), c.detected);
        if (c.bad)
        {
            EXPECT_EQ(drop, unsigned(c.setDrop));
            EXPECT_EQ(detectedDrop, c.detectedDrop);
        }
        // A settings change clears the flag.
        reader.SettingsChanged();
        EXPECT_FALSE(reader.IsBadFormat());
    }
}

// A locked reader that loses its code freewheels on address, then on clock, then searches again;
// code that comes back relocks it.
TEST(SmpteReader, FreewheelsThroughDropOutsForTheSetTimes)
{
    struct Case
    {
        const char* name;
        UInt32 address, clock; // samples
        size_t silence;
        UInt32 transport; // after the silence
    };
    const Case cases[] = {
        {.name = "within address time", .address = 4800, .clock = 9600, .silence = 2000, .transport = 4},
        {.name = "within clock time", .address = 4800, .clock = 9600, .silence = 7000, .transport = 5},
        {.name = "beyond both", .address = 4800, .clock = 9600, .silence = 12000, .transport = 1},
        {.name = "zero times", .address = 0, .clock = 0, .silence = 40, .transport = 1},
        {.name = "zero address time", .address = 0, .clock = 9600, .silence = 40, .transport = 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SmpteGenerator g;
        g.SetSampleRate(48000);
        g.SetFrameRate(30030, false, 3000);
        g.SetStartSample(48000 * 60);
        SmpteSlave reader = MakeReader(30030, false, 3000);
        reader.SetFreewheelTimes(c.address, c.clock);
        AnalogFeed feed{reader, 48000};
        feed.Feed(Generate(g, 48000));
        ASSERT_EQ(reader.GetState(), 3u);
        // The code stops; the generator's timeline runs on.
        Generate(g, c.silence);
        feed.Feed(std::vector<SInt16>(c.silence, 0));
        EXPECT_EQ(reader.GetState(), c.transport) << "reader state " << reader.GetReaderState();
        feed.Feed(Generate(g, 48000));
        EXPECT_EQ(reader.GetState(), 3u) << "reader state " << reader.GetReaderState();
    }
}

// The dedicated output's level changes, handed to the reader as edge times, decode back.
TEST(SmpteReader, DecodesGeneratedDedicatedCode)
{
    const RateCase cases[] = {
        {.name = "30",
         .rateCode = kFrameRate30,
         .format = kFrameFormat30,
         .drop = false,
         .sampleRate = 48000,
         .startFrame = 30 * 3723 + 4},
        {.name = "29.97 drop",
         .rateCode = kFrameRate2997,
         .format = kFrameFormatDrop,
         .drop = true,
         .sampleRate = 48000,
         .startFrame = 17982 - 45},
        {.name = "25",
         .rateCode = kFrameRate25,
         .format = kFrameFormat25,
         .drop = false,
         .sampleRate = 48000,
         .startFrame = 25 * 61},
    };
    for (const RateCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const UInt32 timeBase = kFrameRatesActual[c.rateCode];
        const UInt32 counting = kFrameRatesCounting[c.format];
        SmpteGenerator g;
        g.SetSampleRate(int(c.sampleRate));
        g.SetFrameRate(int(timeBase), c.drop, int(counting));
        g.SetStartSample((UInt64(c.startFrame) * c.sampleRate * 1001 + timeBase - 1) / timeBase);
        SmpteSlave reader = MakeReader(timeBase, c.drop, counting);
        for (UInt64 j = 0; j < 3 * c.sampleRate; ++j)
        {
            UInt32 fraction = 0;
            bool level = false;
            if (g.NextTransition(fraction, level))
            {
                const UInt32 t = SampleTime(j, c.sampleRate);
                // The fraction is 16 bits of a sample; a position counts span / 32768 per sample.
                const unsigned position = unsigned((UInt64(fraction) * (Span(c.sampleRate) >> 15)) >> 16);
                reader.HandleEdge(position, CycleTime{((t >> 12) & 0x1FFF) * 4096u, (t & 0xFFF) * 65536u},
                                  Span(c.sampleRate));
            }
            reader.AdvanceTime();
        }
        EXPECT_EQ(reader.GetState(), 3u) << "reader state " << reader.GetReaderState();
        EXPECT_FALSE(reader.IsBadFormat());
        const UInt64 count = reader.GetFrameCount();
        EXPECT_TRUE(count + 1 == g.GetFrame() || count == g.GetFrame()) << count << " vs " << g.GetFrame();
    }
}
} // namespace
