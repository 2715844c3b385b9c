// The console's spectrum and spectrogram window: the analysis window frame around a large EQ graph
// in analysis mode, labelled on three sides (frequencies, spectrum levels and, while the EQ curves
// show, EQ gains), with a control panel of the scoped channels' names, a pause button, check boxes
// for the EQ curves, the spectrum and the spectrogram, a frequency-scale menu, the axes
// brightness, frequency and level range groups (zoom/position or minimum/maximum), the
// spectrogram's floor and alpha, and a flying readout beside the selected band handle. The EQ
// curves are those of the strip the scope captures, offered only when the captured pair is one
// strip. The window keeps its settings per device in the application preferences (taken into
// the fields' bounds when read). Main thread only.
#pragma once

#include "pages/FlyingEQReadout.h"
#include "pages/KQEQGraphView.h"
#include "pages/SpectralWindowLabels.h"
#include "pages/TalkbackDialog.h"

#include "analysis/hub/AnalysisWindowFrame.h"

#include <memory>

namespace Zorbine
{
class Preference;
}

class SpectralWindow : public AnalysisWindowFrame, public EQPageConsoleClient, public MouseTrackWarper
{
public:
    enum eFrequencyItem : int32_t
    {
        kLogarithmicItem = 0,
        kLinearItem = 1
    };
    // The horizontal and vertical menus' items are the frame's kZoomOffset and kMinMax.

    static constexpr char const* kPrefSpectralWindowWidth = "SpectralWindowWidth";
    static constexpr char const* kPrefSpectralWindowHeight = "SpectralWindowHeight";
    static constexpr char const* kPrefSpectralWinShowCurves = "SpectralWinShowCurves";
    static constexpr char const* kPrefSpectralWinShowFFT = "SpectralWinShowFFT";
    static constexpr char const* kPrefSpectralWinShowWaterfall = "SpectralWinShowWaterfall";
    static constexpr char const* kPrefSpectralXMinRect = "SpectralXMinRect";
    static constexpr char const* kPrefSpectralXMaxRect = "SpectralXMaxRect";
    static constexpr char const* kPrefSpectralYMinRect = "SpectralYMinRect";
    static constexpr char const* kPrefSpectralYMaxRect = "SpectralYMaxRect";
    static constexpr char const* kPrefSpectralAxesBrightness = "SpectralAxesBrightness";
    static constexpr char const* kPrefSpectralHorizontalMode = "SpectralHorizontalMode";
    static constexpr char const* kPrefSpectralVerticalMode = "SpectralVerticalMode";
    static constexpr char const* kPrefSpectralFreqMode = "SpectralFreqMode";
    static constexpr char const* kPrefSpectralWindowFloor = "SpectralWindowFloor";
    static constexpr char const* kPrefSpectralWindowAlpha = "SpectralWindowAlpha";

    static constexpr float kMinFrequencySpan = 0.001f; // Hz
    static constexpr float kMinLevelSpan = 0.001f;     // dB
    static constexpr float kLowestFrequency = 10;      // Hz, the frequency fields' lower bound
    static constexpr float kLowestLevel = -144;        // dB, the level fields' lower bound
    static constexpr float kHighestFloor = -1;         // dB, the spectrogram floor's upper bound

    using AnalysisWindowFrame::GetMinimumSize;
    // 848 x 307: the customary 848 x 305 raised to the minimum height. The content is always raised
    // to the minimum, so a window opened at 848 x 305 would be two pixels shorter than what it
    // holds and cut off the bottom of the panel; the window and its content open at one size.
    static Zorbine::Size GetDefaultSize();

    // A size below the minimum is raised to it.
    SpectralWindow(Zorbine::RequestHandler* parentHandler, Zorbine::View* parent, Zorbine::Size size,
                   Device* device, WindowManagerClient* windowManager, KQEQAnalysisController* controller);
    ~SpectralWindow() override;

    // The frame's binding, then a full scope-channel reset.
    void Connect();
    void Disconnect();

    // The device's sample rate (device Value 5), read afresh; 44100 without a device or Value, or
    // for a rate of 20 Hz or less, whose half would lie below the lowest frequency.
    float GetSampleRate() const;

    // Reconnects the channel names, finds the strip of the scoped signal and whether its EQ curves
    // are offered, binds the graph and the readout to it, and shows the EQ-controls state.
    void ScopeChannelReset();
    // Gives the graph the remembered ranges and sets the range fields' values, defaults, bounds and
    // strategies for the current sample rate.
    void ResetGraphNumericFields();
    void ItemSelectedFrequencyMenu(int32_t item);
    void ItemSelectedHorizontalMenu(int32_t item) { SelectAxisMode(kXAxis, item); }
    void ItemSelectedVerticalMenu(int32_t item) { SelectAxisMode(kYAxis, item); }

