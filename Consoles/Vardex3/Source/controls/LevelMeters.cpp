/*
 * Draws the concrete meters: bars with held-peak lines and RMS bars, gain-reduction bars, dot
 * matrices and a clip indicator. In the bar meters a place's number becomes a fraction of 0..1,
 * ShownAt turns that into rectangles, and these are filled or used as clips for another frame of
 * the sprite. ChangedArea repeats the calculation for the earlier and the present numbers, so it
 * must use the same fraction, growth and length as Draw, or stale pixels stay on screen. The
 * rectangle lists are shared within a thread through DrawLists, and the dot matrices share
 * sDrawAlpha.
 */
#include "controls/LevelMeters.h"

#include "controls/ConsoleSkin.h"

#include "model/MixerMath.h"

#include <algorithm>
#include <array>
#include <cmath>

using Zorbine::Point;
using Zorbine::Rect;

// One flag for all the dot matrices: false draws a dot lit or unlit, true draws it with its level
// as opacity.
bool MeterBridgeBusDots::sDrawAlpha = false;

namespace
{

using Rects = std::vector<Rect>;
using Span = LevelMeterView::PlaceSpan;

// The rectangle lists of a meter's drawing, kept empty from one drawing to the next so that a
// drawing allocates nothing (meters draw on one thread at a time, one meter at a time).
class DrawLists
{
public:
    // clear() keeps the capacity, which is what saves the allocations. The lists are shared, so a
    // second DrawLists made on the same thread while one is in use would empty the first one's
    // rectangles.
    DrawLists() : fLists(Lists())
    {
        for (Rects& r : fLists)
        {
            r.clear();
        }
    }
    ~DrawLists()
    {
        for (Rects& r : fLists)
        {
            r.clear();
        }
    }
    DrawLists(DrawLists const&) = delete;
    DrawLists& operator=(DrawLists const&) = delete;
    Rects& first() { return fLists[0]; }
    Rects& second() { return fLists[1]; }

private:
    static std::array<Rects, 2>& Lists()
    {
        static thread_local std::array<Rects, 2> lists;
        return lists;
    }
    std::array<Rects, 2>& fLists;
};

// An edge rounded down (or truncated: the same for the positive edges here) to a whole pixel. The
// fractions are whole pixels over the bar's length, so their products can land a hair below the
// pixel they stand for; the small allowance keeps such an edge on its pixel.
float WholePixel(float x)
{
    // 41.9999 gives 42, while 41.5 gives 41.
    return std::floor(x + 1e-3f);
}

float Width(Span s)
{
    // `end` is one past the last pixel: 2 to 7 is 5 wide. Both are unsigned, so `end` must not be
    // below `start`.
    return static_cast<float>(s.end - s.start);
}

// A bar growing up from the bottom of a view of height h to the fraction; `whole` truncates its top
// edge to a pixel.
Rect RisingBar(Span s, float fraction, float h, bool whole)
{
    // y runs downwards: a fraction of 0.25 in a height of 100 puts the top at 75 and leaves a bar
    // of 25. Taking the height as h - top keeps the foot at h when the top is truncated.
    float top = (1 - fraction) * h;
    if (whole)
    {
        top = WholePixel(top);
    }
    return Rect{static_cast<float>(s.start), top, Width(s), h - top};
}

// The 2-pixel held-peak line across a vertical bar.
Rect RisingPeak(Span s, float peakFraction, float h)
{
    // The line starts at the truncated top of a bar of that fraction and runs 2 pixels down, so a
    // full peak takes rows 0 and 1.
    return Rect{static_cast<float>(s.start), std::max(0.0f, WholePixel((1 - peakFraction) * h)), Width(s), 2};
}

// A row growing right from the left edge of a view of width w; its length is truncated to a pixel.
Rect RightwardBar(Span s, float fraction, float w)
{
    // A small fraction can truncate to nothing: 0.004 of 100 gives a width of 0. ShownAt still
    // marks it as on, and AddMoved passes over it as empty.
    return Rect{0, static_cast<float>(s.start), WholePixel(fraction * w), Width(s)};
}

// The 2-pixel held-peak line that ends at the peak of a row.
Rect RightwardPeak(Span s, float peakFraction, float w)
{
    // In a width of 100 a peak of 0.5 gives p = 50 and a line from 48 to 50. With p = 1 the line
    // starts at -1, left of the view.
    const float p = std::max(0.0f, WholePixel(peakFraction * w));
    return Rect{p - 2, static_cast<float>(s.start), 2, Width(s)};
}

// Picks the axis and the rounding of a meter's bars. The length that goes with it is the height
// for the two upward kinds and the width for Right.
enum class Grow
{
    Up,      // from the bottom, the top edge kept fractional
    UpWhole, // from the bottom, the top edge on a whole pixel
    Right    // from the left, the length on a whole pixel
};

// What one place shows: its bar, its held-peak line and its RMS bar, each only when `on`.
struct PlaceShown
{
    // Index 0, 1 and 2 go with bits 1, 2 and 4 of ShownAt's `which`. A rectangle that is not on
    // stays at zeros.
    std::array<Rect, 3> rect{};
    std::array<bool, 3> on{};
};

// Which of a place's bar (0), held-peak line (1) and RMS bar (2) ShownAt works out.
constexpr unsigned kAllShown = 7;

// Drawing and ChangedBars meet here, which keeps the redrawn band in step with the drawn bars. A
// number masked out by `which` counts as fraction 0 without a call of `fraction`, and so comes out
// as not on.
template <class Fraction>
PlaceShown ShownAt(Span s, LevelMeterView::PlaceNumbers const& n, Fraction fraction, Grow grow, float length,
                   unsigned which = kAllShown)
{
    auto bar = [&](float f) {
        return grow == Grow::Right ? RightwardBar(s, f, length)
                                   : RisingBar(s, f, length, grow == Grow::UpWhole);
    };
    PlaceShown out;
    if (const float f = (which & 1) != 0 ? fraction(n.level) : 0; f > 0)
    {
        out.rect[0] = bar(f);
        out.on[0] = true;
    }
    // Tested with PeakShown and not against 0, so that a hold time of 0 removes the line at once.
    if (const float pf = (which & 2) != 0 ? fraction(n.peak) : 0; LevelMeterView::PeakShown(pf))
    {
        out.rect[1] = grow == Grow::Right ? RightwardPeak(s, pf, length) : RisingPeak(s, pf, length);
        out.on[1] = true;
    }
    if (const float f = (which & 4) != 0 ? fraction(n.rms) : 0; f > 0)
    {
        out.rect[2] = bar(f);
        out.on[2] = true;
    }
    return out;
}

// The bars and held-peak lines of the meter's places 0 to count - 1 into `lit`, and their RMS bars
// into `rms` when given; `length` is the bars' full length in pixels.
template <class Fraction>
void GatherBars(LevelMeterView const& meter, PlaceTable layout, uint32_t count, Fraction fraction, Grow grow,
                float length, Rects& lit, Rects* rms)
{
    // Appends to the lists, so the caller passes them empty. The second limit keeps the table
    // index valid when the count is larger than the table.
    for (uint32_t place = 0; place < count && place < layout.size(); ++place)
    {
        const LevelMeterView::PlaceNumbers n{meter.GetLevel(place), meter.GetPeak(place), meter.GetRMS(place),
                                             meter.GetClip(place)};
        const PlaceShown shown = ShownAt(layout[place], n, fraction, grow, length);
        // The bar and its held-peak line look alike and share a list; the RMS bar is kept apart
        // because it is shown in another frame or colour.
        for (size_t i = 0; i < 2; ++i)
        {
            if (shown.on[i])
            {
                lit.push_back(shown.rect[i]);
            }
        }
        if (rms != nullptr && shown.on[2])
        {
            rms->push_back(shown.rect[2]);
        }
    }
}

Rect Bounds(Rect const& a, Rect const& b)
{
    const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const float x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool IsEmptyRect(Rect const& r)
{
    // Negated so that a NaN size counts as empty.
    return !(r.width > 0 && r.height > 0);
}

// Adds to `area` the part of the meter in which a rectangle of lit pixels that was `a` (when
// `aOn`) and is now `b` (when `bOn`) can differ: a bar whose one end moved differs only between
// its two ends; else both rectangles.
void AddMoved(bool aOn, Rect const& a, bool bOn, Rect const& b, Rect& area)
{
    Rect moved{};
    if (aOn && bOn)
    {
        if (a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height)
        {
            return;
        }
        if (a.x == b.x && a.width == b.width && a.y + a.height == b.y + b.height)
        {
            // Rising bars share their foot: tops at 60 and 45 give a band from 45 with a height of
            // 15.
            moved = Rect{a.x, std::min(a.y, b.y), a.width, std::abs(a.y - b.y)};
        }
        else if (a.y == b.y && a.height == b.height && a.x == b.x)
        {
            // Rightward bars share their left edge: widths of 50 and 35 give a band from x = 35
            // that is 15 wide.
            moved = Rect{std::min(a.x + a.width, b.x + b.width), a.y, std::abs(a.width - b.width), a.height};
        }
        else
        {
            // A held-peak line moves as a whole: lines at 40 and 55 give 40 to 57, the gap
            // included.
            moved = Bounds(a, b);
        }
    }
    else if (aOn || bOn)
    {
        moved = aOn ? a : b;
    }
    if (IsEmptyRect(moved))
    {
        return;
    }
    // InvalPlace takes a single rectangle, so separate changes are merged into the box around
    // them. An empty area is replaced, not merged, since its corner at 0, 0 would stretch the box
    // to the origin.
    area = IsEmptyRect(area) ? moved : Bounds(area, moved);
}

// The part of a meter drawn with ShownAt that a change of a place's numbers from `before` to
// `after` can change.
template <class Fraction>
Rect ChangedBars(Span s, LevelMeterView::PlaceNumbers const& before,
                 LevelMeterView::PlaceNumbers const& after, Fraction fraction, Grow grow, float length)
{
    // Only what a changed number draws.
    const unsigned which = (before.level != after.level ? 1 : 0) | (before.peak != after.peak ? 2 : 0) |
                           (before.rms != after.rms ? 4 : 0);
    // Both states are worked out with the hold time as it is now. A change of the hold time is not
    // seen here; SetPeakHoldTime redraws its whole meter for that.
    const PlaceShown was = ShownAt(s, before, fraction, grow, length, which);
    const PlaceShown is = ShownAt(s, after, fraction, grow, length, which);
    Rect area{};
    for (size_t i = 0; i < was.rect.size(); ++i)
    {
        AddMoved(was.on[i], was.rect[i], is.on[i], is.rect[i], area);
    }
    return area;
}

// ChangedArea of a meter whose bars are drawn with GatherBars from its layout (none when it does not
// fit, so that nothing the numbers say is drawn).
template <class Fraction>
bool ChangedPlace(bool fits, PlaceTable layout, unsigned long place,
                  LevelMeterView::PlaceNumbers const& before, LevelMeterView::PlaceNumbers const& after,
                  Fraction fraction, Grow grow, float length, Rect& area)
{
    // Reset for the case where no bar is worked out: true with an empty area tells InvalPlace to
    // redraw nothing.
    area = Rect{};
    if (fits && place < layout.size())
    {
        area = ChangedBars(layout[place], before, after, fraction, grow, length);
    }
    return true;
}

// For levels that already are fractions of the bar and need just the clamp.
float Itself(float level)
{
    return LevelMeterView::SafeFraction(level);
}

} // namespace

// ---- BusInputLevel

BusInputLevel::BusInputLevel() : fSprite(GetSkinImage(kLevel))
{
    // A promise that each path through Draw paints the whole view: the window leaves out what lies
    // behind it.
    fOpaque = true;
    SetPlaceTables(kMono, kStereo);
    SetDimensions(kSizePlus12);
}

void BusInputLevel::SetPlus12(bool on)
{
    // The move below is relative, so a repeated call without this return would shift the view
    // again.
    if (on == fPlus12)
    {
        return;
    }
    fPlus12 = on;
    const Point origin = GetOrigin();
    // The view grows and shrinks at its top while its foot stays in place. Were the heights 10
    // apart, a view at y = 50 would go to 40 when switched on and back to 50 when switched off.
    const float rise = kSizePlus12.height - kSizeNoPlus12.height;
    SetDimensions(on ? kSizePlus12 : kSizeNoPlus12);
    MoveTo(origin.x, on ? origin.y - rise : origin.y + rise);
}

void BusInputLevel::Draw(ControlCanvas& canvas)
{
    const Zorbine::Size size = fPlus12 ? kSizePlus12 : kSizeNoPlus12;
    const float w = size.width, h = size.height;
    // The shorter form shifts the sprite up by the height difference and so shows the lower part
    // of the same frames.
    const float y = fPlus12 ? 0 : -(kSizePlus12.height - kSizeNoPlus12.height);
    if (!LayoutFits())
    {
        // Count and table disagree, as before a Connect: the background frame is shown and the
        // numbers are ignored.
        canvas.DrawImage(fSprite, Point{-2 * w, y});
        return;
    }
    auto fraction = [this](float level) { return Fraction(level); };
    DrawLists lists;
    Rects& lit = lists.first();
    Rects& rms = lists.second();
    GatherBars(*this, fLayout, fNumPlaces, fraction, Grow::Up, h, lit, &rms);
    // The frames lie side by side, one view width apart: RMS at 0, level at w, background at 2 *
    // w. The RMS layer comes last and covers the level bar where they overlap.
    DrawLayers(canvas, fSprite, Point{-2 * w, y}, {{lit, Point{-w, y}}, {rms, Point{0, y}}});
}

float BusInputLevel::Fraction(float level) const
{
    // The conversion depends on fPlus12, so Draw and ChangedArea both come through here. The clamp
    // is applied last, to whatever the conversion gives.
    const float h = (fPlus12 ? kSizePlus12 : kSizeNoPlus12).height;
    return SafeFraction(fPlus12 ? ConvertBusInputLevelToFraction(level, false)
                                : ConvertMeterLevelToFraction(level, false, h, h, 0));
}

bool BusInputLevel::ChangedArea(unsigned long place, PlaceNumbers const& before, Rect& area) const
{
    auto fraction = [this](float level) { return Fraction(level); };
    return ChangedPlace(LayoutFits(), fLayout, place, before, NumbersOf(place), fraction, Grow::Up,
                        (fPlus12 ? kSizePlus12 : kSizeNoPlus12).height, area);
}

// ---- BusInputLevelLegacy

BusInputLevelLegacy::BusInputLevelLegacy() : fSprite(GetSkinImage(kLevel))
{
    fOpaque = true;
    SetPlaceTables(kMono, kStereo);
    SetDimensions(kSize);
}

void BusInputLevelLegacy::Draw(ControlCanvas& canvas)
{
    const float w = kSize.width, h = kSize.height;
    if (!LayoutFits())
    {
        canvas.DrawImage(fSprite, Point{-2 * w, -12});
        return;
    }
    DrawLists lists;
    Rects& lit = lists.first();
    // No RMS list is passed: this meter shows levels and held peaks, with the numbers taken as
    // fractions directly.
    GatherBars(*this, fLayout, fNumPlaces, Itself, Grow::Up, h, lit, nullptr);
    DrawLayers(canvas, fSprite, Point{-2 * w, -12}, {{lit, Point{0, -12}}});
}

bool BusInputLevelLegacy::ChangedArea(unsigned long place, PlaceNumbers const& before, Rect& area) const
{
    return ChangedPlace(LayoutFits(), fLayout, place, before, NumbersOf(place), Itself, Grow::Up,
                        kSize.height, area);
}

// ---- OutputLevelStereo

OutputLevelStereo::OutputLevelStereo() : fSprite(GetSkinImage(kOutputLevelStereo))
{
    fOpaque = true;
    // The one-Value table is empty, so after a one-Value Connect LayoutFits is false and Draw
    // leaves the view black.
    SetPlaceTables({}, kStereo);
    SetDimensions(kSize);
}

void OutputLevelStereo::Draw(ControlCanvas& canvas)
{
    const float h = kSize.height;
    // Done before the layout test, so that the view is painted even when no bars follow.
    canvas.FillRect(Rect{0, 0, kSize.width, h}, kRGBABlack);
    if (!LayoutFits())
    {
        return;
    }
    auto fraction = [this](float level) { return Fraction(level); };
    DrawLists lists;
    Rects& lit = lists.first();
    Rects& rms = lists.second();
    GatherBars(*this, fLayout, fNumPlaces, fraction, Grow::Up, h, lit, &rms);
    // Opaque fills, so filling each rectangle shows the same pixels as filling their union.
    for (Rect const& r : lit)
    {
        canvas.FillRect(r, kLevelFill);
    }
    for (Rect const& r : rms)
    {
        canvas.FillRect(r, kRMSFill);
    }
    // The sprite goes over the fills, so what it paints covers the bars.
    canvas.DrawImage(fSprite, Point{-15, 0});
}

float OutputLevelStereo::Fraction(float level) const
{
    return SafeFraction(ConvertMeterLevelToFraction(level, false, kSize.height, kSize.height, 0));
}

bool OutputLevelStereo::ChangedArea(unsigned long place, PlaceNumbers const& before, Rect& area) const
{
    auto fraction = [this](float level) { return Fraction(level); };
    return ChangedPlace(LayoutFits(), fLayout, place, before, NumbersOf(place), fraction, Grow::Up,
                        kSize.height, area);
}

// ---- MeterBridgeLevel

MeterBridgeLevel::MeterBridgeLevel() : fSprite(GetSkinImage(kMeterSmall))
{
    fOpaque = true;
    // No place tables are set: Draw builds a table of one bar from fWidth, which SetType can
    // change.
    SetDimensions(static_cast<float>(fWidth), static_cast<float>(fHeight));
}

void MeterBridgeLevel::SetType(eMeterBridgeLevelRange range)
{
    // The range decides how a number maps to a height and which frames are used, so the whole
    // meter is redrawn.
    fRange = range;
    Inval();
}

void MeterBridgeLevel::SetType(eMeterBridgeLevelRange range, eMeterBridgeLevelWidth width)
{
    fRange = range;
    fWidthKind = width;
    // A width kind other than these three keeps the earlier fWidth.
    switch (width)
    {
    case kWidthNarrow:
        fWidth = 5;
        break;
    case kWidthMedium:
        fWidth = 9;
        break;
    case kWidthWide:
        fWidth = 18;
        break;
    default:
        break;
    }
    SetDimensions(static_cast<float>(fWidth), static_cast<float>(fHeight));
    Inval();
}

void MeterBridgeLevel::Draw(ControlCanvas& canvas)
{
    // With kRangeZero the frames lie 20 pixels further right in the sprite: level at 20, RMS and
    // clip at 60, background at 100, instead of 0, 40 and 80.
    const float d = fRange == kRangeZero ? 20 : 0;
    const float w = static_cast<float>(fWidth), h = static_cast<float>(fHeight);
    if (fNumPlaces != 1)
    {
        canvas.DrawImage(fSprite, Point{-80 - d, 0});
        return;
    }
    auto fraction = [this](float level) { return Fraction(level); };
    // The table passed to GatherBars only points at this local, which has to outlive the call.
    const Span bar{0, fWidth};
    DrawLists lists;
    Rects& lit = lists.first();
    Rects& second = lists.second();
    GatherBars(*this, PlaceTable(&bar, 1), 1, fraction, Grow::UpWhole, h, lit, &second);
    // Lit at exactly 1. The top two rows then show the frame used for RMS, over the level bar.
    if (fClip[0] == 1.0f)
    {
        second.push_back(Rect{0, 0, w, 2});
    }
    DrawLayers(canvas, fSprite, Point{-80 - d, 0}, {{lit, Point{0 - d, 0}}, {second, Point{-40 - d, 0}}});
}

float MeterBridgeLevel::Fraction(float level) const
{
    // A range other than these two gives 0, hence no bar, line or RMS.
    switch (fRange)
    {
    case kRangePlus:
        return SafeFraction(ConvertMeterBridgeLevelPlusToFraction(level, false));
    case kRangeZero:
        return SafeFraction(ConvertMeterBridgeLevelZeroToFraction(level, false));
    default:
        return 0.0f;
    }
}

bool MeterBridgeLevel::ChangedArea(unsigned long place, PlaceNumbers const& before, Rect& area) const
{
    // Cleared at once because the early return answers true, which with an empty area means
    // nothing to redraw. That return matches the case in which Draw shows the background alone.
    area = Rect{};
    if (fNumPlaces != 1 || place != 0)
    {
        return true;
    }
    auto fraction = [this](float level) { return Fraction(level); };
    const PlaceNumbers now = NumbersOf(place);
    area = ChangedBars(Span{0, fWidth}, before, now, fraction, Grow::UpWhole, static_cast<float>(fHeight));
    // The clip light along the top.
    const Rect light{0, 0, static_cast<float>(fWidth), 2};
    // The light does not move: on before and after adds nothing, while switching it adds the whole
    // of it.
    AddMoved(before.clip == 1.0f, light, now.clip == 1.0f, light, area);
    return true;
}

// ---- MeterBridgeBigLevel

MeterBridgeBigLevel::MeterBridgeBigLevel() : fSprite(GetSkinImage(kMeterBig))
{
    fOpaque = true;
    SetPlaceTables(kMono, kStereo);
    SetDimensions(kSize);
}

void MeterBridgeBigLevel::SetType(eMeterBridgeBigLevelType type)
{
    fType = type;
    Inval();
}

void MeterBridgeBigLevel::Draw(ControlCanvas& canvas)
{
    const float w = kSize.width;
    // The frames are 13 pixels apart: level, RMS and background at 0, 13 and 26, or at 39, 52 and
    // 65 for kTypePlus.
    const bool plus = fType == kTypePlus;
    // Frames one above the other: the scale whose top is 0 dB, then the one with the region above.
    const float levelY = plus ? -39 : 0, rmsY = plus ? -52 : -13, backgroundY = plus ? -65 : -26;
    if (!LayoutFits())
    {
        // This path fills with black itself; the normal one leaves that to DrawLayers, which can
        // skip it together with the background.
        canvas.FillRect(Rect{0, 0, w, kSize.height}, kRGBABlack);
        canvas.DrawImage(fSprite, Point{0, backgroundY});
        return;
    }
    auto fraction = [this](float level) { return Fraction(level); };
    DrawLists lists;
    Rects& lit = lists.first();
    Rects& second = lists.second();
    GatherBars(*this, fLayout, fNumPlaces, fraction, Grow::Right, w, lit, &second);
    for (uint32_t place = 0; place < fNumPlaces; ++place)
    {
        // LayoutFits has made the count equal to the table's size, so the index is in range.
        const Span s = fLayout[place];
        if (fClip[place] == 1.0f)
        {
            second.push_back(Rect{w - 2, static_cast<float>(s.start), 2, Width(s)});
        }
    }
    DrawLayers(canvas, fSprite, Point{0, backgroundY}, {{lit, Point{0, levelY}}, {second, Point{0, rmsY}}},
               Rect{0, 0, w, kSize.height});
}

float MeterBridgeBigLevel::Fraction(float level) const
{
    switch (fType)
    {
    case kTypePlus:
        return SafeFraction(ConvertMeterBridgeBigLevelPlusToFraction(level, false));
    case kTypeZero:
        return SafeFraction(ConvertMeterBridgeBigLevelZeroToFraction(level, false));
    default:
        return 0.0f;
    }
}

bool MeterBridgeBigLevel::ChangedArea(unsigned long place, PlaceNumbers const& before, Rect& area) const
{
    auto fraction = [this](float level) { return Fraction(level); };
    const PlaceNumbers now = NumbersOf(place);
    // The result is ignored because ChangedPlace answers true in each case; what counts is the
    // area, which it resets.
    ChangedPlace(LayoutFits(), fLayout, place, before, now, fraction, Grow::Right, kSize.width, area);
    if (LayoutFits() && place < fLayout.size())
    {
        // The clip light at the end of the row.
        const Span s = fLayout[place];
        const Rect light{kSize.width - 2, static_cast<float>(s.start), 2, Width(s)};
        AddMoved(before.clip == 1.0f, light, now.clip == 1.0f, light, area);
    }
    return true;
}

// ---- Dot matrices

MeterBridgeBusDots::MeterBridgeBusDots() : fSprite(GetSkinImage(kMeterBus))
{
    fOpaque = true;
    SetDimensions(kSize);
}

// `levels` points to 8 Values, one for each dot; null empties the eight places.
void MeterBridgeBusDots::ConnectMono(Value** levels)
{
    fNumPlaces = 8;
    for (unsigned place = 0; place < 8; ++place)
    {
        ConnectToPlace(levels != nullptr ? levels[place] : nullptr, place);
    }
}

// The 16 Values come in pairs: places 2 * i and 2 * i + 1 feed dot i.
void MeterBridgeBusDots::ConnectStereo(Value** levels)
{
    fNumPlaces = 16;
    for (unsigned place = 0; place < 16; ++place)
    {
        ConnectToPlace(levels != nullptr ? levels[place] : nullptr, place);
    }
}

void MeterBridgeBusDots::DoClick(Zorbine::Point const&, unsigned long, bool)
{
    // Nothing is redrawn here. ChangedArea notices that the flag differs from fDrawnAlpha and asks
    // for the whole matrix when a number next changes.
    sDrawAlpha = !sDrawAlpha;
}

float MeterBridgeBusDots::DotLevel(unsigned i) const
{
    if (fNumPlaces == 8 && i < 8)
    {
        return fLevel[i];
    }
    if (fNumPlaces == 16 && i < 8)
    {
        // With 0.2 in place 6 and 0.6 in place 7, dot 3 has a level of 0.4.
        return (fLevel[2 * i] + fLevel[2 * i + 1]) / 2;
    }
    return 0;
}

Point MeterBridgeBusDots::SpriteDot(unsigned i)
{
    // Four dots to a row: dot 5 is in column 1 of row 1.
    return Point{kDotPitch * static_cast<float>(i % 4), kDotPitch * static_cast<float>(i / 4)};
}

unsigned MeterBridgeBusDots::DotCount() const
{
    // ChangedArea relies on this, DotPlace and DotLit, so a matrix that draws its dots differently
    // has to override them along with Draw.
    return 8;
}

Point MeterBridgeBusDots::DotPlace(unsigned i) const
{
    return SpriteDot(i);
}

bool MeterBridgeBusDots::DotLit(float level) const
{
    // Strictly above, as in the alpha branch of Draw. DrawPlacedDots counts 0.01 itself as lit, so
    // the matrices that use it override this.
    return level > 0.01f;
}

bool MeterBridgeBusDots::ChangedArea(unsigned long place, PlaceNumbers const& before, Rect& area) const
{
    area = Rect{};
    // Drawn the other way since: the whole matrix again.
    if (sDrawAlpha != fDrawnAlpha)
    {
        return false;
    }
    const unsigned dot = fNumPlaces == 16 ? static_cast<unsigned>(place / 2) : static_cast<unsigned>(place);
    // A matrix draws nothing but levels, so an equal level means that nothing changed. The dot
    // test comes first and keeps the index within fLevel.
    if ((fNumPlaces != 8 && fNumPlaces != 16) || dot >= DotCount() || before.level == fLevel[place])
    {
        return true;
    }
    float was = before.level;
    if (fNumPlaces == 16)
    {
        // place ^ 1 is the partner: 6 and 7 name each other. One place is stored at a time, so the
        // partner still has its old number. A change from 0.2 to 0.6 beside a partner at 0.4 takes
        // the dot from 0.3 to 0.5; drawn without alpha it is lit both times and nothing is
        // redrawn.
        const float other = fLevel[place ^ 1];
        was = place % 2 == 0 ? (was + other) / 2 : (other + was) / 2;
    }
    const float now = DotLevel(dot);
    // A dot shows its level's opacity with the draw alpha flag, else only whether it is lit.
    if (sDrawAlpha ? was != now : DotLit(was) != DotLit(now))
    {
        const Point at = DotPlace(dot);
        area = Rect{at.x, at.y, kDotSize.width, kDotSize.height};
    }
    return true;
}

void MeterBridgeBusDots::Draw(ControlCanvas& canvas)
{
    // Remembered so that ChangedArea can tell whether the flag has been switched since.
    fDrawnAlpha = sDrawAlpha;
    const Rect all{0, 0, kSize.width, kSize.height};
    if (!sDrawAlpha)
    {
        DrawLists lists;
        Rects& lit = lists.first();
        for (unsigned i = 0; i < 8; ++i)
        {
            if (DotLit(DotLevel(i)))
            {
                const Point at = SpriteDot(i);
                lit.push_back(Rect{at.x, at.y, kDotSize.width, kDotSize.height});
            }
        }
        DrawLayers(canvas, fSprite, kInactiveOffset, {{lit, Point{0, 0}}}, all);
        return;
    }
    canvas.FillRect(all, kRGBABlack);
    // The unlit dots go down first and the lit ones over them, so a faint level lets the unlit dot
    // show through.
    canvas.DrawImage(fSprite, kInactiveOffset);
    for (unsigned i = 0; i < 8; ++i)
    {
        const float v = std::min(DotLevel(i), 1.0f);
        // Also skips NaN, which std::min passes on here and which fails the comparison.
        if (!(v > 0.01f))
        {
            continue;
        }
        const Point at = SpriteDot(i);
        // Scoped to one pass of the loop, so that clip and alpha do not carry over to the next
        // dot.
        CanvasSavedState saved(canvas);
        canvas.Clip(Rect{at.x, at.y, kDotSize.width, kDotSize.height});
        canvas.SetAlpha(v);
        canvas.DrawImage(fSprite, Point{0, 0});
    }
}

// Draws dot i of the sprite at places[i], which must hold `count` points. The image is shifted by
// at - dot: a dot at 10 in the sprite and a place at 30 give an offset of 20. The clip keeps the
// neighbouring dots out.
void MeterBridgeBusDots::DrawPlacedDots(ControlCanvas& canvas, Zorbine::Point const* places, unsigned count)
{
    fDrawnAlpha = sDrawAlpha;
    canvas.FillRect(Rect{0, 0, kSize.width, kSize.height}, kRGBABlack);
    for (unsigned i = 0; i < count; ++i)
    {
        const float v = DotLevel(i);
        const Point at = places[i];
        const Point dot = SpriteDot(i);
        CanvasSavedState saved(canvas);
        canvas.Clip(Rect{at.x, at.y, kDotSize.width, kDotSize.height});
        if (sDrawAlpha)
        {
            // std::clamp would hand a NaN on, so it becomes 0 first. No unlit dot lies beneath in
            // this branch: a level of 0 leaves the black fill.
            canvas.SetAlpha(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f));
            canvas.DrawImage(fSprite, Point{at.x - dot.x, at.y - dot.y});
        }
        else if (v >= 0.01f)
        {
            canvas.DrawImage(fSprite, Point{at.x - dot.x, at.y - dot.y});
        }
        else
        {
            canvas.DrawImage(fSprite,
                             Point{at.x - dot.x + kInactiveOffset.x, at.y - dot.y + kInactiveOffset.y});
        }
    }
}

