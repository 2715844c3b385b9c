// The meters that say they paint every pixel of their bounds (so that the window draws nothing
// behind them where they cover what is redrawn) do: each meter, in each of a table of states, is
// drawn over a magenta and over a green backdrop, and every pixel of its bounds comes out the same
// over both. A meter that leaves a pixel to its backdrop must not say it.
#include "DemoStrip.h"
#include "MeterClockFixture.h"

#include "controls/LevelMeters.h"

#include <functional>

using namespace ControlsTest;

namespace
{

namespace opaquemeters
{

// PixelsOver adds this to both coordinates, so the meter's pixel (0, 0) is read from the backdrop
// at (4, 4).
constexpr float kMargin = 4;

// Finds see-through pixels by drawing a meter twice over different colours and comparing the two
// pictures. It also owns the Values the meters are bound to, and drives the clock they read.
class MeterOpaque : public MeterClockFixture
{
protected:
    MeterOpaque() : MeterClockFixture(true) {}

    // The meter's pixels (row by row, its bounds) over a backdrop of the colour.
    std::vector<uint32_t> PixelsOver(LevelMeterView& meter, Zorbine::RGBAColor colour)
    {
        const Zorbine::Size size = meter.GetDimensions();
        const int w = int(size.width), h = int(size.height);
        // A local of this call, so the meter is put in a window anew for each colour. It has to
        // stand before the window image is copied below.
        MeterInWindow shown(meter, kMargin, colour);
        std::vector<uint32_t> out;
        Shot shot(CarbonCopyWindowImage(FrontWindow()));
        // Without an image the result is empty. The caller checks for that, since two empty
        // pictures would otherwise count as no difference.
        if (shot.surface == nullptr)
            return out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                int r = 0, g = 0, b = 0;
                shot.At(shown.backdrop, kMargin + float(x), kMargin + float(y), r, g, b);
                // Packs the three components into one number, so that one comparison covers them
                // all: 255, 0, 255 becomes 0xFF00FF.
                out.push_back(uint32_t(r << 16 | g << 8 | b));
            }
        return out;
    }

    // Counts the pixels of the meter that show its backdrop.
    int PixelsShowingTheBackdrop(LevelMeterView& meter)
    {
        // Magenta and green differ fully in red, green and blue, so even a partly covered pixel
        // gives itself away. Black at half strength comes out near (128, 0, 128) over the one and
        // (0, 128, 0) over the other.
        const std::vector<uint32_t> magenta = PixelsOver(meter, Zorbine::RGBAColor{1, 0, 1, 1});
        const std::vector<uint32_t> green = PixelsOver(meter, Zorbine::RGBAColor{0, 1, 0, 1});
        EXPECT_FALSE(magenta.empty());
        EXPECT_EQ(magenta.size(), green.size());
        int differ = 0;
        // The expectations above do not end the function, so the loop stops at the shorter picture
        // and never reads past either one.
        for (size_t i = 0; i < magenta.size() && i < green.size(); ++i)
            differ += magenta[i] != green[i] ? 1 : 0;
        return differ;
    }

    // Makes a Value named after the number of Values kept so far, so the caller has to put it in
    // fKeep before making the next or two would share a name. The range is widened before the
    // number is preset, so that a reading such as 4 lies inside it.
    std::unique_ptr<SpyValue> MakeValue(float number)
    {
        auto v = std::make_unique<SpyValue>("v" + std::to_string(fKeep.size()), fLog, fNames);
        v->SetMinValue(-1e9f);
        v->SetMaxValue(1e9f);
        v->Preset(number);
        return v;
    }

    // Binds `places` fresh Values with connect, then gives each place its level, RMS and clip after
    // the ignore window.
    template <class Meter>
    void Set(Meter& meter, size_t places,
             std::function<void(Meter&, std::vector<Value*> const&)> const& connect,
             std::vector<float> const& levels, std::vector<float> const& rms = {},
             std::vector<float> const& clips = {})
    {
        std::vector<Value*> values;
        for (size_t i = 0; i < places; ++i)
        {
            fKeep.push_back(MakeValue(0));
            values.push_back(fKeep.back().get());
        }
        connect(meter, values);
        // The clock has to move between the connect and the first reading: numbers arriving within
        // the ignore window that follows a connect would not show, and the meter would be tested
        // in its silent state only.
        fNow += 1;
        // The levels decide how many places are set. A place beyond the end of `rms` or `clips`
        // gets no such call, so a meter without these readings can leave the lists out.
        for (size_t i = 0; i < levels.size(); ++i)
        {
            meter.SetValue(levels[i], i);
            if (i < rms.size())
                meter.SetRMS(rms[i], i);
            if (i < clips.size())
                meter.SetClip(clips[i], i);
        }
    }

