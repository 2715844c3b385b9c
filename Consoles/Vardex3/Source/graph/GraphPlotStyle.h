#pragma once
// Plot styles: each turns a data set into drawing data for the pane's current axes and size
// (CreatePlotData) and replays it on every redraw (DrawGraphData), into the drawing context or,
// for the two bitmap styles, straight into the pane's off-screen bitmap.
#include "graph/GraphPixels.h"

#include "analysis/ColorMap.h"

#include "UI/DrawingContext.h"
#include "UI/UITypes.h"

#include <cstdint>
#include <memory>
#include <vector>

class Bmp;
class GraphData;
class GraphPane;

class GraphPlotStyleData
{
public:
    virtual ~GraphPlotStyleData() = default;
};

class CGPathPlotStyleData : public GraphPlotStyleData
{
public:
    GraphPath fPath;
};

class PathVectorPlotStyleData : public GraphPlotStyleData
{
public:
    std::vector<GraphPath> fPaths;
};

struct PathColor
{
    GraphPath path;
    Zorbine::RGBAColor colour;
};

class PathColorVectorPlotStyleData : public GraphPlotStyleData
{
public:
    std::vector<PathColor> fPaths;
};

class BitmapStyleData : public GraphPlotStyleData
{
public:
    std::unique_ptr<Bmp> fBitmap;
};

// A segment of a phase line in pixels with its intensity.
struct PathColorIntermediate
{
    float x0, x1, y0, y1, intensity;
};

class GraphPlotStyle
{
public:
    virtual ~GraphPlotStyle() = default;
    virtual std::unique_ptr<GraphPlotStyleData> CreatePlotData(GraphPane const* pane, GraphData* data) = 0;
    virtual void DrawGraphData(Zorbine::DrawingContext& context, GraphPane const* pane, GraphData* data,
                               GraphPlotStyleData* styleData) = 0;
    virtual bool SupportsDirectBitmapDrawing() const { return false; }
    virtual void DrawGraphData(Bmp*, GraphPane const*, GraphData*, GraphPlotStyleData*) {}
};

// A curve through every point in data order; rows are limited to +-2^23, or with clip to one
// line width beyond the Y range. Points that map to no position (not a number) are left out and
// break the curve there.
class LinePlotStyle : public GraphPlotStyle
{
public:
    LinePlotStyle(Zorbine::RGBAColor const& colour, float width, bool clip = false)
        : fColour(colour), fWidth(width), fClip(clip)
    {
    }
    std::unique_ptr<GraphPlotStyleData> CreatePlotData(GraphPane const* pane, GraphData* data) override;
    void DrawGraphData(Zorbine::DrawingContext& context, GraphPane const* pane, GraphData* data,
                       GraphPlotStyleData* styleData) override;

    // The curve for the pane as it is now.
    GraphPath MakePath(GraphPane const& pane, GraphData& data) const;

protected:
    // The vertex of a point (after the row limits).
    virtual Zorbine::Point Vertex(float column, float row) const { return Zorbine::Point{column, row}; }

    Zorbine::RGBAColor fColour;
    std::vector<float> fDashes; // carried, not drawn
    float fWidth;
    bool fClip;
};

// Computes the curve on every draw (for data that change every frame).
class LinePlotStyleNoPrecompute : public LinePlotStyle
{
public:
    using LinePlotStyle::LinePlotStyle;
    std::unique_ptr<GraphPlotStyleData> CreatePlotData(GraphPane const*, GraphData*) override
    {
        return nullptr;
    }
    void DrawGraphData(Zorbine::DrawingContext& context, GraphPane const* pane, GraphData* data,
                       GraphPlotStyleData* styleData) override;
};

// The curve with every vertex snapped to a pixel centre.
class StraightLinePlotStyle : public LinePlotStyle
{
public:
    using LinePlotStyle::LinePlotStyle;

protected:
    Zorbine::Point Vertex(float column, float row) const override;
};

