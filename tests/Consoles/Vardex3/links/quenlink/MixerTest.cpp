// The card link's mixer: parameter dispatch, stereo pairs and their commit, the balance law,
// displayed pans and faders, the active bus and the DSP resources.
#include "QuenlinkRig.h"

#include "shell/CnslException.h"

#include <algorithm>

using Op = SimQuenlinkCard;

// Adds a filter on the card's log to the rig, for tests that care about one operation among many.
class QuenlinkMixer : public QuenlinkRig
{
protected:
    // The card's log lines that start with the operation's name.
    std::vector<std::string> Sent(std::string const& operation) const
    {
        std::vector<std::string> out;
        // Searching backwards from position 0 is a test for a prefix. The added space keeps an
        // operation from matching another whose name merely begins the same way, and the lines
        // stay in the order they were sent.
        for (std::string const& line : fCard.log)
            if (line.rfind(operation + " ", 0) == 0)
                out.push_back(line);
        return out;
    }
};

// The functions are static, so no link or card is needed. The expected numbers follow a square law
// around the centre 64: the weaker side gets 1 - ((balance - 64) / 64)² of the volume, the other
// side all of it.
TEST(QuenlinkBalanceLaw, VolumesOfAPairFollowTheBalance)
{
    struct Case
    {
        unsigned long balance, volume, left, right;
    };
    // At 96 the offset is 32 of 64, so the left side gets 1 - 0.25 and 1000 becomes 750. At 65 it
    // gets 4095/4096 of 0x30000, which is 0x2FFD0, and the low 16 bits are 0xFFD0. A balance of
    // 200 lies beyond 128 and scales neither side.
    const Case cases[] = {
        {.balance = 96, .volume = 1000, .left = 750, .right = 1000},
        {.balance = 32, .volume = 1000, .left = 1000, .right = 750},
        {.balance = 64, .volume = 1000, .left = 1000, .right = 1000},
        {.balance = 200, .volume = 1000, .left = 1000, .right = 1000},
        {.balance = 128, .volume = 1000, .left = 0, .right = 1000},
        {.balance = 0, .volume = 1000, .left = 1000, .right = 0},
        {.balance = 65,
         .volume = 0x30000,
         .left = 0xFFD0,
         .right = 0x30000}, // 16 bits kept of the scaled side
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.balance);
        // Both start at 1, a result no case expects, so a side that should become 0 has to be
        // written.
        unsigned long left = 1, right = 1;
        CoreDeviceQL::CalcDigiVolsFromBalance(c.balance, c.volume, left, right);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
    // 64 + 256 is 320, whose low 8 bits are 64, the centre, hence the full factor of 1.
    EXPECT_EQ(CoreDeviceQL::CalcBalance(64 + 256), 1.0) << "only the low 8 bits count";
    // 0x1000A cut to 16 bits is 10, which is also the larger of the two volumes.
    EXPECT_EQ(CoreDeviceQL::CalcStereoDigiVolFromHW(0x1000A, 9), 10u);
}

// Two neighbouring inputs with the same mapping number form a pair, and the pair switch of both
// (parameter 7) has to show it.
TEST_F(QuenlinkMixer, TheCardsMappingMakesThePairs)
{
    // Inputs 0 and 1 share number 0, 4 and 5 share number 3, while 2 and 3 have numbers of their
    // own. From input 6 on each number is the input's own index, so no further pairs arise.
    const uint32_t mapping[] = {0, 0, 1, 2, 3, 3};
    for (uint32_t i = 0; i < 96; ++i)
        fCard.inputs[i].mapping = i < 6 ? mapping[i] : i;
    Connect();
    ChannelStripMap& inputs = fLink->GetInputChannelStripMap();
    struct Case
    {
        uint32_t input;
        bool paired;
    };
    for (Case c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{3, false}, Case{4, true}, Case{5, true},
                   Case{6, false}})
    {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(inputs.IsInputStereoPair(c.input), c.paired);
        EXPECT_EQ(Number(1, c.input, 0, 7), c.paired ? 1.0f : 0.0f);
    }
    // The pair 0-1 takes one strip and inputs 2 and 3 one each, so input 4 sits in strip 3.
    EXPECT_EQ(inputs.GetChannelMap(4), 3u);
}

