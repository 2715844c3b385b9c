#pragma once
// The high-definition compressor: DVCPro HD 720p and 1080i DIF frames, and the full-raster records
// of fixed size. Macroblocks of 16 x 16 pixels in eight blocks (four luma, Cr upper and lower, Cb
// upper and lower); a field/frame choice per macroblock on interlaced formats; a dead-zone threshold
// from the segment's statistics; 31 quantiser steps with a per-block doubling that keeps amplitudes
// coded within the code table.
#include <cstdint>
#include <memory>

#include "ChannelCompressor.h"
#include "DVBitCoder.h"
#include "MacroBlockIterator.h"

// {step, multiplier, shift}: (amplitude x multiplier) >> shift is about amplitude / step.
struct HDQStep
{
    uint16_t step;
    uint16_t multiplier;
    uint16_t shift;
};
extern const HDQStep kHDQSteps[16];
// By quantiser v (0-31): the quantisation number written and the smallest class it implies.
extern const uint8_t kHDQnoTable[32];
extern const uint8_t kHDQNoMinClass[32];
// The step of quantiser v: kHDQSteps[kHDQnoTable[v]] doubled kHDQNoMinClass[v] times.
extern HDQStep kHDQStepsByVQno[32];
// Spare bits by quantiser below which the fast search stops.
extern const int kCloseEnoughHD[32];
// Sixteen times the dead-zone magnitude thresholds.
extern const uint16_t kThresholds[6];
// Encoder weights in 8-8 zig-zag order: 524288 / raw weight, rounded; the DC entry 0.
extern uint16_t kWeightsHDY1080[64];
extern uint16_t kWeightsHDC1080[64];
extern uint16_t kWeightsHDY720[64];
extern uint16_t kWeightsHDC720[64];
// Builds the tables above (and the coder's) once per process.
void DVBuildHDEncoderTables();

// The full-raster record sizes the compressor writes.
inline constexpr int kFullRasterSegmentSizes[6] = {400, 520, 568, 648, 704, 1016};
bool IsFullRasterSegmentSize(int bytes);

// The class field of a block quantised at quantiser v with d doublings, and the doublings the
// field can express: the decoder's step is kHDQSteps[QNO].step << class, so the class is
// kHDQNoMinClass[v] + d, at most 3.
inline int HDClassDoublings(int v, int d)
{
    const int room = 3 - kHDQNoMinClass[v];
    return d < room ? d : room;
}

class DVCProHDCompressor : public CompressorBase
{
public:
    DVCProHDCompressor(UncompressedFormat source, DVCProFormat target, CompressQuality quality,
                       int segmentBytes);
    ~DVCProHDCompressor() override;
    DVCProHDCompressor(const DVCProHDCompressor&) = delete;
    DVCProHDCompressor& operator=(const DVCProHDCompressor&) = delete;

    // False when the object has no scratch memory or macroblock order, or its source or segment
    // size is one it does not code; such an object writes nothing.
    bool IsReady() const;

    void SetSourceBuffer(const uint8_t* source, int sourceRowBytes) override;
    void CompressChannel(int channel, uint8_t* frame) override;

    // Codes five macroblocks into five 80-byte DIF blocks, or into one full-raster record.
    void CompressSegment(uint8_t* blocks, uint8_t id1, int firstDBN, const MacroBlockPos* positions);
    void CompressSegment_FullRaster(uint8_t* record, const MacroBlockPos* positions);

    // The steps, public for tests: the samples of a segment, the bits of its codes at quantiser v
    // (per macroblock too: 10,000 for one with a block beyond 472 bits), the searches.
    void PrepareSegment(const MacroBlockPos* positions);
    int CountSegment(int v, int* macroblockTotals) const;
    int PickQNOFast(int v);
    int PickQNOExhaustive(int v);
    int Budget() const { return fBudget; }
    int Quantiser() const { return fV; }
    int ThresholdValue() const { return fG; }
    bool FieldMode(int macroblock) const;

    // The dead-zone threshold of counts c[0..5] (c[0] = 0) for a target count j.
    static int DeadZoneThreshold(const int* counts, int j);
    // The smallest magnitude kept at threshold value g.
    static int KeptMagnitude(int g);
    // The doublings of quantiser v's step that bring a block value (largest magnitude >> 8) below
    // it, before the class field bounds them (HDClassDoublings).
    static int Doublings(int v, int blockValue);
    // The class field of a block at quantiser v, and the doublings of v's step it stands for.
    static int BlockClass(int v, int blockValue, int* doublings);

    struct Scratch;

private:
    void FetchSamples(const MacroBlockPos* positions);
    void ChooseFieldModes(const MacroBlockPos* positions);
    void DoDCTs();
    void DoDCTs_FullRaster();
    void ThresholdAndPack();
    int StartQuantiser();
    int PickQuantiser();
    void RefineQNO(int v);
    // Quantises block n at quantiser v into `out` (with its non-zero mask); returns the class.
    int QuantizeBlock(int n, int v, uint16_t* out, uint32_t* nonZero) const;

    UncompressedFormat fSourceFormat;
    DVCProFormat fTargetFormat;
    CompressQuality fQuality;
    int fSegmentBytes;
    bool fFullRaster;
    bool f1080;
    bool fInterlaced;
    int fSequences;
    int fStride;
    int fBudget;
    int fTargetCount;
    const uint8_t* fVAuxPacks;
    std::unique_ptr<MacroBlockIterator> fIterator;
    std::unique_ptr<Scratch> fScratch;
    const uint8_t* fSource = nullptr;
    int fSourceRowBytes = 0;
    int fV = 6;
    int fPreviousG = 96;
    int fG = 0;
    int fMacroblockV[5] = {6, 6, 6, 6, 6};
};
