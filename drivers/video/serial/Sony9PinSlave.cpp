/*
 * Answers 9-pin sense requests from a stored time code, and picks time codes out of a stream of
 * 9-pin replies. SetTimecode records when the value last changed, and ParseMsg derives play or
 * stop from the age of that change. The parser works apart from the slave, one byte at a time; its
 * word is complete only right after a call that answered true.
 */
#include "Sony9PinSlave.h"

#include "workloop/MachTime.h"

namespace
{
constexpr UInt8 kSenseRequest = 0x61;
constexpr UInt8 kCurrentTimeSense = 0x0C;
constexpr UInt8 kStatusSense = 0x20;
constexpr UInt8 kStatusBytes = 0x09;
constexpr UInt8 kStatusPlay = 0x01;
constexpr UInt8 kStatusStop = 0x20;

// Appends the sum of the first n bytes modulo 256, so the buffer needs n + 1 bytes: 0x11 0x12 gets
// 0x23. The longest reply here is 11 bytes plus this one.
UInt32 Finish(UInt8* reply, UInt32 n)
{
    UInt8 sum = 0;
    for (UInt32 i = 0; i < n; ++i)
        sum = UInt8(sum + reply[i]);
    reply[n] = sum;
    return n + 1;
}
} // namespace

Sony9PinSlave::Sony9PinSlave() = default;

void Sony9PinSlave::SetTimecode(UInt8 hours, UInt8 minutes, UInt8 seconds, UInt8 frames)
{
    // A repeated value must leave fChangeTime alone, or a standing time code would keep reading as
    // play.
    if (hours == fHours && minutes == fMinutes && seconds == fSeconds && frames == fFrames)
        return;
    fHours = hours;
    fMinutes = minutes;
    fSeconds = seconds;
    fFrames = frames;
    fChangeTime = mach_absolute_time();
}

bool Sony9PinSlave::ParseMsg(const UInt8* msg, UInt32 length, UInt8* reply, UInt32* replyLength)
{
    if (!msg || length == 0 || !reply || !replyLength || *replyLength < kMinReplyBytes ||
        msg[0] != kSenseRequest)
        return false;
    const UInt8 command = length > 1 ? msg[1] : 0;
    const UInt8 argument = length > 2 ? msg[2] : 0;
    UInt32 n = 0;
    if (command == kCurrentTimeSense)
    {
        const UInt8 bytes[] = {0x74, 0x04, fFrames, fSeconds, fMinutes, fHours};
        for (UInt8 b : bytes)
            reply[n++] = b;
    }
    else if (command == kStatusSense && argument == kStatusBytes)
    {
        UInt64 still = 0;
        absolutetime_to_nanoseconds(mach_absolute_time() - fChangeTime, &still);
        // A change 40 ms ago reports play and one 600 ms ago stop; exactly 500 ms is still play.
        const UInt8 bytes[] = {0x79, 0x20, 0x00, still > kStillNs ? kStatusStop : kStatusPlay, 0, 0, 0, 0,
                               0,    0,    0};
        for (UInt8 b : bytes)
            reply[n++] = b;
    }
    else if (command == kStatusSense)
    {
        const UInt8 bytes[] = {0x75, 0x20, 0, 0, 0, 0, 0};
        for (UInt8 b : bytes)
            reply[n++] = b;
    }
    else
    {
        reply[n++] = 0x11;
        reply[n++] = 0x12;
    }
    *replyLength = Finish(reply, n);
    return true;
}

void Sony9PinTimecodeParser::Reset()
{
    fWord = 0;
    fState = 0;
    fChecksum = 0;
    fCompleted = false;
}

// The mark says whether a reply was completed in this call, so that one reply is reported once.
bool Sony9PinTimecodeParser::Parse9PinForTC(const UInt8* bytes, UInt32 n)
{
    fCompleted = false;
    for (UInt32 i = 0; bytes && i < n; ++i)
    {
        const UInt8 b = bytes[i];
        switch (fState)
        {
        case 0:
            if (b == 0x74)
            {
                fChecksum = 0x74;
                fState = 1;
            }
            break;
        case 1:
            if (b == 0x04 || b == 0x06)
            {
                fChecksum = UInt8(fChecksum + b);
                fWord = 0;
                // A new header in the same buffer withdraws an earlier result, since fWord is
                // being refilled.
                fCompleted = false;
                fState = 2;
            }
            else
                fState = 0;
            break;
        case 2:
        case 3:
        case 4:
        case 5:
            fChecksum = UInt8(fChecksum + b);
            // States 2 to 5 shift by 0, 8, 16 and 24: bytes 10 20 30 01 (hex) give 0x01302010, and
            // after 74 04 the checksum is 0xD9.
            fWord |= UInt32(b) << (8 * (fState - 2));
            fState++;
            break;
        default:
            if (b == fChecksum)
                fCompleted = true;
            else
            {
                fWord = 0;
                fCompleted = false;
            }
            fState = 0;
            break;
        }
    }
    return fCompleted;
}
