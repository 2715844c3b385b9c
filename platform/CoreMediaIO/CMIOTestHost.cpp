/*
 * Plays the framework around one loaded plug-in: the free functions at the end route the plug-in's
 * calls to the current host, and the host's own methods call the plug-in through its function
 * table. Load asks the factory for an interface, gives it an object id and initialises it; Unload
 * undoes this. Ids, publications, deaths and changes gather in lists under one lock, which is not
 * held while the plug-in is entered. The lists outlive an unload, so a second load adds to them.
 */
#include "CoreMediaIO/CMIOTestHost.h"

#include <algorithm>
#include <atomic>

namespace
{
std::atomic<CMIOTestHost*> gCMIOCurrentHost{nullptr};
}

CMIOTestHost::CMIOTestHost()
{
    // A newer host replaces an older one as the target of the framework calls.
    gCMIOCurrentHost.store(this);
}

CMIOTestHost::~CMIOTestHost()
{
    // Unloading comes first, while this host can still be the current one, so that notices sent
    // during Teardown find it.
    Unload();
    // A failed exchange overwrites its first argument with the pointer it found, hence the local
    // copy. If a newer host has taken over, it stays current.
    CMIOTestHost* self = this;
    gCMIOCurrentHost.compare_exchange_strong(self, nullptr);
}

CMIOTestHost* CMIOTestHost::Current()
{
    return gCMIOCurrentHost.load();
}

bool CMIOTestHost::Load(CMIOPlugInFactoryFunction factory)
{
    Unload();
    auto ref = static_cast<CMIOHardwarePlugInRef>(factory(nullptr, kCMIOHardwarePlugInTypeID));
    if (!ref)
        return false;
    // The plug-in is itself an object with an id, so a failure armed for any class is used up here
    // and makes Load fail. The plug-in is then released without Teardown, as it was not
    // initialised.
    CMIOObjectID id = 0;
    if (Create(kCMIOPlugInClassID, &id) != 0)
    {
        (*ref)->Release(ref);
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(fLock);
        fPlugIn = ref;
        fPlugInID = id;
    }
    // The lock is free here because the plug-in may create and publish objects while it
    // initialises, and those calls take fLock, which is not recursive. A failure goes through
    // Unload, so Teardown runs after a failed initialisation too.
    if ((*ref)->InitializeWithObjectID(ref, id) != 0)
    {
        Unload();
        return false;
    }
    return true;
}

void CMIOTestHost::Unload()
{
    CMIOHardwarePlugInRef ref = nullptr;
    {
        // Only the pointer is read under the lock; holding it over Teardown would deadlock when
        // the plug-in reports its objects as died.
        std::lock_guard<std::mutex> hold(fLock);
        ref = fPlugIn;
    }
    if (!ref)
        return;
    (*ref)->Teardown(ref);
    (*ref)->Release(ref);
    // The fields are cleared last, so PlugIn() and PlugInID() still answer during Teardown.
    std::lock_guard<std::mutex> hold(fLock);
    fPlugIn = nullptr;
    fPlugInID = 0;
}

std::vector<CMIOObjectID> CMIOTestHost::Published(CMIOClassID classID) const
{
    std::lock_guard<std::mutex> hold(fLock);
    std::vector<CMIOObjectID> out;
    // The outer loop gives publication order and the inner one looks up the class. An id that
    // Create did not hand out has no class and is left out.
    for (CMIOObjectID id : fPublished)
        for (const auto& [created, cls] : fCreated)
            if (created == id && cls == classID)
                out.push_back(id);
    return out;
}

std::vector<CMIOObjectID> CMIOTestHost::Died() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fDied;
}

std::vector<CMIOTestHost::Change> CMIOTestHost::Changes() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fChanges;
}

void CMIOTestHost::ClearChanges()
{
    std::lock_guard<std::mutex> hold(fLock);
    fChanges.clear();
}

bool CMIOTestHost::IsPublished(CMIOObjectID id) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return std::find(fPublished.begin(), fPublished.end(), id) != fPublished.end();
}

OSStatus CMIOTestHost::GetData(CMIOObjectID id, CMIOObjectPropertyAddress address, UInt32 size, void* data,
                               UInt32* used, UInt32 qualifierSize, const void* qualifier)
{
    // The plug-in gets a place to write the used size even when the caller passes null. This and
    // the other forwarding calls need a loaded plug-in, since they go straight through fPlugIn.
    UInt32 ignored = 0;
    return (*fPlugIn)->ObjectGetPropertyData(fPlugIn, id, &address, qualifierSize, qualifier, size,
                                             used ? used : &ignored, data);
}

