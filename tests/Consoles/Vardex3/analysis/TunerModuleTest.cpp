/*
 * Tests the stages of a pitch-detection chain singly and then together. Filter designs are checked
 * against closed formulas and measured responses, while gate, trigger and full chain run on
 * generated signals. The coefficients sit in const objects, and what lasts from one call to the
 * next sits in a state object passed along, so a test can feed a signal in pieces and inspect the
 * state between them. In the chain the gate comes first: it lets the later stages work towards a
 * period estimate, and its closing clears them.
 */
#include "analysis/TunerModule.h"
#include "dsp/SOSFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace
{

constexpr double kPi = std::numbers::pi;

// The phase is in radians. Left at 0 it makes the first sample 0; a test that needs a nonzero
// first sample passes another value.
std::vector<float> Sine(double rate, double frequency, double amplitude, size_t count, double phase = 0)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = float(amplitude * std::sin(2 * kPi * frequency * double(i) / rate + phase));
    return out;
}

// The gain of the band-pass's four sections in cascade at `hz`.
double BandpassDecibels(PitchBandpass::Filter const& f, double rate, double hz)
{
    // Evaluates the transfer function on the unit circle, where a delay of one sample is a turn by
    // -2π·hz/rate. The feedback coefficients enter with a plus sign and the leading one is taken
    // as 1; sections in cascade multiply.
    const std::complex<double> z1 = std::polar(1.0, -2 * kPi * hz / rate), z2 = z1 * z1;
    std::complex<double> h = 1;
    for (int k = 0; k < PitchBandpass::kSections; ++k)
        h *= (f.b0[k] + f.b1[k] * z1 + f.b2[k] * z2) / (1.0 + f.a1[k] * z1 + f.a2[k] * z2);
    return 20 * std::log10(std::abs(h));
}

TEST(TunerModule, NamedConstants)
{
    EXPECT_EQ(Tuner::Params::kF0Trig, 14.0);
    EXPECT_EQ(Tuner::Params::kScaleTrig, 0.6180339887498949);
    EXPECT_NEAR(Tuner::Params::kScaleTrig, (std::sqrt(5.0) - 1) / 2, 1e-16);
    EXPECT_EQ(Tuner::Params::kF0Slope, 7.0);
    EXPECT_EQ(Gate::TunerGate::kF2, 128.0);
    EXPECT_EQ(Gate::TunerGate::kF0, 8.0);
    EXPECT_EQ(Gate::TunerGate::kQ, 0.07957747154594767);
    EXPECT_NEAR(Gate::TunerGate::kQ, 1 / (4 * kPi), 1e-17);
    EXPECT_EQ(Gate::TunerGate::kThreshold, std::ldexp(1.0, -10));
    // The constant carries single precision although its type is double, so the exact comparison
    // needs the round trip through float.
    EXPECT_EQ(Gate::TunerGate::kOneOverE, double(float(1 / std::numbers::e)));
    EXPECT_EQ(PitchBandpass::kPitchBand[0], 14.8651);
    EXPECT_EQ(PitchBandpass::kPitchBand[1], 9133.11);
    const Tuner::Module module(44100);
    // The module stores the square of the scale: 0.618034 squared is about 0.381966.
    EXPECT_DOUBLE_EQ(module.fTrigger.fScaleSquared, 0.3819660112501052);
    EXPECT_EQ(Tuner::kChunk, 32u);
}

