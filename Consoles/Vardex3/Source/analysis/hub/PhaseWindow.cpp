/*
 * Builds the phase window around a PhaseView and connects its menus, number fields, labels and
 * stored settings to that view. Rectangular and polar coordinates each have a remembered range:
 * field changes are copied into the current one, and a change of coordinates loads the other into
 * the view and the fields. Menu handlers set the view first and then rebuild the labels, because
 * label positions and tick values are computed from the view's limits and scale. The constructor
 * reads the settings before it makes the controls, so the controls start from the stored values. A
 * new sample rate goes through the same field and label steps as a change of coordinates.
 */
#include "hub/PhaseWindow.h"

#include "hub/DecadeTicks.h"
#include "hub/KQEQAnalysisController.h"
#include "hub/PauseButton.h"
#include "hub/ScopeParts.h"
#include "hub/WindowSettings.h"

#include "analysis/NumericFieldStrategies.h"
#include "controls/ConsoleSkin.h"

#include "model/Device.h"

#include "Prefs/Preference.h"
#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
// An axis 620 pixels long has room for 15 labels.
constexpr float kLabelSpacing = 40; // pixels a label needs along an axis
constexpr Zorbine::Size kXLabelSize{50, 14};
constexpr Zorbine::Size kYLabelSize{40, 14};
constexpr float kLabelOverhang = 30; // how far a horizontal label may reach beyond the graph
constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kOneOverPi = 1 / std::numbers::pi;
constexpr float kLowestFrequency = PhaseView::kLowestFrequency;

using namespace WindowSettings;

} // namespace

UString PhaseWindow::Title(UString const& deviceName)
{
    UString title = Zorbine::LookupString(kTitleKey);
    title.append(Key(" - "));
    return title.append(deviceName);
}

