// Window placement on an X server of the test's own, with and without a window manager: each test
// starts its server (and openbox for the second variant) and so runs in a process of its own, as
// CTest runs them, beside the tests that share the run's display.

#include "CarbonGtkTestViews.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Opens Carbon windows through the GTK backend on a private Xvfb server, drives them with xdotool
// and checks that they stay where they were put. SetUp starts the server (and openbox in one
// variant) before GTK connects, because DISPLAY must be set by then; the server then serves the
// whole process through gDisplay. The tests open windows with the fixture, wait until they are
// mapped and quiet, and take their position with Where. ExpectSamePlace then compares what the X
// server reports with what GetWindowBounds tells the program. Each wait turns the event loop,
// since the windows under test live in this same process and must answer while xdotool acts on
// them.
extern char** environ;

namespace
{

using namespace carbongtktest;

// Starts a program (found on the path) with its output thrown away (its errors into errFile when
// given), keeping keepFd open in it.
pid_t Start(const std::vector<std::string>& args, int keepFd = -1, const char* errFile = nullptr)
{
    // These pointers refer to the strings in args, so args has to outlive the spawn; the closing
    // null ends the list for posix_spawnp.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile ? errFile : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    (void)keepFd; // inherited: it is made without close-on-exec
    pid_t pid = -1;
    // posix_spawnp returns an error number and may leave pid unspecified, so a failure is turned
    // into -1, which callers test as pid <= 0.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Resetting pid to -1 makes a second call harmless. The guard matters because kill treats 0 and
// negative values as process groups, and -1 as every process it may signal.
void Stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    testsupport::WaitForChild(pid, 5000);
    pid = -1;
}

// The X server (and window manager) of this process: they end with it, after GTK has stopped
// using them.
struct OwnDisplay
{
    pid_t server = -1, wm = -1;
    bool withWM = false;
    // The window manager is a client of the server, so it goes first; otherwise it would lose its
    // display while still running.
    ~OwnDisplay()
    {
        Stop(wm);
        Stop(server);
    }
};

// Null until a server has told its display number. SetUp uses it to tell a display started here
// from one GTK had already opened.
OwnDisplay* gDisplay = nullptr;

// Starts an X server (and openbox on it); the reason when it could not.
std::string StartOwnDisplay(bool withWM)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    // Only the write end may pass into the server, which gets its number through -displayfd; the
    // read end stays here.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // Static, so the server outlives the single test and is stopped by the destructor when the
    // process exits.
    static OwnDisplay display;
    display.withWM = withWM;
    // -noreset: by default the server starts over whenever its last client leaves, and a client
    // connecting meanwhile is turned away; the polls below come and go while openbox connects.
    display.server = Start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                            "-nolisten", "tcp", "-noreset"},
                           fds[1]);
    // With this copy closed the server holds the last write end, so if it dies the read below sees
    // end of file at once instead of waiting out the 30 seconds.
    close(fds[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The number may come in pieces; only the newline shows that it is complete.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
    {
        pollfd p{fds[0], POLLIN, 0};
        // The 100 ms limit brings the loop back to check its deadline even when the server writes
        // nothing.
        if (poll(&p, 1, 100) > 0)
        {
            char buf[16];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, size_t(n));
        }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos)
        return "the X server did not say its display within 30 s";
    // Drops the newline: "99\n" becomes "99", and DISPLAY becomes ":99". Openbox and xdotool,
    // started later, inherit it through environ.
    number.pop_back();
    setenv("DISPLAY", (":" + number).c_str(), 1);
    gDisplay = &display;
    if (!withWM)
        return {};
    // mkstemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char errors[] = "/tmp/carbongtk-openbox.XXXXXX";
    const int errorsFd = mkstemp(errors);
    if (errorsFd < 0)
        return "no file for openbox's messages";
    // Only the name is needed from here on: Start opens the file again as openbox's error output.
    close(errorsFd);
    display.wm = Start({"openbox", "--sm-disable"}, -1, errors);
    std::string failure = "openbox did not start managing the display within 30 s";
    for (int i = 0; i < 300; ++i)
    {
        // A window manager following the EWMH standard sets this property on the root window once
        // it manages the display, so a running process alone is not taken as ready.
        if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0)
        {
            failure.clear();
            break;
        }
        int status = 0;
        // waitpid with WNOHANG returns 0 while openbox runs and its pid once it has ended. That
        // call also reaps it, so wm goes back to -1 to keep Stop from signalling a number the
        // system may have given to another process. A failed spawn takes the same path.
        if (display.wm <= 0 || waitpid(display.wm, &status, WNOHANG) == display.wm)
        {
            display.wm = -1;
            failure = "openbox ended before it managed the display:";
            if (FILE* f = std::fopen(errors, "r"))
            {
                char line[256];
                while (std::fgets(line, sizeof line, f))
                    failure += std::string(" ") + line;
                std::fclose(f);
            }
            break;
        }
        usleep(100 * 1000);
    }
    // Removes only the name; a running openbox keeps writing to its open file.
    unlink(errors);
    return failure;
}

