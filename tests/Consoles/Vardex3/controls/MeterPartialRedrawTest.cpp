// A meter whose numbers change redraws only the part of itself that the change moves (the band
// between a bar's old and new ends, a held-peak line's old and new places, a clip light). The
// window after such a partial redraw must show what a whole redraw shows: each meter, through a
// table of changes (bars rising and falling to fractional ends, peaks held, falling and vanishing,
// RMS bars, clip lights on and off, silence; the dots of a dot matrix lit and dimmed), is compared
// pixel for pixel with a whole redraw.
#include "DemoStrip.h"
#include "MeterClockFixture.h"

#include "controls/LevelMeters.h"

#include <functional>

using namespace ControlsTest;

namespace
{

namespace partialmeters
{

constexpr float kMargin = 3;

// One step of a table: each place's level, RMS and clip, then the clock moved on by `later`
// seconds (past the peak hold, the held peaks follow the levels or fall).
struct Step
{
    std::vector<float> levels;
    std::vector<float> rms;
    std::vector<float> clips;
    double later = 0.1;
    std::function<void()> beforeStep = {}; // run before the numbers change
};

class MeterPartialRedraw : public MeterClockFixture
{
protected:
    MeterPartialRedraw() : MeterClockFixture(true) {}

    std::vector<Value*> Values(size_t n)
    {
        std::vector<Value*> out;
        for (size_t i = 0; i < n; ++i)
        {
            auto v = std::make_unique<SpyValue>("v" + std::to_string(fKeep.size()), fLog, fNames);
            v->SetMinValue(-1e9f);
            v->SetMaxValue(1e9f);
            v->Preset(0);
            out.push_back(v.get());
            fKeep.push_back(std::move(v));
        }
        return out;
    }

    void Apply(LevelMeterView& meter, Step const& step)
    {
        if (step.beforeStep)
            step.beforeStep();
        for (size_t i = 0; i < step.levels.size(); ++i)
            meter.SetValue(step.levels[i], i);
        for (size_t i = 0; i < step.rms.size(); ++i)
            meter.SetRMS(step.rms[i], i);
        for (size_t i = 0; i < step.clips.size(); ++i)
            meter.SetClip(step.clips[i], i);
        fNow += step.later;
    }

    static std::vector<uint32_t> Pixels()
    {
        std::vector<uint32_t> out;
        Shot shot(CarbonCopyWindowImage(FrontWindow()));
        if (shot.surface == nullptr)
            return out;
        cairo_surface_flush(shot.surface);
        const int w = cairo_image_surface_get_width(shot.surface),
                  h = cairo_image_surface_get_height(shot.surface);
        for (int y = 0; y < h; ++y)
        {
            auto const* row =
                reinterpret_cast<uint32_t const*>(cairo_image_surface_get_data(shot.surface) +
                                                  y * cairo_image_surface_get_stride(shot.surface));
            out.insert(out.end(), row, row + w);
        }
        return out;
    }

    // Runs the steps on the meter in a window; after each, the pixels the window shows having
    // redrawn what the meter invalidated that differ from a whole redraw of the window.
    void ExpectPartialEqualsWhole(LevelMeterView& meter, std::vector<Step> const& steps)
    {
        MeterInWindow shown(meter, kMargin, Zorbine::RGBAColor{1, 0, 1, 1});
        for (size_t i = 0; i < steps.size(); ++i)
        {
            SCOPED_TRACE("step " + std::to_string(i));
            Apply(meter, steps[i]);
            CarbonDispatchPendingEvents();
            const std::vector<uint32_t> partial = Pixels();
            shown.backdrop.Inval();
            CarbonDispatchPendingEvents();
            const std::vector<uint32_t> whole = Pixels();
            ASSERT_FALSE(whole.empty());
            ASSERT_EQ(partial.size(), whole.size());
            int differ = 0;
            for (size_t p = 0; p < whole.size(); ++p)
                differ += partial[p] != whole[p] ? 1 : 0;
            EXPECT_EQ(differ, 0);
        }
    }

