// The GTK 3 back end: each window is a real top-level window whose content the view tree draws
// (through the window's backing surface). GTK's mouse, key, scroll, focus and configure events
// become the input events of the queue. No C++ exception leaves a GTK callback.
//
// Placement: a window's content rectangle is where its drawing area is on the screen. The top-level
// window sits above it by the menu bar the window holds (counted once, from the area's allocation,
// or as the bar will be before it is there). Its origin comes from its own configure events and
// only moves the content; the window is moved only when the program moves its content, or to keep
// the content where it was when the menu bar comes or goes.
//
// Keyboard modifiers map once, here: Ctrl is cmdKey (the key that carries the shortcuts), Shift is
// shiftKey, Caps Lock is alphaLock, Alt is optionKey and Super (the logo key) is controlKey.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cmath>
#include <cstring>

#include "CarbonInternal.h"
#include "CoreGraphics/CGCairo.h"
#include "MenusInternal.h"

using namespace carbon;

namespace
{

struct GtkWin final : BackendWindow
{
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    // The area's place in the top-level window, from its last allocation in the box that holds it
    // under the menu bar (null before it has one).
    GtkWidget* measuredIn = nullptr;
    int insetX = 0, insetY = 0;
    // The place of the area the window was last sized and placed for.
    int placedInsetX = 0, placedInsetY = 0;
    // The top-level window's origin on the screen, from its last configure event.
    bool placed = false;
    int x = 0, y = 0;
    // Set while the content follows the window to this rectangle: nothing goes back to the window.
    bool following = false;
    Rect followed{};
    ~GtkWin() override
    {
        if (window)
        {
            gtk_widget_destroy(window);
            g_object_unref(window);
        }
    }
};

GtkWin* Win(WindowRef w)
{
    return static_cast<GtkWin*>(w->backend.get());
}

WindowRef Live(gpointer data)
{
    WindowRef w = static_cast<WindowRef>(data);
    return IsLiveWindow(w) && w->backend ? w : nullptr;
}

UInt32 Modifiers(guint state)
{
    UInt32 m = 0;
    if (state & GDK_CONTROL_MASK)
        m |= cmdKey;
    if (state & GDK_SHIFT_MASK)
        m |= shiftKey;
    if (state & GDK_LOCK_MASK)
        m |= alphaLock;
    if (state & GDK_MOD1_MASK)
        m |= optionKey;
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK))
        m |= controlKey;
    return m;
}

// Where the content area sits in the top-level window: below the menu bar the window holds, or
// will hold once it is shown.
void Inset(GtkWin* g, int* x, int* y)
{
    GtkWidget* parent = gtk_widget_get_parent(g->area);
    bool wrapped = parent != g->window;
    if (wrapped && parent == g->measuredIn)
        *x = g->insetX, *y = g->insetY;
    else
        *x = 0, *y = wrapped || !MenuBarTitles().empty() ? GtkMenuBarHeight() : 0;
}

// The frame the window manager draws around a window, last seen on any of ours (left, top, right,
// bottom in Rect's fields), for windows not yet on the screen.
Rect gFrame{};

// Moves the content to the rectangle the window now shows, without going back to the window.
void FollowWindow(WindowRef w, const Rect& r)
{
    Rect c = w->content;
    if (r.top == c.top && r.left == c.left && r.bottom == c.bottom && r.right == c.right)
        return;
    Win(w)->following = true;
    Win(w)->followed = r;
    SetWindowBounds(w, kWindowContentRgn, &r);
    if (IsLiveWindow(w) && w->backend)
        Win(w)->following = false;
}

// Screen point of an event at (x, y) in the window's content.
CGPoint ScreenPoint(WindowRef w, double x, double y)
{
    return CGPointMake(w->content.left + std::floor(x), w->content.top + std::floor(y));
}

// Click counting: presses of the same button close in time and place.
struct ClickState
{
    guint32 time = 0;
    guint button = 0;
    double x = 0, y = 0;
    UInt32 count = 0;
} gClicks;

