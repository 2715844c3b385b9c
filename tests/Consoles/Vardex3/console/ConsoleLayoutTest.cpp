// The effects console's construction and layout: every effects model through the real effects
// link against a golden file, the window and right offset per strip count, what moves with it,
// the strip limits per tab, resizing by the grow box with its hysteresis, the stored choices made
// valid, and the operations the USB console replaces reached through the virtual table.
#include "ConsoleRig.h"

#include "controls/ConsoleOverlays.h"
#include "controls/MixMenus.h"
#include "model/UndoListManager.h"
#include "pages/DynamicsPageUI.h"
#include "pages/EQPageUI.h"
#include "pages/ReverbPageUI.h"
#include "pages/TalkbackUI.h"
#include "strips/ChannelPageUI.h"
#include "strips/ChannelStripScrollUIFX.h"
#include "strips/DSPMonitor.h"
#include "strips/MeterDisplay.h"
#include "strips/MeterPageUI.h"
#include "strips/MixesUIKarvomk3.h"

#include <typeinfo>

using namespace ConsoleTest;
using StripsTest::LayoutText;

namespace
{

// Names the concrete class behind a base reference, so the golden file shows which meter page and
// which talkback panel a model was given.
std::string Demangled(Zorbine::View const& view)
{
    // The class name as typeid gives it, without the length prefix of the mangled form.
    std::string name = typeid(view).name();
    // A global class such as TalkbackUISorvik may come back as 16TalkbackUISorvik; the search then
    // stops at index 2 and substr drops the 16. A name that starts with a letter gives index 0 and
    // is returned whole.
    size_t digits = name.find_first_not_of("0123456789");
    return name.substr(digits);
}

// Turns a console into golden text: a heading with window size, strip count and right offset, one
// entry per element in a fixed order, then the right background and the recorded drawing. The
// meter page and talkback are dereferenced for their class names, so the console must be loaded
// before this is called. Reordering or relabelling an entry changes the golden file.
std::string Describe(ConsoleUIKarvomk3& console)
{
    const Zorbine::Size size = console.GetDimensions();
    LayoutText t;
    t.Heading("window " + StripsTest::Number(size.width) + "x" + StripsTest::Number(size.height) + ", " +
              std::to_string(console.GetNumStrips()) + " strips, R " +
              std::to_string(console.GetRightOffset()));
    t.Add("inputs row", console.GetInputsRow());
    t.Add("mixes row", console.GetMixesRow());
    t.Add("outputs row", console.GetOutputsRow());
    t.Add("mix selector", console.GetMixSelector());
    t.Add("channel page", console.GetChannelPage());
    t.Add("EQ page", console.GetEQPage());
    t.Add("dynamics page", console.GetDynamicsPage());
    t.Add("meter page " + Demangled(*console.GetMeterPage()), console.GetMeterPage());
    t.Add("reverb page", console.GetReverbPage());
    t.Add("EQ band selector", console.GetEQBandSelector());
    t.Add("DSP monitor", console.GetDSPMonitor());
    t.Add("solo light", console.GetSoloLight());
    t.Add("talkback " + Demangled(*console.GetTalkback()), console.GetTalkback());
    t.Add("output meters", console.GetOutputMeters());
    t.Add("LCD overlay", console.GetLCDOverlay());
    // Drawing into a recording canvas puts the draw calls in the text too, so a change in what is
    // painted shows up even when no element has moved.
    ControlsTest::RecordingCanvas canvas;
    console.Draw(canvas);
    return t.Text() + "right background " + ControlsTest::ImageName(console.GetRightBackground()) + "\n" +
           canvas.Joined();
}

} // namespace

