/*
 * Runs a window that plots one signal against another: a control panel is built around a
 * ScopeViewXY, which holds the axis ranges, brightness, tail values and drawing modes, while the
 * menus hold the chosen items. The constructor creates the view, reads the device's stored
 * settings into view and menus, and builds the fields after that, so they open on the values in
 * effect. Later menu choices and field changes go through handlers to the view. Labels, ticks and
 * meters are computed from the view's current rectangles and ranges, so they have to be rebuilt
 * after those change. The destructor saves before the view goes away.
 */
#include "hub/ScopeWindowXY.h"

#include "hub/KQEQAnalysisController.h"
#include "hub/PauseButton.h"
#include "hub/ScopeParts.h"
#include "hub/WindowSettings.h"

#include "analysis/AnalysisConstants.h"
#include "controls/ConsoleSkin.h"
#include "analysis/NumericFieldStrategies.h"
#include "analysis/ScopeStatusNotification.h"

#include "model/Device.h"

#include "Prefs/Preference.h"
#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kScopeXYLabelSpacing = 40; // pixels a label needs along an axis
constexpr Zorbine::Size kXYXLabelSize{50, 14};
constexpr Zorbine::Size kXYYLabelSize{40, 14};

// These values index fPersistence and also match the order of the captions in the constructor,
// which are placed by index at 15-pixel steps; reordering them here would put captions beside the
// wrong fields.
enum PersistenceField
{
    kLength = 0,
    kDecay = 1,
    kWarp = 2
};

using namespace WindowSettings;

// The bounds of the fields a stored setting goes into: a stored value is taken into them (one
// that is not a number is not taken at all).
constexpr Bounds kRangeBounds{-2, 2};
// These limits match the ones given to the corresponding fields in the constructor, so a stored
// value cannot lie outside what its field accepts. Change both together.
constexpr Bounds kBrightnessBounds{0, 1};
constexpr Bounds kDecayBounds{0, 1};
constexpr Bounds kWarpBounds{-1, 1};

} // namespace

UString ScopeWindowXY::Title(UString const& deviceName)
{
    UString title = Zorbine::LookupString(kTitleKey);
    title.append(Key(" - "));
    return title.append(deviceName);
}

