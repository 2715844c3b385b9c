// The hybrid interfaces started end to end over simulated USB: the real device object, the box the
// factory makes for the product id and the generic USB provider, against the FireWire models'
// registers behind USB register messages. Streaming itself is not started.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "SimFireWire/SimFireWireInterface.h"
#include "SimModels/SimFxDSPModel.h"
#include "SimUSB/SimUSBController.h"
#include "SimUSB/SimUSBHybrid.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxBriskomk3.h"
#include "device/models/com_orvo_driver_FWA_BoxGlendoHybrid.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvomk3.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_USBProvider.h"
#include "engine/EngineSharedState.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"
#include "support/TestHelpers.h"
#include "usb/IOUSBDevice.h"

using testsupport::kMs;

namespace
{
// The models are found by class name: these references keep them in the test program.
const OSMetaClass* const kModelClasses[] = {
    &com_orvo_driver_FWA_BoxGlendoHybrid::gMetaClass,
    &com_orvo_driver_FWA_BoxKarvomk3Hybrid::gMetaClass,
    &com_orvo_driver_FWA_BoxBriskomk3Hybrid::gMetaClass,
};

class USBHybridBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        fController = SimUSBController::Make();
        ASSERT_NE(fController, nullptr);
        for (const OSMetaClass* model : kModelClasses)
            ASSERT_NE(model, nullptr);
    }
    void TearDown() override
    {
        StopDevice();
        MachineClock::Advance(1000 * kMs);
        fController->Stop();
        fController->release();
        MachineClock::Advance(10 * kMs);
        MachineClock::UseRealClock();
    }
    // Stops the device, as the interface's leaving would, and lets it go.
    void StopDevice()
    {
        if (!fDevice)
            return;
        {
            MachineClock::AutoAdvance run;
            fDevice->stop(fNub);
            fDevice->detach(fNub);
        }
        fDevice->release();
        fDevice = nullptr;
    }
    // Plugs the interface and starts the device on it as matching would.
    bool Start(UInt32 boxType)
    {
        fSim = std::make_shared<SimUSBHybrid>(boxType);
        fNub = fController->Plug(fSim);
        if (!fNub)
            return false;
        auto* device = new com_orvo_driver_FWA_Device;
        EXPECT_TRUE(device->init(nullptr));
        SInt32 score = 0;
        EXPECT_EQ(device->probe(fNub, &score), device);
        bool started = false;
        {
            MachineClock::AutoAdvance run;
            device->attach(fNub);
            started = device->start(fNub);
        }
        if (!started)
        {
            device->detach(fNub);
            device->release();
            return false;
        }
        fDevice = device;
        Settle();
        return true;
    }
    static void Settle(uint64_t ns = 5 * kMs)
    {
        MachineClock::AutoAdvance run;
        MachineClock::WaitUntilQuiet();
        MachineClock::Advance(ns);
        MachineClock::WaitUntilQuiet();
    }
    // The interface's input in frames of frameBytes, eight to a packet, at the rate; the device's
    // stream started on it as the engine starts it.
    IOReturn StartStreaming(UInt32 frameBytes, UInt32 rate)
    {
        fSim->SetIsocFormat(frameBytes, 8, rate);
        MachineClock::AutoAdvance run;
        return fDevice->StartIsocAndWait();
    }
    static void Run(const std::function<void()>& body)
    {
        MachineClock::AutoAdvance run;
        body();
    }
    com_orvo_driver_FWA_USBProvider* Provider() const
    {
        return OSDynamicCast(com_orvo_driver_FWA_USBProvider, fDevice->GetProvider());
    }
    size_t Reads(UInt32 address) const
    {
        size_t n = 0;
        for (const SimFireWireInterface::Access& a : fSim->Accesses())
            n += !a.write && a.address == address;
        return n;
    }

    SimUSBController* fController = nullptr;
    std::shared_ptr<SimUSBHybrid> fSim;
    IOUSBDevice* fNub = nullptr;
    com_orvo_driver_FWA_Device* fDevice = nullptr;
};

