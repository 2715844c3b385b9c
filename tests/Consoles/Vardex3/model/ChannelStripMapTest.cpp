/*
 * Tests a map that places channels on strips, one channel to a mono strip and two to a stereo
 * pair, and that also numbers the inputs and strips a client reports as enabled. Pairing and
 * breaking take a strip number, shift the strips behind it, and rebuild the enabled numbering from
 * the client's present answers. The enabled numbering is empty until a first refresh or a
 * successful strip change, so the tests do one of these before reading it. Lookups outside the map
 * mostly answer kNone rather than fail.
 */
#include "model/ChannelStripMap.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// The set is public so that a test can change the enabled channels behind the map's back and see
// whether the map asks again.
class Enabled : public ChannelStripMap::CoreDeviceClient
{
public:
    explicit Enabled(std::set<unsigned long> channels) : fChannels(std::move(channels)) {}
    bool GetInputEnabledState(ChannelStripMap*, unsigned long c) override { return fChannels.count(c) != 0; }
    std::set<unsigned long> fChannels;
};
constexpr unsigned long kNone = ChannelStripMap::kNone;
} // namespace

TEST(ChannelStripMap, EmptyAndFreshMaps)
{
    ChannelStripMap empty(nullptr, 0);
    empty.RefreshEnabledMaps();
    EXPECT_EQ(0ul, empty.GetChannelStripCount());
    EXPECT_EQ(0ul, empty.GetEnabledChannelStripCount());
    EXPECT_EQ(kNone, empty.GetChannelMap(0));
    EXPECT_EQ(kNone, empty.GetFirstChannelInput(0));
    EXPECT_EQ(kNone, empty.GetInputIDOfStereoPair(0));
    EXPECT_EQ(kNone, empty.GetEnabledChannelFromInput(0));
    EXPECT_EQ(kNone, empty.GetInputFromEnabledInput(0));
    EXPECT_FALSE(empty.IsInputStereoPair(0));

    Enabled all({0, 1, 2, 3, 4, 5, 6, 7});
    ChannelStripMap map(&all, 8);
    EXPECT_EQ(8ul, map.GetChannelStripCount());
    EXPECT_EQ(0ul, map.GetEnabledChannelStripCount()) << "enabled only after a refresh";
    map.RefreshEnabledMaps();
    EXPECT_EQ(8ul, map.GetEnabledChannelStripCount());
    for (unsigned long c = 0; c < 8; ++c)
    {
        EXPECT_EQ(c, map.GetFirstChannelInput(c));
    }
    ChannelStripMap orphan(nullptr, 4);
    orphan.RefreshEnabledMaps();
    EXPECT_EQ(0ul, orphan.GetEnabledChannelStripCount());
}

TEST(ChannelStripMap, PairingAndBreaking)
{
    Enabled all({0, 1, 2, 3, 4, 5});
    ChannelStripMap map(&all, 6);
    map.CreateStereoPair(3); // strip of channel 3 (odd): pairs 2 and 3 on strip 2
    EXPECT_TRUE(map.IsInputStereoPair(2));
    EXPECT_TRUE(map.IsInputStereoPair(3));
    EXPECT_EQ(2ul, map.GetChannelMap(3));
    EXPECT_EQ(3ul, map.GetChannelMap(4));
    // Channels 2 and 3 now share strip 2, so channel 4 moves down to strip 3 and six channels fill
    // five strips.
    EXPECT_EQ(5ul, map.GetChannelStripCount());
    EXPECT_EQ(3ul, map.GetInputIDOfStereoPair(2));
    EXPECT_EQ(5ul, map.GetEnabledChannelStripCount()) << "pairing refreshes";

    map.CreateStereoPair(2); // already a pair: unchanged
    EXPECT_EQ(5ul, map.GetChannelStripCount());
    map.BreakStereoPair(0); // a mono strip: unchanged
    EXPECT_EQ(5ul, map.GetChannelStripCount());

    map.BreakStereoPair(2);
    EXPECT_EQ(6ul, map.GetChannelStripCount());
    EXPECT_EQ(3ul, map.GetChannelMap(3));
    EXPECT_FALSE(map.IsInputStereoPair(2));

    // Mono strips answer their partner, even past the end.
    EXPECT_EQ(4ul, map.GetInputIDOfStereoPair(5));
    ChannelStripMap odd(nullptr, 5);
    // The partner is worked out without regard to the channel count: 4 gives 5 although the last
    // channel is 4. Compare the result with the count before using it as a channel.
    EXPECT_EQ(5ul, odd.GetInputIDOfStereoPair(4));
    odd.CreateStereoPair(4); // the last even channel has no partner
    EXPECT_EQ(5ul, odd.GetChannelStripCount());
    EXPECT_EQ(4ul, odd.GetFirstChannelInput(4));

    // Pairing every channel of a fresh map, strip by strip.
    ChannelStripMap all8(nullptr, 8);
    // The argument is a strip, not a channel. Once strips 0 to s - 1 are pairs, strip s starts at
    // channel 2s, so s = 3 joins channels 6 and 7.
    for (unsigned long s = 0; s < 4; ++s)
        all8.CreateStereoPair(s);
    EXPECT_EQ(4ul, all8.GetChannelStripCount());
    EXPECT_EQ(7ul, all8.GetInputIDOfStereoPair(3));
}