ScopeWindowXY::ScopeWindowXY(Zorbine::RequestHandler* parentHandler, Zorbine::View* parent,
                             Zorbine::Size size, Device* device, WindowManagerClient* windowManager,
                             KQEQAnalysisController* controller)
    : AnalysisWindowFrame(parentHandler, parent, size, device, windowManager, controller)
{
    fView = std::make_unique<ScopeViewXY>(device, this, controller);
    BuildAround(fView.get());
    fView->SetRulerReadout(this);
    // The view gets plain pointers to the meters and does not own them; the destructor takes them
    // back by passing null.
    fView->SetScopeLevelMeters(fHorizontalMeter.get(), fVerticalMeter.get());
    fView->SetCorrelationLevelMeter(fCorrelationMeter.get());

    // Defaults come first because ReadSettings overwrites a menu's item just when a stored one is
    // found.
    fViewMenu.current = kScatterItem;
    fColorMenu.current = kColorItem;
    fAxes[kXAxis].mode.current = kZoomOffset;
    fAxes[kYAxis].mode.current = kZoomOffset;
    if (fDevice != nullptr)
    {
        // Preferences are opened under the device's UID, which keeps the settings of different
        // devices apart. With a null device the defaults above stand.
        Zorbine::Preference prefs(fDevice->GetDeviceUID());
        ReadSettings(prefs);
    }

    BuildPanel();
    // The View group.
    AddLabel(fViewTitle, Zorbine::LookupString("View"), {20, 0});
    AddPauseButton({90, 2});
    AddChannelCaption("X", "Y", {15, 15}, {15, 30});
    AddMenu(fViewMenu, {{kLineItem, "Line"}, {kScatterItem, "Scatter"}}, {20, 48}, true, {30, 45});
    AddMenu(fColorMenu, {{kGrayscaleItem, "Grayscale"}, {kColorItem, "Color"}}, {20, 62}, true, {30, 60});
    // ReadSettings puts the colour mode in the menu but not in the view; this call carries it
    // over.
    ItemSelectedColorMenu(fColorMenu.current);
    RebuildMenu(fColorMenu);
    AddLabel(fAxesLabel, Zorbine::LookupString("Axes"), {15, 77});
    AddField(fBrightness, {52, 77}, fView->GetAxesBrightness(), 1, 0, 1, new IncrementorPercentage,
             new MouseTrackWarperPercentage, new StringDisplayPercentage);

    // The axis groups: zoom above position, and minimum and maximum on the same two places.
    auto axisFields = [&](Axis axis, Zorbine::Point upper, Zorbine::Point lower)
    {
        AxisGroup& g = fAxes[axis];
        const bool x = axis == kXAxis;
        AddField(g.fields[kZoom], upper, AxisValue(axis, kZoom), 1, 0.5f, 100, new IncrementorZoom,
                 new MouseTrackWarperZoom, new StringDisplayZoom);
        AddField(g.fields[kPos], lower, AxisValue(axis, kPos), 0, -1, 1, new IncrementorSignal,
                 new MouseTrackWarperSignal(0.001f), new StringDisplaySignal);
        // The two axes swap places here. Horizontally the minimum is the upper field and the
        // maximum the lower; vertically the maximum is on top, as on the plot itself: for the Y
        // axis it lands at y 162 and the minimum at 176.
        AddField(g.fields[kMin], x ? upper : lower, AxisValue(axis, kMin), -1, -2, 2, new IncrementorSignal,
                 new MouseTrackWarperSignal(0.001f), new StringDisplaySignal);
        AddField(g.fields[kMax], x ? lower : upper, AxisValue(axis, kMax), 1, -2, 2, new IncrementorSignal,
                 new MouseTrackWarperSignal(0.001f), new StringDisplaySignal);
    };
    BuildAxisGroup(kXAxis, "Horizontal", {20, 100}, {90, 103}, {52, 112}, {52, 126});
    axisFields(kXAxis, {52, 112}, {52, 126});
    // The stored mode is applied after axisFields has created the four fields that share the two
    // places.
    SelectAxisMode(kXAxis, fAxes[kXAxis].mode.current);
    RebuildMenu(fAxes[kXAxis].mode);
    BuildAxisGroup(kYAxis, "Vertical", {20, 150}, {90, 153}, {52, 162}, {52, 176});
    axisFields(kYAxis, {52, 162}, {52, 176});
    SelectAxisMode(kYAxis, fAxes[kYAxis].mode.current);
    RebuildMenu(fAxes[kYAxis].mode);

    AddLabel(fPersistenceTitle, Zorbine::LookupString("Persistence"), {20, 200});
    AddField(fPersistence[kLength], {52, 215}, float(fView->fTailLength), 30000, 0,
             float(kScopeTotalNumSamples), new IncrementorSample, new MouseTrackWarperSample(nullptr, 10.0f),
             new StringDisplaySample);
    AddField(fPersistence[kDecay], {52, 230}, fView->fTailDecay, 0, 0, 1, new IncrementorSignal,
             new MouseTrackWarperSignal(0.01f), new StringDisplaySignal);
    AddField(fPersistence[kWarp], {52, 245}, fView->fTailWarp, 0, -1, 1, new IncrementorSignal,
             new MouseTrackWarperSignal(0.01f), new StringDisplaySignal);
    char const* persistenceKeys[3] = {"Length", "Decay", "Warp"};
    for (int i = 0; i < 3; ++i)
        AddLabel(fPersistenceLabels[size_t(i)], Zorbine::LookupString(persistenceKeys[i]),
                 {15, 215 + 15 * float(i)});

    // Applied near the end because it does more than set the mode: it also places, shows and
    // colours the meters and rebuilds the Y labels.
    ItemSelectedViewMenu(fViewMenu.current);
    RebuildMenu(fViewMenu);
    FinishBuilding();
}

