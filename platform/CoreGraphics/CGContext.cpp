// Contexts on cairo. cairo keeps the transform and the clip (saved with cairo_save); the colours,
// the alpha, the line width and cap are kept here beside it and given to cairo for each drawing. A
// saved state gets its cairo_save only when the clip is about to change under it, or the cairo
// context is handed out; when the transform alone changes, it keeps the transform instead: most
// saved states see drawing alone, or a new transform for it, and a cairo_save copies the clip. Only
// the innermost saved state needs either: the ones below it saw no change since they were saved (or
// keep what they saw change), so giving back the innermost one's cairo state gives back theirs too.
// A clip to a few rectangles of whole device pixels is kept here too, until a drawing needs cairo
// to know it: a picture drawn at natural size fills those rectangles of itself instead, with no
// cairo_save and no clip of cairo's (what a level meter does many times a frame).
#include "CoreGraphics/CGContext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    c->fWholePixelTarget = -1;
    c->fOwnerSetsClip = false;
    // A clip kept here goes with the states that were given back.
    c->fState.rectClip = false;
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

// A coordinate of cairo's untransformed space that is a whole device pixel (given WholePixelTarget).
bool IsWhole(double v)
{
    // Within the bounds, dropping the fraction is exact and costs no call.
    return std::fabs(v) <= 1e6 && v == static_cast<double>(static_cast<int64_t>(v));
}

// The pending background filled straight into the target's pixels, when the target is an image
// surface with alpha at whole device pixels and the area is whole pixels: the pixel cairo paints an
// opaque colour with (each part as a 16-bit share, its top byte kept). False, having done nothing,
// otherwise.
bool FillUnderlay(CGContext* c)
{
    cairo_surface_t* target = cairo_get_target(c->fCairo);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32)
        return false;
    unsigned char* data = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    double sx = 0, sy = 0, dx = 0.5, dy = 0.5;
    cairo_surface_get_device_scale(target, &sx, &sy);
    cairo_surface_get_device_offset(target, &dx, &dy);
    const CGRect& a = c->fUnderlayArea;
    const double x0 = a.origin.x + dx, y0 = a.origin.y + dy;
    const double x1 = x0 + a.size.width, y1 = y0 + a.size.height;
    if (!data || stride % 4 != 0 || sx != 1 || sy != 1 || !IsWhole(dx) || !IsWhole(dy) || !IsWhole(x0) ||
        !IsWhole(y0) || !IsWhole(x1) || !IsWhole(y1))
        return false;
    const int left = std::max(0, int(x0)), top = std::max(0, int(y0));
    const int right = std::min(cairo_image_surface_get_width(target), int(x1));
    const int bottom = std::min(cairo_image_surface_get_height(target), int(y1));
    if (right <= left || bottom <= top)
        return true;
    auto share = [](CGFloat v) { return uint32_t(uint16_t(v * 65535.0 + 0.5)) >> 8; };
    const uint32_t pixel = 0xFF000000u | share(c->fUnderlayColour[0]) << 16 |
                           share(c->fUnderlayColour[1]) << 8 | share(c->fUnderlayColour[2]);
    cairo_surface_flush(target);
    for (int y = top; y < bottom; ++y)
    {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        std::fill(row + left, row + right, pixel);
    }
    cairo_surface_mark_dirty_rectangle(target, int(left - dx), int(top - dy), right - left, bottom - top);
    return true;
}

