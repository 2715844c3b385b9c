/*
 * Drives GroupMaster directly, with surfaces and hosts that record what reaches them. A test makes
 * a RecordingSurfaces, then a group from a saved GroupState and a device list, and then adds
 * hosts, whose buses the group numbers in one flat row. The outcome is read from the group's
 * getters, from the host's fTold and from the surfaces' log, whose entries begin with the device
 * id. The RecordingSurfaces is declared first so that it outlives the group, whose destruction is
 * logged too.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "SurfaceRig.h"

using namespace sulvanetest;
using namespace VardexPlugInApi;

namespace
{

MidiDevice Surface(SInt32 id, UInt32 type, SInt32 pos, SInt32 group = 0)
{
    // Position comes before group in the record, the same order as in this helper's arguments. The
    // first two fields stay 0.
    return MidiDevice{0, 0, id, type, pos, group};
}

// Ignores value, bus and order; tests that depend on those read fTold directly.
size_t CountTold(RecordingHost const& host, uint32_t kind, uint32_t property)
{
    return static_cast<size_t>(std::count_if(host.fTold.begin(), host.fTold.end(),
                                             [&](auto const& r)
                                             { return r.kind == kind && r.property == property; }));
}

TEST(VirtualBusMapTest, HostsBusesAreNumberedInTheOrderTheHostsCame)
{
    RecordingSurfaces classes;
    GroupMaster group(GroupState{0, 0, 0, 0}, {});
    // The first number is the host's bus count: 4, 0 and 6 make the 10 flat buses expected below.
    RecordingHost a(4, 8), empty(0, 8), c(6, 8);
    for (RecordingHost* h : {&a, &empty, &c})
        group.AddHost(h);
    group.AddHost(&a); // present already: nothing more
    EXPECT_EQ(group.GetNumBuses(), 10u);
    struct Case
    {
        uint32_t flat;
        VardexPlugInHost* host;
        uint32_t bus;
    } const cases[] = {{0, &a, 0}, {3, &a, 3}, {4, &c, 0}, {9, &c, 5}, {10, nullptr, 0}};
    // Flat bus 4 is the first after a's four, and the host without buses takes no number, so it is
    // c's bus 0; 9 is c's bus 5. 10 is past the end and gives no host.
    for (Case const& k : cases)
    {
        // Starts at 99 so that the last case shows the bus being set to 0 and not left alone.
        uint32_t bus = 99;
        EXPECT_EQ(group.GetHostInfoForBus(k.flat, &bus), k.host) << k.flat;
        EXPECT_EQ(bus, k.bus) << k.flat;
    }
    group.SetCurrentBusNum(12);
    EXPECT_EQ(group.GetCurrentBusNum(), 0u) << "beyond the last flat bus selects bus 0";
    group.SetCurrentBusNum(9);
    EXPECT_EQ(group.GetCurrentHost(), &c);
    EXPECT_EQ(group.GetCurrentHostBus(), 5u);

    // Taking away a's four buses renumbers c's, so the selection has to follow the host and not
    // the old flat number 9.
    group.RemoveHost(&a);
    EXPECT_EQ(group.GetNumBuses(), 6u);
    EXPECT_EQ(group.GetCurrentHost(), &c) << "the selection stays with its host";
}

TEST(GroupMasterTest, SurfacesOfTheGroupAreMadeByTypeAndSortedByPosition)
{
    RecordingSurfaces classes;
    // Positions 5, -3 and 2 belong to ids 1, 2 and 5, so sorting gives 2, 5, 1; a negative
    // position simply comes first.
    MidiDeviceList list = {Surface(1, kSurfaceHUI, 5, 7), Surface(2, kSurfaceMackieControl, -3, 7),
                           Surface(3, 99, 0, 7), Surface(4, kSurfaceSAC2K, 1, 8),
                           Surface(5, kSurfaceMackieExtender, 2, 7)};
    GroupMaster group(GroupState{7, 0, 0, 0}, list);
    ASSERT_EQ(group.GetSurfaces().size(), 3u) << "type 99 makes nothing; group 8 is another group";
    // Three surfaces with eight faders each.
    EXPECT_EQ(group.GetFaderCount(), 24u);
    std::vector<SInt32> order;
    for (auto const& s : group.GetSurfaces())
        order.push_back(s->GetMidiDevice().uniqueID);
    EXPECT_EQ(order, (std::vector<SInt32>{2, 5, 1}));
}

TEST(GroupMasterTest, BusSelectionIsReportedToTheConsoleOnlyWhenTheGroupIsNotBusy)
{
    RecordingSurfaces classes;
    // The last field is the saved bus. It can be selected only once a host with enough buses has
    // been added.
    GroupMaster group(GroupState{0, 0, 0, 2}, {Surface(1, kSurfaceHUI, 0)});
    RecordingHost host(4, 12);
    group.AddHost(&host);
    EXPECT_EQ(group.GetCurrentBusNum(), 2u) << "the saved bus is selected";
    EXPECT_EQ(group.GetChannelCount(), 12u);
    EXPECT_EQ(CountTold(host, kVardexCommand, kCommandSelectBus), 0u)
        << "adding a host is not a user's choice";
    // At least once, since the test does not fix how often a surface is opened or set up.
    EXPECT_GE(classes.Count("1 open"), 1u);
    EXPECT_GE(classes.Count("1 init"), 1u);

    // A notice comes from the host itself. It is passed on to the surface, but answering it with a
    // select command would send the host's own change back to it.
    auto notice = ZeroedRequest<VardexHostPropertyRequest>();
    notice.host = &host;
    notice.kind = kVardexBusProperty;
    notice.property = kBusAssignment;
    group.SetVardexProperty(&notice);
    EXPECT_EQ(CountTold(host, kVardexCommand, kCommandSelectBus), 0u) << "nor is a notice";
    // The log writes a notice as kind/property after the device id.
    EXPECT_EQ(classes.Count("1 notice 2/1"), 1u);

    group.SetCurrentBusNum(3); // a surface's bus button
    ASSERT_EQ(CountTold(host, kVardexCommand, kCommandSelectBus), 1u);
    EXPECT_EQ(host.fTold.back().bus, 3u);
    // The user's choice also goes into the state, so a group made from it later starts on bus 3.
    EXPECT_EQ(group.GetGroupState().savedBusNum, 3u);
}

TEST(GroupMasterTest, ShiftFadersNeverScrollsPastTheLastFullBank)
{
    RecordingSurfaces classes;
    struct Case
    {
        uint32_t channels, start;
        bool left;
        uint32_t n, expected;
    } const cases[] = {
        {.channels = 12, .start = 0, .left = false, .n = 8, .expected = 0}, // fewer channels than strips
        {.channels = 20, .start = 0, .left = false, .n = 8, .expected = 4}, // 20 - 16, never 8
        {.channels = 40, .start = 8, .left = false, .n = 8, .expected = 16},
        {.channels = 40, .start = 1, .left = true, .n = 1, .expected = 0},
        {.channels = 40, .start = 0, .left = true, .n = 1, .expected = 0},
        {.channels = 40, .start = 5, .left = true, .n = 8, .expected = 0},
        {.channels = 40, .start = 20, .left = true, .n = 8, .expected = 12},
    };
    // Two HUIs give 16 strips, so the last allowed start is channels - 16, or 0 with fewer
    // channels. With 40 channels that is 24, and 8 + 8 = 16 fits. To the left, 5 - 8 must stop at
    // 0, which unsigned arithmetic would not do by itself.
    for (Case const& c : cases)
    {
        GroupMaster group(GroupState{0, c.start, 0, 0},
                          {Surface(1, kSurfaceHUI, 0), Surface(2, kSurfaceHUI, 1)});
        RecordingHost host(2, c.channels);
        group.AddHost(&host);
        group.ShiftFaders(c.left, c.n);
        EXPECT_EQ(group.GetFirstChannel(), c.expected) << c.channels << " from " << c.start;
    }
}

TEST(GroupMasterTest, TalkbackReleaseWithTheLatchModifierHeldChangesNothing)
{
    RecordingSurfaces classes;
    GroupMaster group(GroupState{0, 0, 0, 1}, {Surface(1, kSurfaceHUI, 0)});
    RecordingHost host(2, 8);
    group.AddHost(&host);
    // Drops what adding the host caused, so the indexes below count from the talkback call.
    host.fTold.clear();
    // One press makes three requests: the modifiers, the switch itself on the current bus 1, and
    // the modifiers set back to 0 so that they do not affect later requests.
    group.SetTalkback(1, 4, 1);
    ASSERT_EQ(host.fTold.size(), 3u);
    EXPECT_EQ(host.fTold[0].property, kBusModifiers);
    EXPECT_EQ(host.fTold[0].value, 4u);
    EXPECT_EQ(host.fTold[1].property, kBusTalkback);
    EXPECT_EQ(host.fTold[1].value, 1u);
    EXPECT_EQ(host.fTold[1].bus, 1u);
    EXPECT_EQ(host.fTold[2].property, kBusModifiers);
    EXPECT_EQ(host.fTold[2].value, 0u);
    group.SetTalkback(0, 4, 0); // released with the latch held
    EXPECT_EQ(host.fTold.size(), 3u);
    // With no modifier held the release does go out, again as three requests, so the switch is the
    // middle one at index 4.
    group.SetListenback(0, 0, 0);
    ASSERT_EQ(host.fTold.size(), 6u);
    EXPECT_EQ(host.fTold[4].property, kBusListenback);
}

TEST(GroupMasterTest, WithoutACurrentHostNoticesStopAtTheGroupAndTheSurfacesAreBlanked)
{
    RecordingSurfaces classes;
    // Held by pointer so that the group can be destroyed while the log is still there to be read.
    auto group =
        std::make_unique<GroupMaster>(GroupState{0, 0, 0, 0}, MidiDeviceList{Surface(1, kSurfaceHUI, 0)});
    RecordingHost host(2, 8);
    group->AddHost(&host);
    // The only host leaves, so no bus is left to select; the surface is blanked and closed, once
    // each.
    group->RemoveHost(&host);
    EXPECT_EQ(group->GetCurrentHost(), nullptr);
    EXPECT_EQ(classes.Count("1 blank"), 1u);
    EXPECT_EQ(classes.Count("1 close"), 1u);
    auto notice = ZeroedRequest<VardexHostPropertyRequest>();
    notice.host = &host;
    notice.kind = kVardexChannelProperty;
    notice.property = kChannelFader;
    group->SetVardexProperty(&notice);
    // The notice names a host that has been removed, so it must not reach the surface.
    EXPECT_EQ(classes.Count("1 notice 1/128"), 0u);
    group.reset();
    // One blank from the removal of the host and one from the destruction. The last entry being "1
    // destroyed" shows that the surface was blanked while it still existed.
    EXPECT_EQ(classes.Count("1 blank"), 2u) << "destruction blanks the surfaces";
    EXPECT_EQ(classes.fLog.back(), "1 destroyed");
}

} // namespace
