/*
 * Builds, binds and draws a page of controls for one input strip at a time. The constructor turns
 * the device's features into a page type and flags, which decide the background, the group offsets
 * and which controls exist; a control the layout lacks stays null. Connect releases the former
 * bindings, stores the strip and whether it is a pair, then looks up Values and binds, dims or
 * disables the controls by what it finds. Draw works from the same flags and from the pair state
 * that Connect left, so a change to one of these steps usually touches the others.
 */
#include "strips/ChannelPageUI.h"

#include "strips/HalfButtons.h"
#include "strips/MeterDisplay.h"
#include "strips/StripLayout.h"

#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/Knobs.h"
#include "controls/RadioButtons.h"
#include "controls/ValueButtons.h"
#include "model/Device.h"
#include "model/FXLayout.h"
#include "model/MixerMath.h"
#include "model/Value.h"
#include "pages/RightPage.h"

#include "XML/XMLSerializableUtils.h"

using Zorbine::Point;
using Zorbine::Rect;

namespace
{
// The model's input features (bit numbers of GetDeviceInputFeatures).
constexpr unsigned long kDeviceHasOverload = 1ul << 0;
constexpr unsigned long kDeviceHasPad = 1ul << 3;
constexpr unsigned long kDeviceHasReferenceLevel = 1ul << 4;
constexpr unsigned long kDeviceHasPhantom = 1ul << 5;
// These two are passed whole to GetDeviceFeatures; they are not bits of the input feature mask
// above.
constexpr Device::eDeviceFeature kHasTalkback = 8;
constexpr Device::eDeviceFeature kHasReverb = 4;
// Features of the shown strip's first channel.
constexpr Device::eInputFeature kMayPair = 4096;

// Input page 0 parameters.
constexpr unsigned long kParamPad = 3;
constexpr unsigned long kParamReferenceLevel = 5;
constexpr unsigned long kParamStereoPair = 7;
constexpr unsigned long kParamSwap = 15;
constexpr unsigned long kParamStereoMode = 16;
constexpr unsigned long kParamWidth = 17;
constexpr unsigned long kParamVLimit = 18;
constexpr unsigned long kParamLookahead = 19;
constexpr unsigned long kParamSoftClip = 20;
constexpr unsigned long kParamPhantom = 21;
// The input's reverb send (page 12).
constexpr unsigned long kPageReverbSend = 12;
constexpr unsigned long kParamSendLevel = 1;
constexpr unsigned long kParamSendPan = 3;
// Device parameters.
constexpr unsigned long kDeviceParamTalkbackInput = 22;
constexpr unsigned long kDeviceParamListenbackInput = 23;

// The base layout (page coordinates); the groups below the preamp row move by the page type.
constexpr Rect kPreampLabelRect{17, 6, 35, 10};
constexpr Point kPadPosition{15, 26};
constexpr Point kMinus10Position{122, 26};
constexpr Point kPlus4Position{181, 26};
constexpr Point kPhantomPosition{122, 26};
constexpr Point kPadLeftPosition{15, 31};
constexpr Point kPadRightPosition{56, 31};
constexpr Point kPhantomLeftPosition{122, 31};
constexpr Point kPhantomRightPosition{163, 31};

// From here to kPanPosition the coordinates are those of the overload-only layout, whose three
// offsets are all zero. Other layouts add an offset to them, so a group must be moved as a whole:
// label, lines and controls.
constexpr Rect kStereoRect{17, 6, 35, 10};
constexpr Rect kModeRect{17, 30, 24, 10};
constexpr Rect kSwapRect{17, 58, 41, 10};
constexpr Rect kStereoBottomRect{203, 58, 30, 10};
// Each line starts at the right edge of its label (17 + 24 = 41 for MODE, 17 + 41 = 58 for SWAP)
// and ends one pixel before the button at x 71. The half in y puts a line of width 1 on a single
// pixel row.
constexpr Point kModeLineFrom{41, 35.5f};
constexpr Point kModeLineTo{70, 35.5f};
constexpr Point kSwapLineFrom{58, 63.5f};
constexpr Point kSwapLineTo{70, 63.5f};
constexpr Point kNormalPosition{71, 26};
constexpr Point kMSPosition{130, 26};
constexpr Point kSwapPosition{71, 56};
constexpr Point kWidthPosition{200, 21};

constexpr Rect kOverloadRect{17, 88, 98, 10};
constexpr Rect kLookaheadRect{61, 137, 167, 10};
constexpr Point kVLimitPosition{15, 109};
constexpr Point kSoftClipPosition{150, 109};
constexpr Point kLookaheadPosition{34, 134};

constexpr Rect kTalkbackRect{17, 168, 43, 10};
constexpr Point kTalkPosition{15, 188};
constexpr Point kListenPosition{15, 213};

constexpr Rect kReverbRect{144, 168, 35, 10};
constexpr Point kSendPosition{144, 189};
constexpr Point kPanPosition{200, 189};

// The talkback and reverb labels sit 80 below the overload label (168 - 88), so this shift moves
// them up into the place of a missing overload group.
constexpr Point kNoOverloadShift{0, -80};
// Makes room at the top for the preamp row: the stereo label goes from y 6 to y 69.
constexpr Point kPreampShift{0, 63};

// Group frames: label left - 12, label top + 5, the page's right edge - 7, radius 8.
constexpr float kOutlineLeftInset = 12;
constexpr float kOutlineTopInset = 5;
constexpr float kOutlineRightInset = 7;
constexpr float kOutlineRadius = 8;
constexpr float kPreampOutlineBelowPad = 13;
constexpr float kStereoOutlineBelowBottom = 10;
constexpr float kOutlineLineWidth = 1;
// The knob well sits 3 pixels up and left of the width knob.
constexpr Point kKnobWellOffset{-3, -3};
// A knob's caption: (knob x - 10, knob y + 38, 56, 10).
constexpr Rect kKnobCaption{-10, 38, 56, 10};
// "L - PAD - R" over the half buttons: from 10 to 1 pixel above them.
constexpr float kHalfCaptionAbove = 10;
constexpr float kHalfCaptionHeight = 9;

Point Add(Point p, Point d)
{
    return Point{p.x + d.x, p.y + d.y};
}

Rect Add(Rect r, Point d)
{
    return Rect{r.x + d.x, r.y + d.y, r.width, r.height};
}

// A null key gives an empty layout that already has its font and colour. The constructor makes all
// labels this way, and the Create methods set the text of the groups that the model has.
std::unique_ptr<Zorbine::TextLayout> Label(char const* key)
{
    auto layout = Zorbine::TextLayout::Create();
    if (key != nullptr)
        layout->SetText(Zorbine::LookupString(key));
    layout->SetFont(Zorbine::kFontBoldCondensedLocalizable, 10);
    layout->SetColor(kRGBABlack70);
    return layout;
}

// The control is placed in the page before its visibility is set, and the caller owns it. Extra
// arguments go to the control's constructor.
template <class Control, class... Args>
std::unique_ptr<Control> Place(Zorbine::View* page, Point at, bool shown, Args&&... args)
{
    auto control = std::make_unique<Control>(std::forward<Args>(args)...);
    control->PlaceInView(page, at);
    control->ShowHide(shown);
    return control;
}

template <class Button>
std::unique_ptr<Button> TextButton(Zorbine::View* page, TextButtonController::eButtonSize size,
                                   char const* key, Point at)
{
    auto button = Place<Button>(page, at, true, size);
    button->SetString(Zorbine::LookupString(key));
    return button;
}

std::unique_ptr<GeneralKnobController> Knob(Zorbine::View* page, GeneralKnob::eRingType ring, Point at)
{
    auto knob = Place<GeneralKnobController>(page, at, true);
    knob->SetRingType(ring);
    return knob;
}

// The size is the plain difference of the corners, so bottomRight must lie below and to the right
// of topLeft or the size turns negative.
Rect Spanning(Point topLeft, Point bottomRight)
{
    return Rect{topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y};
}

Zorbine::Path Line(Point from, Point to)
{
    Zorbine::Path path;
    path.CreateSubpath(from);
    path.AddLine(to);
    return path;
}

// Text buttons and sprite buttons are enabled alike; a disabled sprite button keeps its on cell.
void SetButtonEnabled(TextButtonController& button, bool enable)
{
    button.SetEnable(enable);
}

void SetButtonEnabled(GeneralButtonController& button, bool enable)
{
    button.SetEnable(enable, false);
}

// Binds a button to its Value, or shows it off, disabled and dimmed when the Value is missing.
template <class Button> void ConnectOrDim(Button* button, Value* value, AlphaRecord& alpha)
{
    // A null button means that the layout has no such control, which lets Connect pass its
    // pointers without testing them first.
    if (button == nullptr)
        return;
    if (value != nullptr)
        button->Connect(value);
    else
        button->SetState(kBtnStateOff);
    // Enabled state and alpha are set in both cases, not just for a missing Value: a button dimmed
    // for the former strip has to come back to alpha 1 when this strip has the Value.
    SetButtonEnabled(*button, value != nullptr);
    alpha.Set(button, value != nullptr ? 1 : FX::kDimmedAlpha);
}
} // namespace

