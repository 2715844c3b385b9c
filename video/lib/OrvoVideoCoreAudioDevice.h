#pragma once
// A video device's audio partner for A/V sync: inserts the sync pattern, takes the host time of
// video frame 1, marks the video client's audio task and hears whether video is captured or
// played. The plain form does nothing and stands in when no partner is found.
#include "CoreAudio/AudioHardware.h"
#include "CoreAudio/HostTime.h"
#include "IOKit/IOKitLib.h"
#include "lib/VideoConfig.h"

#include <atomic>
#include <cstdint>

namespace OrvoCoreAudio
{
enum VideoMode
{
    kVideoModeNone = 0,
    kVideoModeCapture = 1,
    kVideoModePlayback = 2,
};
} // namespace OrvoCoreAudio

class OrvoVideoCoreAudioDevice
{
public:
    explicit OrvoVideoCoreAudioDevice(VideoConfigPtr config);
    virtual ~OrvoVideoCoreAudioDevice();
    OrvoVideoCoreAudioDevice(const OrvoVideoCoreAudioDevice&) = delete;
    OrvoVideoCoreAudioDevice& operator=(const OrvoVideoCoreAudioDevice&) = delete;

    virtual void SetVideoClientAudioTask(bool) {}
    virtual void SetVideoMode(OrvoCoreAudio::VideoMode) {}
    virtual void InsertAVSyncPattern(CFDataRef) {}
    virtual void SetFrame1Timestamp(unsigned long long) {}
    virtual bool TimeStampIsAbsoluteTime() { return true; }
    virtual bool IsAudioRunning() { return false; }
    virtual bool IsVideoAutoLaunchSupported() { return false; }
    virtual bool UsesOrvoAudioConsole() { return false; }
    virtual bool IsVideoAutoLaunchEnabled() { return false; }
    virtual void EnableVideoAutoLaunch(bool) {}
    virtual bool IsValid() { return false; }
    virtual CFStringRef GetUIDStr() { return CFSTR(""); }
    virtual CFStringRef GetName() { return CFSTR(""); }
    virtual bool WantsAVSync() { return false; }
    virtual io_service_t GetAudioEngine() const { return 0; }

protected:
    VideoConfigPtr fConfig;
};

// The PCI card's own audio engine (the card's service's first child of class
// "com_orvo_driver_PCIVideo_AudioEngine"); hears the card's audio-started notification.
class PCICoreAudioDevice : public OrvoVideoCoreAudioDevice, private VideoConfig::Listener
{
public:
    static constexpr const char* kEngineClass = "com_orvo_driver_PCIVideo_AudioEngine";
    // The card configuration's method that marks the video client's audio task (one scalar: 0 or 1).
    static constexpr uint32_t kSetVideoClientAudioTaskSelector = 4;

    // The card's partner, or a plain device when the card has no engine. Never null.
    static OrvoVideoCoreAudioDevice* CreateOrvoVideoCoreAudioDevice(VideoConfigPtr config);

    PCICoreAudioDevice(VideoConfigPtr config, io_service_t engine); // takes the engine's reference
    ~PCICoreAudioDevice() override;

    void SetVideoClientAudioTask(bool) override;
    void InsertAVSyncPattern(CFDataRef pattern) override;
    void SetFrame1Timestamp(unsigned long long timestamp) override;
    bool TimeStampIsAbsoluteTime() override { return true; }
    bool IsAudioRunning() override;
    bool IsValid() override { return true; }
    CFStringRef GetUIDStr() override;
    CFStringRef GetName() override;
    bool WantsAVSync() override { return fWantsAVSync.load(); }
    io_service_t GetAudioEngine() const override { return fEngine; }

private:
    void AudioStarted() override;

    io_service_t fEngine;
    CFStringRef fUID = nullptr;  // owned
    CFStringRef fName = nullptr; // owned
    std::atomic<bool> fWantsAVSync{false};
};

// A partner that is a sound-system device: the FireWire interface's audio device, or the partner
// that the sound system names for a video device (LionAVSyncAudioDevice). Its fields and the
// device-running notification ('goin', on a sound-system thread, under Zorbine::GlobalMutex).
class SoundSystemAudioDevice : public OrvoVideoCoreAudioDevice
{
public:
    ~SoundSystemAudioDevice() override;

