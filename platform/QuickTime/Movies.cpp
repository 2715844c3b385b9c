/*
 * Models time bases as a stored value and scale, and converts time records between bases and
 * scales. The conversions go through Rescale, and a base's value changes only when
 * SetTimeBaseValue is called.
 */
#include "QuickTime/Movies.h"

#include <new>

struct TimeBaseRecord
{
    TimeValue64 value = 0;
    TimeScale scale = 600;
};

namespace
{
// A value from one scale to another, truncated toward zero (128-bit intermediate).
TimeValue64 Rescale(TimeValue64 value, TimeScale from, TimeScale to)
{
    if (from <= 0 || to <= 0)
        return 0;
    if (from == to)
        return value;
    // 1001 in scale 30000 becomes 1001 * 600 / 30000 = 20 in scale 600. The wide product cannot
    // overflow before the division.
    return static_cast<TimeValue64>(static_cast<__int128>(value) * to / from);
}
} // namespace

TimeBase NewTimeBase(void)
{
    return new (std::nothrow) TimeBaseRecord;
}

void DisposeTimeBase(TimeBase base)
{
    delete base;
}

void SetTimeBaseValue(TimeBase base, TimeValue64 value, TimeScale scale)
{
    if (!base || scale <= 0)
        return;
    base->value = value;
    base->scale = scale;
}

TimeValue64 GetTimeBaseTime(TimeBase base, TimeScale scale, TimeRecord* time)
{
    // Unusable arguments give 0, yet a non-null record is still filled in below.
    const TimeValue64 value = base && scale > 0 ? Rescale(base->value, base->scale, scale) : 0;
    if (time)
    {
        time->value = Int64ToWide(value);
        time->scale = scale;
        time->base = base;
    }
    return value;
}

void ConvertTime(TimeRecord* time, TimeBase newBase)
{
    if (!time || !newBase || time->base == newBase)
    {
        if (time && newBase)
            time->base = newBase;
        return;
    }
    if (time->base && time->scale > 0)
    {
        const TimeValue64 from = Rescale(time->base->value, time->base->scale, time->scale);
        const TimeValue64 to = Rescale(newBase->value, newBase->scale, time->scale);
        // With value 900, the old base at 600 and the new one at 6000, all in the record's scale,
        // the result is 900 - 600 + 6000 = 6300.
        time->value = Int64ToWide(WideToInt64(time->value) - from + to);
    }
    time->base = newBase;
}

void ConvertTimeScale(TimeRecord* time, TimeScale newScale)
{
    if (!time || newScale <= 0 || time->scale <= 0 || time->scale == newScale)
        return;
    time->value = Int64ToWide(Rescale(WideToInt64(time->value), time->scale, newScale));
    time->scale = newScale;
}
