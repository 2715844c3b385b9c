#pragma once
// A device's streaming engine (VideoIsoc), shared by counted VideoIsocPtr handles, which owns one
// capture and one playback VideoMode and lets at most one run at a time; the modes hand out
// VideoFrames in AutoFrames and take them back. Mode starts, stops, hardware release and engine
// destruction run under Zorbine::GlobalMutex.
#include "UI/RemoveLock.h"
#include "lib/VideoConfig.h"
#include "lib/VideoFormat.h"

#include <atomic>
#include <memory>

class OrvoVideoCoreAudioDevice;
class VideoMode;

class VideoIsoc
{
public:
    // Bit 0: wait for genlock before video starts; bit 2: send no messages to the setup applications.
    typedef unsigned long StartFlags;
    static constexpr StartFlags kWaitForGenlock = 0x1;
    static constexpr StartFlags kNoSetupMessages = 0x4;
    // 0 none; 1 to 4 recorded by a failed start.
    typedef unsigned long StartError;

    virtual ~VideoIsoc();
    VideoIsoc(const VideoIsoc&) = delete;
    VideoIsoc& operator=(const VideoIsoc&) = delete;

    virtual bool AcquireHW() = 0;
    virtual void ReleaseHW();
    virtual bool IsOnline();
    virtual unsigned long Retain();
    virtual unsigned long Release();
    virtual VideoMode* GetPlaybackMode();
    virtual VideoMode* GetCaptureMode();
    virtual bool StartIsoc(StartFlags flags) = 0;
    virtual void StopIsoc() = 0;
    virtual unsigned long long TimestampToHostTime(unsigned long long timestamp) = 0;
    virtual bool SetModeHook();
    virtual void ReleaseModeHook();
    virtual void ReturnToConversionMode();
    virtual void ReleaseHWHook();

    // False while another mode holds the engine; throws a long -200 when the engine is offline.
    bool SetMode(VideoMode* mode);
    void ReleaseMode(VideoMode* mode);
    void TearDownVideoIsoc();
    bool HasGenLock();
    void SetStartError(StartError error) { fStartError.store(error); }
    StartError GetStartError() const { return fStartError.load(); }
    void AllowConversionMode(bool allow) { fConversionAllowed.store(allow); }
    void GetTCOffset(TCOffset& offset);

    VideoConfigPtr GetConfig() const { return fConfig; }
    VideoMode* GetActiveMode() const { return fActiveMode.load(); }
    OrvoVideoCoreAudioDevice* GetAudioDevice() const { return fAudio; }
    unsigned long GetPriority() const { return fPriority; }

protected:
    // Builds the fields and then the playback and capture modes through the config's service.
    VideoIsoc(VideoConfigPtr config, unsigned long priority);
    // For the kinds' AcquireHW: replaces the audio partner (takes ownership).
    void SetAudioDevice(OrvoVideoCoreAudioDevice* audio);
    void SetHWAcquired(bool acquired) { fHWAcquired.store(acquired); }
    bool IsHWAcquired() const { return fHWAcquired.load(); }

private:
    OrvoVideoCoreAudioDevice* fAudio; // owned
    VideoConfigPtr fConfig;
    std::atomic<VideoMode*> fActiveMode{nullptr};
    VideoMode* fPlaybackMode = nullptr; // owned
    VideoMode* fCaptureMode = nullptr;  // owned
    Zorbine::RemoveLock fLock;
    std::atomic<unsigned long> fHolders{1};
    unsigned long fPriority;
    std::atomic<bool> fHWAcquired{false};
    std::atomic<StartError> fStartError{0};
    std::atomic<bool> fConversionAllowed{true};
};

class VideoIsocPtr
{
public:
    VideoIsocPtr() = default;
    VideoIsocPtr(VideoIsoc* isoc);
    VideoIsocPtr(const VideoIsocPtr& other);
    VideoIsocPtr& operator=(VideoIsoc* isoc);
    VideoIsocPtr& operator=(const VideoIsocPtr& other);
    virtual ~VideoIsocPtr();

    VideoIsoc* get() const { return fIsoc; }
    VideoIsoc* operator->() const { return fIsoc; }
    explicit operator bool() const { return fIsoc != nullptr; }

private:
    void Drop();
    VideoIsoc* fIsoc = nullptr;
};

// A frame: answers its format's accessors. Only VideoFormat deletes the format's impl.
class VideoFrame : public VideoFormat
{
public:
    ~VideoFrame() override;
    // Copies BytesPerFrame() bytes of picture data when dst, the data and dstSize all exist and
    // dstSize is at least that; otherwise nothing.
    virtual void WriteToBuffer(void* dst, unsigned long dstSize, int width, bool flag, int extra);
    virtual void ReadFromBuffer(void* src, unsigned long srcSize, int extra) = 0;
    virtual void WriteVANCCaption(unsigned char, unsigned char, unsigned char, unsigned char*);

    unsigned char* fBufferStart = nullptr;
    unsigned char* fPictureData = nullptr;
    unsigned long long fHostTime = 0;
    uint32_t fTimecode = 0;
    unsigned long long fTimecodeTimestamp = 0;
    unsigned char fFlag = 0;

protected:
    explicit VideoFrame(const VideoFormat& format);
};

class VideoMode
{
public:
    // A frame lent by a mode; handed back once (at the latest when destroyed).
    struct AutoFrame
    {
        AutoFrame(VideoMode* m, VideoFrame* f) : mode(m), frame(f) {}
        ~AutoFrame();
        AutoFrame(const AutoFrame&) = delete;
        AutoFrame& operator=(const AutoFrame&) = delete;
        bool Submit(unsigned long long* hostTime);

        VideoMode* mode;
        VideoFrame* frame;
        bool submitted = false;
        bool release = false;
        uint32_t framesWaiting = 0;
    };

    virtual void SetFormat(const VideoFormat& format, double frameRate) = 0;
    virtual VideoFormat GetFormat() = 0;
    virtual double GetFrameRate() = 0;
    virtual unsigned long GetLatency() = 0;
    virtual unsigned long GetQueueDepth() = 0;
    virtual bool Start(VideoIsoc::StartFlags flags) = 0;
    virtual void Stop() = 0;
    virtual bool WantsRestart() = 0;
    virtual bool IsActive() = 0;
    virtual void SetFlags(unsigned long flags) = 0;
    virtual unsigned long GetFlags() = 0;
    virtual unsigned long FramesQueued() = 0;
    virtual std::unique_ptr<AutoFrame> GetFrame() = 0;
    virtual bool ModeIsCapture() = 0;
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    virtual bool InsertingPulldown();
    // Gives the engine back when this mode holds it. The derived destructors stop the mode first.
    virtual ~VideoMode();
    virtual bool ReleaseFrame(VideoFrame* frame, bool release, unsigned long long* hostTime);
    virtual bool ReleaseFrame(VideoFrame* frame, bool release) = 0;

    VideoIsoc& GetIsoc() const { return fIsoc; }

protected:
    explicit VideoMode(VideoIsoc& isoc) : fIsoc(isoc) {}
    // The start every mode makes, under Zorbine::GlobalMutex: take the engine, start it, and answer
    // whether the mode is then active.
    bool StartMode(VideoIsoc::StartFlags flags);

private:
    VideoIsoc& fIsoc;
};
