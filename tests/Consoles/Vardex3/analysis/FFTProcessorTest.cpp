// The FFT processor: intake and compaction cadence, the window, the spectra and their decay on a
// fake clock, the phase of left against right, correlation and the min/max record.
#include "AnalysisTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

using AnalysisTest::Harness;
using AnalysisTest::Sine;

namespace
{

// One bin for every two samples of a 16384-sample frame, so the bins run from 0 to 8191. The
// Nyquist frequency would be bin 8192 and has no place here.
constexpr uint32_t kBins = FFTProcessor::kSpectrumSize;

// Counts up by one from start. A float holds whole numbers exactly up to 2^24, so the ramps used
// here, the longest reaching 299999, can be compared with EXPECT_EQ and no tolerance.
std::vector<float> Ramp(size_t n, float start)
{
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i)
    {
        out[i] = start + float(i);
    }
    return out;
}

TEST(FFTProcessorTest, WindowIsSymmetricKaiserOfUnitEnergy)
{
    // Reference values of the modified Bessel function I0, from which the Kaiser window is built.
    // The absolute tolerance widens at 5.0 because the value itself is about twenty times larger
    // than at 1.0.
    EXPECT_DOUBLE_EQ(FFTProcessor::Bessel(0.0), 1.0);
    EXPECT_NEAR(FFTProcessor::Bessel(1.0), 1.2660658777520082, 1e-8);
    EXPECT_NEAR(FFTProcessor::Bessel(5.0), 27.239871823604442, 1e-6);
    Harness h;
    float const* w = h.P().GetWindow();
    double energy = 0;
    double sum = 0;
    for (uint32_t i = 0; i < FFTProcessor::kFFTSize; ++i)
    {
        // Squares are summed in double, because 16384 float additions could gather a rounding
        // error close to the tolerance checked below.
        energy += double(w[i]) * w[i];
        sum += w[i];
        // Compared without tolerance: the two halves have to hold identical floats, not merely
        // close ones.
        ASSERT_EQ(w[i], w[FFTProcessor::kFFTSize - 1 - i]) << i;
    }
    EXPECT_NEAR(energy, 1.0, 1e-5);
    // The window's shape parameter worked out independently of the processor: 34.74 to the power
    // 0.4 is about 4.134, times 0.76609 is about 3.167, plus 3.4163 gives 6.583.
    double beta = 0.76609 * std::pow(34.74, 0.4) + 3.4163316;
    EXPECT_NEAR(beta, 6.5831, 1e-4);
    // The ends are I0(0) / I0(beta) times the normalisation; the middle is the normalisation.
    EXPECT_NEAR(w[0] / w[FFTProcessor::kFFTSize / 2], 1.0 / FFTProcessor::Bessel(beta), 1e-4);
    // Degenerate lengths do not divide by zero.
    float one[1] = {0};
    // A single point of unit energy can only have the magnitude 1, which is what the next line
    // expects.
    FFTProcessor::InitializeWindow(one, 1);
    EXPECT_EQ(one[0], 1.0f);
    // A length of zero and a null pointer have no result to compare. The test passes here if both
    // calls simply return.
    FFTProcessor::InitializeWindow(one, 0);
    FFTProcessor::InitializeWindow(nullptr, 16);
}

TEST(FFTProcessorTest, AnalysisCadenceForBlockSizes)
{
    // The sizes cover a block equal to the 1024-sample hop, one that divides it, one that does
    // not, and one four times as long.
    for (long block : {1024l, 64l, 1000l, 1l << 12})
    {
        SCOPED_TRACE(block);
        Harness h;
        std::vector<float> silence(size_t(block), 0.0f);
        long held = 0;
        int total = 0;
        while (held < 40000)
        {
            // Feeding exactly one block per call makes the return value the number of analyses
            // caused by that block alone.
            int made = h.Feed(silence, silence, block);
            held += block;
            total += made;
            if (held < 16384)
            {
                ASSERT_EQ(made, 0) << held;
            }
            else if (held - block < 16384)
            {
                ASSERT_EQ(made, 1) << "the block bringing the 16384th sample analyses";
            }
            ASSERT_LE(made, 1);
        }
        // At most one per call: blocks longer than the hop fall behind, shorter ones keep pace.
        long expected = block <= 1024 ? (held - 16384) / 1024 + 1 : (held - 16384) / block + 1;
        // With blocks of 64 the loop ends at 40000 held samples: 23616 / 1024 is 23, plus the
        // first analysis gives 24. With blocks of 4096 it ends at 40960: 24576 / 4096 is 6, plus
        // one gives 7.
        EXPECT_EQ(total, expected);
        // The position moves on by one hop per analysis whatever the block size, so after the 7
        // analyses of the 4096 case it stands at 7168 although far more samples are held.
        EXPECT_EQ(h.P().GetAnalysisPosition(), uint32_t(total) * 1024u);
    }
}

