// Glare overlays and the LCD's resource messages as drawn, the solo light's blink on the selected
// mix bus of an effects model (its timer on a manual clock), and the group outlines' geometry.
#include "NameRig.h"

#include "controls/ConsoleOverlays.h"
#include "controls/GroupOutline.h"

using namespace ControlsTest;

namespace
{

// Turns outline steps, overlay drawing and the solo light's state into text or flags that can be
// compared exactly. The outline tests are pure geometry: steps become one line each, so a whole
// path is a single string. The glare tests record what a view draws and compare the operations in
// order. The solo tests set Values on the rig's model and move a manual clock, so the blink is
// checked without waiting; a connected light follows the selected bus by itself.
std::string Steps(OutlineSteps const& steps)
{
    std::string out;
    for (OutlineStep const& s : steps)
    {
        switch (s.kind)
        {
        case OutlineStep::kStart:
            out += "start " + Str(s.p) + "\n";
            break;
        case OutlineStep::kLine:
            out += "line " + Str(s.p) + "\n";
            break;
        case OutlineStep::kArc:
            // Angles are divided by pi, so a quarter turn prints as "1.5pi-2pi" rather than as a
            // long decimal.
            out += "arc " + Str(s.p) + " r" + Num(s.radius) + " " + Num(s.from / M_PI) + "pi-" +
                   Num(s.to / M_PI) + "pi\n";
            break;
        }
    }
    return out;
}

// Outlines run clockwise from the top edge. A group outline is an open path that leaves room for
// one or two labels there, and it comes back empty when a label would cut into a rounded corner.
TEST(GroupOutline, RoundRectAndGapGeometry)
{
    // Edges sit half a unit in from the given coordinates: x 10 becomes 10.5 and the right side,
    // 10 + 100, becomes 110.5. The corner centres lie one radius inside, at 110.5 - 6 = 104.5 and
    // 20.5 + 6 = 26.5. The last arc ends where the path started.
    EXPECT_EQ(Steps(RoundRectSteps(Zorbine::Rect{10, 20, 100, 50}, 6)), "start 16.5,20.5\n"
                                                                        "line 104.5,20.5\n"
                                                                        "arc 104.5,26.5 r6 1.5pi-2pi\n"
                                                                        "line 110.5,64.5\n"
                                                                        "arc 104.5,64.5 r6 0pi-0.5pi\n"
                                                                        "line 16.5,70.5\n"
                                                                        "arc 16.5,64.5 r6 0.5pi-1pi\n"
                                                                        "line 10.5,26.5\n"
                                                                        "arc 16.5,26.5 r6 1pi-1.5pi\n");
    // Negative extents give the same rectangle.
    EXPECT_EQ(Steps(RoundRectSteps(Zorbine::Rect{110, 70, -100, -50}, 6)),
              Steps(RoundRectSteps(Zorbine::Rect{10, 20, 100, 50}, 6)));

    const Zorbine::Rect outer{0, 0, 200, 100};
    const std::string gap = Steps(GroupOutlineSteps(outer, Zorbine::Rect{50, -5, 60, 10}, 6));
    // The label covers x 50 to 110 and one unit is kept free on both sides, so the path starts at
    // 111, goes all the way round and stops at 49.
    EXPECT_EQ(gap.substr(0, gap.find('\n')), "start 111,0.5");
    EXPECT_EQ(gap.substr(gap.rfind("line")), "line 49,0.5\n");

    struct Case
    {
        char const* name;
        Zorbine::Rect gap;
        bool empty;
    };
    // The straight part of the top edge runs from 0.5 + 6 = 6.5 to 200.5 - 6 = 194.5. A label from
    // 6.5, or one ending at 134.5 + 60 = 194.5, just fits; one ending at 198 or starting at 2
    // reaches into a corner.
    const Case cases[] = {
        {"gap reaching x 198", {138, -5, 60, 10}, true},
        {"gap ending exactly a radius from the right edge", {134.5f, -5, 60, 10}, false},
        {"gap starting at the left edge", {2, -5, 60, 10}, true},
        {"gap a radius from the left edge", {6.5f, -5, 60, 10}, false},
    };
    for (Case const& c : cases)
    {
        EXPECT_EQ(GroupOutlineSteps(outer, c.gap, 6).empty(), c.empty) << c.name;
        EXPECT_EQ(GetGroupOutline(outer, c.gap, 6).IsEmpty(), c.empty) << c.name;
    }

    // Two labels: the gap spans both, and the top edge shows between them.
    const std::string two =
        Steps(GroupOutlineSteps(outer, Zorbine::Rect{20, -5, 30, 10}, Zorbine::Rect{120, -5, 40, 10}, 6));
    // The labels cover 20 to 50 and 120 to 160. The path starts at 161, comes round to 19, lifts,
    // and draws the piece between them from 51 to 119.
    EXPECT_EQ(two.substr(0, two.find('\n')), "start 161,0.5");
    EXPECT_NE(two.find("line 19,0.5\nstart 51,0.5\nline 119,0.5\n"), std::string::npos) << two;
    EXPECT_TRUE(
        GroupOutlineSteps(outer, Zorbine::Rect{2, -5, 30, 10}, Zorbine::Rect{120, -5, 40, 10}, 6).empty());
}

TEST(GlareOverlays, SizesAndClickThrough)
{
    // There is no rig here to set up the pictures, so the test does it before it builds the
    // overlays.
    UseSkinPictures();
    ChannelGlareOverlay channel;
    MeterGlareOverlay meter;
    LCDGlareOverlay lcd;
    struct Case
    {
        GlareOverlay* overlay;
        char const* picture;
        float width, height;
    };
    const Case cases[] = {
        {&channel, "ChannelGlare", 74, 35},
        {&meter, "MeterGlare", 239, 53},
        {&lcd, "LCDGlare", 250, 97},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.picture);
        EXPECT_EQ(c.overlay->GetDimensions().width, c.width);
        EXPECT_EQ(c.overlay->GetDimensions().height, c.height);
        // An overlay lies on top of controls, so it must not claim clicks, and it has to be
        // transparent for what lies beneath to show.
        EXPECT_FALSE(c.overlay->SupportsFeature(Zorbine::View::kViewFeatureClicks));
        EXPECT_TRUE(c.overlay->SupportsFeature(Zorbine::View::kViewFeatureTransparent));
        EXPECT_EQ(Record(*c.overlay).fOps, (Log{std::string("image ") + c.picture + " 0,0"}));
    }
}

