// The oscilloscope window in a harness with a fake window manager, on the real effects model and
// hub: its layout at the default size and held to the minimum, the grow box, the control panel's
// places, the menus with their check marks and effects, the horizontal fields in seconds and
// samples with their refusals, the axis labels and grid lines, the measurement texts, the check
// boxes and their captions, the trigger light, the space bar, File Close, and every setting
// written at closing and read back (falling back to the default when not valid).
#include "HubTestKit.h"
#include "WindowTestKit.h"

#include "hub/PauseButton.h"
#include "hub/ScopeParts.h"
#include "hub/ScopeWindow.h"

#include "analysis/AnalysisConstants.h"
#include "controls/ControlsTestKit.h"
#include "graph/GraphPane.h"

#include "Prefs/Preference.h"

#include <cmath>
#include <memory>
#include <string>

using namespace HubTest;
using Frame = AnalysisWindowFrame;

namespace
{
// The kit's Text of a text, and the text a text view shows.
using HubTest::Text;
// The using-declaration above keeps the kit's overloads visible: a Text declared in this namespace
// would otherwise hide them. The inner call then picks the kit's version, because its argument is
// the layout's text and not a view.
std::string Text(TextView const* view)
{
    return Text(view->GetTextLayout()->GetText());
}

// Builds a real device model, hub and window around a fake manager and a bare root view. The
// window holds raw pointers to the other members, so it is destroyed before them, both in TearDown
// and by the order of the declarations.
class OscilloscopeWindow : public ::testing::Test
{
protected:
    // The pictures and the offscreen backend are set before the first window is built. A failed
    // ASSERT here makes the framework skip the test body, and TearDown still copes because
    // resetting an empty fWindow does nothing.
    void SetUp() override
    {
        ControlsTest::UseSkinPictures();
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        fRoot.SetDimensions(1000, 800);
        fRoot.ShowHide(true);
        Open();
    }
    void TearDown() override { fWindow.reset(); }
    void Open(Zorbine::Size size = ScopeWindow::GetDefaultSize())
    {
        // The old window has to be gone before the new one is constructed. Closing writes the
        // settings and construction reads them, so a plain assignment would build the new window
        // first and it would read what was stored before the old one closed.
        fWindow.reset();
        fWindow =
            std::make_unique<ScopeWindow>(&fHandler, &fRoot, size, fDevice.fModel.get(), &fManager, &fHub);
        fWindow->Connect();
    }
    ScopeView& View() { return *fWindow->GetScopeView(); }
    // Reaches a field by axis and quantity. An axis group holds all four fields (zoom, position,
    // minimum, maximum) whichever mode is showing, so a hidden field can be read and changed
    // through this too.
    AnalysisToolsNumericField& Field(Frame::Axis axis, Frame::Quantity q)
    {
        return *fWindow->GetAxisGroup(axis).fields[q];
    }
    std::vector<std::string> Texts(std::vector<Frame::AxisLabel> const& labels) const
    {
        std::vector<std::string> out;
        for (auto const& l : labels)
            out.push_back(Text(l.text));
        return out;
    }
    // Stands in for the user picking a menu entry, without opening a popup. The window is given
    // the position counted from one and the value counted from zero: item 3 arrives as position 4
    // with value 3. That matches the check marks, where the first entry is current item 1.
    void Choose(Frame::Menu& menu, int32_t item)
    {
        fWindow->ItemSelected(menu.menu.get(), uint16_t(item + 1), uint32_t(item));
    }
    std::string Readout() { return Text(fWindow->GetReadout()); }

    // Preferences are stored under this identifier, so a fresh one for each test keeps settings
    // saved by one test from turning up as the defaults of another. It is declared first because
    // fDevice is initialised from it.
    std::string fUID = FreshUID("SCOPEWINDOW-TEST");
    ScopeDevice fDevice{fUID.c_str()};
    // The function handed to the hub returns 0 on each call, so nothing the hub derives from it
    // can differ between runs.
    KQEQAnalysisController fHub{fDevice.fModel.get(), [] { return 0.0; }};
    FakeWindowManager fManager;
    Zorbine::RequestHandler fHandler;
    Zorbine::View fRoot;
    // Declared last so that it is destroyed first, while the model, hub, manager, handler and root
    // it was given still exist.
    std::unique_ptr<ScopeWindow> fWindow;
};
} // namespace

