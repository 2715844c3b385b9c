// The console without an interface in a real window (GTK back end): its window holds the menu bar
// with the application's, File, Edit, an empty Devices and Help menus and draws why there is no
// interface, following the driver host through rebuilds; closing it quits the console. The
// program itself, started with no host, keeps that window until the user quits it and then ends
// with status 0. Skipped without a display.
#include "FakeDiscovery.h"

#include "controller/VardexApp.h"

#include "Carbon/CarbonBackend.h"
#include "Carbon/CarbonEvents.h"
#include "Carbon/MacWindows.h"
#include "Carbon/Menus.h"
#include "UI/InterfaceFile.h"
#include "XML/XMLSerializableUtils.h"

#include <CoreFoundation/CFBundle.h>
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "support/BoundedWait.h"
#include "support/TestPaths.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Runs the event loop until the condition holds or about ten seconds have passed.
template <typename Fn> bool RunUntil(Fn&& done)
{
    for (int i = 0; i < 200 && !done(); ++i)
        RunCurrentEventLoop(0.05);
    return done();
}

// The labels of the window's menu bar, in order.
std::vector<std::string> MenuBarLabels(GtkWidget* top)
{
    std::vector<std::string> labels;
    GtkWidget* box = top ? gtk_bin_get_child(GTK_BIN(top)) : nullptr;
    if (!box || !GTK_IS_BOX(box))
        return labels;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* c = children; c; c = c->next)
        if (GTK_IS_MENU_BAR(c->data))
        {
            GList* items = gtk_container_get_children(GTK_CONTAINER(c->data));
            for (GList* i = items; i; i = i->next)
                if (GTK_IS_MENU_ITEM(i->data) && gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)))
                    labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
            g_list_free(items);
        }
    g_list_free(children);
    return labels;
}

// Pixels of the window's picture darker than the background: the drawn line.
int DarkPixels(WindowRef window)
{
    cairo_surface_t* shot = CarbonCopyWindowImage(window);
    if (!shot)
        return -1;
    cairo_surface_flush(shot);
    const int w = cairo_image_surface_get_width(shot), h = cairo_image_surface_get_height(shot);
    const int stride = cairo_image_surface_get_stride(shot);
    const unsigned char* data = cairo_image_surface_get_data(shot);
    int dark = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
            const int lum = int((p >> 16) & 0xFF) + int((p >> 8) & 0xFF) + int(p & 0xFF);
            dark += lum < 3 * 100;
        }
    cairo_surface_destroy(shot);
    return dark;
}

gboolean GiveUp(gpointer data)
{
    *static_cast<bool*>(data) = true;
    QuitApplicationEventLoop();
    return G_SOURCE_REMOVE;
}

bool HaveProgram(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The first line of a command's output ("" when there is none).
std::string FirstLine(const std::string& command)
{
    std::string line;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char buf[256];
        if (std::fgets(buf, sizeof buf, p))
            line = buf;
        pclose(p);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

gboolean CloseWindow(gpointer top)
{
    gtk_window_close(GTK_WINDOW(top));
    return G_SOURCE_REMOVE;
}

} // namespace

TEST(NoInterfaceWindowGui, HoldsTheMenusAndSaysWhyUntilAnInterfaceComesAndQuitsWhenClosed)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    setenv("NO_AT_BRIDGE", "1", 0);
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));
    CFStringRef resources = CFStringCreateWithCString(
        nullptr, testsupport::BuildPath(VARDEX_RESOURCES_DIR).c_str(), kCFStringEncodingUTF8);
    CFBundleSetMainBundleResourcesPath(resources);
    CFRelease(resources);
    std::string why;
    ASSERT_TRUE(Zorbine::SetMenuBarFromInterfaceFile(UString("Vardex", UString::kOneByteEncoding), why))
        << why;

    FakeDiscovery sound;
    sound.fHostAnswers = false;
    VardexApp app(Zorbine::Application::PlatformParameters(), sound);
    DeviceListManager& list = app.GetDeviceListManager();
    NoInterfaceWindow* waiting = list.GetNoInterfaceWindow();
    ASSERT_NE(waiting, nullptr) << "a window while there is no interface";
    WindowRef window = FrontWindow();
    ASSERT_NE(window, nullptr);
    auto* top = static_cast<GtkWidget*>(CarbonGtkGetWidget(window));
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(top); })) << "the window is shown";
    const std::vector<std::string> menus{"Vardex FX", "File", "Edit", "Devices", "Help"};
    EXPECT_TRUE(RunUntil([&] { return MenuBarLabels(top) == menus; }))
        << "the application's menu, the device list's three and Help";
    EXPECT_EQ(CountMenuItems(list.GetDevicesMenu().GetRawOSMenuRef()), 0);

    // Each state of the driver host with its line, in the program's words; every change of the
    // device list rebuilds once and keeps the one window.
    struct Case
    {
        const char* state;
        bool answers;
        NoInterfaceWindow::Reason reason;
        const char* line;
    } const cases[] = {
        {.state = "no host yet",
         .answers = false,
         .reason = NoInterfaceWindow::kNoDriverHost,
         .line = "No driver host answers. The console connects as soon as one serves."},
        {.state = "a host without interfaces",
         .answers = true,
         .reason = NoInterfaceWindow::kNoInterface,
         .line = "No interface answers. The console takes each interface as soon as it is connected."},
        {.state = "the host gone",
         .answers = false,
         .reason = NoInterfaceWindow::kDriverHostGone,
         .line =
             "The driver host has gone, with its interfaces. The console connects again when one serves."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        if (sound.fHostAnswers != c.answers)
        {
            const unsigned long rebuilds = list.GetRebuildCount();
            sound.fHostAnswers = c.answers;
            sound.NotifyDeviceListChanged();
            ASSERT_TRUE(RunUntil([&] { return list.GetRebuildCount() == rebuilds + 1; }))
                << "the device list rebuilds after the notice";
        }
        ASSERT_EQ(list.GetNoInterfaceWindow(), waiting) << "the same window stays";
        EXPECT_EQ(waiting->GetReason(), c.reason);
        EXPECT_EQ(waiting->GetLine().utf8_str(), c.line);
        RunUntil([] { return CarbonDispatchPendingEvents() == 0; });
        EXPECT_GT(DarkPixels(window), 50) << "the line is drawn";
    }

    // Closed by the user (as the window manager's close button asks): the console quits. A guard
    // ends the loop when nothing quits it.
    bool gaveUp = false;
    const guint guard = g_timeout_add_seconds(30, &GiveUp, &gaveUp);
    g_idle_add(&CloseWindow, top);
    app.Run();
    if (!gaveUp)
        g_source_remove(guard);
    EXPECT_FALSE(gaveUp) << "closing the window did not quit the console within 30 s";
}

