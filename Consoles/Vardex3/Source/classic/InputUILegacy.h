#pragma once
// The upper half of a classic console strip: the input stage of one input channel strip (trim,
// pad, phantom power, phase, input mute, boost and input level, as far as the channel has them),
// its mono/stereo choice, its name and, on the card system, a clip light. The strip picks one of
// eight layouts from the Values the channel has, and explains its controls on the console's LCD.
#include "controls/LCDLegacy.h"
#include "model/UIControl.h"

#include "UI/ChainOfCommand.h"
#include "UI/PngImage.h"
#include "UI/View.h"

#include <cstdint>
#include <memory>

class ButtonRadioSet;
class ChannelNameStereoView;
class ControlCanvas;
class Device;
class DualTrimController;
class FourStatePhaseButton;
class GeneralKnobWithStringController;
class HalfButtonLeft;
class HalfButtonRight;
class MonoStereoButtons;
class OneThirdButtonSingleToStereoLeft;
class OneThirdButtonSingleToStereoRight;
class PCIClipIndicator;
class TextButtonController;
class Value;

namespace Classic
{
using Zorbine::Point;
using Zorbine::Rect;
constexpr Point kKnobOffsetPexar{0, 0};
constexpr Point kKnobOffsetMolvan{0, 11};
constexpr Point kTrimOffsetPCI{0, 23};
constexpr Point kPhaseOffset{0, 55};
constexpr Point kPadOffset{0, 55};
constexpr Point kBoostOffset{0, 22};
constexpr Point kMuteOffsetPCI{0, 2};
constexpr Point kHalfButtonLeftOffset{0, 55};
constexpr Point kHalfButtonRightOffset{41, 55};
constexpr Point kOneThirdBtnRightOffset{53, 55};
constexpr Point kPhase4StateBtnOffset{29, 55};
constexpr Point kMonoStereoOffset{0, 87};
constexpr Point kMonoStereoOffsetPCI{0, 78};
constexpr Point kChannelNameOffset{2, 111};
constexpr Point kChannelNameOffsetPCI{0, 99};
constexpr Point kClipLightOffset{44, 8}; // in the trim knob's view
constexpr Point kGrillTextureOffset{5, 12};
constexpr Rect kTrimOnlyGrillRect{5, 48, 76, 28};
constexpr Point kChannelNameWellOffset{0, 109};
constexpr Point kChannelNameWellOffsetPCI{0, 99};
constexpr Rect kTextPhaseRect{26, 45, 29, 9};
constexpr Rect kTextPhaseLRect{13, 45, 14, 9};
constexpr Rect kTextPhaseRRect{55, 45, 14, 9};
constexpr Rect kTextILMinus10Rect{10, 45, 29, 8};
constexpr Rect kTextILPlus4Rect{42, 45, 29, 8};
constexpr Rect kTextMonoRect{0, 77, 40, 9};
constexpr Rect kTextStereoRect{41, 77, 40, 9};
constexpr Rect kTextMonoRectPCI{0, 67, 40, 9};
constexpr Rect kTextStereoRectPCI{41, 67, 40, 9};
// The card system's input feature bit, and the feature of the inputs with a dual trim.
constexpr unsigned long kCardInputFeature = 0x4000;
constexpr unsigned long kDualTrimInputFeature = 64;
} // namespace Classic

class InputUILegacy : public UIControl, public Zorbine::View, public Zorbine::RequestHandler
{
public:
    // 0 before the first Connect and after Disconnect; 1 to 8 the layouts.
    enum eLayout : int32_t
    {
        kUnconnected = 0,
        kNothing = 1,    // no input-stage control
        kTrimOnly = 2,   // trim
        kCard = 3,       // trim and input mute (the card system)
        kTrimPhase = 4,  // trim and phase
        kTrimPad = 5,    // trim and pad
        kPadPhantom = 6, // trim, pad and phantom on half buttons
        kFull = 7,       // trim, pad, phantom and the four-state phase
        kBoostLevel = 8, // boost and the -10 dB / +4 dB input level
    };

