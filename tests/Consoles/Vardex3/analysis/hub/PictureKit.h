#pragma once
// Views drawn in a window of the offscreen back end (or of the X server, when a test selects the
// GTK back end first) and read back pixel by pixel.
#include "UI/View.h"
#include "UI/Window.h"
#include "UString/UString.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>

#include <cairo.h>

#include <array>
#include <memory>

namespace PictureKit
{

class Backdrop : public Zorbine::View
{
public:
    void DoDraw(Zorbine::DrawingContext& dc) override
    {
        dc.FillRect(GetLocalRect(), Zorbine::RGBAColor{1, 1, 1, 1});
    }
};

class Client : public Zorbine::Window::WindowEventClient
{
public:
    void WindowClosedNotification(Zorbine::Window*) override {}
};

using RGB = std::array<int, 3>;

// A window of the size with a white backdrop that holds the views under test.
class PictureWindow
{
public:
    PictureWindow(int width, int height) : fWidth(width), fHeight(height)
    {
        fWindow.reset(
            Zorbine::Window::Create(fClient, UString("Picture", UString::kUTF8Encoding), width, height, 0));
        fBackdrop.PlaceInView(fWindow->GetRootView(), 0, 0);
        fBackdrop.SetDimensions(float(width), float(height));
        fBackdrop.ShowHide(true);
        fWindow->ShowHide(true);
    }
    ~PictureWindow()
    {
        if (fShot != nullptr)
            cairo_surface_destroy(fShot);
    }
    PictureWindow(PictureWindow const&) = delete;
    PictureWindow& operator=(PictureWindow const&) = delete;

    Zorbine::View* Root() { return &fBackdrop; }
    Zorbine::Window* Window() { return fWindow.get(); }

    // Draws what needs it and keeps the window's picture.
    void Capture()
    {
        CarbonDispatchPendingEvents();
        if (fShot != nullptr)
            cairo_surface_destroy(fShot);
        fShot = CarbonCopyWindowImage(FrontWindow());
        ::Rect structure;
        GetWindowBounds(FrontWindow(), kWindowStructureRgn, &structure);
        const Zorbine::Point origin = fBackdrop.ViewToScreen(Zorbine::Point{0, 0});
        fOffsetX = int(origin.x) - structure.left;
        fOffsetY = int(origin.y) - structure.top;
        cairo_surface_flush(fShot);
    }
    // The pixel at a point of a view, from the last capture.
    RGB At(Zorbine::View& view, float x, float y) const
    {
        const Zorbine::Point at = view.ViewToScreen(Zorbine::Point{x, y});
        const Zorbine::Point origin = fBackdrop.ViewToScreen(Zorbine::Point{0, 0});
        const int px = int(at.x - origin.x) + fOffsetX, py = int(at.y - origin.y) + fOffsetY;
        auto row = reinterpret_cast<uint32_t const*>(cairo_image_surface_get_data(fShot) +
                                                     py * cairo_image_surface_get_stride(fShot));
        const uint32_t p = row[px];
        return RGB{int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
    }

private:
    int fWidth, fHeight;
    Client fClient;
    std::unique_ptr<Zorbine::Window> fWindow;
    Backdrop fBackdrop;
    cairo_surface_t* fShot = nullptr;
    int fOffsetX = 0;
    int fOffsetY = 0;
};

} // namespace PictureKit
