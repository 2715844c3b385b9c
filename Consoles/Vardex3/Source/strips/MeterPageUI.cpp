/*
 * Lays out and runs the right panel's meter page for the console models. Fixed tables give the bar
 * positions and labels of a model; Create picks the subclass by device type, and that subclass
 * passes its table to the shared constructor, which makes the bars. Connect then binds the bars by
 * index to the device's channels and mix sides, and the focused strip to a MeterDisplay placed in
 * the parent view. The PRE/POST choice lives in fPost, loaded from the preferences at construction
 * and saved at destruction, and a change rebinds only the inputs and the MeterDisplay.
 */
#include "strips/MeterPageUI.h"

#include "controls/ConsoleOverlays.h"
#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/LevelMeters.h"
#include "model/Device.h"
#include "model/Value.h"
#include "strips/MeterDisplay.h"

#include "Prefs/Preference.h"
#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <utility>

namespace
{
// Stored per device, as the preferences are opened with the device's UID; 1 means POST and any
// other number PRE.
constexpr char const* kPrefMeterIsPost = "MeterIsPost";
constexpr unsigned long kParamInputPreLevel = 25;
constexpr unsigned long kParamInputPostLevel = 26;
constexpr unsigned long kParamInputPreRMS = 27;
constexpr unsigned long kParamInputPostRMS = 28;
constexpr unsigned long kParamInputClip = 29;
// Connect adds the side to this and the next number: 4 and 5 are a mix's left and right levels, 6
// and 7 its RMS readings.
constexpr unsigned long kParamMixLevelLeft = 4;
constexpr unsigned long kParamMixRMSLeft = 6;
constexpr unsigned long kParamOutputLevel = 12;
constexpr unsigned long kParamOutputRMS = 13;
constexpr unsigned long kDeviceParamPeakHoldTime = 3;

using Bar = MeterPageModel::Bar;
using Label = MeterPageModel::Label;

// Bars of one range and width kind at the given x positions.
template <size_t N>
constexpr std::array<Bar, N> Bars(std::array<int32_t, N> const& xs, uint32_t range, uint32_t width)
{
    std::array<Bar, N> bars{};
    for (size_t i = 0; i < N; ++i)
        bars[i] = Bar{xs[i], range, width};
    return bars;
}

// Eight pairs for models whose own mix list is empty. The bars of a pair start 11 apart and the
// pairs 29 apart, with a wider step of 32 between the fourth and fifth.
constexpr auto kFXMixes =
    Bars<16>({16, 27, 45, 56, 74, 85, 103, 114, 135, 146, 164, 175, 193, 204, 222, 233}, 0, 1);

constexpr std::array<int32_t, 28> kBriskoInputX{16,  22,  28,  34,  41,  47,  53,  59,  71,  77,
                                                89,  95,  107, 113, 119, 125, 132, 138, 144, 150,
                                                162, 168, 174, 180, 187, 193, 199, 205};

// The order of the positions is the order of the device's input channels, because ConnectInputs
// binds by index: swapping two entries swaps the channels they show. The range given here holds
// only until ConnectInputs sets it from the device.
constexpr auto kKarvoInputs = Bars<28>({16,  22,  34,  40,  46,  52,  59,  65,  71,  77,  89,  95,  107, 113,
                                        119, 125, 132, 138, 144, 150, 162, 168, 174, 180, 187, 193, 199, 205},
                                       0, 0);
constexpr auto kKarvoOutputs =
    Bars<30>({16,  22,  37,  43,  49,  55,  62,  68,  74,  80,  94,  100, 115, 121, 135,
              141, 147, 153, 160, 166, 172, 178, 193, 199, 205, 211, 218, 224, 230, 236},
             1, 0);
// A label is centred in its own x and width, which are not derived from the bars: MIC fills 13 to
// 30 over the bars at 16 and 22. When bars move, their labels must be moved by hand.
constexpr Label kKarvoInputLabels[] = {
    {"MIC", 13, 17}, {"ANALOG", 40, 34}, {"SPDIF", 81, 27}, {"OPTICALA", 111, 41}, {"OPTICALB", 165, 42}};
constexpr Label kKarvoOutputLabels[] = {{"MAIN", 11, 21},      {"ANALOG", 42, 36},
                                        {"SPDIF", 82, 27},     {"PHONESABBR", 112, 23},
                                        {"OPTICALA", 141, 41}, {"OPTICALB", 195, 44}};

// These are also the input bars of kMolvan, so a change here moves both models.
constexpr auto kBriskoInputs = Bars<28>(kBriskoInputX, 0, 0);
constexpr auto kBriskoOutputs =
    Bars<32>({14,  20,  32,  38,  44,  50,  57,  63,  69,  75,  87,  93,  105, 111, 123, 129,
              141, 147, 153, 159, 166, 172, 178, 184, 195, 201, 207, 213, 220, 226, 232, 238},
             1, 0);
constexpr Label kBriskoInputLabels[] = {
    {"ANALOG", 23, 34}, {"AES", 66, 20}, {"SPDIF", 87, 27}, {"OPTICALA", 115, 41}, {"OPTICALB", 165, 42}};
constexpr Label kBriskoOutputLabels[] = {{"MAIN", 9, 21},
                                         {"ANALOG", 38, 38},
                                         {"AES SPDIF PHNS", 77, 67},
                                         {"OPTICALA", 145, 41},
                                         {"OPTICALB", 198, 44}};

constexpr auto kPexarInputs = Bars<10>({46, 56, 66, 76, 88, 98, 108, 118, 158, 168}, 0, 1);
constexpr auto kPexarOutputs =
    Bars<14>({28, 38, 68, 78, 88, 98, 110, 120, 130, 140, 170, 180, 210, 220}, 1, 1);
constexpr Label kPexarInputLabels[] = {{"ANALOG", 66, 41}, {"SPDIF", 153, 29}};
constexpr Label kPexarOutputLabels[] = {
    {"MAIN", 23, 29}, {"ANALOG", 88, 41}, {"SPDIF", 165, 29}, {"PHONESABBR", 205, 29}};

constexpr auto kMolvanOutputs =
    Bars<30>({16,  22,  28,  34,  41,  47,  53,  59,  74,  80,  94,  100, 115, 121, 135,
              141, 147, 153, 160, 166, 172, 178, 193, 199, 205, 211, 218, 224, 230, 236},
             1, 0);
constexpr Label kMolvanInputLabels[] = {
    {"ANALOG", 23, 34}, {"AES", 65, 20}, {"SPDIF", 86, 27}, {"OPTICALA", 114, 41}, {"OPTICALB", 165, 42}};
constexpr Label kMolvanOutputLabels[] = {
    {"ANALOG", 21, 38}, {"AES SPDIF PHNS", 66, 68}, {"OPTICALA", 138, 42}, {"OPTICALB", 196, 42}};

constexpr auto kSorvikInputs =
    Bars<16>({16, 26, 45, 55, 75, 85, 95, 105, 125, 135, 145, 155, 167, 177, 187, 197}, 0, 1);
constexpr auto kSorvikOutputs =
    Bars<14>({27, 37, 62, 72, 97, 107, 145, 155, 165, 175, 187, 197, 207, 217}, 1, 1);
constexpr Label kSorvikInputLabels[] = {
    {"MIC", 6, 39}, {"GUITAR", 35, 39}, {"ANALOG", 75, 39}, {"OPTICAL", 125, 81}};
constexpr Label kSorvikOutputLabels[] = {
    {"MAIN", 17, 39}, {"PHONESABBR", 52, 39}, {"ANALOG", 87, 39}, {"OPTICAL", 145, 81}};

// Written out bar by bar because the width kind differs: the first two bars use 2, the others 1.
constexpr Bar kNaprilInputs[] = {{30, 1, 2}, {68, 1, 2}, {108, 1, 1}, {118, 1, 1}, {162, 1, 1}, {172, 1, 1}};
constexpr auto kNaprilMixes = Bars<10>({32, 43, 75, 86, 118, 129, 161, 172, 204, 215}, 1, 1);
constexpr auto kNaprilOutputs = Bars<8>({38, 48, 93, 103, 143, 153, 198, 208}, 1, 1);
constexpr Label kNaprilInputLabels[] = {
    {"MIC", 30, 20}, {"GUITAR", 60, 34}, {"LINE", 102, 31}, {"FROM HOST", 147, 50}};
constexpr Label kNaprilIIInputLabels[] = {
    {"MIC", 30, 20}, {"GUITAR", 60, 34}, {"LINE", 102, 31}, {"AUX", 147, 50}};
constexpr Label kNaprilOutputLabels[] = {
    {"MAIN", 32, 30}, {"LINE", 87, 30}, {"PHONESABBR", 137, 32}, {"SPDIF", 192, 32}};

// The models refer to the tables through spans and do not own them, so the tables must stay at
// namespace scope. The empty second list makes the constructor use the kFXMixes bars, and the
// final 0 selects the mix numbers at fixed places.
constexpr MeterPageModel kKarvo{kKarvoInputs, {}, kKarvoOutputs, kKarvoInputLabels, kKarvoOutputLabels, 0};
constexpr MeterPageModel kBrisko{kBriskoInputs,       {}, kBriskoOutputs, kBriskoInputLabels,
                                 kBriskoOutputLabels, 0};
constexpr MeterPageModel kPexar{kPexarInputs, {}, kPexarOutputs, kPexarInputLabels, kPexarOutputLabels, 0};
constexpr MeterPageModel kMolvan{kBriskoInputs,       {}, kMolvanOutputs, kMolvanInputLabels,
                                 kMolvanOutputLabels, 0};
constexpr MeterPageModel kSorvik{kSorvikInputs,       {}, kSorvikOutputs, kSorvikInputLabels,
                                 kSorvikOutputLabels, 0};
constexpr MeterPageModel kNapril{kNaprilInputs,      kNaprilMixes,        kNaprilOutputs,
                                 kNaprilInputLabels, kNaprilOutputLabels, 5};
// The mixes borrow the output positions: eight bars make four pairs with four labels, and each mix
// pair lines up with an output pair.
constexpr MeterPageModel kNaprilII{kNaprilInputs,       std::span<const Bar>(kNaprilOutputs),
                                   kNaprilOutputs,      kNaprilIIInputLabels,
                                   kNaprilOutputLabels, 4};

// PRE and POST: frame, hit rectangle, cell not chosen, cell chosen, cell chosen and pressed.
const std::vector<RadioButton> kPrePostButtonsPlacement{
    {{0, 0, 40, 22}, {4, 4, 32, 14}, {0, 22, 40, 22}, {0, 0, 40, 22}, {0, 0, 40, 22}},
    {{0, 18, 40, 22}, {4, 22, 32, 14}, {0, 22, 40, 22}, {0, 0, 40, 22}, {0, 0, 40, 22}},
};
constexpr Zorbine::Rect kPreTextRect{6, 7, 28, 8};
constexpr Zorbine::Rect kPostTextRect{6, 25, 28, 8};

void DrawLabels(ControlCanvas& canvas, std::span<const Label> labels, float y)
{
    for (Label const& label : labels)
        canvas.DrawString(Zorbine::LookupString(label.key),
                          Zorbine::Rect{label.x, y, label.width, FX::kMeterLabelHeight},
                          Zorbine::kTextAlignCenter);
}

UString MakeMixLabel(UString const& word, unsigned long n)
{
    UString text = word;
    text.append(UString(" ", UString::kUTF8Encoding));
    text.append(NumToUString(static_cast<long>(n), kDecimalFormat));
    return text;
}
} // namespace

