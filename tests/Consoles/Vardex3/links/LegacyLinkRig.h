#pragma once
// The earlier FireWire link on the real driver plug-in: the plug-in's device and in-process
// objects for a model name, over a stand-in for the kernel driver whose shared mixer block is the
// interface (front-panel edits are written into it between ticks), a stand-in for the sound
// system's device properties, and the console's model of the interface.
#include <gtest/gtest.h>

#include "FireWireDeviceImpl.h"
#include "LegacyDriverStandIn.h"
#include "ModelRig.h"
#include "links/CoreDeviceMacFWLegacy.h"
#include "links/LinkErrors.h"
#include "model/ChannelInfo.h"
#include "model/MixerMath.h"
#include "model/DeviceControllerClient.h"
#include "model/DeviceLegacy.h"
#include "model/ParamID.h"
#include "model/Value.h"
#include "model/ValueTimer.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace legacyrig
{
// The device object of the plug-in with the interface's preset-name registers (the plug-in reads
// them over the driver connection, which the stand-in does not have).
class DriverObject : public FireWireDeviceImpl
{
public:
    using FireWireDeviceImpl::FireWireDeviceImpl;
    std::map<unsigned, unsigned> fQuadlets;
    unsigned fFailQuadletAt = 0;
    bool fFailFlush = false;
    void FlushPrefs(OrvoException* exc) override
    {
        FireWireDeviceImpl::FlushPrefs(exc);
        if (fFailFlush && exc != nullptr)
            exc->fError = kIOReturnNotResponding;
    }
    std::vector<std::string> fSavedNames; // the name buffers given, up to their zero within 32 bytes
    bool fUnterminatedName = false;
    void SaveStateToPreset(OrvoException* exc, unsigned preset, char* name) override
    {
        const size_t length = strnlen(name, 32);
        fUnterminatedName = fUnterminatedName || length == 32;
        fSavedNames.emplace_back(name, length);
        FireWireDeviceImpl::SaveStateToPreset(exc, preset, name);
    }
    unsigned ReadQuadlet(OrvoException* exc, unsigned address) override
    {
        if (address == fFailQuadletAt && exc != nullptr)
            exc->fError = kIOReturnNotResponding;
        auto q = fQuadlets.find(address);
        return q == fQuadlets.end() ? 0x20202020u : q->second;
    }
};

// The controller: counts the remaps it is asked for.
class Controller : public FakeController
{
public:
    int fRemaps = 0;
    void ReMapChannels() override { ++fRemaps; }
};

// The test's clock of the values' hold-off.
inline double gNow = 1000.0;
inline double Now()
{
    return gNow;
}

// One interface model: "Orvo Zozovoz2" (DevType 2), "Orvo Molvan" (4), "Orvo Pexar" (6),
// "Orvo Zel3" (8).
struct LegacyLinkRig
{
    Interface iface;
    SoundSystem sound;
    Controller controller;
    std::unique_ptr<PlugInDevice> device;
    std::unique_ptr<DriverObject> driver;
    std::unique_ptr<DeviceLegacy> model;
    std::unique_ptr<CoreDeviceMacFWLegacy> link;

    // settle: run the plug-in's handshake now (else the test calls Settle). uid: the interface's
    // unique id, the name of its preference set; none gives every rig of the run its own.
    LegacyLinkRig(const char* name, DevType type, bool follows = true, bool settle = true,
                  const char* uid = nullptr)
    {
        static int count = 0;
        const std::string id = uid != nullptr ? uid : std::string(name) + " " + std::to_string(++count);
        ValueTimer::SetClock(&Now);
        gNow = 1000.0;
        AudioDriverPlugInHostInfo host{};
        device.reset(CreateDeviceForName(name, host));
        device->SetEngineStandIn(&iface);
        device->ReadGestalt();
        driver = std::make_unique<DriverObject>(device.get());
        sound.fRate = &iface.fRate;
        sound.fNames =
            [this, type](UInt32 element, bool isInput, AudioDevicePropertyID property, std::string& text)
        { return PublishedName(type, element, isInput, property, text); };
        sound.SetTalkbackWords(1, 0, 0, 0);
        DeviceInfo info;
        info.fDeviceUID = UString(id.c_str(), UString::kOneByteEncoding);
        info.fDevType = type;
        info.fFireWireDevice = driver.get();
        info.fDeviceID = 1;
        model = MakeModel(info);
        link = std::make_unique<CoreDeviceMacFWLegacy>(&controller, info, 5, model.get(), sound);
        if (Value* v = model->GetDeviceValueByName(4))
            v->SetHardwareValue(follows ? 1.0f : 0.0f, 0);
        if (settle)
            Settle();
    }
    // The channel names the sound system publishes for the interface at its current rate: the
    // channel's kind and number (32 channels each way).
    bool PublishedName(DevType type, UInt32 element, bool isInput, AudioDevicePropertyID property,
                       std::string& text) const
    {
        if (element < 1 || element > 32)
            return false;
        const ChannelInfo c = GetChannelInfoFromID(
            type, ConvertSampleRateToSampleRateMode(static_cast<unsigned long>(iface.fRate)), 0, 0, 0, 0,
            static_cast<int>(element - 1), !isInput);
        const std::string category = GetTypeNameFromChannelType(static_cast<ChannelType>(c.fType))
                                         .string(UString::kOneByteEncoding, '?', false);
        const std::string number = std::to_string(c.fNumber);
        if (property == PropertyCode("lccn"))
            text = category;
        else if (property == PropertyCode("lcnn"))
            text = number;
        else
            text = category + " " + number;
        return true;
    }
    // The plug-in's handshake: reads until the driver's copy and its own agree.
    void Settle()
    {
        for (int i = 0; i < 3; ++i)
            Tick();
        iface.ClearMarks();
    }
    ~LegacyLinkRig()
    {
        link.reset();
        model.reset();
        driver.reset();
        device.reset();
        ValueTimer::SetClock(nullptr);
    }
    static std::unique_ptr<DeviceLegacy> MakeModel(DeviceInfo const& info)
    {
        switch (info.fDevType)
        {
        case 4:
            return std::make_unique<DeviceMolvan>(info);
        case 6:
            return std::make_unique<DevicePexar>(info);
        case 8:
        case 9:
            return std::make_unique<DeviceZel3>(info);
        default:
            return std::make_unique<DeviceZozovoz2>(info);
        }
    }
    // One tick of the controller.
    void Tick()
    {
        link->UpdateVardexState(false);
        link->UpdateTalkbackState(false);
        link->UpdateLevelMeters();
    }
    // A user edit of a value as the controls make it: the value, then the push.
    void Edit(uint32_t id, float number)
    {
        Value* v =
            model->GetValueByName(GlobalIDSection(id), GlobalIDA(id), GlobalIDB(id), GlobalIDParameter(id));
        ASSERT_NE(v, nullptr) << std::hex << id;
        v->CreateUndoEventNotifyListenersAndSetHW(number, 0, nullptr);
        link->CommitChanges(true);
    }
    float Number(uint32_t id)
    {
        Value* v =
            model->GetValueByName(GlobalIDSection(id), GlobalIDA(id), GlobalIDB(id), GlobalIDParameter(id));
        return v != nullptr ? v->GetHardwareValue() : -12345.0f;
    }
    VardexChannel const& Block(unsigned bus, unsigned input) const
    {
        return iface.fBlock.fBuses[bus].fInputs[input];
    }
};

constexpr uint32_t BusInput(uint32_t bus, uint32_t input, uint32_t parameter)
{
    return MakeGlobalID(kSectionBusInput, bus, input, parameter);
}
constexpr uint32_t Input(uint32_t input, uint32_t parameter)
{
    return MakeGlobalID(kSectionInput, input, 0, parameter);
}
constexpr uint32_t MixBus(uint32_t bus, uint32_t parameter)
{
    return MakeGlobalID(kSectionMixBus, bus, 0, parameter);
}
constexpr uint32_t DeviceParam(uint32_t parameter)
{
    return MakeGlobalID(kSectionDevice, 0, 0, parameter);
}
constexpr uint32_t TalkbackParam(uint32_t parameter)
{
    return MakeGlobalID(kSectionTalkback, 0, 0, parameter);
}
} // namespace legacyrig
