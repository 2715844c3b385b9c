/*
 * Checks an estimator that finds the period of a signal from marks, which are samples equal to
 * 1.0. Process advances a sample clock, stores the interval at each mark and has
 * AnalyzeObservations judge the newest intervals; it starts in the Poisson state, locks on one,
 * two or three marks per period, and passes through a confused state when a mark does not fit. All
 * history lives in SmartCounterState, so a test can drive the estimator with whole timelines or
 * set up a state by hand and run one analysis. The estimate itself is smoothed by
 * InitializeEstimate and UpdateEstimate, which the last test checks alone.
 */
#include "analysis/TunerPeriod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace
{

using Period::SmartCounter;
using Period::SmartCounterState;

// Runs a timeline of samples through the estimator in chunks of 32, as the chain does: a mark
// after each of the given intervals (each at least 1; the first measured from the clear).
class PeriodEstimator : public testing::Test
{
protected:
    // Each timeline ends on its last mark, so the first interval of the next call is measured from
    // there and calls can be chained. After a clear, clock and last event time are both 0 and the
    // first mark falls on clock interval - 1, so a first interval of 37 is stored as 36. An
    // interval of 0 would put its mark on top of the one before, or write to an empty vector.
    void Marks(std::vector<uint32_t> const& intervals)
    {
        std::vector<double> timeline;
        for (uint32_t interval : intervals)
        {
            timeline.insert(timeline.end(), interval, 0.0);
            timeline.back() = 1.0;
        }
        Run(timeline);
    }
    // The timeline is taken by value because Process overwrites the samples it reads with the
    // estimate. Most intervals used here are longer than 32 samples, so the clock and the time of
    // the last mark have to carry over from chunk to chunk.
    void Run(std::vector<double> timeline)
    {
        for (size_t at = 0; at < timeline.size(); at += 32)
        {
            const unsigned n = unsigned(std::min<size_t>(32, timeline.size() - at));
            fCounter.Process(timeline.data() + at, n, fState);
        }
    }
    // The marks every `period` samples, the first one `offset` samples after the clear.
    void Steady(uint32_t offset, uint32_t period, int count)
    {
        std::vector<uint32_t> intervals{offset};
        // The count includes the mark at the offset, so it must be at least 1; 0 would turn into a
        // huge unsigned number of elements.
        intervals.insert(intervals.end(), size_t(count - 1), period);
        Marks(intervals);
    }

    SmartCounter fCounter;
    // Lives as long as one test, since each test gets a new fixture. A test that walks several
    // cases has to assign a new state itself before each of them.
    SmartCounterState fState;
};

TEST(SmartCounter, SmootherConstantsAreTheButterworthSectionAtPiOverSixteen)
{
    // The bilinear transform of a first-order low-pass with its corner at π/16 uses the tangent of
    // half that angle, hence π/32. Gain and pole belong together: 2·kGain / (1 + kPole) is exactly
    // 1, which is the unity gain at zero frequency that the last test relies on. Changing one
    // literal alone would bias every estimate.
    const double t = std::tan(std::numbers::pi / 32);
    EXPECT_EQ(SmartCounter::kGain, 0.08966060458566984);
    EXPECT_EQ(SmartCounter::kPole, -0.8206787908286604);
    EXPECT_NEAR(SmartCounter::kGain, t / (1 + t), 1e-16);
    EXPECT_NEAR(SmartCounter::kPole, (t - 1) / (t + 1), 1e-16);
    EXPECT_EQ(SmartCounterState::kCentsPerNeper, 1731.2340490667561);
    EXPECT_NEAR(SmartCounterState::kCentsPerNeper, 1200 / std::numbers::ln2, 1e-12);
    EXPECT_EQ(SmartCounterState::kTimeoutSamples, 22050u);
    const SmartCounter counter;
    EXPECT_EQ(counter.fG, SmartCounter::kGain);
    EXPECT_EQ(counter.fC, SmartCounter::kPole);
}

TEST(SmartCounterState, NewStateIsClearedAndInactive)
{
    const SmartCounterState s;
    EXPECT_EQ(s.fClock, 0u);
    EXPECT_EQ(s.fLastEventTime, 0u);
    EXPECT_EQ(s.fIntervals, (std::array<uint32_t, 8>{}));
    EXPECT_EQ(s.fObservationState, SmartCounterState::kPoisson);
    EXPECT_EQ(s.fEventCount, 0u);
    EXPECT_FALSE(s.HasEstimate());
    EXPECT_FALSE(s.fActive);
}

// Marks every 100 samples lock one pulse per period once five equal intervals fill i0..i4; the
// first interval, measured from the clear, keeps the lock back until it has left them.
TEST_F(PeriodEstimator, SteadyMarksLockOnePulsePerPeriod)
{
    // Five marks give the interval from the clear and only four of 100. The count of five events
    // is reached, but the spread is far too large for any pattern; the next mark pushes the first
    // interval out of the five that are tested.
    Steady(37, 100, 5);
    EXPECT_EQ(fState.fObservationState, SmartCounterState::kPoisson) << "37 is still among i0..i4";
    EXPECT_FALSE(fState.HasEstimate());
    Marks({100});
    EXPECT_EQ(fState.fObservationState, SmartCounterState::kOnePulse);
    EXPECT_EQ(fState.fPeriod, 100.0);
    EXPECT_EQ(fState.fVariance, 0.0);
    EXPECT_EQ(fState.fEventCount, 0u);
    EXPECT_EQ(fState.GetGamma(), 1.0) << "the logarithm of zero spread is held at 1";
    // The steady state of the smoothers: equal marks keep the estimate where it is.
    Marks({100, 100, 100});
    // The lock stores the mean directly, so it could be compared exactly above. From here on the
    // value has passed through the smoothers, whose rounding calls for a tolerance.
    EXPECT_DOUBLE_EQ(fState.fPeriod, 100.0);
    EXPECT_NEAR(fState.fVariance, 0.0, 1e-9);
}

// Which Poisson test takes a pattern, with the estimate it starts from.
TEST_F(PeriodEstimator, PoissonTestsRecogniseOneTwoAndThreeMarksPerPeriod)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> intervals;
        SmartCounterState::ID state;
        double period, variance;
    };
    // The leading 3 keeps the fifth mark from locking, so the sixth is the first that can. The
    // first row then has the deviations 0, 2, -2, 2, -2 from 100, a variance of 16/5 = 3.2. The
    // two and three pulse rows lock at the sixth mark as well; their seventh is already judged in
    // the locked state and must leave state and estimate as they are.
    const Case cases[] = {
        {.what = "spread within the limit of 8",
         .intervals = {3, 98, 102, 98, 102, 100},
         .state = SmartCounterState::kOnePulse,
         .period = 100,
         .variance = 3.2},
        {.what = "alternating 40 and 60: variance 96 for one pulse, 0 for pairs",
         .intervals = {3, 40, 60, 40, 60, 40, 60},
         .state = SmartCounterState::kTwoPulse,
         .period = 100,
         .variance = 0},
        {.what = "20, 30, 50: only the triples agree",
         .intervals = {3, 20, 30, 50, 20, 30, 50},
         .state = SmartCounterState::kThreePulse,
         .period = 100,
         .variance = 0},
        {.what = "no pattern",
         .intervals = {3, 20, 90, 50, 11, 140, 66, 300},
         .state = SmartCounterState::kPoisson,
         .period = 0,
         .variance = 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fState = SmartCounterState();
        Marks(c.intervals);
        EXPECT_EQ(fState.fObservationState, c.state);
        EXPECT_NEAR(fState.fPeriod, c.period, 1e-9);
        EXPECT_NEAR(fState.fVariance, c.variance, 1e-9);
    }
}

