#pragma once
// The whole content of the classic console window (the earlier FireWire models, the Glendo and
// Fenno and the card system): the scrolling strip row on the left and, on the right, a panel that
// moves with the strip count: the LCD help strip, the talkback panel, the solo light, the mix-bus
// selector and, by the model's features, the DSP usage bar and the scope channel selector. It
// owns the console's modal pop-ups and the talkback dialog. The window is 278 + 82 n by 473 pixels
// for n strips; dragging the grow box picks n, which is kept per device as "ConsoleWindowWidth".
#include "controls/ConsolePopups.h"
#include "controls/ConsoleWindows.h"
#include "controls/LCDLegacy.h"
#include "controls/PopupFrame.h"

#include "UI/ChainOfCommand.h"
#include "UI/PngImage.h"
#include "UI/View.h"

#include <cstdint>
#include <memory>

class Device;
class DeviceControllerClient;
class InputsUILegacy;
class LegacyScopeSelect;
class MixSelectMenu;
class QLDSPResourceIndicator;
class SoloLightLegacy;
class TalkbackDialog;
class TalkbackUILegacy;
class ControlCanvas;

namespace Classic
{
constexpr unsigned long kStripWidth = 82;
constexpr unsigned long kHeight = 473;
// A narrower window keeps its strips while it is within this many pixels of them.
constexpr long kResizeHysteresis = 60;
// The width of a window showing n strips.
constexpr unsigned long WindowWidth(unsigned long strips)
{
    return 278 + kStripWidth * strips;
}
} // namespace Classic

class ConsoleUILegacy : public ConsoleUI,
                        public PopupWindowClient,
                        public Zorbine::RequestHandler,
                        public Zorbine::View
{
public:
    ConsoleUILegacy(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent,
                    WindowManagerClient* windowManager, DeviceControllerClient* controller,
                    unsigned long strips);
    ~ConsoleUILegacy() override;

    // ^ConsoleUI
    void ReconnectAll() override;
    void ResizePx(unsigned long widthPx) override;
    void Resize(unsigned long strips) override;
    bool InModalState() override;
    void MakeChannelVisible(unsigned long channel) override;
    bool CanHandle(Zorbine::CommandSpecifier const& command) override;
    // The talkback command opens the dialog; answers false when nothing opened.
    bool HandleCommand(Zorbine::CommandSpecifier const& command) override;
    Zorbine::RequestHandler* AsRequestHandler() override { return this; }
    Zorbine::View* AsViewPtr() override { return this; }
    void OpenModalPopup(ePopupWindow kind, DeviceControllerClient* controller) override;
    // ^PopupWindowClient
    void PopupWindowButtonClicked(PopupWindow* popup, ePopupWindowButton button) override;

    // Whether the talkback dialog opened.
    bool OpenTalkbackDialog();
    unsigned long GetMaxNumChannelStripsInThisContext() const;
    unsigned long GetMaxNumChannelStripsAccordingToPreference() const;
    void ReconnectInputsUI();
    unsigned long GetRightOffset() const;
    Zorbine::Point AddRightOffset(Zorbine::Point p) const;
    Zorbine::Rect AddRightOffset(Zorbine::Rect r) const;
    void PostResize();
    void SetFlyoverRects();

    bool SupportsFeature(ViewFeature feature) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long modifiers) override;
    void Draw(ControlCanvas& canvas);

    unsigned long GetShownStrips() const { return fShown; }
    unsigned long GetPreferredStrips() const { return fPreferred; }
    bool IsCard() const { return fCard13 && fCard14; }
    bool IsTracking() const { return fTracking; }
    Zorbine::PngImage const* RightBackground() const { return fRightBackground; }
    InputsUILegacy& Row() { return *fRow; }
    LCDLegacy& LCD() { return *fLCD; }
    QLDSPResourceIndicator* DSPIndicator() { return fDSPIndicator.get(); }
    SoloLightLegacy& Solo() { return *fSolo; }
    TalkbackUILegacy& Talkback() { return *fTalkback; }
    MixSelectMenu& MixSelect() { return *fMixSelect; }
    ConsolePopups& Popups() { return *fPopups; }
    TalkbackDialog& Dialog() { return *fDialog; }
    LCDMixMasterClient& MixSelectClient() { return *fMixSelectClient; }
    // The scope channel selector, only for a model with scope streams of its host inputs.
    LegacyScopeSelect* ScopeSelect() const { return fScopeSelect.get(); }

private:
    // Shows n strips and asks the window manager for the window's new width.
    void ShowStrips(unsigned long n);
    Zorbine::Point LCDOffset() const;

    bool fTracking = false;
    uint32_t fShown;
    uint32_t fPreferred;
    bool fCard13 = false;
    bool fCard14 = false;
    Device* fDevice;
    WindowManagerClient* fWindowManager;
    std::unique_ptr<LCDLegacy> fLCD;
    std::unique_ptr<InputsUILegacy> fRow;
    std::unique_ptr<QLDSPResourceIndicator> fDSPIndicator;
    std::unique_ptr<SoloLightLegacy> fSolo;
    std::unique_ptr<TalkbackUILegacy> fTalkback;
    std::unique_ptr<MixSelectMenu> fMixSelect;
    std::unique_ptr<ConsolePopups> fPopups;
    std::unique_ptr<TalkbackDialog> fDialog;
    std::unique_ptr<LCDMixMasterClient> fMixSelectClient;
    std::unique_ptr<LegacyScopeSelect> fScopeSelect;
    Zorbine::PngImage const* fLeftBackground;
    Zorbine::PngImage const* fTile;
    Zorbine::PngImage const* fGrowBox;
    Zorbine::PngImage const* fRightBackground = nullptr;
};
