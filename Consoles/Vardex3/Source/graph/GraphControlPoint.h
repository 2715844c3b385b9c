#pragma once
// A draggable handle of a graph pane, in graph coordinates: its position, optional limits per
// coordinate, and the flags the pane reads for hit testing, selection, drawing and dragging. The
// pane owns its points; a point decides its own shape, constraint and what a move means.
#include "UI/DrawingContext.h"
#include "UI/UITypes.h"

#include <Carbon/MacHelp.h>

class GraphPane;

class GraphControlPoint
{
public:
    explicit GraphControlPoint(GraphPane& pane);
    virtual ~GraphControlPoint() = default;
    GraphControlPoint(GraphControlPoint const&) = delete;
    GraphControlPoint& operator=(GraphControlPoint const&) = delete;

    // Constrained without locks, then moved.
    virtual void Set(float x, float y);
    virtual Zorbine::Rect GetBox() const = 0;
    virtual void Clicked(long /*modifiers*/, bool /*doubleClick*/) {}
    virtual bool Contains(Zorbine::Point const& p) const = 0;
    virtual void SetCursor(Zorbine::Point const&) {}
    virtual void DrawControl(Zorbine::DrawingContext& context) = 0;
    virtual bool GetHelpTagForPoint(Zorbine::Point const&, HMHelpContentRec*) const { return false; }
    // control alone keeps y, shift alone keeps x; then the own limits and, when bound to the graph,
    // the pane's axis ranges. Reports bit 0 when x changed and bit 1 when y changed.
    virtual int Constrain(float* x, float* y, short control, short shift);
    virtual bool IsSelectable() const { return fEnabled; }

    // Constrained without locks; stores and redraws the pane (when visible) only on a change.
    void MoveTo(float x, float y);
    // Stores the limits and pulls the position inside them (no redraw).
    void SetBounds(float xMin, float xMax, float yMin, float yMax);
    float GetXMin() const { return fXMin; }
    float GetXMax() const { return fXMax; }
    float GetYMin() const { return fYMin; }
    float GetYMax() const { return fYMax; }
    float GetX() const { return fX; }
    float GetY() const { return fY; }

    void Select(bool selected);
    bool IsSelected() const { return fSelected; }
    void SetVisible(bool visible);
    bool GetVisible() const { return fVisible; }
    void SetEnabled(bool enabled) { fEnabled = enabled; }
    bool IsEnabled() const { return fEnabled; }
    void SetBoundToGraph(bool bound) { fBoundToGraph = bound; }
    bool IsBoundToGraph() const { return fBoundToGraph; }
    GraphPane& GetPane() const { return fPane; }

    // The centre of the box.
    Zorbine::Point GetBoxCentre() const;
    // Whether p lies in the box, edges included (a box without area contains nothing).
    static bool BoxContains(Zorbine::Rect const& box, Zorbine::Point const& p);

private:
    void ClampInto(float& x, float& y) const;

    float fX;
    float fY;
    float fXMin;
    float fXMax;
    float fYMin;
    float fYMax;
    GraphPane& fPane;
    bool fSelected = false;
    bool fEnabled = true;
    bool fVisible = true;
    bool fBoundToGraph = true;
};

// How a point reports to its owner; every notification does nothing by default.
class GraphControlPointListener
{
public:
    virtual ~GraphControlPointListener() = 0;
    virtual void GraphControlPointChanged(GraphControlPoint* /*point*/, float /*x*/, float /*y*/) {}
    virtual void GraphControlPointSelected(GraphControlPoint*) {}
    virtual void GraphControlPointBeginDrag(GraphControlPoint*) {}
    virtual void GraphControlPointEndDrag(GraphControlPoint*) {}
};