TEST(FFTProcessorTest, CompactionKeepsNewestSamplesAndAnalysisDistance)
{
    Harness h;
    // Sample values are their sample numbers, so every ring position tells where it came from.
    std::vector<float> left = Ramp(130048, 0.0f);
    // Right is twice left, so the sum ring must hold three times the sample number and the
    // difference ring exactly the sample number. Both stay small enough to be exact in float.
    std::vector<float> right(left.size());
    for (size_t i = 0; i < right.size(); ++i)
    {
        right[i] = 2.0f * left[i];
    }
    h.Feed(left, right);
    EXPECT_EQ(h.P().GetWritePosition(), 130048u);
    EXPECT_TRUE(h.fMessages.empty());
    // Taken before the block that compacts. The absolute positions are about to change, so the
    // distance between them is what can be compared afterwards.
    uint32_t distance = h.P().GetWritePosition() - h.P().GetAnalysisPosition();

    std::vector<float> nextLeft = Ramp(1024, 130048.0f), nextRight(1024);
    for (size_t i = 0; i < 1024; ++i)
    {
        nextRight[i] = 2.0f * nextLeft[i];
    }
    h.Feed(nextLeft, nextRight);
    // The processor sends this message when it compacts, so one entry means that exactly one
    // compaction took place. It is asserted because the positions checked below depend on it.
    ASSERT_EQ(h.fMessages, std::vector<std::string>{"window loop\n"});
    EXPECT_EQ(h.P().GetWritePosition(), 98441u + 1024u);
    // The analysis frame kept its distance (less the hop it made for this block).
    EXPECT_EQ(h.P().GetWritePosition() - h.P().GetAnalysisPosition(), distance + 1024 - 1024);
    float const* l = h.P().GetRing(0);
    float const* r = h.P().GetRing(1);
    float const* sum = h.P().GetRing(2);
    float const* diff = h.P().GetRing(3);
    // Compaction keeps the newest 98441 samples and moves them to the front. The first 130048 -
    // 98441 = 31607 samples are dropped, so index 0 now holds sample 31607.
    EXPECT_EQ(l[0], float(130048 - 98441));
    EXPECT_EQ(l[98440], 130047.0f);
    // The new block follows the kept samples without a gap: old data ends at index 98440, and the
    // 1024 new samples fill 98441 to 99464.
    EXPECT_EQ(l[98441], 130048.0f);
    EXPECT_EQ(l[99464], 131071.0f);
    // The indices are the front, a point inside the kept part, the last kept sample and the last
    // new one. If the sum and difference rings were not moved along with the channels, the first
    // three would disagree.
    for (uint32_t i : {0u, 5000u, 98440u, 99464u})
    {
        EXPECT_EQ(sum[i], l[i] + r[i]);
        EXPECT_EQ(diff[i], r[i] - l[i]) << "right minus left";
    }
}

// The limit is on the write position after the block: 130047 + 1024 = 131071 still fits, while
// 130048 + 1024 = 131072 compacts first. The one-sample rows show that the same limit holds for
// any block length, and after compaction 98441 + 1 = 98442.
TEST(FFTProcessorTest, CompactionStartsWhenABlockWouldPassIndex131071)
{
    struct Case
    {
        size_t held;
        long block;
        bool compacts;
        uint32_t writeAfter;
    } cases[] = {
        {.held = 130047, .block = 1024, .compacts = false, .writeAfter = 131071},
        {.held = 130048, .block = 1024, .compacts = true, .writeAfter = 98441 + 1024},
        {.held = 131070, .block = 1, .compacts = false, .writeAfter = 131071},
        {.held = 131071, .block = 1, .compacts = true, .writeAfter = 98442},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.held);
        Harness h;
        // One call: stored in pieces that fill the rings up to index 131070 without compacting.
        h.Feed(std::vector<float>(c.held, 0.0f), std::vector<float>(c.held, 0.0f), long(c.held));
        // Preconditions of the row: filling must not have compacted already, or the message
        // counted below could come from the wrong call.
        ASSERT_TRUE(h.fMessages.empty());
        ASSERT_EQ(h.P().GetWritePosition(), c.held);
        h.Feed(std::vector<float>(size_t(c.block), 1.0f), std::vector<float>(size_t(c.block), 1.0f));
        EXPECT_EQ(h.fMessages.size(), c.compacts ? 1u : 0u);
        EXPECT_EQ(h.P().GetWritePosition(), c.writeAfter);
    }
}

