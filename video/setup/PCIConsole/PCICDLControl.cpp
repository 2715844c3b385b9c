// The colour-correction panel (see PCICDLControl.h).
#include "PCIConsole/PCICDLControl.h"

#include "UI/DrawingContext.h"
#include "UI/Path.h"
#include "XML/XMLSerializableUtils.h"
#include "setup/ImageNames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using Zorbine::DrawingContext;
using Zorbine::RGBAColor;
using Zorbine::View;

namespace
{
RGBAColor const kLabelGrey{0.8f, 0.8f, 0.8f, 1};
RGBAColor const kFieldText{1, 0.9f, 0.33f, 1};
constexpr float kFieldWidth = 38;
constexpr float kFieldHeight = 13;
constexpr float kGraphSize = 62;
constexpr unsigned char kTab = 9;
constexpr unsigned long kShiftKey = 0x0200; // the shift key's modifier bit
constexpr unsigned char kUpArrow = 30;
constexpr unsigned char kDownArrow = 31;
// The timer interval and the alpha added or removed per tick. At these steps a full fade in takes
// about 3 ticks and a full fade out about 15, so the panel appears quickly and leaves slowly.
constexpr double kFadeInterval = 1.0 / 30;
constexpr float kFadeInStep = 1.0f / 3;
constexpr float kFadeOutStep = 1.0f / 15;

struct Range
{
    float minimum, maximum, defaultValue;
};
// Indexed by the same 0 to 2 that AddSOPControls casts to SOPSelector: slope, offset, power. The
// row order must match that enum and the label order in Panel.
constexpr Range kSOPRanges[3] = {{0.1f, 10, 1}, {-1, 1, 0}, {0.1f, 10, 1}};

UString Localised(char const* key)
{
    return Zorbine::LookupString(key);
}

std::string ToUtf8(UString const& s)
{
    return s.utf8_str();
}

// Takes a point in the view's own coordinates. The edges count as inside, while a view with no
// area contains nothing, not even the point 0, 0.
bool InsideLocal(Zorbine::Size s, Zorbine::Point p)
{
    if (s.width <= 0 || s.height <= 0)
        return false;
    return p.x >= 0 && p.y >= 0 && p.x <= s.width && p.y <= s.height;
}
} // namespace

// Builds the list that changes nothing: slope 1, offset 0 and power 1 give (x * 1 + 0) ^ 1 = x for
// each channel, with saturation 1.
ASCCDL IdentityColorDecisionList(bool bypass)
{
    ASCCDL list;
    for (auto& sop : list.sop)
        sop = {1, 0, 1};
    list.saturation = 1;
    // The list's enabled flag carries the bypass state throughout this panel: true means the
    // correction is bypassed, as the bypass button also reads it.
    list.enabled = bypass;
    return list;
}

float RoundToHundredths(float x)
{
    // 1.237 becomes 123.7, then 124, then 1.24. A small negative such as -0.004 rounds to negative
    // zero, which printf would show with a minus sign, so the return turns it into plain 0.
    float r = std::round(100.0f * x) * 0.01f;
    return r == 0 ? 0.0f : r;
}

// ---- ASCCDLKnob

ASCCDLKnob::ASCCDLKnob(PCIVideoConfig* config, View* parent, float x, float y)
    : fConfig(config), fEdit(Zorbine::OSTextEdit::Create(this, true))
{
    // The base sets up the editor but leaves range and value to the derived constructor, which
    // calls SetBounds and then SetShownValue(ReadValue()). ReadValue cannot be called here because
    // the derived part does not exist yet.
    BeginListening(config);
    EnableClickThrough(true);
    PlaceInView(parent, x, y);
    fEdit->PlaceInView(this, 0, 0);
    fEdit->SetFont(Zorbine::kFontBoldCondensedLocalizable, 11);
    fEdit->SetDefaultForegroundColor(kFieldText);
    fEdit->SetBackgroundColor(RGBAColor{0, 0, 0, 0});
    fEdit->SetAlignment(Zorbine::kTextAlignRight);
    SetDimensions(kFieldWidth, kFieldHeight);
    fEdit->ShowHide(true);
    ShowHide(true);
}

