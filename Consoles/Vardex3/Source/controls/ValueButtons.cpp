/*
 * Ties push buttons to Values in both directions. A user's press or release arrives in
 * StateChanged, sets the bound Value when it differs and then broadcasts it to the hardware; a
 * change from elsewhere arrives in SetValue and updates the state shown. A pressed state already
 * counts as the state it leads to, so the Value moves at the press and the release finds nothing
 * left to change. The phase button keeps its own ring of eight states on the same principle, and
 * the numeric button replaces on and off with one number out of many.
 */
#include "controls/ValueButtons.h"

#include "controls/ConsoleSkin.h"
#include "controls/UIModifierFlags.h"

#include "model/Value.h"

#include <cmath>
#include <map>
#include <mutex>
#include <string>

using Zorbine::Point;
using Zorbine::Rect;

namespace
{
bool IsOnState(eBtnState s)
{
    return s == kBtnStateOn || s == kBtnStatePressedWhileOff;
}

bool IsOffState(eBtnState s)
{
    return s == kBtnStateOff || s == kBtnStatePressedWhileOn;
}

bool IsPressed(eBtnState s)
{
    return s == kBtnStatePressedWhileOn || s == kBtnStatePressedWhileOff;
}

// Shows on or off, leaving a pressed state that already means the same.
void ShowOn(ButtonView& button, bool on)
{
    const eBtnState s = button.GetState();
    if (on && !IsOnState(s))
    {
        button.SetState(kBtnStateOn);
    }
    else if (!on && !IsOffState(s))
    {
        button.SetState(kBtnStateOff);
    }
}

// A Value's change shown: exactly 1 on, exactly 0 off, any other number leaves the state.
void ShowSwitchValue(ButtonView& button, float uiValue)
{
    if (uiValue == 1.0f)
    {
        ShowOn(button, true);
    }
    else if (uiValue == 0.0f)
    {
        ShowOn(button, false);
    }
    button.Inval();
}

// A user edit of a Value, only when it changes the Value: a press that the release confirms
// must not record a second undo step. True when something was set.
bool SetIfDifferent(Value* value, float uiValue, unsigned long flags, UIControl* source)
{
    // Returning true implies a Value that is not null, so callers broadcast without testing it
    // again.
    if (value == nullptr || value->GetUIControlValue() == uiValue)
    {
        return false;
    }
    value->SetUIControlValue(uiValue, flags, source);
    return true;
}
} // namespace

Rect const& GeneralButtonPlacement::Cell(eBtnState state) const
{
    switch (state)
    {
    case kBtnStateOn:
        return onCell;
    case kBtnStatePressedWhileOn:
        return pressedOnCell;
    case kBtnStatePressedWhileOff:
        return pressedOffCell;
    case kBtnStateDisabledOff:
        return disabledOffCell;
    case kBtnStateDisabledOn:
        return disabledOnCell;
    default:
        return offCell;
    }
}

// ---- GeneralButtonController

GeneralButtonController::GeneralButtonController(Zorbine::PngImage const* image, Zorbine::Size size,
                                                 GeneralButtonPlacement placement)
    : fImage(image), fPlacement(placement)
{
    SetDimensions(size);
}

void GeneralButtonController::Connect(Value* value)
{
    Bind({value});
    // On connecting, only exactly 1 shows on; no Value or any other number shows off, where
    // SetValue would leave the state alone.
    ShowOn(*this, value != nullptr && value->GetUIControlValue() == 1.0f);
}

void GeneralButtonController::Disconnect()
{
    Unbind();
}

void GeneralButtonController::SetValue(Value* value, float uiValue)
{
    if (value != nullptr && value == BoundValue(0))
    {
        ShowSwitchValue(*this, uiValue);
    }
}

