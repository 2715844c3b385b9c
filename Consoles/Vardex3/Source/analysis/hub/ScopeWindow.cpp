/*
 * Runs the scope window: it builds the control panel round a ScopeView, stores its settings per
 * device and writes the axis labels and the measurement text. The view holds the ranges, in
 * samples across and full scale upwards, while the fields show them in the chosen unit. An edited
 * field is written to the view, and the fields that depend on it are read back from there, so the
 * view stays the reference. Menu choices pass through the ItemSelected methods, which the set-up
 * also uses to apply stored choices. Connect follows the device's sample rate, and a new rate
 * changes what is shown in seconds but not the sample ranges.
 */
#include "hub/ScopeWindow.h"

#include "hub/KQEQAnalysisController.h"
#include "hub/PauseButton.h"
#include "hub/ScopeParts.h"

#include "analysis/AnalysisConstants.h"
#include "analysis/ScopeStatusNotification.h"
#include "controls/ConsoleSkin.h"
#include "model/ChannelStripNames.h"
#include "model/Device.h"
#include "model/MixerMath.h"
#include "model/Value.h"

#include "Prefs/Preference.h"
#include "UI/DrawingContext.h"
#include "UI/PngImage.h"
#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
constexpr unsigned long kScopeDeviceSampleRate = 5;
constexpr unsigned long kScopeDevicePeakHoldTime = 3;
constexpr float kXLabelPitch = 50; // pixels per horizontal label
constexpr float kYLabelPitch = 20; // pixels per vertical label
constexpr Zorbine::Size kScopeXLabelSize{50, 14};
constexpr Zorbine::Size kScopeYLabelSize{40, 14};
// The pitch is the meter width plus the gap, 6 + 3 = 9, so two meters side by side are also 3
// pixels apart.
constexpr float kMeterWidth = 6, kMeterGap = 3, kSharedMeterPitch = 9;
constexpr float kDefaultXSpan = 3000;   // the horizontal minimum and maximum fields' defaults
constexpr float kTriggerLevelLimit = 2; // a stored trigger level is held within the widest bounds
constexpr float kHoldoffLimit = 60;

// Every conversion between samples and seconds divides by the rate: one that is not a positive
// number is not taken.
bool UsableRate(double rate)
{
    return std::isfinite(rate) && rate > 0;
}

UString ScopeKey(char const* key)
{
    return UString(key, UString::kMacRomanEncoding);
}

UString Printed(char const* format, double value, size_t capacity = 128)
{
    char text[128];
    // The format must take exactly one double. Longer text is cut to fit: a capacity of 16 leaves
    // 15 characters and the terminator.
    std::snprintf(text, std::min(capacity, sizeof text), format, value);
    return UString(text, UString::kMacRomanEncoding);
}

// A rectangle with negative sides turned round.
Zorbine::Rect Normalised(Zorbine::Rect r)
{
    // The origin moves before the sign is turned: x = 100 with width -30 becomes x = 70 with width
    // 30, the same area.
    if (r.width < 0)
    {
        r.x += r.width;
        r.width = -r.width;
    }
    if (r.height < 0)
    {
        r.y += r.height;
        r.height = -r.height;
    }
    return r;
}

// The step of a label filler: the first factor f with maxLabels > r f gives base / f.
double LabelStep(double range, unsigned long maxLabels, std::initializer_list<double> factors, double* chosen)
{
    // The range must be positive for the logarithm. Factors have to be listed from large to small,
    // so that the first one that fits gives the finest step. A range of 6000 has base 1000 and r =
    // 6; with 12 labels allowed, factor 2 needs more than 12 and fails, factor 1 needs more than 6
    // and gives a step of 1000.
    const double base = std::pow(10.0, std::floor(std::log10(range)));
    const double r = range / base;
    for (double f : factors)
        if (double(maxLabels) > r * f)
        {
            *chosen = f;
            return base / f;
        }
    *chosen = 0;
    // No factor fitted, for example because no labels are allowed; the caller still gets a usable
    // step, with a chosen factor of 0.
    return base;
}

// The label count after the first on a step, or -1 for none.
long LabelCount(double minimum, double maximum, double step, double& start)
{
    start = std::ceil(minimum / step) * step;
    // From -3000 to 3000 in steps of 1000 the count is 6, and callers loop up to and including it
    // for seven labels. From 100 to 900 no multiple lies inside: start is 1000, the last multiple
    // is 0 and the count is -1, so the loop does not run.
    const double count = std::round((std::floor(maximum / step) * step - start) / step);
    return std::isfinite(count) ? long(count) : -1;
}

bool ReadFloat(Zorbine::Preference& prefs, char const* key, float& out)
{
    float stored = 0;
    // On a missing or non-finite number the output keeps its former value. ReadRange depends on
    // this to keep the present end when only one of its keys is stored.
    if (!prefs.GetFloatProperty(ScopeKey(key), stored) || !std::isfinite(stored))
        return false;
    out = stored;
    return true;
}

bool ReadInt(Zorbine::Preference& prefs, char const* key, long& out)
{
    return prefs.GetNumericProperty(ScopeKey(key), out);
}

// A stored mode is taken only when it is one of the menu's items.
void ReadMode(Zorbine::Preference& prefs, char const* key, int32_t last, int32_t& mode)
{
    long stored = 0;
    // The test is made on the long, before narrowing, so that a huge stored number cannot wrap
    // round into a valid menu item.
    if (ReadInt(prefs, key, stored) && stored >= 0 && stored <= last)
        mode = int32_t(stored);
}

// A stored range is taken only when both ends are numbers within the bounds and they are at least
// the smallest span apart.
bool ReadRange(Zorbine::Preference& prefs, char const* minKey, char const* maxKey, float bound, float span,
               float& lo, float& hi)
{
    float low = lo, high = hi;
    ReadFloat(prefs, minKey, low);
    ReadFloat(prefs, maxKey, high);
    // Both ends are judged together and written together. A stored minimum that would lie above
    // the present maximum is refused, and the caller's range stays whole.
    if (!(low >= -bound && high <= bound && low <= high - span))
        return false;
    lo = low;
    hi = high;
    return true;
}
} // namespace

// ---- small parts

ScopeCheckBox::ScopeCheckBox()
{
    SetDimensions(kSize);
}

void ScopeCheckBox::Draw(ControlCanvas& canvas)
{
    // The picture holds the off and on boxes side by side.
    const float x = GetBooleanState(GetState()) ? -kSize.width : 0;
    canvas.DrawImage(Zorbine::PngImage::GetPngImage(GetImageName(kTBCheckBox)), Zorbine::Point{x, 0});
}

ScopeWindow::TriggerIndicatorLight::TriggerIndicatorLight()
    : fStrip(Zorbine::PngImage::GetPngImage(GetImageName(kTriggerIndicator)))
{
    SetDimensions(kSide, kSide);
}

void ScopeWindow::TriggerIndicatorLight::SetIndicator(ScopeView::eTriggerIndicator state)
{
    // An unchanged state asks for no redraw, so the view may report its state as often as it
    // likes.
    if (state == fIndicator)
        return;
    fIndicator = state;
    Inval();
}

Zorbine::Point ScopeWindow::TriggerIndicatorLight::StripOrigin(ScopeView::eTriggerIndicator state)
{
    // The strip holds three pictures, each kSide wide. A negative offset pulls the wanted one over
    // the light's own rectangle: the second for waiting, the third for triggered, the first for
    // other states.
    switch (state)
    {
    case ScopeView::kTriggerIndicatorWaiting:
        return {-kSide, 0};
    case ScopeView::kTriggerIndicatorTriggered:
        return {-2 * kSide, 0};
    default:
        return {0, 0};
    }
}

void ScopeWindow::TriggerIndicatorLight::DoDraw(Zorbine::DrawingContext& context)
{
    const Zorbine::Point at = StripOrigin(fIndicator);
    const Zorbine::Rect r = GetLocalRect();
    context.DrawImage(fStrip, Zorbine::Point{r.x + at.x, r.y + at.y});
}

// ---- construction

Zorbine::Size ScopeWindow::OpeningSize(long const* savedWidth, long const* savedHeight)
{
    // A saved size counts only when both sides are there. Each side is then raised to the minimum
    // on its own, so a saved width that is large enough survives a height that is too small.
    if (savedWidth == nullptr || savedHeight == nullptr)
        return GetDefaultSize();
    const Zorbine::Size minimum = GetMinimumSize();
    return Zorbine::Size{std::max(float(*savedWidth), minimum.width),
                         std::max(float(*savedHeight), minimum.height)};
}

