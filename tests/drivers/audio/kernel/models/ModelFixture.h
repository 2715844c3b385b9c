// The first-generation models made by the box factory on a settled simulated bus, with a device
// that counts what the box asks of it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "SimBusRig.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"

class ModelDevice : public com_orvo_driver_FWA_Device
{
public:
    void RequestRestart() override { fRestarts++; }
    void GetBoxVersions() override { fVersionReports++; }
    bool WordCheckQueued() const { return fCheckPLLSlavedToWordRequest != 0; }
    void ForgetWordCheck() { fCheckPLLSlavedToWordRequest = 0; }
    // Whether a word-clock check was queued; it is forgotten.
    bool TakeWordCheck()
    {
        const bool queued = WordCheckQueued();
        ForgetWordCheck();
        return queued;
    }

    int fRestarts = 0;
    int fVersionReports = 0;
};

class ModelFixture : public ::testing::Test
{
public:
    void SetUp() override { MachineClock::UseVirtualClock(1'000'000'000); }
    void TearDown() override { simrig::ReleaseBoxRig(fBox, fProvider, fDevice, fBus); }

    // The factory's box for an interface of the given type on a settled bus; with finish, also
    // initialised as the device does (the status address is announced, so the interface's status
    // bytes reach the box).
    com_orvo_driver_FWA_Box* Plug(UInt32 boxType, bool finish = false)
    {
        fBus = std::make_unique<SimFireWireBus>(SimFireWireBus::LinkKind::kOHCI);
        fIface = fBus->AddInterface(boxType);
        fProvider = simrig::AttachProvider(fIface);
        if (!fProvider)
            return nullptr;
        fDevice = new ModelDevice;
        MachineClock::AutoAdvance run;
        fBox = com_orvo_driver_FWA_Box::box(fDevice, fProvider);
        if (fBox && finish)
            fBox->FinishInitialization();
        return fBox;
    }
    // Runs register work that waits for the bus.
    static void Run(const std::function<void()>& body)
    {
        MachineClock::AutoAdvance run;
        body();
    }
    std::vector<uint32_t> Writes(UInt32 address) const { return fIface->WritesTo(address); }

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    com_orvo_driver_FWA_FWProvider* fProvider = nullptr;
    ModelDevice* fDevice = nullptr;
    com_orvo_driver_FWA_Box* fBox = nullptr;
};
