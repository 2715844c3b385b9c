/*
 * Shows one input channel, or a stereo pair, as a column of controls bound to the device's Values.
 * The controls are created once; Connect stores the strip number and, by fFullWindow, binds either
 * the whole set or the few controls of the short form, finding most Values through StripValue. The
 * strip also registers itself with the DSP limit, whose changes arrive in SetValue and dim the
 * effect buttons. Disconnect releases everything and has to come before another channel is bound;
 * a change of form calls it too, so a Connect must follow.
 */
#include "strips/InputUIKarvomk3.h"

#include "strips/HalfButtons.h"
#include "strips/StripLayout.h"
#include "strips/StripParts.h"

#include "controls/ChannelNameViews.h"
#include "controls/ConsoleOverlays.h"
#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/Knobs.h"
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
// Input features of a strip's member 0, and of its first channel.
constexpr Device::eInputFeature kHasEQ = 512;
constexpr Device::eInputFeature kHasDynamics = 1024;
constexpr Device::eInputFeature kInputMayPair = 4096;
constexpr Device::eInputFeature kNameEditable = 8192;
constexpr Device::eInputFeature kInstrumentInput = 64;
constexpr Device::eDeviceFeature kInputHasReverb = 4;

constexpr Zorbine::Point kMonoStereoOffset{0, 53};
// Shared by the single phase button and the left half button; ConnectInput shows one or the other.
constexpr Zorbine::Point kPhaseOffset{0, 86};
constexpr Zorbine::Point kPhaseRightOffset{41, 86};
// The trim knob, the dual trim knob and the VLIMIT button all sit here; ConnectTrim leaves at most
// one of them visible.
constexpr Zorbine::Point kTrimOffset{0, 107};
constexpr Zorbine::Point kSoftClipOffset{0, 130};
constexpr Zorbine::Point kSmallGraphOffset{0, 160};
constexpr Zorbine::Point kDynamicsButtonOffset{0, 275};
constexpr Zorbine::Point kInputReverbSendOffset{0, 298};
constexpr Zorbine::Point kInputGlareOffset{4, 162};

struct KarvoLabel
{
    char const* key;
    Zorbine::Rect rect;
    // PHASE is drawn for mono and stereo alike; a pair adds PHASEL and PHASER on either side of
    // it.
    bool stereoOnly;
};
constexpr KarvoLabel kLabels[] = {
    {"MONO", {0, 43, 40, 9}, false},   {"STEREO", {41, 43, 40, 9}, false}, {"PHASE", {26, 76, 29, 9}, false},
    {"PHASEL", {13, 76, 14, 9}, true}, {"PHASER", {55, 76, 14, 9}, true},
};
} // namespace

InputUIKarvomk3::InputUIKarvomk3(Zorbine::RequestHandler* handler, Device* device, Zorbine::View* /*parent*/)
    : Zorbine::RequestHandler(handler), fDevice(device), fWell(GetSkinImage(kChannelNameWell))
{
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);
    SetDimensions(FX::kStripSize);
    ShowHide(true);
    if (fDevice != nullptr)
        fReverbAvailable = fDevice->GetDeviceFeatures(kInputHasReverb);

    fName = PlaceNew<ChannelNameStereoView>(this, FX::kChannelNameOffset, true);
    fFocus = MakeFocusButton(this, FX::kFocusGrabbyOffset);
    fMonoStereo = PlaceNew<MonoStereoButtons>(this, kMonoStereoOffset, true);
    fPhase = MakeTextButton(this, "", kPhaseOffset);
    fPhaseLeft = PlaceNew<HalfButtonLeft>(this, kPhaseOffset, false);
    fPhaseRight = PlaceNew<HalfButtonRight>(this, kPhaseRightOffset, false);
    fTrim = PlaceNew<GeneralKnobWithStringControllerAndMultiplexor>(this, kTrimOffset, true);
    fTrim->SetName(Zorbine::LookupString("TRIM"));
    fTrim->SetMouseRatio(GeneralKnob::kMouseRatioFine);
    fTrim->SetDrawWell(true);
    fDualTrim = PlaceNew<DualTrimController>(this, kTrimOffset, true);
    fDualTrim->SetName(Zorbine::LookupString("TRIM"));
    fDualTrim->SetColor(SmallKnob::kBlack);
    fDualTrim->SetMouseRatio(GeneralKnob::kMouseRatioFine);
    fDualTrim->SetDrawWell(true);
    fVLimit = MakeTextButton(this, "VLIMIT", kTrimOffset, false);
    fSoftClip = MakeTextButton(this, "SOFTCLIP", kSoftClipOffset, false);
    fSmallEQ = PlaceNew<EQSmallUI>(this, kSmallGraphOffset, true, fDevice);
    fSmallDynamics = PlaceNew<DynamicsSmallUI>(this, kSmallGraphOffset, true, fDevice);
    fEQ = MakeTextButton(this, "EQ", FX::kEQEnableButtonOffset);
    fDynamics = MakeTextButton(this, "DYNAMICS", kDynamicsButtonOffset);
    // Without the reverb feature the knob is never made, which is why later code tests fReverbSend
    // for null.
    if (fReverbAvailable)
        fReverbSend = MakeSendKnob(this, "VERB SND", kInputReverbSendOffset);
    fGlare = PlaceNew<ChannelGlareOverlay>(this, kInputGlareOffset, true);
}

