// Timecode arithmetic: frame counts of timecodes with and without dropped frame numbers, their
// inverse, media times under timecode definitions (29.97 and 59.94 drop frame among them) and the
// inputs that have no usable scale.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "OrvoVOut/TimeCode.h"

namespace
{
std::string Text(const TimeCodeTime& t)
{
    // The width is a minimum: 7 prints as 07, and a field with more digits is still shown in full.
    char s[32];
    std::snprintf(s, sizeof s, "%02u:%02u:%02u:%02u", t.hours, t.minutes, t.seconds, t.frames);
    return s;
}

TimeCodeTime TC(uint8_t h, uint8_t m, uint8_t s, uint8_t f)
{
    return TimeCodeTime{h, m, s, f};
}

// The time is value / scale seconds, so At(300, 600) is half a second. Int64ToWide splits the
// value into the high and low words of the record.
TimeRecord At(int64_t value, TimeScale scale)
{
    TimeRecord t{};
    t.value = Int64ToWide(value);
    t.scale = scale;
    return t;
}

// The rate is scale / duration: 30000 over 1001 gives about 29.97 frames a second. Fields not set
// here stay zero.
TimeCodeDef Definition(TimeScale scale, TimeValue duration, bool dropFrame)
{
    TimeCodeDef d{};
    d.flags = dropFrame ? tcDropFrame : 0;
    d.fTimeScale = scale;
    d.frameDuration = duration;
    return d;
}

// A rate as a timecode definition gives it (time scale over frame duration).
struct Rate
{
    const char* what;
    TimeScale scale;
    TimeValue duration;
    bool dropFrame;
    // The cast comes before the division; in integers 30000 / 1001 would give 29.
    double fps() const { return static_cast<double>(scale) / duration; }
};

// Both drop-frame rates appear in two forms, as 30000/1001 and 2997/100 for example. The quotients
// differ slightly, yet both must be recognised as the same rate and drop the same numbers.
const Rate kRates[] = {
    {"23.976", 24000, 1001, false},
    {"24", 24, 1, false},
    {"25", 2500, 100, false},
    {"29.97 NDF", 30000, 1001, false},
    {"29.97 DF", 30000, 1001, true},
    {"29.97 DF (2997/100)", 2997, 100, true},
    {"30", 30, 1, false},
    {"50", 50, 1, false},
    {"59.94 NDF", 60000, 1001, false},
    {"59.94 DF", 60000, 1001, true},
    {"59.94 DF (5994/100)", 5994, 100, true},
    {"60", 600, 10, false},
};

// Frame numbers around the minute and ten-minute edges of both drop-frame rates.
const uint32_t kFrames[] = {0,     1,     2,     3,      4,      29,     30,     1797,    1798,   1799,
                            1800,  1801,  1802,  3595,   3596,   3597,   3598,   3599,    3600,   3601,
                            3603,  3604,  7195,  7196,   17981,  17982,  17983,  35963,   35964,  35965,
                            35966, 35967, 35968, 107891, 107892, 215783, 215784, 1234567, 2000000};
} // namespace

TEST(TimeCode, FramesOfTimeCodes)
{
    // Drop frame at 29.97 counts 30 numbers a second but skips 2 in each minute except every
    // tenth: 18000 - 9 * 2 = 17982 per ten minutes. At 59.94 it skips 4, giving 36000 - 9 * 4 =
    // 35964. So 00:01:00:02 at 29.97 is 1800 + 2 - 2 = 1800.
    struct Case
    {
        const char* what;
        double rate;
        bool dropFrame;
        TimeCodeTime time;
        uint32_t frames;
    } const cases[] = {
        {"one hour, 29.97 drop frame: six blocks of 17982", 29.97, true, TC(1, 0, 0, 0), 6 * 17982},
        {"one hour, 29.97 without: six blocks of 18000", 29.97, false, TC(1, 0, 0, 0), 6 * 18000},
        {"first frame of minute 1, 29.97 drop frame", 29.97, true, TC(0, 1, 0, 2), 1800},
        {"minute 10 keeps its first frames", 29.97, true, TC(0, 10, 0, 0), 17982},
        {"one hour, 59.94 drop frame: six blocks of 35964", 59.94, true, TC(1, 0, 0, 0), 6 * 35964},
        {"first frame of minute 1, 59.94 drop frame", 59.94, true, TC(0, 1, 0, 4), 3600},
        {"25", 25, false, TC(1, 1, 1, 7), 3661 * 25 + 7},
        {"25 with drop frame counts like without", 25, true, TC(1, 1, 1, 7), 3661 * 25 + 7},
        {"23.976 counts 24 a second", 23.976, false, TC(0, 0, 10, 3), 243},
        {"rate 0: only the frames field", 0, false, TC(1, 2, 3, 4), 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TimeCodeToFrames(c.rate, c.dropFrame, c.time), c.frames);
    }
}

