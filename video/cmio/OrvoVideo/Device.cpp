/*
 * Presents one video service to the media framework as a device with an input and an output
 * stream. Starting a stream needs the device-master role, which is backed by acquiring the
 * hardware; if this process lacks it, the role is taken temporarily. When the last stream stops, a
 * timer keeps role and hardware for one more second, so that a quick restart finds them still
 * held. Streams, properties and running state are guarded by the object state mutex, which client
 * calls, the timer callback and configuration events all take. Initialize must precede streaming,
 * and Teardown undoes it.
 */
#include "Device.h"

#include "PlugIn.h"
#include "Stream.h"

#include "UString/UString.h"
#include "firewire/FireWireVideoConfig.h"
#include "pci/PCIVideoConfig.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace CMIO
{
namespace DP
{
namespace Orvo
{
namespace
{
// The capture plug-ins' priority on the streaming engine.
constexpr unsigned long kOrvoCMIOIsocPriority = 3;

const CMIOObjectPropertyAddress kOrvoCMIOMasterAddress{
    kCMIODevicePropertyDeviceMaster, kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMaster};

// Gives the caller a reference of its own, as the Copy methods and the property getter must; null
// passes through, since CFRetain does not accept it.
CFStringRef OrvoCMIORetained(CFStringRef s)
{
    if (s)
        CFRetain(s);
    return s;
}
} // namespace

Device::Device(PlugIn& plugIn, CMIOObjectID objectID, const VideoService& service)
    : CMIO::DP::Device(plugIn, objectID), fOrvoPlugIn(plugIn), fService(service)
{
    fConfig = fService.CreateVideoConfig();
    // A device that cannot be opened, or whose configuration is of neither known kind, is not
    // offered. (Naming both kinds also links their libraries' makers into the plug-in.)
    if (!fConfig ||
        (!dynamic_cast<PCIVideoConfig*>(fConfig.get()) && !dynamic_cast<FireWireVideoConfig*>(fConfig.get())))
        throw CAException(kCMIOHardwareUnspecifiedError);
    fIsoc = fService.CreateVideoIsoc(fConfig, kOrvoCMIOIsocPriority);
    fConfigListener = new VideoConfigListener(*this);
    fConfigListener->BeginListening(fConfig.get());
    fAudio = fService.CreateOrvoVideoCoreAudioDevice(fConfig);
    fStopTimer = new StopTimer(*this);
    fSoftwareID = fService.GetSoftwareID();
    char uid[32];
    // The longest result is 9 characters of prefix, 16 hex digits and the terminator, 26 bytes in
    // all, so it fits the 32-byte array.
    std::snprintf(uid, sizeof uid, "com.orvo.%llx", fSoftwareID);
    fDeviceUID = CFStringCreateWithCString(nullptr, uid, kCFStringEncodingUTF8);
    fDeviceName = UStringToCF(fService.GetName());
    // A constant string, which is why the destructor releases the name and the UID but not this
    // one.
    fManufacturer = CFSTR("Orvo");
}

Device::~Device()
{
    if (fDeviceName)
        CFRelease(fDeviceName);
    if (fDeviceUID)
        CFRelease(fDeviceUID);
    // The timer and the listener both hold a reference to this device and their callbacks use
    // fIsoc and fConfig, so they go before those two are dropped.
    delete fStopTimer;
    delete fAudio;
    if (fConfigListener)
        fConfigListener->EndListening();
    delete fConfigListener;
    fIsoc = nullptr;
    fConfig = nullptr;
}

void Device::Initialize()
{
    CMIO::DP::Device::Initialize();
    // The property starts with -1, meaning no master. It has to be in place before
    // CreateProperties runs, because that writes the current owner into it.
    auto* master = new DeviceMasterProperty(*this, -1);
    master->Initialize();
    ReplaceDeviceMasterProperty(master);

    CAMutex::Locker lock(*GetObjectStateMutex());
    try
    {
        CreateStreams(kCMIODevicePropertyScopeInput);
        CreateStreams(kCMIODevicePropertyScopeOutput);
        CreateProperties();
    }
    catch (...)
    {
        // Undoes whatever part was built, in reverse order. Both release methods cope with a
        // partial set, and the streams are reported dead because some may already have been
        // published.
        ReleaseProperties();
        ReleaseStreams(true);
        CMIO::DP::Device::Teardown();
        throw;
    }
}

void Device::Teardown()
{
    CAMutex::Locker lock(*GetObjectStateMutex());
    CancelStopTimer();
    ReleaseProperties();
    ReleaseStreams(false);
    CMIO::DP::Device::Teardown();
}

void Device::CreateStreams(CMIOObjectPropertyScope direction)
{
    CMIOObjectID id = kCMIOObjectUnknown;
    OSStatus error = CMIOObjectCreate(fOrvoPlugIn.GetInterface(), GetObjectID(), kCMIOStreamClassID, &id);
    if (error != 0)
        throw CAException(error);
    // The framework issues the object ID first, since the stream is constructed with it.
    auto* stream = new Stream(id, fOrvoPlugIn, *this, direction, 1, fConfig);
    try
    {
        stream->Initialize();
        AddStream(*stream);
        SetObjectStateMutexForID(id, stream->GetObjectStateMutex());
    }
    catch (...)
    {
        RemoveStream(*stream);
        delete stream;
        throw;
    }
    // Published last, so that the ID already leads to a registered stream when the host hears of
    // it. If publishing fails, the stream stays in the device's list and the handler in Initialize
    // removes it.
    error = CMIOObjectsPublishedAndDied(fOrvoPlugIn.GetInterface(), GetObjectID(), 1, &id, 0, nullptr);
    if (error != 0)
        throw CAException(error);
}

void Device::ReleaseStreams(bool reportDeath)
{
    for (bool input : {true, false})
    {
        while (GetNumberStreams(input) > 0)
        {
            // Index 0 is right on each pass because RemoveStream shortens the list; counting
            // upwards would skip streams.
            auto* stream = static_cast<Stream*>(GetStreamByIndex(input, 0));
            const CMIOObjectID id = stream->GetObjectID();
            if (reportDeath)
                CMIOObjectsPublishedAndDied(fOrvoPlugIn.GetInterface(), GetObjectID(), 0, nullptr, 1, &id);
            RemoveStream(*stream);
            stream->Teardown();
            // The mutex comes from the stream, so the ID must be detached from it before the
            // stream is deleted.
            SetObjectStateMutexForID(id, nullptr);
            delete stream;
        }
    }
}

void Device::CreateProperties()
{
    GetDeviceMasterProperty()->SetMasterProcessID(static_cast<pid_t>(fConfig->GetOwningProcessID()), false);
    fHogMode = new Property::HogMode(*this, -1);
    fHogMode->Initialize();
    AddProperty(fHogMode);
    fClientSyncDiscontinuity = new Property::ClientSyncDiscontinuity(*this, false);
    fClientSyncDiscontinuity->Initialize();
    AddProperty(fClientSyncDiscontinuity);
    fSMPTETimeCallback = new Property::SMPTETimeCallback(*this);
    fSMPTETimeCallback->Initialize();
    AddProperty(fSMPTETimeCallback);
    UpdatePropertyStates();
}

void Device::ReleaseProperties()
{
    for (Property::Base* property :
         {static_cast<Property::Base*>(fHogMode), static_cast<Property::Base*>(fClientSyncDiscontinuity),
          static_cast<Property::Base*>(fSMPTETimeCallback)})
    {
        // A pointer is still null when CreateProperties failed before reaching it. If the second
        // property throws while initializing, for example, the third is skipped here.
        if (!property)
            continue;
        RemoveProperty(property);
        property->Teardown();
        delete property;
    }
    // Cleared so that a second release does nothing and HogModeIsOwnedBySelfOrIsFree does not
    // follow a deleted pointer.
    fHogMode = nullptr;
    fClientSyncDiscontinuity = nullptr;
    fSMPTETimeCallback = nullptr;
}

void Device::UpdatePropertyStates()
{
    // Initialize gets here through CreateProperties with this mutex already held, so the mutex has
    // to allow nested locking by one thread.
    CAMutex::Locker lock(*GetObjectStateMutex());
    for (bool input : {true, false})
        for (UInt32 i = 0; i < GetNumberStreams(input); ++i)
            static_cast<Stream*>(GetStreamByIndex(input, i))->UpdatePropertyStates();
}

namespace
{
bool OrvoCMIOIsLinkedAudioSelector(CMIOObjectPropertySelector selector)
{
    return selector == kCMIODevicePropertyLinkedCoreAudioDeviceUID ||
           selector == kCMIODevicePropertyLinkedAndSyncedCoreAudioDeviceUID;
}
} // namespace

bool Device::HasProperty(const CMIOObjectPropertyAddress& address) const
{
    // These selectors are answered without the base class or the lock. The linked audio ones are
    // reported as present even with no audio device; GetPropertyData then returns a null string.
    if (OrvoCMIOIsLinkedAudioSelector(address.mSelector) ||
        address.mSelector == kCMIODevicePropertyCanProcessRS422Command)
        return true;
    CAMutex::Locker lock(*const_cast<Device*>(this)->GetObjectStateMutex());
    return CMIO::DP::Device::HasProperty(address);
}

bool Device::IsPropertySettable(const CMIOObjectPropertyAddress& address) const
{
    if (OrvoCMIOIsLinkedAudioSelector(address.mSelector) ||
        address.mSelector == kCMIODevicePropertyCanProcessRS422Command)
        return false;
    CAMutex::Locker lock(*const_cast<Device*>(this)->GetObjectStateMutex());
    return CMIO::DP::Device::IsPropertySettable(address);
}

UInt32 Device::GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                   const void* qualifierData) const
{
    if (OrvoCMIOIsLinkedAudioSelector(address.mSelector))
        return sizeof(CFStringRef);
    if (address.mSelector == kCMIODevicePropertyCanProcessRS422Command)
        return 1;
    CAMutex::Locker lock(*const_cast<Device*>(this)->GetObjectStateMutex());
    return CMIO::DP::Device::GetPropertyDataSize(address, qualifierDataSize, qualifierData);
}

void Device::GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                             const void* qualifierData, UInt32 dataSize, UInt32& dataUsed, void* data) const
{
    CAMutex::Locker lock(*const_cast<Device*>(this)->GetObjectStateMutex());
    if (OrvoCMIOIsLinkedAudioSelector(address.mSelector))
    {
        if (dataSize != sizeof(CFStringRef))
            throw CAException(kCMIOHardwareBadPropertySizeError);
        CFStringRef uid = nullptr;
        // The string is retained for the caller, who must release it. Without a valid audio device
        // the caller gets null and a used size of 0.
        if (fAudio && fAudio->IsValid())
            uid = OrvoCMIORetained(fAudio->GetUIDStr());
        std::memcpy(data, &uid, sizeof uid);
        dataUsed = uid ? sizeof uid : 0;
        return;
    }
    if (address.mSelector == kCMIODevicePropertyCanProcessRS422Command)
    {
        if (dataSize != 1)
            throw CAException(kCMIOHardwareBadPropertySizeError);
        *static_cast<UInt8*>(data) = 1;
        dataUsed = 1;
        return;
    }
    CMIO::DP::Device::GetPropertyData(address, qualifierDataSize, qualifierData, dataSize, dataUsed, data);
}

void Device::SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                             const void* qualifierData, UInt32 dataSize, const void* data)
{
    CAMutex::Locker lock(*GetObjectStateMutex());
    CMIO::DP::Device::SetPropertyData(address, qualifierDataSize, qualifierData, dataSize, data);
}

