// The console's oscilloscope window: the analysis window frame around a ScopeView, with the View,
// Horizontal (and its time-units submenu), Vertical, waveform-recognition and Trigger groups of
// the control panel, the trigger light, two level meters beside the graphs, two measuring-ruler
// fields and a measurement readout above the plot, axis labels in samples or seconds, and its
// settings kept per device (checked when read: a range that is empty, reversed or not a number,
// or a mode outside its menu, falls back to the default). Main thread only.
#pragma once

#include "hub/AnalysisWindowFrame.h"
#include "hub/ScopeView.h"

#include "analysis/NumericFieldStrategies.h"
#include "controls/ConsoleSkin.h"

#include <functional>

namespace Zorbine
{
class Preference;
}

// A small check box: a toggling button drawn from the skin's check-box picture.
class ScopeCheckBox : public ButtonView
{
public:
    static constexpr Zorbine::Size kSize{10, 10};
    ScopeCheckBox();
    void Draw(ControlCanvas& canvas) override;
};

class ScopeWindow : public AnalysisWindowFrame, public ScopeView::RulerReadout
{
public:
    enum eViewItem : int32_t
    {
        kViewLeftItem = 0,
        kViewRightItem = 1,
        kViewSplitScreenItem = 2,
        kViewSharedItem = 3,
        kViewAddItem = 4,
        kViewSubtractItem = 5
    };
    enum eTimeUnitsItem : int32_t
    {
        kSecondsItem = 0,
        kSamplesItem = 1
    };
    enum eStabilizeMethodItem : int32_t
    {
        kStabilizeNoneItem = 0,
        kStabilizeType1Item = 1,
        kStabilizeType2Item = 2
    };
    enum eTriggerItem : int32_t
    {
        kTriggerNoneItem = 0,
        kTriggerAutoItem = 1,
        kTriggerNormalItem = 2,
        kTriggerSingleSweepItem = 3
    };
    enum TriggerBox
    {
        kTriggerLeftBox = 0,
        kTriggerRightBox = 1,
        kTriggerPosBox = 2,
        kTriggerNegBox = 3,
        kTriggerMagBox = 4
    };

    // The lamp of the Trigger group: three 9 x 9 frames of one skin picture (off, waiting,
    // triggered).
    class TriggerIndicatorLight : public ScopeView::TriggerIndicator, public Zorbine::View
    {
    public:
        static constexpr float kSide = 9;
        TriggerIndicatorLight();
        void SetIndicator(ScopeView::eTriggerIndicator state) override;
        bool SupportsFeature(ViewFeature) override { return false; }
        void DoDraw(Zorbine::DrawingContext& context) override;
        ScopeView::eTriggerIndicator GetIndicator() const { return fIndicator; }
        // Where the strip is drawn for a state: frame n shows at (-9 n, 0).
        static Zorbine::Point StripOrigin(ScopeView::eTriggerIndicator state);

    private:
        ScopeView::eTriggerIndicator fIndicator = ScopeView::kTriggerIndicatorOff;
        Zorbine::PngImage* fStrip;
    };

    static constexpr char const* kTitleKey = "Oscilloscope";
    static constexpr char const* kPrefScopeWindowWidth = "ScopeWindowWidth";
    static constexpr char const* kPrefScopeWindowHeight = "ScopeWindowHeight";
    static constexpr char const* kPrefScopeXMin = "ScopeXMin";
    static constexpr char const* kPrefScopeXMax = "ScopeXMax";
    static constexpr char const* kPrefScopeYMin = "ScopeYMin";
    static constexpr char const* kPrefScopeYMax = "ScopeYMax";
    static constexpr char const* kPrefScopeShowMeasureTool = "ScopeShowMeasureTool";
    static constexpr char const* kPrefScopeAxesBrightness = "ScopeAxesBrightness";
    static constexpr char const* kPrefScopeHorizontalMode = "ScopeHorizontalMode";
    static constexpr char const* kPrefScopeVerticalMode = "ScopeVerticalMode";
    static constexpr char const* kPrefScopeTimeUnit = "ScopeTimeUnit";
    static constexpr char const* kPrefScopeMeasureLow = "ScopeMeasureLow";
    static constexpr char const* kPrefScopeMeasureHigh = "ScopeMeasureHigh";
    static constexpr char const* kPrefScopeViewMode = "ScopeViewMode";
    static constexpr char const* kPrefScopeStabilizeMethod = "ScopeStabilizeMethod";
    static constexpr char const* kPrefScopeTriggerMethod = "ScopeTriggerMethod";
    static constexpr char const* kPrefScopeTriggerValue = "ScopeTriggerValue";
    static constexpr char const* kPrefScopeTriggerHoldoff = "ScopeTriggerHoldoff";
    static constexpr char const* kPrefScopeTriggerOnL = "ScopeTriggerOnL";
    static constexpr char const* kPrefScopeTriggerOnR = "ScopeTriggerOnR";
    static constexpr char const* kPrefScopeTriggerOnPos = "ScopeTriggerOnPos";
    static constexpr char const* kPrefScopeTriggerOnNeg = "ScopeTriggerOnNeg";
    static constexpr char const* kPrefScopeTriggerOnMag = "ScopeTriggerOnMag";