TEST(ConsoleLayout, EveryEffectsModelMatchesTheGoldenFile)
{
    // ConsoleRig does this in its constructor; this test builds on LinkRig instead and so has to
    // do it itself.
    ControlsTest::UseSkinPictures();
    std::string text;
    for (DevType type : {10u, 11u, 12u, 13u, 14u, 16u, 18u, 20u, 22u})
    {
        SCOPED_TRACE(type);
        LinkRig rig(type);
        rig.Sync();
        RecordingWindows windows;
        Zorbine::RequestHandler handler;
        Zorbine::View parent;
        // The same parent size as in ConsoleRig, larger than the biggest window expected in these
        // tests, 3018 by 499 at 32 strips.
        parent.SetDimensions(3200, 600);
        parent.ShowHide(true);
        ConsoleUIKarvomk3 console(&handler, rig.model.get(), &parent, &windows, nullptr, 6);
        console.LoadUIElements();
        console.ReconnectAll();
        // No tab is chosen before the first description, so it shows the tab the console opens on
        // by itself. The second follows a live SetChannelTab on the same console, so it also
        // covers what a tab switch must rearrange.
        text += "== model " + std::to_string(type) + " on MIXES\n" + Describe(console);
        console.SetChannelTab(ConsoleUIKarvomk3::kInputsTab);
        text += "== model " + std::to_string(type) + " on INPUTS\n" + Describe(console);
    }
    // One comparison after the loop: the nine models with two tabs each make eighteen sections in
    // a single golden file, and their order is the order of the type list.
    StripsTest::ExpectGolden(text, "console-models.golden");
}

TEST(ConsoleLayout, WidthAndRightOffsetFollowTheStripCountAndOnlyTheRightSideMoves)
{
    struct Case
    {
        unsigned long strips;
        float width;
        unsigned long right;
    };
    // The rows follow width = 82 * strips + 394 and right = width - 365. For six strips that is
    // 492 + 394 = 886 and 886 - 365 = 521.
    const Case cases[] = {{.strips = 3, .width = 640, .right = 275},
                          {.strips = 6, .width = 886, .right = 521},
                          {.strips = 32, .width = 3018, .right = 2653}};
    // The shape needs 32 inputs because the inputs tab limits the strips to what is there; with
    // fewer, the last case could not reach its count.
    ConsoleRig rig(10, StripsTest::MonoInputs(32));
    rig.Store("ShowChannelTab", ConsoleUIKarvomk3::kInputsTab);
    // The EQ page's distance from R is measured in the first case rather than written down. That
    // case therefore matches by construction, and the cases with 6 and 32 strips are the ones that
    // prove the distance constant.
    std::optional<Zorbine::Point> pageBeyondR;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.strips);
        auto console = rig.Open(c.strips);
        EXPECT_EQ(c.strips, console->GetNumStrips());
        EXPECT_EQ(c.width, console->GetDimensions().width);
        EXPECT_EQ(499, console->GetDimensions().height);
        EXPECT_EQ(c.right, console->GetRightOffset());
        const float r = float(c.right);
        // Moves with R.
        EXPECT_EQ((Zorbine::Point{r + 0, 259}), console->GetEQBandSelector()->GetOrigin());
        EXPECT_EQ((Zorbine::Point{r + 288, 7}), console->GetTalkback()->GetOrigin());
        EXPECT_EQ((Zorbine::Point{r + 297, 297}), console->GetOutputMeters()->GetOrigin());
        EXPECT_EQ((Zorbine::Point{r + 21, 10}), console->GetLCDOverlay()->GetOrigin());
        const Zorbine::Point page = console->GetEQPage()->GetOrigin();
        if (!pageBeyondR)
            pageBeyondR = Zorbine::Point{page.x - r, page.y};
        EXPECT_EQ((Zorbine::Point{r + pageBeyondR->x, pageBeyondR->y}), page);
        EXPECT_EQ((Zorbine::Point{r + 16, 136}), console->GetChannelPage()->GetOrigin());
        // Only x takes the offset while y and the size stay as they are: at six strips the tabs
        // start at 521 + 15 = 536.
        EXPECT_EQ((Zorbine::Rect{r + 15, 119, 252, 17}), console->AddRightOffset(FX::kEffectsTabsRect));
        // Stays.
        EXPECT_EQ((Zorbine::Point{24, 107}), console->GetInputsRow()->GetOrigin());
        EXPECT_EQ((Zorbine::Point{17, 44}), console->GetDSPMonitor()->GetOrigin());
        EXPECT_EQ((Zorbine::Point{175, 44}), console->GetSoloLight()->GetOrigin());
        EXPECT_EQ((Zorbine::Point{155, 77}), console->GetMixSelector()->GetOrigin());
        EXPECT_EQ(c.strips, console->GetInputsRow()->GetColumns());
    }
}