PhaseWindow::PhaseWindow(Zorbine::RequestHandler* parentHandler, Zorbine::View* parent, Zorbine::Size size,
                         Device* device, WindowManagerClient* windowManager,
                         KQEQAnalysisController* controller)
    : AnalysisWindowFrame(parentHandler, parent, size, device, windowManager, controller),
      fRectRange{-float(kTwoPi), float(kTwoPi), kLowestFrequency, 22050}, fPolarRange{-22050, 22050, -22050,
                                                                                      22050}
{
    // The view has to exist before the settings are read, since ReadSettings writes brightness,
    // scale, coordinates and filters straight into it.
    fView = std::make_unique<PhaseView>(device, this, controller);
    BuildAround(fView.get());
    // Only the correlation meter: the level meters the frame makes stay hidden and unfed.
    fHorizontalMeter->ShowHide(false);
    fVerticalMeter->ShowHide(false);
    fView->SetScopeLevelMeters(nullptr, nullptr);
    fView->SetCorrelationLevelMeter(fCorrelationMeter.get());

    // These choices hold when there is no device, and serve as starting values that ReadSettings
    // may replace.
    fViewMenu.current = kScatterItem;
    fColorMenu.current = kColorItem;
    fAxes[kXAxis].mode.current = kZoomOffset;
    fAxes[kYAxis].mode.current = kZoomOffset;
    if (fDevice != nullptr)
    {
        Zorbine::Preference prefs(fDevice->GetDeviceUID());
        ReadSettings(prefs);
    }

    BuildPanel();
    AddLabel(fViewTitle, Zorbine::LookupString("View"), {20, 0});
    AddPauseButton({90, 2});
    AddChannelCaption("A", "B", {15, 15}, {15, 30});
    AddMenu(fViewMenu, {{kLineItem, "Line"}, {kScatterItem, "Scatter"}}, {20, 48}, true, {30, 45});
    AddMenu(fColorMenu, {{kGrayscaleItem, "Grayscale"}, {kColorItem, "Color"}}, {20, 63}, true, {30, 60});
    // Choosing the current item through its handler passes the choice, stored or default, on to
    // the view.
    ItemSelectedColorMenu(fColorMenu.current);
    RebuildMenu(fColorMenu);
    AddMenu(fFrequencyMenu, {{kLogarithmicItem, "Logarithmic"}, {kLinearItem, "Linear"}}, {20, 78}, true,
            {30, 75});
    ItemSelectedFrequencyMenu(fView->GetLinearScale() ? kLinearItem : kLogarithmicItem);
    RebuildMenu(fFrequencyMenu);
    AddMenu(fCoordinatesMenu, {{kRectangularItem, "Rectangular"}, {kPolarItem, "Polar"}}, {20, 93}, true,
            {30, 90});
    // This reaches ResetGraphNumericFields before the range fields are built. It skips missing
    // fields but still puts the remembered range into the view.
    ItemSelectedCoordinatesMenu(fView->GetPolarCoordinates() ? kPolarItem : kRectangularItem);
    RebuildMenu(fCoordinatesMenu);
    AddLabel(fAxesLabel, Zorbine::LookupString("Axes"), {15, 107});
    AddField(fBrightness, {52, 107}, fView->GetAxesBrightness(), 1, 0, 1, new IncrementorPercentage,
             new MouseTrackWarperPercentage, new StringDisplayPercentage);

    // The range fields; ResetGraphNumericFields gives them their values, bounds and strategies.
    BuildAxisGroup(kXAxis, "Horizontal", {20, 130}, {90, 133}, {52, 142}, {52, 156});
    AddEmptyAxisFields(kXAxis, {52, 142}, {52, 156});
    SelectAxisMode(kXAxis, fAxes[kXAxis].mode.current);
    RebuildMenu(fAxes[kXAxis].mode);
    BuildAxisGroup(kYAxis, "Vertical", {20, 180}, {90, 183}, {52, 192}, {52, 206});
    AddEmptyAxisFields(kYAxis, {52, 192}, {52, 206});
    // The vertical menu shows its choice by a check mark, which RebuildVerticalMenu sets.
    fAxes[kYAxis].mode.menu->SetMode(Zorbine::DynamicMenu::kCheckMarksMode);
    SelectAxisMode(kYAxis, fAxes[kYAxis].mode.current);
    RebuildVerticalMenu();

    AddLabel(fFiltersTitle, Zorbine::LookupString("Filters"), {20, 230});
    const UString db = Key(" ").append(Zorbine::LookupString("DB"));
    AddField(fFloor, {52, 242}, fView->GetFloor(), -80, kLowestFloor, 0, new IncrementorSample,
             new GeneralMouseTrackWarper(0.5f), new GeneralStringDisplay(Key("%0.0f"), db, 1));
    AddField(fMaxDelta, {52, 256}, fView->GetMaxDeltaTheta(), 0.2f, 0, 1, new IncrementorSignal,
             new MouseTrackWarperSignal(0.01f),
             new GeneralStringDisplay(Key("%1.3f"), Zorbine::LookupString("pi"), 1));
    AddLabel(fFloorLabel, Zorbine::LookupString("Floor"), {15, 242});
    AddLabel(fMaxDeltaLabel, Zorbine::LookupString("MaxDeltaTheta"), {15, 256});

    ItemSelectedViewMenu(fViewMenu.current);
    RebuildMenu(fViewMenu);
    // Now that the axis fields exist, this second call gives them their values, defaults, bounds
    // and strategies.
    ResetGraphNumericFields();
    FinishBuilding();
}

// SaveSettings and RegisterView use fView, so saving and unregistering happen in the destructor's
// body, before the members are destroyed.
PhaseWindow::~PhaseWindow()
{
    SaveAndUnregister();
    Disconnect();
    // The view holds a plain pointer to the meter, which is cleared before the two are torn down.
    fView->SetCorrelationLevelMeter(nullptr);
}

