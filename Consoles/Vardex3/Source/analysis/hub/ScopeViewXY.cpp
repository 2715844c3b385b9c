/*
 * Keeps a plot of left against right samples up to date and turns the control settings into plot
 * styles. The processor writes straight into the trace's X and Y arrays through two request
 * objects, so the requests, the trace and the pane share one set of buffers. EndOfCallBack asks
 * for a full window first, falls back to the samples held so far, then redraws what changed and
 * feeds the meters. Nothing is fetched while the request's window length is zero;
 * AdjustClientOffsetsToGraph sets it. The pane must exist before the axes, trace or rulers are
 * touched.
 */
#include "hub/ScopeViewXY.h"

#include "hub/KQEQAnalysisController.h"
#include "hub/ScopeParts.h"

#include "analysis/ColorMap.h"
#include "controls/ConsoleSkin.h"
#include "graph/GraphData.h"
#include "graph/GraphPane.h"
#include "graph/GraphPlotStyle.h"
#include "graph/GraphTickStyle.h"

#include "UI/DrawingContext.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kXYTickAlpha = 0.3f;
constexpr uint32_t kTemplateLength = 1024;
constexpr uint32_t kSearchLimit = 8192;
constexpr uint32_t kSearchTrim = 100;
// The construction style of the trail, replaced by the first ResetPlots.
constexpr unsigned long kFirstTailLength = 3000;
constexpr float kFirstTailDecay = 0.1f;

} // namespace

ScopeViewXY::ScopeViewXY(Device* device, Zorbine::View*, KQEQAnalysisControllerClient* client)
    : fDevice(device), fClient(client),
      fFFTProcessor(client != nullptr ? client->GetFFTProcessor() : nullptr),
      fCurrentRequest(std::make_unique<FFTProcessor::ClientData>()),
      fOlderRequest(std::make_unique<FFTProcessor::ClientData>())
{
    fTriggerInfo = FFTProcessor::TriggerInfo{.fMode = 0,
                                             .fKind = 0,
                                             .fForceDisplay = false,
                                             .fLevel = 0.0f,
                                             .fOnLeft = true,
                                             .fOnRight = false,
                                             .fOnPositive = true,
                                             .fOnNegative = false};
    // The request keeps raw pointers into this object's template arrays, so the view must stay at
    // one address while the request lives. Each array has room for 2048 floats, twice the template
    // length set here.
    FFTProcessor::ClientData& current = *fCurrentRequest;
    current.fTemplate1 = fTemplateLeft.data();
    current.fTemplate2 = fTemplateRight.data();
    current.fTemplateLength = kTemplateLength;
    current.fTriggerSearchLength = kTemplateLength;
    current.fStableSearchLength = 2 * kTemplateLength;

    MakePane(*this, -kInitialRange, kInitialRange, -kInitialRange, kInitialRange, false);
    GraphPane& pane = *fGraphPane;
    RebuildAxes();

    const std::array<std::array<float, 4>, 4> axes{{
        {-1, 1, 0, 0},  // horizontal
        {0, 0, -1, 1},  // vertical
        {-1, 1, -1, 1}, // rising diagonal
        {-1, 1, 1, -1}, // falling diagonal
    }};
    for (size_t i = 0; i < axes.size(); ++i)
    {
        // The raw pointer is taken before the move empties the unique_ptr. The pane then owns the
        // line, and fAxes only refers to it.
        auto axis = TwoPointLine(axes[i][0], axes[i][1], axes[i][2], axes[i][3]);
        fAxes[i] = axis.get();
        pane.AddDataSet(std::move(axis), std::make_unique<StraightLinePlotStyle>(kRGBAWhite, 1.0f));
    }

    auto trace = std::make_unique<GraphData>(-1, 1, kScopeTotalNumSamples);
    fTrace = trace.get();
    pane.AddDataSet(std::move(trace), std::make_unique<XYScatterPlotWithPersistence>(
                                          std::make_unique<SimpleColorMap>(kRGBAWhite), kFirstTailLength,
                                          kFirstTailDecay, 0.0f));
    SetDestinations();

    for (size_t i = 0; i < fRulers.size(); ++i)
        fRulers[i] = pane.AddControlPoint(std::make_unique<RulerControlPoint>(pane));
    for (RulerControlPoint* ruler : fRulers)
        ruler->SetBounds(-float(kScopeNumSamplesPast), float(kScopeNumSamplesFuture), 0, 0);
    for (RulerControlPoint* ruler : fRulers)
        ruler->SetVisible(true);
    // Rulers 1 and 3 start at -1000 and rulers 2 and 4 at 1000, matching the pairs that
    // GraphControlPointChanged keeps together.
    for (size_t i = 0; i < fRulers.size(); ++i)
        fRulers[i]->Set(i % 2 == 0 ? -kRulerStart : kRulerStart, 0);
    // The listener goes on last, so that placing the rulers cannot call back into this view during
    // the set-up.
    for (RulerControlPoint* ruler : fRulers)
        ruler->SetListener(this);
}

