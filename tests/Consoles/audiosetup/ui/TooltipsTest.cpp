// Tooltips driven by synthetic mouse events on the test's own tick clock: the delay, the quick
// succession after a tip went down, suppression by a click, placement against the screen's
// edges, and the shared window's life.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PowerPlant/LEventDispatcher.h"
#include "PowerPlant/URegistrar.h"
#include "UIFixture.h"
#include "ui/Tooltips.h"

namespace
{
using namespace uitest;

// With the window at 100,100, field 10 covers 120 to 180 across and 120 to 140 down on the screen,
// and its tip waits 60 ticks. Field 11 waits 90 ticks. Caption 13 has no tip and serves as a place
// to move the mouse away to.
const char* const kLayout = R"('wind' id=1 title="Tips" left=100 top=100 width=400 height=300 visible=1
  'NMBX' id=10 left=20 top=20 width=60 height=20 visible=1 enabled=1 message=1000 text="64" maxChars=8
    'Tatc' message=0 executeHost=1 traits=0 text="MIDI channel" delay=60 background=65535,65535,52428 light=65535,65535,65535 dark=30000,30000,30000
  'TXBX' id=11 left=20 top=60 width=200 height=20 visible=1 enabled=1 message=1100 text="Studio" maxChars=31
    'Tatc' message=0 executeHost=1 traits=0 text="Name" delay=90 background=1,2,3 light=4,5,6 dark=7,8,9
  'capt' id=13 left=20 top=140 width=120 height=20 visible=1 enabled=1 text="No tip"
)";

class TooltipTest : public UIFixture
{
protected:
    void SetUp() override
    {
        UIFixture::SetUp();
        // The clock reads fNow through this pointer, so time stands still until a test moves it.
        UTicks::SetClock([](void* ticks) { return *static_cast<UInt32*>(ticks); }, &fNow);
        UScreens::SetScreens({Rect{0, 0, 768, 1024}});
        fWindow = UReanimator::CreateWindow(kLayout, nullptr);
        fWindow->Select();
        fTracker.StartIdling();
    }
    void TearDown() override
    {
        // The window goes first, while the test's screen and clock are still in place. The statics
        // are then reset for the next test; a clock left set would point into this destroyed
        // fixture.
        fWindow.reset();
        LPane::SetLastPaneMoused(nullptr);
        UScreens::SetScreens({});
        UTicks::SetClock(nullptr, nullptr);
        UIFixture::TearDown();
    }
    // The mouse rests at a screen point on an idle turn at the given tick.
    void MouseAt(short h, short v, UInt32 tick)
    {
        // The clock and the event's own time are set together so that code reading either one sees
        // the same tick.
        fNow = tick;
        EventRecord e{};
        e.what = nullEvent;
        e.where = Point{v, h};
        e.when = tick;
        LEventDispatcher::DispatchEvent(e);
    }
    void OnPane(PaneIDT id, UInt32 tick)
    {
        Rect r;
        fWindow->FindPaneByID(id)->CalcPortFrameRect(r);
        // Three pixels inside the pane's top left corner, with the window's origin of 100 added:
        // pane 10 gives the screen point 123,123.
        MouseAt(short(100 + r.left + 3), short(100 + r.top + 3), tick);
    }
    // The shared window may not exist at all, so the pointer is tested before its visibility.
    static bool TipUp() { return UTooltip::GetWindow() && UTooltip::GetWindow()->IsWindowVisible(); }
    static std::string TipText()
    {
        return TipUp() ? UTooltip::GetWindow()->GetText() : std::string("(none)");
    }

    UInt32 fNow = 10000;
    LTooltipMouseTracker fTracker;
    std::unique_ptr<LWindow> fWindow;
};

