// The oscilloscope view: its panes, traces, lines, ticks and rulers as built; the view modes,
// zoom and position maths and the sample window; and the capture and trigger step at every batch
// (methods none, auto, normal and single sweep, holdoff, pause, the trigger light and the level
// meters) on the real FFT processor of a hub.
#include "HubTestKit.h"
#include "PictureKit.h"

#include "hub/ScopeParts.h"
#include "hub/ScopeView.h"

#include "graph/GraphBkgd.h"
#include "graph/GraphData.h"
#include "graph/GraphPane.h"

#include <cmath>
#include <memory>

using namespace HubTest;

namespace
{
// Keeps the light states in the order the view reports them, so a test can compare the whole
// sequence and not just the last state. In the checks below 2 goes with a capture, 1 with a batch
// that captured nothing, and 0 with normal mode inside the holdoff or a single sweep that is not
// armed.
class Light : public ScopeView::TriggerIndicator
{
public:
    void SetIndicator(ScopeView::eTriggerIndicator state) override { fStates.push_back(int(state)); }
    std::vector<int> fStates;
};

// Holds just the latest pair. A test that has to prove silence first resets fLast to {0, 0} and
// then checks that it stays so.
class ScopeRulerReadout : public ScopeView::RulerReadout
{
public:
    void RulersChanged(float low, float high) override { fLast = {low, high}; }
    std::array<float, 2> fLast{0, 0};
};

// Drives a view on a real hub by hand: Feed stores samples in the hub's processor, and Batch moves
// the time on and runs the view's step for the end of a callback. By the order of the members the
// view is destroyed before the hub, and the hub before the device.
class ScopeViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Hub and view read the same fNow through their clocks, so a holdoff or a capture time
        // depends on what Batch adds and not on how fast the test runs.
        fHub = std::make_unique<KQEQAnalysisController>(fDevice.fModel.get(), [this] { return fNow; });
        fView = std::make_unique<ScopeView>(fDevice.fModel.get(), nullptr, fHub.get());
        fView->SetClock([this] { return fNow; });
        fView->SetTriggerIndicator(&fLight);
    }
    // Stores n samples of a sine (period 100) on the left and its negation on the right.
    void Feed(long n, float amplitude = 0.5f)
    {
        std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
        // fPhase runs on across calls, so consecutive feeds join into one unbroken sine with no
        // jump at a batch border that could look like a crossing. Taking the remainder before the
        // conversion to float keeps the angle below one turn; phase 25 gives the peak, 0.5 at the
        // default amplitude.
        for (long i = 0; i < n; ++i, ++fPhase)
        {
            left[size_t(i)] = amplitude * std::sin(2 * float(M_PI) * float(fPhase % 100) / 100);
            right[size_t(i)] = -left[size_t(i)];
        }
        float* channels[2] = {left.data(), right.data()};
        std::array<bool, 2> both{true, true};
        fHub->GetFFTProcessor()->SaveSamplesAndAnalyze(channels, both, 2, 0, n);
    }
    // One batch of n new samples at the current time.
    void Batch(long n, double later = 0.1)
    {
        // The time moves before the step runs, so later is the gap between the previous batch's
        // step and this one. With n = 0 nothing is stored, but the step still runs.
        fNow += later;
        if (n > 0)
            Feed(n);
        fView->EndOfCallBack(*fHub->GetFFTProcessor(), static_cast<unsigned long>(n), 1, 0);
    }
    // -1 means that nothing was reported; the states checked below are 0, 1 and 2.
    int LastLight() const { return fLight.fStates.empty() ? -1 : fLight.fStates.back(); }

    double fNow = 500;
    long fPhase = 0;
    ScopeDevice fDevice;
    std::unique_ptr<KQEQAnalysisController> fHub;
    std::unique_ptr<ScopeView> fView;
    Light fLight;
};

// Both ends are included: half a step is added to the limit so that rounding in the running sum
// cannot drop the last value. Range(-1, 1, 0.25f) gives 9 values.
std::vector<float> Range(float from, float to, float step)
{
    std::vector<float> out;
    for (float x = from; x <= to + step / 2; x += step)
        out.push_back(x);
    return out;
}
} // namespace

