// A demo strip rendered offscreen and checked pixel by pixel: the fader cap where its Value puts
// it, its cell without DSP resources, the pan pointer and the lit part of its ring, a knob's
// pointer, and the cap moving after an injected drag.
#include "DemoStrip.h"

#include "controls/ScrollBar.h"
#include "controls/UIModifierFlags.h"

using namespace ControlsTest;

namespace
{

class StripRender : public ControlsFixture
{
protected:
    void SetUp() override
    {
        ControlsFixture::SetUp();
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        CarbonDispatchPendingEvents();
    }
};

struct Expect
{
    char const* what;
    float x, y;
    int r, g, b;
};

void Check(DemoStrip& strip, std::vector<Expect> const& cases)
{
    CarbonDispatchPendingEvents();
    Shot shot(CarbonCopyWindowImage(FrontWindow()));
    ASSERT_NE(shot.surface, nullptr);
    for (Expect const& c : cases)
    {
        SCOPED_TRACE(c.what);
        int r = 0, g = 0, b = 0;
        shot.At(strip.fBackground, c.x, c.y, r, g, b);
        EXPECT_NEAR(r, c.r, 12) << c.x << "," << c.y;
        EXPECT_NEAR(g, c.g, 12) << c.x << "," << c.y;
        EXPECT_NEAR(b, c.b, 12) << c.x << "," << c.y;
    }
}

constexpr int kGrey = 217; // the cap's normal cell (0.85)
constexpr int kDark = 26;  // the strip's background (0.1)

TEST_F(StripRender, DemoStripPixels)
{
    DemoStrip strip(fLog, fNames);
    // Fader at 1: cap from y 65 to 112 at x 38..60, its grip line at y 65 + 23.
    // Pan at 0.5 in pan mode: pointer straight up from the knob's centre (23, 24), the ring lit
    // at the top only. Trim knob at 0: pointer towards the lower left, ring (clockwise) empty.
    Check(strip, {
                     {"background above the cap", 45, 60, kDark, kDark, kDark},
                     {"cap", 45, 80, kGrey, kGrey, kGrey},
                     {"cap's grip line", 45, 88, 0, 0, 0},
                     {"background below the cap", 45, 120, kDark, kDark, kDark},
                     {"pan pointer above the centre", 23, 15, 255, 255, 255},
                     {"pan disc below the centre", 23, 33, 51, 51, 64},
                     {"pan ring lit at the top", 23, 8, 166, 117, 149},
                     {"pan ring dark at the bottom", 23, 41, kDark, kDark, kDark},
                 });
}

TEST_F(StripRender, CapCellAndPositionFollowTheValueAndAnInjectedDrag)
{
    DemoStrip strip(fLog, fNames);
    strip.fFader.SetHasResources(false);
    Check(strip, {{"cap without resources", 45, 80, 217, 77, 77}});
    strip.fFader.SetHasResources(true);

    // Take the cap at its top (offset 10) and drag it down by 85.5 px: position 0.5.
    fLog.clear();
    EventInjector::Down(strip.fFader, 11, 10);
    EventInjector::DragTo(strip.fFader, 11, 95.5f, kModifierShift);
    EventInjector::Up(strip.fFader, 11, 95.5f);
    EventInjector::Dispatch();
    ASSERT_FALSE(fLog.empty()) << "the injected drag reached the fader";
    EXPECT_EQ(fLog.front(), "set fader 0.5 flags 1 from none");
    EXPECT_EQ(fLog.back(), "commit");
    EXPECT_FLOAT_EQ(strip.fFader.GetPosition(), 0.5f);
    EXPECT_EQ(strip.fFader.GetReadout().GetText().utf8_str(), "50.00");
    Check(strip, {
                     {"above the moved cap", 45, 148, kDark, kDark, kDark},
                     {"moved cap", 45, 170, kGrey, kGrey, kGrey},
                 });
}

TEST_F(StripRender, KnobDragWithTheCursorHiddenMovesItsPointer)
{
    DemoStrip strip(fLog, fNames);
    fLog.clear();
    EventInjector::Down(strip.fKnob, 18, 18);
    EventInjector::DragBy(0, -25); // up 25 px at 0.01 a pixel
    EventInjector::DragBy(0, -25);
    EventInjector::Up(strip.fKnob, 18, 18);
    EventInjector::Dispatch();
    // The release's own step (no movement) reports the value once more.
    EXPECT_EQ(fLog, (Log{"set trim 0.25 flags 0 from knob", "commit", "set trim 0.5 flags 0 from knob",
                         "commit", "set trim 0.5 flags 0 from knob", "commit"}));
    EXPECT_FALSE(strip.fKnob.IsTracking());
    // At 0.5 the pointer points straight up from the knob's centre (18, 18).
    float const x = DemoStrip::kKnobOffset.x + 18, y = DemoStrip::kKnobOffset.y + 18;
    Check(strip, {
                     {"pointer above the centre", x, y - 8, 255, 255, 255},
                     {"disc below the centre", x, y + 8, 51, 51, 64},
                 });
}

// The controls hold the cache's pictures without owning them: destroying every kind of control
// leaves the pictures in place for the next view (a freed picture would fail under the sanitizers).
TEST_F(StripRender, PicturesOutliveTheControlsThatUseThem)
{
    std::vector<Zorbine::PngImage*> before;
    for (unsigned i = 0; i < kNumConsolePngImages; ++i)
        before.push_back(GetSkinImage(static_cast<ConsolePngImageID>(i)));
    struct NoClient : ScrollBarClient
    {
        void ScrollPosChanged(ScrollBarBase*, unsigned long) override {}
    } client;
    for (int round = 0; round < 2; ++round)
    {
        Zorbine::View parent;
        auto fader = std::make_unique<FaderView>(&parent);
        auto pan = std::make_unique<PanView>(true);
        auto small = std::make_unique<SmallKnobController>(SmallKnob::kWhite);
        small->SetColor(SmallKnob::kYellow);
        auto dual = std::make_unique<DualTrimController>();
        auto panel =
            std::make_unique<GeneralKnobWithStringController>(GeneralKnobWithStringController::kSizeLarge);
        auto mux = std::make_unique<GeneralKnobWithStringControllerAndMultiplexor>();
        auto bar = std::make_unique<ScrollBar>(client);
        auto white = std::make_unique<WhiteScrollBar>(client);
    }
    for (unsigned i = 0; i < kNumConsolePngImages; ++i)
        EXPECT_EQ(before[i], GetSkinImage(static_cast<ConsolePngImageID>(i)))
            << GetImageName(static_cast<ConsolePngImageID>(i));
    DemoStrip strip(fLog, fNames);
    strip.fKnob.SetColor(static_cast<GeneralKnob::eRingColor>(0));
    Check(strip, {{"cap drawn from the cached picture", 45, 80, kGrey, kGrey, kGrey},
                  {"pan ring drawn from the cached picture", 23, 8, 166, 117, 149}});
}

} // namespace
