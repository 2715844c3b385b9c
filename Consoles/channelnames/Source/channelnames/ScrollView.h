#pragma once
// The channel-names application's scrolling widgets on the framework's views: a scroll view that
// shows one scrollable content view through a clipping content view with a horizontal and a
// vertical bar, grey skinned bars drawn from one sprite per orientation, arrow buttons with
// auto-repeat, and the button base they are made of.
#include "UI/Timer.h"
#include "UI/View.h"

#include <cstdint>

namespace Zorbine
{
class PngImage;
}

// The sprite names of the bars, indexed from 0; only 9 (horizontal) and 10 (vertical) are used.
enum ConsolePngImageID : int
{
    kScrollTileH = 9,
    kScrollTileV = 10
};
char const* GetImageName(ConsolePngImageID id);
// Along the bar's axis each sprite holds: 0-10 the back arrow, 10-20 the thumb's start cap,
// 20-120 its body, 120-130 its end cap, 130-230 the track, 230-240 the forward arrow.
constexpr int kSpriteThumbStart = 10, kSpriteThumbBody = 20, kSpriteThumbEnd = 120, kSpriteTrack = 130,
              kSpriteForward = 230;

// The base of this application's buttons: off (0), on (1), pressed to become off (2) or on (3).
class ButtonView : public Zorbine::View
{
public:
    enum eBtnState : int32_t
    {
        kOff = 0,
        kOn = 1,
        kPressedToOff = 2,
        kPressedToOn = 3
    };
    static constexpr unsigned long kOptionModifier = 0x0800;

    ButtonView() = default;

    bool SupportsFeature(ViewFeature feature) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    // Asked before every state change; true allows it.
    virtual bool AttemptStateChange(eBtnState s, unsigned long modifiers);

    void SetMyState(eBtnState s, unsigned long modifiers);
    eBtnState GetState() const { return fState; }
    void SetEnabled(bool enabled) { fEnabled = enabled; }
    void SetMomentary(bool momentary) { fMomentary = momentary; }
    void SetAllowClickToOff(bool allow) { fAllowClickToOff = allow; }

protected:
    bool fEnabled = true;
    bool fMomentary = false;
    bool fAllowClickToOff = true;
    eBtnState fState = kOff;
    unsigned long fLastModifiers = 0;

private:
    eBtnState PressedState() const;
};

class ScrollBar : public Zorbine::View, private Zorbine::Timer
{
public:
    enum eOrientation : int32_t
    {
        kHorizontal = 0,
        kVertical = 1
    };

    class Client
    {
    public:
        virtual void ScrollPosChanged(ScrollBar* bar, unsigned long step) = 0;
        virtual void ScrollToSmoothPosition(ScrollBar* bar, double fraction) = 0;

    protected:
        ~Client() = default;
    };

    // An arrow button: one step at a click, then after 0.5 s one every 0.1 s while it is held
    // with the pointer on it.
    class Button : public ButtonView, private Zorbine::Timer
    {
    public:
        Button(ScrollBar* owner, eOrientation o, bool forward);
        ~Button() override;

        void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
        void DoMouseUp(unsigned long modifiers) override;
        void DoTimerCallback() override;
        bool IsForward() const { return fForward; }

    protected:
        bool fForward;
        bool fClickable = true;
        ScrollBar* fOwner;
    };

    ScrollBar(Client* client, eOrientation o);
    ~ScrollBar() override;

    virtual void SetScrollingDimension(unsigned long length) = 0;
    virtual unsigned long GetConstantDimension() const = 0;
    virtual unsigned long ScrollableWidth() = 0;
    virtual unsigned long ThumbWidth() = 0;
    virtual Zorbine::Rect GetScrollWellRect() = 0;
    virtual Zorbine::Rect GetScrollThumbRect() = 0;
    void DoTimerCallback() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;

    void SetNumSteps(unsigned long steps, unsigned long pageSteps);
    unsigned long GetNumSteps() const { return fSteps; }
    void SetRatio(unsigned long visible, unsigned long total, unsigned long offset);
    double GetRatio() const;
    void MoveToOffset(unsigned long offset);
    void MoveToIntegerPos(unsigned long step);
    void StepChanged(unsigned long step, bool force);
    void SingleStep(bool forward);
    void SinglePage(bool forward);
    unsigned long DeriveThumbPosFromCurrentOffset();
    unsigned long DeriveThumbStepFromCurrentOffset();
    unsigned long DeriveCurrentOffsetFromThumbPos();

