/*
 * Checks the conversions between UTF-8, UTF-16 and code points, first for one sequence at a time
 * and then for whole texts. Most tests walk a table of named cases, and the name goes into the
 * failure trace. The decoders return how many bytes or units they used and hand the code point
 * back through a reference, so both are checked. The whole-text functions append to their output
 * and return how much input they consumed, which tells a caller where a bad sequence begins. One
 * test runs through the entire code space instead of a table.
 */
#include "Unicode/UnicodeCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Unicode;

namespace
{

using Units = std::vector<uint16_t>;

// Takes ints so that values above 0x7F can be listed without a narrowing error. The bytes are
// pushed one by one, so a zero byte is kept where a C string literal would end.
std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s.push_back(static_cast<char>(c));
    return s;
}

// The pointer borrows the string's storage, so the string must outlive the call and stay
// unchanged. The callers pass named strings or table entries, not temporaries.
uint8_t const* P(std::string const& s)
{
    return reinterpret_cast<uint8_t const*>(s.data());
}

} // namespace

// Every length's boundaries, and every way a sequence can be ill-formed, one sequence at a time.
TEST(UnicodeCodec, DecodesOneUtf8SequenceOrRefusesIt)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        size_t length; // 0: refused
        char32_t cp = 0;
        // Defaults to the row's own length, so a row states it only where the two modes differ.
        // For a row with both lengths 0, cp is not looked at.
        size_t lengthWithSurrogates = length; // with EncodedSurrogates::kAllow
    };
    const Case cases[] = {
        {.name = "empty", .bytes = "", .length = 0},
        {.name = "NUL", .bytes = Bytes({0x00}), .length = 1, .cp = 0},
        {.name = "last one-byte", .bytes = Bytes({0x7F}), .length = 1, .cp = 0x7F},
        {.name = "first two-byte", .bytes = Bytes({0xC2, 0x80}), .length = 2, .cp = 0x80},
        {.name = "last two-byte", .bytes = Bytes({0xDF, 0xBF}), .length = 2, .cp = 0x7FF},
        {.name = "first three-byte", .bytes = Bytes({0xE0, 0xA0, 0x80}), .length = 3, .cp = 0x800},
        {.name = "before surrogates", .bytes = Bytes({0xED, 0x9F, 0xBF}), .length = 3, .cp = 0xD7FF},
        {.name = "after surrogates", .bytes = Bytes({0xEE, 0x80, 0x80}), .length = 3, .cp = 0xE000},
        {.name = "U+FFFF", .bytes = Bytes({0xEF, 0xBF, 0xBF}), .length = 3, .cp = 0xFFFF},
        {.name = "first four-byte", .bytes = Bytes({0xF0, 0x90, 0x80, 0x80}), .length = 4, .cp = 0x10000},
        {.name = "max code point", .bytes = Bytes({0xF4, 0x8F, 0xBF, 0xBF}), .length = 4, .cp = 0x10FFFF},
        {.name = "only the first sequence", .bytes = Bytes({0xC3, 0xA9, 'x'}), .length = 2, .cp = 0xE9},
        // Ill-formed.
        {.name = "lone continuation", .bytes = Bytes({0x80}), .length = 0},
        {.name = "last continuation", .bytes = Bytes({0xBF}), .length = 0},
        {.name = "overlong NUL C0", .bytes = Bytes({0xC0, 0x80}), .length = 0},
        {.name = "overlong C1", .bytes = Bytes({0xC1, 0xBF}), .length = 0},
        {.name = "overlong three-byte", .bytes = Bytes({0xE0, 0x9F, 0xBF}), .length = 0},
        {.name = "overlong four-byte", .bytes = Bytes({0xF0, 0x8F, 0xBF, 0xBF}), .length = 0},
        {.name = "past U+10FFFF", .bytes = Bytes({0xF4, 0x90, 0x80, 0x80}), .length = 0},
        {.name = "lead F5", .bytes = Bytes({0xF5, 0x80, 0x80, 0x80}), .length = 0},
        {.name = "five-byte lead", .bytes = Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), .length = 0},
        {.name = "lead FF", .bytes = Bytes({0xFF}), .length = 0},
        {.name = "ASCII for continuation", .bytes = Bytes({0xC3, 'A'}), .length = 0},
        {.name = "lead for continuation", .bytes = Bytes({0xE2, 0x82, 0xE2}), .length = 0},
        {.name = "truncated two-byte", .bytes = Bytes({0xC3}), .length = 0},
        {.name = "truncated three-byte", .bytes = Bytes({0xE2, 0x82}), .length = 0},
        {.name = "truncated four-byte", .bytes = Bytes({0xF0, 0x9F, 0x98}), .length = 0},
        // Surrogates in their three-byte form: refused unless asked for.
        {.name = "encoded high surrogate",
         .bytes = Bytes({0xED, 0xA0, 0x80}),
         .length = 0,
         .cp = 0xD800,
         .lengthWithSurrogates = 3},
        {.name = "encoded low surrogate",
         .bytes = Bytes({0xED, 0xBF, 0xBF}),
         .length = 0,
         .cp = 0xDFFF,
         .lengthWithSurrogates = 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // This lies above 0x10FFFF, so no valid decode can produce it and an unwanted write on
        // refusal shows up.
        char32_t cp = 0x12345678;
        EXPECT_EQ(DecodeUtf8(P(c.bytes), c.bytes.size(), cp), c.length);
        if (c.length)
        {
            EXPECT_EQ(cp, c.cp);
        }
        else
        {
            EXPECT_EQ(cp, 0x12345678u) << "refusal leaves cp alone";
        }
        // Set again so that the second call cannot pass on the value left by the first.
        cp = 0x12345678;
        // Allowing surrogates must change nothing else: overlong, truncated and out-of-range rows
        // are still refused here, because their second length is 0 as well.
        EXPECT_EQ(DecodeUtf8(P(c.bytes), c.bytes.size(), cp, EncodedSurrogates::kAllow),
                  c.lengthWithSurrogates);
        if (c.lengthWithSurrogates)
        {
            EXPECT_EQ(cp, c.cp);
        }
    }
}

