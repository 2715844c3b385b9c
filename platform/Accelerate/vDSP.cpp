#include "Accelerate/vDSP.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// FFTW's planner is not thread-safe; plans are made and destroyed under this lock.
static std::mutex gPlannerLock;

// The twiddles of a forward size N: cos and -sin of 2 pi k / N, then cos and -sin of 4 pi k / N,
// for k = 0 .. N / 4.
constexpr int kTwiddleTables = 4;

struct OpaqueFFTSetup
{
    vDSP_Length fLog2n = 0;
    std::mutex fLock;
    float* fSamples = nullptr;          // 2^log2n real samples
    fftwf_complex* fSpectrum = nullptr; // 2^(log2n - 1) + 1 bins
    // Forward: the complex transforms of the two halves of the samples as Arrange lays them out
    // (the even and the odd complex pairs), into the two halves of the spectrum's first
    // 2^(log2n - 1) bins (for 2 points, the one pair into bin 0). Inverse: complex-to-real, from
    // the spectrum into the samples.
    fftwf_plan fForward[kvDSPMaxLog2FFTLength + 1] = {};
    fftwf_plan fInverse[kvDSPMaxLog2FFTLength + 1] = {};
    // Per forward size N, kTwiddleTables tables of N / 4 + 1 floats.
    float* fTwiddles[kvDSPMaxLog2FFTLength + 1] = {};
};

FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix)
{
    if (radix != kFFTRadix2 || log2n < 1 || log2n > kvDSPMaxLog2FFTLength)
    {
        return nullptr;
    }
    auto* setup = new OpaqueFFTSetup;
    setup->fLog2n = log2n;
    size_t n = size_t(1) << log2n;
    setup->fSamples = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
    setup->fSpectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
    if (setup->fSamples == nullptr || setup->fSpectrum == nullptr)
    {
        vDSP_destroy_fftsetup(setup);
        return nullptr;
    }
    return setup;
}

void vDSP_destroy_fftsetup(FFTSetup setup)
{
    if (setup == nullptr)
    {
        return;
    }
    {
        std::lock_guard<std::mutex> planner(gPlannerLock);
        for (vDSP_Length i = 0; i <= kvDSPMaxLog2FFTLength; ++i)
        {
            if (setup->fForward[i] != nullptr)
            {
                fftwf_destroy_plan(setup->fForward[i]);
            }
            if (setup->fInverse[i] != nullptr)
            {
                fftwf_destroy_plan(setup->fInverse[i]);
            }
            fftwf_free(setup->fTwiddles[i]);
        }
    }
    fftwf_free(setup->fSamples);
    fftwf_free(setup->fSpectrum);
    delete setup;
}

void vDSP_ctoz(const DSPComplex* c, vDSP_Stride ic, const DSPSplitComplex* z, vDSP_Stride iz, vDSP_Length n)
{
    if (ic == 2 && iz == 1)
    {
        const float* p = reinterpret_cast<const float*>(c);
        for (vDSP_Length k = 0; k < n; ++k)
        {
            z->realp[k] = p[2 * k];
            z->imagp[k] = p[2 * k + 1];
        }
        return;
    }
    const float* in = reinterpret_cast<const float*>(c);
    for (vDSP_Length k = 0; k < n; ++k)
    {
        z->realp[vDSP_Stride(k) * iz] = in[vDSP_Stride(k) * ic];
        z->imagp[vDSP_Stride(k) * iz] = in[vDSP_Stride(k) * ic + 1];
    }
}