// Saving comes first and belongs in this destructor: SaveSettings reads the ranges and tail values
// out of fView, which is already gone when the base class is destroyed. The meter pointers are
// then cleared so that the view keeps none that could outlive its meter.
ScopeWindowXY::~ScopeWindowXY()
{
    SaveAndUnregister();
    Disconnect();
    fView->SetScopeLevelMeters(nullptr, nullptr);
    fView->SetCorrelationLevelMeter(nullptr);
}

// The controller receives a plain pointer, so it has to be given null before fView is destroyed.
void ScopeWindowXY::RegisterView(bool registered)
{
    fController->SetScopeWindowXYView(registered ? fView.get() : nullptr);
}

// ---- settings

void ScopeWindowXY::ReadSettings(Zorbine::Preference& prefs)
{
    // The locals start from the view's own range, so they hold usable limits even where nothing is
    // stored.
    float xMin = fView->GetXMin(), xMax = fView->GetXMax(), yMin = fView->GetYMin(), yMax = fView->GetYMax();
    ReadRange(prefs, kPrefXYXMin, kPrefXYXMax, kRangeBounds, xMin, xMax);
    ReadRange(prefs, kPrefXYYMin, kPrefXYYMax, kRangeBounds, yMin, yMax);
    // Set in an order that never makes the range empty on the way.
    auto setRange = [](auto setMin, auto setMax, float lo, float hi, float oldHi)
    {
        // Relies on lo < hi. With a current range of -1 to 1 and a target of 1.2 to 1.8, setting
        // the minimum first would give 1.2 to 1, so the maximum goes first. For a target of -0.5
        // to 0.5 the minimum is below the old maximum and can go first.
        if (lo < oldHi)
        {
            setMin(lo);
            setMax(hi);
        }
        else
        {
            setMax(hi);
            setMin(lo);
        }
    };
    setRange([&](float v) { fView->SetXMin(v); }, [&](float v) { fView->SetXMax(v); }, xMin, xMax,
             fView->GetXMax());
    setRange([&](float v) { fView->SetYMin(v); }, [&](float v) { fView->SetYMax(v); }, yMin, yMax,
             fView->GetYMax());
    float brightness = 0;
    if (ReadFloat(prefs, kPrefXYAxesBrightness, kBrightnessBounds, brightness))
        fView->SetAxesBrightness(brightness);
    long mode = 0;
    if (prefs.GetNumericProperty(Key(kPrefXYHorizontalMode), mode))
        fAxes[kXAxis].mode.current = int32_t(mode);
    if (prefs.GetNumericProperty(Key(kPrefXYVerticalMode), mode))
        fAxes[kYAxis].mode.current = int32_t(mode);
    if (prefs.GetNumericProperty(Key(kPrefXYViewMode), mode))
        fViewMenu.current = int32_t(mode);
    if (prefs.GetNumericProperty(Key(kPrefXYColorMode), mode))
        fColorMenu.current = int32_t(mode);
    long length = 0;
    // The clamp has to come before the cast: a stored -5 becomes 0, whereas casting it directly to
    // an unsigned type would wrap to a huge length.
    if (prefs.GetNumericProperty(Key(kPrefXYPersistenceLength), length))
        fView->SetTailLength(static_cast<unsigned long>(std::clamp(length, 0L, long(kScopeTotalNumSamples))));
    float value = 0;
    if (ReadFloat(prefs, kPrefXYPersistenceDecay, kDecayBounds, value))
        fView->SetTailDecay(value);
    if (ReadFloat(prefs, kPrefXYPersistenceWarp, kWarpBounds, value))
        fView->SetTailWarp(value);
}

