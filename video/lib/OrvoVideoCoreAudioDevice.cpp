#include "lib/OrvoVideoCoreAudioDevice.h"

OrvoVideoCoreAudioDevice::OrvoVideoCoreAudioDevice(VideoConfigPtr config) : fConfig(config) {}

OrvoVideoCoreAudioDevice::~OrvoVideoCoreAudioDevice() = default;

namespace
{
CFStringRef CopyString(io_service_t entry, CFStringRef key)
{
    CFTypeRef v = IORegistryEntryCreateCFProperty(entry, key, nullptr, 0);
    if (v && CFGetTypeID(v) == CFStringGetTypeID())
        return static_cast<CFStringRef>(v);
    if (v)
        CFRelease(v);
    return nullptr;
}
} // namespace

OrvoVideoCoreAudioDevice* PCICoreAudioDevice::CreateOrvoVideoCoreAudioDevice(VideoConfigPtr config)
{
    if (!config)
        return new OrvoVideoCoreAudioDevice(config);
    io_registry_entry_t child = 0;
    if (IORegistryEntryGetChildEntry(config->GetService().Get(), kIOServicePlane, &child) ==
            kIOReturnSuccess &&
        child)
    {
        if (IOObjectConformsTo(child, kEngineClass))
            return new PCICoreAudioDevice(config, child);
        IOObjectRelease(child);
    }
    return new OrvoVideoCoreAudioDevice(config);
}

PCICoreAudioDevice::PCICoreAudioDevice(VideoConfigPtr config, io_service_t engine)
    : OrvoVideoCoreAudioDevice(config), fEngine(engine)
{
    fUID = CopyString(fEngine, CFSTR("IOAudioEngineGlobalUniqueID"));
    fName = CopyString(fEngine, CFSTR("IOAudioEngineDescription"));
    BeginListening(OrvoVideoCoreAudioDevice::fConfig.get());
}

PCICoreAudioDevice::~PCICoreAudioDevice()
{
    EndListening();
    if (fEngine)
        IOObjectRelease(fEngine);
    if (fUID)
        CFRelease(fUID);
    if (fName)
        CFRelease(fName);
}

void PCICoreAudioDevice::SetVideoClientAudioTask(bool)
{
    // Marking the task goes through the card's own configuration, which is not built here yet.
}

void PCICoreAudioDevice::InsertAVSyncPattern(CFDataRef pattern)
{
    if (fEngine && pattern)
        IORegistryEntrySetCFProperty(fEngine, CFSTR("InsertAVSyncPattern"), pattern);
}

void PCICoreAudioDevice::SetFrame1Timestamp(unsigned long long timestamp)
{
    if (fEngine)
    {
        const SInt64 value = static_cast<SInt64>(timestamp);
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
        IORegistryEntrySetCFProperty(fEngine, CFSTR("SetFrame1Timestamp"), number);
        CFRelease(number);
    }
    fWantsAVSync.store(false);
}

bool PCICoreAudioDevice::IsAudioRunning()
{
    if (!fEngine)
        return true;
    CFTypeRef v = IORegistryEntryCreateCFProperty(fEngine, CFSTR("IOAudioEngineState"), nullptr, 0);
    if (!v)
        return true;
    SInt32 state = 0;
    const bool number = CFGetTypeID(v) == CFNumberGetTypeID() &&
                        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &state);
    CFRelease(v);
    return !number || state == 1;
}

CFStringRef PCICoreAudioDevice::GetUIDStr()
{
    return fUID ? fUID : CFSTR("");
}

CFStringRef PCICoreAudioDevice::GetName()
{
    return fName ? fName : CFSTR("");
}

void PCICoreAudioDevice::AudioStarted()
{
    fWantsAVSync.store(true);
}

OrvoVideoCoreAudioDevice* FireWireCoreAudioDevice::CreateOrvoVideoCoreAudioDevice(VideoConfigPtr config)
{
    return new OrvoVideoCoreAudioDevice(config);
}

OrvoVideoCoreAudioDevice* LionAVSyncAudioDevice::Create(VideoConfigPtr)
{
    return nullptr;
}