// The area between the curve and the row of a Y level.
class FilledToYPlotStyle : public GraphPlotStyle
{
public:
    FilledToYPlotStyle(Zorbine::RGBAColor const& colour, float level) : fColour(colour), fLevel(level) {}
    std::unique_ptr<GraphPlotStyleData> CreatePlotData(GraphPane const* pane, GraphData* data) override;
    void DrawGraphData(Zorbine::DrawingContext& context, GraphPane const* pane, GraphData* data,
                       GraphPlotStyleData* styleData) override;

private:
    Zorbine::RGBAColor fColour;
    float fLevel;
};

// An anti-aliased trace written into the pane's bitmap (x in ascending order).
class LinePlotBitmapStyleAntialiased : public GraphPlotStyle
{
public:
    explicit LinePlotBitmapStyleAntialiased(Zorbine::RGBAColor const& colour) : fColour(colour) {}
    std::unique_ptr<GraphPlotStyleData> CreatePlotData(GraphPane const*, GraphData*) override
    {
        return nullptr;
    }
    void DrawGraphData(Zorbine::DrawingContext&, GraphPane const*, GraphData*, GraphPlotStyleData*) override
    {
    }
    bool SupportsDirectBitmapDrawing() const override { return true; }
    // Nothing for an X or Y range without extent.
    void DrawGraphData(Bmp* bitmap, GraphPane const* pane, GraphData* data, GraphPlotStyleData*) override;

    // Fewer than this many X units per pixel draw every point with its neighbour pixels.
    static constexpr float kSpreadUnitsPerPixel = 40.0f;

private:
    Zorbine::RGBAColor fColour;
};

// A horizontal or vertical marker line between the two points of a data set, into the bitmap.
class StraightLineBitmapPlotStyle : public GraphPlotStyle
{
public:
    StraightLineBitmapPlotStyle(Zorbine::RGBAColor const& colour, bool vertical)
        : fColour(colour), fVertical(vertical)
    {
    }
    std::unique_ptr<GraphPlotStyleData> CreatePlotData(GraphPane const*, GraphData*) override
    {
        return nullptr;
    }
    void DrawGraphData(Zorbine::DrawingContext&, GraphPane const*, GraphData*, GraphPlotStyleData*) override
    {
    }
    bool SupportsDirectBitmapDrawing() const override { return true; }
    void DrawGraphData(Bmp* bitmap, GraphPane const* pane, GraphData* data, GraphPlotStyleData*) override;

private:
    Zorbine::RGBAColor fColour;
    bool fVertical;
};

// Writes a point with its offset from the pixel centre shared among the pixel and, with spread,
// its three neighbours towards the point; the brightest write wins. Colour and intensity 0..255.
void SetAntiAliasedPixel(float x, float y, float red, float green, float blue, float intensity, Bmp* bitmap,
                         bool spread);

// The newest `length` points of an X-Y data set, older points pulled towards the origin by the
// warp weights (0.1 + 0.9 i / count) ^ exponent.
class XYPersistenceBase : public GraphPlotStyle
{
public:
    XYPersistenceBase(std::unique_ptr<ColorMap> map, unsigned long length, float minimumLevel, float warp);
    ~XYPersistenceBase() override;

    // The trail is cut into this many age segments.
    static constexpr unsigned kSegments = 30;

protected:
    struct Span
    {
        unsigned long start, count;
    };
    Span NewestPoints(unsigned long n) const;
    // Reallocates the buffers for n points; true when it did.
    bool Reserve(unsigned long n);
    void ComputeWeights(Span span);
    void Map(GraphPane const& pane, GraphData& data, Span span);
    float Level(unsigned long i, unsigned long count) const;

    std::unique_ptr<ColorMap> fColorMap;
    uint32_t fLength;
    float fMinimumLevel;
    float fWarp;
    std::unique_ptr<float[]> fXPixels;
    std::unique_ptr<float[]> fYPixels;
    std::unique_ptr<float[]> fWeights;
    uint32_t fBufferSize = 0;
};

