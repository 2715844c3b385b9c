// Client I/O of the sound system against the driver host program: IOProcs on the device's thread
// with their time stamps, the errors of the calls, and a sine played and recorded in loopback by a
// program of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "LoopbackSignal.h"
#include "SoundSystemFixture.h"
#include "support/BoundedWait.h"

namespace
{
class DeviceIO : public SoundSystemWithHost
{
};

// What an IOProc saw, cycle by cycle.
struct Seen
{
    std::mutex lock;
    std::vector<AudioTimeStamp> now, in, out;
    std::vector<UInt32> inBuffers, outBuffers, frames;
    std::thread::id thread;
    std::atomic<int> calls{0};
};

OSStatus Note(AudioDeviceID, const AudioTimeStamp* now, const AudioBufferList* in,
              const AudioTimeStamp* inTime, AudioBufferList* out, const AudioTimeStamp* outTime, void* client)
{
    auto& s = *static_cast<Seen*>(client);
    std::lock_guard<std::mutex> g(s.lock);
    s.now.push_back(*now);
    s.in.push_back(*inTime);
    s.out.push_back(*outTime);
    s.inBuffers.push_back(in->mNumberBuffers);
    s.outBuffers.push_back(out->mNumberBuffers);
    const AudioBuffer& b = out->mBuffers[0];
    s.frames.push_back(b.mNumberChannels ? b.mDataByteSize / (b.mNumberChannels * UInt32(sizeof(float))) : 0);
    s.thread = std::this_thread::get_id();
    s.calls++;
    return 0;
}

std::atomic<int> gRunningChanges{0};
OSStatus CountRunning(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID, void*)
{
    gRunningChanges++;
    return 0;
}

// Runs of the loopback program per rate before a run without skipped cycles must have come.
constexpr int kLoopbackAttempts = 4;

bool WaitUntil(const std::function<bool()>& done, int limitMs = testsupport::kGuardMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

UInt32 Running(AudioDeviceID d)
{
    UInt32 running = 2, size = sizeof running;
    EXPECT_EQ(AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyDeviceIsRunning, &size, &running), 0);
    return running;
}
} // namespace