// The order matters. The view, meters and ruler fields come first because ReadSettings writes into
// the view and the fields. BuildControls follows because its controls start from the view's values
// and the stored menu items. Analysis starts last, when the view and its meters are ready to be
// fed.
ScopeWindow::ScopeWindow(Zorbine::RequestHandler* parentHandler, Zorbine::View* parent, Zorbine::Size size,
                         Device* device, WindowManagerClient* windowManager,
                         KQEQAnalysisController* controller)
    : AnalysisWindowFrame(parentHandler, parent, size, device, windowManager, controller)
{
    if (!UsableRate(fSampleRate))
        fSampleRate = 44100.0;
    // The order s, ms, us, ns is the unit index used by GetRulerStringSeconds and
    // ConvertLabelToStringSeconds.
    char const* suffixes[4] = {"s", "ms", "us", "ns"};
    for (size_t i = 0; i < 4; ++i)
        fSuffixes[i] = Zorbine::LookupString(suffixes[i]);

    fView = std::make_unique<ScopeView>(device, this, controller);
    fZoomSource.view = fView.get();
    fView->PlaceInView(this, kViewLeft, kViewTop);
    fView->Resize(
        Zorbine::Size{size.width - kViewLeft - kViewRightMargin, size.height - kViewTop - kViewBottomMargin});
    fView->ShowHide(true);
    fView->SetRulerReadout(this);

    fLeftMeter = std::make_unique<ScopeLevelMeter>();
    fRightMeter = std::make_unique<ScopeLevelMeter>();
    for (ScopeLevelMeter* meter : {fLeftMeter.get(), fRightMeter.get()})
    {
        meter->PlaceInView(this, 0, 0);
        meter->ShowHide(true);
        meter->SetColor(kRGBAWhite);
    }
    fView->SetScopeLevelMeters(fLeftMeter.get(), fRightMeter.get());
    fStatus = std::make_unique<ScopeStatusNotification>(this, fView.get());
    fStatus->PlaceInView(this, 0, 0);
    fStatus->ReCenter();

    const Zorbine::Rect f = Normalised(fView->GetRect());
    // Makes one ruler field above the view; the starting value is also its default. These fields
    // hold samples whatever time unit is shown, and only their text changes with the unit.
    auto rulerField = [&](std::unique_ptr<AnalysisToolsNumericField>& slot, float value, float x,
                          Zorbine::TextAlignment align)
    {
        slot = std::make_unique<AnalysisToolsNumericField>();
        slot->SetDimensions(kRulerFieldSize);
        slot->PlaceInView(this, x, f.y - kRulerGap);
        slot->ShowHide(true);
        slot->SetClient(this);
        slot->SetValue(value);
        slot->SetDefault(value);
        slot->SetBounds(kLowestSampleOffset, kHighestSampleOffset);
        slot->TransferIncrementor(new IncrementorSample);
        slot->TransferMouseTrackWarper(new MouseTrackWarperSample(&fZoomSource, 2));
        // The window itself writes these fields' text, in ConvertToString. The destructor takes
        // the pointer back before the fields are destroyed.
        slot->SetStringDisplay(this);
        slot->SetAlignment(align);
    };
    rulerField(fLeftRuler, -1000, f.x, Zorbine::kTextAlignLeft);
    rulerField(fRightRuler, 1000, f.x + f.width - kRulerFieldSize.width, Zorbine::kTextAlignRight);
    fReadout = std::make_unique<TextView>();
    fReadout->PlaceInView(this, f.x + (f.width - kReadoutSize.width) / 2, f.y - kRulerGap);
    fReadout->SetDimensions(kReadoutSize);
    fReadout->ShowHide(true);
    fReadout->SetAlignment(Zorbine::kTextAlignCenter);
    fReadout->SetFont(Zorbine::kFontBoldCondensedLocalizable, 11);
    fReadout->SetColor(kDarkBlueText);

    // These choices stand when a stored item is missing or outside its menu, since ReadMode then
    // leaves them alone. They must be set before ReadSettings runs.
    fViewMenu.current = kViewSplitScreenItem;
    fTimeUnitsMenu.current = kSecondsItem;
    fStabilizeMenu.current = kStabilizeType2Item;
    fTriggerMenu.current = kTriggerNoneItem;
    fAxes[kXAxis].mode.current = kZoomOffset;
    fAxes[kYAxis].mode.current = kZoomOffset;
    if (fDevice != nullptr)
    {
        Zorbine::Preference prefs(fDevice->GetDeviceUID());
        ReadSettings(prefs);
    }
    // ReadSettings puts the stored ruler positions only into the fields, so they are handed to the
    // view here, whether stored or default.
    fView->SetRulerPositions(fLeftRuler->GetValue(), fRightRuler->GetValue());
    RecalculateMeasurement();
    ShowMeasureTool(fShowRuler);

    BuildControls();
    // Needs the level field from BuildControls, because the view mode also decides that field's
    // bounds.
    ItemSelectedViewMenu(fViewMenu.current);
    RebuildMenu(fViewMenu);
    GetXAxisLabels();
    GenerateControlOutlines();
    if (fController != nullptr)
    {
        fController->SetScopeWindowView(fView.get());
        fController->StartAnalysis(true);
    }
}