TEST(FFTProcessorTest, LongBlocksAreStoredInPiecesAndLaggingAnalysisStaysInsideTheRings)
{
    Harness h;
    // Far more than one compaction makes room for: nothing may be written past the rings and the
    // analysis position may never pass below the front.
    std::vector<float> left = Ramp(300000, 0.0f), right(300000, 0.5f);
    // The processor is called directly so that all 300000 samples arrive in one call.
    float* channels[2] = {left.data(), right.data()};
    // One call makes at most one analysis however much it stores, hence 1 here and a long backlog
    // left for the loop below.
    EXPECT_EQ(h.P().SaveSamplesAndAnalyze(channels, {true, true}, 2, 0, 300000), 1);
    EXPECT_LE(h.P().GetWritePosition(), FFTProcessor::kRingSize - 1);
    // After an analysis the position hops on by 1024, so the next frame may reach up to one hop
    // past the write position, but no further.
    EXPECT_LE(h.P().GetAnalysisPosition() + FFTProcessor::kFFTSize, h.P().GetWritePosition() + 1024);
    // Whatever compaction discarded, the newest sample must have survived and must sit just before
    // the write position.
    EXPECT_EQ(h.P().GetRing(0)[h.P().GetWritePosition() - 1], 299999.0f);
    EXPECT_FALSE(h.fMessages.empty());
    // The analysis catches up hop by hop without leaving the rings.
    for (int i = 0; i < 200; ++i)
    {
        // Each call adds 64 samples and may advance the analysis by 1024, so the backlog shrinks.
        // The position is unsigned: if it ever dropped below zero it would wrap to a huge number
        // and fail the comparison below.
        h.Feed(std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f));
        ASSERT_LE(h.P().GetAnalysisPosition(), h.P().GetWritePosition());
    }
}

TEST(FFTProcessorTest, RefusedArgumentsStoreNothing)
{
    Harness h;
    std::vector<float> left(100, 1.0f), right(100, 1.0f);
    float* channels[2] = {left.data(), right.data()};
    // The left channel is valid and only the right one is missing, which shows that the channels
    // are checked before the first one is stored.
    float* missing[2] = {left.data(), nullptr};
    struct Case
    {
        const char* name;
        float* const* samples;
        long offset, count;
    } cases[] = {
        {.name = "null", .samples = nullptr, .offset = 0, .count = 10},
        {.name = "null right", .samples = missing, .offset = 0, .count = 10},
        {.name = "negative offset", .samples = channels, .offset = -1, .count = 10},
        {.name = "negative count", .samples = channels, .offset = 0, .count = -5},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A return of 0 also means "stored, but no analysis due", so it does not prove a refusal.
        // The write position and the maximum, which would be 1.0 after storing, do.
        EXPECT_EQ(h.P().SaveSamplesAndAnalyze(c.samples, {true, true}, 2, c.offset, c.count), 0);
        EXPECT_EQ(h.P().GetWritePosition(), 0u);
        EXPECT_EQ(h.P().GetMinMax()->fLeftMax, 0.0f);
    }
    // Offset 40 plus count 60 ends exactly at the 100 samples available. The call is accepted and
    // stores 60, and it returns 0 because a frame needs 16384.
    EXPECT_EQ(h.P().SaveSamplesAndAnalyze(channels, {true, true}, 2, 40, 60), 0);
    EXPECT_EQ(h.P().GetWritePosition(), 60u);
}

