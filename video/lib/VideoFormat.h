#pragma once
// Video formats: a raster with a pixel or codec format. VideoFormat is a value that owns one
// kind-specific VideoFormatImpl; UnknownVideoFormat stands in when there is no device.
#include "UString/UString.h"

class VideoConfigPtr;

class VideoFormatImpl
{
public:
    VideoFormatImpl() = default;
    virtual ~VideoFormatImpl() = default;
    VideoFormatImpl(const VideoFormatImpl&) = delete;
    VideoFormatImpl& operator=(const VideoFormatImpl&) = delete;

    virtual VideoFormatImpl* Copy() const = 0;
    // The format the device really streams for this one; a new impl the caller owns.
    virtual VideoFormatImpl* CopyHardwareFormat(VideoConfigPtr config) const = 0;
    virtual bool IsValid() const = 0;
    virtual unsigned long QTFormat() const = 0;
    virtual bool IsNTSC() const = 0;
    virtual bool Equals(const VideoFormatImpl* other) const = 0;
    virtual unsigned long BytesPerFrame() const = 0;
    virtual unsigned long GetMaxBytesPerFrame(unsigned long n) const = 0;
    virtual unsigned long Width() const = 0;
    virtual unsigned long Height() const = 0;
    virtual UString Name() const = 0;
    virtual unsigned long GetFlags() const { return 0; }
    virtual bool IsBottomFieldFirst() const = 0;
    virtual unsigned long GetNumPossibleFrameRates() const = 0;
    virtual double GetNthPossibleFrameRate(unsigned long n) const = 0;
};

// No device: '????', one pixel, one byte, never valid, no frame rates.
class UnknownVideoFormat : public VideoFormatImpl
{
public:
    static constexpr unsigned long kUnknownFourCC = 0x3F3F3F3F; // '????'

    VideoFormatImpl* Copy() const override { return new UnknownVideoFormat; }
    VideoFormatImpl* CopyHardwareFormat(VideoConfigPtr config) const override;
    bool IsValid() const override { return false; }
    unsigned long QTFormat() const override { return kUnknownFourCC; }
    bool IsNTSC() const override { return false; }
    bool Equals(const VideoFormatImpl*) const override { return false; }
    unsigned long BytesPerFrame() const override { return 1; }
    unsigned long GetMaxBytesPerFrame(unsigned long) const override { return 1; }
    unsigned long Width() const override { return 1; }
    unsigned long Height() const override { return 1; }
    UString Name() const override { return UString(); }
    bool IsBottomFieldFirst() const override { return false; }
    unsigned long GetNumPossibleFrameRates() const override { return 0; }
    double GetNthPossibleFrameRate(unsigned long) const override { return 0.0; }
};

class VideoFormat
{
public:
    // The raster bits of a format.
    typedef unsigned long Flags;
    static constexpr unsigned long kDefaultFourCC = 0x32767579; // '2vuy'
    static constexpr Flags kDefaultFlags = 4;                   // 8-bit 4:2:2, 486 lines

    // The device's '2vuy' format with flags 4; an unknown format without a device.
    explicit VideoFormat(VideoConfigPtr config);
    VideoFormat(VideoConfigPtr config, unsigned long fourCC, Flags flags);
    // Takes ownership of impl (null: an unknown format).
    explicit VideoFormat(VideoFormatImpl* impl);
    VideoFormat(const VideoFormat& other);
    VideoFormat& operator=(const VideoFormat& other);
    virtual ~VideoFormat();

    // A new impl the caller owns: how the device carries this format.
    VideoFormatImpl* GetHardwareFormat(VideoConfigPtr config) const;

    bool IsValid() const { return fImpl->IsValid(); }
    unsigned long QTFormat() const { return fImpl->QTFormat(); }
    bool IsNTSC() const { return fImpl->IsNTSC(); }
    bool Equals(const VideoFormat& other) const { return fImpl->Equals(other.fImpl); }
    unsigned long BytesPerFrame() const { return fImpl->BytesPerFrame(); }
    unsigned long GetMaxBytesPerFrame(unsigned long n) const { return fImpl->GetMaxBytesPerFrame(n); }
    unsigned long Width() const { return fImpl->Width(); }
    unsigned long Height() const { return fImpl->Height(); }
    UString Name() const { return fImpl->Name(); }
    unsigned long GetFlags() const { return fImpl->GetFlags(); }
    bool IsBottomFieldFirst() const { return fImpl->IsBottomFieldFirst(); }
    unsigned long GetNumPossibleFrameRates() const { return fImpl->GetNumPossibleFrameRates(); }
    double GetNthPossibleFrameRate(unsigned long n) const { return fImpl->GetNthPossibleFrameRate(n); }

    const VideoFormatImpl* GetImpl() const { return fImpl; }

private:
    VideoFormatImpl* fImpl; // owned, never null; only this class deletes it
};