// The order of the tests decides. Bits 0, 3 and 4 (mask 25) give kPadAndReferenceLevel, even if
// phantom is present too; bits 0, 3 and 5 (41) give kPadAndPhantom. Any other mask with overload
// falls through to kOverloadOnly, with or without a pad, and without overload a pad needs phantom
// to get a preamp row.
ChannelPageUI::ePageType ChannelPageUI::PageTypeFor(unsigned long features, bool hasTalkback, bool hasReverb)
{
    const bool overload = (features & kDeviceHasOverload) != 0;
    const bool pad = (features & kDeviceHasPad) != 0;
    const bool referenceLevel = (features & kDeviceHasReferenceLevel) != 0;
    const bool phantom = (features & kDeviceHasPhantom) != 0;
    if (overload && pad && referenceLevel)
        return kPadAndReferenceLevel;
    if (overload && pad && phantom)
        return kPadAndPhantom;
    // Both talkback and reverb are needed for the ready-made layout. A model with just one of them
    // gets the texture layout, and that one group is still created, since its own flag decides
    // that.
    if (!overload && pad && phantom)
        return hasTalkback && hasReverb ? kPadAndPhantomNoOverload : kPadAndPhantomTexture;
    if (overload)
        return kOverloadOnly;
    return kNoPreamp;
}

