/*
 * Shows one input strip whose controls depend on which values the device offers for it. The
 * constructor creates every control that a layout could need, most of them hidden; Connect then
 * fetches the strip's values, ChooseLayout derives fLayout from which of them exist, and
 * ApplyLayout binds, places and shows the matching controls. SetFlyoverRects and Draw switch on
 * the same fLayout, so a new or changed layout has to be handled in all of these places. The strip
 * also watches four values itself, for pairing, hardware following and two flags, and their
 * changes arrive in SetValue.
 */
#include "classic/InputUILegacy.h"

#include "classic/ClassicHelp.h"

#include "strips/HalfButtons.h"

#include "controls/ChannelNameViews.h"
#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/Knobs.h"
#include "controls/LevelMeters.h"
#include "controls/RadioButtons.h"
#include "controls/ValueButtons.h"
#include "model/Device.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

using namespace Classic;
using namespace LCDLegacyStrings;

namespace
{
// Strip parameters of page 0.
constexpr unsigned long kMute = 1, kTrim = 2, kPad = 3, kBoost = 4, kInputLevel = 5, kPhaseInvert = 6,
                        kStereoPair = 7, kPhantom = 21, kPadPhantomFlag = 23, kClip = 29;
constexpr unsigned long kHWFollowsConsole = 4; // device parameter

template <class Control> void Place(Control& control, Zorbine::View* parent, Zorbine::Point at, bool shown)
{
    control.PlaceInView(parent, at);
    control.ShowHide(shown);
}

void DrawKey(ControlCanvas& canvas, char const* key, Zorbine::Rect const& rect)
{
    canvas.DrawString(Zorbine::LookupString(key), rect, Zorbine::TextAlignment(2));
}

// Works on its own copy, so the shared layout rectangles stay as they are.
Zorbine::Rect Shifted(Zorbine::Rect r, float dx)
{
    r.x += dx;
    return r;
}
} // namespace

// The strip sets its own size but does not place itself in the parent, whose argument is unused;
// that is left to the caller.
InputUILegacy::InputUILegacy(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* /*parent*/,
                             LCDLegacy* lcd)
    : Zorbine::RequestHandler(successor), fDevice(device), fGrill(GetSkinImage(kGrill)),
      fNameWell(GetSkinImage(kChannelNameWell)), fDoubleNameWell(GetSkinImage(kChannelNameDoubleWell))
{
    SetDimensions(DSP::kInputSize);
    SetupFont(Zorbine::FontID(1), 10, kRGBABlack70);

    fTrim = std::make_unique<GeneralKnobWithStringController>(GeneralKnobWithStringController::kSizeNormal);
    Place(*fTrim, this, kKnobOffsetPexar, false);
    fTrim->SetName(Zorbine::LookupString("TRIM"));
    fTrim->SetMouseRatio(GeneralKnob::kMouseRatioFine);
    fTrim->SetDrawWell(true);

    // Shares its starting place with the single trim knob, and each layout shows at most one of
    // the two.
    fDualTrim = std::make_unique<DualTrimController>();
    Place(*fDualTrim, this, kKnobOffsetPexar, false);
    fDualTrim->SetName(Zorbine::LookupString("TRIM"));
    fDualTrim->SetColor(SmallKnob::kBlack);
    fDualTrim->SetMouseRatio(GeneralKnob::kMouseRatioFine);
    fDualTrim->SetDrawWell(true);

    fTextButton = std::make_unique<TextButtonController>(TextButtonController::kLarge);
    Place(*fTextButton, this, kPhaseOffset, false);
    fLeftHalf = std::make_unique<HalfButtonLeft>();
    Place(*fLeftHalf, this, kHalfButtonLeftOffset, false);
    fRightHalf = std::make_unique<HalfButtonRight>();
    Place(*fRightHalf, this, kHalfButtonRightOffset, false);
    // Joins the two half buttons into one radio set for a single value. The same buttons are also
    // bound separately in other layouts, which is why ApplyLayout switches the set off first and
    // only kBoostLevel switches it on again.
    fHalfPair = std::make_unique<ButtonRadioSet>(fLeftHalf.get(), fRightHalf.get());
    fPad = std::make_unique<OneThirdButtonSingleToStereoLeft>();
    Place(*fPad, this, kHalfButtonLeftOffset, false);
    fPhantom = std::make_unique<OneThirdButtonSingleToStereoRight>();
    Place(*fPhantom, this, kOneThirdBtnRightOffset, false);
    fPhase = std::make_unique<FourStatePhaseButton>();
    Place(*fPhase, this, kPhase4StateBtnOffset, false);
    fMonoStereo = std::make_unique<MonoStereoButtons>();
    Place(*fMonoStereo, this, kMonoStereoOffset, true);

    // The name view follows the device's input feature, while the well drawn behind it follows the
    // kCard layout, which depends on the strip having trim and mute values. The two decisions are
    // made separately and have to agree for the name to sit in its well.
    const bool card = fDevice != nullptr && (fDevice->GetDeviceInputFeatures() & kCardInputFeature) != 0;
    if (card)
    {
        fName = std::make_unique<ChannelNameStereoViewWithDeviceName>();
        Place(*fName, this, kChannelNameOffsetPCI, true);
    }
    else
    {
        fName = std::make_unique<ChannelNameStereoView>();
        Place(*fName, this, kChannelNameOffset, true);
    }
    fClip = std::make_unique<PCIClipIndicator>();
    // The clip light is a child of the trim knob, so its offset is relative to the knob and it
    // goes along when a layout moves the knob.
    Place(*fClip, fTrim.get(), kClipLightOffset, false);
    fClient = std::make_unique<LCDChannelClient>(lcd);
}

