/*
 * Tests the conversions between UTF-8, UTF-16, UTF-32 and Mac Roman, below the level of UString.
 * Most tables pair bytes with the expected units, and malformed input is expected to end a
 * conversion early while keeping what was already converted. The UtfConvertMac tests cover the
 * converters kept per encoding and direction, which are looked up under one mutex for each
 * direction, and then run conversions on several threads at once.
 */
#include "UString/UtfConvert.h"
#include "UString/UtfConvertMac.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

typedef std::vector<unsigned short> Units;
typedef std::vector<unsigned char> Bytes;

// Returns only what was written to dst, so a conversion that stops early shows up as a shorter
// vector and not as an error.
Units FromUtf8(Bytes const& bytes)
{
    UTF16String dst;
    utf8_to_utf16(bytes.data(), bytes.size(), dst);
    return Units(dst.begin(), dst.end());
}

Bytes ToUtf8(Units const& units)
{
    std::string dst;
    utf16_to_utf8(units.data(), units.size(), dst);
    return Bytes(dst.begin(), dst.end());
}

} // namespace

TEST(UtfConvert, Utf8ToUtf16StopsAtTheFirstTruncatedOrIllegalSequence)
{
    struct Case
    {
        Bytes bytes;
        Units units;
    } const cases[] = {
        {{0x61, 0xE2, 0x82, 0xAC, 0x62}, {0x61, 0x20AC, 0x62}},
        {{0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}},
        {{0xC3, 0xA9}, {0x00E9}},
        {{0x61, 0x80, 0x62}, {0x61}},       // stray continuation byte
        {{0x61, 0xC3}, {0x61}},             // truncated
        {{0x61, 0xC0, 0xAF, 0x62}, {0x61}}, // overlong
        {{0xF4, 0x90, 0x80, 0x80}, {}},     // above U+10FFFF
        {{0xF4, 0x8F, 0xBF, 0xBF}, {0xDBFF, 0xDFFF}},
        {{0xED, 0xA0, 0x80}, {0xD800}},       // a surrogate's three-byte form passes
        {{0xE0, 0x9F, 0xBF}, {}},             // overlong three-byte form
        {{0xF0, 0x8F, 0xBF, 0xBF}, {}},       // overlong four-byte form
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, {}}, // five-byte sequence
        {{0x61, 0xE2, 0x28, 0xA1}, {0x61}},   // bad trailing byte
        {{}, {}},
    };
    // In {61 80 62} the valid 62 after the stray byte is not converted: the converter neither
    // skips ahead nor inserts a replacement character.
    for (Case const& c : cases)
    {
        EXPECT_EQ(FromUtf8(c.bytes), c.units) << ::testing::PrintToString(c.bytes);
    }
}

TEST(UtfConvert, IsLegalUtf8FollowsTheLeadByteRules)
{
    struct Case
    {
        Bytes bytes;
        bool legal;
    } const cases[] = {
        {{0x41}, true},
        {{0x80}, false},
        {{0xC1, 0xBF}, false},
        {{0xC2, 0x80}, true},
        {{0xE0, 0xA0, 0x80}, true},
        {{0xE0, 0x9F, 0x80}, false},
        {{0xED, 0xBF, 0xBF}, true},
        {{0xF0, 0x90, 0x80, 0x80}, true},
        {{0xF0, 0x8F, 0x80, 0x80}, false},
        {{0xF4, 0x8F, 0x80, 0x80}, true},
        {{0xF4, 0x90, 0x80, 0x80}, false},
        {{0xF5, 0x80, 0x80, 0x80}, false},
        {{0xC3, 0xC0}, false},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, false},
        {{}, false},
    };
    // Each row is passed as one whole sequence with its length. The second byte decides the
    // borderline leads: E0 needs at least A0, F0 at least 90, and F4 at most 8F. An empty sequence
    // is not legal.
    for (Case const& c : cases)
    {
        EXPECT_EQ(IsLegalUTF8(c.bytes.data(), c.bytes.size()), c.legal) << ::testing::PrintToString(c.bytes);
    }
}

TEST(UtfConvert, Utf16ToUtf8AndUtf32StopBeforeAnUnpairedSurrogate)
{
    struct Case
    {
        Units units;
        Bytes utf8;
        std::vector<unsigned long> utf32;
    } const cases[] = {
        {{0xD83D, 0xDE00}, {0xF0, 0x9F, 0x98, 0x80}, {0x1F600}},
        {{0x61, 0x20AC, 0x7FF, 0x80},
         {0x61, 0xE2, 0x82, 0xAC, 0xDF, 0xBF, 0xC2, 0x80},
         {0x61, 0x20AC, 0x7FF, 0x80}},
        {{0xD800}, {}, {}},
        {{0x61, 0xDC00, 0x62}, {0x61}, {0x61}},
        {{0x61, 0xD800}, {0x61}, {0x61}},
        {{0x61, 0xD800, 0x62}, {0x61}, {0x61}},
        {{0xDBFF, 0xDFFF, 0x41}, {0xF4, 0x8F, 0xBF, 0xBF, 0x41}, {0x10FFFF, 0x41}},
    };
    // Both converters must stop at the same unit. The plain rows sit on the length limits of
    // UTF-8: 0x7FF is the last two-byte value (DF BF) and 0x80 the first (C2 80).
    for (Case const& c : cases)
    {
        EXPECT_EQ(ToUtf8(c.units), c.utf8) << ::testing::PrintToString(c.units);
        UTF32String points;
        utf16_to_utf32(c.units.data(), c.units.size(), points);
        EXPECT_EQ(std::vector<unsigned long>(points.begin(), points.end()), c.utf32);
    }
}

