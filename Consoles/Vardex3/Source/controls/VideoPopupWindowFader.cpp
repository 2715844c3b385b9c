/*
 * Moves a content view's alpha up or down on timer ticks. A request sets the direction and starts
 * the timer; each tick applies a step, and the one that reaches the end stops the timer. The alpha
 * carries over between fades, so a reversal midway continues without a jump.
 */
#include "controls/VideoPopupWindowFader.h"

#include <algorithm>

namespace quellmar
{

PopupWindowFader::PopupWindowFader(Zorbine::View* content, bool shown)
    : fContent(content), fAlpha(shown ? 1.0f : 0.0f), fFadeState(shown ? kFadingIn : kHidden)
{
    if (fContent != nullptr)
    {
        fContent->SetAlpha(fAlpha);
        fContent->ShowHide(shown);
    }
}

PopupWindowFader::~PopupWindowFader()
{
    Stop();
}

void PopupWindowFader::Fade()
{
    if (fContent == nullptr)
        return;
    fContent->ShowHide(true);
    fFadeState = kFadingIn;
    SetInterval(kTimeInterval);
    Start();
}

void PopupWindowFader::UnFade()
{
    fFadeState = kFadingOut;
    SetInterval(kTimeInterval);
    Start();
}

void PopupWindowFader::ShowHideWithFade(bool show)
{
    const bool down = fFadeState == kHidden || fFadeState == kFadingOut;
    // A fader constructed as shown rests in kFadingIn without a running timer, so that state must
    // accept a hide request.
    const bool up = fFadeState == kFadingIn || fFadeState == kShown;
    if (show && down)
        Fade();
    else if (!show && up)
        UnFade();
}

void PopupWindowFader::DoTimerCallback()
{
    switch (fFadeState)
    {
    case kHidden:
    case kShown:
        Stop();
        return;
    case kFadingIn:
        fAlpha += kFadeInStep;
        if (fAlpha >= 1)
        {
            fFadeState = kShown;
            Stop();
        }
        break;
    case kFadingOut:
        fAlpha -= kFadeOutStep;
        if (!(fAlpha > 0))
        {
            if (fContent != nullptr)
                fContent->ShowHide(false);
            fFadeState = kHidden;
            Stop();
        }
        break;
    default:
        return;
    }
    // The last tick of a fade gets here too, so an overshoot such as 0.05 - 1/15 is applied as
    // exactly 0.
    fAlpha = std::clamp(fAlpha, 0.0f, 1.0f);
    if (fContent != nullptr)
    {
        fContent->SetAlpha(fAlpha);
        fContent->Inval();
    }
}

} // namespace quellmar
