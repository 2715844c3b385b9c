// Stream layouts, channel and stereo-pair texts, the default pair, channel counts and monitoring.
#include <gtest/gtest.h>

#include <string>

#include "FakeSoundSystem.h"

namespace
{
using namespace fake;

// Checks how stream layouts become channel names, numbers, stereo-pair texts and channel counts.
// Most tests start from Make, which gives one simulated device two input and two output streams
// and returns its list entry. They then change the simulated device and ask again through the
// FWAudio functions. Changed streams are seen only after the list is reset or a change is
// announced, whereas names, failures and monitorable channels are set without either step.
class StreamTexts : public ListFixture
{
protected:
    // Inputs: Analog 1-8 and ADAT 9-16; outputs: Analog 1-7 (an odd count).
    FWAudioDevice* Make()
    {
        Device& d = fSystem.Add(1, "Orvo Karvo");
        // After the stream's number come the input flag, the first channel, the channel count and
        // the name. The second input stream therefore covers channels 9 to 16.
        d.streams.push_back({11, true, 1, 8, "Analog"});
        d.streams.push_back({12, true, 9, 8, "ADAT"});
        d.streams.push_back({13, false, 1, 7, "Analog"});
        // Outputs 8 and 9 belong to a stream without a name, so the boundary between channels 7
        // and 8 falls inside a stereo pair.
        d.streams.push_back({14, false, 8, 2, ""}); // no name
        Start();
        return FWAudio_GetNthDevice(0);
    }
    static std::string Stereo(FWAudioDevice* d, bool input, long c)
    {
        // The marker would come back if the description function wrote nothing, which keeps that
        // apart from an empty text.
        UString text("unchanged");
        if (input)
            FWAudio_GetStereoInputDescription(d, c, text);
        else
            FWAudio_GetStereoOutputDescription(d, c, text);
        return text.UTF8();
    }
};

TEST_F(StreamTexts, LayoutsFollowTheDeviceAndNamesFallBackToThem)
{
    FWAudioDevice* d = Make();
    ASSERT_EQ(d->inputStreams.size(), 2u);
    EXPECT_EQ(d->inputStreams[1].startingChannel, 9u);
    EXPECT_EQ(d->inputStreams[1].channelCount, 8u);
    EXPECT_EQ(d->inputStreams[1].name.UTF8(), "ADAT");
    ASSERT_EQ(d->outputStreams.size(), 2u);
    EXPECT_TRUE(d->outputStreams[1].name.IsEmpty());
    struct Case
    {
        const char* name;
        bool input;
        long channel;
        std::string description, number;
    };
    // The number counts from the start of the channel's own stream: input 10 in the stream
    // starting at 9 is 10 - 9 + 1 = 2. Input 17 lies past the last channel, 16, and channel 0
    // before the first, so both texts stay as they were. The unnamed stream does contain output 9,
    // so its empty name replaces the marker.
    const Case cases[] = {
        {.name = "second stream", .input = true, .channel = 10, .description = "ADAT", .number = "2"},
        {.name = "first channel", .input = true, .channel = 1, .description = "Analog", .number = "1"},
        {.name = "past the last stream",
         .input = true,
         .channel = 17,
         .description = "keep",
         .number = "keep"},
        {.name = "channel 0", .input = false, .channel = 0, .description = "keep", .number = "keep"},
        {.name = "unnamed stream", .input = false, .channel = 9, .description = "", .number = "2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UString description("keep"), number("keep");
        if (c.input)
        {
            FWAudio_GetInputDescription(d, c.channel, description);
            FWAudio_GetBankInputRelativeIDString(d, c.channel, number);
        }
        else
        {
            FWAudio_GetOutputDescription(d, c.channel, description);
            FWAudio_GetBankOutputRelativeIDString(d, c.channel, number);
        }
        EXPECT_EQ(description.UTF8(), c.description);
        EXPECT_EQ(number.UTF8(), c.number);
    }
    // The sound system's names come first.
    fSystem.Find(1)->categoryNames[{10, true}] = "Lightpipe";
    // Both names are set for input 10 alone, and they replace the "ADAT" and "2" that the layout
    // gave for that channel.
    fSystem.Find(1)->numberNames[{10, true}] = "B";
    UString description, number;
    FWAudio_GetInputDescription(d, 10, description);
    FWAudio_GetBankInputRelativeIDString(d, 10, number);
    EXPECT_EQ(description.UTF8() + number.UTF8(), "LightpipeB");
}

TEST_F(StreamTexts, StereoPairTexts)
{
    FWAudioDevice* d = Make();
    Device& dev = *fSystem.Find(1);
    // Outputs 3 and 4 get a category name but no number name, so their numbers still come from the
    // layout.
    dev.categoryNames[{3, false}] = "Main";
    dev.categoryNames[{4, false}] = "Main";
    // This object was never in the device list, so it stands for a pointer to a device that is
    // gone.
    FWAudioDevice gone;
    struct Case
    {
        const char* name;
        FWAudioDevice* device;
        bool input;
        long channel;
        std::string text;
    };
    // A pair is the given channel and the next one. Input 8 ends the first group and 9 starts the
    // second, giving "Analog 8 - ADAT 1". With output 7 the second name is empty but its
    // separating space stays, hence the two spaces before the 1.
    const Case cases[] = {
        {.name = "inside one group", .device = d, .input = true, .channel = 7, .text = "Analog 7 - 8"},
        {.name = "across two groups", .device = d, .input = true, .channel = 8, .text = "Analog 8 - ADAT 1"},
        {.name = "same category, no numbers named",
         .device = d,
         .input = false,
         .channel = 3,
         .text = "Main 3 - 4"},
        {.name = "into an unnamed stream",
         .device = d,
         .input = false,
         .channel = 7,
         .text = "Analog 7 -  1"},
        {.name = "no device", .device = &gone, .input = true, .channel = 1, .text = " L - R"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Stereo(c.device, c.input, c.channel), c.text);
    }
    // Equal names without numbers read the name with "L" and "R"; a pair whose second channel lies
    // in no stream ends with the dash and two empty parts.
    dev.streams = {{16, true, 1, 7, "Analog"}};
    // The new streams count only once the list is rebuilt. That replaces the device entries, so d
    // has to be fetched again.
    FWAudio_ResetDeviceList();
    d = FWAudio_GetNthDevice(0);
    // The device has no output streams now, so channels 3 and 4 keep the name "Main" but have no
    // numbers.
    EXPECT_EQ(Stereo(d, false, 3), "Main L - R");
    // Channels 5 and 6 have neither name nor number. Two empty names count as equal, which leaves
    // the space and the letters.
    EXPECT_EQ(Stereo(d, false, 5), " L - R");
    // The input stream now ends at channel 7, so the partner, channel 8, lies in no stream.
    EXPECT_EQ(Stereo(d, true, 7), "Analog 7 -  ");
}

TEST_F(StreamTexts, DefaultPairChannelCountsAndMonitoring)
{
    FWAudioDevice* d = Make();
    FWAudio_SetDefaultStereoChannels(d, false, 3);
    // Index 0 is the output side. Setting channel 3 stores the pair 3 and 4, and the input pair
    // still starts at 1.
    EXPECT_EQ(fSystem.Find(1)->stereo[0][0], 3u);
    EXPECT_EQ(fSystem.Find(1)->stereo[0][1], 4u);
    EXPECT_EQ(FWAudio_GetDefaultStereoChannels(d, false), 3);
    EXPECT_EQ(FWAudio_GetDefaultStereoChannels(d, true), 1);
    EXPECT_EQ(FWAudio_GetNumActiveInputs(d), 16);
    // Counts add up the channels of all streams on one side: 8 + 8 inputs and 7 + 2 outputs.
    EXPECT_EQ(FWAudio_GetNumActiveOutputs(d), 9);
    // A configuration that claims more buffers than it returns counts only those returned.
    fSystem.Find(1)->slayBuffersClaimed = 1000;
    EXPECT_EQ(FWAudio_GetNumActiveInputs(d), 16);
    fSystem.Find(1)->slayBuffersClaimed = 0;
    fSystem.Find(1)->monitorable = {2, 3};
    EXPECT_FALSE(FWAudio_IsInputMonitorable(d, 1));
    EXPECT_TRUE(FWAudio_IsInputMonitorable(d, 2));
    // Failures are filed under the property's four-character code, so the property read by the
    // call has to match it. A failure on a listed device is thrown to the caller.
    fSystem.Find(1)->failures[Code4("dch2")] = kAudioHardwareBadDeviceError;
    EXPECT_THROW(FWAudio_GetDefaultStereoChannels(d, true), OrvoOSErr);
    fSystem.Find(1)->failures[Code4("slay")] = kAudioHardwareBadDeviceError;
    EXPECT_THROW(FWAudio_GetNumActiveInputs(d), OrvoOSErr);
    FWAudioDevice gone;
    // An unlisted device gets 0 or false instead of an exception, and setting its pair must not
    // reach device 1, whose output pair still starts at 3.
    EXPECT_EQ(FWAudio_GetDefaultStereoChannels(&gone, true), 0);
    EXPECT_EQ(FWAudio_GetNumActiveInputs(&gone), 0);
    EXPECT_FALSE(FWAudio_IsInputMonitorable(&gone, 2));
    FWAudio_SetDefaultStereoChannels(&gone, false, 5);
    EXPECT_EQ(fSystem.Find(1)->stereo[0][0], 3u);
}

TEST_F(StreamTexts, AFailingLayoutReadKeepsTheStreamsReadSoFar)
{
    Device& dev = fSystem.Add(1, "Orvo Karvo");
    dev.streams.push_back({11, true, 1, 8, "Analog"});
    Start();
    FWAudioDevice* d = FWAudio_GetNthDevice(0);
    // Three entries are there beforehand. The read of the only stream fails, so an empty vector
    // shows that old entries are dropped before reading starts.
    std::vector<StreamInfo> streams(3);
    dev.failures[Code4("pft ")] = kAudioHardwareBadStreamError;
    EXPECT_THROW(BuildStreamInfo(1, true, streams), OrvoOSErr);
    EXPECT_TRUE(streams.empty());
    // The failure has to be lifted first, or the rebuild after the change would run into it as
    // well.
    dev.failures.clear();
    dev.streams.push_back({12, true, 9, 2, "S/PDIF"});
    fSystem.FireDevice(1, Code4("sfm#"));
    EXPECT_TRUE(FWAudio_HasDeviceConfigChanged(d));
    // The same pointer d is used before and after: a format change refreshes the streams of the
    // existing entry, unlike a reset of the list.
    EXPECT_EQ(d->inputStreams.size(), 2u) << "rebuilt after the change";
}
} // namespace
