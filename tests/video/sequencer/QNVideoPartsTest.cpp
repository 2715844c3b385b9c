// The sequencer video plug-in's parts that need no device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CodecFrontEnd/ZorbineCodec.h"
#include "QNVideoObjects.h"
#include "../lib/TestVideoFormat.h"

namespace
{
using namespace QNVideoPlugIn;

using videotest::FourCharCode;

// A plug-in format (one reference, released at the end of the scope).
struct QNTestFormat
{
    // The code parameter is an array of exactly five chars, four characters and the closing zero,
    // so a literal of another length does not compile. Every format made here has the same two
    // frame rates, 29.97 at index 0 and 59.94 at index 1.
    QNTestFormat(const char (&code)[5], unsigned long w, unsigned long h, unsigned long bytes)
        : format(new Format(
              VideoFormat(new videotest::TestFormat(FourCharCode(code), w, h, bytes, {29.97, 59.94})),
              VideoConfigPtr()))
    {
    }
    // Released, not deleted, because the object counts its references. A test that gains another
    // one through QueryInterface has to give it back itself before the scope ends.
    ~QNTestFormat() { format->Release(); }
    Format* format;
};

// The blocks come from aligned_alloc, so they must go back through free; the default deleter would
// call delete on them.
struct QNFreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
std::unique_ptr<UInt8, QNFreeDeleter> QNAlignedBlock(size_t bytes)
{
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up to
    // the next 16: 17 bytes become 32, and 32 stay 32. The contents are uninitialised, so a test
    // fills a block before comparing it.
    return std::unique_ptr<UInt8, QNFreeDeleter>(
        static_cast<UInt8*>(std::aligned_alloc(16, (bytes + 15) / 16 * 16)));
}

TEST(QNVideoPartsTest, StepCodesFollowTheFrameNumbers)
{
    // 3 first after a start, 1 one frame on, 0 the same frame, 2 one frame back, 3 any jump.
    const UInt32 frames[] = {100, 101, 101, 100, 200};
    const int codes[] = {3, 1, 0, 2, 3};
    // Signed, so that -1 can stand for no frame shown yet without taking a value from the real
    // frame numbers.
    SInt32 last = -1;
    for (size_t i = 0; i < std::size(frames); ++i)
    {
        SCOPED_TRACE(frames[i]);
        EXPECT_EQ(TimecodeStepCode(last, frames[i]), codes[i]);
        // Each code is judged against the frame just before it, so the pairs tested are -1 to 100,
        // 100 to 101, 101 to 101, 101 to 100 and 100 to 200.
        last = static_cast<SInt32>(frames[i]);
    }
    // Frame 0 is numerically one more than -1, yet it must give the start code 3 and not the code
    // 1 of a single step.
    EXPECT_EQ(TimecodeStepCode(-1, 0), 3);
    EXPECT_EQ(TimecodeStepCode(0, 0), 0);
}

TEST(QNVideoPartsTest, BlackIsThePairEightyTenInEveryRow)
{
    constexpr unsigned long kWidth = 5, kLines = 3;
    // Five pixels by three lines make 30 bytes, which is no multiple of 4, so a fill that wrote
    // whole four-byte groups would run into the four marker bytes at the end.
    std::vector<UInt8> buffer(2 * kWidth * kLines + 4, 0xEE);
    Clear2vuyFrameToBlack(buffer.data(), kWidth, kLines);
    for (size_t i = 0; i < 2 * kWidth * kLines; i += 2)
    {
        ASSERT_EQ(buffer[i], 0x80) << i;
        ASSERT_EQ(buffer[i + 1], 0x10) << i + 1;
    }
    for (size_t i = 2 * kWidth * kLines; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0xEE) << "past the frame, byte " << i;
}

TEST(QNVideoPartsTest, StringsAreCopiedOnlyWhenTheBufferHoldsThemAndTheirZero)
{
    // The size is in bytes and a UniChar takes two: five characters and the zero need 6 * 2 = 12,
    // so 10 is refused, and even empty text needs 2. A negative size must be refused too, not
    // taken as a huge unsigned one.
    const struct
    {
        const char* name;
        const char* text;
        int bytes;
        HRESULT status;
    } cases[] = {
        {"five characters in 10 bytes", "Lumac", 10, kErrStringBuffer},
        {"five characters in 12 bytes", "Lumac", 12, 0},
        {"empty text in 2 bytes", "", 2, 0},
        {"empty text in 1 byte", "", 1, kErrStringBuffer},
        {"negative size", "Zel3", -4, kErrStringBuffer},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The buffer is larger than any size passed below, so a write past the stated size shows
        // up as a lost marker instead of damaging other memory.
        std::vector<UniChar> buffer(16, 0xABCD);
        EXPECT_EQ(ReturnString(UString(c.text, UString::kUTF8Encoding), buffer.data(), c.bytes), c.status);
        const size_t length = std::strlen(c.text);
        if (c.status == 0)
        {
            for (size_t i = 0; i < length; ++i)
                EXPECT_EQ(buffer[i], static_cast<UniChar>(c.text[i]));
            // The zero follows the text directly and the unit after it still holds the marker, so
            // exactly length + 1 units were written.
            EXPECT_EQ(buffer[length], 0);
            EXPECT_EQ(buffer[length + 1], 0xABCD);
        }
        else
            EXPECT_EQ(buffer[0], 0xABCD) << "nothing copied";
    }
    // A null buffer is refused even though the stated 100 bytes would hold the text.
    EXPECT_EQ(ReturnString(UString("x", UString::kUTF8Encoding), nullptr, 100), kErrStringBuffer);
}

TEST(QNVideoPartsTest, AFormatAnswersItsInterfacesAndFrameRates)
{
    {
        QNTestFormat f("2vuy", 720, 486, 699840);
        for (const CFUUIDBytes& iid : {kIUnknownInterfaceID, kFormatInterfaceID})
        {
            void* face = nullptr;
            // A successful query adds a reference. The Release below returns 1, which shows that
            // the query added just one and that only the helper's own is left.
            ASSERT_EQ(f.format->QueryInterface(iid, &face), 0);
            EXPECT_EQ(face, static_cast<IUnknown*>(f.format));
            EXPECT_EQ(f.format->Release(), 1u);
        }
        // Starts as a non-null junk pointer, so that the check below proves a failed query clears
        // the result.
        void* face = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(f.format->QueryInterface(kDeviceInterfaceID, &face), kErrNoInterface);
        EXPECT_EQ(face, nullptr);
        EXPECT_EQ(f.format->QueryInterface(kFormatInterfaceID, nullptr), kErrNullPointer);
        double rate = 0;
        EXPECT_EQ(f.format->GetNthFrameRate(1, rate), 0);
        EXPECT_DOUBLE_EQ(rate, 59.94);
        // With two rates the valid indexes are 0 and 1, so 2 and -1 are the nearest values outside
        // on either side.
        EXPECT_EQ(f.format->GetNthFrameRate(2, rate), kErrIndexRange);
        EXPECT_EQ(f.format->GetNthFrameRate(-1, rate), kErrIndexRange);
    }
}

TEST(QNVideoPartsTest, OnlyDVAndFullRasterFormatsCompress)
{
    // Compression and colour space are separate answers: v210 at 1080 lines has colour space 1 but
    // does not compress. In these rows the colour space is 1 from 720 lines up and 0 below, with
    // 719 and 720 marking the edge.
    const struct
    {
        const char code[5];
        unsigned long height;
        bool compresses;
        UInt32 colorSpace;
    } cases[] = {
        {"dv5n", 480, true, 0},  {"dv5p", 576, true, 0},  {"dvc ", 480, true, 0},  {"dvh2", 1080, true, 1},
        {"dvh3", 1080, true, 1}, {"dvh5", 1080, true, 1}, {"dvh6", 1080, true, 1}, {"dvhp", 720, true, 1},
        {"dvhq", 720, true, 1},  {"dvpp", 576, true, 0},  {"FR10", 1080, true, 1}, {"FRL0", 720, true, 1},
        {"FRM0", 1080, true, 1}, {"FRPr", 720, true, 1},  {"2vuy", 486, false, 0}, {"v210", 1080, false, 1},
        {"2vuy", 719, false, 0}, {"dvcp", 480, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        // Width and byte count are the same for every row, so differing answers can only come from
        // the code and the height.
        QNTestFormat f(c.code, 720, c.height, 1000);
        EXPECT_EQ(f.format->CanCompress(), c.compresses);
        EXPECT_EQ(f.format->GetColorSpace(), c.colorSpace);
        EXPECT_EQ(f.format->GetCompressionFormat(), FourCharCode(c.code));
    }
}

// DVCPro HD 1080i60: 1280 x 1080 from '2vuy', 480000 bytes a frame.
TEST(QNVideoPartsTest, CompressChecksSizesAndAlignmentThenMakesAnAllBlackDVFrame)
{
    constexpr unsigned long kW = 1280, kH = 1080, kBytes = 480000, kSource = kW * kH * 2;
    QNTestFormat f("dvh6", kW, kH, kBytes);
    // The 16 spare bytes keep the shifted pointers used below, source + 1 and destination + 8,
    // inside their blocks for the full size passed with them.
    auto source = QNAlignedBlock(kSource + 16);
    auto destination = QNAlignedBlock(kBytes + 16);
    Clear2vuyFrameToBlack(source.get(), kW, kH);
    std::memset(destination.get(), 0xEE, kBytes + 16);

    // Each bad call breaks one condition and keeps the others good, so the status names the check
    // that refused it. A destination size that is too large is refused as well as a source that is
    // too short.
    EXPECT_EQ(f.format->Compress(source.get(), destination.get(), kSource - 2, kBytes), kErrByteCount);
    EXPECT_EQ(f.format->Compress(source.get(), destination.get(), kSource, kBytes + 1), kErrByteCount);
    EXPECT_EQ(f.format->Compress(source.get() + 1, destination.get(), kSource, kBytes), kErrNotAligned);
    // An offset of 8 shows that eight-byte alignment is not enough.
    EXPECT_EQ(f.format->Compress(source.get(), destination.get() + 8, kSource, kBytes), kErrNotAligned);
    for (unsigned long i = 0; i < kBytes + 16; ++i)
        ASSERT_EQ(destination.get()[i], 0xEE) << "nothing written before a good call, byte " << i;

    ASSERT_EQ(f.format->Compress(source.get(), destination.get(), kSource, kBytes), 0);
    Zorbine::Decompressor back;
    back.SetFormat(
        VideoFormat(new videotest::TestFormat(FourCharCode("dvh6"), kW, kH, kBytes, {29.97, 59.94})),
        Zorbine::Decompressor::kDestination2vuy);
    // Zero is outside both tolerances below, so a decoder that left part of the picture unwritten
    // would fail the comparison.
    std::vector<UInt8> picture(kSource, 0);
    ASSERT_TRUE(back.DecompressFrame(picture.data(), static_cast<int>(kW * 2), destination.get()));
    for (unsigned long i = 0; i < kSource; i += 2)
    {
        // DV compression is lossy, so the values may differ by 2. In '2vuy' the even bytes are
        // chroma and the odd ones luma.
        ASSERT_NEAR(picture[i], 0x80, 2) << "chroma at byte " << i;
        ASSERT_NEAR(picture[i + 1], 0x10, 2) << "luma at byte " << i + 1;
    }
}
} // namespace
