// A real window on the display: a small view tree is drawn, clicked through the X server and
// photographed. Skipped without a display.

#include "CarbonGtkTestViews.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace
{

using namespace carbongtktest;

// Runs the event loop until the condition holds or about ten seconds have passed.
template <typename Fn> bool RunUntil(Fn&& done)
{
    for (int i = 0; i < 200 && !done(); ++i)
        RunCurrentEventLoop(0.05);
    return done();
}

TEST(CarbonGtk, ClickAndKeysReachARealWindow)
{
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    // No accessibility bus under a bare X server: the bridge would only leave its allocations behind.
    setenv("NO_AT_BRIDGE", "1", 0);
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));
    ASSERT_TRUE(HaveProgram("xdotool"));

    Rect content{100, 100, 260, 340};
    WindowRef w = nullptr;
    ASSERT_EQ(noErr, CreateNewWindow(kDocumentWindowClass,
                                     kWindowCloseBoxAttribute | kWindowCompositingAttribute |
                                         kWindowStandardHandlerAttribute,
                                     &content, &w));
    SetWindowTitleWithCFString(w, CFSTR("Carbon view test"));
    HIObjectRef obj = nullptr;
    ASSERT_EQ(noErr, HIObjectCreate(kHIViewClassID, nullptr, &obj));
    HIViewRef view = reinterpret_cast<HIViewRef>(obj);
    HIRect frame = CGRectMake(20, 20, 100, 60);
    HIViewSetFrame(view, &frame);
    ASSERT_EQ(noErr, HIViewAddSubview(HIViewGetRoot(w), view));
    ViewState state;
    EventTypeSpec types[] = {{kEventClassControl, kEventControlHitTest},
                             {kEventClassControl, kEventControlDraw},
                             {kEventClassControl, kEventControlClick}};
    EventHandlerRef handler = nullptr;
    ASSERT_EQ(noErr,
              InstallEventHandler(GetControlEventTarget(view), ViewHandler, 3, types, &state, &handler));
    ShowWindow(w);
    SelectWindow(w);

    GtkWidget* widget = static_cast<GtkWidget*>(CarbonGtkGetWidget(w));
    ASSERT_NE(nullptr, widget);
    unsigned long unusedDraws = CarbonGetDrawCount();
    ASSERT_TRUE(
        RunUntil([&] { return gtk_widget_get_mapped(widget) && CarbonGetDrawCount() > unusedDraws; }));
    unsigned long xid = CarbonGtkGetXWindow(w);
    ASSERT_NE(0ul, xid);

    // Click in the middle of the view (window-relative coordinates of the content).
    // Bounded: a pointer another program on the shared display has grabbed never arrives.
    std::string click =
        "timeout -k 5 60 xdotool mousemove --sync --window " + std::to_string(xid) + " 70 50 click 1";
    ASSERT_EQ(0, std::system(click.c_str()));
    ASSERT_TRUE(RunUntil([&] { return state.clicks > 0 && state.up; }));
    EXPECT_EQ(1, state.clicks);
    EXPECT_NEAR(50, state.clickAt.x, 1);
    EXPECT_NEAR(30, state.clickAt.y, 1);
    RunUntil([&] { return !HIViewGetNeedsDisplay(view); });
    RunCurrentEventLoop(0.2);

    // A key typed over the window arrives as text, with Ctrl as the command modifier.
    struct Typed
    {
        std::u16string text;
        UInt32 modifiers = 0;
    } typed;
    EventTypeSpec textType{kEventClassTextInput, kEventTextInputUnicodeForKeyEvent};
    EventHandlerRef textHandler = nullptr;
    InstallEventHandler(
        GetApplicationEventTarget(),
        [](EventHandlerCallRef, EventRef e, void* data) -> OSStatus
        {
            auto* t = static_cast<Typed*>(data);
            ByteCount size = 0;
            GetEventParameter(e, kEventParamTextInputSendText, typeUnicodeText, nullptr, 0, &size, nullptr);
            std::u16string text(size / 2, u'\0');
            GetEventParameter(e, kEventParamTextInputSendText, typeUnicodeText, nullptr, size, nullptr,
                              text.data());
            t->text += text;
            EventRef key = nullptr;
            GetEventParameter(e, kEventParamTextInputSendKeyboardEvent, typeEventRef, nullptr, sizeof key,
                              nullptr, &key);
            GetEventParameter(key, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof t->modifiers, nullptr,
                              &t->modifiers);
            return noErr;
        },
        1, &textType, &typed, &textHandler);
    ASSERT_EQ(0, std::system(("xdotool key --window " + std::to_string(xid) + " ctrl+k").c_str()));
    EXPECT_TRUE(RunUntil([&] { return !typed.text.empty(); }));
    EXPECT_EQ(u"k", typed.text);
    EXPECT_EQ(static_cast<UInt32>(cmdKey), typed.modifiers);
    RemoveEventHandler(textHandler);

    // The screenshot goes into the build tree.
    const char* binary = getenv("ORVO_BINARY_DIR");
    std::string dir = std::string(binary ? binary : ".") + "/test-artifacts";
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/carbon-gtk-window.png";
    std::remove(path.c_str());
    bool taken = false;
    if (HaveProgram("import"))
        taken =
            std::system(("import -window " + std::to_string(xid) + " " + path + " 2>/dev/null").c_str()) == 0;
    if (!taken)
    {
        ASSERT_EQ(noErr, CarbonWriteWindowPNG(w, path.c_str()));
    }
    cairo_surface_t* shot = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(shot));
    EXPECT_EQ(240, cairo_image_surface_get_width(shot));
    EXPECT_EQ(160, cairo_image_surface_get_height(shot));
    // The clicked view's colour at its middle.
    cairo_surface_flush(shot);
    const unsigned char* row = cairo_image_surface_get_data(shot) + 50 * cairo_image_surface_get_stride(shot);
    uint32_t px = reinterpret_cast<const uint32_t*>(row)[70];
    EXPECT_EQ(0x00u, (px >> 16) & 0xFF); // red
    EXPECT_NEAR(0xB3, (px >> 8) & 0xFF, 2);
    EXPECT_NEAR(0xE6, px & 0xFF, 2);
    cairo_surface_destroy(shot);

    RemoveEventHandler(handler);
    DisposeWindow(w);
    CFRelease(view);
    RunCurrentEventLoop(0.05);
}

