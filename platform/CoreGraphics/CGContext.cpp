// Contexts on cairo. cairo keeps the transform and the clip (saved with cairo_save); the colours,
// the alpha, the line width and cap are kept here beside it and given to cairo for each drawing. A
// saved state gets its cairo_save only when the clip is about to change under it, or the cairo
// context is handed out; when the transform alone changes, it keeps the transform instead: most
// saved states see drawing alone, or a new transform for it, and a cairo_save copies the clip. Only
// the innermost saved state needs either: the ones below it saw no change since they were saved (or
// keep what they saw change), so giving back the innermost one's cairo state gives back theirs too.
#include "CoreGraphics/CGContext.h"

#include <algorithm>
#include <cmath>

#include "CGPrivate.h"

namespace
{

// What a new context gives the cairo context.
void SetStartingState(cairo_t* cr)
{
    cairo_set_line_width(cr, 1.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

// Gives back what the saved state kept of cairo's state (the current path is not part of it and
// stays): its cairo_save, then its transform (saved before that cairo_save, when both are).
void GiveBack(CGContext* c, const CGContext::Saved& s)
{
    if (s.cairoSaved)
        cairo_restore(c->fCairo);
    if (s.matrixSaved)
        cairo_set_matrix(c->fCairo, &s.matrix);
}

// States still saved are given back, innermost first, so that the cairo context's owner finds it
// as it was.
void RestoreSaved(CGContext* c)
{
    for (auto s = c->fSaved.rbegin(); s != c->fSaved.rend(); ++s)
        GiveBack(c, *s);
    c->fSaved.clear();
    c->fFloor = 0;
}

// Gives the innermost saved state its cairo_save, before cairo's own state changes.
void SaveCairo(CGContext* c)
{
    if (!c->fSaved.empty() && !c->fSaved.back().cairoSaved)
    {
        cairo_save(c->fCairo);
        c->fSaved.back().cairoSaved = true;
    }
}

// Before the transform alone changes: the innermost saved state keeps the transform (much less
// than a cairo_save, which copies the clip), unless it has its cairo_save already.
void SaveMatrix(CGContext* c)
{
    if (!c->fSaved.empty() && !c->fSaved.back().cairoSaved && !c->fSaved.back().matrixSaved)
    {
        cairo_get_matrix(c->fCairo, &c->fSaved.back().matrix);
        c->fSaved.back().matrixSaved = true;
    }
}

// Paints the pending background as a fresh cairo context on the target would: clipped to its area.
// Drawing through the context comes after it, so the context's own cairo state is not touched.
void PaintUnderlay(CGContext* c)
{
    if (!c->fUnderlayPending)
        return;
    c->fUnderlayPending = false;
    cairo_t* cr = cairo_create(cairo_get_target(c->fCairo));
    const CGRect& a = c->fUnderlayArea;
    cairo_rectangle(cr, a.origin.x, a.origin.y, a.size.width, a.size.height);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, c->fUnderlayColour[0], c->fUnderlayColour[1], c->fUnderlayColour[2]);
    cairo_paint(cr);
    cairo_destroy(cr);
}

} // namespace

CGContext::CGContext(cairo_t* cr) : Object(cgpriv::kTypeContext), fCairo(cairo_reference(cr))
{
    SetStartingState(fCairo);
}

CGContext::~CGContext()
{
    PaintUnderlay(this);
    RestoreSaved(this);
    cairo_destroy(fCairo);
}

namespace
{

CGContext* Ctx(CGContextRef c)
{
    return cfpriv::IsType(c, cgpriv::kTypeContext) ? c : nullptr;
}

bool Finite(CGFloat v)
{
    return std::isfinite(v);
}

CGFloat Clamp01(CGFloat v)
{
    return Finite(v) ? std::clamp<CGFloat>(v, 0, 1) : 0;
}

void SetColor(CGFloat dst[4], CGFloat r, CGFloat g, CGFloat b, CGFloat a)
{
    dst[0] = Clamp01(r);
    dst[1] = Clamp01(g);
    dst[2] = Clamp01(b);
    dst[3] = Clamp01(a);
}

void UseColor(CGContext* c, const CGFloat rgba[4])
{
    cairo_set_source_rgba(c->fCairo, rgba[0], rgba[1], rgba[2], rgba[3] * c->fState.alpha);
}

// Strokes the path with the state's colour, line width and cap, leaving cairo's width and cap as
// they were.
void Stroke(CGContext* c)
{
    cairo_t* cr = c->fCairo;
    double width = cairo_get_line_width(cr);
    cairo_line_cap_t cap = cairo_get_line_cap(cr);
    UseColor(c, c->fState.stroke);
    cairo_set_line_width(cr, c->fState.lineWidth);
    cairo_set_line_cap(cr, c->fState.lineCap);
    cairo_stroke(cr);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, cap);
}

// Applies a transform only when it can be inverted: cairo would otherwise stop drawing for good.
void Transform(CGContext* c, const cairo_matrix_t& m)
{
    cairo_matrix_t check = m;
    if (cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS)
        return;
    cairo_transform(c->fCairo, &m);
}

// Runs a drawing step with its own path, leaving the context's current path as it was. A path
// without a current point is empty (only cairo_new_sub_path, which nothing here calls, makes one
// that is not), so the usual case needs no copy.
template <class F> void WithOwnPath(CGContext* c, F&& step)
{
    if (!cairo_has_current_point(c->fCairo))
    {
        cairo_new_path(c->fCairo);
        step();
        cairo_new_path(c->fCairo);
        return;
    }
    cairo_path_t* saved = cairo_copy_path(c->fCairo);
    cairo_new_path(c->fCairo);
    step();
    cairo_new_path(c->fCairo);
    if (saved->status == CAIRO_STATUS_SUCCESS)
        cairo_append_path(c->fCairo, saved);
    cairo_path_destroy(saved);
}

void AddRect(cairo_t* cr, CGRect rect)
{
    CGRect r = CGRectStandardize(rect);
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
}

// Whether filling the rectangle in the fill colour paints over every pixel of the pending background:
// an opaque colour drawn with the usual operator straight on the target, under an unscaled upright
// transform, the rectangle and the clip (one rectangle of whole pixels) each holding all of the
// background's area, itself whole pixels. Such a fill leaves its colour on those pixels whatever
// was under it.
bool CoversUnderlay(CGContext* c, CGRect rect)
{
    cairo_t* cr = c->fCairo;
    const CGRect& a = c->fUnderlayArea;
    double ax0 = a.origin.x, ay0 = a.origin.y, ax1 = ax0 + a.size.width, ay1 = ay0 + a.size.height;
    if (ax0 != std::floor(ax0) || ay0 != std::floor(ay0) || ax1 != std::floor(ax1) || ay1 != std::floor(ay1))
        return false;
    if (c->fState.fill[3] * c->fState.alpha != 1 || cairo_get_operator(cr) != CAIRO_OPERATOR_OVER ||
        cairo_get_group_target(cr) != cairo_get_target(cr))
        return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0)
        return false;
    // Does the rectangle (x, y, width, height) of the present space hold the area?
    auto holds = [&](double x, double y, double width, double height)
    { return x + m.x0 <= ax0 && y + m.y0 <= ay0 && x + width + m.x0 >= ax1 && y + height + m.y0 >= ay1; };
    CGRect r = CGRectStandardize(rect);
    if (!holds(r.origin.x, r.origin.y, r.size.width, r.size.height))
        return false;
    // Listed only when the clip is whole device pixels.
    cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
    bool covered = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1 &&
                   holds(clip->rectangles[0].x, clip->rectangles[0].y, clip->rectangles[0].width,
                         clip->rectangles[0].height);
    cairo_rectangle_list_destroy(clip);
    return covered;
}

