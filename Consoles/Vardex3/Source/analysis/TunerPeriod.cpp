/*
 * Estimates the period of a train of marks by testing whether the five newest intervals between
 * them repeat singly, in pairs or in triples. For each mark, SmartCounter::Process stores the
 * interval and then lets the current observation state judge it. Leaving kPoisson seeds the
 * estimate, later marks that fit smooth it, and a misfit leads to kConfused with the estimate
 * kept. Finalize must come after the marks of a block, since it advances the clock that their
 * offsets count from.
 */
#include "analysis/TunerPeriod.h"

#include <algorithm>
#include <cmath>

namespace Period
{

namespace
{
// Marks since the state was entered that a Poisson test needs (more than this many).
constexpr uint32_t kPoissonMinEvents = 4;
// Rejected marks in a row after which a confused state gives up its estimate (more than this many).
constexpr uint32_t kConfusedMaxEvents = 15;

// A Poisson test over `n` sums of `width` consecutive intervals among the five newest.
struct PoissonFit
{
    double mean, variance;
};
PoissonFit FitSums(SmartCounterState const& state, int width, double factor)
{
    // Windows of `width` intervals slide over five entries, so there are 6 − width of them and
    // `factor` must be the reciprocal of that: width 2 gives 4 sums and 0.25.
    const int n = 6 - width;
    double sum = 0, squares = 0;
    for (int first = 0; first < n; ++first)
    {
        double value = 0;
        for (int k = 0; k < width; ++k)
            value += double(state.fIntervals[first + k]);
        sum += value;
        squares += value * value;
    }
    const double mean = sum * factor;
    return {mean, squares * factor - mean * mean};
}

bool Fits(double x, double period, double variance, double absolute, double relative)
{
    // Distances are squared: an `absolute` of 8 lets x miss by about 2.8 samples even when the
    // variance is near 0, and a `relative` of 16 allows four standard deviations.
    const double d = (x - period) * (x - period);
    return d <= absolute || d <= relative * variance;
}
} // namespace

// fActive starts true because Clear returns at once on an inactive state and would leave the other
// fields unset.
SmartCounterState::SmartCounterState() : fActive(true)
{
    Clear();
}

void SmartCounterState::Clear()
{
    if (!fActive)
    {
        return;
    }
    fClock = 0;
    fLastEventTime = 0;
    ClearEstimate();
    fIntervals.fill(0);
    SetObservationState(kPoisson);
    fActive = false;
}

void SmartCounterState::ClearEstimate()
{
    fPeriod = 0;
    fVariance = 0;
    fPeriodSmoother = {0, 0};
    fVarianceSmoother = {0, 0};
}

void SmartCounterState::SetObservationState(ID id)
{
    if (id > kConfused)
    {
        id = kPoisson;
    }
    fObservationState = id;
    // Restarted on every call, even when the same state is entered again. TryPattern calls this
    // for each fitting mark, so in kConfused the count is of misfits in a row since entry.
    fEventCount = 0;
    if (id == kPoisson)
    {
        ClearEstimate();
    }
}

void SmartCounterState::Finalize(unsigned int count)
{
    if (count > 0)
    {
        fClock += count;
        fActive = true;
    }
    if (uint32_t(fClock - fLastEventTime) > kTimeoutSamples)
    {
        Clear();
    }
}

double SmartCounterState::GetGamma() const
{
    // A variance of 0 with a positive period gives minus infinity, which the clamp turns into
    // kMinGamma. With no estimate, 0/0 is not a number and is returned as such.
    const double gamma = std::log(std::sqrt(fVariance) * kCentsPerNeper / fPeriod);
    if (std::isnan(gamma))
    {
        return gamma;
    }
    return std::clamp(gamma, kMinGamma, kMaxGamma);
}

SmartCounter::SmartCounter() : fG(kGain), fC(kPole) {}

void SmartCounter::Process(double* marks, unsigned int count, SmartCounterState& state) const
{
    for (unsigned int i = 0; i < count; ++i)
    {
        if (marks[i] == 1.0)
        {
            HandleNewEvent(i, state);
        }
        marks[i] = state.fPeriod;
    }
    state.Finalize(count);
}

void SmartCounter::HandleNewEvent(unsigned int offset, SmartCounterState& state) const
{
    UpdateObservations(offset, state);
    AnalyzeObservations(state);
}

bool SmartCounter::UpdateObservations(unsigned int offset, SmartCounterState& state) const
{
    const uint32_t t = state.fClock + uint32_t(offset);
    // The first mark after Clear is measured from clock 0, not from another mark. If it falls on
    // that very sample, the interval is 0, which is stored but not counted.
    const uint32_t interval = t - state.fLastEventTime;
    state.fLastEventTime = t;
    std::copy_backward(state.fIntervals.begin(), state.fIntervals.end() - 1, state.fIntervals.end());
    state.fIntervals[0] = interval;
    if (interval != 0)
    {
        ++state.fEventCount;
    }
    return interval != 0;
}

void SmartCounter::AnalyzeObservations(SmartCounterState& state) const
{
    switch (state.fObservationState)
    {
    case SmartCounterState::kPoisson:
        // The shortest pattern goes first because marks evenly 100 apart would also pass as pairs
        // of 200 and triples of 300. Intervals 60, 40, 60, 40, 60 fail the first test with
        // variance 96 against a limit of 8, then pass as pairs that each sum to 100.
        TestPoissonTo1PulseAndMaybeTransition(state) || TestPoissonTo2PulseAndMaybeTransition(state) ||
            TestPoissonTo3PulseAndMaybeTransition(state);
        break;
    case SmartCounterState::kOnePulse:
        if (!Test1PulseAndMaybeTransition(state))
            state.SetObservationState(SmartCounterState::kConfused);
        break;
    case SmartCounterState::kTwoPulse:
        if (!Test2PulseAndMaybeTransition(state))
            state.SetObservationState(SmartCounterState::kConfused);
        break;
    case SmartCounterState::kThreePulse:
        if (!Test3PulseAndMaybeTransition(state))
            state.SetObservationState(SmartCounterState::kConfused);
        break;
    case SmartCounterState::kConfused:
        // The kept estimate lets the train be picked up again in any of the three patterns; the
        // 16th misfit after entry gives it up.
        if (!Test1PulseAndMaybeTransition(state) && !Test2PulseAndMaybeTransition(state) &&
            !Test3PulseAndMaybeTransition(state) && state.fEventCount > kConfusedMaxEvents)
        {
            state.SetObservationState(SmartCounterState::kPoisson);
        }
        break;
    }
}

void SmartCounter::InitializeEstimate(double const& period, double const& variance,
                                      SmartCounterState& state) const
{
    state.fPeriod = period;
    state.fVariance = variance;
    const double steady = 1 - fG;
    // A stage holding (1 − fG) · value answers the same value with fG · value + (1 − fG) · value,
    // so smoothing starts from the fitted estimate and not from 0.
    state.fPeriodSmoother = {steady * period, steady * period};
    state.fVarianceSmoother = {steady * variance, steady * variance};
}

void SmartCounter::UpdateEstimate(double const& x, SmartCounterState& state) const
{
    // Saved first because the variance measures how far x lies from the period expected before x
    // was mixed in.
    const double oldPeriod = state.fPeriod;
    state.fPeriod = Smooth(x, state.fPeriodSmoother);
    state.fVariance = Smooth((x - oldPeriod) * (x - oldPeriod), state.fVarianceSmoother);
}

double SmartCounter::Smooth(double x, std::array<double, 2>& smoother) const
{
    for (double& s : smoother)
    {
        const double y = fG * x + s;
        s = fG * x - fC * y;
        x = y;
    }
    return x;
}

bool SmartCounter::TryPoisson(SmartCounterState& state, int width, double factor, double limit,
                              SmartCounterState::ID next) const
{
    if (state.fEventCount <= kPoissonMinEvents)
        return false;
    const PoissonFit fit = FitSums(state, width, factor);
    if (!(fit.variance <= limit))
        return false;
    state.SetObservationState(next);
    InitializeEstimate(fit.mean, fit.variance, state);
    return true;
}

bool SmartCounter::TryPattern(SmartCounterState& state, double x, double absolute, double relative,
                              SmartCounterState::ID next) const
{
    if (!Fits(x, state.fPeriod, state.fVariance, absolute, relative))
        return false;
    state.SetObservationState(next);
    UpdateEstimate(x, state);
    return true;
}

bool SmartCounter::TestPoissonTo1PulseAndMaybeTransition(SmartCounterState& state) const
{
    return TryPoisson(state, 1, 0.2, 8, SmartCounterState::kOnePulse);
}

bool SmartCounter::TestPoissonTo2PulseAndMaybeTransition(SmartCounterState& state) const
{
    return TryPoisson(state, 2, 0.25, 4, SmartCounterState::kTwoPulse);
}

bool SmartCounter::TestPoissonTo3PulseAndMaybeTransition(SmartCounterState& state) const
{
    return TryPoisson(state, 3, 0.3333333333333333, 2, SmartCounterState::kThreePulse);
}

bool SmartCounter::Test1PulseAndMaybeTransition(SmartCounterState& state) const
{
    // With period 100 and a small variance, an interval of 201 fails the first test, but its half,
    // 100.5, passes the second and is what enters the estimate.
    const double interval = double(state.fIntervals[0]);
    // The second try takes an interval of about two periods: one mark was missed.
    return TryPattern(state, interval, 8, 16, SmartCounterState::kOnePulse) ||
           TryPattern(state, interval / 2, 4, 11.3137085, SmartCounterState::kOnePulse);
}

bool SmartCounter::Test2PulseAndMaybeTransition(SmartCounterState& state) const
{
    // Two neighbouring intervals span one period whichever comes first: 60 + 40 and 40 + 60 both
    // give 100, so every mark can be tested, not just every second one.
    const uint32_t sum = state.fIntervals[0] + state.fIntervals[1];
    return TryPattern(state, double(sum), 4, 8, SmartCounterState::kTwoPulse);
}

bool SmartCounter::Test3PulseAndMaybeTransition(SmartCounterState& state) const
{
    const uint32_t sum = state.fIntervals[0] + state.fIntervals[1] + state.fIntervals[2];
    return TryPattern(state, double(sum), 2, 2, SmartCounterState::kThreePulse);
}

} // namespace Period
