/*
 * Runs the shared part of a streaming engine: who holds it, which mode is active and how frames go
 * back. A start goes from VideoMode::StartMode through SetMode, which claims fActiveMode and sets
 * the audio mode, to the kind's StartIsoc. ReleaseMode stops the stream first and then clears the
 * claim. Handles count through Retain and Release, and the last one to go deletes the engine. An
 * AutoFrame returns its frame through the mode's ReleaseFrame.
 */
#include "lib/VideoIsoc.h"

#include "UI/Mutex.h"
#include "lib/OrvoVideoCoreAudioDevice.h"

#include <cstring>

namespace
{
constexpr long kOffline = -200;
} // namespace

// ---- engine

VideoIsoc::VideoIsoc(VideoConfigPtr config, unsigned long priority)
    : fAudio(new OrvoVideoCoreAudioDevice(config)), fConfig(config), fPriority(priority)
{
    fLock.Reset();
    if (fConfig)
    {
        // The derived engine is not built yet, so a mode's constructor may keep the reference to
        // *this but must not call the engine's pure virtual operations.
        fPlaybackMode = fConfig->GetService().CreatePlaybackMode(*this);
        fCaptureMode = fConfig->GetService().CreateCaptureMode(*this);
    }
}

VideoIsoc::~VideoIsoc()
{
    {
        Zorbine::GlobalMutexLocker hold("~VideoIsoc");
        if (fConfig)
            fConfig->SetCurIsocPriority(0);
    }
    // The derived destructor has stopped the modes while the engine was whole. From here on the
    // engine's own operations are gone, so a mode's destructor must not reach them.
    fActiveMode.store(nullptr);
    delete fCaptureMode;
    fCaptureMode = nullptr;
    delete fPlaybackMode;
    fPlaybackMode = nullptr;
    fConfig = VideoConfigPtr();
    delete fAudio;
}

void VideoIsoc::SetAudioDevice(OrvoVideoCoreAudioDevice* audio)
{
    // Setting the device already held must not delete it. SetMode and ReleaseMode use fAudio
    // without a null test, so a replacement has to be a real object.
    if (audio == fAudio)
        return;
    delete fAudio;
    fAudio = audio;
}

void VideoIsoc::ReleaseHW()
{
    TearDownVideoIsoc();
    Zorbine::GlobalMutexLocker hold("VideoIsoc::ReleaseHW");
    ReleaseHWHook();
    if (fConfig)
        fConfig->SetCurIsocPriority(0);
    // Cleared last, so the acquired flag still stands while the modes stop and the hook runs.
    fHWAcquired.store(false);
}

bool VideoIsoc::IsOnline()
{
    return fHWAcquired.load() && fConfig && fConfig->IsHWAvailable();
}

unsigned long VideoIsoc::Retain()
{
    return ++fHolders;
}

unsigned long VideoIsoc::Release()
{
    return --fHolders;
}

VideoMode* VideoIsoc::GetPlaybackMode()
{
    return fPlaybackMode;
}

VideoMode* VideoIsoc::GetCaptureMode()
{
    return fCaptureMode;
}

bool VideoIsoc::SetModeHook()
{
    return true;
}

void VideoIsoc::ReleaseModeHook() {}
void VideoIsoc::ReturnToConversionMode() {}
void VideoIsoc::ReleaseHWHook() {}

bool VideoIsoc::SetMode(VideoMode* mode)
{
    VideoMode* active = fActiveMode.load();
    // The holder may claim again; a different mode gets false until ReleaseMode has cleared the
    // claim.
    if (active && active != mode)
        return false;
    if (!IsOnline())
        throw kOffline;
    fActiveMode.store(mode);
    const OrvoCoreAudio::VideoMode audioMode = mode == fCaptureMode    ? OrvoCoreAudio::kVideoModeCapture
                                               : mode == fPlaybackMode ? OrvoCoreAudio::kVideoModePlayback
                                                                       : OrvoCoreAudio::kVideoModeNone;
    fAudio->SetVideoMode(audioMode);
    return SetModeHook();
}