TEST(TimeCode, TimeCodesOfFrames)
{
    // Above 30 frames a second the frames field numbers pairs, and the returned flag marks the
    // second frame of a pair. Frame 3601 at 59.94 drop frame becomes number 3605 once the 4
    // skipped ones are added; that is 5 past the minute, so pair 2 with the flag set. A single day
    // is subtracted at most, which is why 48 hours read as 24.
    struct Case
    {
        const char* what;
        uint32_t frames;
        double rate;
        bool dropFrame;
        const char* time;
        bool odd;
    } const cases[] = {
        {"1800 at 29.97 drop frame", 1800, 29.97, true, "00:01:00:02", false},
        {"1799 at 29.97 drop frame", 1799, 29.97, true, "00:00:59:29", false},
        {"ten minutes at 29.97 drop frame", 17982, 29.97, true, "00:10:00:00", false},
        {"one hour at 29.97 drop frame", 107892, 29.97, true, "01:00:00:00", false},
        {"3600 at 59.94 drop frame: pair 2", 3600, 59.94, true, "00:01:00:02", false},
        {"3601 at 59.94 drop frame: second of pair 2", 3601, 59.94, true, "00:01:00:02", true},
        {"3599 at 59.94 drop frame", 3599, 59.94, true, "00:00:59:29", true},
        {"25", 3661 * 25 + 7, 25, false, "01:01:01:07", false},
        {"a day wraps to 0", 24 * 108000, 30, false, "00:00:00:00", false},
        {"two days wrap once, to 24", 48 * 108000, 30, false, "24:00:00:00", false},
        {"rate 0", 12345, 0, false, "00:00:00:00", false},
        {"rate 0 with drop frame", 12345, 0, true, "00:00:00:00", false},
        {"negative rate", 12345, -25, false, "00:00:00:00", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starts with nonzero fields, so a call that returned without writing the result, as for
        // rate 0, would be noticed.
        TimeCodeTime t = TC(9, 9, 9, 9);
        EXPECT_EQ(FramesToTimeCode(c.frames, c.rate, c.dropFrame, t), c.odd);
        EXPECT_EQ(Text(t), c.time);
    }
}

// Every frame number gives the same timecode from a media time as from the frame count, and the
// frame count comes back from the timecode, at each rate.
TEST(TimeCode, TimesFramesAndTimeCodesAgreeAtEveryRate)
{
    // The largest frame number, 2000000, is below one day even at 24 counted frames a second
    // (2073600). The day wrap of FramesToTimeCode therefore does not disturb the way back to the
    // frame count.
    for (const Rate& r : kRates)
        for (uint32_t n : kFrames)
        {
            SCOPED_TRACE(std::string(r.what) + ", frame " + std::to_string(n));
            TimeCodeTime expected{};
            const bool expectedOdd = FramesToTimeCode(n, r.fps(), r.dropFrame, expected);

            TimeCodeTime fromTime{};
            // Frame n begins at n * duration in units of the scale: frame 1800 at 30000/1001 has
            // the value 1801800. Widening first keeps the product in 64 bits.
            const TimeRecord t = At(static_cast<int64_t>(n) * r.duration, r.scale);
            EXPECT_EQ(TimeToTimeCode(t, Definition(r.scale, r.duration, r.dropFrame), 0, fromTime),
                      expectedOdd);
            EXPECT_EQ(Text(fromTime), Text(expected));

            // The same frame reached through the offset from time zero.
            TimeCodeTime fromOffset{};
            EXPECT_EQ(TimeToTimeCode(At(0, 600), Definition(r.scale, r.duration, r.dropFrame), n, fromOffset),
                      expectedOdd);
            EXPECT_EQ(Text(fromOffset), Text(expected));

            TimeCodeTime whole = expected;
            // TimeCodeToFrames expects the full frame number, not the pair, so the pair is doubled
            // and the flag added: pair 2 with the flag becomes 5, and 3600 + 5 - 4 = 3601. The
            // limit lies just above 30, so that 30 itself is not treated as paired.
            if (r.fps() > 30.02)
                whole.frames = static_cast<uint8_t>(expected.frames * 2 + (expectedOdd ? 1 : 0));
            EXPECT_EQ(TimeCodeToFrames(r.fps(), r.dropFrame, whole), n);
        }
}

TEST(TimeCode, TimesOfDefinitions)
{
    // With a scale of 2^30, the value 2^32 is 4 seconds, and 0x80000000 is 2 seconds only if the
    // low word is read as unsigned. 54300 at scale 600 is 90.5 seconds, or 2262.5 frames at 25;
    // the half frame is cut off, leaving 90 seconds and 12 frames. Unlike FramesToTimeCode, this
    // conversion lets hours pass 24.
    struct Case
    {
        const char* what;
        TimeRecord time;
        TimeCodeDef definition;
        uint32_t offset;
        const char* expected;
        bool odd;
    } const cases[] = {
        {"high word counts 2^32", At(int64_t(1) << 32, 1 << 30), Definition(25, 1, false), 0, "00:00:04:00",
         false},
        {"low word is unsigned", At(int64_t(0x80000000u), 1 << 30), Definition(25, 1, false), 0,
         "00:00:02:00", false},
        {"time in another scale", At(90 * 600 + 300, 600), Definition(2500, 100, false), 0, "00:01:30:12",
         false},
        {"offset adds frames", At(600, 600), Definition(30, 1, false), 30, "00:00:02:00", false},
        {"hours do not wrap at 24", At(int64_t(25) * 3600, 1), Definition(30, 1, false), 0, "25:00:00:00",
         false},
        {"59.94 drop frame: second of a pair", At(3601 * 100, 5994), Definition(5994, 100, true), 0,
         "00:01:00:02", true},
        {"25 with drop frame drops nothing", At(1500, 25), Definition(25, 1, true), 0, "00:01:00:00", false},
        {"times before zero read as zero", At(-600, 600), Definition(30, 1, false), 0, "00:00:00:00", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TimeCodeTime t{};
        // The offset is in frames and is added after the time is converted: one second at 30 plus
        // 30 frames reads as two seconds.
        EXPECT_EQ(TimeToTimeCode(c.time, c.definition, c.offset, t), c.odd);
        EXPECT_EQ(Text(t), c.expected);
    }
}

// A definition or time without a usable scale gives a zero timecode instead of a division by zero.
TEST(TimeCode, DefinitionsWithoutAScaleGiveZero)
{
    struct Case
    {
        const char* what;
        TimeRecord time;
        TimeCodeDef definition;
    } const cases[] = {
        {"frame duration 0", At(600, 600), Definition(2997, 0, true)},
        {"definition scale 0", At(600, 600), Definition(0, 100, false)},
        {"time scale 0", At(600, 0), Definition(2997, 100, true)},
        {"negative frame duration", At(600, 600), Definition(2997, -100, false)},
        {"negative time scale", At(600, -600), Definition(30, 1, false)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TimeCodeTime t = TC(9, 9, 9, 9);
        // The offset of 5 must not show up either: an unusable scale gives all zeros, not
        // 00:00:00:05. The preset 9s prove that the result was written.
        EXPECT_FALSE(TimeToTimeCode(c.time, c.definition, 5, t));
        EXPECT_EQ(Text(t), "00:00:00:00");
    }
}

TEST(TimeCode, OffsetsCountTheirTimeFieldsOnly)
{
    // The first value, 3, takes no part in the count. The rest is one minute and frame 2, which at
    // 29.97 drop frame is 1800 + 2 - 2 = 1800.
    const TCOffset offset{3, 0, 1, 0, 2};
    EXPECT_EQ(TCOffsetToFrames(offset, 29.97, true), 1800u);
    const TCOffset other{5, 1, 0, 0, 0};
    // Two offsets that differ only in the first value, 5 and 0, must give the same count.
    EXPECT_EQ(TCOffsetToFrames(other, 29.97, true), TCOffsetToFrames(TCOffset{0, 1, 0, 0, 0}, 29.97, true));
    EXPECT_EQ(TCOffsetToFrames(other, 30, false), 108000u);
}
