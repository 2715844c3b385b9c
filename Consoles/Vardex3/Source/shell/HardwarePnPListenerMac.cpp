/*
 * Finds the Orvo audio interfaces among the sound system's devices and reacts when the device list
 * changes. Sound-system and driver calls go through a DiscoverySoundSystem, whose platform version
 * forwards them to the Core Audio HAL and the driver objects. The listener registers for
 * device-list changes on construction, and a change only queues a timer. GetAvailableDevices does
 * the scan: it sorts devices by the prefix of their UID, fetches the driver's interface where one
 * is needed and fills in one DeviceInfo for each accepted device.
 */
#include "shell/HardwarePnPListenerMac.h"

#include "shell/CnslErrorReport.h"
#include "shell/DeviceNames.h"
#include "shell/ShellLog.h"

#include "HalPlugIn/FireWireDevice.h"
#include "IOKit/IOKitTransport.h"
#include "UI/MessageBox.h"
#include "XML/XMLSerializableUtils.h"

#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFString.h>

#include <cstring>

const char* const kOwnDriverUIDPrefix = "com_orvo_driver_FWA_Engine";
const char* const kNaprilDriverUIDPrefix = "com_orvo_driver_NaprilAudio_AudioEngine";
const char* const kPCIDriverUIDPrefix = "com_orvo_driver_PCIAudio";

namespace
{

// Requested only from devices whose UID has the FireWire or PCI driver prefix; Napril devices are
// listed without it.
constexpr AudioDevicePropertyID kMapi = 0x4D617069; // 'Mapi'

class PlatformDiscovery : public DiscoverySoundSystem
{
public:
    OSStatus HardwareGetPropertyInfo(AudioHardwarePropertyID id, UInt32* size) override
    {
        return AudioHardwareGetPropertyInfo(id, size, nullptr);
    }
    OSStatus HardwareGetProperty(AudioHardwarePropertyID id, UInt32* size, void* data) override
    {
        return AudioHardwareGetProperty(id, size, data);
    }
    OSStatus HardwareSetProperty(AudioHardwarePropertyID id, UInt32 size, const void* data) override
    {
        return AudioHardwareSetProperty(id, size, data);
    }
    OSStatus AddHardwareListener(AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc,
                                 void* data) override
    {
        return AudioHardwareAddPropertyListener(id, proc, data);
    }
    OSStatus RemoveHardwareListener(AudioHardwarePropertyID id,
                                    AudioHardwarePropertyListenerProc proc) override
    {
        return AudioHardwareRemovePropertyListener(id, proc);
    }
    OSStatus DeviceGetPropertyInfo(AudioDeviceID device, AudioDevicePropertyID id, UInt32* size) override
    {
        // Channel 0 with isInput false addresses the device as a whole on its output side;
        // DeviceGetProperty uses the same pair, so a size and the data read after it refer to the
        // same property.
        return AudioDeviceGetPropertyInfo(device, 0, false, id, size, nullptr);
    }
    OSStatus DeviceGetProperty(AudioDeviceID device, AudioDevicePropertyID id, UInt32* size,
                               void* data) override
    {
        return AudioDeviceGetProperty(device, 0, false, id, size, data);
    }
    bool GetDeviceIsAudioCapable(FireWireDevice* device, OrvoException* record) override
    {
        return device->GetDeviceIsAudioCapable(record);
    }
    bool CardGestalt(FireWireDevice* device, OrvoException* record, unsigned selector) override
    {
        return device->CardGestalt(record, selector);
    }
    bool DriverHostAnswers() override { return IOKitKernelAnswers(); }
};

bool StartsWith(UString const& uid, const char* prefix)
{
    // Only a first occurrence at position 0 counts. A prefix found further in gives a higher
    // position, and one not found gives the all-ones value, so neither passes.
    return uid.find(UString(prefix, UString::kOneByteEncoding), 0) == 0;
}

// Clears the record before the driver call; an error word afterwards is raised as CnslException.
template <class Call> bool AskDriver(Call&& call, int line)
{
    // The error word outranks the answer: a false that reaches the caller is a real "no" from the
    // driver, never a failed call. The line comes from the caller, so the exception points at the
    // question asked and not at this helper.
    OrvoException record;
    std::memset(&record, 0, sizeof record);
    const bool answer = call(&record);
    if (record.fError != 0)
    {
        CnslException e(record, SHELL_FILE, line);
        throw e;
    }
    return answer;
}

} // namespace

