// The three surface protocols against simulated surfaces in the in-process MIDI setup: what a group
// shows on them after a refresh, and what their input asks of the console.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "BoundedWait.h"
#include "MixerHost.h"
#include "SimSurfaces/SimHUI.h"
#include "SimSurfaces/SimMackie.h"
#include "SimSurfaces/SimSak2k.h"
#include "Sulvane/GroupMaster.h"
#include "Sulvane/HUIControl.h"
#include "Sulvane/MidiIO.h"
#include "Sulvane/Sak2kControl.h"
#include "Sulvane/SystemTicks.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace protocoltest
{
// The simulated surfaces' own class, not the rig's of the same name that other sources use.
using simsurfaces::SimSurface;
using namespace sulvanetest;
using namespace simsurfaces;
using namespace VardexPlugInApi;

namespace
{

std::atomic<uint32_t> gSurfaceTicks{1000};
uint32_t FakeTicks()
{
    return gSurfaceTicks.load();
}

class SurfaceProtocolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gSurfaceTicks = 1000;
        SetSystemTickSource(FakeTicks);
    }
    void TearDown() override { SetSystemTickSource(nullptr); }

    // The surfaces at these positions of one group, found by discovery, in a group on the host.
    std::unique_ptr<GroupMaster> MakeGroup(std::vector<std::pair<SimSurface*, SInt32>> const& members,
                                           SInt32 id, MixerHost& host)
    {
        for (auto const& [sim, pos] : members)
        {
            MIDIObjectSetIntegerProperty(sim->Device(), kGroupPosProperty, pos);
            MIDIObjectSetIntegerProperty(sim->Device(), kGroupIDProperty, id);
        }
        MidiDeviceList found;
        GetAvailableDevices(found);
        auto group = std::make_unique<GroupMaster>(GroupState{id, 0, 0, 0}, found);
        group->AddHost(&host);
        group->UpdateFaders();
        Settle(*group, members);
        return group;
    }

    // Waits until everything the group's surfaces sent has reached the simulated surfaces.
    void Settle(GroupMaster& group, std::vector<std::pair<SimSurface*, SInt32>> const& members)
    {
        for (auto const& surface : group.GetSurfaces())
            surface->GetPort().WaitForMidiToEmpty();
        for (auto const& member : members)
            ASSERT_TRUE(member.first->Sync())
                << "the output to surface " << member.first->UniqueID() << " to arrive";
    }

    // Runs the group's ticks until ready() holds: the surfaces' input is handled on them.
    template <class Ready>
    void WorkUntil(GroupMaster& group, MixerHost& host, Ready ready, std::string const& what)
    {
        testsupport::SpinUntil(
            [&]
            {
                group.DoWorkForHost(&host);
                return ready();
            },
            testsupport::kGuardMs, what);
    }

    static size_t Changes(MixerHost const& host, uint32_t kind, uint32_t property)
    {
        size_t n = 0;
        for (auto const& c : host.fChanges)
            n += c.kind == kind && c.property == property;
        return n;
    }
};

// --- Mackie Control

