// Scroll bars: layout and hiding, the step model, thumb drags and paging, the held arrow's repeat
// on the manual clock, a bar without scrollable length, and the sprite cells they draw.
#include "ControlsTestKit.h"

#include "controls/ScrollBar.h"
#include "controls/UIModifierFlags.h"

#include <CoreFoundation/CFRunLoop.h>

#include <chrono>

using namespace ControlsTest;
using ZPoint = Zorbine::Point;

namespace
{

// Writes both callbacks as text lines into one log, in the order they arrive. A test can therefore
// compare the whole conversation at once, including where a smooth report falls relative to a step
// report.
class Client : public ScrollBarClient
{
public:
    void ScrollPosChanged(ScrollBarBase*, unsigned long step) override
    {
        fLog.push_back("step " + std::to_string(step));
    }
    void ScrollToSmoothPosition(ScrollBarBase*, double fraction) override
    {
        fLog.push_back("smooth " + Num(fraction));
    }
    Log fLog;
};

class ScrollBars : public ControlsFixture
{
protected:
    ManualTimerPump fPump; // before the bars: their timers run on it
    // The bars keep reporting to this object by reference, so it must outlive them. They are
    // locals of each test body and are gone before the fixture's members are destroyed.
    Client fClient;
};

TEST_F(ScrollBars, LayoutHidesShortBarsAndPlacesTheButtonsAtTheFarEnd)
{
    ScrollBar h(fClient);
    WhiteScrollBar v(fClient);
    h.ShowHide(true);
    // One pixel under the shortest length that shows. The bar stays hidden despite ShowHide(true),
    // and the scrollable width keeps its initial 0 instead of becoming 79 - 65 = 14.
    h.SetWidth(79);
    EXPECT_FALSE(h.IsVisible());
    EXPECT_EQ(h.ScrollableWidth(), 0u) << "nothing else changes";
    h.SetWidth(80);
    EXPECT_TRUE(h.IsVisible());
    EXPECT_EQ(h.ScrollableWidth(), 15u);
    v.SetWidth(80);
    EXPECT_EQ(v.ScrollableWidth(), 16u);
    h.SetWidth(300);
    EXPECT_EQ(h.ScrollableWidth(), 300u - 65);
    EXPECT_EQ(h.GetDimensions(), (Zorbine::Size{300, 14}));
    // The buttons are packed against the far end: forward starts at 300 - 16 = 284, and back at
    // 284 - 21 = 263. The vertical bar follows the same rule along y with 200 - 16 = 184 and 184 -
    // 22 = 162.
    EXPECT_EQ(h.GetBackButton()->GetRect(), (Zorbine::Rect{263, 0, 21, 14}));
    EXPECT_EQ(h.GetForwardButton()->GetRect(), (Zorbine::Rect{284, 0, 16, 14}));
    v.SetWidth(200);
    EXPECT_EQ(v.ScrollableWidth(), 200u - 64);
    EXPECT_EQ(v.GetDimensions(), (Zorbine::Size{14, 200}));
    EXPECT_EQ(v.GetBackButton()->GetRect(), (Zorbine::Rect{0, 162, 14, 22}));
    EXPECT_EQ(v.GetForwardButton()->GetRect(), (Zorbine::Rect{0, 184, 14, 16}));
}

TEST_F(ScrollBars, StepsPlaceTheThumbAndDragsReportSteps)
{
    ScrollBar bar(fClient);
    bar.SetWidth(165); // scrollable length 100
    // 10 is the highest step, not the number of positions, so steps 0 to 10 give eleven places.
    // The second argument is the page size.
    bar.SetNumSteps(10, 4);
    // A step is placed at step x length / highest step: 3 x 100 / 10 = 30.
    bar.SetStep(3);
    EXPECT_EQ(bar.GetThumbPosition(), 30u);
    // Beyond the last step, so it is capped at 10 and the thumb stands at the full 100.
    bar.SetStep(50);
    EXPECT_EQ(bar.GetThumbPosition(), 100u);
    EXPECT_EQ(bar.GetStep(), 10u);
    EXPECT_TRUE(fClient.fLog.empty()) << "SetStep does not tell the client";

    bar.SetStep(0);
    bar.DoClick(ZPoint{10, 5}, 0, false); // on the thumb (0..34): grab offset 10
    EXPECT_EQ(bar.GetTrackingMode(), ScrollBarBase::kTrackingThumb);
    // Dragging divides the length among all eleven steps: 55 x 11 / 100 = 6.05, reported as step
    // 6. The thumb itself stays under the pointer at 55 rather than jumping to step 6's place at
    // 60.
    bar.DoTrack(ZPoint{65, 5}, 0); // thumb to 55: 55 x 11 / 100
    EXPECT_EQ(bar.GetThumbPosition(), 55u);
    bar.SetStep(1); // ignored while the thumb is held
    EXPECT_EQ(bar.GetThumbPosition(), 55u);
    // 500 - 10 is clamped to 100, where 100 x 11 / 100 would give 11. The cap on the step is
    // needed as well as the clamp on the thumb.
    bar.DoTrack(ZPoint{500, 5}, 0); // clamped at the end: step capped at 10
    bar.DoTrack(ZPoint{-50, 5}, 0);
    EXPECT_EQ(bar.GetThumbPosition(), 0u);
    // 32 - 10 puts the thumb at 22, and 22 x 11 / 100 = 2.42 gives step 2. On release the thumb
    // moves to 2 x 100 / 10 = 20, with no further report because the step is unchanged.
    bar.DoTrack(ZPoint{32, 5}, 0);
    bar.DoMouseUp(0); // snaps to the step's place
    EXPECT_EQ(bar.GetTrackingMode(), ScrollBarBase::kTrackingNone);
    EXPECT_EQ(bar.GetThumbPosition(), 20u);
    EXPECT_EQ(fClient.fLog, (Log{"step 6", "step 10", "step 0", "step 2"}));
}

TEST_F(ScrollBars, SmoothBarReportsFractionsWhileDraggedAndTheStepOnRelease)
{
    WhiteScrollBar bar(fClient);
    bar.SetWidth(164); // scrollable length 100
    bar.SetNumSteps(4, 1);
    // This bar is vertical, so only y matters: a click at y 0 grabs the thumb with offset 0, and
    // the drag to y 25 is a fraction of 25 / 100.
    bar.DoClick(ZPoint{5, 0}, 0, false);
    bar.DoTrack(ZPoint{5, 25}, 0);
    bar.DoMouseUp(0); // (4 + 1) x 25 / 100 = 1, forced
    EXPECT_EQ(fClient.fLog, (Log{"smooth 0.25", "step 1"}));
    EXPECT_EQ(bar.GetThumbPosition(), 25u);
}

TEST_F(ScrollBars, PagingRepeatsEveryHalfSecondUntilTheThumbReachesTheClick)
{
    ScrollBar bar(fClient);
    bar.SetWidth(165); // scrollable 100, 10 steps: 10 px a step
    bar.SetNumSteps(10, 4);
    bar.DoClick(ZPoint{95, 5}, 0, false); // after the thumb: 4 steps at once
    EXPECT_EQ(fClient.fLog, (Log{"step 4"}));
    fPump.Advance(0.49);
    EXPECT_EQ(fClient.fLog.size(), 1u);
    // After the first page the thumb covers 40 to 74, still short of 95, so the repeat pages once
    // more.
    fPump.Advance(0.01); // 0.5 s: 4 more (thumb 80, its end 114 is past 95)
    EXPECT_EQ(fClient.fLog, (Log{"step 4", "step 8"}));
    fPump.Advance(2.0);
    EXPECT_EQ(fClient.fLog.size(), 2u) << "the thumb covers the click point: paging stops";
    EXPECT_TRUE(fPump.IsRunning(&bar)) << "the timer runs until the mouse-up";
    bar.DoMouseUp(0);
    EXPECT_FALSE(fPump.IsRunning(&bar));

    fClient.fLog.clear();
    // The first page goes from 8 to 4 at once and the first repeat from 4 to 0. The second repeat
    // finds nothing left to change.
    bar.DoClick(ZPoint{0, 5}, 0, false); // before the thumb: back a page
    fPump.Advance(0.5);
    fPump.Advance(0.5);
    bar.DoMouseUp(0);
    EXPECT_EQ(fClient.fLog, (Log{"step 4", "step 0"})) << "never below 0, no report without a change";
}

TEST_F(ScrollBars, HeldArrowStepsAtOnceAfterHalfASecondThenEveryTenth)
{
    ScrollBar bar(fClient);
    bar.SetWidth(165);
    bar.SetNumSteps(100, 10);
    ScrollBtnBase& forward = *bar.GetForwardButton();
    forward.DoClick(ZPoint{3, 3}, 0, false);
    EXPECT_EQ(fClient.fLog, (Log{"step 1"}));
    fPump.Advance(0.4);
    EXPECT_EQ(fClient.fLog.size(), 1u);
    fPump.Advance(0.1); // 0.5 s
    EXPECT_EQ(fClient.fLog.size(), 2u);
    fPump.Advance(0.3); // 0.6, 0.7, 0.8 s
    EXPECT_EQ(fClient.fLog.size(), 5u);
    // x 40 lies outside the 16-pixel-wide button.
    forward.DoTrack(ZPoint{40, 3}, 0); // dragged off: the timer runs, nothing steps
    fPump.Advance(0.3);
    EXPECT_EQ(fClient.fLog.size(), 5u);
    forward.DoTrack(ZPoint{3, 3}, 0); // back on: stepping resumes
    fPump.Advance(0.1);
    EXPECT_EQ(fClient.fLog.size(), 6u);
    forward.DoMouseUp(0);
    // Time for ten more repeats if the release had left the timer running.
    fPump.Advance(1);
    EXPECT_EQ(fClient.fLog.back(), "step 6");
    EXPECT_EQ(fClient.fLog.size(), 6u);
    EXPECT_EQ(forward.GetState(), kBtnStateOff) << "the arrow springs back";

    bar.SetNumSteps(0, 0); // nothing to scroll: the arrows ignore clicks
    fClient.fLog.clear();
    bar.GetBackButton()->DoClick(ZPoint{3, 3}, 0, false);
    fPump.Advance(1);
    EXPECT_TRUE(fClient.fLog.empty());
}

TEST_F(ScrollBars, BarWithoutScrollableLengthNeverDividesByZero)
{
    struct Case
    {
        char const* name;
        unsigned long width;
    };
    Case const cases[] = {{"never laid out", 0}, {"hidden", 60}, {"exactly no travel", 65}};
    for (Case const& c : cases)
    {
        // The three widths reach zero scrollable length in different ways: no layout call at all,
        // a width too short to show, and a width equal to the 65 pixels a horizontal bar
        // subtracts.
        SCOPED_TRACE(c.name);
        Client client;
        ScrollBar bar(client);
        WhiteScrollBar white(client);
        if (c.width != 0)
        {
            bar.SetWidth(c.width);
            white.SetWidth(c.width);
        }
        for (ScrollBarBase* b : {static_cast<ScrollBarBase*>(&bar), static_cast<ScrollBarBase*>(&white)})
        {
            b->SetNumSteps(5, 2);
            b->SetStep(3);
            EXPECT_EQ(b->GetThumbPosition(), 0u);
            b->DoClick(ZPoint{0, 0}, 0, false);
            b->DoTrack(ZPoint{30, 30}, 0);
            b->DoMouseUp(0);
            EXPECT_EQ(b->GetThumbPosition(), 0u);
        }
        // A division by zero would surface as infinity or NaN in a smooth report, so 0 is the sole
        // fraction accepted. For step reports just the prefix is checked.
        for (auto const& line : client.fLog)
            EXPECT_TRUE(line == "smooth 0" || line.rfind("step ", 0) == 0) << line;
    }
}

TEST_F(ScrollBars, DrawnCells)
{
    ScrollBar bar(fClient);
    bar.SetWidth(265);
    bar.SetNumSteps(2, 1);
    bar.SetStep(1);
    // The scrollable length is 265 - 65 = 200, so step 1 of 2 puts the thumb at 100. The track is
    // clipped at 265 - 16 = 249, which cuts off the last tile before the forward button. The thumb
    // is drawn after the restore, outside that clip.
    EXPECT_EQ(Record(bar).fOps,
              (Log{"save", "clip 0,0,249,14", "image ScrollBarLeft 0,0", "image ScrollBarTile 100,0",
                   "image ScrollBarTile 200,0", "restore", "image ScrollThumb 100,0"}));
    auto& back = static_cast<ScrollBtn&>(*bar.GetBackButton());
    auto& forward = static_cast<ScrollBtn&>(*bar.GetForwardButton());
    EXPECT_EQ(Record(back).fOps, (Log{"image ScrollButtons 0,0"}));
    forward.DoClick(ZPoint{1, 1}, 0, false);
    // The sheet is moved left and up until the wanted cell lies at the origin: the forward column
    // starts at x 21 and the pressed row at y 14. The disabled row below uses y 28.
    EXPECT_EQ(Record(forward).fOps, (Log{"image ScrollButtons -21,-14"}));
    forward.DoMouseUp(0);
    bar.SetNumSteps(0, 0);
    EXPECT_EQ(Record(back).fOps, (Log{"image ScrollButtons 0,-28"}));
    EXPECT_EQ(Record(bar).With("image ScrollThumb"), Log{}) << "no thumb without steps";

    WhiteScrollBar white(fClient);
    white.SetWidth(164);
    white.SetNumSteps(4, 1);
    white.SetStep(2);
    EXPECT_EQ(Record(white).fOps, (Log{"image TBScrollThumb 0,50"}));
    auto& up = static_cast<WhiteScrollBtn&>(*white.GetBackButton());
    auto& down = static_cast<WhiteScrollBtn&>(*white.GetForwardButton());
    EXPECT_EQ(Record(up).fOps, (Log{"image MenuTriangleUp 2.5,11"}));
    down.DoClick(ZPoint{1, 1}, 0, false);
    EXPECT_EQ(Record(down).fOps, (Log{"image MenuTriangle 3.5,6"}));
    down.DoMouseUp(0);
}

// Without a manual pump the repeat timer is a framework timer on the main run loop.
TEST_F(ControlsFixture, HeldArrowRepeatsOnTheMainRunLoop)
{
    // Declared before the bar, so it is still alive when the bar is destroyed.
    Client client;
    ScrollBar bar(client);
    bar.SetWidth(165);
    bar.SetNumSteps(100, 10);
    bar.GetForwardButton()->DoClick(ZPoint{3, 3}, 0, false);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The timer can fire only while this thread runs its run loop, so the test turns it in short
    // slices. The deadline makes a timer that never fires a failure instead of a hang.
    while (client.fLog.size() < 3 && std::chrono::steady_clock::now() < deadline)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    ASSERT_GE(client.fLog.size(), 3u) << "waited 20 s for two repeats of the held arrow";
    bar.GetForwardButton()->DoMouseUp(0);
    // Counted after the release, so however many repeats a slow machine let through, only later
    // ones fail the test.
    const size_t steps = client.fLog.size();
    for (int i = 0; i < 30; ++i) // 0.3 s: more than the repeat interval
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    EXPECT_EQ(client.fLog.size(), steps) << "released: the repeat stopped";
}

} // namespace