TEST(FFTProcessorTest, DCGoesToBinZeroAndNyquistIsDropped)
{
    Harness h;
    std::vector<float> dc(16384, 1.0f), nyquist(16384);
    for (size_t i = 0; i < nyquist.size(); ++i)
    {
        // Alternating +1 and -1 is a tone at exactly half the sample rate, the highest frequency
        // the transform can represent.
        nyquist[i] = (i % 2 == 0) ? 1.0f : -1.0f;
    }
    ASSERT_EQ(h.Feed(dc, nyquist), 1);
    float const* w = h.P().GetWindow();
    // For a constant input of 1 the DFT at bin 0 is the plain sum of the window. The start value
    // 0.0 makes accumulate add in double.
    double windowSum = std::accumulate(w, w + FFTProcessor::kFFTSize, 0.0);
    DSPSplitComplex const& L = h.P().GetSplitLeft();
    DSPSplitComplex const& R = h.P().GetSplitRight();
    EXPECT_NEAR(L.realp[0], windowSum, windowSum * 1e-5) << "the mathematical DFT, not twice it";
    EXPECT_EQ(L.imagp[0], 0.0f);
    // vDSP packs the real Nyquist term into the imaginary part of bin 0. Left there, it would
    // count as part of the DC bin, and this channel consists of nothing but that term.
    EXPECT_EQ(R.imagp[0], 0.0f) << "the packed Nyquist term is not part of the spectrum";
    EXPECT_LT(std::fabs(R.realp[0]), 1e-3);
    float const* maxPower = h.P().GetMaxPower();
    // The peak is held across both channels. Left supplies the whole value, as right has next to
    // nothing in bin 0.
    EXPECT_NEAR(maxPower[0], windowSum * windowSum, windowSum * windowSum * 1e-4);
    // The scan samples the bins away from both ends, clear of the window's main lobe around DC and
    // of the Nyquist tone's leakage near bin 8191. A factor of 1e-7 in power is 70 dB down.
    for (uint32_t k = 20; k < 8000; k += 97)
    {
        ASSERT_LT(maxPower[k], maxPower[0] * 1e-7) << k;
    }
}

