#include "EngineFixture.h"

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio/IOAudioControl.h"
#include "clock/MachineClock.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/OSContainers.h"
#include "libkern/version.h"
#include "support/TestHelpers.h"
#include "support/KernelLogCapture.h"
#include "engine/com_orvo_driver_FWA_EngineUC.h"
#include "engine/com_orvo_driver_FWA_UserClient.h"
#include "workloop/IOLib.h"
#include "workloop/MachTime.h"

using namespace enginetest;

namespace
{
struct StreamView
{
    bool available;
    UInt32 channels;
    UInt32 channelNumber;
};

UInt32 Number(IORegistryEntry* e, const char* key)
{
    auto* n = OSDynamicCast(OSNumber, e->getProperty(key));
    return n ? n->unsigned32BitValue() : 0xFFFFFFFF;
}

UInt32 Word(IOBufferMemoryDescriptor* b, UInt32 offset)
{
    UInt32 v = 0;
    std::memcpy(&v, static_cast<UInt8*>(b->getBytesNoCopy()) + offset, 4);
    return v;
}

// Level controls of the engine, by channel ID.
std::map<UInt32, IOAudioLevelControl*> VolumeControls(IOAudioEngine* engine)
{
    std::map<UInt32, IOAudioLevelControl*> out;
    OSArray* all = engine->copyDefaultAudioControls();
    for (unsigned int i = 0; all && i < all->getCount(); ++i)
        if (auto* c = OSDynamicCast(IOAudioLevelControl, all->getObject(i)))
            out[c->getChannelID()] = c;
    OSSafeRelease(all);
    return out;
}

class KernelVersion
{
public:
    KernelVersion(int major, int minor) : fMajor(version_major), fMinor(version_minor)
    {
        version_major = major;
        version_minor = minor;
    }
    ~KernelVersion()
    {
        version_major = fMajor;
        version_minor = fMinor;
    }

private:
    int fMajor, fMinor;
};
} // namespace

// Every rate gives its geometry, and each stream is offered only where it has an untagged format:
// analog everywhere, optical up to 2x (its 4x format is tagged), digital at 1x only. Unavailable
// streams are numbered 999; the others are numbered in starting-channel order.
TEST_F(EngineTest, RatesSetGeometryAndStreamAvailability)
{
    fBox->fInitialRate = 48000;
    ASSERT_TRUE(MakeEngine());
    EXPECT_EQ(fEngine->getSampleRate()->whole, 48000u);
    EXPECT_EQ(fEngine->getOutputSampleLatency(), 41u);
    EXPECT_EQ(fEngine->getInputSampleLatency(), 29u);
    EXPECT_EQ(fLog.Count("box InitOptionWords"), 1u);

    struct Case
    {
        UInt32 rate, offset, frames;
        StreamView analog, optical, digital;
    };
    const Case cases[] = {
        {44100, 24, 3072, {true, 8, 1}, {true, 8, 9}, {true, 2, 17}},
        {96000, 48, 6144, {true, 8, 1}, {true, 4, 9}, {false, 2, 999}},
        {192000, 96, 12288, {true, 4, 1}, {false, 4, 999}, {false, 2, 999}},
        {176400, 96, 12288, {true, 4, 1}, {false, 4, 999}, {false, 2, 999}},
        {88200, 48, 6144, {true, 8, 1}, {true, 4, 9}, {false, 2, 999}},
        {48000, 24, 3072, {true, 8, 1}, {true, 8, 9}, {true, 2, 17}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        const IOAudioSampleRate r{c.rate, 0};
        fEngine->setSampleRate(&r);
        EXPECT_EQ(fEngine->getSampleOffset(), c.offset);
        EXPECT_EQ(fEngine->getNumSampleFramesPerBuffer(), c.frames);
        EXPECT_FALSE(fEngine->getConfigurationChangeInProgress());
        for (auto dir : {kIOAudioStreamDirectionOutput, kIOAudioStreamDirectionInput})
            for (auto [id, want] :
                 {std::pair{1u, c.analog}, std::pair{9u, c.optical}, std::pair{17u, c.digital}})
            {
                com_orvo_driver_FWA_Stream* s = Stream(dir, id);
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(s->getStreamAvailable(), want.available) << id;
                EXPECT_EQ(s->getFormat()->fNumChannels, want.channels) << id;
                EXPECT_EQ(s->getStartingChannelNumber(), want.channelNumber) << id;
                EXPECT_EQ(Number(s, kIOAudioStreamStartingChannelNumberKey), want.channelNumber) << id;
            }
    }
    // Sorted by starting channel ID whatever the creation order; the packet index is kept.
    for (auto dir : {kIOAudioStreamDirectionOutput, kIOAudioStreamDirectionInput})
    {
        ASSERT_EQ(fEngine->getNumStreams(dir), 3u);
        const SInt32 indexes[] = {0, 8, 16};
        for (UInt32 i = 0; i < 3; ++i)
        {
            auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, fEngine->getStream(dir, i));
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->GetStartingChannelNumber(), indexes[i]);
        }
    }
    // Each pair's input stream was made before its output stream.
    for (UInt32 id : {1u, 9u, 17u})
        EXPECT_LT(Stream(kIOAudioStreamDirectionInput, id)->getRegistryEntryID(),
                  Stream(kIOAudioStreamDirectionOutput, id)->getRegistryEntryID());
    // Active channel counts, host order and big-endian.
    EXPECT_EQ(Word(fEngine->GetActiveChannelsBlock(false), 0), 18u);
    EXPECT_EQ(Word(fEngine->GetActiveChannelsBlock(false), 4), 10u);
    EXPECT_EQ(Word(fEngine->GetActiveChannelsBlock(true), 0), __builtin_bswap32(18u));
    EXPECT_EQ(Word(fEngine->GetActiveChannelsBlock(true), 4), __builtin_bswap32(10u));
}