// Runs the loop in short turns until the condition holds or ten seconds have passed.
template <typename Fn> bool TurnUntil(Fn&& done)
{
    // The condition is evaluated once more after the loop, so one that comes true in the last turn
    // still counts. It may therefore run again after it has held, and must not change anything.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        RunCurrentEventLoop(0.005);
    return done();
}

// Runs the loop until the X server has answered everything asked so far and no event has come
// for a while (at most about four seconds).
void Settle()
{
    for (int quiet = 0, i = 0; quiet < 4 && i < 400; ++i)
    {
        // The round trip makes the server handle all earlier requests, so events they cause are on
        // their way before the queue is looked at. One pending event sets quiet back to 0: four
        // quiet turns in a row are needed.
        gdk_display_sync(gdk_display_get_default());
        quiet = gtk_events_pending() ? 0 : quiet + 1;
        RunCurrentEventLoop(0.005);
    }
}

// Looks for a mapped popup window holding a GtkMenu. The mapped test matters because GTK keeps the
// window of a closed menu, which would otherwise count as open.
bool MenuOpen()
{
    bool open = false;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next)
        if (gtk_window_get_window_type(GTK_WINDOW(t->data)) == GTK_WINDOW_POPUP &&
            gtk_widget_get_mapped(GTK_WIDGET(t->data)) && GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(t->data))))
            open = true;
    // Frees the list only; the windows in it are not ours to release.
    g_list_free(tops);
    return open;
}

// Finds the drawing area in either layout: directly in the window when there is no menu bar, or
// inside a container beside the bar. Null when there is none. WaitShown tells the two layouts
// apart by the area's parent.
GtkWidget* AreaOf(GtkWidget* top)
{
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(top));
    if (!child || GTK_IS_DRAWING_AREA(child))
        return child;
    GtkWidget* area = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* c = children; c; c = c->next)
        if (GTK_IS_DRAWING_AREA(c->data))
            area = GTK_WIDGET(c->data);
    g_list_free(children);
    return area;
}

struct Placed
{
    int x = 0, y = 0;         // the top-level window's origin on the screen
    int areaX = 0, areaY = 0; // the content area's origin on the screen, as the X server has it
    Rect content{};           // as the program has it
};

Placed Where(WindowRef w)
{
    Placed p;
    GtkWidget* top = static_cast<GtkWidget*>(CarbonGtkGetWidget(w));
    gdk_window_get_origin(gtk_widget_get_window(top), &p.x, &p.y);
    // Without a realized area, areaX and areaY stay 0.
    if (GtkWidget* area = AreaOf(top); area && gtk_widget_get_window(area))
        gdk_window_get_origin(gtk_widget_get_window(area), &p.areaX, &p.areaY);
    GetWindowBounds(w, kWindowContentRgn, &p.content);
    return p;
}

std::string Str(const Placed& p)
{
    return "window at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + "), content area at (" +
           std::to_string(p.areaX) + ", " + std::to_string(p.areaY) + "), content (" +
           std::to_string(p.content.left) + ", " + std::to_string(p.content.top) + ") " +
           std::to_string(p.content.right - p.content.left) + " x " +
           std::to_string(p.content.bottom - p.content.top);
}