TEST_F(SurfaceProtocolTest, TwoMackieSurfacesShowConsecutiveChannelsAfterARefresh)
{
    SimMackie mcu("MCU", 5201, 5301), xt("XT", 5202, 5302, true);
    MixerHost host(2, 20);
    host.Channel(kChannelPan, 0, 0) = 64;
    host.Channel(kChannelMute, 0, 3) = 1;
    host.Channel(kChannelSolo, 0, 9) = 1;
    host.Channel(kChannelFader, 0, 2) = 32768;
    host.Channel(kChannelPad, 0, 4) = 1;
    host.Bus(kBusFader, 0) = 16384;
    host.fNames[8] = "Vocal\xE9s long";
    auto group = MakeGroup({{&xt, 1}, {&mcu, 0}}, 1, host);

    struct Light
    {
        SimMackie* surface;
        Byte note;
        Byte velocity;
    } const lights[] = {
        {.surface = &mcu, .note = 0x13, .velocity = 0x7F}, // mute of strip 3
        {.surface = &mcu, .note = 0x0B, .velocity = 0x00}, // solo of strip 3
        {.surface = &xt, .note = 0x09, .velocity = 0x7F},  // solo of channel 9 on the extender's strip 1
        {.surface = &mcu, .note = 0x04, .velocity = 0x7F}, // pad of channel 4
        {.surface = &mcu, .note = 0x32, .velocity = 0x7F}, // channel mode
        {.surface = &xt, .note = 0x2A, .velocity = 0x7F},  // pan mode
        {.surface = &mcu, .note = 0x18, .velocity = 0x00}, // select lights are dark in channel mode
    };
    for (Light const& l : lights)
        EXPECT_EQ(l.surface->Light(l.note), l.velocity)
            << (l.surface == &mcu ? "MCU" : "XT") << " note " << int(l.note);

    EXPECT_EQ(mcu.Fader(2), 16383) << "full scale";
    EXPECT_EQ(mcu.Fader(8), 8191) << "the master fader shows the selected bus";
    EXPECT_EQ(xt.Fader(0), 0);
    EXPECT_EQ(mcu.Ring(0), 6) << "pan 64 on the ring of 11";
    EXPECT_EQ(mcu.Lcd(0), "Studio Vardex DSP - Mix 1" + std::string(29, ' ') + "  ");
    EXPECT_EQ(mcu.Lcd(1), "In 1   In 2   In 3   In 4   In 5   In 6   In 7   In 8   ");
    EXPECT_EQ(xt.Lcd(1).substr(0, 14), "Vocal?sIn 10  ") << "bytes above 0x7F are shown as '?'";
    EXPECT_EQ(mcu.Unknown() + xt.Unknown(), 0u);
}

TEST_F(SurfaceProtocolTest, MackieInputBecomesConsoleRequests)
{
    SimMackie mcu("MCU", 5211, 5311), xt("XT", 5212, 5312, true);
    MixerHost host(3, 20);
    host.Channel(kChannelPan, 0, 3) = 120;
    host.Channel(kChannelPan, 0, 1) = 1;
    auto group = MakeGroup({{&mcu, 0}, {&xt, 1}}, 2, host);

    // The extender's first fader to the top: channel 8's level, shown back at once.
    xt.MoveFader(0, 0x3FFF);
    WorkUntil(
        *group, host, [&] { return host.Channel(kChannelFader, 0, 8) == 32768; }, "the fader request");
    Settle(*group, {{&xt, 1}});
    EXPECT_EQ(xt.Fader(0), 0x3FFF);

    mcu.TurnVPot(3, false, 5); // speed 5 doubled: 120 + 10 stops at 128
    WorkUntil(
        *group, host, [&] { return host.Channel(kChannelPan, 0, 3) == 128; }, "the pan of channel 3 at 128");
    mcu.TurnVPot(1, true, 2); // 1 − 2 stops at 0
    WorkUntil(
        *group, host, [&] { return Changes(host, kVardexChannelProperty, kChannelPan) == 2; },
        "a second pan");
    EXPECT_EQ(host.Channel(kChannelPan, 0, 1), 0u);

    // A modifier held travels with the change it is held for, and only with it.
    mcu.Press(0x46);
    mcu.Press(0x12);
    WorkUntil(
        *group, host, [&] { return host.Channel(kChannelMute, 0, 2) == 1; }, "the mute of channel 2");
    EXPECT_EQ(host.fChanges.back().modifiers, 1u);
    EXPECT_EQ(host.fModifiers, 0u);
    mcu.Release(0x46);

    // A system-exclusive message changes nothing; the bank moves never past the last full bank.
    const size_t before = host.fChanges.size();
    mcu.SendPacket({0xF0, 0x00, 0x00, 0x66, 0x14, 0x01, 0xF7});
    mcu.Press(0x2F);
    WorkUntil(
        *group, host, [&] { return group->GetFirstChannel() != 0; }, "the bank to move");
    EXPECT_EQ(group->GetFirstChannel(), 4u) << "20 channels on 16 strips";
    EXPECT_EQ(host.fChanges.size(), before);
    Settle(*group, {{&xt, 1}});
    EXPECT_EQ(xt.Lcd(1).substr(0, 7), "In 13  ");

    // Bus mode: a select button selects the bus on its strip and the console is told.
    mcu.Press(0x32);
    WorkUntil(
        *group, host, [&] { return group->IsBusMode(); }, "bus mode");
    mcu.Press(0x19);
    WorkUntil(
        *group, host, [&] { return group->GetCurrentBusNum() == 1; }, "bus 1 to be selected");
    ASSERT_FALSE(host.fChanges.empty());
    EXPECT_EQ(host.fChanges.back().kind, kVardexCommand);
    EXPECT_EQ(host.fChanges.back().bus, 1u);
    Settle(*group, {{&mcu, 0}});
    EXPECT_EQ(mcu.Light(0x19), 0x7F);
    EXPECT_EQ(mcu.Light(0x18), 0x00);
    EXPECT_EQ(mcu.Lcd(1).substr(0, 14), "B 1    B 2    ");
}