// Each test at its limits, straight on the state machine: the intervals (newest first), the state,
// the estimate and the event count before one analysis, and what follows.
TEST(SmartCounter, EveryTestAcceptsAtItsLimitAndRejectsBeyond)
{
    using S = SmartCounterState;
    struct Case
    {
        const char* what;
        S::ID state;
        // Shorter lists are filled up with zeros, so a row needs to give only the intervals that
        // its test reads.
        std::array<uint32_t, 5> intervals;
        double period, variance;
        uint32_t events;
        S::ID next;
        double estimateFrom = 0; // the candidate a pattern test updates with; 0 when new or kept
        double newPeriod = 0;    // for a Poisson lock
    };
    // The Poisson tests take the variance of five intervals, of four sums of neighbouring pairs or
    // of three sums of triples, with the limits 8, 4 and 2. For 60, 142, 56, 146, 52 the pair sums
    // are 202, 198, 202, 198, so the variance is 4 and the period 200. In the other states d is
    // the squared distance of a candidate from the period: 40 + 63 = 103 against 100 gives 9,
    // which is too much for 8·V at V = 1 but just fits at V = 1.125.
    const Case cases[] = {
        {.what = "one pulse: variance 8",
         .state = S::kPoisson,
         .intervals = {104, 96, 102, 98, 100},
         .period = 0,
         .variance = 0,
         .events = 5,
         .next = S::kOnePulse,
         .estimateFrom = 0,
         .newPeriod = 100},
        {.what = "one pulse: variance 11.6 falls to the pair test",
         .state = S::kPoisson,
         .intervals = {105, 95, 102, 98, 100},
         .period = 0,
         .variance = 0,
         .events = 5,
         .next = S::kTwoPulse,
         .estimateFrom = 0,
         .newPeriod = 198.75},
        {.what = "five equal intervals but only four events",
         .state = S::kPoisson,
         .intervals = {100, 100, 100, 100, 100},
         .period = 0,
         .variance = 0,
         .events = 4,
         .next = S::kPoisson,
         .estimateFrom = 0,
         .newPeriod = 0},
        {.what = "pairs: variance 4",
         .state = S::kPoisson,
         .intervals = {60, 142, 56, 146, 52},
         .period = 0,
         .variance = 0,
         .events = 5,
         .next = S::kTwoPulse,
         .estimateFrom = 0,
         .newPeriod = 200},
        {.what = "pairs: variance 5.19",
         .state = S::kPoisson,
         .intervals = {60, 142, 56, 146, 51},
         .period = 0,
         .variance = 0,
         .events = 5,
         .next = S::kPoisson,
         .estimateFrom = 0,
         .newPeriod = 0},
        {.what = "triples: variance 2",
         .state = S::kPoisson,
         .intervals = {20, 200, 81, 20, 197},
         .period = 0,
         .variance = 0,
         .events = 5,
         .next = S::kThreePulse,
         .estimateFrom = 0,
         .newPeriod = 300},
        {.what = "triples: variance 4.67",
         .state = S::kPoisson,
         .intervals = {20, 200, 81, 21, 195},
         .period = 0,
         .variance = 0,
         .events = 5,
         .next = S::kPoisson,
         .estimateFrom = 0,
         .newPeriod = 0},
        {.what = "1-pulse: d = 4",
         .state = S::kOnePulse,
         .intervals = {102},
         .period = 100,
         .variance = 0,
         .events = 1,
         .next = S::kOnePulse,
         .estimateFrom = 102},
        {.what = "1-pulse: d = 9",
         .state = S::kOnePulse,
         .intervals = {103},
         .period = 100,
         .variance = 0,
         .events = 1,
         .next = S::kConfused},
        {.what = "1-pulse: d = 16 = 16·V",
         .state = S::kOnePulse,
         .intervals = {104},
         .period = 100,
         .variance = 1,
         .events = 1,
         .next = S::kOnePulse,
         .estimateFrom = 104},
        {.what = "1-pulse: d = 25 > 16·V",
         .state = S::kOnePulse,
         .intervals = {105},
         .period = 100,
         .variance = 1,
         .events = 1,
         .next = S::kConfused},
        {.what = "1-pulse second try: half of 204",
         .state = S::kOnePulse,
         .intervals = {204},
         .period = 100,
         .variance = 0,
         .events = 1,
         .next = S::kOnePulse,
         .estimateFrom = 102},
        {.what = "1-pulse second try: half of 205",
         .state = S::kOnePulse,
         .intervals = {205},
         .period = 100,
         .variance = 0,
         .events = 1,
         .next = S::kConfused},
        {.what = "1-pulse second try: d = 9 ≤ 11.31·V",
         .state = S::kOnePulse,
         .intervals = {206},
         .period = 100,
         .variance = 1,
         .events = 1,
         .next = S::kOnePulse,
         .estimateFrom = 103},
        {.what = "2-pulse: d = 4",
         .state = S::kTwoPulse,
         .intervals = {40, 62},
         .period = 100,
         .variance = 0,
         .events = 1,
         .next = S::kTwoPulse,
         .estimateFrom = 102},
        {.what = "2-pulse: d = 9",
         .state = S::kTwoPulse,
         .intervals = {40, 63},
         .period = 100,
         .variance = 1,
         .events = 1,
         .next = S::kConfused},
        {.what = "2-pulse: d = 9 = 8·V",
         .state = S::kTwoPulse,
         .intervals = {40, 63},
         .period = 100,
         .variance = 1.125,
         .events = 1,
         .next = S::kTwoPulse,
         .estimateFrom = 103},
        {.what = "3-pulse: d = 1",
         .state = S::kThreePulse,
         .intervals = {30, 30, 41},
         .period = 100,
         .variance = 0,
         .events = 1,
         .next = S::kThreePulse,
         .estimateFrom = 101},
        {.what = "3-pulse: d = 4",
         .state = S::kThreePulse,
         .intervals = {30, 30, 42},
         .period = 100,
         .variance = 0,
         .events = 1,
         .next = S::kConfused},
        {.what = "3-pulse: d = 4 = 2·V",
         .state = S::kThreePulse,
         .intervals = {30, 30, 42},
         .period = 100,
         .variance = 2,
         .events = 1,
         .next = S::kThreePulse,
         .estimateFrom = 102},
        {.what = "confused: a single period",
         .state = S::kConfused,
         .intervals = {100, 50, 50},
         .period = 100,
         .variance = 0,
         .events = 3,
         .next = S::kOnePulse,
         .estimateFrom = 100},
        {.what = "confused: a pair",
         .state = S::kConfused,
         .intervals = {50, 50, 37},
         .period = 100,
         .variance = 0,
         .events = 3,
         .next = S::kTwoPulse,
         .estimateFrom = 100},
        {.what = "confused: a triple",
         .state = S::kConfused,
         .intervals = {30, 30, 40},
         .period = 100,
         .variance = 0,
         .events = 3,
         .next = S::kThreePulse,
         .estimateFrom = 100},
        {.what = "confused: 15 misfits",
         .state = S::kConfused,
         .intervals = {37, 37, 37},
         .period = 100,
         .variance = 0,
         .events = 15,
         .next = S::kConfused},
        {.what = "confused: 16 misfits",
         .state = S::kConfused,
         .intervals = {37, 37, 37},
         .period = 100,
         .variance = 0,
         .events = 16,
         .next = S::kPoisson},
    };
    const SmartCounter counter;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SmartCounterState s;
        s.fActive = true;
        std::copy(c.intervals.begin(), c.intervals.end(), s.fIntervals.begin());
        // This has to come first: setting the state zeroes the event count and, for Poisson, drops
        // the estimate. Done later, it would wipe the count that the Poisson and confused rows
        // depend on.
        s.SetObservationState(c.state);
        s.fEventCount = c.events;
        counter.InitializeEstimate(c.period, c.variance, s);
        // The expected estimate is a copy put through the same UpdateEstimate with the candidate
        // the test should choose. Both sides then do identical arithmetic and can be compared
        // exactly; a wrong candidate, such as 204 instead of its half 102, shows up as a different
        // period.
        SmartCounterState expected = s;
        if (c.estimateFrom != 0)
            counter.UpdateEstimate(c.estimateFrom, expected);
        counter.AnalyzeObservations(s);
        EXPECT_EQ(s.fObservationState, c.next);
        // A lock out of Poisson computes a new mean, which the row gives as a number. A Poisson
        // row that does not lock expects 0, the value it started with.
        if (c.state == S::kPoisson)
        {
            EXPECT_NEAR(s.fPeriod, c.newPeriod, 1e-9);
        }
        else if (c.next == S::kPoisson)
        {
            EXPECT_FALSE(s.HasEstimate());
        }
        else
        {
            EXPECT_EQ(s.fPeriod, expected.fPeriod);
            EXPECT_EQ(s.fVariance, expected.fVariance);
        }
        // An accepted mark counts as a move even when the state stays the same. The count is kept
        // only where nothing was accepted, as with four events in Poisson or 15 misfits in the
        // confused state.
        const bool moved = c.next != c.state || c.estimateFrom != 0;
        EXPECT_EQ(s.fEventCount, moved ? 0u : c.events)
            << "every accepted test and change of state restarts the count";
    }
}

