// GTK menus: every window of the program gets a real menu bar built from the menu bar's titles,
// and pop-up menus are real pop-up menus. The GTK menus are rebuilt from the model when it changes
// (when the loop next runs, never while a menu is open); before a menu opens, its items get their
// status updates and the open menu shows the result. No C++ exception leaves a GTK callback.
#include <gtk/gtk.h>

#include "CarbonInternal.h"
#include "MenusInternal.h"

using namespace carbon;

namespace
{

const char* const kBoxKey = "orvo-menu-box";
const char* const kMenuKey = "orvo-menu-ref";

bool gRebuildScheduled = false;
bool gHookInstalled = false;
int gOpenMenus = 0; // GTK menus shown at the moment
bool gUpdatingStatus = false;

struct ItemRef
{
    MenuRef menu;
    MenuItemIndex item;
    long* chosen; // pop-ups: where the choice is noted
};

void FreeItemRef(gpointer data, GClosure*)
{
    auto* r = static_cast<ItemRef*>(data);
    if (IsLiveMenu(r->menu))
        ReleaseMenu(r->menu);
    delete r;
}

void ReleaseMenuData(gpointer data)
{
    MenuRef m = static_cast<MenuRef>(data);
    if (IsLiveMenu(m))
        ReleaseMenu(m);
}

void OnItemActivate(GtkMenuItem*, gpointer data)
{
    Guard(
        [&]
        {
            auto* r = static_cast<ItemRef*>(data);
            if (!MenuItemChoosable(r->menu, r->item))
                return;
            if (r->chosen)
                *r->chosen = (long(UInt16(r->menu->id)) << 16) | r->item;
            MenuSendCommand(r->menu, r->item);
        });
}

guint KeyvalOf(const OpaqueMenuRef::Item& i)
{
    if (!i.key || i.virtualKey)
        return 0;
    return gdk_keyval_to_lower(gdk_unicode_to_keyval(i.key));
}

GdkModifierType AccelMods(const OpaqueMenuRef::Item& i)
{
    unsigned m = 0;
    if (!(i.modifiers & kMenuNoCommandModifier))
        m |= GDK_CONTROL_MASK;
    if (i.modifiers & kMenuShiftModifier)
        m |= GDK_SHIFT_MASK;
    if (i.modifiers & kMenuOptionModifier)
        m |= GDK_MOD1_MASK;
    if (i.modifiers & kMenuControlModifier)
        m |= GDK_SUPER_MASK;
    return GdkModifierType(m);
}

// Shows the model's enabled and check states on the items of an open GTK menu.
void RefreshShown(GtkWidget* gtkMenu, MenuRef m)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtkMenu));
    MenuItemIndex index = 1;
    for (GList* c = children; c && index <= m->items.size(); c = c->next, ++index)
    {
        const OpaqueMenuRef::Item& item = m->items[index - 1];
        GtkWidget* w = GTK_WIDGET(c->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(w))
            continue;
        gtk_widget_set_sensitive(w, m->enabled && item.enabled);
        if (GTK_IS_CHECK_MENU_ITEM(w))
        {
            g_signal_handlers_block_matched(w, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)OnItemActivate,
                                            nullptr);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
            g_signal_handlers_unblock_matched(w, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)OnItemActivate,
                                              nullptr);
        }
    }
    g_list_free(children);
}

void OnMenuShow(GtkWidget* gtkMenu, gpointer)
{
    ++gOpenMenus;
    Guard(
        [&]
        {
            MenuRef m = static_cast<MenuRef>(g_object_get_data(G_OBJECT(gtkMenu), kMenuKey));
            if (!IsLiveMenu(m))
                return;
            gUpdatingStatus = true;
            CarbonMenuOpen(m);
            gUpdatingStatus = false;
            if (IsLiveMenu(m))
                RefreshShown(gtkMenu, m);
        });
}

void OnMenuHide(GtkWidget*, gpointer)
{
    if (gOpenMenus > 0)
        --gOpenMenus;
}

GtkWidget* BuildMenu(MenuRef m, long* chosen, int depth)
{
    GtkWidget* menu = gtk_menu_new();
    RetainMenu(m);
    g_object_set_data_full(G_OBJECT(menu), kMenuKey, m, ReleaseMenuData);
    g_signal_connect(menu, "show", G_CALLBACK(OnMenuShow), nullptr);
    g_signal_connect(menu, "hide", G_CALLBACK(OnMenuHide), nullptr);
    for (MenuItemIndex index = 1; index <= m->items.size(); ++index)
    {
        const OpaqueMenuRef::Item& item = m->items[index - 1];
        GtkWidget* w;
        if (item.attributes & kMenuItemAttrSeparator)
        {
            w = gtk_separator_menu_item_new();
        }
        else
        {
            w = item.checked ? gtk_check_menu_item_new_with_label(item.text.c_str())
                             : gtk_menu_item_new_with_label(item.text.c_str());
            if (item.checked)
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), TRUE);
            gtk_widget_set_sensitive(w, m->enabled && item.enabled);
            if (guint key = KeyvalOf(item))
                if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(w)); label && GTK_IS_ACCEL_LABEL(label))
                    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, AccelMods(item));
            MenuRef sub = MenuItemSubmenu(m, index);
            if (sub && depth < 16)
            {
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), BuildMenu(sub, chosen, depth + 1));
            }
            else if (!sub)
            {
                RetainMenu(m);
                g_signal_connect_data(w, "activate", G_CALLBACK(OnItemActivate),
                                      new ItemRef{m, index, chosen}, FreeItemRef, GConnectFlags(0));
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    return menu;
}