// An upright picture at natural size whose pixels fall on whole device pixels: each pixel is copied
// as it is, so the picture is painted without the clip and the stretched edges the general way
// needs (the same pixels, less work). False, having drawn nothing, for any other placement.
bool DrawUnscaled(CGContext* c, CGPoint origin, cairo_surface_t* picture)
{
    cairo_t* cr = c->fCairo;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0)
        return false;
    cairo_surface_t* target = cairo_get_group_target(cr);
    double sx = 0, sy = 0, dx = 0, dy = 0;
    cairo_surface_get_device_scale(target, &sx, &sy);
    cairo_surface_get_device_offset(target, &dx, &dy);
    double x = origin.x + m.x0, y = origin.y + m.y0;
    if (sx != 1 || sy != 1 || x + dx != std::floor(x + dx) || y + dy != std::floor(y + dy) ||
        std::fabs(x) > 1e6 || std::fabs(y) > 1e6)
        return false;
    cairo_pattern_t* previous = cairo_pattern_reference(cairo_get_source(cr));
    cairo_set_source_surface(cr, picture, origin.x, origin.y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, c->fState.alpha);
    cairo_set_source(cr, previous);
    cairo_pattern_destroy(previous);
    return true;
}

// Whether a rectangle of the present space lies a whole device pixel or more away from the clip:
// nothing drawn inside it can reach a pixel inside the clip (a picture drawn under a small redrawn
// rectangle elsewhere on its view costs nothing then).
bool OutsideClip(cairo_t* cr, CGRect r)
{
    double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0)
    {
        // The usual unscaled upright transform (as a view's drawing has): a unit is a device pixel.
        const double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
        return x1 + 1 <= cx0 || x0 - 1 >= cx1 || y1 + 1 <= cy0 || y0 - 1 >= cy1;
    }
    // Both in device space, as bounding boxes of their corners.
    auto box = [cr](double x0, double y0, double x1, double y1, double out[4])
    {
        double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
        for (int i = 0; i < 4; ++i)
            cairo_user_to_device(cr, &xs[i], &ys[i]);
        out[0] = std::min(std::min(xs[0], xs[1]), std::min(xs[2], xs[3]));
        out[1] = std::min(std::min(ys[0], ys[1]), std::min(ys[2], ys[3]));
        out[2] = std::max(std::max(xs[0], xs[1]), std::max(xs[2], xs[3]));
        out[3] = std::max(std::max(ys[0], ys[1]), std::max(ys[2], ys[3]));
    };
    double clip[4], drawn[4];
    box(cx0, cy0, cx1, cy1, clip);
    box(r.origin.x, r.origin.y, r.origin.x + r.size.width, r.origin.y + r.size.height, drawn);
    return drawn[2] + 1 <= clip[0] || drawn[0] - 1 >= clip[2] || drawn[3] + 1 <= clip[1] ||
           drawn[1] - 1 >= clip[3];
}

