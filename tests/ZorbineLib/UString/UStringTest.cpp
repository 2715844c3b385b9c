/*
 * Checks UString and the functions around it against fixed expectations: ordering, number and
 * double conversion, four-character codes, raw bytes, encodings, editing, searching, stream
 * output, and HFS and CoreFoundation names. Many tests loop over a table of inputs and expected
 * results. The two large double tests instead take the C library as the reference, comparing with
 * snprintf and strtod over chosen values and pseudorandom ones from a fixed seed, so a failure
 * repeats on the next run. Results are compared as UString, as UTF-8 text, or through UnitsOf as
 * raw 16-bit units where embedded zeros or units above one byte matter.
 */
#include "UString/UString.h"

#include <CoreFoundation/CFString.h>
#include <CoreServices/Files.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TextHelpers.h"

namespace
{

using testsupport::onebyte::U;

// Copying through the iterators keeps embedded zeros and units above 0xFF, which a comparison
// through a zero-terminated or one-byte text would lose.
std::vector<unsigned short> UnitsOf(UString const& s)
{
    return std::vector<unsigned short>(s.begin(), s.end());
}

} // namespace

TEST(UString, OrdersUnitByUnitWithPrefixesFirst)
{
    // As a unit 0x00E9 sorts after 'z' (0x7A). An ordering that went through signed bytes would
    // see a negative number and put it first.
    unsigned short const eAcute[] = {0x00E9, 0};
    struct Case
    {
        UString a, b;
    } const lessCases[] = {
        {U("abc"), U("abd")}, {U("ab"), U("abc")},       {U("Z"), U("a")},
        {U("B"), U("a")},     {U("z"), UString(eAcute)}, {UString(), U("a")},
    };
    // Each pair is tried both ways and for equality, so an operator that answers true in both
    // directions fails too. Case is not folded: "Z" (0x5A) comes before "a" (0x61).
    for (Case const& c : lessCases)
    {
        EXPECT_TRUE(c.a < c.b) << c.a.utf8_str() << " < " << c.b.utf8_str();
        EXPECT_FALSE(c.b < c.a);
        EXPECT_FALSE(c.a == c.b);
    }
    EXPECT_FALSE(U("abc") < U("abc"));
    EXPECT_TRUE(U("abc") == U("abc"));
}

TEST(UString, NumbersToTextAndBack)
{
    struct Case
    {
        long value;
        // 0 stands for hexadecimal and 1 for decimal: 255 gives "ff" with 0, while -42 gives "-42"
        // with 1.
        int format;
        char const* text;
    } const toText[] = {
        {255, 0, "ff"}, {-1, 0, "ffffffff"},           {-42, 1, "-42"},
        {0, 0, "0"},    {2147483647, 1, "2147483647"}, {-2147483648L, 0, "80000000"},
    };
    // Hexadecimal text is the 32-bit two's complement pattern without a sign or leading zeros. So
    // -1 is eight f's even where long has 64 bits, and 0 is a single "0".
    for (Case const& c : toText)
    {
        EXPECT_EQ(NumToUString(c.value, static_cast<NumFormat>(c.format)).utf8_str(), c.text);
    }
    // The leading 0x00E9 does not end the parse: the expected value is 5, whereas the letters of
    // "abc" give 0 in decimal.
    unsigned short const eAcuteFive[] = {0x00E9, '5', 0};
    struct Parse
    {
        UString text;
        int format;
        long value;
    } const fromText[] = {
        {U(" 12abc"), 1, 12},
        {U("0x1F"), 0, 31},
        {U("1f"), 0, 31},
        {U("0X1f"), 0, 31},
        {U("abc"), 1, 0},
        {UString(eAcuteFive), 1, 5},
        {U(""), 1, 0},
        {U("-"), 1, 0},
        {U("\t-17 3"), 1, -17},
        {U("+8"), 1, 8},
        {U("0x"), 0, 0},
        {U("0xg"), 0, 0},
        // Beyond the signed 32-bit range: hexadecimal patterns of up to 32 bits wrap, so what
        // NumToUString writes for a negative number reads back; everything else clamps.
        {U("ffffffff"), 0, -1},
        {U("80000000"), 0, -2147483648L},
        {U("-1"), 0, -1},
        {U("100000000"), 0, 2147483647},
        {U("-100000000"), 0, -2147483648L},
        {U("2147483648"), 1, 2147483647},
        {U("-2147483649"), 1, -2147483648L},
        {U("99999999999999999999999"), 1, 2147483647},
    };
    // Blanks, a sign and, in hexadecimal, a 0x prefix may come first, and reading ends at the
    // first unit that is no digit: "\t-17 3" gives -17. Text without digits, such as "-" or "0xg",
    // gives 0 and no error.
    for (Parse const& p : fromText)
    {
        EXPECT_EQ(UStringToNum(p.text, static_cast<NumFormat>(p.format)), p.value) << p.text.utf8_str();
    }
    // Both ends of the signed 32-bit range must survive. In hexadecimal -123456 is written as
    // fffe1dc0, which reads back as the negative number only because 32-bit patterns wrap.
    for (long v : {0L, 1L, -1L, 255L, -2147483648L, 2147483647L, -123456L})
    {
        EXPECT_EQ(UStringToNum(NumToUString(v, kHexFormat), kHexFormat), v);
        EXPECT_EQ(UStringToNum(NumToUString(v, kDecimalFormat), kDecimalFormat), v);
    }
}

