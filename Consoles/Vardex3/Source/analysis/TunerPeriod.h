#pragma once
// The tuner's period estimator: it receives one mark per rising edge of the detection chain, keeps
// the intervals between the last nine marks in samples and decides whether they form a periodic
// pattern of one, two or three marks per period. While a pattern holds it smooths a period estimate
// and its variance; gamma, the spread of the period in cents on a logarithmic scale, measures the
// confidence. A broken pattern makes it confused; sixteen marks in a row that fit nothing, a gap of
// more than 22050 samples, or a clear drop the estimate.
//
// Everything counts samples. No allocation; used on the main thread only, inside the tuner kernel.
#include <array>
#include <cstdint>

namespace Period
{

class SmartCounterState
{
public:
    enum ID : uint32_t
    {
        kPoisson = 0, // no pattern
        kOnePulse = 1,
        kTwoPulse = 2,
        kThreePulse = 3,
        kConfused = 4,
    };
    static constexpr uint32_t kTimeoutSamples = 22050;
    // 1200 / ln 2: a relative spread in cents.
    static constexpr double kCentsPerNeper = 1731.2340490667561;
    static constexpr double kMinGamma = 1;
    static constexpr double kMaxGamma = 16;

    SmartCounterState();

    // Back to the cleared state; does nothing when no samples were counted since the last clear.
    void Clear();
    void ClearEstimate();
    // Stores the state (5 and above become kPoisson) and restarts the event count; kPoisson also
    // drops the estimate.
    void SetObservationState(ID id);
    // Ends a chunk of `count` samples: advances the clock, then clears after a gap of more than
    // kTimeoutSamples since the last mark.
    void Finalize(unsigned int count);

    bool HasEstimate() const { return fPeriod != 0; }
    // ln(√V·kCentsPerNeper / P), held within kMinGamma..kMaxGamma; not-a-number stays as it is.
    double GetGamma() const;

    uint32_t fClock;
    uint32_t fLastEventTime;
    std::array<uint32_t, 8> fIntervals; // newest first
    uint32_t fEventCount;
    ID fObservationState;
    double fPeriod;
    std::array<double, 2> fPeriodSmoother;
    double fVariance;
    std::array<double, 2> fVarianceSmoother;
    bool fActive;
};

class SmartCounter
{
public:
    // The smoothers' first-order Butterworth low-pass at π/16 radians per update: t = tan(π/32),
    // g = t/(1 + t), c = (t − 1)/(t + 1).
    static constexpr double kGain = 0.08966060458566984;
    static constexpr double kPole = -0.8206787908286604;

    SmartCounter();

    // Marks are the elements equal to 1.0; every element is then overwritten with the current
    // period estimate.
    void Process(double* marks, unsigned int count, SmartCounterState& state) const;
    void HandleNewEvent(unsigned int offset, SmartCounterState& state) const;
    // Records the mark at clock + offset; true when its interval is nonzero.
    bool UpdateObservations(unsigned int offset, SmartCounterState& state) const;
    void AnalyzeObservations(SmartCounterState& state) const;
    void InitializeEstimate(double const& period, double const& variance, SmartCounterState& state) const;
    void UpdateEstimate(double const& x, SmartCounterState& state) const;

    double fG;
    double fC;

private:
    bool TestPoissonTo1PulseAndMaybeTransition(SmartCounterState& state) const;
    bool TestPoissonTo2PulseAndMaybeTransition(SmartCounterState& state) const;
    bool TestPoissonTo3PulseAndMaybeTransition(SmartCounterState& state) const;
    bool Test1PulseAndMaybeTransition(SmartCounterState& state) const;
    bool Test2PulseAndMaybeTransition(SmartCounterState& state) const;
    bool Test3PulseAndMaybeTransition(SmartCounterState& state) const;
    // A Poisson test over the sums of `width` consecutive intervals among the five newest: accepts
    // when their variance is at most `limit`, entering `next` with the estimate initialised.
    bool TryPoisson(SmartCounterState& state, int width, double factor, double limit,
                    SmartCounterState::ID next) const;
    // A pattern test of candidate x: accepts when (x − P)² ≤ absolute or ≤ relative·V, entering
    // `next` with the estimate updated by x.
    bool TryPattern(SmartCounterState& state, double x, double absolute, double relative,
                    SmartCounterState::ID next) const;
    // Two first-order sections in cascade; returns the new output.
    double Smooth(double x, std::array<double, 2>& smoother) const;
};

} // namespace Period
