#pragma once
// The frame of the console's modal pop-ups, which are views laid over a console view rather than
// windows: the fader that dims the console view and takes its clicks, the pop-up's own view that
// is centred on the console view and faded in and out by a timer, and the push buttons drawn from
// a strip of pictures. Also the layout constants of the pop-ups and of their buttons.
#include "controls/ControlCanvas.h"

#include "UI/PngImage.h"
#include "UI/Timer.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <cstdint>

// The number by which a pop-up is requested (the same type as the device controller's).
typedef uint32_t ePopupWindow;
constexpr ePopupWindow kCreateNewPopup = 0, kSaveToPopup = 1, kDeletePopup = 2, kLoadHardwarePresetPopup = 3,
                       kSaveHardwarePresetPopup = 4, kLoadDefaultsPopup = 6, kCommunicationErrorPopup = 7;

constexpr double kTimeInterval = 0.03; // fade timer period, seconds
constexpr float kOpacityStep = 0.1f;   // alpha change per tick
constexpr float kModalFaderAlpha = 0.7f;
constexpr float kButtonDisabledAlpha = 0.6f;

// A pop-up with one menu or one text field.
struct SingleItemWindow
{
    static constexpr Zorbine::Size kPopupSize{381, 184};
    static constexpr Zorbine::Rect kPopupTitleRect{33, 29, 324, 18};
    static constexpr Zorbine::Rect kPopupSubTitleRect{33, 66, 324, 13};
    static constexpr Zorbine::Point kPopupMenuOffset{35, 88};
    static constexpr Zorbine::Point kPopupTextEditOffset{38, 91};
    static constexpr Zorbine::Size kPopupTextEditSize{305, 15};
    static constexpr Zorbine::Point kOKButtonOffset{285, 127};
    static constexpr Zorbine::Point kCancelButtonOffset{222, 127};
};

// A pop-up with a text field above a menu.
struct TwoItemWindow
{
    static constexpr Zorbine::Size kPopupSize{381, 235};
    static constexpr Zorbine::Rect kPopupTitleRect{33, 29, 324, 18};
    static constexpr Zorbine::Rect kPopupTextEditTitleRect{33, 61, 84, 11};
    static constexpr Zorbine::Rect kPopupTextEditErrorRect{118, 61, 239, 11};
    static constexpr Zorbine::Point kPopupTextEditOffset{38, 85};
    static constexpr Zorbine::Size kPopupTextEditSize{305, 15};
    static constexpr Zorbine::Rect kPopupMenuTitleRect{33, 123, 324, 11};
    static constexpr Zorbine::Point kPopupMenuOffset{35, 142};
    static constexpr Zorbine::Point kOKButtonOffset{285, 177};
    static constexpr Zorbine::Point kCancelButtonOffset{222, 177};
};

// Darkens the whole console view behind an open pop-up and takes the clicks meant for it.
class ModalFader : public Zorbine::View
{
public:
    explicit ModalFader(Zorbine::View* parent);

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(ControlCanvas& canvas);

    // Covers the parent; nothing without one.
    void Fade();
    void UnFade();
    bool IsActive() const { return fActive == 1; }

private:
    int32_t fActive = 0;
    Zorbine::View* fParent;
    float fFillAlpha = kModalFaderAlpha;
};

// A pop-up's own view, centred on its parent and faded in and out in steps of kOpacityStep.
class PopupWindowFader : private Zorbine::Timer, public Zorbine::View
{
public:
    enum FadeState : int32_t
    {
        kHidden = 0, // not in the parent; timer stopped
        kFadingIn = 1,
        kShown = 2, // timer stopped
        kFadingOut = 3,
    };

    PopupWindowFader(Zorbine::View* parent, Zorbine::Size size);
    ~PopupWindowFader() override;

    // Places the view centred in the parent and fades it in from its current alpha.
    void Fade();
    // Fades it out from its current alpha; the view leaves the parent when the fade ends.
    void UnFade();
    void ReCenter();
    // One tick of the fade.
    void DoTimerCallback() override;

