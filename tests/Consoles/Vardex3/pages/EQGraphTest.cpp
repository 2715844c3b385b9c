// The large EQ graph on the real hub of a simulated effects interface: axes, ticks, curves and
// handles as built; ticks by rate and scale; zoom and position maths; selection, width bars and
// option-click through the pane's own mouse handling; binding to a strip; the analysis displays
// and the spectrum curve fed by the hub from a generator.
#include "EQGraphRig.h"

#include "graph/EQControlPoints.h"
#include "graph/GraphData.h"

#include "dsp/KQEQKernel.h"
#include "model/ParamID.h"
#include "model/ValueControlPoints.h"

#include <algorithm>
#include <cmath>

using namespace EQGraphTest;

namespace
{

// Each test gets a new graph with no parent view and a thinning factor of 7. Members are destroyed
// in reverse order, so fGraph, declared last, goes before the spies and the interface whose
// addresses it was given. Keep it last.
class EQGraph : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fGraph =
            std::make_unique<KQEQGraphView>(fInterface.Model(), nullptr, &fConsole, fInterface.fHub.get(), 7);
        fGraph->SetEQPageSectionUIClient(&fSections);
    }
    // The spectrum test registers fGraph with the hub. This runs before the members are destroyed,
    // so the hub, which outlives the graph, is not left pointing at it.
    void TearDown() override { fInterface.fHub->SetSmallGraph(nullptr); }

    // The bands have consecutive pages from kPageEQHPF, so band 3 is kPageEQHPF + 3. In these
    // tests param 1 is the band's frequency, 2 its gain and 4 its on switch.
    Value* EQ(unsigned long band, unsigned long param, unsigned long strip = 0)
    {
        return fInterface.Model()->GetInputChannelStripValueByName(strip, kPageEQHPF + band, param, 0);
    }
    Value* EQEnable(unsigned long strip = 0)
    {
        return fInterface.Model()->GetInputChannelStripValueByName(strip, kPageEQ, 1, 0);
    }
    // A click (and release) at a pane point.
    void Click(Zorbine::Point p, unsigned long modifiers = 0)
    {
        GraphPane* pane = fGraph->GetGraphPane();
        pane->DoClick(p, modifiers, false);
        pane->DoMouseUp(modifiers);
    }
    Zorbine::Point Centre(GraphControlPoint* point) { return point->GetBoxCentre(); }
    // The number is a control position, not a quantity in Hz or dB: 0 and 1 for a switch, or 0.9f
    // for a gain. Use SetControlPointValue or ConvertToUIControlValue to start from real units.
    static void Set(Value* v, float control) { v->SetUIControlValue(control, 0, nullptr); }

    Interface fInterface;
    ConsoleSpy fConsole;
    SectionSpy fSections;
    std::unique_ptr<KQEQGraphView> fGraph;
};

