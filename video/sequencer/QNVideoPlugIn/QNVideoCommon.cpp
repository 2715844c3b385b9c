/*
 * Enumerates the video devices and holds the helpers that the plug-in's objects share.
 * ScanForDevices builds a DeviceList, whose constructor wraps the services the factory reports in
 * Device objects, and GetNthDevice hands those out. The objects begin with a count of one that
 * belongs to their maker and delete themselves when Release brings it to zero. Interface queries
 * and returned strings go through common functions, so their status codes and reference rules stay
 * alike.
 */
#include <cstring>

#include "QNVideoObjects.h"
#include "lib/VideoServiceFactory.h"

namespace QNVideoPlugIn
{
namespace
{
// Made when the code is loaded, before any object can exist; let go when the code is unloaded.
struct QNFactoryUUIDHolder
{
    QNFactoryUUIDHolder() : uuid(CFUUIDCreateFromUUIDBytes(nullptr, kFactoryUUIDBytes)) {}
    ~QNFactoryUUIDHolder() { CFRelease(uuid); }
    QNFactoryUUIDHolder(const QNFactoryUUIDHolder&) = delete;
    QNFactoryUUIDHolder& operator=(const QNFactoryUUIDHolder&) = delete;
    const CFUUIDRef uuid;
};
const QNFactoryUUIDHolder gQNVideoFactory;
const CFUUIDRef gQNVideoFactoryUUID = gQNVideoFactory.uuid;
} // namespace

CFUUIDRef FactoryUUID()
{
    return gQNVideoFactoryUUID;
}

FactoryRegistration::FactoryRegistration()
{
    // Must be balanced by one CFPlugInRemoveInstanceForFactory for the same identifier, since
    // CFPlugIn may unload the bundle once the instance count reaches zero.
    CFPlugInAddInstanceForFactory(gQNVideoFactoryUUID);
}

FactoryRegistration::~FactoryRegistration()
{
    CFPlugInRemoveInstanceForFactory(gQNVideoFactoryUUID);
}

HRESULT SimpleQueryInterface(IUnknown* object, const CFUUIDBytes& own, REFIID iid, LPVOID* out)
{
    if (!out)
        return kErrNullPointer;
    if (SameUUIDBytes(iid, own) || SameUUIDBytes(iid, kIUnknownInterfaceID))
    {
        object->AddRef();
        *out = object;
        return 0;
    }
    *out = nullptr;
    return kErrNoInterface;
}

HRESULT ReturnString(const UString& text, UniChar* buffer, int bufferBytes)
{
    const UString::string_type units = text.utf16_str();
    // Two bytes per UTF-16 unit plus the terminator: three units need 8 bytes, so a 7-byte buffer
    // is refused with nothing written.
    const size_t needed = 2 * (units.size() + 1);
    if (!buffer || bufferBytes < 0 || static_cast<size_t>(bufferBytes) < needed)
        return kErrStringBuffer;
    for (size_t i = 0; i < units.size(); ++i)
        buffer[i] = static_cast<UniChar>(units[i]);
    buffer[units.size()] = 0;
    return 0;
}

void Clear2vuyFrameToBlack(void* buffer, unsigned long width, unsigned long lines)
{
    if (!buffer || width == 0 || lines == 0)
        return;
    auto* bytes = static_cast<UInt8*>(buffer);
    const unsigned long rowBytes = 2 * width;
    for (unsigned long x = 0; x < width; ++x)
    {
        bytes[2 * x] = 0x80;
        bytes[2 * x + 1] = 0x10;
    }
    for (unsigned long line = 1; line < lines; ++line)
        std::memcpy(bytes + line * rowBytes, bytes, rowBytes);
}

// After frame 10, frame 11 gives 1, frame 10 again gives 0, frame 9 gives 2 and frame 15 gives 3.
int TimecodeStepCode(SInt32 lastFrame, UInt32 frameNumber)
{
    if (lastFrame < 0)
        return 3;
    // Widened before subtracting, because in unsigned 32-bit arithmetic 9 - 10 would be 4294967295
    // instead of -1.
    const long long step = static_cast<long long>(frameNumber) - lastFrame;
    if (step == 1)
        return 1;
    if (step == 0)
        return 0;
    if (step == -1)
        return 2;
    return 3;
}

// ---- the plug-in and the device list

HRESULT PlugIn::QueryInterface(REFIID iid, LPVOID* out)
{
    return SimpleQueryInterface(this, kPlugInInterfaceID, iid, out);
}

ULONG PlugIn::Release()
{
    const ULONG left = --fRefCount;
    if (left == 0)
        delete this;
    return left;
}

HRESULT PlugIn::ScanForDevices(IUnknown*& deviceList)
{
    deviceList = nullptr;
    try
    {
        deviceList = new DeviceList;
        return 0;
    }
    catch (...)
    {
        return kErrCannotMake;
    }
}

DeviceList::DeviceList()
{
    CompleteVideoServiceFactory factory(nullptr);
    const unsigned long count = factory.GetNumServices();
    try
    {
        for (unsigned long n = 0; n < count; ++n)
        {
            const VideoService service = factory.GetNthService(n);
            if (service.InFirmwareUpdateMode())
                continue;
            // The empty slot goes in first: if growing the vector throws, no device exists to
            // leak, and if making the device throws, the slot stays null and the cleanup skips it.
            fDevices.push_back(nullptr);
            fDevices.back() = new Device(service);
        }
    }
    catch (...)
    {
        // The destructor does not run when a constructor throws, so the devices made so far are
        // released here before ScanForDevices catches the exception.
        for (IUnknown* device : fDevices)
            if (device)
                device->Release();
        throw;
    }
}

DeviceList::~DeviceList()
{
    for (IUnknown* device : fDevices)
        if (device)
            device->Release();
}

HRESULT DeviceList::QueryInterface(REFIID iid, LPVOID* out)
{
    return SimpleQueryInterface(this, kDeviceListInterfaceID, iid, out);
}

ULONG DeviceList::Release()
{
    const ULONG left = --fRefCount;
    if (left == 0)
        delete this;
    return left;
}

HRESULT DeviceList::GetNthDevice(int index, IUnknown*& device)
{
    if (index < 0 || static_cast<size_t>(index) >= fDevices.size())
        return kErrIndexRange;
    // The list keeps its own reference and the caller receives another, so the device can outlive
    // the list.
    device = fDevices[static_cast<size_t>(index)];
    device->AddRef();
    return 0;
}
} // namespace QNVideoPlugIn
