/*
 * Builds and steers the oscilloscope's two graph panes: their lines, traces, rulers, tick grids,
 * layout and axis ranges. Data sets and rulers are handed over to the panes, while the view keeps
 * raw pointers so that it can edit points, styles and visibility in place. Captured samples land
 * directly in the traces through the records fCurrent and fContinuation; SetViewMode picks their
 * destinations, and the right edge of the X range decides how long a window fCurrent asks for.
 * Range setters write both panes alike and only raise dirty flags, which the next EndOfCallBack
 * turns into plot updates and then clears.
 */
#include "hub/ScopeView.h"

#include "hub/KQEQAnalysisController.h"
#include "hub/ScopeParts.h"

#include "analysis/AnalysisConstants.h"
#include "controls/ConsoleSkin.h"
#include "graph/GraphBkgd.h"
#include "graph/GraphData.h"
#include "graph/GraphPane.h"
#include "graph/GraphPlotStyle.h"
#include "graph/GraphTickStyle.h"

#include "UI/AbsoluteTime.h"
#include "UI/DrawingContext.h"

#include <cmath>

namespace
{
constexpr float kInitialXRange = 3000.0f;
constexpr float kRulerStart = 1000.0f;
constexpr float kTriggerLineReach = 4.0f; // beyond the visible range: the line spans the pane
constexpr float kScopeTickAlpha = 0.3f;

// Lays a pane out through its box-setting sequence, which recomputes its plots.
void SetBox(GraphPane& pane, Zorbine::Rect const& box)
{
    pane.PreSetBox(box);
    pane.MoveTo(box.x, box.y);
    pane.SetDimensions(box.width, box.height);
    pane.PostSetBox(box);
}
} // namespace

ScopeView::ScopeView(Device* device, Zorbine::View*, KQEQAnalysisControllerClient* controller)
    : fDevice(device), fController(controller),
      fFFT(controller != nullptr ? controller->GetFFTProcessor() : nullptr),
      fCurrent(std::make_unique<FFTProcessor::ClientData>()),
      fContinuation(std::make_unique<FFTProcessor::ClientData>()), fClock(&Zorbine::GetAbsoluteTime)
{
    // These are starting values: AdjustClientOffsetsToGraph sets the window and offsets on each
    // resize or X range change, and EndOfCallBack sets the template and stable search lengths for
    // each batch. Until then the window length of 0 keeps EndOfCallBack from capturing.
    FFTProcessor::ClientData& current = *fCurrent;
    current.fDestOffset = 0;
    current.fWindowLength = 0;
    current.fTriggerOffset = 0;
    current.fTemplateOffset = 0;
    current.fTemplateLength = kBaseSearchLength;      // new-sample count
    current.fTriggerSearchLength = kBaseSearchLength; // base search length
    current.fStableSearchLength = 2 * kBaseSearchLength;
    // The templates are arrays inside the view itself, so the record's pointers hold only while
    // the view stays where it is; it cannot be copied.
    current.fTemplate1 = fWork1.data();
    current.fTemplate2 = fWork2.data();

    for (auto* pane : {&fTopPane, &fBottomPane})
    {
        *pane = std::make_unique<GraphPane>(nullptr);
        GraphPane& p = **pane;
        p.SetBackground(std::make_unique<SolidGraphBitmapBkgd>(kRGBABlack));
        p.PlaceInView(this, 0, 0);
        p.ShowHide(true);
        p.AllowMultiSelections(true);
        p.SetXMin(-kInitialXRange, false);
        p.SetXMax(kInitialXRange, false);
        p.SetYMin(-1, false);
        p.SetYMax(1, false);
        p.SetXAxisLog(false, 1.0f);
        p.SetYAxisLog(false, 1.0f);
    }
    // Needs both panes, since it writes ticks and tick styles into each.
    RebuildAxes();

    GraphPane* panes[2] = {fTopPane.get(), fBottomPane.get()};
    for (int i = 0; i < 2; ++i)
    {
        auto zero = TwoPointLine(-float(kPast), float(kFuture), 0, 0);
        // The raw pointer is taken before the move, because the unique_ptr is empty afterwards.
        fZeroLines[i] = zero.get();
        panes[i]->AddDataSet(std::move(zero),
                             std::make_unique<StraightLineBitmapPlotStyle>(kAxisColor, false));
    }
    for (int i = 0; i < 2; ++i)
    {
        auto line = TwoPointLine(0, 0, -kTriggerLineReach, kTriggerLineReach);
        fTriggerLines[i] = line.get();
        panes[i]->AddDataSet(std::move(line),
                             std::make_unique<StraightLineBitmapPlotStyle>(kAxisColor, true));
    }
    for (int i = 0; i < 4; ++i)
    {
        auto level = TwoPointLine(-float(kPast), float(kFuture), 0, 0);
        fLevelLines[i] = level.get();
        panes[i / 2]->AddDataSet(std::move(level),
                                 std::make_unique<StraightLineBitmapPlotStyle>(kRGBABlue, false));
    }
    SetTriggerValue(0);
    // Hides the negative level lines, which works only once they have been added to their panes.
    SetTriggerOnMagnitude(false);
    for (int i = 0; i < 3; ++i)
    {
        // One point per sample: 88201 points from -44100 to 44100, so index 44100 is the trigger
        // point at X = 0 and a sample's index is its X plus 44100.
        auto trace = std::make_unique<GraphData>(-float(kPast), float(kFuture), kPoints);
        fTraces[i] = trace.get();
        panes[i < 2 ? 0 : 1]->AddDataSet(std::move(trace),
                                         std::make_unique<LinePlotBitmapStyleAntialiased>(kRGBAWhite));
    }
    fCurrent->fDest1 = fContinuation->fDest1 = fTraces[0]->GetY();
    fCurrent->fDest2 = fContinuation->fDest2 = fTraces[1]->GetY();

    for (int i = 0; i < 4; ++i)
    {
        // Only the ruler's own bounds hold it: it may lie outside the visible range.
        auto ruler = std::make_unique<RulerControlPoint>(*panes[i / 2]);
        // The equal Y bounds of 0 leave only sideways movement.
        ruler->SetBounds(-float(kPast), float(kFuture), 0, 0);
        ruler->SetVisible(true);
        ruler->MoveTo(i % 2 == 0 ? -kRulerStart : kRulerStart, 0);
        // The listener comes last, and MoveTo does not report, so no callback can arrive while
        // fRulers still has empty entries.
        ruler->SetListener(this);
        fRulers[i] = panes[i / 2]->AddControlPoint(std::move(ruler));
    }
}