void PhaseWindow::RegisterView(bool registered)
{
    // Unregistering passes null, so the controller no longer holds a view that is about to go.
    fController->SetPhaseWindowView(registered ? fView.get() : nullptr);
}

// ---- settings

void PhaseWindow::ReadSettings(Zorbine::Preference& prefs)
{
    // Frequency bounds follow the device's present rate: at 48000 Hz the stored limits are read
    // against 24000.
    const float nyquist = GetSampleRate() * 0.5f;
    const Bounds phase{-float(kTwoPi), float(kTwoPi)}, up{kLowestFrequency, nyquist},
        polar{-nyquist, nyquist};
    ReadRange(prefs, kPrefPhaseXMinRect, kPrefPhaseXMaxRect, phase, fRectRange.xMin, fRectRange.xMax);
    ReadRange(prefs, kPrefPhaseYMinRect, kPrefPhaseYMaxRect, up, fRectRange.yMin, fRectRange.yMax);
    ReadRange(prefs, kPrefPhaseXMinPolar, kPrefPhaseXMaxPolar, polar, fPolarRange.xMin, fPolarRange.xMax);
    ReadRange(prefs, kPrefPhaseYMinPolar, kPrefPhaseYMaxPolar, polar, fPolarRange.yMin, fPolarRange.yMax);
    float value = 0;
    if (ReadFloat(prefs, kPrefPhaseAxesBrightness, {0, 1}, value))
        fView->SetAxesBrightness(value);
    ReadMode(prefs, kPrefPhaseHorizontalMode, fAxes[kXAxis].mode.current);
    ReadMode(prefs, kPrefPhaseVerticalMode, fAxes[kYAxis].mode.current);
    ReadMode(prefs, kPrefPhaseViewMode, fViewMenu.current);
    ReadMode(prefs, kPrefPhaseColorMode, fColorMenu.current);
    int32_t mode = 0;
    // The variable is put back to 0 before each read so that the frequency answer cannot leak into
    // the coordinates. Only 1 switches the view; other values leave its default.
    if (ReadMode(prefs, kPrefPhaseFreqMode, mode = 0), mode == 1)
        fView->SetLinearScale(true);
    if (ReadMode(prefs, kPrefPhaseCoordMode, mode = 0), mode == 1)
        fView->SetPolarCoordinates(true);
    if (ReadFloat(prefs, kPrefPhaseFilterFloor, {kLowestFloor, 0}, value))
        fView->SetFloor(value);
    if (ReadFloat(prefs, kPrefPhaseFilterMaxDelta, {0, 1}, value))
        fView->SetMaxDeltaTheta(value);
}

// Both ranges are stored whichever coordinates are showing, so the hidden one also survives until
// the next session. They come from the remembered copies, not from the view.
void PhaseWindow::SaveSettings(Zorbine::Preference& prefs) const
{
    const Zorbine::Size size = GetDimensions();
    prefs.SetNumericProperty(Key(kPrefPhaseWindowWidth), long(size.width));
    prefs.SetNumericProperty(Key(kPrefPhaseWindowHeight), long(size.height));
    prefs.SetFloatProperty(Key(kPrefPhaseXMinRect), fRectRange.xMin);
    prefs.SetFloatProperty(Key(kPrefPhaseXMaxRect), fRectRange.xMax);
    prefs.SetFloatProperty(Key(kPrefPhaseYMinRect), fRectRange.yMin);
    prefs.SetFloatProperty(Key(kPrefPhaseYMaxRect), fRectRange.yMax);
    prefs.SetFloatProperty(Key(kPrefPhaseXMinPolar), fPolarRange.xMin);
    prefs.SetFloatProperty(Key(kPrefPhaseXMaxPolar), fPolarRange.xMax);
    prefs.SetFloatProperty(Key(kPrefPhaseYMinPolar), fPolarRange.yMin);
    prefs.SetFloatProperty(Key(kPrefPhaseYMaxPolar), fPolarRange.yMax);
    prefs.SetFloatProperty(Key(kPrefPhaseAxesBrightness), fView->GetAxesBrightness());
    prefs.SetNumericProperty(Key(kPrefPhaseHorizontalMode), fAxes[kXAxis].mode.current);
    prefs.SetNumericProperty(Key(kPrefPhaseVerticalMode), fAxes[kYAxis].mode.current);
    prefs.SetNumericProperty(Key(kPrefPhaseViewMode), fViewMenu.current);
    prefs.SetNumericProperty(Key(kPrefPhaseColorMode), fColorMenu.current);
    // Scale and coordinates are stored as 0 or 1, unlike the menus above, which store their item
    // numbers. ReadSettings relies on this difference.
    prefs.SetNumericProperty(Key(kPrefPhaseFreqMode), fView->GetLinearScale() ? 1 : 0);
    prefs.SetNumericProperty(Key(kPrefPhaseCoordMode), fView->GetPolarCoordinates() ? 1 : 0);
    prefs.SetFloatProperty(Key(kPrefPhaseFilterFloor), fView->GetFloor());
    prefs.SetFloatProperty(Key(kPrefPhaseFilterMaxDelta), fView->GetMaxDeltaTheta());
}

