#pragma once
// The MIXES row of the effects console: the active mix (device parameter 1) shown as one
// cross-point strip per input channel strip (name, FOCUS, pan, fader, solo, mute, meter), followed
// by the mix's master strip. It scrolls through the inputs and re-binds everything whenever the
// active mix changes, whichever control changed it. The scroll position is kept per device under
// "ConsoleWindowFirstInput".
#include "controls/ScrollBar.h"
#include "strips/MixStripParts.h"

#include "model/UIControl.h"

#include "UI/ChainOfCommand.h"
#include "UI/PngImage.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <cstdint>
#include <memory>
#include <vector>

class BusInputLevel;
class ChannelNameStereoView;
class ControlCanvas;
class Device;
class FaderView;
class MixMasterUIKarvomk3;
class PanView;
class RedButton;
class TextButtonNumericController;
class Value;
class YellowButton;

class MixUIKarvomk3 : public Zorbine::View, public Zorbine::RequestHandler
{
public:
    MixUIKarvomk3(Zorbine::RequestHandler* parent, Device* device, Zorbine::View* parentView);
    ~MixUIKarvomk3() override;

    // ^Zorbine::View
    void DoDraw(Zorbine::DrawingContext& context) override;

    // Binds the strip to one input strip's cross-point into a mix.
    void Connect(unsigned long mix, unsigned long input);
    void Disconnect();
    void Draw(ControlCanvas& canvas);

    unsigned long GetInputStrip() const { return fInput; }
    uint32_t GetMeterRange() const { return fMeterRange; }
    float FocusAlpha() const { return fFocusAlpha; }

    ChannelNameStereoView& NameView() { return *fName; }
    TextButtonNumericController& FocusButton() { return *fFocus; }
    PanView& Pan() { return *fPan; }
    FaderView& Fader() { return *fFader; }
    RedButton& SoloButton() { return *fSolo; }
    YellowButton& MuteButton() { return *fMute; }
    BusInputLevel& Meter() { return *fMeter; }

private:
    Device* fDevice;
    uint32_t fInput = 0;
    bool fFocusAllowed = true;
    bool fNameEditable = false;
    uint32_t fMeterRange = 0;
    float fFocusAlpha = 1;
    std::unique_ptr<ChannelNameStereoView> fName;
    std::unique_ptr<TextButtonNumericController> fFocus;
    std::unique_ptr<PanView> fPan;
    std::unique_ptr<FaderView> fFader;
    std::unique_ptr<RedButton> fSolo;
    std::unique_ptr<YellowButton> fMute;
    std::unique_ptr<BusInputLevel> fMeter;
    Zorbine::PngImage const* fNameWell;
    Zorbine::PngImage const* fPanWell;
    FaderBodies fBodies;
};

class MixesUIKarvomk3 : public Zorbine::View,
                        public Zorbine::RequestHandler,
                        public ScrollBarClient,
                        public UIControl
{
public:
    MixesUIKarvomk3(Zorbine::RequestHandler* parent, Device* device, unsigned long columns);
    ~MixesUIKarvomk3() override;

    // ^ScrollBarClient
    void ScrollPosChanged(ScrollBarBase* bar, unsigned long position) override;
    // ^Zorbine::RequestHandler: the row handles no command.
    bool CanHandle(Zorbine::CommandSpecifier const&) override { return false; }
    bool HandleCommand(Zorbine::CommandSpecifier const&) override { return false; }
    // ^UIControl: the active-bus Value switches the mix shown.
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;

    void Reconnect();
    void SetActiveBus(unsigned long mix);
    void MakeChannelVisible(unsigned long input);
    // Columns limited to 1 to 32; the last column is the master strip's.
    void Resize(long columns);

    unsigned long GetActiveBus() const { return fActiveBus; }
    unsigned long GetFirstInput() const { return fFirstInput; }
    unsigned long GetColumns() const { return fColumns; }
    unsigned long GetMixColumns() const { return fMixColumns; }
    MixUIKarvomk3& Strip(unsigned long i) { return *fStrips.at(i); }
    MixMasterUIKarvomk3& Master() { return *fMaster; }
    ScrollBar& GetScrollBar() { return fScrollBar; }

private:
    void SetColumns(long columns);

    Device* fDevice;
    UString fPrefDomain;
    std::vector<std::unique_ptr<MixUIKarvomk3>> fStrips;
    std::unique_ptr<MixMasterUIKarvomk3> fMaster;
    ScrollBar fScrollBar;
    Value* fActiveBusValue = nullptr;
    uint32_t fActiveBus = 0;
    uint32_t fFirstInput = 0;
    uint32_t fColumns = 1;
    uint32_t fMixColumns = 0;
};
