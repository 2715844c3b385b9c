// The card's audio engine on the simulated card: what it publishes, its rate requests and the
// video library's keys, and real samples played and recorded through the card's audio DMA with
// time stamps on the card's clock.
#include <cstring>

#include "DevicePersonality.h"
#include "PCIVideoAudioSamples.h"
#include "PCIVideoDeviceFixture.h"
#include "PCIVideoGate.h"
#include "PCIVideoLevelMeters.h"
#include "com_orvo_driver_PCIVideo_AudioEngine.h"
#include "libkern/OSData.h"
#include "libkern/OSDictionary.h"
#include "libkern/KernelTask.h"
#include "libkern/OSNumber.h"
#include "workloop/MachTime.h"

using namespace pcivideotest;

namespace
{
class PCIVideoAudioEngineTest : public PCIVideoDeviceTest
{
protected:
    com_orvo_driver_PCIVideo_AudioEngine* Engine()
    {
        return OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, fDevice->GetAudioEngine());
    }
    std::string DictText(const char* dict, const char* key)
    {
        auto* d = OSDynamicCast(OSDictionary, Engine()->getProperty(dict));
        auto* s = d ? OSDynamicCast(OSString, d->getObject(key)) : nullptr;
        return s ? s->getCStringNoCopy() : "";
    }
    // A process's client of the engine with buffers of kBlock frames on some of its streams.
    struct Client
    {
        task fTask;
        IOAudioEngineUserClient* fUC = nullptr;
        std::vector<std::vector<float>> fBuffers;
        std::vector<IOAudioStream*> fStreams;
    };
    static constexpr UInt32 kBlock = 512;
    static constexpr UInt64 kBlockNs = 10666667; // 512 frames at 48000
    Client* NewClient(int pid, std::initializer_list<std::pair<IOAudioStreamDirection, UInt32>> streams)
    {
        auto c = std::make_unique<Client>();
        c->fTask.fProcessID = pid;
        IOUserClient* handler = nullptr;
        {
            MachineClock::AutoAdvance run;
            EXPECT_EQ(Engine()->newUserClient(&c->fTask, nullptr, 0, nullptr, &handler), kIOReturnSuccess);
        }
        c->fUC = OSDynamicCast(IOAudioEngineUserClient, handler);
        EXPECT_NE(c->fUC, nullptr);
        for (const auto& [direction, index] : streams)
        {
            IOAudioStream* stream = Engine()->getStream(direction, index);
            c->fBuffers.emplace_back(2 * kBlock, 0.0f);
            c->fStreams.push_back(stream);
            EXPECT_EQ(c->fUC->registerClientBuffer(stream, c->fBuffers.back().data(),
                                                   2 * kBlock * sizeof(float), 0),
                      kIOReturnSuccess);
        }
        fAudioClients.push_back(std::move(c));
        return fAudioClients.back().get();
    }
    // The engine's position now, in frames since its start.
    UInt64 EnginePosition()
    {
        UInt32 loops = 0;
        AbsoluteTime stamp = 0;
        EXPECT_TRUE(Engine()->getLoopCountAndTimeStamp(&loops, &stamp));
        UInt64 now = 0;
        UInt32 frame = 0, period = 0;
        const UInt32 whole = Engine()->GetTimeInfo(now, frame, period);
        return (UInt64(loops) + whole - 1) * 4096 + frame;
    }
    // A started engine on a card whose audio runs, with its clock settled.
    com_orvo_driver_PCIVideo_AudioEngine* StartAudio(UInt32 model)
    {
        EXPECT_TRUE(Start({.modelId = model}));
        {
            MachineClock::AutoAdvance run;
            fCard->SetAudioEnabled(true);
        }
        MachineClock::Advance(500 * kMs);
        return Engine();
    }
    // The owner of the video (a 'cnfg' connection) in mode, with its task marked as the video task.
    RecordingClient* OwnVideo(UInt32 mode, task_t videoTask)
    {
        RecordingClient* owner = AddClient();
        MachineClock::AutoAdvance run;
        EXPECT_EQ(fDevice->SetIsocUserClientPriority(owner, 1, nullptr, nullptr), 0u);
        EXPECT_EQ(fDevice->WriteConfigQuadlets(owner, 48, mode, 0, 0, 0, false), kIOReturnSuccess);
        EXPECT_EQ(fDevice->MarkAsOwningTask(owner, videoTask, true), kIOReturnSuccess);
        return owner;
    }
    static float Sample(const UInt8* buffer, UInt32 frameBytes, UInt32 frame, UInt32 at)
    {
        return PCIVideoAudio::SampleToFloat(buffer + size_t(frameBytes) * (frame % 4096) + at);
    }
    void TearDown() override
    {
        {
            MachineClock::AutoAdvance run;
            for (auto& c : fAudioClients)
                if (c->fUC)
                {
                    c->fUC->stopClient();
                    c->fUC->clientClose();
                    c->fUC->release();
                }
        }
        fAudioClients.clear();
        if (auto* engine = fDevice ? Engine() : nullptr)
        {
            MachineClock::AutoAdvance run;
            engine->stopAudioEngine();
        }
        PCIVideoDeviceTest::TearDown();
    }
    std::vector<std::unique_ptr<Client>> fAudioClients;
};
} // namespace