// The plan of one size and direction, made on first use with the forward size's twiddles (the
// setup's lock is held).
static fftwf_plan PlanFor(FFTSetup setup, vDSP_Length log2n, bool forward)
{
    fftwf_plan& plan = forward ? setup->fForward[log2n] : setup->fInverse[log2n];
    if (plan != nullptr)
    {
        return plan;
    }
    const int n = 1 << log2n;
    if (forward && setup->fTwiddles[log2n] == nullptr)
    {
        const size_t quarter = size_t(n) / 4;
        float* twiddles = static_cast<float*>(fftwf_malloc(sizeof(float) * kTwiddleTables * (quarter + 1)));
        if (twiddles == nullptr)
        {
            return nullptr;
        }
        constexpr double kTwoPi = 6.283185307179586476925;
        for (size_t k = 0; k <= quarter; ++k)
        {
            const double angle = kTwoPi * double(k) / double(n);
            twiddles[k] = float(std::cos(angle));
            twiddles[quarter + 1 + k] = float(-std::sin(angle));
            twiddles[2 * (quarter + 1) + k] = float(std::cos(2.0 * angle));
            twiddles[3 * (quarter + 1) + k] = float(-std::sin(2.0 * angle));
        }
        setup->fTwiddles[log2n] = twiddles;
    }
    std::lock_guard<std::mutex> planner(gPlannerLock);
    auto* z = reinterpret_cast<fftwf_complex*>(setup->fSamples);
    if (!forward)
    {
        plan = fftwf_plan_dft_c2r_1d(n, setup->fSpectrum, setup->fSamples, FFTW_ESTIMATE);
    }
    else if (n == 2)
    {
        plan = fftwf_plan_dft_1d(1, z, setup->fSpectrum, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    else
    {
        // The even and the odd complex pairs (Arrange's two halves), each into its half of the
        // spectrum.
        const int quarter = n / 4;
        plan = fftwf_plan_many_dft(1, &quarter, 2, z, nullptr, 1, quarter, setup->fSpectrum, nullptr, 1,
                                   quarter, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    return plan;
}

namespace
{
// Whether a transform call on the setup does nothing for the size.
bool Refused(FFTSetup setup, vDSP_Length log2n)
{
    return setup == nullptr || log2n < 1 || log2n > setup->fLog2n;
}

// The forward transform of N real samples x: with M = N / 2 and z[n] = x[2n] + i x[2n+1] (the
// samples as complex pairs), FFTW transforms the even and the odd pairs apart, E = DFT(z[2m]) and
// O = DFT(z[2m+1]) of M / 2 points each, then one pass makes the packed real spectrum P = 2 X:
//   Z[k] = E[k] + w^k O[k] and Z[k + M/2] = E[k] - w^k O[k], w = e^(-2 pi i / M)  (Z = DFT(z));
//   with Zk = Z[k], Zm = Z[M - k], W = e^(-2 pi i / N): A = Zk + conj Zm, B = Zk - conj Zm,
//   T = -i W^k B; P[k] = A + T and P[M - k] = conj(A - T);
//   P[0] = 2 (Re Z0 + Im Z0) with the Nyquist term 2 (Re Z0 - Im Z0) in its imaginary part, and
//   P[M / 2] = 2 conj Z[M / 2].
// The bins k, M/2 - k, M/2 + k and M - k come from E and O at k and M/2 - k alone, so the pass
// takes them four at a time. Each result is then multiplied by the caller's scale. The AVX2
// kernels below do the same operations in the same order on eight such groups at a time, so the
// floats are those of the plain loops.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVO_AVX2_KERNELS 1
#define ORVO_AVX2 __attribute__((target("avx2")))

const bool gHasAvx2 = __builtin_cpu_supports("avx2");

// 16 interleaved floats at p into the 8 even ones (re) and the 8 odd ones (im).
ORVO_AVX2 inline void Unzip8(const float* p, __m256& re, __m256& im)
{
    const __m256 a = _mm256_loadu_ps(p);     // r0 i0 r1 i1 | r2 i2 r3 i3
    const __m256 b = _mm256_loadu_ps(p + 8); // r4 i4 r5 i5 | r6 i6 r7 i7
    // r0 r1 r4 r5 | r2 r3 r6 r7, then the middle 64-bit halves swapped.
    const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 i = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0)));
    im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(i), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Four pairs of floats in each of lo and hi into the even pairs (to e) and the odd ones (to o).
ORVO_AVX2 inline void SplitPairs8(__m256 lo, __m256 hi, float* e, float* o)
{
    const __m256d l = _mm256_castps_pd(lo), h = _mm256_castps_pd(hi); // pairs 0 1 2 3, 4 5 6 7
    _mm256_storeu_ps(
        e, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_unpacklo_pd(l, h), _MM_SHUFFLE(3, 1, 2, 0))));
    _mm256_storeu_ps(
        o, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_unpackhi_pd(l, h), _MM_SHUFFLE(3, 1, 2, 0))));
}

// Pairs (re[n], im[n]) into Arrange's layout, eight at a time; returns the pairs of each half done.
ORVO_AVX2 vDSP_Length ArrangeAvx2(const float* re, const float* im, float* e, float* o, vDSP_Length pairs)
{
    vDSP_Length m = 0;
    for (; m + 4 <= pairs; m += 4)
    {
        const __m256 r = _mm256_loadu_ps(re + 2 * m);
        const __m256 i = _mm256_loadu_ps(im + 2 * m);
        const __m256 lo = _mm256_unpacklo_ps(r, i); // r0 i0 r1 i1 | r4 i4 r5 i5
        const __m256 hi = _mm256_unpackhi_ps(r, i); // r2 i2 r3 i3 | r6 i6 r7 i7
        SplitPairs8(_mm256_permute2f128_ps(lo, hi, 0x20), _mm256_permute2f128_ps(lo, hi, 0x31), e + 2 * m,
                    o + 2 * m);
    }
    return m;
}

