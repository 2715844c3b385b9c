// UString: construction, editing, search and byte conversion.
#include "UString/UString.h"
#include "UString/UtfConvert.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

// Constant-initialised, so code run by other static initialisers may use it. Clang 14 cannot
// evaluate the standard library's string constructor at compile time (the fuzz tree): there it is
// initialised before every other static object instead.
#if defined(__clang__) && __clang_major__ < 15
__attribute__((init_priority(101))) const UString UString::kEmptyString;
#else
constinit const UString UString::kEmptyString;
#endif

namespace
{

UTF16String Convert(unsigned char const* bytes, unsigned long n, UString::ByteEncoding encoding)
{
    UTF16String units;
    bytes_to_utf16(bytes, n, encoding, units);
    return units;
}

unsigned char const* Bytes(char const* p)
{
    return reinterpret_cast<unsigned char const*>(p);
}

} // namespace

UString::UString(UString const& s, unsigned long pos, unsigned long n) : fUnits(s.fUnits, pos, n) {}

UString::UString(unsigned short const* units) : fUnits(units) {}

UString::UString(unsigned short const* units, unsigned long n) : fUnits(units, n) {}

// The char is taken as signed and widened: 0x80-0xFF give 0xFF80-0xFFFF.
UString::UString(char c)
    : fUnits(1, static_cast<unsigned short>(static_cast<short>(static_cast<signed char>(c))))
{
}

UString::UString(char const* bytes, ByteEncoding encoding)
    : fUnits(Convert(Bytes(bytes), std::char_traits<char>::length(bytes), encoding))
{
}

UString::UString(char const* bytes, unsigned long n, ByteEncoding encoding)
    : fUnits(Convert(Bytes(bytes), n, encoding))
{
}

UString::UString(unsigned char const* bytes, unsigned long n, ByteEncoding encoding)
    : fUnits(Convert(bytes, n, encoding))
{
}

UString::UString(std::string const& bytes, ByteEncoding encoding)
    : fUnits(Convert(Bytes(bytes.data()), bytes.size(), encoding))
{
}

UString& UString::assign(UString const& s)
{
    if (this != &s)
    {
        fUnits = s.fUnits;
    }
    return *this;
}

UString& UString::assign(char const* bytes, ByteEncoding encoding)
{
    bytes_to_utf16(Bytes(bytes), std::char_traits<char>::length(bytes), encoding, fUnits);
    return *this;
}

UString& UString::assign(unsigned char const* bytes, unsigned long n, ByteEncoding encoding)
{
    bytes_to_utf16(bytes, n, encoding, fUnits);
    return *this;
}

UString& UString::assign(std::string const& bytes, ByteEncoding encoding)
{
    bytes_to_utf16(Bytes(bytes.data()), bytes.size(), encoding, fUnits);
    return *this;
}

UString& UString::append(UString const& s)
{
    fUnits.append(s.fUnits);
    return *this;
}

UString& UString::append(unsigned short unit)
{
    fUnits.push_back(unit);
    return *this;
}

UString& UString::append(unsigned char const* bytes, unsigned long n, ByteEncoding encoding)
{
    fUnits.append(Convert(bytes, n, encoding));
    return *this;
}

UString& UString::append(std::string const& bytes, ByteEncoding encoding)
{
    return append(Bytes(bytes.data()), bytes.size(), encoding);
}

UString& UString::append(char const* bytes, ByteEncoding encoding)
{
    return append(Bytes(bytes), std::char_traits<char>::length(bytes), encoding);
}

UString& UString::insert(unsigned long pos, UString const& s)
{
    fUnits.insert(pos, s.fUnits);
    return *this;
}

UString& UString::replace(unsigned long pos, unsigned long n, UString const& s)
{
    if (pos > fUnits.length())
    {
        throw std::out_of_range("basic_string::replace");
    }
    fUnits.replace(pos, n, s.fUnits);
    return *this;
}

UString& UString::erase(unsigned long pos, unsigned long n)
{
    if (pos > fUnits.length())
    {
        throw std::out_of_range("basic_string::erase");
    }
    fUnits.erase(pos, n);
    return *this;
}

unsigned long UString::find(unsigned short u, unsigned long pos) const
{
    return fUnits.find(u, pos);
}

unsigned long UString::find(UString const& s, unsigned long pos) const
{
    return fUnits.find(s.fUnits, pos);
}

std::string UString::utf8_str() const
{
    std::string bytes;
    utf16_to_utf8(fUnits.data(), fUnits.length(), bytes);
    return bytes;
}