// Fills the panel from top to bottom at fixed pixel positions. Fields take their first values from
// the view, and the stored menu items are applied through the same methods that handle a click, so
// the set-up and later use follow one path.
void ScopeWindow::BuildControls()
{
    BuildPanel();
    // The View group.
    AddLabel(fViewCaption, Zorbine::LookupString("View"), {20, 0});
    AddMenu(fViewMenu,
            {{kViewLeftItem, "Left"},
             {kViewRightItem, "Right"},
             {kViewSplitScreenItem, "SplitScreen"},
             {kViewSharedItem, "Shared"},
             {kViewAddItem, "Add"},
             {kViewSubtractItem, "Subtract"}},
            {20, 18}, true, {30, 15});
    AddPauseButton({90, 2});
    const UString separator(": ", UString::kMacRomanEncoding);
    UString left = Zorbine::LookupString("Left"), right = Zorbine::LookupString("Right");
    AddLabel(fLeftKey, left.append(separator), {15, 30});
    AddLabel(fLeftName, Zorbine::LookupString("Channel Name"), {45, 30});
    AddLabel(fRightKey, right.append(separator), {15, 45});
    AddLabel(fRightName, Zorbine::LookupString("Channel Name"), {45, 45});
    fShowRulerBox = std::make_unique<ScopeCheckBox>();
    fShowRulerBox->SetClient(this);
    fShowRulerBox->PlaceInView(fPanel.get(), Zorbine::Point{20, 62});
    fShowRulerBox->SetBooleanState(fShowRuler);
    fShowRulerBox->ShowHide(true);
    AddLabel(fShowRulerCaption, Zorbine::LookupString("ShowRuler"), {33, 60})->SetClient(this);
    AddLabel(fAxesCaption, Zorbine::LookupString("Axes"), {15, 77});
    AddField(fAxesField, {52, 77}, fView->GetAxesBrightness(), 1, 0, 1, new IncrementorPercentage,
             new MouseTrackWarperPercentage, new StringDisplayPercentage);

    // The Horizontal group: minimum above maximum on the zoom and position rows.
    BuildAxisGroup(kXAxis, "Horizontal", {20, 100}, {90, 103}, {52, 112}, {52, 126});
    // The texts are stored by item number, because RebuildHorizontalMenu looks them up again each
    // time it refills the submenu.
    for (auto const& [item, key] : {std::pair{kSecondsItem, "Seconds"}, std::pair{kSamplesItem, "Samples"}})
        fTimeUnitsMenu.texts[item] = Zorbine::LookupString(key);
    fTimeUnitsMenu.menu = std::make_unique<Zorbine::DynamicMenu>();
    fTimeUnitsMenu.menu->SetMode(Zorbine::DynamicMenu::Mode(0));
    fTimeUnitsMenu.menu->AddMenuItemSelectedListener(this);
    AxisGroup& h = fAxes[kXAxis];
    // The zoom field shares its place with the minimum, and the position field with the maximum,
    // so only one pair can show at a time without overlapping.
    AddField(h.fields[kZoom], {52, 112}, fView->GetXZoom(), 0.1f, 0.001f, 10, new IncrementorZoom,
             new MouseTrackWarperZoom, new StringDisplayZoom);
    AddField(h.fields[kPos], {52, 126}, fView->GetXPos(), 0, kLowestSampleOffset, kHighestSampleOffset,
             new IncrementorSample, new MouseTrackWarperSample(&fZoomSource, 2), new StringDisplaySample);
    AddField(h.fields[kMin], {52, 112}, fView->GetXMin(), -kDefaultXSpan, kLowestSampleOffset,
             kHighestSampleOffset, new IncrementorSample, new MouseTrackWarperSample(&fZoomSource, 2),
             new StringDisplaySample);
    AddField(h.fields[kMax], {52, 126}, fView->GetXMax(), kDefaultXSpan, kLowestSampleOffset,
             kHighestSampleOffset, new IncrementorSample, new MouseTrackWarperSample(&fZoomSource, 2),
             new StringDisplaySample);
    ItemSelectedHorizontalMenu(h.mode.current);
    // The fields above are made for samples. This call must come after them, as it converts their
    // bounds, defaults and values when seconds are chosen: at 44100 Hz, 3000 samples become about
    // 0.068.
    ItemSelectedTimeUnitsMenu(fTimeUnitsMenu.current);
    RebuildHorizontalMenu();

    // The Vertical group: maximum above minimum.
    BuildAxisGroup(kYAxis, "Vertical", {20, 150}, {90, 153}, {52, 162}, {52, 176});
    AxisGroup& v = fAxes[kYAxis];
    // Here zoom shares its place with the maximum and position with the minimum, the other way
    // round from the horizontal group.
    AddField(v.fields[kZoom], {52, 162}, fView->GetYZoom(true), 1, 0.5f, 200, new IncrementorZoom,
             new MouseTrackWarperZoom, new StringDisplayZoom);
    AddField(v.fields[kPos], {52, 176}, fView->GetYPos(true), 0, -kTriggerLevelLimit, kTriggerLevelLimit,
             new IncrementorSignal, new MouseTrackWarperSignal(0.001f), new StringDisplaySignal);
    AddField(v.fields[kMax], {52, 162}, fView->GetYMax(true), 1, -2, 2, new IncrementorSignal,
             new MouseTrackWarperSignal(0.001f), new StringDisplaySignal);
    AddField(v.fields[kMin], {52, 176}, fView->GetYMin(true), -1, -2, 2, new IncrementorSignal,
             new MouseTrackWarperSignal(0.001f), new StringDisplaySignal);
    ItemSelectedVerticalMenu(v.mode.current);
    RebuildMenu(v.mode);

    // Waveform recognition.
    AddLabel(fStabilizeCaption, Zorbine::LookupString("WaveformRecognition"), {10, 200});
    AddMenu(fStabilizeMenu,
            {{kStabilizeNoneItem, "None"}, {kStabilizeType1Item, "Type1"}, {kStabilizeType2Item, "Type2"}},
            {20, 218}, true, {30, 215});
    ItemSelectedStabilizationMenu(fStabilizeMenu.current);
    RebuildMenu(fStabilizeMenu);

    // The Trigger group.
    AddLabel(fTriggerCaption, Zorbine::LookupString("Trigger"), {20, 230});
    AddMenu(fTriggerMenu,
            {{kTriggerNoneItem, "None"},
             {kTriggerAutoItem, "Auto"},
             {kTriggerNormalItem, "Normal"},
             {kTriggerSingleSweepItem, "SingleSweep"}},
            {20, 248}, true, {30, 245});
    ItemSelectedTriggerMenu(fTriggerMenu.current);
    RebuildMenu(fTriggerMenu);
    fLight = std::make_unique<TriggerIndicatorLight>();
    fLight->PlaceInView(fPanel.get(), Zorbine::Point{90, 232});
    fLight->ShowHide(true);
    fView->SetTriggerIndicator(fLight.get());
    struct BoxPlace
    {
        char const* key;
        Zorbine::Point box, caption;
        bool on;
    };
    FFTProcessor::TriggerInfo const& t = fView->fTrigger;
    // The rows must keep the order of the TriggerBox values, because ButtonStateChanged turns an
    // index in fTriggerBoxes straight into a TriggerBox. Magnitude has no flag of its own: it is
    // on when fKind is 2.
    const BoxPlace boxes[5] = {
        {.key = "Left", .box = {20, 262}, .caption = {33, 260}, .on = t.fOnLeft},
        {.key = "Right", .box = {60, 262}, .caption = {73, 260}, .on = t.fOnRight},
        {.key = "Pos", .box = {20, 281}, .caption = {33, 279}, .on = t.fOnPositive},
        {.key = "Neg", .box = {60, 281}, .caption = {73, 279}, .on = t.fOnNegative},
        {.key = "Magnitude", .box = {20, 300}, .caption = {33, 298}, .on = t.fKind == 2},
    };
    for (size_t i = 0; i < 5; ++i)
    {
        auto& box = fTriggerBoxes[i];
        box = std::make_unique<ScopeCheckBox>();
        box->SetClient(this);
        box->PlaceInView(fPanel.get(), boxes[i].box);
        box->SetBooleanState(boxes[i].on);
        box->ShowHide(true);
        AddLabel(fTriggerCaptions[i], Zorbine::LookupString(boxes[i].key), boxes[i].caption)->SetClient(this);
    }
    AddLabel(fLevelCaption, Zorbine::LookupString("Level"), {15, 319});
    // The widest bounds apply at first, so that a stored level up to 2 fits; ItemSelectedViewMenu
    // then sets the limit for the mode.
    AddField(fLevelField, {52, 319}, t.fLevel, 0, -kTriggerLevelLimit, kTriggerLevelLimit,
             new IncrementorSignal, new MouseTrackWarperSignal(0.001f), new StringDisplaySignal);
    AddLabel(fHoldoffCaption, Zorbine::LookupString("Holdoff"), {15, 333});
    AddField(fHoldoffField, {52, 333}, float(fView->GetTriggerHoldoffSeconds()), 0, 0, kHoldoffLimit,
             new IncrementorSignal, new MouseTrackWarperLogTime, new StringDisplaySignal);
}

// Settings are written first, while the view and the fields they come from still exist. The
// controller then lets go of the view, and the device values are disconnected.
ScopeWindow::~ScopeWindow()
{
    if (fDevice != nullptr)
    {
        Zorbine::Preference prefs(fDevice->GetDeviceUID());
        WriteSettings(prefs);
    }
    if (fController != nullptr)
        fController->SetScopeWindowView(nullptr);
    Disconnect();
    // The view holds plain pointers to the meters, the light and this window. Clearing them means
    // the order in which the members are destroyed afterwards does not matter.
    fView->SetScopeLevelMeters(nullptr, nullptr);
    fView->SetTriggerIndicator(nullptr);
    fView->SetRulerReadout(nullptr);
    for (auto* ruler : {fLeftRuler.get(), fRightRuler.get()})
        ruler->SetStringDisplay(nullptr);
}

// ---- settings

void ScopeWindow::ReadSettings(Zorbine::Preference& prefs)
{
    // The present range is the starting point, so a missing key keeps its end of the range.
    float lo = fView->GetXMin(), hi = fView->GetXMax();
    if (ReadRange(prefs, kPrefScopeXMin, kPrefScopeXMax, kHighestSampleOffset, kMinHorizontalSpan, lo, hi))
    {
        fView->SetXMin(lo);
        fView->SetXMax(hi);
    }
    lo = fView->GetYMin(true);
    hi = fView->GetYMax(true);
    if (ReadRange(prefs, kPrefScopeYMin, kPrefScopeYMax, 2, kMinVerticalSpan, lo, hi))
    {
        fView->SetYMin(lo);
        fView->SetYMax(hi);
    }
    long flag = 0;
    if (ReadInt(prefs, kPrefScopeShowMeasureTool, flag))
        fShowRuler = flag != 0;
    float value = 0;
    // ReadFloat has already refused NaN, which std::clamp would pass through unchanged. The other
    // clamped settings below rely on the same check.
    if (ReadFloat(prefs, kPrefScopeAxesBrightness, value))
        fView->SetAxesBrightness(std::clamp(value, 0.0f, 1.0f));
    ReadMode(prefs, kPrefScopeHorizontalMode, kMinMax, fAxes[kXAxis].mode.current);
    ReadMode(prefs, kPrefScopeVerticalMode, kMinMax, fAxes[kYAxis].mode.current);
    ReadMode(prefs, kPrefScopeTimeUnit, kSamplesItem, fTimeUnitsMenu.current);
    // Only the field is set here; the constructor passes both positions on to the view afterwards.
    if (ReadFloat(prefs, kPrefScopeMeasureLow, value))
        fLeftRuler->SetValue(std::clamp(value, kLowestSampleOffset, kHighestSampleOffset));
    if (ReadFloat(prefs, kPrefScopeMeasureHigh, value))
        fRightRuler->SetValue(std::clamp(value, kLowestSampleOffset, kHighestSampleOffset));
    ReadMode(prefs, kPrefScopeViewMode, kViewSubtractItem, fViewMenu.current);
    ReadMode(prefs, kPrefScopeStabilizeMethod, kStabilizeType2Item, fStabilizeMenu.current);
    ReadMode(prefs, kPrefScopeTriggerMethod, kTriggerSingleSweepItem, fTriggerMenu.current);
    if (ReadFloat(prefs, kPrefScopeTriggerValue, value))
        fView->SetTriggerValue(std::clamp(value, -kTriggerLevelLimit, kTriggerLevelLimit));
    if (ReadFloat(prefs, kPrefScopeTriggerHoldoff, value))
        fView->SetTriggerHoldoffSeconds(double(std::clamp(value, 0.0f, kHoldoffLimit)));
    FFTProcessor::TriggerInfo& t = fView->fTrigger;
    // The slots point straight into the view's trigger settings, so a stored flag takes effect at
    // once and a missing one keeps its present value. Magnitude goes through the view's own
    // setter.
    for (auto [key, slot] :
         {std::pair{kPrefScopeTriggerOnL, &t.fOnLeft}, std::pair{kPrefScopeTriggerOnR, &t.fOnRight},
          std::pair{kPrefScopeTriggerOnPos, &t.fOnPositive},
          std::pair{kPrefScopeTriggerOnNeg, &t.fOnNegative}})
        if (ReadInt(prefs, key, flag))
            *slot = flag != 0;
    if (ReadInt(prefs, kPrefScopeTriggerOnMag, flag))
        fView->SetTriggerOnMagnitude(flag != 0);
}

