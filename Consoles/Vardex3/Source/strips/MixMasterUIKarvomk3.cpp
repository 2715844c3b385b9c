/*
 * Builds and runs the master strip of one mix bus: its name, a view of where the mix goes,
 * optional reverb knobs, mute, fader and meter. The constructor picks the views by the device's
 * features, and the later methods test those pointers for null instead of asking the device again.
 * Connect ties the views to one mix's values, SetValue reacts to the two values the strip watches
 * itself, and Disconnect lets go of everything. The routing indicator keeps its own bindings,
 * connected and released along with the strip, and works out its lamps afresh from them on each
 * change.
 */
#include "strips/MixMasterUIKarvomk3.h"

#include "strips/ChannelStripUI.h"
#include "strips/MixStripParts.h"
#include "strips/StripLayout.h"
#include "strips/StripParts.h"

#include "analysis/AnalysisFieldStyles.h"
#include "controls/ChannelNameViews.h"
#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/FaderView.h"
#include "controls/GroupOutline.h"
#include "controls/Knobs.h"
#include "controls/LevelMeters.h"
#include "controls/MixMenus.h"
#include "controls/ValueButtons.h"
#include "model/Device.h"
#include "model/MixerMath.h"
#include "model/ParamID.h"
#include "model/Saturate.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

namespace
{
constexpr Device::eDeviceFeature kHasReverb = 4;
constexpr Device::eDeviceFeature kHasOutputNameLabel = 9;
constexpr Device::eDeviceFeature kHasRoutingIndicator = 10;

// The menu and the output name's well share one spot, since fKind lets a strip have only one of
// them.
constexpr Zorbine::Point kAssignMenuOffset{0, 41};
constexpr Zorbine::Point kOutputNameWellOffset{0, 41};
constexpr Zorbine::Point kOutputNameOffset{2, 43};
constexpr Zorbine::Point kReverbSendOffset{-5, 58};
constexpr Zorbine::Point kReverbReturnOffset{53, 58};
// The mute button and its caption take the place that the solo button and its caption have within
// the mix widget, so moving either of those moves the mute with it.
constexpr Zorbine::Point kMuteOffset{FX::kMixWidgetOffset.x + kSoloButtonOffset.x,
                                     FX::kMixWidgetOffset.y + kSoloButtonOffset.y};
constexpr Zorbine::Rect kReverbStringRect{25, 76, 33, 9};
constexpr Zorbine::Rect kReverbSendStringRect{0, 86, 23, 9};
constexpr Zorbine::Rect kReverbRtnStringRect{61, 86, 17, 9};
constexpr Zorbine::Rect kMasterMuteStringRect{FX::kMixWidgetOffset.x + kSoloStringRect.x,
                                              FX::kMixWidgetOffset.y + kSoloStringRect.y,
                                              kSoloStringRect.width, kSoloStringRect.height};
// The assign value that stands for no output pair; ConnectFocusToPair then leaves the focus button
// unbound.
constexpr uint32_t kUnassigned = 255;

// The routing indicator's panel.
constexpr Zorbine::RGBAColor kPanelFill{0.8f, 0.8f, 0.8f, 1.0f};
constexpr float kPanelCornerRadius = 6;
// Left edge of the window through which a lamp shows. The image is drawn at 57 for a lit lamp and
// at 47 for a dark one, so the window shows the image's first 10 units or the next 10.
constexpr float kLampX = 57;
constexpr float kLampCell = 10;
constexpr float kLampY[4] = {10, 25, 40, 55};
constexpr Zorbine::Point kLabelOrigins[4] = {{11, 9}, {11, 24}, {11, 39}, {11, 54}};
// The first channel of three successive pairs, in the order of the Main, Line and Phones labels,
// so that one index serves output, label and lamp.
constexpr unsigned long kOutputChannels[3] = {0, 2, 4};
constexpr DevType kFirstUSBModel = 15;
constexpr DevType kSecondUSBModel = 21;
} // namespace

// ---- MixRoutingIndicatorNapril

MixRoutingIndicatorNapril::MixRoutingIndicatorNapril(Device* device)
    : fDevice(device), fLamp(GetSkinImage(kBlueLight))
{
    SetDimensions(kSize);
    char const* keys[4] = {"Main", "Line", "Phones", nullptr};
    // The host label's text depends on the model. Without a device its key stays null and the
    // label is placed without text.
    if (fDevice != nullptr)
        keys[kToHost] = fDevice->GetDevType() == kSecondUSBModel ? "Return" : "ToHost";
    for (unsigned i = 0; i < 4; ++i)
    {
        fLabels[i] = PlaceNew<ScopeTextView>(this, kLabelOrigins[i], true);
        if (keys[i] != nullptr)
            fLabels[i]->SetTextAndResize(Zorbine::LookupString(keys[i]));
    }
    // One unit less than the view each way, so that the outline's stroke isn't cut off at the
    // right and bottom edges.
    fOutline = GenerateRoundRect(Zorbine::Rect{0, 0, kSize.width - 1, kSize.height - 1}, kPanelCornerRadius);
}

