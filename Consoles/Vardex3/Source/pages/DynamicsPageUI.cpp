/*
 * Builds and runs the page for one channel strip's dynamics: knobs, buttons, meters, a transfer
 * graph and a text readout. The constructor picks the controls from the device's features, and
 * Connect then ties the strip's Values to whichever controls exist. Changes come back through the
 * two SetValue overloads, which redraw the curve or the channel name, while hovering a knob or
 * picking the graph handle chooses what the readout shows. Page and readout hold plain pointers to
 * the Values, so Disconnect has to run before Connect is called for another strip and before those
 * Values go away.
 */
#include "pages/DynamicsPageUI.h"

#include "pages/DynamicsSmallUI.h"
#include "pages/RightPage.h"
#include "pages/ThresholdControlPoint.h"

#include "graph/GraphData.h"

#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/FittedText.h"
#include "controls/GroupOutline.h"
#include "controls/LevelMeters.h"
#include "controls/RadioButtons.h"
#include "controls/StereoName.h"
#include "controls/UIModifierFlags.h"
#include "model/Device.h"
#include "model/ParamID.h"
#include "model/ValueControlPoints.h"

#include "XML/XMLSerializableUtils.h"

namespace
{

constexpr unsigned long kFeatureCompressor = 2;
constexpr unsigned long kFeatureLeveler = 3;
// All three bits must be held together; DoClick compares the masked modifiers with the whole mask,
// 0xB00.
constexpr unsigned long kBareLookKeys = 0x100 | 0x200 | 0x800;

// A null Value or control is skipped, so callers can pass nullptr for a Value the strip lacks or
// for a second control they don't need.
void Register(Value* v, UIControl* a, UIControl* b)
{
    if (v == nullptr)
        return;
    if (a != nullptr)
        v->SetUIControl(a);
    if (b != nullptr)
        v->SetUIControl(b);
}

// The mirror of Register, with the same tolerance of nulls. Pass the same controls that were
// registered, or one of them stays attached to the Value.
void Unregister(Value* v, UIControl* a, UIControl* b)
{
    if (v == nullptr)
        return;
    if (a != nullptr)
        v->DisconnectUIControl(a);
    if (b != nullptr)
        v->DisconnectUIControl(b);
}

// Takes the pointer by reference so that the member itself becomes null. Deleting null does
// nothing, so controls that were not created for this device need no test.
template <class T> void Delete(T*& p)
{
    delete p;
    p = nullptr;
}

} // namespace

// ---- Buttons

DynamicsEnableButton::DynamicsEnableButton()
    : GeneralButtonController(GetSkinImage(kDynamicsEnable), kDynamicsEnableButtonSize,
                              kDynamicsEnableButtonPlacement)
{
}

// The key goes through LookupString, so it names an entry to look up and is not necessarily the
// text on the button.
DynamicsTextButton::DynamicsTextButton(char const* key)
    : GeneralButtonController(GetSkinImage(kTalkbackButton), kTalkbackButtonSize, kTalkbackButtonPlacement)
{
    SetText(Zorbine::LookupString(key));
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 8, kRGBABlack70);
}

// ---- Readout

DynamicsDisplay::DynamicsDisplay() : fImage(GetSkinImage(kDynamicsDisplay))
{
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBAWhite);
}

// Gives the label alone without a Value, otherwise label, colon and value: "RATIO" with a Value
// that prints as "4.0" becomes "RATIO: 4.0". The caller must call Inval to get the new text drawn.
void DynamicsDisplay::Rebuild()
{
    fText = fLabel;
    if (fValue != nullptr)
    {
        fText.append(UString(": ", UString::kOneByteEncoding));
        fText.append(fValue->GetUIStringWithHardwareValue(fValue->GetHardwareValue()));
    }
}

// Only chooses what is displayed; it does not register the readout with the Value. Updates arrive
// because DynamicsPageUI::Connect has already registered the readout with each Value that can be
// chosen.
void DynamicsDisplay::ListenToValue(Value* v, UString const& label)
{
    fValue = v;
    fLabel = label;
    Rebuild();
    Inval();
}

