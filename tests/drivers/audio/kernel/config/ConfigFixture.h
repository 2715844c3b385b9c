// A first-generation interface (Karvo or Brisko) on the simulated bus, started by the real device
// with the real engine, on the virtual clock. Streaming itself is stood in for; the engine's
// pause, resume and configuration-change calls, its notifications and preference saves are
// recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "support/TestHelpers.h"

using testsupport::kMs;

class ConfigEngine : public com_orvo_driver_FWA_Engine
{
public:
    IOReturn pauseAudioEngine() override;
    IOReturn resumeAudioEngine() override;
    void beginConfigurationChange() override;
    void completeConfigurationChange() override;
    IOReturn performAudioEngineStart() override;
    IOReturn performAudioEngineStop() override;
    void NotifyPlugIn(UInt32 type, UInt32 flags) override;
    void SavePrefs() override { fSaves++; }

    std::vector<std::string> fLog;
    std::vector<UInt32> fNotified; // flags of type-2 notifications
    int fSaves = 0;
    bool fPausing = false;
};

class ConfigDevice : public com_orvo_driver_FWA_Device
{
public:
    com_orvo_driver_FWA_Engine* NewEngine() override { return new ConfigEngine; }
    IOReturn StartIsocAndWait() override
    {
        fStreaming = true;
        return kIOReturnSuccess;
    }
    void StopIsoc() override
    {
        com_orvo_driver_FWA_Device::StopIsoc();
        fStreaming = false;
    }
    void MeterGlitchDelay(UInt32 ms) override { Engine()->fLog.push_back("wait " + std::to_string(ms)); }

    using com_orvo_driver_FWA_Device::DeviceHandleFactoryReset;
    using com_orvo_driver_FWA_Device::SetOpticalMode;
    ConfigEngine* Engine() const { return static_cast<ConfigEngine*>(GetEngine()); }
    void SetStreamingFlag(bool on) { fStreaming = on; }
    bool SavePrefsRequested() const { return fSavePrefsRequest != 0; }
    void ForgetRequests()
    {
        fSavePrefsRequest = 0;
        fConfigChangeBits = 0;
    }
    UInt32 ConfigChangeBits() const { return fConfigChangeBits; }
};

class ConfigTest : public ::testing::Test
{
public:
    void SetUp() override;
    void TearDown() override;
    // Starts the device on a new interface of the box type (1 Karvo, 2 Brisko); unless kept,
    // what the start asked for (saves, notifications, the engine's log) is forgotten.
    ConfigDevice* Start(UInt32 boxType, bool keepStartRequests = false);
    // Lets the work loops finish what is queued.
    static void Settle();
    // The engine running (one active client), with the log cleared.
    void Run();
    ConfigEngine* Engine() const { return fDevice->Engine(); }
    com_orvo_driver_FWA_Box* Box() const { return fDevice->GetBox(); }
    // The device's deferred requests and the engine's log, cleared.
    void Forget();

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    ConfigDevice* fDevice = nullptr;
    bool fRunning = false;
};
