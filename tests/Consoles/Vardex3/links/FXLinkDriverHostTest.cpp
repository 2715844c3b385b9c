// The effects link bound to simulated effects interfaces served by the driver host program,
// through the driver plug-in loaded by this process's sound system: the device interface comes
// from the plug-in's 'Mapi' property, every driver call and sound-system property is the real one.
// The host's interfaces loop back what they are sent: their meter frames report what the test
// plays.
#include "LinkRig.h"

#include "SoundSystemFixture.h"
#include "Base/CnslErrors.h"

#include <gtest/gtest.h>

namespace
{
// The meter decoder's clock, moved by the test past the 2-second clear.
double gMeterNow = 1000.0;
double MeterNow()
{
    return gMeterNow;
}

// Plays a steady half-scale level on every output channel.
OSStatus PlayHalfScale(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                       AudioBufferList* out, const AudioTimeStamp*, void*)
{
    for (UInt32 b = 0; out && b < out->mNumberBuffers; ++b)
    {
        auto* samples = static_cast<float*>(out->mBuffers[b].mData);
        for (UInt32 k = 0; samples && k < out->mBuffers[b].mDataByteSize / sizeof(float); ++k)
            samples[k] = 0.5f;
    }
    return 0;
}

struct HostCase
{
    const char* host;
    const char* device;
    DevType type;
};

class FXLinkWithHost : public SoundSystemWithHost, public ::testing::WithParamInterface<HostCase>
{
protected:
    // Lets the plug-in's notifications and answers arrive on this thread's run loop.
    static void Spin()
    {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
        CFRunLoopRunInMode(CFSTR("com_orvo_driver_FWAudio_PlugIn_RunLoopMode"), 0.005, true);
    }
    // Streams the host's log says have stopped.
    static size_t Stops(std::string const& log)
    {
        size_t n = 0;
        for (size_t at = log.find(": stopped after"); at != std::string::npos;
             at = log.find(": stopped after", at + 1))
            ++n;
        return n;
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

TEST_P(FXLinkWithHost, EffectsInterfacesAreDrivenThroughThePlugIn)
{
    {
        HostCase const& c = GetParam();
        ASSERT_TRUE(Start({c.host}, TEST_MOSKETT_BUNDLE, {"--loopback"})) << Logs();
        // The host serves this one interface.
        const std::vector<AudioDeviceID> devices = Devices();
        ASSERT_EQ(devices.size(), 1u) << Logs();
        const AudioDeviceID device = devices[0];
        EXPECT_EQ(Name(device).rfind(c.device, 0), 0u) << Name(device);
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
        ASSERT_EQ(presets.size(), 16u);
        EXPECT_EQ(Str(presets[0]), "Preset 1") << "the interface's own names, blanks dropped";
        link->SaveStateToPreset(2, U1("Studio B"));
        Spin();
        link->GetPresetNames(presets);
        ASSERT_EQ(presets.size(), 16u);
        EXPECT_EQ(Str(presets[2]), "Studio B");
        AssignInfo first;
        EXPECT_TRUE(link->GetNthPhonesAssignInfo(0, first));
        UString version;
        link->GetFirmwareVersion(version);
        EXPECT_FALSE(version.empty());

        // The meter stream is fetched without an error on the tick.
        EXPECT_NO_THROW(link->UpdateLevelMeters());

        // Meters: what is played comes back in the interface's meter frames and fills the input
        // and output meters, which go back to 0 once it stops.
        link->GetLevelMeters()->SetClock(&MeterNow);
        Value* inputPeak = model->GetInputChannelValueByName(0, 0, 25);
        Value* outputPeak = model->GetOutputChannelValueByName(2, 0, 12);
        ASSERT_NE(inputPeak, nullptr);
        ASSERT_NE(outputPeak, nullptr);
        const size_t stopsBefore = Stops(Logs());
        AudioDeviceIOProcID play = nullptr;
        ASSERT_EQ(AudioDeviceCreateIOProcID(device, &PlayHalfScale, nullptr, &play), 0);
        ASSERT_EQ(AudioDeviceStart(device, play), 0) << Logs();
        const bool filled = TickUntil(
            *link,
            [&] { return inputPeak->GetHardwareValue() > 0.4f && outputPeak->GetHardwareValue() > 0.4f; });
        EXPECT_TRUE(filled) << "the meters never showed what was played: input "
                            << inputPeak->GetHardwareValue() << ", output " << outputPeak->GetHardwareValue()
                            << "\n"
                            << Logs();
        EXPECT_EQ(link->GetLevelMeters()->GetSyncState() != 0, true) << "in step with the meter frames";
        EXPECT_LE(inputPeak->GetHardwareValue(), 0.51f) << "the level played, not more";
        ASSERT_EQ(AudioDeviceStop(device, play), 0);
        EXPECT_EQ(AudioDeviceDestroyIOProcID(device, play), 0);
        // Once the playing stops the meters go back to 0: on the silence the interface then sends
        // back, or by the 2-second clear when no meter data comes (each tick moves the decoder's
        // clock on by a tenth of a second).
        const float held = inputPeak->GetHardwareValue();
        const bool cleared = TickUntil(*link,
                                       [&]
                                       {
                                           gMeterNow += 0.1;
                                           return inputPeak->GetHardwareValue() == 0.0f &&
                                                  outputPeak->GetHardwareValue() == 0.0f;
                                       });
        EXPECT_TRUE(cleared) << "the meters stayed up after the playing stopped (input " << held
                             << " when it stopped, " << Stops(Logs()) - stopsBefore
                             << " streams stopped since)";

        // A rate change through the sound system reaches the link as a configuration change.
        link->ClearConfigChanged();
        const Float64 rate = 96000;
        ASSERT_EQ(AudioDeviceSetProperty(device, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate,
                                         sizeof rate, &rate),
                  0);
        ASSERT_TRUE(TickUntil(*link, [&] { return (link->GetConfigChanged() & 0x4) != 0; }))
            << "the rate change was not heard\n"
            << Logs();
        EXPECT_EQ(link->GetCachedSampleRate(), 96000);
        EXPECT_EQ(link->GetLevelMeters()->GetMultiplier(), 2);
        EXPECT_EQ(link->GetConfigChanged() & 0x10, 0u);

        link.reset();
        EXPECT_EQ(StopHost(), 0) << Logs();
    }
}

INSTANTIATE_TEST_SUITE_P(Models, FXLinkWithHost,
                         ::testing::Values(HostCase{"Karvomk3", "Orvo Karvomk3", 10},
                                           HostCase{"Sorvik", "Orvo Sorvik", 20},
                                           HostCase{"Briskomk3Hybrid", "Orvo", 18}),
                         [](::testing::TestParamInfo<HostCase> const& info)
                         { return std::string(info.param.host); });
} // namespace
