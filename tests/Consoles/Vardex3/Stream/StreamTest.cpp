// Byte streams: the typed reads and writes, the buffer, and the guards on reading past the end.
// Every case runs on a buffered stream in memory and on a file stream on a real file.
#include "StreamTestKit.h"

#include "Base/CnslErrors.h"
#include "CoreServices/MacErrors.h"
#include "UString/UString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace
{

int32_t StatusOf(std::function<void()> const& f)
{
    try
    {
        f();
    }
    catch (OrvoOSErr const& e)
    {
        return e.fStatus;
    }
    return 0;
}

class StreamTest : public ::testing::TestWithParam<StreamKind>
{
protected:
    // A stream over the bytes, opened in the mode.
    CBufferedStream& Open(std::string const& bytes, long bufferSize, TCLStreamMode mode = kStreamRead)
    {
        fStream = fKit.Make(GetParam(), bytes, bufferSize);
        fStream->Open(mode);
        return *fStream;
    }
    std::string Contents() { return fKit.Contents(); }

    StreamTestKit fKit;
    std::unique_ptr<CBufferedStream> fStream;
};

} // namespace

TEST_P(StreamTest, LongsAreBigEndianUnlessSwapped)
{
    struct Case
    {
        std::string bytes;
        bool swapped;
        long expected;
    };
    const std::vector<Case> cases = {
        {"\x01\x02\x03\x04"s, false, 0x01020304}, {"\x01\x02\x03\x04"s, true, 0x04030201},
        {"\xFF\xFF\xFF\xFE"s, false, -2},         {"\xFE\xFF\xFF\xFF"s, true, -2},
        {"\x80\x00\x00\x00"s, false, INT32_MIN},
    };
    for (auto const& c : cases)
    {
        CBufferedStream& s = Open(c.bytes, 3); // a buffer smaller than the number
        s.byteSwapped = c.swapped;
        EXPECT_EQ(s.GetLong(), c.expected) << "swapped " << c.swapped;
        EXPECT_TRUE(s.AtEnd());
    }

    CBufferedStream& w = Open("", 16, kStreamReadWrite);
    w.PutLong(0x01020304);
    w.PutLong(-2);
    w.MoveTo(0);
    w.byteSwapped = true;
    EXPECT_EQ(w.GetLong(), 0x04030201);
    w.Close();
    EXPECT_EQ(Contents(), "\x01\x02\x03\x04\xFF\xFF\xFF\xFE"s);
}

TEST_P(StreamTest, ReadsALegacyRecordAcrossBufferBoundaries)
{
    // A header as the legacy files have it: magic text, major and minor version (little-endian
    // when written on the other platform), then a flag, a character and a name.
    std::string file = "OrvoCfg\0"s + "\x01\x00\x00\x00"s + "\x02\x00\x00\x00"s + "\x01"s + "Q" + "Main\0"s;
    CBufferedStream& s = Open(file, 2);
    char magic[32];
    ASSERT_EQ(s.GetThruN(magic, 0, 255), 8);
    EXPECT_STREQ(magic, "OrvoCfg");
    long major = s.GetLong();
    EXPECT_EQ(major, 0x01000000);
    s.byteSwapped = true; // the reader found the other byte order
    EXPECT_EQ(s.GetLong(), 2);
    EXPECT_TRUE(s.GetBoolean());
    EXPECT_EQ(s.GetChar(), 'Q');
    char name[128];
    EXPECT_EQ(s.GetStr(name), 5);
    EXPECT_STREQ(name, "Main");
    EXPECT_TRUE(s.AtEnd());
    EXPECT_EQ(s.Position(), static_cast<long>(file.size()));
}