TEST_F(ScopeViewTest, BuiltAsTheInstrumentStarts)
{
    EXPECT_EQ(kAxisColor.red, 1.0f);
    EXPECT_EQ(kAxisColor.green, 1.0f);
    EXPECT_EQ(kAxisColor.blue, 1.0f);
    EXPECT_EQ(kAxisColor.alpha, 0.9f);
    // The expected ticks are two runs put one after the other and not sorted: 19 values from -900
    // to 900, then 89 from -44000 to 44000. The vectors are compared element by element, so the
    // order counts.
    std::vector<float> xTicks = Range(-900, 900, 100);
    std::vector<float> far = Range(-44000, 44000, 1000);
    xTicks.insert(xTicks.end(), far.begin(), far.end());
    for (bool top : {true, false})
    {
        GraphPane* pane = fView->GetPane(top);
        EXPECT_EQ(pane->GetXMin(), -3000.0f);
        EXPECT_EQ(pane->GetXMax(), 3000.0f);
        EXPECT_EQ(pane->GetYMin(), -1.0f);
        EXPECT_EQ(pane->GetYMax(), 1.0f);
        EXPECT_EQ(pane->GetXTicks(), xTicks) << "0 is in both runs";
        EXPECT_EQ(pane->GetYTicks(), Range(-1, 1, 0.25f));
        EXPECT_EQ(fView->GetRuler(top, false)->GetX(), -1000.0f);
        EXPECT_EQ(fView->GetRuler(top, true)->GetX(), 1000.0f);
        EXPECT_EQ(fView->GetRuler(top, true)->GetXMax(), 44100.0f);
        EXPECT_TRUE(fView->GetRuler(top, true)->GetVisible());
        GraphData* trigger = fView->GetTriggerLine(top);
        EXPECT_EQ(trigger->GetY()[0], -4.0f);
        EXPECT_EQ(trigger->GetY()[1], 4.0f);
        EXPECT_EQ(fView->GetZeroLine(top)->GetX()[0], -44100.0f);
    }
    for (int n = 1; n <= 3; ++n)
    {
        GraphData* trace = fView->GetTrace(n);
        // 88201 is 44100 points on each side of the trigger point plus the point itself, so point
        // i lies at x = i - 44100, and x = 500 is point 44600. The count is asserted because the
        // reads up to index 88200 would run past a shorter array.
        ASSERT_EQ(trace->GetCount(), 88201u);
        EXPECT_EQ(trace->GetX()[0], -44100.0f);
        EXPECT_EQ(trace->GetX()[44100], 0.0f) << "one point per sample";
        EXPECT_EQ(trace->GetX()[88200], 44100.0f);
    }
    EXPECT_EQ(fView->fTrigger.fMode, 0);
    EXPECT_EQ(fView->fTrigger.fKind, 0);
    EXPECT_TRUE(fView->fTrigger.fOnLeft && !fView->fTrigger.fOnRight);
    EXPECT_TRUE(fView->fTrigger.fOnPositive && !fView->fTrigger.fOnNegative);
    EXPECT_EQ(fView->GetStabilizeMethod(), FFTProcessor::kStabilizeType2);
    EXPECT_EQ(fView->GetViewMode(), ScopeView::kViewSplitScreen);
    FFTProcessor::ClientData const& current = fView->GetCurrentRecord();
    EXPECT_EQ(current.fWindowLength, 0u) << "nothing is captured before the first layout";
    EXPECT_EQ(current.fTemplateLength, 1024u);
    EXPECT_EQ(current.fTriggerSearchLength, 1024u);
    EXPECT_EQ(current.fStableSearchLength, 2048u);
    EXPECT_EQ(fView->GetContinuationRecord().fWindowLength, 0u);
}