// Samples (times the window) into ArrangeReal's layout, sixteen at a time; returns the pairs of
// each half done.
template <bool Windowed>
ORVO_AVX2 vDSP_Length ArrangeRealAvx2(const float* samples, const float* window, float* e, float* o,
                                      vDSP_Length pairs)
{
    vDSP_Length m = 0;
    for (; m + 4 <= pairs; m += 4)
    {
        __m256 lo = _mm256_loadu_ps(samples + 4 * m);
        __m256 hi = _mm256_loadu_ps(samples + 4 * m + 8);
        if constexpr (Windowed)
        {
            lo = _mm256_mul_ps(lo, _mm256_loadu_ps(window + 4 * m));
            hi = _mm256_mul_ps(hi, _mm256_loadu_ps(window + 4 * m + 8));
        }
        SplitPairs8(lo, hi, e + 2 * m, o + 2 * m);
    }
    return m;
}

// Eight bins from at on: times scale into re and im, with Power their squared magnitudes into
// power, with Peak the larger of peak and power into peak (max_ps(a, b) is a > b ? a : b).
template <bool Power, bool Peak>
ORVO_AVX2 inline void Store8(vDSP_Length at, __m256 r, __m256 i, __m256 scale, float* re, float* im,
                             float* power, float* peak)
{
    r = _mm256_mul_ps(r, scale);
    i = _mm256_mul_ps(i, scale);
    _mm256_storeu_ps(re + at, r);
    _mm256_storeu_ps(im + at, i);
    if constexpr (Power)
    {
        const __m256 p = _mm256_add_ps(_mm256_mul_ps(r, r), _mm256_mul_ps(i, i));
        _mm256_storeu_ps(power + at, p);
        if constexpr (Peak)
            _mm256_storeu_ps(peak + at, _mm256_max_ps(_mm256_loadu_ps(peak + at), p));
    }
}

// Eight lanes reversed.
ORVO_AVX2 inline __m256 Reverse8(__m256 v)
{
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// The radix-2 step: E + w O and E - w O, w = c + i s.
ORVO_AVX2 inline void Butterfly8(__m256 er, __m256 ei, __m256 orr, __m256 oi, __m256 c, __m256 s, __m256& pr,
                                 __m256& pi, __m256& mr, __m256& mi)
{
    const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(c, orr), _mm256_mul_ps(s, oi));
    const __m256 ti = _mm256_add_ps(_mm256_mul_ps(c, oi), _mm256_mul_ps(s, orr));
    pr = _mm256_add_ps(er, tr);
    pi = _mm256_add_ps(ei, ti);
    mr = _mm256_sub_ps(er, tr);
    mi = _mm256_sub_ps(ei, ti);
}

// The real unpacking of a pair: P[k] and P[M - k] from Z[k], Z[M - k] and W^k = c + i s.
ORVO_AVX2 inline void Unpair8(__m256 ar, __m256 ai, __m256 br, __m256 bi, __m256 c, __m256 s, __m256& kr,
                              __m256& ki, __m256& mr, __m256& mi)
{
    const __m256 sumR = _mm256_add_ps(ar, br), sumI = _mm256_sub_ps(ai, bi);
    const __m256 difR = _mm256_sub_ps(ar, br), difI = _mm256_add_ps(ai, bi);
    const __m256 tR = _mm256_add_ps(_mm256_mul_ps(c, difI), _mm256_mul_ps(s, difR));
    const __m256 tI = _mm256_sub_ps(_mm256_mul_ps(s, difI), _mm256_mul_ps(c, difR));
    kr = _mm256_add_ps(sumR, tR);
    ki = _mm256_add_ps(sumI, tI);
    mr = _mm256_sub_ps(sumR, tR);
    mi = _mm256_sub_ps(tI, sumI);
}