TEST_F(PCIVideoAudioEngineTest, PublishesStreamsAndTheirNames)
{
    const struct
    {
        UInt32 model;
        bool meters; // the OQL-SDI carries meter packets, the Lumac none
    } cases[] = {{0x001, false}, {0x002, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("model " + std::to_string(c.model));
        ASSERT_TRUE(Start({.modelId = c.model, .uniqueId = 0x0001A2B3}));
        com_orvo_driver_PCIVideo_AudioEngine* engine = Engine();
        ASSERT_NE(engine, nullptr);
        DevicePersonality* p = fDevice->GetPersonality();
        UInt32 counts[2] = {};
        for (int i = 0; i < p->GetNumberOfStreams(); i++)
            counts[p->GetNthStreamDescription(i).direction ? 1 : 0]++;
        EXPECT_EQ(engine->getNumStreams(kIOAudioStreamDirectionOutput), counts[0]);
        EXPECT_EQ(engine->getNumStreams(kIOAudioStreamDirectionInput), counts[1]);
        // Every stream's description and its two channels in the three dictionaries.
        UInt32 seen[2] = {};
        for (int i = 0; i < p->GetNumberOfStreams(); i++)
        {
            const StreamDescription d = p->GetNthStreamDescription(i);
            const auto dir = d.direction ? kIOAudioStreamDirectionInput : kIOAudioStreamDirectionOutput;
            IOAudioStream* s = engine->getStream(dir, seen[d.direction ? 1 : 0]++);
            ASSERT_NE(s, nullptr);
            const std::string category = d.category;
            EXPECT_EQ(StringProperty(s, "IOAudioStreamDescription"),
                      category + " " + std::to_string(d.firstChannel) + "-" +
                          std::to_string(d.firstChannel + 1));
            const std::string key = std::string(d.direction ? "InputChannel" : "OutputChannel") +
                                    std::to_string(s->getStartingChannelID() + 1);
            EXPECT_EQ(DictText("IOAudioEngineChannelNames", key.c_str()),
                      category + " " + std::to_string(d.firstChannel + 1));
            EXPECT_EQ(DictText("IOAudioEngineChannelCategoryNames", key.c_str()), category);
            EXPECT_EQ(DictText("IOAudioEngineChannelNumberNames", key.c_str()),
                      std::to_string(d.firstChannel + 1));
        }
        OSString* id = engine->getLocalUniqueID();
        ASSERT_NE(id, nullptr);
        EXPECT_STREQ(id->getCStringNoCopy(), "0001A2B3");
        id->release();
        EXPECT_EQ(engine->getSampleOffset(), 22u);
        EXPECT_EQ(engine->getNumSampleFramesPerBuffer(), 4096u);
        EXPECT_EQ(engine->getSampleRate()->whole, 48000u);
        EXPECT_EQ(engine->GetLevelMeters() != nullptr, c.meters);
        EXPECT_EQ(StringProperty(fDevice, "IOAudioEngineCoreAudioPlugIn"),
                  "Dunsel.kext/Contents/PlugIns/Quorlin.bundle");
        TearDown();
        fDevice = nullptr;
        MachineClock::UseVirtualClock(1'000'000'000);
    }
    // Firmware-update mode has no streams and no engine.
    ASSERT_TRUE(Start({.modelId = 0x101}));
    EXPECT_EQ(fDevice->GetAudioEngine(), nullptr);
}

TEST_F(PCIVideoAudioEngineTest, RateRequests)
{
    ASSERT_TRUE(Start({.modelId = 0x001}));
    com_orvo_driver_PCIVideo_AudioEngine* engine = Engine();
    ASSERT_NE(engine, nullptr);
    const struct
    {
        const char* name;
        IOAudioSampleRate rate;
        IOReturn result;
        bool written;
    } cases[] = {
        {"32000 is not the card's", {32000, 0}, kIOReturnBadArgument, false},
        {"fractional", {44100, 5}, kIOReturnBadArgument, false},
        {"the current rate", {48000, 0}, kIOReturnSuccess, false},
        {"96000", {96000, 0}, kIOReturnSuccess, true},
    };
    MachineClock::AutoAdvance run;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fCard->Commands(true);
        const UInt64 before = MachineClock::NowNs();
        EXPECT_EQ(engine->performFormatChange(nullptr, nullptr, &c.rate), c.result);
        UInt32 q0 = 0;
        EXPECT_EQ(Wrote(0x2000001, &q0), c.written);
        if (c.written)
        {
            EXPECT_EQ(q0, 3u << 8);
            EXPECT_GE(engine->GetEarliestDMAStart(), before + 100'000'000);
        }
    }
    EXPECT_EQ(engine->performFormatChange(nullptr, nullptr, nullptr), kIOReturnSuccess);
}

TEST_F(PCIVideoAudioEngineTest, VideoLibraryKeys)
{
    ASSERT_TRUE(Start({.modelId = 0x001}));
    com_orvo_driver_PCIVideo_AudioEngine* engine = Engine();
    ASSERT_NE(engine, nullptr);
    MachineClock::AutoAdvance run;
    const UInt8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (unsigned length : {1u, 3u, 6u, 4u, 8u})
    {
        SCOPED_TRACE(length);
        OSDictionary* d = OSDictionary::withCapacity(1);
        OSData* pattern = OSData::withBytes(bytes, length);
        d->setObject("InsertAVSyncPattern", pattern);
        EXPECT_EQ(engine->setProperties(d), length % 4 == 0 ? kIOReturnSuccess : kIOReturnBadArgument);
        pattern->release();
        d->release();
    }
    ASSERT_NE(engine->GetSyncPattern(), nullptr);
    EXPECT_EQ(engine->GetSyncPattern()->getLength(), 8u);

    OSDictionary* d = OSDictionary::withCapacity(1);
    OSNumber* n = OSNumber::withNumber(123456789012ULL, 64);
    d->setObject("SetFrame1Timestamp", n);
    EXPECT_EQ(engine->setProperties(d), kIOReturnSuccess);
    EXPECT_EQ(engine->GetFrame1Timestamp(), 123456789012ULL);
    d->removeObject("SetFrame1Timestamp");
    d->setObject("Other", n);
    EXPECT_EQ(engine->setProperties(d), kIOReturnBadArgument);
    EXPECT_EQ(engine->setProperties(n), kIOReturnBadArgument);
    n->release();
    d->release();
}

TEST_F(PCIVideoAudioEngineTest, PlaysAndRecordsThroughTheCardOnItsClock)
{
    ASSERT_TRUE(Start({.modelId = 0x001}));
    com_orvo_driver_PCIVideo_AudioEngine* engine = Engine();
    ASSERT_NE(engine, nullptr);
    // Let the synchronizer lock onto the card's clock first.
    {
        MachineClock::AutoAdvance run;
        fCard->SetAudioEnabled(true);
    }
    MachineClock::Advance(500 * kMs);
    const UInt64 startCall = MachineClock::NowNs();
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(engine->startAudioEngine(), kIOReturnSuccess);
    }
    EXPECT_TRUE(engine->IsAudioDMARunning());
    EXPECT_TRUE(fCard->AudioDMARunning());
    // The first time stamp is the start itself: the card has written no wrap time yet.
    UInt32 loops = 99;
    AbsoluteTime stamp = 0;
    ASSERT_TRUE(engine->getLoopCountAndTimeStamp(&loops, &stamp));
    UInt64 stampNs = 0;
    absolutetime_to_nanoseconds(stamp, &stampNs);
    EXPECT_EQ(loops, 0u);
    EXPECT_GE(stampNs, startCall);
    EXPECT_LE(stampNs, MachineClock::NowNs());
    MachineClock::Advance(300 * kMs); // more than three buffers at 48000

    // The period follows the card's wraps: within 1/128 of the nominal 85333333 ns.
    UInt64 now = 0;
    UInt32 frame = 0, period = 0;
    engine->GetTimeInfo(now, frame, period);
    EXPECT_NEAR(double(period), 85333333.0, 85333333.0 / 128);
    // The engine's position agrees with the card's to within one tick of the card (256 frames).
    const UInt32 cardFrame = UInt32(fCard->AudioFramesMoved() % 4096);
    const int diff = (int(frame) - int(cardFrame) + 4096) % 4096;
    EXPECT_TRUE(diff <= 300 || diff >= 4096 - 300) << "engine " << frame << " card " << cardFrame;

    // Input: the card's synthetic samples (channel c carries c + 1 in its top byte). On the Lumac
    // (HDMI channel number 3) the pair whose starting channel is 5, HDMI 3-4, arrives exchanged.
    for (UInt32 index : {1u, 2u})
    {
        SCOPED_TRACE(index);
        auto* in = static_cast<com_orvo_driver_PCIVideo_AudioStream*>(
            engine->getStream(kIOAudioStreamDirectionInput, index));
        ASSERT_NE(in, nullptr);
        const bool swapped = in->getStartingChannelID() == 5;
        EXPECT_EQ(swapped, index == 2);
        float samples[2 * 4];
        ASSERT_EQ(engine->convertInputSamples(nullptr, samples, 100, 4, in->getFormat(), in),
                  kIOReturnSuccess);
        const UInt8* raw = engine->GetInputBuffer() + 100 * 56 + in->GetPairOffset();
        EXPECT_FLOAT_EQ(samples[swapped ? 1 : 0], PCIVideoAudio::SampleToFloat(raw));
        EXPECT_FLOAT_EQ(samples[swapped ? 0 : 1], PCIVideoAudio::SampleToFloat(raw + 3));
        EXPECT_EQ(raw[0], (in->GetPairOffset() - 8) / 3 + 1);
    }

    // Output: a block clipped into the first pair comes back from the card's reading of the buffer.
    auto* out = engine->getStream(kIOAudioStreamDirectionOutput, 0);
    ASSERT_NE(out, nullptr);
    std::vector<float> mix(2 * 4096, 0.0f);
    for (UInt32 f = 0; f < 4096; f++)
    {
        mix[2 * f] = 0.25f;
        mix[2 * f + 1] = -0.5f;
    }
    ASSERT_EQ(engine->clipOutputSamples(mix.data(), nullptr, 0, 4096, out->getFormat(), out),
              kIOReturnSuccess);
    fCard->CapturedAudio(true);
    MachineClock::Advance(100 * kMs);
    const std::vector<uint8_t> played = fCard->CapturedAudio();
    ASSERT_GE(played.size(), 48u * 1024);
    const UInt32 pair = static_cast<com_orvo_driver_PCIVideo_AudioStream*>(out)->GetPairOffset();
    EXPECT_EQ(played[pair], 0x20);
    EXPECT_EQ(played[pair + 3], 0xC0);

    {
        MachineClock::AutoAdvance run;
        EXPECT_EQ(engine->stopAudioEngine(), kIOReturnSuccess);
    }
    EXPECT_FALSE(fCard->AudioDMARunning());
}