ScopeViewXY::~ScopeViewXY()
{
    // The pane goes while the members and base classes are still alive, because its rulers hold
    // this view as their listener. fTrace, fAxes and fRulers dangle from here on.
    fGraphPane.reset();
}

void ScopeViewXY::DoDraw(Zorbine::DrawingContext& context)
{
    context.FillRect(GetLocalRect(), kRGBABlack);
}

// Both requests write into the same two arrays and differ only in offset and length, so either one
// can fill the trace without a copy.
void ScopeViewXY::SetDestinations()
{
    for (FFTProcessor::ClientData* request : {fCurrentRequest.get(), fOlderRequest.get()})
    {
        request->fDest1 = fTrace->GetX();
        request->fDest2 = fTrace->GetY();
    }
}

// ---- the per-batch step

void ScopeViewXY::EndOfCallBack(FFTProcessor const& processor, unsigned long n, unsigned long, unsigned long)
{
    fTriggerInfo.fForceDisplay = false;
    FFTProcessor::ClientData& current = *fCurrentRequest;
    // With a template length of 1024 and n = 512, the trigger search is 512 and the stable search
    // 1536 - 100 = 1436. With n = 0 the stable length is 1024, which is not above the template
    // length, so nothing is trimmed.
    current.fTriggerSearchLength = uint32_t(std::min<unsigned long>(n, kSearchLimit));
    uint32_t stable = uint32_t(std::min<unsigned long>(current.fTemplateLength + n, kSearchLimit));
    current.fStableSearchLength = stable > kTemplateLength ? stable - kSearchTrim : stable;

    // A paused view stands still. Otherwise the trail becomes the newest 88201 sample pairs; while
    // the rings hold fewer, it ends with all they hold (the styles draw the trail's end) and the
    // part before them is silence.
    bool updated = false;
    if (current.fWindowLength != 0 && n != 0 && !fPaused)
    {
        FFTProcessor::ClientData& older = *fOlderRequest;
        if (processor.GetCurrentTimeBuffer(current, fViewInfo, fTriggerInfo, FFTProcessor::kStabilizeNone))
        {
            older.fDestOffset = current.fDestOffset + current.fWindowLength;
            updated = true;
        }
        else if (const uint32_t held = std::min(processor.GetWritePosition(), kScopeTotalNumSamples);
                 held > 0)
        {
            // The cap on held keeps this subtraction from wrapping. With 88201 places and 1000
            // samples held, the offset is 87201 and the samples fill the last 1000 places.
            older.fDestOffset = kScopeTotalNumSamples - held;
            older.fWindowLength = held;
            if (processor.GetOlderTimeBuffer(older, fViewInfo, held))
            {
                // The front is cleared only after the fetch has succeeded, so a failed fetch does
                // not wipe the part of the trail already there.
                std::fill_n(fTrace->GetX(), older.fDestOffset, 0.0f);
                std::fill_n(fTrace->GetY(), older.fDestOffset, 0.0f);
                older.fDestOffset = kScopeTotalNumSamples;
                updated = true;
            }
        }
    }

    const bool drawn = fViewMode <= kScatter;
    if ((updated || fDataChanged) && drawn)
        fGraphPane->UpdatePlot(fTrace);
    if (fAxesChanged)
        for (GraphData* axis : fAxes)
            fGraphPane->UpdatePlot(axis);
    // One UpdateGraph follows the UpdatePlot calls, so several setters used between two batches
    // share a single refresh here.
    if ((updated || fDataChanged || fAxesChanged) && drawn)
        fGraphPane->UpdateGraph();
    fDataChanged = false;
    fAxesChanged = false;

    // The level meters need both pointers and a drawn mode; the correlation meter below is fed in
    // either case, also while the view is paused.
    if (fLevelMeterLeft != nullptr && fLevelMeterRight != nullptr && drawn)
    {
        FFTProcessor::MinMaxValues const& m = *processor.GetMinMax();
        fLevelMeterLeft->SetMinMax(fGraphPane.get(), m.fLeftMin, m.fLeftMax);
        fLevelMeterRight->SetMinMax(fGraphPane.get(), m.fRightMin, m.fRightMax);
    }
    if (fCorrelationMeter != nullptr)
        fCorrelationMeter->SetCorrelation(processor.GetCorrelationCoefficient());
}