ScopeView::~ScopeView()
{
    // Dropping the panes here, not in the implicit member destruction, means that the view they
    // were placed in and its other members still exist while they go.
    fBottomPane.reset();
    fTopPane.reset();
}

void ScopeView::DoDraw(Zorbine::DrawingContext& context)
{
    context.FillRect(GetLocalRect(), kRGBABlack);
}

// ---- layout

void ScopeView::LayOutPanes(float w, float h)
{
    if (fViewMode == kViewSplitScreen)
    {
        // Rounding down above and up below keeps both panes on whole pixels and equally high. For
        // h = 301 the top pane takes rows 0 to 149 and the lower one starts at 151 with height
        // 150, leaving row 150 as a gap; for h = 300 they meet.
        SetBox(*fTopPane, Zorbine::Rect{0, 0, w, std::floor(h / 2)});
        const float lower = std::ceil(h / 2);
        SetBox(*fBottomPane, Zorbine::Rect{0, lower, w, h - lower});
        return;
    }
    SetBox(*fTopPane, Zorbine::Rect{0, 0, w, h});
}

void ScopeView::SetOutputs(float* left, float* right)
{
    // Both records get the same arrays because the continuation carries on, further to the right,
    // the sweep that the current record began. A null pointer stands for a channel the mode does
    // not draw.
    fCurrent->fDest1 = fContinuation->fDest1 = left;
    fCurrent->fDest2 = fContinuation->fDest2 = right;
}