// Within 2 pixels of where it was, and the program's content where the X server shows it.
void ExpectSamePlace(const Placed& before, const Placed& now)
{
    EXPECT_NEAR(before.x, now.x, 2) << Str(now);
    EXPECT_NEAR(before.y, now.y, 2) << Str(now);
    EXPECT_NEAR(before.content.left, now.content.left, 2) << Str(now);
    EXPECT_NEAR(before.content.top, now.content.top, 2) << Str(now);
    EXPECT_EQ(before.content.right - before.content.left, now.content.right - now.content.left) << Str(now);
    EXPECT_EQ(before.content.bottom - before.content.top, now.content.bottom - now.content.top) << Str(now);
    // These two compare now with itself, the server's view against the program's. The area fields
    // of before are not read, so a hand-made expectation can leave them at 0.
    EXPECT_NEAR(now.areaX, now.content.left, 2) << Str(now);
    EXPECT_NEAR(now.areaY, now.content.top, 2) << Str(now);
}

// The parameter says whether openbox runs. SetUp prepares display, backend and menus, Open adds
// windows, and TearDown undoes whatever the lists hold.
class CarbonGtkPlacement : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        bool withWM = GetParam();
        if (withWM && !HaveProgram("openbox"))
            GTEST_SKIP() << "openbox is not installed, so the variant with a window manager cannot run "
                            "(scripts/deps.sh installs it)";
        // A process has one display for all its tests, so a second variant in the same process is
        // skipped instead of running on the wrong kind of server.
        if (gdk_display_get_default() && (!gDisplay || gDisplay->withWM != withWM))
            GTEST_SKIP() << "needs a process of its own: GTK already uses another X server here (CTest "
                            "runs every test alone)";
        ASSERT_TRUE(HaveProgram("Xvfb"));
        ASSERT_TRUE(HaveProgram("xdotool"));
        ASSERT_TRUE(HaveProgram("xprop"));
        if (!gDisplay)
        {
            std::string failure = StartOwnDisplay(withWM);
            ASSERT_EQ("", failure);
        }
        // The final 0 keeps a value already set in the environment.
        setenv("NO_AT_BRIDGE", "1", 0);
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));
        // A menu bar, which every window shows above its content.
        const char* titles[] = {"File", "Edit"};
        for (int i = 0; i < 2; ++i)
        {
            MenuRef m = nullptr;
            ASSERT_EQ(noErr, CreateNewMenu(MenuID(300 + i), 0, &m));
            CFStringRef title = CFStringCreateWithCString(nullptr, titles[i], kCFStringEncodingUTF8);
            SetMenuTitleWithCFString(m, title);
            // The title came from a Create function, so this reference is ours to give back.
            CFRelease(title);
            AppendMenuItemTextWithCFString(m, CFSTR("First"), 0, 0, nullptr);
            AppendMenuItemTextWithCFString(m, CFSTR("Second"), 0, 0, nullptr);
            // Before-ID 0 puts each menu at the end of the bar, so "File" comes first and "Edit"
            // second; the clicks at x 15 and 60 count on that order.
            InsertMenu(m, 0);
            fMenus.push_back(m);
        }
        DrawMenuBar();
    }

    void TearDown() override
    {
        for (WindowRef w : fWindows)
            DisposeWindow(w);
        for (HIViewRef v : fViews)
            CFRelease(v);
        for (EventHandlerRef h : fHandlers)
            RemoveEventHandler(h);
        for (MenuRef m : fMenus)
        {
            DeleteMenu(GetMenuID(m));
            ReleaseMenu(m);
        }
        // TearDown also runs after a skipped SetUp, when there may be no display to synchronize
        // with; an empty window list leaves the call out.
        if (!fWindows.empty())
            Settle();
    }

    // A window (shown unless told) with a view that takes clicks and drags, its content at (left, top).
    WindowRef Open(WindowClass cls, WindowAttributes attributes, short left, short top, short width,
                   short height, ViewState* state, bool show = true)
    {
        // Rect is ordered top, left, bottom, right: left 100, top 250, width 400, height 300 gives
        // {250, 100, 550, 500}.
        Rect content{top, left, short(top + height), short(left + width)};
        WindowRef w = nullptr;
        EXPECT_EQ(noErr, CreateNewWindow(cls, attributes | kWindowCompositingAttribute, &content, &w));
        if (!w)
            return nullptr;
        // Listed at once, so TearDown disposes of the window however the test ends.
        fWindows.push_back(w);
        HIObjectRef obj = nullptr;
        HIObjectCreate(kHIViewClassID, nullptr, &obj);
        HIViewRef view = reinterpret_cast<HIViewRef>(obj);
        // The view covers x 20 to 120 and y 20 to 80 of the content, so the tests' drags, which
        // start at (70, 50), begin at its middle.
        HIRect frame = CGRectMake(20, 20, 100, 60);
        HIViewSetFrame(view, &frame);
        HIViewAddSubview(HIViewGetRoot(w), view);
        fViews.push_back(view);
        EventTypeSpec types[] = {{kEventClassControl, kEventControlHitTest},
                                 {kEventClassControl, kEventControlDraw},
                                 {kEventClassControl, kEventControlClick}};
        EventHandlerRef handler = nullptr;
        InstallEventHandler(GetControlEventTarget(view), ViewHandler, 3, types, state, &handler);
        fHandlers.push_back(handler);
        if (show)
            ShowWindow(w);
        return w;
    }

    // Waits until every window is on the screen with its menu bar, and settled.
    void WaitShown()
    {
        bool shown = TurnUntil(
            [&]
            {
                for (WindowRef w : fWindows)
                {
                    GtkWidget* top = static_cast<GtkWidget*>(CarbonGtkGetWidget(w));
                    GtkWidget* area = AreaOf(top);
                    // An area sitting directly in the window means the menu bar has not been added
                    // yet, so a mapped window alone is not enough.
                    if (!gtk_widget_get_mapped(top) || !area || gtk_widget_get_parent(area) == top)
                        return false;
                }
                return true;
            });
        ASSERT_TRUE(shown) << "the windows were not shown with their menu bars within 10 s";
        Settle();
    }

    // The top-level window's coordinates of a point of the content.
    static int BarHeight(WindowRef w)
    {
        // The area's y inside the window is the height the bar takes, 0 without one. A content
        // point at y 50 is therefore at bar + 50 for xdotool, which counts from the window's top.
        GtkAllocation a{};
        gtk_widget_get_allocation(AreaOf(static_cast<GtkWidget*>(CarbonGtkGetWidget(w))), &a);
        return a.y;
    }

    std::vector<WindowRef> fWindows;
    std::vector<HIViewRef> fViews;
    std::vector<EventHandlerRef> fHandlers;
    std::vector<MenuRef> fMenus;
};

