#pragma once
// Stand-ins for the parties below the earlier FireWire link, without a test framework (the
// benchmarks use them too): the kernel driver's end of the driver plug-in (registry numbers, the
// shared mixer block that is the interface, the driver's methods) and the sound system's
// properties and listeners of the link's device.
#include "HalPlugIn/FireWireDevice.h"
#include "PlugIn.h"
#include "links/LinkSoundSystem.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace legacyrig
{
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

// The sound system's device properties of the link's device. Channel names: a name the link set
// ('lchn') reads back; the others come from fNames (element, direction, property), which answers
// false past the device's last channel.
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
    std::function<bool(UInt32, bool, AudioDevicePropertyID, std::string&)> fNames;
    std::map<std::pair<UInt32, bool>, std::string> fUserNames; // element and direction: the name set

    static bool IsChannelName(AudioDevicePropertyID property)
    {
        return property == PropertyCode("lchn") || property == PropertyCode("lccn") ||
               property == PropertyCode("lcnn") || property == PropertyCode("Mnam");
    }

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
    OSStatus GetProperty(AudioDeviceID, UInt32 channel, Boolean isInput, AudioDevicePropertyID property,
                         UInt32* size, void* data) override
    {
        if (IsChannelName(property))
            return ChannelName(channel, isInput != 0, property, size, data);
        if (property == PropertyCode("nsrt") && fRate != nullptr && *size == sizeof(Float64))
        {
            std::memcpy(data, fRate, sizeof(Float64));
            return 0;
        }
        if (property == PropertyCode("pft "))
            return 0;
        auto found = fGets.find(property);
        if (found == fGets.end())
            return kAudioHardwareUnknownPropertyError;
        const size_t n = std::min<size_t>(*size, found->second.size());
        std::memcpy(data, found->second.data(), n);
        *size = static_cast<UInt32>(n);
        return 0;
    }
    OSStatus SetProperty(AudioDeviceID, UInt32 channel, Boolean isInput, AudioDevicePropertyID property,
                         UInt32 size, const void* data) override
    {
        if (fSetStatus != 0)
            return fSetStatus;
        if (property == PropertyCode("lchn"))
        {
            fChannelNames.emplace_back(channel, Text(*static_cast<const CFStringRef*>(data)));
            fUserNames[{channel, isInput != 0}] = fChannelNames.back().second;
            return 0;
        }
        uint32_t word = 0;
        std::memcpy(&word, data, std::min<size_t>(size, 4));
        fSets.emplace_back(property, word);
        return 0;
    }
    OSStatus ChannelName(UInt32 element, bool isInput, AudioDevicePropertyID property, UInt32* size,
                         void* data)
    {
        std::string text;
        auto user = fUserNames.find({element, isInput});
        if (property == PropertyCode("lchn") && user != fUserNames.end())
            text = user->second;
        else if (!fNames || !fNames(element, isInput, property, text))
            return kAudioHardwareUnknownPropertyError;
        if (*size < sizeof(CFStringRef))
            return kAudioHardwareBadPropertySizeError;
        CFStringRef s = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
        std::memcpy(data, &s, sizeof s);
        *size = sizeof s;
        return 0;
    }
    OSStatus StreamGetProperty(AudioStreamID, UInt32, AudioDevicePropertyID, UInt32*, void*) override
    {
        return kAudioHardwareUnknownPropertyError;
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
        fGets[PropertyCode("Mgtb")].assign(reinterpret_cast<const uint8_t*>(words),
                                           reinterpret_cast<const uint8_t*>(words) + 16);
    }
};

} // namespace legacyrig