void DynamicsDisplay::SetValue(Value* v, float)
{
    // The readout is registered with several Values at once, so changes to those not on display
    // are dropped here. The float is ignored because Rebuild reads the hardware value itself.
    if (v == nullptr || v != fValue)
        return;
    Rebuild();
    Inval();
}

void DynamicsDisplay::SetChannelName(UString const& name)
{
    fName = name;
    Inval();
}

bool DynamicsDisplay::SupportsFeature(ViewFeature feature)
{
    return feature == 0 || feature == 4;
}

void DynamicsDisplay::DoDraw(Zorbine::DrawingContext& context)
{
    // The picture goes first so the text lands on top of it. It uses the same offset at which the
    // page places the meters, so the two must move together.
    context.DrawImage(fImage, kDynamicsMetersOffset);
    context.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBAWhite);
    context.DrawString(Zorbine::LookupString("IN"), kDisplayIn, Zorbine::kTextAlignLeft);
    context.DrawString(Zorbine::LookupString("OUT"), kDisplayOut, Zorbine::kTextAlignLeft);
    context.DrawString(Zorbine::LookupString("GR"), kDisplayGR, Zorbine::kTextAlignLeft);
    context.DrawString(fText, kDisplayValue, Zorbine::kTextAlignLeft);
    // "Input: <name>" ends in an ellipsis before the graph beside it.
    ContextCanvas canvas(context);
    DrawStringFitted(canvas, fName, kDisplayName, Zorbine::kFontBoldCondensedLocalizable, 10, kRGBAWhite);
}

// ---- Page