TEST_F(EQGraph, BuiltWithItsAxesTicksCurvesAndHandles)
{
    GraphPane* pane = fGraph->GetGraphPane();
    const float fs = fGraph->GetSampleRate();
    EXPECT_EQ(pane->GetXMin(), 10.0f);
    EXPECT_EQ(pane->GetXMax(), fs / 2);
    EXPECT_TRUE(pane->GetXAxis().log);
    EXPECT_EQ(pane->GetYMin(), -150.0f);
    EXPECT_EQ(pane->GetYMax(), 24.0f);
    EXPECT_FALSE(pane->GetYAxis().log);
    // The span is 24 + 150 = 174 dB, which makes 29 steps of 6 dB and so 30 ticks, counting both
    // ends.
    ASSERT_EQ(pane->GetYTicks().size(), 30u) << "every 6 dB from +24 down to -150";
    EXPECT_EQ(pane->GetYTicks().front(), 24.0f);
    EXPECT_EQ(pane->GetYTicks().back(), -150.0f);

    // Drawing order: the 0 dB line, the band curves 0, 6, 5, 1, 4, 3, 2, the sum, the spectrum.
    std::vector<GraphData const*> order;
    for (auto const& plot : pane->GetPlots())
        order.push_back(plot.data.get());
    // The lists hold addresses, so the comparison checks that these very curves were added, in
    // this order, and that no further plot was.
    std::vector<GraphData const*> expected{fGraph->GetZeroLine()};
    for (unsigned long band : {0, 6, 5, 1, 4, 3, 2})
        expected.push_back(fGraph->GetSectionCurve(band));
    expected.push_back(fGraph->GetOverallCurve());
    expected.push_back(fGraph->GetFFTCurve());
    EXPECT_EQ(order, expected);

    // Unsized: the curves have no points yet; the 0 dB line spans the axis.
    EXPECT_EQ(fGraph->GetOverallCurve()->GetCount(), 0u);
    EXPECT_EQ(fGraph->GetZeroLine()->GetCount(), 2u);
    // The 7 must match the thinning factor passed in SetUp. Unlike the band curves, the spectrum
    // gets its length from the analysis size, so it has points before the graph is sized.
    EXPECT_EQ(fGraph->GetFFTCurve()->GetCount(), FFTProcessor::GetDisplaySizeFromThinningFactor(8192, 7));
    EXPECT_TRUE(fGraph->GetDisplayMapBuilt()) << "the interface offers its analysis at this rate";

    struct HandleCase
    {
        unsigned long band;
        float yLimit;
    };
    // A limit of 0 pins the two pass bands to the 0 dB line, leaving their handles free along the
    // frequency axis alone. Their lower limit is compared with -0.0f, which equals 0.0f.
    for (HandleCase c : {HandleCase{.band = 0, .yLimit = 0}, HandleCase{.band = 1, .yLimit = 20},
                         HandleCase{.band = 3, .yLimit = 20}, HandleCase{.band = 5, .yLimit = 20},
                         HandleCase{.band = 6, .yLimit = 0}})
    {
        FreqGainControlPoint* h = fGraph->GetBandPoint(c.band);
        EXPECT_EQ(h->GetBand(), int(c.band));
        EXPECT_EQ(fGraph->BandOfPoint(h), int(c.band));
        EXPECT_EQ(h->GetXMin(), 20.0f) << c.band;
        EXPECT_EQ(h->GetXMax(), 20000.0f) << c.band;
        EXPECT_EQ(h->GetYMin(), -c.yLimit) << c.band;
        EXPECT_EQ(h->GetYMax(), c.yLimit) << c.band;
    }
    EXPECT_EQ(fGraph->BandOfPoint(fGraph->GetBandwidthPoint(0)), -1);
    EXPECT_FALSE(fGraph->GetBandwidthPoint(0)->GetVisible());

    fGraph->Resize(Zorbine::Size{232, 71});
    // The response curves have four points per pixel of width, 928 for 232 pixels. They run from
    // 10 Hz to half the rate; the last point is allowed a small rounding error.
    EXPECT_EQ(fGraph->GetCurvePoints(), 4u * 232);
    EXPECT_EQ(fGraph->GetOverallCurve()->GetCount(), 4u * 232);
    EXPECT_EQ(fGraph->GetOverallCurve()->GetX()[0], 10.0f);
    EXPECT_NEAR(fGraph->GetOverallCurve()->GetX()[4 * 232 - 1], fs / 2, 0.01f);
}