void DrawImage(CGContextRef ref, CGRect rect, CGImageRef image, bool topDown)
{
    CGContext* c = Ctx(ref);
    if (!c || !cfpriv::IsType(image, cgpriv::kTypeImage))
        return;
    CGRect r = CGRectStandardize(rect);
    int iw = cairo_image_surface_get_width(image->fSurface);
    int ih = cairo_image_surface_get_height(image->fSurface);
    if (!(r.size.width > 0) || !(r.size.height > 0) || iw <= 0 || ih <= 0 || !Finite(r.origin.x) ||
        !Finite(r.origin.y) || !Finite(r.size.width) || !Finite(r.size.height))
        return;
    cairo_t* cr = c->fCairo;
    // The picture is drawn inside its rectangle only; the background waits for a drawing that shows.
    if (OutsideClip(cr, r))
        return;
    PaintUnderlay(c);
    if (topDown && r.size.width == iw && r.size.height == ih && DrawUnscaled(c, r.origin, image->fSurface))
        return;
    WithOwnPath(c,
                [&]
                {
                    cairo_save(cr);
                    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
                    cairo_clip(cr);
                    cairo_matrix_t m;
                    if (topDown)
                        cairo_matrix_init(&m, r.size.width / iw, 0, 0, r.size.height / ih, r.origin.x,
                                          r.origin.y);
                    else
                        cairo_matrix_init(&m, r.size.width / iw, 0, 0, -r.size.height / ih, r.origin.x,
                                          r.origin.y + r.size.height);
                    Transform(c, m);
                    cairo_set_source_surface(cr, image->fSurface, 0, 0);
                    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
                    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
                    cairo_paint_with_alpha(cr, c->fState.alpha);
                    cairo_restore(cr);
                });
}

} // namespace

CFTypeID CGContextGetTypeID(void)
{
    return cgpriv::kTypeContext;
}

