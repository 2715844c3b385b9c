/*
 * Keeps capture plug-in objects in a process-wide registry by id and answers the framework's
 * property and stream calls on them. A call enters through a C function table, finds the PlugIn
 * behind the interface pointer, looks up the object or device by id and runs its method; an
 * exception on the way becomes the call's status. Device answers a fixed set of selectors itself
 * and leaves the rest to the Property objects listed in Object. A plug-in has no id until
 * InitializeWithObjectID, so calls that look it up by id fail before that.
 */
#include "CoreMediaIO/CMIODP.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace CMIO
{
namespace DP
{
namespace
{
// One lock guards both registry maps below. All three are function-local statics, built on first
// use, so that an object constructed during static initialization elsewhere still finds them
// ready.
std::mutex& CMIORegistryLock()
{
    static std::mutex lock;
    return lock;
}
std::map<CMIOObjectID, Object*>& CMIOObjectsByID()
{
    static std::map<CMIOObjectID, Object*> objects;
    return objects;
}
std::map<CMIOObjectID, CAMutex*>& CMIOMutexesByID()
{
    static std::map<CMIOObjectID, CAMutex*> mutexes;
    return mutexes;
}

// The size must match exactly: a larger buffer is refused as well as a smaller one. A caller that
// passes 8 bytes for a 4-byte UInt32 gets the bad-size error.
void CMIOCheckSize(UInt32 given, UInt32 wanted)
{
    if (given != wanted)
        throw CAException(kCMIOHardwareBadPropertySizeError);
}

// The size check comes before the copy, so on a mismatch neither data nor dataUsed is touched. The
// bytes are copied as they are, so T has to be trivially copyable.
template <class T> void CMIOWriteValue(const T& value, UInt32 dataSize, UInt32& dataUsed, void* data)
{
    CMIOCheckSize(dataSize, sizeof(T));
    std::memcpy(data, &value, sizeof(T));
    dataUsed = sizeof(T);
}

// Copying with memcpy rather than through a cast pointer lets data have any alignment. The
// uninitialized value is filled completely, since the size has been checked to be that of T.
template <class T> T CMIOReadValue(UInt32 dataSize, const void* data)
{
    CMIOCheckSize(dataSize, sizeof(T));
    T value;
    std::memcpy(&value, data, sizeof(T));
    return value;
}

// Process-wide flags, read and set through DALA::System at the end. Until told otherwise the
// process counts as master and as neither starting nor exiting.
std::atomic<bool> gCMIOIsMaster{true};
std::atomic<bool> gCMIOInitingOrExiting{false};
std::mutex gCMIODebugLock;
std::map<std::string, int> gCMIODebugLevels;
} // namespace

// ---- Object

Object::Object(CMIOObjectID objectID, CMIOClassID classID, PlugIn& plugIn)
    : fObjectID(0), fClassID(classID), fPlugIn(plugIn)
{
    // The id starts at 0 in the initializer list, so that SetObjectID finds no earlier
    // registration of this object to remove.
    SetObjectID(objectID);
}

// Removes the object from both maps, but only entries that still point at this object or its own
// mutex. Another object may have been registered under the same id since, and its entry has to
// survive.
Object::~Object()
{
    std::lock_guard<std::mutex> hold(CMIORegistryLock());
    auto& objects = CMIOObjectsByID();
    auto it = objects.find(fObjectID);
    if (it != objects.end() && it->second == this)
        objects.erase(it);
    auto& mutexes = CMIOMutexesByID();
    auto m = mutexes.find(fObjectID);
    if (m != mutexes.end() && m->second == &fStateMutex)
        mutexes.erase(m);
}

// Moves the object from its old id to the new one under a single hold of the lock, so that no
// lookup sees it half moved. The unknown id is stored but not registered, which leaves the object
// unreachable by id. An object already registered under the new id is displaced. The mutex map is
// not changed here.
void Object::SetObjectID(CMIOObjectID id)
{
    std::lock_guard<std::mutex> hold(CMIORegistryLock());
    auto& objects = CMIOObjectsByID();
    auto it = objects.find(fObjectID);
    if (it != objects.end() && it->second == this)
        objects.erase(it);
    fObjectID = id;
    if (id != kCMIOObjectUnknown)
        objects[id] = this;
}

// Returns null for an id that is not registered. The lock covers the map during the search, not
// the object afterwards: the caller has to know that the object stays alive while the pointer is
// used.
Object* Object::GetObjectByID(CMIOObjectID id)
{
    std::lock_guard<std::mutex> hold(CMIORegistryLock());
    auto& objects = CMIOObjectsByID();
    auto it = objects.find(id);
    return it == objects.end() ? nullptr : it->second;
}

// A null mutex removes the entry. The map does not own mutexes, so one that is not the object's
// own state mutex has to be unregistered here before it is destroyed.
void Object::SetObjectStateMutexForID(CMIOObjectID id, CAMutex* mutex)
{
    std::lock_guard<std::mutex> hold(CMIORegistryLock());
    if (mutex)
        CMIOMutexesByID()[id] = mutex;
    else
        CMIOMutexesByID().erase(id);
}

CAMutex* Object::GetObjectStateMutexByID(CMIOObjectID id)
{
    std::lock_guard<std::mutex> hold(CMIORegistryLock());
    auto& mutexes = CMIOMutexesByID();
    auto it = mutexes.find(id);
    return it == mutexes.end() ? nullptr : it->second;
}

// Null and properties already listed are ignored; ReplaceDeviceMasterProperty relies on the former
// when it clears the property. The list does not own its entries, so a property has to be removed
// before it is deleted.
void Object::AddProperty(Property::Base* property)
{
    if (property && std::find(fProperties.begin(), fProperties.end(), property) == fProperties.end())
        fProperties.push_back(property);
}

void Object::RemoveProperty(Property::Base* property)
{
    fProperties.erase(std::remove(fProperties.begin(), fProperties.end(), property), fProperties.end());
}

// Matches on the selector alone; scope and element are left for the property itself to look at.
// When two properties handle the same selector, the one added first answers.
Property::Base* Object::FindProperty(const CMIOObjectPropertyAddress& address) const
{
    for (Property::Base* p : fProperties)
        if (p->HandlesSelector(address.mSelector))
            return p;
    return nullptr;
}

bool Object::HasProperty(const CMIOObjectPropertyAddress& address) const
{
    return FindProperty(address) != nullptr;
}

// Like the three methods after it, throws for a selector no property handles, which
// CMIOGuardedCall turns into the unknown-property status. HasProperty answers the same question
// without an exception.
bool Object::IsPropertySettable(const CMIOObjectPropertyAddress& address) const
{
    if (Property::Base* p = FindProperty(address))
        return p->IsPropertySettable(address);
    throw CAException(kCMIOHardwareUnknownPropertyError);
}

UInt32 Object::GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                   const void* qualifierData) const
{
    if (Property::Base* p = FindProperty(address))
        return p->GetPropertyDataSize(address, qualifierDataSize, qualifierData);
    throw CAException(kCMIOHardwareUnknownPropertyError);
}

void Object::GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                             const void* qualifierData, UInt32 dataSize, UInt32& dataUsed, void* data) const
{
    if (Property::Base* p = FindProperty(address))
        return p->GetPropertyData(address, qualifierDataSize, qualifierData, dataSize, dataUsed, data);
    throw CAException(kCMIOHardwareUnknownPropertyError);
}

