// Client I/O of the sound system against the driver host program: IOProcs on the device's thread
// with their time stamps, and the errors of the calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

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
            // Cycles follow each other by whole buffers: one, or more when a machine too busy to
            // keep up skipped cycles (the device runs on the real clock); the three positions move
            // together.
            const Float64 step = seen.now[i].mSampleTime - seen.now[i - 1].mSampleTime;
            EXPECT_GE(step, Float64(frames));
            EXPECT_EQ(std::fmod(step, Float64(frames)), 0.0) << "a step of " << step << " frames";
            EXPECT_EQ(seen.in[i].mSampleTime, seen.in[i - 1].mSampleTime + step);
            EXPECT_EQ(seen.out[i].mSampleTime, seen.out[i - 1].mSampleTime + step);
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

std::atomic<int> gRateChanges{0};
OSStatus CountRateChanges(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID, void*)
{
    gRateChanges++;
    return 0;
}

// Another program changes the device's rate under a running IOProc: the engine restarts (the
// driver pauses it and the family starts it again at a client's next I/O), the IOProc is called
// again with its sample times starting over, and the device's rate listeners hear of the change,
// to the new rate and back.
TEST_F(DeviceIO, AnIOProcRunsOnAndItsListenersHearWhenAnotherProgramChangesTheRate)
{
    ASSERT_TRUE(Start({"Karvo"}, "")) << Logs();
    const AudioDeviceID d = Named("Orvo Karvo");
    ASSERT_NE(d, kAudioDeviceUnknown) << Logs();
    ASSERT_EQ(AudioDeviceAddPropertyListener(d, 0, false, kAudioDevicePropertyNominalSampleRate,
                                             &CountRateChanges, nullptr),
              0);
    Seen seen;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(d, &Note, &seen, &id), 0);
    ASSERT_EQ(AudioDeviceStart(d, id), 0);
    ASSERT_TRUE(WaitUntil([&] { return seen.calls >= 10; })) << "10 I/O cycles\n" << Logs();
    Child other({TEST_DRIVER_HOST_CLIENT, fSocket, "drive", "Orvo Karvo"}, fRuntime, fClientLog);
    ASSERT_TRUE(other.waitForLine("ready")) << other.seen << Logs();
    other.skipSeen();
    for (const Float64 rate : {48000.0, 44100.0})
    {
        SCOPED_TRACE(rate);
        Float64 before = 0;
        {
            std::lock_guard<std::mutex> g(seen.lock);
            before = seen.now.back().mSampleTime;
        }
        const int heard = gRateChanges;
        ASSERT_EQ(other.ask("rate " + std::to_string(long(rate))), "rate 00000000") << Logs();
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                std::lock_guard<std::mutex> g(seen.lock);
                return seen.now.back().mSampleTime < before;
            }))
            << "cycles of the restarted engine\n"
            << Logs();
        EXPECT_TRUE(WaitUntil([&] { return gRateChanges > heard; })) << "the rate change heard\n" << Logs();
        Float64 now = 0;
        UInt32 size = sizeof now;
        EXPECT_EQ(AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &now), 0);
        EXPECT_EQ(now, rate);
    }
    EXPECT_EQ(AudioDeviceStop(d, id), 0);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(d, id), 0);
    AudioDeviceRemovePropertyListener(d, 0, false, kAudioDevicePropertyNominalSampleRate, &CountRateChanges);
    EXPECT_EQ(other.ask("close"), "closed 00000000");
}
