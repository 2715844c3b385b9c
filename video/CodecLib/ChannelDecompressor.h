#pragma once
// The software decoder of the DV family's standard-definition frames: DV and DVCPro at 25 Mbit/s
// (4:1:1) and DVCPro50 (4:2:2), into BGRA, '2vuy' or 'v210'. A frame's DIF channels are decoded in
// parallel (ChannelProcessor); inside a channel a MacroBlockIterator says where each macroblock
// lands.
#include <cstddef>
#include <memory>

#include "ChannelProcessor.h"
#include "DVCProFormat.h"
#include "MacroBlockIterator.h"

struct DVFormatInfo
{
    int width;
    int height;
    int channels;
    int sequences; // DIF sequences decoded per channel
    int stride;    // DIF sequences a channel occupies in the input
};
// The per-format constants, indexed by DVCProFormat.
extern const DVFormatInfo kDVFormats[10];
// Picture sizes (width, height) by format.
extern const int kFormatDimenstions[10][2];
// Formats decoded with the HD segment decoder.
inline constexpr unsigned kHDFormatMask = 0x387;

// Bytes of one compressed frame of a standard-definition format (0 for any other).
size_t DVFrameBytes(DVCProFormat format);
// Bytes of one output row of the format's full picture in the layout.
int DVOutputRowBytes(DVCProFormat format, UncompressedFormat output);

class ChannelDecompressor : public ChannelProcessor
{
public:
    enum Mode
    {
        kFullFrame = 0,
        kHalfHeight = 1,
    };

    class DecompressorState : public ChannelProcessor::State
    {
    public:
        explicit DecompressorState(MacroBlockIterator* iterator) : fIterator(iterator) {}
        std::unique_ptr<MacroBlockIterator> fIterator;
    };

    ChannelDecompressor(DVCProFormat format, UncompressedFormat output);
    ~ChannelDecompressor() override;
    ChannelDecompressor(const ChannelDecompressor&) = delete;
    ChannelDecompressor& operator=(const ChannelDecompressor&) = delete;

    // Decodes one whole frame into output rows outputRowBytes apart (half-height mode: the first
    // field's lines into the upper half). Refuses (false, output untouched) a frame shorter than the
    // format's, a format or layout this decoder does not handle, and a decoder whose tables could
    // not be built.
    bool Decompress(const unsigned char* input, size_t inputBytes, unsigned char* output, int outputRowBytes,
                    Mode mode);

    void ProcessChannel(ChannelProcessor::State* state, int channel) override;
    ChannelProcessor::State* InitState() override;

private:
    void CompleteChroma411(unsigned char* picture, int rowBytes, int lines, int valueBytes);

    DVCProFormat fFormat;
    UncompressedFormat fOutputFormat;
    std::unique_ptr<unsigned char[]> fScratch;
    bool fTablesBuilt;
    const unsigned char* fInput = nullptr;
    int fSegmentSize = 400;
    unsigned char* fOutput = nullptr;
    int fOutputRowBytes = 0;
    Mode fMode = kFullFrame;
};

// Decodes one 25/50 Mbit/s video segment (five macroblocks) and stores them at the five positions.
// For output 2 the destination is the 16-bit intermediate picture (a luma row and a chroma row per
// picture line, rowBytes per line).
void DecompressSegmentSD(const unsigned char* segment, MacroBlockPos* positions, DVCProFormat format,
                         UncompressedFormat output, unsigned char* destination, int rowBytes,
                         bool halfHeight);
