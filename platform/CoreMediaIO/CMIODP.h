// The device-abstraction layer's class library that hardware plug-ins derive from: objects with
// property objects and a state mutex, the plug-in (its interface to the framework and its device
// list), devices (streams, alive and running state, the device-master property) and streams, plus
// the framework-state questions and the debug print.
#pragma once

#include "CoreMediaIO/CAMutex.h"
#include "CoreMediaIO/CMFormatDescription.h"
#include "CoreMediaIO/CMIOHardware.h"

#include <sys/types.h>

#include <atomic>
#include <vector>

namespace CMIO
{
namespace DP
{
class PlugIn;
class Device;
class Stream;

namespace Property
{
class Base;
class DeviceMaster;
class FormatList;
class Clock;
} // namespace Property

class Object
{
public:
    Object(CMIOObjectID objectID, CMIOClassID classID, PlugIn& plugIn);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    virtual void Initialize() {}
    virtual void Teardown() {}

    CMIOObjectID GetObjectID() const { return fObjectID; }
    CMIOClassID GetClassID() const { return fClassID; }
    PlugIn& GetPlugIn() const { return fPlugIn; }
    virtual CAMutex* GetObjectStateMutex() { return &fStateMutex; }

    // Properties: the property objects first, each in turn; 'who?' for one nobody answers.
    virtual bool HasProperty(const CMIOObjectPropertyAddress& address) const;
    virtual bool IsPropertySettable(const CMIOObjectPropertyAddress& address) const;
    virtual UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                       const void* qualifierData) const;
    virtual void GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                 const void* qualifierData, UInt32 dataSize, UInt32& dataUsed,
                                 void* data) const;
    virtual void SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                 const void* qualifierData, UInt32 dataSize, const void* data);
    virtual void PropertyListenerAdded(const CMIOObjectPropertyAddress&) {}
    virtual void PropertyListenerRemoved(const CMIOObjectPropertyAddress&) {}

    // Tells the framework's listeners.
    void PropertiesChanged(UInt32 numberAddresses, const CMIOObjectPropertyAddress* addresses) const;

    void AddProperty(Property::Base* property);
    void RemoveProperty(Property::Base* property);

    // The objects alive in this process by id, and the state mutexes registered for ids.
    static Object* GetObjectByID(CMIOObjectID id);
    static void SetObjectStateMutexForID(CMIOObjectID id, CAMutex* mutex);
    static CAMutex* GetObjectStateMutexByID(CMIOObjectID id);

protected:
    void SetObjectID(CMIOObjectID id);
    Property::Base* FindProperty(const CMIOObjectPropertyAddress& address) const;

private:
    CMIOObjectID fObjectID;
    CMIOClassID fClassID;
    PlugIn& fPlugIn;
    CAMutex fStateMutex{"object state"};
    std::vector<Property::Base*> fProperties; // not owned
};

namespace Property
{
// One property of an object, answering one selector.
class Base
{
public:
    Base(Object& owner, CMIOObjectPropertySelector selector) : fOwner(owner), fSelector(selector) {}
    virtual ~Base() = default;
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    virtual void Initialize() {}
    virtual void Teardown() {}
    Object& GetOwningObject() const { return fOwner; }
    CMIOObjectPropertySelector GetSelector() const { return fSelector; }
    // A property may answer several selectors; by default its own one.
    virtual bool HandlesSelector(CMIOObjectPropertySelector selector) const { return selector == fSelector; }

    virtual bool IsPropertySettable(const CMIOObjectPropertyAddress&) const { return false; }
    virtual UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                       const void* qualifierData) const = 0;
    virtual void GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                 const void* qualifierData, UInt32 dataSize, UInt32& dataUsed,
                                 void* data) const = 0;
    virtual void SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                 const void* qualifierData, UInt32 dataSize, const void* data);

private:
    Object& fOwner;
    CMIOObjectPropertySelector fSelector;
};

// 'oink': the process that hogs the device, -1 for nobody.
class HogMode : public Base
{
public:
    HogMode(Device& owner, pid_t owner_pid = -1);
    pid_t GetOwner() const { return fOwner; }
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32, const void*) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, UInt32&,
                         void*) const override;

