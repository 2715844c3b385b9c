// The DSP test model made by the box factory on a simulated interface of box type 5, with the
// helpers the DSP tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "TestDSPBox.h"
#include "SimBusRig.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"
#include "device/com_orvo_driver_FWA_Meters.h"
#include "device/com_orvo_driver_FWA_MixerState.h"
#include "firewire/IOFireWireUnit.h"
#include "SimModels/SimBoxBehaviour.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"

class DSPBoxFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        fBus = std::make_unique<SimFireWireBus>(SimFireWireBus::LinkKind::kOHCI);
        fIface = fBus->AddInterface(5);
        if (auto behaviour = MakeBehaviour())
            fIface->SetBehaviour(std::move(behaviour));
        fProvider = simrig::AttachProvider(fIface);
        ASSERT_NE(fProvider, nullptr);
        fDevice = new com_orvo_driver_FWA_Device;
        Run([&] { fBox = OSDynamicCast(TestDSPBox, com_orvo_driver_FWA_Box::box(fDevice, fProvider)); });
        ASSERT_NE(fBox, nullptr);
        // The applied state starts with everything marked changed; these tests look at the marks
        // that the status stream sets.
        ClearAllDirtyBits(fBox->AppliedState());
        fIface->ClearAccesses();
    }
    void TearDown() override { simrig::ReleaseBoxRig(fBox, fProvider, fDevice, fBus); }
    // The simulated interface's behaviour (none: a plain register file).
    virtual std::unique_ptr<SimBoxBehaviour> MakeBehaviour() { return nullptr; }
    static void Run(const std::function<void()>& body)
    {
        MachineClock::AutoAdvance run;
        body();
    }
    std::vector<uint32_t> Writes(UInt32 address) const { return fIface->WritesTo(address); }

    // One status quadlet.
    void Status(UInt32 command, UInt8 value, UInt8 extra = 0)
    {
        UInt8 p[4] = {UInt8(command << 3), value, 0, extra};
        fBox->UpdateDSPStatus(p);
    }
    // A round of the status stream for a bus: volumes (top bytes), pans and switches per input.
    void StatusRound(UInt32 bus, const std::vector<UInt8>& volumes, UInt8 pan = 0, UInt8 switches = 0)
    {
        Status(1, UInt8(bus << 5));
        for (UInt8 v : volumes)
            Status(2, v);
        Status(1, UInt8(bus << 5));
        for (size_t i = 0; i < volumes.size(); i++)
            Status(3, pan);
        Status(1, UInt8(bus << 5));
        for (size_t i = 0; i < volumes.size(); i++)
            Status(4, switches);
    }
    FireWireLevelMeterResults ReadMeters(UInt32 bus, UInt32 assignment)
    {
        FireWireLevelMeterRequest request;
        request.mixBus = bus;
        request.outputAssignment = assignment;
        FireWireLevelMeterResults results;
        Run([&] { fBox->ReadLevelMeters(&request, &results); });
        return results;
    }

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    com_orvo_driver_FWA_FWProvider* fProvider = nullptr;
    com_orvo_driver_FWA_Device* fDevice = nullptr;
    TestDSPBox* fBox = nullptr;
    TestDSPModelName fName{5};
};
