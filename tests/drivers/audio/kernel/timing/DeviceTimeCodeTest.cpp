// The time-code manager on a running device: the engine's "SMPTE" property and settings, the
// frame-rate ownership of 'PIUC' clients, incoming code of another format, and the sample rate it
// follows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "SimBusRig.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvo.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "engine/EngineSharedState.h"
#include "engine/SmpteManager.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "audio/IOAudioStream.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/OSContainers.h"
#include "support/TestHelpers.h"
#include "workloop/IOCommandGate.h"
#include "workloop/MachTime.h"

namespace
{
using namespace OrvoCoreAudio;
using testsupport::kMs;

// A device that records every rate it gives its time-code manager.
class RateRecordingDevice : public com_orvo_driver_FWA_Device
{
    OSDeclareDefaultStructors(RateRecordingDevice)

public:
    void SetTimeCodeSampleRate(UInt32 wholeRate) override
    {
        fTimeCodeRates.push_back(wholeRate);
        com_orvo_driver_FWA_Device::SetTimeCodeSampleRate(wholeRate);
    }
    std::vector<UInt32> fTimeCodeRates;
};

OSDefineMetaClassAndStructors(RateRecordingDevice, com_orvo_driver_FWA_Device)

class DeviceTimeCodeTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        const OSMetaClass* volatile karvo = &com_orvo_driver_FWA_BoxKarvo::gMetaClass;
        (void)karvo;
        MachineClock::UseVirtualClock(1'000'000'000);
        fBus = std::make_unique<SimFireWireBus>();
        fIface = fBus->AddInterface(1, 0x0001F20000100001ull);
        MachineClock::Advance(10 * kMs);
        auto* device = new RateRecordingDevice;
        ASSERT_TRUE(simrig::StartDevice(device, fIface));
        fDevice = device;
        fRecorder = device;
        simrig::Settle();
        fEngine = fDevice->GetEngine();
        ASSERT_NE(fEngine, nullptr);
        fManager = fDevice->GetSmpteManager();
        ASSERT_NE(fManager, nullptr);
    }
    void TearDown() override
    {
        if (fDevice)
            simrig::StopDevice(fDevice, fIface);
        simrig::EndBus(fBus);
    }
    UInt32 SmpteProperty(const char* key)
    {
        auto* d = OSDynamicCast(OSDictionary, fEngine->getProperty("SMPTE"));
        auto* n = d ? OSDynamicCast(OSNumber, d->getObject(key)) : nullptr;
        return n ? n->unsigned32BitValue() : 0xDEADBEEF;
    }
    UInt32 FormatStatus()
    {
        IOBufferMemoryDescriptor* block = fEngine->GetTransportStatusBlock(false);
        UInt32 v = 0;
        std::memcpy(&v,
                    static_cast<UInt8*>(block->getBytesNoCopy()) +
                        offsetof(HardwareTransportStatus, timeCodeFormatStatus),
                    4);
        return v;
    }
    IOReturn RequestRate(com_orvo_driver_FWA_UserClient* client, UInt32 claim, UInt32 rate, UInt32 format,
                         const char* owner, SetFrameRateResults& results)
    {
        SetFrameRateRequest request;
        request.claim = claim;
        request.frameRate = rate;
        request.frameFormat = format;
        std::strncpy(request.ownerInfo, owner, sizeof request.ownerInfo - 1);
        IOReturn r = kIOReturnError;
        MachineClock::AutoAdvance run;
        r = fEngine->SetFrameRate(client, &request, &results);
        return r;
    }

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    com_orvo_driver_FWA_Device* fDevice = nullptr;
    RateRecordingDevice* fRecorder = nullptr;
    com_orvo_driver_FWA_Engine* fEngine = nullptr;
    SmpteManager* fManager = nullptr;
};

TEST_F(DeviceTimeCodeTest, SettingsReachTheManagerAndThePropertyShowsThem)
{
    EXPECT_EQ(SmpteProperty("FrameRate"), UInt32(kFrameRate30));
    EXPECT_EQ(SmpteProperty("LastDropFRameRate"), UInt32(kFrameRate2997));
    EXPECT_EQ(SmpteProperty("OutputLevel"), 0x4000u);
    {
        MachineClock::AutoAdvance run;
        EXPECT_TRUE(fEngine->SetSMPTESetting("FreewheelAddress", 500));
        EXPECT_TRUE(fEngine->SetSMPTESetting("Destination", 0x201));
        EXPECT_FALSE(fEngine->SetSMPTESetting("NoSuchSetting", 1));
        fEngine->UpdateSMPTEProperties();
    }
    EXPECT_EQ(fManager->GetFreewheelAddressTime(), 500);
    EXPECT_EQ(SmpteProperty("FreewheelAddress"), 500u);
    EXPECT_EQ(SmpteProperty("Destination"), 0x201u);
}