TEST_F(DeviceIO, AnIOProcRunsOnItsOwnThreadWithFollowingTimeStamps)
{
    ASSERT_TRUE(Start({"Karvo"}, "")) << Logs();
    const AudioDeviceID d = Named("Orvo Karvo");
    ASSERT_NE(d, kAudioDeviceUnknown) << Logs();
    const UInt32 frames = 256;
    ASSERT_EQ(AudioDeviceSetProperty(d, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof frames,
                                     &frames),
              0);
    ASSERT_EQ(AudioDeviceAddPropertyListener(d, 0, false, kAudioDevicePropertyDeviceIsRunning, &CountRunning,
                                             nullptr),
              0);
    gRunningChanges = 0;
    EXPECT_EQ(Running(d), 0u);

    Seen seen;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(d, &Note, &seen, &id), 0);
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(AudioDeviceStart(d, id), 0) << Logs();
    EXPECT_EQ(Running(d), 1u);
    EXPECT_EQ(gRunningChanges.load(), 1);
    UInt32 size = sizeof(UInt32);
    EXPECT_EQ(AudioDeviceSetProperty(d, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof frames,
                                     &frames),
              kAudioHardwareIllegalOperationError)
        << "not while running";
    ASSERT_TRUE(WaitUntil([&] { return seen.calls >= 40; })) << "40 I/O cycles\n" << Logs();
    ASSERT_EQ(AudioDeviceStop(d, id), 0);
    EXPECT_EQ(gRunningChanges.load(), 2);
    // The engine plays out what was written, then stops too.
    EXPECT_TRUE(WaitUntil([&] { return Running(d) == 0; })) << "the device to stop running";
    const int calls = seen.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.calls.load(), calls) << "no call after the stop";

    // One buffer per stream of the direction.
    UInt32 streams[2] = {};
    for (bool input : {false, true})
    {
        UInt32 bytes = 0;
        ASSERT_EQ(AudioDeviceGetPropertyInfo(d, 0, input, kAudioDevicePropertyStreams, &bytes, nullptr), 0);
        streams[input] = bytes / sizeof(AudioStreamID);
        EXPECT_GT(streams[input], 0u);
    }

    std::lock_guard<std::mutex> g(seen.lock);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    Float64 rate = 0;
    size = sizeof rate;
    ASSERT_EQ(AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate), 0);
    UInt32 safety = 0;
    size = sizeof safety;
    ASSERT_EQ(AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertySafetyOffset, &size, &safety), 0);
    EXPECT_GT(safety, 0u);
    for (size_t i = 0; i < seen.now.size(); ++i)
    {
        SCOPED_TRACE("cycle " + std::to_string(i));
        EXPECT_EQ(seen.frames[i], frames);
        EXPECT_EQ(seen.inBuffers[i], streams[1]);
        EXPECT_EQ(seen.outBuffers[i], streams[0]);
        for (const AudioTimeStamp* t : {&seen.now[i], &seen.in[i], &seen.out[i]})
        {
            EXPECT_EQ(t->mFlags & kAudioTimeStampSampleHostTimeValid, kAudioTimeStampSampleHostTimeValid);
            EXPECT_NEAR(t->mRateScalar, 1.0, 0.01);
        }
        // Input lies behind the cycle's position and output ahead of it by at least the safety
        // offset; host times follow the rate.
        EXPECT_LE(seen.in[i].mSampleTime + frames, seen.now[i].mSampleTime);
        EXPECT_GE(seen.out[i].mSampleTime, seen.now[i].mSampleTime + safety);
        const double ns = (seen.out[i].mSampleTime - seen.now[i].mSampleTime) * 1e9 / rate;
        EXPECT_NEAR(double(seen.out[i].mHostTime - seen.now[i].mHostTime), ns, ns * 0.01 + 1000);
        if (i > 0)
        {
            EXPECT_EQ(seen.now[i].mSampleTime, seen.now[i - 1].mSampleTime + frames);
            EXPECT_EQ(seen.in[i].mSampleTime, seen.in[i - 1].mSampleTime + frames);
            EXPECT_EQ(seen.out[i].mSampleTime, seen.out[i - 1].mSampleTime + frames);
        }
    }
    EXPECT_EQ(AudioDeviceDestroyIOProcID(d, id), 0);
    AudioDeviceRemovePropertyListener(d, 0, false, kAudioDevicePropertyDeviceIsRunning, &CountRunning);
}

