// Opaque views: where a visible view marked opaque covers all of a rectangle to redraw, the views
// behind it are not drawn there, and the window shows what a whole redraw shows. A view not marked,
// hidden, or covering only part of the rectangle changes nothing; many opaque views redrawn at once
// each redraw on their own; parts of one redraw from it; the views drawn over one follow the changes
// of the tree since it last redrew.
#include <cairo.h>

#include <algorithm>
#include <map>
#include <vector>

#include "CarbonTestSupport.h"
#include "CoreGraphics/CGContext.h"

using namespace carbontest;

namespace
{

namespace viewopaque
{

struct Colour
{
    CGFloat r, g, b;
};

// A window whose views each fill their bounds with a colour of their own and note that they drew:
//   under (0, 0, 300, 200) in the root; cover (50, 50, 40, 40) in under, marked opaque; top
//   (60, 60, 10, 10) in under above cover; edge (280, 180, 40, 40) in under, marked opaque, half
//   outside under.
class ViewOpaque : public CarbonFixture
{
protected:
    void SetUp() override
    {
        CarbonFixture::SetUp();
        Build();
    }

    // The window and its views, made afresh (a window made before stays till the end).
    void Build()
    {
        fWindow = MakeWindow(100, 100, 300, 200);
        fRoot = HIViewGetRoot(fWindow);
        fUnder = Paint(MakeView(fRoot, 0, 0, 300, 200), {0.2, 0.2, 0.2});
        fCover = Paint(MakeView(fUnder, 50, 50, 40, 40), {0, 0, 1});
        fTop = Paint(MakeView(fUnder, 60, 60, 10, 10), {1, 1, 0});
        fEdge = Paint(MakeView(fUnder, 280, 180, 40, 40), {0, 1, 0});
        HIViewChangeFeatures(fCover, kHIViewFeatureIsOpaque, 0);
        HIViewChangeFeatures(fEdge, kHIViewFeatureIsOpaque, 0);
        CarbonDispatchPendingEvents();
        fDrawn.clear();
    }

    HIViewRef Paint(HIViewRef v, Colour c)
    {
        fDraw[v].fn = [this, v, c](EventHandlerCallRef, EventRef e)
        {
            fDrawn.push_back(v);
            CGContextRef ctx = nullptr;
            GetEventParameter(e, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof ctx, nullptr,
                              &ctx);
            HIRect bounds;
            HIViewGetBounds(v, &bounds);
            if (ctx)
            {
                CGContextSetRGBFillColor(ctx, c.r, c.g, c.b, 1);
                CGContextFillRect(ctx, bounds);
            }
            return static_cast<OSStatus>(noErr);
        };
        fDraw[v].Install(GetControlEventTarget(v), {{kEventClassControl, kEventControlDraw}});
        return v;
    }

    size_t Drawn(HIViewRef v) const { return size_t(std::count(fDrawn.begin(), fDrawn.end(), v)); }

    // The window's pixels.
    std::vector<uint32_t> Pixels()
    {
        cairo_surface_t* image = CarbonCopyWindowImage(fWindow);
        std::vector<uint32_t> out;
        if (image == nullptr)
            return out;
        cairo_surface_flush(image);
        const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
        for (int y = 0; y < h; ++y)
        {
            auto const* row = reinterpret_cast<uint32_t const*>(cairo_image_surface_get_data(image) +
                                                                y * cairo_image_surface_get_stride(image));
            out.insert(out.end(), row, row + w);
        }
        cairo_surface_destroy(image);
        return out;
    }

    // The pixels after a redraw of the whole window.
    std::vector<uint32_t> WholeRedraw()
    {
        HIViewSetNeedsDisplay(fRoot, true);
        CarbonDispatchPendingEvents();
        return Pixels();
    }

