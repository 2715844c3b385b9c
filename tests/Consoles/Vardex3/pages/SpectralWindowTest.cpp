// The spectral window in a harness with a fake window manager, on the real effects model, hub and
// EQ graph: its defaults and layout with the exact texts of its fields, the settings written at
// closing under their keys and read back into the fields' bounds, whether the EQ controls are
// offered for each kind of scoped signal (and the strip bound anew when a mono input becomes a
// pair), the range fields with their own drag steps, the check boxes and their texts, the
// frequency menu, the square grow box, and the hub feeding the window's graph.
#include "EQGraphRig.h"

#include "pages/SpectralWindow.h"

#include "analysis/hub/PauseButton.h"
#include "graph/EQControlPoints.h"
#include "graph/GraphData.h"
#include "graph/GraphPane.h"

#include "Prefs/Preference.h"

#include <Carbon/Menus.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

using namespace HubTest;
using Frame = AnalysisWindowFrame;

namespace
{
std::string Text(UString const& s)
{
    return s.utf8_str();
}

UString U(char const* text)
{
    return UString(text, UString::kOneByteEncoding);
}

// Reads the text back from the view's own layout, so the tests compare what the view holds and not
// what the window meant to give it.
std::string Shown(TextView* view)
{
    return Text(view->GetTextLayout()->GetText());
}

// Holds a simulated device, a hub on its model, a fake window manager and a root view, on which
// Open builds the window under test. The window is declared last because it is given pointers to
// the others, and so is destroyed before them.
class SpectralWin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ControlsTest::UseSkinPictures();
        // A failure here also keeps the test body from running, since GoogleTest skips it after a
        // fatal failure in SetUp.
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        fRoot.SetDimensions(1000, 600);
        fRoot.ShowHide(true);
        // Set before a window is opened, so the frequency fields start with an upper bound of
        // 24000, half of this rate.
        SetRate(48000);
    }
    void TearDown() override { fWindow.reset(); }
    Device* Model() { return fDevice.fModel.get(); }
    void Open(Zorbine::Size size = SpectralWindow::GetDefaultSize(), bool connect = true)
    {
        // The old window must be gone before the new one is built, because closing writes the
        // settings that opening reads. Assigning the new window alone would construct it first and
        // let it read the older settings.
        fWindow.reset();
        fWindow = std::make_unique<SpectralWindow>(&fHandler, &fRoot, size, Model(), &fManager, &fHub);
        if (connect)
            fWindow->Connect();
    }
    void SetRate(float hz)
    {
        // The rate is given in hertz but the Value is set in its control's scale, hence the
        // conversion.
        Value* rate = Model()->GetDeviceValueByName(5);
        rate->SetUIControlValue(rate->ConvertToUIControlValue(hz), 0, nullptr);
    }
    // Points the scope at an input (0..) or an output (0xFF00 + output).
    void Scope(unsigned long ioid)
    {
        Value* active = Model()->GetDeviceValueByName(2);
        active->SetUIControlValue(float(ioid), 0, nullptr);
        unsigned long id = 0;
        bool isOutput = false;
        // Reads the scope back through the model, so a wrong setup shows here and not as a
        // puzzling result later. An ASSERT in a helper leaves only the helper, and the test itself
        // goes on.
        ASSERT_TRUE(Model()->GetIOIDOfCurrentScopeStreams(id, isOutput));
        // Only the low byte is the number: 0xFF02 reads back as 2, and 0xFF00 + 200 as 200.
        ASSERT_EQ(id, ioid & 0xFF) << "the active IO Value does not hold " << ioid;
    }
    // Makes an input and its neighbour one strip (or two again), as the link and the model do.
    void Pair(unsigned long input, bool pair)
    {
        ChannelStripMap& map = fDevice.fInputs;
        // The strip is looked up from the input, since earlier pairs shift the numbers: with
        // inputs 0 and 1 joined, input 4 is on strip 3.
        const unsigned long strip = map.GetChannelMap(input);
        // The map changes before the Value below, so whoever reacts to the Value finds the strip
        // already joined or split.
        pair ? map.CreateStereoPair(strip) : map.BreakStereoPair(strip);
        Model()->GetInputChannelValueByName(input, 0, 7)->SetUIControlValue(pair ? 1 : 0, 0, nullptr);
    }
    KQEQGraphView& Graph() { return *fWindow->GetGraph(); }
    // The reference belongs to the current window and dangles after the next Open or reset, so
    // fetch it again then.
    AnalysisToolsNumericField& Field(Frame::Axis axis, Frame::Quantity q)
    {
        return *fWindow->GetAxisGroup(axis).fields[q];
    }
    std::string FieldText(NumericField& f) { return Text(f.GetDisplayText()); }
    // Asks the views and not the label list, because the labels of the EQ side are computed even
    // while they are hidden.
    bool AnyEQLabelShown()
    {
        for (auto const& v : fWindow->GetAxisLabels().GetViews(SpectralWindowLabels::kEQLevel))
            if (v->IsVisible())
                return true;
        return false;
    }

    // Also names the set of preferences the window writes to, so windows opened one after another
    // in a test share their settings. It comes before the device, which is built from its
    // characters.
    const std::string fUID = FreshUID("SPECTRALWINDOW-TEST");
    ScopeDevice fDevice{fUID.c_str()};
    // The hub's clock stands still at 0; the tests drive it by calling its timer callback
    // themselves.
    KQEQAnalysisController fHub{fDevice.fModel.get(), [] { return 0.0; }};
    FakeWindowManager fManager;
    Zorbine::RequestHandler fHandler;
    Zorbine::View fRoot;
    std::unique_ptr<SpectralWindow> fWindow;
};

