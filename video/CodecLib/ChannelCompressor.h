#pragma once
// The DV encoder's entry point: one uncompressed frame in, one DV frame of the target format out.
// The frame's DIF channels are compressed in parallel (ChannelProcessor), each worker with a
// compressor object of its own.
#include <atomic>
#include <cstdint>
#include <memory>

#include "ChannelProcessor.h"
#include "DVCProFormat.h"

enum CompressQuality : int
{
    kCompressExhaustive = 0,
    kCompressFast = 1,
};

// The per-worker compressor of one frame.
class CompressorBase
{
public:
    virtual ~CompressorBase() = default;
    virtual void SetSourceBuffer(const uint8_t* source, int sourceRowBytes) = 0;
    virtual void CompressChannel(int channel, uint8_t* frame) = 0;
};

// DIF channels of a format, and the DIF sequences each writes and occupies.
int DVCompressedChannels(DVCProFormat format);
int DVCompressedSequences(DVCProFormat format);
int DVCompressedStride(DVCProFormat format);
// Bytes of a compressed frame of a DIF format (0 for the full-raster formats and unknown values).
int DVCompressedFrameBytes(DVCProFormat format);
// True when this build has a compressor for the format.
bool DVCanCompress(DVCProFormat format);

class ChannelCompressor : public ChannelProcessor
{
public:
    class CompressorState : public ChannelProcessor::State
    {
    public:
        explicit CompressorState(CompressorBase* compressor) : fCompressor(compressor) {}
        std::unique_ptr<CompressorBase> fCompressor;
    };

    ChannelCompressor(UncompressedFormat source, DVCProFormat target);
    ChannelCompressor(const ChannelCompressor&) = delete;
    ChannelCompressor& operator=(const ChannelCompressor&) = delete;

    // Compresses one frame into `frame` (frameBytes long; a negative row-bytes value addresses a
    // bottom-up source by its last row). Refuses (false, nothing written) a target this build does
    // not compress, null pointers and a destination shorter than the format's frame; false too when
    // a worker could not get its scratch memory (the frame is then incomplete and must not be used).
    // Slots of the frame that the format leaves unwritten are filled with zeros.
    bool Compress(CompressQuality quality, const uint8_t* source, int sourceRowBytes, uint8_t* frame,
                  int frameBytes);

    void ProcessChannel(ChannelProcessor::State* state, int channel) override;
    ChannelProcessor::State* InitState() override;

private:
    CompressQuality fQuality = kCompressFast;
    UncompressedFormat fSourceFormat;
    DVCProFormat fTargetFormat;
    const uint8_t* fSource = nullptr;
    int fSourceRowBytes = 0;
    uint8_t* fDestination = nullptr;
    int fSegmentParameter = 400;
    std::atomic<bool> fIncomplete{false};
};
