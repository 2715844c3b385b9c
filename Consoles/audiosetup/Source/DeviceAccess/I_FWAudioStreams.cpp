// Stream layouts and the texts that name channels and stereo pairs.
#include <cstddef>
#include <cstdio>
#include <vector>

#include "DeviceAccess/I_FWAudio.h"
#include "DeviceAccess/SoundSystem.h"

namespace
{
// The sound system's 40-byte stream description; channelsPerFrame is its seventh field.
struct StreamDescription
{
    // Filled by the sound system as raw bytes, so the order and widths of the fields must stay as
    // they are: one 8-byte rate and eight 4-byte words.
    Float64 sampleRate;
    UInt32 formatID, formatFlags, bytesPerPacket, framesPerPacket, bytesPerFrame, channelsPerFrame,
        bitsPerChannel, reserved;
};
static_assert(sizeof(StreamDescription) == 40, "the stream description is 40 bytes");

bool StreamsDeviceListed(const FWAudioDevice* device)
{
    return device && gDeviceList && gDeviceList->Contains(device);
}

// Returns a reference to the device's own list. BuildDeviceStreamInfo rewrites these lists, so
// neither the reference nor a pointer to one of its entries should be kept across a rebuild.
const std::vector<StreamInfo>& Streams(const FWAudioDevice* device, bool isInput)
{
    return isInput ? device->inputStreams : device->outputStreams;
}

// The first stream whose channels hold c; null when none does.
const StreamInfo* StreamHolding(const FWAudioDevice* device, bool isInput, long c)
{
    // The range includes its start and excludes its end: a stream that starts at 9 with 8 channels
    // holds 9 to 16. The casts keep the comparison signed, so a negative c matches nothing.
    for (const StreamInfo& s : Streams(device, isInput))
        if (c >= static_cast<long>(s.startingChannel) &&
            c < static_cast<long>(s.startingChannel) + static_cast<long>(s.channelCount))
            return &s;
    return nullptr;
}

// A string property of channel c; true with the string adopted into text.
bool ChannelString(const FWAudioDevice* device, bool isInput, long c, AudioDevicePropertyID id, UString& text)
{
    CFStringRef s = nullptr;
    UInt32 size = sizeof s;
    // A failure is not raised here, because the callers have a fallback taken from the stream
    // list. The text is changed only on success.
    if (SoundSystem().deviceGetProperty(device->deviceID, static_cast<UInt32>(c), isInput, id, &size, &s) !=
            0 ||
        !s)
        return false;
    text.Adopt(s);
    return true;
}

void Description(FWAudioDevice* device, bool isInput, long c, UString& text)
{
    if (!StreamsDeviceListed(device))
        return;
    // The channel's own name wins over the name of its stream. If neither exists, text keeps what
    // the caller had in it, which is why StereoDescription starts with fresh strings.
    if (ChannelString(device, isInput, c, Code4("lccn"), text))
        return;
    if (const StreamInfo* s = StreamHolding(device, isInput, c))
        text = s->name;
}

void RelativeID(FWAudioDevice* device, bool isInput, long c, UString& text)
{
    if (!StreamsDeviceListed(device))
        return;
    if (ChannelString(device, isInput, c, Code4("lcnn"), text))
        return;
    if (const StreamInfo* s = StreamHolding(device, isInput, c))
    {
        char number[32];
        // Without a number from the device, the place inside the stream is used, counted from 1:
        // channel 11 in a stream that starts at 9 becomes "3".
        std::snprintf(number, sizeof number, "%d",
                      static_cast<int>(c - static_cast<long>(s->startingChannel) + 1));
        text = UString(number);
    }
}

void StereoDescription(FWAudioDevice* device, bool isInput, long c, UString& text)
{
    UString numberL, numberR, nameL, nameR;
    RelativeID(device, isInput, c, numberL);
    RelativeID(device, isInput, c + 1, numberR);
    Description(device, isInput, c, nameL);
    Description(device, isInput, c + 1, nameR);
    std::vector<std::string> parts;
    // Two channels with different names are each spelled out, as in "Analog 8 - Digital 1". A
    // shared name is written once, as in "Analog 1 - 2", with L or R in place of a missing number.
    if (!(nameL == nameR))
        parts = {nameL.UTF8(), numberL.UTF8(), "-", nameR.UTF8(), numberR.UTF8()};
    else
        parts = {nameL.UTF8(), numberL.IsEmpty() ? "L" : numberL.UTF8(), "-",
                 numberR.IsEmpty() ? "R" : numberR.UTF8()};
    std::string joined;
    // Joined with single spaces. An empty part still gets its separator, so a missing name leaves
    // a leading space.
    for (size_t i = 0; i < parts.size(); ++i)
        joined += (i ? " " : "") + parts[i];
    text = UString(joined.c_str());
}

// Adds up the channels over the buffers of the stream layout. A failed size query raises an error,
// while a failed read of the layout counts as 0 channels.
long ActiveChannels(FWAudioDevice* device, bool isInput)
{
    if (!StreamsDeviceListed(device))
        return 0;
    const SoundSystemCalls& ss = SoundSystem();
    UInt32 size = 0;
    ORVO_THROW_IF_ERR(ss.deviceGetPropertyInfo(device->deviceID, 0, isInput, Code4("slay"), &size, nullptr));
    if (size < offsetof(AudioBufferList, mBuffers))
        return 0;
    // Allocated in whole AudioBuffers so that the list is suitably aligned. The division rounds
    // down, and the two extra elements ensure that size bytes fit.
    std::vector<AudioBuffer> storage(size / sizeof(AudioBuffer) + 2);
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    UInt32 got = size;
    if (ss.deviceGetProperty(device->deviceID, 0, isInput, Code4("slay"), &got, list) != 0)
        return 0;
    // Only the buffers that the bytes returned hold are counted.
    got = std::min(got, size);
    if (got < offsetof(AudioBufferList, mBuffers))
        return 0;
    const size_t held = (got - offsetof(AudioBufferList, mBuffers)) / sizeof(AudioBuffer);
    // The count in the list is not taken beyond what the returned bytes can hold. With an 8-byte
    // header and 16-byte buffers, 40 bytes hold 2, so at most 2 entries are read.
    const size_t buffers = std::min<size_t>(list->mNumberBuffers, held);
    long total = 0;
    for (size_t i = 0; i < buffers; ++i)
        total += static_cast<long>(list->mBuffers[i].mNumberChannels);
    return total;
}
} // namespace

