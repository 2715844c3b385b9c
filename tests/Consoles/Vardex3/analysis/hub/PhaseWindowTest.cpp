// The phase window in a harness with a fake window manager, on the real effects model, hub and
// phase view: its defaults and layout, the exact texts of its fields, the coordinate switch with
// one remembered range per system (also across closing and opening), the fields' bounds per
// system and sample rate, the zoom coupling, the labels and ticks of every scale, the vertical
// menu's check mark, refused spans, and the settings written at closing and read back, taken
// into the fields' bounds.
#include "HubTestKit.h"
#include "WindowTestKit.h"

#include "hub/DecadeTicks.h"
#include "hub/PauseButton.h"
#include "hub/PhaseWindow.h"
#include "hub/ScopeParts.h"

#include "controls/ControlsTestKit.h"
#include "graph/GraphPane.h"

#include "Prefs/Preference.h"

#include <Carbon/Menus.h>

#include <cmath>
#include <memory>
#include <numbers>

using namespace HubTest;
using Frame = AnalysisWindowFrame;

namespace
{
// Both constants are rounded to float once, as the view's and the fields' values are, so that
// EXPECT_EQ can compare them exactly.
constexpr float kPi = float(std::numbers::pi);
constexpr float kTwoPi = float(2 * std::numbers::pi);

// Device, hub and manager last for the whole test while the window comes and goes, which lets a
// test close and reopen it and see what was stored. The window is declared last because it uses
// all the others.
class PhaseWin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ControlsTest::UseSkinPictures();
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        fRoot.SetDimensions(800, 600);
        fRoot.ShowHide(true);
        Open();
    }
    // The window goes first, while the hub it unregisters from and the device it was opened for
    // still exist.
    void TearDown() override { fWindow.reset(); }
    // The old window is closed before the new one is built. It writes its settings as it is
    // destroyed, so with make_unique alone the new window would read them before they were
    // written. References from View() or Field() do not survive this call.
    void Open(Zorbine::Size size = PhaseWindow::GetDefaultSize())
    {
        fWindow.reset();
        fWindow =
            std::make_unique<PhaseWindow>(&fHandler, &fRoot, size, fDevice.fModel.get(), &fManager, &fHub);
        fWindow->Connect();
    }
    PhaseView& View() { return *fWindow->GetPhaseView(); }
    AnalysisToolsNumericField& Field(Frame::Axis axis, Frame::Quantity q)
    {
        return *fWindow->GetAxisGroup(axis).fields[q];
    }
    std::vector<float> LabelValues(Frame::Axis axis) const
    {
        std::vector<float> out;
        for (auto const& l : fWindow->GetLabels(axis))
            out.push_back(l.value);
        return out;
    }
    std::vector<std::string> LabelTexts(Frame::Axis axis) const
    {
        std::vector<std::string> out;
        for (auto const& l : fWindow->GetLabels(axis))
            out.push_back(Text(l.text));
        return out;
    }
    // Stands in for a pick from the menu. Menu items count from 1 and the values behind them from
    // 0, so Frame::kMinMax, which is 1, is sent as item 2 with value 1.
    void Choose(Frame::Menu& menu, int32_t item)
    {
        fWindow->ItemSelected(menu.menu.get(), uint16_t(item + 1), uint32_t(item));
    }
    // This is the text shown beside the menu, which can differ from what the view was given: a
    // stored mode out of range shows an empty text.
    std::string Choice(Frame::Menu& menu) { return Text(menu.choice->GetTextLayout()->GetText()); }

    // A device of this test's own: the window's settings are stored under its name.
    std::string fUID = FreshUID("PHASEWINDOW-TEST");
    // fUID must be declared above the device, whose constructor reads it. Being unique, it also
    // keeps settings of earlier runs from changing the defaults that the tests expect.
    ScopeDevice fDevice{fUID.c_str()};
    KQEQAnalysisController fHub{fDevice.fModel.get(), [] { return 0.0; }};
    FakeWindowManager fManager;
    Zorbine::RequestHandler fHandler;
    Zorbine::View fRoot;
    std::unique_ptr<PhaseWindow> fWindow;
};
} // namespace