CFStringRef Device::CopyDeviceName() const
{
    return OrvoCMIORetained(fDeviceName);
}

CFStringRef Device::CopyDeviceManufacturerName() const
{
    return OrvoCMIORetained(fManufacturer);
}

CFStringRef Device::CopyDeviceUID() const
{
    return OrvoCMIORetained(fDeviceUID);
}

CFStringRef Device::CopyModelUID() const
{
    return OrvoCMIORetained(fDeviceName);
}

UInt32 Device::GetTransportType() const
{
    UInt32 transport = kIOAudioDeviceTransportTypeOther;
    if (!fAudio || !fAudio->IsValid())
        return transport;
    // Searches the I/O registry from the audio engine up through its parents, as the transport
    // type may be recorded on an ancestor. The result is owned here and released below; if it is
    // missing or not a number, the type stays "other".
    CFTypeRef found = IORegistryEntrySearchCFProperty(
        fAudio->GetAudioEngine(), kIOServicePlane, CFSTR("IOAudioDeviceTransportType"), nullptr,
        kIORegistryIterateRecursively | kIORegistryIterateParents);
    if (!found)
        return transport;
    if (CFGetTypeID(found) == CFNumberGetTypeID())
    {
        SInt32 value = 0;
        if (CFNumberGetValue(static_cast<CFNumberRef>(found), kCFNumberSInt32Type, &value))
            transport = static_cast<UInt32>(value);
    }
    CFRelease(found);
    return transport;
}

