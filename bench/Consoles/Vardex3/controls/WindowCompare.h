#pragma once
// What the controls' render benchmarks share: the window's plain background and quiet client, and
// the check that the window drew what the bare cairo pass drew, so that the ratio between the two
// means something.
#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>

#include "UI/DrawingContext.h"
#include "UI/View.h"
#include "UI/Window.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <memory>

// The window's content under the views measured: one colour.
class BenchBackground : public Zorbine::View
{
public:
    explicit BenchBackground(Zorbine::RGBAColor colour = Zorbine::RGBAColor{0, 0, 0, 1}) : fColour(colour) {}
    void DoDraw(Zorbine::DrawingContext& dc) override { dc.FillRect(GetLocalRect(), fColour); }

private:
    Zorbine::RGBAColor fColour;
};

class BenchWindowClient : public Zorbine::Window::WindowEventClient
{
public:
    void WindowClosedNotification(Zorbine::Window*) override {}
};

// An offscreen window of width x height whose content is a black background, with the skin's
// pictures (from `skinDir`) as the bundle's resources. The views measured go into `background`.
struct BenchWindow
{
    BenchWindow(char const* title, char const* skinDir, int width, int height, int screenWidth,
                int screenHeight)
    {
        CarbonBackendSelect(kCarbonBackendOffscreen);
        CarbonOffscreenSetScreenSize(screenWidth, screenHeight);
        CFStringRef path = CFStringCreateWithCString(nullptr, skinDir, kCFStringEncodingUTF8);
        CFBundleSetMainBundleResourcesPath(path);
        CFRelease(path);
        window.reset(Zorbine::Window::Create(client, UString(title, UString::kUTF8Encoding),
                                             static_cast<unsigned long>(width),
                                             static_cast<unsigned long>(height), 0));
        background.PlaceInView(window->GetRootView(), 0, 0);
        background.SetDimensions(static_cast<float>(width), static_cast<float>(height));
        background.ShowHide(true);
    }

    BenchWindowClient client;
    std::unique_ptr<Zorbine::Window> window;
    BenchBackground background;
};

// Pixels of the front window's content (width x height from its top left) that differ from the
// bare surface by more than 8 in any colour channel.
inline int MismatchedPixels(cairo_surface_t* bare, int width, int height)
{
    cairo_surface_t* shot = CarbonCopyWindowImage(FrontWindow());
    ::Rect structure, content;
    GetWindowBounds(FrontWindow(), kWindowStructureRgn, &structure);
    GetWindowBounds(FrontWindow(), kWindowContentRgn, &content);
    const int dx = content.left - structure.left, dy = content.top - structure.top;
    cairo_surface_flush(shot);
    int mismatched = 0;
    for (int y = 0; y < height; ++y)
    {
        auto const* ours = reinterpret_cast<uint32_t const*>(cairo_image_surface_get_data(shot) +
                                                             (y + dy) * cairo_image_surface_get_stride(shot));
        auto const* theirs = reinterpret_cast<uint32_t const*>(cairo_image_surface_get_data(bare) +
                                                               y * cairo_image_surface_get_stride(bare));
        for (int x = 0; x < width; ++x)
        {
            const uint32_t a = ours[x + dx], b = theirs[x];
            for (int shift = 0; shift < 24; shift += 8)
            {
                const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
                if (d > 8 || d < -8)
                {
                    ++mismatched;
                    break;
                }
            }
        }
    }
    cairo_surface_destroy(shot);
    return mismatched;
}

// Runs a tick against its bare cairo pass in alternating phases (0 and 1, so that every tick
// changes what is shown) and reports "x_cairo" (the tick's time / the bare pass's), "cairo_ms",
// "tick_ms" and the mismatched pixels measured first.
template <class Fixture> void CompareTickWithBarePass(benchmark::State& state, Fixture& f)
{
    auto seconds = [](std::chrono::steady_clock::duration d)
    { return std::chrono::duration<double>(d).count(); };
    state.counters["mismatched_pixels"] = f.MismatchedPixels();
    double ours = 0, baseline = 0;
    int phase = 0;
    for (auto _ : state)
    {
        phase = 1 - phase;
        auto t0 = std::chrono::steady_clock::now();
        f.BarePass(phase);
        auto t1 = std::chrono::steady_clock::now();
        f.TickPass(phase);
        auto t2 = std::chrono::steady_clock::now();
        baseline += seconds(t1 - t0);
        ours += seconds(t2 - t1);
    }
    state.counters["x_cairo"] = baseline > 0 ? ours / baseline : 0;
    state.counters["cairo_ms"] = benchmark::Counter(baseline * 1000, benchmark::Counter::kAvgIterations);
    state.counters["tick_ms"] = benchmark::Counter(ours * 1000, benchmark::Counter::kAvgIterations);
}