void Object::SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                             const void* qualifierData, UInt32 dataSize, const void* data)
{
    if (Property::Base* p = FindProperty(address))
        return p->SetPropertyData(address, qualifierDataSize, qualifierData, dataSize, data);
    throw CAException(kCMIOHardwareUnknownPropertyError);
}

// Tells the framework that values at these addresses changed, under this object's current id and
// its plug-in's interface. The property setters call it after storing the new value, so that a
// listener that reads back at once sees that value.
void Object::PropertiesChanged(UInt32 numberAddresses, const CMIOObjectPropertyAddress* addresses) const
{
    CMIOObjectPropertiesChanged(fPlugIn.GetInterface(), fObjectID, numberAddresses, addresses);
}

// ---- Properties

void Property::Base::SetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32,
                                     const void*)
{
    // Default for properties that cannot be written: a property accepts writes by overriding this
    // method.
    throw CAException(kCMIOHardwareIllegalOperationError);
}

Property::HogMode::HogMode(Device& owner, pid_t owner_pid)
    : Base(owner, kCMIODevicePropertyHogMode), fOwner(owner_pid)
{
}

UInt32 Property::HogMode::GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32, const void*) const
{
    return sizeof(pid_t);
}

void Property::HogMode::GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*,
                                        UInt32 dataSize, UInt32& dataUsed, void* data) const
{
    CMIOWriteValue<pid_t>(fOwner, dataSize, dataUsed, data);
}