// The step gives the very floats of the split-form chain it stands for: the windowed frame packed
// with ctoz, transformed in place, halved, the Nyquist term dropped, then magnitudes and peak.
TEST(FFTProcessorTest, StepGivesTheFloatsOfTheSplitFormChain)
{
    constexpr uint32_t n = FFTProcessor::kFFTSize;
    // The test owns this setup and releases it at the end. It is separate from anything the
    // processor holds, so the reference chain is computed independently.
    FFTSetup setup = vDSP_create_fftsetup(FFTProcessor::kFFTLog2Size, kFFTRadix2);
    ASSERT_NE(setup, nullptr);
    struct Case
    {
        const char* what;
        std::vector<float> frame;
    };
    std::vector<float> noise(n);
    uint32_t seed = 17;
    for (float& v : noise)
    {
        // A linear congruential generator: unsigned overflow wraps by definition, so the noise is
        // the same on each run. Dividing the signed value by 2^31 brings it into -1 to 1.
        seed = seed * 1664525u + 1013904223u;
        v = float(int32_t(seed)) / 2147483648.0f;
    }
    // Broadband, single-bin, large-valued and all-zero frames. The sine has 1000 whole periods in
    // the frame, and silence is the row in which the peak must come out as the floor instead of 0.
    const Case cases[] = {{"noise", noise},
                          {"sine", Sine(n, 16384.0 / 1000.0)},
                          {"ramp", Ramp(n, -8192.0f)},
                          {"silence", std::vector<float>(n, 0.0f)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh processor for each frame, because the peak hold would otherwise carry the
        // maximum of the previous row into this one.
        Harness h;
        std::vector<float> re(kBins), im(kBins);
        DSPSplitComplex out{re.data(), im.data()};
        h.P().ProcessTimeBuffer(c.frame.data(), out, true);

        std::vector<float> work(n), wantRe(kBins), wantIm(kBins), power(kBins);
        DSPSplitComplex want{wantRe.data(), wantIm.data()};
        vDSP_vmul(c.frame.data(), 1, h.P().GetWindow(), 1, work.data(), 1, n);
        // Packs the real frame as half as many complex values, even samples into the real parts
        // and odd samples into the imaginary parts. The stride is 2 because vDSP counts it in
        // floats.
        vDSP_ctoz(reinterpret_cast<DSPComplex const*>(work.data()), 2, &want, 1, kBins);
        vDSP_fft_zrip(setup, &want, 1, FFTProcessor::kFFTLog2Size, kFFTDirection_Forward);
        // The forward real transform in vDSP returns twice the mathematical DFT, so both parts are
        // halved.
        float half = 0.5f;
        vDSP_vsmul(wantRe.data(), 1, &half, wantRe.data(), 1, kBins);
        vDSP_vsmul(wantIm.data(), 1, &half, wantIm.data(), 1, kBins);
        // This has to come before the magnitudes. Otherwise the square of the packed Nyquist term
        // would be added to the power of bin 0.
        wantIm[0] = 0.0f;
        vDSP_zvmags(&want, 1, power.data(), 1, kBins);
        for (uint32_t k = 0; k < kBins; ++k)
        {
            // Exact equality is intended: an equivalent formula or another order of operations
            // could round differently and fail here.
            ASSERT_EQ(re[k], wantRe[k]) << "bin " << k;
            ASSERT_EQ(im[k], wantIm[k]) << "bin " << k;
            ASSERT_EQ(h.P().GetPower()[k], power[k]) << "bin " << k;
            ASSERT_EQ(h.P().GetMaxPower()[k], std::max(power[k], kMinFFTMagSquared)) << "bin " << k;
        }
    }
    vDSP_destroy_fftsetup(setup);
}

TEST(FFTProcessorTest, DisabledChannelIsTransformedButHoldsNoPeak)
{
    Harness h;
    std::vector<float> loud = Sine(16384, 16384.0 / 1000.0), quiet(16384, 0.0f);
    ASSERT_EQ(h.Feed(loud, quiet, 1024, {false, true}), 1);
    // The spectrum of the disabled left channel is still computed, and its tone shows in bin 1000.
    EXPECT_GT(std::fabs(h.P().GetSplitLeft().imagp[1000]), 40.0f);
    // The disabled channel was loud and the enabled one silent, so the hold stays at its floor.
    EXPECT_EQ(h.P().GetMaxPower()[1000], kMinFFTMagSquared);
    EXPECT_EQ(h.P().GetPower()[1000], 0.0f) << "the power holds the channel transformed last";

    Harness both;
    ASSERT_EQ(both.Feed(quiet, loud, 1024, {true, true}), 1);
    EXPECT_GT(both.P().GetMaxPower()[1000], 1000.0f);
    // Clearing returns the hold to the small positive floor and not to zero, so the logarithm
    // taken from it later stays finite.
    both.P().ClearMaximum();
    EXPECT_EQ(both.P().GetMaxPower()[1000], kMinFFTMagSquared);
}

// A period of 16.384 samples puts 1000 whole cycles into the frame, so the tone sits on bin 1000.
// Shifting left by a quarter period, 4.096 samples, is a shift of pi / 2.
TEST(FFTProcessorTest, PhaseOfLeftAgainstRightIsPositiveWhenLeftLeads)
{
    struct Case
    {
        const char* name;
        double leftPhase; // in samples of a 16.384-sample period
        double expected;
    } cases[] = {
        {.name = "in phase", .leftPhase = 0.0, .expected = 0.0},
        {.name = "left leads a quarter", .leftPhase = 16.384 / 4, .expected = 3.14159265 / 2},
        {.name = "left lags a quarter", .leftPhase = -16.384 / 4, .expected = -3.14159265 / 2},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_EQ(h.Feed(Sine(16384, 16.384, 1.0, c.leftPhase), Sine(16384, 16.384)), 1);
        h.P().ConvertMaximumToPower();
        std::vector<float> db(kBins), phase(kBins);
        ASSERT_TRUE(h.P().GetCurrentTransform(db, phase));
        EXPECT_NEAR(phase[1000], c.expected, 1e-3);
    }
    // A silent right channel gives angle 0, not the result of a division by zero.
    Harness h;
    ASSERT_EQ(h.Feed(Sine(16384, 16.384), std::vector<float>(16384, 0.0f)), 1);
    // Prefilled with 5 so that the zeros checked below must have been written by the call.
    std::vector<float> db(kBins), phase(kBins, 5.0f);
    ASSERT_TRUE(h.P().GetCurrentTransform(db, phase));
    for (uint32_t k = 0; k < kBins; ++k)
    {
        ASSERT_EQ(phase[k], 0.0f) << k;
    }
    // One element too short. It is offered first as the level output and then as the phase output,
    // and the single check at the end covers both refusals.
    std::vector<float> shortSpan(kBins - 1, 5.0f);
    EXPECT_FALSE(h.P().GetCurrentTransform(shortSpan));
    EXPECT_FALSE(h.P().GetCurrentTransform(db, shortSpan));
    EXPECT_EQ(shortSpan[0], 5.0f);
}

TEST(FFTProcessorTest, PeakDbAndSlowDecayOnTheClock)
{
    Harness h;
    // Turns the held peak into the decibel values that GetCurrentTransform reads, so it is called
    // again whenever the hold has changed.
    h.P().ConvertMaximumToPower();
    std::vector<float> db(kBins);
    ASSERT_TRUE(h.P().GetCurrentTransform(db));
    EXPECT_NEAR(db[0], -413.3f, 0.05f);
    // The level is 10 * log10(power) - 34. For the floor the logarithm gives about -379.3, which
    // makes the -413.3 of the line above.
    EXPECT_NEAR(db[8191], 10.0 * std::log10(double(kMinFFTMagSquared)) - 34.0, 1e-3);

    // Nothing held: half a second decays the floor by 64 dB.
    h.fNow += 0.5;
    h.P().ApplySlowDecay();
    // The slow trace starts at -151 dB and falls by 128 dB per second: half a second takes off 64
    // and gives -215.
    EXPECT_FLOAT_EQ(h.P().GetSlowDb()[100], -151.0f - 64.0f);

    // A tone lifts its bin at once to the current level.
    ASSERT_EQ(h.Feed(Sine(16384, 16384.0 / 1000.0), Sine(16384, 16384.0 / 1000.0)), 1);
    h.P().ConvertMaximumToPower();
    // A quarter second would take 32 dB off the trace, but the tone is louder than what remains,
    // so the trace takes the current level instead.
    h.fNow += 0.25;
    h.P().ApplySlowDecay();
    ASSERT_TRUE(h.P().GetCurrentTransform(db));
    float level = db[1000];
    EXPECT_GT(level, 0.0f);
    EXPECT_EQ(h.P().GetSlowDb()[1000], level);

    // Then it falls at 128 dB per second while the peak hold is empty.
    h.P().ClearMaximum();
    h.P().ConvertMaximumToPower();
    // 0.125 s at 128 dB per second is 16 dB.
    h.fNow += 0.125;
    h.P().ApplySlowDecay();
    EXPECT_FLOAT_EQ(h.P().GetSlowDb()[1000], level - 16.0f);
    // A clock that steps back decays nothing.
    h.fNow -= 10.0;
    h.P().ApplySlowDecay();
    // Used as it stands, the interval of -10 s would raise the trace by 1280 dB.
    EXPECT_FLOAT_EQ(h.P().GetSlowDb()[1000], level - 16.0f);
}

TEST(FFTProcessorTest, SpectralAnalysisReducesThroughTheBinMap)
{
    Harness h;
    std::vector<unsigned long> identity(kBins);
    // The identity map gives each bin its own display point, so the output can be checked bin by
    // bin.
    std::iota(identity.begin(), identity.end(), 0ul);
    std::vector<float> out(kBins, 1.0f);
    float peak = 0;
    // Cleared: every point at the floor plus the offset, the peak never below the floor.
    ASSERT_TRUE(h.P().GetSpectralAnalysis(out, kBins, peak, 0, identity, kBins, 24.0f));
    // The floor of -151 plus the offset of 24 gives -127.
    EXPECT_EQ(out[0], -127.0f);
    EXPECT_EQ(out[8191], -127.0f);
    EXPECT_EQ(peak, -127.0f);
    ASSERT_TRUE(h.P().GetSpectralAnalysis(out, kBins, peak, 0, identity, kBins, -10.0f));
    EXPECT_EQ(out[5], -161.0f);
    // With a negative offset the points do go below the floor, to -161, while the reported peak
    // stops at -151.
    EXPECT_EQ(peak, -151.0f);

    // 3000.5 periods per frame put the tone halfway between bins 3000 and 3001, so both carry its
    // energy.
    ASSERT_EQ(h.Feed(Sine(16384, 16384.0 / 3000.5), Sine(16384, 16384.0 / 3000.5)), 1);
    h.P().ConvertMaximumToPower();
    // The display is reduced from the slow trace, so the order is feed, convert, decay. Without
    // this call the trace would not yet contain the tone.
    h.P().ApplySlowDecay();
    std::vector<float> frequencies(1536);
    std::vector<unsigned long> map(kBins);
    ASSERT_TRUE(
        FFTProcessor::SetupTransformToDisplayMapping(kBins, 4, 48000.0f, frequencies, 1536, map, kBins));
    std::vector<float> thinned(1536);
    ASSERT_TRUE(h.P().GetSpectralAnalysis(thinned, 1536, peak, 4, map, kBins, 0.0f));
    // Bins 3000 and 3001 fall into the eights of 2048 .. 4095: point 1024 + 952 / 8 = 1143.
    float const* slow = h.P().GetSlowDb();
    // The eight bins 3000 to 3007 share one display point, which shows the loudest of them and not
    // their mean.
    float expected = *std::max_element(slow + 3000, slow + 3008);
    EXPECT_EQ(thinned[1143], std::max(expected, -151.0f));
    EXPECT_EQ(peak, *std::max_element(thinned.begin(), thinned.end()));
    // Well above the floor, which proves that the tone itself reached the display.
    EXPECT_GT(peak, -20.0f);

    // Any map is honoured, also one that revisits display points out of order.
    std::vector<unsigned long> interleaved(kBins);
    std::vector<float> expectedPoints(4, -151.0f);
    for (uint32_t i = 0; i < kBins; ++i)
    {
        // The points are visited as 0, 3, 2, 1, 0 and so on, each 2048 times. A reduction that
        // closed a point as soon as the map moved on would lose the earlier maxima.
        interleaved[i] = (i * 7) % 4;
        expectedPoints[interleaved[i]] = std::max(expectedPoints[interleaved[i]], slow[i]);
    }
    std::vector<float> four(4);
    ASSERT_TRUE(h.P().GetSpectralAnalysis(four, 4, peak, 0, interleaved, kBins, 1.0f));
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_EQ(four[j], expectedPoints[j] + 1.0f) << j;
    }
}