private:
    pid_t fOwner;
};

// 'pmnh': the process that drives the device, -1 for nobody. Taking it while another process
// holds it is refused ('!hog'); the device's SetDeviceMaster runs before the value is stored.
class DeviceMaster : public Base
{
public:
    DeviceMaster(Device& owner, pid_t master = -1);
    pid_t GetMasterProcessID() const { return fMaster; }
    void SetMasterProcessID(pid_t master, bool sendChangeNotifications);
    Device& GetOwningDevice() const { return fDevice; }

    bool IsPropertySettable(const CMIOObjectPropertyAddress&) const override { return true; }
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32, const void*) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, UInt32&,
                         void*) const override;
    void SetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, const void*) override;

private:
    Device& fDevice;
    pid_t fMaster;
};

// 'pmcs': whether the client sees a discontinuity on every sync.
class ClientSyncDiscontinuity : public Base
{
public:
    ClientSyncDiscontinuity(Device& owner, bool value = false);
    bool IsPropertySettable(const CMIOObjectPropertyAddress&) const override { return true; }
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32, const void*) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, UInt32&,
                         void*) const override;
    void SetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, const void*) override;

private:
    bool fValue;
};

// 'pmsc': the client's procedure that answers the SMPTE time.
struct CMIODeviceSMPTETimeCallback
{
    void* mGetSMPTETimeProc;
    void* mRefCon;
};

class SMPTETimeCallback : public Base
{
public:
    explicit SMPTETimeCallback(Device& owner);
    bool IsPropertySettable(const CMIOObjectPropertyAddress&) const override { return true; }
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32, const void*) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, UInt32&,
                         void*) const override;
    void SetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, const void*) override;

private:
    CMIODeviceSMPTETimeCallback fValue{nullptr, nullptr};
};
} // namespace Property

class PlugIn : public Object
{
public:
    explicit PlugIn(CFUUIDRef factoryUUID);
    ~PlugIn() override;

    void Initialize() override {}
    virtual void InitializeWithObjectID(CMIOObjectID objectID);
    void Teardown() override {}

    UInt32 Retain();
    UInt32 Release(); // deletes the plug-in at zero
    CMIOHardwarePlugInRef GetInterface() { return &fInterface.fTable; }
    static PlugIn* FromInterface(CMIOHardwarePlugInRef ref);

    UInt32 GetNumberDevices() const { return static_cast<UInt32>(fDevices.size()); }
    Device* GetDeviceByIndex(UInt32 index) const;
    Device* GetDeviceByObjectID(CMIOObjectID id) const;
    void AddDevice(Device& device);
    void RemoveDevice(Device& device);

private:
    // What the framework holds: the table first, so that the reference leads back to the plug-in.
    struct InterfaceRecord
    {
        CMIOHardwarePlugInInterface* fTable;
        PlugIn* fPlugIn;
    } fInterface;
    UInt32 fRefCount = 0;
    std::vector<Device*> fDevices; // owned by the derived plug-in
};

class Device : public Object
{
public:
    Device(PlugIn& plugIn, CMIOObjectID objectID);
    ~Device() override;

    // Makes the device-master property (value -1); the derived device may replace it.
    void Initialize() override;
    void Teardown() override;

    bool HasProperty(const CMIOObjectPropertyAddress& address) const override;
    bool IsPropertySettable(const CMIOObjectPropertyAddress& address) const override;
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                               const void* qualifierData) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                         const void* qualifierData, UInt32 dataSize, UInt32& dataUsed,
                         void* data) const override;

    virtual CFStringRef CopyDeviceName() const = 0;
    virtual CFStringRef CopyDeviceManufacturerName() const = 0;
    virtual CFStringRef CopyDeviceUID() const = 0;
    virtual CFStringRef CopyModelUID() const = 0;
    virtual UInt32 GetTransportType() const = 0;
    virtual bool HogModeIsOwnedBySelfOrIsFree() const = 0;
    virtual void SetDeviceMaster(pid_t masterPID) = 0;
    virtual bool IsDeviceRunningSomewhere() const = 0;
    virtual void StartStream(CMIOObjectID streamID) = 0;
    virtual void StopStream(CMIOObjectID streamID) = 0;
    virtual void StopAllStreams() = 0;

    bool IsAlive() const { return fIsAlive; }
    void SetIsAlive(bool alive) { fIsAlive = alive; }
    bool DeviceMasterIsOwnedBySelf() const;

    Property::DeviceMaster* GetDeviceMasterProperty() const { return fDeviceMaster; }
    // Removes and deletes the device-master property, then installs another (owned from then on).
    void ReplaceDeviceMasterProperty(Property::DeviceMaster* property);

    UInt32 GetNumberStreams(bool input) const;
    Stream* GetStreamByIndex(bool input, UInt32 index) const;
    Stream* GetStreamByID(bool input, CMIOObjectID id) const;
    void AddStream(Stream& stream);
    void RemoveStream(Stream& stream);

