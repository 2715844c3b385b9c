// Engine slaving: the measurement of a master engine's buffer periods, the return to idle on
// faults, clock loops between engines, and a slave whose buffers follow a master that runs fast.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include "audio/IOAudioControl.h"
#include "audio/IOAudioEngine.h"
#include "engine/EngineSlave.h"
#include "libkern/OSNumber.h"
#include "workloop/IOCommandGate.h"
#include "workloop/IOWorkLoop.h"

namespace
{
// An engine whose state, geometry and time stamps the test sets.
class FakeEngine : public IOAudioEngine
{
    OSDeclareDefaultStructors(FakeEngine)

public:
    static FakeEngine* Make(UInt32 frames = 512, UInt32 rate = 48000)
    {
        auto* e = new FakeEngine;
        if (!e->init(nullptr))
            return nullptr;
        // A work loop and gate of its own, as a started engine has them.
        e->workLoop = IOWorkLoop::workLoop();
        e->commandGate = IOCommandGate::commandGate(e);
        if (!e->workLoop || !e->commandGate ||
            e->workLoop->addEventSource(e->commandGate) != kIOReturnSuccess)
            return nullptr;
        e->SetGeometry(frames, rate);
        e->Run(true);
        return e;
    }
    void SetGeometry(UInt32 frames, UInt32 rate)
    {
        IOAudioSampleRate r{rate, 0};
        setSampleRate(&r);
        setNumSampleFramesPerBuffer(frames);
    }
    void Run(bool on) { setState(on ? kIOAudioEngineRunning : kIOAudioEngineStopped); }
    // A buffer began at t (ns); loops: the loop count to publish.
    void Buffer(UInt32 loops, UInt64 t)
    {
        status->fCurrentLoopCount = loops;
        takeTimeStamp(false, &t);
    }
    IOReturn performAudioEngineStart() override { return kIOReturnSuccess; }
    IOReturn performAudioEngineStop() override { return kIOReturnSuccess; }
    UInt32 getCurrentSampleFrame() override { return 0; }
};

OSDefineMetaClassAndStructors(FakeEngine, IOAudioEngine)

struct EngineRef
{
    FakeEngine* e;
    explicit EngineRef(FakeEngine* engine) : e(engine) {}
    ~EngineRef()
    {
        if (e)
            e->release();
    }
};

constexpr UInt64 kExpected = 512ull * 1'000'000'000 / 48000; // 10,666,666 ns

// A master publishing one buffer per poll with the given periods (ns), the slave polled after each.
struct PollFixture
{
    EngineRef own{FakeEngine::Make()};
    EngineRef master{FakeEngine::Make()};
    EngineSlave slave{own.e};
    UInt32 loops = 100;
    UInt64 t = 5'000'000'000;

