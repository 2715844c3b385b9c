// The phase view: its pane, axis lines and 8192-bin data set as built; the four coordinate
// systems with their axes, pane mode and frequency map (bin 0 kept finite on the logarithmic
// polar map); zoom and position per system; the styles chosen by mode, colour and filters; the
// per-batch step fed by the real FFT processor (identical, inverted and delayed channels, pause,
// deliveries without a transform); and the hub feeding a registered view.
#include "HubTestKit.h"

#include "hub/PhaseView.h"
#include "hub/ScopeParts.h"

#include "graph/GraphData.h"
#include "graph/GraphPane.h"
#include "graph/GraphPixels.h"
#include "graph/GraphPlotStyle.h"

#include "model/Value.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

using namespace HubTest;

namespace
{
// Every test starts with a fresh device, hub and view. The view is declared after the hub it is
// built on, and the hub after the device, so destruction runs the other way and neither outlives
// what it points to.
class PhaseViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fHub = std::make_unique<KQEQAnalysisController>(fDevice.fModel.get(), [] { return 0.0; });
        // The view gets no device although the hub has one, so its sample rate falls back to
        // 44100, which is the rate that kBinHz and Sine assume.
        fView = std::make_unique<PhaseView>(nullptr, nullptr, fHub.get());
        // The fractions are there for the size check: the view keeps 400 by 300, and the row
        // formulas below multiply by that whole height of 300.
        fView->Resize(Zorbine::Size{400.7f, 300.2f});
    }
    FFTProcessor& Processor() { return *fHub->GetFFTProcessor(); }
    // Stores n sample pairs of the two signals of the running sample index.
    void Feed(long n, std::function<float(long)> const& left, std::function<float(long)> const& right)
    {
        std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        // fIndex is not reset, so a signal carries on without a jump in phase when a test feeds
        // more than once.
        for (long i = 0; i < n; ++i, ++fIndex)
        {
            l[size_t(i)] = left(fIndex);
            r[size_t(i)] = right(fIndex);
        }
        float* channels[2] = {l.data(), r.data()};
        std::array<bool, 2> both{true, true};
        // The channel pointers stay at the start of the buffers and the offset moves instead. A
        // feed of 17408 pairs makes 17 blocks of 1024; a length that is no multiple of 1024 ends
        // in a shorter block.
        for (long done = 0; done < n; done += 1024)
            Processor().SaveSamplesAndAnalyze(channels, both, 2, done, std::min(1024L, n - done));
    }
    // The pane holds the axis lines as well, so the plot is found by its data set. Tests ask again
    // after each change because the view may have replaced the style; the null for a missing plot
    // makes their dynamic_cast checks fail instead of crashing.
    GraphPlotStyle* Style() const
    {
        for (auto const& plot : fView->GetPane()->GetPlots())
            if (plot.data.get() == fView->GetPhaseData())
                return plot.style.get();
        return nullptr;
    }
    // The data set holds one point per bin: X is the phase difference in radians, Y the mapped
    // frequency and Z the level in dB.
    float Phase(unsigned long i) const { return fView->GetPhaseData()->GetX()[i]; }
    float Row(unsigned long i) const { return fView->GetPhaseData()->GetY()[i]; }
    float Level(unsigned long i) const { return fView->GetPhaseData()->GetZ()[i]; }

    ScopeDevice fDevice;
    std::unique_ptr<KQEQAnalysisController> fHub;
    std::unique_ptr<PhaseView> fView;
    long fIndex = 0;
};

// The 8192 bins divide 0 to 22050 Hz, which makes a bin about 2.69 Hz wide: bin 3 lies at 8.07 Hz
// and bin 4 at 10.77 Hz, on either side of the 10 Hz limit.
constexpr double kBinHz = 22050.0 / 8192.0;

// The delay is in samples and is subtracted from the index, so a positive one makes the signal
// later. The argument is computed in double and only the result is rounded, which keeps the phase
// exact at high indices.
float Sine(long i, double hz, double delay = 0)
{
    return float(0.5 * std::sin(2 * std::numbers::pi * hz * (double(i) - delay) / 44100.0));
}

} // namespace