TEST_F(PhaseWin, OpensWithTheDefaultsOfADeviceWithoutSettings)
{
    EXPECT_EQ(PhaseWindow::GetMinimumSize(), (Zorbine::Size{500, 307}));
    EXPECT_EQ(Text(PhaseWindow::Title(fDevice.fModel->GetDeviceName())), "PhaseAnalysis - Scope Box");
    EXPECT_EQ(View().GetRect(), R(80, 40, 400, 400)) << "at 673 x 480 the view is 400 wide";
    EXPECT_EQ(fWindow->GetCorrelationMeter()->GetRect(), R(483, 40, 6, 400));
    EXPECT_TRUE(fWindow->GetCorrelationMeter()->IsVisible());
    EXPECT_EQ(fWindow->GetCorrelationMeter()->GetColor(), kRGBABlueText);
    EXPECT_FALSE(fWindow->GetHorizontalMeter()->IsVisible()) << "no level meters";
    EXPECT_FALSE(fWindow->GetVerticalMeter()->IsVisible());
    EXPECT_TRUE(fHub.IsRunning());
    // Registration is seen indirectly: the hub reports a client for the correlation meter once it
    // has the phase view, and none after the window has closed.
    EXPECT_TRUE(fHub.GetAnyClientRunningCorrelationMeter()) << "the phase view is registered";

    EXPECT_FALSE(View().GetPolarCoordinates());
    EXPECT_FALSE(View().GetLinearScale());
    EXPECT_EQ(View().GetViewMode(), PhaseView::kScatter);
    // The window sets colour at opening; a phase view on its own starts in grayscale.
    EXPECT_EQ(View().GetColor(), PhaseView::kColor);
    EXPECT_EQ(Choice(fWindow->GetViewMenu()), "Scatter");
    EXPECT_EQ(Choice(fWindow->GetColorMenu()), "Color");
    EXPECT_EQ(Choice(fWindow->GetFrequencyMenu()), "Logarithmic");
    EXPECT_EQ(Choice(fWindow->GetCoordinatesMenu()), "Rectangular");
    // The window opens with two turns across, from -2 pi to 2 pi, while the fields' own defaults
    // further down cover one turn, from -pi to pi.
    EXPECT_EQ(View().GetXMin(), -6.2831855f);
    EXPECT_EQ(View().GetXMax(), 6.2831855f);
    EXPECT_EQ(View().GetYMin(), 10.0f);
    EXPECT_EQ(View().GetYMax(), 22050.0f);
    // Each axis shows either its zoom and position fields or its minimum and maximum fields. Zoom
    // and position is the mode a device without settings gets.
    EXPECT_TRUE(Field(Frame::kXAxis, Frame::kZoom).IsVisible());
    EXPECT_TRUE(Field(Frame::kYAxis, Frame::kPos).IsVisible());
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kMin).GetDefault(), -kPi) << "defaults of one turn";
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kMax).GetDefault(), kPi);
    EXPECT_EQ(fWindow->GetFloorField()->GetValue(), -80.0f);
    EXPECT_EQ(fWindow->GetMaxDeltaField()->GetValue(), 0.2f);
    EXPECT_EQ(fWindow->GetBrightnessField()->GetValue(), 1.0f);
    EXPECT_EQ(fWindow->GetPanel()->GetOutlines().size(), 4u) << "View, Horizontal, Vertical, Filters";
    EXPECT_EQ(fWindow->GetFloorField()->GetRect(), R(52, 242, 50, 12));
    EXPECT_EQ(fWindow->GetMaxDeltaField()->GetRect(), R(52, 256, 50, 12));

    fWindow.reset();
    EXPECT_FALSE(fHub.GetAnyClientRunningCorrelationMeter()) << "unregistered at closing";
}

TEST_F(PhaseWin, TheFieldsExactTexts)
{
    struct Case
    {
        AnalysisToolsNumericField* field;
        float value;
        char const* text;
    };
    // Phase fields hold radians and show them divided by pi, so kPi reads 1.00pi. The largest
    // phase step is held in units of pi already, so 0.2 reads 0.200pi. Frequencies carry their
    // sign, also when positive.
    const Case cases[] = {
        {&Field(Frame::kXAxis, Frame::kPos), 0, "0.00pi"},
        {&Field(Frame::kXAxis, Frame::kPos), kPi, "1.00pi"},
        {&Field(Frame::kXAxis, Frame::kMin), -kTwoPi, "-2.00pi"},
        {&Field(Frame::kYAxis, Frame::kMax), 22050, "+22050"},
        {&Field(Frame::kYAxis, Frame::kMin), 10, "+10"},
        {fWindow->GetFloorField(), -80, "-80 DB"},
        {fWindow->GetMaxDeltaField(), 0.2f, "0.200pi"},
    };
    for (Case const& c : cases)
    {
        c.field->SetValue(c.value);
        EXPECT_EQ(Text(c.field->GetDisplayText()), c.text) << c.value;
    }
    // The horizontal field stays the same object, but in the polar system it holds a frequency and
    // drops the pi format.
    Choose(fWindow->GetCoordinatesMenu(), PhaseWindow::kPolarItem);
    Field(Frame::kXAxis, Frame::kMin).SetValue(-22050);
    EXPECT_EQ(Text(Field(Frame::kXAxis, Frame::kMin).GetDisplayText()), "-22050")
        << "polar: frequencies across";
}

