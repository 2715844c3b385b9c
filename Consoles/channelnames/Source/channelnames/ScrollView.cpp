/*
 * Shows content larger than its view and moves it with two scroll bars. A bar turns clicks, drags
 * and timer repeats into a step or a fraction of its range and reports it to its client, the
 * scroll view, which shifts the scrollable to a negative position inside the content view. In the
 * other direction, Layout and ScrollToPoint hand offsets to the bars, which do not report these
 * back. A bar holds its place in three units: thumb pixels, content offset and step. Its step
 * count and ratio must be set before the conversions between them mean anything.
 */
#include "channelnames/ScrollView.h"

#include "UI/DrawingContext.h"
#include "UI/PngImage.h"

#include <algorithm>
#include <cmath>

using Zorbine::Point;
using Zorbine::Rect;
using Zorbine::Size;

namespace
{
constexpr double kFirstRepeat = 0.5, kNextRepeat = 0.1, kPageRepeat = 0.5;
// ScrollBarGray::GetConstantDimension returns the same 12, which Layout reserves for a bar, so
// both have to change together.
constexpr float kBarThickness = 12;

// A double as an unsigned 32-bit value: clamped to 0 ... 4294967295, NaN as 0.
unsigned long ClampUnsigned(double v)
{
    // The negated test is also true for NaN, which 0/0 in GetRatio produces; casting NaN to an
    // integer would be undefined.
    if (!(v > 0))
        return 0;
    if (v >= 4294967295.0)
        return 4294967295ul;
    return static_cast<unsigned long>(v);
}

// A float as unsigned: negative values as 0, truncated.
unsigned long ToUnsigned(float v)
{
    return v > 0 ? static_cast<unsigned long>(v) : 0;
}

bool Contains(Rect r, Point p)
{
    r = Zorbine::StandardizeRect(r);
    return r.width > 0 && r.height > 0 && p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y &&
           p.y <= r.y + r.height;
}

float Right(Rect r)
{
    r = Zorbine::StandardizeRect(r);
    return r.x + r.width;
}

float Bottom(Rect r)
{
    r = Zorbine::StandardizeRect(r);
    return r.y + r.height;
}

float Left(Rect r)
{
    return Zorbine::StandardizeRect(r).x;
}

float Top(Rect r)
{
    return Zorbine::StandardizeRect(r).y;
}
} // namespace

char const* GetImageName(ConsolePngImageID id)
{
    // Indexed by the enum's value, so the names must stay in the order of ConsolePngImageID.
    static char const* const kNames[12] = {"DragIcon",       "GrowBox",           "MenuTriangle",
                                           "MenuTriangleUp", "MenuTriangleWhite", "ScrollBarLeft",
                                           "ScrollBarTile",  "ScrollButtons",     "ScrollThumb",
                                           "ScrollTileH",    "ScrollTileV",       "TBScrollThumb"};
    int const i = static_cast<int>(id);
    return i >= 0 && i < 12 ? kNames[i] : nullptr;
}

// ---- ButtonView

bool ButtonView::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks;
}

bool ButtonView::AttemptStateChange(eBtnState, unsigned long)
{
    return true;
}

void ButtonView::SetMyState(eBtnState s, unsigned long modifiers)
{
    if (AttemptStateChange(s, modifiers))
        fState = s;
    Inval();
}

// Maps a resting state to the pressed state that tells what release will bring. An on button that
// may not be clicked off gets kPressedToOn and so stays on. A pressed state maps to itself, so
// DoTrack can call this on each move.
ButtonView::eBtnState ButtonView::PressedState() const
{
    switch (fState)
    {
    case kOff:
        return kPressedToOn;
    case kOn:
        return fAllowClickToOff ? kPressedToOff : kPressedToOn;
    default:
        return fState;
    }
}

void ButtonView::DoClick(Point const&, unsigned long modifiers, bool)
{
    if (!fEnabled)
        return;
    SetMyState(fMomentary ? kPressedToOn : PressedState(), modifiers);
}

void ButtonView::DoTrack(Point const& p, unsigned long modifiers)
{
    if (!fEnabled)
        return;
    if (Contains(GetLocalRect(), p))
    {
        SetMyState(PressedState(), modifiers);
        return;
    }
    eBtnState s = fState;
    if (fState == kPressedToOff)
        s = kOn;
    else if (fState == kPressedToOn)
        s = fAllowClickToOff ? kOff : kOn;
    SetMyState(s, modifiers);
}

