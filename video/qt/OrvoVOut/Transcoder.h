#pragma once
// The full-raster transcoder of the FireWire digitizer: captured full-raster DVCPro HD frames are
// decoded to '2vuy' or 'v210' on a worker thread into a pool of 16 pictures, and the pictures leave
// in capture order even when decoding finishes late. Every picture is at any time in exactly one
// place: the free list, the input queue (waiting to be decoded), the output queue (taken by the
// worker, in capture order, finished or not), or handed to the host.
//
// Threads: the host's thread feeds, takes, resets and destroys; the worker decodes. The lock
// guards the stop flag, both queues and the done flags; the free list belongs to the host's thread
// (and to Reset once the worker has ended). Decoding runs outside the lock.
#include "CodecLib/ChannelDecompressor.h"
#include "OrvoVOut/OrvoVDig.h"
#include "UI/AutoVMBuffer.h"
#include "lib/VideoIsoc.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One picture of the pool and the captured frame it is decoded from.
class TranscoderFrame
{
public:
    // A picture of rowBytes x height bytes; throws -50 when it cannot be allocated.
    TranscoderFrame(uint32_t rowBytes, uint32_t height);
    // Frees the picture and gives back a held captured frame to its mode.
    virtual ~TranscoderFrame();
    TranscoderFrame(const TranscoderFrame&) = delete;
    TranscoderFrame& operator=(const TranscoderFrame&) = delete;

    // Decodes the held captured frame into the picture, copies its times, and gives it back.
    virtual void TranscodeFrame(ChannelDecompressor& decoder);
    // Holds a captured frame (one held before is given back first).
    void Hold(std::unique_ptr<VideoMode::AutoFrame> captured);

    const void* Picture() const { return fBuffer.GetAddress(); }
    uint32_t PictureBytes() const { return fRowBytes * fHeight; }
    uint32_t RowBytes() const { return fRowBytes; }
    uint32_t FrameTime() const { return fFrameTime; }
    uint32_t TimeCode() const { return fTimeCode; }
    uint32_t TimeCodeTime() const { return fTimeCodeTime; }

private:
    friend class FullRasterTranscoder;
    bool fDone = false; // under the transcoder's lock
    std::unique_ptr<VideoMode::AutoFrame> fCaptured;
    uint32_t fFrameTime = 0;
    uint32_t fTimeCode = 0;
    uint32_t fTimeCodeTime = 0;
    uint32_t fRowBytes;
    uint32_t fHeight;
    Zorbine::AutoVMBuffer fBuffer;
};

class FullRasterTranscoder : public OrvoVDig::Transcoder
{
public:
    static constexpr int kFrameCount = 16;
    // The next captured frame of the capture mode, or null when none is ready.
    typedef std::function<std::unique_ptr<VideoMode::AutoFrame>()> FrameSource;

    // For a raster width x height captured as the digitizer's FourCC ('2vuy' or else 'v210'):
    // makes the pool and starts the worker; throws -50 when either fails.
    FullRasterTranscoder(uint32_t width, uint32_t height, OSType captureFourCC);
    ~FullRasterTranscoder() override;

    // Stops the worker, returns every queued picture to the free list and starts the worker again.
    void Reset() override;
    // A picture handed to the host comes back to the free list.
    void ReleaseFrame(void* frame) override;

    // Feeds captured frames while pictures are free and the worker runs, then takes the front
    // picture of the output queue when it is decoded; null when it is not (yet).
    TranscoderFrame* Exchange(const FrameSource& next);

    DVCProFormat GetDVCProFormat() const { return fDVCProFormat; }
    UncompressedFormat GetUncompressedFormat() const { return fUncompressedFormat; }
    size_t FreeCount() const { return fFree.size(); }

private:
    void WorkThreadProc();
    void StartWorker();

    DVCProFormat fDVCProFormat;
    UncompressedFormat fUncompressedFormat;
    std::vector<TranscoderFrame*> fFree; // owned; a stack
    std::thread fWorker;
    uint32_t fStop = 1; // 1 while the worker must not run or is being stopped
    std::mutex fMutex;
    std::condition_variable fCondition;
    std::deque<TranscoderFrame*> fInput;                // owned
    std::deque<TranscoderFrame*> fOutput;               // owned
    std::vector<std::unique_ptr<TranscoderFrame>> fAll; // every picture, for destruction
};