TEST_F(PhaseWin, EachCoordinateSystemKeepsItsRangeAcrossClosing)
{
    // ValueChanged stands in for an entry by the user and returns whether it was accepted. An
    // accepted one goes to the view and into the remembered range of the current system.
    ASSERT_TRUE(Field(Frame::kYAxis, Frame::kMin).ValueChanged(100, 0));
    ASSERT_TRUE(Field(Frame::kXAxis, Frame::kMax).ValueChanged(kPi, 0));
    EXPECT_EQ(fWindow->GetRememberedRange(false).yMin, 100.0f);
    // Switching puts the polar range and bounds in place together: both axes now run from -22050
    // to 22050, where the horizontal one was bounded by two pi and the vertical one started at 10.
    Choose(fWindow->GetCoordinatesMenu(), PhaseWindow::kPolarItem);
    EXPECT_TRUE(View().GetPolarCoordinates());
    EXPECT_EQ(View().GetXMin(), -22050.0f) << "the polar range";
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kMin).GetMinimum(), -22050.0f);
    EXPECT_EQ(Field(Frame::kYAxis, Frame::kMin).GetMinimum(), -22050.0f);
    ASSERT_TRUE(Field(Frame::kXAxis, Frame::kMax).ValueChanged(5000, 0));
    Choose(fWindow->GetCoordinatesMenu(), PhaseWindow::kRectangularItem);
    EXPECT_EQ(View().GetYMin(), 100.0f) << "the rectangular range comes back";
    EXPECT_EQ(View().GetXMax(), kPi);
    EXPECT_EQ(Field(Frame::kYAxis, Frame::kMin).GetMinimum(), 10.0f);
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kMin).GetMinimum(), -kTwoPi);

    // A refused minimum leaves the range, and the remembered one is refreshed all the same.
    EXPECT_FALSE(Field(Frame::kYAxis, Frame::kMin).ValueChanged(22050, 0));
    EXPECT_EQ(View().GetYMin(), 100.0f);
    // Closing stores both ranges, not just the visible one. The rectangular range is checked at
    // once, the polar one after switching to it.
    Open();
    EXPECT_FALSE(View().GetPolarCoordinates());
    EXPECT_EQ(View().GetYMin(), 100.0f);
    EXPECT_EQ(View().GetXMax(), kPi);
    Choose(fWindow->GetCoordinatesMenu(), PhaseWindow::kPolarItem);
    EXPECT_EQ(View().GetXMax(), 5000.0f) << "the polar range was stored too";
    // This time the window closes while it is polar, so the next one has to open in that system
    // with the polar range.
    Open();
    EXPECT_TRUE(View().GetPolarCoordinates()) << "the coordinates are stored";
    EXPECT_EQ(Choice(fWindow->GetCoordinatesMenu()), "Polar");
    EXPECT_EQ(View().GetXMax(), 5000.0f);
}

