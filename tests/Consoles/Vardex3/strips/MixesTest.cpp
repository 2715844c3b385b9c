// The MIXES row and its strips on the effects device model: the columns and the master strip after
// the last input shown, the clamp of a stored position, re-binding on any change of the active
// bus, the cross-point bindings of mono and stereo inputs, the master strip's FOCUS on the
// assigned pair, its kinds and reverb dimming, and what the strips draw.
#include "StripsDescribe.h"

#include "controls/UIModifierFlags.h"

#include "Prefs/Preference.h"

using namespace StripsTest;

namespace
{

// Leaves the strips unbound: each test calls Reconnect itself, after any setup it needs. The
// column count includes the master strip, so 6 columns show up to five inputs. The row is placed
// at 0,0 so that the positions in the expected texts count from the row's left edge. It holds on
// to the rig's handler and model, so the rig must outlive it.
std::unique_ptr<MixesUIKarvomk3> MakeMixes(FXRig& rig, unsigned long columns)
{
    auto row = std::make_unique<MixesUIKarvomk3>(&rig.fHandler, &rig.fModel, columns);
    row->PlaceInView(&rig.fParent, 0, 0);
    row->ShowHide(true);
    return row;
}

// The Value where an input meets a mix, used as the expected side of the pointer comparisons. The
// tests use parameter 1 for solo, 2 for mute, 4 for the fader, 8 for pan and 10 for the level. For
// a stereo input, member 0 or 1 picks the side.
Value* Cross(FXRig& rig, unsigned long mix, unsigned long input, unsigned long parameter,
             unsigned long member = 0)
{
    return rig.fModel.GetBusInputChannelStripValueByName(mix, input, parameter, member);
}

// The inputs the shown columns show, "-" for a hidden one; then the master strip's place.
std::string Shown(MixesUIKarvomk3& row)
{
    std::string out;
    // Goes over all 32 strips and not just the columns asked for, so a strip wrongly left visible
    // would appear. A hidden strip adds nothing to the text.
    for (unsigned long i = 0; i < 32; ++i)
        if (row.Strip(i).IsVisible())
            out += std::to_string(row.Strip(i).GetInputStrip()) + " ";
    return out + "| master at " + Number(row.Master().GetOrigin().x);
}

// Each strip is 82 wide, so the master stands at 82 times the number of inputs shown: 4 x 82 =
// 328, 5 x 82 = 410. The scroll steps are the inputs that do not fit: 28 inputs with five shown
// give 23, 10 with three shown give 7.
TEST(Mixes, TheColumnsShowTheInputsAndTheMasterStripFollowsTheLastShown)
{
    struct Case
    {
        char const* what;
        unsigned long inputs;
        unsigned long columns;
        // A value of -1 means that no position is stored for the case.
        long stored = -1;
        std::string shown;
        unsigned long steps;
    };
    const Case cases[] = {
        {.what = "fewer inputs than mix columns",
         .inputs = 4,
         .columns = 8,
         .shown = "0 1 2 3 | master at 328",
         .steps = 0},
        {.what = "28 inputs, 6 columns, stored 26: the last page is full",
         .inputs = 28,
         .columns = 6,
         .stored = 26,
         .shown = "23 24 25 26 27 | master at 410",
         .steps = 23},
        {.what = "a stored position past the inputs",
         .inputs = 10,
         .columns = 4,
         .stored = 400,
         .shown = "7 8 9 | master at 246",
         .steps = 7},
        {.what = "one column: the master strip alone",
         .inputs = 10,
         .columns = 1,
         .shown = "| master at 0",
         .steps = 10},
        {.what = "more columns than strips exist are capped at 32",
         .inputs = 32,
         .columns = 40,
         .shown = "",
         .steps = 1},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        FXRig rig(FeatureTraits(), MonoInputs(c.inputs));
        // Stored before the row is made, in the domain of the device's UID, so it is in place
        // whenever the row looks for it.
        if (c.stored != -1)
        {
            Zorbine::Preference prefs(rig.fModel.GetDeviceUID());
            prefs.SetNumericProperty(UString("ConsoleWindowFirstInput", UString::kUTF8Encoding), c.stored);
        }
        auto row = MakeMixes(rig, c.columns);
        row->Reconnect();
        if (c.columns <= 32)
        {
            EXPECT_EQ(Shown(*row), c.shown);
        }
        else
        {
            // The 40 columns asked for are cut to 32, and one of those is the master's, which
            // leaves 31 for inputs. The case's empty shown text is not compared.
            EXPECT_EQ(row->GetMixColumns(), 31u);
        }
        EXPECT_EQ(row->GetScrollBar().GetNumSteps(), c.steps);
        // The bar and the row must agree after the clamp: a stored 26 becomes 23, and a stored 400
        // becomes 7.
        EXPECT_EQ(row->GetScrollBar().GetStep(), row->GetFirstInput());
    }
}

TEST(Mixes, AnyChangeOfTheActiveBusRebindsEveryStripAndTheMaster)
{
    FXRig rig;
    Value* active = rig.Device(1);
    // Lowers the minimum so that the -1 used below lies inside the Value's range.
    active->SetMinValue(-10);
    // Set before the row exists, since the first expectation is about what the constructor reads,
    // ahead of Reconnect.
    FXRig::Set(active, 2);
    auto row = MakeMixes(rig, 5);
    EXPECT_EQ(row->GetActiveBus(), 2u) << "read at construction";
    row->Reconnect();
    struct Case
    {
        float ui;
        unsigned long mix;
    };
    // A fraction is cut and not rounded, so 1.75 gives mix 1, and a negative number gives mix 0.
    for (Case const c : {Case{3, 3}, Case{1.75f, 1}, Case{-1, 0}, Case{5, 5}})
    {
        SCOPED_TRACE(c.ui);
        FXRig::Set(active, c.ui); // as the mix menu, OSC or undo would
        EXPECT_EQ(row->GetActiveBus(), c.mix);
        // Five columns are four inputs and the master, so this covers each input strip shown.
        for (unsigned long i = 0; i < 4; ++i)
        {
            EXPECT_EQ(row->Strip(i).Fader().GetValue(), Cross(rig, c.mix, i, 4)) << "strip " << i;
            EXPECT_EQ(row->Strip(i).SoloButton().BoundValue(), Cross(rig, c.mix, i, 1));
            EXPECT_EQ(row->Strip(i).MuteButton().BoundValue(), Cross(rig, c.mix, i, 2));
        }
        EXPECT_EQ(row->Master().Fader().GetValue(), rig.fModel.GetMixBusValueByName(c.mix, 0, 3));
        EXPECT_EQ(row->Master().MuteButton().BoundValue(), rig.fModel.GetMixBusValueByName(c.mix, 0, 2));
    }
    // The row goes first and the Value changes after it. No expectation follows: the check is that
    // the change passes without a call into the destroyed row.
    row.reset();
    FXRig::Set(active, 1); // the destroyed row no longer listens
}

TEST(Mixes, MakeChannelVisibleScrollsOnlyForAnInputOffScreen)
{
    FXRig rig(FeatureTraits(), MonoInputs(20));
    auto row = MakeMixes(rig, 6);
    row->Reconnect();
    // Unbinds one strip as a marker. Any re-binding of the row would give its fader a Value again,
    // so a null afterwards proves that nothing was re-bound.
    row->Strip(0).Disconnect();
    row->MakeChannelVisible(4);
    EXPECT_EQ(row->Strip(0).Fader().GetValue(), nullptr) << "on screen: no re-binding";
    // Past the right edge the row scrolls just far enough: with five inputs shown, 12 - 5 + 1 = 8
    // becomes the first.
    row->MakeChannelVisible(12);
    EXPECT_EQ(Shown(*row), "8 9 10 11 12 | master at 410") << "the input becomes the last one shown";
    // Past the left edge the input becomes the first one shown, so the row starts at 3.
    row->MakeChannelVisible(3);
    EXPECT_EQ(Shown(*row), "3 4 5 6 7 | master at 410");
    // The callback a moved scroll bar makes. Position 15 is the last one, as 20 inputs less the
    // five shown leave 15.
    row->ScrollPosChanged(&row->GetScrollBar(), 15);
    EXPECT_EQ(Shown(*row), "15 16 17 18 19 | master at 410");
}

TEST(Mixes, ACrossPointStripBindsItsInputsValuesMonoOrStereo)
{
    FXRig rig;
    Value* active = rig.Device(1);
    // A bus other than 0, so that a strip bound to the default bus would fail.
    FXRig::Set(active, 1);
    auto row = MakeMixes(rig, 7);
    row->Reconnect();
    // Strip 2 is a stereo input and strip 3 a mono one. The pair needs two meter places, each
    // bound to its own member of the same parameter.
    MixUIKarvomk3& pair = row->Strip(2);
    EXPECT_EQ(pair.Meter().GetNumPlaces(), 2u);
    EXPECT_EQ(pair.Meter().GetLevelValue(0), Cross(rig, 1, 2, 10, 0));
    EXPECT_EQ(pair.Meter().GetLevelValue(1), Cross(rig, 1, 2, 10, 1));
    EXPECT_EQ(pair.Pan().BoundValue(), Cross(rig, 1, 2, 8));
    EXPECT_TRUE(pair.NameView().GetIsStereo());
    EXPECT_EQ(pair.Meter().GetPeakHoldTimeValue(), rig.Device(3));

    MixUIKarvomk3& mono = row->Strip(3);
    EXPECT_EQ(mono.Meter().GetNumPlaces(), 1u);
    EXPECT_EQ(mono.Meter().GetLevelValue(0), Cross(rig, 1, 3, 10, 0));
    EXPECT_EQ(mono.FocusButton().BoundValue(), rig.Device(2));
    // Numbers count inputs and not strips. Strips 0 and 1 take one input each and the pair in
    // strip 2 takes two, so strip 3 starts at input 4.
    EXPECT_EQ(mono.FocusButton().GetNumber(), 4) << "the strip's first input";
    EXPECT_FLOAT_EQ(mono.FocusAlpha(), 1);
    // The strip's x of 246 is three strips of 82; the parts below it are placed from the strip's
    // own corner.
    EXPECT_EQ(Describe(mono), "strip: 246,0 82x348 shown\n"
                              "name: 2,2 77x14 shown\n"
                              "focus: 0,20 82x20 shown [FOCUS]\n"
                              "pan: 0,41 82x55 shown\n"
                              "fader: 38,106 22x218 shown\n"
                              "readout: 32,325 46x21 shown\n"
                              "solo: 1,190 24x17 shown\n"
                              "mute: 1,217 24x17 shown\n"
                              "meter: 65,113 11x183 shown\n");
}

TEST(Mixes, AnInputWithoutEffectsHasItsFocusDimmedAndDisabled)
{
    DeviceFXReference::Traits traits = FeatureTraits();
    // Replaces the features of every input with the same two bits, so any strip would do for the
    // check.
    traits.inputFeatures.fill(4 | 8192);
    FXRig rig(traits);
    auto row = MakeMixes(rig, 4);
    row->Reconnect();
    EXPECT_FLOAT_EQ(row->Strip(0).FocusAlpha(), 0.6f);
    // The button is disabled by having no Value as well as by its look, so a press has nothing to
    // change.
    EXPECT_EQ(row->Strip(0).FocusButton().BoundValue(), nullptr);
    EXPECT_EQ(row->Strip(0).FocusButton().GetStateWithEnabledStateApplied(), kBtnStateDisabledOff);
}

TEST(Mixes, TheStripsDrawTheirWellsBodyByMeterRangeAndCaptions)
{
    FXRig rig;
    auto row = MakeMixes(rig, 4);
    row->Reconnect();
    // The picture is chosen from the range the strip reports, so the test does not fix which range
    // the model has. It does require picture, meter scale and range to agree: range 1 goes with
    // FaderBodyPlus and a true GetPlus12.
    const std::string body = row->Strip(0).GetMeterRange() == 1 ? "FaderBodyPlus" : "FaderBody";
    EXPECT_EQ(row->Strip(0).Meter().GetPlus12(), row->Strip(0).GetMeterRange() == 1);
    // The whole list is compared in order: the pictures come first and the captions after them,
    // because later drawing covers earlier.
    EXPECT_EQ(ControlsTest::Record(row->Strip(0)).Joined(), "image ChannelNameWell 0,0\n"
                                                            "image PanWell 0,41\n"
                                                            "image " +
                                                                body +
                                                                " 0,98\n"
                                                                "font 1 8 black70\n"
                                                                "text [SOLO] 3,208,21,8 align2\n"
                                                                "font 1 8 black70\n"
                                                                "text [MUTE] 3,235,21,8 align2\n");
    // The master takes its body from its own meter range, apart from the strips'. It draws no pan
    // well and no SOLO caption, but has captions for the reverb knobs.
    const std::string masterBody = row->Master().GetMeterRange() == 1 ? "FaderBodyPlus" : "FaderBody";
    EXPECT_EQ(ControlsTest::Record(row->Master()).Joined(), "image ChannelNameWell 0,0\n"
                                                            "image " +
                                                                masterBody +
                                                                " 0,98\n"
                                                                "font 1 10 black70\n"
                                                                "text [REVERB] 25,76,33,9 align2\n"
                                                                "font 1 10 black70\n"
                                                                "text [SEND] 0,86,23,9 align2\n"
                                                                "font 1 10 black70\n"
                                                                "text [RTN] 61,86,17,9 align2\n"
                                                                "font 1 8 black70\n"
                                                                "text [MUTE] 3,208,21,8 align2\n");
}

TEST(Mixes, OnTheTableTestDeviceAFaderDragIsOneEditWithoutSourceAndOneCommit)
{
    using ControlsTest::TestDevice;
    ControlsTest::UseSkinPictures();
    ControlsTest::Log log;
    ControlsTest::Names names;
    // A device that knows four Values, found by section, a (the mix) and c (the parameter). Solo
    // and the bus assignment are left out on purpose: the checks below rely on their being absent.
    TestDevice device({{.section = TestDevice::kBusInputStrip, .a = 1, .c = 4, .name = "fader", .value = 1},
                       {.section = TestDevice::kBusInputStrip, .a = 1, .c = 2, .name = "mute"},
                       {.section = TestDevice::kBusInputStrip, .a = 1, .c = 10, .name = "level"},
                       {.section = TestDevice::kMixBus, .a = 1, .c = 3, .name = "bus fader", .value = 1}},
                      log, names);
    Zorbine::RequestHandler handler;
    // Built without a row or a parent view, to show that a strip binds and edits by itself.
    MixUIKarvomk3 strip(&handler, &device, nullptr);
    strip.Connect(1, 0);
    EXPECT_EQ(strip.Fader().GetValue(), device.Named("fader"));
    EXPECT_EQ(strip.MuteButton().BoundValue(), device.Named("mute"));
    EXPECT_EQ(strip.Meter().GetLevelValue(0), device.Named("level"));
    EXPECT_EQ(strip.SoloButton().BoundValue(), nullptr)
        << "a Value the model lacks leaves its control unbound";

    // Drops whatever was logged so far, so the comparison sees the drag alone.
    log.clear();
    strip.Fader().DoClick(Zorbine::Point{10, 10}, 0, false); // on the cap at the top: taken, no change
    // Moves 85.5 pixels down from the point grabbed, which takes the fader from 1 to 0.5. The
    // release then adds the single commit.
    strip.Fader().DoTrack(Zorbine::Point{10, 10 + 85.5f}, 0);
    strip.Fader().DoMouseUp(0);
    EXPECT_EQ(log, (ControlsTest::Log{"set fader 0.5 flags 0 from none", "commit"}));

    MixMasterUIKarvomk3 master(&handler, &device, nullptr);
    master.Connect(1);
    EXPECT_EQ(master.Fader().GetValue(), device.Named("bus fader"));
    EXPECT_EQ(master.FocusButton()->BoundValue(), nullptr) << "no bus assignment, no focus Value";
}

TEST(MixMaster, FocusFollowsTheOutputPairTheMixFeeds)
{
    FXRig rig;
    Value* active = rig.Device(1);
    FXRig::Set(active, 2);
    // Parameter 1 of the bus holds the output pair it feeds, and bus 2 is the active one here.
    Value* assign = rig.fModel.GetMixBusValueByName(2, 0, 1);
    ASSERT_NE(assign, nullptr);
    assign->SetMinValue(0);
    // Widens the range so that pair numbers such as 255 fit in it.
    assign->SetMaxValue(1000);
    FXRig::Set(assign, 2); // outputs 4 and 5
    auto row = MakeMixes(rig, 4);
    row->Reconnect();
    MixMasterUIKarvomk3& master = row->Master();
    ASSERT_NE(master.FocusButton(), nullptr);
    EXPECT_EQ(master.FocusButton()->BoundValue(), rig.Device(2));
    // The number is 0xFF00 plus the pair's first output. Pair 2 starts at output 2 x 2 = 4, which
    // gives 0xFF04.
    EXPECT_EQ(master.FocusButton()->GetNumber(), 0xFF04);
    EXPECT_EQ(master.AssignMenu()->BoundValue(), assign);

    struct Case
    {
        char const* what;
        float pair;
        long number; // -1: unbound
    };
    // The model has six outputs, so pairs 0 to 2 exist and pair 3 would start at output 6. The
    // number 4294967296 is 2 to the power 32: cut to 32 bits it would become 0 and pass for pair
    // 0. Valid pairs follow invalid ones so that binding again after unbinding is covered too.
    const Case cases[] = {
        {"none", 255, -1},
        {"pair 1: output 2", 1, 0xFF02},
        {"pair 3 lies past the six outputs", 3, -1},
        {"a huge pair index does not wrap", 4294967296.0f, -1},
        {"pair 0", 0, 0xFF00},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // There is no Reconnect in this loop: the master has to hear the assignment itself.
        FXRig::Set(assign, c.pair); // chosen in the assign menu, or anywhere else
        if (c.number < 0)
        {
            EXPECT_EQ(master.FocusButton()->BoundValue(), nullptr);
        }
        else
        {
            EXPECT_EQ(master.FocusButton()->BoundValue(), rig.Device(2));
            EXPECT_EQ(master.FocusButton()->GetNumber(), c.number);
        }
    }
    master.Disconnect();
    EXPECT_EQ(master.GetAssignValue(), nullptr);
    // Pair 1 is a valid choice that gave 0xFF02 above, so a master still listening would bind its
    // button again.
    FXRig::Set(assign, 1);
    EXPECT_EQ(master.FocusButton()->BoundValue(), nullptr) << "disconnected: the assignment is not heard";
}

TEST(MixMaster, ReverbKnobsDimAboveFortyEightKilohertzAndTheReturnAlsoWhenSplit)
{
    struct Case
    {
        float rate;
        float split;
        float send;
        float ret;
    };
    // The rate dims both knobs, while the split dims only the return. At 44100 with the split on,
    // the send stays at 1 and the return goes to 0.6; at 88200 both are at 0.6 even without a
    // split.
    for (Case const c : {Case{44100, 0, 1, 1}, Case{44100, 1, 1, 0.6f}, Case{88200, 0, 0.6f, 0.6f},
                         Case{96000, 1, 0.6f, 0.6f}})
    {
        SCOPED_TRACE(std::to_string(c.rate) + " split " + std::to_string(c.split));
        FXRig rig;
        // Raises the maximum so that the highest rate, 96000, fits.
        rig.Device(5)->SetMaxValue(1e6f);
        FXRig::Set(rig.Device(5), c.rate);
        Value* split = rig.fModel.GetReverbValueByName(0, 2);
        FXRig::Set(split, c.split);
        auto row = MakeMixes(rig, 3);
        row->Reconnect();
        MixMasterUIKarvomk3& master = row->Master();
        EXPECT_FLOAT_EQ(master.SendAlpha(), c.send);
        EXPECT_FLOAT_EQ(master.ReturnAlpha(), c.ret);
        // The reverb Values of a mix sit under group 1, the middle argument, with 1 for the send
        // and 2 for the return. The fader, mute and name use group 0.
        EXPECT_EQ(master.ReverbSendKnob()->BoundValue(), rig.fModel.GetMixBusValueByName(0, 1, 1));
        EXPECT_EQ(master.ReverbReturnKnob()->BoundValue(), rig.fModel.GetMixBusValueByName(0, 1, 2));
        // Flips the split on a connected strip, so the dimming must follow the Value without a
        // Reconnect.
        FXRig::Set(split, c.split == 0 ? 1 : 0);
        // At 44100 the return follows the flip, to 0.6 when the split goes on and back to 1 when
        // it goes off. At 96000 switching the split off changes nothing, since the rate alone
        // keeps the knob dimmed.
        EXPECT_FLOAT_EQ(master.ReturnAlpha(), c.split == 0 || c.rate > 48000 ? 0.6f : 1);
    }
}

TEST(MixMaster, TheTopPartFollowsTheModelsFeatures)
{
    struct Case
    {
        char const* what;
        uint32_t features;
        MixMasterUIKarvomk3::eKind kind;
    };
    // The mask 0x1FF sets bits 0 to 8, and 0x3FF adds bit 9. The mask 0x7FF has both 9 and 10,
    // which tests the precedence. Taking bit 4 (0x10) out of 0x1FF gives 0x1EF, the case without
    // reverb.
    const Case cases[] = {
        {"effects models: FOCUS and the assign menu", 0x1FF, MixMasterUIKarvomk3::kAssignMenu},
        {"feature 9: FOCUS and the output's name", 0x3FF, MixMasterUIKarvomk3::kOutputNameLabel},
        {"feature 10: the routing lamps", 0x1FF | 1u << 10, MixMasterUIKarvomk3::kRoutingIndicator},
        {"feature 10 wins over 9", 0x7FF, MixMasterUIKarvomk3::kRoutingIndicator},
        {"no reverb", 0x1EF, MixMasterUIKarvomk3::kAssignMenu},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        FXRig rig(FeatureTraits(c.features));
        // Never connected: the kind and the controls that exist are settled by the constructor
        // from the model's features.
        MixMasterUIKarvomk3 master(&rig.fHandler, &rig.fModel, &rig.fParent);
        EXPECT_EQ(master.GetKind(), c.kind);
        // The three kinds exclude one another, so each optional control must exist for its own
        // kind and be null for the others. FOCUS is shared by the two kinds without lamps.
        EXPECT_EQ(master.FocusButton() != nullptr, c.kind != MixMasterUIKarvomk3::kRoutingIndicator);
        EXPECT_EQ(master.AssignMenu() != nullptr, c.kind == MixMasterUIKarvomk3::kAssignMenu);
        EXPECT_EQ(master.OutputNameLabel() != nullptr, c.kind == MixMasterUIKarvomk3::kOutputNameLabel);
        EXPECT_EQ(master.RoutingIndicator() != nullptr, c.kind == MixMasterUIKarvomk3::kRoutingIndicator);
        // The shift binds tighter than the &, so this tests bit 4 alone. It does not depend on the
        // kind.
        EXPECT_EQ(master.ReverbSendKnob() != nullptr, (c.features & 1u << 4) != 0);
        if (master.ReverbSendKnob() != nullptr)
        {
            EXPECT_EQ(master.ReverbSendKnob()->GetColor(), SmallKnob::kGrey);
        }
    }
}

TEST(MixMaster, TheOutputNameLabelFollowsOnlyTheMixShown)
{
    // Bit 9 is set in 0x3FF, so the master is built with the name label and not the assign menu.
    FXRig rig(FeatureTraits(0x3FF));
    auto row = MakeMixes(rig, 3);
    row->Reconnect();
    ChannelNameStaticView* label = row->Master().OutputNameLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->BoundValue(), rig.fModel.GetMixBusValueByName(0, 0, 10));
    // Changes the active bus, after which the label must be bound to the name of mix 1.
    FXRig::Set(rig.Device(1), 1);
    EXPECT_EQ(label->BoundValue(), rig.fModel.GetMixBusValueByName(1, 0, 10));
    // Copied after the change of bus, so it is the name of mix 1 that has to survive the broadcast
    // below.
    const std::string shown = label->GetText().utf8_str();
    rig.fModel.GetMixBusValueByName(0, 0, 10)->BroadcastStringToUIControls(
        UString("Elsewhere", UString::kUTF8Encoding), nullptr);
    EXPECT_EQ(label->GetText().utf8_str(), shown) << "the previous mix's name no longer reaches it";
    // The label has a well of its own, drawn second, right after the well at 0,0. With the assign
    // menu the second operation is the fader body instead.
    EXPECT_EQ(ControlsTest::Record(row->Master()).fOps.at(1), "image ChannelNameWell 0,41");
}

} // namespace
