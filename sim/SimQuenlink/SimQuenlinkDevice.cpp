/*
 * Puts a simulated card behind a Core Audio device, so that a client finds it through the ordinary
 * device list and gets the card object through a device property. Publish lists the device and
 * then starts an engine that names the plug-in bundle; the exported entry points lead to PlugIn,
 * which ties the host's device id to the listed device and answers its properties. FindCard walks
 * the same path from the client's side. gLock guards the list and the fields that Open and Close
 * change, and it is released before the host is told of a property change.
 */
#include "SimQuenlink/SimQuenlinkDevice.h"

#include "CoreAudio/AudioDriverPlugIn.h"
#include "SimQuenlink/SimQuenlinkEngine.h"

#include <algorithm>
#include <cstring>
#include <mutex>

// Where the card's plug-in bundle is built (cmake/Orvo.cmake, orvo_path_constant).
extern const char kSimQuenlinkPlugInBundle[];

namespace
{
constexpr uint32_t kChannelName = kAudioDevicePropertyChannelNameCFString;

// The published devices, found by the plug-in through their unique id and then their id.
std::mutex gLock;
// Plain pointers that own nothing: Publish adds a device and its destructor takes it out.
std::vector<SimQuenlinkDevice*> gDevices;

// Gives an empty string when the device has no readable unique id, so callers need no separate
// error path.
std::string UniqueIDOf(AudioDeviceID device)
{
    CFStringRef uid = nullptr;
    UInt32 size = sizeof uid;
    if (AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyDeviceUID, &size, &uid) != 0 || !uid)
        return {};
    char buffer[256] = {};
    CFStringGetCString(uid, buffer, sizeof buffer, kCFStringEncodingUTF8);
    // The property hands over a reference that the caller has to release.
    CFRelease(uid);
    return buffer;
}
} // namespace

struct SimQuenlinkDevice::PlugIn
{
    // The caller holds gLock. An id of 0 marks a device that is not open, so asking for 0 finds
    // nothing even while such devices are listed.
    static SimQuenlinkDevice* Find(AudioDeviceID id)
    {
        for (SimQuenlinkDevice* d : gDevices)
            if (d->fDeviceID == id && id != 0)
                return d;
        return nullptr;
    }

    static OSStatus Open(AudioDriverPlugInHostInfo* info)
    {
        // Asked before gLock is taken, so the lock is not held during a call into the audio
        // system.
        const std::string uid = UniqueIDOf(info->mDeviceID);
        std::lock_guard<std::mutex> g(gLock);
        // The device id is not known here before the first Open, so the unique id makes the match;
        // later calls go by the id stored now.
        for (SimQuenlinkDevice* d : gDevices)
            if (d->fUniqueID == uid)
            {
                d->fDeviceID = info->mDeviceID;
                d->fChangedProc = reinterpret_cast<void*>(info->mDevicePropertyChangedProc);
                return kAudioHardwareNoError;
            }
        return kAudioHardwareBadDeviceError;
    }

    // The device stays listed, so another Open can attach it again. An unknown id counts as
    // success.
    static OSStatus Close(AudioDeviceID device)
    {
        std::lock_guard<std::mutex> g(gLock);
        if (SimQuenlinkDevice* d = Find(device))
        {
            d->fDeviceID = 0;
            d->fChangedProc = nullptr;
        }
        return kAudioHardwareNoError;
    }

    static bool Served(uint32_t id)
    {
        return id == kMapi || id == kAudioDevicePropertyNominalSampleRate || id == kChannelName ||
               id == kMgtb || id == kMtbc || id == kMlsc || id == kMTbl || id == kMclc;
    }

    // The four switches are reported as writable, the rest as read-only. Either out pointer may be
    // null.
    static OSStatus Info(AudioDeviceID device, uint32_t id, UInt32* outSize, Boolean* outWritable)
    {
        std::lock_guard<std::mutex> g(gLock);
        if (!Find(device))
            return kAudioHardwareBadDeviceError;
        if (!Served(id))
            return kAudioHardwareUnknownPropertyError;
        if (outSize)
            *outSize = id == kMapi                                   ? sizeof(void*)
                       : id == kAudioDevicePropertyNominalSampleRate ? sizeof(Float64)
                       : id == kChannelName                          ? sizeof(CFStringRef)
                       : id == kMgtb                                 ? 16
                                                                     : sizeof(UInt32);
        if (outWritable)
            *outWritable = id == kMtbc || id == kMlsc || id == kMTbl || id == kMclc;
        return kAudioHardwareNoError;
    }

