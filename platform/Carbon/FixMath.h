// Fixed-point numbers: Fixed is 16.16, Fract is 2.30.
#pragma once

#include <math.h>

#include "CoreFoundation/CFBase.h"

typedef SInt32 Fixed;
typedef SInt32 Fract;

// The nearest Fixed; values out of range saturate, NaN gives 0.
static inline Fixed X2Fix(double x)
{
    if (!(x == x))
        return 0;
    double v = floor(x * 65536.0 + 0.5);
    if (v >= 2147483647.0)
        return 0x7FFFFFFF;
    if (v <= -2147483648.0)
        return (Fixed)0x80000000;
    return (Fixed)v;
}

static inline double Fix2X(Fixed x)
{
    return x / 65536.0;
}

static inline Fract X2Frac(double x)
{
    if (!(x == x))
        return 0;
    double v = floor(x * 1073741824.0 + 0.5);
    if (v >= 2147483647.0)
        return 0x7FFFFFFF;
    if (v <= -2147483648.0)
        return (Fract)0x80000000;
    return (Fract)v;
}

static inline double Frac2X(Fract x)
{
    return x / 1073741824.0;
}
