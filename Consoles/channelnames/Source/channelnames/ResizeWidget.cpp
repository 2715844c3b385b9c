/*
 * Lets the user resize a window by dragging an image in its host view's corner. Init stores the
 * host and window and places the handle; a click records the pointer, each track call resizes the
 * window by the movement since, and the release places the handle again. The host must call
 * DrawOnDrawingContext, because DoDraw paints nothing.
 */
#include "channelnames/ResizeWidget.h"

#include "UI/DrawingContext.h"
#include "UI/PngImage.h"
#include "UI/Window.h"

#include <algorithm>

using Zorbine::Point;
using Zorbine::Rect;

namespace
{
char const kHandleImage[] = "resizehandle";
}

ResizeWidget::ResizeWidget()
    : fMinWidth(int32_t(GetImage()->GetWidth() + 5)), fMinHeight(int32_t(GetImage()->GetHeight() + 5))
{
}

Zorbine::PngImage* ResizeWidget::GetImage() const
{
    return Zorbine::PngImage::GetPngImage(kHandleImage);
}

Point ResizeWidget::Corner() const
{
    Rect const host = fHost->GetRect();
    // The handle's corner never lies left of or above the host's origin.
    float const x = std::max(0.0f, host.width - GetImage()->GetWidth());
    float const y = std::max(0.0f, host.height - GetImage()->GetHeight());
    return Point{float(unsigned(x)), float(unsigned(y))};
}

void ResizeWidget::Init(Zorbine::View* host, Zorbine::Window* window)
{
    fHost = host;
    fWindow = window;
    if (fHost == nullptr)
        return;
    PlaceInView(fHost, Corner());
    SetDimensions(GetImage()->GetWidth(), GetImage()->GetHeight());
    ShowHide(true);
    Inval();
}

void ResizeWidget::SetMinDimensions(long minW, long minH)
{
    fMinWidth = int32_t(minW);
    fMinHeight = int32_t(minH);
    if (fWindow == nullptr || fHost == nullptr)
        return;
    Rect const r = fWindow->GetRect();
    // A window already larger than the new minimum keeps its size; the call only enlarges.
    if (float(minW) > r.width || float(minH) > r.height)
        fWindow->Resize(unsigned(std::max(long(r.width), minW)), unsigned(std::max(long(r.height), minH)));
    Init(fHost, fWindow);
}

void ResizeWidget::DrawOnDrawingContext(Zorbine::DrawingContext& context)
{
    if (fHost != nullptr)
        context.DrawImage(GetImage(), Corner());
}

// The host draws the handle (DrawOnDrawingContext).
void ResizeWidget::DoDraw(Zorbine::DrawingContext&) {}

void ResizeWidget::DoClick(Point const& p, unsigned long, bool)
{
    fLastX = int32_t(p.x);
    fLastY = int32_t(p.y);
}

void ResizeWidget::DoTrack(Point const& p, unsigned long)
{
    if (fWindow == nullptr)
        return;
    int32_t const dx = int32_t(p.x) - fLastX, dy = int32_t(p.y) - fLastY;
    Rect const r = fWindow->GetRect();
    int32_t const width = std::max(int32_t(r.width), fMinWidth),
                  height = std::max(int32_t(r.height), fMinHeight);
    int32_t const newWidth = std::max(width + dx, fMinWidth), newHeight = std::max(height + dy, fMinHeight);
    fWindow->Resize(unsigned(newWidth), unsigned(newHeight));
    // The reference point moves only by the change applied. Width 100, minimum 80, pointer 30
    // left: the window shrinks by 20 and so does fLastX, so the pointer must come back 10 before
    // the window grows.
    fLastX += newWidth - width;
    fLastY += newHeight - height;
    Inval();
}

void ResizeWidget::DoMouseUp(unsigned long)
{
    // DoTrack resizes without placing the handle, so it is put into the new corner here.
    if (fWindow != nullptr && fHost != nullptr)
        Init(fHost, fWindow);
}