TEST_F(OscilloscopeWindow, OpensAt800By400WithItsDefaults)
{
    EXPECT_EQ(ScopeWindow::GetDefaultSize(), (Zorbine::Size{800, 400}));
    EXPECT_EQ(ScopeWindow::GetMinimumSize(), (Zorbine::Size{500, 400}));
    // Each side is held to the minimum on its own: 300 is raised to 500, while 900 is already
    // above 400 and stays.
    long w = 300, h = 900;
    EXPECT_EQ(ScopeWindow::OpeningSize(&w, &h), (Zorbine::Size{500, 900}))
        << "a saved size raised to the minimum";
    // One missing side discards the other as well: the height of 900 is ignored and the whole
    // default size is used.
    EXPECT_EQ(ScopeWindow::OpeningSize(nullptr, &h), (Zorbine::Size{800, 400}));

    EXPECT_EQ(fWindow->GetRect(), R(0, 0, 800, 400));
    // The margins are left, top, right and bottom: 800 - 80 - 193 = 527 wide and 400 - 40 - 40 =
    // 320 high.
    EXPECT_EQ(View().GetRect(), R(80, 40, 527, 320)) << "margins 80, 40, 193, 40";
    // The panel keeps its width and stays 15 pixels from the right edge: 666 + 119 = 785 in a
    // window 800 wide. At the minimum width of 500 the same rule gives x = 366.
    EXPECT_EQ(fWindow->GetPanel()->GetRect(), R(666, 10, 119, 360));
    EXPECT_EQ(fWindow->GetRulerField(true)->GetRect(), R(80, 26, 75, 13));
    // The right field ends where the plot ends: 80 + 527 - 75 = 532. The readout below is centred
    // on the plot instead: 80 + 263.5 - 125 = 218.5, which is rounded up.
    EXPECT_EQ(fWindow->GetRulerField(false)->GetRect(), R(532, 26, 75, 13));
    EXPECT_EQ(fWindow->GetReadout()->GetRect(), R(219, 26, 250, 13)) << "218.5 on the whole pixel";
    EXPECT_TRUE(fWindow->GetRulerField(true)->IsVisible()) << "the plot is wider than 400";
    EXPECT_EQ(fWindow->GetRulerField(true)->GetAlignment(), Zorbine::kTextAlignLeft);
    EXPECT_EQ(fWindow->GetRulerField(false)->GetAlignment(), Zorbine::kTextAlignRight);

    // Defaults of a device without saved settings.
    EXPECT_EQ(View().GetViewMode(), ScopeView::kViewSplitScreen);
    EXPECT_EQ(Text(fWindow->GetViewMenu().choice.get()), "SplitScreen");
    EXPECT_EQ(Text(fWindow->GetStabilizeMenu().choice.get()), "Type2");
    EXPECT_EQ(Text(fWindow->GetTriggerMenu().choice.get()), "None");
    EXPECT_EQ(View().GetStabilizeMethod(), FFTProcessor::kStabilizeType2);
    EXPECT_EQ(View().fTrigger.fMode, 0);
    EXPECT_FALSE(View().GetTimeUnitIsSamples()) << "Seconds";
    // The ruler fields hold samples even while the time unit is seconds; the unit changes the text
    // they show, not their value.
    EXPECT_EQ(fWindow->GetRulerField(true)->GetValue(), -1000.0f);
    EXPECT_EQ(fWindow->GetRulerField(false)->GetValue(), 1000.0f);
    EXPECT_TRUE(View().GetShowRuler());
    EXPECT_TRUE(ButtonView::GetBooleanState(fWindow->GetShowRulerBox()->GetState()));
    EXPECT_EQ(View().GetAxesBrightness(), 1.0f);
    EXPECT_FALSE(Field(Frame::kXAxis, Frame::kMin).IsVisible()) << "MinMax fields exist, hidden";
    EXPECT_FALSE(Field(Frame::kYAxis, Frame::kMax).IsVisible());
    EXPECT_TRUE(Field(Frame::kXAxis, Frame::kZoom).IsVisible());
    // 2000 samples at 44100 Hz last 45.35 ms, and the frequency is the inverse of that time. No
    // tempo follows, since a beat this short is far too fast for the tempo text.
    EXPECT_EQ(Readout(), "delta= 45.35ms, 2000 samples, 22.0 Hz");

    // Check marks on the current items.
    EXPECT_EQ(fWindow->GetViewMenu().menu->GetCurrentItem(), 3);
    EXPECT_EQ(fWindow->GetStabilizeMenu().menu->GetCurrentItem(), 3);
    EXPECT_EQ(fWindow->GetTriggerMenu().menu->GetCurrentItem(), 1);
    EXPECT_EQ(fWindow->GetTimeUnitsMenu().menu->GetCurrentItem(), 1);
    Zorbine::DynamicMenu& horizontal = *fWindow->GetAxisGroup(Frame::kXAxis).mode.menu;
    ASSERT_EQ(horizontal.GetNumItems(), 4) << "ZoomOffset, MinMax, a separator, TimeUnits";
    // Item values are also looked up by a position counted from one: the separator is the third of
    // the four entries. It takes up a position, so adding or removing an entry ahead of it shifts
    // the ones behind.
    EXPECT_EQ(horizontal.GetItemValue(3), Zorbine::DynamicMenu::kSeparatorValue);
    EXPECT_EQ(horizontal.GetCurrentItem(), 1);
    EXPECT_EQ(fWindow->GetTimeUnitsMenu().menu->GetNumItems(), 2);

    // The trigger check boxes show the view's trigger record.
    const bool boxes[5] = {true, false, true, false, false};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ButtonView::GetBooleanState(fWindow->GetTriggerBox(ScopeWindow::TriggerBox(i))->GetState()),
                  boxes[i])
            << i;
    EXPECT_EQ(fWindow->GetPanel()->GetOutlines().size(), 4u) << "View, Horizontal, Vertical, Trigger";
    EXPECT_TRUE(fHub.IsRunning()) << "registered and started";
}

TEST_F(OscilloscopeWindow, ControlPanelPlaces)
{
    // One control with its expected rectangle in the panel's coordinates, and a name that
    // identifies it when a check fails.
    struct Place
    {
        Zorbine::View* view;
        Zorbine::Rect rect;
        char const* what;
    };
    // Zoom and position share their two rows with minimum and maximum, which is why some
    // rectangles appear twice; the mode decides which pair is visible. The horizontal group has
    // the minimum in the upper row, the vertical group the maximum.
    const Place places[] = {
        {.view = fWindow->GetViewMenu().button.get(), .rect = R(20, 18, 9, 7), .what = "view menu button"},
        {.view = fWindow->GetPauseButton(), .rect = R(90, 2, 10, 10), .what = "pause"},
        {.view = fWindow->GetShowRulerBox(), .rect = R(20, 62, 10, 10), .what = "show-ruler box"},
        {.view = fWindow->GetAxesField(), .rect = R(52, 77, 50, 12), .what = "axes"},
        {.view = fWindow->GetAxisGroup(Frame::kXAxis).mode.button.get(),
         .rect = R(90, 103, 9, 7),
         .what = "H menu"},
        {.view = &Field(Frame::kXAxis, Frame::kZoom), .rect = R(52, 112, 50, 12), .what = "H zoom"},
        {.view = &Field(Frame::kXAxis, Frame::kPos), .rect = R(52, 126, 50, 12), .what = "H pos"},
        {.view = &Field(Frame::kXAxis, Frame::kMin), .rect = R(52, 112, 50, 12), .what = "H min, upper row"},
        {.view = &Field(Frame::kXAxis, Frame::kMax), .rect = R(52, 126, 50, 12), .what = "H max, lower row"},
        {.view = &Field(Frame::kYAxis, Frame::kMax), .rect = R(52, 162, 50, 12), .what = "V max, upper row"},
        {.view = &Field(Frame::kYAxis, Frame::kMin), .rect = R(52, 176, 50, 12), .what = "V min, lower row"},
        {.view = fWindow->GetStabilizeMenu().button.get(),
         .rect = R(20, 218, 9, 7),
         .what = "stabilise menu"},
        {.view = fWindow->GetTriggerMenu().button.get(), .rect = R(20, 248, 9, 7), .what = "trigger menu"},
        {.view = fWindow->GetTriggerLight(), .rect = R(90, 232, 9, 9), .what = "trigger light"},
        {.view = fWindow->GetTriggerBox(ScopeWindow::kTriggerRightBox),
         .rect = R(60, 262, 10, 10),
         .what = "R"},
        {.view = fWindow->GetTriggerBox(ScopeWindow::kTriggerMagBox),
         .rect = R(20, 300, 10, 10),
         .what = "Mag"},
        {.view = fWindow->GetTriggerLevelField(), .rect = R(52, 319, 50, 12), .what = "level"},
        {.view = fWindow->GetHoldoffField(), .rect = R(52, 333, 50, 12), .what = "holdoff"},
    };
    for (Place const& p : places)
    {
        EXPECT_EQ(p.view->GetRect(), p.rect) << p.what;
        // A rectangle is relative to whatever parent the view has, so the check above would also
        // pass for a control attached to the wrong one. Comparing screen positions shows that the
        // control's origin really lies at that point of the panel.
        EXPECT_EQ(p.view->ViewToScreen(Zorbine::Point{0, 0}),
                  fWindow->GetPanel()->ViewToScreen(Zorbine::Point{p.rect.x, p.rect.y}))
            << p.what << " sits in the panel";
    }
    EXPECT_EQ(Text(fWindow->GetTriggerCaption(ScopeWindow::kTriggerMagBox)), "Magnitude");
    EXPECT_EQ(fWindow->GetTriggerCaption(ScopeWindow::kTriggerNegBox)->GetRect().x, 73);
    EXPECT_EQ(fWindow->GetChannelName(true)->GetRect().x, 45);
    EXPECT_EQ(fWindow->GetHoldoffField()->GetValue(), 0.0f);
}

