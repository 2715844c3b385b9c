/*
 * Puts one video card behind the host's control, video, audio, capability, check and sharing
 * interfaces, all served by a single reference-counted object. Acquire builds the helpers in order
 * of dependency, tries to take the card and hands out the control interface. Video buffers go
 * through SendVideo, which starts the wanted mode and passes them to the hardware queue, or to the
 * compressor when playback is encoded in software. Streams are registered first and then started
 * or stopped together, the sound being timed from the TOF thread's frame count. The card can be
 * released and taken again; fAcquired gates the start of modes and streams.
 */
#include "Device.h"

#include "Audio.h"
#include "Enumerators.h"
#include "ErrorHelper.h"
#include "Formats.h"
#include "HardwareQueue.h"
#include "PlaybackCompressor.h"
#include "TOFThread.h"
#include "lib/VideoIsoc.h"
#include "lib/VideoService.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace AvidPlugIn
{
namespace
{
// A format with this flag is not given to the card: StartPendingVideoModeSteps puts its hardware
// format in its place and has the frames converted.
constexpr unsigned long kDeviceSoftwareOnlyFlag = 0x400;
// Bit groups looked for in both words given to OpenYourControlPanel; one bit of a group is enough
// to raise its hint.
constexpr uint32_t kControlHintsA = 0xB00000;
constexpr uint32_t kControlHintsB = 0x7070;

// Shared by all devices and read while a device is set up, so a change affects only devices whose
// audio is made afterwards.
Device::AudioMaker gDeviceAudioMaker = Audio::Create;

// The host's rate values and their sample rates.
struct DeviceHostRate
{
    int32_t value;
    double rate;
};
// Searched in both directions, by value in SetSampleRate and by rate in
// GetCurrentOutputSampleRate, so no value and no rate may appear twice.
constexpr DeviceHostRate kDeviceHostRates[] = {{13, 44100}, {18, 48000}, {23, 88200}, {28, 96000}};
// Upper limit for the channels enabled in each direction, whatever the host asks for and the audio
// side offers.
constexpr uint32_t kDeviceMaxAudioChannels = 16;

// Stream modes: 1 single-frame playback, 2 playback, 3 and 4 capture.
bool DeviceModeIsPlayback(uint32_t mode)
{
    return mode == 1 || mode == 2;
}
bool DeviceModeIsCapture(uint32_t mode)
{
    return mode == 3 || mode == 4;
}
} // namespace

// Null brings back Audio::Create, so the pointer can be called without a test.
void Device::SetAudioMaker(AudioMaker maker)
{
    gDeviceAudioMaker = maker ? maker : Audio::Create;
}

// On success the caller owns the reference taken here. If the set-up fails, out stays null and
// giving that reference back deletes the half-built device, so the destructor has to cope with
// members that were never made.
ACFRESULT Device::Acquire(const VideoService& service, HWcommon::IHw_Instance* instance,
                          IACFComponentFactory* factory, HWSDK::IHw_Control** out)
{
    if (!instance || !factory || !out)
        return ACF_E_POINTER;
    *out = nullptr;
    Device* device = new (std::nothrow) Device(instance, factory);
    if (!device)
        return ACF_E_OUTOFMEMORY;
    // Held during the set-up, so that a reference taken and given back on the way cannot delete
    // the device.
    device->AddRef();
    const ACFRESULT result = device->AcquireHardware(service);
    if (ACFFAILED(result))
    {
        ORVO_LOG_ERR(result, "acfResult");
        device->Release();
        return result;
    }
    *out = static_cast<HWSDK::IHw_Control*>(device);
    return ACF_OK;
}

// Both pointers must be non-null, which Acquire has checked; the destructor gives the two
// references back.
Device::Device(HWcommon::IHw_Instance* instance, IACFComponentFactory* factory)
    : fFactory(factory), fInstance(instance)
{
    fFactory->AddRef();
    fInstance->AddRef();
}

// Also runs after a set-up that stopped halfway, hence the tests on members made in
// AcquireHardware. The factory and the instance come from the constructor and need no test.
Device::~Device()
{
    // The ticks stop before the queue they feed goes; both go before the device they use.
    // The compressor's worker ends before the queue it feeds; its encoded buffers come back to it
    // while the queue goes.
    if (fTOFThread)
        fTOFThread->Stop();
    if (fCompressor)
        fCompressor->TearDown();
    fHardwareQueue.reset();
    fCompressor.reset();
    fAudio.reset();
    fTOFThread.reset();
    if (fFormats)
        fFormats->Release();
    fInstance->Release();
    fStreams.reset();
    fDevice.reset();
    // Released after the TOF thread is gone, because the thread was given this pointer.
    if (fTOFParams)
        fTOFParams->Release();
    if (fNotification)
        fNotification->Release();
    fFactory->Release();
}

// Each step needs the ones before it: the formats use the device, the thread uses the device and
// the callback parameters, the queue uses the thread, and the compressor uses the queue. An early
// return frees nothing itself; the Release in Acquire leaves that to the destructor.
ACFRESULT Device::AcquireHardware(const VideoService& service)
{
    fDevice.reset(OrvoDevice::Create(this, service));
    if (!fDevice)
        return ORVO_LOG_ERR(ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY");
    fConfig = fDevice->GetConfig();
    fIsoc = fDevice->GetIsoc();
    if (!fConfig || !fIsoc)
        return ORVO_LOG_ERR(ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY");

    fFormats = new (std::nothrow) Formats(fFactory, fDevice.get());
    if (!fFormats)
        return ORVO_LOG_ERR(ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY");
    fFormats->AddRef();
    ACFRESULT result = fFormats->EnumerateSupportedFormats();
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");

    fStreams = std::make_unique<StreamConfigurations>();

    void* params = nullptr;
    result = fFactory->CreateInstance(HWSDK::ACFCompID_NotifyParams_TOFCallback, nullptr,
                                      HWSDK::IID_INotifyParams_TOFCallback, &params);
    // A success without an object counts as a failure as well, and is turned into ACF_E_POINTER so
    // that the caller does not receive a success code.
    if (ACFFAILED(result) || !params)
        return ORVO_LOG_ERR(ACFFAILED(result) ? result : ACF_E_POINTER, "result");
    fTOFParams = static_cast<HWSDK::INotifyParams_TOFCallback*>(params);

    // An exception from these constructors becomes a result code, which is what Acquire checks.
    try
    {
        fTOFThread = std::make_unique<TOFThread>(fDevice.get(), fTOFParams);
        fHardwareQueue = std::make_unique<HardwareQueue>(fDevice.get(), fTOFThread.get());
        fCompressor = std::make_unique<Compressor>(fHardwareQueue.get());
    }
    catch (...)
    {
        return ORVO_LOG_ERR(ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY");
    }

    // A card that is unavailable does not fail the set-up: the device is made with fAcquired
    // false, and the host can take the card later through the same call. Other failures end the
    // set-up.
    result = AcquireHardware();
    if (ACFFAILED(result) && result != HWSDK::HWSDK_E_HARDWARE_NOT_AVAILABLE)
        return ORVO_LOG_ERR(result, "result");

    fAudio.reset(gDeviceAudioMaker(fDevice.get()));
    if (!fAudio)
        return ORVO_LOG_ERR(ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY");
    if (!fAudio->Init())
        return ORVO_LOG_ERR(ACF_E_FAIL, "ACF_E_FAIL");
    // Sets the values that DidAudioConfigChange compares with later.
    CacheAudioParameters();
    return ACF_OK;
}

// ---- unknown

ACFRESULT Device::QueryInterface(const acfUID& iid, void** out)
{
    if (!out)
        return ACF_E_POINTER;
    *out = nullptr;
    // Each interface is a separate base of the object, so the cast has to name the right one: out
    // is an untyped pointer, and the caller cannot correct the address afterwards. The plain
    // unknown goes through the IHw_Control base, so asking for it gives the same pointer each
    // time.
    if (iid == HWSDK::IID_IHw_Control || iid == IID_IACFUnknown)
        *out = static_cast<HWSDK::IHw_Control*>(this);
    else if (iid == HWSDK::IID_IVideo_Stream)
        *out = static_cast<HWSDK::IVideo_Stream*>(this);
    else if (iid == HWSDK::IID_IAudio_Stream)
        *out = static_cast<HWSDK::IAudio_Stream*>(this);
    else if (iid == HWSDK::IID_IHw_Capabilities)
        *out = static_cast<HWSDK::IHw_Capabilities*>(this);
    else if (iid == HWSDK::IID_IHw_Check)
        *out = static_cast<HWSDK::IHw_Check*>(this);
    else if (iid == HWSDK::IID_IHw_Sharing)
        *out = static_cast<HWSDK::IHw_Sharing*>(this);
    else
        return ACF_E_NOINTERFACE;
    AddRef();
    return ACF_OK;
}

// fetch_add returns the count before the change, so one is added to report the new count.
uint32_t Device::AddRef()
{
    return fRefCount.fetch_add(1) + 1;
}

// An old count of 1 gives 0 left and deletes the object. The result is kept in a local because no
// member may be touched after the delete.
uint32_t Device::Release()
{
    const uint32_t left = fRefCount.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

// ---- notifications

void Device::Notify(uint32_t event, ACFRESULT status)
{
    // Without a callback the event is dropped. The one event that must not get lost is remembered
    // in fAudioEventOwed by StartPendingVideoModeSteps.
    if (fNotification)
        fNotification->Notify(event, status, nullptr);
}

// Reports the external lock when it differs from the state last seen. With force it is reported
// regardless, for a callback that was just set and has not heard any state yet. The state is
// stored even when there is no callback to tell.
void Device::CheckSyncState(bool force)
{
    const bool locked = fDevice->IsLockedToExternalSync();
    const bool changed = locked != fLockedToExternalSync;
    fLockedToExternalSync = locked;
    if (changed || force)
        Notify(locked ? HWSDK::kEventLockedToSync : HWSDK::kEventNotLockedToSync, ACF_OK);
}

// Makes the string with the host's factory. Several name getters pass their out pointer straight
// on and rely on the null test here.
ACFRESULT Device::HostString(const UString& text, IACFString** out)
{
    if (!out)
        return ACF_E_POINTER;
    const ACFRESULT result = UStringToIACFString(fFactory, text, out);
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    return ACF_OK;
}

// ---- control face

ACFRESULT Device::SetNotificationCallback(HWSDK::IHWSDKNotification* callback)
{
    // The new callback gets its reference before the old one loses its own, so setting the same
    // callback again cannot destroy it in between.
    if (callback)
        callback->AddRef();
    if (fNotification)
        fNotification->Release();
    fNotification = callback;
    if (callback)
    {
        CheckSyncState(true);
        if (fAudioEventOwed)
        {
            // The first video start came before any callback: its event is sent now.
            fAudioEventOwed = false;
            Notify(HWSDK::kEventAudioConfigChanged, HWSDK::kAudioConfigChangedStatus);
        }
    }
    // While the card is held, the TOF thread follows the callback: a new callback means a stop and
    // a fresh start with it, null means a stop. Without the card the callback is only stored, and
    // AcquireHardware starts the thread later.
    if (fAcquired)
    {
        if (callback)
        {
            fTOFThread->Stop();
            const ACFRESULT result = fTOFThread->Start(callback, fHardwareQueue.get());
            if (ACFFAILED(result))
                return ORVO_LOG_ERR(result, "result");
        }
        else
            fTOFThread->Stop();
    }
    return ACF_OK;
}

ACFRESULT Device::GetHwInstance(HWcommon::IHw_Instance** out)
{
    if (!out)
        return ACF_E_POINTER;
    fInstance->AddRef();
    *out = fInstance;
    return ACF_OK;
}

// The same object answers for the capabilities; the reference added by QueryInterface belongs to
// the caller.
ACFRESULT Device::GetHardwareCapabilities(HWSDK::IHw_Capabilities** out)
{
    if (!out)
        return ACF_E_POINTER;
    return QueryInterface(HWSDK::IID_IHw_Capabilities, reinterpret_cast<void**>(out));
}

// The first word yields the hints 1 and 2, the second 4 and 8. For example, first = 0x100000 meets
// group A and second = 0x10 meets group B, which gives 1 | 8 = 9.
ACFRESULT Device::OpenYourControlPanel(uint32_t first, uint32_t second)
{
    OrvoDevice::ControlPanelHints hints = 0;
    if (first & kControlHintsA)
        hints |= 1;
    if (first & kControlHintsB)
        hints |= 2;
    if (second & kControlHintsA)
        hints |= 4;
    if (second & kControlHintsB)
        hints |= 8;
    fDevice->OpenControlPanel(hints);
    return ACF_OK;
}

// Mode 0 and unknown values give null, on which ConfigureStream keeps the mode that was pending
// before.
VideoMode* Device::StreamModeToVideoMode(uint32_t mode)
{
    if (!fIsoc)
        return nullptr;
    if (DeviceModeIsPlayback(mode))
        return fIsoc->GetPlaybackMode();
    if (DeviceModeIsCapture(mode))
        return fIsoc->GetCaptureMode();
    return nullptr;
}

// Only video has something to prepare; other stream types are accepted without effect. For video
// this selects the mode that a later start will use.
ACFRESULT Device::ConfigureStream(uint32_t type, uint32_t mode)
{
    if (type != StreamConfigurations::kVideo)
        return ACF_OK;
    if (VideoMode* videoMode = StreamModeToVideoMode(mode))
        fPendingVideoMode = videoMode;
    // Applies only when the stream mode goes from 0 straight to 1 and the mode is idle; a 1 that
    // follows a 2 is merely noted. fLastStreamMode is set before the attempt, so a failed start is
    // not repeated until the mode has been 0 again.
    if (fAcquired && fLastStreamMode == 0 && mode == 1 && fPendingVideoMode && !fPendingVideoMode->IsActive())
    {
        // A single frame is to be shown: the mode starts at once.
        fLastStreamMode = 1;
        const ACFRESULT result = StartPendingVideoMode();
        if (ACFFAILED(result))
            return ORVO_LOG_ERR(result, "result");
    }
    else
        fLastStreamMode = mode;
    return ACF_OK;
}

ACFRESULT Device::RegisterStreamForSyncStart(uint32_t type, uint32_t mode)
{
    const ACFRESULT result = fStreams->RegisterToStart(type, mode);
    if (ACFFAILED(result))
        return result;
    fHardwareQueue->SetSingleFrameMode(mode == 1);
    return ACF_OK;
}

ACFRESULT Device::RegisterStreamForStop(uint32_t type)
{
    return fStreams->RegisterToStop(type);
}

ACFRESULT Device::SyncStartRegisteredStreams(uint64_t start, uint64_t* first)
{
    if (!first)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    if (!fAcquired)
        return HWSDK::HWSDK_E_HARDWARE_NOT_AVAILABLE;
    // Noted before the start, so that the undo below covers what was registered then, whatever the
    // start does to the registrations.
    const bool video = fStreams->IsRegisteredToStart(StreamConfigurations::kVideo);
    const bool audio = fStreams->IsRegisteredToStart(StreamConfigurations::kAudio);
    const ACFRESULT result = SyncStartInternal(start, *first);
    // A start counts for all registered streams or for none: if the sound fails after the picture
    // has started, the picture is stopped too. The result of the stop is ignored, so the host sees
    // the error that caused it.
    if (ACFFAILED(result))
    {
        if (video)
            fStreams->RegisterToStop(StreamConfigurations::kVideo);
        if (audio)
            fStreams->RegisterToStop(StreamConfigurations::kAudio);
        StopRegisteredStreams();
    }
    return result;
}

// Video comes first because the queue is handed `first` to fill in, and the sound then starts from
// that frame. A registered stream that is not stopped is passed over.
ACFRESULT Device::SyncStartInternal(uint64_t start, uint64_t& first)
{
    first = 0;
    if (fStreams->IsRegisteredToStart(StreamConfigurations::kVideo) &&
        fStreams->IsStopped(StreamConfigurations::kVideo))
    {
        ACFRESULT result = fStreams->MarkAsStarting(StreamConfigurations::kVideo);
        if (ACFFAILED(result))
            return result;
        result = StartPendingVideoMode();
        if (ACFFAILED(result))
            return result;
        // Set once the pending mode has been started, and cleared again in StopRegisteredStreams.
        // The value depends on whether the host named a start frame or passed 0.
        if (VideoMode* capture = fIsoc->GetCaptureMode())
            capture->SetFlags(start ? 4 : 16);
        fTOFThread->StartVideo();
        result = fHardwareQueue->Start(start, first);
        if (ACFFAILED(result))
            return ORVO_LOG_ERR(result, "result");
    }
    if (fStreams->IsRegisteredToStart(StreamConfigurations::kAudio) &&
        fStreams->IsStopped(StreamConfigurations::kAudio))
    {
        const ACFRESULT result = fStreams->MarkAsStarting(StreamConfigurations::kAudio);
        if (ACFFAILED(result))
            return result;
        // Reached with 0 when only audio starts or the queue named no frame. The host's start is
        // used if there is one; otherwise the sound starts two frames after the last count, e.g.
        // 102 after 100, so that the moment still lies ahead.
        if (first == 0)
            first = start ? start : fTOFThread->GetLastTOFCount() + 2;
        uint64_t hostTime = fTOFThread->TOFCountToHostTime(first);
        // Playback: the picture leaves the card a fraction of a frame late; so does the sound.
        VideoMode* playback = fIsoc->GetPlaybackMode();
        const double delay = static_cast<double>(fDevice->GetVideoOutputPipelineDelay());
        const double fraction = delay - std::floor(delay);
        const double rate = fDevice->GetFrameRate();
        // Only the part below a whole frame is added: a delay of 2.5 frames at 25 frames per
        // second gives 0.5 * 1e9 / 25 = 20,000,000 ns, or 20 ms. Fractions up to 0.01 are ignored,
        // and a rate that is zero, negative or not finite skips the step instead of spoiling the
        // time.
        if (playback && playback->IsActive() && fraction > 0.01 && std::isfinite(rate) && rate > 0)
            hostTime += static_cast<uint64_t>(fraction * 1e9 / rate);
        const ACFRESULT started = fAudio->StartAudio(hostTime);
        if (ACFFAILED(started))
            return ORVO_LOG_ERR(started, "result");
    }
    return ACF_OK;
}

// Both streams are dealt with even if the first one fails. A video error takes precedence in the
// result, and for audio an error from StopAudio takes precedence over one from the marking.
ACFRESULT Device::StopRegisteredStreams()
{
    ACFRESULT videoResult = ACF_OK;
    if (fStreams->IsRegisteredToStop(StreamConfigurations::kVideo))
    {
        // The compressor feeds the queue, so it is stopped first.
        fCompressor->Stop();
        fHardwareQueue->Stop();
        fTOFThread->StopVideo();
        if (VideoMode* capture = fIsoc->GetCaptureMode())
            capture->SetFlags(0);
        videoResult = fStreams->MarkAsStopped(StreamConfigurations::kVideo);
    }
    ACFRESULT audioResult = ACF_OK;
    if (fStreams->IsRegisteredToStop(StreamConfigurations::kAudio))
    {
        audioResult = fAudio->StopAudio();
        const ACFRESULT marked = fStreams->MarkAsStopped(StreamConfigurations::kAudio);
        if (ACFSUCCEEDED(audioResult))
            audioResult = marked;
    }
    return ACFFAILED(videoResult) ? videoResult : audioResult;
}

ACFRESULT Device::LockedToName(IACFString** out)
{
    return HostString(fDevice->GetClockSourceName(), out);
}

// The answer depends on the mode last chosen by ConfigureStream or SendVideo, so the host gets the
// right figure only after choosing one; with none pending it is 1.
ACFRESULT Device::GetStartDelayInFrames(uint32_t* out)
{
    if (!out)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    if (!fPendingVideoMode)
        *out = 1;
    else if (fPendingVideoMode->ModeIsCapture())
        *out = 3;
    else
        *out = static_cast<uint32_t>(fDevice->GetPlaybackStartDelay());
    return ACF_OK;
}

// Type 1 stops the video transfer without touching the stream states. Types 2 and 3 change nothing
// on the card, and for other types status is not written.
ACFRESULT Device::Reset(uint32_t type, uint32_t* status)
{
    if (!status)
        return ACF_E_POINTER;
    switch (type)
    {
    case 1:
        fCompressor->Stop();
        fHardwareQueue->Stop();
        *status = 0;
        return ACF_OK;
    case 2:
    case 3:
        *status = 0x7FFFFFFF;
        return ACF_OK;
    default:
        return ACF_E_NOTIMPL;
    }
}

// ---- starting the card's modes

ACFRESULT Device::StartPendingVideoMode()
{
    if (!fAcquired)
        return HWSDK::HWSDK_E_HARDWARE_NOT_AVAILABLE;
    if (!fPendingVideoMode)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    // With video switched off no mode may go on running. Both format marks are dropped, so the
    // next start that gets through sets its format anew.
    if (!fDevice->IsVideoEnabled())
    {
        if (VideoMode* current = fDevice->GetCurrentVideoMode())
            current->Stop();
        fFormatApplied[0] = fFormatApplied[1] = false;
        return ORVO_LOG_ERR(ACF_E_FAIL, "ACF_E_FAIL");
    }
    VideoMode* current = fDevice->GetCurrentVideoMode();
    // Playback and capture do not run together: if capture is wanted while playback is current,
    // playback is stopped first. The TOF thread goes idle before that, so it does not work on for
    // a mode that is ending.
    if (current && current != fPendingVideoMode)
    {
        fTOFThread->SetMode(TOFThread::kIdle);
        current->Stop();
    }
    // The steps may pause the queue, so every failure and exception resumes it here; otherwise
    // later buffers would wait in a paused queue. Some paths resume twice or without a pause, so
    // Resume must accept calls that match no Pause.
    try
    {
        const ACFRESULT result = StartPendingVideoModeSteps();
        if (ACFFAILED(result))
            fHardwareQueue->Resume();
        return result;
    }
    catch (...)
    {
        fHardwareQueue->Resume();
        return ORVO_LOG_ERR(ACF_E_FAIL, "ACF_E_FAIL");
    }
}

// Runs for every buffer sent, so when the format is unchanged and the mode is active, the format
// change and the start are both skipped.
ACFRESULT Device::StartPendingVideoModeSteps()
{
    VideoMode* mode = fPendingVideoMode;
    const bool capture = mode->ModeIsCapture();
    VideoFormat format = fFormats->GetFormat(capture);
    const double rate = fFormats->GetFrameRate(capture);
    // Worked out afresh on each start, because SendVideo chooses between compressor and queue by
    // it right afterwards.
    fEncodePlayback = (format.GetFlags() & kDeviceSoftwareOnlyFlag) != 0;
    // The converter gets both formats. From here on `format` is the hardware one, since the
    // comparison, the mode and the NTSC test below concern what the card runs.
    if (fEncodePlayback)
    {
        const VideoFormat hardware(format.GetHardwareFormat(fConfig));
        if (capture)
            fHardwareQueue->ConfigureDecompressor(format, hardware);
        else
            fCompressor->SetFormats(format, hardware);
        format = hardware;
    }
    const int direction = capture ? 1 : 0;
    // An equal format in the mode is not enough; the mark must also show that it was applied here
    // and not invalidated since. After playback, then capture, the playback mark is false, so
    // going back to playback sets the format again even if it is the same.
    const bool unchanged =
        fFormatApplied[direction] && mode->GetFormat().Equals(format) && mode->GetFrameRate() == rate;
    if (!unchanged)
    {
        // Thread idle, queue paused and mode stopped come before the new format, so that neither
        // works on frames while it changes. The queue stays paused until one of the Resume calls.
        fTOFThread->SetMode(TOFThread::kIdle);
        fHardwareQueue->Pause();
        mode->Stop();
        mode->SetFormat(format, rate);
        fFormatApplied[direction] = true;
        fFormatApplied[1 - direction] = false;
    }
    // Kept outside the branch above, so that a changed setup reaches the card even when the format
    // compares as equal.
    if (format.IsNTSC())
        fDevice->SetNSTCSetup(fFormats->IsNTSCJapan(capture));
    // True after a format change, which stopped the mode, and also when the mode was stopped
    // elsewhere while its format stayed valid.
    if (!mode->IsActive())
    {
        if (!fDevice->StartVideo(mode))
        {
            fHardwareQueue->Resume();
            return ORVO_LOG_ERR(ACF_E_FAIL, "ACF_E_FAIL");
        }
        fTOFThread->SetMode(capture ? TOFThread::kCapture : TOFThread::kPlayback);
        // Done for the first successful start only: the audio engine is not started before a video
        // mode runs.
        if (fFirstStartPending)
        {
            fFirstStartPending = false;
            fAudio->StartAudioEngine();
            // Without a callback the event waits for one; the start itself succeeded.
            if (fNotification)
                Notify(HWSDK::kEventAudioConfigChanged, HWSDK::kAudioConfigChangedStatus);
            else
                fAudioEventOwed = true;
        }
    }
    fHardwareQueue->Resume();
    return ACF_OK;
}

// ---- video face

ACFRESULT Device::SendVideo(HWSDK::IVideo_Buffer* buffer, bool capture)
{
    if (!buffer)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    if (!fAcquired)
        return HWSDK::HWSDK_E_HARDWARE_NOT_AVAILABLE;
    // Each buffer decides the direction itself and overrides the choice made by ConfigureStream,
    // so a buffer for the other direction switches the card over.
    fPendingVideoMode = capture ? fIsoc->GetCaptureMode() : fIsoc->GetPlaybackMode();
    const ACFRESULT result = StartPendingVideoMode();
    // A card that is not held is an expected state and is returned without a log entry.
    if (result == HWSDK::HWSDK_E_HARDWARE_NOT_AVAILABLE)
        return result;
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    // The start just above refreshed fEncodePlayback, so a format changed since the last buffer
    // already takes the right path. Capture buffers go to the queue in either case, as its
    // decompressor was configured there.
    if (!capture && fEncodePlayback)
        fCompressor->Push(buffer);
    else
        fHardwareQueue->Push(buffer);
    return ACF_OK;
}

ACFRESULT Device::SendVideoToCapture(HWSDK::IVideo_Buffer* buffer)
{
    return SendVideo(buffer, true);
}

ACFRESULT Device::SendVideoToPlayback(HWSDK::IVideo_Buffer* buffer)
{
    return SendVideo(buffer, false);
}

ACFRESULT Device::GetVideoOverrunCount(uint32_t* out)
{
    if (!out)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    *out = fTOFThread->GetOverrunCount();
    return ACF_OK;
}

ACFRESULT Device::GetVideoUnderrunCount(uint32_t* out)
{
    return GetVideoOverrunCount(out);
}

ACFRESULT Device::GetCurrentVideoInputName(IACFString** out)
{
    return HostString(fDevice->GetInputSourceName(), out);
}

ACFRESULT Device::EnumVideoFormat(HWSDK::IVideo_FormatEnumerator** out)
{
    if (!out)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    *out = VideoFormatEnumerator::Create(fFormats);
    if (!*out)
        return ORVO_LOG_ERR(ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY");
    return ACF_OK;
}

// Refused while the video stream is started. The format is only stored in fFormats here; the card
// gets it at the next start, when StartPendingVideoModeSteps reads it back.
ACFRESULT Device::SetFormat(HWSDK::IVideo_BasicFormat* format, bool input)
{
    if (fStreams->IsStarted(StreamConfigurations::kVideo))
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    fFormats->SetFormat(format, input);
    return ACF_OK;
}

ACFRESULT Device::SetInputFormat(HWSDK::IVideo_BasicFormat* format)
{
    return SetFormat(format, true);
}

ACFRESULT Device::SetOutputFormat(HWSDK::IVideo_BasicFormat* format)
{
    return SetFormat(format, false);
}

// ---- audio face

ACFRESULT Device::GetCurrentAudioInputName(IACFString** out)
{
    return HostString(fDevice->GetAudioInputName(), out);
}

ACFRESULT Device::GetInputSignalPresence(uint32_t channel, bool* out)
{
    if (!out)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    *out = ((static_cast<uint32_t>(fInputPresenceMask) >> (channel % 32)) & 1) != 0;
    return ACF_OK;
}

ACFRESULT Device::GetCurrentNumInputChannels(uint32_t* out)
{
    if (!out)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    return fAudio->GetNumInputs(*out);
}

ACFRESULT Device::GetCurrentNumOutputChannels(uint32_t* out)
{
    if (!out)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    return fAudio->GetNumOutputs(*out);
}

ACFRESULT Device::GetMeasuredInputSampleRate(double* out)
{
    if (!out)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    return fAudio->GetSampleRate(*out);
}

ACFRESULT Device::GetCurrentOutputSampleRate(int32_t* out)
{
    if (!out)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    double rate = 0;
    const ACFRESULT result = fAudio->GetSampleRate(rate);
    if (ACFFAILED(result))
        return result;
    *out = 0;
    // The rate must match the table exactly. One that is not listed, such as 32000, still succeeds
    // but leaves 0, which is none of the host values.
    for (const DeviceHostRate& r : kDeviceHostRates)
        if (r.rate == rate)
            *out = r.value;
    return ACF_OK;
}

ACFRESULT Device::EnumSampleRates(HWSDK::IAudio_SampleRateEnumerator** out)
{
    if (!out)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    *out = nullptr;
    *out = SampleRateEnumerator::Create(fDevice->Allow2xSampleRates());
    if (!*out)
        return ORVO_LOG_ERR(ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY");
    return ACF_OK;
}

// Takes only the host values of the table: 18 sets 48000, while 20 matches nothing and fails with
// the rate left as it was.
ACFRESULT Device::SetSampleRate(int32_t value)
{
    for (const DeviceHostRate& r : kDeviceHostRates)
        if (r.value == value)
            return fAudio->SetSampleRate(r.rate);
    return ORVO_LOG_ERR(ACF_E_INVALIDARG, "ACF_E_INVALIDARG");
}

ACFRESULT Device::InitializeCallbacks(HWSDK::IAudio_Callbacks* callbacks)
{
    fAudio->SetCallbacks(callbacks);
    return ACF_OK;
}

// Nothing is enabled and no out value is written unless all three audio queries succeed. Each out
// pointer may be null.
ACFRESULT Device::ConfigureAudioPlayRecordBuffers(uint32_t playEnable, uint32_t* playFramesOut,
                                                  uint32_t playChannels, uint32_t* playChannelsOut,
                                                  uint32_t recordEnable, uint32_t* recordFramesOut,
                                                  uint32_t recordChannels, uint32_t* recordChannelsOut,
                                                  int32_t, uint64_t)
{
    uint32_t outputs = 0, inputs = 0, frames = 0;
    ACFRESULT result = fAudio->GetNumOutputs(outputs);
    if (ACFSUCCEEDED(result))
        result = fAudio->GetNumInputs(inputs);
    if (ACFSUCCEEDED(result))
        result = fAudio->GetBufferSize(frames);
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    // The smallest of the wish, the channels present and the fixed limit wins: 8 asked for with 2
    // outputs gives 2. A cleared enable turns the wish into 0, which is passed on as well, so an
    // earlier setting does not stay in force.
    const uint32_t play = std::min({playEnable ? playChannels : 0u, outputs, kDeviceMaxAudioChannels});
    const uint32_t record = std::min({recordEnable ? recordChannels : 0u, inputs, kDeviceMaxAudioChannels});
    fAudio->EnablePlayback(play);
    fAudio->EnableCapture(record);
    // One buffer size serves both directions.
    if (playFramesOut)
        *playFramesOut = frames;
    if (recordFramesOut)
        *recordFramesOut = frames;
    if (playChannelsOut)
        *playChannelsOut = play;
    if (recordChannelsOut)
        *recordChannelsOut = record;
    return ACF_OK;
}

ACFRESULT Device::StartPlayRecCallbacks()
{
    return fAudio->StartCallbacks(false);
}

ACFRESULT Device::StopPlayRecCallbacks()
{
    return fAudio->StopCallbacks();
}

// No counters are kept here; every pointer that is given receives 0.
ACFRESULT Device::GetEventCounters(uint32_t* first, uint32_t* second, uint32_t* third)
{
    for (uint32_t* out : {first, second, third})
        if (out)
            *out = 0;
    return ACF_OK;
}

ACFRESULT Device::GetPosition(uint64_t* out)
{
    if (!out)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    *out = fAudio->GetPosition();
    return ACF_OK;
}

ACFRESULT Device::GetMeterValues(uint32_t* inputMeters, uint32_t* outputMeters)
{
    if (!inputMeters || !outputMeters)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    fAudio->GetMeters(inputMeters, outputMeters);
    return ACF_OK;
}

// Fixed answers that are not asked of the card; pointers the host leaves null are skipped.
ACFRESULT Device::GetPassthroughCapabilities(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e,
                                             double* f)
{
    for (uint32_t* out : {a, b, c, d})
        if (out)
            *out = 1;
    if (e)
        *e = 0;
    if (f)
        *f = 4.0;
    return ACF_OK;
}

ACFRESULT Device::SetPassthroughLatency(uint32_t on, uint32_t)
{
    return fAudio->SetPassthroughLatency(on != 0);
}

// The counts are cut to the channels cached by CacheAudioParameters: 16 inputs asked for with 8
// present passes 8, so no gains are set for channels that do not exist.
ACFRESULT Device::SetPassthroughMixerGains(const HWSDK::PassthroughGains* gains, uint32_t inputs,
                                           uint32_t outputs)
{
    if (!gains)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    return fAudio->SetPassthroughMixerGains(*gains, std::min(inputs, fNumInputs),
                                            std::min(outputs, fNumOutputs));
}

ACFRESULT Device::GetPassthroughMixer(HWSDK::PassthroughGains* gains, uint32_t inputs, uint32_t outputs,
                                      uint32_t* inputsOut, uint32_t* outputsOut, uint32_t* other)
{
    if (!gains)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    fAudio->GetPassthroughMixerGains(*gains, inputs, outputs);
    if (inputsOut)
        *inputsOut = inputs;
    if (outputsOut)
        *outputsOut = outputs;
    if (other)
        *other = 0;
    return ACF_OK;
}

ACFRESULT Device::SetMasterMute(bool)
{
    return ACF_E_NOTIMPL;
}

// The bool is not written, so the caller has to go by the result.
ACFRESULT Device::GetMasterMute(bool*)
{
    return ACF_E_NOTIMPL;
}

ACFRESULT Device::SetOutputMute(uint32_t, bool)
{
    return ACF_E_NOTIMPL;
}

ACFRESULT Device::GetOutputMute(uint32_t, bool*)
{
    return ACF_E_NOTIMPL;
}

// ---- audio input names

ACFRESULT Device::GetInputCount(uint32_t* out)
{
    // The audio device as a whole counts as one input. An empty name means no input, which agrees
    // with the end of enumeration in NextInputName.
    if (!out)
        return ACF_E_POINTER;
    *out = fAudio->GetAudioDeviceName().empty() ? 0 : 1;
    return ACF_OK;
}

ACFRESULT Device::NextInputName(IACFString** out)
{
    if (!out)
        return ACF_OK;
    const UString name = fAudio->GetAudioDeviceName();
    if (name.empty())
        return HWSDK::HWSDK_E_END_OF_ENUMERATION;
    return HostString(name, out);
}

// ---- capabilities face

ACFRESULT Device::DetermineCapabilities(uint32_t type, bool* out)
{
    // The result tells whether the type is known, 1 or 0, and neither is a failure code. Types 1
    // to 13 are known: type 5 returns 1 with true, type 7 returns 1 with false, and type 14
    // returns 0 with false. A null out still gets this result.
    if (out)
        *out = false;
    if (type == 0 || type >= 14)
        return 0;
    if (out)
        *out = !(type == 3 || type == 7 || type == 8);
    return 1;
}

// For signed numbers type 1 alone has a value; any other type clears out and returns 0.
ACFRESULT Device::DetermineCapabilities(uint32_t type, int32_t* out)
{
    if (out)
        *out = 0;
    if (type != 1)
        return 0;
    if (out)
        *out = 16;
    return 1;
}

// No type has an unsigned value, but out is cleared so that the caller does not read an old one.
ACFRESULT Device::DetermineCapabilities(uint32_t, uint32_t* out)
{
    if (out)
        *out = 0;
    return 0;
}

ACFRESULT Device::DetermineCapabilities(uint32_t, IACFString** out)
{
    if (out)
        *out = nullptr;
    return 0;
}

// ---- check face

ACFRESULT Device::EnumVersionedResources(HWSDK::IHw_VersionedResourceEnumerator** out)
{
    if (!out)
        return ORVO_LOG_ERR(ACF_E_INVALIDARG, "ACF_E_INVALIDARG");
    *out = nullptr;
    VersionedResourceEnumerator* list = VersionedResourceEnumerator::Create();
    if (!list)
        return ORVO_LOG_ERR(ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY");
    ACFRESULT result = list->Init(fFactory, fDevice.get(), fAudio->GetBankEnableAPI(), fAcquired);
    if (ACFSUCCEEDED(result))
        result =
            list->QueryInterface(HWSDK::IID_IHw_VersionedResourceEnumerator, reinterpret_cast<void**>(out));
    // Gives back the reference from Create. On success the one added by QueryInterface keeps the
    // list alive for the caller; on failure the list goes here.
    list->Release();
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    return ACF_OK;
}

// Runs no test and does not write the text pointer, so the caller must not expect a string.
ACFRESULT Device::SystemCheck(uint32_t* status, IACFString**)
{
    if (!status)
        return ACF_E_POINTER;
    *status = 0x7FFFFFFF;
    return ACF_OK;
}

// ---- sharing face

bool Device::CanHardwareBeShared()
{
    return true;
}

// Can be repeated, since a card already held returns at once. It serves both the set-up, where
// audio and callback do not exist yet, and the host's later calls.
ACFRESULT Device::AcquireHardware()
{
    if (fAcquired)
        return ACF_OK;
    if (!fDevice->IsHWAvailable() || !fDevice->AcquireHardware())
        return ORVO_LOG_ERR(HWSDK::HWSDK_E_HARDWARE_NOT_AVAILABLE, "HWSDK_E_HARDWARE_NOT_AVAILABLE");
    fAcquired = true;
    if (const kern_return_t err = fDevice->DisableTimeCodeQueryDelay(); err != 0)
    {
        ORVO_LOG_ERR(err, "err");
        return ACF_E_FAIL;
    }
    // Settings may have changed while the card was released, so they are compared now. fAcquired
    // must already be true, or ConfigChanged would take its branch for a released card.
    if (fReacquireAfterRelease)
        ConfigChanged();
    // Without a callback the thread stays stopped, and SetNotificationCallback starts it later.
    if (fNotification)
    {
        const ACFRESULT result = fTOFThread->Start(fNotification, fHardwareQueue.get());
        if (ACFFAILED(result))
            return ORVO_LOG_ERR(result, "result");
    }
    return ACF_OK;
}

ACFRESULT Device::ReleaseHardware()
{
    if (fAcquired)
    {
        // StopRegisteredStreams acts only on registered streams, so the running ones are
        // registered first. Streams, then thread, then card: nothing may still use the hardware
        // when it is given up.
        if (fStreams->IsStarted(StreamConfigurations::kVideo))
            fStreams->RegisterToStop(StreamConfigurations::kVideo);
        if (fStreams->IsStarted(StreamConfigurations::kAudio))
            fStreams->RegisterToStop(StreamConfigurations::kAudio);
        StopRegisteredStreams();
        fTOFThread->Stop();
        fDevice->ReleaseHardware();
        // A mode has to be chosen again by ConfigureStream or SendVideo after the card is taken
        // back; a start without one fails with ACF_E_UNEXPECTED.
        fPendingVideoMode = nullptr;
        fReacquireAfterRelease = true;
    }
    fAcquired = false;
    return ACF_OK;
}

// ---- changes from the card

void Device::CacheAudioParameters()
{
    // The snapshot that DidAudioConfigChange compares with. A channel count that cannot be read
    // keeps its former value.
    fBankSettings = fDevice->GetAudioBankSettings();
    fInputPresenceMask = fDevice->GetInputPresenceMask();
    uint32_t count = 0;
    if (ACFSUCCEEDED(fAudio->GetNumInputs(count)))
        fNumInputs = count;
    if (ACFSUCCEEDED(fAudio->GetNumOutputs(count)))
        fNumOutputs = count;
}

// A channel count that cannot be read is taken as unchanged, so a failed query alone does not stop
// the sound or raise an event.
bool Device::DidAudioConfigChange()
{
    if (fDevice->GetAudioBankSettings() != fBankSettings ||
        fDevice->GetInputPresenceMask() != fInputPresenceMask)
        return true;
    uint32_t count = 0;
    if (ACFSUCCEEDED(fAudio->GetNumInputs(count)) && count != fNumInputs)
        return true;
    if (ACFSUCCEEDED(fAudio->GetNumOutputs(count)) && count != fNumOutputs)
        return true;
    return false;
}

void Device::ConfigChanged()
{
    if (!fAudio)
        return; // still starting up
    if (!fAcquired)
    {
        // Released earlier: the banks chosen meanwhile are applied, so that they are in place when
        // the hardware comes back.
        if (fReacquireAfterRelease && fDevice->GetAudioBankSettings() != fBankSettings)
        {
            fAudio->ApplyBankSettings();
            CacheAudioParameters();
        }
        return;
    }
    fFormats->ConfigChanged();
    if (DidAudioConfigChange())
    {
        // The sound stops before the banks are switched. The cache is renewed before the event, so
        // a host that asks for the signal presence from within its callback already gets the new
        // mask.
        fAudio->StopAudio();
        fAudio->ApplyBankSettings();
        CacheAudioParameters();
        Notify(HWSDK::kEventAudioConfigChanged, HWSDK::kAudioConfigChangedStatus);
        fAudio->RefreshMixerSettings();
    }
    // With video off, the formats no longer count as applied, and the next start sets them again
    // even if they compare as equal.
    if (!fDevice->IsVideoEnabled())
        fFormatApplied[0] = fFormatApplied[1] = false;
    CheckSyncState(false);
}

// Looks only at signal presence and sync lock, leaving formats and banks to ConfigChanged. The
// mask is stored before the event, so GetInputSignalPresence answers with the new state and a
// later ConfigChanged does not take the same change for a new one.
void Device::StatusChanged()
{
    const uint16_t presence = fDevice->GetInputPresenceMask();
    if (presence != fInputPresenceMask)
    {
        fInputPresenceMask = presence;
        Notify(HWSDK::kEventAudioConfigChanged, HWSDK::kAudioConfigChangedStatus);
    }
    CheckSyncState(false);
}
} // namespace AvidPlugIn