// Ranges and ruler positions are stored in samples even when the fields show seconds, so a stored
// setting does not depend on the unit or the sample rate. ReadSettings uses the same keys and
// checks the values again.
void ScopeWindow::WriteSettings(Zorbine::Preference& prefs)
{
    const Zorbine::Size size = GetDimensions();
    FFTProcessor::TriggerInfo const& t = fView->fTrigger;
    prefs.SetNumericProperty(ScopeKey(kPrefScopeWindowWidth), long(size.width));
    prefs.SetNumericProperty(ScopeKey(kPrefScopeWindowHeight), long(size.height));
    prefs.SetFloatProperty(ScopeKey(kPrefScopeXMin), fView->GetXMin());
    prefs.SetFloatProperty(ScopeKey(kPrefScopeXMax), fView->GetXMax());
    prefs.SetFloatProperty(ScopeKey(kPrefScopeYMin), fView->GetYMin(true));
    prefs.SetFloatProperty(ScopeKey(kPrefScopeYMax), fView->GetYMax(true));
    // The view has the current choice: ShowMeasureTool changes the view and leaves fShowRuler as
    // it was read at the start.
    prefs.SetNumericProperty(ScopeKey(kPrefScopeShowMeasureTool), fView->GetShowRuler() ? 1 : 0);
    prefs.SetFloatProperty(ScopeKey(kPrefScopeAxesBrightness), fView->GetAxesBrightness());
    prefs.SetNumericProperty(ScopeKey(kPrefScopeHorizontalMode), fAxes[kXAxis].mode.current);
    prefs.SetNumericProperty(ScopeKey(kPrefScopeVerticalMode), fAxes[kYAxis].mode.current);
    prefs.SetNumericProperty(ScopeKey(kPrefScopeTimeUnit), fTimeUnitsMenu.current);
    prefs.SetFloatProperty(ScopeKey(kPrefScopeMeasureLow), fLeftRuler->GetValue());
    prefs.SetFloatProperty(ScopeKey(kPrefScopeMeasureHigh), fRightRuler->GetValue());
    prefs.SetNumericProperty(ScopeKey(kPrefScopeViewMode), fViewMenu.current);
    prefs.SetNumericProperty(ScopeKey(kPrefScopeStabilizeMethod), fStabilizeMenu.current);
    prefs.SetNumericProperty(ScopeKey(kPrefScopeTriggerMethod), fTriggerMenu.current);
    prefs.SetFloatProperty(ScopeKey(kPrefScopeTriggerValue), t.fLevel);
    prefs.SetFloatProperty(ScopeKey(kPrefScopeTriggerHoldoff), float(fView->GetTriggerHoldoffSeconds()));
    prefs.SetNumericProperty(ScopeKey(kPrefScopeTriggerOnL), t.fOnLeft ? 1 : 0);
    prefs.SetNumericProperty(ScopeKey(kPrefScopeTriggerOnR), t.fOnRight ? 1 : 0);
    prefs.SetNumericProperty(ScopeKey(kPrefScopeTriggerOnPos), t.fOnPositive ? 1 : 0);
    prefs.SetNumericProperty(ScopeKey(kPrefScopeTriggerOnNeg), t.fOnNegative ? 1 : 0);
    prefs.SetNumericProperty(ScopeKey(kPrefScopeTriggerOnMag), t.fKind == 2 ? 1 : 0);
}

// ---- the device

void ScopeWindow::Connect()
{
    if (fDevice == nullptr)
        return;
    fSampleRateValue = fDevice->GetDeviceValueByName(kScopeDeviceSampleRate);
    if (fSampleRateValue != nullptr)
    {
        // From here on the window hears of rate changes through SetValue. The present rate is also
        // read at once, and an unusable one leaves the former rate in force.
        fSampleRateValue->SetUIControl(this);
        if (UsableRate(fSampleRateValue->GetUIControlValue()))
            fSampleRate = fSampleRateValue->GetUIControlValue();
    }
    Value* hold = fDevice->GetDeviceValueByName(kScopeDevicePeakHoldTime);
    fLeftMeter->ConnectPeakHoldTime(hold);
    fRightMeter->ConnectPeakHoldTime(hold);
    fStatus->Connect(fDevice);
    fDependencies.Connect(this);
    ConnectChannelNames();
}

void ScopeWindow::Disconnect()
{
    if (fSampleRateValue != nullptr)
    {
        fSampleRateValue->DisconnectUIControl(this);
        // With the pointer cleared, a second call skips this block, and SetValue passes whatever
        // still arrives to the base class.
        fSampleRateValue = nullptr;
    }
    fLeftMeter->Disconnect();
    fRightMeter->Disconnect();
    fStatus->Disconnect();
    fDependencies.Disconnect(this);
    DisconnectChannelNames();
}

void ScopeWindow::SetValue(Value* value, float number)
{
    // The null test has a purpose of its own: while disconnected fSampleRateValue is null too, and
    // a null value would otherwise pass for the sample rate.
    if (value == nullptr || value != fSampleRateValue)
    {
        AnalysisWindowFrame::SetValue(value, number);
        return;
    }
    if (!UsableRate(number))
        return;
    // The view's range in samples stays, so what is shown in seconds has to be worked out again. A
    // position of 4410 samples reads 0.1 s at 44100 Hz and 0.091875 s at 48000 Hz.
    fSampleRate = number;
    // Fields in samples do not depend on the rate. In seconds they need new numbers but keep their
    // incrementors and displays, hence false.
    if (InSeconds())
        ExpressHorizontalFields(false);
    GetXAxisLabels();
    GetYAxisLabels();
    RedrawRulerFields();
    RecalculateMeasurement();
}

// ---- horizontal units

float ScopeWindow::ToFieldUnit(float samples) const
{
    return InSeconds() ? float(ConvertSamplesToSeconds(samples)) : samples;
}

// The reverse of ToFieldUnit, for values on their way from a horizontal field to the view: at
// 44100 Hz a field value of 0.1 s becomes 4410 samples.
float ScopeWindow::ToSamples(float fieldValue) const
{
    return InSeconds() ? float(ConvertSecondsToSamples(fieldValue)) : fieldValue;
}