TEST_F(PCIVideoAudioEngineTest, WithoutAudioDMATimeStampsStillFollowTheCardAndInputIsSilent)
{
    ASSERT_TRUE(Start({.modelId = 0x001}));
    com_orvo_driver_PCIVideo_AudioEngine* engine = Engine();
    ASSERT_NE(engine, nullptr);
    MachineClock::Advance(500 * kMs);
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(engine->startAudioEngine(), kIOReturnSuccess);
    }
    EXPECT_FALSE(engine->IsAudioDMARunning());
    MachineClock::Advance(400 * kMs);
    UInt32 loops = 0;
    AbsoluteTime stamp = 0;
    ASSERT_TRUE(engine->getLoopCountAndTimeStamp(&loops, &stamp));
    EXPECT_GE(loops, 3u);
    UInt64 now = 0;
    UInt32 frame = 0, period = 0;
    engine->GetTimeInfo(now, frame, period);
    EXPECT_NEAR(double(period), 85333333.0, 85333333.0 / 128);

    auto* in = engine->getStream(kIOAudioStreamDirectionInput, 0);
    float samples[4] = {1, 1, 1, 1};
    ASSERT_EQ(engine->convertInputSamples(nullptr, samples, 0, 2, in->getFormat(), in), kIOReturnSuccess);
    for (float s : samples)
        EXPECT_EQ(s, 0.0f);
}

TEST_F(PCIVideoAudioEngineTest, MetersReachTheCardEveryThirtyThreeMillisecondsAndGoDarkAtStop)
{
    ASSERT_TRUE(Start({.modelId = 0x002}));
    com_orvo_driver_PCIVideo_AudioEngine* engine = Engine();
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(engine->GetLevelMeters(), nullptr);
    {
        MachineClock::AutoAdvance run;
        fCard->SetAudioEnabled(true);
    }
    MachineClock::Advance(500 * kMs);
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(engine->startAudioEngine(), kIOReturnSuccess);
    }
    fCard->Packets(true);
    MachineClock::Advance(330 * kMs);
    std::vector<SimPCIVideoCard::Packet> packets = fCard->Packets(true);
    EXPECT_GE(packets.size(), 9u);
    EXPECT_LE(packets.size(), 11u);
    // The card's synthetic input: channel c carries c in its top byte, so inputs 1-7 show code 1,
    // input 8 code 2, and inputs 9-16 are all present; nothing is played.
    const UInt8 expected[8] = {0x11, 0x11, 0x11, 0x21, 0x00, 0xFF, 0x00, 0x00};
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.back().type, 0);
    EXPECT_EQ(0, memcmp(packets.back().payload, expected, 8));

    {
        MachineClock::AutoAdvance run;
        fDevice->stop(fCard->Device());
        fStarted = false;
    }
    MachineClock::Advance(50 * kMs);
    packets = fCard->Packets();
    ASSERT_EQ(packets.size(), 1u) << "device stop sends one all-zero message";
    const UInt8 zero[8] = {};
    EXPECT_EQ(0, memcmp(packets[0].payload, zero, 8));
}

// A busy host wakes the card's audio DMA late every time, or holds the interrupt work loop (and so
// the engine's boundary timer) for more than two buffers. The card's frames and wrap times still
// keep to its clock (late wake-ups do not add up, and what is due is moved before a driver timer
// reads it), and the engine counts one loop for every wrap of the card, stamped at the wrap's
// time, so its position is the card's.
TEST_F(PCIVideoAudioEngineTest, LateWakeupsKeepTheEngineOnTheCardsWraps)
{
    const struct
    {
        const char* name;
        UInt64 lateNs;     // each wake-up of the card's audio DMA
        UInt64 loopHeldNs; // the interrupt work loop, once
    } cases[] = {{"on time", 0, 0},
                 {"2 ms late", 2 * kMs, 0},
                 {"one buffer and a half late", 130 * kMs, 0},
                 {"the work loop held three buffers and a half", 0, 300 * kMs}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Start({.modelId = 0x001, .audioWakeLateNs = c.lateNs}));
        com_orvo_driver_PCIVideo_AudioEngine* engine = Engine();
        ASSERT_NE(engine, nullptr);
        {
            MachineClock::AutoAdvance run;
            fCard->SetAudioEnabled(true);
        }
        MachineClock::Advance(500 * kMs);
        {
            MachineClock::AutoAdvance run;
            ASSERT_EQ(engine->startAudioEngine(), kIOReturnSuccess);
        }
        const UInt64 started = MachineClock::NowNs();
        const UInt64 movedAtStart = fCard->AudioFramesMoved();
        ASSERT_TRUE(fCard->AudioDMARunning());
        for (int step = 1; step <= 8; step++)
        {
            SCOPED_TRACE("step " + std::to_string(step));
            if (step == 3 && c.loopHeldNs)
            {
                PCIVideoGate held(fDevice->GetInterruptWorkLoop());
                MachineClock::Advance(c.loopHeldNs);
            }
            MachineClock::Advance(250 * kMs + 7 * kMs * UInt64(step));
            const UInt64 elapsed = MachineClock::NowNs() - started;
            // The card has moved the frames its clock has reached.
            const UInt64 moved = fCard->AudioFramesMoved();
            const UInt64 due = movedAtStart + elapsed * 48000 / 1000000000;
            EXPECT_GE(moved + 1, due);
            EXPECT_LE(moved, due + 1);
            // One loop for each wrap the card reported, stamped at the wrap's time.
            UInt32 loops = 0;
            AbsoluteTime stamp = 0;
            ASSERT_TRUE(engine->getLoopCountAndTimeStamp(&loops, &stamp));
            EXPECT_EQ(UInt64(loops), moved / 4096);
            UInt64 now = 0;
            UInt32 frame = 0, period = 0;
            engine->GetTimeInfo(now, frame, period);
            EXPECT_NEAR(double(period), 85333333.0, 85333333.0 / 128);
            const int diff = (int(frame) - int(moved % 4096) + 4096) % 4096;
            EXPECT_TRUE(diff <= 48 || diff >= 4096 - 48) << "engine " << frame << " card " << moved % 4096;
        }
        TearDown();
        fDevice = nullptr;
        MachineClock::UseVirtualClock(1'000'000'000);
    }
}