// Sets fixed lengths that do not depend on the visible range. The trigger sits after the past
// samples, and the 1024-sample template starts 512 before it, so the trigger falls in its middle.
// The length is clamped as a double because converting an out-of-range double to uint32_t is
// undefined.
void ScopeViewXY::AdjustClientOffsetsToGraph()
{
    FFTProcessor::ClientData& current = *fCurrentRequest;
    current.fTriggerOffset = int(kScopeNumSamplesPast);
    current.fTemplateOffset = int(kScopeNumSamplesPast) - 512;
    current.fStableSearchLength = 2 * kTemplateLength;
    current.fTemplateLength = kTemplateLength;
    current.fDestOffset = 0;
    const double length = double(kScopeNumSamplesPast) + std::ceil(double(kScopeNumSamplesFuture)) + 1;
    current.fWindowLength = uint32_t(std::clamp(length, 0.0, 4294967295.0));
}

// ---- geometry and axes

void ScopeViewXY::Resize(Zorbine::Size size)
{
    FitPane(*this, size);
    AdjustClientOffsetsToGraph();
}

void ScopeViewXY::RebuildAxes()
{
    fGraphPane->GetXTicks().clear();
    GraphTicks& y = fGraphPane->GetYTicks();
    y.clear();
    // Gives nine grid values from -1 to 1 in steps of 0.25; the X list stays empty.
    for (int q = -4; q <= 4; ++q)
        y.push_back(0.25f * float(q));
    fGraphPane->SetXTickStyle(
        std::make_unique<FullLineTickStyle>(WhiteAt(kXYTickAlpha * fAxesBrightness), 1.0f));
    fGraphPane->SetYTickStyle(
        std::make_unique<FullLineTickStyle>(WhiteAt(kXYTickAlpha * fAxesBrightness), 1.0f));
}

void ScopeViewXY::SetAxesBrightness(float brightness)
{
    fAxesBrightness = brightness;
    ApplyAxesBrightness();
    // The new styles are in place already; the flag makes the next EndOfCallBack redraw the axis
    // lines.
    fAxesChanged = true;
}

void ScopeViewXY::ApplyAxesBrightness()
{
    fGraphPane->SetXTickStyle(
        std::make_unique<FullLineTickStyle>(WhiteAt(kXYTickAlpha * fAxesBrightness), 1.0f));
    fGraphPane->SetYTickStyle(
        std::make_unique<FullLineTickStyle>(WhiteAt(kXYTickAlpha * fAxesBrightness), 1.0f));
    for (GraphData* axis : fAxes)
        fGraphPane->SetPlotStyle(
            axis, std::make_unique<StraightLinePlotStyle>(WhiteAt(fAxesBrightness), 1.0f), true);
}

