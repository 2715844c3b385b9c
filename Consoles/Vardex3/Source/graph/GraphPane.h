#pragma once
// The graph view of the console: two axes (linear or logarithmic) mapped onto the view's box, a
// background, tick marks, data sets drawn by plot styles and draggable control points that the
// user clicks, drags and selects with a marquee. Elements that write pixels directly share one
// opaque off-screen bitmap per pane, blitted in one step.
#include "UI/DrawingContext.h"
#include "UI/UITypes.h"
#include "UI/View.h"

#include <Carbon/MacHelp.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

class Bmp;
class GraphBkgd;
class GraphControlPoint;
class GraphData;
class GraphPlotStyle;
class GraphPlotStyleData;
class GraphTickStyle;

// One axis: the coordinate range and the derived mapping to the fraction 0 (min) .. 1 (max).
struct GraphAxis
{
    float min = 0;
    float max = 1;
    double offset = 0;
    double scale = 1;
    float floor = 1.17549435e-38f;
    bool log = false;

    // Recomputes scale and offset after a change of min, max or the log flag. A range without
    // extent (min == max, or both magnitudes at most 1 on a log axis) or not finite maps every
    // coordinate to the middle (scale 0, offset 0.5) and every fraction back to min.
    void UpdateAxis();
    void LinUpdateAxis();
    void LogUpdateAxis();

    float LinGetFractionFromCoord(float x) const;
    float LinGetCoordFromFraction(float f) const;
    float LogGetFractionFromCoord(double x) const;
    // The inverse of the signed logarithm: negative fractions of the log scale give negative
    // coordinates; the folded decade -1 .. 1 comes back as 1 (or -1 below the origin).
    float LogGetCoordFromFraction(double f) const;

    // By the log flag.
    float GetFractionFromCoord(float x) const;
    float GetCoordFromFraction(float f) const;

    // s(v) * log10(max(1, |v|)), s(v) -1 for v < 0, else +1.
    static double SignedLog(double v);
};

// The owner's tick positions, in axis coordinates, drawn in list order.
using GraphTicks = std::vector<float>;

// Tests of the event modifier word (0x100 command, 0x200 shift, 0x800 option, 0x1000 control).
namespace ModifierKeys
{
bool CommandKey(unsigned long modifiers);
bool ShiftKey(unsigned long modifiers);
bool OptionKey(unsigned long modifiers);
bool ControlKey(unsigned long modifiers);
// That key held and none of the other three of command, shift, option and control.
bool JustCommandKey(unsigned long modifiers);
bool JustOptionKey(unsigned long modifiers);
bool JustControlKey(unsigned long modifiers);
} // namespace ModifierKeys

// The pane's owner hears of selections made with the mouse.
class GraphPaneListener
{
public:
    virtual void ControlsSelected(unsigned long count, GraphControlPoint* current) = 0;
    virtual void BackgroundClicked(unsigned long /*modifiers*/, bool /*doubleClick*/) {}

protected:
    ~GraphPaneListener() = default;
};

class GraphPane : public Zorbine::View
{
public:
    // A plot's drawing data is made again only when it is next needed (drawn or asked for), from
    // the data, axes and size then: a plot changed many times between two paints, or never shown,
    // costs one making or none.
    struct PlotData
    {
        std::unique_ptr<GraphData> data;
        std::unique_ptr<GraphPlotStyle> style;
        std::unique_ptr<GraphPlotStyleData> styleData;
        bool visible = true;
        bool stale = false; // styleData is to be made again before use
    };

    // One selected point relative to the current point. A member whose x or the current point's x
    // is 0 (no ratio exists) keeps its x difference instead of its x ratio.
    struct SelectionData
    {
        float xRatio = 0;
        float yDelta = 0;
        GraphControlPoint* point = nullptr;
        bool xByDelta = false;
        float xDelta = 0;
    };