// Decoupled mouse: the pointer is warped back to the anchor after each motion.
bool gDecoupled = false;
int gAnchorX = 0, gAnchorY = 0;
int gHideCount = 0;

GdkDevice* Pointer()
{
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

void ApplyCursor(GtkWin* g)
{
    GdkWindow* gw = g->area ? gtk_widget_get_window(g->area) : nullptr;
    if (!gw)
        return;
    GdkCursor* blank =
        gHideCount > 0 ? gdk_cursor_new_for_display(gdk_display_get_default(), GDK_BLANK_CURSOR) : nullptr;
    gdk_window_set_cursor(gw, blank);
    if (blank)
        g_object_unref(blank);
}

void ApplyCursorEverywhere()
{
    for (WindowRef w : WindowOrder())
        if (w->backend)
            ApplyCursor(Win(w));
}

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data)
{
    Guard(
        [&]
        {
            WindowRef w = Live(data);
            if (!w)
                return;
            if (!w->dirty.Empty() || !w->backing)
                RenderWindow(w);
            if (IsLiveWindow(w) && w->backing)
            {
                cairo_set_source_surface(cr, w->backing, 0, 0);
                cairo_paint(cr);
            }
        });
    return TRUE;
}

// The last button press, until a pop-up menu takes it as the event that asked for it (the press
// reaches the program through its event queue, after GTK has finished with it) or a key press
// makes it stale.
GdkEvent* gLastPress = nullptr;

void ForgetLastPress()
{
    if (gLastPress)
        gdk_event_free(gLastPress);
    gLastPress = nullptr;
}

gboolean OnButtonPress(GtkWidget*, GdkEventButton* ev, gpointer data)
{
    Guard(
        [&]
        {
            WindowRef w = Live(data);
            if (!w || ev->type != GDK_BUTTON_PRESS)
                return; // the extra double- and triple-click events are counted below instead
            ForgetLastPress();
            gLastPress = gdk_event_copy(reinterpret_cast<GdkEvent*>(ev));
            gint interval = 400, distance = 5;
            g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &interval,
                         "gtk-double-click-distance", &distance, nullptr);
            bool again = gClicks.count > 0 && ev->button == gClicks.button &&
                         ev->time - gClicks.time <= static_cast<guint32>(interval) &&
                         std::fabs(ev->x_root - gClicks.x) <= distance &&
                         std::fabs(ev->y_root - gClicks.y) <= distance;
            gClicks = ClickState{ev->time, ev->button, ev->x_root, ev->y_root, again ? gClicks.count + 1 : 1};
            CarbonInjectMouseDown(ScreenPoint(w, ev->x, ev->y), Modifiers(ev->state), gClicks.count);
        });
    return TRUE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* ev, gpointer data)
{
    Guard(
        [&]
        {
            if (WindowRef w = Live(data))
                CarbonInjectMouseUp(ScreenPoint(w, ev->x, ev->y), Modifiers(ev->state));
        });
    return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* ev, gpointer data)
{
    Guard(
        [&]
        {
            WindowRef w = Live(data);
            if (!w)
                return;
            if (gDecoupled)
            {
                int dx = static_cast<int>(std::lround(ev->x_root)) - gAnchorX;
                int dy = static_cast<int>(std::lround(ev->y_root)) - gAnchorY;
                if (dx == 0 && dy == 0)
                    return; // the motion of our own warp
                if (GdkDevice* p = Pointer())
                    gdk_device_warp(p, gdk_window_get_screen(ev->window), gAnchorX, gAnchorY);
                CarbonInjectMouseMoveBy(dx, dy, Modifiers(ev->state));
                return;
            }
            CarbonInjectMouseMove(ScreenPoint(w, ev->x, ev->y), Modifiers(ev->state));
        });
    return TRUE;
}