// Starts each resize test from a console of six strips, 886 px wide, on the inputs tab with 24
// inputs to grow into.
class ConsoleResize : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to be stored before Open, since the console takes its tab from the stored choices
        // when it is constructed.
        fRig.Store("ShowChannelTab", ConsoleUIKarvomk3::kInputsTab);
        fConsole = fRig.Open(6);
        // Asserted rather than expected, because the widths and mouse positions in the tests are
        // worked out from six strips and a limit of 24.
        ASSERT_EQ(6u, fConsole->GetNumStrips());
        ASSERT_EQ(24u, fConsole->GetMaxNumChannelStripsInThisContext());
    }
    // Declared before fConsole so that it is destroyed after it: the console is given pointers to
    // the rig's handler, model, parent and windows.
    ConsoleRig fRig{10, StripsTest::MonoInputs(24)};
    std::unique_ptr<ConsoleUIKarvomk3> fConsole;
};

TEST_F(ConsoleResize, ResizePxLeavesTheStripsUntilTheWidthPassesTheHysteresis)
{
    struct Case
    {
        char const* what;
        long width;
        unsigned long strips;
    };
    // Shrinking and growing have different thresholds. By the width formula 826 px has room for
    // only (826 - 394) / 82 = 5.27 strips, yet six are kept until the width is more than 60 px
    // below the window. Growing needs room for a whole strip: 967 px keeps six, 968 px gives
    // seven.
    const Case cases[] = {
        {.what = "50 px below the window keeps six", .width = 886 - 50, .strips = 6},
        {.what = "60 px below still keeps six", .width = 886 - 60, .strips = 6},
        {.what = "61 px below takes one away", .width = 886 - 61, .strips = 5},
        {.what = "70 px below takes one away", .width = 886 - 70, .strips = 5},
        {.what = "81 px above is not yet a strip", .width = 886 + 81, .strips = 6},
        {.what = "82 px above adds one", .width = 886 + 82, .strips = 7},
        {.what = "below 640 gives three", .width = 639, .strips = 3},
        {.what = "zero gives three", .width = 0, .strips = 3},
        {.what = "never more than the visible strips", .width = 100000, .strips = 24},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Going back to six at the end of the previous case may itself have recorded a resize,
        // which must not count here.
        fRig.fWindows.fResized.clear();
        fConsole->ResizePx(static_cast<unsigned long>(c.width));
        EXPECT_EQ(c.strips, fConsole->GetNumStrips());
        // A resize changes the preferred count as well, unlike a tab's limit, which only reduces
        // the strips shown.
        EXPECT_EQ(c.strips, fConsole->GetPreferredStrips());
        EXPECT_EQ(float(82 * c.strips + 394), fConsole->GetDimensions().width);
        EXPECT_EQ(c.strips, fConsole->GetInputsRow()->GetColumns());
        // An unchanged strip count must not reach the window manager at all, not even as a request
        // for the same width.
        if (c.strips == 6)
        {
            EXPECT_TRUE(fRig.fWindows.fResized.empty()) << "the window was resized";
        }
        else
        {
            // Exactly one request, and for the width that fits the strips rather than the width
            // asked for: 825 px ends as 5 * 82 + 394 = 804.
            EXPECT_EQ(std::vector<unsigned long>{82 * c.strips + 394}, fRig.fWindows.fResized);
            EXPECT_EQ(fConsole.get(), fRig.fWindows.fResizedView);
        }
        fConsole->ResizePx(886); // back to six
        // The next case's width is relative to 886, so going on from another strip count would
        // make its result meaningless.
        ASSERT_EQ(6u, fConsole->GetNumStrips());
    }
}