// The bound values were given this object as their control, so they must be released before it is
// gone.
MixRoutingIndicatorNapril::~MixRoutingIndicatorNapril()
{
    Disconnect();
}

// Stores the mix before anything else, as Update compares the routings with it. A value the device
// doesn't have stays null and lights no lamp. The closing Update shows the present routing without
// waiting for a change.
void MixRoutingIndicatorNapril::Connect(unsigned long mix)
{
    fMix = static_cast<uint32_t>(mix);
    if (fDevice != nullptr)
    {
        for (unsigned i = 0; i < fOutputs.size(); ++i)
            if ((fOutputs[i] = fDevice->GetOutputChannelValueByName(kOutputChannels[i], 0, 9)) != nullptr)
                fOutputs[i]->SetUIControl(this);
        for (unsigned i = 0; i < fHostInputs.size(); ++i)
            if ((fHostInputs[i] = fDevice->GetValueByName(kSectionHostInput, i, 0, 1)) != nullptr)
                fHostInputs[i]->SetUIControl(this);
    }
    Update();
}

// Clears each pointer once its value is released, so a second call finds nothing to release. The
// closing Update then sees only nulls and puts the lamps out on the models it handles.
void MixRoutingIndicatorNapril::Disconnect()
{
    for (Value*& value : fOutputs)
        if (value != nullptr)
            value->DisconnectUIControl(this), value = nullptr;
    for (Value*& value : fHostInputs)
        if (value != nullptr)
            value->DisconnectUIControl(this), value = nullptr;
    Update();
}

// Null is turned away first because unbound slots are null too and would otherwise match.
bool MixRoutingIndicatorNapril::IsBound(Value* value) const
{
    if (value == nullptr)
        return false;
    for (Value* v : fOutputs)
        if (v == value)
            return true;
    for (Value* v : fHostInputs)
        if (v == value)
            return true;
    return false;
}

// The number passed in is ignored: the host lamp depends on all the host inputs together, so
// Update reads every bound value again.
void MixRoutingIndicatorNapril::SetValue(Value* value, float)
{
    if (IsBound(value))
        Update();
}

void MixRoutingIndicatorNapril::Update()
{
    if (fDevice == nullptr)
        return;
    // The host-input routing number of the mix's left channel on each model.
    uint32_t firstHostRoute = 0;
    switch (fDevice->GetDevType())
    {
    case kFirstUSBModel:
        firstHostRoute = 14;
        break;
    case kSecondUSBModel:
        firstHostRoute = 20;
        break;
    default:
        return; // other models: no lamp changes, no redraw
    }
    fLit = {};
    // Output values count the mixes from 1, so mix index 2 lights the lamp of each output whose
    // value is 3.
    const float code = static_cast<float>(fMix) + 1;
    for (unsigned i = 0; i < fOutputs.size(); ++i)
        fLit[i] = fOutputs[i] != nullptr && fOutputs[i]->GetUIControlValue() == code;
    // Each mix takes two successive routing numbers, left then right. With a first number of 14,
    // mix index 2 has 18 and 19, and a host input set to either lights the lamp.
    const uint32_t left = firstHostRoute + 2 * fMix;
    for (Value* host : fHostInputs)
    {
        if (host == nullptr)
            continue;
        const float ui = host->GetUIControlValue();
        // Anything not above 0 becomes 0 before the conversion to unsigned; that is below both
        // models' first number and so matches no mix.
        const uint32_t route = SaturateToUInt32(ui > 0 ? ui : 0);
        if (route == left || route == left + 1)
            fLit[kToHost] = true;
    }
    Inval();
}

Zorbine::Point MixRoutingIndicatorNapril::LampImageOrigin(eLamp lamp) const
{
    return Zorbine::Point{fLit[lamp] ? kLampX : kLampX - kLampCell, kLampY[lamp]};
}

void MixRoutingIndicatorNapril::DoDraw(Zorbine::DrawingContext& context)
{
    context.FillPath(fOutline, kPanelFill);
    context.StrokePath(fOutline, 1, kRGBAGroupOutline, Zorbine::DrawingContext::AntiAliasMode(1));
    for (unsigned lamp = 0; lamp < 4; ++lamp)
    {
        // The saved state ends with each turn of the loop, so one lamp's clip doesn't carry over
        // and hide the next.
        Zorbine::DrawingContext::WithSavedState saved(context);
        context.Clip(Zorbine::Rect{kLampX, kLampY[lamp], kLampCell, kLampCell});
        context.DrawImage(fLamp, LampImageOrigin(static_cast<eLamp>(lamp)));
    }
}

