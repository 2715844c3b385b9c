/*
 * Keeps the numbers of a level meter and decides how much of it to redraw; the meters derived from
 * it do the drawing. A bound Value reports to SetValue(Value*, float), which finds its slot and
 * passes the number to the setter for level, RMS or clip. The setter stores it and gives the
 * earlier numbers to InvalPlace, which asks the virtual ChangedArea what to redraw. Held peaks
 * have no timer: they move on level updates, timed by Now(). The hold time and the clock are
 * static, so all meters share them. DrawLayers and DrawLit show lit parts by drawing one sprite at
 * different offsets through clips.
 */
#include "controls/LevelMeterView.h"

#include "model/Value.h"

#include "UI/AbsoluteTime.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

// In seconds, with two special values: 0 hides the held peaks (PeakShown) and -1 keeps them from
// expiring (SetValue).
double LevelMeterView::sPeakHoldTime = 4.0;

namespace
{
std::function<double()>& Clock()
{
    static std::function<double()> clock;
    return clock;
}

// A number from a Value or a broadcast as the meter keeps it: not-a-number as 0, never negative.
float NonNegative(float x)
{
    // NaN < 0 is false, so NaN needs its own test. There is no upper cap: 1.3 stays 1.3, and
    // SafeFraction can cap it when it becomes pixels.
    return std::isnan(x) || x < 0 ? 0.0f : x;
}
} // namespace

std::function<double()> LevelMeterView::InstallClock(std::function<double()> clock)
{
    return std::exchange(Clock(), std::move(clock));
}

double LevelMeterView::Now()
{
    return Clock() ? Clock()() : Zorbine::GetAbsoluteTime();
}

// The hold time is the program's, set by the peak-hold-time Value: a new meter leaves it as the
// user chose it.
LevelMeterView::LevelMeterView() = default;

LevelMeterView::~LevelMeterView()
{
    // The bound Values know this meter by pointer; releasing them here keeps them from calling a
    // destroyed object.
    Disconnect();
}

double LevelMeterView::ConvertPeakHoldTimeEnumToSeconds(long code)
{
    switch (code)
    {
    case 1:
        return 0.0;
    case 2:
        return 2.0;
    case 3:
        return 4.0;
    case 4:
        return 10.0;
    case 5:
        return 60.0;
    case 6:
        return 300.0;
    case 7:
        // Not a duration: SetValue compares with exactly -1.0 before it lets a peak expire.
        return -1.0;
    default:
        return 4.0;
    }
}

void LevelMeterView::Connect(Value* level)
{
    // The count and the layout are set together because LayoutFits compares them. Without a
    // one-Value table the layout becomes empty and LayoutFits answers false.
    fNumPlaces = 1;
    fLayout = fOneValueTable;
    ConnectToPlace(level, 0);
}

void LevelMeterView::Connect(Value* left, Value* right)
{
    fNumPlaces = 2;
    fLayout = fTwoValueTable;
    ConnectToPlace(left, 0);
    ConnectToPlace(right, 1);
}

void LevelMeterView::ConnectRMS(Value* rms)
{
    // The count stays as it is, and SetRMS ignores places at or above it, so a level Connect has
    // to bring the place into use.
    ConnectToPlaceRms(rms, 0);
}

void LevelMeterView::ConnectRMS(Value* left, Value* right)
{
    ConnectToPlaceRms(left, 0);
    ConnectToPlaceRms(right, 1);
}

void LevelMeterView::ConnectClip(Value* clip)
{
    ConnectToPlaceClip(clip, 0);
}

void LevelMeterView::ConnectClip(Value* left, Value* right)
{
    ConnectToPlaceClip(left, 0);
    ConnectToPlaceClip(right, 1);
}

void LevelMeterView::ConnectToPlace(Value* level, unsigned long place)
{
    Bind(Kind::Level, level, place);
}

void LevelMeterView::ConnectToPlaceRms(Value* rms, unsigned long place)
{
    Bind(Kind::RMS, rms, place);
}

void LevelMeterView::ConnectToPlaceClip(Value* clip, unsigned long place)
{
    Bind(Kind::Clip, clip, place);
}

bool LevelMeterView::Holds(Value* value) const
{
    for (uint32_t i = 0; i < kMaxPlaces; ++i)
    {
        if (fLevelValue[i] == value || fRMSValue[i] == value || fClipValue[i] == value)
        {
            return true;
        }
    }
    return fPeakHoldTimeValue == value;
}

void LevelMeterView::Hold(Value* value)
{
    if (value != nullptr)
    {
        value->SetUIControl(this, true);
    }
}

void LevelMeterView::Release(Value* value)
{
    // Call this after the slot has been overwritten: while a slot still names the Value, Holds
    // finds it and it stays registered.
    if (value != nullptr && !Holds(value))
    {
        value->DisconnectUIControl(this);
    }
}