void ScopeWindowXY::SaveSettings(Zorbine::Preference& prefs) const
{
    const Zorbine::Size size = GetDimensions();
    // The size is stored as whole pixels, dropping any fraction. ReadSettings does not read it
    // back, since the constructor receives its size as an argument.
    prefs.SetNumericProperty(Key(kPrefXYWindowWidth), long(size.width));
    prefs.SetNumericProperty(Key(kPrefXYWindowHeight), long(size.height));
    prefs.SetFloatProperty(Key(kPrefXYXMin), fView->GetXMin());
    prefs.SetFloatProperty(Key(kPrefXYXMax), fView->GetXMax());
    prefs.SetFloatProperty(Key(kPrefXYYMin), fView->GetYMin(true));
    prefs.SetFloatProperty(Key(kPrefXYYMax), fView->GetYMax(true));
    prefs.SetFloatProperty(Key(kPrefXYAxesBrightness), fView->GetAxesBrightness());
    prefs.SetNumericProperty(Key(kPrefXYHorizontalMode), fAxes[kXAxis].mode.current);
    prefs.SetNumericProperty(Key(kPrefXYVerticalMode), fAxes[kYAxis].mode.current);
    prefs.SetNumericProperty(Key(kPrefXYViewMode), fViewMenu.current);
    prefs.SetNumericProperty(Key(kPrefXYColorMode), fColorMenu.current);
    prefs.SetNumericProperty(Key(kPrefXYPersistenceLength), long(fView->fTailLength));
    prefs.SetFloatProperty(Key(kPrefXYPersistenceDecay), fView->fTailDecay);
    prefs.SetFloatProperty(Key(kPrefXYPersistenceWarp), fView->fTailWarp);
}

// ---- the view's axes

float ScopeWindowXY::AxisValue(Axis axis, Quantity q) const
{
    return ViewAxis(*fView, axis, q);
}

void ScopeWindowXY::SetAxisValue(Axis axis, Quantity q, float value)
{
    SetViewAxis(*fView, axis, q, value);
}

void ScopeWindowXY::RebuildAxisLabels(Axis axis)
{
    axis == kXAxis ? GetXAxisLabels() : GetYAxisLabels();
}

// ---- labels

void ScopeWindowXY::GetAxisLabels(std::vector<AxisLabel>& out, unsigned long budget, bool vertical) const
{
    out.clear();
    // Labels cover full scale only, although an axis can run from -2 to 2. A range of 1.2 to 1.8
    // gives lo 1.2 and hi 1, a negative span, which must be turned away before the logarithm
    // below.
    const double lo = std::max(-1.0, double(vertical ? fView->GetYMin(true) : fView->GetXMin()));
    const double hi = std::min(1.0, double(vertical ? fView->GetYMax(true) : fView->GetXMax()));
    const double span = hi - lo;
    if (!(span > 0)) // no extent, or no overlap with the scale: no labels
        return;
    // The base is the largest power of ten not above the span, so r lies from 1 up to 10. Each
    // test compares the budget with the number of steps the span would hold. For a span of 2 the
    // base is 1 and r is 2: a budget of 10 fails 10 > 20 but passes 10 > 8, giving a step of 0.25
    // and nine labels from -1 to 1. If no test passes the step stays at the base whatever the
    // budget.
    const double base = std::pow(10.0, std::floor(std::log10(span)));
    const double r = span / base, n = double(budget);
    double step = base;
    unsigned long digits = 1;
    if (n > 10 * r)
        step = base / 10;
    else if (n > 4 * r)
    {
        // A quarter step such as 0.25 needs two digits, where 0.1, 0.5 and 1 need one.
        step = base / 4;
        digits = 2;
    }
    else if (n > 2 * r)
        step = base / 2;
    // Finds the multiples of the step inside the range. For -0.3 to 0.9 with a step of 0.25, first
    // is -0.25 and the last is 0.75, so count is 4 and the inclusive loop makes five labels.
    // Rounding the quotient keeps a result like 3.9999 from losing the last label.
    const double first = std::ceil(lo / step) * step;
    const long count = std::lround((std::floor(hi / step) * step - first) / step);
    for (long i = 0; i <= count; ++i)
    {
        // Multiplying from the first value avoids the error that repeated adding of the step would
        // pile up.
        const double value = first + double(i) * step;
        const float pixel = vertical ? fView->YToPixel(float(value), true) : fView->XToPixel(float(value));
        out.push_back(AxisLabel{float(value), pixel, ConvertLabelToString(value, step, digits)});
    }
}