void GeneralButtonController::StateChanged(eBtnState state, unsigned long modifiers)
{
    ButtonView::StateChanged(state, modifiers);
    // Disabled states say nothing about the Value; without this test they would write 0 to it.
    if (state != kBtnStateOff && state != kBtnStateOn && !IsPressed(state))
    {
        return;
    }
    Value* value = BoundValue(0);
    // Pressing an off button sets 1 at once, and a release into on finds 1 and sends nothing;
    // falling back to off sets 0 again. No source is passed, so the button does not exempt itself
    // from the Value's callbacks.
    if (SetIfDifferent(value, IsOnState(state) ? 1.0f : 0.0f, UIModifierFlags(modifiers), nullptr) &&
        !fDontBroadcast)
    {
        value->BroadcastToHardware();
    }
}

void GeneralButtonController::SetEnable(bool enable, bool disabledShowsOff)
{
    fEnabled = enable;
    fDisabledShowsOff = disabledShowsOff;
    Inval();
}

void GeneralButtonController::Draw(ControlCanvas& canvas)
{
    CanvasSavedState saved(canvas);
    canvas.Clip(fPlacement.frame);
    const eBtnState s = GetStateWithEnabledStateApplied();
    Rect const& cell = fPlacement.Cell(s);
    // Slides the sheet so that the cell lands on the frame: with the frame at 2 and the cell at 40
    // the image is drawn at -38, and the clip hides its neighbours.
    canvas.DrawImage(fImage, Point{fPlacement.frame.x - cell.x, fPlacement.frame.y - cell.y});
    if (!fText.empty())
    {
        canvas.DrawString(fText, IsPressed(s) ? fPlacement.pressedTextRect : fPlacement.textRect,
                          Zorbine::kTextAlignCenter);
    }
}

// ---- GeneralButtonControllerSingleToStereo

bool GeneralButtonControllerSingleToStereo::EitherOn()
{
    for (size_t slot = 0; slot < 2; ++slot)
    {
        if (Value* v = BoundValue(slot); v != nullptr && v->GetUIControlValue() == 1.0f)
        {
            return true;
        }
    }
    return false;
}

void GeneralButtonControllerSingleToStereo::Connect(Value* first, Value* second)
{
    Bind({first, second});
    ShowOn(*this, EitherOn());
}

void GeneralButtonControllerSingleToStereo::SetValue(Value* value, float)
{
    if (value == nullptr || (value != BoundValue(0) && value != BoundValue(1)))
    {
        return;
    }
    // Both Values are read again instead of using the number passed: when one falls to 0 while the
    // other is still 1, the button stays on.
    ShowOn(*this, EitherOn());
    Inval();
}

void GeneralButtonControllerSingleToStereo::StateChanged(eBtnState state, unsigned long modifiers)
{
    ButtonView::StateChanged(state, modifiers);
    // Both sides get the same number. With 1 and 0 bound the button shows on, so a press sends 0
    // to both and only the first one changes.
    const float u = IsOnState(state) ? 1.0f : 0.0f;
    const unsigned long flags = UIModifierFlags(modifiers);
    bool sent = false;
    for (size_t slot = 0; slot < 2; ++slot)
    {
        // The call stands left of the or; the other way round, a first change would skip the
        // second Value.
        sent = SetIfDifferent(BoundValue(slot), u, flags, this) || sent;
    }
    if (sent && !DontBroadcast())
    {
        Value* commit = BoundValue(0) != nullptr ? BoundValue(0) : BoundValue(1);
        commit->BroadcastToHardware();
    }
}

// Draws the placed image with a 12-pixel gap cut out: columns 0 to 17 stay, and view columns 18 to
// 27 show columns 30 to 39.
void GeneralButtonControllerSingleToStereo::DrawOneThird(ControlCanvas& canvas)
{
    const eBtnState s = GetStateWithEnabledStateApplied();
    Rect const& cell = fPlacement.Cell(s);
    const Point origin{fPlacement.frame.x - cell.x, fPlacement.frame.y - cell.y};
    {
        CanvasSavedState saved(canvas);
        canvas.Clip(Rect{0, 0, 18, 20});
        canvas.DrawImage(fImage, origin);
    }
    CanvasSavedState saved(canvas);
    canvas.Clip(Rect{18, 0, 10, 20});
    canvas.DrawImage(fImage, Point{origin.x - 12, origin.y});
}

