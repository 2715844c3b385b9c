// Level meters: the peak hold on a manual clock, routing of broadcasts to places, the program-wide
// hold time, binding and releasing Values, and what each meter draws.
#include "ControlsTestKit.h"
#include "DemoStrip.h"
#include "MeterClockFixture.h"

#include "controls/LevelMeters.h"
#include "controls/UIModifierFlags.h"

#include <limits>

using namespace ControlsTest;

namespace
{

// Readings made and delivered as the device link does.
class MeterFixture : public MeterClockFixture
{
protected:
    // A Value holding a number, as the device link leaves a meter reading.
    std::unique_ptr<SpyValue> MakeValue(std::string const& name, float number = 0)
    {
        // The wide limits are set before the number, so readings such as -0.2, 1.5 or the hold
        // code 4 lie inside the Value's range when they are preset.
        auto v = std::make_unique<SpyValue>(name, fLog, fNames);
        v->SetMinValue(-1e9f);
        v->SetMaxValue(1e9f);
        v->Preset(number);
        return v;
    }
    // A new reading broadcast to the Value's controls, as the device link does on its tick.
    static void Deliver(SpyValue& v, float number)
    {
        // The number has to be stored before the broadcast: the broadcast takes no number itself,
        // so the controls get what the Value holds at that moment.
        v.Preset(number);
        v.BroadcastToViews();
    }
};

TEST_F(MeterFixture, PeakHoldCodes)
{
    // Codes 1 to 7 have a time of their own, with -1 standing for a hold that does not end. Codes
    // outside that range (0, 8, -3) fall back to 4 s, the same time as code 3.
    const std::vector<std::pair<long, double>> table = {{1, 0},   {2, 2},  {3, 4}, {4, 10}, {5, 60},
                                                        {6, 300}, {7, -1}, {0, 4}, {8, 4},  {-3, 4}};
    for (auto [code, seconds] : table)
        EXPECT_EQ(LevelMeterView::ConvertPeakHoldTimeEnumToSeconds(code), seconds) << "code " << code;
}

// Each step moves the clock to t (seconds after the connect), delivers a level and expects the
// held peak.
TEST_F(MeterFixture, PeakHoldTimelines)
{
    struct Step
    {
        // Offsets count from the clock reading taken just before the meter connects, which is also
        // where the 0.25 s ignore window starts.
        double t;
        float level;
        float peak;
    };
    struct Case
    {
        char const* name;
        long code;
        std::vector<Step> steps;
    };
    // A hold runs from the last update whose level reached the peak. In the second case the equal
    // level at 3.0 moves the end from 4.3 to 7.0, so 6.9 still shows 0.5 and 7.1 shows 0.2. In the
    // silent case the 2 s hold ends at 2.3, then the peak goes 0.04, 0.025, 0.01, and the next
    // step would give -0.005, so it stops at 0.
    const std::vector<Case> cases = {
        {.name = "held 4 s, then jumps to the level and follows it down",
         .code = 3,
         .steps = {{0.3, 0.8f, 0.8f},
                   {1.0, 0.3f, 0.8f},
                   {4.3, 0.3f, 0.8f}, // the hold ends after 4.3, not at it
                   {4.34, 0.3f, 0.3f},
                   {4.4, 0.2f, 0.2f},
                   {4.5, 0.5f, 0.5f}, // a rise starts a new hold
                   {8.4, 0.1f, 0.5f},
                   {8.6, 0.1f, 0.1f}}},
        {.name = "a level equal to the peak re-arms the hold",
         .code = 3,
         .steps = {{0.3, 0.5f, 0.5f}, {3.0, 0.5f, 0.5f}, {6.9, 0.2f, 0.5f}, {7.1, 0.2f, 0.2f}}},
        {.name = "without signal the peak falls 0.015 an update and stops at 0",
         .code = 2,
         .steps = {{0.3, 0.04f, 0.04f}, {2.4, 0, 0.025f}, {2.43, 0, 0.01f}, {2.46, 0, 0}, {2.5, 0, 0}}},
        {.name = "a level at 0.005 counts as silence",
         .code = 2,
         .steps = {{0.3, 0.1f, 0.1f}, {2.4, 0.005f, 0.085f}, {2.43, 0.006f, 0.006f}}},
        {.name = "hold for ever",
         .code = 7,
         .steps = {{0.3, 0.9f, 0.9f}, {100, 0, 0.9f}, {5000, 0.1f, 0.9f}, {5001, 0.95f, 0.95f}}},
        {.name = "no hold: the peak follows from the next update",
         .code = 1,
         .steps = {{0.3, 0.6f, 0.6f}, {0.33, 0.4f, 0.4f}, {0.36, 0, 0.385f}}},
        {.name = "levels in the first 0.25 s after a connect leave the peak alone",
         .code = 3,
         .steps = {{0.1, 0.7f, 0}, {0.25, 0.6f, 0}, {0.26, 0.5f, 0.5f}}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto level = MakeValue("level");
        BusInputLevel meter;
        // The hold time is shared by the whole program, so every case sets its own code before
        // connecting and does not inherit the one left by the case before.
        meter.SetPeakHoldTime(c.code);
        const double start = fNow;
        meter.Connect(level.get());
        for (Step const& s : c.steps)
        {
            fNow = start + s.t;
            Deliver(*level, s.level);
            // The level is compared exactly at every step, also inside the ignore window: only the
            // peak is held, delayed or lowered, while the level follows each reading at once.
            EXPECT_EQ(meter.GetLevel(0), s.level) << "at " << s.t;
            // The falling peak comes from repeated float subtraction of 0.015, so it is compared
            // with a small tolerance.
            EXPECT_NEAR(meter.GetPeak(0), s.peak, 1e-6) << "at " << s.t;
            if (s.peak == 0)
            {
                EXPECT_EQ(meter.GetPeak(0), 0.0f) << "at " << s.t; // exactly, never below
            }
        }
        fNow += 100;
    }
}

// Which number of which place each broadcast lands in; numbers a meter cannot show become 0.
TEST_F(MeterFixture, BroadcastRouting)
{
    // All five Values start at 0, so after binding a meter any number other than 0 must come from
    // the one broadcast of the case. No place is bound to stranger.
    auto left = MakeValue("left"), right = MakeValue("right"), rmsLeft = MakeValue("rmsLeft"),
         clipRight = MakeValue("clipRight"), stranger = MakeValue("stranger");
    struct Case
    {
        char const* name;
        // The meter finds the place from the identity of the sending Value, not from an index. The
        // same number therefore lands in a level, an RMS or a clip depending on this pointer.
        SpyValue* from;
        float number;
        std::string expect; // place numbers after the broadcast
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"left level", left.get(), 0.5f, "L .5 0 R 0 0 | peaks 0 0"},
        {"right level", right.get(), 0.25f, "L 0 0 R .25 0 | peaks 0 0"},
        {"left RMS", rmsLeft.get(), 0.3f, "L 0 .3 R 0 0 | peaks 0 0"},
        {"right clip", clipRight.get(), 1, "L 0 0 R 0 0 clip | peaks 0 0"},
        {"negative level", left.get(), -0.5f, "L 0 0 R 0 0 | peaks 0 0"},
        {"not-a-number level", left.get(), nan, "L 0 0 R 0 0 | peaks 0 0"},
        {"negative RMS", rmsLeft.get(), -2, "L 0 0 R 0 0 | peaks 0 0"},
        {"a Value the meter does not show", stranger.get(), 0.9f, "L 0 0 R 0 0 | peaks 0 0"},
    };
    // Writes all numbers of both places as one line, so a broadcast that lands in the wrong place
    // shows up as well as one that is lost. The word clip appears only when the stored clip is
    // exactly 1.
    auto describe = [](LevelMeterView const& m)
    {
        auto n = [](float x)
        {
            // Drops the zero before a decimal point, so 0.25 becomes .25. A plain 0 has no point
            // after it and stays as it is.
            std::string s = Num(x);
            return s.compare(0, 2, "0.") == 0 ? s.substr(1) : s;
        };
        return "L " + n(m.GetLevel(0)) + " " + n(m.GetRMS(0)) + (m.GetClip(0) == 1 ? " clip" : "") + " R " +
               n(m.GetLevel(1)) + " " + n(m.GetRMS(1)) + (m.GetClip(1) == 1 ? " clip" : "") + " | peaks " +
               n(m.GetPeak(0)) + " " + n(m.GetPeak(1));
    };
    for (Case const& c : cases)
    {
        // A fresh meter per case keeps the number of one broadcast out of the next case's line.
        BusInputLevel meter;
        meter.Connect(left.get(), right.get());
        meter.ConnectRMS(rmsLeft.get(), nullptr);
        // Each null leaves one side unbound: RMS is bound only on the left and clip only on the
        // right, so each side is tested with a different set of Values.
        meter.ConnectClip(nullptr, clipRight.get());
        // Within the ignore window: levels land, peaks stay.
        meter.SetValue(c.from, c.number);
        EXPECT_EQ(describe(meter), c.expect) << c.name;
    }
}

TEST_F(MeterFixture, ConnectReadsTheValueAndDropsNumbersOutsideZeroToOne)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A number above 1 is dropped to 0 when it is read at binding, not cut to 1, while exactly 1
    // is kept. This limit belongs to the reading at binding: a level set later may exceed 1, as
    // the 4.0 in BarMeters does.
    const std::vector<std::pair<float, float>> table = {
        {0.7f, 0.7f}, {1, 1}, {1.5f, 0}, {-0.2f, 0}, {nan, 0}};
    for (auto [number, stored] : table)
    {
        // Both Values hold their number before the meter is bound and nothing is broadcast, so
        // what the meter shows can only have been read by the connect calls.
        auto level = MakeValue("level", number), rms = MakeValue("rms", number);
        BusInputLevel meter;
        meter.Connect(level.get());
        meter.ConnectRMS(rms.get());
        EXPECT_EQ(meter.GetLevel(0), stored) << number;
        EXPECT_EQ(meter.GetRMS(0), stored) << number;
    }
}