// Paints the pending background as a fresh cairo context on the target would: clipped to its area.
// Drawing through the context comes after it, so the context's own cairo state is not touched.
void PaintUnderlay(CGContext* c)
{
    if (!c->fUnderlayPending)
        return;
    c->fUnderlayPending = false;
    if (FillUnderlay(c))
        return;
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
    if (fPixmanTarget)
        pixman_image_unref(fPixmanTarget);
    if (fPixmanTargetSurface)
        cairo_surface_destroy(fPixmanTargetSurface);
    for (pixman_image_t* mask : fCoverMasks)
        if (mask)
            pixman_image_unref(mask);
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

bool IsTranslation(const cairo_matrix_t& m)
{
    return m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0;
}

// Whether whole coordinates of cairo's untransformed space are whole device pixels: an unscaled
// target at a whole-pixel offset.
bool WholePixelTargetOf(cairo_t* cr)
{
    cairo_surface_t* target = cairo_get_group_target(cr);
    double sx = 0, sy = 0, dx = 0.5, dy = 0.5;
    cairo_surface_get_device_scale(target, &sx, &sy);
    cairo_surface_get_device_offset(target, &dx, &dy);
    return sx == 1 && sy == 1 && IsWhole(dx) && IsWhole(dy);
}

// The same, worked out once for a drawing (between Begin and End, the cairo context not handed
// out): the target, its scale and its offset stay for a drawing.
bool WholePixelTarget(CGContext* c)
{
    if (c->fFloor == 0 || c->fCairoHandedOut)
        return WholePixelTargetOf(c->fCairo);
    if (c->fWholePixelTarget < 0)
        c->fWholePixelTarget = WholePixelTargetOf(c->fCairo) ? 1 : 0;
    return c->fWholePixelTarget == 1;
}

inline CGRect Intersection(const CGRect& a, const CGRect& b)
{
    const double x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
    const double x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return x1 > x0 && y1 > y0 ? CGRectMake(x0, y0, x1 - x0, y1 - y0) : CGRectMake(0, 0, 0, 0);
}

bool SameRect(const CGRect& a, const CGRect& b)
{
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

// Adds the rectangles of cairo's untransformed space to the path (under the present transform).
void AddUntransformedRects(cairo_t* cr, const CGRect* rects, int count, double ox, double oy)
{
    for (int i = 0; i < count; ++i)
        cairo_rectangle(cr, rects[i].origin.x - ox, rects[i].origin.y - oy, rects[i].size.width,
                        rects[i].size.height);
}

// Clips or fills with the current path as the union of its rectangles, whatever the fill rule.
template <class F> void Winding(cairo_t* cr, F&& step)
{
    const cairo_fill_rule_t rule = cairo_get_fill_rule(cr);
    if (rule != CAIRO_FILL_RULE_WINDING)
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    step();
    if (rule != CAIRO_FILL_RULE_WINDING)
        cairo_set_fill_rule(cr, rule);
}

// Gives the clip kept here to cairo, before a drawing that does not keep to it itself.
void GiveClipToCairo(CGContext* c)
{
    CGContext::State& s = c->fState;
    if (!s.rectClip)
        return;
    s.rectClip = false;
    cairo_t* cr = c->fCairo;
    // At the drawing's own level, a clip the owner sets again after the drawing needs no save.
    if (!(c->fOwnerSetsClip && c->fSaved.size() == c->fFloor))
        SaveCairo(c);
    // A single rectangle that is the known clip leaves cairo's clip that rectangle, as known.
    const bool known = s.clipRectKnown && !s.rectClipPartial && s.rectClipCount == 1 &&
                       SameRect(s.rectClipRects[0], s.clipRect);
    WithOwnPath(c,
                [&]
                {
                    cairo_matrix_t m;
                    cairo_get_matrix(cr, &m);
                    cairo_identity_matrix(cr);
                    AddUntransformedRects(cr, s.rectClipPartial ? s.rectClipExact : s.rectClipRects,
                                          s.rectClipCount, 0, 0);
                    Winding(cr, [cr] { cairo_clip(cr); });
                    cairo_set_matrix(cr, &m);
                });
    s.clipWholePixels = known;
    s.clipRectKnown = known;
    s.rectClipPartial = false;
}

// cairo places a path's points on 1/256 of a pixel: a rectangle's first corner rounded so, its far
// edges that corner plus its width and height rounded so.
long Fixed(double v)
{
#if defined(__SSE2__)
    // What lrint does in the default rounding mode (to nearest, ties to even), without a call.
    return static_cast<long>(_mm_cvtsd_si64(_mm_set_sd(v * 256)));
#else
    return std::lrint(v * 256);
#endif
}

// Keeps a clip to the union of the rectangles here when they are whole device pixels and few
// enough (together with a clip kept already); false, having changed nothing, when not. Rectangles
// whose top edges alone fall within a pixel are kept too, on their own (with no clip kept already):
// cairo covers such a rectangle's first row by the share of it below the edge (255 at most).
bool KeepRectClip(CGContext* c, const CGRect* rects, size_t count)
{
    constexpr int kMax = CGContext::State::kMaxRectClip;
    cairo_t* cr = c->fCairo;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (c->fCairoHandedOut || count > size_t(kMax) || !IsTranslation(m) || !WholePixelTarget(c))
        return false;
    CGContext::State& s = c->fState;
    // Under one kept rectangle of whole pixels (a view's part of the window, say), rectangles that
    // cairo covers in part are kept too, cut to it.
    const bool underOne = s.rectClip && !s.rectClipPartial && s.rectClipCount == 1;
    CGRect moved[kMax];
    CGRect exact[kMax];
    uint8_t cover[kMax] = {};
    bool partial = false;
    int n = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const CGRect r = CGRectStandardize(rects[i]);
        const double x0 = r.origin.x + m.x0, y0 = r.origin.y + m.y0;
        if (!(std::abs(x0) < 1e6 && std::abs(y0) < 1e6 && r.size.width < 1e6 && r.size.height < 1e6))
            return false;
        const long fx0 = Fixed(x0), fy0 = Fixed(y0);
        const long fx1 = fx0 + Fixed(r.size.width), fy1 = fy0 + Fixed(r.size.height);
        if (fx0 % 256 != 0 || fx1 % 256 != 0 || fy1 % 256 != 0)
            return false;
        const long fraction = fy0 & 255;
        if (fraction != 0 && s.rectClip && !underOne)
            return false;
        if (fraction == 0 &&
            !(IsWhole(x0) && IsWhole(y0) && IsWhole(x0 + r.size.width) && IsWhole(y0 + r.size.height)))
        {
            // Whole pixels as cairo places them, not as given: cairo is to take them as given.
            if (s.rectClip && !underOne)
                return false;
            partial = true;
        }
        const double top = double((fy0 - fraction) / 256), x = double(fx0 / 256);
        const double width = double((fx1 - fx0) / 256), bottom = double(fy1 / 256);
        if (!(width > 0 && bottom > top))
            continue;
        cover[n] = fraction == 0 ? 0 : uint8_t(std::min(255L, 256 - fraction));
        partial = partial || cover[n] != 0;
        exact[n] = CGRectMake(x0, y0, r.size.width, r.size.height);
        moved[n++] = CGRectMake(x, top, width, bottom - top);
    }
    if (partial)
    {
        // Each partly covered first row lies apart from every other rectangle.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n && cover[i] != 0; ++j)
            {
                const CGRect &a = moved[i], &b = moved[j];
                if (i != j && a.origin.x < b.origin.x + b.size.width &&
                    b.origin.x < a.origin.x + a.size.width && a.origin.y >= b.origin.y &&
                    a.origin.y < b.origin.y + b.size.height)
                    return false;
            }
    }
    if (s.rectClip && partial)
    {
        // Each cut to the one kept: a first row that is cut away leaves whole rows only.
        const CGRect& one = s.rectClipRects[0];
        int k = 0;
        for (int i = 0; i < n; ++i)
        {
            const CGRect r = Intersection(moved[i], one);
            if (r.size.width <= 0)
                continue;
            cover[k] = r.origin.y == moved[i].origin.y ? cover[i] : 0;
            exact[k] = Intersection(exact[i], one);
            moved[k++] = r;
        }
        n = k;
    }
    else if (s.rectClip)
    {
        if (s.rectClipPartial)
            return false;
        // The union of the pairs' intersections, when there are few enough of them.
        CGRect both[kMax];
        int k = 0;
        for (int i = 0; i < s.rectClipCount; ++i)
            for (int j = 0; j < n; ++j)
            {
                const CGRect r = Intersection(s.rectClipRects[i], moved[j]);
                if (r.size.width <= 0)
                    continue;
                if (k == kMax)
                    return false;
                both[k++] = r;
            }
        std::copy(both, both + k, moved);
        n = k;
    }
    s.rectClip = true;
    s.rectClipCount = n;
    s.rectClipPartial = partial;
    std::copy(moved, moved + n, s.rectClipRects);
    std::copy(cover, cover + n, s.rectClipTopCover);
    if (partial)
        std::copy(exact, exact + n, s.rectClipExact);
    return true;
}

void AddRect(cairo_t* cr, CGRect rect)
{
    CGRect r = CGRectStandardize(rect);
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
}

// Whether an opaque drawing over the rectangle (of the present space, under the transform m, an
// unscaled upright one) with the usual operator straight on the target paints over every pixel of
// the pending background: the rectangle and the clip (one rectangle of whole pixels, with any kept
// here) each holding all of the background's area, itself whole pixels. Such a drawing leaves its
// colour on those pixels whatever was under it.
bool PaintsOverUnderlay(CGContext* c, const cairo_matrix_t& m, CGRect rect, CGRect* blendedRow = nullptr)
{
    cairo_t* cr = c->fCairo;
    const CGRect& a = c->fUnderlayArea;
    double ax0 = a.origin.x, ay0 = a.origin.y, ax1 = ax0 + a.size.width, ay1 = ay0 + a.size.height;
    if (!IsWhole(ax0) || !IsWhole(ay0) || !IsWhole(ax1) || !IsWhole(ay1))
        return false;
    if (cairo_get_operator(cr) != CAIRO_OPERATOR_OVER || cairo_get_group_target(cr) != cairo_get_target(cr) ||
        !IsTranslation(m))
        return false;
    // Does the rectangle (x, y, width, height) of the present space hold the area?
    auto holds = [&](double x, double y, double width, double height)
    { return x + m.x0 <= ax0 && y + m.y0 <= ay0 && x + width + m.x0 >= ax1 && y + height + m.y0 >= ay1; };
    CGRect r = CGRectStandardize(rect);
    if (!holds(r.origin.x, r.origin.y, r.size.width, r.size.height))
        return false;
    const CGContext::State& s = c->fState;
    if (s.rectClip)
    {
        // A kept rectangle whose rows hold the area. When its first row is covered in part, the
        // drawing blends into that row: the background is still to be painted there (and there
        // only: no other kept rectangle's partly covered row shares a pixel with this one's rows).
        const CGRect* holder =
            std::find_if(s.rectClipRects, s.rectClipRects + s.rectClipCount,
                         [&](const CGRect& k) {
                             return holds(k.origin.x - m.x0, k.origin.y - m.y0, k.size.width, k.size.height);
                         });
        if (holder == s.rectClipRects + s.rectClipCount)
            return false;
        const int i = int(holder - s.rectClipRects);
        if (s.rectClipPartial && s.rectClipTopCover[i] != 0)
        {
            if (!blendedRow)
                return false;
            *blendedRow =
                Intersection(CGRectMake(holder->origin.x, holder->origin.y, holder->size.width, 1), a);
        }
    }
    if (s.clipRectKnown)
    {
        const CGRect& k = s.clipRect;
        return holds(k.origin.x - m.x0, k.origin.y - m.y0, k.size.width, k.size.height);
    }
    // Listed only when the clip is whole device pixels.
    cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
    bool covered = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1 &&
                   holds(clip->rectangles[0].x, clip->rectangles[0].y, clip->rectangles[0].width,
                         clip->rectangles[0].height);
    cairo_rectangle_list_destroy(clip);
    return covered;
}

// The same for filling the rectangle in the fill colour.
bool CoversUnderlay(CGContext* c, CGRect rect)
{
    if (c->fState.fill[3] * c->fState.alpha != 1)
        return false;
    cairo_matrix_t m;
    cairo_get_matrix(c->fCairo, &m);
    return PaintsOverUnderlay(c, m, rect);
}

// The target's pixels for pixman: an image surface of 32-bit pixels, drawn on with the usual
// operator and no group (null otherwise). Flushed, so that what cairo drew is there.
pixman_image_t* PixmanTarget(CGContext* c)
{
    cairo_t* cr = c->fCairo;
    cairo_surface_t* target = cairo_get_target(cr);
    if (cairo_get_group_target(cr) != target || cairo_get_operator(cr) != CAIRO_OPERATOR_OVER ||
        cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE)
        return nullptr;
    cairo_surface_flush(target);
    if (c->fPixmanTargetSurface != target)
    {
        const cairo_format_t format = cairo_image_surface_get_format(target);
        unsigned char* data = cairo_image_surface_get_data(target);
        if ((format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) || data == nullptr)
            return nullptr;
        pixman_image_t* pixels = pixman_image_create_bits(
            format == CAIRO_FORMAT_ARGB32 ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8,
            cairo_image_surface_get_width(target), cairo_image_surface_get_height(target),
            reinterpret_cast<uint32_t*>(data), cairo_image_surface_get_stride(target));
        if (!pixels)
            return nullptr;
        if (c->fPixmanTarget)
            pixman_image_unref(c->fPixmanTarget);
        if (c->fPixmanTargetSurface)
            cairo_surface_destroy(c->fPixmanTargetSurface);
        c->fPixmanTarget = pixels;
        c->fPixmanTargetSurface = cairo_surface_reference(target);
    }
    return c->fPixmanTarget;
}

// The solid mask of a share of a pixel (1 to 255 of 255), made once per context.
pixman_image_t* CoverMask(CGContext* c, uint8_t cover)
{
    pixman_image_t*& mask = c->fCoverMasks[cover];
    if (!mask)
    {
        const pixman_color_t share{0, 0, 0, uint16_t(cover * 257)};
        mask = pixman_image_create_solid_fill(&share);
    }
    return mask;
}

// Copies n pixels (n > 0). A meter's bars are a few pixels wide, so most rows are short: those are
// copied as two fixed-size pieces that overlap in the middle, without a call for each row.
inline void CopyRow(uint32_t* __restrict d, const uint32_t* __restrict s, int n)
{
    auto two = [&](size_t piece)
    {
        std::memcpy(d, s, piece * sizeof(uint32_t));
        std::memcpy(d + n - piece, s + n - piece, piece * sizeof(uint32_t));
    };
    if (n > 16)
        std::memcpy(d, s, size_t(n) * sizeof(uint32_t));
    else if (n >= 8)
        two(8);
    else if (n >= 4)
        two(4);
    else if (n >= 2)
        two(2);
    else
        d[0] = s[0];
}

// An opaque part of a picture (source pixels sx, sy on, w x h) put onto the target at tx, ty as
// pixman puts it there (the parts of it outside the target left out): an opaque pixel over any
// other is that pixel, its unused byte set on a target with alpha and copied as it is onto one
// without. Done here, as the small parts a redraw copies cost pixman more to set up than to copy.
// alphaSet: the source's unused bytes are 0xFF already (an opaque part of a picture with alpha),
// so that rows are copied as they are onto either target.
void CopyOpaque(pixman_image_t* source, bool alphaSet, int sx, int sy, pixman_image_t* target, int tx, int ty,
                int w, int h)
{
    const int tw = pixman_image_get_width(target), th = pixman_image_get_height(target);
    if (tx < 0)
    {
        sx -= tx;
        w += tx;
        tx = 0;
    }
    if (ty < 0)
    {
        sy -= ty;
        h += ty;
        ty = 0;
    }
    w = std::min(w, tw - tx);
    h = std::min(h, th - ty);
    if (w <= 0 || h <= 0)
        return;
    const bool setAlpha = !alphaSet && pixman_image_get_format(target) == PIXMAN_a8r8g8b8;
    auto* from = reinterpret_cast<const unsigned char*>(pixman_image_get_data(source));
    auto* to = reinterpret_cast<unsigned char*>(pixman_image_get_data(target));
    const ptrdiff_t fromStride = pixman_image_get_stride(source), toStride = pixman_image_get_stride(target);
    for (int y = 0; y < h; ++y)
    {
        auto const* __restrict s = reinterpret_cast<const uint32_t*>(from + (sy + y) * fromStride) + sx;
        auto* __restrict d = reinterpret_cast<uint32_t*>(to + (ty + y) * toStride) + tx;
        if (setAlpha)
            for (int x = 0; x < w; ++x)
                d[x] = s[x] | 0xFF000000u;
        else
            CopyRow(d, s, w);
    }
}

// The part of a box of the target (device pixels) in which the picture placed at px, py has pixels
// that are not 0: the rest of the box is left as it is by the usual operator.
pixman_box32_t WithinContent(pixman_box32_t box, const CGImage::Unscaled& picture, int32_t px, int32_t py)
{
    box.x1 = std::max(box.x1, px + picture.content[0]);
    box.y1 = std::max(box.y1, py + picture.content[1]);
    box.x2 = std::min(box.x2, px + picture.content[2]);
    box.y2 = std::min(box.y2, py + picture.content[3]);
    return box;
}

// The picture (at x, y of cairo's untransformed space, whole pixels, at full alpha) composited by
// pixman straight onto the target within the clip, when cairo's clip is a known rectangle: what
// cairo's own painting does for such a picture, without its set-up for each drawing. False, having
// drawn nothing, when the target is not one pixman can draw on here.
bool CopyUnscaled(CGContext* c, const CGImage* image, double x, double y, double width, double height)
{
    const CGImage::Unscaled picture = image->GetUnscaled();
    const CGContext::State& s = c->fState;
    pixman_image_t* target = PixmanTarget(c);
    if (!target)
        return false;
    double dx = 0, dy = 0;
    cairo_surface_get_device_offset(c->fPixmanTargetSurface, &dx, &dy);
    const CGRect drawn = Intersection(CGRectMake(x, y, width, height), s.clipRect);
    CGRect parts[CGContext::State::kMaxRectClip];
    int count = 0;
    // Partly covered first rows of kept rectangles, and how much of each.
    CGRect rows[CGContext::State::kMaxRectClip];
    uint8_t rowCover[CGContext::State::kMaxRectClip];
    int rowCount = 0;
    if (s.rectClip)
    {
        for (int i = 0; i < s.rectClipCount; ++i)
        {
            CGRect kept = s.rectClipRects[i];
            if (s.rectClipPartial && s.rectClipTopCover[i] != 0)
            {
                const CGRect row = CGRectMake(kept.origin.x, kept.origin.y, kept.size.width, 1);
                if (CGRect r = Intersection(row, drawn); r.size.width > 0)
                {
                    rows[rowCount] = r;
                    rowCover[rowCount++] = s.rectClipTopCover[i];
                }
                kept = CGRectMake(kept.origin.x, kept.origin.y + 1, kept.size.width, kept.size.height - 1);
            }
            if (CGRect r = Intersection(kept, drawn); r.size.width > 0)
                parts[count++] = r;
        }
    }
    else if (drawn.size.width > 0)
        parts[count++] = drawn;
    const int32_t px = int32_t(x + dx), py = int32_t(y + dy);
    for (int i = 0; i < rowCount; ++i)
    {
        // What cairo does for a pixel its clip covers in part: the picture through that share,
        // blended over what is there.
        pixman_image_t* mask = CoverMask(c, rowCover[i]);
        if (!mask)
            return false;
        const int32_t tx = int32_t(rows[i].origin.x + dx), ty = int32_t(rows[i].origin.y + dy);
        const pixman_box32_t row =
            WithinContent({tx, ty, tx + int32_t(rows[i].size.width), ty + 1}, picture, px, py);
        if (row.x2 <= row.x1 || row.y2 <= row.y1)
            continue;
        pixman_image_composite32(PIXMAN_OP_OVER, picture.pixels, mask, target, row.x1 - px, row.y1 - py, 0, 0,
                                 row.x1, row.y1, row.x2 - row.x1, 1);
        cairo_surface_mark_dirty_rectangle(c->fPixmanTargetSurface, int(row.x1 - dx), int(row.y1 - dy),
                                           row.x2 - row.x1, 1);
    }
    if (count == 0)
        return true;
    // The kept rectangles may overlap: each pixel of their union is drawn once.
    pixman_region32_t region;
    pixman_box32_t boxes[CGContext::State::kMaxRectClip];
    for (int i = 0; i < count; ++i)
        boxes[i] = {int32_t(parts[i].origin.x + dx), int32_t(parts[i].origin.y + dy),
                    int32_t(parts[i].origin.x + parts[i].size.width + dx),
                    int32_t(parts[i].origin.y + parts[i].size.height + dy)};
    if (count == 1)
        pixman_region32_init_rect(&region, boxes[0].x1, boxes[0].y1, uint32_t(boxes[0].x2 - boxes[0].x1),
                                  uint32_t(boxes[0].y2 - boxes[0].y1));
    else
    {
        pixman_region32_init(&region);
        for (int i = 0; i < count; ++i)
            pixman_region32_union_rect(&region, &region, boxes[i].x1, boxes[i].y1,
                                       uint32_t(boxes[i].x2 - boxes[i].x1),
                                       uint32_t(boxes[i].y2 - boxes[i].y1));
    }
    int n = 0;
    const pixman_box32_t* box = pixman_region32_rectangles(&region, &n);
    for (int i = 0; i < n; ++i)
    {
        // A part opaque throughout is read without alpha: pixman copies it where it would blend
        // (the same pixels: blending an opaque pixel leaves it as it is).
        const int sx = box[i].x1 - px, sy = box[i].y1 - py, w = box[i].x2 - box[i].x1,
                  h = box[i].y2 - box[i].y1;
        if (image->IsOpaque(sx, sy, sx + w, sy + h))
        {
            CopyOpaque(picture.opaquePixels, picture.alphaSet, sx, sy, target, box[i].x1, box[i].y1, w, h);
            continue;
        }
        // Blended where the picture has pixels that are not 0 only.
        const pixman_box32_t b = WithinContent(box[i], picture, px, py);
        if (b.x2 > b.x1 && b.y2 > b.y1)
            pixman_image_composite32(PIXMAN_OP_OVER, picture.pixels, nullptr, target, b.x1 - px, b.y1 - py, 0,
                                     0, b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1);
    }
    const pixman_box32_t* extents = pixman_region32_extents(&region);
    cairo_surface_mark_dirty_rectangle(c->fPixmanTargetSurface, int(extents->x1 - dx), int(extents->y1 - dy),
                                       extents->x2 - extents->x1, extents->y2 - extents->y1);
    pixman_region32_fini(&region);
    return true;
}

// An upright picture at natural size whose pixels fall on whole device pixels: each pixel is copied
// as it is, so the picture is painted without the clip and the stretched edges the general way
// needs (the same pixels, less work), with the picture's own pattern under a transform moved to it.
// Under a clip kept here (and at full alpha) it fills the kept rectangles instead of painting. The
// pending background is left out when the picture is opaque and paints over all of it. False,
// having drawn nothing, for any other placement.
bool DrawUnscaled(CGContext* c, CGPoint origin, const CGImage* image)
{
    cairo_t* cr = c->fCairo;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (!IsTranslation(m) || !WholePixelTarget(c))
        return false;
    const double x = origin.x + m.x0, y = origin.y + m.y0;
    if (!IsWhole(x) || !IsWhole(y))
        return false;
    const CGImage::Unscaled picture = image->GetUnscaled();
    const double alpha = c->fState.alpha;
    const double width = image->fWidth;
    const double height = image->fHeight;
    if (alpha != 1)
        GiveClipToCairo(c);
    if (c->fUnderlayPending)
    {
        // Opaque over the background's area (whole pixels, else it is painted anyway).
        const CGRect& a = c->fUnderlayArea;
        const double ax = a.origin.x - x, ay = a.origin.y - y;
        const bool opaque =
            picture.opaque ||
            (IsWhole(ax) && IsWhole(ay) && IsWhole(a.size.width) && IsWhole(a.size.height) &&
             image->IsOpaque(int(ax), int(ay), int(ax + a.size.width), int(ay + a.size.height)));
        CGRect row = CGRectMake(0, 0, 0, 0);
        if (opaque && alpha == 1 &&
            PaintsOverUnderlay(c, m, CGRectMake(origin.x, origin.y, width, height), &row))
        {
            // Painted only where the drawing blends into it.
            c->fUnderlayArea = row;
            c->fUnderlayPending = row.size.width > 0 && row.size.height > 0;
        }
        PaintUnderlay(c);
    }
    const CGContext::State& s = c->fState;
    if (picture.pixels && alpha == 1 && s.clipRectKnown && CopyUnscaled(c, image, x, y, width, height))
        return true;
    if (s.rectClip && s.rectClipPartial)
        GiveClipToCairo(c);
    CGRect parts[CGContext::State::kMaxRectClip];
    int count = 0;
    if (s.rectClip)
    {
        const CGRect drawn = CGRectMake(x, y, width, height);
        for (int i = 0; i < s.rectClipCount; ++i)
            if (CGRect r = Intersection(s.rectClipRects[i], drawn); r.size.width > 0)
                parts[count++] = r;
        if (count == 0)
            return true;
    }
    cairo_pattern_t* previous = cairo_pattern_reference(cairo_get_source(cr));
    WithOwnPath(c,
                [&]
                {
                    cairo_translate(cr, origin.x, origin.y);
                    cairo_set_source(cr, picture.pattern);
                    if (s.rectClip)
                    {
                        AddUntransformedRects(cr, parts, count, x, y);
                        Winding(cr, [cr] { cairo_fill(cr); });
                    }
                    else
                        cairo_paint_with_alpha(cr, alpha);
                    cairo_set_matrix(cr, &m);
                });
    cairo_set_source(cr, previous);
    cairo_pattern_destroy(previous);
    return true;
}

// Whether a rectangle of the present space lies a whole device pixel or more away from the clip:
// nothing drawn inside it can reach a pixel inside the clip (a picture drawn under a small redrawn
// rectangle elsewhere on its view costs nothing then).
bool OutsideClip(const CGContext* c, CGRect r)
{
    cairo_t* cr = c->fCairo;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    if (c->fState.clipRectKnown && IsTranslation(m))
    {
        // The known clip, moved into the present space.
        const CGRect& k = c->fState.clipRect;
        cx0 = k.origin.x - m.x0;
        cy0 = k.origin.y - m.y0;
        cx1 = cx0 + k.size.width;
        cy1 = cy0 + k.size.height;
    }
    else
        cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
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
    const int iw = image->fWidth;
    const int ih = image->fHeight;
    if (!(r.size.width > 0) || !(r.size.height > 0) || iw <= 0 || ih <= 0 || !Finite(r.origin.x) ||
        !Finite(r.origin.y) || !Finite(r.size.width) || !Finite(r.size.height))
        return;
    cairo_t* cr = c->fCairo;
    // The picture is drawn inside its rectangle only; the background waits for a drawing that shows.
    if (OutsideClip(c, r))
        return;
    if (topDown && r.size.width == iw && r.size.height == ih && DrawUnscaled(c, r.origin, image))
        return;
    GiveClipToCairo(c);
    PaintUnderlay(c);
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
        static const CGContext::State kNew;
        ctx->fState = kNew;
        ctx->fCairoHandedOut = false;
        SetStartingState(ctx->fCairo);
        // A saved state of the drawing's own, so that End gives back whatever of cairo's state the
        // drawing changed (a cairo_save only when something does).
        ctx->fSaved.emplace_back(ctx->fState);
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
    GiveClipToCairo(ctx);
    PaintUnderlay(ctx);
    SaveCairo(ctx);
    cairo_set_line_width(ctx->fCairo, ctx->fState.lineWidth);
    cairo_set_line_cap(ctx->fCairo, ctx->fState.lineCap);
    ctx->fState.clipWholePixels = false; // it may clip
    ctx->fState.clipRectKnown = false;
    ctx->fCairoHandedOut = true;
    return ctx->fCairo;
}

cairo_t* CGCairoContextGetCairoGivingBack(CGContextRef c)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return nullptr;
    GiveClipToCairo(ctx);
    PaintUnderlay(ctx);
    return ctx->fCairo;
}

