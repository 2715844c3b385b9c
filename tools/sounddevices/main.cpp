// orvo-sounddevices: what the sound system of a program sees, as a user would check it: every
// device with its name, unique id, nominal rate, streams and channel names, read through the
// sound-system calls (so the driver's plug-in answers what it takes over).
//
//   orvo-sounddevices [list]           every device
//   orvo-sounddevices show NAME|UID    one device, found by its name or unique id
//   orvo-sounddevices rate NAME|UID HZ sets the device's nominal sample rate
//   orvo-sounddevices play NAME|UID FILE            plays a file through the device
//   orvo-sounddevices record NAME|UID FILE SECONDS  records from the device into a file
//
// Files are raw 32-bit floats (the machine's byte order), interleaved, with as many channels as
// the device has in that direction (all its streams, in channel order).
//
// Exit codes: 0 done, 1 no such device, 2 usage, 3 the device refused, 4 the file.
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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
    std::fprintf(stderr,
                 "usage: orvo-sounddevices [list | show NAME|UID | rate NAME|UID HZ |\n"
                 "                          play NAME|UID FILE | record NAME|UID FILE SECONDS]\n"
                 "  play and record files of raw 32-bit floats (this machine's byte order), interleaved,\n"
                 "  with the device's channel count in that direction (all its streams in channel order)\n");
    return 2;
}

// The device's channels in a direction: its streams' channels, in order.
std::vector<UInt32> StreamChannels(AudioDeviceID d, bool input)
{
    UInt32 size = 0;
    if (AudioDeviceGetPropertyInfo(d, 0, input, kAudioDevicePropertyStreamConfiguration, &size, nullptr) !=
            0 ||
        size < sizeof(AudioBufferList))
        return {};
    std::vector<char> bytes(size);
    auto* list = reinterpret_cast<AudioBufferList*>(bytes.data());
    if (AudioDeviceGetProperty(d, 0, input, kAudioDevicePropertyStreamConfiguration, &size, list) != 0)
        return {};
    std::vector<UInt32> out;
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
        out.push_back(list->mBuffers[i].mNumberChannels);
    return out;
}

// What the IOProc of play or record works on. The samples are interleaved frames of all the
// device's channels of the direction; frame counts the frames moved so far.
struct Transfer
{
    std::vector<float> samples;
    UInt32 channels = 0;
    size_t frames = 0; // in samples
    size_t moved = 0;  // frames moved
    bool input = false;
    double endSampleTime = -1; // play: the output time after the last frame
    std::atomic<bool> done{false};
};

OSStatus Move(AudioDeviceID, const AudioTimeStamp* now, const AudioBufferList* in,
              const AudioTimeStamp* inTime, AudioBufferList* out, const AudioTimeStamp* outTime, void* client)
{
    auto& t = *static_cast<Transfer*>(client);
    if (t.done)
        return 0;
    const AudioBufferList* list = t.input ? in : out;
    UInt32 cycle = 0;
    for (UInt32 b = 0; b < list->mNumberBuffers && !cycle; ++b)
        if (list->mBuffers[b].mNumberChannels && list->mBuffers[b].mDataByteSize)
            cycle = list->mBuffers[b].mDataByteSize / (list->mBuffers[b].mNumberChannels * sizeof(float));
    if (t.input && inTime->mSampleTime < 0)
        return 0; // before the engine's first frame
    if (!t.input && t.moved == t.frames)
    {
        if (t.endSampleTime < 0)
            t.endSampleTime = outTime->mSampleTime;
        if (now->mSampleTime >= t.endSampleTime)
            t.done = true; // played out
        return 0;
    }
    const size_t n = std::min<size_t>(cycle, t.frames - t.moved);
    UInt32 first = 0; // the buffer's first channel in the file's frames
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
    {
        const AudioBuffer& buf = list->mBuffers[b];
        auto* data = static_cast<float*>(buf.mData);
        for (size_t f = 0; data && f < n; ++f)
            for (UInt32 c = 0; c < buf.mNumberChannels && first + c < t.channels; ++c)
            {
                float& sample = t.samples[(t.moved + f) * t.channels + first + c];
                if (t.input)
                    sample = data[f * buf.mNumberChannels + c];
                else
                    data[f * buf.mNumberChannels + c] = sample;
            }
        first += buf.mNumberChannels;
    }
    t.moved += n;
    if (t.input && t.moved == t.frames)
        t.done = true;
    return 0;
}