// A message is a dimmed box, two orange headline lines and, for kinds 1 and 2, further white
// lines. The glare is drawn last, over the text. Kinds 0 and 6 draw the glare alone.
TEST(GlareOverlays, LCDMessages)
{
    UseSkinPictures();
    const std::string orange = "font 1 11 1/0.66/0/1";
    const std::string white = "font 1 11 1/1/1/0.85";
    auto line = [](char const* key, int y)
    { return std::string("text [") + key + "] 49," + std::to_string(y) + ",151,11 align2"; };
    const std::string dim = "fill 8,10,232,83 0/0/0/0.7";
    const std::string glare = "image LCDGlare 0,0";
    struct Case
    {
        uint32_t kind;
        Log expected;
    };
    const Case cases[] = {
        {0, {glare}},
        {1,
         {dim, orange, line("NotEnoughDSPResources", 17), line("ToEnableThisEffect", 31), white,
          line("PleaseDisableOtherChannel", 46), line("EffectsOrDisableOptical", 60),
          line("BanksToFreeUpResources", 74), glare}},
        {2,
         {dim, orange, line("NotEnoughDSPResources", 17), line("ToEnableThisEffect", 31), white,
          line("PleaseDisableOtherChannel", 46), line("EffectsToFreeUpResources", 60), glare}},
        {3, {dim, orange, line("EffectsNotAvailable", 17), line("At2xSampleRates", 31), glare}},
        {4, {dim, orange, line("EffectsNotAvailable", 17), line("At4xSampleRates", 31), glare}},
        {5, {dim, orange, line("ReverbOnlyAvailable", 17), line("At1xSampleRates", 31), glare}},
        {6, {glare}},
    };
    // One overlay goes through all kinds, so each message must fully replace the one before, and
    // kind 6 must clear the text of kind 5.
    LCDGlareOverlay lcd;
    for (Case const& c : cases)
    {
        lcd.SetShowResourcesMessage(static_cast<LCDGlareOverlay::eResourcesMessage>(c.kind));
        EXPECT_EQ(Record(lcd).fOps, c.expected) << "kind " << c.kind;
    }
}

class SoloLights : public ::testing::Test
{
protected:
    Value* Solo(unsigned long bus, unsigned long strip)
    {
        return fRig.fModel.GetBusInputChannelStripValueByName(bus, strip, 1, 0);
    }
    void Set(Value* v, float uiValue) { v->SetUIControlValue(uiValue, 0, nullptr); }

    // Declared before the rig, so the manual clock is built first and destroyed last.
    ManualTimerPump fPump;
    NameRig fRig;
};