void ButtonView::DoMouseUp(unsigned long modifiers)
{
    if (!fEnabled)
        return;
    eBtnState s = fState;
    // A momentary button falls back to kOff; with the Option key held it takes the ordinary path,
    // where kPressedToOn becomes kOn.
    if (fMomentary && (modifiers & kOptionModifier) == 0)
        s = kOff;
    else if (fState == kPressedToOff)
        s = kOff;
    else if (fState == kPressedToOn)
        s = kOn;
    SetMyState(s, modifiers);
}

// ---- ScrollBar::Button and ScrollBtnGray

ScrollBar::Button::Button(ScrollBar* owner, eOrientation, bool forward) : fForward(forward), fOwner(owner) {}

ScrollBar::Button::~Button()
{
    Stop();
}

// The press is recorded first, since DoTimerCallback steps only in a pressed state. One step is
// taken at once, and holding the button adds more after the longer first wait.
void ScrollBar::Button::DoClick(Point const& p, unsigned long modifiers, bool doubleClick)
{
    if (!fClickable)
        return;
    ButtonView::DoClick(p, modifiers, doubleClick);
    fOwner->SingleStep(fForward);
    SetInterval(kFirstRepeat);
    Start();
}

void ScrollBar::Button::DoTimerCallback()
{
    if (!fClickable)
        return;
    // ButtonView::DoTrack drops the pressed state while the pointer is outside, so stepping pauses
    // there. The timer is armed again regardless, and stepping resumes when the pointer returns.
    if (fState == kPressedToOff || fState == kPressedToOn)
        fOwner->SingleStep(fForward);
    SetInterval(kNextRepeat);
    Start();
}

void ScrollBar::Button::DoMouseUp(unsigned long modifiers)
{
    if (!fClickable)
        return;
    ButtonView::DoMouseUp(modifiers);
    Stop();
}

// The image is chosen by the enum's value and the size by comparison with kHorizontal; the two
// agree only while kHorizontal is zero.
ScrollBtnGray::ScrollBtnGray(ScrollBar* owner, ScrollBar::eOrientation o, bool forward)
    : Button(owner, o, forward),
      fImage(Zorbine::PngImage::GetPngImage(GetImageName(o ? kScrollTileV : kScrollTileH)))
{
    if (o == ScrollBar::kHorizontal)
        SetDimensions(10, kBarThickness);
    else
        SetDimensions(kBarThickness, 10);
}

void ScrollBtnGray::DoDraw(Zorbine::DrawingContext& context)
{
    if (!fForward)
        context.DrawImage(fImage, Point{0, 0});
    else if (fOwner->GetOrientation() == ScrollBar::kHorizontal)
        context.DrawImage(fImage, Point{-float(kSpriteForward), 0});
    else
        context.DrawImage(fImage, Point{0, -float(kSpriteForward)});
}

// ---- ScrollBar

ScrollBar::ScrollBar(Client* client, eOrientation o) : fOrientation(o), fClient(client) {}

// The bar owns both buttons, though a subclass constructor creates them.
ScrollBar::~ScrollBar()
{
    Stop();
    delete fBackButton;
    delete fForwardButton;
}

float ScrollBar::AxisStart(Rect const& r) const
{
    return fOrientation == kHorizontal ? Left(r) : Top(r);
}

float ScrollBar::AxisEnd(Rect const& r) const
{
    return fOrientation == kHorizontal ? Right(r) : Bottom(r);
}

bool ScrollBar::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void ScrollBar::SetNumSteps(unsigned long steps, unsigned long pageSteps)
{
    fSteps = uint32_t(steps);
    fPageSteps = uint32_t(pageSteps);
}

// Derives the thumb position and step from the offset without telling the client. With 100 of 300
// visible, offset 50 and 10 steps, the offset is a quarter of the 200 that can scroll: the thumb
// stands at a quarter of its range and the step is 2.5, truncated to 2.
void ScrollBar::SetRatio(unsigned long visible, unsigned long total, unsigned long offset)
{
    fVisible = uint32_t(visible);
    fTotal = uint32_t(total);
    fCurrentOffset = uint32_t(offset);
    fThumbPosition = uint32_t(DeriveThumbPosFromCurrentOffset());
    fCurrentStep = uint32_t(DeriveThumbStepFromCurrentOffset());
}

double ScrollBar::GetRatio() const
{
    return double(fVisible) / double(fTotal);
}

