// Client I/O of the sound system against the driver host program: IOProcs on the device's thread
// with their time stamps, and the errors of the calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "IOKitWire/IOKitMessage.h"
#include "LoopbackSignal.h"
#include "SoundSystemFixture.h"
#include "support/BoundedWait.h"
#include "support/TestPaths.h"
#include "support/SanitizerBuild.h"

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

// "" when the sample times an IOProc saw went on by whole cycles, the three positions together;
// otherwise the first cycle where they did not.
std::string GoesOn(Seen& seen)
{
    std::lock_guard<std::mutex> g(seen.lock);
    for (size_t i = 1; i < seen.now.size(); ++i)
    {
        const Float64 step = seen.now[i].mSampleTime - seen.now[i - 1].mSampleTime;
        if (step < seen.frames[i] || std::fmod(step, Float64(seen.frames[i])) != 0 ||
            seen.in[i].mSampleTime != seen.in[i - 1].mSampleTime + step ||
            seen.out[i].mSampleTime != seen.out[i - 1].mSampleTime + step)
            return "cycle " + std::to_string(i) + " at " + std::to_string(seen.now[i].mSampleTime) +
                   " after one at " + std::to_string(seen.now[i - 1].mSampleTime);
    }
    return "";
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

    // Cycles follow each other by whole buffers: one, or more when a machine too busy to keep up
    // skipped cycles (the device runs on the real clock).
    EXPECT_EQ(GoesOn(seen), "");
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

// A cycle's pace: host nanoseconds per frame between two of its time stamps.
double NsPerFrame(const AudioTimeStamp& a, const AudioTimeStamp& b)
{
    return double(int64_t(b.mHostTime - a.mHostTime)) / (b.mSampleTime - a.mSampleTime);
}

// Another program changes the device's rate under a running IOProc: the engine restarts (the
// driver pauses it and the family starts it again at a client's next I/O), the IOProc is called
// again at the new rate with its sample times going on from where they were, and the device's rate
// listeners hear of the change, to the new rate and back.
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
    Child other({testsupport::BuildPath(TEST_DRIVER_HOST_CLIENT), fSocket, "drive", "Orvo Karvo"}, fRuntime,
                fClientLog);
    ASSERT_TRUE(other.waitForLine("ready")) << other.seen << Logs();
    other.skipSeen();
    for (const Float64 rate : {48000.0, 44100.0})
    {
        SCOPED_TRACE(rate);
        const int heard = gRateChanges;
        ASSERT_EQ(other.ask("rate " + std::to_string(long(rate))), "rate 00000000") << Logs();
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                std::lock_guard<std::mutex> g(seen.lock);
                return std::fabs(NsPerFrame(seen.now.back(), seen.out.back()) * rate / 1e9 - 1) < 0.02;
            }))
            << "cycles of the restarted engine at " << rate << " Hz\n"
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
    EXPECT_EQ(GoesOn(seen), "");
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
        double nsPerFrame;    // the cycle's pace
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
                   .nsPerFrame = NsPerFrame(*inTime, *outTime),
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
        // Frames of a cycle follow its first frame's host time at the cycle's pace.
        for (UInt32 i = 0; i < y.frames; ++i)
        {
            const UInt64 at = y.hostTime + UInt64(double(i) * y.nsPerFrame);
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

// A restart at the other rate: the pace of cycle c is not the one before it (the rates are 8% apart).
bool RestartedAt(const Take& t, size_t c)
{
    return std::fabs(t.cycles[c].nsPerFrame / t.cycles[c - 1].nsPerFrame - 1) > 0.04;
}

// The silence of each restart (where the cycles' pace changes), in ms of host time: from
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
        if (RestartedAt(t, c))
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
// restart is bound by the stream start, which waits for the output's lock to the input: the first
// buffer boundary of 3072 frames (10 ms of lead-in and about 70 ms), after the streams' stop and
// preparation (a few ms, tens of ms on a busy machine); the sound system takes the new time base
// from the first time stamp, and its own output lead and input lag (about 70 ms) add to what the
// recording shows. The measured silences are printed. The device runs on the real clock; a run with
// silences of its own away from the changes (a machine too busy to keep up) is tried again, and a
// test that never gets a clean run says so. The bound leaves room for a busy machine: 150-200 ms is
// usual, up to 270 ms was seen with the machine's load at six times its cores, and a start whose
// early look at the input comes too late locks a buffer later (as all starts did before, up to
// 370 ms at that load). The thread checker runs the host and the sound system several times
// slower (490 ms was seen there under load): its tree gives the same bound three times the room, as
// it does the tests' hang guards.
#if defined(ORVO_THREAD_CHECKER)
constexpr double kLongestRestartSilenceMs = 3 * 400;
#else
constexpr double kLongestRestartSilenceMs = 400;
#endif

TEST_F(DeviceIO, ARateChangeDuringALoopbackPlaySilencesItOnceForEachRestartForNoLongerThanTheRestart)
{
    ASSERT_TRUE(Start({"Karvo"}, "", {"--loopback"})) << Logs();
    const AudioDeviceID d = Named("Orvo Karvo");
    ASSERT_NE(d, kAudioDeviceUnknown) << Logs();
    Child other({testsupport::BuildPath(TEST_DRIVER_HOST_CLIENT), fSocket, "drive", "Orvo Karvo"}, fRuntime,
                fClientLog);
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

        // The restarts show as a change of the cycles' pace; the sample times go on.
        const size_t cycles = take.cycleCount;
        int restarts = 0;
        for (size_t c = 1; c < cycles; ++c)
        {
            restarts += RestartedAt(take, c);
            ASSERT_GT(take.cycles[c].sampleTime, take.cycles[c - 1].sampleTime) << "cycle " << c;
        }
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

namespace
{
// The sound system's view of the engine's time stamps, held still on demand while the engine runs
// on: the status block it maps is a copy that a thread keeps equal to the engine's, except while
// held. Every other call goes to the host unchanged.
class HeldStamps : public IOKitTransport
{
public:
    explicit HeldStamps(std::shared_ptr<IOKitTransport> host) : fHost(std::move(host))
    {
        fCopier = std::thread(
            [this]
            {
                std::unique_lock<std::mutex> l(fLock);
                while (!fEnd)
                {
                    // The time first: a reader between the two sees the old loop.
                    for (size_t i = 0; !fHeld && i < fCopies.size(); ++i)
                    {
                        fCopies[i].to->time = fCopies[i].from->time;
                        fCopies[i].to->loops = fCopies[i].from->loops;
                    }
                    fWake.wait_for(l, std::chrono::microseconds(200));
                }
            });
    }
    ~HeldStamps() override
    {
        {
            std::lock_guard<std::mutex> g(fLock);
            fEnd = true;
        }
        fWake.notify_all();
        fCopier.join();
        for (const Copy& c : fCopies)
        {
            munmap(c.fromMap, c.length);
            munmap(c.toMap, c.length);
        }
    }
    void Hold(bool held)
    {
        std::lock_guard<std::mutex> g(fLock);
        fHeld = held;
    }

    bool call(const IOKitMessage& request, IOKitMessage& reply) override
    {
        if (!fHost->call(request, reply))
            return false;
        IOKitMessageReader q(request);
        uint32_t code = 0, handle = 0, type = 1;
        if (!q.u32(code) || code != kIOKitReqMapMemory || !q.u32(handle) || !q.u32(type) || type != 0)
            return true;
        IOKitMessageReader r(reply);
        uint32_t result = 0, options = 0;
        uint64_t length = 0, offset = 0;
        if (!r.u32(result) || result != 0 || !r.u32(options) || !r.u64(length) || !r.u64(offset) ||
            reply.fds.size() != 1 || length < sizeof(Status))
            return true;
        const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
        const uint64_t delta = offset % page;
        const size_t mapLength = size_t((delta + length + page - 1) / page * page);
        const int copy = memfd_create("held-stamps", MFD_CLOEXEC);
        void* from = mmap(nullptr, mapLength, PROT_READ, MAP_SHARED, reply.fds[0], off_t(offset - delta));
        void* to = copy >= 0 && ftruncate(copy, off_t(mapLength)) == 0
                       ? mmap(nullptr, mapLength, PROT_READ | PROT_WRITE, MAP_SHARED, copy, 0)
                       : MAP_FAILED;
        if (from == MAP_FAILED || to == MAP_FAILED)
        {
            ADD_FAILURE() << "the status block could not be copied";
            return true;
        }
        std::memcpy(static_cast<char*>(to) + delta, static_cast<char*>(from) + delta, length);
        {
            std::lock_guard<std::mutex> g(fLock);
            fCopies.push_back({reinterpret_cast<const volatile Status*>(static_cast<char*>(from) + delta),
                               reinterpret_cast<volatile Status*>(static_cast<char*>(to) + delta), from, to,
                               mapLength});
        }
        reply = IOKitMessage();
        IOKitMessageWriter w(reply);
        w.u32(result);
        w.u32(options);
        w.u64(length);
        w.u64(delta);
        reply.fds.push_back(copy);
        return true;
    }

private:
    struct Status // the start of the engine's status block
    {
        uint32_t version;
        uint32_t loops;
        uint64_t time;
    };
    struct Copy
    {
        const volatile Status* from;
        volatile Status* to;
        void* fromMap;
        void* toMap;
        size_t length;
    };
    const std::shared_ptr<IOKitTransport> fHost;
    std::mutex fLock;
    std::condition_variable fWake;
    std::vector<Copy> fCopies;
    bool fHeld = false, fEnd = false;
    std::thread fCopier;
};

// An IOProc that notes its cycles and sleeps on those the test asks for (a program that is late).
// It leaves a mark in its input buffer, which the engine's next input overwrites: a cycle that
// finds it was handed the last cycle's input again.
struct SlowSeen : Seen
{
    std::atomic<int> sleepAt{-1};
    int sleepMs = 0;
    int stale = 0;
};
constexpr float kInputMark = 12345.0f;

OSStatus NoteAndSleep(AudioDeviceID d, const AudioTimeStamp* now, const AudioBufferList* in,
                      const AudioTimeStamp* inTime, AudioBufferList* out, const AudioTimeStamp* outTime,
                      void* client)
{
    auto& s = *static_cast<SlowSeen*>(client);
    Note(d, now, in, inTime, out, outTime, client);
    auto* mark = in->mNumberBuffers && in->mBuffers[0].mDataByteSize
                     ? static_cast<float*>(in->mBuffers[0].mData)
                     : nullptr;
    if (mark)
    {
        s.stale += *mark == kInputMark;
        *mark = kInputMark;
    }
    if (s.calls == s.sleepAt)
        std::this_thread::sleep_for(std::chrono::milliseconds(s.sleepMs));
    return 0;
}
} // namespace

// The engine's time base jumps under a running IOProc: a cycle comes so late that the cycles skip
// ahead; the time stamps stand still for longer than the sound system waits for them and then
// move on to where the engine is; or the engine restarts at another rate while the sound system
// sees no time stamp, and then sees the new time base already past the old one's loop count. The
// IOProc's sample times never go back and go on by whole cycles, so the program sees every frame
// it missed as a jump; the log says what happened, and a restart at another rate is heard.
TEST_F(DeviceIO, SampleTimesGoOnByWholeCyclesWhenTheEnginesTimeJumps)
{
    struct Case
    {
        const char* name;
        int lateMs;    // one cycle this late
        int heldMs;    // the time stamps held still this long
        long rate = 0; // another program sets this rate while they are held: the engine restarts
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {.name = "a late cycle", .lateMs = 400, .heldMs = 0, .said = {"I/O cycle ran", "skipped ahead"}},
        {.name = "time stamps standing still",
         .lateMs = 0,
         .heldMs = 2600,
         .said = {"engine stands still (no time stamp for", "skipped ahead"}},
        // Short of the sound system's wait for a standing engine, and long enough for the new time
        // base to count more loops than the old one had: only its time stamps show the restart.
        {.name = "a restart while the time stamps are held still",
         .lateMs = 0,
         .heldMs = 1800,
         .rate = 44100,
         .said = {"engine refused the I/O of", "engine started again"}},
    };
    ASSERT_TRUE(Start({"Karvo"}, "")) << Logs();
    auto held = std::make_shared<HeldStamps>(IOKitGetTransport());
    IOKitSetTransport(held);
    const AudioDeviceID d = Named("Orvo Karvo");
    ASSERT_NE(d, kAudioDeviceUnknown) << Logs();
    const Float64 rate = 48000;
    ASSERT_EQ(AudioDeviceSetProperty(d, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate, sizeof rate,
                                     &rate),
              0);
    Child other({testsupport::BuildPath(TEST_DRIVER_HOST_CLIENT), fSocket, "drive", "Orvo Karvo"}, fRuntime,
                fClientLog);
    ASSERT_TRUE(other.waitForLine("ready")) << other.seen << Logs();
    other.skipSeen();
    ASSERT_EQ(AudioDeviceAddPropertyListener(d, 0, false, kAudioDevicePropertyNominalSampleRate,
                                             &CountRateChanges, nullptr),
              0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case from an engine that starts with it: its loops count from 0.
        ASSERT_TRUE(WaitUntil([&] { return Running(d) == 0; })) << "the device to stop running";
        SlowSeen seen;
        seen.sleepAt = c.lateMs ? 20 : -1;
        seen.sleepMs = c.lateMs;
        AudioDeviceIOProcID id = nullptr;
        ASSERT_EQ(AudioDeviceCreateIOProcID(d, &NoteAndSleep, &seen, &id), 0);
        testing::internal::CaptureStderr();
        ASSERT_EQ(AudioDeviceStart(d, id), 0) << Logs();
        const bool started = WaitUntil([&] { return seen.calls >= 40; });
        const int heard = gRateChanges;
        if (c.heldMs)
        {
            held->Hold(true);
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.heldMs);
            if (c.rate)
            {
                EXPECT_EQ(other.ask("rate " + std::to_string(c.rate)), "rate 00000000") << Logs();
            }
            std::this_thread::sleep_until(end);
            held->Hold(false);
        }
        const int before = seen.calls;
        const bool after = WaitUntil([&] { return seen.calls >= before + 40; });
        if (c.rate)
        {
            EXPECT_TRUE(WaitUntil([&] { return gRateChanges > heard; })) << "the rate change heard";
        }
        EXPECT_EQ(AudioDeviceStop(d, id), 0);
        EXPECT_EQ(AudioDeviceDestroyIOProcID(d, id), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(started && after) << "40 I/O cycles before and after\n" << said << Logs();
        EXPECT_EQ(GoesOn(seen), "") << said << Logs();
        EXPECT_EQ(seen.stale, 0) << "cycles handed the input of the cycle before";
        std::lock_guard<std::mutex> g(seen.lock);
        Float64 jumped = 0;
        for (size_t i = 1; i < seen.now.size(); ++i)
            jumped += seen.now[i].mSampleTime - seen.now[i - 1].mSampleTime - seen.frames[i];
        EXPECT_GE(jumped, std::max(c.lateMs, c.heldMs - 2000) * rate / 1000 * 0.9)
            << "frames skipped, seen as jumps";
        for (const std::string& words : c.said)
            EXPECT_NE(said.find(words), std::string::npos) << words << " in:\n" << said;
        if (c.rate)
        {
            EXPECT_NEAR(NsPerFrame(seen.now.back(), seen.out.back()) * double(c.rate) / 1e9, 1, 0.02)
                << "the last cycles at the new rate";
        }
    }
    AudioDeviceRemovePropertyListener(d, 0, false, kAudioDevicePropertyNominalSampleRate, &CountRateChanges);
    EXPECT_EQ(other.ask("close"), "closed 00000000");
}
