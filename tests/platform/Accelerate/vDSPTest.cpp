// The vDSP stand-in: FFT packing, scaling and sign, operand order and strides of every call.
#include "Accelerate/Accelerate.h"

#include <fftw3.h>

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <cstdint>
#include <string>
#include <limits>
#include <vector>

namespace
{

constexpr double kPi = 3.14159265358979323846;

// The mathematical DFT, in double precision.
std::vector<std::complex<double>> NaiveDFT(std::vector<float> const& x)
{
    size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k)
    {
        std::complex<double> sum = 0;
        for (size_t t = 0; t < n; ++t)
        {
            // Reducing k·t modulo n in integers keeps the angle within one turn and so keeps its
            // precision: for n = 8, k = t = 7 the product 49 becomes 1.
            sum += double(x[t]) * std::polar(1.0, -2.0 * kPi * double(k * t % n) / double(n));
        }
        out[k] = sum;
    }
    return out;
}

// Owns the two halves of a split-complex vector, with z pointing into them. A move keeps z valid
// because the vectors hand over their buffers, but a copy's z still points into the source and
// must be set again.
struct Split
{
    // These must stay declared before z, whose initializer takes their data pointers.
    std::vector<float> re, im;
    DSPSplitComplex z;
    explicit Split(size_t n) : re(n), im(n), z{re.data(), im.data()} {}
};

class FFTTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The setup serves each size from log2 1 up to 10, so the tests use 11 as a size it must
        // refuse.
        fSetup = vDSP_create_fftsetup(10, kFFTRadix2);
        ASSERT_NE(fSetup, nullptr);
    }
    // GoogleTest calls this even when SetUp fails, so the destroy call can receive null, which it
    // has to accept.
    void TearDown() override { vDSP_destroy_fftsetup(fSetup); }

    // Packs the samples with ctoz and runs a forward transform of log2 size.
    Split Forward(std::vector<float> const& x, vDSP_Length log2n)
    {
        Split s(x.size() / 2);
        // The stride of the interleaved side counts floats, so 2 takes adjacent pairs: even
        // samples go to re and odd ones to im. x must hold 2^log2n samples.
        vDSP_ctoz(reinterpret_cast<DSPComplex const*>(x.data()), 2, &s.z, 1, x.size() / 2);
        vDSP_fft_zrip(fSetup, &s.z, 1, log2n, kFFTDirection_Forward);
        return s;
    }

    FFTSetup fSetup = nullptr;
};

// For real input the bins at 0 and n/2 have no imaginary part, which is why the Nyquist value can
// sit in im[0] and n/2 slots hold the whole spectrum.
TEST_F(FFTTest, ForwardIsTwiceTheDFTWithNyquistPackedInBinZero)
{
    // At log2 size 1 there are just two samples, so bin 0 with its packed Nyquist term is the
    // entire result and the loop over k doesn't run.
    for (vDSP_Length log2n : {1ul, 3ul, 8ul})
    {
        SCOPED_TRACE(log2n);
        size_t n = size_t(1) << log2n;
        std::vector<float> x(n);
        for (size_t t = 0; t < n; ++t)
        {
            x[t] = float(std::sin(0.37 * double(t)) + 0.25 * double(t % 3) - 0.1);
        }
        auto expected = NaiveDFT(x);
        Split s = Forward(x, log2n);
        // The rounding error grows with the sums, so the tolerance follows the size: 0.0256 for
        // 256 samples.
        double tolerance = 1e-4 * double(n);
        EXPECT_NEAR(s.re[0], 2 * expected[0].real(), tolerance);
        EXPECT_NEAR(s.im[0], 2 * expected[n / 2].real(), tolerance);
        for (size_t k = 1; k < n / 2; ++k)
        {
            EXPECT_NEAR(s.re[k], 2 * expected[k].real(), tolerance) << k;
            EXPECT_NEAR(s.im[k], 2 * expected[k].imag(), tolerance) << k;
        }
    }
}

