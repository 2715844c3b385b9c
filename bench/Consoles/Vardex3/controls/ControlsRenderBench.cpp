// One frame of a window holding 32 faders, 32 knobs and 64 buttons of the console (each with its
// skin sprites: the fader cap, the knob's pointer cell and lit ring wedge, the button's cell),
// rendered offscreen, measured in the same run against a bare cairo pass that draws the same
// sprites with the same clips onto an image surface of the same size, each sprite over its own
// frame as the project draws it. "x_cairo": frame time / bare cairo time (lower is faster; 1.0
// would be no overhead at all).
#include "controls/ButtonView.h"
#include "controls/ConsoleSkin.h"
#include "controls/FaderView.h"
#include "controls/KnobGeometry.h"
#include "controls/Knobs.h"

#include "UI/View.h"
#include "UI/Window.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>

#include "WindowCompare.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kColumns = 8;
constexpr int kRows = 4;
constexpr int kCellWidth = 82;
constexpr int kCellHeight = 230;
constexpr int kWidth = kColumns * kCellWidth;
constexpr int kHeight = kRows * kCellHeight;
constexpr int kCells = kColumns * kRows; // one fader, one knob and two buttons each
constexpr float kKnobX = 34, kKnobY = 4;
constexpr float kButtonX = 34, kButtonY[2] = {60, 90};

float PositionOf(int cell)
{
    return float(cell % 11) / 10.0f;
}

// A sprite button over "HalfButtons", its state's 40 px cell.
class Button : public ButtonView
{
public:
    explicit Button(int state) : fImage(GetSkinImage(kHalfButtons))
    {
        SetDimensions(24, 20);
        SetState(static_cast<eBtnState>(state % 6));
    }
    void Draw(ControlCanvas& canvas) override
    {
        canvas.DrawImage(fImage, Zorbine::Point{-40.0f * float(GetState()), 0});
    }

private:
    Zorbine::PngImage const* fImage;
};

class Background : public Zorbine::View
{
public:
    void DoDraw(Zorbine::DrawingContext& dc) override
    {
        dc.FillRect(GetLocalRect(), Zorbine::RGBAColor{0.1f, 0.1f, 0.1f, 1});
    }
};

class Client : public Zorbine::Window::WindowEventClient
{
public:
    void WindowClosedNotification(Zorbine::Window*) override {}
};

cairo_surface_t* Load(ConsolePngImageID id)
{
    return cairo_image_surface_create_from_png(
        (std::string(VARDEX_SKIN_DIR) + "/" + GetImageName(id) + ".png").c_str());
}

struct Fixture
{
    Fixture()
    {
        CarbonBackendSelect(kCarbonBackendOffscreen);
        CarbonOffscreenSetScreenSize(2000, 2000);
        CFStringRef path = CFStringCreateWithCString(nullptr, VARDEX_SKIN_DIR, kCFStringEncodingUTF8);
        CFBundleSetMainBundleResourcesPath(path);
        CFRelease(path);

        window.reset(
            Zorbine::Window::Create(client, UString("Controls", UString::kUTF8Encoding), kWidth, kHeight, 0));
        background.PlaceInView(window->GetRootView(), 0, 0);
        background.SetDimensions(kWidth, kHeight);
        background.ShowHide(true);
        for (int i = 0; i < kCells; ++i)
        {
            const float x = float((i % kColumns) * kCellWidth), y = float((i / kColumns) * kCellHeight);
            auto fader = std::make_unique<FaderView>(&background);
            fader->MoveToFader(Zorbine::Point{x, y});
            fader->GetReadout().ShowHide(false); // sprites only: no text in either pass
            fader->SetValue(nullptr, PositionOf(i));
            fader->ShowHide(true);
            faders.push_back(std::move(fader));
            auto knob = std::make_unique<GeneralKnob>();
            knob->PlaceInView(&background, x + kKnobX, y + kKnobY);
            knob->SetValue(PositionOf(i + 3));
            knob->SetColor(static_cast<GeneralKnob::eRingColor>(i % 8));
            knob->ShowHide(true);
            knobs.push_back(std::move(knob));
            for (int b = 0; b < 2; ++b)
            {
                auto button = std::make_unique<Button>(i + b);
                button->PlaceInView(&background, x + kButtonX, y + kButtonY[b]);
                button->ShowHide(true);
                buttons.push_back(std::move(button));
            }
        }
        window->ShowHide(true);
        CarbonDispatchPendingEvents();

        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        cap = Load(kFaderCap);
        rotation = Load(kKnobRotation);
        lit = Load(kKnobLit);
        half = Load(kHalfButtons);
    }
    ~Fixture()
    {
        for (cairo_surface_t* s : {surface, cap, rotation, lit, half})
            cairo_surface_destroy(s);
    }