gboolean OnScroll(GtkWidget*, GdkEventScroll* ev, gpointer data)
{
    Guard(
        [&]
        {
            WindowRef w = Live(data);
            if (!w)
                return;
            EventMouseWheelAxis axis = kEventMouseWheelAxisY;
            SInt32 delta = 0;
            switch (ev->direction)
            {
            case GDK_SCROLL_UP:
                delta = 1;
                break;
            case GDK_SCROLL_DOWN:
                delta = -1;
                break;
            case GDK_SCROLL_LEFT:
                axis = kEventMouseWheelAxisX, delta = 1;
                break;
            case GDK_SCROLL_RIGHT:
                axis = kEventMouseWheelAxisX, delta = -1;
                break;
            case GDK_SCROLL_SMOOTH:
                if (ev->delta_y != 0)
                    delta = ev->delta_y < 0 ? 1 : -1;
                else if (ev->delta_x != 0)
                    axis = kEventMouseWheelAxisX, delta = ev->delta_x < 0 ? 1 : -1;
                break;
            }
            if (delta)
                CarbonInjectMouseWheel(ScreenPoint(w, ev->x, ev->y), axis, delta, Modifiers(ev->state));
        });
    return TRUE;
}

// The classic character code of a key, and its text.
UInt8 CharCode(guint keyval, gunichar uc)
{
    switch (keyval)
    {
    case GDK_KEY_Return:
        return 13;
    case GDK_KEY_KP_Enter:
        return 3;
    case GDK_KEY_BackSpace:
        return 8;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
        return 9;
    case GDK_KEY_Escape:
        return 27;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
        return 127;
    case GDK_KEY_Left:
        return 28;
    case GDK_KEY_Right:
        return 29;
    case GDK_KEY_Up:
        return 30;
    case GDK_KEY_Down:
        return 31;
    case GDK_KEY_Home:
        return 1;
    case GDK_KEY_End:
        return 4;
    case GDK_KEY_Page_Up:
        return 11;
    case GDK_KEY_Page_Down:
        return 12;
    }
    return uc > 0 && uc < 128 ? static_cast<UInt8>(uc) : 0;
}

gboolean OnKeyPress(GtkWidget*, GdkEventKey* ev, gpointer data)
{
    gboolean handled = FALSE;
    Guard(
        [&]
        {
            if (!Live(data))
                return;
            if (ev->is_modifier)
                return;
            ForgetLastPress();
            gunichar uc = gdk_keyval_to_unicode(ev->keyval);
            UInt8 code = CharCode(ev->keyval, uc);
            char text[8] = {0};
            if (code && code < 32)
                text[0] = static_cast<char>(code);
            else if (code == 127)
                text[0] = 127;
            else if (uc)
                g_unichar_to_utf8(uc, text);
            CarbonInjectKey(text, code, ev->hardware_keycode & 0xFF, Modifiers(ev->state));
            handled = TRUE;
        });
    return handled;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data)
{
    Guard(
        [&]
        {
            if (WindowRef w = Live(data))
                CarbonInjectCloseBox(w);
        });
    return TRUE; // the window goes only when its owner disposes of it
}

gboolean CheckAppInactive(gpointer)
{
    Guard(
        []
        {
            bool any = false;
            for (WindowRef w : WindowOrder())
                if (w->backend && Win(w)->window && gtk_window_is_active(GTK_WINDOW(Win(w)->window)))
                    any = true;
            if (!any && Input().appActive)
                CarbonInjectAppActivation(false);
        });
    return G_SOURCE_REMOVE;
}

// Set while a window the window system focused is made the front one: it is not presented again.
// Presenting it would ask the X server for the focus once more, and with several windows, focus
// requests still queued would hand the focus round them for ever.
bool gFollowingFocus = false;

gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer data)
{
    Guard(
        [&]
        {
            WindowRef w = Live(data);
            if (!w)
                return;
            if (!Input().appActive)
                CarbonInjectAppActivation(true);
            if (FrontWindow() != w && w->visible)
            {
                gFollowingFocus = true;
                try
                {
                    SelectWindow(w);
                }
                catch (...)
                {
                    gFollowingFocus = false;
                    throw;
                }
                gFollowingFocus = false;
            }
        });
    return FALSE;
}

gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer)
{
    g_idle_add(CheckAppInactive, nullptr);
    return FALSE;
}

void PlaceWindow(WindowRef w, bool force);

// The window moved or changed size (or was restacked): its origin is taken as the window manager
// reports it, and the content follows. Nothing is moved in answer.
gboolean OnConfigure(GtkWidget*, GdkEventConfigure* ev, gpointer data)
{
    Guard(
        [&]
        {
            WindowRef w = Live(data);
            if (!w)
                return;
            GtkWin* g = Win(w);
            if (!gtk_widget_get_mapped(g->window))
                return;
            g->placed = true;
            g->x = ev->x;
            g->y = ev->y;
            GdkWindow* gw = gtk_widget_get_window(g->window);
            if (gw && gtk_window_get_decorated(GTK_WINDOW(g->window)))
            {
                GdkRectangle frame{};
                gdk_window_get_frame_extents(gw, &frame);
                int width = gdk_window_get_width(gw), height = gdk_window_get_height(gw);
                Rect seen{static_cast<short>(ev->y - frame.y), static_cast<short>(ev->x - frame.x),
                          static_cast<short>(frame.y + frame.height - ev->y - height),
                          static_cast<short>(frame.x + frame.width - ev->x - width)};
                if (seen.top >= 0 && seen.left >= 0 && seen.bottom >= 0 && seen.right >= 0)
                    gFrame = seen;
            }
            Rect c = w->content;
            int left = ev->x + g->placedInsetX, top = ev->y + g->placedInsetY;
            FollowWindow(w, Rect{static_cast<short>(top), static_cast<short>(left),
                                 static_cast<short>(top + c.bottom - c.top),
                                 static_cast<short>(left + c.right - c.left)});
        });
    return FALSE;
}

// Places the window once GTK has finished the allocation that asked for it (a new size asked for
// inside an allocation is not taken).
gboolean PlaceLater(gpointer data)
{
    Guard(
        [&]
        {
            WindowRef w = static_cast<WindowRef>(data);
            if (IsLiveWindow(w) && w->backend)
                PlaceWindow(w, false);
        });
    CFRelease(static_cast<WindowRef>(data));
    return G_SOURCE_REMOVE;
}

void OnSizeAllocate(GtkWidget*, GdkRectangle* alloc, gpointer data)
{
    Guard(
        [&]
        {
            WindowRef w = Live(data);
            if (!w || alloc->width <= 1 || alloc->height <= 1)
                return;
            GtkWin* g = Win(w);
            GtkWidget* parent = gtk_widget_get_parent(g->area);
            if (parent == g->window)
            {
                if (g->placedInsetY != 0)
                    return; // the menu bar is still to come: the window is already sized for it
            }
            else
            {
                g->measuredIn = parent;
                g->insetX = alloc->x;
                g->insetY = alloc->y;
            }
            if (alloc->x != g->placedInsetX || alloc->y != g->placedInsetY)
            {
                // The menu bar came, went or took another height: the content stays where it is
                // and keeps its size; the window takes the bar.
                CFRetain(w);
                g_idle_add(PlaceLater, w);
                return;
            }
            Rect c = w->content;
            FollowWindow(w, Rect{c.top, c.left, static_cast<short>(c.top + alloc->height),
                                 static_cast<short>(c.left + alloc->width)});
        });
}