// Follows one pair through its life: made, marked again without a change, and broken. Each time
// the edit only marks the layout as changed, and the commit does the work at the card.
TEST_F(QuenlinkMixer, APairMadeInATransactionReachesTheCardAtTheCommit)
{
    Connect();
    fCard.ResetCalls();
    fLink->BeginTransaction(false);
    Edit(1, 4, 0, 7, 1);
    EXPECT_TRUE(fLink->StereoLayoutChanged());
    // The message is evaluated only when the check fails, and then the log has a first line to
    // show.
    EXPECT_TRUE(fCard.log.empty()) << fCard.log.front();
    fLink->EndTransaction();
    fLink->CommitChanges(true);
    // The edit named input 4, and the question goes to its partner, so this shows that both halves
    // were paired.
    EXPECT_TRUE(fLink->GetInputChannelStripMap().IsInputStereoPair(5));
    EXPECT_EQ(fController.fReMaps, 1);
    const std::vector<std::string> mapping = Sent("SetInputMapping");
    // The whole table of 96 inputs goes out, not just the two that changed, because a new pair
    // moves the number of every input behind it.
    ASSERT_EQ(mapping.size(), 96u);
    EXPECT_EQ(mapping[4], "SetInputMapping 4 4");
    EXPECT_EQ(mapping[5], "SetInputMapping 5 4");
    // Inputs 4 and 5 now share number 4, so input 6 moves down from 6 to 5.
    EXPECT_EQ(mapping[6], "SetInputMapping 6 5");
    // The commit has to be the last call, after the mapping it puts into effect.
    EXPECT_EQ(fCard.log.back(), "CommitChanges 1");
    EXPECT_FALSE(fLink->StereoLayoutChanged());

    // Marked again with nothing to change: no mapping, still a commit.
    fCard.ResetCalls();
    Edit(1, 4, 0, 7, 1);
    fLink->CommitChanges(true);
    EXPECT_TRUE(Sent("SetInputMapping").empty());
    // The count covers both commits so far; ResetCalls does not set it back.
    EXPECT_EQ(fCard.committed, 2u);
    EXPECT_FALSE(fLink->StereoLayoutChanged());
    EXPECT_EQ(fController.fReMaps, 1);

    // Breaking the pair changes nothing before the commit.
    fCard.ResetCalls();
    Edit(1, 4, 0, 7, 0);
    EXPECT_TRUE(fCard.log.empty());
    EXPECT_TRUE(fLink->GetInputChannelStripMap().IsInputStereoPair(4));
    fLink->CommitChanges(true);
    EXPECT_FALSE(fLink->GetInputChannelStripMap().IsInputStereoPair(4));
    EXPECT_EQ(Sent("SetInputMapping").size(), 96u);
}

// The failure hits the card's commit itself. The mark must survive it, otherwise the next commit
// would take the layout as already delivered.
TEST_F(QuenlinkMixer, AFailedCommitKeepsTheLayoutChangeForTheNextOne)
{
    Connect();
    Edit(1, 2, 0, 7, 1);
    fCard.Fail(Op::kCommitChanges, 9);
    EXPECT_THROW(fLink->CommitChanges(true), CnslException);
    EXPECT_TRUE(fLink->StereoLayoutChanged());
    fCard.Fail(Op::kCommitChanges, 0);
    fLink->CommitChanges(true);
    EXPECT_FALSE(fLink->StereoLayoutChanged());
}

