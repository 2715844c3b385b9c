// Captured full-raster frames for the transcoder's tests and benchmark: 720-line DVCPro HD frames
// encoded from flat pictures, lent as captured frames that a test owns.
#pragma once

#include "CodecLib/ChannelCompressor.h"
#include "CodecLib/ChannelDecompressor.h"
#include "OrvoVOut/OrvoVDig.h"
#include "lib/VideoIsoc.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace transcodertest
{
constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr uint32_t kFrameBytes = 720 * 400; // 720 records of 400 bytes
constexpr uint32_t kRowBytes = kWidth * 2;  // '2vuy'

struct FullRasterFormat : VideoFormatImpl
{
    VideoFormatImpl* Copy() const override { return new FullRasterFormat; }
    VideoFormatImpl* CopyHardwareFormat(VideoConfigPtr) const override { return Copy(); }
    bool IsValid() const override { return true; }
    unsigned long QTFormat() const override { return 0x46524C30; } // 'FRL0'
    bool IsNTSC() const override { return false; }
    bool Equals(const VideoFormatImpl* other) const override
    {
        return dynamic_cast<const FullRasterFormat*>(other) != nullptr;
    }
    unsigned long BytesPerFrame() const override { return kFrameBytes; }
    unsigned long GetMaxBytesPerFrame(unsigned long) const override { return kFrameBytes; }
    unsigned long Width() const override { return kWidth; }
    unsigned long Height() const override { return kHeight; }
    UString Name() const override { return UString(); }
    bool IsBottomFieldFirst() const override { return false; }
    unsigned long GetNumPossibleFrameRates() const override { return 0; }
    double GetNthPossibleFrameRate(unsigned long) const override { return 0; }
};

// A captured frame over bytes the test keeps.
struct CapturedFrame : VideoFrame
{
    CapturedFrame(const std::vector<uint8_t>& bytes, uint64_t time)
        : VideoFrame(VideoFormat(new FullRasterFormat)), data(bytes)
    {
        fPictureData = fBufferStart = data.data();
        fHostTime = time;
        fTimecode = uint32_t(time) * 3;
        fTimecodeTimestamp = time + 7;
    }
    void ReadFromBuffer(void*, unsigned long, int) override {}
    std::vector<uint8_t> data;
};

// A full-raster frame of a flat '2vuy' picture of luma y.
inline std::vector<uint8_t> EncodedFrame(uint8_t y)
{
    std::vector<uint8_t> picture(size_t(kRowBytes) * kHeight);
    for (size_t i = 0; i < picture.size(); i += 2)
    {
        picture[i] = 128;
        picture[i + 1] = uint8_t(y + (i / kRowBytes) % 32); // a little vertical detail
    }
    std::vector<uint8_t> frame(kFrameBytes);
    ChannelCompressor compressor(k2vuy, kDVCPro720FullRaster);
    compressor.Compress(kCompressFast, picture.data(), int(kRowBytes), frame.data(), int(frame.size()));
    return frame;
}

// The picture decoded serially, for comparison.
inline std::vector<uint8_t> Decoded(const std::vector<uint8_t>& frame)
{
    std::vector<uint8_t> picture(size_t(kRowBytes) * kHeight);
    ChannelDecompressor decoder(kDVCPro720FullRaster, k2vuy);
    decoder.Decompress(frame.data(), frame.size(), picture.data(), int(kRowBytes),
                       ChannelDecompressor::kFullFrame);
    return picture;
}
} // namespace transcodertest
