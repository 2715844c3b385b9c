// The view tree: containment, hit testing and conversion, visibility, drawing, clicks with
// tracking and capture, relative movement, tracking areas, focus and help tags.
#include <cairo.h>

#include <algorithm>
#include <map>

#include "CarbonTestSupport.h"
#include "Carbon/MacHelp.h"
#include "CoreFoundation/CFString.h"
#include "CoreGraphics/CGCairo.h"
#include "CoreGraphics/CGContext.h"
#include "CoreGraphics/CGRemoteOperation.h"

using namespace carbontest;

namespace
{

// A window at (100, 100) with content 300 x 200 (structure from y = 78: a 22-pixel title bar):
//   outer (10, 10, 200, 150) in the root, inner (20, 20, 50, 40) in outer, side (250, 10, 40, 40).
class CarbonViews : public CarbonFixture
{
protected:
    void SetUp() override
    {
        CarbonFixture::SetUp();
        fWindow = MakeWindow(100, 100, 300, 200);
        fRoot = HIViewGetRoot(fWindow);
        fOuter = MakeView(fRoot, 10, 10, 200, 150);
        fInner = MakeView(fOuter, 20, 20, 50, 40);
        fSide = MakeView(fRoot, 250, 10, 40, 40);
        for (HIViewRef v : {fOuter, fInner, fSide})
            AnswerHitTests(fHit[v], v);
        CarbonDispatchPendingEvents();
    }

    // Screen point of a window-coordinate point.
    CGPoint Screen(CGFloat x, CGFloat y)
    {
        Rect s;
        GetWindowBounds(fWindow, kWindowStructureRgn, &s);
        return CGPointMake(s.left + x, s.top + y);
    }

