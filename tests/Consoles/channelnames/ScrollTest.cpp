// The scroll view, its grey bars, the arrow buttons' auto-repeat and the grow handle, on the
// offscreen platform with the application's pictures.
#include "Fixture.h"

#include "channelnames/ResizeWidget.h"
#include "channelnames/ScrollView.h"

#include "UI/PngImage.h"
#include "UI/Window.h"

using namespace tavisktest;

// The views' geometry in a scope of this file's own: the platform's Point and Rect, which other
// sources of the program use, are global.
namespace taviskscroll
{
using Zorbine::Point;
using Zorbine::Rect;
using Zorbine::Size;

namespace
{
// Content of a given size that records what the scroll view tells it.
class Content : public ScrollView::Scrollable
{
public:
    explicit Content(Size required) : fRequired(required) {}
    void SetScrollView(ScrollView* sv) override { fScrollView = sv; }
    Size GetRequiredDimensions() const override { return fRequired; }
    void Resize(Size const& s) override { SetDimensions(s); }
    void SetViewableRect(Rect r) override { fViewable = r; }

    Size fRequired;
    ScrollView* fScrollView = nullptr;
    Rect fViewable{-1, -1, -1, -1};
};

class Scrolling : public WithFakeHal
{
protected:
    // A scroll view of W x H showing content of the required size.
    void Show(float W, float H, Size required)
    {
        fContent = std::make_unique<Content>(required);
        fView.PlaceScrollableInView(fContent.get());
        fView.Resize(Size{W, H});
    }
    void SetUp() override
    {
        WithFakeHal::SetUp();
        fView.ShowHide(true);
    }
    ScrollBar& H() { return *fView.GetHorizontalBar(); }
    ScrollBar& V() { return *fView.GetVerticalBar(); }