    enum eTrackingMode
    {
        kTrackingNothing = 0,
        kTrackingControlPoint = 1,
        kTrackingMarquee = 2
    };

    explicit GraphPane(GraphPaneListener* listener);
    ~GraphPane() override;

    // Axes.
    void SetXMin(float v, bool update);
    void SetXMax(float v, bool update);
    void SetYMin(float v, bool update);
    void SetYMax(float v, bool update);
    void SetXAxisLog(bool log, float floor);
    void SetYAxisLog(bool log, float floor);
    float GetXMin() const { return fXAxis.min; }
    float GetXMax() const { return fXAxis.max; }
    float GetYMin() const { return fYAxis.min; }
    float GetYMax() const { return fYAxis.max; }
    GraphAxis const& GetXAxis() const { return fXAxis; }
    GraphAxis const& GetYAxis() const { return fYAxis; }
    void SetPolar(bool polar) { fPolar = polar; }
    bool GetPolar() const { return fPolar; }

    GraphTicks& GetXTicks() { return fXTicks; }
    GraphTicks& GetYTicks() { return fYTicks; }
    void SetXTickStyle(std::unique_ptr<GraphTickStyle> style);
    void SetYTickStyle(std::unique_ptr<GraphTickStyle> style);
    void SetBackground(std::unique_ptr<GraphBkgd> background);
    GraphBkgd* GetBackground() const { return fBackground.get(); }

    // Data sets. A data set the pane already holds is refused (the objects are released by the
    // caller's pointers as usual).
    void AddDataSet(std::unique_ptr<GraphData> data, std::unique_ptr<GraphPlotStyle> style);
    void SetPlotStyle(GraphData const* data, std::unique_ptr<GraphPlotStyle> style, bool update);
    void SetPlotVisible(GraphData const* data, bool visible);
    void UpdatePlot(GraphData const* data);
    void UpdateAllPlots();
    // The drawing data of a held data set, or null; made first when it is due.
    GraphPlotStyleData* GetPlotStyleData(GraphData const* data) const;
    // Every plot, with the drawing data that is due made first.
    std::vector<PlotData> const& GetPlots() const;

    // Control points and selection.
    GraphControlPoint* AddControlPoint(std::unique_ptr<GraphControlPoint> point);
    template <class Point> Point* AddControlPoint(std::unique_ptr<Point> point)
    {
        Point* raw = point.get();
        AddControlPoint(std::unique_ptr<GraphControlPoint>(std::move(point)));
        return raw;
    }
    std::vector<std::unique_ptr<GraphControlPoint>> const& GetControlPoints() const { return fControlPoints; }
    void SelectAllControlPoints(bool select);
    void AllowMultiSelections(bool allow) { fMultiSelectionAllowed = allow; }
    bool GetMultiSelectionsAllowed() const { return fMultiSelectionAllowed; }
    void RebuildSelectionList();
    void SetMultipleSelection();
    void ResetCurrentPoint();
    void DoTrackControlPoint(Zorbine::Point const& point, unsigned long modifiers);
    void DoTrackSelectBox(Zorbine::Point const& point, unsigned long modifiers);
    std::vector<SelectionData> const& GetSelection() const { return fSelection; }
    GraphControlPoint* GetCurrentPoint() const { return fCurrentPoint; }
    int GetTrackingMode() const { return fTrackingMode; }
    // x min, x max, y min, y max.
    std::array<float, 4> GetGroupBounds() const { return fGroupBounds; }

    // Redraw control.
    void UpdateGraph();
    void SetUpdateEnable(bool enable) { fUpdateEnabled = enable; }
    bool GetUpdateEnable() const { return fUpdateEnabled; }

    // Scalar mapping with the stored box size (pixel y grows downwards) and its inverse.
    float XToPixel(float x) const;
    float YToPixel(float y) const;
    float PixelToX(float px) const;
    float PixelToY(float py) const;
    float GetWidth() const { return fWidth; }
    float GetHeight() const { return fHeight; }