TEST(ChannelStripMap, EnabledNumbering)
{
    // Each pair formed below has just one enabled half: channel 1 in strip 0, channel 2 in strip
    // 1.
    Enabled some({1, 2});
    ChannelStripMap map(&some, 4);
    map.CreateStereoPair(0);
    map.CreateStereoPair(1);
    EXPECT_EQ(2ul, map.GetEnabledInputCount());
    EXPECT_EQ(1ul, map.GetInputFromEnabledInput(0));
    EXPECT_EQ(2ul, map.GetInputFromEnabledInput(1));
    EXPECT_EQ(kNone, map.GetInputFromEnabledInput(2));
    EXPECT_EQ(kNone, map.GetEnabledInputFromInput(0));
    EXPECT_EQ(1ul, map.GetEnabledInputFromInput(2));
    EXPECT_EQ(0ul, map.GetEnabledChannelFromInput(0)) << "its strip is enabled through channel 1";
    EXPECT_EQ(1ul, map.GetEnabledChannelFromInput(3));
    EXPECT_EQ(kNone, map.GetEnabledChannelFromInput(9));
    EXPECT_EQ(2ul, map.GetFirstChannelInputEnabled(1));
    // Channel 3 is itself disabled, yet it is still named as the second half of its enabled strip.
    EXPECT_EQ(3ul, map.GetInputIDOfStereoPairEnabled(1));
    EXPECT_EQ(kNone, map.GetFirstChannelInputEnabled(2));
    EXPECT_EQ(1ul, map.GetChannelFromEnabledChannel(1));
    EXPECT_EQ(kNone, map.GetChannelFromEnabledChannel(2));
}

// Only a change of the strips refreshes the enabled lists; refused changes leave them as they were.
TEST(ChannelStripMap, RefusedChangesDoNotRefresh)
{
    Enabled client({0, 1, 2, 3});
    ChannelStripMap map(&client, 4);
    map.CreateStereoPair(0);
    EXPECT_EQ(4ul, map.GetEnabledInputCount());
    // From here the client would report one input, so a count that is still 4 shows that no
    // refresh took place.
    client.fChannels = {0};
    map.CreateStereoPair(0); // already a pair
    map.BreakStereoPair(1);  // a mono strip
    map.BreakStereoPair(7);  // no such strip
    map.CreateStereoPair(7);
    EXPECT_EQ(4ul, map.GetEnabledInputCount());
    EXPECT_EQ(3ul, map.GetEnabledChannelStripCount());
    // Strip 1 is channel 2, because channels 0 and 1 share strip 0. The refresh now sees channel 0
    // alone, which leaves one input and one strip enabled.
    map.CreateStereoPair(1); // pairs 2 and 3: refreshed
    EXPECT_EQ(1ul, map.GetEnabledInputCount());
    EXPECT_EQ(1ul, map.GetEnabledChannelStripCount());

    ChannelStripMap orphan(nullptr, 4);
    orphan.CreateStereoPair(0);
    orphan.RefreshEnabledMaps();
    EXPECT_EQ(0ul, orphan.GetEnabledInputCount());
    EXPECT_EQ(0ul, orphan.GetEnabledChannelStripCount());
}