// Runs xdotool with the arguments, the loop turning meanwhile; false when it failed or did not end
// within 20 s.
bool Xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> all{"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    pid_t pid = Start(all);
    if (pid <= 0)
        return false;
    int status = 0;
    // 10000 turns of 2 ms make the 20 seconds. A blocking wait would stop the windows from
    // answering the events xdotool sends.
    for (int i = 0; i < 10000; ++i)
    {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        RunCurrentEventLoop(0.002);
    }
    testsupport::WaitForChild(pid, 1); // kills it
    return false;
}

// Runs 200 random menu, drag and raise steps over three windows, and after each one compares all
// three with the places they had at the start.
TEST_P(CarbonGtkPlacement, MenusDragsAndRaisesLeaveEveryWindowWhereItWas)
{
    ViewState states[3];
    struct Spec
    {
        WindowClass cls;
        WindowAttributes attributes;
        short left, top, width, height;
    } specs[] = {
        {kDocumentWindowClass, kWindowCloseBoxAttribute, 100, 250, 400, 300}, // main
        {kFloatingWindowClass, kWindowCloseBoxAttribute, 620, 150, 300, 200}, // tuner
        {kDocumentWindowClass, kWindowCloseBoxAttribute | kWindowResizableAttribute, 620, 520, 360,
         260}, // analysis
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(nullptr, Open(specs[i].cls, specs[i].attributes, specs[i].left, specs[i].top,
                                specs[i].width, specs[i].height, &states[i]));
    WaitShown();

    std::vector<Placed> start;
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(testing::Message() << "window " << i << " as opened");
        start.push_back(Where(fWindows[i]));
        // A new window opens where its content was put, below its menu bar.
        Placed asked;
        asked.content = Rect{specs[i].top, specs[i].left, short(specs[i].top + specs[i].height),
                             short(specs[i].left + specs[i].width)};
        asked.x = specs[i].left;
        // The content is what was asked for, so the window starts one bar higher: with top 250 and
        // a bar of 25 it would be at 225.
        asked.y = specs[i].top - BarHeight(fWindows[i]);
        ExpectSamePlace(asked, start.back());
        EXPECT_GT(BarHeight(fWindows[i]), 0);
    }
    // Stops here when a window opened in the wrong place, since every later comparison would fail
    // for the same reason.
    ASSERT_FALSE(HasFailure());

    // The fixed seed gives the same steps on each run, so a failing step number can be reproduced.
    std::mt19937 random(20261216);
    int menus = 0, drags = 0, raises = 0;
    for (int step = 0; step < 200; ++step)
    {
        int i = int(random() % 3);
        WindowRef w = fWindows[i];
        std::string xid = std::to_string(CarbonGtkGetXWindow(w));
        int bar = BarHeight(w);
        std::string what;
        switch (random() % 3)
        {
        case 0:
        {
            what = "menu";
            std::string x = random() % 2 ? "15" : "60"; // the first or the second title
            ASSERT_TRUE(Xdotool({"mousemove", "--window", xid, x, std::to_string(bar / 2), "click", "1"}));
            ASSERT_TRUE(TurnUntil(MenuOpen)) << "step " << step << ": no menu opened within 10 s";
            // Closes the menu both ways: Escape chooses nothing, while Down and Return pick an
            // item.
            if (random() % 2)
                ASSERT_TRUE(Xdotool({"key", "Escape"}));
            else
                ASSERT_TRUE(Xdotool({"key", "Down", "Return"}));
            ASSERT_TRUE(TurnUntil([] { return !MenuOpen(); })) << "step " << step << ": the menu stayed open";
            ++menus;
            break;
        }
        case 1:
        {
            what = "drag";
            SelectWindow(w);
            Settle();
            // The remainder 0 to 80 less 40 gives a move of -40 to 40 pixels each way.
            int dx = int(random() % 81) - 40, dy = int(random() % 81) - 40;
            // The old count and the cleared flag make the wait below answer to this drag only, not
            // to an earlier one.
            int before = states[i].clicks;
            states[i].up = false;
            // The "--" keeps xdotool from reading a negative distance as an option.
            ASSERT_TRUE(Xdotool({"mousemove", "--window", xid, "70", std::to_string(bar + 50), "mousedown",
                                 "1", "mousemove_relative", "--", std::to_string(dx), std::to_string(dy),
                                 "mouseup", "1"}));
            // A drag that does not reach the view is only left out of the count; the check at the
            // end asks for at least one that did.
            bool reached = TurnUntil([&] { return states[i].clicks > before && states[i].up; });
            drags += reached;
            break;
        }
        default:
            what = "raise";
            // Raises from inside the program or from outside through the X server, as the two take
            // different paths.
            if (random() % 2)
                SelectWindow(w);
            else
                ASSERT_TRUE(Xdotool({"windowraise", xid}));
            ++raises;
            break;
        }
        Settle();
        for (int k = 0; k < 3; ++k)
        {
            SCOPED_TRACE(testing::Message()
                         << "step " << step << " (" << what << " on window " << i << "), window " << k);
            // Compared with the start and not with the step before: a drift of one pixel a step
            // would pass each time between neighbours, but here it fails at the third.
            ExpectSamePlace(start[k], Where(fWindows[k]));
        }
        ASSERT_FALSE(HasFailure());
    }
    // Gives moves that arrive late another half second before the last comparison.
    RunCurrentEventLoop(0.5);
    Settle();
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(testing::Message() << "at the end, window " << k);
        ExpectSamePlace(start[k], Where(fWindows[k]));
    }
    EXPECT_GT(menus, 0);
    EXPECT_GT(drags, 0) << "no drag reached a view";
    EXPECT_GT(raises, 0);
}