TEST_F(ScopeViewTest, ModesLayOutPanesAndRouteTheCapture)
{
    fView->Resize(Zorbine::Size{600.7f, 201.9f});
    fView->SetViewMode(ScopeView::kViewSplitScreen);
    // 600.7 x 201.9 becomes 600 x 201. Split screen leaves one row between the panes: rows 0 to 99
    // on top, row 100 free, and 100 rows from y = 101.
    EXPECT_EQ(fView->GetGraphRect(true).height, 100.0f);
    EXPECT_EQ(fView->GetGraphRect(false).y, 101.0f);
    EXPECT_EQ(fView->GetGraphRect(false).height, 100.0f);
    EXPECT_EQ(fView->GetGraphRect(false).width, 600.0f) << "the size is floored";

    struct Case
    {
        ScopeView::eViewMode mode;
        int source;
        bool left, right;
        int dest1, dest2; // trace numbers, 0 none
        bool bottom;
    };
    // The left channel, the sum and the difference go to trace 1. The right channel goes to trace
    // 2 when there is one pane and to trace 3 when it has the bottom pane to itself. Sum and
    // difference differ by the source, 1 or 2, and fill a single destination.
    const Case cases[] = {
        {.mode = ScopeView::kViewLeft,
         .source = 0,
         .left = true,
         .right = false,
         .dest1 = 1,
         .dest2 = 0,
         .bottom = false},
        {.mode = ScopeView::kViewRight,
         .source = 0,
         .left = false,
         .right = true,
         .dest1 = 0,
         .dest2 = 2,
         .bottom = false},
        {.mode = ScopeView::kViewSplitScreen,
         .source = 0,
         .left = true,
         .right = true,
         .dest1 = 1,
         .dest2 = 3,
         .bottom = true},
        {.mode = ScopeView::kViewShared,
         .source = 0,
         .left = true,
         .right = true,
         .dest1 = 1,
         .dest2 = 2,
         .bottom = false},
        {.mode = ScopeView::kViewAdd,
         .source = 1,
         .left = true,
         .right = true,
         .dest1 = 1,
         .dest2 = 0,
         .bottom = false},
        {.mode = ScopeView::kViewSubtract,
         .source = 2,
         .left = true,
         .right = true,
         .dest1 = 1,
         .dest2 = 0,
         .bottom = false},
    };
    // Gives the trace's own y array, so the checks below compare addresses: the records must point
    // straight at the data the pane plots. The continuation has to aim at the same arrays, or
    // newer samples would land in another trace than the sweep they extend.
    auto trace = [&](int n) { return n == 0 ? nullptr : fView->GetTrace(n)->GetY(); };
    // The cases run on one view without a reset, so each mode also has to undo the one before it:
    // shared follows split screen and must hide trace 3 and give the top pane its 201 rows back.
    for (Case const& c : cases)
    {
        fView->SetViewMode(c.mode);
        EXPECT_EQ(fView->GetViewInfo().fSource, c.source) << c.mode;
        EXPECT_EQ(fView->GetViewInfo().fShowLeft, c.left) << c.mode;
        EXPECT_EQ(fView->GetViewInfo().fShowRight, c.right) << c.mode;
        EXPECT_EQ(fView->GetCurrentRecord().fDest1, trace(c.dest1)) << c.mode;
        EXPECT_EQ(fView->GetCurrentRecord().fDest2, trace(c.dest2)) << c.mode;
        EXPECT_EQ(fView->GetContinuationRecord().fDest1, trace(c.dest1)) << c.mode;
        EXPECT_EQ(fView->GetContinuationRecord().fDest2, trace(c.dest2)) << c.mode;
        // Trace 3 counts only if it is among the bottom pane's plots and visible, so a mode may
        // either hide it or take it out.
        bool bottomTrace = false;
        for (auto const& plot : fView->GetPane(false)->GetPlots())
            bottomTrace |= plot.data.get() == fView->GetTrace(3) && plot.visible;
        EXPECT_EQ(bottomTrace, c.bottom) << c.mode;
        EXPECT_EQ(fView->GetGraphRect(true).height, c.bottom ? 100.0f : 201.0f) << c.mode;
    }
}