TEST_F(PhaseViewTest, BuiltSilentWithTheRectangularLogarithmicRange)
{
    GraphPane const& pane = *fView->GetPane();
    EXPECT_EQ(pane.GetXMin(), -6.2831855f);
    EXPECT_EQ(pane.GetXMax(), 6.2831855f);
    EXPECT_EQ(pane.GetYMin(), 10.0f);
    EXPECT_EQ(pane.GetYMax(), 22050.0f);
    EXPECT_FALSE(pane.GetXAxis().log);
    EXPECT_TRUE(pane.GetYAxis().log);
    EXPECT_FALSE(pane.GetPolar());
    EXPECT_EQ(fView->GetDimensions().width, 400.0f) << "whole pixels";
    EXPECT_EQ(fView->GetViewMode(), PhaseView::kScatter);
    EXPECT_EQ(fView->GetColor(), PhaseView::kGrayscale);
    EXPECT_EQ(fView->GetFloor(), -80.0f);
    EXPECT_EQ(fView->GetMaxDeltaTheta(), 0.2f);
    EXPECT_EQ(fView->GetSampleRate(), 44100.0f) << "no device";
    GraphData& data = *fView->GetPhaseData();
    ASSERT_EQ(data.GetCount(), 8192u);
    ASSERT_NE(data.GetZ(), nullptr);
    // Both ends and a middle bin stand for the whole set. The initial -200 lies far below the
    // floor of -80, so a view that has received nothing has no bin loud enough to plot.
    for (unsigned long i : {0ul, 1ul, 4000ul, 8191ul})
    {
        EXPECT_EQ(Phase(i), 0.0f) << i;
        EXPECT_EQ(Level(i), -200.0f) << i;
    }
    // Rows from the top of the 300-pixel pane: 22050 Hz at the top, 10 Hz at the bottom, bins
    // below 10 Hz beyond it.
    EXPECT_EQ(Row(8191), std::floor((1 - pane.GetYAxis().GetFractionFromCoord(float(8191 * kBinHz))) * 300));
    EXPECT_GE(Row(3), 300.0f) << "8 Hz lies below the range";
    // Bin 8191 lies at about 22047 Hz, a hair below the upper limit, so its distance from the top
    // is less than one pixel and rounds down to row 0.
    EXPECT_LT(Row(8191), 1.0f);
    EXPECT_NE(dynamic_cast<PhaseScatterPlot*>(Style()), nullptr);
}

TEST_F(PhaseViewTest, TheFourCoordinateSystems)
{
    struct Case
    {
        bool polar, linear, xLog, yLog, panePolar;
        std::function<float(unsigned long)> y; // expected map of bin i
    };
    const GraphPane& pane = *fView->GetPane();
    // The pane is captured by reference and its axis is read when the lambda is called, so one
    // formula serves the logarithmic and the linear rectangular case.
    auto row = [&](unsigned long i)
    { return std::floor((1 - pane.GetYAxis().GetFractionFromCoord(float(double(i) * kBinHz))) * 300); };
    // Rectangular systems map a bin to a pixel row, polar ones to a radius: the frequency itself,
    // or its log10. Bin 0 has no logarithm and takes radius 0; bin 1 gives log10(2.69), about
    // 0.43. The pane's own polar mode is on for the logarithmic polar system alone.
    const Case cases[] = {
        {.polar = false, .linear = false, .xLog = false, .yLog = true, .panePolar = false, .y = row},
        {.polar = false, .linear = true, .xLog = false, .yLog = false, .panePolar = false, .y = row},
        {.polar = true,
         .linear = false,
         .xLog = true,
         .yLog = true,
         .panePolar = true,
         .y = [](unsigned long i) { return i == 0 ? 0.0f : std::log10(float(double(i) * kBinHz)); }},
        {.polar = true,
         .linear = true,
         .xLog = false,
         .yLog = false,
         .panePolar = false,
         .y = [](unsigned long i) { return float(double(i) * kBinHz); }},
    };
    for (Case const& c : cases)
    {
        fView->SetPolarCoordinates(c.polar);
        fView->SetLinearScale(c.linear);
        const std::string what =
            std::string(c.polar ? "polar" : "rectangular") + (c.linear ? " linear" : " log");
        EXPECT_EQ(pane.GetXAxis().log, c.xLog) << what;
        EXPECT_EQ(pane.GetYAxis().log, c.yLog) << what;
        EXPECT_EQ(pane.GetPolar(), c.panePolar) << what;
        for (unsigned long i : {0ul, 1ul, 100ul, 8191ul})
        {
            EXPECT_TRUE(std::isfinite(Row(i))) << what << " bin " << i;
            EXPECT_NEAR(Row(i), c.y(i), 1e-4) << what << " bin " << i;
        }
        // Going polar leaves the horizontal limits at two pi although the axis now means Hz.
        // Whoever switches the system must set a range that suits it, as the phase window does
        // from its remembered ranges.
        EXPECT_EQ(pane.GetXMin(), -6.2831855f) << "the view never changes the limits: " << what;
        EXPECT_TRUE(fView->GetDataChanged()) << what;
    }
    // A delivery with no samples, packets or transforms still applies pending changes, and the
    // axis lines are read only after it. The loop ended in the linear polar system, hence ends at
    // plus and minus 22050.
    fView->EndOfCallBack(Processor(), 0, 0, 0);
    EXPECT_EQ(fView->GetHorizontalAxis()->GetX()[1], 22050.0f) << "polar: a diameter across";
    EXPECT_EQ(fView->GetVerticalAxis()->GetY()[0], -22050.0f);
    fView->SetPolarCoordinates(false);
    fView->EndOfCallBack(Processor(), 0, 0, 0);
    EXPECT_EQ(fView->GetHorizontalAxis()->GetX()[0], -float(std::numbers::pi)) << "rectangular: -pi .. pi";
    EXPECT_EQ(fView->GetHorizontalAxis()->GetY()[0], 0.0f);
}