    PollFixture() { slave.SetMaster(master.e); }
    void Poll(SInt64 period)
    {
        ++loops;
        t += UInt64(SInt64(kExpected) + period);
        master.e->Buffer(loops, t);
        slave.PollSlave();
    }
};

TEST(EngineSlave, ConstantPeriodTracksAfterSevenPolls)
{
    PollFixture f;
    for (int i = 0; i < 6; ++i)
    {
        f.Poll(0);
        EXPECT_NE(f.slave.GetState(), EngineSlave::kTracking) << "poll " << i + 1;
    }
    f.Poll(0);
    EXPECT_EQ(f.slave.GetState(), EngineSlave::kTracking);
    EXPECT_EQ(f.slave.GetExpectedPeriod(), kExpected);
    for (int i = 0; i < 20; ++i)
    {
        f.Poll(0);
        EXPECT_EQ(f.slave.GetSlavePeriod(), SInt64(kExpected));
    }
}

TEST(EngineSlave, LongerPeriodIsTakenOverWithoutTransient)
{
    PollFixture f;
    for (int i = 0; i < 7; ++i)
        f.Poll(100'000);
    ASSERT_EQ(f.slave.GetState(), EngineSlave::kTracking);
    EXPECT_EQ(f.slave.GetSlavePeriod(), SInt64(kExpected) + 100'000);
    for (int i = 0; i < 200; ++i)
    {
        f.Poll(100'000);
        // Both filters have a DC gain of 1 within 0.002 %: the rate filter starts at the average.
        EXPECT_NEAR(double(f.slave.GetSlavePeriod()), double(kExpected + 100'000), 100'000 * 0.0003 + 2)
            << "poll " << i;
    }
}

TEST(EngineSlave, FaultsReturnToIdle)
{
    struct Case
    {
        const char* name;
        void (*fault)(PollFixture&);
    };
    const Case cases[] = {
        {.name = "eight period jumps",
         .fault =
             [](PollFixture& f)
         {
             for (int i = 0; i < 7; ++i)
             {
                 f.Poll(i % 2 ? 200'000 : -200'000);
                 ASSERT_EQ(f.slave.GetState(), EngineSlave::kTracking) << "jump " << i + 1;
             }
             f.Poll(200'000);
         }},
        {.name = "phase lag of 2.1 ms",
         .fault =
             [](PollFixture& f)
         {
             // One buffer 2.1 ms late. The periods around it count as jumps (fewer than
             // eight) while the average settles; the first period taken as normal finds the
             // master 2.1 ms behind the prediction.
             f.Poll(2'100'000);
             for (int i = 0; i < 6 && f.slave.GetState() == EngineSlave::kTracking; ++i)
                 f.Poll(0);
         }},
        {.name = "master restarts",
         .fault =
             [](PollFixture& f)
         {
             f.loops = 3;
             f.Poll(0);
         }},
        {.name = "master stops",
         .fault =
             [](PollFixture& f)
         {
             f.master.e->Run(false);
             f.Poll(0);
         }},
        {.name = "master buffer size changes",
         .fault =
             [](PollFixture& f)
         {
             f.master.e->Run(false);
             f.master.e->SetGeometry(256, 48000);
             f.master.e->Run(true);
             f.Poll(0);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PollFixture f;
        for (int i = 0; i < 10; ++i)
            f.Poll(0);
        ASSERT_EQ(f.slave.GetState(), EngineSlave::kTracking);
        c.fault(f);
        EXPECT_EQ(f.slave.GetState(), EngineSlave::kIdle);
    }
    // After a restart the new count is recorded: the next poll already averages.
    PollFixture f;
    for (int i = 0; i < 10; ++i)
        f.Poll(0);
    f.loops = 3;
    f.Poll(0);
    f.master.e->Run(true);
    f.Poll(0);
    EXPECT_EQ(f.slave.GetState(), EngineSlave::kAveraging);
}

// A clock-source control ('clck') whose change handler re-runs the engine's own loop check, as
// the engine's clock-source selector does.
struct ClockControl
{
    EngineSlave& slave;
    IOAudioControl* control = nullptr;
    int runs = 0;

    ClockControl(IOAudioEngine* engine, EngineSlave& s) : slave(s)
    {
        control = new IOAudioControl;
        OSNumber* value = OSNumber::withNumber(0ull, 32);
        if (!control->init(0x736C6374 /* 'slct' */, value, 0, nullptr, 0, 0x636C636B /* 'clck' */))
            ADD_FAILURE() << "control init";
        value->release();
        control->setValueChangeHandler(Changed, reinterpret_cast<OSObject*>(this));
        engine->addDefaultAudioControl(control);
    }
    ~ClockControl()
    {
        if (IOAudioEngine* e = control->getAudioEngine())
            e->removeDefaultAudioControl(control);
        control->release();
    }
    static IOReturn Changed(OSObject* target, IOAudioControl*, SInt32, SInt32)
    {
        auto* self = reinterpret_cast<ClockControl*>(target);
        ++self->runs;
        self->slave.CheckForClockLoop();
        return kIOReturnSuccess;
    }
};

TEST(EngineSlave, ClockLoopIsFoundByTheEngineAtTheLowerAddress)
{
    EngineRef a{FakeEngine::Make()};
    EngineRef b{FakeEngine::Make()};
    EngineRef c{FakeEngine::Make()};
    FakeEngine* low = std::min(a.e, b.e);
    FakeEngine* high = std::max(a.e, b.e);
    EngineSlave lowSlave(low);
    EngineSlave highSlave(high);
    lowSlave.SetMaster(high);
    EXPECT_FALSE(lowSlave.IsLoopDetected());
    EXPECT_EQ(low->getProperty(kMasterProperty), high);
    ClockControl lowClock(low, lowSlave);
    ClockControl highClock(high, highSlave);
    highSlave.SetMaster(low); // closes the loop: the high engine has the low one check again
    EXPECT_FALSE(highSlave.IsLoopDetected());
    EXPECT_EQ(lowClock.runs, 1);
    EXPECT_EQ(highClock.runs, 0);
    EXPECT_TRUE(lowSlave.IsLoopDetected());
    // A looped slave does not follow: its polls do nothing.
    high->Buffer(1, 1000);
    lowSlave.PollSlave();
    EXPECT_EQ(lowSlave.GetState(), EngineSlave::kIdle);
    // Breaking the loop clears the detection; a chain without a loop reports none.
    highSlave.SetMaster(c.e); // the old master (low) checks again and finds no loop
    EXPECT_EQ(lowClock.runs, 2);
    EXPECT_FALSE(lowSlave.IsLoopDetected());
    EXPECT_FALSE(highSlave.IsLoopDetected());
    highSlave.SetMaster(nullptr);
    EXPECT_EQ(high->getProperty(kMasterProperty), nullptr);
}

// An engine that follows a loop of higher engines without being in it: its check ends and finds
// no loop of its own, and the loop's lowest engine keeps its finding. The check runs on a thread of
// its own so that a walk round the loop fails the test instead of hanging it.
TEST(EngineSlave, AnEngineFollowingALoopOfHigherEnginesFindsNoLoopOfItsOwn)
{
    EngineRef a{FakeEngine::Make()};
    EngineRef b{FakeEngine::Make()};
    EngineRef c{FakeEngine::Make()};
    std::vector<FakeEngine*> byAddress{a.e, b.e, c.e};
    std::sort(byAddress.begin(), byAddress.end());
    FakeEngine* low = byAddress[0];
    FakeEngine* mid = byAddress[1];
    FakeEngine* high = byAddress[2];
    EngineSlave lowSlave(low);
    EngineSlave midSlave(mid);
    EngineSlave highSlave(high);
    ClockControl lowClock(low, lowSlave);
    ClockControl midClock(mid, midSlave);
    ClockControl highClock(high, highSlave);
    midSlave.SetMaster(high);
    highSlave.SetMaster(mid);
    ASSERT_TRUE(midSlave.IsLoopDetected());
    ASSERT_FALSE(highSlave.IsLoopDetected());

    std::future<void> check = std::async(std::launch::async, [&] { lowSlave.SetMaster(mid); });
    if (check.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    {
        std::fprintf(stderr, "the low engine's clock-loop check did not end within 30 s\n");
        std::_Exit(1);
    }
    EXPECT_FALSE(lowSlave.IsLoopDetected());
    EXPECT_TRUE(midSlave.IsLoopDetected());
    EXPECT_EQ(low->getProperty(kMasterProperty), mid);
    // The low engine's own checks run again when its clock control flushes: still none.
    lowSlave.CheckForClockLoop();
    EXPECT_FALSE(lowSlave.IsLoopDetected());
    lowSlave.SetMaster(nullptr);
    highSlave.SetMaster(nullptr);
    midSlave.SetMaster(nullptr);
}

// A master running 100 ppm fast with jitter in its time stamps; the slave schedules each of its
// buffers at the time AdvanceTime gives. After settling the slave's buffers come at the master's
// rate and keep their phase to the master's buffers.
TEST(EngineSlave, SlaveConvergesOnAFastMaster)
{
    EngineRef own{FakeEngine::Make()};
    EngineRef master{FakeEngine::Make()};
    EngineSlave slave(own.e);
    slave.SetMaster(master.e);

    const double masterPeriod = double(kExpected) / (1 + 100e-6);
    const double start = 1e9;
    UInt32 masterLoops = 0;
    double nextMaster = start;
    UInt64 nextSlave = UInt64(start + 3'000'000);
    std::vector<double> slaveTimes;
    unsigned seed = 1;
    auto jitter = [&seed]()
    {
        seed = seed * 1103515245 + 12345;
        return double(int((seed >> 16) % 40001) - 20000); // +-20 us
    };
    const double end = start + 60e9;
    while (double(nextSlave) < end)
    {
        if (nextMaster <= double(nextSlave))
        {
            master.e->Buffer(++masterLoops, UInt64(nextMaster + jitter()));
            nextMaster = start + masterPeriod * masterLoops;
            continue;
        }
        const UInt64 now = nextSlave;
        slaveTimes.push_back(double(now));
        slave.PollSlave();
        nextSlave = slave.AdvanceTime(now, 512, 48000, false);
        ASSERT_GT(nextSlave, now);
    }
    ASSERT_EQ(slave.GetState(), EngineSlave::kTracking);
    // Average slave period over the last 20 s.
    const size_t n = slaveTimes.size();
    const size_t window = size_t(20e9 / masterPeriod);
    ASSERT_GT(n, window + 1);
    const double average = (slaveTimes[n - 1] - slaveTimes[n - 1 - window]) / double(window);
    EXPECT_NEAR(average / masterPeriod, 1.0, 5e-6) << average << " vs " << masterPeriod;
    // The phase to the master's buffers stays within a small part of a buffer.
    double worst = 0;
    for (size_t i = n - window; i < n; ++i)
    {
        const double phase = std::fmod(slaveTimes[i] - start, masterPeriod);
        const double p = std::min(phase, masterPeriod - phase);
        worst = std::max(worst, std::abs(p - std::fmod(slaveTimes[n - window] - start, masterPeriod)));
    }
    EXPECT_LT(worst, 0.1 * masterPeriod);
}
} // namespace