TEST(UtfConvert, EveryCodePointRoundTripsThroughUtf8)
{
    // Tries each value below 0x10000, then each 97th, so the upper range is sampled rather than
    // covered in full.
    for (unsigned long c = 0; c <= 0x10FFFF; c += (c < 0x10000 ? 1 : 97))
    {
        // Surrogate values are no characters of their own, and utf16_to_utf8 would stop at such a
        // lone unit, so the round trip could not hold.
        if (c >= 0xD800 && c <= 0xDFFF)
        {
            continue;
        }
        UTF16String units;
        AppendUtf32CharToUtf16(units, c);
        Units u(units.begin(), units.end());
        ASSERT_EQ(FromUtf8(ToUtf8(u)), u) << c;
    }
    UTF16String units;
    AppendUtf32CharToUtf16(units, 0x110000); // no UTF-16 form: dropped
    EXPECT_TRUE(units.empty());
}

TEST(UtfConvert, DispatchersChooseByEncoding)
{
    struct Case
    {
        int encoding;
        Bytes bytes;
        Units units;
        // With encoding 1 the unit 0x00E9 comes back as '?': reading accepts all byte values
        // there, but writing substitutes units above ASCII.
        Bytes back; // written back with substitute '?'
    } const cases[] = {
        {1, {0xE9, 0x41}, {0x00E9, 0x41}, {'?', 0x41}},
        {7, {0xE9, 0x41}, {0x00E9, 0x41}, {'?', 0x41}}, // unknown values act as one byte per unit
        {0, {0xC3, 0xA9}, {0x00E9}, {0xC3, 0xA9}},
        {2, {0x8E, 0x41}, {0x00E9, 0x41}, {0x8E, 0x41}},
        {2, {}, {}, {}},
    };
    for (Case const& c : cases)
    {
        auto encoding = static_cast<UString::ByteEncoding>(c.encoding);
        UTF16String units;
        bytes_to_utf16(c.bytes.data(), c.bytes.size(), encoding, units);
        EXPECT_EQ(Units(units.begin(), units.end()), c.units) << c.encoding;
        std::string back;
        utf16_to_bytes(back, units, encoding, '?');
        EXPECT_EQ(Bytes(back.begin(), back.end()), c.back) << c.encoding;
    }
}

TEST(UtfConvertMac, ConvertersAreCachedPerEncodingAndDirection)
{
    TextEncoding macRoman = CreateTextEncoding(kTextEncodingMacRoman, 0, 0);
    TECObjectRef to = nullptr;
    TECObjectRef from = nullptr;
    {
        // GetTECConverter is called with the mutex of its direction held, true going with
        // kToUTF16Mutex and false with kFromUTF16Mutex. The inner blocks release each lock before
        // the next is taken.
        std::lock_guard<std::mutex> lock(TECConverterMgr::kToUTF16Mutex);
        to = GetTECConverter(macRoman, true);
        EXPECT_EQ(GetTECConverter(macRoman, true), to);
        EXPECT_EQ(GetTECConverter(12345, true), nullptr); // no path: nothing cached, nothing produced
    }
    {
        std::lock_guard<std::mutex> lock(TECConverterMgr::kFromUTF16Mutex);
        from = GetTECConverter(macRoman, false);
    }
    EXPECT_NE(to, nullptr);
    EXPECT_NE(from, nullptr);
    EXPECT_NE(to, from);
    UTF16String units;
    std::lock_guard<std::mutex> lock(TECConverterMgr::kToUTF16Mutex);
    unsigned char const byte = 'a';
    // std::mutex is not recursive, so ConvertToUtf16 must leave locking to its caller, as here. An
    // unknown encoding reports 0 and leaves the output empty.
    EXPECT_EQ(ConvertToUtf16(12345, &byte, 1, units), 0u);
    EXPECT_TRUE(units.empty());
}

// Conversions in both directions from several threads give the same text as on one thread.
TEST(UtfConvertMac, ConcurrentConversionsAgree)
{
    Bytes all(256);
    for (int b = 0; b < 256; ++b)
    {
        all[b] = static_cast<unsigned char>(b);
    }
    // Computed before any thread starts and only read afterwards, so the threads can share it
    // without a lock.
    UTF16String expected;
    MacRoman_to_utf16(all.data(), all.size(), expected);
    // One counter per thread: each thread writes only to its own element, so the increments do not
    // race.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 200; ++i)
                {
                    UTF16String units;
                    MacRoman_to_utf16(all.data(), all.size(), units);
                    std::string bytes;
                    utf16_to_MacRoman(units.data(), units.size(), bytes);
                    if (units != expected || Bytes(bytes.begin(), bytes.end()) != all)
                    {
                        ++failures[t];
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        // All threads have to end before failures is read and before the locals they refer to go
        // away.
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}