OneThirdButtonSingleToStereoLeft::OneThirdButtonSingleToStereoLeft()
    : GeneralButtonControllerSingleToStereo(GetSkinImage(kHalfButtons), kOneThirdButtonSize,
                                            kHalfButtonLeftPlacement)
{
}

void OneThirdButtonSingleToStereoLeft::Draw(ControlCanvas& canvas)
{
    DrawOneThird(canvas);
}

OneThirdButtonSingleToStereoRight::OneThirdButtonSingleToStereoRight()
    : GeneralButtonControllerSingleToStereo(GetSkinImage(kHalfButtons), kOneThirdButtonSize,
                                            kHalfButtonRightPlacement)
{
}

void OneThirdButtonSingleToStereoRight::Draw(ControlCanvas& canvas)
{
    DrawOneThird(canvas);
}

// ---- Colour buttons

GreenButton::GreenButton()
    : GeneralButtonController(GetSkinImage(kColorButtons), kColorButtonSize, kGreenColorButtonPlacement)
{
}

RedButton::RedButton()
    : GeneralButtonController(GetSkinImage(kColorButtons), kColorButtonSize, kRedColorButtonPlacement)
{
}

YellowButton::YellowButton()
    : GeneralButtonController(GetSkinImage(kColorButtons), kColorButtonSize, kYellowColorButtonPlacement)
{
}

// ---- FourStatePhaseButton

namespace
{
// One row per eState. Even rows are at rest and odd rows pressed, and each pressed row has the
// inversion of the rest row after it: row 1 inverts the left side as row 2 does, and row 7 neither
// side, like row 0.
struct PhaseLook
{
    bool left, right;
    Point sprite;
};

// Per state: the inversion of each side and where the sprite is drawn.
constexpr PhaseLook kPhaseLook[8] = {
    {false, false, {0, 0}}, {true, false, {-23, -20}}, {true, false, {-23, 0}}, {true, true, {-69, -20}},
    {true, true, {-69, 0}}, {false, true, {-46, -20}}, {false, true, {-46, 0}}, {false, false, {0, -20}},
};
} // namespace

FourStatePhaseButton::FourStatePhaseButton() : fImage(GetSkinImage(kPhaseFourState))
{
    SetDimensions(kSize);
}

bool FourStatePhaseButton::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void FourStatePhaseButton::Connect(Value* value)
{
    if (value == nullptr)
    {
        // The list is built before Bind empties the slots, so the Value in slot 0 is bound again;
        // a second Value is released, and mode and state stay.
        Bind({BoundValue(0)});
        return;
    }
    Bind({value});
    fMono = true;
    // One Value stands for both sides, so it shows as both or none and not as a single side.
    fState = value->GetUIControlValue() == 1.0f ? kBoth : kNone;
    Inval();
}

void FourStatePhaseButton::Connect(Value* left, Value* right)
{
    Bind({left, right});
    fMono = false;
    fState = GetStateFromBooleans(left != nullptr && left->GetUIControlValue() == 1.0f,
                                  right != nullptr && right->GetUIControlValue() == 1.0f);
    Inval();
}

void FourStatePhaseButton::Disconnect()
{
    Unbind();
}

FourStatePhaseButton::eState FourStatePhaseButton::GetStateFromBooleans(bool left, bool right)
{
    if (left && right)
    {
        return kBoth;
    }
    if (left)
    {
        return kLeft;
    }
    return right ? kRight : kNone;
}