// ---- MixMasterUIKarvomk3

MixMasterUIKarvomk3::MixMasterUIKarvomk3(Zorbine::RequestHandler* parent, Device* device,
                                         Zorbine::View* /*view*/)
    : Zorbine::RequestHandler(parent), fDevice(device), fWell(GetSkinImage(kChannelNameWell))
{
    SetDimensions(FX::kStripSize);
    ShowHide(true);
    if (fDevice != nullptr)
    {
        fHasReverb = fDevice->GetDeviceFeatures(kHasReverb);
        // The routing indicator wins where a device has both features; the assign menu is what
        // remains when it has neither.
        fKind = fDevice->GetDeviceFeatures(kHasRoutingIndicator)  ? kRoutingIndicator
                : fDevice->GetDeviceFeatures(kHasOutputNameLabel) ? kOutputNameLabel
                                                                  : kAssignMenu;
    }
    fName = PlaceNew<ChannelNameView>(this, FX::kChannelNameOffset, true);
    if (fKind == kRoutingIndicator)
    {
        // The indicator sits where the other kinds have their focus button, so fFocus stays null
        // here and the focus code is skipped.
        fRouting = PlaceNew<MixRoutingIndicatorNapril>(this, FX::kFocusGrabbyOffset, true, fDevice);
    }
    else
    {
        fFocus = MakeFocusButton(this, FX::kFocusGrabbyOffset);
        if (fKind == kOutputNameLabel)
        {
            fOutputName = PlaceNew<ChannelNameStaticView>(this, kOutputNameOffset, true);
            fOutputName->SetSize(ChannelNameStaticView::kNormal);
        }
        else
        {
            fAssignMenu = PlaceNew<MixAssignMenu>(this, kAssignMenuOffset, true, fDevice);
        }
    }
    if (fHasReverb)
    {
        fSend = PlaceNew<SmallKnobController>(this, kReverbSendOffset, true, SmallKnob::kBlue);
        fSend->SetColor(SmallKnob::kGrey);
        fReturn = PlaceNew<SmallKnobController>(this, kReverbReturnOffset, true, SmallKnob::kBlue);
        fReturn->SetColor(SmallKnob::kGrey);
    }
    fFader = std::make_unique<FaderView>(this);
    PlaceMixFader(*fFader);
    fMute = PlaceNew<YellowButton>(this, kMuteOffset, true);
    fMeter = PlaceNew<BusInputLevel>(this, FX::kLevelMeterOffset, true);
}

MixMasterUIKarvomk3::~MixMasterUIKarvomk3()
{
    Disconnect();
}

void MixMasterUIKarvomk3::Connect(unsigned long mix)
{
    if (fDevice == nullptr)
        return;
    // The range is kept as well as applied to the meter, because Draw picks the strip's bodies by
    // it.
    fMeterRange = static_cast<uint32_t>(
        fDevice->GetLevelMeterRange(MakeGlobalID(kSectionMixBus, static_cast<uint32_t>(mix & 0xFF), 0, 4)));
    ApplyMeterRange(*fMeter, fMeterRange);
    const float rate = DeviceSampleRate(fDevice);
    if (Value* name = fDevice->GetMixBusValueByName(mix, 0, 8))
        fName->Connect(name);

    // The focus button follows the output pair the mix is assigned to. It is released first, so a
    // mix without a usable pair leaves it unbound; watching fAssign lets SetValue move it later.
    if (fFocus != nullptr)
    {
        fFocus->Disconnect();
        fAssign = fDevice->GetMixBusValueByName(mix, 0, 1);
        if (fAssign != nullptr)
        {
            fAssign->SetUIControl(this);
            ConnectFocusToPair(fAssign->GetUIControlValue());
        }
    }
    if (fAssignMenu != nullptr)
        fAssignMenu->Connect(mix);
    if (fOutputName != nullptr)
        if (Value* outputName = fDevice->GetMixBusValueByName(mix, 0, 10))
            fOutputName->Connect(outputName);
    if (fRouting != nullptr)
        fRouting->Connect(mix);

    if (fHasReverb)
    {
        bool split = false;
        fSplit = fDevice->GetReverbValueByName(0, 2);
        if (fSplit != nullptr)
        {
            fSplit->SetUIControl(this);
            split = fSplit->GetUIControlValue() != 0;
        }
        if (Value* send = fDevice->GetMixBusValueByName(mix, 1, 1))
            fSend->Connect(send);
        if (Value* ret = fDevice->GetMixBusValueByName(mix, 1, 2))
            fReturn->Connect(ret);
        // Above the 1x sample rates both knobs are dimmed. At 1x the send is at full strength and
        // the return is dimmed only while fSplit is on.
        const bool high = SRIsGreaterThan(rate, VardexFX::kSampleRateMult1x);
        fSendAlpha = high ? FX::kDimmedAlpha : 1;
        fSend->SetAlpha(fSendAlpha);
        fReturnAlpha = split || high ? FX::kDimmedAlpha : 1;
        fReturn->SetAlpha(fReturnAlpha);
    }

    if (Value* mute = fDevice->GetMixBusValueByName(mix, 0, 2))
        fMute->Connect(mute);
    if (Value* fader = fDevice->GetMixBusValueByName(mix, 0, 3))
        fFader->Connect(fader);
    ConnectBusMeter(*fMeter, fDevice, true, fDevice->GetMixBusValueByName(mix, 0, 4),
                    fDevice->GetMixBusValueByName(mix, 0, 5), fDevice->GetMixBusValueByName(mix, 0, 6),
                    fDevice->GetMixBusValueByName(mix, 0, 7));
}