    static OSStatus Get(AudioDeviceID device, UInt32 channel, bool isInput, uint32_t id, UInt32* ioSize,
                        void* out)
    {
        std::lock_guard<std::mutex> g(gLock);
        SimQuenlinkDevice* d = Find(device);
        if (!d)
            return kAudioHardwareBadDeviceError;
        // The switches can only be set; their state is read back through kMgtb.
        if (!Served(id) || id == kMtbc || id == kMlsc || id == kMTbl || id == kMclc)
            return kAudioHardwareUnknownPropertyError;
        // A failure set by a test comes before the checks of the buffer, so its code is returned
        // whatever the caller passed.
        if (auto f = d->failures.find(id); f != d->failures.end())
            return f->second;
        if (!ioSize || !out)
            return kAudioHardwareBadPropertySizeError;
        if (id == kMapi)
        {
            // The version comes in the buffer and the object goes out in it, so the buffer holds
            // a pointer.
            if (*ioSize < sizeof(void*))
                return kAudioHardwareBadPropertySizeError;
            uint32_t version = 0;
            std::memcpy(&version, out, sizeof version);
            if (version != Quenlink::kQuenlinkApiVersion)
                return kAudioHardwareIllegalOperationError;
            // Converted to the interface pointer before its bytes are copied: the card has several
            // base classes, and the reader takes these bytes as a QuenlinkCard pointer.
            Quenlink::QuenlinkCard* card = &d->fCard;
            std::memcpy(out, &card, sizeof card);
            *ioSize = sizeof card;
            return kAudioHardwareNoError;
        }
        if (id == kAudioDevicePropertyNominalSampleRate)
        {
            if (*ioSize < sizeof(Float64))
                return kAudioHardwareBadPropertySizeError;
            const Float64 rate = d->sampleRate;
            std::memcpy(out, &rate, sizeof rate);
            *ioSize = sizeof rate;
            return kAudioHardwareNoError;
        }
        if (id == kChannelName)
        {
            // Channels count from 1: channel 1 reads hostInputNames[0]. Channel 0 and the output
            // side have no names here.
            if (!isInput || channel == 0 || channel > d->hostInputNames.size())
                return kAudioHardwareIllegalOperationError;
            if (*ioSize < sizeof(CFStringRef))
                return kAudioHardwareBadPropertySizeError;
            // The new string's reference passes to the caller, who releases it.
            CFStringRef s = CFStringCreateWithCString(
                kCFAllocatorDefault, d->hostInputNames[channel - 1].c_str(), kCFStringEncodingUTF8);
            std::memcpy(out, &s, sizeof s);
            *ioSize = sizeof s;
            return kAudioHardwareNoError;
        }
        // Only kMgtb is left at this point.
        if (*ioSize < 16)
            return kAudioHardwareBadPropertySizeError;
        std::memcpy(out, d->talkbackWords.data(), 16);
        *ioSize = 16;
        return kAudioHardwareNoError;
    }

    // The lock covers the checks and the write but ends before Changed, which takes gLock itself
    // and would deadlock on this non-recursive mutex.
    static OSStatus Set(AudioDeviceID device, uint32_t id, UInt32 size, void const* data)
    {
        SimQuenlinkDevice* d = nullptr;
        {
            std::lock_guard<std::mutex> g(gLock);
            d = Find(device);
            if (!d)
                return kAudioHardwareBadDeviceError;
            if (id != kMtbc && id != kMlsc && id != kMTbl && id != kMclc)
                return kAudioHardwareUnknownPropertyError;
            if (auto f = d->failures.find(id); f != d->failures.end())
                return f->second;
            if (size != sizeof(UInt32) || !data)
                return kAudioHardwareBadPropertySizeError;
            UInt32 v = 0;
            std::memcpy(&v, data, sizeof v);
            // The selector's bytes from the highest down become its text: 0x41424344 would be
            // logged as "ABCD", followed by the value.
            char code[5] = {char(id >> 24), char(id >> 16), char(id >> 8), char(id), 0};
            d->writes.push_back(std::string(code) + " " + std::to_string(v));
            // Logged only: it alters no state word, so no change is announced.
            if (id == kMclc)
                return kAudioHardwareNoError;
            // Word 0 is never written here.
            d->talkbackWords[id == kMtbc ? 1 : id == kMlsc ? 2 : 3] = v;
        }
        // The switches are one state word: its readers hear of the change.
        d->Changed(kMgtb);
        return kAudioHardwareNoError;
    }
};

// ---- The plug-in bundle's entry points land here (the program exports these).

extern "C" __attribute__((visibility("default"))) OSStatus
SimQuenlinkPlugInOpen(AudioDriverPlugInHostInfo* info)
{
    return SimQuenlinkDevice::PlugIn::Open(info);
}

extern "C" __attribute__((visibility("default"))) OSStatus SimQuenlinkPlugInClose(AudioDeviceID device)
{
    return SimQuenlinkDevice::PlugIn::Close(device);
}