    WindowRef fWindow = nullptr;
    HIViewRef fRoot = nullptr, fUnder = nullptr, fCover = nullptr, fTop = nullptr, fEdge = nullptr;
    std::map<HIViewRef, FnHandler> fDraw;
    std::vector<HIViewRef> fDrawn;
};

TEST_F(ViewOpaque, NothingBehindAnOpaqueViewIsDrawnWhereItCoversTheRedraw)
{
    const std::vector<uint32_t> whole = WholeRedraw();
    fDrawn.clear();
    HIViewSetNeedsDisplay(fCover, true);
    CarbonDispatchPendingEvents();
    EXPECT_EQ((std::vector<HIViewRef>{fCover, fTop}), fDrawn) << "the view behind was drawn";
    EXPECT_TRUE(Pixels() == whole);

    // Half outside its superview: its visible half covers what it invalidates.
    fDrawn.clear();
    HIViewSetNeedsDisplay(fEdge, true);
    CarbonDispatchPendingEvents();
    EXPECT_EQ((std::vector<HIViewRef>{fEdge}), fDrawn);
    EXPECT_TRUE(Pixels() == whole);
}

TEST_F(ViewOpaque, TheViewsBehindAreDrawnWhenNoOpaqueViewCoversAll)
{
    struct Case
    {
        const char* name;
        std::function<void(HIViewRef cover)> change;
        HIRect redraw; // in under's coordinates
    };
    const std::vector<Case> cases{
        {"not marked", [](HIViewRef cover) { HIViewChangeFeatures(cover, 0, kHIViewFeatureIsOpaque); },
         CGRectMake(50, 50, 40, 40)},
        {"a rectangle reaching past it", nullptr, CGRectMake(45, 50, 40, 40)},
        {"hidden", [](HIViewRef cover) { HIViewSetVisible(cover, false); }, CGRectMake(50, 50, 40, 40)},
        {"moved away after the invalidation",
         [](HIViewRef cover)
         {
             HIViewSetNeedsDisplay(cover, true);
             HIRect away = CGRectMake(150, 50, 40, 40);
             HIViewSetFrame(cover, &away);
         },
         CGRectMake(50, 50, 40, 40)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.change)
            c.change(fCover);
        const std::vector<uint32_t> whole = WholeRedraw();
        fDrawn.clear();
        HIViewSetNeedsDisplayInRect(fUnder, &c.redraw, true);
        CarbonDispatchPendingEvents();
        EXPECT_LE(1u, Drawn(fUnder));
        EXPECT_TRUE(Pixels() == whole);
        // Back as it was.
        HIViewChangeFeatures(fCover, kHIViewFeatureIsOpaque, 0);
        HIViewSetVisible(fCover, true);
        HIRect home = CGRectMake(50, 50, 40, 40);
        HIViewSetFrame(fCover, &home);
    }
}

// Parts of an opaque view invalidated one after the other are drawn from it in one go, the view
// behind left out; a part that a larger rectangle to redraw holds is drawn with that one only.
TEST_F(ViewOpaque, PartsOfAnOpaqueViewRedrawFromItOnce)
{
    const std::vector<uint32_t> whole = WholeRedraw();
    const HIRect corner = CGRectMake(0, 0, 5, 5), middle = CGRectMake(12, 15, 8, 3);
    fDrawn.clear();
    HIViewSetNeedsDisplayInRect(fCover, &corner, true);
    HIViewSetNeedsDisplayInRect(fCover, &middle, true);
    CarbonDispatchPendingEvents();
    EXPECT_EQ((std::vector<HIViewRef>{fCover, fTop}), fDrawn);
    EXPECT_TRUE(Pixels() == whole);

    fDrawn.clear();
    HIViewSetNeedsDisplayInRect(fCover, &corner, true);
    HIViewSetNeedsDisplay(fUnder, true);
    CarbonDispatchPendingEvents();
    EXPECT_EQ(1u, Drawn(fCover));
    EXPECT_EQ(1u, Drawn(fUnder));
    EXPECT_TRUE(Pixels() == whole);
}

// More opaque views than the window keeps joined rectangles, redrawn on one pass: each redraws on
// its own, the view behind them not at all.
TEST_F(ViewOpaque, ManyOpaqueViewsRedrawEachOnItsOwn)
{
    std::vector<HIViewRef> bars;
    for (int i = 0; i < 100; ++i)
    {
        bars.push_back(Paint(MakeView(fUnder, 2 + 3 * (i % 90), 100 + 30 * (i / 90), 2, 20), {1, 0, 0}));
        HIViewChangeFeatures(bars.back(), kHIViewFeatureIsOpaque, 0);
    }
    const std::vector<uint32_t> whole = WholeRedraw();
    fDrawn.clear();
    for (HIViewRef v : bars)
        HIViewSetNeedsDisplay(v, true);
    CarbonDispatchPendingEvents();
    EXPECT_EQ(0u, Drawn(fUnder));
    for (HIViewRef v : bars)
        EXPECT_EQ(1u, Drawn(v));
    EXPECT_TRUE(Pixels() == whole);
}

// An opaque view redrawn once (what lies over it is then known), the tree changed, and the view
// redrawn again: the views over it now are drawn after it, those no longer over it are not, and the
// window shows what a whole redraw shows.
TEST_F(ViewOpaque, TheViewsOverAnOpaqueViewFollowChangesOfTheTree)
{
    HIViewRef added = nullptr;
    auto move = [](HIViewRef v, CGFloat x, CGFloat y, CGFloat w, CGFloat h)
    {
        HIRect r = CGRectMake(x, y, w, h);
        HIViewSetFrame(v, &r);
    };
    struct Case
    {
        const char* name;
        std::function<void()> change;
        std::function<std::vector<HIViewRef>()> drawn; // after the change
    };
    auto cover = [this] { return std::vector<HIViewRef>{fCover}; };
    auto coverTop = [this] { return std::vector<HIViewRef>{fCover, fTop}; };
    const std::vector<Case> cases{
        {"the view over it hidden", [this] { HIViewSetVisible(fTop, false); }, cover},
        {"the view over it moved away", [&, this] { move(fTop, 150, 150, 10, 10); }, cover},
        {"the view over it removed", [this] { HIViewRemoveFromSuperview(fTop); }, cover},
        {"a view added over it",
         [&, this] {
             added = Paint(MakeView(fUnder, 75, 45, 10, 10), {1, 0, 1});
         },
         [&, this] {
             return std::vector<HIViewRef>{fCover, fTop, added};
         }},
        {"a later view moved onto it", [&, this] { move(fEdge, 80, 80, 20, 20); },
         [this] {
             return std::vector<HIViewRef>{fCover, fTop, fEdge};
         }},
        {"it moved under a later view", [&, this] { move(fCover, 250, 150, 40, 40); },
         [this] {
             return std::vector<HIViewRef>{fCover, fEdge};
         }},
        {"its superview moved", [&, this] { move(fUnder, -20, -30, 300, 200); }, coverTop},
        {"its superview hidden and shown again",
         [this]
         {
             HIViewSetVisible(fUnder, false);
             CarbonDispatchPendingEvents();
             HIViewSetVisible(fUnder, true);
         },
         coverTop},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Build();
        WholeRedraw();
        HIViewSetNeedsDisplay(fCover, true);
        CarbonDispatchPendingEvents();
        c.change();
        CarbonDispatchPendingEvents();
        const std::vector<uint32_t> whole = WholeRedraw();
        fDrawn.clear();
        HIViewSetNeedsDisplay(fCover, true);
        CarbonDispatchPendingEvents();
        EXPECT_EQ(c.drawn(), fDrawn);
        EXPECT_TRUE(Pixels() == whole);
    }
}

} // namespace viewopaque

} // namespace
