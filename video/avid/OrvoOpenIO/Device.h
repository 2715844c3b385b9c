#pragma once
// The hardware control the host drives once it picked a card: one object with the control, video
// stream, audio stream, capabilities, check and sharing faces (and the audio input names). It owns
// the per-card machinery (the device layer, the format list, the stream registrations, the
// top-of-frame thread, the hardware queue, the playback compressor and the audio), starts
// the card's capture and playback modes for the host's streams and sends the host its
// notifications. Host calls arrive on the host's threads; configuration and status changes on the
// main thread.
#include "AvidIO/HWSDK.h"
#include "OrvoDevice.h"
#include "StreamConfigurations.h"

#include <atomic>
#include <memory>

class VideoMode;
class VideoService;

namespace AvidPlugIn
{
class Audio;
class Compressor;
class Formats;
class HardwareQueue;
class TOFThread;

class Device : public HWSDK::IHw_Control,
               public HWSDK::IVideo_Stream,
               public HWSDK::IAudio_Stream,
               public HWSDK::IHw_Capabilities,
               public HWSDK::IHw_Check,
               public HWSDK::IHw_Sharing,
               public HWSDK::IAudio_HostInputNameEnumerator,
               public OrvoDevice::Client
{
public:
    // Makes the control of the card at `service` and acquires its hardware; the control face
    // with one reference.
    static ACFRESULT Acquire(const VideoService& service, HWcommon::IHw_Instance* instance,
                             IACFComponentFactory* factory, HWSDK::IHw_Control** out);
    // Makes the audio of a device: the sound system's by default (null: back to it).
    typedef Audio* (*AudioMaker)(OrvoDevice* device);
    static void SetAudioMaker(AudioMaker maker);

    // ^IACFUnknown (every face)
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // ^IHw_Control
    ACFRESULT SetNotificationCallback(HWSDK::IHWSDKNotification* callback) override;
    ACFRESULT GetHwInstance(HWcommon::IHw_Instance** out) override;
    ACFRESULT GetHardwareCapabilities(HWSDK::IHw_Capabilities** out) override;
    ACFRESULT OpenYourControlPanel(uint32_t first, uint32_t second) override;
    ACFRESULT ConfigureStream(uint32_t type, uint32_t mode) override;
    ACFRESULT RegisterStreamForSyncStart(uint32_t type, uint32_t mode) override;
    ACFRESULT SyncStartRegisteredStreams(uint64_t start, uint64_t* first) override;
    ACFRESULT RegisterStreamForStop(uint32_t type) override;
    ACFRESULT StopRegisteredStreams() override;
    ACFRESULT LockedToName(IACFString** out) override;
    ACFRESULT GetStartDelayInFrames(uint32_t* out) override;
    ACFRESULT Reset(uint32_t type, uint32_t* status) override;

    // ^IVideo_Stream
    ACFRESULT SendVideoToCapture(HWSDK::IVideo_Buffer* buffer) override;
    ACFRESULT GetVideoOverrunCount(uint32_t* out) override;
    ACFRESULT GetCurrentVideoInputName(IACFString** out) override;
    ACFRESULT SendVideoToPlayback(HWSDK::IVideo_Buffer* buffer) override;
    ACFRESULT GetVideoUnderrunCount(uint32_t* out) override;
    ACFRESULT EnumVideoFormat(HWSDK::IVideo_FormatEnumerator** out) override;
    ACFRESULT SetInputFormat(HWSDK::IVideo_BasicFormat* format) override;
    ACFRESULT SetOutputFormat(HWSDK::IVideo_BasicFormat* format) override;

    // ^IAudio_Stream
    ACFRESULT GetCurrentAudioInputName(IACFString** out) override;
    ACFRESULT GetInputSignalPresence(uint32_t channel, bool* out) override;
    ACFRESULT GetCurrentNumInputChannels(uint32_t* out) override;
    ACFRESULT GetMeasuredInputSampleRate(double* out) override;
    ACFRESULT GetCurrentNumOutputChannels(uint32_t* out) override;
    ACFRESULT GetCurrentOutputSampleRate(int32_t* out) override;
    ACFRESULT EnumSampleRates(HWSDK::IAudio_SampleRateEnumerator** out) override;
    ACFRESULT SetSampleRate(int32_t value) override;
    ACFRESULT InitializeCallbacks(HWSDK::IAudio_Callbacks* callbacks) override;
    ACFRESULT ConfigureAudioPlayRecordBuffers(uint32_t playEnable, uint32_t* playFramesOut,
                                              uint32_t playChannels, uint32_t* playChannelsOut,
                                              uint32_t recordEnable, uint32_t* recordFramesOut,
                                              uint32_t recordChannels, uint32_t* recordChannelsOut,
                                              int32_t rate, uint64_t position) override;
    ACFRESULT StartPlayRecCallbacks() override;
    ACFRESULT StopPlayRecCallbacks() override;
    ACFRESULT GetEventCounters(uint32_t* first, uint32_t* second, uint32_t* third) override;
    ACFRESULT GetPosition(uint64_t* out) override;
    ACFRESULT GetMeterValues(uint32_t* inputMeters, uint32_t* outputMeters) override;
    ACFRESULT GetPassthroughCapabilities(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e,
                                         double* f) override;
    ACFRESULT SetPassthroughLatency(uint32_t on, uint32_t second) override;
    ACFRESULT SetPassthroughMixerGains(const HWSDK::PassthroughGains* gains, uint32_t inputs,
                                       uint32_t outputs) override;
    ACFRESULT GetPassthroughMixer(HWSDK::PassthroughGains* gains, uint32_t inputs, uint32_t outputs,
                                  uint32_t* inputsOut, uint32_t* outputsOut, uint32_t* other) override;
    ACFRESULT SetMasterMute(bool on) override;
    ACFRESULT GetMasterMute(bool* on) override;
    ACFRESULT SetOutputMute(uint32_t output, bool on) override;
    ACFRESULT GetOutputMute(uint32_t output, bool* on) override;

    // ^IHw_Capabilities
    ACFRESULT DetermineCapabilities(uint32_t type, bool* out) override;
    ACFRESULT DetermineCapabilities(uint32_t type, int32_t* out) override;
    ACFRESULT DetermineCapabilities(uint32_t type, uint32_t* out) override;
    ACFRESULT DetermineCapabilities(uint32_t type, IACFString** out) override;

    // ^IHw_Check
    ACFRESULT EnumVersionedResources(HWSDK::IHw_VersionedResourceEnumerator** out) override;
    ACFRESULT SystemCheck(uint32_t* status, IACFString** text) override;

    // ^IHw_Sharing
    bool CanHardwareBeShared() override;
    ACFRESULT AcquireHardware() override;
    ACFRESULT ReleaseHardware() override;

    // ^IAudio_HostInputNameEnumerator (not offered through QueryInterface)
    ACFRESULT GetInputCount(uint32_t* out) override;
    ACFRESULT NextInputName(IACFString** out) override;

    // ^OrvoDevice::Client
    void ConfigChanged() override;
    void StatusChanged() override;

    // The engine's mode for a host stream mode: playback for 1 and 2, capture for 3 and 4.
    VideoMode* StreamModeToVideoMode(uint32_t mode);

private:
    Device(HWcommon::IHw_Instance* instance, IACFComponentFactory* factory);
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    ACFRESULT AcquireHardware(const VideoService& service);
    ACFRESULT StartPendingVideoMode();
    ACFRESULT StartPendingVideoModeSteps();
    ACFRESULT SyncStartInternal(uint64_t start, uint64_t& first);
    ACFRESULT SendVideo(HWSDK::IVideo_Buffer* buffer, bool capture);
    ACFRESULT SetFormat(HWSDK::IVideo_BasicFormat* format, bool input);
    // Sends 0x3001/0x3002 when the answer changed (or always when `force`); stores it.
    void CheckSyncState(bool force);
    void Notify(uint32_t event, ACFRESULT status);
    void CacheAudioParameters();
    bool DidAudioConfigChange();
    ACFRESULT HostString(const UString& text, IACFString** out);

    std::atomic<uint32_t> fRefCount{0};
    IACFComponentFactory* fFactory;      // one reference
    HWcommon::IHw_Instance* fInstance;   // one reference
    std::unique_ptr<OrvoDevice> fDevice; // owned
    VideoConfigPtr fConfig;
    VideoIsocPtr fIsoc;
    Formats* fFormats = nullptr; // one reference
    std::unique_ptr<StreamConfigurations> fStreams;
    std::unique_ptr<TOFThread> fTOFThread;
    std::unique_ptr<HardwareQueue> fHardwareQueue;
    std::unique_ptr<Compressor> fCompressor;
    std::unique_ptr<Audio> fAudio;
    HWSDK::INotifyParams_TOFCallback* fTOFParams = nullptr; // one reference
    HWSDK::IHWSDKNotification* fNotification = nullptr;     // one reference; may be null
    bool fAcquired = false;
    bool fReacquireAfterRelease = false;
    VideoMode* fPendingVideoMode = nullptr;  // not owned
    bool fFormatApplied[2] = {false, false}; // 0 playback, 1 capture
    bool fFirstStartPending = true;
    // The audio configuration event of the first video start, when no callback was installed
    // then: sent when one is.
    bool fAudioEventOwed = false;
    bool fEncodePlayback = false;
    // Cached audio values of the card: bank settings, input presence and channel counts.
    unsigned long fBankSettings = 0;
    uint16_t fInputPresenceMask = 0;
    uint32_t fNumInputs = 0, fNumOutputs = 0;
    bool fLockedToExternalSync = false;
    uint32_t fLastStreamMode = 0;
};
} // namespace AvidPlugIn