TEST_F(ScopeViewTest, ZoomPositionAndTheSampleWindow)
{
    fView->Resize(Zorbine::Size{600, 200});
    fView->SetViewMode(ScopeView::kViewLeft);
    fView->SetXMin(-300);
    fView->SetXMax(300);
    // Zoom 2 halves the range about its centre, from 600 samples to 300, and the position then
    // moves the centre to 1000 without changing the width: 850 to 1150. In the 600 pixel wide pane
    // x = 1000 is (1000 - 850) / 300 * 600 = 300, the middle.
    fView->SetXZoom(2);
    EXPECT_EQ(fView->GetXMin(), -150.0f);
    EXPECT_EQ(fView->GetXMax(), 150.0f);
    EXPECT_EQ(fView->GetXZoom(), 2.0f);
    EXPECT_EQ(fView->GetPane(false)->GetXMin(), -150.0f) << "both panes";
    fView->SetXPos(1000);
    EXPECT_EQ(fView->GetXMin(), 850.0f);
    EXPECT_EQ(fView->GetXMax(), 1150.0f);
    EXPECT_EQ(fView->XToPixel(1000), 300.0f);

    fView->SetYZoom(4);
    for (bool top : {true, false})
    {
        EXPECT_EQ(fView->GetYMin(top), -0.25f);
        EXPECT_EQ(fView->GetYMax(top), 0.25f);
    }
    EXPECT_EQ(fView->GetYZoom(true), 4.0f);
    // Zoom 4 leaves 2 / 4 = 0.5 of the Y range in view, so a centre of 0.5 gives 0.25 to 0.75.
    // Pixel rows count downwards, which puts the maximum on row 0.
    fView->SetYPos(0.5f);
    EXPECT_EQ(fView->GetYMin(true), 0.25f);
    EXPECT_EQ(fView->GetYMax(true), 0.75f);
    EXPECT_EQ(fView->YToPixel(0.75f, true), 0.0f);
    EXPECT_TRUE(fView->GetPlotsDirty() && fView->GetLinesDirty());

    // The captured window reaches from 44100 samples before the trigger point to the X maximum.
    struct Case
    {
        float xmax;
        uint32_t count;
    };
    // The expected count is 44100 + xmax + 1, held between 0 and the 88201 points of a trace. 99.5
    // counts as 100 and gives 44201 like the case before it, 60000 stops at 88201, -44100 leaves
    // one point and -44101 none.
    for (Case c : {Case{.xmax = 100, .count = 44201}, Case{.xmax = 99.5f, .count = 44201},
                   Case{.xmax = 44100, .count = 88201}, Case{.xmax = 60000, .count = 88201},
                   Case{.xmax = -44100, .count = 1}, Case{.xmax = -44101, .count = 0}})
    {
        fView->SetXMin(c.xmax - 10);
        fView->SetXMax(c.xmax);
        EXPECT_EQ(fView->GetCurrentRecord().fWindowLength, c.count) << c.xmax;
        EXPECT_EQ(fView->GetCurrentRecord().fTriggerOffset, 44100) << "the trigger point's index";
        // The template of 1024 samples is centred on the trigger point, hence the 512. Neither
        // offset moves with the X range.
        EXPECT_EQ(fView->GetCurrentRecord().fTemplateOffset, 44100 - 512);
    }
}

TEST_F(ScopeViewTest, TriggerLevelLinesAndRulers)
{
    fView->SetTriggerOnMagnitude(true);
    fView->SetTriggerValue(0.5f);
    EXPECT_EQ(fView->fTrigger.fLevel, 0.5f);
    EXPECT_EQ(fView->fTrigger.fKind, 2);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(fView->GetLevelLine(n)->GetY()[1], n % 2 == 0 ? 0.5f : -0.5f) << n;
    // Finds the line among the pane's plots by its data. A line that is not in the pane gives
    // false, so a true result also proves that the line is in the pane asked for.
    auto visible = [&](bool top, int n)
    {
        for (auto const& plot : fView->GetPane(top)->GetPlots())
            if (plot.data.get() == fView->GetLevelLine(n))
                return plot.visible;
        return false;
    };
    EXPECT_TRUE(visible(true, 1) && visible(false, 3));
    fView->SetTriggerOnMagnitude(false);
    EXPECT_EQ(fView->fTrigger.fKind, 0);
    EXPECT_FALSE(visible(true, 1) || visible(false, 3)) << "only the line at +level";
    EXPECT_TRUE(visible(true, 0) && visible(false, 2));

    ScopeRulerReadout readout;
    fView->SetRulerReadout(&readout);
    // The rulers start at -1000 and 1000. With the second at -2000 they have crossed, and the
    // readout still gets the lower value first, here that of the second ruler.
    fView->GetRuler(true, true)->Set(-2000, 0); // a drag of the top second ruler
    EXPECT_EQ(fView->GetRuler(false, true)->GetX(), -2000.0f) << "the bottom one follows";
    EXPECT_EQ(readout.fLast, (std::array<float, 2>{-2000, -1000}));
    fView->GetRuler(false, false)->Set(50000, 0);
    EXPECT_EQ(fView->GetRuler(true, false)->GetX(), 44100.0f) << "within the bounds";
    readout.fLast = {0, 0};
    // By now the first ruler stands at 44100 and the second at -2000. The second is therefore the
    // left one and takes 10, and the first takes 20; going by the ruler number would swap them.
    fView->SetRulerPositions(10, 20);
    EXPECT_EQ(fView->GetRuler(true, true)->GetX(), 10.0f) << "the ruler on the left takes the first";
    EXPECT_EQ(fView->GetRuler(false, false)->GetX(), 20.0f);
    EXPECT_EQ(readout.fLast, (std::array<float, 2>{0, 0})) << "not reported";
    fView->SetShowRuler(true);
    EXPECT_TRUE(fView->GetShowRuler());
    fView->SetShowRuler(false);
    EXPECT_FALSE(fView->GetRuler(false, true)->GetVisible());
}

