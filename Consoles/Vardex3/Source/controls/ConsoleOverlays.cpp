/*
 * Draws the glass glare laid over the console and runs the blinking solo lamp. A glare overlay
 * paints one skin picture; the LCD one first paints a dimmed message picked from a table by its
 * kind. The solo light registers with the Value that selects the mix bus and with the solo Values
 * of that bus's input strips. A change of bus swaps the whole set of solos, a change of a watched
 * solo rescans them, and both end by restarting or stopping the timer that flips the blink phase.
 * The two lamp classes only paint that state.
 */
#include "controls/ConsoleOverlays.h"

#include "model/Device.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

#include <algorithm>

namespace
{
constexpr Zorbine::FontID kOverlayFont = Zorbine::kFontBoldCondensedLocalizable;
constexpr unsigned long kOverlayPoints = 11;

// Device parameter 1: the mix bus the console shows. Bus-input parameter 1: the solo.
constexpr unsigned long kSelectedBusParameter = 1;
constexpr unsigned long kSoloParameter = 1;

struct MessageLines
{
    char const* headline[2];
    char const* further[3];
};

// The message kinds 1 to 5; a null ends a list.
constexpr MessageLines kMessages[5] = {
    {{"NotEnoughDSPResources", "ToEnableThisEffect"},
     {"PleaseDisableOtherChannel", "EffectsOrDisableOptical", "BanksToFreeUpResources"}},
    {{"NotEnoughDSPResources", "ToEnableThisEffect"},
     {"PleaseDisableOtherChannel", "EffectsToFreeUpResources", nullptr}},
    {{"EffectsNotAvailable", "At2xSampleRates"}, {nullptr, nullptr, nullptr}},
    {{"EffectsNotAvailable", "At4xSampleRates"}, {nullptr, nullptr, nullptr}},
    {{"ReverbOnlyAvailable", "At1xSampleRates"}, {nullptr, nullptr, nullptr}},
};

void DrawMessageLine(ControlCanvas& canvas, int line, char const* key)
{
    canvas.DrawString(Zorbine::LookupString(key),
                      Zorbine::Rect{49, LCDGlareOverlay::kMessageLineY[line - 1], 151, 11},
                      Zorbine::kTextAlignCenter);
}
} // namespace

// ---- Glare overlays

GlareOverlay::GlareOverlay(ConsolePngImageID picture, Zorbine::Size size)
    : fPicture(GetSkinImage(picture)), fWidth(size.width), fHeight(size.height)
{
    SetDimensions(size);
    EnableClickThrough(true);
}

bool GlareOverlay::SupportsFeature(ViewFeature feature)
{
    // Not feature 0: clicks fall through to the views beneath.
    return feature == kViewFeatureTransparent;
}

void GlareOverlay::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void GlareOverlay::Draw(ControlCanvas& canvas)
{
    canvas.DrawImage(fPicture, Zorbine::Point{0, 0});
}

ChannelGlareOverlay::ChannelGlareOverlay() : GlareOverlay(kChannelGlare, Zorbine::Size{74, 35}) {}

MeterGlareOverlay::MeterGlareOverlay() : GlareOverlay(kMeterGlare, Zorbine::Size{239, 53}) {}

LCDGlareOverlay::LCDGlareOverlay() : GlareOverlay(kLCDGlare, Zorbine::Size{250, 97}) {}

void LCDGlareOverlay::SetShowResourcesMessage(eResourcesMessage kind)
{
    fMessage = kind;
    Inval();
}

void LCDGlareOverlay::Draw(ControlCanvas& canvas)
{
    // Kind n uses row n - 1, so this check keeps kNoMessage from indexing before the table.
    if (fMessage >= 1 && fMessage <= 5)
    {
        MessageLines const& lines = kMessages[fMessage - 1];
        canvas.FillRect(Zorbine::Rect{FX::kLCDGlareDSPDimmerOffset.x, FX::kLCDGlareDSPDimmerOffset.y,
                                      FX::kLCDSize.width, FX::kLCDSize.height},
                        kRGBABlack70);
        canvas.SetupFont(kOverlayFont, kOverlayPoints, kThreshCPOrange);
        int line = 1;
        for (char const* key : lines.headline)
            DrawMessageLine(canvas, line++, key);
        if (lines.further[0] != nullptr)
        {
            canvas.SetupFont(kOverlayFont, kOverlayPoints, kRGBAPopupTitle);
            for (char const* key : lines.further)
                if (key != nullptr)
                    DrawMessageLine(canvas, line++, key);
        }
    }
    // The picture goes on last so that the glare lies over the dimmed message too.
    GlareOverlay::Draw(canvas);
}

// ---- Solo lights

SoloLight::SoloLight()
{
    SetupFont(kOverlayFont, kOverlayPoints, kRGBABlack70);
}

SoloLight::~SoloLight()
{
    Disconnect();
    Stop();
}

// Does not detach from Values bound earlier, so call Disconnect before connecting to another
// device.
void SoloLight::Connect(Device* device)
{
    fDevice = device;
    if (device == nullptr)
        return;
    fBusValue = device->GetDeviceValueByName(kSelectedBusParameter);
    if (fBusValue == nullptr)
        return;
    fBusValue->SetUIControl(this, true);
    ConnectSoloValues();
    Inval();
}