DynamicsPageUI::DynamicsPageUI(Device* device, Zorbine::View* parent)
    : fDevice(device), fCompressorTitle(Zorbine::TextLayout::Create()),
      fLevelerTitle(Zorbine::TextLayout::Create()), fBackground(GetSkinImage(kBackgroundDynamics)),
      fTexture(GetSkinImage(kBackgroundTexture)), fKnobWell(GetSkinImage(kKnobWell))
{
    PlaceInView(parent, 0, 0);
    SetDimensions(FX::kRightPageSize);
    Zorbine::View::ShowHide(true);
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);

    if (fDevice != nullptr)
    {
        fHasCompressor = fDevice->GetDeviceFeatures(kFeatureCompressor);
        fHasLeveler = fDevice->GetDeviceFeatures(kFeatureLeveler);
    }
    // A compressor without a leveler starts in the bare look, which DoDraw assembles from a
    // texture, an outline and knob wells instead of one background picture. DoClick can flip this
    // later.
    fBareLook = fHasCompressor && !fHasLeveler;

    fCompressorTitle->SetText(Zorbine::LookupString("COMPRESSOR"));
    fLevelerTitle->SetText(Zorbine::LookupString("LEVELER"));
    for (auto* title : {fCompressorTitle.get(), fLevelerTitle.get()})
    {
        title->SetFont(Zorbine::kFontBoldCondensedLocalizable, 10);
        title->SetColor(kRGBABlack70);
    }

    // Placed in the parent rather than in this page, so moving or hiding the page does not carry
    // it along; MoveTo and ShowHide hand it over explicitly. The meters and the graph are placed
    // inside it.
    fReadout = new DynamicsDisplay();
    fReadout->PlaceInView(parent, 0, 0);
    fReadout->SetDimensions(FX::kLCDSize);
    fReadout->ShowHide(true);

    fMeter = new DynamicsLevels();
    fMeter->PlaceInView(fReadout, kDynamicsMetersOffset);
    fMeter->ShowHide(true);

    fGraph = new GraphPane(this);
    fGraph->PlaceInView(fReadout, kDynamicsGraphOffset);
    // The readout's picture draws the grid; the graph's own lines are transparent.
    fCurve = SetUpTransferGraph(*fGraph, kDynamicsGraphRect, kDynamicsGraphSize, kRGBATransparent,
                                kCurvePoints, fHandle);
    // No strip is connected and the knee knob is not made yet, so this is only a first curve.
    // Connect ends with another Update that uses the strip's Values.
    Update();
    fGraph->UpdateGraph();

    if (fHasCompressor)
    {
        fCompEnable = new DynamicsEnableButton();
        fCompEnable->PlaceInView(this, kCompressorEnableOffset);
        fCompEnable->ShowHide(true);
        fThresholdKnob = MakeKnob(kThresholdKnobOffset, true);
        fRatioKnob = MakeKnob(kRatioKnobOffset, true);
        fAttackKnob = MakeKnob(kAttackKnobOffset, true);
        fReleaseKnob = MakeKnob(kReleaseKnobOffset, true);
        fTrimKnob = MakeKnob(kTrimKnobOffset, true);
        // The detector buttons and the knee knob exclude each other. Update, Connect and DoDraw
        // test these pointers instead of the feature flags, so a knee knob made here would also
        // switch on the knee curve.
        if (fHasLeveler)
        {
            fPeak = new PeakButton();
            fPeak->PlaceInView(this, kPeakButtonOffset);
            fPeak->ShowHide(true);
            fRMS = new RMSButton();
            fRMS->PlaceInView(this, kRMSButtonOffset);
            fRMS->ShowHide(true);
            fDetectorSet = new ButtonRadioSet(fPeak, fRMS);
        }
        else
        {
            fKneeKnob = MakeKnob(kKneeKnobOffset, true);
            // Width and height are derived from the edges wanted: the right edge lies 7 inside the
            // page and the bottom 8 below the gain label. With a title at x 20 on a page 300 wide,
            // left is 8, width is 300 - 7 - 8 = 285, and the right edge falls at 293.
            const Zorbine::Rect outer{kTextCompressorRect.x - 12, kTextCompressorRect.y + 5,
                                      FX::kRightPageSize.width - 7 - (kTextCompressorRect.x - 12),
                                      kTextCompressorGainRect.y + kTextCompressorGainRect.height + 8 -
                                          (kTextCompressorRect.y + 5)};
            const Zorbine::Rect button{kCompressorEnableOffset.x, kCompressorEnableOffset.y,
                                       kDynamicsEnableButtonSize.width, kDynamicsEnableButtonSize.height};
            fGroupOutline = ::GetGroupOutline(outer, kTextCompressorRect, button, 8);
            // Only this branch builds an outline. DoDraw needs the flag because the bare look can
            // also be switched on for a page that has none.
            fHasGroupOutline = true;
        }
    }
    if (fHasLeveler)
    {
        fLevelerEnable = new DynamicsEnableButton();
        fLevelerEnable->PlaceInView(this, kLevelerEnableOffset);
        fLevelerEnable->ShowHide(true);
        fComp = new CompButton();
        fComp->PlaceInView(this, kCompButtonOffset);
        fComp->ShowHide(true);
        fLimit = new LimitButton();
        fLimit->PlaceInView(this, kLimitButtonOffset);
        fLimit->ShowHide(true);
        fLevelerModeSet = new ButtonRadioSet(fComp, fLimit);
        // The leveler knobs get no client: the hover table in GeneralKnobOnMouseOver has no rows
        // for them, so they never change the readout.
        fLevelerReductionKnob = MakeKnob(kLevelerGainReductionKnobOffset, false);
        fLevelerMakeupKnob = MakeKnob(kLevelerMakeupGainKnobOffset, false);
        fLevelerMeter = new LevelerLevel();
        fLevelerMeter->PlaceInView(this, kLevelerLevelOffset);
        fLevelerMeter->ShowHide(true);
    }
}

// Disconnect comes first because it reaches the Values through members that are cleared or deleted
// below; a Value left registered would go on calling a deleted page or readout.
DynamicsPageUI::~DynamicsPageUI()
{
    Disconnect();
    fLevelerTitle.reset();
    fCompressorTitle.reset();
    Delete(fLevelerMeter);
    Delete(fLevelerMakeupKnob);
    Delete(fLevelerReductionKnob);
    // Each radio set was given pointers to its two buttons, so it goes before them.
    Delete(fLevelerModeSet);
    Delete(fLimit);
    Delete(fComp);
    Delete(fLevelerEnable);
    Delete(fDetectorSet);
    Delete(fRMS);
    Delete(fPeak);
    Delete(fKneeKnob);
    Delete(fTrimKnob);
    Delete(fReleaseKnob);
    Delete(fAttackKnob);
    Delete(fRatioKnob);
    Delete(fThresholdKnob);
    Delete(fCompEnable);
    // These two came from SetUpTransferGraph and are not deleted by the page, only forgotten
    // before the graph goes.
    fHandle = nullptr;
    fCurve = nullptr;
    // The graph and the meters sit inside the readout, so they are deleted before it.
    Delete(fGraph);
    Delete(fMeter);
    Delete(fReadout);
}