// Rewrites the horizontal fields from the view's sample values. Pass true when the unit itself
// changed, so that stepping, dragging and text change with it, and false when only the rate did.
// Zoom is left out because it has no unit.
void ScopeWindow::ExpressHorizontalFields(bool newStrategies)
{
    AxisGroup& h = fAxes[kXAxis];
    const float lowest = ToFieldUnit(kLowestSampleOffset), highest = ToFieldUnit(kHighestSampleOffset);
    struct Setting
    {
        Quantity q;
        float value;
        float byDefault;
        bool hasDefault;
    };
    const Setting settings[3] = {
        {.q = kMin, .value = fView->GetXMin(), .byDefault = -kDefaultXSpan, .hasDefault = true},
        {.q = kMax, .value = fView->GetXMax(), .byDefault = kDefaultXSpan, .hasDefault = true},
        {.q = kPos, .value = fView->GetXPos(), .byDefault = 0, .hasDefault = false},
    };
    for (Setting const& s : settings)
    {
        AnalysisToolsNumericField* field = h.fields[s.q].get();
        // A field that BuildControls has not made yet is passed over.
        if (field == nullptr)
            continue;
        if (newStrategies)
        {
            if (InSeconds())
            {
                field->TransferIncrementor(new IncrementorTime);
                field->TransferMouseTrackWarper(new MouseTrackWarperTime(&fZoomSource));
                field->TransferStringDisplay(new StringDisplayTimeNumericField);
            }
            else
            {
                field->TransferIncrementor(new IncrementorSample);
                field->TransferMouseTrackWarper(new MouseTrackWarperSample(&fZoomSource, 2));
                field->TransferStringDisplay(new StringDisplaySample);
            }
        }
        // The bounds go in first, so the value that follows is set against bounds in its own unit.
        field->SetBounds(lowest, highest);
        // The position's default is 0, which is the same in samples and seconds, so it needs no
        // conversion.
        if (s.hasDefault)
            field->SetDefault(ToFieldUnit(s.byDefault));
        field->SetValue(ToFieldUnit(s.value));
    }
}

// Reads one quantity in the unit its field shows: horizontal position and ends are converted, zoom
// and vertical values are not. Vertical values come from the top graph.
float ScopeWindow::AxisValue(Axis axis, Quantity q) const
{
    const bool x = axis == kXAxis;
    switch (q)
    {
    case kZoom:
        return x ? fView->GetXZoom() : fView->GetYZoom(true);
    case kPos:
        return x ? ToFieldUnit(fView->GetXPos()) : fView->GetYPos(true);
    case kMin:
        return x ? ToFieldUnit(fView->GetXMin()) : fView->GetYMin(true);
    case kMax:
        return x ? ToFieldUnit(fView->GetXMax()) : fView->GetYMax(true);
    }
    return 0;
}

// The counterpart of AxisValue: it takes a value in the field's unit and converts it, so callers
// must not convert horizontal values beforehand.
void ScopeWindow::SetAxisValue(Axis axis, Quantity q, float value)
{
    const bool x = axis == kXAxis;
    switch (q)
    {
    case kZoom:
        x ? fView->SetXZoom(value) : fView->SetYZoom(value);
        break;
    case kPos:
        x ? fView->SetXPos(ToSamples(value)) : fView->SetYPos(value);
        break;
    case kMin:
        x ? fView->SetXMin(ToSamples(value)) : fView->SetYMin(value);
        break;
    case kMax:
        x ? fView->SetXMax(ToSamples(value)) : fView->SetYMax(value);
        break;
    }
}

void ScopeWindow::RebuildAxisLabels(Axis axis)
{
    axis == kXAxis ? GetXAxisLabels() : GetYAxisLabels();
}

// ---- fields

bool ScopeWindow::NumericFieldChanged(NumericField* field, float value, unsigned long)
{
    // Without this test a null field would match the first control that has not been built. The
    // result tells whether the value was taken; false means it was refused or the field is not one
    // of these.
    if (field == nullptr)
        return false;
    for (Axis axis : {kXAxis, kYAxis})
    {
        AxisGroup& g = fAxes[axis];
        auto is = [&](Quantity q) { return field == g.fields[q].get(); };
        auto show = [&](Quantity q)
        {
            if (AnalysisToolsNumericField* f = g.fields[q].get())
                f->SetValue(AxisValue(axis, q));
        };
        // A changed horizontal range can put a ruler outside the view or back inside, which
        // changes the arrows in the ruler fields' text, so they are redrawn.
        auto after = [&]
        {
            RebuildAxisLabels(axis);
            if (axis == kXAxis)
                RedrawRulerFields();
        };
        // Zoom and position decide both ends of the range, so minimum and maximum are read back
        // from the view afterwards. The edited field itself is not set again.
        if (is(kZoom) || is(kPos))
        {
            SetAxisValue(axis, is(kZoom) ? kZoom : kPos, value);
            show(kMin);
            show(kMax);
            after();
            return true;
        }
        if (is(kMin) || is(kMax))
        {
            // The smallest span is compared in the view's unit: samples or full scale.
            const bool minimum = is(kMin);
            const bool x = axis == kXAxis;
            const float v = x ? ToSamples(value) : value;
            const float span = x ? kMinHorizontalSpan : kMinVerticalSpan;
            const float lo = x ? fView->GetXMin() : fView->GetYMin(true);
            const float hi = x ? fView->GetXMax() : fView->GetYMax(true);
            // The comparisons are negated so that NaN is refused as well. If hi were 1000 and the
            // span 10, a new minimum of 989 would pass and 990 would not.
            if (minimum ? !(v < hi - span) : !(v > lo + span))
                return false;
            // The field's own value is passed, not v, because SetAxisValue does the conversion to
            // samples itself.
            SetAxisValue(axis, minimum ? kMin : kMax, value);
            show(kZoom);
            show(kPos);
            after();
            return true;
        }
    }
    if (field == fAxesField.get())
        fView->SetAxesBrightness(value);
    else if (field == fLevelField.get())
        fView->SetTriggerValue(value);
    else if (field == fHoldoffField.get())
        fView->SetTriggerHoldoffSeconds(double(value));
    else if (field == fLeftRuler.get() || field == fRightRuler.get())
    {
        // The edited ruler is taken from the argument and the other one from its field. The two
        // may cross: the measurement uses the distance between them, not their order.
        const float a = field == fLeftRuler.get() ? value : fLeftRuler->GetValue();
        const float b = field == fRightRuler.get() ? value : fRightRuler->GetValue();
        fView->SetRulerPositions(a, b);
        RecalculateMeasurement(a, b);
    }
    else
        return false;
    return true;
}

// ---- buttons and captions

void ScopeWindow::ApplyTriggerBox(TriggerBox box, bool on)
{
    FFTProcessor::TriggerInfo& t = fView->fTrigger;
    switch (box)
    {
    case kTriggerLeftBox:
        t.fOnLeft = on;
        break;
    case kTriggerRightBox:
        t.fOnRight = on;
        break;
    case kTriggerPosBox:
        t.fOnPositive = on;
        break;
    case kTriggerNegBox:
        t.fOnNegative = on;
        break;
    case kTriggerMagBox:
        fView->SetTriggerOnMagnitude(on);
        break;
    }
}

void ScopeWindow::ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long modifiers)
{
    if (button == nullptr)
        return;
    if (button == fShowRulerBox.get())
    {
        // Pressed while off counts as on, so the rulers appear at mouse-down and the release to on
        // keeps them. Pressed while on gives false and hides them just as early.
        ShowMeasureTool(state == kBtnStateOn || state == kBtnStatePressedWhileOff ||
                        state == kBtnStateDisabledOn);
        return;
    }
    for (size_t i = 0; i < fTriggerBoxes.size(); ++i)
        if (button == fTriggerBoxes[i].get())
        {
            // The flag follows the box at mouse-down; the release changes nothing.
            if (state == kBtnStatePressedWhileOff || state == kBtnStatePressedWhileOn)
                ApplyTriggerBox(TriggerBox(i), state == kBtnStatePressedWhileOff);
            return;
        }
    AnalysisWindowFrame::ButtonStateChanged(button, state, modifiers);
}

void ScopeWindow::DoClick(TextView* view, Zorbine::Point const& p, unsigned long modifiers, bool doubleClick)
{
    if (view == nullptr)
        return;
    // A point inside the box, in the box's own coordinates. The click position p belongs to the
    // caption and would mean nothing to the box.
    const Zorbine::Point corner{2, 2};
    if (view == fShowRulerCaption.get())
    {
        fShowRulerBox->DoClick(corner, modifiers, doubleClick);
        return;
    }
    for (size_t i = 0; i < fTriggerCaptions.size(); ++i)
        if (view == fTriggerCaptions[i].get())
        {
            fTriggerBoxes[i]->DoClick(corner, modifiers, doubleClick);
            return;
        }
    AnalysisWindowFrame::DoClick(view, p, modifiers, doubleClick);
}

// A click on a caption was passed on to its box as a press, so the release has to go to the same
// box to end that press.
void ScopeWindow::DoMouseUp(TextView* view, unsigned long modifiers)
{
    if (view == nullptr)
        return;
    if (view == fShowRulerCaption.get())
        fShowRulerBox->DoMouseUp(modifiers);
    for (size_t i = 0; i < fTriggerCaptions.size(); ++i)
        if (view == fTriggerCaptions[i].get())
            fTriggerBoxes[i]->DoMouseUp(modifiers);
}