CGContextRef CGCairoContextCreate(cairo_t* cr)
{
    if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    return new CGContext(cr);
}

void CGCairoContextBeginDrawing(CGContextRef c)
{
    if (CGContext* ctx = Ctx(c))
    {
        RestoreSaved(ctx);
        ctx->fState = CGContext::State();
        SetStartingState(ctx->fCairo);
        // A saved state of the drawing's own, so that End gives back whatever of cairo's state the
        // drawing changed (a cairo_save only when something does).
        ctx->fSaved.push_back({ctx->fState, false, false, {}});
        ctx->fFloor = 1;
    }
}

void CGCairoContextSetUnderlay(CGContextRef c, CGRect area, CGFloat red, CGFloat green, CGFloat blue)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return;
    CGRect a = CGRectStandardize(area);
    ctx->fUnderlayPending = Finite(a.origin.x) && Finite(a.origin.y) && Finite(a.size.width) &&
                            Finite(a.size.height) && a.size.width > 0 && a.size.height > 0;
    ctx->fUnderlayArea = a;
    ctx->fUnderlayColour[0] = Clamp01(red);
    ctx->fUnderlayColour[1] = Clamp01(green);
    ctx->fUnderlayColour[2] = Clamp01(blue);
}

void CGCairoContextPaintUnderlay(CGContextRef c)
{
    if (CGContext* ctx = Ctx(c))
        PaintUnderlay(ctx);
}

void CGCairoContextEndDrawing(CGContextRef c)
{
    if (CGContext* ctx = Ctx(c))
        RestoreSaved(ctx);
}

CGContextRef CGCairoContextCreateForSurface(cairo_surface_t* surface)
{
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_t* cr = cairo_create(surface);
    CGContextRef c = CGCairoContextCreate(cr);
    cairo_destroy(cr);
    return c;
}

cairo_t* CGCairoContextGetCairo(CGContextRef c)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return nullptr;
    // Its user may draw anything, change anything, and strokes with the context's line.
    PaintUnderlay(ctx);
    SaveCairo(ctx);
    cairo_set_line_width(ctx->fCairo, ctx->fState.lineWidth);
    cairo_set_line_cap(ctx->fCairo, ctx->fState.lineCap);
    ctx->fState.clipWholePixels = false; // it may clip
    return ctx->fCairo;
}

cairo_t* CGCairoContextGetCairoGivingBack(CGContextRef c)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return nullptr;
    PaintUnderlay(ctx);
    return ctx->fCairo;
}

void CGCairoContextNoteClipWholePixels(CGContextRef c)
{
    if (CGContext* ctx = Ctx(c))
        ctx->fState.clipWholePixels = true;
}

bool CGCairoContextIsClipWholePixels(CGContextRef c)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return false;
    cairo_t* cr = ctx->fCairo;
    // What cairo would list as rectangles: its clip as a region, drawn under a transform that
    // keeps rectangles upright (so that each maps back to one rectangle of the present space).
    if (ctx->fState.clipWholePixels)
    {
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        if (m.xy == 0 && m.yx == 0 && cairo_get_group_target(cr) == cairo_get_target(cr))
            return true;
    }
    cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
    bool wholePixels = clip->status == CAIRO_STATUS_SUCCESS;
    cairo_rectangle_list_destroy(clip);
    return wholePixels;
}

CGFloat CGCairoContextGetAlpha(CGContextRef c)
{
    CGContext* ctx = Ctx(c);
    return ctx ? ctx->fState.alpha : 1;
}

void CGCairoContextGetFillColor(CGContextRef c, CGFloat rgba[4])
{
    CGContext::State fallback;
    CGContext* ctx = Ctx(c);
    const CGFloat* src = ctx ? ctx->fState.fill : fallback.fill;
    std::copy(src, src + 4, rgba);
}

void CGCairoContextSetFlushProc(CGContextRef c, CGCairoFlushProc proc, void* info)
{
    if (CGContext* ctx = Ctx(c))
    {
        ctx->fFlushProc = proc;
        ctx->fFlushInfo = info;
    }
}

void CGCairoContextDrawImageTopDown(CGContextRef c, CGRect rect, CGImageRef image)
{
    DrawImage(c, rect, image, true);
}

