// A program of its own on the driver host's socket, as a user's audio program is: it sets the named
// device's rate, plays a sine on the first two channels of its first output stream from an IOProc
// and records the first two channels of its first input stream, until it has recorded the frames
// asked for. It writes what it recorded to a file and one line about its cycles to its output.
//
//   coreaudio_loopback_client SOCKET DEVICE RATE FRAMES FILE
//
// The file holds, as 64-bit integers, the sample time of the first recorded frame and of the first
// played frame, then the recorded frames as pairs of 32-bit integers (the samples times 2^23).
// The line: "cycles=C frames=N gaps=G outgaps=H calls=K" (gaps: input cycles whose sample time did
// not follow the one before; outgaps: the same for output). Exit codes: 0 done, 2 nothing done in
// time, 3 bad arguments, 4 no device or a call failed.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CoreAudio/AudioHardware.h"
#include "IOKit/IOKitTransport.h"
#include "LoopbackSignal.h"

namespace
{
struct Recorder
{
    // Pairs, written from the start of the vector. Made whole (and so touched) before the start:
    // the IOProc never grows it, nor waits on a first touch of its pages.
    std::vector<int32_t> frames;
    size_t filled = 0; // values written
    size_t wanted = 0; // frames
    UInt32 cycleFrames = 0;
    double firstIn = 0, firstOut = 0, lastIn = 0, lastOut = 0;
    uint64_t calls = 0, gaps = 0, outGaps = 0;
    std::atomic<bool> done{false};
};

OSStatus Cycle(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp* inTime,
               AudioBufferList* out, const AudioTimeStamp* outTime, void* client)
{
    auto& r = *static_cast<Recorder*>(client);
    if (r.done)
        return 0;
    const AudioBuffer& o = out->mBuffers[0];
    const AudioBuffer& i = in->mBuffers[0];
    const UInt32 n = o.mNumberChannels ? o.mDataByteSize / (o.mNumberChannels * sizeof(float)) : 0;
    if (r.calls == 0)
    {
        r.firstIn = inTime->mSampleTime;
        r.firstOut = outTime->mSampleTime;
        r.cycleFrames = n;
    }
    else
    {
        r.gaps += inTime->mSampleTime != r.lastIn + r.cycleFrames;
        r.outGaps += outTime->mSampleTime != r.lastOut + r.cycleFrames;
    }
    r.lastIn = inTime->mSampleTime;
    r.lastOut = outTime->mSampleTime;
    r.calls++;

    auto* play = static_cast<float*>(o.mData);
    const auto first = static_cast<int64_t>(outTime->mSampleTime);
    for (UInt32 f = 0; f < n && o.mNumberChannels >= 2; ++f)
        for (UInt32 c = 0; c < 2; ++c)
            play[size_t(f) * o.mNumberChannels + c] = loopbacksignal::Played(first + f, c);

    const auto* rec = static_cast<const float*>(i.mData);
    const UInt32 inFrames = i.mNumberChannels ? i.mDataByteSize / (i.mNumberChannels * sizeof(float)) : 0;
    for (UInt32 f = 0; f < inFrames && i.mNumberChannels >= 2 && r.filled + 2 <= r.frames.size(); ++f)
        for (UInt32 c = 0; c < 2; ++c)
            r.frames[r.filled++] =
                int32_t(std::lround(double(rec[size_t(f) * i.mNumberChannels + c]) * 8388608.0));
    if (r.filled / 2 >= r.wanted)
        r.done = true;
    return 0;
}

AudioDeviceID Named(const std::string& name)
{
    AudioDeviceID ids[64];
    UInt32 size = sizeof ids;
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids) != 0)
        return kAudioDeviceUnknown;
    for (UInt32 i = 0; i < size / sizeof(AudioDeviceID); ++i)
    {
        char text[256] = {};
        UInt32 n = sizeof text;
        if (AudioDeviceGetProperty(ids[i], 0, false, kAudioDevicePropertyDeviceName, &n, text) == 0 &&
            name == text)
            return ids[i];
    }
    return kAudioDeviceUnknown;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
        return 3;
    const double rate = std::atof(argv[3]);
    const long long wanted = std::atoll(argv[4]);
    if (!(rate > 0) || wanted <= 0 || wanted > 100'000'000)
        return 3;
    std::shared_ptr<IOKitTransport> t = IOKitCreateSocketTransport(argv[1]);
    if (!t)
        return 4;
    IOKitSetTransport(t);
    const AudioDeviceID device = Named(argv[2]);
    if (device == kAudioDeviceUnknown)
        return 4;

    Float64 now = 0;
    UInt32 size = sizeof now;
    if (AudioDeviceSetProperty(device, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate, sizeof rate,
                               &rate) != 0)
        return 4;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    while (AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &now) ==
               0 &&
           now != rate)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        size = sizeof now;
    }

    Recorder r;
    r.wanted = size_t(wanted);
    r.frames.assign(r.wanted * 2 + 8192, 0);
    AudioDeviceIOProcID id = nullptr;
    if (AudioDeviceCreateIOProcID(device, &Cycle, &r, &id) != 0 || AudioDeviceStart(device, id) != 0)
        return 4;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(50) +
                     std::chrono::milliseconds(wanted * 2000 / (long long)rate);
    while (!r.done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (AudioDeviceStop(device, id) != 0 || AudioDeviceDestroyIOProcID(device, id) != 0)
        return 4;
    if (!r.done)
        return 2;

    FILE* f = std::fopen(argv[5], "wb");
    if (!f)
        return 4;
    const int64_t head[2] = {int64_t(r.firstIn), int64_t(r.firstOut)};
    bool ok = std::fwrite(head, sizeof head, 1, f) == 1 &&
              std::fwrite(r.frames.data(), sizeof(int32_t), r.filled, f) == r.filled;
    ok = std::fclose(f) == 0 && ok;
    std::printf("cycles=%u frames=%zu gaps=%llu outgaps=%llu calls=%llu\n", unsigned(r.cycleFrames),
                r.filled / 2, (unsigned long long)r.gaps, (unsigned long long)r.outGaps,
                (unsigned long long)r.calls);
    AudioHardwareUnload();
    return ok ? 0 : 4;
}