// The small designs: unity gain in their pass bands, and the prewarped constant maps f0 exactly.
TEST(CommonFilters, DesignsHaveUnityPassBandsAndThePrewarpedCornerLandsOnF0)
{
    // Each corner lies below half of each rate, the tightest being 1000 Hz at 8000 Hz, so the
    // tangent below stays finite and positive.
    for (double fs : {8000.0, 44100.0, 192000.0})
        for (double f0 : {7.0, 128.0, 1000.0})
        {
            SCOPED_TRACE(testing::Message() << fs << " Hz, corner " << f0);
            const double c = CommonFilters::BilinearPrewarpedC(f0, fs);
            EXPECT_NEAR(c * std::tan(kPi * f0 / fs), 2 * kPi * f0, 1e-9 * f0);
            // This pair takes plain 2·fs as its bilinear constant, unlike the second-order
            // low-pass below, which gets the prewarped one.
            const CommonFilters::FirstOrderPass pair(f0, 2 * fs);
            // At DC a delay is a factor of 1, so gL·(1 + 1) / (1 + p) must be 1. At Nyquist the
            // factor is -1, which turns the high-pass gain into gH·2 / (1 - p).
            EXPECT_NEAR(pair.gL * 2 / (1 + pair.p), 1.0, 1e-12) << "low-pass at DC";
            EXPECT_NEAR(pair.gH * 2 / (1 - pair.p), 1.0, 1e-12) << "high-pass at Nyquist";
            // For a 7 Hz corner at 44100 Hz this is (43.98 - 88200) / (43.98 + 88200), about
            // -0.999: a pole just inside the unit circle.
            EXPECT_NEAR(pair.p, (2 * kPi * f0 - 2 * fs) / (2 * kPi * f0 + 2 * fs), 1e-15);
            const CommonFilters::ResonantLP2 lp(f0, Gate::TunerGate::kQ, c);
            // The numerator is b0·(1 + 2 + 1) at DC, hence the 4.
            EXPECT_NEAR(lp.b0 * 4 / (1 + lp.a1 + lp.a2), 1.0, 1e-8) << "low-pass at DC";
            // Critically damped: a double real pole.
            EXPECT_NEAR(lp.a1 * lp.a1 - 4 * lp.a2, 0.0, 1e-12);
            // Stability depends on the poles alone, so the numerator is replaced by 1.
            EXPECT_TRUE(DirectFormSOSFilter<double>(1, 0, 0, lp.a1, lp.a2).IsStable());
        }
}

TEST(TunerGate, OpensOnALevelAboveTwoToTheMinusTenAndCloses)
{
    const Gate::TunerGate gate(44100);
    struct Case
    {
        const char* what;
        std::vector<float> input;
        bool opens, openAtEnd;
    };
    // The threshold is 2^-10, about 0.000977, so an amplitude of 0.001 just passes and 0.0005 does
    // not. The constant opens the gate with its first sample and then fades out of the high-pass,
    // so the gate is closed again after a second.
    const Case cases[] = {
        {.what = "440 Hz at 0.001", .input = Sine(44100, 440, 0.001, 4410), .opens = true, .openAtEnd = true},
        {.what = "440 Hz at 0.0005",
         .input = Sine(44100, 440, 0.0005, 44100),
         .opens = false,
         .openAtEnd = false},
        {.what = "a constant, once the high-pass settled",
         .input = std::vector<float>(44100, 0.5f),
         .opens = true,
         .openAtEnd = false},
        {.what = "silence", .input = std::vector<float>(4410, 0.0f), .opens = false, .openAtEnd = false},
    };
    for (const Case& c : cases)
    {
        Gate::TunerGateState state;
        // Filled with 7 so that the zeros of a closed gate must really have been written.
        std::vector<double> out(c.input.size(), 7.0);
        bool opened = false;
        for (size_t i = 0; i < c.input.size(); ++i)
        {
            // One sample per call, because an opening in the middle of a longer block could be
            // over before the state is looked at.
            gate.Process(&c.input[i], &out[i], 1, state);
            opened = opened || state.fOpen;
        }
        EXPECT_EQ(opened, c.opens) << c.what;
        EXPECT_EQ(state.fOpen, c.openAtEnd) << c.what;
        if (!c.opens)
        {
            EXPECT_EQ(out, std::vector<double>(out.size(), 0.0)) << c.what << ": a closed gate writes zeros";
        }
    }
}

