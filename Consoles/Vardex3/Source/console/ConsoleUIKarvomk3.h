#pragma once
// The console window of the effects interfaces: the root view that owns and places everything in
// the window (the INPUTS, MIXES and OUTPUTS rows under the channel tabs, the right-hand pages under
// the effects tabs, the talkback panel, the output meters, the DSP monitor, the solo light, the
// LCD overlay, the EQ band selector and the modal pop-ups), draws the background and both tab
// strips, resizes by its grow box, and follows the focused channel through device Value 2.
//
// The window is 82 px per visible strip plus 394 px wide and 499 px high; everything right of the
// strips sits at the right offset R = 82 n + 29. The console of the USB interfaces derives from
// this class and replaces LoadUIElements, DoDrawEffectsTabs, OpenSaveHardwarePresetPopup,
// GetEQRadioButtonsOffset and GetBackgroundEQOffset; the class always calls them virtually.
#include "controls/ConsolePopups.h"
#include "controls/ConsoleWindows.h"
#include "controls/RadioButtons.h"
#include "model/ConsoleClient.h"
#include "model/UIControl.h"
#include "pages/KQEQGraphView.h"

#include "UI/ChainOfCommand.h"
#include "UI/PngImage.h"
#include "UI/View.h"

#include <array>
#include <memory>
#include <vector>

class ChannelPageUI;
class ChannelStripScrollUIFX;
class ControlCanvas;
class Device;
class DeviceControllerClient;
class DSPMonitor;
class DynamicsPageUI;
class EQPageUI;
class KQEQAnalysisController;
class LCDGlareOverlay;
class MeterPageUI;
class MixesUIKarvomk3;
class MixSelectMenu;
class OutputLevelMeter;
class ReverbPageUI;
class SigGenPageUI;
class SoloLightFX;
class TalkbackUI;
class ValuePreemptiveSimpleEffectsEnable;

namespace FX
{
constexpr unsigned long kStripWidth = 82;
constexpr unsigned long kNonStripsWidth = 394;
constexpr unsigned long kConsoleHeight = 499;
constexpr unsigned long kRightOffsetBeyondStrips = 29;
constexpr unsigned long kMinConsoleStrips = 3;
constexpr unsigned long kMaxConsoleStrips = 32;
// Below this window width the console shows its three strips.
constexpr unsigned long kMinResizeWidth = 640;
// A drag must leave the shown strips' width by more than this before strips go.
constexpr long kResizeHysteresis = 60;
constexpr Zorbine::Size kEQBandSelectSize{16, 98};
constexpr unsigned long kEQBandButtons = 7;
// The selector's buttons top to bottom: the sprite row of each (columns 0 unselected, 48 selected,
// 32 pressed; cells 16 x 14).
constexpr std::array<float, kEQBandButtons> kEQBandSpriteRow{14, 42, 56, 28, 0, 70, 84};
} // namespace FX

// The seven placements of the EQ band selector.
std::vector<RadioButton> EQBandSelectPlacement();

// The strips' EQ band (buttons 0 to 5) and small dynamics curve (button 6) selector.
class EQBandRadioButtons : public RadioButtons
{
public:
    EQBandRadioButtons();
};