size_t LevelMeterView::NumRegistrations() const
{
    std::set<Value*> all;
    for (uint32_t i = 0; i < kMaxPlaces; ++i)
    {
        all.insert({fLevelValue[i], fRMSValue[i], fClipValue[i]});
    }
    all.insert(fPeakHoldTimeValue);
    all.erase(nullptr);
    return all.size();
}

// Fills the three kinds of slot. Binding the same Value again does not drop its registration. A
// null Value empties the slot but leaves the place's number as it was, if that lies in 0..1.
void LevelMeterView::Bind(Kind kind, Value* value, unsigned long place)
{
    if (place >= kMaxPlaces)
    {
        return;
    }
    auto& slots = kind == Kind::Level ? fLevelValue : kind == Kind::RMS ? fRMSValue : fClipValue;
    auto& numbers = kind == Kind::Level ? fLevel : kind == Kind::RMS ? fRMS : fClip;
    // A place bound anew lets go of the Value it showed before.
    Value* const before = std::exchange(slots[place], value);
    if (before != value)
    {
        Release(before);
    }
    // Counts for the whole meter, not just this place: after a bind at 10.0 s, SetValue leaves the
    // held peaks alone until the clock passes 10.25.
    fIgnoreUntil = Now() + kIgnoreTime;
    if (value != nullptr)
    {
        Hold(value);
        numbers[place] = value->GetUIControlValue();
    }
    // The negated test catches NaN too. A number out of range becomes 0, not the nearest end: 1.2
    // gives 0.
    if (!(numbers[place] >= 0.0f && numbers[place] <= 1.0f))
    {
        numbers[place] = 0.0f;
    }
    Inval();
}

void LevelMeterView::ConnectPeakHoldTime(Value* value)
{
    Value* const before = std::exchange(fPeakHoldTimeValue, value);
    if (before != value)
    {
        Release(before);
    }
    if (value != nullptr)
    {
        Hold(value);
        // Binding takes the user's hold time; only a change of it clears the held peaks.
        const float code = value->GetUIControlValue();
        // Converting NaN or an infinity to long is undefined, so these become code 0, which gives
        // the default of 4 seconds.
        sPeakHoldTime = ConvertPeakHoldTimeEnumToSeconds(std::isfinite(code) ? static_cast<long>(code) : 0);
    }
}

void LevelMeterView::Disconnect()
{
    Clear();
    // The slots are emptied before a Value is told, and the set sees to it that one bound in
    // several slots is told once.
    std::set<Value*> bound;
    for (uint32_t i = 0; i < kMaxPlaces; ++i)
    {
        bound.insert({std::exchange(fLevelValue[i], nullptr), std::exchange(fRMSValue[i], nullptr),
                      std::exchange(fClipValue[i], nullptr)});
    }
    bound.insert(std::exchange(fPeakHoldTimeValue, nullptr));
    bound.erase(nullptr);
    for (Value* v : bound)
    {
        v->DisconnectUIControl(this);
    }
    Inval();
}

void LevelMeterView::Clear()
{
    fLevel.fill(0);
    fPeak.fill(0);
    fRMS.fill(0);
    fClip.fill(0);
    fPeakHoldExpiry.fill(0);
}

// Forgets the pointer without calling into the Value that is going away. It may fill several
// slots, so the search does not stop at the first. The numbers last shown stay.
void LevelMeterView::ValueDestroyed(Value* value)
{
    for (uint32_t i = 0; i < kMaxPlaces; ++i)
    {
        for (Value** slot : {&fLevelValue[i], &fRMSValue[i], &fClipValue[i]})
        {
            if (*slot == value)
            {
                *slot = nullptr;
            }
        }
    }
    if (fPeakHoldTimeValue == value)
    {
        fPeakHoldTimeValue = nullptr;
    }
}

void LevelMeterView::SetValue(Value* value, float uiValue)
{
    // Empty slots are null, so a null Value would match the first of them.
    if (value == nullptr)
    {
        return;
    }
    // The first match ends the search, by place and then in the order level, RMS, clip: one call
    // updates one number.
    for (uint32_t place = 0; place < fNumPlaces && place < kMaxPlaces; ++place)
    {
        if (value == fLevelValue[place])
        {
            SetValue(uiValue, place);
            return;
        }
        if (value == fRMSValue[place])
        {
            SetRMS(uiValue, place);
            return;
        }
        if (value == fClipValue[place])
        {
            SetClip(uiValue, place);
            return;
        }
    }
    if (value == fPeakHoldTimeValue)
    {
        SetPeakHoldTime(std::isfinite(uiValue) ? static_cast<long>(uiValue) : 0);
    }
}