void ScopeView::SetViewMode(eViewMode mode)
{
    // Must be stored before LayOutPanes runs, which reads it to choose between one pane and two.
    fViewMode = mode;
    // Indexed by eViewMode, so the rows must keep the order of that enum.
    static constexpr FFTProcessor::ViewInfo kInfo[] = {
        {.fSource = 0, .fShowLeft = true, .fShowRight = false},
        {.fSource = 0, .fShowLeft = false, .fShowRight = true},
        {.fSource = 0, .fShowLeft = true, .fShowRight = true},
        {.fSource = 0, .fShowLeft = true, .fShowRight = true},
        {.fSource = 1, .fShowLeft = true, .fShowRight = true},
        {.fSource = 2, .fShowLeft = true, .fShowRight = true},
    };
    // A value beyond the last mode takes the split-screen row instead of reading past the table.
    fViewInfo = kInfo[mode <= kViewSubtract ? mode : kViewSplitScreen];
    const Zorbine::Size size = GetDimensions();
    fBottomPane->ShowHide(mode == kViewSplitScreen);
    LayOutPanes(size.width, size.height);

    const bool shared = mode == kViewShared;
    // Trace 0 serves every mode but the right channel alone, trace 1 the right channel in the top
    // pane, and trace 2 the right channel in the bottom pane.
    const bool one = mode != kViewRight, two = mode == kViewRight || shared, three = mode == kViewSplitScreen;
    fTopPane->SetPlotVisible(fTraces[0], one);
    fTopPane->SetPlotVisible(fTraces[1], two);
    fBottomPane->SetPlotVisible(fTraces[2], three);
    // The style is set on every mode change, so a trace coloured for the shared view turns white
    // again in the next mode that shows it.
    if (one)
        fTopPane->SetPlotStyle(
            fTraces[0],
            std::make_unique<LinePlotBitmapStyleAntialiased>(shared ? kScopeTraceGreen : kRGBAWhite), false);
    if (two)
        fTopPane->SetPlotStyle(
            fTraces[1],
            std::make_unique<LinePlotBitmapStyleAntialiased>(shared ? kScopeTraceRed : kRGBAWhite), false);
    switch (mode)
    {
    case kViewRight:
        SetOutputs(nullptr, fTraces[1]->GetY());
        break;
    case kViewSplitScreen:
        SetOutputs(fTraces[0]->GetY(), fTraces[2]->GetY());
        break;
    case kViewShared:
        SetOutputs(fTraces[0]->GetY(), fTraces[1]->GetY());
        break;
    // Left, sum and difference each yield a single curve, drawn by trace 0.
    default:
        SetOutputs(fTraces[0]->GetY(), nullptr);
        break;
    }
}

void ScopeView::Resize(Zorbine::Size size)
{
    // Whole pixel sizes are what the split in LayOutPanes starts from.
    const float w = std::floor(size.width), h = std::floor(size.height);
    SetDimensions(w, h);
    LayOutPanes(w, h);
    AdjustClientOffsetsToGraph();
}

void ScopeView::AdjustClientOffsetsToGraph()
{
    // Nothing right of the visible edge is asked for at capture, so a sweep need not wait for
    // samples that would not be seen. The top pane speaks for both, as SetXRange keeps their
    // ranges equal.
    const double reach = std::ceil(std::min(double(kFuture), double(fTopPane->GetXMax())));
    // Counts from X = -44100 up to and including the edge: with a maximum of 3000 that is 44100 +
    // 3000 + 1 = 47101 points. The continuation then has 88201 - 47101 = 41100 points left to
    // fill.
    const double count = double(kPast) + reach + 1;
    FFTProcessor::ClientData& current = *fCurrent;
    current.fDestOffset = 0;
    // An edge left of all kept samples gives a count of 0 or less; testing before the cast avoids
    // converting a negative number to unsigned, and length 0 makes EndOfCallBack skip the capture.
    current.fWindowLength = count > 0 ? uint32_t(count) : 0;
    // The trigger belongs at the trace index whose X is 0.
    current.fTriggerOffset = int(kPast);
    current.fTemplateOffset = int(kPreTriggerMargin);
    current.fTriggerSearchLength = kBaseSearchLength;
    current.fStableSearchLength = 2 * kBaseSearchLength;
}

// ---- axes

void ScopeView::SetXRange(float low, float high)
{
    for (GraphPane* p : {fTopPane.get(), fBottomPane.get()})
    {
        p->SetXMin(low, false);
        p->SetXMax(high, false);
    }
    // Has to follow the new maximum, from which the window length is worked out.
    AdjustClientOffsetsToGraph();
    MarkDirty();
}

void ScopeView::SetYRange(float low, float high)
{
    for (GraphPane* p : {fTopPane.get(), fBottomPane.get()})
    {
        p->SetYMin(low, false);
        p->SetYMax(high, false);
    }
    MarkDirty();
}

void ScopeView::SetXMin(float x)
{
    SetXRange(x, fTopPane->GetXMax());
}

void ScopeView::SetXMax(float x)
{
    SetXRange(fTopPane->GetXMin(), x);
}

