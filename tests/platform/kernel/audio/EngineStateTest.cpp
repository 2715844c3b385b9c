#include "AudioFamilyFixture.h"

#include <atomic>
#include <thread>

#include "libkern/OSContainers.h"

using namespace audiotest;

namespace
{
using Lines = std::vector<std::string>;

UInt32 NumberProperty(IORegistryEntry* e, const char* key)
{
    auto* n = OSDynamicCast(OSNumber, e->getProperty(key));
    return n ? n->unsigned32BitValue() : 0xFFFFFFFF;
}

OSDictionary* RateFormat(UInt32 channels, UInt32 rate)
{
    const IOAudioStreamFormat f = FloatFormat(channels);
    OSDictionary* d = IOAudioStream::createDictionaryFromFormat(&f, nullptr);
    const IOAudioSampleRate r{rate, 0};
    OSDictionary* rd = IOAudioEngine::createDictionaryFromSampleRate(&r);
    d->setObject(kIOAudioSampleRateKey, rd);
    rd->release();
    return d;
}

IOReturn SetStreamFormat(IOAudioStream* s, OSDictionary* format)
{
    OSDictionary* props = OSDictionary::withCapacity(1);
    props->setObject(kIOAudioStreamFormatKey, format);
    IOReturn r = s->setProperties(props);
    props->release();
    format->release();
    return r;
}
} // namespace

using EngineStateTest = AudioFamilyTest;

TEST_F(EngineStateTest, FirstActiveClientStartsAndLastStopsAtThePositionReached)
{
    EXPECT_EQ(NumberProperty(fEngine, kIOAudioEngineStateKey), 0u);
    RecordingUserClient* a = fEngine->NewClient();
    RecordingUserClient* b = fEngine->NewClient();
    ASSERT_TRUE(a && b);

    EXPECT_EQ(a->startClient(), kIOReturnSuccess);
    EXPECT_EQ(b->startClient(), kIOReturnSuccess);
    EXPECT_EQ(fLog.Take(), (Lines{"device starting", "power 1->2", "performStart"})); // once, for the first
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineRunning);
    EXPECT_EQ(NumberProperty(fEngine, kIOAudioEngineNumActiveUserClientsKey), 2u);

    // The last client leaves: the engine runs on until the family's timer sees the position
    // where the clients stopped (nothing was written, so the current one).
    EXPECT_EQ(a->stopClient(), kIOReturnSuccess);
    EXPECT_EQ(b->stopClient(), kIOReturnSuccess);
    EXPECT_EQ(fEngine->decrementActiveUserClients(), kIOReturnSuccess); // unbalanced: no underflow
    EXPECT_EQ(fEngine->getNumActiveUserClients(), 0u);
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineRunning);
    MachineClock::Advance(3 * kMs);
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineStopped);
    EXPECT_EQ(fLog.Take(), (Lines{"performStop", "power 2->1", "device stopped"}));
    EXPECT_EQ(NumberProperty(fEngine, kIOAudioEngineStateKey), 0u);

    a->clientClose();
    b->clientClose();
    a->release();
    b->release();
}

TEST_F(EngineStateTest, FailedStartLeavesTheClientInactiveAndTheEngineStopped)
{
    fEngine->fStartResult = kIOReturnOffline;
    RecordingUserClient* c = fEngine->NewClient();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->startClient(), kIOReturnOffline);
    EXPECT_FALSE(c->isClientActive());
    EXPECT_EQ(fEngine->getNumActiveUserClients(), 0u);
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineStopped);
    EXPECT_EQ(fLog.Take(),
              (Lines{"device starting", "power 1->2", "performStart", "power 2->1", "device stopped"}));
    c->clientClose();
    c->release();
}