// The help tag of the deepest visible view under the point that has one.
CFStringRef HelpAt(HIViewRef v, HIPoint p)
{
    if (!v->visible)
        return nullptr;
    for (auto it = v->children.rbegin(); it != v->children.rend(); ++it)
    {
        HIViewRef c = *it;
        HIPoint local{p.x - c->frame.origin.x, p.y - c->frame.origin.y};
        if (local.x >= 0 && local.y >= 0 && local.x < c->frame.size.width && local.y < c->frame.size.height)
        {
            if (CFStringRef s = HelpAt(c, local))
                return s;
            if (c->visible)
                return c->helpShort ? c->helpShort : c->helpLong;
        }
    }
    return nullptr;
}

gboolean OnQueryTooltip(GtkWidget*, gint x, gint y, gboolean, GtkTooltip* tip, gpointer data)
{
    gboolean show = FALSE;
    Guard(
        [&]
        {
            WindowRef w = Live(data);
            if (!w || !w->root)
                return;
            CFStringRef s =
                HelpAt(w->root, HIPoint{static_cast<CGFloat>(x), static_cast<CGFloat>(y + w->titleBar)});
            if (!s)
                return;
            std::string text = cfpriv::ToUtf8(s);
            gtk_tooltip_set_text(tip, text.c_str());
            show = TRUE;
        });
    return show;
}

class GtkBackend final : public Backend
{
public:
    CarbonBackendKind Kind() const override { return kCarbonBackendGtk; }

    Rect ScreenBounds() override { return MonitorRect(false); }
    Rect AvailableBounds() override { return MonitorRect(true); }
    short TitleBarHeight(WindowRef) override { return 0; } // the window manager draws the frame

