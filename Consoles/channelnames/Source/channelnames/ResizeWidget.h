#pragma once
// The grow handle in the bottom-right corner of a host view: dragging it resizes the window's
// content, never below a minimum size.
#include "UI/View.h"

#include <cstdint>

namespace Zorbine
{
class PngImage;
class Window;
} // namespace Zorbine

class ResizeWidget : public Zorbine::View
{
public:
    ResizeWidget();

    Zorbine::PngImage* GetImage() const;
    // Puts the handle into the host's bottom-right corner; the widget is active from then on.
    void Init(Zorbine::View* host, Zorbine::Window* window);
    void SetMinDimensions(long minW, long minH);
    // Draws the handle where Init put it (the host calls this from its own drawing).
    void DrawOnDrawingContext(Zorbine::DrawingContext& context);

    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;

    int32_t GetMinWidth() const { return fMinWidth; }
    int32_t GetMinHeight() const { return fMinHeight; }

private:
    Zorbine::Point Corner() const;

    Zorbine::View* fHost = nullptr;
    Zorbine::Window* fWindow = nullptr;
    int32_t fLastX = 0, fLastY = 0;
    int32_t fMinWidth, fMinHeight;
};
