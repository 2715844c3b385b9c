// The sample application with real windows: its menu bar appears in the window, and an item
// chosen with the mouse through the X server reaches its handler. Skipped without a display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "SampleApplication.h"

#include <Carbon/CarbonBackend.h>
#include <Carbon/MacWindows.h>
#include <Carbon/Menus.h>

#include <cstdlib>
#include <string>
#include "support/SanitizerBuild.h"

namespace
{

bool HaveProgram(const char* name)
{
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs the event loop until the condition holds or about ten seconds have passed.
template <typename Fn> bool RunUntil(Fn&& done)
{
    for (int i = 0; i < 200 && !done(); ++i)
        RunCurrentEventLoop(0.05);
    return done();
}

GtkWidget* FindMenuBar(GtkWidget* top)
{
    GtkWidget* box = top ? gtk_bin_get_child(GTK_BIN(top)) : nullptr;
    if (!box || !GTK_IS_BOX(box))
        return nullptr;
    GtkWidget* bar = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* c = children; c; c = c->next)
        if (GTK_IS_MENU_BAR(c->data))
            bar = GTK_WIDGET(c->data);
    g_list_free(children);
    return bar;
}

GtkWidget* FindItem(GtkWidget* shell, const char* label)
{
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* c = children; c && !found; c = c->next)
        if (GTK_IS_MENU_ITEM(c->data) && gtk_menu_item_get_label(GTK_MENU_ITEM(c->data)) &&
            std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(c->data))) == label)
            found = GTK_WIDGET(c->data);
    g_list_free(children);
    return found;
}

// The middle of a mapped widget on the screen.
bool ScreenCentre(GtkWidget* w, int& x, int& y)
{
    GdkWindow* window = gtk_widget_get_window(w);
    if (!window || !gtk_widget_get_mapped(w))
        return false;
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    int ox = 0, oy = 0;
    gdk_window_get_origin(window, &ox, &oy);
    x = ox + a.x + a.width / 2;
    y = oy + a.y + a.height / 2;
    return true;
}

bool Click(int x, int y)
{
    // Bounded: on a display shared with other tests, a pointer another program has grabbed never
    // arrives, and --sync would wait for ever.
    std::string cmd = "timeout -k 5 60 xdotool mousemove --sync " + std::to_string(x) + " " +
                      std::to_string(y) + " click 1";
    return std::system(cmd.c_str()) == 0;
}