// The formats each stream offers: 24-bit big-endian integers, one entry per rate; a 4x count of
// 0 gives the 2x layout tagged 1, a negative one gives nothing at 4x, a 2x count of 0 nothing at 2x.
TEST_F(EngineTest, FormatsPerRateFollowTheFourTimesTagRule)
{
    ASSERT_TRUE(MakeEngine());
    struct Case
    {
        UInt32 id;
        std::vector<std::tuple<UInt32, UInt32, UInt32>> formats; // rate, channels, tag
    };
    const Case cases[] = {
        {1, {{44100, 8, 0}, {48000, 8, 0}, {88200, 8, 0}, {96000, 8, 0}, {176400, 4, 0}, {192000, 4, 0}}},
        {9, {{44100, 8, 0}, {48000, 8, 0}, {88200, 4, 0}, {96000, 4, 0}, {176400, 4, 1}, {192000, 4, 1}}},
        {17, {{44100, 2, 0}, {48000, 2, 0}}},
    };
    for (const Case& c : cases)
    {
        OSArray* formats = Stream(kIOAudioStreamDirectionOutput, c.id)->getAvailableFormats();
        ASSERT_EQ(formats->getCount(), c.formats.size()) << c.id;
        for (unsigned int i = 0; i < formats->getCount(); ++i)
        {
            auto* d = OSDynamicCast(OSDictionary, formats->getObject(i));
            IOAudioStreamFormat f;
            IOAudioSampleRate lo, hi;
            ASSERT_TRUE(IOAudioStream::createFormatFromDictionary(d, &f));
            ASSERT_TRUE(IOAudioEngine::createSampleRateFromDictionary(
                OSDynamicCast(OSDictionary, d->getObject(kIOAudioStreamMinimumSampleRateKey)), &lo));
            ASSERT_TRUE(IOAudioEngine::createSampleRateFromDictionary(
                OSDynamicCast(OSDictionary, d->getObject(kIOAudioStreamMaximumSampleRateKey)), &hi));
            const auto [rate, channels, tag] = c.formats[i];
            EXPECT_EQ(lo.whole, rate);
            EXPECT_EQ(hi.whole, rate);
            EXPECT_EQ(f.fNumChannels, channels) << c.id << " " << rate;
            EXPECT_EQ(f.fDriverTag, tag) << c.id << " " << rate;
            EXPECT_EQ(f.fSampleFormat, UInt32(kIOAudioStreamSampleFormatLinearPCM));
            EXPECT_EQ(f.fNumericRepresentation, UInt32(kIOAudioStreamNumericRepresentationSignedInt));
            EXPECT_EQ(f.fBitDepth, 24);
            EXPECT_EQ(f.fBitWidth, 24);
            EXPECT_EQ(f.fAlignment, kIOAudioStreamAlignmentHighByte);
            EXPECT_EQ(f.fByteOrder, kIOAudioStreamByteOrderBigEndian);
            EXPECT_EQ(f.fIsMixable, 1);
        }
    }
}