ASCCDLKnob::~ASCCDLKnob()
{
    // The field being edited ends its editing as it goes: nothing is committed from here.
    fClosing = true;
    // fClosing has to be set before this, since ending the edit can call ActiveStateChanged. A
    // commit at that point would need the derived class's NumericFieldChanged, and the derived
    // part is already destroyed.
    fEdit.reset();
    EndListening();
}

void ASCCDLKnob::SetDimensions(float width, float height)
{
    // The editor covers the whole knob, so both are resized together. The check lets the size be
    // set while there is no editor.
    View::SetDimensions(width, height);
    if (fEdit)
        fEdit->SetDimensions(width, height);
}

void ASCCDLKnob::SetBounds(float minimum, float maximum, float defaultValue)
{
    fMinimum = minimum;
    fMaximum = maximum;
    fDefault = defaultValue;
}

UString ASCCDLKnob::GetShownText() const
{
    char text[64];
    std::snprintf(text, sizeof text, kDisplayFormat, fValue);
    return UString(text, UString::kUTF8Encoding);
}

// Replaces whatever is in the editor, including text still being typed. It neither clamps nor
// sends, so callers pass a value that is already valid or was read from the configuration.
void ASCCDLKnob::SetShownValue(float value)
{
    fValue = value;
    fEdit->SetText(GetShownText());
    Inval();
}

void ASCCDLKnob::ValueChanged(float x, unsigned long modifiers)
{
    // Rounding comes before clamping so the result cannot leave the range: for a slope, 0.004
    // rounds to 0 and is then raised to the minimum 0.1.
    const float v = std::clamp(RoundToHundredths(x), fMinimum, fMaximum);
    // NumericFieldChanged writes the value to the configuration and says whether it was accepted.
    // Showing the value even after a refusal replaces the typed text with the last good number.
    if (NumericFieldChanged(v, modifiers))
        SetShownValue(v);
    else
        SetShownValue(fValue);
}

void ASCCDLKnob::SendFloat(unsigned long modifiers)
{
    const std::string text = ToUtf8(fEdit->GetText());
    char* end = nullptr;
    // strtof reads as much as forms a number, so "1.5x" commits 1.5. Text with no leading number
    // leaves end at the start, and "inf" or "nan" fails the finite test; both restore the old
    // value.
    const float v = std::strtof(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || !std::isfinite(v))
    {
        SetShownValue(fValue); // not a number: the field shows its value again
        return;
    }
    ValueChanged(v, modifiers);
}

void ASCCDLKnob::SetNextField(ASCCDLKnob* f)
{
    // Links both directions at once, so one call per pair is enough for Tab and shift-Tab. Passing
    // null changes fNext alone.
    fNext = f;
    if (f)
        f->fPrevious = this;
}

void ASCCDLKnob::ActivateField()
{
    fEdit->EnableKeyFocus(true);
    fEdit->Activate();
    fEdit->SelectAll();
}

void ASCCDLKnob::ConfigChanged()
{
    const float v = ReadValue();
    // Rewriting the text just when the value differs keeps a notification about some other setting
    // from wiping out what the user is typing here.
    if (v != fValue)
        SetShownValue(v);
}

// Decides on each key before the editor sees it: true lets the editor handle it, false swallows
// it. Tab and the arrows must be tested first, because their codes are below 32 and would
// otherwise pass through as editing keys.
bool ASCCDLKnob::FilterTextEditDoTextInput(Zorbine::OSTextEdit*, UString const& text, unsigned long modifiers,
                                           unsigned char ch)
{
    if (ch == kTab)
    {
        // Commits with the modifiers held before focus moves, so the next field opens with this
        // one's value already sent. With no neighbour in that direction, the value is still
        // committed and focus stays.
        SendFloat(modifiers);
        ASCCDLKnob* to = (modifiers & kShiftKey) ? fPrevious : fNext;
        if (to)
        {
            fEdit->Deactivate();
            to->ActivateField();
        }
        return false;
    }
    if (ch == kUpArrow || ch == kDownArrow)
    {
        // Steps from the last committed value, not from uncommitted text, which is overwritten.
        // ValueChanged clamps, so stepping past a limit stays at the limit.
        ValueChanged(fValue + (ch == kUpArrow ? kStep : -kStep), modifiers);
        return false;
    }
    if (ch < 32 || ch == 127)
        return true; // editing and commit keys go to the field
    // The text is accepted or refused as a whole: one byte outside kInputFilter rejects all of it.
    // The bytes are UTF-8, so a non-ASCII character is tested byte by byte.
    const std::string typed = ToUtf8(text);
    for (char c : typed)
        if (!std::strchr(kInputFilter, c))
            return false;
    return true;
}

