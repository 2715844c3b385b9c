/*
 * Lays out, draws and binds the monitor and talkback panels for four console layouts. Constructors
 * place the controls at fixed panel coordinates and work out any background or connector paths.
 * Binding is a separate step: Connect looks up Values by parameter number in the device and hands
 * them to the controls, and Disconnect lets them go again. The base class's DoDraw fixes the
 * painting order, while the derived panels supply labels, pictures and paths. Panels with output
 * sections map section k to the output pair that starts at channel 2k, so the order of the layout
 * tables also decides which outputs a section controls. The two Make functions at the end choose
 * the panel from the device type.
 */
#include "pages/TalkbackUI.h"

#include "pages/DynamicsPageUI.h"

#include "controls/ConsoleMenus.h"
#include "controls/ConsoleSkin.h"
#include "controls/GroupOutline.h"
#include "controls/Knobs.h"
#include "controls/LevelMeters.h"

#include "model/Device.h"

#include "XML/XMLSerializableUtils.h"

namespace
{
// Device parameters.
constexpr unsigned long kPeakHoldTime = 3, kMonitorLevel = 8, kTBAttLevel = 24, kLBAttLevel = 25,
                        kTalkbackOn = 26, kListenbackOn = 27, kTBLink = 28;
// Output channel parameters: page 0 mute, fader, level, RMS level; page 13 master fader enable.
constexpr unsigned long kOutputMute = 10, kOutputFader = 11, kOutputLevel = 12, kOutputRMS = 13;
constexpr unsigned long kTalkbackPageMaster = 13, kMasterFaderEnable = 1;
constexpr unsigned long kTalkbackFeature = 8;
constexpr float kLabelWidthOver = 10; // a knob label reaches this far beyond the knob on each side

Value* DeviceValue(Device* device, unsigned long parameter)
{
    return device->GetDeviceValueByName(parameter);
}

// The output index counts single channels from zero, not pairs; callers pass 2k for the left
// channel of pair k.
Value* OutputValue(Device* device, unsigned long output, unsigned long page, unsigned long parameter)
{
    return device->GetOutputChannelValueByName(output, page, parameter);
}

// A meter on an output pair: levels and RMS levels only when both channels have them.
void ConnectPairMeter(OutputLevelStereo& meter, Device* device, unsigned long first)
{
    // The lookup can yield null for a channel the device lacks, so a pair with only one level
    // Value gets no level binding at all rather than half a meter.
    Value* left = OutputValue(device, first, 0, kOutputLevel);
    Value* right = OutputValue(device, first + 1, 0, kOutputLevel);
    if (left != nullptr && right != nullptr)
        meter.Connect(left, right);
    // The same two variables are reused, but this test is independent of the first: a pair can
    // show levels without RMS, or the reverse.
    left = OutputValue(device, first, 0, kOutputRMS);
    right = OutputValue(device, first + 1, 0, kOutputRMS);
    if (left != nullptr && right != nullptr)
        meter.ConnectRMS(left, right);
}

// Takes ownership and gives it back, so a panel can create, place and store a control in one
// expression. The view receives only its parent pointer and position; the unique_ptr held by the
// panel keeps the control alive.
template <class Control>
std::unique_ptr<Control> Placed(std::unique_ptr<Control> control, Zorbine::View* panel, Zorbine::Point where)
{
    control->PlaceInView(panel, where);
    control->ShowHide(true);
    return control;
}

// Both dim knobs of a panel come from here, so they share one look; the colour set after placing
// replaces nothing in the caller's layout.
std::unique_ptr<SmallKnobController> DimKnob(Zorbine::View* panel, Zorbine::Point where)
{
    auto knob = Placed(std::make_unique<SmallKnobController>(SmallKnob::kBlue), panel, where);
    knob->SetColor(SmallKnob::kWhite);
    return knob;
}

// The knob's well picture three pixels up and left of it.
void DrawKnobWell(ControlCanvas& canvas, Zorbine::PngImage const* well, Zorbine::View const* knob)
{
    if (knob == nullptr)
        return;
    const Zorbine::Point origin = knob->GetOrigin();
    // A knob at {27, 43} gets its well at {24, 40}. Reading the origin from the knob keeps the
    // picture aligned when the layout table changes.
    canvas.DrawImage(well, Zorbine::Point{origin.x - 3, origin.y - 3});
}

// A 36-pixel knob's label: ten pixels wider on each side, two pixels below it.
void DrawKnobLabel(ControlCanvas& canvas, Zorbine::View const* knob, char const* key)
{
    if (knob == nullptr)
        return;
    const Zorbine::Point o = knob->GetOrigin();
    // The width 56 is the 36-pixel knob plus ten pixels on both sides, so it has to change
    // together with kLabelWidthOver. A knob at {27, 43} gives the label rectangle {17, 81, 56,
    // 10}, centred under the knob.
    canvas.DrawString(Zorbine::LookupString(key), Zorbine::Rect{o.x - kLabelWidthOver, o.y + 38, 56, 10},
                      Zorbine::kTextAlignCenter);
}

// A meter's background picture, clipped to its well.
void DrawMeterWell(ControlCanvas& canvas, Zorbine::PngImage const* well, float meterTop)
{
    // Limits the clip to this call. Without the saved state the first meter's clip would still
    // apply when the next well, 93 pixels lower, is drawn, and that well would be cut away.
    CanvasSavedState saved(canvas);
    // The meters stand at x 8, so the well starts two pixels left of and above them. For a meter
    // top of 103 the clip covers y 101 to 185.
    canvas.Clip(Zorbine::Rect{6, meterTop - 2, 15, 84});
    canvas.DrawImage(well, Zorbine::Point{6, meterTop - 2});
}
} // namespace

