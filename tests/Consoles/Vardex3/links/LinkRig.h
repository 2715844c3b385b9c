#pragma once
// One effects interface bound to the console's link: its model, the driver's interfaces with the
// simulated DSP's protocol end behind the mixer packets, and a sound system that answers the
// device's rate, format and channel names.
#include "FakeFXDriver.h"
#include "FakeSoundSystem.h"

#include "Consoles/Vardex3/model/ModelRig.h"

#include "links/BufferedVardexParamTransceiver.h"
#include "links/CoreDeviceMacFWFX.h"
#include "model/DeviceControllerClient.h"
#include "model/DeviceFXModels.h"
#include "model/ParamIDKarvomk3Converter.h"
#include "model/Value.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The controller, counting the remaps it is asked for.
struct CountingController : FakeController
{
    int remaps = 0;
    void ReMapChannels() override { ++remaps; }
};

inline std::string Str(UString const& s)
{
    return s.string(UString::kOneByteEncoding, '?', false);
}

inline UString U1(std::string const& s)
{
    return UString(s, UString::kOneByteEncoding);
}

constexpr unsigned long GlobalID(unsigned long section, unsigned long channel, unsigned long page,
                                 unsigned long param)
{
    return section << 24 | channel << 16 | page << 8 | param;
}

struct LinkRig
{
    FakeSoundSystem sound;
    FakeDriver driver;
    CountingController controller;
    DeviceInfo info;
    std::unique_ptr<DeviceFX> model;
    std::unique_ptr<CoreDeviceMacFWFX> link;

    // Without a unique id each rig has its own, so that no rig reads what an earlier one stored.
    explicit LinkRig(DevType type = 10, double rate = 48000, unsigned banks = 0,
                     std::string uid = std::string())
    {
        SetRate(rate);
        sound.SetValue(kAudioDevicePropertyStreams, AudioStreamID(70));
        for (UInt32 e = 1; e <= 32; ++e)
        {
            const std::string n = std::to_string(e);
            sound.SetChannel(e, true, "In " + n, e <= 10 ? "Analog" : "Digital", n, "Input " + n);
            sound.SetChannel(e, false, "Out " + n, "Line", n, "Output " + n);
        }
        driver.banks = banks;
        static int rigs = 0;
        if (uid.empty())
            uid = "fx-rig-" + std::to_string(++rigs);
        info.fDeviceUID = U1(uid);
        info.fDevType = type;
        info.fFireWireDevice = &driver;
        info.fDeviceID = 7;
        model = CreateDeviceFXModel(info);
        link = std::make_unique<CoreDeviceMacFWFX>(&controller, info, 1, model.get(), sound);
    }
    void SetRate(double rate) { sound.SetValue(kAudioDevicePropertyNominalSampleRate, Float64(rate)); }

    // Ticks until both ends of the parameter protocol are synchronised.
    void Sync()
    {
        for (int tick = 0; tick < 20; ++tick)
        {
            if (driver.mixer.peer.IsSynchronised() && link->GetTransmitter()->GetOwnState() == 2)
                return;
            link->UpdateVardexState(false);
        }
        FAIL() << "the link and the DSP never synchronised";
    }
    Value* Get(unsigned long id) { return model->GetValueByName(id); }
    uint32_t Address(unsigned long id)
    {
        return ParamIDKarvomk3Converter(model.get()).ConvertGlobalIDToParamIDKarvomk3(id);
    }
};