TEST_F(OscilloscopeWindow, ResizeHoldsTheMinimumAndFollowsTheGrowBox)
{
    // Both sides are below the minimum and both are raised. The plot is then 500 - 80 - 193 = 227
    // wide, under the 400 that the ruler fields need.
    fWindow->Resize(Zorbine::Size{300, 200});
    EXPECT_EQ(fWindow->GetDimensions(), (Zorbine::Size{500, 400}));
    EXPECT_EQ(View().GetRect(), R(80, 40, 227, 320));
    EXPECT_EQ(fWindow->GetPanel()->GetRect(), R(366, 10, 119, 360));
    EXPECT_FALSE(fWindow->GetRulerField(true)->IsVisible()) << "a plot of 400 or less hides the ruler fields";
    EXPECT_FALSE(fWindow->GetRulerField(false)->IsVisible());
    EXPECT_TRUE(fWindow->GetReadout()->IsVisible()) << "the readout follows the show-ruler setting alone";
    EXPECT_EQ(fManager.fSizes.back(), (Zorbine::Size{500, 400})) << "the manager is told the held size";
    // Comparisons with NaN are false, so a plain "smaller than the minimum" test would let it
    // through and spoil the layout. The dimensions must still be ordinary numbers afterwards.
    fWindow->Resize(Zorbine::Size{NAN, NAN});
    EXPECT_EQ(fWindow->GetDimensions(), (Zorbine::Size{500, 400}));
    // 674 - 80 - 193 = 401, one pixel over the limit. The right ruler field follows the plot's
    // edge: 80 + 401 - 75 = 406.
    fWindow->Resize(Zorbine::Size{674, 400});
    EXPECT_TRUE(fWindow->GetRulerField(true)->IsVisible()) << "401 wide: shown again";
    EXPECT_EQ(fWindow->GetRulerField(false)->GetRect(), R(406, 26, 75, 13));

    // The grow box: a click in the 15 x 15 corner, then the corner follows the mouse.
    fWindow->Resize(ScopeWindow::GetDefaultSize());
    // At 800 x 400 the grow box starts at (785, 385), so this point misses it by one pixel in each
    // direction.
    fWindow->DoClick(Zorbine::Point{784, 384}, 0, false);
    EXPECT_FALSE(fWindow->GetTracking()) << "outside the box";
    fWindow->DoClick(Zorbine::Point{790, 390}, 0, false);
    ASSERT_TRUE(fWindow->GetTracking());
    // The drag works from the distance moved since the click: (790, 390) to (840, 440) adds 50 to
    // both sides. The corner therefore keeps its offset of 10 pixels from the mouse and does not
    // jump to it.
    fWindow->DoTrack(Zorbine::Point{840, 440}, 0);
    EXPECT_EQ(fWindow->GetDimensions(), (Zorbine::Size{850, 450})) << "50 right and down, not kept square";
    fWindow->DoTrack(Zorbine::Point{10, 10}, 0);
    EXPECT_EQ(fWindow->GetDimensions(), (Zorbine::Size{500, 400}));
    fWindow->DoMouseUp(0);
    fWindow->DoTrack(Zorbine::Point{900, 900}, 0);
    EXPECT_EQ(fWindow->GetDimensions(), (Zorbine::Size{500, 400})) << "no drag after the mouse up";

    // In seconds the position field shows seconds after a resize.
    fWindow->Resize(ScopeWindow::GetDefaultSize());
    // The position is set on the view directly, past the field. The resize that follows, though to
    // the same size, refreshes the fields: 441 samples / 44100 = 0.01 s. The zoom has no unit and
    // is shown as the view has it.
    View().SetXPos(441);
    fWindow->Resize(ScopeWindow::GetDefaultSize());
    EXPECT_FLOAT_EQ(Field(Frame::kXAxis, Frame::kPos).GetValue(), 0.01f);
    EXPECT_FLOAT_EQ(Field(Frame::kXAxis, Frame::kZoom).GetValue(), View().GetXZoom());
}