void MeterBridgeBusDots4::Draw(ControlCanvas& canvas)
{
    DrawPlacedDots(canvas, kPlacement.data(), kPlacement.size());
}

unsigned MeterBridgeBusDots4::DotCount() const
{
    // The same count as in Draw: dots beyond it are not drawn, and ChangedArea then redraws
    // nothing for them.
    return kPlacement.size();
}

Point MeterBridgeBusDots4::DotPlace(unsigned i) const
{
    return kPlacement[i];
}

bool MeterBridgeBusDots4::DotLit(float level) const
{
    // Has to agree with the v >= 0.01f in DrawPlacedDots, or a dot reaching exactly 0.01 would not
    // be redrawn.
    return level >= 0.01f;
}

void MeterBridgeBusDots5::Draw(ControlCanvas& canvas)
{
    // DotCount and DotPlace read the same kPlacement, so the redrawn area falls on the dots drawn
    // here.
    DrawPlacedDots(canvas, kPlacement.data(), kPlacement.size());
}

unsigned MeterBridgeBusDots5::DotCount() const
{
    return kPlacement.size();
}

Point MeterBridgeBusDots5::DotPlace(unsigned i) const
{
    return kPlacement[i];
}

bool MeterBridgeBusDots5::DotLit(float level) const
{
    return level >= 0.01f;
}

