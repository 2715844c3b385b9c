// The classic mix strip and the mix master section: the cross-point bindings (a fader move reaches
// the model's Value), the help that follows the pair and balance/width Values without a reconnect,
// the card's resources flag; the master's three modes by model and their placements, the fixed
// output pair found from the bus assignment, and the card's second meter.
#include "ClassicRig.h"

#include "controls/ChannelNameViews.h"
#include "controls/FaderView.h"
#include "controls/LevelMeters.h"
#include "controls/MixMenus.h"
#include "controls/PanView.h"
#include "controls/ValueButtons.h"

#include <gtest/gtest.h>

using namespace ClassicTest;

namespace
{

// Checks a single classic mix strip and the mix master section outside a whole console. MixRig and
// MasterRig each own a model, an LCD and the view under test, place and show that view, and offer
// a lookup for the Values it should bind. The tests call Connect and compare the Value a control
// holds with the one the model returns, or change a Value and look at the view's state, help
// regions and recorded drawing. In both rigs the view is declared last, so it is destroyed before
// the model and LCD it was given.
struct MixRig
{
    explicit MixRig(DevType type, std::set<unsigned long> pairs = {}) : models(type, pairs)
    {
        strip = std::make_unique<MixUILegacy>(&models.handler, models.model.get(), &models.parent, &lcd);
        strip->PlaceInView(&models.parent, 0, 150);
        strip->ShowHide(true);
    }
    // Parameters used with this lookup are 1 for solo, 2 for mute, 7 for the balance or width
    // choice, 8 for pan, 9 for the fader and 12 for the resources flag. The argument named strip
    // hides the member of that name inside this method.
    Value* Cross(unsigned long bus, unsigned long strip, unsigned long parameter, unsigned long member = 0)
    {
        return models.model->GetBusInputChannelStripValueByName(bus, strip, parameter, member);
    }
    ModelRig models;
    LCDLegacy lcd;
    std::unique_ptr<MixUILegacy> strip;
};

TEST(ClassicMixStrip, BindsTheCrossPointOfItsStripAndBus)
{
    ControlsTest::ManualTimerPump pump;
    MixRig rig(2);
    // Bus first, then strip, in the same order as Cross. The two numbers differ, so swapped
    // arguments would bind other Values and fail the checks below.
    rig.strip->Connect(1, 3);
    MixUILegacy& s = *rig.strip;
    // These compare pointers: the control has to hold the model's own Value object, not merely
    // show an equal reading.
    EXPECT_EQ(s.Fader().GetValue(), rig.Cross(1, 3, 9));
    EXPECT_EQ(s.Solo().BoundValue(), rig.Cross(1, 3, 1));
    EXPECT_EQ(s.Mute().BoundValue(), rig.Cross(1, 3, 2));
    EXPECT_EQ(s.Pan().BoundValue(), rig.Cross(1, 3, 8));
    // A click on the mute button goes through the real Value.
    s.Mute().DoClick({1, 1}, 0, false);
    s.Mute().DoMouseUp(0);
    EXPECT_EQ(rig.Cross(1, 3, 2)->GetUIControlValue(), 1);
    EXPECT_EQ(rig.Cross(0, 3, 2)->GetUIControlValue(), 0) << "another bus's cross-point is untouched";
    // Disconnected, nothing is bound.
    s.Disconnect();
    EXPECT_EQ(s.Fader().GetValue(), nullptr);
    EXPECT_EQ(s.Solo().BoundValue(), nullptr);
    // The captions have to appear without any bound Value, so a disconnected strip still draws
    // SOLO and MUTE in their places.
    ControlsTest::RecordingCanvas canvas;
    s.Draw(canvas);
    EXPECT_EQ(canvas.With("text"),
              (ControlsTest::Log{"text [SOLO] 3,167,21,8 align2", "text [MUTE] 3,194,21,8 align2"}));
    EXPECT_FALSE(s.SupportsFeature(Zorbine::View::kViewFeatureKeyFocus));
}

TEST(ClassicMixStrip, HelpFollowsThePairAndTheBalanceOrWidthChoice)
{
    ControlsTest::ManualTimerPump pump;
    MixRig rig(2);
    rig.strip->Connect(0, 0);
    MixUILegacy& s = *rig.strip;
    const std::string mono = Help(s.Client());
    // Each line is a region as x, y, width and height, followed by its four help slots. The
    // fader's readout repeats the fader's help, and the region spanning the whole 82 by 307 strip
    // comes last, with no help of its own.
    EXPECT_EQ(mono, "0,0,82,55: LCDPan LCDWithCmd LCDWithShift LCDWithOption\n"
                    "1,149,24,17: LCDSolo LCDWithCmd LCDWithShift LCDWithOption\n"
                    "1,176,24,17: LCDMute LCDWithCmd LCDWithShift LCDWithOption\n"
                    "38,65,22,218: LCDFader LCDWithCmd LCDWithShift LCDWithOption\n"
                    "32,284,46,21: LCDFader LCDWithCmd LCDWithShift LCDWithOption\n"
                    "0,0,82,307: - - - -\n");
    Value* pair = rig.models.Input(0, 7);
    ASSERT_NE(pair, nullptr);
    // 0.999 tells an exact comparison with 1 from rounding or a threshold at one half, either of
    // which would call this a pair.
    ModelRig::Set(pair, 0.999f);
    EXPECT_FALSE(s.IsStereo()) << "only exactly 1 is a pair";
    ModelRig::Set(pair, 1);
    ASSERT_TRUE(s.IsStereo());
    // A pair loses the LCDWithCmd line everywhere. In the pan region the second balance line takes
    // its slot; in the others the shift and option lines move up and the last slot stays empty.
    EXPECT_EQ(Help(s.Client()), "0,0,82,55: LCDBalance1 LCDBalance2 LCDWithShift LCDWithOption\n"
                                "1,149,24,17: LCDSolo LCDWithShift LCDWithOption -\n"
                                "1,176,24,17: LCDMute LCDWithShift LCDWithOption -\n"
                                "38,65,22,218: LCDFader LCDWithShift LCDWithOption -\n"
                                "32,284,46,21: LCDFader LCDWithShift LCDWithOption -\n"
                                "0,0,82,307: - - - -\n");
    // This cross-point Value chooses between width at 1 and balance at 0. Only the text up to the
    // first newline is compared below, which is the pan region's line, and no Connect comes
    // between the changes.
    Value* width = rig.Cross(0, 0, 7);
    ASSERT_NE(width, nullptr);
    ModelRig::Set(width, 1);
    EXPECT_TRUE(s.ShowsWidth());
    EXPECT_EQ(Help(s.Client()).substr(0, Help(s.Client()).find('\n')),
              "0,0,82,55: LCDWidth1 LCDWidth2 LCDWithShift LCDWithOption");
    ModelRig::Set(width, 0);
    EXPECT_EQ(Help(s.Client()).substr(0, Help(s.Client()).find('\n')),
              "0,0,82,55: LCDBalance1 LCDBalance2 LCDWithShift LCDWithOption");
}

TEST(ClassicMixStrip, TheCardsResourcesFlagDimsFaderAndPan)
{
    ControlsTest::ManualTimerPump pump;
    MixRig rig(17);
    Value* resources = rig.Cross(0, 0, 12);
    ASSERT_NE(resources, nullptr) << "the card system reports its processing resources";
    // Cleared before Connect, so the first check covers the state read while binding; the change
    // to 1 further down covers a flag that changes while the strip is already bound.
    resources->SetHardwareValue(0, 0);
    rig.strip->Connect(0, 0);
    EXPECT_FALSE(rig.strip->Fader().GetReadout().GetHasResources());
    resources->SetHardwareValue(1, 0);
    ModelRig::Set(resources, 1);
    EXPECT_TRUE(rig.strip->Fader().GetReadout().GetHasResources());
}

// ---- the mix master section

TEST(ClassicMixMaster, TheModeComesFromTheModel)
{
    struct Case
    {
        DevType type;
        MixMasterUILegacy::eMode mode;
    };
    // The fixed-routing mask 0x80320 names DevTypes 5, 8, 9 and 19; the card's feature 15 wins.
    const Case cases[] = {{2, MixMasterUILegacy::kAssignable}, {3, MixMasterUILegacy::kAssignable},
                          {4, MixMasterUILegacy::kAssignable}, {5, MixMasterUILegacy::kFixed},
                          {6, MixMasterUILegacy::kAssignable}, {7, MixMasterUILegacy::kAssignable},
                          {8, MixMasterUILegacy::kFixed},      {9, MixMasterUILegacy::kFixed},
                          {17, MixMasterUILegacy::kCard},      {19, MixMasterUILegacy::kFixed}};
    // One bit per DevType: 0x20 for 5, 0x100 for 8, 0x200 for 9 and 0x80000 for 19 add up to
    // 0x80320. A changed mask needs the table above changed with it.
    EXPECT_EQ(Classic::kFixedRoutingMask, 0x80320u);
    for (Case const& c : cases)
    {
        ModelRig rig(c.type);
        EXPECT_EQ(MixMasterUILegacy::ModeOf(rig.model.get()), c.mode) << "DevType " << c.type;
    }
    // With no model to ask, ModeOf falls back to the assignable mode instead of reading through
    // the null pointer.
    EXPECT_EQ(MixMasterUILegacy::ModeOf(nullptr), MixMasterUILegacy::kAssignable);
}

TEST(ClassicMixMaster, PlacementsOfTheThreeModes)
{
    // Joins the placements in a fixed order that the expected strings below must follow. Entries
    // with two numbers are origins; the two captions have four, being rectangles.
    auto text = [](MixMasterUILegacy::Placement const& p)
    {
        using ControlsTest::Str;
        return Str(p.background) + " | " + Str(p.outputText) + " | " + Str(p.assignMenu) + " | " +
               Str(p.nameWell) + " | " + Str(p.nameLabel) + " | " + Str(p.mute) + " | " + Str(p.muteText) +
               " | " + Str(p.fader) + " | " + Str(p.readout) + " | " + Str(p.meter) + " | " +
               Str(p.secondMeter);
    };
    // The assignable and fixed modes share one placement. The menu and the name well can both
    // stand at 9,30 because a fixed bus has no menu and an assignable one no name label.
    const std::string moved = "9,57 | 12,17,74,10 | 9,30 | 9,30 | 11,32 | 10,149 | 12,167,21,8 | 47,65 | "
                              "41,284 | 74,84 | 72,84";
    EXPECT_EQ(text(MixMasterUILegacy::PlacementOf(MixMasterUILegacy::kAssignable)), moved);
    EXPECT_EQ(text(MixMasterUILegacy::PlacementOf(MixMasterUILegacy::kFixed)), moved);
    // The card's section starts at x 0 instead of 9, so its background, output caption, menu, well
    // and label all stand 9 further left. The mute button goes to the bottom, and its caption
    // keeps the offset of 2,18 from it: 58,276 gives 60,294.
    EXPECT_EQ(
        text(MixMasterUILegacy::PlacementOf(MixMasterUILegacy::kCard)),
        "0,57 | 3,17,74,10 | 0,30 | 0,30 | 2,32 | 58,276 | 60,294,21,8 | 17,65 | 5,284 | 48,84 | 72,84");
}

struct MasterRig
{
    explicit MasterRig(DevType type) : models(type)
    {
        master =
            std::make_unique<MixMasterUILegacy>(&models.handler, models.model.get(), &models.parent, &lcd);
        master->PlaceInView(&models.parent, 503, 151);
        master->ShowHide(true);
    }
    // Parameter 1 is the bus's output assignment, 2 its mute and 3 its fader.
    Value* Bus(unsigned long bus, unsigned long parameter)
    {
        return models.model->GetMixBusValueByName(bus, 0, parameter);
    }
    ModelRig models;
    LCDLegacy lcd;
    std::unique_ptr<MixMasterUILegacy> master;
};

TEST(ClassicMixMaster, AFixedBusShowsTheNameOfTheOutputItFeeds)
{
    ControlsTest::ManualTimerPump pump;
    MasterRig rig(5);
    MixMasterUILegacy& m = *rig.master;
    ASSERT_EQ(m.GetMode(), MixMasterUILegacy::kFixed);
    ASSERT_NE(m.NameLabel(), nullptr);
    EXPECT_EQ(m.AssignMenu(), nullptr);
    Value* assign = rig.Bus(1, 1);
    ASSERT_NE(assign, nullptr);
    // The first output whose pair number is the bus's assignment.
    unsigned long expected = ~0ul;
    // The value ~0 means "not found yet" and also ends the loop after a hit, so the lowest
    // matching output is kept: if outputs 2 and 3 carried the same pair number, 2 would stay.
    // Outputs without a pair number are skipped.
    for (unsigned long i = 0; i < rig.models.model->GetNumOutputChannels() && expected == ~0ul; ++i)
        if (Value* pairNumber = rig.models.model->GetOutputChannelValueByName(i, 0, 8))
            if (UIValueAsCount(pairNumber->GetUIControlValue()) ==
                UIValueAsCount(assign->GetUIControlValue()))
                expected = i;
    ASSERT_NE(expected, ~0ul) << "the model routes bus 1 to an output pair";
    m.Connect(1);
    // FoundOutput returns an optional, and an empty one never equals a number, so this also fails
    // when the section found no output.
    EXPECT_EQ(m.FoundOutput(1), expected);
    EXPECT_EQ(m.NameLabel()->BoundValue(), rig.models.model->GetOutputChannelValueByName(expected, 0, 5));
    EXPECT_EQ(m.Fader().GetValue(), rig.Bus(1, 3));
    EXPECT_EQ(m.Mute().BoundValue(), rig.Bus(1, 2));
    // A negative assignment counts as 0.
    assign->SetHardwareValue(-4, 0);
    if (assign->GetUIControlValue() < 0)
    {
        EXPECT_EQ(UIValueAsCount(assign->GetUIControlValue()), 0u);
    }
    EXPECT_EQ(Help(m.Client()).substr(0, Help(m.Client()).find('\n')), "11,32,77,14: - - - -")
        << "the name label's entry carries no help";
    ControlsTest::RecordingCanvas canvas;
    m.Draw(canvas);
    // The log keeps the drawing order: the background first, then the well on top of it. The label
    // at 11,32 sits 2 inside the well's corner.
    EXPECT_EQ(canvas.With("image"),
              (ControlsTest::Log{"image ChannelStripMMLegacy 9,57", "image ChannelNameWell 9,30"}));
    EXPECT_EQ(canvas.With("text"),
              (ControlsTest::Log{"text [OUTPUT] 12,17,74,10 align1", "text [MUTE] 12,167,21,8 align2"}));
}

TEST(ClassicMixMaster, AnAssignableBusHasItsMenuAndNoNameWell)
{
    ControlsTest::ManualTimerPump pump;
    MasterRig rig(2);
    MixMasterUILegacy& m = *rig.master;
    ASSERT_NE(m.AssignMenu(), nullptr);
    EXPECT_EQ(m.NameLabel(), nullptr);
    m.Connect(2);
    EXPECT_EQ(m.AssignMenu()->BoundValue(), rig.Bus(2, 1));
    EXPECT_EQ(Help(m.Client()), "9,30,82,21: LCDBusAssign1 LCDBusAssign2 - -\n"
                                "47,65,22,218: LCDBusFader LCDWithOption - -\n"
                                "41,284,46,21: LCDBusFader LCDWithOption - -\n"
                                "10,149,24,17: LCDBusMute LCDWithOption - -\n"
                                "0,0,90,307: - - - -\n");
    ControlsTest::RecordingCanvas canvas;
    m.Draw(canvas);
    // The whole image log is compared, so a name well drawn by mistake would add an entry and fail
    // here.
    EXPECT_EQ(canvas.With("image"), (ControlsTest::Log{"image ChannelStripMMLegacy 9,57"}));
}

TEST(ClassicMixMaster, TheCardMetersTheOutputPairTheBusFeeds)
{
    ControlsTest::ManualTimerPump pump;
    MasterRig rig(17);
    MixMasterUILegacy& m = *rig.master;
    ASSERT_EQ(m.GetMode(), MixMasterUILegacy::kCard);
    ASSERT_NE(m.SecondMeter(), nullptr);
    Value* assign = rig.Bus(0, 1);
    ASSERT_NE(assign, nullptr);
    // Route bus 0 to the pair of outputs 4 and 5.
    Value* pairOf4 = rig.models.model->GetOutputChannelValueByName(4, 0, 8);
    ASSERT_NE(pairOf4, nullptr);
    // Copying the output's own pair number keeps the test free of any assumption about how the
    // model numbers its pairs.
    assign->SetHardwareValue(pairOf4->GetHardwareValue(), 0);
    m.Connect(0);
    const auto found = m.FoundOutput(0);
    ASSERT_TRUE(found.has_value());
    // The search stops at the first output with this pair number, which may be output 4 itself or
    // a lower one carrying the same number, but cannot be a higher one.
    EXPECT_LE(*found, 4u);
    Value* left = rig.models.model->GetOutputChannelValueByName(*found, 0, 12);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(m.SecondMeter()->GetLevelValue(0), left) << "the second meter shows the found pair's levels";
    ControlsTest::RecordingCanvas canvas;
    m.Draw(canvas);
    EXPECT_EQ(canvas.With("image"),
              (ControlsTest::Log{"image ChannelStripMMPCI 0,57", "image ChannelNameWideWell 0,30"}));
}

} // namespace