    WindowRef fWindow = nullptr;
    HIViewRef fRoot = nullptr, fOuter = nullptr, fInner = nullptr, fSide = nullptr;
    std::map<HIViewRef, FnHandler> fHit;
};

TEST_F(CarbonViews, HitTestingAndPointConversion)
{
    struct Case
    {
        CGFloat x, y; // window coordinates
        HIViewRef* expected;
    } cases[] = {
        {15, 15, &fOuter}, {35, 35, &fInner}, {79, 69, &fInner},   {80, 70, &fOuter},
        {255, 15, &fSide}, {5, 5, nullptr},   {209, 159, &fOuter}, {210, 160, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        HIViewRef hit = reinterpret_cast<HIViewRef>(-1);
        HIPoint p{c.x, c.y};
        ASSERT_EQ(noErr, HIViewGetSubviewHit(fRoot, &p, true, &hit));
        EXPECT_EQ(c.expected ? *c.expected : nullptr, hit);
    }

    // A view that ignores clicks, or is hidden, leaves the point to the view beneath.
    HIPoint p{35, 35};
    HIViewRef hit = nullptr;
    HIViewChangeFeatures(fInner, kHIViewFeatureIgnoresClicks, 0);
    HIViewGetSubviewHit(fRoot, &p, true, &hit);
    EXPECT_EQ(fOuter, hit);
    HIViewChangeFeatures(fInner, 0, kHIViewFeatureIgnoresClicks);
    HIViewSetVisible(fInner, false);
    HIViewGetSubviewHit(fRoot, &p, true, &hit);
    EXPECT_EQ(fOuter, hit);
    HIViewGetSubviewHit(fRoot, &p, false, &hit);
    EXPECT_EQ(fOuter, hit);

    // Conversion: inner's (5, 5) is (35, 35) in the window and (-215, 25) in side.
    HIPoint q{5, 5};
    ASSERT_EQ(noErr, HIViewConvertPoint(&q, fInner, nullptr));
    EXPECT_EQ(35, q.x);
    EXPECT_EQ(35, q.y);
    q = HIPoint{5, 5};
    ASSERT_EQ(noErr, HIViewConvertPoint(&q, fInner, fSide));
    EXPECT_EQ(-215, q.x);
    EXPECT_EQ(25, q.y);
    HIViewRef loose = MakeView(nullptr, 0, 0, 10, 10);
    EXPECT_EQ(paramErr, HIViewConvertPoint(&q, fInner, loose));
    EXPECT_EQ(fWindow, HIViewGetWindow(fInner));
    EXPECT_EQ(nullptr, HIViewGetWindow(loose));
}

TEST_F(CarbonViews, UnhandledEventsClimbTheContainmentChain)
{
    constexpr UInt32 kProbe = CarbonFourCC("prob");
    std::vector<std::string> log;
    std::map<std::string, FnHandler> handlers;
    std::map<std::string, OSStatus> answers;
    auto listen = [&](const std::string& name, EventTargetRef target)
    {
        answers[name] = eventNotHandledErr;
        handlers[name].fn = [&log, &answers, name](EventHandlerCallRef, EventRef)
        {
            log.push_back(name);
            return answers[name];
        };
        handlers[name].Install(target, {{kProbe, 1}, {kEventClassControl, kEventControlDraw}});
    };
    listen("app", GetApplicationEventTarget());
    listen("window", GetWindowEventTarget(fWindow));
    listen("root", GetControlEventTarget(fRoot));
    listen("outer", GetControlEventTarget(fOuter));
    listen("inner", GetControlEventTarget(fInner));
    auto send = [&](UInt32 cls, UInt32 kind)
    {
        log.clear();
        EventRef e = nullptr;
        CreateEvent(nullptr, cls, kind, 0, 0, &e);
        OSStatus s = SendEventToEventTarget(e, GetControlEventTarget(fInner));
        ReleaseEvent(e);
        return s;
    };
    EXPECT_EQ(eventNotHandledErr, send(kProbe, 1));
    EXPECT_EQ((std::vector<std::string>{"inner", "outer", "root", "window", "app"}), log);
    answers["outer"] = noErr;
    EXPECT_EQ(noErr, send(kProbe, 1));
    EXPECT_EQ((std::vector<std::string>{"inner", "outer"}), log);
    // A view's drawing is its own: the views around it never get it, the window and application do.
    send(kEventClassControl, kEventControlDraw);
    EXPECT_EQ((std::vector<std::string>{"inner", "window", "app"}), log);
}

TEST_F(CarbonViews, HiddenAncestorsHideAndVisibilityChangesAreSent)
{
    std::vector<HIViewRef> changed;
    std::map<HIViewRef, FnHandler> handlers;
    for (HIViewRef v : {fOuter, fInner})
    {
        handlers[v].fn = [&changed, v](EventHandlerCallRef, EventRef)
        {
            changed.push_back(v);
            return static_cast<OSStatus>(noErr);
        };
        handlers[v].Install(GetControlEventTarget(v), {{kEventClassControl, kEventControlVisibilityChanged}});
    }
    HIViewSetVisible(fOuter, false);
    EXPECT_FALSE(HIViewIsVisible(fInner));
    EXPECT_TRUE(HIViewIsLatentlyVisible(fInner));
    EXPECT_EQ((std::vector<HIViewRef>{fOuter, fInner}), changed);

    // Hiding the inner view while the outer one is hidden changes nothing visible for it... until
    // the outer one shows again: then only the outer one changes.
    changed.clear();
    HIViewSetVisible(fInner, false);
    EXPECT_TRUE(changed.empty());
    HIViewSetVisible(fOuter, true);
    EXPECT_EQ((std::vector<HIViewRef>{fOuter}), changed);
    EXPECT_FALSE(HIViewIsVisible(fInner));

    // Enabling follows the same rule, without events.
    HIViewSetEnabled(fOuter, false);
    Boolean latent = false;
    EXPECT_FALSE(HIViewIsEnabled(fInner, &latent));
    EXPECT_TRUE(latent);
}

TEST_F(CarbonViews, InvalidatedViewsAreRedrawnInTheirOwnCoordinates)
{
    std::vector<HIViewRef> drawn;
    std::map<HIViewRef, FnHandler> draw;
    for (HIViewRef v : {fOuter, fInner, fSide})
    {
        draw[v].fn = [&drawn, v](EventHandlerCallRef, EventRef e)
        {
            drawn.push_back(v);
            CGContextRef c = nullptr;
            GetEventParameter(e, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof c, nullptr, &c);
            // Fill far beyond the view: the clip keeps it inside.
            if (c)
            {
                CGContextSetRGBFillColor(c, 1, 0, 0, 1);
                CGContextFillRect(c, CGRectMake(-1000, -1000, 3000, 3000));
            }
            return static_cast<OSStatus>(noErr);
        };
        draw[v].Install(GetControlEventTarget(v), {{kEventClassControl, kEventControlDraw}});
    }
    CarbonDispatchPendingEvents();
    drawn.clear();

    // Only what overlaps the invalid area is drawn: inner and the outer view beneath it, not side.
    HIViewSetNeedsDisplay(fInner, true);
    EXPECT_TRUE(HIViewGetNeedsDisplay(fInner));
    EXPECT_TRUE(drawn.empty()); // drawing waits for the loop
    CarbonDispatchPendingEvents();
    EXPECT_EQ((std::vector<HIViewRef>{fOuter, fInner}), drawn);
    EXPECT_FALSE(HIViewGetNeedsDisplay(fInner));

    // HIViewRender draws at once; a hidden view is not drawn.
    drawn.clear();
    HIViewSetVisible(fInner, false);
    HIViewSetNeedsDisplay(fOuter, true);
    HIViewRender(fOuter);
    EXPECT_EQ((std::vector<HIViewRef>{fOuter}), drawn);

    // The picture: red inside the views (clipped to them), window background elsewhere.
    HIViewSetNeedsDisplay(fSide, true);
    cairo_surface_t* image = CarbonCopyWindowImage(fWindow);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(300, cairo_image_surface_get_width(image));
    EXPECT_EQ(222, cairo_image_surface_get_height(image));
    auto pixel = [&](int x, int y)
    {
        cairo_surface_flush(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        return *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(image) + x * 4);
    };
    EXPECT_EQ(0xFFFF0000u, pixel(15, 15));  // outer
    EXPECT_EQ(0xFFFF0000u, pixel(255, 15)); // side
    EXPECT_NE(0xFFFF0000u, pixel(5, 5));    // background
    EXPECT_NE(0xFFFF0000u, pixel(220, 15)); // between outer and side
    cairo_surface_destroy(image);
    std::string path = std::string(getenv("HOME") ? getenv("HOME") : "/tmp") + "/carbon-views.png";
    EXPECT_EQ(noErr, CarbonWriteWindowPNG(fWindow, path.c_str()));
    EXPECT_EQ(ioErr, CarbonWriteWindowPNG(fWindow, "/nonexistent-dir/x.png"));
}

// Views invalidated far apart on one pass are redrawn each in its own rectangle: what lies between
// them is not drawn, and a view under both is drawn only inside them. Many small rectangles at once
// are joined into fewer, but none is lost.
TEST_F(CarbonViews, FarApartInvalidationsRedrawOnlyTheirOwnRectangles)
{
    WindowRef window = MakeWindow(100, 400, 300, 200);
    HIViewRef root = HIViewGetRoot(window);
    HIViewRef under = MakeView(root, 0, 0, 300, 200);
    HIViewRef left = MakeView(under, 10, 10, 20, 20);
    HIViewRef middle = MakeView(under, 140, 90, 20, 20);
    HIViewRef right = MakeView(under, 270, 170, 20, 20);
    std::vector<HIViewRef> grid;
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 10; ++column)
            grid.push_back(MakeView(under, 5 + 29 * column, 40 + 16 * row, 3, 3));
    struct Drawn
    {
        HIViewRef view;
        CGRect clip; // in the view's coordinates
    };
    std::vector<Drawn> drawn;
    std::map<HIViewRef, FnHandler> draw;
    std::vector<HIViewRef> all = {under, left, middle, right};
    all.insert(all.end(), grid.begin(), grid.end());
    for (HIViewRef v : all)
    {
        draw[v].fn = [&drawn, v](EventHandlerCallRef, EventRef e)
        {
            CGContextRef c = nullptr;
            GetEventParameter(e, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof c, nullptr, &c);
            drawn.push_back({v, c ? CGContextGetClipBoundingBox(c) : CGRectMake(0, 0, 0, 0)});
            return static_cast<OSStatus>(noErr);
        };
        draw[v].Install(GetControlEventTarget(v), {{kEventClassControl, kEventControlDraw}});
    }
    CarbonDispatchPendingEvents();
    drawn.clear();

    HIViewSetNeedsDisplay(left, true);
    HIViewSetNeedsDisplay(right, true);
    CarbonDispatchPendingEvents();
    std::map<HIViewRef, std::vector<CGRect>> clips;
    for (Drawn const& d : drawn)
        clips[d.view].push_back(d.clip);
    EXPECT_EQ(0u, clips.count(middle)) << "the view between the two was drawn";
    EXPECT_EQ(1u, clips[left].size());
    EXPECT_EQ(1u, clips[right].size());
    ASSERT_EQ(2u, clips[under].size());
    for (CGRect const& clip : clips[under])
    {
        SCOPED_TRACE("the view under both");
        EXPECT_LE(clip.size.width, 20);
        EXPECT_LE(clip.size.height, 20);
    }

    drawn.clear();
    for (HIViewRef v : grid)
        HIViewSetNeedsDisplay(v, true);
    CarbonDispatchPendingEvents();
    for (HIViewRef v : grid)
    {
        EXPECT_FALSE(HIViewGetNeedsDisplay(v));
        EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [v](Drawn const& d) { return d.view == v; }))
            << "a small view of the grid was not redrawn";
    }
    EXPECT_EQ(0u, std::count_if(drawn.begin(), drawn.end(),
                                [&](Drawn const& d) { return d.view == left || d.view == right; }))
        << "views away from the grid were drawn";
}