TEST_F(ConsoleResize, TheGrowBoxTracksTheMouseFromItsEdgeUntilMouseUp)
{
    // Edges included: the box is (871, 484, 15, 15) in a 886 px window.
    fConsole->DoClick(Zorbine::Point{870, 490}, 0, false);
    // One pixel left of the box, so the click must not start tracking.
    EXPECT_FALSE(fConsole->IsResizeTracking());
    fConsole->DoClick(Zorbine::Point{871, 484}, 0, false);
    EXPECT_TRUE(fConsole->IsResizeTracking());
    // The mouse x is taken as the wanted width: 1050 px is exactly 8 * 82 + 394.
    fConsole->DoTrack(Zorbine::Point{886 + 82 + 82, 490}, 0);
    EXPECT_EQ(8u, fConsole->GetNumStrips());
    // A negative x has to end at the minimum. Wrapped into a huge unsigned width, it would give
    // the limit of 24 instead.
    fConsole->DoTrack(Zorbine::Point{-40, 490}, 0); // left of the window: three strips
    EXPECT_EQ(3u, fConsole->GetNumStrips());
    fConsole->DoMouseUp(0);
    EXPECT_FALSE(fConsole->IsResizeTracking());
    fConsole->DoTrack(Zorbine::Point{2000, 490}, 0);
    EXPECT_EQ(3u, fConsole->GetNumStrips()) << "a drag after mouse-up resized";
    // With three strips the window is 640 by 499 and the box has moved to (625, 484), so this
    // point is its far corner, which still counts as inside.
    fConsole->DoClick(Zorbine::Point{640, 499}, 0, false); // the corner of the new box
    EXPECT_TRUE(fConsole->IsResizeTracking());
}

TEST(ConsoleLayout, TheStripLimitFollowsTheTabAndTheFullWindowMode)
{
    devicerig::Shape shape = StripsTest::MonoInputs(20);
    shape.outputs = 9;
    // Without pairs the nine outputs stand as nine separate strips, fewer than the twelve asked
    // for below.
    shape.outputPairs.clear();
    ConsoleRig rig(10, shape);
    rig.Store("ShowChannelTab", ConsoleUIKarvomk3::kOutputsTab);
    auto console = rig.Open(12);
    EXPECT_EQ(9u, console->GetNumStrips()) << "more strips than the visible outputs";
    // The limit cuts only the number shown. The twelve asked for are remembered, which lets the
    // next tab show them again.
    EXPECT_EQ(12u, console->GetPreferredStrips());
    console->SetChannelTab(ConsoleUIKarvomk3::kMixesTab);
    EXPECT_EQ(21u, console->GetMaxNumChannelStripsInThisContext()) << "the mix's inputs and its master";
    EXPECT_EQ(12u, console->GetNumStrips());
    console->SetChannelTab(ConsoleUIKarvomk3::kOutputsTab);
    EXPECT_EQ(9u, console->GetNumStrips());
    console->SwitchToFullWindowMode(ConsoleUIKarvomk3::kFullWindowMode);
    // The full window limit is 32 even though the shape has only 20 inputs; the preferred twelve
    // fit within it and are shown.
    EXPECT_EQ(32u, console->GetMaxNumChannelStripsInThisContext());
    EXPECT_EQ(ConsoleUIKarvomk3::kInputsTab, console->GetChannelTab()) << "the focus is an input";
    EXPECT_EQ(12u, console->GetNumStrips());
}