TEST_F(EQGraph, FrequencyTicksFollowTheRateAndTheScale)
{
    struct Case
    {
        float rate;
        bool linear;
        size_t count;
        float first;
        float last;
    };
    // The linear ticks go up towards the full rate, not half of it: steps of 1000 give 44 ticks at
    // 44100, steps of 2000 give 47 at 96000 and steps of 5000 give 35 at 176400. The logarithmic
    // list has nine ticks in each of four decades, from 10 to 90 up to 10000 to 90000, so 36.
    const Case cases[] = {
        {.rate = 44100, .linear = true, .count = 44, .first = 1000, .last = 44000},
        {.rate = 96000, .linear = true, .count = 47, .first = 2000, .last = 94000},
        {.rate = 176400, .linear = true, .count = 35, .first = 5000, .last = 175000},
        {.rate = 48000, .linear = false, .count = 36, .first = 10, .last = 90000},
        {.rate = 132300, .linear = true, .count = 0, .first = 0, .last = 0}, // three times: no steps
    };
    fGraph->Connect(0, false);
    Value* rate = fInterface.Model()->GetDeviceValueByName(5);
    ASSERT_NE(rate, nullptr);
    for (Case const& c : cases)
    {
        // Emptied on each pass, so that the "x labels" entry looked for below must come from this
        // case and not from an earlier one.
        fConsole.fLog.clear();
        rate->SetHardwareValue(c.rate, 0);
        // The setter takes a control position, so the rate in Hz has to be converted first.
        rate->SetUIControlValue(rate->ConvertToUIControlValue(c.rate), 0, nullptr);
        ASSERT_EQ(fGraph->GetSampleRate(), c.rate);
        fGraph->SetXAxisLinearScale(c.linear);
        GraphTicks const& ticks = fGraph->GetGraphPane()->GetXTicks();
        ASSERT_EQ(ticks.size(), c.count) << c.rate;
        // The 132300 case expects an empty list, and front() and back() need at least one element.
        if (c.count > 0)
        {
            EXPECT_EQ(ticks.front(), c.first) << c.rate;
            EXPECT_EQ(ticks.back(), c.last) << c.rate;
        }
        EXPECT_NE(std::find(fConsole.fLog.begin(), fConsole.fLog.end(), "x labels"), fConsole.fLog.end());
    }
    // A rate change keeps the X range and rebuilds the kernel at the new rate.
    fGraph->SetXAxisLinearScale(false);
    // A range unlike the full one of 10 Hz to half the rate, so that a rate change which reset the
    // axis would show.
    fGraph->SetXMin(100);
    fGraph->SetXMax(5000);
    rate->SetUIControlValue(rate->ConvertToUIControlValue(96000), 0, nullptr);
    EXPECT_EQ(fGraph->GetXMin(), 100.0f);
    EXPECT_EQ(fGraph->GetXMax(), 5000.0f);
    EXPECT_EQ(fGraph->GetKernel()->GetSampleRate(), 96000.0f);
    fGraph->Disconnect();
}

TEST_F(EQGraph, ZoomAndPositionOfBothAxes)
{
    // A span of 64 dB counts as zoom 1. Zoom 2 halves it to 32 dB about the same centre, giving
    // -16 to 16, and position 4 then moves that centre, giving -12 to 20.
    fGraph->SetYMin(-32);
    fGraph->SetYMax(32);
    EXPECT_EQ(fGraph->GetYZoom(), 1.0f);
    fGraph->SetYZoom(2);
    EXPECT_EQ(fGraph->GetYMin(), -16.0f);
    EXPECT_EQ(fGraph->GetYMax(), 16.0f);
    fGraph->SetYPos(4);
    EXPECT_EQ(fGraph->GetYMin(), -12.0f);
    EXPECT_EQ(fGraph->GetYMax(), 20.0f);
    // A spectrum level is drawn 24 dB higher on the EQ axis: -20 becomes 4, the EQ minimum of -12
    // reads as -36, and a spectrum maximum of 0 puts the EQ maximum at 24.
    fGraph->SetFFTYPos(-20); // 4 on the EQ axis
    EXPECT_EQ(fGraph->GetYPos(), 4.0f);
    EXPECT_EQ(fGraph->GetFFTYMin(), -36.0f);
    fGraph->SetFFTYMax(0);
    EXPECT_EQ(fGraph->GetYMax(), 24.0f);
    fGraph->SetYZoom(0); // no zoom of 0: nothing changes
    EXPECT_EQ(fGraph->GetYMax(), 24.0f);

    const float half = fGraph->GetSampleRate() / 2;
    EXPECT_FLOAT_EQ(fGraph->GetXZoom(), 1.0f);
    // Zoom is measured against the full range, and the position is the arithmetic middle even
    // though the axis is logarithmic. With half the rate at 24000, zoom 2 would leave a span of
    // 23990 / 2 = 11995 Hz centred on 12005.
    fGraph->SetXZoom(2);
    EXPECT_FLOAT_EQ(fGraph->GetXMax() - fGraph->GetXMin(), (half - 10) / 2);
    EXPECT_FLOAT_EQ(fGraph->GetXPos(), (10 + half) / 2);
    // Moving keeps the span, so the minimum is the new centre less half the zoomed span, which is
    // a quarter of the full range. The zoom must still read 2 afterwards.
    fGraph->SetXPos(6000);
    EXPECT_FLOAT_EQ(fGraph->GetXMin(), 6000 - (half - 10) / 4);
    EXPECT_FLOAT_EQ(fGraph->GetXZoom(), 2.0f);

    fGraph->Resize(Zorbine::Size{200, 100});
    fGraph->SetYMin(-24);
    fGraph->SetYMax(24);
    // Pixels count downwards: the maximum of 24 dB is row 0 and the minimum of -24 dB is row 100,
    // the pane's height.
    EXPECT_FLOAT_EQ(fGraph->YToPixel(24), 0);
    EXPECT_FLOAT_EQ(fGraph->FFTYToPixel(-48), 100) << "-48 dB of spectrum is -24 on the EQ axis";
    EXPECT_FLOAT_EQ(fGraph->XToPixel(fGraph->GetXMax()), 200);
}