// Each view starts from a new context's state and an event holding only the view and the context,
// whatever the views drawn before it did to theirs or kept of them.
TEST_F(CarbonViews, EachViewDrawsFromAFreshStateWhateverEarlierViewsKept)
{
    struct Seen
    {
        CGFloat alpha = -1;
        CGFloat fill[4] = {-1, -1, -1, -1};
        CGAffineTransform ctm{};
        bool extraParameter = true;
    };
    std::map<HIViewRef, Seen> seen;
    CGContextRef keptContext = nullptr;
    EventRef keptEvent = nullptr;
    std::map<HIViewRef, FnHandler> draw;
    for (HIViewRef v : {fOuter, fInner, fSide})
    {
        draw[v].fn = [&, v](EventHandlerCallRef, EventRef e)
        {
            CGContextRef c = nullptr;
            GetEventParameter(e, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof c, nullptr, &c);
            if (!c)
                return static_cast<OSStatus>(noErr);
            Seen& s = seen[v];
            s.alpha = CGCairoContextGetAlpha(c);
            CGCairoContextGetFillColor(c, s.fill);
            s.ctm = CGContextGetCTM(c);
            UInt32 mark = 0;
            s.extraParameter =
                GetEventParameter(e, 'mark', typeUInt32, nullptr, sizeof mark, nullptr, &mark) == noErr;
            // Everything changed, some saved states left open; the outer view keeps both.
            CGContextSaveGState(c);
            CGContextSetAlpha(c, v == fOuter ? 0.3 : 0.6);
            CGContextSetRGBFillColor(c, 1, 0, 0, 1);
            CGContextTranslateCTM(c, 7, 9);
            CGContextSaveGState(c);
            mark = 1;
            SetEventParameter(e, 'mark', typeUInt32, sizeof mark, &mark);
            if (v == fOuter && !keptContext)
            {
                keptContext = CGContextRetain(c);
                keptEvent = RetainEvent(e);
            }
            return static_cast<OSStatus>(noErr);
        };
        draw[v].Install(GetControlEventTarget(v), {{kEventClassControl, kEventControlDraw}});
    }
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE("frame " + std::to_string(frame));
        seen.clear();
        HIViewSetNeedsDisplay(fRoot, true);
        CarbonDispatchPendingEvents();
        struct
        {
            HIViewRef view;
            CGFloat x, y;
        } expected[] = {{fOuter, 10, 10}, {fInner, 30, 30}, {fSide, 250, 10}};
        for (const auto& x : expected)
        {
            ASSERT_TRUE(seen.count(x.view));
            const Seen& s = seen[x.view];
            EXPECT_EQ(1, s.alpha);
            EXPECT_EQ((std::vector<CGFloat>{0, 0, 0, 1}), std::vector<CGFloat>(s.fill, s.fill + 4));
            EXPECT_EQ(x.x, s.ctm.tx);
            EXPECT_EQ(x.y, s.ctm.ty);
            EXPECT_FALSE(s.extraParameter);
        }
    }
    // What was kept is still usable and as its holder left it.
    ASSERT_NE(nullptr, keptContext);
    EXPECT_NEAR(0.3, CGCairoContextGetAlpha(keptContext), 1e-9);
    UInt32 mark = 0;
    EXPECT_EQ(noErr, GetEventParameter(keptEvent, 'mark', typeUInt32, nullptr, sizeof mark, nullptr, &mark));
    CGContextRelease(keptContext);
    ReleaseEvent(keptEvent);
}