TEST(FFTProcessorTest, SpectralAnalysisRefusesWhatItCannotWriteSafely)
{
    Harness h;
    std::vector<unsigned long> map(kBins, 0);
    std::vector<float> out(100, 3.0f);
    float peak = 42.0f;
    // Each row spoils one argument and keeps the others usable, so a refusal can be traced to its
    // cause. 101 is one more than the output holds, and kBins - 1 is one map entry too few.
    struct Case
    {
        const char* name;
        unsigned long displaySize, thinning, mapSize;
    } cases[] = {
        {.name = "thinning 13", .displaySize = 100, .thinning = 13, .mapSize = kBins},
        {.name = "display larger than out", .displaySize = 101, .thinning = 4, .mapSize = kBins},
        {.name = "no display points", .displaySize = 0, .thinning = 4, .mapSize = kBins},
        {.name = "short map", .displaySize = 100, .thinning = 4, .mapSize = kBins - 1},
        {.name = "no map", .displaySize = 100, .thinning = 4, .mapSize = 0},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(h.P().GetSpectralAnalysis(out, c.displaySize, peak, c.thinning,
                                               std::span<unsigned long const>(map.data(), c.mapSize), kBins,
                                               0));
        // A refusal must come before the first write: neither the output nor the peak may change.
        EXPECT_EQ(out[0], 3.0f);
        EXPECT_EQ(peak, 42.0f);
    }
    // Map entries beyond the display size (an unbuilt or foreign map) are skipped.
    std::vector<unsigned long> wild(kBins, 1u << 30);
    // Bin 7 alone points inside the display. The output span covers 4 of the 8 floats, so
    // guarded[4] is the first element a stray write would reach.
    wild[7] = 3;
    std::vector<float> guarded(8, 3.0f);
    ASSERT_TRUE(h.P().GetSpectralAnalysis(std::span<float>(guarded.data(), 4), 4, peak, 0, wild, kBins, 0));
    EXPECT_EQ(guarded[3], -151.0f);
    EXPECT_EQ(guarded[4], 3.0f);
}