// Without a box that can lay out streams the engine does not come up.
TEST_F(EngineTest, EngineWithoutBoxFailsToActivate)
{
    fEngine = new com_orvo_driver_FWA_Engine;
    ASSERT_TRUE(fEngine->init());
    fDevice->fEngine = fEngine;
    EXPECT_NE(fDevice->activateAudioEngine(fEngine), kIOReturnSuccess);
}

// The sample path's box services, found when the box is set, follow every change of the box: a
// box taken away leaves none behind for the next I/O call, and one without them gives none.
TEST_F(EngineTest, SamplePathBoxServicesFollowTheBox)
{
    ASSERT_TRUE(MakeEngine());
    FWAHotPathBoxServices* const boxServices = dynamic_cast<FWAHotPathBoxServices*>(fBox);
    ASSERT_NE(boxServices, nullptr);
    EXPECT_EQ(fEngine->GetHotPathBoxServices(), boxServices);
    fEngine->SetBox(nullptr);
    EXPECT_EQ(fEngine->GetHotPathBoxServices(), nullptr);
    OSString* notABox = OSString::withCString("not a box");
    fEngine->SetBox(notABox);
    EXPECT_EQ(fEngine->GetBoxServices(), nullptr);
    EXPECT_EQ(fEngine->GetHotPathBoxServices(), nullptr);
    fEngine->SetBox(fBox);
    notABox->release();
    EXPECT_EQ(fEngine->GetHotPathBoxServices(), boxServices);
}

using testsupport::KernelLogCapture;

