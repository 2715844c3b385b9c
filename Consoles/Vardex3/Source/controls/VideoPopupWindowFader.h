#pragma once
// The video setup application's form of the pop-up fader: a timer that fades a content view it
// is given in and out. Unlike the console's fader (controls/PopupFrame.h) it places nothing: the
// content stays where its owner put it and is only shown, hidden and made more or less opaque;
// it fades in by a third and out by a fifteenth per tick of 1/30 second, and a fade-out ends with
// the content hidden rather than taken out of its parent.
#include "UI/Timer.h"
#include "UI/View.h"

#include <cstdint>

namespace quellmar
{

class PopupWindowFader : private Zorbine::Timer
{
public:
    enum FadeState : int32_t
    {
        kHidden = 0, // timer stopped
        kFadingIn = 1,
        kShown = 2, // timer stopped
        kFadingOut = 3,
    };

    static constexpr double kTimeInterval = 1.0 / 30; // seconds per tick
    static constexpr float kFadeInStep = 1.0f / 3;    // alpha per tick
    static constexpr float kFadeOutStep = 1.0f / 15;

    // shown: the content starts opaque and shown, in state 1 (the timer is not started); else
    // transparent and hidden, in state 0. The content is not owned; null is allowed.
    PopupWindowFader(Zorbine::View* content, bool shown);
    ~PopupWindowFader() override;

    // With a content view: shows it and fades it in from its current alpha.
    void Fade();
    // Fades it out from its current alpha; it is hidden when the fade ends.
    void UnFade();
    // A show request in state 0 or 3 fades in, a hide request in state 1 or 2 fades out; any
    // other request does nothing.
    void ShowHideWithFade(bool show);
    // One tick of the fade.
    void DoTimerCallback() override;

    FadeState GetFadeState() const { return static_cast<FadeState>(fFadeState); }
    float GetFadeAlpha() const { return fAlpha; }
    Zorbine::View* GetContent() const { return fContent; }

private:
    Zorbine::View* fContent;
    float fAlpha;
    int32_t fFadeState;
};

} // namespace quellmar
