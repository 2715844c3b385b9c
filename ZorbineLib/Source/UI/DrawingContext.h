#pragma once
// The drawing interface handed to View::DoDraw: rectangles, paths, images, strings and text
// layouts, clipping, transparency and saved states on the platform context of the current draw
// event. It also carries the text style used to draw and measure strings. Drawing outside a draw
// event throws -603 (as a long); SetupFont and StringWidth work at any time.
#include "UI/Path.h"
#include "UI/TextLayout.h"
#include "UI/UITypes.h"
#include "UString/UString.h"

#include <memory>
#include <span>

struct CGContext;
struct CGImage;

namespace Zorbine
{

class PngImage;
class TextLayoutMac;

class DrawingContext
{
public:
    // Passed to StrokePath; it has no effect.
    enum AntiAliasMode
    {
        kAntiAliasDefault = 0,
        kAntiAliasOn = 1,
        kAntiAliasOff = 2
    };

    // Saves the drawing state for the guard's scope.
    class WithSavedState
    {
    public:
        explicit WithSavedState(DrawingContext& context);
        virtual ~WithSavedState();
        WithSavedState(WithSavedState const&) = delete;
        WithSavedState& operator=(WithSavedState const&) = delete;

    private:
        DrawingContext& fContext;
    };

    // Puts the platform's y-up origin at (x, y) of the view for the guard's scope, so that text
    // comes out upright with its baseline there.
    class WithInvertedContext
    {
    public:
        WithInvertedContext(DrawingContext& context, float x, float y);
        virtual ~WithInvertedContext();
        WithInvertedContext(WithInvertedContext const&) = delete;
        WithInvertedContext& operator=(WithInvertedContext const&) = delete;

    private:
        DrawingContext& fContext;
    };

    struct DrawingContextData;

    DrawingContext();
    virtual ~DrawingContext();
    DrawingContext(DrawingContext const&) = delete;
    DrawingContext& operator=(DrawingContext const&) = delete;

    // Binds the context to the platform context of a draw event with its alpha; (null, 1) unbinds.
    void SetDrawEventContextInfo(CGContext* context, float alpha);
    CGContext* GetDrawEventContextInfo() const;

    void SetupFont(FontID font, unsigned long pointSize, RGBAColor const& color);
    float StringWidth(UString const& text);

    // No check; outside a draw event they do nothing.
    void TranslateCTM(float dx, float dy);
    void RotateCTM(float radians);

    // These need a draw event.
    void SetAlpha(float alpha);
    void FillRect(Rect const& r, RGBAColor const& color);
    void Clip(Rect const& r);
    void Clip(Path const& path);
    // Clips to the union of the rectangles (none: nothing is drawn any more).
    void Clip(std::span<Rect const> rects);
    // The bounds of the clip (whole pixels holding all it lets through) when the context knows them
    // without more work and draws unfaded (at alpha 1); false otherwise.
    bool GetKnownClipBounds(Rect& bounds) const;
    // Whether the image drawn with its top-left corner at the point is opaque over all of the
    // rectangle (whole pixels of both); false when it cannot tell.
    static bool IsImageOpaqueIn(PngImage const* image, Point const& topLeft, Rect const& r);
    void StrokePath(Path& path, float lineWidth, RGBAColor color, AntiAliasMode mode);
    void FillPath(Path& path, RGBAColor const& color);
    void DrawCGImage(CGImage* image, Rect const& r);
    void DrawImage(PngImage const* image, Point const& topLeft);
    void DrawString(UString const& text, Rect r, TextAlignment alignment);
    void DrawTextLayout(TextLayout* layout, Point const& topLeft);
    void SaveGState();
    void RestoreGState();
    // Strokes the outline of the rectangle (negative extents normalised).
    void FrameRect(Rect const& r, float lineWidth, RGBAColor const& color);
    // Repeats the image at its own size from the rectangle's origin to the right while the drawing
    // point lies inside the rectangle (edges included), clipped to the rectangle.
    void TileImageHorizontal(PngImage const* image, Rect r);

    // Scaled into the rectangle; draws nothing (and does not throw) outside a draw event.
    void DrawImage(PngImage const* image, Rect const& r);

private:
    CGContext* RequireContext() const;

    std::unique_ptr<DrawingContextData> fData;
};

} // namespace Zorbine