// A format change from the sound system: the family pauses the running engine, runs the change
// inside a configuration change, sets the rate, completes and resumes; the next audio I/O starts
// the engine again.
TEST_F(EngineStateTest, FormatChangeFromClientPausesAroundTheChangeAndIORestarts)
{
    RecordingUserClient* c = fEngine->NewClient();
    ASSERT_EQ(c->startClient(), kIOReturnSuccess);
    float buf[kFrames * kChannels] = {};
    ASSERT_EQ(c->registerClientBuffer(fEngine->fOut, buf, sizeof buf, 0), kIOReturnSuccess);
    fLog.Take();

    EXPECT_EQ(SetStreamFormat(fEngine->fOut, RateFormat(2, 44100)), kIOReturnSuccess);
    EXPECT_EQ(fLog.Take(), (Lines{"pause", "performStop", "power 2->1", "device stopped",
                                  "performFormatChange out ch2 rate 44100 in-change paused",
                                  "setSampleRate 44100", "format notification Out", "resume"}));
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineResumed);
    EXPECT_FALSE(fEngine->getConfigurationChangeInProgress());
    EXPECT_EQ(fEngine->getSampleRate()->whole, 44100u);

    EXPECT_EQ(c->performClientIO(0, 0, false, 0, 0, 0), kIOReturnSuccess);
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineRunning);
    Lines after = fLog.Take();
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(Lines(after.begin(), after.begin() + 3),
              (Lines{"device starting", "power 1->2", "performStart"}));

    c->clientClose();
    c->release();
}

// A driver's quiet change: it pauses and begins the change itself. The family's format calls
// inside it neither pause nor complete; client I/O waits until the driver completes and resumes.
TEST_F(EngineStateTest, DriverConfigurationChangeHoldsClientIOUntilComplete)
{
    RecordingUserClient* c = fEngine->NewClient();
    ASSERT_EQ(c->startClient(), kIOReturnSuccess);
    float buf[kFrames * kChannels] = {};
    ASSERT_EQ(c->registerClientBuffer(fEngine->fIn, buf, sizeof buf, 0), kIOReturnSuccess);
    fLog.Take();

    fEngine->pauseAudioEngine();
    fEngine->beginConfigurationChange();
    const IOAudioStreamFormat f = FloatFormat(2);
    OSDictionary* plain = IOAudioStream::createDictionaryFromFormat(&f, nullptr);
    EXPECT_EQ(fEngine->fIn->setFormat(plain), kIOReturnSuccess);
    plain->release();
    EXPECT_TRUE(fEngine->getConfigurationChangeInProgress());
    EXPECT_EQ(c->performClientIO(0, 0, true, 0, 0, 0), kIOReturnNotReady);
    fEngine->resumeAudioEngine();
    EXPECT_EQ(c->performClientIO(0, 0, true, 0, 0, 0), kIOReturnNotReady); // still inside the change
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineResumed);
    fEngine->completeConfigurationChange();
    EXPECT_EQ(fLog.Take(), (Lines{"pause", "performStop", "power 2->1", "device stopped",
                                  "performFormatChange in ch2 rate none in-change paused", "resume",
                                  "format notification In"}));

    EXPECT_EQ(c->performClientIO(0, 0, true, 0, 0, 0), kIOReturnSuccess);
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineRunning);
    c->clientClose();
    c->release();
}

TEST_F(EngineStateTest, StopPositionPastTheBufferEndWrapsIntoTheNextLoop)
{
    struct Case
    {
        IOAudioEnginePosition given;
        IOAudioEnginePosition kept;
    };
    const Case cases[] = {
        {{100, 2}, {100, 2}},         {{kFrames - 1, 7}, {kFrames - 1, 7}}, {{kFrames, 0}, {0, 1}},
        {{kFrames + 30, 1}, {30, 2}}, {{3 * kFrames + 5, 0}, {5, 3}},
    };
    for (const Case& c : cases)
    {
        IOAudioEnginePosition p = c.given;
        fEngine->stopEngineAtPosition(&p);
        IOAudioEnginePosition kept{};
        ASSERT_TRUE(fEngine->getStopPosition(&kept));
        EXPECT_EQ(kept.fSampleFrame, c.kept.fSampleFrame) << c.given.fSampleFrame;
        EXPECT_EQ(kept.fLoopCount, c.kept.fLoopCount) << c.given.fSampleFrame;
    }
    fEngine->stopEngineAtPosition(nullptr);
    EXPECT_FALSE(fEngine->getStopPosition(nullptr));
}

TEST_F(EngineStateTest, EngineStopsOnlyWhenTheWrappedPositionIsReached)
{
    ASSERT_EQ(fEngine->incrementActiveUserClients(), kIOReturnSuccess);
    ASSERT_EQ(fEngine->decrementActiveUserClients(), kIOReturnSuccess);
    // Frame 720 of loop 0 is frame 240 of loop 1: 15 ms after the start.
    IOAudioEnginePosition p{kFrames + 240, 0};
    fEngine->stopEngineAtPosition(&p);
    MachineClock::Advance(12 * kMs);
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineRunning);
    MachineClock::Advance(3 * kMs);
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineStopped);
}