void LevelMeterView::SetRMS(float rms, unsigned long place)
{
    // Both limits are needed: derived classes can set fNumPlaces, while the arrays hold
    // kMaxPlaces.
    if (place >= fNumPlaces || place >= kMaxPlaces)
    {
        return;
    }
    const float v = NonNegative(rms);
    if (v != fRMS[place])
    {
        // Taken before the store, because ChangedArea compares it with the numbers the meter holds
        // by then.
        const PlaceNumbers before = NumbersOf(place);
        fRMS[place] = v;
        InvalPlace(place, before);
    }
}

void LevelMeterView::SetClip(float clip, unsigned long place)
{
    if (place >= fNumPlaces || place >= kMaxPlaces)
    {
        return;
    }
    const float v = NonNegative(clip);
    if (v != fClip[place])
    {
        const PlaceNumbers before = NumbersOf(place);
        fClip[place] = v;
        InvalPlace(place, before);
    }
}

// With a hold of 4 s, a level of 0.8 at 10 s holds the peak until 14 s. A level of 0.3 leaves it
// alone at 12 s but pulls it straight down to 0.3 at 15 s. A level of 0.003 at 15 s lowers it by
// one step instead, to 0.785.
void LevelMeterView::SetValue(float level, unsigned long place)
{
    if (place >= fNumPlaces || place >= kMaxPlaces)
    {
        return;
    }
    const float v = NonNegative(level);
    const double now = Now();
    const PlaceNumbers before = NumbersOf(place);
    bool dirty = false;
    if (v != fLevel[place])
    {
        fLevel[place] = v;
        dirty = true;
    }
    if (now > fIgnoreUntil)
    {
        if (v >= fPeak[place])
        {
            // A reading equal to the held peak only renews the hold: nothing shown changes.
            dirty = dirty || v != fPeak[place];
            fPeak[place] = v;
            fPeakHoldExpiry[place] = now + sPeakHoldTime;
        }
        else if (now > fPeakHoldExpiry[place] && sPeakHoldTime != -1.0)
        {
            // The expiry is not renewed here, so the peak goes on following a falling level until
            // a reading reaches it and starts a new hold.
            if (fLevel[place] > kPeakFollowFloor)
            {
                fPeak[place] = fLevel[place];
                dirty = true;
            }
            else if (fPeak[place] > 0)
            {
                // One step per call, so the speed of the fall depends on how often levels arrive.
                fPeak[place] = std::max(0.0f, fPeak[place] - kPeakFallStep);
                dirty = true;
            }
        }
    }
    if (dirty)
    {
        InvalPlace(place, before);
    }
}

bool LevelMeterView::ChangedArea(unsigned long, PlaceNumbers const&, Zorbine::Rect&) const
{
    return false;
}

void LevelMeterView::InvalPlace(unsigned long place, PlaceNumbers const& before)
{
    Zorbine::Rect area{};
    if (!ChangedArea(place, before, area))
    {
        Inval();
        return;
    }
    // True with an empty area means that the change cannot be seen.
    if (!(area.width > 0 && area.height > 0))
    {
        return;
    }
    // Out to whole pixels (an antialiased edge redrawn whole); the view keeps it within itself.
    const float x0 = std::floor(area.x), y0 = std::floor(area.y);
    // A band from 12.3 with a height of 4.1 ends at 16.4 and is redrawn from 12 to 17.
    const float x1 = std::ceil(area.x + area.width), y1 = std::ceil(area.y + area.height);
    Inval(Zorbine::Rect{x0, y0, x1 - x0, y1 - y0});
}

// The new time holds for all meters, but only this meter's peaks are cleared. For code 7 the
// expiry lies a second in the past, which does no harm because SetValue does not expire peaks at
// -1.
void LevelMeterView::SetPeakHoldTime(long code)
{
    sPeakHoldTime = ConvertPeakHoldTimeEnumToSeconds(code);
    const double now = Now();
    for (uint32_t place = 0; place < fNumPlaces && place < kMaxPlaces; ++place)
    {
        fPeak[place] = 0;
        fPeakHoldExpiry[place] = now + sPeakHoldTime;
    }
    Inval();
}

bool LevelMeterView::UIControlIsVisible()
{
    return IsVisible();
}

bool LevelMeterView::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || (feature == kViewFeatureOpaque && fOpaque);
}

void LevelMeterView::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

bool LevelMeterView::PeakShown(float peakFraction)
{
    return sPeakHoldTime != 0.0 && peakFraction > kPeakShownAbove;
}

float LevelMeterView::SafeFraction(float fraction)
{
    if (std::isnan(fraction) || fraction < 0)
    {
        return 0;
    }
    return fraction > 1 ? 1 : fraction;
}

