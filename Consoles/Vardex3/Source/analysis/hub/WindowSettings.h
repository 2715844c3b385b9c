// Reading an analysis window's stored settings: every number is taken into the bounds of the
// field it belongs to, a number that is no number is not taken, and a range pair only when its
// span is still allowed, so that a damaged preference set cannot put a window out of its bounds.
#pragma once

#include "hub/AnalysisWindowFrame.h"

#include "Prefs/Preference.h"
#include "UString/UString.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace WindowSettings
{

inline UString Key(char const* key)
{
    return UString(key, UString::kMacRomanEncoding);
}

struct Bounds
{
    float minimum, maximum;
};

// A stored float taken into bounds; false (out untouched) when missing or not a number.
inline bool ReadFloat(Zorbine::Preference const& prefs, char const* key, Bounds bounds, float& out)
{
    float stored = 0;
    if (!prefs.GetFloatProperty(Key(key), stored) || std::isnan(stored))
        return false;
    out = std::clamp(stored, bounds.minimum, bounds.maximum);
    return true;
}

// A stored range pair; kept only when, inside the bounds, the minimum stays below the maximum by
// more than the smallest span.
inline void ReadRange(Zorbine::Preference const& prefs, char const* minKey, char const* maxKey, Bounds bounds,
                      float& lo, float& hi)
{
    float low = lo, high = hi;
    ReadFloat(prefs, minKey, bounds, low);
    ReadFloat(prefs, maxKey, bounds, high);
    if (low < high - AnalysisWindowFrame::kSmallestSpan)
    {
        lo = low;
        hi = high;
    }
}

// A stored integer as it stands; false (out untouched) when missing.
inline bool ReadMode(Zorbine::Preference const& prefs, char const* key, int32_t& out)
{
    long mode = 0;
    if (!prefs.GetNumericProperty(Key(key), mode))
        return false;
    out = int32_t(std::clamp(mode, long(INT32_MIN), long(INT32_MAX)));
    return true;
}

// A stored switch: on only when it is exactly 1; false (out untouched) when missing.
inline bool ReadSwitch(Zorbine::Preference const& prefs, char const* key, bool& out)
{
    long stored = 0;
    if (!prefs.GetNumericProperty(Key(key), stored))
        return false;
    out = stored == 1;
    return true;
}

} // namespace WindowSettings