// The last client may leave while a driver's change has the engine paused, after it resumed but
// before anything restarted it, or while it runs on to its stop position and a change pauses it
// before that position. No client is left to start it again, so it must end up stopped, stay
// stopped, and start again for the next client.
TEST_F(EngineStateTest, LastClientLeavingAroundAPauseLeavesTheEngineStopped)
{
    struct Case
    {
        const char* name;
        bool leaveWhilePaused;  // the client leaves between pause and resume
        bool leaveWhileResumed; // ... between resume and a restart
        bool leaveWhileRunning; // ... before the pause (the engine runs on to its stop position)
    };
    const Case cases[] = {
        {.name = "paused", .leaveWhilePaused = true, .leaveWhileResumed = false, .leaveWhileRunning = false},
        {.name = "resumed", .leaveWhilePaused = false, .leaveWhileResumed = true, .leaveWhileRunning = false},
        {.name = "running on to its stop position",
         .leaveWhilePaused = false,
         .leaveWhileResumed = false,
         .leaveWhileRunning = true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(fEngine->incrementActiveUserClients(), kIOReturnSuccess);
        ASSERT_EQ(fEngine->getState(), kIOAudioEngineRunning);
        if (c.leaveWhileRunning)
        {
            EXPECT_EQ(fEngine->decrementActiveUserClients(), kIOReturnSuccess);
        }
        fEngine->pauseAudioEngine();
        fEngine->beginConfigurationChange();
        if (c.leaveWhilePaused)
        {
            EXPECT_EQ(fEngine->decrementActiveUserClients(), kIOReturnSuccess);
        }
        fEngine->completeConfigurationChange();
        fEngine->resumeAudioEngine();
        if (c.leaveWhileResumed)
        {
            EXPECT_EQ(fEngine->decrementActiveUserClients(), kIOReturnSuccess);
        }

        EXPECT_EQ(fEngine->getNumActiveUserClients(), 0u);
        MachineClock::Advance(50 * kMs);
        EXPECT_EQ(fEngine->getState(), kIOAudioEngineStopped);
        EXPECT_EQ(NumberProperty(fEngine, kIOAudioEngineStateKey), 0u);

        fLog.Take();
        ASSERT_EQ(fEngine->incrementActiveUserClients(), kIOReturnSuccess);
        EXPECT_EQ(fEngine->getState(), kIOAudioEngineRunning) << "the next client starts it";
        EXPECT_EQ(fLog.Take(), (Lines{"device starting", "power 1->2", "performStart"}));
        ASSERT_EQ(fEngine->decrementActiveUserClients(), kIOReturnSuccess);
        MachineClock::Advance(50 * kMs);
        ASSERT_EQ(fEngine->getState(), kIOAudioEngineStopped);
        fLog.Take();
    }
}

TEST_F(EngineStateTest, SleepPausesRunningEnginesAndWakeResumesThem)
{
    ASSERT_EQ(fEngine->incrementActiveUserClients(), kIOReturnSuccess);
    fLog.Take();
    fDevice->setPowerState(0, fDevice);
    EXPECT_EQ(fEngine->getState(), kIOAudioEnginePaused);
    EXPECT_EQ(fDevice->getPowerState(), kIOAudioDeviceSleep);
    EXPECT_EQ(fLog.Take(), (Lines{"pause", "performStop", "power 2->1", "device stopped", "power 1->0"}));
    fDevice->setPowerState(0, fDevice); // already asleep
    EXPECT_TRUE(fLog.Take().empty());

    fDevice->setPowerState(1, fDevice);
    EXPECT_EQ(fLog.Take(), (Lines{"power 0->1", "resume"}));
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineResumed);
    EXPECT_EQ(fDevice->getPowerState(), kIOAudioDeviceIdle);
}