// ---- the window's own mouse handling

void ScopeWindow::DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick)
{
    AnalysisWindowFrame::DoClick(p, modifiers, doubleClick);
    if (fLight == nullptr || fPanel == nullptr)
        return;
    // The light's rectangle is relative to the panel, while p is in the window's coordinates, so
    // the two origins are added: a panel at x = 600 and a light at 90 give a left edge of 690.
    const Zorbine::Rect panel = fPanel->GetRect(), light = fLight->GetRect();
    const float left = panel.x + light.x, top = panel.y + light.y;
    if (light.width > 0 && light.height > 0 && p.x >= left && p.x <= left + light.width && p.y >= top &&
        p.y <= top + light.height)
        fView->SetTriggerButtonDown(true);
}

void ScopeWindow::DoTrack(Zorbine::Point const& p, unsigned long)
{
    // The drag offset turns the pointer position back into a window size. Resize then holds the
    // size to the minimum, however far the pointer goes.
    if (fTracking)
        Resize(Zorbine::Size{p.x + fDragOffset.width, p.y + fDragOffset.height});
}

// ---- layout

void ScopeWindow::Resize(Zorbine::Size size)
{
    const Zorbine::Size minimum = GetMinimumSize();
    size.width = size.width >= minimum.width ? size.width : minimum.width; // a NaN takes the minimum
    size.height = size.height >= minimum.height ? size.height : minimum.height;
    AnalysisWindowFrame::Resize(size);
}

// Works from the view's rectangle, so the view must already have its new size. The zoom and
// position fields are tested because they may not have been built yet. PlaceMeters gets false, as
// a resize changes neither which meters show nor their colours.
void ScopeWindow::ResizeSpecifics()
{
    AxisGroup& h = fAxes[kXAxis];
    if (h.fields[kZoom] != nullptr)
        h.fields[kZoom]->SetValue(fView->GetXZoom());
    if (h.fields[kPos] != nullptr)
        h.fields[kPos]->SetValue(ToFieldUnit(fView->GetXPos()));
    GetXAxisLabels();
    GetYAxisLabels();
    PlaceMeters(false);
    PlaceRulerFields();
}

void ScopeWindow::PlaceRulerFields()
{
    const Zorbine::Rect f = Normalised(fView->GetRect());
    const float needed = fLeftRuler->GetDimensions().width + fRightRuler->GetDimensions().width +
                         fReadout->GetDimensions().width;
    // The fields show only when the rulers are switched on and both fields and the readout fit
    // next to each other with room to spare. They are moved even when hidden, so they are in place
    // when they next appear.
    const bool show = f.width > needed && fView->GetShowRuler();
    fLeftRuler->ShowHide(show);
    fRightRuler->ShowHide(show);
    fLeftRuler->MoveTo(f.x, f.y - kRulerGap);
    fRightRuler->MoveTo(f.x + f.width - kRulerFieldSize.width, f.y - kRulerGap);
    fReadout->MoveTo(f.x + (f.width - kReadoutSize.width) / 2, f.y - kRulerGap);
}

// Puts the meters just right of the view, each as high as its graph. Graph rectangles are relative
// to the view, so the view's own y is added. With showAndColour false only position and size
// change.
void ScopeWindow::PlaceMeters(bool showAndColour)
{
    const Zorbine::Rect f = Normalised(fView->GetRect());
    const Zorbine::Rect a = Normalised(fView->GetGraphRect(true)), b = Normalised(fView->GetGraphRect(false));
    const Zorbine::Rect p{f.x + f.width + kMeterGap, f.y + a.y, kMeterWidth, a.height};
    const Zorbine::Rect q{f.x + f.width + kMeterGap, f.y + b.y, kMeterWidth, b.height};
    auto place = [](ScopeLevelMeter& meter, Zorbine::Rect const& r)
    {
        meter.MoveTo(r.x, r.y);
        meter.SetDimensions(r.width, r.height);
    };
    switch (fViewMenu.current)
    {
    case kViewLeftItem:
    case kViewRightItem:
    case kViewAddItem:
    case kViewSubtractItem:
        // These modes have a single graph, so the left meter alone stands beside it and the right
        // one is hidden.
        place(*fLeftMeter, p);
        if (showAndColour)
        {
            fLeftMeter->ShowHide(true);
            fRightMeter->ShowHide(false);
            fLeftMeter->SetColor(kRGBAWhite);
        }
        break;
    case kViewSplitScreenItem:
        place(*fLeftMeter, p);
        place(*fRightMeter, q);
        if (showAndColour)
            for (ScopeLevelMeter* m : {fLeftMeter.get(), fRightMeter.get()})
            {
                m->ShowHide(true);
                m->SetColor(kRGBAWhite);
            }
        break;
    case kViewSharedItem:
        place(*fLeftMeter, p);
        // Both traces share one graph here, so the second meter stands 9 pixels right of the first
        // at the same height. The colours tell the two apart, and the other modes set them back to
        // white.
        place(*fRightMeter, Zorbine::Rect{p.x + kSharedMeterPitch, p.y, p.width, p.height});
        if (showAndColour)
        {
            fLeftMeter->ShowHide(true);
            fRightMeter->ShowHide(true);
            fLeftMeter->SetColor(kScopeTraceGreen);
            fRightMeter->SetColor(kScopeTraceRed);
        }
        break;
    default:
        break;
    }
}

// ---- menus

void ScopeWindow::MenuItemChosen(Menu& menu, int32_t item)
{
    // Menus are told apart by address, so the argument must be the member itself and not a copy. A
    // menu that is not among these four changes nothing here.
    if (&menu == &fViewMenu)
        ItemSelectedViewMenu(item);
    else if (&menu == &fTimeUnitsMenu)
        ItemSelectedTimeUnitsMenu(item);
    else if (&menu == &fStabilizeMenu)
        ItemSelectedStabilizationMenu(item);
    else if (&menu == &fTriggerMenu)
        ItemSelectedTriggerMenu(item);
}

void ScopeWindow::ItemSelectedViewMenu(int32_t item)
{
    ChooseItem(fViewMenu, item);
    // The unsigned cast turns a negative item into a huge number, so one test covers both ends: -1
    // becomes 4294967295 and falls back to the left view. Menu items and view modes must keep the
    // same numbering.
    const auto mode =
        static_cast<uint32_t>(item) <= kViewSubtractItem ? ScopeView::eViewMode(item) : ScopeView::kViewLeft;
    fView->SetViewMode(mode);
    PlaceMeters(true);
    if (fLevelField != nullptr && item >= kViewLeftItem && item <= kViewSubtractItem)
    {
        // The sum or difference of two full-scale channels can reach 2, a single channel only 1,
        // so the trigger level's bounds follow the mode.
        const float limit = item >= kViewAddItem ? 2.0f : 1.0f;
        fLevelField->SetBounds(-limit, limit);
    }
    GetYAxisLabels();
}

void ScopeWindow::ItemSelectedHorizontalMenu(int32_t item)
{
    SelectAxisMode(kXAxis, item);
}

void ScopeWindow::ItemSelectedVerticalMenu(int32_t item)
{
    SelectAxisMode(kYAxis, item);
}

void ScopeWindow::ItemSelectedTimeUnitsMenu(int32_t item)
{
    ChooseItem(fTimeUnitsMenu, item);
    ExpressHorizontalFields(true);
    // The view must know the unit before the lines below run, since both the labels and the ruler
    // texts ask it whether to show samples.
    fView->SetTimeUnitToSamples(item == kSamplesItem);
    GetXAxisLabels();
    GetYAxisLabels();
    RedrawRulerFields();
}

void ScopeWindow::ItemSelectedStabilizationMenu(int32_t item)
{
    ChooseItem(fStabilizeMenu, item);
    const auto method = item == kStabilizeType1Item   ? FFTProcessor::kStabilizeType1
                        : item == kStabilizeType2Item ? FFTProcessor::kStabilizeType2
                                                      : FFTProcessor::kStabilizeNone;
    fView->SetStabilizeMethod(method);
}

void ScopeWindow::ItemSelectedTriggerMenu(int32_t item)
{
    ChooseItem(fTriggerMenu, item);
    // The item number is itself the trigger mode; a number outside the menu's triggered items
    // switches the trigger off with 0.
    fView->fTrigger.fMode = item >= kTriggerAutoItem && item <= kTriggerSingleSweepItem ? item : 0;
}