// A failing step writes one kernel-log line naming the object's class, the step and the reason;
// a start that succeeds writes nothing.
TEST_F(EngineTest, FailingStepsNameClassAndStepInTheKernelLog)
{
    {
        SCOPED_TRACE("engine without a box");
        KernelLogCapture log;
        fEngine = new com_orvo_driver_FWA_Engine;
        ASSERT_TRUE(fEngine->init());
        fDevice->fEngine = fEngine;
        EXPECT_NE(fDevice->activateAudioEngine(fEngine), kIOReturnSuccess);
        const std::vector<std::string> lines = log.Take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "Fendral: com_orvo_driver_FWA_Engine: initHardware failed (no box)\n");
    }
    constexpr IOReturn kOffline = 0xE00002D7;
    struct Case
    {
        const char* name;
        std::deque<IOReturn> results;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {.name = "started", .results = {}, .expected = {}},
        {.name = "offline",
         .results = {kOffline},
         .expected =
             {"Fendral: com_orvo_driver_FWA_Engine: audio engine start failed (IOReturn 0xe00002d7)\n"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_TRUE(MakeEngine());
        fDevice->fStartResults = c.results;
        KernelLogCapture log;
        {
            MachineClock::AutoAdvance advance;
            fEngine->IncrementNonAudioUserClients();
        }
        EXPECT_EQ(log.Take(), c.expected);
    }
}

// Volume controls: one per channel of each available output stream, only on kernels after 10.7
// and only while stream controls are enabled; removals nest.
TEST_F(EngineTest, VolumeControlsFollowKernelReleaseEnableAndNesting)
{
    struct Case
    {
        int major, minor;
        UInt32 enable;
        size_t controls;
    };
    const Case cases[] = {{10, 7, 1, 0}, {9, 9, 1, 0}, {13, 0, 0, 0}, {10, 8, 1, 18}, {13, 0, 1, 18}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        KernelVersion v(c.major, c.minor);
        TearDown();
        SetUp();
        ASSERT_TRUE(MakeEngine());
        EXPECT_TRUE(VolumeControls(fEngine).empty()); // disabled until the setting enables them
        fEngine->SetStreamControlsEnable(c.enable);
        auto controls = VolumeControls(fEngine);
        EXPECT_EQ(controls.size(), c.controls);
        if (c.controls)
        {
            // Channel IDs are the streams' starting channel IDs plus the channel.
            for (UInt32 id = 1; id <= 18; ++id)
                EXPECT_EQ(controls.count(id), 1u) << id;
            IOAudioLevelControl* ctl = controls[10];
            EXPECT_EQ(ctl->getIntValue(), 96);
            EXPECT_EQ(ctl->getMinValue(), 0);
            EXPECT_EQ(ctl->getMaxValue(), 96);
            EXPECT_EQ(ctl->getMinDB(), -96 * 65536);
            EXPECT_EQ(ctl->getMaxDB(), 0);
            EXPECT_TRUE(ctl->getLinearScale());
            EXPECT_EQ(ctl->getSubType(), UInt32(kIOAudioLevelControlSubTypeVolume));
            EXPECT_EQ(ctl->getUsage(), UInt32(kIOAudioControlUsageOutput));
        }
    }
    // Nesting: only the matching last addition puts them back.
    fEngine->RemoveStreamControls();
    fEngine->RemoveStreamControls();
    EXPECT_TRUE(VolumeControls(fEngine).empty());
    fEngine->AddStreamControls();
    EXPECT_TRUE(VolumeControls(fEngine).empty());
    fEngine->AddStreamControls();
    EXPECT_EQ(VolumeControls(fEngine).size(), 18u);
}

// A volume change reaches the channel's scale factor; unavailable streams carry no controls, and
// a rate change rebuilds the controls for the new layout with the values kept.
TEST_F(EngineTest, VolumeChangesScaleAndSurviveRateChanges)
{
    KernelVersion v(13, 0);
    ASSERT_TRUE(MakeEngine());
    fEngine->SetStreamControlsEnable(1);
    auto controls = VolumeControls(fEngine);
    ASSERT_EQ(controls.size(), 18u);
    ASSERT_EQ(controls[3]->setValue(48), kIOReturnSuccess);
    const auto& ch = Stream(kIOAudioStreamDirectionOutput, 1)->GetChannel(2);
    EXPECT_EQ(ch.fVolumeIndex, 48);
    EXPECT_EQ(ch.fScaleFactor, CalcVolumeScaleFactor(48));

    const IOAudioSampleRate r96{96000, 0};
    fEngine->setSampleRate(&r96);
    controls = VolumeControls(fEngine);
    EXPECT_EQ(controls.size(), 12u); // analog 8 + optical 4; digital unavailable
    EXPECT_EQ(controls.count(17), 0u);
    ASSERT_EQ(controls.count(3), 1u);
    EXPECT_EQ(controls[3]->getIntValue(), 48);
}

TEST(VolumeScale, TableAndLimits)
{
    const std::pair<int, float> cases[] = {
        {96, 2147483648.0f},
        {200, 2147483648.0f},
        {-1, 2147483648.0f},
        {0, 0.0f},
        {95, 2147483648.0f * 0.891251f},
        {48, 2147483648.0f * 0.003981f},
        {1, 2147483648.0f * 0.000018f},
    };
    for (auto [index, scale] : cases)
        EXPECT_EQ(CalcVolumeScaleFactor(index), scale) << index;
    EXPECT_EQ(kUnityChannelScale, 2147450880.0f);
}

// Start tries up to five times 100 ms apart (also after the last failure), stopping the isoch
// after each failure; an offline interface is tried once without waiting. The box learns the
// outcome; a failed start leaves no active client behind.
TEST_F(EngineTest, StartRetriesAndOffline)
{
    constexpr IOReturn kOffline = 0xE00002D7;
    struct Case
    {
        std::deque<IOReturn> results;
        size_t attempts;
        uint64_t waitedMs;
        bool started;
    };
    const Case cases[] = {
        {{}, 1, 0, true},
        {{kOffline}, 1, 0, false},
        {{kIOReturnTimeout, kIOReturnError}, 3, 0, true},
        {{kIOReturnTimeout, kIOReturnTimeout, kIOReturnTimeout, kIOReturnTimeout, kIOReturnTimeout},
         5,
         500,
         false},
        {{kIOReturnTimeout, kOffline}, 2, 100, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attempts);
        TearDown();
        SetUp();
        ASSERT_TRUE(MakeEngine());
        fLog.Take();
        fDevice->fStartResults = c.results;
        const uint64_t before = MachineClock::NowNs();
        IOReturn r;
        {
            MachineClock::AutoAdvance advance;
            r = fEngine->IncrementNonAudioUserClients();
        }
        // Attempts 100 ms apart; a failed start also waited after its last attempt, unless offline.
        ASSERT_EQ(fDevice->fStartTimes.size(), c.attempts);
        for (size_t k = 0; k < c.attempts; ++k)
            EXPECT_EQ(fDevice->fStartTimes[k] - before, k * 100 * kMs) << k;
        if (!c.started)
        {
            EXPECT_EQ(MachineClock::NowNs() - before, c.waitedMs * kMs);
        }
        EXPECT_EQ(fLog.Count("device StartIsocAndWait"), c.attempts);
        EXPECT_EQ(fLog.Count("device StopIsoc"), c.attempts - (c.started ? 1 : 0));
        EXPECT_EQ(fLog.Count(c.started ? "box status on" : "box status off"), 1u);
        EXPECT_EQ(r == kIOReturnSuccess, c.started);
        EXPECT_EQ(fEngine->getState(), c.started ? kIOAudioEngineRunning : kIOAudioEngineStopped);
        EXPECT_EQ(fEngine->getNumActiveUserClients(), c.started ? 1u : 0u);
        EXPECT_EQ(fEngine->GetNonAudioUserClients(), c.started ? 1u : 0u);
        EXPECT_EQ(Number(fEngine, kIOAudioEngineNumActiveUserClientsKey), c.started ? 1u : 0u);
    }
}

// The last non-audio client going stops the engine a little after the current position: the
// device is told to stop once the engine has played past it.
TEST_F(EngineTest, LastClientStopsTheEngineAfterThePosition)
{
    ASSERT_TRUE(MakeEngine());
    ASSERT_EQ(fEngine->IncrementNonAudioUserClients(), kIOReturnSuccess);
    MachineClock::Advance(100 * kMs);
    fLog.Take();
    fEngine->DecrementNonAudioUserClients();
    EXPECT_EQ(fEngine->GetNonAudioUserClients(), 0u);
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineRunning); // plays on up to the stop position
    MachineClock::Advance(100 * kMs);
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineStopped);
    EXPECT_EQ(fLog.Count("device StopAudioEngine"), 1u);
    // An unbalanced decrement leaves the counts alone.
    fEngine->DecrementNonAudioUserClients();
    EXPECT_EQ(fEngine->getNumActiveUserClients(), 0u);
}

