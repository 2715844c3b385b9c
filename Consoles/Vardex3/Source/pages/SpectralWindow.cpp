/*
 * Runs an analysis window that shows the scoped signal as an FFT curve and a spectrogram, with the
 * channel's EQ controls and a flying readout over them. The constructor builds the graph, applies
 * the device's saved settings to it and then fills the panel from the graph's state. Connect leads
 * to ScopeChannelReset, which finds the scoped strip and binds graph and readout to it; SetValue
 * runs it again when the scoped signal or its stereo pairing changes. Edits in the fields go to
 * the graph first and are then copied into fRemembered, from which SaveSettings takes the ranges.
 */
#include "pages/SpectralWindow.h"

#include "analysis/hub/KQEQAnalysisController.h"
#include "analysis/hub/PauseButton.h"
#include "analysis/hub/ScopeParts.h"
#include "analysis/hub/WindowSettings.h"

#include "analysis/NumericFieldStrategies.h"
#include "analysis/ScopeStatusNotification.h"
#include "controls/ConsoleSkin.h"

#include "model/Device.h"
#include "model/Value.h"

#include "Prefs/Preference.h"
#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <cmath>

using namespace WindowSettings;

namespace
{
constexpr unsigned long kDeviceSampleRate = 5;
constexpr unsigned long kStereoPairPage = 0;
constexpr unsigned long kStereoPairParameter = 7;
constexpr float kDefaultRate = 44100;
// Half the sample rate is the top of the frequency axis and has to lie above kLowestFrequency;
// otherwise the std::clamp calls in ResetGraphNumericFields would get a lower bound above the
// upper one, which is undefined behaviour.
constexpr float kLowestUsableRate = 2 * SpectralWindow::kLowestFrequency;
constexpr unsigned long kThinningFactor = 4;
constexpr float kDisabledTextAlpha = 0.6f;
// Halfway between -64 and 0, the default minimum and maximum that ResetGraphNumericFields gives
// the level fields.
constexpr float kDefaultLevelPos = -32;
constexpr float kHighestZoom = 100;

// Width and height are raised independently, so a size that is too small in one direction keeps
// the other as asked.
Zorbine::Size RaisedToMinimum(Zorbine::Size size)
{
    const Zorbine::Size minimum = AnalysisWindowFrame::GetMinimumSize();
    return Zorbine::Size{std::max(size.width, minimum.width), std::max(size.height, minimum.height)};
}
} // namespace

Zorbine::Size SpectralWindow::GetDefaultSize()
{
    return RaisedToMinimum(Zorbine::Size{848, 305});
}

