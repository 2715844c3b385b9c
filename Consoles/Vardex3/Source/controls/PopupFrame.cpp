/*
 * Dims a parent view, fades a centred pop-up in and out over it, and runs the pop-up's buttons.
 * ModalFader switches at once, whereas PopupWindowFader works by state: Fade and UnFade set the
 * direction and start the timer, and DoTimerCallback moves the alpha until the pop-up is shown or
 * removed. The modal fader has to be placed before the pop-up, or it would cover it. A button
 * follows the pointer from DoClick to DoMouseUp and tells its client only if it is released while
 * pressed.
 */
#include "controls/PopupFrame.h"

#include "controls/ConsoleSkin.h"

#include "XML/XMLSerializableUtils.h"

#include <algorithm>

namespace
{

// One axis of the centring: the parent's whole extent (never negative) less the pop-up's, halved,
// one added, never negative, truncated.
float CenteredAxis(float parent, float size)
{
    // A parent of 400.6 and a pop-up of 101 give 400, then 150.5, then 150. A pop-up larger than
    // its parent would start at a negative position and is held at 0.
    const float whole = static_cast<float>(static_cast<long>(std::max(parent, 0.0f)));
    const float origin = std::max((whole - size) / 2.0f + 1.0f, 0.0f);
    return static_cast<float>(static_cast<long>(origin));
}
} // namespace

// ---- ModalFader

ModalFader::ModalFader(Zorbine::View* parent) : fParent(parent) {}

