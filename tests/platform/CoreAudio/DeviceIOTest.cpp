// Client I/O of the sound system against the driver host program: IOProcs on the device's thread
// with their time stamps, and the errors of the calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

namespace
{
// A player and recorder in one IOProc: a sine on the output's first channel, the input's first
// channel kept with the host time of each cycle's first frame and the device's rate then.
struct Take
{
    struct Cycle
    {
        UInt64 hostTime;
        Float64 sampleTime;
        UInt32 first, frames; // into samples
    };
    std::vector<float> samples;
    std::vector<Cycle> cycles;
    size_t filled = 0;
    std::atomic<size_t> cycleCount{0};
    std::atomic<bool> full{false};
};

OSStatus PlayAndRecord(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList* in,
                       const AudioTimeStamp* inTime, AudioBufferList* out, const AudioTimeStamp* outTime,
                       void* client)
{
    auto& t = *static_cast<Take*>(client);
    if (out->mNumberBuffers > 0 && out->mBuffers[0].mData)
    {
        AudioBuffer& o = out->mBuffers[0];
        const UInt32 n = o.mDataByteSize / (o.mNumberChannels * UInt32(sizeof(float)));
        auto* d = static_cast<float*>(o.mData);
        for (UInt32 i = 0; i < n; ++i)
            d[i * o.mNumberChannels] = loopbacksignal::Played(int64_t(outTime->mSampleTime) + i, 0);
    }
    const size_t c = t.cycleCount.load(std::memory_order_relaxed);
    if (in->mNumberBuffers == 0 || !in->mBuffers[0].mData || c == t.cycles.size())
        return 0;
    const AudioBuffer& b = in->mBuffers[0];
    const UInt32 n = b.mDataByteSize / (b.mNumberChannels * UInt32(sizeof(float)));
    if (t.filled + n > t.samples.size())
    {
        t.full = true;
        return 0;
    }
    const auto* s = static_cast<const float*>(b.mData);
    for (UInt32 i = 0; i < n; ++i)
        t.samples[t.filled + i] = s[i * b.mNumberChannels];
    t.cycles[c] = {.hostTime = inTime->mHostTime,
                   .sampleTime = inTime->mSampleTime,
                   .first = UInt32(t.filled),
                   .frames = n};
    t.filled += n;
    t.cycleCount.store(c + 1, std::memory_order_release);
    return 0;
}

// The recording cut into 10 ms blocks of host time: a block sounds when its peak is the sine's and
// its zero crossings are a sine's near 1 kHz.
struct Block
{
    UInt64 start;
    bool sounds;
};

std::vector<Block> Blocks(const Take& t, size_t cycles)
{
    constexpr UInt64 kBlockNs = 10'000'000;
    std::vector<Block> blocks;
    float peak = 0;
    int crossings = 0;
    float previous = 0;
    UInt64 blockStart = 0;
    bool open = false;
    auto close = [&]
    {
        if (open)
            blocks.push_back(
                {.start = blockStart, .sounds = peak > 0.3f && crossings >= 10 && crossings <= 40});
        open = false;
    };
    for (size_t c = 0; c < cycles; ++c)
    {
        const Take::Cycle& y = t.cycles[c];
        // Frames of a cycle follow its first frame's host time at the pace to the next cycle of
        // the same run (the last cycle keeps the pace before it).
        double nsPerFrame = 1e9 / 48000;
        if (c + 1 < cycles && t.cycles[c + 1].sampleTime > y.sampleTime)
            nsPerFrame =
                double(t.cycles[c + 1].hostTime - y.hostTime) / (t.cycles[c + 1].sampleTime - y.sampleTime);
        else if (c > 0 && y.sampleTime > t.cycles[c - 1].sampleTime)
            nsPerFrame =
                double(y.hostTime - t.cycles[c - 1].hostTime) / (y.sampleTime - t.cycles[c - 1].sampleTime);
        for (UInt32 i = 0; i < y.frames; ++i)
        {
            const UInt64 at = y.hostTime + UInt64(double(i) * nsPerFrame);
            if (!open || at >= blockStart + kBlockNs)
            {
                close();
                // Blocks stay on their 10 ms grid, so time without any frames shows as missing blocks.
                blockStart = blocks.empty() ? at : blockStart + (at - blockStart) / kBlockNs * kBlockNs;
                open = true;
                peak = 0;
                crossings = 0;
            }
            const float v = t.samples[y.first + i];
            peak = std::max(peak, std::fabs(v));
            crossings += (v >= 0) != (previous >= 0);
            previous = v;
        }
    }
    close();
    return blocks;
}

// The silence of each restart (where the input's sample time steps back), in ms of host time: from
// the end of the last sounding block before it to the first of five sounding blocks in a row after
// it. Other silences after the first half second go to others: a machine that did not keep up.
struct Silences
{
    std::vector<double> restarts, others;
};

Silences SilencesOf(const Take& t, size_t cycles)
{
    constexpr UInt64 kBlockNs = 10'000'000;
    Silences out;
    const std::vector<Block> blocks = Blocks(t, cycles);
    std::vector<UInt64> restartAt;
    for (size_t c = 1; c < cycles; ++c)
        if (t.cycles[c].sampleTime < t.cycles[c - 1].sampleTime)
            restartAt.push_back(t.cycles[c].hostTime);
    const UInt64 settled = cycles ? t.cycles[0].hostTime + 500'000'000 : 0;
    size_t next = 0; // the restart not yet passed
    const Block* last = nullptr;
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        if (!blocks[b].sounds)
            continue;
        bool steady = b + 5 <= blocks.size();
        for (size_t k = b; steady && k < b + 5; ++k)
            steady = blocks[k].sounds && blocks[k].start == blocks[b].start + (k - b) * kBlockNs;
        const bool restarted = next < restartAt.size() && blocks[b].start >= restartAt[next];
        if (restarted && !steady)
            continue; // not back for good yet
        if (last && blocks[b].start > last->start + kBlockNs)
        {
            const double ms = double(blocks[b].start - last->start - kBlockNs) / 1e6;
            if (restarted)
                out.restarts.push_back(ms);
            else if (last->start >= settled)
                out.others.push_back(ms);
        }
        else if (restarted)
            out.restarts.push_back(0);
        next += restarted;
        last = &blocks[b];
    }
    return out;
}