// ---- the view's axes

float PhaseWindow::AxisValue(Axis axis, Quantity q) const
{
    return ViewAxis(*fView, axis, q);
}

void PhaseWindow::SetAxisValue(Axis axis, Quantity q, float value)
{
    SetViewAxis(*fView, axis, q, value);
}

void PhaseWindow::RebuildAxisLabels(Axis axis)
{
    axis == kXAxis ? GetXAxisLabels() : GetYAxisLabels();
}

void PhaseWindow::RememberRange()
{
    // Only the range of the coordinates now showing is overwritten; the other waits for the switch
    // back.
    Range& r = fView->GetPolarCoordinates() ? fPolarRange : fRectRange;
    r = Range{fView->GetXMin(), fView->GetXMax(), fView->GetYMin(), fView->GetYMax()};
}

// Loads the remembered range into the view, then sets up the fields from it. The view's
// coordinates must already be the new ones, because they select the range, the kind of field and
// the half-range behind the zoom.
void PhaseWindow::ResetGraphNumericFields()
{
    if (fView == nullptr)
        return;
    const bool polar = fView->GetPolarCoordinates();
    Range const& r = polar ? fPolarRange : fRectRange;
    // Each setter pairs its new limit with the old opposite one, so the range is right only after
    // all four calls. They also mark the axes changed, which makes the view rebuild its bin
    // positions in the next batch.
    fView->SetXMin(r.xMin);
    fView->SetXMax(r.xMax);
    fView->SetYMin(r.yMin);
    fView->SetYMax(r.yMax);

    const float n = GetSampleRate() * 0.5f;
    struct Setup
    {
        float byDefault, minimum, maximum;
    };
    auto frequency = [](AnalysisToolsNumericField& f)
    {
        f.TransferIncrementor(new IncrementorSignal);
        f.TransferMouseTrackWarper(new GeneralMouseTrackWarper(10));
        f.TransferStringDisplay(new GeneralStringDisplay(Key("%+0.0f"), UString(), 1));
    };
    auto phase = [](AnalysisToolsNumericField& f)
    {
        f.TransferIncrementor(new IncrementorSignal);
        f.TransferMouseTrackWarper(new MouseTrackWarperSignal(0.001f));
        // The factor 1/pi turns radians into multiples of pi: 3.14159 is shown as 1.00.
        f.TransferStringDisplay(
            new GeneralStringDisplay(Key("%1.2f"), Zorbine::LookupString("pi"), kOneOverPi));
    };
    auto zoom = [](AnalysisToolsNumericField& f)
    {
        f.TransferIncrementor(new IncrementorZoom);
        f.TransferMouseTrackWarper(new MouseTrackWarperZoom);
        f.TransferStringDisplay(new StringDisplayZoom);
    };
    const float pi = float(kPi), twoPi = float(kTwoPi);
    auto set = [&](Axis axis, Quantity q, Setup s)
    {
        // A field may be absent, as when the constructor calls this before building the axis
        // groups.
        AnalysisToolsNumericField* f = fAxes[axis].fields[q].get();
        if (f == nullptr)
            return;
        // The value is read back from the view, so zoom and centre agree with the limits set
        // above.
        f->SetValue(AxisValue(axis, q));
        f->SetDefault(s.byDefault);
        f->SetBounds(s.minimum, s.maximum);
        // Zoom fields are alike on both axes. Of the others only the horizontal ones in
        // rectangular coordinates hold a phase; the rest hold Hz.
        if (q == kZoom)
            zoom(*f);
        else if (axis == kXAxis && !polar)
            phase(*f);
        else
            frequency(*f);
    };
    // Each row gives default, minimum and maximum. At 44100 Hz n is 22050, and the rectangular
    // vertical centre defaults to 0.5 * 22050 + 5 = 11030, midway between 10 and 22050.
    if (polar)
    {
        set(kXAxis, kZoom, {1, 0.5f, 100});
        set(kXAxis, kPos, {0, -n, n});
        set(kXAxis, kMin, {-n, -n, n});
        set(kXAxis, kMax, {n, -n, n});
        set(kYAxis, kZoom, {1, 0.5f, 100});
        set(kYAxis, kPos, {0, -n, n});
        set(kYAxis, kMax, {n, -n, n});
        set(kYAxis, kMin, {-n, -n, n});
    }
    else
    {
        set(kXAxis, kZoom, {0.5f, 0.5f, 100});
        set(kXAxis, kPos, {0, -pi, pi});
        set(kXAxis, kMin, {-pi, -twoPi, twoPi});
        set(kXAxis, kMax, {pi, -twoPi, twoPi});
        set(kYAxis, kZoom, {1, 0.5f, 100});
        set(kYAxis, kPos, {0.5f * n + 5, kLowestFrequency, n});
        set(kYAxis, kMax, {n, kLowestFrequency, n});
        set(kYAxis, kMin, {kLowestFrequency, kLowestFrequency, n});
    }
}

