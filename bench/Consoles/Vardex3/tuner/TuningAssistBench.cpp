// One redraw of the tuner's tuning assist showing a reading (41 ticks in the lit window, their
// glows, the shield and the arrows: 36 paths built once) in an offscreen window, measured in the
// same run against a bare cairo pass that fills and strokes the same paths (copied out of the
// pane once) with the same transforms, colours and opacities onto an image surface of the same
// size. "x_cairo": redraw time / bare cairo time (lower is faster; 1.0 would be no overhead).
#include "tuner/SliderKit.h"
#include "tuner/TuningAssist.h"

#include "UI/View.h"
#include "UI/Window.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>
#include <CoreGraphics/CGCairo.h>
#include <CoreGraphics/CoreGraphics.h>

#include "WindowCompare.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <memory>

namespace
{

using TuningAssist::Pane;
// The window, the background view and the bare pass's surface share this size, so the two pictures
// can be compared pixel by pixel.
constexpr int kWidth = 490;
constexpr int kHeight = 150;

class Client : public Zorbine::Window::WindowEventClient
{
public:
    void WindowClosedNotification(Zorbine::Window*) override {}
};

// A path of the pane as cairo holds it.
cairo_path_t* Copy(CG::Path& path)
{
    // Nothing is drawn here, so one pixel is enough: the surface only gives cairo a context to
    // collect the path in, and its size does not cut the path.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    CGContextRef c = CGCairoContextCreate(cr);
    CGContextAddPath(c, path.AsZorbinePath().GetMutablePath());
    // The copy does not depend on the context, so it outlives the clean-up below. The caller owns
    // it and must release it with cairo_path_destroy.
    cairo_path_t* copy = cairo_copy_path(cr);
    CGContextRelease(c);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return copy;
}

struct Paths
{
    cairo_path_t* shape = nullptr;
    cairo_path_t* glows[Pane::kGlows] = {};
};

struct Fixture
{
    Fixture()
    {
        CarbonBackendSelect(kCarbonBackendOffscreen);
        window.reset(Zorbine::Window::Create(client, UString("Tuning assist", UString::kUTF8Encoding), kWidth,
                                             kHeight, 0));
        background.PlaceInView(window->GetRootView(), 0, 0);
        background.SetDimensions(kWidth, kHeight);
        background.ShowHide(true);
        pane.PlaceInView(&background, 0, 0);
        pane.ShowHide(true);
        pane.SetDisplay(-12.0, 2.0, Pane::kShowReading);
        window->ShowHide(true);
        // Work queued by showing the window is handled here, so that it does not fall into a timed
        // pass.
        CarbonDispatchPendingEvents();

        tick.shape = Copy(pane.GetTickShape());
        shield.shape = Copy(pane.GetShieldShape());
        arrow.shape = Copy(pane.GetArrowShape());
        for (int k = 0; k < Pane::kGlows; ++k)
        {
            tick.glows[k] = Copy(pane.GetTickGlow(k));
            shield.glows[k] = Copy(pane.GetShieldGlow(k));
            arrow.glows[k] = Copy(pane.GetArrowGlow(k));
        }
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    }
    ~Fixture()
    {
        // Paths has no destructor of its own, so the copies made in the constructor are released
        // one by one here.
        for (Paths* p : {&tick, &shield, &arrow})
        {
            cairo_path_destroy(p->shape);
            for (cairo_path_t* g : p->glows)
                cairo_path_destroy(g);
        }
        cairo_surface_destroy(surface);
    }

    // The points are placed by the transform in force when the path is appended, so callers must
    // translate and rotate first. The opacity is taken from the colour as given.
    void Fill(cairo_t* cr, cairo_path_t* path, Zorbine::RGBAColor const& c)
    {
        cairo_new_path(cr);
        cairo_append_path(cr, path);
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
        cairo_fill(cr);
    }
    // Strokes the glows with the line width BarePass has set. The opacity is the shape's own times
    // the glow's factor: 0.5 with a factor of 0.4 gives 0.2. Glows below kInvisible are skipped.
    void Glows(cairo_t* cr, Paths& p, float alpha)
    {
        Zorbine::RGBAColor c = pane.GetLitColor();
        for (int k = 0; k < Pane::kGlows; ++k)
        {
            const float a = alpha * pane.GetGlowFactor(k);
            if (a < Pane::kInvisible)
                continue;
            cairo_new_path(cr);
            cairo_append_path(cr, p.glows[k]);
            cairo_set_source_rgba(cr, c.red, c.green, c.blue, a);
            cairo_stroke(cr);
        }
    }
    // An unlit arrow is a plain fill without glows. A lit one is drawn at full opacity, whatever
    // alpha the lit colour carries.
    void Arrow(cairo_t* cr, bool lit)
    {
        if (!lit)
        {
            Fill(cr, arrow.shape, TheColors::kUnlitTick);
            return;
        }
        Zorbine::RGBAColor c = pane.GetLitColor();
        c.alpha = 1;
        Fill(cr, arrow.shape, c);
        Glows(cr, arrow, 1);
    }

