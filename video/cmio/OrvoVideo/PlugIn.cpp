/*
 * Keeps the plug-in's device list in step with the hardware. The service factory reports arrivals
 * and removals through the listener to ServiceAdded and ServiceRemoved, and a removal found by a
 * device itself comes in through a one-shot timer on the main run loop. These paths take the
 * plug-in's state mutex, which guards fPresentServices, fPendingRemovals and the device list, and
 * which is let go just around publishing calls to the framework. InitializeWithObjectID has to run
 * before services can arrive, and Teardown before the destructor frees what is left.
 */
#include "PlugIn.h"

#include "Device.h"
#include "Resources/ResourceAccess.h"

#include <algorithm>
#include <cstring>

namespace CMIO
{
namespace DP
{
namespace Orvo
{
namespace
{
// GetPropertyData also hands this string out as the plug-in's name.
constexpr const char* kOrvoVideoBundleID = "com.orvo.cmio.orvovideo";
// The Zel3 FireWire interface: this plug-in offers only the Zel4 and the PCI cards.
constexpr unsigned long kOrvoVideoZel3SoftwareID = 20;
} // namespace

PlugIn::PlugIn(CFUUIDRef requestedTypeUUID) : CMIO::DP::PlugIn(requestedTypeUUID)
{
    // The library's resource and preference lookups use this bundle, not the host application's.
    Zorbine::ResourceAccess::Instance()->SetBundleID(UString(kOrvoVideoBundleID, UString::kUTF8Encoding));
}

PlugIn::~PlugIn()
{
    // Timers go first, because each carries a bare pointer to this object. The factory goes before
    // the listener, whose pointer it was given.
    CancelPendingRemovals();
    delete fVideoServiceFactory;
    delete fServiceFactoryListener;
    // A non-master process that exits leaves its devices in the list at teardown.
    while (GetNumberDevices() > 0)
    {
        // Index 0 is right on each pass, since RemoveDevice shortens the list.
        auto* device = static_cast<Device*>(GetDeviceByIndex(0));
        RemoveDevice(*device);
        device->Teardown();
        delete device;
    }
}

void PlugIn::InitializeWithObjectID(CMIOObjectID objectID)
{
    // A repeated initialisation replaces the earlier pair, again the factory before its listener.
    delete fVideoServiceFactory;
    fVideoServiceFactory = nullptr;
    delete fServiceFactoryListener;
    fServiceFactoryListener = new ServiceFactoryListener(*this);
    fVideoServiceFactory = new CompleteVideoServiceFactory(fServiceFactoryListener);

    CAMutex::Locker lock(*GetObjectStateMutex());
    CMIO::DP::PlugIn::InitializeWithObjectID(objectID);
    SetObjectStateMutexForID(objectID, GetObjectStateMutex());
    // Comes last, so that a service reported from here finds the object ID set and the state mutex
    // registered for it.
    fVideoServiceFactory->UpdateServiceList();
}

void PlugIn::Teardown()
{
    CAMutex::Locker lock(*GetObjectStateMutex());
    CancelPendingRemovals();
    // A full withdrawal tells the framework and deletes each device. A process that is starting or
    // exiting and is not the master takes the short way: its devices are unplugged and finalized
    // but stay listed for the destructor.
    if (!DALA::System::IsInitingOrExiting() || DALA::System::IsMaster())
    {
        // DeviceRemoved takes the device off the list and deletes it, so the loop ends when the
        // list is empty.
        while (GetNumberDevices() > 0)
            DeviceRemoved(*static_cast<Device*>(GetDeviceByIndex(0)));
    }
    else
    {
        for (UInt32 i = 0; i < GetNumberDevices(); ++i)
        {
            auto* device = static_cast<Device*>(GetDeviceByIndex(i));
            device->Unplug();
            device->Finalize();
        }
    }
    CMIO::DP::PlugIn::Teardown();
}

bool PlugIn::HasProperty(const CMIOObjectPropertyAddress& address) const
{
    if (address.mSelector == kCMIOObjectPropertyName)
        return true;
    return CMIO::DP::PlugIn::HasProperty(address);
}

bool PlugIn::IsPropertySettable(const CMIOObjectPropertyAddress& address) const
{
    if (address.mSelector == kCMIOObjectPropertyName)
        return false;
    return CMIO::DP::PlugIn::IsPropertySettable(address);
}

UInt32 PlugIn::GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                   const void* qualifierData) const
{
    if (address.mSelector == kCMIOObjectPropertyName)
        return sizeof(CFStringRef);
    return CMIO::DP::PlugIn::GetPropertyDataSize(address, qualifierDataSize, qualifierData);
}

void PlugIn::GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                             const void* qualifierData, UInt32 dataSize, UInt32& dataUsed, void* data) const
{
    if (address.mSelector == kCMIOObjectPropertyName)
    {
        // The size must match exactly; a larger buffer is refused too.
        if (dataSize != sizeof(CFStringRef))
            throw CAException(kCMIOHardwareBadPropertySizeError);
        // The string is created anew for each call, and the caller receives that reference and has
        // to release it.
        CFStringRef name = CFStringCreateWithCString(nullptr, kOrvoVideoBundleID, kCFStringEncodingUTF8);
        std::memcpy(data, &name, sizeof name);
        dataUsed = sizeof name;
        return;
    }
    CMIO::DP::PlugIn::GetPropertyData(address, qualifierDataSize, qualifierData, dataSize, dataUsed, data);
}

void PlugIn::SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                             const void* qualifierData, UInt32 dataSize, const void* data)
{
    CMIO::DP::PlugIn::SetPropertyData(address, qualifierDataSize, qualifierData, dataSize, data);
}