// The caller keeps the returned pointer and the destructor deletes it, so a new knob needs a line
// there as well. With withClient set, the page is the knob's client and hears about the mouse
// through GeneralKnobOnMouseOver.
GeneralKnobController* DynamicsPageUI::MakeKnob(Zorbine::Point at, bool withClient)
{
    auto* knob = new GeneralKnobController();
    knob->PlaceInView(this, at);
    knob->ShowHide(true);
    if (withClient)
        knob->SetClient(this);
    return knob;
}

// Looks a Value up on the input or output strip last given to Connect. Callers must expect null,
// which is certain without a device. Side 0 is left or mono and side 1 is right; a page other than
// compressor or leveler maps to kPageDynamics.
Value* DynamicsPageUI::GetDynamicsValue(ePage page, unsigned long param, unsigned long side)
{
    if (fDevice == nullptr)
        return nullptr;
    const unsigned long p = page == kCompressor ? kPageComp : page == kLeveler ? kPageLeveler : kPageDynamics;
    return fIsOutput ? fDevice->GetOutputChannelStripValueByName(fStrip, p, param, side)
                     : fDevice->GetInputChannelStripValueByName(fStrip, p, param, side);
}

// Stores the strip, then attaches each Value for which a control exists. It does not release the
// previous strip: the members are overwritten, so without a Disconnect beforehand the old Values
// would stay registered and no longer be reachable from here.
void DynamicsPageUI::Connect(unsigned long strip, bool isOutput)
{
    fStrip = strip;
    fIsOutput = isOutput;
    if (fDevice == nullptr)
        return;
    const bool stereo = DynamicsStripIsStereo(fDevice, strip, isOutput);

    // Where the compressor's on/off Value lives depends on the device: on the compressor page when
    // there is a leveler, otherwise on the general dynamics page.
    Value* enable = GetDynamicsValue(fHasLeveler ? kCompressor : kDynamics, 1, 0);
    if (enable != nullptr && fCompEnable != nullptr)
        fCompEnable->Connect(enable);

    // A Value of another type makes the cast yield null, and the threshold is then treated as
    // absent: knob and handle stay unconnected and the curve gets a null threshold.
    fThreshold = dynamic_cast<ValuePreemptiveWithControlPoints*>(GetDynamicsValue(kCompressor, 2, 0));
    if (fThreshold != nullptr && fThresholdKnob != nullptr && fHandle != nullptr)
    {
        fThresholdKnob->Connect(fThreshold);
        fHandle->Connect(fThreshold, false);
        // The page is registered to redraw the curve, the readout to refresh its text.
        Register(fThreshold, this, fReadout);
    }
    fRatio = dynamic_cast<ValuePreemptiveWithControlPoints*>(GetDynamicsValue(kCompressor, 3, 0));
    if (fRatio != nullptr && fRatioKnob != nullptr)
    {
        fRatioKnob->Connect(fRatio);
        Register(fRatio, this, fReadout);
    }
    // Attack and release do not shape the transfer curve, so only the readout listens to them.
    // Disconnect has to repeat this difference.
    fAttack = GetDynamicsValue(kCompressor, 4, 0);
    if (fAttack != nullptr && fAttackKnob != nullptr)
    {
        fAttackKnob->Connect(fAttack);
        Register(fAttack, fReadout, nullptr);
    }
    fRelease = GetDynamicsValue(kCompressor, 5, 0);
    if (fRelease != nullptr && fReleaseKnob != nullptr)
    {
        fReleaseKnob->Connect(fRelease);
        Register(fRelease, fReadout, nullptr);
    }
    fTrim = GetDynamicsValue(kCompressor, 6, 0);
    if (fTrim != nullptr && fTrimKnob != nullptr)
    {
        fTrimKnob->Connect(fTrim);
        Register(fTrim, this, fReadout);
    }
    fKnee = GetDynamicsValue(kCompressor, 7, 0);
    if (fKnee != nullptr)
    {
        if (fKneeKnob != nullptr)
            fKneeKnob->Connect(fKnee);
        Register(fKnee, this, fReadout);
    }
    Value* detector = GetDynamicsValue(kCompressor, 8, 0);
    if (detector != nullptr && fDetectorSet != nullptr)
        fDetectorSet->Connect(detector);

    if (stereo)
    {
        fMeter->Connect(GetDynamicsValue(kCompressor, 9, 0), GetDynamicsValue(kCompressor, 9, 1),
                        GetDynamicsValue(kCompressor, 10, 0), GetDynamicsValue(kCompressor, 10, 1),
                        GetDynamicsValue(kCompressor, 13, 0));
        Value* inL = GetDynamicsValue(kCompressor, 11, 0);
        Value* inR = GetDynamicsValue(kCompressor, 11, 1);
        Value* outL = GetDynamicsValue(kCompressor, 12, 0);
        Value* outR = GetDynamicsValue(kCompressor, 12, 1);
        // All four or none: a strip that lacks one of these Values shows no RMS levels at all.
        if (inL != nullptr && inR != nullptr && outL != nullptr && outR != nullptr)
            fMeter->ConnectRMS(inL, inR, outL, outR);
    }
    else
    {
        fMeter->Connect(GetDynamicsValue(kCompressor, 9, 0), GetDynamicsValue(kCompressor, 10, 0),
                        GetDynamicsValue(kCompressor, 13, 0));
        Value* in = GetDynamicsValue(kCompressor, 11, 0);
        Value* out = GetDynamicsValue(kCompressor, 12, 0);
        // The qualified call selects LevelMeterView's own two-argument ConnectRMS and bypasses
        // virtual dispatch.
        if (in != nullptr && out != nullptr)
            fMeter->LevelMeterView::ConnectRMS(in, out);
    }
    if (Value* hold = fDevice->GetDeviceValueByName(3))
        fMeter->ConnectPeakHoldTime(hold);

    SetChannelName();
    // The channel-name Values: renaming the channel updates the readout's name line.
    fName1 = GetStripNameValue(fDevice, fStrip, fIsOutput, 0);
    // A mono strip has no second name; the null is skipped by Register and Unregister and cannot
    // match in SetValue.
    fName2 = DynamicsStripIsStereo(fDevice, fStrip, fIsOutput)
                 ? GetStripNameValue(fDevice, fStrip, fIsOutput, 1)
                 : nullptr;
    Register(fName1, this, nullptr);
    Register(fName2, this, nullptr);

    // The leveler's Values are handed straight to their controls and not kept, so they affect
    // neither the curve nor the readout. On a device without a leveler the controls are null and
    // nothing is connected.
    auto leveler = [this](unsigned long param) { return GetDynamicsValue(kLeveler, param, 0); };
    if (Value* v = leveler(1); v != nullptr && fLevelerEnable != nullptr)
        fLevelerEnable->Connect(v);
    if (Value* v = leveler(2); v != nullptr && fLevelerModeSet != nullptr)
        fLevelerModeSet->Connect(v);
    if (Value* v = leveler(3); v != nullptr && fLevelerReductionKnob != nullptr)
        fLevelerReductionKnob->Connect(v);
    if (Value* v = leveler(4); v != nullptr && fLevelerMakeupKnob != nullptr)
        fLevelerMakeupKnob->Connect(v);
    if (Value* v = leveler(5); v != nullptr && fLevelerMeter != nullptr)
        fLevelerMeter->Connect(v);
    // Runs last so that threshold, ratio, trim and knee of the new strip are all in place for the
    // curve.
    Update();
}