// The watched values hold a pointer to this strip, so it has to be withdrawn from them before the
// members go.
InputUILegacy::~InputUILegacy()
{
    Disconnect();
}

// Member 0 is the strip itself or the left side of a pair, and member 1 is the right side. The
// device must not be null here; Connect checks that before the first use.
Value* InputUILegacy::StripValue(unsigned long parameter, unsigned long member) const
{
    return fDevice->GetInputChannelStripValueByName(fStrip, 0, parameter, member);
}

// Registers the strip as a control of the value and returns its present state, on only at exactly
// 1. For a missing value nothing is registered and the caller's earlier state is returned.
bool InputUILegacy::Watch(Value* value, bool otherwise)
{
    if (value == nullptr)
        return otherwise;
    value->SetUIControl(this, true);
    return value->GetUIControlValue() == 1;
}

void InputUILegacy::Connect(unsigned long strip)
{
    if (fDevice == nullptr)
        return;
    fStrip = static_cast<uint32_t>(strip);
    Value* mute = StripValue(kMute, 0);
    Value* trim = StripValue(kTrim, 0);
    Value* clip = StripValue(kClip, 0);
    Value* phase = StripValue(kPhaseInvert, 0);
    Value* pad = StripValue(kPad, 0);
    Value* phantom = StripValue(kPhantom, 0);
    Value* boost = StripValue(kBoost, 0);
    Value* level = StripValue(kInputLevel, 0);
    fStereoValue = StripValue(kStereoPair, 0);
    fLeftFlagValue = StripValue(kPadPhantomFlag, 0);

    // fStereo has to be settled before the right flag, the clip light and the layout are handled,
    // because each of them decides from it whether to ask for member 1.
    if (fStereoValue != nullptr)
    {
        fStereo = Watch(fStereoValue, fStereo);
        fMonoStereo->Connect(fStereoValue);
    }
    fHWFollowsValue = fDevice->GetDeviceValueByName(kHWFollowsConsole);
    fHWFollows = Watch(fHWFollowsValue, fHWFollows);
    // Only a pair has a right flag to watch. For a mono strip the pointer is not fetched, and
    // ShouldEnablePadAndPhantomButtons does not look at fRightFlag.
    if (fStereo)
        fRightFlagValue = StripValue(kPadPhantomFlag, 1);
    fLeftFlag = Watch(fLeftFlagValue, fLeftFlag);
    fRightFlag = Watch(fRightFlagValue, fRightFlag);
    fMonoStereo->EnableRadioButtons(fHWFollows);

    // The layout must be chosen before ApplyLayout and SetFlyoverRects, which both read fLayout.
    fLayout = ChooseLayout(mute, trim, phase, pad, phantom, boost, level);
    ApplyLayout(mute, trim, phase, pad, phantom, boost, level);

    fClip->ShowHide(clip != nullptr);
    if (clip != nullptr)
    {
        if (fStereo)
            fClip->Connect(clip, StripValue(kClip, 1));
        else
            fClip->Connect(clip);
    }
    fName->Connect(fDevice, fStrip, false);
    fClient->Connect(fDevice, fStrip, false);
    // The old rectangles go first, as a different layout may have registered help for controls
    // that are hidden now.
    fClient->ClearAllRects();
    SetFlyoverRects();
    Inval();
}

