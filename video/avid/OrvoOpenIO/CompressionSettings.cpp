/*
 * Keeps the figures derived from an uncompressed and a compressed format together, replaces them
 * as a set, and tells an optional client.
 */
#include "CompressionSettings.h"

#include "firewire/FireWireVideoFormat.h"
#include "UI/Mutex.h"
#include "lib/VideoFormat.h"

namespace AvidPlugIn
{
CompressionSettings::CompressionSettings(Client* client, Zorbine::Mutex& lock) : fClient(client), fLock(lock)
{
}

CompressionSettings::~CompressionSettings() = default;

void CompressionSettings::SetFormats(const VideoFormat& uncompressed, const VideoFormat& compressed)
{
    if (fCompressedSize == compressed.BytesPerFrame() && fUncompressedSize == uncompressed.BytesPerFrame())
        return;
    fLock.Lock("CompressionSettings::SetFormats");
    fWidth = static_cast<uint32_t>(uncompressed.Width());
    fHeight = static_cast<uint32_t>(uncompressed.Height());
    fCompressedSize = static_cast<uint32_t>(compressed.BytesPerFrame());
    fUncompressedSize = static_cast<uint32_t>(uncompressed.BytesPerFrame());
    // A frame of 829440 bytes with 576 lines gives rows of 1440 bytes; a height of 0 gives 0
    // instead of a division by zero.
    fRowBytes = fHeight ? fUncompressedSize / fHeight : 0;
    fBitDepth = uncompressed.QTFormat() == FireWireVideo::FourCC("2vuy") ? 8 : 10;
    // Called after the fields are set, so the client's getters show the new pair.
    if (fClient)
        fClient->CompressionSettingsChanged(uncompressed, compressed);
    fLock.Unlock();
}
} // namespace AvidPlugIn
