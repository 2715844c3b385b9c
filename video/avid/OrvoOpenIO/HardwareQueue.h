#pragma once
// Moves video between the host's buffers and the card, one frame per top-of-frame tick: the worker
// takes the oldest host buffer, gets the next frame of the card's current mode, copies the frame
// into the buffer (capture) or the buffer into the frame (playback), submits the frame, and
// completes the buffer. Without genlock or hardware frames a software path keeps the host's clock
// running (black capture frames, playback frames completed unseen). Captured DV frames are decoded
// here; playback frames that need encoding arrive encoded from the compressor.
//
// Threads: the worker holds the queue's lock while processing and lets it go only while waiting;
// Push, TOFCallback, Pause, Resume and Start take the same lock. The worker calls into the
// top-of-frame thread (device lock) with the queue's lock held, never the other way round.
#include "BufferQueue.h"
#include "CodecFrontEnd/ZorbineCodec.h"
#include "CompressionSettings.h"
#include "TOFThread.h"

#include <cstdint>

class VideoFormat;
class VideoFrame;
class VideoMode;

namespace AvidPlugIn
{
class OrvoDevice;

class HardwareQueue : public BufferQueue, public CompressionSettings::Client, public TOFThread::Client
{
public:
    // What one processing step did.
    enum FrameResult : int
    {
        kNoActiveMode = 0,
        kNoBufferOrTick = 1,
        kSoftwareFrame = 2,
        kNoHardwareFrame = 3,
        kCopyFailed = 4,
        kFrameRefused = 5,
        kBeforeStart = 6,
        kFrameSubmitted = 7,
        kFarEnoughAhead = 8
    };

    // Starts the worker thread.
    HardwareQueue(OrvoDevice* device, TOFThread* thread);
    ~HardwareQueue() override;

    void SetSingleFrameMode(bool on);
    void ConfigureDecompressor(const VideoFormat& format, const VideoFormat& hardwareFormat);
    void Pause();
    void Resume();
    // Starts moving frames from `start` (0: a few ticks from now); `first` gets the count of the
    // first frame.
    ACFRESULT Start(uint64_t start, uint64_t& first);
    // The last tick the worker has dealt with: a frame moved for it, or counted by the software
    // path (also while a capture buffer is kept for the hardware's return).
    uint64_t HandledTick();

    // ^CompressionSettings::Client
    void CompressionSettingsChanged(const VideoFormat& format, const VideoFormat& hardwareFormat) override;
    // ^TOFThread::Client
    void TOFCallback(uint64_t count, uint64_t hostTime) override;
    // ^Zorbine::Thread::RunHandler
    void DoStuff() override;

protected:
    void StopHook() override;

private:
    // Lock held: one processing step; `count` gets the frame count used.
    int ProcessOneFrame(uint64_t& count);
    ACFRESULT CopyFrame(VideoMode* mode, VideoFrame& frame, HWSDK::IVideo_Buffer* buffer, bool capture);
    ACFRESULT FillWithBlack(HWSDK::IVideo_Buffer* buffer);

    OrvoDevice* fDevice;   // not owned
    TOFThread* fTOFThread; // not owned
    bool fStarted = false;
    bool fPaused = false;
    uint64_t fStartCount = 0;
    uint64_t fProcessedTick = 0;
    uint64_t fFrameCount = 0;
    bool fStarved = false;
    bool fSingleFrameMode = false;
    bool fTimed = false;
    bool fWaitingForTick = false;
    uint64_t fCurrentTick;
    uint64_t fLastPlayedCount = 0;
    CompressionSettings fSettings;
    Zorbine::Decompressor fDecompressor;
};
} // namespace AvidPlugIn