InputUILegacy::eLayout InputUILegacy::ChooseLayout(Value* mute, Value* trim, Value* phase, Value* pad,
                                                   Value* phantom, Value* boost, Value* level) const
{
    const bool hasTrim = trim != nullptr, hasPhase = phase != nullptr, hasPad = pad != nullptr,
               hasPhantom = phantom != nullptr;
    // Tested first, so a strip with trim and mute gets the card layout whatever else it has. The
    // tests below compare exact combinations: trim, phase and pad without phantom match none of
    // them and end in kNothing unless boost and level exist.
    if (hasTrim && mute != nullptr)
        return kCard;
    if (hasTrim && hasPhase && !hasPad && !hasPhantom)
        return kTrimPhase;
    if (hasTrim && hasPhase && hasPad && hasPhantom)
        return kFull;
    if (hasTrim && !hasPhase && hasPad && hasPhantom)
        return kPadPhantom;
    if (hasTrim && !hasPhase && hasPad && !hasPhantom)
        return kTrimPad;
    if (hasTrim && !hasPhase && !hasPad && !hasPhantom)
        return kTrimOnly;
    // Trim is not looked at here, so this also catches strips whose trim combination matched
    // nothing above.
    if (boost != nullptr && level != nullptr)
        return kBoostLevel;
    return kNothing;
}

