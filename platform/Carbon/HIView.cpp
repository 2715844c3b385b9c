// Objects and views: class registration, the view tree, geometry, hit testing, invalidation and
// drawing, keyboard focus and help tags.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "CarbonInternal.h"
#include "CoreGraphics/CGCairo.h"

using namespace carbon;

namespace carbon
{
void ForgetTrackingInside(HIViewRef top);

struct ClassRec
{
    std::string id;
    EventHandlerUPP proc = nullptr;
    std::vector<EventTypeSpec> events;
    void* constructData = nullptr;
    bool registered = true;
    long objects = 0; // live objects of the class; the record goes with the last of them
};

void ReleaseClass(ClassRec* rec)
{
    if (!rec->registered && rec->objects == 0)
        delete rec;
}
} // namespace carbon

struct OpaqueHIObjectClassRef
{
    ClassRec* rec;
};

namespace
{

const char kBaseClass[] = "platform.hiview"; // the value of kHIViewClassID

// The live views, looked up on every view call: an open-addressing table of the pointers (one
// probe usually reads one cache line), with markers where views were removed.
class ViewSet
{
public:
    void insert(HIViewRef v)
    {
        if ((fUsed + 1) * 2 > fSlots.size())
            Rehash(std::max<size_t>(64, fCount * 4));
        size_t i = Find(v, true);
        if (fSlots[i] == v)
            return;
        if (fSlots[i] == nullptr)
            ++fUsed;
        fSlots[i] = v;
        ++fCount;
    }
    void erase(HIViewRef v)
    {
        if (fSlots.empty())
            return;
        size_t i = Find(v, false);
        if (fSlots[i] == v)
        {
            fSlots[i] = Removed();
            --fCount;
        }
    }
    size_t count(HIViewRef v) const
    {
        if (fSlots.empty())
            return 0;
        return fSlots[Find(v, false)] == v ? 1 : 0;
    }

private:
    static HIViewRef Removed() { return reinterpret_cast<HIViewRef>(uintptr_t(1)); }
    // The slot holding v, or else the empty slot ending its probe (for an insertion: the first
    // removed one on the way, when there is one).
    size_t Find(HIViewRef v, bool forInsert) const
    {
        size_t mask = fSlots.size() - 1;
        size_t i = size_t((reinterpret_cast<uintptr_t>(v) >> 4) * 0x9E3779B97F4A7C15ull >> 32) & mask;
        size_t reuse = SIZE_MAX;
        for (;; i = (i + 1) & mask)
        {
            HIViewRef s = fSlots[i];
            if (s == v)
                return i;
            if (s == nullptr)
                return forInsert && reuse != SIZE_MAX ? reuse : i;
            if (s == Removed() && reuse == SIZE_MAX)
                reuse = i;
        }
    }
    void Rehash(size_t minimum)
    {
        size_t size = 64;
        while (size < minimum)
            size *= 2;
        std::vector<HIViewRef> old = std::move(fSlots);
        fSlots.assign(size, nullptr);
        fUsed = fCount = 0;
        for (HIViewRef v : old)
            if (v != nullptr && v != Removed())
                insert(v);
    }

