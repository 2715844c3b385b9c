/*
 * Supplies the constant bytes of a DIF sequence. A template of the six header blocks is computed
 * at compile time; WriteDIFHeaderSection copies it and then patches what varies with sequence,
 * channel, stride and format. The packs it inserts come from DIFVAuxPacks, which a caller can look
 * up once per format. Audio blocks are written whole and need no template.
 */
#include "DIFLayout.h"

#include <cstring>

namespace
{
struct HeaderSection
{
    uint8_t b[kDIFHeaderSectionBytes];
    constexpr HeaderSection() : b()
    {
        // 0xFF is the filler: a byte not set further down keeps it in the output.
        for (int i = 0; i < kDIFHeaderSectionBytes; ++i)
            b[i] = 0xFF;
        const uint8_t id0[6] = {0x1F, 0x3F, 0x3F, 0x50, 0x50, 0x50};
        // Block numbers restart at 0 for each kind of block: one header, two subcode and three
        // VAUX blocks.
        const uint8_t dbn[6] = {0, 0, 1, 0, 1, 2};
        for (int k = 0; k < 6; ++k)
        {
            b[80 * k] = id0[k];
            b[80 * k + 1] = 0;
            b[80 * k + 2] = dbn[k];
        }
        b[3] = 0x3F;
        b[4] = 0xF9;
        b[5] = 0xF9;
        b[6] = 0x79;
        b[7] = 0xF9;
        // Subcode: six sync blocks each (time code reading zero, empty binary group).
        const uint8_t sync[12][8] = {
            {0x80, 0x00, 0xFF, 0x13, 0x40, 0, 0, 0}, {0xF0, 0x01, 0xFF, 0x14, 0x00, 0, 0, 0},
            {0xF0, 0x02, 0xFF, 0x13, 0x40, 0, 0, 0}, {0xF0, 0x03, 0xFF, 0x13, 0x40, 0, 0, 0},
            {0xF0, 0x04, 0xFF, 0x14, 0x00, 0, 0, 0}, {0xF0, 0x05, 0xFF, 0x13, 0x40, 0, 0, 0},
            {0x80, 0x06, 0xFF, 0x13, 0x40, 0, 0, 0}, {0xF0, 0x07, 0xFF, 0x14, 0x00, 0, 0, 0},
            {0xF0, 0x08, 0xFF, 0x13, 0x40, 0, 0, 0}, {0xF0, 0x09, 0xFF, 0x13, 0x40, 0, 0, 0},
            {0xF0, 0x0A, 0xFF, 0x14, 0x00, 0, 0, 0}, {0x80, 0x0B, 0xFF, 0x13, 0x40, 0, 0, 0},
        };
        // The sync blocks follow the three ID bytes of each subcode block; entry 7, for example,
        // starts at 80 * 2 + 3 + 8 = 171.
        for (int s = 0; s < 12; ++s)
            for (int i = 0; i < 8; ++i)
                b[80 * (1 + s / 6) + 3 + 8 * (s % 6) + i] = sync[s][i];
    }
};
constexpr HeaderSection kHeader;
} // namespace

// An array cannot be initialised from another array, so the macros spell out the 480 elements from
// the constexpr object.
const uint8_t kHeaderDIFs[kDIFHeaderSectionBytes] = {
#define B(i) kHeader.b[i]
#define B8(i) B(i), B(i + 1), B(i + 2), B(i + 3), B(i + 4), B(i + 5), B(i + 6), B(i + 7)
#define B80(i)                                                                                               \
    B8(i), B8(i + 8), B8(i + 16), B8(i + 24), B8(i + 32), B8(i + 40), B8(i + 48), B8(i + 56), B8(i + 64),    \
        B8(i + 72)
    B80(0), B80(80), B80(160), B80(240), B80(320), B80(400),
#undef B80
#undef B8
#undef B
};

// Two five-byte packs stand back to back and are copied as one run of ten. The eight tables differ
// from each other at indices 3, 4 and 7.
const uint8_t kVAuxSourcePacks25[10] = {0x60, 0xFF, 0xFF, 0xC0, 0xFF, 0x61, 0x3F, 0xC8, 0xFC, 0xFF};
const uint8_t kVAuxSourcePacks25PAL[10] = {0x60, 0xFF, 0xFF, 0xE0, 0xFF, 0x61, 0x3F, 0xC8, 0xFC, 0xFF};
const uint8_t kVAuxSourcePacks50[10] = {0x60, 0xFF, 0xFF, 0xC4, 0xFF, 0x61, 0x3F, 0xC8, 0xFC, 0xFF};
const uint8_t kVAuxSourcePacks50PAL[10] = {0x60, 0xFF, 0xFF, 0xE4, 0xFF, 0x61, 0x3F, 0xC8, 0xFC, 0xFF};
const uint8_t kVAuxSourcePacks1080i60[10] = {0x60, 0xFF, 0xFF, 0xD4, 0x7F, 0x61, 0x3F, 0xCA, 0xFC, 0xFF};
const uint8_t kVAuxSourcePacks1080i50[10] = {0x60, 0xFF, 0xFF, 0xF4, 0x7F, 0x61, 0x3F, 0xCA, 0xFC, 0xFF};
const uint8_t kVAuxSourcePacks720p60[10] = {0x60, 0xFF, 0xFF, 0xD8, 0x7F, 0x61, 0x3F, 0xCA, 0xFC, 0xFF};
const uint8_t kVAuxSourcePacks720p50[10] = {0x60, 0xFF, 0xFF, 0xF8, 0x7F, 0x61, 0x3F, 0xCA, 0xFC, 0xFF};

const uint8_t* DIFVAuxPacks(DVCProFormat format)
{
    switch (format)
    {
    case kDVCPro720p:
        return kVAuxSourcePacks720p60;
    case kDVCPro1080i50:
        return kVAuxSourcePacks1080i50;
    case kDVCPro1080i60:
        return kVAuxSourcePacks1080i60;
    case kDVCPro50_525:
        return kVAuxSourcePacks50;
    case kDVCPro50_625:
        return kVAuxSourcePacks50PAL;
    case kDV25_525:
        return kVAuxSourcePacks25;
    case kDV25_625:
        return kVAuxSourcePacks25PAL;
    case kDVCPro720pStride12:
        return kVAuxSourcePacks720p50;
    default:
        // WriteDIFHeaderSection takes null to mean that the VAUX blocks keep their filler.
        return nullptr;
    }
}

void WriteDIFHeaderSection(uint8_t* out, int sequence, int channel, int stride, const uint8_t* vauxPacks)
{
    std::memcpy(out, kHeaderDIFs, kDIFHeaderSectionBytes);
    const uint8_t id1 = DIFId1(sequence, channel);
    // The sequence sits in the high four bits of ID1: sequence 3 of channel 1 gives 0x3F in all
    // six blocks.
    for (int k = 0; k < 6; ++k)
        out[80 * k + 1] = id1;
    out[3] = stride == 10 ? 0x3F : 0xBF;
    // Even sequences carry the packs in the last VAUX block, at byte 448, odd ones in the first,
    // at byte 243.
    if (vauxPacks)
        std::memcpy(out + (sequence % 2 == 0 ? 5 * 80 + 48 : 3 * 80 + 3), vauxPacks, 10);
}

void WriteDIFAudioBlock(uint8_t* out, uint8_t id1, int group)
{
    out[0] = 0x70;
    out[1] = id1;
    out[2] = uint8_t(group);
    std::memset(out + 3, 0xFF, kDIFBlockBytes - 3);
}