void ScrollBar::MoveToOffset(unsigned long offset)
{
    fCurrentOffset = uint32_t(offset);
    fThumbPosition = uint32_t(DeriveThumbPosFromCurrentOffset());
    Inval();
}

void ScrollBar::MoveToIntegerPos(unsigned long step)
{
    // During a thumb drag the pointer decides the position, so a step arriving meanwhile must not
    // pull the thumb away.
    if (fTrackingMode == 3)
        return;
    unsigned long const s = std::min<unsigned long>(step, fSteps);
    // The product is formed in 64 bits because step times pixels can exceed 32. Step 3 of 10 on a
    // 120-pixel range gives 36, and the offset then follows from that pixel.
    fThumbPosition = fSteps == 0 ? 0 : uint32_t(uint64_t(s) * ScrollableWidth() / fSteps);
    fCurrentOffset = uint32_t(DeriveCurrentOffsetFromThumbPos());
    Inval();
}

// The client hears only of a changed step, so stepping against an end is silent. DoMouseUp needs
// force: after a smooth drag the content can stand between two steps although the step number is
// still the same.
void ScrollBar::StepChanged(unsigned long step, bool force)
{
    unsigned long const s = std::min<unsigned long>(step, fSteps);
    if (s != fCurrentStep || force)
    {
        fCurrentStep = uint32_t(s);
        if (fClient)
            fClient->ScrollPosChanged(this, s);
    }
}

// Going forward may yield fSteps + 1, which both calls below clamp. Going back is guarded here
// because the unsigned step would wrap below 0.
void ScrollBar::SingleStep(bool forward)
{
    unsigned long const s = forward ? fCurrentStep + 1ul : (fCurrentStep > 0 ? fCurrentStep - 1ul : 0ul);
    MoveToIntegerPos(s);
    StepChanged(s, false);
}

void ScrollBar::SinglePage(bool forward)
{
    unsigned long const s = forward ? fCurrentStep + static_cast<unsigned long>(fPageSteps)
                                    : (fCurrentStep < fPageSteps ? 0ul : fCurrentStep - fPageSteps);
    MoveToIntegerPos(s);
    StepChanged(s, false);
}

unsigned long ScrollBar::DeriveThumbPosFromCurrentOffset()
{
    // Content that fits has nothing to scroll. The test also keeps the unsigned difference from
    // wrapping and the divisor from being zero.
    if (fTotal <= fVisible)
        return 0;
    return ClampUnsigned(double(fCurrentOffset) / double(fTotal - fVisible) * double(ScrollableWidth()));
}

unsigned long ScrollBar::DeriveThumbStepFromCurrentOffset()
{
    if (fTotal <= fVisible)
        return 0;
    return ClampUnsigned(double(fCurrentOffset) / double(fTotal - fVisible) * double(fSteps));
}

unsigned long ScrollBar::DeriveCurrentOffsetFromThumbPos()
{
    if (fTotal <= fVisible)
        return 0;
    // When the thumb has no room to move, the callers have set fThumbPosition to 0; 0/0 is NaN,
    // which ClampUnsigned turns into 0.
    return ClampUnsigned(double(fThumbPosition) / double(ScrollableWidth()) * double(fTotal - fVisible));
}

// Beside the thumb the bar pages towards the click at once and then by timer; on the thumb a drag
// begins. fTrackingMode is 1 for paging back, 2 for paging forward and 3 for dragging.
void ScrollBar::DoClick(Point const& p, unsigned long, bool)
{
    Rect const t = GetScrollThumbRect();
    float const c = Along(p);
    if (c < AxisStart(t))
    {
        fTrackingMode = 1;
        fClickPosition = uint32_t(ToUnsigned(c));
        SinglePage(false);
        SetInterval(kPageRepeat);
        Start();
    }
    else if (c > AxisEnd(t))
    {
        fTrackingMode = 2;
        fClickPosition = uint32_t(ToUnsigned(c));
        SinglePage(true);
        SetInterval(kPageRepeat);
        Start();
    }
    else if (Contains(t, p))
    {
        fTrackingMode = 3;
        // Keeps the distance from the thumb position to the pointer, so that the thumb does not
        // jump when DoTrack subtracts it. Position 30 and a click at 45 store 15; moving to 65
        // then puts the thumb at 50.
        fGrabOffset = uint32_t(ToUnsigned(c - float(fThumbPosition)));
    }
}

