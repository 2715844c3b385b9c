// Windows on the offscreen back end: flags, geometry, events to the client.
#include "ViewTestUtil.h"

#include <memory>

using namespace UITest;
using ZPoint = Zorbine::Point;
using Zorbine::View;
using Zorbine::Window;
using ZRect = Zorbine::Rect;

namespace
{

// Fixture for the window tests. Make creates a window, shows it, activates it and dispatches the
// pending events before returning, so a test starts from a settled state. Tests that look for log
// lines from one action clear the log just before it, because creating the window logs lines too.
class Windows : public Offscreen
{
protected:
    void SetUp() override
    {
        Offscreen::SetUp();
        // The expected positions rest on this size: the centre at 720 and the limits 1440 and 900
        // in the tests below.
        CarbonOffscreenSetScreenSize(1440, 900);
    }
    // The caller owns the returned window. The tests declare the client before the unique_ptr, so
    // the window goes first and never outlives the client it reports to.
    static Window* Make(Client& client, unsigned long w, unsigned long h, unsigned long flags = 0)
    {
        Window* window = Window::Create(client, UString("Mixer", UString::kUTF8Encoding), w, h, flags);
        window->ShowHide(true);
        window->Activate();
        Dispatch();
        return window;
    }
};

TEST_F(Windows, FlagsChooseClassAndAttributes)
{
    struct Case
    {
        unsigned long flags;
        WindowClass windowClass;
        WindowAttributes attributes;
    };
    WindowAttributes const standard = kWindowCloseBoxAttribute | kWindowCollapseBoxAttribute |
                                      kWindowCompositingAttribute | kWindowStandardHandlerAttribute |
                                      kWindowInWindowMenuAttribute;
    WindowAttributes const frameless =
        kWindowNoTitleBarAttribute | kWindowCompositingAttribute | kWindowStandardHandlerAttribute;
    // In these rows the title bar attributes go when 0x01 is set, and the resizable attribute
    // comes with 0x02. So 0x0A, which is 0x08 | 0x02, gives a resizable floating window, and 0x03
    // a resizable one without a title bar. Adding 0x40 and 0x100 changes neither the class nor the
    // attributes.
    Case const cases[] = {
        {0x00, kDocumentWindowClass, standard},
        {0x0A, kFloatingWindowClass, standard | kWindowResizableAttribute},
        {0x01, kDocumentWindowClass, frameless},
        {0x03 | 0x40 | 0x100, kDocumentWindowClass, frameless | kWindowResizableAttribute},
    };
    for (Case const& c : cases)
    {
        Client client;
        std::unique_ptr<Window> window(Make(client, 120, 80, c.flags));
        // Make has just activated the window, so it is the front one. The unique_ptr destroys it
        // at the end of each pass, before the next case asks for the front window.
        WindowRef ref = FrontWindow();
        ASSERT_NE(ref, nullptr);
        WindowClass windowClass = 0;
        WindowAttributes attributes = 0;
        ASSERT_EQ(GetWindowClass(ref, &windowClass), noErr);
        ASSERT_EQ(GetWindowAttributes(ref, &attributes), noErr);
        EXPECT_EQ(windowClass, c.windowClass) << c.flags;
        EXPECT_EQ(attributes, c.attributes) << c.flags;
        EXPECT_TRUE(window->IsActive());
        ZRect r = window->GetRect();
        EXPECT_EQ(r.width, 120);
        EXPECT_EQ(r.height, 80);
        // Both rectangles leave the title bar out: even the rows with a title bar report a height
        // of 80.
        EXPECT_EQ(window->GetWindowFrameRect(), r);
    }
}

TEST_F(Windows, ContentViewCoversTheWindowBelowTheTitleBar)
{
    Client client;
    std::unique_ptr<Window> window(Make(client, 300, 200));
    ::Rect titleBar, content;
    WindowRef ref = FrontWindow();
    ASSERT_EQ(GetWindowBounds(ref, kWindowTitleBarRgn, &titleBar), noErr);
    ASSERT_EQ(GetWindowBounds(ref, kWindowContentRgn, &content), noErr);
    float titleHeight = float(titleBar.bottom - titleBar.top);
    View* root = window->GetRootView();
    ASSERT_NE(root, nullptr);
    // The root view is placed in coordinates that start at the top of the title bar, so its y
    // equals the measured title bar height.
    EXPECT_EQ(root->GetOrigin(), (ZPoint{0, titleHeight}));
    EXPECT_EQ(root->GetDimensions().width, 300);
    // Centred on the main screen.
    ZRect r = window->GetRect();
    // For a width of 300 the left edge is (1440 - 300) / 2 = 570, and 570 + 150 = 720. The
    // tolerance of 1 allows for rounding.
    EXPECT_NEAR(r.x + r.width / 2, 720, 1);
    // The content view's origin on the screen is the content area's top-left
    // corner.
    ZPoint corner = root->ViewToScreen(ZPoint{0, 0});
    EXPECT_EQ(corner, (ZPoint{float(content.left), float(content.top)}));
}

TEST_F(Windows, MoveWithAndWithoutConstraint)
{
    Client client;
    std::unique_ptr<Window> window(Make(client, 300, 200));
    window->MoveTo(ZPoint{50.9f, 60.2f}, false);
    // Fractions are cut off, not rounded: 50.9 becomes 50 and 60.2 becomes 60.
    EXPECT_EQ(window->GetRect(), (ZRect{50, 60, 300, 200}));
    window->SetWindowFrameOrigin(ZPoint{-1000, 5000}, false);
    EXPECT_EQ(window->GetRect().x, -1000);

    // The same far-off point, now constrained: the whole 300 by 200 window must fit, which leaves
    // x from 0 to 1140 and y from 0 to 700.
    window->MoveTo(ZPoint{-1000, 5000}, true);
    ZRect r = window->GetRect();
    EXPECT_GE(r.x, 0);
    EXPECT_LE(r.x + r.width, 1440);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.y + r.height, 900);