private:
    bool fIsAlive = true;
    Property::DeviceMaster* fDeviceMaster = nullptr; // owned
    std::vector<Stream*> fInputStreams;              // owned by the derived device
    std::vector<Stream*> fOutputStreams;
};

class Stream : public Object
{
public:
    Stream(CMIOObjectID objectID, PlugIn& plugIn, Device& owner, bool isInput, UInt32 startingChannel);
    ~Stream() override;

    // Makes the format-list and clock properties; Teardown removes and deletes them.
    void Initialize() override;
    void Teardown() override;

    bool HasProperty(const CMIOObjectPropertyAddress& address) const override;
    bool IsPropertySettable(const CMIOObjectPropertyAddress& address) const override;
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                               const void* qualifierData) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                         const void* qualifierData, UInt32 dataSize, UInt32& dataUsed,
                         void* data) const override;

    virtual CFStringRef CopyStreamName() const = 0;
    virtual UInt32 GetTerminalType() const { return 0; }
    virtual UInt32 GetLatency() const { return 0; }
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // The stream's sample queue, retained for the caller.
    virtual CMSimpleQueueRef CopyBufferQueue(CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                                             void* queueAlteredRefCon) = 0;
    // A client's choice through the format list: true when the hardware took it.
    virtual bool TellHardwareToSetFormatDescription(CMFormatDescriptionRef) { return false; }
    virtual bool TellHardwareToSetFrameRate(Float64) { return false; }
    // What the stream's own properties pass on when a client sets them.
    virtual void SetNoDataTimeout(UInt32) {}
    virtual void SetDeviceSyncTimeout(UInt32) {}
    virtual void SetEndOfData(UInt32) {}

    Device& GetOwningDevice() const { return fDevice; }
    bool IsInput() const { return fIsInput; }
    UInt32 GetStartingDeviceChannelNumber() const { return fStartingChannel; }
    // Read by property calls on any thread.
    bool Streaming() const { return fStreaming.load(); }
    Property::FormatList* GetFormatList() const { return fFormatList; }
    Property::Clock* GetClockProperty() const { return fClock; }

protected:
    void SetStreaming(bool streaming) { fStreaming.store(streaming); }

private:
    Device& fDevice;
    bool fIsInput;
    UInt32 fStartingChannel;
    std::atomic<bool> fStreaming{false};
    Property::FormatList* fFormatList = nullptr; // owned
    Property::Clock* fClock = nullptr;           // owned
};

// The device settings kept in the framework's preferences for a device's controls.
struct DeviceSettings
{
    static void SaveToPrefs(const Device& device, const void* controls, UInt32 numberControls);
    static void RestoreFromPrefs(Device& device, const void* controls, UInt32 numberControls);
};

// The debug print of a module: writes text to standard error when the module's level allows.
void DebugMessage(const char* domain, const char* text);
void SetDebugLevel(const char* domain, int level);
} // namespace DP

namespace DALA
{
// What the framework tells a plug-in about its process.
class System
{
public:
    static bool IsMaster();
    static bool IsInitingOrExiting();
    // For hosts: the answers of the two questions.
    static void SetIsMaster(bool master);
    static void SetIsInitingOrExiting(bool initingOrExiting);
};
} // namespace DALA
} // namespace CMIO
