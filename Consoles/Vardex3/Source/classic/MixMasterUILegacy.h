#pragma once
// The master section of the active mix bus in the classic console: where the bus goes (an
// assignment menu, or the name of the fixed output pair it feeds), the bus fader with readout,
// mute and meter, and on the card system a second meter for the output pair. Its layout mode is
// fixed at construction by the model.
#include "controls/LCDLegacy.h"
#include "model/UIControl.h"

#include "UI/ChainOfCommand.h"
#include "UI/PngImage.h"
#include "UI/View.h"

#include <cstdint>
#include <memory>
#include <optional>

class BusInputLevelLegacy;
class ChannelNameStaticView;
class ControlCanvas;
class Device;
class FaderView;
class MixAssignMenu;
class YellowButton;

namespace Classic
{
// The models whose mix busses feed fixed output pairs: one bit per DevType below 20.
constexpr uint32_t kFixedRoutingMask = 0x80320;
constexpr Zorbine::Size kMixMasterSize{90, 307};
} // namespace Classic

class MixMasterUILegacy : public UIControl, public Zorbine::View, public Zorbine::RequestHandler
{
public:
    enum eMode : int32_t
    {
        kAssignable = 0, // the destination is chosen with a menu
        kFixed = 1,      // the bus feeds a fixed pair, whose name is shown
        kCard = 2,       // the card system: a wide name and the pair's own meter
    };
    // Where the section places its parts, in its own coordinates.
    struct Placement
    {
        Zorbine::Point background;
        Zorbine::Rect outputText;
        Zorbine::Point assignMenu;
        Zorbine::Point nameWell;
        Zorbine::Point nameLabel;
        Zorbine::Point mute;
        Zorbine::Rect muteText;
        Zorbine::Point fader;
        Zorbine::Point readout;
        Zorbine::Point meter;
        Zorbine::Point secondMeter;
    };

    // The view argument is not used: the row places the section.
    MixMasterUILegacy(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent,
                      LCDLegacy* lcd);
    ~MixMasterUILegacy() override;

    void Connect(unsigned long bus);
    void Disconnect();
    void SetFlyoverRects();
    // ^UIControl: the section watches no Value itself.
    using UIControl::SetValue;
    void SetValue(Value*, float) override {}

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long modifiers) override;
    void Draw(ControlCanvas& canvas);

    // The mode of a model: fixed routing by DevType, the card by feature 15 (which wins).
    static eMode ModeOf(Device* device);
    static Placement PlacementOf(eMode mode);
    // The first output whose pair number equals the bus's assignment; none without a match.
    std::optional<unsigned long> FoundOutput(unsigned long bus) const;

    eMode GetMode() const { return fMode; }
    Placement const& GetPlacement() const { return fPlacement; }
    MixAssignMenu* AssignMenu() { return fAssignMenu.get(); }
    ChannelNameStaticView* NameLabel() { return fNameLabel.get(); }
    FaderView& Fader() { return *fFader; }
    BusInputLevelLegacy& Meter() { return *fMeter; }
    BusInputLevelLegacy* SecondMeter() { return fSecondMeter.get(); }
    YellowButton& Mute() { return *fMute; }
    LCDMixMasterClient& Client() { return *fClient; }

private:
    Device* fDevice;
    eMode fMode = kAssignable;
    Placement fPlacement{};
    // Created in this order, deleted in the reverse.
    std::unique_ptr<MixAssignMenu> fAssignMenu;
    std::unique_ptr<ChannelNameStaticView> fNameLabel;
    std::unique_ptr<FaderView> fFader;
    std::unique_ptr<YellowButton> fMute;
    std::unique_ptr<BusInputLevelLegacy> fMeter;
    std::unique_ptr<BusInputLevelLegacy> fSecondMeter;
    std::unique_ptr<LCDMixMasterClient> fClient;
    Zorbine::PngImage const* fBackground;
    Zorbine::PngImage const* fNameWell;
};
