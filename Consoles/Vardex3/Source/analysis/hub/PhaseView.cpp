/*
 * Plots the phase of each transform bin against its frequency in a graph pane with two axis lines.
 * The phase data set holds phase in X, level in Z and a precomputed position in Y; EndOfCallBack
 * has the processor fill X and Z, while SetupTransformToDispIxMap fills Y. Y depends on the sample
 * rate, coordinates and scale, and in rectangular coordinates also on the pane's height and
 * limits, so it has to be rebuilt when these change. Plot styles take the colour map, floor and
 * largest phase step when they are built, so a change to one of them means a new style.
 */
#include "hub/PhaseView.h"

#include "hub/KQEQAnalysisController.h"
#include "hub/ScopeParts.h"

#include "analysis/AnalysisConstants.h"
#include "analysis/ColorMap.h"
#include "controls/ConsoleSkin.h"
#include "graph/GraphData.h"
#include "graph/GraphPane.h"
#include "graph/GraphPlotStyle.h"
#include "graph/GraphTickStyle.h"

#include "model/Device.h"
#include "model/Value.h"

#include "UI/DrawingContext.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

namespace
{
constexpr float kTickAlpha = 0.3f;
constexpr unsigned long kPhaseDeviceSampleRate = 5;
constexpr float kShortTickLength = 5.0f;
// pi and 2 pi computed in double precision, stored as single precision (2 pi is 6.2831855).
constexpr float kPiF = float(std::numbers::pi);
constexpr float kTwoPiF = float(2.0 * std::numbers::pi);

void SetLine(GraphData& line, float x0, float x1, float y0, float y1)
{
    line.Resize(2, 2);
    line.GetX()[0] = x0;
    line.GetX()[1] = x1;
    line.GetY()[0] = y0;
    line.GetY()[1] = y1;
}
} // namespace

PhaseView::PhaseView(Device* device, Zorbine::View*, KQEQAnalysisControllerClient* client)
    : fDevice(device), fClient(client)
{
    // The pane comes first because the steps below add to it. Without a device the vertical limits
    // are 10 and 22050.
    MakePane(*this, -kTwoPiF, kTwoPiF, kLowestFrequency, GetSampleRate() * 0.5f, true);
    GraphPane& pane = *fGraphPane;
    RebuildAxes();

    auto horizontal = TwoPointLine(-1, 1, 0, 0);
    // The plain pointer is taken before the move, which hands the line to the pane and empties the
    // unique_ptr. The length of 1 each way lasts until RebuildAxesData sets the real one.
    fHorizontalAxis = horizontal.get();
    pane.AddDataSet(std::move(horizontal), std::make_unique<StraightLinePlotStyle>(kRGBAWhite, 1.0f));
    auto vertical = TwoPointLine(0, 0, -1, 1);
    fVerticalAxis = vertical.get();
    pane.AddDataSet(std::move(vertical), std::make_unique<StraightLinePlotStyle>(kRGBAWhite, 1.0f));

    auto phase = std::make_unique<GraphData>(0, 0, 0);
    phase->Resize(kBins, 3);
    fPhaseData = phase.get();
    pane.AddDataSet(std::move(phase),
                    std::make_unique<PhaseScatterPlot>(std::make_unique<SimpleColorMap>(kRGBAWhite), fFloor,
                                                       fMaxDeltaTheta));
    InitializePhaseData();
    SetupTransformToDispIxMap();
}

PhaseView::~PhaseView()
{
    // The pane is destroyed while the view it was placed in is still whole. The data set pointers
    // must not be used after this.
    fGraphPane.reset();
}

void PhaseView::DoDraw(Zorbine::DrawingContext& context)
{
    context.FillRect(GetLocalRect(), kRGBABlack);
}

float PhaseView::GetSampleRate() const
{
    // A rate that is not a positive number (a device not yet told its rate) would leave no
    // frequency range: it counts as none.
    if (fDevice != nullptr)
        if (Value* rate = fDevice->GetDeviceValueByName(kPhaseDeviceSampleRate))
            if (const float r = rate->GetUIControlValue(); std::isfinite(r) && r > kLowestFrequency)
                return r;
    return kDefaultSampleRate;
}

// ---- the phase data set

void PhaseView::InitializePhaseData()
{
    // Each bin starts at phase 0 and at the silent level; the Y values are left to
    // SetupTransformToDispIxMap.
    std::fill_n(fPhaseData->GetX(), kBins, 0.0f);
    std::fill_n(fPhaseData->GetZ(), kBins, kSilentLevel);
}