TEST_P(StreamTest, GetThruNStopsAtTerminatorLimitOrEnd)
{
    struct Case
    {
        std::string bytes;
        long max;
        long bufferSize;
        long expectedCount;
        std::string expectedStored;
        std::string rest; // what a plain read gets afterwards
    };
    const std::vector<Case> cases = {
        {"AB\0C"s, 255, 2048, 3, "AB\0"s, "C"},
        {"AB\0C"s, 255, 1, 3, "AB\0"s, "C"},
        {"AB", 255, 2048, 3, "AB\0"s, ""},       // the data ends: the terminator is supplied
        {"AB", 2, 2048, 2, "AB", ""},            // no room left for it
        {"", 255, 2048, 0, "", ""},              // nothing to read
        {"ABCDEF\0"s, 3, 4, 3, "ABC", "DEF\0"s}, // the limit
        {"\0XY"s, 255, 2, 1, "\0"s, "XY"},
    };
    for (auto const& c : cases)
    {
        CBufferedStream& s = Open(c.bytes, c.bufferSize);
        char out[300];
        std::memset(out, '#', sizeof out);
        long n = s.GetThruN(out, 0, c.max);
        EXPECT_EQ(n, c.expectedCount) << c.bytes;
        EXPECT_EQ(std::string(out, static_cast<size_t>(std::max(n, 0L))), c.expectedStored);
        EXPECT_EQ(out[std::max(n, 0L)], '#') << "wrote past the count";
        std::string rest(c.rest.size(), '?');
        s.Get(rest.data(), static_cast<long>(rest.size()));
        EXPECT_EQ(rest, c.rest);
        EXPECT_TRUE(s.AtEnd());
    }
}

TEST_P(StreamTest, StringReadsAreBoundedByTheCallersBuffer)
{
    struct Case
    {
        std::string bytes;
        long dstSize;
        long expectedCount;
        std::string expectedText;
        std::string next; // the following string, read into a large buffer
    };
    const std::vector<Case> cases = {
        {"Hello\0Next\0"s, 16, 6, "Hello", "Next"},
        {"Hello\0Next\0"s, 6, 6, "Hello", "Next"}, // exactly fits
        {"Hello\0Next\0"s, 4, 4, "Hel", "Next"},   // cut, terminated, rest skipped
        {"A very long name without end"s, 8, 8, "A very ", ""},
        {"Hello\0Next\0"s, 1, 1, "", "Next"},
        {""s, 8, 0, "", ""},
    };
    for (auto const& c : cases)
    {
        CBufferedStream& s = Open(c.bytes, 3);
        std::vector<char> dst(static_cast<size_t>(c.dstSize) + 8, '#');
        EXPECT_EQ(s.GetStr(dst.data(), c.dstSize), c.expectedCount) << c.bytes << " into " << c.dstSize;
        EXPECT_STREQ(dst.data(), c.expectedText.c_str());
        EXPECT_EQ(dst[static_cast<size_t>(c.dstSize)], '#') << "wrote past the buffer";
        char next[64] = {};
        s.GetStr(next);
        EXPECT_STREQ(next, c.next.c_str());
    }

    // The terminator-read form is bounded the same way.
    CBufferedStream& s = Open("abcdef;gh", 4);
    char small[4];
    EXPECT_EQ(s.GetThru(small, ';'), 4);
    EXPECT_EQ(std::string(small, 4), "abcd");
    EXPECT_EQ(s.Position(), 4);
}

TEST_P(StreamTest, ReadingPastTheEndThrowsAndConsumesNothing)
{
    struct Case
    {
        std::string bytes; // the first three are read before
        char const* what;
        std::function<void(CStream&)> read;
    };
    auto getLong = [](CStream& s) { s.GetLong(); };
    auto get8 = [](CStream& s)
    {
        char b[8];
        s.Get(b, 8);
    };
    const std::vector<Case> cases = {
        {"xyz", "GetLong", getLong},
        {"xyz", "GetChar", [](CStream& s) { s.GetChar(); }},
        {"xyz", "GetBoolean", [](CStream& s) { s.GetBoolean(); }},
        {"xyz", "Get", get8},
        {"xyzab", "GetLong with two bytes left", getLong},
        {"xyzab", "Get with two bytes left", get8},
    };
    for (auto const& c : cases)
    {
        CBufferedStream& s = Open(c.bytes, 2);
        char skip[3];
        s.Get(skip, 3);
        EXPECT_EQ(StatusOf([&] { c.read(s); }), eofErr) << c.what;
        EXPECT_EQ(s.Position(), 3) << c.what;
    }

    CBufferedStream& s = Open("abc", 2);
    EXPECT_EQ(StatusOf([&] { s.MoveTo(4); }), posErr);
    EXPECT_EQ(StatusOf([&] { s.MoveTo(-1); }), posErr);
    s.MoveTo(3);
    EXPECT_TRUE(s.AtEnd());
    s.MoveTo(1);
    EXPECT_EQ(s.GetChar(), 'b');
}