TEST_F(PhaseWin, ShiftZoomCouplesTheAxesAndTheSampleRateMovesTheBounds)
{
    // The second argument holds the modifier keys, and 0x200 is the Shift bit. With it the zoom
    // goes to the other axis too, and that axis's zoom, minimum and maximum fields must follow the
    // view.
    ASSERT_TRUE(Field(Frame::kXAxis, Frame::kZoom).ValueChanged(2, 0x200));
    EXPECT_FLOAT_EQ(View().GetYZoom(), 2.0f);
    EXPECT_EQ(Field(Frame::kYAxis, Frame::kZoom).GetValue(), 2.0f);
    EXPECT_FLOAT_EQ(Field(Frame::kYAxis, Frame::kMax).GetValue(), View().GetYMax());
    ASSERT_TRUE(Field(Frame::kXAxis, Frame::kZoom).ValueChanged(4, 0));
    EXPECT_FLOAT_EQ(View().GetYZoom(), 2.0f) << "without Shift the other axis stays";

    Value* rate = fDevice.fModel->GetDeviceValueByName(5);
    ASSERT_NE(rate, nullptr);
    struct Case
    {
        bool polar;
        float yLow, yHigh;
    };
    // At 96000 Hz the highest frequency is 48000. The lower bound is 10 in the rectangular system
    // and -48000 in the polar one, where an axis crosses the whole diameter.
    for (Case c : {Case{false, 10, 48000}, Case{true, -48000, 48000}})
    {
        Choose(fWindow->GetCoordinatesMenu(),
               c.polar ? PhaseWindow::kPolarItem : PhaseWindow::kRectangularItem);
        // The device value is set first and the window is then told by hand, so that whatever
        // reads the rate during the call already finds 96000.
        rate->SetUIControlValue(96000, 0, nullptr);
        fWindow->SetValue(rate, 96000);
        EXPECT_EQ(fWindow->GetSampleRate(), 96000.0f);
        for (Frame::Quantity q : {Frame::kPos, Frame::kMin, Frame::kMax})
        {
            EXPECT_EQ(Field(Frame::kYAxis, q).GetMinimum(), c.yLow) << c.polar << " " << q;
            EXPECT_EQ(Field(Frame::kYAxis, q).GetMaximum(), c.yHigh) << c.polar << " " << q;
        }
        // Going back to 44100 lets the next case pick its system at the old rate, so the wider
        // bounds it checks come from the rate change alone.
        rate->SetUIControlValue(44100, 0, nullptr);
        fWindow->SetValue(rate, 44100);
    }
}

TEST_F(PhaseWin, LabelsAndTicksOfEveryScale)
{
    // Rectangular across: multiples of pi; only those within one turn get ticks and show.
    EXPECT_EQ(LabelTexts(Frame::kXAxis),
              (std::vector<std::string>{"-2.0", "-1.5", "-1.0", "-0.5", "0.0", "0.5", "1.0", "1.5", "2.0"}));
    // The labels go from -2 pi to 2 pi in steps of half a pi, nine in all. Ticks exist just for
    // the five from -pi to pi, and labels outside these are hidden although the view shows two
    // turns.
    GraphTicks const& xTicks = View().GetPane()->GetXTicks();
    ASSERT_EQ(xTicks.size(), 5u);
    EXPECT_FLOAT_EQ(xTicks.front(), -kPi);
    EXPECT_FLOAT_EQ(xTicks.back(), kPi);
    EXPECT_FALSE(fWindow->GetLabelViews(Frame::kXAxis)[0]->IsVisible()) << "-2 pi has no place";
    EXPECT_TRUE(fWindow->GetLabelViews(Frame::kXAxis)[4]->IsVisible());
    // Logarithmic up: the nine fixed values when ten labels fit (400 / 40).
    EXPECT_EQ(LabelValues(Frame::kYAxis),
              (std::vector<float>{-10000, -1000, -100, -10, 0, 10, 100, 1000, 10000}));
    // A decade has nine multiples, each with a positive and a negative tick, which makes 18. The
    // decades start at 10, 100, 1000 and 10000, the last start below 44100.
    EXPECT_EQ(View().GetPane()->GetYTicks().size(), 18u * 4) << "4 decades below 44100 Hz, 18 ticks each";

    Choose(fWindow->GetCoordinatesMenu(), PhaseWindow::kPolarItem);
    EXPECT_EQ(LabelValues(Frame::kXAxis),
              (std::vector<float>{-10000, -1000, -100, -10, 0, 10, 100, 1000, 10000}));
    fWindow->Resize(Zorbine::Size{600, 480}); // a 327-pixel view: 8 labels fit
    // At 327 pixels and 40 per label, 8 labels fit, fewer than the nine fixed values. The set is
    // thinned to every second decade, with 0 kept in the middle.
    EXPECT_EQ(LabelValues(Frame::kXAxis), (std::vector<float>{-10000, -100, 0, 100, 10000}));
    Choose(fWindow->GetFrequencyMenu(), PhaseWindow::kLinearItem);
    EXPECT_EQ(Choice(fWindow->GetFrequencyMenu()), "Linear");
    EXPECT_EQ(LabelTexts(Frame::kXAxis).front(), "-20000");
    EXPECT_EQ(View().GetPane()->GetXTicks().size(), fWindow->GetLabels(Frame::kXAxis).size())
        << "linear: a tick per label";

    // A decade is included when its start lies below the argument. For 10 none does, and for 100
    // just the one from 10 to 90, so the list has 18 entries.
    EXPECT_EQ(DecadeTicks(10).size(), 0u);
    const std::vector<float> at48k = DecadeTicks(48000);
    ASSERT_EQ(at48k.size(), 18u * 4);
    EXPECT_EQ(at48k[0], 10.0f);
    EXPECT_EQ(at48k[1], -10.0f);
    // The last decade is not cut at the argument, so its ticks run on to 90000. Positive and
    // negative values alternate, which puts the positive one second to last.
    EXPECT_EQ(at48k[at48k.size() - 2], 90000.0f);
    EXPECT_EQ(at48k.back(), -90000.0f);
    EXPECT_EQ(DecadeTicks(100).size(), 18u) << "the rate, not Nyquist, bounds the decades";
}

