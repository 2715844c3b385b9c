#pragma once
// Encodes the host's uncompressed playback frames for formats the card carries in DV form: each
// host buffer is encoded on the compressor's own thread into a plug-in-owned buffer, which then
// goes to the hardware queue; the hardware queue hands it back when it completes it. At most six
// encoded buffers are out at a time; the rest are recycled.
//
// Threads: one worker; the queue's lock guards the free list, the counters and the settings;
// encoding runs without it.
#include "BufferQueue.h"
#include "CodecFrontEnd/ZorbineCodec.h"
#include "CompressionSettings.h"
#include "VideoBuffer.h"

#include <atomic>
#include <memory>
#include <vector>

namespace AvidPlugIn
{
class HardwareQueue;

class Compressor : public BufferQueue, public VideoBuffer::Client, public CompressionSettings::Client
{
public:
    explicit Compressor(HardwareQueue* target);
    ~Compressor() override;

    // The uncompressed format the host gives and the compressed one the card carries.
    virtual void SetFormats(const VideoFormat& uncompressed, const VideoFormat& compressed);

    // ^CompressionSettings::Client
    void CompressionSettingsChanged(const VideoFormat& uncompressed, const VideoFormat& compressed) override;
    // ^VideoBuffer::Client
    void BufferCompleted(VideoBuffer* buffer) override;
    // ^Zorbine::Thread::RunHandler
    void DoStuff() override;

protected:
    void PushHook() override;
    void StopHook() override;

private:
    // Lock held: a free or new destination buffer (one reference), or null.
    VideoBuffer* GetDestinationBuffer();
    // Encodes one host buffer into `destination`; the lock is not held.
    ACFRESULT Encode(HWSDK::IVideo_Buffer* source, VideoBuffer* destination, uint32_t uncompressedSize,
                     uint32_t rowBytes);

    HardwareQueue* fTarget;          // not owned
    std::vector<VideoBuffer*> fFree; // one reference each
    uint32_t fOutstanding = 0;
    bool fWaiting = false;
    std::atomic<bool> fBusy{false};
    bool fAborted = false;
    CompressionSettings fSettings;
    Zorbine::Compressor fEncoder;
    unsigned fEncoderFlags = 0;
    std::unique_ptr<VideoFormat> fTargetFormat;
    bool fSettingsChanged = false;
};
} // namespace AvidPlugIn