std::string Listed(const std::vector<double>& ms)
{
    std::string s;
    for (double v : ms)
        s += " " + std::to_string(int(v)) + " ms";
    return s.empty() ? " none" : s;
}
} // namespace

// A program plays a sine and records it in loopback while another program changes the rate: the
// recording goes silent once for each restart, each way, for no longer than the restart takes. The
// restart is bound by the stream start, which waits for the output's lock to the input: the second
// buffer boundary of 3072 frames (10 ms of lead-in and about 140 ms), after the streams' stop and
// preparation; the sound system takes the new time base from the first time stamp, and its own
// output lead and input lag (about 70 ms) add to what the recording shows. The measured silences
// are printed. The device runs on the real clock; a run with silences of its own
// away from the changes (a machine too busy to keep up) is tried again, and a test that never gets a
// clean run says so.
constexpr double kLongestRestartSilenceMs = 800;

TEST_F(DeviceIO, ARateChangeDuringALoopbackPlaySilencesItOnceForEachRestartForNoLongerThanTheRestart)
{
    ASSERT_TRUE(Start({"Karvo"}, "", {"--loopback"})) << Logs();
    const AudioDeviceID d = Named("Orvo Karvo");
    ASSERT_NE(d, kAudioDeviceUnknown) << Logs();
    Child other({TEST_DRIVER_HOST_CLIENT, fSocket, "drive", "Orvo Karvo"}, fRuntime, fClientLog);
    ASSERT_TRUE(other.waitForLine("ready")) << other.seen << Logs();
    other.skipSeen();
    constexpr int kRuns = 3;
    std::string unclean;
    for (int run = 0; run < kRuns; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        Take take;
        take.samples.assign(48000 * 8, 0.0f);
        take.cycles.assign(take.samples.size() / 32, {});
        AudioDeviceIOProcID id = nullptr;
        ASSERT_EQ(AudioDeviceCreateIOProcID(d, &PlayAndRecord, &take, &id), 0);
        ASSERT_EQ(AudioDeviceStart(d, id), 0) << Logs();
        // A second of sound, the change there and back a second apart, a second after.
        auto heard = [&](size_t cycles)
        { return WaitUntil([&] { return take.cycleCount >= cycles || take.full; }); };
        ASSERT_TRUE(heard(150)) << "150 I/O cycles before the change\n" << Logs();
        ASSERT_EQ(other.ask("rate 48000"), "rate 00000000") << Logs();
        const size_t afterFirst = take.cycleCount;
        ASSERT_TRUE(heard(afterFirst + 100)) << "100 I/O cycles after the change to 48 kHz\n" << Logs();
        ASSERT_EQ(other.ask("rate 44100"), "rate 00000000") << Logs();
        const size_t afterSecond = take.cycleCount;
        ASSERT_TRUE(heard(afterSecond + 100)) << "100 I/O cycles after the change back\n" << Logs();
        ASSERT_EQ(AudioDeviceStop(d, id), 0);
        ASSERT_EQ(AudioDeviceDestroyIOProcID(d, id), 0);

        // The restarts show as a step back of the input's sample time.
        const size_t cycles = take.cycleCount;
        int restarts = 0;
        for (size_t c = 1; c < cycles; ++c)
            restarts += take.cycles[c].sampleTime < take.cycles[c - 1].sampleTime;
        EXPECT_EQ(restarts, 2) << "the engine restarted for each change";
        const Silences silences = SilencesOf(take, cycles);
        if (!silences.others.empty())
        {
            unclean += "run " + std::to_string(run) + ": silences away from the restarts" +
                       Listed(silences.others) + ", at the restarts" + Listed(silences.restarts) + "\n";
            continue;
        }
        ASSERT_EQ(silences.restarts.size(), 2u)
            << "sound back after each restart:" << Listed(silences.restarts) << "\n"
            << Logs();
        std::fprintf(stderr, "silences at the restarts:%s\n", Listed(silences.restarts).c_str());
        for (double g : silences.restarts)
            EXPECT_LE(g, kLongestRestartSilenceMs)
                << "silences at the restarts:" << Listed(silences.restarts);
        return;
    }
    FAIL() << "this machine gave no clean run in " << kRuns
           << " (silences where no restart was, from a loaded machine):\n"
           << unclean << Logs();
}