Property::DeviceMaster::DeviceMaster(Device& owner, pid_t master)
    : Base(owner, kCMIODevicePropertyDeviceMaster), fDevice(owner), fMaster(master)
{
}

// Stores the pid and, when asked, announces it. Setting the pid already stored announces nothing,
// so repeated calls cause no extra notifications.
void Property::DeviceMaster::SetMasterProcessID(pid_t master, bool sendChangeNotifications)
{
    if (master == fMaster)
        return;
    fMaster = master;
    if (sendChangeNotifications)
    {
        // The announcement uses the global scope and the master element, since this method has no
        // caller's address to pass on.
        const CMIOObjectPropertyAddress changed{kCMIODevicePropertyDeviceMaster,
                                                kCMIOObjectPropertyScopeGlobal,
                                                kCMIOObjectPropertyElementMaster};
        GetOwningObject().PropertiesChanged(1, &changed);
    }
}

UInt32 Property::DeviceMaster::GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32,
                                                   const void*) const
{
    return sizeof(pid_t);
}

void Property::DeviceMaster::GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*,
                                             UInt32 dataSize, UInt32& dataUsed, void* data) const
{
    CMIOWriteValue<pid_t>(fMaster, dataSize, dataUsed, data);
}

// Lets a process take the device when it has no master (-1), or hand it on or give it up when it
// is the master itself. If the master is process 500, a request from process 600 to store 600 is
// refused with the permissions error.
void Property::DeviceMaster::SetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*,
                                             UInt32 dataSize, const void* data)
{
    const pid_t wanted = CMIOReadValue<pid_t>(dataSize, data);
    // Asking for the current master succeeds without any effect, even when that master is another
    // process, because this test comes before the permission check.
    if (wanted == fMaster)
        return;
    if (fMaster != -1 && fMaster != getpid())
        throw CAException(kCMIODevicePermissionsError);
    // The device goes first: if it throws, the stored pid stays as it was and no change is
    // announced.
    fDevice.SetDeviceMaster(wanted);
    SetMasterProcessID(wanted, true);
}

Property::ClientSyncDiscontinuity::ClientSyncDiscontinuity(Device& owner, bool value)
    : Base(owner, kCMIODevicePropertyClientSyncDiscontinuity), fValue(value)
{
}

UInt32 Property::ClientSyncDiscontinuity::GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32,
                                                              const void*) const
{
    return sizeof(UInt32);
}

void Property::ClientSyncDiscontinuity::GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*,
                                                        UInt32 dataSize, UInt32& dataUsed, void* data) const
{
    CMIOWriteValue<UInt32>(fValue ? 1 : 0, dataSize, dataUsed, data);
}