TEST(ConsoleLayout, TheModelWithoutMonitoringHasNoOutputMetersNorCaptionAndItsPanelSitsFurtherLeft)
{
    // Clears feature bit 7 and leaves the other features set, so the differences checked below go
    // with output monitoring on this model.
    ConsoleRig rig(20, StripsTest::MonoInputs(8), kWithoutMonitoring);
    auto console = rig.Open(6);
    EXPECT_FALSE(console->GetHasOutputMonitoring());
    EXPECT_EQ(nullptr, console->GetOutputMeters());
    EXPECT_EQ("BackgroundRightBlank", ControlsTest::ImageName(console->GetRightBackground()));
    EXPECT_NE(nullptr, dynamic_cast<TalkbackUISorvik*>(console->GetTalkback()));
    // The panel sits at R + 285 here, 3 px left of the R + 288 checked for model 10.
    EXPECT_EQ((Zorbine::Point{521 + 285, 7}), console->GetTalkback()->GetOrigin());
    ControlsTest::RecordingCanvas canvas;
    console->DoDrawBackground(canvas);
    EXPECT_TRUE(canvas.With("text").empty()) << canvas.Joined();
    // 968 px gives seven strips, so R becomes 82 * 7 + 29 = 603; the 285 must survive a live
    // resize as well as the opening.
    console->ResizePx(886 + 82);
    EXPECT_EQ((Zorbine::Point{603 + 285, 7}), console->GetTalkback()->GetOrigin());
}