    // Bigger than the screen: still moved so that its top-left part shows.
    window->Resize(2000, 1200);
    window->MoveTo(ZPoint{-500, -500}, true);
    r = window->GetRect();
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LT(r.y, 900);
}

TEST_F(Windows, ResizeReportsTheRootRectAndSizesTheContent)
{
    Client client;
    std::unique_ptr<Window> window(Make(client, 300, 200));
    Log().clear();
    window->Resize(400, 250);
    Dispatch();
    // The height comes from the client's own record because it includes the title bar. With a
    // title bar 22 high, for instance, the line would read 400x272.
    ASSERT_TRUE(Logged("client: size 400x" + std::to_string(int(client.fLastSize.height)))) << Joined();
    EXPECT_GE(client.fLastSize.height, 250) << "the client is told the rectangle with the title bar";
    // The content takes the window's content below the title bar, no more (a content view as tall
    // as the title bar and the content together had its bottom cut off).
    EXPECT_EQ(window->GetRootView()->GetDimensions().width, client.fLastSize.width);
    EXPECT_EQ(window->GetRootView()->GetDimensions().height, 250);
    EXPECT_EQ(window->GetRect().width, 400);
    EXPECT_EQ(window->GetRect().height, 250);
}

TEST_F(Windows, ShowHideAndActivationReachTheClient)
{
    Client first("first"), second("second");
    std::unique_ptr<Window> a(Make(first, 200, 100));
    Probe field("field");
    field.fKeyFocus = true;
    // The field is declared after its window, so it is destroyed before the window whose root view
    // holds it.
    field.PlaceInView(a->GetRootView(), 10, 10);
    field.SetDimensions(50, 20);
    field.ShowHide(true);
    field.EnableKeyFocus(true);
    Log().clear();

    // Nothing deactivates the first window directly; activating the second one inside Make does
    // it.
    std::unique_ptr<Window> b(Make(second, 200, 100));
    // The focused view of the deactivated window loses the focus before its
    // client hears of it.
    int off = IndexOf("field: focus off"), deactivated = IndexOf("first: deactivated");
    // Both lines must be found before their order is compared, since a negative index for a
    // missing focus line would pass the comparison.
    ASSERT_GE(off, 0) << Joined();
    ASSERT_GE(deactivated, 0) << Joined();
    EXPECT_LT(off, deactivated);
    EXPECT_TRUE(Logged("second: shown")) << Joined();
    EXPECT_TRUE(Logged("second: activated")) << Joined();
    EXPECT_TRUE(b->IsActive());
    EXPECT_FALSE(a->IsActive());
    EXPECT_FALSE(field.IsViewActive());

    Log().clear();
    b->ShowHide(false);
    Dispatch();
    EXPECT_TRUE(Logged("second: hidden")) << Joined();
}