OSStatus CMIOTestHost::GetDataSize(CMIOObjectID id, CMIOObjectPropertyAddress address, UInt32* size,
                                   UInt32 qualifierSize, const void* qualifier)
{
    return (*fPlugIn)->ObjectGetPropertyDataSize(fPlugIn, id, &address, qualifierSize, qualifier, size);
}

OSStatus CMIOTestHost::SetData(CMIOObjectID id, CMIOObjectPropertyAddress address, UInt32 size,
                               const void* data)
{
    return (*fPlugIn)->ObjectSetPropertyData(fPlugIn, id, &address, 0, nullptr, size, data);
}

bool CMIOTestHost::HasProperty(CMIOObjectID id, CMIOObjectPropertyAddress address)
{
    return (*fPlugIn)->ObjectHasProperty(fPlugIn, id, &address);
}

OSStatus CMIOTestHost::StartStream(CMIOObjectID device, CMIOObjectID stream)
{
    return (*fPlugIn)->DeviceStartStream(fPlugIn, device, stream);
}

OSStatus CMIOTestHost::StopStream(CMIOObjectID device, CMIOObjectID stream)
{
    return (*fPlugIn)->DeviceStopStream(fPlugIn, device, stream);
}

OSStatus CMIOTestHost::CopyBufferQueue(CMIOObjectID stream, CMIODeviceStreamQueueAlteredProc proc,
                                       void* refCon, CMSimpleQueueRef* queue)
{
    return (*fPlugIn)->StreamCopyBufferQueue(fPlugIn, stream, proc, refCon, queue);
}

OSStatus CMIOTestHost::Create(CMIOClassID classID, CMIOObjectID* id)
{
    std::lock_guard<std::mutex> hold(fLock);
    // A failure armed for another class stays armed until a matching creation comes. A refused
    // creation uses up no id and leaves *id unwritten.
    if (fFailCreate && (fFailCreateClass == 0 || fFailCreateClass == classID))
    {
        const OSStatus status = fFailCreate;
        fFailCreate = 0;
        return status;
    }
    *id = fNextID++;
    fCreated.emplace_back(*id, classID);
    return 0;
}

OSStatus CMIOTestHost::PublishedAndDied(UInt32 nPublished, const CMIOObjectID* published, UInt32 nDied,
                                        const CMIOObjectID* died)
{
    std::lock_guard<std::mutex> hold(fLock);
    // A refused call records none of its ids, neither published nor died.
    if (fFailPublish)
    {
        const OSStatus status = fFailPublish;
        fFailPublish = 0;
        return status;
    }
    // Publications go in before deaths, so an id in both lists ends up died and unpublished.
    for (UInt32 i = 0; i < nPublished; ++i)
        fPublished.push_back(published[i]);
    for (UInt32 i = 0; i < nDied; ++i)
    {
        fDied.push_back(died[i]);
        fPublished.erase(std::remove(fPublished.begin(), fPublished.end(), died[i]), fPublished.end());
    }
    return 0;
}

OSStatus CMIOTestHost::PropertiesChanged(CMIOObjectID id, UInt32 n,
                                         const CMIOObjectPropertyAddress* addresses)
{
    std::lock_guard<std::mutex> hold(fLock);
    // Only the selector is recorded; the scope and element of the address are dropped.
    for (UInt32 i = 0; i < n; ++i)
        fChanges.push_back(Change{id, addresses[i].mSelector});
    return 0;
}

OSStatus CMIOObjectCreate(CMIOHardwarePlugInRef, CMIOObjectID, CMIOClassID classID, CMIOObjectID* objectID)
{
    CMIOTestHost* host = CMIOTestHost::Current();
    if (!host || !objectID)
        return kCMIOHardwareUnspecifiedError;
    return host->Create(classID, objectID);
}

OSStatus CMIOObjectsPublishedAndDied(CMIOHardwarePlugInRef, CMIOObjectID, UInt32 numberPublished,
                                     const CMIOObjectID* published, UInt32 numberDead,
                                     const CMIOObjectID* dead)
{
    CMIOTestHost* host = CMIOTestHost::Current();
    return host ? host->PublishedAndDied(numberPublished, published, numberDead, dead)
                : kCMIOHardwareUnspecifiedError;
}

OSStatus CMIOObjectPropertiesChanged(CMIOHardwarePlugInRef, CMIOObjectID objectID, UInt32 numberAddresses,
                                     const CMIOObjectPropertyAddress* addresses)
{
    CMIOTestHost* host = CMIOTestHost::Current();
    return host ? host->PropertiesChanged(objectID, numberAddresses, addresses)
                : kCMIOHardwareUnspecifiedError;
}