// Locked at P = 100, V = 0: an interval of twice the period counts as one period (a missed mark),
// one of 150 fits nothing and confuses the estimator, which keeps its estimate.
TEST_F(PeriodEstimator, LockedEstimatorAcceptsAMissedMarkAndIsConfusedByAStrayOne)
{
    Steady(37, 100, 6);
    ASSERT_EQ(fState.fObservationState, SmartCounterState::kOnePulse);
    // As a whole period 200 is far off, so the second try takes half of it, which is exactly 100
    // and leaves the estimate unchanged.
    Marks({200});
    EXPECT_EQ(fState.fObservationState, SmartCounterState::kOnePulse);
    EXPECT_DOUBLE_EQ(fState.fPeriod, 100.0);
    // Neither try fits: 150 is 50 away from the period and its half, 75, is 25 away, while the
    // variance is still about 0.
    Marks({150});
    EXPECT_EQ(fState.fObservationState, SmartCounterState::kConfused);
    EXPECT_DOUBLE_EQ(fState.fPeriod, 100.0);
    EXPECT_TRUE(fState.HasEstimate());
}

// Confused, the estimator gives up after 16 marks in a row that fit no test, not after 15; a mark
// that fits brings the lock back.
TEST_F(PeriodEstimator, ConfusedEstimatorDropsItsEstimateAfterSixteenMisfits)
{
    for (int misfits : {15, 16})
    {
        SCOPED_TRACE(misfits);
        fState = SmartCounterState();
        Steady(37, 100, 6);
        Marks({150});
        ASSERT_EQ(fState.fObservationState, SmartCounterState::kConfused);
        // Entering the confused state has zeroed the count, so it equals the number of these
        // marks. 37 is chosen because one, two or three intervals of it make 37, 74 or 111, none
        // close enough to 100, and the sums that still include the older 150 miss as well.
        Marks(std::vector<uint32_t>(size_t(misfits), 37));
        EXPECT_EQ(fState.fObservationState,
                  misfits == 16 ? SmartCounterState::kPoisson : SmartCounterState::kConfused);
        EXPECT_EQ(fState.HasEstimate(), misfits == 15);
    }
    fState = SmartCounterState();
    Steady(37, 100, 6);
    // Two misfits are followed by one whole period of 100, which the single-period test takes at
    // once; no new run of five intervals is needed because the estimate was kept.
    Marks({150, 37, 37, 100});
    EXPECT_EQ(fState.fObservationState, SmartCounterState::kOnePulse);
}

