/*
 * Checks conversion between Mac Roman and UTF-16 through the converter's C calls. Decode and
 * Encode each open a converter for one direction, push a whole buffer through in a single call and
 * trim the result to the byte count it reported. The 256-byte test runs both over the full byte
 * range with iconv as an independent reference. The tests for a full output buffer and for refused
 * arguments call the converter directly, because there the status codes and counts matter.
 */
#include "CoreServices/TextEncodingConverter.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <vector>

namespace
{

TextEncoding MacRoman()
{
    return CreateTextEncoding(kTextEncodingMacRoman, kTextEncodingDefaultVariant, kTextEncodingDefaultFormat);
}

TextEncoding UTF16()
{
    return CreateTextEncoding(kTextEncodingUnicodeDefault, kTextEncodingDefaultVariant,
                              kTextEncodingDefaultFormat);
}

// One Mac Roman byte decoded by the C library's MACINTOSH table.
UniChar IconvDecode(iconv_t cd, unsigned char byte)
{
    // iconv advances the pointers and counts it is given, so it works on local copies here.
    char in[1] = {static_cast<char>(byte)};
    UniChar out = 0;
    char* inp = in;
    char* outp = reinterpret_cast<char*>(&out);
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    EXPECT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1)) << int(byte);
    return out;
}

// Ties a converter's life to a scope. A failed creation is recorded with EXPECT, since gtest's
// ASSERT macros cannot be used in a constructor.
struct Converter
{
    TECObjectRef ref = nullptr;
    Converter(TextEncoding from, TextEncoding to) { EXPECT_EQ(TECCreateConverter(&ref, from, to), noErr); }
    ~Converter() { TECDisposeConverter(ref); }
};

// Capacity and counts are in bytes while the vector holds two-byte units, hence the factor 2 on
// the way in and the division on the way out.
std::vector<UniChar> Decode(std::vector<UInt8> const& bytes)
{
    Converter c(MacRoman(), UTF16());
    std::vector<UniChar> units(bytes.size() + 4);
    ByteCount in = 0, out = 0;
    EXPECT_EQ(TECConvertText(c.ref, bytes.data(), bytes.size(), &in, reinterpret_cast<TextPtr>(units.data()),
                             units.size() * 2, &out),
              noErr);
    EXPECT_EQ(in, bytes.size());
    units.resize(out / 2);
    return units;
}

// One byte per unit is room enough: a unit gives one byte, and a surrogate pair gives one for two
// units.
std::vector<UInt8> Encode(std::vector<UniChar> const& units)
{
    Converter c(UTF16(), MacRoman());
    std::vector<UInt8> bytes(units.size() + 4);
    ByteCount in = 0, out = 0;
    EXPECT_EQ(TECConvertText(c.ref, reinterpret_cast<ConstTextPtr>(units.data()), units.size() * 2, &in,
                             bytes.data(), bytes.size(), &out),
              noErr);
    EXPECT_EQ(in, units.size() * 2);
    bytes.resize(out);
    return bytes;
}

} // namespace

// Every byte decodes as the C library's MACINTOSH table has it, except two where this converter
// keeps the platform's own mapping (the increment sign, and the private-use logo at 0xF0); the
// C library's units for those two still encode back to the same bytes.
TEST(TextEncodingConverter, MacRomanAgreesWithTheCLibraryTableForAll256Bytes)
{
    // Naming the byte order keeps iconv from writing a byte order mark, which would fill the two
    // bytes IconvDecode offers.
    iconv_t cd = iconv_open("UTF-16LE", "MACINTOSH");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::map<int, UniChar> const ownMapping = {{0xC6, 0x2206}, {0xF0, 0xF8FF}};
    std::vector<UInt8> all(256);
    for (int b = 0; b < 256; ++b)
    {
        all[b] = static_cast<UInt8>(b);
    }
    std::vector<UniChar> decoded = Decode(all);
    // The loop below indexes up to 255, so a shorter result has to end the test here.
    ASSERT_EQ(decoded.size(), 256u);
    std::vector<UniChar> fromIconv(256);
    for (int b = 0; b < 256; ++b)
    {
        fromIconv[b] = IconvDecode(cd, static_cast<unsigned char>(b));
        auto own = ownMapping.find(b);
        EXPECT_EQ(decoded[b], own == ownMapping.end() ? fromIconv[b] : own->second) << "byte " << b;
    }
    iconv_close(cd);
    EXPECT_EQ(Encode(decoded), all);   // round trip of every byte
    EXPECT_EQ(Encode(fromIconv), all); // the C library's units come back as the same bytes
}

// Encode also expects noErr and that all input was consumed, so a substitution counts as success.
TEST(TextEncodingConverter, UnmappableUnitsBecomeQuestionMarksAndConversionGoesOn)
{
    struct Case
    {
        std::vector<UniChar> units;
        std::vector<UInt8> bytes;
    } const cases[] = {
        {{0x0041, 0x4E2D, 0x0042}, {0x41, '?', 0x42}},
        {{0x0041, 0xD83D, 0xDE00, 0x0042}, {0x41, '?', 0x42}}, // one pair, one substitute
        {{0xDC00, 0x0041}, {'?', 0x41}},                       // lone low surrogate
        {{0x00E9, 0x20AC, 0x2126}, {0x8E, 0xDB, 0xBD}},
    };
    for (Case const& c : cases)
    {
        EXPECT_EQ(Encode(c.units), c.bytes);
    }
}

// Three bytes of room hold one UTF-16 unit and half of another. The converter must stop at the
// whole unit: one byte read, two written.
TEST(TextEncodingConverter, StopsWhenTheOutputIsFullAndSaysSo)
{
    Converter c(MacRoman(), UTF16());
    UInt8 const bytes[] = {'a', 'b', 'c'};
    UniChar out[2];
    ByteCount in = 0, produced = 0;
    EXPECT_EQ(TECConvertText(c.ref, bytes, 3, &in, reinterpret_cast<TextPtr>(out), 3, &produced),
              kTECOutputBufferFullStatus);
    EXPECT_EQ(in, 1u);
    EXPECT_EQ(produced, 2u);
}

TEST(TextEncodingConverter, RefusesUnknownPathsAndNullArguments)
{
    // Starts out non-null, so that the check below shows the failing call stored null.
    TECObjectRef ref = reinterpret_cast<TECObjectRef>(1);
    EXPECT_EQ(TECCreateConverter(&ref, MacRoman(), MacRoman()), kTECNoConversionPathErr);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(TECCreateConverter(nullptr, MacRoman(), UTF16()), paramErr);
    ByteCount in = 0, out = 0;
    EXPECT_EQ(TECConvertText(nullptr, nullptr, 0, &in, nullptr, 0, &out), paramErr);
    EXPECT_EQ(TECClearConverterContextInfo(nullptr), paramErr);
    EXPECT_EQ(GetTextEncodingBase(UTF16()), static_cast<TextEncodingBase>(kTextEncodingUnicodeDefault));
}
