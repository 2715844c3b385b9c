/*
 * Computes volume and pan gains statelessly; the fixed-point pan scales the floating-point one, so
 * it keeps the exact ends.
 */
#include "gains/GainLaws.h"

#include <cmath>

namespace GainLaws
{
float DigiVolGain(uint32_t v)
{
    const float x = float(v) / float(kDigiVolFullScale);
    return x * x;
}

double DigiVolToDecibels(long v)
{
    return 40.0 * std::log10(static_cast<double>(v) / static_cast<double>(kDigiVolFullScale));
}

double QuarterSinePan(long p, bool left)
{
    // cos(pi / 2) is not exactly 0 in doubles: the ends are set.
    if (p == 0 || p == 128)
        return (p == 0) == left ? 1.0 : 0.0;
    // The factor is 1 / 128, exact in float: p = 64 gives pi / 4.
    const double angle = 0.5 * M_PI * static_cast<double>(static_cast<float>(p) * 0.0078125f);
    return left ? std::cos(angle) : std::sin(angle);
}

int32_t FixedPanGain(long p, bool left)
{
    return static_cast<int32_t>(QuarterSinePan(p, left) * 128.0 * 128.0);
}

int32_t FixedVolumeGain(long v)
{
    // Unsigned operands make overflow wrap instead of being undefined; from v = 4096 the product
    // reaches 2^31, beyond int32_t's positive range.
    return static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(v) * 128u);
}
} // namespace GainLaws