// Meter rectangles are in window coordinates and the graph rectangles in those of the view, hence
// the 40 added to each y, the plot's top margin. The x of 610 is the plot's right edge at 80 + 527
// plus a gap of 3.
TEST_F(OscilloscopeWindow, ViewMenuPlacesAndColoursTheMeters)
{
    Frame::Menu& view = fWindow->GetViewMenu();
    ScopeLevelMeter& left = *fWindow->GetLevelMeter(true);
    ScopeLevelMeter& right = *fWindow->GetLevelMeter(false);
    const Zorbine::Rect top = View().GetGraphRect(true), bottom = View().GetGraphRect(false);
    EXPECT_EQ(left.GetRect(), R(610, 40 + top.y, 6, top.height)) << "split screen: each meter by its graph";
    EXPECT_EQ(right.GetRect(), R(610, 40 + bottom.y, 6, bottom.height));

    Choose(view, ScopeWindow::kViewSharedItem);
    // Both channels are drawn in one graph here, so both meters take their height from the first
    // graph's rectangle. They are 6 wide and start 9 apart, which leaves 3 pixels between them.
    const Zorbine::Rect shared = View().GetGraphRect(true);
    EXPECT_EQ(left.GetRect(), R(610, 40 + shared.y, 6, shared.height));
    EXPECT_EQ(right.GetRect(), R(619, 40 + shared.y, 6, shared.height)) << "side by side, 9 apart";
    EXPECT_EQ(left.GetColor(), kScopeTraceGreen);
    EXPECT_EQ(right.GetColor(), kScopeTraceRed);
    EXPECT_TRUE(right.IsVisible());

    Choose(view, ScopeWindow::kViewLeftItem);
    EXPECT_FALSE(right.IsVisible());
    EXPECT_EQ(left.GetColor(), kRGBAWhite);
    EXPECT_EQ(View().GetViewMode(), ScopeView::kViewLeft);
    EXPECT_TRUE(fWindow->GetBottomLabels().empty()) << "only the split screen labels the second graph";

    // The trigger level's bounds follow the sum and difference views.
    AnalysisToolsNumericField& level = *fWindow->GetTriggerLevelField();
    // The sum of two channels that each stay within +-1 can reach +-2, so the level needs the
    // wider bounds in this view.
    Choose(view, ScopeWindow::kViewAddItem);
    EXPECT_EQ(level.GetMinimum(), -2.0f);
    EXPECT_EQ(level.GetMaximum(), 2.0f);
    // Changing the value through the field takes the same path as a user's edit: the field checks
    // its bounds, then the window passes the level on to the view's trigger record.
    EXPECT_TRUE(level.ValueChanged(1.5f, 0));
    EXPECT_EQ(View().fTrigger.fLevel, 1.5f);
    Choose(view, ScopeWindow::kViewLeftItem);
    EXPECT_EQ(level.GetMaximum(), 1.0f) << "held to +-1 again";
    EXPECT_EQ(level.GetValue(), 1.5f) << "a value already outside stays until changed";

    // Calls the handler directly with a value that no entry has. The mode falls back to the first
    // view, and the empty choice text shows that no name was found for 9.
    fWindow->ItemSelectedViewMenu(9);
    EXPECT_EQ(View().GetViewMode(), ScopeView::kViewLeft) << "an unknown item gives the view 0";
    EXPECT_EQ(Text(view.choice.get()), "");
}

TEST_F(OscilloscopeWindow, ModeMenusAndTimeUnits)
{
    // One menu choice, with the field pair that must be visible and the captions of the two rows
    // after it.
    struct Case
    {
        Frame::Axis axis;
        int32_t item;
        bool zoomShown;
        char const *upper, *lower;
    };
    // Both axes start in zoom and position mode, so switching to MinMax first and back afterwards
    // makes each case a real change and not a repeat of the state already there.
    const Case cases[] = {
        {.axis = Frame::kXAxis, .item = Frame::kMinMax, .zoomShown = false, .upper = "Min", .lower = "Max"},
        {.axis = Frame::kYAxis, .item = Frame::kMinMax, .zoomShown = false, .upper = "Max", .lower = "Min"},
        {.axis = Frame::kXAxis,
         .item = Frame::kZoomOffset,
         .zoomShown = true,
         .upper = "Zoom",
         .lower = "Pos"},
        {.axis = Frame::kYAxis,
         .item = Frame::kZoomOffset,
         .zoomShown = true,
         .upper = "Zoom",
         .lower = "Pos"},
    };
    for (Case const& c : cases)
    {
        Frame::AxisGroup& g = fWindow->GetAxisGroup(c.axis);
        Choose(g.mode, c.item);
        EXPECT_EQ(g.fields[Frame::kZoom]->IsVisible(), c.zoomShown);
        EXPECT_EQ(g.fields[Frame::kMin]->IsVisible(), !c.zoomShown);
        EXPECT_EQ(Text(g.upperLabel.get()), c.upper);
        EXPECT_EQ(Text(g.lowerLabel.get()), c.lower);
    }

    // Seconds to samples: the fields, defaults and bounds change unit; the zoom keeps its value.
    AnalysisToolsNumericField& xMin = Field(Frame::kXAxis, Frame::kMin);
    AnalysisToolsNumericField& xMax = Field(Frame::kXAxis, Frame::kMax);
    // The defaults of -3000 and 3000 samples become 3000 / 44100 = 0.068 s either way, and the
    // upper bound of 44100 samples becomes 1 s.
    EXPECT_NEAR(xMin.GetValue(), -0.068, 0.0005);
    EXPECT_NEAR(xMax.GetValue(), 0.068, 0.0005);
    EXPECT_NEAR(xMin.GetMaximum(), 1.0, 1e-6) << "44100 samples in seconds";
    // Kept to show that the change of unit leaves the zoom alone, since it is a factor and not a
    // time.
    const float zoom = Field(Frame::kXAxis, Frame::kZoom).GetValue();
    Choose(fWindow->GetTimeUnitsMenu(), ScopeWindow::kSamplesItem);
    EXPECT_TRUE(View().GetTimeUnitIsSamples());
    EXPECT_EQ(xMin.GetValue(), -3000.0f);
    EXPECT_EQ(xMax.GetValue(), 3000.0f);
    EXPECT_EQ(xMin.GetDefault(), -3000.0f);
    EXPECT_EQ(xMax.GetMaximum(), 44100.0f);
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kZoom).GetValue(), zoom);

    // Stabilisation and trigger.
    Choose(fWindow->GetStabilizeMenu(), ScopeWindow::kStabilizeType1Item);
    EXPECT_EQ(View().GetStabilizeMethod(), FFTProcessor::kStabilizeType1);
    Choose(fWindow->GetTriggerMenu(), ScopeWindow::kTriggerSingleSweepItem);
    EXPECT_EQ(View().fTrigger.fMode, 3);
    EXPECT_EQ(Text(fWindow->GetTriggerMenu().choice.get()), "SingleSweep");
    // As with the view menu, an unknown value selects mode 0 in the view but leaves the choice
    // text empty, so it does not read "None".
    fWindow->ItemSelectedTriggerMenu(7);
    EXPECT_EQ(Text(fWindow->GetTriggerMenu().choice.get()), "") << "an unknown mode shows no name";
    EXPECT_EQ(View().fTrigger.fMode, 0);
}

