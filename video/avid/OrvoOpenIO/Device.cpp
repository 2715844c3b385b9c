#include "Device.h"

#include "Enumerators.h"
#include "ErrorHelper.h"
#include "Formats.h"
#include "HardwareQueue.h"
#include "PlaybackCompressor.h"
#include "TOFThread.h"
#include "lib/VideoIsoc.h"
#include "lib/VideoService.h"

#include <cmath>
#include <new>

namespace AvidPlugIn
{
namespace
{
constexpr unsigned long kDeviceSoftwareOnlyFlag = 0x400;
constexpr uint32_t kControlHintsA = 0xB00000;
constexpr uint32_t kControlHintsB = 0x7070;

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

ACFRESULT Device::Acquire(const VideoService& service, HWcommon::IHw_Instance* instance,
                          IACFComponentFactory* factory, HWSDK::IHw_Control** out)
{
    if (!instance || !factory || !out)
        return ACF_E_POINTER;
    *out = nullptr;
    Device* device = new (std::nothrow) Device(instance, factory);
    if (!device)
        return ACF_E_OUTOFMEMORY;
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

Device::Device(HWcommon::IHw_Instance* instance, IACFComponentFactory* factory)
    : fFactory(factory), fInstance(instance)
{
    fFactory->AddRef();
    fInstance->AddRef();
}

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
    fTOFThread.reset();
    if (fFormats)
        fFormats->Release();
    fInstance->Release();
    fStreams.reset();
    fDevice.reset();
    if (fTOFParams)
        fTOFParams->Release();
    if (fNotification)
        fNotification->Release();
    fFactory->Release();
}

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
    if (ACFFAILED(result) || !params)
        return ORVO_LOG_ERR(ACFFAILED(result) ? result : ACF_E_POINTER, "result");
    fTOFParams = static_cast<HWSDK::INotifyParams_TOFCallback*>(params);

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

    result = AcquireHardware();
    if (ACFFAILED(result) && result != HWSDK::HWSDK_E_HARDWARE_NOT_AVAILABLE)
        return ORVO_LOG_ERR(result, "result");
    fBankSettings = fDevice->GetAudioBankSettings();
    fInputPresenceMask = fDevice->GetInputPresenceMask();
    return ACF_OK;
}

// ---- unknown

ACFRESULT Device::QueryInterface(const acfUID& iid, void** out)
{
    if (!out)
        return ACF_E_POINTER;
    *out = nullptr;
    if (iid == HWSDK::IID_IHw_Control || iid == IID_IACFUnknown)
        *out = static_cast<HWSDK::IHw_Control*>(this);
    else if (iid == HWSDK::IID_IVideo_Stream)
        *out = static_cast<HWSDK::IVideo_Stream*>(this);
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

uint32_t Device::AddRef()
{
    return fRefCount.fetch_add(1) + 1;
}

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
    if (fNotification)
        fNotification->Notify(event, status, nullptr);
}

void Device::CheckSyncState(bool force)
{
    const bool locked = fDevice->IsLockedToExternalSync();
    const bool changed = locked != fLockedToExternalSync;
    fLockedToExternalSync = locked;
    if (changed || force)
        Notify(locked ? HWSDK::kEventLockedToSync : HWSDK::kEventNotLockedToSync, ACF_OK);
}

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

ACFRESULT Device::GetHardwareCapabilities(HWSDK::IHw_Capabilities** out)
{
    if (!out)
        return ACF_E_POINTER;
    return QueryInterface(HWSDK::IID_IHw_Capabilities, reinterpret_cast<void**>(out));
}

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

ACFRESULT Device::ConfigureStream(uint32_t type, uint32_t mode)
{
    if (type != StreamConfigurations::kVideo)
        return ACF_OK;
    if (VideoMode* videoMode = StreamModeToVideoMode(mode))
        fPendingVideoMode = videoMode;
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
    const bool video = fStreams->IsRegisteredToStart(StreamConfigurations::kVideo);
    const bool audio = fStreams->IsRegisteredToStart(StreamConfigurations::kAudio);
    const ACFRESULT result = SyncStartInternal(start, *first);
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
        if (first == 0)
            first = start ? start : fTOFThread->GetLastTOFCount() + 2;
    }
    return ACF_OK;
}

ACFRESULT Device::StopRegisteredStreams()
{
    ACFRESULT videoResult = ACF_OK;
    if (fStreams->IsRegisteredToStop(StreamConfigurations::kVideo))
    {
        fCompressor->Stop();
        fHardwareQueue->Stop();
        fTOFThread->StopVideo();
        if (VideoMode* capture = fIsoc->GetCaptureMode())
            capture->SetFlags(0);
        videoResult = fStreams->MarkAsStopped(StreamConfigurations::kVideo);
    }
    ACFRESULT audioResult = ACF_OK;
    if (fStreams->IsRegisteredToStop(StreamConfigurations::kAudio))
        audioResult = fStreams->MarkAsStopped(StreamConfigurations::kAudio);
    return ACFFAILED(videoResult) ? videoResult : audioResult;
}

