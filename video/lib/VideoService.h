#pragma once
// A video device as programs see it: a value handle on one PCI video card or FireWire video
// interface (its IOKit service), which names the device and makes every kind-specific object
// (configuration, streaming engine, modes, formats, audio partner, firmware updater).
#include "IOKit/IOKitLib.h"
#include "UString/UString.h"
#include "lib/VideoFormat.h"

#include <memory>

class VideoConfigPtr;
class VideoIsocPtr;
class VideoIsoc;
class VideoMode;
class VideoService;
class OrvoVideoCoreAudioDevice;
class FirmwareUpdater;

// One kind of device. Owns one reference on the service.
class VideoServiceImpl
{
public:
    VideoServiceImpl(io_service_t service, unsigned long softwareID);
    virtual ~VideoServiceImpl();
    VideoServiceImpl(const VideoServiceImpl&) = delete;
    VideoServiceImpl& operator=(const VideoServiceImpl&) = delete;

    virtual VideoServiceImpl* Copy() const = 0;
    virtual UString GetName() const = 0;
    virtual UString GetShortName() const = 0;
    virtual bool InFirmwareUpdateMode() const = 0;
    virtual bool IsHotSwappable() const = 0;
    virtual bool IsThunderboltDevice() const = 0;
    virtual VideoConfigPtr CreateVideoConfig(const VideoService& service) const = 0;
    virtual VideoIsocPtr CreateVideoIsoc(VideoConfigPtr config, unsigned long priority) const = 0;
    virtual VideoMode* CreateCaptureMode(VideoIsoc& isoc) const = 0;
    virtual VideoMode* CreatePlaybackMode(VideoIsoc& isoc) const = 0;
    virtual VideoFormatImpl* CreateVideoFormatImpl(unsigned long fourCC, VideoFormat::Flags flags) const = 0;
    virtual VideoFormatImpl* GetNthPlaybackFormat(unsigned long n) const = 0;
    virtual unsigned long GetNumberOfPlaybackFormats() const = 0;
    virtual OrvoVideoCoreAudioDevice* CreateAudioObject(VideoConfigPtr config) const = 0;
    virtual FirmwareUpdater* CreateFirmwareUpdater(const VideoService& service) const = 0;

    io_service_t Get() const { return fService; }
    unsigned long GetSoftwareID() const { return fSoftwareID; }

protected:
    // A 32-bit signed registry number of the entry; 0 when missing.
    static unsigned long ReadSoftwareID(io_registry_entry_t entry, const char* key);

private:
    io_service_t fService;
    unsigned long fSoftwareID;
};

// The value handle: exactly one impl, copied with Copy(). Devices are the same when Get() is.
class VideoService
{
public:
    explicit VideoService(std::unique_ptr<VideoServiceImpl> impl);
    VideoService(const VideoService& other);
    VideoService& operator=(const VideoService& other);
    ~VideoService();

    io_service_t Get() const;
    unsigned long GetSoftwareID() const;
    UString GetName() const;
    UString GetShortName() const;
    bool InFirmwareUpdateMode() const;
    bool IsHotSwappable() const;
    bool IsThunderboltDevice() const;
    VideoConfigPtr CreateVideoConfig() const;
    VideoIsocPtr CreateVideoIsoc(VideoConfigPtr config, unsigned long priority) const;
    VideoMode* CreateCaptureMode(VideoIsoc& isoc) const;
    VideoMode* CreatePlaybackMode(VideoIsoc& isoc) const;
    VideoFormatImpl* CreateVideoFormatImpl(unsigned long fourCC, VideoFormat::Flags flags) const;
    unsigned long GetNumberOfPlaybackFormats() const;
    // The n-th playback format of the device kind, owned by the caller.
    VideoFormat GetNthPlaybackFormat(unsigned long n) const;
    OrvoVideoCoreAudioDevice* CreateOrvoVideoCoreAudioDevice(VideoConfigPtr config) const;
    // Null for FireWire interfaces and in the plug-in builds.
    FirmwareUpdater* CreateFirmwareUpdater() const;

    const VideoServiceImpl* GetImpl() const { return fImpl; }

private:
    VideoServiceImpl* fImpl; // owned
};