    FadeState GetFadeState() const { return static_cast<FadeState>(fFadeState); }
    float GetFadeAlpha() const { return fAlpha; }

    // Where a view of this size lies centred in a parent of that size.
    static Zorbine::Point CenteredOrigin(Zorbine::Size parent, Zorbine::Size size);

private:
    float fAlpha = 0;
    Zorbine::Size fSize;
    int32_t fFadeState = kHidden;
    Zorbine::View* fParent;
};

// What every pop-up is identified by.
class PopupWindow
{
public:
    virtual ~PopupWindow() = default;
};

// Told the user's answer to a pop-up; it closes the pop-up.
class PopupWindowClient
{
public:
    enum ePopupWindowButton : int32_t
    {
        kOK = 0,     // OK button or Return
        kCancel = 1, // Cancel button or Escape
    };
    virtual ~PopupWindowClient() = default;
    virtual void PopupWindowButtonClicked(PopupWindow* popup, ePopupWindowButton button) = 0;
};

class OSButton;

class OSButtonClient
{
public:
    virtual ~OSButtonClient() = default;
    virtual void OSButtonClicked(OSButton* button, unsigned long modifiers) = 0;
};

// Where a button's cells lie in its picture strip (only their origins count), and its caption.
struct OSButtonPlacement
{
    Zorbine::Rect normal;
    Zorbine::Rect pressed;
    Zorbine::Rect third; // carried, not drawn
    Zorbine::Rect captionNormal;
    Zorbine::Rect captionPressed;
};

constexpr OSButtonPlacement kPopupButtonPlacement{
    {0, 0, 66, 29}, {0, 29, 66, 29}, {0, 58, 66, 29}, {7, 6, 52, 14}, {7, 6, 52, 14}};
constexpr OSButtonPlacement kPopupButtonPlacementGray{
    {66, 0, 66, 29}, {66, 29, 66, 29}, {66, 58, 66, 29}, {7, 6, 52, 14}, {8, 7, 52, 14}};
constexpr OSButtonPlacement kTalkbackPopupButtonPlacement{
    {0, 0, 61, 24}, {61, 0, 61, 24}, {0, 0, 61, 24}, {2, 5, 57, 11}, {2, 6, 57, 11}};
constexpr Zorbine::Size kPopupButtonSize{66, 29};
constexpr Zorbine::Size kTalkbackPopupButtonSize{61, 24};

// A push button drawn from a picture strip, with a caption in the view's font. A click is reported
// on release over the button.
class OSButton : public Zorbine::View
{
public:
    OSButton(Zorbine::PngImage const* picture, Zorbine::Size size, OSButtonPlacement placement);

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    virtual void SetEnable(bool enable);
    void Draw(ControlCanvas& canvas);

    // Replaces the caption without redrawing.
    void SetText(UString const& text) { fCaption = text; }
    void SetClient(OSButtonClient* client) { fClient = client; }
    bool IsPressed() const { return fPressed; }

private:
    OSButtonPlacement fPlacement;
    OSButtonClient* fClient = nullptr;
    UString fCaption;
    bool fPressed = false;
    bool fEnabled = true;
    Zorbine::PngImage const* fPicture;
};

class OSButtonPopupOK : public OSButton
{
public:
    static constexpr Zorbine::Point kPopupButtonHaloOffset{4, 4};
    // The pop-ups' button: the "PopupButtons" strip at kPopupButtonSize.
    OSButtonPopupOK();
    using OSButton::OSButton;
};

class OSButtonPopupCancel : public OSButton
{
public:
    static constexpr Zorbine::Point kPopupButtonHaloOffset{4, 4};
    // The pop-ups' button: the "PopupButtons" strip at kPopupButtonSize.
    OSButtonPopupCancel();
    using OSButton::OSButton;
};

// Gives it a 12-point white caption of the key's localised text, places it in the pop-up's view at
// the offset, shows it and makes the client hear its clicks.
void SetUpPopupButton(OSButton& button, Zorbine::View* popup, Zorbine::Point offset, char const* captionKey,
                      OSButtonClient* client);
