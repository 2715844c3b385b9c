/*
 * Builds one output channel's strip and binds it to the device. The constructor asks the device
 * for its features and creates only the optional controls they call for, so later code tests those
 * pointers before use. Connect binds the whole strip, or just the name, FOCUS and EQ button in
 * full-window mode. Switching the mode unbinds and rearranges the strip, and a new Connect must
 * follow. The DSP limit and the reverb split report back through SetValue, which dims or brightens
 * the affected controls.
 */
#include "strips/OutputUIKarvomk3.h"

#include "strips/StripLayout.h"
#include "strips/StripParts.h"

#include "analysis/TextView.h"
#include "controls/ChannelNameViews.h"
#include "controls/ConsoleOverlays.h"
#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/Knobs.h"
#include "controls/MixMenus.h"
#include "controls/ValueButtons.h"
#include "model/Device.h"
#include "model/MixerMath.h"
#include "model/Value.h"
#include "pages/DynamicsSmallUI.h"
#include "pages/EQSmallUI.h"

#include "XML/XMLSerializableUtils.h"

#include <initializer_list>

namespace
{
constexpr Device::eDeviceFeature kOutputHasReverb = 4;
constexpr Device::eDeviceFeature kHasMonitor = 7;
constexpr Device::eDeviceFeature kHasTalkback = 8;
constexpr Device::eDeviceFeature kHasSource = 10;
constexpr Device::eOutputFeature kOutputNameEditable = 16;

constexpr Zorbine::Point kSourceCaptionOffset{0, 45};
constexpr Zorbine::Point kSourceMenuOffset{0, 57};
constexpr float kSourceShift = 50;
constexpr Zorbine::Point kOutputReverbSendOffset{0, 184};
constexpr Zorbine::Point kOutputReverbReturnOffset{0, 228};
constexpr Zorbine::Point kTalkOffset{0, 274};
constexpr Zorbine::Point kListenOffset{0, 296};
constexpr Zorbine::Point kMonitorOffset{0, 318};

Zorbine::Point Down(Zorbine::Point p, float dy)
{
    return Zorbine::Point{p.x, p.y + dy};
}
} // namespace

OutputUIKarvomk3::OutputUIKarvomk3(Zorbine::RequestHandler* handler, Device* device,
                                   Zorbine::View* /*parent*/)
    : Zorbine::RequestHandler(handler), fDevice(device), fWell(GetSkinImage(kChannelNameWell))
{
    SetDimensions(FX::kStripSize);
    ShowHide(true);
    if (fDevice != nullptr)
    {
        fMonitorAvailable = fDevice->GetDeviceFeatures(kHasMonitor);
        fTalkbackAvailable = fDevice->GetDeviceFeatures(kHasTalkback);
        fReverbAvailable = fDevice->GetDeviceFeatures(kOutputHasReverb);
        fSourceAvailable = fDevice->GetDeviceFeatures(kHasSource);
    }
    fName = PlaceNew<ChannelNameStereoView>(this, FX::kChannelNameOffset, true);
    fFocus = MakeFocusButton(this, FX::kFocusGrabbyOffset);
    if (fSourceAvailable)
    {
        fSourceCaption = PlaceNew<TextView>(this, kSourceCaptionOffset, true);
        fSourceCaption->SetFont(Zorbine::kFontBoldCondensedLocalizable, 10);
        fSourceCaption->SetColor(kRGBABlack70);
        fSourceCaption->SetTextAndResize(Zorbine::LookupString("SOURCE:"));
        fSourceMenu = PlaceNew<MixAssignMenuOneToMany>(this, kSourceMenuOffset, true, fDevice);
        // The SOURCE caption and menu take the room above the graph, so the graph, its two buttons
        // and the glare move down by 50. This has to happen before those views are placed below.
        // The reverb, talk and monitor offsets are fixed and do not move.
        fSmallGraphOrigin = Down(fSmallGraphOrigin, kSourceShift);
        fEQButtonOrigin = Down(fEQButtonOrigin, kSourceShift);
        fDynamicsButtonOrigin = Down(fDynamicsButtonOrigin, kSourceShift);
        fGlareOrigin = Down(fGlareOrigin, kSourceShift);
    }
    fSmallEQ = PlaceNew<EQSmallUI>(this, fSmallGraphOrigin, true, fDevice);
    // Only the chosen graph shows: both at once would draw one over the other until the first
    // small-graph choice.
    fSmallDynamics = PlaceNew<DynamicsSmallUI>(this, fSmallGraphOrigin, fChoice.dynamicsShown, fDevice);
    fEQ = MakeTextButton(this, "EQ", fEQButtonOrigin);
    fDynamics = MakeTextButton(this, "DYNAMICS", fDynamicsButtonOrigin);
    if (fReverbAvailable)
    {
        fReverbSend = MakeSendKnob(this, "VERB SND", kOutputReverbSendOffset);
        fReverbReturn = MakeSendKnob(this, "VERB RTN", kOutputReverbReturnOffset);
    }
    if (fTalkbackAvailable)
    {
        fTalk = MakeTextButton(this, "TALK", kTalkOffset);
        fListen = MakeTextButton(this, "LISTEN", kListenOffset);
    }
    if (fMonitorAvailable)
        fMonitor = MakeTextButton(this, "MONITOR", kMonitorOffset);
    fGlare = PlaceNew<ChannelGlareOverlay>(this, fGlareOrigin, true);
}