void ScrollBar::DoTimerCallback()
{
    // The thumb is measured anew at each tick, so paging ends once it reaches the clicked point.
    // The timer itself keeps running until the mouse is released.
    Rect const t = GetScrollThumbRect();
    if (fTrackingMode == 1 || fTrackingMode == 2)
    {
        if (fTrackingMode == 1 && AxisStart(t) > float(fClickPosition))
            SinglePage(false);
        else if (fTrackingMode == 2 && AxisEnd(t) < float(fClickPosition))
            SinglePage(true);
        SetInterval(kPageRepeat);
        Start();
        return;
    }
    Stop();
}

void ScrollBar::DoTrack(Point const& p, unsigned long)
{
    if (fTrackingMode != 3)
        return;
    unsigned long const length = ScrollableWidth();
    long pos = long(Along(p) - float(fGrabOffset));
    pos = std::clamp<long>(pos, 0, long(length));
    fThumbPosition = uint32_t(pos);
    fCurrentOffset = uint32_t(DeriveCurrentOffsetFromThumbPos());
    // A bar whose track is no longer than its thumb cannot be dragged.
    if (length > 0)
    {
        if (fSmooth)
        {
            if (fClient)
                fClient->ScrollToSmoothPosition(this, double(fThumbPosition) / double(length));
        }
        else
            StepChanged((uint64_t(fSteps) + 1) * fThumbPosition / length, false);
    }
    Inval();
}

void ScrollBar::DoMouseUp(unsigned long)
{
    // Cleared before the snapping below, because MoveToIntegerPos does nothing while the mode is
    // 3.
    fTrackingMode = 0;
    Stop();
    unsigned long const length = ScrollableWidth();
    if (!fSmooth || length == 0)
        return;
    // Ten steps have eleven positions, 0 to 10, so the range is divided into fSteps + 1 zones: at
    // length 110, pixels 50 to 59 give step 5.
    unsigned long const q = (uint64_t(fSteps) + 1) * fThumbPosition / length;
    if (fSnapOnRelease)
    {
        StepChanged(q, true);
        MoveToIntegerPos(fCurrentStep);
    }
    else
        fCurrentStep = uint32_t(q);
}

// ---- ScrollBarGray

ScrollBarGray::ScrollBarGray(Client* client, eOrientation o)
    : ScrollBar(client, o),
      fImage(Zorbine::PngImage::GetPngImage(GetImageName(o ? kScrollTileV : kScrollTileH)))
{
    fSmooth = true;
    fForwardButton = new ScrollBtnGray(this, o, true);
    fBackButton = new ScrollBtnGray(this, o, false);
    for (Button* b : {fForwardButton, fBackButton})
    {
        b->PlaceInView(this, 0, 0);
        b->ShowHide(true);
    }
}

void ScrollBarGray::SetScrollingDimension(unsigned long length)
{
    float const L = float(length);
    Size const f = fForwardButton->GetDimensions(), b = fBackButton->GetDimensions();
    fBackButton->MoveTo(0, 0);
    if (fOrientation == kHorizontal)
    {
        fForwardButton->MoveTo(L - f.width, 0);
        SetDimensions(L, f.height);
    }
    else
    {
        fForwardButton->MoveTo(0, L - b.height);
        SetDimensions(f.width, L);
    }
    Inval();
}

unsigned long ScrollBarGray::GetConstantDimension() const
{
    return 12;
}

// How far the thumb can travel. A 200-pixel bar with 10-pixel buttons that shows 100 of 400 has a
// 180-pixel well and a 45-pixel thumb, which leaves 135. A negative result becomes 0.
unsigned long ScrollBarGray::ScrollableWidth()
{
    Rect const local = GetLocalRect();
    float const length = Length(local) - Length(fBackButton->GetRect()) - Length(fForwardButton->GetRect()) -
                         float(ThumbWidth());
    return ToUnsigned(length);
}

// The thumb covers the visible share of the well but is at least 20 long, just enough for the two
// 10-pixel ends that DoDraw paints. A ratio of 0/0 also ends up at 20.
unsigned long ScrollBarGray::ThumbWidth()
{
    unsigned long const t = ClampUnsigned(double(Length(GetScrollWellRect())) * GetRatio());
    return t < 21 ? 20 : t;
}

