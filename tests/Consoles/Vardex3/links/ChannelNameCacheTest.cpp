// The cache of the sound system's channel names: what it reads, where it stops, the derived forms
// and what it keeps when the device stops answering.
#include "FakeSoundSystem.h"

#include "links/ChannelNameCache.h"

#include <gtest/gtest.h>

namespace
{
// Turns the cache's string into a std::string, so expectations compare with plain literals and a
// failure prints readable text.
std::string Text(UString const& s)
{
    return s.string(UString::kOneByteEncoding, '?', false);
}

// The fake is declared before the cache because the cache is constructed with it and goes on
// reading it: the tests change fSound after construction and expect the next UpdateCachedNames to
// see that. Swapping the two members would hand the cache an object not yet constructed.
class NameCache : public ::testing::Test
{
protected:
    FakeSoundSystem fSound;
    ChannelNameCache fCache{DeviceInfo{}, fSound};

    // Asks through the overload that takes a channel counted from 0, so the element set as 1 in
    // the fake is channel 0 here. The text in before is put into out first, which shows whether
    // the call wrote to it or left it alone.
    std::string Name(long channel, bool isInput, ChannelNameCache::eNameType kind,
                     std::string const& before = "")
    {
        UString out(before.c_str(), UString::kOneByteEncoding);
        fCache.GetCachedName(channel, isInput, out, kind);
        return Text(out);
    }
    // Asks through the other overload, which counts from 1, hence channel + 1; callers count from
    // 0 in both helpers. Starting from "stale" proves that a missing name is overwritten with an
    // empty one, not merely left unset.
    std::string Field(long channel, bool isInput, ChannelNameCache::eNameType kind)
    {
        UString out("stale", UString::kOneByteEncoding);
        fCache.GetCachedName(out, channel + 1, isInput, kind);
        return Text(out);
    }
};

TEST_F(NameCache, ReadsEveryKindPerDirectionUntilTheFirstSilentElement)
{
    fSound.SetChannel(1, true, "Kick", "Analog", "1", "Analog 1");
    fSound.SetChannel(2, true, "Snare", "Analog", "2", "Analog 2");
    fSound.SetChannel(4, true, "never read", "Analog", "4", "Analog 4"); // after the gap at 3
    fSound.SetChannel(1, false, "Main L", "Main", "L", "Main L");
    EXPECT_EQ(Name(0, true, ChannelNameCache::kDescription), "") << "nothing before the first read";
    fCache.UpdateCachedNames();

    // Elements 1 and 2 answer and 3 is silent, so two inputs are stored; the outputs are read on
    // their own and stop after element 1.
    EXPECT_EQ(fCache.GetInputNames().size(), 2u);
    EXPECT_EQ(fCache.GetOutputNames().size(), 1u);
    for (UInt32 size : fSound.stringSizes)
        EXPECT_EQ(size, sizeof(CFStringRef)) << "a string reference is read whole";

    // The empty expectations cover both ways of having no name: input channel 3 is element 4,
    // which the fake would answer but which lies behind the gap, and output channel 1 is past the
    // only output.
    const struct
    {
        long channel;
        bool isInput;
        ChannelNameCache::eNameType kind;
        const char* text;
    } cases[] = {
        {.channel = 0, .isInput = true, .kind = ChannelNameCache::kDescription, .text = "Kick"},
        {.channel = 1, .isInput = true, .kind = ChannelNameCache::kDescription, .text = "Snare"},
        {.channel = 1, .isInput = true, .kind = ChannelNameCache::kDefaultDescription, .text = "Analog 2"},
        {.channel = 1, .isInput = true, .kind = ChannelNameCache::kCategoryDescription, .text = "Analog"},
        {.channel = 1, .isInput = true, .kind = ChannelNameCache::kChannelIDString, .text = "2"},
        {.channel = 0, .isInput = false, .kind = ChannelNameCache::kDescription, .text = "Main L"},
        {.channel = 0, .isInput = false, .kind = ChannelNameCache::kChannelIDString, .text = "L"},
        {.channel = 3, .isInput = true, .kind = ChannelNameCache::kDescription, .text = ""},
        {.channel = 3, .isInput = true, .kind = ChannelNameCache::kChannelIDString, .text = ""},
        {.channel = 1, .isInput = false, .kind = ChannelNameCache::kDefaultDescription, .text = ""},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.channel) + (c.isInput ? " in " : " out ") + std::to_string(c.kind));
        EXPECT_EQ(Field(c.channel, c.isInput, c.kind), c.text);
    }
}