// The capture step needs the window of a laid-out view and enough samples held for it.
class Capture : public ScopeViewTest
{
protected:
    void SetUp() override
    {
        ScopeViewTest::SetUp();
        fView->Resize(Zorbine::Size{400, 200});
        fView->SetViewMode(ScopeView::kViewLeft);
        fView->SetXMin(-500);
        fView->SetXMax(500);
        // Without stabilizing, the trigger settings alone decide where a sweep lies, which lets
        // the tests predict the sample at x = 0.
        fView->SetStabilizeMethod(FFTProcessor::kStabilizeNone);
        // The window up to x = 500 takes 44100 + 500 + 1 = 44601 samples, so 50000 fill it and
        // leave 5399 older ones to search in.
        Feed(50000);
        Batch(0); // settles the dirty flags
        // The settling batch reports to the light as well; left in, its state would stand in front
        // of the sequences compared below.
        fLight.fStates.clear();
    }
    // Point 44100 is x = 0, the trigger point.
    float Shown() const { return fView->GetTrace(1)->GetY()[44100]; }
};

TEST_F(Capture, NormalTriggerWaitsOutTheHoldoffUnlessTheButtonIsDown)
{
    fView->fTrigger.fMode = ScopeView::kTriggerNormal;
    fView->SetTriggerHoldoffSeconds(0.5);
    Batch(1024);
    EXPECT_EQ(LastLight(), 2);
    // Near zero one sample step of the sine is 0.5 * 2 * pi / 100 = 0.031, so 0.04 lets the
    // trigger point lie one sample beside the crossing but not two.
    EXPECT_NEAR(Shown(), 0.0f, 0.04f) << "the trigger point is the rising zero crossing";
    const double captured = fView->GetLastCaptureTime();
    // This batch comes 0.2 s after the capture, inside the holdoff of 0.5 s. The one with the
    // button down comes at 0.3 s, still inside, and captures all the same. The last comes another
    // 0.6 s later, past the holdoff counted from either capture.
    Batch(1024, 0.2);
    EXPECT_EQ(LastLight(), 0) << "within the holdoff";
    EXPECT_EQ(fView->GetLastCaptureTime(), captured);
    fView->SetTriggerButtonDown(true);
    Batch(1024, 0.1);
    EXPECT_EQ(LastLight(), 2) << "the button overrides the holdoff";
    EXPECT_TRUE(fView->fTrigger.fForceDisplay);
    fView->SetTriggerButtonDown(false);
    Batch(1024, 0.6);
    EXPECT_EQ(LastLight(), 2) << "after the holdoff";
    EXPECT_FALSE(fView->fTrigger.fForceDisplay);
}

TEST_F(Capture, SingleSweepCapturesOncePerPress)
{
    fView->fTrigger.fMode = ScopeView::kTriggerSingle;
    Batch(1024);
    Batch(1024);
    EXPECT_EQ(fLight.fStates, (std::vector<int>{0, 0})) << "not armed";
    // The press arms one sweep. The button stays down for both batches, yet only the first one
    // captures: the capture disarms the sweep, and holding the button does not arm it again.
    fView->SetTriggerButtonDown(true);
    EXPECT_TRUE(fView->GetSingleSweepArmed());
    Batch(1024);
    Batch(1024);
    EXPECT_EQ(fLight.fStates, (std::vector<int>{0, 0, 2, 0}));
    EXPECT_FALSE(fView->GetSingleSweepArmed());
}

TEST_F(Capture, AutoShowsTheNewestSamplesWithoutACrossing)
{
    fView->fTrigger.fMode = ScopeView::kTriggerAuto;
    fView->SetTriggerValue(0.9f); // the 0.5 sine never reaches it
    Batch(1024);
    EXPECT_EQ(LastLight(), 2);
    fView->fTrigger.fMode = ScopeView::kTriggerNormal;
    // A whole second passes and the light is 1, not the 0 of a holdoff, so it is the missing
    // crossing that keeps the sweep back.
    Batch(1024, 1.0);
    EXPECT_EQ(LastLight(), 1) << "normal shows nothing without a match";
}