// Any nonzero number counts as true and reads back as 1. After writing 5, writing 7 changes
// nothing and sends no notification. A real change is announced at the address the caller used.
void Property::ClientSyncDiscontinuity::SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32,
                                                        const void*, UInt32 dataSize, const void* data)
{
    const bool value = CMIOReadValue<UInt32>(dataSize, data) != 0;
    if (value == fValue)
        return;
    fValue = value;
    GetOwningObject().PropertiesChanged(1, &address);
}

Property::SMPTETimeCallback::SMPTETimeCallback(Device& owner)
    : Base(owner, kCMIODevicePropertySMPTETimeCallback)
{
}

UInt32 Property::SMPTETimeCallback::GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32,
                                                        const void*) const
{
    return sizeof(CMIODeviceSMPTETimeCallback);
}

void Property::SMPTETimeCallback::GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*,
                                                  UInt32 dataSize, UInt32& dataUsed, void* data) const
{
    CMIOWriteValue(fValue, dataSize, dataUsed, data);
}

// Replaces the whole callback structure and announces it each time, without comparing it with the
// old one. The size has to be that of the full structure.
void Property::SMPTETimeCallback::SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32,
                                                  const void*, UInt32 dataSize, const void* data)
{
    fValue = CMIOReadValue<CMIODeviceSMPTETimeCallback>(dataSize, data);
    GetOwningObject().PropertiesChanged(1, &address);
}

// ---- PlugIn: the framework's calls turn exceptions into statuses.

