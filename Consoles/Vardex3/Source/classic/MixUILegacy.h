#pragma once
// The lower half of a classic console strip: how one input channel strip feeds the active mix bus
// (its cross-point): pan (balance or width for a pair), fader with readout, solo, mute and the
// cross-point meter, with their help on the console's LCD.
#include "controls/LCDLegacy.h"
#include "model/UIControl.h"

#include "UI/ChainOfCommand.h"
#include "UI/PngImage.h"
#include "UI/View.h"

#include <memory>

class BusInputLevelLegacy;
class ControlCanvas;
class Device;
class FaderView;
class PanView;
class RedButton;
class Value;
class YellowButton;

namespace Classic
{
// The cross-point meter in a mix strip (and, moved, in the mix master section).
constexpr Zorbine::Point kLevelMeterOffset{65, 84};
} // namespace Classic

class MixUILegacy : public UIControl, public Zorbine::View, public Zorbine::RequestHandler
{
public:
    // The view argument is not used: the row places the strip.
    MixUILegacy(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent, LCDLegacy* lcd);
    ~MixUILegacy() override;

    // Binds the controls to the cross-point of an input strip into a mix bus.
    void Connect(unsigned long bus, unsigned long strip);
    void Disconnect();
    void SetFlyoverRects();
    // ^UIControl: the input's stereo-pair Value, the balance/width choice and the resources flag.
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    void ValueDestroyed(Value* value) override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long modifiers) override;
    void Draw(ControlCanvas& canvas);

    bool IsStereo() const { return fStereo; }
    bool ShowsWidth() const { return fShowsWidth; }
    PanView& Pan() { return *fPan; }
    FaderView& Fader() { return *fFader; }
    RedButton& Solo() { return *fSolo; }
    YellowButton& Mute() { return *fMute; }
    BusInputLevelLegacy& Meter() { return *fMeter; }
    LCDChannelClient& Client() { return *fClient; }

private:
    void ApplyResources();

    Device* fDevice;
    Value* fStereoValue = nullptr;
    Value* fWidthChoice = nullptr;
    Value* fResources = nullptr;
    bool fStereo = false;
    bool fShowsWidth = false;
    // Created in this order, deleted in the reverse.
    std::unique_ptr<RedButton> fSolo;
    std::unique_ptr<YellowButton> fMute;
    std::unique_ptr<PanView> fPan;
    std::unique_ptr<FaderView> fFader;
    std::unique_ptr<BusInputLevelLegacy> fMeter;
    std::unique_ptr<LCDChannelClient> fClient;
    Zorbine::PngImage const* fBackground;
};
