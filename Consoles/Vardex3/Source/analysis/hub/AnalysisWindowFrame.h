// What the console's measuring windows (X-Y scope, phase, spectrum) share: a view that fills a
// document window, with a border tiled from one skin picture and a grow box, the measuring view
// at (80, 40), level and correlation meters beside it, a control panel of grouped controls at the
// right edge (pop-up menus, paired axis fields that switch between zoom/position and
// minimum/maximum, a pause button), a caption of the measured channels' names, the space bar and
// File Close, the label text format and the binding to the device. Each window derives from the
// frame, supplies its measuring view and its own controls, and keeps its settings per device.
// Main thread only.
#pragma once

#include "analysis/AnalysisFieldStyles.h"
#include "analysis/ChannelNameDependencyList.h"
#include "analysis/NumericField.h"
#include "analysis/TextView.h"
#include "hub/MenuButton.h"

#include "controls/ButtonView.h"
#include "controls/ConsoleWindows.h"
#include "controls/GroupOutline.h"

#include "model/UIControl.h"

#include "UI/ChainOfCommand.h"
#include "UI/DynamicMenu.h"
#include "UI/Path.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CorrelationLevelMeter;
class Device;
class KQEQAnalysisController;
class PauseButton;
class ScopeLevelMeter;
class ScopeLevelMeterHorizontal;
class ScopeStatusNotification;
class Value;

namespace Zorbine
{
class PngImage;
class Preference;
} // namespace Zorbine

// The panel of grouped controls at the window's right edge: it draws the groups' outlines and
// takes no clicks itself.
class ScopeControlPanel : public Zorbine::View
{
public:
    bool SupportsFeature(ViewFeature feature) override { return feature == kViewFeatureTransparent; }
    void DoDraw(Zorbine::DrawingContext& context) override;
    void SetPaths(std::vector<OutlineSteps> outlines);
    std::vector<OutlineSteps> const& GetOutlines() const { return fOutlines; }

private:
    std::vector<OutlineSteps> fOutlines;
    std::vector<Zorbine::Path> fPaths;
};