TEST_F(PhaseWin, TheVerticalMenuMarksItsChoiceAndTakesOnlyItsItems)
{
    Frame::AxisGroup& g = fWindow->GetAxisGroup(Frame::kYAxis);
    // The mark is read from the system menu itself, where items count from 1: item 1 is zoom and
    // position, item 2 is minimum and maximum.
    auto mark = [&](unsigned short item)
    {
        UInt16 c = 0;
        GetItemMark(g.mode.menu->GetMenu().GetRawOSMenuRef(), item, &c);
        return c;
    };
    EXPECT_EQ(mark(1), checkMark);
    EXPECT_EQ(mark(2), noMark);
    Choose(g.mode, Frame::kMinMax);
    EXPECT_EQ(mark(1), noMark);
    EXPECT_EQ(mark(2), checkMark);
    EXPECT_TRUE(g.fields[Frame::kMax]->IsVisible());
    EXPECT_LT(g.fields[Frame::kMax]->GetRect().y, g.fields[Frame::kMin]->GetRect().y) << "maximum above";
    EXPECT_EQ(Text(g.upperLabel->GetTextLayout()->GetText()), "Max");
    // A value without a menu item must change neither the stored mode nor the marks, so the
    // earlier choice stays visible.
    Choose(g.mode, 5);
    EXPECT_EQ(g.mode.current, Frame::kMinMax) << "another value is not stored";
    EXPECT_EQ(mark(2), checkMark);
}