TEST_F(PhaseViewTest, ZoomAndPositionPerCoordinateSystem)
{
    fView->SetYMin(10);
    fView->SetYMax(22050);
    // Zoom is the full span divided by the shown span, and the position is the middle of the
    // range. Here the full span is 22040 and the middle 11030, so zoom 2 shows 11020 Hz: 5510 to
    // each side, from 5520 to 16540.
    EXPECT_FLOAT_EQ(fView->GetYZoom(), 1.0f) << "rectangular: zoom 1 spans 10 .. Nyquist";
    const float c = fView->GetYPos();
    fView->SetYZoom(2);
    EXPECT_FLOAT_EQ(fView->GetYMin(), c - 5510);
    EXPECT_FLOAT_EQ(fView->GetYMax(), c + 5510);
    // Moving keeps the span, so the lower limit becomes -4510, below the 10 Hz that a logarithmic
    // axis starts from. Keeping values in range is left to the window's fields.
    fView->SetYPos(1000);
    EXPECT_FLOAT_EQ(fView->GetYMin(), 1000 - 5510) << "positions are not clamped";
    fView->SetXMin(-float(std::numbers::pi));
    fView->SetXMax(float(std::numbers::pi));
    EXPECT_FLOAT_EQ(fView->GetXZoom(), 1.0f);
    fView->SetXZoom(4);
    // The full horizontal span is two pi, so zoom 4 leaves pi / 2.
    EXPECT_FLOAT_EQ(fView->GetXMax() - fView->GetXMin(), float(std::numbers::pi) / 2);
    fView->SetPolarCoordinates(true);
    fView->SetXMin(-22050);
    fView->SetXMax(22050);
    EXPECT_FLOAT_EQ(fView->GetXZoom(), 1.0f) << "polar: zoom 1 spans the whole diameter";
    fView->SetXPos(100);
    EXPECT_FLOAT_EQ(fView->GetXMin(), -21950);
    EXPECT_TRUE(fView->GetAxesChanged());
    fView->EndOfCallBack(Processor(), 0, 0, 0);
    EXPECT_FALSE(fView->GetAxesChanged());
    EXPECT_FALSE(fView->GetDataChanged());
}

TEST_F(PhaseViewTest, ModeColourAndFiltersChooseTheStyle)
{
    struct Case
    {
        bool polar;
        PhaseView::eViewMode mode;
        std::function<bool(GraphPlotStyle*)> is;
    };
    const Case cases[] = {
        {false, PhaseView::kLine,
         [](GraphPlotStyle* s) { return dynamic_cast<PhaseLinePlot*>(s) != nullptr; }},
        {false, PhaseView::kScatter,
         [](GraphPlotStyle* s) { return dynamic_cast<PhaseScatterPlot*>(s) != nullptr; }},
        {true, PhaseView::kLine,
         [](GraphPlotStyle* s) { return dynamic_cast<PolarPhaseLinePlot*>(s) != nullptr; }},
        {true, PhaseView::kScatter,
         [](GraphPlotStyle* s) { return dynamic_cast<PolarPhaseScatterPlot*>(s) != nullptr; }},
    };
    for (Case const& c : cases)
    {
        fView->SetPolarCoordinates(c.polar);
        fView->SetViewMode(c.mode);
        EXPECT_TRUE(c.is(Style())) << c.polar << " " << c.mode;
    }
    // The loop ended on the polar scatter style, which is reached here through the base class that
    // carries the filters. With a floor of -40 dB, a level of -20 lies halfway up to 0 dB and
    // gives intensity 0.5.
    fView->SetFloor(-40);
    auto* style = dynamic_cast<PhasePlotBase*>(Style());
    ASSERT_NE(style, nullptr);
    EXPECT_FLOAT_EQ(style->Intensity(-20), 0.5f) << "the new floor reaches the style";
    GraphPlotStyle* before = Style();
    // The pointers are compared, so the test sees that the style object itself was kept and not
    // rebuilt as an equal one.
    fView->SetViewMode(PhaseView::eViewMode(5));
    EXPECT_EQ(Style(), before) << "another mode keeps the old style";
    fView->EndOfCallBack(Processor(), 0, 0, 0);
    EXPECT_FALSE(fView->GetDataChanged());
}

