// The X-Y scope view: its pane, axis lines, trail and rulers as built; the trail the real FFT
// processor fills for identical, inverted, delayed and noise channels (the newest samples at the
// trail's end, also while the rings are still filling, frozen while paused); the meters at every
// batch; zoom and position; the ruler pairs; the persistence styles; and the hub feeding a
// registered view from a simulated scope stream.
#include "HubTestKit.h"

#include "hub/ScopeParts.h"
#include "hub/ScopeViewXY.h"

#include "graph/GraphData.h"
#include "graph/GraphPane.h"
#include "graph/GraphPlotStyle.h"

#include <cmath>
#include <functional>
#include <memory>
#include <random>

using namespace HubTest;

namespace
{
// Keeps every report in order, so a test can also check how many there were.
class XYRulerReadout : public ScopeViewXY::RulerReadout
{
public:
    void RulersChanged(float lower, float upper) override { fSeen.push_back({lower, upper}); }
    std::vector<std::array<float, 2>> fSeen;
};

// Keeps storing and stepping apart: Feed puts samples into the hub's processor, and Batch only
// tells the view how many are new. A test can thus store 100000 samples and announce 1024, or run
// the step with none. X and Y read the trail the view has filled.
class XYView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hub's clock stands still at 0, since the checks depend on samples and batches and
        // not on time.
        fHub = std::make_unique<KQEQAnalysisController>(fDevice.fModel.get(), [] { return 0.0; });
        fView = std::make_unique<ScopeViewXY>(fDevice.fModel.get(), nullptr, fHub.get());
    }
    FFTProcessor& Processor() { return *fHub->GetFFTProcessor(); }
    // Stores n sample pairs of the two signals of the running sample index.
    void Feed(long n, std::function<float(long)> const& left, std::function<float(long)> const& right)
    {
        std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        // fIndex runs on across calls, so a signal continues where the last feed stopped, and a
        // test can work out from it which sample belongs at which point of the trail.
        for (long i = 0; i < n; ++i, ++fIndex)
        {
            l[size_t(i)] = left(fIndex);
            r[size_t(i)] = right(fIndex);
        }
        float* channels[2] = {l.data(), r.data()};
        std::array<bool, 2> both{true, true};
        // The samples go in by blocks of at most 1024, with done as the offset into the arrays.
        // 5000 samples make four full blocks and one of 904.
        for (long done = 0; done < n; done += 1024)
        {
            Processor().SaveSamplesAndAnalyze(channels, both, 2, done, std::min(1024L, n - done));
        }
    }
    void Batch(unsigned long n) { fView->EndOfCallBack(Processor(), n, 1, 0); }
    float X(uint32_t i) const { return fView->GetTrace()->GetX()[i]; }
    float Y(uint32_t i) const { return fView->GetTrace()->GetY()[i]; }

    long fIndex = 0;
    ScopeDevice fDevice;
    std::unique_ptr<KQEQAnalysisController> fHub;
    std::unique_ptr<ScopeViewXY> fView;
};

// A pure function of the sample index, so a test can compute the expected sample again and compare
// with ==. The period is 441 samples, and the remainder is taken first to keep the angle below one
// turn.
float TrailSine(long n)
{
    return 0.8f * std::sin(2 * float(M_PI) * float(n % 441) / 441);
}
} // namespace

