#pragma once
// The two kinds of video device: PCI video cards (also in Thunderbolt enclosures) and FireWire
// video interfaces.
#include "lib/VideoService.h"

// Registry classes of the two kinds' driver services.
constexpr const char* kPCIVideoServiceClass = "com_orvo_driver_PCIVideo_Device";
constexpr const char* kFireWireVideoServiceClass = "com_orvo_driver_FireWireVideoConfig";

// Software ids (model numbers).
enum VideoSoftwareID : unsigned long
{
    kSoftwareIDLumac = 1,
    kSoftwareIDOQLSDI = 2,
    kSoftwareIDZel3 = 20,
    kSoftwareIDZel4 = 36,
};

// The card's configuration is built by the PCI library above this one, which installs its maker
// here when it is linked into a program; without a maker a card offers no configuration.
typedef VideoConfigPtr (*PCIVideoConfigMaker)(const VideoService& service);
void SetPCIVideoConfigMaker(PCIVideoConfigMaker maker);

// The card's streaming engine, its two modes and its formats come from the same library, which
// installs their makers here (a static table that outlives every caller). Without them a card
// offers no engine, no modes, unknown formats and no playback formats.
struct PCIVideoStreamingMakers
{
    VideoIsocPtr (*isoc)(VideoConfigPtr config, unsigned long priority);
    VideoMode* (*captureMode)(VideoIsoc& isoc);
    VideoMode* (*playbackMode)(VideoIsoc& isoc);
    VideoFormatImpl* (*format)(unsigned long fourCC, VideoFormat::Flags flags);
    unsigned long (*numberOfPlaybackFormats)();
    // A new format the caller owns; throws a long -50 for n past the list.
    VideoFormatImpl* (*nthPlaybackFormat)(unsigned long n);
};
void SetPCIVideoStreamingMakers(const PCIVideoStreamingMakers* makers);

// The same for the FireWire interfaces' configuration, installed by the FireWire library.
typedef VideoConfigPtr (*FireWireVideoConfigMaker)(const VideoService& service);
void SetFireWireVideoConfigMaker(FireWireVideoConfigMaker maker);

// And the interfaces' streaming engine, modes and formats, installed by the FireWire library beside
// its configuration maker. An entry left null is a part the interfaces do not offer (yet): no mode,
// or for the others what a service without makers answers.
struct FireWireVideoStreamingMakers
{
    VideoIsocPtr (*isoc)(VideoConfigPtr config, unsigned long priority);
    VideoMode* (*captureMode)(VideoIsoc& isoc);
    VideoMode* (*playbackMode)(VideoIsoc& isoc);
    VideoFormatImpl* (*format)(unsigned long fourCC, VideoFormat::Flags flags);
    unsigned long (*numberOfPlaybackFormats)();
    // A new format the caller owns; throws a long -50 for n past the list.
    VideoFormatImpl* (*nthPlaybackFormat)(unsigned long n);
};
void SetFireWireVideoStreamingMakers(const FireWireVideoStreamingMakers* makers);

// The card's firmware updater is made only in the setup application, which installs its maker
// (PCIFirmwareUpdater::EnableForThisProgram); elsewhere a card offers none.
typedef FirmwareUpdater* (*PCIFirmwareUpdaterMaker)(const VideoService& service);
void SetPCIFirmwareUpdaterMaker(PCIFirmwareUpdaterMaker maker);

class PCIVideoServiceImpl : public VideoServiceImpl
{
public:
    // Reads "model-id", "FirmwareUpdateMode" and "IsThunderboltDevice" of the service.
    explicit PCIVideoServiceImpl(io_service_t service);

    VideoServiceImpl* Copy() const override;
    UString GetName() const override;
    UString GetShortName() const override;
    bool InFirmwareUpdateMode() const override;
    // Searched once, through the service's ancestry: "IOPCIEjectable", else "IOPCITunnelled".
    bool IsHotSwappable() const override;
    bool IsThunderboltDevice() const override;
    VideoConfigPtr CreateVideoConfig(const VideoService& service) const override;
    VideoIsocPtr CreateVideoIsoc(VideoConfigPtr config, unsigned long priority) const override;
    VideoMode* CreateCaptureMode(VideoIsoc& isoc) const override;
    VideoMode* CreatePlaybackMode(VideoIsoc& isoc) const override;
    VideoFormatImpl* CreateVideoFormatImpl(unsigned long fourCC, VideoFormat::Flags flags) const override;
    VideoFormatImpl* GetNthPlaybackFormat(unsigned long n) const override;
    unsigned long GetNumberOfPlaybackFormats() const override;
    OrvoVideoCoreAudioDevice* CreateAudioObject(VideoConfigPtr config) const override;
    FirmwareUpdater* CreateFirmwareUpdater(const VideoService& service) const override;

private:
    PCIVideoServiceImpl(const PCIVideoServiceImpl& other);

    bool fFirmwareUpdateMode;
    bool fThunderbolt;
    mutable bool fHotSwappable = false;
    mutable bool fHotSwappableKnown = false;
};

class FireWireVideoServiceImpl : public VideoServiceImpl
{
public:
    // Reads "Unit_SW_Version" of the service's parent (the FireWire unit).
    explicit FireWireVideoServiceImpl(io_service_t service);

    VideoServiceImpl* Copy() const override;
    UString GetName() const override;
    UString GetShortName() const override;
    bool InFirmwareUpdateMode() const override { return false; }
    bool IsHotSwappable() const override { return true; }
    bool IsThunderboltDevice() const override { return false; }
    VideoConfigPtr CreateVideoConfig(const VideoService& service) const override;
    VideoIsocPtr CreateVideoIsoc(VideoConfigPtr config, unsigned long priority) const override;
    VideoMode* CreateCaptureMode(VideoIsoc& isoc) const override;
    VideoMode* CreatePlaybackMode(VideoIsoc& isoc) const override;
    VideoFormatImpl* CreateVideoFormatImpl(unsigned long fourCC, VideoFormat::Flags flags) const override;
    VideoFormatImpl* GetNthPlaybackFormat(unsigned long n) const override;
    unsigned long GetNumberOfPlaybackFormats() const override;
    OrvoVideoCoreAudioDevice* CreateAudioObject(VideoConfigPtr config) const override;
    FirmwareUpdater* CreateFirmwareUpdater(const VideoService&) const override { return nullptr; }

private:
    FireWireVideoServiceImpl(io_service_t service, unsigned long softwareID);
};