void BuildStreamInfo(AudioDeviceID deviceID, bool isInput, std::vector<StreamInfo>& streams)
{
    // Cleared before the first query, so an error part way leaves a shorter list and not old
    // entries mixed with new ones.
    streams.clear();
    const SoundSystemCalls& ss = SoundSystem();
    UInt32 size = 0;
    ORVO_THROW_IF_ERR(ss.deviceGetPropertyInfo(deviceID, 0, isInput, Code4("stm#"), &size, nullptr));
    std::vector<AudioStreamID> ids(size / sizeof(AudioStreamID));
    if (ids.empty())
        return;
    UInt32 bytes = static_cast<UInt32>(ids.size() * sizeof(AudioStreamID));
    ORVO_THROW_IF_ERR(ss.deviceGetProperty(deviceID, 0, isInput, Code4("stm#"), &bytes, ids.data()));
    // Fewer ids may come back than were announced; the surplus zero entries must not be queried as
    // streams.
    ids.resize(std::min<size_t>(ids.size(), bytes / sizeof(AudioStreamID)));
    for (AudioStreamID id : ids)
    {
        UInt32 direction = 0, n = sizeof direction;
        ORVO_THROW_IF_ERR(ss.streamGetProperty(id, 0, Code4("sdir"), &n, &direction));
        // A direction of 1 marks an input stream. Streams of the other side are dropped before
        // their remaining properties are read.
        if ((direction == 1) != isInput)
            continue;
        StreamInfo info;
        info.streamID = id;
        // The size argument is passed by address and can be changed by the call, so it is set
        // again before each property.
        n = sizeof info.startingChannel;
        ORVO_THROW_IF_ERR(ss.streamGetProperty(id, 0, Code4("schn"), &n, &info.startingChannel));
        StreamDescription format{};
        n = sizeof format;
        ORVO_THROW_IF_ERR(ss.streamGetProperty(id, 0, Code4("pft "), &n, &format));
        info.channelCount = format.channelsPerFrame;
        CFStringRef name = nullptr;
        n = sizeof name;
        ORVO_THROW_IF_ERR(ss.streamGetProperty(id, 0, Code4("lnam"), &n, &name));
        if (name)
            info.name.Adopt(name);
        streams.push_back(info);
    }
}