// ---- Buttons

TalkbackButton::TalkbackButton()
    : GeneralButtonController(GetSkinImage(kTalkbackButton), kTalkbackButtonSize, kTalkbackButtonPlacement)
{
}

// Shares picture, size and cells with TalkbackButton; the separate type only tells the two apart
// in code.
ListenbackButton::ListenbackButton()
    : GeneralButtonController(GetSkinImage(kTalkbackButton), kTalkbackButtonSize, kTalkbackButtonPlacement)
{
}

LinkButton::LinkButton()
    : GeneralButtonController(GetSkinImage(kLinkButton), kLinkButtonSize, kLinkButtonPlacement)
{
}

// Uses the talkback button's picture and size, not those of LinkButton, so changing the talkback
// artwork changes this button as well.
LinkButtonLegacy::LinkButtonLegacy()
    : GeneralButtonController(GetSkinImage(kTalkbackButton), kTalkbackButtonSize, kTalkbackButtonPlacement)
{
}

// The small look is LinkButton's picture and cells, which makes TALK, LINK and LISTEN equal in
// size on the condensed panel.
TalkbackButtonSmall::TalkbackButtonSmall()
    : GeneralButtonController(GetSkinImage(kLinkButton), kLinkButtonSize, kLinkButtonPlacement)
{
}

ListenbackButtonSmall::ListenbackButtonSmall()
    : GeneralButtonController(GetSkinImage(kLinkButton), kLinkButtonSize, kLinkButtonPlacement)
{
}

CircleCheckBox::CircleCheckBox()
    : GeneralButtonController(GetSkinImage(kCircleCheckBox), kCircleCheckBoxSize, kCircleCheckBoxPlacement)
{
}

// The caller keeps ownership, so the button must already be stored in the panel or otherwise
// outlive this call. TALK and LISTEN are set up as momentary, LINK is not.
void SetUpPanelButton(GeneralButtonController& button, Zorbine::View* panel, Zorbine::Point where,
                      char const* text, bool momentary)
{
    button.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 8, kRGBABlack70);
    button.SetText(Zorbine::LookupString(text));
    button.PlaceInView(panel, where);
    button.ShowHide(true);
    button.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 8, kRGBABlack70);
    button.SetMomentary(momentary);
}

// ---- TalkbackUI

bool TalkbackUI::SupportsFeature(ViewFeature feature)
{
    return feature == 0 || feature == 4;
}

// The order matters: a background filled after Draw would cover the labels and pictures, and
// outlines stroked before it could be painted over. Paths use the context directly, whereas Draw
// sees only a ControlCanvas and so does not depend on where the output goes.
void TalkbackUI::DoDraw(Zorbine::DrawingContext& context)
{
    FillPaths(context);
    ContextCanvas canvas(context);
    Draw(canvas);
    StrokePaths(context);
}