TEST_F(TooltipTest, ATipShowsAfterItsDelayUnderThePaneAndGoesWhenTheMouseLeaves)
{
    OnPane(10, 10000);
    OnPane(10, 10059);
    EXPECT_FALSE(TipUp()) << "59 ticks are not yet the delay";
    OnPane(10, 10060);
    ASSERT_TRUE(TipUp());
    EXPECT_EQ(TipText(), "MIDI channel");
    LTooltipWindow* tip = UTooltip::GetWindow();
    Rect b;
    tip->GetGlobalBounds(b);
    // 12 characters of 6 pixels plus 9; a 16-pixel line plus 3. Centred under the pane (120..180).
    EXPECT_EQ(b.right - b.left, 81);
    EXPECT_EQ(b.bottom - b.top, 19);
    // The tip is wider than the pane, so the offset is negative: -21 / 2 truncates to -10 and the
    // left edge lands at 110.
    EXPECT_EQ(b.left, 120 + (60 - 81) / 2);
    EXPECT_EQ(b.top, 140 + 3);
    EXPECT_EQ(tip->GetWindowClass(), 5u);
    EXPECT_EQ(tip->GetAttributes(), 0x1000000u);
    EXPECT_EQ(tip->GetWindowKind(), 20000);
    EXPECT_EQ(tip->GetSuperCommander(), nullptr);
    // The order of drawing matters to the indexes below: the background fill comes first, the
    // edges follow, and the text is last so that nothing covers it.
    const std::vector<LDrawOp>& drawn = tip->GetDrawing();
    ASSERT_EQ(drawn.size(), 6u);
    EXPECT_EQ(drawn[0].kind, LDrawOp::kFillRect);
    EXPECT_EQ(drawn[0].color.blue, 52428);
    EXPECT_EQ(drawn[1].color.red, 65535) << "top edge in the light colour";
    EXPECT_EQ(drawn[3].color.red, 30000) << "bottom edge in the dark colour";
    EXPECT_EQ(drawn[5].text, "MIDI channel");
    EXPECT_EQ(drawn[5].rect.top, 1);
    EXPECT_EQ(drawn[5].rect.right, 82);
    OnPane(13, 10100);
    EXPECT_FALSE(TipUp());
}

// At 20061 the first tip goes down and field 11 starts its wait. With a gap of 44 its tip is up at
// 20105, well short of its 90 ticks. In the second round the gap of 45 ends at 21106 with nothing
// shown, and the tip comes at 21151 by its own delay.
TEST_F(TooltipTest, TheNextTipComesAtOnceWithin44TicksOfTheLastGoingDown)
{
    struct Case
    {
        UInt32 gap;
        bool atOnce;
    };
    const Case cases[] = {{.gap = 44, .atOnce = true}, {.gap = 45, .atOnce = false}};
    UInt32 t = 20000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.gap);
        OnPane(10, t);
        OnPane(10, t + 60);
        ASSERT_TRUE(TipUp());
        OnPane(11, t + 61); // leaves the first pane: its tip goes, the second starts tracking
        EXPECT_FALSE(TipUp());
        OnPane(11, t + 61 + c.gap);
        EXPECT_EQ(TipText(), c.atOnce ? "Name" : "(none)");
        OnPane(11, t + 61 + 90);
        EXPECT_EQ(TipText(), "Name") << "its own delay in any case";
        // Takes the tip down 600 ticks before the next round starts, so that no quick succession
        // carries over into it.
        OnPane(13, t + 400);
        t += 1000;
    }
}

TEST_F(TooltipTest, AClickHidesTheTipUntilTheMouseLeavesWithoutQuickSuccession)
{
    OnPane(10, 30000);
    OnPane(10, 30060);
    ASSERT_TRUE(TipUp());
    EventRecord click{};
    click.what = mouseDown;
    // The same screen point that OnPane uses for field 10, so the click falls on the pane whose
    // tip is up.
    click.where = Point{123, 123};
    LEventDispatcher::DispatchEvent(click);
    EXPECT_FALSE(TipUp());
    OnPane(10, 30200);
    EXPECT_FALSE(TipUp()) << "a suppressed tip stays down while the mouse stays";
    OnPane(11, 30201);
    OnPane(11, 30202);
    EXPECT_FALSE(TipUp()) << "leaving after a click starts no quick succession";
    // Field 11 was entered at 30201, and 30201 + 90 = 30291 is the first tick at which its own
    // delay has passed.
    OnPane(11, 30291);
    EXPECT_EQ(TipText(), "Name");
}