// A click handler that tracks the mouse the way a view does: until the button is up, taking mouse
// events from the queue and recording the window location (or the movement while decoupled).
struct Tracker
{
    std::vector<HIPoint> points;
    std::vector<HIPoint> deltas;
    int ups = 0;
    HIViewRef view = nullptr;
    FnHandler click;

    void Install(HIViewRef v)
    {
        view = v;
        click.fn = [this](EventHandlerCallRef, EventRef)
        {
            EventTypeSpec types[] = {{kEventClassMouse, kEventMouseUp},
                                     {kEventClassMouse, kEventMouseDragged}};
            while (StillDown())
            {
                EventRef e = nullptr;
                if (ReceiveNextEvent(2, types, kEventDurationForever, true, &e) != noErr)
                    break;
                if (GetEventKind(e) == kEventMouseUp)
                    ++ups;
                else
                {
                    HIPoint p{}, d{};
                    GetEventParameter(e, kEventParamWindowMouseLocation, typeHIPoint, nullptr, sizeof p,
                                      nullptr, &p);
                    HIViewConvertPoint(&p, nullptr, view);
                    points.push_back(p);
                    int32_t dx = 0, dy = 0;
                    CGGetLastMouseDelta(&dx, &dy);
                    GetEventParameter(e, kEventParamMouseDelta, typeHIPoint, nullptr, sizeof d, nullptr, &d);
                    EXPECT_EQ(dx, static_cast<int32_t>(d.x));
                    EXPECT_EQ(dy, static_cast<int32_t>(d.y));
                    deltas.push_back(d);
                }
                ReleaseEvent(e);
            }
            return static_cast<OSStatus>(noErr);
        };
        click.Install(GetControlEventTarget(v), {{kEventClassControl, kEventControlClick}});
    }
};