TEST_F(XYView, BuiltWithItsAxesTrailAndRulers)
{
    GraphPane* pane = fView->GetPane();
    EXPECT_EQ(pane->GetXMin(), -1.1f);
    EXPECT_EQ(pane->GetYMax(), 1.1f);
    EXPECT_NEAR(fView->GetXZoom(), 2 / 2.2f, 1e-6);
    EXPECT_EQ(fView->GetXPos(), 0.0f);
    EXPECT_EQ(pane->GetXTicks().size(), 0u);
    EXPECT_EQ(pane->GetYTicks(), (std::vector<float>{-1, -0.75f, -0.5f, -0.25f, 0, 0.25f, 0.5f, 0.75f, 1}));
    // Each row holds x0, x1, y0, y1: the horizontal axis, the vertical axis, then the diagonals y
    // = x and y = -x.
    const std::array<std::array<float, 4>, 4> axes{
        {{-1, 1, 0, 0}, {0, 0, -1, 1}, {-1, 1, -1, 1}, {-1, 1, 1, -1}}};
    for (int i = 0; i < 4; ++i)
    {
        GraphData* a = fView->GetAxis(i);
        EXPECT_EQ((std::array<float, 4>{a->GetX()[0], a->GetX()[1], a->GetY()[0], a->GetY()[1]}),
                  axes[size_t(i)])
            << "axis " << i;
    }
    GraphData* trace = fView->GetTrace();
    ASSERT_EQ(trace->GetCount(), kScopeTotalNumSamples);
    EXPECT_EQ(trace->GetX()[0], -1.0f);
    EXPECT_EQ(trace->GetX()[88200], 1.0f);
    for (int n = 1; n <= 4; ++n)
    {
        // Odd rulers start at -1000 and even ones at 1000. Their Y maximum of 0 is one of the
        // bounds that keep them on the line y = 0.
        RulerControlPoint* ruler = fView->GetRuler(n);
        EXPECT_EQ(ruler->GetX(), n % 2 == 1 ? -1000.0f : 1000.0f) << n;
        EXPECT_TRUE(ruler->GetVisible());
        EXPECT_EQ(ruler->GetXMin(), -44100.0f);
        EXPECT_EQ(ruler->GetYMax(), 0.0f);
    }
    EXPECT_EQ(fView->fTailLength, 30000u);
    EXPECT_EQ(fView->GetViewMode(), ScopeViewXY::kScatter);
    EXPECT_EQ(fView->GetColor(), ScopeViewXY::kGrayscale);
    EXPECT_EQ(fView->GetCurrentRequest().fWindowLength, 0u);
    EXPECT_EQ(fView->GetCurrentRequest().fDest1, trace->GetX());
    EXPECT_EQ(fView->GetOlderRequest().fDest2, trace->GetY());

    Feed(100000, TrailSine, TrailSine);
    // The window length is still 0, so this batch must leave the trail alone. A fetch would put
    // sample 11799 + 44100 = 55899 at point 44100, phase 333 of 441 and about -0.8, which the
    // check for 0 would notice.
    Batch(1024);
    EXPECT_EQ(Y(44100), 0.0f) << "nothing is fetched before the first resize: the flat construction line";

    fView->Resize(Zorbine::Size{400.6f, 300.2f});
    EXPECT_EQ(fView->GetGraphRect(), (Zorbine::Rect{0, 0, 400, 300}));
    // A reference to the view's own record, so the checks after the next batch see the values that
    // batch has set: the search lengths become 1024 and 1024 + 924 = 1948.
    FFTProcessor::ClientData const& current = fView->GetCurrentRequest();
    EXPECT_EQ(current.fWindowLength, 88201u);
    EXPECT_EQ(current.fTriggerOffset, 44100);
    EXPECT_EQ(current.fTemplateOffset, 43588);
    EXPECT_EQ(current.fTemplateLength, 1024u);
    Batch(1024);
    EXPECT_EQ(current.fTriggerSearchLength, 1024u);
    EXPECT_EQ(current.fStableSearchLength, 1948u);
}

