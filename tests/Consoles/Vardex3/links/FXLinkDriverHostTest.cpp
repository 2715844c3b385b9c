// The effects link bound to simulated effects interfaces served by the driver host program,
// through the driver plug-in loaded by this process's sound system: the device interface comes
// from the plug-in's 'Mapi' property, every driver call and sound-system property is the real one.
#include "LinkRig.h"

#include "SoundSystemFixture.h"
#include "shell/OrvoOSErr.h"

#include <gtest/gtest.h>

namespace
{
class FXLinkWithHost : public SoundSystemWithHost
{
protected:
    // Lets the plug-in's notifications and answers arrive on this thread's run loop.
    static void Spin()
    {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
        CFRunLoopRunInMode(CFSTR("com_orvo_driver_FWAudio_PlugIn_RunLoopMode"), 0.005, true);
    }
    FireWireDevice* Interface(AudioDeviceID device)
    {
        struct
        {
            uint32_t version;
            uint32_t rest;
        } request{10, 0};
        UInt32 size = sizeof request;
        FireWireDevice* out = nullptr;
        EXPECT_EQ(AudioDeviceGetProperty(device, 0, false, PropertyCode("Mapi"), &size, &request), 0);
        std::memcpy(&out, &request, sizeof out);
        return out;
    }
    // Ticks (with the run loop turning between ticks) until the condition holds; false when it
    // never did within the bound.
    template <class F> bool TickUntil(CoreDeviceMacFWFX& link, F done)
    {
        for (int tick = 0; tick < kGuardMs / 10; ++tick)
        {
            if (done())
                return true;
            link.UpdateVardexState(false);
            link.UpdateLevelMeters();
            Spin();
        }
        return done();
    }
};

TEST_F(FXLinkWithHost, EffectsInterfacesAreDrivenThroughThePlugIn)
{
    const struct
    {
        const char* host;
        const char* device;
        DevType type;
    } cases[] = {{.host = "Karvomk3", .device = "Orvo Karvomk3", .type = 10}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.host);
        ASSERT_TRUE(Start({c.host}, TEST_MOSKETT_BUNDLE)) << Logs();
        const AudioDeviceID device = Named(c.device);
        ASSERT_NE(device, kAudioDeviceUnknown) << Logs();
        CFRunLoopRef mine = CFRunLoopGetCurrent();
        ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine), 0);
        FireWireDevice* driver = Interface(device);
        ASSERT_NE(driver, nullptr) << Logs();

        DeviceInfo info;
        info.fDeviceUID = U1(StringProperty(device, kAudioDevicePropertyDeviceUID));
        info.fDevType = c.type;
        info.fFireWireDevice = driver;
        info.fDeviceID = device;
        auto model = CreateDeviceFXModel(info);
        CountingController controller;
        std::unique_ptr<CoreDeviceMacFWFX> link;
        try
        {
            link = std::make_unique<CoreDeviceMacFWFX>(&controller, info, 1, model.get());
        }
        catch (CnslException const& e)
        {
            FAIL() << "driver error " << e.fException.fError << " kind " << e.fException.fKind << " at "
                   << e.fException.fFile << ":" << e.fException.fLine << ", called at line " << e.fLine
                   << "\n"
                   << Logs();
        }
        catch (OrvoOSErr const& e)
        {
            FAIL() << "sound-system status " << e.fStatus << " at line " << e.fLine << "\n" << Logs();
        }
        EXPECT_GE(link->GetCachedSampleRate(), 44100) << "the device's rate was read";
        EXPECT_GT(link->GetInputChannelStripMap().GetEnabledInputCount(), 0u);

        // The handshake through the driver and the interface's DSP, then a fader move.
        ASSERT_TRUE(TickUntil(*link, [&] { return link->GetTransmitter()->GetOwnState() == 2; }))
            << "never synchronised with the interface\n"
            << Logs();
        link->SetValueByParamID(GlobalID(2, 0, 1, 4), 0.5f, 0);
        EXPECT_TRUE(link->ExchangePackets());
        EXPECT_EQ(link->GetTransmitter()->GetPendingCount(), 0u) << "the change left on the tick";

        // Names from the sound system, presets and the phones menu from the driver.
        UString name;
        link->GetValueByParamID(GlobalID(1, 0, 0, 8), name);
        EXPECT_FALSE(name.empty()) << "input 1's sound-system name";
        std::vector<UString> presets;
        EXPECT_NO_THROW(link->GetPresetNames(presets));
        EXPECT_EQ(presets.size(), 16u);
        AssignInfo first;
        EXPECT_TRUE(link->GetNthPhonesAssignInfo(0, first));
        UString version;
        link->GetFirmwareVersion(version);
        EXPECT_FALSE(version.empty());

        // The meter stream is fetched without an error on the tick.
        EXPECT_NO_THROW(link->UpdateLevelMeters());

        link.reset();
        EXPECT_EQ(StopHost(), 0) << Logs();
    }
}
} // namespace