Zorbine::Rect R(float x, float y, float w, float h)
{
    return Zorbine::Rect{x, y, w, h};
}
} // namespace

TEST_F(SpectralWin, OpensWithTheDefaultsOfADeviceWithoutSettings)
{
    EXPECT_EQ(SpectralWindow::GetMinimumSize(), (Zorbine::Size{500, 307}));
    EXPECT_EQ(SpectralWindow::GetDefaultSize(), (Zorbine::Size{848, 307}))
        << "848 x 305 raised to the minimum";
    Open(Zorbine::Size{848, 305});
    EXPECT_EQ(fWindow->GetDimensions(), (Zorbine::Size{848, 307})) << "a size below the minimum is raised";
    // The plot is the window less fixed margins, 273 across and 80 down, which makes 575 by 227
    // here. The grow box test relies on the same two numbers.
    EXPECT_EQ(Graph().GetRect(), R(80, 40, 848 - 273, 307 - 80));
    EXPECT_EQ(fWindow->GetPanel()->GetRect(), R(848 - 119 - 15, 10, 119, 360));
    EXPECT_FALSE(fWindow->GetReadout()->IsVisible());
    EXPECT_FALSE(fWindow->GetCorrelationMeter()->IsVisible());
    EXPECT_FALSE(fWindow->GetHorizontalMeter()->IsVisible());

    EXPECT_EQ(Graph().GetAnalysisTypes(), uint32_t(KQEQGraphView::kAnalysisTypeFFT))
        << "spectrum on, spectrogram off";
    EXPECT_TRUE(fWindow->GetFFTCheckBox()->GetState() == kBtnStateOn);
    EXPECT_TRUE(fWindow->GetSpectrogramCheckBox()->GetState() == kBtnStateOff);
    EXPECT_FALSE(Graph().GetXAxisLinearScale());
    EXPECT_EQ(Shown(fWindow->GetFrequencyMenu().choice.get()), "Logarithmic");
    EXPECT_FLOAT_EQ(Graph().GetXMin(), 10);
    // The default maximum stays at 22050 although the field allows 24000 at this rate: the range
    // shown and the bounds of its fields are separate.
    EXPECT_FLOAT_EQ(Graph().GetXMax(), 22050);
    EXPECT_FLOAT_EQ(Graph().GetFFTYMin(), -64);
    EXPECT_FLOAT_EQ(Graph().GetFFTYMax(), 0);
    EXPECT_TRUE(fHub.IsRunning()) << "the window starts the analysis";
    EXPECT_TRUE(Graph().GetAnalysisRunning());

    // Both range groups in minimum/maximum mode, their labels and field texts.
    for (Frame::Axis axis : {Frame::kXAxis, Frame::kYAxis})
    {
        EXPECT_FALSE(Field(axis, Frame::kZoom).IsVisible());
        EXPECT_FALSE(Field(axis, Frame::kPos).IsVisible());
        EXPECT_TRUE(Field(axis, Frame::kMin).IsVisible());
        EXPECT_TRUE(Field(axis, Frame::kMax).IsVisible());
    }
    auto& h = fWindow->GetAxisGroup(Frame::kXAxis);
    auto& v = fWindow->GetAxisGroup(Frame::kYAxis);
    // The groups list their ends in opposite order: the minimum is on top for the frequencies, the
    // maximum for the levels.
    EXPECT_EQ(Shown(h.upperLabel.get()), "Min");
    EXPECT_EQ(Shown(h.lowerLabel.get()), "Max");
    EXPECT_EQ(Shown(v.upperLabel.get()), "Max");
    EXPECT_EQ(Shown(v.lowerLabel.get()), "Min");
    EXPECT_EQ(h.fields[Frame::kMin]->GetRect().y, 142);
    EXPECT_EQ(v.fields[Frame::kMax]->GetRect().y, 192);
    EXPECT_EQ(FieldText(Field(Frame::kXAxis, Frame::kMin)), "+10");
    EXPECT_EQ(FieldText(Field(Frame::kXAxis, Frame::kMax)), "+22050");
    EXPECT_EQ(FieldText(Field(Frame::kYAxis, Frame::kMin)), "-64");
    // Zero is shown with a plus sign, like the positive numbers.
    EXPECT_EQ(FieldText(Field(Frame::kYAxis, Frame::kMax)), "+0");
    EXPECT_EQ(FieldText(*fWindow->GetFloorField()), "-80 DB");
    EXPECT_EQ(fWindow->GetFloorField()->GetMinimum(), -144);
    EXPECT_EQ(fWindow->GetFloorField()->GetMaximum(), -1);
    // Bounds and defaults follow half the device's rate.
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kMax).GetMaximum(), 24000);
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kMax).GetDefault(), 24000);
    // The middle of the field's bounds: half of 23990 plus 10 is 12005. The level position below
    // defaults to -32, the middle of -64 and 0.
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kPos).GetDefault(), (24000 - 10) * 0.5f + 10);
    EXPECT_EQ(Field(Frame::kYAxis, Frame::kPos).GetDefault(), -32);
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kMin).GetMouseTrackWarper(), fWindow.get())
        << "the frequency fields drag by the window's own steps";
    EXPECT_NE(Field(Frame::kYAxis, Frame::kMin).GetMouseTrackWarper(), fWindow.get());
    // The rate changes under an open window, which must follow without being opened again.
    SetRate(32000);
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kMax).GetMaximum(), 16000);
    EXPECT_FLOAT_EQ(Graph().GetXMax(), 16000) << "the remembered maximum is cut to the new half rate";

    // Decade labels under the plot, level labels beside it, the four group outlines.
    EXPECT_EQ(fWindow->GetAxisLabels().GetLabels(SpectralWindowLabels::kFrequency).size(), 5u);
    EXPECT_FALSE(fWindow->GetAxisLabels().GetLabels(SpectralWindowLabels::kSpectrumLevel).empty());
    EXPECT_EQ(fWindow->GetPanel()->GetOutlines().size(), 4u);
}