InputUIKarvomk3::~InputUIKarvomk3()
{
    // The DSP limit Value holds this strip as a control and has to let go of it before the strip
    // is gone.
    Disconnect();
}

void InputUIKarvomk3::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void InputUIKarvomk3::Draw(ControlCanvas& canvas)
{
    canvas.DrawImage(fWell, Zorbine::Point{0, 0});
    // The short form keeps the name well only; the labels belong to the mono/stereo and phase
    // buttons, which it hides.
    if (fFullWindow)
        return;
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);
    for (KarvoLabel const& label : kLabels)
        if (!label.stereoOnly || fStereo)
            canvas.DrawString(Zorbine::LookupString(label.key), label.rect, Zorbine::kTextAlignCenter);
}

// A null result is an ordinary answer, and the connecting code uses it to skip or hide a control.
// In a stereo pair, member 0 is the left channel and member 1 the right.
Value* InputUIKarvomk3::StripValue(unsigned long page, unsigned long parameter, unsigned long member)
{
    return fDevice != nullptr ? fDevice->GetInputChannelStripValueByName(fStrip, page, parameter, member)
                              : nullptr;
}

void InputUIKarvomk3::Connect(unsigned long strip)
{
    // Stored first, because each StripValue lookup below goes through fStrip. Neither path
    // releases old bindings, so the caller disconnects beforehand.
    fStrip = static_cast<uint32_t>(strip);
    if (fFullWindow)
        ConnectFullWindow();
    else
        ConnectInput();
}

// Binds the full form. The order matters in two places: fStereo has to be known before the phase
// and trim controls are chosen, and the first channel before the focus button and the trim are
// bound.
void InputUIKarvomk3::ConnectInput()
{
    if (fDevice == nullptr)
        return;
    const bool eq = fDevice->GetInputChannelStripFeatures(fStrip, kHasEQ, 0);
    const bool dynamics = fDevice->GetInputChannelStripFeatures(fStrip, kHasDynamics, 0);
    fHasEffects = eq || dynamics;
    fStereoAllowed = fDevice->GetInputChannelStripFeatures(fStrip, kInputMayPair, 0);
    fNameEditable = fDevice->GetInputChannelStripFeatures(fStrip, kNameEditable, 0);
    const float rate = DeviceSampleRate(fDevice);

    // A channel without the pair parameter (a right channel shown alone) is never a pair.
    Value* pair = StripValue(0, 7);
    // Draw reads this as well, to decide on the L and R phase labels.
    fStereo = pair != nullptr && pair->GetUIControlValue() != 0;
    if (pair != nullptr)
        fMonoStereo->Connect(pair);
    // A channel that may not pair is still bound if it has the parameter, but its buttons are
    // disabled.
    fMonoStereo->EnableRadioButtons(fStereoAllowed);

    fName->Connect(fDevice, fStrip, false);
    fName->AllowTextEdit(fNameEditable);

    Value* active = fDevice->GetDeviceValueByName(2);
    const unsigned long first = fDevice->GetFirstChannelInput(fStrip);
    // With neither EQ nor dynamics the focus button is dimmed, disabled and left unbound. Both
    // settings outlive a Disconnect, so the other branch has to undo them when the same view takes
    // a channel with effects.
    if (!fHasEffects)
    {
        fAlpha.Set(fFocus.get(), FX::kDimmedAlpha);
        fFocus->SetEnable(false);
    }
    else if (active != nullptr && first != Device::kNone)
    {
        // The Value belongs to the device and not to this strip; the IO id, made from the first
        // channel and the input flag, tells the button which channel it stands for.
        fFocus->Connect(active, static_cast<long>(Device::CreateIOID(first, false)));
        fAlpha.Set(fFocus.get(), 1);
        fFocus->SetEnable(true);
    }

    if (fStereo)
    {
        fPhase->ShowHide(false);
        fPhaseLeft->ShowHide(true);
        fPhaseRight->ShowHide(true);
        Value* left = StripValue(0, 6, 0);
        Value* right = StripValue(0, 6, 1);
        // The two halves are bound together or not at all, so a pair never has only one working
        // phase button.
        if (left != nullptr && right != nullptr)
        {
            fPhaseLeft->Connect(left);
            fPhaseRight->Connect(right);
        }
    }
    else
    {
        fPhase->ShowHide(true);
        fPhaseLeft->ShowHide(false);
        fPhaseRight->ShowHide(false);
        if (Value* phase = StripValue(0, 6))
            fPhase->Connect(phase);
    }

    ConnectTrim(first);

    // Each graph the channel supports is connected even while hidden, so that SetSmallUI can swap
    // the two by visibility alone.
    if (eq)
        fSmallEQ->Connect(fStrip, fChoice.eqSection, false, fChoice.allSections);
    if (dynamics)
        fSmallDynamics->Connect(fStrip, false);
    ShowSmallGraphs(eq, dynamics);

    if (Value* enable = StripValue(1, 1))
        fEQ->Connect(enable);
    if (Value* enable = StripValue(9, 1))
        fDynamics->Connect(enable);

    if (fReverbAvailable && fReverbSend != nullptr)
    {
        if (Value* send = StripValue(12, 1))
            fReverbSend->Connect(send);
        // Above the 1x sample rate only the look changes: the knob stays bound and is not disabled
        // here.
        fAlpha.Set(fReverbSend.get(),
                   SRIsGreaterThan(rate, VardexFX::kSampleRateMult1x) ? FX::kDimmedAlpha : 1);
    }

    RegisterWithDSPLimit();
    // Checked at once, so that the buttons are right for the new channel without waiting for the
    // limit to change.
    CheckDSPResources();
    Inval();
}