// After the last sample above the threshold the gate holds 1378 quiet samples at 44100 Hz and
// closes on the 1379th (about 31.25 ms).
TEST(TunerGate, HoldsForThirtyOneMillisecondsAfterTheLastLoudSample)
{
    const Gate::TunerGate gate(44100);
    Gate::TunerGateState state;
    // One loud sample: the 8 Hz high-pass's output falls below the threshold at the next one.
    const float impulse = 0.5f, quiet = 0.0f;
    double out;
    // After the sample of 0.5 the high-pass gives about -0.5·(1 + p). With p near -0.99886 for 8
    // Hz the size is about 0.00057, already below 0.000977, so the hold starts counting with the
    // first quiet sample.
    gate.Process(&impulse, &out, 1, state);
    ASSERT_TRUE(state.fOpen);
    int held = 0;
    // Counts the quiet samples after which the gate is still open; the one that closes it leaves
    // the loop uncounted. The limit of 5000 ends the test if the gate stays open.
    for (; held < 5000; ++held)
    {
        gate.Process(&quiet, &out, 1, state);
        if (!state.fOpen)
            break;
    }
    EXPECT_EQ(held, 1378);
    EXPECT_EQ(out, 0.0);
    // Hold and fade are back at 0, so the next opening fades in from the start.
    EXPECT_EQ(state.fHold, 0.0);
    EXPECT_EQ(state.fFade, (std::array<double, 2>{0, 0}));
}

// The fade-in of a freshly opened gate at 44100 Hz: the output divided by the high-pass's output.
TEST(TunerGate, FadeInRisesFromAlmostZeroToUnityInAboutEightMilliseconds)
{
    const double fs = 44100;
    const Gate::TunerGate gate(fs);
    const CommonFilters::FirstOrderPass highPass(Gate::TunerGate::kF0, 2 * fs);
    // The phase of 0.3 makes the first sample about 0.148, which opens the gate at once and keeps
    // the first division below away from 0.
    const std::vector<float> input = Sine(fs, 1000, 0.5, 600, 0.3);
    std::vector<double> out(input.size());
    Gate::TunerGateState state;
    gate.Process(input.data(), out.data(), unsigned(input.size()), state);
    double s = 0;
    std::vector<double> fade;
    for (size_t i = 0; i < input.size(); ++i)
    {
        // Repeats the gate's high-pass outside of it, one state value in transposed form, so that
        // dividing the gate's output by y leaves the fade alone. It has to start from zero state,
        // as the gate does.
        const double y = highPass.gH * input[i] + s;
        s = -highPass.gH * input[i] - highPass.p * y;
        fade.push_back(out[i] / y);
    }
    EXPECT_NEAR(fade[0], 0.0000817, 0.0000005);
    // Returns the index of the first sample at or above the level, or 600, the input's length, if
    // there is none, which fails the comparisons below.
    const auto firstAtLeast = [&](double level) {
        return int(std::find_if(fade.begin(), fade.end(), [&](double e) { return e >= level; }) -
                   fade.begin());
    };
    // 92 samples are about 2.1 ms and 364 about 8.3 ms.
    EXPECT_EQ(firstAtLeast(0.5), 92);
    EXPECT_EQ(firstAtLeast(0.99), 364);
    EXPECT_LE(*std::max_element(fade.begin(), fade.end()), 1.0 + 1e-9) << "critically damped: no overshoot";
}

TEST(PitchBandpass, ResponseAtTheBandEdgesAtEveryCommonRate)
{
    for (double fs : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(fs);
        const PitchBandpass::Filter f(fs);
        // At its corner a second-order section has a gain of 1 / (2·damping). The two low-pass
        // sections, with dampings 0.3827 and 0.9239, give 1.307 · 0.541 = 0.707, which is -3.01
        // dB.
        EXPECT_NEAR(BandpassDecibels(f, fs, 9133.11), -3.0103, 0.001);
        // The high-pass sections have dampings 0.7071 and 0.9239, so the gain at their corner is
        // 0.707 · 0.541 = 0.383, or -8.34 dB. The -3 dB point therefore lies higher, as checked
        // below.
        EXPECT_NEAR(BandpassDecibels(f, fs, 14.8651), -8.34, 0.01);
        EXPECT_NEAR(BandpassDecibels(f, fs, 1000), 0.0, 0.01);
        EXPECT_NEAR(BandpassDecibels(f, fs, 23.5), -3.0, 0.1) << "the low side's −3 dB point";
        for (int k = 0; k < PitchBandpass::kSections; ++k)
            EXPECT_TRUE(DirectFormSOSFilter<double>(f.b0[k], f.b1[k], f.b2[k], f.a1[k], f.a2[k]).IsStable())
                << k;
    }
}