// ---- labels

void PhaseWindow::GetLinearAxisLabels(std::vector<AxisLabel>& labels, unsigned long maxLabels, bool vertical,
                                      double scale) const
{
    // Limits are divided by scale so that steps come out round in label units: with scale pi, -2
    // pi to 2 pi becomes -2 to 2.
    const double lo = double(vertical ? fView->GetYMin() : fView->GetXMin()) / scale;
    const double hi = double(vertical ? fView->GetYMax() : fView->GetXMax()) / scale;
    const double range = hi - lo;
    // Written as a negation so that a NaN range is refused as well; the logarithm below needs a
    // positive, finite range.
    if (!(range > 0) || !std::isfinite(range))
        return;
    // Starts from the power of ten at or below the range and divides it when there is room. Range
    // 4 with 15 labels: step 1, g = 4, and 15 is above 8 but not above 16, so the step becomes
    // 0.5.
    double step = std::pow(10.0, std::floor(std::log10(range)));
    const double g = range / step, n = double(maxLabels);
    unsigned long precision = 1;
    if (n > 10 * g)
        step /= 10;
    else if (n > 4 * g)
    {
        // Quarter steps such as 0.25 need a second decimal; the other steps get by with one.
        step /= 4;
        precision = 2;
    }
    else if (n > 2 * g)
        step /= 2;
    const double first = std::ceil(lo / step) * step;
    // This is the index of the last label, hence the inclusive loop: -2 to 2 in steps of 0.5 gives
    // 8, so nine labels. Rounding to the nearest integer absorbs small floating-point errors in
    // the division.
    const long count = std::lround((std::floor(hi / step) * step - first) / step);
    for (long i = 0; i <= count; ++i)
    {
        // Multiplying from the first value, rather than adding the step repeatedly, keeps rounding
        // errors from building up.
        const double v = first + double(i) * step;
        // The position goes back to axis units while the text keeps label units: 0.5 with scale pi
        // is placed at 1.5708 and labelled from 0.5.
        const auto at = float(scale * v);
        const float pixel = vertical ? fView->YToPixel(at) : fView->XToPixel(at);
        labels.push_back(AxisLabel{float(scale * v), pixel, ConvertLabelToString(v, step, precision)});
    }
}