OutputUIKarvomk3::~OutputUIKarvomk3()
{
    Disconnect();
}

void OutputUIKarvomk3::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void OutputUIKarvomk3::Draw(ControlCanvas& canvas)
{
    // The saved state lasts for this function's scope, so the full-window clip does not carry over
    // into later drawing.
    CanvasSavedState saved(canvas);
    if (fFullWindow)
        canvas.Clip(FX::kFullWindowWellClip);
    canvas.DrawImage(fWell, Zorbine::Point{0, 0});
}

// Reads from the strip in fStrip, so that must be set first. Without a device the result is null,
// which ConnectIfBoth accepts.
Value* OutputUIKarvomk3::StripValue(unsigned long page, unsigned long parameter)
{
    return fDevice != nullptr ? fDevice->GetOutputChannelStripValueByName(fStrip, page, parameter, 0)
                              : nullptr;
}

void OutputUIKarvomk3::Connect(unsigned long strip)
{
    // Stored before binding, since StripValue and CheckDSPResources read the strip from here.
    fStrip = static_cast<uint32_t>(strip);
    if (fFullWindow)
        ConnectFullWindow();
    else
        ConnectOutput();
}

// Each optional control is bound only when both it and its Value exist.
template <class Control> static void ConnectIfBoth(Control* control, Value* value)
{
    // A missing Value leaves the control as it was, so an earlier binding stays until Disconnect
    // removes it.
    if (control != nullptr && value != nullptr)
        control->Connect(value);
}

void OutputUIKarvomk3::ConnectOutput()
{
    if (fDevice == nullptr)
        return;
    fNameEditable = fDevice->GetOutputChannelStripFeatures(fStrip, kOutputNameEditable);
    const float rate = DeviceSampleRate(fDevice);
    fName->Connect(fDevice, fStrip, true);
    fName->AllowTextEdit(fNameEditable);

    // FOCUS and the source menu work with the strip's first output channel, not with the strip
    // number.
    const unsigned long first = fDevice->GetFirstChannelOutput(fStrip);
    if (Value* active = fDevice->GetDeviceValueByName(2))
        fFocus->Connect(active, static_cast<long>(Device::CreateIOID(first, true)));
    if (fSourceMenu != nullptr)
        fSourceMenu->Connect(first);

    ConnectIfBoth(fEQ.get(), StripValue(1, 1));
    ConnectIfBoth(fDynamics.get(), StripValue(9, 1));

    if (fReverbAvailable)
    {
        bool split = false;
        fReverbSplit = fDevice->GetReverbValueByName(0, 2);
        if (fReverbSplit != nullptr)
        {
            // Registering brings later changes of the split to SetValue; a missing split Value
            // counts as off.
            fReverbSplit->SetUIControl(this);
            split = fReverbSplit->GetUIControlValue() != 0;
        }
        ConnectIfBoth(fReverbSend.get(), StripValue(12, 1));
        ConnectIfBoth(fReverbReturn.get(), StripValue(12, 2));
        const bool high = SRIsGreaterThan(rate, VardexFX::kSampleRateMult1x);
        // The send is bright only with the split on and a rate not above the 1x limit; the return
        // depends on the rate alone. At a 1x rate with the split off, the send is dimmed and the
        // return bright; above 1x both are dimmed.
        fAlpha.Set(fReverbSend.get(), split && !high ? 1 : FX::kDimmedAlpha);
        fAlpha.Set(fReverbReturn.get(), high ? FX::kDimmedAlpha : 1);
    }

    // Output strips always have both graphs bound; the choice alone decides which one shows.
    fSmallEQ->Connect(fStrip, fChoice.eqSection, true, fChoice.allSections);
    fSmallDynamics->Connect(fStrip, true);

    ConnectIfBoth(fTalk.get(), StripValue(13, 2));
    ConnectIfBoth(fListen.get(), StripValue(13, 3));
    ConnectIfBoth(fMonitor.get(), StripValue(13, 1));

    RegisterWithDSPLimit();
    CheckDSPResources();
    Inval();
}

// Binds only what stays visible in this mode. The reverb split is not registered, so just the DSP
// limit can reach SetValue.
void OutputUIKarvomk3::ConnectFullWindow()
{
    if (fDevice == nullptr)
        return;
    fName->Connect(fDevice, fStrip, true);
    if (Value* active = fDevice->GetDeviceValueByName(2))
        fFocus->Connect(active,
                        static_cast<long>(Device::CreateIOID(fDevice->GetFirstChannelOutput(fStrip), true)));
    ConnectIfBoth(fEQ.get(), StripValue(1, 1));
    RegisterWithDSPLimit();
    CheckDSPResources();
    Inval();
}