// A sequence cut off by the given length is refused even when the bytes after it are there.
TEST(UnicodeCodec, DecodeUtf8ReadsNoFurtherThanItsLength)
{
    std::string s = Bytes({0xF0, 0x9F, 0x98, 0x80});
    char32_t cp;
    // The string holds the complete four-byte sequence throughout, so a decoder that ignored n
    // would return 4 here instead of 0. The loop covers the lengths 0 to 3.
    for (size_t n = 0; n < s.size(); ++n)
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(DecodeUtf8(P(s), n, cp), 0u);
    }
    EXPECT_EQ(DecodeUtf8(P(s), s.size(), cp), 4u);
    EXPECT_EQ(cp, 0x1F600u);
}

// Every scalar value survives UTF-8 and UTF-16 both ways, with the shortest forms.
TEST(UnicodeCodec, EveryScalarValueRoundTrips)
{
    // Surrogates are skipped because they are not scalar values and have no well-formed encoding.
    // The checks are ASSERTs so that a broken codec stops at the first bad value instead of
    // reporting up to a million of them.
    for (char32_t c = 0; c <= kMaxCodePoint; ++c)
    {
        if (IsSurrogate(c))
            continue;
        char bytes[4];
        size_t n8 = EncodeUtf8(c, bytes);
        // The expected length changes at 0x80, 0x800 and 0x10000. For example, 0x7FF takes two
        // bytes and 0x800 takes three.
        ASSERT_EQ(n8, c < 0x80 ? 1u : c < 0x800 ? 2u : c < 0x10000 ? 3u : 4u) << std::hex << uint32_t(c);
        char32_t back = 0;
        ASSERT_EQ(DecodeUtf8(reinterpret_cast<uint8_t const*>(bytes), n8, back), n8)
            << std::hex << uint32_t(c);
        ASSERT_EQ(back, c);

        uint16_t units[2];
        size_t n16 = EncodeUtf16(c, units);
        ASSERT_EQ(n16, c < 0x10000 ? 1u : 2u) << std::hex << uint32_t(c);
        // The high surrogate must come first; a swapped pair would be read back as two lone
        // surrogates.
        if (n16 == 2)
        {
            ASSERT_TRUE(IsHighSurrogate(units[0]));
            ASSERT_TRUE(IsLowSurrogate(units[1]));
        }
        ASSERT_EQ(DecodeUtf16(units, n16, back), n16) << std::hex << uint32_t(c);
        ASSERT_EQ(back, c);
    }
}