TEST_F(FFTTest, SineGivesNegativeImaginaryPartAndCosinePositiveReal)
{
    // e^(-i...) kernel: sin at bin 5 gives -i N/2 (doubled: -i N), cos gives +N.
    size_t n = 64;
    std::vector<float> sine(n), cosine(n);
    for (size_t t = 0; t < n; ++t)
    {
        sine[t] = float(std::sin(2 * kPi * 5 * double(t) / double(n)));
        cosine[t] = float(std::cos(2 * kPi * 5 * double(t) / double(n)));
    }
    Split s = Forward(sine, 6);
    // A kernel with the opposite sign would give +64 here. The cosine can't tell the two signs
    // apart, as its transform is the same for both.
    EXPECT_NEAR(s.im[5], -64.0f, 1e-3);
    EXPECT_NEAR(s.re[5], 0.0f, 1e-3);
    Split c = Forward(cosine, 6);
    EXPECT_NEAR(c.re[5], 64.0f, 1e-3);
    EXPECT_NEAR(c.im[5], 0.0f, 1e-3);
}

// The forward transform doubles and the unscaled inverse brings in a factor N. With 16 samples the
// round trip multiplies by 32, so x[0] = -3 comes back as -96.
TEST_F(FFTTest, InverseOfForwardIsTwoNTimesTheInputAndStridesAreHonoured)
{
    size_t n = 16;
    std::vector<float> x(n);
    for (size_t t = 0; t < n; ++t)
    {
        x[t] = float(t) * 0.5f - 3.0f;
    }
    // Split vectors with stride 2: every other element belongs to the transform.
    std::vector<float> re(n, 99.0f), im(n, 99.0f);
    DSPSplitComplex z{re.data(), im.data()};
    vDSP_ctoz(reinterpret_cast<DSPComplex const*>(x.data()), 2, &z, 2, n / 2);
    vDSP_fft_zrip(fSetup, &z, 2, 4, kFFTDirection_Forward);
    vDSP_fft_zrip(fSetup, &z, 2, 4, kFFTDirection_Inverse);
    for (size_t k = 0; k < n / 2; ++k)
    {
        // The round trip ends in the packed layout, even samples in re and odd ones in im, each at
        // twice its index because of the stride.
        EXPECT_NEAR(re[2 * k], 2.0f * n * x[2 * k], 1e-3);
        EXPECT_NEAR(im[2 * k], 2.0f * n * x[2 * k + 1], 1e-3);
        // The slots between the strided elements must still hold their fill value.
        EXPECT_EQ(re[2 * k + 1], 99.0f);
        EXPECT_EQ(im[2 * k + 1], 99.0f);
    }
}

