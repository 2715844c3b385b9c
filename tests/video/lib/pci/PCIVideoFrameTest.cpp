// PCI frames against their slots: copies to and from clients at the card's line length, fields of
// interlaced 1080-line pictures, scaling of 8-bit frames through the real line scalers, packing of
// 'v210' into the card's 10-bit layout, and ancillary data packets. Client buffers and VANC buffers
// are allocated at their exact size, so a copy past either fails under the address sanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/ImageScaler.h"
#include "pci/PCIVideoFormat.h"
#include "pci/PCIVideoFrame.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace pcivideoframetest
{
namespace
{
using Bytes = std::vector<unsigned char>;

// Bytes from a linear congruential generator: cheap enough for whole frames in an unoptimised build.
Bytes Random(size_t n, unsigned seed)
{
    Bytes b(n);
    // The multiplier spreads neighbouring seeds far apart, and the added 1 keeps seed 0 from
    // starting at state 0. The same n and seed give the same bytes on each run, so a failure can
    // be repeated.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    unsigned char* p = b.data();
    for (size_t i = 0; i < n; ++i)
    {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The top byte is taken because the low bits of a generator modulo 2^64 repeat after very
        // short periods.
        p[i] = static_cast<unsigned char>(x >> 56);
    }
    return b;
}

// A DMA slot of one format with a frame on it; the slot is filled with a pattern of its own.
struct Slot
{
    // The members are built in the order of their declaration: the format gives the size of the
    // buffer, and the frame takes the buffer's address. The seed depends on the row, so slots of
    // different rows hold different patterns.
    explicit Slot(int row, uint32_t vancLength = 0, unsigned char* vanc = nullptr)
        : format(new PCIVideoFormat(row)), bytes(Random(format.GetMaxBytesPerFrame(0), 11u + row)),
          frame(format, bytes.data(), vancLength, vanc)
    {
    }
    // The constructor puts a PCIVideoFormat into the format, so the cast finds one; a slot made
    // from another kind of format would dereference null here.
    const PCIVideoFormat& Pci() const { return *dynamic_cast<const PCIVideoFormat*>(format.GetImpl()); }
    unsigned long L() const { return Pci().BytesPerLine(); }
    // Counts from the start of the slot, extra lines included, so Line(0) is the first picture
    // line only for formats without extra lines above.
    const unsigned char* Line(unsigned long n) const { return bytes.data() + n * L(); }
    // Returns the picture in slot order: for a format stored as two fields that is one field after
    // the other, not the rows as a client sees them.
    Bytes Picture() const
    {
        const unsigned long first = Pci().GetNumberOfExtraLinesAbove();
        return Bytes(Line(first), Line(first + format.Height()));
    }

    // Keep this order: the constructor reads format to size bytes, and bytes to set up frame.
    VideoFormat format;
    Bytes bytes;
    PCIVideoFrame frame;
};

TEST(PCIVideoFrame, ThePictureStartsBelowTheExtraLines)
{
    struct Case
    {
        int row;
        unsigned long firstLine;
    };
    // A first line of 5 puts the picture at 5 * L() bytes into the slot; a first line of 0 makes
    // fPictureData equal to fBufferStart.
    const Case cases[] = {{0, 5}, {7, 5}, {1, 1}, {9, 0}, {17, 0}, {11, 0}, {4, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("row " + std::to_string(c.row));
        Slot s(c.row);
        EXPECT_EQ(s.frame.fBufferStart, s.bytes.data());
        EXPECT_EQ(s.frame.fPictureData, s.bytes.data() + c.firstLine * s.L());
        EXPECT_EQ(s.frame.fVANCLength, 0u);
        EXPECT_EQ(s.frame.fVANCBuffer, nullptr);
    }
    unsigned char vanc[8];
    // A real pointer with a length of 0: the frame must drop the pointer, so that a null
    // fVANCBuffer alone tells that there is nowhere to write packets.
    const PCIVideoFrame noLength(VideoFormat(new PCIVideoFormat(0)), nullptr, 0, vanc);
    EXPECT_EQ(noLength.fVANCBuffer, nullptr);
}

TEST(PCIVideoFrame, SameWidthCopiesGiveTheClientEveryPictureRow)
{
    // Only rows whose lines the client gets in slot order belong here, since the result is
    // compared with Picture(). Field-separated rows are covered by the next test.
    for (int row : {0, 9, 12, 3, 15, 5, 17})
    {
        SCOPED_TRACE("row " + std::to_string(row));
        Slot s(row);
        const unsigned long size = s.format.BytesPerFrame();
        Bytes client(size);
        // Width 0 stands for the format's own width; the second copy below passes that width
        // outright and must give the same bytes.
        s.frame.WriteToBuffer(client.data(), client.size(), 0, false, 0);
        EXPECT_EQ(client, s.Picture());
        Bytes explicitWidth(size);
        s.frame.WriteToBuffer(explicitWidth.data(), explicitWidth.size(), static_cast<int>(s.format.Width()),
                              false, 0);
        EXPECT_EQ(explicitWidth, client);
        // One byte short: nothing at all.
        Bytes shortBuffer(size - 1, 0xEE);
        s.frame.WriteToBuffer(shortBuffer.data(), shortBuffer.size(), 0, false, 0);
        EXPECT_EQ(shortBuffer, Bytes(size - 1, 0xEE));
    }
}

TEST(PCIVideoFrame, Interlaced1080FramesInterleaveTheirTwoFields)
{
    // 8-bit, standard and packed 10-bit (delivered packed), interlaced and PsF.
    for (int row : {11, 13, 14, 4, 6})
    {
        SCOPED_TRACE("row " + std::to_string(row));
        Slot s(row);
        const unsigned long l = s.L();
        Bytes client(s.format.BytesPerFrame());
        s.frame.WriteToBuffer(client.data(), client.size(), 0, false, 0);
        size_t wrong = 0;
        for (unsigned long k = 0; k < 540; ++k)
        {
            wrong += !std::equal(s.Line(k), s.Line(k + 1), client.begin() + 2 * k * l);
            wrong += !std::equal(s.Line(540 + k), s.Line(541 + k), client.begin() + (2 * k + 1) * l);
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(PCIVideoFrame, ScaledCopiesToTheClientGoThroughTheLineScaler)
{
    struct Case
    {
        int row;
        int width;
        const ImageScaler* scaler;
    };
    // The scaler names read source to client: 1920 pixels to 1280 is three in, two out, and 1280
    // to 1920 is two in, three out.
    const Case cases[] = {
        {12, 1280, Scaler3to2::Instance()}, // progressive: the whole picture
        {12, 1440, Scaler4to3::Instance()},
        {11, 1280, Scaler3to2::Instance()}, // interlaced: line by line from the fields
        {10, 1920, Scaler2to3::Instance()},
        {9, 960, Scaler3to4::Instance()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("row " + std::to_string(c.row) + " to width " + std::to_string(c.width));
        Slot s(c.row);
        // d is the client's line length at two bytes a pixel, so a width of 1280 gives 2560 bytes.
        // The height is not scaled.
        const unsigned long h = s.format.Height(), d = static_cast<unsigned long>(c.width) * 2;
        Bytes client(h * d);
        s.frame.WriteToBuffer(client.data(), client.size(), c.width, false, 0);
        const bool fields = c.row == 11;
        size_t wrong = 0;
        for (unsigned long row = 0; row < h; ++row)
        {
            const unsigned long from = fields ? (row % 2 ? 540 + row / 2 : row / 2) : row;
            Bytes expected(d);
            // The last argument is the length of the scaled line in bytes, not that of the source
            // line.
            c.scaler->ScaleLine(expected.data(), s.frame.fPictureData + from * s.L(),
                                static_cast<int32_t>(d));
            wrong += !std::equal(expected.begin(), expected.end(), client.begin() + row * d);
        }
        EXPECT_EQ(wrong, 0u);
        // The size check has to use the scaled size h * d, not the frame's own size, and refuse
        // the copy before the first row is written.
        Bytes shortBuffer(h * d - 1, 0xEE);
        s.frame.WriteToBuffer(shortBuffer.data(), shortBuffer.size(), c.width, false, 0);
        EXPECT_EQ(shortBuffer, Bytes(h * d - 1, 0xEE));
    }
}

TEST(PCIVideoFrame, CopiesThatFitNoScalerOrNoFormatCopyNothing)
{
    struct Case
    {
        const char* name;
        VideoFormat format;
        int width;
    };
    Case cases[] = {
        {"half width", VideoFormat(new PCIVideoFormat(12)), 960},
        {"negative width", VideoFormat(new PCIVideoFormat(12)), -1280},
        {"10-bit scaled", VideoFormat(new PCIVideoFormat(15)), 1280},
        {"1080 without a variant", VideoFormat(new PCIVideoFormat(PCIVideoFormat::kFourCC2vuy, 0x10)), 0},
        {"DV", VideoFormat(new PCIVideoFormat(24)), 0},
        {"no PCI format", VideoFormat(nullptr), 0},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Slot and client have the same size, 1920 * 2 * 1080 = 4,147,200 bytes, but different
        // fill bytes, so a copy in either direction would leave a trace.
        Bytes slot(1920 * 2 * 1080, 0x33);
        PCIVideoFrame frame(c.format, slot.data(), 0, nullptr);
        Bytes client(slot.size(), 0xEE);
        frame.WriteToBuffer(client.data(), client.size(), c.width, false, 0);
        EXPECT_EQ(client, Bytes(slot.size(), 0xEE));
        // The cases with width 0 are read at 1920 instead, so it is the format and not the width
        // that has to stop the copy.
        frame.ReadFromBuffer(client.data(), client.size(), c.width ? c.width : 1920);
        EXPECT_EQ(slot, Bytes(slot.size(), 0x33));
    }
}

TEST(PCIVideoFrame, AScaled10BitSourceIsRefusedRatherThanReadPastItsRows)
{
    // A 'v210' frame and a 1280-pixel client buffer of 1080 rows of two bytes a pixel: the scaler
    // would fill 5120-byte lines from 2560-byte rows.
    for (int row : {15, 14, 5})
    {
        SCOPED_TRACE("row " + std::to_string(row));
        Slot s(row);
        // The whole slot is kept for comparison, not just the picture, so a stray write outside
        // the picture fails too.
        const Bytes before = s.bytes;
        Bytes client = Random(1280 * 2 * 1080, 5);
        s.frame.ReadFromBuffer(client.data(), client.size(), 1280);
        EXPECT_EQ(s.bytes, before);
    }
}

TEST(PCIVideoFrame, SameWidthClientRowsGoIntoTheFrameLayout)
{
    // Row 0 has five extra lines above its picture, so it also shows that client row 0 goes below
    // them and not to the start of the slot.
    for (int row : {9, 12, 15, 3, 0})
    {
        SCOPED_TRACE("progressive row " + std::to_string(row));
        Slot s(row);
        const Bytes client = Random(s.format.BytesPerFrame(), 21);
        s.frame.ReadFromBuffer(const_cast<unsigned char*>(client.data()), client.size(),
                               static_cast<int>(s.format.Width()));
        EXPECT_EQ(s.Picture(), client);
    }
    for (int row : {11, 14, 16})
    {
        SCOPED_TRACE("field-separated row " + std::to_string(row));
        Slot s(row);
        const unsigned long l = s.L();
        const Bytes client = Random(s.format.BytesPerFrame(), 22);
        s.frame.ReadFromBuffer(const_cast<unsigned char*>(client.data()), client.size(), 1920);
        size_t wrong = 0;
        for (unsigned long k = 0; k < 540; ++k)
        {
            // The reverse of the copy to the client: even client rows fill the first 540 slot
            // lines, odd rows the second 540.
            wrong += !std::equal(s.Line(k), s.Line(k + 1), client.begin() + 2 * k * l);
            wrong += !std::equal(s.Line(540 + k), s.Line(541 + k), client.begin() + (2 * k + 1) * l);
        }
        EXPECT_EQ(wrong, 0u);
        // And back to the client as it was.
        Bytes back(client.size());
        s.frame.WriteToBuffer(back.data(), back.size(), 0, false, 0);
        EXPECT_EQ(back, client);
    }
}

TEST(PCIVideoFrame, TenBitClientRowsArePackedForThePackedLayout)
{
    // Client rows of 5120 bytes ('v210', 1920 pixels) into 4800-byte lines.
    const unsigned long c = 5120, h = 1080;
    for (int row : {5, 4, 6})
    {
        SCOPED_TRACE("row " + std::to_string(row));
        Slot s(row);
        const Bytes client = Random(c * h, 23);
        // Short of one client row's worth, though longer than the frame's own bytes: nothing.
        const Bytes before = s.bytes;
        // This leaves 5,529,599 bytes, more than the 4800 * 1080 = 5,184,000 of the packed frame,
        // so a check against the frame's own size would let the copy read past the client's end.
        Bytes shortClient(client.begin(), client.end() - 1);
        s.frame.ReadFromBuffer(shortClient.data(), shortClient.size(), 1920);
        EXPECT_EQ(s.bytes, before);

        s.frame.ReadFromBuffer(const_cast<unsigned char*>(client.data()), client.size(), 1920);
        const bool fields = row != 5;
        size_t wrong = 0;
        for (unsigned long line = 0; line < h; ++line)
        {
            const unsigned long from = fields ? (line < 540 ? 2 * line : 2 * (line - 540) + 1) : line;
            Bytes packed(4800);
            PCIVideoFormat::Pack10BitSamples(packed.data(), client.data() + from * c, c);
            wrong += !std::equal(packed.begin(), packed.end(), s.Line(line));
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(PCIVideoFrame, ScaledClientFramesFillThePictureThroughTheScaler)
{
    struct Case
    {
        const char* name;
        int row;
        int width, rows;
        const ImageScaler* scaler;
    };
    // The rows are those of the client's picture. The 2x2 and 4x4 scalers also stretch the height,
    // 540 * 2 and 270 * 4 both giving 1080, while 2:3 changes only the width.
    const Case cases[] = {
        {"progressive 2x2", 12, 960, 540, Scaler1x1to2x2::Instance()},
        {"progressive 4x4", 12, 480, 270, Scaler1x1to4x4::Instance()},
        {"progressive 2:3", 12, 1280, 1080, Scaler2to3::Instance()},
        {"fields 2:3", 11, 1280, 1080, Scaler2to3::Instance()},
        {"fields 2x2", 11, 960, 540, Scaler1x1to2x2::Instance()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Slot s(c.row);
        const unsigned long srcRow = static_cast<unsigned long>(c.width) * 2;
        const Bytes client = Random(srcRow * static_cast<unsigned long>(c.rows), 31);
        s.frame.ReadFromBuffer(const_cast<unsigned char*>(client.data()), client.size(), c.width);
        // The same scaler into a picture of our own.
        Bytes expected(s.format.BytesPerFrame());
        const auto l = static_cast<int32_t>(s.L());
        if (c.row == 12)
            c.scaler->ScaleFrame(expected.data(), client.data(), l, static_cast<int32_t>(srcRow), c.rows);
        else
        {
            // Twice the row length steps over the other field's rows. For 960x540 each field has
            // 270 source rows, which 2x2 scaling turns into 540 lines, half the picture; the
            // second field starts one source row further on and is written from the middle.
            const auto srcStride = static_cast<int32_t>(2 * srcRow);
            c.scaler->ScaleFrame(expected.data(), client.data(), l, srcStride, c.rows / 2);
            c.scaler->ScaleFrame(expected.data() + expected.size() / 2, client.data() + srcRow, l, srcStride,
                                 c.rows / 2);
        }
        EXPECT_TRUE(s.Picture() == expected);
    }
}

// The words of one luma triple in a 'v210' word pair, as the packet layout gives them.
std::vector<uint32_t> Triple(uint32_t a, uint32_t b, uint32_t c)
{
    // Luma sits in bits 10-19 of the first word and bits 0-9 and 20-29 of the second; the
    // constants put 0x200, neutral chroma, into the fields between. Triple(0x000, 0x3FF, 0x3FF)
    // gives 0x20000200 and 0x3FF803FF.
    return {(a << 10) | 0x20000200u, b | 0x80000u | (c << 20)};
}

// Makes the 10-bit form of a byte: bit 8 is set when the byte has an odd number of ones, and bit 9
// is the inverse of bit 8. So 0x61, with three ones, becomes 0x161, and 0x00 becomes 0x200.
uint32_t Parity(unsigned char x)
{
    unsigned p = 0;
    for (int i = 0; i < 8; ++i)
        p ^= (x >> i) & 1u;
    return x | (p << 8) | ((1 - p) << 9);
}

std::vector<uint32_t> Words(const Bytes& b)
{
    std::vector<uint32_t> w(b.size() / 4);
    // Puts the words together byte by byte as little-endian, so the result does not depend on the
    // host's byte order or on alignment.
    for (size_t k = 0; k < w.size(); ++k)
        w[k] = uint32_t(b[4 * k]) | uint32_t(b[4 * k + 1]) << 8 | uint32_t(b[4 * k + 2]) << 16 |
               uint32_t(b[4 * k + 3]) << 24;
    return w;
}

TEST(PCIVideoFrame, CaptionPacketsFollowTheAncillaryLayout)
{
    const unsigned char did = 0x61, sdid = 0x01;
    // The small counts cover the three possible remainders after division by three, which decide
    // where the checksum lands; 255 is the largest count a byte can hold.
    for (unsigned count : {0u, 1u, 2u, 3u, 4u, 5u, 255u})
    {
        SCOPED_TRACE("count " + std::to_string(count));
        const Bytes data = Random(count, count);
        std::vector<uint32_t> expected = Triple(0x000, 0x3FF, 0x3FF);
        const uint32_t header[3] = {Parity(did), Parity(sdid), Parity(static_cast<unsigned char>(count))};
        // The sum starts with the DID; the three flag words before it are not part of it.
        uint32_t sum = header[0] + header[1] + header[2];
        auto add = [&](std::vector<uint32_t> w) { expected.insert(expected.end(), w.begin(), w.end()); };
        add(Triple(header[0], header[1], header[2]));
        unsigned i = 0;
        for (; i + 3 <= count; i += 3)
        {
            sum += Parity(data[i]) + Parity(data[i + 1]) + Parity(data[i + 2]);
            add(Triple(Parity(data[i]), Parity(data[i + 1]), Parity(data[i + 2])));
        }
        for (unsigned k = i; k < count; ++k)
            sum += Parity(data[k]);
        // The checksum keeps the low nine bits of the sum, and its bit 9 is the inverse of bit 8.
        // For count 0 the sum is 0x161 + 0x101 + 0x200 = 0x462, which gives 0x062 with bit 9 set:
        // 0x262.
        const uint32_t checksum = (sum & 0x1FF) | (((sum >> 8) & 1u) ? 0u : 0x200u);
        // The checksum follows the last data word directly, and 64 fills what is left of the
        // triple. When the data ends on a full triple, the checksum opens a new one.
        if (count - i == 0)
            add(Triple(checksum, 64, 64));
        else if (count - i == 1)
            add(Triple(Parity(data[i]), checksum, 64));
        else
            add(Triple(Parity(data[i]), Parity(data[i + 1]), checksum));

        // Each triple takes eight bytes. Count 4 has the flag, the header, one full data triple
        // and the closing one: 4 * 8 = 32 bytes.
        const size_t packetBytes = expected.size() * 4;
        EXPECT_EQ(PCIVideoFrame::VANCPacketBytes(static_cast<unsigned char>(count)), packetBytes);
        Bytes vanc(packetBytes, 0xEE);
        Slot s(9, static_cast<uint32_t>(vanc.size()), vanc.data());
        s.frame.WriteVANCCaption(did, sdid, static_cast<unsigned char>(count),
                                 const_cast<unsigned char*>(data.data()));
        EXPECT_EQ(Words(vanc), expected);

        // A buffer one byte short gets nothing.
        Bytes small(packetBytes - 1, 0xEE);
        Slot t(9, static_cast<uint32_t>(small.size()), small.data());
        t.frame.WriteVANCCaption(did, sdid, static_cast<unsigned char>(count),
                                 const_cast<unsigned char*>(data.data()));
        EXPECT_EQ(small, Bytes(packetBytes - 1, 0xEE));
    }
    // With no count: the flag, DID/SDID/count and checksum, 64, 64.
    EXPECT_EQ(PCIVideoFrame::VANCPacketBytes(0), 24u);
    // No VANC buffer: nothing to write to.
    Slot none(9);
    // Nothing is compared here: the call just has to return, with neither a VANC buffer nor data
    // to point to.
    none.frame.WriteVANCCaption(did, sdid, 0, nullptr);
}
} // namespace
} // namespace pcivideoframetest
