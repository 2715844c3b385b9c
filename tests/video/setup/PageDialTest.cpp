// The page dial: which sector a click chooses, where the arrow snaps, its frames and the relative
// turn with the command key.
#include "SetupFixture.h"

#include "setup/PageDial.h"

#include <cmath>

using namespace Zorbine;
using quellmartest::InWindow;

// Checks the page dial from its pure angle functions up to a live view. The first tests pin the
// constants, the click sectors and the arrow's snapping, frames and wrapping; the last drives a
// dial in a window with clicks, releases and drags, and a listener records the page changes. Its
// steps build on each other, since each starts from the page and angle the one before left.
TEST(PageDial, Constants)
{
    EXPECT_DOUBLE_EQ(kRadsPerIcon, 2 * M_PI / 72);
    EXPECT_DOUBLE_EQ(kMaxAngle, 2 * M_PI - M_PI / 72);
    EXPECT_DOUBLE_EQ(kMouseRatio, kMaxAngle / 300);
}

TEST(PageDial, AClickChoosesTheSectorUnderIt)
{
    // Angles clockwise from straight up, at radius 60 from the centre of the 185 x 185 dial.
    struct Case
    {
        char const* what;
        double degrees;
        // Sectors are 60 degrees wide and centred on multiples of 60, so page 0 straddles straight
        // up. 90 and 270 lie exactly on borders and belong to the higher page.
        int page;
    } const cases[] = {
        {"straight up", 0, 0},       {"just right of up", 20, 0}, {"right of the first border", 31, 1},
        {"right-hand side", 90, 2},  {"straight down", 180, 3},   {"left-hand side", 270, 5},
        {"just left of up", 340, 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        const double a = c.degrees * M_PI / 180;
        EXPECT_EQ(DialPageAt(92.5f + 60 * static_cast<float>(std::sin(a)),
                             92.5f - 60 * static_cast<float>(std::cos(a)), 185, 185),
                  c.page);
    }
    EXPECT_EQ(DialPageAt(2, 2, 185, 185), -1) << "a corner, beyond radius 90";
    EXPECT_EQ(DialPageAt(92.5f + 90, 92.5f, 185, 185), -1) << "on radius 90";
}

TEST(PageDial, TheArrowSnapsToAPageOnRelease)
{
    struct Case
    {
        double degrees;
        int page;
        // 330 rounds up to a seventh position, which wraps to page 0 and angle 0.
        double snapped;
    } const cases[] = {{0, 0, 0}, {29, 0, 0}, {31, 1, 60}, {200, 3, 180}, {330, 0, 0}, {350, 0, 0}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.degrees);
        // Starts at a value no case expects, so an output left unwritten fails.
        double snapped = -1;
        EXPECT_EQ(ArrowSnapPage(c.degrees * M_PI / 180, 6, &snapped), c.page);
        EXPECT_NEAR(snapped, c.snapped * M_PI / 180, 1e-9);
    }
    EXPECT_EQ(ArrowFrame(0), 0);
    // kMaxAngle is 71.5 icon steps, which must give 71, the last of the 72 frames.
    EXPECT_EQ(ArrowFrame(kMaxAngle), 71);
    EXPECT_EQ(ArrowFrame(M_PI), 36);
    EXPECT_EQ(WrapArrowAngle(2 * M_PI), 0);
    // A negative angle lands on kMaxAngle itself, not on 2 * M_PI - 0.1.
    EXPECT_EQ(WrapArrowAngle(-0.1), kMaxAngle);
}

TEST_F(InWindow, TheDialShowsThePageItChoosesAndTheArrowFollows)
{
    struct Listener : TabButtonView::Listener
    {
        void PageChanged(TabButtonView::PageID p) override { pages.push_back(p); }
        std::vector<int> pages;
    } listener;
    TabButtonView dial(Root(), listener, Zorbine::Point{10, 10}, Zorbine::Rect{200, 0, 300, 300},
                       [](TabButtonView::PageID) { return new View(); });
    ASSERT_EQ(dial.GetPages().Count(), 6u);
    dial.DoClick(Zorbine::Point{92.5f + 60, 92.5f}, 0, false); // right-hand side
    EXPECT_TRUE(dial.IsPressed());
    dial.DoMouseUp(0);
    EXPECT_EQ(dial.GetCurrentPage(), 2);
    EXPECT_TRUE(dial.GetPages().Nth(2)->IsVisible());
    EXPECT_FALSE(dial.GetPages().Nth(0)->IsVisible());
    // The arrow takes the page's centre, 2 * 60 = 120 degrees, not the clicked 90.
    EXPECT_NEAR(dial.GetArrow().GetAngle(), 2 * M_PI / 3, 1e-9);

    ArrowKnobView& arrow = dial.GetArrow();
    arrow.SetAngle(350 * M_PI / 180);
    arrow.DoMouseUp(0);
    EXPECT_EQ(dial.GetCurrentPage(), 0) << "released past the last page";
    EXPECT_EQ(arrow.GetAngle(), 0);

    arrow.DoClick(Zorbine::Point{10, 10}, 0x100, false);
    arrow.DoTrack(Zorbine::Point{13, 8}, 0x100); // 3 right and 2 up
    EXPECT_NEAR(arrow.GetAngle(), 5 * kMouseRatio, 1e-9);
    // Neither the initial page nor the unreleased drag is reported.
    EXPECT_EQ(listener.pages, (std::vector<int>{2, 0}));
}