UTF32String UString::utf32_str() const
{
    UTF32String points;
    utf16_to_utf32(fUnits.data(), fUnits.length(), points);
    return points;
}

std::string UString::string(ByteEncoding encoding, char substitute, bool /*flag*/) const
{
    std::string bytes;
    utf16_to_bytes(bytes, fUnits, encoding, substitute);
    return bytes;
}

UString::FormattedStreamProxy UString::operator<<(std::ios_base& (*manipulator)(std::ios_base&))
{
    FormattedStreamProxy proxy(*this);
    proxy << manipulator;
    return proxy;
}

UString::FormattedStreamProxy::FormattedStreamProxy(UString& target)
    : fStream(new std::ostringstream(std::ios_base::out)), fTarget(&target)
{
}

UString::FormattedStreamProxy::FormattedStreamProxy(FormattedStreamProxy&& other) noexcept
    : fStream(other.fStream), fTarget(other.fTarget)
{
    other.fStream = nullptr;
}

UString::FormattedStreamProxy::~FormattedStreamProxy()
{
    if (fStream != nullptr)
    {
        std::ostringstream* stream = static_cast<std::ostringstream*>(fStream);
        try
        {
            fTarget->append(stream->str(), UString::kOneByteEncoding);
        }
        catch (...)
        {
            // A destructor must not throw; the text is lost only when memory is exhausted.
        }
        delete stream;
    }
}

UString NumToUString(long value, NumFormat format)
{
    UString text;
    if (format == kHexFormat)
    {
        // A negative value in the 32-bit range is written as its 32-bit two's complement, so -1
        // gives ffffffff; wider values are written as their full unsigned pattern.
        unsigned long bits = (value >= INT32_MIN && value < 0) ? static_cast<uint32_t>(value)
                                                               : static_cast<unsigned long>(value);
        text << std::hex << bits;
    }
    else
    {
        text << std::dec << value;
    }
    return text;
}

// Reads one signed number like formatted stream extraction: white space skipped, a sign, in
// hexadecimal an optional 0x or 0X, digits up to the first character that cannot continue.
// Numbers outside the signed 32-bit range: a hexadecimal magnitude of up to 32 bits is taken as a
// 32-bit two's complement pattern, so ffffffff reads as -1 (what NumToUString writes for -1);
// larger magnitudes, and decimal values beyond the range, are clamped to INT32_MIN or INT32_MAX.
long UStringToNum(UString const& text, NumFormat format)
{
    return BytesToNum(text.string(UString::kOneByteEncoding, ' ', false), format);
}

long BytesToNum(std::string_view bytes, NumFormat format)
{
    bool hex = format == kHexFormat;
    unsigned base = hex ? 16 : 10;
    size_t i = 0;
    while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i])))
    {
        ++i;
    }
    bool negative = false;
    if (i < bytes.size() && (bytes[i] == '+' || bytes[i] == '-'))
    {
        negative = bytes[i] == '-';
        ++i;
    }
    auto digit = [&](size_t k) -> int
    {
        if (k >= bytes.size())
        {
            return -1;
        }
        char c = bytes[k];
        if (c >= '0' && c <= '9')
        {
            return c - '0';
        }
        if (hex && c >= 'a' && c <= 'f')
        {
            return c - 'a' + 10;
        }
        if (hex && c >= 'A' && c <= 'F')
        {
            return c - 'A' + 10;
        }
        return -1;
    };
    if (hex && i + 1 < bytes.size() && bytes[i] == '0' && (bytes[i + 1] == 'x' || bytes[i + 1] == 'X') &&
        digit(i + 2) >= 0)
    {
        i += 2;
    }
    const uint64_t kLimit = uint64_t(1) << 40; // beyond every 32-bit result; stops growth
    uint64_t magnitude = 0;
    for (int d = digit(i); d >= 0; d = digit(++i))
    {
        magnitude = magnitude * base + static_cast<unsigned>(d);
        if (magnitude > kLimit)
        {
            magnitude = kLimit;
        }
    }
    if (hex && magnitude <= 0xFFFFFFFFULL)
    {
        uint32_t bits = static_cast<uint32_t>(magnitude);
        if (negative)
        {
            bits = 0U - bits;
        }
        return static_cast<int32_t>(bits);
    }
    if (negative)
    {
        return magnitude > uint64_t(INT32_MAX) + 1 ? long(INT32_MIN) : -static_cast<long>(magnitude);
    }
    return magnitude > uint64_t(INT32_MAX) ? long(INT32_MAX) : static_cast<long>(magnitude);
}