extern "C" __attribute__((visibility("default"))) OSStatus
SimQuenlinkPlugInDeviceGetPropertyInfo(AudioDeviceID device, UInt32, Boolean, AudioDevicePropertyID id,
                                       UInt32* outSize, Boolean* outWritable)
{
    return SimQuenlinkDevice::PlugIn::Info(device, id, outSize, outWritable);
}

extern "C" __attribute__((visibility("default"))) OSStatus
SimQuenlinkPlugInDeviceGetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                   AudioDevicePropertyID id, UInt32* ioSize, void* out)
{
    return SimQuenlinkDevice::PlugIn::Get(device, channel, isInput, id, ioSize, out);
}

// Time stamp, channel and direction are ignored: a write takes effect at once and for the whole
// device.
extern "C" __attribute__((visibility("default"))) OSStatus
SimQuenlinkPlugInDeviceSetProperty(AudioDeviceID device, const AudioTimeStamp*, UInt32, Boolean,
                                   AudioDevicePropertyID id, UInt32 size, const void* data)
{
    return SimQuenlinkDevice::PlugIn::Set(device, id, size, data);
}

// ---- SimQuenlinkDevice

SimQuenlinkDevice::SimQuenlinkDevice(SimQuenlinkCard& card, std::string uniqueID)
    : fCard(card), fUniqueID(std::move(uniqueID))
{
    for (uint32_t n = 0; n < Quenlink::kNumInputs; ++n)
        hostInputNames.push_back("PCI In " + std::to_string(n + 1));
}

std::unique_ptr<SimQuenlinkDevice> SimQuenlinkDevice::Publish(SimQuenlinkCard& card, int n)
{
    std::unique_ptr<SimQuenlinkDevice> device(
        new SimQuenlinkDevice(card, std::string(kUniqueIDPrefix) + ":" + std::to_string(n)));
    {
        std::lock_guard<std::mutex> g(gLock);
        // Listed before the engine is published, because Open looks the unique id up in this list
        // and would refuse a device it doesn't find.
        gDevices.push_back(device.get());
    }
    device->fEngine = SimQuenlinkEngine::Publish(device->fUniqueID, "Tarnel PCI", kSimQuenlinkPlugInBundle);
    // Returning drops the device, and its destructor takes it off the list again.
    if (!device->fEngine)
        return nullptr;
    return device;
}

// Off the list first, so plug-in calls during the engine's teardown no longer find this object;
// the lock is free by then, so they can still take it.
SimQuenlinkDevice::~SimQuenlinkDevice()
{
    {
        std::lock_guard<std::mutex> g(gLock);
        std::erase(gDevices, this);
    }
    SimQuenlinkEngine::Destroy(fEngine);
}

// Copies the id and the callback under the lock and calls outside it, since the host may read the
// property at once and Get needs gLock. Does nothing while the plug-in is not open.
void SimQuenlinkDevice::Changed(uint32_t property, bool isInput, uint32_t channel)
{
    AudioDeviceID id = 0;
    AudioDriverPlugInDevicePropertyChangedProc proc = nullptr;
    {
        std::lock_guard<std::mutex> g(gLock);
        id = fDeviceID;
        proc = reinterpret_cast<AudioDriverPlugInDevicePropertyChangedProc>(fChangedProc);
    }
    if (proc)
        proc(id, channel, isInput, property);
}

// The out parameters are written only when a card is found.
bool SimQuenlinkDevice::FindCard(uint32_t& deviceID, std::string& uniqueID, Quenlink::QuenlinkCard*& card)
{
    UInt32 size = 0;
    if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) != 0)
        return false;
    std::vector<AudioDeviceID> devices(size / sizeof(AudioDeviceID));
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, devices.data()) != 0)
        return false;
    for (AudioDeviceID d : devices)
    {
        const std::string uid = UniqueIDOf(d);
        // The prefix may stand anywhere in the unique id.
        if (uid.find(kUniqueIDPrefix) == std::string::npos)
            continue;
        // One buffer carries the version in and the object pointer out, as Get expects; its size
        // is that of the larger member, so the pointer fits.
        union
        {
            uint32_t version;
            Quenlink::QuenlinkCard* object;
        } buffer{};
        buffer.version = Quenlink::kQuenlinkApiVersion;
        UInt32 mapiSize = sizeof buffer;
        // A matching device that refuses the version or gives no object is passed over and the
        // search goes on.
        if (AudioDeviceGetProperty(d, 0, false, kMapi, &mapiSize, &buffer) != 0 || buffer.object == nullptr)
            continue;
        deviceID = d;
        uniqueID = uid;
        card = buffer.object;
        return true;
    }
    return false;
}

// Sends only the notice: the device stays listed and its properties are still answered.
void SimQuenlinkDevice::Unplug()
{
    Changed(kAudioDevicePropertyDeviceIsAlive);
}