// Moves a window from outside, uses it, then closes it and opens a new one at the stored corner;
// the place has to survive all of it.
TEST_P(CarbonGtkPlacement, AWindowMovedByTheWindowManagerStaysAndReopensThere)
{
    ViewState state;
    WindowRef w = Open(kDocumentWindowClass, kWindowCloseBoxAttribute, 400, 300, 320, 200, &state);
    ASSERT_NE(nullptr, w);
    WaitShown();
    int bar = BarHeight(w);
    std::string xid = std::to_string(CarbonGtkGetXWindow(w));
    ASSERT_TRUE(Xdotool({"windowmove", xid, "100", "100"}));
    // xdotool can end before the move has reached the window, so its position is polled.
    ASSERT_TRUE(TurnUntil(
        [&]
        {
            Placed p = Where(w);
            return p.x == 100 && p.y == 100;
        }))
        << "the window did not reach (100, 100) within 10 s: " << Str(Where(w));
    Settle();
    Placed moved = Where(w);
    Placed expected;
    expected.x = expected.y = 100;
    // The window's origin is at 100, so the content begins a bar lower; its right edge is 100 +
    // 320 = 420.
    expected.content = Rect{short(100 + bar), 100, short(100 + bar + 200), 420};
    ExpectSamePlace(expected, moved);

    // It stays there while it is used.
    SelectWindow(w);
    ASSERT_TRUE(Xdotool({"mousemove", "--window", xid, "15", std::to_string(bar / 2), "click", "1"}));
    ASSERT_TRUE(TurnUntil(MenuOpen)) << "no menu opened within 10 s";
    ASSERT_TRUE(Xdotool({"key", "Escape"}));
    ASSERT_TRUE(TurnUntil([] { return !MenuOpen(); })) << "the menu stayed open";
    ASSERT_TRUE(Xdotool({"mousemove", "--window", xid, "70", std::to_string(bar + 50), "mousedown", "1",
                         "mousemove_relative", "--", "25", "-15", "mouseup", "1"}));
    Settle();
    ExpectSamePlace(expected, Where(w));

    // Its place is kept as a console keeps it (the content's corner) and it reopens there, put as
    // a stored place is put back (moved, then kept on the screen).
    Rect stored{};
    GetWindowBounds(w, kWindowContentRgn, &stored);
    DisposeWindow(w);
    // The window is already disposed of, so it must leave the list, or WaitShown and TearDown
    // would use it again.
    fWindows.clear();
    Settle();
    ViewState again;
    // Opened hidden at (0, 0), so the right place can only come from the move below, made before
    // the window is shown.
    WindowRef reopened = Open(kDocumentWindowClass, kWindowCloseBoxAttribute, 0, 0, 320, 200, &again, false);
    ASSERT_NE(nullptr, reopened);
    MoveWindow(reopened, stored.left, stored.top, false);
    ASSERT_EQ(noErr, ConstrainWindowToScreen(reopened, kWindowStructureRgn,
                                             kWindowConstrainMoveRegardlessOfFit, nullptr, nullptr));
    ShowWindow(reopened);
    WaitShown();
    ExpectSamePlace(expected, Where(reopened));
}

