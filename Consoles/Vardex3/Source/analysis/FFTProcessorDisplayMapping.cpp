// Bins to display points, frequencies of the display points, warping ramps and the linear
// value-to-pixel conversions of the graphs.
#include "analysis/FFTProcessor.h"

#include <cmath>
#include <limits>

// A power of two shares no bit with the number below it. N = 8192 with T = 12 just passes, since
// 8192 >> 13 is 1, while 4096 with T = 12 fails.
bool FFTProcessor::IsValidThinning(unsigned long N, unsigned long T)
{
    if (N == 0 || (N & (N - 1)) != 0 || T > kMaxThinningFactor)
    {
        return false;
    }
    // Every octave band must hold a whole number of its groups: N >= 2^(T + 1).
    return T == 0 || (N >> (T + 1)) >= 1;
}

unsigned long FFTProcessor::TxIx2DispIx(unsigned long bin, unsigned long /*transformSize*/,
                                        unsigned long /*thinningFactor*/,
                                        std::span<unsigned long const> transformToDisplay,
                                        unsigned long /*transformSize2*/)
{
    // The largest value stands for no display point, and a check against a display size rejects
    // it.
    return bin < transformToDisplay.size() ? transformToDisplay[bin]
                                           : std::numeric_limits<unsigned long>::max();
}

// Looks for the octave that holds the bin. N = 16 and T = 2 give size 1 for bins 0 to 3, 2 for 4
// to 7 and 4 for 8 to 15.
unsigned long FFTProcessor::TxIx2DispGroupSize(unsigned long bin, unsigned long N, unsigned long T)
{
    if (!IsValidThinning(N, T))
    {
        return 0;
    }
    if (T == 0 || bin < (N >> T))
    {
        return 1;
    }
    // k stops at 1, so the unsigned counter does not wrap; with T = 1 the loop is skipped.
    for (unsigned long k = T - 1; k >= 1; --k)
    {
        if (bin < (N >> k))
        {
            return 1ul << (T - k);
        }
    }
    return 1ul << T;
}

// Adds up the groups of each octave. For N = 16 and T = 2 that is 4 single bins, 4 / 2 = 2 and 8 /
// 4 = 2, together 8 points.
unsigned long FFTProcessor::GetDisplaySizeFromThinningFactor(unsigned long N, unsigned long T)
{
    if (!IsValidThinning(N, T))
    {
        return 0;
    }
    unsigned long size = N >> T;
    for (unsigned long k = 1; k <= T; ++k)
    {
        size += ((N >> (T - k)) - (N >> (T - k + 1))) >> k;
    }
    return size;
}

bool FFTProcessor::SetupTransformToDisplayMapping(unsigned long N, unsigned long T, float sampleRate,
                                                  std::span<float> frequencies, unsigned long /*displaySize*/,
                                                  std::span<unsigned long> transformToDisplay,
                                                  unsigned long /*transformSize*/)
{
    // Tested first, because IsValidThinning rejects 0.
    if (N == 0)
    {
        return true;
    }
    if (!IsValidThinning(N, T) || frequencies.size() < GetDisplaySizeFromThinningFactor(N, T) ||
        transformToDisplay.size() < N)
    {
        return false;
    }
    // The bin width follows the fixed FFT size, not N: 48000 Hz / 16384 is about 2.93 Hz.
    float binHz = float(std::ldexp(1.0, -int(kFFTLog2Size))) * sampleRate;
    unsigned long j = 0;
    for (unsigned long i = 0; i < N; ++j)
    {
        unsigned long size = TxIx2DispGroupSize(i, N, T);
        // The centre of the group: at 48000 Hz, bins 4 and 5 give 4.5 * 2.93 + 0.01, about 13.19
        // Hz. The added 0.01 keeps bin 0 from landing on 0 Hz.
        frequencies[j] = float((double(i) + double(size - 1) * 0.5) * double(binHz) + 0.01);
        for (unsigned long k = 0; k < size; ++k)
        {
            transformToDisplay[i + k] = j;
        }
        i += size;
    }
    return true;
}

void FFTProcessor::GenerateWarping(float* out, unsigned long offset, unsigned long count, float start,
                                   float end, float power)
{
    if (out == nullptr || count == 0)
    {
        return;
    }
    // Divided by count, so end itself is not reached: 0 to 1 with count 4 and power 2 gives 0,
    // 0.0625, 0.25 and 0.5625. A negative ramp value with a fractional power would give NaN.
    float step = (end - start) / float(count);
    vDSP_vramp(&start, &step, out + offset, 1, count);
    for (unsigned long k = 0; k < count; ++k)
    {
        out[offset + k] = float(std::pow(double(out[offset + k]), double(power)));
    }
}

// The result is width * (scale * value * weight + shift): width 200, scale 0.5, shift 0.25 and a
// product of 0.5 give 100.
void FFTProcessor::XtoPixel(float const* values, float const* weights, float* out, unsigned long offset,
                            unsigned long count, unsigned long width, float scale, float shift)
{
    float w = float(width);
    float multiplier = w * scale;
    float adder = w * shift;
    vmul(values + offset, 1, weights + offset, 1, out + offset, 1, count);
    vDSP_vsmsa(out + offset, 1, &multiplier, &adder, out + offset, 1, count);
}

// The sign is flipped so that larger values get smaller coordinates: with height 100, scale 1 and
// shift 0, a product of 0 lands at 100 and 0.25 at 75.
void FFTProcessor::YtoPixel(float const* values, float const* weights, float* out, unsigned long offset,
                            unsigned long count, unsigned long height, float scale, float shift)
{
    float h = float(height);
    float multiplier = -h * scale;
    float adder = h - h * shift;
    vmul(values + offset, 1, weights + offset, 1, out + offset, 1, count);
    vDSP_vsmsa(out + offset, 1, &multiplier, &adder, out + offset, 1, count);
}

void FFTProcessor::XtoPixel(float const* values, float* out, unsigned long /*start*/, unsigned long count,
                            unsigned long width, float scale, float shift)
{
    float w = float(width);
    float multiplier = w * scale;
    float adder = w * shift;
    vDSP_vsmsa(values, 1, &multiplier, &adder, out, 1, count);
}

void FFTProcessor::YtoPixel(float const* values, float* out, unsigned long /*start*/, unsigned long count,
                            unsigned long height, float scale, float shift)
{
    float h = float(height);
    float multiplier = -h * scale;
    float adder = h - h * shift;
    vDSP_vsmsa(values, 1, &multiplier, &adder, out, 1, count);
}

void FFTProcessor::ConvertPolarToRectangular(float const* magnitude, float const* phase, float* x, float* y,
                                             unsigned long count)
{
    // Through a fixed block of (r, theta) pairs on the stack, a block at a time.
    constexpr unsigned long kBlock = 256;
    float pairs[2 * kBlock];
    constexpr double kHalfPi = 1.57079632679489661923;
    for (unsigned long done = 0; done < count; done += kBlock)
    {
        // 600 values go through as 256, 256 and 88.
        unsigned long n = count - done < kBlock ? count - done : kBlock;
        for (unsigned long k = 0; k < n; ++k)
        {
            pairs[2 * k] = magnitude[done + k];
            // vDSP_rect gives r cos and r sin, and cos(pi / 2 - p) = sin(p), so phase 0 points
            // along y.
            pairs[2 * k + 1] = float(kHalfPi - double(phase[done + k]));
        }
        vDSP_rect(pairs, 2, pairs, 2, n);
        for (unsigned long k = 0; k < n; ++k)
        {
            x[done + k] = pairs[2 * k];
            y[done + k] = pairs[2 * k + 1];
        }
    }
}