TEST_F(EngineStateTest, DeviceIdentityAndEngineRegistration)
{
    fDevice->setManufacturerName("Maker");
    fDevice->setDeviceTransportType(kIOAudioDeviceTransportTypeFireWire);
    auto* name = OSDynamicCast(OSString, fDevice->getProperty(kIOAudioDeviceNameKey));
    ASSERT_TRUE(name);
    EXPECT_STREQ(name->getCStringNoCopy(), "Tiny");
    EXPECT_EQ(NumberProperty(fDevice, kIOAudioDeviceTransportTypeKey),
              UInt32(kIOAudioDeviceTransportTypeFireWire));
    EXPECT_EQ(fDevice->getNumAudioEngines(), 1u);
    EXPECT_TRUE(fEngine->isRegistered());
    auto* id = OSDynamicCast(OSString, fEngine->getProperty(kIOAudioEngineGlobalUniqueIDKey));
    ASSERT_TRUE(id);
    EXPECT_EQ(std::string(id->getCStringNoCopy()).rfind("TinyEngine:", 0), 0u);
    EXPECT_EQ(fEngine->getWorkLoop(), fDevice->getWorkLoop());
    EXPECT_EQ(fEngine->getAudioStream(kIOAudioStreamDirectionOutput, 1), fEngine->fOut);
    EXPECT_EQ(fEngine->getAudioStream(kIOAudioStreamDirectionInput, 2), fEngine->fIn); // inside the stream
    EXPECT_EQ(fEngine->getAudioStream(kIOAudioStreamDirectionInput, 3), nullptr);
}

namespace
{
std::vector<std::string>* gTimerLog;
void TimerA(OSObject*, IOAudioDevice* d)
{
    gTimerLog->push_back("a@" + std::to_string((MachineClock::NowNs() - kStart) / kMs) +
                         (d->getWorkLoop()->inGate() ? "" : " off-gate"));
}
void TimerB(OSObject*, IOAudioDevice*)
{
    gTimerLog->push_back("b@" + std::to_string((MachineClock::NowNs() - kStart) / kMs));
}
} // namespace

// Timer events share one timer at the shortest interval of those registered.
TEST_F(EngineStateTest, DeviceTimerEventsRunAtTheShortestInterval)
{
    std::vector<std::string> log;
    gTimerLog = &log;
    OSObject* a = new OSObject;
    OSObject* b = new OSObject;
    EXPECT_EQ(fDevice->addTimerEvent(a, TimerA, 4 * kMs), kIOReturnSuccess);
    EXPECT_EQ(fDevice->addTimerEvent(b, TimerB, 3 * kMs), kIOReturnSuccess);
    EXPECT_EQ(fDevice->addTimerEvent(b, TimerB, 0), kIOReturnBadArgument);
    MachineClock::Advance(6 * kMs);
    EXPECT_EQ(log, (std::vector<std::string>{"a@3", "b@3", "a@6", "b@6"}));
    log.clear();
    fDevice->removeTimerEvent(b);
    MachineClock::Advance(8 * kMs); // from 6 ms: a's own interval now
    EXPECT_EQ(log, (std::vector<std::string>{"a@10", "a@14"}));
    fDevice->removeAllTimerEvents();
    log.clear();
    MachineClock::Advance(10 * kMs);
    EXPECT_TRUE(log.empty());
    a->release();
    b->release();
}

// A program reads the loop count and its time stamp from the mapped status block while the driver
// writes them, as the sound system does (count, time, then both again, taken when they agree):
// every pair it takes is one the driver wrote, never a new count with the time of the loop before.
TEST_F(EngineStateTest, AProgramReadingTheStatusBlockNeverTakesAHalfWrittenLoop)
{
    const IOAudioEngineStatus* status = fEngine->getStatus();
    ASSERT_NE(status, nullptr);
    fEngine->resetStatusBuffer();
    constexpr UInt32 kLoops = 300000;
    constexpr AbsoluteTime kBase = 5'000'000'000ull, kLoop = 10 * kMs;
    std::atomic<bool> done{false};
    std::thread driver(
        [&]
        {
            for (UInt32 n = 1; n <= kLoops; ++n)
            {
                AbsoluteTime t = kBase + n * kLoop;
                fEngine->takeTimeStamp(true, &t);
            }
            done.store(true);
        });
    UInt64 taken = 0, torn = 0;
    while (!done.load())
    {
        const UInt32 a = status->fCurrentLoopCount;
        const UInt64 t = status->fLastLoopTime;
        std::atomic_thread_fence(std::memory_order_acquire);
        const UInt32 b = status->fCurrentLoopCount;
        const UInt64 t2 = status->fLastLoopTime;
        if (a != b || t != t2 || t == 0)
            continue;
        ++taken;
        if (t != kBase + a * kLoop)
            ++torn;
    }
    driver.join();
    EXPECT_EQ(torn, 0u) << "of " << taken << " pairs taken";
    UInt32 loops = 0;
    AbsoluteTime last = 0;
    ASSERT_TRUE(fEngine->getLoopCountAndTimeStamp(&loops, &last));
    EXPECT_EQ(loops, kLoops);
    EXPECT_EQ(last, kBase + kLoops * kLoop);
}
