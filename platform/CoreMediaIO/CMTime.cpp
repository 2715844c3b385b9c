/*
 * Rational time arithmetic kept in integers, so precision is lost only where a result has to be
 * rounded. Sums and differences both go through CMTimeOfSum, which settles the special kinds
 * first, brings the operands to one timescale with CMTimeConvertScale and then adds the values.
 * Conversion rests on CMTimeDivideRounded, whose 128-bit operands leave room for the products.
 * Results that do not fit 64 bits become the invalid time, which later sums pass on.
 */
#include "CoreMediaIO/CMTime.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

const CMTime kCMTimeInvalid = {0, 0, 0, 0};
const CMTime kCMTimeIndefinite = {0, 0, kCMTimeFlags_Valid | kCMTimeFlags_Indefinite, 0};
const CMTime kCMTimeZero = {0, 1, kCMTimeFlags_Valid, 0};

namespace
{
// numerator / denominator (denominator > 0) rounded as asked; false when it does not fit 64 bits.
bool CMTimeDivideRounded(__int128 numerator, __int128 denominator, CMTimeRoundingMethod method, int64_t& out,
                         bool& rounded)
{
    // Division truncates toward zero and the remainder takes the numerator's sign, so -7 / 2 gives
    // q = -3 and r = -1. The cases below only decide whether q moves one step: toward positive
    // infinity -3 stays, toward negative infinity it becomes -4.
    __int128 q = numerator / denominator;
    const __int128 r = numerator % denominator;
    rounded = r != 0;
    if (rounded)
    {
        const bool negative = numerator < 0;
        const __int128 twice = (r < 0 ? -r : r) * 2;
        switch (method)
        {
        case kCMTimeRoundingMethod_RoundTowardZero:
            break;
        case kCMTimeRoundingMethod_RoundAwayFromZero:
            q += negative ? -1 : 1;
            break;
        case kCMTimeRoundingMethod_RoundTowardPositiveInfinity:
            q += negative ? 0 : 1;
            break;
        case kCMTimeRoundingMethod_RoundTowardNegativeInfinity:
            q -= negative ? 1 : 0;
            break;
        default: // half away from zero
            // 5 / 2 has q = 2 and twice = 2, so it becomes 3; -5 / 2 becomes -3.
            if (twice >= denominator)
                q += negative ? -1 : 1;
            break;
        }
    }
    // Tested after rounding, because the extra step can itself pass the 64-bit limit.
    if (q > std::numeric_limits<int64_t>::max() || q < std::numeric_limits<int64_t>::min())
        return false;
    out = static_cast<int64_t>(q);
    return true;
}

CMTime CMTimeOfSum(const CMTime& lhs, const CMTime& rhs, int sign)
{
    if (CMTIME_IS_INVALID(lhs) || CMTIME_IS_INVALID(rhs))
        return kCMTimeInvalid;
    if (CMTIME_IS_INDEFINITE(lhs) || CMTIME_IS_INDEFINITE(rhs))
        return kCMTimeIndefinite;
    // Only infinities are left as non-numeric here. The left one wins, even over an opposite
    // infinity on the right.
    if (!CMTIME_IS_NUMERIC(lhs))
        return lhs;
    if (!CMTIME_IS_NUMERIC(rhs))
    {
        CMTime t = rhs;
        // Subtracting an infinity reverses it: toggling both bits turns positive into negative and
        // back.
        if (sign < 0)
            t.flags ^= kCMTimeFlags_PositiveInfinity | kCMTimeFlags_NegativeInfinity;
        return t;
    }
    // 24 and 30 meet at 120, so 1/24 + 1/30 is 5/120 + 4/120 = 9/120 exactly. A timescale of 0
    // makes the multiple 0, which CMTimeConvertScale answers with the invalid time.
    int64_t scale = std::lcm(static_cast<int64_t>(lhs.timescale), static_cast<int64_t>(rhs.timescale));
    if (scale > std::numeric_limits<int32_t>::max())
        scale = std::max(lhs.timescale, rhs.timescale);
    const CMTime a = CMTimeConvertScale(lhs, static_cast<int32_t>(scale), kCMTimeRoundingMethod_Default);
    const CMTime b = CMTimeConvertScale(rhs, static_cast<int32_t>(scale), kCMTimeRoundingMethod_Default);
    if (CMTIME_IS_INVALID(a) || CMTIME_IS_INVALID(b))
        return kCMTimeInvalid;
    const __int128 sum = static_cast<__int128>(a.value) + sign * static_cast<__int128>(b.value);
    if (sum > std::numeric_limits<int64_t>::max() || sum < std::numeric_limits<int64_t>::min())
        return kCMTimeInvalid;
    CMTime t = CMTimeMake(static_cast<int64_t>(sum), static_cast<int32_t>(scale));
    // CMTimeMake starts from a bare valid time in epoch 0, so the rounding mark of either operand
    // and the left epoch are carried over here.
    t.flags |= (a.flags | b.flags) & kCMTimeFlags_HasBeenRounded;
    t.epoch = lhs.epoch;
    return t;
}
} // namespace