// Decides what fills the trim place: the dual knob for an instrument pair, the knob with three
// Values for a single instrument input, a plain knob where parameter 2 exists, or else the two
// switches. Each branch sets the visibility of all four controls, because the view may have shown
// another kind of channel before. Needs a device, which ConnectInput has checked.
void InputUIKarvomk3::ConnectTrim(unsigned long first)
{
    const bool instrument = first != Device::kNone && fDevice->GetInputFeatures(first, kInstrumentInput);
    if (instrument && fStereo)
    {
        fTrim->ShowHide(false);
        fDualTrim->ShowHide(true);
        fVLimit->ShowHide(false);
        fSoftClip->ShowHide(false);
        // Parameters 2, 22 and 23 of the left channel come first, then the same three of the
        // right.
        fDualTrim->Connect(StripValue(0, 2, 0), StripValue(0, 22, 0), StripValue(0, 23, 0),
                           StripValue(0, 2, 1), StripValue(0, 22, 1), StripValue(0, 23, 1));
        return;
    }
    if (instrument)
    {
        fTrim->ShowHide(true);
        fDualTrim->ShowHide(false);
        fVLimit->ShowHide(false);
        fSoftClip->ShowHide(false);
        fTrim->Connect(StripValue(0, 2), StripValue(0, 22), StripValue(0, 23));
        return;
    }
    Value* trim = StripValue(0, 2);
    Value* limit = StripValue(0, 18);
    Value* softClip = StripValue(0, 20);
    // The switches appear only as a set and only in place of a trim: a channel with parameter 18
    // but without 20 shows neither, and one with parameter 2 shows the knob even if both exist.
    const bool switches = trim == nullptr && limit != nullptr && softClip != nullptr;
    fTrim->ShowHide(trim != nullptr);
    fDualTrim->ShowHide(false);
    fVLimit->ShowHide(switches);
    fSoftClip->ShowHide(switches);
    if (trim != nullptr)
    {
        // Outside instrument inputs the knob has a single Value, so the other two places are null.
        fTrim->Connect(trim, nullptr, nullptr);
        fTrim->SetEnable(true);
        fAlpha.Set(fTrim.get(), 1);
    }
    else if (switches)
    {
        fVLimit->Connect(limit);
        fSoftClip->Connect(softClip);
    }
}

// Binds just the name, the focus button and the EQ button, the controls that
// SwitchToFullWindowMode leaves visible, and the DSP limit that dims the EQ button.
void InputUIKarvomk3::ConnectFullWindow()
{
    if (fDevice == nullptr)
        return;
    fStereoAllowed = fDevice->GetInputChannelStripFeatures(fStrip, kInputMayPair, 0);
    fName->Connect(fDevice, fStrip, false);
    Value* active = fDevice->GetDeviceValueByName(2);
    const unsigned long first = fDevice->GetFirstChannelInput(fStrip);
    if (active != nullptr && first != Device::kNone)
        fFocus->Connect(active, static_cast<long>(Device::CreateIOID(first, false)));
    if (Value* enable = StripValue(1, 1))
        fEQ->Connect(enable);
    RegisterWithDSPLimit();
    CheckDSPResources();
    Inval();
}

void InputUIKarvomk3::RegisterWithDSPLimit()
{
    // Kept in a member so that SetValue can recognise the Value and Disconnect can release it.
    // fDevice is used unchecked; both callers return early without one.
    fDSPLimit = fDevice->GetDeviceValueByName(9);
    if (fDSPLimit != nullptr)
        fDSPLimit->SetUIControl(this);
}