void ASCCDLKnob::ActiveStateChanged(Zorbine::OSTextEdit*, bool active)
{
    // Leaving the field by any route commits it, just as Tab does, but without modifiers.
    if (!active && !fClosing)
        SendFloat(0);
}

void ASCCDLKnob::DoDraw(DrawingContext&) {}

// ---- SOPKnob, SaturationKnob

SOPKnob::SOPKnob(PCIVideoConfig* config, View* parent, bool playback, RGBSelector c, SOPSelector s,
                 float minimum, float maximum, float defaultValue, float x, float y)
    : ASCCDLKnob(config, parent, x, y), fPlayback(playback), fChannel(c), fPart(s)
{
    SetToolTip(Localised(playback ? "HELP-ASC-SOP-Playback" : "HELP-ASC-SOP-Capture"));
    SetBounds(minimum, maximum, defaultValue);
    SetShownValue(ReadValue());
}

float SOPKnob::ReadValue()
{
    // Reads afresh from the configuration, so the knob holds no list of its own that could go
    // stale.
    const ASCCDL list = fConfig->GetColorDecisionList(fPlayback);
    const ASCCDL_Component_SOP& sop = list.sop[fChannel];
    return fPart == kSlope ? sop.slope : fPart == kOffset ? sop.offset : sop.power;
}

bool SOPKnob::NumericFieldChanged(float value, unsigned long)
{
    // The configuration takes a whole list, so the current one is fetched, one number replaced and
    // everything written back. Starting from anything but the current list would overwrite the
    // other channels and the saturation.
    ASCCDL list = fConfig->GetColorDecisionList(fPlayback);
    ASCCDL_Component_SOP& sop = list.sop[fChannel];
    (fPart == kSlope ? sop.slope : fPart == kOffset ? sop.offset : sop.power) = value;
    // Editing a number also lifts the bypass, so the change takes part in the correction at once.
    list.enabled = false;
    fConfig->SetColorDecisionList(fPlayback, list, VideoConfig::kSendIfChanged);
    return true;
}

SaturationKnob::SaturationKnob(PCIVideoConfig* config, View* parent, bool playback, float x, float y)
    : ASCCDLKnob(config, parent, x, y), fPlayback(playback)
{
    SetToolTip(Localised(playback ? "HELP-ASC-Sat-Playback" : "HELP-ASC-Sat-Capture"));
    SetBounds(0, 10, 1);
    SetDimensions(29, kFieldHeight);
    SetShownValue(ReadValue());
}

float SaturationKnob::ReadValue()
{
    return fConfig->GetColorDecisionList(fPlayback).saturation;
}

bool SaturationKnob::NumericFieldChanged(float value, unsigned long)
{
    ASCCDL list = fConfig->GetColorDecisionList(fPlayback);
    list.saturation = value;
    list.enabled = false;
    fConfig->SetColorDecisionList(fPlayback, list, VideoConfig::kSendIfChanged);
    return true;
}

// ---- SOPGraph

float SOPGraph::Func::operator()(float x) const
{
    // With slope 2, offset -0.5 and power 2, an input of 0.5 gives (1 - 0.5) ^ 2 = 0.25 and 0.75
    // gives 1. Results are not limited here and may fall outside 0 to 1 or be NaN.
    return std::pow(x * sop->slope + sop->offset, sop->power);
}

SOPGraph::SOPGraph(PCIVideoConfig* config, View* parent, float x, float y, bool playback, RGBSelector c,
                   RGBAColor colour)
    : fConfig(config), fPlayback(playback), fChannel(c), fColour(colour)
{
    BeginListening(config);
    fSOP = config->GetColorDecisionList(playback).sop[c];
    PlaceInView(parent, x, y);
    SetDimensions(kGraphSize, kGraphSize);
    ShowHide(true);
    // The inputs are spread evenly from exactly 0 to exactly 1 and stay fixed; later changes
    // recompute fY alone.
    fX.resize(kPoints);
    for (int i = 0; i < kPoints; ++i)
        fX[i] = static_cast<float>(i) / (kPoints - 1);
    Recompute();
}