SpectralWindow::SpectralWindow(Zorbine::RequestHandler* parentHandler, Zorbine::View* parent,
                               Zorbine::Size size, Device* device, WindowManagerClient* windowManager,
                               KQEQAnalysisController* controller)
    : AnalysisWindowFrame(parentHandler, parent, RaisedToMinimum(size), device, windowManager, controller)
{
    // The graph has to exist before anything else here: the frame is built around it, and the
    // readout and the axis labels are each given a pointer or reference to it.
    fGraph = std::make_unique<KQEQGraphView>(device, this, this, controller, kThinningFactor);
    BuildAround(fGraph.get());
    fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeFFT, true);
    fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeSpectrogram, false);
    fGraph->StartAnalysis(true);
    if (fController != nullptr)
        RegisterView(true);
    // No level or correlation meters here: the flying readout takes their place.
    for (Zorbine::View* meter : {static_cast<Zorbine::View*>(fHorizontalMeter.get()),
                                 static_cast<Zorbine::View*>(fVerticalMeter.get()),
                                 static_cast<Zorbine::View*>(fCorrelationMeter.get())})
        meter->ShowHide(false);
    fReadout = std::make_unique<FlyingEQReadout>(device, fGraph.get());
    fReadout->PlaceInView(this, 0, 0);
    fReadout->ShowHide(false);
    fAxisLabels = std::make_unique<SpectralWindowLabels>(*fGraph, *this);

    // These stand when there is no device, since the preferences are then not read at all.
    bool showFFT = true, showSpectrogram = false;
    // Set before ReadSettings, which replaces a mode only when a valid one was saved.
    fAxes[kXAxis].mode.current = kMinMax;
    fAxes[kYAxis].mode.current = kMinMax;
    if (fDevice != nullptr)
    {
        // Settings are stored under the device's UID, so two devices keep separate ones.
        Zorbine::Preference prefs(fDevice->GetDeviceUID());
        ReadSettings(prefs);
        ReadSwitch(prefs, kPrefSpectralWinShowFFT, showFFT);
        ReadSwitch(prefs, kPrefSpectralWinShowWaterfall, showSpectrogram);
    }
    // Applied again after the preferences are read, because the analysis was started above with
    // the FFT on and the spectrogram off, whatever had been saved.
    fGraph->SetShowKQEQControls(fWantsEQCurves);
    fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeFFT, showFFT);
    fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeSpectrogram, showSpectrogram);

    // The panel comes before the controls, as AddCheckBox places its box inside it.
    BuildPanel();
    AddLabel(fViewTitle, Zorbine::LookupString("View"), {20, 0});
    AddPauseButton({90, 2});
    AddChannelCaption("A", "B", {15, 15}, {15, 30});
    AddCheckBox(fEQBox, fWantsEQCurves, {15, 47});
    // The window is made the client of this text so that clicks on it arrive in DoClick, which
    // passes them to the box.
    AddLabel(fEQText, Zorbine::LookupString("ShowEQControls"), {28, 45})->SetClient(this);
    AddCheckBox(fFFTBox, showFFT, {15, 62});
    AddLabel(fFFTText, Zorbine::LookupString("ShowFFT"), {28, 60})->SetClient(this);
    AddCheckBox(fSpectrogramBox, showSpectrogram, {15, 77});
    AddLabel(fSpectrogramText, Zorbine::LookupString("ShowSpectrogram"), {28, 75})->SetClient(this);
    AddMenu(fFrequencyMenu, {{kLogarithmicItem, "Logarithmic"}, {kLinearItem, "Linear"}}, {20, 93}, true,
            {30, 90});
    // Brings the menu in line with the scale that ReadSettings may have given the graph. The
    // handler also rebuilds the labels, so fAxisLabels has to exist by now.
    ItemSelectedFrequencyMenu(fGraph->GetXAxisLinearScale() ? kLinearItem : kLogarithmicItem);
    RebuildMenu(fFrequencyMenu);
    AddLabel(fAxesLabel, Zorbine::LookupString("Axes"), {15, 107});
    // The four numbers after the position are the current value, the default, the minimum and the
    // maximum, here for a fraction from 0 to 1.
    AddField(fBrightness, {52, 107}, fGraph->GetAxesBrightness(), 1, 0, 1, new IncrementorPercentage,
             new MouseTrackWarperPercentage, new StringDisplayPercentage);

    // The range fields; ResetGraphNumericFields gives them their values, bounds and strategies.
    BuildAxisGroup(kXAxis, "Horizontal", {20, 130}, {90, 133}, {52, 142}, {52, 156});
    AddEmptyAxisFields(kXAxis, {52, 142}, {52, 156});
    ItemSelectedHorizontalMenu(fAxes[kXAxis].mode.current);
    RebuildMenu(fAxes[kXAxis].mode);
    BuildAxisGroup(kYAxis, "Vertical", {20, 180}, {90, 183}, {52, 192}, {52, 206});
    AddEmptyAxisFields(kYAxis, {52, 192}, {52, 206});
    ItemSelectedVerticalMenu(fAxes[kYAxis].mode.current);
    RebuildMenu(fAxes[kYAxis].mode);

    AddLabel(fSpectrogramTitle, Zorbine::LookupString("Spectrogram"), {20, 230});
    // The leading space separates the unit from the number in front of it.
    const UString db = Key(" ").append(Zorbine::LookupString("DB"));
    AddField(fFloor, {52, 242}, fGraph->GetSpectrogramFloor(), KQEQGraphView::kDefaultSpectrogramFloor,
             kLowestLevel, kHighestFloor, new IncrementorSample, new GeneralMouseTrackWarper(0.5f),
             new GeneralStringDisplay(Key("%0.0f"), db, 1));
    AddField(fAlpha, {52, 256}, fGraph->GetSpectrogramAlpha(), 1, 0, 1, new IncrementorPercentage,
             new MouseTrackWarperPercentage, new StringDisplayPercentage);
    AddLabel(fFloorLabel, Zorbine::LookupString("Floor"), {15, 242});
    AddLabel(fAlphaLabel, Zorbine::LookupString("Alpha"), {15, 256});

    // Comes after both axis groups are built, because it skips fields that do not exist yet and
    // would leave them without values, bounds and strategies.
    ResetGraphNumericFields();
    FinishBuilding();
}