// One shift per group, added to the base layout. The talkback label, at y 168 in the base, lands
// at 231 for the two layouts with preamp and overload, at 168 + 63 - 80 = 151 with a preamp row
// alone, and at 88 with neither.
ChannelPageUI::Offsets ChannelPageUI::OffsetsFor(ePageType type)
{
    const Point none{0, 0};
    switch (type)
    {
    case kPadAndReferenceLevel:
    case kPadAndPhantom:
        return Offsets{kPreampShift, kPreampShift, kPreampShift};
    case kPadAndPhantomNoOverload:
    case kPadAndPhantomTexture:
        // The overload shift stays zero because PageTypeFor returns these two types only for
        // models without overload.
        return Offsets{kPreampShift, none, Add(kPreampShift, kNoOverloadShift)};
    case kOverloadOnly:
        return Offsets{none, none, none};
    case kNoPreamp:
    default:
        return Offsets{none, none, kNoOverloadShift};
    }
}

// The order matters: the features give the page type, the type gives the offsets, and the Create
// methods use the offsets and the rectangles moved by them. The kNoPreamp offsets in the
// initialiser list are just a start value, replaced once the type is known.
ChannelPageUI::ChannelPageUI(Device* device, Zorbine::View* parent)
    : fDevice(device), fTexture(GetSkinImage(kBackgroundTexture)), fKnobWell(GetSkinImage(kKnobWell)),
      fPreampLabel(Label(nullptr)), fPreampLabelRect(kPreampLabelRect), fStereoLabel(Label(nullptr)),
      fModeLabel(Label(nullptr)), fSwapLabel(Label(nullptr)), fStereoRect(kStereoRect), fModeRect(kModeRect),
      fSwapRect(kSwapRect), fStereoBottomRect(kStereoBottomRect), fModeLineFrom(kModeLineFrom),
      fModeLineTo(kModeLineTo), fSwapLineFrom(kSwapLineFrom), fSwapLineTo(kSwapLineTo),
      fOverloadLabel(Label(nullptr)), fOverloadRect(kOverloadRect), fLookaheadRect(kLookaheadRect),
      fTalkbackLabel(Label(nullptr)), fTalkbackRect(kTalkbackRect), fReverbLabel(Label(nullptr)),
      fReverbRect(kReverbRect), fOffsets(OffsetsFor(kNoPreamp))
{
    // Without a device the flags keep their false defaults and the type stays kNoPreamp, so the
    // stereo group is the only one created.
    if (fDevice != nullptr)
    {
        const unsigned long features = fDevice->GetDeviceInputFeatures();
        fHasOverload = (features & kDeviceHasOverload) != 0;
        fHasPad = (features & kDeviceHasPad) != 0;
        fHasReferenceLevel = (features & kDeviceHasReferenceLevel) != 0;
        fHasPhantom = (features & kDeviceHasPhantom) != 0;
        fHasTalkback = fDevice->GetDeviceFeatures(kHasTalkback);
        fHasReverb = fDevice->GetDeviceFeatures(kHasReverb);
        fPageType = PageTypeFor(features, fHasTalkback, fHasReverb);
        fTextureMode = fPageType == kPadAndPhantomTexture;
    }
    switch (fPageType)
    {
    case kPadAndReferenceLevel:
    case kPadAndPhantom:
        fBackground = GetSkinImage(kBackgroundChannelPadRL);
        break;
    case kPadAndPhantomNoOverload:
    case kPadAndPhantomTexture:
        fBackground = GetSkinImage(kBackgroundChanPad48V);
        break;
    case kOverloadOnly:
        fBackground = GetSkinImage(kBackgroundChannel);
        break;
    case kNoPreamp:
    default:
        fBackground = GetSkinImage(kBackgroundChannelNoPre);
        break;
    }
    fOffsets = OffsetsFor(fPageType);
    // Label rectangles and line ends are moved once, here, and are final afterwards. The Create
    // methods add the offset to the control positions themselves but must not add it to these
    // again. The preamp label stays where it is, at the top of the page.
    fStereoRect = Add(fStereoRect, fOffsets.stereo);
    fModeRect = Add(fModeRect, fOffsets.stereo);
    fSwapRect = Add(fSwapRect, fOffsets.stereo);
    fStereoBottomRect = Add(fStereoBottomRect, fOffsets.stereo);
    fModeLineFrom = Add(fModeLineFrom, fOffsets.stereo);
    fModeLineTo = Add(fModeLineTo, fOffsets.stereo);
    fSwapLineFrom = Add(fSwapLineFrom, fOffsets.stereo);
    fSwapLineTo = Add(fSwapLineTo, fOffsets.stereo);
    fOverloadRect = Add(fOverloadRect, fOffsets.overload);
    fLookaheadRect = Add(fLookaheadRect, fOffsets.overload);
    fTalkbackRect = Add(fTalkbackRect, fOffsets.talkbackReverb);
    fReverbRect = Add(fReverbRect, fOffsets.talkbackReverb);

    PlaceInView(parent, 0, 0);
    SetDimensions(FX::kRightPageSize);
    // The base class is named because this class's own ShowHide also handles the meter display,
    // which does not exist yet at this point.
    Zorbine::View::ShowHide(true);
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);

    // The meter display is placed in the parent and not in this page, so it does not follow the
    // page by itself; ShowHide and MoveTo have to handle both.
    fMeterDisplay = std::make_unique<MeterDisplay>(fDevice);
    fMeterDisplay->PlaceInView(parent, 0, 0);
    fMeterDisplay->SetDimensions(FX::kLCDSize);
    fMeterDisplay->ShowHide(true);

    CreatePreamp();
    CreateStereo();
    CreateOverloadTalkbackReverb();
}

