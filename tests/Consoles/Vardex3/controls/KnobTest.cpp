// Knobs: pointer frames and lit wedges, drag ratios and fine keys, the Value edits of every
// controller (UI value, flags, source) with their commits, multiplexed and dual trims, re-binding,
// mouse-over of the small knob, and the cursor shown again when a knob is disabled mid-drag.
#include "ControlsTestKit.h"

#include "controls/Knobs.h"
#include "controls/UIModifierFlags.h"

using namespace ControlsTest;
using ZPoint = Zorbine::Point;

namespace
{

class Knobs : public ControlsFixture
{
protected:
    void SetUp() override
    {
        ControlsFixture::SetUp();
        using R = TestDevice::Row;
        // No row sets a scale, and the stored number is the UI value here. Each trim's default
        // differs from its start value, so a double click shows which of the two was used.
        fDevice = std::make_unique<TestDevice>(
            std::vector<R>{
                R{.a = 1, .name = "trim", .value = 0.5f, .defaultValue = 0.25f},
                R{.a = 2, .name = "inst", .value = 0.75f, .defaultValue = 0.1f},
                R{.a = 3, .name = "selector", .value = 0},
                R{.a = 4, .name = "left", .value = 0.2f, .defaultValue = 0.5f},
                R{.a = 5, .name = "right", .value = 0.8f, .defaultValue = 0.5f},
            },
            fLog, fNames);
        fTrim = fDevice->Named("trim");
        fInst = fDevice->Named("inst");
        fSelector = fDevice->Named("selector");
    }
    std::unique_ptr<TestDevice> fDevice;
    SpyValue* fTrim = nullptr;
    SpyValue* fInst = nullptr;
    SpyValue* fSelector = nullptr;
};

TEST_F(Knobs, PointerFramesAndRingWedges)
{
    struct Case
    {
        char const* name;
        float value;
        GeneralKnob::eRingType type;
        bool enabled = true;
        char const* pointer;
        double from, to;
    };
    // The dial runs 1.5 pi, from lower left at 0.75 pi over the top at 1.5 pi to lower right at
    // 2.25 pi. A value of 0.25 points to 1.125 pi and 0.75 to 1.875 pi.
    const double theta25 = 0.75 * kPi + 1.5 * kPi * 0.25, theta75 = 0.75 * kPi + 1.5 * kPi * 0.75;
    // An enabled pointer uses frame 4 + 56 x value, in cells of 26 px, eight to a row, drawn from
    // 5,5. For 0.75 that is frame 46, column 6, row 5: x 5 - 156 = -151, y 5 - 130 = -125. Gain
    // fills the arc between the top and the pointer, so the top is its start above 0.5 and its end
    // below.
    Case const cases[] = {
        {.name = "0: frame 4, clockwise ring empty",
         .value = 0,
         .type = GeneralKnob::kRingClockwise,
         .pointer = "image KnobRotation -99,5",
         .from = 0.75 * kPi,
         .to = 0.75 * kPi},
        {.name = "0.5: frame 32",
         .value = 0.5f,
         .type = GeneralKnob::kRingClockwise,
         .pointer = "image KnobRotation 5,-99",
         .from = 0.75 * kPi,
         .to = 1.5 * kPi},
        {.name = "1: frame 60",
         .value = 1,
         .type = GeneralKnob::kRingCounterClockwise,
         .pointer = "image KnobRotation -99,-177",
         .from = 2.25 * kPi,
         .to = 2.25 * kPi},
        {.name = "disabled: frame 0, ring still lit",
         .value = 0.75f,
         .type = GeneralKnob::kRingClockwise,
         .enabled = false,
         .pointer = "image KnobRotation 5,5",
         .from = 0.75 * kPi,
         .to = theta75},
        {.name = "pan",
         .value = 0.25f,
         .type = GeneralKnob::kRingPan,
         .pointer = "image KnobRotation -47,-47",
         .from = theta25 - kPi / 12,
         .to = theta25 + kPi / 12},
        {.name = "width legacy at 0.25",
         .value = 0.25f,
         .type = GeneralKnob::kRingWidthStereoLegacy,
         .pointer = "image KnobRotation -47,-47",
         .from = 1.5 * kPi - 0.375 * kPi,
         .to = 1.5 * kPi + 0.375 * kPi},
        {.name = "width at 1 is whole",
         .value = 1,
         .type = GeneralKnob::kRingWidthStereo,
         .pointer = "image KnobRotation -99,-177",
         .from = 0.75 * kPi,
         .to = 2.25 * kPi},
        {.name = "Q at 0 is whole",
         .value = 0,
         .type = GeneralKnob::kRingWidthQ,
         .pointer = "image KnobRotation -99,5",
         .from = 0.75 * kPi,
         .to = 2.25 * kPi},
        {.name = "gain above the top",
         .value = 0.75f,
         .type = GeneralKnob::kRingGain,
         .pointer = "image KnobRotation -151,-125",
         .from = 1.5 * kPi,
         .to = theta75},
        {.name = "gain below the top",
         .value = 0.25f,
         .type = GeneralKnob::kRingGain,
         .pointer = "image KnobRotation -47,-47",
         .from = theta25,
         .to = 1.5 * kPi},
        {.name = "any other type lights as pan",
         .value = 0.25f,
         .type = static_cast<GeneralKnob::eRingType>(9),
         .pointer = "image KnobRotation -47,-47",
         .from = theta25 - kPi / 12,
         .to = theta25 + kPi / 12},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        GeneralKnob knob;
        knob.SetValue(c.value);
        knob.SetRingType(c.type);
        knob.SetEnable(c.enabled);
        RecordingCanvas r = Record(knob);
        // The sequence of operations is the same for every case, and an empty ring is still drawn,
        // with a wedge whose two angles are equal.
        EXPECT_EQ(r.fOps, (Log{"save", "clip 5,5,26,26", c.pointer, "restore", "save", "wedge 18,18 r18",
                               "image KnobLit 0,0", "restore"}));
        ASSERT_EQ(r.fWedges.size(), 1u);
        EXPECT_NEAR(r.fWedges[0].from, c.from, 1e-5);
        EXPECT_NEAR(r.fWedges[0].to, c.to, 1e-5);
    }
    GeneralKnob knob;
    // Colours stand side by side in the image, 36 px each, so colour 2 moves it by -72.
    knob.SetColor(static_cast<GeneralKnob::eRingColor>(2));
    EXPECT_EQ(Record(knob).With("image KnobLit"), Log{"image KnobLit -72,0"}) << "the colour's column";

    SmallKnob small(SmallKnob::kOrange);
    // The small sprite has cells of 31 px, again eight to a row: frame 60 is column 4, row 7,
    // hence -124,-217. Unlike the general knob, it does not change its frame when disabled.
    small.SetValue(1);
    small.SetEnable(false);
    EXPECT_EQ(Record(small).fOps, (Log{"image SmallKnobOrange -124,-217"})) << "frame 60 whatever the state";
    small.SetColor(static_cast<SmallKnob::eKnobColor>(8));
    EXPECT_EQ(Record(small).fOps, (Log{"image SmallKnobOrange -124,-217"}))
        << "a bad colour keeps the sprite";
    EXPECT_EQ(small.GetDimensions(), (Zorbine::Size{31, 31}));
}

// Writes the client calls to the log. The modifiers are logged as they arrive, not as the 0 to 7
// flags that the controllers put into an edit.
class Recorder : public GeneralKnobClient
{
public:
    explicit Recorder(Log& log) : fLog(log) {}
    void GeneralKnobValueChanged(GeneralKnob*, float v, unsigned long modifiers) override
    {
        fLog.push_back("changed " + Num(v) + " m" + std::to_string(modifiers));
    }
    void GeneralKnobOnMouseOver(GeneralKnob*, bool over) override { fLog.push_back(over ? "over" : "left"); }
    // Held by reference, so the log has to outlive the recorder.
    Log& fLog;
};

TEST_F(Knobs, DragRatiosAndFineKeys)
{
    struct Case
    {
        char const* name;
        GeneralKnob::eMouseRatio ratio;
        unsigned long fineKeys = 0;
        unsigned long held = 0;
        float start;
        float expected;
    };
    // The drag counts 20 px in all. The ratios are 0.01, 0.001 and 0.0001 a pixel, so 0.3 becomes
    // 0.5, 0.32 or 0.302; from 0.9 the coarse ratio would reach 1.1 and stops at 1.
    Case const cases[] = {
        {.name = "ratio 0: 0.01 a pixel",
         .ratio = GeneralKnob::kMouseRatioCoarse,
         .start = 0.3f,
         .expected = 0.5f},
        {.name = "ratio 1", .ratio = GeneralKnob::kMouseRatioFine, .start = 0.3f, .expected = 0.32f},
        {.name = "ratio 2", .ratio = GeneralKnob::kMouseRatioFinest, .start = 0.3f, .expected = 0.302f},
        {.name = "any other ratio moves nothing",
         .ratio = static_cast<GeneralKnob::eMouseRatio>(3),
         .start = 0.3f,
         .expected = 0.3f},
        {.name = "option held with fine keys: the fine ratio",
         .ratio = GeneralKnob::kMouseRatioCoarse,
         .fineKeys = kModifierOption,
         .held = kModifierOption,
         .start = 0.3f,
         .expected = 0.302f},
        {.name = "fine keys not held",
         .ratio = GeneralKnob::kMouseRatioCoarse,
         .fineKeys = kModifierOption,
         .held = kModifierShift,
         .start = 0.3f,
         .expected = 0.5f},
        {.name = "capped at 1", .ratio = GeneralKnob::kMouseRatioCoarse, .start = 0.9f, .expected = 1},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared before the knob, so it still exists while the knob that was given its address
        // is destroyed.
        Recorder client(fLog);
        GeneralKnob knob;
        knob.SetClient(&client);
        knob.SetValue(c.start);
        knob.SetMouseRatio(c.ratio);
        // The call with a key mask sets the ratio used while those keys are held, beside the
        // normal one. A mask of 0 must leave it unused: if it matched with no key held, the first
        // case would end at 0.302 and not 0.5.
        knob.SetMouseRatio(GeneralKnob::kMouseRatioFinest, c.fineKeys);
        knob.DoClick(ZPoint{18, 18}, 0, false);
        knob.DoTrack(ZPoint{10, -10}, c.held); // 10 px right, 10 px up
        EXPECT_NEAR(knob.GetValue(), c.expected, 1e-6);
        knob.DoMouseUp(0);
    }
    fLog.clear();
    Recorder client(fLog);
    GeneralKnob knob;
    knob.SetClient(&client);
    knob.SetValue(1);
    knob.DoClick(ZPoint{0, 36}, 0, false); // the corner counts
    // Both movements would raise a value that is already 1, so it cannot change; the client must
    // hear of both all the same.
    knob.DoTrack(ZPoint{5, 0}, 0);
    knob.DoTrack(ZPoint{0, -5}, 0);
    knob.SetValue(0.2f); // ignored during the drag
    knob.SetValue(1.5f);
    knob.SetValue(std::nanf(""));
    EXPECT_EQ(fLog, (Log{"changed 1 m0", "changed 1 m0"})) << "every step reports, also at the limit";
    knob.DoMouseUp(0);
    // With the drag over, these two are refused for what they are; the 0.2 above was refused only
    // because of the drag.
    knob.SetValue(1.5f);
    knob.SetValue(std::nanf(""));
    EXPECT_EQ(knob.GetValue(), 1);
}

// Runs the same drag and double click on three kinds of controller. Only the one chosen by the
// case is connected, so each log line has a single origin.
TEST_F(Knobs, ControllerEditsWithFlagsAndSources)
{
    struct Case
    {
        char const* name;
        int controller; // 0 general, 1 small, 2 panel
        unsigned long modifiers;
        Log expected;
    };
    // The drag is 5 px right and 5 px up: 10 steps of 0.01 take 0.5 to 0.6. Shift, command and
    // option add up to 1 + 2 + 4 = 7, and control adds nothing. The double click sends 0.25, the
    // default from the table.
    Case const cases[] = {
        {.name = "general knob: drag, then double click with the default read at Connect",
         .controller = 0,
         .modifiers = kModifierShift | kModifierCommand | kModifierOption,
         .expected = {EditLine("trim", 0.6f, 7, "knob"), "commit", EditLine("trim", 0.25f, 7, "knob"),
                      "commit"}},
        {.name = "small knob passes no source: it hears its own change",
         .controller = 1,
         .modifiers = kModifierControl,
         .expected = {EditLine("trim", 0.6f, 0, "none"), "commit", EditLine("trim", 0.25f, 0, "none"),
                      "commit"}},
        {.name = "panel",
         .controller = 2,
         .modifiers = kModifierShift,
         .expected = {EditLine("trim", 0.6f, 1, "knob"), "commit", EditLine("trim", 0.25f, 1, "knob"),
                      "commit"}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case ends with the Value at 0.25, so the start of 0.5 has to be set again.
        fTrim->Preset(0.5f);
        GeneralKnobController general;
        SmallKnobController small(SmallKnob::kRed);
        GeneralKnobWithStringController panel(GeneralKnobWithStringController::kSizeNormal);
        GeneralKnob* knob = nullptr;
        switch (c.controller)
        {
        case 0:
            general.Connect(fTrim);
            knob = &general;
            // Named by its UIControl address, the one an edit gives as its source. The small knob
            // needs no name, since its edits carry no source.
            fNames.Name(static_cast<UIControl*>(&general), "knob");
            break;
        case 1:
            small.Connect(fTrim);
            knob = &small;
            break;
        default:
            panel.Connect(fTrim);
            // The panel is the control bound to the Value, but the mouse works the knob inside it,
            // so the gestures and checks below use that inner knob.
            knob = &panel.GetKnob();
            fNames.Name(static_cast<UIControl*>(&panel), "knob");
            break;
        }
        fTrim->SetDefaultValue(0.9f); // not read again
        fLog.clear();
        knob->DoClick(ZPoint{10, 10}, c.modifiers, false);
        knob->DoTrack(ZPoint{5, -5}, c.modifiers);
        knob->DoMouseUp(c.modifiers);
        knob->DoClick(ZPoint{10, 10}, c.modifiers, true);
        EXPECT_EQ(fLog, c.expected);
        EXPECT_FLOAT_EQ(knob->GetValue(), 0.25f);
        EXPECT_FALSE(knob->IsTracking());
        // The next case reads the default in Connect, so it must be 0.25 again by then.
        fTrim->SetDefaultValue(0.25f);
    }
}

TEST_F(Knobs, PanelShowsTheValueTextAndCaption)
{
    GeneralKnobWithStringController panel(GeneralKnobWithStringController::kSizeLarge);
    panel.Connect(fTrim);
    panel.SetName(UString("Trim", UString::kUTF8Encoding));
    panel.SetDrawWell(true);
    EXPECT_EQ(panel.GetDimensions(), (Zorbine::Size{105, 43}));
    EXPECT_EQ(panel.GetKnob().GetRect(), (Zorbine::Rect{5, 6, 36, 36}));
    // The knob is a view of its own: the panel's record has the background, readout, glare and
    // caption, but no pointer or ring.
    EXPECT_EQ(Record(panel).fOps, (Log{"image KnobWithLargeString 0,0", "font 1 11 blue",
                                       "text [0.50] 50,24,50,12 align2", "image KnobLargeStringGlare 48,22",
                                       "font 1 11 black70", "text [Trim] 44,6,53,11 align3"}));
    // With a null source no control is named as the origin; the panel must hear the change and
    // pass it on to its inner knob.
    fTrim->SetUIControlValue(0.7f, 0, nullptr);
    EXPECT_FLOAT_EQ(panel.GetKnob().GetValue(), 0.7f);
}

// One of two Values is shown and edited at a time, as the selector says: exactly 1 picks the
// second, while 0.999 still means the first.
TEST_F(Knobs, MultiplexorEditsTheSelectedValueOnly)
{
    GeneralKnobWithStringControllerAndMultiplexor mux;
    fNames.Name(static_cast<UIControl*>(&mux), "mux");
    fSelector->Preset(0.999f); // not exactly 1: the first
    mux.Connect(fTrim, fInst, fSelector);
    EXPECT_EQ(mux.GetSelected(), fTrim);
    EXPECT_FLOAT_EQ(mux.GetKnob().GetValue(), 0.5f);
    fInst->SetUIControlValue(0.1f, 0, nullptr); // the hidden one: the knob stays
    EXPECT_FLOAT_EQ(mux.GetKnob().GetValue(), 0.5f);
    fLog.clear();
    mux.GetKnob().DoClick(ZPoint{18, 18}, 0, false);
    mux.GetKnob().DoTrack(ZPoint{0, -10}, 0);
    mux.GetKnob().DoMouseUp(0);
    EXPECT_EQ(fLog, (Log{EditLine("trim", 0.6f, 0, "mux"), "commit"}));

    // Switching loads both the value and the double-click default of the second Value. Both are
    // 0.1 here: the value was set above while hidden, the default comes from the table.
    fSelector->SetUIControlValue(1, 0, nullptr); // the second now: its value and default
    EXPECT_EQ(mux.GetSelected(), fInst);
    EXPECT_FLOAT_EQ(mux.GetKnob().GetValue(), 0.1f);
    EXPECT_FLOAT_EQ(mux.GetKnob().GetDoubleClickValue(), 0.1f);
    EXPECT_EQ(Record(mux).With("text [0"), (Log{"text [0.10] 50,24,24,12 align2"}));
    fTrim->SetUIControlValue(0.9f, 0, nullptr);
    EXPECT_FLOAT_EQ(mux.GetKnob().GetValue(), 0.1f);

    // Null is accepted for the second Value and for the selector; the knob is then bound to the
    // first alone.
    mux.Connect(fTrim, nullptr, nullptr); // re-bind: the earlier three are released
    EXPECT_EQ(fInst->GetNumUIControls(), 0u);
    EXPECT_EQ(fSelector->GetNumUIControls(), 0u);
    EXPECT_EQ(fTrim->GetNumUIControls(), 1u);
    mux.Disconnect();
    mux.Disconnect();
    EXPECT_EQ(fTrim->GetNumUIControls(), 0u);
}

TEST_F(Knobs, DualTrim)
{
    SpyValue* left = fDevice->Named("left");
    SpyValue* right = fDevice->Named("right");
    DualTrimController dual;
    fNames.Name(static_cast<UIControl*>(&dual), "dual");
    EXPECT_EQ(dual.GetLeftKnob().GetRect(), (Zorbine::Rect{-1, -4, 31, 31}));
    EXPECT_EQ(dual.GetRightKnob().GetRect(), (Zorbine::Rect{50, -4, 31, 31}));
    dual.Connect(left, right);
    EXPECT_FLOAT_EQ(dual.GetLeftKnob().GetValue(), 0.2f);
    EXPECT_FLOAT_EQ(dual.GetRightKnob().GetValue(), 0.8f);
    dual.GetRightKnob().DoClick(ZPoint{10, 10}, 0, true);
    EXPECT_EQ(fLog, (Log{EditLine("right", 0.5f, 0, "dual"), "commit"}));
    // Only the right readout has moved, to its default of 0.50; the left still shows 0.20. The
    // caption is empty because no name was set. As with the panel, the two knobs are not in this
    // record.
    EXPECT_EQ(Record(dual).fOps, (Log{"font 1 11 black70", "text [] 24,6,32,11 align2", "font 1 11 blue",
                                      "text [0.20] 10,24,24,12 align2", "text [0.50] 45,24,24,12 align2",
                                      "image KnobWellDoubleGlare 7,22"}));

    // Six Values without a right selector: the right knob edits nothing.
    dual.Connect(left, fInst, fSelector, right, nullptr, nullptr);
    // The earlier two-Value binding must be released before the new one is made; a count of 2
    // would mean it was still there.
    EXPECT_EQ(right->GetNumUIControls(), 1u);
    fLog.clear();
    dual.GetRightKnob().DoClick(ZPoint{10, 10}, 0, false);
    dual.GetRightKnob().DoTrack(ZPoint{0, -10}, 0);
    dual.GetRightKnob().DoMouseUp(0);
    EXPECT_EQ(fLog, Log{});
    right->SetUIControlValue(0.3f, 0, nullptr); // and does not follow its first Value either
    // The knob itself still turns: 0.5 after the double click plus 0.1 from the drag is 0.6, and
    // the change to 0.3 from outside leaves it there.
    EXPECT_FLOAT_EQ(dual.GetRightKnob().GetValue(), 0.6f);
    fSelector->SetUIControlValue(1, 0, nullptr); // the left side switches to its second
    EXPECT_FLOAT_EQ(dual.GetLeftKnob().GetValue(), 0.75f);
    fLog.clear();
    // The double click now sends the default of the second Value, 0.1, with option as flag 4.
    dual.GetLeftKnob().DoClick(ZPoint{10, 10}, kModifierOption, true);
    EXPECT_EQ(fLog, (Log{EditLine("inst", 0.1f, 4, "dual"), "commit"}));
    dual.Disconnect();
    for (SpyValue* v : {left, right, fInst, fSelector})
        EXPECT_EQ(v->GetNumUIControls(), 0u);
}

TEST_F(Knobs, ReconnectReleasesTheEarlierValueForEveryController)
{
    GeneralKnobController general;
    SmallKnobController small(SmallKnob::kBlue);
    GeneralKnobWithStringController panel(GeneralKnobWithStringController::kSizeNormal);
    general.Connect(fTrim);
    general.Connect(fInst);
    small.Connect(fTrim);
    small.Connect(fInst);
    panel.Connect(fTrim);
    panel.Connect(fInst);
    EXPECT_EQ(fTrim->GetNumUIControls(), 0u);
    EXPECT_EQ(fInst->GetNumUIControls(), 3u);
    // The released Value must no longer move the knobs, which stay at the 0.75 of the Value bound
    // last.
    fTrim->SetUIControlValue(0, 0, nullptr);
    EXPECT_FLOAT_EQ(general.GetValue(), 0.75f);
    EXPECT_FLOAT_EQ(small.GetValue(), 0.75f);
    // There are two ways to let go: Disconnect, which may be repeated, and Connect with null.
    general.Disconnect();
    general.Disconnect();
    small.Connect(nullptr);
    panel.Connect(nullptr);
    EXPECT_EQ(fInst->GetNumUIControls(), 0u);
}

TEST_F(Knobs, SmallKnobReportsMouseOverOnlyInsideItsFace)
{
    Recorder client(fLog);
    SmallKnob knob(SmallKnob::kGreen);
    knob.SetClient(&client);
    // The face counts from 6 up to and including 25, so the first two points report and those at x
    // 5 and 26 do not.
    for (ZPoint p : {ZPoint{6, 6}, ZPoint{25, 25}, ZPoint{5, 10}, ZPoint{26, 10}})
        knob.DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, p, 0);
    // Leaving the small knob is not reported, which is why the log holds two lines only; the
    // general knob below does report it.
    knob.DoMousePosition(Zorbine::View::kMouseLeft, ZPoint{0, 0}, 0);
    EXPECT_EQ(fLog, (Log{"over", "over"}));
    GeneralKnob big;
    big.SetClient(&client);
    big.DoMousePosition(Zorbine::View::kMouseLeft, ZPoint{0, 0}, 0);
    EXPECT_EQ(fLog.back(), "left");
}

TEST_F(Knobs, DisabledMidDragShowsTheCursorAgain)
{
    CursorWatch<GeneralKnob> knob(fLog);
    knob.DoClick(ZPoint{18, 18}, 0, false);
    EXPECT_TRUE(knob.fHidden);
    // Disabling has to end the drag and show the cursor by itself, because the mouse-up that would
    // normally do so is ignored afterwards.
    knob.SetEnable(false);
    knob.DoMouseUp(0); // a disabled knob ignores its mouse-up
    EXPECT_FALSE(knob.fHidden) << "the cursor must not stay hidden";
    EXPECT_FALSE(knob.IsTracking());
    // Enabled again first, so that the track is ignored because the drag is over and not because
    // the knob is disabled. A new knob starts at 0.5, the value expected here.
    knob.SetEnable(true);
    knob.DoTrack(ZPoint{10, 0}, 0);
    EXPECT_FLOAT_EQ(knob.GetValue(), 0.5f) << "the drag is over";
    EXPECT_EQ(fLog, (Log{"cursor hidden", "cursor shown"}));

    // A disabled knob ignores clicks altogether.
    fLog.clear();
    knob.SetEnable(false);
    knob.DoClick(ZPoint{18, 18}, 0, false);
    EXPECT_EQ(fLog, Log{});
}

} // namespace
