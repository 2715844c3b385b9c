// Fader and pan: each gesture gives the exact Value edit (UI value, flags, source) and commit, the
// Value's changes reach the views, re-binding releases the Value bound before, positions that are
// not numbers or out of range are refused, and the sprites land where the geometry says.
#include "ControlsTestKit.h"

#include "controls/FaderView.h"
#include "controls/PanView.h"
#include "controls/UIModifierFlags.h"

using namespace ControlsTest;
using ZPoint = Zorbine::Point;

namespace
{

// One mix strip's worth of Values: fader (hardware = UI x 100), pan, balance/width selector and the
// stereo flag, plus a second fader to re-bind to.
std::vector<TestDevice::Row> StripRows()
{
    using R = TestDevice::Row;
    // Fields left out keep the Row's own defaults. With a scale of 100 the stored 50 is UI 0.5 and
    // the default 25 is UI 0.25. The second fader shares section and c with the first and differs
    // by its b; its 10 is UI 0.1.
    return {
        R{.section = TestDevice::kBusInputStrip,
          .c = 4,
          .name = "fader",
          .value = 50,
          .defaultValue = 25,
          .max = 100,
          .scale = 100},
        R{.section = TestDevice::kBusInputStrip, .c = 8, .name = "pan", .value = 0.5f, .defaultValue = 0.5f},
        R{.section = TestDevice::kBusInputStrip, .c = 7, .name = "mode"},
        R{.section = TestDevice::kDevice, .a = 99, .name = "stereo", .value = 1},
        R{.section = TestDevice::kBusInputStrip,
          .b = 1,
          .c = 4,
          .name = "fader2",
          .value = 10,
          .max = 100,
          .scale = 100},
    };
}

// Each test gets a fresh table, so edits made by one test do not reach the next. The Values are
// looked up by row name, so a renamed row must be changed here as well.
class Strip : public ControlsFixture
{
protected:
    void SetUp() override
    {
        ControlsFixture::SetUp();
        fDevice = std::make_unique<TestDevice>(StripRows(), fLog, fNames);
        fFader = fDevice->Named("fader");
        fPan = fDevice->Named("pan");
        fMode = fDevice->Named("mode");
        fStereo = fDevice->Named("stereo");
        fNames.Name(static_cast<UIControl*>(&fOther), "other");
    }

