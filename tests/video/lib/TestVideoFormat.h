// A video format of the tests' own: a four-character code, a raster, a frame size and the frame
// rates it offers, nothing of any device's format table.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "lib/VideoFormat.h"

namespace videotest
{
// Builds the codes that a TestFormat carries, and the format then answers from the values given to
// its constructor. The first character lands in the top byte, so "ABCD" gives 0x41424344. Going
// through uint8_t keeps a negative char from spreading its sign over the higher bytes.
constexpr unsigned long FourCharCode(const char (&s)[5])
{
    return (unsigned long)(uint8_t(s[0])) << 24 | (unsigned long)(uint8_t(s[1])) << 16 |
           (unsigned long)(uint8_t(s[2])) << 8 | (unsigned long)(uint8_t(s[3]));
}

class TestFormat : public VideoFormatImpl
{
public:
    TestFormat(unsigned long fourCC, unsigned long w, unsigned long h, unsigned long bytes,
               std::vector<double> rates = {})
        : fFourCC(fourCC), fW(w), fH(h), fBytes(bytes), fRates(std::move(rates))
    {
    }
    // Makes a new object, rates included, that the caller has to delete.
    VideoFormatImpl* Copy() const override { return new TestFormat(fFourCC, fW, fH, fBytes, fRates); }
    VideoFormatImpl* CopyHardwareFormat(VideoConfigPtr) const override { return Copy(); }
    bool IsValid() const override { return true; }
    unsigned long QTFormat() const override { return fFourCC; }
    // Judged by the height alone; the frame rates have no say.
    bool IsNTSC() const override { return fH == 480; }
    // Frame size and rates are left out of the comparison. A null pointer or another format class
    // fails the cast and compares unequal.
    bool Equals(const VideoFormatImpl* other) const override
    {
        auto* o = dynamic_cast<const TestFormat*>(other);
        return o && o->fFourCC == fFourCC && o->fW == fW && o->fH == fH;
    }
    unsigned long BytesPerFrame() const override { return fBytes; }
    unsigned long GetMaxBytesPerFrame(unsigned long) const override { return fBytes; }
    unsigned long Width() const override { return fW; }
    unsigned long Height() const override { return fH; }
    UString Name() const override { return UString(); }
    bool IsBottomFieldFirst() const override { return false; }
    unsigned long GetNumPossibleFrameRates() const override { return fRates.size(); }
    double GetNthPossibleFrameRate(unsigned long n) const override
    {
        // An index past the end gives 0 rather than an error.
        return n < fRates.size() ? fRates[n] : 0;
    }

private:
    unsigned long fFourCC, fW, fH, fBytes;
    std::vector<double> fRates;
};
} // namespace videotest