TEST_F(NameCache, DerivedFormsAndWhatTheDispatchLeavesAlone)
{
    // Three pairs for the stereo form: 1 and 2 share a category and have numbers, 3 and 4 share
    // one without numbers, 5 and 6 differ in category.
    fSound.SetChannel(1, true, "Kick", "Analog", "1", "Analog 1");
    fSound.SetChannel(2, true, "Snare", "Analog", "2", "Analog 2");
    fSound.SetChannel(3, true, "Left", "Analog", "", "Analog");
    fSound.SetChannel(4, true, "Right", "Analog", "", "Analog");
    fSound.SetChannel(5, true, "Keys", "Analog", "8", "Analog 8");
    fSound.SetChannel(6, true, "Synth", "SPDIF", "1", "SPDIF 1");
    fCache.UpdateCachedNames();

    // A shared category is written once, giving "Analog 1-2", or "Analog L-R" where the numbers
    // are empty. Different categories spell out both sides. Channel 20 was never read, so its
    // category is empty and only " L-R" with its leading space remains.
    const struct
    {
        long channel;
        ChannelNameCache::eNameType kind;
        const char* text;
    } cases[] = {
        {.channel = 0, .kind = ChannelNameCache::kStereoDescription, .text = "Analog 1-2"},
        {.channel = 2, .kind = ChannelNameCache::kStereoDescription, .text = "Analog L-R"},
        {.channel = 4, .kind = ChannelNameCache::kStereoDescription, .text = "Analog 8 - SPDIF 1"},
        {.channel = 20, .kind = ChannelNameCache::kStereoDescription, .text = " L-R"},
        {.channel = 0, .kind = ChannelNameCache::kDescription, .text = "Kick"},
        {.channel = 0, .kind = ChannelNameCache::kDefaultDescription, .text = "Analog 1"},
        // The dispatch does not serve the category and the number: out stays as it was.
        {.channel = 0, .kind = ChannelNameCache::kCategoryDescription, .text = "before"},
        {.channel = 0, .kind = ChannelNameCache::kChannelIDString, .text = "before"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.channel) + " kind " + std::to_string(c.kind));
        EXPECT_EQ(Name(c.channel, true, c.kind, "before"), c.text);
    }
    // The first and last characters show that the short forms come from the default "Analog 1" and
    // not from "Kick", and that the number survives the shortening. The exact letters between are
    // left open.
    for (auto kind : {ChannelNameCache::kAbbreviated8, ChannelNameCache::kAbbreviated4})
    {
        const std::string shortName = Name(0, true, kind);
        SCOPED_TRACE(shortName);
        EXPECT_LE(shortName.size(), kind == ChannelNameCache::kAbbreviated8 ? 8u : 4u);
        EXPECT_EQ(shortName.front(), 'A');
        EXPECT_EQ(shortName.back(), '1');
    }
}

// The word goes together with the space after it, so "ADAT Optical A" becomes "ADAT A" and
// "Optical A 3" becomes "A 3".
TEST_F(NameCache, OpticalIsShortenedInTheNamesButNotInTheNumber)
{
    fSound.SetChannel(1, true, "Optical 3", "ADAT Optical A", "Optical 3", "Optical A 3");
    fCache.UpdateCachedNames();
    EXPECT_EQ(Field(0, true, ChannelNameCache::kDescription), "3");
    EXPECT_EQ(Field(0, true, ChannelNameCache::kCategoryDescription), "ADAT A");
    EXPECT_EQ(Field(0, true, ChannelNameCache::kDefaultDescription), "A 3");
    EXPECT_EQ(Field(0, true, ChannelNameCache::kChannelIDString), "Optical 3");
}

TEST_F(NameCache, APartlyAnsweringElementIsNotStored)
{
    fSound.SetChannel(1, true, "Kick", "Analog", "1", "Analog 1");
    // The key is element, direction and property, so one text of element 1 falls silent while its
    // others still answer. An element is stored whole or not at all, and as this is the first one,
    // the list stays empty.
    fSound.texts.erase({1, true, PropertyCode("Mnam")});
    fCache.UpdateCachedNames();
    EXPECT_TRUE(fCache.GetInputNames().empty());
    EXPECT_EQ(Field(0, true, ChannelNameCache::kDescription), "");
}

TEST_F(NameCache, NamesOfAChannelThatDisappearedStayAndRenamesReplace)
{
    fSound.SetChannel(1, true, "Kick", "Analog", "1", "Analog 1");
    fSound.SetChannel(2, true, "Snare", "Analog", "2", "Analog 2");
    fCache.UpdateCachedNames();
    // From here only element 1 answers. The second read replaces its entry and stops at element 2,
    // whose old entry must survive, so the size stays 2.
    fSound.texts.clear();
    fSound.SetChannel(1, true, "Bass drum", "Analog", "1", "Analog 1");
    fCache.UpdateCachedNames();
    EXPECT_EQ(fCache.GetInputNames().size(), 2u);
    EXPECT_EQ(Field(0, true, ChannelNameCache::kDescription), "Bass drum");
    EXPECT_EQ(Field(1, true, ChannelNameCache::kDescription), "Snare");
}

// With no silent element to end the reading, only kMaxElements does, separately for each
// direction.
TEST_F(NameCache, ADeviceThatAnswersEveryElementIsReadOnlyUpToTheCap)
{
    fSound.everyElement = true;
    fCache.UpdateCachedNames();
    EXPECT_EQ(fCache.GetInputNames().size(), size_t(ChannelNameCache::kMaxElements));
    EXPECT_EQ(fCache.GetOutputNames().size(), size_t(ChannelNameCache::kMaxElements));
    // Field adds 1, so this asks for element kMaxElements, the last one inside the cap; one lower
    // or higher would show a different number.
    EXPECT_EQ(Field(ChannelNameCache::kMaxElements - 1, false, ChannelNameCache::kChannelIDString), "256");
}

// Built without the fake, so the cache asks the platform's own sound system, where the very first
// element already fails in both directions.
TEST(NameCacheOnThePlatform, AnUnknownDeviceLeavesTheCacheEmpty)
{
    DeviceInfo info;
    info.fDeviceID = 0x7FFF0000; // no such device in this process's sound system
    ChannelNameCache cache(info);
    cache.UpdateCachedNames();
    EXPECT_TRUE(cache.GetInputNames().empty());
    EXPECT_TRUE(cache.GetOutputNames().empty());
}
} // namespace