// The real-input transform gives the very floats of the split-form chain (window, ctoz, forward
// transform, scaling), and the contiguous transform those of the strided one, for every size.
TEST_F(FFTTest, RealInputAndContiguousCallsGiveTheChainsFloats)
{
    struct Case
    {
        bool window = false;
        float scale = 1.0f;
    };
    // A scale of 1/3 rounds in nearly every product, so it exposes a scaling done at another point
    // of the arithmetic, which the exact factors 1 and 0.5 could hide.
    const Case cases[] = {{.window = false, .scale = 1.0f},
                          {.window = true, .scale = 0.5f},
                          {.window = true, .scale = 1.0f / 3.0f}};
    for (const Case& c : cases)
        for (vDSP_Length log2n = 1; log2n <= 10; ++log2n)
        {
            SCOPED_TRACE("log2n " + std::to_string(log2n) + (c.window ? " windowed" : ""));
            const size_t n = size_t(1) << log2n;
            std::vector<float> x(n), w(n, 1.0f);
            // The recurrence relies on the wraparound of uint32_t and gives the same noise on
            // every run, with a different start for each size.
            uint32_t seed = uint32_t(log2n) * 7919u;
            for (size_t t = 0; t < n; ++t)
            {
                seed = seed * 1664525u + 1013904223u;
                x[t] = float(int32_t(seed)) / 2147483648.0f;
                if (c.window)
                    w[t] = 0.5f - 0.5f * std::cos(2.0f * float(kPi) * float(t) / float(n));
            }
            // The chain, with the transform on stride-2 split vectors.
            std::vector<float> windowed(n), re(n, 7.0f), im(n, 7.0f);
            // Without a window w is all ones, and multiplying by 1 changes no float, so this chain
            // can be compared with the calls that get a null window.
            vDSP_vmul(x.data(), 1, w.data(), 1, windowed.data(), 1, n);
            DSPSplitComplex strided{re.data(), im.data()};
            vDSP_ctoz(reinterpret_cast<DSPComplex const*>(windowed.data()), 2, &strided, 2, n / 2);
            vDSP_fft_zrip(fSetup, &strided, 2, log2n, kFFTDirection_Forward);
            // The scaling runs in place, with the same stride for source and destination.
            vDSP_vsmul(re.data(), 2, &c.scale, re.data(), 2, n / 2);
            vDSP_vsmul(im.data(), 2, &c.scale, im.data(), 2, n / 2);
            // The same transform contiguous, then the real-input call.
            Split contiguous = Forward(windowed, log2n);
            vDSP_vsmul(contiguous.re.data(), 1, &c.scale, contiguous.re.data(), 1, n / 2);
            vDSP_vsmul(contiguous.im.data(), 1, &c.scale, contiguous.im.data(), 1, n / 2);
            Split direct(n / 2);
            FFTForwardReal(fSetup, x.data(), c.window ? w.data() : nullptr, &direct.z, log2n, c.scale);
            // With the Nyquist term dropped, magnitudes and a peak hold half above, half below them.
            Split dropped(n / 2);
            std::vector<float> power(n / 2), peak(n / 2), wantPower(n / 2), wantPeak(n / 2);
            // Samples lie within ±1, so a power is at most (2·1024)², about 4.2 million. The odd
            // bins' 1e9 must therefore survive the peak hold, and the even bins' -1 must be
            // replaced, as a power is never negative.
            for (size_t k = 0; k < n / 2; ++k)
                peak[k] = wantPeak[k] = (k % 2) ? 1e9f : -1.0f;
            FFTForwardRealPower(fSetup, x.data(), c.window ? w.data() : nullptr, &dropped.z, log2n, c.scale,
                                power.data(), peak.data());
            Split chain = contiguous;
            // The copied z still points into contiguous. Without this line the magnitudes would be
            // read from there, with the Nyquist term still in bin 0.
            chain.z = {chain.re.data(), chain.im.data()};
            // The power call drops the Nyquist term, so the reference clears it before taking
            // magnitudes and bin 0 holds the square of the DC value alone.
            chain.im[0] = 0.0f;
            vDSP_zvmags(&chain.z, 1, wantPower.data(), 1, n / 2);
            vDSP_vmax(wantPeak.data(), 1, wantPower.data(), 1, wantPeak.data(), 1, n / 2);
            EXPECT_EQ(dropped.re, chain.re);
            EXPECT_EQ(dropped.im, chain.im);
            EXPECT_EQ(power, wantPower);
            EXPECT_EQ(peak, wantPeak);
            std::vector<float> alone(n / 2);
            // A null peak pointer is allowed and must leave the power values as they were with
            // one.
            FFTForwardRealPower(fSetup, x.data(), c.window ? w.data() : nullptr, &dropped.z, log2n, c.scale,
                                alone.data(), nullptr);
            EXPECT_EQ(alone, wantPower) << "without a peak hold";
            for (size_t k = 0; k < n / 2; ++k)
            {
                // ASSERT ends the test at the first differing bin, where EXPECT could report up to
                // 512 of them for each size.
                ASSERT_EQ(contiguous.re[k], re[2 * k]) << "bin " << k;
                ASSERT_EQ(contiguous.im[k], im[2 * k]) << "bin " << k;
                ASSERT_EQ(direct.re[k], re[2 * k]) << "bin " << k;
                ASSERT_EQ(direct.im[k], im[2 * k]) << "bin " << k;
            }
        }
    // Refused like the transform: nothing written.
    Split untouched(8);
    std::fill(untouched.re.begin(), untouched.re.end(), 1.0f);
    std::vector<float> x(16, 0.25f);
    // Refused in turn are a size above the setup's 10, a size of 0, and a null setup, input or
    // output. The power call also refuses a null power vector, while a null peak is fine.
    FFTForwardReal(fSetup, x.data(), nullptr, &untouched.z, 11, 1.0f);
    FFTForwardReal(fSetup, x.data(), nullptr, &untouched.z, 0, 1.0f);
    FFTForwardReal(nullptr, x.data(), nullptr, &untouched.z, 4, 1.0f);
    FFTForwardReal(fSetup, nullptr, nullptr, &untouched.z, 4, 1.0f);
    FFTForwardReal(fSetup, x.data(), nullptr, nullptr, 4, 1.0f);
    FFTForwardRealPower(fSetup, x.data(), nullptr, &untouched.z, 4, 1.0f, nullptr, nullptr);
    FFTForwardRealPower(fSetup, x.data(), nullptr, &untouched.z, 11, 1.0f, x.data(), nullptr);
    for (float v : untouched.re)
        EXPECT_EQ(v, 1.0f);
}

