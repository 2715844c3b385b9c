// One meter tick of a window holding 250 stereo strip meters: 500 level Values each broadcast a
// new reading (the meters route it to their places and invalidate themselves), then the window
// redraws. Measured in the same run against a bare cairo pass that paints the same sprites through
// the same rectangles onto an image surface of the same size; "x_cairo" is our time / cairo's
// (lower is faster; 1.0 would be no overhead at all). The held peaks are not shown (hold code 1), so both
// passes draw exactly the bars of the levels.
#include "controls/ConsoleSkin.h"
#include "controls/LevelMeters.h"

#include "model/Value.h"

#include "UI/View.h"
#include "UI/Window.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>

#include "WindowCompare.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kColumns = 50;
constexpr int kRows = 5;
constexpr int kPitchX = 12;
constexpr int kPitchY = 190;
constexpr int kWidth = kColumns * kPitchX;
constexpr int kHeight = kRows * kPitchY;
constexpr int kMeters = kColumns * kRows; // two places each: 500 Values

// The reading of Value v in tick phase p (two phases, so that every tick changes every place).
float Reading(int v, int phase)
{
    return float((v * 7 + phase * 13) % 40) / 10.0f; // 0 to 3.9: the +12 dB region included
}

// A meter Value: the device link stores a reading and broadcasts it to the bound controls.
class MeterValue : public Value
{
public:
    MeterValue() : Value(nullptr, 1, kPlugInKeyNotExported)
    {
        SetMinValue(0);
        SetMaxValue(4);
    }
    void Deliver(float reading)
    {
        fValue = reading;
        BroadcastToViews();
    }
};

// What a meter asks to draw: each picture with the rectangles it is clipped to.
class Replay : public ControlCanvas
{
public:
    struct Paint
    {
        Zorbine::Point at;
        std::vector<Zorbine::Rect> clip; // empty: the meter's bounds only
    };
    void SaveGState() override { fStack.push_back(fClip); }
    void RestoreGState() override
    {
        fClip = fStack.back();
        fStack.pop_back();
    }
    void Clip(Zorbine::Rect const& r) override { fClip = {r}; }
    void ClipWedge(Wedge const&) override {}
    void ClipRects(std::vector<Zorbine::Rect> const& rects) override { fClip = rects; }
    void SetAlpha(float) override {}
    void DrawImage(Zorbine::PngImage const*, Zorbine::Point const& at) override
    {
        fPaints.push_back({at, fClip});
    }
    void FillRect(Zorbine::Rect const&, Zorbine::RGBAColor const&) override {}
    void SetupFont(Zorbine::FontID, unsigned long, Zorbine::RGBAColor const&) override {}
    void DrawString(UString const&, Zorbine::Rect const&, Zorbine::TextAlignment) override {}
    void DrawTextLayout(Zorbine::TextLayout*, Zorbine::Point const&) override {}

    std::vector<Paint> fPaints;

private:
    std::vector<Zorbine::Rect> fClip;
    std::vector<std::vector<Zorbine::Rect>> fStack;
};

struct Fixture
{
    Fixture() : win("Meters", VARDEX_SKIN_DIR, kWidth, kHeight, 2000, 2000)
    {
        for (int i = 0; i < 2 * kMeters; ++i)
            values.push_back(std::make_unique<MeterValue>());
        for (int m = 0; m < kMeters; ++m)
        {
            auto meter = std::make_unique<BusInputLevel>();
            meter->PlaceInView(&win.background, float((m % kColumns) * kPitchX),
                               float((m / kColumns) * kPitchY));
            meter->Connect(values[2 * m].get(), values[2 * m + 1].get());
            meter->ShowHide(true);
            meters.push_back(std::move(meter));
        }
        meters.front()->SetPeakHoldTime(1);
        win.window->ShowHide(true);
        CarbonDispatchPendingEvents();

        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        sprite = cairo_image_surface_create_from_png(
            (std::string(VARDEX_SKIN_DIR) + "/" + GetImageName(kLevel) + ".png").c_str());
        // What each meter draws in each phase, for the bare pass.
        for (int phase = 0; phase < 2; ++phase)
        {
            Deliver(phase);
            for (auto& meter : meters)
            {
                Replay replay;
                meter->Draw(replay);
                paints[phase].push_back(std::move(replay.fPaints));
            }
        }
    }
    ~Fixture()
    {
        cairo_surface_destroy(surface);
        cairo_surface_destroy(sprite);
    }

    void Deliver(int phase)
    {
        for (size_t v = 0; v < values.size(); ++v)
            values[v]->Deliver(Reading(int(v), phase));
    }

    // One tick: the readings reach the meters, the window redraws.
    void TickPass(int phase)
    {
        Deliver(phase);
        win.background.Inval();
        win.background.DrawNow();
    }

    // The same pictures through the same rectangles with cairo alone.
    void BarePass(int phase)
    {
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        for (int m = 0; m < kMeters; ++m)
        {
            const Zorbine::Size size = meters[m]->GetDimensions();
            cairo_save(cr);
            cairo_translate(cr, (m % kColumns) * kPitchX, (m / kColumns) * kPitchY);
            cairo_rectangle(cr, 0, 0, size.width, size.height);
            cairo_clip(cr);
            for (Replay::Paint const& p : paints[phase][m])
            {
                cairo_save(cr);
                for (Zorbine::Rect const& r : p.clip)
                    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
                if (!p.clip.empty())
                    cairo_clip(cr);
                cairo_set_source_surface(cr, sprite, p.at.x, p.at.y);
                cairo_paint(cr);
                cairo_restore(cr);
            }
            cairo_restore(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }

    // Pixels of the window's picture that differ from the bare pass by more than a little.
    int MismatchedPixels()
    {
        TickPass(1);
        BarePass(1);
        return ::MismatchedPixels(surface, kWidth, kHeight);
    }

    BenchWindow win;
    std::vector<std::unique_ptr<MeterValue>> values;
    std::vector<std::unique_ptr<BusInputLevel>> meters;
    std::vector<std::vector<Replay::Paint>> paints[2];
    cairo_surface_t* surface = nullptr;
    cairo_surface_t* sprite = nullptr;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_MeterTick(benchmark::State& state)
{
    Fixture& f = Shared();
    CompareTickWithBarePass(state, f);
    state.counters["broadcasts"] = double(f.values.size());
}

} // namespace

BENCHMARK(BM_MeterTick)->Unit(benchmark::kMillisecond);
