#pragma once
// The PCI video card's formats: one row of the card's format table per format (8-bit '2vuy' and 10-bit
// 'v210' rasters, the card's packed 10-bit 1080-line layout, and the DV family, whose hardware form is
// 8-bit 4:2:2), the extra lines of a DMA slot, black, and the packing of 'v210' words into the card's
// 10-bit stream.
#include "lib/VideoFormat.h"

#include <cstdint>

class PCIVideoFormat : public VideoFormatImpl
{
public:
    // Raster bits of the flags.
    static constexpr uint32_t kFlag576 = 0x02;
    static constexpr uint32_t kFlagNTSC = 0x04; // 486-line raster; with kFlag480 the 480-line picture
    static constexpr uint32_t kFlag720 = 0x08;
    static constexpr uint32_t kFlag1080 = 0x10;
    static constexpr uint32_t kFlag480 = 0x20;
    static constexpr uint32_t kFlagLowerFieldFirst = 0x40; // with kFlag576 (PAL DV)
    static constexpr uint32_t kFlagPacked10Bit = 0x80;     // asked for only: 10-bit 1080 in the packed layout
    static constexpr uint32_t kVariantMask = 0x300;
    static constexpr uint32_t kVariantInterlaced = 0x100;
    static constexpr uint32_t kVariantProgressive = 0x200;
    static constexpr uint32_t kVariantPsF = 0x300;
    static constexpr uint32_t kFlagCompressed = 0x400; // a DV row

    static constexpr uint32_t kFourCC2vuy = 0x32767579; // '2vuy'
    static constexpr uint32_t kFourCCv210 = 0x76323130; // 'v210'
    // The bytes per line of the packed 10-bit layout (four samples in five bytes).
    static constexpr uint32_t kPackedBytesPerLine = 4800;

    struct FormatRow
    {
        uint32_t fourCC;
        uint32_t flags;
        uint32_t bytesPerLine; // 0 for DV rows
        float width;
        float height;
        const char* name;
        uint32_t bytesPerFrame; // compressed frame size of DV rows; 0 for uncompressed rows
    };
    static constexpr int kFormatCount = 30;
    static const FormatRow kFormatTable[kFormatCount];

    // The row that the FourCC and the requested flags select. A 1080-line request without a variant
    // matches no row: the format is then not valid (no width, height, bytes or name).
    PCIVideoFormat(unsigned long fourCC, VideoFormat::Flags flags);
    // A format holding one row of the table (row < kFormatCount).
    explicit PCIVideoFormat(int row);

    // ^VideoFormatImpl
    VideoFormatImpl* Copy() const override;
    VideoFormatImpl* CopyHardwareFormat(VideoConfigPtr config) const override;
    bool IsValid() const override { return fValid; }
    unsigned long QTFormat() const override { return fFourCC; }
    bool IsNTSC() const override { return Height() <= 486; }
    bool Equals(const VideoFormatImpl* other) const override;
    unsigned long BytesPerFrame() const override;
    unsigned long GetMaxBytesPerFrame(unsigned long softwareID) const override;
    unsigned long Width() const override { return static_cast<unsigned long>(fWidth); }
    unsigned long Height() const override { return static_cast<unsigned long>(fHeight); }
    UString Name() const override { return fName; }
    unsigned long GetFlags() const override { return fFlags; }
    bool IsBottomFieldFirst() const override;
    unsigned long GetNumPossibleFrameRates() const override;
    double GetNthPossibleFrameRate(unsigned long index) const override;

    unsigned long BytesPerLine() const { return fBytesPerLine; }
    unsigned long GetNumberOfExtraLinesAbove() const;
    unsigned long GetNumberOfExtraLinesBelow() const;
    // Fills a whole DMA slot (GetMaxBytesPerFrame bytes, extra lines included) with black.
    void ClearFrameToBlack(unsigned char* slot) const;

    // The formats playback offers: rows 0 to 13. GetNthPlaybackFormat returns a new format the caller
    // owns and throws a long -50 for n of 14 or more.
    static unsigned long GetNumberOfPlaybackFormats();
    static PCIVideoFormat* GetNthPlaybackFormat(unsigned long n);

    // 'v210' words to the packed layout: each 64 source bytes (16 words) give 60 bytes, the low 30
    // bits of every word appended to a little-endian bit stream. Whole 64-byte steps only.
    static void Pack10BitSamples(unsigned char* dst, const unsigned char* src, unsigned long srcBytes);

private:
    PCIVideoFormat() = default;
    void TakeRow(int row);

    uint32_t fFourCC = 0;
    uint32_t fFlags = 0;
    uint32_t fBytesPerLine = 0;
    float fWidth = 0;
    float fHeight = 0;
    UString fName;
    uint32_t fBytesPerFrame = 0;
    bool fValid = false;
};