// Can be called before any Connect or twice in a row, as the destructor may do: Values are cleared
// after unregistering and each control is tested for null.
void DynamicsPageUI::Disconnect()
{
    // These pairs must match the Register calls in Connect, and must run before the pointers are
    // cleared below.
    Unregister(fThreshold, this, fReadout);
    Unregister(fRatio, this, fReadout);
    Unregister(fTrim, this, fReadout);
    Unregister(fKnee, this, fReadout);
    Unregister(fAttack, fReadout, nullptr);
    Unregister(fRelease, fReadout, nullptr);
    fThreshold = nullptr;
    fRatio = nullptr;
    fAttack = nullptr;
    fRelease = nullptr;
    fTrim = nullptr;
    fKnee = nullptr;
    Unregister(fName1, this, nullptr);
    Unregister(fName2, this, nullptr);
    fName1 = nullptr;
    fName2 = nullptr;

    if (fHandle != nullptr)
        fHandle->Disconnect();
    // Makes the readout drop its own pointer to a Value of the old strip, which Rebuild would
    // otherwise still read.
    if (fReadout != nullptr)
        fReadout->ListenToValue(nullptr, UString());
    if (fCompEnable != nullptr)
        fCompEnable->Disconnect();
    for (GeneralKnobController* knob :
         {fThresholdKnob, fRatioKnob, fAttackKnob, fReleaseKnob, fTrimKnob, fKneeKnob})
        if (knob != nullptr)
            knob->Disconnect();
    if (fDetectorSet != nullptr)
        fDetectorSet->Disconnect();
    if (fMeter != nullptr)
        fMeter->Disconnect();
    if (fLevelerEnable != nullptr)
        fLevelerEnable->Disconnect();
    if (fLevelerModeSet != nullptr)
        fLevelerModeSet->Disconnect();
    for (GeneralKnobController* knob : {fLevelerReductionKnob, fLevelerMakeupKnob})
        if (knob != nullptr)
            knob->Disconnect();
    if (fLevelerMeter != nullptr)
        fLevelerMeter->Disconnect();
}