// The controls are released while they all still exist. The members then go in reverse order of
// declaration, so each radio set is destroyed before the two buttons it was built on.
ChannelPageUI::~ChannelPageUI()
{
    Disconnect();
}

void ChannelPageUI::CreatePreamp()
{
    // Relies on the order of ePageType: the values 0 to 3 have a preamp row, 4 and 5 have none.
    // Draw makes the same comparison for the label, so a new type must fit this order.
    if (fPageType > kPadAndPhantomTexture)
        return;
    fPad = TextButton<TextButtonController>(this, TextButtonController::kLarge, "PAD", kPadPosition);
    // The half buttons share the place of the single button and start hidden; ConnectPreampSwitch
    // swaps them in when a pair has separate switches.
    fPadLeft = Place<HalfButtonLeft>(this, kPadLeftPosition, false);
    fPadRight = Place<HalfButtonRight>(this, kPadRightPosition, false);
    if (fPageType == kPadAndReferenceLevel)
    {
        fMinus10 =
            TextButton<TextButtonController>(this, TextButtonController::kSmall, "Minus10", kMinus10Position);
        fPlus4 =
            TextButton<TextButtonController>(this, TextButtonController::kSmall, "Plus4", kPlus4Position);
        // The set works on raw pointers to both buttons, so they must be created first and outlive
        // it.
        fReferenceLevelSet = std::make_unique<ButtonRadioSet>(fMinus10.get(), fPlus4.get());
        fPreampLabel->SetText(Zorbine::LookupString("PadAndReferenceLevel"));
        // This layout has no phantom buttons and no preamp frame: the -10 button takes the phantom
        // button's place, and the phantom pointers stay null, which ConnectPreampSwitch accepts.
        return;
    }
    fPhantom =
        TextButton<TextButtonController>(this, TextButtonController::kLarge, "PHANTOM", kPhantomPosition);
    fPhantomLeft = Place<HalfButtonLeft>(this, kPhantomLeftPosition, false);
    fPhantomRight = Place<HalfButtonRight>(this, kPhantomRightPosition, false);
    fPreampLabel->SetText(Zorbine::LookupString("PadAndPhantom"));
    // The lower edge follows the button's real height, so the pad button must be placed before
    // this. The upper left corner is (17 - 12, 6 + 5) = (5, 11), which puts the upper edge at
    // mid-height of the label rectangle, 6 to 16.
    const float padBottom = fPad->GetOrigin().y + fPad->GetDimensions().height;
    const Rect outer =
        Spanning(Point{fPreampLabelRect.x - kOutlineLeftInset, fPreampLabelRect.y + kOutlineTopInset},
                 Point{FX::kRightPageSize.width - kOutlineRightInset, padBottom + kPreampOutlineBelowPad});
    fPreampOutlineSteps = GroupOutlineSteps(outer, fPreampLabelRect, kOutlineRadius);
    fPreampOutline = PathFromSteps(fPreampOutlineSteps);
}

