// Views driven through injected mouse and keyboard events on the offscreen back
// end.
#include "ViewTestUtil.h"

#include <cairo.h>

#include <cstdlib>
#include <memory>

using namespace UITest;
using ZPoint = Zorbine::Point;
using Zorbine::View;
using ZRect = Zorbine::Rect;

namespace
{

RGBAColor const kWhite{1, 1, 1, 1};
RGBAColor const kRed{1, 0, 0, 1};
RGBAColor const kBlue{0, 0, 1, 1};

// A shown, active window of 200 x 150 with a white background view and a probe
// "outer" at (20, 20, 120, 100) holding "inner" at (10, 10, 40, 30).
class Views : public Offscreen
{
protected:
    // The base class goes first, since it selects the back end the window is created on. Views are
    // placed from the background inwards. Showing and activating the window makes the client log
    // lines, so events are dispatched before the log is cleared and each test starts with an empty
    // one.
    void SetUp() override
    {
        Offscreen::SetUp();
        fWindow.reset(
            Zorbine::Window::Create(fClient, UString("Views", UString::kUTF8Encoding), 200, 150, 0));
        fContent = fWindow->GetRootView();
        Place(fBackground, fContent, ZRect{0, 0, 200, 150});
        Place(fOuter, &fBackground, ZRect{20, 20, 120, 100});
        Place(fInner, &fOuter, ZRect{10, 10, 40, 30});
        fWindow->ShowHide(true);
        fWindow->Activate();
        Dispatch();
        Log().clear();
    }
    void TearDown() override { Offscreen::TearDown(); }
    // PlaceInView sets the parent and the position only; the size is set separately. Placing is
    // also the moment when some of a probe's features are read, so set its flags before this call
    // or place it again.
    static void Place(View& v, View* parent, ZRect r)
    {
        v.PlaceInView(parent, r.x, r.y);
        v.SetDimensions(r.width, r.height);
        v.ShowHide(true);
    }
    // Takes a point in the view's own coordinates. Press and release are injected at the same
    // screen point and then dispatched together, so the view has handled the whole click when this
    // returns.
    void Click(View& v, float x, float y, UInt32 modifiers = 0, UInt32 count = 1)
    {
        CGPoint p = Screen(v, x, y);
        CarbonInjectMouseDown(p, modifiers, count);
        CarbonInjectMouseUp(p, modifiers);
        Dispatch();
    }