TEST_F(MeterFixture, PlaceGuards)
{
    auto level = MakeValue("level", 0.5f);
    BusInputLevel meter;
    // Place 32 is the first one beyond the range 0 to 31. The call must leave no trace on either
    // side, which is why both the Value's controls and the meter's registrations are counted.
    meter.ConnectToPlace(level.get(), 32);
    EXPECT_EQ(level->GetNumUIControls(), 0u) << "a place above 31 binds nothing";
    EXPECT_EQ(meter.NumRegistrations(), 0u);
    meter.Connect(level.get());
    // Moves past the ignore window, so that the window cannot be the reason why a later number has
    // no effect.
    fNow += 1;
    meter.SetValue(0.6f, 1); // beyond the one place in use
    meter.SetRMS(0.6f, 1);
    meter.SetClip(1, 1);
    EXPECT_EQ(meter.GetLevel(1), 0);
    EXPECT_EQ(meter.GetRMS(1), 0);
    EXPECT_EQ(meter.GetClip(1), 0);
    // The valid place must still work after the refused calls, which shows that they were ignored
    // one by one and did not disable the meter.
    meter.SetValue(0.6f, 0);
    EXPECT_EQ(meter.GetLevel(0), 0.6f);
}

// Binding a place anew lets go of the Value shown before; the destructor and a destroyed Value
// leave nothing behind.
TEST_F(MeterFixture, RebindingReleasesTheValueShownBefore)
{
    auto a = MakeValue("a"), b = MakeValue("b"), hold = MakeValue("hold", 3);
    {
        // The inner scope ends the meter's life while a, b and hold still exist, so the counts
        // after it show what the destructor released.
        BusInputLevel meter;
        meter.Connect(a.get());
        meter.ConnectPeakHoldTime(hold.get());
        // Connecting a new level Value replaces only the level binding. The hold Value stays bound
        // until the meter is destroyed.
        meter.Connect(b.get());
        EXPECT_EQ(a->GetNumUIControls(), 0u);
        EXPECT_EQ(b->GetNumUIControls(), 1u);
        fNow += 1;
        Deliver(*a, 0.9f);
        EXPECT_EQ(meter.GetLevel(0), 0) << "the Value of the former channel still reaches the meter";
        Deliver(*b, 0.4f);
        EXPECT_EQ(meter.GetLevel(0), 0.4f);
        // The same Value in two places is released only when the last place lets go.
        meter.Connect(b.get(), b.get());
        // Place 1 still shows b after place 0 lets go. Two places share a single registration on
        // the Value, so the count stays at 1 and does not fall from 2 to 1.
        meter.ConnectToPlace(nullptr, 0);
        EXPECT_EQ(b->GetNumUIControls(), 1u);
    }
    EXPECT_EQ(b->GetNumUIControls(), 0u);
    EXPECT_EQ(hold->GetNumUIControls(), 0u);

    auto meter = std::make_unique<BusInputLevel>();
    auto doomed = MakeValue("doomed");
    meter->Connect(doomed.get());
    // Here the Value goes first, the reverse of the scope above. The meter must drop its pointer
    // at that moment, or the Disconnect below would follow it into freed memory.
    doomed.reset();
    EXPECT_EQ(meter->GetLevelValue(0), nullptr);
    meter->Disconnect(); // must not touch the destroyed Value
    EXPECT_EQ(meter->NumRegistrations(), 0u);
}

