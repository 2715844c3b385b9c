/*
 * Describes one video format to the sequencer and compresses 2vuy pictures into it. The getters
 * read a private copy of the VideoFormat, while the name also needs the device's configuration.
 * Compress makes its compressor on first use, for the codes CanCompress accepts, and keeps it for
 * later frames.
 */
#include <cstdint>

#include "CodecFrontEnd/ZorbineCodec.h"
#include "QNVideoObjects.h"

namespace QNVideoPlugIn
{
namespace
{
// Packs the first character into the highest byte, so "dvc " becomes 0x64766320. The parameter has
// five elements to take the literal's terminating zero.
constexpr UInt32 QNFourCC(const char (&c)[5])
{
    return UInt32(UInt8(c[0])) << 24 | UInt32(UInt8(c[1])) << 16 | UInt32(UInt8(c[2])) << 8 |
           UInt32(UInt8(c[3]));
}

constexpr UInt32 kQNCompressibleCodes[] = {
    QNFourCC("dv5n"), QNFourCC("dv5p"), QNFourCC("dvc "), QNFourCC("dvh2"), QNFourCC("dvh3"),
    QNFourCC("dvh5"), QNFourCC("dvh6"), QNFourCC("dvhp"), QNFourCC("dvhq"), QNFourCC("dvpp"),
    QNFourCC("FR10"), QNFourCC("FRL0"), QNFourCC("FRM0"), QNFourCC("FRPr"),
};

bool QNAligned16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}
} // namespace

Format::Format(const VideoFormat& format, VideoConfigPtr config)
    : fFormat(std::make_unique<VideoFormat>(format)), fConfig(config)
{
}

// Defined here because the header only declares Compressor, and unique_ptr needs the complete type
// to delete it.
Format::~Format() = default;

HRESULT Format::QueryInterface(REFIID iid, LPVOID* out)
{
    return SimpleQueryInterface(this, kFormatInterfaceID, iid, out);
}

ULONG Format::Release()
{
    const ULONG left = --fRefCount;
    if (left == 0)
        delete this;
    return left;
}

HRESULT Format::GetName(UniChar* buffer, int bufferBytes)
{
    if (!fConfig)
        return kErrCannotOpen;
    return ReturnString(fConfig->GenerateFormatAndRateString(*fFormat, UString()), buffer, bufferBytes);
}

UInt32 Format::GetWidth()
{
    return static_cast<UInt32>(fFormat->Width());
}

UInt32 Format::GetHeight()
{
    return static_cast<UInt32>(fFormat->Height());
}

UInt32 Format::GetBytesPerFrame()
{
    return static_cast<UInt32>(fFormat->BytesPerFrame());
}

UInt32 Format::GetCompressionFormat()
{
    return static_cast<UInt32>(fFormat->QTFormat());
}

UInt32 Format::GetColorSpace()
{
    // The split is by height alone: 720 lines and up give 1, while 576 or 486 give 0.
    return fFormat->Height() > 719 ? 1 : 0;
}

HRESULT Format::GetNthFrameRate(int index, double& rate)
{
    if (index < 0 || static_cast<unsigned long>(index) >= fFormat->GetNumPossibleFrameRates())
        return kErrIndexRange;
    rate = fFormat->GetNthPossibleFrameRate(static_cast<unsigned long>(index));
    return 0;
}

bool Format::CanCompress()
{
    const UInt32 code = GetCompressionFormat();
    for (UInt32 c : kQNCompressibleCodes)
        if (c == code)
            return true;
    return false;
}

HRESULT Format::Compress(const UInt8* source, UInt8* destination, UInt32 sourceBytes, UInt32 destinationBytes)
{
    if (!fCompressor)
    {
        if (!CanCompress())
            return kErrNoFormatToPlay;
        try
        {
            auto compressor = std::make_unique<Zorbine::Compressor>();
            compressor->SetFormat(*fFormat, Zorbine::Compressor::kSource2vuy);
            // Kept only after SetFormat has succeeded; if it throws, fCompressor stays empty and
            // the next call starts over.
            fCompressor = std::move(compressor);
        }
        catch (...)
        {
            return kErrCannotMake;
        }
    }
    const unsigned long width = fFormat->Width(), height = fFormat->Height();
    // Both sizes must match exactly. A 1440 by 1080 picture needs 1440 * 1080 * 2 = 3,110,400
    // source bytes, while the destination size comes from the format.
    if (destinationBytes != fFormat->BytesPerFrame() || sourceBytes != height * width * 2)
        return kErrByteCount;
    // Both buffers must start on a 16-byte boundary: an address ending in 0x10 passes and one
    // ending in 0x18 is refused.
    if (!source || !destination || !QNAligned16(source) || !QNAligned16(destination))
        return kErrNotAligned;
    if (!fCompressor->CompressFrame(destination, source, static_cast<int>(width * 2)))
        return kErrFailed;
    return 0;
}
} // namespace QNVideoPlugIn