TEST_F(PeriodEstimator, GapOfMoreThanTheTimeoutClearsTheState)
{
    for (uint32_t gap : {22050u, 22051u})
    {
        SCOPED_TRACE(gap);
        fState = SmartCounterState();
        Steady(37, 100, 6);
        ASSERT_TRUE(fState.HasEstimate());
        // The last mark ended a chunk of the timeline; a chunk ending `gap` samples after it.
        const uint32_t sinceMark = fState.fClock - fState.fLastEventTime;
        // The clock already stands one sample past the last mark, so this many zeros bring it to
        // exactly `gap` samples after it. They go in as one chunk, which puts the end of the
        // chunk, where the limit matters, at that distance.
        std::vector<double> quiet(gap - sinceMark, 0.0);
        fCounter.Process(quiet.data(), unsigned(quiet.size()), fState);
        EXPECT_EQ(fState.HasEstimate(), gap == 22050);
        EXPECT_EQ(fState.fActive, gap == 22050);
        // The clear also resets the clock, and it reads 0 after the call, so the samples of the
        // chunk that ran into the timeout are not counted again afterwards.
        EXPECT_EQ(fState.fClock == 0, gap == 22051);
    }
}

TEST_F(PeriodEstimator, MarkOnTheFirstSampleAfterAClearHasIntervalZero)
{
    // The last event time is 0 after a clear, so a mark at clock 0 has no distance to measure. It
    // still serves as the starting point: the mark at clock 3 gets interval 3 and is the first to
    // count as an event.
    std::vector<double> marks = {1.0, 0, 0, 1.0};
    fCounter.Process(marks.data(), 4, fState);
    EXPECT_EQ(fState.fIntervals[0], 3u);
    EXPECT_EQ(fState.fIntervals[1], 0u);
    EXPECT_EQ(fState.fEventCount, 1u) << "the zero interval is not counted";
    EXPECT_EQ(fState.fLastEventTime, 3u);
    EXPECT_EQ(fState.fClock, 4u);
}

