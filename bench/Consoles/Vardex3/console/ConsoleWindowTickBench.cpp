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

#include <benchmark/benchmark.h>
#include <cairo.h>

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

    int MismatchedPixels()
    {
        TickPass(1);
        BarePass(1);
        return ::MismatchedPixels(bare.surface, kWidth, kHeight);
    }

    BenchWindow win;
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

} // namespace

BENCHMARK(BM_ConsoleWindowTick)->Unit(benchmark::kMillisecond);
