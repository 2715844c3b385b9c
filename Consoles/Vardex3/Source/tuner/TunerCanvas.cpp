/*
 * Forwards the tuner's drawing calls to a drawing context and keeps the open inverted scopes on a
 * stack.
 */
#include "tuner/TunerCanvas.h"

ContextTunerCanvas::ContextTunerCanvas(Zorbine::DrawingContext& context) : fContext(context) {}

// Inverted scopes still open (a draw that threw) are closed innermost first.
ContextTunerCanvas::~ContextTunerCanvas()
{
    // Popped one by one because a vector does not promise to destroy its elements last to first.
    while (!fInverted.empty())
        fInverted.pop_back();
}

void ContextTunerCanvas::BeginInverted(float x, float y)
{
    // The inversion lasts as long as this object lives.
    fInverted.push_back(std::make_unique<Zorbine::DrawingContext::WithInvertedContext>(fContext, x, y));
}

void ContextTunerCanvas::EndInverted()
{
    // An unmatched call does nothing.
    if (!fInverted.empty())
        fInverted.pop_back();
}

void ContextTunerCanvas::StrokePath(Zorbine::Path& path, float width, Zorbine::RGBAColor const& color)
{
    fContext.StrokePath(path, width, color, Zorbine::DrawingContext::kAntiAliasDefault);
}

void ContextTunerCanvas::DrawImage(Zorbine::PngImage const* image, Zorbine::Point const& topLeft)
{
    fContext.DrawImage(image, topLeft);
}

void ContextTunerCanvas::DrawImage(Zorbine::PngImage const* image, Zorbine::Rect const& r)
{
    fContext.DrawImage(image, r);
}