void TalkbackUI::FillPaths(Zorbine::DrawingContext&) {}

void TalkbackUI::StrokePaths(Zorbine::DrawingContext&) {}

// ---- TalkbackUImk3

TalkbackUImk3::TalkbackUImk3(Device* device) : TalkbackUI(device)
{
    SetDimensions(kSize);
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);
    fMonitorKnob = Placed(std::make_unique<GeneralKnobController>(), this, Zorbine::Point{14, 13});
    fMonitorMenu = Placed(std::make_unique<MonitorMenu>(), this, Zorbine::Point{4, 76});
    fTalkDim = DimKnob(this, Zorbine::Point{17, 107});
    fTalk = std::make_unique<TalkbackButton>();
    SetUpPanelButton(*fTalk, this, Zorbine::Point{15, 139}, "TALK", true);
    fLink = std::make_unique<LinkButton>();
    SetUpPanelButton(*fLink, this, Zorbine::Point{15, 179}, "LINK", false);
    fListen = std::make_unique<ListenbackButton>();
    SetUpPanelButton(*fListen, this, Zorbine::Point{15, 207}, "LISTEN", true);
    fListenDim = DimKnob(this, Zorbine::Point{17, 246});
}

// The release has to happen in each derived destructor: the controls are still alive here, and by
// the time the base destructor runs they are gone and the override can no longer be reached.
TalkbackUImk3::~TalkbackUImk3()
{
    Disconnect();
}

void TalkbackUImk3::Connect()
{
    if (fDevice == nullptr)
        return;
    // Read afresh on each Connect, because it decides whether the five talkback controls are
    // visible. The monitor knob and menu stay shown either way.
    fHasTalkback = fDevice->GetDeviceFeatures(kTalkbackFeature);
    fMonitorKnob->Connect(DeviceValue(fDevice, kMonitorLevel));
    fMonitorMenu->Connect(fDevice);
    // Generic over the control type because knobs and buttons share no parameter type here. A
    // control is bound even when hidden, so visibility and binding do not depend on each other.
    auto bind = [this](auto& control, unsigned long parameter)
    {
        control.ShowHide(fHasTalkback);
        control.Connect(DeviceValue(fDevice, parameter));
    };
    bind(*fTalkDim, kTBAttLevel);
    bind(*fTalk, kTalkbackOn);
    bind(*fLink, kTBLink);
    bind(*fListen, kListenbackOn);
    bind(*fListenDim, kLBAttLevel);
}

// Does not look at fDevice, so it also runs for a panel whose Connect returned early. Visibility
// and fHasTalkback keep their last state until the next Connect.
void TalkbackUImk3::Disconnect()
{
    fMonitorKnob->Disconnect();
    fMonitorMenu->Disconnect();
    fTalkDim->Disconnect();
    fTalk->Disconnect();
    fLink->Disconnect();
    fListen->Disconnect();
    fListenDim->Disconnect();
}

void TalkbackUImk3::Draw(ControlCanvas& canvas)
{
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);
    // The monitor knob starts at y 13 and is 36 pixels high, so this first line sits two pixels
    // below it, with LEVEL ten pixels further down.
    canvas.DrawString(Zorbine::LookupString("MONITOR"), Zorbine::Rect{13, 51, 40, 9},
                      Zorbine::kTextAlignCenter);
    canvas.DrawString(Zorbine::LookupString("LEVEL"), Zorbine::Rect{13, 61, 40, 9},
                      Zorbine::kTextAlignCenter);
}

// ---- TalkbackUISorvik