ACFRESULT Device::LockedToName(IACFString** out)
{
    return HostString(fDevice->GetClockSourceName(), out);
}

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
    if (!fDevice->IsVideoEnabled())
    {
        if (VideoMode* current = fDevice->GetCurrentVideoMode())
            current->Stop();
        fFormatApplied[0] = fFormatApplied[1] = false;
        return ORVO_LOG_ERR(ACF_E_FAIL, "ACF_E_FAIL");
    }
    VideoMode* current = fDevice->GetCurrentVideoMode();
    if (current && current != fPendingVideoMode)
    {
        fTOFThread->SetMode(TOFThread::kIdle);
        current->Stop();
    }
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

ACFRESULT Device::StartPendingVideoModeSteps()
{
    VideoMode* mode = fPendingVideoMode;
    const bool capture = mode->ModeIsCapture();
    VideoFormat format = fFormats->GetFormat(capture);
    const double rate = fFormats->GetFrameRate(capture);
    fEncodePlayback = (format.GetFlags() & kDeviceSoftwareOnlyFlag) != 0;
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
    const bool unchanged =
        fFormatApplied[direction] && mode->GetFormat().Equals(format) && mode->GetFrameRate() == rate;
    if (!unchanged)
    {
        fTOFThread->SetMode(TOFThread::kIdle);
        fHardwareQueue->Pause();
        mode->Stop();
        mode->SetFormat(format, rate);
        fFormatApplied[direction] = true;
        fFormatApplied[1 - direction] = false;
    }
    if (format.IsNTSC())
        fDevice->SetNSTCSetup(fFormats->IsNTSCJapan(capture));
    if (!mode->IsActive())
    {
        if (!fDevice->StartVideo(mode))
        {
            fHardwareQueue->Resume();
            return ORVO_LOG_ERR(ACF_E_FAIL, "ACF_E_FAIL");
        }
        fTOFThread->SetMode(capture ? TOFThread::kCapture : TOFThread::kPlayback);
        if (fFirstStartPending)
        {
            fFirstStartPending = false;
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
    fPendingVideoMode = capture ? fIsoc->GetCaptureMode() : fIsoc->GetPlaybackMode();
    const ACFRESULT result = StartPendingVideoMode();
    if (result == HWSDK::HWSDK_E_HARDWARE_NOT_AVAILABLE)
        return result;
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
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

// ---- capabilities face

ACFRESULT Device::DetermineCapabilities(uint32_t type, bool* out)
{
    if (out)
        *out = false;
    if (type == 0 || type >= 14)
        return 0;
    if (out)
        *out = !(type == 3 || type == 7 || type == 8);
    return 1;
}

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
    // No audio options interface here: the audio driver's version is not listed.
    ACFRESULT result = list->Init(fFactory, fDevice.get(), nullptr, fAcquired);
    if (ACFSUCCEEDED(result))
        result =
            list->QueryInterface(HWSDK::IID_IHw_VersionedResourceEnumerator, reinterpret_cast<void**>(out));
    list->Release();
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    return ACF_OK;
}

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
    if (fReacquireAfterRelease)
        ConfigChanged();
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
        if (fStreams->IsStarted(StreamConfigurations::kVideo))
            fStreams->RegisterToStop(StreamConfigurations::kVideo);
        if (fStreams->IsStarted(StreamConfigurations::kAudio))
            fStreams->RegisterToStop(StreamConfigurations::kAudio);
        StopRegisteredStreams();
        fTOFThread->Stop();
        fDevice->ReleaseHardware();
        fPendingVideoMode = nullptr;
        fReacquireAfterRelease = true;
    }
    fAcquired = false;
    return ACF_OK;
}

// ---- changes from the card

void Device::ConfigChanged()
{
    if (!fAcquired)
        return;
    fFormats->ConfigChanged();
    const unsigned long banks = fDevice->GetAudioBankSettings();
    const uint16_t presence = fDevice->GetInputPresenceMask();
    if (banks != fBankSettings || presence != fInputPresenceMask)
    {
        fBankSettings = banks;
        fInputPresenceMask = presence;
        Notify(HWSDK::kEventAudioConfigChanged, HWSDK::kAudioConfigChangedStatus);
    }
    if (!fDevice->IsVideoEnabled())
        fFormatApplied[0] = fFormatApplied[1] = false;
    CheckSyncState(false);
}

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