SpectralWindow::~SpectralWindow()
{
    // Saving comes before disconnecting and while the graph still exists, since SaveSettings reads
    // the analysis types, scale, brightness, floor and alpha from it.
    SaveAndUnregister();
    Disconnect();
}

// Needs a non-null fController, which the constructor checks before its call. Unregistering hands
// over null, so the controller is not left with a pointer to a graph about to be destroyed.
void SpectralWindow::RegisterView(bool registered)
{
    fController->SetSpectralWindowView(registered ? fGraph.get() : nullptr);
}

// The window keeps ownership through the unique_ptr it passes in; the returned pointer is only
// borrowed. fPanel has to exist already.
TBOutputEnableCheckBox* SpectralWindow::AddCheckBox(std::unique_ptr<TBOutputEnableCheckBox>& box, bool on,
                                                    Zorbine::Point at)
{
    box = std::make_unique<TBOutputEnableCheckBox>();
    box->SetClient(this);
    box->SetBooleanState(on);
    box->PlaceInView(fPanel.get(), at);
    box->ShowHide(true);
    return box.get();
}

// ---- settings

void SpectralWindow::ReadSettings(Zorbine::Preference const& prefs)
{
    // The highest frequency that a signal at this rate can hold bounds the saved range: 24000 at a
    // rate of 48000, or 22050 when GetSampleRate falls back to its default.
    const float nyquist = 0.5f * GetSampleRate();
    ReadSwitch(prefs, kPrefSpectralWinShowCurves, fWantsEQCurves);
    ReadRange(prefs, kPrefSpectralXMinRect, kPrefSpectralXMaxRect, {kLowestFrequency, nyquist},
              fRemembered.xMin, fRemembered.xMax);
    ReadRange(prefs, kPrefSpectralYMinRect, kPrefSpectralYMaxRect, {kLowestLevel, 0}, fRemembered.yMin,
              fRemembered.yMax);
    float value = 0;
    // The graph is touched only when a value was read, so its own default stays in place
    // otherwise. The same holds for the scale, floor and alpha below.
    if (ReadFloat(prefs, kPrefSpectralAxesBrightness, {0, 1}, value))
        fGraph->SetAxesBrightness(value);
    // Only the two items of the range menus are taken.
    for (auto [key, axis] :
         {std::pair{kPrefSpectralHorizontalMode, kXAxis}, {kPrefSpectralVerticalMode, kYAxis}})
    {
        int32_t mode = 0;
        // Any other stored number leaves the axis at kMinMax, which the constructor set before
        // this call.
        if (ReadMode(prefs, key, mode) && (mode == kZoomOffset || mode == kMinMax))
            fAxes[axis].mode.current = mode;
    }
    bool linear = false;
    if (ReadSwitch(prefs, kPrefSpectralFreqMode, linear))
        fGraph->SetXAxisLinearScale(linear);
    if (ReadFloat(prefs, kPrefSpectralWindowFloor, {kLowestLevel, kHighestFloor}, value))
        fGraph->SetSpectrogramFloor(value);
    if (ReadFloat(prefs, kPrefSpectralWindowAlpha, {0, 1}, value))
        fGraph->SetSpectrogramAlpha(value);
}