Rect ScrollBarGray::GetScrollWellRect()
{
    Rect const local = GetLocalRect();
    Rect const back = fBackButton->GetRect(), forward = fForwardButton->GetRect();
    if (fOrientation == kHorizontal)
        return Rect{Right(back), 0, Left(forward) - Right(back), local.height};
    return Rect{0, Bottom(back), local.width, Top(forward) - Bottom(back)};
}

Rect ScrollBarGray::GetScrollThumbRect()
{
    Rect const w = GetScrollWellRect();
    // Taken from the offset and not from fThumbPosition, so the thumb fits the bar's present
    // length even if that changed after the position was derived.
    float const start = std::trunc(AxisStart(w) + float(DeriveThumbPosFromCurrentOffset()));
    float const width = float(ThumbWidth());
    if (fOrientation == kHorizontal)
        return Rect{start, w.y, width, w.height};
    return Rect{w.x, start, w.width, width};
}

void ScrollBarGray::DoDraw(Zorbine::DrawingContext& context)
{
    bool const horizontal = fOrientation == kHorizontal;
    Rect const w = GetScrollWellRect(), t = GetScrollThumbRect();
    // One piece of the sprite: the axis range [from, to) shows the sprite drawn at `at`.
    auto piece = [&](float from, float to, float at)
    {
        if (to <= from)
            return;
        Zorbine::DrawingContext::WithSavedState saved(context);
        if (horizontal)
        {
            context.Clip(Rect{from, w.y, to - from, w.height});
            context.DrawImage(fImage, Point{at, 0});
        }
        else
        {
            context.Clip(Rect{w.x, from, w.width, to - from});
            context.DrawImage(fImage, Point{0, at});
        }
    };
    float const wellEnd = AxisEnd(w);
    // The track repeats a 100-pixel stretch of the sprite, shifted so that its point kSpriteTrack
    // falls on s. A 250-pixel well is drawn as 100, 100 and 50.
    for (float s = AxisStart(w); s < wellEnd; s += 100)
        piece(s, std::min(s + 100, wellEnd), s - kSpriteTrack);
    if (fDrawThumb)
    {
        float const ts = AxisStart(t), te = AxisEnd(t);
        piece(ts, ts + 10, ts - kSpriteThumbStart);
        piece(te - 10, te, (te - 10) - kSpriteThumbEnd);
        for (float s = ts + 10; s < te - 10; s += 100)
            piece(s, std::min(s + 100, te - 10), s - kSpriteThumbBody);
    }
}

// ---- ScrollBarGrayTogetherButtons

ScrollBarGrayTogetherButtons::ScrollBarGrayTogetherButtons(Client* client, eOrientation o)
    : ScrollBarGray(client, o)
{
}

// Puts both buttons at the far end, back before forward. At length 200 with 10-pixel buttons they
// start at 180 and 190, and the well runs from 0 to 180.
void ScrollBarGrayTogetherButtons::SetScrollingDimension(unsigned long length)
{
    float const L = float(length);
    Size const f = fForwardButton->GetDimensions(), b = fBackButton->GetDimensions();
    if (fOrientation == kHorizontal)
    {
        fForwardButton->MoveTo(L - f.width, 0);
        fBackButton->MoveTo(L - f.width - b.width, 0);
        SetDimensions(L, f.height);
    }
    else
    {
        fForwardButton->MoveTo(0, L - f.height);
        fBackButton->MoveTo(0, L - f.height - b.height);
        SetDimensions(f.width, L);
    }
    Inval();
}

unsigned long ScrollBarGrayTogetherButtons::ScrollableWidth()
{
    return ToUnsigned(Length(GetScrollWellRect()) - float(ThumbWidth()));
}

Rect ScrollBarGrayTogetherButtons::GetScrollWellRect()
{
    Rect const local = GetLocalRect();
    Rect const back = fBackButton->GetRect();
    if (fOrientation == kHorizontal)
        return Rect{0, 0, Left(back), local.height};
    return Rect{0, 0, local.width, Top(back)};
}

// ---- ScrollView

ScrollView::ScrollView() : fContentView(new Zorbine::View())
{
    fContentView->PlaceInView(this, 0, 0);
    fContentView->ShowHide(true);
}

ScrollView::~ScrollView()
{
    delete fVerticalBar;
    delete fHorizontalBar;
    delete fContentView;
}

bool ScrollView::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureMousePosition || feature == 3 ||
           feature == kViewFeatureTransparent;
}

