/*
 * Tells which model a registry service is and builds the objects that drive it: configuration,
 * streaming engine, modes, formats, audio device and firmware updater. The model's identity is
 * read from the registry at construction and handed on by Copy, so copies do not read it again.
 * Most building goes through function pointers kept in file-level atomics, which the Set functions
 * fill. Until they are filled, the create methods answer null, an unknown format or a count of
 * zero, so makers have to be installed before a service is asked to create anything. Audio devices
 * need no maker and are built directly from the configuration.
 */
#include "lib/VideoServiceImpls.h"

#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoConfig.h"
#include "lib/VideoIsoc.h"

#include <atomic>

namespace
{
const char* const kUnknownDevice = "Unknown Device";

// One row ties a software id to the two names shown for it; the strings are literals, so a row
// owns nothing.
struct ModelName
{
    unsigned long softwareID;
    const char* name;
    const char* shortName;
};
const ModelName kPCIModels[] = {
    {kSoftwareIDLumac, "Orvo Lumac", "Lumac"},
    {kSoftwareIDOQLSDI, "Orvo OQL-SDI", "OQL-SDI"},
};
const ModelName kFireWireModels[] = {
    {kSoftwareIDZel3, "Orvo Zel3", "Zel3"},
    {kSoftwareIDZel4, "Orvo Zel4", "Zel4"},
};

// Linear search of one table, its length deduced so that a new row needs no count changed. Id 20
// finds the first row of the FireWire table, but in the PCI table it matches nothing and gives
// kUnknownDevice.
template <size_t N> UString NameOf(const ModelName (&models)[N], unsigned long id, bool shortName)
{
    for (const ModelName& m : models)
        if (m.softwareID == id)
            return UString(shortName ? m.shortName : m.name, UString::kUTF8Encoding);
    return UString(kUnknownDevice, UString::kUTF8Encoding);
}

// A registry property of the entry is the boolean true.
bool IsTrue(io_registry_entry_t entry, const char* key)
{
    CFStringRef cfKey = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = IORegistryEntryCreateCFProperty(entry, cfKey, nullptr, 0);
    CFRelease(cfKey);
    // Core Foundation has a single shared true object, so comparing pointers is enough. A missing
    // property (null) or a number 1 counts as false.
    const bool isTrue = value == kCFBooleanTrue;
    // The property was returned under the create rule and has to be released here, but CFRelease
    // does not accept null.
    if (value)
        CFRelease(value);
    return isTrue;
}

// The id sits on the parent entry in the service plane, not on the service itself. A service
// without a reachable parent gives 0, which is in neither model table and so ends up named
// kUnknownDevice.
unsigned long UnitSoftwareVersion(io_service_t service,
                                  unsigned long (*read)(io_registry_entry_t, const char*))
{
    io_registry_entry_t parent = 0;
    if (IORegistryEntryGetParentEntry(service, kIOServicePlane, &parent) != kIOReturnSuccess || !parent)
        return 0;
    const unsigned long id = read(parent, "Unit_SW_Version");
    // The parent lookup returned a reference of its own, which is dropped once the id has been
    // read.
    IOObjectRelease(parent);
    return id;
}
} // namespace

// ---- PCI cards

PCIVideoServiceImpl::PCIVideoServiceImpl(io_service_t service)
    : VideoServiceImpl(service, ReadSoftwareID(service, "model-id")),
      fFirmwareUpdateMode(IsTrue(service, "FirmwareUpdateMode")),
      fThunderbolt(IsTrue(service, "IsThunderboltDevice"))
{
}

// Takes over the flags and any hot-swap answer already found, so a copy neither reads the
// properties again nor repeats the search.
PCIVideoServiceImpl::PCIVideoServiceImpl(const PCIVideoServiceImpl& other)
    : VideoServiceImpl(other.Get(), other.GetSoftwareID()), fFirmwareUpdateMode(other.fFirmwareUpdateMode),
      fThunderbolt(other.fThunderbolt), fHotSwappable(other.fHotSwappable),
      fHotSwappableKnown(other.fHotSwappableKnown)
{
}

// Returns a new heap object, which the caller has to delete or hand to an owner.
VideoServiceImpl* PCIVideoServiceImpl::Copy() const
{
    return new PCIVideoServiceImpl(*this);
}

UString PCIVideoServiceImpl::GetName() const
{
    return NameOf(kPCIModels, GetSoftwareID(), false);
}

UString PCIVideoServiceImpl::GetShortName() const
{
    return NameOf(kPCIModels, GetSoftwareID(), true);
}

bool PCIVideoServiceImpl::InFirmwareUpdateMode() const
{
    return fFirmwareUpdateMode;
}

