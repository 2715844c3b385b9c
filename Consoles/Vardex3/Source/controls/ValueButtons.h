#pragma once
// Buttons that show and switch on/off Values: the sprite button placed by ten rectangles (with
// its colour and one-third forms), the same button on the two Values of a stereo pair, the
// four-state phase button of a pair, and the text-labelled buttons (one on/off Value, or one
// number of a Value). A press changes the Value at once; a change of the Value only redraws.
#include "controls/ButtonView.h"
#include "controls/ValueBinding.h"

#include "UI/PngImage.h"
#include "UI/TextLayout.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <cstdint>
#include <memory>

// Where a sprite button sits in its view and which sprite cell each state shows (only the cells'
// origins are used).
struct GeneralButtonPlacement
{
    Zorbine::Rect frame;       // drawing is clipped to it; the sprite is placed from its origin
    Zorbine::Rect secondFrame; // equal to the frame everywhere; nothing reads it
    Zorbine::Rect offCell;
    Zorbine::Rect onCell;
    Zorbine::Rect pressedOnCell;
    Zorbine::Rect pressedOffCell;
    Zorbine::Rect disabledOffCell;
    Zorbine::Rect disabledOnCell;
    Zorbine::Rect textRect;        // the caption in states 0, 1, 4 and 5
    Zorbine::Rect pressedTextRect; // the caption in states 2 and 3

    // The cell of a state; the off cell for a state above 5.
    Zorbine::Rect const& Cell(eBtnState state) const;
};

// A placement whose six cells lie in one row, `pitch` apart, at height `rowY`.
constexpr GeneralButtonPlacement MakeRowPlacement(Zorbine::Size size, float rowY, Zorbine::Rect text,
                                                  Zorbine::Rect pressedText)
{
    const Zorbine::Rect frame{0, 0, size.width, size.height};
    auto cell = [&](int k) {
        return Zorbine::Rect{size.width * static_cast<float>(k), rowY, size.width, size.height};
    };
    return GeneralButtonPlacement{frame,   frame,   cell(0), cell(1), cell(2),
                                  cell(3), cell(4), cell(5), text,    pressedText};
}

constexpr Zorbine::Size kHalfButtonSize{40, 20};
constexpr Zorbine::Size kOneThirdButtonSize{28, 20};
constexpr Zorbine::Size kLinkButtonSize{37, 24};
constexpr Zorbine::Size kColorButtonSize{24, 17};
constexpr float kRedOffset = 17;
constexpr float kYellowOffset = 34;

constexpr GeneralButtonPlacement kHalfButtonLeftPlacement =
    MakeRowPlacement(kHalfButtonSize, 0, {0, 0, 40, 20}, {0, 0, 40, 20});
constexpr GeneralButtonPlacement kHalfButtonRightPlacement =
    MakeRowPlacement(kHalfButtonSize, 20, {0, 0, 40, 20}, {0, 0, 40, 20});
constexpr GeneralButtonPlacement kLinkButtonPlacement =
    MakeRowPlacement(kLinkButtonSize, 0, {4, 7, 25, 8}, {5, 8, 25, 8});
constexpr GeneralButtonPlacement kGreenColorButtonPlacement =
    MakeRowPlacement(kColorButtonSize, 0, {0, 0, 24, 17}, {0, 0, 24, 17});
constexpr GeneralButtonPlacement kRedColorButtonPlacement =
    MakeRowPlacement(kColorButtonSize, kRedOffset, {0, 0, 24, 17}, {0, 0, 24, 17});
constexpr GeneralButtonPlacement kYellowColorButtonPlacement =
    MakeRowPlacement(kColorButtonSize, kYellowOffset, {0, 0, 24, 17}, {0, 0, 24, 17});

class GeneralButtonController : public ButtonView, public ValueBinding
{
public:
    GeneralButtonController(Zorbine::PngImage const* image, Zorbine::Size size,
                            GeneralButtonPlacement placement);

    void Draw(ControlCanvas& canvas) override;
    void StateChanged(eBtnState state, unsigned long modifiers) override;
    // Binds the button to a Value (none unbinds it), releasing the one bound before; shows on
    // when the Value's UI value is exactly 1.
    virtual void Connect(Value* value);
    virtual void Disconnect();
    // Exactly 1 shows on, exactly 0 off; other numbers and other Values change nothing.
    void SetValue(Value* value, float uiValue) override;

    void SetText(UString const& text) { fText = text; }
    UString const& GetText() const { return fText; }
    void SetMomentary(bool momentary) { fMomentary = momentary; }
    void SetDontBroadcastToHardware(bool dont) { fDontBroadcast = dont; }
    // Enabled or not, and whether a disabled button that is on shows the disabled-off cell.
    void SetEnable(bool enable, bool disabledShowsOff);

protected:
    bool DontBroadcast() const { return fDontBroadcast; }

    UString fText;
    bool fDontBroadcast = false;
    Zorbine::PngImage const* fImage;
    GeneralButtonPlacement fPlacement;
};

// The same button on both Values of a stereo pair: on when either is on; a click sets both.
class GeneralButtonControllerSingleToStereo : public GeneralButtonController
{
public:
    using GeneralButtonController::GeneralButtonController;