void OutputUIKarvomk3::RegisterWithDSPLimit()
{
    fDSPLimit = fDevice->GetDeviceValueByName(9);
    if (fDSPLimit != nullptr)
        fDSPLimit->SetUIControl(this);
}

void OutputUIKarvomk3::CheckDSPResources()
{
    float alpha = 1;
    unsigned long channel = 0;
    bool isOutput = false;
    // When no limit can be read, alpha stays 1. With a limit at output channel 8, a strip whose
    // first output is 6 stays bright, while those starting at 8 or above are dimmed.
    if (ReadDSPLimit(fDevice, channel, isOutput))
    {
        // An input id leaves no output its effects.
        if (!isOutput)
            alpha = FX::kDimmedAlpha;
        else
            alpha = fDevice->GetFirstChannelOutput(fStrip) >= channel ? FX::kDimmedAlpha : 1;
    }
    fAlpha.Set(fEQ.get(), alpha);
    fAlpha.Set(fDynamics.get(), alpha);
}

void OutputUIKarvomk3::SetValue(Value* value, float uiValue)
{
    // Either watched member may be null, so a null argument must leave before the comparisons or
    // it would match one of them.
    if (value == nullptr)
        return;
    if (value == fDSPLimit)
    {
        CheckDSPResources();
    }
    else if (value == fReverbSplit && fReverbAvailable)
    {
        // Only the send follows the split, so the return knob is left as ConnectOutput set it. The
        // rate is read afresh, as it is not stored.
        const bool high = SRIsGreaterThan(DeviceSampleRate(fDevice), VardexFX::kSampleRateMult1x);
        fAlpha.Set(fReverbSend.get(), uiValue == 1 && !high ? 1 : FX::kDimmedAlpha);
    }
}

void OutputUIKarvomk3::Disconnect()
{
    fName->Disconnect();
    fFocus->Disconnect();
    if (fSourceMenu != nullptr)
        fSourceMenu->Disconnect();
    fEQ->Disconnect();
    fDynamics->Disconnect();
    fSmallEQ->Disconnect();
    fSmallDynamics->Disconnect();
    // These knobs and the buttons below exist only on models with the matching feature; the
    // controls above, apart from the source menu, are created for every strip.
    for (GeneralKnobWithStringController* knob : {fReverbSend.get(), fReverbReturn.get()})
        if (knob != nullptr)
            knob->Disconnect();
    for (TextButtonController* button : {fTalk.get(), fListen.get(), fMonitor.get()})
        if (button != nullptr)
            button->Disconnect();
    if (fDSPLimit != nullptr)
        fDSPLimit->DisconnectUIControl(this);
    if (fReverbSplit != nullptr)
        fReverbSplit->DisconnectUIControl(this);
    // Clearing both makes a second Disconnect harmless to the Values, as when the destructor runs
    // after a mode switch, and keeps SetValue from matching them.
    fDSPLimit = nullptr;
    fReverbSplit = nullptr;
}

void OutputUIKarvomk3::SwitchToFullWindowMode(bool on)
{
    fFullWindow = on;
    Disconnect();
    SetDimensions(on ? FX::kStripFullWindowSize : FX::kStripSize);
    // Controls the model lacks are null in this list and are skipped.
    for (Zorbine::View* view : std::initializer_list<Zorbine::View*>{
             fDynamics.get(), fGlare.get(), fReverbSend.get(), fReverbReturn.get(), fTalk.get(),
             fListen.get(), fMonitor.get()})
        if (view != nullptr)
            view->ShowHide(!on);
    for (Zorbine::View* view : std::initializer_list<Zorbine::View*>{fSourceCaption.get(), fSourceMenu.get()})
        if (view != nullptr)
            view->ShowHide(!on && fSourceAvailable);
    if (on)
    {
        // Both graphs go in full-window mode. On the way back only the chosen one returns, as they
        // share one position.
        fSmallEQ->ShowHide(false);
        fSmallDynamics->ShowHide(false);
    }
    else
    {
        ShowSmallGraphs();
    }
    // The EQ button serves both modes. Its normal place comes from the stored origin, which
    // already includes the shift for the SOURCE menu.
    fEQ->MoveTo(on ? FX::kEQEnableButtonFullWindowOffset : fEQButtonOrigin);
    Inval();
}

void OutputUIKarvomk3::ShowSmallGraphs()
{
    // One flag drives both calls with opposite sense, so exactly one graph is shown.
    fSmallEQ->ShowHide(!fChoice.dynamicsShown);
    fSmallDynamics->ShowHide(fChoice.dynamicsShown);
}

void OutputUIKarvomk3::SetSmallUI(unsigned long selection, unsigned long modifiers)
{
    // The selection stays in fChoice, so leaving full-window mode later brings back the graph
    // picked here.
    fChoice.Apply(selection, modifiers);
    ShowSmallGraphs();
}

void OutputUIKarvomk3::SetEQScale(unsigned long scale)
{
    // Passed on whichever graph is showing, so the scale can be set while the equaliser graph is
    // hidden.
    fSmallEQ->SetEQScale(scale);
}