namespace
{
// Keeps C++ exceptions from crossing the C function table. A CAException carries its own status
// out; anything else, such as a failed allocation, becomes the unspecified error.
template <class Call> OSStatus CMIOGuardedCall(Call call)
{
    try
    {
        call();
        return kCMIOHardwareNoError;
    }
    catch (const CAException& e)
    {
        return e.GetError();
    }
    catch (...)
    {
        return kCMIOHardwareUnspecifiedError;
    }
}

// The registry is shared by all plug-ins of the process, so the object's plug-in is compared too:
// an id that belongs to another plug-in gives the same bad-object error as an unknown one.
Object& CMIOObjectFor(CMIOHardwarePlugInRef self, CMIOObjectID id)
{
    PlugIn* plugIn = PlugIn::FromInterface(self);
    Object* object = Object::GetObjectByID(id);
    if (!plugIn || !object || &object->GetPlugIn() != plugIn)
        throw CAException(kCMIOHardwareBadObjectError);
    return *object;
}

// Searches the plug-in's own device list, not the registry, so a device has to have been passed to
// AddDevice before its streams can be started or stopped.
Device& CMIODeviceFor(CMIOHardwarePlugInRef self, CMIOObjectID id)
{
    PlugIn* plugIn = PlugIn::FromInterface(self);
    Device* device = plugIn ? plugIn->GetDeviceByObjectID(id) : nullptr;
    if (!device)
        throw CAException(kCMIOHardwareBadDeviceError);
    return *device;
}

UInt32 CMIOAddRef(CMIOHardwarePlugInRef self)
{
    return PlugIn::FromInterface(self)->Retain();
}

UInt32 CMIORelease(CMIOHardwarePlugInRef self)
{
    return PlugIn::FromInterface(self)->Release();
}

OSStatus CMIOInitializeWithObjectID(CMIOHardwarePlugInRef self, CMIOObjectID id)
{
    return CMIOGuardedCall([&] { PlugIn::FromInterface(self)->InitializeWithObjectID(id); });
}

OSStatus CMIOTeardown(CMIOHardwarePlugInRef self)
{
    return CMIOGuardedCall([&] { PlugIn::FromInterface(self)->Teardown(); });
}

// The status of the guarded call is dropped on purpose: this function can only answer yes or no,
// and has stays false when the object is unknown or the lookup throws.
Boolean CMIOObjectHasProperty(CMIOHardwarePlugInRef self, CMIOObjectID id, const CMIOObjectPropertyAddress* a)
{
    bool has = false;
    CMIOGuardedCall([&] { has = CMIOObjectFor(self, id).HasProperty(*a); });
    return has;
}

OSStatus CMIOObjectIsPropertySettable(CMIOHardwarePlugInRef self, CMIOObjectID id,
                                      const CMIOObjectPropertyAddress* a, Boolean* settable)
{
    return CMIOGuardedCall([&] { *settable = CMIOObjectFor(self, id).IsPropertySettable(*a); });
}

OSStatus CMIOObjectGetPropertyDataSize(CMIOHardwarePlugInRef self, CMIOObjectID id,
                                       const CMIOObjectPropertyAddress* a, UInt32 qSize, const void* q,
                                       UInt32* size)
{
    return CMIOGuardedCall([&] { *size = CMIOObjectFor(self, id).GetPropertyDataSize(*a, qSize, q); });
}

// As in the other property calls, what the method wrote before throwing is not undone; the caller
// should use the results only when the status is no error.
OSStatus CMIOObjectGetPropertyData(CMIOHardwarePlugInRef self, CMIOObjectID id,
                                   const CMIOObjectPropertyAddress* a, UInt32 qSize, const void* q,
                                   UInt32 dataSize, UInt32* used, void* data)
{
    return CMIOGuardedCall([&]
                           { CMIOObjectFor(self, id).GetPropertyData(*a, qSize, q, dataSize, *used, data); });
}

OSStatus CMIOObjectSetPropertyData(CMIOHardwarePlugInRef self, CMIOObjectID id,
                                   const CMIOObjectPropertyAddress* a, UInt32 qSize, const void* q,
                                   UInt32 dataSize, const void* data)
{
    return CMIOGuardedCall([&] { CMIOObjectFor(self, id).SetPropertyData(*a, qSize, q, dataSize, data); });
}

OSStatus CMIODeviceStartStream(CMIOHardwarePlugInRef self, CMIOObjectID device, CMIOObjectID stream)
{
    return CMIOGuardedCall([&] { CMIODeviceFor(self, device).StartStream(stream); });
}

OSStatus CMIODeviceStopStream(CMIOHardwarePlugInRef self, CMIOObjectID device, CMIOObjectID stream)
{
    return CMIOGuardedCall([&] { CMIODeviceFor(self, device).StopStream(stream); });
}

OSStatus CMIOStreamCopyBufferQueue(CMIOHardwarePlugInRef self, CMIOStreamID streamID,
                                   CMIODeviceStreamQueueAlteredProc proc, void* refCon,
                                   CMSimpleQueueRef* queue)
{
    return CMIOGuardedCall(
        [&]
        {
            if (!queue)
                throw CAException(kCMIOHardwareIllegalOperationError);
            *queue = nullptr;
            // The result is nulled before this lookup, so a failure leaves the caller with null
            // rather than an old pointer. An unknown id gives the bad-object error; the id of an
            // object that is not a stream, such as a device, gives the bad-stream error.
            auto* stream = dynamic_cast<Stream*>(&CMIOObjectFor(self, streamID));
            if (!stream)
                throw CAException(kCMIOHardwareBadStreamError);
            *queue = stream->CopyBufferQueue(proc, refCon);
        });
}

// One table serves all plug-ins; the record that points to it tells them apart. The entries are
// matched by position, so their order has to follow the interface structure.
CMIOHardwarePlugInInterface gCMIOPlugInInterface = {
    nullptr,
    CMIOAddRef,
    CMIORelease,
    CMIOInitializeWithObjectID,
    CMIOTeardown,
    CMIOObjectHasProperty,
    CMIOObjectIsPropertySettable,
    CMIOObjectGetPropertyDataSize,
    CMIOObjectGetPropertyData,
    CMIOObjectSetPropertyData,
    CMIODeviceStartStream,
    CMIODeviceStopStream,
    CMIOStreamCopyBufferQueue,
};
} // namespace

// The plug-in passes itself as its own plug-in, so that CMIOObjectFor accepts its id as it does
// those of its devices and streams. The base merely stores that reference, as the object is not
// fully built yet. The interface record ties the shared table to this instance.
PlugIn::PlugIn(CFUUIDRef)
    : Object(kCMIOObjectUnknown, kCMIOPlugInClassID, *this), fInterface{&gCMIOPlugInInterface, this}
{
}