// ---- DynamicsLevels

DynamicsLevels::DynamicsLevels() : fSprite(GetSkinImage(kDynamicsLevel))
{
    fOpaque = true;
    SetDimensions(kSize);
}

// The reduction has to come last: Draw takes place fNumPlaces - 1 for it and gives the places
// before it normal bars.
void DynamicsLevels::Connect(Value* in, Value* out, Value* reduction)
{
    fNumPlaces = 3;
    fLayout = kMono;
    ConnectToPlace(in, 0);
    ConnectToPlace(out, 1);
    ConnectToPlace(reduction, 2);
}

void DynamicsLevels::Connect(Value* inLeft, Value* inRight, Value* outLeft, Value* outRight, Value* reduction)
{
    fNumPlaces = 5;
    fLayout = kStereo;
    ConnectToPlace(inLeft, 0);
    ConnectToPlace(inRight, 1);
    ConnectToPlace(outLeft, 2);
    ConnectToPlace(outRight, 3);
    ConnectToPlace(reduction, 4);
}

void DynamicsLevels::ConnectRMS(Value* inLeft, Value* inRight, Value* outLeft, Value* outRight)
{
    // The places are those of the five-Value Connect; its place 4, the reduction, gets no RMS.
    ConnectToPlaceRms(inLeft, 0);
    ConnectToPlaceRms(inRight, 1);
    ConnectToPlaceRms(outLeft, 2);
    ConnectToPlaceRms(outRight, 3);
}