// The console rebinds its meters while the 1/30 s tick delivers readings: no registration may
// pile up on any Value.
TEST_F(MeterFixture, ThirtyHertzSoakKeepsRegistrationsFlat)
{
    std::vector<std::unique_ptr<SpyValue>> channels;
    for (int i = 0; i < 8; ++i)
        channels.push_back(MakeValue("ch" + std::to_string(i)));
    auto hold = MakeValue("hold", 3);
    BusInputLevel strip;
    DynamicsLevels dynamics;
    // 300 ticks are 10 s of running and 100 rebindings. Because 3 and 8 share no factor, the
    // rebinding ticks step through all eight channels as the left one, and through them again
    // after 24 ticks.
    for (int tick = 0; tick < 300; ++tick)
    {
        fNow += 1.0 / 30;
        SpyValue& l = *channels[tick % 8];
        SpyValue& r = *channels[(tick + 1) % 8];
        if (tick % 3 == 0)
        {
            // Rebinding without a Disconnect first, as several owners do.
            strip.Connect(&l, &r);
            // The RMS places take the same two Values crossed over, so each Value sits in two
            // places of the strip at once and must still be registered only once.
            strip.ConnectRMS(&r, &l);
            strip.ConnectPeakHoldTime(hold.get());
            dynamics.Connect(&l, &r, channels[(tick + 2) % 8].get());
        }
        // Every channel delivers, including those just released, so a binding left behind would
        // still be called. The numbers run from 0 to 0.9 and repeat every ten ticks.
        for (auto& v : channels)
            Deliver(*v, static_cast<float>((tick % 10) / 10.0));
        size_t total = 0;
        for (auto& v : channels)
            total += v->GetNumUIControls();
        // The strip can hold two Values and the dynamics meter three. A leak would push the sum
        // above 5 within a few rebindings, and the assertion stops at the first tick where it
        // does.
        ASSERT_LE(total, 2u + 3u) << "tick " << tick;
        ASSERT_EQ(hold->GetNumUIControls(), 1u) << "tick " << tick;
        // Two channel Values and the hold Value make the three registrations.
        ASSERT_LE(strip.NumRegistrations(), 3u);
    }
}

