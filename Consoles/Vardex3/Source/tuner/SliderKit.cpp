/*
 * Converts between pointer positions, fractions of a track and scale values, and keeps the thumb
 * and track showing the same value. A new box goes to the track first, then the thumb is laid out
 * on the track's box, and Update places both. Clicks and drags run through PointToFraction and
 * SetFraction, which snaps, bounds and tells the client, while SetValue stays silent. A press
 * raises the shared dragging flag, without which DoTrack ignores movement.
 */
#include "tuner/SliderKit.h"

#include "tuner/LinearControlScale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// One flag for all panes: DoClick raises it, and DoMouseUp or a double-click reset lowers it.
bool SliderPane::s_dragging = false;

namespace
{
// Insets larger than the box give negative extents: a width of 10 with insets of 8 and 8 leaves
// -6. The same area is returned with its corner moved, so x 30, width -10 becomes x 20, width 10.
Zorbine::Rect Normalised(Zorbine::Rect r)
{
    if (r.width < 0)
        r.x += r.width, r.width = -r.width;
    if (r.height < 0)
        r.y += r.height, r.height = -r.height;
    return r;
}

// All four edges count as inside, so even a box of no size contains its own corner. That is why
// callers also ask HasExtent.
bool Contains(Zorbine::Rect const& r, Zorbine::Point const& p)
{
    return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

bool HasExtent(Zorbine::Rect const& r)
{
    return r.width > 0 && r.height > 0;
}

// A box centred on a point.
Zorbine::Rect CentredOn(Zorbine::Rect const& size, Zorbine::Point const& p)
{
    return Zorbine::Rect{p.x - size.width / 2, p.y - size.height / 2, size.width, size.height};
}

// A track that draws nothing (a slider made without one).
class EmptyTrack : public SliderTrack
{
public:
    // Zero thickness gives a box without extent, so DoClick never jumps on this track.
    EmptyTrack() : SliderTrack(0, 0, 0, 0) {}
    void DoDraw(TunerCanvas&) override {}
};

// A whole pixel as a 16-bit signed integer, truncated toward zero.
long Pixel(float v)
{
    // A NaN would pass through the clamp, and converting it to an integer is undefined.
    if (!(v == v))
        return 0;
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}
} // namespace

// ---- SliderThumb

bool SliderThumb::ShowHelp(Zorbine::Point const& p)
{
    const Zorbine::Rect box = GetBoundingBox();
    return HasExtent(box) && Contains(box, p);
}

bool SliderThumb::HandleClick(Zorbine::Point const& p, unsigned long modifiers)
{
    // Track receives the pointer's offset from the thumb's location, not the position itself: a
    // press at x 53 on a thumb at 50 passes 3. A thumb without extent refuses the click, which
    // leaves it to the pane's jump handling.
    const Zorbine::Rect box = GetThumbBox();
    if (!HasExtent(box) || !Contains(box, p))
        return false;
    const Zorbine::Point at = GetLocation();
    if (fPane != nullptr)
        fPane->BroadcastBeginTracking(modifiers);
    Track(Zorbine::Point{p.x - at.x, p.y - at.y}, modifiers);
    if (fPane != nullptr)
        fPane->BroadcastEndTracking(modifiers);
    return true;
}

// ---- InvisibleSliderThumb

InvisibleSliderThumb::InvisibleSliderThumb(Zorbine::Rect const& size) : fBoundingSize(size), fThumbSize(size)
{
}

bool InvisibleSliderThumb::Horizontal() const
{
    return fPane == nullptr || fPane->GetHorizontal();
}

void InvisibleSliderThumb::TrackBoxChanged(Zorbine::Rect const& newBox, Zorbine::Rect const&)
{
    // Only the coordinate across the track is set here; the one along it is stale until the next
    // SetFraction, which PreSetBox triggers through Update.
    fTrackBox = newBox;
    if (Horizontal())
        fLocation.y = newBox.y + newBox.height / 2;
    else
        fLocation.x = newBox.x + newBox.width / 2;
}

void InvisibleSliderThumb::SetFraction(double fraction)
{
    // Since y grows downward, a vertical track has fraction 0 at its bottom: with y 10, height 100
    // and fraction 0.25 the thumb sits at 10 + 100 - 25 = 85.
    const float f = static_cast<float>(fraction);
    const Zorbine::Rect& b = fTrackBox;
    if (Horizontal())
        fLocation = Zorbine::Point{b.x + f * b.width, b.y + b.height / 2};
    else
        fLocation = Zorbine::Point{b.x + b.width / 2, b.y + b.height - f * b.height};
}

Zorbine::Rect InvisibleSliderThumb::GetThumbBox()
{
    return CentredOn(fThumbSize, fLocation);
}

Zorbine::Rect InvisibleSliderThumb::GetBoundingBox()
{
    fBoundingBox = CentredOn(fBoundingSize, fLocation);
    return fBoundingBox;
}

double InvisibleSliderThumb::GetFractionFromLocation(Zorbine::Point const& p)
{
    // The inverse of SetFraction. A track of no length gives 0, and the final comparison also
    // turns NaN into 0.
    const Zorbine::Rect& b = fTrackBox;
    const double f = Horizontal() ? (b.width != 0 ? (p.x - b.x) / b.width : 0)
                                  : (b.height != 0 ? (b.y + b.height - p.y) / b.height : 0);
    return f >= 0 ? std::min(f, 1.0) : 0.0;
}

// ---- SliderTrack

void SliderTrack::SliderBoxChanged(Zorbine::Rect const& box)
{
    // The local rectangle measures B from zero, the bounding box from the bottom edge. They agree
    // when B centres the track: height 30 with A 10 and B 10 puts both at y 10. In a vertical
    // bounding box C is the inset at the bottom, where fraction 0 lies.
    const float w = box.width, h = box.height;
    const float left = box.x, top = box.y, right = box.x + w, bottom = box.y + h;
    const float a = static_cast<float>(fA), b = static_cast<float>(fB);
    const float c = static_cast<float>(fC), d = static_cast<float>(fD);
    if (w >= h)
    {
        fLocalRect = Zorbine::Rect{c, b, w - c - d, a};
        fBoundingBox = Zorbine::Rect{left + c, bottom - b - a, (right - d) - (left + c), a};
    }
    else
    {
        fLocalRect = Zorbine::Rect{b, c, a, h - c - d};
        fBoundingBox = Zorbine::Rect{left + b, top + d, a, (bottom - c) - (top + d)};
    }
    // Called last so that an override sees both new rectangles.
    Update();
}

// ---- ThermometerTrack

ThermometerTrack::ThermometerTrack(std::shared_ptr<CGIconSet> icons, int unlitFrame, int litFrame, int a,
                                   int b, int c, int d, bool noClipUnlit)
    : SliderTrack(a, b, c, d), fIcons(std::move(icons)), fLitFrame(litFrame), fUnlitFrame(unlitFrame),
      fNoClipUnlit(noClipUnlit)
{
}

void ThermometerTrack::SetFraction(double fraction)
{
    fFraction = fraction;
    // The rectangle is split at the fraction: x 8, width 84 and 0.25 give a lit part 21 wide and
    // an unlit part from 29, 63 wide. Vertically the lit part grows from the bottom. Without a
    // pane the longer side decides the direction.
    const Zorbine::Rect r = Normalised(fLocalRect);
    const float f = static_cast<float>(fraction);
    const bool horizontal = fPane != nullptr ? fPane->GetHorizontal() : r.width >= r.height;
    if (horizontal)
    {
        fLitRect = Zorbine::Rect{r.x, r.y, f * r.width, r.height};
        fUnlitRect = Zorbine::Rect{r.x + f * r.width, r.y, (1 - f) * r.width, r.height};
    }
    else
    {
        fLitRect = Zorbine::Rect{r.x, r.y + r.height - f * r.height, r.width, f * r.height};
        fUnlitRect = Zorbine::Rect{r.x, r.y, r.width, (1 - f) * r.height};
    }
}

void ThermometerTrack::DoDraw(TunerCanvas& canvas)
{
    if (!fIcons)
        return;
    const Zorbine::Point origin{fLocalRect.x, fLocalRect.y};
    if (fUnlitFrame >= 0)
    {
        // This scope ends the unlit clip before the lit one is set. The two areas do not overlap,
        // so with both clips in force no lit picture would show.
        TunerSavedState saved(canvas);
        if (!fNoClipUnlit)
            canvas.Clip(fUnlitRect);
        fIcons->DoDraw(canvas, fUnlitFrame, origin);
    }
    TunerSavedState saved(canvas);
    canvas.Clip(fLitRect);
    // Only the lit picture is dimmed on a disabled pane; the saved state undoes the alpha.
    if (fPane != nullptr && !fPane->IsEnabled())
        canvas.SetAlpha(0.5f);
    fIcons->DoDraw(canvas, fLitFrame, origin);
}

// ---- SliderPane

SliderPane::SliderPane(std::unique_ptr<SliderThumb> thumb, std::unique_ptr<SliderTrack> track,
                       std::unique_ptr<ControlScale> scale)
    : fThumb(std::move(thumb)), fTrack(std::move(track)), fScale(std::move(scale))
{
    if (!fThumb)
        fThumb = std::make_unique<InvisibleSliderThumb>(Zorbine::Rect{0, 0, 0, 0});
    if (!fTrack)
        fTrack = std::make_unique<EmptyTrack>();
    if (!fScale)
        fScale = std::make_unique<LinearControlScale>(0, 1);
    fThumb->SetSliderPane(this);
    fTrack->SetSliderPane(this);
    // The scale's minimum, which need not be 0, is the first value and the first default.
    fValue = fDefault = fScale->GetMin();
    Update();
}

SliderPane::~SliderPane()
{
    // The thumb and track hold raw pointers to this pane, so they are released while it still
    // exists.
    fScale.reset();
    fTrack.reset();
    fThumb.reset();
}

void SliderPane::PreSetBox(Zorbine::Rect const& box)
{
    // The order matters: the thumb asks the pane for its direction and needs the track's finished
    // box, and Update needs both laid out.
    fHorizontal = box.width > box.height;
    const Zorbine::Rect local{0, 0, box.width, box.height};
    fTrack->SliderBoxChanged(local);
    fThumb->TrackBoxChanged(fTrack->GetBoundingBox(), local);
    Update();
}

void SliderPane::EnabledChanged(bool enabled)
{
    fThumb->SliderEnabledChanged(enabled);
    fTrack->SliderEnabledChanged(enabled);
}

void SliderPane::Enable(bool enable)
{
    Zorbine::View::Enable(enable);
    EnabledChanged(enable);
}

void SliderPane::SetValue(double v, unsigned long force)
{
    // Bounding comes before the comparison, so setting 2 on a 0 to 1 scale already at 1 redraws
    // nothing unless forced. No snapping happens here.
    fScale->Bound(v);
    if (v != fValue || force != 0)
    {
        fValue = v;
        Update();
        Inval();
    }
}

void SliderPane::SetDefault(double v)
{
    fScale->Bound(v);
    fDefault = v;
}

void SliderPane::SetThumbHelpTag(UString const& tag)
{
    fThumb->SetHelpTag(tag);
}

void SliderPane::Update()
{
    const double f = fScale->ValueToFraction(fValue);
    fThumb->SetFraction(f);
    fTrack->SetFraction(f);
}

void SliderPane::SetFraction(double f, unsigned long)
{
    // Rounding comes before bounding because it can overshoot: with a step of 0.4 on a 0 to 1
    // scale, 1 rounds to 1.2 and is brought back to 1.
    double v = fScale->FractionToValue(f);
    if (fDefaultIncrement != 0)
        v = std::round(v / fDefaultIncrement) * fDefaultIncrement;
    fScale->Bound(v);
    fValue = v;
    // The fraction is taken again from the snapped value, so the thumb moves in steps instead of
    // following the pointer.
    const double shown = fScale->ValueToFraction(fValue);
    fThumb->SetFraction(shown);
    fTrack->SetFraction(shown);
    Inval();
    // Told on every call, even when the value came out the same.
    if (fClient != nullptr)
        fClient->SliderPaneChanged(this, static_cast<float>(fValue));
}

void SliderPane::Step(double increment, int n, long flags)
{
    if (increment == 0)
        return;
    // The value is moved first and then rounded onto the grid: 0.37 with a step of 0.1 goes up to
    // 0.5 and down to 0.3. Going through SetValue means the client is not called, and non-zero
    // flags act as force.
    double v = std::round((fValue + n * increment) / increment) * increment;
    fScale->Bound(v);
    SetValue(v, static_cast<unsigned long>(flags));
}

void SliderPane::DefaultIncrement(int n, long flags)
{
    Step(fDefaultIncrement, n, flags);
}

void SliderPane::FineIncrement(int n, long flags)
{
    Step(fFineIncrement, n, flags);
}

bool SliderPane::MouseWheelMoved(Zorbine::Point const&, int delta, bool coarse, long flags)
{
    if (!IsEnabled())
        return false;
    // A delta of 0 gives no step but still rounds the value onto the grid.
    const int n = delta > 0 ? 1 : (delta < 0 ? -1 : 0);
    if (coarse)
        DefaultIncrement(n, flags);
    else
        FineIncrement(n, flags);
    return true;
}

double SliderPane::PointToFraction(Zorbine::Point const& p)
{
    // Works in whole pixels: a track from 8 to 92 and a pointer at 50.9 give (50 - 8) / 84 = 0.5.
    // Vertical tracks count up from the bottom. NaN lands on the low end, and a track less than a
    // pixel long can give 0.
    const Zorbine::Rect box = Normalised(fTrack->GetBoundingBox());
    if (fHorizontal)
    {
        const long left = Pixel(box.x), right = Pixel(box.x + box.width);
        const float x = p.x == p.x ? std::clamp(p.x, static_cast<float>(left), static_cast<float>(right))
                                   : static_cast<float>(left);
        return right > left ? static_cast<double>(Pixel(x) - left) / static_cast<double>(right - left) : 0.0;
    }
    const long top = Pixel(box.y), bottom = Pixel(box.y + box.height);
    const float y = p.y == p.y ? std::clamp(p.y, static_cast<float>(top), static_cast<float>(bottom))
                               : static_cast<float>(bottom);
    return bottom > top ? static_cast<double>(bottom - Pixel(y)) / static_cast<double>(bottom - top) : 0.0;
}

void SliderPane::DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick)
{
    if (!IsEnabled())
        return;
    // Raised before the hit tests, so a press that misses the thumb and does not jump can still
    // start a drag.
    s_dragging = true;
    if (fThumb->HandleClick(p, modifiers))
        return;
    if (!fJumpClick)
        return;
    const Zorbine::Rect box = fTrack->GetBoundingBox();
    if (!HasExtent(box) || !Contains(box, p))
        return;
    if (doubleClick && fUseDefault)
    {
        // SetValue does not tell the client, so it is told here. Lowering the flag keeps the rest
        // of this press from dragging the value off its default.
        SetValue(fDefault, modifiers);
        if (fClient != nullptr)
            fClient->SliderPaneChanged(this, static_cast<float>(fValue));
        s_dragging = false;
        return;
    }
    SetFraction(PointToFraction(p), modifiers);
    Update();
    // After the jump the thumb is clicked at its own new location, which may differ from the
    // pointer after snapping, so its tracking starts with offset 0.
    fThumb->HandleClick(fThumb->GetLocation(), modifiers);
}

void SliderPane::DoTrack(Zorbine::Point const& p, unsigned long modifiers)
{
    // The pointer's absolute position sets the value, with no offset kept from the press.
    if (!s_dragging)
        return;
    SetFraction(PointToFraction(p), modifiers);
    Update();
}

void SliderPane::DoMouseUp(unsigned long)
{
    s_dragging = false;
}

void SliderPane::DoDraw(Zorbine::DrawingContext& context)
{
    ContextTunerCanvas canvas(context);
    Draw(canvas);
}

void SliderPane::Draw(TunerCanvas& canvas)
{
    {
        // Keeps the track's clip and alpha from reaching the thumb, which is drawn over it.
        TunerSavedState saved(canvas);
        fTrack->DoDraw(canvas);
    }
    fThumb->DoDraw(canvas);
}

// ---- BlockPane

void BlockPane::DoDraw(Zorbine::DrawingContext& context)
{
    ContextTunerCanvas canvas(context);
    Draw(canvas);
}

void BlockPane::Draw(TunerCanvas& canvas)
{
    canvas.FillRect(GetLocalRect(), fColor);
}
