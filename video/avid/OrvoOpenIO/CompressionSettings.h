#pragma once
// The sizes of one uncompressed/compressed format pair: used by the hardware queue to decode
// captured DV frames and by the playback compressor to encode. Read with the owner's lock held.
#include <cstdint>

class VideoFormat;

namespace Zorbine
{
class Mutex;
}

namespace AvidPlugIn
{
class CompressionSettings
{
public:
    class Client
    {
    public:
        // Lock held.
        virtual void CompressionSettingsChanged(const VideoFormat& uncompressed,
                                                const VideoFormat& compressed) = 0;

    protected:
        ~Client() = default;
    };

    CompressionSettings(Client* client, Zorbine::Mutex& lock);
    virtual ~CompressionSettings();
    CompressionSettings(const CompressionSettings&) = delete;
    CompressionSettings& operator=(const CompressionSettings&) = delete;

    // Nothing when both sizes are unchanged; otherwise, under the lock, every value is set from
    // the two formats and the client told.
    void SetFormats(const VideoFormat& uncompressed, const VideoFormat& compressed);

    uint32_t GetWidth() const { return fWidth; }
    uint32_t GetHeight() const { return fHeight; }
    uint32_t GetCompressedSize() const { return fCompressedSize; }
    uint32_t GetUncompressedSize() const { return fUncompressedSize; }
    uint32_t GetRowBytes() const { return fRowBytes; }
    uint32_t GetBitDepth() const { return fBitDepth; }

private:
    Client* fClient;
    Zorbine::Mutex& fLock;
    uint32_t fWidth = 0;
    uint32_t fHeight = 0;
    uint32_t fCompressedSize = 0;
    uint32_t fUncompressedSize = 0;
    uint32_t fRowBytes = 0;
    uint32_t fBitDepth = 0;
};
} // namespace AvidPlugIn