// Only elements equal to 1.0 are marks; every element is replaced by the current estimate.
TEST_F(PeriodEstimator, ProcessTakesExactOnesAsMarksAndWritesTheEstimate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> values = {0.999, 2.0, nan, -1.0, 1.0000001, 1.0};
    fCounter.Process(values.data(), unsigned(values.size()), fState);
    EXPECT_EQ(fState.fLastEventTime, 5u) << "only the last element is a mark";
    EXPECT_EQ(fState.fEventCount, 1u);
    Steady(37, 100, 6);
    // The mark comes only 2 samples after the previous one and fits nothing at a period of 100.
    // That confuses the estimator but does not cost it the estimate, so all three elements still
    // receive the period.
    std::vector<double> more = {0, 1.0, 0};
    fCounter.Process(more.data(), 3, fState);
    for (double v : more)
        EXPECT_EQ(v, fState.fPeriod);
    // A chunk of no samples neither counts nor activates.
    SmartCounterState fresh;
    fCounter.Process(nullptr, 0, fresh);
    EXPECT_FALSE(fresh.fActive);
}

TEST(SmartCounterState, ClearAndObservationStateRules)
{
    SmartCounterState s;
    // Written while fActive is false, so the first Clear returns without touching it. Code that
    // fills in a state by hand has to set fActive as well, or a later Clear will leave its values
    // in place.
    s.fIntervals[3] = 5;
    s.fPeriod = 12;
    s.Clear();
    EXPECT_EQ(s.fIntervals[3], 5u) << "an inactive state counts as cleared";
    EXPECT_EQ(s.fPeriod, 12.0);
    s.fActive = true;
    s.Clear();
    EXPECT_EQ(s.fIntervals[3], 0u);
    EXPECT_FALSE(s.HasEstimate());
    EXPECT_FALSE(s.fActive);

    struct Case
    {
        uint32_t id;
        SmartCounterState::ID stored;
        bool keepsEstimate;
    };
    // Numbers above the last state, 4, are stored as Poisson and therefore lose the estimate too.
    // The event count restarts for every one of them.
    const Case cases[] = {
        {.id = 0, .stored = SmartCounterState::kPoisson, .keepsEstimate = false},
        {.id = 1, .stored = SmartCounterState::kOnePulse, .keepsEstimate = true},
        {.id = 3, .stored = SmartCounterState::kThreePulse, .keepsEstimate = true},
        {.id = 4, .stored = SmartCounterState::kConfused, .keepsEstimate = true},
        {.id = 5, .stored = SmartCounterState::kPoisson, .keepsEstimate = false},
        {.id = 0xFFFFFFFF, .stored = SmartCounterState::kPoisson, .keepsEstimate = false},
    };
    for (const Case& c : cases)
    {
        // Set anew on each pass, because a row that ends in Poisson has dropped the estimate of
        // the one before.
        s.fPeriod = 80;
        s.fEventCount = 9;
        s.SetObservationState(SmartCounterState::ID(c.id));
        EXPECT_EQ(s.fObservationState, c.stored) << c.id;
        EXPECT_EQ(s.fEventCount, 0u) << c.id;
        EXPECT_EQ(s.HasEstimate(), c.keepsEstimate) << c.id;
    }
}