void InputUILegacy::ApplyLayout(Value* mute, Value* trim, Value* phase, Value* pad, Value* phantom,
                                Value* boost, Value* level)
{
    // Everything starts hidden; each layout binds, moves and shows its own controls.
    for (Zorbine::View* v : std::initializer_list<Zorbine::View*>{
             fTrim.get(), fDualTrim.get(), fTextButton.get(), fLeftHalf.get(), fRightHalf.get(), fPad.get(),
             fPhantom.get(), fPhase.get()})
        v->ShowHide(false);
    // With the radio set off, the halves can be bound to two unrelated values, as kTrimPhase and
    // kPadPhantom do.
    fHalfPair->Enable(false);

    // A null position leaves the knob where it was last put.
    auto showTrimAt = [&](Zorbine::Point const* at)
    {
        fTrim->Connect(trim);
        if (at != nullptr)
            fTrim->MoveTo(*at);
        fTrim->ShowHide(true);
    };
    auto showText = [&](Value* value, Zorbine::Point const* at, char const* key)
    {
        fTextButton->Connect(value);
        if (at != nullptr)
            fTextButton->MoveTo(*at);
        // Without a key the button carries no text; the phase layout uses this, since Draw paints
        // the PHASE caption itself.
        fTextButton->SetString(key != nullptr ? Zorbine::LookupString(key) : UString());
        fTextButton->ShowHide(true);
    };
    auto showHalves = [&]
    {
        fLeftHalf->ShowHide(true);
        fRightHalf->ShowHide(true);
    };

    switch (fLayout)
    {
    case kTrimOnly:
        showTrimAt(&kKnobOffsetPexar);
        break;
    case kCard:
        showTrimAt(&kTrimOffsetPCI);
        showText(mute, &kMuteOffsetPCI, "MUTE");
        fMonoStereo->MoveTo(kMonoStereoOffsetPCI);
        break;
    case kTrimPhase:
        showTrimAt(nullptr);
        // A pair needs one phase switch per side and uses the two halves for them; a mono strip
        // needs one and uses the text button.
        if (fStereo)
        {
            Value* right = StripValue(kPhaseInvert, 1);
            if (right != nullptr)
            {
                fLeftHalf->Connect(phase);
                fRightHalf->Connect(right);
            }
            showHalves();
        }
        else
        {
            showText(phase, nullptr, nullptr);
        }
        break;
    case kTrimPad:
        showTrimAt(&kKnobOffsetMolvan);
        showText(pad, &kPadOffset, "PAD");
        break;
    case kPadPhantom:
        showTrimAt(&kKnobOffsetPexar);
        fLeftHalf->Connect(pad);
        fRightHalf->Connect(phantom);
        showHalves();
        break;
    case kFull:
    {
        // Two knobs need both a pair and the strip's dual trim feature. Otherwise one knob is
        // bound to member 0's trim, even for a pair.
        if (fStereo && fDevice->GetInputChannelStripFeatures(fStrip, kDualTrimInputFeature, 0))
        {
            Value* right = StripValue(kTrim, 1);
            if (right != nullptr)
                fDualTrim->Connect(trim, right);
            fDualTrim->ShowHide(true);
        }
        else
        {
            showTrimAt(&kKnobOffsetPexar);
        }
        // A mono strip passes null as the second value, so each button then stands for one channel
        // only.
        fPad->Connect(pad, fStereo ? StripValue(kPad, 1) : nullptr);
        fPhantom->Connect(phantom, fStereo ? StripValue(kPhantom, 1) : nullptr);
        // Connect has already read both flags, so the buttons start out with the right enabling.
        EnablePadAndPhantom(false);
        Value* rightPhase = fStereo ? StripValue(kPhaseInvert, 1) : nullptr;
        if (!fStereo)
            fPhase->Connect(phase);
        else if (rightPhase != nullptr)
            fPhase->Connect(phase, rightPhase);
        fPad->ShowHide(true);
        fPhantom->ShowHide(true);
        fPhase->ShowHide(true);
        break;
    }
    case kBoostLevel:
        showText(boost, &kBoostOffset, "BOOST");
        // Here both halves are the two choices of one level value, so the radio set is bound
        // instead of the single buttons.
        fHalfPair->Enable(true);
        fHalfPair->Connect(level);
        showHalves();
        break;
    default:
        break;
    }
}

// A mono strip is blocked by its own flag alone, a pair only when both sides are flagged: left 1
// and right 0 leave the buttons enabled, left 1 and right 1 disable them.
bool InputUILegacy::ShouldEnablePadAndPhantomButtons() const
{
    return fStereo ? !(fLeftFlag && fRightFlag) : !fLeftFlag;
}

void InputUILegacy::EnablePadAndPhantom(bool disabledShowsOff)
{
    const bool enable = ShouldEnablePadAndPhantomButtons();
    fPad->SetEnable(enable, disabledShowsOff);
    fPhantom->SetEnable(enable, disabledShowsOff);
}