TEST_F(SurfaceProtocolTest, EveryMessageOfAPacketIsHandledRunningStatusIncluded)
{
    SimMackie mcu("MCU", 5221, 5321);
    MixerHost host(1, 8);
    auto group = MakeGroup({{&mcu, 0}}, 3, host);

    // One packet: modifier pressed, then two mute presses under running status; then a packet of
    // data bytes only, still under the note-on status of the packet before.
    mcu.SendPackets({{0x90, 0x46, 0x7F, 0x10, 0x7F, 0x11, 0x7F}, {0x12, 0x7F}});
    WorkUntil(
        *group, host, [&] { return Changes(host, kVardexChannelProperty, kChannelMute) == 3; },
        "three mute requests");
    for (uint32_t c = 0; c < 3; ++c)
        EXPECT_EQ(host.Channel(kChannelMute, 0, c), 1u) << c;
    EXPECT_EQ(host.fChanges.back().modifiers, 1u);
}

TEST_F(SurfaceProtocolTest, MackieRingsNamesAndTopLineAreWrittenWithinTheirFields)
{
    SimMackie mcu("MCU", 5301, 5401);
    MixerHost host(1, 2, std::string(40, 'D'));
    host.fBusNames[0] = std::string(30, 'B');
    host.fNames[0] = "abc";
    auto group = MakeGroup({{&mcu, 0}}, 10, host);
    EXPECT_EQ(mcu.Lcd(0), std::string(40, 'D') + " Vardex DSP - " + "  ") << "cut after 54 characters";
    EXPECT_EQ(mcu.Lcd(1).substr(0, 7), "abc    ") << "three characters and four spaces";

    ControlSurface& surface = *group->GetSurfaces()[0];
    struct Ring
    {
        bool trim;
        uint32_t value;
        int ring;
    } const rings[] = {
        {.trim = true, .value = 64, .ring = 1},             // the lowest trim: position 1, no centre light
        {.trim = true, .value = 255, .ring = 0x4B},         // the highest: position 11 with the centre light
        {.trim = true, .value = 0, .ring = 0},              // ring off
        {.trim = true, .value = 40, .ring = 1},             // below the range: as its lowest
        {.trim = false, .value = 128, .ring = 11},          // pan far right
        {.trim = false, .value = 0, .ring = 1},             // pan far left
        {.trim = false, .value = 5000, .ring = 394 & 0x7F}, // out of range: a data byte still
    };
    for (Ring const& r : rings)
    {
        if (r.trim)
            surface.SendTrim(2, r.value);
        else
            surface.SendPan(2, r.value);
        Settle(*group, {{&mcu, 0}});
        EXPECT_EQ(mcu.Ring(2), r.ring) << (r.trim ? "trim " : "pan ") << r.value;
    }
    surface.QueueSendFader(9, 1000);  // no such fader
    surface.QueueSendFader(0, 40000); // beyond full scale: still the top
    group->UpdateFaders();
    Settle(*group, {{&mcu, 0}});
    EXPECT_EQ(mcu.Fader(0), 16383);
    EXPECT_EQ(mcu.Unknown(), 0u);
}

