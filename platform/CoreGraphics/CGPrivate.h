// Private: the objects behind the drawing references. Not for callers.
#pragma once

#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "CoreFoundation/CFInternal.h"
#include "CoreGraphics/CGCairo.h"
#include "CoreGraphics/CGDataProvider.h"

namespace cgpriv
{

// Type ids of the drawing objects, above those of the CoreFoundation types.
enum : CFTypeID
{
    kTypePath = 0x100,
    kTypeImage,
    kTypeDataProvider,
    kTypeContext,
    kTypeImageSource
};

} // namespace cgpriv

struct CGPath : cfpriv::Object
{
    enum Kind
    {
        kMove,
        kLine,
        kArc,
        kClose
    };
    struct Element
    {
        Kind kind;
        CGPoint point; // move, line: the point (transformed)
        // arc: centre, radius and angles before the transform, which is kept with it
        CGPoint centre;
        CGFloat radius, startAngle, endAngle;
        bool clockwise;
        bool hasTransform;
        CGAffineTransform transform;
    };

    CGPath() : Object(cgpriv::kTypePath) {}

    std::vector<Element> fElements;
    bool fHasCurrent = false;
    CGPoint fCurrent{0, 0};
    CGPoint fSubpathStart{0, 0};
};

struct CGImage : cfpriv::Object
{
    explicit CGImage(cairo_surface_t* surface)
        : Object(cgpriv::kTypeImage), fSurface(cairo_surface_reference(surface)),
          fWidth(cairo_image_surface_get_width(surface)), fHeight(cairo_image_surface_get_height(surface))
    {
    }
    ~CGImage() override
    {
        if (fPixels)
            pixman_image_unref(fPixels);
        if (fOpaquePixels)
            pixman_image_unref(fOpaquePixels);
        if (fPattern)
            cairo_pattern_destroy(fPattern);
        cairo_surface_destroy(fSurface);
    }

    // What a drawing at natural size paints with, worked out on the first such drawing: a pattern
    // over the pixels (no matrix of its own; the drawing moves the transform instead), and whether
    // every pixel is opaque. An opaque picture's pattern reads the same memory as RGB24, which
    // copies its pixels where the general way blends them (the same pixels: nothing shows through).
    // pixels: the same pixels for pixman (null when they cannot be); opaquePixels the same read
    // as without alpha, for parts that are opaque throughout (see IsOpaque).
    // alphaSet: every opaque pixel's unused byte reads 0xFF (an ARGB32 picture), so that an
    // opaque part copied onto a target with alpha is copied as it is. content: the part of the
    // picture (x0, y0)-(x1, y1) outside which every pixel is 0 (empty when all are): drawing with
    // the usual operator changes nothing outside it.
    struct Unscaled
    {
        cairo_pattern_t* pattern;
        pixman_image_t* pixels;
        pixman_image_t* opaquePixels;
        bool opaque;
        bool alphaSet;
        int content[4];
    };
    Unscaled GetUnscaled() const;
    // Whether every pixel of the part (x0, y0)-(x1, y1) of the picture is opaque (after
    // GetUnscaled; parts outside the picture are not).
    bool IsOpaque(int x0, int y0, int x1, int y1) const;

    cairo_surface_t* fSurface;
    // The surface's size (it never changes).
    const int fWidth;
    const int fHeight;

private:
    mutable std::once_flag fUnscaledOnce;
    mutable cairo_pattern_t* fPattern = nullptr;
    mutable pixman_image_t* fPixels = nullptr;
    mutable pixman_image_t* fOpaquePixels = nullptr;
    // The count of pixels that are not opaque above and left of each pixel corner, row by row
    // ((width + 1) x (height + 1)), for pictures not opaque throughout and not too big.
    mutable std::vector<uint32_t> fSeeThrough;
    mutable bool fOpaque = false;
    mutable int fContent[4] = {0, 0, 0, 0};
    // The part (x0, y0)-(x1, y1) holding every opaque pixel (empty when none is): a part reaching
    // outside it is not opaque throughout, with no look at the counts.
    mutable int fOpaqueBounds[4] = {0, 0, 0, 0};
};

struct CGDataProvider : cfpriv::Object
{
    explicit CGDataProvider(CFDataRef data) : Object(cgpriv::kTypeDataProvider), fData(data) {}
    ~CGDataProvider() override { CFRelease(fData); }

    CFDataRef fData; // owned reference
};

struct CGContext : cfpriv::Object
{
    struct State
    {
        State() : rectClipRects{}, rectClipTopCover{}, rectClipExact{} {}
        // Copies hold what the kept clip uses only (its rectangles in use, the exact ones when
        // partial): a state is saved and given back several times in each view's drawing, and the
        // rectangles are most of its size.
        State(const State& other) { CopyFrom(other); }
        State& operator=(const State& other)
        {
            if (this != &other)
                CopyFrom(other);
            return *this;
        }