// n counts from 1; 0 would index before the list. The looked-up word is compared on each call, so
// a change of language drops the cached labels. Missing ones are then added in order: asking an
// empty cache for 3 builds numbers 1 to 3. Use the reference before the next call, which may clear
// the list.
UString const& MeterPageUI::MixLabel(unsigned long n)
{
    UString word = Zorbine::LookupString("MIX");
    if (word != fMixWord)
    {
        fMixWord = std::move(word);
        fMixLabels.clear();
    }
    while (fMixLabels.size() < n)
        fMixLabels.push_back(MakeMixLabel(fMixWord, fMixLabels.size() + 1));
    return fMixLabels[n - 1];
}

PrePostButtons::PrePostButtons() : RadioButtons(GetSkinImage(kPrePostButton), FX::kPrePostButtonsSize)
{
    // The two frames overlap by 4 (0 to 22 and 18 to 40), but the hit rectangles, 4 to 18 and 22
    // to 36, do not, so a point belongs to one button at most.
    SetRadioPlacement(kPrePostButtonsPlacement);
}

void PrePostButtons::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    DrawWithLabels(canvas);
}

// The words go over the button picture, so Draw comes first. The chosen word is black and the
// other blue; with neither 0 nor 1 selected both stay black.
void PrePostButtons::DrawWithLabels(ControlCanvas& canvas)
{
    Draw(canvas);
    Zorbine::RGBAColor pre = kRGBABlack;
    Zorbine::RGBAColor post = kRGBABlack;
    if (GetSelected() == 0)
        post = kRGBABlueMeterText;
    else if (GetSelected() == 1)
        pre = kRGBABlueMeterText;
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 9, pre);
    canvas.DrawString(Zorbine::LookupString("PRE"), kPreTextRect, Zorbine::kTextAlignCenter);
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 9, post);
    canvas.DrawString(Zorbine::LookupString("POST"), kPostTextRect, Zorbine::kTextAlignCenter);
}