TEST_F(USBHybridBoxTest, TheHybridsStartOverUSBAndAnnounceTheirHostAddresses)
{
    struct Case
    {
        UInt32 boxType;
        const char* className;
        bool dataAddress; // the effects models announce where their mixer blocks go
    };
    const Case cases[] = {
        {51, "com_orvo_driver_FWA_BoxGlendoHybrid", false},
        {53, "com_orvo_driver_FWA_BoxKarvomk3Hybrid", true},
        {55, "com_orvo_driver_FWA_BoxBriskomk3Hybrid", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.className);
        ASSERT_TRUE(Start(c.boxType));
        ASSERT_NE(Provider(), nullptr);
        com_orvo_driver_FWA_Box* box = fDevice->GetBox();
        ASSERT_NE(box, nullptr);
        EXPECT_STREQ(box->getMetaClass()->getClassName(), c.className);
        EXPECT_EQ(box->GetInputStatusCount(), 4u) << "four status slots on USB";
        EXPECT_EQ(fSim->Register(SimReg::kStatusAddressLo), 0x222200u);
        if (c.dataAddress)
        {
            EXPECT_EQ(fSim->Register(SimReg::kDataAddress), 0x444400u);
            EXPECT_EQ(fSim->Register(SimReg::kDataAddress + 4), 0x444400u);
        }
        const auto counters = fSim->GetCounters();
        ASSERT_FALSE(counters.sequences.empty());
        EXPECT_EQ(counters.sequences.front(), 1);
        EXPECT_EQ(counters.badMessages, 0u);
        StopDevice();
        fController->Unplug(fNub);
        Settle();
    }
}

TEST_F(USBHybridBoxTest, GlendoRegistersAndStatusQuadletsTravelAsMessages)
{
    ASSERT_TRUE(Start(51));
    auto* glendo = OSDynamicCast(com_orvo_driver_FWA_BoxGlendoHybrid, fDevice->GetBox());
    ASSERT_NE(glendo, nullptr);
    Run([&] { glendo->SetPhonesAssign(0); });
    EXPECT_EQ(fSim->WritesTo(SimReg::kOpticalPhones).back(), 0x01000001u);

    // Status quadlets to the status address: the lock bit, a word that is no status, a factory
    // reset (bit 28), which makes the box read its configuration again.
    ASSERT_TRUE(fSim->SendStatusQuadlet(0x00000002));
    Settle();
    EXPECT_TRUE(glendo->IsLockBitSet());
    ASSERT_TRUE(fSim->SendStatusQuadlet(0x80000000));
    Settle();
    EXPECT_TRUE(glendo->IsLockBitSet()) << "bit 31: not a status word";
    const size_t before = Reads(SimReg::kConfig);
    ASSERT_TRUE(fSim->SendStatusQuadlet(0x10000000));
    Settle(20 * kMs);
    EXPECT_FALSE(glendo->IsLockBitSet());
    EXPECT_GT(Reads(SimReg::kConfig), before);
}

TEST_F(USBHybridBoxTest, MixerPacketsGoOutAsBlocksAndComeBackAsMixerBlocks)
{
    for (UInt32 type : {53u, 55u})
    {
        SCOPED_TRACE(type);
        ASSERT_TRUE(Start(type));
        auto* box = OSDynamicCast(com_orvo_driver_FWA_BoxWithFxDSP, fDevice->GetBox());
        ASSERT_NE(box, nullptr);
        auto* dsp = dynamic_cast<SimFxDSPModel*>(fSim->Behaviour());
        ASSERT_NE(dsp, nullptr);
        void* const client = reinterpret_cast<void*>(0xA000);
        box->SetVardexClient(client);
        VardexPacket p;
        p.byteCount = 200;
        for (UInt32 i = 0; i < p.byteCount; i++)
            p.bytes[i] = UInt8(i * 7);
        Run([&] { box->SetVardexPacket(&p); });
        Settle(20 * kMs);
        ASSERT_EQ(dsp->PacketsReceived().size(), 1u);
        EXPECT_EQ(dsp->PacketsReceived()[0], std::vector<uint8_t>(p.bytes, p.bytes + p.byteCount));
        VardexPacket got;
        box->GetVardexPacket(&got);
        ASSERT_EQ(got.byteCount, p.byteCount) << "the DSP's echo, whole, as a mixer block";
        EXPECT_EQ(std::memcmp(got.bytes, p.bytes, p.byteCount), 0);
        StopDevice();
        fController->Unplug(fNub);
        Settle();
    }
}

