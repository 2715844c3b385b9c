#pragma once
// A video device's audio partner for A/V sync: inserts the sync pattern, takes the host time of
// video frame 1, marks the video client's audio task and hears whether video is captured or
// played. The plain form does nothing and stands in when no partner is found.
#include "IOKit/IOKitLib.h"
#include "lib/VideoConfig.h"

#include <atomic>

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

// The FireWire interface's partner in the sound system is not found yet: a plain device.
class FireWireCoreAudioDevice
{
public:
    static OrvoVideoCoreAudioDevice* CreateOrvoVideoCoreAudioDevice(VideoConfigPtr config);
};

class LionAVSyncAudioDevice
{
public:
    // Null when the sound system offers no partner of this kind.
    static OrvoVideoCoreAudioDevice* Create(VideoConfigPtr config);
};
