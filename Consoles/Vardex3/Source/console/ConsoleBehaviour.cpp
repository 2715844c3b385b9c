// The effects console's behaviour: tab clicks, the focused channel, the effect-enable shortcut,
// rebinding, File/Close, the pop-ups, the DSP-resources message, the full-window mode and the EQ
// band selection shared with the strips.
#include "console/ConsolePreferences.h"
#include "console/ConsoleUIKarvomk3.h"

#include "analysis/hub/KQEQAnalysisController.h"
#include "controls/ConsoleOverlays.h"
#include "controls/ConsoleSkin.h"
#include "model/CoreDevice.h"
#include "model/Device.h"
#include "model/MixerMath.h"
#include "model/Value.h"
#include "model/ValueControlPoints.h"
#include "pages/DynamicsPageUI.h"
#include "pages/EQPageUI.h"
#include "pages/ReverbPageUI.h"
#include "pages/TalkbackUI.h"
#include "strips/ChannelPageUI.h"
#include "strips/ChannelStripScrollUIFX.h"
#include "strips/DSPMonitor.h"
#include "strips/MeterDisplay.h"
#include "strips/MeterPageUI.h"
#include "strips/MixesUIKarvomk3.h"
#include "tuner/SigGenPageUI.h"

#include <cmath>

namespace
{
constexpr Device::eDeviceFeature kFeatureReverb = 4;
constexpr unsigned long kSampleRateParameter = 5;
constexpr unsigned long kDSPUsageParameter = 10;
// The enable switches: parameter 1 of the EQ page (1) and of the dynamics page (9).
constexpr unsigned long kEQPageNumber = 1, kDynamicsPageNumber = 9, kEnableParameter = 1;
// First index of fEnable. Each dynamics kind is its EQ kind plus 1, and EffectEnabled relies on
// that.
constexpr unsigned long kInputEQ = 0, kInputDynamics = 1, kOutputEQ = 2, kOutputDynamics = 3;

// Edges included; an empty rectangle holds nothing.
bool Hits(Zorbine::Rect const& r, Zorbine::Point const& p)
{
    // With x 10 and width 20, both 10 and 30 hit. Two tabs that share an edge therefore both match
    // there, and the one tested first wins.
    return r.width > 0 && r.height > 0 && r.x <= p.x && p.x <= r.x + r.width && r.y <= p.y &&
           p.y <= r.y + r.height;
}

// A UI value read as an unsigned IO id (negative and not-a-number as 0).
unsigned long UnsignedID(float x)
{
    // The test comes before the cast because converting a negative, infinite or not-a-number float
    // to an unsigned type is undefined in C++. Fractions are cut off: 37.9 gives 37.
    return std::isfinite(x) && x > 0 ? static_cast<unsigned long>(x) : 0;
}

// The message for a channel whose effects the DSP cannot run. The USB interfaces lose their
// effects only above the single-speed rates, so theirs names the rate; the Pexar models have no
// optical banks to switch off.
LCDGlareOverlay::eResourcesMessage ShortageMessage(DevType type)
{
    switch (type)
    {
    case 12:
    case 14:
        return LCDGlareOverlay::kNotEnoughResources;
    case 15:
    case 21:
        return LCDGlareOverlay::kNotAt2xRates;
    default:
        return LCDGlareOverlay::kNotEnoughResourcesOptical;
    }
}
} // namespace

// ---- Clicks