TEST_F(PhaseWin, SettingsRoundTripUnderTheirKeysAndAreTakenIntoBoundsOnRead)
{
    fWindow->Resize(Zorbine::Size{700, 520});
    fWindow->GetBrightnessField()->ValueChanged(0.3f, 0);
    fWindow->GetFloorField()->ValueChanged(-60, 0);
    fWindow->GetMaxDeltaField()->ValueChanged(0.5f, 0);
    Choose(fWindow->GetViewMenu(), PhaseWindow::kLineItem);
    Choose(fWindow->GetColorMenu(), PhaseWindow::kGrayscaleItem);
    Choose(fWindow->GetFrequencyMenu(), PhaseWindow::kLinearItem);
    Choose(fWindow->GetAxisGroup(Frame::kXAxis).mode, Frame::kMinMax);
    // Destroying the window is what writes the settings, so the keys can be read only from here
    // on.
    fWindow.reset();
    {
        Zorbine::Preference prefs(U(fUID.c_str()));
        struct Number
        {
            char const* key;
            long value;
        };
        // The numbers are the chosen menu values: 0 for line, grayscale and rectangular, 1 for
        // linear and for minimum and maximum. The vertical mode was not touched and is written
        // with its default of 0.
        for (Number n :
             {Number{"PhaseWindowWidth", 700}, Number{"PhaseWindowHeight", 520},
              Number{"PhaseHorizontalMode", 1}, Number{"PhaseVerticalMode", 0}, Number{"PhaseViewMode", 0},
              Number{"PhaseColorMode", 0}, Number{"PhaseFreqMode", 1}, Number{"PhaseCoordMode", 0}})
        {
            // No expected number is -1, so a key that is missing cannot pass by leaving the
            // variable as it was. The floats below start the same way.
            long v = -1;
            EXPECT_TRUE(prefs.GetNumericProperty(U(n.key), v)) << n.key;
            EXPECT_EQ(v, n.value) << n.key;
        }
        struct Float
        {
            char const* key;
            float value;
        };
        // All eight range limits are written, those of the polar system too, although this window
        // never showed it.
        for (Float f :
             {Float{"PhaseXMinRect", -6.2831855f}, Float{"PhaseXMaxRect", 6.2831855f},
              Float{"PhaseYMinRect", 10}, Float{"PhaseYMaxRect", 22050}, Float{"PhaseXMinPolar", -22050},
              Float{"PhaseXMaxPolar", 22050}, Float{"PhaseYMinPolar", -22050}, Float{"PhaseYMaxPolar", 22050},
              Float{"PhaseAxesBrightness", 0.3f}, Float{"PhaseFilterFloor", -60},
              Float{"PhaseFilterMaxDelta", 0.5f}})
        {
            float v = -1;
            EXPECT_TRUE(prefs.GetFloatProperty(U(f.key), v)) << f.key;
            EXPECT_EQ(v, f.value) << f.key;
        }
    }
    Open();
    EXPECT_EQ(View().GetViewMode(), PhaseView::kLine);
    EXPECT_EQ(View().GetColor(), PhaseView::kGrayscale);
    EXPECT_TRUE(View().GetLinearScale());
    EXPECT_EQ(View().GetFloor(), -60.0f);
    EXPECT_EQ(View().GetMaxDeltaTheta(), 0.5f);
    EXPECT_EQ(View().GetAxesBrightness(), 0.3f);
    EXPECT_TRUE(Field(Frame::kXAxis, Frame::kMin).IsVisible());

    // Values no field allows are taken into its bounds; empty spans and non-numbers are not taken.
    fWindow.reset();
    {
        // The bad values are written while no window is open, since a closing window would
        // overwrite them. They cover limits beyond the bounds, a span of zero width, a brightness
        // that is not a number and modes without a menu item.
        Zorbine::Preference prefs(U(fUID.c_str()));
        prefs.SetFloatProperty(U("PhaseXMinRect"), -100);
        prefs.SetFloatProperty(U("PhaseXMaxRect"), 100);
        prefs.SetFloatProperty(U("PhaseYMinRect"), 0);
        prefs.SetFloatProperty(U("PhaseYMaxRect"), 1e9f);
        prefs.SetFloatProperty(U("PhaseXMinPolar"), 500);
        prefs.SetFloatProperty(U("PhaseXMaxPolar"), 500);
        prefs.SetFloatProperty(U("PhaseAxesBrightness"), NAN);
        prefs.SetFloatProperty(U("PhaseFilterFloor"), -1000);
        prefs.SetFloatProperty(U("PhaseFilterMaxDelta"), 7);
        prefs.SetNumericProperty(U("PhaseViewMode"), 7);
        prefs.SetNumericProperty(U("PhaseColorMode"), 9);
    }
    Open();
    // Each limit is taken to its nearest bound: -100 and 100 become -2 pi and 2 pi, 0 becomes 10
    // and 1e9 becomes 22050.
    EXPECT_EQ(View().GetXMin(), -6.2831855f);
    EXPECT_EQ(View().GetXMax(), 6.2831855f);
    EXPECT_EQ(View().GetYMin(), 10.0f) << "a floor of 0 Hz reads as the lowest frequency";
    EXPECT_EQ(View().GetYMax(), 22050.0f);
    EXPECT_EQ(fWindow->GetRememberedRange(true).xMin, -22050.0f) << "an empty span is not taken";
    // The NaN replaced the 0.3 stored before, so the brightness falls back to its default of 1.
    EXPECT_EQ(View().GetAxesBrightness(), 1.0f);
    // Finite values are clamped and not dropped: -1000 becomes the lowest floor of -144, and 7
    // becomes the largest step of 1.
    EXPECT_EQ(View().GetFloor(), -144.0f);
    EXPECT_EQ(View().GetMaxDeltaTheta(), 1.0f);
    EXPECT_EQ(Choice(fWindow->GetViewMenu()), "") << "a stored mode outside 0 and 1 shows no choice";
    EXPECT_EQ(View().GetViewMode(), PhaseView::kLine) << "the view receives 0";
    EXPECT_EQ(View().GetColor(), PhaseView::kGrayscale);
    EXPECT_EQ(fWindow->GetCorrelationMeter()->GetRect().x, 0.0f) << "the meter stays where it was made";
    fWindow.reset();
    // The window keeps the stored mode number apart from the 0 it hands the view, so closing
    // without a new choice leaves 7 in the preferences.
    Zorbine::Preference prefs(U(fUID.c_str()));
    long mode = 0;
    EXPECT_TRUE(prefs.GetNumericProperty(U("PhaseViewMode"), mode));
    EXPECT_EQ(mode, 7) << "written back unchanged";
}