TEST(UString, DoublesToTextAndBack)
{
    struct Case
    {
        double x;
        char const* text;
    } const cases[] = {
        {3.0, "3"},   {0.5, "0.500000"},  {-2.25, "-2.250000"},
        {-0.0, "-0"}, {1e-7, "0.000000"}, {1e20, "100000000000000000000"},
    };
    // A whole number is written without a decimal point, anything else with exactly six decimals.
    // 1e-7 is not whole, so it becomes "0.000000" and not "0", and negative zero keeps its sign.
    for (Case const& c : cases)
    {
        EXPECT_EQ(DoubleToUStringPrecise(c.x).utf8_str(), c.text);
    }
    EXPECT_EQ(DoubleToUStringPrecise(1e300).length(), 301u); // the whole text, however long
    // Searches for "nan" inside the text instead of comparing the whole, since a sign may stand
    // before it.
    EXPECT_EQ(DoubleToUStringPrecise(std::nan("")).utf8_str().find("nan") != std::string::npos, true);

    // Here 0x00E9 ends the number: the result is 2, not the 25 that skipping the unit would give.
    unsigned short const eAcuteTwo[] = {'2', 0x00E9, '5', 0};
    struct Parse
    {
        UString text;
        double value;
    } const parses[] = {
        {U("  2.5xyz"), 2.5}, {U("abc"), 0.0}, {U("-1e3"), -1000.0}, {UString(eAcuteTwo), 2.0}};
    for (Parse const& p : parses)
    {
        EXPECT_DOUBLE_EQ(UStringToDouble(p.text), p.value);
    }
}

namespace
{

// How doubles were formatted before std::to_chars: printf's "%.*f" in the C locale.
std::string PrintfPrecise(double x)
{
    double integral = 0.0;
    // modf returns the fraction, which is zero for whole numbers and for infinities, so both get
    // precision 0. For a NaN the comparison is false and precision is 6, which does not change the
    // text printf writes.
    const int precision = std::modf(x, &integral) == 0.0 ? 0 : 6;
    // The largest double has 309 digits before the point, 310 characters with a sign. Values with
    // a fraction lie below 2^52 and are far shorter, so 400 leaves room and n is never cut off.
    char buffer[400];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", precision, x);
    return std::string(buffer, static_cast<size_t>(n));
}

} // namespace