void ConsoleUIKarvomk3::DoClick(Zorbine::Point const& p, unsigned long /*modifiers*/, bool /*doubleClick*/)
{
    const Zorbine::Rect r = GetLocalRect();
    // The box sits in the bottom right corner, measured from the fixed console height and the
    // current width of the view.
    const Zorbine::Rect growBox{r.width - kGrowBoxSize.width, float(FX::kConsoleHeight) - kGrowBoxSize.height,
                                kGrowBoxSize.width, kGrowBoxSize.height};
    if (Hits(growBox, p))
        fResizeTracking = true;

    if (Hits(FX::kInputTab, p))
        SetChannelTab(kInputsTab);
    else if (Hits(FX::kMixTab, p))
        SetChannelTab(kMixesTab);
    else if (Hits(FX::kOutputTab, p))
        SetChannelTab(kOutputsTab);

    // The position in this array is the page number given to SetEffectsTab, so the order must
    // match the page constants.
    const Zorbine::Rect effectsTabs[] = {FX::kChannelTab, FX::kEQTab, FX::kDynamicsTab, FX::kMeterTab,
                                         FX::kReverbTab};
    for (unsigned long page = 0; page < std::size(effectsTabs); ++page)
    {
        // Unlike the channel tabs, these are shifted by AddRightOffset before the test, just as
        // the band selector is when it is placed.
        if (Hits(AddRightOffset(effectsTabs[page]), p))
        {
            SetEffectsTab(page);
            return;
        }
    }
}

// ---- Tabs

void ConsoleUIKarvomk3::SetChannelTab(unsigned long tab)
{
    // Selecting the current tab again does nothing, so callers that need a new width or selector
    // state without a tab change must see to it themselves, as SwitchToFullWindowMode does.
    if (tab > kOutputsTab || tab == fChannelTab)
        return;
    // Stored before the strip count is asked for, because the permitted count depends on the tab.
    fChannelTab = tab;
    const unsigned long strips = GetMaxNumChannelStripsAccordingToPreference();
    if (strips != fStrips)
        Resize(strips);
    if (fEQBandSelector)
    {
        // Moved after any resize and before it is shown, so that it appears in its new place.
        if (ShouldShowEQRadioButtons())
            fEQBandSelector->MoveTo(AddRightOffset(GetEQRadioButtonsOffset()));
        fEQBandSelector->ShowHide(ShouldShowEQRadioButtons());
    }
    // The three sections stay alive and bound; switching tabs only changes which one is visible.
    if (fInputs)
        fInputs->ShowHide(fChannelTab == kInputsTab);
    if (fMixes)
        fMixes->ShowHide(fChannelTab == kMixesTab);
    if (fOutputs)
        fOutputs->ShowHide(fChannelTab == kOutputsTab);
    Inval();
}

void ConsoleUIKarvomk3::SetEffectsTab(unsigned long page)
{
    if (page > kReverbPage || page == fEffectsPage)
        return;
    // Stored first, since both ShowPages and CheckDSPResources read it.
    fEffectsPage = page;
    ShowPages();
    Inval();
    CheckDSPResources();
}

void ConsoleUIKarvomk3::ShowPages()
{
    if (fChannelPage)
        fChannelPage->ShowHide(fEffectsPage == kChannelPage);
    if (fEQPage)
        fEQPage->ShowHide(fEffectsPage == kEQPage);
    if (fDynamicsPage)
        fDynamicsPage->ShowHide(fEffectsPage == kDynamicsPage);
    if (fMeterPage)
        fMeterPage->ShowHide(fEffectsPage == kMeterPage);
    if (fReverbPage)
        fReverbPage->ShowHide(fEffectsPage == kReverbPage);
    // The signal generator has no tab of its own and shares the reverb page.
    if (fSigGenPage)
        fSigGenPage->ShowHide(fEffectsPage == kReverbPage);
}

// ---- Focus

void ConsoleUIKarvomk3::UpdateActiveIOIDValue()
{
    // The console is the source, so it is not called back.
    WriteFocus(Device::CreateIOID(fActiveIOID, fActiveIOIsOutput), this);
}

// The ID is in UI units, as CreateIOID packs it. The given source is left out of the notification;
// with a null source every attached control is told, this console included, and its SetValue then
// moves the focus.
void ConsoleUIKarvomk3::WriteFocus(unsigned long ioID, UIControl* source)
{
    // The focus is a view choice, not an edit: it takes the Value's change path (link, OSC,
    // plug-ins, every other control) without an undo step, so that opening the console, or a
    // focus the console moves, leaves the undo history as it was.
    Value* focus = fActiveIOValue;
    if (focus == nullptr)
        return;
    // Converted once, so that the Value, the plug-in host, the controls and the device link all
    // receive the same number.
    const float x = focus->ConvertFromUIControlValue(float(ioID));
    focus->SetHardwareValue(x, 0);
    focus->BroadcastToOSCServer(nullptr);
    focus->BroadcastToPlugInHost(x);
    focus->BroadcastToUIControls(x, 0, source);
    if (CoreDevice* link = focus->GetCoreDevice())
        link->SetValueByParamID(focus->GetGlobalID(), x, 0);
}