bool Device::HogModeIsOwnedBySelfOrIsFree() const
{
    // An owner of -1 means nobody holds hog mode. A missing property, before creation or after
    // release, also counts as free.
    return !fHogMode || fHogMode->GetOwner() == -1 || fHogMode->GetOwner() == getpid();
}

// Ties the role to the hardware: taking it acquires the hardware or throws, and giving it up
// releases the hardware only if this process is the recorded master.
void Device::SetDeviceMaster(pid_t masterPID)
{
    if (masterPID != -1)
    {
        if (!fIsoc || !fIsoc->AcquireHW())
            throw CAException(kCMIODevicePermissionsError);
    }
    else if (DeviceMasterIsOwnedBySelf())
    {
        // A pending stop timer has nothing left to release once the role is given up.
        CancelStopTimer();
        if (fIsoc)
            fIsoc->ReleaseHW();
    }
}

void DeviceMasterProperty::SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32, const void*,
                                           UInt32 dataSize, const void* data)
{
    if (address.mSelector != kCMIODevicePropertyDeviceMaster)
        return;
    if (dataSize != sizeof(pid_t))
        throw CAException(kCMIOHardwareBadPropertySizeError);
    pid_t wanted;
    std::memcpy(&wanted, data, sizeof wanted);
    if (wanted == GetMasterProcessID())
        return;
    // A process may claim the role for itself or clear it with -1, but not assign it to another
    // process.
    if (wanted != -1 && wanted != getpid())
        throw CAException(kCMIOHardwareIllegalOperationError);
    // The hardware step comes before the new master is recorded. A failed acquisition thus leaves
    // the old value standing, and on release SetDeviceMaster can still see that this process is
    // the owner.
    fOrvoDevice.SetDeviceMaster(wanted);
    SetMasterProcessID(wanted, false);
    fOrvoDevice.PropertiesChanged(1, &kOrvoCMIOMasterAddress);
}