// Releases every control whatever the layout, so it needs no knowledge of what ApplyLayout bound.
// The remembered switch states stay and serve as fallbacks in Watch at the next Connect.
void InputUILegacy::Disconnect()
{
    fTrim->Disconnect();
    fDualTrim->Disconnect();
    fTextButton->Disconnect();
    fLeftHalf->Disconnect();
    fRightHalf->Disconnect();
    fPad->Disconnect();
    fPhantom->Disconnect();
    fHalfPair->Disconnect();
    fPhase->Disconnect();
    fMonoStereo->Disconnect();
    fName->Disconnect();
    fClip->Disconnect();
    fClient->Disconnect();
    // The loop runs over the addresses of the pointers so that it can clear the members
    // themselves; a second call, such as the destructor's, then finds nothing to release.
    for (Value** v : {&fStereoValue, &fHWFollowsValue, &fLeftFlagValue, &fRightFlagValue})
    {
        if (*v != nullptr)
            (*v)->DisconnectUIControl(this);
        *v = nullptr;
    }
    // Makes Draw show the bare grill and SetFlyoverRects register no layout controls until the
    // next Connect.
    fLayout = kUnconnected;
}

// Forgets a value that is going away, so that Disconnect does not call into it later.
void InputUILegacy::ValueDestroyed(Value* value)
{
    for (Value** v : {&fStereoValue, &fHWFollowsValue, &fLeftFlagValue, &fRightFlagValue})
        if (*v == value)
            *v = nullptr;
}

// Values are told apart by pointer. A change of pairing updates fStereo and the help texts here,
// while the controls for the right side are bound in Connect.
void InputUILegacy::SetValue(Value* value, float uiValue)
{
    if (value == nullptr)
        return;
    if (value == fStereoValue)
    {
        fStereo = uiValue == 1;
        SetFlyoverRects();
    }
    else if (value == fHWFollowsValue)
    {
        // The mono and stereo buttons can be used only while this is on, and their help changes
        // with it.
        fHWFollows = uiValue == 1;
        fMonoStereo->EnableRadioButtons(fHWFollows);
        SetFlyoverRects();
    }
    else if (value == fLeftFlagValue)
    {
        fLeftFlag = uiValue == 1;
        // The buttons exist in every layout, hidden outside kFull, so no check of fLayout is
        // needed.
        EnablePadAndPhantom(true);
    }
    else if (value == fRightFlagValue)
    {
        fRightFlag = uiValue == 1;
        EnablePadAndPhantom(true);
    }
}

void InputUILegacy::SetFlyoverRects()
{
    LCDClient& client = *fClient;
    // While the hardware follows the console, the third line tells of the Shift key; otherwise the
    // last two lines explain how to enable following, which fills all four.
    Register(client, fMonoStereo->GetRect(),
             fHWFollows ? Texts({kLCDStereoness1, kLCDStereoness2, kLCDWithShiftInputs})
                        : Texts({kLCDStereoness1, kLCDStereoness2, kLCDEnableHWFC1, kLCDEnableHWFC2}));
    // A control's own texts, then the modifier lines of a mono channel or of a pair.
    auto control = [&](Zorbine::View const& view, std::initializer_list<eLCDString> own)
    {
        // A mono strip adds two modifier lines and a pair one. The level buttons bring two texts
        // of their own, so in mono they reach exactly the four that Texts keeps; a third own text
        // would push out the Shift line.
        Register(client, view.GetRect(),
                 fStereo ? Texts(own, {kLCDWithShiftInputs})
                         : Texts(own, {kLCDWithCmd, kLCDWithShiftInputs}));
    };
    switch (fLayout)
    {
    case kTrimOnly:
        control(*fTrim, {kLCDTrim});
        break;
    case kCard:
        control(*fTrim, {kLCDTrim});
        control(*fTextButton, {kLCDInputMute});
        break;
    case kTrimPhase:
        control(*fTrim, {kLCDTrim});
        if (fStereo)
        {
            control(*fLeftHalf, {kLCDPhase});
            control(*fRightHalf, {kLCDPhase});
        }
        else
        {
            control(*fTextButton, {kLCDPhase});
        }
        break;
    case kTrimPad:
        control(*fTrim, {kLCDTrim});
        control(*fTextButton, {kLCDPad});
        break;
    case kPadPhantom:
        control(*fTrim, {kLCDTrim});
        control(*fLeftHalf, {kLCDPad});
        control(*fRightHalf, {kLCDPhantom});
        break;
    case kFull:
        control(*fTrim, {kLCDTrim});
        control(*fPad, {kLCDPad});
        control(*fPhantom, {kLCDPhantom});
        control(*fPhase, {kLCDPhase});
        break;
    case kBoostLevel:
        control(*fTextButton, {kLCDBoost});
        control(*fLeftHalf, {kLCDInputLevel1, kLCDInputLevel2});
        control(*fRightHalf, {kLCDInputLevel1, kLCDInputLevel2});
        break;
    default:
        break;
    }
    // Finally the whole strip gets blank help, which covers the gaps between the controls; it
    // overlaps all the rectangles registered before it.
    Register(client, GetLocalRect(), Texts({}));
}