// Without a device the type is taken as 10, which has no case, so the page is the one unknown
// types get, MeterPageUIKarvomk3. Some types share a page, such as 11 and 18.
std::unique_ptr<MeterPageUI> MeterPageUI::Create(Device* device, Zorbine::View* parent)
{
    switch (device != nullptr ? device->GetDevType() : 10)
    {
    case 11:
    case 18:
        return std::make_unique<MeterPageUIBriskomk3>(device, parent);
    case 12:
    case 14:
        return std::make_unique<MeterPageUIPexarMk3>(device, parent);
    case 13:
        return std::make_unique<MeterPageUIMolvanMk3>(device, parent);
    case 20:
        return std::make_unique<MeterPageUISorvik>(device, parent);
    case 15:
        return std::make_unique<MeterPageUINapril>(device, parent);
    case 21:
        return std::make_unique<MeterPageUINaprilII>(device, parent);
    default:
        return std::make_unique<MeterPageUIKarvomk3>(device, parent);
    }
}

// fPost must be loaded before AddButtonsAndGlares shows it on the buttons. Without a device there
// is no MeterDisplay and no OUTPUTS text, but the bars are still made and stay unbound. Tables
// longer than the bar arrays are cut; shorter ones leave entries without a bar, which is why the
// loops elsewhere test each one for null.
MeterPageUI::MeterPageUI(Device* device, Zorbine::View* parent, MeterPageModel const& model)
    : fModel(model), fOutputsLabel(Zorbine::TextLayout::Create()),
      fBackground(GetSkinImage(kBackgroundMeter)), fDevice(device)
{
    PlaceInView(parent, 0, 0);
    SetDimensions(FX::kRightPageSize);
    Zorbine::View::ShowHide(true);
    if (fDevice != nullptr)
    {
        fOutputsLabel->SetText(Zorbine::LookupString("OUTPUTS"));
        fOutputsLabel->SetFont(Zorbine::kFontBoldCondensedLocalizable, 9);
        fOutputsLabel->SetColor(kRGBABlack70);
        fMeterDisplay = new MeterDisplay(fDevice);
        fMeterDisplay->PlaceInView(parent, 0, 0);
        fMeterDisplay->SetDimensions(FX::kLCDSize);
        fMeterDisplay->ShowHide(true);
        Zorbine::Preference prefs(fDevice->GetDeviceUID());
        long stored = 0;
        if (prefs.GetNumericProperty(UString(kPrefMeterIsPost, UString::kUTF8Encoding), stored))
            fPost = stored == 1;
    }
    for (size_t i = 0; i < fModel.inputs.size() && i < kMaxInputs; ++i)
        fInputMeters[i] = MakeBar(fModel.inputs[i], FX::kMeterInputRowY);
    for (size_t i = 0; i < fModel.mixes.size() && i < kMaxMixBars; ++i)
        fMixMeters[i] = MakeBar(fModel.mixes[i], FX::kMeterMixRowY);
    for (size_t i = 0; i < fModel.outputs.size() && i < kMaxOutputs; ++i)
        fOutputMeters[i] = MakeBar(fModel.outputs[i], FX::kMeterOutputRowY);
    if (fModel.mixes.empty())
        PlaceMixMetersFX();
    AddButtonsAndGlares();
}