TEST_F(PhaseViewTest, PhasesOfIdenticalInvertedAndDelayedChannels)
{
    // At a bin centre the sine has a whole number of periods in the transform, so its energy
    // gathers at bin 1000 and the phase there is well defined.
    const double hz = 1000 * kBinHz; // a bin centre: bin 1000
    struct Case
    {
        char const* what;
        std::function<float(long)> right;
        double phase; // expected at bin 1000, radians
    };
    // For the late channel the expected phase is 2 pi * 2691.65 * 4 / 44100, about 1.534 radians,
    // positive because the left channel leads.
    const Case cases[] = {
        {"identical", [&](long i) { return Sine(i, hz); }, 0.0},
        {"inverted", [&](long i) { return -Sine(i, hz); }, std::numbers::pi},
        // The right channel 4 samples late: the left leads by 2 pi f 4 / fs.
        {"right late", [&](long i) { return Sine(i, hz, 4); }, 2 * std::numbers::pi * hz * 4 / 44100},
    };
    for (Case const& c : cases)
    {
        // A new hub brings a new FFT processor, so no samples of the previous case are left in the
        // transform. The running index goes on, which does no harm as only the difference between
        // the channels counts.
        fHub = std::make_unique<KQEQAnalysisController>(nullptr, [] { return 0.0; });
        fView = std::make_unique<PhaseView>(nullptr, nullptr, fHub.get());
        fView->Resize(Zorbine::Size{400, 300});
        Feed(
            17408, [&](long i) { return Sine(i, hz); }, c.right);
        fView->EndOfCallBack(Processor(), 1024, 1, 1);
        // The level is checked first, because the phase of a bin without signal would mean
        // nothing.
        EXPECT_GT(Level(1000), -40.0f) << c.what;
        // The remainder folds the difference into -pi to pi, so that for the inverted channel -pi
        // and +pi both count as a match.
        const double d = std::remainder(double(Phase(1000)) - c.phase, 2 * std::numbers::pi);
        EXPECT_NEAR(d, 0.0, 0.02) << c.what << ": " << Phase(1000);
        EXPECT_FALSE(fView->GetDataChanged()) << "consumed by the delivery";
    }
}

// The frame hands the phase view its trigger button and (no) level meters like any measuring view;
// the view keeps them, though it draws nothing from them.
TEST_F(PhaseViewTest, KeepsTheTriggerButtonAndTheMetersItIsHanded)
{
    ScopeLevelMeter left, right;
    fView->SetScopeLevelMeters(&left, &right);
    EXPECT_EQ(fView->GetLevelMeterLeft(), &left);
    EXPECT_EQ(fView->GetLevelMeterRight(), &right);
    // The view keeps bare pointers to meters it does not own. These live on the test's stack and
    // end before the fixture's view, so they are taken back here.
    fView->SetScopeLevelMeters(nullptr, nullptr);
    EXPECT_EQ(fView->GetLevelMeterLeft(), nullptr);
    EXPECT_FALSE(fView->GetTriggerButtonPressed());
    fView->SetTriggerButtonDown(true);
    EXPECT_TRUE(fView->GetTriggerButtonDown());
    fView->SetTriggerButtonDown(false);
    EXPECT_FALSE(fView->GetTriggerButtonDown());
    EXPECT_TRUE(fView->GetTriggerButtonPressed()) << "a press is remembered";
    EXPECT_FALSE(fView->GetDataChanged()) << "nothing to redraw";
}