// Binds the focus button to the first channel of an output pair: pair 3 gives channel 6. Callers
// must have a focus button and disconnect it first, since each early way out leaves it as it was.
void MixMasterUIKarvomk3::ConnectFocusToPair(float pair)
{
    const uint32_t p = SaturateToUInt32(pair > 0 ? pair : 0);
    Value* focus = fDevice->GetDeviceValueByName(2);
    if (p == kUnassigned || focus == nullptr)
        return;
    // Twice the pair, saturating: a pair index that large names no output.
    const uint64_t first = 2ull * p;
    // The range is checked before the strip lookup, so only existing channels are narrowed and
    // looked up. An output without an enabled strip gets no focus.
    if (first < fDevice->GetNumOutputChannels() &&
        fDevice->GetEnabledOutputChannelStripFromOutputID(static_cast<unsigned long>(first)) != Device::kNone)
        fFocus->Connect(focus,
                        static_cast<long>(Device::CreateIOID(static_cast<unsigned long>(first), true)));
}

// Only the assignment and the split arrive here; the other values are connected to their own
// controls. The send knob is left alone because its dimming depends on the sample rate, not on the
// split.
void MixMasterUIKarvomk3::SetValue(Value* value, float uiValue)
{
    if (value == nullptr)
        return;
    if (value == fAssign && fFocus != nullptr)
    {
        fFocus->Disconnect();
        ConnectFocusToPair(uiValue);
    }
    else if (value == fSplit && fReturn != nullptr)
    {
        const bool high = SRIsGreaterThan(DeviceSampleRate(fDevice), VardexFX::kSampleRateMult1x);
        fReturnAlpha = uiValue == 1 || high ? FX::kDimmedAlpha : 1;
        fReturn->SetAlpha(fReturnAlpha);
    }
}

// Name, mute, fader and meter exist in every kind of strip and need no test; the rest depend on
// the device's features. Clearing fAssign and fSplit keeps a later call from releasing them twice.
void MixMasterUIKarvomk3::Disconnect()
{
    if (fAssign != nullptr)
        fAssign->DisconnectUIControl(this);
    if (fSplit != nullptr)
        fSplit->DisconnectUIControl(this);
    fAssign = nullptr;
    fSplit = nullptr;
    fName->Disconnect();
    if (fFocus != nullptr)
        fFocus->Disconnect();
    if (fAssignMenu != nullptr)
        fAssignMenu->Disconnect();
    if (fOutputName != nullptr)
        fOutputName->Disconnect();
    if (fRouting != nullptr)
        fRouting->Disconnect();
    fMute->Disconnect();
    fFader->Disconnect();
    fMeter->Disconnect();
    if (fSend != nullptr)
        fSend->Disconnect();
    if (fReturn != nullptr)
        fReturn->Disconnect();
}

// Wraps the context in a canvas so that all the drawing stays in Draw, which works with any
// ControlCanvas.
void MixMasterUIKarvomk3::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void MixMasterUIKarvomk3::Draw(ControlCanvas& canvas)
{
    canvas.DrawImage(fWell, Zorbine::Point{0, 0});
    // The second well lies behind the output name, so the other kinds go without it.
    if (fKind == kOutputNameLabel)
        canvas.DrawImage(fWell, kOutputNameWellOffset);
    fBodies.Draw(canvas, fMeterRange);
    if (fHasReverb)
    {
        DrawCaption(canvas, "REVERB", kReverbStringRect, 10);
        DrawCaption(canvas, "SEND", kReverbSendStringRect, 10);
        DrawCaption(canvas, "RTN", kReverbRtnStringRect, 10);
    }
    DrawCaption(canvas, "MUTE", kMasterMuteStringRect, 8);
}