void SpectralWindow::SaveSettings(Zorbine::Preference& prefs) const
{
    const Zorbine::Size size = GetDimensions();
    // A set of bits, one for each analysis type that is running; the two switches below are saved
    // from it and not from the check boxes.
    const uint32_t types = fGraph->GetAnalysisTypes();
    // The cast drops the fraction, so a width of 848.6 is saved as 848.
    prefs.SetNumericProperty(Key(kPrefSpectralWindowWidth), long(size.width));
    prefs.SetNumericProperty(Key(kPrefSpectralWindowHeight), long(size.height));
    // Saves the user's wish and not what is visible: a signal without a usable strip hides the
    // curves for the moment, and that must not turn them off for the next session.
    prefs.SetNumericProperty(Key(kPrefSpectralWinShowCurves), fWantsEQCurves ? 1 : 0);
    prefs.SetNumericProperty(Key(kPrefSpectralWinShowFFT),
                             (types & KQEQGraphView::kAnalysisTypeFFT) != 0 ? 1 : 0);
    prefs.SetNumericProperty(Key(kPrefSpectralWinShowWaterfall),
                             (types & KQEQGraphView::kAnalysisTypeSpectrogram) != 0 ? 1 : 0);
    prefs.SetFloatProperty(Key(kPrefSpectralXMinRect), fRemembered.xMin);
    prefs.SetFloatProperty(Key(kPrefSpectralXMaxRect), fRemembered.xMax);
    prefs.SetFloatProperty(Key(kPrefSpectralYMinRect), fRemembered.yMin);
    prefs.SetFloatProperty(Key(kPrefSpectralYMaxRect), fRemembered.yMax);
    prefs.SetFloatProperty(Key(kPrefSpectralAxesBrightness), fGraph->GetAxesBrightness());
    prefs.SetNumericProperty(Key(kPrefSpectralHorizontalMode), fAxes[kXAxis].mode.current);
    prefs.SetNumericProperty(Key(kPrefSpectralVerticalMode), fAxes[kYAxis].mode.current);
    prefs.SetNumericProperty(Key(kPrefSpectralFreqMode), fGraph->GetXAxisLinearScale() ? 1 : 0);
    prefs.SetFloatProperty(Key(kPrefSpectralWindowFloor), fGraph->GetSpectrogramFloor());
    prefs.SetFloatProperty(Key(kPrefSpectralWindowAlpha), fGraph->GetSpectrogramAlpha());
}

// ---- the device

float SpectralWindow::GetSampleRate() const
{
    Value* rate = fDevice != nullptr ? fDevice->GetDeviceValueByName(kDeviceSampleRate) : nullptr;
    if (rate == nullptr)
        return kDefaultRate;
    const float fs = rate->GetUIControlValue();
    // An infinite rate would pass the comparison alone, hence the separate test; NaN fails both.
    // The result is therefore always finite and more than twice kLowestFrequency.
    return std::isfinite(fs) && fs > kLowestUsableRate ? fs : kDefaultRate;
}

void SpectralWindow::Connect()
{
    if (fDevice == nullptr)
        return;
    AnalysisWindowFrame::Connect();
    ScopeChannelReset();
}

void SpectralWindow::Disconnect()
{
    AnalysisWindowFrame::Disconnect();
    ReleaseStereoPair();
    if (fGraph != nullptr)
        fGraph->Disconnect();
    if (fReadout != nullptr)
    {
        fReadout->Disconnect();
        fReadout->ListenToBand(nullptr, 0);
    }
}

// Clearing the pointer makes a second call do nothing and keeps SetValue from matching a Value the
// window no longer listens to.
void SpectralWindow::ReleaseStereoPair()
{
    if (fStereoPairValue != nullptr)
        fStereoPairValue->DisconnectUIControl(this);
    fStereoPairValue = nullptr;
}