// The video task's playback in a playback mode is held back in each stream's delay line: silence
// until 70 ms (3360 frames at 48000) are written, then the samples at that delay (counted from the
// end of the block just written); a second stream adopts the first one's delay. Another process's
// playback, or the video task's in a capture mode, passes undelayed.
TEST_F(PCIVideoAudioEngineTest, TheVideoTasksPlaybackIsHeldBackSeventyMilliseconds)
{
    const struct
    {
        const char* name;
        UInt32 mode;
        bool videoTask;
        bool delayed;
    } cases[] = {
        {"video task, NTSC playback", 0x40003000, true, true},
        {"another process, NTSC playback", 0x40003000, false, false},
        {"video task, NTSC capture", 0x3000, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        com_orvo_driver_PCIVideo_AudioEngine* engine = StartAudio(0x001);
        ASSERT_NE(engine, nullptr);
        task video{.fProcessID = 100};
        Client* client = NewClient(c.videoTask ? 100 : 200,
                                   {{kIOAudioStreamDirectionOutput, 0}, {kIOAudioStreamDirectionOutput, 1}});
        OwnVideo(c.mode, c.videoTask ? &client->fTask : &video);
        {
            MachineClock::AutoAdvance run;
            ASSERT_EQ(client->fUC->startClient(), kIOReturnSuccess);
        }
        ASSERT_TRUE(engine->IsRunning());
        auto value = [](UInt64 k, UInt32 stream) { return float(k + 1) / 64.0f * (stream ? -1.0f : 1.0f); };
        const UInt64 start = EnginePosition() + 1024;
        const UInt32 offsets[2] = {
            static_cast<com_orvo_driver_PCIVideo_AudioStream*>(client->fStreams[0])->GetPairOffset(),
            static_cast<com_orvo_driver_PCIVideo_AudioStream*>(client->fStreams[1])->GetPairOffset()};
        const UInt64 lockBlock = 3360 / kBlock; // the block after which more than 3360 frames are written
        for (UInt64 k = 0; k < 12; k++)
        {
            SCOPED_TRACE("block " + std::to_string(k));
            for (UInt32 b = 0; b < 2; b++)
                for (UInt32 f = 0; f < kBlock; f++)
                    client->fBuffers[b][2 * f] = client->fBuffers[b][2 * f + 1] = value(k, b);
            const UInt64 first = start + k * kBlock;
            ASSERT_EQ(
                client->fUC->performClientIO(UInt32(first % 4096), UInt32(first / 4096), false, 0, 0, 0),
                kIOReturnSuccess);
            for (UInt32 b = 0; b < 2; b++)
                for (UInt32 f : {0u, 287u, 288u, kBlock - 1})
                {
                    float expected = value(k, b);
                    if (c.delayed)
                    {
                        const SInt64 from = SInt64(k * kBlock + f) - (3360 - SInt64(kBlock));
                        expected = k < lockBlock || from < 0 ? 0.0f : value(UInt64(from) / kBlock, b);
                    }
                    EXPECT_EQ(Sample(engine->GetOutputBuffer(), 48, UInt32(first + f), offsets[b]), expected)
                        << "stream " << b << " frame " << f;
                }
            MachineClock::Advance(kBlockNs);
        }
        EXPECT_EQ(engine->GetAVSyncOutputSampleDelay(), c.delayed ? 3360 : -1);
        TearDown();
        fDevice = nullptr;
        MachineClock::UseVirtualClock(1'000'000'000);
    }
}

// The video task's capture is one video frame late (1601 frames of NTSC at 48000). It carries the
// sync pattern (its 32-bit words bit for bit as both samples) from "InsertAVSyncPattern" on, and
// after "SetFrame1Timestamp" until the frame captured at that time, after which the card's input
// follows.
TEST_F(PCIVideoAudioEngineTest, TheVideoTasksCaptureIsOneFrameLateAndCarriesThePatternUntilFrameOne)
{
    com_orvo_driver_PCIVideo_AudioEngine* engine = StartAudio(0x001);
    ASSERT_NE(engine, nullptr);
    Client* client = NewClient(100, {{kIOAudioStreamDirectionInput, 0}});
    OwnVideo(0x3000, &client->fTask); // NTSC capture
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(client->fUC->startClient(), kIOReturnSuccess);
    }
    MachineClock::Advance(300 * kMs); // the engine, started by the client, a few buffers on
    const UInt32 delay = UInt32(UInt64(fDevice->GetNominalNsecPerFrame()) * 48000 / 1000000000);
    ASSERT_EQ(delay, 1601u);
    const UInt32 offset =
        static_cast<com_orvo_driver_PCIVideo_AudioStream*>(client->fStreams[0])->GetPairOffset();
    const UInt32 firstChannel = (offset - 8) / 3 + 1; // the card's channel of the left sample
    // The card's input of frame n on its channel c: c in the top byte, n below.
    auto card = [](UInt64 n, UInt32 c) { return float(SInt32(c << 16 | UInt32(n & 0xFFFF))) / 8388608.0f; };
    const UInt8 words[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    auto isWord = [&](float s, int w) { return memcmp(&s, words + 4 * w, 4) == 0; };

    const UInt64 start = EnginePosition() - 2048;
    UInt64 first = start;
    const std::vector<float>& in = client->fBuffers[0];
    auto read = [&]
    {
        EXPECT_EQ(client->fUC->performClientIO(UInt32(first % 4096), UInt32(first / 4096), true, 0, 0, 0),
                  kIOReturnSuccess);
        first += kBlock;
        MachineClock::Advance(kBlockNs);
    };
    // Before anything is set: the card's input one video frame late, silence before the start.
    for (int k = 0; k < 5; k++)
    {
        SCOPED_TRACE("default block " + std::to_string(k));
        read();
        for (UInt32 f : {0u, 100u, kBlock - 1})
        {
            const UInt64 x = first - kBlock + f;
            const bool before = x < start + delay;
            EXPECT_EQ(in[2 * f], before ? 0.0f : card(x - delay, firstChannel)) << f;
            EXPECT_EQ(in[2 * f + 1], before ? 0.0f : card(x - delay, firstChannel + 1)) << f;
        }
    }
    // The pattern, cyclically, on every frame.
    OSDictionary* d = OSDictionary::withCapacity(1);
    OSData* pattern = OSData::withBytes(words, sizeof words);
    d->setObject("InsertAVSyncPattern", pattern);
    {
        MachineClock::AutoAdvance run;
        EXPECT_EQ(engine->setProperties(d), kIOReturnSuccess);
    }
    pattern->release();
    d->release();
    read();
    for (UInt32 f = 0; f < kBlock; f++)
        ASSERT_TRUE(isWord(in[2 * f], f % 2) && isWord(in[2 * f + 1], f % 2)) << f;

    // Frame 1 was captured at the time of the card's frame 200 of the next block's delayed input.
    const UInt64 target = first - delay + 200;
    UInt64 now = 0;
    UInt32 frame = 0, period = 0;
    const UInt64 position = EnginePosition();
    engine->GetTimeInfo(now, frame, period);
    const UInt64 stamp = now - (position - target) * period / 4096;
    d = OSDictionary::withCapacity(1);
    OSNumber* n = OSNumber::withNumber(stamp, 64);
    d->setObject("SetFrame1Timestamp", n);
    {
        MachineClock::AutoAdvance run;
        EXPECT_EQ(engine->setProperties(d), kIOReturnSuccess);
    }
    n->release();
    d->release();
    read();
    UInt32 patterned = 0;
    while (patterned < kBlock && isWord(in[2 * patterned], patterned % 2))
        patterned++;
    EXPECT_NEAR(double(patterned), 200.0, 1.0);
    EXPECT_EQ(engine->GetAVSyncInputTargetSample(), SInt32(patterned));
    for (UInt32 f = patterned; f < kBlock; f++)
        ASSERT_EQ(in[2 * f], card(first - kBlock + f - delay, firstChannel)) << f;
    // Locked: the card's input from then on.
    read();
    for (UInt32 f : {0u, kBlock - 1})
        EXPECT_EQ(in[2 * f + 1], card(first - kBlock + f - delay, firstChannel + 1)) << f;
}

// When the video task stops writing (it unregisters its buffer), what its delay line still holds
// is played out in real time: blocks of its largest size, silence going in, until the output delay
// is covered. With a delay of 12000 frames and blocks of 512 that is 24 blocks (12288 frames).
TEST_F(PCIVideoAudioEngineTest, TheVideoTasksDelayedOutputIsFlushedWhenItStops)
{
    com_orvo_driver_PCIVideo_AudioEngine* engine = StartAudio(0x001);
    ASSERT_NE(engine, nullptr);
    Client* client = NewClient(100, {{kIOAudioStreamDirectionOutput, 0}});
    OwnVideo(0x40003000, &client->fTask); // NTSC playback
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(client->fUC->startClient(), kIOReturnSuccess);
    }
    MachineClock::Advance(300 * kMs);
    engine->SetAVSyncOutputSampleDelay(12000);
    const UInt32 offset =
        static_cast<com_orvo_driver_PCIVideo_AudioStream*>(client->fStreams[0])->GetPairOffset();
    std::fill(client->fBuffers[0].begin(), client->fBuffers[0].end(), 0.25f);
    fCard->CapturedAudio(true);
    const UInt64 capturedFrom = fCard->AudioFramesMoved(); // the card's frame of the first one kept
    const UInt64 start = EnginePosition() + 1024;
    UInt64 first = start;
    for (int k = 0; k < 4; k++, first += kBlock)
    {
        ASSERT_EQ(client->fUC->performClientIO(UInt32(first % 4096), UInt32(first / 4096), false, 0, 0, 0),
                  kIOReturnSuccess);
        MachineClock::Advance(kBlockNs);
    }
    const UInt64 last = first - kBlock;
    {
        MachineClock::AutoAdvance run;
        EXPECT_EQ(client->fUC->unregisterClientBuffer(client->fBuffers[0].data(), 0), kIOReturnSuccess);
    }
    auto* uc = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngineUC, client->fUC);
    ASSERT_NE(uc, nullptr);
    UInt32 frame = 0, loops = 0;
    EXPECT_FALSE(uc->GetPerformClientOutputArgs(frame, loops));
    EXPECT_EQ(UInt64(loops) * 4096 + frame, last + 24 * kBlock);
    // The written frames came out 12000 frames on (counted from the end of each block), once, with
    // silence before and after them: what the card played (the buffer's frames are erased once
    // played after the client's last buffer went).
    MachineClock::Advance(400 * kMs);
    const UInt64 played = start + 12000 - kBlock;
    const std::vector<uint8_t> out = fCard->CapturedAudio();
    ASSERT_GE(out.size(), 48u * 3 * 4096);
    std::vector<UInt64> loud; // the card's buffer positions of the frames played at 0.25
    for (size_t k = 0; k < out.size() / 48; k++)
        if (PCIVideoAudio::SampleToFloat(&out[48 * k + offset]) != 0.0f)
        {
            EXPECT_EQ(PCIVideoAudio::SampleToFloat(&out[48 * k + offset]), 0.25f) << k;
            loud.push_back(k);
        }
    ASSERT_EQ(loud.size(), 4 * kBlock);
    EXPECT_EQ(loud.back() - loud.front(), 4 * kBlock - 1) << "one run";
    EXPECT_EQ((capturedFrom + loud.front()) % 4096, played % 4096);
}