TEST(UString, DoublesAreFormattedAsPrintfFormatsThem)
{
    uint64_t state = 20261214;
    auto next = [&state]
    {
        // The odd increment takes the state through all 2^64 values before it repeats. The mixing
        // works on the copy z, so the sequence depends on the seed alone.
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    auto fromBits = [](uint64_t bits)
    {
        double d;
        // memcpy reinterprets the bits without breaking the aliasing rules and without a numeric
        // conversion, which would change the value.
        std::memcpy(&d, &bits, sizeof d);
        return d;
    };
    unsigned long compared = 0;
    unsigned long failures = 0;
    auto check = [&](double x)
    {
        char buffer[kPreciseDoubleChars];
        const std::string ours(buffer, DoubleToCharsPrecise(x, buffer));
        const std::string expected = PrintfPrecise(x);
        ++compared;
        // The && order matters: failures goes up only on a mismatch, and it keeps counting after
        // the tenth, when the messages stop. The hexfloat output shows the exact double, which its
        // decimal text may hide.
        if (ours != expected && ++failures <= 10)
        {
            ADD_FAILURE() << std::hexfloat << x << ": " << ours << " instead of " << expected;
        }
    };
    // Values at the edges of rounding and range. 4503599627370495.5 is 2^52 - 0.5, the largest
    // double that still has a fraction; 9007199254740993 is 2^53 + 1, which no double holds, so it
    // is stored as 9007199254740992. The last two entries are signalling NaNs, one of each sign.
    const double specials[] = {0.0,
                               -0.0,
                               0.5,
                               -0.5,
                               1.5,
                               2.5,
                               0.0000005,
                               0.0000015,
                               -0.0000025,
                               0.0000004999999999,
                               4503599627370495.5,
                               9007199254740993.0,
                               1e22,
                               1e23,
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::lowest(),
                               std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               -std::numeric_limits<double>::quiet_NaN(),
                               fromBits(0x7FF0000000000001ULL),
                               fromBits(0xFFF4000000000000ULL)};
    for (double x : specials)
    {
        check(x);
    }
    // The mask in the second check keeps the sign, the 52 mantissa bits and the lowest exponent
    // bit. The exponent field is then 0 or 1, which random bits alone would hit about once in a
    // thousand tries.
    for (int i = 0; i < 400000; ++i)
    {
        // Any bit pattern: every exponent, subnormals, NaN payloads.
        check(fromBits(next()));
        // Subnormals and the smallest normals.
        check(fromBits(next() & 0x801FFFFFFFFFFFFFULL));
    }
    for (int i = 0; i < 1200000; ++i)
    {
        // Numbers of every size below 2^53 with few significant digits, and ones half a unit of
        // the sixth decimal away from them: the ties and near-ties of the rounding.
        const uint64_t r = next();
        // The exponent runs from 0 - 30 = -30 to 83 - 30 = 53. The factor below lies between -1
        // and 1 in steps of 1e-7, so d never exceeds 2^53 in size.
        const double scale = std::ldexp(1.0, static_cast<int>(r % 84) - 30);
        const double d =
            static_cast<double>(static_cast<int64_t>(r >> 20) % 20000001 - 10000000) / 1e7 * scale;
        check(d);
        // Rounds d to six decimals and then moves it by half of the sixth one, up or down by the
        // lowest bit of r: 0.25 becomes about 0.2500005 or 0.2499995.
        check(std::round(d * 1e6) / 1e6 + ((r & 1) != 0 ? 5e-7 : -5e-7));
        // Takes the double just below a whole number and a half, for example the one before 3.5. r
        // >> 40 leaves 24 bits, so the half is exact before nextafter moves it towards zero.
        check(std::nextafter(static_cast<double>(static_cast<int64_t>(r >> 40)) + 0.5, 0.0));
    }
    EXPECT_EQ(failures, 0u) << "of " << compared;
    // The loops above call the character-buffer writer directly; this line ties the UString
    // version to the same reference text.
    EXPECT_EQ(DoubleToUStringPrecise(-1.0 / 3.0).utf8_str(), PrintfPrecise(-1.0 / 3.0));
}

TEST(UString, DoublesAreReadAsStrtodReadsThem)
{
    uint64_t state = 1214;
    auto next = [&state]
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    unsigned long failures = 0;
    auto check = [&](std::string const& text)
    {
        const double expected = std::strtod(text.c_str(), nullptr);
        const double read = BytesToDouble(text);
        // Comparing bytes tells -0.0 from 0.0, which == would treat as equal. Two NaNs count as a
        // match whatever their sign and payload.
        if (std::memcmp(&expected, &read, sizeof read) != 0 && !(std::isnan(expected) && std::isnan(read)) &&
            ++failures <= 10)
        {
            ADD_FAILURE() << "'" << text << "': " << read << " instead of " << expected;
        }
    };
    // What the writer writes, and texts it does not: signs, blanks, exponents, hexadecimal,
    // words, digits beyond the range, half-finished numbers.
    for (char const* text : {"",
                             "-",
                             ".",
                             "-.",
                             "1.",
                             ".5",
                             "-.5",
                             "+1.5",
                             " 1.5",
                             "1.5 ",
                             "1.5x",
                             "1e3",
                             "1E-3",
                             "0x1p3",
                             "0x10",
                             "inf",
                             "-inf",
                             "nan",
                             "-nan",
                             "infinity",
                             "00012.5000",
                             "-0",
                             "-0.0",
                             "1..2",
                             "1.2.3",
                             "4.9406564584124654e-324",
                             "2.4703282292062327e-324"})
    {
        check(text);
    }
    // Three texts at the limits: 400 nines exceed the largest double and read as infinity, the
    // second is 1e-401 and underflows to zero, and the third has 309 ones, about -1.1e308, which
    // is still finite.
    check(std::string(400, '9'));
    check("0." + std::string(400, '0') + "1");
    check("-" + std::string(309, '1') + ".5");
    char buffer[kPreciseDoubleChars];
    for (int i = 0; i < 300000; ++i)
    {
        // The texts the writer makes of any double, and of ones of settings' sizes.
        uint64_t bits = next();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        check(std::string(buffer, DoubleToCharsPrecise(d, buffer)));
        // Dividing an integer of at most ten million by a power of two up to 2^39 is exact, so
        // these doubles have short binary fractions but often more than six decimals.
        d = static_cast<double>(static_cast<int64_t>(bits >> 20) % 20000001 - 10000000) /
            std::ldexp(1.0, static_cast<int>(bits % 40));
        check(std::string(buffer, DoubleToCharsPrecise(d, buffer)));
        // Random digit strings, long ones included.
        std::string digits = (bits & 1) != 0 ? "-" : "";
        // Both parts have 0 to 24 digits, so the text can be empty, a lone sign or just ".", and
        // can also hold more digits than a double can keep.
        const int whole = static_cast<int>(next() % 25);
        for (int k = 0; k < whole; ++k)
        {
            digits += static_cast<char>('0' + next() % 10);
        }
        if ((bits & 2) != 0)
        {
            digits += '.';
            const int fraction = static_cast<int>(next() % 25);
            for (int k = 0; k < fraction; ++k)
            {
                digits += static_cast<char>('0' + next() % 10);
            }
        }
        check(digits);
    }
    EXPECT_EQ(failures, 0u);
    // Through a string: units beyond one byte are not digits.
    unsigned short const wide[] = {'1', '.', '5', 0x0131, 0};
    // The low byte of 0x0131 is 0x31, the character '1'. A conversion that cut units to a byte
    // would read 1.51.
    EXPECT_EQ(UStringToDouble(UString(wide)), 1.5);
}

TEST(UString, FourCharacterCodes)
{
    unsigned long const xset = ('X' << 24) | ('S' << 16) | ('E' << 8) | 'T';
    EXPECT_EQ(OSTypeToUString(xset), U("XSET"));
    // The first character sits in the highest byte, and trailing zero bytes produce no units, so a
    // code made of 'A' and 'B' gives two units and 0 gives an empty string.
    EXPECT_EQ(OSTypeToUString(('A' << 24) | ('B' << 16)), U("AB"));
    EXPECT_TRUE(OSTypeToUString(0).empty());
    EXPECT_EQ(OSTypeToUString(0xA9000000UL).length(), 1u);
    // A byte above 0x7F must become 0x00A9; sign extension would make it 0xFFA9.
    EXPECT_EQ(OSTypeToUString(0xA9000000UL)[0], 0x00A9);
    EXPECT_EQ(UStringToOSType(U("XSET")), xset);
    EXPECT_EQ(UStringToOSType(U("XSETZ")), xset);
    // Text shorter than four units is filled with zero bytes at the low end, the reverse of the
    // trimming in OSTypeToUString. Longer text is cut after the fourth unit, as "XSETZ" shows.
    EXPECT_EQ(UStringToOSType(U("AB")), static_cast<unsigned long>(('A' << 24) | ('B' << 16)));
    unsigned short const wide[] = {0x0158, 'B', 'C', 'D', 0}; // only the low 8 bits count
    EXPECT_EQ(UStringToOSType(UString(wide)), static_cast<unsigned long>(0x58424344));
}

TEST(UString, RawDataFromHexadecimalText)
{
    struct Case
    {
        char const* text;
        // An upper limit on the bytes written, not the size of the buffer. The 8 in the first row
        // goes with a 4-byte buffer and fits only because that text yields two bytes.
        unsigned long size;
        std::vector<unsigned char> buffer; // of 4 bytes, initially all 0xEE
    } const cases[] = {
        {"0a FF\n1", 8, {0x0A, 0xFF, 0xEE, 0xEE}}, {"0a FF\n1", 1, {0x0A, 0xEE, 0xEE, 0xEE}},
        {"0a FF\n1", 0, {0xEE, 0xEE, 0xEE, 0xEE}}, {"x1y2-3z4", 4, {0x12, 0x34, 0xEE, 0xEE}},
        {"", 4, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (Case const& c : cases)
    {
        // The 0xEE filling shows each byte that was left alone. Characters that are not
        // hexadecimal digits are skipped even inside a pair, so "x1y2-3z4" gives 12 34, and the
        // lone last digit of "0a FF\n1" writes nothing.
        std::vector<unsigned char> buffer(4, 0xEE);
        UStringToRawData(U(c.text), buffer.data(), c.size);
        EXPECT_EQ(buffer, c.buffer) << c.text << " " << c.size;
    }
}

TEST(UString, ConstructionFromBytes)
{
    // A single char is widened with its sign: '\xE9' is -23 where char is signed and becomes
    // 0xFFE9. The constructors that take an encoding give 0x00E9 for the same byte.
    EXPECT_EQ(UnitsOf(UString('\xE9')), std::vector<unsigned short>{0xFFE9});
    EXPECT_EQ(UnitsOf(UString('A')), std::vector<unsigned short>{0x41});
    EXPECT_EQ(UnitsOf(UString("\xE9", UString::kOneByteEncoding)), std::vector<unsigned short>{0x00E9});
    EXPECT_EQ(UnitsOf(UString("\xC3\xA9", UString::kUTF8Encoding)), std::vector<unsigned short>{0x00E9});
    EXPECT_EQ(UnitsOf(UString("\x8E", UString::kMacRomanEncoding)), std::vector<unsigned short>{0x00E9});
    EXPECT_EQ(UnitsOf(UString(std::string("a\0b", 3), UString::kOneByteEncoding)),
              (std::vector<unsigned short>{'a', 0, 'b'}));
    unsigned char const bytes[] = {'x', 'y', 'z'};
    EXPECT_EQ(UString(bytes, 2, UString::kUTF8Encoding), U("xy"));
    EXPECT_EQ(UString("xyz", 1, UString::kUTF8Encoding), U("x"));
    unsigned short const units[] = {'h', 'i', 0, 'x'};
    // Without a count the units end at the first zero; with a count the zero and the 'x' after it
    // belong to the string.
    EXPECT_EQ(UString(units).length(), 2u);
    EXPECT_EQ(UString(units, 4).length(), 4u);
    EXPECT_EQ(UString(U("hello"), 1, 3), U("ell"));
    EXPECT_EQ(UString(U("hello"), 0, UString::npos), U("hello"));
    // A start equal to the length is valid and gives an empty string; one further throws.
    EXPECT_EQ(UString(U("hello"), 5, 2), UString());
    EXPECT_THROW(UString(U("hello"), 6, 1), std::out_of_range);
    EXPECT_TRUE(UString::kEmptyString.empty());
}

TEST(UString, BackToBytes)
{
    unsigned short const units[] = {'A', 0x00E9, 0x20AC, 0};
    UString s(units);
    // One-byte output substitutes 0x00E9 as well, although its value would fit into a byte. Each
    // unit that cannot be written gives one substitute, hence two blanks after the A.
    EXPECT_EQ(s.string(UString::kOneByteEncoding, ' ', false), "A  ");
    EXPECT_EQ(s.string(UString::kUTF8Encoding, ' ', false), "A\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(s.string(UString::kMacRomanEncoding, ' ', true), "A\x8E\xDB");
    EXPECT_EQ(s.utf8_str(), s.string(UString::kUTF8Encoding, '?', true));
    unsigned short const pair[] = {0xD83D, 0xDE00, 'a', 0};
    // A surrogate pair becomes one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    UTF32String points = UString(pair).utf32_str();
    EXPECT_EQ(std::vector<unsigned long>(points.begin(), points.end()),
              (std::vector<unsigned long>{0x1F600, 'a'}));
}

TEST(UString, EditingAndItsRangeErrors)
{
    // Every step edits the text left by the step before, so moving or dropping one changes what
    // the later lines expect.
    UString s = U("world");
    EXPECT_EQ(s.insert(0, U("hello ")), U("hello world"));
    EXPECT_EQ(s.insert(s.length(), U("!")), U("hello world!"));
    EXPECT_THROW(s.insert(s.length() + 1, U("x")), std::out_of_range);
    EXPECT_EQ(s.erase(5, 6), U("hello!"));
    // A count past the end is clipped, and a start equal to the length erases nothing. Only a
    // start beyond the length is an error.
    EXPECT_EQ(s.erase(5, 100), U("hello"));
    EXPECT_EQ(s.erase(5, 1), U("hello"));
    try
    {
        s.erase(6, 1);
        FAIL() << "erase past the end did not throw";
    }
    catch (std::out_of_range const& e)
    {
        // The message is part of what is checked, so another out_of_range text would fail here.
        EXPECT_STREQ(e.what(), "basic_string::erase");
    }
    s.append(static_cast<unsigned short>('X')).append(U("yz")).append("\xC3\xA9", UString::kUTF8Encoding);
    s.append(std::string("!"), UString::kOneByteEncoding);
    EXPECT_EQ(s.utf8_str(), "helloXyz\xC3\xA9!");
    s.resize(3);
    EXPECT_EQ(s, U("hel"));
    // Growing fills with zero units, and these count towards the length.
    s.resize(5);
    EXPECT_EQ(UnitsOf(s), (std::vector<unsigned short>{'h', 'e', 'l', 0, 0}));
    s[0] = 'H';
    EXPECT_EQ(s[0], 'H');
    // Self-assignment must keep the contents, including the two zero units at the end.
    s.assign(s);
    EXPECT_EQ(s.length(), 5u);
    s.assign("abc", UString::kOneByteEncoding);
    EXPECT_EQ(s, U("abc"));
    s.clear();
    EXPECT_TRUE(s.empty());
}

TEST(UString, FindReturnsNposWhenAbsent)
{
    UString s = U("abcabc");
    struct Case
    {
        UString what;
        unsigned long pos;
        unsigned long found;
    } const cases[] = {
        {U("bc"), 0, 1},
        {U("bc"), 2, 4},
        {U("bc"), 5, UString::npos},
        {U("x"), 0, UString::npos},
        {U(""), 6, 6},
        {U(""), 7, UString::npos},
        {U(""), 2, 2},
    };
    // An empty text is found at the start position itself, up to and including the length: 6 gives
    // 6, but 7 gives npos. A start past the end is never an error for find.
    for (Case const& c : cases)
    {
        EXPECT_EQ(s.find(c.what, c.pos), c.found) << c.what.utf8_str() << "@" << c.pos;
    }
    EXPECT_EQ(s.find(static_cast<unsigned short>('c'), 0), 2u);
    EXPECT_EQ(s.find(static_cast<unsigned short>('c'), 3), 5u);
    EXPECT_EQ(s.find(static_cast<unsigned short>('c'), 6), UString::npos);
    EXPECT_EQ(s.find(static_cast<unsigned short>('c'), 600), UString::npos);
}

TEST(UString, FormattingProxyAppendsOnceAtTheEndOfTheExpression)
{
    UString s = U("x");
    s << 12 << "ab";
    EXPECT_EQ(s, U("x12ab"));
    // Manipulators act on the proxy's stream: 255 comes out as ff under hex, and dec has to
    // restore the base before 10.
    s << std::hex << 255 << std::dec << ' ' << 10;
    EXPECT_EQ(s, U("x12abff 10"));
    s << "\xE9"; // bytes become units one to one
    EXPECT_EQ(s[s.length() - 1], 0x00E9);
    UString t;
    {
        // Naming the proxy keeps it alive beyond its own expression, so nothing reaches t until
        // the block ends. The result "12" instead of "112" or "121" shows that the proxy moved
        // from appends nothing.
        UString::FormattedStreamProxy outer = t << 1;
        UString::FormattedStreamProxy moved(std::move(outer)); // the stream passes to the new proxy
        moved << 2;
        EXPECT_TRUE(t.empty());
    }
    EXPECT_EQ(t, U("12"));
}

TEST(UString, OneUnitReplaceAndNumberAppends)
{
    const UString e(static_cast<unsigned short>(0x00E9));
    ASSERT_EQ(e.length(), 1u);
    EXPECT_EQ(e[0], 0x00E9);

    struct Case
    {
        const char* start;
        unsigned long pos, n;
        const char* with;
        const char* expected;
    } const cases[] = {
        {.start = "abcdef", .pos = 1, .n = 2, .with = "XYZ", .expected = "aXYZdef"},
        {.start = "abcdef", .pos = 4, .n = 100, .with = "Q", .expected = "abcdQ"}, // clipped at the end
        {.start = "abc", .pos = 3, .n = 0, .with = "de", .expected = "abcde"},     // at the end
        {.start = "abc", .pos = 0, .n = 3, .with = "", .expected = ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::string(c.start) + " @" + std::to_string(c.pos));
        UString s = U(c.start);
        // replace must return the string itself and not a copy, hence the comparison of addresses.
        EXPECT_EQ(&s.replace(c.pos, c.n, U(c.with)), &s);
        EXPECT_EQ(s, U(c.expected));
    }
    UString s = U("abc");
    EXPECT_THROW(s.replace(4, 1, U("x")), std::out_of_range);
    // A replace that throws leaves the string as it was.
    EXPECT_EQ(s, U("abc"));

    UString minusOne;
    minusOne << -1;
    EXPECT_EQ(minusOne, U("-1"));
    UString half;
    half << 0.5;
    // Stream output uses the default format of six significant digits, so 0.5 stays "0.5" where
    // DoubleToUStringPrecise gives "0.500000".
    EXPECT_EQ(half, U("0.5"));
    UString mixed;
    mixed << 4000000000ul << static_cast<long>(-7) << "/" << 1.0 / 3.0;
    EXPECT_EQ(mixed, U("4000000000-7/0.333333"));
}

TEST(UString, HfsNamesAndCharacterHelpers)
{
    // HFSUniStr255 holds 255 units, so 300 characters show that the excess is cut off.
    std::string longName(300, 'n');
    HFSUniStr255 hfs = UStringToHFS(U(longName.c_str()));
    EXPECT_EQ(hfs.length, 255);
    EXPECT_EQ(HFSToUString(hfs), U(longName.substr(0, 255).c_str()));
    HFSUniStr255 shortName = UStringToHFS(U("abc"));
    EXPECT_EQ(shortName.length, 3);
    EXPECT_EQ(HFSToUString(shortName), U("abc"));
    shortName.length = 0xFFFF; // a damaged length reads no further than the 255 units
    EXPECT_EQ(HFSToUString(shortName).length(), 255u);

    EXPECT_TRUE(IsASCII(127));
    EXPECT_FALSE(IsASCII(128));
    EXPECT_EQ(ToLower('A'), 'a');
    EXPECT_EQ(ToLower('z'), 'z');
    // '@' (0x40) lies just before 'A', which catches a range that starts too early. Letters
    // outside ASCII, such as 0x00C9, are left unchanged.
    EXPECT_EQ(ToLower('@'), '@');
    EXPECT_EQ(ToLower(0x00C9), 0x00C9);
}

TEST(UString, CoreFoundationStringsAndHfsNames)
{
    unsigned short const units[] = {'a', 0x00E9, 0xD83D, 0xDE00, 0};
    UString s(units);
    // The caller owns the strings that UStringToCF and HFSToCFString return, so each needs its own
    // CFRelease, even an empty one.
    CFStringRef cf = UStringToCF(s);
    ASSERT_NE(cf, nullptr);
    // Lengths count 16-bit units, so the surrogate pair adds two.
    EXPECT_EQ(CFStringGetLength(cf), 4);
    EXPECT_EQ(CFToUString(cf), s);
    HFSUniStr255 hfs = CFStringToHFS(cf);
    EXPECT_EQ(HFSToUString(hfs), s);
    CFStringRef back = HFSToCFString(hfs);
    EXPECT_EQ(CFToUString(back), s);
    CFRelease(back);
    CFRelease(cf);
    EXPECT_TRUE(CFToUString(nullptr).empty());
    EXPECT_EQ(CFStringToHFS(nullptr).length, 0);
    std::string longName(300, 'q');
    CFStringRef longCF = UStringToCF(U(longName.c_str()));
    EXPECT_EQ(CFStringToHFS(longCF).length, 255);
    CFRelease(longCF);
    CFStringRef empty = UStringToCF(UString());
    EXPECT_EQ(CFStringGetLength(empty), 0);
    CFRelease(empty);
}
