#pragma once
#include "controls/ButtonView.h"

#include "UI/UITypes.h"

namespace Zorbine
{
class PngImage;
}

// The button of a pop-up menu: a momentary button that draws one picture at its top-left corner,
// whatever its state; without one, the skin's small triangle.
class MenuButton : public ButtonView
{
public:
    MenuButton();
    MenuButton(Zorbine::PngImage const* image, Zorbine::Size size);
    void Draw(ControlCanvas& canvas) override;

private:
    Zorbine::PngImage const* fImage = nullptr;
};