PlugIn::~PlugIn() = default;

PlugIn* PlugIn::FromInterface(CMIOHardwarePlugInRef ref)
{
    if (!ref)
        return nullptr;
    // The framework's reference is the address of the record's first member, the table pointer, so
    // it can be read as the record itself. That member has to stay first, or the cast would yield
    // a wrong plug-in.
    return reinterpret_cast<InterfaceRecord*>(ref)->fPlugIn;
}

// The id is registered first, so that Initialize can already use it and be found under it. If
// Initialize throws, the id stays registered.
void PlugIn::InitializeWithObjectID(CMIOObjectID objectID)
{
    SetObjectID(objectID);
    Initialize();
}

UInt32 PlugIn::Retain()
{
    return ++fRefCount;
}

// Deletes the plug-in when the count reaches zero, so it has to have been made with new. The count
// is kept in a local because no member may be read after the deletion. A count already at zero
// does not wrap around.
UInt32 PlugIn::Release()
{
    const UInt32 count = fRefCount > 0 ? --fRefCount : 0;
    if (count == 0)
        delete this;
    return count;
}

Device* PlugIn::GetDeviceByIndex(UInt32 index) const
{
    return index < fDevices.size() ? fDevices[index] : nullptr;
}

// Compares each device's current id, so a device whose id was set after AddDevice is still found.
Device* PlugIn::GetDeviceByObjectID(CMIOObjectID id) const
{
    for (Device* d : fDevices)
        if (d->GetObjectID() == id)
            return d;
    return nullptr;
}

void PlugIn::AddDevice(Device& device)
{
    fDevices.push_back(&device);
}

// Takes the device off the list without deleting it. Removing one that is not listed does nothing.
void PlugIn::RemoveDevice(Device& device)
{
    fDevices.erase(std::remove(fDevices.begin(), fDevices.end(), &device), fDevices.end());
}

// ---- Device

Device::Device(PlugIn& plugIn, CMIOObjectID objectID) : Object(objectID, kCMIODeviceClassID, plugIn) {}

Device::~Device()
{
    // The property list in the base still holds this pointer, but its destructor does not follow
    // it. After Teardown the pointer is null and the delete does nothing.
    delete fDeviceMaster;
}

// Starts the device with no master (-1). Calling it again replaces the property and so forgets the
// master set before.
void Device::Initialize()
{
    ReplaceDeviceMasterProperty(new Property::DeviceMaster(*this, -1));
}

void Device::Teardown()
{
    ReplaceDeviceMasterProperty(nullptr);
}

// Takes ownership of the new property, or clears the old one when given null. The old property is
// unlisted before it is deleted, or FindProperty would follow a dangling pointer. The new property
// must not be the current one, which is deleted here.
void Device::ReplaceDeviceMasterProperty(Property::DeviceMaster* property)
{
    if (fDeviceMaster)
    {
        RemoveProperty(fDeviceMaster);
        delete fDeviceMaster;
    }
    fDeviceMaster = property;
    AddProperty(property);
}

// False after Teardown too, when there is no master property to ask.
bool Device::DeviceMasterIsOwnedBySelf() const
{
    return fDeviceMaster && fDeviceMaster->GetMasterProcessID() == getpid();
}

namespace
{
// The selectors Device answers without a Property object. The list has to agree with the switches
// in GetPropertyDataSize and GetPropertyData: one added here alone would be reported as present,
// yet reading it would end in the unknown-property error.
bool CMIODeviceOwnSelector(CMIOObjectPropertySelector selector)
{
    switch (selector)
    {
    case kCMIOObjectPropertyName:
    case kCMIOObjectPropertyManufacturer:
    case kCMIODevicePropertyDeviceUID:
    case kCMIODevicePropertyModelUID:
    case kCMIODevicePropertyTransportType:
    case kCMIODevicePropertyDeviceIsAlive:
    case kCMIODevicePropertyDeviceIsRunningSomewhere:
    case kCMIODevicePropertyStreams:
        return true;
    default:
        return false;
    }
}
} // namespace

