#pragma once
// Finds the maker's audio interfaces among the sound system's devices, tells each one's model
// from its name, obtains the driver interface of those that have one, and reports every change of
// the sound system's device list.
#include "model/DeviceInfo.h"

#include "CoreAudio/AudioHardware.h"
#include "UString/UString.h"

#include <set>
#include <vector>

class FireWireDevice;

// The sound-system and driver calls discovery makes, behind one interface so that discovery runs
// without a sound system in tests. Each call answers the sound system's status unchanged; the
// driver questions fill the error record the driver interface fills.
class DiscoverySoundSystem
{
public:
    virtual ~DiscoverySoundSystem() = default;
    virtual OSStatus HardwareGetPropertyInfo(AudioHardwarePropertyID id, UInt32* size) = 0;
    virtual OSStatus HardwareGetProperty(AudioHardwarePropertyID id, UInt32* size, void* data) = 0;
    virtual OSStatus HardwareSetProperty(AudioHardwarePropertyID id, UInt32 size, const void* data) = 0;
    virtual OSStatus AddHardwareListener(AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc,
                                         void* data) = 0;
    virtual OSStatus RemoveHardwareListener(AudioHardwarePropertyID id,
                                            AudioHardwarePropertyListenerProc proc) = 0;
    virtual OSStatus DeviceGetPropertyInfo(AudioDeviceID device, AudioDevicePropertyID id, UInt32* size) = 0;
    virtual OSStatus DeviceGetProperty(AudioDeviceID device, AudioDevicePropertyID id, UInt32* size,
                                       void* data) = 0;
    // The driver interface's answers; a non-zero error word in the record is raised by the caller.
    virtual bool GetDeviceIsAudioCapable(FireWireDevice* device, struct OrvoException* record) = 0;
    virtual bool CardGestalt(FireWireDevice* device, struct OrvoException* record, unsigned selector) = 0;
    // Whether the sound system's kernel (the driver host) answers; it looks for one once a second
    // and tells the device-list listeners when one comes or goes.
    virtual bool DriverHostAnswers() = 0;

    // The process's sound system and the driver plug-in's interface.
    static DiscoverySoundSystem& Platform();
};

// Unique-id prefixes of the three kinds of device the console takes (compared at the start only).
extern const char* const kOwnDriverUIDPrefix;    // "com_orvo_driver_FWA_Engine"
extern const char* const kNaprilDriverUIDPrefix; // "com_orvo_driver_NaprilAudio_AudioEngine"
extern const char* const kPCIDriverUIDPrefix;    // "com_orvo_driver_PCIAudio"

// 'Mapi' versions: the own driver's device interface and the PCI card's interface.
constexpr uint32_t kMapiVersionFireWireDevice = 10;
constexpr uint32_t kMapiVersionQuenlinkCard = 14;

class HardwarePnPListener
{
public:
    // Makes the calling thread's run loop the sound system's notification run loop and listens
    // to the device list. Throws OrvoOSErr when either fails.
    explicit HardwarePnPListener(DiscoverySoundSystem& soundSystem = DiscoverySoundSystem::Platform());
    virtual ~HardwarePnPListener();
    HardwarePnPListener(HardwarePnPListener const&) = delete;
    HardwarePnPListener& operator=(HardwarePnPListener const&) = delete;

    virtual void QueueHwChangedTimer() {}
    virtual void HwPnpChanged() {}
    virtual void GlobalConfigChanged(unsigned long /*flags*/) {}

    static OSStatus HWPnPProc(AudioHardwarePropertyID property, void* clientData);

    // Empties list and fills it with the interfaces present now, in the sound system's order.
    // Throws OrvoOSErr (a failed property read), CnslError 4 (no driver interface) or
    // CnslException (the driver reported an error); list then holds the records appended so far.
    void GetAvailableDevices(std::vector<DeviceInfo>& list);
    static bool DoesListContainDevice(DeviceInfo& info, std::vector<DeviceInfo>& list);

    DiscoverySoundSystem& GetDiscoverySoundSystem() { return fSoundSystem; }

private:
    // The unique id and the name of one device; OrvoOSErr when either read fails.
    UString ReadUID(AudioDeviceID device);
    UString ReadName(AudioDeviceID device);
    // 'Mapi' of the given version: the interface's address.
    void* ReadDriverInterface(AudioDeviceID device, uint32_t version);

    DiscoverySoundSystem& fSoundSystem;
    // Unique ids of interfaces already warned about the bus bandwidth: the warning comes once per
    // interface and run, not at every enumeration.
    std::set<UString> fBandwidthWarned;
};