TEST_F(SurfaceProtocolTest, NoticesReachOnlyTheStripsTheyConcern)
{
    SimMackie mcu("MCU", 5311, 5411), xt("XT", 5312, 5412, true);
    MixerHost host(2, 16);
    auto group = MakeGroup({{&mcu, 0}, {&xt, 1}}, 11, host);
    struct Notice
    {
        uint32_t kind, property, bus, channel, value;
    } const notices[] = {
        {kVardexChannelProperty, kChannelMute, 0, 9, 1},      // the extender's strip 1
        {kVardexChannelProperty, kChannelSolo, 1, 2, 1},      // another bus: not shown
        {kVardexChannelProperty, kChannelPan, 0, 0, 128},     // ring of strip 0
        {kVardexChannelProperty, kChannelFader, 0, 1, 32768}, // fader of strip 1
        {kVardexBusProperty, kBusFader, 0, 0, 32768},         // the selected bus: master fader
        {kVardexBusProperty, kBusFader, 1, 0, 100},           // another bus: nothing in channel mode
    };
    for (Notice const& n : notices)
    {
        auto notice = host.Notice(n.kind, n.property, n.bus, n.channel, n.value);
        group->SetVardexProperty(&notice);
    }
    group->UpdateFaders();
    Settle(*group, {{&mcu, 0}, {&xt, 1}});
    EXPECT_EQ(xt.Light(0x11), 0x7F);
    EXPECT_EQ(mcu.Light(0x11), 0x00) << "channel 1 is not muted";
    EXPECT_EQ(mcu.Light(0x0A), 0x00) << "a solo on bus 1 while bus 0 is shown";
    EXPECT_EQ(mcu.Ring(0), 11);
    EXPECT_EQ(mcu.Fader(1), 16383);
    EXPECT_EQ(mcu.Fader(8), 16383);
    EXPECT_EQ(xt.Fader(8), 16383) << "every surface's master fader follows the selected bus";
    EXPECT_EQ(xt.Fader(1), 0);
}

TEST_F(SurfaceProtocolTest, MackieTalkbackLatchesWhileTheThirdModifierIsHeld)
{
    SimMackie mcu("MCU", 5321, 5421);
    MixerHost host(1, 8);
    auto group = MakeGroup({{&mcu, 0}}, 12, host);
    const auto talkbacks = [&]
    {
        std::vector<uint32_t> values;
        for (auto const& c : host.fChanges)
            if (c.kind == kVardexBusProperty && c.property == kBusTalkback)
                values.push_back(c.value);
        return values;
    };
    mcu.Press(0x3C);
    mcu.Release(0x3C);
    WorkUntil(
        *group, host, [&] { return talkbacks().size() == 2; }, "talkback on and off");
    mcu.Press(0x47); // modifier bit 4
    mcu.Press(0x3C);
    mcu.Release(0x3C);
    mcu.Release(0x47);
    mcu.Press(0x2A); // the marker: V-Pots to trim
    WorkUntil(
        *group, host, [&] { return group->IsVPotTrimMode(); }, "trim mode");
    EXPECT_EQ(talkbacks(), (std::vector<uint32_t>{1, 0, 1})) << "the release with bit 4 held changes nothing";
    EXPECT_EQ(host.fChanges.back().modifiers, 4u);
}

