// The graph library's per-pixel and per-frame costs:
// - the anti-aliased oscilloscope trace of 88201 points (two seconds at 44.1 kHz) into an 800 x 400
//   bitmap, against a plain loop that maps each point and writes one pixel, in the same run;
//   "x_plain": trace time / plain loop time;
// - one frame of a pane with a 4096-point curve drawn from its precomputed path (replay) and with
//   the path rebuilt on every draw (recompute), in an offscreen window; both times and "x_replay":
//   recompute time / replay time.
#include "graph/GraphData.h"
#include "graph/GraphPane.h"
#include "graph/GraphPlotStyle.h"

#include "analysis/Bmp.h"

#include "UI/Window.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace
{

// At 800 pixels across, about 110 points fall on each pixel column, so the trace cost is dominated
// by overdraw within a column.
constexpr unsigned long kTracePoints = 88201;
constexpr unsigned long kBitmapWidth = 800, kBitmapHeight = 400;
constexpr unsigned long kCurvePoints = 4096;

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The styled trace and the plain loop share this pane range, data and bitmap, so both passes map
// the same points onto the same area.
struct Trace
{
    Trace()
        : pane(nullptr), data(0.0f, float(kTracePoints - 1), kTracePoints),
          bitmap(kBitmapWidth, kBitmapHeight, Bmp::kBmpOpaque)
    {
        // Plain() hard-codes x from 0 to kTracePoints - 1 and y from -1 to 1, so a change to these
        // limits must be repeated there.
        pane.SetXMax(float(kTracePoints - 1), false);
        pane.SetYMin(-1, false);
        Zorbine::Rect box{0, 0, float(kBitmapWidth), float(kBitmapHeight)};
        pane.PreSetBox(box);
        pane.SetDimensions(box.width, box.height);
        // One sine period is 441 points, so the data holds 200 cycles, each 4 pixels wide.
        for (unsigned long i = 0; i < kTracePoints; ++i)
            data.GetY()[i] = float(std::sin(double(i) * 2 * 3.14159265358979 / 441.0));
    }
    // One pixel per point, mapped as the trace maps it.
    void Plain()
    {
        float const* x = data.GetX();
        float const* y = data.GetY();
        float sx = float(kBitmapWidth) / float(kTracePoints - 1), h = float(kBitmapHeight);
        for (unsigned long i = 0; i < kTracePoints; ++i)
        {
            // Point 44100 lands at px 400; y = 1 gives py 0 (top row), y = 0 gives 200 and y = -1
            // gives 400, one past the last row.
            float px = x[i] * sx, py = h * (1.0f - (y[i] + 1.0f) / 2.0f);
            // The range check comes before the casts because converting a negative float to
            // unsigned long is undefined, and because px 800 or py 400 lies outside the bitmap.
            if (px >= 0 && px < float(kBitmapWidth) && py >= 0 && py < h)
                bitmap.SetPixel((unsigned long)px, (unsigned long)py, 255, 255, 255, 255);
        }
    }
    GraphPane pane;
    GraphData data;
    Bmp bitmap;
    LinePlotBitmapStyleAntialiased style{Zorbine::RGBAColor{0, 1, 0, 1}};
};

void BM_AntialiasedTrace(benchmark::State& state)
{
    Trace t;
    double traced = 0, plain = 0;
    for (auto _ : state)
    {
        t.bitmap.Clear();
        auto a = std::chrono::steady_clock::now();
        t.style.DrawGraphData(&t.bitmap, &t.pane, &t.data, nullptr);
        auto b = std::chrono::steady_clock::now();
        t.bitmap.Clear();
        t.Plain();
        auto c = std::chrono::steady_clock::now();
        traced += Seconds(b - a);
        plain += Seconds(c - b);
        // Makes the pixels count as used, so the compiler can't drop the writes.
        benchmark::DoNotOptimize(t.bitmap.GetPixels());
    }
    state.counters["trace_ms"] = traced * 1000 / double(state.iterations());
    state.counters["plain_ms"] = plain * 1000 / double(state.iterations());
    state.counters["x_plain"] = plain > 0 ? traced / plain : 0;
}
BENCHMARK(BM_AntialiasedTrace)->Unit(benchmark::kMillisecond);

class Client : public Zorbine::Window::WindowEventClient
{
public:
    void WindowClosedNotification(Zorbine::Window*) override {}
};

// The argument must be positive for log10; the results stay within ±12, inside the pane's ±24
// range.
struct Curve : GraphDataFunc
{
    float operator()(float x) const override { return 12.0f * std::sin(std::log10(x) * 5.0f); }
};

struct Frame
{
    Frame()
    {
        // The backend is chosen before the window is created, so that the window is made
        // offscreen.
        CarbonBackendSelect(kCarbonBackendOffscreen);
        window.reset(Zorbine::Window::Create(client, UString("Graph", UString::kUTF8Encoding), 800, 400, 0));
        pane.SetXMin(20, false);
        pane.SetXMax(20000, false);
        pane.SetYMin(-24, false);
        pane.SetYMax(24, false);
        pane.SetXAxisLog(true, 1);
        auto d = std::make_unique<GraphData>(0.0f, 1.0f, 0ul);
        d->LogSpace(20, 20000, kCurvePoints, Curve());
        // The raw pointer is taken before ownership moves to the pane; Use() needs it to name the
        // data set, and it's valid only while the pane keeps that set.
        data = d.get();
        pane.AddDataSet(std::move(d),
                        std::make_unique<LinePlotStyle>(Zorbine::RGBAColor{1, 0.6f, 0, 1}, 1.5f));
        pane.PlaceInView(window->GetRootView(), 0, 0);
        Zorbine::Rect box{0, 0, 800, 400};
        pane.PreSetBox(box);
        pane.SetDimensions(800, 400);
        pane.PostSetBox(box);
        pane.ShowHide(true);
        window->ShowHide(true);
        // Handles the events left by showing the window before the first timed Draw().
        CarbonDispatchPendingEvents();
    }
    // Invalidates first so that DrawNow() has an area to redraw; both calls are inside the
    // measured time.
    double Draw()
    {
        auto a = std::chrono::steady_clock::now();
        pane.Inval();
        pane.DrawNow();
        return Seconds(std::chrono::steady_clock::now() - a);
    }
    // Builds a new style on each call because the pane takes ownership. Both styles have the same
    // colour and line width, so the path handling is what differs.
    void Use(bool precompute)
    {
        std::unique_ptr<GraphPlotStyle> style;
        if (precompute)
            style = std::make_unique<LinePlotStyle>(Zorbine::RGBAColor{1, 0.6f, 0, 1}, 1.5f);
        else
            style = std::make_unique<LinePlotStyleNoPrecompute>(Zorbine::RGBAColor{1, 0.6f, 0, 1}, 1.5f);
        pane.SetPlotStyle(data, std::move(style), true);
    }
    // Members are destroyed in reverse order: the pane goes before the window that hosts it, and
    // the client outlives the window that was created with it.
    Client client;
    std::unique_ptr<Zorbine::Window> window;
    GraphPane pane{nullptr};
    GraphData* data = nullptr;
};

// Both styles are drawn in each iteration, so slow changes in machine speed affect both sums
// alike. The style switch stays outside the time Draw() returns.
void BM_LinePlotReplayVsRecompute(benchmark::State& state)
{
    Frame f;
    double replay = 0, recompute = 0;
    for (auto _ : state)
    {
        f.Use(true);
        replay += f.Draw();
        f.Use(false);
        recompute += f.Draw();
    }
    state.counters["replay_ms"] = replay * 1000 / double(state.iterations());
    state.counters["recompute_ms"] = recompute * 1000 / double(state.iterations());
    // Above 1, replaying the stored path is faster: 2 ms recomputed against 0.5 ms replayed gives
    // 4. The iteration count cancels out, so the sums are divided directly.
    state.counters["x_replay"] = replay > 0 ? recompute / replay : 0;
}
BENCHMARK(BM_LinePlotReplayVsRecompute)->Unit(benchmark::kMillisecond);

} // namespace