GtkWidget* BuildMenuBar()
{
    GtkWidget* bar = gtk_menu_bar_new();
    for (MenuRef m : MenuBarTitles())
    {
        GtkWidget* title = gtk_menu_item_new_with_label(m->title.c_str());
        gtk_widget_set_sensitive(title, MenuTitleEnabled(m));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), BuildMenu(m, nullptr, 0));
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
    }
    gtk_widget_show_all(bar);
    return bar;
}

// Our windows hold a drawing area, or our box around it with the menu bar. The window places itself
// when the bar comes (its content stays where it is and keeps its size).
void SyncWindow(GtkWindow* win)
{
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(win));
    if (!child)
        return;
    GtkWidget* box = nullptr;
    if (g_object_get_data(G_OBJECT(child), kBoxKey))
    {
        box = child;
    }
    else if (GTK_IS_DRAWING_AREA(child))
    {
        if (MenuBarTitles().empty())
            return;
        g_object_ref(child);
        gtk_container_remove(GTK_CONTAINER(win), child);
        box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        g_object_set_data(G_OBJECT(box), kBoxKey, GINT_TO_POINTER(1));
        gtk_box_pack_end(GTK_BOX(box), child, TRUE, TRUE, 0);
        g_object_unref(child);
        gtk_container_add(GTK_CONTAINER(win), box);
        gtk_widget_show(box);
        gtk_widget_grab_focus(child);
    }
    else
    {
        return;
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* c = children; c; c = c->next)
        if (GTK_IS_MENU_BAR(c->data))
            gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    GtkWidget* bar = BuildMenuBar();
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
}

gboolean Rebuild(gpointer)
{
    if (gOpenMenus > 0)
        return G_SOURCE_CONTINUE; // try again once the menu has closed
    gRebuildScheduled = false;
    Guard(
        []
        {
            GList* tops = gtk_window_list_toplevels();
            for (GList* t = tops; t; t = t->next)
                if (GTK_IS_WINDOW(t->data) &&
                    gtk_window_get_window_type(GTK_WINDOW(t->data)) == GTK_WINDOW_TOPLEVEL)
                    SyncWindow(GTK_WINDOW(t->data));
            g_list_free(tops);
        });
    return G_SOURCE_REMOVE;
}

void Schedule()
{
    if (gRebuildScheduled || gUpdatingStatus)
        return;
    gRebuildScheduled = true;
    g_timeout_add(20, Rebuild, nullptr);
}

gboolean OnAnyMap(GSignalInvocationHint*, guint n, const GValue* params, gpointer)
{
    if (n > 0 && gdk_display_get_default())
    {
        GObject* o = static_cast<GObject*>(g_value_get_object(&params[0]));
        if (o && GTK_IS_WINDOW(o) && gtk_window_get_window_type(GTK_WINDOW(o)) == GTK_WINDOW_TOPLEVEL)
        {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(o));
            if (child && GTK_IS_DRAWING_AREA(child) && !MenuBarTitles().empty())
                Schedule();
        }
    }
    return TRUE;
}

void OnPopUpDeactivate(GtkMenuShell*, gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

} // namespace

namespace carbon
{

void GtkMenuBarChanged()
{
    if (!gHookInstalled)
    {
        gHookInstalled = true;
        g_type_class_ref(GTK_TYPE_WIDGET); // kept: the hook lives as long as the process
        g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, OnAnyMap, nullptr, nullptr);
    }
    if (gdk_display_get_default())
        Schedule();
}

int GtkMenuBarHeight()
{
    if (MenuBarTitles().empty() || !gdk_display_get_default())
        return 0;
    // One row of titles whatever they say: measured once on a bar of one title.
    static int height = -1;
    if (height < 0)
    {
        GtkWidget* bar = gtk_menu_bar_new();
        g_object_ref_sink(bar);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), gtk_menu_item_new_with_label("File"));
        gtk_widget_show_all(bar);
        gtk_widget_get_preferred_height(bar, nullptr, &height);
        gtk_widget_destroy(bar);
        g_object_unref(bar);
    }
    return height;
}

long GtkPopUpMenuSelect(MenuRef menu, short top, short left, short popUpItem)
{
    long chosen = 0;
    GtkWidget* gtkMenu = BuildMenu(menu, &chosen, 0);
    g_object_ref_sink(gtkMenu);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    gulong id = g_signal_connect(gtkMenu, "deactivate", G_CALLBACK(OnPopUpDeactivate), loop);
    GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
    GdkRectangle at{left, top, 1, 1};
    if (popUpItem > 0)
    {
        GList* children = gtk_container_get_children(GTK_CONTAINER(gtkMenu));
        if (GList* c = g_list_nth(children, guint(popUpItem - 1)))
            gtk_menu_shell_select_item(GTK_MENU_SHELL(gtkMenu), GTK_WIDGET(c->data));
        g_list_free(children);
    }
    // The event that asked for the menu lets GTK take its grab and tells it when the click began,
    // so that the release of the click that opened the menu chooses nothing. A click reaches the
    // program through its event queue, after GTK has finished with it: then its press is the one
    // kept for this.
    GdkEvent* trigger = gtk_get_current_event();
    if (GdkEvent* press = GtkTakeLastPress())
    {
        if (trigger)
            gdk_event_free(press);
        else
            trigger = press;
    }
    gtk_menu_popup_at_rect(GTK_MENU(gtkMenu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
    if (trigger)
        gdk_event_free(trigger);
    if (gtk_widget_get_visible(gtkMenu))
        g_main_loop_run(loop);
    g_signal_handler_disconnect(gtkMenu, id);
    g_main_loop_unref(loop);
    gtk_widget_destroy(gtkMenu);
    g_object_unref(gtkMenu);
    return chosen;
}

} // namespace carbon