TEST_F(SurfaceProtocolTest, InBusModeOnlyTheBusButtonsAct)
{
    SimMackie mcu("MCU", 5341, 5441);
    SimHUI hui("HUI", 5342, 5442);
    MixerHost host(4, 16);
    auto group = MakeGroup({{&mcu, 0}, {&hui, 1}}, 14, host);
    hui.Button(0x0B, 0, true); // bus mode on
    WorkUntil(
        *group, host, [&] { return group->IsBusMode(); }, "bus mode");

    // Channel buttons, the V-Pots and a second bus-mode press do nothing: not even a question to
    // the console. The bus mute of a strip (the marker) is one question and one change.
    const size_t questions = host.fQuestions, changes = host.fChanges.size();
    for (Byte note : {Byte(0x00), Byte(0x08), Byte(0x20)})
        mcu.Press(note);
    mcu.TurnVPot(0, false, 1);
    hui.TurnVPot(0, 0x41);
    hui.Button(0x0B, 0, true);
    hui.Button(2, 3, true); // a solo: nothing in bus mode
    mcu.Press(0x12);        // mute of strip 2: bus 2
    WorkUntil(
        *group, host, [&] { return host.fChanges.size() > changes; }, "the bus mute");
    EXPECT_EQ(host.fQuestions, questions + 1);
    ASSERT_EQ(host.fChanges.size(), changes + 1);
    EXPECT_EQ(host.fChanges.back().kind, kVardexBusProperty);
    EXPECT_EQ(host.Bus(kBusMute, 2), 1u) << "the bus on the strip";
}

// --- HUI

TEST_F(SurfaceProtocolTest, HUIRefreshIsWrittenAsZonePortPairs)
{
    SimHUI hui("HUI", 5231, 5331);
    MixerHost host(1, 1);
    host.Channel(kChannelPan, 0, 0) = 64;
    host.Channel(kChannelFader, 0, 0) = 16384;
    auto group = MakeGroup({{&hui, 0}}, 4, host);

    // Each light is a zone message and a port message (0x40 added when lit).
    const std::vector<std::string> golden = {
        "B0 0C 0B",
        "B0 2C 42",                               // pan mode light on
        "F0 00 00 66 05 00 10 08 50 61 6E 20 F7", // "Pan " on the mode display
        "B0 0C 00",
        "B0 2C 01", // strip 0: select off
        "B0 10 06", // pan 64 on ring 0
        "B0 0C 00",
        "B0 2C 07", // boost off
        "B0 0C 00",
        "B0 2C 06", // pad off
        "B0 0C 00",
        "B0 2C 03", // solo off
        "B0 0C 00",
        "B0 2C 02",                               // mute off
        "F0 00 00 66 05 00 10 00 49 6E 20 31 F7", // "In 1"
        "B0 0C 01",
        "B0 2C 01", // strip 1 has no channel: select off,
        "B0 11 01", // ring at its left end,
        "B0 0C 01",
        "B0 2C 03", // every light off,
        "B0 0C 01",
        "B0 2C 02",
        "B0 0C 01",
        "B0 2C 07",
        "B0 0C 01",
        "B0 2C 06",
        "F0 00 00 66 05 00 10 01 20 20 20 20 F7", // and a blank name
    };
    const auto messages = hui.Messages();
    ASSERT_GE(messages.size(), golden.size());
    for (size_t i = 0; i < golden.size(); ++i)
        EXPECT_EQ(Hex(messages[i]), golden[i]) << "message " << i;
    EXPECT_EQ(hui.MainDisplay(0), "Vardex DSP - Studio" + std::string(21, ' '));
    EXPECT_EQ(hui.MainDisplay(1), "Mix 1" + std::string(35, ' '));
    EXPECT_TRUE(hui.Light(0x0B, 1)) << "channel mode";
    EXPECT_FALSE(hui.Light(0x0B, 0)) << "bus mode";
    EXPECT_EQ(hui.Fader(0), 255) << "half scale of 511";
    EXPECT_EQ(hui.Unknown(), 0u);
}