// Runs for every page type, which is why Connect and Draw use the swap button, the width knob and
// the two mode buttons without null tests.
void ChannelPageUI::CreateStereo()
{
    const Point d = fOffsets.stereo;
    fNormal = TextButton<TextButtonController>(this, TextButtonController::kSmall, "NORMAL",
                                               Add(kNormalPosition, d));
    fMS = TextButton<TextButtonController>(this, TextButtonController::kSmall, "MS", Add(kMSPosition, d));
    fStereoModeSet = std::make_unique<ButtonRadioSet>(fNormal.get(), fMS.get());
    fSwap = Place<GreenButton>(this, Add(kSwapPosition, d), true);
    fWidth = Knob(this, GeneralKnob::kRingWidthStereo, Add(kWidthPosition, d));
    fStereoLabel->SetText(Zorbine::LookupString("STEREO"));
    fModeLabel->SetText(Zorbine::LookupString("MODE"));
    fSwapLabel->SetText(Zorbine::LookupString("SWAP"));
    // fStereoBottomRect serves here to find the lower edge. With the preamp shift the frame runs
    // from y 69 + 5 = 74 to 121 + 10 + 10 = 141.
    const Rect outer =
        Spanning(Point{fStereoRect.x - kOutlineLeftInset, fStereoRect.y + kOutlineTopInset},
                 Point{FX::kRightPageSize.width - kOutlineRightInset,
                       fStereoBottomRect.y + fStereoBottomRect.height + kStereoOutlineBelowBottom});
    fStereoOutlineSteps = GroupOutlineSteps(outer, fStereoRect, kOutlineRadius);
    fStereoOutline = PathFromSteps(fStereoOutlineSteps);
    fModeLine = Line(fModeLineFrom, fModeLineTo);
    fSwapLine = Line(fSwapLineFrom, fSwapLineTo);
}

// Each group is created by its own flag and not by the page type. Draw tests the same flags before
// it touches these controls, so the two must stay in step.
void ChannelPageUI::CreateOverloadTalkbackReverb()
{
    if (fHasOverload)
    {
        const Point d = fOffsets.overload;
        fVLimit = TextButton<TextButtonController>(this, TextButtonController::kLarge, "VLIMIT",
                                                   Add(kVLimitPosition, d));
        fSoftClip = TextButton<TextButtonController>(this, TextButtonController::kLarge, "SOFTCLIP",
                                                     Add(kSoftClipPosition, d));
        fLookahead = Place<GreenButton>(this, Add(kLookaheadPosition, d), true);
        fOverloadLabel->SetText(Zorbine::LookupString("OVERLOAD"));
    }
    const Point d = fOffsets.talkbackReverb;
    if (fHasTalkback)
    {
        fTalk = TextButton<TextButtonNumericController>(this, TextButtonController::kLarge, "TALK",
                                                        Add(kTalkPosition, d));
        fListen = TextButton<TextButtonNumericController>(this, TextButtonController::kLarge, "LISTEN",
                                                          Add(kListenPosition, d));
        fTalkbackLabel->SetText(Zorbine::LookupString("TALKBACK"));
    }
    if (fHasReverb)
    {
        fSend = Knob(this, GeneralKnob::kRingClockwise, Add(kSendPosition, d));
        fPan = Knob(this, GeneralKnob::kRingPan, Add(kPanPosition, d));
        fReverbLabel->SetText(Zorbine::LookupString("REVERB"));
    }
}

// Looks up the strip held in fStrip, so Connect must store the new strip before the first call.
// The result may be null, without a device among other cases, and callers have to test it.
Value* ChannelPageUI::StripValue(unsigned long page, unsigned long parameter, unsigned long member) const
{
    return fDevice != nullptr ? fDevice->GetInputChannelStripValueByName(fStrip, page, parameter, member)
                              : nullptr;
}

bool ChannelPageUI::StripFeature(unsigned long feature) const
{
    return fDevice != nullptr && fDevice->GetInputChannelStripFeatures(fStrip, feature, 0);
}

