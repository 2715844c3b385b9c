// One meter tick of a full MIXES row: 31 stereo cross-point strips and the master strip, 128 meter
// Values (level and RMS, left and right) each broadcast a new reading, then the window redraws the
// row. Measured in the same run against a bare cairo pass that paints the same sprites (every
// picture the strips, meters, faders, pans and buttons draw) through the same clips onto an image
// surface of the same size; "x_cairo" is our time / cairo's (lower is faster). The bare pass paints
// no text, no fills, no scroll bar and whole pictures where the pans clip a wedge, so
// "mismatched_pixels" counts those.
#include "strips/MixMasterUIKarvomk3.h"
#include "strips/MixesUIKarvomk3.h"

#include "controls/ChannelNameViews.h"
#include "controls/ConsoleSkin.h"
#include "controls/MixMenus.h"
#include "controls/FaderView.h"
#include "controls/LevelMeters.h"
#include "controls/PanView.h"
#include "controls/ValueButtons.h"
#include "model/Device.h"
#include "model/StandInCoreDevice.h"
#include "model/Value.h"

#include "UI/ChainOfCommand.h"
#include "UI/View.h"
#include "UI/Window.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>

#include "MixesRowReplay.h"
#include "WindowCompare.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{

constexpr unsigned long kStrips = 31;
constexpr unsigned long kColumns = 32; // 31 cross-point strips and the master
constexpr int kWidth = 82 * int(kColumns);
constexpr int kHeight = 363;

// A plain Value; meters get their readings by Deliver, as the device link does on its tick.
class BenchValue : public Value
{
public:
    explicit BenchValue(float value, float max = 4) : Value(nullptr, 1, kPlugInKeyNotExported)
    {
        SetMinValue(0);
        SetMaxValue(max);
        fValue = value;
    }
    void Deliver(float reading)
    {
        fValue = reading;
        BroadcastToViews();
    }
};

// 62 inputs in 31 pairs, one mix: every cross-point's fader, pan, solo, mute and meters, the
// mix's own, and the peak-hold time.
class BenchDevice : public Device
{
public:
    BenchDevice() : Device(DeviceInfo()), fLink(2 * kStrips, 2)
    {
        fNumInputChannels = 2 * kStrips;
        fNumMixBusses = 1;
        fNumOutputChannels = 2;
        for (unsigned long first = 0; first < 2 * kStrips; first += 2)
            fLink.Inputs().CreateStereoPair(fLink.Inputs().GetChannelMap(first));
        fLink.Inputs().RefreshEnabledMaps();
        fLink.Outputs().RefreshEnabledMaps();
        SetCoreDevice(&fLink);
        fPeakHold = Make(1, 7); // held peaks not shown: both passes draw the same bars
        fPair = Make(1, 1);
    }

    BenchValue* Make(float value, float max = 4)
    {
        fOwned.push_back(std::make_unique<BenchValue>(value, max));
        return fOwned.back().get();
    }
    using Table = std::map<std::tuple<unsigned long, unsigned long, unsigned long>, BenchValue*>;
    // The Value of a key, made on first use; a meter also joins the tick's readings.
    BenchValue* Keyed(Table& table, unsigned long a, unsigned long b, unsigned long c, bool meter)
    {
        BenchValue*& slot = table[{a, b, c}];
        if (slot == nullptr)
        {
            slot = Make(0.5f);
            if (meter)
                fMeters.push_back(slot);
        }
        return slot;
    }