namespace
{
// One output section in panel coordinates. Its index is shared by the knobs, mutes, meters and
// kMeterTops, so a reordered row must be reordered in all of them.
struct SorvikSection
{
    Zorbine::Point knob;
    Zorbine::Point mute;
    Zorbine::Rect muteLabel;
    char const* label;
};
// Rows are 93 pixels apart, matching kMeterTops. By position, MAIN OUT controls channels 0 and 1,
// PHONES 2 and 3, and LINE OUT 4 and 5; the napril panels have line before phones.
constexpr SorvikSection kSorvikSections[TalkbackUISorvik::kSections] = {
    {{27, 43}, {33, 10}, {33, 28, 24, 8}, "MAIN OUT"},
    {{27, 136}, {33, 103}, {33, 121, 24, 8}, "PHONES"},
    {{27, 229}, {33, 196}, {33, 214, 24, 8}, "LINE OUT"},
};
// The upper background ends at y 288 and the lower starts at 302, leaving a 14-pixel gap between
// outputs and talkback. The corner radius also serves the napril II panel.
constexpr float kSorvikUpperBottom = 288, kSorvikLowerTop = 302, kCornerRadius = 6;
} // namespace

TalkbackUISorvik::TalkbackUISorvik(Device* device)
    : TalkbackUI(device), fKnobWell(GetSkinImage(kKnobWell)), fMeterWell(GetSkinImage(kOutputLevelStereo)),
      fTBBackground(GetSkinImage(kTBBackgroundCondensed))
{
    SetDimensions(kSize);
    for (int k = 0; k < kSections; ++k)
        fKnobs[k] = Placed(std::make_unique<GeneralKnobController>(), this, kSorvikSections[k].knob);
    for (int k = 0; k < kSections; ++k)
        fMutes[k] = Placed(std::make_unique<YellowButton>(), this, kSorvikSections[k].mute);
    for (int k = 0; k < kSections; ++k)
        fMeters[k] = Placed(std::make_unique<OutputLevelStereo>(), this, Zorbine::Point{8, kMeterTops[k]});
    fTalkDim = DimKnob(this, Zorbine::Point{20, 316});
    fTalk = std::make_unique<TalkbackButtonSmall>();
    SetUpPanelButton(*fTalk, this, Zorbine::Point{18, 348}, "TALK", true);
    fLink = std::make_unique<LinkButton>();
    SetUpPanelButton(*fLink, this, Zorbine::Point{18, 376}, "LINK", false);
    fListen = std::make_unique<ListenbackButtonSmall>();
    SetUpPanelButton(*fListen, this, Zorbine::Point{18, 404}, "LISTEN", true);
    fListenDim = DimKnob(this, Zorbine::Point{20, 430});
    // Needs the SetDimensions call above. The paths stop one pixel short of the panel's right and
    // bottom edges to leave room for the outline: with a height of 472 the lower one is 472 - 1 -
    // 302 = 169 high and ends at y 471.
    const Zorbine::Size size = GetDimensions();
    fUpperBackground =
        GenerateRoundRect(Zorbine::Rect{0, 0, size.width - 1, kSorvikUpperBottom}, kCornerRadius);
    fLowerBackground = GenerateRoundRect(
        Zorbine::Rect{0, kSorvikLowerTop, size.width - 1, size.height - 1 - kSorvikLowerTop}, kCornerRadius);
}

TalkbackUISorvik::~TalkbackUISorvik()
{
    Disconnect();
}

void TalkbackUISorvik::Connect()
{
    if (fDevice == nullptr)
        return;
    for (int k = 0; k < kSections; ++k)
    {
        // For k = 2 this is channel 4. Knob and mute bind to this left channel only, while the
        // meter takes 4 and 5.
        const unsigned long first = 2 * static_cast<unsigned long>(k);
        fKnobs[k]->Connect(OutputValue(fDevice, first, 0, kOutputFader));
        fMutes[k]->Connect(OutputValue(fDevice, first, 0, kOutputMute));
        ConnectPairMeter(*fMeters[k], fDevice, first);
    }
    // One hold-time Value serves all three meters; if the device has none, the meters are simply
    // left without it.
    if (Value* hold = DeviceValue(fDevice, kPeakHoldTime))
        for (auto& meter : fMeters)
            meter->ConnectPeakHoldTime(hold);
    // Unlike the mk3 panel, this one does not ask for the talkback feature: its talkback controls
    // stay visible and are bound on every Connect with a device.
    fTalkDim->Connect(DeviceValue(fDevice, kTBAttLevel));
    fTalk->Connect(DeviceValue(fDevice, kTalkbackOn));
    fLink->Connect(DeviceValue(fDevice, kTBLink));
    fListen->Connect(DeviceValue(fDevice, kListenbackOn));
    fListenDim->Connect(DeviceValue(fDevice, kLBAttLevel));
}