// At most one graph is shown. If the choice is the dynamics curve and the channel has only an EQ,
// the place stays empty rather than falling back to the EQ.
void InputUIKarvomk3::ShowSmallGraphs(bool eq, bool dynamics)
{
    fSmallEQ->ShowHide(eq && !fChoice.dynamicsShown);
    fSmallDynamics->ShowHide(dynamics && fChoice.dynamicsShown);
}

void InputUIKarvomk3::CheckDSPResources()
{
    // Full alpha holds when there is no limit to read. With the limit at input 8, a strip whose
    // first channel is 8 or above is dimmed, while a pair on 7 and 8 is judged by 7 and keeps its
    // full alpha.
    float alpha = 1;
    unsigned long channel = 0;
    bool isOutput = false;
    // An output id leaves every input its effects.
    if (ReadDSPLimit(fDevice, channel, isOutput) && !isOutput)
        alpha = fDevice->GetFirstChannelInput(fStrip) >= channel ? FX::kDimmedAlpha : 1;
    // Only the alpha changes; the buttons stay enabled and bound.
    fAlpha.Set(fEQ.get(), alpha);
    fAlpha.Set(fDynamics.get(), alpha);
}

void InputUIKarvomk3::SetValue(Value* value, float)
{
    // The number passed in is ignored, since CheckDSPResources reads the limit again. The null
    // test matters after a Disconnect, when fDSPLimit is null and a null value would match it.
    if (value != nullptr && value == fDSPLimit)
        CheckDSPResources();
}

void InputUIKarvomk3::Disconnect()
{
    fName->Disconnect();
    fFocus->Disconnect();
    fMonoStereo->Disconnect();
    fPhase->Disconnect();
    fPhaseLeft->Disconnect();
    fPhaseRight->Disconnect();
    fTrim->Disconnect();
    fDualTrim->Disconnect();
    fVLimit->Disconnect();
    fSoftClip->Disconnect();
    fSmallEQ->Disconnect();
    fSmallDynamics->Disconnect();
    fEQ->Disconnect();
    fDynamics->Disconnect();
    if (fReverbSend != nullptr)
        fReverbSend->Disconnect();
    if (fDSPLimit != nullptr)
    {
        // Cleared after the release, so that a repeated call skips it; the row disconnects a strip
        // before deleting it, and the destructor then calls this again.
        fDSPLimit->DisconnectUIControl(this);
        fDSPLimit = nullptr;
    }
}

void InputUIKarvomk3::SwitchToFullWindowMode(bool on)
{
    fFullWindow = on;
    // The two forms bind different sets of controls, so the old bindings go before the change; the
    // row reconnects its strips afterwards.
    Disconnect();
    if (on)
    {
        SetDimensions(FX::kStripFullWindowSize);
        // The list can hold a null for the reverb knob, hence the test in the loop.
        for (Zorbine::View* view : std::initializer_list<Zorbine::View*>{
                 fMonoStereo.get(), fPhase.get(), fPhaseLeft.get(), fPhaseRight.get(), fTrim.get(),
                 fDualTrim.get(), fVLimit.get(), fSoftClip.get(), fSmallEQ.get(), fSmallDynamics.get(),
                 fDynamics.get(), fGlare.get(), fReverbSend.get()})
            if (view != nullptr)
                view->ShowHide(false);
        fEQ->MoveTo(FX::kEQEnableButtonFullWindowOffset);
    }
    else
    {
        SetDimensions(FX::kStripSize);
        // The phase, trim, VLIMIT and soft clip controls are not shown again here, because which
        // of them appear depends on the channel; ConnectInput decides that.
        fMonoStereo->ShowHide(true);
        fDynamics->ShowHide(true);
        fGlare->ShowHide(true);
        if (fReverbSend != nullptr)
            fReverbSend->ShowHide(true);
        fSmallEQ->ShowHide(!fChoice.dynamicsShown);
        fSmallDynamics->ShowHide(fChoice.dynamicsShown);
        fEQ->MoveTo(FX::kEQEnableButtonOffset);
    }
    Inval();
}

void InputUIKarvomk3::SetSmallUI(unsigned long selection, unsigned long modifiers)
{
    fChoice.Apply(selection, modifiers);
    // The channel's features are not looked at here; the next full connect hides a graph the
    // channel lacks and hands the small EQ its new section.
    fSmallEQ->ShowHide(!fChoice.dynamicsShown);
    fSmallDynamics->ShowHide(fChoice.dynamicsShown);
}

void InputUIKarvomk3::SetEQScale(unsigned long scale)
{
    // Goes straight to the graph, shown or hidden, so no reconnect is needed.
    fSmallEQ->SetEQScale(scale);
}
