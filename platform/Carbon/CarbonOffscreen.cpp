// The offscreen back end: windows are cairo image surfaces on a screen of fixed size, input comes
// only from the injection calls. Used by tests and headless runs.
#include "CarbonInternal.h"

using namespace carbon;

namespace
{

int gScreenWidth = 1440;
int gScreenHeight = 900;

// The height of the title bar that the offscreen windows have, as a window frame would.
constexpr short kTitleBarHeight = 22;

class OffscreenBackend final : public Backend
{
public:
    CarbonBackendKind Kind() const override { return kCarbonBackendOffscreen; }
    Rect ScreenBounds() override
    {
        return Rect{0, 0, static_cast<short>(gScreenHeight), static_cast<short>(gScreenWidth)};
    }
    Rect AvailableBounds() override { return ScreenBounds(); }
    short TitleBarHeight(WindowRef w) override
    {
        return (w->attributes & kWindowNoTitleBarAttribute) ? 0 : kTitleBarHeight;
    }
    void WindowCreated(WindowRef) override {}
    void WindowDisposed(WindowRef) override {}
    void WindowShown(WindowRef, bool) override {}
    void WindowBoundsChanged(WindowRef) override {}
    void WindowTitleChanged(WindowRef) override {}
    void WindowOrderChanged(WindowRef) override {}
    void WindowPainted(WindowRef, const HIRect&) override {}
    bool CanWait() const override { return false; }
};

} // namespace

namespace carbon
{
Backend* MakeOffscreenBackend()
{
    return new OffscreenBackend;
}
} // namespace carbon

extern "C" void CarbonOffscreenSetScreenSize(int width, int height)
{
    if (width > 0 && height > 0 && width <= 32767 && height <= 32767)
    {
        gScreenWidth = width;
        gScreenHeight = height;
    }
}