// Returns false, with strip left as the caller set it, when there is no device or no scoped
// stream. True does not promise a strip: it can still be Device::kNone, so callers start from that
// value and test for it afterwards.
bool SpectralWindow::ScopedStrip(unsigned long& id, unsigned long& strip, bool& isOutput)
{
    if (fDevice == nullptr || !fDevice->GetIOIDOfCurrentScopeStreams(id, isOutput))
        return false;
    strip = isOutput ? fDevice->GetEnabledOutputChannelStripFromOutputID(id)
                     : fDevice->GetEnabledInputChannelStripFromInputID(id);
    return true;
}

void SpectralWindow::ScopeChannelReset()
{
    // Everything tied to the former signal is released before the new one is looked up, so if no
    // strip is found below, graph and readout simply stay unbound.
    DisconnectChannelNames();
    ConnectChannelNames();
    fGraph->Disconnect();
    fReadout->Disconnect();
    fReadout->ListenToBand(nullptr, 0);
    ReleaseStereoPair();

    unsigned long id = 0, strip = Device::kNone;
    bool isOutput = false, available = false;
    if (ScopedStrip(id, strip, isOutput))
    {
        available = true;
        if (!isOutput)
        {
            // Both scoped channels are one strip only when the input belongs to a stereo pair.
            fStereoPairValue = fDevice->GetInputChannelValueByName(id, kStereoPairPage, kStereoPairParameter);
            // The window listens to the pair Value even while it is not 1, so that joining the
            // inputs later reaches SetValue and runs this method again.
            if (fStereoPairValue != nullptr)
                fStereoPairValue->SetUIControl(this);
            available = fStereoPairValue != nullptr && fStereoPairValue->GetUIControlValue() == 1;
        }
        // A signal without an enabled strip has no EQ to show.
        available = available && strip != Device::kNone;
    }
    if (available)
    {
        fGraph->Connect(strip, isOutput);
        fReadout->Connect(strip, isOutput);
    }
    ShowEQControlsState(available);
    RebuildLevelLabels();
}

// Leaves fWantsEQCurves alone. With the wish on and no strip available, the box shows off and is
// disabled and the curves are hidden; when a strip becomes available again, the box and curves
// return without a click.
void SpectralWindow::ShowEQControlsState(bool available)
{
    fEQControlsAvailable = available;
    const bool show = available && fWantsEQCurves;
    fEQBox->SetState(show ? kBtnStateOn : kBtnStateOff);
    fEQBox->SetEnable(available, false);
    fEQText->SetAlpha(available ? 1.0f : kDisabledTextAlpha);
    fEQText->SetEnable(available);
    fGraph->SetShowKQEQControls(show);
}

void SpectralWindow::SetValue(Value* value, float number)
{
    if (value == nullptr)
        return;
    if (value == fSampleRateValue)
    {
        fSampleRate = number;
        // The order matters: the graph learns of the new rate, then the ranges are fitted to the
        // new upper limit, and the labels come last because they describe the resulting axes.
        fGraph->SampleRateChanged();
        ResetGraphNumericFields();
        RebuildAllLabels();
    }
    // A stereo pair made or broken moves the scoped input to another strip: everything bound to
    // the former strip is bound anew.
    else if (fDependencies.IsADependency(value) || value == fStereoPairValue)
        ScopeChannelReset();
}

// ---- buttons and texts

void SpectralWindow::ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long modifiers)
{
    // Buttons other than the three check boxes, and a null button, are left to the base class.
    if (button == nullptr ||
        (button != fEQBox.get() && button != fFFTBox.get() && button != fSpectrogramBox.get()))
    {
        AnalysisWindowFrame::ButtonStateChanged(button, state, modifiers);
        return;
    }
    // Only the pressed state acts, so one click does not switch twice.
    if (!ButtonView::GetIsDown(state))
        return;
    const bool on = ButtonView::GetBooleanState(state);
    if (button == fFFTBox.get())
        fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeFFT, on);
    else if (button == fSpectrogramBox.get())
        fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeSpectrogram, on);
    else
    {
        fWantsEQCurves = on;
        fGraph->SetShowKQEQControls(on);
        // The readout is always released first and bound again only when the curves are switched
        // on and the scoped signal has a strip. Switching off therefore leaves it unbound.
        fReadout->Disconnect();
        unsigned long id = 0, strip = Device::kNone;
        bool isOutput = false;
        if (on && ScopedStrip(id, strip, isOutput) && strip != Device::kNone)
            fReadout->Connect(strip, isOutput);
        fReadout->ListenToBand(nullptr, 0);
        RebuildLevelLabels();
    }
}