    void SetVideoClientAudioTask(bool task) override;
    void InsertAVSyncPattern(CFDataRef pattern) override;
    bool IsValid() override { return true; }
    CFStringRef GetUIDStr() override { return fUID ? fUID : CFSTR(""); }
    CFStringRef GetName() override { return fName ? fName : CFSTR(""); }
    bool WantsAVSync() override { return fWantsAVSync.load(); }
    io_service_t GetAudioEngine() const override { return fEngine; }
    AudioDeviceID GetDeviceID() const { return fDeviceID; }

    // Wants A/V sync once its own device runs.
    virtual void DeviceRunningChangedHandler(unsigned long deviceID, bool running);

protected:
    // Takes the engine's reference (0: none) and retains both strings.
    SoundSystemAudioDevice(VideoConfigPtr config, io_service_t engine, AudioDeviceID deviceID,
                           CFStringRef uid, CFStringRef name);
    // A 32-bit registry number of the engine; false when missing.
    bool EngineNumber(const char* key, SInt32& value) const;

    io_service_t fEngine;
    AudioDeviceID fDeviceID;
    CFStringRef fUID;  // owned
    CFStringRef fName; // owned
    std::atomic<bool> fWantsAVSync{false};
};

// The FireWire interface's audio device (the audio driver's device for its model).
class FireWireCoreAudioDevice : public SoundSystemAudioDevice
{
public:
    // The interface's partner, or a plain device when the sound system has none. Never null.
    static OrvoVideoCoreAudioDevice* CreateOrvoVideoCoreAudioDevice(VideoConfigPtr config);
    ~FireWireCoreAudioDevice() override;

    void SetFrame1Timestamp(unsigned long long timestamp) override;
    bool TimeStampIsAbsoluteTime() override { return false; }
    bool IsAudioRunning() override;
    bool IsVideoAutoLaunchSupported() override { return true; }
    bool UsesOrvoAudioConsole() override { return true; }
    bool IsVideoAutoLaunchEnabled() override;
    void EnableVideoAutoLaunch(bool enable) override;

private:
    FireWireCoreAudioDevice(VideoConfigPtr config, io_service_t engine, AudioDeviceID deviceID,
                            CFStringRef uid, CFStringRef name);
};

// The partner that the sound system names for the video device ('duid', 'Muid').
class LionAVSyncAudioDevice : public SoundSystemAudioDevice
{
public:
    // What 'Mts1' carries: the host time of frame 1 and the delay, both in host-time ticks.
    struct Frame1Stamp
    {
        uint64_t hostTime;
        uint64_t delay;
    };

    // Null when the sound system offers no partner of this kind.
    static OrvoVideoCoreAudioDevice* Create(VideoConfigPtr config);
    // The partner once the sound system has named its device (uid: the device's UID): null when
    // the device does not name its engine ('Muid') or has no name.
    static OrvoVideoCoreAudioDevice* CreateForDevice(VideoConfigPtr config, AudioDeviceID device,
                                                     CFStringRef uid);
    // The 'duid' question for uid, answered into device.
    static AudioValueTranslation DeviceForUID(CFStringRef& uid, AudioDeviceID& device);
    // Frame 1 at host time t: in capture mode one frame later at the rate, with the video delay
    // and one frame as the delay; in any other mode t itself and no delay.
    static Frame1Stamp Frame1For(unsigned long long t, OrvoCoreAudio::VideoMode mode, double frameRate,
                                 unsigned long videoDelay);
    // The sound-system UID the partner of a software id is published under; empty for another id.
    static UString PartnerUID(const VideoService& service);
    // A device UID is that partner's: equal, or (the audio driver puts the unit's location between
    // them when it has one) the same engine class and GUID around a location. Never for an empty
    // partner.
    static bool IsPartnerUID(const UString& deviceUID, const UString& partnerUID);
    ~LionAVSyncAudioDevice() override;

    void SetVideoMode(OrvoCoreAudio::VideoMode mode) override;
    void SetFrame1Timestamp(unsigned long long timestamp) override;
    bool TimeStampIsAbsoluteTime() override { return true; }
    bool IsAudioRunning() override;

private:
    LionAVSyncAudioDevice(VideoConfigPtr config, io_service_t engine, AudioDeviceID deviceID, CFStringRef uid,
                          CFStringRef name);
    std::atomic<OrvoCoreAudio::VideoMode> fLastMode{OrvoCoreAudio::kVideoModeNone};
};

// The sound system's host time now.
unsigned long long GetCurrentHostTime();
// Host-time ticks are nanoseconds here; the sign of a difference is kept.
long long ConvertNanosToHostTime(long long nanoseconds);
long long ConvertHostTimeToNanos(long long hostTime);