TEST(ConsoleLayout, StoredChoicesAreClampedAndTheIdsMadeValid)
{
    struct Case
    {
        char const* what;
        std::vector<std::pair<char const*, long>> stored;
        unsigned long tab, page, input, io;
        bool isOutput;
    };
    // With inputs 0 to 2 disabled, 3 is the lowest valid input. A focus that is an input follows
    // the active input, which is why a stored ActiveIOID of 5 still ends as 3. A focus on an
    // output is limited on its own: 99 becomes 31 while input 4 stays, and the flag 7 counts as
    // true.
    const Case cases[] = {
        {.what = "nothing stored", .stored = {}, .tab = 1, .page = 0, .input = 3, .io = 3, .isOutput = false},
        {.what = "a tab of -1 read unsigned",
         .stored = {{"ShowChannelTab", -1}, {"ShowPage", 9}},
         .tab = 2,
         .page = 4,
         .input = 3,
         .io = 3,
         .isOutput = false},
        {.what = "an input below the first enabled one",
         .stored = {{"ActiveInID", 1}, {"ActiveIOID", 5}},
         .tab = 1,
         .page = 0,
         .input = 3,
         .io = 3,
         .isOutput = false},
        // The last ids are the model's channel counts' (32 each), not the enabled strips'.
        {.what = "an input past the last",
         .stored = {{"ActiveInID", 40}},
         .tab = 1,
         .page = 0,
         .input = 31,
         .io = 31,
         .isOutput = false},
        {.what = "an output past the last",
         .stored = {{"ActiveInID", 4}, {"ActiveIOID", 99}, {"ActiveIOIDIsOutput", 7}},
         .tab = 1,
         .page = 0,
         .input = 4,
         .io = 31,
         .isOutput = true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        devicerig::Shape shape = StripsTest::MonoInputs(8);
        shape.disabledInputs = {0, 1, 2};
        ConsoleRig rig(10, shape);
        for (auto const& [key, value] : c.stored)
            rig.Store(key, value);
        // Only constructed, not loaded or connected: the choices must be valid before any element
        // is built from them.
        auto console = rig.Construct();
        EXPECT_EQ(c.tab, console->GetChannelTab());
        EXPECT_EQ(c.page, console->GetEffectsPage());
        EXPECT_EQ(c.input, console->GetActiveInputID());
        EXPECT_EQ(c.io, console->GetActiveIOID());
        EXPECT_EQ(c.isOutput, console->GetActiveIOIsOutput());
        // Value 2 mirrors the focus.
        EXPECT_EQ(float(Device::CreateIOID(c.io, c.isOutput)), rig.Device(2)->GetUIControlValue());
    }
}

namespace
{

// The USB console's replacements, recorded.
class ReplacingConsole : public ConsoleUIKarvomk3
{
public:
    using ConsoleUIKarvomk3::ConsoleUIKarvomk3;
    // A fill with a rectangle easy to recognise in the recorded drawing, which the test looks for
    // in place of the tabs.
    void DoDrawEffectsTabs(ControlCanvas& canvas) override { canvas.FillRect({1, 2, 3, 4}, kRGBABlack); }
    void OpenSaveHardwarePresetPopup(DeviceControllerClient*) override { ++fSaveOpened; }
    Zorbine::Point GetEQRadioButtonsOffset() override { return Zorbine::Point{5, 7}; }
    Zorbine::Point GetBackgroundEQOffset() override { return Zorbine::Point{11, 13}; }
    int fSaveOpened = 0;
};

} // namespace

TEST(ConsoleLayout, TheOperationsTheUSBConsoleReplacesAreReachedThroughTheVirtualTable)
{
    ConsoleRig rig;
    rig.Store("ShowChannelTab", ConsoleUIKarvomk3::kInputsTab);
    // Built by hand from the rig's parts, because Construct and Open make the plain console
    // without the overrides.
    ReplacingConsole console(&rig.fHandler, &rig.fModel, &rig.fParent, &rig.fWindows, nullptr, 6);
    // Loading, connecting and opening the popup go through the base reference, so an operation
    // that is not virtual would miss the override.
    ConsoleUI& asConsole = console;
    asConsole.LoadUIElements();
    asConsole.ReconnectAll();
    // The override replaces both coordinates of the usual (R + 0, 259), and R is still added to x.
    EXPECT_EQ((Zorbine::Point{521 + 5, 7}), console.GetEQBandSelector()->GetOrigin());
    asConsole.OpenModalPopup(kSaveHardwarePresetPopup, nullptr);
    EXPECT_EQ(1, console.fSaveOpened);
    // The replaced popup only counts the call, so the console must not be left waiting in a modal
    // state.
    EXPECT_FALSE(console.InModalState());
    ControlsTest::RecordingCanvas canvas;
    console.Draw(canvas);
    // Unlike the radio buttons, this offset is used as it stands, without R added.
    EXPECT_NE(std::string::npos, canvas.Joined().find("image BackgroundEQBand 11,13"));
    EXPECT_NE(std::string::npos, canvas.Joined().find("fill 1,2,3,4"));
    // The base class's own tabs must not be drawn in addition to the replacement.
    EXPECT_EQ(std::string::npos, canvas.Joined().find("EffectsTabs"));
}

TEST(ConsoleLayout, OpeningRecordsNoUndoStepEvenWhenTheFocusValueHasAnUndoTitle)
{
    ConsoleRig rig;
    UndoListManager undo(nullptr, [] { return 100.0; });
    rig.fModel.SetUndoManager(&undo);
    // The title matters to the test: the focus value is set up as one whose changes can be
    // recorded, so the absence of a step says something about opening.
    rig.Device(2)->SetUndoName(U("Focus"));
    rig.Store("ActiveInID", 4);
    {
        auto console = rig.Open(6);
        // Shows that opening did write the focus, so the checks for no undo step below are not
        // passing merely because nothing changed.
        EXPECT_EQ(float(Device::CreateIOID(4, false)), rig.Device(2)->GetUIControlValue());
        EXPECT_EQ(4u, console->GetEQPage()->GetStrip());
        EXPECT_FALSE(undo.GetRecording()) << "opening the console opened an undo step";
        EXPECT_FALSE(undo.CanUndo());
        // Another control's focus change is its own edit and keeps its step.
        rig.Device(2)->SetUIControlValue(float(Device::CreateIOID(6, false)), 0, nullptr);
        EXPECT_TRUE(undo.GetRecording());
        // The console follows a focus changed from outside: writing input 6 to the value also
        // moves its active input.
        EXPECT_EQ(6u, console->GetActiveInputID());
    }
    // The undo manager is declared after the rig and so destroyed before it; detaching it keeps
    // the model from holding a dangling pointer.
    rig.fModel.SetUndoManager(nullptr);
}
