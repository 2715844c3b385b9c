// One video device (the Zel4 FireWire interface or a PCI card) in the media framework: its two
// streams, the properties that differ from the base device, the device-master role backed by the
// streaming engine's hardware arbitration, and the one-second hold of the hardware after the last
// stream stops.
#pragma once

#include "CoreMediaIO/CMIODP.h"
#include "UI/Timer.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoConfig.h"
#include "lib/VideoIsoc.h"
#include "lib/VideoService.h"

#include <string>

namespace CMIO
{
namespace DP
{
namespace Orvo
{
class PlugIn;
class Stream;
class DeviceMasterProperty;

class Device : public CMIO::DP::Device
{
public:
    Device(PlugIn& plugIn, CMIOObjectID objectID, const VideoService& service);
    ~Device() override;

    void Initialize() override;
    void Teardown() override;
    bool HasProperty(const CMIOObjectPropertyAddress& address) const override;
    bool IsPropertySettable(const CMIOObjectPropertyAddress& address) const override;
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                               const void* qualifierData) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                         const void* qualifierData, UInt32 dataSize, UInt32& dataUsed,
                         void* data) const override;
    void SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                         const void* qualifierData, UInt32 dataSize, const void* data) override;
    CFStringRef CopyDeviceName() const override;
    CFStringRef CopyDeviceManufacturerName() const override;
    CFStringRef CopyDeviceUID() const override;
    CFStringRef CopyModelUID() const override;
    UInt32 GetTransportType() const override;
    bool HogModeIsOwnedBySelfOrIsFree() const override;
    void SetDeviceMaster(pid_t masterPID) override;
    bool IsDeviceRunningSomewhere() const override { return fDeviceIsRunning; }
    void StartStream(CMIOObjectID streamID) override;
    void StopStream(CMIOObjectID streamID) override;
    void StopAllStreams() override;
    virtual void ProcessRS422Command();

    virtual void Finalize();
    virtual void Unplug();
    virtual void SuspendAllStreams();

    void CreateStreams(CMIOObjectPropertyScope direction);
    void ReleaseStreams(bool reportDeath);
    void CreateProperties();
    void ReleaseProperties();
    void UpdatePropertyStates();
    void StatusChanged(unsigned long flags);
    void ConfigChanged();
    void CancelStopTimer();
    void StopTimerFired();
    void BecomeMasterTemporarily(bool on);

    const VideoService& GetService() const { return fService; }
    const VideoConfigPtr& GetConfig() const { return fConfig; }
    const VideoIsocPtr& GetIsoc() const { return fIsoc; }
    unsigned long long GetSoftwareID() const { return fSoftwareID; }
    bool IsTemporarilyMaster() const { return fTemporarilyMaster; }
    bool StopTimerRunning() const { return fStopTimerRunning; }

    // The status bits of the configuration that concern the device.
    static constexpr unsigned long kStatusDeviceGone = 0x10000000;
    static constexpr unsigned long kStatusOwnerChanged = 0x00800000;

private:
    class VideoConfigListener : public VideoConfig::Listener
    {
    public:
        explicit VideoConfigListener(Device& device) : fDevice(device) {}
        void StatusChanged(unsigned long flags) override { fDevice.StatusChanged(flags); }
        void ConfigChanged() override { fDevice.ConfigChanged(); }

    private:
        Device& fDevice;
    };

    class StopTimer : public Zorbine::Timer
    {
    public:
        explicit StopTimer(Device& device) : fDevice(device) {}
        void DoTimerCallback() override { fDevice.StopTimerFired(); }

    private:
        Device& fDevice;
    };

    Stream* FindStream(CMIOObjectID streamID) const;
    void NotifyRunning();

    PlugIn& fOrvoPlugIn;
    VideoService fService;
    VideoConfigPtr fConfig;
    VideoIsocPtr fIsoc;
    VideoConfigListener* fConfigListener = nullptr; // owned
    OrvoVideoCoreAudioDevice* fAudio = nullptr;     // owned, may be null
    StopTimer* fStopTimer = nullptr;                // owned
    bool fStopTimerRunning = false;
    bool fTemporarilyMaster = false;
    unsigned long long fSoftwareID = 0;
    CFStringRef fDeviceUID = nullptr;  // owned
    CFStringRef fDeviceName = nullptr; // owned
    CFStringRef fManufacturer = nullptr;
    Property::HogMode* fHogMode = nullptr;                                 // owned
    Property::ClientSyncDiscontinuity* fClientSyncDiscontinuity = nullptr; // owned
    Property::SMPTETimeCallback* fSMPTETimeCallback = nullptr;             // owned
    bool fDeviceIsRunning = false;
};

// 'pmnh' with the hardware arbitration: any process may take the role for itself while another
// holds it, and the streaming engine decides.
class DeviceMasterProperty : public CMIO::DP::Property::DeviceMaster
{
public:
    DeviceMasterProperty(Device& owner, pid_t master) : DeviceMaster(owner, master), fOrvoDevice(owner) {}
    void SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                         const void* qualifierData, UInt32 dataSize, const void* data) override;

private:
    Device& fOrvoDevice;
};
} // namespace Orvo
} // namespace DP
} // namespace CMIO
