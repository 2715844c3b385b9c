#pragma once
// Scroll bars: clicks and drags turned into a step position from 0 to a number of steps, reported
// to a client. ScrollBarBase holds the step model, thumb tracking, paging and its repeat timer;
// ScrollBar is the horizontal bar of the strip rows, WhiteScrollBar the vertical bar of the
// talkback list, which scrolls smoothly. Their arrow buttons step once at once, again after 0.5 s
// and then every 0.1 s while held.
#include "controls/ButtonView.h"
#include "controls/ControlTimer.h"

#include "UI/PngImage.h"
#include "UI/View.h"

#include <cstdint>

class ScrollBarBase;

class ScrollBarClient
{
public:
    // The step position changed.
    virtual void ScrollPosChanged(ScrollBarBase* bar, unsigned long step) = 0;
    // A smooth bar's thumb is dragged: its place as a fraction 0 to 1 of the scrollable length.
    virtual void ScrollToSmoothPosition(ScrollBarBase* bar, double fraction);

protected:
    ~ScrollBarClient() = default;
};

class ScrollBtnBase;

class ScrollBarBase : public Zorbine::View, public ControlTimer
{
public:
    enum eScrollBarOrientation : uint32_t
    {
        kHorizontal = 0,
        kVertical = 1
    };
    enum eTrackingMode : uint32_t
    {
        kTrackingNone = 0,
        kTrackingPageBack = 1,
        kTrackingPageForward = 2,
        kTrackingThumb = 3
    };

    ScrollBarBase(ScrollBarClient& client, eScrollBarOrientation orientation);
    ~ScrollBarBase() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    // Lays the bar out along `length` pixels; 79 or less hides it.
    virtual void SetWidth(unsigned long length) = 0;
    // The distance the thumb can travel, never below 0.
    virtual unsigned long ScrollableWidth() = 0;
    void DoTimerCallback() override;
    virtual void Draw(ControlCanvas& canvas) = 0;

    void SetNumSteps(unsigned long numSteps, unsigned long pageSteps);
    void SetStep(unsigned long step);
    void EnableScroll(bool enable);
    void SingleStep(bool back);
    void SinglePage(bool back);

    unsigned long GetStep() const { return fCurrentStep; }
    unsigned long GetNumSteps() const { return fNumSteps; }
    unsigned long GetThumbPosition() const { return fThumbPosition; }
    unsigned long GetLength() const { return fLength; }
    bool GetScrollEnabled() const { return fScrollEnabled; }
    eTrackingMode GetTrackingMode() const { return fTrackingMode; }
    ScrollBtnBase* GetBackButton() const { return fBackButton; }
    ScrollBtnBase* GetForwardButton() const { return fForwardButton; }

protected:
    void MoveToIntegerPos(unsigned long step);
    void StepChanged(unsigned long step, bool force);
    // The step for a thumb at `thumb` pixels: thumb x (steps + 1) / scrollable length, 0 when
    // the bar has no scrollable length.
    unsigned long StepForThumb(unsigned long thumb);
    float AxisCoordinate(Zorbine::Point const& p) const;

    ScrollBtnBase* fBackButton = nullptr;
    ScrollBtnBase* fForwardButton = nullptr;
    uint32_t fThumbPosition = 0;
    uint32_t fThumbLength = 0;
    uint32_t fCurrentStep = 0;
    uint32_t fGrabOffset = 0;
    uint32_t fLength = 0;
    bool fScrollEnabled = true;
    bool fSmooth = false;
    uint32_t fNumSteps = 0;
    uint32_t fPageSteps = 0;
    uint32_t fPagingTarget = 0;
    eTrackingMode fTrackingMode = kTrackingNone;
    const eScrollBarOrientation fOrientation;
    ScrollBarClient& fClient;
};

class ScrollBtnBase : public ButtonView, public ControlTimer
{
public:
    ScrollBtnBase(ScrollBarBase* bar, bool back);
    ~ScrollBtnBase() override;

    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoMouseUp(unsigned long modifiers) override;
    void DoTimerCallback() override;

    void SetScrollEnabled(bool enabled);
    bool GetScrollEnabled() const { return fScrollEnabled; }
    bool IsBack() const { return fBack; }

protected:
    const bool fBack;
    bool fScrollEnabled = true;
    ScrollBarBase* const fBar;
};

// The arrow button of the horizontal bar.
class ScrollBtn : public ScrollBtnBase
{
public:
    ScrollBtn(ScrollBarBase* bar, bool back);
    void Draw(ControlCanvas& canvas) override;

private:
    Zorbine::PngImage const* fImage; // "ScrollButtons"
};

// The arrow button of the vertical bar.
class WhiteScrollBtn : public ScrollBtnBase
{
public:
    static constexpr Zorbine::Size kMinusBtnSize{14, 22};
    static constexpr Zorbine::Size kPlusBtnSize{14, 16};

    WhiteScrollBtn(ScrollBarBase* bar, bool back);
    void Draw(ControlCanvas& canvas) override;

private:
    Zorbine::PngImage const* fImage; // "MenuTriangleUp" (back) or "MenuTriangle" (forward)
};

// The horizontal bar of the strip rows.
class ScrollBar : public ScrollBarBase
{
public:
    static constexpr unsigned long kThumbLength = 34;
    static constexpr Zorbine::Size kBackButtonSize{21, 14};
    static constexpr Zorbine::Size kForwardButtonSize{16, 14};

    explicit ScrollBar(ScrollBarClient& client);
    void SetWidth(unsigned long length) override;
    unsigned long ScrollableWidth() override;
    void Draw(ControlCanvas& canvas) override;

private:
    Zorbine::PngImage const* fLeftImage;  // "ScrollBarLeft"
    Zorbine::PngImage const* fTileImage;  // "ScrollBarTile"
    Zorbine::PngImage const* fThumbImage; // "ScrollThumb"
};

// The vertical bar of the talkback list; reports thumb drags as fractions.
class WhiteScrollBar : public ScrollBarBase
{
public:
    static constexpr unsigned long kThumbLength = 33;

    explicit WhiteScrollBar(ScrollBarClient& client);
    void SetWidth(unsigned long length) override;
    unsigned long ScrollableWidth() override;
    void Draw(ControlCanvas& canvas) override;

private:
    Zorbine::PngImage const* fThumbImage; // "TBScrollThumb"
};