// Rebuilds the horizontal mode menu with the time units as a submenu. The submenu is kept and
// refilled, so it has to be cleared first or its items would appear twice.
void ScopeWindow::RebuildHorizontalMenu()
{
    Menu& h = fAxes[kXAxis].mode;
    fTimeUnitsMenu.menu->Clear();
    RebuildMenu(h);
    h.menu->AppendSeparator();
    h.menu->AppendSubMenu(Zorbine::LookupString("TimeUnits"), fTimeUnitsMenu.menu.get());
    for (int32_t item : {kSecondsItem, kSamplesItem})
    {
        const unsigned short index =
            fTimeUnitsMenu.menu->AppendItem(fTimeUnitsMenu.texts[item], uint32_t(item));
        fTimeUnitsMenu.menu->EnableItem(index, true);
        if (item == fTimeUnitsMenu.current)
            fTimeUnitsMenu.menu->SetCurrentItem(index);
    }
}

// ---- measurement

UString ScopeWindow::GetRulerStringSamples(float samples) const
{
    // The fraction is dropped, so 12.9 shows as 12. A value that is not finite shows as 0, because
    // converting it to long is undefined.
    return NumToUString(std::isfinite(samples) ? long(samples) : 0, kDecimalFormat);
}

UString ScopeWindow::GetRulerStringSeconds(float seconds) const
{
    const double magnitude = std::fabs(double(seconds));
    size_t unit = 0;
    float x = seconds;
    // Picks the largest unit in which the number is at least 1: 0.0025 becomes 2.50 with the ms
    // suffix. Zero and anything below a nanosecond stay in seconds and print as 0.00.
    if (magnitude < 1)
    {
        if (magnitude >= 0.001)
        {
            unit = 1;
            x = seconds * 1000.0f;
        }
        else if (magnitude >= 0.000001)
        {
            unit = 2;
            x = seconds * 1000000.0f;
        }
        else if (magnitude >= 0.000000001)
        {
            unit = 3;
            x = seconds * 1000000000.0f;
        }
    }
    UString text = Printed("%.2f", double(x));
    return text.append(fSuffixes[unit]);
}

// A period of 0.002 s gives 500.0 Hz and one of 0.0005 s gives 2.00 kHz. A zero period makes f
// infinite, which takes the kHz branch, as NaN does.
UString ScopeWindow::GetRulerStringFrequency(float period)
{
    const float f = 1.0f / period;
    if (f >= 1000 || std::isnan(f))
        return Printed("%.2f kHz", double(f / 1000), 16);
    return Printed("%.1f Hz", double(f), 16);
}

// Half a second gives 120.00 bpm. Results below 1 or from 1000 upwards give an empty string, which
// the caller leaves out of the text; infinity and NaN fail the comparisons and end there too.
UString ScopeWindow::GetRulerStringBPM(float period)
{
    const float b = 60.0f / period;
    if (b >= 1 && b < 1000)
        return Printed("%.2f bpm", double(b), 16);
    return UString();
}

// Builds the readout from the distance between two positions in samples, in either order. At 44100
// Hz, rulers at 0 and 4410 give 100.00 ms, 4410 samples, 10.0 Hz and 600.00 bpm, joined by commas.
void ScopeWindow::RecalculateMeasurement(float a, float b)
{
    const float d = std::fabs(b - a);
    const auto t = float(ConvertSamplesToSeconds(d));
    const UString blank(" ", UString::kMacRomanEncoding), comma(", ", UString::kMacRomanEncoding);
    UString text = Zorbine::LookupString("delta=");
    text.append(blank).append(GetRulerStringSeconds(t)).append(comma).append(GetRulerStringSamples(d));
    text.append(blank)
        .append(Zorbine::LookupString("samples"))
        .append(comma)
        .append(GetRulerStringFrequency(t));
    // The note namer is optional and may answer with an empty string, which adds nothing. When
    // both rulers coincide, t is 0 and it receives an infinite frequency.
    if (fNoteNamer)
    {
        const UString note = fNoteNamer(1.0 / double(t));
        if (!note.empty())
            text.append(comma).append(note);
    }
    const UString bpm = GetRulerStringBPM(t);
    if (!bpm.empty())
        text.append(comma).append(bpm);
    fReadout->SetText(text);
}

void ScopeWindow::RecalculateMeasurement()
{
    RecalculateMeasurement(fLeftRuler->GetValue(), fRightRuler->GetValue());
}

// Takes the positions from the view after a ruler has moved there. The view already has them, so
// only the fields and the readout are brought up to date.
void ScopeWindow::RulersChanged(float low, float high)
{
    fLeftRuler->SetValue(low);
    fRightRuler->SetValue(high);
    RecalculateMeasurement();
}

// Writes the text of the two ruler fields and returns an empty string for other fields. An arrow
// in front means the ruler lies left of the visible range, one behind means right of it, so a
// ruler out of sight can still be found.
UString ScopeWindow::ConvertToString(NumericField* field, float value)
{
    if (field == nullptr || (field != fLeftRuler.get() && field != fRightRuler.get()))
        return UString();
    const UString blank(" ", UString::kMacRomanEncoding);
    UString text;
    if (field->GetValue() < fView->GetXMin())
        text.append(Zorbine::LookupString("leftArrow")).append(blank);
    text.append(fView->GetTimeUnitIsSamples() ? GetRulerStringSamples(value)
                                              : GetRulerStringSeconds(float(ConvertSamplesToSeconds(value))));
    if (field->GetValue() > fView->GetXMax())
        text.append(blank).append(Zorbine::LookupString("rightArrow"));
    return text;
}

void ScopeWindow::ShowMeasureTool(bool show)
{
    // The view is told first, because PlaceRulerFields asks it whether the ruler fields should
    // show.
    fView->SetShowRuler(show);
    fReadout->ShowHide(show);
    PlaceRulerFields();
}

// The fields' values have not changed, but their text also depends on the unit, the rate and the
// visible range, so the redraw has to be asked for.
void ScopeWindow::RedrawRulerFields()
{
    fLeftRuler->Inval();
    fRightRuler->Inval();
}

// ---- labels

UString ScopeWindow::ConvertLabelToStringSeconds(double value, double step, unsigned long digits) const
{
    const double magnitude = std::fabs(value);
    size_t unit = 0;
    double scale = 1;
    // The unit follows the value, not the step, so labels on one axis may differ in unit: with a
    // step of 0.5 s, one label reads 500ms and the next is in seconds.
    if (magnitude < 1)
    {
        if (magnitude >= 0.001)
            unit = 1, scale = 1e3;
        else if (magnitude >= 0.000001)
            unit = 2, scale = 1e6;
        else if (magnitude >= 0.000000001)
            unit = 3, scale = 1e9;
    }
    // Value and step are scaled together, so the test below judges the step in the unit shown. A
    // step of 0.001 s becomes 1 for a label in ms, and such labels need no decimals.
    value *= scale;
    step *= scale;
    UString text = step >= 1 ? Printed("%.0f", std::trunc(std::isfinite(value) ? value : 0))
                             : ConvertLabelToString(value, step, digits);
    return text.append(fSuffixes[unit]);
}

void ScopeWindow::GetXAxisLabelsSamples(std::vector<AxisLabel>& labels, unsigned long maxLabels) const
{
    labels.clear();
    const double lo = fView->GetXMin(), hi = fView->GetXMax();
    // Written so that a NaN end also stops here, before the logarithm in LabelStep; the list is
    // then empty.
    if (!(hi > lo))
        return;
    double f = 0;
    // Factors below 1 give steps larger than the base. A range of 9000 with 8 labels allowed has r
    // = 9: factor 1 needs more than 9 and fails, 0.5 needs more than 4.5, so the step is 1000 /
    // 0.5 = 2000.
    const double step = LabelStep(hi - lo, maxLabels, {10, 5, 2, 1, 0.5, 0.2, 0.1}, &f);
    double start = 0;
    const long count = LabelCount(lo, hi, step, start);
    for (long i = 0; i <= count; ++i)
    {
        const double value = start + double(i) * step;
        labels.push_back(
            AxisLabel{float(value), fView->XToPixel(float(value)), ConvertLabelToString(value, step, 1)});
    }
}

