#pragma once
// The plug-in's own view of one video device: it owns the device's configuration and streaming
// engine, answers the host-facing device's questions (names of inputs and clock sources, pipeline
// delays, audio channel limits, genlock, frame timing), waits for the next frame for the
// top-of-frame thread and forwards configuration and status changes to its client. Two kinds: the
// PCI cards and the FireWire video interfaces (chosen by the configuration's kind).
//
// Threads: the frame waits run on the top-of-frame thread with the device lock held;
// configuration and status changes arrive on the main thread. The passthrough mixer calls come
// from the host's thread and must not overlap.
#include "UI/Mutex.h"
#include "UString/UString.h"
#include "lib/VideoConfig.h"
#include "lib/VideoIsoc.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

class Zel4AudioAPI;

namespace AvidPlugIn
{
// The text form of a 32-bit version number: major.minor, then the sub-minor digit when not 0, a
// stage letter (d, a, b) and the build when not 0.
UString FormatVersionNumber(unsigned long version);

class OrvoDevice
{
public:
    class Client
    {
    public:
        virtual void ConfigChanged() = 0;
        virtual void StatusChanged() = 0;

    protected:
        ~Client() = default;
    };

    // Hears one configuration for one client, from construction to destruction.
    class Listener : public VideoConfig::Listener
    {
    public:
        Listener(VideoConfig* config, Client* client);
        ~Listener() override;
        void ConfigChanged() override;
        void StatusChanged(unsigned long status) override;

    private:
        Client* fClient; // not owned
    };

    // Bits 0 and 1 from the host's first argument, bits 2 and 3 from its second.
    typedef unsigned long ControlPanelHints;

    // The device of the service's kind, with its listener for `client`; null when the service
    // gives no configuration or no engine, or the configuration is of neither kind.
    static OrvoDevice* Create(Client* client, const VideoService& service);

    virtual ~OrvoDevice();
    OrvoDevice(const OrvoDevice&) = delete;
    OrvoDevice& operator=(const OrvoDevice&) = delete;

    virtual bool AcquireHardware();
    virtual void ReleaseHardware();
    virtual void OpenControlPanel(ControlPanelHints hints) = 0;
    // Lock held. The host time (ns) of the next frame; false when no frame came in time.
    virtual bool WaitForNextFrame(unsigned long long& hostTime) = 0;
    virtual void Poll();
    virtual bool StartVideo(VideoMode* mode);
    virtual bool GetOwningApplicationName(UString& name);
    virtual bool GetAudioDriverVersionString(UString& text, Zel4AudioAPI* api);
    virtual bool GetDriverVersionString(UString& text);
    virtual bool GetFirmwareVersionString(UString& text, Zel4AudioAPI* api);
    virtual bool Is1080PsfPreferred();
    virtual bool IsLockedToExternalSync() = 0;
    virtual UString GetClockSourceName() = 0;
    virtual UString GetInputSourceName() = 0;
    virtual UString GetAudioInputName() = 0;
    virtual bool CheckGenlock() = 0;
    virtual unsigned long GetPlaybackStartDelay() = 0;
    virtual unsigned long GetVideoOutputPipelineDelay();
    virtual unsigned long GetVideoInputPipelineDelay();
    virtual unsigned long GetVideoConversionPipelineDelay();
    virtual unsigned long GetAudioBankSettings();
    virtual bool ApplyAudioBankSettings(Zel4AudioAPI* api);
    virtual unsigned long LimitNumAudioInputs(unsigned long count) = 0;
    virtual unsigned long LimitNumAudioOutputs(unsigned long count) = 0;
    virtual uint16_t GetInputPresenceMask();
    virtual bool AreAudioBanksSwapped(bool inputs);
    virtual bool Allow2xSampleRates();

    bool IsVideoEnabled();
    bool IsHWAvailable();
    bool DoesHWSupportFormat(const VideoFormat& format);
    kern_return_t DisableTimeCodeQueryDelay();
    void SetNSTCSetup(bool on);
    UString GetDeviceName() const;
    const VideoService& GetService() const;
    unsigned long long TimestampToHostTime(unsigned long long timestamp);
    VideoMode* GetCurrentVideoMode();
    // The current mode's rate, remembered; the remembered one (29.97 at first) without a mode.
    double GetFrameRate();
    bool GetBootloaderVersionString(UString& text);
    // 8-bit text such as "1080i 29.97fps ...".
    std::string GenerateFormatAndRateString(const VideoFormat& format, double rate);

    // Passthrough mixer: the gains of an inputs x outputs matrix (gain of input k to output j at
    // k + j x inputs), each count a multiple of 4 up to 16. Starts the mixer tool with the first
    // block. False when the counts are refused or the tool cannot be started.
    bool SetPassthroughMixerGains(const float* gains, unsigned long inputs, unsigned long outputs);
    // Always true; a change is sent when the tool runs.
    bool SetPassthroughLatency(bool on);

    Zorbine::Mutex& GetLock() { return fLock; }
    const VideoConfigPtr& GetConfig() const { return fConfig; }
    const VideoIsocPtr& GetIsoc() const { return fIsoc; }

protected:
    OrvoDevice(VideoConfigPtr config, VideoIsocPtr isoc);
    // Where the mixer tool is: the bundle's resource "OrvoPassthroughMixer"; empty when missing.
    virtual std::string FindMixerTool();
    // The listener is attached by Create (and by tests that make a kind directly).
    void Listen(Client* client);

    VideoIsocPtr fIsoc;
    VideoConfigPtr fConfig;
    Zorbine::Mutex fLock;
    double fFrameRate = 29.97;

private:
    // The running tool: its process and the write end of its standard input.
    struct MixerPipe
    {
        pid_t pid = -1;
        int fd = -1;
        std::string pending; // written at the next flush
    };
    bool StartMixer();
    void ConfigureMixerLatency();
    bool FlushMixerPipe();
    void CloseMixerPipe();

    std::unique_ptr<MixerPipe> fMixerPipe; // null until first used
    bool fPassthroughLatency = true;
    std::unique_ptr<Listener> fListener;
};
} // namespace AvidPlugIn