void DynamicsLevels::Draw(ControlCanvas& canvas)
{
    const float w = kSize.width, h = kSize.height;
    canvas.DrawImage(fSprite, Point{0, -2 * h});
    if (!LayoutFits())
    {
        return;
    }
    auto fraction = [](float level) { return SafeFraction(ConvertDynamicsLevelToFraction(level, false)); };
    // LayoutFits rules out a count of 0, so this cannot wrap. Passed to GatherBars as the count,
    // it leaves the reduction row out.
    const uint32_t reduction = fNumPlaces - 1;
    DrawLists lists;
    Rects& lit = lists.first();
    Rects& rms = lists.second();
    GatherBars(*this, fLayout, reduction, fraction, Grow::Right, w, lit, &rms);
    const Span s = fLayout[reduction];
    if (const float g = SafeFraction(fLevel[reduction]); g > 0)
    {
        // The reduction grows leftwards from the right edge, and its number is the fraction
        // without the dynamics conversion: 0.25 in a width of 100 gives 75 to 100.
        const float x = WholePixel((1 - g) * w);
        lit.push_back(Rect{x, static_cast<float>(s.start), w - x, Width(s)});
    }
    if (const float peak = SafeFraction(fPeak[reduction]); PeakShown(peak))
    {
        lit.push_back(
            Rect{std::max(0.0f, WholePixel((1 - peak) * w)), static_cast<float>(s.start), 2, Width(s)});
    }
    DrawLit(canvas, lit, fSprite, Point{0, 0});
    // Drawn last, so that the RMS bars cover the level bars.
    DrawLit(canvas, rms, fSprite, Point{0, -h});
}

