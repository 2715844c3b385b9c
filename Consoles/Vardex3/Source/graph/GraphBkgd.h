#pragma once
// What a graph pane draws first: one colour through the drawing context, one colour into the
// pane's off-screen bitmap, or nothing (the parent shows through).
#include "UI/DrawingContext.h"
#include "UI/UITypes.h"

class Bmp;
class GraphPane;

class GraphBkgd
{
public:
    virtual ~GraphBkgd() = default;
    virtual bool GetIsTransparent() const { return true; }
    virtual bool SupportsDirectBitmapDrawing() const { return false; }
    virtual void DrawBkgd(GraphPane* pane, Zorbine::DrawingContext& context) = 0;
    virtual void DrawBkgd(GraphPane* /*pane*/, Bmp* /*bitmap*/) {}
};

class SolidGraphBkgd : public GraphBkgd
{
public:
    explicit SolidGraphBkgd(Zorbine::RGBAColor const& colour) : fColour(colour) {}
    bool GetIsTransparent() const override { return false; }
    // Fills (0, 0) and the size of the pane's frame.
    void DrawBkgd(GraphPane* pane, Zorbine::DrawingContext& context) override;

private:
    Zorbine::RGBAColor fColour;
};

class SolidGraphBitmapBkgd : public GraphBkgd
{
public:
    explicit SolidGraphBitmapBkgd(Zorbine::RGBAColor const& colour) : fColour(colour) {}
    bool GetIsTransparent() const override { return false; }
    bool SupportsDirectBitmapDrawing() const override { return true; }
    void DrawBkgd(GraphPane*, Zorbine::DrawingContext&) override {}
    // Opaque black clears the bytes; any other colour is written to every pixel.
    void DrawBkgd(GraphPane* pane, Bmp* bitmap) override;

private:
    Zorbine::RGBAColor fColour;
};

class TransparentGraphBkgd : public GraphBkgd
{
public:
    TransparentGraphBkgd() = default;
    void DrawBkgd(GraphPane*, Zorbine::DrawingContext&) override {}
};