TEST_F(DeviceIO, CallsWithUnknownDevicesOrIOProcsOrInTheWrongStateAreRefused)
{
    ASSERT_TRUE(Start({"Karvo"}, "")) << Logs();
    const AudioDeviceID d = Named("Orvo Karvo");
    ASSERT_NE(d, kAudioDeviceUnknown) << Logs();
    Seen seen;
    AudioDeviceIOProcID id = nullptr, other = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(d, &Note, &seen, &id), 0);
    ASSERT_EQ(AudioDeviceCreateIOProcID(d, &Note, &seen, &other), 0);
    EXPECT_NE(id, other) << "one id per creation, for the same function too";
    const AudioDeviceID unknown = d + 1000;
    const auto bogus = reinterpret_cast<AudioDeviceIOProcID>(&seen);

    struct Case
    {
        const char* name;
        std::function<OSStatus()> call;
        OSStatus expected;
    };
    const Case cases[] = {
        {.name = "create on an unknown device",
         .call = [&] { return AudioDeviceCreateIOProcID(unknown, &Note, &seen, &other); },
         .expected = kAudioHardwareBadDeviceError},
        {.name = "create without a function",
         .call = [&] { return AudioDeviceCreateIOProcID(d, nullptr, &seen, &other); },
         .expected = kAudioHardwareIllegalOperationError},
        {.name = "create without an answer",
         .call = [&] { return AudioDeviceCreateIOProcID(d, &Note, &seen, nullptr); },
         .expected = kAudioHardwareIllegalOperationError},
        {.name = "start on an unknown device",
         .call = [&] { return AudioDeviceStart(unknown, id); },
         .expected = kAudioHardwareBadDeviceError},
        {.name = "start an unknown IOProc",
         .call = [&] { return AudioDeviceStart(d, bogus); },
         .expected = kAudioHardwareBadObjectError},
        {.name = "start no IOProc",
         .call = [&] { return AudioDeviceStart(d, nullptr); },
         .expected = kAudioHardwareBadObjectError},
        {.name = "stop one never started",
         .call = [&] { return AudioDeviceStop(d, id); },
         .expected = kAudioHardwareIllegalOperationError},
        {.name = "stop on an unknown device",
         .call = [&] { return AudioDeviceStop(unknown, id); },
         .expected = kAudioHardwareBadDeviceError},
        {.name = "destroy an unknown IOProc",
         .call = [&] { return AudioDeviceDestroyIOProcID(d, bogus); },
         .expected = kAudioHardwareBadObjectError},
        {.name = "destroy on an unknown device",
         .call = [&] { return AudioDeviceDestroyIOProcID(unknown, id); },
         .expected = kAudioHardwareBadDeviceError},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
    }
    EXPECT_EQ(seen.calls.load(), 0);

    // Started twice: refused, and one stop ends it. Two IOProcs: the device runs until both stop.
    ASSERT_EQ(AudioDeviceStart(d, id), 0) << Logs();
    EXPECT_EQ(AudioDeviceStart(d, id), kAudioHardwareIllegalOperationError);
    ASSERT_EQ(AudioDeviceStart(d, other), 0);
    ASSERT_TRUE(WaitUntil([&] { return seen.calls >= 10; })) << "10 calls\n" << Logs();
    EXPECT_EQ(AudioDeviceStop(d, id), 0);
    EXPECT_EQ(AudioDeviceStop(d, id), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(Running(d), 1u);
    // Destroying a started IOProc stops it; the device stops with its last one.
    const int before = seen.calls;
    EXPECT_EQ(AudioDeviceDestroyIOProcID(d, other), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.calls.load(), before);
    EXPECT_EQ(AudioDeviceStart(d, other), kAudioHardwareBadObjectError);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(d, id), 0);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(d, id), kAudioHardwareBadObjectError);
}