TEST(SampleApplicationGtk, MenuChosenThroughTheXServerReachesItsHandler)
{
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    setenv("NO_AT_BRIDGE", "1", 0);
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));
    ASSERT_TRUE(HaveProgram("xdotool"));

    std::string error;
    ASSERT_TRUE(sample::LoadMenuBar(error)) << error;
    {
        sample::SampleApplication app;
        app.RebuildMenuBar();

        Rect content{100, 100, 300, 420};
        WindowRef w = nullptr;
        ASSERT_EQ(noErr,
                  CreateNewWindow(kDocumentWindowClass,
                                  kWindowCompositingAttribute | kWindowResizableAttribute, &content, &w));
        SetWindowTitleWithCFString(w, CFSTR("Sample application"));
        ShowWindow(w);
        SelectWindow(w);
        GtkWidget* top = static_cast<GtkWidget*>(CarbonGtkGetWidget(w));
        ASSERT_NE(nullptr, top);

        GtkWidget* bar = nullptr;
        ASSERT_TRUE(RunUntil(
            [&]
            {
                bar = FindMenuBar(top);
                return bar && gtk_widget_get_mapped(bar) && FindItem(bar, "Sample") &&
                       gtk_widget_get_mapped(FindItem(bar, "Sample"));
            }));
        RunCurrentEventLoop(0.2);
        // The menu bar comes on top of the content, which keeps its size.
        Rect now{};
        GetWindowBounds(w, kWindowContentRgn, &now);
        EXPECT_EQ(200, now.bottom - now.top);
        EXPECT_EQ(320, now.right - now.left);

        // Open "Sample" with the mouse, then choose "Ping".
        GtkWidget* title = FindItem(bar, "Sample");
        int x = 0, y = 0;
        ASSERT_TRUE(ScreenCentre(title, x, y));
        GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(title));
        ASSERT_NE(nullptr, menu);
        GtkWidget* ping = FindItem(menu, "Ping");
        ASSERT_NE(nullptr, ping);
        // A click the X server delivers before the menu bar takes pointer events is lost on a busy
        // machine; the title is clicked again while its menu has not opened.
        bool opened = false;
        for (int attempt = 0; attempt < 3 && !opened; ++attempt)
        {
            ASSERT_TRUE(Click(x, y));
            opened = RunUntil([&] { return gtk_widget_get_mapped(ping); });
        }
        ASSERT_TRUE(opened) << "the Sample menu never opened after three clicks on its title";
        RunCurrentEventLoop(0.2);
        ASSERT_TRUE(gtk_widget_get_sensitive(ping)); // the document can handle it
        ASSERT_TRUE(ScreenCentre(ping, x, y));
        ASSERT_TRUE(Click(x, y));
        EXPECT_TRUE(RunUntil([&] { return !app.fDocument.fHandled.empty(); }));
        ASSERT_EQ(1u, app.fDocument.fHandled.size());
        EXPECT_TRUE(app.fDocument.fHandled[0] == sample::kPing);

        // A real pop-up menu: once it shows, "Input 2" is clicked through the X server; the
        // choice comes back through the chain while the pop-up is up. A click the X server loses
        // (the pointer grabbed by another program on a shared display) is made again, and a
        // pop-up still up after about twenty seconds is closed, so the test ends either way.
        struct PopUpClicker
        {
            int tries = 0;
            int clicks = 0;
            int nextClick = 0; // the tick of the next click while the pop-up stays up
            bool closed = false;
        } clicker;
        guint source = g_timeout_add(
            50,
            [](gpointer data) -> gboolean
            {
                auto* c = static_cast<PopUpClicker*>(data);
                ++c->tries;
                GList* tops = gtk_window_list_toplevels();
                GtkWidget* menu = nullptr;
                for (GList* t = tops; t && !menu; t = t->next)
                {
                    GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
                    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child))
                        menu = child;
                }
                g_list_free(tops);
                if (c->tries > 400)
                {
                    if (menu)
                        gtk_menu_shell_cancel(GTK_MENU_SHELL(menu));
                    c->closed = menu != nullptr;
                    return G_SOURCE_REMOVE;
                }
                GtkWidget* item = menu ? FindItem(menu, "Input 2") : nullptr;
                int x = 0, y = 0;
                if (!item || !ScreenCentre(item, x, y) || c->tries < c->nextClick)
                    return G_SOURCE_CONTINUE;
                c->nextClick = c->tries + 60;
                std::string cmd =
                    "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
                if (g_spawn_command_line_async(cmd.c_str(), nullptr))
                    ++c->clicks;
                return G_SOURCE_CONTINUE;
            },
            &clicker);
        app.fRouting.PopupSelect(x, y);
        if (clicker.tries <= 400)
            g_source_remove(source);
        EXPECT_FALSE(clicker.closed) << "the pop-up was still up after " << clicker.clicks
                                     << " clicks on Input 2";
        EXPECT_GE(clicker.clicks, 1);
        ASSERT_EQ(1u, app.fChoices.size());
        EXPECT_EQ(102u, app.fChoices[0].value);
        EXPECT_EQ(&app.fDocument, Zorbine::ChainOfCommand::Instance()->GetGopher());

        DisposeWindow(w);
        RunCurrentEventLoop(0.1);
    }
    sample::UnloadMenuBar();
}

} // namespace

#if defined(ORVO_ADDRESS_CHECKER)
// The font configuration library and the toolkit's accessibility bridge keep blocks for the life
// of the process; the leak checker ignores them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:atk_bridge_adaptor_init\n";
}
#endif
