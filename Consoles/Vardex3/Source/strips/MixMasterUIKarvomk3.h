#pragma once
// The master strip of the mix shown in the MIXES row: the bus name, a top part chosen by the
// model (the USB family's routing lamps; the Sorvik's FOCUS and output-name label; elsewhere FOCUS
// and the output-pair menu), the reverb send and return knobs on reverb models, the bus fader,
// meter and mute. MixRoutingIndicatorNapril is the lamp panel: where the mix goes (Main, Line,
// Phones, the computer).
#include "strips/MixStripParts.h"

#include "model/UIControl.h"

#include "UI/ChainOfCommand.h"
#include "UI/Path.h"
#include "UI/PngImage.h"
#include "UI/View.h"

#include <array>
#include <cstdint>
#include <memory>

class BusInputLevel;
class ChannelNameStaticView;
class ChannelNameView;
class ControlCanvas;
class Device;
class FaderView;
class MixAssignMenu;
class ScopeTextView;
class SmallKnobController;
class TextButtonNumericController;
class Value;
class YellowButton;

class MixRoutingIndicatorNapril : public UIControl, public Zorbine::View
{
public:
    enum eLamp : uint32_t
    {
        kMain = 0,
        kLine = 1,
        kPhones = 2,
        kToHost = 3
    };
    static constexpr Zorbine::Size kSize{81, 77};

    explicit MixRoutingIndicatorNapril(Device* device);
    ~MixRoutingIndicatorNapril() override;

    // ^UIControl: a change of one of the seven assignments recomputes the lamps.
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    // ^Zorbine::View
    void DoDraw(Zorbine::DrawingContext& context) override;

    void Connect(unsigned long mix);
    void Disconnect();
    // Recomputes the lamps (DevTypes 15 and 21 only) and redraws.
    void Update();

    bool IsLit(eLamp lamp) const { return fLit[lamp]; }
    ScopeTextView& Label(eLamp lamp) { return *fLabels[lamp]; }
    // The lamp picture's offset for a lamp: the lit cell at x 57, the dark one at 47.
    Zorbine::Point LampImageOrigin(eLamp lamp) const;

private:
    bool IsBound(Value* value) const;

    std::array<std::unique_ptr<ScopeTextView>, 4> fLabels;
    Zorbine::Path fOutline;
    Device* fDevice;
    std::array<Value*, 4> fHostInputs{};
    std::array<Value*, 3> fOutputs{};
    uint32_t fMix = 0;
    std::array<bool, 4> fLit{};
    Zorbine::PngImage const* fLamp;
};

class MixMasterUIKarvomk3 : public Zorbine::View, public Zorbine::RequestHandler, public UIControl
{
public:
    enum eKind : uint32_t
    {
        kAssignMenu = 0,
        kRoutingIndicator = 1,
        kOutputNameLabel = 2
    };

    MixMasterUIKarvomk3(Zorbine::RequestHandler* parent, Device* device, Zorbine::View* parentView);
    ~MixMasterUIKarvomk3() override;

    // ^Zorbine::View
    void DoDraw(Zorbine::DrawingContext& context) override;
    // ^UIControl: the bus assignment re-binds FOCUS; the reverb split dims the return knob.
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;

    void Connect(unsigned long mix);
    void Disconnect();
    void Draw(ControlCanvas& canvas);

    eKind GetKind() const { return fKind; }
    uint32_t GetMeterRange() const { return fMeterRange; }
    float SendAlpha() const { return fSendAlpha; }
    float ReturnAlpha() const { return fReturnAlpha; }
    Value* GetAssignValue() const { return fAssign; }

    ChannelNameView& NameView() { return *fName; }
    TextButtonNumericController* FocusButton() { return fFocus.get(); }
    MixAssignMenu* AssignMenu() { return fAssignMenu.get(); }
    ChannelNameStaticView* OutputNameLabel() { return fOutputName.get(); }
    MixRoutingIndicatorNapril* RoutingIndicator() { return fRouting.get(); }
    SmallKnobController* ReverbSendKnob() { return fSend.get(); }
    SmallKnobController* ReverbReturnKnob() { return fReturn.get(); }
    FaderView& Fader() { return *fFader; }
    BusInputLevel& Meter() { return *fMeter; }
    YellowButton& MuteButton() { return *fMute; }

private:
    // Binds FOCUS to the first output of pair p when that output exists and its strip is enabled.
    void ConnectFocusToPair(float pair);
    void SetReturnAlpha(bool split);

    Device* fDevice;
    Value* fAssign = nullptr;
    Value* fSplit = nullptr;
    bool fHasReverb = false;
    uint32_t fMeterRange = 0;
    eKind fKind = kAssignMenu;
    float fSendAlpha = 1;
    float fReturnAlpha = 1;
    std::unique_ptr<ChannelNameView> fName;
    std::unique_ptr<TextButtonNumericController> fFocus;
    std::unique_ptr<MixAssignMenu> fAssignMenu;
    std::unique_ptr<ChannelNameStaticView> fOutputName;
    std::unique_ptr<MixRoutingIndicatorNapril> fRouting;
    std::unique_ptr<SmallKnobController> fSend;
    std::unique_ptr<SmallKnobController> fReturn;
    std::unique_ptr<FaderView> fFader;
    std::unique_ptr<BusInputLevel> fMeter;
    std::unique_ptr<YellowButton> fMute;
    Zorbine::PngImage const* fWell;
    FaderBodies fBodies;
};
