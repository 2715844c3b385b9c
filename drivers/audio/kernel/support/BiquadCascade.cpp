/*
 * Filters one sample per Apply call: the gain comes first, then each section feeds the next, while
 * its two delayed values stay in fState between calls.
 */
#include "support/BiquadCascade.h"

#include <algorithm>
#include <cstdint>

// The coefficients are not copied, so the array must outlive the filter and hold an entry for each
// section left after clamping.
BiquadCascade::BiquadCascade(int sections, const BiquadCoefficients* coefficients, unsigned gain)
    : fSections(std::clamp(sections, 0, kBiquadMaxSections)), fCoefficients(coefficients), fGain(SInt32(gain))
{
    Reset();
}

SInt64 BiquadCascade::MulQ30(SInt64 v, SInt32 c)
{
    const SInt64 high = (v >> 32) * SInt64(c) * 4;
    const UInt64 magnitude = c < 0 ? UInt64(-SInt64(c)) : UInt64(c);
    // For v = -1 and c = 2^30 (1.0), high is -2^32 and low is 2^32 - 1, which add up to -1.
    const SInt64 low = SInt64((UInt64(UInt32(v)) * magnitude) >> 30);
    return c < 0 ? high - low : high + low;
}

int BiquadCascade::Apply(int input)
{
    SInt64 acc = MulQ30(SInt64(input) * (SInt64(1) << 24), fGain);
    for (int s = 0; s < fSections; ++s)
    {
        const BiquadCoefficients& c = fCoefficients[s];
        SInt64& w2 = fState.w[s][0];
        SInt64& w1 = fState.w[s][1];
        const SInt64 w = acc - MulQ30(w2, c.c0) - MulQ30(w1, c.c1);
        acc = w + w2 + MulQ30(w1, c.c2);
        w2 = w1;
        w1 = w;
    }
    const SInt64 out = acc >> 24;
    if (out > INT32_MAX)
        return INT32_MAX;
    if (out < INT32_MIN)
        return INT32_MIN;
    return int(out);
}

void BiquadCascade::Reset()
{
    fState = BiquadCascadeState{};
}