// The contiguous kernels take vectors wherever they start: one float off the usual alignment gives
// the same floats.
TEST_F(FFTTest, MisalignedVectorsGiveTheSameFloats)
{
    constexpr size_t n = 1024, half = n / 2;
    std::vector<float> x(n);
    for (size_t t = 0; t < n; ++t)
        x[t] = float(std::sin(0.05 * double(t))) + 0.001f * float(t % 11);
    Split aligned = Forward(x, 10);
    // The extra element leaves room for a full half-length vector that begins at index 1, four
    // bytes past the start of the allocation.
    std::vector<float> re(half + 1), im(half + 1);
    DSPSplitComplex shifted{re.data() + 1, im.data() + 1};
    vDSP_ctoz(reinterpret_cast<DSPComplex const*>(x.data()), 2, &shifted, 1, half);
    vDSP_fft_zrip(fSetup, &shifted, 1, 10, kFFTDirection_Forward);
    // Exact equality means that an unaligned start may not change the order of the arithmetic, for
    // instance through a scalar lead-in that rounds differently. The iterators skip the unused
    // first element.
    EXPECT_EQ(std::vector<float>(re.begin() + 1, re.end()), aligned.re);
    EXPECT_EQ(std::vector<float>(im.begin() + 1, im.end()), aligned.im);

    Split out(half);
    std::vector<float> power(half), peak(half, 0.5f);
    FFTForwardRealPower(fSetup, x.data(), nullptr, &out.z, 10, 0.5f, power.data(), peak.data());
    std::vector<float> power1(half + 1), peak1(half + 1, 0.5f);
    // The shifted vectors serve again as output here, so the comparisons below see the power
    // call's spectrum and not the earlier transform.
    FFTForwardRealPower(fSetup, x.data(), nullptr, &shifted, 10, 0.5f, power1.data() + 1, peak1.data() + 1);
    EXPECT_EQ(std::vector<float>(re.begin() + 1, re.end()), out.re);
    EXPECT_EQ(std::vector<float>(im.begin() + 1, im.end()), out.im);
    EXPECT_EQ(std::vector<float>(power1.begin() + 1, power1.end()), power);
    EXPECT_EQ(std::vector<float>(peak1.begin() + 1, peak1.end()), peak);
}