// Pairs each pressed state with the rest state of the same inversion. SetValue uses it to keep a
// held button pressed when a matching change comes in; otherwise the next DoTrack inside would see
// a rest state and press again.
bool FourStatePhaseButton::StatesAreEquivalent(eState a, eState b)
{
    if (a == b)
    {
        return true;
    }
    auto pair = [&](eState x, eState y) { return (a == x && b == y) || (a == y && b == x); };
    return pair(kNone, kPressedFromRight) || pair(kPressedFromNone, kLeft) || pair(kPressedFromLeft, kBoth) ||
           pair(kPressedFromBoth, kRight);
}

void FourStatePhaseButton::SetValue(Value* value, float)
{
    if (value == nullptr)
    {
        return;
    }
    Value* left = BoundValue(0);
    Value* right = BoundValue(1);
    eState next;
    if (left != nullptr && right != nullptr)
    {
        if (value != left && value != right)
        {
            return;
        }
        next = GetStateFromBooleans(left->GetUIControlValue() == 1.0f, right->GetUIControlValue() == 1.0f);
    }
    else if (left != nullptr && value == left)
    {
        next = left->GetUIControlValue() == 1.0f ? kBoth : kNone;
    }
    else
    {
        return;
    }
    if (!StatesAreEquivalent(next, fState))
    {
        fState = next;
        Inval();
    }
}

// Press, drag and release all change the state through here. Each side is written only when it
// differs: from left to both, the left Value already holds 1 and only the right is set, and the
// release into both then sets nothing.
void FourStatePhaseButton::SetMyState(eState state, unsigned long modifiers)
{
    fState = state;
    const PhaseLook look = state < 8 ? kPhaseLook[state] : PhaseLook{false, false, {0, 0}};
    // A change of both sides carries the modifier keys (which may spread it to other channels);
    // a change of one side alone never does.
    const unsigned long flags = look.left == look.right ? UIModifierFlags(modifiers) : 0;
    const bool leftSent = SetIfDifferent(BoundValue(0), look.left ? 1.0f : 0.0f, flags, this);
    const bool rightSent = SetIfDifferent(BoundValue(1), look.right ? 1.0f : 0.0f, flags, this);
    if (leftSent || rightSent)
    {
        Value* commit = BoundValue(0) != nullptr ? BoundValue(0) : BoundValue(1);
        commit->BroadcastToHardware();
    }
    Inval();
}

void FourStatePhaseButton::DoClick(Zorbine::Point const&, unsigned long modifiers, bool)
{
    Press(modifiers);
}

// Only rest states react, so DoTrack may call this for each mouse move inside without stepping
// further.
void FourStatePhaseButton::Press(unsigned long modifiers)
{
    if (fMono)
    {
        if (fState == kNone || fState == kBoth)
        {
            // With one Value the single-side states are left out: none goes to the pressed state
            // whose row inverts both sides, setting 1, and both goes to the one whose row inverts
            // neither, setting 0.
            SetMyState(fState == kNone ? kPressedFromLeft : kPressedFromRight, modifiers);
        }
    }
    else if (fState == kNone || fState == kLeft || fState == kBoth || fState == kRight)
    {
        // Each pressed state follows its rest state, so a full round of clicks runs none, left,
        // both, right and none again.
        SetMyState(static_cast<eState>(fState + 1), modifiers);
    }
}

void FourStatePhaseButton::DoTrack(Zorbine::Point const& p, unsigned long modifiers)
{
    const Rect r = GetLocalRect();
    const bool inside = p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
    if (inside)
    {
        Press(modifiers);
        return;
    }
    if (fMono)
    {
        if (fState == kPressedFromLeft || fState == kPressedFromRight)
        {
            // Leaving the button takes the press back, Value included: in this mode, pressed from
            // left was entered from none.
            SetMyState(fState == kPressedFromLeft ? kNone : kBoth, modifiers);
        }
    }
    else if (fState == kPressedFromNone || fState == kPressedFromLeft || fState == kPressedFromBoth ||
             fState == kPressedFromRight)
    {
        // One back is the rest state the press started from; leaving after a press from none sets
        // the left Value to 0 again.
        SetMyState(static_cast<eState>(fState - 1), modifiers);
    }
}

