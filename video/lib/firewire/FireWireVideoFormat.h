#pragma once
// The FireWire video interfaces' formats (Zel3, Zel4): one row of the format table per format, the
// bytes a frame takes on the bus, the largest isochronous packet of a stream and the line segment of
// the full-raster streams; and the numeric vocabulary with which the interface's configuration
// describes a format: rate ids, raster codes, FireWire format codes and the audio bytes of a cycle.
#include "lib/VideoFormat.h"

#include <cstdint>

namespace FireWireVideo
{
constexpr uint32_t FourCC(const char (&c)[5])
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(c[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(c[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(c[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(c[3]));
}

constexpr uint32_t k2vuy = FourCC("2vuy");
constexpr uint32_t kv210 = FourCC("v210");
constexpr uint32_t kdvc = FourCC("dvc ");
constexpr uint32_t kdvpp = FourCC("dvpp");
constexpr uint32_t kdv5n = FourCC("dv5n");
constexpr uint32_t kdv5p = FourCC("dv5p");
constexpr uint32_t kdvhp = FourCC("dvhp");
constexpr uint32_t kdvhq = FourCC("dvhq");
constexpr uint32_t kdvh6 = FourCC("dvh6");
constexpr uint32_t kdvh5 = FourCC("dvh5");
constexpr uint32_t kdvh3 = FourCC("dvh3");
constexpr uint32_t kdvh2 = FourCC("dvh2");
constexpr uint32_t kFRL0 = FourCC("FRL0");
constexpr uint32_t kFRM0 = FourCC("FRM0");
constexpr uint32_t kFR10 = FourCC("FR10");
constexpr uint32_t kFRPr = FourCC("FRPr");

constexpr unsigned long kSoftwareIDZel3 = 20;
constexpr unsigned long kSoftwareIDZel4 = 36;

// The eight frame rates that rate ids index (rate id = index << 12).
constexpr double kRates[8] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
constexpr unsigned long kRateIDDefault = 0x3000; // 29.97

// Two rates are the same rate when they lie within this of each other.
constexpr double kRateTolerance = 0.02;
bool IsAbout(double rate, double target);

// Generic raster codes (bits 8-11).
constexpr unsigned long kRaster480i = 0x000;
constexpr unsigned long kRaster576i = 0x100;
constexpr unsigned long kRaster720p = 0x200;
constexpr unsigned long kRaster1080p = 0x300;
constexpr unsigned long kRaster1080i = 0x400;
constexpr unsigned long kRaster1080PsF = 0x500;

// FireWire format codes (bits 12-14 of a configuration quadlet; bit 14 = an HD stream).
constexpr unsigned long kFWFormatDV = 0x0000;
constexpr unsigned long kFWFormatDV50 = 0x1000;
constexpr unsigned long kFWFormat8Bit = 0x2000;
constexpr unsigned long kFWFormat10Bit = 0x3000;
constexpr unsigned long kFWFormatHD720 = 0x4000;
constexpr unsigned long kFWFormatHD1080_25 = 0x5000;
constexpr unsigned long kFWFormatHD1080_30 = 0x6000;
constexpr unsigned long kFWFormatFullRaster = 0x7000;
constexpr unsigned long kFWFormatMask = 0x7000;
constexpr unsigned long kFWFormatHDBit = 0x4000;
} // namespace FireWireVideo

// (id >> 12) << 8: the rate index placed in bits 8-10 of a configuration quadlet.
unsigned long GenericFrameRateIDToFWFrameRateID(unsigned long id);
// The HD field (bits 6-7) of a configuration quadlet for a generic raster code.
unsigned long GenericFormatToHDFormat(unsigned long format);
// Set bits among bits 0-3.
unsigned long CountNibbleBits(unsigned long value);
// Bytes of the interface's audio in one isochronous cycle, from its sample-rate word (bits 4-6) and
// its banks-enabled word (bits 0-3 and 8-11).
unsigned long GetAudioPacketSize(unsigned long rateWord, unsigned long channelWord);

class FireWireVideoFormat : public VideoFormatImpl
{
public:
    // Raster bits of the flags.
    static constexpr uint32_t kFlag576 = 0x02;
    static constexpr uint32_t kFlagNTSC = 0x04;
    static constexpr uint32_t kFlag720 = 0x08;
    static constexpr uint32_t kFlag1080 = 0x10;
    static constexpr uint32_t kFlag480 = 0x20;
    static constexpr uint32_t kVariantMask = 0x300;
    // Made by the host from a full-raster stream; the interface does not carry it itself.
    static constexpr uint32_t kFlagSoftwareOnly = 0x400;

    struct FormatRow
    {
        uint32_t fourCC;
        uint32_t flags;
        uint32_t bytesPerFrame;
        float width;
        float height;
        const char* name;
    };
    static constexpr int kFormatCount = 28;
    static constexpr unsigned long kPlaybackFormatCount = 22;
    static const FormatRow kFormatTable[kFormatCount];

    // The row that the FourCC and the requested flags select; a FourCC the table does not know
    // gives the DV row.
    FireWireVideoFormat(unsigned long fourCC, VideoFormat::Flags flags);

    // ^VideoFormatImpl
    VideoFormatImpl* Copy() const override;
    VideoFormatImpl* CopyHardwareFormat(VideoConfigPtr config) const override;
    bool IsValid() const override { return true; }
    unsigned long QTFormat() const override { return fFourCC; }
    bool IsNTSC() const override { return Height() < 487; }
    bool Equals(const VideoFormatImpl* other) const override;
    unsigned long BytesPerFrame() const override { return fBytesPerFrame; }
    unsigned long GetMaxBytesPerFrame(unsigned long softwareID) const override;
    unsigned long Width() const override { return static_cast<unsigned long>(fWidth); }
    unsigned long Height() const override { return static_cast<unsigned long>(fHeight); }
    UString Name() const override { return fName; }
    unsigned long GetFlags() const override { return fFlags; }
    bool IsBottomFieldFirst() const override { return Height() <= 576; }
    unsigned long GetNumPossibleFrameRates() const override;
    double GetNthPossibleFrameRate(unsigned long n) const override;

    // Bytes of one frame on the bus for that model.
    unsigned long GetFWDataSize(unsigned long softwareID) const;
    // Bytes of the largest isochronous packet of the stream at that rate.
    unsigned long GetMaxFWPacketSize(unsigned long softwareID, double frameRate) const;
    unsigned long GetFullRasterSegmentSize() const;

    // The playback formats: rows 0 to 21. GetNthPlaybackFormat returns a new format the caller owns
    // and throws a long -50 for n of 22 or more.
    static unsigned long GetNumberOfPlaybackFormats() { return kPlaybackFormatCount; }
    static FireWireVideoFormat* GetNthPlaybackFormat(unsigned long n);

private:
    explicit FireWireVideoFormat(int row);
    void TakeRow(int row);

    uint32_t fFourCC = 0;
    uint32_t fFlags = 0;
    uint32_t fBytesPerFrame = 0;
    float fWidth = 0;
    float fHeight = 0;
    UString fName;
};