    static constexpr float kLowestSampleOffset = -44100;
    static constexpr float kHighestSampleOffset = 44100;
    static constexpr float kMinHorizontalSpan = 1;    // samples
    static constexpr float kMinVerticalSpan = 0.001f; // full scale
    static constexpr Zorbine::Size kRulerFieldSize{75, 13};
    static constexpr Zorbine::Size kReadoutSize{250, 13};
    static constexpr float kRulerGap = 14; // the ruler fields' top above the plot's frame

    static Zorbine::Size GetDefaultSize() { return FX::kScopeWindowDefaultSize; }
    static Zorbine::Size GetMinimumSize() { return FX::kScopeWindowMinSize; }
    // The size a window opens with: the saved one raised to the minimum, else the default.
    static Zorbine::Size OpeningSize(long const* savedWidth, long const* savedHeight);

    ScopeWindow(Zorbine::RequestHandler* parentHandler, Zorbine::View* parent, Zorbine::Size size,
                Device* device, WindowManagerClient* windowManager, KQEQAnalysisController* controller);
    ~ScopeWindow() override;

    void Connect();
    void Disconnect();
    // Lays the window out for a size held to at least 500 x 400.
    void Resize(Zorbine::Size size);

    // The musical note of a frequency for the readout (empty text: none); none by default.
    void SetNoteNamer(std::function<UString(double frequency)> namer) { fNoteNamer = std::move(namer); }

