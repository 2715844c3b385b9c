/*
 * Compress checks the request, stores the frame's parameters in members and lets ProcessInParallel
 * hand out the DIF channels. Each worker's state comes from InitState, which builds a compressor
 * from those members, and ProcessChannel writes its channel into the shared destination. Because
 * the members describe one frame, an object can't run two Compress calls at once.
 */
#include "ChannelCompressor.h"

#include <cstring>
#include <new>

#include "DIFLayout.h"
#include "DVCProCompressor.h"

int DVCompressedChannels(DVCProFormat format)
{
    switch (format)
    {
    case kDVCPro1080i50:
    case kDVCPro1080i60:
        return 4;
    case kDV25_525:
    case kDV25_625:
        return 1;
    case kDVCPro1080FullRaster:
        return 6;
    default:
        return 2;
    }
}

int DVCompressedSequences(DVCProFormat format)
{
    switch (format)
    {
    case kDVCPro1080i50:
    case kDVCPro50_625:
    case kDV25_625:
        return 12;
    default:
        return 10;
    }
}

// kDVCPro720pStride12 has 10 sequences of data per channel yet occupies 12, so its channels start
// 12 sequences apart.
int DVCompressedStride(DVCProFormat format)
{
    return format == kDVCPro720pStride12 ? 12 : DVCompressedSequences(format);
}

int DVCompressedFrameBytes(DVCProFormat format)
{
    if (unsigned(format) > 9 || format == kDVCPro720FullRaster || format == kDVCPro1080FullRaster)
        return 0;
    // For kDVCPro50_625 this is 2 channels * 12 sequences, or 24 times kDIFSequenceBytes.
    return DVCompressedChannels(format) * DVCompressedStride(format) * kDIFSequenceBytes;
}

bool DVCanCompress(DVCProFormat format)
{
    // A range test, so it depends on the order of the enumerators: a format inserted between these
    // two would be accepted as well.
    return format >= kDVCPro50_525 && format <= kDV25_625;
}

ChannelCompressor::ChannelCompressor(UncompressedFormat source, DVCProFormat target)
    : fSourceFormat(source), fTargetFormat(target)
{
}

bool ChannelCompressor::Compress(CompressQuality quality, const uint8_t* source, int sourceRowBytes,
                                 uint8_t* frame, int frameBytes)
{
    const int needed = DVCompressedFrameBytes(fTargetFormat);
    if (!DVCanCompress(fTargetFormat) || !source || !frame || sourceRowBytes == 0 || needed == 0 ||
        frameBytes < needed)
        return false;
    // InitState and ProcessChannel read these members, so they have to be set before the workers
    // start.
    fQuality = quality;
    fSource = source;
    fSourceRowBytes = sourceRowBytes;
    fDestination = frame;
    fSegmentParameter = fTargetFormat == kDVCPro720FullRaster    ? frameBytes / 720
                        : fTargetFormat == kDVCPro1080FullRaster ? frameBytes / 1620
                                                                 : 400;
    const int channels = DVCompressedChannels(fTargetFormat);
    // Sequence slots the format leaves empty get defined contents.
    const int written = DVCompressedSequences(fTargetFormat), stride = DVCompressedStride(fTargetFormat);
    if (stride > written)
        for (int c = 0; c < channels; ++c)
            std::memset(frame + (long(c) * stride + written) * kDIFSequenceBytes, 0,
                        size_t(stride - written) * kDIFSequenceBytes);
    // Cleared for each frame, because a worker that got no compressor on an earlier frame leaves
    // it set.
    fIncomplete = false;
    ProcessInParallel(channels);
    return !fIncomplete;
}

void ChannelCompressor::ProcessChannel(ChannelProcessor::State* state, int channel)
{
    auto* s = static_cast<CompressorState*>(state);
    if (!s || !s->fCompressor)
    {
        fIncomplete = true;
        return;
    }
    s->fCompressor->CompressChannel(channel, fDestination);
}

ChannelProcessor::State* ChannelCompressor::InitState()
{
    if (!DVCanCompress(fTargetFormat))
        return nullptr;
    auto* compressor = new (std::nothrow) DVCProCompressor(fSourceFormat, fTargetFormat, fQuality);
    if (!compressor)
        return nullptr;
    if (!compressor->IsReady())
    {
        delete compressor;
        return nullptr;
    }
    compressor->SetSourceBuffer(fSource, fSourceRowBytes);
    auto* state = new (std::nothrow) CompressorState(compressor);
    // The state's unique_ptr takes over the compressor on construction; when the allocation fails
    // no constructor runs, so the compressor is freed here.
    if (!state)
        delete compressor;
    return state;
}