TEST_F(Windows, KeysGoToTheFrontVisibleWindowsClient)
{
    Client client;
    std::unique_ptr<Window> window(Make(client, 200, 100));
    Log().clear();
    // Character code 3, the keypad's Enter, must reach the client as 13, the code of Return. The
    // space keeps its code 32.
    CarbonInjectKey("", 3, 0, 0);
    CarbonInjectKey("", 32, 0, 0);
    Dispatch();
    EXPECT_TRUE(Logged("client: text [] 13")) << Joined();
    EXPECT_TRUE(Logged("client: text [ ] 32")) << Joined();
}

TEST_F(Windows, CloseBoxTellsTheClientWhichMayDeleteTheWindow)
{
    Client client;
    client.fDeleteOnClose = true;
    // A raw pointer, because the client deletes the window when it is told of the close; a
    // unique_ptr would delete it a second time.
    Window* window = Make(client, 200, 100);
    WindowRef ref = FrontWindow();
    Log().clear();
    CarbonInjectCloseBox(ref);
    Dispatch();
    EXPECT_TRUE(Logged("client: closed")) << Joined();
    EXPECT_TRUE(client.fDeleted);
    (void)window;
    // Destroying a null window must be accepted and do nothing.
    Window::DestroyWindow(nullptr);
}

TEST_F(Windows, CloseBoxLeftToTheStandardHandlingHidesTheWindow)
{
    Client client;
    std::unique_ptr<Window> window(Make(client, 200, 100));
    WindowRef ref = FrontWindow();
    CarbonInjectCloseBox(ref);
    Dispatch();
    EXPECT_TRUE(Logged("client: closed")) << Joined();
    // The window is only hidden, not destroyed, so the reference can still be queried here.
    EXPECT_FALSE(IsWindowVisible(ref));
    window.reset(); // the owner disposes of it later
}

TEST_F(Windows, FullScreenWindowIgnoresWindowOperations)
{
    Client client;
    // Created without Make, as a full-screen window. The requested 10 by 10 is ignored and the
    // window takes the size of the screen.
    std::unique_ptr<Window> window(Window::Create(client, UString(), 10, 10, 0x20));
    ZRect r = window->GetRect();
    EXPECT_EQ(r.width, 1440);
    EXPECT_EQ(r.height, 900);
    window->MoveTo(ZPoint{100, 100}, true);
    window->Resize(200, 200);
    window->ShowHide(false);
    window->SetWindowTitle(UString("x", UString::kUTF8Encoding));
    window->EnableCloseButton(false);
    // Neither the move nor the resize may have changed the rectangle recorded before them.
    EXPECT_EQ(window->GetRect(), r);
    EXPECT_NE(window->GetRootView(), nullptr);
    EXPECT_EQ(window->GetRootView()->GetDimensions().width, 1440);
    window.reset();
    // Checked after the window is gone: each time it hid the cursor must have been matched by a
    // show.
    EXPECT_EQ(CGCairoGetCursorHideCount(), 0);
}

TEST_F(Windows, CloseButtonCanBeTurnedOff)
{
    Client client;
    std::unique_ptr<Window> window(Make(client, 200, 100));
    WindowRef ref = FrontWindow();
    window->EnableCloseButton(false);
    WindowAttributes attributes = 0;
    // The attributes are read back from the platform window, so the test sees the real close box
    // and not just a stored setting.
    GetWindowAttributes(ref, &attributes);
    EXPECT_EQ(attributes & kWindowCloseBoxAttribute, 0u);
    window->EnableCloseButton(true);
    GetWindowAttributes(ref, &attributes);
    EXPECT_NE(attributes & kWindowCloseBoxAttribute, 0u);
}

} // namespace