void SpectralWindow::DoClick(TextView* view, Zorbine::Point const& p, unsigned long modifiers,
                             bool doubleClick)
{
    // The text beside a check box acts as part of the box.
    if (view != nullptr)
        for (auto [text, box] : {std::pair{fEQText.get(), fEQBox.get()},
                                 {fFFTText.get(), fFFTBox.get()},
                                 {fSpectrogramText.get(), fSpectrogramBox.get()}})
            if (view == text)
            {
                box->DoClick(p, modifiers, doubleClick);
                return;
            }
    AnalysisWindowFrame::DoClick(view, p, modifiers, doubleClick);
}

// The release goes to the same box that DoClick gave the press to, so the box sees both halves of
// a click. For other texts nothing happens here.
void SpectralWindow::DoMouseUp(TextView* view, unsigned long modifiers)
{
    if (view == nullptr)
        return;
    for (auto [text, box] : {std::pair{fEQText.get(), fEQBox.get()},
                             {fFFTText.get(), fFFTBox.get()},
                             {fSpectrogramText.get(), fSpectrogramBox.get()}})
        if (view == text)
            box->DoMouseUp(modifiers);
}

void SpectralWindow::ControlSelected(GraphControlPoint* point, unsigned long band, KQEQGraphView* graph)
{
    // The graph is created before the readout, so a selection could arrive while fReadout is still
    // null.
    if (graph == fGraph.get() && fReadout != nullptr)
        fReadout->ListenToBand(point, band);
}

// ---- menus

void SpectralWindow::ItemSelectedFrequencyMenu(int32_t item)
{
    ChooseItem(fFrequencyMenu, item);
    // Every item other than kLinearItem selects the logarithmic scale.
    fGraph->SetXAxisLinearScale(item == kLinearItem);
    RebuildAllLabels();
}

void SpectralWindow::MenuItemChosen(Menu& menu, int32_t item)
{
    if (&menu == &fFrequencyMenu)
        ItemSelectedFrequencyMenu(item);
}

// ---- the graph's axes and the fields

float SpectralWindow::AxisValue(Axis axis, Quantity q) const
{
    // For the vertical axis these are the FFT's level settings; the spectrogram's floor and alpha
    // have fields of their own.
    const bool x = axis == kXAxis;
    switch (q)
    {
    case kZoom:
        return x ? fGraph->GetXZoom() : fGraph->GetFFTYZoom();
    case kPos:
        return x ? fGraph->GetXPos() : fGraph->GetFFTYPos();
    case kMin:
        return x ? fGraph->GetXMin() : fGraph->GetFFTYMin();
    case kMax:
        return x ? fGraph->GetXMax() : fGraph->GetFFTYMax();
    }
    // Reached only by a value outside the four enumerators.
    return 0;
}

void SpectralWindow::SetAxisValue(Axis axis, Quantity q, float value)
{
    if (axis == kXAxis)
    {
        SetViewAxis(*fGraph, axis, q, value);
        return;
    }
    switch (q)
    {
    case kZoom:
        fGraph->SetFFTYZoom(value);
        break;
    case kPos:
        fGraph->SetFFTYPos(value);
        break;
    case kMin:
        fGraph->SetFFTYMin(value);
        break;
    case kMax:
        fGraph->SetFFTYMax(value);
        break;
    }
}

void SpectralWindow::RebuildAxisLabels(Axis axis)
{
    if (axis == kXAxis)
        fAxisLabels->GetXAxisLabels();
    else
        RebuildLevelLabels();
}

