/*
 * Computes compressor gain in dB from a three-part curve: zero, a quadratic knee, then a straight
 * line. Both static-gain overloads turn the ratio into a slope and share that curve, while the
 * makeup and the plotted curve build on the fixed-knee overload.
 */
#include "dsp/CompressorCurve.h"

#include <cmath>

namespace
{
constexpr float kKnee = 4.0f; // half the knee's width, dB

// Static gain in dB at input level x, with the knee from kneeLow to kneeHigh.
float CompressorGain(float x, float threshold, float slope, float knee, float kneeLow, float kneeHigh)
{
    if (x < kneeLow)
    {
        return 0.0f;
    }
    if (x < kneeHigh)
    {
        // As knee is half the width, t runs from 0 to 2 and the parabola meets the line at
        // kneeHigh: threshold -20, ratio 4 gives -0.75 dB at -20 and -3 dB at -16.
        const float t = (x - kneeLow) / knee;
        return -knee * slope * 0.25f * t * t;
    }
    return (threshold - x) * slope;
}

float Slope(float ratio)
{
    // Written as a negated comparison so that NaN is caught too.
    if (!(ratio > 0.0f) || !std::isfinite(ratio))
    {
        return 0.0f;
    }
    return (ratio - 1.0f) / ratio;
}
} // namespace

float CompressorStaticGain(float x, float threshold, float ratio)
{
    return CompressorGain(x, threshold, Slope(ratio), kKnee, threshold - kKnee, threshold + kKnee);
}

float CompressorStaticGain(float x, float threshold, float ratio, float knee)
{
    if (!(knee > 0.0f))
        return x < threshold ? 0.0f : (threshold - x) * Slope(ratio);
    return CompressorGain(x, threshold, Slope(ratio), knee, threshold - knee, threshold + knee);
}

float CompressorDecibelMakeupGain(float threshold, float ratio, float makeup)
{
    return makeup - CompressorStaticGain(0.0f, threshold, ratio);
}

void CompressorStaticGainCurve(float* out, const float* in, int count, float threshold, float ratio,
                               float makeup)
{
    if (out == nullptr || in == nullptr)
    {
        return;
    }
    const float makeupGain = CompressorDecibelMakeupGain(threshold, ratio, makeup);
    for (int i = 0; i < count; ++i)
    {
        out[i] = in[i] + CompressorStaticGain(in[i], threshold, ratio) + makeupGain;
    }
}