void ConsoleUIKarvomk3::SetValue(Value* value, float uiValue)
{
    if (value == nullptr)
        return;
    if (value == fActiveIOValue)
    {
        unsigned long channel = 0;
        bool isOutput = false;
        // Splits the packed ID into a channel number and a direction, the reverse of CreateIOID in
        // WriteFocus.
        Device::ConvertIOID(UnsignedID(uiValue), channel, isOutput);
        SetIOIDFocus(channel, isOutput);
    }
    else if (value == fInactiveEffectsValue)
    {
        // The set of channels that still have effects has changed, so the message may have to
        // appear or go even though focus and page are the same.
        CheckDSPResources();
    }
}

void ConsoleUIKarvomk3::SetIOIDFocus(unsigned long id, bool isOutput)
{
    fActiveIOIsOutput = isOutput;
    fActiveIOID = id;
    // Remembers the last focused input while an output has the focus. After input 3 and then
    // output 5, fActiveIOID is 5 and fActiveInputID is still 3, which the channel page goes on
    // showing.
    if (!isOutput)
        fActiveInputID = id;
    ReconnectFXPages();
}

// Turns the focused IDs into strip numbers, moves the focus to strip 0 if its channel has no
// enabled strip, and then binds every page again. Both early returns for missing strips come
// before the first Disconnect, so the pages keep their old bindings.
void ConsoleUIKarvomk3::ReconnectFXPages()
{
    if (fDevice == nullptr)
        return;
    bool moved = false;
    unsigned long inStrip = fDevice->GetEnabledInputChannelStripFromInputID(fActiveInputID);
    if (inStrip == Device::kNone)
    {
        if (fDevice->GetFirstChannelInput(0) == Device::kNone)
            return; // no enabled input strip: every page stays as it is
        inStrip = 0;
        moved = true;
    }
    // With an input focused both numbers are the same; they differ only when an output has the
    // focus.
    unsigned long ioStrip = inStrip;
    if (fActiveIOIsOutput)
    {
        ioStrip = fDevice->GetEnabledOutputChannelStripFromOutputID(fActiveIOID);
        if (ioStrip == Device::kNone)
        {
            if (fDevice->GetFirstChannelOutput(0) == Device::kNone)
                return;
            ioStrip = 0;
            moved = true;
        }
    }
    // Strip 0 is turned back into the ID of its first channel and published. If the focused input
    // 6 is no longer enabled and strip 0 starts with channel 0, both IDs become 0. This does not
    // come back through SetValue, because UpdateActiveIOIDValue names the console as the source.
    if (moved)
    {
        if (fActiveIOIsOutput)
            fActiveIOID = fDevice->GetFirstChannelOutput(ioStrip);
        else
            fActiveInputID = fActiveIOID = fDevice->GetFirstChannelInput(inStrip);
        UpdateActiveIOIDValue();
    }

    if (fChannelPage)
    {
        fChannelPage->Disconnect();
        fChannelPage->Connect(inStrip, false); // it always shows an input
    }
    // Bound before the EQ page, so the analysis is already on the new strip when SetupAnalysisData
    // runs.
    if (fAnalysis != nullptr)
    {
        fAnalysis->Disconnect();
        fAnalysis->Connect(ioStrip, fActiveIOIsOutput);
    }
    if (fEQPage)
    {
        fEQPage->Disconnect();
        fEQPage->SetupAnalysisData();
        fEQPage->Connect(ioStrip, fActiveIOIsOutput);
    }
    if (fDynamicsPage)
    {
        fDynamicsPage->Disconnect();
        fDynamicsPage->Connect(ioStrip, fActiveIOIsOutput);
    }
    if (fMeterPage)
    {
        fMeterPage->Disconnect();
        fMeterPage->Connect(ioStrip, fActiveIOIsOutput);
    }
    // Reverb and signal generator take no strip: they do not follow the focus and are only bound
    // afresh.
    if (fReverbPage)
    {
        fReverbPage->Disconnect();
        fReverbPage->Connect();
    }
    if (fSigGenPage)
    {
        fSigGenPage->Disconnect();
        fSigGenPage->Connect();
    }
    // Comes last because the message depends on the focus, which may have moved above.
    CheckDSPResources();
}