    // The view argument is not used: the row places the strip.
    InputUILegacy(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent, LCDLegacy* lcd);
    ~InputUILegacy() override;

    void Connect(unsigned long strip);
    void Disconnect();
    // ^UIControl: the stereo-pair, hardware-follows-console and the two flag Values.
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    void ValueDestroyed(Value* value) override;
    void SetFlyoverRects();
    bool ShouldEnablePadAndPhantomButtons() const;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long modifiers) override;
    void Draw(ControlCanvas& canvas);

    eLayout GetLayout() const { return fLayout; }
    unsigned long GetStrip() const { return fStrip; }
    bool IsStereo() const { return fStereo; }
    bool HardwareFollowsConsole() const { return fHWFollows; }
    GeneralKnobWithStringController& Trim() { return *fTrim; }
    DualTrimController& DualTrim() { return *fDualTrim; }
    TextButtonController& TextButton() { return *fTextButton; }
    HalfButtonLeft& LeftHalf() { return *fLeftHalf; }
    HalfButtonRight& RightHalf() { return *fRightHalf; }
    ButtonRadioSet& HalfPair() { return *fHalfPair; }
    OneThirdButtonSingleToStereoLeft& Pad() { return *fPad; }
    OneThirdButtonSingleToStereoRight& Phantom() { return *fPhantom; }
    FourStatePhaseButton& Phase() { return *fPhase; }
    MonoStereoButtons& MonoStereo() { return *fMonoStereo; }
    ChannelNameStereoView& Name() { return *fName; }
    PCIClipIndicator& ClipLight() { return *fClip; }
    LCDChannelClient& Client() { return *fClient; }

private:
    eLayout ChooseLayout(Value* mute, Value* trim, Value* phase, Value* pad, Value* phantom, Value* boost,
                         Value* level) const;
    void ApplyLayout(Value* mute, Value* trim, Value* phase, Value* pad, Value* phantom, Value* boost,
                     Value* level);
    Value* StripValue(unsigned long parameter, unsigned long member) const;
    // Registers the strip with a Value that exists; answers whether its UI value is exactly 1.
    bool Watch(Value* value, bool otherwise);
    void EnablePadAndPhantom(bool disabledShowsOff);

    Device* fDevice;
    Value* fStereoValue = nullptr;
    Value* fHWFollowsValue = nullptr;
    Value* fLeftFlagValue = nullptr;
    Value* fRightFlagValue = nullptr;
    uint32_t fStrip = 0;
    bool fStereo = false;
    bool fHWFollows = true;
    bool fLeftFlag = false;
    bool fRightFlag = false;
    eLayout fLayout = kUnconnected;
    std::unique_ptr<GeneralKnobWithStringController> fTrim;
    std::unique_ptr<DualTrimController> fDualTrim;
    std::unique_ptr<TextButtonController> fTextButton;
    std::unique_ptr<HalfButtonLeft> fLeftHalf;
    std::unique_ptr<HalfButtonRight> fRightHalf;
    std::unique_ptr<ButtonRadioSet> fHalfPair;
    std::unique_ptr<OneThirdButtonSingleToStereoLeft> fPad;
    std::unique_ptr<OneThirdButtonSingleToStereoRight> fPhantom;
    std::unique_ptr<FourStatePhaseButton> fPhase;
    std::unique_ptr<MonoStereoButtons> fMonoStereo;
    std::unique_ptr<ChannelNameStereoView> fName;
    std::unique_ptr<PCIClipIndicator> fClip;
    std::unique_ptr<LCDChannelClient> fClient;
    Zorbine::PngImage const* fGrill;
    Zorbine::PngImage const* fNameWell;
    Zorbine::PngImage const* fDoubleNameWell;
};
