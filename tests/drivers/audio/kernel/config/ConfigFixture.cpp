/*
 * Records the engine calls a configuration change makes, and brings a simulated interface up and
 * down around each test. The engine overrides note a call before handing it to the real engine, so
 * the log keeps the order in which calls were entered. Start adds an interface and starts a device
 * on it, and Run then adds an active client to the engine. TearDown undoes this in reverse, client
 * before device before bus.
 */
#include "ConfigFixture.h"

#include "device/models/com_orvo_driver_FWA_BoxBrisko.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvo.h"
#include "firewire/IOFireWireUnit.h"
#include "SimBusRig.h"

IOReturn ConfigEngine::pauseAudioEngine()
{
    fLog.push_back(getState() == kIOAudioEngineRunning ? "pause" : "pause (not running)");
    // Set only while the real pause runs, so the hardware stop nested in it stays out of the log:
    // pausing a running engine logs "pause", not "pause", "stop".
    fPausing = true;
    const IOReturn r = com_orvo_driver_FWA_Engine::pauseAudioEngine();
    fPausing = false;
    return r;
}

IOReturn ConfigEngine::resumeAudioEngine()
{
    fLog.push_back("resume");
    return com_orvo_driver_FWA_Engine::resumeAudioEngine();
}

void ConfigEngine::beginConfigurationChange()
{
    fLog.push_back("begin");
    com_orvo_driver_FWA_Engine::beginConfigurationChange();
}

void ConfigEngine::completeConfigurationChange()
{
    fLog.push_back("complete");
    com_orvo_driver_FWA_Engine::completeConfigurationChange();
}

IOReturn ConfigEngine::performAudioEngineStart()
{
    fLog.push_back("start");
    return com_orvo_driver_FWA_Engine::performAudioEngineStart();
}

IOReturn ConfigEngine::performAudioEngineStop()
{
    if (!fPausing) // a pause stops the hardware as part of it
        fLog.push_back("stop");
    return com_orvo_driver_FWA_Engine::performAudioEngineStop();
}

void ConfigEngine::NotifyPlugIn(UInt32 type, UInt32 flags)
{
    if (type == 2)
        fNotified.push_back(flags);
    com_orvo_driver_FWA_Engine::NotifyPlugIn(type, flags);
}

void ConfigTest::SetUp()
{
    MachineClock::UseVirtualClock(1'000'000'000);
    fBus = std::make_unique<SimFireWireBus>();
}

void ConfigTest::TearDown()
{
    if (fDevice)
    {
        if (fRunning)
        {
            MachineClock::AutoAdvance run;
            Engine()->stopAudioEngine();
            Engine()->decrementActiveUserClients();
        }
        simrig::StopDevice(fDevice, fIface);
        fDevice = nullptr;
    }
    simrig::EndBus(fBus);
}

ConfigDevice* ConfigTest::Start(UInt32 boxType, bool keepStartRequests)
{
    // The factory finds the models by class name: keep them in the program.
    static const OSMetaClass* volatile keep[] = {&com_orvo_driver_FWA_BoxKarvo::gMetaClass,
                                                 &com_orvo_driver_FWA_BoxBrisko::gMetaClass};
    (void)keep;
    fIface = fBus->AddInterface(boxType);
    MachineClock::Advance(10 * kMs);
    auto* device = new ConfigDevice;
    if (!simrig::StartDevice(device, fIface))
        return nullptr;
    // Set only after a successful start, so TearDown does not stop a device that failed to start.
    fDevice = device;
    Settle();
    if (!keepStartRequests)
        Forget();
    return device;
}

void ConfigTest::Settle()
{
    simrig::Settle();
}

void ConfigTest::Run()
{
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(Engine()->incrementActiveUserClients(), kIOReturnSuccess);
    }
    // Not reached when the assertion above fails, so TearDown removes a client only if one was
    // added.
    fRunning = true;
    ASSERT_EQ(Engine()->getState(), kIOAudioEngineRunning);
    Engine()->fLog.clear();
}

void ConfigTest::Forget()
{
    fDevice->ForgetRequests();
    Engine()->fLog.clear();
    Engine()->fNotified.clear();
    Engine()->fSaves = 0;
}