void PhaseWindow::GetLogAxisLabels(std::vector<AxisLabel>& labels, unsigned long maxLabels,
                                   bool vertical) const
{
    static constexpr float kDecades[] = {-10000, -1000, -100, -10, 0, 10, 100, 1000, 10000};
    // With room for fewer than ten labels every second decade is kept: -10000, -100, 0, 100 and
    // 10000. Zero stays in because it is the middle entry.
    const size_t stride = maxLabels >= 10 ? 1 : 2;
    for (size_t i = 0; i < std::size(kDecades); i += stride)
    {
        const float v = kDecades[i];
        // Decades beyond the visible range are listed too; the callers hide labels that fall
        // outside.
        labels.push_back(
            AxisLabel{v, vertical ? fView->YToPixel(v) : fView->XToPixel(v), ConvertLabelToString(v, 1, 1)});
    }
}

void PhaseWindow::GetXAxisLabels()
{
    std::vector<AxisLabel>& labels = fLabels[kXAxis];
    labels.clear();
    const Zorbine::Rect v = fView->GetRect();
    // A negative width is raised to 0 before the cast, as a negative value cannot be converted to
    // an unsigned count.
    const auto n = static_cast<unsigned long>(std::max(0.0f, v.width / kLabelSpacing));
    const bool polar = fView->GetPolarCoordinates(), linear = fView->GetLinearScale();
    if (!polar)
        GetLinearAxisLabels(labels, n, false, kPi);
    else if (linear)
        GetLinearAxisLabels(labels, n, false, 1);
    else
        GetLogAxisLabels(labels, n, false);
    std::vector<float> ticks;
    for (size_t i = 0; i < labels.size(); ++i)
    {
        // Centres the label on its pixel and rounds to half pixels: 100.3 becomes 100.5.
        const float x = std::round(2 * (v.x + labels[i].pixel - kXLabelSize.width / 2)) / 2;
        TextView* label = PlaceLabelView(kXAxis, i, Zorbine::Point{x, v.y + v.height}, kXLabelSize,
                                         Zorbine::kTextAlignCenter);
        // A label pushed too far out is hidden, but its value may still get a tick from the test
        // below.
        if (x < v.x - kLabelOverhang || x + kXLabelSize.width > v.x + v.width + kLabelOverhang)
            label->ShowHide(false);
        // Across in rectangular coordinates only the labels within one turn get a tick.
        if (!polar && std::fabs(labels[i].value) > float(kPi))
            label->ShowHide(false);
        else
            ticks.push_back(labels[i].value);
    }
    // Label views left over from an earlier, longer set would otherwise stay on screen.
    HideLabelViewsFrom(kXAxis, labels.size());
    // With polar logarithmic axes the ticks come from DecadeTicks instead of the labels, so they
    // do not thin out when the window is narrow.
    fView->SetXAxisTicks(polar && !linear ? DecadeTicks(GetSampleRate()) : ticks);
}