TEST_F(TooltipTest, TheDesktopATitleBarOrAnInactiveWindowTakeTheTipDown)
{
    // Points are horizontal, then vertical. 5,5 lies outside the window; 150,90 is within its
    // width but ten pixels above its content.
    const std::vector<std::pair<short, short>> away = {{5, 5}, {150, 90}}; // desktop, title bar
    UInt32 t = 40000;
    for (auto [h, v] : away)
    {
        OnPane(10, t);
        OnPane(10, t + 60);
        ASSERT_TRUE(TipUp());
        MouseAt(h, v, t + 61);
        EXPECT_FALSE(TipUp()) << h << "," << v;
        t += 1000;
    }
    // Stands well clear of the panes, so the mouse still rests on field 10. The difference is that
    // the field's window is no longer the active one, and even 100 ticks, more than its delay of
    // 60, bring no tip.
    LWindow front(kPP_DocumentWindowClass, 0, 8, Rect{600, 600, 700, 700}, nullptr);
    front.Show();
    front.Select();
    OnPane(10, t);
    OnPane(10, t + 100);
    EXPECT_FALSE(TipUp()) << "no tips in an inactive window";
}

// Calls ShowTooltip directly with pane rectangles in screen coordinates, so neither mouse nor
// delay plays a part.
TEST_F(TooltipTest, TheBoxStaysOnTheScreenAndGoesAboveThePaneAtTheBottom)
{
    struct Case
    {
        const char* name;
        Rect pane;
        short left, top;
    };
    const unsigned char text[] = {4, 'T', 'e', 's', 't'}; // 24 + 9 wide, 19 high
    // Rectangles are top, left, bottom, right. At the bottom edge 766 + 3 + 19 = 788 passes 768,
    // so the tip moves to 750 - 19 - 3 = 728. At the right, centring gives 1004 and an end at
    // 1037, so it shifts to 991. At the left, centring gives -16, which becomes 0.
    const Case cases[] = {
        {.name = "centred below", .pane = Rect{100, 100, 120, 200}, .left = 100 + (100 - 33) / 2, .top = 123},
        {.name = "bottom edge: above the pane",
         .pane = Rect{750, 100, 766, 200},
         .left = 133,
         .top = 750 - 19 - 3},
        {.name = "right edge: shifted left",
         .pane = Rect{100, 1010, 120, 1030},
         .left = 1024 - 33,
         .top = 123},
        {.name = "left edge: at 0", .pane = Rect{100, -10, 120, 10}, .left = 0, .top = 123},
    };
    const RGBColor c{1, 1, 1};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        UTooltip::ShowTooltip(k.pane, 0, text, c, c, c);
        Rect b;
        UTooltip::GetWindow()->GetGlobalBounds(b);
        EXPECT_EQ(b.left, k.left);
        EXPECT_EQ(b.top, k.top);
    }
    UTooltip::HideTooltip();
}

TEST_F(TooltipTest, TheSharedWindowGoesWithTheLastAttachment)
{
    const SInt16 before = LTooltipAttachment::GetCounter();
    OnPane(10, 50000);
    OnPane(10, 50060);
    ASSERT_NE(UTooltip::GetWindow(), nullptr);
    fWindow.reset();
    // The layout attaches two tips, to fields 10 and 11, and both go with the window. The count is
    // compared with its earlier value rather than with zero.
    EXPECT_EQ(LTooltipAttachment::GetCounter(), before - 2);
    EXPECT_EQ(UTooltip::GetWindow(), nullptr);
    EXPECT_FALSE(UTooltip::sInitialized);
    EXPECT_EQ(LPane::GetLastPaneMoused(), nullptr) << "a destroyed pane is no longer the one under the mouse";
}
} // namespace