// The stop position is moved on by rate x 15 / frames per buffer frames and wrapped into the loop
// count at the buffer's end.
TEST_F(EngineTest, StopPositionIsAdvancedAndWrapped)
{
    fBox->fInitialRate = 48000; // 3072 frames: advance 234
    ASSERT_TRUE(MakeEngine());
    struct Case
    {
        UInt32 frame, loop, wantFrame, wantLoop;
    };
    const Case cases[] = {
        {100, 5, 334, 5},
        {2837, 5, 3071, 5},
        {2838, 5, 0, 6},
        {3000, 5, 162, 6},
        {3071, 0xFFFFFFFE, 233, 0xFFFFFFFF},
    };
    for (const Case& c : cases)
    {
        IOAudioEnginePosition p{c.frame, c.loop};
        fEngine->stopEngineAtPosition(&p);
        IOAudioEnginePosition got{};
        ASSERT_TRUE(fEngine->getStopPosition(&got));
        EXPECT_EQ(got.fSampleFrame, c.wantFrame) << c.frame;
        EXPECT_EQ(got.fLoopCount, c.wantLoop) << c.frame;
        EXPECT_EQ(p.fSampleFrame, c.frame); // the caller's position is not changed
    }
    fEngine->stopEngineAtPosition(nullptr);
    EXPECT_FALSE(fEngine->getStopPosition(nullptr));
}