TEST(NoInterfaceWindowGui, TheProgramWithoutAHostKeepsItsWindowUntilTheUserQuitsIt)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    ASSERT_TRUE(HaveProgram("xdotool"));
    // A runtime folder of its own, where no host serves and no other console runs.
    char folder[] = "/tmp/vardex-nohost.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string runtime = folder, errors = runtime + "/console.log";
    // Everything the child needs is made before the fork: between fork and exec it only moves
    // descriptors (this process has threads).
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry = *e;
        if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("ORVO_DRIVERHOST_SOCKET=", 0) != 0 &&
            entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
            environment.push_back(entry);
    }
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    environment.push_back("NO_AT_BRIDGE=1");
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = testsupport::BuildPath(TEST_CONSOLE);
    char* argv[] = {program.data(), nullptr};
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int none = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(err, 0);
    ASSERT_GE(none, 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        dup2(err, STDERR_FILENO);
        dup2(none, STDOUT_FILENO);
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    close(err);
    close(none);

    // Its window comes, saying that it waits for a host, and it keeps running.
    std::string window;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    while (window.empty() && std::chrono::steady_clock::now() < deadline &&
           waitpid(pid, nullptr, WNOHANG) == 0)
    {
        window = FirstLine("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                           " --name '^Vardex FX$' 2>/dev/null");
        if (window.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(window.empty()) << "no window of the console was shown\n" << ReadAll(errors);
    EXPECT_NE(ReadAll(errors).find("Vardex FX: no driver host answers; the console waits for one"),
              std::string::npos)
        << ReadAll(errors);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the console ended by itself";

    // The user quits it from its menu (Control-Q): it ends with status 0. A key the window is not
    // ready for yet on a busy display (or sent to a window the console has just replaced) is lost,
    // so it is pressed again every few seconds while the console runs (looked at without reaping it).
    auto running = [pid]
    {
        siginfo_t info{};
        return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    for (int press = 0; press < 10 && !window.empty() && running(); ++press)
    {
        const std::string now = FirstLine("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                          " --name '^Vardex FX$' 2>/dev/null");
        if (!now.empty())
            window = now;
        // (Its status says nothing: the console may be ending under it.)
        const int pressed =
            std::system(("timeout -k 5 30 xdotool key --window " + window + " ctrl+q").c_str());
        (void)pressed;
        for (int i = 0; i < 30 && running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int status = 0;
    std::string why;
    ASSERT_TRUE(testsupport::WaitForChild(pid, testsupport::kGuardMs, &status, &why))
        << "the console did not end when told to quit: " << why << "\n"
        << ReadAll(errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                               << ReadAll(errors);
    std::remove(errors.c_str());
    rmdir(runtime.c_str());
}