void TalkbackUISorvik::Disconnect()
{
    for (auto& knob : fKnobs)
        knob->Disconnect();
    for (auto& mute : fMutes)
        mute->Disconnect();
    // The meters listen to level, RMS and hold-time Values too: released with the rest.
    for (auto& meter : fMeters)
        meter->Disconnect();
    fTalkDim->Disconnect();
    fTalk->Disconnect();
    fLink->Disconnect();
    fListen->Disconnect();
    fListenDim->Disconnect();
}

// Fill and outline use the same two paths, so the stroke follows the edge of the filled area
// exactly.
void TalkbackUISorvik::FillPaths(Zorbine::DrawingContext& context)
{
    context.FillPath(fUpperBackground, kRGBAPanelBackground);
    context.FillPath(fLowerBackground, kRGBAPanelBackground);
}

void TalkbackUISorvik::StrokePaths(Zorbine::DrawingContext& context)
{
    context.StrokePath(fUpperBackground, 1, kRGBAGroupOutline, Zorbine::DrawingContext::kAntiAliasDefault);
    context.StrokePath(fLowerBackground, 1, kRGBAGroupOutline, Zorbine::DrawingContext::kAntiAliasDefault);
}

void TalkbackUISorvik::Draw(ControlCanvas& canvas)
{
    for (float top : kMeterTops)
        DrawMeterWell(canvas, fMeterWell, top);
    // The font applies to the strings drawn after it, so the 8-point MUTE labels must come before
    // the switch to 10 points for the knob labels.
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 8, kRGBABlack70);
    for (SorvikSection const& section : kSorvikSections)
        canvas.DrawString(Zorbine::LookupString("MUTE"), section.muteLabel, Zorbine::kTextAlignCenter);
    for (auto const& knob : fKnobs)
        DrawKnobWell(canvas, fKnobWell, knob.get());
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);
    for (int k = 0; k < kSections; ++k)
        DrawKnobLabel(canvas, fKnobs[k].get(), kSorvikSections[k].label);
    canvas.DrawImage(fTBBackground, Zorbine::Point{9, 315});
}

// ---- TalkbackUInapril

namespace
{
// One output pair of the napril panel. The index gives the channels, so SPDIF in row 3 stands for
// channels 6 and 7.
struct NaprilRow
{
    Zorbine::Point knob;
    Zorbine::Point checkBox;
    char const* label;
    Zorbine::Rect labelRect;
};
constexpr NaprilRow kNaprilRows[TalkbackUInapril::kPairs] = {
    {{10, 100}, {40, 111}, "MAIN", {13, 130, 40, 10}},
    {{10, 140}, {40, 151}, "LINE", {13, 170, 40, 10}},
    {{10, 180}, {40, 191}, "PHONES", {13, 210, 40, 10}},
    {{10, 220}, {40, 231}, "SPDIF", {13, 250, 40, 10}},
};

// Taking the larger end keeps the result right for a rectangle with negative width: x 10 and width
// -4 give 10, not 6. TopEdge does the same for height by taking the smaller end.
float RightEdge(Zorbine::Rect const& r)
{
    return std::max(r.x, r.x + r.width);
}

float TopEdge(Zorbine::Rect const& r)
{
    return std::min(r.y, r.y + r.height);
}
} // namespace