TEST_F(MeterFixture, HoldTimeIsTheUsersUntilTheHoldValueChanges)
{
    auto level = MakeValue("level"), hold = MakeValue("hold", 4); // 10 s
    BusInputLevel first;
    first.Connect(level.get());
    first.ConnectPeakHoldTime(hold.get());
    // The fixture starts each test at 4 s, so the 10 s can only come from the hold Value, whose
    // code is read when it is bound.
    EXPECT_EQ(LevelMeterView::GetPeakHoldTime(), 10);
    BusInputLevel second; // a new meter leaves the user's choice alone
    EXPECT_EQ(LevelMeterView::GetPeakHoldTime(), 10);

    // A second after the connect the ignore window is over, so the 0.7 below becomes the peak as
    // well as the level.
    fNow += 1;
    Deliver(*level, 0.7f);
    ASSERT_EQ(first.GetPeak(0), 0.7f);
    // Binding the hold Value again keeps the held peak.
    first.ConnectPeakHoldTime(hold.get());
    EXPECT_EQ(first.GetPeak(0), 0.7f);
    EXPECT_EQ(hold->GetNumUIControls(), 1u);

    // The user's new choice (through the Value, as the application's menu sets it) clears the peaks
    // of every bound meter; an unbound meter keeps its own.
    BusInputLevel unbound;
    // This meter gets a level Value but no hold Value. The new hold time applies to it too, but it
    // hears nothing of the change and so its peak is not cleared.
    auto other = MakeValue("other");
    unbound.Connect(other.get());
    fNow += 1;
    Deliver(*other, 0.6f);
    hold->SetUIControlValue(2, 0, nullptr);
    EXPECT_EQ(LevelMeterView::GetPeakHoldTime(), 2);
    // Only 1 s of the 10 s hold has passed and no level has arrived since, so the peak is 0
    // because of the change and not because the hold ran out.
    EXPECT_EQ(first.GetPeak(0), 0);
    EXPECT_EQ(unbound.GetPeak(0), 0.6f);
}

// ---- Drawing

class MeterDrawFixture : public MeterFixture
{
protected:
    // A meter of the type with its places bound to fresh Values, then each place given its level,
    // RMS and clip after the ignore window (so the peaks equal the levels).
    template <class Meter>
    std::unique_ptr<LevelMeterView> Bound(std::vector<float> levels,
                                          std::function<void(Meter&, std::vector<Value*> const&)> connect,
                                          std::vector<float> rms = {}, std::vector<float> clips = {})
    {
        // The type must be named at the call, since it cannot be deduced from a lambda passed as a
        // std::function. The connect function is handed in because the meters take different
        // numbers of Values.
        auto meter = std::make_unique<Meter>();
        std::vector<Value*> values;
        for (size_t i = 0; i < levels.size(); ++i)
        {
            fKeep.push_back(MakeValue("v" + std::to_string(i)));
            values.push_back(fKeep.back().get());
        }
        connect(*meter, values);
        // One second carries the meter past the 0.25 s ignore window. Without it the levels below
        // would land but the peaks would stay at 0, and the peak lines would be missing from the
        // drawings.
        fNow += 1;
        for (size_t i = 0; i < levels.size(); ++i)
        {
            // The numbers go straight to the places, not through the Values, so levels above 1 can
            // be used. Lists of RMS and clips shorter than the levels leave the remaining places
            // at 0.
            meter->SetValue(levels[i], i);
            if (i < rms.size())
                meter->SetRMS(rms[i], i);
            if (i < clips.size())
                meter->SetClip(clips[i], i);
        }
        return meter;
    }
    // Owns the Values for as long as the fixture lives, because the bound meters are handed only
    // raw pointers to them.
    std::vector<std::unique_ptr<SpyValue>> fKeep;
};

std::string Draw(LevelMeterView& meter)
{
    // Records the drawing calls in order, one per line. The order is part of what is compared, as
    // a background drawn after the lit part would cover it.
    RecordingCanvas canvas;
    meter.Draw(canvas);
    return canvas.Joined();
}

TEST_F(MeterDrawFixture, BarMeters)
{
    auto mono = [](auto& m, std::vector<Value*> const& v) { m.Connect(v[0]); };
    auto stereo = [](auto& m, std::vector<Value*> const& v) { m.Connect(v[0], v[1]); };
    struct Case
    {
        char const* name;
        std::unique_ptr<LevelMeterView> meter;
        std::string expect;
    };
    // The cases are added one at a time because each owns its meter through a unique_ptr, and an
    // initializer list could only copy its elements.
    std::vector<Case> cases;
    // Rectangles are x, y, width, height. The two bars are 5 wide with a gap of 1. Level 1.0
    // starts 12 pixels down and is 171 high, 4.0 fills all 183, and each has a 2-pixel peak line
    // at its top. The RMS pass has one rectangle only, since the left RMS is 0.
    cases.push_back({"+12 region: 1.0 lights 171 pixels, 4.0 all 183, RMS in its own pass",
                     Bound<BusInputLevel>({1.0f, 4.0f}, stereo, {0, 4.0f}),
                     "image Level -22,0\nsave\ncliprects 0,12,5,171 0,12,5,2 6,0,5,183 6,0,5,2\nimage Level "
                     "-11,0\nrestore\nsave\ncliprects 6,0,5,183\nimage Level 0,0\nrestore\n"});
    {
        auto m = Bound<BusInputLevel>({1.0f}, mono);
        static_cast<BusInputLevel&>(*m).SetPlus12(false);
        cases.push_back(
            {"without the region 1.0 fills the 171 pixels", std::move(m),
             "image Level -22,-12\nsave\ncliprects 0,0,11,171 0,0,11,2\nimage Level -11,-12\nrestore\n"});
    }
    // Half of 171 is 85.5, and the bar keeps that fraction, while its peak line is set on the
    // whole pixel 85.
    cases.push_back(
        {"legacy: the level itself is the fraction", Bound<BusInputLevelLegacy>({0.5f}, mono),
         "image Level -22,-12\nsave\ncliprects 0,85.5,11,85.5 0,85,11,2\nimage Level 0,-12\nrestore\n"});
    cases.push_back({"the stereo-only output meter given one Value draws its black only",
                     Bound<OutputLevelStereo>({0.5f}, mono), "fill 0,0,11,80 0/0/0/1\n"});
    // The order is black, level fills, RMS fill, then the picture on top. The right level of 0
    // adds no fill, and its RMS of 0.25 covers 40 of the 80 pixels, so the scale is not linear.
    cases.push_back(
        {"output meter: colour fills under the overlay",
         Bound<OutputLevelStereo>({1.0f, 0}, stereo, {0, 0.25f}),
         "fill 0,0,11,80 0/0/0/1\nfill 0,0,5,80 0.357/0.404/0.82/1\nfill 0,0,5,2 0.357/0.404/0.82/1\nfill "
         "6,40,5,40 0.459/0.514/0.925/1\nimage OutputLevelStereo -15,0\n"});
    for (Case& c : cases)
        EXPECT_EQ(Draw(*c.meter), c.expect) << c.name;
}