void PlugIn::ServiceAdded(const VideoService& service)
{
    CAMutex::Locker lock(*GetObjectStateMutex());
    // A device in this mode is neither remembered nor published.
    if (service.InFirmwareUpdateMode())
        return;
    const io_service_t handle = service.Get();
    // Services are told apart by handle, so one reported twice is stored once. AddIfNewModel still
    // runs for it and does nothing if its model is already listed.
    if (std::none_of(fPresentServices.begin(), fPresentServices.end(),
                     [&](const VideoService& s) { return s.Get() == handle; }))
        fPresentServices.push_back(service);
    AddIfNewModel(service);
}

// Two units with the same software ID give one device: the second stays in fPresentServices as a
// possible successor. The caller holds the state mutex.
void PlugIn::AddIfNewModel(const VideoService& service)
{
    for (UInt32 i = 0; i < GetNumberDevices(); ++i)
    {
        auto* device = static_cast<Device*>(GetDeviceByIndex(i));
        if (!device)
            throw CAException(kCMIOHardwareBadDeviceError);
        if (device->GetSoftwareID() == service.GetSoftwareID())
            return; // one device per model
    }
    DeviceArrived(service);
}

// Creates, initialises, lists and publishes a device, and undoes these steps if one throws, so
// that no error reaches the caller. The state mutex must be held on entry, because it is released
// for the publishing call.
void PlugIn::DeviceArrived(const VideoService& service)
{
    if (service.GetSoftwareID() == kOrvoVideoZel3SoftwareID)
        return;
    Device* device = nullptr;
    bool initialised = false;
    try
    {
        CMIOObjectID id = kCMIOObjectUnknown;
        OSStatus error = CMIOObjectCreate(GetInterface(), kCMIOObjectSystemObject, kCMIODeviceClassID, &id);
        if (error != 0)
            throw CAException(error);
        device = new Device(*this, id, service);
        device->Initialize();
        initialised = true;
        if (DALA::System::IsMaster())
            DeviceSettings::RestoreFromPrefs(*device, nullptr, 0);
        SetObjectStateMutexForID(id, device->GetObjectStateMutex());
        // Listed before it is published, so that a client called back by the framework already
        // finds the device.
        AddDevice(*device);
        {
            // Listeners called back by the framework may take the plug-in's lock.
            CAMutex::Unlocker unlock(*GetObjectStateMutex());
            error = CMIOObjectsPublishedAndDied(GetInterface(), kCMIOObjectSystemObject, 1, &id, 0, nullptr);
        }
        if (error != 0)
            throw CAException(error);
    }
    catch (...)
    {
        // The device simply does not appear.
        if (device)
        {
            RemoveDevice(*device);
            SetObjectStateMutexForID(device->GetObjectID(), nullptr);
            // Teardown is the counterpart of a completed Initialize; a device whose Initialize
            // threw is just deleted.
            if (initialised)
                device->Teardown();
            delete device;
        }
    }
}

void PlugIn::ServiceRemoved(const VideoService& service)
{
    CAMutex::Locker lock(*GetObjectStateMutex());
    ServiceRemovedByHandle(service.Get());
}