void PhaseWindow::GetYAxisLabels()
{
    std::vector<AxisLabel>& labels = fLabels[kYAxis];
    labels.clear();
    const Zorbine::Rect v = fView->GetRect(), g = fView->GetGraphRect();
    const auto n = static_cast<unsigned long>(std::max(0.0f, g.height / kLabelSpacing));
    const bool linear = fView->GetLinearScale();
    if (linear)
        GetLinearAxisLabels(labels, n, true, 1);
    else
        GetLogAxisLabels(labels, n, true);
    std::vector<float> ticks;
    for (size_t i = 0; i < labels.size(); ++i)
    {
        // The 7 is half the label height, which centres the text on its row: view top 20 and pixel
        // 100 give 113. The 2 leaves a gap to the view's left edge.
        const Zorbine::Point at{v.x - kYLabelSize.width - 2, std::round(v.y + labels[i].pixel - 7)};
        TextView* label = PlaceLabelView(kYAxis, i, at, kYLabelSize, Zorbine::kTextAlignRight);
        // A label must lie wholly inside the graph's height. One at pixel 0 starts 7 above it and
        // is hidden, yet its tick is kept.
        if (at.y < v.y + g.y || at.y + kYLabelSize.height > v.y + g.y + g.height)
            label->ShowHide(false);
        ticks.push_back(labels[i].value);
    }
    HideLabelViewsFrom(kYAxis, labels.size());
    fView->SetYAxisTicks(linear ? ticks : DecadeTicks(GetSampleRate()));
}

// ---- layout

void PhaseWindow::PlaceCorrelationMeter()
{
    if (fViewMenu.current != kLineItem && fViewMenu.current != kScatterItem)
        return;
    const Zorbine::Rect v = fView->GetRect(), g = fView->GetGraphRect();
    // The meter stands 3 pixels to the right of the view and takes the graph's height, so it has
    // to be placed again after each resize.
    fCorrelationMeter->MoveTo(v.x + v.width + 3, v.y + g.y);
    fCorrelationMeter->SetDimensions(6, g.height);
}

void PhaseWindow::ResizeSpecifics()
{
    if (AnalysisToolsNumericField* zoom = fAxes[kXAxis].fields[kZoom].get())
        zoom->SetValue(fView->GetXZoom());
    if (AnalysisToolsNumericField* pos = fAxes[kXAxis].fields[kPos].get())
        pos->SetValue(fView->GetXPos());
    // Label positions are pixels in the view and their number depends on its size, so both axes
    // are laid out afresh.
    GetXAxisLabels();
    GetYAxisLabels();
    PlaceCorrelationMeter();
}

// ---- menus and fields

void PhaseWindow::ItemSelectedViewMenu(int32_t item)
{
    ChooseItem(fViewMenu, item);
    // An item other than scatter counts as lines.
    fView->SetViewMode(item == kScatterItem ? PhaseView::kScatter : PhaseView::kLine);
    PlaceCorrelationMeter();
    if (item == kLineItem || item == kScatterItem)
    {
        fCorrelationMeter->ShowHide(true);
        fCorrelationMeter->SetColor(kRGBABlueText);
    }
    GetYAxisLabels();
}

void PhaseWindow::ItemSelectedColorMenu(int32_t item)
{
    ChooseItem(fColorMenu, item);
    fView->SetColor(item == kColorItem ? PhaseView::kColor : PhaseView::kGrayscale);
}

void PhaseWindow::ItemSelectedFrequencyMenu(int32_t item)
{
    ChooseItem(fFrequencyMenu, item);
    // The scale is set before the labels, which choose between even steps and decades by asking
    // the view.
    fView->SetLinearScale(item == kLinearItem);
    GetXAxisLabels();
    GetYAxisLabels();
}

void PhaseWindow::ItemSelectedCoordinatesMenu(int32_t item)
{
    ChooseItem(fCoordinatesMenu, item);
    // The order matters: the view's coordinates select which range the fields load, and the labels
    // are then computed from the limits just loaded.
    fView->SetPolarCoordinates(item == kPolarItem);
    ResetGraphNumericFields();
    GetXAxisLabels();
    GetYAxisLabels();
}

