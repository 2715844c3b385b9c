/*
 * Moves frames from the host's queue through the DV encoder to the hardware queue. The worker in
 * DoStuff takes a source and a destination under the lock, encodes without it, completes the
 * host's buffer and pushes the result to fTarget. BufferCompleted brings the destination back to
 * the free list and wakes the worker if it ran short. StopHook waits out an encode in progress and
 * marks its result to be dropped.
 */
#include "PlaybackCompressor.h"

#include "ErrorHelper.h"
#include "HardwareQueue.h"

#include <chrono>
#include <new>
#include <thread>

namespace AvidPlugIn
{
namespace
{
// Encoded buffers handed to the hardware queue and not yet back, beyond which no new one is made.
constexpr uint32_t kPlaybackMaxOutstanding = 5;
} // namespace

Compressor::Compressor(HardwareQueue* target) : fTarget(target), fSettings(this, fLock) {}

Compressor::~Compressor()
{
    // Comes before the free list is released, since the worker takes buffers from that list.
    TearDown();
    for (VideoBuffer* buffer : fFree)
        buffer->Release();
}

void Compressor::SetFormats(const VideoFormat& uncompressed, const VideoFormat& compressed)
{
    fSettings.SetFormats(uncompressed, compressed);
}

void Compressor::CompressionSettingsChanged(const VideoFormat&, const VideoFormat& compressed)
{
    StartThread();
    fTargetFormat = std::make_unique<VideoFormat>(compressed);
    // The worker applies the new format itself before its next frame, so fEncoder is never
    // reconfigured in the middle of an encode.
    fSettingsChanged = true;
}

void Compressor::PushHook()
{
    if (fWaiting)
        fLock.SignalCondition();
}

void Compressor::StopHook()
{
    bool wasBusy = false;
    while (fBusy.load())
    {
        wasBusy = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // The frame just encoded belongs to the stopped stream; DoStuff sees this flag and does not
    // push it.
    if (wasBusy)
        fAborted = true;
}

void Compressor::BufferCompleted(VideoBuffer* buffer)
{
    fLock.Lock("Compressor::BufferCompleted");
    // This reference belongs to the free list and passes to whoever takes the buffer out.
    buffer->AddRef();
    fFree.push_back(buffer);
    // The test keeps the unsigned count from wrapping below zero.
    if (fOutstanding > 0)
        --fOutstanding;
    if (fWaiting)
        fLock.SignalCondition();
    fLock.Unlock();
}

VideoBuffer* Compressor::GetDestinationBuffer()
{
    const uint32_t size = fSettings.GetCompressedSize();
    const uint32_t width = fSettings.GetWidth(), height = fSettings.GetHeight();
    while (!fFree.empty())
    {
        VideoBuffer* buffer = fFree.back();
        fFree.pop_back();
        uint32_t bytes = 0, w = 0, h = 0;
        if (buffer->GetVideoDataSize(&bytes) == ACF_OK && buffer->GetResolution(&w, &h) == ACF_OK &&
            bytes == size && w == width && h == height)
            return buffer;
        buffer->Release(); // made for other formats
    }
    // The limit applies only when no free buffer fits. With 5 out one more is made, which brings
    // the count to 6; at 6 the worker has to wait.
    if (fOutstanding > kPlaybackMaxOutstanding)
        return nullptr;
    auto* buffer = new (std::nothrow) VideoBuffer(this, width, height, fSettings.GetBitDepth());
    if (!buffer)
    {
        ORVO_LOG_ERR(ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY");
        return nullptr;
    }
    // This is the caller's reference, and dropping it after a failed Allocate gives the buffer up.
    buffer->AddRef();
    const ACFRESULT result = buffer->Allocate(size, 16);
    if (ACFFAILED(result))
    {
        ORVO_LOG_ERR(result, "result");
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

ACFRESULT Compressor::Encode(HWSDK::IVideo_Buffer* source, VideoBuffer* destination,
                             uint32_t uncompressedSize, uint32_t rowBytes)
{
    uint32_t sourceSize = 0, offset = 0, destinationSize = 0;
    void* sourceBase = nullptr;
    void* destinationBase = nullptr;
    ACFRESULT result = source->GetVideoDataSize(&sourceSize);
    // Each step runs only if the one before succeeded, so the first failure is the one reported.
    if (result == ACF_OK)
        result = source->GetVideoDataOffset(&offset);
    if (result == ACF_OK)
        result = source->GetBufferPointer(&sourceBase);
    if (result == ACF_OK)
        result = destination->GetVideoDataSize(&destinationSize);
    if (result == ACF_OK)
        result = destination->GetBufferPointer(&destinationBase);
    if (result != ACF_OK)
        return ORVO_LOG_ERR(result, "result");
    // CompressFrame is given no lengths, so both sizes must match exactly before it runs.
    if (sourceSize != uncompressedSize || destinationSize != fSettings.GetCompressedSize())
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    if (!fEncoder.CompressFrame(destinationBase, static_cast<unsigned char*>(sourceBase) + offset,
                                static_cast<int>(rowBytes)))
        return ORVO_LOG_ERR(ACF_E_FAIL, "ACF_E_FAIL");
    return ACF_OK;
}

void Compressor::DoStuff()
{
    fLock.Lock("Compressor::DoStuff");
    while (!fStopRequest)
    {
        HWSDK::IVideo_Buffer* source = nullptr;
        VideoBuffer* destination = nullptr;
        // The destination is fetched last, so the waiting branch never holds one that it would
        // have to give back.
        if (!Peek(source) || !fTargetFormat || !(destination = GetDestinationBuffer()))
        {
            fWaiting = true;
            fLock.WaitForConditionEx(-1.0);
            fWaiting = false;
            continue;
        }
        // Taken before Pop so that the source outlives its place in the queue until SetComplete
        // has been called.
        source->AddRef();
        Pop(HWSDK::kBufferQueued); // out of the queue, still the host's to be completed

        uint32_t rowBytes = fSettings.GetRowBytes();
        uint32_t size = fSettings.GetUncompressedSize();
        unsigned flags = Zorbine::Compressor::kSourcev210 | Zorbine::Compressor::kBestQuality;
        if (fSettings.GetBitDepth() != 10)
        {
            flags = Zorbine::Compressor::kSource2vuy;
            uint32_t given = 0;
            source->GetVideoDataSize(&given);
            // The host may give a frame reduced in both directions. For 1920x1080 at two bytes a
            // pixel size is 4,147,200; a given 1,036,800 is a quarter of that, so the row shrinks
            // from 3840 to 1920 bytes. A size that fits neither case is left as it is and refused
            // by Encode.
            if (given != 0 && size == 4 * given)
            {
                flags = Zorbine::Compressor::kSource2vuy | Zorbine::Compressor::kSourceHalf;
                size /= 4;
                rowBytes /= 2;
            }
            else if (given != 0 && size == 16 * given)
            {
                flags = Zorbine::Compressor::kSource2vuy | Zorbine::Compressor::kSourceQuarter;
                size /= 16;
                rowBytes /= 4;
            }
        }
        if (fSettingsChanged || flags != fEncoderFlags)
        {
            fEncoder.SetFormat(*fTargetFormat, flags);
            fEncoderFlags = flags;
            fSettingsChanged = false;
        }
        fBusy = true;
        fLock.Unlock();

        const ACFRESULT result = Encode(source, destination, size, rowBytes);
        if (ACFFAILED(result))
        {
            source->SetComplete(HWSDK::kBufferFailed, result, 0);
            fBusy = false;
            fLock.Lock("Compressor::DoStuff");
            // A failed frame leaves nothing to drop, so the mark is cleared before it can hit the
            // next frame.
            fAborted = false;
            fLock.Unlock();
            destination->Release();
        }
        else
        {
            source->SetComplete(HWSDK::kBufferDone, 0, 0);
            // Cleared before the lock is requested: StopHook polls this flag, and if its caller
            // held the lock, the reverse order would leave both waiting.
            fBusy = false;
            fLock.Lock("Compressor::DoStuff");
            const bool aborted = fAborted;
            fAborted = false;
            // Counted before the push, so that a completion arriving at once finds the buffer
            // already in the count.
            if (!aborted)
                ++fOutstanding;
            fLock.Unlock();
            if (!aborted)
                fTarget->Push(destination); // the hardware queue takes its own reference
            destination->Release();
        }
        source->Release();
        fLock.Lock("Compressor::DoStuff");
    }
    fLock.Unlock();
}
} // namespace AvidPlugIn