// The new-sample count follows the batch up to what the template arrays hold: a batch of more
// than 2048 samples would otherwise ask for a template the processor refuses, and nothing would
// be captured.
TEST_F(Capture, ABatchLargerThanTheTemplateStillCaptures)
{
    fView->SetStabilizeMethod(FFTProcessor::kStabilizeType2);
    struct Case
    {
        long samples;
        uint32_t templateLength;
        uint32_t stableSearch;
    };
    // The template length is the batch size, up to 2048. The stable search is the batch size plus
    // 924, up to 8092: 1000 gives 1924, 5000 gives 5924, and 10000 would give 10924 and is cut to
    // 8092.
    for (Case c : {Case{1000, 1000, 1924}, Case{5000, 2048, 5924}, Case{10000, 2048, 8092}})
    {
        SCOPED_TRACE(c.samples);
        Batch(c.samples);
        FFTProcessor::ClientData const& current = fView->GetCurrentRecord();
        EXPECT_EQ(current.fTemplateLength, c.templateLength);
        EXPECT_EQ(current.fStableSearchLength, c.stableSearch);
        EXPECT_EQ(LastLight(), 2) << "captured";
    }
}

TEST_F(Capture, PauseKeepsTheSweepButStillContinuesIt)
{
    Batch(1024);
    ASSERT_EQ(LastLight(), 2);
    // The trigger mode is still 0, so the batch above captured without a condition, with the
    // newest sample at x = 500. Another such capture would move x = 0 from phase 23 of the sine to
    // phase 47, from about 0.496 to 0.094, so an equal value does prove that none took place.
    const float shown = Shown();
    // The captured window fills points 0 to 44600, so the next free one is 44601. The paused batch
    // moves it on by its 1024 samples to 45625.
    const uint32_t end = fView->GetContinuationRecord().fDestOffset;
    EXPECT_EQ(end, 44100u + 500 + 1) << "the continuation starts after the captured window";
    fView->SetPauseState(true);
    Batch(1024);
    EXPECT_EQ(LastLight(), 1);
    EXPECT_EQ(Shown(), shown) << "no new capture";
    EXPECT_EQ(fView->GetContinuationRecord().fDestOffset, end + 1024) << "the newer samples extend the sweep";
    EXPECT_FALSE(fView->GetPlotsDirty());
}

TEST_F(Capture, MetersFollowTheModeAndEmptyBatchesStillUpdate)
{
    SpyMeter<> left, right;
    fView->SetScopeLevelMeters(&left, &right);
    fView->SetViewMode(ScopeView::kViewSplitScreen);
    Batch(1024);
    EXPECT_EQ(left.Pane(), fView->GetPane(true));
    EXPECT_EQ(right.Pane(), fView->GetPane(false))
        << "split screen feeds the right meter from the bottom pane";
    // 1024 samples span more than ten periods of the sine, so both channels reach their full 0.5
    // within the batch.
    EXPECT_NEAR(left.Maximum(), 0.5f, 1e-3);
    EXPECT_NEAR(right.Minimum(), -0.5f, 1e-3);

    fView->SetViewMode(ScopeView::kViewLeft);
    // Read after the change of mode, so the comparison below covers only what the batch does.
    const unsigned long rightUpdates = right.Updates();
    fLight.fStates.clear();
    Batch(0); // a tick that found the stream empty
    EXPECT_EQ(fLight.fStates, (std::vector<int>{1})) << "no capture, the light still set";
    EXPECT_EQ(right.Updates(), rightUpdates) << "left-only mode leaves the right meter";
    EXPECT_EQ(left.Updates(), 2u);
    // The left meter's two updates are the split screen batch and the empty one. With the right
    // meter null its count stays at 2 although new samples arrive.
    fView->SetScopeLevelMeters(&left, nullptr);
    Batch(1024);
    EXPECT_EQ(left.Updates(), 2u) << "both meters must be set";
}

