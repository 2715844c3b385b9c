// One full tick of the effects console window for a Karvomk3 (DevType 10) with 24 inputs, shown on
// MIXES (all 24 cross-point strips and the master) with the METER page: every meter Value of the
// model (input, cross-point, mix and output meters) gets a new reading and broadcasts it, as the
// device link does on the application's 1/30 s tick, then the window redraws. Measured in the same
// run against a bare cairo pass that paints the pictures the shown views draw (the console's
// background and tabs, the MIXES row, the meter page with its bars and display, the output
// meters, the DSP monitor, the solo light, the talkback panel and the LCD overlay) through the same
// clips onto an image surface of the same size; the whole window is redrawn. "x_cairo" is our time /
// cairo's; "frame_share" the tick's part of the 33 ms frame. The bare pass paints no text, fills or the
// talkback panel's knobs and buttons; "mismatched_pixels" counts those.
//
// The metering tick (BM_MeteringTick/N, N consoles of one effects device each) is the tick as the
// program runs it: every meter gets a new reading and each window redraws only what its views
// invalidated. Its baseline is a bare repaint of the same window area, in the same run: one cairo
// paint of a window-sized picture onto a window-sized surface per window, as a bare GTK program
// repaints its window. "x_repaint" is our time / the bare repaints' by the wall clock, "x_repaint_cpu"
// the same by this thread's CPU time (steadier on a loaded machine); "partial_vs_full_pixels" counts
// the pixels in which the windows after a metering tick differ from a whole redraw (0: the partial
// redraw shows what a whole one does).
#include "console/ConsoleUIKarvomk3.h"

#include "controls/ConsoleOverlays.h"
#include "controls/ConsoleSkin.h"
#include "controls/LevelMeters.h"
#include "model/DeviceFXReference.h"
#include "model/StandInCoreDevice.h"
#include "model/Value.h"
#include "pages/TalkbackUI.h"
#include "strips/DSPMonitor.h"
#include "strips/MeterDisplay.h"
#include "strips/MeterPageUI.h"

#include "UI/ChainOfCommand.h"

#include "MixesRowReplay.h"
#include "WindowCompare.h"

#include <Carbon/CarbonBackend.h>

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr unsigned long kInputs = 24;
constexpr unsigned long kOutputs = 8;
constexpr unsigned long kStrips = kInputs + 1; // the inputs' cross-points and the master
constexpr int kWidth = 82 * int(kStrips) + 394;
constexpr int kHeight = 499;
constexpr double kFrameMs = 1000.0 / 30;

DeviceInfo KarvoInfo()
{
    DeviceInfo info;
    info.fDevType = 10;
    info.fDeviceUID = UString("console-tick-bench", UString::kOneByteEncoding);
    return info;
}

DeviceFXReference::Traits Traits()
{
    DeviceFXReference::Traits traits;
    traits.inputs = kInputs;
    traits.outputs = kOutputs;
    return traits;
}

// The model's mono strips on a link that answers their maps.
class BenchLink : public StandInCoreDevice
{
public:
    BenchLink() : StandInCoreDevice(kInputs, kOutputs)
    {
        for (ChannelStripMap* m : {&fInputs, &fOutputs, &fHostInputs, &fHostOutputs})
            m->RefreshEnabledMaps();
    }
};

// The reading of meter v in tick phase p (two phases, so that every tick changes every place).
float Reading(size_t v, int phase)
{
    return float((v * 7 + size_t(phase) * 13) % 40) / 40.0f;
}

struct Fixture
{
    Fixture() : win("Console", VARDEX_SKIN_DIR, kWidth, kHeight, 3000, 1000), model(KarvoInfo(), Traits())
    {
        model.SetCoreDevice(&link);
        // Every meter of the model: the inputs' four taps and compressor meter, the cross-points'
        // two sides, the mixes' level and RMS sides, the outputs' two sides.
        auto add = [this](Value* v)
        {
            if (v != nullptr)
                meters.push_back(v);
        };
        for (unsigned long i = 0; i < kInputs; ++i)
            for (unsigned long parameter = 25; parameter <= 29; ++parameter)
                add(model.GetInputChannelValueByName(i, 0, parameter));
        for (unsigned long bus = 0; bus < model.GetNumMixBusses(); ++bus)
        {
            for (unsigned long i = 0; i < kInputs; ++i)
                for (unsigned long parameter : {10ul, 11ul})
                    add(model.GetBusInputChannelValueByName(bus, i, parameter));
            for (unsigned long parameter = 4; parameter <= 7; ++parameter)
                add(model.GetMixBusValueByName(bus, 0, parameter));
        }
        for (unsigned long o = 0; o < kOutputs; ++o)
            for (unsigned long parameter : {12ul, 13ul})
                add(model.GetOutputChannelValueByName(o, 0, parameter));
        console =
            std::make_unique<ConsoleUIKarvomk3>(&handler, &model, &win.background, nullptr, nullptr, kStrips);
        console->LoadUIElements();
        console->ReconnectAll();
        console->SetChannelTab(ConsoleUIKarvomk3::kMixesTab);
        console->SetEffectsTab(ConsoleUIKarvomk3::kMeterPage);
        win.window->ShowHide(true);
        platform = FrontWindow(); // the window just shown
        CarbonDispatchPendingEvents();

        for (int phase = 0; phase < 2; ++phase)
        {
            Deliver(phase);
            paints[phase] = RecordShown();
        }
    }
    ~Fixture() { console.reset(); }