// Disconnect has to run before the deletes, since it calls into the bars and the display.
MeterPageUI::~MeterPageUI()
{
    Disconnect();
    if (fDevice != nullptr)
    {
        Zorbine::Preference prefs(fDevice->GetDeviceUID());
        prefs.SetNumericProperty(UString(kPrefMeterIsPost, UString::kUTF8Encoding), fPost ? 1 : 0);
    }
    delete fPrePost;
    delete fOutputGlare;
    delete fMixGlare;
    delete fInputGlare;
    delete fMeterDisplay;
    // Dynamic spans give the three arrays one common type, so a single loop serves them all
    // whatever their sizes.
    for (auto bars : {std::span<MeterBridgeLevel*>(fInputMeters), std::span<MeterBridgeLevel*>(fMixMeters),
                      std::span<MeterBridgeLevel*>(fOutputMeters)})
        for (MeterBridgeLevel*& bar : bars)
            delete std::exchange(bar, nullptr);
}

// The destructor deletes the bar through the array the caller stores it in. Range and width are
// table numbers cast to the enums without a check, so a table may hold only valid enumerators.
MeterBridgeLevel* MeterPageUI::MakeBar(MeterPageModel::Bar const& bar, float y)
{
    auto* meter = new MeterBridgeLevel;
    meter->PlaceInView(this, static_cast<float>(bar.x), y);
    meter->ShowHide(true);
    meter->SetType(static_cast<MeterBridgeLevel::eMeterBridgeLevelRange>(bar.range),
                   static_cast<MeterBridgeLevel::eMeterBridgeLevelWidth>(bar.width));
    return meter;
}