TEST_F(CarbonViews, ClickTrackingKeepsTheMouseUntilTheButtonIsUp)
{
    Tracker t;
    t.Install(fInner);
    UInt32 clickCount = 0;
    HIPoint clickAt{};
    FnHandler seen;
    seen.fn = [&](EventHandlerCallRef, EventRef e)
    {
        GetEventParameter(e, kEventParamClickCount, typeUInt32, nullptr, sizeof clickCount, nullptr,
                          &clickCount);
        GetEventParameter(e, kEventParamMouseLocation, typeHIPoint, nullptr, sizeof clickAt, nullptr,
                          &clickAt);
        return static_cast<OSStatus>(eventNotHandledErr);
    };
    seen.Install(GetControlEventTarget(fInner), {{kEventClassControl, kEventControlClick}});

    // Down in inner, drags out of it and out of the window, up far away: all reach the tracker.
    CarbonInjectMouseDown(Screen(35, 35), 0, 2);
    CarbonInjectMouseMove(Screen(120, 35), 0);
    CarbonInjectMouseMove(Screen(-40, 500), 0);
    CarbonInjectMouseUp(Screen(-40, 500), 0);
    CarbonInjectMouseMove(Screen(36, 36), 0); // after the click: an ordinary move
    CarbonDispatchPendingEvents();
    EXPECT_EQ(2u, clickCount);
    EXPECT_EQ(5, clickAt.x);
    EXPECT_EQ(5, clickAt.y);
    ASSERT_EQ(2u, t.points.size());
    EXPECT_EQ(90, t.points[0].x);
    EXPECT_EQ(-70, t.points[1].x);
    EXPECT_EQ(470, t.points[1].y);
    EXPECT_EQ(1, t.ups);
    EXPECT_FALSE(StillDown());
}