// Puts hidden windows at stored corners on or beyond the screen's edges, constrains them and
// checks what can be seen once they are shown.
TEST_P(CarbonGtkPlacement, StoredPlacesOffTheScreenComeBackWithTheTitleAndContentOnIt)
{
    struct Case
    {
        // Content corners. (0, 0) would leave the bar above the screen, and (1250, 1000) would
        // show only 30 x 24 pixels of a 1280 x 1024 screen.
        short left, top;
    } cases[] = {{-400, -300}, {0, 0}, {5000, 4000}, {1250, 1000}, {-30000, 200}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "stored at (" << c.left << ", " << c.top << ")");
        ViewState state;
        WindowRef w = Open(kDocumentWindowClass, kWindowCloseBoxAttribute, 300, 300, 320, 200, &state, false);
        ASSERT_NE(nullptr, w);
        MoveWindow(w, c.left, c.top, false);
        ASSERT_EQ(noErr, ConstrainWindowToScreen(w, kWindowStructureRgn, kWindowConstrainMoveRegardlessOfFit,
                                                 nullptr, nullptr));
        ShowWindow(w);
        WaitShown();
        GtkWidget* top = static_cast<GtkWidget*>(CarbonGtkGetWidget(w));
        GdkRectangle frame{};
        // The frame includes the window manager's title bar and borders, which the window's own
        // origin leaves out.
        gdk_window_get_frame_extents(gtk_widget_get_window(top), &frame);
        Placed p = Where(w);
        // The whole title (the frame's top edge, and the menu bar) on the screen...
        EXPECT_GE(frame.x, 0) << Str(p);
        EXPECT_GE(frame.y, 0) << Str(p);
        EXPECT_LE(frame.x + frame.width, 1280) << Str(p);
        // The menu bar is at the top of the window, so an origin at or below 0 keeps it on the
        // screen.
        EXPECT_GE(p.y, 0) << Str(p);
        // ... and at least 100 x 100 pixels of the content.
        int visibleWidth = std::min(1280, p.areaX + 320) - std::max(0, p.areaX);
        // The overlap of the area with the screen: at y 1000 it is 1024 - 1000 = 24, too little,
        // and for an area wholly outside it is zero or negative.
        int visibleHeight = std::min(1024, p.areaY + 200) - std::max(0, p.areaY);
        EXPECT_GE(visibleWidth, 100) << Str(p);
        EXPECT_GE(visibleHeight, 100) << Str(p);
        EXPECT_NEAR(p.areaX, p.content.left, 2) << Str(p);
        EXPECT_NEAR(p.areaY, p.content.top, 2) << Str(p);
    }
}