TalkbackUInapril::TalkbackUInapril(Device* device) : TalkbackUI(device), fKnobWell(GetSkinImage(kKnobWell))
{
    SetDimensions(kSize);
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);
    fMonitorKnob = Placed(std::make_unique<GeneralKnobController>(), this, Zorbine::Point{14, 13});
    for (int k = 0; k < kPairs; ++k)
        fKnobs[k] =
            Placed(std::make_unique<SmallKnobController>(SmallKnob::kBlack), this, kNaprilRows[k].knob);
    for (int k = 0; k < kPairs; ++k)
        fEnables[k] = Placed(std::make_unique<CircleCheckBox>(), this, kNaprilRows[k].checkBox);

    // The bracket: a tick right of the monitor knob, a branch from each check box, and the spine.
    const Zorbine::Rect knob = fMonitorKnob->GetRect();
    // Computed from the placed controls, so all of them must be in the panel first; moving one
    // later does not move the bracket. With a 36-pixel knob at {14, 13} the spine is at x 58.5 and
    // the tick at y 31.5. The half-pixel values let a line one pixel wide fill one pixel column or
    // row instead of straddling two.
    const float spineX = RightEdge(knob) + 8.5f;
    const float tickY = TopEdge(knob) + 18.5f;
    fBracket.push_back({{RightEdge(knob) + 3.5f, tickY}, {spineX, tickY}});
    for (auto const& box : fEnables)
    {
        const Zorbine::Rect r = box->GetRect();
        // A check box at {40, 111} gives a branch from x 51 to the spine at y 115.5, just above
        // the middle of the box.
        fBracket.push_back({{RightEdge(r) + 1, TopEdge(r) + 4.5f}, {spineX, TopEdge(r) + 4.5f}});
    }
    // The spine ends at the branch of the last box, so the last row of kNaprilRows has to be the
    // lowest one.
    fBracket.push_back({{spineX, tickY}, {spineX, TopEdge(fEnables[kPairs - 1]->GetRect()) + 4.5f}});
    // Each segment becomes its own subpath; otherwise the path would also draw lines joining the
    // end of one segment to the start of the next. The fBracket list stays available through
    // Bracket(), while drawing uses the path.
    for (PanelSegment const& s : fBracket)
    {
        fBracketPath.CreateSubpath(s.from);
        fBracketPath.AddLine(s.to);
        fBracketPath.CloseSubpath();
    }
}

TalkbackUInapril::~TalkbackUInapril()
{
    Disconnect();
}

void TalkbackUInapril::Connect()
{
    if (fDevice == nullptr)
        return;
    fMonitorKnob->Connect(DeviceValue(fDevice, kMonitorLevel));
    for (int k = 0; k < kPairs; ++k)
    {
        const unsigned long first = 2 * static_cast<unsigned long>(k);
        fKnobs[k]->Connect(OutputValue(fDevice, first, 0, kOutputFader));
        // The check box uses the master fader enable of the pair's left channel, on a different
        // page from the fader bound above.
        fEnables[k]->Connect(OutputValue(fDevice, first, kTalkbackPageMaster, kMasterFaderEnable));
    }
}

void TalkbackUInapril::Disconnect()
{
    fMonitorKnob->Disconnect();
    for (auto& knob : fKnobs)
        knob->Disconnect();
    for (auto& box : fEnables)
        box->Disconnect();
}

void TalkbackUInapril::Draw(ControlCanvas& canvas)
{
    // Only the monitor knob gets a well; the four small knobs are drawn without one.
    DrawKnobWell(canvas, fKnobWell, fMonitorKnob.get());
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);
    canvas.DrawString(Zorbine::LookupString("MONITOR"), Zorbine::Rect{13, 51, 40, 9},
                      Zorbine::kTextAlignCenter);
    canvas.DrawString(Zorbine::LookupString("LEVEL"), Zorbine::Rect{13, 61, 40, 9},
                      Zorbine::kTextAlignCenter);
    for (NaprilRow const& row : kNaprilRows)
        canvas.DrawString(Zorbine::LookupString(row.label), row.labelRect, Zorbine::kTextAlignCenter);
}

void TalkbackUInapril::StrokePaths(Zorbine::DrawingContext& context)
{
    context.StrokePath(fBracketPath, 1, kRGBAGroupOutline, Zorbine::DrawingContext::kAntiAliasDefault);
}

// ---- TalkbackUInaprilII

namespace
{
// Indexed by pair like the knobs and meters: LINE OUT is channels 2 and 3 here, PHONES 4 and 5.
constexpr char const* kNaprilIILabels[TalkbackUInaprilII::kPairs] = {"MAIN OUT", "LINE OUT", "PHONES",
                                                                     "SPDIF"};
// The lowest meter well ends at 289 - 2 + 84 = 371, so the background reaches ten pixels below it.
// A further pair would need this value and kMeterTops extended together.
constexpr float kNaprilIIBackgroundBottom = 381;
} // namespace