    ScrollView fView;
    std::unique_ptr<Content> fContent;
};

TEST_F(Scrolling, BarsShowOnlyWhenTheContentDoesNotFit)
{
    struct Case
    {
        char const* name;
        Size required;
        bool horizontal, vertical;
        Size visible;
    };
    Case const cases[] = {
        {.name = "fits",
         .required = {100, 200},
         .horizontal = false,
         .vertical = false,
         .visible = {100, 200}},
        {.name = "one pixel taller",
         .required = {80, 201},
         .horizontal = false,
         .vertical = true,
         .visible = {88, 200}},
        {.name = "one pixel taller and exactly as wide: the vertical bar takes the width",
         .required = {100, 201},
         .horizontal = true,
         .vertical = true,
         .visible = {88, 188}},
        {.name = "wider only",
         .required = {101, 100},
         .horizontal = true,
         .vertical = false,
         .visible = {100, 188}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Show(100, 200, c.required);
        EXPECT_EQ(H().IsVisible(), c.horizontal);
        EXPECT_EQ(V().IsVisible(), c.vertical);
        EXPECT_EQ(fView.GetContentView()->GetDimensions(), c.visible);
        EXPECT_EQ(fContent->fViewable, (Rect{0, 0, c.visible.width, c.visible.height}));
        EXPECT_EQ(fContent->GetDimensions().height, std::max(c.required.height, c.visible.height));
        EXPECT_EQ(V().GetThumbPosition(), 0u);
        EXPECT_EQ(V().GetCurrentStep(), 0u);
        EXPECT_EQ(V().GetRect().x, 100 - 12);
        EXPECT_EQ(H().GetRect().y, 200 - 12);
    }
}

TEST_F(Scrolling, TheThumbIsNeverShorterThanTwentyPixels)
{
    Show(100, 200, Size{50, 100000});
    ScrollBarGray& bar = static_cast<ScrollBarGray&>(V());
    EXPECT_EQ(bar.ThumbWidth(), 20u);
    // The well runs from the top to the two buttons at the bottom: 200 - 10 - 10.
    EXPECT_EQ(bar.GetScrollWellRect(), (Rect{0, 0, 12, 180}));
    EXPECT_EQ(bar.ScrollableWidth(), 160u);
    Show(100, 200, Size{50, 400});
    EXPECT_EQ(static_cast<ScrollBarGray&>(V()).ThumbWidth(), 90u);
}

TEST_F(Scrolling, StepsStopAtBothEndsAndMoveTheContent)
{
    Show(100, 200, Size{50, 1200});
    V().SingleStep(false);
    EXPECT_EQ(V().GetCurrentStep(), 0u);
    EXPECT_EQ(fContent->GetRect().y, 0);
    V().SingleStep(true);
    EXPECT_EQ(V().GetCurrentStep(), 1u);
    EXPECT_EQ(fContent->GetRect().y, -100) << "one step of ten over the 1000 hidden pixels";
    EXPECT_EQ(fContent->fViewable, (Rect{0, 100, 88, 200}));
    for (int i = 0; i < 15; ++i)
        V().SingleStep(true);
    EXPECT_EQ(V().GetCurrentStep(), 10u);
    EXPECT_EQ(fContent->GetRect().y, -1000);
    V().SinglePage(false);
    EXPECT_EQ(V().GetCurrentStep(), 8u);
    // A wheel turned toward the user (negative) steps forward.
    fView.DoMouseWheel(Point{}, 0, 0, -3);
    EXPECT_EQ(V().GetCurrentStep(), 9u);
}

TEST_F(Scrolling, ScrollToPointClampsAndKeepsTheBarsSteps)
{
    Show(100, 200, Size{50, 1200});
    V().SingleStep(true);
    fView.ScrollToPoint(Point{0, 5000});
    EXPECT_EQ(fContent->GetRect().y, -1000);
    EXPECT_EQ(V().GetCurrentOffset(), 1000u);
    EXPECT_EQ(V().GetCurrentStep(), 1u) << "the step is left as it was";
    V().SingleStep(true);
    EXPECT_EQ(V().GetCurrentStep(), 2u) << "the next arrow click steps from the old step";
    fView.ScrollToPoint(Point{-40, -40});
    EXPECT_EQ(fContent->GetRect().y, 0);
}

TEST_F(Scrolling, EnlargingWhileScrolledToTheEndPullsTheContentBack)
{
    Show(100, 200, Size{50, 400});
    fView.ScrollToPoint(Point{0, 400});
    ASSERT_EQ(fContent->GetRect().y, -200);
    fView.Resize(Size{100, 300});
    EXPECT_EQ(fContent->GetRect().y, -100) << "its end stays at the view's end";
    EXPECT_EQ(fContent->fViewable, (Rect{0, 100, 88, 300}));
    EXPECT_EQ(V().GetCurrentOffset(), 100u);
    fView.Resize(Size{100, 500});
    EXPECT_EQ(fContent->GetRect().y, 0);
    EXPECT_FALSE(V().IsVisible());
}

// Holding an arrow: one step at once, then one per timer firing while the pointer is on the button;
// off the button the timer runs on without stepping.
TEST_F(Scrolling, AnArrowHeldDownRepeatsWhileThePointerIsOnIt)
{
    Show(100, 200, Size{50, 1200});
    ScrollBar::Button& down = *V().GetForwardButton();
    down.DoClick(Point{5, 5}, 0, false);
    EXPECT_EQ(V().GetCurrentStep(), 1u);
    down.DoTimerCallback();
    down.DoTimerCallback();
    EXPECT_EQ(V().GetCurrentStep(), 3u);
    down.DoTrack(Point{50, 50}, 0);
    down.DoTimerCallback();
    EXPECT_EQ(V().GetCurrentStep(), 3u) << "the pointer is off the button";
    down.DoTrack(Point{5, 5}, 0);
    down.DoTimerCallback();
    EXPECT_EQ(V().GetCurrentStep(), 4u);
    down.DoMouseUp(0);
    ScrollBar::Button& up = *V().GetBackButton();
    up.DoClick(Point{5, 5}, 0, false);
    up.DoMouseUp(0);
    EXPECT_EQ(V().GetCurrentStep(), 3u);
}

// Holding the mouse on the track pages toward the pointer and stops once the thumb has reached it.
TEST_F(Scrolling, TheTrackPagesUntilTheThumbReachesThePointer)
{
    Show(100, 200, Size{50, 1200}); // well 0..180, thumb 30 long, 150 pixels of travel
    V().DoClick(Point{6, 100}, 0, false);
    EXPECT_EQ(V().GetTrackingMode(), 2);
    EXPECT_EQ(V().GetCurrentStep(), 2u);
    for (int i = 0; i < 10; ++i)
        V().DoTimerCallback();
    EXPECT_EQ(V().GetCurrentStep(), 6u) << "pages of 2 steps (30 pixels) until the thumb passed 100";
    Rect const thumb = static_cast<ScrollBarGray&>(V()).GetScrollThumbRect();
    EXPECT_EQ(thumb, (Rect{0, 90, 12, 30}));
    V().DoMouseUp(0);
    EXPECT_EQ(V().GetTrackingMode(), 0);

    // A drag of the thumb scrolls smoothly by its fraction of the travel.
    Rect const t = static_cast<ScrollBarGray&>(V()).GetScrollThumbRect();
    V().DoClick(Point{6, t.y + 1}, 0, false);
    ASSERT_EQ(V().GetTrackingMode(), 3);
    V().DoTrack(Point{6, 1}, 0);
    EXPECT_EQ(fContent->GetRect().y, 0);
    V().DoTrack(Point{6, 500}, 0);
    EXPECT_EQ(fContent->GetRect().y, -1000) << "the drag is limited to the travel";
    V().DoMouseUp(0);
}

TEST_F(Scrolling, TheGrowHandleStopsAtTheMinimumAndKeepsItsGrip)
{
    struct Client : Zorbine::Window::WindowEventClient
    {
        void WindowClosedNotification(Zorbine::Window*) override {}
    } client;
    std::unique_ptr<Zorbine::Window> window(Zorbine::Window::Create(client, U("grow"), 400, 300, 6));
    Zorbine::View host;
    host.PlaceInView(window->GetRootView(), 0, 0);
    host.SetDimensions(400, 300);
    ResizeWidget grow;
    EXPECT_EQ(grow.GetMinWidth(), int(grow.GetImage()->GetWidth() + 5));
    grow.Init(&host, window.get());
    EXPECT_EQ(grow.GetRect().x, 400 - grow.GetImage()->GetWidth());
    grow.SetMinDimensions(350, 150);

    grow.DoClick(Point{5, 5}, 0, false);
    grow.DoTrack(Point{-95, -195}, 0); // 100 narrower, 200 lower than allowed
    Rect r = window->GetRect();
    EXPECT_EQ(r.width, 350);
    EXPECT_EQ(r.height, 150);
    grow.DoTrack(Point{-45, -145}, 0); // the pointer back by 50: still inside the minimum
    r = window->GetRect();
    EXPECT_EQ(r.width, 350) << "the handle keeps its grip point";
    grow.DoTrack(Point{-25, -135}, 0);
    r = window->GetRect();
    EXPECT_EQ(r.width, 370);
    EXPECT_EQ(r.height, 160);

    // A minimum larger than the window in both directions enlarges both at once.
    grow.SetMinDimensions(500, 400);
    r = window->GetRect();
    EXPECT_EQ(r.width, 500);
    EXPECT_EQ(r.height, 400);
}
} // namespace
} // namespace taviskscroll