    static Zorbine::Point Plus(Zorbine::Point a, Zorbine::Point b)
    {
        return Zorbine::Point{a.x + b.x, a.y + b.y};
    }

    // Every picture the shown views draw, back to front, in window coordinates.
    std::vector<Replay::Paint> RecordShown()
    {
        std::vector<Replay::Paint> out;
        RecordView(*console, Zorbine::Point{}, out);
        RecordMixesRow(*console->GetMixesRow(), console->GetMixesRow()->GetOrigin(), kInputs, out);
        MeterPageUI& page = *console->GetMeterPage();
        RecordView(page, page.GetOrigin(), out);
        for (unsigned long i = 0; i < MeterPageUI::kMaxOutputs; ++i)
            for (MeterBridgeLevel* bar : {page.InputMeter(i), page.MixMeter(i), page.OutputMeter(i)})
                if (bar != nullptr && bar->IsVisible())
                    RecordView(*bar, Plus(page.GetOrigin(), bar->GetOrigin()), out);
        if (MeterDisplay* display = page.GetMeterDisplay())
            RecordView(*display, display->GetOrigin(), out);
        RecordView(*console->GetOutputMeters(), console->GetOutputMeters()->GetOrigin(), out);
        RecordView(*console->GetDSPMonitor(), console->GetDSPMonitor()->GetOrigin(), out);
        RecordView(*console->GetSoloLight(), console->GetSoloLight()->GetOrigin(), out);
        RecordView(*console->GetTalkback(), console->GetTalkback()->GetOrigin(), out);
        RecordView(*console->GetLCDOverlay(), console->GetLCDOverlay()->GetOrigin(), out);
        return out;
    }

    void Deliver(int phase)
    {
        for (size_t v = 0; v < meters.size(); ++v)
        {
            meters[v]->SetHardwareValue(Reading(v, phase), 0);
            meters[v]->BroadcastToViews();
        }
    }

    // One tick: the readings reach the meters, the window redraws.
    void TickPass(int phase)
    {
        Deliver(phase);
        win.background.Inval(); // the whole shown window, as the bare pass paints it
        win.background.DrawNow();
    }

    void BarePass(int phase) { bare.Paint(paints[phase]); }

    // The program's tick: the readings reach the meters, the window redraws what they invalidated.
    void MeteringPass(int phase)
    {
        Deliver(phase);
        win.background.DrawNow();
    }

    // Pixels of the window in which the picture after a metering tick differs from a whole redraw.
    int PartialVersusFullPixels()
    {
        MeteringPass(1);
        MeteringPass(0);
        cairo_surface_t* partial = CarbonCopyWindowImage(platform);
        win.background.Inval();
        win.background.DrawNow();
        cairo_surface_t* full = CarbonCopyWindowImage(platform);
        int differ = 0;
        if (partial == nullptr || full == nullptr)
            differ = -1;
        else
        {
            cairo_surface_flush(partial);
            cairo_surface_flush(full);
            const int width = cairo_image_surface_get_width(full),
                      height = cairo_image_surface_get_height(full);
            for (int y = 0; y < height; ++y)
            {
                auto const* a = reinterpret_cast<uint32_t const*>(
                    cairo_image_surface_get_data(partial) + y * cairo_image_surface_get_stride(partial));
                auto const* b = reinterpret_cast<uint32_t const*>(cairo_image_surface_get_data(full) +
                                                                  y * cairo_image_surface_get_stride(full));
                for (int x = 0; x < width; ++x)
                    differ += a[x] != b[x] ? 1 : 0;
            }
        }
        if (partial != nullptr)
            cairo_surface_destroy(partial);
        if (full != nullptr)
            cairo_surface_destroy(full);
        return differ;
    }