void SOPGraph::Recompute()
{
    const Func f{&fSOP};
    fY.resize(kPoints);
    for (int i = 0; i < kPoints; ++i)
        fY[i] = f(fX[i]);
}

void SOPGraph::SetSOP(ASCCDL_Component_SOP const& sop)
{
    // The curve is recalculated and redrawn just when its own channel changes, since ConfigChanged
    // also arrives for unrelated settings.
    if (sop.slope == fSOP.slope && sop.offset == fSOP.offset && sop.power == fSOP.power)
        return;
    fSOP = sop;
    Recompute();
    Inval();
}

void SOPGraph::ConfigChanged()
{
    SetSOP(fConfig->GetColorDecisionList(fPlayback).sop[fChannel]);
}

bool SOPGraph::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureTransparent;
}

void SOPGraph::DoDraw(DrawingContext& context)
{
    // Points without a real value (a negative base to a fractional power) break the line.
    Zorbine::Path path;
    bool open = false;
    for (int i = 0; i < kPoints; ++i)
    {
        if (!std::isfinite(fY[i]))
        {
            open = false;
            continue;
        }
        const float px = fX[i] * kGraphSize;
        // The axis is flipped because y grows downwards: 0 lands at 62, 0.5 at 31 and 1 at 0.
        // Clamping to -1 and 2 rather than 0 and 1 keeps large values finite yet lets the line run
        // out through the edge, where the clip cuts it, instead of flattening along it.
        const float py = kGraphSize - std::clamp(fY[i], -1.0f, 2.0f) * kGraphSize;
        if (open)
            path.AddLine(px, py);
        else
            path.CreateSubpath(px, py);
        open = true;
    }
    Zorbine::DrawingContext::WithSavedState saved(context);
    context.Clip(Zorbine::Rect{0, 0, kGraphSize, kGraphSize});
    context.StrokePath(path, 1.5f, fColour, DrawingContext::kAntiAliasOn);
}

// ---- ASCCDLBypassButton

ASCCDLBypassButton::ASCCDLBypassButton(PCIVideoConfig* config, View* parent, bool playback, float x, float y)
    : fConfig(config), fPlayback(playback), fEnabledImage(Zorbine::LoadImageNamed("ColorCorrectionEnable")),
      fBypassedImage(Zorbine::LoadImageNamed("ColorCorrectionBypass"))
{
    BeginListening(config);
    EnableClickThrough(true);
    PlaceInView(parent, x, y);
    SetDimensions(Zorbine::ImageWidth(fEnabledImage), Zorbine::ImageHeight(fEnabledImage));
    ShowHide(true);
    // ConfigChanged sets the tool tip just when the state differs from fBypassed's initial value,
    // so the call after it is needed for the case where they already agree.
    ConfigChanged();
    SetupToolTip();
}

char const* ASCCDLBypassButton::GetToolTipKey() const
{
    if (fBypassed)
        return fPlayback ? "HELP-ASC-Bypassed-Playback" : "HELP-ASC-Bypassed-Capture";
    return fPlayback ? "HELP-ASC-Enabled-Playback" : "HELP-ASC-Enabled-Capture";
}

void ASCCDLBypassButton::SetupToolTip()
{
    SetToolTip(Localised(GetToolTipKey()));
}

void ASCCDLBypassButton::ConfigChanged()
{
    const ASCCDL list = fConfig->GetColorDecisionList(fPlayback);
    if (list.enabled != fBypassed)
    {
        fBypassed = list.enabled;
        SetupToolTip();
        Inval();
    }
}

void ASCCDLBypassButton::DoDraw(DrawingContext& context)
{
    Zorbine::DrawImageIfAny(context, fBypassed ? fBypassedImage : fEnabledImage, Zorbine::Point{0, 0});
}

void ASCCDLBypassButton::DoClick(Zorbine::Point const&, unsigned long, bool)
{
    ASCCDL list = fConfig->GetColorDecisionList(fPlayback);
    list.enabled = !list.enabled;
    // Storing the new state before sending means a resulting ConfigChanged finds no difference;
    // the tool tip and redraw are handled below instead.
    fBypassed = list.enabled;
    fConfig->SetColorDecisionList(fPlayback, list, VideoConfig::kSendIfChanged);
    SetupToolTip();
    Inval();
}