TEST_F(EQGraph, SpectrumTicksAndHidingTheEQ)
{
    fGraph->Connect(0, false);
    // The spectrum ticks are given in spectrum decibels and stored 24 dB higher, so -60 and -120
    // become -36 and -96. They follow the EQ's own nine ticks in the list.
    fGraph->SetFFTYAxisTicks({-60, -120});
    const GraphTicks withEQ{24, 18, 12, 6, 0, -6, -12, -18, -24, -36, -96};
    EXPECT_EQ(fGraph->GetGraphPane()->GetYTicks(), withEQ);

    fGraph->SetShowKQEQControls(false);
    EXPECT_EQ(fGraph->GetGraphPane()->GetYTicks(), (GraphTicks{-36, -96}));
    for (unsigned long band = 0; band < 7; ++band)
        EXPECT_FALSE(fGraph->GetBandPoint(band)->GetVisible());
    for (auto const& plot : fGraph->GetGraphPane()->GetPlots())
    {
        if (plot.data.get() == fGraph->GetOverallCurve())
        {
            EXPECT_FALSE(plot.visible);
        }
    }
    // Hiding the controls lets go of the band Values, so this gain change must not bring the EQ
    // ticks back.
    Set(EQ(3, 2), 0.9f);
    EXPECT_EQ(fGraph->GetGraphPane()->GetYTicks(), (GraphTicks{-36, -96})) << "released Values tell nothing";

    fGraph->SetShowKQEQControls(true);
    EXPECT_EQ(fGraph->GetGraphPane()->GetYTicks(), withEQ);
    EXPECT_TRUE(fGraph->GetBandPoint(3)->GetVisible());
    fGraph->Disconnect();
}