TEST_P(StreamTest, WritesAreBufferedAndCounted)
{
    CBufferedStream& s = Open("", 4, kStreamWrite);
    s.PutStr("abcdef");
    s.PutBoolean(true);
    s.PutChar('z');
    char const raw[] = {'1', '2', ';', '3'};
    s.PutThru(raw, ';');
    // Bytes still in the buffer past the physical end count in the size.
    EXPECT_EQ(s.Size(), 12);
    EXPECT_EQ(s.Position(), 12);
    EXPECT_LT(s.GetPhysicalSize(), 12);
    s.Close();
    EXPECT_EQ(Contents(), "abcdef\0\x01z12;"s);
}

TEST_P(StreamTest, TruncateDropsBufferedBytesPastTheNewEnd)
{
    CBufferedStream& s = Open("", 64, kStreamReadWrite);
    s.PutStr("0123456789");
    s.Truncate(4);
    EXPECT_EQ(s.Position(), 4);
    EXPECT_EQ(s.Size(), 4);
    s.PutChar('x');
    s.Close();
    EXPECT_EQ(Contents(), "0123x");

    CBufferedStream& t = Open("abcdefgh", 3, kStreamReadWrite);
    t.MoveTo(2);
    t.Truncate(6);
    EXPECT_EQ(t.Position(), 2);
    char rest[4];
    t.Get(rest, 4);
    EXPECT_EQ(std::string(rest, 4), "cdef");
    EXPECT_TRUE(t.AtEnd());
    t.Close();
    EXPECT_EQ(Contents(), "abcdef");
}

TEST_P(StreamTest, OverwritingReadBytesLandsInPlace)
{
    CBufferedStream& s = Open("abcdefghij", 4, kStreamReadWrite);
    EXPECT_EQ(s.GetChar(), 'a');
    s.PutChar('B'); // over "b", in a buffer that was filled by reading
    EXPECT_EQ(s.GetChar(), 'c');
    s.MoveTo(8);
    s.PutStr("IJK"); // over the end, extending the data
    s.MoveTo(4);
    EXPECT_EQ(s.GetChar(), 'e');
    s.Close();
    EXPECT_EQ(Contents(), "aBcdefghIJK\0"s);
}

TEST_P(StreamTest, BufferSizeChangesKeepTheData)
{
    CBufferedStream& s = Open("", 8, kStreamReadWrite);
    s.PutStr("abcdef"); // six bytes pending in the buffer
    s.SetBufferSize(2); // too small for them: they go out first
    s.PutStr("gh");
    s.SetBufferSize(16);
    s.MoveTo(0);
    char all[10];
    EXPECT_EQ(s.GetThruN(all, 'h', 10), 9);
    EXPECT_EQ(std::string(all, 9), "abcdef\0gh"s);
    EXPECT_EQ(StatusOf([&] { s.SetBufferSize(0); }), paramErr);
}