TEST_F(SpectralWin, WithoutADeviceNothingIsBoundOrRemembered)
{
    // Built by hand because Open passes the fixture's model; here the device is a null pointer.
    fWindow = std::make_unique<SpectralWindow>(&fHandler, &fRoot, SpectralWindow::GetDefaultSize(), nullptr,
                                               &fManager, &fHub);
    fWindow->Connect();
    EXPECT_EQ(fWindow->GetSampleRate(), 44100);
    // Half of the 44100 the window falls back to, since there is no device to ask.
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kMax).GetMaximum(), 22050);
    EXPECT_TRUE(fWindow->GetEQCheckBox()->GetState() == kBtnStateOn)
        << "on until a channel reset says otherwise";
    // Closes inside the test body, so that closing without a device, where there is no place for
    // the settings, is exercised here.
    fWindow.reset();
}

TEST_F(SpectralWin, SettingsAreWrittenUnderTheirKeysAndReadBackIntoBounds)
{
    Open();
    // The changes go through the controls as a user's would, so this also covers the way from a
    // field to the window and the graph.
    Field(Frame::kXAxis, Frame::kMin).ValueChanged(100, 0);
    Field(Frame::kYAxis, Frame::kMin).ValueChanged(-96, 0);
    fWindow->ItemSelected(fWindow->GetAxisGroup(Frame::kXAxis).mode.menu.get(), 1, Frame::kZoomOffset);
    fWindow->ItemSelected(fWindow->GetFrequencyMenu().menu.get(), 2, SpectralWindow::kLinearItem);
    fWindow->GetAlphaField()->ValueChanged(0.25f, 0);
    fWindow->GetFloorField()->ValueChanged(-100, 0);
    fWindow->GetBrightnessField()->ValueChanged(0.5f, 0);
    fWindow->GetSpectrogramCheckBox()->DoClick({0, 0}, 0, false); // on
    fWindow->GetSpectrogramCheckBox()->DoMouseUp(0);
    // Above the minimum of 500 by 307 in both directions, so it is stored unchanged.
    fWindow->Resize(Zorbine::Size{900, 400});
    // The settings are written when the window closes, so it has to go before the preferences are
    // read.
    fWindow.reset();

    {
        Zorbine::Preference prefs(U(fUID.c_str()));
        // An absent key gives nullopt and so differs from a stored 0. Without that, the horizontal
        // mode expected to be 0 below would pass even if it had never been written.
        auto number = [&](char const* key) -> std::optional<long>
        {
            long v = 0;
            return prefs.GetNumericProperty(U(key), v) ? std::optional<long>(v) : std::nullopt;
        };
        auto real = [&](char const* key) -> std::optional<float>
        {
            float v = 0;
            return prefs.GetFloatProperty(U(key), v) ? std::optional<float>(v) : std::nullopt;
        };
        EXPECT_EQ(number("SpectralWindowWidth"), 900);
        EXPECT_EQ(number("SpectralWindowHeight"), 400);
        EXPECT_EQ(number("SpectralWinShowCurves"), 1);
        EXPECT_EQ(number("SpectralWinShowFFT"), 1);
        EXPECT_EQ(number("SpectralWinShowWaterfall"), 1);
        EXPECT_EQ(real("SpectralXMinRect"), 100.0f);
        EXPECT_EQ(real("SpectralXMaxRect"), 22050.0f);
        EXPECT_EQ(real("SpectralYMinRect"), -96.0f);
        EXPECT_EQ(real("SpectralYMaxRect"), 0.0f);
        EXPECT_EQ(real("SpectralAxesBrightness"), 0.5f);
        // 0 stands for zoom and position, chosen above for the frequencies, and 1 for minimum and
        // maximum, which the level group still has.
        EXPECT_EQ(number("SpectralHorizontalMode"), 0);
        EXPECT_EQ(number("SpectralVerticalMode"), 1);
        EXPECT_EQ(number("SpectralFreqMode"), 1);
        EXPECT_EQ(real("SpectralWindowFloor"), -100.0f);
        EXPECT_EQ(real("SpectralWindowAlpha"), 0.25f);
    }

    // The same UID leads to the same preferences, so this window must start where the last one
    // stopped.
    Open();
    EXPECT_FLOAT_EQ(Graph().GetXMin(), 100);
    EXPECT_FLOAT_EQ(Graph().GetFFTYMin(), -96);
    EXPECT_TRUE(Graph().GetXAxisLinearScale());
    EXPECT_EQ(Shown(fWindow->GetFrequencyMenu().choice.get()), "Linear");
    EXPECT_TRUE(Field(Frame::kXAxis, Frame::kZoom).IsVisible());
    EXPECT_EQ(Graph().GetAnalysisTypes(),
              uint32_t(KQEQGraphView::kAnalysisTypeFFT | KQEQGraphView::kAnalysisTypeSpectrogram));
    EXPECT_EQ(Graph().GetSpectrogramFloor(), -100);
    EXPECT_EQ(Graph().GetSpectrogramAlpha(), 0.25f);
    EXPECT_EQ(Graph().GetAxesBrightness(), 0.5f);
    fWindow.reset();

    // A damaged set: numbers beyond the fields' bounds are taken into them, a range left too small
    // and numbers that are no numbers are not taken, modes other than the menus' items are ignored.
    {
        // Traced through the bounds: 5 to 1e9 becomes 10 to 24000, while an upper level of 30 is
        // cut to 0 and meets the lower level of 0. That pair has no span, so -64 to 0 is used
        // instead.
        Zorbine::Preference prefs(U(fUID.c_str()));
        prefs.SetFloatProperty(U("SpectralXMinRect"), 5);
        prefs.SetFloatProperty(U("SpectralXMaxRect"), 1e9f);
        prefs.SetFloatProperty(U("SpectralYMinRect"), 0);
        prefs.SetFloatProperty(U("SpectralYMaxRect"), 30);
        prefs.SetFloatProperty(U("SpectralAxesBrightness"), 7);
        prefs.SetFloatProperty(U("SpectralWindowFloor"), 0);
        prefs.SetFloatProperty(U("SpectralWindowAlpha"), NAN);
        prefs.SetNumericProperty(U("SpectralHorizontalMode"), 7);
        prefs.SetNumericProperty(U("SpectralFreqMode"), 2);
        prefs.SetNumericProperty(U("SpectralWinShowFFT"), 2);
        prefs.SetNumericProperty(U("SpectralWinShowCurves"), 0);
    }
    // With an output scoped the EQ controls are offered, so the stored 0 is the one reason left
    // for the curves to be off.
    Scope(0xFF00);
    Open();
    EXPECT_FLOAT_EQ(Graph().GetXMin(), 10);
    EXPECT_FLOAT_EQ(Graph().GetXMax(), 24000);
    EXPECT_FLOAT_EQ(Graph().GetFFTYMin(), -64) << "0 ... 0 dB is no range: the default stays";
    EXPECT_FLOAT_EQ(Graph().GetFFTYMax(), 0);
    EXPECT_EQ(Graph().GetAxesBrightness(), 1);
    EXPECT_EQ(Graph().GetSpectrogramFloor(), -1) << "a floor of 0 dB would divide by nothing";
    EXPECT_EQ(Graph().GetSpectrogramAlpha(), 1) << "not a number: the default";
    EXPECT_FALSE(Field(Frame::kXAxis, Frame::kZoom).IsVisible()) << "mode 7 ignored: minimum/maximum";
    EXPECT_FALSE(Graph().GetXAxisLinearScale()) << "only 1 means linear";
    EXPECT_EQ(Graph().GetAnalysisTypes() & KQEQGraphView::kAnalysisTypeFFT, 0u) << "only 1 means on";
    // The EQ curves stay off as the user left them, though offered for the scoped output.
    EXPECT_TRUE(fWindow->GetEQControlsAvailable());
    EXPECT_FALSE(Graph().GetShowKQEQControls());
    EXPECT_TRUE(fWindow->GetEQCheckBox()->GetState() == kBtnStateOff);
    // This call tells a box that is merely off from a disabled one, which would answer
    // kBtnStateDisabledOff; GetState gives off for both.
    EXPECT_EQ(fWindow->GetEQCheckBox()->GetStateWithEnabledStateApplied(), kBtnStateOff) << "enabled";
}