float ScopeView::GetXMin() const
{
    return fTopPane->GetXMin();
}

float ScopeView::GetXMax() const
{
    return fTopPane->GetXMax();
}

float ScopeView::GetXPos() const
{
    return GetXMin() + (GetXMax() - GetXMin()) * 0.5f;
}

float ScopeView::GetXZoom() const
{
    // A pane 600 pixels wide showing -3000 to 3000 gives 0.1 pixels per sample. The range must not
    // be empty.
    return fTopPane->GetWidth() / (GetXMax() - GetXMin());
}

void ScopeView::SetXZoom(float zoom)
{
    // The centre is read before the range changes, so zooming keeps it in place. With 600 pixels
    // and a zoom of 0.2, half is 1500 samples; the zoom must not be 0.
    const float centre = GetXPos(), half = fTopPane->GetWidth() / (2 * zoom);
    SetXRange(centre - half, centre + half);
}

void ScopeView::SetXPos(float position)
{
    // Half the present range, recovered from the zoom, so that the move keeps the scale.
    const float half = fTopPane->GetWidth() / (2 * GetXZoom());
    SetXRange(position - half, position + half);
}

void ScopeView::SetYMin(float y)
{
    SetYRange(y, fTopPane->GetYMax());
}

void ScopeView::SetYMax(float y)
{
    SetYRange(fTopPane->GetYMin(), y);
}

float ScopeView::GetYMin(bool top) const
{
    return GetPane(top)->GetYMin();
}

float ScopeView::GetYMax(bool top) const
{
    return GetPane(top)->GetYMax();
}

float ScopeView::GetYPos(bool top) const
{
    return GetYMin(top) + (GetYMax(top) - GetYMin(top)) * 0.5f;
}

float ScopeView::GetYZoom(bool top) const
{
    // The range -1 to 1 spans 2 and gives zoom 1; -0.5 to 0.5 gives 2.
    return 2 / (GetYMax(top) - GetYMin(top));
}

void ScopeView::SetYZoom(float zoom)
{
    const float centre = GetYPos(true);
    // Half the range is 1 / zoom, the inverse of GetYZoom, so the zoom must not be 0.
    SetYRange(centre - 1 / zoom, centre + 1 / zoom);
}

void ScopeView::SetYPos(float position)
{
    const float zoom = GetYZoom(true);
    SetYRange(position - 1 / zoom, position + 1 / zoom);
}

Zorbine::Rect ScopeView::GetGraphRect(bool top) const
{
    return GetPane(top)->GetRect();
}

float ScopeView::XToPixel(float x) const
{
    return fTopPane->GetXAxis().GetFractionFromCoord(x) * fTopPane->GetWidth();
}

float ScopeView::YToPixel(float y, bool top) const
{
    GraphPane const* pane = GetPane(top);
    // The axis fraction grows upwards but pixel rows grow downwards, hence the 1 minus: the axis
    // maximum falls on row 0.
    const float row = (1 - pane->GetYAxis().GetFractionFromCoord(y)) * pane->GetHeight();
    if (top)
        return row;
    const Zorbine::Rect frame = pane->GetRect();
    // The lower pane's row is shifted by its upper edge to become a row of the whole view. If the
    // rectangle has a negative height, that edge is y + height.
    return row + (frame.height < 0 ? frame.y + frame.height : frame.y);
}

void ScopeView::SetXAxisTicks(std::vector<float> const& ticks)
{
    for (GraphPane* p : {fTopPane.get(), fBottomPane.get()})
        p->GetXTicks().assign(ticks.begin(), ticks.end());
}

void ScopeView::RebuildAxes()
{
    std::vector<float> x;
    // Fine steps of 100 samples close to the trigger, then steps of 1000 over the whole stored
    // range.
    for (int t = -900; t <= 900; t += 100)
        x.push_back(float(t));
    for (int t = -44000; t <= 44000; t += 1000)
        x.push_back(float(t));
    std::vector<float> y;
    for (int q = -4; q <= 4; ++q)
        y.push_back(0.25f * float(q));
    for (GraphPane* p : {fTopPane.get(), fBottomPane.get()})
    {
        p->GetXTicks() = x;
        p->GetYTicks() = y;
        p->SetXTickStyle(
            std::make_unique<FullLineTickBitmapStyle>(WhiteAt(kScopeTickAlpha * fAxesBrightness), 1.0f));
        p->SetYTickStyle(
            std::make_unique<FullLineTickBitmapStyle>(WhiteAt(kScopeTickAlpha * fAxesBrightness), 1.0f));
    }
}

