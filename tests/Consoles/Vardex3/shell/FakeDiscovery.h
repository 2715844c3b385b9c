#pragma once
// A sound system with given devices for discovery: each device has a unique id, a name and, for
// the driver kinds, the answer of 'Mapi'; the driver questions answer from the device's entry.
#include "shell/HardwarePnPListenerMac.h"

#include "HalPlugIn/OrvoException.h"

#include <CoreFoundation/CFString.h>

#include <cstring>
#include <string>
#include <vector>

// The start of the unique ids of the interfaces our FireWire driver publishes.
inline const std::string kOwn = "com_orvo_driver_FWA_Engine:";

struct FakeDevice
{
    AudioDeviceID id = 0;
    std::string uid;
    std::string name;
    uintptr_t mapi = 0x1000; // the interface address 'Mapi' answers (0: none)
    bool audioCapable = true;
    bool mixer = true;
    int32_t driverError = 0; // the driver's error word on its questions
};

class FakeDiscovery : public DiscoverySoundSystem
{
public:
    std::vector<FakeDevice> fDevices;
    OSStatus fFailUID = 0;  // status of every 'uid ' read
    OSStatus fFailList = 0; // status of the device list read
    OSStatus fFailRunLoop = 0;
    AudioHardwarePropertyListenerProc fListener = nullptr;
    void* fListenerData = nullptr;
    std::vector<uint32_t> fMapiVersions; // versions asked, in order
    bool fHostAnswers = true;            // what DriverHostAnswers says

    FakeDevice* Find(AudioDeviceID id)
    {
        for (FakeDevice& d : fDevices)
            if (d.id == id)
                return &d;
        return nullptr;
    }
    FakeDevice* Find(FireWireDevice* driver)
    {
        for (FakeDevice& d : fDevices)
            if (d.mapi == reinterpret_cast<uintptr_t>(driver))
                return &d;
        return nullptr;
    }
    // Tells the listener that the device list changed, as the sound system does.
    void NotifyDeviceListChanged()
    {
        if (fListener != nullptr)
            fListener(kAudioHardwarePropertyDevices, fListenerData);
    }

    OSStatus HardwareGetPropertyInfo(AudioHardwarePropertyID id, UInt32* size) override
    {
        if (id != kAudioHardwarePropertyDevices)
            return -1;
        *size = UInt32(fDevices.size() * sizeof(AudioDeviceID));
        return fFailList;
    }
    OSStatus HardwareGetProperty(AudioHardwarePropertyID id, UInt32* size, void* data) override
    {
        if (id != kAudioHardwarePropertyDevices || fFailList != 0)
            return fFailList != 0 ? fFailList : -1;
        UInt32 n = std::min<UInt32>(*size / sizeof(AudioDeviceID), UInt32(fDevices.size()));
        for (UInt32 i = 0; i < n; ++i)
            static_cast<AudioDeviceID*>(data)[i] = fDevices[i].id;
        *size = n * sizeof(AudioDeviceID);
        return 0;
    }
    OSStatus HardwareSetProperty(AudioHardwarePropertyID, UInt32, const void*) override
    {
        return fFailRunLoop;
    }
    OSStatus AddHardwareListener(AudioHardwarePropertyID, AudioHardwarePropertyListenerProc proc,
                                 void* data) override
    {
        fListener = proc;
        fListenerData = data;
        return 0;
    }
    OSStatus RemoveHardwareListener(AudioHardwarePropertyID, AudioHardwarePropertyListenerProc) override
    {
        fListener = nullptr;
        return 0;
    }
    OSStatus DeviceGetPropertyInfo(AudioDeviceID device, AudioDevicePropertyID, UInt32* size) override
    {
        *size = sizeof(void*);
        return Find(device) != nullptr ? 0 : -2;
    }
    OSStatus DeviceGetProperty(AudioDeviceID device, AudioDevicePropertyID id, UInt32* size,
                               void* data) override
    {
        FakeDevice* d = Find(device);
        if (d == nullptr)
            return -2;
        if (id == kAudioDevicePropertyDeviceUID || id == kAudioDevicePropertyDeviceNameCFString)
        {
            if (id == kAudioDevicePropertyDeviceUID && fFailUID != 0)
                return fFailUID;
            std::string const& text = id == kAudioDevicePropertyDeviceUID ? d->uid : d->name;
            CFStringRef s = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
            std::memcpy(data, &s, sizeof s);
            *size = sizeof s;
            return 0;
        }
        if (id == 0x4D617069)
        {
            uint32_t version;
            std::memcpy(&version, data, sizeof version);
            fMapiVersions.push_back(version);
            void* address = reinterpret_cast<void*>(d->mapi);
            std::memcpy(data, &address, sizeof address);
            *size = sizeof address;
            return 0;
        }
        return -3;
    }
    bool GetDeviceIsAudioCapable(FireWireDevice* driver, OrvoException* record) override
    {
        FakeDevice* d = Find(driver);
        record->fError = d->driverError;
        record->fKind = 4;
        return d->audioCapable;
    }
    bool CardGestalt(FireWireDevice* driver, OrvoException*, unsigned selector) override
    {
        return selector == 1 && Find(driver)->mixer;
    }
    bool DriverHostAnswers() override { return fHostAnswers; }
};