// The four sections and their dampings in processing order, designed from identity sections.
TEST(PitchBandpass, SectionsAreTheButterworthDesignsInOrder)
{
    // The factor w turns a frequency in Hz into radians per sample: 9133.11 Hz becomes about
    // 1.196.
    const double fs = 48000, w = 2 * kPi / fs;
    const PitchBandpass::Filter f(fs);
    struct Case
    {
        double omega;
        bool lowpass;
        double damping;
    };
    // High-pass and low-pass sections alternate. The order matters, because the coefficients are
    // compared index by index.
    const Case cases[] = {
        {.omega = 14.8651 * w, .lowpass = false, .damping = 0.7071067690849304},
        {.omega = 9133.11 * w, .lowpass = true, .damping = 0.3826834261417389},
        {.omega = 14.8651 * w, .lowpass = false, .damping = 0.9238795042037964},
        {.omega = 9133.11 * w, .lowpass = true, .damping = 0.9238795042037964},
    };
    for (int k = 0; k < PitchBandpass::kSections; ++k)
    {
        const Case& c = cases[k];
        // Dividing by 1 + sin·damping makes the leading feedback coefficient 1, so it need not be
        // stored.
        const double cs = std::cos(c.omega), sn = std::sin(c.omega), q = 1 / (sn * c.damping + 1);
        const double b0 = (c.lowpass ? 0.5 - 0.5 * cs : 0.5 + 0.5 * cs) * q;
        EXPECT_DOUBLE_EQ(f.b0[k], b0) << k;
        // The sign of b1 places the double zero: at Nyquist for a low-pass, at DC for a high-pass.
        EXPECT_DOUBLE_EQ(f.b1[k], c.lowpass ? 2 * b0 : -2 * b0) << k;
        EXPECT_DOUBLE_EQ(f.b2[k], b0) << k;
        EXPECT_DOUBLE_EQ(f.a1[k], -2 * cs * q) << k;
        EXPECT_DOUBLE_EQ(f.a2[k], (1 - sn * c.damping) * q) << k;
    }
}

// A steady sine gives one rising edge per cycle; no pointer or no samples change nothing.
TEST(SymmetricAdaptiveTrigger, OneRisingEdgePerCycleOfASine)
{
    const double fs = 44100;
    const Schmitt::SymmetricAdaptiveTrigger trigger(fs, Tuner::Params::kF0Trig, Tuner::Params::kScaleTrig);
    for (double hz : {82.41, 440.0, 1975.5})
    {
        SCOPED_TRACE(hz);
        const std::vector<float> sine = Sine(fs, hz, 0.3, 44100);
        std::vector<double> x(sine.begin(), sine.end());
        Schmitt::SymmetricAdaptiveTriggerState state;
        // Works in place: x holds the trigger's output afterwards.
        trigger.Process(x.data(), unsigned(x.size()), state);
        // The second half, once the power follower has settled.
        int edges = 0;
        // A rising edge is a step from zero or below to above zero. Starting in the middle keeps i
        // - 1 inside the array.
        for (size_t i = x.size() / 2; i < x.size(); ++i)
            edges += x[i] > 0 && x[i - 1] <= 0;
        // Half a second of 440 Hz has 220 cycles; an edge may fall on either side of the cut,
        // hence the tolerance of 1.
        EXPECT_NEAR(edges, hz / 2, 1.0);
    }
    // Values other than the defaults, so that a reset as well as an update would show.
    Schmitt::SymmetricAdaptiveTriggerState state{.fHigh = true, .fHighPass = 0.25, .fPower = 0.5};
    double sample = -1;
    trigger.Process(nullptr, 10, state);
    trigger.Process(&sample, 0, state);
    EXPECT_TRUE(state.fHigh);
    EXPECT_EQ(state.fHighPass, 0.25);
    EXPECT_EQ(state.fPower, 0.5);
    EXPECT_EQ(sample, -1);
}