    // The same drawing with cairo alone.
    void BarePass()
    {
        using namespace TuningAssist::Boxes;
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_line_width(cr, 1);
        // Turns cairo's downward y axis upwards, as the copied paths expect: y = 0 lands on the
        // bottom edge at 150, and y = 150 on the top edge at 0.
        cairo_translate(cr, 0, kHeight);
        cairo_scale(cr, 1, -1);
        cairo_translate(cr, kT0.x, kT0.y);
        Fill(cr, shield.shape, TheColors::kUnlitTick);
        // Keeps the shield's origin for the lit shield drawn at the end, because the translations
        // below add up, each starting from the one before.
        cairo_save(cr);
        const int arrows = pane.GetArrowState();
        cairo_translate(cr, kT1.x, kT1.y);
        // The first arrow is dark only for kSharp and the second only for kFlat, so kInTune lights
        // both.
        Arrow(cr, arrows != Pane::kSharp);
        cairo_translate(cr, kT2.x, kT2.y);
        cairo_save(cr);
        // Half a turn lets the same shape serve as the opposite arrow. The inner save and restore
        // undo the turn but keep the kT2 offset, from which kT3 is counted.
        cairo_rotate(cr, 3.1415927f);
        Arrow(cr, arrows != Pane::kFlat);
        cairo_restore(cr);
        cairo_translate(cr, kT3.x, kT3.y);
        for (int e = 0; e < Pane::kTicks; ++e)
        {
            if (!pane.GetTick(e).visible)
                continue;
            cairo_save(cr);
            cairo_rotate(cr, float(pane.GetTick(e).angle));
            Fill(cr, tick.shape, TheColors::kUnlitTick);
            cairo_restore(cr);
        }
        const int start = pane.GetWindowStart();
        // Lit ticks go over the unlit ones already drawn. A negative start fails the first test
        // and lights none, and a window running past the last tick is cut off at kTicks.
        for (int e = start; e >= 0 && e < start + Pane::kWindow && e < Pane::kTicks; ++e)
        {
            const float a = float(pane.GetTick(e).alpha);
            if (!pane.GetTick(e).visible || a < Pane::kInvisible)
                continue;
            cairo_save(cr);
            cairo_rotate(cr, float(pane.GetTick(e).angle));
            Zorbine::RGBAColor c = pane.GetLitColor();
            c.alpha = a;
            Fill(cr, tick.shape, c);
            Glows(cr, tick, a);
            cairo_restore(cr);
        }
        cairo_restore(cr);
        // Out of tune, the shield lights up with the three ticks around index 50: alphas of 0.1,
        // 0.2 and 0 give 0.3, while 0.3, 0.5 and 0.4 are capped at 1.
        const float e = arrows == Pane::kInTune
                            ? 1.0f
                            : std::min(1.0f, float(pane.GetTick(49).alpha + pane.GetTick(50).alpha +
                                                   pane.GetTick(51).alpha));
        if (e >= Pane::kInvisible)
        {
            Zorbine::RGBAColor c = pane.GetLitColor();
            c.alpha = e;
            Fill(cr, shield.shape, c);
            Glows(cr, shield, e);
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }

    void FramePass()
    {
        pane.Inval();
        background.DrawNow();
    }

    // Draws both sides afresh before comparing. The leading :: is needed because this member hides
    // the free function of the same name.
    int MismatchedPixels()
    {
        FramePass();
        BarePass();
        return ::MismatchedPixels(surface, kWidth, kHeight);
    }

    // Members are destroyed in reverse order, so the pane goes before the background that holds
    // it, then the window, and the client the window was created with goes last.
    Client client;
    std::unique_ptr<Zorbine::Window> window;
    BlockPane background{TheColors::kBlack};
    Pane pane;
    Paths tick, shield, arrow;
    cairo_surface_t* surface = nullptr;
};

// Built on the first call and then kept, so repeated runs of the benchmark function do not pay for
// the setup again.
Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_TuningAssistRedraw(benchmark::State& state)
{
    Fixture& f = Shared();
    // Runs before the loop, so the comparison is not timed, and both passes have been drawn once
    // by the time the timing starts.
    state.counters["mismatched_pixels"] = f.MismatchedPixels();
    double ours = 0, baseline = 0;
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
    // A ratio of the summed times, not a mean of ratios per iteration: 6 ms against 4 ms gives
    // 1.5.
    state.counters["x_cairo"] = baseline > 0 ? ours / baseline : 0;
    state.counters["cairo_ms"] = benchmark::Counter(baseline * 1000, benchmark::Counter::kAvgIterations);
    state.counters["frame_ms"] = benchmark::Counter(ours * 1000, benchmark::Counter::kAvgIterations);
}

} // namespace

// The time the library itself reports covers both passes of an iteration; the separate times are
// in the counters.
BENCHMARK(BM_TuningAssistRedraw)->Unit(benchmark::kMillisecond);
