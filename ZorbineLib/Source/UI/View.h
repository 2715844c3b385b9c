#pragma once
// The base of every on-screen element: a rectangle in a hierarchy of views, drawn through a
// DrawingContext and told of mouse, keyboard, visibility and activation events through its
// virtual operations. Each view owns (or wraps) one platform view.
#include "UI/TextLayout.h"
#include "UI/UITypes.h"
#include "UString/UString.h"

#include <memory>
#include <vector>

struct OpaqueControlRef;

namespace Zorbine
{

class DrawingContext;
class Pasteboard;

class View
{
public:
    enum ViewFeature
    {
        kViewFeatureClicks = 0,        // receives clicks (default yes)
        kViewFeatureKeyFocus = 1,      // can take the keyboard focus (default no)
        kViewFeatureMousePosition = 2, // mouse enter/move/leave and wheel outside a click (default no)
        kViewFeatureTransparent = 4,   // drawn over what lies behind it (default yes)
        // Paints every pixel of its bounds with opaque colour, whatever its state (default no):
        // where it covers what is redrawn, the views behind it are not drawn. Taken only from a view
        // that is not transparent and is drawn at full alpha.
        kViewFeatureOpaque = 5
    };

    // Values beyond these may come from the platform: a fixed underlying type keeps them valid.
    enum MousePosInfo : int
    {
        kMouseEnteredOrMoved = 0,
        kMouseLeft = 1
    };

    struct ViewData;

    // A hidden view with its own platform view, not placed anywhere.
    View();
    // Wraps an existing platform view (set up at once); it gets no framework events.
    explicit View(OpaqueControlRef* platformView);
    virtual ~View();
    View(View const&) = delete;
    View& operator=(View const&) = delete;

    virtual void PlaceInView(View* parent, float x, float y);
    virtual void PlaceInView(View* parent, Point const& p);
    virtual void RemoveFromSuperview();
    virtual void SetToolTip(UString const& text);
    virtual void ShowHide(bool show);
    virtual void EnableKeyFocus(bool take);
    virtual void Enable(bool enable);
    virtual void SetRect(Rect const& r);
    virtual Rect GetRect() const;
    virtual bool IsVisible() const;
    virtual bool IsViewActive() const;
    virtual bool IsEnabled() const;
    virtual void ShowMouse(bool show);
    virtual Point ViewToScreen(Point const& p) const;
    virtual Point ViewToWindow(Point const& p) const;
    virtual void Inval();
    // Marks only a part of the view (view coordinates) to be redrawn.
    void Inval(Rect const& r);
    virtual void DrawNow();
    virtual void EnableClickThrough(bool enable);
    virtual void MoveTo(float x, float y);
    virtual void MoveTo(Point const& p);
    virtual void SetDimensions(float width, float height);
    virtual void SetDimensions(Size const& s);
    virtual Size GetDimensions() const;
    virtual Rect GetLocalRect() const;
    virtual Point GetOrigin() const;
    virtual void SetupFont(FontID font, unsigned long pointSize, RGBAColor const& color);
    virtual float StringWidth(UString const& text) const;
    virtual bool SupportsFeature(ViewFeature feature);
    virtual void DoDraw(DrawingContext& context);
    virtual bool DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode);
    virtual void DoMousePosition(MousePosInfo info, Point const& p, unsigned long modifiers);
    virtual void DoMouseWheel(Point const& p, unsigned long modifiers, long deltaX, long deltaY);
    virtual void DoClick(Point const& p, unsigned long modifiers, bool doubleClick);
    virtual void DoTrack(Point const& p, unsigned long modifiers);
    virtual void DoMouseUp(unsigned long modifiers);
    virtual void DoVisibleStateChanged();
    virtual void DoKeyFocusStateChanged(bool hasFocus);
    virtual void DoActiveStateChanged();
    virtual bool DoDragDestination(Pasteboard const& pasteboard, std::vector<UString>& types,
                                   MousePosInfo info, Point const& p, unsigned long modifiers);
    virtual bool PerformDragOperation(Pasteboard const& pasteboard, Point const& p);

    // Multiplies the alpha of this view and every view below it; redraws them.
    void SetAlpha(float alpha);

private:
    std::unique_ptr<ViewData> fData;
};

// Waits for the next mouse-up, drag or wheel event of a click: 0 when the button is up, 1 for a
// drag (point: its location in the view) or another event, 2 / 3 for a horizontal / vertical wheel
// (delta set). Platform failures are thrown as long statuses.
int TrackMouse(OpaqueControlRef* view, Point& point, unsigned long& modifiers, long& delta);

// Marks the platform view and all views below it for redrawing.
void InvalViewAndAllSubs(OpaqueControlRef* view);

} // namespace Zorbine