// ---- Effect-enable shortcut

void ConsoleUIKarvomk3::EffectEnabled(Value* value)
{
    // Finds which switch this Value is and opens the page that belongs to it. A match in
    // fEnable[3][2], for instance, focuses output 2 and opens the dynamics page. An unknown Value
    // changes nothing.
    if (value == nullptr)
        return;
    // Inputs first (EQ, then dynamics, channel by channel), then outputs.
    auto find = [this, value](unsigned long eq, bool isOutput)
    {
        for (unsigned long i = 0; i < kEnableChannels; ++i)
            for (unsigned long kind : {eq, eq + 1})
                if (fEnable[kind][i] == value)
                {
                    // No source: the console's own SetValue moves the focus.
                    WriteFocus(Device::CreateIOID(i, isOutput), nullptr);
                    // The focus is written first, so the resources check in SetEffectsTab already
                    // looks at the new channel.
                    SetEffectsTab(kind == eq ? kEQPage : kDynamicsPage);
                    return true;
                }
        return false;
    };
    // Outputs are searched only if no input matched.
    if (!find(kInputEQ, false))
        find(kOutputEQ, true);
}

void ConsoleUIKarvomk3::ConnectEnableValues()
{
    if (fDevice == nullptr)
        return;
    auto keep = [this](Value* v) -> ValuePreemptiveSimpleEffectsEnable*
    {
        // The cast gives null both for a missing Value and for one of another type; such a slot
        // stays null and is skipped when disconnecting.
        auto* enable = dynamic_cast<ValuePreemptiveSimpleEffectsEnable*>(v);
        if (enable != nullptr)
            enable->ConnectConsoleClient(this);
        return enable;
    };
    // The index is a channel number and not a strip number, which is why EffectEnabled can pass it
    // straight to CreateIOID.
    for (unsigned long i = 0; i < kEnableChannels; ++i)
    {
        fEnable[kInputEQ][i] = keep(fDevice->GetInputChannelValueByName(i, kEQPageNumber, kEnableParameter));
        fEnable[kInputDynamics][i] =
            keep(fDevice->GetInputChannelValueByName(i, kDynamicsPageNumber, kEnableParameter));
        fEnable[kOutputEQ][i] =
            keep(fDevice->GetOutputChannelValueByName(i, kEQPageNumber, kEnableParameter));
        fEnable[kOutputDynamics][i] =
            keep(fDevice->GetOutputChannelValueByName(i, kDynamicsPageNumber, kEnableParameter));
    }
}

void ConsoleUIKarvomk3::DisconnectEnableValues()
{
    for (auto& kind : fEnable)
        for (ValuePreemptiveSimpleEffectsEnable*& enable : kind)
        {
            // Values that were never registered are skipped, and clearing each slot makes a second
            // call harmless.
            if (enable != nullptr)
                enable->DisconnectConsoleClient(this);
            enable = nullptr;
        }
}

// ---- Rebinding