// A client's format change at another rate goes through the device to the box and back to the
// engine's rate; the time code is given the new rate once, not by each of them.
TEST_F(DeviceTimeCodeTest, AClientsRateChangeGivesTheTimeCodeItsRateOnce)
{
    const UInt32 before = fEngine->getSampleRate()->whole;
    const UInt32 after = before == 48000 ? 44100 : 48000;
    IOAudioStream* stream = fEngine->getAudioStream(kIOAudioStreamDirectionOutput, 1);
    ASSERT_NE(stream, nullptr);
    OSDictionary* format = IOAudioStream::createDictionaryFromFormat(stream->getFormat(), nullptr);
    ASSERT_NE(format, nullptr);
    const IOAudioSampleRate rate{after, 0};
    OSDictionary* rateDict = IOAudioEngine::createDictionaryFromSampleRate(&rate);
    format->setObject(kIOAudioSampleRateKey, rateDict);
    OSDictionary* properties = OSDictionary::withCapacity(1);
    properties->setObject(kIOAudioStreamFormatKey, format);
    fRecorder->fTimeCodeRates.clear();
    {
        MachineClock::AutoAdvance run;
        EXPECT_EQ(stream->setProperties(properties), kIOReturnSuccess);
    }
    properties->release();
    rateDict->release();
    format->release();
    EXPECT_EQ(fEngine->getSampleRate()->whole, after);
    EXPECT_EQ(fRecorder->fTimeCodeRates, std::vector<UInt32>{after});
}

TEST_F(DeviceTimeCodeTest, FrameRateOwnershipAndRequests)
{
    auto* a = reinterpret_cast<com_orvo_driver_FWA_UserClient*>(0x1000);
    auto* b = reinterpret_cast<com_orvo_driver_FWA_UserClient*>(0x2000);
    SetFrameRateResults results;
    ASSERT_EQ(RequestRate(a, 1, kFrameRate25, kFrameFormat25, "Editor A", results), kIOReturnSuccess);
    EXPECT_EQ(results.accepted, 1u);
    EXPECT_EQ(fManager->GetFrameRate(), UInt32(kFrameRate25));
    EXPECT_EQ(SmpteProperty("FrameRate"), UInt32(kFrameRate25));
    EXPECT_EQ(FormatStatus(), 4u);
    // Another client sees the owner and changes nothing.
    ASSERT_EQ(RequestRate(b, 1, kFrameRate24, kFrameFormat24, "Editor B", results), kIOReturnSuccess);
    EXPECT_EQ(results.accepted, 0u);
    EXPECT_STREQ(results.ownerInfo, "Editor A");
    EXPECT_EQ(fManager->GetFrameRate(), UInt32(kFrameRate25));
    // While owned, code of another format only shows in the status word.
    EXPECT_TRUE(fEngine->BadSMPTEFormatDetected(kFrameFormat30, true));
    EXPECT_EQ(FormatStatus(), UInt32(kFrameFormatDrop));
    EXPECT_EQ(fManager->GetFrameRate(), UInt32(kFrameRate25));
    // Codes beyond the tables are refused; "keep" keeps.
    EXPECT_EQ(RequestRate(a, 1, 9, kFrameRateKeep, "Editor A", results), kIOReturnBadArgument);
    ASSERT_EQ(RequestRate(a, 0, kFrameRateKeep, kFrameRateKeep, "", results), kIOReturnSuccess);
    EXPECT_EQ(fManager->GetFrameRate(), UInt32(kFrameRate25));
    // Given up: B may set drop frame.
    ASSERT_EQ(RequestRate(b, 1, kFrameRate2997, kFrameFormatDrop, "Editor B", results), kIOReturnSuccess);
    EXPECT_EQ(results.accepted, 1u);
    EXPECT_EQ(fManager->GetFrameFormat(), UInt32(kFrameFormatDrop));
}