    void WindowCreated(WindowRef w) override
    {
        auto g = std::make_unique<GtkWin>();
        g->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(g->window);
        GtkWindow* win = GTK_WINDOW(g->window);
        gtk_window_set_gravity(win, GDK_GRAVITY_STATIC);
        if (w->windowClass == kFloatingWindowClass || w->windowClass == kUtilityWindowClass)
        {
            gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
            gtk_window_set_keep_above(win, TRUE);
        }
        g->area = gtk_drawing_area_new();
        gtk_widget_set_can_focus(g->area, TRUE);
        gtk_widget_add_events(g->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                           GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                           GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
        gtk_widget_set_has_tooltip(g->area, TRUE);
        gtk_container_add(GTK_CONTAINER(g->window), g->area);
        g_signal_connect(g->area, "draw", G_CALLBACK(OnDraw), w);
        g_signal_connect(g->area, "button-press-event", G_CALLBACK(OnButtonPress), w);
        g_signal_connect(g->area, "button-release-event", G_CALLBACK(OnButtonRelease), w);
        g_signal_connect(g->area, "motion-notify-event", G_CALLBACK(OnMotion), w);
        g_signal_connect(g->area, "scroll-event", G_CALLBACK(OnScroll), w);
        g_signal_connect(g->area, "size-allocate", G_CALLBACK(OnSizeAllocate), w);
        g_signal_connect(g->area, "query-tooltip", G_CALLBACK(OnQueryTooltip), w);
        g_signal_connect(g->window, "key-press-event", G_CALLBACK(OnKeyPress), w);
        g_signal_connect(g->window, "delete-event", G_CALLBACK(OnDelete), w);
        g_signal_connect(g->window, "focus-in-event", G_CALLBACK(OnFocusIn), w);
        g_signal_connect(g->window, "focus-out-event", G_CALLBACK(OnFocusOut), w);
        g_signal_connect(g->window, "configure-event", G_CALLBACK(OnConfigure), w);
        w->backend = std::move(g);
        WindowTitleChanged(w);
        PlaceWindow(w, true);
    }

    void WindowDisposed(WindowRef w) override
    {
        GtkWin* g = Win(w);
        if (!g || !g->window)
            return;
        g_signal_handlers_disconnect_by_data(g->window, w);
        g_signal_handlers_disconnect_by_data(g->area, w);
        gtk_widget_destroy(g->window);
        g_object_unref(g->window);
        g->window = nullptr;
        g->area = nullptr;
    }

    void WindowShown(WindowRef w, bool shown) override
    {
        GtkWin* g = Win(w);
        if (!g || !g->window)
            return;
        if (shown)
        {
            // A window shown again is placed anew, where its content is.
            PlaceWindow(w, true);
            gtk_widget_show_all(g->window);
            ApplyCursor(g);
        }
        else
            gtk_widget_hide(g->window);
    }

    void WindowBoundsChanged(WindowRef w) override { PlaceWindow(w, false); }

    void WindowTitleChanged(WindowRef w) override
    {
        GtkWin* g = Win(w);
        if (!g || !g->window)
            return;
        GtkWindow* win = GTK_WINDOW(g->window);
        std::string title = w->title ? cfpriv::ToUtf8(w->title) : std::string();
        gtk_window_set_title(win, title.c_str());
        gtk_window_set_decorated(win, !(w->attributes & kWindowNoTitleBarAttribute) && !w->fullScreen);
        gtk_window_set_deletable(win, (w->attributes & kWindowCloseBoxAttribute) != 0);
        gtk_window_set_resizable(win, (w->attributes & kWindowResizableAttribute) != 0 || w->fullScreen);
        if (w->fullScreen)
            gtk_window_fullscreen(win);
    }

    void WindowOrderChanged(WindowRef w) override
    {
        GtkWin* g = Win(w);
        if (g && g->window && w->visible && !gFollowingFocus)
            gtk_window_present(GTK_WINDOW(g->window));
    }

    void WindowPainted(WindowRef w, const HIRect& area) override
    {
        GtkWin* g = Win(w);
        if (!g || !g->area)
            return;
        gtk_widget_queue_draw_area(
            g->area, static_cast<int>(area.origin.x), static_cast<int>(area.origin.y) - w->titleBar,
            static_cast<int>(std::ceil(area.size.width)), static_cast<int>(std::ceil(area.size.height)));
    }

    bool CanWait() const override { return true; }

    Rect FrameOutsets(WindowRef w) override;

    cairo_surface_t* CaptureWindow(WindowRef w) override
    {
        GtkWin* g = Win(w);
        if (!g || !g->area || !gtk_widget_get_mapped(g->area))
            return nullptr;
        GdkWindow* gw = gtk_widget_get_window(g->area);
        if (!gw)
            return nullptr;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_process_updates(gw, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gdk_display_sync(gdk_display_get_default());
        int width = gdk_window_get_width(gw), height = gdk_window_get_height(gw);
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(image);
        gdk_cairo_set_source_window(cr, gw, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        return image;
    }

private:
    Rect MonitorRect(bool workArea)
    {
        GdkDisplay* d = gdk_display_get_default();
        GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
        if (!m && d)
            m = gdk_display_get_monitor(d, 0);
        GdkRectangle r{0, 0, 1440, 900};
        if (m)
        {
            if (workArea)
                gdk_monitor_get_workarea(m, &r);
            else
                gdk_monitor_get_geometry(m, &r);
        }
        return Rect{static_cast<short>(r.y), static_cast<short>(r.x), static_cast<short>(r.y + r.height),
                    static_cast<short>(r.x + r.width)};
    }
};

// Puts the window where the program wants its content: the window's size is the content's plus the
// menu bar; the window moves only when that differs from where it is (or when forced, for a window
// about to be shown). Nothing goes back while the content follows the window.
void PlaceWindow(WindowRef w, bool force)
{
    GtkWin* g = Win(w);
    if (!g || !g->window)
        return;
    const Rect& c = w->content;
    const Rect& f = g->followed;
    if (g->following && c.top == f.top && c.left == f.left && c.bottom == f.bottom && c.right == f.right)
        return;
    int width = w->content.right - w->content.left, height = w->content.bottom - w->content.top;
    bool resizable = (w->attributes & kWindowResizableAttribute) != 0 || w->fullScreen;
    int ix = 0, iy = 0;
    Inset(g, &ix, &iy);
    g->placedInsetX = ix;
    g->placedInsetY = iy;
    gtk_widget_set_size_request(g->area, resizable ? 1 : width, resizable ? 1 : height);
    gtk_window_resize(GTK_WINDOW(g->window), width + ix, height + iy);
    int x = w->content.left - ix, y = w->content.top - iy;
    if (force || !g->placed || x != g->x || y != g->y)
        gtk_window_move(GTK_WINDOW(g->window), x, y);
}

Rect GtkBackend::FrameOutsets(WindowRef w)
{
    GtkWin* g = Win(w);
    if (!g || !g->window)
        return Rect{};
    int ix = 0, iy = 0;
    Inset(g, &ix, &iy);
    bool decorated = gtk_window_get_decorated(GTK_WINDOW(g->window));
    Rect frame = decorated ? gFrame : Rect{};
    return Rect{static_cast<short>(frame.top + iy), static_cast<short>(frame.left + ix), frame.bottom,
                frame.right};
}

void HookHide(void*)
{
    Guard(
        []
        {
            ++gHideCount;
            ApplyCursorEverywhere();
        });
}

void HookShow(void*)
{
    Guard(
        []
        {
            if (gHideCount > 0)
                --gHideCount;
            ApplyCursorEverywhere();
        });
}

void HookAssociate(void*, bool connected)
{
    Guard(
        [&]
        {
            GdkDevice* p = Pointer();
            GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
            if (!connected && !gDecoupled)
            {
                gDecoupled = true;
                if (p)
                    gdk_device_get_position(p, nullptr, &gAnchorX, &gAnchorY);
                WindowRef w = Input().captureWindow ? Input().captureWindow : FrontWindow();
                if (seat && w && w->backend && Win(w)->area)
                    if (GdkWindow* gw = gtk_widget_get_window(Win(w)->area))
                        gdk_seat_grab(seat, gw, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, nullptr, nullptr,
                                      nullptr, nullptr);
            }
            else if (connected && gDecoupled)
            {
                gDecoupled = false;
                if (seat)
                    gdk_seat_ungrab(seat);
            }
        });
}

} // namespace

namespace carbon
{

Backend* MakeGtkBackend()
{
    if (!gtk_init_check(nullptr, nullptr))
        return nullptr;
    static CGCairoCursorHooks hooks{HookHide, HookShow, HookAssociate, nullptr};
    CGCairoSetCursorHooks(&hooks);
    return new GtkBackend;
}

GdkEvent* GtkTakeLastPress()
{
    GdkEvent* press = gLastPress;
    gLastPress = nullptr;
    // A press that the user's later input (a click elsewhere, in a menu bar, say) has followed by
    // more than a click lasts no longer asked for anything: a grab on its time would be refused.
    constexpr guint32 kClickMs = 2000;
    GdkDisplay* display = gdk_display_get_default();
    if (press && display && GDK_IS_X11_DISPLAY(display) &&
        gdk_x11_display_get_user_time(display) - gdk_event_get_time(press) > kClickMs)
    {
        gdk_event_free(press);
        press = nullptr;
    }
    return press;
}

} // namespace carbon

extern "C"
{

    void* CarbonGtkGetWidget(WindowRef window)
    {
        if (!IsLiveWindow(window) || CurrentBackend()->Kind() != kCarbonBackendGtk || !window->backend)
            return nullptr;
        return Win(window)->window;
    }

    unsigned long CarbonGtkGetXWindow(WindowRef window)
    {
#ifdef GDK_WINDOWING_X11
        GtkWidget* widget = static_cast<GtkWidget*>(CarbonGtkGetWidget(window));
        if (!widget)
            return 0;
        GdkWindow* gw = gtk_widget_get_window(widget);
        if (gw && GDK_IS_X11_WINDOW(gw))
            return GDK_WINDOW_XID(gw);
#else
        (void)window;
#endif
        return 0;
    }

} // extern "C"