TEST_F(EQGraph, SelectingHandlesShowsTheWidthBarsOfOnePeakOnly)
{
    // Handle centres are pane positions, so the size and the gain range have to be set before any
    // click is aimed.
    fGraph->Resize(Zorbine::Size{400, 200});
    fGraph->SetYMin(-24);
    fGraph->SetYMax(24);
    // Once connected, the handles take their places from the strip's Values. The loop below puts
    // the bands at 40, 100, 250, 625, 1562.5, 3906.25 and about 9766 Hz, inside the handles'
    // limits of 20 to 20000.
    fGraph->Connect(0, false);
    // Spread the handles so that each click meets one.
    for (unsigned long band = 0; band < 7; ++band)
        if (auto* f = dynamic_cast<ValuePreemptiveWithControlPoints*>(EQ(band, 1)))
            f->SetControlPointValue(40.0f * std::pow(2.5f, float(band)), nullptr);
    GraphControlPoint* bars = fGraph->GetBandwidthPoint(0);

    Click(Centre(fGraph->GetBandPoint(3)));
    EXPECT_EQ(fGraph->GetSelectedPoint(), fGraph->GetBandPoint(3));
    EXPECT_EQ(fConsole.fLog.back(), "selected 3");
    EXPECT_EQ(fSections.fBands.back(), 3u);
    EXPECT_TRUE(bars->GetVisible());
    EXPECT_FALSE(bars->IsEnabled()) << "the bars show the width but cannot be dragged";

    Click(Centre(fGraph->GetBandPoint(5)), 0x100); // command adds a second handle
    // The console is told the handle just added, although band 3 is still selected with it.
    EXPECT_EQ(fConsole.fLog.back(), "selected 5");
    EXPECT_FALSE(bars->GetVisible()) << "two handles selected";

    // Without the command key the click replaces the selection, so one handle is left. The bars
    // stay hidden this time because of the band's kind, not the number selected.
    Click(Centre(fGraph->GetBandPoint(6)));
    EXPECT_EQ(fConsole.fLog.back(), "selected 6");
    EXPECT_FALSE(bars->GetVisible()) << "the pass bands have no width";

    Click(Zorbine::Point{2, 2}); // the background
    EXPECT_EQ(fConsole.fLog.back(), "selected none");
    EXPECT_EQ(fGraph->GetSelectedPoint(), nullptr);

    // A point that is no band handle, and no page to tell.
    fGraph->SetEQPageSectionUIClient(nullptr);
    // Called directly, as no click selects the width bars. BandOfPoint gives -1 for them, which is
    // reported as no selection.
    fGraph->ControlsSelected(1, bars);
    EXPECT_EQ(fConsole.fLog.back(), "selected none");
    fGraph->ControlsSelected(1, fGraph->GetBandPoint(2));
    EXPECT_EQ(fConsole.fLog.back(), "selected 2");
    // The last entry is still the 6 from the earlier click on the low-pass handle; band 2 went to
    // the console alone.
    EXPECT_EQ(fSections.fBands.back(), 6u) << "no section client: nobody else is told";
    fGraph->Disconnect();
}

TEST_F(EQGraph, OptionClickOnTheBackgroundSwitchesTheStripsEQ)
{
    fGraph->Resize(Zorbine::Size{400, 200});
    Value* enable = EQEnable();
    ASSERT_NE(enable, nullptr);
    // Switched on first, so that a click which wrongly reached the Value would be seen to turn it
    // off. The 0x800 below is the option key's modifier bit.
    Set(enable, 1);
    Click(Zorbine::Point{3, 3}, 0x800);
    EXPECT_EQ(enable->GetUIControlValue(), 1.0f) << "not connected: no EQ Value to switch";

    fGraph->Connect(0, false);
    EXPECT_TRUE(fGraph->GetEQEnabled());
    Click(Zorbine::Point{3, 3});
    EXPECT_EQ(enable->GetUIControlValue(), 1.0f) << "a click without the option key does nothing";
    // Every option-click flips the present state: 1 to 0 here, and 0 back to 1 with the next one.
    Click(Zorbine::Point{3, 3}, 0x800);
    EXPECT_EQ(enable->GetUIControlValue(), 0.0f);
    EXPECT_FALSE(fGraph->GetEQEnabled());
    Click(Zorbine::Point{3, 3}, 0x800);
    EXPECT_EQ(enable->GetUIControlValue(), 1.0f);
    EXPECT_TRUE(fGraph->GetEQEnabled());
    // A change made elsewhere reaches the graph too.
    Set(enable, 0);
    EXPECT_FALSE(fGraph->GetEQEnabled());
    fGraph->Disconnect();
}