// Uptime to buffer frame: position within the current buffer period, scaled to the buffer; a time
// before the period's start folds back into the buffer.
TEST_F(EngineTest, UptimeToSampleFrame)
{
    fBox->fInitialRate = 48000;
    ASSERT_TRUE(MakeEngine());
    struct Case
    {
        UInt64 start, duration, t;
        UInt32 frame;
    };
    const Case cases[] = {
        {1000, 1, 5000, 0},
        {1000, 1, 123456789, 0},
        {1000, 0, 5000, 0},
        {1000, 64 * kMs, 1000 + 32 * kMs, 1536},
        {1000, 64 * kMs, 1000 + 80 * kMs, 768},
        {1000, 64 * kMs, 1000, 0},
        // Before the base (a boundary taken early): counted back from the end of the buffer.
        {100 * kMs, 64 * kMs, 99 * kMs, 3024},
        {100 * kMs, 64 * kMs, 100 * kMs - 1, 3071},
        {100 * kMs, 64 * kMs, 20 * kMs, 2304},
    };
    for (const Case& c : cases)
    {
        fEngine->SetInterpolationParameters(c.start, c.duration);
        EXPECT_EQ(fEngine->UptimeToSampleFrame(c.t), c.frame) << c.duration << " " << c.t;
    }
}

// Frames and bus cycles convert through the output program's inter-sample time; without a
// program, or for a count of 0, both give 0.
TEST_F(EngineTest, SamplesAndCycles)
{
    FakeProgram program;
    program.SetTime(33554431); // 48 kHz
    ASSERT_TRUE(MakeEngine());
    EXPECT_EQ(fEngine->SamplesToCycleDuration(3072).GetRaw(), 0);
    fBox->fProgram = &program;
    const FixedPoint64 c = fEngine->SamplesToCycleDuration(3072);
    EXPECT_NEAR(c.GetRaw() / 4294967296.0, 512.0, 1e-3); // 3072 frames at 48 kHz: 64 ms = 512 cycles
    EXPECT_EQ(fEngine->CyclesToSampleDuration(c), 3072u);
    EXPECT_EQ(fEngine->CyclesToSampleDuration(FixedPoint64(1, 0)), 6u); // 6.000... frames
    EXPECT_EQ(fEngine->SamplesToCycleDuration(0).GetRaw(), 0);
    EXPECT_EQ(fEngine->CyclesToSampleDuration(FixedPoint64()), 0u);
}