// Chooses the steps in seconds but stores each label's value in samples, the unit the view uses
// for positions. The step goes back to the caller, which compares it with its finer grid; it is 0
// when the range is empty.
void ScopeWindow::GetXAxisLabelsSeconds(std::vector<AxisLabel>& labels, unsigned long maxLabels,
                                        double& step) const
{
    labels.clear();
    const double lo = ConvertSamplesToSeconds(fView->GetXMin()),
                 hi = ConvertSamplesToSeconds(fView->GetXMax());
    step = 0;
    if (!(hi > lo))
        return;
    double f = 0;
    // If none of the factors fits, the step is the base itself. The range is less than ten times
    // its base, so even then the labels stay few.
    step = LabelStep(hi - lo, maxLabels, {10, 5, 2}, &f);
    double start = 0;
    const long count = LabelCount(lo, hi, step, start);
    for (long i = 0; i <= count; ++i)
    {
        // Rounds to a whole multiple of the step, which removes small floating-point errors, so
        // the label at the origin is zero and not a tiny number with a suffix of its own.
        const double t = std::round((double(i) * step + start) / step) * step;
        const auto value = float(ConvertSecondsToSamples(t));
        labels.push_back(AxisLabel{value, fView->XToPixel(value), ConvertLabelToStringSeconds(t, step, 1)});
    }
}

// Appends to the list without clearing it, so the caller must hand over an empty one.
void ScopeWindow::GetYAxisLabels(std::vector<AxisLabel>& labels, unsigned long maxLabels, bool topGraph) const
{
    const double lo = fView->GetYMin(topGraph), hi = fView->GetYMax(topGraph);
    if (!(hi > lo))
        return;
    double f = 0;
    const double step = LabelStep(hi - lo, maxLabels, {10, 4, 2, 1}, &f);
    // Factor 4 gives quarter steps, which need two decimals. For -1 to 1 with 10 labels allowed, r
    // = 2 and 4 needs more than 8, so the step is 0.25.
    const unsigned long digits = f == 4 ? 2 : 1;
    double start = 0;
    const long count = LabelCount(lo, hi, step, start);
    for (long i = 0; i <= count; ++i)
    {
        const double value = start + double(i) * step;
        labels.push_back(AxisLabel{float(value), fView->YToPixel(float(value), topGraph),
                                   ConvertLabelToString(value, step, digits)});
    }
}

void ScopeWindow::GetXAxisLabels()
{
    // One label for each 50 pixels: a view 620 wide allows 12. A negative width is raised to 0
    // first, since it could not be converted to an unsigned number.
    const auto maxLabels =
        static_cast<unsigned long>(std::max(0.0f, fView->GetDimensions().width / kXLabelPitch));
    std::vector<AxisLabel>& labels = fLabels[kXAxis];
    double step = 0;
    const bool samples = fView->GetTimeUnitIsSamples();
    if (samples)
        GetXAxisLabelsSamples(labels, maxLabels);
    else
        GetXAxisLabelsSeconds(labels, maxLabels, step);
    const Zorbine::Rect f = Normalised(fView->GetRect());
    std::vector<float> grid;
    for (size_t i = 0; i < labels.size(); ++i)
    {
        // Centres the label on its position, then rounds to half a pixel by doubling first: 10.3
        // becomes 20.6, then 21, then 10.5.
        const float x = std::round(2 * (f.x + labels[i].pixel - kScopeXLabelSize.width / 2)) / 2;
        PlaceLabelView(kXAxis, i, Zorbine::Point{x, f.y + f.height}, kScopeXLabelSize,
                       Zorbine::kTextAlignCenter);
        // Labels beyond the permitted sample offsets keep their text but add no grid line.
        if (labels[i].value >= kLowestSampleOffset && labels[i].value <= kHighestSampleOffset)
            grid.push_back(labels[i].value);
    }
    // Label views are reused, so those left from a longer list must be hidden or old numbers would
    // stay on screen.
    HideLabelViewsFrom(kXAxis, labels.size());
    // Finer lines near the trigger point.
    if (samples)
        for (int i = -10; i <= 10; ++i)
            grid.push_back(float(100 * i));
    else
    {
        const double rate = std::clamp(fSampleRate, 0.0, 4294967295.0);
        // Twenty lines run from -0.02 s to 0.018 s. At the higher rates the spacing in seconds
        // shrinks so that it stays alike in samples: 0.002 s at 48000 Hz and 0.001 s at 96000 Hz
        // are both 96 samples.
        float first = -0.02f, lineStep = 0.002f;
        switch (ConvertSampleRateToSampleRateMode(static_cast<unsigned long>(rate)))
        {
        case VardexFX::kSampleRate88200:
        case VardexFX::kSampleRate96000:
            first = -0.01f, lineStep = 0.001f;
            break;
        case VardexFX::kSampleRate176400:
        case VardexFX::kSampleRate192000:
            first = -0.005f, lineStep = 0.0005f;
            break;
        default:
            break;
        }
        // A label step of 0.005 s is not a multiple of 0.002 s, so the fine lines would not line
        // up with the labels and are left out. They are also left out when the labels are already
        // closer together than the fine lines.
        const bool skip = lineStep == 0.002f && step == 0.005;
        if (!skip && step >= double(lineStep))
            for (int i = 0; i < 20; ++i)
                grid.push_back(float(ConvertSecondsToSamples(first + float(i) * lineStep)));
    }
    fView->SetXAxisTicks(grid);
}

void ScopeWindow::GetYAxisLabels()
{
    const Zorbine::Rect f = Normalised(fView->GetRect());
    struct List
    {
        bool top;
        std::vector<AxisLabel>* labels;
    };
    // Both lists are emptied here because the filler only appends. Outside the split view the
    // second list then stays empty, and the loop at the end hides its views.
    fLabels[kYAxis].clear();
    fBottomLabels.clear();
    const bool split = fView->GetViewMode() == ScopeView::kViewSplitScreen;
    for (List list : {List{true, &fLabels[kYAxis]}, List{false, &fBottomLabels}})
    {
        const Zorbine::Rect g = Normalised(fView->GetGraphRect(list.top));
        if (list.top || split)
            GetYAxisLabels(*list.labels, static_cast<unsigned long>(std::max(0.0f, g.height / kYLabelPitch)),
                           list.top);
        for (size_t i = 0; i < list.labels->size(); ++i)
        {
            const AxisLabel& label = (*list.labels)[i];
            // The label ends 2 pixels left of the view. Subtracting 7, half of the label's height
            // of 14, centres it on its position.
            const Zorbine::Point at{f.x - kScopeYLabelSize.width - 2, std::round(f.y + label.pixel - 7)};
            TextView* view = nullptr;
            if (list.top)
                view = PlaceLabelView(kYAxis, i, at, kScopeYLabelSize, Zorbine::kTextAlignRight);
            else
            {
                // The second graph's labels: the same look as the first's.
                if (fBottomLabelViews.size() <= i)
                    fBottomLabelViews.resize(i + 1);
                // A view is made the first time its index is needed and reused afterwards, so
                // font, colour and alignment are set only once.
                if (fBottomLabelViews[i] == nullptr)
                {
                    fBottomLabelViews[i] = std::make_unique<TextView>();
                    TextView& v = *fBottomLabelViews[i];
                    v.PlaceInView(this, at);
                    v.SetDimensions(kScopeYLabelSize);
                    v.SetFont(Zorbine::kFontBoldCondensedLocalizable, 11);
                    v.SetColor(kRGBABlack70);
                    v.SetAlignment(Zorbine::kTextAlignRight);
                }
                view = fBottomLabelViews[i].get();
                view->MoveTo(at);
                // A reused view may have been hidden by an earlier pass, so it is shown again
                // before the test below decides.
                view->ShowHide(true);
                view->SetText(label.text);
            }
            // Hides a label that would stick out above or below its graph, where it could run into
            // the labels of the other graph. This has to follow the placing, which shows the view.
            if (at.y < f.y + g.y || at.y + kScopeYLabelSize.height > f.y + g.y + g.height)
                view->ShowHide(false);
        }
        if (list.top)
            HideLabelViewsFrom(kYAxis, list.labels->size());
        else
            for (size_t i = list.labels->size(); i < fBottomLabelViews.size(); ++i)
                fBottomLabelViews[i]->ShowHide(false);
    }
}

// ---- drawing

std::vector<AnalysisWindowFrame::OutlineGroup> ScopeWindow::OutlineGroups()
{
    // Each group names its caption, a control at its right and its lowest field. If a control is
    // moved or added at a group's edge, the entry here has to follow it.
    return {
        {fViewCaption.get(), fPause.get(), fAxesField.get()},
        {fAxes[kXAxis].title.get(), fAxes[kXAxis].mode.button.get(), fAxes[kXAxis].fields[kPos].get()},
        {fAxes[kYAxis].title.get(), fAxes[kYAxis].mode.button.get(), fAxes[kYAxis].fields[kMin].get()},
        {fTriggerCaption.get(), fLight.get(), fHoldoffField.get()},
    };
}