// The answer is kept in mutable members, so the walk up the registry happens on the first call and
// later calls return the stored value.
bool PCIVideoServiceImpl::IsHotSwappable() const
{
    if (fHotSwappableKnown)
        return fHotSwappable;
    // Set before the search so that finding neither key is remembered too, as false.
    fHotSwappableKnown = true;
    fHotSwappable = false;
    for (const char* key : {"IOPCIEjectable", "IOPCITunnelled"})
    {
        CFStringRef cfKey = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFTypeRef value =
            IORegistryEntrySearchCFProperty(Get(), kIOServicePlane, cfKey, nullptr,
                                            kIORegistryIterateRecursively | kIORegistryIterateParents);
        CFRelease(cfKey);
        if (value)
        {
            // The first key found decides, even when it is false: with "IOPCIEjectable" false and
            // "IOPCITunnelled" true the result is false, because the loop stops before the second
            // key.
            fHotSwappable = value == kCFBooleanTrue;
            CFRelease(value);
            break;
        }
    }
    return fHotSwappable;
}

bool PCIVideoServiceImpl::IsThunderboltDevice() const
{
    return fThunderbolt;
}

namespace
{
// Constant-initialised, so a maker stored by another library's static initialiser is not
// overwritten later by this file's own start-up.
std::atomic<PCIVideoConfigMaker> gPCIVideoConfigMaker{nullptr};
std::atomic<PCIFirmwareUpdaterMaker> gPCIFirmwareUpdaterMaker{nullptr};
} // namespace

void SetPCIFirmwareUpdaterMaker(PCIFirmwareUpdaterMaker maker)
{
    gPCIFirmwareUpdaterMaker.store(maker);
}

void SetPCIVideoConfigMaker(PCIVideoConfigMaker maker)
{
    gPCIVideoConfigMaker.store(maker);
}

// A card in firmware-update mode is reached only through its firmware updater.
VideoConfigPtr PCIVideoServiceImpl::CreateVideoConfig(const VideoService& service) const
{
    // Loaded once into a local, so the pointer tested for null is the one called even if another
    // is installed meanwhile. The same pattern recurs in the methods below.
    const PCIVideoConfigMaker maker = gPCIVideoConfigMaker.load();
    if (fFirmwareUpdateMode || !maker)
        return VideoConfigPtr();
    return maker(service);
}

namespace
{
// Only the address of the table is kept, so the table must stay alive and unchanged for as long as
// services use it.
std::atomic<const PCIVideoStreamingMakers*> gPCIVideoStreamingMakers{nullptr};
}

void SetPCIVideoStreamingMakers(const PCIVideoStreamingMakers* makers)
{
    gPCIVideoStreamingMakers.store(makers);
}

// A null configuration is turned away here, so the maker receives only a usable pointer; the
// caller must expect a null engine.
VideoIsocPtr PCIVideoServiceImpl::CreateVideoIsoc(VideoConfigPtr config, unsigned long priority) const
{
    const PCIVideoStreamingMakers* makers = gPCIVideoStreamingMakers.load();
    if (!makers || !config)
        return VideoIsocPtr();
    return makers->isoc(config, priority);
}

VideoMode* PCIVideoServiceImpl::CreateCaptureMode(VideoIsoc& isoc) const
{
    const PCIVideoStreamingMakers* makers = gPCIVideoStreamingMakers.load();
    // The entries of the PCI table are called without a null test of their own, so a table
    // installed for cards has to be completely filled.
    return makers ? makers->captureMode(isoc) : nullptr;
}

VideoMode* PCIVideoServiceImpl::CreatePlaybackMode(VideoIsoc& isoc) const
{
    const PCIVideoStreamingMakers* makers = gPCIVideoStreamingMakers.load();
    return makers ? makers->playbackMode(isoc) : nullptr;
}

VideoFormatImpl* PCIVideoServiceImpl::CreateVideoFormatImpl(unsigned long fourCC,
                                                            VideoFormat::Flags flags) const
{
    const PCIVideoStreamingMakers* makers = gPCIVideoStreamingMakers.load();
    // Callers get a real object instead of null, and it is a new one each time.
    if (!makers)
        return new UnknownVideoFormat;
    return makers->format(fourCC, flags);
}

// Without makers, every n gives an unknown format and nothing is thrown, although the count is
// then 0; the range check is the maker's.
VideoFormatImpl* PCIVideoServiceImpl::GetNthPlaybackFormat(unsigned long n) const
{
    const PCIVideoStreamingMakers* makers = gPCIVideoStreamingMakers.load();
    if (!makers)
        return new UnknownVideoFormat;
    return makers->nthPlaybackFormat(n);
}

unsigned long PCIVideoServiceImpl::GetNumberOfPlaybackFormats() const
{
    const PCIVideoStreamingMakers* makers = gPCIVideoStreamingMakers.load();
    return makers ? makers->numberOfPlaybackFormats() : 0;
}

OrvoVideoCoreAudioDevice* PCIVideoServiceImpl::CreateAudioObject(VideoConfigPtr config) const
{
    // The Lion device is tried first, and its null result means falling back to the plain PCI
    // device made from the same configuration.
    if (OrvoVideoCoreAudioDevice* lion = LionAVSyncAudioDevice::Create(config))
        return lion;
    return PCICoreAudioDevice::CreateOrvoVideoCoreAudioDevice(config);
}