void CGCairoContextNoteClipWholePixels(CGContextRef c)
{
    if (CGContext* ctx = Ctx(c))
        ctx->fState.clipWholePixels = true;
}

void CGCairoContextNoteClipRect(CGContextRef c, CGRect rect)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return;
    const CGRect r = CGRectStandardize(rect);
    const double x1 = r.origin.x + r.size.width, y1 = r.origin.y + r.size.height;
    ctx->fState.clipWholePixels = true;
    ctx->fState.clipRectKnown =
        IsWhole(r.origin.x) && IsWhole(r.origin.y) && IsWhole(x1) && IsWhole(y1) && WholePixelTarget(ctx);
    ctx->fState.clipRect = r;
}

bool CGCairoContextKeepClipRect(CGContextRef c, CGRect rect)
{
    CGContext* ctx = Ctx(c);
    if (!ctx || ctx->fCairoHandedOut || ctx->fSaved.size() != ctx->fFloor || ctx->fFloor == 0 ||
        ctx->fState.rectClip)
        return false;
    const CGRect r = CGRectStandardize(rect);
    const double x1 = r.origin.x + r.size.width, y1 = r.origin.y + r.size.height;
    if (!(IsWhole(r.origin.x) && IsWhole(r.origin.y) && IsWhole(x1) && IsWhole(y1) && r.size.width > 0 &&
          r.size.height > 0 && WholePixelTarget(ctx)))
        return false;
    CGContext::State& s = ctx->fState;
    s.rectClip = true;
    s.rectClipCount = 1;
    s.rectClipRects[0] = r;
    s.rectClipPartial = false;
    s.rectClipTopCover[0] = 0;
    s.clipWholePixels = true;
    s.clipRectKnown = true;
    s.clipRect = r;
    ctx->fOwnerSetsClip = true;
    return true;
}

