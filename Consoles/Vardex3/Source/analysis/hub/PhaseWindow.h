// The console's phase window: the analysis window frame around a PhaseView, with its view,
// colour, frequency-scale and coordinates menus, axes brightness, the horizontal and vertical
// range fields whose bounds, defaults and formats follow the coordinate system, the level floor
// and largest phase step filters, a correlation meter beside the graph, axis labels (multiples of
// pi across in rectangular coordinates, frequencies otherwise), one remembered range per
// coordinate system, and its settings kept per device in the application preferences (taken into
// the fields' bounds when read).
#pragma once

#include "hub/AnalysisWindowFrame.h"
#include "hub/PhaseView.h"

namespace Zorbine
{
class Preference;
}

class PhaseWindow : public AnalysisWindowFrame
{
public:
    enum eViewItem : int32_t
    {
        kLineItem = 0,
        kScatterItem = 1
    };
    enum eColorItem : int32_t
    {
        kGrayscaleItem = 0,
        kColorItem = 1
    };
    enum eFrequencyItem : int32_t
    {
        kLogarithmicItem = 0,
        kLinearItem = 1
    };
    enum eCoordinatesItem : int32_t
    {
        kRectangularItem = 0,
        kPolarItem = 1
    };
    // One coordinate system's visible range.
    struct Range
    {
        float xMin, xMax, yMin, yMax;
    };

    static constexpr char const* kTitleKey = "PhaseAnalysis";
    static constexpr char const* kPrefPhaseWindowWidth = "PhaseWindowWidth";
    static constexpr char const* kPrefPhaseWindowHeight = "PhaseWindowHeight";
    static constexpr char const* kPrefPhaseXMinRect = "PhaseXMinRect";
    static constexpr char const* kPrefPhaseXMaxRect = "PhaseXMaxRect";
    static constexpr char const* kPrefPhaseYMinRect = "PhaseYMinRect";
    static constexpr char const* kPrefPhaseYMaxRect = "PhaseYMaxRect";
    static constexpr char const* kPrefPhaseXMinPolar = "PhaseXMinPolar";
    static constexpr char const* kPrefPhaseXMaxPolar = "PhaseXMaxPolar";
    static constexpr char const* kPrefPhaseYMinPolar = "PhaseYMinPolar";
    static constexpr char const* kPrefPhaseYMaxPolar = "PhaseYMaxPolar";
    static constexpr char const* kPrefPhaseAxesBrightness = "PhaseAxesBrightness";
    static constexpr char const* kPrefPhaseHorizontalMode = "PhaseHorizontalMode";
    static constexpr char const* kPrefPhaseVerticalMode = "PhaseVerticalMode";
    static constexpr char const* kPrefPhaseViewMode = "PhaseViewMode";
    static constexpr char const* kPrefPhaseColorMode = "PhaseColorMode";
    static constexpr char const* kPrefPhaseFreqMode = "PhaseFreqMode";
    static constexpr char const* kPrefPhaseCoordMode = "PhaseCoordMode";
    static constexpr char const* kPrefPhaseFilterFloor = "PhaseFilterFloor";
    static constexpr char const* kPrefPhaseFilterMaxDelta = "PhaseFilterMaxDelta";

    static constexpr float kLowestFloor = -144;

    // The window manager opens the phase window at the X-Y scope window's default size.
    static Zorbine::Size GetDefaultSize() { return Zorbine::Size{673, 480}; }
    using AnalysisWindowFrame::GetMinimumSize;
    // The window's title: the localised "PhaseAnalysis", " - " and the device's name.
    static UString Title(UString const& deviceName);

    PhaseWindow(Zorbine::RequestHandler* parentHandler, Zorbine::View* parent, Zorbine::Size size,
                Device* device, WindowManagerClient* windowManager, KQEQAnalysisController* controller);
    ~PhaseWindow() override;

    // The device's sample rate, read afresh (44100 without a device or a usable rate).
    float GetSampleRate() const { return fView->GetSampleRate(); }

    void SetValue(Value* value, float number) override;
    using AnalysisWindowFrame::SetValue;
    bool NumericFieldChanged(NumericField* field, float value, unsigned long modifiers) override;
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short index, unsigned long value) override;

    // Gives the view the remembered range of its coordinate system and sets the eight range
    // fields' values, defaults, bounds and strategies for it.
    void ResetGraphNumericFields();
    void GetXAxisLabels();
    void GetYAxisLabels();
    // Evenly spaced labels of the view's range on one axis, the range divided by scale.
    void GetLinearAxisLabels(std::vector<AxisLabel>& labels, unsigned long maxLabels, bool vertical,
                             double scale) const;
    // The fixed signed decades of a logarithmic axis (every second one when fewer than ten fit).
    void GetLogAxisLabels(std::vector<AxisLabel>& labels, unsigned long maxLabels, bool vertical) const;

    // ---- parts, for tests
    PhaseView* GetPhaseView() const { return fView.get(); }
    Menu& GetViewMenu() { return fViewMenu; }
    Menu& GetColorMenu() { return fColorMenu; }
    Menu& GetFrequencyMenu() { return fFrequencyMenu; }
    Menu& GetCoordinatesMenu() { return fCoordinatesMenu; }
    AnalysisToolsNumericField* GetBrightnessField() const { return fBrightness.get(); }
    AnalysisToolsNumericField* GetFloorField() const { return fFloor.get(); }
    AnalysisToolsNumericField* GetMaxDeltaField() const { return fMaxDelta.get(); }
    Range const& GetRememberedRange(bool polar) const { return polar ? fPolarRange : fRectRange; }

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
    bool OwnFieldChanged(NumericField* field, float value, unsigned long modifiers) override;
    std::vector<OutlineGroup> OutlineGroups() override;
    std::vector<Menu*> OwnMenus() override
    {
        return {&fViewMenu, &fColorMenu, &fFrequencyMenu, &fCoordinatesMenu};
    }
    void RegisterView(bool registered) override;
    void SaveSettings(Zorbine::Preference& prefs) const override;

private:
    void ReadSettings(Zorbine::Preference& prefs);
    void ItemSelectedViewMenu(int32_t item);
    void ItemSelectedColorMenu(int32_t item);
    void ItemSelectedFrequencyMenu(int32_t item);
    void ItemSelectedCoordinatesMenu(int32_t item);
    // The vertical menu marks its choice with a check mark.
    void RebuildVerticalMenu();
    void RememberRange();
    void PlaceCorrelationMeter();

    std::unique_ptr<PhaseView> fView;
    Range fRectRange;
    Range fPolarRange;
    Menu fViewMenu;
    Menu fColorMenu;
    Menu fFrequencyMenu;
    Menu fCoordinatesMenu;
    std::unique_ptr<ScopeTextView> fViewTitle, fAxesLabel, fFiltersTitle, fFloorLabel, fMaxDeltaLabel;
    std::unique_ptr<AnalysisToolsNumericField> fBrightness;
    std::unique_ptr<AnalysisToolsNumericField> fFloor;
    std::unique_ptr<AnalysisToolsNumericField> fMaxDelta;
};
