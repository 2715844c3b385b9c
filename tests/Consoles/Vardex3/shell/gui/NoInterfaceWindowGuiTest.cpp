// The console without an interface in a real window (GTK back end): its window holds the menu bar
// with the application's, File, Edit, an empty Devices and Help menus and draws why there is no
// interface, following the driver host through rebuilds; closing it quits the console. Skipped
// without a display.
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

#include <cstdlib>
#include <string>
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
    CFStringRef resources = CFStringCreateWithCString(nullptr, VARDEX_RESOURCES_DIR, kCFStringEncodingUTF8);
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
