// Linear time code: frame rate codes, frame formats and their tables, and the layout of the
// 80-bit frame (biphase mark, least significant bit of byte 0 first, sync word in bytes 8-9).
#pragma once

#include "libkern/OSTypes.h"

namespace OrvoCoreAudio
{
enum FrameRate : UInt32
{
    kFrameRate24 = 0,
    kFrameRate25 = 1,
    kFrameRate2997 = 2,
    kFrameRate30 = 3,
    kFrameRateNone = 4, // "keep" in requests
    kFrameRate23976 = 5,
};

enum FrameFormat : UInt32
{
    kFrameFormat24 = 0,
    kFrameFormat25 = 1,
    kFrameFormatDrop = 2,
    kFrameFormat30 = 3,
};
} // namespace OrvoCoreAudio

enum SMPTEGeneratorMode : UInt32
{
    kSMPTEGeneratorOff = 0,
    kSMPTEGeneratorFollowTransport = 1,
    kSMPTEGeneratorFromStart = 2,
};

// Time base of each rate code in frames per 1001 seconds.
inline constexpr UInt32 kFrameRatesActual[6] = {24024, 25025, 30000, 30030, 0, 24000};
// Counting rate x 100 of each frame format.
inline constexpr UInt32 kFrameRatesCounting[4] = {2400, 2500, 2997, 3000};

// Source and destination words.
constexpr UInt32 kSmpteChannelMask = 0x7;
constexpr UInt32 kSmpteDedicated = 0x100;
constexpr UInt32 kSmpteAnalog = 0x200;

constexpr UInt8 kSmpteSyncByte0 = 0xFC;
constexpr UInt8 kSmpteSyncByte1 = 0xBF;
constexpr int kSmpteFrameBits = 80;

// Time-code digits, hours tens first.
struct SmpteDigits
{
    UInt8 hoursTens = 0, hoursUnits = 0, minutesTens = 0, minutesUnits = 0;
    UInt8 secondsTens = 0, secondsUnits = 0, framesTens = 0, framesUnits = 0;
};

// Frame index (from 00:00:00:00) to digits for a counting rate x 100; drop frame skips labels 0
// and 1 at every minute that is not a multiple of ten. The index wraps at 24 hours.
SmpteDigits SmpteFrameToDigits(UInt32 frame, UInt32 counting, bool dropFrame);