TEST_F(MeterDrawFixture, MeterBridgeBars)
{
    auto one = [](auto& m, std::vector<Value*> const& v) { m.Connect(v[0]); };
    struct Case
    {
        char const* name;
        std::unique_ptr<LevelMeterView> meter;
        std::function<void(LevelMeterView&)> adjust;
        std::string expect;
    };
    std::vector<Case> cases;
    // Level 0.5 lights 42 of the 67 rows, so the bar starts at 67 - 42 = 25. The clip mark is a
    // second pass over the top two rows, taken from another frame of the picture.
    cases.push_back({"range 0, narrow; level to a whole pixel, clip mark with the RMS frame",
                     Bound<MeterBridgeLevel>({0.5f}, one, {}, {1}), nullptr,
                     "image MeterSmall -80,0\nsave\ncliprects 0,25,5,42 0,25,5,2\nimage MeterSmall "
                     "0,0\nrestore\nsave\ncliprects 0,0,5,2\nimage MeterSmall -40,0\nrestore\n"});
    cases.push_back({"range 1, wide", Bound<MeterBridgeLevel>({1.0f}, one),
                     [](LevelMeterView& m) {
                         static_cast<MeterBridgeLevel&>(m).SetType(MeterBridgeLevel::kRangeZero,
                                                                   MeterBridgeLevel::kWidthWide);
                     },
                     "image MeterSmall -100,0\nsave\ncliprects 0,0,18,67 0,0,18,2\nimage MeterSmall "
                     "-20,0\nrestore\n"});
    cases.push_back(
        {"width kind 3 keeps the pixel width", Bound<MeterBridgeLevel>({1.0f}, one),
         [](LevelMeterView& m)
         {
             auto& bar = static_cast<MeterBridgeLevel&>(m);
             // Medium is chosen first so that there is a known width, 9 pixels, for the kind
             // outside the named ones to leave unchanged.
             bar.SetType(MeterBridgeLevel::kRangeZero, MeterBridgeLevel::kWidthMedium);
             bar.SetType(MeterBridgeLevel::kRangeZero, MeterBridgeLevel::eMeterBridgeLevelWidth(3));
         },
         "image MeterSmall -100,0\nsave\ncliprects 0,0,9,67 0,0,9,2\nimage MeterSmall -20,0\nrestore\n"});
    cases.push_back(
        {"two places on the one-bar meter: background only",
         Bound<MeterBridgeLevel>({0.5f, 0.5f}, [](auto& m, auto const& v) { m.Connect(v[0], v[1]); }),
         nullptr, "image MeterSmall -80,0\n"});
    cases.push_back(
        {"big bar, type 1: 0.25 lights 102 pixels; the peak line ends at the peak",
         Bound<MeterBridgeBigLevel>({0.25f}, one), nullptr,
         "fill 0,0,203,13 0/0/0/1\nimage MeterBig 0,-26\nsave\ncliprects 0,0,102,13 100,0,2,13\nimage "
         "MeterBig 0,0\nrestore\n"});
    // The left bar takes rows 0 to 5 and the right one rows 7 to 12 of the 13. Level 1.0 ends at
    // 192, which leaves room for the clip mark in the last two columns, 201 and 202.
    cases.push_back(
        {"big bar, type 0, stereo with a clip on the right",
         Bound<MeterBridgeBigLevel>({1.0f, 0}, [](auto& m, auto const& v) { m.Connect(v[0], v[1]); }, {},
                                    {0, 1}),
         [](LevelMeterView& m)
         { static_cast<MeterBridgeBigLevel&>(m).SetType(MeterBridgeBigLevel::kTypePlus); },
         "fill 0,0,203,13 0/0/0/1\nimage MeterBig 0,-65\nsave\ncliprects 0,0,192,6 190,0,2,6\nimage "
         "MeterBig 0,-39\nrestore\nsave\ncliprects 201,7,2,6\nimage MeterBig 0,-52\nrestore\n"});
    for (Case& c : cases)
    {
        // Cases without an adjustment pass nullptr, which makes an empty function; calling it
        // would throw.
        if (c.adjust)
            c.adjust(*c.meter);
        EXPECT_EQ(Draw(*c.meter), c.expect) << c.name;
    }
}