TEST_F(OscilloscopeWindow, FieldsRefuseSpansTooSmallAndConvertSeconds)
{
    // Seconds at 44100 Hz: 0.01 s in the position field centres the plot on 441 samples.
    EXPECT_TRUE(Field(Frame::kXAxis, Frame::kPos).ValueChanged(0.01f, 0));
    EXPECT_NEAR(View().GetXPos(), 441, 0.01);

    Choose(fWindow->GetTimeUnitsMenu(), ScopeWindow::kSamplesItem);
    View().SetXMin(-3000);
    View().SetXMax(3000);
    AnalysisToolsNumericField& xMin = Field(Frame::kXAxis, Frame::kMin);
    // A new minimum must lie more than one sample below the maximum. With a maximum of 3000,
    // 2999.5 is refused and the view keeps -3000, while 2998 is accepted.
    EXPECT_FALSE(fWindow->NumericFieldChanged(&xMin, 2999.5f, 0)) << "must be below 2999";
    EXPECT_EQ(View().GetXMin(), -3000.0f);
    EXPECT_TRUE(fWindow->NumericFieldChanged(&xMin, 2998, 0));
    EXPECT_EQ(View().GetXMin(), 2998.0f);
    // The position is the middle of the visible range: (2998 + 3000) / 2 = 2999. Setting one end
    // has to refresh this field as well.
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kPos).GetValue(), 2999.0f) << "position follows";
    // The same rule from the other side: with the minimum now at 2998, the maximum must be above
    // 2999.
    EXPECT_FALSE(fWindow->NumericFieldChanged(&Field(Frame::kXAxis, Frame::kMax), 2998.5f, 0));

    View().SetYMin(-1);
    View().SetYMax(1);
    EXPECT_TRUE(fWindow->NumericFieldChanged(&Field(Frame::kYAxis, Frame::kMin), 0.5f, 0));
    // The smallest vertical span is 0.001: 0.5005 is just 0.0005 above the minimum of 0.5 and is
    // refused, 0.502 is 0.002 above it and passes.
    EXPECT_FALSE(fWindow->NumericFieldChanged(&Field(Frame::kYAxis, Frame::kMax), 0.5005f, 0));
    EXPECT_TRUE(fWindow->NumericFieldChanged(&Field(Frame::kYAxis, Frame::kMax), 0.502f, 0));

    EXPECT_TRUE(fWindow->GetAxesField()->ValueChanged(0.25f, 0));
    EXPECT_EQ(View().GetAxesBrightness(), 0.25f);
    EXPECT_TRUE(fWindow->GetHoldoffField()->ValueChanged(2.5f, 0));
    EXPECT_EQ(View().GetTriggerHoldoffSeconds(), 2.5);
    // The other ruler is still at 1000, so the distance is 1220.5 samples: 27.68 ms and 36.1 Hz.
    // The sample count is shown as a whole number, the time is worked out from the exact distance.
    EXPECT_TRUE(fWindow->GetRulerField(true)->ValueChanged(-220.5f, 0));
    EXPECT_EQ(Readout(), "delta= 27.68ms, 1220 samples, 36.1 Hz");
    // The window recognises its fields by pointer. A field it does not own, or none at all, has to
    // be refused without touching the view.
    AnalysisToolsNumericField stranger;
    EXPECT_FALSE(fWindow->NumericFieldChanged(&stranger, 1, 0));
    EXPECT_FALSE(fWindow->NumericFieldChanged(nullptr, 1, 0));
}

TEST_F(OscilloscopeWindow, AxisLabelsInSamplesAndSeconds)
{
    // A step of 500 over this range would need 13 labels, more than the 10 allowed, so the step is
    // 1000 and seven labels result.
    View().SetXMin(-3000);
    View().SetXMax(3000);
    std::vector<Frame::AxisLabel> labels;
    fWindow->GetXAxisLabelsSamples(labels, 10);
    EXPECT_EQ(Texts(labels),
              (std::vector<std::string>{"-3000", "-2000", "-1000", "0", "1000", "2000", "3000"}));
    double step = 0;
    // The vector still holds the seven sample labels. The expected list has just the seconds, so
    // the call replaces the contents and does not append. The visible range is +-68 ms, so with
    // steps of 20 ms the outermost labels are at 60 ms.
    fWindow->GetXAxisLabelsSeconds(labels, 10, step);
    EXPECT_EQ(step, 0.02);
    EXPECT_EQ(Texts(labels),
              (std::vector<std::string>{"-60ms", "-40ms", "-20ms", "0.00s", "20ms", "40ms", "60ms"}));
    EXPECT_NEAR(labels[3].value, 0, 1e-3) << "0.00s";

    // A vertical range and the label texts expected for it. The number of decimals follows the
    // step: steps of 0.5 need one, steps of 0.25 need two.
    struct YCase
    {
        float lo, hi;
        std::vector<std::string> texts;
    };
    const YCase ycases[] = {
        {.lo = -1, .hi = 1, .texts = {"-1.0", "-0.5", "0.0", "0.5", "1.0"}},
        {.lo = -0.5f, .hi = 0.5f, .texts = {"-0.50", "-0.25", "0.00", "0.25", "0.50"}},
    };
    for (YCase const& c : ycases)
    {
        View().SetYMin(c.lo);
        View().SetYMax(c.hi);
        labels.clear();
        fWindow->GetYAxisLabels(labels, 8, true);
        EXPECT_EQ(Texts(labels), c.texts) << c.lo;
    }

    // The window's own rebuild: one label per 50 pixels, grid lines near the trigger point.
    Choose(fWindow->GetTimeUnitsMenu(), ScopeWindow::kSamplesItem);
    View().SetXMin(-3000);
    View().SetXMax(3000);
    // The range was set on the view directly, so the labels have to be rebuilt by hand. The pane
    // receives the label lines first and then the finer grid lines: seven labels plus 21 lines
    // from -1000 to 1000.
    fWindow->GetXAxisLabels();
    EXPECT_EQ(fWindow->GetLabels(Frame::kXAxis).size(), 7u) << "527 wide: 10 labels at most";
    EXPECT_EQ(View().GetPane(true)->GetXTicks().size(), 7u + 21u) << "and -1000 .. 1000 every 100";
    EXPECT_EQ(fWindow->GetLabelViews(Frame::kXAxis)[0]->GetRect().y, 360.0f) << "below the plot";

    // Seconds at 96 kHz: lines every ms from -10 ms when the label step allows.
    Choose(fWindow->GetTimeUnitsMenu(), ScopeWindow::kSecondsItem);
    // The rate reaches the window as a device value, by the same call a real change would make. At
    // 96000 Hz one millisecond is 96 samples, so the range set below is 10 ms either way.
    fWindow->SetValue(fDevice.fModel->GetDeviceValueByName(5), 96000.0f);
    View().SetXMin(-960);
    View().SetXMax(960);
    fWindow->GetXAxisLabels();
    const size_t labelCount = fWindow->GetLabels(Frame::kXAxis).size();
    auto const& ticks = View().GetPane(true)->GetXTicks();
    ASSERT_EQ(ticks.size(), labelCount + 20) << "step 0.002 s is at least 1 ms";
    EXPECT_NEAR(ticks[labelCount], -960, 0.01);
    EXPECT_NEAR(ticks.back(), 864, 0.01) << "+9 ms";

    // The split screen's second graph gets labels, hidden where they would stick out.
    fWindow->GetYAxisLabels();
    EXPECT_FALSE(fWindow->GetBottomLabels().empty());
    Choose(fWindow->GetViewMenu(), ScopeWindow::kViewRightItem);
    // A view with one graph has no use for the second set of labels. Views left over from the
    // split screen must be hidden; an empty list would do as well.
    for (auto const& v : fWindow->GetBottomLabelViews())
        EXPECT_FALSE(v->IsVisible());
}

