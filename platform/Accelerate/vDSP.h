// The vDSP calls the console's analysis makes, with vDSP's conventions:
// - strides count elements of the vector's type (floats; for ctoz's interleaved input, floats too,
//   so contiguous complex pairs have stride 2; for rect, floats per pair);
// - the real FFT works in place on a split-complex vector of N/2 elements that holds the even
//   samples in the real part and the odd samples in the imaginary part (ctoz); the forward result
//   is twice the mathematical DFT X[k] = sum x[n] e^(-2 pi i k n / N), with the real DC term in
//   realp[0] and the real Nyquist term packed into imagp[0]; the inverse of such a vector gives
//   back 2 N times the samples;
// - operand order: vsub and vdiv take the subtrahend and the divisor first.
// The FFT setup may be shared by threads; each call on it runs alone.
#pragma once

#include <stddef.h>

extern "C"
{

    typedef unsigned long vDSP_Length;
    typedef long vDSP_Stride;

    typedef struct DSPComplex
    {
        float real;
        float imag;
    } DSPComplex;

    typedef struct DSPSplitComplex
    {
        float* realp;
        float* imagp;
    } DSPSplitComplex;

    typedef struct OpaqueFFTSetup* FFTSetup;

    typedef int FFTDirection;
    typedef int FFTRadix;
    enum
    {
        kFFTDirection_Forward = 1,
        kFFTDirection_Inverse = -1
    };
    enum
    {
        kFFTRadix2 = 0,
        kFFTRadix3 = 1,
        kFFTRadix5 = 2
    };

    // Largest log2 size a setup accepts.
    enum
    {
        kvDSPMaxLog2FFTLength = 24
    };

    // A setup for real FFTs of up to 2^log2n points; null for a radix other than 2, or log2n out of
    // 1 .. kvDSPMaxLog2FFTLength.
    FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix);
    void vDSP_destroy_fftsetup(FFTSetup setup);

    // Interleaved complex pairs (stride ic in floats, even) into a split-complex vector (stride iz).
    void vDSP_ctoz(const DSPComplex* c, vDSP_Stride ic, const DSPSplitComplex* z, vDSP_Stride iz,
                   vDSP_Length n);
    // In-place real FFT of 2^log2n points packed as described above. Nothing happens when log2n is 0 or
    // larger than the setup's size, or the direction is neither forward nor inverse.
    void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex* c, vDSP_Stride ic, vDSP_Length log2n,
                       FFTDirection direction);

    // c = a + b
    void vDSP_vadd(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
                   vDSP_Length n);
    // c = a - b: note the order, the first operand is subtracted from the second.
    void vDSP_vsub(const float* b, vDSP_Stride ib, const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic,
                   vDSP_Length n);
    // c = a * b
    void vDSP_vmul(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
                   vDSP_Length n);
    // c = a / b: the first operand is the divisor.
    void vDSP_vdiv(const float* b, vDSP_Stride ib, const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic,
                   vDSP_Length n);
    // c = a * *b
    void vDSP_vsmul(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n);
    // c = a + *b
    void vDSP_vsadd(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n);
    // d = a * *b + *c
    void vDSP_vsmsa(const float* a, vDSP_Stride ia, const float* b, const float* c, float* d, vDSP_Stride id,
                    vDSP_Length n);
    // e = a * b + c * d
    void vDSP_vmma(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, const float* c,
                   vDSP_Stride ic, const float* d, vDSP_Stride id, float* e, vDSP_Stride ie, vDSP_Length n);
    // e = a * b - c * d
    void vDSP_vmmsb(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, const float* c,
                    vDSP_Stride ic, const float* d, vDSP_Stride id, float* e, vDSP_Stride ie, vDSP_Length n);
    // c = *a
    void vDSP_vfill(const float* a, float* c, vDSP_Stride ic, vDSP_Length n);
    // c[k] = *a + k * *b
    void vDSP_vramp(const float* a, const float* b, float* c, vDSP_Stride ic, vDSP_Length n);
    // c = max(a, b) element by element
    void vDSP_vmax(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
                   vDSP_Length n);

    // Reductions. Of an empty vector: minv +infinity, maxv and maxvi -infinity (index 0), meanv and
    // rmsqv 0, dotpr 0.
    void vDSP_minv(const float* a, vDSP_Stride ia, float* c, vDSP_Length n);
    void vDSP_maxv(const float* a, vDSP_Stride ia, float* c, vDSP_Length n);
    // The largest value and its index counted in floats (element index times ia); the first of equal
    // values wins.
    void vDSP_maxvi(const float* a, vDSP_Stride ia, float* c, vDSP_Length* index, vDSP_Length n);
    void vDSP_meanv(const float* a, vDSP_Stride ia, float* c, vDSP_Length n);
    // Square root of the mean square.
    void vDSP_rmsqv(const float* a, vDSP_Stride ia, float* c, vDSP_Length n);
    void vDSP_dotpr(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Length n);

    // c = re^2 + im^2
    void vDSP_zvmags(const DSPSplitComplex* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n);
    // c = atan2(im, re)
    void vDSP_zvphas(const DSPSplitComplex* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n);
    // flag 0: c = 10 log10(a / *b) (power); flag 1: c = 20 log10(a / *b) (amplitude).
    void vDSP_vdbcon(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n,
                     unsigned int flag);
    // c[k] = sum over p < filterLength of a[(k + p) * ia] * f[p * if_]: a correlation when if_ is
    // positive, a convolution when f points at the filter's last element and if_ is negative.
    void vDSP_conv(const float* a, vDSP_Stride ia, const float* f, vDSP_Stride if_, float* c, vDSP_Stride ic,
                   vDSP_Length n, vDSP_Length filterLength);
    // Pairs (r, theta) at a[k * ia] into (r cos theta, r sin theta) at c[k * ic]; strides in floats.
    void vDSP_rect(const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n);

} // extern "C"