TEST_F(SurfaceProtocolTest, HUIMainDisplayLinesAreCutAt40Characters)
{
    SimHUI hui("HUI", 5331, 5431);
    MixerHost host(1, 8, std::string(60, 'N'));
    host.fBusNames[0] = std::string(50, 'M');
    auto group = MakeGroup({{&hui, 0}}, 13, host);
    EXPECT_EQ(hui.MainDisplay(0), "Vardex DSP - " + std::string(27, 'N'));
    EXPECT_EQ(hui.MainDisplay(1), std::string(40, 'M'));
}

TEST_F(SurfaceProtocolTest, HUIKeepAliveGoesOutEvery45Ticks)
{
    SimHUI hui("HUI", 5241, 5341);
    MixerHost host(1, 8);
    auto group = MakeGroup({{&hui, 0}}, 5, host);
    EXPECT_EQ(hui.Pings(), 0u) << "none before the first tick";
    for (uint32_t t : {1001u, 1020u, 1046u, 1047u, 1092u, 1093u})
    {
        gSurfaceTicks = t;
        group->DoWorkForHost(&host);
    }
    Settle(*group, {{&hui, 0}});
    EXPECT_EQ(hui.Pings(), 3u) << "at ticks 1001, 1047 and 1093";
}

TEST_F(SurfaceProtocolTest, HUIZonePortPairsAndFaderPairsAreDecoded)
{
    SimHUI hui("HUI", 5251, 5351);
    MixerHost host(1, 8);
    host.Channel(kChannelPan, 0, 0) = 64;
    auto group = MakeGroup({{&hui, 0}}, 6, host);
    auto* surface = dynamic_cast<HUIControl*>(group->GetSurfaces()[0].get());
    ASSERT_NE(surface, nullptr);

    hui.Button(3, 2, true); // strip 3 mute
    WorkUntil(
        *group, host, [&] { return host.Channel(kChannelMute, 0, 3) == 1; }, "the mute of channel 3");
    hui.Button(0x0B, 7, true); // alternate held: the mute button toggles the pad
    hui.Button(3, 2, true);
    WorkUntil(
        *group, host, [&] { return host.Channel(kChannelPad, 0, 3) == 1; }, "the pad of channel 3");
    EXPECT_EQ(host.Channel(kChannelMute, 0, 3), 1u);
    hui.Button(0x0B, 7, false);

    struct Fader
    {
        unsigned raw;
        uint32_t level;
    } const faders[] = {{.raw = 511, .level = 32768}, {.raw = 4, .level = 0}, {.raw = 256, .level = 16416}};
    for (Fader const& f : faders)
    {
        hui.MoveFader(1, f.raw);
        WorkUntil(
            *group, host, [&] { return host.fChanges.back().property == kChannelFader; }, "a fader request");
        EXPECT_EQ(host.Channel(kChannelFader, 0, 1), f.level) << f.raw;
        host.fChanges.back().property = 0;
    }

    // A zone select completed by anything but a port message does nothing and leaves no pair; so
    // does a system-exclusive message after a zone select.
    const size_t before = host.fChanges.size();
    hui.SendPacket({0xB0, 0x0F, 0x02, 0xB0, 0x40, 0x41});
    hui.SendPacket({0xB0, 0x0F, 0x02});
    hui.SendPacket({0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0xF7});
    hui.SendPacket({0xB0, 0x2F, 0x42});
    hui.TurnVPot(0, 0x41); // the marker: right by one
    WorkUntil(
        *group, host, [&] { return host.fChanges.size() > before; }, "the V-Pot request");
    EXPECT_EQ(host.fChanges.size(), before + 1);
    EXPECT_EQ(host.Channel(kChannelPan, 0, 0), 65u);
    EXPECT_FALSE(surface->IsPairPending());

    hui.Button(0x0B, 2, true); // V-Pots to trim: the mode display says so
    WorkUntil(
        *group, host, [&] { return group->IsVPotTrimMode(); }, "trim mode");
    Settle(*group, {{&hui, 0}});
    EXPECT_EQ(hui.SmallDisplay(8), "Trim");
}