TEST_F(EQGraph, BoundToAStripItsCurvesFollowTheBands)
{
    fGraph->Resize(Zorbine::Size{232, 71});
    fGraph->Connect(1, false);
    Set(EQ(3, 4, 1), 1); // MF on
    // Compares addresses: the graph must hold strip 1's own Value, not another strip's.
    ASSERT_EQ(fGraph->GetEQValue(3, 2), EQ(3, 2, 1));
    auto* gain = dynamic_cast<ValuePreemptiveWithControlPoints*>(EQ(3, 2, 1));
    ASSERT_NE(gain, nullptr);
    // This setter takes decibels, so the same 12 can be expected of the curve's peak and the
    // handle's height.
    gain->SetControlPointValue(12, nullptr);
    GraphData* mf = fGraph->GetSectionCurve(3);
    const float peak = *std::max_element(mf->GetY(), mf->GetY() + mf->GetCount());
    // The curve is sampled at 928 points, none of which need fall exactly on the centre frequency,
    // hence the tolerance. The handle reads the gain itself and must match exactly.
    EXPECT_NEAR(peak, 12.0f, 0.5f);
    EXPECT_EQ(fGraph->GetBandPoint(3)->GetY(), 12.0f) << "the handle sits on the band's gain";

    fGraph->ShowSectionResponseCurves(false);
    // Visibility belongs to the pane's plot entry and not to the curve data, so the entry has to
    // be found by its data pointer.
    for (auto const& plot : fGraph->GetGraphPane()->GetPlots())
    {
        if (plot.data.get() == mf)
        {
            EXPECT_FALSE(plot.visible);
        }
    }

    // A strip the device does not have binds nothing.
    fGraph->Disconnect();
    fGraph->Connect(999, false);
    EXPECT_EQ(fGraph->GetEQValue(1), nullptr);
    fGraph->Disconnect();
}

TEST_F(EQGraph, StartingAnalysisCallsTheHubOnceAndStoppingLeavesItRunning)
{
    EXPECT_FALSE(fInterface.fHub->IsRunning());
    fGraph->StartAnalysis(true);
    EXPECT_TRUE(fInterface.fHub->IsRunning());
    // The hub is stopped behind the graph's back. If the graph passed its second start on, the hub
    // would be running again.
    fInterface.fHub->StartAnalysis(false);
    fGraph->StartAnalysis(true);
    EXPECT_FALSE(fInterface.fHub->IsRunning()) << "a second start does nothing";
    fGraph->StartAnalysis(false);
    fInterface.fHub->StartAnalysis(true);
    fGraph->StartAnalysis(false);
    EXPECT_TRUE(fInterface.fHub->IsRunning()) << "stopping the graph does not stop the hub";

    // Switching a display on starts the hub and tells the window the selection.
    fInterface.fHub->StartAnalysis(false);
    fConsole.fLog.clear();
    fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeSpectrogram, true);
    // The types are a bit mask: the spectrum, bit 1, is on from the start, and the spectrogram
    // adds bit 2, making 3.
    EXPECT_EQ(fGraph->GetAnalysisTypes(), 3u);
    EXPECT_TRUE(fInterface.fHub->IsRunning());
    EXPECT_EQ(fConsole.fLog, (std::vector<std::string>{"selected none"}));
}