// Only input 8 gets settings, so whatever shows up on input 9 was copied from there. Bus 3 is in
// balance mode and bus 5 in width mode, because the two derive pans and faders differently.
TEST_F(QuenlinkMixer, MakingAPairCopiesTheLeftChannelsSettings)
{
    fCard.inputs[8].mute = true;
    fCard.inputs[8].trim = 100;
    fCard.busses[3].crossPoints[8].solo = true;
    fCard.busses[3].crossPoints[8].volume = 1000;
    fCard.busses[3].crossPoints[8].balance = 96;
    fCard.busses[5].crossPoints[8].volume = 500;
    fCard.busses[5].crossPoints[8].width = 30;
    // This preference selects the width instead of the balance for the pair's pans and faders.
    fCard.busses[5].crossPoints[8].widthPref = true;
    Connect();
    fCard.ResetCalls();
    // No commit follows in this test: the copied settings reach the card at once, and only the
    // mapping waits for one.
    Edit(1, 8, 0, 7, 1);
    struct Case
    {
        const char* name;
        uint32_t section, a, b, parameter;
        float expected;
    };
    // Balance mode puts the pans at 0 and 128 and scales the faders: at balance 96 the left gets
    // 750 of 1000. Width mode leaves both faders at 500 and mirrors the pans, 30 on the left and
    // 128 - 30 = 98 on the right.
    const Case cases[] = {
        {.name = "mute", .section = 1, .a = 9, .b = 0, .parameter = 1, .expected = 1},
        {.name = "trim", .section = 1, .a = 9, .b = 0, .parameter = 2, .expected = 100},
        {.name = "solo", .section = 2, .a = 3, .b = 9, .parameter = 1, .expected = 1},
        {.name = "balance: left pan", .section = 2, .a = 3, .b = 8, .parameter = 3, .expected = 0},
        {.name = "balance: right pan", .section = 2, .a = 3, .b = 9, .parameter = 3, .expected = 128},
        {.name = "balance: left fader", .section = 2, .a = 3, .b = 8, .parameter = 4, .expected = 750},
        {.name = "balance: right fader", .section = 2, .a = 3, .b = 9, .parameter = 4, .expected = 1000},
        {.name = "width: left pan", .section = 2, .a = 5, .b = 8, .parameter = 3, .expected = 30},
        {.name = "width: right pan", .section = 2, .a = 5, .b = 9, .parameter = 3, .expected = 98},
        {.name = "width: right fader", .section = 2, .a = 5, .b = 9, .parameter = 4, .expected = 500},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Number(c.section, c.a, c.b, c.parameter), c.expected);
    }
    // The same results are checked at the card, since the values above come from the model only.
    EXPECT_EQ(fCard.busses[3].crossPoints[9].volume, 1000);
    EXPECT_EQ(fCard.busses[3].crossPoints[8].volume, 750);
    EXPECT_EQ(fCard.busses[5].crossPoints[9].pan, 98);
    EXPECT_TRUE(fCard.inputs[9].mute);
    EXPECT_EQ(fCard.inputs[9].trim, 100);
}