        CGFloat fill[4] = {0, 0, 0, 1};
        CGFloat stroke[4] = {0, 0, 0, 1};
        CGFloat alpha = 1;
        CGFloat lineWidth = 1;
        cairo_line_cap_t lineCap = CAIRO_LINE_CAP_BUTT;
        // Known to the context: cairo's clip is a region of whole device pixels (told by the
        // context's owner, see CGCairoContextNoteClipWholePixels). False when not known.
        bool clipWholePixels = false;
        // Known to the context: cairo's clip is exactly this rectangle of whole device pixels, in
        // cairo's untransformed space (see CGCairoContextNoteClipRect). Forgotten as
        // clipWholePixels is.
        bool clipRectKnown = false;
        CGRect clipRect = {};
        // A clip to the union of a few rectangles of whole device pixels that cairo has not been
        // given yet (it would cost a cairo_save and a clip of cairo's own): the drawing that can
        // keeps to them itself (a picture at natural size fills them), any other drawing gives
        // them to cairo first. In cairo's untransformed user space (device pixels less the
        // target's offset). With none of them (rectClipCount 0) nothing is drawn.
        static constexpr int kMaxRectClip = 4;
        bool rectClip = false;
        int rectClipCount = 0;
        CGRect rectClipRects[kMaxRectClip];
        // A kept rectangle may start part of the way down its first row of pixels (a level meter's
        // bar), or fall on whole pixels only once cairo has placed its edges: then (rectClipPartial)
        // rectClipRects holds the whole rows it reaches into, rectClipTopCover the share of its
        // first row it covers as cairo reckons it (1 to 255; 0 for a whole first row) and
        // rectClipExact the rectangles as given. A partly covered first row shares no pixel with
        // the other rectangles.
        bool rectClipPartial = false;
        uint8_t rectClipTopCover[kMaxRectClip];
        CGRect rectClipExact[kMaxRectClip];

    private:
        // Every member but the kept clip's rectangles beyond those in use (read only under
        // rectClip, and the exact ones only when rectClipPartial).
        void CopyFrom(const State& o)
        {
            std::copy(o.fill, o.fill + 4, fill);
            std::copy(o.stroke, o.stroke + 4, stroke);
            alpha = o.alpha;
            lineWidth = o.lineWidth;
            lineCap = o.lineCap;
            clipWholePixels = o.clipWholePixels;
            clipRectKnown = o.clipRectKnown;
            clipRect = o.clipRect;
            rectClip = o.rectClip;
            rectClipCount = o.rectClipCount;
            rectClipPartial = o.rectClipPartial;
            const int n = o.rectClip ? std::clamp(o.rectClipCount, 0, kMaxRectClip) : 0;
            std::copy(o.rectClipRects, o.rectClipRects + n, rectClipRects);
            std::copy(o.rectClipTopCover, o.rectClipTopCover + n, rectClipTopCover);
            if (o.rectClipPartial)
                std::copy(o.rectClipExact, o.rectClipExact + n, rectClipExact);
        }
    };
#if defined(__x86_64__) || defined(__aarch64__)
    static_assert(sizeof(State) == 392, "a member added to the drawing state is to be copied by CopyFrom");
#endif

    explicit CGContext(cairo_t* cr);
    ~CGContext() override;

    cairo_t* fCairo;
    State fState;
    struct Saved
    {
        // Made in place from the state saved (one copy of it).
        explicit Saved(const State& saved) : state(saved) {}
        State state;
        // Whether it has a cairo_save of its own: given only to the innermost saved state, when
        // cairo's state is about to change (most saves see nothing but drawing).
        bool cairoSaved = false;
        // Whether it keeps cairo's transform instead, when that alone changed (before any
        // cairo_save of its own).
        bool matrixSaved = false;
        cairo_matrix_t matrix = {};
    };
    std::vector<Saved> fSaved;
    // Saved states below this many are the drawing's own (see CGCairoContextBeginDrawing), not the
    // user's to restore.
    size_t fFloor = 0;
    CGCairoFlushProc fFlushProc = nullptr;
    void* fFlushInfo = nullptr;
    // A background still to be painted under the drawing (see CGCairoContextSetUnderlay).
    bool fUnderlayPending = false;
    CGRect fUnderlayArea = {};
    CGFloat fUnderlayColour[3] = {0, 0, 0};
    // The cairo context was handed out for its user to change anything (CGCairoContextGetCairo)
    // since the drawing began: clips go to cairo at once, where its user expects them.
    bool fCairoHandedOut = false;
    // The owner sets cairo's clip again after the drawing (see CGCairoContextKeepClipRect): a clip
    // given to cairo at the drawing's own level needs no cairo_save. Until the drawing ends.
    bool fOwnerSetsClip = false;
    // Whether whole coordinates are whole device pixels on the target, once worked out for the
    // drawing (-1 until then; see WholePixelTarget in the context's source).
    int fWholePixelTarget = -1;
    // The target's pixels for pixman, kept for the surface they were made for (referenced).
    cairo_surface_t* fPixmanTargetSurface = nullptr;
    pixman_image_t* fPixmanTarget = nullptr;
    // Solid masks of a share of a pixel (by the share, 1 to 255), made when first needed.
    pixman_image_t* fCoverMasks[256] = {};
};
