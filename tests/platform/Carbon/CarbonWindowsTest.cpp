// Windows: regions, order and activation, bounds changes, constraining, closing, full screen.
#include <algorithm>
#include <tuple>

#include "CarbonTestSupport.h"
#include "Carbon/FullScreen.h"
#include "CoreFoundation/CFString.h"
#include "CoreGraphics/CGCairo.h"

using namespace carbontest;

namespace
{

// Exercises the window calls from the outside: each test makes windows with MakeWindow, acts on
// them, then reads back regions, front window and visibility, or what its event handlers recorded.
// Handlers go on a window's event target and return eventNotHandledErr, so the event carries on to
// the standard handling after being noted. Bounds and activation events are checked straight after
// the call that causes them, while injected close box clicks are checked after
// CarbonDispatchPendingEvents. fWindows, shared with the fixture, lists the windows made, so a
// test that disposes of one itself has to take it off that list.
class CarbonWindows : public CarbonFixture
{
};

// Rect is a plain C struct without operator==, so the four edges are compared one by one.
bool Same(const Rect& a, const Rect& b)
{
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// Prints top, left, bottom, right, the order of a Rect initialiser, so a failure message can be
// held directly against the expected value.
std::string Str(const Rect& r)
{
    return "{" + std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + "," +
           std::to_string(r.right) + "}";
}

TEST_F(CarbonWindows, RegionsFollowTheAttributes)
{
    struct Case
    {
        // The expected title bar height drives the other figures: with 22 the structure starts at
        // 60 - 22 = 38 and the root view is 100 + 22 = 122 high; with 0 structure and content are
        // the same.
        WindowAttributes attrs;
        short titleBar;
    } cases[] = {
        {kWindowCloseBoxAttribute | kWindowCollapseBoxAttribute | kWindowCompositingAttribute, 22},
        {kWindowNoTitleBarAttribute | kWindowCompositingAttribute, 0},
    };
    for (const Case& c : cases)
    {
        // MakeWindow takes left, top, width and height of the content, whereas Rect puts top
        // first: 50, 60, 200, 100 becomes {60, 50, 160, 250}.
        WindowRef w = MakeWindow(50, 60, 200, 100, c.attrs, kDocumentWindowClass, false);
        Rect content, structure, title;
        GetWindowBounds(w, kWindowContentRgn, &content);
        GetWindowBounds(w, kWindowStructureRgn, &structure);
        GetWindowBounds(w, kWindowTitleBarRgn, &title);
        EXPECT_TRUE(Same(Rect{60, 50, 160, 250}, content)) << Str(content);
        // The subtraction yields an int, and braces refuse to narrow it to the short fields of
        // Rect without the cast.
        EXPECT_TRUE(Same(Rect{static_cast<short>(60 - c.titleBar), 50, 160, 250}, structure))
            << Str(structure);
        EXPECT_EQ(c.titleBar, title.bottom - title.top);
        // The root view covers the structure.
        HIRect root;
        HIViewGetFrame(HIViewGetRoot(w), &root);
        EXPECT_EQ(200, root.size.width);
        EXPECT_EQ(100 + c.titleBar, root.size.height);
        WindowAttributes attrs = 0;
        GetWindowAttributes(w, &attrs);
        EXPECT_EQ(c.attrs, attrs);
        EXPECT_FALSE(IsWindowVisible(w));
    }
    WindowRef w = nullptr;
    // 40 wide but with top equal to bottom, so a height of zero alone is enough for paramErr.
    Rect empty{10, 10, 10, 50};
    EXPECT_EQ(paramErr, CreateNewWindow(kDocumentWindowClass, 0, &empty, &w));
    Rect fine{10, 10, 50, 50};
    // The bounds are good here, which leaves the unknown class 77 as the reason for the refusal.
    EXPECT_EQ(paramErr, CreateNewWindow(77, 0, &fine, &w));
    EXPECT_EQ(paramErr, GetWindowBounds(fWindows[0], 99, &fine));
}

TEST_F(CarbonWindows, FrontWindowChangesSendActivation)
{
    std::vector<std::string> log;
    WindowRef a = MakeWindow(10, 30, 100, 100, kWindowCompositingAttribute, kDocumentWindowClass, false);
    WindowRef b = MakeWindow(300, 30, 100, 100, kWindowCompositingAttribute, kDocumentWindowClass, false);
    WindowRef floating =
        MakeWindow(600, 30, 50, 50, kWindowCompositingAttribute, kFloatingWindowClass, false);
    // Declared after log and outside the loop, so the handlers last through all the steps and are
    // destroyed before the log they write to.
    FnHandler ha, hb;
    for (auto [h, w, name] : {std::tuple{&ha, a, "a"}, std::tuple{&hb, b, "b"}})
    {
        // The handler outlives this pass of the loop, so it captures its own copy of the name.
        std::string n = name;
        h->fn = [&log, n](EventHandlerCallRef, EventRef e)
        {
            // The last branch needs no test of its own, because only these four kinds are
            // registered below.
            const char* what = GetEventKind(e) == kEventWindowActivated     ? " activated"
                               : GetEventKind(e) == kEventWindowDeactivated ? " deactivated"
                               : GetEventKind(e) == kEventWindowShown       ? " shown"
                                                                            : " hidden";
            log.push_back(n + what);
            return static_cast<OSStatus>(eventNotHandledErr);
        };
        h->Install(GetWindowEventTarget(w), {{kEventClassWindow, kEventWindowActivated},
                                             {kEventClassWindow, kEventWindowDeactivated},
                                             {kEventClassWindow, kEventWindowShown},
                                             {kEventClassWindow, kEventWindowHidden}});
    }
    // The steps build on each other: each starts from the order and visibility the one before
    // left, so they cannot be reordered or run singly. The floating window has no handler, so
    // showing it logs only that a lost activation.
    struct Step
    {
        std::function<void()> action;
        std::vector<std::string> expected;
        WindowRef front;
    } steps[] = {
        {[&] { ShowWindow(a); }, {"a shown", "a activated"}, a},
        {[&] { ShowWindow(b); }, {"b shown", "a deactivated", "b activated"}, b}, // made later: in front
        {[&] { SelectWindow(a); }, {"b deactivated", "a activated"}, a},
        {[&] { ShowWindow(floating); }, {"a deactivated"}, floating}, // floating windows lie above
        {[&] { HideWindow(floating); }, {"a activated"}, a},
        {[&] { HideWindow(a); }, {"a hidden", "a deactivated", "b activated"}, b},
        {[&] { SelectWindow(b); }, {}, b},
    };
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        SCOPED_TRACE(i);
        // Drops the events of earlier steps, so that expected lists just what this action sends,
        // in order.
        log.clear();
        steps[i].action();
        EXPECT_EQ(steps[i].expected, log);
        EXPECT_EQ(steps[i].front, FrontWindow());
        EXPECT_TRUE(IsWindowActive(steps[i].front));
    }
    EXPECT_EQ(b, FrontNonFloatingWindow());
}

TEST_F(CarbonWindows, ResizingAndMovingReportNewBounds)
{
    WindowRef w = MakeWindow(100, 100, 300, 200);
    UInt32 attrs = 0;
    Rect current{};
    HIRect rootAtEvent{};
    int events = 0;
    FnHandler h;
    h.fn = [&](EventHandlerCallRef, EventRef e)
    {
        ++events;
        GetEventParameter(e, kEventParamAttributes, typeUInt32, nullptr, sizeof attrs, nullptr, &attrs);
        GetEventParameter(e, kEventParamCurrentBounds, typeQDRectangle, nullptr, sizeof current, nullptr,
                          &current);
        // Read inside the handler, not after SizeWindow returns, to prove that the root view is
        // resized before the event goes out.
        HIViewGetFrame(HIViewGetRoot(w), &rootAtEvent);
        return static_cast<OSStatus>(eventNotHandledErr);
    };
    h.Install(GetWindowEventTarget(w), {{kEventClassWindow, kEventWindowBoundsChanged}});

    SizeWindow(w, 400, 250, true);
    EXPECT_EQ(1, events);
    EXPECT_EQ(static_cast<UInt32>(kWindowBoundsChangeSizeChanged), attrs);
    // The top left stays at 100, 100, so the bottom is 100 + 250 and the right 100 + 400.
    EXPECT_TRUE(Same(Rect{100, 100, 350, 500}, current)) << Str(current);
    EXPECT_EQ(400, rootAtEvent.size.width);
    EXPECT_EQ(272, rootAtEvent.size.height); // the root view has the new size when told

    MoveWindow(w, 20, 40, false);
    EXPECT_EQ(2, events);
    EXPECT_EQ(static_cast<UInt32>(kWindowBoundsChangeOriginChanged), attrs);
    // MoveWindow takes left before top: 20, 40 gives top 40 and left 20, with the size of 400 by
    // 250 kept.
    EXPECT_TRUE(Same(Rect{40, 20, 290, 420}, current)) << Str(current);

    SizeWindow(w, 400, 250, true); // no change: no event
    SizeWindow(w, 0, 10, true);    // nonsense: ignored
    EXPECT_EQ(2, events);

    // Centred on the 1440 x 900 screen, structure included.
    RepositionWindow(w, nullptr, kWindowCenterOnMainScreen);
    Rect s;
    GetWindowBounds(w, kWindowStructureRgn, &s);
    // The structure is 400 wide and 250 + 22 = 272 high, so left is (1440 - 400) / 2 = 520 and top
    // (900 - 272) / 2 = 314.
    EXPECT_TRUE(Same(Rect{314, 520, 586, 920}, s)) << Str(s);

    SetWindowTitleWithCFString(w, CFSTR("Mixer"));
    CFStringRef title = nullptr;
    // A Copy call hands over a reference, which the test releases below.
    CopyWindowTitleAsCFString(w, &title);
    EXPECT_TRUE(CFEqual(CFSTR("Mixer"), title));
    CFRelease(title);
}

TEST_F(CarbonWindows, ConstrainingKeepsTheTopLeftOnTheScreen)
{
    CarbonOffscreenSetScreenSize(800, 600);
    struct Case
    {
        // The content is given, but the structure is what gets constrained. For 700, 550, 200, 100
        // it starts as {528, 700, 650, 900}; moved up 50 and left 100 to fit 800 by 600, it ends
        // as {478, 600, 600, 800}.
        short left, top, width, height; // content
        WindowConstrainOptions options;
        Rect structure; // after
    } cases[] = {
        {100, 100, 200, 100, kWindowConstrainMoveRegardlessOfFit, {78, 100, 200, 300}},  // already on screen
        {700, 550, 200, 100, kWindowConstrainMoveRegardlessOfFit, {478, 600, 600, 800}}, // off bottom right
        {-50, 5, 200, 100, kWindowConstrainMoveRegardlessOfFit, {0, 0, 122, 200}},       // off top left
        {300, 300, 1000, 700, kWindowConstrainMoveRegardlessOfFit, {0, 0, 722, 1000}},   // too big: corner on
        {300, 300, 1000, 700, kWindowConstrainMayResize, {0, 0, 600, 800}}, // too big, may shrink
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.left << "," << c.top);
        WindowRef w = MakeWindow(c.left, c.top, c.width, c.height);
        Rect out{};
        ASSERT_EQ(noErr, ConstrainWindowToScreen(w, kWindowStructureRgn, c.options, nullptr, &out));
        Rect s;
        GetWindowBounds(w, kWindowStructureRgn, &s);
        EXPECT_TRUE(Same(c.structure, s)) << Str(s);
        // The rectangle handed back must agree with where the window really went.
        EXPECT_TRUE(Same(c.structure, out)) << Str(out);
    }
    // An empty rectangle to constrain to is refused, unlike the null above, which stands for the
    // screen.
    Rect bad{10, 10, 10, 10};
    EXPECT_EQ(paramErr, ConstrainWindowToScreen(fWindows[0], kWindowStructureRgn, 0, &bad, nullptr));
}