// Fills the slots without deleting what is there, so it may run only while fMixMeters is still
// empty.
void MeterPageUI::PlaceMixMetersFX()
{
    for (size_t i = 0; i < kFXMixes.size(); ++i)
        fMixMeters[i] = MakeBar(kFXMixes[i], FX::kMeterMixRowY);
}

void MeterPageUI::AddButtonsAndGlares()
{
    fPrePost = new PrePostButtons;
    fPrePost->PlaceInView(this, FX::kPrePostButtonsOffset);
    fPrePost->ShowHide(true);
    fPrePost->SetClient(this);
    // fPost already has this value, so if SetState reports back, RadioStateChanged finds no change
    // and returns.
    fPrePost->SetState(fPost ? 1 : 0);
    fInputGlare = new MeterGlareOverlay;
    fMixGlare = new MeterGlareOverlay;
    fOutputGlare = new MeterGlareOverlay;
    fInputGlare->PlaceInView(this, FX::kInputGlareOffset);
    fMixGlare->PlaceInView(this, FX::kMixGlareOffset);
    fOutputGlare->PlaceInView(this, FX::kOutputGlareOffset);
    for (MeterGlareOverlay* glare : {fInputGlare, fMixGlare, fOutputGlare})
        glare->ShowHide(true);
}

// Bar i shows input channel i, not strip i. The range can depend on the PRE/POST choice, so it is
// asked for again on each call. Null Values are skipped one by one: an input without a clip
// reading still shows its level and RMS.
void MeterPageUI::ConnectInputs()
{
    if (fDevice == nullptr)
        return;
    const unsigned long level = fPost ? kParamInputPostLevel : kParamInputPreLevel;
    const unsigned long rms = fPost ? kParamInputPostRMS : kParamInputPreRMS;
    Value* hold = fDevice->GetDeviceValueByName(kDeviceParamPeakHoldTime);
    for (unsigned long i = 0; i < kMaxInputs; ++i)
    {
        MeterBridgeLevel* bar = fInputMeters[i];
        if (bar == nullptr)
            continue;
        const unsigned long range = fDevice->GetLevelMeterRange(i, false, fPost);
        bar->SetType(range == 1 ? MeterBridgeLevel::kRangePlus : MeterBridgeLevel::kRangeZero);
        if (Value* v = fDevice->GetInputChannelValueByName(i, 0, level))
            bar->Connect(v);
        if (Value* v = fDevice->GetInputChannelValueByName(i, 0, rms))
            bar->ConnectRMS(v);
        if (Value* v = fDevice->GetInputChannelValueByName(i, 0, kParamInputClip))
            bar->ConnectClip(v);
        if (hold != nullptr)
            bar->ConnectPeakHoldTime(hold);
    }
}

void MeterPageUI::DisconnectInputs()
{
    for (MeterBridgeLevel* bar : fInputMeters)
        if (bar != nullptr)
            bar->Disconnect();
}