// Replaces the scrollable and makes new bars for it; null just removes the bars. The previous
// scrollable is not deleted here. The bars start hidden and get their step counts before
// ResetScrollBars, whose layout decides which are shown and scales their offsets by those counts.
void ScrollView::PlaceScrollableInView(Scrollable* s)
{
    delete fHorizontalBar;
    fHorizontalBar = nullptr;
    delete fVerticalBar;
    fVerticalBar = nullptr;
    fScrollable = s;
    if (s == nullptr)
        return;
    s->PlaceInView(fContentView, 0, 0);
    s->SetScrollView(this);
    fHorizontalBar = new ScrollBarGrayTogetherButtons(this, ScrollBar::kHorizontal);
    fVerticalBar = new ScrollBarGrayTogetherButtons(this, ScrollBar::kVertical);
    for (ScrollBar* bar : {fHorizontalBar, fVerticalBar})
    {
        bar->PlaceInView(this, 0, 0);
        bar->ShowHide(false);
        bar->SetNumSteps(10, 2);
    }
    ResetScrollBars();
}

Rect ScrollView::Layout(float W, float H, Size required, bool resizeScrollable)
{
    // Without bars (nothing placed) the bars take no room.
    float const hT = fHorizontalBar ? float(fHorizontalBar->GetConstantDimension()) : 0;
    float const vT = fVerticalBar ? float(fVerticalBar->GetConstantDimension()) : 0;
    // A bar takes room from the other axis and can make the second bar necessary. In a 200 by 200
    // view with 195 by 300 required, the vertical bar leaves a width of 188, so 195 needs a
    // horizontal bar too.
    bool const needV = required.height > H || (required.width > W && required.height > H - hT);
    bool const needH = required.width > W || (needV && required.width > W - vT);
    Size const visible{needV ? W - vT : W, needH ? H - hT : H};
    int ox = 0, oy = 0;
    if (fScrollable)
    {
        Rect const r = fScrollable->GetRect();
        ox = int(Left(r));
        oy = int(Top(r));
        // When a scrolled view grows, space can open past the content's end, so the content is
        // pulled back, at most to 0. A start of -100 with width 300 in a visible width of 250
        // becomes -50.
        int const dx = int(visible.width - Right(r)), dy = int(visible.height - Bottom(r));
        bool moved = false;
        if (ox < 0 && dx > 0)
        {
            ox = std::min(ox + dx, 0);
            moved = true;
        }
        if (oy < 0 && dy > 0)
        {
            oy = std::min(oy + dy, 0);
            moved = true;
        }
        if (moved)
            fScrollable->MoveTo(float(ox), float(oy));
        Size const size{std::max(required.width, visible.width), std::max(required.height, visible.height)};
        if (resizeScrollable)
            fScrollable->Resize(size);
        else
            fScrollable->SetDimensions(size);
    }
    Rect const viewable =
        fScrollable ? Rect{float(std::abs(ox)), float(std::abs(oy)), visible.width, visible.height} : Rect{};
    if (fScrollable && resizeScrollable)
        fScrollable->SetViewableRect(viewable);
    if (fHorizontalBar && fVerticalBar)
    {
        fHorizontalBar->ShowHide(needH);
        fVerticalBar->ShowHide(needV);
        fHorizontalBar->MoveTo(0, H - hT);
        fVerticalBar->MoveTo(W - vT, 0);
        fHorizontalBar->SetRatio(ToUnsigned(visible.width), ToUnsigned(required.width),
                                 unsigned(std::abs(ox)));
        fVerticalBar->SetRatio(ToUnsigned(visible.height), ToUnsigned(required.height),
                               unsigned(std::abs(oy)));
        // With both bars shown, each stops short of the other and leaves the corner that DoDraw
        // fills.
        if (needH && needV)
        {
            fHorizontalBar->SetScrollingDimension(ToUnsigned(W - vT));
            fVerticalBar->SetScrollingDimension(ToUnsigned(H - hT));
        }
        else
        {
            fHorizontalBar->SetScrollingDimension(ToUnsigned(W));
            fVerticalBar->SetScrollingDimension(ToUnsigned(H));
        }
    }
    fContentView->SetDimensions(std::max(visible.width, 0.0f), std::max(visible.height, 0.0f));
    return viewable;
}

void ScrollView::Resize(Size size)
{
    Size const required = fScrollable ? fScrollable->GetRequiredDimensions() : Size{};
    Layout(size.width, size.height, required, true);
    SetDimensions(size.width, size.height);
}