class ConsoleUIKarvomk3 : public ConsoleUI,
                          public ConsoleClient,
                          public EQPageConsoleClient,
                          public PopupWindowClient,
                          public RadioButtonsClient,
                          public UIControl,
                          public Zorbine::View,
                          public Zorbine::RequestHandler
{
public:
    enum eChannelTab : unsigned long
    {
        kInputsTab = 0,
        kMixesTab = 1,
        kOutputsTab = 2
    };
    enum eEffectsPage : unsigned long
    {
        kChannelPage = 0,
        kEQPage = 1,
        kDynamicsPage = 2,
        kMeterPage = 3,
        kReverbPage = 4
    };
    static constexpr eFullWindowMode kFullWindowMode = eFullWindowMode(1);
    static constexpr unsigned long kMaxBandSelection = FX::kEQBandButtons - 1;
    static constexpr unsigned long kEnableChannels = 32;

    // The strip count is already clamped to 3..32 by the window manager. Builds the root view in
    // `parent` and reads the per-device preferences; creates no children.
    ConsoleUIKarvomk3(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent,
                      WindowManagerClient* windows, DeviceControllerClient* controller, unsigned long strips);
    // Writes the per-device preferences and releases every Value it listens to.
    ~ConsoleUIKarvomk3() override;
    ConsoleUIKarvomk3(ConsoleUIKarvomk3 const&) = delete;
    ConsoleUIKarvomk3& operator=(ConsoleUIKarvomk3 const&) = delete;

    // ---- ConsoleUI, in its slot order
    void ReconnectAll() override;
    void ResizePx(unsigned long width) override;
    void Resize(unsigned long strips) override;
    bool InModalState() override;
    void MakeChannelVisible(unsigned long strip) override;
    // File/Close {2, 2} only: the window manager closes the window (and deletes this console).
    bool CanHandle(Zorbine::CommandSpecifier const& command) override;
    bool HandleCommand(Zorbine::CommandSpecifier const& command) override;
    Zorbine::RequestHandler* AsRequestHandler() override { return this; }
    Zorbine::View* AsViewPtr() override { return this; }
    void OpenModalPopup(ePopupWindow popup, DeviceControllerClient* controller) override;
    // Creates and places every child; called once, before the first ReconnectAll.
    void LoadUIElements() override;

    // ---- ConsoleClient
    void SetChannelTab(unsigned long tab) override;
    void EffectEnabled(Value* value) override;

    // ---- EQPageConsoleClient
    void SetEQScale(unsigned long scale) override;
    void SwitchToFullWindowMode(eFullWindowMode mode) override;
    eFullWindowMode GetFullWindowMode() override { return fFullWindowMode; }
    void ControlSelected(GraphControlPoint* point, unsigned long band, KQEQGraphView* graph) override;
    void SetShowEQInfoBox(bool show) override { fShowEQInfoBox = show; }
    bool GetShowEQInfoBox() override { return fShowEQInfoBox; }
    void XAxisLabelsChanged() override;

    // ---- PopupWindowClient
    void PopupWindowButtonClicked(PopupWindow* popup, ePopupWindowButton button) override;

    // ---- RadioButtonsClient: the EQ band selector
    void RadioStateChanged(RadioButtons* buttons, unsigned long index, unsigned long modifiers) override;

    // ---- UIControl: device Values 2 (focus) and 9 (first channel without effects)
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;

    // ---- Zorbine::View
    bool SupportsFeature(ViewFeature feature) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    void DoDraw(Zorbine::DrawingContext& context) override;

    // ---- The operations subclasses replace
    virtual void DoDrawBackground(ControlCanvas& canvas);
    virtual void DoDrawChannelTabs(ControlCanvas& canvas);
    virtual void DoDrawEffectsTabs(ControlCanvas& canvas);
    // Drawn in place of the EQ band background in a full-window mode; nothing here.
    virtual void DoDrawFullWindowBevel(ControlCanvas& canvas);
    virtual void OpenLoadHardwarePresetPopup(DeviceControllerClient* controller);
    virtual void OpenSaveHardwarePresetPopup(DeviceControllerClient* controller);
    // Relative to R; (0, 0) on MIXES.
    virtual Zorbine::Point GetEQRadioButtonsOffset();
    // In window coordinates; (0, 0) on MIXES.
    virtual Zorbine::Point GetBackgroundEQOffset();

    // Draws the background and both tab strips (what DoDraw draws).
    void Draw(ControlCanvas& canvas);

    // ---- Layout
    unsigned long GetRightOffset() const;
    Zorbine::Point AddRightOffset(Zorbine::Point p) const;
    Zorbine::Rect AddRightOffset(Zorbine::Rect r) const;
    unsigned long GetMaxNumChannelStripsInThisContext() const;
    unsigned long GetMaxNumChannelStripsAccordingToPreference() const;
    bool ShouldShowEQRadioButtons() const;
    bool GetDrawFullWindow() const;

    // ---- Tabs, focus and messages
    void SetEffectsTab(unsigned long page);
    void SetIOIDFocus(unsigned long id, bool isOutput);
    void UpdateActiveIOIDValue();
    // Device Value 2 takes the IO id without an undo step; `source` is not called back.
    void WriteFocus(unsigned long ioID, UIControl* source);
    void ReconnectFXPages();
    void CheckDSPResources();
    void ConnectEnableValues();
    void DisconnectEnableValues();

    // ---- State, for the window manager and tests
    unsigned long GetNumStrips() const { return fStrips; }
    unsigned long GetPreferredStrips() const { return fPreferredStrips; }
    unsigned long GetChannelTab() const { return fChannelTab; }
    unsigned long GetEffectsPage() const { return fEffectsPage; }
    unsigned long GetActiveInputID() const { return fActiveInputID; }
    unsigned long GetActiveIOID() const { return fActiveIOID; }
    bool GetActiveIOIsOutput() const { return fActiveIOIsOutput; }
    bool GetHasOutputMonitoring() const { return fHasOutputMonitoring; }
    bool IsResizeTracking() const { return fResizeTracking; }
    Device* GetDevice() const { return fDevice; }
    Zorbine::PngImage const* GetRightBackground() const { return fRightBackground; }

    ChannelStripScrollUIFX* GetInputsRow() const { return fInputs.get(); }
    MixesUIKarvomk3* GetMixesRow() const { return fMixes.get(); }
    ChannelStripScrollUIFX* GetOutputsRow() const { return fOutputs.get(); }
    ChannelPageUI* GetChannelPage() const { return fChannelPage.get(); }
    EQPageUI* GetEQPage() const { return fEQPage.get(); }
    DynamicsPageUI* GetDynamicsPage() const { return fDynamicsPage.get(); }
    MeterPageUI* GetMeterPage() const { return fMeterPage.get(); }
    ReverbPageUI* GetReverbPage() const { return fReverbPage.get(); }
    EQBandRadioButtons* GetEQBandSelector() const { return fEQBandSelector.get(); }
    DSPMonitor* GetDSPMonitor() const { return fDSPMonitor.get(); }
    SoloLightFX* GetSoloLight() const { return fSoloLight.get(); }
    TalkbackUI* GetTalkback() const { return fTalkback.get(); }
    OutputLevelMeter* GetOutputMeters() const { return fOutputMeters.get(); }
    MixSelectMenu* GetMixSelector() const { return fMixSelector.get(); }
    LCDGlareOverlay* GetLCDOverlay() const { return fLCDOverlay.get(); }
    ConsolePopups* GetPopups() const { return fPopups.get(); }
    ValuePreemptiveSimpleEffectsEnable* GetEnableValue(unsigned long which, unsigned long channel) const
    {
        return which < 4 && channel < kEnableChannels ? fEnable[which][channel] : nullptr;
    }

protected:
    // After every change of n: the rows, pages, panels, fader and pop-ups follow.
    void PostResize();
    // n takes `strips`; the view and the window follow.
    void ApplyStrips(unsigned long strips);
    // Shows each page only on its own tab.
    void ShowPages();
    Zorbine::Point RightPagePlace() const;
    // LoadUIElements' steps shared with the USB console. The three strip rows and the mix selector
    // between them.
    void BuildStripRows(std::unique_ptr<MixSelectMenu> mixSelector);
    // The right-hand pages made moved to their place and shown on their tab; then the EQ band
    // selector.
    void PlacePagesAndEQBandSelector();
    // The talkback or monitor panel at fTalkbackOffset, and the output meters when the device
    // monitors its outputs.
    void PlacePanels(std::unique_ptr<TalkbackUI> talkback);
    // The family's pop-ups, the LCD overlay, and the stored EQ band selection applied.
    void FinishLoading(ConsoleFamily family);
    // The effects tab strip: the active tab's row of the tabs picture and the five labels, the
    // fifth looked up by `fifthKey`.
    void DrawEffectsTabStrip(ControlCanvas& canvas, char const* fifthKey);
    // The right-hand pages that exist; each is moved to RightPagePlace().
    std::vector<Zorbine::View*> RightPages() const;

    Device* fDevice;
    WindowManagerClient* fWindows;
    DeviceControllerClient* fController;
    KQEQAnalysisController* fAnalysis = nullptr;
    Value* fActiveIOValue = nullptr;
    Value* fInactiveEffectsValue = nullptr;
    // EQ enable of inputs, dynamics enable of inputs, EQ enable of outputs, dynamics enable of
    // outputs, channels 0 to 31 each; none owned.
    std::array<std::array<ValuePreemptiveSimpleEffectsEnable*, kEnableChannels>, 4> fEnable{};

    std::unique_ptr<ChannelStripScrollUIFX> fInputs;
    std::unique_ptr<MixesUIKarvomk3> fMixes;
    std::unique_ptr<ChannelStripScrollUIFX> fOutputs;
    std::unique_ptr<ChannelPageUI> fChannelPage;
    std::unique_ptr<EQPageUI> fEQPage;
    std::unique_ptr<DynamicsPageUI> fDynamicsPage;
    std::unique_ptr<MeterPageUI> fMeterPage;
    std::unique_ptr<ReverbPageUI> fReverbPage;
    // Stays empty here; the USB interfaces' console fills it.
    std::unique_ptr<SigGenPageUI> fSigGenPage;
    std::unique_ptr<EQBandRadioButtons> fEQBandSelector;
    std::unique_ptr<DSPMonitor> fDSPMonitor;
    std::unique_ptr<SoloLightFX> fSoloLight;
    std::unique_ptr<TalkbackUI> fTalkback;
    std::unique_ptr<OutputLevelMeter> fOutputMeters;
    std::unique_ptr<MixSelectMenu> fMixSelector;
    // The fader and the configuration and hardware-preset pop-ups (the USB console's family
    // offers load-defaults and communication-error ones instead of the presets).
    std::unique_ptr<ConsolePopups> fPopups;
    std::unique_ptr<LCDGlareOverlay> fLCDOverlay;

    // Skin pictures, owned by the skin's cache.
    Zorbine::PngImage const* fBackgroundEQBand;
    Zorbine::PngImage const* fBackgroundEQTile;
    Zorbine::PngImage const* fBackgroundLeft;
    Zorbine::PngImage const* fBackgroundTile;
    Zorbine::PngImage const* fChannelTabs;
    Zorbine::PngImage const* fEffectsTabs;
    Zorbine::PngImage const* fGrowBox;
    // "BackgroundRight" or "BackgroundRightBlank", chosen in LoadUIElements; the skin's cache owns it.
    Zorbine::PngImage const* fRightBackground = nullptr;

    Zorbine::Point fTalkbackOffset;
    unsigned long fStrips;
    unsigned long fPreferredStrips;
    unsigned long fChannelTab = kMixesTab;
    unsigned long fEffectsPage = kChannelPage;
    unsigned long fActiveInputID = 0;
    unsigned long fActiveIOID = 0;
    bool fActiveIOIsOutput = false;
    bool fResizeTracking = false;
    bool fShowEQInfoBox = false;
    bool fHasOutputMonitoring = true;
    eFullWindowMode fFullWindowMode = kNormalMode;
};