void SpectralWindow::RebuildLevelLabels()
{
    // Both calls are made for their effect, and their results are not used. The FFT levels and the
    // EQ controls have separate label sets along this axis, which are always rebuilt together.
    fAxisLabels->GetYAxisLabels();
    fAxisLabels->GetYAxisLabelsForEQControls();
}

void SpectralWindow::RebuildAllLabels()
{
    fAxisLabels->GetXAxisLabels();
    RebuildLevelLabels();
}

void SpectralWindow::RememberRanges()
{
    // The arguments follow the order of Range's members, horizontal before vertical and minimum
    // before maximum.
    fRemembered = Range{fGraph->GetXMin(), fGraph->GetXMax(), fGraph->GetFFTYMin(), fGraph->GetFFTYMax()};
}

void SpectralWindow::ResetGraphNumericFields()
{
    if (fGraph == nullptr)
        return;
    const float nyquist = 0.5f * GetSampleRate();
    // A remembered range beyond the current rate's half is cut to it, or, left too small, widened
    // to the whole band.
    Range& r = fRemembered;
    // The limits are written into fRemembered itself, so the fitted range is also the one that
    // gets saved. At a rate of 44100 the upper limit is 22050: a range of 5000 to 40000 becomes
    // 5000 to 22050, while 25000 to 40000 collapses to 22050 at both ends and is widened below.
    r.xMin = std::clamp(r.xMin, kLowestFrequency, nyquist);
    r.xMax = std::clamp(r.xMax, kLowestFrequency, nyquist);
    // Written as a negated comparison so that a NaN, which std::clamp lets through, also ends in
    // the whole band.
    if (!(r.xMin < r.xMax - kMinFrequencySpan))
        r.xMin = kLowestFrequency, r.xMax = nyquist;
    fGraph->SetXMin(r.xMin);
    fGraph->SetXMax(r.xMax);
    fGraph->SetFFTYMin(r.yMin);
    fGraph->SetFFTYMax(r.yMax);

    struct Setup
    {
        // The horizontal position defaults to the middle of the band, and the horizontal minimum
        // and maximum to its two ends, so those three defaults move with the sample rate.
        float byDefault, minimum, maximum;
    };
    // As a printf format this rounds to whole numbers and always shows a sign: -32.4 gives -32 and
    // 440 gives +440.
    const UString plainFormat = Key("%+0.0f");
    auto set = [&](Axis axis, Quantity q, Setup s)
    {
        AnalysisToolsNumericField* f = fAxes[axis].fields[q].get();
        if (f == nullptr)
            return;
        // Read back from the graph and not from fRemembered, so the field shows what the graph
        // actually took.
        f->SetValue(AxisValue(axis, q));
        f->SetDefault(s.byDefault);
        f->SetBounds(s.minimum, s.maximum);
        if (q == kZoom)
        {
            // Zoom has its own three strategies on both axes and returns early, so the signal
            // strategies below do not replace them.
            f->TransferIncrementor(new IncrementorZoom);
            f->TransferMouseTrackWarper(new MouseTrackWarperZoom);
            f->TransferStringDisplay(new StringDisplayZoom);
            return;
        }
        f->TransferIncrementor(new IncrementorSignal);
        // The window is itself the warper for the horizontal fields, through Warp. It is passed
        // with Set and not Transfer, because a field must not take ownership of the window that
        // holds it.
        if (axis == kXAxis)
            f->SetMouseTrackWarper(this);
        else
            f->TransferMouseTrackWarper(new GeneralMouseTrackWarper(1.0f));
        f->TransferStringDisplay(new GeneralStringDisplay(plainFormat, UString(), 1));
    };
    set(kXAxis, kZoom, {1, 1, kHighestZoom});
    set(kXAxis, kPos, {(nyquist - kLowestFrequency) * 0.5f + kLowestFrequency, kLowestFrequency, nyquist});
    set(kXAxis, kMin, {kLowestFrequency, kLowestFrequency, nyquist});
    set(kXAxis, kMax, {nyquist, kLowestFrequency, nyquist});
    set(kYAxis, kZoom, {1, 1, kHighestZoom});
    set(kYAxis, kPos, {kDefaultLevelPos, kLowestLevel, 0});
    set(kYAxis, kMax, {0, kLowestLevel, 0});
    set(kYAxis, kMin, {-64, kLowestLevel, 0});
}