// Groups k .. k + 7 per step (with j = M/2 - k their mirrors, taken in reverse), while k + 8 stays
// within M / 4; returns where it stopped. E and O are interleaved complex, the tables as in Unpack.
template <bool Power, bool Peak>
ORVO_AVX2 vDSP_Length UnpackAvx2(const float* E, const float* O, const float* const tables[4], float* re,
                                 float* im, vDSP_Length k, vDSP_Length half, float scale, float* power,
                                 float* peak)
{
    const vDSP_Length quarter = half / 2, eighth = half / 4;
    const float *Wc = tables[0], *Ws = tables[1], *wc = tables[2], *ws = tables[3];
    const __m256 sc = _mm256_set1_ps(scale);
    for (; k + 8 <= eighth; k += 8)
    {
        const vDSP_Length j = quarter - k - 7; // lane l: bin quarter - k - l once reversed
        __m256 ekr, eki, okr, oki, ejr, eji, ojr, oji;
        Unzip8(E + 2 * k, ekr, eki);
        Unzip8(O + 2 * k, okr, oki);
        Unzip8(E + 2 * j, ejr, eji);
        Unzip8(O + 2 * j, ojr, oji);
        ejr = Reverse8(ejr);
        eji = Reverse8(eji);
        ojr = Reverse8(ojr);
        oji = Reverse8(oji);
        __m256 zkr, zki, zkqr, zkqi, zjr, zji, zmr, zmi; // Z at k, k + M/2, M/2 - k, M - k
        Butterfly8(ekr, eki, okr, oki, _mm256_loadu_ps(wc + k), _mm256_loadu_ps(ws + k), zkr, zki, zkqr,
                   zkqi);
        Butterfly8(ejr, eji, ojr, oji, Reverse8(_mm256_loadu_ps(wc + j)), Reverse8(_mm256_loadu_ps(ws + j)),
                   zjr, zji, zmr, zmi);
        __m256 pr, pi, qr, qi;
        Unpair8(zkr, zki, zmr, zmi, _mm256_loadu_ps(Wc + k), _mm256_loadu_ps(Ws + k), pr, pi, qr, qi);
        Store8<Power, Peak>(k, pr, pi, sc, re, im, power, peak);
        Store8<Power, Peak>(half - k - 7, Reverse8(qr), Reverse8(qi), sc, re, im, power, peak);
        Unpair8(zjr, zji, zkqr, zkqi, Reverse8(_mm256_loadu_ps(Wc + j)), Reverse8(_mm256_loadu_ps(Ws + j)),
                pr, pi, qr, qi);
        Store8<Power, Peak>(j, Reverse8(pr), Reverse8(pi), sc, re, im, power, peak);
        Store8<Power, Peak>(quarter + k, qr, qi, sc, re, im, power, peak);
    }
    return k;
}
#endif

// The plan's input: the samples as complex pairs z[n] = (x[2n], x[2n+1]), the even pairs in the
// first half of x and the odd ones in the second (for 2 samples, the one pair as it is).
// From the packed split form (stride ic), where pair n is (re[n], im[n]).
void Arrange(const float* __restrict re, const float* __restrict im, vDSP_Stride ic, float* __restrict x,
             vDSP_Length half)
{
    if (half == 1)
    {
        x[0] = re[0];
        x[1] = im[0];
        return;
    }
    float* e = x;
    float* o = x + half;
    const vDSP_Length pairs = half / 2;
    vDSP_Length m = 0;
#ifdef ORVO_AVX2_KERNELS
    if (gHasAvx2 && ic == 1)
        m = ArrangeAvx2(re, im, e, o, pairs);
#endif
    for (; m < pairs; ++m)
    {
        e[2 * m] = re[vDSP_Stride(2 * m) * ic];
        e[2 * m + 1] = im[vDSP_Stride(2 * m) * ic];
        o[2 * m] = re[vDSP_Stride(2 * m + 1) * ic];
        o[2 * m + 1] = im[vDSP_Stride(2 * m + 1) * ic];
    }
}

// The same from n plain samples, each times the window where Windowed.
template <bool Windowed>
void ArrangeReal(const float* __restrict samples, const float* __restrict window, float* __restrict x,
                 vDSP_Length n)
{
    const auto at = [&](vDSP_Length t) { return Windowed ? samples[t] * window[t] : samples[t]; };
    const vDSP_Length half = n / 2;
    if (half == 1)
    {
        x[0] = at(0);
        x[1] = at(1);
        return;
    }
    float* e = x;
    float* o = x + half;
    const vDSP_Length pairs = half / 2;
    vDSP_Length m = 0;
#ifdef ORVO_AVX2_KERNELS
    if (gHasAvx2)
        m = ArrangeRealAvx2<Windowed>(samples, window, e, o, pairs);
#endif
    for (; m < pairs; ++m)
    {
        e[2 * m] = at(4 * m);
        e[2 * m + 1] = at(4 * m + 1);
        o[2 * m] = at(4 * m + 2);
        o[2 * m + 1] = at(4 * m + 3);
    }
}