    eOrientation GetOrientation() const { return fOrientation; }
    unsigned long GetCurrentStep() const { return fCurrentStep; }
    unsigned long GetThumbPosition() const { return fThumbPosition; }
    unsigned long GetCurrentOffset() const { return fCurrentOffset; }
    int32_t GetTrackingMode() const { return fTrackingMode; }
    Button* GetForwardButton() const { return fForwardButton; }
    Button* GetBackButton() const { return fBackButton; }

protected:
    // The axis coordinate of a point, and a rectangle's start, end and length along the axis.
    float Along(Zorbine::Point const& p) const { return fOrientation == kHorizontal ? p.x : p.y; }
    float AxisStart(Zorbine::Rect const& r) const;
    float AxisEnd(Zorbine::Rect const& r) const;
    float Length(Zorbine::Rect const& r) const { return AxisEnd(r) - AxisStart(r); }

    Button* fForwardButton = nullptr;
    Button* fBackButton = nullptr;
    uint32_t fThumbPosition = 0;
    uint32_t fCurrentStep = 0;
    uint32_t fGrabOffset = 0;
    uint32_t fVisible = 0;
    uint32_t fTotal = 0;
    uint32_t fCurrentOffset = 0;
    bool fDrawThumb = true;
    bool fSmooth = false;
    bool fSnapOnRelease = false;
    eOrientation fOrientation;
    uint32_t fSteps = 0;
    uint32_t fPageSteps = 0;
    uint32_t fClickPosition = 0;
    int32_t fTrackingMode = 0;
    Client* fClient;
};

class ScrollBtnGray : public ScrollBar::Button
{
public:
    ScrollBtnGray(ScrollBar* owner, ScrollBar::eOrientation o, bool forward);
    void DoDraw(Zorbine::DrawingContext& context) override;

private:
    Zorbine::PngImage* fImage;
};

// A bar with one button at each end.
class ScrollBarGray : public ScrollBar
{
public:
    ScrollBarGray(Client* client, eOrientation o);

    void SetScrollingDimension(unsigned long length) override;
    unsigned long GetConstantDimension() const override;
    unsigned long ScrollableWidth() override;
    unsigned long ThumbWidth() override;
    Zorbine::Rect GetScrollWellRect() override;
    Zorbine::Rect GetScrollThumbRect() override;
    void DoDraw(Zorbine::DrawingContext& context) override;

protected:
    Zorbine::PngImage* fImage;
};

// A bar with both buttons together at its end.
class ScrollBarGrayTogetherButtons : public ScrollBarGray
{
public:
    ScrollBarGrayTogetherButtons(Client* client, eOrientation o);

    void SetScrollingDimension(unsigned long length) override;
    unsigned long ScrollableWidth() override;
    Zorbine::Rect GetScrollWellRect() override;
};

class ScrollView : public Zorbine::View, public ScrollBar::Client
{
public:
    // The content a scroll view shows.
    class Scrollable : public Zorbine::View
    {
    public:
        virtual void SetScrollView(ScrollView* sv) = 0;
        virtual Zorbine::Size GetRequiredDimensions() const = 0;
        virtual void Resize(Zorbine::Size const& size) = 0;
        virtual void SetViewableRect(Zorbine::Rect r) = 0;
    };

    ScrollView();
    ~ScrollView() override;

    // Shows s (null: shows nothing and drops the bars).
    void PlaceScrollableInView(Scrollable* s);
    void Resize(Zorbine::Size size);
    void ResetScrollBars();
    Zorbine::Rect RequiredDimensionsChanged(Scrollable* s, Zorbine::Size required);
    Zorbine::Rect ResetScrollBars(Scrollable* s, Zorbine::Size required);
    Zorbine::Rect CalculateScrollableViewableRect() const;
    void ScrollToPoint(Zorbine::Point p);

    void ScrollPosChanged(ScrollBar* bar, unsigned long step) override;
    void ScrollToSmoothPosition(ScrollBar* bar, double fraction) override;
    void DoMouseWheel(Zorbine::Point const& p, unsigned long modifiers, long deltaX, long deltaY) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    bool SupportsFeature(ViewFeature feature) override;

    Scrollable* GetScrollable() const { return fScrollable; }
    ScrollBar* GetHorizontalBar() const { return fHorizontalBar; }
    ScrollBar* GetVerticalBar() const { return fVerticalBar; }
    Zorbine::View* GetContentView() const { return fContentView; }

private:
    // The layout of Resize for the size W x H; the viewable rectangle of the scrollable.
    Zorbine::Rect Layout(float width, float height, Zorbine::Size required, bool resizeScrollable);

    Scrollable* fScrollable = nullptr;
    Zorbine::View* fContentView;
    ScrollBar* fHorizontalBar = nullptr;
    ScrollBar* fVerticalBar = nullptr;
};
