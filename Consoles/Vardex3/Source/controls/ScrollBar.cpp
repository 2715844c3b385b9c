/*
 * Turns presses, drags and held arrows into a step from 0 to fNumSteps and a thumb place in
 * pixels. Arrows and paging start from a step, place the thumb with MoveToIntegerPos and then
 * report through StepChanged; a drag goes the other way, from pixels to a step through
 * StepForThumb. DoClick picks the tracking mode, which decides what DoTrack and the timer do until
 * DoMouseUp clears it. The derived bars supply the layout, and their ScrollableWidth, worked out
 * from fLength, is what both conversions scale by.
 */
#include "controls/ScrollBar.h"

#include "controls/ConsoleSkin.h"

#include "model/Saturate.h"

#include <algorithm>

namespace
{
constexpr double kFirstRepeat = 0.5; // seconds before the first repeat (and between pages)
constexpr double kNextRepeat = 0.1;  // seconds between further steps of a held arrow
constexpr unsigned long kShortestBar = 79;
} // namespace

void ScrollBarClient::ScrollToSmoothPosition(ScrollBarBase*, double) {}

// ---- ScrollBarBase

ScrollBarBase::ScrollBarBase(ScrollBarClient& client, eScrollBarOrientation orientation)
    : fOrientation(orientation), fClient(client)
{
}

ScrollBarBase::~ScrollBarBase()
{
    // The derived part is already gone here, and a page repeat would call the pure virtual
    // ScrollableWidth, so the timer stops before anything else.
    Stop();
    delete fForwardButton;
    fForwardButton = nullptr;
    delete fBackButton;
    fBackButton = nullptr;
}

bool ScrollBarBase::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void ScrollBarBase::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

float ScrollBarBase::AxisCoordinate(Zorbine::Point const& p) const
{
    return fOrientation == kHorizontal ? p.x : p.y;
}

void ScrollBarBase::SetNumSteps(unsigned long numSteps, unsigned long pageSteps)
{
    // No steps means nothing to scroll: the arrows stop reacting and the thumb is not drawn.
    EnableScroll(numSteps != 0);
    fNumSteps = SaturateToUInt32(double(numSteps));
    fPageSteps = SaturateToUInt32(double(pageSteps));
}

void ScrollBarBase::SetStep(unsigned long step)
{
    // While the thumb is held the mouse decides its place, so a client that answers
    // ScrollPosChanged with SetStep cannot pull it away.
    if (fTrackingMode == kTrackingThumb)
    {
        return;
    }
    fCurrentStep = static_cast<uint32_t>(std::min<unsigned long>(step, fNumSteps));
    MoveToIntegerPos(fCurrentStep);
    Inval();
}

void ScrollBarBase::EnableScroll(bool enable)
{
    fScrollEnabled = enable;
    if (fBackButton != nullptr)
    {
        fBackButton->SetScrollEnabled(enable);
    }
    if (fForwardButton != nullptr)
    {
        fForwardButton->SetScrollEnabled(enable);
    }
    Inval();
}

void ScrollBarBase::MoveToIntegerPos(unsigned long step)
{
    if (fTrackingMode == kTrackingThumb)
    {
        return;
    }
    if (fNumSteps == 0)
    {
        fThumbPosition = 0;
    }
    else
    {
        // In 64 bits: the product of two 32-bit numbers does not wrap.
        const uint64_t s = std::min<uint64_t>(step, fNumSteps);
        // With 135 pixels of travel and 10 steps, step 4 puts the thumb at 4 * 135 / 10 = 54.
        fThumbPosition = static_cast<uint32_t>(s * ScrollableWidth() / fNumSteps);
    }
    Inval();
}

void ScrollBarBase::StepChanged(unsigned long step, bool force)
{
    const uint32_t s = static_cast<uint32_t>(std::min<unsigned long>(step, fNumSteps));
    if (s != fCurrentStep || force)
    {
        // Stored before the call, so a client asking GetStep from inside ScrollPosChanged gets the
        // new step.
        fCurrentStep = s;
        fClient.ScrollPosChanged(this, s);
    }
}