// --- SAC-2K

TEST_F(SurfaceProtocolTest, SAC2KIsIdentifiedAndShowsItsLines)
{
    SimSak2k sac("SAC", 5261, 5361);
    MixerHost host(1, 8, std::string(40, 'D'));
    host.fNames[5] = "Guitar";
    auto group = MakeGroup({{&sac, 0}}, 7, host);
    EXPECT_EQ(sac.Inits(), 1u);
    EXPECT_EQ(sac.Identification(), "Qlln");
    EXPECT_EQ(sac.Line(0).substr(43, 35), "In 1      In 2      In 3      In 4 ");
    EXPECT_EQ(sac.Line(1).substr(53, 5), "Guita");
    EXPECT_EQ(sac.Line(2), "Vardex DSP - " + std::string(17, 'D') + std::string(10, ' ') + "Mix 1" +
                               std::string(15, ' ') + " TALKBACK LISTENBACK");
    EXPECT_EQ(sac.Light(0x1E), 1) << "channel mode";
    EXPECT_EQ(sac.Unknown(), 0u);

    // A name for strip 5 changes only its five columns of line 1 and resends the line.
    const size_t sent = sac.LinesSent(1);
    host.fNames[5] = "Bass";
    group->RefreshAll();
    Settle(*group, {{&sac, 0}});
    EXPECT_EQ(sac.Line(1).substr(53, 5), "Bass ");
    EXPECT_GT(sac.LinesSent(1), sent);
}

TEST_F(SurfaceProtocolTest, SAC2KStripButtonsSwitchBetweenMuteAndSolo)
{
    SimSak2k sac("SAC", 5271, 5371);
    MixerHost host(1, 8);
    host.Channel(kChannelSolo, 0, 2) = 1;
    host.Channel(kChannelMute, 0, 1) = 1;
    auto group = MakeGroup({{&sac, 0}}, 8, host);
    EXPECT_EQ(sac.Light(2), 1) << "mute mode: the mute of channel 1 on light 2";
    EXPECT_EQ(sac.Light(3), 0);

    sac.Button(0, true);
    WorkUntil(
        *group, host,
        [&] { return dynamic_cast<Sak2kControl&>(*group->GetSurfaces()[0]).GetMuteSoloMode() == 1; },
        "solo mode");
    Settle(*group, {{&sac, 0}});
    EXPECT_EQ(sac.Light(0), 1) << "the mute/solo function light";
    EXPECT_EQ(sac.Light(3), 0x25) << "solo mode: channel 2's solo, lit with state 0x25";

    sac.Button(3, true); // strip 2: toggles its solo now
    WorkUntil(
        *group, host, [&] { return host.Channel(kChannelSolo, 0, 2) == 0; }, "the solo of channel 2 off");
    EXPECT_EQ(host.Channel(kChannelMute, 0, 2), 0u);

    // Rings: pan and trim scaled alike, a pan of 128 at 32, a trim of 255 at 62.
    ControlSurface& surface = *group->GetSurfaces()[0];
    surface.SendPan(4, 128);
    surface.SendTrim(5, 255);
    Settle(*group, {{&sac, 0}});
    EXPECT_EQ(sac.Ring(4), 32);
    EXPECT_EQ(sac.Ring(5), 62);

    // Encoders: 0x7F left by 1, 0x40 right by 64.
    host.Channel(kChannelPan, 0, 0) = 64;
    sac.TurnEncoder(0, 0x7F);
    WorkUntil(
        *group, host, [&] { return host.Channel(kChannelPan, 0, 0) == 63; }, "pan 63");
    sac.TurnEncoder(0, 0x40);
    WorkUntil(
        *group, host, [&] { return host.Channel(kChannelPan, 0, 0) == 127; }, "pan 127");

    // Destroyed in solo mode: the surface is told goodbye and left in mute mode, and the group being
    // taken apart is not redrawn.
    const size_t questions = host.fQuestions;
    group.reset();
    ASSERT_TRUE(sac.Sync());
    EXPECT_EQ(host.fQuestions, questions);
    EXPECT_EQ(sac.Inits(), 2u);
    EXPECT_EQ(sac.Light(0), 0);
}