TEST_F(MeterDrawFixture, BigBarBeforeAnyConnectDrawsItsBackground)
{
    MeterBridgeBigLevel fresh;
    // The qualified call picks the base class's Connect, so the meter has a place in use when it
    // draws.
    fresh.LevelMeterView::Connect(nullptr); // one place, but no layout yet
    EXPECT_EQ(Draw(fresh), "fill 0,0,203,13 0/0/0/1\nimage MeterBig 0,-26\n");
}

TEST_F(MeterDrawFixture, HeldPeakLineVisibility)
{
    // Hold code 1 keeps the peak but never draws it; a peak at or below 0.015 of the bar is not drawn.
    auto legacy = Bound<BusInputLevelLegacy>({0.5f}, [](auto& m, auto const& v) { m.Connect(v[0]); });
    // Code 1 means no hold. The peak is still kept at 0.5, which is checked apart from the
    // drawing: the expected text has the bar but no 2-pixel line.
    legacy->SetPeakHoldTime(1);
    legacy->SetValue(0.5f, 0);
    ASSERT_EQ(legacy->GetPeak(0), 0.5f);
    EXPECT_EQ(Draw(*legacy),
              "image Level -22,-12\nsave\ncliprects 0,85.5,11,85.5\nimage Level 0,-12\nrestore\n");
    legacy->SetPeakHoldTime(3);
    fNow += 1;
    legacy->SetValue(0.015f, 0);
    legacy->SetValue(0.015f, 0);
    // 171 times 0.015 is 2.565, so the bar itself is still drawn from 168.435 down. Only the peak
    // line is left out, as the limit counts as not visible.
    EXPECT_EQ(Draw(*legacy),
              "image Level -22,-12\nsave\ncliprects 0,168.435,11,2.565\nimage Level 0,-12\nrestore\n");
}

TEST_F(MeterDrawFixture, DotMatrices)
{
    auto stereoDots = [this](float left, float right)
    {
        auto dots = std::make_unique<MeterBridgeBusDots>();
        // Eight dots with two places each. Null Values are enough, since binding puts the places
        // in use and the numbers are then set directly.
        std::vector<Value*> values(16, nullptr);
        dots->ConnectStereo(values.data());
        fNow += 1;
        dots->SetValue(left, 0);
        dots->SetValue(right, 1);
        return dots;
    };
    // Mean of 0.015 and 0: 0.0075 lights nothing.
    auto base = stereoDots(0.015f, 0);
    EXPECT_EQ(Draw(*base), "fill 0,0,62,30 0/0/0/1\nimage MeterBus 0,-30\n");
    // 0.01 exactly: unlit in the 8-dot matrix, lit in the 4- and 5-dot ones.
    std::vector<Value*> eight(8, nullptr);
    MeterBridgeBusDots plain;
    MeterBridgeBusDots4 four;
    MeterBridgeBusDots5 five;
    // The casts give all three pointers the base type, which the braced list needs to form one
    // element type.
    for (MeterBridgeBusDots* m :
         {&plain, static_cast<MeterBridgeBusDots*>(&four), static_cast<MeterBridgeBusDots*>(&five)})
    {
        m->ConnectMono(eight.data());
        fNow += 1;
        m->SetValue(0.01f, 0);
        m->SetValue(2.0f, 4); // above 1 counts as 1
    }
    // Dot 4 is the first of the second row: 14 pixels of dot and 2 of gap put it at y 16. Dot 0 at
    // 0.01 adds no rectangle.
    EXPECT_EQ(Draw(plain), "fill 0,0,62,30 0/0/0/1\nimage MeterBus 0,-30\nsave\ncliprects 0,16,14,14\nimage "
                           "MeterBus 0,0\nrestore\n");
    RecordingCanvas four4;
    four.Draw(four4);
    // Dot 0 is taken from the lit frame at 0 and the other three from the unlit frame 30 rows
    // lower. Place 4, set to 2.0, has no dot in this matrix.
    EXPECT_EQ(four4.With("image"), (Log{"image MeterBus 0,0", "image MeterBus 0,-30", "image MeterBus 0,-30",
                                        "image MeterBus 0,-30"}));
    EXPECT_EQ(four4.With("clip "),
              (Log{"clip 0,0,14,14", "clip 16,0,14,14", "clip 32,0,14,14", "clip 48,0,14,14"}));
    // An image offset is the dot's place minus its cell in the picture. Dot 3 sits at 24,16 and
    // its unlit cell at 48,30, which gives -24,-14.
    RecordingCanvas five5;
    five.Draw(five5);
    // Dot i shows sprite dot i at its own place: dot 4 (lit) is the sprite's first dot of row 2.
    EXPECT_EQ(five5.With("image"),
              (Log{"image MeterBus 16,0", "image MeterBus 16,-30", "image MeterBus 16,-30",
                   "image MeterBus -24,-14", "image MeterBus 40,0"}));

    // A click on any matrix switches every matrix to drawing at the level's opacity.
    five.DoClick(Zorbine::Point{1, 1}, kModifierShift, false);
    ASSERT_TRUE(MeterBridgeBusDots::GetDrawAlpha());
    RecordingCanvas alpha;
    plain.Draw(alpha);
    EXPECT_EQ(alpha.With("alpha"), (Log{"alpha 1"})) << "only lit dots are drawn";
    // The 4-dot matrix draws every dot with its level as opacity, even at 0, unlike the 8-dot one,
    // which skips its unlit dots.
    RecordingCanvas alpha4;
    four.Draw(alpha4);
    EXPECT_EQ(alpha4.With("alpha"), (Log{"alpha 0.01", "alpha 0", "alpha 0", "alpha 0"}));
    // The second click comes without a modifier and on another matrix, which shows again that the
    // setting is shared and not kept per matrix.
    plain.DoClick(Zorbine::Point{1, 1}, 0, false);
    EXPECT_FALSE(MeterBridgeBusDots::GetDrawAlpha());
}

