/*
 * Draws on the Core Graphics context bound for the current draw event, while keeping a text style
 * and a small cache of laid-out strings that outlive the event. Most drawing calls get the context
 * through RequireContext, which throws when none is bound. The style lives in one layout object,
 * fLayout; saving the graphics state only counts the save, and the style is stored later, just
 * before it changes. DrawString combines that style with the text, alignment and width into a
 * cache key, then draws the layout found or built for it through a flipped coordinate system.
 */
#include "UI/DrawingContext.h"

#include "Base/Log.h"
#include "UI/PngImage.h"
#include "UI/TextLayoutMac.h"

#include <Carbon/HIView.h>
#include <CoreGraphics/CGCairo.h>
#include <CoreGraphics/CGContext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Zorbine
{

namespace
{

// The strings drawn lately that are kept laid out, per context (one per view): enough for the captions
// and readouts of a view, few enough that a readout changing every frame holds little memory. Beyond it
// the least recently drawn is dropped.
constexpr size_t kDrawnStringsKept = 32;

// Hashes the raw code units of the text, then mixes in some of the style fields. Only the length
// of the font name goes in, so names of equal length can collide; the map's equality test tells
// such states apart.
struct StateHash
{
    size_t operator()(TextLayoutMac::State const& s) const
    {
        std::string_view units(reinterpret_cast<char const*>(s.text.data()),
                               s.text.length() * sizeof(*s.text.data()));
        size_t h = std::hash<std::string_view>()(units);
        for (size_t v : {size_t(s.pointSize), size_t(s.styleFace), size_t(s.alignment),
                         size_t(std::hash<float>()(s.lineLength)), s.fontName.length()})
        {
            h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        }
        return h;
    }
};

} // namespace

struct DrawingContext::DrawingContextData
{
    DrawingContextData() : fContext(nullptr), fEventAlpha(1.0f), fAlpha(1.0f)
    {
        // The style layout neither truncates nor wraps, so StringWidth measures a long string
        // without breaking it to fit.
        fLayout.SetTruncate(kTextTruncateNone);
        fLayout.SetWrap(kTextWrapNone);
        fLayout.SetLineSpacing(0);
    }
    virtual ~DrawingContextData() {}

    // The layout of a string drawn with the present style: one kept from an earlier drawing of the same
    // text, style, alignment and width, or a new one laid out once.
    TextLayoutMac& DrawnLayout(UString const& text, TextAlignment alignment, float width);

    // The layout is owned here, so a reference handed out by DrawnLayout is good only until its
    // entry is dropped by a later call.
    struct Drawn
    {
        std::unique_ptr<TextLayoutMac> layout;
        uint64_t lastUse = 0;
    };

    // Before the style (fLayout) changes: the saved states that have not kept it yet keep it now.
    void WillChangeStyle()
    {
        // After three saves without a style change, fSaves is 3 and fStyleSaves 0; the style is
        // then stored three times, once for each save, and both are 3. Those saves all saw the
        // same style, so storing it late loses nothing. fStyleSaves never exceeds fSaves here.
        for (; fStyleSaves < fSaves; ++fStyleSaves)
            fLayout.SaveState();
    }

    CGContextRef fContext; // the bound draw event's context, or null
    TextLayoutMac fLayout; // the style, and the layout every string is measured with
    // The drawing states saved, and how many of the outermost of them kept the style: the style is
    // kept only when it is about to change (most saved states see none), so the ones that did not
    // keep it saw it as it is now.
    size_t fSaves = 0;
    size_t fStyleSaves = 0;
    std::unordered_map<TextLayoutMac::State, Drawn, StateHash> fDrawn;
    // Advances by one for each string drawn; the entry with the smallest stamp is the one to drop.
    uint64_t fDrawClock = 0;
    float fEventAlpha;
    float fAlpha;
};

TextLayoutMac& DrawingContext::DrawingContextData::DrawnLayout(UString const& text, TextAlignment alignment,
                                                               float width)
{
    // The style comes from fLayout, but its text, alignment and line length may be left over from
    // StringWidth, so all three are replaced.
    TextLayoutMac::State key = fLayout.GetState();
    key.text = text;
    key.alignment = alignment;
    key.lineLength = width;
    auto found = fDrawn.find(key);
    if (found == fDrawn.end())
    {
        // Dropping comes before adding, so the map never exceeds 32 entries: the 33rd different
        // string pushes out the stalest one.
        if (fDrawn.size() >= kDrawnStringsKept)
        {
            auto oldest = std::min_element(fDrawn.begin(), fDrawn.end(),
                                           [](auto const& a, auto const& b)
                                           { return a.second.lastUse < b.second.lastUse; });
            fDrawn.erase(oldest);
        }
        auto layout = std::make_unique<TextLayoutMac>();
        // The key is still needed here and is moved into the map only afterwards.
        layout->ApplyStyle(key);
        layout->SetText(text);
        found = fDrawn.emplace(std::move(key), Drawn{std::move(layout)}).first;
    }
    // New entries are stamped as well; left at 0, a fresh one would be the next to be dropped.
    found->second.lastUse = ++fDrawClock;
    return *found->second.layout;
}

namespace
{

constexpr long kNotInDrawEvent = -603;

CGRect ToCG(Rect const& r)
{
    Rect s = StandardizeRect(r);
    return CGRectMake(s.x, s.y, s.width, s.height);
}

} // namespace

// If no context is bound, SaveGState throws out of this constructor; the destructor then does not
// run, and no unmatched restore follows.
DrawingContext::WithSavedState::WithSavedState(DrawingContext& context) : fContext(context)
{
    fContext.SaveGState();
}

DrawingContext::WithSavedState::~WithSavedState()
{
    // Destructors are noexcept by default, so an exception leaving this one would end the program.
    try
    {
        fContext.RestoreGState();
    }
    catch (...)
    {
        // Unbound meanwhile: there is nothing left to restore.
    }
}

// After the flip, local (0, 5) lands at (x, y - 5) of the view. The save goes straight to Core
// Graphics and is not counted in fSaves, so the text style is unaffected. Without a bound context
// the guard does nothing instead of throwing.
DrawingContext::WithInvertedContext::WithInvertedContext(DrawingContext& context, float x, float y)
    : fContext(context)
{
    CGContextRef c = fContext.fData->fContext;
    if (c != nullptr)
    {
        CGContextSaveGState(c);
        CGContextTranslateCTM(c, x, y);
        CGContextScaleCTM(c, 1, -1);
    }
}

DrawingContext::WithInvertedContext::~WithInvertedContext()
{
    // The binding is read again here, so the same context must stay bound for the guard's whole
    // lifetime for save and restore to match.
    CGContextRef c = fContext.fData->fContext;
    if (c != nullptr)
    {
        CGContextRestoreGState(c);
        CGContextSynchronize(c);
    }
}

DrawingContext::DrawingContext() : fData(new DrawingContextData)
{
    // Gives the context a usable style from the start, so strings can be measured before any call
    // to SetupFont.
    SetupFont(kFontBoldLocalizable, 10, RGBAColor{0, 0, 0, 1});
}

DrawingContext::~DrawingContext() {}

CGContext* DrawingContext::RequireContext() const
{
    if (fData->fContext == nullptr)
    {
        Log("Attempt to draw outside of Draw event");
        Log("OSStatus error %08X, file:%s line:%d\n", static_cast<unsigned>(kNotInDrawEvent), __FILE__,
            __LINE__);
        // The thrown type is long, so a handler catching int does not match. In the log the value
        // appears as FFFFFDA5.
        throw kNotInDrawEvent;
    }
    return fData->fContext;
}

void DrawingContext::SetDrawEventContextInfo(CGContext* context, float alpha)
{
    fData->fContext = context;
    fData->fEventAlpha = alpha;
}

CGContext* DrawingContext::GetDrawEventContextInfo() const
{
    return fData->fContext;
}

void DrawingContext::SetupFont(FontID font, unsigned long pointSize, RGBAColor const& color)
{
    // Must come before the setters; otherwise earlier saves would store the new style and
    // restoring would not bring back the old one.
    fData->WillChangeStyle();
    fData->fLayout.SetColor(color);
    fData->fLayout.SetFont(font, pointSize);
}

float DrawingContext::StringWidth(UString const& text)
{
    // Measuring overwrites the alignment, line length and text of the shared layout, so it counts
    // as a style change too.
    fData->WillChangeStyle();
    TextLayoutMac& layout = fData->fLayout;
    layout.SetAlignment(kTextAlignLeft);
    layout.SetLineLength(10000);
    layout.SetText(text);
    return layout.Width();
}

void DrawingContext::TranslateCTM(float dx, float dy)
{
    if (fData->fContext != nullptr)
    {
        CGContextTranslateCTM(fData->fContext, dx, dy);
    }
}

void DrawingContext::RotateCTM(float radians)
{
    if (fData->fContext != nullptr)
    {
        CGContextRotateCTM(fData->fContext, radians);
    }
}

void DrawingContext::SetAlpha(float alpha)
{
    CGContextRef c = RequireContext();
    // Multiplies by the event's alpha, not by the previous result: with an event alpha of 0.5,
    // SetAlpha(0.5) gives 0.25 however often it is called.
    fData->fAlpha = alpha * fData->fEventAlpha;
    CGContextSetAlpha(c, fData->fAlpha);
}

void DrawingContext::FillRect(Rect const& r, RGBAColor const& color)
{
    CGContextRef c = RequireContext();
    CGContextSetRGBFillColor(c, color.red, color.green, color.blue, color.alpha);
    CGContextFillRect(c, ToCG(r));
}

void DrawingContext::Clip(Rect const& r)
{
    CGContextClipToRect(RequireContext(), ToCG(r));
}

void DrawingContext::Clip(std::span<Rect const> rects)
{
    CGContextRef c = RequireContext();
    constexpr size_t kFew = 8;
    // Up to eight rectangles are converted on the stack without a heap allocation. An empty span
    // also takes this branch and passes a count of 0.
    if (rects.size() <= kFew)
    {
        std::array<CGRect, kFew> few;
        std::transform(rects.begin(), rects.end(), few.begin(), ToCG);
        CGContextClipToRects(c, few.data(), rects.size());
        return;
    }
    std::vector<CGRect> many(rects.size());
    std::transform(rects.begin(), rects.end(), many.begin(), ToCG);
    CGContextClipToRects(c, many.data(), many.size());
}

bool DrawingContext::GetKnownClipBounds(Rect& bounds) const
{
    CGContextRef c = fData->fContext;
    CGRect b;
    // The null test must come first, since the other two calls use the context. On false, the
    // caller's bounds are left untouched.
    if (c == nullptr || CGCairoContextGetAlpha(c) != 1 || !CGCairoContextGetKnownClipBounds(c, &b))
    {
        return false;
    }
    bounds = Rect{static_cast<float>(b.origin.x), static_cast<float>(b.origin.y),
                  static_cast<float>(b.size.width), static_cast<float>(b.size.height)};
    return true;
}

bool DrawingContext::IsImageOpaqueIn(PngImage const* image, Point const& topLeft, Rect const& r)
{
    CGImage* platformImage = image != nullptr ? GetCGImage(image) : nullptr;
    // Moves the rectangle into the image's own coordinates: with the image at x 10, a rectangle at
    // x 30 is tested at x 20.
    return platformImage != nullptr &&
           CGCairoImageIsOpaqueIn(platformImage, CGRectMake(double(r.x) - topLeft.x, double(r.y) - topLeft.y,
                                                            r.width, r.height));
}

void DrawingContext::Clip(Path const& path)
{
    CGContextRef c = RequireContext();
    CGContextAddPath(c, path.fPath);
    // Intersects with the clip already in force, so the drawable area can only shrink until a
    // saved state is restored. It also empties the current path.
    CGContextClip(c);
}

void DrawingContext::StrokePath(Path& path, float lineWidth, RGBAColor color, AntiAliasMode)
{
    CGContextRef c = RequireContext();
    CGContextSetLineWidth(c, lineWidth);
    CGContextSetRGBStrokeColor(c, color.red, color.green, color.blue, color.alpha);
    CGContextAddPath(c, path.fPath);
    // Stroking consumes the context's current path, so the next shape starts afresh; the line
    // width and colour stay set.
    CGContextStrokePath(c);
}

void DrawingContext::FillPath(Path& path, RGBAColor const& color)
{
    CGContextRef c = RequireContext();
    CGContextSetRGBFillColor(c, color.red, color.green, color.blue, color.alpha);
    CGContextAddPath(c, path.fPath);
    CGContextFillPath(c);
}

void DrawingContext::DrawCGImage(CGImage* image, Rect const& r)
{
    CGContextRef c = RequireContext();
    if (image == nullptr)
    {
        return;
    }
    CGRect bounds = ToCG(r);
    HIViewDrawCGImage(c, &bounds, image);
}

void DrawingContext::DrawImage(PngImage const* image, Point const& topLeft)
{
    // Checked before the image, so drawing outside a draw event throws even for a null image.
    RequireContext();
    if (image == nullptr)
    {
        return;
    }
    Rect frame = image->GetFrameRect();
    DrawCGImage(GetCGImage(image), Rect{topLeft.x, topLeft.y, frame.width, frame.height});
}

void DrawingContext::FrameRect(Rect const& r, float lineWidth, RGBAColor const& color)
{
    CGContextRef c = RequireContext();
    CGContextSetLineWidth(c, lineWidth);
    CGContextSetRGBStrokeColor(c, color.red, color.green, color.blue, color.alpha);
    CGContextStrokeRect(c, ToCG(StandardizeRect(r)));
}

void DrawingContext::TileImageHorizontal(PngImage const* image, Rect r)
{
    RequireContext();
    WithSavedState saved(*this);
    Clip(r);
    // An image without positive width would never advance the drawing point, and the loop below
    // would not end.
    if (image == nullptr || image->GetWidth() <= 0)
    {
        return;
    }
    Rect const area = StandardizeRect(r);
    Point p{r.x, r.y};
    // For an area from x 0 with width 100 and an image 40 wide, the image is drawn at 0, 40 and
    // 80, and the loop stops at 120. The clip cuts off what sticks out of the last one.
    while (area.width > 0 && area.height > 0 && p.x >= area.x && p.x <= area.x + area.width &&
           p.y >= area.y && p.y <= area.y + area.height)
    {
        DrawImage(image, p);
        p.x += image->GetWidth();
    }
}

void DrawingContext::DrawImage(PngImage const* image, Rect const& r)
{
    CGContextRef c = fData->fContext;
    CGImage* platformImage = image != nullptr ? GetCGImage(image) : nullptr;
    if (c == nullptr || platformImage == nullptr)
    {
        return;
    }
    CGRect bounds = ToCG(r);
    HIViewDrawCGImage(c, &bounds, platformImage);
}

void DrawingContext::DrawString(UString const& text, Rect r, TextAlignment alignment)
{
    CGContextRef c = RequireContext();
    // Extents are not normalised here: a negative width or height draws nothing, and the cache is
    // not touched.
    if (text.empty() || r.width <= 0 || r.height <= 0)
    {
        return;
    }
    // Laid out once for its ascent and its drawing, and again only when text, style or rectangle change.
    TextLayoutMac& layout = fData->DrawnLayout(text, alignment, r.width);
    // With r.y 0, r.height 20 and an ascent of 10, the baseline is floor(20 - 5) - 1 = 14.
    double ascent = layout.GetAscent();
    // Centred vertically by the ascent, on one line as wide as the rectangle.
    double baseline = std::floor(static_cast<double>(r.y + r.height) - (r.height - ascent) * 0.5) - 1;
    WithInvertedContext inverted(*this, r.x, static_cast<float>(baseline));
    layout.DrawLayout(c);
}

void DrawingContext::DrawTextLayout(TextLayout* layout, Point const& topLeft)
{
    CGContextRef c = RequireContext();
    if (layout == nullptr)
    {
        return;
    }
    // Adding the ascent turns the top edge into a baseline: top 5 and ascent 12 give 17.
    WithInvertedContext inverted(*this, topLeft.x, topLeft.y + layout->GetAscent());
    layout->DrawLayout(c);
}

void DrawingContext::SaveGState()
{
    CGContextSaveGState(RequireContext());
    // Counted only after RequireContext has succeeded, so a throw leaves the count matching the
    // saves made.
    ++fData->fSaves;
}

void DrawingContext::RestoreGState()
{
    CGContextRestoreGState(RequireContext());
    DrawingContextData& d = *fData;
    if (d.fSaves == 0)
        return;
    // Equal counts mean the innermost save stored its style, which is now brought back. With
    // fSaves 4 and fStyleSaves 3, the style has not changed since the last save, so only fSaves
    // goes down.
    if (d.fStyleSaves == d.fSaves)
    {
        d.fLayout.RestoreState();
        --d.fStyleSaves;
    }
    --d.fSaves;
}

} // namespace Zorbine