TEST_F(CarbonViews, DecoupledMouseReportsMovementOnly)
{
    Tracker t;
    t.Install(fInner);
    CGAssociateMouseAndMouseCursorPosition(false);
    CarbonInjectMouseDown(Screen(35, 35), 0, 1);
    CarbonInjectMouseMoveBy(7, 4, 0);
    CarbonInjectMouseMoveBy(-1, 9, 0);
    CarbonInjectMouseUp(CarbonGetMouseLocation(), 0);
    CarbonDispatchPendingEvents();
    CGAssociateMouseAndMouseCursorPosition(true);
    ASSERT_EQ(2u, t.deltas.size());
    EXPECT_EQ(7, t.deltas[0].x);
    EXPECT_EQ(4, t.deltas[0].y);
    EXPECT_EQ(-1, t.deltas[1].x);
    EXPECT_EQ(9, t.deltas[1].y);
    // The cursor stayed where the button went down.
    for (const HIPoint& p : t.points)
    {
        EXPECT_EQ(5, p.x);
        EXPECT_EQ(5, p.y);
    }
}

TEST_F(CarbonViews, TrackingAreasCoverSubviews)
{
    std::vector<std::string> log;
    std::map<HIViewRef, FnHandler> handlers;
    std::map<HIViewRef, std::string> names{{fOuter, "outer"}, {fInner, "inner"}, {fSide, "side"}};
    std::vector<HIViewTrackingAreaRef> areas;
    for (HIViewRef v : {fOuter, fInner, fSide})
    {
        HIViewTrackingAreaRef a = nullptr;
        ASSERT_EQ(noErr, HIViewNewTrackingArea(v, nullptr, 0, &a));
        areas.push_back(a);
        handlers[v].fn = [&log, name = names[v]](EventHandlerCallRef, EventRef e)
        {
            HIPoint p{};
            GetEventParameter(e, kEventParamMouseLocation, typeHIPoint, nullptr, sizeof p, nullptr, &p);
            log.push_back((GetEventKind(e) == kEventControlTrackingAreaEntered ? "enter " : "exit ") + name);
            return static_cast<OSStatus>(eventNotHandledErr);
        };
        handlers[v].Install(GetControlEventTarget(v),
                            {{kEventClassControl, kEventControlTrackingAreaEntered},
                             {kEventClassControl, kEventControlTrackingAreaExited}});
    }
    struct Step
    {
        CGFloat x, y;
        std::vector<std::string> expected;
    } steps[] = {
        {15, 15, {"enter outer"}},
        {35, 35, {"enter inner"}}, // onto the subview: the outer view is not left
        {36, 36, {}},
        {100, 100, {"exit inner"}},
        {255, 15, {"exit outer", "enter side"}},
        {35, 35, {"exit side", "enter outer", "enter inner"}},
        {35, 600, {"exit inner", "exit outer"}}, // out of the window: inner first
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(testing::Message() << s.x << "," << s.y);
        log.clear();
        CarbonInjectMouseMove(Screen(s.x, s.y), 0);
        CarbonDispatchPendingEvents();
        EXPECT_EQ(s.expected, log);
    }

    // Hiding a view under the mouse leaves it; a disposed area says nothing more.
    CarbonInjectMouseMove(Screen(35, 35), 0);
    CarbonDispatchPendingEvents();
    log.clear();
    HIViewSetVisible(fInner, false);
    EXPECT_EQ((std::vector<std::string>{"exit inner"}), log);
    log.clear();
    EXPECT_EQ(noErr, HIViewDisposeTrackingArea(areas[0]));
    EXPECT_EQ(paramErr, HIViewDisposeTrackingArea(areas[0]));
    CarbonInjectMouseMove(Screen(5, 5), 0);
    CarbonDispatchPendingEvents();
    EXPECT_TRUE(log.empty());
}