// A rate change while running runs inside one configuration change with the engine paused; the
// engine then waits to be started. With only non-audio clients the engine asks the device to
// start it again, and does so when the device calls back.
TEST_F(EngineTest, RateChangeWhileRunningPausesAndNonAudioClientsRestart)
{
    ASSERT_TRUE(MakeEngine());
    ASSERT_EQ(fEngine->IncrementNonAudioUserClients(), kIOReturnSuccess);
    MachineClock::Advance(10 * kMs);
    fLog.Take();
    const IOAudioSampleRate r96{96000, 0};
    // Pause and resume requests from the family inside the change succeed and change nothing.
    std::vector<IOAudioEngineState> inside;
    fBox->fDuringRateChange = [&]
    {
        EXPECT_TRUE(fEngine->SampleRateChangeInProgress());
        EXPECT_EQ(fEngine->resumeAudioEngine(), kIOReturnSuccess);
        inside.push_back(fEngine->getState());
        EXPECT_EQ(fEngine->pauseAudioEngine(), kIOReturnSuccess);
        inside.push_back(fEngine->getState());
    };
    fEngine->setSampleRate(&r96);
    fBox->fDuringRateChange = nullptr;
    EXPECT_EQ(inside, (std::vector<IOAudioEngineState>{kIOAudioEnginePaused, kIOAudioEnginePaused}));
    EXPECT_FALSE(fEngine->SampleRateChangeInProgress());
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineResumed);
    EXPECT_EQ(fLog.Take(),
              (std::vector<std::string>{"device StopAudioEngine", "device RequestStartAfterResume"}));
    fEngine->DoManualStartAfterResume();
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineRunning);
    EXPECT_EQ(fLog.Count("device StartIsocAndWait"), 1u);
    EXPECT_EQ(fEngine->getNumSampleFramesPerBuffer(), 6144u);
}

// A format change with a rate goes to the device, which saves its preferences on success; the
// meter work-around ends either way. Without a rate nothing is asked.
TEST_F(EngineTest, PerformFormatChangeAsksTheDevice)
{
    ASSERT_TRUE(MakeEngine());
    com_orvo_driver_FWA_Stream* s = Stream(kIOAudioStreamDirectionOutput, 1);
    const IOAudioSampleRate r96{96000, 0};
    struct Case
    {
        const IOAudioSampleRate* rate;
        IOReturn device;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {nullptr, kIOReturnSuccess, {}},
        {&r96,
         kIOReturnSuccess,
         {"device SetSampleRate 96000", "device SavePrefs", "device FinishMeterGlitchKludge"}},
        {&r96, kIOReturnUnsupported, {"device SetSampleRate 96000", "device FinishMeterGlitchKludge"}},
    };
    for (const Case& c : cases)
    {
        fLog.Take();
        fDevice->fRateResult = c.device;
        EXPECT_EQ(fEngine->performFormatChange(s, s->getFormat(), c.rate), c.device);
        EXPECT_EQ(fLog.Take(), c.log);
    }
}

// Connection types: the MIDI connection needs a box with MIDI or time code; other types get the
// engine's own audio client.
TEST_F(EngineTest, UserClientTypes)
{
    ASSERT_TRUE(MakeEngine());
    IOUserClient* handler = nullptr;
    EXPECT_EQ(fEngine->newUserClient(kernel_task, nullptr, com_orvo_driver_FWA_Engine::kMidiClientType,
                                     nullptr, &handler),
              kIOReturnError);
    EXPECT_EQ(handler, nullptr);
    // The plug-in's connection joins the engine's client list and leaves it at its close.
    ASSERT_EQ(fEngine->newUserClient(kernel_task, nullptr, com_orvo_driver_FWA_Engine::kPlugInClientType,
                                     nullptr, &handler),
              kIOReturnSuccess);
    auto* piuc = OSDynamicCast(com_orvo_driver_FWA_UserClient, handler);
    ASSERT_NE(piuc, nullptr);
    EXPECT_EQ(fEngine->GetPlugInClients()->getCount(), 1u);
    EXPECT_EQ(piuc->clientClose(), kIOReturnSuccess);
    EXPECT_EQ(fEngine->GetPlugInClients()->getCount(), 0u);
    piuc->release();
    handler = nullptr;
    ASSERT_EQ(fEngine->newUserClient(kernel_task, nullptr, 0, nullptr, &handler), kIOReturnSuccess);
    auto* uc = OSDynamicCast(com_orvo_driver_FWA_EngineUC, handler);
    ASSERT_NE(uc, nullptr);
    EXPECT_EQ(uc->getClientTask(), kernel_task);
    EXPECT_FALSE(uc->HasNotificationPort());
    uc->sendFormatChangeNotification(
        Stream(kIOAudioStreamDirectionOutput, 1)); // no port: nothing, no failure
    uc->clientClose();
    uc->release();
    handler = nullptr;
    // The MIDI connection opens on a box with MIDI ports (its own tests are with the MIDI client).
    fBox->fMidi = true;
    {
        MachineClock::AutoAdvance run; // the MIDI client keeps the engine running
        ASSERT_EQ(fEngine->newUserClient(kernel_task, nullptr, com_orvo_driver_FWA_Engine::kMidiClientType,
                                         nullptr, &handler),
                  kIOReturnSuccess);
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(handler->clientClose(), kIOReturnSuccess);
    }
    handler->release();
    handler = nullptr;
}