    // Members are destroyed in reverse order: the window goes first, then the inner, outer and
    // background views, and the client last. The window therefore never outlives its client or the
    // views placed in it.
    Client fClient{"window"};
    Probe fBackground{"background", kWhite};
    Probe fOuter{"outer", kRed};
    Probe fInner{"inner", kBlue};
    std::unique_ptr<Zorbine::Window> fWindow;
    View* fContent = nullptr;
};

TEST_F(Views, RectanglesAreStandardisedAndRounded)
{
    struct Case
    {
        ZRect in, out;
    };
    // Negative sizes are turned round first and the result is rounded to whole numbers, halves
    // away from zero. In the third case y is 40 - 10.4 = 29.6, which gives 30, and the height 10.4
    // gives 10. In the last, -1.5 gives -2.
    Case const cases[] = {
        {{10, 10, -5, 20}, {5, 10, 5, 20}},
        {{1.5f, 2.5f, 3.4f, 4.5f}, {2, 3, 3, 5}},
        {{30, 40, 10, -10.4f}, {30, 30, 10, 10}},
        {{-1.5f, 0, 7, 7}, {-2, 0, 7, 7}},
    };
    for (Case const& c : cases)
    {
        fInner.SetRect(c.in);
        EXPECT_EQ(fInner.GetRect(), c.out)
            << c.in.x << "," << c.in.y << "," << c.in.width << "," << c.in.height;
    }
    // The setters round in the same way: 3.5 gives 4, 4.4 gives 4, 12.5 gives 13 and 7.2 gives 7.
    fInner.MoveTo(ZPoint{3.5f, 4.4f});
    fInner.SetDimensions(12.5f, 7.2f);
    EXPECT_EQ(fInner.GetRect(), (ZRect{4, 4, 13, 7}));
    EXPECT_EQ(fInner.GetLocalRect(), (ZRect{0, 0, 13, 7}));
    EXPECT_EQ(fInner.GetOrigin(), (ZPoint{4, 4}));
}

TEST_F(Views, VisibilityFollowsAncestors)
{
    EXPECT_TRUE(fInner.IsVisible());
    // Only the outer view is hidden. The inner view's own state stays as it was, so showing the
    // outer view again is enough to bring both back.
    fOuter.ShowHide(false);
    EXPECT_FALSE(fInner.IsVisible());
    EXPECT_FALSE(fOuter.IsVisible());
    fOuter.ShowHide(true);
    EXPECT_TRUE(fInner.IsVisible());
    EXPECT_TRUE(fInner.IsViewActive());
}

TEST_F(Views, ViewTreeRendersToAPngWithAlphaMultipliedDownTheTree)
{
    Probe faded("faded", kBlue);
    // This spot is clear of the inner view, which covers 10 to 50 by 10 to 40, so the two blue
    // areas can be sampled separately.
    Place(faded, &fOuter, ZRect{60, 50, 40, 30});
    fOuter.SetAlpha(0.5f);
    faded.SetAlpha(0.5f);
    fInner.SetAlpha(2.0f); // 0.5 x 2: the inner view draws opaque
    WindowRef window = FrontWindow();
    ASSERT_NE(window, nullptr);
    // The probes note their alpha while drawing, so the redraw has to happen before the values are
    // read or the image is written.
    Dispatch();
    std::string path = std::string(std::getenv("HOME")) + "/views.png";
    ASSERT_EQ(CarbonWriteWindowPNG(window, path.c_str()), noErr);

    // The probe's own 0.5 times the outer view's 0.5.
    EXPECT_DOUBLE_EQ(faded.fDrawnAlpha, 0.25);
    EXPECT_DOUBLE_EQ(fOuter.fDrawnAlpha, 0.5);
    EXPECT_DOUBLE_EQ(fBackground.fDrawnAlpha, 1.0);

    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    ::Rect structure;
    ASSERT_EQ(GetWindowBounds(window, kWindowStructureRgn, &structure), noErr);
    // Reads the pixel under a point of a view. The image starts at the corner of the window's
    // structure, so that corner is subtracted from the screen position. Rows are stride bytes
    // apart, and each pixel is a 32-bit word with alpha in the top byte, then red, green and blue.
    auto at = [&](View& v, float x, float y)
    {
        CGPoint s = Screen(v, x, y);
        int px = int(s.x) - structure.left, py = int(s.y) - structure.top;
        unsigned char const* row =
            cairo_image_surface_get_data(image) + py * cairo_image_surface_get_stride(image);
        uint32_t p = reinterpret_cast<uint32_t const*>(row)[px];
        return Pixel{int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF), int(p >> 24)};
    };
    struct Case
    {
        View* view;
        float x, y;
        int r, g, b;
    };
    // The fourth case, worked through: red at 0.5 on white is (255, 128, 128), and blue at 0.25
    // over that keeps three quarters of it, giving 191 and 96, with blue at about 96 + 64 = 160.
    Case const cases[] = {
        {&fBackground, 5, 5, 255, 255, 255}, // background only
        {&fOuter, 5, 50, 255, 128, 128},     // red at 0.5 on white
        {&fInner, 20, 15, 0, 0, 255},        // blue at 0.5 x 2 = 1 over the faded red
        {&faded, 20, 15, 191, 96, 159},      // blue at 0.25 over red at 0.5 over white
        {&fBackground, 190, 140, 255, 255, 255},
    };
    for (Case const& c : cases)
    {
        Pixel p = at(*c.view, c.x, c.y);
        EXPECT_TRUE(Near(p, c.r, c.g, c.b, 10))
            << c.x << "," << c.y << ": " << p.r << " " << p.g << " " << p.b;
    }
    cairo_surface_destroy(image);
}