// The focus is stored because RadioStateChanged later needs it to rebind the MeterDisplay, and its
// caller does not pass a strip. Without a device nothing is stored or bound.
void MeterPageUI::Connect(unsigned long focusStrip, bool focusIsOutput)
{
    if (fDevice == nullptr)
        return;
    fFocusStrip = static_cast<uint32_t>(focusStrip);
    fFocusIsOutput = focusIsOutput;
    ConnectInputs();
    Value* hold = fDevice->GetDeviceValueByName(kDeviceParamPeakHoldTime);
    // Two bars a mix: a model with more buses than bars shows the first ones.
    const unsigned long mixes = std::min(fDevice->GetNumMixBusses(), kMaxMixBars / 2);
    for (unsigned long m = 0; m < mixes; ++m)
        for (unsigned long side = 0; side < 2; ++side)
        {
            // Left and right lie next to each other: the right side of mix 3 is bar 7.
            MeterBridgeLevel* bar = fMixMeters[2 * m + side];
            if (bar == nullptr)
                continue;
            if (Value* v = fDevice->GetMixBusValueByName(m, 0, kParamMixLevelLeft + side))
                bar->Connect(v);
            if (Value* v = fDevice->GetMixBusValueByName(m, 0, kParamMixRMSLeft + side))
                bar->ConnectRMS(v);
            if (hold != nullptr)
                bar->ConnectPeakHoldTime(hold);
        }
    for (unsigned long i = 0; i < kMaxOutputs; ++i)
    {
        MeterBridgeLevel* bar = fOutputMeters[i];
        if (bar == nullptr)
            continue;
        if (Value* v = fDevice->GetOutputChannelValueByName(i, 0, kParamOutputLevel))
            bar->Connect(v);
        if (Value* v = fDevice->GetOutputChannelValueByName(i, 0, kParamOutputRMS))
            bar->ConnectRMS(v);
        if (hold != nullptr)
            bar->ConnectPeakHoldTime(hold);
    }
    if (fMeterDisplay != nullptr)
        fMeterDisplay->Connect(fFocusStrip, fFocusIsOutput, fPost);
}

void MeterPageUI::Disconnect()
{
    DisconnectInputs();
    for (auto bars : {std::span<MeterBridgeLevel*>(fMixMeters), std::span<MeterBridgeLevel*>(fOutputMeters)})
        for (MeterBridgeLevel* bar : bars)
            if (bar != nullptr)
                bar->Disconnect();
    if (fMeterDisplay != nullptr)
        fMeterDisplay->Disconnect();
}

// Reacts only to its own group and to a real change. fPost must be set before ConnectInputs, which
// picks the parameters by it, and the MeterDisplay must be disconnected first, since its Connect
// overwrites the bus assignment slots without releasing them. Mix and output bars do not depend on
// the choice and stay bound.
void MeterPageUI::RadioStateChanged(RadioButtons* group, unsigned long index, unsigned long)
{
    if (group != fPrePost || index > 1)
        return;
    const bool post = index == 1;
    if (post == fPost)
        return;
    fPost = post;
    DisconnectInputs();
    ConnectInputs();
    if (fMeterDisplay != nullptr)
    {
        fMeterDisplay->Disconnect();
        fMeterDisplay->Connect(fFocusStrip, fFocusIsOutput, fPost);
    }
}

// The MeterDisplay is a child of the parent view, not of this page, so hiding the page alone would
// leave it on screen.
void MeterPageUI::ShowHide(bool show)
{
    if (fMeterDisplay != nullptr)
        fMeterDisplay->ShowHide(show);
    Zorbine::View::ShowHide(show);
}

// p is the common origin of the page and the display; each is moved to p plus its own offset.
void MeterPageUI::MoveTo(Zorbine::Point const& p)
{
    if (fMeterDisplay != nullptr)
        fMeterDisplay->MoveTo(Zorbine::Point{p.x + FX::kLCDOffset.x, p.y + FX::kLCDOffset.y});
    Zorbine::View::MoveTo(Zorbine::Point{p.x + FX::kRightPageOffset.x, p.y + FX::kRightPageOffset.y});
}

bool MeterPageUI::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void MeterPageUI::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void MeterPageUI::DoDrawBackground(ControlCanvas& canvas)
{
    canvas.DrawImage(fBackground, FX::kMeterBGOffset);
}

// Leaves the 9 point kRGBABlack70 font set up, which DoDrawMixesText then uses without setting its
// own.
void MeterPageUI::DoDrawInputsText(ControlCanvas& canvas)
{
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 9, kRGBABlueMeterText);
    canvas.DrawString(Zorbine::LookupString("FX"), FX::kFXRect, Zorbine::kTextAlignCenter);
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 9, kRGBABlack70);
    canvas.DrawString(Zorbine::LookupString("INPUTS"), FX::kInputsRect, Zorbine::kTextAlignCenter);
}

