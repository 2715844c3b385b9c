// The ticks of a logarithmic frequency axis of the analysis windows: for each decade d = 10,
// 100, ... below the sample rate, d, -d, 2d, -2d, ..., 9d, -9d (the negative ones lie on the
// mirrored half of the signed logarithmic axis); none when the rate is not above 10.
#pragma once

#include <vector>

inline std::vector<float> DecadeTicks(double sampleRate)
{
    std::vector<float> ticks;
    if (!(sampleRate > 10))
        return ticks;
    for (double d = 10; sampleRate > d; d *= 10)
        for (int k = 1; k <= 9; ++k)
        {
            ticks.push_back(float(k * d));
            ticks.push_back(float(-k * d));
        }
    return ticks;
}