    // ---- the frame's and the controls' interfaces
    void SetValue(Value* value, float number) override;
    using AnalysisWindowFrame::SetValue;
    void ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long modifiers) override;
    void DoClick(TextView* view, Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoMouseUp(TextView* view, unsigned long modifiers) override;
    using AnalysisWindowFrame::DoClick;
    using AnalysisWindowFrame::DoMouseUp;
    // Modifier keys are not looked at: a zoom never spreads to the other axis.
    bool NumericFieldChanged(NumericField* field, float value, unsigned long modifiers) override;
    // The drag step of the frequency position, minimum and maximum fields.
    float Warp(NumericField* field, float value, Zorbine::Point const& delta, float minimum,
               float maximum) override;

    // ---- EQPageConsoleClient: the graph's window
    void SetEQScale(unsigned long) override {}
    void SwitchToFullWindowMode(eFullWindowMode) override {}
    eFullWindowMode GetFullWindowMode() override { return eFullWindowMode(1); }
    void ControlSelected(GraphControlPoint* point, unsigned long band, KQEQGraphView* graph) override;
    void SetShowEQInfoBox(bool) override {}
    bool GetShowEQInfoBox() override { return true; }
    void XAxisLabelsChanged() override {}

    // ---- parts, for the window manager and tests
    KQEQGraphView* GetGraph() const { return fGraph.get(); }
    FlyingEQReadout* GetReadout() const { return fReadout.get(); }
    SpectralWindowLabels& GetAxisLabels() const { return *fAxisLabels; }
    bool GetEQControlsAvailable() const { return fEQControlsAvailable; }
    TBOutputEnableCheckBox* GetEQCheckBox() const { return fEQBox.get(); }
    TBOutputEnableCheckBox* GetFFTCheckBox() const { return fFFTBox.get(); }
    TBOutputEnableCheckBox* GetSpectrogramCheckBox() const { return fSpectrogramBox.get(); }
    ScopeTextView* GetEQText() const { return fEQText.get(); }
    ScopeTextView* GetFFTText() const { return fFFTText.get(); }
    ScopeTextView* GetSpectrogramText() const { return fSpectrogramText.get(); }
    Menu& GetFrequencyMenu() { return fFrequencyMenu; }
    AnalysisToolsNumericField* GetBrightnessField() const { return fBrightness.get(); }
    AnalysisToolsNumericField* GetFloorField() const { return fFloor.get(); }
    AnalysisToolsNumericField* GetAlphaField() const { return fAlpha.get(); }
    Value* GetStereoPairValue() const { return fStereoPairValue; }
    // The remembered ranges: frequency minimum and maximum, spectrum level minimum and maximum.
    struct Range
    {
        float xMin, xMax, yMin, yMax;
    };
    Range const& GetRememberedRange() const { return fRemembered; }

protected:
    Zorbine::View* MeasuringView() override { return fGraph.get(); }
    float AxisValue(Axis axis, Quantity q) const override;
    void SetAxisValue(Axis axis, Quantity q, float value) override;
    void RebuildAxisLabels(Axis axis) override;
    // The space bar has no effect here (it is still consumed).
    void ViewSetTriggerButtonDown(bool) override {}
    void ViewSetPauseState(bool paused) override { fGraph->SetPauseAnalysis(paused); }
    void ViewResize(Zorbine::Size size) override { fGraph->Resize(size); }
    void ResizeSpecifics() override;
    void MenuItemChosen(Menu& menu, int32_t item) override;
    bool OwnFieldChanged(NumericField* field, float value, unsigned long modifiers) override;
    std::vector<OutlineGroup> OutlineGroups() override;
    std::vector<Menu*> OwnMenus() override { return {&fFrequencyMenu}; }
    // The grow box keeps the plot square only while shift is held.
    bool KeepsSquare(unsigned long modifiers) const override { return (modifiers & kShiftModifier) != 0; }
    void RegisterView(bool registered) override;
    void SaveSettings(Zorbine::Preference& prefs) const override;

private:
    void ReadSettings(Zorbine::Preference const& prefs);
    // The scoped signal (input or output id) and its enabled strip; false when the device names
    // none.
    bool ScopedStrip(unsigned long& id, unsigned long& strip, bool& isOutput);
    void ReleaseStereoPair();
    // Shows whether the EQ controls are offered: the box, its text and the graph's curves.
    void ShowEQControlsState(bool available);
    void RebuildLevelLabels();
    void RebuildAllLabels();
    void RememberRanges();
    TBOutputEnableCheckBox* AddCheckBox(std::unique_ptr<TBOutputEnableCheckBox>& box, bool on,
                                        Zorbine::Point at);

    Range fRemembered{kLowestFrequency, 22050, -64, 0};
    Value* fStereoPairValue = nullptr;
    std::unique_ptr<KQEQGraphView> fGraph;
    std::unique_ptr<FlyingEQReadout> fReadout;
    std::unique_ptr<SpectralWindowLabels> fAxisLabels;
    bool fEQControlsAvailable = false;
    // Whether the user wants the EQ curves where they are offered (the EQ box's last choice).
    bool fWantsEQCurves = true;

    std::unique_ptr<ScopeTextView> fViewTitle;
    std::unique_ptr<TBOutputEnableCheckBox> fEQBox, fFFTBox, fSpectrogramBox;
    std::unique_ptr<ScopeTextView> fEQText, fFFTText, fSpectrogramText;
    Menu fFrequencyMenu;
    std::unique_ptr<ScopeTextView> fAxesLabel;
    std::unique_ptr<AnalysisToolsNumericField> fBrightness;
    std::unique_ptr<ScopeTextView> fSpectrogramTitle, fFloorLabel, fAlphaLabel;
    std::unique_ptr<AnalysisToolsNumericField> fFloor, fAlpha;
};