DiscoverySoundSystem& DiscoverySoundSystem::Platform()
{
    static PlatformDiscovery platform;
    return platform;
}

HardwarePnPListener::HardwarePnPListener(DiscoverySoundSystem& soundSystem) : fSoundSystem(soundSystem)
{
    // The HAL delivers its notifications on the run loop set here, so the listener must be
    // constructed on the thread that is to receive them. The run loop is set before the listener
    // is added, so no notice arrives elsewhere.
    CFRunLoopRef runLoop = CFRunLoopGetCurrent();
    SHELL_GUARD_OS(fSoundSystem.HardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof runLoop, &runLoop));
    SHELL_GUARD_OS(fSoundSystem.AddHardwareListener(kAudioHardwarePropertyDevices, &HWPnPProc, this));
}

HardwarePnPListener::~HardwarePnPListener()
{
    // The HAL identifies a registration by property and procedure, so the client pointer is not
    // needed here.
    fSoundSystem.RemoveHardwareListener(kAudioHardwarePropertyDevices, &HWPnPProc);
}

OSStatus HardwarePnPListener::HWPnPProc(AudioHardwarePropertyID property, void* clientData)
{
    if (property != kAudioHardwarePropertyDevices || clientData == nullptr)
        return 0;
    auto* listener = static_cast<HardwarePnPListener*>(clientData);
    // The device list is not read inside the HAL's callback; the scan is left to the timer.
    ErrorBoundary([listener] { listener->QueueHwChangedTimer(); }, SHELL_FILE, __LINE__);
    return 0;
}

UString HardwarePnPListener::ReadUID(AudioDeviceID device)
{
    CFStringRef uid = nullptr;
    UInt32 size = sizeof uid;
    SHELL_GUARD_OS(fSoundSystem.DeviceGetProperty(device, kAudioDevicePropertyDeviceUID, &size, &uid));
    UString out = uid != nullptr ? CFToUString(uid) : UString();
    // The HAL hands over a reference that the caller owns, so it is released once the text is
    // copied. A null string gives an empty name, which matches no driver prefix.
    if (uid != nullptr)
        CFRelease(uid);
    return out;
}

UString HardwarePnPListener::ReadName(AudioDeviceID device)
{
    CFStringRef name = nullptr;
    UInt32 size = sizeof name;
    SHELL_GUARD_OS(
        fSoundSystem.DeviceGetProperty(device, kAudioDevicePropertyDeviceNameCFString, &size, &name));
    UString out = name != nullptr ? CFToUString(name) : UString();
    if (name != nullptr)
        CFRelease(name);
    return out;
}

void* HardwarePnPListener::ReadDriverInterface(AudioDeviceID device, uint32_t version)
{
    // In: the interface version; out: the interface's address (pointer-sized).
    union
    {
        uint32_t version;
        void* address;
    } request{};
    request.version = version;
    UInt32 size = sizeof request;
    SHELL_GUARD_OS(fSoundSystem.DeviceGetProperty(device, kMapi, &size, &request));
    // A reply shorter than a pointer has not filled in the whole address: with 8-byte pointers, 4
    // returned bytes give null. Callers cast the result to the type belonging to the version they
    // passed, so the two must be changed together.
    if (size < sizeof request.address)
        return nullptr;
    return request.address;
}