// Compares the complete log of one edit, so a missing mirror, an extra call and a wrong order all
// fail. The edited channel goes first and its partner second.
TEST_F(QuenlinkMixer, PairedChangesAreMirroredOutsideTransactionsOnly)
{
    // The shared number makes 10 and 11 a pair from the construction on.
    for (uint32_t i : {10u, 11u})
        fCard.inputs[i].mapping = 10;
    Connect();
    struct Case
    {
        const char* name;
        uint32_t section, a, b, parameter;
        bool transaction;
        std::vector<std::string> sent;
    };
    // The card addresses a bus by its first output, so the model's bus 1 is sent as 2 and bus 4 as
    // 8. Solo is sent again in the second case although it is already 1, so an unchanged value is
    // not held back.
    const Case cases[] = {
        {.name = "solo",
         .section = 2,
         .a = 1,
         .b = 10,
         .parameter = 1,
         .transaction = false,
         .sent = {"SetSolo 2 10 1", "SetSolo 2 11 1"}},
        {.name = "solo in a transaction",
         .section = 2,
         .a = 1,
         .b = 10,
         .parameter = 1,
         .transaction = true,
         .sent = {"SetSolo 2 10 1"}},
        {.name = "mute of the right channel",
         .section = 2,
         .a = 1,
         .b = 11,
         .parameter = 2,
         .transaction = false,
         .sent = {"SetMute 2 11 1", "SetMute 2 10 1"}},
        {.name = "input mute",
         .section = 1,
         .a = 10,
         .b = 0,
         .parameter = 1,
         .transaction = false,
         .sent = {"SetInputMute 10 1", "SetInputMute 11 1"}},
        {.name = "pan is not mirrored",
         .section = 2,
         .a = 1,
         .b = 10,
         .parameter = 3,
         .transaction = false,
         .sent = {"SetPan 2 10 1"}},
        {.name = "input page other than 0",
         .section = 1,
         .a = 10,
         .b = 1,
         .parameter = 1,
         .transaction = false,
         .sent = {}},
        {.name = "bus beyond the model",
         .section = 2,
         .a = 48,
         .b = 10,
         .parameter = 1,
         .transaction = false,
         .sent = {}},
        {.name = "bus mute",
         .section = 3,
         .a = 4,
         .b = 0,
         .parameter = 2,
         .transaction = false,
         .sent = {"SetBusMute 8 1"}},
        {.name = "bus volume, any page",
         .section = 3,
         .a = 4,
         .b = 7,
         .parameter = 3,
         .transaction = false,
         .sent = {"SetBusVolume 8 1"}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        fCard.ResetCalls();
        if (c.transaction)
            fLink->BeginTransaction(false);
        Edit(c.section, c.a, c.b, c.parameter, 1);
        if (c.transaction)
            fLink->EndTransaction();
        EXPECT_EQ(fCard.log, c.sent);
    }
    // No edit here touched the solo of input 11, so the 1 in the model can come only from the
    // mirroring.
    EXPECT_EQ(Number(2, 1, 11, 1), 1.0f) << "the partner's solo follows silently";
}

// Unlike solo and mute, these three go to both channels even when the inputs are not paired, and
// also inside a transaction. The edited channel comes first: 13 before 12 for the width. The
// balance of 300 is cut to its low byte, 300 - 256 = 44.
TEST_F(QuenlinkMixer, BalanceWidthAndPreferenceReachBothChannelsAtTheCard)
{
    Connect();
    fCard.ResetCalls();
    Edit(2, 0, 12, 5, 300); // a mono input, a balance beyond one byte
    Edit(2, 0, 13, 6, 20);
    fLink->BeginTransaction(false);
    Edit(2, 0, 12, 7, 1);
    fLink->EndTransaction();
    EXPECT_EQ(fCard.log,
              (std::vector<std::string>{"SetBalance 0 12 44", "SetBalance 0 13 44", "SetWidth 0 13 20",
                                        "SetWidth 0 12 20", "SetBalanceWidthPref 0 12 1",
                                        "SetBalanceWidthPref 0 13 1"}));
}

// Takes one pair through balance mode, width mode and back, then a mono input. The displayed pan
// and fader are what the user moves; the real pans and volumes at the card are derived from them.
TEST_F(QuenlinkMixer, DisplayedPanAndFaderOfAPairFollowItsMode)
{
    for (uint32_t i : {20u, 21u})
        fCard.inputs[i].mapping = 20;
    // The two sides start unequal, and the larger volume, 1000, counts as that of the pair. A
    // balance of 96 then leaves the left at 750 and the right at 1000.
    fCard.busses[0].crossPoints[20].volume = 800;
    fCard.busses[0].crossPoints[21].volume = 1000;
    Connect();
    // Balance mode: the displayed pan is the balance.
    Edit(2, 0, 20, 8, 96);
    EXPECT_EQ(Number(2, 0, 20, 5), 96.0f);
    EXPECT_EQ(Number(2, 0, 20, 4), 750.0f);
    EXPECT_EQ(Number(2, 0, 21, 4), 1000.0f);
    EXPECT_EQ(fCard.busses[0].crossPoints[20].pan, 0);
    EXPECT_EQ(fCard.busses[0].crossPoints[21].pan, 128);
    EXPECT_EQ(fCard.busses[0].crossPoints[21].balance, 96);
    // Moving the displayed fader keeps the balance: three quarters of 2000 is 1500 for the left,
    // and the right gets all of it.
    Edit(2, 0, 20, 9, 2000);
    EXPECT_EQ(fCard.busses[0].crossPoints[20].volume, 1500);
    EXPECT_EQ(fCard.busses[0].crossPoints[21].volume, 2000);

    // Width mode: the preference refreshes the displayed pan with the width's kind.
    Edit(2, 0, 20, 6, 40);
    Edit(2, 0, 20, 7, 1);
    Value* displayed = Get(2, 0, 20, 8);
    float shown = 0;
    unsigned long kind = 0;
    displayed->GetHardwareValueWithType(shown, kind);
    EXPECT_EQ(shown, 40.0f);
    EXPECT_EQ(kind, 0x20000u) << "a width";
    // The width of 40 becomes the left pan, and the right pan is its mirror image, 128 - 40 = 88.
    EXPECT_EQ(fCard.busses[0].crossPoints[20].pan, 40);
    EXPECT_EQ(fCard.busses[0].crossPoints[21].pan, 88);
    // Width mode does not weaken a side, so the left rises from 1500 to the pair's volume of 2000.
    EXPECT_EQ(fCard.busses[0].crossPoints[20].volume, 2000);
    // Moved on the right channel this time: the width belongs to the pair, so it shows at channel
    // 20, and the right pan becomes 128 - 50 = 78.
    Edit(2, 0, 21, 8, 50);
    EXPECT_EQ(fCard.busses[0].crossPoints[20].width, 50);
    EXPECT_EQ(fCard.busses[0].crossPoints[21].pan, 78);
    Edit(2, 0, 21, 9, 1200);
    EXPECT_EQ(fCard.busses[0].crossPoints[20].volume, 1200);
    EXPECT_EQ(fCard.busses[0].crossPoints[21].volume, 1200);

    // Back to balance mode: the displayed pan shows the balance again.
    Edit(2, 0, 20, 7, 0);
    displayed->GetHardwareValueWithType(shown, kind);
    // The balance set at the start was kept apart from the width while width mode was on.
    EXPECT_EQ(shown, 96.0f);
    EXPECT_EQ(kind, 0x10000u) << "a balance";

    // A mono input: the displayed pan and fader are its own.
    Edit(2, 0, 30, 8, 10);
    Edit(2, 0, 30, 9, 321);
    EXPECT_EQ(fCard.busses[0].crossPoints[30].pan, 10);
    EXPECT_EQ(fCard.busses[0].crossPoints[30].volume, 321);
    fLink->EndTransaction(); // refreshes every displayed pan
    Get(2, 0, 30, 8)->GetHardwareValueWithType(shown, kind);
    EXPECT_EQ(shown, 10.0f);
    // Kind 0 stands for a plain pan, neither a balance nor a width.
    EXPECT_EQ(kind, 0u);
}

// Bus n feeds outputs 2n and 2n + 1. The active bus stays where it is as long as its pair has an
// output, and moves only when both are gone.
TEST_F(QuenlinkMixer, TheActiveBusMovesOffADisabledOutputPair)
{
    Connect();
    Edit(6, 0, 0, 1, 5);
    EXPECT_EQ(fLink->GetActiveBus(), 5u);
    Edit(6, 0, 0, 1, 48); // beyond the busses
    EXPECT_EQ(fLink->GetActiveBus(), 5u);
    // Takes away the pairs of busses 0 to 4, which must not disturb bus 5.
    for (uint32_t o = 0; o < 10; ++o)
        fCard.outputs[o].flag = 0;
    fLink->UpdateCachedValues();
    EXPECT_EQ(fLink->GetActiveBus(), 5u) << "bus 5 feeds outputs 10-11, which are there";
    fCard.outputs[10].flag = 0;
    fCard.outputs[11].flag = 0;
    // Output 7 alone is enough to make bus 3 usable. Busses 0 to 2 and 4 still have no outputs,
    // and bus 3 is preferred to bus 6 and those above it.
    fCard.outputs[7].flag = 1;
    fLink->UpdateCachedValues();
    EXPECT_EQ(fLink->GetActiveBus(), 3u);
    EXPECT_EQ(Number(6, 0, 0, 1), 3.0f);
}

// The card's values are changed after Connect, so only the state update can bring them into the
// model.
TEST_F(QuenlinkMixer, ResourcesShowUsageAndOnlyEnabledInputsFaders)
{
    fCard.inputs[40].first = 0;
    Connect();
    // Both inputs lose their resources, but input 40 does not exist on the card, so its mark is
    // left alone while that of input 41 drops to 0.
    fCard.busses[0].crossPoints[40].resources = false;
    fCard.busses[0].crossPoints[41].resources = false;
    fCard.resourceA = 30;
    fCard.resourceB = 20;
    fCard.resourceCapacity = 200;
    fCard.pciX = 55;
    fCard.pciY = 25;
    fLink->UpdateVardexState(false);
    struct Case
    {
        const char* name;
        uint32_t section, a, b, parameter;
        float expected;
    };
    // DSP usage is both counts over the capacity, (30 + 20) / 200 = 0.25. The PCI figures are
    // percentages, so 55 is shown as 0.55.
    const Case cases[] = {
        {.name = "DSP usage", .section = 6, .a = 0, .b = 0, .parameter = 10, .expected = 0.25f},
        {.name = "PCI usage y", .section = 6, .a = 0, .b = 0, .parameter = 11, .expected = 0.25f},
        {.name = "PCI usage x", .section = 6, .a = 0, .b = 0, .parameter = 12, .expected = 0.55f},
        {.name = "count a", .section = 6, .a = 0, .b = 0, .parameter = 13, .expected = 30},
        {.name = "count b", .section = 6, .a = 0, .b = 0, .parameter = 14, .expected = 20},
        {.name = "capacity", .section = 6, .a = 0, .b = 0, .parameter = 15, .expected = 200},
        {.name = "disabled input keeps its mark",
         .section = 2,
         .a = 0,
         .b = 40,
         .parameter = 12,
         .expected = 1},
        {.name = "enabled input without resources",
         .section = 2,
         .a = 0,
         .b = 41,
         .parameter = 12,
         .expected = 0},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(Number(c.section, c.a, c.b, c.parameter), c.expected);
    }
    fCard.resourceCapacity = 0; // no capacity: no usage, and no division by zero
    fLink->UpdateVardexState(false);
    // The usage was 0.25 before, so the 0 has to be written; keeping the old value would fail.
    EXPECT_EQ(Number(6, 0, 0, 10), 0.0f);
}
