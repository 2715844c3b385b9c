// The axes of a measuring view that draws into one graph pane (the phase and X-Y scope views): the
// pane itself, its X and Y limits set directly or as zoom and centre, zoom being the axis' full
// half-range, which the view supplies, over half the visible span; pixel positions and tick
// values. Every range change marks the data and the axes changed for the view's next batch.
// Nothing here clamps: the window's fields bound what they pass. The Y operations take the
// oscilloscope's choice of graph, which a single pane ignores. Main thread only.
#pragma once

#include "UI/View.h"

#include <memory>
#include <vector>

class GraphPane;

class PaneAxes
{
public:
    PaneAxes(PaneAxes const&) = delete;
    PaneAxes& operator=(PaneAxes const&) = delete;

    void SetXMin(float x);
    void SetXMax(float x);
    void SetYMin(float y);
    void SetYMax(float y);
    float GetXMin() const;
    float GetXMax() const;
    float GetYMin(bool = true) const;
    float GetYMax(bool = true) const;
    float GetXPos() const;
    float GetYPos(bool = true) const;
    float GetXZoom() const;
    float GetYZoom(bool = true) const;
    void SetXZoom(float zoom);
    void SetXPos(float position);
    void SetYZoom(float zoom);
    void SetYPos(float position);
    float XToPixel(float x) const;
    float YToPixel(float y, bool = true) const;
    Zorbine::Rect GetGraphRect(bool = true) const;
    void SetXAxisTicks(std::vector<float> const& ticks);
    void SetYAxisTicks(std::vector<float> const& ticks);

    GraphPane* GetPane() const { return fGraphPane.get(); }
    bool GetDataChanged() const { return fDataChanged; }
    bool GetAxesChanged() const { return fAxesChanged; }

protected:
    PaneAxes();
    virtual ~PaneAxes();

    // The pane, in owner at (0, 0) on black, shown, with multiple selections, and its limits set
    // with the plots recomputed at once; X linear, Y logarithmic or linear.
    void MakePane(Zorbine::View& owner, float xMin, float xMax, float yMin, float yMax, bool yLog);
    // Owner and pane to the size in whole pixels.
    void FitPane(Zorbine::View& owner, Zorbine::Size size);

    // What zoom 1 shows on either side of the centre.
    virtual float HalfRangeX() const = 0;
    virtual float HalfRangeY() const = 0;
    // After the pane's X limits changed, before the change flags are set.
    virtual void XRangeChanged() {}

    std::unique_ptr<GraphPane> fGraphPane;
    bool fDataChanged = false;
    bool fAxesChanged = false;

private:
    void SetXRange(float low, float high);
    void SetYRange(float low, float high);
    // The range that zoom shows around centre.
    void SetXAround(float centre, float zoom);
    void SetYAround(float centre, float zoom);
};