class AnalysisWindowFrame : public UIControl,
                            public ButtonClient,
                            public TextView::Client,
                            public NumericFieldClient,
                            public StringDisplay,
                            public Zorbine::RequestHandler,
                            public Zorbine::View,
                            public Zorbine::MenuItemSelectedListener
{
public:
    static constexpr float kViewLeft = 80;
    static constexpr float kViewTop = 40;
    static constexpr float kViewRightMargin = 193; // the panel and the meters right of the view
    static constexpr float kViewBottomMargin = 40;
    static constexpr Zorbine::Size kPanelSize{119, 360};
    static constexpr float kPanelRightMargin = 15;
    static constexpr float kPanelTop = 10;
    static constexpr float kGrowBox = 15;
    static constexpr float kTile = 200; // the border picture is 3 x 3 tiles of this size
    static constexpr float kOutlineRadius = 6;
    // The groups' frames run from x = 10 to 109 in the panel; a channel's name ends 3 pixels inside.
    static constexpr float kChannelNameRight = 106;
    static constexpr float kSmallestSpan = 0.001f;
    static constexpr Zorbine::Size kMenuButtonSize{9, 7};
    static constexpr Zorbine::CommandSpecifier kFileClose{2, 2};
    static constexpr unsigned long kShiftModifier = 0x200;

    enum Axis
    {
        kXAxis = 0,
        kYAxis = 1
    };
    enum Quantity
    {
        kZoom = 0,
        kPos = 1,
        kMin = 2,
        kMax = 3
    };
    // The two modes of an axis group's menu.
    enum eAxisItem : int32_t
    {
        kZoomOffset = 0,
        kMinMax = 1
    };

    struct AxisLabel
    {
        float value;
        float pixel;
        UString text;
    };
    // One piece of the tiled border: the clip and where the picture's top-left corner goes.
    struct BorderPiece
    {
        Zorbine::Rect clip;
        Zorbine::Point image;
    };
    struct Menu
    {
        int32_t current = 0;
        std::map<int32_t, UString> texts;
        std::unique_ptr<Zorbine::DynamicMenu> menu;
        std::unique_ptr<MenuButton> button;
        std::unique_ptr<ScopeTextView> choice; // for menus that show their choice
    };
    struct AxisGroup
    {
        Menu mode;
        std::unique_ptr<ScopeTextView> title;
        std::array<std::unique_ptr<AnalysisToolsNumericField>, 4> fields; // by Quantity
        std::unique_ptr<ScopeTextView> upperLabel, lowerLabel;
    };
    struct OutlineGroup
    {
        Zorbine::View* title;
        Zorbine::View* header; // null for a title-only group
        Zorbine::View* last;
    };

    // The smallest size: the scope window's minimum width, and that width less 193 high.
    static Zorbine::Size GetMinimumSize();
    // The border pieces of a rectangle, in drawing order (the grow box is drawn after them).
    static std::vector<BorderPiece> BorderPieces(Zorbine::Rect const& r);
    // A label's text: whole numbers for steps of 1 and more, else enough decimals for the step
    // and the digit count.
    static UString ConvertLabelToString(double value, double step, unsigned long digits);

    ~AnalysisWindowFrame() override;
    AnalysisWindowFrame(AnalysisWindowFrame const&) = delete;
    AnalysisWindowFrame& operator=(AnalysisWindowFrame const&) = delete;

    void Connect();
    void Disconnect();
    void Resize(Zorbine::Size size);

    // ---- Zorbine::RequestHandler: File Close
    bool CanHandle(Zorbine::CommandSpecifier const& spec) override;
    bool HandleCommand(Zorbine::CommandSpecifier const& spec) override;

    // ---- Zorbine::View
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    bool DoTextInput(UString const& text, unsigned long modifiers, unsigned char key) override;

    // ---- the controls' owner interfaces
    void SetValue(Value* value, float number) override;
    void SetValue(Value* value, UString const& text) override;
    void ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long modifiers) override;
    void DoClick(TextView* view, Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoMouseUp(TextView*, unsigned long) override {}
    bool NumericFieldChanged(NumericField* field, float value, unsigned long modifiers) override;
    UString ConvertToString(NumericField*, float) override { return UString(); }
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short index, unsigned long value) override;

    // ---- parts, for the window manager and tests
    Zorbine::View* GetView() { return this; }
    Device* GetDevice() const { return fDevice; }
    double GetSampleRate() const { return fSampleRate; }
    ScopeControlPanel* GetPanel() const { return fPanel.get(); }
    ScopeLevelMeterHorizontal* GetHorizontalMeter() const { return fHorizontalMeter.get(); }
    ScopeLevelMeter* GetVerticalMeter() const { return fVerticalMeter.get(); }
    CorrelationLevelMeter* GetCorrelationMeter() const { return fCorrelationMeter.get(); }
    ScopeStatusNotification* GetStatus() const { return fStatus.get(); }
    PauseButton* GetPauseButton() const { return fPause.get(); }
    AxisGroup& GetAxisGroup(Axis axis) { return fAxes[axis]; }
    ScopeTextView* GetChannelName(bool left) const { return (left ? fLeftName : fRightName).get(); }
    // Shows a channel's name in its label, ending in an ellipsis at kChannelNameRight when longer.
    static void ShowChannelName(ScopeTextView& label, UString const& name);
    std::vector<AxisLabel> const& GetLabels(Axis axis) const { return fLabels[axis]; }
    std::vector<std::unique_ptr<TextView>> const& GetLabelViews(Axis axis) const { return fLabelViews[axis]; }
    bool GetTracking() const { return fTracking; }