// --- all three in one group

TEST_F(SurfaceProtocolTest, AMixedGroupSharesOneBankAcrossItsSurfaces)
{
    SimMackie mcu("MCU", 5281, 5381);
    SimHUI hui("HUI", 5282, 5382);
    SimSak2k sac("SAC", 5283, 5383);
    MixerHost host(1, 30);
    auto group = MakeGroup({{&sac, 2}, {&mcu, 0}, {&hui, 1}}, 9, host);
    EXPECT_EQ(group->GetFaderCount(), 24u);
    EXPECT_EQ(mcu.Lcd(1).substr(0, 7), "In 1   ");
    EXPECT_EQ(hui.SmallDisplay(0), "In 9");
    EXPECT_EQ(sac.Line(0).substr(43, 5), "In 17");

    hui.Button(0x0A, 3, true); // bank right on the HUI moves all three
    WorkUntil(
        *group, host, [&] { return group->GetFirstChannel() == 6; }, "the bank at 6 (30 − 24)");
    Settle(*group, {{&mcu, 0}, {&hui, 1}, {&sac, 2}});
    EXPECT_EQ(mcu.Lcd(1).substr(0, 7), "In 7   ");
    EXPECT_EQ(hui.SmallDisplay(0), "In 1") << "In 15 cut to four characters";
    EXPECT_EQ(sac.Line(0).substr(43, 5), "In 23");

    sac.MoveFader(0, 127);
    WorkUntil(
        *group, host, [&] { return host.Channel(kChannelFader, 0, 22) == 32768; }, "channel 22's level");
    mcu.MoveFader(7, 0);
    hui.MoveFader(7, 511);
    WorkUntil(
        *group, host, [&] { return host.Channel(kChannelFader, 0, 21) == 32768; }, "channel 21's level");
    EXPECT_EQ(Changes(host, kVardexChannelProperty, kChannelFader), 3u);
}

// --- the port

TEST(MidiIOTest, OutputIsPacedAtHalfAMillisecondPerByte)
{
    MidiIO port(MidiDevice{0, 0, 1, kSurfaceMackieControl, 0, 0});
    port.GetMidiTimeStamp(2000); // a second ahead: the ten below are scheduled back to back
    MIDITimeStamp first = port.GetMidiTimeStamp(3), last = first;
    for (int i = 1; i < 10; ++i)
        last = port.GetMidiTimeStamp(3);
    EXPECT_EQ(last - first, 13500000u) << "13.5 ms in nanoseconds";
}

TEST(MidiIOTest, ClosingWhileInputArrivesIsSafe)
{
    SimMackie mcu("MCU", 5291, 5391);
    MidiDeviceList found;
    GetAvailableDevices(found);
    ASSERT_EQ(found.size(), 1u);
    std::atomic<bool> stop{false};
    std::thread input(
        [&]
        {
            while (!stop)
                mcu.SendPacket({0xE0, 0x00, 0x40});
        });
    for (int i = 0; i < 20; ++i)
    {
        auto port = std::make_unique<MidiIO>(found[0]);
        port->Open();
        std::this_thread::yield();
        port.reset(); // closes: no callback may reach the freed port
    }
    stop = true;
    testsupport::JoinWithin(input, testsupport::kGuardMs, "the input thread");
}

} // namespace
} // namespace protocoltest
