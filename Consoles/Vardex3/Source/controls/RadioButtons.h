#pragma once
// Groups of mutually exclusive buttons: RadioButtons draws any number of buttons from one sprite
// and reports the chosen index at the press; RadioButtonsController binds a group to a Value whose
// UI value is the chosen index; ButtonRadioSet makes two separate buttons one choice of a Value
// (0 the first, 1 the second).
#include "controls/ButtonView.h"
#include "controls/ControlCanvas.h"
#include "controls/ValueBinding.h"

#include "UI/PngImage.h"
#include "UI/View.h"

#include <cstdint>
#include <vector>

// One button of a group, in the group view's coordinates (the cells in the sprite's; only their
// origins are used).
struct RadioButton
{
    Zorbine::Rect frame;   // drawing is clipped to it; the sprite is placed from its origin
    Zorbine::Rect hitRect; // a click inside (edges included) chooses the button
    Zorbine::Rect unselectedCell;
    Zorbine::Rect selectedCell;
    Zorbine::Rect pressedCell; // selected with the mouse held down on it
};

class RadioButtons;

class RadioButtonsClient
{
public:
    virtual ~RadioButtonsClient() = default;
    virtual void RadioStateChanged(RadioButtons* group, unsigned long index, unsigned long modifiers) = 0;
};

class RadioButtons : public Zorbine::View
{
public:
    static constexpr float kDisabledAlpha = 0.6f;

    RadioButtons(Zorbine::PngImage const* image, Zorbine::Size size);

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    // A choice made by the mouse (the selection already set to it); tells the client by default.
    virtual void StateChanged(unsigned long index, unsigned long modifiers);
    void Draw(ControlCanvas& canvas);

    // Replaces the buttons; the selection stays as it was.
    void SetRadioPlacement(std::vector<RadioButton> const& placements) { fPlacements = placements; }
    std::vector<RadioButton> const& GetRadioPlacement() const { return fPlacements; }
    // Selects a button and redraws; an index naming no button is ignored. The client is not told.
    void SetState(unsigned long index);
    void SetClient(RadioButtonsClient* client) { fClient = client; }
    void EnableRadioButtons(bool enable) { fEnabled = enable; }

    unsigned long GetSelected() const { return fSelected; }
    bool IsPressed() const { return fPressed; }
    bool IsRadioEnabled() const { return fEnabled; }

    // A UI value as a button index: truncated, not-a-number and negatives as 0, 2^32 and more as
    // the largest 32-bit index.
    static unsigned long IndexFromUIValue(float uiValue);

private:
    static bool Hits(Zorbine::Rect const& r, Zorbine::Point const& p);

    std::vector<RadioButton> fPlacements;
    Zorbine::Size fSize;
    unsigned long fSelected = 0;
    RadioButtonsClient* fClient = nullptr;
    bool fPressed = false;
    bool fEnabled = true;
    Zorbine::PngImage const* fImage;
};

class RadioButtonsController : public RadioButtons, public ValueBinding
{
public:
    using RadioButtons::RadioButtons;

    // Binds the group (none unbinds it), releasing the Value bound before, and selects the Value's
    // index (0 without a Value).
    void Connect(Value* value);
    void Disconnect();
    void SetValue(Value* value, float uiValue) override;
    // Sets the bound Value to the chosen index and commits; the client is not told.
    void StateChanged(unsigned long index, unsigned long modifiers) override;
};

class ButtonRadioSet : public ValueBinding, public ButtonClient
{
public:
    // The set becomes the client of both buttons (either may be null).
    ButtonRadioSet(ButtonView* first, ButtonView* second);

    // Binds the set (none unbinds it), releasing the Value bound before; the second button shows
    // on when the Value's index is not 0.
    void Connect(Value* value);
    void Disconnect();
    // A disabled set ignores its buttons and its Value.
    void Enable(bool enable) { fEnabled = enable; }
    void SetValue(Value* value, float uiValue) override;
    void ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long modifiers) override;

private:
    // Shows the second (or the first) button on and the other off, without calling back.
    void ShowChoice(bool second);

    bool fEnabled = true;
    ButtonView* fFirst;
    ButtonView* fSecond;
};
