// orvo-sounddevices: what the sound system of a program sees, as a user would check it: every
// device with its name, unique id, nominal rate, streams and channel names, read through the
// sound-system calls (so the driver's plug-in answers what it takes over).
//
//   orvo-sounddevices [list]           every device
//   orvo-sounddevices show NAME|UID    one device, found by its name or unique id
//   orvo-sounddevices rate NAME|UID HZ sets the device's nominal sample rate
//
// Exit codes: 0 done, 1 no such device, 2 usage, 3 the device refused.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CoreAudio/AudioHardware.h"

namespace
{
std::string Text(CFStringRef s)
{
    if (!s)
        return "";
    char buf[1024] = {};
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

std::string StringProperty(AudioDeviceID d, AudioDevicePropertyID id, UInt32 channel = 0, bool input = false)
{
    CFStringRef s = nullptr;
    UInt32 size = sizeof s;
    if (AudioDeviceGetProperty(d, channel, input, id, &size, &s) != 0 || !s)
        return "-";
    std::string out = Text(s);
    CFRelease(s);
    return out;
}

std::string Name(AudioDeviceID d)
{
    char name[256] = {};
    UInt32 size = sizeof name;
    if (AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyDeviceName, &size, name) != 0)
        return "-";
    return name;
}

std::vector<AudioDeviceID> Devices()
{
    UInt32 size = 0;
    if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) != 0)
        return {};
    std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids.data()) != 0)
        return {};
    ids.resize(size / sizeof(AudioDeviceID));
    return ids;
}

UInt32 StreamNumber(AudioStreamID s, AudioDevicePropertyID id)
{
    UInt32 v = 0, size = sizeof v;
    return AudioStreamGetProperty(s, 0, id, &size, &v) == 0 ? v : 0;
}

void Show(AudioDeviceID d)
{
    std::printf("device %u\n", static_cast<unsigned>(d));
    std::printf("  name: %s\n", Name(d).c_str());
    std::printf("  display name: %s\n", StringProperty(d, kAudioDevicePropertyDeviceNameCFString).c_str());
    std::printf("  unique id: %s\n", StringProperty(d, kAudioDevicePropertyDeviceUID).c_str());
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    if (AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate) == 0)
        std::printf("  nominal rate: %.0f Hz\n", rate);
    for (bool input : {true, false})
    {
        UInt32 pair[2] = {}, pairSize = sizeof pair;
        if (AudioDeviceGetProperty(d, 0, input, kAudioDevicePropertyPreferredChannelsForStereo, &pairSize,
                                   pair) == 0)
            std::printf("  %s stereo pair: %u, %u\n", input ? "input" : "output", pair[0], pair[1]);
        UInt32 streamsSize = 0;
        if (AudioDeviceGetPropertyInfo(d, 0, input, kAudioDevicePropertyStreams, &streamsSize, nullptr) != 0)
            continue;
        std::vector<AudioStreamID> streams(streamsSize / sizeof(AudioStreamID));
        if (AudioDeviceGetProperty(d, 0, input, kAudioDevicePropertyStreams, &streamsSize, streams.data()) !=
            0)
            continue;
        streams.resize(streamsSize / sizeof(AudioStreamID));
        for (AudioStreamID s : streams)
            std::printf("  %s stream %u: starting channel %u\n", input ? "input" : "output",
                        static_cast<unsigned>(s),
                        static_cast<unsigned>(StreamNumber(s, kAudioStreamPropertyStartingChannel)));
        // Channel names, channel by channel until one has none.
        for (UInt32 channel = 1; channel < 1024; ++channel)
        {
            const std::string name =
                StringProperty(d, kAudioDevicePropertyChannelNameCFString, channel, input);
            if (name == "-")
                break;
            std::printf("  %s channel %u: %s\n", input ? "input" : "output", static_cast<unsigned>(channel),
                        name.c_str());
        }
    }
}

int Usage()
{
    std::fprintf(stderr, "usage: orvo-sounddevices [list | show NAME|UID | rate NAME|UID HZ]\n");
    return 2;
}

// The device with that name or unique id (kAudioDeviceUnknown when there is none).
AudioDeviceID Find(const char* nameOrUID)
{
    for (AudioDeviceID d : Devices())
        if (Name(d) == nameOrUID || StringProperty(d, kAudioDevicePropertyDeviceUID) == nameOrUID)
            return d;
    std::fprintf(stderr, "orvo-sounddevices: no device named %s\n", nameOrUID);
    return kAudioDeviceUnknown;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "list";
    int result = 0;
    if (command == "list" && argc <= 2)
    {
        const std::vector<AudioDeviceID> devices = Devices();
        if (devices.empty())
            std::printf("no sound-system devices (is the driver host running?)\n");
        for (AudioDeviceID d : devices)
            Show(d);
    }
    else if (command == "show" && argc == 3)
    {
        const AudioDeviceID d = Find(argv[2]);
        if (d != kAudioDeviceUnknown)
            Show(d);
        result = d != kAudioDeviceUnknown ? 0 : 1;
    }
    else if (command == "rate" && argc == 4)
    {
        char* end = nullptr;
        const Float64 rate = std::strtod(argv[3], &end);
        const AudioDeviceID d = end && *end == 0 && rate > 0 ? Find(argv[2]) : kAudioDeviceUnknown;
        if (!(end && *end == 0 && rate > 0))
            result = Usage();
        else if (d == kAudioDeviceUnknown)
            result = 1;
        else if (const OSStatus r = AudioDeviceSetProperty(
                     d, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate, sizeof rate, &rate))
        {
            std::fprintf(stderr, "orvo-sounddevices: the device refused %s Hz (status %d)\n", argv[3],
                         static_cast<int>(r));
            result = 3;
        }
        else
            std::printf("rate %s Hz set\n", argv[3]);
    }
    else
        result = Usage();
    AudioHardwareUnload();
    return result;
}