// The transforms E and O (M / 2 bins each, in turn in Z; for M = 1 Z[0] is z[0] itself) into the
// packed spectrum times scale at stride ic, as above. With Power (unit stride only) the Nyquist
// term is dropped instead (imaginary part of bin 0 set to 0, leaving the DC term alone),
// power[k] = re[k]^2 + im[k]^2 and, with Peak, peak[k] = the larger of peak[k] and power[k].
template <bool Power, bool Peak>
void Unpack(const fftwf_complex* Z, const float* twiddles, float* re, float* im, vDSP_Stride ic,
            vDSP_Length half, float scale, float* power, float* peak)
{
    struct Complex
    {
        float r, i;
    };
    const auto put = [&](vDSP_Length k, Complex v)
    {
        const float r = v.r * scale;
        const float i = v.i * scale;
        re[vDSP_Stride(k) * ic] = r;
        im[vDSP_Stride(k) * ic] = i;
        if constexpr (Power)
        {
            const float p = r * r + i * i;
            power[k] = p;
            if constexpr (Peak)
                peak[k] = peak[k] > p ? peak[k] : p;
        }
    };
    const auto butterfly = [](Complex e, Complex o, float c, float s, Complex& plus, Complex& minus)
    {
        const float tr = c * o.r - s * o.i;
        const float ti = c * o.i + s * o.r;
        plus = {e.r + tr, e.i + ti};
        minus = {e.r - tr, e.i - ti};
    };
    const auto unpair = [](Complex a, Complex b, float c, float s, Complex& pk, Complex& pm)
    {
        const float sumR = a.r + b.r, sumI = a.i - b.i;
        const float difR = a.r - b.r, difI = a.i + b.i;
        const float tR = c * difI + s * difR;
        const float tI = s * difI - c * difR;
        pk = {sumR + tR, sumI + tI};
        pm = {sumR - tR, tI - sumI};
    };
    const vDSP_Length quarter = half / 2, eighth = half / 4;
    const fftwf_complex* E = Z;
    const fftwf_complex* O = Z + quarter;
    // Bin 0 and bin M / 2.
    const Complex z0 = half == 1 ? Complex{Z[0][0], Z[0][1]} : Complex{E[0][0] + O[0][0], E[0][1] + O[0][1]};
    const float dc = z0.r + z0.i;
    const float nyquist = z0.r - z0.i;
    if constexpr (Power)
    {
        const float r0 = (dc + dc) * scale;
        re[0] = r0;
        im[0] = 0.0f;
        power[0] = r0 * r0 + 0.0f * 0.0f;
        if constexpr (Peak)
            peak[0] = peak[0] > power[0] ? peak[0] : power[0];
    }
    else
    {
        put(0, {dc + dc, nyquist + nyquist});
    }
    if (half < 2)
    {
        return;
    }
    const Complex zq{E[0][0] - O[0][0], E[0][1] - O[0][1]};
    put(quarter, {zq.r + zq.r, -(zq.i + zq.i)});
    if (half < 4)
    {
        return;
    }
    const float* Wc = twiddles;
    const float* Ws = Wc + quarter + 1;
    const float* wc = Ws + quarter + 1;
    const float* ws = wc + quarter + 1;
    vDSP_Length k = 1;
#ifdef ORVO_AVX2_KERNELS
    if (gHasAvx2 && ic == 1)
    {
        const float* const tables[kTwiddleTables] = {Wc, Ws, wc, ws};
        k = UnpackAvx2<Power, Peak>(&E[0][0], &O[0][0], tables, re, im, k, half, scale, power, peak);
    }
#endif
    for (; k < eighth; ++k)
    {
        const vDSP_Length j = quarter - k;
        Complex zk, zkq, zj, zm, pk, pm;
        butterfly({E[k][0], E[k][1]}, {O[k][0], O[k][1]}, wc[k], ws[k], zk, zkq);
        butterfly({E[j][0], E[j][1]}, {O[j][0], O[j][1]}, wc[j], ws[j], zj, zm);
        unpair(zk, zm, Wc[k], Ws[k], pk, pm);
        put(k, pk);
        put(half - k, pm);
        unpair(zj, zkq, Wc[j], Ws[j], pk, pm);
        put(j, pk);
        put(quarter + k, pm);
    }
    // k = M / 4, where w^k = -i exactly.
    const Complex e{E[eighth][0], E[eighth][1]}, o{O[eighth][0], O[eighth][1]};
    Complex pk, pm;
    unpair({e.r + o.i, e.i - o.r}, {e.r - o.i, e.i + o.r}, Wc[eighth], Ws[eighth], pk, pm);
    put(eighth, pk);
    put(half - eighth, pm);
}

} // namespace