    // ---- inputs
    void SetValue(Value* value, float number) override;
    using AnalysisWindowFrame::SetValue;
    bool NumericFieldChanged(NumericField* field, float value, unsigned long modifiers) override;
    UString ConvertToString(NumericField* field, float value) override;
    void RulersChanged(float low, float high) override;
    void ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long modifiers) override;
    void DoClick(TextView* view, Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoMouseUp(TextView* view, unsigned long modifiers) override;
    using AnalysisWindowFrame::DoMouseUp;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;

    // ---- menus
    void ItemSelectedViewMenu(int32_t item);
    void ItemSelectedHorizontalMenu(int32_t item);
    void ItemSelectedTimeUnitsMenu(int32_t item);
    void ItemSelectedVerticalMenu(int32_t item);
    void ItemSelectedStabilizationMenu(int32_t item);
    void ItemSelectedTriggerMenu(int32_t item);
    void RebuildHorizontalMenu();

    // ---- measurement
    double ConvertSamplesToSeconds(double samples) const { return samples / fSampleRate; }
    double ConvertSecondsToSamples(double seconds) const { return seconds * fSampleRate; }
    UString GetRulerStringSamples(float samples) const;
    UString GetRulerStringSeconds(float seconds) const;
    static UString GetRulerStringFrequency(float period);
    static UString GetRulerStringBPM(float period);
    void RecalculateMeasurement(float a, float b);
    void RecalculateMeasurement();
    void ShowMeasureTool(bool show);

    // ---- axis labels
    void GetXAxisLabels();
    void GetYAxisLabels();
    void GetXAxisLabelsSamples(std::vector<AxisLabel>& labels, unsigned long maxLabels) const;
    void GetXAxisLabelsSeconds(std::vector<AxisLabel>& labels, unsigned long maxLabels, double& step) const;
    void GetYAxisLabels(std::vector<AxisLabel>& labels, unsigned long maxLabels, bool topGraph) const;
    UString ConvertLabelToStringSeconds(double value, double step, unsigned long digits) const;

    // ---- parts, for tests
    ScopeView* GetScopeView() const { return fView.get(); }
    ScopeLevelMeter* GetLevelMeter(bool left) const { return (left ? fLeftMeter : fRightMeter).get(); }
    NumericField* GetRulerField(bool left) const { return (left ? fLeftRuler : fRightRuler).get(); }
    TextView* GetReadout() const { return fReadout.get(); }
    TriggerIndicatorLight* GetTriggerLight() const { return fLight.get(); }
    ScopeCheckBox* GetShowRulerBox() const { return fShowRulerBox.get(); }
    ScopeTextView* GetShowRulerCaption() const { return fShowRulerCaption.get(); }
    ScopeCheckBox* GetTriggerBox(TriggerBox box) const { return fTriggerBoxes[box].get(); }
    ScopeTextView* GetTriggerCaption(TriggerBox box) const { return fTriggerCaptions[box].get(); }
    AnalysisToolsNumericField* GetAxesField() const { return fAxesField.get(); }
    AnalysisToolsNumericField* GetTriggerLevelField() const { return fLevelField.get(); }
    AnalysisToolsNumericField* GetHoldoffField() const { return fHoldoffField.get(); }
    Menu& GetViewMenu() { return fViewMenu; }
    Menu& GetTimeUnitsMenu() { return fTimeUnitsMenu; }
    Menu& GetStabilizeMenu() { return fStabilizeMenu; }
    Menu& GetTriggerMenu() { return fTriggerMenu; }
    std::vector<AxisLabel> const& GetBottomLabels() const { return fBottomLabels; }
    std::vector<std::unique_ptr<TextView>> const& GetBottomLabelViews() const { return fBottomLabelViews; }

protected:
    Zorbine::View* MeasuringView() override { return fView.get(); }
    float AxisValue(Axis axis, Quantity q) const override;
    void SetAxisValue(Axis axis, Quantity q, float value) override;
    void RebuildAxisLabels(Axis axis) override;
    void ViewSetTriggerButtonDown(bool down) override { fView->SetTriggerButtonDown(down); }
    void ViewSetPauseState(bool paused) override { fView->SetPauseState(paused); }
    void ViewResize(Zorbine::Size size) override { fView->Resize(size); }
    void ResizeSpecifics() override;
    void MenuItemChosen(Menu& menu, int32_t item) override;
    bool OwnFieldChanged(NumericField*, float, unsigned long) override { return false; }
    std::vector<OutlineGroup> OutlineGroups() override;
    std::vector<Menu*> OwnMenus() override
    {
        return {&fViewMenu, &fTimeUnitsMenu, &fStabilizeMenu, &fTriggerMenu};
    }

private:
    // The horizontal zoom the sample and time warpers step by.
    struct ZoomSource : ScopeZoomSource
    {
        ScopeView const* view = nullptr;
        float GetXZoom() const override { return view != nullptr ? view->GetXZoom() : 1.0f; }
    };

    void ReadSettings(Zorbine::Preference& prefs);
    void WriteSettings(Zorbine::Preference& prefs);
    bool InSeconds() const { return fTimeUnitsMenu.current != kSamplesItem; }
    // A horizontal value in the fields' unit, and back to samples.
    float ToFieldUnit(float samples) const;
    float ToSamples(float fieldValue) const;
    // The horizontal position, minimum and maximum fields in the current unit (new strategies
    // when asked).
    void ExpressHorizontalFields(bool newStrategies);
    void PlaceMeters(bool showAndColour);
    void PlaceRulerFields();
    void RedrawRulerFields();
    void ApplyTriggerBox(TriggerBox box, bool on);
    void BuildControls();

    ZoomSource fZoomSource;
    std::unique_ptr<ScopeView> fView;
    std::unique_ptr<ScopeLevelMeter> fLeftMeter, fRightMeter;
    std::unique_ptr<AnalysisToolsNumericField> fLeftRuler, fRightRuler;
    std::unique_ptr<TextView> fReadout;
    std::array<UString, 4> fSuffixes; // s, ms, us, ns
    bool fShowRuler = true;
    Menu fViewMenu, fTimeUnitsMenu, fStabilizeMenu, fTriggerMenu;
    std::unique_ptr<ScopeTextView> fViewCaption, fAxesCaption, fShowRulerCaption, fStabilizeCaption,
        fTriggerCaption, fLevelCaption, fHoldoffCaption;
    std::unique_ptr<ScopeCheckBox> fShowRulerBox;
    std::unique_ptr<AnalysisToolsNumericField> fAxesField, fLevelField, fHoldoffField;
    std::unique_ptr<TriggerIndicatorLight> fLight;
    std::array<std::unique_ptr<ScopeCheckBox>, 5> fTriggerBoxes;
    std::array<std::unique_ptr<ScopeTextView>, 5> fTriggerCaptions;
    std::vector<AxisLabel> fBottomLabels;
    std::vector<std::unique_ptr<TextView>> fBottomLabelViews;
    std::function<UString(double)> fNoteNamer;
};