bool Device::HasProperty(const CMIOObjectPropertyAddress& address) const
{
    return CMIODeviceOwnSelector(address.mSelector) || Object::HasProperty(address);
}

bool Device::IsPropertySettable(const CMIOObjectPropertyAddress& address) const
{
    // Answered here because these selectors normally have no Property object, so the base lookup
    // would throw instead of saying no.
    if (CMIODeviceOwnSelector(address.mSelector))
        return false;
    return Object::IsPropertySettable(address);
}

UInt32 Device::GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                   const void* qualifierData) const
{
    switch (address.mSelector)
    {
    case kCMIOObjectPropertyName:
    case kCMIOObjectPropertyManufacturer:
    case kCMIODevicePropertyDeviceUID:
    case kCMIODevicePropertyModelUID:
        // The size of the reference, not of the text: the caller receives a string object.
        return sizeof(CFStringRef);
    case kCMIODevicePropertyTransportType:
    case kCMIODevicePropertyDeviceIsAlive:
    case kCMIODevicePropertyDeviceIsRunningSomewhere:
        return sizeof(UInt32);
    case kCMIODevicePropertyStreams:
        if (address.mScope == kCMIODevicePropertyScopeInput)
            return GetNumberStreams(true) * sizeof(CMIOObjectID);
        if (address.mScope == kCMIODevicePropertyScopeOutput)
            return GetNumberStreams(false) * sizeof(CMIOObjectID);
        // Any scope other than input or output counts both directions. With four-byte ids, one
        // input and two output streams need 4, 8 and 12 bytes for input, output and global scope.
        return (GetNumberStreams(true) + GetNumberStreams(false)) * sizeof(CMIOObjectID);
    default:
        return Object::GetPropertyDataSize(address, qualifierDataSize, qualifierData);
    }
}

void Device::GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                             const void* qualifierData, UInt32 dataSize, UInt32& dataUsed, void* data) const
{
    switch (address.mSelector)
    {
    case kCMIOObjectPropertyName:
        // The reference that the Copy method returns is handed on as it is; nothing is released
        // here.
        return CMIOWriteValue(CopyDeviceName(), dataSize, dataUsed, data);
    case kCMIOObjectPropertyManufacturer:
        return CMIOWriteValue(CopyDeviceManufacturerName(), dataSize, dataUsed, data);
    case kCMIODevicePropertyDeviceUID:
        return CMIOWriteValue(CopyDeviceUID(), dataSize, dataUsed, data);
    case kCMIODevicePropertyModelUID:
        return CMIOWriteValue(CopyModelUID(), dataSize, dataUsed, data);
    case kCMIODevicePropertyTransportType:
        return CMIOWriteValue<UInt32>(GetTransportType(), dataSize, dataUsed, data);
    case kCMIODevicePropertyDeviceIsAlive:
        return CMIOWriteValue<UInt32>(fIsAlive ? 1 : 0, dataSize, dataUsed, data);
    case kCMIODevicePropertyDeviceIsRunningSomewhere:
        return CMIOWriteValue<UInt32>(IsDeviceRunningSomewhere() ? 1 : 0, dataSize, dataUsed, data);
    case kCMIODevicePropertyStreams:
    {
        std::vector<CMIOObjectID> ids;
        // Each test excludes just the opposite scope, so that a global request passes both and
        // lists input streams before output streams.
        if (address.mScope != kCMIODevicePropertyScopeOutput)
            for (Stream* s : fInputStreams)
                ids.push_back(s->GetObjectID());
        if (address.mScope != kCMIODevicePropertyScopeInput)
            for (Stream* s : fOutputStreams)
                ids.push_back(s->GetObjectID());
        // Unlike the fixed-size values, the list may be cut short: a 10-byte buffer for three
        // four-byte ids receives two, and dataUsed is 8. A buffer too small for one id gives 0
        // bytes and no error.
        const UInt32 count = std::min<UInt32>(dataSize / sizeof(CMIOObjectID), ids.size());
        if (count)
            std::memcpy(data, ids.data(), count * sizeof(CMIOObjectID));
        dataUsed = count * sizeof(CMIOObjectID);
        return;
    }
    default:
        return Object::GetPropertyData(address, qualifierDataSize, qualifierData, dataSize, dataUsed, data);
    }
}

