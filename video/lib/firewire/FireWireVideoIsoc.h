// The streaming engine of the FireWire video interfaces: one client program takes the interface's
// streaming hardware, loads the FPGA image that the wanted mode needs, sets up the isochronous
// channel between the computer and the interface, starts and stops it, hands the interface's
// vertical-sync time stamps to registered clients, and turns cycle-time stamps into host time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "UString/UString.h"
#include "firewire/OrvoFWIsoc.h"
#include "lib/VideoConfig.h"
#include "lib/VideoIsoc.h"

class FireWireVideoConfig;
class FireWireVideoIsoc;

// The common base of the FireWire capture and playback modes: a mode with a transfer program.
class FireWireVideoMode : public VideoMode
{
public:
    virtual orvofw::NuDCLProgram* GetProgram() = 0;
    bool IsActive() override { return GetProgram() != nullptr; }
    FireWireVideoIsoc* GetFireWireDevice() const;
    // The interface's codes for a format: fwFormat is set; sdFormat and hdFormat come in holding the
    // current codes and are changed where the format decides them.
    void ConvertVideoFormat(const VideoFormat& format, unsigned long& fwFormat, unsigned long& sdFormat,
                            unsigned long& hdFormat) const;

protected:
    explicit FireWireVideoMode(VideoIsoc& isoc) : VideoMode(isoc) {}
};

// Installs the interfaces' engine, capture mode and formats in the video library core's FireWire
// service (the configuration's maker calls it when this library is part of the program).
void InstallFireWireVideoStreamingMakers();

// An FPGA image and the capabilities it supports.
struct CapsReqItem
{
    uint32_t mask;
    const char* name;
};
// The images in the order they are chosen.
extern const CapsReqItem kCapsTable[10];

class FireWireVideoIsoc : public VideoIsoc, public VideoConfig::Listener, public orvofw::IsocDevice
{
public:
    // Hears the interface's frame boundaries (cycle count in bits 12-24, offset in bits 0-11).
    class VSyncCallbackClient
    {
    public:
        virtual ~VSyncCallbackClient() = default;
        virtual void UpdateFrameBoundryTime(unsigned long cycleTime) = 0;
        // Under the process-wide mutex: registers with isoc, or unregisters from the one remembered.
        void EnableVSyncCallback(FireWireVideoIsoc* isoc, bool enable);
        void DeviceRemoved(FireWireVideoIsoc* isoc);
        FireWireVideoIsoc* GetIsoc() const { return fIsoc; }

    private:
        FireWireVideoIsoc* fIsoc = nullptr;
    };

    // The maker's company identifier that the interfaces' units carry, and the streaming units'
    // software versions (newer first).
    static constexpr uint32_t kUnitSpecId = 0x00A02D;
    static constexpr uint32_t kStreamingVersions[2] = {0x23, 0x13};
    static constexpr uint32_t kDriverAddressBytes = 64;
    // Status bits of the interface.
    static constexpr unsigned long kStatusInputChanged = 0x400008;
    static constexpr unsigned long kStatusGone = 0x2000000;
    static constexpr unsigned long kStatusBack = 0x4000000;

    FireWireVideoIsoc(VideoConfigPtr config, unsigned long priority);
    ~FireWireVideoIsoc() override;

    bool AcquireHW() override;
    bool StartIsoc(StartFlags flags) override;
    void StopIsoc() override;
    unsigned long long TimestampToHostTime(unsigned long long timestamp) override;
    bool SetModeHook() override;
    void ReleaseModeHook() override;
    void ReturnToConversionMode() override;
    void ReleaseHWHook() override;
    virtual unsigned long GetFireWireSpeed();
    virtual void Set24HzCallback(VSyncCallbackClient* client);
    void ReadAddress(uint16_t nodeID, uint32_t addressLo, uint32_t length) override;
    bool WriteAddress(uint16_t nodeID, uint32_t addressLo, const uint8_t* data, uint32_t length) override;
    void StatusChanged(unsigned long status) override;
    void ConfigChanged() override;

    // Makes sure that the FPGA holds an image supporting the current mode; true when it does.
    bool MaybeUploadVirtexConfig();
    bool UploadVirtexConfigForCapabilites(const CapsReqItem& item);
    static bool SupportsCaps(unsigned long required, unsigned long available);
    // The capabilities the current mode needs (0xC3 without one); throws -50 (long) for an
    // unknown FireWire format.
    unsigned long RequiredCapabilities();
    // The image that supports required; null when none does.
    static const CapsReqItem* FindCapsItem(unsigned long required);
    // The format class the audio setup application is told of when a start fails.
    static long FormatClassOfFourCC(unsigned long fourCC);

    void AddVSyncCallbackClient(VSyncCallbackClient* client);
    void RemoveVSyncCallbackClient(VSyncCallbackClient* client);
    VSyncCallbackClient* Get24HzCallback() const { return f24Hz; }
    size_t VSyncClientCount() const { return fClients.size(); }

    // Flag bit 0 asks for genlock, bit 1 for running audio. False when the stream stopped or
    // they did not come within the time limit.
    bool WaitForGenlockAndAudio(StartFlags flags);
    static constexpr StartFlags kWaitForAudio = 0x2;
    static constexpr double kGenlockWaitSeconds = 5.0;

    bool IsOfflineDevice() const { return fOffline; }
    orvofw::IsocChannel* GetIsocChannel() const { return fChannel.get(); }
    // The computer's end of the running channel (null when there is none).
    orvofw::LocalIsocPort* GetLocalIsocPort() const { return fLocal.get(); }
    FireWireVideoConfig* GetFireWireConfig() const { return fFW; }

    // One frame of the rate in microseconds; the longest frame of the known rates when the rate
    // is not a rate (0, negative, not a number).
    static unsigned long FrameMicroseconds(double frameRate);

private:
    void TellVSyncAddress();

    VideoConfigPtr fConfigHold;
    FireWireVideoConfig* fFW = nullptr;
    std::unique_ptr<orvofw::RemoteIsocPort> fRemote;
    std::unique_ptr<orvofw::LocalIsocPort> fLocal;
    std::unique_ptr<orvofw::IsocChannel> fChannel;
    std::vector<VSyncCallbackClient*> fClients;
    std::atomic<bool> fOffline{false};
    VSyncCallbackClient* f24Hz = nullptr;
};