// Chooses between one button and two halves, and sets the visibility of all three each time,
// because the strip shown before may have used the other form. A mono strip, or a pair without
// separate switches, uses the single button on member 0.
void ChannelPageUI::ConnectPreampSwitch(TextButtonController* single, HalfButtonLeft* left,
                                        HalfButtonRight* right, bool separate, unsigned long parameter)
{
    if (single == nullptr || left == nullptr || right == nullptr)
        return;
    if (!(fStereo && separate))
    {
        ConnectOrDim(single, StripValue(0, parameter, 0), fAlpha);
        single->ShowHide(true);
        left->ShowHide(false);
        right->ShowHide(false);
        return;
    }
    Value* first = StripValue(0, parameter, 0);
    Value* second = StripValue(0, parameter, 1);
    // Both halves or neither: one channel's switch alone would split the pair.
    const bool both = first != nullptr && second != nullptr;
    // Both halves are handled as GeneralButtonController, which picks the sprite button form of
    // SetButtonEnabled. When either Value is missing, both get null and are shown off, disabled
    // and dimmed.
    ConnectOrDim<GeneralButtonController>(left, both ? first : nullptr, fAlpha);
    ConnectOrDim<GeneralButtonController>(right, both ? second : nullptr, fAlpha);
    single->ShowHide(false);
    left->ShowHide(true);
    right->ShowHide(true);
}

// The strip and the pair state have to be settled before any control is bound: StripValue reads
// fStrip, and ConnectPreampSwitch and the alphas read fStereo. The early return comes before
// Disconnect, so a refused call leaves the current bindings alone.
void ChannelPageUI::Connect(unsigned long strip, bool isOutput)
{
    if (fDevice == nullptr || isOutput)
        return;
    // Nothing of the channel shown before may stay bound where this one lacks a Value.
    Disconnect();
    fOutput = false;
    fStrip = static_cast<uint32_t>(strip);
    // A channel without the pair parameter (a right channel shown alone) is never a pair.
    Value* pair = StripValue(0, kParamStereoPair);
    fStereo = pair != nullptr && pair->GetUIControlValue() != 0.0f;
    const float rate = DeviceSampleRate(fDevice);
    // Whether the strip may pair is separate from whether it is paired now. A mono strip that may
    // pair keeps its stereo controls usable although they look dimmed.
    fStereoControlsEnabled = StripFeature(kMayPair);

    fPadSeparate = StripFeature(Device::kInputPairPadSeparate);
    fPhantomSeparate = StripFeature(Device::kInputPairPhantomSeparate);
    ConnectPreampSwitch(fPad.get(), fPadLeft.get(), fPadRight.get(), fPadSeparate, kParamPad);
    ConnectPreampSwitch(fPhantom.get(), fPhantomLeft.get(), fPhantomRight.get(), fPhantomSeparate,
                        kParamPhantom);

    if (fMinus10 != nullptr && fPlus4 != nullptr && fReferenceLevelSet != nullptr)
    {
        // Follows the same rule as ConnectOrDim, but for two buttons that share one Value: the
        // radio set is bound to it, while state, enabling and alpha are set on each button.
        Value* level = StripValue(0, kParamReferenceLevel);
        for (TextButtonController* button : {fMinus10.get(), fPlus4.get()})
        {
            if (level == nullptr)
                button->SetState(kBtnStateOff);
            button->SetEnable(level != nullptr);
            fAlpha.Set(button, level != nullptr ? 1 : FX::kDimmedAlpha);
        }
        if (level != nullptr)
            fReferenceLevelSet->Connect(level);
    }

    // A missing Value leaves its control unbound, as Disconnect left it. Dimming and enabling in
    // this group follow the pair state and the strip feature, not the Value.
    if (Value* mode = StripValue(0, kParamStereoMode))
        fStereoModeSet->Connect(mode);
    if (Value* swap = StripValue(0, kParamSwap))
        fSwap->Connect(swap);
    if (Value* width = StripValue(0, kParamWidth))
        fWidth->Connect(width);
    // A mono channel shows them dimmed; only a strip that may not pair disables them.
    const float stereoAlpha = fStereo ? 1 : FX::kDimmedAlpha;
    for (Zorbine::View* control :
         {static_cast<Zorbine::View*>(fNormal.get()), static_cast<Zorbine::View*>(fMS.get()),
          static_cast<Zorbine::View*>(fSwap.get()), static_cast<Zorbine::View*>(fWidth.get())})
        fAlpha.Set(control, stereoAlpha);
    SetButtonEnabled(*fNormal, fStereoControlsEnabled);
    SetButtonEnabled(*fMS, fStereoControlsEnabled);
    SetButtonEnabled(*fSwap, fStereoControlsEnabled);
    fWidth->SetEnable(fStereoControlsEnabled);

    ConnectOrDim(fVLimit.get(), StripValue(0, kParamVLimit), fAlpha);
    ConnectOrDim(fLookahead.get(), StripValue(0, kParamLookahead), fAlpha);
    ConnectOrDim(fSoftClip.get(), StripValue(0, kParamSoftClip), fAlpha);

    if (fTalk != nullptr && fListen != nullptr)
    {
        // A strip without a first channel has no number to select.
        const unsigned long first = fDevice->GetFirstChannelInput(fStrip);
        if (first != Device::kNone)
        {
            // TALK and LISTEN are bound to two Values of the device, not of the strip, and both
            // get this strip's first channel as their number. For a pair the first channel thus
            // stands for both.
            if (Value* talk = fDevice->GetDeviceValueByName(kDeviceParamTalkbackInput))
                fTalk->Connect(talk, static_cast<long>(first));
            if (Value* listen = fDevice->GetDeviceValueByName(kDeviceParamListenbackInput))
                fListen->Connect(listen, static_cast<long>(first));
        }
    }

    if (fSend != nullptr && fPan != nullptr)
    {
        if (Value* send = StripValue(kPageReverbSend, kParamSendLevel))
            fSend->Connect(send);
        if (Value* pan = StripValue(kPageReverbSend, kParamSendPan))
            fPan->Connect(pan);
        // Above the 1x sample rates both reverb knobs are dimmed, but they stay bound and are not
        // disabled here.
        const bool highRate = SRIsGreaterThan(rate, VardexFX::kSampleRateMult1x);
        fAlpha.Set(fSend.get(), highRate ? FX::kDimmedAlpha : 1);
        // The condition groups as (fStereo || highRate): a pair dims the pan knob at any rate,
        // while the send knob depends on the rate alone.
        fAlpha.Set(fPan.get(), fStereo || highRate ? FX::kDimmedAlpha : 1);
    }

    fMeterDisplay->Connect(fStrip, fOutput, false);
    // The captions over the half buttons are drawn by the page from fStereo and the separate
    // flags, so new bindings alone would not bring them up to date.
    Inval();
}