// Runs `input` through a module in blocks of 64, as the kernel does.
void RunBlocks(Tuner::Module const& module, std::vector<float> const& input, Tuner::State& state)
{
    // The state joins the blocks, so they must be passed in order and with the same state object.
    for (size_t at = 0; at < input.size(); at += 64)
        module.Process(input.data() + at, unsigned(std::min<size_t>(64, input.size() - at)), state);
}

std::vector<float> Sawtooth(double rate, double frequency, double amplitude, size_t count)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
    {
        // The phase runs from 0 up to 1 within a cycle, so the output climbs from -amplitude
        // towards +amplitude and then drops.
        const double phase = std::fmod(frequency * double(i) / rate, 1.0);
        out[i] = float(amplitude * (2 * phase - 1));
    }
    return out;
}

// Tones of several shapes, pitches and rates lock onto their period in samples.
TEST(TunerModuleChain, TonesLockOntoTheirPeriod)
{
    struct Case
    {
        const char* shape;
        double rate, hz;
    };
    const Case cases[] = {
        {.shape = "sine", .rate = 44100, .hz = 440},    {.shape = "sine", .rate = 48000, .hz = 82.41},
        {.shape = "sine", .rate = 96000, .hz = 1318.5}, {.shape = "sine", .rate = 192000, .hz = 110},
        {.shape = "saw", .rate = 44100, .hz = 196},     {.shape = "sine", .rate = 16000, .hz = 330},
        {.shape = "sine", .rate = 8000, .hz = 220},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.shape << " " << c.hz << " Hz at " << c.rate);
        const Tuner::Module module(c.rate);
        Tuner::State state;
        const size_t n = size_t(c.rate); // one second
        // The second letter decides the shape, since both names begin with an s.
        RunBlocks(module,
                  c.shape[0] == 's' && c.shape[1] == 'i' ? Sine(c.rate, c.hz, 0.2, n)
                                                         : Sawtooth(c.rate, c.hz, 0.2, n),
                  state);
        ASSERT_TRUE(state.fCounter.HasEstimate());
        EXPECT_NE(state.fCounter.fObservationState, Period::SmartCounterState::kConfused);
        // The period may be off by 0.2 percent: at 440 Hz and 44100 Hz that is 100.23 ± 0.2
        // samples.
        EXPECT_NEAR(state.fCounter.fPeriod, c.rate / c.hz, 0.002 * c.rate / c.hz);
    }
}

// When the tone stops the gate closes after its hold; the chunk in which it closes produces no
// marks, and every stage after the gate is back in its cleared state.
TEST(TunerModuleChain, ClosingGateClearsEveryStageAfterIt)
{
    const Tuner::Module module(44100);
    Tuner::State state;
    std::vector<float> input = Sine(44100, 440, 0.2, 22050);
    RunBlocks(module, input, state);
    ASSERT_TRUE(state.fCounter.HasEstimate());
    // Silence, a chunk at a time, until the gate closes (the high-pass's tail and then the hold):
    // up to that chunk the estimate stands.
    const std::vector<float> quiet(Tuner::kChunk, 0.0f);
    int chunks = 0;
    // Each call passes exactly one chunk, so the state is seen at every chunk boundary. The bound
    // allows 1378 chunks, about a second, and ends the loop if the gate stays open.
    for (; chunks < 44100 / 32 && state.fGate.fOpen; ++chunks)
    {
        EXPECT_TRUE(state.fCounter.HasEstimate()) << "chunk " << chunks;
        module.Process(quiet.data(), Tuner::kChunk, state);
    }
    ASSERT_FALSE(state.fGate.fOpen);
    // The 1378 here are samples of hold. The wait is longer than that because the high-pass's tail
    // has to sink below the threshold before the hold can run out.
    EXPECT_GT(chunks * 32, 1378);
    EXPECT_FALSE(state.fCounter.HasEstimate());
    EXPECT_FALSE(state.fCounter.fActive);
    EXPECT_EQ(state.fSlope, (std::array<double, 2>{0, 0}));
    EXPECT_EQ(state.fPreviousTrigger, 0.0);
    EXPECT_EQ(state.fBandpass.s1, (std::array<double, 4>{}));
    EXPECT_EQ(state.fBandpass.s2, (std::array<double, 4>{}));
    EXPECT_FALSE(state.fTrigger.fHigh);
    EXPECT_EQ(state.fTrigger.fPower, 0.0);
}