void BuildDeviceStreamInfo(FWAudioDevice* device)
{
    if (!StreamsDeviceListed(device))
        return;
    // Inputs are rebuilt first. If that raises an error, the output list keeps its earlier
    // contents. The name fallbacks above depend on these lists having been filled.
    BuildStreamInfo(device->deviceID, true, device->inputStreams);
    BuildStreamInfo(device->deviceID, false, device->outputStreams);
}

void FWAudio_GetInputDescription(FWAudioDevice* device, long channel, UString& text)
{
    Description(device, true, channel, text);
}

void FWAudio_GetOutputDescription(FWAudioDevice* device, long channel, UString& text)
{
    Description(device, false, channel, text);
}

void FWAudio_GetBankInputRelativeIDString(FWAudioDevice* device, long channel, UString& text)
{
    RelativeID(device, true, channel, text);
}

void FWAudio_GetBankOutputRelativeIDString(FWAudioDevice* device, long channel, UString& text)
{
    RelativeID(device, false, channel, text);
}

void FWAudio_GetStereoInputDescription(FWAudioDevice* device, long leftChannel, UString& text)
{
    StereoDescription(device, true, leftChannel, text);
}

// The left channel implies the pair: 3 describes channels 3 and 4. The phones choices get their
// names through this call.
void FWAudio_GetStereoOutputDescription(FWAudioDevice* device, long leftChannel, UString& text)
{
    StereoDescription(device, false, leftChannel, text);
}

// Returns the left channel alone and drops the right one, so a default pair that is not adjacent
// cannot be recognised from the result.
long FWAudio_GetDefaultStereoChannels(FWAudioDevice* device, bool isInput)
{
    if (!StreamsDeviceListed(device))
        return 0;
    UInt32 pair[2] = {}, size = sizeof pair;
    ORVO_THROW_IF_ERR(
        SoundSystem().deviceGetProperty(device->deviceID, 0, isInput, Code4("dch2"), &size, pair));
    return static_cast<long>(pair[0]);
}

void FWAudio_SetDefaultStereoChannels(FWAudioDevice* device, bool isInput, long leftChannel)
{
    if (!StreamsDeviceListed(device))
        return;
    // The right channel is taken to be the next one, so a left channel of 3 writes the pair {3,
    // 4}.
    const UInt32 pair[2] = {static_cast<UInt32>(leftChannel), static_cast<UInt32>(leftChannel + 1)};
    ORVO_THROW_IF_ERR(SoundSystem().deviceSetProperty(device->deviceID, nullptr, 0, isInput, Code4("dch2"),
                                                      sizeof pair, pair));
}

long FWAudio_GetNumActiveInputs(FWAudioDevice* device)
{
    return ActiveChannels(device, true);
}

long FWAudio_GetNumActiveOutputs(FWAudioDevice* device)
{
    return ActiveChannels(device, false);
}

bool FWAudio_IsInputMonitorable(FWAudioDevice* device, long channel)
{
    if (!StreamsDeviceListed(device))
        return false;
    UInt32 size = 0;
    Boolean writable = false;
    // The property must both exist and be settable. The status is tested first, so writable counts
    // only after a successful query; a failure means no and raises nothing.
    return SoundSystem().deviceGetPropertyInfo(device->deviceID, static_cast<UInt32>(channel), true,
                                               Code4("thru"), &size, &writable) == 0 &&
           writable;
}