unsigned long ScrollBarBase::StepForThumb(unsigned long thumb)
{
    const unsigned long w = ScrollableWidth();
    if (w == 0)
    {
        return 0;
    }
    // The travel is split into steps + 1 equal parts: with 10 steps over 135 pixels, 54 gives 594
    // / 135 = 4. The far end, 135, gives 11, which StepChanged clamps to 10.
    return static_cast<unsigned long>(uint64_t(thumb) * (uint64_t(fNumSteps) + 1) / w);
}

void ScrollBarBase::SingleStep(bool back)
{
    const unsigned long target = back ? (fCurrentStep == 0 ? 0 : fCurrentStep - 1) : fCurrentStep + 1ul;
    MoveToIntegerPos(target);
    StepChanged(target, false);
}

void ScrollBarBase::SinglePage(bool back)
{
    // With pages of 4, step 3 goes back to 0 and step 9 of 10 goes forward to 13, which both calls
    // below clamp to 10.
    const unsigned long target = back ? (fCurrentStep < fPageSteps ? 0 : fCurrentStep - fPageSteps)
                                      : fCurrentStep + (unsigned long)fPageSteps;
    MoveToIntegerPos(target);
    StepChanged(target, false);
}

void ScrollBarBase::DoClick(Zorbine::Point const& p, unsigned long, bool)
{
    const float a = AxisCoordinate(p);
    if (a < float(fThumbPosition))
    {
        fTrackingMode = kTrackingPageBack;
        // The pressed place is kept so that the repeats stop paging once the thumb has reached it.
        fPagingTarget = SaturateToUInt32(std::max(a, 0.0f));
        SinglePage(true);
        SetInterval(kFirstRepeat);
        Start();
    }
    else if (a > float(fThumbPosition) + float(fThumbLength))
    {
        fTrackingMode = kTrackingPageForward;
        fPagingTarget = SaturateToUInt32(std::max(a, 0.0f));
        SinglePage(false);
        SetInterval(kFirstRepeat);
        Start();
    }
    else
    {
        fTrackingMode = kTrackingThumb;
        // How far into the thumb it was taken: pressed at 60 with the thumb at 54 gives 6, and
        // DoTrack subtracts it so the thumb does not jump under the mouse.
        fGrabOffset = SaturateToUInt32(std::max(a - float(fThumbPosition), 0.0f));
    }
}

void ScrollBarBase::DoTimerCallback()
{
    switch (fTrackingMode)
    {
    case kTrackingPageBack:
        // Pages on only while the thumb still lies beyond the pressed place; the timer runs on
        // until release either way.
        if (fPagingTarget < fThumbPosition)
        {
            SinglePage(true);
        }
        SetInterval(kFirstRepeat);
        break;
    case kTrackingPageForward:
        if (uint64_t(fThumbPosition) + fThumbLength < fPagingTarget)
        {
            SinglePage(false);
        }
        SetInterval(kFirstRepeat);
        break;
    default:
        Stop();
        break;
    }
}

void ScrollBarBase::DoTrack(Zorbine::Point const& p, unsigned long)
{
    if (fTrackingMode != kTrackingThumb)
    {
        return;
    }
    const unsigned long w = ScrollableWidth();
    const int32_t at = SaturateCast<int32_t>(double(AxisCoordinate(p)) - double(fGrabOffset));
    fThumbPosition = static_cast<uint32_t>(std::clamp<int64_t>(at, 0, int64_t(w)));
    if (fSmooth)
    {
        // fCurrentStep is not touched during a smooth drag; DoMouseUp works it out.
        fClient.ScrollToSmoothPosition(this, w == 0 ? 0.0 : double(fThumbPosition) / double(w));
    }
    else
    {
        // Only the step is reported; the thumb stays at the mouse's pixel and is not snapped to
        // the step until release.
        StepChanged(StepForThumb(fThumbPosition), false);
    }
    Inval();
}