void PhaseView::SetupTransformToDispIxMap()
{
    if (fPhaseData == nullptr)
        return;
    float* y = fPhaseData->GetY();
    const double half = double(GetSampleRate()) * 0.5;
    // At 44100 Hz a bin is 22050 / 8192, about 2.69 Hz, wide.
    const double binWidth = half / double(kBins);
    if (!fPolarCoordinates)
    {
        // The pixel row of each bin from the top; bins outside the range fall outside the pane.
        const double height = fGraphPane->GetHeight();
        GraphAxis const& axis = fGraphPane->GetYAxis();
        for (unsigned long i = 0; i < kBins; ++i)
            y[i] = float(
                std::floor((1.0 - double(axis.GetFractionFromCoord(float(double(i) * binWidth)))) * height));
        return;
    }
    // In polar coordinates Y is a radius in Hz, not a pixel row, so neither the pane's height nor
    // its limits enter.
    for (unsigned long i = 0; i < kBins; ++i)
        y[i] = float(double(i) * binWidth);
    if (!fLinearScale)
    {
        // Radii in decades. Bin 0 (0 Hz) would be log10 0, not a number a style can place: it
        // takes the radius of 1 Hz, where the logarithmic axis puts everything below 1.
        y[0] = 0.0f;
        // At 44100 Hz bin 100 lies at about 269 Hz and gets radius 2.43.
        for (unsigned long i = 1; i < kBins; ++i)
            y[i] = std::log10(y[i]);
    }
}

// ---- the per-batch step

void PhaseView::EndOfCallBack(FFTProcessor& processor, unsigned long, unsigned long, unsigned long transforms)
{
    // The processor writes straight into the plot's arrays. While paused the call is skipped by
    // the short circuit, so the last picture stays and can still be redrawn in another style or
    // range.
    if (transforms != 0 && !fPaused &&
        processor.GetCurrentTransform(std::span<float>(fPhaseData->GetZ(), kBins),
                                      std::span<float>(fPhaseData->GetX(), kBins)))
        fDataChanged = true;
    // Positions and axis lines are refreshed before the phase plot is updated below, so that it
    // uses the new positions. RebuildAxesData raises fAxesChanged again, which is why the flags
    // are cleared only after the drawing.
    if (fAxesChanged)
    {
        SetupTransformToDispIxMap();
        RebuildAxesData();
        fGraphPane->UpdatePlot(fHorizontalAxis);
        fGraphPane->UpdatePlot(fVerticalAxis);
    }
    const bool drawn = fViewMode <= kScatter;
    if (fDataChanged && drawn)
        fGraphPane->UpdatePlot(fPhaseData);
    // However many setters ran since the last batch, the graph is updated once here.
    if ((fDataChanged || fAxesChanged) && drawn)
        fGraphPane->UpdateGraph();
    fDataChanged = false;
    fAxesChanged = false;
    // The meter is fed even while paused or when the batch brought no new transform.
    if (fCorrelationMeter != nullptr)
        fCorrelationMeter->SetCorrelation(processor.GetCorrelationCoefficient());
}

// ---- geometry and axes

void PhaseView::Resize(Zorbine::Size size)
{
    // The pane must have its new height before the pixel rows are worked out from it.
    FitPane(*this, size);
    SetupTransformToDispIxMap();
}

float PhaseView::HalfRangeX() const
{
    // The pane opens at 2 pi either side, which is zoom 0.5 against this half-range of pi.
    return fPolarCoordinates ? GetSampleRate() * 0.5f : kPiF;
}

float PhaseView::HalfRangeY() const
{
    const float half = GetSampleRate() * 0.5f;
    // At 44100 Hz the rectangular half-range is (22050 - 10) / 2 = 11020, so zoom 1 around 11030
    // shows exactly 10 to 22050.
    return fPolarCoordinates ? half : (half - kLowestFrequency) * 0.5f;
}

void PhaseView::RebuildAxesData()
{
    if (fHorizontalAxis == nullptr || fVerticalAxis == nullptr)
        return;
    const float half = GetSampleRate() * 0.5f;
    const float across = fPolarCoordinates ? half : kPiF;
    SetLine(*fHorizontalAxis, -across, across, 0, 0);
    SetLine(*fVerticalAxis, 0, 0, -half, half);
    // The new lines reach the screen in the next batch, which updates both plots when this flag is
    // set.
    fAxesChanged = true;
}