TEST(SmartCounterState, GammaIsTheLogarithmicSpreadInCentsHeldBetweenOneAndSixteen)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // √V·1731.23/P = e^5 gives 5.
    const double fiveSpread = std::exp(5.0) * 100 / SmartCounterState::kCentsPerNeper;
    struct Case
    {
        const char* what;
        double period, variance, gamma;
    };
    // A variance of 0.02 at period 100 gives 0.1414 · 17.31 = 2.45, whose logarithm 0.90 is raised
    // to 1. The huge spread has a logarithm of about 42 and is cut to 16. A period of 0 with some
    // spread divides to infinity and ends at the same upper limit.
    const Case cases[] = {
        {.what = "no spread", .period = 100, .variance = 0, .gamma = 1},
        {.what = "within range", .period = 100, .variance = fiveSpread * fiveSpread, .gamma = 5},
        {.what = "just below the floor", .period = 100, .variance = 0.02, .gamma = 1},
        {.what = "huge spread", .period = 1, .variance = 1e30, .gamma = 16},
        {.what = "no period, some spread", .period = 0, .variance = 1, .gamma = 16},
    };
    SmartCounterState s;
    for (const Case& c : cases)
    {
        s.fPeriod = c.period;
        s.fVariance = c.variance;
        EXPECT_NEAR(s.GetGamma(), c.gamma, 1e-12) << c.what;
    }
    s.fPeriod = 0;
    s.fVariance = 0;
    EXPECT_TRUE(std::isnan(s.GetGamma())) << "0/0 is passed on unchanged";
    s.fPeriod = nan;
    // Having an estimate means that the period is not equal to zero; a test for greater than zero
    // would give false here.
    EXPECT_TRUE(s.HasEstimate()) << "a not-a-number period counts as an estimate";
    s.fPeriod = 0;
    EXPECT_FALSE(s.HasEstimate());
}