bool ModalFader::SupportsFeature(ViewFeature feature)
{
    // Takes the clicks, so the console views behind get none; never the key focus.
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void ModalFader::Fade()
{
    if (fParent == nullptr)
    {
        return;
    }
    PlaceInView(fParent, 0, 0);
    // The size is read at each Fade, so the dimming covers the parent as it is now.
    SetDimensions(fParent->GetDimensions());
    ShowHide(true);
    fActive = 1;
    Inval();
}

void ModalFader::UnFade()
{
    RemoveFromSuperview();
    fActive = 0;
    if (fParent != nullptr)
    {
        // The parent has to repaint the area the dimming covered, since this view is no longer in
        // it.
        fParent->Inval();
    }
    Inval();
}

void ModalFader::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void ModalFader::Draw(ControlCanvas& canvas)
{
    if (IsActive())
    {
        canvas.FillRect(GetLocalRect(), Zorbine::RGBAColor{0, 0, 0, fFillAlpha});
    }
}

// ---- PopupWindowFader

PopupWindowFader::PopupWindowFader(Zorbine::View* parent, Zorbine::Size size) : fSize(size), fParent(parent)
{
    SetAlpha(0);
}

PopupWindowFader::~PopupWindowFader()
{
    // The timer must not call back into a destroyed object.
    Stop();
}

Zorbine::Point PopupWindowFader::CenteredOrigin(Zorbine::Size parent, Zorbine::Size size)
{
    return Zorbine::Point{CenteredAxis(parent.width, size.width), CenteredAxis(parent.height, size.height)};
}

void PopupWindowFader::Fade()
{
    if (fParent == nullptr)
    {
        return;
    }
    // Placed last, the pop-up lies above the modal fader placed just before.
    PlaceInView(fParent, CenteredOrigin(fParent->GetDimensions(), fSize));
    SetDimensions(fSize);
    ShowHide(true);
    // The alpha is kept: a pop-up still fading out turns back from where it is.
    fFadeState = kFadingIn;
    SetInterval(kTimeInterval);
    Start();
}

void PopupWindowFader::UnFade()
{
    // The pop-up stays in its parent until the timer has brought the alpha down to 0, so a Fade
    // before then can still reverse it.
    fFadeState = kFadingOut;
    SetInterval(kTimeInterval);
    Start();
}

void PopupWindowFader::ReCenter()
{
    if (fParent != nullptr)
    {
        // Uses the parent's present dimensions, so call this after the parent has changed size.
        MoveTo(CenteredOrigin(fParent->GetDimensions(), fSize));
    }
}

void PopupWindowFader::DoTimerCallback()
{
    switch (fFadeState)
    {
    // A tick in a resting state only stops the timer and repaints nothing.
    case kHidden:
    case kShown:
        Stop();
        return;
    case kFadingIn:
        fAlpha += kOpacityStep;
        if (fAlpha >= 1)
        {
            fFadeState = kShown;
            Stop();
        }
        break;
    case kFadingOut:
        fAlpha -= kOpacityStep;
        // Written as a negation so that a NaN alpha also ends the fade.
        if (!(fAlpha > 0))
        {
            RemoveFromSuperview();
            if (fParent != nullptr)
            {
                fParent->Inval();
            }
            fFadeState = kHidden;
            Stop();
        }
        break;
    default:
        return;
    }
    // The last step may overshoot, say to 1.05 or -0.05, and is cut back to 1 or 0 here. The
    // finished fades leave the switch with break so that this final alpha is applied too.
    fAlpha = std::clamp(fAlpha, 0.0f, 1.0f);
    SetAlpha(fAlpha);
    Inval();
}

// ---- OSButton

OSButton::OSButton(Zorbine::PngImage const* picture, Zorbine::Size size, OSButtonPlacement placement)
    : fPlacement(placement), fPicture(picture)
{
    SetDimensions(size);
}

OSButtonPopupOK::OSButtonPopupOK()
    : OSButton(GetSkinImage(kPopupButtons), kPopupButtonSize, kPopupButtonPlacement)
{
}

// Shares picture, size and placement with the OK button, so on screen the caption has to tell them
// apart.
OSButtonPopupCancel::OSButtonPopupCancel()
    : OSButton(GetSkinImage(kPopupButtons), kPopupButtonSize, kPopupButtonPlacement)
{
}

bool OSButton::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void OSButton::SetEnable(bool enable)
{
    fEnabled = enable;
    Inval();
}

void OSButton::DoClick(Zorbine::Point const&, unsigned long, bool)
{
    if (fEnabled)
    {
        fPressed = true;
        Inval();
    }
}

void OSButton::DoTrack(Zorbine::Point const& p, unsigned long)
{
    const Zorbine::Rect r = GetLocalRect();
    // Here p is a position in the view, not a movement as in PanView. Edges count as inside, and
    // an empty rectangle contains nothing.
    const bool inside = r.width > 0 && r.height > 0 && p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y &&
                        p.y <= r.y + r.height;
    // Dragging off the button releases it and dragging back presses it again, with a redraw only
    // on a change.
    if (inside != fPressed)
    {
        fPressed = inside;
        Inval();
    }
}

void OSButton::DoMouseUp(unsigned long modifiers)
{
    // A release outside the button cancels the click, because DoTrack has cleared the flag by
    // then.
    if (!fPressed)
    {
        return;
    }
    fPressed = false;
    Inval();
    // The enabled flag is tested again, as the button may have been disabled while held. The call
    // comes last, so nothing here touches the button after the client has acted.
    if (fClient != nullptr && fEnabled)
    {
        fClient->OSButtonClicked(this, modifiers);
    }
}

void OSButton::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void OSButton::Draw(ControlCanvas& canvas)
{
    Zorbine::Rect const& cell = fPressed ? fPlacement.pressed : fPlacement.normal;
    Zorbine::Rect const& caption = fPressed ? fPlacement.captionPressed : fPlacement.captionNormal;
    if (!fEnabled)
    {
        canvas.SetAlpha(kButtonDisabledAlpha);
    }
    // Both states lie in one picture, which is moved so that the wanted cell starts at the view's
    // origin: a cell at x 80 puts the picture at -80.
    canvas.DrawImage(fPicture, Zorbine::Point{0.0f - cell.x, 0.0f - cell.y}); // no negative zero
    if (!fCaption.empty())
    {
        canvas.DrawString(fCaption, caption, Zorbine::kTextAlignCenter);
    }
}

void SetUpPopupButton(OSButton& button, Zorbine::View* popup, Zorbine::Point offset, char const* captionKey,
                      OSButtonClient* client)
{
    button.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 12, kRGBAWhite);
    button.SetText(Zorbine::LookupString(captionKey));
    button.PlaceInView(popup, offset);
    button.ShowHide(true);
    // Until a client is set, DoMouseUp has nobody to tell and a click has no effect beyond the
    // pressed look.
    button.SetClient(client);
}