TEST_P(StreamTest, UnopenedStreamRefusesReadsAndWrites)
{
    fStream = fKit.Make(GetParam(), "abc", 8);
    EXPECT_EQ(StatusOf([&] { fStream->GetChar(); }), fnOpnErr);
    EXPECT_EQ(StatusOf([&] { fStream->PutChar('x'); }), fnOpnErr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamTest, ::testing::ValuesIn(StreamTestKit::Kinds()),
                         [](auto const& info) { return StreamTestKit::Name(info.param); });

TEST(StreamTitle, ErrorTitleIsTheMakersName)
{
    EXPECT_EQ(kErrorTitle.utf8_str(), "Orvo Audio");
}

// ---- File streams only

namespace
{

std::string ReadFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(FileStream, ReopeningKeepsTheFileUnlessWritingAlone)
{
    StreamTestKit kit;
    auto s = kit.Make(StreamKind::File, "abcdef", 4);
    s->Open(kStreamRead);
    EXPECT_EQ(s->GetChar(), 'a');
    s->Open(kStreamRead); // again: back to the start, nothing lost
    EXPECT_EQ(ReadFile(kit.Path()), "abcdef");
    EXPECT_EQ(s->Position(), 0);
    EXPECT_EQ(s->GetChar(), 'a');

    s->Open(kStreamReadWrite);
    s->MoveTo(6);
    s->PutStr("gh"); // pending in the buffer
    s->Open(kStreamRead);
    EXPECT_EQ(ReadFile(kit.Path()), "abcdefgh\0"s);
    EXPECT_EQ(s->Size(), 9);

    s->Open(kStreamWrite); // a writer starts afresh
    EXPECT_EQ(ReadFile(kit.Path()), "");
    s->PutStr("new");
    s->Close();
    EXPECT_EQ(ReadFile(kit.Path()), "new\0"s);
}

TEST(FileStream, ReadsAFileLargerThanTheBuffer)
{
    std::string bytes;
    for (int32_t i = 0; i < 5000; ++i)
    {
        uint32_t v = static_cast<uint32_t>(i * 7919);
        bytes += {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    }
    StreamTestKit kit;
    auto s = kit.Make(StreamKind::File, bytes, 2048);
    s->Open(kStreamRead);
    EXPECT_EQ(s->Size(), 20000);
    for (int32_t i = 0; i < 5000; ++i)
    {
        ASSERT_EQ(s->GetLong(), static_cast<int32_t>(i * 7919)) << i;
    }
    EXPECT_TRUE(s->AtEnd());
    EXPECT_EQ(StatusOf([&] { s->GetLong(); }), eofErr);
}

TEST(FileStream, FileSystemFailuresThrowTheirStatus)
{
    StreamTestKit kit;
    // A file that is not there.
    long status = 0;
    try
    {
        CFileStream missing(
            Zorbine::FileSpecification(UString(kit.Folder() + "/none.bin", UString::kUTF8Encoding)), 2048);
    }
    catch (long e)
    {
        status = e;
    }
    EXPECT_EQ(status, fnfErr);

    // Changing the length of a file opened for reading.
    auto s = kit.Make(StreamKind::File, "abc", 8);
    s->Open(kStreamRead);
    EXPECT_NE(StatusOf([&] { s->Truncate(1); }), 0);
    EXPECT_EQ(ReadFile(kit.Path()), "abc");
    s.reset();

    // A device that takes no bytes: the write fails when the buffer goes out, Close reports it
    // and the destructor gives up quietly.
    {
        CFileStream full(Zorbine::FileSpecification(UString("/dev/full", UString::kUTF8Encoding)), 8);
        full.Open(kStreamWrite);
        full.PutStr("lost?");
        EXPECT_EQ(StatusOf([&] { full.Close(); }), dskFulErr);
    }

    // A file removed between naming it and opening it.
    auto gone = kit.Make(StreamKind::File, "abc", 8);
    std::remove(kit.Path().c_str());
    EXPECT_NE(StatusOf([&] { gone->Open(kStreamRead); }), 0);
}

TEST(FileStream, OpensThroughAnFSSpecToo)
{
    StreamTestKit kit;
    kit.Make(StreamKind::File, "name\0"s + "\x00\x00\x01\x00"s, 4).reset();
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<UInt8 const*>(kit.Path().c_str()), &ref, nullptr), noErr);
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);

    CFileStream s(spec, 4);
    s.Open(kStreamReadWrite);
    char text[8];
    EXPECT_EQ(s.GetStr(text), 5);
    EXPECT_STREQ(text, "name");
    EXPECT_EQ(s.GetLong(), 256);
    s.PutChar('!');
    s.Close();
    EXPECT_EQ(ReadFile(kit.Path()), "name\0\x00\x00\x01\x00!"s);
}