void ScopeView::SetAxesBrightness(float brightness)
{
    fAxesBrightness = brightness;
    ApplyAxesBrightness();
}

void ScopeView::ApplyAxesBrightness()
{
    // Lines take the brightness as their opacity and ticks take 0.3 of it: brightness 0.5 gives
    // 0.5 and 0.15.
    GraphPane* panes[2] = {fTopPane.get(), fBottomPane.get()};
    for (int i = 0; i < 2; ++i)
    {
        panes[i]->SetXTickStyle(
            std::make_unique<FullLineTickBitmapStyle>(WhiteAt(kScopeTickAlpha * fAxesBrightness), 1.0f));
        panes[i]->SetYTickStyle(
            std::make_unique<FullLineTickBitmapStyle>(WhiteAt(kScopeTickAlpha * fAxesBrightness), 1.0f));
        panes[i]->SetPlotStyle(fZeroLines[i],
                               std::make_unique<StraightLineBitmapPlotStyle>(WhiteAt(fAxesBrightness), false),
                               false);
        panes[i]->SetPlotStyle(fTriggerLines[i],
                               std::make_unique<StraightLineBitmapPlotStyle>(WhiteAt(fAxesBrightness), true),
                               false);
    }
    // The samples are unchanged, so the traces need no update; this flag alone makes the next
    // batch redraw the graph.
    fLinesDirty = true;
}

// ---- trigger lines

void ScopeView::SetTriggerValue(float level)
{
    fTrigger.fLevel = level;
    for (int i = 0; i < 4; ++i)
    {
        if (fLevelLines[i] == nullptr)
            continue;
        // Even lines take the level and odd ones its negative: 0.25 gives 0.25 and -0.25. Hidden
        // negative lines are moved too, so they are already in place when SetTriggerOnMagnitude
        // shows them.
        const float y = i % 2 == 0 ? level : -level;
        fLevelLines[i]->GetY()[0] = y;
        fLevelLines[i]->GetY()[1] = y;
    }
    fLinesDirty = true;
}

void ScopeView::SetTriggerOnMagnitude(bool on)
{
    fTrigger.fKind = on ? 2 : 0;
    fTopPane->SetPlotVisible(fLevelLines[1], on);
    fBottomPane->SetPlotVisible(fLevelLines[3], on);
    fLinesDirty = true;
}

// ---- rulers

void ScopeView::GraphControlPointChanged(GraphControlPoint* point, float, float)
{
    // The first rulers of the two panes move together, and so do the second ones.
    for (int i = 0; i < 4; ++i)
        if (point == fRulers[i])
        {
            // Flipping bit 1 pairs 0 with 2 and 1 with 3. MoveTo does not report to the listener,
            // so the partner's move does not call back into this method.
            fRulers[i ^ 2]->MoveTo(point->GetX(), 0);
            break;
        }
    if (fRulerReadout != nullptr)
    {
        // Reading the top pane's rulers is enough even after a drag in the bottom pane, because
        // the partner has just been moved. They can cross, hence the sorting.
        const float a = fRulers[0]->GetX(), b = fRulers[1]->GetX();
        fRulerReadout->RulersChanged(std::min(a, b), std::max(a, b));
    }
}

void ScopeView::SetRulerPositions(float a, float b)
{
    for (RulerControlPoint* r : fRulers)
        if (r == nullptr)
            return;
    // Keeps rulers that have crossed on their sides: with ruler 0 at 500 and ruler 1 at -200, the
    // positions -100 and 300 send ruler 1 to -100 and ruler 0 to 300.
    const bool inOrder = fRulers[1]->GetX() > fRulers[0]->GetX();
    const float first = inOrder ? a : b, second = inOrder ? b : a;
    fRulers[0]->MoveToX(first);
    fRulers[2]->MoveToX(first);
    fRulers[1]->MoveToX(second);
    fRulers[3]->MoveToX(second);
}

void ScopeView::SetShowRuler(bool show)
{
    fShowRuler = show;
    for (RulerControlPoint* r : fRulers)
        r->SetVisible(show);
    // Makes the next batch redraw the panes even if it captures nothing.
    fLinesDirty = true;
}