// ---- DynamicsLevelsSmall

DynamicsLevelsSmall::DynamicsLevelsSmall() : fSprite(GetSkinImage(kDynamicsSmallLevel))
{
    fOpaque = true;
    SetPlaceTables({}, kMono); // the two-Value form: a level and its gain reduction
    SetDimensions(kSize);
}

void DynamicsLevelsSmall::Connect(Value* left, Value* right, Value* reduction)
{
    // The reduction is the last place here too; in the two-Value form that is place 1.
    fNumPlaces = 3;
    fLayout = kStereo;
    ConnectToPlace(left, 0);
    ConnectToPlace(right, 1);
    ConnectToPlace(reduction, 2);
}

void DynamicsLevelsSmall::Draw(ControlCanvas& canvas)
{
    const float w = kSize.width, h = kSize.height;
    canvas.DrawImage(fSprite, Point{-2 * w, 0});
    if (!LayoutFits())
    {
        return;
    }
    auto fraction = [](float level)
    { return SafeFraction(ConvertDynamicsLevelSmallToFraction(level, false)); };
    const uint32_t reduction = fNumPlaces - 1;
    DrawLists lists;
    Rects& lit = lists.first();
    Rects& rms = lists.second();
    GatherBars(*this, fLayout, reduction, fraction, Grow::UpWhole, h, lit, &rms);
    const Span s = fLayout[reduction];
    if (const float g = SafeFraction(fLevel[reduction]); g > 0)
    {
        // The reduction hangs from the top: 0.25 of a height of 100 covers rows 0 to 24.
        lit.push_back(Rect{static_cast<float>(s.start), 0, Width(s), WholePixel(g * h)});
    }
    if (const float peak = SafeFraction(fPeak[reduction]); PeakShown(peak))
    {
        // The line starts where a bar of that fraction ends, and so lies just below it.
        lit.push_back(Rect{static_cast<float>(s.start), WholePixel(peak * h), Width(s), 2});
    }
    DrawLit(canvas, lit, fSprite, Point{0, 0});
    DrawLit(canvas, rms, fSprite, Point{-w, 0});
}