TEST_F(PhaseViewTest, PauseAndDeliveriesWithoutTransformsKeepTheData)
{
    CorrelationLevelMeter meter;
    fView->SetCorrelationLevelMeter(&meter);
    const double hz = 500 * kBinHz;
    Feed(
        17408, [&](long i) { return Sine(i, hz); }, [&](long i) { return Sine(i, hz); });
    // The last argument counts the transforms of the batch. With 0 the view leaves its data alone,
    // even though samples and a packet arrived.
    fView->EndOfCallBack(Processor(), 1024, 1, 0);
    EXPECT_EQ(Level(500), -200.0f) << "no transform: nothing copied";
    EXPECT_FALSE(fView->GetDataChanged());
    fView->SetPauseState(true);
    // The coefficient is computed by hand over 8192 samples, and the paused delivery then passes
    // it to the meter. Identical channels give 1.
    Processor().CalculateCorrelationCoefficient(8192);
    fView->EndOfCallBack(Processor(), 1024, 1, 1);
    EXPECT_EQ(Level(500), -200.0f) << "paused";
    EXPECT_NEAR(meter.GetCorrelation(), 1.0f, 1e-3) << "the meter moves while paused";
    fView->SetFloor(-60);
    EXPECT_TRUE(fView->GetDataChanged()) << "a change while paused is applied at the next delivery";
    fView->EndOfCallBack(Processor(), 1024, 1, 1);
    EXPECT_FALSE(fView->GetDataChanged());
    fView->SetPauseState(false);
    // Nothing was fed since the pause, so the view copies the transform the processor still holds.
    fView->EndOfCallBack(Processor(), 1024, 1, 1);
    EXPECT_GT(Level(500), -40.0f);
}

TEST_F(PhaseViewTest, LogarithmicPolarPlotsBinZeroAndSkipsPointsThatAreNotNumbers)
{
    fView->SetPolarCoordinates(true);
    fView->SetLinearScale(false);
    fView->SetViewMode(PhaseView::kLine);
    fView->SetFloor(-80);
    // Loud bins everywhere, bin 2 with a phase that is not a number.
    GraphData& data = *fView->GetPhaseData();
    // The data set is filled directly. Levels of 0 dB pass the floor, and equal phases keep
    // neighbouring bins within the largest phase step, so no filter drops a segment and only the
    // NaN can.
    std::fill_n(data.GetZ(), 8192, 0.0f);
    std::fill_n(data.GetX(), 8192, 0.1f);
    data.GetX()[2] = std::nanf("");
    // Zero transforms let the plot be rebuilt without overwriting the values written above.
    fView->EndOfCallBack(Processor(), 0, 0, 0);
    auto* paths = dynamic_cast<PathColorVectorPlotStyleData*>(fView->GetPane()->GetPlotStyleData(&data));
    ASSERT_NE(paths, nullptr);
    // 8192 points make 8191 segments. Those from bin 1 to 2 and from 2 to 3 touch the NaN, which
    // leaves 8189; the segment from bin 0 is among them because its radius is finite.
    EXPECT_EQ(paths->fPaths.size(), 8191u - 2u) << "the two segments of bin 2 are left out";
    for (auto const& p : paths->fPaths)
        for (auto const& sub : p.path.GetSubpaths())
            for (Zorbine::Point const& q : sub.points)
                ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y));
}

TEST_F(PhaseViewTest, TheHubFeedsARegisteredView)
{
    PhaseView view(fDevice.fModel.get(), nullptr, fHub.get());
    Value* rate = fDevice.fModel->GetDeviceValueByName(5);
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(view.GetSampleRate(), 44100.0f) << "a device not yet told its rate";
    // The view is given no notice of the change: it asks the device for the rate whenever it needs
    // it, so nothing cached can go stale.
    rate->SetUIControlValue(48000, 0, nullptr);
    ASSERT_EQ(view.GetSampleRate(), 48000.0f) << "read afresh at every use";
    view.Resize(Zorbine::Size{300, 300});
    CorrelationLevelMeter correlation;
    view.SetCorrelationLevelMeter(&correlation);
    SimScopeSignal sine{.waveform = SimScopeSignal::kSine, .frequency = 480, .amplitude = 0.5};
    fDevice.fStream.SetSignal(sine);
    fHub->SetPhaseWindowView(&view);
    fHub->StartAnalysis(true);
    fDevice.fStream.Advance(0.5);
    fHub->DoTimerCallback();
    // At 48000 Hz a bin is 24000 / 8192, about 2.93 Hz, wide. 480 Hz falls at 163.84, so the peak
    // is expected in bin 164.
    const unsigned long bin = std::lround(480 / (24000.0 / 8192));
    float const* z = view.GetPhaseData()->GetZ();
    EXPECT_EQ(std::max_element(z, z + 8192) - z, long(bin)) << "the transform reached the view";
    // The absolute value is taken because an inverted channel may come out as -pi or as +pi.
    EXPECT_NEAR(std::fabs(view.GetPhaseData()->GetX()[bin]), std::numbers::pi, 0.05)
        << "the scope stream's right channel is inverted";
    EXPECT_NEAR(correlation.GetCorrelation(), -1.0f, 1e-3);
    // The hub holds a plain pointer to this local view, so the view must be unregistered before it
    // goes out of scope.
    fHub->SetPhaseWindowView(nullptr);
}