bool CGCairoContextIsClipWholePixels(CGContextRef c)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return false;
    GiveClipToCairo(ctx);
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

bool CGCairoContextGetKnownClipBounds(CGContextRef c, CGRect* bounds)
{
    CGContext* ctx = Ctx(c);
    if (!ctx || !bounds)
        return false;
    const CGContext::State& s = ctx->fState;
    cairo_matrix_t m;
    cairo_get_matrix(ctx->fCairo, &m);
    if (!IsTranslation(m) || !IsWhole(m.x0) || !IsWhole(m.y0) || !WholePixelTarget(ctx) ||
        !(s.rectClip || s.clipRectKnown))
        return false;
    // In cairo's untransformed space: the kept rectangles' whole rows, within the known clip.
    CGRect b = CGRectMake(0, 0, 0, 0);
    if (s.rectClip)
        for (int i = 0; i < s.rectClipCount; ++i)
        {
            const CGRect& r = s.rectClipRects[i];
            if (!(r.size.width > 0 && r.size.height > 0))
                continue;
            if (!(b.size.width > 0))
                b = r;
            else
            {
                const double x0 = std::min(b.origin.x, r.origin.x), y0 = std::min(b.origin.y, r.origin.y);
                const double x1 = std::max(b.origin.x + b.size.width, r.origin.x + r.size.width);
                const double y1 = std::max(b.origin.y + b.size.height, r.origin.y + r.size.height);
                b = CGRectMake(x0, y0, x1 - x0, y1 - y0);
            }
        }
    if (s.clipRectKnown)
        b = s.rectClip ? Intersection(b, s.clipRect) : s.clipRect;
    *bounds = b.size.width > 0 && b.size.height > 0
                  ? CGRectMake(b.origin.x - m.x0, b.origin.y - m.y0, b.size.width, b.size.height)
                  : CGRectMake(0, 0, 0, 0);
    return true;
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
        ctx->fSaved.emplace_back(ctx->fState);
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
        GiveClipToCairo(ctx);
        PaintUnderlay(ctx);
        UseColor(ctx, ctx->fState.fill);
        cairo_fill(ctx->fCairo);
    }
}