// With labelledMixes at 0 the numbers fill all the fixed rectangles, whatever the device's bus
// count.
void MeterPageUI::DoDrawMixesText(ControlCanvas& canvas)
{
    canvas.DrawString(Zorbine::LookupString("MIXES"), FX::kMixesRect, Zorbine::kTextAlignCenter);
    if (fModel.labelledMixes == 0)
    {
        for (unsigned long n = 1; n <= FX::kMixNumberRects.size(); ++n)
            canvas.DrawString(MixLabel(n), FX::kMixNumberRects[n - 1], Zorbine::kTextAlignCenter);
        return;
    }
    // Each of the model's own mixes is labelled over its pair of bars.
    for (unsigned long m = 0; m < fModel.labelledMixes && 2 * m + 1 < kMaxMixBars; ++m)
    {
        MeterBridgeLevel const* left = fMixMeters[2 * m];
        MeterBridgeLevel const* right = fMixMeters[2 * m + 1];
        if (left == nullptr || right == nullptr)
            continue;
        // The label box reaches 3 beyond the pair on both sides. For the first kNapril mix, with
        // bars at 32 and 43, it runs from 29 to 46 plus the width of a bar.
        const float x0 = left->GetOrigin().x - 3;
        const float x1 = right->GetOrigin().x + right->GetDimensions().width + 3;
        canvas.DrawString(MixLabel(m + 1),
                          Zorbine::Rect{x0, FX::kMeterMixLabelY, x1 - x0, FX::kMeterLabelHeight},
                          Zorbine::kTextAlignCenter);
    }
}

// Without a device the constructor never gave the layout its text. The filled box has the measured
// size of the text and covers the background picture before the word is drawn.
void MeterPageUI::DoDrawOutputsText(ControlCanvas& canvas)
{
    if (fDevice == nullptr)
        return;
    const Zorbine::Point at{FX::kOutputsRect.x, FX::kOutputsRect.y - 1};
    canvas.FillRect(Zorbine::Rect{at.x, at.y, fOutputsLabel->Width(), fOutputsLabel->Height()},
                    kRGBARightBGColor);
    canvas.DrawTextLayout(fOutputsLabel.get(), at);
}

// The order counts: the background would cover texts drawn before it, and the mixes text needs the
// font left by the inputs text.
void MeterPageUI::DoDrawCommon(ControlCanvas& canvas)
{
    DoDrawBackground(canvas);
    DoDrawInputsText(canvas);
    DoDrawMixesText(canvas);
    DoDrawOutputsText(canvas);
}

void MeterPageUI::Draw(ControlCanvas& canvas)
{
    DoDrawCommon(canvas);
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 9, kRGBABlack70);
    DrawLabels(canvas, fModel.inputLabels, FX::kMeterInputLabelY);
    DrawLabels(canvas, fModel.outputLabels, FX::kMeterOutputLabelY);
}

// Like the constructors below, this one only chooses a table; a new model also needs a case in
// Create.
MeterPageUIKarvomk3::MeterPageUIKarvomk3(Device* device, Zorbine::View* parent)
    : MeterPageUI(device, parent, kKarvo)
{
}
MeterPageUIBriskomk3::MeterPageUIBriskomk3(Device* device, Zorbine::View* parent)
    : MeterPageUI(device, parent, kBrisko)
{
}
MeterPageUIPexarMk3::MeterPageUIPexarMk3(Device* device, Zorbine::View* parent)
    : MeterPageUI(device, parent, kPexar)
{
}
MeterPageUIMolvanMk3::MeterPageUIMolvanMk3(Device* device, Zorbine::View* parent)
    : MeterPageUI(device, parent, kMolvan)
{
}
MeterPageUISorvik::MeterPageUISorvik(Device* device, Zorbine::View* parent)
    : MeterPageUI(device, parent, kSorvik)
{
}
MeterPageUINapril::MeterPageUINapril(Device* device, Zorbine::View* parent)
    : MeterPageUI(device, parent, kNapril)
{
}
MeterPageUINaprilII::MeterPageUINaprilII(Device* device, Zorbine::View* parent)
    : MeterPageUI(device, parent, kNaprilII)
{
}