void VideoIsoc::ReleaseMode(VideoMode* mode)
{
    // Only the holder gets past this test. ~VideoMode calls here too, and during ~VideoIsoc the
    // null fActiveMode makes it return before the pure virtual StopIsoc.
    if (!mode || fActiveMode.load() != mode)
        return;
    StopIsoc();
    fActiveMode.store(nullptr);
    ReleaseModeHook();
    fAudio->SetVideoMode(OrvoCoreAudio::kVideoModeNone);
}

void VideoIsoc::TearDownVideoIsoc()
{
    if (fCaptureMode)
        fCaptureMode->Stop();
    if (fPlaybackMode)
        fPlaybackMode->Stop();
    if (!fConversionAllowed.load())
        ReturnToConversionMode();
}

bool VideoIsoc::HasGenLock()
{
    return fConfig && (fConfig->GetLastStatus() & VideoConfig::kStatusGenlock) != 0;
}

void VideoIsoc::GetTCOffset(TCOffset& offset)
{
    if (fConfig)
        fConfig->GetTCOffset(offset);
}

// ---- handle

VideoIsocPtr::VideoIsocPtr(VideoIsoc* isoc) : fIsoc(isoc)
{
    if (fIsoc)
        fIsoc->Retain();
}

VideoIsocPtr::VideoIsocPtr(const VideoIsocPtr& other) : VideoIsocPtr(other.fIsoc) {}

VideoIsocPtr& VideoIsocPtr::operator=(VideoIsoc* isoc)
{
    // Without this test, Drop could delete the engine that is about to be stored again.
    if (isoc == fIsoc)
        return *this;
    Drop();
    fIsoc = isoc;
    if (fIsoc)
        fIsoc->Retain();
    return *this;
}

VideoIsocPtr& VideoIsocPtr::operator=(const VideoIsocPtr& other)
{
    return *this = other.fIsoc;
}

VideoIsocPtr::~VideoIsocPtr()
{
    Drop();
}

void VideoIsocPtr::Drop()
{
    VideoIsoc* isoc = fIsoc;
    fIsoc = nullptr;
    // fHolders starts at 1 before a handle exists: the first handle makes it 2, a second 3.
    // Dropping them gives 2 and then 1, and 1 means no handle is left.
    if (isoc && isoc->Release() < 2)
        delete isoc;
}

// ---- frames

VideoFrame::VideoFrame(const VideoFormat& format) : VideoFormat(format) {}

// The format part deletes its own impl; the frame deletes nothing of it.
VideoFrame::~VideoFrame() = default;

void VideoFrame::WriteToBuffer(void* dst, unsigned long dstSize, int, bool, int)
{
    const unsigned long bytes = BytesPerFrame();
    if (!dst || !fPictureData || dstSize == 0 || dstSize < bytes)
        return;
    std::memcpy(dst, fPictureData, bytes);
}

void VideoFrame::WriteVANCCaption(unsigned char, unsigned char, unsigned char, unsigned char*) {}

// ---- modes

VideoMode::~VideoMode()
{
    fIsoc.ReleaseMode(this);
}

bool VideoMode::InsertingPulldown()
{
    return false;
}

bool VideoMode::ReleaseFrame(VideoFrame* frame, bool release, unsigned long long* hostTime)
{
    // Read while the caller still holds the frame, before the mode takes it back.
    if (hostTime && frame)
        *hostTime = frame->fHostTime;
    return ReleaseFrame(frame, release);
}

bool VideoMode::StartMode(VideoIsoc::StartFlags flags)
{
    Zorbine::GlobalMutexLocker hold("VideoMode::Start");
    if (!fIsoc.SetMode(this))
        return false;
    if (!fIsoc.StartIsoc(flags))
        return false;
    return IsActive();
}

VideoMode::AutoFrame::~AutoFrame()
{
    Submit(nullptr);
}

bool VideoMode::AutoFrame::Submit(unsigned long long* hostTime)
{
    if (hostTime)
        *hostTime = 0;
    if (!mode || !frame)
        return submitted;
    if (submitted)
        return true;
    if (mode->ReleaseFrame(frame, release, hostTime))
    {
        submitted = true;
        return true;
    }
    // A refused frame is forgotten, so neither a second Submit nor the destructor offers it again.
    frame = nullptr;
    return false;
}