void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex* c, vDSP_Stride ic, vDSP_Length log2n,
                   FFTDirection direction)
{
    if (Refused(setup, log2n) || c == nullptr ||
        (direction != kFFTDirection_Forward && direction != kFFTDirection_Inverse))
    {
        return;
    }
    std::lock_guard<std::mutex> guard(setup->fLock);
    bool forward = direction == kFFTDirection_Forward;
    fftwf_plan plan = PlanFor(setup, log2n, forward);
    if (plan == nullptr)
    {
        return;
    }
    vDSP_Length half = vDSP_Length(1) << (log2n - 1);
    float* re = c->realp;
    float* im = c->imagp;
    float* x = setup->fSamples;
    fftwf_complex* X = setup->fSpectrum;
    if (forward)
    {
        Arrange(re, im, ic, x, half);
        fftwf_execute(plan);
        // Twice the DFT; the real Nyquist term rides in the imaginary part of bin 0.
        Unpack<false, false>(X, setup->fTwiddles[log2n], re, im, ic, half, 1.0f, nullptr, nullptr);
    }
    else
    {
        X[0][0] = re[0];
        X[0][1] = 0.0f;
        X[half][0] = im[0];
        X[half][1] = 0.0f;
        for (vDSP_Length k = 1; k < half; ++k)
        {
            X[k][0] = re[vDSP_Stride(k) * ic];
            X[k][1] = im[vDSP_Stride(k) * ic];
        }
        fftwf_execute(plan);
        for (vDSP_Length k = 0; k < half; ++k)
        {
            re[vDSP_Stride(k) * ic] = x[2 * k];
            im[vDSP_Stride(k) * ic] = x[2 * k + 1];
        }
    }
}

namespace
{
// Windows the samples into the setup's plan and runs it; false (nothing done) where the transform
// would do nothing. The setup's lock must be held.
bool TransformReal(FFTSetup setup, const float* samples, const float* window, vDSP_Length log2n)
{
    fftwf_plan plan = PlanFor(setup, log2n, true);
    if (plan == nullptr)
    {
        return false;
    }
    const vDSP_Length n = vDSP_Length(1) << log2n;
    float* x = setup->fSamples;
    if (window != nullptr)
        ArrangeReal<true>(samples, window, x, n);
    else
        ArrangeReal<false>(samples, window, x, n);
    fftwf_execute(plan);
    return true;
}
} // namespace

void FFTForwardReal(FFTSetup setup, const float* samples, const float* window, const DSPSplitComplex* out,
                    vDSP_Length log2n, float scale)
{
    if (Refused(setup, log2n) || samples == nullptr || out == nullptr)
    {
        return;
    }
    std::lock_guard<std::mutex> guard(setup->fLock);
    if (TransformReal(setup, samples, window, log2n))
    {
        Unpack<false, false>(setup->fSpectrum, setup->fTwiddles[log2n], out->realp, out->imagp, 1,
                             vDSP_Length(1) << (log2n - 1), scale, nullptr, nullptr);
    }
}

void FFTForwardRealPower(FFTSetup setup, const float* samples, const float* window,
                         const DSPSplitComplex* out, vDSP_Length log2n, float scale, float* power,
                         float* peak)
{
    if (Refused(setup, log2n) || samples == nullptr || out == nullptr || power == nullptr)
    {
        return;
    }
    std::lock_guard<std::mutex> guard(setup->fLock);
    if (TransformReal(setup, samples, window, log2n))
    {
        const vDSP_Length half = vDSP_Length(1) << (log2n - 1);
        const float* twiddles = setup->fTwiddles[log2n];
        if (peak != nullptr)
            Unpack<true, true>(setup->fSpectrum, twiddles, out->realp, out->imagp, 1, half, scale, power,
                               peak);
        else
            Unpack<true, false>(setup->fSpectrum, twiddles, out->realp, out->imagp, 1, half, scale, power,
                                nullptr);
    }
}

#define AT(p, s, k) (p)[vDSP_Stride(k) * (s)]

void vDSP_vadd(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
               vDSP_Length n)
{
    if (ia == 1 && ib == 1 && ic == 1)
    {
        for (vDSP_Length k = 0; k < n; ++k)
            c[k] = a[k] + b[k];
        return;
    }
    for (vDSP_Length k = 0; k < n; ++k)
    {
        AT(c, ic, k) = AT(a, ia, k) + AT(b, ib, k);
    }
}

