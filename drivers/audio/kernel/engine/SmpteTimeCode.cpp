/*
 * Converts a running frame number into time-code digits by dividing out ever smaller units,
 * wrapping after 24 hours and skipping drop-frame numbers.
 */
#include "engine/SmpteTimeCode.h"

SmpteDigits SmpteFrameToDigits(UInt32 frame, UInt32 counting, bool dropFrame)
{
    const UInt32 tenMinutes = counting * 6;
    const UInt32 perMinute = tenMinutes / 10;
    const UInt32 fps = (counting + 50) / 100;
    SmpteDigits d;
    if (tenMinutes == 0 || fps == 0)
        return d;
    UInt32 rest = frame % (144 * tenMinutes);
    d.hoursTens = UInt8(rest / (60 * tenMinutes));
    rest %= 60 * tenMinutes;
    d.hoursUnits = UInt8(rest / (6 * tenMinutes));
    rest %= 6 * tenMinutes;
    d.minutesTens = UInt8(rest / tenMinutes);
    rest %= tenMinutes;
    // In drop frame the first minute of a ten-minute block has two more frames than the others.
    const bool drop = dropFrame && rest > 1;
    // At a counting of 2997, frame 1800 becomes 1798, which is minute 1 with rest 0; adding 2 back
    // gives 00:01:00:02. Frames 0 and 1 are left out to avoid underflow.
    if (drop)
        rest -= 2;
    d.minutesUnits = UInt8(rest / perMinute);
    rest %= perMinute;
    if (drop)
        rest += 2;
    d.secondsTens = UInt8(rest / (10 * fps));
    rest %= 10 * fps;
    d.secondsUnits = UInt8(rest / fps);
    rest %= fps;
    d.framesTens = UInt8(rest / 10);
    d.framesUnits = UInt8(rest % 10);
    return d;
}