TEST_F(MeterDrawFixture, DynamicsLeveler)
{
    struct Case
    {
        char const* name;
        std::unique_ptr<LevelMeterView> meter;
        std::string expect;
    };
    std::vector<Case> cases;
    // Level 1.0 lights 106 of the 115 columns, its peak line in the last two. The reduction of
    // 0.25 starts at 115 times 0.75, or 86.25, set to 86, and runs 29 columns to the right edge.
    // The second input is 0 and adds nothing.
    cases.push_back(
        {"mono rows 0-16 and 18-34 are levels, 42-49 the reduction growing from the right (.25: from 86)",
         Bound<DynamicsLevels>({1.0f, 0, 0.25f}, [](DynamicsLevels& m, std::vector<Value*> const& v)
                               { m.Connect(v[0], v[1], v[2]); }),
         "image DynamicsLevel 0,-98\nsave\ncliprects 0,0,106,16 104,0,2,16 86,42,29,7 "
         "86,42,2,7\nimage DynamicsLevel 0,0\nrestore\n"});
    cases.push_back(
        {"stereo with RMS on the first input",
         Bound<DynamicsLevels>({0, 0, 0, 0, 0},
                               [](DynamicsLevels& m, std::vector<Value*> const& v)
                               { m.Connect(v[0], v[1], v[2], v[3], v[4]); },
                               {4.0f}),
         "image DynamicsLevel 0,-98\nsave\ncliprects 0,0,115,7\nimage DynamicsLevel 0,-49\nrestore\n"});
    // The level column is 41 high and ends at the bottom, 6 + 41 = 47. The reduction of 0.5 takes
    // the top 23 rows, and its peak line lies just below it, at 23.
    cases.push_back(
        {"small: columns rise, the reduction hangs from the top",
         Bound<DynamicsLevelsSmall>({1.0f, 0.5f}, [](DynamicsLevelsSmall& m, std::vector<Value*> const& v)
                                    { m.Connect(v[0], v[1]); }),
         "image DynamicsSmallLevel -36,0\nsave\ncliprects 0,6,11,41 0,6,11,2 13,0,5,23 "
         "13,23,5,2\nimage DynamicsSmallLevel 0,0\nrestore\n"});
    // 129 times 0.7 is 90.3, and the remaining 38.7 reach the right edge. The peak line starts on
    // the whole pixel 90.
    cases.push_back({"leveler: fractional left edge",
                     Bound<LevelerLevel>({0.3f}, [](auto& m, auto const& v) { m.Connect(v[0]); }),
                     "fill 0,0,129,6 0/0/0/1\nsave\ncliprects 90.3,0,38.7,6 90,0,2,6\nimage LevelerLevel "
                     "0,0\nrestore\n"});
    cases.push_back(
        {"clip light: the larger place at exactly 1 is a clip",
         Bound<PCIClipIndicator>({0.5f, 1.0f}, [](auto& m, auto const& v) { m.Connect(v[0], v[1]); }),
         "image TrimClipIndicator -12,0\n"});
    cases.push_back({"clip light: signal",
                     Bound<PCIClipIndicator>({0.5f}, [](auto& m, auto const& v) { m.Connect(v[0]); }),
                     "image TrimClipIndicator -6,0\n"});
    cases.push_back({"clip light: off",
                     Bound<PCIClipIndicator>({0}, [](auto& m, auto const& v) { m.Connect(v[0]); }),
                     "image TrimClipIndicator 0,0\n"});
    for (Case& c : cases)
        EXPECT_EQ(Draw(*c.meter), c.expect) << c.name;
}

TEST_F(MeterFixture, PlusTwelveKeepsTheBottomEdge)
{
    BusInputLevel meter;
    meter.MoveTo(5, 100);
    // The meter starts with the region on, 183 high and with its bottom at 283. Taking 12 rows off
    // moves the top down by 12: 112 + 171 is still 283.
    meter.SetPlus12(false);
    EXPECT_EQ(Str(meter.GetRect()), "5,112,11,171");
    // Repeating the same setting must change nothing; a shift applied on every call would put the
    // top at 124.
    meter.SetPlus12(false);
    EXPECT_EQ(Str(meter.GetRect()), "5,112,11,171");
    meter.SetPlus12(true);
    EXPECT_EQ(Str(meter.GetRect()), "5,100,11,183");
}