// A direct real-input plan of the same size orders its arithmetic differently; both are the DFT to
// within rounding, so they agree to a few units in the last place of the largest bin at every size
// (the largest difference seen is about 3e-7 of it).
TEST(FFTRoundingTest, ForwardAgreesWithADirectRealPlanToRounding)
{
    // This test goes up to 65536 samples, beyond the fixture's setup, so it makes its own and has
    // to destroy it at the end.
    FFTSetup setup = vDSP_create_fftsetup(16, kFFTRadix2);
    ASSERT_NE(setup, nullptr);
    struct Signal
    {
        const char* name;
        // Captureless lambdas convert to this plain function pointer. The size is passed along
        // because the sine needs it to fit five whole periods.
        float (*at)(size_t t, size_t n);
    };
    const Signal signals[] = {
        {.name = "noise",
         .at = [](size_t t, size_t)
         { return float(int32_t(uint32_t(t) * 2654435761u ^ 0x9e3779b9u)) / 2147483648.0f; }},
        {.name = "chirp",
         .at = [](size_t t, size_t) { return float(std::sin(0.01 * double(t) * double(t))); }},
        {.name = "sine on a large offset",
         .at = [](size_t t, size_t n)
         { return 1000.0f + float(std::sin(2 * kPi * 5.0 * double(t) / double(n))); }},
    };
    for (const Signal& signal : signals)
        for (vDSP_Length log2n = 1; log2n <= 16; ++log2n)
        {
            SCOPED_TRACE(std::string(signal.name) + ", log2n " + std::to_string(log2n));
            const size_t n = size_t(1) << log2n, half = n / 2;
            float* in = fftwf_alloc_real(n);
            // A real transform of n samples yields n/2 + 1 bins, from DC to Nyquist inclusive.
            fftwf_complex* X = fftwf_alloc_complex(half + 1);
            // The plan is made before the input is filled, because FFTW may overwrite the arrays
            // while planning with flags other than FFTW_ESTIMATE.
            fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(n), in, X, FFTW_ESTIMATE);
            std::vector<float> x(n);
            for (size_t t = 0; t < n; ++t)
                x[t] = in[t] = signal.at(t, n);
            fftwf_execute(plan);
            Split ours(half);
            vDSP_ctoz(reinterpret_cast<DSPComplex const*>(x.data()), 2, &ours.z, 1, half);
            vDSP_fft_zrip(setup, &ours.z, 1, log2n, kFFTDirection_Forward);
            double largest = 0, worst = 0;
            for (size_t k = 0; k < half; ++k)
            {
                // Twice the DFT; the Nyquist term packed into the imaginary part of bin 0.
                const double wantRe = 2.0 * X[k][0], wantIm = 2.0 * (k == 0 ? X[half][0] : X[k][1]);
                // The error is measured against the largest component of the whole spectrum. For
                // the sine on an offset that is the DC bin, about 2000·n, next to which the other
                // bins are tiny.
                largest = std::max({largest, std::fabs(wantRe), std::fabs(wantIm)});
                worst = std::max({worst, std::fabs(ours.re[k] - wantRe), std::fabs(ours.im[k] - wantIm)});
            }
            EXPECT_LE(worst, 1e-6 * largest);
            // EXPECT doesn't leave the function, so the plan and both buffers are released in each
            // round even when the check fails.
            fftwf_destroy_plan(plan);
            fftwf_free(in);
            fftwf_free(X);
        }
    vDSP_destroy_fftsetup(setup);
}

TEST_F(FFTTest, RefusedSetupsAndSizesChangeNothing)
{
    // An unsupported radix, a log2 size of 0 and one above the maximum each yield null instead of
    // a setup.
    EXPECT_EQ(vDSP_create_fftsetup(10, kFFTRadix3), nullptr);
    EXPECT_EQ(vDSP_create_fftsetup(0, kFFTRadix2), nullptr);
    EXPECT_EQ(vDSP_create_fftsetup(kvDSPMaxLog2FFTLength + 1, kFFTRadix2), nullptr);
    vDSP_destroy_fftsetup(nullptr);

    // A transform of log2 size 11 at stride 1 needs 1024 elements, so these vectors are large
    // enough even if it ran, and a missed refusal would show as changed values.
    std::vector<float> re(2048, 1.0f), im(2048, 1.0f);
    DSPSplitComplex z{re.data(), im.data()};
    vDSP_fft_zrip(fSetup, &z, 1, 11, kFFTDirection_Forward); // larger than the setup
    vDSP_fft_zrip(fSetup, &z, 1, 0, kFFTDirection_Forward);
    vDSP_fft_zrip(fSetup, &z, 1, 4, 7); // no such direction
    vDSP_fft_zrip(nullptr, &z, 1, 4, kFFTDirection_Forward);
    for (size_t k = 0; k < re.size(); ++k)
    {
        ASSERT_EQ(re[k], 1.0f);
        ASSERT_EQ(im[k], 1.0f);
    }
}