// Pairs join; a surrogate without its partner comes back alone, whichever side is missing.
TEST(UnicodeCodec, DecodesUtf16PairsAndReportsLoneSurrogates)
{
    struct Case
    {
        const char* name;
        Units units;
        size_t used;
        char32_t cp;
    };
    // A lone surrogate counts as one used unit, not as a refusal, so a caller that steps by the
    // result still moves on. In the "pair" row, 0xD83D gives 0x3D << 10 = 0xF400 and 0xDE00 gives
    // 0x200; with 0x10000 added, the sum is 0x1F600.
    const Case cases[] = {
        {.name = "BMP", .units = {0x00E9, 0xD800}, .used = 1, .cp = 0xE9},
        {.name = "pair", .units = {0xD83D, 0xDE00}, .used = 2, .cp = 0x1F600},
        {.name = "first pair", .units = {0xD800, 0xDC00}, .used = 2, .cp = 0x10000},
        {.name = "last pair", .units = {0xDBFF, 0xDFFF}, .used = 2, .cp = 0x10FFFF},
        {.name = "high at end", .units = {0xD800}, .used = 1, .cp = 0xD800},
        {.name = "high before BMP", .units = {0xDBFF, 'a'}, .used = 1, .cp = 0xDBFF},
        {.name = "high before high", .units = {0xD800, 0xD800}, .used = 1, .cp = 0xD800},
        {.name = "low first", .units = {0xDC00, 0xD800}, .used = 1, .cp = 0xDC00},
        {.name = "low alone", .units = {0xDFFF}, .used = 1, .cp = 0xDFFF},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        char32_t cp = 0;
        EXPECT_EQ(DecodeUtf16(c.units.data(), c.units.size(), cp), c.used);
        EXPECT_EQ(cp, c.cp);
    }
    // The length given bounds the read: a high surrogate whose partner lies beyond it is lone.
    Units pair = {0xD83D, 0xDE00};
    char32_t cp = 0;
    EXPECT_EQ(DecodeUtf16(pair.data(), 1, cp), 1u);
    EXPECT_EQ(cp, 0xD83Du);

    // An empty text is well formed, even with a null pointer.
    EXPECT_TRUE(IsWellFormedUtf16(nullptr, 0));
    EXPECT_TRUE(IsWellFormedUtf16(pair.data(), 2));
    EXPECT_FALSE(IsWellFormedUtf16(pair.data(), 1));
    // Both halves are present but in the wrong order, so counting surrogates would not be enough
    // to judge the text.
    Units reversed = {0xDE00, 0xD83D};
    EXPECT_FALSE(IsWellFormedUtf16(reversed.data(), 2));
}

