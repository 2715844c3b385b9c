/*
 * Builds a small live mix strip in a real window and reads single pixels back from a captured
 * picture of it. The strip's constructor looks up Values by row name, binds the fader, pan and
 * knob to them, then shows the window and lets pending events run; its destructor unbinds the same
 * three before the members go. The picture holder turns a point of a view into a pixel by way of
 * the front window's bounds, so the strip's window must be frontmost when a colour is read.
 */
#pragma once
// A demo mix strip built from the controls, as a console strip would place them: pan at the top,
// solo and mute buttons, the fader with its readout, and a trim knob, over a dark background, in a
// window of its own. Its Values come from a table-driven test device.
#include "ControlsTestKit.h"

#include "controls/ButtonView.h"
#include "controls/FaderView.h"
#include "controls/Knobs.h"
#include "controls/PanView.h"

#include "UI/Window.h"

#include <Carbon/Carbon.h>

namespace ControlsTest
{

// A sprite button over "HalfButtons": the state's 40 px cell.
class DemoButton : public ButtonView
{
public:
    DemoButton() : fImage(GetSkinImage(kHalfButtons)) { SetDimensions(24, 20); }
    void Draw(ControlCanvas& canvas) override
    {
        // Shifting the image left selects the cell: state 2 draws it at x = -80, which brings the
        // cell that begins at 80 to the view's origin.
        canvas.DrawImage(fImage, Zorbine::Point{-40.0f * float(GetStateWithEnabledStateApplied()), 0});
    }

private:
    Zorbine::PngImage const* fImage;
};

class DemoBackground : public Zorbine::View
{
public:
    void DoDraw(Zorbine::DrawingContext& dc) override
    {
        dc.FillRect(GetLocalRect(), Zorbine::RGBAColor{0.1f, 0.1f, 0.1f, 1});
    }
};

class DemoWindowClient : public Zorbine::Window::WindowEventClient
{
public:
    void WindowClosedNotification(Zorbine::Window*) override {}
};

class DemoStrip
{
public:
    static constexpr float kWidth = 82;
    static constexpr float kHeight = 310;
    static constexpr Zorbine::Point kKnobOffset{2, 205};

    DemoStrip(Log& log, Names& names)
        : fDevice(
              std::vector<TestDevice::Row>{
                  {.section = TestDevice::kBusInputStrip,
                   .c = 4,
                   .name = "fader",
                   .value = 100,
                   .defaultValue = 50,
                   .max = 100,
                   .scale = 100},
                  {.section = TestDevice::kBusInputStrip,
                   .c = 8,
                   .name = "pan",
                   .value = 0.5f,
                   .defaultValue = 0.5f},
                  {.section = TestDevice::kBusInputStrip, .c = 7, .name = "mode"},
                  {.section = TestDevice::kDevice, .a = 99, .name = "stereo", .value = 1},
                  {.section = TestDevice::kDevice, .a = 1, .name = "trim", .value = 0, .defaultValue = 0.5f},
              },
              log, names),
          fWindow(Zorbine::Window::Create(fClient, UString("Strip", UString::kUTF8Encoding),
                                          (unsigned long)kWidth, (unsigned long)kHeight, 0)),
          fFader(&fBackground), fPan(false)
    {
        fBackground.PlaceInView(fWindow->GetRootView(), 0, 0);
        fBackground.SetDimensions(kWidth, kHeight);
        fBackground.ShowHide(true);
        fFader.MoveToFader(kFaderOffset);
        fFader.MoveToReadout(kFaderReadoutOffset);
        fFader.ShowHide(true);
        fPan.PlaceInView(&fBackground, kPannerOffset);
        fPan.ShowHide(true);
        fSolo.PlaceInView(&fBackground, kSoloButtonOffset);
        fSolo.ShowHide(true);
        fMute.PlaceInView(&fBackground, kMuteButtonOffset);
        fMute.ShowHide(true);
        fKnob.PlaceInView(&fBackground, kKnobOffset);
        fKnob.ShowHide(true);
        fFader.Connect(fDevice.Named("fader"));
        fPan.Connect(fDevice.Named("pan"), fDevice.Named("mode"), fDevice.Named("stereo"));
        fKnob.Connect(fDevice.Named("trim"));
        // An edit carries its source as a UIControl pointer, so that is the address the name must
        // be tied to.
        names.Name(static_cast<UIControl*>(&fPan), "pan view");
        names.Name(static_cast<UIControl*>(&fKnob), "knob");
        fWindow->ShowHide(true);
        fWindow->Activate();
        CarbonDispatchPendingEvents();
    }
    ~DemoStrip()
    {
        fFader.Disconnect();
        fPan.Disconnect();
        fKnob.Disconnect();
    }

    // Declaration order is a rule here: the client must exist before the window made from it, the
    // background before the fader that takes its address, and the device is destroyed last, after
    // the controls bound to its Values.
    TestDevice fDevice;
    DemoWindowClient fClient;
    std::unique_ptr<Zorbine::Window> fWindow;
    DemoBackground fBackground;
    FaderView fFader;
    PanView fPan;
    DemoButton fSolo, fMute;
    GeneralKnobController fKnob;
};

// Owns the surface it is given; copying is deleted because two copies would destroy it twice.
struct Shot
{
    explicit Shot(cairo_surface_t* s) : surface(s) {}
    ~Shot()
    {
        if (surface != nullptr)
            cairo_surface_destroy(surface);
    }
    Shot(Shot const&) = delete;
    Shot& operator=(Shot const&) = delete;

    // The pixel at a point of the strip (window structure coordinates offset by the content).
    void At(Zorbine::View& strip, float x, float y, int& r, int& g, int& b) const
    {
        ::Rect structure;
        // The structure bounds include the title bar, so subtracting them from a screen point
        // gives a pixel in a picture of the whole window: screen (130, 90) with bounds starting at
        // (100, 50) gives (30, 40).
        GetWindowBounds(FrontWindow(), kWindowStructureRgn, &structure);
        CGPoint s = EventInjector::Screen(strip, x, y);
        int px = int(s.x) - structure.left, py = int(s.y) - structure.top;
        cairo_surface_flush(surface);
        // The stride counts bytes, so the row is found with a byte pointer before it is read as
        // 32-bit pixels.
        unsigned char const* row =
            cairo_image_surface_get_data(surface) + py * cairo_image_surface_get_stride(surface);
        uint32_t p = reinterpret_cast<uint32_t const*>(row)[px];
        // Cairo's 32-bit colour formats hold red in bits 16 to 23: 0xFF804020 gives 128, 64 and
        // 32.
        r = int((p >> 16) & 0xFF);
        g = int((p >> 8) & 0xFF);
        b = int(p & 0xFF);
    }
    cairo_surface_t* surface;
};

} // namespace ControlsTest