// The stand-in's own forward transform for samples held as plain reals: window[k] x samples[k]
// (the samples alone for a null window) transformed into out, packed as vDSP_fft_zrip packs its
// result, times scale. The same floats as vDSP_vmul, vDSP_ctoz, the forward vDSP_fft_zrip and
// vDSP_vsmul by scale in turn, without the round trip through the split form. Nothing happens
// where vDSP_fft_zrip would do nothing, or for null samples.
void FFTForwardReal(FFTSetup setup, const float* samples, const float* window, const DSPSplitComplex* out,
                    vDSP_Length log2n, float scale);
// The same with the Nyquist term dropped (imagp[0] = 0, leaving bin 0 the DC term alone), then
// power[k] = the squared magnitude of out's bin k, and peak[k] = the larger of peak[k] and power[k]
// where peak is given: the floats of vDSP_zvmags and vDSP_vmax after the chain above, in one pass.
// The 2^(log2n - 1) bins of power and peak must not overlap out. Nothing happens for a null power.
void FFTForwardRealPower(FFTSetup setup, const float* samples, const float* window,
                         const DSPSplitComplex* out, vDSP_Length log2n, float scale, float* power,
                         float* peak);

// The framework's older names of the same calls.
inline FFTSetup create_fftsetup(vDSP_Length log2n, FFTRadix radix)
{
    return vDSP_create_fftsetup(log2n, radix);
}
inline void destroy_fftsetup(FFTSetup setup)
{
    vDSP_destroy_fftsetup(setup);
}
inline void ctoz(const DSPComplex* c, vDSP_Stride ic, const DSPSplitComplex* z, vDSP_Stride iz, vDSP_Length n)
{
    vDSP_ctoz(c, ic, z, iz, n);
}
inline void fft_zrip(FFTSetup setup, const DSPSplitComplex* c, vDSP_Stride ic, vDSP_Length log2n,
                     FFTDirection direction)
{
    vDSP_fft_zrip(setup, c, ic, log2n, direction);
}
inline void vadd(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
                 vDSP_Length n)
{
    vDSP_vadd(a, ia, b, ib, c, ic, n);
}
inline void vsub(const float* b, vDSP_Stride ib, const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic,
                 vDSP_Length n)
{
    vDSP_vsub(b, ib, a, ia, c, ic, n);
}
inline void vmul(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
                 vDSP_Length n)
{
    vDSP_vmul(a, ia, b, ib, c, ic, n);
}
inline void vsmul(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n)
{
    vDSP_vsmul(a, ia, b, c, ic, n);
}
inline void dotpr(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Length n)
{
    vDSP_dotpr(a, ia, b, ib, c, n);
}
inline void conv(const float* a, vDSP_Stride ia, const float* f, vDSP_Stride if_, float* c, vDSP_Stride ic,
                 vDSP_Length n, vDSP_Length filterLength)
{
    vDSP_conv(a, ia, f, if_, c, ic, n, filterLength);
}