TEST_F(OscilloscopeWindow, MeasurementTexts)
{
    // Two ruler positions in samples and the complete readout expected for them.
    struct Case
    {
        float a, b;
        char const* text;
    };
    // The distance is taken without its sign, as the last case with a > b shows: 22 / 44100 s is
    // 498.87 us. The unit follows the size of the value (s, ms, us and Hz, kHz). Equal rulers give
    // an infinite frequency, which must be shown as text and not fail.
    const Case cases[] = {
        {.a = -1000, .b = 1000, .text = "delta= 45.35ms, 2000 samples, 22.0 Hz"},
        {.a = 0, .b = 44100, .text = "delta= 1.00s, 44100 samples, 1.0 Hz, 60.00 bpm"},
        {.a = 5, .b = 5, .text = "delta= 0.00s, 0 samples, inf kHz"},
        {.a = 22, .b = 0, .text = "delta= 498.87us, 22 samples, 2.00 kHz"},
    };
    for (Case const& c : cases)
    {
        fWindow->RecalculateMeasurement(c.a, c.b);
        EXPECT_EQ(Readout(), c.text);
    }
    // A note namer adds the note between the frequency and the tempo.
    fWindow->SetNoteNamer([](double f) { return f > 27.5 ? U("G2 +35") : UString(); });
    fWindow->RecalculateMeasurement(0, 441);
    EXPECT_EQ(Readout(), "delta= 10.00ms, 441 samples, 100.0 Hz, G2 +35");

    // The argument is the length of a beat in seconds, so the tempo is 60 divided by it. 61 s
    // falls below 1 bpm and 0.06 s comes to about 1000 bpm; both are outside the range that is
    // shown and give an empty text.
    EXPECT_EQ(Text(ScopeWindow::GetRulerStringBPM(60)), "1.00 bpm");
    EXPECT_EQ(Text(ScopeWindow::GetRulerStringBPM(61)), "");
    EXPECT_EQ(Text(ScopeWindow::GetRulerStringBPM(0.06f)), "");
    EXPECT_EQ(Text(ScopeWindow::GetRulerStringFrequency(NAN)), "nan kHz");

    // A device reporting no usable rate (0, as the simulated one does before it runs) leaves the
    // conversions at 44100 Hz rather than dividing by zero.
    EXPECT_EQ(fDevice.fModel->GetDeviceValueByName(5)->GetUIControlValue(), 0.0f);
    EXPECT_EQ(fWindow->GetSampleRate(), 44100.0);
    // NaN and a negative rate are ignored just like 0. The last usable rate stays in force, so the
    // conversions keep a positive divisor.
    fWindow->SetValue(fDevice.fModel->GetDeviceValueByName(5), NAN);
    fWindow->SetValue(fDevice.fModel->GetDeviceValueByName(5), -48000.0f);
    EXPECT_EQ(fWindow->GetSampleRate(), 44100.0);

    // Ruler fields: arrows outside the visible range; seconds or samples.
    fWindow->SetValue(fDevice.fModel->GetDeviceValueByName(5), 48000.0f);
    NumericField& left = *fWindow->GetRulerField(true);
    View().SetXMin(-400);
    View().SetXMax(400);
    left.SetValue(-500);
    // -500 lies left of the visible -400, so the arrow goes in front of the text. For the right
    // ruler at 500 it comes after the text, pointing to the side where the ruler is out of sight.
    EXPECT_EQ(Text(fWindow->ConvertToString(&left, -500)), "leftArrow -10.42ms");
    NumericField& right = *fWindow->GetRulerField(false);
    right.SetValue(500);
    Choose(fWindow->GetTimeUnitsMenu(), ScopeWindow::kSamplesItem);
    EXPECT_EQ(Text(fWindow->ConvertToString(&right, 500)), "500 rightArrow");
    EXPECT_EQ(Text(fWindow->ConvertToString(fWindow->GetAxesField(), 1)), "");
    EXPECT_EQ(Text(fWindow->ConvertToString(nullptr, 1)), "");

    // A dragged ruler reaches the fields and the readout.
    fWindow->RulersChanged(-100, 380);
    EXPECT_EQ(left.GetValue(), -100.0f);
    EXPECT_EQ(Readout(), "delta= 10.00ms, 480 samples, 100.0 Hz, G2 +35");
}