// Whole texts: conversion stops before the first bad sequence and says how far it got.
TEST(UnicodeCodec, ConvertsUtf8TextsUpToTheFirstBadSequence)
{
    // consumed counts bytes while units holds UTF-16 units, so the two differ beyond ASCII. The
    // "mixed" row reads 1 + 2 + 3 + 4 = 10 bytes and yields five units.
    struct Case
    {
        const char* name;
        std::string bytes;
        size_t consumed;
        Units units;
        EncodedSurrogates surrogates = EncodedSurrogates::kRefuse;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows: "\x80cd"
    // would be one escape. In the last row each three-byte surrogate becomes one unit, and the two
    // units end up side by side as an ordinary pair.
    const Case cases[] = {
        {.name = "empty", .bytes = "", .consumed = 0, .units = {}},
        {.name = "mixed",
         .bytes = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         .consumed = 10,
         .units = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}},
        {.name = "bad in the middle",
         .bytes = "ab\xC0\x80"
                  "cd",
         .consumed = 2,
         .units = {'a', 'b'}},
        {.name = "truncated at end", .bytes = "ab\xE2\x82", .consumed = 2, .units = {'a', 'b'}},
        {.name = "encoded surrogate refused", .bytes = "a\xED\xA0\x80", .consumed = 1, .units = {'a'}},
        {.name = "encoded surrogates allowed",
         .bytes = "a\xED\xA0\xBD\xED\xB8\x80",
         .consumed = 7,
         .units = {'a', 0xD83D, 0xDE00},
         .surrogates = EncodedSurrogates::kAllow},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The leading '>' stands for text already in the output; a conversion that cleared or
        // overwrote it would fail the comparison.
        Units out = {'>'};
        EXPECT_EQ(AppendUtf8AsUtf16(P(c.bytes), c.bytes.size(), out, c.surrogates), c.consumed);
        Units expected = {'>'};
        expected.insert(expected.end(), c.units.begin(), c.units.end());
        EXPECT_EQ(out, expected) << "appends to what is there";
    }
}

// Whole texts: a lone surrogate either ends the conversion or becomes U+FFFD.
TEST(UnicodeCodec, ConvertsUtf16TextsStoppingAtOrReplacingLoneSurrogates)
{
    // stopConsumed counts units, and stopped and replaced hold the UTF-8 expected from the two
    // modes. They agree when the input has no lone surrogate.
    struct Case
    {
        const char* name;
        Units units;
        size_t stopConsumed;
        std::string stopped;
        std::string replaced;
    };
    // Each lone surrogate is replaced separately: the reversed pair gives two U+FFFD, which is six
    // bytes. The literals before "b" are split because b is a hex digit too.
    const Case cases[] = {
        {.name = "empty", .units = {}, .stopConsumed = 0, .stopped = "", .replaced = ""},
        {.name = "well formed",
         .units = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00},
         .stopConsumed = 5,
         .stopped = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         .replaced = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {.name = "lone high in the middle",
         .units = {'a', 0xD800, 'b'},
         .stopConsumed = 1,
         .stopped = "a",
         .replaced = "a\xEF\xBF\xBD"
                     "b"},
        {.name = "lone high at end",
         .units = {'a', 0xDBFF},
         .stopConsumed = 1,
         .stopped = "a",
         .replaced = "a\xEF\xBF\xBD"},
        {.name = "lone low first",
         .units = {0xDC00, 'b'},
         .stopConsumed = 0,
         .stopped = "",
         .replaced = "\xEF\xBF\xBD"
                     "b"},
        {.name = "reversed pair",
         .units = {0xDE00, 0xD83D},
         .stopConsumed = 0,
         .stopped = "",
         .replaced = "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out = ">";
        EXPECT_EQ(AppendUtf16AsUtf8(c.units.data(), c.units.size(), out, LoneSurrogates::kStop),
                  c.stopConsumed);
        EXPECT_EQ(out, ">" + c.stopped);
        out = ">";
        // Replacing leaves nothing to stop at, so the whole input is consumed in each case,
        // whereas stopping reports the index of the first lone surrogate.
        EXPECT_EQ(AppendUtf16AsUtf8(c.units.data(), c.units.size(), out, LoneSurrogates::kReplace),
                  c.units.size());
        EXPECT_EQ(out, ">" + c.replaced);
    }
}
