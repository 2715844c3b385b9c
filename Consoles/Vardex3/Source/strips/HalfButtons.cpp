/*
 * Sets up the half-width buttons by handing the general button controllers their sprite, size and
 * cells; only the mono/stereo pair adds behaviour, its own rule for turning a number into a
 * selection.
 */
#include "strips/HalfButtons.h"

#include "controls/ConsoleSkin.h"

std::vector<RadioButton> const& HalfButtonsPlacement()
{
    // Built on the first call and kept from then on, so the returned reference stays valid. The
    // second button starts at 41, one pixel after the first ends.
    static const std::vector<RadioButton> placement{
        {.frame = {0, 0, 40, 20},
         .hitRect = {0, 0, 40, 20},
         .unselectedCell = {0, 0, 40, 20},
         .selectedCell = {40, 0, 40, 20},
         .pressedCell = {120, 0, 40, 20}},
        {.frame = {41, 0, 40, 20},
         .hitRect = {41, 0, 40, 20},
         .unselectedCell = {0, 20, 40, 20},
         .selectedCell = {40, 20, 40, 20},
         .pressedCell = {120, 20, 40, 20}},
    };
    return placement;
}

HalfButtonLeft::HalfButtonLeft()
    : GeneralButtonController(GetSkinImage(kHalfButtons), kHalfButtonSize, kHalfButtonLeftPlacement)
{
}

HalfButtonRight::HalfButtonRight()
    : GeneralButtonController(GetSkinImage(kHalfButtons), kHalfButtonSize, kHalfButtonRightPlacement)
{
}

MonoStereoButtons::MonoStereoButtons() : RadioButtonsController(GetSkinImage(kHalfButtons), kHalfButtonsSize)
{
    SetRadioPlacement(HalfButtonsPlacement());
}

void MonoStereoButtons::SetValue(Value* value, float uiValue)
{
    // A number from another Value returns before the redraw.
    if (value == nullptr || value != BoundValue(0))
        return;
    if (uiValue == 1)
        SetState(1);
    else if (uiValue == 0)
        SetState(0);
    Inval();
}