// The channels a stream offers at a rate: those of its streaming format (driver tag 0) for it.
UInt32 ChannelsAt(IOAudioStream* stream, UInt32 rate)
{
    OSArray* formats = stream->getAvailableFormats();
    for (unsigned int i = 0; formats && i < formats->getCount(); ++i)
    {
        auto* d = OSDynamicCast(OSDictionary, formats->getObject(i));
        IOAudioStreamFormat f{};
        IOAudioSampleRate lo{}, hi{};
        if (!d || !IOAudioStream::createFormatFromDictionary(d, &f) || f.fDriverTag != 0 ||
            !IOAudioEngine::createSampleRateFromDictionary(
                OSDynamicCast(OSDictionary, d->getObject(kIOAudioStreamMinimumSampleRateKey)), &lo) ||
            !IOAudioEngine::createSampleRateFromDictionary(
                OSDynamicCast(OSDictionary, d->getObject(kIOAudioStreamMaximumSampleRateKey)), &hi))
            continue;
        if (lo.whole <= rate && rate <= hi.whole)
            return f.fNumChannels;
    }
    return 0;
}

// The channels of the driver's available streams of one direction at a rate: channel number ->
// slot of the frame.
std::map<UInt32, UInt32> DriverChannels(com_orvo_driver_FWA_Engine* engine, IOAudioStreamDirection direction,
                                        UInt32 rate)
{
    std::map<UInt32, UInt32> slots;
    for (UInt32 id = 1; id <= 64; ++id)
    {
        auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, engine->getAudioStream(direction, id));
        if (!s || s->getStartingChannelID() != id || s->GetDisableReasons() != 0)
            continue;
        for (UInt32 i = 0; i < ChannelsAt(s, rate); ++i)
            slots[id + i] = UInt32(s->GetStartingChannelNumber()) + i;
    }
    return slots;
}