// The trail is the newest 88201 sample pairs, oldest first: x the left channel, y the right.
TEST_F(XYView, TrailsOfIdenticalInvertedDelayedAndNoiseChannels)
{
    fView->Resize(Zorbine::Size{400, 400});
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1, 1);
    std::vector<float> noise(200000);
    for (float& v : noise)
        v = uniform(random);
    // The right channel repeats the left one 37 samples later, so y at point i equals x at point i
    // - 37. A shift of 37 / 441 of a turn is about 30 degrees, whose cosine of 0.86 lies within
    // the correlation bounds of that case.
    constexpr long kDelay = 37;
    struct Case
    {
        char const* name;
        std::function<float(long)> left, right;
        std::function<bool(float x, float y, float earlierX)> onTrail;
        float correlationLow, correlationHigh;
    };
    // Each case checks the trail twice: point by point against the signals, and through onTrail
    // for the relation between x and y that gives the figure its shape. Noise has no such
    // relation, so its test accepts everything and just the correlation near 0 counts.
    const Case cases[] = {
        {"L = R", TrailSine, TrailSine, [](float x, float y, float) { return y == x; }, 0.999f, 1.0f},
        {"L = -R", TrailSine, [](long n) { return -TrailSine(n); },
         [](float x, float y, float) { return y == -x; }, -1.0f, -0.999f},
        {"R delayed", TrailSine, [](long n) { return n >= kDelay ? TrailSine(n - kDelay) : 0.0f; },
         [](float, float y, float earlierX) { return y == earlierX; }, 0.5f, 0.95f},
        {"noise", [&](long n) { return noise[size_t(n) % noise.size()]; },
         [&](long n) { return noise[(size_t(n) + 99991) % noise.size()]; },
         [&](float, float, float) { return true; }, -0.05f, 0.05f},
    };
    for (Case const& c : cases)
    {
        // Every case starts with empty rings and sample index 0, so no samples of the case before
        // can reach its trail or its correlation.
        fIndex = 0;
        Processor().ClearInputBuffer();
        Feed(100000, c.left, c.right);
        // Called here because no hub timer runs in this test; the batch does not stand in for it.
        Processor().CalculateCorrelationCoefficient(8192);
        Batch(1024);
        // 100000 - 88201 = 11799, so point 0 holds sample 11799 and point 88200 holds sample
        // 99999.
        const long first = fIndex - long(kScopeTotalNumSamples); // sample index of trail point 0
        int wrong = 0;
        // Starts at kDelay because the delayed case looks back 37 points, and an unsigned index
        // would wrap below 0. A point can add up to three to wrong.
        for (uint32_t i = uint32_t(kDelay); i < kScopeTotalNumSamples; ++i)
        {
            wrong += X(i) != c.left(first + long(i));
            wrong += Y(i) != c.right(first + long(i));
            wrong += !c.onTrail(X(i), Y(i), X(i - uint32_t(kDelay)));
        }
        EXPECT_EQ(wrong, 0) << c.name << ": the newest samples, in order";
        const float r = Processor().GetCorrelationCoefficient();
        EXPECT_TRUE(r >= c.correlationLow && r <= c.correlationHigh) << c.name << ": correlation " << r;
    }
}

TEST_F(XYView, FillsFromTheEndWhileTheRingsFillAndStandsStillWhenPaused)
{
    fView->Resize(Zorbine::Size{400, 400});
    Feed(5000, TrailSine, TrailSine);
    // The 5000 samples fill points 83201 to 88200. With 1000 more the filled part starts at 82201,
    // and the older samples move towards the front.
    Batch(5000);
    EXPECT_EQ(X(88200), TrailSine(4999)) << "the newest sample at the trail's end";
    EXPECT_EQ(X(88201 - 5000), TrailSine(0)) << "the oldest of the 5000 held";
    EXPECT_EQ(X(88201 - 5001), 0.0f) << "silence before them, not the construction line";
    EXPECT_EQ(Y(0), 0.0f);
    Feed(1000, TrailSine, TrailSine);
    Batch(1000);
    EXPECT_EQ(X(88200), TrailSine(5999));
    EXPECT_EQ(X(88201 - 6000), TrailSine(0));

    fView->SetPauseState(true);
    SpyMeter<ScopeLevelMeterHorizontal> left;
    SpyMeter<> right;
    CorrelationLevelMeter correlation;
    fView->SetScopeLevelMeters(&left, &right);
    fView->SetCorrelationLevelMeter(&correlation);
    // Drops the extremes of the sine fed before. Otherwise its peaks near 0.8 would hide the 0.25
    // and -0.5 that the meters should show.
    Processor().ClearMinMax(); // as the hub does after every batch
    // More samples than the trail has points, so the first fetch after the pause replaces it from
    // end to end, which X(88200) and Y(0) check further down.
    Feed(
        100000, [](long) { return 0.25f; }, [](long) { return -0.5f; });
    Processor().CalculateCorrelationCoefficient(8192);
    Batch(1024);
    EXPECT_EQ(X(88200), TrailSine(5999)) << "paused: the trail stands still";
    EXPECT_EQ(left.Updates(), 1u) << "the meters keep moving";
    EXPECT_EQ(left.Pane(), fView->GetPane());
    EXPECT_EQ(left.Maximum(), 0.25f);
    EXPECT_EQ(right.Minimum(), -0.5f);

    fView->SetPauseState(false);
    Batch(0);
    EXPECT_EQ(X(88200), TrailSine(5999)) << "a batch without samples fetches nothing";
    EXPECT_EQ(right.Updates(), 2u) << "but feeds the meters";
    Batch(1024);
    EXPECT_EQ(X(88200), 0.25f);
    EXPECT_EQ(Y(0), -0.5f);
    EXPECT_EQ(fView->GetOlderRequest().fDestOffset, 88201u) << "the trail counts as full";

    // The left meter has three updates by now: the paused batch, the empty one and the one that
    // fetched. The count must stay there in a mode that is neither kScatter nor kLine.
    fView->SetViewMode(ScopeViewXY::eViewMode(2));
    Batch(1024);
    EXPECT_EQ(left.Updates(), 3u) << "meters only in the two drawing modes";
}