// ---- ASCCDLResetButton

ASCCDLResetButton::ASCCDLResetButton(PCIVideoConfig* config, View* parent, bool playback, float x, float y)
    : fConfig(config), fLabel(Localised("ASC-reset")), fPlayback(playback)
{
    SetToolTip(Localised(playback ? "HELP-ASC-Reset-Playback" : "HELP-ASC-Reset-Capture"));
    EnableClickThrough(true);
    PlaceInView(parent, x, y);
    SetDimensions(34, 12);
    ShowHide(true);
}

void ASCCDLResetButton::DoDraw(DrawingContext& context)
{
    if (fPressed)
        context.FillRect(Zorbine::Rect{0, 0, 34, 2}, RGBAColor{0, 0, 0, 1});
    context.SetupFont(Zorbine::kFontBoldLocalizable, 10, kLabelGrey);
    // The label sits one unit lower while pressed.
    context.DrawString(fLabel, fPressed ? Zorbine::Rect{0, 0, 33, 13} : Zorbine::Rect{0, -1, 33, 13},
                       Zorbine::kTextAlignCenter);
}

void ASCCDLResetButton::DoClick(Zorbine::Point const&, unsigned long, bool)
{
    // Pressing just arms the button. DoTrack disarms it when the pointer leaves and arms it again
    // on return, and DoMouseUp resets if it is still armed, so dragging off cancels.
    fPressed = true;
    Inval();
}

void ASCCDLResetButton::DoTrack(Zorbine::Point const& p, unsigned long)
{
    const bool inside = InsideLocal(GetDimensions(), p);
    if (inside != fPressed)
    {
        fPressed = inside;
        Inval();
    }
}

void ASCCDLResetButton::DoMouseUp(unsigned long)
{
    if (!fPressed)
        return;
    fPressed = false;
    Inval();
    // Sends the neutral list with bypass on. The knobs, graphs and bypass button are not touched
    // from here; each picks up the values in its own ConfigChanged.
    fConfig->SetColorDecisionList(fPlayback, IdentityColorDecisionList(true), VideoConfig::kSendIfChanged);
}

// ---- ASCCDLControl

class ASCCDLControl::Panel : public View
{
public:
    Panel() : fBackground(Zorbine::LoadImageNamed("ColorCorrection"))
    {
        // DoDraw finds the labels by position: 0 to 2 are the channel columns, 3 to 5 the rows and
        // 6 the saturation. Reordering the keys would mislabel the fields.
        for (char const* key :
             {"ASC-Red", "ASC-Green", "ASC-Blue", "ASC-Slope", "ASC-Offset", "ASC-Power", "ASC-Saturation"})
            fLabels.push_back(Localised(key));
    }
    bool SupportsFeature(ViewFeature feature) override { return feature == kViewFeatureTransparent; }
    void DoDraw(DrawingContext& context) override
    {
        Zorbine::DrawImageIfAny(context, fBackground, Zorbine::Point{0, 0});
        context.SetupFont(Zorbine::kFontBoldLocalizable, 10, kLabelGrey);
        context.DrawString(fLabels[6], Zorbine::Rect{10, 50, 33, 12}, Zorbine::kTextAlignCenter);
        // Columns fall at 142, 182 and 222 and the rows below at 22, 36 and 50, matching the
        // positions the constructor and AddSOPControls give the knobs. Move both together.
        for (int c = 0; c < 3; ++c)
            context.DrawString(fLabels[c], Zorbine::Rect{142.0f + 40 * c, 9, 38, 13},
                               Zorbine::kTextAlignCenter);
        for (int s = 0; s < 3; ++s)
            context.DrawString(fLabels[3 + s], Zorbine::Rect{86, 22.0f + 14 * s, 38, 13},
                               Zorbine::kTextAlignLeft);
    }
    Zorbine::PngImage const* fBackground;
    std::vector<UString> fLabels;
};