// Goes through the property's own setter, so a temporary claim takes the same hardware step and
// sends the same notification as a client's. If the claim throws, fTemporarilyMaster keeps its old
// value.
void Device::BecomeMasterTemporarily(bool on)
{
    const pid_t master = on ? getpid() : -1;
    GetDeviceMasterProperty()->SetPropertyData(kOrvoCMIOMasterAddress, 0, nullptr, sizeof master, &master);
    fTemporarilyMaster = on;
}

// Looks among the input streams, then the output streams; the result is null when neither has the
// ID.
Stream* Device::FindStream(CMIOObjectID streamID) const
{
    if (auto* stream = GetStreamByID(true, streamID))
        return static_cast<Stream*>(stream);
    return static_cast<Stream*>(GetStreamByID(false, streamID));
}

// Sends only the property's address, not its value, so callers must set fDeviceIsRunning first.
void Device::NotifyRunning()
{
    const CMIOObjectPropertyAddress running{kCMIODevicePropertyDeviceIsRunningSomewhere,
                                            kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMaster};
    PropertiesChanged(1, &running);
}

void Device::StartStream(CMIOObjectID streamID)
{
    CAMutex::Locker lock(*GetObjectStateMutex());
    Stream* stream = FindStream(streamID);
    if (!stream)
        throw CAException(kCMIOHardwareBadStreamError);
    if (stream->Streaming())
        return;
    // A restart within the hold reuses the hardware: stop at 0 s and start at 0.4 s, and the timer
    // is cancelled while this process is still master, so no new claim is made.
    CancelStopTimer();
    if (!DeviceMasterIsOwnedBySelf())
        BecomeMasterTemporarily(true);
    try
    {
        stream->Start();
    }
    catch (...)
    {
        // A stream that did not start is not reported as running: the caller hears the error. The
        // temporary master role is given up unless another stream of the device still runs.
        if (fTemporarilyMaster && !fDeviceIsRunning)
            BecomeMasterTemporarily(false);
        throw;
    }
    fDeviceIsRunning = true;
    NotifyRunning();
}

