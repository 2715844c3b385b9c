/*
 * Passes a control's drawing calls on to the framework context of one draw event. The canvas holds
 * no drawing state of its own: clip, alpha and font live in the context, so SaveGState and
 * RestoreGState must be paired there, as CanvasSavedState does.
 */
#include "controls/ControlCanvas.h"

#include "UI/Path.h"

void ContextCanvas::SaveGState()
{
    fContext.SaveGState();
}

void ContextCanvas::RestoreGState()
{
    fContext.RestoreGState();
}

void ContextCanvas::Clip(Zorbine::Rect const& r)
{
    fContext.Clip(r);
}

void ContextCanvas::ClipWedge(Wedge const& wedge)
{
    Zorbine::Path path;
    // The path starts and ends at the centre, so the clip is a pie slice and not just the segment
    // between arc and chord. From 0 to pi/2 it is the lower right quarter.
    path.CreateSubpath(wedge.centre);
    path.AddArc(wedge.radius, wedge.centre, wedge.from, wedge.to);
    path.AddLine(wedge.centre);
    path.CloseSubpath();
    fContext.Clip(path);
}

void ContextCanvas::SetAlpha(float alpha)
{
    fContext.SetAlpha(alpha);
}

void ContextCanvas::DrawImage(Zorbine::PngImage const* image, Zorbine::Point const& topLeft)
{
    // A null picture draws nothing, so callers need no check.
    if (image != nullptr)
    {
        fContext.DrawImage(image, topLeft);
    }
}

void ContextCanvas::FillRect(Zorbine::Rect const& r, Zorbine::RGBAColor const& color)
{
    fContext.FillRect(r, color);
}

void ContextCanvas::SetupFont(Zorbine::FontID font, unsigned long pointSize, Zorbine::RGBAColor const& color)
{
    fContext.SetupFont(font, pointSize, color);
}

void ContextCanvas::DrawString(UString const& text, Zorbine::Rect const& r, Zorbine::TextAlignment alignment)
{
    fContext.DrawString(text, r, alignment);
}

void ContextCanvas::ClipRects(std::vector<Zorbine::Rect> const& rects)
{
    fContext.Clip(std::span<Zorbine::Rect const>(rects));
}

void ContextCanvas::DrawTextLayout(Zorbine::TextLayout* layout, Zorbine::Point const& topLeft)
{
    if (layout != nullptr)
    {
        fContext.DrawTextLayout(layout, topLeft);
    }
}