void ScrollBarBase::DoMouseUp(unsigned long)
{
    // Cleared first, since MoveToIntegerPos refuses to move the thumb while it is tracked.
    fTrackingMode = kTrackingNone;
    Stop();
    if (fSmooth)
    {
        // Forced, because a smooth drag has sent only fractions and the client needs the final
        // step even if it equals the old one.
        StepChanged(StepForThumb(fThumbPosition), true);
    }
    MoveToIntegerPos(fCurrentStep);
}

// ---- ScrollBtnBase

ScrollBtnBase::ScrollBtnBase(ScrollBarBase* bar, bool back) : fBack(back), fBar(bar)
{
    // The arrows spring back when released.
    fMomentary = true;
}

ScrollBtnBase::~ScrollBtnBase()
{
    Stop();
}

void ScrollBtnBase::SetScrollEnabled(bool enabled)
{
    fScrollEnabled = enabled;
    Inval();
}

void ScrollBtnBase::DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick)
{
    if (!fScrollEnabled)
    {
        return;
    }
    ButtonView::DoClick(p, modifiers, doubleClick);
    if (fBar != nullptr)
    {
        fBar->SingleStep(fBack);
    }
    SetInterval(kFirstRepeat);
    Start();
}

void ScrollBtnBase::DoMouseUp(unsigned long modifiers)
{
    ButtonView::DoMouseUp(modifiers);
    Stop();
}

void ScrollBtnBase::DoTimerCallback()
{
    // A tick while the arrow is not down steps nothing but leaves the timer running, so stepping
    // can resume before release.
    if (GetIsDown(GetState()) && fBar != nullptr)
    {
        fBar->SingleStep(fBack);
    }
    SetInterval(kNextRepeat);
}

// ---- ScrollBtn

ScrollBtn::ScrollBtn(ScrollBarBase* bar, bool back)
    : ScrollBtnBase(bar, back), fImage(GetSkinImage(kScrollButtons))
{
    SetDimensions(back ? ScrollBar::kBackButtonSize : ScrollBar::kForwardButtonSize);
}

void ScrollBtn::Draw(ControlCanvas& canvas)
{
    // The sheet is shifted so the wanted cell lands at the view's origin: forward arrows lie 21
    // pixels to the right, and the rows for up, pressed and disabled are 14 apart.
    const float x = fBack ? 0 : -21;
    const float y = !fScrollEnabled ? -28 : (GetIsDown(GetState()) ? -14 : 0);
    canvas.DrawImage(fImage, Zorbine::Point{x, y});
}

// ---- WhiteScrollBtn

WhiteScrollBtn::WhiteScrollBtn(ScrollBarBase* bar, bool back)
    : ScrollBtnBase(bar, back), fImage(GetSkinImage(back ? kMenuTriangleUp : kMenuTriangle))
{
    SetDimensions(back ? kMinusBtnSize : kPlusBtnSize);
}

void WhiteScrollBtn::Draw(ControlCanvas& canvas)
{
    Zorbine::Point at = fBack ? Zorbine::Point{2.5f, 11} : Zorbine::Point{2.5f, 5};
    if (fScrollEnabled && GetIsDown(GetState()))
    {
        at.x += 1;
        at.y += 1;
    }
    canvas.DrawImage(fImage, at);
}

// ---- ScrollBar

ScrollBar::ScrollBar(ScrollBarClient& client)
    : ScrollBarBase(client, kHorizontal), fLeftImage(GetSkinImage(kScrollBarLeft)),
      fTileImage(GetSkinImage(kScrollBarTile)), fThumbImage(GetSkinImage(kScrollThumb))
{
    fThumbLength = kThumbLength;
    fBackButton = new ScrollBtn(this, true);
    fForwardButton = new ScrollBtn(this, false);
    fBackButton->PlaceInView(this, 0, 0);
    fBackButton->ShowHide(true);
    fForwardButton->PlaceInView(this, 0, 0);
    fForwardButton->ShowHide(true);
}