TEST(FFTProcessorTest, CorrelationCases)
{
    std::vector<float> sine = Sine(20000, 97.0);
    std::vector<float> inverted(sine.size()), constant(sine.size(), 0.25f), silent(sine.size(), 0.0f);
    std::vector<float> noisy = Sine(20000, 61.0), huge(sine.size());
    for (size_t i = 0; i < sine.size(); ++i)
    {
        inverted[i] = -sine[i];
        // The samples fit into a float, but their squares, up to about 1e60, do not. The sums have
        // to be kept in a wider type for the result to be 1.
        huge[i] = sine[i] * 1e30f;
    }
    std::vector<float> withNaN = sine;
    // Index 19990 lies among the newest 8192 of the 20000 samples, so the NaN is inside the
    // stretch that is correlated.
    withNaN[19990] = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::vector<float> const* left;
        std::vector<float> const* right;
        unsigned long n;
        float expected;
    } cases[] = {
        {.name = "identical", .left = &sine, .right = &sine, .n = 8192, .expected = 1.0f},
        {.name = "inverted", .left = &sine, .right = &inverted, .n = 8192, .expected = -1.0f},
        {.name = "longer than 8192", .left = &sine, .right = &inverted, .n = 19999, .expected = -1.0f},
        {.name = "as many as held", .left = &sine, .right = &sine, .n = 20000, .expected = 0.0f},
        {.name = "none", .left = &sine, .right = &sine, .n = 0, .expected = 0.0f},
        {.name = "silent right", .left = &sine, .right = &silent, .n = 8192, .expected = 0.0f},
        {.name = "constant left", .left = &constant, .right = &sine, .n = 8192, .expected = 0.0f},
        {.name = "not a number", .left = &withNaN, .right = &sine, .n = 8192, .expected = 0.0f},
        {.name = "beyond float range", .left = &huge, .right = &huge, .n = 8192, .expected = 1.0f},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Harness h;
        h.Feed(*c.left, *c.right);
        h.P().CalculateCorrelationCoefficient(c.n);
        float r = h.P().GetCorrelationCoefficient();
        EXPECT_TRUE(std::isfinite(r));
        // No tolerance here: rounding must not push the result even slightly past 1.
        EXPECT_LE(std::fabs(r), 1.0f);
        EXPECT_NEAR(r, c.expected, 1e-5);
    }
    Harness h;
    h.Feed(sine, noisy);
    h.P().CalculateCorrelationCoefficient(8192);
    // Periods of 97 and 61 samples are unrelated, so the products nearly cancel. The bound is
    // loose because 8192 samples hold no whole number of either period.
    EXPECT_LT(std::fabs(h.P().GetCorrelationCoefficient()), 0.1f);
}