void ConsoleUIKarvomk3::ReconnectAll()
{
    if (fDevice == nullptr)
        return;
    // The width is settled before the sections are bound again, so they reconnect with the final
    // number of strips.
    const unsigned long strips = GetMaxNumChannelStripsAccordingToPreference();
    if (strips != fStrips)
        Resize(strips);
    if (fInputs)
        fInputs->Reconnect();
    if (fMixes)
        fMixes->Reconnect();
    if (fOutputs)
        fOutputs->Reconnect();
    // Also repairs the focus if its channel has lost its strip in the meantime.
    ReconnectFXPages();
    if (fDSPMonitor)
    {
        fDSPMonitor->Disconnect();
        fDSPMonitor->Connect(fDevice->GetDeviceValueByName(kDSPUsageParameter));
    }
    if (fSoloLight)
    {
        fSoloLight->Disconnect();
        fSoloLight->Connect(fDevice);
    }
    if (fTalkback)
    {
        fTalkback->Disconnect();
        fTalkback->Connect();
    }
    if (fOutputMeters)
    {
        // Released in one order and connected in the reverse: the monitor enables go last and come
        // back first.
        fOutputMeters->DisconnectPeakHoldTime();
        fOutputMeters->DisconnectLevels();
        fOutputMeters->DisconnectMonitorEnables();
        fOutputMeters->ConnectMonitorEnables();
        fOutputMeters->ConnectLevels();
        fOutputMeters->ConnectPeakHoldTime();
    }
    // The old Values are let go before the slots are overwritten, since the slots are the only
    // record of where this console is registered.
    DisconnectEnableValues();
    ConnectEnableValues();
}

void ConsoleUIKarvomk3::MakeChannelVisible(unsigned long strip)
{
    // All three sections scroll together, hidden ones too, so the same strip is in view after a
    // tab change.
    if (!fInputs || !fMixes || !fOutputs)
        return;
    fInputs->MakeChannelVisible(strip);
    fMixes->MakeChannelVisible(strip);
    fOutputs->MakeChannelVisible(strip);
}

// ---- Commands and pop-ups

bool ConsoleUIKarvomk3::CanHandle(Zorbine::CommandSpecifier const& command)
{
    return command.group == 2 && command.command == 2;
}

bool ConsoleUIKarvomk3::HandleCommand(Zorbine::CommandSpecifier const& command)
{
    if (!CanHandle(command))
        return false;
    // The window manager deletes this console: nothing of it is touched afterwards.
    if (WindowManagerClient* windows = fWindows)
        windows->WindowClosedNotification(this);
    // Returns a constant, as no member may be read after the notification.
    return true;
}

bool ConsoleUIKarvomk3::InModalState()
{
    // False while there is no pop-up handler.
    return fPopups && fPopups->InModalState();
}

void ConsoleUIKarvomk3::OpenModalPopup(ePopupWindow popup, DeviceControllerClient* controller)
{
    switch (popup)
    {
    case kLoadHardwarePresetPopup:
        OpenLoadHardwarePresetPopup(controller);
        break;
    case kSaveHardwarePresetPopup:
        OpenSaveHardwarePresetPopup(controller);
        break;
    default:
        // Kinds this console's family does not offer open nothing and leave it undimmed.
        if (fPopups)
            fPopups->OpenModalPopup(popup, controller);
        break;
    }
}

void ConsoleUIKarvomk3::OpenLoadHardwarePresetPopup(DeviceControllerClient* controller)
{
    if (fPopups)
        fPopups->OpenModalPopup(kLoadHardwarePresetPopup, controller);
}

void ConsoleUIKarvomk3::OpenSaveHardwarePresetPopup(DeviceControllerClient* controller)
{
    if (fPopups)
        fPopups->OpenModalPopup(kSaveHardwarePresetPopup, controller);
}

void ConsoleUIKarvomk3::PopupWindowButtonClicked(PopupWindow* popup, ePopupWindowButton button)
{
    if (fPopups)
        fPopups->PopupWindowButtonClicked(popup, button);
}

// ---- DSP-resources message