// Null tests cover the groups that this layout never created. The -10/+4 and NORMAL/MS buttons are
// released through their radio sets. The strip number, the pair state and the alphas are left as
// they were; Connect sets them anew.
void ChannelPageUI::Disconnect()
{
    for (TextButtonController* button : {fPad.get(), fPhantom.get(), fVLimit.get(), fSoftClip.get()})
        if (button != nullptr)
            button->Disconnect();
    for (GeneralButtonController* button : {static_cast<GeneralButtonController*>(fPadLeft.get()),
                                            static_cast<GeneralButtonController*>(fPadRight.get()),
                                            static_cast<GeneralButtonController*>(fPhantomLeft.get()),
                                            static_cast<GeneralButtonController*>(fPhantomRight.get()),
                                            static_cast<GeneralButtonController*>(fSwap.get()),
                                            static_cast<GeneralButtonController*>(fLookahead.get())})
        if (button != nullptr)
            button->Disconnect();
    for (ButtonRadioSet* set : {fReferenceLevelSet.get(), fStereoModeSet.get()})
        if (set != nullptr)
            set->Disconnect();
    for (GeneralKnobController* knob : {fWidth.get(), fSend.get(), fPan.get()})
        if (knob != nullptr)
            knob->Disconnect();
    for (TextButtonNumericController* button : {fTalk.get(), fListen.get()})
        if (button != nullptr)
            button->Disconnect();
    if (fMeterDisplay != nullptr)
        fMeterDisplay->Disconnect();
}

void ChannelPageUI::ShowHide(bool show)
{
    ShowRightPage(*this, fMeterDisplay.get(), show);
}

void ChannelPageUI::MoveTo(Zorbine::Point const& p)
{
    MoveRightPage(*this, fMeterDisplay.get(), p);
}

// Clicks are claimed although DoClick does nothing with them; that is how the page keeps those
// that land between its controls.
bool ChannelPageUI::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void ChannelPageUI::DoClick(Zorbine::Point const&, unsigned long, bool) {}

// Wraps the context in a canvas and supplies the strokes, all with one width and colour. The
// lambda holds the context by reference, which is enough because Draw calls it before returning.
// The name of the stroke is ignored here.
void ChannelPageUI::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas,
         [&context](char const*, Zorbine::Path& path) {
             context.StrokePath(path, kOutlineLineWidth, kRGBAGroupOutline,
                                Zorbine::DrawingContext::kAntiAliasOn);
         });
}