TEST(FFTProcessorTest, MinMaxRecordsAllFourRings)
{
    Harness h;
    h.Feed({0.5f, 0.25f, 0.75f}, {0.1f, 0.2f, 0.3f});
    FFTProcessor::MinMaxValues const* m = h.P().GetMinMax();
    // The same address on both calls means that m stays a live view, and the later checks see new
    // values without asking again.
    EXPECT_EQ(m, h.P().GetMinMax()) << "the record itself";
    EXPECT_EQ(m->fLeftMin, 0.0f) << "a cleared minimum stays at 0 for positive samples";
    EXPECT_EQ(m->fLeftMax, 0.75f);
    EXPECT_EQ(m->fRightMax, 0.3f);
    EXPECT_FLOAT_EQ(m->fSumMax, 1.05f);
    // The difference is right minus left: -0.4, -0.05 and -0.45. All are negative, so the maximum
    // stays at its cleared 0.
    EXPECT_FLOAT_EQ(m->fDiffMin, -0.45f);
    EXPECT_EQ(m->fDiffMax, 0.0f);
    // Left falls to -2 while its earlier maximum stays, and the difference rises to 1 - (-2) = 3.
    // The extremes gather over several calls until they are cleared.
    h.Feed({-2.0f}, {1.0f});
    EXPECT_EQ(m->fLeftMin, -2.0f);
    EXPECT_EQ(m->fLeftMax, 0.75f);
    EXPECT_EQ(m->fDiffMax, 3.0f);
    h.P().ClearMinMax();
    EXPECT_EQ(m->fLeftMin, 0.0f);
    EXPECT_EQ(m->fDiffMax, 0.0f);
}

TEST(FFTProcessorTest, ClearInputBufferZeroesTheChannelRingsAndKeepsSumDifferenceAndPositions)
{
    Harness h;
    h.Feed(std::vector<float>(20000, 0.5f), std::vector<float>(20000, 0.25f));
    uint32_t write = h.P().GetWritePosition();
    uint32_t analysis = h.P().GetAnalysisPosition();
    const float sum = h.P().GetRing(2)[write - 1];
    const float difference = h.P().GetRing(3)[write - 1];
    // The sum is 0.75 and the difference -0.25. Had either been 0, the checks after clearing could
    // not tell a kept ring from a zeroed one.
    ASSERT_NE(sum, 0.0f);
    ASSERT_NE(difference, 0.0f);
    h.P().ClearInputBuffer();
    for (int ring = 0; ring < 2; ++ring)
    {
        SCOPED_TRACE(ring);
        float const* r = h.P().GetRing(ring);
        EXPECT_EQ(r[0], 0.0f);
        EXPECT_EQ(r[write - 1], 0.0f);
    }
    EXPECT_EQ(h.P().GetRing(2)[write - 1], sum) << "the sum ring keeps its samples";
    EXPECT_EQ(h.P().GetRing(3)[write - 1], difference) << "the difference ring keeps its samples";
    EXPECT_EQ(h.P().GetWritePosition(), write);
    EXPECT_EQ(h.P().GetAnalysisPosition(), analysis);
    // Analyses go on at the same cadence over the zeroed history.
    EXPECT_EQ(h.Feed(std::vector<float>(1024, 0.0f), std::vector<float>(1024, 0.0f)), 1);
}

} // namespace