class XYPlotWithPersistence : public XYPersistenceBase
{
public:
    using XYPersistenceBase::XYPersistenceBase;
    std::unique_ptr<GraphPlotStyleData> CreatePlotData(GraphPane const* pane, GraphData* data) override;
    void DrawGraphData(Zorbine::DrawingContext& context, GraphPane const* pane, GraphData* data,
                       GraphPlotStyleData* styleData) override;
    // The level of the i-th of m paths (1-based).
    float PathLevel(unsigned long i, unsigned long m) const;
};

class XYScatterPlotWithPersistence : public XYPersistenceBase
{
public:
    using XYPersistenceBase::XYPersistenceBase;
    std::unique_ptr<GraphPlotStyleData> CreatePlotData(GraphPane const* pane, GraphData* data) override;
    void DrawGraphData(Zorbine::DrawingContext& context, GraphPane const* pane, GraphData* data,
                       GraphPlotStyleData* styleData) override;
};

// Phase displays: x phase angles (radians), y pixel rows (or radii in the polar forms), z
// magnitudes; each segment or dot coloured by magnitude above the floor. The four styles differ
// only by form (rectangular or polar) and by drawing (segments or dots).
class PhasePlotBase : public GraphPlotStyle
{
public:
    PhasePlotBase(std::unique_ptr<ColorMap> map, float floor, float jumpLimit, bool polar, bool dots);
    ~PhasePlotBase() override;

    std::unique_ptr<GraphPlotStyleData> CreatePlotData(GraphPane const* pane, GraphData* data) override;
    void DrawGraphData(Zorbine::DrawingContext& context, GraphPane const* pane, GraphData* data,
                       GraphPlotStyleData* styleData) override;

    // (magnitude - floor) / (0 - floor) clamped into 0..1.
    float Intensity(float magnitude) const;
    // Segments below this intensity are dropped.
    static constexpr float kMinimumIntensity = 0.1f;

private:
    // Maps the n points into fXPixels (and fYPixels in the polar forms); false when nothing can be
    // drawn (no points, no colour map, a data set without z).
    bool MapPoints(GraphPane const& pane, GraphData& data);
    std::unique_ptr<GraphPlotStyleData> MakeSegments(GraphData& data);
    std::unique_ptr<GraphPlotStyleData> MakeDots(GraphPane const& pane, GraphData& data);

    std::unique_ptr<ColorMap> fColorMap;
    float fFloor;
    float fJumpLimit;
    bool fPolar;
    bool fDots;
    std::unique_ptr<float[]> fXPixels;
    std::unique_ptr<float[]> fYPixels;
    uint32_t fBufferSize = 0;
    std::unique_ptr<float[]> fGrid;
    uint32_t fGridSize = 0;
};

class PhaseLinePlot : public PhasePlotBase
{
public:
    PhaseLinePlot(std::unique_ptr<ColorMap> map, float floor, float jumpLimit)
        : PhasePlotBase(std::move(map), floor, jumpLimit, false, false)
    {
    }
};

class PhaseScatterPlot : public PhasePlotBase
{
public:
    PhaseScatterPlot(std::unique_ptr<ColorMap> map, float floor, float jumpLimit)
        : PhasePlotBase(std::move(map), floor, jumpLimit, false, true)
    {
    }
};

class PolarPhaseLinePlot : public PhasePlotBase
{
public:
    PolarPhaseLinePlot(std::unique_ptr<ColorMap> map, float floor, float jumpLimit)
        : PhasePlotBase(std::move(map), floor, jumpLimit, true, false)
    {
    }
};

class PolarPhaseScatterPlot : public PhasePlotBase
{
public:
    PolarPhaseScatterPlot(std::unique_ptr<ColorMap> map, float floor, float jumpLimit)
        : PhasePlotBase(std::move(map), floor, jumpLimit, true, true)
    {
    }
};