    Value* GetInputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetInputChannelStripValueByName(unsigned long, unsigned long page, unsigned long parameter,
                                           unsigned long) override
    {
        return page == 0 && parameter == 7 ? fPair : nullptr;
    }
    Value* GetMixBusValueByName(unsigned long, unsigned long page, unsigned long parameter) override
    {
        return page == 0 && parameter >= 2 && parameter <= 7 ? Keyed(fBus, 0, page, parameter, parameter >= 4)
                                                             : nullptr;
    }
    Value* GetBusInputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetBusInputChannelStripValueByName(unsigned long, unsigned long strip, unsigned long parameter,
                                              unsigned long member) override
    {
        if (strip >= kStrips)
            return nullptr;
        switch (parameter)
        {
        case 1:
        case 2:
        case 4:
        case 8:
            return member == 0 ? Keyed(fCross, strip, parameter, 0, false) : nullptr;
        case 10:
        case 11:
            return Keyed(fCross, strip, parameter, member, true);
        default:
            return nullptr;
        }
    }
    Value* GetEnabledMixBusValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetEnabledBusInputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetEnabledBusInputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                                     unsigned long) override
    {
        return nullptr;
    }
    Value* GetOutputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetOutputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                            unsigned long) override
    {
        return nullptr;
    }
    Value* GetDeviceValueByName(unsigned long parameter) override
    {
        return parameter == 3 ? fPeakHold : nullptr;
    }
    bool GetDeviceFeatures(eDeviceFeature) override { return false; }
    void ApplyAllValues(eApplyAllValues) override {}

    class Link : public StandInCoreDevice
    {
    public:
        using StandInCoreDevice::StandInCoreDevice;
        ChannelStripMap& Inputs() { return fInputs; }
        ChannelStripMap& Outputs() { return fOutputs; }
    };

    Link fLink;
    std::vector<std::unique_ptr<BenchValue>> fOwned;
    Table fCross, fBus;
    std::vector<BenchValue*> fMeters;
    BenchValue* fPeakHold = nullptr;
    BenchValue* fPair = nullptr;
};

// The reading of meter v in tick phase p (two phases, so that every tick changes every place).
float Reading(size_t v, int phase)
{
    return float((v * 7 + size_t(phase) * 13) % 40) / 10.0f;
}

struct Fixture
{
    Fixture() : win("Mixes", VARDEX_SKIN_DIR, kWidth, kHeight, 3000, 1000)
    {
        row = std::make_unique<MixesUIKarvomk3>(&handler, &device, kColumns);
        row->PlaceInView(&win.background, 0, 0);
        row->ShowHide(true);
        row->Reconnect();
        win.window->ShowHide(true);
        CarbonDispatchPendingEvents();

        for (int phase = 0; phase < 2; ++phase)
        {
            Deliver(phase);
            paints[phase] = RecordRow();
        }
    }
    ~Fixture() { row.reset(); }

    // Every picture the row draws, back to front, in window coordinates.
    std::vector<Replay::Paint> RecordRow()
    {
        std::vector<Replay::Paint> out;
        RecordMixesRow(*row, Zorbine::Point{0, 0}, kStrips, out);
        return out;
    }

    void Deliver(int phase)
    {
        for (size_t v = 0; v < device.fMeters.size(); ++v)
            device.fMeters[v]->Deliver(Reading(v, phase));
    }

    // One tick: the readings reach the meters, the window redraws the row.
    void TickPass(int phase)
    {
        Deliver(phase);
        win.background.Inval();
        win.background.DrawNow();
    }

    // The same pictures through the same clips with cairo alone.
    void BarePass(int phase) { bare.Paint(paints[phase]); }

    int MismatchedPixels()
    {
        TickPass(1);
        BarePass(1);
        return ::MismatchedPixels(bare.surface, kWidth, kHeight);
    }

    BenchWindow win;
    BenchDevice device;
    Zorbine::RequestHandler handler;
    std::unique_ptr<MixesUIKarvomk3> row;
    std::vector<Replay::Paint> paints[2];
    BareTarget bare{VARDEX_SKIN_DIR, kWidth, kHeight};
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_MixesTick(benchmark::State& state)
{
    Fixture& f = Shared();
    CompareTickWithBarePass(state, f);
    state.counters["broadcasts"] = double(f.device.fMeters.size());
    state.counters["sprites"] = double(f.paints[0].size());
}

} // namespace

BENCHMARK(BM_MixesTick)->Unit(benchmark::kMillisecond);