TEST_F(XYView, ZoomPositionAndChangeFlags)
{
    fView->Resize(Zorbine::Size{400, 400});
    // The range reaches 1 / zoom to each side of the position: zoom 0.5 gives -2 to 2, and zoom 1
    // at position 0.5 gives -0.5 to 1.5. For Y, zoom 4 at -0.5 gives -0.75 to -0.25.
    fView->SetXZoom(0.5f);
    EXPECT_EQ(fView->GetXMin(), -2.0f);
    EXPECT_EQ(fView->GetXMax(), 2.0f);
    fView->SetXZoom(1);
    EXPECT_EQ(fView->GetXMin(), -1.0f);
    fView->SetXPos(0.5f);
    EXPECT_EQ(fView->GetXMax(), 1.5f);
    fView->SetYZoom(4);
    fView->SetYPos(-0.5f);
    EXPECT_EQ(fView->GetYMin(true), -0.75f);
    EXPECT_EQ(fView->GetYMax(true), -0.25f);
    EXPECT_EQ(fView->GetYZoom(true), 4.0f);
    EXPECT_EQ(fView->XToPixel(1.5f), 400.0f);
    EXPECT_EQ(fView->YToPixel(-0.25f, true), 0.0f);
    EXPECT_TRUE(fView->GetDataChanged() && fView->GetAxesChanged());
    // An empty batch is enough to clear both flags, so a change made while no samples arrive is
    // taken up as well.
    Batch(0);
    EXPECT_FALSE(fView->GetDataChanged() || fView->GetAxesChanged()) << "consumed by the batch";
    fView->SetXMin(-1);
    EXPECT_EQ(fView->GetXMin(), -1.0f);
    // The trail takes its full length whatever part of X is in view, because X here is a signal
    // value and not a time.
    EXPECT_EQ(fView->GetCurrentRequest().fWindowLength, 88201u) << "the X range does not enter";
    fView->SetYMax(1);
    EXPECT_EQ(fView->GetYMax(), 1.0f);
    fView->SetXAxisTicks({-1, 0, 1});
    fView->SetYAxisTicks({0.5f});
    EXPECT_EQ(fView->GetPane()->GetXTicks(), (std::vector<float>{-1, 0, 1}));
    EXPECT_EQ(fView->GetPane()->GetYTicks(), (std::vector<float>{0.5f}));
}

TEST_F(XYView, RulersMoveInPairsAndReportTheFirstTwo)
{
    XYRulerReadout readout;
    fView->SetRulerReadout(&readout);
    // Rulers 1 and 3 move together, and so do 2 and 4. The readout gets the positions of 1 and 2,
    // lower value first, so moving 2 to -1500 reports {-1500, -1000}.
    fView->GetRuler(2)->Set(200, 0);
    EXPECT_EQ(fView->GetRuler(4)->GetX(), 200.0f);
    fView->GetRuler(2)->Set(-1500, 0);
    // Moving ruler 3 takes ruler 1 along and drops the y of 5. Three moves must give exactly three
    // reports, so the partner that follows must not cause one of its own.
    fView->GetRuler(3)->Set(300, 5);
    EXPECT_EQ(fView->GetRuler(1)->GetX(), 300.0f);
    EXPECT_EQ(fView->GetRuler(1)->GetY(), 0.0f);
    ASSERT_EQ(readout.fSeen.size(), 3u);
    EXPECT_EQ(readout.fSeen[0], (std::array<float, 2>{-1000, 200}));
    EXPECT_EQ(readout.fSeen[1], (std::array<float, 2>{-1500, -1000}));
    EXPECT_EQ(readout.fSeen[2], (std::array<float, 2>{-1500, 300}));
    fView->GraphControlPointChanged(nullptr, 0, 0);
    EXPECT_EQ(fView->GetRuler(1)->GetX(), 300.0f) << "a null point moves nothing";
}