TEST_F(CarbonViews, ClickInAnInactiveWindowAsksTheViewAboutActivation)
{
    WindowRef other = MakeWindow(600, 100, 100, 100);
    ASSERT_EQ(other, FrontWindow());
    struct Case
    {
        ClickActivationResult answer;
        bool activates, clicks;
    } cases[] = {
        {kActivateAndIgnoreClick, true, false},
        {kDoNotActivateAndHandleClick, false, true},
        {kActivateAndHandleClick, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.answer);
        SelectWindow(other);
        int clicks = 0;
        FnHandler activation, click;
        activation.fn = [&](EventHandlerCallRef, EventRef e)
        {
            SetEventParameter(e, kEventParamClickActivation, typeClickActivationResult, sizeof c.answer,
                              &c.answer);
            return static_cast<OSStatus>(noErr);
        };
        activation.Install(GetControlEventTarget(fSide),
                           {{kEventClassControl, kEventControlClickActivation}});
        click.fn = [&](EventHandlerCallRef, EventRef)
        {
            ++clicks;
            return static_cast<OSStatus>(noErr);
        };
        click.Install(GetControlEventTarget(fSide), {{kEventClassControl, kEventControlClick}});
        CarbonInjectMouseDown(Screen(255, 15), 0, 1);
        CarbonInjectMouseUp(Screen(255, 15), 0);
        CarbonDispatchPendingEvents();
        EXPECT_EQ(c.activates, FrontWindow() == fWindow);
        EXPECT_EQ(c.clicks ? 1 : 0, clicks);
    }
}

TEST_F(CarbonViews, FocusBelongsToTheWindowAndGoesWithTheView)
{
    WindowRef other = MakeWindow(600, 100, 100, 100);
    HIViewRef elsewhere = MakeView(HIViewGetRoot(other), 0, 0, 10, 10);

    // Where an event sent to the user focus arrives first (after the user focus's own handlers).
    constexpr UInt32 kProbe = CarbonFourCC("prob");
    std::vector<std::string> log;
    std::map<std::string, FnHandler> probes;
    auto probe = [&](const std::string& name, EventTargetRef target, OSStatus answer)
    {
        probes[name].fn = [&log, name, answer](EventHandlerCallRef, EventRef)
        {
            log.push_back(name);
            return answer;
        };
        probes[name].Install(target, {{kProbe, 1}});
    };
    probe("inner", GetControlEventTarget(fInner), noErr);
    probe("elsewhere", GetControlEventTarget(elsewhere), noErr);
    probe("window", GetWindowEventTarget(fWindow), noErr);
    probe("focus", GetUserFocusEventTarget(), eventNotHandledErr);
    auto sendProbe = [&]
    {
        log.clear();
        EventRef e = nullptr;
        CreateEvent(nullptr, kProbe, 1, 0, 0, &e);
        SendEventToEventTarget(e, GetUserFocusEventTarget());
        ReleaseEvent(e);
        return log;
    };

    ControlRef focus = nullptr;
    EXPECT_EQ(paramErr, SetKeyboardFocus(fWindow, elsewhere, 0)); // not in that window
    ASSERT_EQ(noErr, SetKeyboardFocus(fWindow, fInner, 0));
    ASSERT_EQ(noErr, SetKeyboardFocus(other, elsewhere, 0));
    GetKeyboardFocus(fWindow, &focus);
    EXPECT_EQ(fInner, focus);
    EXPECT_EQ((std::vector<std::string>{"focus", "elsewhere"}), sendProbe()); // other is in front
    SelectWindow(fWindow);
    EXPECT_EQ((std::vector<std::string>{"focus", "inner"}), sendProbe());

    // Taking the outer view (with inner inside) out of the window ends inner's focus.
    HIViewRemoveFromSuperview(fOuter);
    GetKeyboardFocus(fWindow, &focus);
    EXPECT_EQ(nullptr, focus);
    EXPECT_EQ((std::vector<std::string>{"focus", "window"}), sendProbe());
    GetKeyboardFocus(other, &focus);
    EXPECT_EQ(elsewhere, focus);
}