void Device::StopStream(CMIOObjectID streamID)
{
    CAMutex::Locker lock(*GetObjectStateMutex());
    Stream* stream = FindStream(streamID);
    if (!stream)
        throw CAException(kCMIOHardwareBadStreamError);
    if (!stream->Streaming())
        return;
    stream->Stop();
    // While any stream in either direction still runs, the device keeps running and the hold does
    // not begin.
    for (bool input : {true, false})
        for (UInt32 i = 0; i < GetNumberStreams(input); ++i)
            if (GetStreamByIndex(input, i)->Streaming())
                return;
    fDeviceIsRunning = false;
    NotifyRunning();
    fStopTimer->SetInterval(1.0);
    fStopTimer->Start();
    fStopTimerRunning = true;
}

void Device::StopAllStreams()
{
    CAMutex::Locker lock(*GetObjectStateMutex());
    for (bool input : {true, false})
        for (UInt32 i = 0; i < GetNumberStreams(input); ++i)
            GetStreamByIndex(input, i)->Stop();
    fDeviceIsRunning = false;
    NotifyRunning();
}

void Device::CancelStopTimer()
{
    fStopTimer->Stop();
    fStopTimerRunning = false;
}

void Device::StopTimerFired()
{
    CAMutex::Locker lock(*GetObjectStateMutex());
    CancelStopTimer();
    // The hold has run out without a restart. The active mode is stopped before the role goes,
    // because giving up the role releases the hardware.
    if (fIsoc && fIsoc->GetActiveMode())
        fIsoc->GetActiveMode()->Stop();
    // A role that the client claimed explicitly before streaming is left alone.
    if (fTemporarilyMaster)
        BecomeMasterTemporarily(false);
}

// Called by the configuration's listener, so exceptions are swallowed rather than thrown into the
// caller. Removal takes precedence: flags of 0x10800000 carry both bits, but only the removal is
// scheduled.
void Device::StatusChanged(unsigned long flags)
{
    try
    {
        if (flags & kStatusDeviceGone)
        {
            // Withdrawing deletes this device and its listener: not inside the listener's own call.
            fOrvoPlugIn.ScheduleServiceRemoval(fService.Get());
        }
        else if (flags & kStatusOwnerChanged)
        {
            CAMutex::Locker lock(*GetObjectStateMutex());
            GetDeviceMasterProperty()->SetMasterProcessID(static_cast<pid_t>(fConfig->GetOwningProcessID()),
                                                          true);
        }
    }
    catch (...)
    {
    }
}

void Device::ConfigChanged()
{
    try
    {
        UpdatePropertyStates();
    }
    catch (...)
    {
    }
}

void Device::Unplug()
{
    CAMutex::Locker lock(*GetObjectStateMutex());
    // Makes a repeated call harmless: the streams are suspended and the death announced just once.
    if (!IsAlive())
        return;
    // The streams learn of the unplugging before clients do, and are stopped only after the device
    // has been announced as no longer alive.
    SuspendAllStreams();
    SetIsAlive(false);
    const CMIOObjectPropertyAddress alive{kCMIODevicePropertyDeviceIsAlive, kCMIOObjectPropertyScopeGlobal,
                                          kCMIOObjectPropertyElementMaster};
    PropertiesChanged(1, &alive);
    StopAllStreams();
}

void Device::SuspendAllStreams()
{
    for (bool input : {true, false})
        for (UInt32 i = 0; i < GetNumberStreams(input); ++i)
            static_cast<Stream*>(GetStreamByIndex(input, i))->Unplug();
}

void Device::Finalize()
{
    for (bool input : {true, false})
        for (UInt32 i = 0; i < GetNumberStreams(input); ++i)
            static_cast<Stream*>(GetStreamByIndex(input, i))->Finalize();
}

void Device::ProcessRS422Command()
{
    // Deck control is not implemented.
    DebugMessage("CMIO_DefaultModule.Debug", "CMIO::DP::Orvo::Device::ProcessRS422Command\n");
}
} // namespace Orvo
} // namespace DP
} // namespace CMIO
