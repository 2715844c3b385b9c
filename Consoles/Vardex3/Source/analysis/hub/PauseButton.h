// The small pause button of the analysis windows: a two-state sprite button that blinks (hidden
// one second, shown the next) while it is on, that is while the window's display is paused. Its
// owner learns of every state change the user makes as its ButtonClient.
#pragma once

#include "controls/ButtonView.h"

#include "controls/ControlTimer.h"

namespace Zorbine
{
class PngImage;
}

// The blink runs on a control timer (a framework timer that a test can drive on its own clock).
class PauseButton : public ButtonView, public ControlTimer
{
public:
    static constexpr double kBlinkInterval = 1.0; // seconds shown, then seconds hidden

    PauseButton();
    ~PauseButton() override;

    bool SupportsFeature(ViewFeature feature) override;
    void Draw(ControlCanvas& canvas) override;
    void StateChanged(eBtnState state, unsigned long modifiers) override;
    void DoTimerCallback() override;

    // The left edge of the sprite frame that shows a state.
    static float FrameLeft(eBtnState state);
    bool GetBlinking() const { return fBlinking; }
    bool GetVisibleNow() const { return fVisible; }

private:
    Zorbine::PngImage* fImage;
    bool fBlinking = false;
    bool fVisible = true;
};