TEST_F(CarbonWindows, CloseBoxTellsTheWindowAndTheOwnerMayDisposeOfIt)
{
    WindowRef keep = MakeWindow(100, 100, 100, 100);
    WindowRef gone = MakeWindow(300, 100, 100, 100);
    int closes = 0;
    FnHandler hk, hg;
    hk.fn = [&](EventHandlerCallRef, EventRef)
    {
        ++closes;
        return static_cast<OSStatus>(eventNotHandledErr);
    };
    hk.Install(GetWindowEventTarget(keep), {{kEventClassWindow, kEventWindowClose}});
    hg.fn = [&](EventHandlerCallRef, EventRef)
    {
        // Counted before the disposal; the lambda belongs to hg in this test, so its captures
        // remain valid once the window is gone.
        ++closes;
        DisposeWindow(gone); // while its own handler runs
        // Reports the event as unhandled for a window that no longer exists, so the standard
        // handling must cope with that.
        return static_cast<OSStatus>(eventNotHandledErr);
    };
    hg.Install(GetWindowEventTarget(gone), {{kEventClassWindow, kEventWindowClose}});
    hg.ref = nullptr; // removed with the window

    CarbonInjectCloseBox(keep);
    CarbonInjectCloseBox(gone);
    CarbonDispatchPendingEvents();
    EXPECT_EQ(2, closes);
    // Standard handling hides a window its owner kept; the other is gone.
    EXPECT_TRUE(IsValidWindowPtr(keep));
    EXPECT_FALSE(IsWindowVisible(keep));
    EXPECT_FALSE(IsValidWindowPtr(gone));
    // Takes the disposed window off the fixture's list, so no dangling reference stays there.
    fWindows.erase(std::remove(fWindows.begin(), fWindows.end(), gone), fWindows.end());
}