// A rate that is not a usable number builds the chain for 44100 Hz; a low rate keeps the pitch
// band's upper edge below the Nyquist frequency, so every section stays stable.
TEST(TunerModuleChain, UnusableRatesFallBackAndLowRatesStayStable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const Tuner::Module reference(44100);
    // 999 is a proper number but too low to be used; 1000, in the list further down, is accepted
    // as it is.
    for (double rate : {0.0, nan, -48000.0, inf, -inf, 999.0})
    {
        SCOPED_TRACE(rate);
        Tuner::Module module(rate);
        EXPECT_EQ(module.GetSampleRate(), 44100.0);
        // Compared exactly: the same rate must lead to the same coefficients.
        EXPECT_EQ(module.fBandpass.b0, reference.fBandpass.b0);
        EXPECT_EQ(module.fBandpass.a2, reference.fBandpass.a2);
        EXPECT_EQ(module.fGate.fB0, reference.fGate.fB0);
        EXPECT_EQ(module.fTrigger.fP, reference.fTrigger.fP);
        EXPECT_EQ(module.fSlope.p, reference.fSlope.p);
        // Starts from another usable rate, so Set has to replace the old design and not merely
        // keep it.
        Tuner::Module reset(48000);
        reset.Set(rate);
        EXPECT_EQ(reset.GetSampleRate(), 44100.0);
        EXPECT_EQ(reset.fBandpass.a1, reference.fBandpass.a1);
    }
    // Up to 18000 Hz half the rate lies below the band's upper edge of 9133.11 Hz, so these rates
    // need the edge lowered; at 22050 Hz the edge fits under 11025.
    for (double rate : {1000.0, 8000.0, 11025.0, 16000.0, 18000.0, 22050.0})
    {
        SCOPED_TRACE(rate);
        const Tuner::Module module(rate);
        EXPECT_EQ(module.GetSampleRate(), rate);
        for (int k = 0; k < PitchBandpass::kSections; ++k)
        {
            const auto& f = module.fBandpass;
            EXPECT_TRUE(DirectFormSOSFilter<double>(f.b0[k], f.b1[k], f.b2[k], f.a1[k], f.a2[k]).IsStable())
                << k;
        }
        EXPECT_TRUE(DirectFormSOSFilter<double>(1, 0, 0, module.fGate.fA1, module.fGate.fA2).IsStable());
    }
}

// Samples that are not numbers count as silence: they leave no state unusable.
TEST(TunerModuleChain, NonFiniteSamplesDoNotPoisonTheChain)
{
    const Tuner::Module module(44100);
    Tuner::State state;
    // 256 samples are four whole blocks of 64, so the chain sees nothing usable until the tone
    // starts.
    std::vector<float> input(256, std::numeric_limits<float>::quiet_NaN());
    input[10] = std::numeric_limits<float>::infinity();
    const std::vector<float> tone = Sine(44100, 440, 0.2, 44100);
    input.insert(input.end(), tone.begin(), tone.end());
    RunBlocks(module, input, state);
    // In a recursive filter one such value would feed back into every later output, so the
    // high-pass state has to stay finite.
    EXPECT_TRUE(std::isfinite(state.fGate.fHighPass));
    ASSERT_TRUE(state.fCounter.HasEstimate());
    // The tone after the bad samples must still be found, with its period of about 100.23 samples.
    EXPECT_NEAR(state.fCounter.fPeriod, 44100 / 440.0, 0.2);
    module.Process(input.data(), 0, state);
    EXPECT_TRUE(state.fCounter.HasEstimate()) << "no samples change nothing";
}

} // namespace