TEST(vDSPTest, CtozSplitsEvenAndOddSamples)
{
    float in[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    float re[4] = {}, im[4] = {};
    DSPSplitComplex z{re, im};
    // The last argument counts complex pairs, not floats, so 4 covers all eight inputs.
    vDSP_ctoz(reinterpret_cast<DSPComplex const*>(in), 2, &z, 1, 4);
    EXPECT_EQ(std::vector<float>(re, re + 4), (std::vector<float>{0, 2, 4, 6}));
    EXPECT_EQ(std::vector<float>(im, im + 4), (std::vector<float>{1, 3, 5, 7}));
    // Stride 4 takes every other pair.
    float re2[2] = {}, im2[2] = {};
    DSPSplitComplex z2{re2, im2};
    vDSP_ctoz(reinterpret_cast<DSPComplex const*>(in), 4, &z2, 1, 2);
    // The second pair starts at float 4, so re2 gets 4 and im2 gets 5.
    EXPECT_EQ(re2[1], 4);
    EXPECT_EQ(im2[1], 5);
}

TEST(vDSPTest, OperandOrderOfBinaryOperations)
{
    float a[3] = {10, 20, 30};
    float b[3] = {2, 4, 5};
    float c[3] = {};
    struct Case
    {
        const char* name;
        // The five calls share this signature, which lets one table and one loop cover them.
        void (*op)(const float*, vDSP_Stride, const float*, vDSP_Stride, float*, vDSP_Stride, vDSP_Length);
        float expected[3];
    };
    // vsub and vdiv take the subtrahend and the divisor first: (a, b) gives b - a and b / a.
    Case cases[] = {
        {.name = "vadd", .op = vDSP_vadd, .expected = {12, 24, 35}},
        {.name = "vsub", .op = vDSP_vsub, .expected = {-8, -16, -25}},
        {.name = "vmul", .op = vDSP_vmul, .expected = {20, 80, 150}},
        {.name = "vdiv", .op = vDSP_vdiv, .expected = {0.2f, 0.2f, 1.0f / 6.0f}},
        {.name = "vmax", .op = vDSP_vmax, .expected = {10, 20, 30}},
    };
    for (Case const& k : cases)
    {
        SCOPED_TRACE(k.name);
        k.op(a, 1, b, 1, c, 1, 3);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_FLOAT_EQ(c[i], k.expected[i]) << i;
        }
    }
    // The older names are the same calls.
    vsub(a, 1, b, 1, c, 1, 3);
    // 2 - 10 is -8; an alias with its operands swapped would give 8.
    EXPECT_EQ(c[0], -8);
    vadd(a, 1, b, 1, c, 1, 3);
    EXPECT_EQ(c[2], 35);
    vmul(a, 1, b, 1, c, 1, 3);
    EXPECT_EQ(c[1], 80);
}

TEST(vDSPTest, ScalarAndFusedOperationsWithStrides)
{
    // The -1 entries lie between the strided elements and must not be read, just as the sevens in
    // out must not be written.
    float a[6] = {1, -1, 2, -1, 3, -1};
    float b[3] = {4, 5, 6};
    float out[6] = {0, 7, 0, 7, 0, 7};
    float two = 2, three = 3;
    vDSP_vsmul(a, 2, &two, out, 2, 3);
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{2, 7, 4, 7, 6, 7}));
    vsmul(a, 2, &three, out, 2, 3);
    EXPECT_EQ(out[4], 9);
    vDSP_vsadd(a, 2, &two, out, 2, 3);
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{3, 7, 4, 7, 5, 7}));
    // The product comes before the sum: 1·2 + 3 = 5, where adding first would give 8.
    vDSP_vsmsa(a, 2, &two, &three, out, 2, 3);
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{5, 7, 7, 7, 9, 7}));

    float e[3];
    // The stride of 2 takes 1, 2 and 3 from a, so the first result is 1·4 + 4·4 = 20.
    vDSP_vmma(a, 2, b, 1, b, 1, b, 1, e, 1, 3); // a*b + b*b
    EXPECT_EQ(std::vector<float>(e, e + 3), (std::vector<float>{20, 35, 54}));
    vDSP_vmmsb(a, 2, b, 1, b, 1, b, 1, e, 1, 3); // a*b - b*b
    EXPECT_EQ(std::vector<float>(e, e + 3), (std::vector<float>{-12, -15, -18}));

    float fill = -1.5f;
    vDSP_vfill(&fill, out, 2, 3);
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{-1.5f, 7, -1.5f, 7, -1.5f, 7}));
    float start = 0.1f, step = 0.09f;
    float ramp[10];
    vDSP_vramp(&start, &step, ramp, 1, 10);
    EXPECT_FLOAT_EQ(ramp[0], 0.1f);
    // The first element is the start value itself, so the tenth is nine steps on, at 0.91.
    EXPECT_FLOAT_EQ(ramp[9], 0.1f + 9 * 0.09f);
}