    // The same sprites, clips and wedges with cairo alone.
    void BarePass()
    {
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_paint(cr);
        for (int i = 0; i < kCells; ++i)
        {
            const double x = (i % kColumns) * kCellWidth, y = (i / kColumns) * kCellHeight;
            // Fader: the cap, clipped to the fader's bounds, as the project draws an image.
            cairo_save(cr);
            cairo_translate(cr, x, y);
            cairo_rectangle(cr, 0, 0, 22, 218);
            cairo_clip(cr);
            const double capY = (1 - PositionOf(i)) * 171;
            cairo_set_source_surface(cr, cap, 0, capY);
            if (capY != std::floor(capY))
            {
                // Off the pixel grid: over the cap's frame only, its edges padded.
                cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
                cairo_rectangle(cr, 0, capY, cairo_image_surface_get_width(cap),
                                cairo_image_surface_get_height(cap));
                cairo_clip(cr);
            }
            cairo_paint(cr);
            cairo_restore(cr);
            // Knob: the pointer cell, then the ring inside its wedge.
            const float v = PositionOf(i + 3);
            const KnobFrame frame = KnobFrameFor(v, 26);
            cairo_save(cr);
            cairo_translate(cr, x + kKnobX, y + kKnobY);
            cairo_rectangle(cr, 0, 0, 36, 36);
            cairo_clip(cr);
            cairo_save(cr);
            cairo_rectangle(cr, 5, 5, 26, 26);
            cairo_clip(cr);
            cairo_set_source_surface(cr, rotation, 5 + frame.shift.x, 5 + frame.shift.y);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_move_to(cr, 18, 18);
            cairo_arc(cr, 18, 18, 18, 0.75 * kKnobPi, PointerAngle(v));
            cairo_close_path(cr);
            cairo_clip(cr);
            cairo_set_source_surface(cr, lit, -36.0 * (i % 8), 0);
            cairo_paint(cr);
            cairo_restore(cr);
            // Buttons: the state's cell.
            for (int b = 0; b < 2; ++b)
            {
                cairo_save(cr);
                cairo_translate(cr, x + kButtonX, y + kButtonY[b]);
                cairo_rectangle(cr, 0, 0, 24, 20);
                cairo_clip(cr);
                cairo_set_source_surface(cr, half, -40.0 * ((i + b) % 6), 0);
                cairo_paint(cr);
                cairo_restore(cr);
            }
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }

    // Pixels of the window's picture that differ from the bare pass by more than a little: both
    // passes must draw the same thing for the ratio to mean anything.
    int MismatchedPixels()
    {
        FramePass();
        BarePass();
        return ::MismatchedPixels(surface, kWidth, kHeight);
    }

    void FramePass()
    {
        background.Inval();
        background.DrawNow();
    }

    Client client;
    std::unique_ptr<Zorbine::Window> window;
    Background background;
    std::vector<std::unique_ptr<FaderView>> faders;
    std::vector<std::unique_ptr<GeneralKnob>> knobs;
    std::vector<std::unique_ptr<Button>> buttons;
    cairo_surface_t* surface = nullptr;
    cairo_surface_t* cap = nullptr;
    cairo_surface_t* rotation = nullptr;
    cairo_surface_t* lit = nullptr;
    cairo_surface_t* half = nullptr;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_ControlsRender(benchmark::State& state)
{
    Fixture& f = Shared();
    state.counters["mismatched_pixels"] = f.MismatchedPixels();
    double ours = 0, baseline = 0;
    const unsigned long drawsBefore = CarbonGetDrawCount();
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        f.BarePass();
        auto t1 = std::chrono::steady_clock::now();
        f.FramePass();
        auto t2 = std::chrono::steady_clock::now();
        baseline += Seconds(t1 - t0);
        ours += Seconds(t2 - t1);
    }
    // Per frame: 32 faders, 32 knobs, 64 buttons, the background and the window's own views.
    state.counters["views_drawn"] =
        benchmark::Counter(double(CarbonGetDrawCount() - drawsBefore), benchmark::Counter::kAvgIterations);
    state.counters["x_cairo"] = baseline > 0 ? ours / baseline : 0;
    state.counters["cairo_ms"] = benchmark::Counter(baseline * 1000, benchmark::Counter::kAvgIterations);
    state.counters["frame_ms"] = benchmark::Counter(ours * 1000, benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_ControlsRender)->Unit(benchmark::kMillisecond);