TEST_F(OscilloscopeWindow, BoxesCaptionsLightSpaceAndClose)
{
    // A caption acts as a click on its box: the flag follows at mouse-down.
    ScopeTextView* neg = fWindow->GetTriggerCaption(ScopeWindow::kTriggerNegBox);
    fWindow->DoClick(neg, Zorbine::Point{1, 1}, 0, false);
    EXPECT_TRUE(View().fTrigger.fOnNegative);
    // The flag changes on mouse-down, but the click is completed with mouse-up before the box's
    // own state is read. The second click then starts from a settled "on" and clears the flag.
    fWindow->DoMouseUp(neg, 0);
    EXPECT_TRUE(ButtonView::GetBooleanState(fWindow->GetTriggerBox(ScopeWindow::kTriggerNegBox)->GetState()));
    fWindow->DoClick(neg, Zorbine::Point{1, 1}, 0, false);
    EXPECT_FALSE(View().fTrigger.fOnNegative);
    fWindow->DoMouseUp(neg, 0);
    ScopeCheckBox& mag = *fWindow->GetTriggerBox(ScopeWindow::kTriggerMagBox);
    mag.DoClick(Zorbine::Point{2, 2}, 0, false);
    EXPECT_EQ(View().fTrigger.fKind, 2) << "on magnitude";
    mag.DoMouseUp(0);

    // The show-ruler caption hides the rulers, their fields and the readout.
    fWindow->DoClick(fWindow->GetShowRulerCaption(), Zorbine::Point{1, 1}, 0, false);
    fWindow->DoMouseUp(fWindow->GetShowRulerCaption(), 0);
    EXPECT_FALSE(View().GetShowRuler());
    EXPECT_FALSE(fWindow->GetReadout()->IsVisible());
    // The plot is still wide enough for the ruler fields, so it is the setting that hides them.
    // They need both the setting and the width, the readout just the setting.
    EXPECT_FALSE(fWindow->GetRulerField(true)->IsVisible());

    // The pause button: pressed pauses, pressed again resumes.
    PauseButton& pause = *fWindow->GetPauseButton();
    pause.DoClick(Zorbine::Point{5, 5}, 0, false);
    pause.DoMouseUp(0);
    EXPECT_TRUE(ButtonView::GetBooleanState(pause.GetState()));

    // The light: the state from the view, one redraw per change, frames of the strip.
    ScopeWindow::TriggerIndicatorLight& light = *fWindow->GetTriggerLight();
    EXPECT_FALSE(light.SupportsFeature(Zorbine::View::kViewFeatureClicks));
    light.SetIndicator(ScopeView::kTriggerIndicatorTriggered);
    EXPECT_EQ(light.GetIndicator(), ScopeView::kTriggerIndicatorTriggered);
    // An indicator state and the offset at which the strip of pictures is drawn. Each frame is as
    // wide as the light, 9 pixels, so state 2 shifts the strip by -18. A state without a frame,
    // such as 7, shows the first one.
    struct Frame3
    {
        uint32_t state;
        Zorbine::Point origin;
    };
    for (Frame3 f : {Frame3{0, {0, 0}}, Frame3{1, {-9, 0}}, Frame3{2, {-18, 0}}, Frame3{7, {0, 0}}})
        EXPECT_EQ(ScopeWindow::TriggerIndicatorLight::StripOrigin(ScopeView::eTriggerIndicator(f.state)),
                  f.origin)
            << f.state;

    // Space and a click on the light arm a single sweep.
    Choose(fWindow->GetTriggerMenu(), ScopeWindow::kTriggerSingleSweepItem);
    // Choosing the single sweep mode does not arm it; that takes a separate step. The return value
    // of DoTextInput tells whether the key was used, so "x" is left for others.
    EXPECT_FALSE(View().GetSingleSweepArmed());
    EXPECT_TRUE(fWindow->DoTextInput(U(" "), 0, ' '));
    EXPECT_TRUE(View().GetSingleSweepArmed());
    EXPECT_FALSE(fWindow->DoTextInput(U("x"), 0, 'x'));

    // The window asks its manager to close it and does not delete itself. The fake manager just
    // records the request, which is why fWindow can still be used below.
    EXPECT_TRUE(fWindow->HandleCommand(Frame::kFileClose));
    ASSERT_EQ(fManager.fClosed.size(), 1u);
    EXPECT_EQ(fManager.fClosed[0], fWindow.get());
    EXPECT_FALSE(fWindow->CanHandle(Zorbine::CommandSpecifier{2, 3}));

    // No device, no controller, no manager: built whole and closed without preferences.
    ScopeWindow alone(nullptr, &fRoot, ScopeWindow::GetDefaultSize(), nullptr, nullptr, nullptr);
    alone.Connect();
    EXPECT_TRUE(alone.HandleCommand(Frame::kFileClose));
    EXPECT_EQ(alone.GetSampleRate(), 44100.0);
    alone.Disconnect();
}