// ---- LevelerLevel

LevelerLevel::LevelerLevel() : fSprite(GetSkinImage(kLevelerLevel))
{
    fOpaque = true;
    SetDimensions(kSize);
}

void LevelerLevel::Draw(ControlCanvas& canvas)
{
    const float w = kSize.width, h = kSize.height;
    canvas.FillRect(Rect{0, 0, w, h}, kRGBABlack);
    DrawLists lists;
    Rects& lit = lists.first();
    // Place 0 is read without a look at fNumPlaces or a layout: an unconnected meter holds 0 there
    // and stays black.
    if (const float g = SafeFraction(fLevel[0]); g > 0)
    {
        // The bar keeps a fractional edge, while the held-peak line is put on a whole pixel.
        const float x = (1 - g) * w;
        lit.push_back(Rect{x, 0, w - x, h});
    }
    if (const float peak = SafeFraction(fPeak[0]); PeakShown(peak))
    {
        lit.push_back(Rect{std::max(0.0f, WholePixel((1 - peak) * w)), 0, 2, h});
    }
    DrawLit(canvas, lit, fSprite, Point{0, 0});
}

// ---- PCIClipIndicator

PCIClipIndicator::PCIClipIndicator() : fSprite(GetSkinImage(kTrimClipIndicator))
{
    SetDimensions(kSize);
}

void PCIClipIndicator::Draw(ControlCanvas& canvas)
{
    // Stays 0 for a count other than 1 or 2; of two places the higher level decides.
    float v = 0;
    if (fNumPlaces == 1)
    {
        v = fLevel[0];
    }
    else if (fNumPlaces == 2)
    {
        v = std::max(fLevel[0], fLevel[1]);
    }
    const float w = kSize.width;
    // The comparisons are exact: 0 shows the first frame, 1 the third, and anything else, a tiny
    // level or one above 1, the second.
    const float frame = v == 0.0f ? 0 : v == 1.0f ? -2 * w : -w;
    canvas.DrawImage(fSprite, Point{frame, 0});
}
