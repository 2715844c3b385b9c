#pragma once
// Number conversions shared by the parameter model and its neighbours, safe for every input.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "model/Saturate.h"

// x mapped linearly from [inMin, inMax] to [outMin, outMax]. A zero-width or non-finite input
// range gives outMin rather than a division by zero.
inline double ScaleLinear(double x, double inMin, double inMax, double outMin, double outMax)
{
    const double width = inMax - inMin;
    if (width == 0.0 || !std::isfinite(width))
    {
        return outMin;
    }
    return outMin + (x - inMin) * (outMax - outMin) / width;
}

// A number from outside the console as a float: false, and out untouched, when it is not a
// finite number or lies beyond the float range (as a float it would be infinite).
inline bool ToFiniteFloat(double value, float& out)
{
    if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(FLT_MAX))
    {
        return false;
    }
    out = static_cast<float>(value);
    return true;
}
