#pragma once
// The Glendo and Fenno link on the real driver plug-in: the plug-in's device for the model name
// over the stand-in kernel driver (its shared mixer block is the interface), the stand-in sound
// system of the device's properties, and the console's model of the interface.
#include <gtest/gtest.h>

#include "ConsoleErrors.h"
#include "LegacyLinkRig.h"
#include "links/CoreDeviceGlendo.h"
#include "support/TextHelpers.h"

namespace glendorig
{
using legacyrig::BusInput;
using legacyrig::DeviceParam;
using legacyrig::Input;
using legacyrig::MixBus;
using legacyrig::TalkbackParam;

constexpr uint32_t Output(uint32_t channel, uint32_t page, uint32_t parameter)
{
    return MakeGlobalID(kSectionOutput, channel, page, parameter);
}

// The driver object, also recording whether each commit waited for the driver.
class DriverObject : public legacyrig::DriverObject
{
public:
    using legacyrig::DriverObject::DriverObject;
    std::vector<bool> fCommits;
    void CommitChanges(OrvoException* exc, bool wait) override
    {
        fCommits.push_back(wait);
        legacyrig::DriverObject::CommitChanges(exc, false); // the stand-in driver never acknowledges
    }
};

struct GlendoRig
{
    legacyrig::Interface iface;
    legacyrig::SoundSystem sound;
    legacyrig::Controller controller;
    std::unique_ptr<PlugInDevice> device;
    std::unique_ptr<DriverObject> driver;
    std::unique_ptr<DeviceGlendoType> model;
    std::unique_ptr<CoreDeviceGlendo> link;
    DeviceInfo info;
    // Input channels whose names the sound system answers (1-based elements up to this).
    UInt32 fInputNames = 8;

    // fenno: the Fenno, else the Glendo. gestalt: the driver's feature bits (4: phones assignable).
    // uid: the preference set's name; none gives every rig of the run its own.
    explicit GlendoRig(bool fenno = false, int32_t gestalt = 7, const char* uid = nullptr)
    {
        static int count = 0;
        const char* name = fenno ? "Orvo Fenno" : "Orvo Glendo";
        const std::string id = uid != nullptr ? uid : std::string(name) + " " + std::to_string(++count);
        legacyrig::gNow = 1000.0;
        ValueTimer::SetClock(&legacyrig::Now);
        iface.fNumbers["Gestalt"] = gestalt;
        AudioDriverPlugInHostInfo host{};
        device.reset(CreateDeviceForName(name, host));
        device->SetEngineStandIn(&iface);
        device->ReadGestalt();
        driver = std::make_unique<DriverObject>(device.get());
        sound.fRate = &iface.fRate;
        const DevType type = fenno ? CoreDeviceGlendo::kFenno : CoreDeviceGlendo::kGlendo;
        sound.fNames =
            [this, type](UInt32 element, bool isInput, AudioDevicePropertyID property, std::string& text)
        { return Published(type, element, isInput, property, text); };
        sound.SetTalkbackWords(1, 0, 0, 0);
        info.fDeviceUID = UString(id.c_str(), UString::kOneByteEncoding);
        info.fDevType = type;
        info.fFireWireDevice = driver.get();
        info.fDeviceID = 1;
        if (fenno)
            model = std::make_unique<DeviceFenno>(info);
        else
            model = std::make_unique<DeviceGlendo>(info);
        link = std::make_unique<CoreDeviceGlendo>(&controller, info, model.get(), sound);
        // The plug-in's handshake: reads until the driver's copy and its own agree.
        for (int i = 0; i < 3; ++i)
            Tick();
        iface.ClearMarks();
    }
    ~GlendoRig()
    {
        link.reset();
        model.reset();
        driver.reset();
        device.reset();
        ValueTimer::SetClock(nullptr);
    }
    // The names the sound system publishes: the channel's kind and number; inputs up to
    // fInputNames, 8 outputs.
    bool Published(DevType type, UInt32 element, bool isInput, AudioDevicePropertyID property,
                   std::string& text) const
    {
        if (element < 1 || element > (isInput ? fInputNames : 8u))
            return false;
        const ChannelInfo c = GetChannelInfoFromID(
            type, ConvertSampleRateToSampleRateMode(static_cast<unsigned long>(iface.fRate)), 0, 0, 0, 0,
            static_cast<int>(element - 1), !isInput);
        const std::string category =
            testsupport::S(GetTypeNameFromChannelType(static_cast<ChannelType>(c.fType)));
        const std::string number = std::to_string(c.fNumber);
        if (property == PropertyCode("lccn"))
            text = category;
        else if (property == PropertyCode("lcnn"))
            text = number;
        else
            text = category + " " + number;
        return true;
    }
    void Tick()
    {
        link->UpdateVardexState(false);
        link->UpdateTalkbackState(false);
        link->UpdateLevelMeters();
    }
    // A user edit as the controls make it: the value, then the push.
    void Edit(uint32_t id, float number)
    {
        Value* v = Find(id);
        ASSERT_NE(v, nullptr) << std::hex << id;
        v->CreateUndoEventNotifyListenersAndSetHW(number, 0, nullptr);
        link->CommitChanges(true);
    }
    // A change sent straight to the link (as a configuration load does), then the push.
    void Send(uint32_t id, float number)
    {
        link->SetValueByParamID(id, number, 0);
        link->CommitChanges(true);
    }
    Value* Find(uint32_t id)
    {
        return model->GetValueByName(GlobalIDSection(id), GlobalIDA(id), GlobalIDB(id),
                                     GlobalIDParameter(id));
    }
    float Number(uint32_t id)
    {
        Value* v = Find(id);
        return v != nullptr ? v->GetHardwareValue() : -12345.0f;
    }
    std::string Text(uint32_t id)
    {
        Value* v = Find(id);
        return v != nullptr ? testsupport::S(v->GetString()) : "<none>";
    }
    VardexChannel const& Block(unsigned bus, unsigned input) const
    {
        return iface.fBlock.fBuses[bus].fInputs[input];
    }
    uint8_t Options(unsigned input) const { return iface.fBlock.fInputOptions[input].fOptions; }
};
} // namespace glendorig
