#pragma once
// How a graph pane draws its tick lists: short marks across the zero line of the other axis,
// grid lines across the plot area as paths, or the same grid as one-pixel lines written straight
// into the pane's off-screen bitmap. Every position is snapped to a pixel centre; ticks on or
// beyond an edge of the plot area are skipped.
#include "graph/GraphPane.h"

#include "UI/DrawingContext.h"
#include "UI/UITypes.h"

class Bmp;

// The plot area's edges and the tick positions as pixel centres of a pane.
struct GraphTickGeometry
{
    explicit GraphTickGeometry(GraphPane const& pane);
    // floor(X fraction * width) + 0.5.
    float Column(float x) const;
    // floor((1 - Y fraction) * height) + 0.5.
    float Row(float y) const;
    bool ColumnInside(float c) const { return c > left && c < right; }
    bool RowInside(float r) const { return r > top && r < bottom; }

    GraphPane const& pane;
    float left, right, top, bottom;
};

class GraphTickStyle
{
public:
    GraphTickStyle(Zorbine::RGBAColor const& colour, float width) : fColour(colour), fWidth(width) {}
    virtual ~GraphTickStyle() = default;
    virtual bool SupportsDirectBitmapDrawing() const { return false; }
    virtual void XDrawTicks(GraphPane* pane, GraphTicks* ticks, Zorbine::DrawingContext& context) = 0;
    virtual void YDrawTicks(GraphPane* pane, GraphTicks* ticks, Zorbine::DrawingContext& context) = 0;
    virtual void XDrawTicksIntoBitmap(GraphPane*, GraphTicks*, Bmp*) {}
    virtual void YDrawTicksIntoBitmap(GraphPane*, GraphTicks*, Bmp*) {}

    void SetShown(bool shown) { fShown = shown; }
    bool IsShown() const { return fShown; }
    Zorbine::RGBAColor const& GetColor() const { return fColour; }
    float GetWidth() const { return fWidth; }

    // The line segments the context styles stroke for a tick list, as (x0, y0, x1, y1).
    virtual std::vector<Zorbine::Rect> XTickLines(GraphPane const&, GraphTicks const&) const { return {}; }
    virtual std::vector<Zorbine::Rect> YTickLines(GraphPane const&, GraphTicks const&) const { return {}; }

protected:
    void Stroke(std::vector<Zorbine::Rect> const& lines, Zorbine::DrawingContext& context) const;

    bool fShown = true;
    Zorbine::RGBAColor fColour;
    float fWidth;
};

class ShortTickStyle : public GraphTickStyle
{
public:
    ShortTickStyle(Zorbine::RGBAColor const& colour, float width, float length)
        : GraphTickStyle(colour, width), fLength(length)
    {
    }
    void XDrawTicks(GraphPane* pane, GraphTicks* ticks, Zorbine::DrawingContext& context) override;
    void YDrawTicks(GraphPane* pane, GraphTicks* ticks, Zorbine::DrawingContext& context) override;
    // Marks across the row of Y 0 (clamped into the view) and the column of X 0.
    std::vector<Zorbine::Rect> XTickLines(GraphPane const& pane, GraphTicks const& ticks) const override;
    std::vector<Zorbine::Rect> YTickLines(GraphPane const& pane, GraphTicks const& ticks) const override;

private:
    float fLength;
};

class FullLineTickStyle : public GraphTickStyle
{
public:
    using GraphTickStyle::GraphTickStyle;
    void XDrawTicks(GraphPane* pane, GraphTicks* ticks, Zorbine::DrawingContext& context) override;
    void YDrawTicks(GraphPane* pane, GraphTicks* ticks, Zorbine::DrawingContext& context) override;
    std::vector<Zorbine::Rect> XTickLines(GraphPane const& pane, GraphTicks const& ticks) const override;
    std::vector<Zorbine::Rect> YTickLines(GraphPane const& pane, GraphTicks const& ticks) const override;
};

// One-pixel lines written without blending; the width is not used.
class FullLineTickBitmapStyle : public GraphTickStyle
{
public:
    using GraphTickStyle::GraphTickStyle;
    bool SupportsDirectBitmapDrawing() const override { return true; }
    void XDrawTicks(GraphPane*, GraphTicks*, Zorbine::DrawingContext&) override {}
    void YDrawTicks(GraphPane*, GraphTicks*, Zorbine::DrawingContext&) override {}
    void XDrawTicksIntoBitmap(GraphPane* pane, GraphTicks* ticks, Bmp* bitmap) override;
    void YDrawTicksIntoBitmap(GraphPane* pane, GraphTicks* ticks, Bmp* bitmap) override;
};