    int MismatchedPixels()
    {
        TickPass(1);
        BarePass(1);
        return ::MismatchedPixels(bare.surface, kWidth, kHeight);
    }

    BenchWindow win;
    WindowRef platform = nullptr;
    BenchLink link;
    DeviceFXReference model;
    Zorbine::RequestHandler handler;
    std::vector<Value*> meters;
    std::unique_ptr<ConsoleUIKarvomk3> console;
    std::vector<Replay::Paint> paints[2];
    BareTarget bare{VARDEX_SKIN_DIR, kWidth, kHeight};
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_ConsoleWindowTick(benchmark::State& state)
{
    Fixture& f = Shared();
    CompareTickWithBarePass(state, f);
    state.counters["broadcasts"] = double(f.meters.size());
    state.counters["sprites"] = double(f.paints[0].size());
    // tick_ms holds the total, averaged over the iterations when shown.
    state.counters["frame_share"] =
        benchmark::Counter(state.counters["tick_ms"].value / kFrameMs, benchmark::Counter::kAvgIterations);
}

// A bare repaint of one window: a window-sized picture painted onto a window-sized surface.
struct BareRepaint
{
    BareRepaint()
        : picture(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight)),
          target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight))
    {
        cairo_t* cr = cairo_create(picture);
        cairo_set_source_rgb(cr, 0.2, 0.3, 0.4);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    ~BareRepaint()
    {
        cairo_surface_destroy(picture);
        cairo_surface_destroy(target);
    }
    BareRepaint(BareRepaint const&) = delete;
    BareRepaint& operator=(BareRepaint const&) = delete;
    void Paint()
    {
        cairo_t* cr = cairo_create(target);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(target);
    }
    cairo_surface_t* picture;
    cairo_surface_t* target;
};

// The consoles of the metering tick: the first is the shared one, the others are made on demand.
std::vector<Fixture*> Consoles(size_t n)
{
    // The shared console first: statics end in the reverse order of their making, and the others
    // must end before what the views of the first one made on first use (the views' registry).
    Fixture& first = Shared();
    static std::vector<std::unique_ptr<Fixture>> more;
    std::vector<Fixture*> out{&first};
    while (more.size() + 1 < n)
        more.push_back(std::make_unique<Fixture>());
    for (size_t i = 0; out.size() < n; ++i)
        out.push_back(more[i].get());
    return out;
}

void BM_MeteringTick(benchmark::State& state)
{
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<Fixture*> consoles = Consoles(n);
    std::vector<std::unique_ptr<BareRepaint>> bare;
    for (size_t i = 0; i < n; ++i)
        bare.push_back(std::make_unique<BareRepaint>());
    int differ = 0;
    for (Fixture* f : consoles)
        differ += f->PartialVersusFullPixels();
    state.counters["partial_vs_full_pixels"] = differ;
    auto seconds = [](std::chrono::steady_clock::duration d)
    { return std::chrono::duration<double>(d).count(); };
    double ours = 0, baseline = 0;
    int phase = 0;
    const unsigned long drawsBefore = CarbonGetDrawCount();
    // The same two spans in this thread's CPU time: steadier than the wall clock on a loaded machine
    // (what other processes take of the core is not counted to either side).
    double oursCpu = 0, baselineCpu = 0;
    auto cpu = []
    {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    };
    for (auto _ : state)
    {
        phase = 1 - phase;
        double c0 = cpu();
        auto t0 = std::chrono::steady_clock::now();
        for (auto& b : bare)
            b->Paint();
        auto t1 = std::chrono::steady_clock::now();
        double c1 = cpu();
        for (Fixture* f : consoles)
            f->MeteringPass(phase);
        auto t2 = std::chrono::steady_clock::now();
        double c2 = cpu();
        baseline += seconds(t1 - t0);
        ours += seconds(t2 - t1);
        baselineCpu += c1 - c0;
        oursCpu += c2 - c1;
    }
    state.counters["x_repaint_cpu"] = baselineCpu > 0 ? oursCpu / baselineCpu : 0;
    state.counters["x_repaint"] = baseline > 0 ? ours / baseline : 0;
    state.counters["repaint_ms"] = benchmark::Counter(baseline * 1000, benchmark::Counter::kAvgIterations);
    state.counters["tick_ms"] = benchmark::Counter(ours * 1000, benchmark::Counter::kAvgIterations);
    state.counters["broadcasts"] = double(consoles.front()->meters.size() * n);
    // Views drawn per tick, over all windows.
    state.counters["view_draws"] =
        benchmark::Counter(double(CarbonGetDrawCount() - drawsBefore), benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_ConsoleWindowTick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeteringTick)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