// Runs the transfer on the device until it is done; 0, or the exit code.
int RunTransfer(AudioDeviceID d, Transfer& t, double seconds)
{
    AudioDeviceIOProcID id = nullptr;
    OSStatus r = AudioDeviceCreateIOProcID(d, &Move, &t, &id);
    if (r == 0 && (r = AudioDeviceStart(d, id)) != 0)
        AudioDeviceDestroyIOProcID(d, id);
    if (r != 0)
    {
        std::fprintf(stderr, "orvo-sounddevices: the device did not start (status %d)\n",
                     static_cast<int>(r));
        return 3;
    }
    // The device is given twice the time the samples take, and ten seconds more.
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(llround(seconds * 2000) + 10000);
    while (!t.done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    AudioDeviceStop(d, id);
    AudioDeviceDestroyIOProcID(d, id);
    if (!t.done)
    {
        std::fprintf(stderr, "orvo-sounddevices: the device stopped moving samples\n");
        return 3;
    }
    return 0;
}

Float64 Rate(AudioDeviceID d)
{
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate);
    return rate;
}

int Play(AudioDeviceID d, const char* path)
{
    Transfer t;
    for (UInt32 c : StreamChannels(d, false))
        t.channels += c;
    if (t.channels == 0)
    {
        std::fprintf(stderr, "orvo-sounddevices: the device has no output channels\n");
        return 3;
    }
    FILE* f = std::fopen(path, "rb");
    if (!f)
    {
        std::fprintf(stderr, "orvo-sounddevices: cannot open %s: %s\n", path, std::strerror(errno));
        return 4;
    }
    std::vector<char> bytes;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() < (size_t(1) << 31))
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    const size_t frameBytes = size_t(t.channels) * sizeof(float);
    if (readError || bytes.empty() || bytes.size() % frameBytes != 0)
    {
        std::fprintf(stderr,
                     "orvo-sounddevices: %s is not whole frames of %u 32-bit float channels (%zu bytes)\n",
                     path, static_cast<unsigned>(t.channels), bytes.size());
        return 4;
    }
    t.frames = bytes.size() / frameBytes;
    t.samples.resize(bytes.size() / sizeof(float));
    std::memcpy(t.samples.data(), bytes.data(), bytes.size());
    const Float64 rate = Rate(d);
    const int r = RunTransfer(d, t, rate > 0 ? double(t.frames) / rate : 60.0);
    if (r == 0)
        std::printf("played %zu frames of %u channels\n", t.frames, static_cast<unsigned>(t.channels));
    return r;
}

int Record(AudioDeviceID d, const char* path, double seconds)
{
    Transfer t;
    t.input = true;
    for (UInt32 c : StreamChannels(d, true))
        t.channels += c;
    const Float64 rate = Rate(d);
    if (t.channels == 0 || !(rate > 0))
    {
        std::fprintf(stderr, "orvo-sounddevices: the device has no input channels\n");
        return 3;
    }
    t.frames = size_t(std::llround(seconds * rate));
    t.samples.assign(t.frames * t.channels, 0.0f);
    FILE* f = std::fopen(path, "wb");
    if (!f)
    {
        std::fprintf(stderr, "orvo-sounddevices: cannot write %s: %s\n", path, std::strerror(errno));
        return 4;
    }
    int r = RunTransfer(d, t, seconds);
    const size_t written = std::fwrite(t.samples.data(), sizeof(float), t.moved * t.channels, f);
    if (std::fclose(f) != 0 || written != t.moved * t.channels)
    {
        std::fprintf(stderr, "orvo-sounddevices: cannot write %s\n", path);
        r = r ? r : 4;
    }
    if (r == 0)
        std::printf("recorded %zu frames of %u channels\n", t.moved, static_cast<unsigned>(t.channels));
    return r;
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
    else if (command == "play" && argc == 4)
    {
        const AudioDeviceID d = Find(argv[2]);
        result = d != kAudioDeviceUnknown ? Play(d, argv[3]) : 1;
    }
    else if (command == "record" && argc == 5)
    {
        char* end = nullptr;
        const double seconds = std::strtod(argv[4], &end);
        if (!(end && *end == 0 && seconds > 0 && seconds <= 3600))
            result = Usage();
        else
        {
            const AudioDeviceID d = Find(argv[2]);
            result = d != kAudioDeviceUnknown ? Record(d, argv[3], seconds) : 1;
        }
    }
    else
        result = Usage();
    AudioHardwareUnload();
    return result;
}