    void StateChanged(eBtnState state, unsigned long modifiers) override;
    using GeneralButtonController::Connect;
    virtual void Connect(Value* first, Value* second);
    void SetValue(Value* value, float uiValue) override;

protected:
    // The one-third look: the left 18 and the right 10 pixels of the state's cell.
    void DrawOneThird(ControlCanvas& canvas);

private:
    bool EitherOn();
};

// 28 pixels wide: the left 18 and the right 10 pixels of a 40-pixel half-button cell.
class OneThirdButtonSingleToStereoLeft : public GeneralButtonControllerSingleToStereo
{
public:
    OneThirdButtonSingleToStereoLeft();
    void Draw(ControlCanvas& canvas) override;
};

class OneThirdButtonSingleToStereoRight : public GeneralButtonControllerSingleToStereo
{
public:
    OneThirdButtonSingleToStereoRight();
    void Draw(ControlCanvas& canvas) override;
};

class GreenButton : public GeneralButtonController
{
public:
    GreenButton();
};

class RedButton : public GeneralButtonController
{
public:
    RedButton();
};

class YellowButton : public GeneralButtonController
{
public:
    YellowButton();
};

// 23 x 20: cycles the phase inversion of a pair through none, left, both and right (a mono
// channel toggles its one Value). The pressed states already carry the values they lead to.
class FourStatePhaseButton : public Zorbine::View, public ValueBinding
{
public:
    enum eState : uint32_t
    {
        kNone = 0,
        kPressedFromNone = 1,
        kLeft = 2,
        kPressedFromLeft = 3, // mono: pressed from none
        kBoth = 4,            // mono: inverted
        kPressedFromBoth = 5,
        kRight = 6,
        kPressedFromRight = 7 // mono: pressed from inverted
    };
    static constexpr Zorbine::Size kSize{23, 20};

    FourStatePhaseButton();

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    void SetValue(Value* value, float uiValue) override;
    void Draw(ControlCanvas& canvas);

    // Mono: one Value (none keeps the one bound and only clears the second).
    void Connect(Value* value);
    // Stereo: the left and the right channel's Values.
    void Connect(Value* left, Value* right);
    void Disconnect();

    static eState GetStateFromBooleans(bool left, bool right);
    static bool StatesAreEquivalent(eState a, eState b);
    // A state the mouse made: sets the Values it stands for (only those that differ) and commits.
    void SetMyState(eState state, unsigned long modifiers);

    eState GetState() const { return fState; }
    bool IsMono() const { return fMono; }

private:
    // The press, or the mouse back inside: a resting state moves to its pressed form.
    void Press(unsigned long modifiers);

    eState fState = kNone;
    bool fMono = false;
    Zorbine::PngImage const* fImage; // "PhaseFourState"
};

// The console's text button, 57, 76 or 82 pixels wide: the sprite's label part on the left, as
// wide as the caption, its body part on the right.
class TextButtonController : public ButtonView, public ValueBinding
{
public:
    enum eButtonSize : uint32_t
    {
        kSmall = 0,
        kMedium = 1,
        kLarge = 2
    };
    static constexpr Zorbine::Size kTextButtonSizeSmall{57, 20};
    static constexpr Zorbine::Size kTextButtonSizeMedium{76, 20};
    static constexpr Zorbine::Size kTextButtonSizeLarge{82, 20};
    static constexpr Zorbine::Point kClickOffset{1, 1};
    static constexpr Zorbine::Point kCaptionOrigin{6, 4};
    static constexpr float kCellWidth = 82;

    explicit TextButtonController(eButtonSize size);
    ~TextButtonController() override;

    bool SupportsFeature(ViewFeature feature) override;
    void Draw(ControlCanvas& canvas) override;
    void StateChanged(eBtnState state, unsigned long modifiers) override;
    // Binds the button (none unbinds it), releasing the Value bound before; on for any UI value
    // but 0 (not-a-number counts as on).
    virtual void Connect(Value* value);
    virtual void Disconnect();
    void SetValue(Value* value, float uiValue) override;

    // Sets the caption and widens the label part to it.
    void SetString(UString const& text);
    void SetEnable(bool enable);
    int32_t GetSplit() const { return fSplit; }
    eButtonSize GetSize() const { return fSize; }

    // Where the label part ends for a caption `captionWidth` pixels wide on a view `viewWidth`
    // wide: the caption plus a margin in steps of 4, within 0 and the view's width less 10.
    static int32_t SplitFor(float captionWidth, float viewWidth);

protected:
    int32_t fSplit = 6;
    eButtonSize fSize;
    std::unique_ptr<Zorbine::TextLayout> fTextLayout;
    Zorbine::PngImage const* fImage; // "TextButtons"
};

// On while its Value equals one number; a click sets that number, a click off sets 255 (none).
class TextButtonNumericController : public TextButtonController
{
public:
    static constexpr float kNoSelection = 255;

    using TextButtonController::TextButtonController;

    void StateChanged(eBtnState state, unsigned long modifiers) override;
    // Binds the button to the number of a Value (releasing the one bound before); without a
    // Value the button is disabled and off.
    void Connect(Value* value, long number);
    void Disconnect() override;
    void SetValue(Value* value, float uiValue) override;
    long GetNumber() const { return fNumber; }

private:
    using TextButtonController::Connect;
    long fNumber = 0;
};
