#pragma once
// The media framework's time types as the plug-ins read them: time values and scales, 64-bit
// composite time values, time records and timecode definitions. Fixed-width fields throughout.
#include <cstdint>

typedef int32_t TimeValue;
typedef int32_t TimeScale;
typedef int64_t TimeValue64;

// A 64-bit value as two words: the unsigned low word and the signed high word.
struct wide
{
    uint32_t lo;
    int32_t hi;
};
typedef wide CompTimeValue;

typedef struct TimeBaseRecord* TimeBase;

// A time base of the host's own (the video components only keep and hand on the pointer). Null
// when it cannot be made.
TimeBase NewTimeBase(void);
void DisposeTimeBase(TimeBase base);

// A time base stands at the value last set (0 in scale 600 when new); it does not run by itself.
void SetTimeBaseValue(TimeBase base, TimeValue64 value, TimeScale scale);

struct TimeRecord
{
    CompTimeValue value; // in units of scale
    TimeScale scale;     // units per second
    TimeBase base;       // not owned; may be null
};

// Timecode definition flags.
enum
{
    tcDropFrame = 1 << 0,
    tc24HourMax = 1 << 1,
    tcNegTimesOK = 1 << 2,
    tcCounter = 1 << 3
};

struct TimeCodeDef
{
    int32_t flags;
    TimeScale fTimeScale;    // units per second
    TimeValue frameDuration; // units of fTimeScale per frame
    uint8_t numFrames;       // frames per second as counted
    uint8_t padding;
};

// The composite value of a time record as one number (low word unsigned, high word signed).
inline int64_t WideToInt64(const wide& w)
{
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(w.hi)) << 32 | w.lo);
}

inline wide Int64ToWide(int64_t v)
{
    wide w;
    w.lo = static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
    w.hi = static_cast<int32_t>(static_cast<uint64_t>(v) >> 32);
    return w;
}

// The base's current time in the scale (truncated), with the base in the record; the scale's value
// is 0 for a null base or record or a scale that is not positive.
TimeValue64 GetTimeBaseTime(TimeBase base, TimeScale scale, TimeRecord* time);

// Moves a time record onto another base: a record without a base is taken as a time of the new
// base; a record of another base keeps its distance from that base's current time. The scale
// stays; nothing changes for a null record or base.
void ConvertTime(TimeRecord* time, TimeBase newBase);

// The same time in another scale (truncated toward zero);
// nothing changes for a null record or a scale that is not positive.
void ConvertTimeScale(TimeRecord* time, TimeScale newScale);