void FourStatePhaseButton::DoMouseUp(unsigned long modifiers)
{
    if (fMono)
    {
        if (fState == kPressedFromLeft || fState == kPressedFromRight)
        {
            SetMyState(fState == kPressedFromLeft ? kBoth : kNone, modifiers);
        }
        return;
    }
    if (fState == kPressedFromNone || fState == kPressedFromLeft || fState == kPressedFromBoth ||
        fState == kPressedFromRight)
    {
        // Pressed from right is 7, and the remainder wraps 8 to none at 0.
        SetMyState(static_cast<eState>((fState + 1) % 8), modifiers);
    }
}

void FourStatePhaseButton::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void FourStatePhaseButton::Draw(ControlCanvas& canvas)
{
    canvas.DrawImage(fImage, fState < 8 ? kPhaseLook[fState].sprite : Point{0, 0});
}

// ---- TextButtonController

TextButtonController::TextButtonController(eButtonSize size)
    : fSize(size), fTextLayout(Zorbine::TextLayout::Create()), fImage(GetSkinImage(kTextButtons))
{
    fTextLayout->SetFont(Zorbine::kFontBoldCondensedLocalizable, 10);
    fTextLayout->SetColor(kRGBABlack70);
    switch (size)
    {
    case kSmall:
        SetDimensions(kTextButtonSizeSmall);
        break;
    case kMedium:
        SetDimensions(kTextButtonSizeMedium);
        break;
    case kLarge:
        SetDimensions(kTextButtonSizeLarge);
        break;
    default:
        break;
    }
}

TextButtonController::~TextButtonController() = default;

bool TextButtonController::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void TextButtonController::Connect(Value* value)
{
    Bind({value});
    SetState(value != nullptr && value->GetUIControlValue() != 0.0f ? kBtnStateOn : kBtnStateOff);
}

void TextButtonController::Disconnect()
{
    Unbind();
}

void TextButtonController::SetValue(Value* value, float uiValue)
{
    if (value != nullptr && value == BoundValue(0))
    {
        ShowSwitchValue(*this, uiValue);
    }
}

void TextButtonController::StateChanged(eBtnState state, unsigned long modifiers)
{
    ButtonView::StateChanged(state, modifiers);
    if (!IsOnState(state) && !IsOffState(state))
    {
        return;
    }
    Value* value = BoundValue(0);
    if (SetIfDifferent(value, IsOnState(state) ? 1.0f : 0.0f, UIModifierFlags(modifiers), nullptr))
    {
        value->BroadcastToHardware();
    }
}

// Gives the width of the button's left piece from its caption, growing by 4 pixels at a time. A
// caption of 50 gives ceil(43 / 4) = 11 and 4 * 11 + 16 = 60; in a view 64 wide the cap is 54. The
// result is never below 0.
int32_t TextButtonController::SplitFor(float captionWidth, float viewWidth)
{
    // A NaN would pass both limits below, and converting it to an integer is undefined.
    if (!std::isfinite(captionWidth))
    {
        captionWidth = 0;
    }
    const double steps = std::ceil((static_cast<double>(captionWidth) + 3 - 10) / 4);
    double split = 4 * steps + 16;
    const double most = std::trunc(static_cast<double>(viewWidth)) - 10;
    if (split > most)
    {
        split = most;
    }
    if (split < 0)
    {
        split = 0;
    }
    return static_cast<int32_t>(split);
}