void ScopeWindowXY::GetXAxisLabels()
{
    const float width = fView->GetDimensions().width;
    // A width of 400 gives a budget of 10. The floor at zero keeps a negative width from reaching
    // the unsigned cast.
    const auto budget = static_cast<unsigned long>(std::max(0.0f, width / kScopeXYLabelSpacing));
    std::vector<AxisLabel>& labels = fLabels[kXAxis];
    GetAxisLabels(labels, budget, false);
    const Zorbine::Rect v = fView->GetRect();
    std::vector<float> ticks;
    for (size_t i = 0; i < labels.size(); ++i)
    {
        // The label's pixel is relative to the view, so v.x is added and half the label width
        // taken off to centre it. The result is rounded to half pixels: 100.3 becomes 100.5.
        const float x = std::round((v.x + labels[i].pixel - kXYXLabelSize.width / 2) * 2) / 2;
        PlaceLabelView(kXAxis, i, Zorbine::Point{x, v.y + v.height}, kXYXLabelSize,
                       Zorbine::kTextAlignCenter);
        ticks.push_back(labels[i].value);
    }
    // Label views are kept by index between rebuilds, so those beyond the new count must be hidden
    // or old labels would remain.
    HideLabelViewsFrom(kXAxis, labels.size());
    fView->SetXAxisTicks(ticks);
}

void ScopeWindowXY::GetYAxisLabels()
{
    const Zorbine::Rect g = fView->GetGraphRect(true);
    const auto budget = static_cast<unsigned long>(std::max(0.0f, g.height / kScopeXYLabelSpacing));
    std::vector<AxisLabel>& labels = fLabels[kYAxis];
    GetAxisLabels(labels, budget, true);
    const Zorbine::Rect v = fView->GetRect();
    std::vector<float> ticks;
    for (size_t i = 0; i < labels.size(); ++i)
    {
        // The 7 is half the label height, which centres the text on its tick. With the graph's top
        // at the view's top, a label at pixel 3 starts 4 pixels above it and is hidden below.
        const Zorbine::Point at{v.x - kXYYLabelSize.width - 2, std::round(v.y + labels[i].pixel - 7)};
        TextView* label = PlaceLabelView(kYAxis, i, at, kXYYLabelSize, Zorbine::kTextAlignRight);
        // A label that would stick out of the graph is hidden; its tick stays.
        if (at.y < v.y + g.y || at.y + kXYYLabelSize.height > v.y + g.y + g.height)
            label->ShowHide(false);
        ticks.push_back(labels[i].value);
    }
    HideLabelViewsFrom(kYAxis, labels.size());
    fView->SetYAxisTicks(ticks);
}

// ---- layout

void ScopeWindowXY::PlaceMeters()
{
    // The comparison depends on the order of the view's mode constants: modes after kScatter leave
    // the meters where they are.
    if (fView->GetViewMode() > ScopeViewXY::kScatter)
        return;
    const Zorbine::Rect v = fView->GetRect(), g = fView->GetGraphRect(false);
    // The graph rectangle is relative to the view, hence the added v.x and v.y. The 6-pixel meter
    // starts 9 above the graph, leaving a gap of 3; at the right, offsets 3 and 12 leave the same
    // gap before and between the two upright meters.
    fHorizontalMeter->MoveTo(v.x, v.y + g.y - 9);
    fHorizontalMeter->SetDimensions(g.width, 6);
    fVerticalMeter->MoveTo(v.x + v.width + 3, v.y + g.y);
    fVerticalMeter->SetDimensions(6, g.height);
    fCorrelationMeter->MoveTo(v.x + v.width + 12, v.y + g.y);
    fCorrelationMeter->SetDimensions(6, g.height);
}