bool InputUILegacy::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureMousePosition ||
           feature == kViewFeatureTransparent;
}

void InputUILegacy::DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long)
{
    ForwardMouse(fClient.get(), info, p);
}

void InputUILegacy::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void InputUILegacy::Draw(ControlCanvas& canvas)
{
    canvas.SetupFont(Zorbine::FontID(1), 10, kRGBABlack70);
    // Without controls the whole grill is drawn. A strip with only a trim knob draws just the part
    // inside kTrimOnlyGrillRect, and other layouts draw none.
    if (fLayout == kUnconnected || fLayout == kNothing)
    {
        canvas.DrawImage(fGrill, kGrillTextureOffset);
    }
    else if (fLayout == kTrimOnly)
    {
        CanvasSavedState saved(canvas);
        canvas.Clip(kTrimOnlyGrillRect);
        canvas.DrawImage(fGrill, {kTrimOnlyGrillRect.x, kTrimOnlyGrillRect.y});
    }
    if (fLayout == kCard)
        canvas.DrawImage(fDoubleNameWell, kChannelNameWellOffsetPCI);
    else
        canvas.DrawImage(fNameWell, kChannelNameWellOffset);

    // Only captions that the controls do not carry are painted here. The mute, pad and boost text
    // buttons got their strings in ApplyLayout, so kCard and kTrimPad need nothing.
    switch (fLayout)
    {
    case kTrimPhase:
        DrawKey(canvas, "PHASE", kTextPhaseRect);
        if (fStereo)
        {
            DrawKey(canvas, "PHASEL", kTextPhaseLRect);
            DrawKey(canvas, "PHASER", kTextPhaseRRect);
        }
        break;
    case kPadPhantom:
        DrawKey(canvas, "PAD", kTextILMinus10Rect);
        DrawKey(canvas, "48V", kTextILPlus4Rect);
        break;
    case kFull:
        DrawKey(canvas, "PHASESYM", kTextPhaseRect);
        // The captions share the rectangles of kPadPhantom but are moved 8 pixels outwards on each
        // side, so they stand 16 pixels further apart than in that layout.
        DrawKey(canvas, "PAD", Shifted(kTextILMinus10Rect, -8));
        DrawKey(canvas, "48V", Shifted(kTextILPlus4Rect, 8));
        break;
    case kBoostLevel:
        DrawKey(canvas, "-10dB", kTextILMinus10Rect);
        DrawKey(canvas, "+4dB", kTextILPlus4Rect);
        break;
    default:
        break;
    }
    const bool card = fLayout == kCard;
    DrawKey(canvas, "MONO", card ? kTextMonoRectPCI : kTextMonoRect);
    DrawKey(canvas, "STEREO", card ? kTextStereoRectPCI : kTextStereoRect);
}
