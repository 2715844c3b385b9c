/*
 * Draws a button from one frame of a sprite strip and makes it blink in its on states.
 * StateChanged starts or stops the timer, each timer call flips fVisible, and Draw paints nothing
 * during the hidden half.
 */
#include "hub/PauseButton.h"

#include "analysis/AnalysisConstants.h"
#include "controls/ConsoleSkin.h"

#include "UI/PngImage.h"

PauseButton::PauseButton() : fImage(Zorbine::PngImage::GetPngImage(GetImageName(kPauseButton)))
{
    SetDimensions(kPauseButtonSize);
}

PauseButton::~PauseButton()
{
    Stop();
}

bool PauseButton::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

// Disabled states borrow the frames of the pressed ones; off takes the first frame.
float PauseButton::FrameLeft(eBtnState state)
{
    switch (state)
    {
    case kBtnStateOn:
        return 10;
    case kBtnStatePressedWhileOn:
    case kBtnStateDisabledOff:
        return 20;
    case kBtnStatePressedWhileOff:
    case kBtnStateDisabledOn:
        return 30;
    default:
        return 0;
    }
}

void PauseButton::StateChanged(eBtnState state, unsigned long modifiers)
{
    ButtonView::StateChanged(state, modifiers);
    switch (state)
    {
    case kBtnStateOff:
    case kBtnStatePressedWhileOn:
    case kBtnStateDisabledOff:
        // Pressing a lit button already ends the blink, and fVisible is set again so that it
        // cannot stay hidden.
        if (fBlinking)
        {
            fBlinking = false;
            fVisible = true;
            Stop();
        }
        break;
    case kBtnStateOn:
    case kBtnStatePressedWhileOff:
    case kBtnStateDisabledOn:
        // The press starts the blink; the on state that follows finds it running and leaves its
        // rhythm alone.
        if (!fBlinking)
        {
            fBlinking = true;
            fVisible = true;
            SetInterval(kBlinkInterval);
            Start();
        }
        break;
    }
}

void PauseButton::DoTimerCallback()
{
    fVisible = !fVisible;
    Inval();
}

void PauseButton::Draw(ControlCanvas& canvas)
{
    if (!fVisible)
        return;
    CanvasSavedState saved(canvas);
    canvas.Clip(Zorbine::Rect{0, 0, kPauseButtonSize.width, kPauseButtonSize.height});
    // Offset -20 brings the frame at 20 to the left edge, and the clip cuts off its neighbours.
    canvas.DrawImage(fImage, Zorbine::Point{-FrameLeft(GetState()), 0});
}