TEST(vDSPTest, ReductionsIncludingEmptyVectorsAndStrides)
{
    // With the stride ignored, the hundreds would win each maximum and shift the mean.
    float a[8] = {3, 100, -2, 100, 7, 100, 7, 100};
    float v = 0;
    vDSP_Length index = 99;
    vDSP_minv(a, 2, &v, 4);
    EXPECT_EQ(v, -2);
    vDSP_maxv(a, 2, &v, 4);
    EXPECT_EQ(v, 7);
    // The first of equal maxima; the index counts floats (element 2 at stride 2 is float 4).
    vDSP_maxvi(a, 2, &v, &index, 4);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(index, 4u);
    vDSP_meanv(a, 2, &v, 4);
    EXPECT_FLOAT_EQ(v, 15.0f / 4);
    vDSP_rmsqv(a, 2, &v, 4);
    EXPECT_FLOAT_EQ(v, std::sqrt((9.0f + 4 + 49 + 49) / 4));
    float b[4] = {1, 2, 3, 4};
    // The strides of the two operands are independent: 3·1 - 2·2 + 7·3 + 7·4 = 48.
    vDSP_dotpr(a, 2, b, 1, &v, 4);
    EXPECT_EQ(v, 3 - 4 + 21 + 28);
    dotpr(b, 1, b, 1, &v, 4);
    EXPECT_EQ(v, 30);

    // An empty minimum is +infinity and an empty maximum -infinity, the neutral values of the two
    // operations, so combining them with another result leaves that result as it is. The output
    // must be written even for no elements, since v still holds 30.
    vDSP_minv(a, 1, &v, 0);
    EXPECT_EQ(v, std::numeric_limits<float>::infinity());
    vDSP_maxv(a, 1, &v, 0);
    EXPECT_EQ(v, -std::numeric_limits<float>::infinity());
    vDSP_maxvi(a, 1, &v, &index, 0);
    EXPECT_EQ(index, 0u);
    // Mean and root mean square of nothing are 0, not the NaN that 0/0 would give.
    vDSP_meanv(a, 1, &v, 0);
    EXPECT_EQ(v, 0);
    vDSP_rmsqv(a, 1, &v, 0);
    EXPECT_EQ(v, 0);
}

TEST(vDSPTest, ComplexMagnitudesAndPhasesInEveryQuadrant)
{
    float re[5] = {1, 0, -1, 0, 3};
    float im[5] = {0, 1, 0, -1, 4};
    DSPSplitComplex z{re, im};
    float mags[5], phases[5];
    vDSP_zvmags(&z, 1, mags, 1, 5);
    vDSP_zvphas(&z, 1, phases, 1, 5);
    // Phases follow atan2 and span -π to π. The point -1 + 0i gives +π because its imaginary part
    // is a positive zero.
    float expectedPhases[5] = {0, float(kPi / 2), float(kPi), float(-kPi / 2), std::atan2(4.0f, 3.0f)};
    for (int k = 0; k < 5; ++k)
    {
        SCOPED_TRACE(k);
        // The magnitudes are squared, so 3 + 4i gives 25 and not 5.
        EXPECT_FLOAT_EQ(mags[k], re[k] * re[k] + im[k] * im[k]);
        EXPECT_FLOAT_EQ(phases[k], expectedPhases[k]);
    }
}