void ScopeWindowXY::ResizeSpecifics()
{
    // The null tests allow a call before the constructor has created these fields.
    if (AnalysisToolsNumericField* zoom = fAxes[kXAxis].fields[kZoom].get())
        zoom->SetValue(fView->GetXZoom());
    if (AnalysisToolsNumericField* pos = fAxes[kXAxis].fields[kPos].get())
        pos->SetValue(fView->GetXPos());
    GetXAxisLabels();
    GetYAxisLabels();
    PlaceMeters();
}

// ---- menus and fields

void ScopeWindowXY::ItemSelectedViewMenu(int32_t item)
{
    ChooseItem(fViewMenu, item);
    // Any item other than scatter selects line. The mode is set before PlaceMeters, which checks
    // it.
    fView->SetViewMode(item == kScatterItem ? ScopeViewXY::kScatter : ScopeViewXY::kLine);
    PlaceMeters();
    for (Zorbine::View* meter : {static_cast<Zorbine::View*>(fHorizontalMeter.get()),
                                 static_cast<Zorbine::View*>(fVerticalMeter.get()),
                                 static_cast<Zorbine::View*>(fCorrelationMeter.get())})
        meter->ShowHide(true);
    fHorizontalMeter->SetColor(kScopeTraceGreen);
    fVerticalMeter->SetColor(kScopeTraceRed);
    fCorrelationMeter->SetColor(kRGBABlueText);
    GetYAxisLabels();
}

void ScopeWindowXY::ItemSelectedColorMenu(int32_t item)
{
    ChooseItem(fColorMenu, item);
    fView->SetColor(item == kColorItem ? ScopeViewXY::kColor : ScopeViewXY::kGrayscale);
}

void ScopeWindowXY::MenuItemChosen(Menu& menu, int32_t item)
{
    // Menus are told apart by address, so an item from another menu is ignored here.
    if (&menu == &fViewMenu)
        ItemSelectedViewMenu(item);
    else if (&menu == &fColorMenu)
        ItemSelectedColorMenu(item);
}

bool ScopeWindowXY::OwnFieldChanged(NumericField* field, float value, unsigned long)
{
    // True means the field was one of this window's own and its value has reached the view; false
    // leaves it to the caller. The length is clamped while still a float, because converting a
    // negative float to an unsigned type is undefined.
    if (field == fBrightness.get())
        fView->SetAxesBrightness(value);
    else if (field == fPersistence[kLength].get())
        fView->SetTailLength(
            static_cast<unsigned long>(std::clamp(value, 0.0f, float(kScopeTotalNumSamples))));
    else if (field == fPersistence[kDecay].get())
        fView->SetTailDecay(value);
    else if (field == fPersistence[kWarp].get())
        fView->SetTailWarp(value);
    else
        return false;
    return true;
}

std::vector<AnalysisWindowFrame::OutlineGroup> ScopeWindowXY::OutlineGroups()
{
    // Each entry gives a group's title, the button beside it, or null if it has none, and its
    // lowest field. The lowest is the position field for X but the minimum for Y, because the
    // constructor places the Y minimum below the maximum; moving fields there means changing these
    // too.
    return {
        {fViewTitle.get(), fPause.get(), fBrightness.get()},
        {fAxes[kXAxis].title.get(), fAxes[kXAxis].mode.button.get(), fAxes[kXAxis].fields[kPos].get()},
        {fAxes[kYAxis].title.get(), fAxes[kYAxis].mode.button.get(), fAxes[kYAxis].fields[kMin].get()},
        {fPersistenceTitle.get(), nullptr, fPersistence[kWarp].get()},
    };
}