TEST_F(EQGraph, TheMouseOverTheGraphDrawsTheHandlesBoldWhileASpectrogramRuns)
{
    PictureWindow window(300, 120);
    fGraph->PlaceInView(window.Root(), 0, 0);
    fGraph->Resize(Zorbine::Size{300, 120});
    fGraph->ShowHide(true);
    fGraph->DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, Zorbine::Point{5, 5}, 0);
    EXPECT_FALSE(fGraph->GetBandPoint(2)->GetBold()) << "no spectrogram";
    // The mouse has to leave first. Further moves inside are ignored, so without this the next one
    // would not count as entering.
    fGraph->DoMousePosition(Zorbine::View::kMouseLeft, Zorbine::Point{5, 5}, 0);
    fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeSpectrogram, true);
    // Switching the spectrogram on has just logged a selection of its own, which would spoil the
    // exact comparison below.
    fConsole.fLog.clear();
    fGraph->DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, Zorbine::Point{5, 5}, 0);
    for (unsigned long band = 0; band < 7; ++band)
        EXPECT_TRUE(fGraph->GetBandPoint(band)->GetBold()) << band;
    EXPECT_EQ(fConsole.fLog, (std::vector<std::string>{"selected none"}));
    fGraph->DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, Zorbine::Point{6, 6}, 0);
    EXPECT_EQ(fConsole.fLog.size(), 1u) << "moving inside changes nothing";
    fGraph->DoMousePosition(Zorbine::View::kMouseLeft, Zorbine::Point{6, 6}, 0);
    EXPECT_FALSE(fGraph->GetBandPoint(4)->GetBold());
}

TEST_F(EQGraph, TheHubFeedsTheSpectrumCurveFromTheGenerator)
{
    fGraph->Resize(Zorbine::Size{232, 71});
    // On the screen, as the EQ page shows it: a hidden graph needs no analysis.
    fGraph->Zorbine::View::ShowHide(true);
    // The qualified call above runs the base view's ShowHide and skips any override. Analysis is
    // started and the graph registered with the hub before the signal runs, as spectra reach the
    // curve through that registration.
    fGraph->StartAnalysis(true);
    fInterface.fHub->SetSmallGraph(fGraph.get());
    SimScopeSignal sine{.waveform = SimScopeSignal::kSine, .frequency = 1000, .amplitude = 0.5};
    fInterface.Run(sine, 6);
    GraphData* fft = fGraph->GetFFTCurve();
    const unsigned long n = fft->GetCount();
    float const* y = fft->GetY();
    const auto top = std::max_element(y, y + n) - y;
    EXPECT_NEAR(fft->GetX()[top], 1000.0f, 60.0f) << "the spectrum peaks at the generator's frequency";
    // Half scale is about -6 dB, or 18 on the EQ axis. The bound of -6 leaves 24 dB of room for
    // what the analysis spreads or loses.
    EXPECT_GT(y[top], 24.0f - 30.0f) << "a half-scale sine, 24 dB up the EQ axis";
    EXPECT_LT(y[n - 1], y[top] - 40.0f);

    // Paused, the curve stands still.
    std::vector<float> before(y, y + n);
    fGraph->SetPauseAnalysis(true);
    fInterface.Run(SimScopeSignal{.waveform = SimScopeSignal::kSine, .frequency = 5000, .amplitude = 0.5}, 3);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), y));
    fGraph->SetPauseAnalysis(false);
    fInterface.Run(SimScopeSignal{.waveform = SimScopeSignal::kSine, .frequency = 5000, .amplitude = 0.5}, 6);
    const auto moved = std::max_element(y, y + n) - y;
    EXPECT_NEAR(fft->GetX()[moved], 5000.0f, 300.0f);
}

TEST_F(EQGraph, WithoutTheDevicesAnalysisTheDisplaysAreBlank)
{
    // A graph of no device has no map to build: the hub's spectra never reach its curve.
    KQEQGraphView lone(nullptr, nullptr, nullptr, fInterface.fHub.get(), 4);
    EXPECT_FALSE(lone.GetDisplayMapBuilt());
    EXPECT_EQ(lone.GetSampleRate(), 44100.0f);
    lone.StartAnalysis(true);
    fInterface.Feed(16384, 1000);
    // This graph is not registered with the hub, so the end of the callback is delivered by hand.
    lone.EndOfCallBack(fInterface.Processor(), 16384, 1, 1);
    GraphData* fft = lone.GetFFTCurve();
    // A blank point is -151, one below the axis minimum of -150, so it lies off the bottom of the
    // plot.
    EXPECT_TRUE(
        std::all_of(fft->GetY(), fft->GetY() + fft->GetCount(), [](float v) { return v == -151.0f; }));
}

} // namespace