void vDSP_vsub(const float* b, vDSP_Stride ib, const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic,
               vDSP_Length n)
{
    if (ia == 1 && ib == 1 && ic == 1)
    {
        for (vDSP_Length k = 0; k < n; ++k)
            c[k] = a[k] - b[k];
        return;
    }
    for (vDSP_Length k = 0; k < n; ++k)
    {
        AT(c, ic, k) = AT(a, ia, k) - AT(b, ib, k);
    }
}

void vDSP_vmul(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
               vDSP_Length n)
{
    if (ia == 1 && ib == 1 && ic == 1)
    {
        for (vDSP_Length k = 0; k < n; ++k)
            c[k] = a[k] * b[k];
        return;
    }
    for (vDSP_Length k = 0; k < n; ++k)
    {
        AT(c, ic, k) = AT(a, ia, k) * AT(b, ib, k);
    }
}

void vDSP_vdiv(const float* b, vDSP_Stride ib, const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic,
               vDSP_Length n)
{
    for (vDSP_Length k = 0; k < n; ++k)
    {
        AT(c, ic, k) = AT(a, ia, k) / AT(b, ib, k);
    }
}

void vDSP_vsmul(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n)
{
    float s = *b;
    if (ia == 1 && ic == 1)
    {
        for (vDSP_Length k = 0; k < n; ++k)
            c[k] = a[k] * s;
        return;
    }
    for (vDSP_Length k = 0; k < n; ++k)
    {
        AT(c, ic, k) = AT(a, ia, k) * s;
    }
}

void vDSP_vsadd(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n)
{
    float s = *b;
    if (ia == 1 && ic == 1)
    {
        for (vDSP_Length k = 0; k < n; ++k)
            c[k] = a[k] + s;
        return;
    }
    for (vDSP_Length k = 0; k < n; ++k)
    {
        AT(c, ic, k) = AT(a, ia, k) + s;
    }
}

void vDSP_vsmsa(const float* a, vDSP_Stride ia, const float* b, const float* c, float* d, vDSP_Stride id,
                vDSP_Length n)
{
    float m = *b;
    float s = *c;
    for (vDSP_Length k = 0; k < n; ++k)
    {
        AT(d, id, k) = AT(a, ia, k) * m + s;
    }
}

void vDSP_vmma(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, const float* c, vDSP_Stride ic,
               const float* d, vDSP_Stride id, float* e, vDSP_Stride ie, vDSP_Length n)
{
    for (vDSP_Length k = 0; k < n; ++k)
    {
        AT(e, ie, k) = AT(a, ia, k) * AT(b, ib, k) + AT(c, ic, k) * AT(d, id, k);
    }
}

void vDSP_vmmsb(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, const float* c,
                vDSP_Stride ic, const float* d, vDSP_Stride id, float* e, vDSP_Stride ie, vDSP_Length n)
{
    for (vDSP_Length k = 0; k < n; ++k)
    {
        AT(e, ie, k) = AT(a, ia, k) * AT(b, ib, k) - AT(c, ic, k) * AT(d, id, k);
    }
}

void vDSP_vfill(const float* a, float* c, vDSP_Stride ic, vDSP_Length n)
{
    float v = *a;
    for (vDSP_Length k = 0; k < n; ++k)
    {
        AT(c, ic, k) = v;
    }
}

void vDSP_vramp(const float* a, const float* b, float* c, vDSP_Stride ic, vDSP_Length n)
{
    float start = *a;
    float step = *b;
    for (vDSP_Length k = 0; k < n; ++k)
    {
        AT(c, ic, k) = start + float(k) * step;
    }
}

void vDSP_vmax(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
               vDSP_Length n)
{
    if (ia == 1 && ib == 1 && ic == 1)
    {
        for (vDSP_Length k = 0; k < n; ++k)
            c[k] = a[k] > b[k] ? a[k] : b[k];
        return;
    }
    for (vDSP_Length k = 0; k < n; ++k)
    {
        float x = AT(a, ia, k);
        float y = AT(b, ib, k);
        AT(c, ic, k) = x > y ? x : y;
    }
}

void vDSP_minv(const float* a, vDSP_Stride ia, float* c, vDSP_Length n)
{
    float m = std::numeric_limits<float>::infinity();
    for (vDSP_Length k = 0; k < n; ++k)
    {
        if (AT(a, ia, k) < m)
        {
            m = AT(a, ia, k);
        }
    }
    *c = m;
}