    // Owns the Values, while the meters are handed plain pointers. It lives as long as the
    // fixture, and so outlasts the meters, which are destroyed inside the test body.
    std::vector<std::unique_ptr<SpyValue>> fKeep;
};

// Every meter that declares itself opaque, in states from unconnected and silent to over the top
// with the held peaks and clip marks showing.
TEST_F(MeterOpaque, DeclaredOpaqueMetersPaintEveryPixel)
{
    // Generic, so that one pair of lambdas serves every meter type. A lambda gives the compiler
    // nothing to deduce Meter from through std::function, which is why the calls of Set spell the
    // type out.
    auto mono = [](auto& m, std::vector<Value*> const& v) { m.Connect(v[0]); };
    auto stereo = [](auto& m, std::vector<Value*> const& v) { m.Connect(v[0], v[1]); };
    // The meter is built by `make` when its turn comes, not while the table is filled, so a
    // failure falls under its own trace and one meter exists at a time. The closures copy the loop
    // variables, which are gone by then.
    struct Case
    {
        std::string name;
        std::function<std::unique_ptr<LevelMeterView>()> make;
    };
    std::vector<Case> cases;
    // Linear levels, 1 being 0 dB and 4 about +12 dB. Stereo meters take a pair as their two
    // places; mono meters that show RMS take the first number as level and the second as RMS. So
    // {0.3, 0.001} is a moderate bar beside a nearly silent one, or over a very low RMS.
    const std::vector<std::vector<float>> readings{{0, 0}, {0.3f, 0.001f}, {1, 0.5f}, {4, 4}};
    for (bool plus12 : {true, false})
        for (auto const& r : readings)
            for (bool two : {false, true})
                cases.push_back({"bus input level, +12 " + std::to_string(plus12) + ", " +
                                     std::to_string(r[0]) + (two ? " stereo" : " mono"),
                                 [=, this]
                                 {
                                     auto m = std::make_unique<BusInputLevel>();
                                     m->SetPlus12(plus12);
                                     if (two)
                                         Set<BusInputLevel>(*m, 2, stereo, r, r);
                                     else
                                         Set<BusInputLevel>(*m, 1, mono, {r[0]}, {r[1]});
                                     return m;
                                 }});
    for (auto const& r : readings)
        cases.push_back({"legacy bus input level " + std::to_string(r[0]), [=, this]
                         {
                             auto m = std::make_unique<BusInputLevelLegacy>();
                             Set<BusInputLevelLegacy>(*m, 1, mono, {r[0]});
                             return m;
                         }});
    for (auto const& r : readings)
        cases.push_back({"output level stereo " + std::to_string(r[0]), [=, this]
                         {
                             auto m = std::make_unique<OutputLevelStereo>();
                             Set<OutputLevelStereo>(*m, 2, stereo, r, r);
                             return m;
                         }});
    for (auto range : {MeterBridgeLevel::kRangePlus, MeterBridgeLevel::kRangeZero})
        for (auto width :
             {MeterBridgeLevel::kWidthNarrow, MeterBridgeLevel::kWidthMedium, MeterBridgeLevel::kWidthWide})
            for (auto const& r : readings)
                cases.push_back({"meter bridge level " + std::to_string(range) + "/" + std::to_string(width) +
                                     " " + std::to_string(r[0]),
                                 [=, this]
                                 {
                                     auto m = std::make_unique<MeterBridgeLevel>();
                                     m->SetType(range, width);
                                     // The clip mark is on for the readings 1 and 4 and off for 0
                                     // and 0.3, so it is drawn in both states at each range and
                                     // width.
                                     Set<MeterBridgeLevel>(*m, 1, mono, {r[0]}, {r[1]},
                                                           {r[0] >= 1 ? 1.0f : 0});
                                     return m;
                                 }});
    for (auto type : {MeterBridgeBigLevel::kTypePlus, MeterBridgeBigLevel::kTypeZero})
        for (auto const& r : readings)
            cases.push_back({"big level " + std::to_string(type) + " " + std::to_string(r[0]), [=, this]
                             {
                                 auto m = std::make_unique<MeterBridgeBigLevel>();
                                 m->SetType(type);
                                 // Only the second place can clip, so from a reading of 1 upwards
                                 // a lit mark is drawn beside an unlit one.
                                 Set<MeterBridgeBigLevel>(*m, 2, stereo, r, r, {0, r[0] >= 1 ? 1.0f : 0});
                                 return m;
                             }});
    // n values kept alive by the fixture, the even ones reading a, the odd ones b.
    auto alternating = [this](int n, float a, float b)
    {
        std::vector<Value*> values;
        for (int i = 0; i < n; ++i)
        {
            fKeep.push_back(MakeValue(i % 2 == 0 ? a : b));
            values.push_back(fKeep.back().get());
        }
        return values;
    };
    for (bool alpha : {false, true})
        for (auto const& r : readings)
        {
            cases.push_back({"bus dots " + std::to_string(alpha) + " " + std::to_string(r[0]), [=]
                             {
                                 // The flag is static and shared by the dot meters, so it is set
                                 // when the case is made, just before the drawing. Set while the
                                 // table was being filled, it would keep the last value for all
                                 // cases.
                                 MeterBridgeBusDots::SetDrawAlpha(alpha);
                                 auto m = std::make_unique<MeterBridgeBusDots>();
                                 std::vector<Value*> values = alternating(8, r[0], r[1]);
                                 m->ConnectMono(values.data());
                                 return m;
                             }});
            cases.push_back({"bus dots of 4 " + std::to_string(alpha) + " " + std::to_string(r[0]), [=]
                             {
                                 MeterBridgeBusDots::SetDrawAlpha(alpha);
                                 auto m = std::make_unique<MeterBridgeBusDots4>();
                                 // The stereo form is given 16 Values, a pair for each of the 8
                                 // that the mono form takes.
                                 std::vector<Value*> values = alternating(16, r[0], r[1]);
                                 m->ConnectStereo(values.data());
                                 return m;
                             }});
            cases.push_back({"bus dots of 5 " + std::to_string(alpha) + " " + std::to_string(r[0]), [=]
                             {
                                 MeterBridgeBusDots::SetDrawAlpha(alpha);
                                 auto m = std::make_unique<MeterBridgeBusDots5>();
                                 std::vector<Value*> values = alternating(8, r[0], r[1]);
                                 m->ConnectMono(values.data());
                                 return m;
                             }});
        }
    for (auto const& r : readings)
    {
        cases.push_back({"dynamics " + std::to_string(r[0]), [=, this]
                         {
                             auto m = std::make_unique<DynamicsLevels>();
                             std::vector<Value*> v;
                             for (int i = 0; i < 5; ++i)
                             {
                                 fKeep.push_back(MakeValue(0));
                                 v.push_back(fKeep.back().get());
                             }
                             m->Connect(v[0], v[1], v[2], v[3], v[4]);
                             fNow += 1;
                             for (unsigned long place = 0; place < 5; ++place)
                             {
                                 // The places take the pair's numbers in turn, held to 1 at most:
                                 // {0.3, 0.001} gives 0.3, 0.001, 0.3, 0.001, 0.3, and {4, 4}
                                 // gives 1 throughout. The RMS is not held down.
                                 m->SetValue(std::min(r[place % 2], 1.0f), place);
                                 m->SetRMS(r[1], place);
                             }
                             return m;
                         }});
        cases.push_back({"small dynamics " + std::to_string(r[0]), [=, this]
                         {
                             auto m = std::make_unique<DynamicsLevelsSmall>();
                             std::vector<Value*> v;
                             for (int i = 0; i < 3; ++i)
                             {
                                 fKeep.push_back(MakeValue(0));
                                 v.push_back(fKeep.back().get());
                             }
                             m->Connect(v[0], v[1], v[2]);
                             fNow += 1;
                             for (unsigned long place = 0; place < 3; ++place)
                                 m->SetValue(std::min(r[place % 2], 1.0f), place);
                             return m;
                         }});
    }
    for (auto const& r : readings)
        cases.push_back({"leveler " + std::to_string(r[0]), [=, this]
                         {
                             auto m = std::make_unique<LevelerLevel>();
                             // Held to 1 at most, so the readings {1, 0.5} and {4, 4} both draw
                             // this meter at 1.
                             Set<LevelerLevel>(*m, 1, mono, {std::min(r[0], 1.0f)});
                             return m;
                         }});
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LevelMeterView> meter = c.make();
        // A meter in the table that does not declare itself opaque ends the test here, while a
        // pixel showing the backdrop is only recorded and the next case still runs.
        ASSERT_TRUE(meter->SupportsFeature(Zorbine::View::kViewFeatureOpaque));
        EXPECT_EQ(PixelsShowingTheBackdrop(*meter), 0);
        // The flag outlives the meter that was drawn with it, so it is put back before the next
        // case.
        MeterBridgeBusDots::SetDrawAlpha(false);
    }
}

