/*
 * Builds the strips' standard controls on PlaceNew, which creates, places and shows or hides a
 * control before the caption and options are set here. The caller becomes the sole owner, so
 * dropping the returned pointer destroys the control.
 */
#include "strips/StripParts.h"

#include "controls/Knobs.h"
#include "controls/ValueButtons.h"

#include "XML/XMLSerializableUtils.h"

std::unique_ptr<TextButtonController> MakeTextButton(Zorbine::View* parent, char const* key,
                                                     Zorbine::Point const& at, bool shown)
{
    // With shown false the button is still made and placed, only hidden, so the result can be
    // captioned and shown later.
    auto button = PlaceNew<TextButtonController>(parent, at, shown, TextButtonController::kLarge);
    button->SetString(Zorbine::LookupString(key));
    return button;
}

std::unique_ptr<TextButtonNumericController> MakeFocusButton(Zorbine::View* parent, Zorbine::Point const& at)
{
    auto button = PlaceNew<TextButtonNumericController>(parent, at, true, TextButtonController::kLarge);
    button->SetString(Zorbine::LookupString("FOCUS"));
    button->SetAllowClickToOffState(false);
    return button;
}

std::unique_ptr<GeneralKnobWithStringController> MakeSendKnob(Zorbine::View* parent, char const* key,
                                                              Zorbine::Point const& at)
{
    // Starts visible; a caller that wants it hidden has to hide it afterwards.
    auto knob = PlaceNew<GeneralKnobWithStringController>(parent, at, true,
                                                          GeneralKnobWithStringController::kSizeNormal);
    knob->SetName(Zorbine::LookupString(key));
    knob->SetFontSize(8);
    knob->SetDrawWell(true);
    return knob;
}
