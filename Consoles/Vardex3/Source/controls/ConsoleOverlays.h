#pragma once
// Click-through glass-glare overlays laid over parts of the console window (the LCD one can also
// show a dimmed message about DSP resources or sample-rate limits), and the solo lights, which
// blink once a second while any input strip is soloed on the mix bus the console shows.
#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/ControlTimer.h"

#include "model/UIControl.h"

#include "UI/PngImage.h"
#include "UI/View.h"

#include <array>
#include <cstdint>

class Device;
class Value;

class GlareOverlay : public Zorbine::View
{
public:
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    virtual void Draw(ControlCanvas& canvas);

protected:
    GlareOverlay(ConsolePngImageID picture, Zorbine::Size size);

    Zorbine::PngImage* fPicture;
    float fWidth;
    float fHeight;
};

class ChannelGlareOverlay : public GlareOverlay
{
public:
    ChannelGlareOverlay();
};

class MeterGlareOverlay : public GlareOverlay
{
public:
    MeterGlareOverlay();
};

class LCDGlareOverlay : public GlareOverlay
{
public:
    enum eResourcesMessage : uint32_t
    {
        kNoMessage = 0,
        kNotEnoughResourcesOptical = 1,
        kNotEnoughResources = 2,
        kNotAt2xRates = 3,
        kNotAt4xRates = 4,
        kReverbOnlyAt1x = 5
    };
    // Where line n (1 to 5) of a message is centred: (49, y, 151, 11).
    static constexpr float kMessageLineY[5] = {17, 31, 46, 60, 74};

    LCDGlareOverlay();

    void SetShowResourcesMessage(eResourcesMessage kind);
    eResourcesMessage GetShowResourcesMessage() const { return fMessage; }
    void Draw(ControlCanvas& canvas) override;

private:
    eResourcesMessage fMessage = kNoMessage;
};

class SoloLight : public UIControl, public Zorbine::View, public ControlTimer
{
public:
    static constexpr unsigned long kMaxSoloValues = 96;
    static constexpr double kBlinkSeconds = 1.0;

    ~SoloLight() override;

    void SetValue(Value* value, float uiValue) override;
    void ValueDestroyed(Value* value) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoTimerCallback() override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    virtual void Draw(ControlCanvas& canvas) = 0;

    // Watches the solos of the device's selected mix bus (device parameter 1).
    void Connect(Device* device);
    void Disconnect();
    void ConnectSoloValues();
    void DisconnectSoloValues();

    bool GetAnySolo() const { return fAnySolo; }
    bool GetBlinkPhase() const { return fBlinkPhase; }
    // The lamp is lit.
    bool IsLit() const { return fAnySolo && fBlinkPhase; }

protected:
    SoloLight();

private:
    // Scans the watched solos: any solo, and the blink phase set when one is on.
    bool ScanSolos(Value* changed);
    void RestartBlink();

    bool fAnySolo = false;
    bool fBlinkPhase = false;
    Value* fBusValue = nullptr;
    std::array<Value*, kMaxSoloValues> fSoloValues{};
    Device* fDevice = nullptr;
};

class SoloLightFX : public SoloLight
{
public:
    static constexpr Zorbine::Size kSoloWellSize{50, 20};
    static constexpr Zorbine::Rect kSoloTextRect{2, 5, 30, 10};
    static constexpr Zorbine::Point kSoloLightOffset{33, 5};

    SoloLightFX();
    void Draw(ControlCanvas& canvas) override;

private:
    Zorbine::PngImage* fLamp; // "SoloLight"
    Zorbine::PngImage* fWell; // "SoloWell"
};

class SoloLightLegacy : public SoloLight
{
public:
    static constexpr Zorbine::Size kSoloWellSize{63, 37};
    static constexpr Zorbine::Rect kSoloTextRect{12.5f, 13.5f, 38.5f, 9.5f};

    SoloLightLegacy();
    void Draw(ControlCanvas& canvas) override;

private:
    Zorbine::PngImage* fLamp; // "SoloLightLegacy": unlit and lit cells of 63 x 37
};