CGContextRef CGContextRetain(CGContextRef c)
{
    if (c)
        CFRetain(c);
    return c;
}

void CGContextRelease(CGContextRef c)
{
    if (c)
        CFRelease(c);
}

void CGContextSaveGState(CGContextRef c)
{
    if (CGContext* ctx = Ctx(c))
        ctx->fSaved.push_back({ctx->fState, false, false, {}});
}

void CGContextRestoreGState(CGContextRef c)
{
    CGContext* ctx = Ctx(c);
    if (!ctx || ctx->fSaved.size() <= ctx->fFloor)
        return;
    GiveBack(ctx, ctx->fSaved.back());
    ctx->fState = ctx->fSaved.back().state;
    ctx->fSaved.pop_back();
}

void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty)
{
    CGContext* ctx = Ctx(c);
    if (ctx && Finite(tx) && Finite(ty))
    {
        SaveMatrix(ctx);
        cairo_translate(ctx->fCairo, tx, ty);
    }
}

void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy)
{
    CGContext* ctx = Ctx(c);
    if (!ctx || !Finite(sx) || !Finite(sy))
        return;
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, sx, sy);
    SaveMatrix(ctx);
    Transform(ctx, m);
}

void CGContextRotateCTM(CGContextRef c, CGFloat angle)
{
    CGContext* ctx = Ctx(c);
    if (ctx && Finite(angle))
    {
        SaveMatrix(ctx);
        cairo_rotate(ctx->fCairo, angle);
    }
}

void CGContextConcatCTM(CGContextRef c, CGAffineTransform t)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return;
    for (CGFloat v : {t.a, t.b, t.c, t.d, t.tx, t.ty})
        if (!Finite(v))
            return;
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    SaveMatrix(ctx);
    Transform(ctx, m);
}

CGAffineTransform CGContextGetCTM(CGContextRef c)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return CGAffineTransformIdentity;
    cairo_matrix_t m;
    cairo_get_matrix(ctx->fCairo, &m);
    return CGAffineTransformMake(m.xx, m.yx, m.xy, m.yy, m.x0, m.y0);
}

void CGContextSetRGBFillColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    if (CGContext* ctx = Ctx(c))
        SetColor(ctx->fState.fill, red, green, blue, alpha);
}

void CGContextSetRGBStrokeColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    if (CGContext* ctx = Ctx(c))
        SetColor(ctx->fState.stroke, red, green, blue, alpha);
}

void CGContextSetAlpha(CGContextRef c, CGFloat alpha)
{
    if (CGContext* ctx = Ctx(c))
        ctx->fState.alpha = Clamp01(alpha);
}

void CGContextSetLineWidth(CGContextRef c, CGFloat width)
{
    CGContext* ctx = Ctx(c);
    if (ctx && Finite(width) && width >= 0)
        ctx->fState.lineWidth = width;
}

void CGContextSetLineCap(CGContextRef c, CGLineCap cap)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return;
    switch (cap)
    {
    case kCGLineCapButt:
        ctx->fState.lineCap = CAIRO_LINE_CAP_BUTT;
        break;
    case kCGLineCapRound:
        ctx->fState.lineCap = CAIRO_LINE_CAP_ROUND;
        break;
    case kCGLineCapSquare:
        ctx->fState.lineCap = CAIRO_LINE_CAP_SQUARE;
        break;
    default:
        break;
    }
}

void CGContextBeginPath(CGContextRef c)
{
    if (CGContext* ctx = Ctx(c))
        cairo_new_path(ctx->fCairo);
}

void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y)
{
    CGContext* ctx = Ctx(c);
    if (ctx && Finite(x) && Finite(y))
        cairo_move_to(ctx->fCairo, x, y);
}

void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y)
{
    CGContext* ctx = Ctx(c);
    if (ctx && Finite(x) && Finite(y) && cairo_has_current_point(ctx->fCairo))
        cairo_line_to(ctx->fCairo, x, y);
}

void CGContextClosePath(CGContextRef c)
{
    CGContext* ctx = Ctx(c);
    if (ctx && cairo_has_current_point(ctx->fCairo))
        cairo_close_path(ctx->fCairo);
}

void CGContextAddRect(CGContextRef c, CGRect rect)
{
    if (CGContext* ctx = Ctx(c))
        AddRect(ctx->fCairo, rect);
}

