#pragma once
// What the USB windows draw with: the controls' canvas and stroked paths (group boxes, the
// progress bar's frame). On screen it forwards to the draw event's context; tests record.
#include "controls/ControlCanvas.h"

#include "UI/DrawingContext.h"
#include "UI/Path.h"

class PaneCanvas : public ControlCanvas
{
public:
    virtual void StrokePath(Zorbine::Path& path, float lineWidth, Zorbine::RGBAColor const& color) = 0;
};

class ContextPaneCanvas : public PaneCanvas
{
public:
    explicit ContextPaneCanvas(Zorbine::DrawingContext& context) : fContext(context), fCanvas(context) {}
    void SaveGState() override { fCanvas.SaveGState(); }
    void RestoreGState() override { fCanvas.RestoreGState(); }
    void Clip(Zorbine::Rect const& r) override { fCanvas.Clip(r); }
    void ClipWedge(Wedge const& wedge) override { fCanvas.ClipWedge(wedge); }
    void SetAlpha(float alpha) override { fCanvas.SetAlpha(alpha); }
    void DrawImage(Zorbine::PngImage const* image, Zorbine::Point const& topLeft) override
    {
        fCanvas.DrawImage(image, topLeft);
    }
    void FillRect(Zorbine::Rect const& r, Zorbine::RGBAColor const& color) override
    {
        fCanvas.FillRect(r, color);
    }
    void SetupFont(Zorbine::FontID font, unsigned long pointSize, Zorbine::RGBAColor const& color) override
    {
        fCanvas.SetupFont(font, pointSize, color);
    }
    void DrawString(UString const& text, Zorbine::Rect const& r, Zorbine::TextAlignment alignment) override
    {
        fCanvas.DrawString(text, r, alignment);
    }
    void ClipRects(std::vector<Zorbine::Rect> const& rects) override { fCanvas.ClipRects(rects); }
    void DrawTextLayout(Zorbine::TextLayout* layout, Zorbine::Point const& topLeft) override
    {
        fCanvas.DrawTextLayout(layout, topLeft);
    }
    void StrokePath(Zorbine::Path& path, float lineWidth, Zorbine::RGBAColor const& color) override
    {
        // Stroking bypasses fCanvas and goes to the context that fCanvas was also built on, with
        // anti-aliasing on for each path.
        fContext.StrokePath(path, lineWidth, color, Zorbine::DrawingContext::kAntiAliasOn);
    }

private:
    // Held by reference and not owned, so this object must not outlive the context it was made
    // from.
    Zorbine::DrawingContext& fContext;
    ContextCanvas fCanvas;
};

// A rectangle's edges by the framework's rule: a negative extent swaps its two edges.
inline float RectLeft(Zorbine::Rect const& r)
{
    // With x 100 and width -30 the left edge is 70 and RectRight gives 100, so left never exceeds
    // right.
    return r.width >= 0 ? r.x : r.x + r.width;
}
inline float RectRight(Zorbine::Rect const& r)
{
    return r.width >= 0 ? r.x + r.width : r.x;
}
inline float RectTop(Zorbine::Rect const& r)
{
    // With y 50 and height -20 the top is 30 and RectBottom gives 50; a zero height makes both
    // equal y.
    return r.height >= 0 ? r.y : r.y + r.height;
}
inline float RectBottom(Zorbine::Rect const& r)
{
    return r.height >= 0 ? r.y + r.height : r.y;
}