namespace
{
// A stream's format dictionary asking for a rate.
OSDictionary* RateFormat(IOAudioStream* stream, UInt32 rate)
{
    OSDictionary* d = IOAudioStream::createDictionaryFromFormat(stream->getFormat(), nullptr);
    const IOAudioSampleRate r = {rate, 0};
    OSDictionary* rd = IOAudioEngine::createDictionaryFromSampleRate(&r);
    d->setObject(kIOAudioSampleRateKey, rd);
    rd->release();
    return d;
}
} // namespace

// A rate asked for by a process that plays through the engine is refused with
// kIOReturnExclusiveAccess and applied 10 ms later; one asked for by another process is applied at
// once; the current rate changes nothing.
TEST_F(PCIVideoAudioEngineTest, ARateAskedForByAPlayingProcessIsAppliedTenMillisecondsLater)
{
    com_orvo_driver_PCIVideo_AudioEngine* engine = StartAudio(0x001);
    ASSERT_NE(engine, nullptr);
    Client* playing = NewClient(100, {{kIOAudioStreamDirectionOutput, 0}});
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(playing->fUC->startClient(), kIOReturnSuccess);
    }
    task other{.fProcessID = 200};
    const struct
    {
        const char* name;
        task_t caller;
        UInt32 rate;
        IOReturn result;
        UInt32 rateAtOnce;
        UInt32 rateLater;
    } cases[] = {
        {"the playing process asks for 96000", &playing->fTask, 96000, kIOReturnExclusiveAccess, 48000,
         96000},
        {"the playing process asks for the current rate", &playing->fTask, 96000, kIOReturnSuccess, 96000,
         96000},
        {"another process asks for 44100", &other, 44100, kIOReturnSuccess, 44100, 44100},
    };
    IOAudioStream* stream = engine->getStream(kIOAudioStreamDirectionOutput, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fCard->Commands(true);
        const UInt32 before = engine->getSampleRate()->whole;
        OSDictionary* format = RateFormat(stream, c.rate);
        {
            MachineClock::AutoAdvance run;
            CurrentTaskScope as(c.caller);
            EXPECT_EQ(stream->setFormat(format), c.result);
        }
        format->release();
        EXPECT_EQ(engine->getSampleRate()->whole, c.rateAtOnce);
        {
            MachineClock::AutoAdvance run;
            MachineClock::Advance(20 * kMs);
        }
        EXPECT_EQ(engine->getSampleRate()->whole, c.rateLater);
        EXPECT_EQ(engine->GetDeferredSampleRate(), 0u);
        // The card hears of a change only.
        UInt32 q0 = 0;
        EXPECT_EQ(Wrote(0x2000001, &q0), c.rateLater != before);
        if (c.rateLater != before)
            EXPECT_EQ(q0, UInt32(PCIVideoAudio::SampleRateToIndex(c.rateLater)) << 8);
    }
}