CMTime CMTimeMake(int64_t value, int32_t timescale)
{
    if (timescale <= 0)
        return kCMTimeInvalid;
    return CMTime{value, timescale, kCMTimeFlags_Valid, 0};
}

CMTime CMTimeConvertScale(CMTime time, int32_t newTimescale, CMTimeRoundingMethod method)
{
    if (!CMTIME_IS_NUMERIC(time))
        return time;
    if (newTimescale <= 0 || time.timescale <= 0)
        return kCMTimeInvalid;
    if (newTimescale == time.timescale)
        return time;
    int64_t value = 0;
    bool rounded = false;
    // 1/30 in timescale 1000 is 1000 / 30, stored as 33 and marked as rounded.
    if (!CMTimeDivideRounded(static_cast<__int128>(time.value) * newTimescale, time.timescale, method, value,
                             rounded))
        return kCMTimeInvalid;
    CMTime t{value, newTimescale, time.flags, time.epoch};
    if (rounded)
        t.flags |= kCMTimeFlags_HasBeenRounded;
    return t;
}

CMTime CMTimeAdd(CMTime lhs, CMTime rhs)
{
    return CMTimeOfSum(lhs, rhs, 1);
}

CMTime CMTimeSubtract(CMTime lhs, CMTime rhs)
{
    return CMTimeOfSum(lhs, rhs, -1);
}

int32_t CMTimeCompare(CMTime a, CMTime b)
{
    // Order of kinds: invalid, negative infinity, numeric, positive infinity, indefinite.
    auto rank = [](const CMTime& t)
    {
        if (CMTIME_IS_INVALID(t))
            return 0;
        if (t.flags & kCMTimeFlags_Indefinite)
            return 4;
        if (t.flags & kCMTimeFlags_NegativeInfinity)
            return 1;
        if (t.flags & kCMTimeFlags_PositiveInfinity)
            return 3;
        return 2;
    };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb || ra != 2)
        return ra < rb ? -1 : ra > rb ? 1 : 0;
    // The epoch outranks the value: any numeric time of epoch 1 sorts after those of epoch 0.
    if (a.epoch != b.epoch)
        return a.epoch < b.epoch ? -1 : 1;
    // Cross-multiplying avoids a rounded division: 1/2 against 500/1000 gives 1000 on both sides,
    // hence 0.
    const __int128 l = static_cast<__int128>(a.value) * b.timescale;
    const __int128 r = static_cast<__int128>(b.value) * a.timescale;
    return l < r ? -1 : l > r ? 1 : 0;
}

Float64 CMTimeGetSeconds(CMTime time)
{
    if (CMTIME_IS_INVALID(time) || (time.flags & kCMTimeFlags_Indefinite))
        return std::nan("");
    if (time.flags & kCMTimeFlags_PositiveInfinity)
        return std::numeric_limits<Float64>::infinity();
    if (time.flags & kCMTimeFlags_NegativeInfinity)
        return -std::numeric_limits<Float64>::infinity();
    return static_cast<Float64>(time.value) / time.timescale;
}