TEST_F(ScopeViewTest, TheHubFeedsARegisteredView)
{
    fView->Resize(Zorbine::Size{400, 200});
    fView->SetViewMode(ScopeView::kViewLeft);
    fView->SetXMin(-500);
    fView->SetXMax(500);
    fView->SetStabilizeMethod(FFTProcessor::kStabilizeNone);
    SimScopeSignal square{.waveform = SimScopeSignal::kSquare, .frequency = 480, .amplitude = 0.5};
    fDevice.fStream.SetSignal(square);
    fHub->SetScopeWindowView(fView.get());
    fHub->StartAnalysis(true);
    // After the first tick 28800 samples are held, fewer than the 44601 the window needs, so the
    // light gives 1. The second tick makes it 57600 and the capture succeeds.
    for (int tick = 0; tick < 2; ++tick)
    {
        fDevice.fStream.Advance(0.6); // 28800 frames in 450 records
        fHub->DoTimerCallback();
    }
    EXPECT_EQ(fLight.fStates, (std::vector<int>{1, 2}))
        << "the first tick holds too few samples for the window";
    // Free run: the window ends with the newest sample at the view's X maximum.
    EXPECT_EQ(fView->GetTrace(1)->GetY()[44100 + 500],
              float(double(square.Left(57599)) * 256 * ScopeRecord::kScaleFactor));
    // Frame 57599 lies at x = 500, so frame 57549 must lie 50 points to its left; a second point
    // proves the spacing as well as the end. The expected value is rounded to float once, after
    // the scaling in double, because the comparison is exact.
    EXPECT_EQ(fView->GetTrace(1)->GetY()[44100 + 500 - 50],
              float(double(square.Left(57549)) * 256 * ScopeRecord::kScaleFactor));
    // The hub was given a plain pointer and outlives the view in the fixture, so the view is taken
    // out before it is destroyed.
    fHub->SetScopeWindowView(nullptr);
}

// Counts the draws of the pane it is the background of.
class CountingBackground : public SolidGraphBitmapBkgd
{
public:
    // The count goes to a variable of the caller, which has to live as long as the pane can still
    // be drawn.
    explicit CountingBackground(int& draws)
        : SolidGraphBitmapBkgd(Zorbine::RGBAColor{0, 0, 0, 1}), fDraws(draws)
    {
    }
    void DrawBkgd(GraphPane* pane, Bmp* bitmap) override
    {
        ++fDraws;
        SolidGraphBitmapBkgd::DrawBkgd(pane, bitmap);
    }

private:
    int& fDraws;
};

TEST_F(Capture, OneRedrawPerCallbackHoweverManySetters)
{
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
    PictureKit::PictureWindow window(420, 220);
    fView->PlaceInView(window.Root(), 10, 10);
    fView->ShowHide(true);
    fView->SetViewMode(ScopeView::kViewSplitScreen);
    int top = 0, bottom = 0;
    fView->GetPane(true)->SetBackground(std::make_unique<CountingBackground>(top));
    fView->GetPane(false)->SetBackground(std::make_unique<CountingBackground>(bottom));
    Batch(1024);
    CarbonDispatchPendingEvents();
    // Without this check a view that is not drawn would pass the tests for 0 redraws below.
    ASSERT_GT(top, 0) << "the panes are drawn at all";

    top = bottom = 0;
    fView->SetXZoom(0.5f);
    fView->SetYZoom(2);
    fView->SetYPos(0.1f);
    fView->SetTriggerValue(0.3f);
    fView->SetAxesBrightness(0.5f);
    fView->SetShowRuler(true);
    // Had a setter asked for a redraw itself, it would be carried out and counted here.
    CarbonDispatchPendingEvents();
    EXPECT_EQ(top + bottom, 0) << "setters only mark what changed";

    fView->SetPauseState(true); // no capture: only what the setters changed
    Batch(1024);
    CarbonDispatchPendingEvents();
    EXPECT_EQ(top, 1) << "one redraw of each pane for all six setters";
    EXPECT_EQ(bottom, 1);

    top = bottom = 0;
    // The batch before has used up the marks of the setters, so neither an empty batch nor a full
    // one finds a reason to draw.
    Batch(0);
    Batch(1024);
    CarbonDispatchPendingEvents();
    EXPECT_EQ(top + bottom, 0) << "paused, nothing changed: nothing to redraw";
    fView->SetPauseState(false);
    // Both batches come before the events are dispatched, so their redraws may be merged or not; 1
    // and 2 are both accepted.
    Batch(1024);
    Batch(1024);
    CarbonDispatchPendingEvents();
    EXPECT_LE(top, 2) << "at most one redraw per capture";
    EXPECT_GE(top, 1);
    // The view belongs to the fixture and outlives the window, a local of this test, so it leaves
    // the window first.
    fView->RemoveFromSuperview();
}