TEST(CarbonGtk, HiddenCursorDragReportsMovementWhileThePointerStays)
{
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    setenv("NO_AT_BRIDGE", "1", 0);
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));
    ASSERT_TRUE(HaveProgram("xdotool"));

    Rect content{120, 120, 280, 360};
    WindowRef w = nullptr;
    ASSERT_EQ(noErr, CreateNewWindow(kDocumentWindowClass, kWindowCompositingAttribute, &content, &w));
    HIObjectRef obj = nullptr;
    ASSERT_EQ(noErr, HIObjectCreate(kHIViewClassID, nullptr, &obj));
    HIViewRef knob = reinterpret_cast<HIViewRef>(obj);
    HIRect frame = CGRectMake(100, 20, 100, 100);
    HIViewSetFrame(knob, &frame);
    HIViewAddSubview(HIViewGetRoot(w), knob);
    ViewState state;
    state.relative = true;
    EventTypeSpec types[] = {{kEventClassControl, kEventControlHitTest},
                             {kEventClassControl, kEventControlDraw},
                             {kEventClassControl, kEventControlClick}};
    EventHandlerRef handler = nullptr;
    InstallEventHandler(GetControlEventTarget(knob), ViewHandler, 3, types, &state, &handler);
    ShowWindow(w);
    SelectWindow(w);
    GtkWidget* widget = static_cast<GtkWidget*>(CarbonGtkGetWidget(w));
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(widget) && CarbonGetDrawCount() > 0; }));
    unsigned long xid = CarbonGtkGetXWindow(w);

    // Press on the knob, then move by (12, 0) and (0, 7) and let go; the pauses let each step arrive
    // before the next (the pointer is put back after every move while the cursor is hidden).
    std::string drag = "(xdotool mousemove --sync --window " + std::to_string(xid) +
                       " 150 70 mousedown 1 sleep 0.5 mousemove_relative -- 12 0 sleep 0.3 "
                       "mousemove_relative -- 0 7 sleep 0.3 mouseup 1) >/dev/null 2>&1 &";
    ASSERT_EQ(0, std::system(drag.c_str()));
    ASSERT_TRUE(RunUntil([&] { return state.up; }));
    EXPECT_EQ(1, state.clicks);
    EXPECT_EQ(12, state.moved.x);
    EXPECT_EQ(7, state.moved.y);
    ASSERT_FALSE(state.located.empty());
    for (const HIPoint& at : state.located)
    {
        EXPECT_EQ(150, at.x); // the cursor stayed where the button went down
        EXPECT_EQ(70, at.y);
    }
    EXPECT_TRUE(CGCairoIsMouseAssociated());

    RemoveEventHandler(handler);
    DisposeWindow(w);
    CFRelease(knob);
    RunCurrentEventLoop(0.05);
}
} // namespace