void CGContextStrokePath(CGContextRef c)
{
    if (CGContext* ctx = Ctx(c))
    {
        GiveClipToCairo(ctx);
        PaintUnderlay(ctx);
        Stroke(ctx);
    }
}

void CGContextClip(CGContextRef c)
{
    if (CGContext* ctx = Ctx(c))
    {
        GiveClipToCairo(ctx);
        SaveCairo(ctx);
        cairo_clip(ctx->fCairo);
        ctx->fState.clipWholePixels = false;
        ctx->fState.clipRectKnown = false;
    }
}

void CGContextFillRect(CGContextRef c, CGRect rect)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return;
    GiveClipToCairo(ctx);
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
    GiveClipToCairo(ctx);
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
    CGContextClipToRects(c, &rect, 1);
}

void CGContextClipToRects(CGContextRef c, const CGRect* rects, size_t count)
{
    CGContext* ctx = Ctx(c);
    if (!ctx || (count > 0 && !rects))
        return;
    if (KeepRectClip(ctx, rects, count))
        return;
    GiveClipToCairo(ctx);
    WithOwnPath(ctx,
                [&]
                {
                    for (size_t i = 0; i < count; ++i)
                        AddRect(ctx->fCairo, rects[i]);
                    SaveCairo(ctx);
                    Winding(ctx->fCairo, [ctx] { cairo_clip(ctx->fCairo); });
                });
    ctx->fState.clipWholePixels = false;
    ctx->fState.clipRectKnown = false;
}

CGRect CGContextGetClipBoundingBox(CGContextRef c)
{
    CGContext* ctx = Ctx(c);
    if (!ctx)
        return CGRectMake(0, 0, 0, 0);
    GiveClipToCairo(ctx);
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
