// The console's X-Y scope (vectorscope) window: the analysis window frame around a ScopeViewXY,
// with its view, colour and axis-mode menus, axes brightness and persistence fields, axis labels
// on the -1 to +1 scale, its meters along the graph's top and right edges, and its settings kept
// per device in the application preferences (clamped into the fields' bounds when read).
#pragma once

#include "hub/AnalysisWindowFrame.h"
#include "hub/ScopeViewXY.h"

namespace Zorbine
{
class Preference;
}

class ScopeWindowXY : public AnalysisWindowFrame, public ScopeViewXY::RulerReadout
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

    static constexpr char const* kTitleKey = "XYPlot";
    static constexpr char const* kPrefXYWindowWidth = "XYWindowWidth";
    static constexpr char const* kPrefXYWindowHeight = "XYWindowHeight";
    static constexpr char const* kPrefXYXMin = "XYXMin";
    static constexpr char const* kPrefXYXMax = "XYXMax";
    static constexpr char const* kPrefXYYMin = "XYYMin";
    static constexpr char const* kPrefXYYMax = "XYYMax";
    static constexpr char const* kPrefXYAxesBrightness = "XYAxesBrightness";
    static constexpr char const* kPrefXYHorizontalMode = "XYHorizontalMode";
    static constexpr char const* kPrefXYVerticalMode = "XYVerticalMode";
    static constexpr char const* kPrefXYViewMode = "XYViewMode";
    static constexpr char const* kPrefXYColorMode = "XYColorMode";
    static constexpr char const* kPrefXYPersistenceLength = "XYPersistenceLength";
    static constexpr char const* kPrefXYPersistenceDecay = "XYPersistenceDecay";
    static constexpr char const* kPrefXYPersistenceWarp = "XYPersistenceWarp";

    static Zorbine::Size GetDefaultSize() { return Zorbine::Size{673, 480}; }
    using AnalysisWindowFrame::GetMinimumSize;
    // The window's title: the localised "XYPlot", " - " and the device's name.
    static UString Title(UString const& deviceName);

    ScopeWindowXY(Zorbine::RequestHandler* parentHandler, Zorbine::View* parent, Zorbine::Size size,
                  Device* device, WindowManagerClient* windowManager, KQEQAnalysisController* controller);
    ~ScopeWindowXY() override;

    void RulersChanged(float, float) override {}

    // Rebuilds the labels and ticks of one axis from the view's range.
    void GetXAxisLabels();
    void GetYAxisLabels();
    // The labels on the -1 to +1 scale for a range and a budget of labels that fit (none for a
    // range without extent or outside the scale).
    void GetAxisLabels(std::vector<AxisLabel>& out, unsigned long budget, bool vertical) const;

    // ---- parts, for tests
    ScopeViewXY* GetScopeView() const { return fView.get(); }
    Menu& GetViewMenu() { return fViewMenu; }
    Menu& GetColorMenu() { return fColorMenu; }
    AnalysisToolsNumericField* GetBrightnessField() const { return fBrightness.get(); }
    AnalysisToolsNumericField* GetPersistenceField(int n) const { return fPersistence[size_t(n)].get(); }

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
    std::vector<Menu*> OwnMenus() override { return {&fViewMenu, &fColorMenu}; }
    void RegisterView(bool registered) override;
    void SaveSettings(Zorbine::Preference& prefs) const override;

private:
    void ReadSettings(Zorbine::Preference& prefs);
    void ItemSelectedViewMenu(int32_t item);
    void ItemSelectedColorMenu(int32_t item);
    // Places the three meters beside the graph (only in the two drawing modes).
    void PlaceMeters();

    std::unique_ptr<ScopeViewXY> fView;
    Menu fViewMenu;
    Menu fColorMenu;
    std::unique_ptr<ScopeTextView> fViewTitle, fAxesLabel, fPersistenceTitle;
    std::unique_ptr<AnalysisToolsNumericField> fBrightness;
    std::array<std::unique_ptr<AnalysisToolsNumericField>, 3> fPersistence; // length, decay, warp
    std::array<std::unique_ptr<ScopeTextView>, 3> fPersistenceLabels;
};
