// The card's audio engine on the simulated card: what it publishes, its rate requests and the
// video library's keys, and real samples played and recorded through the card's audio DMA with
// time stamps on the card's clock.
#include <cstring>

#include "DevicePersonality.h"
#include "PCIVideoAudioSamples.h"
#include "PCIVideoDeviceFixture.h"
#include "PCIVideoLevelMeters.h"
#include "com_orvo_driver_PCIVideo_AudioEngine.h"
#include "libkern/OSData.h"
#include "libkern/OSDictionary.h"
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
    void TearDown() override
    {
        if (auto* engine = fDevice ? Engine() : nullptr)
        {
            MachineClock::AutoAdvance run;
            engine->stopAudioEngine();
        }
        PCIVideoDeviceTest::TearDown();
    }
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