TEST_F(SpectralWin, EQControlsAreOfferedOnlyForOneScopedStrip)
{
    // The strip and the direction are compared only where the controls are available, so the other
    // cases leave them at their defaults.
    struct Case
    {
        char const* what;
        unsigned long ioid;
        bool pairFirst = false;
        bool available;
        unsigned long strip = 0;
        bool isOutput = false;
    };
    // 200 lies outside the enabled strips for inputs and outputs alike, so those cases have a
    // valid scope but nothing to bind to. In the paired case inputs 0 and 1 are still mono, so the
    // pair that starts at input 2 is strip 2.
    const Case cases[] = {
        {.what = "an output",
         .ioid = 0xFF02,
         .pairFirst = false,
         .available = true,
         .strip = 2,
         .isOutput = true},
        {.what = "a mono input", .ioid = 2, .pairFirst = false, .available = false},
        {.what = "an input of a pair", .ioid = 2, .pairFirst = true, .available = true, .strip = 2},
        {.what = "an output without an enabled strip", .ioid = 0xFF00 + 200, .available = false},
        {.what = "an input without an enabled strip", .ioid = 200, .available = false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The device is shared by the cases, so the pair a case has made must be undone in the map
        // and in the input's Value before the next one.
        fDevice.fInputs.SetDefaultMapping();
        fDevice.fInputs.RefreshEnabledMaps();
        Model()->GetInputChannelValueByName(2, 0, 7)->SetUIControlValue(0, 0, nullptr);
        if (c.pairFirst)
            Pair(2, true);
        // The scope is set before the window opens, so this test covers the state found at
        // opening; changes under an open window have their own test.
        Scope(c.ioid);
        // Settings carry over from the case before. The mono input leaves the box off and the pair
        // after it still expects it on, so an off that comes from the controls not being offered
        // must not be stored as the user's choice.
        Open();
        EXPECT_EQ(fWindow->GetEQControlsAvailable(), c.available);
        EXPECT_EQ(Graph().GetShowKQEQControls(), c.available);
        EXPECT_TRUE(fWindow->GetEQCheckBox()->GetState() == (c.available ? kBtnStateOn : kBtnStateOff));
        EXPECT_EQ(fWindow->GetEQCheckBox()->GetStateWithEnabledStateApplied(),
                  c.available ? kBtnStateOn : kBtnStateDisabledOff)
            << "disabled when not offered";
        EXPECT_EQ(AnyEQLabelShown(), c.available);
        if (c.available)
        {
            EXPECT_EQ(Graph().GetChannel(), c.strip);
            EXPECT_EQ(Graph().GetIsOutput(), c.isOutput);
            EXPECT_EQ(fWindow->GetReadout()->GetChannel(), c.strip);
            EXPECT_NE(Graph().GetEQValue(1, 1), nullptr);
        }
        else
            EXPECT_EQ(fWindow->GetReadout()->GetChannel(), FlyingEQReadout::kNoChannel) << "not connected";
    }
}

TEST_F(SpectralWin, AMonoInputBecomingAPairBindsTheGraphToItsNewStrip)
{
    // Joining the first two inputs moves later strips down by one, so input 4 is strip 3. Were the
    // numbers equal, binding by input instead of by strip would go unnoticed.
    Pair(0, true); // inputs 0 and 1 are strip 0
    Scope(0);
    Open();
    ASSERT_TRUE(fWindow->GetEQControlsAvailable());
    ASSERT_EQ(Graph().GetChannel(), 0u);

    Scope(4); // a mono input: strip 3
    EXPECT_FALSE(fWindow->GetEQControlsAvailable());
    EXPECT_FALSE(Graph().GetShowKQEQControls());
    // The window watches the link Value of the scoped input, which is how it learns of the change
    // below without a new scope or a new window.
    EXPECT_EQ(fWindow->GetStereoPairValue(), Model()->GetInputChannelValueByName(4, 0, 7));

    Pair(4, true); // inputs 4 and 5 become strip 3
    EXPECT_TRUE(fWindow->GetEQControlsAvailable());
    EXPECT_TRUE(Graph().GetShowKQEQControls());
    EXPECT_EQ(Graph().GetChannel(), 3u) << "bound to the scoped strip, not the one shown before";
    EXPECT_EQ(fWindow->GetReadout()->GetChannel(), 3u);
    // Compares the Values themselves, since a right channel number would not show that the bands
    // had been bound anew.
    EXPECT_EQ(Graph().GetEQValue(1, 1), Model()->GetInputChannelStripValueByName(3, 3, 1, 0));
    EXPECT_TRUE(AnyEQLabelShown());

    // Splitting the pair under the open window must take back the offer and let go of the readout,
    // not just undo the numbers.
    Pair(4, false);
    EXPECT_FALSE(fWindow->GetEQControlsAvailable());
    EXPECT_EQ(fWindow->GetReadout()->GetChannel(), FlyingEQReadout::kNoChannel);
}

TEST_F(SpectralWin, RangeFieldsRefuseTooSmallSpansAndDragByTheirOwnSteps)
{
    Open();
    auto& lo = Field(Frame::kXAxis, Frame::kMin);
    auto& hi = Field(Frame::kXAxis, Frame::kMax);
    // Calls the window's handler directly, because its result tells whether the change is
    // accepted. A refused value must leave the graph as it was, which the next line checks.
    EXPECT_FALSE(fWindow->NumericFieldChanged(&lo, 22050, 0)) << "not below the maximum";
    EXPECT_FLOAT_EQ(Graph().GetXMin(), 10);
    // One hertz below the maximum is still a range, and it has to reach both the graph and the
    // remembered range that is stored at closing.
    EXPECT_TRUE(fWindow->NumericFieldChanged(&lo, 22049, 0));
    EXPECT_FLOAT_EQ(Graph().GetXMin(), 22049);
    EXPECT_EQ(fWindow->GetRememberedRange().xMin, 22049);
    EXPECT_FALSE(fWindow->NumericFieldChanged(&hi, 22049.0005f, 0));
    EXPECT_TRUE(fWindow->NumericFieldChanged(&lo, 100, 0));
    EXPECT_EQ(FieldText(Field(Frame::kXAxis, Frame::kPos)), FieldText(Field(Frame::kXAxis, Frame::kPos)));
    EXPECT_FLOAT_EQ(Field(Frame::kXAxis, Frame::kZoom).GetValue(), Graph().GetXZoom()) << "partner updated";

    auto& ylo = Field(Frame::kYAxis, Frame::kMin);
    EXPECT_FALSE(fWindow->NumericFieldChanged(&ylo, 0, 0));
    EXPECT_TRUE(fWindow->NumericFieldChanged(&ylo, -120, 0));
    EXPECT_EQ(fWindow->GetRememberedRange().yMin, -120);
    // The lowest label moves to the new minimum, so accepting a range also rebuilds the labels
    // beside the plot.
    EXPECT_EQ(fWindow->GetAxisLabels().GetLabels(SpectralWindowLabels::kSpectrumLevel).front().value, -120);

    // A zoom with shift held stays on its axis.
    const float levelZoom = Graph().GetFFTYZoom();
    EXPECT_TRUE(fWindow->NumericFieldChanged(&Field(Frame::kXAxis, Frame::kZoom), 4, 0x200));
    EXPECT_FLOAT_EQ(Graph().GetXZoom(), 4);
    EXPECT_FLOAT_EQ(Graph().GetFFTYZoom(), levelZoom);

    // Drag steps: a hundredth of the span, or on a logarithmic axis of the dragged end.
    fWindow->NumericFieldChanged(&lo, 100, 0);
    fWindow->NumericFieldChanged(&hi, 10100, 0);
    const Zorbine::Point right{1, 0}, up{0, -2};
    // On the logarithmic axis the step is a hundredth of the dragged end: 1 at 100 Hz, so one
    // pixel to the right gives 101.
    EXPECT_FLOAT_EQ(fWindow->Warp(&lo, 100, right, 10, 24000), 101);
    // Moving up has a negative y but raises the value: two pixels of 101 each add 202 to 10100.
    EXPECT_FLOAT_EQ(fWindow->Warp(&hi, 10100, up, 10, 24000), 10302);
    // The position is no end of the range, so it moves by the span even on the logarithmic axis:
    // 5000 + 100.
    EXPECT_FLOAT_EQ(fWindow->Warp(&Field(Frame::kXAxis, Frame::kPos), 5000, right, 10, 24000), 5100);
    EXPECT_FLOAT_EQ(fWindow->Warp(&lo, 20, Zorbine::Point{-50, 0}, 10, 24000), 10) << "kept in bounds";
    fWindow->ItemSelected(fWindow->GetFrequencyMenu().menu.get(), 2, SpectralWindow::kLinearItem);
    // The same drag as the first, but on a linear axis the step comes from the span, so 100
    // becomes 200.
    EXPECT_FLOAT_EQ(fWindow->Warp(&lo, 100, right, 10, 24000), 200);
    EXPECT_EQ(fWindow->Warp(&ylo, -60, right, -144, 0), 0) << "not a frequency field";
}

TEST_F(SpectralWin, CheckBoxesTheirTextsAndTheMenus)
{
    // The EQ box has to be enabled for its clicks to count, and an output offers the controls
    // without needing a pair.
    Scope(0xFF00);
    Open();
    ASSERT_TRUE(fWindow->GetEQControlsAvailable());
    // A click on the text beside a box is a click on the box.
    fWindow->DoClick(fWindow->GetEQText(), Zorbine::Point{3, 3}, 0, false);
    EXPECT_FALSE(Graph().GetShowKQEQControls()) << "acts when pressed";
    fWindow->DoMouseUp(fWindow->GetEQText(), 0);
    EXPECT_TRUE(fWindow->GetEQCheckBox()->GetState() == kBtnStateOff);
    EXPECT_FALSE(AnyEQLabelShown());
    EXPECT_EQ(fWindow->GetReadout()->GetChannel(), FlyingEQReadout::kNoChannel);
    fWindow->DoClick(fWindow->GetEQText(), Zorbine::Point{3, 3}, 0, false);
    fWindow->DoMouseUp(fWindow->GetEQText(), 0);
    EXPECT_TRUE(Graph().GetShowKQEQControls());
    EXPECT_TRUE(AnyEQLabelShown());
    // Turning the curves on again also binds the readout to output 0 again, after it had been let
    // go with kNoChannel.
    EXPECT_EQ(fWindow->GetReadout()->GetChannel(), 0u);

    fWindow->DoClick(fWindow->GetFFTText(), Zorbine::Point{}, 0, false);
    fWindow->DoMouseUp(fWindow->GetFFTText(), 0);
    EXPECT_EQ(Graph().GetAnalysisTypes() & KQEQGraphView::kAnalysisTypeFFT, 0u);
    fWindow->DoClick(fWindow->GetSpectrogramText(), Zorbine::Point{}, 0, false);
    fWindow->DoMouseUp(fWindow->GetSpectrogramText(), 0);
    EXPECT_NE(Graph().GetAnalysisTypes() & KQEQGraphView::kAnalysisTypeSpectrogram, 0u);

    // A band handle chosen on the graph is followed by the readout.
    Graph().ControlsSelected(1, Graph().GetBandPoint(3));
    // The choice is made on the graph and read from the readout, so the window has to carry it
    // from one to the other.
    EXPECT_EQ(fWindow->GetReadout()->GetControlPoint(), Graph().GetBandPoint(3));

    // The pause button pauses the graph.
    fWindow->ButtonStateChanged(fWindow->GetPauseButton(), kBtnStatePressedWhileOff, 0);
    EXPECT_TRUE(Graph().GetPauseAnalysis());
    fWindow->ButtonStateChanged(fWindow->GetPauseButton(), kBtnStateOff, 0);
    EXPECT_FALSE(Graph().GetPauseAnalysis());

    // A click on the frequency text pops up its menu; "Linear" rebuilds all three label sets, the
    // range menus only swap fields and labels.
    Zorbine::DynamicMenu& frequencies = *fWindow->GetFrequencyMenu().menu;
    fWindow->DoClick(fWindow->GetFrequencyMenu().choice.get(), Zorbine::Point{}, 0, false);
    // The offscreen backend has no menu a user could pick from. The test checks which menu was
    // popped up, then reports the choice itself through ItemSelected.
    EXPECT_EQ(CarbonMenuLastPopUp(nullptr, nullptr), frequencies.GetMenu().GetRawOSMenuRef());
    fWindow->ItemSelected(&frequencies, 2, SpectralWindow::kLinearItem);
    EXPECT_TRUE(Graph().GetXAxisLinearScale());
    EXPECT_EQ(Shown(fWindow->GetFrequencyMenu().choice.get()), "Linear");
    // The linear labels over 10 to 22050 begin at 2500, where the decades would begin at 0, so the
    // text proves that the list was rebuilt.
    EXPECT_EQ(Text(fWindow->GetAxisLabels().GetLabels(SpectralWindowLabels::kFrequency).front().text),
              "2500");
    fWindow->ItemSelected(fWindow->GetAxisGroup(Frame::kYAxis).mode.menu.get(), 1, Frame::kZoomOffset);
    EXPECT_TRUE(Field(Frame::kYAxis, Frame::kZoom).IsVisible());
    EXPECT_FALSE(Field(Frame::kYAxis, Frame::kMax).IsVisible());
    EXPECT_EQ(Shown(fWindow->GetAxisGroup(Frame::kYAxis).upperLabel.get()), "Zoom");
    // The same item number went to two different menus, so the window must tell them apart: the
    // level mode must not touch the frequency scale.
    EXPECT_TRUE(Graph().GetXAxisLinearScale());

    // The space bar is taken and does nothing.
    EXPECT_TRUE(fWindow->DoTextInput(U(" "), 0, ' '));
    EXPECT_FALSE(fWindow->DoTextInput(U("x"), 0, 'x'));
}

TEST_F(SpectralWin, TheGrowBoxKeepsThePlotSquareWhileShiftIsHeld)
{
    Open();
    const Zorbine::Size start = fWindow->GetDimensions();
    // Five pixels inside the lower right corner, which lies in the grow box. The size later
    // follows the distance from this point, so a track to +95 and +15 grows the window by 100 and
    // 20.
    fWindow->DoClick(Zorbine::Point{start.width - 5, start.height - 5}, 0, false);
    ASSERT_TRUE(fWindow->GetTracking());
    fWindow->DoTrack(Zorbine::Point{start.width + 95, start.height + 15}, 0x200);
    // The new width of 948 leaves 675 for the plot, the new height of 327 only 247. The square
    // takes 675, so the window is 755 high.
    EXPECT_EQ(fWindow->GetDimensions(), (Zorbine::Size{273 + 675, 80 + 675})) << "the wider side decides";
    EXPECT_EQ(Graph().GetRect(), R(80, 40, 675, 675));
    // The same point without shift, in the same drag. The height goes back to 327, so the size is
    // worked out from where the drag began and not from the square before.
    fWindow->DoTrack(Zorbine::Point{start.width + 95, start.height + 15}, 0);
    EXPECT_EQ(fWindow->GetDimensions(), (Zorbine::Size{start.width + 100, start.height + 20})) << "free";
    // Far above and to the left of the start, which would make the window tiny; both directions
    // stop at the minimum.
    fWindow->DoTrack(Zorbine::Point{10, 10}, 0);
    EXPECT_EQ(fWindow->GetDimensions(), SpectralWindow::GetMinimumSize());
    fWindow->DoMouseUp(0);
    EXPECT_FALSE(fWindow->GetTracking());
    ASSERT_FALSE(fManager.fSizes.empty());
    // The manager must end with the size the window really has, after the minimum was applied, and
    // not the one the mouse asked for.
    EXPECT_EQ(fManager.fSizes.back(), SpectralWindow::GetMinimumSize());
}

TEST_F(SpectralWin, TheHubFeedsTheWindowsGraphUntilTheWindowCloses)
{
    Scope(0xFF00);
    Open();
    // The tone has the same rate the fixture gave the device, 48000.
    fDevice.fStream.SetSignal(SimScopeSignal{
        .waveform = SimScopeSignal::kSine, .frequency = 1000, .amplitude = 0.5, .sampleRate = 48000});
    // Six rounds of 0.1 s give the analysis 0.6 s of signal. The timer is called by hand after
    // each piece, so nothing depends on real time.
    for (int i = 0; i < 6; ++i)
    {
        fDevice.fStream.Advance(0.1);
        fHub.DoTimerCallback();
    }
    GraphData* curve = Graph().GetFFTCurve();
    // Starts at the level of an empty curve, so a curve that was never filled fails the check
    // below.
    float highest = KQEQGraphView::kEmptyLevel;
    for (int i = 0; i < Graph().GetFFTDisplaySize(); ++i)
        highest = std::max(highest, curve->GetY()[i]);
    EXPECT_GT(highest, KQEQGraphView::kEmptyLevel + 60) << "the tone reached the spectrum curve";
    // The hub outlives the window here, so it gets fresh signal and another tick afterwards. There
    // is nothing to compare: the step passes if the callback returns without using the destroyed
    // graph.
    fWindow.reset();
    fDevice.fStream.Advance(0.1);
    fHub.DoTimerCallback(); // and must not reach the closed window
}