TEST_F(CarbonViews, HelpTags)
{
    HMHelpContentRec rec{};
    rec.version = kMacHelpVersion;
    rec.content[0].contentType = kHMCFStringContent;
    rec.content[0].u.tagCFString = CFSTR("Gain");
    rec.content[1].contentType = kHMCFStringContent;
    rec.content[1].u.tagCFString = CFSTR("Input gain in dB");
    ASSERT_EQ(noErr, HMSetControlHelpContent(fInner, &rec));
    HMHelpContentRec out{};
    ASSERT_EQ(noErr, HMGetControlHelpContent(fInner, &out));
    EXPECT_EQ(kHMCFStringContent, out.content[1].contentType);
    EXPECT_TRUE(CFEqual(CFSTR("Input gain in dB"), out.content[1].u.tagCFString));

    rec.version = 2;
    EXPECT_EQ(paramErr, HMSetControlHelpContent(fInner, &rec));
    ASSERT_EQ(noErr, HMSetControlHelpContent(fInner, nullptr));
    HMGetControlHelpContent(fInner, &out);
    EXPECT_EQ(kHMNoContent, out.content[0].contentType);
}

TEST_F(CarbonViews, TreeRulesAndLifetime)
{
    // A view is in one superview at a time and never inside itself; embedding must be allowed.
    EXPECT_EQ(paramErr, HIViewAddSubview(fSide, fInner));
    EXPECT_EQ(paramErr, HIViewAddSubview(fInner, fOuter));
    HIViewChangeFeatures(fSide, 0, kHIViewFeatureSupportsEmbedding);
    HIViewRef loose = MakeView(nullptr, 0, 0, 5, 5);
    EXPECT_EQ(errControlIsNotEmbedder, HIViewAddSubview(fSide, loose));
    EXPECT_EQ(fSide, HIViewGetFirstSubview(fRoot));
    EXPECT_EQ(fOuter, HIViewGetNextView(fSide));

    // The superview holds its own reference: a view released by its maker lives on inside it.
    HIObjectRef obj = nullptr;
    HIObjectCreate(kHIViewClassID, nullptr, &obj);
    HIViewRef held = reinterpret_cast<HIViewRef>(obj);
    HIViewAddSubview(fInner, held);
    CFRelease(held);
    EXPECT_TRUE(IsValidControlHandle(held));
    HIViewRemoveFromSuperview(held);
    EXPECT_FALSE(IsValidControlHandle(held));

    // Disposing of the window takes its views out; they stay valid for their makers.
    DisposeWindow(fWindow);
    EXPECT_TRUE(IsValidControlHandle(fOuter));
    EXPECT_EQ(nullptr, HIViewGetSuperview(fOuter));
    EXPECT_EQ(fOuter, HIViewGetSuperview(fInner));
    EXPECT_FALSE(IsValidWindowPtr(fWindow));
    EXPECT_EQ(nullptr, GetWindowEventTarget(fWindow));
}

} // namespace

namespace
{

// Many views made and released in turns: each is known as live exactly while it exists.
TEST_F(CarbonFixture, ViewsAreLiveFromCreationToRelease)
{
    std::vector<HIViewRef> live, released;
    auto make = [&](int n)
    {
        for (int i = 0; i < n; ++i)
        {
            HIObjectRef obj = nullptr;
            ASSERT_EQ(noErr, HIObjectCreate(kHIViewClassID, nullptr, &obj));
            live.push_back(reinterpret_cast<HIViewRef>(obj));
        }
    };
    auto check = [&]
    {
        for (HIViewRef v : live)
            EXPECT_TRUE(IsValidControlHandle(v));
        // Released views are compared by address only (never read).
        for (HIViewRef v : released)
        {
            if (std::find(live.begin(), live.end(), v) == live.end())
            {
                EXPECT_FALSE(IsValidControlHandle(v));
            }
        }
    };
    make(300);
    check();
    for (size_t i = 0; i < live.size(); i += 2)
    {
        released.push_back(live[i]);
        CFRelease(live[i]);
        live[i] = nullptr;
    }
    live.erase(std::remove(live.begin(), live.end(), nullptr), live.end());
    check();
    make(250);
    check();
    EXPECT_FALSE(IsValidControlHandle(nullptr));
    for (HIViewRef v : live)
        CFRelease(v);
}

} // namespace