UInt32 Device::GetNumberStreams(bool input) const
{
    return static_cast<UInt32>((input ? fInputStreams : fOutputStreams).size());
}

// The index counts within one direction, from 0; past the end the result is null.
Stream* Device::GetStreamByIndex(bool input, UInt32 index) const
{
    const auto& streams = input ? fInputStreams : fOutputStreams;
    return index < streams.size() ? streams[index] : nullptr;
}

Stream* Device::GetStreamByID(bool input, CMIOObjectID id) const
{
    for (Stream* s : input ? fInputStreams : fOutputStreams)
        if (s->GetObjectID() == id)
            return s;
    return nullptr;
}

// The stream's direction picks the list. The device keeps a plain pointer and does not check for
// duplicates, so a stream added twice is listed and counted twice.
void Device::AddStream(Stream& stream)
{
    (stream.IsInput() ? fInputStreams : fOutputStreams).push_back(&stream);
}

// Drops all entries for the stream from the list of its direction, without deleting it. It has to
// run while the stream still exists, as IsInput is asked first.
void Device::RemoveStream(Stream& stream)
{
    auto& streams = stream.IsInput() ? fInputStreams : fOutputStreams;
    streams.erase(std::remove(streams.begin(), streams.end(), &stream), streams.end());
}

// ---- Stream (the rest in CMIODPStream.cpp)

Stream::Stream(CMIOObjectID objectID, PlugIn& plugIn, Device& owner, bool isInput, UInt32 startingChannel)
    : Object(objectID, kCMIOStreamClassID, plugIn), fDevice(owner), fIsInput(isInput),
      fStartingChannel(startingChannel)
{
}

// ---- Settings, strings, debug print

void DeviceSettings::SaveToPrefs(const Device&, const void*, UInt32) {}

void DeviceSettings::RestoreFromPrefs(Device&, const void*, UInt32) {}

// Prints when the domain's level is above zero; a domain that was never given a level stays
// silent. The text goes out as it is, with no line break added.
void DebugMessage(const char* domain, const char* text)
{
    {
        // Held for the lookup alone: the block ends before the write, so slow output does not hold
        // up other threads.
        std::lock_guard<std::mutex> hold(gCMIODebugLock);
        auto it = gCMIODebugLevels.find(domain);
        if (it == gCMIODebugLevels.end() || it->second <= 0)
            return;
    }
    std::fputs(text, stderr);
}

// Adds the domain or overwrites its level. Zero or less silences it again.
void SetDebugLevel(const char* domain, int level)
{
    std::lock_guard<std::mutex> hold(gCMIODebugLock);
    gCMIODebugLevels[domain] = level;
}
} // namespace DP

namespace DALA
{
// Reads an atomic flag, so any thread may call it without a lock. The two flags are independent:
// setting one says nothing about the other.
bool System::IsMaster()
{
    return DP::gCMIOIsMaster.load();
}

bool System::IsInitingOrExiting()
{
    return DP::gCMIOInitingOrExiting.load();
}

void System::SetIsMaster(bool master)
{
    DP::gCMIOIsMaster.store(master);
}

void System::SetIsInitingOrExiting(bool initingOrExiting)
{
    DP::gCMIOInitingOrExiting.store(initingOrExiting);
}
} // namespace DALA
} // namespace CMIO