// The updater and its images exist only in the video setup application.
FirmwareUpdater* PCIVideoServiceImpl::CreateFirmwareUpdater(const VideoService& service) const
{
    const PCIFirmwareUpdaterMaker maker = gPCIFirmwareUpdaterMaker.load();
    return maker ? maker(service) : nullptr;
}

// ---- FireWire interfaces

FireWireVideoServiceImpl::FireWireVideoServiceImpl(io_service_t service)
    : VideoServiceImpl(service, UnitSoftwareVersion(service, &VideoServiceImpl::ReadSoftwareID))
{
}

// Used by Copy: the id is passed in, so the parent entry is not looked up again and the copy keeps
// its model.
FireWireVideoServiceImpl::FireWireVideoServiceImpl(io_service_t service, unsigned long softwareID)
    : VideoServiceImpl(service, softwareID)
{
}

VideoServiceImpl* FireWireVideoServiceImpl::Copy() const
{
    return new FireWireVideoServiceImpl(Get(), GetSoftwareID());
}

UString FireWireVideoServiceImpl::GetName() const
{
    return NameOf(kFireWireModels, GetSoftwareID(), false);
}

UString FireWireVideoServiceImpl::GetShortName() const
{
    return NameOf(kFireWireModels, GetSoftwareID(), true);
}

namespace
{
std::atomic<FireWireVideoConfigMaker> gFireWireVideoConfigMaker{nullptr};
}

void SetFireWireVideoConfigMaker(FireWireVideoConfigMaker maker)
{
    gFireWireVideoConfigMaker.store(maker);
}

// Unlike a card, an interface has no firmware-update mode to rule out, so only the maker's absence
// gives a null configuration.
VideoConfigPtr FireWireVideoServiceImpl::CreateVideoConfig(const VideoService& service) const
{
    const FireWireVideoConfigMaker maker = gFireWireVideoConfigMaker.load();
    return maker ? maker(service) : VideoConfigPtr();
}

namespace
{
std::atomic<const FireWireVideoStreamingMakers*> gFireWireVideoStreamingMakers{nullptr};
}

void SetFireWireVideoStreamingMakers(const FireWireVideoStreamingMakers* makers)
{
    gFireWireVideoStreamingMakers.store(makers);
}

VideoIsocPtr FireWireVideoServiceImpl::CreateVideoIsoc(VideoConfigPtr config, unsigned long priority) const
{
    const FireWireVideoStreamingMakers* makers = gFireWireVideoStreamingMakers.load();
    // The engine streams through the interface's configuration: without one there is nothing to run.
    if (!makers || !makers->isoc || !config || !config->GetFireWireVideoConfig(false))
        return VideoIsocPtr();
    return makers->isoc(config, priority);
}

VideoMode* FireWireVideoServiceImpl::CreateCaptureMode(VideoIsoc& isoc) const
{
    const FireWireVideoStreamingMakers* makers = gFireWireVideoStreamingMakers.load();
    // The table and the entry are tested separately, since a FireWire table may be installed with
    // some entries still null.
    return makers && makers->captureMode ? makers->captureMode(isoc) : nullptr;
}

VideoMode* FireWireVideoServiceImpl::CreatePlaybackMode(VideoIsoc& isoc) const
{
    const FireWireVideoStreamingMakers* makers = gFireWireVideoStreamingMakers.load();
    return makers && makers->playbackMode ? makers->playbackMode(isoc) : nullptr;
}

VideoFormatImpl* FireWireVideoServiceImpl::CreateVideoFormatImpl(unsigned long fourCC,
                                                                 VideoFormat::Flags flags) const
{
    const FireWireVideoStreamingMakers* makers = gFireWireVideoStreamingMakers.load();
    if (!makers || !makers->format)
        return new UnknownVideoFormat;
    return makers->format(fourCC, flags);
}

VideoFormatImpl* FireWireVideoServiceImpl::GetNthPlaybackFormat(unsigned long n) const
{
    const FireWireVideoStreamingMakers* makers = gFireWireVideoStreamingMakers.load();
    if (!makers || !makers->nthPlaybackFormat)
        return new UnknownVideoFormat;
    return makers->nthPlaybackFormat(n);
}

// A missing table and a missing entry both count as no formats, so a loop up to this number asks
// for none.
unsigned long FireWireVideoServiceImpl::GetNumberOfPlaybackFormats() const
{
    const FireWireVideoStreamingMakers* makers = gFireWireVideoStreamingMakers.load();
    return makers && makers->numberOfPlaybackFormats ? makers->numberOfPlaybackFormats() : 0;
}

// Same order as for cards, with the FireWire device as the fallback.
OrvoVideoCoreAudioDevice* FireWireVideoServiceImpl::CreateAudioObject(VideoConfigPtr config) const
{
    if (OrvoVideoCoreAudioDevice* lion = LionAVSyncAudioDevice::Create(config))
        return lion;
    return FireWireCoreAudioDevice::CreateOrvoVideoCoreAudioDevice(config);
}