// Focus handed by the window system (here two focus requests queued one after the other, as a user
// clicking from one window to the next quickly makes them) is followed, not fought: each window the
// server focuses becomes the front one without asking for the focus again, so the focus ends on the
// last window asked for and the windows stop being activated. A window that asked again each time
// would hand the focus round both windows for ever.
TEST(CarbonGtk, QueuedFocusChangesSettleOnTheLastWindow)
{
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    setenv("NO_AT_BRIDGE", "1", 0);
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));
    ASSERT_TRUE(HaveProgram("xdotool"));

    struct Made
    {
        WindowRef window = nullptr;
        int activations = 0;
        EventHandlerRef handler = nullptr;
    } made[2];
    EventTypeSpec activated{kEventClassWindow, kEventWindowActivated};
    for (int i = 0; i < 2; ++i)
    {
        Rect content{short(100 + 40 * i), short(100 + 300 * i), short(260 + 40 * i), short(340 + 300 * i)};
        ASSERT_EQ(noErr, CreateNewWindow(kDocumentWindowClass,
                                         kWindowCloseBoxAttribute | kWindowCompositingAttribute |
                                             kWindowStandardHandlerAttribute,
                                         &content, &made[i].window));
        InstallEventHandler(
            GetWindowEventTarget(made[i].window),
            [](EventHandlerCallRef, EventRef, void* data) -> OSStatus
            {
                ++*static_cast<int*>(data);
                return eventNotHandledErr;
            },
            1, &activated, &made[i].activations, &made[i].handler);
        ShowWindow(made[i].window);
        SelectWindow(made[i].window);
    }
    auto mapped = [&]
    {
        for (Made const& m : made)
        {
            auto* widget = static_cast<GtkWidget*>(CarbonGtkGetWidget(m.window));
            if (!widget || !gtk_widget_get_mapped(widget))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(RunUntil(mapped)) << "both windows mapped";
    const unsigned long xids[2] = {CarbonGtkGetXWindow(made[0].window), CarbonGtkGetXWindow(made[1].window)};
    ASSERT_NE(0ul, xids[0]);
    ASSERT_NE(0ul, xids[1]);
    // Which window the window system gives the keyboard to.
    auto active = [&](int i)
    {
        auto* widget = static_cast<GtkWidget*>(CarbonGtkGetWidget(made[i].window));
        return gtk_window_is_active(GTK_WINDOW(gtk_widget_get_toplevel(widget))) != FALSE;
    };
    // Whatever focus the windows' start asked for has arrived before the test's own requests.
    ASSERT_TRUE(RunUntil([&] { return active(1) && !active(0) && FrontWindow() == made[1].window; }))
        << "the second window, selected last, holds the focus";

    // Two requests sent at once, the first window's then the second's, before the program sees the
    // answer to either. Bounded like every request to the shared display.
    const std::string focus = "timeout -k 5 60 xdotool windowfocus " + std::to_string(xids[0]) +
                              " windowfocus " + std::to_string(xids[1]);
    for (Made& m : made)
        m.activations = 0;
    ASSERT_EQ(0, std::system(focus.c_str()));

    // Settled: the second window is in front and has the focus, and no window has been activated
    // for ten turns of the loop. Handed round for ever, the activations never stop.
    int quietTurns = 0;
    int lastTotal = -1;
    const bool settled = RunUntil(
        [&]
        {
            const int total = made[0].activations + made[1].activations;
            quietTurns = total == lastTotal && active(1) && !active(0) && FrontWindow() == made[1].window
                             ? quietTurns + 1
                             : 0;
            lastTotal = total;
            return quietTurns >= 10;
        });
    EXPECT_TRUE(settled) << "the focus settled on the second window; activations since the requests: "
                         << made[0].activations << " and " << made[1].activations;
    EXPECT_LE(made[0].activations + made[1].activations, 2) << "each request activates a window at most once";

    for (Made& m : made)
    {
        RemoveEventHandler(m.handler);
        DisposeWindow(m.window);
    }
    RunCurrentEventLoop(0.05);
}
