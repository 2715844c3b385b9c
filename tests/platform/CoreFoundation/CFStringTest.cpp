/*
 * Checks a string as a sequence of UTF-16 units: how it turns into bytes and back in several
 * encodings, what is refused, who frees a buffer used without copying, and how editing and
 * searching behave. Units and Bytes copy results into vectors, so comparisons cover embedded NULs
 * and surrogate halves that a C string would hide. An external representation that cannot be exact
 * comes back null unless a loss byte is passed. Each test builds its own objects and shares no
 * state with the others.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "CFTestUtil.h"

namespace
{

// The length counts UTF-16 units, not characters, so a surrogate pair fills two slots and a NUL
// does not end the copy.
std::vector<UniChar> Units(CFStringRef s)
{
    std::vector<UniChar> u(static_cast<size_t>(CFStringGetLength(s)));
    CFStringGetCharacters(s, CFRangeMake(0, CFStringGetLength(s)), u.data());
    return u;
}

std::vector<UInt8> Bytes(CFDataRef d)
{
    return std::vector<UInt8>(CFDataGetBytePtr(d), CFDataGetBytePtr(d) + CFDataGetLength(d));
}

TEST(CFString, CharactersRoundTripIncludingSurrogatesAndNul)
{
    // Six units but five characters: 0xD83D and 0xDE00 together are U+1F600, from 0x10000 + 0x3D *
    // 0x400 + 0x200.
    const std::vector<UniChar> units = {'A', 0x00E9, 0, 0xD83D, 0xDE00, 0x20AC};
    CFHolder<CFStringRef> s(
        CFStringCreateWithCharacters(nullptr, units.data(), static_cast<CFIndex>(units.size())));
    ASSERT_TRUE(s.get());
    EXPECT_EQ(CFStringGetLength(s), 6);
    EXPECT_EQ(Units(s), units);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 4), 0xDE00);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 6), 0); // out of range reads nothing

    // UTF-8 form carries the pair as one 4-byte sequence.
    CFHolder<CFDataRef> utf8(CFStringCreateExternalRepresentation(nullptr, s, kCFStringEncodingUTF8, 0));
    // 1 + 2 + 1 + 4 + 3 bytes, with the embedded NUL kept as a plain zero byte.
    std::vector<UInt8> expected = {'A', 0xC3, 0xA9, 0, 0xF0, 0x9F, 0x98, 0x80, 0xE2, 0x82, 0xAC};
    EXPECT_EQ(Bytes(utf8), expected);
    CFHolder<CFStringRef> back(
        CFStringCreateFromExternalRepresentation(nullptr, utf8, kCFStringEncodingUTF8));
    EXPECT_TRUE(CFEqual(s, back));
}

struct EncodingCase
{
    const char* name;
    CFStringEncoding encoding;
    std::vector<UniChar> units;
    std::vector<UInt8> bytes; // empty: not representable
};

TEST(CFString, ByteEncodingsTable)
{
    const EncodingCase cases[] = {
        {"ascii", kCFStringEncodingASCII, {'h', 'i'}, {'h', 'i'}},
        {"ascii rejects e-acute", kCFStringEncodingASCII, {0x00E9}, {}},
        {"mac roman e-acute", kCFStringEncodingMacRoman, {0x00E9}, {0x8E}},
        {"mac roman private-use glyph and euro", kCFStringEncodingMacRoman, {0xF8FF, 0x20AC}, {0xF0, 0xDB}},
        {"mac roman rejects cjk", kCFStringEncodingMacRoman, {0x4E00}, {}},
        {"latin1", kCFStringEncodingISOLatin1, {0x00FF, 0x00A0}, {0xFF, 0xA0}},
        {"latin1 rejects euro", kCFStringEncodingISOLatin1, {0x20AC}, {}},
        {"windows latin1 euro", kCFStringEncodingWindowsLatin1, {0x20AC, 0x0178}, {0x80, 0x9F}},
        {"utf16be", kCFStringEncodingUTF16BE, {0x1234, 'a'}, {0x12, 0x34, 0x00, 'a'}},
        {"utf16le", kCFStringEncodingUTF16LE, {0x1234}, {0x34, 0x12}},
        {"utf32be pair", kCFStringEncodingUTF32BE, {0xD83D, 0xDE00}, {0x00, 0x01, 0xF6, 0x00}},
    };
    // Rows with bytes are tested both ways. Decoding starts from the row's own bytes, not the
    // encoder's output, so the two directions are checked independently.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CFHolder<CFStringRef> s(
            CFStringCreateWithCharacters(nullptr, c.units.data(), static_cast<CFIndex>(c.units.size())));
        CFHolder<CFDataRef> d(CFStringCreateExternalRepresentation(nullptr, s, c.encoding, 0));
        if (c.bytes.empty())
        {
            EXPECT_EQ(d.get(), nullptr);
            // With a loss byte the conversion goes through and marks the loss.
            CFHolder<CFDataRef> lossy(CFStringCreateExternalRepresentation(nullptr, s, c.encoding, '?'));
            ASSERT_TRUE(lossy.get());
            // One mark is expected because the rejecting rows hold a single unit each; a row with
            // two unmappable units would need its own expectation.
            EXPECT_EQ(Bytes(lossy), std::vector<UInt8>{'?'});
            continue;
        }
        ASSERT_TRUE(d.get());
        EXPECT_EQ(Bytes(d), c.bytes);
        CFHolder<CFStringRef> back(CFStringCreateWithBytes(
            nullptr, c.bytes.data(), static_cast<CFIndex>(c.bytes.size()), c.encoding, false));
        ASSERT_TRUE(back.get());
        EXPECT_EQ(Units(back), c.units);
    }
}

TEST(CFString, MalformedBytesAreRejected)
{
    const std::vector<std::vector<UInt8>> badUtf8 = {
        {0xC3},                   // truncated
        {0xC0, 0x80},             // overlong NUL
        {0xED, 0xA0, 0x80},       // encoded surrogate
        {0xF4, 0x90, 0x80, 0x80}, // past U+10FFFF
        {0x80},                   // stray continuation
        {'a', 0xFF, 'b'},
    };
    for (const auto& b : badUtf8)
    {
        EXPECT_EQ(CFStringCreateWithBytes(nullptr, b.data(), static_cast<CFIndex>(b.size()),
                                          kCFStringEncodingUTF8, false),
                  nullptr);
    }
    // Three bytes make one whole unit, 0x0041, and half of another.
    const UInt8 odd[] = {0x00, 0x41, 0x00};
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, odd, 3, kCFStringEncodingUTF16BE, false), nullptr);
    // Windows code page 1252 assigns no character to 0x81.
    const UInt8 undefinedCp1252[] = {0x81};
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, undefinedCp1252, 1, kCFStringEncodingWindowsLatin1, false),
              nullptr);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
}

TEST(CFString, Utf16ExternalRepresentationHasByteOrderMark)
{
    CFHolder<CFStringRef> s(MakeString("A"));
    CFHolder<CFDataRef> d(CFStringCreateExternalRepresentation(nullptr, s, kCFStringEncodingUnicode, 0));
    // Two bytes of mark and two for the letter. The byte order is not fixed here; the mark lets
    // the decoder recover it.
    ASSERT_EQ(CFDataGetLength(d), 4);
    CFHolder<CFStringRef> back(
        CFStringCreateFromExternalRepresentation(nullptr, d, kCFStringEncodingUnicode));
    EXPECT_TRUE(CFEqual(back, s));
    // Without a mark the bytes are read big-endian; with one, in its order.
    const UInt8 noMark[] = {0x00, 0x41};
    // FF FE announces little-endian, so 41 00 reads as 0x0041.
    const UInt8 littleMark[] = {0xFF, 0xFE, 0x41, 0x00};
    CFHolder<CFStringRef> a(CFStringCreateWithBytes(nullptr, noMark, 2, kCFStringEncodingUnicode, true));
    CFHolder<CFStringRef> b(CFStringCreateWithBytes(nullptr, littleMark, 4, kCFStringEncodingUnicode, true));
    EXPECT_TRUE(CFEqual(a, s));
    EXPECT_TRUE(CFEqual(b, s));
}

TEST(CFString, CStringBuffersAndPointers)
{
    CFHolder<CFStringRef> s(MakeString("h\xC3\xA9llo")); // "héllo"
    char buf[16];
    EXPECT_TRUE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8));
    EXPECT_STREQ(buf, "h\xC3\xA9llo");
    EXPECT_FALSE(CFStringGetCString(s, buf, 6, kCFStringEncodingUTF8)); // needs 7 bytes with the NUL
    // When the buffer is too small it is left holding an empty string, not a cut-off one.
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingMacRoman));
    EXPECT_STREQ(buf, "h\x8Ello");
    EXPECT_FALSE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingASCII));

    EXPECT_EQ(CFStringGetCStringPtr(s, kCFStringEncodingUTF8), nullptr); // not plain ASCII
    EXPECT_STREQ(CFStringGetCStringPtr(CFSTR("plain"), kCFStringEncodingUTF8), "plain");
    EXPECT_EQ(CFStringGetSystemEncoding(), static_cast<CFStringEncoding>(kCFStringEncodingUTF8));

    // GetBytes stops at a whole character that does not fit.
    UInt8 out[8];
    CFIndex used = 0;
    // Two bytes of room: h takes one and the two-byte é does not fit in the rest, so one unit is
    // converted and one byte written.
    CFIndex n = CFStringGetBytes(s, CFRangeMake(0, 5), kCFStringEncodingUTF8, 0, false, out, 2, &used);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(used, 1);
}

TEST(CFString, NoCopyBuffersFollowTheirDeallocator)
{
    // Handed over: freed with the string (the sanitizer build reports a leak or a bad free).
    char* owned = static_cast<char*>(malloc(4));
    memcpy(owned, "abc", 4);
    // The last argument names the allocator that frees the buffer. The default one takes over
    // memory from malloc, so owned must not be freed here or read after the release.
    CFStringRef adopted =
        CFStringCreateWithCStringNoCopy(nullptr, owned, kCFStringEncodingASCII, kCFAllocatorDefault);
    EXPECT_EQ(Utf8(adopted), "abc");
    CFRelease(adopted);
    // Kept by the caller: never freed.
    UniChar mine[] = {'x', 'y'};
    // The null allocator's deallocation does nothing, so the array must outlive the string;
    // declared first, it is destroyed last.
    CFHolder<CFStringRef> borrowed(CFStringCreateWithCharactersNoCopy(nullptr, mine, 2, kCFAllocatorNull));
    EXPECT_EQ(Utf8(borrowed), "xy");
}

TEST(CFString, MutationCompareAndSearch)
{
    // A maximum length of 0 means no limit.
    CFHolder<CFMutableStringRef> m(CFStringCreateMutable(nullptr, 0));
    CFStringAppend(m, CFSTR("Track"));
    CFStringAppendFormat(m, nullptr, CFSTR(" %d"), 10);
    CFStringAppend(m, m); // appending to itself
    EXPECT_EQ(Utf8(m), "Track 10Track 10");
    // After doubling, the text has 16 units. Replacing the second 8 with ! gives Track 10!,
    // inserting gives >Track 10!, and deleting the unit at 1 removes the T.
    CFStringReplace(m, CFRangeMake(8, 8), CFSTR("!"));
    CFStringInsert(m, 0, CFSTR(">"));
    CFStringDelete(m, CFRangeMake(1, 1));
    EXPECT_EQ(Utf8(m), ">rack 10!");
    CFStringDelete(m, CFRangeMake(5, 100)); // out of range: unchanged
    EXPECT_EQ(Utf8(m), ">rack 10!");

    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("ABC"), kCFCompareCaseInsensitive), kCFCompareEqualTo);
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("abd"), 0), kCFCompareLessThan);
    EXPECT_EQ(CFStringCompare(CFSTR("ab"), CFSTR("abc"), 0), kCFCompareLessThan);
    // Digit runs compare by value, 10 above 9; unit by unit, 1 would sort before 9.
    EXPECT_EQ(CFStringCompare(CFSTR("Track 10"), CFSTR("Track 9"), kCFCompareNumerically),
              kCFCompareGreaterThan);
    EXPECT_TRUE(CFStringHasPrefix(CFSTR("Contents/Info"), CFSTR("Contents")));
    EXPECT_TRUE(CFStringHasSuffix(CFSTR("a.plist"), CFSTR(".plist")));
    // The dots are at 1 and 3, and a backward search meets the one at 3 first; the index still
    // counts from the front.
    EXPECT_EQ(CFStringFind(CFSTR("a.b.c"), CFSTR("."), kCFCompareBackwards).location, 3);
    EXPECT_EQ(CFStringFind(CFSTR("abc"), CFSTR("x"), 0).location, kCFNotFound);

    CFHolder<CFArrayRef> parts(CFStringCreateArrayBySeparatingStrings(nullptr, CFSTR("a,,b"), CFSTR(",")));
    // Adjacent separators yield an empty part, so the pieces are a, nothing and b.
    ASSERT_EQ(CFArrayGetCount(parts), 3);
    EXPECT_EQ(Utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(parts, 1))), "");
    // Leading space is skipped and parsing ends at the first character that is not a digit.
    EXPECT_EQ(CFStringGetIntValue(CFSTR(" -12x")), -12);
}

} // namespace
