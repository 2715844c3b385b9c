#pragma once
// What the console's controls draw with. Each control draws through this small interface instead
// of the framework's drawing context directly: on screen it forwards to the context of the draw
// event (ContextCanvas); a test can hand a control a recorder instead and check every sprite
// offset, clip, wedge and text the control asks for.
#include "UI/DrawingContext.h"
#include "UI/PngImage.h"
#include "UI/TextLayout.h"
#include "UI/UITypes.h"
#include "UString/UString.h"

#include <vector>

// A pie slice: from the centre, an arc of the radius from angle `from` to angle `to` (radians, view
// coordinates: 0 right, pi/2 down), back to the centre.
struct Wedge
{
    Zorbine::Point centre;
    float radius = 0;
    float from = 0;
    float to = 0;
};

class ControlCanvas
{
public:
    virtual ~ControlCanvas() = default;
    virtual void SaveGState() = 0;
    virtual void RestoreGState() = 0;
    virtual void Clip(Zorbine::Rect const& r) = 0;
    virtual void ClipWedge(Wedge const& wedge) = 0;
    virtual void SetAlpha(float alpha) = 0;
    virtual void DrawImage(Zorbine::PngImage const* image, Zorbine::Point const& topLeft) = 0;
    virtual void FillRect(Zorbine::Rect const& r, Zorbine::RGBAColor const& color) = 0;
    virtual void SetupFont(Zorbine::FontID font, unsigned long pointSize,
                           Zorbine::RGBAColor const& color) = 0;
    virtual void DrawString(UString const& text, Zorbine::Rect const& r,
                            Zorbine::TextAlignment alignment) = 0;
    // Intersects the clip with the union of the rectangles (an empty list leaves nothing to draw).
    virtual void ClipRects(std::vector<Zorbine::Rect> const& rects) = 0;
    // Draws a laid-out text with its top-left corner at the point.
    virtual void DrawTextLayout(Zorbine::TextLayout* layout, Zorbine::Point const& topLeft) = 0;
    // The bounds of what the clip lets through (whole pixels) when known without more work and
    // drawing is unfaded; false when not (the default).
    virtual bool KnownClipBounds(Zorbine::Rect&) { return false; }
    // Whether the image drawn with its top-left corner at the point is opaque over all of the
    // rectangle; false when it cannot tell (the default).
    virtual bool IsImageOpaqueIn(Zorbine::PngImage const*, Zorbine::Point const&, Zorbine::Rect const&)
    {
        return false;
    }
};

// Saves the canvas state for a scope.
class CanvasSavedState
{
public:
    explicit CanvasSavedState(ControlCanvas& canvas) : fCanvas(canvas) { fCanvas.SaveGState(); }
    ~CanvasSavedState() { fCanvas.RestoreGState(); }
    CanvasSavedState(CanvasSavedState const&) = delete;
    CanvasSavedState& operator=(CanvasSavedState const&) = delete;

private:
    ControlCanvas& fCanvas;
};

// The canvas of a draw event.
class ContextCanvas : public ControlCanvas
{
public:
    explicit ContextCanvas(Zorbine::DrawingContext& context) : fContext(context) {}
    void SaveGState() override;
    void RestoreGState() override;
    void Clip(Zorbine::Rect const& r) override;
    void ClipWedge(Wedge const& wedge) override;
    void SetAlpha(float alpha) override;
    void DrawImage(Zorbine::PngImage const* image, Zorbine::Point const& topLeft) override;
    void FillRect(Zorbine::Rect const& r, Zorbine::RGBAColor const& color) override;
    void SetupFont(Zorbine::FontID font, unsigned long pointSize, Zorbine::RGBAColor const& color) override;
    void DrawString(UString const& text, Zorbine::Rect const& r, Zorbine::TextAlignment alignment) override;
    void ClipRects(std::vector<Zorbine::Rect> const& rects) override;
    void DrawTextLayout(Zorbine::TextLayout* layout, Zorbine::Point const& topLeft) override;
    bool KnownClipBounds(Zorbine::Rect& bounds) override { return fContext.GetKnownClipBounds(bounds); }
    bool IsImageOpaqueIn(Zorbine::PngImage const* image, Zorbine::Point const& topLeft,
                         Zorbine::Rect const& r) override
    {
        return Zorbine::DrawingContext::IsImageOpaqueIn(image, topLeft, r);
    }

private:
    Zorbine::DrawingContext& fContext;
};