void ConsoleUIKarvomk3::CheckDSPResources()
{
    if (!fLCDOverlay || fDevice == nullptr)
        return;
    LCDGlareOverlay::eResourcesMessage message = LCDGlareOverlay::kNoMessage;
    Value* rateValue = fDevice->GetDeviceValueByName(kSampleRateParameter);
    const float rate = rateValue != nullptr ? rateValue->GetUIControlValue() : 0;
    const DevType type = fDevice->GetDevType();
    // The order of the branches matters: these two pages never show a message, whatever the rate.
    if (fEffectsPage == kChannelPage || fEffectsPage == kMeterPage)
    {
        // no message
    }
    else if (SRIsGreaterThan(rate, VardexFX::kSampleRateMult2x) && (type == 10 || type == 11))
    {
        message = LCDGlareOverlay::kNotAt4xRates;
    }
    else if (fEffectsPage == kEQPage || fEffectsPage == kDynamicsPage)
    {
        if (fInactiveEffectsValue != nullptr)
        {
            unsigned long channel = 0;
            bool isOutput = false;
            // The Value holds the first channel without effects, counted through the inputs and
            // then the outputs; everything from there on has none.
            Device::ConvertIOID(UnsignedID(fInactiveEffectsValue->GetUIControlValue()), channel, isOutput);
            // If it decodes to input 8, input 7 has effects, while input 8 and every output have
            // none. If it decodes to output 4, every input and outputs 0 to 3 have them.
            const bool hasEffects =
                fActiveIOIsOutput ? isOutput && fActiveIOID < channel : isOutput || fActiveInputID < channel;
            if (!hasEffects)
                message = ShortageMessage(type);
        }
    }
    else if (fEffectsPage == kReverbPage)
    {
        if (SRIsGreaterThan(rate, VardexFX::kSampleRateMult1x) && fDevice->GetDeviceFeatures(kFeatureReverb))
            message = LCDGlareOverlay::kReverbOnlyAt1x;
    }
    // Set even when there is no message, which removes an earlier one.
    fLCDOverlay->SetShowResourcesMessage(message);
}

// ---- EQ page and band selector

void ConsoleUIKarvomk3::SwitchToFullWindowMode(eFullWindowMode mode)
{
    if (mode == fFullWindowMode)
        return;
    // Stored before the strip count and the selector visibility are worked out, as both depend on
    // the mode.
    fFullWindowMode = mode;
    // In a full-window mode INPUTS and OUTPUTS allow 32 strips: back to the preferred width.
    const unsigned long strips = GetMaxNumChannelStripsAccordingToPreference();
    if (strips != fStrips)
        Resize(strips);
    // Entering a mode shows the section that holds the focused channel; going back to normal keeps
    // the current tab.
    if (mode != kNormalMode)
        SetChannelTab(fActiveIOIsOutput ? kOutputsTab : kInputsTab);
    if (fInputs && fOutputs)
    {
        fInputs->SwitchToFullWindowMode(mode != kNormalMode);
        fOutputs->SwitchToFullWindowMode(mode != kNormalMode);
    }
    // Repeated here because SetChannelTab returns early when the tab is unchanged and then leaves
    // the selector alone.
    if (fEQBandSelector)
        fEQBandSelector->ShowHide(ShouldShowEQRadioButtons());
    if (fEQPage)
        fEQPage->BuildGraphMenu();
    Inval();
}

void ConsoleUIKarvomk3::ControlSelected(GraphControlPoint* /*point*/, unsigned long /*band*/,
                                        KQEQGraphView* /*graph*/)
{
}

void ConsoleUIKarvomk3::XAxisLabelsChanged()
{
    Inval();
}

void ConsoleUIKarvomk3::SetEQScale(unsigned long scale)
{
    // Both sections get the scale, so inputs and outputs agree whichever is visible.
    if (fInputs && fOutputs)
    {
        fInputs->SetEQScale(scale);
        fOutputs->SetEQScale(scale);
    }
}

void ConsoleUIKarvomk3::RadioStateChanged(RadioButtons* /*buttons*/, unsigned long index,
                                          unsigned long modifiers)
{
    // An index out of range is neither shown nor saved.
    if (index > kMaxBandSelection)
        return;
    if (fInputs && fOutputs)
    {
        fInputs->SetSmallUI(index, modifiers);
        fOutputs->SetSmallUI(index, modifiers);
    }
    // Saved under the device's UID, so each device keeps its own band selection; without a device
    // the choice affects only the strips.
    if (fDevice != nullptr)
        ConsolePreferences::WriteBandSelection(fDevice->GetDeviceUID(), index);
}