TEST_F(CarbonWindows, FullScreenCoversTheScreenUntilEnded)
{
    // An ordinary window, there to become the front one again when full screen ends.
    MakeWindow(100, 100, 100, 100);
    Ptr state = nullptr;
    // Passed in as zero and filled in by the call, here with the whole screen's size.
    short width = 0, height = 0;
    WindowRef w = nullptr;
    ASSERT_EQ(noErr, BeginFullScreen(&state, nullptr, &width, &height, &w, nullptr, 0x73));
    EXPECT_EQ(1440, width);
    EXPECT_EQ(900, height);
    Rect s;
    GetWindowBounds(w, kWindowStructureRgn, &s);
    EXPECT_TRUE(Same(Rect{0, 0, 900, 1440}, s)) << Str(s);
    EXPECT_EQ(w, FrontWindow());
    // The cursor is hidden exactly once, and ending full screen must balance that back to zero.
    EXPECT_EQ(1, CGCairoGetCursorHideCount());

    EXPECT_EQ(noErr, EndFullScreen(state, 0));
    EXPECT_FALSE(IsValidWindowPtr(w));
    EXPECT_EQ(0, CGCairoGetCursorHideCount());
    // The state is used up by the first call, so ending it a second time gives paramErr.
    EXPECT_EQ(paramErr, EndFullScreen(state, 0));
    EXPECT_EQ(fWindows[0], FrontWindow());
}

} // namespace