// fDevice stays set, but with fBusValue null ConnectSoloValues does nothing until the next
// Connect.
void SoloLight::Disconnect()
{
    DisconnectSoloValues();
    if (fBusValue != nullptr)
        fBusValue->DisconnectUIControl(this);
    fBusValue = nullptr;
    Inval();
}

void SoloLight::ConnectSoloValues()
{
    if (fDevice == nullptr || fBusValue == nullptr)
        return;
    // Converting a negative float to unsigned is undefined, so it is raised to 0 first; 2.0 gives
    // bus 2.
    const unsigned long bus = static_cast<unsigned long>(std::max(0.0f, fBusValue->GetUIControlValue()));
    if (bus >= fDevice->GetNumMixBusses())
        return;
    fAnySolo = false;
    // Bounded by the size of fSoloValues: with 128 strips only the first 96 would be watched.
    const unsigned long strips = std::min(fDevice->GetNumInputChannelStrips(), kMaxSoloValues);
    for (unsigned long i = 0; i < strips; ++i)
    {
        Value* solo = fDevice->GetBusInputChannelStripValueByName(bus, i, kSoloParameter, 0);
        fSoloValues[i] = solo;
        if (solo == nullptr)
            continue;
        solo->SetUIControl(this, true);
        if (solo->GetUIControlValue() != 0)
        {
            // Starting in the lit phase shows a solo at once instead of after the first timer
            // flip.
            fBlinkPhase = true;
            fAnySolo = true;
        }
    }
    RestartBlink();
    Inval();
}

void SoloLight::DisconnectSoloValues()
{
    for (Value*& solo : fSoloValues)
    {
        if (solo != nullptr)
            solo->DisconnectUIControl(this);
        solo = nullptr;
    }
    fAnySolo = false;
    Stop();
    Inval();
}

// Rereads every watched solo instead of trusting the one that changed, since others may still be
// on when it goes off. Returns whether the changed Value is one of them; empty slots are skipped,
// so null never matches. With no solo on, the phase keeps its old value, which is harmless because
// IsLit also needs fAnySolo.
bool SoloLight::ScanSolos(Value* changed)
{
    fAnySolo = false;
    bool watched = false;
    for (Value* solo : fSoloValues)
    {
        if (solo == nullptr)
            continue;
        watched = watched || solo == changed;
        if (solo->GetUIControlValue() != 0)
        {
            fBlinkPhase = true;
            fAnySolo = true;
        }
    }
    return watched;
}

// The scan has just set the phase to lit, so restarting gives the lamp a full second before its
// first flip, however late in the old period the change came.
void SoloLight::RestartBlink()
{
    if (fAnySolo)
    {
        SetInterval(kBlinkSeconds); // counts the period afresh
        Start();
    }
    else
    {
        Stop();
    }
}

void SoloLight::SetValue(Value* value, float)
{
    if (value != nullptr && value == fBusValue)
    {
        // Detach first: connecting overwrites the slots, and the old bus's solos would stay
        // registered with this control with no pointer left to release them.
        DisconnectSoloValues();
        ConnectSoloValues();
        return;
    }
    if (!ScanSolos(value))
        return;
    RestartBlink();
    Inval();
}

// Only forgets the pointer and makes no call on the dying Value; the emptied slot is skipped by
// later scans.
void SoloLight::ValueDestroyed(Value* value)
{
    if (value == fBusValue)
        fBusValue = nullptr;
    std::replace(fSoloValues.begin(), fSoloValues.end(), value, static_cast<Value*>(nullptr));
}

bool SoloLight::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

// One flip per second: lit for one second, dark for the next, so a full cycle takes two.
void SoloLight::DoTimerCallback()
{
    fBlinkPhase = !fBlinkPhase;
    Inval();
}

void SoloLight::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

SoloLightFX::SoloLightFX() : fLamp(GetSkinImage(kSoloLight)), fWell(GetSkinImage(kSoloWell))
{
    SetDimensions(kSoloWellSize);
}

void SoloLightFX::Draw(ControlCanvas& canvas)
{
    canvas.DrawImage(fWell, Zorbine::Point{0, 0});
    canvas.SetupFont(kOverlayFont, kOverlayPoints, kRGBABlack70);
    canvas.DrawString(Zorbine::LookupString("SOLO"), kSoloTextRect, Zorbine::kTextAlignCenter);
    if (IsLit())
        canvas.DrawImage(fLamp, kSoloLightOffset);
}

SoloLightLegacy::SoloLightLegacy() : fLamp(GetSkinImage(kSoloLightLegacy))
{
    SetDimensions(kSoloWellSize);
}

void SoloLightLegacy::Draw(ControlCanvas& canvas)
{
    {
        // The inner scope ends the clip before the text is drawn.
        CanvasSavedState saved(canvas);
        canvas.Clip(Zorbine::Rect{0, 0, kSoloWellSize.width, kSoloWellSize.height});
        // The picture holds the unlit and lit cells side by side, each 63 wide. Shifting it left
        // by 63 brings the lit cell into the clip, which hides the other one.
        canvas.DrawImage(fLamp, IsLit() ? Zorbine::Point{-kSoloWellSize.width, 0} : Zorbine::Point{0, 0});
    }
    canvas.SetupFont(kOverlayFont, kOverlayPoints, kRGBABlack70);
    canvas.DrawString(Zorbine::LookupString("SOLO"), kSoloTextRect, Zorbine::kTextAlignCenter);
}