void PhaseView::ApplyTickStyles()
{
    // At brightness 0.5 the ticks get 0.15, while ApplyAxesBrightness gives the two axis lines the
    // full 0.5.
    const Zorbine::RGBAColor colour = WhiteAt(kTickAlpha * fAxesBrightness);
    const bool shortMarks = fPolarCoordinates && !fLinearScale;
    for (bool xAxis : {true, false})
    {
        // Each axis needs a style of its own, because the move gives the object away.
        std::unique_ptr<GraphTickStyle> style;
        if (shortMarks)
            style = std::make_unique<ShortTickStyle>(colour, 1.0f, kShortTickLength);
        else
            style = std::make_unique<FullLineTickStyle>(colour, 1.0f);
        if (xAxis)
            fGraphPane->SetXTickStyle(std::move(style));
        else
            fGraphPane->SetYTickStyle(std::move(style));
    }
}

void PhaseView::RebuildAxes()
{
    ApplyTickStyles();
}

void PhaseView::SetAxesBrightness(float brightness)
{
    fAxesBrightness = brightness;
    ApplyAxesBrightness();
    fAxesChanged = true;
}

void PhaseView::ApplyAxesBrightness()
{
    ApplyTickStyles();
    for (GraphData* axis : {fHorizontalAxis, fVerticalAxis})
        fGraphPane->SetPlotStyle(
            axis, std::make_unique<StraightLinePlotStyle>(WhiteAt(fAxesBrightness), 1.0f), true);
}

// ---- coordinates, drawing and filters

void PhaseView::ResetPlots()
{
    if (fGraphPane == nullptr || fPhaseData == nullptr)
        return;
    std::unique_ptr<ColorMap> map;
    if (fColor == kGrayscale)
        map = std::make_unique<SimpleColorMap>(kRGBAWhite);
    else if (fColor == kColor)
        map = std::make_unique<JetColorMap>();
    std::unique_ptr<GraphPlotStyle> style;
    if (fViewMode == kLine && fPolarCoordinates)
        style = std::make_unique<PolarPhaseLinePlot>(std::move(map), fFloor, fMaxDeltaTheta);
    else if (fViewMode == kLine)
        style = std::make_unique<PhaseLinePlot>(std::move(map), fFloor, fMaxDeltaTheta);
    else if (fViewMode == kScatter && fPolarCoordinates)
        style = std::make_unique<PolarPhaseScatterPlot>(std::move(map), fFloor, fMaxDeltaTheta);
    else if (fViewMode == kScatter)
        style = std::make_unique<PhaseScatterPlot>(std::move(map), fFloor, fMaxDeltaTheta);
    // The style is replaced with the update argument false, so callers mark the data changed to
    // have it shown by the next batch.
    if (style != nullptr)
        fGraphPane->SetPlotStyle(fPhaseData, std::move(style), false);
}

void PhaseView::ApplyScales()
{
    const bool polarLog = fPolarCoordinates && !fLinearScale;
    // The horizontal axis is logarithmic only in polar coordinates, where it carries frequency; in
    // rectangular ones it carries phase and stays linear.
    fGraphPane->SetXAxisLog(polarLog, kMinFFTMagSquared);
    fGraphPane->SetYAxisLog(!fLinearScale, kMinFFTMagSquared);
    fGraphPane->SetPolar(polarLog);
    // This comes last because the pixel rows are read from the vertical axis, whose scale has just
    // been set.
    SetupTransformToDispIxMap();
}

void PhaseView::SetPolarCoordinates(bool polar)
{
    // The flag is set first since each step below reads it. The limits are not touched here;
    // PhaseWindow puts in the range that belongs to the new coordinates.
    fPolarCoordinates = polar;
    ApplyScales();
    ResetPlots();
    RebuildAxes();
    RebuildAxesData();
    fDataChanged = true;
}

void PhaseView::SetLinearScale(bool linear)
{
    fLinearScale = linear;
    ApplyScales();
    RebuildAxes();
    fDataChanged = true;
    fAxesChanged = true;
}

void PhaseView::SetViewMode(eViewMode mode)
{
    fViewMode = mode;
    ResetPlots();
    RebuildAxes();
    fGraphPane->UpdatePlot(fPhaseData);
    fDataChanged = true;
}

void PhaseView::SetColor(eColor color)
{
    fColor = color;
    ResetPlots();
    fDataChanged = true;
}

void PhaseView::SetFloor(float floor)
{
    fFloor = floor;
    ResetPlots();
    fDataChanged = true;
}

void PhaseView::SetMaxDeltaTheta(float delta)
{
    fMaxDeltaTheta = delta;
    ResetPlots();
    fDataChanged = true;
}
