// A Karvo mk3 family interface on the simulated bus with the real device started on it (box,
// engine and streams as the registry would make them), and a test model class that changes what
// the tests need (the bus's status channel count, a queue that cannot be allocated).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "SimBusRig.h"
#include "clock/MachineClock.h"
#include "device/DataQueue.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvomk3.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "SimModels/SimFxDSPModel.h"

// The Karvomk3 with test switches.
class TestKarvomk3 : public com_orvo_driver_FWA_BoxKarvomk3
{
    OSDeclareDefaultStructors(TestKarvomk3)

public:
    bool IsHybrid() override { return fHybrid; }
    UInt32 GetInputStatusCount() override { return fStatusChannels; }
    UInt32 GetOutputStatusCount() override { return fStatusChannels; }
    void SetRateBitsForTest(UInt32 bits) { fRateBits = bits; }
    void SetBanksForTest(UInt32 word) { fAudioBankControl = word; }
    DataQueue* NewDataQueue(SInt32 capacity) override
    {
        return new DataQueue(fFailQueue == ++fQueuesMade ? -1 : capacity);
    }
    OrvoPacketQueue* NewPacketQueue(UInt32 packets) override
    {
        return com_orvo_driver_FWA_BoxKarvomk3::NewPacketQueue(fShortPacketQueue ? packets - 1 : packets);
    }

    bool fHybrid = false;
    UInt32 fStatusChannels = 2;
    int fFailQueue = 0; // the n-th byte queue made fails (0: none)
    int fQueuesMade = 0;
    bool fShortPacketQueue = false;
};

class KarvoFixture : public ::testing::Test
{
public:
    void SetUp() override { MachineClock::UseVirtualClock(1'000'000'000); }
    void TearDown() override
    {
        if (fDevice)
            simrig::StopDevice(fDevice, fIface);
        fDevice = nullptr;
        if (fBus)
            simrig::EndBus(fBus);
        else
            MachineClock::UseRealClock();
    }
    // Starts the device on an interface of the type; false when it does not start.
    bool Start(UInt32 boxType)
    {
        EXPECT_NE(com_orvo_driver_FWA_BoxKarvomk3::metaClass, nullptr);
        EXPECT_NE(com_orvo_driver_FWA_BoxKarvomk3Hybrid::metaClass, nullptr);
        fBus = std::make_unique<SimFireWireBus>();
        fIface = fBus->AddInterface(boxType);
        fSim = dynamic_cast<SimFxDSPModel*>(fIface->Behaviour());
        MachineClock::Advance(10 * testsupport::kMs);
        auto* device = new com_orvo_driver_FWA_Device;
        if (!simrig::StartDevice(device, fIface))
            return false;
        fDevice = device;
        simrig::Settle();
        fBox = OSDynamicCast(com_orvo_driver_FWA_BoxKarvomk3, fDevice->GetBox());
        return fBox && fSim && fDevice->GetEngine();
    }
    static void Run(const std::function<void()>& body)
    {
        MachineClock::AutoAdvance run;
        body();
    }
    com_orvo_driver_FWA_Engine* Engine() const { return fDevice->GetEngine(); }
    com_orvo_driver_FWA_Stream* Stream(bool input, UInt32 channel) const
    {
        const IOAudioStreamDirection dir =
            input ? kIOAudioStreamDirectionInput : kIOAudioStreamDirectionOutput;
        for (UInt32 i = 0; i < Engine()->getNumStreams(dir); i++)
            if (auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, Engine()->getStream(dir, i)))
                if (s->getStartingChannelID() == channel)
                    return s;
        return nullptr;
    }
    UInt32 EngineNumber(const char* key) const
    {
        auto* n = OSDynamicCast(OSNumber, Engine()->getProperty(key));
        return n ? n->unsigned32BitValue() : 0xDEADBEEF;
    }

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    SimFxDSPModel* fSim = nullptr;
    com_orvo_driver_FWA_Device* fDevice = nullptr;
    com_orvo_driver_FWA_BoxKarvomk3* fBox = nullptr;
};
