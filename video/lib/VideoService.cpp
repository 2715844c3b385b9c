/*
 * Holds a reference on a device's IOKit service and forwards the calls on a VideoService handle to
 * its kind-specific impl. Copying a handle copies the impl, and since an impl can only be built
 * through the constructor that retains the service, copies can be destroyed in any order.
 */
#include "lib/VideoService.h"

#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoConfig.h"
#include "lib/VideoIsoc.h"
#include "lib/VideoServiceImpls.h"

VideoServiceImpl::VideoServiceImpl(io_service_t service, unsigned long softwareID)
    : fService(service), fSoftwareID(softwareID)
{
    // The caller keeps its own reference and still has to release it, as DevicesAppeared does once
    // the handle is built.
    if (fService)
        IOObjectRetain(fService);
}

VideoServiceImpl::~VideoServiceImpl()
{
    if (fService)
        IOObjectRelease(fService);
}

unsigned long VideoServiceImpl::ReadSoftwareID(io_registry_entry_t entry, const char* key)
{
    CFStringRef cfKey = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = IORegistryEntryCreateCFProperty(entry, cfKey, nullptr, 0);
    CFRelease(cfKey);
    SInt32 id = 0;
    if (value)
    {
        // A property of another type is ignored and id stays 0, the same answer as for a missing
        // one.
        if (CFGetTypeID(value) == CFNumberGetTypeID())
            CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &id);
        CFRelease(value);
    }
    // The number is signed, so a stored -1 widens to an unsigned long with all its bits set.
    return static_cast<unsigned long>(id);
}

// ---- the handle

VideoService::VideoService(std::unique_ptr<VideoServiceImpl> impl) : fImpl(impl.release()) {}

// Uses the other impl without a null test, as the forwarding methods do, so a handle must be built
// from a real impl.
VideoService::VideoService(const VideoService& other) : fImpl(other.fImpl->Copy()) {}

VideoService& VideoService::operator=(const VideoService& other)
{
    if (other.fImpl == fImpl)
        return *this;
    // The new impl exists before the old one is deleted, so a throw in Copy() leaves this handle
    // usable.
    VideoServiceImpl* copy = other.fImpl->Copy();
    delete fImpl;
    fImpl = copy;
    return *this;
}

VideoService::~VideoService()
{
    delete fImpl;
}

io_service_t VideoService::Get() const
{
    return fImpl->Get();
}

unsigned long VideoService::GetSoftwareID() const
{
    return fImpl->GetSoftwareID();
}

UString VideoService::GetName() const
{
    return fImpl->GetName();
}

UString VideoService::GetShortName() const
{
    return fImpl->GetShortName();
}

bool VideoService::InFirmwareUpdateMode() const
{
    return fImpl->InFirmwareUpdateMode();
}

bool VideoService::IsHotSwappable() const
{
    return fImpl->IsHotSwappable();
}

bool VideoService::IsThunderboltDevice() const
{
    return fImpl->IsThunderboltDevice();
}

VideoConfigPtr VideoService::CreateVideoConfig() const
{
    return fImpl->CreateVideoConfig(*this);
}

VideoIsocPtr VideoService::CreateVideoIsoc(VideoConfigPtr config, unsigned long priority) const
{
    return fImpl->CreateVideoIsoc(config, priority);
}

VideoMode* VideoService::CreateCaptureMode(VideoIsoc& isoc) const
{
    return fImpl->CreateCaptureMode(isoc);
}

VideoMode* VideoService::CreatePlaybackMode(VideoIsoc& isoc) const
{
    return fImpl->CreatePlaybackMode(isoc);
}

VideoFormatImpl* VideoService::CreateVideoFormatImpl(unsigned long fourCC, VideoFormat::Flags flags) const
{
    return fImpl->CreateVideoFormatImpl(fourCC, flags);
}

unsigned long VideoService::GetNumberOfPlaybackFormats() const
{
    return fImpl->GetNumberOfPlaybackFormats();
}

VideoFormat VideoService::GetNthPlaybackFormat(unsigned long n) const
{
    // VideoFormat takes ownership of the raw impl; a null one becomes an unknown format whose
    // IsValid() is false.
    return VideoFormat(fImpl->GetNthPlaybackFormat(n));
}

OrvoVideoCoreAudioDevice* VideoService::CreateOrvoVideoCoreAudioDevice(VideoConfigPtr config) const
{
    return fImpl->CreateAudioObject(config);
}

FirmwareUpdater* VideoService::CreateFirmwareUpdater() const
{
    return fImpl->CreateFirmwareUpdater(*this);
}