// Redraws the curve from the Values currently held. They are passed on even when null, as happens
// before Connect or when a strip lacks one.
void DynamicsPageUI::Update()
{
    if (fGraph == nullptr || fCurve == nullptr)
        return;
    // The knee curve only with the knee knob: with the leveler the knee Value exists and triggers
    // an update, but the curve keeps its fixed knee.
    UpdateTransferCurve(*fGraph, *fCurve, fThreshold, fRatio, fTrim, fKnee, fKneeKnob != nullptr);
}

void DynamicsPageUI::SetChannelName()
{
    if (fReadout == nullptr)
        return;
    UString name;
    GetStereoName(fDevice, fStrip, fIsOutput, kAppendStereoIndexAlways, kIncludeLong, name);
    fReadout->SetChannelName(name);
}

// Numeric changes: just these four Values feed the curve, so others cause no redraw.
void DynamicsPageUI::SetValue(Value* v, float)
{
    if (v == nullptr)
        return;
    if (v == fThreshold || v == fRatio || v == fTrim || v == fKnee)
        Update();
}

// Text changes: the new string is ignored and the whole name is built again, because a stereo
// strip has two name Values and either may have changed.
void DynamicsPageUI::SetValue(Value* v, UString const&)
{
    if (v != nullptr && (v == fName1 || v == fName2))
        SetChannelName();
}

// Picking the graph's handle shows the threshold, just as hovering over its knob does. Other
// points are ignored, as is the handle while no threshold is connected.
void DynamicsPageUI::ControlsSelected(unsigned long, GraphControlPoint* point)
{
    if (point == nullptr || point != fHandle || fReadout == nullptr || fThreshold == nullptr)
        return;
    fReadout->ListenToValue(fThreshold, Zorbine::LookupString("THRESHOLD"));
}

void DynamicsPageUI::GeneralKnobOnMouseOver(GeneralKnob* knob, bool)
{
    if (fReadout == nullptr || knob == nullptr)
        return;
    // Filled on each call, so it pairs the knobs with the Values of the strip connected now. Knobs
    // that were not created are null here and cannot match, since the incoming knob is not null.
    const struct
    {
        GeneralKnob* knob;
        Value* value;
        char const* key;
    } items[] = {
        {fThresholdKnob, fThreshold, "THRESHOLD"},
        {fRatioKnob, fRatio, "RATIO"},
        {fAttackKnob, fAttack, "ATTACK"},
        {fReleaseKnob, fRelease, "RELEASE"},
        {fTrimKnob, fTrim, "TRIM"},
        {fKneeKnob, fKnee, "KNEE"},
    };
    // When the knob has no Value, the readout keeps what it showed before.
    for (auto const& item : items)
        if (item.knob == knob && item.value != nullptr)
        {
            fReadout->ListenToValue(item.value, Zorbine::LookupString(item.key));
            return;
        }
}