// Only a view that is not transparent, says it paints every pixel and is drawn at full alpha is
// marked opaque, so that the window draws nothing behind it where it covers a redraw. The probe
// says so while painting nothing: redrawn alone, it shows the window's own background (0.93 grey)
// when marked, and the white background view behind it when not.
TEST_F(Views, OnlyAViewSayingItPaintsEveryPixelAtFullAlphaIsMarkedOpaque)
{
    // Redraws one probe alone and tells from a single pixel whether anything was drawn behind it.
    // Earlier changes are dispatched first, so that the redraw being judged covers only this
    // view's area.
    auto marked = [this](Probe& v)
    {
        Dispatch(); // what a change redraws
        v.Inval();
        Dispatch();
        // The copy is owned here and has to be destroyed; the pixel is taken out of it before
        // that.
        cairo_surface_t* image = CarbonCopyWindowImage(FrontWindow());
        EXPECT_NE(image, nullptr);
        if (image == nullptr)
            return false;
        ::Rect structure;
        GetWindowBounds(FrontWindow(), kWindowStructureRgn, &structure);
        CGPoint s = Screen(v, 5, 5);
        // Cairo requires a flush before the pixels of a surface are read directly.
        cairo_surface_flush(image);
        unsigned char const* row = cairo_image_surface_get_data(image) +
                                   (int(s.y) - structure.top) * cairo_image_surface_get_stride(image);
        uint32_t p = reinterpret_cast<uint32_t const*>(row)[int(s.x) - structure.left];
        cairo_surface_destroy(image);
        // The window's background is 0.93 grey; a background view is drawn there otherwise.
        auto grey = [p](int shift) { return std::abs(int((p >> shift) & 0xFF) - 237) <= 1; };
        // Whole again for the next case.
        fBackground.Inval();
        Dispatch();
        // 0.93 x 255 is about 237, with one step allowed for rounding. The white background gives
        // 255, which is 18 away, so a view that is not marked returns false.
        return grey(16) && grey(8) && grey(0);
    };
    // With no fill given, the probe's fill alpha is 0 and it draws nothing, so what lies behind it
    // shows through.
    Probe liar("liar");
    Place(liar, &fBackground, ZRect{150, 10, 30, 30});
    struct Case
    {
        const char* name;
        bool transparent, opaque;
        bool expect;
    };
    const Case cases[] = {
        {"transparent", true, false, false},
        {"not transparent, says nothing more", false, false, false},
        {"transparent and saying opaque", true, true, false},
        {"not transparent, saying opaque", false, true, true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        liar.fTransparent = c.transparent;
        liar.fOpaque = c.opaque;
        liar.PlaceInView(&fBackground, 150, 10); // features are taken when placed
        EXPECT_EQ(marked(liar), c.expect);
    }

    // Alpha below 1 on the view or above it takes the mark away; placing it under such a view too.
    liar.SetAlpha(0.5f);
    EXPECT_FALSE(marked(liar));
    liar.SetAlpha(1);
    EXPECT_TRUE(marked(liar));
    // White at 0.5 over the 237 grey gives about 246, still more than one step from 237, so a
    // background that was drawn can be told from one that was skipped.
    fBackground.SetAlpha(0.5f);
    EXPECT_FALSE(marked(liar));
    fBackground.SetAlpha(1);
    EXPECT_TRUE(marked(liar));
    Probe faded("faded", kWhite);
    Place(faded, &fBackground, ZRect{140, 0, 60, 60});
    faded.SetAlpha(0.5f);
    // Point (10, 10) in the new parent is (150, 10) in the background, so the probe stays where it
    // was and only its ancestors change.
    liar.PlaceInView(&faded, 10, 10);
    EXPECT_FALSE(marked(liar));
    faded.SetAlpha(1);
    EXPECT_TRUE(marked(liar));
}

TEST_F(Views, DrawingOutsideADrawEventThrowsWhileFontsAndWidthsWork)
{
    fOuter.SetupFont(Zorbine::kFontRegular, 12, kRed);
    // Measuring text needs only the font, not a drawing context, so it works between draw events.
    EXPECT_GT(fOuter.StringWidth(UString("Mix", UString::kUTF8Encoding)), 0);
    // A context made without a draw event has nothing to draw to, and the first drawing call
    // reports that by throwing its status as a long.
    DrawingContext dc;
    try
    {
        dc.FillRect(ZRect{0, 0, 1, 1}, kRed);
        FAIL() << "no exception";
    }
    catch (long status)
    {
        EXPECT_EQ(status, -603);
    }
}

TEST_F(Views, ClickTrackingFollowsThePointerOutsideTheView)
{
    CGPoint down = Screen(fInner, 5, 6);
    // All four events are queued before the single dispatch. The view gets its drag points in its
    // own coordinates even far outside its bounds: (5, 6) moved by (300, -100) is (305, -94).
    // Modifiers are the event's own: shift is 512, shift with option 512 + 2048 = 2560, command
    // 256. The release is reported as a last track and then as the mouse up.
    CarbonInjectMouseDown(down, shiftKey, 1);
    CarbonInjectMouseMove(CGPointMake(down.x + 4, down.y + 2), shiftKey);
    CarbonInjectMouseMove(CGPointMake(down.x + 300, down.y - 100), shiftKey | optionKey);
    CarbonInjectMouseUp(CGPointMake(down.x + 300, down.y - 100), cmdKey);
    Dispatch();
    std::vector<std::string> const expected = {
        "inner: click 5,6 m512",     "inner: track 9,8 m512", "inner: track 305,-94 m2560",
        "inner: track 305,-94 m256", "inner: up m256",
    };
    EXPECT_EQ(Log(), expected) << Joined();

    Log().clear();
    // A click count of 2 is what makes the click a double one; control is 4096.
    Click(fInner, 3, 3, controlKey, 2);
    EXPECT_TRUE(Logged("inner: click 3,3 m4096 double")) << Joined();
}

TEST_F(Views, ClickThroughHandlesTheClickWithoutActivating)
{
    struct Case
    {
        bool clickThrough;
        bool clickSeen;
        bool firstActive;
    };
    // Without click-through, a click on the inactive window only activates it and the view hears
    // nothing. With it, the view gets the click and the window stays inactive.
    for (Case c : {Case{false, false, true}, Case{true, true, false}})
    {
        Client otherClient("other");
        std::unique_ptr<Zorbine::Window> other(
            Zorbine::Window::Create(otherClient, UString("Other", UString::kUTF8Encoding), 100, 100, 0));
        other->MoveTo(ZPoint{0, 100}, false);
        other->ShowHide(true);
        other->Activate();
        Dispatch();
        ASSERT_TRUE(other->IsActive());
        fInner.EnableClickThrough(c.clickThrough);
        Log().clear();
        Click(fInner, 5, 5);
        EXPECT_EQ(Logged("inner: click 5,5 m0"), c.clickSeen) << c.clickThrough << "\n" << Joined();
        EXPECT_EQ(fWindow->IsActive(), c.firstActive) << c.clickThrough;
        // The second window is destroyed and the first made active again, so that both cases start
        // from the same state.
        other.reset();
        fWindow->Activate();
        Dispatch();
    }
}

TEST_F(Views, ViewsIgnoringClicksLetTheParentHaveThem)
{
    fInner.fClicks = false;
    fInner.PlaceInView(&fOuter, 10, 10); // the feature is applied on placing
    // Point (5, 5) of the inner view is (15, 15) in the outer one, which is offset by 10 each way.
    Click(fInner, 5, 5);
    EXPECT_TRUE(Logged("outer: click 15,15 m0")) << Joined();
    EXPECT_FALSE(Logged("inner: click 5,5 m0"));
}

TEST_F(Views, DisabledViewGetsNoClickButFocusMovesUp)
{
    // Unlike fClicks and fMousePosition, this flag takes effect without placing the view again.
    fOuter.fKeyFocus = true;
    fInner.Enable(false);
    EXPECT_FALSE(fInner.IsEnabled());
    Click(fInner, 5, 5);
    // The focus line is the whole log: a disabled view swallows the click, and the parent does not
    // get it as it does from a view that ignores clicks.
    std::vector<std::string> const expected = {"outer: focus on"};
    EXPECT_EQ(Log(), expected) << Joined();
}

TEST_F(Views, ExceptionsInEventOperationsStayInside)
{
    // The probe logs the click before it throws, so the line is there although the handler never
    // finished.
    fInner.fThrowOnClick = true;
    EXPECT_NO_THROW(Click(fInner, 5, 5));
    EXPECT_TRUE(Logged("inner: click 5,5 m0"));
    // The framework keeps working afterwards.
    fInner.fThrowOnClick = false;
    Log().clear();
    // Seeing the mouse up here shows that the failed click did not leave the framework stuck in
    // tracking.
    Click(fInner, 6, 6);
    EXPECT_TRUE(Logged("inner: up m0")) << Joined();
}

TEST_F(Views, KeyFocusMovesAndTextReachesTheFocusedView)
{
    Probe field("field", kWhite);
    field.fKeyFocus = true;
    Place(field, &fBackground, ZRect{150, 20, 40, 20});
    fOuter.fKeyFocus = true;

    Click(field, 5, 5);
    EXPECT_TRUE(Logged("field: focus on")) << Joined();
    Log().clear();
    // A view that cannot take the focus gives it to its nearest ancestor that
    // can; the old holder hears first.
    Click(fInner, 5, 5);
    int off = IndexOf("field: focus off"), on = IndexOf("outer: focus on");
    // IndexOf gives -1 for a missing line, and -1 would pass as "earlier" in the comparison below,
    // so both lines must be found first.
    ASSERT_GE(off, 0) << Joined();
    ASSERT_GE(on, 0) << Joined();
    EXPECT_LT(off, on);

    // The keyboard event record's modifiers: shift (0x200) and the button-up bit (0x80).
    struct Case
    {
        char const* text;
        UInt8 charCode;
        std::string expected;
    };
    // Shift and the button-up bit make 512 + 128 = 640 in each line. Character code 3 arrives as
    // 13 with its text still empty, while a space that came without text is given its text.
    Case const cases[] = {
        {"a", 'a', "outer: text [a] 97 m640"},
        {"", 3, "outer: text [] 13 m640"},   // Enter
        {"", 32, "outer: text [ ] 32 m640"}, // space without text
        {"\r", 13, "outer: text [\r] 13 m640"},
    };
    for (Case const& c : cases)
    {
        Log().clear();
        CarbonInjectKey(c.text, c.charCode, 0, shiftKey);
        Dispatch();
        EXPECT_TRUE(Logged(c.expected)) << Joined();
        // The probe consumed the text, so the window's client must not have seen it.
        EXPECT_FALSE(Logged("window: text [a] 97"));
    }

    // Not consumed: the window's client gets it.
    fOuter.fConsumeText = false;
    Log().clear();
    // With no key held, only the button-up bit is left, 128. The focused view is still asked
    // first; the client's own line carries no modifiers.
    CarbonInjectKey("b", 'b', 0, 0);
    Dispatch();
    EXPECT_TRUE(Logged("outer: text [b] 98 m128")) << Joined();
    EXPECT_TRUE(Logged("window: text [b] 98")) << Joined();

    // Removing the focused view's ancestor ends its focus.
    Log().clear();
    // There is no dispatch after this call: the focus is given up while the view is being removed.
    fOuter.RemoveFromSuperview();
    EXPECT_TRUE(Logged("outer: focus off")) << Joined();
}

TEST_F(Views, MousePositionEnterMoveAndLeaveCoverChildren)
{
    fOuter.fMousePosition = true;
    fOuter.PlaceInView(&fBackground, 20, 20);
    // The pointer is parked outside the outer view first, so that the next move counts as entering
    // it.
    CGPoint outside = Screen(fBackground, 5, 5);
    CarbonInjectMouseMove(outside, 0);
    Dispatch();
    Log().clear();

    CarbonInjectMouseMove(Screen(fOuter, 100, 80), 0); // enter
    CarbonInjectMouseMove(Screen(fOuter, 90, 70), 0);  // move
    // The inner probe does not ask for mouse positions here, so the outer one keeps getting them
    // in its own coordinates.
    CarbonInjectMouseMove(Screen(fOuter, 15, 15), 0);  // onto the child: no leave
    // Each wheel event carries one axis: Y arrives as the second number and X as the first, the
    // other being 0.
    CarbonInjectMouseWheel(Screen(fOuter, 15, 15), kEventMouseWheelAxisY, -3, 0);
    CarbonInjectMouseWheel(Screen(fOuter, 15, 15), kEventMouseWheelAxisX, 2, 0);
    CarbonInjectMouseMove(outside, 0); // leave
    Dispatch();
    EXPECT_TRUE(Logged("outer: pos 100,80")) << Joined();
    EXPECT_TRUE(Logged("outer: pos 90,70")) << Joined();
    EXPECT_TRUE(Logged("outer: pos 15,15")) << Joined();
    EXPECT_TRUE(Logged("outer: wheel 0,-3")) << Joined();
    EXPECT_TRUE(Logged("outer: wheel 2,0")) << Joined();
    EXPECT_FALSE(Logged("outer: leave 0,0") && IndexOf("outer: leave 0,0") < IndexOf("outer: pos 15,15"))
        << Joined();
    // The leave comes last and always with the point (0, 0), not the position where the pointer
    // left.
    EXPECT_EQ(Log().back(), "outer: leave 0,0") << Joined();

    // Hidden, it hears no more moves.
    CarbonInjectMouseMove(Screen(fOuter, 50, 50), 0);
    Dispatch();
    fOuter.ShowHide(false);
    Log().clear();
    CarbonInjectMouseMove(Screen(fBackground, 80, 80), 0);
    CarbonInjectMouseMove(Screen(fBackground, 81, 81), 0);
    Dispatch();
    // Searching backwards from position 0 can match only at the start, so this checks that no line
    // begins with the prefix.
    for (auto const& l : Log())
        EXPECT_EQ(l.rfind("outer: pos", 0), std::string::npos) << Joined();
}

TEST_F(Views, NestedMousePositionViewsKeepTheirOwnEvents)
{
    fOuter.fMousePosition = true;
    fInner.fMousePosition = true;
    // Placing again makes the framework read the changed flag; the same goes for the inner view.
    fOuter.PlaceInView(&fBackground, 20, 20);
    fInner.PlaceInView(&fOuter, 10, 10);
    CGPoint outside = Screen(fBackground, 5, 5);
    CarbonInjectMouseMove(outside, 0);
    Dispatch();
    Log().clear();

    CarbonInjectMouseMove(Screen(fOuter, 100, 80), 0); // into the outer view
    CarbonInjectMouseMove(Screen(fOuter, 15, 15), 0);  // onto the inner one
    CarbonInjectMouseMove(Screen(fOuter, 100, 80), 0); // back off it
    CarbonInjectMouseMove(outside, 0);                 // out of both
    Dispatch();
    // Entering reports the position twice: the tracking area's entry and the move itself.
    std::vector<std::string> const expected = {
        "outer: pos 100,80", "outer: pos 100,80", "inner: pos 5,5",    "inner: pos 5,5",
        "outer: pos 15,15",  "inner: leave 0,0",  "outer: pos 100,80", "outer: leave 0,0",
    };
    // Moving onto the inner view is not a leave for the outer one, which still gets the move as
    // (15, 15) after the child's two lines. Coming back, the outer view logs (100, 80) only once,
    // since it was never left.
    EXPECT_EQ(Log(), expected) << Joined();
}

TEST_F(Views, HiddenCursorDragsReportRelativeMovement)
{
    fInner.fHideMouseOnClick = true;
    CGPoint down = Screen(fInner, 5, 5);
    CarbonInjectMouseDown(down, 0, 1);
    // While the cursor is hidden the track points are movements, not positions, so the injected
    // deltas come through unchanged and the release adds a track of 0,0.
    CarbonInjectMouseMoveBy(7, -3, 0);
    CarbonInjectMouseMoveBy(-2, 4, 0);
    CarbonInjectMouseUp(down, 0);
    Dispatch();
    std::vector<std::string> const expected = {
        "inner: click 5,5 m0", "inner: track 7,-3 m0", "inner: track -2,4 m0",
        "inner: track 0,0 m0", "inner: up m0",
    };
    EXPECT_EQ(Log(), expected) << Joined();
    // The probe shows the cursor again on mouse up; hide count and mouse association must both be
    // restored.
    EXPECT_EQ(CGCairoGetCursorHideCount(), 0);
    EXPECT_TRUE(CGCairoIsMouseAssociated());

    // Shown again, drags report positions.
    fInner.fHideMouseOnClick = false;
    Log().clear();
    CarbonInjectMouseDown(down, 0, 1);
    CarbonInjectMouseMove(CGPointMake(down.x + 2, down.y + 1), 0);
    CarbonInjectMouseUp(CGPointMake(down.x + 2, down.y + 1), 0);
    Dispatch();
    // Positions again: the press at (5, 5) moved by (2, 1).
    EXPECT_TRUE(Logged("inner: track 7,6 m0")) << Joined();
}

TEST_F(Views, WheelDuringAClickGoesToTheTrackingView)
{
    CGPoint down = Screen(fInner, 5, 5);
    CarbonInjectMouseDown(down, 0, 1);
    // Between press and release the wheel goes to the view that took the click, and it does not
    // end the tracking: the mouse up still comes last.
    CarbonInjectMouseWheel(down, kEventMouseWheelAxisY, 4, 0);
    CarbonInjectMouseWheel(down, kEventMouseWheelAxisX, -1, 0);
    CarbonInjectMouseUp(down, 0);
    Dispatch();
    EXPECT_TRUE(Logged("inner: wheel 0,4")) << Joined();
    EXPECT_TRUE(Logged("inner: wheel -1,0")) << Joined();
    EXPECT_EQ(Log().back(), "inner: up m0") << Joined();
}

TEST_F(Views, ToolTipIsSetAndRemoved)
{
    // The platform view under a point of the inner view.
    WindowRef window = FrontWindow();
    ::Rect structure;
    ASSERT_EQ(GetWindowBounds(window, kWindowStructureRgn, &structure), noErr);
    CGPoint s = Screen(fInner, 5, 5);
    HIPoint p = CGPointMake(s.x - structure.left, s.y - structure.top);
    HIViewRef hit = nullptr;
    // The deep search returns the innermost platform view under the point. The point is relative
    // to the window's structure corner, hence the subtraction above.
    ASSERT_EQ(HIViewGetSubviewHit(HIViewGetRoot(window), &p, true, &hit), noErr);
    ASSERT_NE(hit, nullptr);

    fInner.SetToolTip(UString("Input gain", UString::kUTF8Encoding));
    HMHelpContentRec content{};
    ASSERT_EQ(HMGetControlHelpContent(hit, &content), noErr);
    ASSERT_EQ(content.content[0].contentType, kHMCFStringContent);
    EXPECT_EQ(CFToUString(content.content[0].u.tagCFString).utf8_str(), "Input gain");
    // The short and the expanded help text are both set, to the same string.
    EXPECT_EQ(CFToUString(content.content[1].u.tagCFString).utf8_str(), "Input gain");

    // An empty text removes the tip altogether: the content type becomes "none" and not an empty
    // string.
    fInner.SetToolTip(UString());
    ASSERT_EQ(HMGetControlHelpContent(hit, &content), noErr);
    EXPECT_EQ(content.content[0].contentType, kHMNoContent);
}

TEST_F(Views, DestroyedViewShowsTheCursorAgain)
{
    {
        Probe temporary("temporary");
        Place(temporary, &fBackground, ZRect{0, 0, 10, 10});
        temporary.ShowMouse(false);
        temporary.ShowMouse(false); // already hidden: nothing
        // Hide calls nest in Core Graphics, so a count of 2 would keep the cursor hidden after the
        // single show that the destructor makes.
        EXPECT_EQ(CGCairoGetCursorHideCount(), 1);
        EXPECT_FALSE(CGCairoIsMouseAssociated());
    }
    EXPECT_EQ(CGCairoGetCursorHideCount(), 0);
    EXPECT_TRUE(CGCairoIsMouseAssociated());
}

TEST_F(Views, ParentDestroyedBeforeItsChild)
{
    auto parent = std::make_unique<Probe>("parent", kRed);
    Probe child("child", kBlue);
    Place(*parent, &fBackground, ZRect{0, 0, 50, 50});
    // The child is a local that outlives its parent, so its link to the parent has to be cut when
    // the parent goes.
    Place(child, parent.get(), ZRect{5, 5, 10, 10});
    parent->SetAlpha(0.5f);
    parent.reset();
    // The child no longer reaches its parent's alpha or focus chain.
    child.fKeyFocus = false;
    EXPECT_NO_THROW(child.EnableKeyFocus(true));
    EXPECT_NO_THROW(child.SetAlpha(1.0f));
}

} // namespace
