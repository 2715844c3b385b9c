#pragma once
// The half-width buttons of the input strip: the left and right phase buttons of a stereo pair
// and the MONO/STEREO pair of radio buttons, all drawn from the "HalfButtons" sprite.
#include "controls/RadioButtons.h"
#include "controls/ValueButtons.h"

#include <vector>

constexpr Zorbine::Size kHalfButtonsSize{81, 20};

// MONO (index 0, UI value 0) and STEREO (index 1, UI value 1).
std::vector<RadioButton> const& HalfButtonsPlacement();

class HalfButtonLeft : public GeneralButtonController
{
public:
    HalfButtonLeft();
};

class HalfButtonRight : public GeneralButtonController
{
public:
    HalfButtonRight();
};

class MonoStereoButtons : public RadioButtonsController
{
public:
    MonoStereoButtons();
    using RadioButtonsController::SetValue;
    // Exactly 1 selects STEREO, exactly 0 MONO; any other number keeps the selection. Redraws.
    void SetValue(Value* value, float uiValue) override;
};