ASCCDLControl::ASCCDLControl(PCIVideoConfig* config, bool playback, bool shown, View* parent)
    : fPanel(std::make_unique<Panel>()), fFadeState(shown ? kShown : kHidden), fAlpha(shown ? 1.0f : 0.0f)
{
    fPanel->PlaceInView(parent, 0, 0);
    fPanel->SetAlpha(fAlpha);
    fPanel->ShowHide(shown);
    fPanel->EnableClickThrough(true);
    // The order of the Append calls matters, because kTabOrder refers to controls by position in
    // the list: a graph and its three knobs per channel, then saturation, bypass and reset.
    AddSOPControls(config, playback, kRed, RGBAColor{1, 0, 0, 1}, 272, 142);
    AddSOPControls(config, playback, kGreen, RGBAColor{0, 1, 0, 1}, 338, 182);
    AddSOPControls(config, playback, kBlue, RGBAColor{0.1f, 0.4f, 1, 1}, 404, 222);
    Append(new SaturationKnob(config, fPanel.get(), playback, 43, 50));
    Append(new ASCCDLBypassButton(config, fPanel.get(), playback, 6, 6));
    Append(new ASCCDLResetButton(config, fPanel.get(), playback, 36, 9));
    // The ring: the last entry of the order to the first, then each entry to the next.
    auto field = [this](unsigned long i) { return dynamic_cast<ASCCDLKnob*>(Nth(i)); };
    // Each entry of kTabOrder must name a knob. For a graph or a button the cast in field gives
    // null, and the result is dereferenced without a check.
    constexpr size_t n = std::size(kTabOrder);
    field(kTabOrder[n - 1])->SetNextField(field(kTabOrder[0]));
    for (size_t i = 0; i + 1 < n; ++i)
        field(kTabOrder[i])->SetNextField(field(kTabOrder[i + 1]));
    fPanel->SetDimensions(Zorbine::ImageWidth(fPanel->fBackground),
                          Zorbine::ImageHeight(fPanel->fBackground));
    SetInterval(kFadeInterval);
}

Zorbine::View* ASCCDLControl::GetView() const
{
    return fPanel.get();
}

ASCCDLControl::~ASCCDLControl()
{
    // The timer is stopped first so that no fade step is left running while the views are taken
    // down.
    Stop();
    DestroySubViews(); // the controls before the panel that holds them
}

void ASCCDLControl::AddSOPControls(PCIVideoConfig* config, bool playback, RGBSelector c, RGBAColor colour,
                                   float curveX, float fieldX)
{
    Append(new SOPGraph(config, fPanel.get(), curveX, 7, playback, c, colour));
    for (int s = 0; s < 3; ++s)
    {
        const Range& r = kSOPRanges[s];
        Append(new SOPKnob(config, fPanel.get(), playback, c, static_cast<SOPSelector>(s), r.minimum,
                           r.maximum, r.defaultValue, fieldX, 22.0f + 14 * s));
    }
}

void ASCCDLControl::ShowHideWithFade(bool show)
{
    // A request that matches the current or coming state does nothing. A reversal during a fade
    // keeps fAlpha, so the panel turns back from its present opacity without a jump.
    if (show && (fFadeState == kHidden || fFadeState == kFadingOut))
    {
        fFadeState = kFadingIn;
        // The panel must be visible before it can fade in; on the way out it is hidden in
        // DoTimerCallback, once the alpha reaches 0.
        fPanel->ShowHide(true);
        Start();
    }
    else if (!show && (fFadeState == kShown || fFadeState == kFadingIn))
    {
        fFadeState = kFadingOut;
        Start();
    }
}

void ASCCDLControl::DoTimerCallback()
{
    if (fFadeState == kFadingIn)
    {
        // The min and max absorb rounding in the repeated additions, so the fade ends on exactly 1
        // or 0 and the timer stops.
        fAlpha = std::min(1.0f, fAlpha + kFadeInStep);
        if (fAlpha >= 1.0f)
        {
            fFadeState = kShown;
            Stop();
        }
    }
    else if (fFadeState == kFadingOut)
    {
        fAlpha = std::max(0.0f, fAlpha - kFadeOutStep);
        if (fAlpha <= 0.0f)
        {
            fFadeState = kHidden;
            fPanel->ShowHide(false);
            Stop();
        }
    }
    else
        Stop();
    fPanel->SetAlpha(fAlpha);
}