// The shared blocks exist with their versions; the transport status starts at "no time code".
TEST_F(EngineTest, SharedBlocks)
{
    ASSERT_TRUE(MakeEngine());
    for (bool be : {false, true})
    {
        IOBufferMemoryDescriptor* b = fEngine->GetTransportStatusBlock(be);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(Word(b, 0), be ? __builtin_bswap32(3u) : 3u);
        EXPECT_EQ(Word(b, 4), 0u);
        EXPECT_EQ(Word(b, 16), be ? __builtin_bswap32(4u) : 4u);
    }
    ASSERT_NE(fEngine->GetVardexStateBlock(), nullptr);
    EXPECT_GE(fEngine->GetVardexStateBlock()->getCapacity(), 4468u);
    EXPECT_EQ(Word(fEngine->GetTimeCodePositionBlock(), 0), 3u);
}

// A sound-system client asks one stream for a format at another rate: the device is asked for
// the rate and the whole engine follows it; asking again for the format in force changes nothing.
TEST_F(EngineTest, ClientFormatChangeWithRateSwitchesTheEngine)
{
    ASSERT_TRUE(MakeEngine());
    com_orvo_driver_FWA_Stream* analog = Stream(kIOAudioStreamDirectionOutput, 1);
    auto request = [&](UInt32 rate)
    {
        IOAudioStreamFormat f = *analog->getFormat();
        OSDictionary* formatDict = IOAudioStream::createDictionaryFromFormat(&f, nullptr);
        const IOAudioSampleRate r{rate, 0};
        OSDictionary* rateDict = IOAudioEngine::createDictionaryFromSampleRate(&r);
        formatDict->setObject(kIOAudioSampleRateKey, rateDict);
        OSDictionary* props = OSDictionary::withCapacity(1);
        props->setObject(kIOAudioStreamFormatKey, formatDict);
        const IOReturn result = analog->setProperties(props);
        props->release();
        rateDict->release();
        formatDict->release();
        return result;
    };
    fLog.Take();
    ASSERT_EQ(request(96000), kIOReturnSuccess);
    EXPECT_EQ(fLog.Take(), (std::vector<std::string>{"device SetSampleRate 96000", "device SavePrefs",
                                                     "device FinishMeterGlitchKludge"}));
    EXPECT_EQ(fEngine->getSampleRate()->whole, 96000u);
    EXPECT_EQ(fEngine->getNumSampleFramesPerBuffer(), 6144u);
    EXPECT_FALSE(Stream(kIOAudioStreamDirectionInput, 17)->getStreamAvailable());
    EXPECT_EQ(Stream(kIOAudioStreamDirectionInput, 9)->getFormat()->fNumChannels, 4u);
    EXPECT_FALSE(fEngine->getConfigurationChangeInProgress());

    ASSERT_EQ(request(96000), kIOReturnSuccess);
    EXPECT_TRUE(fLog.Take().empty());
    // A rate the stream does not offer is refused and changes nothing.
    EXPECT_NE(request(32000), kIOReturnSuccess);
    EXPECT_EQ(fEngine->getSampleRate()->whole, 96000u);
}