namespace
{
struct LoopbackCase
{
    const char* device;
    long rate;
    long leftDelay; // frames the left channel comes later than the right
};

// Checks a loopback recording: "" when every frame from the first one played on is what was
// played, for at least ten seconds; otherwise what is wrong.
std::string CheckRecording(const std::string& file, const LoopbackCase& c, long wanted)
{
    std::ifstream f(file, std::ios::binary);
    int64_t head[2] = {};
    if (!f.read(reinterpret_cast<char*>(head), sizeof head))
        return "no recording";
    std::vector<int32_t> rec(size_t(wanted) * 2 + 8192);
    f.read(reinterpret_cast<char*>(rec.data()), std::streamsize(rec.size() * sizeof(int32_t)));
    rec.resize(size_t(f.gcount()) / sizeof(int32_t));
    if (rec.size() / 2 < size_t(wanted))
        return "a short recording";
    const int64_t firstIn = head[0], firstOut = head[1];

    // The offset of the right channel between the sample times of what was played and of what
    // was recorded, and the channels' scale: the pair that matches a stretch late in the
    // recording (where loopback has long begun), and only one does. The interface loops back at
    // once, so the recording may come a little earlier than the engine's latencies make the
    // output's time stamps.
    const size_t probe = rec.size() / 2 - 2000;
    std::vector<std::pair<long, float>> found;
    for (float scale : {loopbacksignal::kUnityScale, loopbacksignal::kFullScale})
        for (long dl = -20000; dl < 20000; ++dl)
        {
            bool match = true;
            for (size_t k = probe; match && k < probe + 1000; ++k)
                match = rec[2 * k + 1] == loopbacksignal::Recorded(firstIn + int64_t(k) - dl, 1, scale);
            if (match)
                found.push_back({dl, scale});
        }
    if (found.size() != 1)
        return "the right channel's sine found " + std::to_string(found.size()) + " times";
    const auto [delay, scale] = found[0];

    size_t checked = 0, wrong = 0;
    std::string firstWrong;
    for (size_t k = 0; k < rec.size() / 2; ++k)
    {
        const int64_t played = firstIn + int64_t(k) - delay;
        if (played - c.leftDelay < firstOut)
            continue;
        const int32_t left = loopbacksignal::Recorded(played - c.leftDelay, 0, scale);
        const int32_t right = loopbacksignal::Recorded(played, 1, scale);
        if ((rec[2 * k] != left || rec[2 * k + 1] != right) && wrong++ == 0)
            firstWrong = "frame " + std::to_string(k) + ": " + std::to_string(rec[2 * k]) + "/" +
                         std::to_string(rec[2 * k + 1]) + " for " + std::to_string(left) + "/" +
                         std::to_string(right);
        checked++;
    }
    if (wrong)
        return std::to_string(wrong) + " frames wrong, the first " + firstWrong;
    if (checked < size_t(c.rate) * 10)
        return "only " + std::to_string(checked) + " frames checked";
    return "";
}
} // namespace

// A program of its own plays a sine out of an interface and records it back in loopback through
// the driver host. The recording is what was played, frame by frame, in the interface's 24 bits and
// apart from the frame by which the analog outputs delay the left channel (both models' records
// ask for it); its I/O cycles follow each other with no gap or repeat. The host and the program
// run on the real clock, so each rate takes its ten seconds; a run in which the machine held
// either of them up for longer than the engine's buffer lasts (the program reports skipped cycles,
// or the host delivered late) runs again, and one of the runs must be whole.
TEST_F(DeviceIO, ASineFromAnotherProgramComesBackInLoopbackSampleForSample)
{
    ASSERT_TRUE(Start({"Karvo", "Brisko"}, "", {"--loopback"})) << Logs();
    const LoopbackCase cases[] = {
        {.device = "Orvo Karvo", .rate = 44100, .leftDelay = 1},
        {.device = "Orvo Karvo", .rate = 48000, .leftDelay = 1},
        {.device = "Orvo Brisko", .rate = 96000, .leftDelay = 1},
    };
    for (const LoopbackCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.device) + " at " + std::to_string(c.rate) + " Hz");
        const std::string file = fDir + "/recorded-" + std::to_string(c.rate);
        const long wanted = c.rate * 10 + c.rate / 2; // ten seconds, and room for the delay
        std::string runs;
        bool whole = false;
        for (int attempt = 0; attempt < kLoopbackAttempts && !whole; ++attempt)
        {
            auto client = std::make_unique<Child>(std::vector<std::string>{TEST_LOOPBACK_CLIENT, fSocket,
                                                                           c.device, std::to_string(c.rate),
                                                                           std::to_string(wanted), file},
                                                  fRuntime, fClientLog);
            ASSERT_EQ(client->finish(), 0) << client->seen << Logs();
            runs += client->seen;
            if (client->seen.find(" gaps=0 outgaps=0 ") == std::string::npos)
                continue;
            const std::string wrong = CheckRecording(file, c, wanted);
            runs += wrong.empty() ? "whole\n" : wrong + "\n";
            whole = wrong.empty();
        }
        EXPECT_TRUE(whole) << "a whole run:\n" << runs << Logs();
    }
}