protected:
    AnalysisWindowFrame(Zorbine::RequestHandler* parentHandler, Zorbine::View* parent, Zorbine::Size size,
                        Device* device, WindowManagerClient* windowManager,
                        KQEQAnalysisController* controller);

    // ---- what each window supplies
    virtual Zorbine::View* MeasuringView() = 0;
    virtual float AxisValue(Axis axis, Quantity q) const = 0;
    virtual void SetAxisValue(Axis axis, Quantity q, float value) = 0;
    // AxisValue and SetAxisValue for a view whose axes take the fields' numbers as they stand.
    template <class AxisView> static float ViewAxis(AxisView const& view, Axis axis, Quantity q)
    {
        const bool x = axis == kXAxis;
        switch (q)
        {
        case kZoom:
            return x ? view.GetXZoom() : view.GetYZoom();
        case kPos:
            return x ? view.GetXPos() : view.GetYPos();
        case kMin:
            return x ? view.GetXMin() : view.GetYMin();
        case kMax:
            return x ? view.GetXMax() : view.GetYMax();
        }
        return 0;
    }
    template <class AxisView> static void SetViewAxis(AxisView& view, Axis axis, Quantity q, float value)
    {
        const bool x = axis == kXAxis;
        switch (q)
        {
        case kZoom:
            x ? view.SetXZoom(value) : view.SetYZoom(value);
            break;
        case kPos:
            x ? view.SetXPos(value) : view.SetYPos(value);
            break;
        case kMin:
            x ? view.SetXMin(value) : view.SetYMin(value);
            break;
        case kMax:
            x ? view.SetXMax(value) : view.SetYMax(value);
            break;
        }
    }
    virtual void RebuildAxisLabels(Axis axis) = 0;
    virtual void ViewSetTriggerButtonDown(bool down) = 0;
    virtual void ViewSetPauseState(bool paused) = 0;
    virtual void ViewResize(Zorbine::Size size) = 0;
    // After the shared resize steps: the fields, labels and meters of the window.
    virtual void ResizeSpecifics() = 0;
    // A menu of the window other than the axis groups' was chosen.
    virtual void MenuItemChosen(Menu& menu, int32_t item) = 0;
    // A field other than the axis groups'; answers whether it is accepted.
    virtual bool OwnFieldChanged(NumericField* field, float value, unsigned long modifiers) = 0;
    virtual std::vector<OutlineGroup> OutlineGroups() = 0;
    // Whether a drag of the grow box keeps the measuring area square: unless shift is held.
    virtual bool KeepsSquare(unsigned long modifiers) const { return (modifiers & kShiftModifier) == 0; }
    virtual std::vector<Menu*> OwnMenus() = 0;
    // For FinishBuilding and SaveAndUnregister: gives the analysis controller the measuring view
    // (registered) or takes it back, and writes the window's settings. A window that does both
    // itself (the oscilloscope) leaves them as they are: doing nothing.
    virtual void RegisterView(bool) {}
    virtual void SaveSettings(Zorbine::Preference&) const {}

    // ---- construction steps shared by the windows
    // Places the measuring view, makes the meters (coloured, handed over by the caller) and the
    // status overlay.
    void BuildAround(Zorbine::View* measuring);
    void BuildPanel();
    ScopeTextView* AddLabel(std::unique_ptr<ScopeTextView>& slot, UString const& text, Zorbine::Point at);
    void AddMenu(Menu& menu, std::vector<std::pair<int32_t, char const*>> const& items,
                 Zorbine::Point buttonAt, bool showsChoice, Zorbine::Point choiceAt = {});
    AnalysisToolsNumericField* AddField(std::unique_ptr<AnalysisToolsNumericField>& slot, Zorbine::Point at,
                                        float value, float byDefault, float minimum, float maximum,
                                        Incrementor* incrementor, MouseTrackWarper* warper,
                                        StringDisplay* display);
    // The mode menu, title, four fields and two labels of an axis group.
    void BuildAxisGroup(Axis axis, char const* title, Zorbine::Point titleAt, Zorbine::Point menuAt,
                        Zorbine::Point upperAt, Zorbine::Point lowerAt);
    // The four range fields of an axis group, without values or strategies yet: zoom and (across)
    // minimum at the upper place, position and maximum at the lower one (upward the other way
    // round); zoom and position shown.
    void AddEmptyAxisFields(Axis axis, Zorbine::Point upper, Zorbine::Point lower);
    void AddPauseButton(Zorbine::Point at);
    void AddChannelCaption(char const* leftKey, char const* rightKey, Zorbine::Point leftAt,
                           Zorbine::Point rightAt);
    void RebuildMenu(Menu& menu);
    // Stores the item and shows its text.
    void ChooseItem(Menu& menu, int32_t item);
    void SelectAxisMode(Axis axis, int32_t item);
    void GenerateControlOutlines();
    // The last construction steps: both axes' labels, the group outlines, then the measuring view
    // registered with the analysis controller and the analysis started.
    void FinishBuilding();
    // The first steps of closing: the settings written to the device's preferences and the
    // measuring view taken back from the analysis controller; the window disconnects after them.
    void SaveAndUnregister();
    void ConnectChannelNames();
    void DisconnectChannelNames();
    // Places (and creates) the label text views of an axis from its labels; the caller hides
    // what must not show.
    TextView* PlaceLabelView(Axis axis, size_t i, Zorbine::Point at, Zorbine::Size size,
                             Zorbine::TextAlignment align);
    void HideLabelViewsFrom(Axis axis, size_t count);

    Device* fDevice;
    WindowManagerClient* fWindowManager;
    KQEQAnalysisController* fController;
    Value* fSampleRateValue = nullptr;
    double fSampleRate = 44100.0;
    Value* fLeftNameValue = nullptr;
    Value* fRightNameValue = nullptr;
    AnalysisToolsChannelNameDependencyList fDependencies;
    std::unique_ptr<ScopeControlPanel> fPanel;
    std::unique_ptr<ScopeLevelMeterHorizontal> fHorizontalMeter;
    std::unique_ptr<ScopeLevelMeter> fVerticalMeter;
    std::unique_ptr<CorrelationLevelMeter> fCorrelationMeter;
    std::unique_ptr<ScopeStatusNotification> fStatus;
    std::unique_ptr<PauseButton> fPause;
    std::unique_ptr<ScopeTextView> fLeftKey, fLeftName, fRightKey, fRightName;
    std::array<AxisGroup, 2> fAxes;
    std::array<std::vector<AxisLabel>, 2> fLabels;
    std::array<std::vector<std::unique_ptr<TextView>>, 2> fLabelViews;
    bool fTracking = false;
    Zorbine::Size fDragOffset{0, 0};
    Zorbine::PngImage* fGrowBoxImage;
    Zorbine::PngImage* fBackgroundImage;
};
