// The class library's windows on the platform's window system: each shown window is a platform
// window (a real top-level window under the display back end, an image offscreen) whose content
// view replays the window's record of drawing operations. Mouse and key events come back through
// the platform's event queue (LEventDispatcher::TakePlatformEvent); the close box and the moves
// the user makes come to the window here.
#include <pango/pangocairo.h>

#include <algorithm>

#include "Carbon/Carbon.h"
#include "CoreGraphics/CGCairo.h"
#include "PowerPlant/LWindow.h"

namespace
{
// UpdatePlatformWindows decides by this whether to redraw. A field added to LDrawOp must be
// compared here too, or a change in that field alone would not reach the display.
bool SameOp(const LDrawOp& a, const LDrawOp& b)
{
    return a.kind == b.kind && a.rect.top == b.rect.top && a.rect.left == b.rect.left &&
           a.rect.bottom == b.rect.bottom && a.rect.right == b.rect.right && a.color.red == b.color.red &&
           a.color.green == b.color.green && a.color.blue == b.color.blue && a.text == b.text &&
           a.traitsID == b.traitsID && a.alignLeft == b.alignLeft;
}

bool SameDrawing(const std::vector<LDrawOp>& a, const std::vector<LDrawOp>& b)
{
    // The sizes are compared first because this form of std::equal reads as many items from b as a
    // holds.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameOp);
}

void SetColor(cairo_t* cr, const RGBColor& c)
{
    // Channels run from 0 to 65535 and cairo wants 0 to 1, so 61166 becomes about 0.933.
    cairo_set_source_rgb(cr, c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0);
}

// Text wrapped at word boundaries to the rectangle's width, each line centred (or from the left),
// the block centred vertically and clipped to the rectangle.
void DrawTextBox(cairo_t* cr, const LDrawOp& op)
{
    const int width = op.rect.right - op.rect.left;
    const int height = op.rect.bottom - op.rect.top;
    if (op.text.empty() || width <= 0 || height <= 0)
        return;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    // An absolute size is in device units times PANGO_SCALE, so size 12 means 12 pixels, not
    // points. The record holds only the traits ID; its size is looked up at replay.
    pango_font_description_set_absolute_size(font, UTextTraits::GetTraitsSize(op.traitsID) * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description, so this one can be freed at once.
    pango_font_description_free(font);
    pango_layout_set_text(layout, op.text.c_str(), int(op.text.size()));
    pango_layout_set_width(layout, width * PANGO_SCALE);
    // A word wider than the whole line is broken between characters.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, op.alignLeft ? PANGO_ALIGN_LEFT : PANGO_ALIGN_CENTER);
    int textWidth = 0, textHeight = 0;
    // Measured after font, width and wrapping are set, so the height counts the wrapped lines.
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    cairo_save(cr);
    cairo_rectangle(cr, op.rect.left, op.rect.top, width, height);
    cairo_clip(cr);
    SetColor(cr, op.color);
    // A 16-pixel block in a 40-pixel rectangle starts 12 down. A block taller than the rectangle
    // starts at its top and loses its lower part to the clip.
    cairo_move_to(cr, op.rect.left, op.rect.top + std::max(0, (height - textHeight) / 2));
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

void DrawPicture(cairo_t* cr, const LDrawOp& op)
{
    const int width = op.rect.right - op.rect.left;
    const int height = op.rect.bottom - op.rect.top;
    // For a file it can't load, cairo returns an error surface rather than null. The status test
    // then skips the drawing, and the destroy at the end still applies.
    cairo_surface_t* image = cairo_image_surface_create_from_png(op.text.c_str());
    const int iw = cairo_image_surface_get_width(image);
    const int ih = cairo_image_surface_get_height(image);
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && iw > 0 && ih > 0 && width > 0 && height > 0)
    {
        cairo_save(cr);
        cairo_rectangle(cr, op.rect.left, op.rect.top, width, height);
        cairo_clip(cr);
        // The origin moves before the scaling, so the rectangle's corner is not scaled. A 64-pixel
        // icon in a 32-pixel rectangle gets the factor 0.5, while a picture stays at factor 1 and
        // is cut by the clip.
        cairo_translate(cr, op.rect.left, op.rect.top);
        if (op.kind == LDrawOp::kIcon)
            cairo_scale(cr, double(width) / iw, double(height) / ih);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(image);
}

// The window's port on the screen, at least one pixel each way.
Rect PortOnScreen(const LWindow& w)
{
    Rect r;
    w.GetGlobalBounds(r);
    // A layout may give a width or height of 0; an empty port at left 100 then becomes 100 to 101.
    r.right = std::max<short>(r.right, short(r.left + 1));
    r.bottom = std::max<short>(r.bottom, short(r.top + 1));
    return r;
}

// Operations are painted in recorded order, so later ones cover earlier ones.
void Replay(cairo_t* cr, const std::vector<LDrawOp>& drawing)
{
    for (const LDrawOp& op : drawing)
        switch (op.kind)
        {
        case LDrawOp::kFillRect:
            SetColor(cr, op.color);
            cairo_rectangle(cr, op.rect.left, op.rect.top, op.rect.right - op.rect.left,
                            op.rect.bottom - op.rect.top);
            cairo_fill(cr);
            break;
        case LDrawOp::kLine:
            // A one-pixel line through the pixel centres, both ends included.
            SetColor(cr, op.color);
            cairo_set_line_width(cr, 1);
            // The square cap adds half a pixel at each end: a line from 0 to 9 runs from 0.5 to
            // 9.5 and covers ten whole pixels, 0 to 9.
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
            cairo_move_to(cr, op.rect.left + 0.5, op.rect.top + 0.5);
            cairo_line_to(cr, op.rect.right + 0.5, op.rect.bottom + 0.5);
            cairo_stroke(cr);
            break;
        case LDrawOp::kText:
            DrawTextBox(cr, op);
            break;
        case LDrawOp::kPicture:
        case LDrawOp::kIcon:
            DrawPicture(cr, op);
            break;
        }
}
} // namespace

// The platform's events for a class-library window.
struct LWindowPlatform
{
    static OSStatus WindowEvent(EventHandlerCallRef next, EventRef event, void* data)
    {
        auto* window = static_cast<LWindow*>(data);
        switch (GetEventKind(event))
        {
        case kEventWindowClose:
            window->AttemptClose();
            // Reporting the event as handled keeps the standard handler from disposing of the
            // window, which AttemptClose by default only hides.
            return noErr;
        case kEventWindowBoundsChanged:
            // A move by the user is copied into the window's fields, then the event goes on to the
            // next handler.
            window->UpdateMacWindow();
            break;
        default:
            break;
        }
        return CallNextEventHandler(next, event);
    }

    static OSStatus ContentDraw(EventHandlerCallRef, EventRef event, void* data)
    {
        auto* window = static_cast<LWindow*>(data);
        CGContextRef context = nullptr;
        if (GetEventParameter(event, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof context,
                              nullptr, &context) != noErr ||
            !context)
            return eventNotHandledErr;
        // The panes are drawn afresh for each draw event. Keeping the result as mShownDrawing lets
        // UpdatePlatformWindows see later changes against what is really on display.
        window->Refresh();
        window->mShownDrawing = window->mDrawing;
        cairo_t* cr = CGCairoContextGetCairo(context);
        // Saving and restoring hands the platform's context back with its state unchanged.
        cairo_save(cr);
        // The window's background, then what its panes drew.
        SetColor(cr, kPP_WindowBackground);
        cairo_paint(cr);
        Replay(cr, window->mShownDrawing);
        cairo_restore(cr);
        return noErr;
    }
};

// Creates the platform window on the first call. Each call then brings title, bounds and content
// up to date, so it serves both Show and the window loop.
void LWindow::ShowMacWindow()
{
    if (!mMacWindow)
    {
        const bool floating = mWindowClass == kPP_FloatingWindowClass;
        Rect bounds = PortOnScreen(*this);
        const WindowAttributes attributes =
            floating
                ? WindowAttributes(kWindowNoTitleBarAttribute)
                : WindowAttributes(kWindowCloseBoxAttribute | kWindowCollapseBoxAttribute |
                                   ((mAttributes & kPP_ResizableAttribute) ? kWindowResizableAttribute : 0));
        WindowRef w = nullptr;
        // On failure mMacWindow stays null, and UpdatePlatformWindows tries again on its next pass
        // while the window is visible.
        if (CreateNewWindow(floating ? kFloatingWindowClass : kDocumentWindowClass, attributes, &bounds,
                            &w) != noErr ||
            !w)
            return;
        HIObjectRef view = nullptr;
        if (HIObjectCreate(kHIViewClassID, nullptr, &view) != noErr || !view)
        {
            DisposeWindow(w);
            return;
        }
        // The members are set only once both objects exist. The other methods rely on this: they
        // test mMacWindow alone and then use mContentView.
        mMacWindow = w;
        mContentView = reinterpret_cast<HIViewRef>(view);
        HIViewAddSubview(HIViewGetRoot(w), mContentView);
        CFRelease(view); // the root view holds it
        const EventTypeSpec windowEvents[] = {{kEventClassWindow, kEventWindowClose},
                                              {kEventClassWindow, kEventWindowBoundsChanged}};
        // The handlers receive this raw pointer, so they must be removed before the object goes,
        // which DisposeMacWindow does. The count must match the entries in windowEvents.
        InstallEventHandler(GetWindowEventTarget(w), LWindowPlatform::WindowEvent, 2, windowEvents, this,
                            &mWindowHandler);
        const EventTypeSpec drawEvents[] = {{kEventClassControl, kEventControlDraw}};
        InstallEventHandler(GetControlEventTarget(mContentView), LWindowPlatform::ContentDraw, 1, drawEvents,
                            this, &mViewHandler);
    }
    // SetDescriptor only stores the text; the platform window takes up a changed title here. If no
    // string can be made from the bytes, the title is left as it was.
    CFStringRef title = CFStringCreateWithCString(kCFAllocatorDefault, mTitle.c_str(), kCFStringEncodingUTF8);
    if (title)
    {
        SetWindowTitleWithCFString(mMacWindow, title);
        CFRelease(title);
    }
    Rect content = PortOnScreen(*this);
    // This must come before UpdateMacWindow, which reads the position back and would otherwise
    // overwrite the stored corner with the platform window's old one.
    SetWindowBounds(mMacWindow, kWindowContentRgn, &content);
    ShowWindow(mMacWindow);
    UpdateMacWindow();
    HIViewSetNeedsDisplay(mContentView, true);
}

// Takes the window's place from the platform window and places the content view over its port.
void LWindow::UpdateMacWindow()
{
    if (!mMacWindow)
        return;
    Rect content{}, structure{};
    GetWindowBounds(mMacWindow, kWindowContentRgn, &content);
    GetWindowBounds(mMacWindow, kWindowStructureRgn, &structure);
    // Only the position is taken over; the size still comes from the pane's own frame.
    mGlobalLeft = content.left;
    mGlobalTop = content.top;
    Rect port;
    CalcPortFrameRect(port);
    // The view's frame is relative to the whole window with its borders. Content top 122 in a
    // structure starting at 100 puts the view 22 down.
    const HIRect frame = CGRectMake(content.left - structure.left, content.top - structure.top,
                                    port.right - port.left, port.bottom - port.top);
    HIRect old{};
    HIViewGetFrame(mContentView, &old);
    // This runs on each pass for a shown window, so an unchanged frame is left alone.
    if (old.origin.x != frame.origin.x || old.origin.y != frame.origin.y ||
        old.size.width != frame.size.width || old.size.height != frame.size.height)
        HIViewSetFrame(mContentView, &frame);
}

void LWindow::DisposeMacWindow()
{
    if (!mMacWindow)
        return;
    // The handlers come off before the window is disposed of, so events sent during disposal can't
    // reach an object that may be in its destructor. The content view belongs to the window and
    // only its pointer is cleared.
    if (mViewHandler)
        RemoveEventHandler(mViewHandler);
    if (mWindowHandler)
        RemoveEventHandler(mWindowHandler);
    DisposeWindow(mMacWindow);
    mMacWindow = nullptr;
    mContentView = nullptr;
    mViewHandler = mWindowHandler = nullptr;
}

void LWindow::UpdatePlatformWindows()
{
    // The loop walks a copy, so windows added or reordered while it runs do not upset the
    // iteration.
    const std::vector<LWindow*> windows = GetAllWindows();
    for (LWindow* w : windows)
    {
        if (!w->IsVisible())
        {
            // The leading :: is needed because the class has a member named IsWindowVisible that
            // would hide the platform function.
            if (w->mMacWindow && ::IsWindowVisible(w->mMacWindow))
                HideWindow(w->mMacWindow);
            continue;
        }
        if (!w->mMacWindow || !::IsWindowVisible(w->mMacWindow))
        {
            // ShowMacWindow also sets the title and bounds and asks for a redraw, so the rest of
            // the pass is skipped.
            w->ShowMacWindow();
            continue;
        }
        w->UpdateMacWindow();
        w->Refresh();
        // Only a drawing that differs from the one on display asks for a redraw; ContentDraw then
        // does the painting.
        if (!SameDrawing(w->mDrawing, w->mShownDrawing))
        {
            w->mShownDrawing = w->mDrawing;
            HIViewSetNeedsDisplay(w->mContentView, true);
        }
    }
}