TEST_F(SoloLights, BlinkTimelineFollowsTheSelectedBus)
{
    Value* bus = fRig.fModel.GetDeviceValueByName(1);
    ASSERT_NE(bus, nullptr);
    SoloLightFX light;
    EXPECT_EQ(light.GetDimensions().width, 50);
    light.Connect(&fRig.fModel);
    EXPECT_FALSE(light.IsLit());
    EXPECT_FALSE(fPump.IsRunning(&light));

    // Lit at once, then off and on every second.
    Set(Solo(0, 1), 1);
    // The state is noted before the clock moves, so the first "on" proves that the light does not
    // wait for a tick. Four steps of one second add the other four entries.
    std::string timeline = light.IsLit() ? "on" : "off";
    for (int second = 0; second < 4; ++second)
    {
        fPump.Advance(1.0);
        timeline += light.IsLit() ? " on" : " off";
    }
    EXPECT_EQ(timeline, "on off on off on");

    // Another solo in the dark phase lights it at once and restarts the period.
    fPump.Advance(1.0);
    ASSERT_FALSE(light.IsLit());
    // Half a second into the dark phase the old period would next switch at 0.5 s. The light is
    // still on 0.9 s after the new solo and off at 1.1 s, so the second is counted from that solo.
    fPump.Advance(0.5);
    Set(Solo(0, 3), 1);
    EXPECT_TRUE(light.IsLit());
    fPump.Advance(0.9);
    EXPECT_TRUE(light.IsLit());
    fPump.Advance(0.2);
    EXPECT_FALSE(light.IsLit());

    // Un-soloing both stops the blinking; dark from then on.
    Set(Solo(0, 1), 0);
    // The light goes dark and its timer stops only when no solo is left on the watched bus.
    Set(Solo(0, 3), 0);
    EXPECT_FALSE(light.IsLit());
    EXPECT_FALSE(fPump.IsRunning(&light));
    fPump.Advance(3.0);
    EXPECT_FALSE(light.IsLit());

    // A solo on a bus that is not shown does not reach the light; selecting that bus does.
    Set(Solo(2, 0), 1);
    EXPECT_FALSE(light.IsLit());
    // Selecting a bus has to look at the solos it already has, since no solo changes at this
    // moment.
    Set(bus, 2);
    EXPECT_TRUE(light.IsLit());
    EXPECT_TRUE(fPump.IsRunning(&light));
    Set(Solo(0, 1), 1); // bus 0 is no longer watched
    // The solo on bus 0 stays set, so going dark here shows that only bus 2 counts.
    Set(Solo(2, 0), 0);
    EXPECT_FALSE(light.IsLit());

    // A bus beyond the model's count watches nothing.
    Set(Solo(2, 0), 1);
    // Buses count from zero, so the number of buses is the first index past the end.
    Set(bus, static_cast<float>(fRig.fModel.GetNumMixBusses()));
    EXPECT_FALSE(light.IsLit());
    Set(Solo(2, 0), 0);

    light.Disconnect();
    Set(Solo(0, 1), 1);
    EXPECT_FALSE(light.IsLit());
}

// An unconnected light draws its dark state. The solo is set before Connect, so both lights have
// to pick up a state that already exists.
TEST_F(SoloLights, DrawnCells)
{
    SoloLightFX fx;
    SoloLightLegacy legacy;
    EXPECT_EQ(Record(fx).fOps,
              (Log{"image SoloWell 0,0", "font 1 11 black70", "text [SOLO] 2,5,30,10 align2"}));
    EXPECT_EQ(Record(legacy).With("image"), (Log{"image SoloLightLegacy 0,0"}));

    Set(Solo(0, 0), 1);
    fx.Connect(&fRig.fModel);
    legacy.Connect(&fRig.fModel);
    EXPECT_EQ(Record(fx).With("image"), (Log{"image SoloWell 0,0", "image SoloLight 33,5"}));
    // The legacy picture holds both states side by side in cells 63 wide. The lit one is reached
    // by drawing the picture at -63 behind a clip of one cell, and the clip is undone before the
    // text.
    EXPECT_EQ(Record(legacy).fOps, (Log{"save", "clip 0,0,63,37", "image SoloLightLegacy -63,0", "restore",
                                        "font 1 11 black70", "text [SOLO] 12.5,13.5,38.5,9.5 align2"}));
    // Clears the last solo while the lights are still connected, which ends the blinking before
    // they go out of scope.
    Set(Solo(0, 0), 0);
}

} // namespace
