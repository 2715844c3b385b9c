#pragma once
// The fixed parts of the DIF sequences the DV encoder writes: the header section (header, subcode
// and VAUX blocks), the audio blocks, the block IDs and the VAUX source packs of each format.
#include <cstdint>

#include "DVCProFormat.h"

inline constexpr int kDIFBlockBytes = 80;
inline constexpr int kDIFSequenceBytes = 150 * kDIFBlockBytes;
inline constexpr int kDIFHeaderSectionBytes = 6 * kDIFBlockBytes;

// The header section with ID1 bytes 0 and header byte 3 0x3F.
extern const uint8_t kHeaderDIFs[kDIFHeaderSectionBytes];
// ID1 channel bits by DIF channel.
inline constexpr uint8_t kDIFChannelBits[4] = {7, 15, 3, 11};

extern const uint8_t kVAuxSourcePacks25[10];
extern const uint8_t kVAuxSourcePacks25PAL[10];
extern const uint8_t kVAuxSourcePacks50[10];
extern const uint8_t kVAuxSourcePacks50PAL[10];
extern const uint8_t kVAuxSourcePacks1080i60[10];
extern const uint8_t kVAuxSourcePacks1080i50[10];
extern const uint8_t kVAuxSourcePacks720p60[10];
extern const uint8_t kVAuxSourcePacks720p50[10];
// The VAUX source and source control packs of a DIF format, null for the full-raster formats.
const uint8_t* DIFVAuxPacks(DVCProFormat format);

inline uint8_t DIFId1(int sequence, int channel)
{
    return uint8_t(sequence << 4 | kDIFChannelBits[channel & 3]);
}

// Writes the header section of DIF sequence `sequence` of a channel whose DIF sequence count is
// `stride`, with the format's VAUX packs.
void WriteDIFHeaderSection(uint8_t* out, int sequence, int channel, int stride, const uint8_t* vauxPacks);
// Writes an audio block carrying no audio.
void WriteDIFAudioBlock(uint8_t* out, uint8_t id1, int group);
