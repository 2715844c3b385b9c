#pragma once
// The earlier FireWire link on the real driver plug-in: the plug-in's device and in-process
// objects for a model name, over a stand-in for the kernel driver whose shared mixer block is the
// interface (front-panel edits are written into it between ticks), a stand-in for the sound
// system's device properties, and the console's model of the interface.
#include <gtest/gtest.h>

#include "FireWireDeviceImpl.h"
#include "links/CoreDeviceMacFWLegacy.h"
#include "links/LinkErrors.h"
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
constexpr uint32_t FourCC(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}
inline std::string Text(CFStringRef s)
{
    char buf[256] = {};
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// The kernel driver's end: registry numbers, the shared mixer block, the methods.
class Interface : public EngineStandIn
{
public:
    std::map<std::string, int32_t> fNumbers{{"Gestalt", 7}, {"AudioBankControlKey", 0x0F0F}};
    Float64 fRate = 48000;
    VardexState fBlock{};
    TalkbackState fTalkback{};
    FireWireLevelMeterResults fLevels{};
    FireWireLevelMeterRequest fLastMeterRequest{};
    int fPushes = 0;
    int fTalkbackPushes = 0;
    int fSyncRequests = 0; // property sends that asked the plug-in to wait for the driver
    bool fFailStateRead = false;
    uint32_t fFactoryReset = 0;     // answered by the next state read, then cleared
    std::vector<std::string> fSent; // "key=number" of each number sent

    CFTypeRef CopyProperty(CFStringRef key) override
    {
        auto n = fNumbers.find(Text(key));
        return n == fNumbers.end() ? nullptr
                                   : CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &n->second);
    }
    void SendProperty(CFStringRef key, CFTypeRef value) override
    {
        if (value != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID() &&
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), CFSTR("Sync")) != nullptr)
        {
            ++fSyncRequests;
        }
        int32_t number = 0;
        if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID())
        {
            CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
        }
        fSent.push_back(Text(key) + "=" + std::to_string(number));
    }
    Float64 NominalSampleRate() override { return fRate; }
    kern_return_t CallMethod(uint32_t selector, const void* in, size_t inSize, void* out,
                             size_t* outSize) override
    {
        switch (selector)
        {
        case 0: // meters
            if (inSize == sizeof fLastMeterRequest)
                std::memcpy(&fLastMeterRequest, in, inSize);
            std::memcpy(out, &fLevels, std::min(*outSize, sizeof fLevels));
            return kIOReturnSuccess;
        case 2: // the plug-in pushed its copy into the block
            ++fPushes;
            return kIOReturnSuccess;
        case 3: // state read: the factory-reset word
            if (fFailStateRead)
                return kIOReturnNotResponding;
            std::memset(out, 0, *outSize);
            std::memcpy(out, &fFactoryReset, std::min<size_t>(*outSize, 4));
            fFactoryReset = 0;
            return kIOReturnSuccess;
        case 9:
            ++fTalkbackPushes;
            std::memcpy(&fTalkback, in, std::min(inSize, sizeof fTalkback));
            return kIOReturnSuccess;
        case 10:
            std::memcpy(out, &fTalkback, std::min(*outSize, sizeof fTalkback));
            return kIOReturnSuccess;
        default:
            return kIOReturnUnsupported;
        }
    }
    void* MapMemory(uint32_t type, size_t& size) override
    {
        if (type != 3)
            return nullptr;
        size = sizeof fBlock;
        return &fBlock;
    }
    void UnmapMemory(uint32_t, void*) override {}

    // A front-panel edit of one input entry on one bus, marked as the driver marks it.
    VardexChannel& Panel(unsigned bus, unsigned input)
    {
        fBlock.fBuses[bus].fInputChanged |= 1u << input;
        return fBlock.fBuses[bus].fInputs[input];
    }
    void PanelBus(unsigned bus, uint16_t volume, uint8_t flags)
    {
        fBlock.fBuses[bus].fVolume = volume;
        fBlock.fBuses[bus].fFlags = flags;
        fBlock.fBuses[bus].fBusChanged |= 0x80000000u;
    }
    void PanelOptions(unsigned input, uint8_t options, uint8_t trim)
    {
        fBlock.fInputOptions[input].fOptions = options;
        fBlock.fInputOptions[input].fTrim = trim;
        fBlock.fInputOptions[input].fChanged |= 0x1F;
    }
    // A front-panel switch of the global flag word (boost, reference level, mix return).
    void PanelGlobal(uint32_t bit, bool on)
    {
        fBlock.fGlobalFlags = on ? (fBlock.fGlobalFlags | bit) : (fBlock.fGlobalFlags & ~bit);
        fBlock.fGlobalFlags |= 0xE0000000u;
    }
    void ClearMarks()
    {
        for (VardexBus& b : fBlock.fBuses)
            b.fInputChanged = b.fBusChanged = 0;
        for (VardexInputOptions& o : fBlock.fInputOptions)
            o.fChanged = 0;
        fBlock.fGlobalFlags &= 0x0001FFFF;
    }
};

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

