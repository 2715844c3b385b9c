// Media time: a rational number of seconds (value / timescale) with flags for the invalid, the
// indefinite and the infinite times, and the arithmetic the capture plug-ins use on it.
#pragma once

#include "CoreFoundation/CoreFoundation.h"

#include <cstdint>

typedef int64_t CMTimeValue;
typedef int32_t CMTimeScale;
typedef int64_t CMTimeEpoch;
typedef uint32_t CMTimeFlags;

enum : CMTimeFlags
{
    kCMTimeFlags_Valid = 1u << 0,
    kCMTimeFlags_HasBeenRounded = 1u << 1,
    kCMTimeFlags_PositiveInfinity = 1u << 2,
    kCMTimeFlags_NegativeInfinity = 1u << 3,
    kCMTimeFlags_Indefinite = 1u << 4,
    kCMTimeFlags_ImpliedValueFlagsMask =
        kCMTimeFlags_PositiveInfinity | kCMTimeFlags_NegativeInfinity | kCMTimeFlags_Indefinite,
};

// 24 bytes, as it crosses the plug-in interface.
struct CMTime
{
    CMTimeValue value;
    CMTimeScale timescale;
    CMTimeFlags flags;
    CMTimeEpoch epoch;
};
static_assert(sizeof(CMTime) == 24);

typedef uint32_t CMTimeRoundingMethod;
enum : CMTimeRoundingMethod
{
    kCMTimeRoundingMethod_RoundHalfAwayFromZero = 1,
    kCMTimeRoundingMethod_RoundTowardZero = 2,
    kCMTimeRoundingMethod_RoundAwayFromZero = 3,
    kCMTimeRoundingMethod_RoundTowardPositiveInfinity = 5,
    kCMTimeRoundingMethod_RoundTowardNegativeInfinity = 6,
    kCMTimeRoundingMethod_Default = kCMTimeRoundingMethod_RoundHalfAwayFromZero,
};

extern const CMTime kCMTimeInvalid;
extern const CMTime kCMTimeIndefinite;
extern const CMTime kCMTimeZero;

inline bool CMTIME_IS_VALID(const CMTime& t)
{
    return (t.flags & kCMTimeFlags_Valid) != 0;
}
inline bool CMTIME_IS_INVALID(const CMTime& t)
{
    return !CMTIME_IS_VALID(t);
}
inline bool CMTIME_IS_INDEFINITE(const CMTime& t)
{
    return CMTIME_IS_VALID(t) && (t.flags & kCMTimeFlags_Indefinite) != 0;
}
// Valid and neither indefinite nor infinite.
inline bool CMTIME_IS_NUMERIC(const CMTime& t)
{
    return (t.flags & (kCMTimeFlags_Valid | kCMTimeFlags_ImpliedValueFlagsMask)) == kCMTimeFlags_Valid;
}

// A valid time; a timescale of 0 or less gives the invalid time.
CMTime CMTimeMake(int64_t value, int32_t timescale);
// The same time in another timescale, rounded as asked (marked as rounded when it lost precision).
// Non-numeric times and timescales of 0 or less: the time unchanged, or invalid for a bad timescale.
CMTime CMTimeConvertScale(CMTime time, int32_t newTimescale, CMTimeRoundingMethod method);
// Sum and difference: invalid when either operand is, indefinite when either is; across timescales
// in their least common multiple when it fits, otherwise in the larger of the two (rounded).
CMTime CMTimeAdd(CMTime lhs, CMTime rhs);
CMTime CMTimeSubtract(CMTime lhs, CMTime rhs);
// -1, 0 or 1; invalid times sort first, indefinite times last.
int32_t CMTimeCompare(CMTime time1, CMTime time2);
Float64 CMTimeGetSeconds(CMTime time);
