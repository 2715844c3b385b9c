// Private: the objects behind the drawing references. Not for callers.
#pragma once

#include <cairo.h>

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
        : Object(cgpriv::kTypeImage), fSurface(cairo_surface_reference(surface))
    {
    }
    ~CGImage() override { cairo_surface_destroy(fSurface); }

    cairo_surface_t* fSurface;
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
        CGFloat fill[4] = {0, 0, 0, 1};
        CGFloat stroke[4] = {0, 0, 0, 1};
        CGFloat alpha = 1;
        CGFloat lineWidth = 1;
        cairo_line_cap_t lineCap = CAIRO_LINE_CAP_BUTT;
        // Known to the context: cairo's clip is a region of whole device pixels (told by the
        // context's owner, see CGCairoContextNoteClipWholePixels). False when not known.
        bool clipWholePixels = false;
    };

    explicit CGContext(cairo_t* cr);
    ~CGContext() override;

    cairo_t* fCairo;
    State fState;
    struct Saved
    {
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
};
