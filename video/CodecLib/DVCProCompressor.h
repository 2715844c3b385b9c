#pragma once
// The standard-definition DV compressor: DV/DVCPro 4:1:1 (one channel) and DVCPro50 4:2:2 (two
// channels), 525 and 625 lines. Each video segment of five macroblocks is coded to exactly five DIF
// blocks: samples, DCT mode, transform, weighting, class, a quantiser that fits the segment, codes.
#include <cstdint>
#include <memory>

#include "ChannelCompressor.h"
#include "DVBitCoder.h"
#include "MacroBlockIterator.h"

class DVCProCompressor : public CompressorBase
{
public:
    DVCProCompressor(UncompressedFormat source, DVCProFormat target, CompressQuality quality);
    ~DVCProCompressor() override;
    DVCProCompressor(const DVCProCompressor&) = delete;
    DVCProCompressor& operator=(const DVCProCompressor&) = delete;

    // False when the object could not get its scratch memory or has no macroblock order; such an
    // object writes nothing.
    bool IsReady() const { return fScratch && fIterator; }

    void SetSourceBuffer(const uint8_t* source, int sourceRowBytes) override;
    void CompressChannel(int channel, uint8_t* frame) override;

    // Codes the five macroblocks at positions[0..4] into the five 80-byte video blocks at `blocks`.
    void CompressSegment(uint8_t* blocks, uint8_t id1, int firstDBN, const MacroBlockPos* positions);

    // The coarseness (16 - QNO) carried to the next segment; QNO and DCT modes of the last segment.
    int Coarseness() const { return fCoarseness; }
    int LastQNO(int macroblock) const { return 16 - fMacroblockCoarseness[macroblock]; }

    // The steps of CompressSegment. PrepareSegment fetches, transforms, weights and classifies the
    // five macroblocks; CountSegment gives the bits of their codes at a coarseness (and each
    // macroblock's, 10,000 for one with a block beyond 472 bits); the searches return a coarseness.
    void PrepareSegment(const MacroBlockPos* positions);
    int CountSegment(int coarseness, int* macroblockTotals) const;
    int PickQNOFast(int coarseness);
    int PickQNOExhaustive(int coarseness);

    struct Scratch;

private:
    void FetchSamples(const MacroBlockPos* positions);
    void TransformBlocks();
    void Refine(int coarseness);

    UncompressedFormat fSourceFormat;
    DVCProFormat fTargetFormat;
    CompressQuality fQuality;
    bool f411;
    int fStride;
    const uint8_t* fVAuxPacks;
    std::unique_ptr<MacroBlockIterator> fIterator;
    std::unique_ptr<Scratch> fScratch;
    const uint8_t* fSource = nullptr;
    int fSourceRowBytes = 0;
    int fCoarseness = 6;
    int fMacroblockCoarseness[5] = {6, 6, 6, 6, 6};
};