TEST_F(XYView, ModesColoursAndPersistenceChooseTheTrailsStyle)
{
    fView->Resize(Zorbine::Size{300, 300});
    // Looks the style up afresh at every call, because a change of mode may replace the style
    // object and leave an older pointer dangling.
    auto style = [&]() -> GraphPlotStyle*
    {
        for (auto const& plot : fView->GetPane()->GetPlots())
            if (plot.data.get() == fView->GetTrace())
                return plot.style.get();
        return nullptr;
    };
    fView->SetTailLength(30000);
    EXPECT_NE(dynamic_cast<XYScatterPlotWithPersistence*>(style()), nullptr);
    fView->SetViewMode(ScopeViewXY::kLine);
    ASSERT_NE(dynamic_cast<XYPlotWithPersistence*>(style()), nullptr);
    auto* paths =
        dynamic_cast<PathVectorPlotStyleData*>(fView->GetPane()->GetPlotStyleData(fView->GetTrace()));
    ASSERT_NE(paths, nullptr) << "recomputed at once";
    EXPECT_EQ(paths->fPaths.size(), 30u) << "30 age groups";
    fView->SetTailDecay(0.5f);
    // With a decay of 0.5 the level of group i of 30 is 0.5 + 0.5 * i / 30: about 0.517 for the
    // oldest group and 1 for the newest.
    EXPECT_NEAR(dynamic_cast<XYPlotWithPersistence*>(style())->PathLevel(1, 30), 0.5f + 0.5f / 30, 1e-6)
        << "the oldest group";
    EXPECT_EQ(dynamic_cast<XYPlotWithPersistence*>(style())->PathLevel(30, 30), 1.0f);
    fView->SetColor(ScopeViewXY::kColor);
    fView->SetTailWarp(1);
    EXPECT_EQ(fView->fTailWarp, 1.0f);
    EXPECT_TRUE(fView->GetDataChanged());
    GraphPlotStyle* before = style();
    fView->SetViewMode(ScopeViewXY::eViewMode(7));
    EXPECT_EQ(style(), before) << "no style for another mode: the old one stays";
    fView->SetAxesBrightness(0.5f);
    EXPECT_EQ(fView->GetAxesBrightness(), 0.5f);
    EXPECT_TRUE(fView->GetAxesChanged());
}

TEST_F(XYView, TheHubFeedsARegisteredView)
{
    fView->Resize(Zorbine::Size{400, 400});
    CorrelationLevelMeter correlation;
    fView->SetCorrelationLevelMeter(&correlation);
    SimScopeSignal sine{.waveform = SimScopeSignal::kSine, .frequency = 480, .amplitude = 0.5};
    fDevice.fStream.SetSignal(sine);
    fHub->SetScopeWindowXYView(fView.get());
    fHub->StartAnalysis(true);
    // The stream gives 48000 frames a second, so the newest frame is 23999. It has to lie at the
    // trail's last point even though the trail is not full.
    fDevice.fStream.Advance(0.5); // 24000 frames: fewer than the trail holds
    fHub->DoTimerCallback();
    const uint64_t newest = 23999;
    EXPECT_EQ(X(88200), float(double(sine.Left(newest)) * 256 * ScopeRecord::kScaleFactor));
    EXPECT_EQ(Y(88200), -X(88200)) << "the right channel is inverted: the falling diagonal";
    EXPECT_NEAR(correlation.GetCorrelation(), -1.0f, 1e-3) << "the hub computes the correlation for the view";
    // The hub holds a plain pointer and outlives the view in the fixture, so the view is taken out
    // first. With it goes the only client that wanted the correlation, which the last check
    // confirms.
    fHub->SetScopeWindowXYView(nullptr);
    EXPECT_FALSE(fHub->GetAnyClientRunningCorrelationMeter());
}