void PhaseWindow::RebuildVerticalMenu()
{
    Menu& menu = fAxes[kYAxis].mode;
    if (menu.menu == nullptr)
        return;
    // The menu is emptied and filled again from its texts, which leaves a check mark on the
    // current item alone.
    menu.menu->Clear();
    for (auto const& [item, text] : menu.texts)
    {
        // The item passes through uint32_t so that its 32 bits are kept unchanged in the unsigned
        // long; ItemSelected reverses the cast.
        const unsigned short index = menu.menu->AppendItem(text, static_cast<unsigned long>(uint32_t(item)));
        if (item == menu.current)
            menu.menu->SetItemCheckMark(index, true);
    }
}

void PhaseWindow::MenuItemChosen(Menu& menu, int32_t item)
{
    // Menus are told apart by address, as they share one type. One that is not listed here is
    // ignored.
    if (&menu == &fViewMenu)
        ItemSelectedViewMenu(item);
    else if (&menu == &fColorMenu)
        ItemSelectedColorMenu(item);
    else if (&menu == &fFrequencyMenu)
        ItemSelectedFrequencyMenu(item);
    else if (&menu == &fCoordinatesMenu)
        ItemSelectedCoordinatesMenu(item);
}

void PhaseWindow::ItemSelected(Zorbine::DynamicMenu* menu, unsigned short index, unsigned long value)
{
    // A null menu, or one other than the vertical one, is left to the frame.
    if (menu == nullptr || menu != fAxes[kYAxis].mode.menu.get())
    {
        AnalysisWindowFrame::ItemSelected(menu, index, value);
        return;
    }
    // The vertical menu stores only its two items, and its check mark follows the choice.
    const auto item = int32_t(uint32_t(value));
    if (item == kZoomOffset || item == kMinMax)
        SelectAxisMode(kYAxis, item);
    RebuildVerticalMenu();
}

bool PhaseWindow::NumericFieldChanged(NumericField* field, float value, unsigned long modifiers)
{
    const bool accepted = AnalysisWindowFrame::NumericFieldChanged(field, value, modifiers);
    // Runs after the frame has handled the field, so that the limits copied are those the view now
    // has. After a refused value it merely copies the current limits again.
    RememberRange();
    return accepted;
}

// Handles the three fields that do not belong to an axis; false tells the caller that the field is
// none of them.
bool PhaseWindow::OwnFieldChanged(NumericField* field, float value, unsigned long)
{
    if (field == fBrightness.get())
        fView->SetAxesBrightness(value);
    else if (field == fFloor.get())
        fView->SetFloor(value);
    else if (field == fMaxDelta.get())
        fView->SetMaxDeltaTheta(value);
    else
        return false;
    return true;
}

void PhaseWindow::SetValue(Value* value, float number)
{
    const bool rate = value != nullptr && value == fSampleRateValue;
    AnalysisWindowFrame::SetValue(value, number);
    if (!rate)
        return;
    // The rate moves the Nyquist frequency, and with it the fields' bounds and defaults: 48000 Hz
    // gives 24000. The remembered limits themselves are kept, and loading them again makes the
    // view recompute its bin positions in the next batch.
    ResetGraphNumericFields();
    GetXAxisLabels();
    GetYAxisLabels();
}

std::vector<AnalysisWindowFrame::OutlineGroup> PhaseWindow::OutlineGroups()
{
    // Each group names its title, its button and a closing field. The filters have no button, so
    // their middle entry is null.
    return {
        {fViewTitle.get(), fPause.get(), fBrightness.get()},
        {fAxes[kXAxis].title.get(), fAxes[kXAxis].mode.button.get(), fAxes[kXAxis].fields[kPos].get()},
        {fAxes[kYAxis].title.get(), fAxes[kYAxis].mode.button.get(), fAxes[kYAxis].fields[kMin].get()},
        {fFiltersTitle.get(), nullptr, fMaxDelta.get()},
    };
}