TalkbackUInaprilII::TalkbackUInaprilII(Device* device)
    : TalkbackUI(device), fKnobWell(GetSkinImage(kKnobWell)), fMeterWell(GetSkinImage(kOutputLevelStereo))
{
    SetDimensions(kSize);
    // Knobs sit 20 pixels below the top of their meter, at y 30 for the first and 309 for the
    // last, so moving a meter top moves its knob and label as well.
    for (int k = 0; k < kPairs; ++k)
        fKnobs[k] =
            Placed(std::make_unique<GeneralKnobController>(), this, Zorbine::Point{27, kMeterTops[k] + 20});
    for (int k = 0; k < kPairs; ++k)
        fMeters[k] = Placed(std::make_unique<OutputLevelStereo>(), this, Zorbine::Point{8, kMeterTops[k]});
    fBackground = GenerateRoundRect(Zorbine::Rect{0, 0, GetDimensions().width - 1, kNaprilIIBackgroundBottom},
                                    kCornerRadius);
}

TalkbackUInaprilII::~TalkbackUInaprilII()
{
    Disconnect();
}

void TalkbackUInaprilII::Connect()
{
    if (fDevice == nullptr)
        return;
    for (int k = 0; k < kPairs; ++k)
    {
        const unsigned long first = 2 * static_cast<unsigned long>(k);
        fKnobs[k]->Connect(OutputValue(fDevice, first, 0, kOutputFader));
        ConnectPairMeter(*fMeters[k], fDevice, first);
    }
    // The hold time belongs to the device rather than to a pair, so it is looked up once, after
    // the loop over the pairs.
    if (Value* hold = DeviceValue(fDevice, kPeakHoldTime))
        for (auto& meter : fMeters)
            meter->ConnectPeakHoldTime(hold);
}

void TalkbackUInaprilII::Disconnect()
{
    for (auto& knob : fKnobs)
        knob->Disconnect();
    for (auto& meter : fMeters)
        meter->Disconnect();
}

void TalkbackUInaprilII::FillPaths(Zorbine::DrawingContext& context)
{
    context.FillPath(fBackground, kRGBAPanelBackground);
}

void TalkbackUInaprilII::StrokePaths(Zorbine::DrawingContext& context)
{
    context.StrokePath(fBackground, 1, kRGBAGroupOutline, Zorbine::DrawingContext::kAntiAliasDefault);
}

void TalkbackUInaprilII::Draw(ControlCanvas& canvas)
{
    for (float top : kMeterTops)
        DrawMeterWell(canvas, fMeterWell, top);
    for (auto const& knob : fKnobs)
        DrawKnobWell(canvas, fKnobWell, knob.get());
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);
    for (int k = 0; k < kPairs; ++k)
        DrawKnobLabel(canvas, fKnobs[k].get(), kNaprilIILabels[k]);
}

// ---- Which panel a console makes

namespace
{
constexpr unsigned long kSorvik = 20, kNaprilII = 21;
}

// The panel comes back laid out but unbound, and the caller owns it and has to call Connect. The
// offset is purely an output: both branches overwrite it. Any type other than 20 gets the mk3
// panel, 21 included.
std::unique_ptr<TalkbackUI> MakeEffectsTalkbackPanel(Device* device, unsigned long devType,
                                                     Zorbine::Point& offset)
{
    if (devType == kSorvik)
    {
        offset = FX::kTalkbackUIOffsetSorvik;
        return std::make_unique<TalkbackUISorvik>(device);
    }
    offset = FX::kTalkbackUIOffset;
    return std::make_unique<TalkbackUImk3>(device);
}

std::unique_ptr<TalkbackUI> MakeUSBMonitorPanel(Device* device, unsigned long devType, Zorbine::Point& offset)
{
    if (devType == kNaprilII)
    {
        // Napril II has the same 71 by 472 size as the Sorvik panel and shares its offset, just as
        // napril shares both size and offset with mk3.
        offset = FX::kTalkbackUIOffsetSorvik;
        return std::make_unique<TalkbackUInaprilII>(device);
    }
    offset = FX::kTalkbackUIOffset;
    return std::make_unique<TalkbackUInapril>(device);
}
