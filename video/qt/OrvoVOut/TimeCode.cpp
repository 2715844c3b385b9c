/*
 * Converts between timecode fields, running frame counts and media times. The frame-count
 * functions share whole-number arithmetic built on the frames in 100 seconds, which keeps a rate
 * such as 29.97 as the integer 2997, so both directions use the same minute and ten-minute
 * lengths. TimeToTimeCode works in doubles from a time scale instead and adds the skipped frame
 * numbers before it splits the count into fields. MoveTimeCode turns the fields into a count,
 * shifts it and turns it back.
 */
#include "OrvoVOut/TimeCode.h"

#include <cmath>
#include <limits>

namespace
{
// A double as an unsigned 32-bit count: negative (and not-a-number) values give 0, values above
// the range its largest value.
uint32_t ClampToU32(double v)
{
    // Written as a negated test because every comparison with not-a-number is false; converting
    // such a value to an integer is undefined in C++.
    if (!(v > 0))
        return 0;
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

// Frames per 100 seconds.
uint32_t FramesPer100Seconds(double rate, bool dropFrame)
{
    // At 30000/1001 frames per second drop-frame gives floor(2997.003) = 2997; without it the rate
    // rounds up to 30 first, giving 3000.
    return dropFrame ? ClampToU32(std::floor(rate * 100.0)) : ClampToU32(std::ceil(rate) * 100.0);
}

uint32_t Div(uint32_t a, uint32_t b)
{
    // Very low rates make zero divisors: r below 50 gives no frames per second, r of 1 a minute of
    // 6 / 10 = 0.
    return b ? a / b : 0;
}

// A non-negative double field as 8 bits (the low byte of its whole part).
uint8_t Field(double v)
{
    if (!(v > 0))
        return 0;
    if (v >= 18446744073709551615.0)
        return 0xFF;
    return static_cast<uint8_t>(static_cast<uint64_t>(v) & 0xFF);
}
} // namespace

bool CountsFramePairs(double rate)
{
    return rate > 30.0 && std::fabs(rate - 30.0) >= 0.02;
}

uint32_t TimeCodeToFrames(double rate, bool dropFrame, const TimeCodeTime& time)
{
    const uint32_t r = FramesPer100Seconds(rate, dropFrame);
    // Six spans of 100 seconds. At r = 2997 this is 17982 frames, a minute is 1798 and a second
    // rounds to 30, so 00:01:00:02 becomes 1798 + 2 = 1800.
    const uint32_t tenMinutes = 6 * r;
    const uint32_t minute = tenMinutes / 10;
    const uint32_t second = (r + 50) / 100;
    return (6u * time.hours + time.minutes / 10u) * tenMinutes + (time.minutes % 10u) * minute +
           time.seconds * second + time.frames;
}

bool FramesToTimeCode(uint32_t frames, double rate, bool dropFrame, TimeCodeTime& time)
{
    const uint32_t r = FramesPer100Seconds(rate, dropFrame);
    const uint32_t tenMinutes = 6 * r;
    const uint32_t minute = tenMinutes / 10;
    const uint32_t fps = (r + 50) / 100;
    uint32_t n = frames;
    time = TimeCodeTime{0, 0, 0, 0};
    if (r == 0)
        return false; // no frames per second: every field stays zero

    const uint32_t hourTens = Div(n, 360 * r);
    n -= hourTens * 360 * r;
    const uint32_t hourUnits = Div(n, 36 * r);
    n -= hourUnits * 36 * r;
    uint32_t hours = 10 * hourTens + hourUnits;
    if (hours > 23)
        hours -= 24;

    const uint32_t minuteTens = Div(n, tenMinutes);
    n -= minuteTens * tenMinutes;

    uint32_t minuteUnits;
    if (dropFrame)
    {
        // The first frame numbers of every minute but each tenth are skipped.
        const uint32_t d = fps < 31 ? 2 : 4;
        // Here n lies within a ten-minute block, whose first minute is d frames longer than the
        // others. At r = 2997, n = 1799 gives 1797 / 1798 = 0 and reads 59 seconds 29 frames; n =
        // 1800 gives minute 1 and leaves 2, so the next reading is 01:00:02.
        if (n >= d)
        {
            minuteUnits = Div(n - d, minute);
            n = n - d - minuteUnits * minute + d;
        }
        else
            minuteUnits = Div(n, minute);
    }
    else
    {
        minuteUnits = Div(n, minute);
        n = minute ? n % minute : n;
    }

    const uint32_t secondTens = Div(n, 10 * fps);
    n -= secondTens * 10 * fps;
    const uint32_t secondUnits = Div(n, fps);
    n -= secondUnits * fps;

    time.hours = static_cast<uint8_t>(hours);
    time.minutes = static_cast<uint8_t>(10 * minuteTens + minuteUnits);
    time.seconds = static_cast<uint8_t>(10 * secondTens + secondUnits);
    time.frames = static_cast<uint8_t>(n);
    if (!CountsFramePairs(rate))
        return false;
    const bool odd = (time.frames & 1) != 0;
    time.frames = static_cast<uint8_t>(time.frames >> 1);
    return odd;
}

bool TimeToTimeCode(const TimeRecord& time, const TimeCodeDef& definition, uint32_t frameOffset,
                    TimeCodeTime& out)
{
    out = TimeCodeTime{0, 0, 0, 0};
    if (definition.fTimeScale <= 0 || definition.frameDuration <= 0 || time.scale <= 0)
        return false;

    const double fps = static_cast<double>(definition.fTimeScale) / definition.frameDuration;
    // fps is above zero here, so nominal is at least 1 and the divisions by it below are defined.
    const uint32_t nominal = ClampToU32(std::ceil(fps));
    const double value =
        static_cast<double>(time.value.lo) + static_cast<double>(time.value.hi) * 4294967296.0;
    double f = fps * value / time.scale + frameOffset;
    if (!(f > 0))
        f = 0; // times before zero read as zero

    if (definition.flags & tcDropFrame)
    {
        // Drop-frame numbering from the rate itself: a ten-minute block holds 6R frames, each
        // minute but the first of a block 6R / 10, and the frame numbers missing from such a
        // minute are the nominal minute's surplus (2 at 29.97, 4 at 59.94, none at whole rates).
        const uint32_t r = FramesPer100Seconds(fps, true);
        const uint32_t block = 6 * r;
        const uint32_t minute = block / 10;
        const uint32_t fullMinute = 60 * nominal;
        const uint32_t dropped = fullMinute > minute ? fullMinute - minute : 0;
        if (block && minute && dropped)
        {
            const uint32_t h = ClampToU32(f);
            const uint32_t m = h % block;
            // Nine of a block's ten minutes skip numbers. At r = 2997, frame 107892 is 6 whole
            // blocks, so 9 * 2 * 6 = 108 is added and 108000 splits into exactly 01:00:00:00.
            double add = 9.0 * dropped * (h / block);
            // Past the block's first minute, the minute being counted has skipped its numbers too,
            // hence the extra dropped.
            if (m >= fullMinute)
                add += dropped * ((m - fullMinute) / minute) + dropped;
            f += add;
        }
    }

    const double perHour = 3600.0 * nominal;
    const double perMinute = 60.0 * nominal;
    const double hours = std::floor(f / perHour);
    f -= hours * perHour;
    const double minutes = std::floor(f / perMinute);
    f -= minutes * perMinute;
    const double seconds = std::floor(f / nominal);
    const double frames = std::floor(f - nominal * seconds);
    out.hours = Field(hours);
    out.minutes = Field(minutes);
    out.seconds = Field(seconds);
    out.frames = Field(frames);
    if (!CountsFramePairs(fps))
        return false;
    const bool odd = (out.frames & 1) != 0;
    out.frames = static_cast<uint8_t>(out.frames >> 1);
    return odd;
}

uint32_t TCOffsetToFrames(const TCOffset& offset, double rate, bool dropFrame)
{
    const TimeCodeTime t{offset.hours, offset.minutes, offset.seconds, offset.frames};
    return TimeCodeToFrames(rate, dropFrame, t);
}

TimeCodeTime TimeCodeFromBCD(uint32_t word)
{
    // The masks drop bits above the tens digit: with 0x3, a byte 0x69 gives 2 * 10 + 9 = 29.
    const auto digits = [word](int shift, uint32_t tensMask)
    { return static_cast<uint8_t>(((word >> (shift + 4)) & tensMask) * 10 + ((word >> shift) & 0xF)); };
    return TimeCodeTime{digits(24, 0x3), digits(16, 0x7), digits(8, 0x7), digits(0, 0x3)};
}

void MoveTimeCode(TimeCodeTime& time, int64_t frames, double rate, bool dropFrame)
{
    if (frames == 0)
        return;
    // Frames in a day: 144 ten-minute blocks.
    const int64_t day = int64_t(6) * FramesPer100Seconds(rate, dropFrame) * 144;
    if (day <= 0)
        return;
    // The remainder takes the sign of the sum. At r = 2997 a day is 2589408 frames, so one back
    // from zero stays -1 here and then becomes 2589407, which is 23:59:59:29.
    int64_t at = (int64_t(TimeCodeToFrames(rate, dropFrame, time)) + frames) % day;
    if (at < 0)
        at += day;
    FramesToTimeCode(uint32_t(at), rate, dropFrame, time);
}