    // Array mapping over the view's current size in whole pixels (linear whatever the log flag);
    // exactly count values are written. The third argument is not used.
    void XtoPixel(float* in, float* out, unsigned long, unsigned long count) const;
    void YtoPixel(float* in, float* out, unsigned long, unsigned long count) const;
    // The same in double precision over the view's unrounded size.
    void SpecialPolarXToPixel(float* in, float* out, unsigned long, unsigned long count) const;
    void SpecialPolarYToPixel(float* in, float* out, unsigned long, unsigned long count) const;
    Zorbine::Point LocalToGraph(Zorbine::Point const& p) const { return p; }

    // The view's current size in whole pixels, 0 for none.
    unsigned long PixelWidth() const;
    unsigned long PixelHeight() const;

    // View behaviour.
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;

    virtual bool GetHelpTagForPoint(Zorbine::Point const& p, HMHelpContentRec* help) const;
    virtual void PreSetBox(Zorbine::Rect const& box);
    virtual void PostSetBox(Zorbine::Rect const& box);

    bool GetAnyDrawingElementSupportsDirectBitmapDrawing() const;
    Bmp* GetBitmap() const { return fBitmap.get(); }
    static void DrawMarquee(Zorbine::DrawingContext& context, Zorbine::Rect const& r);
    // The marquee's rectangle while one is drawn (tracking mode 2).
    Zorbine::Rect GetMarqueeRect() const;

protected:
    // Records the box's width and height for the scalar mapping, each at least 0.1.
    void RecordBoxSize(Zorbine::Rect const& box);

private:
    PlotData* Find(GraphData const* data);
    PlotData const* Find(GraphData const* data) const;
    // Marks the plot's drawing data to be made again; MakeCurrent makes it when marked.
    void Recompute(PlotData& plot);
    void MakeCurrent(PlotData& plot) const;
    void MakeAllCurrent() const;
    GraphControlPoint* HitTest(Zorbine::Point const& p) const;
    void StartTracking(GraphControlPoint* point, Zorbine::Point const& p);

    GraphAxis fXAxis;
    GraphAxis fYAxis;
    GraphTicks fXTicks;
    GraphTicks fYTicks;
    std::unique_ptr<GraphTickStyle> fXTickStyle;
    std::unique_ptr<GraphTickStyle> fYTickStyle;
    std::unique_ptr<GraphBkgd> fBackground;
    float fWidth = 0.1f;
    float fHeight = 0.1f;
    Zorbine::Point fAnchor;
    Zorbine::Point fMarqueeCorner;
    bool fUpdateEnabled = true;
    bool fMultiSelectionAllowed = false;
    bool fPolar = false;
    int fTrackingMode = kTrackingNothing;
    // Mutable: drawing data is made on first use, from const readers too.
    mutable std::vector<PlotData> fPlots;
    std::unique_ptr<Bmp> fBitmap;
    std::vector<std::unique_ptr<GraphControlPoint>> fControlPoints;
    std::map<GraphControlPoint const*, bool> fMarqueeStartStates;
    GraphControlPoint* fCurrentPoint = nullptr;
    float fGrabX = 0;
    float fGrabY = 0;
    std::vector<SelectionData> fSelection;
    std::array<float, 4> fGroupBounds{0, 0, 0, 0};
    GraphPaneListener* fListener;
};

// Suspends a pane's redraws for a scope; the flag comes back as it was (without a redraw).
class GraphUpdateSuspender
{
public:
    explicit GraphUpdateSuspender(GraphPane& pane);
    ~GraphUpdateSuspender();
    GraphUpdateSuspender(GraphUpdateSuspender const&) = delete;
    GraphUpdateSuspender& operator=(GraphUpdateSuspender const&) = delete;

private:
    GraphPane& fPane;
    bool fWasEnabled;
};
