#pragma once
// Making the strips' controls: each is created, placed in the strip and shown or hidden in one
// call, so that a strip's constructor reads as its layout table.
#include "UI/View.h"

#include <memory>
#include <utility>

class GeneralKnobWithStringController;
class TextButtonController;
class TextButtonNumericController;

template <class Control, class... Args>
std::unique_ptr<Control> PlaceNew(Zorbine::View* parent, Zorbine::Point const& at, bool shown, Args&&... args)
{
    auto control = std::make_unique<Control>(std::forward<Args>(args)...);
    control->PlaceInView(parent, at);
    control->ShowHide(shown);
    return control;
}

// An 82 x 20 text button with the localised caption of a key.
std::unique_ptr<TextButtonController> MakeTextButton(Zorbine::View* parent, char const* key,
                                                     Zorbine::Point const& at, bool shown = true);
// The FOCUS button: it selects its own number and cannot be clicked off.
std::unique_ptr<TextButtonNumericController> MakeFocusButton(Zorbine::View* parent, Zorbine::Point const& at);
// An 82 x 43 knob panel with a well, the localised name of a key in 8 points.
std::unique_ptr<GeneralKnobWithStringController> MakeSendKnob(Zorbine::View* parent, char const* key,
                                                              Zorbine::Point const& at);