// The check itself: a meter that fills only the top half of its bounds shows its backdrop below.
class HalfFilled : public LevelMeterView
{
public:
    // Draw covers the upper 10 of the 20 rows and leaves the lower 10 to the backdrop.
    HalfFilled() { SetDimensions(10, 20); }
    void Draw(ControlCanvas& canvas) override { canvas.FillRect(Zorbine::Rect{0, 0, 10, 10}, kRGBABlack); }
};

// Guards against a comparison that finds nothing whatever it is given, which would let the test
// above pass for any meter.
TEST_F(MeterOpaque, AMeterLeavingPixelsToItsBackdropIsFound)
{
    HalfFilled meter;
    // 10 columns by the 10 unpainted rows: each of these pixels is magenta in one picture and
    // green in the other.
    EXPECT_EQ(PixelsShowingTheBackdrop(meter), 100);
    // The clip light's picture lets its backdrop show at the corners: it does not say it is opaque.
    PCIClipIndicator light;
    EXPECT_FALSE(light.SupportsFeature(Zorbine::View::kViewFeatureOpaque));
    // How many pixels show through depends on the picture, so the test asks only that there are
    // some.
    EXPECT_GT(PixelsShowingTheBackdrop(light), 0);
}

} // namespace opaquemeters

} // namespace