    std::vector<std::unique_ptr<SpyValue>> fKeep;
};

// Levels (linear, 1 at 0 dB) chosen so that the bars' ends land on fractions of a pixel, rise and
// fall, touch their held peaks, go past the top and back to silence, with the holds running out.
std::vector<Step> Steps(size_t places)
{
    auto each = [places](std::vector<float> const& v)
    {
        std::vector<float> out;
        for (size_t i = 0; i < places; ++i)
            out.push_back(v[i % v.size()]);
        return out;
    };
    return {
        {each({0.3f, 0.05f}), each({0.1f, 0.01f}), each({0})},
        {each({0.31f, 0.5f}), each({0.11f, 0.2f}), each({0}), 0.1},   // up by fractions of a pixel
        {each({0.12f, 0.49f}), each({0.12f, 0.02f}), each({0}), 0.1}, // down: the peaks stay
        {each({0.12f, 0.49f}), each({0.05f, 0.3f}), each({0, 1}), 5}, // RMS only; a clip light
        {each({0.2f, 0.001f}), each({0.2f, 0}), each({1, 0}), 0.1},   // past the hold: peaks follow
        {each({4, 0.7f}), each({2, 0.7f}), each({1}), 0.1},           // over the top
        {each({0.0001f, 0.9f}), each({0, 0.9f}), each({0}), 5},       // near silence
        {each({0}), each({0}), each({0}), 0.1},                       // silence, peaks falling
        {each({0}), each({0}), each({0}), 0.1},
    };
}

TEST_F(MeterPartialRedraw, TheWindowShowsWhatAWholeRedrawShows)
{
    struct Case
    {
        std::string name;
        std::function<std::unique_ptr<LevelMeterView>()> make;
        size_t places;
        bool switchAlpha = false; // the dots' draw alpha flag switched before a step
    };
    std::vector<Case> cases;
    for (bool plus12 : {true, false})
        for (size_t places : {1, 2})
            cases.push_back(
                {"bus input level, +12 " + std::to_string(plus12) + ", places " + std::to_string(places),
                 [=, this]
                 {
                     auto m = std::make_unique<BusInputLevel>();
                     m->SetPlus12(plus12);
                     std::vector<Value*> v = Values(2);
                     places == 1 ? m->Connect(v[0]) : m->Connect(v[0], v[1]);
                     return m;
                 },
                 places});
    cases.push_back({"legacy bus input level",
                     [this]
                     {
                         auto m = std::make_unique<BusInputLevelLegacy>();
                         m->Connect(Values(1)[0]);
                         return m;
                     },
                     1});
    cases.push_back({"output level stereo",
                     [this]
                     {
                         auto m = std::make_unique<OutputLevelStereo>();
                         std::vector<Value*> v = Values(2);
                         m->Connect(v[0], v[1]);
                         return m;
                     },
                     2});
    for (auto range : {MeterBridgeLevel::kRangePlus, MeterBridgeLevel::kRangeZero})
        for (auto width : {MeterBridgeLevel::kWidthNarrow, MeterBridgeLevel::kWidthWide})
            cases.push_back({"meter bridge level " + std::to_string(range) + "/" + std::to_string(width),
                             [=, this]
                             {
                                 auto m = std::make_unique<MeterBridgeLevel>();
                                 m->SetType(range, width);
                                 m->Connect(Values(1)[0]);
                                 return m;
                             },
                             1});
    for (auto type : {MeterBridgeBigLevel::kTypePlus, MeterBridgeBigLevel::kTypeZero})
        for (size_t places : {1, 2})
            cases.push_back({"big level " + std::to_string(type) + ", places " + std::to_string(places),
                             [=, this]
                             {
                                 auto m = std::make_unique<MeterBridgeBigLevel>();
                                 m->SetType(type);
                                 std::vector<Value*> v = Values(2);
                                 places == 1 ? m->Connect(v[0]) : m->Connect(v[0], v[1]);
                                 return m;
                             },
                             places});
    // The dot matrices, mono and stereo (the mean of each pair lights a dot), with and without the
    // draw alpha flag; the flag switched between two steps redraws the dots the other way.
    for (int kind : {0, 4, 5})
        for (size_t places : {8, 16})
            for (int alpha : {0, 1, 2})
                cases.push_back({"bus dots " + std::to_string(kind) + ", places " + std::to_string(places) +
                                     (alpha == 2   ? ", alpha switched"
                                      : alpha == 1 ? ", alpha"
                                                   : ""),
                                 [=, this]() -> std::unique_ptr<LevelMeterView>
                                 {
                                     std::unique_ptr<MeterBridgeBusDots> m;
                                     if (kind == 4)
                                         m = std::make_unique<MeterBridgeBusDots4>();
                                     else if (kind == 5)
                                         m = std::make_unique<MeterBridgeBusDots5>();
                                     else
                                         m = std::make_unique<MeterBridgeBusDots>();
                                     MeterBridgeBusDots::SetDrawAlpha(alpha == 1);
                                     std::vector<Value*> v = Values(places);
                                     places == 8 ? m->ConnectMono(v.data()) : m->ConnectStereo(v.data());
                                     return m;
                                 },
                                 places, alpha == 2});
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LevelMeterView> meter = c.make();
        fNow += 1; // past the connect's hold-off
        std::vector<Step> steps = Steps(c.places);
        if (c.switchAlpha)
            steps[3].beforeStep = []
            { MeterBridgeBusDots::SetDrawAlpha(!MeterBridgeBusDots::GetDrawAlpha()); };
        ExpectPartialEqualsWhole(*meter, steps);
    }
    MeterBridgeBusDots::SetDrawAlpha(false);
}

} // namespace partialmeters

} // namespace