void vDSP_maxv(const float* a, vDSP_Stride ia, float* c, vDSP_Length n)
{
    float m = -std::numeric_limits<float>::infinity();
    for (vDSP_Length k = 0; k < n; ++k)
    {
        if (AT(a, ia, k) > m)
        {
            m = AT(a, ia, k);
        }
    }
    *c = m;
}

void vDSP_maxvi(const float* a, vDSP_Stride ia, float* c, vDSP_Length* index, vDSP_Length n)
{
    float m = -std::numeric_limits<float>::infinity();
    vDSP_Length at = 0;
    for (vDSP_Length k = 0; k < n; ++k)
    {
        if (AT(a, ia, k) > m)
        {
            m = AT(a, ia, k);
            at = k * vDSP_Length(ia);
        }
    }
    *c = m;
    *index = at;
}

void vDSP_meanv(const float* a, vDSP_Stride ia, float* c, vDSP_Length n)
{
    if (n == 0)
    {
        *c = 0.0f;
        return;
    }
    double sum = 0;
    for (vDSP_Length k = 0; k < n; ++k)
    {
        sum += AT(a, ia, k);
    }
    *c = float(sum / double(n));
}

void vDSP_rmsqv(const float* a, vDSP_Stride ia, float* c, vDSP_Length n)
{
    if (n == 0)
    {
        *c = 0.0f;
        return;
    }
    double sum = 0;
    for (vDSP_Length k = 0; k < n; ++k)
    {
        double v = AT(a, ia, k);
        sum += v * v;
    }
    *c = float(std::sqrt(sum / double(n)));
}

void vDSP_dotpr(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Length n)
{
    double sum = 0;
    for (vDSP_Length k = 0; k < n; ++k)
    {
        sum += double(AT(a, ia, k)) * double(AT(b, ib, k));
    }
    *c = float(sum);
}

void vDSP_zvmags(const DSPSplitComplex* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n)
{
    if (ia == 1 && ic == 1)
    {
        for (vDSP_Length k = 0; k < n; ++k)
            c[k] = a->realp[k] * a->realp[k] + a->imagp[k] * a->imagp[k];
        return;
    }
    for (vDSP_Length k = 0; k < n; ++k)
    {
        float re = AT(a->realp, ia, k);
        float im = AT(a->imagp, ia, k);
        AT(c, ic, k) = re * re + im * im;
    }
}

void vDSP_zvphas(const DSPSplitComplex* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n)
{
    for (vDSP_Length k = 0; k < n; ++k)
    {
        AT(c, ic, k) = std::atan2(AT(a->imagp, ia, k), AT(a->realp, ia, k));
    }
}

void vDSP_vdbcon(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n,
                 unsigned int flag)
{
    // log10 through log2, which the C library computes several times faster.
    constexpr double kLog10Of2 = 0.30102999566398119521;
    float factor = float((flag == 0 ? 10.0 : 20.0) * kLog10Of2);
    float reference = *b;
    for (vDSP_Length k = 0; k < n; ++k)
    {
        AT(c, ic, k) = factor * std::log2(AT(a, ia, k) / reference);
    }
}

void vDSP_conv(const float* a, vDSP_Stride ia, const float* f, vDSP_Stride if_, float* c, vDSP_Stride ic,
               vDSP_Length n, vDSP_Length filterLength)
{
    if (ia == 1 && ic == 1)
    {
        // Filter tap by tap over the whole output: each output sums its products in the same
        // order as below, and the inner loop vectorises.
        for (vDSP_Length k = 0; k < n; ++k)
        {
            c[k] = 0.0f;
        }
        for (vDSP_Length p = 0; p < filterLength; ++p)
        {
            float tap = f[vDSP_Stride(p) * if_];
            const float* in = a + p;
            for (vDSP_Length k = 0; k < n; ++k)
            {
                c[k] += in[k] * tap;
            }
        }
        return;
    }
    for (vDSP_Length k = 0; k < n; ++k)
    {
        float sum = 0.0f;
        for (vDSP_Length p = 0; p < filterLength; ++p)
        {
            sum += AT(a, ia, k + p) * AT(f, if_, p);
        }
        AT(c, ic, k) = sum;
    }
}

void vDSP_rect(const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n)
{
    for (vDSP_Length k = 0; k < n; ++k)
    {
        float r = AT(a, ia, k);
        float theta = a[vDSP_Stride(k) * ia + 1];
        AT(c, ic, k) = r * std::cos(theta);
        c[vDSP_Stride(k) * ic + 1] = r * std::sin(theta);
    }
}