TEST(vDSPTest, DecibelConversionPowerAndAmplitude)
{
    float a[3] = {1, 10, 100};
    float reference = 1;
    float out[3];
    // The last argument picks the scale: 0 treats the values as power, 10·log10, and 1 as
    // amplitude, 20·log10. So 100 is 20 dB in the first case and 40 dB in the second.
    vDSP_vdbcon(a, 1, &reference, out, 1, 3, 0);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 10.0f);
    EXPECT_FLOAT_EQ(out[2], 20.0f);
    vDSP_vdbcon(a, 1, &reference, out, 1, 3, 1);
    EXPECT_FLOAT_EQ(out[1], 20.0f);
    EXPECT_FLOAT_EQ(out[2], 40.0f);
    // The reference divides: 10 against 100 is -10 dB of power.
    float hundred = 100;
    vDSP_vdbcon(a + 1, 1, &hundred, out, 1, 1, 0);
    EXPECT_FLOAT_EQ(out[0], -10.0f);
    // The smallest normal float lies about 37.93 decades below 1, hence -379.3 dB of power. It
    // must neither be flushed to zero nor clamped.
    float tiny = 1.17549435e-38f;
    vDSP_vdbcon(&tiny, 1, &reference, out, 1, 1, 0);
    EXPECT_NEAR(out[0], -379.3f, 0.05f);
}

TEST(vDSPTest, ConvCorrelatesWithPositiveStrideAndConvolvesWithNegative)
{
    float a[6] = {1, 2, 3, 4, 5, 6};
    float f[3] = {1, 0, -1};
    float c[4];
    // Four outputs of a three-tap filter read 4 + 3 - 1 = 6 inputs, exactly the length of a.
    vDSP_conv(a, 1, f, 1, c, 1, 4, 3); // a[k] - a[k+2]
    EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{-2, -2, -2, -2}));
    // With a negative stride the filter pointer must name the last tap, from which the call walks
    // backwards.
    conv(a, 1, f + 2, -1, c, 1, 4, 3); // reversed filter: a[k+2] - a[k]
    EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{2, 2, 2, 2}));
    // Strided input and output take the general path: every other sample, every other slot.
    float out[4] = {9, 9, 9, 9};
    vDSP_conv(a, 2, f, 1, out, 2, 2, 2); // a[2k] * 1 + a[2k + 2] * 0
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1, 9, 3, 9}));
    // Long inputs agree with a direct sum.
    std::vector<float> signal(3000), filter(256), scores(2745);
    for (size_t i = 0; i < signal.size(); ++i)
    {
        signal[i] = float(std::sin(0.01 * double(i)));
    }
    for (size_t i = 0; i < filter.size(); ++i)
    {
        filter[i] = float(std::cos(0.03 * double(i)));
    }
    // 3000 samples and 256 taps leave 3000 - 256 + 1 = 2745 positions where the filter fits
    // entirely.
    vDSP_conv(signal.data(), 1, filter.data(), 1, scores.data(), 1, scores.size(), filter.size());
    // First, inner and last output are checked; the last reads up to signal[2744 + 255], the final
    // sample.
    for (size_t k : {0ul, 1000ul, 2744ul})
    {
        double sum = 0;
        for (size_t p = 0; p < filter.size(); ++p)
        {
            sum += double(signal[k + p]) * filter[p];
        }
        EXPECT_NEAR(scores[k], sum, 1e-3) << k;
    }
}

TEST(vDSPTest, RectConvertsPolarPairsInPlace)
{
    float pairs[6] = {1, 0, 2, float(kPi / 2), 1, float(kPi)};
    // Each pair is magnitude and phase, and input and output are the same memory, so both parts
    // must be computed before either is stored. Writing the real part first would destroy the
    // magnitude that the imaginary part needs.
    vDSP_rect(pairs, 2, pairs, 2, 3);
    EXPECT_NEAR(pairs[0], 1, 1e-6);
    EXPECT_NEAR(pairs[1], 0, 1e-6);
    // 2·cos(π/2) isn't exactly 0 for a π/2 rounded to float, so the checks allow a small
    // tolerance.
    EXPECT_NEAR(pairs[2], 0, 1e-6);
    EXPECT_NEAR(pairs[3], 2, 1e-6);
    EXPECT_NEAR(pairs[4], -1, 1e-6);
    EXPECT_NEAR(pairs[5], 0, 1e-6);
}

} // namespace
