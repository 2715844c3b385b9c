// Stereo pairs of the earlier FireWire link: the balance law, the pair operations on the
// interfaces' per-input volumes and pans, the pair's displayed pan, and the correction of
// front-panel edits to one channel of a pair, on the real driver plug-in.
#include "LegacyLinkRig.h"

#include "links/VardexStateFields.h"

using namespace legacyrig;

namespace
{
namespace F = VardexStateFields;
using Link = CoreDeviceMacFWLegacy;

TEST(LegacyBalance, TheLawAndItsInverse)
{
    EXPECT_EQ(Link::CalcBalance(64), 1.0);
    EXPECT_EQ(Link::CalcBalance(0), 0.0);
    EXPECT_EQ(Link::CalcBalance(128), 0.0);
    EXPECT_EQ(Link::CalcBalance(32), Link::CalcBalance(96));
    EXPECT_EQ(Link::CalcBalance(32), 0.75);

    const struct Volumes
    {
        unsigned char balance;
        unsigned short volume, left, right;
    } volumes[] = {
        {.balance = 32, .volume = 0x8000, .left = 0x8000, .right = 24576},
        {.balance = 96, .volume = 0x8000, .left = 24576, .right = 0x8000},
        {.balance = 200, .volume = 0x8000, .left = 0x8000, .right = 0x8000}, // above 128 counts as 64
        {.balance = 0, .volume = 0x4000, .left = 0x4000, .right = 0},
        {.balance = 64, .volume = 0x4000, .left = 0x4000, .right = 0x4000},
        {.balance = 128, .volume = 0x4000, .left = 0, .right = 0x4000},
        {.balance = 100, .volume = 0x8000, .left = 22400, .right = 0x8000},
    };
    for (Volumes const& v : volumes)
    {
        SCOPED_TRACE(int(v.balance));
        unsigned short left = 1, right = 1;
        Link::CalcDigiVolsFromBalance(v.balance, v.volume, left, right);
        EXPECT_EQ(left, v.left);
        EXPECT_EQ(right, v.right);
    }

    const struct Corrected
    {
        unsigned char balance;
        unsigned short left, right;
        unsigned char answer;
    } corrected[] = {
        {.balance = 64, .left = 0x8000, .right = 0x4000, .answer = 18},
        {.balance = 64, .left = 0x4000, .right = 0x8000, .answer = 110},
        {.balance = 64, .left = 0x8000, .right = 0x7C00, .answer = 64}, // 1024 from the expected: kept
        {.balance = 64, .left = 0x8000, .right = 0x7BFF, .answer = 52}, // 1025 from it: corrected
        {.balance = 200, .left = 0x8000, .right = 0x7BFF, .answer = 52},
        {.balance = 200, .left = 0x8000, .right = 0x8000, .answer = 64},
        {.balance = 32, .left = 0x8000, .right = 24576, .answer = 32},
        {.balance = 32, .left = 0x8000, .right = 0x3000, .answer = 13},
        {.balance = 64, .left = 0, .right = 0, .answer = 64},
        {.balance = 64, .left = 0x8000, .right = 0, .answer = 0},
    };
    for (Corrected const& c : corrected)
    {
        SCOPED_TRACE(std::to_string(c.balance) + " " + std::to_string(c.left) + " " +
                     std::to_string(c.right));
        EXPECT_EQ(int(Link::CalcCorrectedBalance(c.balance, c.left, c.right)), int(c.answer));
    }
    EXPECT_EQ(Link::CalcStereoDigiVolFromHW(3, 9), 9);
}

// Inputs a and a + 1 joined on the console's pairing word, every entry at the given preference,
// balance and width, the volumes and pans given, settled as the previous state of the link.
void SettlePair(LegacyLinkRig& rig, unsigned a, bool wide, uint16_t volume, uint8_t panA, uint8_t panB,
                uint8_t balance = 64, bool pairedByInterface = false)
{
    rig.iface.fBlock.fStereoPairs |= 1u << (a / 2);
    for (unsigned j = 0; j < 4; ++j)
    {
        for (unsigned i : {a, a + 1})
        {
            VardexChannel& e = rig.iface.Panel(j, i);
            e.fVolume = volume;
            e.fPan = i == a ? panA : panB;
            e.fBalance = balance;
            e.fWidth = panA;
            e.fStereoFlags = wide ? 1 : 0;
        }
    }
    rig.iface.PanelOptions(a, pairedByInterface ? 0x01 : 0, 0);
    rig.Tick();
    rig.iface.ClearMarks();
    rig.Tick();
    ASSERT_TRUE(rig.link->GetInputChannelStripMap().IsInputStereoPair(a));
}

// The front-panel scenarios: the channel that changed wins, the other one or the stored balance
// follows, and what is consistent stays as it is.
TEST(LegacyFrontPanel, TheChangedChannelOfAPairWins)
{
    {
        SCOPED_TRACE("width pair: the right pan moves from 108 to 118");
        LegacyLinkRig rig("Orvo Zozovoz2", 2);
        SettlePair(rig, 2, /*wide=*/true, 0x6000, 20, 108);
        rig.iface.Panel(0, 3).fPan = 118;
        rig.Tick();
        EXPECT_EQ(rig.Block(0, 2).fPan, 10);
        EXPECT_EQ(rig.Block(0, 2).fWidth, 10);
        EXPECT_EQ(rig.Block(0, 3).fWidth, 10);
        EXPECT_EQ(rig.Block(0, 3).fPan, 118);
        const int pushes = rig.iface.fPushes;
        rig.Tick();
        EXPECT_EQ(rig.iface.fPushes, pushes) << "a consistent pair needs no further correction";
    }
    {
        SCOPED_TRACE("width pair: the left volume moves, the right follows");
        LegacyLinkRig rig("Orvo Zozovoz2", 2);
        SettlePair(rig, 2, /*wide=*/true, 0x6000, 20, 108);
        rig.iface.Panel(1, 2).fVolume = 0x2000;
        rig.Tick();
        EXPECT_EQ(rig.Block(1, 3).fVolume, 0x2000);
    }
    {
        SCOPED_TRACE("balance pair: the right volume is turned down, the balance moves left");
        LegacyLinkRig rig("Orvo Zozovoz2", 2);
        SettlePair(rig, 2, /*wide=*/false, 0x8000, 0, 128);
        rig.iface.Panel(0, 3).fVolume = 0x4000;
        rig.Tick();
        EXPECT_EQ(rig.Block(0, 2).fBalance, 18);
        EXPECT_EQ(rig.Block(0, 3).fBalance, 18);
        EXPECT_EQ(rig.Block(0, 2).fVolume, 0x8000) << "the volumes stay as the user set them";
        EXPECT_EQ(rig.Block(0, 3).fVolume, 0x4000);
        EXPECT_EQ(rig.Block(1, 2).fBalance, 64) << "other buses are left alone";
    }
    {
        SCOPED_TRACE("balance pair the interface pairs itself: both volumes move, the law is restored");
        LegacyLinkRig rig("Orvo Zozovoz2", 2);
        SettlePair(rig, 2, /*wide=*/false, 0x6000, 0, 128, /*balance=*/32, /*pairedByInterface=*/true);
        rig.iface.Panel(2, 2).fVolume = 0x8000;
        rig.iface.Panel(2, 3).fVolume = 0x7000;
        rig.Tick();
        EXPECT_EQ(rig.Block(2, 2).fVolume, 0x8000);
        EXPECT_EQ(rig.Block(2, 3).fVolume, 24576);
    }
    {
        SCOPED_TRACE("balance pair: a pan moved off the hard side goes back");
        LegacyLinkRig rig("Orvo Zozovoz2", 2);
        SettlePair(rig, 2, /*wide=*/false, 0x8000, 0, 128);
        rig.iface.Panel(3, 2).fPan = 5;
        rig.iface.Panel(3, 3).fPan = 100;
        rig.Tick();
        EXPECT_EQ(rig.Block(3, 2).fPan, 0);
        EXPECT_EQ(rig.Block(3, 3).fPan, 128);
    }
    {
        SCOPED_TRACE("switches: boost, solo and mute follow the channel that changed");
        LegacyLinkRig rig("Orvo Zozovoz2", 2);
        SettlePair(rig, 2, /*wide=*/false, 0x8000, 0, 128);
        rig.iface.PanelGlobal(1u << 3, true); // boost of the right channel
        rig.iface.Panel(1, 2).fFlags = 0x2;   // solo of the left channel on bus 1
        rig.iface.Panel(2, 3).fFlags = 0x1;   // mute of the right channel on bus 2
        rig.Tick();
        EXPECT_TRUE(F::Boost(rig.iface.fBlock, 2));
        EXPECT_TRUE(F::Solo(rig.Block(1, 3)));
        EXPECT_TRUE(F::Mute(rig.Block(2, 2)));
    }
    {
        SCOPED_TRACE("without hardware following the console nothing is corrected");
        LegacyLinkRig rig("Orvo Zozovoz2", 2, /*follows=*/false);
        rig.iface.PanelOptions(2, 0x01, 0);
        rig.Tick();
        rig.iface.Panel(0, 3).fPan = 118;
        const int pushes = rig.iface.fPushes;
        rig.Tick();
        EXPECT_EQ(rig.iface.fPushes, pushes);
        EXPECT_EQ(rig.Block(0, 2).fPan, 0);
    }
}

// Joining two inputs copies the even channel's switches to the odd one on every bus, sets the
// volumes and pans by each bus's preference, then pairs them in the driver; the strip follows on
// the next poll.
TEST(LegacyPairs, CreatingAPairCopiesTheEvenChannelAndPairsItInTheDriver)
{
    LegacyLinkRig rig("Orvo Zozovoz2", 2);
    for (unsigned j = 0; j < 4; ++j)
    {
        rig.iface.Panel(j, 4).fBalance = 64;
        rig.iface.Panel(j, 5).fBalance = 64;
        rig.iface.Panel(j, 4).fVolume = 0x6000;
        rig.iface.Panel(j, 5).fVolume = 0x2000;
        rig.iface.Panel(j, 5).fPan = 77;
    }
    rig.iface.Panel(1, 4).fFlags = 0x2;     // solo on bus 1
    rig.iface.Panel(2, 4).fFlags = 0x1;     // mute on bus 2
    rig.iface.Panel(3, 4).fStereoFlags = 1; // bus 3 prefers width
    rig.iface.Panel(3, 4).fWidth = 40;
    rig.iface.PanelGlobal(1u << 4 | 1u << 12, true); // boost and reference level of input 4
    rig.Tick();
    rig.iface.ClearMarks();
    rig.Tick();
    const int remaps = rig.controller.fRemaps;

    rig.Edit(Input(5, 7), 1.0f);
    EXPECT_TRUE(F::PairingBit(rig.iface.fBlock, 4));
    EXPECT_TRUE(F::Boost(rig.iface.fBlock, 5));
    EXPECT_TRUE(F::ReferenceLevel(rig.iface.fBlock, 5));
    EXPECT_TRUE(F::Solo(rig.Block(1, 5)));
    EXPECT_TRUE(F::Mute(rig.Block(2, 5)));
    EXPECT_FALSE(F::Solo(rig.Block(0, 5)));
    for (unsigned j = 0; j < 3; ++j)
    {
        SCOPED_TRACE(j);
        EXPECT_EQ(rig.Block(j, 4).fVolume, 0x6000);
        EXPECT_EQ(rig.Block(j, 5).fVolume, 0x6000);
        EXPECT_EQ(rig.Block(j, 4).fPan, 0);
        EXPECT_EQ(rig.Block(j, 5).fPan, 128);
    }
    // The active bus (0) prefers balance, so every bus is set as a balance pair.
    EXPECT_EQ(rig.Block(3, 4).fPan, 0);

    rig.Tick();
    EXPECT_TRUE(rig.link->GetInputChannelStripMap().IsInputStereoPair(4));
    EXPECT_EQ(rig.Number(Input(4, 7)), 1.0f);
    EXPECT_EQ(rig.controller.fRemaps, remaps + 1);
    const int pushes = rig.iface.fPushes;
    rig.link->SetValueByParamID(Input(4, 7), 1.0f, 0);
    rig.link->CommitChanges(true);
    EXPECT_EQ(rig.iface.fPushes, pushes + 1);
    EXPECT_TRUE(F::PairingBit(rig.iface.fBlock, 4)) << "joining a joined pair changes nothing";
    rig.Edit(Input(4, 7), 0.0f);
    EXPECT_FALSE(F::PairingBit(rig.iface.fBlock, 4));
}

// The pair's pan control and fader, by preference; the displayed pan carries its kind.
TEST(LegacyPairs, PanAndFaderOfAPair)
{
    LegacyLinkRig rig("Orvo Zozovoz2", 2);
    SettlePair(rig, 2, /*wide=*/false, 0x8000, 0, 128);
    float number = 0;
    unsigned long kind = 0;
    rig.model->GetBusInputChannelValueByName(0, 2, 8)->GetHardwareValueWithType(number, kind);
    EXPECT_EQ(number, 64.0f);
    EXPECT_EQ(kind, 0x10000u);
    rig.model->GetBusInputChannelValueByName(0, 6, 8)->GetHardwareValueWithType(number, kind);
    EXPECT_EQ(kind, 0u) << "a mono input shows its pan";

    rig.link->SetValueByParamID(BusInput(0, 2, 8), 32, 0); // balance 32: the right side down
    rig.link->SetValueByParamID(BusInput(1, 3, 9), 0x4000, 0);
    rig.link->CommitChanges(true);
    EXPECT_EQ(rig.Block(0, 2).fVolume, 0x8000);
    EXPECT_EQ(rig.Block(0, 3).fVolume, 24576);
    EXPECT_EQ(rig.Block(0, 2).fBalance, 32);
    EXPECT_EQ(rig.Block(0, 3).fBalance, 32);
    EXPECT_EQ(rig.Block(1, 2).fVolume, 0x4000);
    EXPECT_EQ(rig.Block(1, 3).fVolume, 0x4000);

    rig.Edit(BusInput(2, 2, 7), 1.0f); // bus 2 to width
    rig.Tick();
    rig.link->SetValueByParamID(BusInput(2, 2, 8), 30, 0);
    rig.link->CommitChanges(true);
    EXPECT_TRUE(F::PrefersWidth(rig.Block(2, 3)));
    EXPECT_EQ(rig.Block(2, 2).fPan, 30);
    EXPECT_EQ(rig.Block(2, 3).fPan, 98);
    EXPECT_EQ(rig.Block(2, 2).fWidth, 30);
    rig.Tick();
    rig.model->GetBusInputChannelValueByName(2, 2, 8)->GetHardwareValueWithType(number, kind);
    EXPECT_EQ(number, 30.0f);
    EXPECT_EQ(kind, 0x20000u);
    EXPECT_EQ(rig.Number(BusInput(0, 2, 9)), float(0x8000)) << "the pair's fader is the louder channel";
}

// Turning hardware-follows-console on re-applies the pairs, unless the plug-in is not yet in step
// with the interface (after a factory reset), when it does nothing at all.
TEST(LegacyPairs, HardwareFollowsConsole)
{
    for (bool inStep : {true, false})
    {
        SCOPED_TRACE(inStep ? "in step" : "after a factory reset");
        LegacyLinkRig rig("Orvo Zozovoz2", 2);
        SettlePair(rig, 2, /*wide=*/false, 0x8000, 0, 128);
        rig.Edit(DeviceParam(4), 0.0f);
        rig.iface.Panel(0, 3).fFlags = 0x1; // the odd channel muted behind the console's back
        rig.Tick();
        if (!inStep)
        {
            rig.iface.fFactoryReset = 1;
            rig.Tick();
            ASSERT_EQ(rig.link->GetLastState().fSynced, 0u);
        }
        const int pushes = rig.iface.fPushes;
        rig.link->SetValueByParamID(DeviceParam(4), 1.0f, 0);
        EXPECT_EQ(rig.iface.fPushes, inStep ? pushes + 1 : pushes);
        EXPECT_EQ(F::Mute(rig.Block(0, 3)), !inStep);
    }
}
} // namespace