// Without an owner the setting follows the incoming code, but only on the engine's work loop.
TEST_F(DeviceTimeCodeTest, IncomingFormatIsFollowedOnTheWorkLoop)
{
    EXPECT_FALSE(fEngine->BadSMPTEFormatDetected(kFrameFormat25, false));
    EXPECT_EQ(fManager->GetFrameRate(), UInt32(kFrameRate30));
    bool handled = false;
    {
        MachineClock::AutoAdvance run;
        fEngine->getCommandGate()->runAction(
            [](OSObject* owner, void* arg, void*, void*, void*) -> IOReturn
            {
                *static_cast<bool*>(arg) =
                    static_cast<com_orvo_driver_FWA_Engine*>(owner)->BadSMPTEFormatDetected(kFrameFormat25,
                                                                                            false);
                return kIOReturnSuccess;
            },
            &handled);
    }
    EXPECT_TRUE(handled);
    EXPECT_EQ(fManager->GetFrameRate(), UInt32(kFrameRate25));
    EXPECT_EQ(SmpteProperty("Notifications"), 2u);
}

// Every buffer boundary publishes the time-code position into one half of the block, chosen by
// the flags the reader left, and marks it published (or published again).
TEST_F(DeviceTimeCodeTest, BoundariesPublishThePositionIntoTheHalfTheFlagsChoose)
{
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(fEngine->IncrementNonAudioUserClients(), kIOReturnSuccess);
    }
    simrig::Settle(200 * kMs);
    ASSERT_EQ(fEngine->getState(), kIOAudioEngineRunning);
    IOBufferMemoryDescriptor* memory = fEngine->GetTimeCodePositionBlock();
    ASSERT_NE(memory, nullptr);
    auto* block = static_cast<TimeCodePositionBlock*>(memory->getBytesNoCopy());
    const UInt32 rate = fEngine->getSampleRate()->whole;
    const uint64_t buffer = uint64_t(fEngine->getNumSampleFramesPerBuffer()) * 1'000'000'000 / rate;

    struct Case
    {
        UInt32 flagsBefore; // as the reader leaves them
        int half;           // the half written at the next boundary
        UInt32 flagsAfter;
    };
    const Case cases[] = {
        {.flagsBefore = 0, .half = 0, .flagsAfter = 2}, // nothing pending: half 0, published
        {.flagsBefore = 2, .half = 1, .flagsAfter = 6}, // half 0 pending: the other, published again
        {.flagsBefore = 1, .half = 1, .flagsAfter = 3}, // half 0 taken: half 1
        {.flagsBefore = 3, .half = 0, .flagsAfter = 7},
        {.flagsBefore = 6, .half = 1, .flagsAfter = 6}, // bit 2 is cleared before it is set again
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "flags " << c.flagsBefore);
        block->flags = c.flagsBefore;
        block->half[0] = TimeCodePositionHalf{};
        block->half[1] = TimeCodePositionHalf{};
        const uint64_t before = mach_absolute_time();
        // Up to the next boundary, a quarter buffer at a time: where the boundary falls within the
        // buffer depends on when the stream started, so one whole buffer's step can stop just short
        // of it. A quarter step never spans two boundaries.
        for (int step = 0;
             step < 12 && block->half[0].boundaryUptime == 0 && block->half[1].boundaryUptime == 0; ++step)
            MachineClock::Advance(buffer / 4);
        ASSERT_TRUE(block->half[0].boundaryUptime != 0 || block->half[1].boundaryUptime != 0)
            << "no boundary published a position within three buffers";
        EXPECT_EQ(block->flags, c.flagsAfter);
        const TimeCodePositionHalf& written = block->half[c.half];
        EXPECT_EQ(UInt64{block->half[1 - c.half].boundaryUptime}, 0u) << "the other half was written";
        EXPECT_GE(written.boundaryUptime + buffer, before);
        EXPECT_LE(UInt64{written.boundaryUptime}, mach_absolute_time());
        EXPECT_EQ(written.sampleRate, rate);
        EXPECT_EQ(written.frameRateCode, fManager->GetFrameRate());
        EXPECT_EQ(written.frameFormat, fManager->GetFrameFormat());
        EXPECT_EQ(written.hasAddressSource, fDevice->GetBox()->GetAddressSource() != 0 ? 1 : 0);
    }
    {
        MachineClock::AutoAdvance run;
        fEngine->DecrementNonAudioUserClients();
    }
}
} // namespace