// The sound system's device properties of the link's device.
class SoundSystem : public LinkSoundSystem
{
public:
    struct Listener
    {
        AudioDevicePropertyID property;
        AudioDevicePropertyListenerProc proc;
        void* data;
    };
    std::vector<Listener> fListeners;
    std::map<AudioDevicePropertyID, std::vector<uint8_t>> fGets;
    std::vector<std::pair<AudioDevicePropertyID, uint32_t>> fSets; // property and first word
    std::vector<std::pair<UInt32, std::string>> fChannelNames;     // element and text
    OSStatus fSetStatus = 0;
    Float64* fRate = nullptr;

    OSStatus AddListener(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID property,
                         AudioDevicePropertyListenerProc proc, void* data) override
    {
        fListeners.push_back({property, proc, data});
        return 0;
    }
    OSStatus RemoveListener(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID property,
                            AudioDevicePropertyListenerProc) override
    {
        for (auto l = fListeners.begin(); l != fListeners.end(); ++l)
            if (l->property == property)
            {
                fListeners.erase(l);
                break;
            }
        return 0;
    }
    OSStatus GetProperty(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID property, UInt32* size,
                         void* data) override
    {
        if (property == FourCC("nsrt") && fRate != nullptr && *size == sizeof(Float64))
        {
            std::memcpy(data, fRate, sizeof(Float64));
            return 0;
        }
        if (property == FourCC("pft "))
            return 0;
        auto found = fGets.find(property);
        if (found == fGets.end())
            return FourCC("who?");
        std::memcpy(data, found->second.data(), std::min<size_t>(*size, found->second.size()));
        return 0;
    }
    OSStatus SetProperty(AudioDeviceID, UInt32 channel, Boolean, AudioDevicePropertyID property, UInt32 size,
                         const void* data) override
    {
        if (fSetStatus != 0)
            return fSetStatus;
        if (property == FourCC("lchn"))
        {
            fChannelNames.emplace_back(channel, Text(*static_cast<const CFStringRef*>(data)));
            return 0;
        }
        uint32_t word = 0;
        std::memcpy(&word, data, std::min<size_t>(size, 4));
        fSets.emplace_back(property, word);
        return 0;
    }
    void Fire(AudioDevicePropertyID property)
    {
        for (Listener const& l : std::vector<Listener>(fListeners))
            if (l.property == property)
                l.proc(1, 0xFFFFFFFF, 0xFF, property, l.data);
    }
    void SetTalkbackWords(uint32_t valid, uint32_t talkback, uint32_t listenback, uint32_t link)
    {
        const uint32_t words[4] = {valid, talkback, listenback, link};
        fGets[FourCC("Mgtb")].assign(reinterpret_cast<const uint8_t*>(words),
                                     reinterpret_cast<const uint8_t*>(words) + 16);
    }
};

class Controller : public DeviceControllerClient
{
public:
    int fRemaps = 0;
    void LoadedConfigFileHasChanged(bool) override {}
    void ReMapChannels() override { ++fRemaps; }
    bool GetHWFollowsConsole() override { return true; }
    void CoreDeviceConfigChanged(unsigned long) override {}
    DeviceListManagerClient* GetDeviceListManagerClient() override { return nullptr; }
    void WindowActivationChanged(bool) override {}
    void WindowClosedNotification() override {}
    Device* GetDevice() override { return nullptr; }
    KQEQAnalysisController* GetKQEQAnalysisController() override { return nullptr; }
    StreamListener* GetStreamListener() override { return nullptr; }
    void MakeChannelVisible(unsigned long) override {}
    Zorbine::OSMenuHandle* GetOSCClientsMenuRef() override { return nullptr; }
    void GetConfigNames(std::vector<ConfigID>&) override {}
    void GetConfigNamesFilteredByDevice(std::vector<ConfigID>&) override {}
    void GetStaticConfigNamesFilteredByDevice(std::vector<ConfigID>&) override {}
    void CreateNewConfig(UString const&) override {}
    void DeleteConfigByUUID(Zorbine::UUIDObj const&) override {}
    void SaveToConfigByUUID(Zorbine::UUIDObj const&) override {}
    void LoadConfigByUUID(Zorbine::UUIDObj const&) override {}
    void LoadPreset(unsigned long) override {}
    void SaveStateToPreset(unsigned long, UString const&) override {}
    void GetPresetNames(std::vector<UString>&) override {}
};

// The test's clock of the values' hold-off.
inline double gNow = 1000.0;
inline double Now()
{
    return gNow;
}

// One interface model: "Orvo Zozovoz2" (DevType 2), "Orvo Molvan" (4), "Orvo Pexar" (6),
// "Orvo Zel3" (8).
struct Rig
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
    Rig(const char* name, DevType type, bool follows = true, bool settle = true, const char* uid = nullptr)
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
        sound.SetTalkbackWords(1, 0, 0, 0);
        DeviceInfo info;
        info.fDeviceUID = UString(id.c_str(), UString::kOneByteEncoding);
        info.fDevType = type;
        info.fFireWireDevice = driver.get();
        info.fDeviceID = 1;
        model = MakeModel(info);
        link = std::make_unique<CoreDeviceMacFWLegacy>(&controller, info, 5, model.get(), &sound);
        if (Value* v = model->GetDeviceValueByName(4))
            v->SetHardwareValue(follows ? 1.0f : 0.0f, 0);
        if (settle)
            Settle();
    }
    // The plug-in's handshake: reads until the driver's copy and its own agree.
    void Settle()
    {
        for (int i = 0; i < 3; ++i)
            Tick();
        iface.ClearMarks();
    }
    ~Rig()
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