namespace
{

// The width of a caption in the text buttons' one font, laid out once per text for the process:
// every strip's buttons carry the same few captions.
float TextButtonCaptionWidth(Zorbine::TextLayout& layout, UString const& text)
{
    static std::mutex guard;
    static std::map<std::u16string, float> widths;
    const std::u16string key(reinterpret_cast<char16_t const*>(text.data()), text.length());
    {
        std::lock_guard<std::mutex> hold(guard);
        auto found = widths.find(key);
        if (found != widths.end())
            return found->second;
    }
    // Measured outside the lock. Two threads may both measure a new caption, and emplace keeps the
    // first width. The layout must already hold the text, which is why SetString sets it first.
    const float width = layout.Width();
    std::lock_guard<std::mutex> hold(guard);
    widths.emplace(key, width);
    return width;
}

} // namespace

void TextButtonController::SetString(UString const& text)
{
    fTextLayout->SetText(text);
    fSplit = SplitFor(TextButtonCaptionWidth(*fTextLayout, text), GetDimensions().width);
}

void TextButtonController::SetEnable(bool enable)
{
    fEnabled = enable;
    Inval();
}

void TextButtonController::Draw(ControlCanvas& canvas)
{
    // The state's number picks the column of the sheet, so the order of eBtnState and the sheet
    // must agree.
    const float s = static_cast<float>(GetState());
    const float h = kTextButtonSizeLarge.height;
    const float w = GetLocalRect().width;
    const float split = static_cast<float>(fSplit);
    const float cell = fSize == kSmall    ? kTextButtonSizeSmall.width
                       : fSize == kMedium ? kTextButtonSizeMedium.width
                                          : kCellWidth;
    {
        CanvasSavedState saved(canvas);
        canvas.Clip(Rect{0, 0, split, h});
        canvas.DrawImage(fImage, Point{-kCellWidth * s, -h});
    }
    {
        CanvasSavedState saved(canvas);
        canvas.Clip(Rect{split, 0, w - split, h});
        // The right piece comes from the top row, moved further left by what a narrower button
        // lacks, so the cell's right edge meets the button's: a button 40 pixels narrower than
        // kCellWidth shifts by 40 more.
        canvas.DrawImage(fImage, Point{-kCellWidth * s - (kCellWidth - cell), 0});
    }
    Point at = kCaptionOrigin;
    if (IsPressed(GetState()))
    {
        at = Point{at.x + kClickOffset.x, at.y + kClickOffset.y};
    }
    canvas.DrawTextLayout(fTextLayout.get(), at);
}

// ---- TextButtonNumericController

void TextButtonNumericController::Connect(Value* value, long number)
{
    Bind({value});
    fNumber = number;
    fEnabled = value != nullptr;
    // Buttons with different numbers on one Value work as a choice: at 2, the button numbered 2 is
    // on and the one numbered 3 is off.
    ShowOn(*this, value != nullptr && value->GetUIControlValue() == static_cast<float>(number));
    Inval();
}

void TextButtonNumericController::Disconnect()
{
    // Released first, so that whatever SetState sets off finds no Value to change.
    Unbind();
    fNumber = -1;
    fEnabled = false;
    SetState(kBtnStateOff);
}

void TextButtonNumericController::SetValue(Value* value, float uiValue)
{
    if (value == nullptr || value != BoundValue(0))
    {
        return;
    }
    ShowOn(*this, uiValue == static_cast<float>(fNumber));
    Inval();
}

void TextButtonNumericController::StateChanged(eBtnState state, unsigned long modifiers)
{
    ButtonView::StateChanged(state, modifiers);
    if (!IsOnState(state) && !IsOffState(state))
    {
        return;
    }
    Value* value = BoundValue(0);
    // Switching the lit button off writes kNoSelection instead of 0, as 0 can itself be a button's
    // number; switching on writes this button's own number.
    const float target = IsOnState(state) ? static_cast<float>(fNumber) : kNoSelection;
    if (SetIfDifferent(value, target, UIModifierFlags(modifiers), nullptr))
    {
        value->BroadcastToHardware();
    }
}