void CGContextAddPath(CGContextRef c, CGPathRef path)
{
    CGContext* ctx = Ctx(c);
    if (!ctx || !cfpriv::IsType(path, cgpriv::kTypePath))
        return;
    cairo_t* cr = ctx->fCairo;
    for (const CGPath::Element& e : path->fElements)
    {
        switch (e.kind)
        {
        case CGPath::kMove:
            cairo_move_to(cr, e.point.x, e.point.y);
            break;
        case CGPath::kLine:
            cairo_line_to(cr, e.point.x, e.point.y);
            break;
        case CGPath::kClose:
            cairo_close_path(cr);
            break;
        case CGPath::kArc:
        {
            cairo_matrix_t saved;
            cairo_get_matrix(cr, &saved);
            if (e.hasTransform)
            {
                cairo_matrix_t m;
                cairo_matrix_init(&m, e.transform.a, e.transform.b, e.transform.c, e.transform.d,
                                  e.transform.tx, e.transform.ty);
                Transform(ctx, m);
            }
            if (e.clockwise)
                cairo_arc_negative(cr, e.centre.x, e.centre.y, e.radius, e.startAngle, e.endAngle);
            else
                cairo_arc(cr, e.centre.x, e.centre.y, e.radius, e.startAngle, e.endAngle);
            cairo_set_matrix(cr, &saved);
            break;
        }
        }
    }
}

bool CGContextIsPathEmpty(CGContextRef c)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return true;
    cairo_path_t* p = cairo_copy_path(ctx->fCairo);
    bool empty = p->num_data == 0;
    cairo_path_destroy(p);
    return empty;
}

void CGContextFillPath(CGContextRef c)
{
    if (CGContext* ctx = Ctx(c))
    {
        PaintUnderlay(ctx);
        UseColor(ctx, ctx->fState.fill);
        cairo_fill(ctx->fCairo);
    }
}

void CGContextStrokePath(CGContextRef c)
{
    if (CGContext* ctx = Ctx(c))
    {
        PaintUnderlay(ctx);
        Stroke(ctx);
    }
}

void CGContextClip(CGContextRef c)
{
    if (CGContext* ctx = Ctx(c))
    {
        SaveCairo(ctx);
        cairo_clip(ctx->fCairo);
        ctx->fState.clipWholePixels = false;
    }
}

void CGContextFillRect(CGContextRef c, CGRect rect)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return;
    if (ctx->fUnderlayPending && !CoversUnderlay(ctx, rect))
        PaintUnderlay(ctx);
    ctx->fUnderlayPending = false;
    WithOwnPath(ctx,
                [&]
                {
                    AddRect(ctx->fCairo, rect);
                    UseColor(ctx, ctx->fState.fill);
                    cairo_fill(ctx->fCairo);
                });
}

void CGContextStrokeRect(CGContextRef c, CGRect rect)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return;
    PaintUnderlay(ctx);
    WithOwnPath(ctx,
                [&]
                {
                    AddRect(ctx->fCairo, rect);
                    Stroke(ctx);
                });
}

void CGContextClipToRect(CGContextRef c, CGRect rect)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return;
    WithOwnPath(ctx,
                [&]
                {
                    AddRect(ctx->fCairo, rect);
                    SaveCairo(ctx);
                    cairo_clip(ctx->fCairo);
                });
    ctx->fState.clipWholePixels = false;
}

CGRect CGContextGetClipBoundingBox(CGContextRef c)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return CGRectMake(0, 0, 0, 0);
    double x1, y1, x2, y2;
    cairo_clip_extents(ctx->fCairo, &x1, &y1, &x2, &y2);
    return CGRectMake(x1, y1, x2 - x1, y2 - y1);
}

void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image)
{
    DrawImage(c, rect, image, false);
}

void CGContextFlush(CGContextRef c)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return;
    PaintUnderlay(ctx);
    cairo_surface_flush(cairo_get_target(ctx->fCairo));
    if (ctx->fFlushProc)
        ctx->fFlushProc(c, ctx->fFlushInfo);
}

void CGContextSynchronize(CGContextRef c)
{
    CGContextFlush(c);
}