// Clears a patch as large as the laid-out text before drawing it, so that a frame line running
// behind the label is interrupted. The patch is measured from the text, so it fits translations of
// any length.
void ChannelPageUI::DrawLabel(ControlCanvas& canvas, Zorbine::TextLayout* layout, Zorbine::Rect const& rect)
{
    const Point at = PageTitleOrigin(rect);
    canvas.FillRect(Rect{at.x, at.y, layout->Width(), layout->Height()}, kRGBARightBGColor);
    canvas.DrawTextLayout(layout, at);
}

// The caption follows the knob's origin: for a knob at (200, 84) it is centred in the rectangle
// (190, 122, 56, 10).
void ChannelPageUI::DrawKnobCaption(ControlCanvas& canvas, char const* key, Zorbine::View const* knob)
{
    const Point o = knob->GetOrigin();
    canvas.DrawString(Zorbine::LookupString(key), Add(kKnobCaption, o), Zorbine::kTextAlignCenter);
}

// Paints from back to front: background or texture, then frames, lines and knob well, and the
// labels last, since DrawLabel has to cover the frame line beneath it.
void ChannelPageUI::Draw(ControlCanvas& canvas, Stroke const& stroke)
{
    const Rect local = GetLocalRect();
    if (fTextureMode)
    {
        {
            // The inner scope limits the clip to the texture. If it lasted longer, it would cut
            // off the strokes that follow: the stereo frame lies between y 74 and 141, above the
            // clip's upper edge at 150.
            CanvasSavedState saved(canvas);
            canvas.Clip(
                Rect{local.x, FX::kChannelTextureTop, local.width, local.height - FX::kChannelTextureTop});
            canvas.DrawImage(fTexture, FX::kChannelBackgroundOffset);
        }
        stroke("preamp outline", fPreampOutline);
        stroke("stereo outline", fStereoOutline);
        stroke("MODE line", fModeLine);
        stroke("SWAP line", fSwapLine);
        canvas.DrawImage(fKnobWell, Add(fWidth->GetOrigin(), kKnobWellOffset));
    }
    else
    {
        canvas.DrawImage(fBackground, FX::kChannelBackgroundOffset);
    }
    // Sets the font for the texts drawn with DrawString; the labels carry their own font and
    // colour in their layouts.
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);
    if (fPageType <= kPadAndPhantomTexture)
        DrawLabel(canvas, fPreampLabel.get(), fPreampLabelRect);
    // Both types listed here have all four half buttons, so the pointers below are not null.
    if ((fPageType == kPadAndPhantom || fPageType == kPadAndPhantomNoOverload) && fStereo)
    {
        auto caption = [&](char const* key, Zorbine::View const* left, Zorbine::View const* right)
        {
            // The caption spans from the left edge of the left half to the right edge of the right
            // half. Halves at y 31 get it from y 21 to 30.
            const Point l = left->GetOrigin();
            const float rightEdge = right->GetOrigin().x + right->GetDimensions().width;
            canvas.DrawString(Zorbine::LookupString(key),
                              Rect{l.x, l.y - kHalfCaptionAbove, rightEdge - l.x, kHalfCaptionHeight},
                              Zorbine::kTextAlignCenter);
        };
        // Together with fStereo this is the condition by which ConnectPreampSwitch shows the
        // halves, so a caption does not appear over a single button.
        if (fPadSeparate)
            caption("L - PAD - R", fPadLeft.get(), fPadRight.get());
        if (fPhantomSeparate)
            caption("L - PHANTOM - R", fPhantomLeft.get(), fPhantomRight.get());
    }
    DrawLabel(canvas, fStereoLabel.get(), fStereoRect);
    DrawLabel(canvas, fModeLabel.get(), fModeRect);
    DrawLabel(canvas, fSwapLabel.get(), fSwapRect);
    DrawKnobCaption(canvas, "WIDTH", fWidth.get());
    if (fHasOverload)
    {
        DrawLabel(canvas, fOverloadLabel.get(), fOverloadRect);
        canvas.DrawString(Zorbine::LookupString("LOOKAHEAD"), fLookaheadRect, Zorbine::kTextAlignLeft);
    }
    if (fHasTalkback)
        DrawLabel(canvas, fTalkbackLabel.get(), fTalkbackRect);
    if (fHasReverb)
    {
        DrawLabel(canvas, fReverbLabel.get(), fReverbRect);
        DrawKnobCaption(canvas, "SEND", fSend.get());
        DrawKnobCaption(canvas, "PAN", fPan.get());
    }
}