// On a card with meters, the engine runs while any 'cnfg' connection is open (one active client
// for the meters, however many connections) and stops when the last one closes; the Lumac has no
// meters and keeps no client.
TEST_F(PCIVideoAudioEngineTest, AConnectionKeepsTheEngineRunningForTheMeters)
{
    for (UInt32 model : {0x002u, 0x001u})
    {
        SCOPED_TRACE("model " + std::to_string(model));
        com_orvo_driver_PCIVideo_AudioEngine* engine = StartAudio(model);
        ASSERT_NE(engine, nullptr);
        const bool meters = model == 0x002;
        RecordingClient* a = AddClient();
        RecordingClient* b = AddClient();
        MachineClock::Advance(100 * kMs);
        EXPECT_EQ(engine->getNumActiveUserClients(), meters ? 1u : 0u);
        EXPECT_EQ(engine->IsRunning(), meters);
        for (RecordingClient* c : {a, b})
        {
            MachineClock::AutoAdvance run;
            fDevice->UserClientClosed(c);
        }
        {
            MachineClock::AutoAdvance run;
            MachineClock::Advance(500 * kMs);
        }
        EXPECT_EQ(engine->getNumActiveUserClients(), 0u);
        EXPECT_FALSE(engine->IsRunning());
        TearDown();
        fDevice = nullptr;
        MachineClock::UseVirtualClock(1'000'000'000);
    }
}

// With video active in a capture mode and settings bit 1, every stream's output is mixed into the
// first pair, which is clipped once after the client's whole output; the other pairs play silence.
TEST_F(PCIVideoAudioEngineTest, DownmixMixesEveryOutputIntoTheFirstPair)
{
    com_orvo_driver_PCIVideo_AudioEngine* engine = StartAudio(0x001);
    ASSERT_NE(engine, nullptr);
    task video{.fProcessID = 100};
    RecordingClient* owner = OwnVideo(0x3000, &video);
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(fDevice->WriteConfigQuadlets(owner, 772, 2, 0, 0, 0, false), kIOReturnSuccess);
        EXPECT_FALSE(engine->GetDownmixMode());
        ASSERT_EQ(fDevice->SetVideoActive(owner, true), kIOReturnSuccess);
    }
    EXPECT_TRUE(engine->GetDownmixMode());
    Client* client = NewClient(200, {{kIOAudioStreamDirectionOutput, 0}, {kIOAudioStreamDirectionOutput, 1}});
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(client->fUC->startClient(), kIOReturnSuccess);
    }
    MachineClock::Advance(300 * kMs);
    std::fill(client->fBuffers[0].begin(), client->fBuffers[0].end(), 0.25f);
    std::fill(client->fBuffers[1].begin(), client->fBuffers[1].end(), 0.125f);
    const UInt64 first = EnginePosition() + 1024;
    ASSERT_EQ(client->fUC->performClientIO(UInt32(first % 4096), UInt32(first / 4096), false, 0, 0, 0),
              kIOReturnSuccess);
    UInt32 offsets[2];
    for (UInt32 b = 0; b < 2; b++)
        offsets[b] = static_cast<com_orvo_driver_PCIVideo_AudioStream*>(client->fStreams[b])->GetPairOffset();
    for (UInt64 f : {first, first + kBlock - 1})
    {
        EXPECT_EQ(Sample(engine->GetOutputBuffer(), 48, UInt32(f), offsets[0]), 0.375f);
        EXPECT_EQ(Sample(engine->GetOutputBuffer(), 48, UInt32(f), offsets[0] + 3), 0.375f);
        EXPECT_EQ(Sample(engine->GetOutputBuffer(), 48, UInt32(f), offsets[1]), 0.0f);
    }
}

// The card's output routing mutes the streams whose first channel it leaves out. A muted stream
// still plays; it only stays out of the output-present meters.
TEST_F(PCIVideoAudioEngineTest, MutedOutputsPlayButStayOutOfTheMeters)
{
    com_orvo_driver_PCIVideo_AudioEngine* engine = StartAudio(0x002);
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(engine->GetLevelMeters(), nullptr);
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(engine->startAudioEngine(), kIOReturnSuccess);
    }
    MachineClock::Advance(200 * kMs);
    const struct
    {
        const char* name;
        UInt32 mask;
        UInt8 presentBits; // byte 4 of the meter message: outputs 1-8
    } cases[] = {{"every output", 0xFFFF, 0x03}, {"outputs 3 and up", 0xFFFC, 0x00}};
    auto* out = static_cast<com_orvo_driver_PCIVideo_AudioStream*>(
        engine->getStream(kIOAudioStreamDirectionOutput, 0));
    ASSERT_EQ(out->getStartingChannelID(), 1u);
    std::vector<float> loud(2 * 4096, 0.5f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fDevice->EnableAudioOutputs(c.mask);
        EXPECT_EQ(out->IsOutputMuted(), (c.mask & 1) == 0);
        auto* second = static_cast<com_orvo_driver_PCIVideo_AudioStream*>(
            engine->getStream(kIOAudioStreamDirectionOutput, 1));
        EXPECT_FALSE(second->IsOutputMuted());
        MachineClock::Advance(100 * kMs); // the meters fall dark
        UInt64 now = 0;
        UInt32 frame = 0, period = 0;
        engine->GetTimeInfo(now, frame, period);
        const UInt32 first = (frame + 64) % 4096;
        const UInt32 n = 4096 - first < 512 ? 4096 - first : 512;
        ASSERT_EQ(engine->clipOutputSamples(loud.data(), nullptr, first, n, out->getFormat(), out),
                  kIOReturnSuccess);
        EXPECT_EQ(Sample(engine->GetOutputBuffer(), 48, first, out->GetPairOffset()), 0.5f);
        fCard->Packets(true);
        MachineClock::Advance(40 * kMs);
        const std::vector<SimPCIVideoCard::Packet> packets = fCard->Packets();
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(packets.back().payload[4], c.presentBits);
    }
}

