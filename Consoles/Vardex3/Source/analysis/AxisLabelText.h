// The text of an axis label of the analysis windows: for a step of at least 1 the value
// truncated to a whole number, otherwise enough decimals for the step plus digits - 1.
#pragma once

#include "UString/UString.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

inline UString AxisLabelText(double value, double step, unsigned long digits)
{
    if (step >= 1)
        return NumToUString(std::isfinite(value) && std::fabs(value) < 1e18 ? long(value) : 0,
                            kDecimalFormat);
    // The precision comes from the step in double precision: 0.1 in single precision is a shade
    // above 0.1, and its logarithm must not round up a decimal too many.
    const double magnitude = std::fabs(std::log10(step));
    const int precision =
        std::isfinite(magnitude) ? std::clamp(int(std::ceil(magnitude)) + int(digits) - 1, 0, 40) : 0;
    char text[128];
    std::snprintf(text, sizeof text, "%.*f", precision, value);
    return UString(text, UString::kMacRomanEncoding);
}