void PlugIn::ServiceRemovedByHandle(io_service_t service)
{
    fPresentServices.erase(std::remove_if(fPresentServices.begin(), fPresentServices.end(),
                                          [&](const VideoService& s) { return s.Get() == service; }),
                           fPresentServices.end());
    bool removed = false;
    // Counts down because DeviceRemoved shortens the list. With no devices the test fails at once,
    // before the unsigned index could be used.
    for (UInt32 i = GetNumberDevices(); i-- > 0;)
    {
        auto* device = static_cast<Device*>(GetDeviceByIndex(i));
        if (device && device->GetService().Get() == service)
        {
            DeviceRemoved(*device);
            removed = true;
        }
    }
    if (!removed)
        return;
    // Another present device of the same model now takes the withdrawn one's place.
    const std::vector<VideoService> present = fPresentServices;
    // The loop runs over a copy, since publishing a device lets go of the mutex and
    // fPresentServices may change meanwhile. The first service of a model to be published makes
    // AddIfNewModel pass over the others.
    for (const VideoService& s : present)
    {
        try
        {
            AddIfNewModel(s);
        }
        catch (...)
        {
        }
    }
}

// Deletes the device, so the caller must not use the reference afterwards. The state mutex must be
// held on entry, as it is released while the framework is told.
void PlugIn::DeviceRemoved(Device& device)
{
    device.Unplug();
    if (DALA::System::IsMaster())
        DeviceSettings::SaveToPrefs(device, nullptr, 0);
    const CMIOObjectID id = device.GetObjectID();
    {
        CAMutex::Unlocker unlock(*GetObjectStateMutex());
        CMIOObjectsPublishedAndDied(GetInterface(), kCMIOObjectSystemObject, 0, nullptr, 1, &id);
    }
    RemoveDevice(device);
    device.Teardown();
    // The registered mutex belongs to the device, so its registration ends before the device is
    // deleted.
    SetObjectStateMutexForID(id, nullptr);
    delete &device;
}

void PlugIn::ScheduleServiceRemoval(io_service_t service)
{
    CAMutex::Locker lock(*GetObjectStateMutex());
    // Spent records (their one-shot timer fired) go first.
    for (auto it = fPendingRemovals.begin(); it != fPendingRemovals.end();)
    {
        // A nonzero service means the timer has not done its work yet, so the record stays.
        if ((*it)->service != 0)
        {
            ++it;
            continue;
        }
        CFRunLoopTimerInvalidate((*it)->timer);
        CFRelease((*it)->timer);
        delete *it;
        it = fPendingRemovals.erase(it);
    }
    auto* pending = new PendingRemoval{service, nullptr};
    CFRunLoopTimerContext context{};
    context.info = this;
    // An interval of 0 makes the timer fire once, and a fire date of now makes it due on the next
    // pass of the main run loop.
    pending->timer =
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent(), 0, 0, 0, RemovalTimerFired, &context);
    CFRunLoopAddTimer(CFRunLoopGetMain(), pending->timer, kCFRunLoopCommonModes);
    // The mutex is still held, so a timer that fires at once waits in RemovalTimerFired until its
    // record is in the list.
    fPendingRemovals.push_back(pending);
}

void PlugIn::RemovalTimerFired(CFRunLoopTimerRef timer, void* info)
{
    // The record is looked up under the lock: a teardown may have cancelled it meanwhile.
    PlugIn& plugIn = *static_cast<PlugIn*>(info);
    CAMutex::Locker lock(*plugIn.GetObjectStateMutex());
    for (PendingRemoval* pending : plugIn.fPendingRemovals)
    {
        if (pending->timer != timer)
            continue;
        const io_service_t service = pending->service;
        // The record stays until the next scheduling or teardown (its one-shot timer is spent).
        pending->service = 0;
        if (service)
            plugIn.ServiceRemovedByHandle(service);
        // The loop must not go on: ServiceRemovedByHandle can release the mutex, and the list may
        // have changed under the iterator.
        return;
    }
}

// Invalidating takes a timer off the run loop, and the release drops the reference from its
// creation. The list ends up empty, so the second call, from the destructor after Teardown, does
// nothing.
void PlugIn::CancelPendingRemovals()
{
    for (PendingRemoval* pending : fPendingRemovals)
    {
        CFRunLoopTimerInvalidate(pending->timer);
        CFRelease(pending->timer);
        delete pending;
    }
    fPendingRemovals.clear();
}
} // namespace Orvo
} // namespace DP
} // namespace CMIO