void ScrollView::ResetScrollBars()
{
    if (fScrollable)
        RequiredDimensionsChanged(fScrollable, fScrollable->GetRequiredDimensions());
}

// Lays out again for a new required size and returns the viewable rectangle instead of passing it
// to SetViewableRect. A scrollable other than the placed one changes nothing and gets an empty
// rectangle.
Rect ScrollView::RequiredDimensionsChanged(Scrollable* s, Size required)
{
    if (s == nullptr || s != fScrollable)
        return Rect{};
    return ResetScrollBars(s, required);
}

Rect ScrollView::ResetScrollBars(Scrollable*, Size required)
{
    Size const d = GetDimensions();
    return Layout(d.width, d.height, required, false);
}

// The scrollable sits at a negative position whose absolute value is the scroll offset. The
// content view lies at the origin, so its right and bottom edges equal its width and height.
Rect ScrollView::CalculateScrollableViewableRect() const
{
    if (fScrollable == nullptr)
        return Rect{};
    Rect const r = fScrollable->GetRect(), c = fContentView->GetRect();
    return Rect{std::fabs(Left(r)), std::fabs(Top(r)), Right(c), Bottom(c)};
}

void ScrollView::ScrollToPoint(Point p)
{
    if (fScrollable == nullptr)
        return;
    Rect const v = CalculateScrollableViewableRect(), r = fScrollable->GetRect();
    // The furthest offsets at which the content still fills the view. A 500-pixel scrollable in a
    // 200-pixel view allows 300, so p.x of 400 becomes 300 and the fraction 1.
    int const maxX = std::max(0, int(r.width - v.width)), maxY = std::max(0, int(r.height - v.height));
    int const x = std::min(std::max(int(p.x), 0), maxX), y = std::min(std::max(int(p.y), 0), maxY);
    double const fx = maxX ? double(x) / maxX : 0, fy = maxY ? double(y) / maxY : 0;
    if (fHorizontalBar)
        fHorizontalBar->MoveToOffset(unsigned(x));
    if (fVerticalBar)
        fVerticalBar->MoveToOffset(unsigned(y));
    ScrollToSmoothPosition(fHorizontalBar, fx);
    ScrollToSmoothPosition(fVerticalBar, fy);
}

// Fraction 0 shows the start and 1 the end: at 0.5 a 500-pixel scrollable in a 200-pixel view
// moves to -150. The other axis keeps its position.
void ScrollView::ScrollToSmoothPosition(ScrollBar* bar, double f)
{
    if (bar == nullptr || fScrollable == nullptr || (bar != fHorizontalBar && bar != fVerticalBar))
        return;
    Rect const c = fContentView->GetRect(), r = fScrollable->GetRect();
    if (bar == fHorizontalBar)
        fScrollable->MoveTo(float(int(-f * (r.width - c.width))), float(int(Top(r))));
    else
        fScrollable->MoveTo(float(int(Left(r))), float(int(-f * (r.height - c.height))));
    fScrollable->SetViewableRect(CalculateScrollableViewableRect());
}

void ScrollView::ScrollPosChanged(ScrollBar* bar, unsigned long step)
{
    if (bar == nullptr)
        return;
    unsigned long const steps = bar->GetNumSteps();
    ScrollToSmoothPosition(bar, steps ? double(step) / double(steps) : 0.0);
}

void ScrollView::DoMouseWheel(Point const&, unsigned long, long deltaX, long deltaY)
{
    if (deltaX != 0 && fHorizontalBar)
        fHorizontalBar->SingleStep(deltaX < 0);
    if (deltaY != 0 && fVerticalBar)
        fVerticalBar->SingleStep(deltaY < 0);
}

void ScrollView::DoDraw(Zorbine::DrawingContext& context)
{
    if (fHorizontalBar == nullptr || fVerticalBar == nullptr || !fHorizontalBar->IsVisible() ||
        !fVerticalBar->IsVisible())
        return;
    // In a 200 by 200 view with 12-pixel bars both bars end at 188, which leaves a 12 by 12
    // square.
    float const x = Right(fHorizontalBar->GetRect()), y = Bottom(fVerticalBar->GetRect());
    Size const d = GetDimensions();
    context.FillRect(Rect{x, y, d.width - x, d.height - y}, Zorbine::RGBAColor{0.15f, 0.15f, 0.15f, 1.0f});
}