// A paused engine that the family resumes with only the meters' client is started again by the
// device (no audio client's I/O will start it).
TEST_F(PCIVideoAudioEngineTest, AResumedEngineWithOnlyTheMetersClientStartsAgain)
{
    com_orvo_driver_PCIVideo_AudioEngine* engine = StartAudio(0x002);
    ASSERT_NE(engine, nullptr);
    AddClient();
    MachineClock::Advance(100 * kMs);
    ASSERT_EQ(engine->getState(), kIOAudioEngineRunning);
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(engine->pauseAudioEngine(), kIOReturnSuccess);
        EXPECT_EQ(engine->getState(), kIOAudioEnginePaused);
        engine->resumeAudioEngine();
    }
    MachineClock::Advance(100 * kMs);
    EXPECT_EQ(engine->getState(), kIOAudioEngineRunning);
    EXPECT_TRUE(engine->IsRunning());
}

// With "SetFrame1Timestamp" in a playback mode, the video task's output is held until the frame
// that plays at that time: its first sample comes out there, and the engine keeps that delay.
TEST_F(PCIVideoAudioEngineTest, TheVideoTasksPlaybackStartsAtTheFrameOneTime)
{
    com_orvo_driver_PCIVideo_AudioEngine* engine = StartAudio(0x001);
    ASSERT_NE(engine, nullptr);
    Client* client = NewClient(100, {{kIOAudioStreamDirectionOutput, 0}});
    OwnVideo(0x40003000, &client->fTask); // NTSC playback
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(client->fUC->startClient(), kIOReturnSuccess);
    }
    MachineClock::Advance(300 * kMs);
    const UInt32 offset =
        static_cast<com_orvo_driver_PCIVideo_AudioStream*>(client->fStreams[0])->GetPairOffset();
    const UInt64 start = EnginePosition() + 1024;
    // Frame 1 plays 200 frames into the fourth block.
    const UInt64 target = start + 3 * kBlock + 200;
    UInt64 now = 0;
    UInt32 frame = 0, period = 0;
    const UInt64 position = EnginePosition();
    engine->GetTimeInfo(now, frame, period);
    OSDictionary* d = OSDictionary::withCapacity(1);
    OSNumber* n = OSNumber::withNumber(now + (target - position) * period / 4096, 64);
    d->setObject("SetFrame1Timestamp", n);
    {
        MachineClock::AutoAdvance run;
        EXPECT_EQ(engine->setProperties(d), kIOReturnSuccess);
    }
    n->release();
    d->release();
    for (UInt64 k = 0; k < 6; k++)
    {
        SCOPED_TRACE("block " + std::to_string(k));
        // Each sample carries its frame in the file: block k, frame f.
        for (UInt32 f = 0; f < kBlock; f++)
            client->fBuffers[0][2 * f] = client->fBuffers[0][2 * f + 1] =
                float(k * kBlock + f + 1) / 65536.0f;
        const UInt64 first = start + k * kBlock;
        ASSERT_EQ(client->fUC->performClientIO(UInt32(first % 4096), UInt32(first / 4096), false, 0, 0, 0),
                  kIOReturnSuccess);
        MachineClock::Advance(kBlockNs);
    }
    // The file's first sample at the target, within a frame; silence before it.
    UInt64 at = start;
    while (at < start + 6 * kBlock && Sample(engine->GetOutputBuffer(), 48, UInt32(at), offset) == 0.0f)
        at++;
    EXPECT_NEAR(double(at), double(target), 1.0);
    EXPECT_EQ(Sample(engine->GetOutputBuffer(), 48, UInt32(at), offset), 1.0f / 65536.0f);
    EXPECT_EQ(Sample(engine->GetOutputBuffer(), 48, UInt32(at + 300), offset), 301.0f / 65536.0f);
    // The delay: the four blocks written by the end of the one that holds the target, and the 200
    // frames into it.
    EXPECT_NEAR(double(engine->GetAVSyncOutputSampleDelay()), double(4 * kBlock + 200), 1.0);
}

// A stream made unavailable leaves the registry (detached, channel number 999, no mix buffer) and
// registers only once it is available again; the engine's end takes detached streams with it.
TEST_F(PCIVideoAudioEngineTest, UnavailableStreamsRegisterWhenAvailableAndGoWithTheEngine)
{
    ASSERT_TRUE(Start({.modelId = 0x001}));
    com_orvo_driver_PCIVideo_AudioEngine* engine = Engine();
    ASSERT_NE(engine, nullptr);
    for (auto direction : {kIOAudioStreamDirectionOutput, kIOAudioStreamDirectionInput})
    {
        SCOPED_TRACE(direction == kIOAudioStreamDirectionOutput ? "output" : "input");
        auto* s = static_cast<com_orvo_driver_PCIVideo_AudioStream*>(engine->getStream(direction, 1));
        IOAudioStream* next = engine->getStream(direction, 2);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(next, nullptr);
        ASSERT_TRUE(engine->isParentOf(s));
        EXPECT_EQ(s->getStartingChannelNumber(), 3u);
        EXPECT_EQ(next->getStartingChannelNumber(), 5u);
        const bool output = direction == kIOAudioStreamDirectionOutput;
        if (output)
        {
            s->addClient(nullptr); // the family's mix buffer, as a first client would make it
            ASSERT_NE(s->getMixBuffer(), nullptr);
        }

        s->SetStreamAvailableQuietly(false);
        EXPECT_FALSE(s->getStreamAvailable());
        EXPECT_FALSE(engine->isParentOf(s));
        EXPECT_EQ(s->getStartingChannelNumber(), 999u);
        EXPECT_EQ(next->getStartingChannelNumber(), 3u) << "the later pairs move up";
        EXPECT_EQ(s->getMixBuffer(), nullptr);
        s->registerService();
        EXPECT_TRUE(s->IsRegistrationDeferred());
        EXPECT_FALSE(s->isRegistered());

        s->SetStreamAvailableQuietly(true);
        EXPECT_TRUE(engine->isParentOf(s));
        EXPECT_TRUE(s->isRegistered());
        EXPECT_FALSE(s->IsRegistrationDeferred());
        EXPECT_EQ(s->getStartingChannelNumber(), 3u);
        EXPECT_EQ(next->getStartingChannelNumber(), 5u);
        s->registerService(); // once registered, again is nothing
        EXPECT_TRUE(s->isRegistered());
    }

    // Unavailable when the card goes: the stream is attached again and ends with the engine.
    auto* gone = static_cast<com_orvo_driver_PCIVideo_AudioStream*>(
        engine->getStream(kIOAudioStreamDirectionInput, 3));
    ASSERT_NE(gone, nullptr);
    gone->retain();
    gone->SetStreamAvailableQuietly(false);
    ASSERT_FALSE(engine->isParentOf(gone));
    engine->retain();
    {
        MachineClock::AutoAdvance run;
        fDevice->stop(fCard->Device());
    }
    fStarted = false;
    EXPECT_TRUE(engine->isInactive());
    EXPECT_TRUE(gone->isInactive()) << "a detached stream outlived its engine";
    gone->release();
    engine->release();
}