namespace
{
// Whether any of the rectangles shares part of a pixel with the bounds (whole pixels): one that
// does not lights nothing within them.
bool MeterRectsReach(std::vector<Zorbine::Rect> const& rects, Zorbine::Rect const& b)
{
    for (Zorbine::Rect const& r : rects)
    {
        // Edges that merely touch do not count: a rectangle ending at x = 10 does not reach bounds
        // starting at 10.
        if (r.x < b.x + b.width && b.x < r.x + r.width && r.y < b.y + b.height && b.y < r.y + r.height)
        {
            return true;
        }
    }
    return false;
}
} // namespace

void LevelMeterView::DrawLit(ControlCanvas& canvas, std::vector<Zorbine::Rect> const& rects,
                             Zorbine::PngImage const* sprite, Zorbine::Point frame)
{
    Zorbine::Rect bounds{};
    const bool known = !rects.empty() && canvas.KnownClipBounds(bounds);
    DrawLitWithin(canvas, rects, sprite, frame, known ? &bounds : nullptr);
}

void LevelMeterView::DrawLitWithin(ControlCanvas& canvas, std::vector<Zorbine::Rect> const& rects,
                                   Zorbine::PngImage const* sprite, Zorbine::Point frame,
                                   Zorbine::Rect const* clipBounds)
{
    // Nothing lit within what is redrawn (a band of the meter away from these rectangles): no
    // clip and no drawing to find that out.
    if (rects.empty() || (clipBounds != nullptr && !MeterRectsReach(rects, *clipBounds)))
    {
        return;
    }
    // Saved first, so that the clip for this layer ends with the call and does not narrow the
    // layers drawn after it.
    CanvasSavedState saved(canvas);
    canvas.ClipRects(rects);
    canvas.DrawImage(sprite, frame);
}

namespace
{
// An edge as the drawing places it: on 1/256 of a pixel.
long MeterEdgeFixed(float v)
{
    return std::lrint(static_cast<double>(v) * 256);
}

// Whether the rectangle, as the drawing places its edges, holds all of the bounds (whole pixels).
bool MeterRectHolds(Zorbine::Rect const& r, Zorbine::Rect const& bounds)
{
    // The negated form rejects NaN as well. The limit keeps the sums within a 32-bit long: twice
    // 1e6 * 256 is 5.12e8.
    if (!(std::fabs(r.x) < 1e6f && std::fabs(r.y) < 1e6f && r.width > 0 && r.width < 1e6f && r.height > 0 &&
          r.height < 1e6f))
    {
        return false;
    }
    const long x0 = MeterEdgeFixed(r.x), y0 = MeterEdgeFixed(r.y);
    const long x1 = x0 + MeterEdgeFixed(r.width), y1 = y0 + MeterEdgeFixed(r.height);
    return x0 <= MeterEdgeFixed(bounds.x) && y0 <= MeterEdgeFixed(bounds.y) &&
           x1 >= MeterEdgeFixed(bounds.x + bounds.width) && y1 >= MeterEdgeFixed(bounds.y + bounds.height);
}
} // namespace

// Finds the lowest layer worth drawing and draws from there up. With layers {lit, rms}, a lit
// rectangle that holds the clip gives first = 1: fill and background are skipped and both layers
// drawn. An RMS rectangle that holds it gives 2, and just the RMS layer is drawn.
void LevelMeterView::DrawLayers(ControlCanvas& canvas, Zorbine::PngImage const* sprite,
                                Zorbine::Point background, std::initializer_list<LitLayer> layers,
                                Zorbine::Rect blackUnder)
{
    // The topmost layer that alone shows wherever the clip lets drawing through.
    size_t first = 0; // 0 the background, i + 1 layer i
    Zorbine::Rect bounds{};
    const bool known = canvas.KnownClipBounds(bounds);
    if (sprite != nullptr && known && bounds.width > 0 && bounds.height > 0)
    {
        size_t i = layers.size();
        for (auto layer = std::rbegin(layers); layer != std::rend(layers) && first == 0; ++layer, --i)
        {
            // One rectangle has to hold the bounds alone. Two that cover them together are not
            // recognized, which costs extra drawing but changes no pixel.
            for (Zorbine::Rect const& r : layer->rects)
            {
                if (MeterRectHolds(r, bounds) && canvas.IsImageOpaqueIn(sprite, layer->frame, bounds))
                {
                    first = i;
                    break;
                }
            }
        }
    }
    if (first == 0)
    {
        if (blackUnder.width > 0 && blackUnder.height > 0)
        {
            canvas.FillRect(blackUnder, Zorbine::RGBAColor{0, 0, 0, 1});
        }
        canvas.DrawImage(sprite, background);
    }
    size_t i = 1;
    for (LitLayer const& layer : layers)
    {
        if (i++ >= first)
        {
            DrawLitWithin(canvas, layer.rects, sprite, layer.frame, known ? &bounds : nullptr);
        }
    }
}