// Shows a window without a menu bar first, then adds the bar and checks that the window grows
// upwards while its content stays.
TEST_P(CarbonGtkPlacement, AMenuBarThatComesLaterLeavesTheContentWhereItWas)
{
    // This takes the menus off the bar only; the references in fMenus keep them alive to be
    // inserted again below.
    for (MenuRef m : fMenus)
        DeleteMenu(GetMenuID(m));
    DrawMenuBar();
    ViewState state;
    WindowRef w = Open(kDocumentWindowClass, kWindowResizableAttribute, 300, 200, 360, 240, &state);
    ASSERT_NE(nullptr, w);
    GtkWidget* top = static_cast<GtkWidget*>(CarbonGtkGetWidget(w));
    // WaitShown would not do here: it waits for a menu bar, and there is none yet.
    ASSERT_TRUE(TurnUntil([&] { return gtk_widget_get_mapped(top); }))
        << "the window was not shown within 10 s";
    Settle();
    Placed before = Where(w);
    // Without a bar the window and its content share the origin (300, 200); the Rect is 360 wide
    // and 240 high.
    ExpectSamePlace(Placed{300, 200, 300, 200, Rect{200, 300, 440, 660}}, before);

    for (MenuRef m : fMenus)
        InsertMenu(m, 0);
    DrawMenuBar();
    WaitShown();
    int bar = BarHeight(w);
    EXPECT_GT(bar, 0);
    // The content keeps its place and size; the window grows upwards by the bar.
    ExpectSamePlace(Placed{300, 200 - bar, 300, 200, Rect{200, 300, 440, 660}}, Where(w));
}

// The suffixes replace the default parameter names, so each test is listed once per variant under
// a readable name.
INSTANTIATE_TEST_SUITE_P(Display, CarbonGtkPlacement, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? std::string("Openbox") : std::string("NoWindowManager"); });

} // namespace
