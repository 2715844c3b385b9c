// The framework's side of the device-abstraction layer in a test or tool process: it creates a
// hardware plug-in through its factory function, gives out object ids, keeps the published objects,
// and records every publication, death and property-changed notice. One host is current at a time.
#pragma once

#include "CoreMediaIO/CMIOHardware.h"

#include <mutex>
#include <set>
#include <vector>

typedef void* (*CMIOPlugInFactoryFunction)(CFAllocatorRef allocator, CFUUIDRef requestedTypeUUID);

class CMIOTestHost
{
public:
    struct Change
    {
        CMIOObjectID object;
        CMIOObjectPropertySelector selector;
    };

    CMIOTestHost();
    ~CMIOTestHost(); // tears down and releases a loaded plug-in
    CMIOTestHost(const CMIOTestHost&) = delete;
    CMIOTestHost& operator=(const CMIOTestHost&) = delete;

    static CMIOTestHost* Current();

    // Asks the factory for a hardware plug-in and initialises it with a new object id; false when
    // the factory gives none or initialisation fails.
    bool Load(CMIOPlugInFactoryFunction factory);
    // Tears the plug-in down and releases it (nothing when none is loaded).
    void Unload();
    CMIOHardwarePlugInRef PlugIn() const { return fPlugIn; }
    CMIOObjectID PlugInID() const { return fPlugInID; }

    // Objects of a class that are published and not died, in publication order.
    std::vector<CMIOObjectID> Published(CMIOClassID classID) const;
    std::vector<CMIOObjectID> Died() const;
    std::vector<Change> Changes() const;
    void ClearChanges();
    // Whether an object was ever created and not yet died.
    bool IsPublished(CMIOObjectID id) const;

    // The next object creation (of the class, or of any class for 0) or publication answers this
    // status instead (once).
    void FailNextCreate(OSStatus status, CMIOClassID classID = 0)
    {
        fFailCreate = status;
        fFailCreateClass = classID;
    }
    void FailNextPublish(OSStatus status) { fFailPublish = status; }

    // Calls through the plug-in's interface.
    OSStatus GetData(CMIOObjectID id, CMIOObjectPropertyAddress address, UInt32 size, void* data,
                     UInt32* used, UInt32 qualifierSize = 0, const void* qualifier = nullptr);
    OSStatus GetDataSize(CMIOObjectID id, CMIOObjectPropertyAddress address, UInt32* size,
                         UInt32 qualifierSize = 0, const void* qualifier = nullptr);
    OSStatus SetData(CMIOObjectID id, CMIOObjectPropertyAddress address, UInt32 size, const void* data);
    bool HasProperty(CMIOObjectID id, CMIOObjectPropertyAddress address);
    OSStatus StartStream(CMIOObjectID device, CMIOObjectID stream);
    OSStatus StopStream(CMIOObjectID device, CMIOObjectID stream);
    OSStatus CopyBufferQueue(CMIOObjectID stream, CMIODeviceStreamQueueAlteredProc proc, void* refCon,
                             CMSimpleQueueRef* queue);

    // The framework's calls, served for the current host.
    OSStatus Create(CMIOClassID classID, CMIOObjectID* id);
    OSStatus PublishedAndDied(UInt32 nPublished, const CMIOObjectID* published, UInt32 nDied,
                              const CMIOObjectID* died);
    OSStatus PropertiesChanged(CMIOObjectID id, UInt32 n, const CMIOObjectPropertyAddress* addresses);

private:
    mutable std::mutex fLock;
    CMIOHardwarePlugInRef fPlugIn = nullptr;
    CMIOObjectID fPlugInID = 0;
    CMIOObjectID fNextID = 2;
    std::vector<std::pair<CMIOObjectID, CMIOClassID>> fCreated;
    std::vector<CMIOObjectID> fPublished;
    std::vector<CMIOObjectID> fDied;
    std::vector<Change> fChanges;
    OSStatus fFailCreate = 0;
    CMIOClassID fFailCreateClass = 0;
    OSStatus fFailPublish = 0;
};

// A property address of the global scope, element 0 (or the given scope).
inline CMIOObjectPropertyAddress CMIOAddress(CMIOObjectPropertySelector selector,
                                             CMIOObjectPropertyScope scope = kCMIOObjectPropertyScopeGlobal)
{
    return CMIOObjectPropertyAddress{selector, scope, kCMIOObjectPropertyElementMaster};
}