// The 32-bit sample clock wraps; intervals and the timeout are measured across the wrap.
TEST_F(PeriodEstimator, IntervalsAndTimeoutSurviveTheClockWrap)
{
    fState.fActive = true;
    // The clock wraps after 16 samples, so the mark falls on clock 24. Unsigned subtraction still
    // gives 60 + 40 = 100, and the 64 samples end at 0x30. Comparing the times directly would make
    // the mark seem older than the event before it.
    fState.fClock = 0xFFFFFFF0u;
    fState.fLastEventTime = 0xFFFFFFF0u - 60;
    std::vector<double> marks(64, 0.0);
    marks[40] = 1.0; // at clock 0xFFFFFFF0 + 40, after the wrap
    fCounter.Process(marks.data(), 64, fState);
    EXPECT_EQ(fState.fIntervals[0], 100u);
    EXPECT_EQ(fState.fClock, 0x30u);
    EXPECT_TRUE(fState.fActive) << "no timeout across the wrap";
}

// The smoothers have unity gain at zero frequency: a changed period is followed to its new value.
TEST(SmartCounter, EstimateFollowsAStepOfThePeriodWithUnityGain)
{
    const SmartCounter counter;
    SmartCounterState s;
    counter.InitializeEstimate(100, 0, s);
    // This is the value at which a section with constant input 100 repeats itself: its output is
    // kGain · 100 plus the stored part, again 100. Starting from zero instead would let the period
    // climb slowly from far below after each lock.
    EXPECT_EQ(s.fPeriodSmoother[0], (1 - SmartCounter::kGain) * 100);
    EXPECT_EQ(s.fPeriodSmoother[1], (1 - SmartCounter::kGain) * 100);
    counter.UpdateEstimate(110, s);
    // The first section moves by 10 · 0.0897 = 0.897 and the second passes on 0.0897 of that, so
    // the period becomes about 100.08. The variance rises because 110 lies well away from the
    // estimate.
    EXPECT_GT(s.fPeriod, 100.0);
    EXPECT_LT(s.fPeriod, 101.0) << "two sections of gain 0.09 at the first update";
    EXPECT_GT(s.fVariance, 0.0);
    // Each update shrinks the remaining error by a factor of about 0.82, so 400 of them leave
    // nothing but rounding, in the variance as well as in the period.
    for (int i = 0; i < 400; ++i)
        counter.UpdateEstimate(110, s);
    EXPECT_NEAR(s.fPeriod, 110, 1e-9);
    EXPECT_NEAR(s.fVariance, 0, 1e-9);
}

} // namespace
