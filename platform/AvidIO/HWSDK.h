#pragma once
// The host's hardware interfaces as the plug-ins of this system implement and call them: hardware
// instances and their container, the plug-in set-up face, the error log, the hardware control,
// video formats and their enumerators, sample-rate and versioned-resource enumerators, and video
// buffers. Only the operations the plug-ins use; each face is reached through QueryInterface.
#include "AvidIO/ACFInterfaces.h"

namespace HWcommon
{
// One piece of hardware as the host lists it.
struct IHw_Instance : IACFUnknown
{
    // 8-bit texts, valid while the instance lives.
    virtual ACFRESULT GetName(const char** name) = 0;
    virtual ACFRESULT GetShortName(const char** name) = 0;
    virtual ACFRESULT GetPath(const char** path) = 0;
    // The index the plug-in gave the instance.
    virtual ACFRESULT GetIndex(uint32_t* index) = 0;
    virtual ACFRESULT GetComponentID(acfUID* id) = 0;

protected:
    ~IHw_Instance() = default;
};

struct IHw_InstanceEnumeration : IACFUnknown
{
    virtual ACFRESULT GetNumHwInstances(uint32_t* count) = 0;
    virtual ACFRESULT GetHwInstance(uint32_t index, IHw_Instance** out) = 0;
    virtual ACFRESULT SelectHwInstance(const char* name, uint32_t index) = 0;
    virtual ACFRESULT GetSelectedHwInstance(IHw_Instance** out) = 0;
    virtual ACFRESULT IsHwInstanceSelected(bool* selected) = 0;

protected:
    ~IHw_InstanceEnumeration() = default;
};

struct IHw_InstanceAddition : IACFUnknown
{
    virtual ACFRESULT AddHwInstance(const char* name, const char* shortName, const char* path, uint32_t index,
                                    const acfUID& componentID) = 0;

protected:
    ~IHw_InstanceAddition() = default;
};

constexpr acfUID IID_IHw_InstanceEnumeration = acf::MakeUID("DCDD1593-2AAC-46D6-ADB0-70B2A22E76BD");
constexpr acfUID IID_IHw_InstanceAddition = acf::MakeUID("706E12F6-9681-425E-A38C-33D85FE76F62");
constexpr acfUID ACFCompID_HwInstanceContainer = acf::MakeUID("B0954D1B-7276-479D-931C-C48F4F6B8945");
} // namespace HWcommon