// ---- drawing

void ScopeViewXY::ResetPlots()
{
    if (fGraphPane == nullptr || fTrace == nullptr)
        return;
    // Tail and colour are constructor arguments of the style, so a change of either means building
    // a new one. A mode that is neither lines nor dots builds none, and the trace keeps its
    // present style.
    std::unique_ptr<ColorMap> map;
    if (fColor == kGrayscale)
        map = std::make_unique<SimpleColorMap>(kRGBAWhite);
    else if (fColor == kColor)
        map = std::make_unique<JetColorMap>();
    std::unique_ptr<GraphPlotStyle> style;
    if (fViewMode == kLine)
        style = std::make_unique<XYPlotWithPersistence>(std::move(map), fTailLength, fTailDecay, fTailWarp);
    else if (fViewMode == kScatter)
        style = std::make_unique<XYScatterPlotWithPersistence>(std::move(map), fTailLength, fTailDecay,
                                                               fTailWarp);
    if (style != nullptr)
        fGraphPane->SetPlotStyle(fTrace, std::move(style), false);
}

void ScopeViewXY::SetViewMode(eViewMode mode)
{
    fViewMode = mode;
    if (mode <= kScatter)
    {
        fViewInfo = FFTProcessor::ViewInfo{.fSource = 0, .fShowLeft = true, .fShowRight = true};
        const Zorbine::Size size = GetDimensions();
        const Zorbine::Rect box{0, 0, size.width, size.height};
        fGraphPane->PreSetBox(box);
        fGraphPane->SetDimensions(size.width, size.height);
        fGraphPane->PostSetBox(box);
        fGraphPane->SetPlotVisible(fTrace, true);
        SetDestinations();
    }
    ResetPlots();
    fGraphPane->UpdatePlot(fTrace);
}

void ScopeViewXY::SetColor(eColor color)
{
    fColor = color;
    ResetPlots();
    fDataChanged = true;
}

void ScopeViewXY::SetTailLength(unsigned long length)
{
    // Capped rather than cut off: where unsigned long has 64 bits, 0x100000000 would otherwise
    // turn into a length of 0.
    fTailLength = uint32_t(std::min<unsigned long>(length, 0xFFFFFFFFul));
    ResetPlots();
    fDataChanged = true;
}

void ScopeViewXY::SetTailDecay(float decay)
{
    fTailDecay = decay;
    ResetPlots();
    fDataChanged = true;
}

void ScopeViewXY::SetTailWarp(float warp)
{
    fTailWarp = warp;
    ResetPlots();
    fDataChanged = true;
}

// ---- the window's controls

void ScopeViewXY::SetTriggerButtonDown(bool down)
{
    fTriggerButtonDown = down;
    // The pressed flag is only set here, so a short press stays recorded after the button is up
    // again.
    if (down)
        fTriggerButtonPressed = true;
}

void ScopeViewXY::SetScopeLevelMeters(ScopeLevelMeter* left, ScopeLevelMeter* right)
{
    fLevelMeterLeft = left;
    fLevelMeterRight = right;
}

void ScopeViewXY::GraphControlPointChanged(GraphControlPoint* point, float, float)
{
    // Rulers 1 and 3 move together, and so do 2 and 4.
    static constexpr int kPartner[4] = {2, 3, 0, 1};
    for (size_t i = 0; i < fRulers.size(); ++i)
        if (point != nullptr && point == fRulers[i])
        {
            // The partner moves before the readout is computed from rulers 1 and 2. Dragging ruler
            // 3 therefore still reports the right pair, because ruler 1 has already followed it.
            fRulers[size_t(kPartner[i])]->MoveTo(point->GetX(), 0);
            break;
        }
    if (fRulerReadout != nullptr)
    {
        const float a = fRulers[0]->GetX(), b = fRulers[1]->GetX();
        fRulerReadout->RulersChanged(b < a ? b : a, b < a ? a : b);
    }
}