    std::unique_ptr<TestDevice> fDevice;
    SpyValue* fFader = nullptr;
    SpyValue* fPan = nullptr;
    SpyValue* fMode = nullptr;
    SpyValue* fStereo = nullptr;
    // A second listener. Its log line shows that an edit was passed on to other controls, and that
    // this happens between the edit and the commit.
    SpyControl fOther{"other", fLog};
};

// Plays a list of mouse events on a new fader for each case and compares the whole log, so an
// extra edit, a missing commit or a changed order fails as well as a wrong number.
TEST_F(Strip, FaderGestures)
{
    // Events: c click at y, C double click, t drag to y, u mouse-up; each with modifiers.
    struct Event
    {
        char kind;
        float y = 0;
        unsigned long modifiers = 0;
    };
    struct Case
    {
        char const* name;
        std::vector<Event> events;
        Log expected;
        float position;
    };
    // The cap's top is (1 - position) x 171, so 85.5 at 0.5, taken as the whole number 85 at the
    // click. A click at 100 thus holds the cap 15 px below its top, and a drag to 115 puts the top
    // at 100: 1 - 100 / 171, about 0.415.
    const float at = 1.0f - (115.0f - 15.0f) / 171.0f;
    // A click at 40 puts the cap's top at 40 - 21 = 19. Flags are shift 1, command 2 and option 4,
    // so shift with option is 5. The track after the mouse-up, and the one after the refused click
    // at 215, must log nothing because no drag is under way.
    Case const cases[] = {
        {.name = "a click on the cap takes it without a change, a drag moves it",
         .events = {{'c', 100}, {'t', 115}, {'u'}},
         .expected = {EditLine("fader", at, 0, "none"), "other heard fader " + Num(at) + " type 0", "commit"},
         .position = at},
        {.name = "a click below the cap jumps to 0",
         .events = {{'c', 200}},
         .expected = {EditLine("fader", 0, 0, "none"), "other heard fader 0 type 0", "commit"},
         .position = 0},
        {.name = "a click above the cap puts the point 21 px below its top under the mouse",
         .events = {{'c', 40}},
         .expected = {EditLine("fader", 1 - 19.0f / 171, 0, "none"),
                      "other heard fader " + Num(1 - 19.0f / 171) + " type 0", "commit"},
         .position = 1 - 19.0f / 171},
        {.name = "dragged past the ends gives exactly 1 and 0",
         .events = {{'c', 100}, {'t', -500}, {'t', 900}, {'u'}, {'t', 10}},
         .expected = {EditLine("fader", 1, 0, "none"), "other heard fader 1 type 0", "commit",
                      EditLine("fader", 0, 0, "none"), "other heard fader 0 type 0", "commit"},
         .position = 0},
        {.name = "shift and option give 5",
         .events = {{'c', 200, kModifierShift | kModifierOption}},
         .expected = {EditLine("fader", 0, 5, "none"), "other heard fader 0 type 0", "commit"},
         .position = 0},
        {.name = "command alone gives 2",
         .events = {{'c', 200, kModifierCommand}},
         .expected = {EditLine("fader", 0, 2, "none"), "other heard fader 0 type 0", "commit"},
         .position = 0},
        {.name = "outside the well nothing happens",
         .events = {{'c', 215}, {'t', 0}},
         .expected = {},
         .position = 0.5f},
        {.name = "a double click sends the default read when bound",
         .events = {{'C', 30}},
         .expected = {EditLine("fader", 0.25f, 0, "none"), "other heard fader 0.25 type 0", "commit"},
         .position = 0.25f},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The case before may have moved the Value, so it goes back to 50. The extra listener is
        // taken off first, so that it is bound after the new fader and only once.
        fFader->Preset(50);
        fFader->DisconnectUIControl(&fOther);
        Zorbine::View parent;
        FaderView fader(&parent);
        fader.Connect(fFader);
        fFader->SetUIControl(&fOther);
        fFader->SetDefaultValue(90); // later changes of the default do not count
        fLog.clear();
        for (Event const& e : c.events)
        {
            if (e.kind == 'c' || e.kind == 'C')
            {
                fader.DoClick(ZPoint{10, e.y}, e.modifiers, e.kind == 'C');
            }
            else if (e.kind == 't')
                fader.DoTrack(ZPoint{10, e.y}, e.modifiers);
            else
                fader.DoMouseUp(e.modifiers);
        }
        EXPECT_EQ(fLog, c.expected);
        EXPECT_FLOAT_EQ(fader.GetPosition(), c.position);
        // The next fader reads its default in Connect, so the 90 must be gone by then.
        fFader->SetDefaultValue(25);
    }
}

// Control has no flag of its own: the edit still goes out, with flags 0. The extra listener is not
// bound here, hence no line between edit and commit.
TEST_F(Strip, FaderControlFlagsAloneAreDropped)
{
    Zorbine::View parent;
    FaderView fader(&parent);
    fader.Connect(fFader);
    fader.DoClick(ZPoint{10, 200}, kModifierControl, false);
    EXPECT_EQ(fLog, (Log{EditLine("fader", 0, 0, "none"), "commit"}));
}

TEST_F(Strip, FaderReadoutFollowsBothRoutes)
{
    Zorbine::View parent;
    FaderView fader(&parent);
    fader.Connect(fFader);
    // Connect shows the stored 50, not the UI value 0.5. A later change from elsewhere shows the
    // UI value, so 0.3 reads 0.30 and not 30.00.
    EXPECT_EQ(fader.GetReadout().GetText().utf8_str(), "50.00") << "the stored value at Connect";
    fader.DoClick(ZPoint{10, 200}, 0, false);
    EXPECT_EQ(fader.GetReadout().GetText().utf8_str(), "0.00");
    fFader->SetUIControlValue(0.3f, 0, &fOther); // from elsewhere: the text of the UI value
    EXPECT_EQ(fader.GetReadout().GetText().utf8_str(), "0.30");
    EXPECT_FLOAT_EQ(fader.GetPosition(), 0.3f);
    fader.SetValue(fFader, 1.5f);
    fader.SetValue(fFader, std::nanf(""));
    EXPECT_FLOAT_EQ(fader.GetPosition(), 0.3f) << "out of range and NaN are ignored";
}

// Binding is counted on the Value's side, since a control left behind on an old Value would still
// be called.
TEST_F(Strip, FaderReconnectReleasesTheEarlierValueAndRefusesUnusablePositions)
{
    SpyValue* second = fDevice->Named("fader2");
    {
        Zorbine::View parent;
        FaderView fader(&parent);
        fader.Connect(fFader);
        fader.Connect(second);
        EXPECT_EQ(fFader->GetNumUIControls(), 0u) << "the first Value no longer calls the fader";
        EXPECT_EQ(second->GetNumUIControls(), 1u);
        // A change of the released Value must not move the fader, which stays at 10 / 100 = 0.1.
        fFader->SetUIControlValue(0.9f, 0, nullptr);
        EXPECT_FLOAT_EQ(fader.GetPosition(), 0.1f);
        fader.Connect(second); // the same again: still bound once
        EXPECT_EQ(second->GetNumUIControls(), 1u);
        // The second call finds nothing bound and must change nothing. The Connect after it binds
        // again so that the end of the scope tests the destructor.
        fader.Disconnect();
        fader.Disconnect();
        EXPECT_EQ(second->GetNumUIControls(), 0u);
        fader.Connect(second);
    }
    EXPECT_EQ(second->GetNumUIControls(), 0u) << "the destructor unbinds";

    struct Case
    {
        char const* name;
        float hardware;
        float position;
    };
    // Stored values are divided by the scale of 100 first: 250 gives 2.5 and is capped at 1, -30
    // gives -0.3 and becomes 0. NaN compares false with both limits, so it needs a rule of its own
    // and ends as 0.
    Case const cases[] = {
        {"not a number", std::nanf(""), 0},
        {"above the range", 250, 1},
        {"below the range", -30, 0},
        {"infinite", INFINITY, 1},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        fFader->Preset(c.hardware);
        fFader->SetDefaultValue(c.hardware);
        Zorbine::View parent;
        FaderView fader(&parent);
        fader.Connect(fFader);
        EXPECT_EQ(fader.GetPosition(), c.position);
        EXPECT_EQ(fader.GetDefaultPosition(), c.position);
        RecordingCanvas canvas;
        fader.Draw(canvas);
        EXPECT_EQ(canvas.fOps, (Log{"image FaderCap 0," + Num((1 - c.position) * 171)}));
        fader.DoClick(ZPoint{10, 30}, 0, false); // the cap top stays a whole number: no undefined cast
    }
}

TEST_F(Strip, FaderAndReadoutSprites)
{
    Zorbine::View parent;
    FaderView fader(&parent);
    fader.Connect(fFader);
    // At 0.5 the cap's top is drawn at 0.5 x 171 = 85.5. Without resources the image moves left by
    // 22, the view's width, to show the next column, and the readout's font is red and not blue.
    EXPECT_EQ(Record(fader).fOps, (Log{"image FaderCap 0,85.5"}));
    EXPECT_EQ(fader.GetDimensions(), (Zorbine::Size{22, 218}));
    fader.SetHasResources(false);
    EXPECT_EQ(Record(fader).fOps, (Log{"image FaderCap -22,85.5"}));
    EXPECT_EQ(Record(fader.GetReadout()).fOps,
              (Log{"font 1 11 red", "text [50.00] 1,0,44,14 align2", "image FaderGlare 0,0"}));
    fader.SetHasResources(true);
    EXPECT_EQ(Record(fader.GetReadout()).fOps.front(), "font 1 11 blue");
    fader.MoveToReadout(ZPoint{32, 284});
    EXPECT_EQ(fader.GetReadoutRect(), (Zorbine::Rect{32, 284, 46, 21}));
}

TEST_F(Strip, PanGestures)
{
    CursorWatch<PanView> pan(fLog, false);
    fNames.Name(static_cast<UIControl*>(&pan), "pan view");
    pan.Connect(fPan, fMode, fStereo);
    fPan->SetUIControl(&fOther);

    pan.DoClick(ZPoint{23, 24}, 0, false); // in the ring: drag with the cursor hidden
    // Track points are movements, not places: 10 px right and 5 px up make 15 steps of 0.01, so
    // 0.5 becomes 0.65. The next 100 would give 1.65 and stops at 1.
    pan.DoTrack(ZPoint{10, -5}, kModifierShift);
    pan.DoTrack(ZPoint{100, 0}, 0); // capped at 1
    pan.DoMouseUp(0);
    // A double click edits at once and starts no drag, so the log has no second hiding of the
    // cursor.
    pan.DoClick(ZPoint{5, 42}, kModifierOption, true); // the ring's corner, double: the default
    EXPECT_EQ(fLog, (Log{"cursor hidden", EditLine("pan", 0.65f, 1, "pan view"),
                         "other heard pan 0.65 type 0", "commit", EditLine("pan", 1, 0, "pan view"),
                         "other heard pan 1 type 0", "commit", "cursor shown",
                         EditLine("pan", 0.5f, 4, "pan view"), "other heard pan 0.5 type 0", "commit"}));
    EXPECT_FALSE(pan.IsDragging());
    EXPECT_FALSE(pan.fHidden);

    fLog.clear();
    // The two areas write to the mode Value, 0 for balance and 1 for width, and leave the pan
    // Value alone; the view's own mode uses its kMode constants.
    pan.DoClick(ZPoint{10, 50}, 0, false); // BALANCE
    EXPECT_EQ(pan.GetMode(), PanView::kModeBalance);
    pan.DoClick(ZPoint{50, 50}, kModifierCommand, false); // WIDTH
    EXPECT_EQ(pan.GetMode(), PanView::kModeWidth);
    EXPECT_EQ(fLog, (Log{EditLine("mode", 0, 0, "pan view"), "commit", EditLine("mode", 1, 2, "pan view"),
                         "commit"}));

    fLog.clear();
    // The flag changes after Connect, and the next click must already respect it. A null stereo
    // Value, tried below, counts as mono too.
    fStereo->Preset(0); // a mono channel ignores both areas
    pan.DoClick(ZPoint{10, 50}, 0, false);
    pan.Connect(fPan, fMode, nullptr);
    pan.DoClick(ZPoint{10, 50}, 0, false);
    EXPECT_EQ(fLog, Log{});
}

TEST_F(Strip, PanFollowsItsValueAndItsTypeWord)
{
    PanView pan(false);
    // The type word stored on the Value gives the mode at Connect, even when the position beside
    // it is refused.
    fPan->fType = PanView::kModeWidth;
    fPan->Preset(3); // out of range at Connect: centred
    pan.Connect(fPan, fMode, fStereo);
    EXPECT_EQ(pan.GetPosition(), 0.5f);
    EXPECT_EQ(pan.GetMode(), PanView::kModeWidth);
    pan.SetValue(fPan, 0.7f, PanView::kModeBalance);
    EXPECT_EQ(pan.GetMode(), PanView::kModeBalance);
    EXPECT_FLOAT_EQ(pan.GetPosition(), 0.7f);
    pan.SetValue(fPan, 1.5f, PanView::kModeWidth); // the mode changes, the position does not
    EXPECT_EQ(pan.GetMode(), PanView::kModeWidth);
    EXPECT_FLOAT_EQ(pan.GetPosition(), 0.7f);
    pan.SetValue(fPan, 0.2f); // without a type word: back to pan
    EXPECT_EQ(pan.GetMode(), 0u);
    pan.SetValue(fMode, 0.9f, 0); // another Value: ignored
    EXPECT_FLOAT_EQ(pan.GetPosition(), 0.2f);

    PanView other(false);
    other.Connect(fPan, fMode, fStereo);
    // The first view is still bound to the pan Value, so a count of 1 means that only this second
    // view was released.
    other.Connect(fDevice->Named("fader2"), nullptr, nullptr);
    EXPECT_EQ(fPan->GetNumUIControls(), 1u) << "re-binding released the pan Value";
    other.Disconnect();
    other.Disconnect();
}

TEST_F(Strip, PanDrawing)
{
    PanView pan(false);
    pan.Connect(fPan, fMode, fStereo);
    RecordingCanvas canvas = Record(pan);
    // The pointer's frame is 4 + 56 x position, in cells of 26 px, eight to a row: 0.5 gives frame
    // 32, column 0, row 4, so the image goes to y 11 - 4 x 26 = -93.
    EXPECT_EQ(canvas.fOps,
              (Log{"save", "clip 10,11,26,26", "alpha 1", "image KnobRotation 10,-93", "restore",
                   "font 1 11 blue", "text [0.50] 50,24,24,12 align2", "image KnobGlare 48,22",
                   "font 1 8 black70", "text [BALANCE] 16,43,20,10 align1", "text [WIDTH] 51,43,30,10 align1",
                   "save", "clip 5,6,36,36", "wedge 23,24 r18", "image KnobLit 5,6", "restore",
                   "font 1 11 black70", "text [PAN] 40,6,36,11 align3"}));
    ASSERT_EQ(canvas.fWedges.size(), 1u);
    // The top of the dial is 1.5 pi. Pan lights 15 degrees on either side of the pointer, which
    // stands at the top for 0.5.
    EXPECT_NEAR(canvas.fWedges[0].from, 1.5 * kPi - kPi / 12, 1e-5);
    EXPECT_NEAR(canvas.fWedges[0].to, 1.5 * kPi + kPi / 12, 1e-5);

    struct Case
    {
        char const* name;
        bool centred;
        unsigned long mode;
        float position;
        bool resources;
        Log expected; // the lines after the labels
        // Zero means that the case draws no wedge, so no angles are checked.
        double halfAngle = 0;
    };
    // Balance at 0.75 is halfway from centre to right, so the left light has alpha (1 - 0.75) /
    // 0.5 = 0.5 and the right keeps 1. Width opens 0.75 pi x position to each side, 0.3 pi at 0.4;
    // the centred view opens twice as fast, 0.375 pi at 0.25.
    Case const cases[] = {
        {.name = "balance right of centre dims the left light",
         .centred = false,
         .mode = PanView::kModeBalance,
         .position = 0.75f,
         .resources = true,
         .expected = {"image RadioDot 7,46", "save", "clip 5,6,36,36", "alpha 0.5",
                      "image KnobLitBalance 5,6", "alpha 1", "image KnobLitBalance -31,6", "restore",
                      "font 1 11 black70", "text [BALANCE] 40,6,36,11 align3"}},
        {.name = "width",
         .centred = false,
         .mode = PanView::kModeWidth,
         .position = 0.4f,
         .resources = true,
         .expected = {"image RadioDot 43,46", "save", "clip 5,6,36,36", "wedge 23,24 r18",
                      "image KnobLit 5,6", "restore", "font 1 11 black70", "text [WIDTH] 40,6,36,11 align3"},
         .halfAngle = 0.75 * kPi * 0.4},
        {.name = "centred width",
         .centred = true,
         .mode = PanView::kModeWidth,
         .position = 0.25f,
         .resources = true,
         .expected = {"image RadioDot 43,46", "save", "clip 5,6,36,36", "wedge 23,24 r18",
                      "image KnobLit 5,6", "restore", "font 1 11 black70", "text [WIDTH] 40,6,36,11 align3"},
         .halfAngle = 1.5 * kPi * 0.25},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        PanView view(c.centred);
        view.Connect(fPan, fMode, fStereo);
        view.SetValue(fPan, c.position, c.mode);
        RecordingCanvas r = Record(view);
        // The first 11 operations draw the pointer, the readout and the two area labels, whatever
        // the mode; a case lists only what follows. An operation added to that common part changes
        // this 11.
        Log tail(r.fOps.begin() + 11, r.fOps.end());
        EXPECT_EQ(tail, c.expected);
        if (c.halfAngle != 0)
        {
            ASSERT_EQ(r.fWedges.size(), 1u);
            EXPECT_NEAR(r.fWedges[0].from, 1.5 * kPi - c.halfAngle, 1e-5);
            EXPECT_NEAR(r.fWedges[0].to, 1.5 * kPi + c.halfAngle, 1e-5);
        }
    }
    pan.SetHasResources(false);
    pan.SetValue(fPan, 0, 0);
    RecordingCanvas dim = Record(pan);
    // Picks operations 2 to 5, just after the save and the clip. Position 0 is frame 4, column 4,
    // row 0, so x is 10 - 4 x 26 = -94.
    EXPECT_EQ(Log(dim.fOps.begin() + 2, dim.fOps.begin() + 6),
              (Log{"alpha 0.6", "image KnobRotation -94,11", "restore", "font 1 11 red"}));
}

} // namespace