void ScrollBar::SetWidth(unsigned long length)
{
    if (length <= kShortestBar)
    {
        ShowHide(false);
        return;
    }
    ShowHide(true);
    const float back = kBackButtonSize.width, forward = kForwardButtonSize.width;
    // Both arrows sit at the right end: for a length of 200, back at 163 and forward at 184.
    fBackButton->MoveTo(float(length) - forward - back, 0);
    fForwardButton->MoveTo(float(length) - forward, 0);
    SetDimensions(float(length), kForwardButtonSize.height);
    fLength = SaturateToUInt32(double(length));
    // Needs the new fLength, from which ScrollableWidth is taken.
    MoveToIntegerPos(fCurrentStep);
    Inval();
}

unsigned long ScrollBar::ScrollableWidth()
{
    // Signed, so a short bar gives a negative number and then 0 instead of wrapping. For 200 this
    // is 135; the 6 lets the thumb's end reach 169, 6 pixels over the back arrow at 163.
    const int64_t w = int64_t(fLength) - int64_t(kBackButtonSize.width) - int64_t(kForwardButtonSize.width) -
                      int64_t(fThumbLength) + 6;
    return w > 0 ? static_cast<unsigned long>(w) : 0;
}

void ScrollBar::Draw(ControlCanvas& canvas)
{
    {
        CanvasSavedState saved(canvas);
        const float right = float(fLength) - kForwardButtonSize.width;
        // Tiles come in steps of 100 and may run past the start of the forward arrow; the clip
        // cuts them there and ends before the thumb is drawn.
        canvas.Clip(Zorbine::Rect{0, 0, right, kForwardButtonSize.height});
        canvas.DrawImage(fLeftImage, Zorbine::Point{0, 0});
        for (float x = 100; x < right; x += 100)
        {
            canvas.DrawImage(fTileImage, Zorbine::Point{x, 0});
        }
    }
    if (fScrollEnabled)
    {
        canvas.DrawImage(fThumbImage, Zorbine::Point{float(fThumbPosition), 0});
    }
}

// ---- WhiteScrollBar

WhiteScrollBar::WhiteScrollBar(ScrollBarClient& client)
    : ScrollBarBase(client, kVertical), fThumbImage(GetSkinImage(kTBScrollThumb))
{
    fThumbLength = kThumbLength;
    fSmooth = true;
    fBackButton = new WhiteScrollBtn(this, true);
    fForwardButton = new WhiteScrollBtn(this, false);
    fBackButton->PlaceInView(this, 0, 0);
    fBackButton->ShowHide(true);
    fForwardButton->PlaceInView(this, 0, 0);
    fForwardButton->ShowHide(true);
}

void WhiteScrollBar::SetWidth(unsigned long length)
{
    if (length <= kShortestBar)
    {
        ShowHide(false);
        return;
    }
    ShowHide(true);
    const float back = WhiteScrollBtn::kMinusBtnSize.height, forward = WhiteScrollBtn::kPlusBtnSize.height;
    fBackButton->MoveTo(0, float(length) - forward - back);
    fForwardButton->MoveTo(0, float(length) - forward);
    SetDimensions(WhiteScrollBtn::kPlusBtnSize.width, float(length));
    fLength = SaturateToUInt32(double(length));
    MoveToIntegerPos(fCurrentStep);
    Inval();
}

unsigned long WhiteScrollBar::ScrollableWidth()
{
    // For a length of 200 the travel is 200 - 22 - 16 - 33 + 7 = 136, so the thumb can end 7
    // pixels over the back arrow at 162.
    const int64_t w = int64_t(fLength) - int64_t(WhiteScrollBtn::kMinusBtnSize.height) -
                      int64_t(WhiteScrollBtn::kPlusBtnSize.height) - int64_t(fThumbLength) + 7;
    return w > 0 ? static_cast<unsigned long>(w) : 0;
}

void WhiteScrollBar::Draw(ControlCanvas& canvas)
{
    if (fScrollEnabled)
    {
        canvas.DrawImage(fThumbImage, Zorbine::Point{0, float(fThumbPosition)});
    }
}
