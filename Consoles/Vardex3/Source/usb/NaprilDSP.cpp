/*
 * Turns input levels in dB into a compressor's static output curve: ratio and knee are made usable
 * first, slope and makeup are derived once, then each level gets its own gain plus that makeup.
 */
#include "usb/NaprilDSP.h"

#include "usb/NaprilDSPMaths.h"

#include <cmath>

namespace
{

float SafeRatio(float ratio)
{
    // NaN already fails the comparison; infinity needs the finite test, or the slope would become
    // NaN.
    return ratio > 0.0f && std::isfinite(ratio) ? ratio : 1.0f;
}

float SafeKnee(float knee)
{
    return knee > 0.0f && std::isfinite(knee) ? knee : 0.0f;
}

} // namespace

float NaprilDSP::VardexAPI::CompressorGain(float x, float threshold, float slope, float knee, float kneeLow,
                                           float kneeHigh)
{
    // Without the leading :: the name would find this function itself and recurse endlessly.
    return ::CompressorGain(x, threshold, slope, knee, kneeLow, kneeHigh);
}

float NaprilDSP::VardexAPI::CompressorDecibelMakeupGain(float threshold, float ratio, float trim, float knee)
{
    return Napril::CompressorDecibelMakeupGain(threshold, ratio, trim, knee);
}

void NaprilDSP::VardexAPI::CompressorStaticGainCurve(float* out, const float* in, int count, float threshold,
                                                     float ratio, float trim, float knee)
{
    if (count < 1 || out == nullptr || in == nullptr)
        return;
    ratio = SafeRatio(ratio);
    knee = SafeKnee(knee);
    // Ratio 4 gives 0.75; the fallback ratio 1 gives 0.
    const float slope = (ratio - 1.0f) / ratio;
    const float makeup = CompressorDecibelMakeupGain(threshold, ratio, trim, knee);
    for (int i = 0; i < count; ++i)
        out[i] = (in[i] + CompressorGain(in[i], threshold, slope, knee, threshold - knee, threshold + knee)) +
                 makeup;
}