// Nearly all values set here differ from the defaults, so a setting that was lost and replaced by
// its default shows up as a mismatch after reopening.
TEST_F(OscilloscopeWindow, SettingsRoundTripAndFallBackWhenInvalid)
{
    fWindow->Resize(Zorbine::Size{901, 455});
    View().SetXMin(-2000);
    View().SetXMax(500);
    View().SetYMin(-0.5f);
    View().SetYMax(0.75f);
    fWindow->GetAxesField()->ValueChanged(0.4f, 0);
    Choose(fWindow->GetAxisGroup(Frame::kXAxis).mode, Frame::kMinMax);
    Choose(fWindow->GetAxisGroup(Frame::kYAxis).mode, Frame::kMinMax);
    Choose(fWindow->GetTimeUnitsMenu(), ScopeWindow::kSamplesItem);
    fWindow->GetRulerField(true)->ValueChanged(-250, 0);
    fWindow->GetRulerField(false)->ValueChanged(750, 0);
    // Has to come before the trigger level is set: the level of -1.5 used below fits the +-2
    // bounds of the difference view, but not the +-1 of a single channel.
    Choose(fWindow->GetViewMenu(), ScopeWindow::kViewSubtractItem);
    Choose(fWindow->GetStabilizeMenu(), ScopeWindow::kStabilizeNoneItem);
    Choose(fWindow->GetTriggerMenu(), ScopeWindow::kTriggerNormalItem);
    fWindow->GetTriggerLevelField()->ValueChanged(-1.5f, 0);
    fWindow->GetHoldoffField()->ValueChanged(0.5f, 0);
    // These calls go straight to the window's handler, which works from the state passed in:
    // pressed while on turns the flag off, pressed while off turns it on. Left and positive start
    // on, the other three start off.
    fWindow->ButtonStateChanged(fWindow->GetTriggerBox(ScopeWindow::kTriggerLeftBox), kBtnStatePressedWhileOn,
                                0);
    fWindow->ButtonStateChanged(fWindow->GetTriggerBox(ScopeWindow::kTriggerRightBox),
                                kBtnStatePressedWhileOff, 0);
    fWindow->ButtonStateChanged(fWindow->GetTriggerBox(ScopeWindow::kTriggerPosBox), kBtnStatePressedWhileOn,
                                0);
    fWindow->ButtonStateChanged(fWindow->GetTriggerBox(ScopeWindow::kTriggerNegBox), kBtnStatePressedWhileOff,
                                0);
    fWindow->ButtonStateChanged(fWindow->GetTriggerBox(ScopeWindow::kTriggerMagBox), kBtnStatePressedWhileOff,
                                0);
    fWindow->ButtonStateChanged(fWindow->GetShowRulerBox(), kBtnStateOff, 0);
    // Closing the window is what writes the settings, so the preferences are not read until after
    // this.
    fWindow.reset();

    // A preference key, its expected value, and whether it is kept as a float or as a whole
    // number, which decides the call used to read it.
    struct Stored
    {
        char const* key;
        double value;
        bool isFloat;
    };
    const Stored stored[] = {
        {"ScopeWindowWidth", 901, false},   {"ScopeWindowHeight", 455, false},
        {"ScopeXMin", -2000, true},         {"ScopeXMax", 500, true},
        {"ScopeYMin", -0.5, true},          {"ScopeYMax", 0.75, true},
        {"ScopeShowMeasureTool", 0, false}, {"ScopeAxesBrightness", 0.4f, true},
        {"ScopeHorizontalMode", 1, false},  {"ScopeVerticalMode", 1, false},
        {"ScopeTimeUnit", 1, false},        {"ScopeMeasureLow", -250, true},
        {"ScopeMeasureHigh", 750, true},    {"ScopeViewMode", 5, false},
        {"ScopeStabilizeMethod", 0, false}, {"ScopeTriggerMethod", 2, false},
        {"ScopeTriggerValue", -1.5, true},  {"ScopeTriggerHoldoff", 0.5, true},
        {"ScopeTriggerOnL", 0, false},      {"ScopeTriggerOnR", 1, false},
        {"ScopeTriggerOnPos", 0, false},    {"ScopeTriggerOnNeg", 1, false},
        {"ScopeTriggerOnMag", 1, false},
    };
    // Guards the table itself: a setting added or dropped by mistake stops the test here.
    ASSERT_EQ(std::size(stored), 23u);
    {
        Zorbine::Preference prefs(U(fUID.c_str()));
        for (Stored const& s : stored)
        {
            if (s.isFloat)
            {
                float f = 0;
                // The result of the read is checked as well as the value, because several expected
                // values are 0 and a missing key would otherwise look like a match.
                ASSERT_TRUE(prefs.GetFloatProperty(U(s.key), f)) << s.key;
                EXPECT_FLOAT_EQ(f, float(s.value)) << s.key;
            }
            else
            {
                long n = 0;
                ASSERT_TRUE(prefs.GetNumericProperty(U(s.key), n)) << s.key;
                EXPECT_EQ(n, long(s.value)) << s.key;
            }
        }
    }

    // Opens at the default size again, so the stored width and height are not applied here.
    // Turning saved sizes into an opening size is the job of OpeningSize.
    Open();
    EXPECT_EQ(View().GetXMin(), -2000.0f);
    EXPECT_EQ(View().GetXMax(), 500.0f);
    EXPECT_EQ(View().GetYMin(true), -0.5f);
    EXPECT_EQ(View().GetYMax(true), 0.75f);
    EXPECT_FALSE(View().GetShowRuler());
    EXPECT_FALSE(fWindow->GetReadout()->IsVisible());
    EXPECT_EQ(View().GetAxesBrightness(), 0.4f);
    EXPECT_TRUE(Field(Frame::kXAxis, Frame::kMin).IsVisible());
    EXPECT_TRUE(Field(Frame::kYAxis, Frame::kMax).IsVisible());
    EXPECT_TRUE(View().GetTimeUnitIsSamples());
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kMin).GetValue(), -2000.0f);
    EXPECT_EQ(fWindow->GetRulerField(true)->GetValue(), -250.0f);
    EXPECT_EQ(View().GetViewMode(), ScopeView::kViewSubtract);
    EXPECT_EQ(View().GetStabilizeMethod(), FFTProcessor::kStabilizeNone);
    EXPECT_EQ(View().fTrigger.fMode, 2);
    EXPECT_EQ(View().fTrigger.fLevel, -1.5f);
    EXPECT_EQ(View().GetTriggerHoldoffSeconds(), 0.5);
    EXPECT_FALSE(View().fTrigger.fOnLeft);
    EXPECT_TRUE(View().fTrigger.fOnRight);
    EXPECT_FALSE(View().fTrigger.fOnPositive);
    EXPECT_TRUE(View().fTrigger.fOnNegative);
    EXPECT_EQ(View().fTrigger.fKind, 2);
    EXPECT_TRUE(ButtonView::GetBooleanState(fWindow->GetTriggerBox(ScopeWindow::kTriggerMagBox)->GetState()));
    // Closing writes a full set of valid settings, so this must come before the loop stores its
    // bad ones.
    fWindow.reset();

    // Stored values that would break the display fall back to the defaults.
    struct Bad
    {
        char const* what;
        float xMin, xMax, yMin, yMax;
        long mode;
    };
    // Each pair breaks one rule: the minimum must be more than 1 sample, or 0.001 vertically,
    // below the maximum, and both must be finite and within the bounds. A mode can suit one menu
    // and not another: 2 is a valid view, but there are just two time units.
    const Bad bad[] = {
        {.what = "equal", .xMin = 100, .xMax = 100, .yMin = 0.5f, .yMax = 0.5f, .mode = 7},
        {.what = "reversed", .xMin = 100, .xMax = -100, .yMin = 1, .yMax = -1, .mode = -1},
        {.what = "not a number", .xMin = NAN, .xMax = 100, .yMin = -1, .yMax = NAN, .mode = 2},
        {.what = "beyond the bounds", .xMin = -1e9f, .xMax = 100, .yMin = -5, .yMax = 1, .mode = 6},
        {.what = "closer than the span", .xMin = 0, .xMax = 0.5f, .yMin = 0, .yMax = 0.0005f, .mode = 4},
    };
    for (Bad const& b : bad)
    {
        {
            // The inner block ends the life of this preference object before the window opens and
            // reads the same settings.
            Zorbine::Preference prefs(U(fUID.c_str()));
            prefs.SetFloatProperty(U("ScopeXMin"), b.xMin);
            prefs.SetFloatProperty(U("ScopeXMax"), b.xMax);
            prefs.SetFloatProperty(U("ScopeYMin"), b.yMin);
            prefs.SetFloatProperty(U("ScopeYMax"), b.yMax);
            for (char const* key : {"ScopeViewMode", "ScopeTriggerMethod", "ScopeStabilizeMethod",
                                    "ScopeHorizontalMode", "ScopeVerticalMode", "ScopeTimeUnit"})
                prefs.SetNumericProperty(U(key), b.mode);
            prefs.SetFloatProperty(U("ScopeMeasureLow"), NAN);
        }
        Open();
        // The same condition that the fields enforce for typed values. A range that fails it would
        // leave no span to place labels in, so the label lists are checked too.
        const float xMin = View().GetXMin(), xMax = View().GetXMax();
        EXPECT_TRUE(xMin < xMax - 1 && std::isfinite(xMin)) << b.what;
        EXPECT_TRUE(View().GetYMin(true) < View().GetYMax(true) - 0.001f) << b.what;
        EXPECT_FALSE(fWindow->GetLabels(Frame::kXAxis).empty()) << b.what << ": labels still drawn";
        EXPECT_FALSE(fWindow->GetLabels(Frame::kYAxis).empty()) << b.what;
        EXPECT_TRUE(std::isfinite(fWindow->GetRulerField(true)->GetValue())) << b.what;
        // View modes run from 0 to 5, with the subtract view stored as 5 above. A mode within that
        // range may rightly be restored, so the fallback is checked just for the others.
        if (b.mode < 0 || b.mode > 5)
        {
            EXPECT_EQ(Text(fWindow->GetViewMenu().choice.get()), "SplitScreen") << b.what << ": the default";
        }
        // Must close the window before the next round stores its bad values. If it were left to
        // Open, the old window would write its valid settings over them and the new one would read
        // nothing wrong.
        fWindow.reset();
    }
}