TEST_F(MeterFixture, NotANumberLevelsDrawNothing)
{
    auto v = MakeValue("v");
    MeterBridgeBigLevel meter;
    meter.Connect(v.get());
    fNow += 1;
    Deliver(*v, std::numeric_limits<float>::quiet_NaN());
    // This comparison also catches a NaN that was stored, since a NaN equals nothing, not even
    // itself.
    EXPECT_EQ(meter.GetLevel(0), 0);
    EXPECT_EQ(meter.GetPeak(0), 0);
    // An infinite level is beyond any scale: the top-0-dB scale shows nothing, never a wild rectangle.
    Deliver(*v, std::numeric_limits<float>::infinity());
    RecordingCanvas canvas;
    meter.Draw(canvas);
    EXPECT_EQ(canvas.With("cliprects"), Log{});
}

} // namespace

namespace
{

// A meter in a window asks for a redraw only when what it shows changes: the device link delivers
// every reading on every tick, most of them equal to the last (silence, a held peak).
TEST_F(MeterFixture, SteadyReadingsAskForNoRedraw)
{
    // The back end is chosen before the window is created, so that the window is made on it.
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
    DemoWindowClient client;
    std::unique_ptr<Zorbine::Window> window(
        Zorbine::Window::Create(client, UString("Meter", UString::kUTF8Encoding), 40, 200, 0));
    DemoBackground background;
    background.PlaceInView(window->GetRootView(), 0, 0);
    background.SetDimensions(40, 200);
    background.ShowHide(true);
    BusInputLevel meter;
    meter.PlaceInView(&background, Zorbine::Point{10, 5});
    meter.ShowHide(true);
    auto level = MakeValue("level");
    meter.SetPeakHoldTime(3);
    meter.Connect(level.get());
    window->ShowHide(true);
    // Handles the events of the first showing now, so that the opening draw is not counted against
    // the first step.
    CarbonDispatchPendingEvents();

    struct Step
    {
        char const* name;
        double t;
        float level;
        bool redraws;
    };
    // The equal level at 1.3 moves the end of the hold to 5.3. At 5.5 the level is unchanged, yet
    // the peak falls from 0.5 to 0.2 and needs a redraw; at 1.4 the peak stays and the level alone
    // is the reason.
    const Step steps[] = {
        {"silence after the connect", 1.0, 0, false},
        {"silence again", 1.1, 0, false},
        {"a rise", 1.2, 0.5f, true},
        {"the same level re-arms the hold", 1.3, 0.5f, false},
        {"a fall under the held peak", 1.4, 0.2f, true},
        {"the same level under the hold", 1.5, 0.2f, false},
        {"the hold ends: the peak drops to the level", 5.5, 0.2f, true},
        {"the same level once more", 5.6, 0.2f, false},
    };
    const double start = fNow;
    for (Step const& s : steps)
    {
        SCOPED_TRACE(s.name);
        fNow = start + s.t;
        const unsigned long before = CarbonGetDrawCount();
        Deliver(*level, s.level);
        // A delivery only asks for a redraw; the drawing happens when the events are dispatched.
        // The draw count is therefore read before the delivery and compared after this call.
        CarbonDispatchPendingEvents();
        EXPECT_EQ(CarbonGetDrawCount() > before, s.redraws);
    }
    // The Value is declared after the meter and would be destroyed first, so the meter lets go of
    // it while both still exist.
    meter.Disconnect();
}

// The pictures of the meters, buttons and menus hold the frames and cells their views show.
TEST_F(MeterFixture, SkinPicturesHoldTheirFrames)
{
    struct Case
    {
        ConsolePngImageID id;
        float width, height;
    };
    // Sizes are written as frames times frame size where the frames repeat. The three 11-pixel
    // frames of kLevel match the offsets 0, -11 and -22 in BarMeters, and the three 49-pixel rows
    // of kDynamicsLevel match 0, -49 and -98 in DynamicsLeveler. A changed picture must keep these
    // steps, or the meters would show parts of a neighbouring frame.
    const Case cases[] = {
        {.id = kLevel, .width = 3 * 11, .height = 183},
        {.id = kOutputLevelStereo, .width = 15 + 11, .height = 80},
        {.id = kMeterSmall, .width = 100 + 18 + 2, .height = 67},
        {.id = kMeterBig, .width = 203, .height = 6 * 13},
        {.id = kMeterBus, .width = 62, .height = 2 * 30},
        {.id = kDynamicsLevel, .width = 115, .height = 3 * 49},
        {.id = kDynamicsSmallLevel, .width = 3 * 18, .height = 47},
        {.id = kLevelerLevel, .width = 129, .height = 6},
        {.id = kTrimClipIndicator, .width = 3 * 6, .height = 6},
        {.id = kTextButtons, .width = 6 * 82, .height = 2 * 20},
        {.id = kPhaseFourState, .width = 4 * 23, .height = 2 * 20},
        {.id = kColorButtons, .width = 6 * 24, .height = 3 * 17},
        {.id = kHalfButtons, .width = 6 * 40, .height = 2 * 20},
        {.id = kMenuLong, .width = 82, .height = 21},
        {.id = kMenuShort, .width = 59, .height = 21},
    };
    for (Case const& c : cases)
    {
        Zorbine::PngImage* image = GetSkinImage(c.id);
        EXPECT_EQ(image->GetWidth(), c.width) << GetImageName(c.id);
        EXPECT_EQ(image->GetHeight(), c.height) << GetImageName(c.id);
    }
}

} // namespace