    std::vector<HIViewRef> fSlots; // a power of two long
    size_t fCount = 0;             // live views
    size_t fUsed = 0;              // slots not empty: live or removed
};

ViewSet& LiveViews()
{
    static auto* s = new ViewSet;
    return *s;
}

std::map<std::string, ClassRec*>& Classes()
{
    static auto* m = new std::map<std::string, ClassRec*>;
    return *m;
}

std::string Utf8(CFStringRef s)
{
    return s ? cfpriv::ToUtf8(s) : std::string();
}

HIRect Intersect(const HIRect& a, const HIRect& b)
{
    double x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
    double x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    double y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    if (x1 <= x0 || y1 <= y0)
        return CGRectMake(x0, y0, 0, 0);
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

bool IsEmpty(const HIRect& r)
{
    return !(r.size.width > 0 && r.size.height > 0);
}

bool Holds(const HIRect& outer, const HIRect& inner)
{
    return outer.origin.x <= inner.origin.x && outer.origin.y <= inner.origin.y &&
           outer.origin.x + outer.size.width >= inner.origin.x + inner.size.width &&
           outer.origin.y + outer.size.height >= inner.origin.y + inner.size.height;
}

HIRect Union(const HIRect& a, const HIRect& b)
{
    if (IsEmpty(a))
        return b;
    if (IsEmpty(b))
        return a;
    double x0 = std::min(a.origin.x, b.origin.x), y0 = std::min(a.origin.y, b.origin.y);
    double x1 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    double y1 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

bool IsAncestor(HIViewRef maybeAncestor, HIViewRef v)
{
    for (HIViewRef p = v; p; p = p->parent)
        if (p == maybeAncestor)
            return true;
    return false;
}

void CollectSubtree(HIViewRef v, std::vector<HIViewRef>& out)
{
    out.push_back(v);
    for (HIViewRef c : v->children)
        CollectSubtree(c, out);
}

// Where a view shows in its window, worked out in one walk up the tree.
struct ViewPlace
{
    WindowRef window = nullptr;
    HIRect rect{};    // the view's frame in window coordinates
    HIRect visible{}; // the part of it within every superview
};

// Works out where the view shows in its tree (see OpaqueControlRef::placeGeneration) when the trees
// changed since it last did.
void UpdatePlace(HIViewRef v)
{
    if (v->placeGeneration == gViewTreeGeneration)
        return;
    v->placeGeneration = gViewTreeGeneration;
    v->placeRoot = nullptr;
    boost::container::small_vector<HIViewRef, 16> chain;
    for (HIViewRef p = v; p; p = p->parent)
    {
        if (!p->visible)
            return;
        chain.push_back(p);
    }
    const HIViewRef root = chain.back();
    CGPoint origin = CGPointMake(0, 0);
    HIRect visible = CGRectMake(0, 0, root->frame.size.width, root->frame.size.height);
    HIRect rect = visible;
    for (size_t i = chain.size() - 1; i-- > 0;)
    {
        const HIViewRef c = chain[i];
        origin.x += c->frame.origin.x;
        origin.y += c->frame.origin.y;
        rect = CGRectMake(origin.x, origin.y, c->frame.size.width, c->frame.size.height);
        visible = Intersect(visible, rect);
    }
    v->placeRoot = root;
    v->placeRect = rect;
    v->placeVisible = visible;
}

// False when the view is not effectively visible in a live window.
bool PlaceInWindow(HIViewRef v, ViewPlace& place)
{
    UpdatePlace(v);
    const HIViewRef root = v->placeRoot;
    if (root == nullptr || root->window == nullptr || root->window->disposed)
        return false;
    place.window = root->window;
    place.rect = v->placeRect;
    place.visible = v->placeVisible;
    return true;
}

void InvalidateView(HIViewRef v)
{
    ViewPlace place;
    if (PlaceInWindow(v, place))
        InvalidateWindowRect(place.window, place.visible,
                             (v->features & kHIViewFeatureIsOpaque) ? v : nullptr);
}

bool HitTestEvent(HIViewRef v, HIPoint local)
{
    EventRef e = NewEvent(kEventClassControl, kEventControlHitTest);
    e->SetValue(kEventParamMouseLocation, typeHIPoint, local);
    e->SetValue(kEventParamKeyModifiers, typeUInt32, Input().modifiers);
    ControlPartCode part = kControlNoPart;
    if (SendToView(v, e) == noErr)
        e->GetValue(kEventParamControlPart, typeControlPartCode, part);
    ReleaseEvent(e);
    return part != kControlNoPart;
}

// The deepest view below v (point in v's coordinates) that takes the click.
HIViewRef HitIn(HIViewRef v, HIPoint p, bool deep)
{
    std::vector<HIViewRef> kids(v->children.rbegin(), v->children.rend());
    for (HIViewRef c : kids)
    {
        if (!c->visible || !IsLiveView(c) || c->parent != v)
            continue;
        HIPoint local{p.x - c->frame.origin.x, p.y - c->frame.origin.y};
        if (!(local.x >= 0 && local.y >= 0 && local.x < c->frame.size.width &&
              local.y < c->frame.size.height))
            continue;
        if (deep)
            if (HIViewRef sub = HitIn(c, local, deep))
                return sub;
        if (c->features & kHIViewFeatureIgnoresClicks)
            continue;
        if (HitTestEvent(c, local))
            return c;
    }
    return nullptr;
}

// Whether a rectangle at (x, y) of the given size shares pixels with the area: what
// !IsEmpty(Intersect(...)) tells, with no rectangle made.
bool Overlaps(double x, double y, const CGSize& size, const HIRect& area)
{
    const double x0 = std::max(x, area.origin.x), y0 = std::max(y, area.origin.y);
    const double x1 = std::min(x + size.width, area.origin.x + area.size.width);
    const double y1 = std::min(y + size.height, area.origin.y + area.size.height);
    return x1 - x0 > 0 && y1 - y0 > 0;
}

// Whether the rectangles overlap or touch (a sibling that may overlap a part of a view, with room
// for rounding once both are moved into the window).
bool Meets(const HIRect& a, const HIRect& b)
{
    const double x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
    const double x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return x1 - x0 >= 0 && y1 - y0 >= 0;
}

// The topmost visible view that is marked opaque and whose visible part holds the whole area (null
// when none): nothing behind it shows there. v's visible part is its frame within the clip.
void FindOpaqueCover(HIViewRef v, const HIRect& clip, CGPoint base, const HIRect& area, HIViewRef& cover)
{
    if (!v->visible)
        return;
    const HIRect vr = v->parent ? CGRectMake(base.x + v->frame.origin.x, base.y + v->frame.origin.y,
                                             v->frame.size.width, v->frame.size.height)
                                : CGRectMake(0, 0, v->frame.size.width, v->frame.size.height);
    const HIRect visible = Intersect(vr, clip);
    if (!Holds(visible, area))
    {
        // A subview lies within its superview's visible part: none of them can hold the area.
        return;
    }
    if (v->features & kHIViewFeatureIsOpaque)
        cover = v;
    const CGPoint inner = v->parent ? vr.origin : CGPointMake(0, 0);
    for (HIViewRef c : v->children)
        if (c->parent == v)
            FindOpaqueCover(c, visible, inner, area, cover);
}

// A view and its superviews up to the root of its tree, the view first.
using ViewChain = boost::container::small_vector<HIViewRef, 16>;

// Whether the view (which may be gone) is a visible opaque view of the tree whose visible part holds
// the area: drawing the area from it shows what drawing it from the root does. Gives the way up
// from it to the root when it is.
bool StillCovers(HIViewRef v, HIViewRef root, const HIRect& area, ViewChain& chain)
{
    chain.clear();
    if (v == nullptr || !IsLiveView(v) || !(v->features & kHIViewFeatureIsOpaque))
        return false;
    UpdatePlace(v);
    if (v->placeRoot != root || !Holds(v->placeVisible, area))
        return false;
    for (HIViewRef p = v; p; p = p->parent)
        chain.push_back(p);
    return true;
}

// The subviews of v's superview drawn over v whose frames overlap its own (see
// OpaqueControlRef::aboveGeneration).
const std::vector<HIViewRef>& ViewsOver(HIViewRef v)
{
    if (v->aboveGeneration == gViewTreeGeneration)
        return v->above;
    v->aboveGeneration = gViewTreeGeneration;
    v->above.clear();
    const std::vector<HIViewRef>& siblings = v->parent->children;
    auto it = std::find(siblings.begin(), siblings.end(), v);
    if (it != siblings.end())
        for (++it; it != siblings.end(); ++it)
            if (Meets((*it)->frame, v->frame))
                v->above.push_back(*it);
    return v->above;
}

// Views of a drawing held alive (retained) until it ends, also when a handler throws.
class HeldViews
{
public:
    HeldViews() = default;
    ~HeldViews()
    {
        for (HIViewRef v : fViews)
            CFRelease(v);
    }
    HeldViews(const HeldViews&) = delete;
    HeldViews& operator=(const HeldViews&) = delete;

    void Add(HIViewRef v)
    {
        CFRetain(v);
        fViews.push_back(v);
    }
    size_t Size() const { return fViews.size(); }
    HIViewRef operator[](size_t i) const { return fViews[i]; }

private:
    boost::container::small_vector<HIViewRef, 32> fViews;
};

// One redraw of a view tree: every view draws through the same drawing context and gets the same
// draw event, each made afresh only when a handler kept a reference to it or added to the event.
// Each view gets its clip and origin set over the redraw's own transform, with no clip but its own
// (which lies inside every clip above it); the drawing context gives back whatever else of cairo's
// state the view changed. The window's background goes to the context as each rectangle's underlay:
// painted before the rectangle's first drawing, unless that drawing paints over all of it. The
// context and the event are the redraw's (DrawTools).
struct DrawTools
{
    DrawTools() = default;
    ~DrawTools()
    {
        if (context)
            CGContextRelease(context);
        if (event)
            ReleaseEvent(event);
    }
    DrawTools(const DrawTools&) = delete;
    DrawTools& operator=(const DrawTools&) = delete;

    CGContextRef context = nullptr;
    EventRef event = nullptr;
};

class DrawPass
{
public:
    DrawPass(cairo_t* cr, const CGFloat background[3], DrawTools& tools)
        : fCairo(cr), fBackground(background), fContext(tools.context), fEvent(tools.event)
    {
        cairo_save(fCairo);
        cairo_get_matrix(fCairo, &fMatrix);
        // An unscaled upright transform at whole pixels of an unscaled target: window rectangles at
        // whole coordinates are whole device pixels.
        cairo_surface_t* target = cairo_get_group_target(fCairo);
        double sx = 0, sy = 0, dx = 0.5, dy = 0.5;
        cairo_surface_get_device_scale(target, &sx, &sy);
        cairo_surface_get_device_offset(target, &dx, &dy);
        fWholePixels = fMatrix.xx == 1 && fMatrix.yy == 1 && fMatrix.xy == 0 && fMatrix.yx == 0 && sx == 1 &&
                       sy == 1 && Whole(fMatrix.x0) && Whole(fMatrix.y0) && Whole(dx) && Whole(dy);
        if (!fContext)
            fContext = CGCairoContextCreate(fCairo);
    }
    ~DrawPass() { cairo_restore(fCairo); }
    DrawPass(const DrawPass&) = delete;
    DrawPass& operator=(const DrawPass&) = delete;

    // Draws one rectangle of the window as a window of its own would be: every view under it, back
    // to front, clipped to it; from the topmost opaque view that covers it, when one is known (the
    // views drawn before that one, its superviews' own drawing and all that lies behind it, are
    // left out: it paints every pixel of the rectangle over them).
    void DrawArea(HIViewRef root, const DirtyArea::Rect& dirty)
    {
        const HIRect& area = dirty.area;
        CGCairoContextSetUnderlay(fContext, area, fBackground[0], fBackground[1], fBackground[2]);
        struct Underlay
        {
            CGContextRef& context;
            ~Underlay()
            {
                if (context)
                    CGCairoContextPaintUnderlay(context);
            }
        } underlay{fContext};
        ViewChain chain;
        if (!StillCovers(dirty.cover, root, area, chain))
        {
            chain.clear();
            HIViewRef cover = nullptr;
            FindOpaqueCover(root, area, CGPointMake(0, 0), area, cover);
            if (cover != nullptr && cover != root)
                for (HIViewRef p = cover; p; p = p->parent)
                    chain.push_back(p);
        }
        if (chain.size() < 2)
            Draw(root, area, CGPointMake(0, 0));
        else
            DrawFrom(chain, area);
    }

private:
    // Draws the area from chain[0] up: that view and its subviews, then the views above it, those
    // after it among its superview's subviews, then those after its superview, and so on to the
    // root (chain.back()). The ones above are taken as they stand before anything draws; one that
    // a drawing moves into the area has invalidated it for the next redraw.
    void DrawFrom(const ViewChain& chain, const HIRect& area)
    {
        struct Level
        {
            HIRect area;  // the area within the superview
            CGPoint base; // where its subviews' coordinates start, in window coordinates
            size_t above; // its subviews above the way down, in held from here
            size_t aboveEnd;
        };
        boost::container::small_vector<Level, 16> levels(chain.size());
        HeldViews held;
        HIRect clip = area;
        CGPoint base = CGPointMake(0, 0);
        // The lowest level drawn: the way down ends early at a superview that does not show in the
        // area (the ones above it are drawn still).
        size_t lowest = 1;
        for (size_t i = chain.size(); i-- > 1;)
        {
            const HIViewRef v = chain[i];
            const HIRect vr = v->parent ? CGRectMake(base.x + v->frame.origin.x, base.y + v->frame.origin.y,
                                                     v->frame.size.width, v->frame.size.height)
                                        : CGRectMake(0, 0, v->frame.size.width, v->frame.size.height);
            clip = Intersect(vr, clip);
            if (!v->visible || IsEmpty(clip))
            {
                lowest = i + 1;
                break;
            }
            v->needsDisplay = false;
            base = v->parent ? vr.origin : CGPointMake(0, 0);
            Level& level = levels[i];
            level.area = clip;
            level.base = base;
            level.above = held.Size();
            // Those above the way down (the area lies within it).
            for (const HIViewRef c : ViewsOver(chain[i - 1]))
                if (c->visible &&
                    Overlaps(base.x + c->frame.origin.x, base.y + c->frame.origin.y, c->frame.size, clip))
                    held.Add(c);
            level.aboveEnd = held.Size();
        }
        if (lowest == 1 && chain[0]->parent == chain[1])
            Draw(chain[0], levels[1].area, levels[1].base);
        for (size_t i = lowest; i < chain.size(); ++i)
            for (size_t k = levels[i].above; k < levels[i].aboveEnd; ++k)
                if (held[k]->parent == chain[i])
                    Draw(held[k], levels[i].area, levels[i].base);
    }

    // Draws the view and then its subviews, within the clip (window coordinates). base: where the
    // superview's coordinates start, in window coordinates.
    void Draw(HIViewRef v, const HIRect& clip, CGPoint base)
    {
        if (!v->visible)
            return;
        HIRect vr = v->parent ? CGRectMake(base.x + v->frame.origin.x, base.y + v->frame.origin.y,
                                           v->frame.size.width, v->frame.size.height)
                              : CGRectMake(0, 0, v->frame.size.width, v->frame.size.height);
        HIRect area = Intersect(vr, clip);
        if (IsEmpty(area))
            return;
        v->needsDisplay = false;
        cairo_set_matrix(fCairo, &fMatrix);
        cairo_reset_clip(fCairo);
        CGContextRef ctx = Context();
        // A part of whole pixels is kept by the context, which clips cairo only for a drawing that
        // needs it (cairo's clip is set afresh for each view).
        const bool whole = fWholePixels && OnWholePixels(area);
        const CGRect device = CGRectMake(area.origin.x + fMatrix.x0, area.origin.y + fMatrix.y0,
                                         area.size.width, area.size.height);
        if (!whole || !CGCairoContextKeepClipRect(ctx, device))
        {
            cairo_rectangle(fCairo, area.origin.x, area.origin.y, area.size.width, area.size.height);
            cairo_clip(fCairo);
            if (whole)
                CGCairoContextNoteClipRect(ctx, device);
        }
        cairo_translate(fCairo, vr.origin.x, vr.origin.y);
        EventRef e = Event();
        e->SetValue(kEventParamCGContextRef, typeCGContextRef, ctx);
        ++gDrawCount;
        HIViewRef outer = gViewBeingDrawn;
        gViewBeingDrawn = v;
        try
        {
            SendToView(v, e);
        }
        catch (...)
        {
            gViewBeingDrawn = outer;
            throw;
        }
        gViewBeingDrawn = outer;
        CGCairoContextEndDrawing(ctx);
        if (v->children.empty())
            return;
        // The handler may have moved the view.
        DrawSubviews(v, area, ViewRectInWindow(v).origin);
    }

    void DrawSubviews(HIViewRef v, const HIRect& area, CGPoint origin)
    {
        const CGPoint base = v->parent ? origin : CGPointMake(0, 0);
        // Those that lie outside the area (as they stand now) are left out before the others draw;
        // one that a drawing moves into the area has invalidated it for the next pass.
        HeldViews kids;
        for (const HIViewRef c : v->children)
            if (c->visible &&
                Overlaps(base.x + c->frame.origin.x, base.y + c->frame.origin.y, c->frame.size, area))
                kids.Add(c);
        for (size_t i = 0; i < kids.Size(); ++i)
            if (kids[i]->parent == v)
                Draw(kids[i], area, base);
    }

    static bool Whole(double v)
    {
        return v > -1e6 && v < 1e6 && v == static_cast<double>(static_cast<int32_t>(v));
    }
    // Whether a rectangle of the window falls on whole device pixels (given fWholePixels).
    static bool OnWholePixels(const HIRect& r)
    {
        return Whole(r.origin.x) && Whole(r.origin.y) && Whole(r.size.width) && Whole(r.size.height);
    }

    // The context in the state of a new one, over the view's cairo state.
    CGContextRef Context()
    {
        if (fContext && CFGetRetainCount(fContext) == 1)
        {
            CGCairoContextBeginDrawing(fContext);
            return fContext;
        }
        if (fContext)
        {
            // Kept by a handler: the background is not left to whatever it does with it.
            CGCairoContextPaintUnderlay(fContext);
            CGContextRelease(fContext);
        }
        fContext = CGCairoContextCreate(fCairo);
        CGCairoContextBeginDrawing(fContext);
        return fContext;
    }
    // The draw event, with no parameters but the view and the context (both set for each view).
    EventRef Event()
    {
        if (fEvent && fEvent->refs == 1 && fEvent->params.size() <= 2)
            return fEvent;
        if (fEvent)
            ReleaseEvent(fEvent);
        fEvent = NewEvent(kEventClassControl, kEventControlDraw);
        return fEvent;
    }

    cairo_t* fCairo;
    const CGFloat* fBackground;
    cairo_matrix_t fMatrix; // the redraw's transform
    bool fWholePixels;      // whole window coordinates are whole device pixels
    CGContextRef& fContext; // the redraw's
    EventRef& fEvent;       // the redraw's
};

} // namespace

OpaqueControlRef::OpaqueControlRef() : OpaqueHIObjectRef(kTypeHIView)
{
    target.view = this;
    LiveViews().insert(this);
}

OpaqueControlRef::~OpaqueControlRef()
{
    if (cls && constructed)
    {
        EventRef e = NewEvent(kEventClassHIObject, kEventHIObjectDestruct);
        Dispatch(e, &target);
        ReleaseEvent(e);
    }
    LiveViews().erase(this);
    ViewGone(this);
    ViewTreeChanged();
    for (HIViewRef c : children)
    {
        c->parent = nullptr;
        CFRelease(c);
    }
    children.clear();
    if (helpShort)
        CFRelease(helpShort);
    if (helpLong)
        CFRelease(helpLong);
    if (cls)
    {
        --cls->objects;
        ReleaseClass(cls);
    }
}

namespace carbon
{

bool IsLiveView(HIViewRef v)
{
    return v && LiveViews().count(v) != 0;
}

HIViewRef RootOf(HIViewRef v)
{
    // Known while the trees stay as they were when the view's place was worked out (a shown view's).
    if (v->placeGeneration == gViewTreeGeneration && v->placeRoot != nullptr)
        return v->placeRoot;
    while (v->parent)
        v = v->parent;
    return v;
}

WindowRef WindowOf(HIViewRef v)
{
    WindowRef w = RootOf(v)->window;
    return w && !w->disposed ? w : nullptr;
}

HIRect ViewRectInWindow(HIViewRef v)
{
    HIRect r = v->frame;
    if (!v->parent)
        return CGRectMake(0, 0, r.size.width, r.size.height);
    for (HIViewRef p = v->parent; p->parent; p = p->parent)
    {
        r.origin.x += p->frame.origin.x;
        r.origin.y += p->frame.origin.y;
    }
    return r;
}

HIRect VisibleRectInWindow(HIViewRef v)
{
    HIRect r = ViewRectInWindow(v);
    for (HIViewRef p = v->parent; p; p = p->parent)
        r = Intersect(r, ViewRectInWindow(p));
    return r;
}

bool EffectivelyVisible(HIViewRef v)
{
    for (HIViewRef p = v; p; p = p->parent)
        if (!p->visible)
            return false;
    return true;
}

namespace
{
double Area(const HIRect& r)
{
    return r.size.width * r.size.height;
}

// What joining two rectangles into their union adds to the pixels drawn (negative for overlaps).
double JoinCost(const HIRect& a, const HIRect& b)
{
    return Area(Union(a, b)) - Area(a) - Area(b);
}
} // namespace

uint64_t DirtyArea::NextGeneration()
{
    static uint64_t last = 0;
    return ++last;
}

void DirtyArea::Add(const HIRect& r)
{
    if (IsEmpty(r))
        return;
    Join(r);
}

void DirtyArea::AddCovered(const HIRect& r, HIViewRef cover)
{
    if (IsEmpty(r))
        return;
    if (cover->dirtyGeneration == fGeneration && cover->dirtySlot < fCovered.size() &&
        fCovered[cover->dirtySlot].cover == cover)
    {
        // The view's own rectangle grows to hold this one too: both lie in the view, which covers
        // their union as well when it is drawn (else the union is drawn from further back).
        HIRect& held = fCovered[cover->dirtySlot].area;
        held = Union(held, r);
        return;
    }
    if (fCovered.size() >= kMaxCoveredRects)
    {
        Join(r);
        return;
    }
    cover->dirtyGeneration = fGeneration;
    cover->dirtySlot = fCovered.size();
    fCovered.push_back(Rect{r, cover});
}

std::vector<DirtyArea::Rect> DirtyArea::Take()
{
    std::vector<Rect> all;
    all.reserve(fRects.size() + fCovered.size());
    for (const HIRect& r : fRects)
        all.push_back(Rect{r, nullptr});
    for (const Rect& c : fCovered)
    {
        bool held = false;
        for (const HIRect& r : fRects)
            if (Holds(r, c.area))
            {
                held = true;
                break;
            }
        if (!held)
            all.push_back(c);
    }
    fRects.clear();
    fCovered.clear();
    fGeneration = NextGeneration();
    return all;
}

void DirtyArea::Join(const HIRect& r)
{
    HIRect add = r;
    for (bool joined = true; joined;)
    {
        joined = false;
        for (size_t i = 0; i < fRects.size(); ++i)
        {
            if (Holds(fRects[i], add))
                return;
            if (Holds(add, fRects[i]) || JoinCost(fRects[i], add) <= 0)
            {
                add = Union(fRects[i], add);
                fRects.erase(fRects.begin() + static_cast<std::ptrdiff_t>(i));
                joined = true;
                break;
            }
        }
    }
    fRects.push_back(add);
    if (fRects.size() <= kMaxRects)
        return;
    // The two whose joining adds the fewest pixels (the first such pair). Every rectangle kept is
    // non-empty, so the cost of a pair is plain arithmetic on their edges, worked out once each.
    struct Edges
    {
        double x0, y0, x1, y1, area;
    };
    std::array<Edges, kMaxRects + 1> edges;
    const size_t n = fRects.size();
    for (size_t i = 0; i < n; ++i)
    {
        const HIRect& e = fRects[i];
        edges[i] = {e.origin.x, e.origin.y, e.origin.x + e.size.width, e.origin.y + e.size.height, Area(e)};
    }
    auto cost = [&edges](size_t i, size_t j)
    {
        const Edges &a = edges[i], &b = edges[j];
        const double x0 = std::min(a.x0, b.x0), y0 = std::min(a.y0, b.y0);
        const double x1 = std::max(a.x1, b.x1), y1 = std::max(a.y1, b.y1);
        return (x1 - x0) * (y1 - y0) - a.area - b.area;
    };
    size_t bestI = 0, bestJ = 1;
    double best = cost(0, 1);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (double c = cost(i, j); c < best)
            {
                best = c;
                bestI = i;
                bestJ = j;
            }
    HIRect joined = Union(fRects[bestI], fRects[bestJ]);
    fRects.erase(fRects.begin() + static_cast<std::ptrdiff_t>(bestJ));
    fRects.erase(fRects.begin() + static_cast<std::ptrdiff_t>(bestI));
    Join(joined);
}

void InvalidateWindowRect(WindowRef w, const HIRect& r, HIViewRef cover)
{
    Rect s = w->Structure();
    HIRect area = Intersect(r, CGRectMake(0, 0, s.right - s.left, s.bottom - s.top));
    if (IsEmpty(area))
        return;
    // Whole pixels, so that antialiased edges are redrawn too.
    double x0 = std::floor(area.origin.x), y0 = std::floor(area.origin.y);
    double x1 = std::ceil(area.origin.x + area.size.width), y1 = std::ceil(area.origin.y + area.size.height);
    const HIRect whole = CGRectMake(x0, y0, x1 - x0, y1 - y0);
    if (cover != nullptr && x0 == area.origin.x && y0 == area.origin.y && x1 - x0 == area.size.width &&
        y1 - y0 == area.size.height)
        w->dirty.AddCovered(whole, cover);
    else
        w->dirty.Add(whole);
    ScheduleRedraw();
}

HIViewRef HitTest(WindowRef w, HIPoint windowPoint)
{
    if (!w->root)
        return nullptr;
    return HitIn(w->root, windowPoint, true);
}

void ViewGone(HIViewRef v)
{
    ForgetViewFocus(v);
    DropTrackingAreas(v);
}

void ForgetViewFocus(HIViewRef v)
{
    for (WindowRef w : WindowOrder())
        if (w->focus && IsAncestor(v, w->focus))
            w->focus = nullptr;
}

void DetachWindowTree(WindowRef w)
{
    HIViewRef root = w->root;
    if (!root)
        return;
    ForgetTrackingInside(root);
    std::vector<HIViewRef> kids = root->children;
    root->children.clear();
    for (HIViewRef c : kids)
    {
        c->parent = nullptr;
        CFRelease(c);
    }
    root->window = nullptr;
    w->root = nullptr;
    ViewTreeChanged();
    CFRelease(root);
}

void SendVisibilityChanged(HIViewRef v)
{
    EventRef e = NewEvent(kEventClassControl, kEventControlVisibilityChanged);
    SendToView(v, e);
    ReleaseEvent(e);
}

void RenderWindow(WindowRef w)
{
    if (!IsLiveWindow(w))
        return;
    Rect s = w->Structure();
    int width = std::max(1, s.right - s.left), height = std::max(1, s.bottom - s.top);
    if (!w->backing || cairo_image_surface_get_width(w->backing) != width ||
        cairo_image_surface_get_height(w->backing) != height)
    {
        if (w->backing)
            cairo_surface_destroy(w->backing);
        w->backing = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        w->dirty.Clear();
        w->dirty.Add(CGRectMake(0, 0, width, height));
    }
    if (w->dirty.Empty())
        return;
    // Taken first: what drawing invalidates waits for the next pass.
    const std::vector<DirtyArea::Rect> areas = w->dirty.Take();
    CFRetain(w);
    cairo_t* cr = cairo_create(w->backing);
    // The window's own background, where no view draws.
    const CGFloat background[3] = {0.93, 0.93, 0.93};
    HIViewRef root = w->root;
    if (root)
        CFRetain(root);
    DrawTools tools;
    try
    {
        if (!root)
            for (const DirtyArea::Rect& dirty : areas)
            {
                const HIRect& area = dirty.area;
                cairo_save(cr);
                cairo_rectangle(cr, area.origin.x, area.origin.y, area.size.width, area.size.height);
                cairo_clip(cr);
                cairo_set_source_rgb(cr, background[0], background[1], background[2]);
                cairo_paint(cr);
                cairo_restore(cr);
            }
        else
        {
            // Each view drawn is clipped to its part of the rectangle (and the background is painted
            // within the rectangle): the pass needs no clip of its own.
            DrawPass pass(cr, background, tools);
            for (const DirtyArea::Rect& dirty : areas)
                pass.DrawArea(root, dirty);
        }
    }
    catch (...)
    {
        cairo_destroy(cr);
        if (root)
            CFRelease(root);
        CFRelease(w);
        throw;
    }
    if (root)
        CFRelease(root);
    cairo_destroy(cr);
    cairo_surface_flush(w->backing);
    if (IsLiveWindow(w) && w->backend)
        for (const DirtyArea::Rect& dirty : areas)
            CurrentBackend()->WindowPainted(w, dirty.area);
    CFRelease(w);
}

void RenderAllWindows()
{
    std::vector<WindowRef> order = WindowOrder();
    for (WindowRef w : order)
        CFRetain(w);
    for (WindowRef w : order)
    {
        if (IsLiveWindow(w) && !w->dirty.Empty())
            RenderWindow(w);
        CFRelease(w);
    }
}

} // namespace carbon

extern "C"
{

    OSStatus HIObjectRegisterSubclass(CFStringRef inClassID, CFStringRef inBaseClassID, OptionBits,
                                      EventHandlerUPP inConstructProc, ItemCount inNumEvents,
                                      const EventTypeSpec* inEventList, void* inConstructData,
                                      HIObjectClassRef* outClassRef)
    {
        std::string id = Utf8(inClassID);
        if (id.empty() || !inConstructProc || (inNumEvents && !inEventList))
            return paramErr;
        if (inBaseClassID && Utf8(inBaseClassID) != kBaseClass)
            return hiObjectClassNotFoundErr;
        if (id == kBaseClass || Classes().count(id))
            return hiObjectClassExistsErr;
        auto* rec = new ClassRec;
        rec->id = id;
        rec->proc = inConstructProc;
        rec->events.assign(inEventList, inEventList + inNumEvents);
        rec->constructData = inConstructData;
        Classes()[id] = rec;
        if (outClassRef)
            *outClassRef = new OpaqueHIObjectClassRef{rec};
        return noErr;
    }

    OSStatus HIObjectUnregisterClass(HIObjectClassRef inClassRef)
    {
        if (!inClassRef)
            return paramErr;
        // Objects of the class keep using the record; only the identifier is freed.
        Classes().erase(inClassRef->rec->id);
        inClassRef->rec->registered = false;
        ReleaseClass(inClassRef->rec);
        delete inClassRef;
        return noErr;
    }

    OSStatus HIObjectCreate(CFStringRef inClassID, EventRef inConstructData, HIObjectRef* outObject)
    {
        if (!outObject)
            return paramErr;
        *outObject = nullptr;
        std::string id = Utf8(inClassID);
        ClassRec* rec = nullptr;
        if (id != kBaseClass)
        {
            auto it = Classes().find(id);
            if (it == Classes().end())
                return hiObjectClassNotFoundErr;
            rec = it->second;
        }
        HIViewRef v = new OpaqueControlRef;
        if (rec)
        {
            v->cls = rec;
            ++rec->objects;
            EventHandlerRef handler = nullptr;
            InstallEventHandler(&v->target, rec->proc, rec->events.size(), rec->events.data(),
                                rec->constructData, &handler);
            EventRef construct = NewEvent(kEventClassHIObject, kEventHIObjectConstruct);
            HIObjectRef obj = v;
            construct->SetValue(kEventParamHIObjectInstance, typeHIObjectRef, obj);
            OSStatus s = Dispatch(construct, &v->target);
            const auto* inst = construct->Find(kEventParamHIObjectInstance);
            if (s == noErr && inst && inst->type == typeVoidPtr && inst->bytes.size() == sizeof(void*) &&
                v->target.handlers && !v->target.handlers->empty())
            {
                void* data;
                std::memcpy(&data, inst->bytes.data(), sizeof data);
                v->target.handlers->back()->userData = data;
            }
            ReleaseEvent(construct);
            if (s != noErr)
            {
                CFRelease(v);
                return s;
            }
            v->constructed = true;
            EventRef init = inConstructData;
            if (!init)
                init = NewEvent(kEventClassHIObject, kEventHIObjectInitialize);
            else
                RetainEvent(init);
            s = Dispatch(init, &v->target);
            ReleaseEvent(init);
            if (s != noErr)
            {
                CFRelease(v);
                return s;
            }
        }
        *outObject = v;
        return noErr;
    }

    Boolean HIObjectIsOfClass(HIObjectRef inObject, CFStringRef inObjectClassID)
    {
        HIViewRef v = static_cast<HIViewRef>(inObject);
        if (!IsLiveView(v))
            return false;
        std::string id = Utf8(inObjectClassID);
        return id == kBaseClass || (v->cls && v->cls->id == id);
    }

    EventTargetRef HIObjectGetEventTarget(HIObjectRef inObject)
    {
        HIViewRef v = static_cast<HIViewRef>(inObject);
        return IsLiveView(v) ? &v->target : nullptr;
    }

    Boolean IsValidControlHandle(ControlRef inControl)
    {
        return IsLiveView(inControl);
    }

    OSStatus HIViewChangeFeatures(HIViewRef inView, HIViewFeatures inFeaturesToSet,
                                  HIViewFeatures inFeaturesToClear)
    {
        if (!IsLiveView(inView))
            return errUnknownControl;
        inView->features = (inView->features | inFeaturesToSet) & ~inFeaturesToClear;
        return noErr;
    }

    OSStatus HIViewGetFeatures(HIViewRef inView, HIViewFeatures* outFeatures)
    {
        if (!IsLiveView(inView) || !outFeatures)
            return errUnknownControl;
        *outFeatures = inView->features;
        return noErr;
    }

    OSStatus HIViewSetVisible(HIViewRef inView, Boolean inVisible)
    {
        if (!IsLiveView(inView))
            return errUnknownControl;
        bool visible = inVisible != 0;
        if (inView->visible == visible)
            return noErr;
        std::vector<HIViewRef> subtree;
        CollectSubtree(inView, subtree);
        std::vector<bool> before;
        for (HIViewRef v : subtree)
            before.push_back(EffectivelyVisible(v));
        if (!visible)
            InvalidateView(inView);
        inView->visible = visible;
        ViewTreeChanged();
        if (visible)
            InvalidateView(inView);
        for (HIViewRef v : subtree)
            CFRetain(v);
        for (size_t i = 0; i < subtree.size(); ++i)
            if (IsLiveView(subtree[i]) && EffectivelyVisible(subtree[i]) != before[i])
                SendVisibilityChanged(subtree[i]);
        for (HIViewRef v : subtree)
            CFRelease(v);
        UpdateTracking();
        return noErr;
    }

    Boolean HIViewIsVisible(HIViewRef inView)
    {
        return IsLiveView(inView) && EffectivelyVisible(inView);
    }

    Boolean HIViewIsLatentlyVisible(HIViewRef inView)
    {
        return IsLiveView(inView) && inView->visible;
    }

    OSStatus HIViewSetEnabled(HIViewRef inView, Boolean inSetEnabled)
    {
        if (!IsLiveView(inView))
            return errUnknownControl;
        if (inView->enabled != (inSetEnabled != 0))
        {
            inView->enabled = inSetEnabled != 0;
            InvalidateView(inView);
        }
        return noErr;
    }

    Boolean HIViewIsEnabled(HIViewRef inView, Boolean* outIsLatentlyEnabled)
    {
        if (!IsLiveView(inView))
            return false;
        if (outIsLatentlyEnabled)
            *outIsLatentlyEnabled = inView->enabled;
        for (HIViewRef p = inView; p; p = p->parent)
            if (!p->enabled)
                return false;
        return true;
    }

    OSStatus HIViewAddSubview(HIViewRef inNewParent, HIViewRef inNewChild)
    {
        if (!IsLiveView(inNewParent) || !IsLiveView(inNewChild))
            return errUnknownControl;
        if (!(inNewParent->features & kHIViewFeatureSupportsEmbedding))
            return errControlIsNotEmbedder;
        if (inNewChild->parent || inNewChild->window || IsAncestor(inNewChild, inNewParent))
            return paramErr;
        CFRetain(inNewChild);
        inNewParent->children.push_back(inNewChild);
        inNewChild->parent = inNewParent;
        ViewTreeChanged();
        InvalidateView(inNewChild);
        return noErr;
    }

    OSStatus HIViewRemoveFromSuperview(HIViewRef inView)
    {
        if (!IsLiveView(inView))
            return errUnknownControl;
        HIViewRef parent = inView->parent;
        if (!parent)
            return noErr;
        InvalidateView(inView);
        ForgetViewFocus(inView);
        ForgetTrackingInside(inView);
        auto& kids = parent->children;
        kids.erase(std::remove(kids.begin(), kids.end(), inView), kids.end());
        inView->parent = nullptr;
        ViewTreeChanged();
        CFRelease(inView);
        return noErr;
    }

    HIViewRef HIViewGetSuperview(HIViewRef inView)
    {
        return IsLiveView(inView) ? inView->parent : nullptr;
    }

    HIViewRef HIViewGetFirstSubview(HIViewRef inView)
    {
        if (!IsLiveView(inView) || inView->children.empty())
            return nullptr;
        return inView->children.back();
    }

    HIViewRef HIViewGetNextView(HIViewRef inView)
    {
        if (!IsLiveView(inView) || !inView->parent)
            return nullptr;
        auto& kids = inView->parent->children;
        auto it = std::find(kids.begin(), kids.end(), inView);
        if (it == kids.end() || it == kids.begin())
            return nullptr;
        return *(it - 1);
    }

    WindowRef HIViewGetWindow(HIViewRef inView)
    {
        return IsLiveView(inView) ? WindowOf(inView) : nullptr;
    }

    OSStatus HIViewGetFrame(HIViewRef inView, HIRect* outRect)
    {
        if (!IsLiveView(inView) || !outRect)
            return errUnknownControl;
        *outRect = inView->frame;
        return noErr;
    }

    OSStatus HIViewSetFrame(HIViewRef inView, const HIRect* inRect)
    {
        if (!IsLiveView(inView) || !inRect)
            return errUnknownControl;
        if (inView->window)
            return paramErr; // a root view follows its window
        HIRect r = CGRectStandardize(*inRect);
        InvalidateView(inView);
        inView->frame = r;
        ViewTreeChanged();
        InvalidateView(inView);
        return noErr;
    }

    OSStatus HIViewGetBounds(HIViewRef inView, HIRect* outRect)
    {
        if (!IsLiveView(inView) || !outRect)
            return errUnknownControl;
        *outRect = CGRectMake(0, 0, inView->frame.size.width, inView->frame.size.height);
        return noErr;
    }

    OSStatus HIViewConvertPoint(HIPoint* ioPoint, HIViewRef inSourceView, HIViewRef inDestView)
    {
        if (!ioPoint)
            return paramErr;
        if ((inSourceView && !IsLiveView(inSourceView)) || (inDestView && !IsLiveView(inDestView)))
            return errUnknownControl;
        if (inSourceView && inDestView && RootOf(inSourceView) != RootOf(inDestView))
            return paramErr;
        if (inSourceView)
        {
            HIRect r = ViewRectInWindow(inSourceView);
            ioPoint->x += r.origin.x;
            ioPoint->y += r.origin.y;
        }
        if (inDestView)
        {
            HIRect r = ViewRectInWindow(inDestView);
            ioPoint->x -= r.origin.x;
            ioPoint->y -= r.origin.y;
        }
        return noErr;
    }

    OSStatus HIViewConvertRect(HIRect* ioRect, HIViewRef inSourceView, HIViewRef inDestView)
    {
        if (!ioRect)
            return paramErr;
        return HIViewConvertPoint(&ioRect->origin, inSourceView, inDestView);
    }

    OSStatus HIViewGetSubviewHit(HIViewRef inView, const HIPoint* inPoint, Boolean inDeep, HIViewRef* outView)
    {
        if (!IsLiveView(inView) || !inPoint || !outView)
            return paramErr;
        *outView = HitIn(inView, *inPoint, inDeep != 0);
        return noErr;
    }

    OSStatus HIViewSetNeedsDisplay(HIViewRef inView, Boolean inNeedsDisplay)
    {
        if (!IsLiveView(inView))
            return errUnknownControl;
        inView->needsDisplay = inNeedsDisplay != 0;
        if (inNeedsDisplay)
            InvalidateView(inView);
        return noErr;
    }

    OSStatus HIViewSetNeedsDisplayInRect(HIViewRef inView, const HIRect* inRect, Boolean inNeedsDisplay)
    {
        if (!IsLiveView(inView) || !inRect)
            return errUnknownControl;
        if (!inNeedsDisplay)
            return noErr;
        inView->needsDisplay = true;
        ViewPlace place;
        if (PlaceInWindow(inView, place))
        {
            HIRect r = CGRectStandardize(*inRect);
            r.origin.x += place.rect.origin.x;
            r.origin.y += place.rect.origin.y;
            // Within an opaque view's visible part, the view covers it.
            InvalidateWindowRect(place.window, Intersect(r, place.visible),
                                 (inView->features & kHIViewFeatureIsOpaque) ? inView : nullptr);
        }
        return noErr;
    }

    Boolean HIViewGetNeedsDisplay(HIViewRef inView)
    {
        return IsLiveView(inView) && inView->needsDisplay;
    }

    OSStatus HIViewRender(HIViewRef inView)
    {
        if (!IsLiveView(inView))
            return errUnknownControl;
        if (WindowRef w = WindowOf(inView))
            RenderWindow(w);
        return noErr;
    }

    OSStatus SetKeyboardFocus(WindowRef inWindow, ControlRef inControl, ControlFocusPart)
    {
        if (!IsLiveWindow(inWindow))
            return errInvalidWindowRef;
        if (!inControl)
        {
            inWindow->focus = nullptr;
            return noErr;
        }
        if (!IsLiveView(inControl))
            return errUnknownControl;
        if (WindowOf(inControl) != inWindow)
            return paramErr;
        inWindow->focus = inControl;
        return noErr;
    }

    OSStatus GetKeyboardFocus(WindowRef inWindow, ControlRef* outControl)
    {
        if (!IsLiveWindow(inWindow) || !outControl)
            return errInvalidWindowRef;
        *outControl = inWindow->focus;
        return noErr;
    }

    OSStatus HMSetControlHelpContent(ControlRef inControl, const HMHelpContentRec* inContent)
    {
        if (!IsLiveView(inControl))
            return errUnknownControl;
        CFStringRef texts[2] = {nullptr, nullptr};
        if (inContent)
        {
            if (inContent->version != kMacHelpVersion)
                return paramErr;
            for (int i = 0; i < 2; ++i)
            {
                const HMHelpContent& c = inContent->content[i];
                if (c.contentType == kHMCFStringContent)
                    texts[i] = c.u.tagCFString;
                else if (c.contentType != kHMNoContent)
                    return paramErr;
            }
        }
        if (inControl->helpShort)
            CFRelease(inControl->helpShort);
        if (inControl->helpLong)
            CFRelease(inControl->helpLong);
        inControl->helpShort = texts[0] ? static_cast<CFStringRef>(CFRetain(texts[0])) : nullptr;
        inControl->helpLong = texts[1] ? static_cast<CFStringRef>(CFRetain(texts[1])) : nullptr;
        return noErr;
    }

    OSStatus HMGetControlHelpContent(ControlRef inControl, HMHelpContentRec* outContent)
    {
        if (!IsLiveView(inControl) || !outContent)
            return errUnknownControl;
        HMHelpContentRec r{};
        r.version = kMacHelpVersion;
        r.tagSide = kHMDefaultSide;
        CFStringRef texts[2] = {inControl->helpShort, inControl->helpLong};
        for (int i = 0; i < 2; ++i)
        {
            r.content[i].contentType = texts[i] ? kHMCFStringContent : kHMNoContent;
            r.content[i].u.tagCFString = texts[i];
        }
        *outContent = r;
        return noErr;
    }

} // extern "C"