// The simulated interface's channel layout (which its loopback follows) is the driver's at every
// rate and bank setting the driver chooses: each available stream's channels at the slots the
// driver reads and writes them, and frames of the size the driver streams.
TEST_F(USBHybridBoxTest, TheSimulatedChannelLayoutIsTheDriversAtEachRateAndBankSetting)
{
    struct Setting
    {
        int rate;
        UInt32 banks; // for the models with optical banks
    };
    struct Case
    {
        UInt32 boxType;
        std::vector<Setting> settings;
    };
    const Case cases[] = {
        {51, {{48000, 0}, {96000, 0}}},
        {53,
         {{44100, 0}, {48000, 0x00000303}, {96000, 0x00500303}, {88200, 0x00440101}, {192000, 0x00000303}}},
        {55, {{48000, 0}, {48000, 0x00000101}, {44100, 0x00540303}, {96000, 0x00000202}, {176400, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.boxType);
        ASSERT_TRUE(Start(c.boxType));
        com_orvo_driver_FWA_Box* box = fDevice->GetBox();
        com_orvo_driver_FWA_Engine* engine = fDevice->GetEngine();
        ASSERT_NE(box, nullptr);
        ASSERT_NE(engine, nullptr);
        for (const Setting& setting : c.settings)
        {
            SCOPED_TRACE(std::to_string(setting.rate) + " Hz, banks " + std::to_string(setting.banks));
            Run(
                [&]
                {
                    EXPECT_EQ(box->SetSampleRate(setting.rate), kIOReturnSuccess);
                    if (c.boxType != 51)
                        box->SetAudioBankControl(setting.banks);
                });
            Settle();
            const SimUSBHybrid::ChannelLayout layout = fSim->Layout();
            EXPECT_EQ(layout.outputs, DriverChannels(engine, kIOAudioStreamDirectionOutput, setting.rate));
            EXPECT_EQ(layout.inputs, DriverChannels(engine, kIOAudioStreamDirectionInput, setting.rate));
            UInt32 in = 0, out = 0;
            ASSERT_TRUE(com_orvo_driver_FWA_Box::QuadletsPerDataBlock(
                box->GetNumInputs() + box->GetInputStatusCount(), box->ShouldAlignBufferQuadlets(), in));
            ASSERT_TRUE(com_orvo_driver_FWA_Box::QuadletsPerDataBlock(
                box->GetNumOutputs() + box->GetOutputStatusCount(), box->ShouldAlignBufferQuadlets(), out));
            EXPECT_EQ(layout.inputFrameBytes, 4 * in);
            EXPECT_EQ(layout.outputFrameBytes, 4 * out);
        }
        StopDevice();
        fController->Unplug(fNub);
        Settle();
    }
}

TEST_F(USBHybridBoxTest, ASilentInterfaceIsResetAndTheBoxCarriesOn)
{
    ASSERT_TRUE(Start(55));
    com_orvo_driver_FWA_Box* box = fDevice->GetBox();
    fSim->SilentUntil(MachineClock::NowNs() + 250 * kMs);
    UInt32 value = 0;
    Run(
        [&] {
            EXPECT_EQ(Provider()->ReadQuadletSync(SimUSBHybrid::kFirmwareRegister, value), kIOReturnSuccess);
        });
    EXPECT_EQ(value, fSim->Register(SimUSBHybrid::kFirmwareRegister))
        << "answered once the interface spoke again";
    EXPECT_GE(Provider()->DeviceResets(), 1u);
    EXPECT_GE(fSim->GetCounters().resets, 1u);
    Run([&] { box->SetPhonesAssign(2); });
    EXPECT_EQ(fSim->WritesTo(SimReg::kOpticalPhones).empty(), false);
}

TEST_F(USBHybridBoxTest, GlendoStreamsOnceTheStampsGiveTheRateAndASiblingsUnplugStopsIt)
{
    ASSERT_TRUE(Start(51));
    // Twelve 3-byte slots (four of them status) to a frame: nine quadlets; packets of eight frames.
    EXPECT_EQ(StartStreaming(36, 48000), kIOReturnSuccess);
    Settle(1000 * kMs);
    // The output went out once the converter had the interface's clock, and the stream still runs
    // a second later: a boundary without a measurement is no lock, so no phase check asks for a
    // restart.
    EXPECT_GE(Provider()->OutputStarts(), 1u);
    EXPECT_TRUE(Provider()->TimeStampTaken());
    EXPECT_GT(fSim->GetCounters().isocOutMicroframes, 0u);
    ASSERT_TRUE(fDevice->IsStreaming());
    const UInt32 stopsBefore = Provider()->StreamStops();
    EXPECT_EQ(Provider()->CurrentAlternate(), 1) << "36 x 8 bytes each way fit 512";

    // Another device leaving the bus stops the stream through the device object.
    IOUSBDevice* sibling = fController->Plug(std::make_shared<SimUSBHybrid>(53));
    ASSERT_NE(sibling, nullptr);
    {
        MachineClock::AutoAdvance run;
        fController->Unplug(sibling);
    }
    Settle();
    EXPECT_EQ(Provider()->SiblingTerminations(), 1u);
    EXPECT_EQ(Provider()->StreamStops(), stopsBefore + 1);
    EXPECT_FALSE(fDevice->IsStreaming());
    EXPECT_FALSE(Provider()->IsRunning());
    EXPECT_EQ(Provider()->CurrentAlternate(), 0) << "the bandwidth is given back";
}

// The output's first frame is due with an input packet and the input counts from that packet: the
// stream is in phase from its start and locks at its first buffer boundary (a start between two
// packets left it up to a packet out of phase, and the lock, which the start waits for, a buffer or
// two later).
TEST_F(USBHybridBoxTest, AStreamLocksAtItsFirstBufferBoundary)
{
    ASSERT_TRUE(Start(53));
    EXPECT_EQ(StartStreaming(72, 48000), kIOReturnSuccess);
    EXPECT_TRUE(Provider()->IsLockedUp());
    EXPECT_EQ(Provider()->BoundariesToLock(), 1u);
}

TEST_F(USBHybridBoxTest, UnplugOfTheInterfaceEndsItsCommandsAndASiblingsLeavesItRunning)
{
    ASSERT_TRUE(Start(53));
    IOUSBDevice* sibling = fController->Plug(std::make_shared<SimUSBHybrid>(51));
    ASSERT_NE(sibling, nullptr);
    {
        MachineClock::AutoAdvance run;
        fController->Unplug(sibling);
    }
    Settle();
    EXPECT_EQ(Provider()->SiblingTerminations(), 1u);
    EXPECT_FALSE(Provider()->IsTerminated());
    UInt32 value = 0;
    Run(
        [&] {
            EXPECT_EQ(Provider()->ReadQuadletSync(SimUSBHybrid::kFirmwareRegister, value), kIOReturnSuccess);
        });

    fSim->SilentUntil(MachineClock::NowNs() + 10'000 * kMs);
    {
        MachineClock::AutoAdvance run;
        fController->Unplug(fNub);
    }
    Settle();
    EXPECT_TRUE(Provider()->IsTerminated());
    Run(
        [&] {
            EXPECT_EQ(Provider()->ReadQuadletSync(SimUSBHybrid::kFirmwareRegister, value), kIOReturnOffline);
        });
}
} // namespace