namespace HWSDK
{
// End of an enumeration; no error log installed.
constexpr ACFRESULT HWSDK_E_END_OF_ENUMERATION = static_cast<ACFRESULT>(0x8A030032);
constexpr ACFRESULT HWSDK_E_NO_ERROR_LOG = static_cast<ACFRESULT>(0x8A030046);
constexpr ACFRESULT HWSDK_E_HARDWARE_NOT_AVAILABLE = static_cast<ACFRESULT>(0x8A03004E);

// The host's error log.
struct IErrLog : IACFUnknown
{
    virtual ACFRESULT ReportError(ACFRESULT code, const char* file, int32_t line, const char* message) = 0;

protected:
    ~IErrLog() = default;
};

struct IHw_Control;

struct IPlugin_Setup : IACFUnknown
{
    virtual ACFRESULT GetStatus(uint32_t* status) = 0;
    virtual ACFRESULT Init() = 0;
    virtual ACFRESULT Term() = 0;
    virtual ACFRESULT Construct(IErrLog* log) = 0;
    virtual ACFRESULT GetHwControl(IHw_Control** out) = 0;
    virtual ACFRESULT Disconnect() = 0;

protected:
    ~IPlugin_Setup() = default;
};

// A video format as the host describes it; each setter is followed by its getter.
struct IVideo_BasicFormat : IACFUnknown
{
    virtual ACFRESULT SetFormatClass(uint32_t v) = 0;
    virtual ACFRESULT GetFormatClass(uint32_t* v) = 0;
    virtual ACFRESULT SetDefinition(uint32_t v) = 0; // 4 below 720 lines, else 8
    virtual ACFRESULT GetDefinition(uint32_t* v) = 0;
    virtual ACFRESULT SetColorSpace(uint32_t v) = 0;
    virtual ACFRESULT GetColorSpace(uint32_t* v) = 0;
    virtual ACFRESULT SetPixelPacking(uint32_t v) = 0; // 1 8-bit 4:2:2, 1024 10-bit 4:2:2
    virtual ACFRESULT GetPixelPacking(uint32_t* v) = 0;
    virtual ACFRESULT SetFieldOrder(uint32_t v) = 0; // 256 progressive, 512 and 4096 interlaced
    virtual ACFRESULT GetFieldOrder(uint32_t* v) = 0;
    virtual ACFRESULT SetSampling(uint32_t v) = 0;
    virtual ACFRESULT GetSampling(uint32_t* v) = 0;
    virtual ACFRESULT SetAspect(uint32_t v) = 0;
    virtual ACFRESULT GetAspect(uint32_t* v) = 0;
    virtual ACFRESULT SetStoredWidth(uint32_t v) = 0;
    virtual ACFRESULT GetStoredWidth(uint32_t* v) = 0;
    virtual ACFRESULT SetStoredHeight(uint32_t v) = 0;
    virtual ACFRESULT GetStoredHeight(uint32_t* v) = 0;
    virtual ACFRESULT SetDisplayWidth(uint32_t v) = 0;
    virtual ACFRESULT GetDisplayWidth(uint32_t* v) = 0;
    virtual ACFRESULT SetDisplayHeight(uint32_t v) = 0;
    virtual ACFRESULT GetDisplayHeight(uint32_t* v) = 0;
    virtual ACFRESULT SetFrameRate(uint32_t v) = 0; // whole frames per second (29 for 29.97)
    virtual ACFRESULT GetFrameRate(uint32_t* v) = 0;
    virtual ACFRESULT SetNTSCJapan(bool v) = 0;
    virtual ACFRESULT GetNTSCJapan(bool* v) = 0;

protected:
    ~IVideo_BasicFormat() = default;
};

struct IVideo_FormatEnumerator : IACFUnknown
{
    virtual ACFRESULT GetFormatCount(uint32_t* count) = 0;
    // A null out rewinds.
    virtual ACFRESULT NextFormat(IVideo_BasicFormat** out) = 0;

protected:
    ~IVideo_FormatEnumerator() = default;
};

struct IAudio_SampleRateEnumerator : IACFUnknown
{
    virtual ACFRESULT GetSampleRateCount(uint32_t* count) = 0;
    // The host's rate value; a null out rewinds.
    virtual ACFRESULT NextSampleRate(int32_t* rate) = 0;

protected:
    ~IAudio_SampleRateEnumerator() = default;
};

struct IHw_VersionedResource : IACFUnknown
{
    virtual ACFRESULT GetResourceDescription(IACFString** text, uint32_t* type) = 0;
    virtual ACFRESULT GetStatus(uint32_t* status, IACFString** text) = 0;
    virtual ACFRESULT GetVersionInfo(IACFString** first, IACFString** second, IACFString** third) = 0;

protected:
    ~IHw_VersionedResource() = default;
};

struct IHw_VersionedResourceEnumerator : IACFUnknown
{
    virtual ACFRESULT GetVersionedResourceCount(uint32_t* count) = 0;
    virtual ACFRESULT NextVersionedResource(IHw_VersionedResource** out) = 0;

protected:
    ~IHw_VersionedResourceEnumerator() = default;
};

// Buffer states: 2 queued, 3 done, 4 cancelled, 5 failed.
enum BufferState : uint32_t
{
    kBufferQueued = 2,
    kBufferDone = 3,
    kBufferCancelled = 4,
    kBufferFailed = 5
};

struct IVideo_Buffer : IACFUnknown
{
    virtual ACFRESULT SetAllocator(IACFUnknown* allocator) = 0;
    virtual ACFRESULT GetAllocator(IACFUnknown** allocator) = 0;
    virtual ACFRESULT GetSize(uint32_t* size) = 0;
    virtual ACFRESULT Allocate(uint32_t size, uint32_t alignment) = 0;
    virtual ACFRESULT GetBufferPointer(void** address) = 0;
    virtual ACFRESULT SetPercentComplete(uint32_t percent) = 0;
    virtual ACFRESULT GetState(uint32_t* state) = 0;
    virtual ACFRESULT SetComplete(uint32_t state, ACFRESULT result, uint32_t flags) = 0;
    virtual ACFRESULT GetBufferType(uint32_t* type) = 0;
    virtual ACFRESULT SetTimestamp(int64_t timestamp) = 0;
    virtual ACFRESULT GetTimestamp(int64_t* timestamp) = 0;
    virtual ACFRESULT GetVideoDataOffset(uint32_t* offset) = 0;
    virtual ACFRESULT GetVideoDataSize(uint32_t* size) = 0;
    virtual ACFRESULT GetBitDepth(uint32_t* depth) = 0;
    virtual ACFRESULT GetLayout(uint32_t* layout) = 0;
    virtual ACFRESULT GetResolution(uint32_t* width, uint32_t* height) = 0;

protected:
    ~IVideo_Buffer() = default;
};

// The host's parameters of one top-of-frame event.
struct INotifyParams_TOFCallback : IACFUnknown
{
    virtual ACFRESULT SetTOFParams(uint64_t hostTime, uint64_t tofCount, uint32_t framesCompleted,
                                   bool videoRunning) = 0;

protected:
    ~INotifyParams_TOFCallback() = default;
};

// The host's notification callback: events with a status and an optional parameters object.
struct IHWSDKNotification : IACFUnknown
{
    virtual ACFRESULT Notify(uint32_t event, ACFRESULT status, IACFUnknown* parameters) = 0;

protected:
    ~IHWSDKNotification() = default;
};

// Events sent through IHWSDKNotification.
enum NotificationEvent : uint32_t
{
    kEventTopOfFrame = 0x3000,
    kEventLockedToSync = 0x3001,
    kEventNotLockedToSync = 0x3002,
    kEventHardwareTiming = 0x3003,
    kEventSoftwareTiming = 0x3004,
    kEventAudioConfigChanged = 0x4000
};
constexpr ACFRESULT kAudioConfigChangedStatus = static_cast<ACFRESULT>(0x8A030804);

struct IHw_Capabilities;

// The hardware control the host drives once it picked an instance. Stream types: 0 video, 1 audio;
// stream modes: 0 none, 1 single-frame playback, 2 playback, 3 and 4 capture.
struct IHw_Control : IACFUnknown
{
    virtual ACFRESULT SetNotificationCallback(IHWSDKNotification* callback) = 0;
    virtual ACFRESULT GetHwInstance(HWcommon::IHw_Instance** out) = 0;
    virtual ACFRESULT GetHardwareCapabilities(IHw_Capabilities** out) = 0;
    virtual ACFRESULT OpenYourControlPanel(uint32_t first, uint32_t second) = 0;
    virtual ACFRESULT ConfigureStream(uint32_t type, uint32_t mode) = 0;
    virtual ACFRESULT RegisterStreamForSyncStart(uint32_t type, uint32_t mode) = 0;
    // start: the top-of-frame count to start at (0: as soon as possible); first: the count used.
    virtual ACFRESULT SyncStartRegisteredStreams(uint64_t start, uint64_t* first) = 0;
    virtual ACFRESULT RegisterStreamForStop(uint32_t type) = 0;
    virtual ACFRESULT StopRegisteredStreams() = 0;
    virtual ACFRESULT LockedToName(IACFString** out) = 0;
    virtual ACFRESULT GetStartDelayInFrames(uint32_t* out) = 0;
    virtual ACFRESULT Reset(uint32_t type, uint32_t* status) = 0;

protected:
    ~IHw_Control() = default;
};

struct IVideo_Stream : IACFUnknown
{
    virtual ACFRESULT SendVideoToCapture(IVideo_Buffer* buffer) = 0;
    virtual ACFRESULT GetVideoOverrunCount(uint32_t* out) = 0;
    virtual ACFRESULT GetCurrentVideoInputName(IACFString** out) = 0;
    virtual ACFRESULT SendVideoToPlayback(IVideo_Buffer* buffer) = 0;
    virtual ACFRESULT GetVideoUnderrunCount(uint32_t* out) = 0;
    virtual ACFRESULT EnumVideoFormat(IVideo_FormatEnumerator** out) = 0;
    virtual ACFRESULT SetInputFormat(IVideo_BasicFormat* format) = 0;
    virtual ACFRESULT SetOutputFormat(IVideo_BasicFormat* format) = 0;

protected:
    ~IVideo_Stream() = default;
};

// Each answer: 1 when the type is answered, 0 when not; out is set to 0 first.
struct IHw_Capabilities : IACFUnknown
{
    virtual ACFRESULT DetermineCapabilities(uint32_t type, bool* out) = 0;
    virtual ACFRESULT DetermineCapabilities(uint32_t type, int32_t* out) = 0;
    virtual ACFRESULT DetermineCapabilities(uint32_t type, uint32_t* out) = 0;
    virtual ACFRESULT DetermineCapabilities(uint32_t type, IACFString** out) = 0;

protected:
    ~IHw_Capabilities() = default;
};

struct IHw_Check : IACFUnknown
{
    virtual ACFRESULT EnumVersionedResources(IHw_VersionedResourceEnumerator** out) = 0;
    virtual ACFRESULT SystemCheck(uint32_t* status, IACFString** text) = 0;

protected:
    ~IHw_Check() = default;
};

struct IHw_Sharing : IACFUnknown
{
    virtual bool CanHardwareBeShared() = 0;
    virtual ACFRESULT AcquireHardware() = 0;
    virtual ACFRESULT ReleaseHardware() = 0;

protected:
    ~IHw_Sharing() = default;
};

// The host's audio callbacks: its process operation (gives up to playFrames frames of playback
// into playBuffer and tells how many it gave; takes recordFrames frames of recording) and its
// metering operation (fills one meter word per channel from a buffer). Buffers are interleaved
// 32-bit words. Called on the sound system's I/O thread.
struct IAudio_Callbacks : IACFUnknown
{
    virtual ACFRESULT ProcessAudio(uint32_t* playBuffer, uint32_t playFrames, uint32_t* playFramesProvided,
                                   const uint32_t* recordBuffer, uint32_t recordFrames) = 0;
    virtual ACFRESULT MeterAudio(const uint32_t* buffer, uint32_t frames, uint32_t channels,
                                 uint32_t* meters) = 0;

protected:
    ~IAudio_Callbacks() = default;
};

// The host's passthrough gain matrix: row = input, column = output, 16 of each.
typedef float PassthroughGains[16][16];

// The audio face of the hardware control. Host rate values: 13 44.1 kHz, 18 48 kHz, 23 88.2 kHz,
// 28 96 kHz.
struct IAudio_Stream : IACFUnknown
{
    virtual ACFRESULT GetCurrentAudioInputName(IACFString** out) = 0;
    virtual ACFRESULT GetInputSignalPresence(uint32_t channel, bool* out) = 0;
    virtual ACFRESULT GetCurrentNumInputChannels(uint32_t* out) = 0;
    virtual ACFRESULT GetMeasuredInputSampleRate(double* out) = 0;
    virtual ACFRESULT GetCurrentNumOutputChannels(uint32_t* out) = 0;
    virtual ACFRESULT GetCurrentOutputSampleRate(int32_t* out) = 0;
    virtual ACFRESULT EnumSampleRates(IAudio_SampleRateEnumerator** out) = 0;
    virtual ACFRESULT SetSampleRate(int32_t value) = 0;
    virtual ACFRESULT InitializeCallbacks(IAudio_Callbacks* callbacks) = 0;
    virtual ACFRESULT ConfigureAudioPlayRecordBuffers(uint32_t playEnable, uint32_t* playFramesOut,
                                                      uint32_t playChannels, uint32_t* playChannelsOut,
                                                      uint32_t recordEnable, uint32_t* recordFramesOut,
                                                      uint32_t recordChannels, uint32_t* recordChannelsOut,
                                                      int32_t rate, uint64_t position) = 0;
    virtual ACFRESULT StartPlayRecCallbacks() = 0;
    virtual ACFRESULT StopPlayRecCallbacks() = 0;
    virtual ACFRESULT GetEventCounters(uint32_t* first, uint32_t* second, uint32_t* third) = 0;
    virtual ACFRESULT GetPosition(uint64_t* out) = 0;
    // 16 words each.
    virtual ACFRESULT GetMeterValues(uint32_t* inputMeters, uint32_t* outputMeters) = 0;
    virtual ACFRESULT GetPassthroughCapabilities(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d,
                                                 uint32_t* e, double* f) = 0;
    virtual ACFRESULT SetPassthroughLatency(uint32_t on, uint32_t second) = 0;
    virtual ACFRESULT SetPassthroughMixerGains(const PassthroughGains* gains, uint32_t inputs,
                                               uint32_t outputs) = 0;
    virtual ACFRESULT GetPassthroughMixer(PassthroughGains* gains, uint32_t inputs, uint32_t outputs,
                                          uint32_t* inputsOut, uint32_t* outputsOut, uint32_t* other) = 0;
    virtual ACFRESULT SetMasterMute(bool on) = 0;
    virtual ACFRESULT GetMasterMute(bool* on) = 0;
    virtual ACFRESULT SetOutputMute(uint32_t output, bool on) = 0;
    virtual ACFRESULT GetOutputMute(uint32_t output, bool* on) = 0;

protected:
    ~IAudio_Stream() = default;
};

// The names of the audio inputs the host offers (one: the card's sound-system device).
struct IAudio_HostInputNameEnumerator
{
    virtual ACFRESULT GetInputCount(uint32_t* out) = 0;
    virtual ACFRESULT NextInputName(IACFString** out) = 0;

protected:
    ~IAudio_HostInputNameEnumerator() = default;
};

constexpr acfUID IID_IPlugin_Setup = acf::MakeUID("29C019A8-8FEF-4E25-B340-0ABFC7AB1C85");
constexpr acfUID ACFCompType_HWSDKPluginSetup = acf::MakeUID("1A3EF282-F3AB-414C-95DA-1BC2748110E9");
constexpr acfUID IID_IHw_Control = acf::MakeUID("4B1CA746-6FDC-4B92-B9C8-4056ABD336B3");
constexpr acfUID IID_IVideo_Stream = acf::MakeUID("176C1565-D713-4319-9A72-BA8A17E8000C");
constexpr acfUID IID_IAudio_Stream = acf::MakeUID("FACA9CD5-C363-4EE8-BD94-B4E4EA4FB933");
constexpr acfUID IID_IHw_Capabilities = acf::MakeUID("B08ACA94-270E-4DB3-AEBB-B0A8D7440511");
constexpr acfUID IID_IHw_Check = acf::MakeUID("7D0CC75C-E3BC-4B84-8928-DA572162D122");
constexpr acfUID IID_IHw_Sharing = acf::MakeUID("00DADA61-2E97-499E-B1E1-5E5D90CB26B8");
constexpr acfUID ACFCompID_HWSDKVideoFormat = acf::MakeUID("4EB75735-AE41-4C2D-81BF-56629C04D3A2");
constexpr acfUID IID_IVideo_BasicFormat = acf::MakeUID("47F017E7-2FD7-422D-83B4-0849A230A782");
constexpr acfUID IID_IVideo_FormatEnumerator = acf::MakeUID("D361AC64-67AC-4501-8B4A-35D6893FDFBE");
constexpr acfUID IID_IAudio_SampleRateEnumerator = acf::MakeUID("189BF37E-C773-4A3D-AF58-9E4F9AB8F73B");
constexpr acfUID IID_IHw_VersionedResourceEnumerator = acf::MakeUID("40E6009C-6ECC-4051-9533-23D4F503958B");
// The host's own value for the versioned resource (not published to plug-in writers in this form).
constexpr acfUID IID_IHw_VersionedResource = acf::MakeUID("5B1F3C0E-8A47-4D2B-9E61-3C7A2F90D4B8");
constexpr acfUID IID_IVideo_Buffer = acf::MakeUID("D38FE6B0-7ACE-4EA0-8874-7D0C52E4C3A9");
constexpr acfUID ACFCompID_NotifyParams_TOFCallback = acf::MakeUID("1C165183-278F-4DFB-B90E-C9E68DD16E6F");
constexpr acfUID IID_INotifyParams_TOFCallback = acf::MakeUID("9C17088A-D6DF-4D83-B020-77CA9F43F1E1");
} // namespace HWSDK