void HardwarePnPListener::GetAvailableDevices(std::vector<DeviceInfo>& list)
{
    list.clear();
    UInt32 size = 0;
    SHELL_GUARD_OS(fSoundSystem.HardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size));
    std::vector<AudioDeviceID> devices(size / sizeof(AudioDeviceID));
    if (devices.empty())
        return;
    size = UInt32(devices.size() * sizeof(AudioDeviceID));
    SHELL_GUARD_OS(fSoundSystem.HardwareGetProperty(kAudioHardwarePropertyDevices, &size, devices.data()));
    // The list can shrink between the size query and the read; the second size says how many IDs
    // were really written.
    devices.resize(size / sizeof(AudioDeviceID));

    // Counted in a pass of its own because the first device's name already depends on whether a
    // second one exists.
    unsigned long pciCount = 0;
    unsigned long naprilCount = 0;
    for (AudioDeviceID device : devices)
    {
        UString uid = ReadUID(device);
        if (StartsWith(uid, kPCIDriverUIDPrefix))
            ++pciCount;
        else if (StartsWith(uid, kNaprilDriverUIDPrefix))
            ++naprilCount;
    }

    unsigned long pciNumber = 0;
    unsigned long naprilNumber = 0;
    // Two devices named "Napril" become "Napril - 1" and "Napril - 2" in HAL order; a single one
    // keeps its plain name.
    auto numbered = [](UString& name, unsigned long n)
    { name.append((" - " + std::to_string(n)).c_str(), UString::kOneByteEncoding); };
    for (AudioDeviceID device : devices)
    {
        DeviceInfo info;
        info.fDeviceUID = ReadUID(device);
        info.fDeviceID = device;
        if (StartsWith(info.fDeviceUID, kOwnDriverUIDPrefix))
        {
            info.fDeviceName = ReadName(device);
            info.fDevType = DeviceNames::MatchDevType(info.fDeviceName);
            if (info.fDevType == 0)
                continue;
            UInt32 infoSize = 0;
            SHELL_GUARD_OS(fSoundSystem.DeviceGetPropertyInfo(device, kMapi, &infoSize));
            info.fFireWireDevice =
                static_cast<FireWireDevice*>(ReadDriverInterface(device, kMapiVersionFireWireDevice));
            // Throwing ends the whole scan, not just this device; the list then keeps the entries
            // added so far.
            if (info.fFireWireDevice == nullptr)
                throw CnslError(4, SHELL_FILE, __LINE__);
            FireWireDevice* driver = info.fFireWireDevice;
            if (!AskDriver([&](OrvoException* r) { return fSoundSystem.GetDeviceIsAudioCapable(driver, r); },
                           __LINE__))
            {
                // The set remembers refused devices between scans, so the alert appears once per
                // UID and not on each scan. Passing the test removes the UID: refused, refused,
                // accepted, refused gives two alerts.
                if (fBandwidthWarned.insert(info.fDeviceUID).second)
                    ShowAlert(Zorbine::LookupString("Orvo Vardex FX"),
                              Zorbine::LookupString("Not enough bandwidth on Bus."), 0);
                continue;
            }
            fBandwidthWarned.erase(info.fDeviceUID);
            if (!AskDriver([&](OrvoException* r) { return fSoundSystem.CardGestalt(driver, r, 1); },
                           __LINE__))
                continue;
            list.push_back(info);
        }
        else if (StartsWith(info.fDeviceUID, kNaprilDriverUIDPrefix))
        {
            info.fDeviceName = ReadName(device);
            // Matched before the number is appended. A name that matches nothing stays listed with
            // type 0, whereas the FireWire branch drops it.
            info.fDevType = DeviceNames::MatchDevType(info.fDeviceName);
            if (naprilCount > 1)
                numbered(info.fDeviceName, ++naprilNumber);
            list.push_back(info);
        }
        else if (StartsWith(info.fDeviceUID, kPCIDriverUIDPrefix))
        {
            // The UID prefix alone settles the type here, so the device name is only for display.
            info.fDevType = 17;
            info.fDeviceName = ReadName(device);
            info.fQuenlinkCard =
                static_cast<Quenlink::QuenlinkCard*>(ReadDriverInterface(device, kMapiVersionQuenlinkCard));
            if (info.fQuenlinkCard == nullptr)
                throw CnslError(4, SHELL_FILE, __LINE__);
            if (pciCount > 1)
                numbered(info.fDeviceName, ++pciNumber);
            list.push_back(info);
        }
    }
}

bool HardwarePnPListener::DoesListContainDevice(DeviceInfo& info, std::vector<DeviceInfo>& list)
{
    // Only the HAL's device ID is compared, so a device that returns under a new ID counts as a
    // different one even if its UID is unchanged.
    for (DeviceInfo const& entry : list)
        if (entry.fDeviceID == info.fDeviceID)
            return true;
    return false;
}