void DynamicsPageUI::MoveTo(Zorbine::Point const& p)
{
    MoveRightPage(*this, fReadout, p);
}

void DynamicsPageUI::ShowHide(bool show)
{
    ShowRightPage(*this, fReadout, show);
}

bool DynamicsPageUI::SupportsFeature(ViewFeature feature)
{
    return feature == 0 || feature == 4;
}

void DynamicsPageUI::DoClick(Zorbine::Point const&, unsigned long modifiers, bool)
{
    // Extra modifiers do no harm, but a missing one does: 0x300 masks to 0x300, which is not
    // 0xB00, so the click is ignored.
    if ((modifiers & kBareLookKeys) != kBareLookKeys)
        return;
    fBareLook = !fBareLook;
    Inval();
}

void DynamicsPageUI::DoDraw(Zorbine::DrawingContext& context)
{
    if (fBareLook)
    {
        const Zorbine::Rect local = GetLocalRect();
        {
            // The saved state limits the clip to this block; otherwise the outline and the knob
            // wells above the texture's top edge would be cut off too.
            Zorbine::DrawingContext::WithSavedState saved(context);
            // Subtracting the top from the height keeps the bottom edge on the page's own: with a
            // height of 400 and a top of 90, the clip is 310 high and ends at 400.
            context.Clip(
                Zorbine::Rect{local.x, kBareTextureTop, local.width, local.height - kBareTextureTop});
            context.DrawImage(fTexture, kDynamicsBackgroundOffset);
        }
        if (fHasGroupOutline)
            context.StrokePath(fGroupOutline, 1.0f, kRGBAGroupOutline,
                               Zorbine::DrawingContext::kAntiAliasDefault);
        // Follows the knobs that exist, so a page without a knee knob draws no empty well. The
        // leveler's knobs are not included.
        for (GeneralKnobController* knob :
             {fThresholdKnob, fRatioKnob, fAttackKnob, fReleaseKnob, fTrimKnob, fKneeKnob})
            if (knob != nullptr)
            {
                // The well starts 3 up and left of its knob, so a knob at 50, 80 gets its well at
                // 47, 77. It follows the knob's real origin, so moving a knob needs no change
                // here.
                const Zorbine::Point o = knob->GetOrigin();
                context.DrawImage(fKnobWell, Zorbine::Point{o.x - 3, o.y - 3});
            }
    }
    else
    {
        context.DrawImage(fBackground, kDynamicsBackgroundOffset);
    }
    context.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);
    auto label = [&](char const* key, Zorbine::Rect const& r)
    { context.DrawString(Zorbine::LookupString(key), r, Zorbine::kTextAlignCenter); };
    if (fHasCompressor)
    {
        DrawPageTitle(context, fCompressorTitle.get(), kTextCompressorRect);
        label("THRESHOLD", kTextThresholdRect);
        label("RATIO", kTextRatioRect);
        label("ATTACK", kTextAttackRect);
        label("RELEASE", kTextReleaseRect);
        label("TRIM", kTextCompressorGainRect);
        // These two labels depend on the controls, not on the feature flags; the constructor makes
        // one or the other, so a page shows either KNEE or the detector's MODE.
        if (fKneeKnob != nullptr)
            label("KNEE", kTextKneeRect);
        if (fDetectorSet != nullptr)
            label("MODE", kTextModeRect);
    }
    if (fHasLeveler)
    {
        DrawPageTitle(context, fLevelerTitle.get(), kLevelerRect);
        label("MODE", kLevelerModeRect);
        label("GAIN", kLevelerGRGainRect);
        label("REDUCTION", kLevelerGRReductionRect);
        label("MAKEUP", kLevelerMGMakeupRect);
        label("GAIN", kLevelerMGGainRect);
        // Joined from the same two keys as the separate labels above, so the caption needs no
        // lookup entry of its own.
        context.DrawString(JoinLookedUp({"GAIN", "REDUCTION"}), kLevelerGRLevelRect, Zorbine::kTextAlignLeft);
    }
}