float SpectralWindow::Warp(NumericField* field, float value, Zorbine::Point const& delta, float minimum,
                           float maximum)
{
    AxisGroup& g = fAxes[kXAxis];
    const bool pos = field == g.fields[kPos].get(), lo = field == g.fields[kMin].get(),
               hi = field == g.fields[kMax].get();
    // Serves only the horizontal position, minimum and maximum; for other fields, or null, the
    // result is 0.
    if (field == nullptr || !(pos || lo || hi))
        return 0;
    float step = 10;
    if (fGraph != nullptr)
    {
        const float span = fGraph->GetXMax() - fGraph->GetXMin();
        // On a linear scale, and for the position on either scale, one unit of mouse travel is 1
        // percent of the visible span: 200 for a span of 20000. On a logarithmic scale an edge
        // moves by 1 percent of its own frequency, 1 at 100 and 100 at 10000, so the drag feels
        // alike at both ends.
        if (pos || fGraph->GetXAxisLinearScale())
            step = span * 0.01f;
        else
            step = (lo ? fGraph->GetXMin() : fGraph->GetXMax()) * 0.01f;
    }
    // Moving right or up raises the value, as y grows downwards. With a step of 200, a delta of 3
    // and -2 adds 600 + 400 = 1000 before the limits apply.
    return std::clamp(value + step * delta.x - step * delta.y, minimum, maximum);
}

bool SpectralWindow::NumericFieldChanged(NumericField* field, float value, unsigned long)
{
    const bool accepted = AnalysisWindowFrame::NumericFieldChanged(field, value, 0);
    // Follows the base call so that the graph already holds the new values. All four limits are
    // copied, since a change of zoom or position can move both ends of an axis.
    RememberRanges();
    return accepted;
}

// Returns false for a field that is not one of this window's three extra ones, so the caller can
// tell that it was not handled.
bool SpectralWindow::OwnFieldChanged(NumericField* field, float value, unsigned long)
{
    if (field == fBrightness.get())
        fGraph->SetAxesBrightness(value);
    else if (field == fFloor.get())
        fGraph->SetSpectrogramFloor(value);
    else if (field == fAlpha.get())
        fGraph->SetSpectrogramAlpha(value);
    else
        return false;
    return true;
}

// ---- layout

void SpectralWindow::ResizeSpecifics()
{
    // The control point the readout belongs to has moved with the graph's new size, so the readout
    // is placed again.
    fReadout->MoveRelativeToControlPoint();
    if (AnalysisToolsNumericField* zoom = fAxes[kXAxis].fields[kZoom].get())
        zoom->SetValue(fGraph->GetXZoom());
    if (AnalysisToolsNumericField* pos = fAxes[kXAxis].fields[kPos].get())
        pos->SetValue(fGraph->GetXPos());
    RebuildAllLabels();
}

std::vector<AnalysisWindowFrame::OutlineGroup> SpectralWindow::OutlineGroups()
{
    // Each group gives its title, an optional button and a field; the spectrogram group has no
    // button and passes null. The pointers are borrowed from members of the window, which keep
    // ownership.
    return {
        {fViewTitle.get(), fPause.get(), fBrightness.get()},
        {fAxes[kXAxis].title.get(), fAxes[kXAxis].mode.button.get(), fAxes[kXAxis].fields[kPos].get()},
        {fAxes[kYAxis].title.get(), fAxes[kYAxis].mode.button.get(), fAxes[kYAxis].fields[kMin].get()},
        {fSpectrogramTitle.get(), nullptr, fAlpha.get()},
    };
}