// eraseOutputSamples zeroes the mix range, and the stream's pair in the card's buffer only while
// it has erase frames remaining, which count down except for a range starting at frame 0.
TEST_F(PCIVideoAudioEngineTest, EraseOutputSamplesCountsDownItsFrames)
{
    ASSERT_TRUE(Start({.modelId = 0x001}));
    com_orvo_driver_PCIVideo_AudioEngine* engine = Engine();
    ASSERT_NE(engine, nullptr);
    auto* s = static_cast<com_orvo_driver_PCIVideo_AudioStream*>(
        engine->getStream(kIOAudioStreamDirectionOutput, 1));
    auto* other = static_cast<com_orvo_driver_PCIVideo_AudioStream*>(
        engine->getStream(kIOAudioStreamDirectionOutput, 0));
    s->addClient(nullptr);
    auto* mix = static_cast<float*>(s->getMixBuffer());
    ASSERT_NE(mix, nullptr);
    const struct
    {
        const char* name;
        UInt32 remaining, first, count;
        IOReturn result;
        bool cardErased;
        UInt32 remainingAfter;
    } cases[] = {
        {"nothing remaining: the mix only", 0, 100, 50, kIOReturnSuccess, false, 0},
        {"remaining: counted down", 4096, 100, 50, kIOReturnSuccess, true, 4046},
        {"from frame 0: not counted", 4096, 0, 50, kIOReturnSuccess, true, 4096},
        {"the last frames", 30, 4000, 96, kIOReturnSuccess, true, 0},
        {"past the buffer's end", 4096, 4090, 10, kIOReturnBadArgument, false, 4096},
    };
    std::vector<float> loud(2 * 4096, 0.5f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (auto* stream : {s, other})
            ASSERT_EQ(engine->clipOutputSamples(loud.data(), nullptr, 0, 4096, stream->getFormat(), stream),
                      kIOReturnSuccess);
        std::fill(mix, mix + 2 * 4096, 0.5f);
        s->SetEraseFramesRemaining(c.remaining);
        EXPECT_EQ(engine->eraseOutputSamples(mix, c.first, c.count, s), c.result);
        EXPECT_EQ(s->GetEraseFramesRemaining(), c.remainingAfter);
        const bool ok = c.result == kIOReturnSuccess;
        for (UInt32 f : {c.first, std::min(c.first + c.count, 4096u) - 1})
        {
            EXPECT_EQ(mix[2 * f + 1], ok ? 0.0f : 0.5f) << "frame " << f;
            EXPECT_EQ(Sample(engine->GetOutputBuffer(), 48, f, s->GetPairOffset()),
                      c.cardErased ? 0.0f : 0.5f);
            EXPECT_EQ(Sample(engine->GetOutputBuffer(), 48, f, s->GetPairOffset() + 3),
                      c.cardErased ? 0.0f : 0.5f);
            EXPECT_EQ(Sample(engine->GetOutputBuffer(), 48, f, other->GetPairOffset()), 0.5f);
        }
        if (ok && c.first > 0)
        {
            EXPECT_EQ(mix[2 * (c.first - 1)], 0.5f);
            EXPECT_EQ(Sample(engine->GetOutputBuffer(), 48, c.first - 1, s->GetPairOffset()), 0.5f);
        }
    }
}

// When the last client of an output pair goes while the engine runs on (another process plays),
// the card plays silence on that pair: what lies beyond the client's last samples at once, its last
// samples once played. The other pair keeps its samples; a new client stops the erasing.
TEST_F(PCIVideoAudioEngineTest, TheLastClientsOutputIsNotPlayedAgain)
{
    com_orvo_driver_PCIVideo_AudioEngine* engine = StartAudio(0x001);
    ASSERT_NE(engine, nullptr);
    Client* a = NewClient(200, {{kIOAudioStreamDirectionOutput, 0}});
    Client* b = NewClient(300, {{kIOAudioStreamDirectionOutput, 1}});
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(a->fUC->startClient(), kIOReturnSuccess);
        ASSERT_EQ(b->fUC->startClient(), kIOReturnSuccess);
    }
    MachineClock::Advance(300 * kMs);
    auto* s = static_cast<com_orvo_driver_PCIVideo_AudioStream*>(a->fStreams[0]);
    auto* bs = static_cast<com_orvo_driver_PCIVideo_AudioStream*>(b->fStreams[0]);
    // An earlier pass left loud samples all over the first pair.
    std::vector<float> stale(2 * 4096, 0.5f);
    ASSERT_EQ(engine->clipOutputSamples(stale.data(), nullptr, 0, 4096, s->getFormat(), s), kIOReturnSuccess);
    std::fill(a->fBuffers[0].begin(), a->fBuffers[0].end(), 0.25f);
    std::fill(b->fBuffers[0].begin(), b->fBuffers[0].end(), 0.125f);
    const UInt64 first = EnginePosition() + 1024;
    for (Client* c : {a, b})
        ASSERT_EQ(c->fUC->performClientIO(UInt32(first % 4096), UInt32(first / 4096), false, 0, 0, 0),
                  kIOReturnSuccess);
    const UInt8* card = engine->GetOutputBuffer();
    EXPECT_EQ(Sample(card, 48, UInt32(first), s->GetPairOffset()), 0.25f);
    EXPECT_EQ(Sample(card, 48, UInt32(first + kBlock + 100), s->GetPairOffset()), 0.5f);

    ASSERT_EQ(a->fUC->unregisterClientBuffer(a->fBuffers[0].data(), 0), kIOReturnSuccess);
    EXPECT_GT(s->GetEraseFramesRemaining(), 0u);
    EXPECT_EQ(Sample(card, 48, UInt32(first + kBlock - 1), s->GetPairOffset()), 0.25f) << "still to play";
    EXPECT_EQ(Sample(card, 48, UInt32(first + kBlock + 100), s->GetPairOffset()), 0.0f)
        << "an earlier pass's samples beyond the client's last";

    MachineClock::Advance(200 * kMs); // more than a buffer: the erase head has passed everything
    fCard->CapturedAudio(true);
    MachineClock::Advance(100 * kMs);
    const std::vector<uint8_t> played = fCard->CapturedAudio();
    ASSERT_GE(played.size(), 48u * 4096);
    size_t loudFrames = 0, otherFrames = 0;
    for (size_t f = 0; f + 48 <= played.size(); f += 48)
    {
        for (UInt32 k = 0; k < 6; k++)
            loudFrames += played[f + s->GetPairOffset() + k] != 0 ? 1 : 0;
        otherFrames += played[f + bs->GetPairOffset()] == 0x10 ? 1 : 0;
    }
    EXPECT_EQ(loudFrames, 0u) << "the gone client's pair played samples again";
    EXPECT_GT(otherFrames, 0u) << "the other pair keeps its samples";
    EXPECT_EQ(s->GetEraseFramesRemaining(), 0u);

    // A new client owns the pair again: nothing left to erase.
    s->SetEraseFramesRemaining(4096);
    std::vector<float> again(2 * kBlock, 0.0f);
    ASSERT_EQ(a->fUC->registerClientBuffer(s, again.data(), 2 * kBlock * sizeof(float), 0), kIOReturnSuccess);
    EXPECT_EQ(s->GetEraseFramesRemaining(), 0u);
    ASSERT_EQ(a->fUC->unregisterClientBuffer(again.data(), 0), kIOReturnSuccess);
}