unsigned long DoubleToCharsPrecise(double x, char* buffer)
{
    double integral = 0.0;
    const double fraction = std::modf(x, &integral);
    const int precision = (fraction == 0.0) ? 0 : 6; // a NaN compares unequal, so counts as fractional
    // Exact decimal expansion rounded half to even, as printf's "%.*f" in the C locale: the
    // largest double takes 309 digits and a sign. NaN and the infinities come out as "nan",
    // "-nan", "inf" and "-inf", as printf writes them.
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + kPreciseDoubleChars, x, std::chars_format::fixed, precision);
    return result.ec == std::errc() ? static_cast<unsigned long>(result.ptr - buffer) : 0;
}

UString DoubleToUStringPrecise(double x)
{
    char buffer[kPreciseDoubleChars];
    const unsigned long length = DoubleToCharsPrecise(x, buffer);
    UString text;
    text.resize(length);
    for (unsigned long i = 0; i < length; ++i)
    {
        text[i] = static_cast<unsigned char>(buffer[i]);
    }
    return text;
}

double UStringToDouble(UString const& text)
{
    return BytesToDouble(text.string(UString::kOneByteEncoding, 'x', false));
}

double BytesToDouble(std::string_view bytes)
{
    // What DoubleToUStringPrecise writes (an optional minus, digits, an optional point and
    // digits) is read with std::from_chars, which rounds exactly as strtod does; anything else,
    // and a result out of range, goes to strtod itself.
    size_t i = 0;
    if (i < bytes.size() && bytes[i] == '-')
    {
        ++i;
    }
    size_t digits = 0;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9')
    {
        ++i;
        ++digits;
    }
    if (i < bytes.size() && bytes[i] == '.' && digits != 0)
    {
        ++i;
        size_t fraction = 0;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9')
        {
            ++i;
            ++fraction;
        }
        digits = fraction != 0 ? digits : 0;
    }
    if (digits != 0 && i == bytes.size())
    {
        double value = 0;
        const std::from_chars_result result =
            std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
        if (result.ec == std::errc() && result.ptr == bytes.data() + bytes.size())
        {
            return value;
        }
    }
    const std::string text(bytes);
    return std::strtod(text.c_str(), nullptr);
}

UString OSTypeToUString(unsigned long code)
{
    char bytes[5] = {static_cast<char>((code >> 24) & 0xFF), static_cast<char>((code >> 16) & 0xFF),
                     static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF), 0};
    return UString(bytes, UString::kOneByteEncoding);
}

unsigned long UStringToOSType(UString const& text)
{
    unsigned long code = 0;
    for (unsigned long i = 0; i < 4; ++i)
    {
        unsigned long byte = i < text.length() ? (text[i] & 0xFF) : 0;
        code |= byte << (8 * (3 - i));
    }
    return code;
}

namespace
{
// Pairs the hexadecimal digits of the text into bytes, high nibble first, skipping anything else,
// until the buffer is full. Each unit is taken by its low byte.
template <class Text> void HexUnitsToRawData(Text const& text, unsigned char* buffer, unsigned long size)
{
    unsigned long stored = 0;
    int high = -1;
    for (size_t i = 0; i < text.length() && stored < size; ++i)
    {
        char c = static_cast<char>(text[i] & 0xFF);
        int nibble;
        if (c >= '0' && c <= '9')
        {
            nibble = c - '0';
        }
        else if (c >= 'a' && c <= 'f')
        {
            nibble = c - 'a' + 10;
        }
        else if (c >= 'A' && c <= 'F')
        {
            nibble = c - 'A' + 10;
        }
        else
        {
            continue;
        }
        if (high < 0)
        {
            high = nibble;
        }
        else
        {
            buffer[stored++] = static_cast<unsigned char>((high << 4) | nibble);
            high = -1;
        }
    }
}
} // namespace

void UStringToRawData(UString const& text, unsigned char* buffer, unsigned long size)
{
    HexUnitsToRawData(text, buffer, size);
}

void HexToRawData(std::string_view text, unsigned char* buffer, unsigned long size)
{
    HexUnitsToRawData(text, buffer, size);
}

unsigned short ToLower(unsigned short u)
{
    return IsASCII(u) ? static_cast<unsigned short>(std::tolower(u)) : u;
}
