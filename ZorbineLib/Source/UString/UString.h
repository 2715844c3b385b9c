#pragma once
// UString: the framework's one text type, a value holding UTF-16 code units. Lengths and
// positions count units; the units need not form valid UTF-16. Byte strings come in and go out
// in one of three byte encodings (see UtfConvert.h).
#include "UString/UTraits.h"

#include <ostream>
#include <string>
#include <string_view>

typedef const struct __CFString* CFStringRef;
struct HFSUniStr255;

class UString
{
public:
    typedef UTF16String string_type;
    typedef string_type::iterator iterator;
    typedef string_type::const_iterator const_iterator;
    typedef string_type::reverse_iterator reverse_iterator;
    typedef string_type::const_reverse_iterator const_reverse_iterator;

    // Which byte encoding a byte string is in. Any value other than 0 and 2 behaves as 1.
    enum ByteEncoding : int
    {
        kUTF8Encoding = 0,    // UTF-8
        kOneByteEncoding = 1, // one byte per unit (bytes 0x80-0xFF are U+0080-U+00FF)
        kMacRomanEncoding = 2 // Mac Roman
    };

    static constexpr unsigned long npos = static_cast<unsigned long>(-1);
    static const UString kEmptyString;

    class FormattedStreamProxy;

    constexpr UString() noexcept {}
    UString(UString const& s, unsigned long pos, unsigned long n);
    UString(string_type const& units) : fUnits(units) {}
    UString(unsigned short const* units);
    UString(unsigned short const* units, unsigned long n);
    explicit UString(char c);
    // Exactly one code unit.
    explicit UString(unsigned short unit) : fUnits(1, unit) {}
    UString(char const* bytes, ByteEncoding encoding);
    UString(char const* bytes, unsigned long n, ByteEncoding encoding);
    UString(unsigned char const* bytes, unsigned long n, ByteEncoding encoding);
    UString(std::string const& bytes, ByteEncoding encoding);

    UString& assign(UString const& s);
    UString& assign(char const* bytes, ByteEncoding encoding);
    UString& assign(unsigned char const* bytes, unsigned long n, ByteEncoding encoding);
    UString& assign(std::string const& bytes, ByteEncoding encoding);

    UString& append(UString const& s);
    UString& append(unsigned short unit);
    UString& append(unsigned char const* bytes, unsigned long n, ByteEncoding encoding);
    UString& append(std::string const& bytes, ByteEncoding encoding);
    UString& append(char const* bytes, ByteEncoding encoding);
    UString& insert(unsigned long pos, UString const& s);
    UString& erase(unsigned long pos, unsigned long n);
    // Replaces the n units from pos (fewer at the end) with all of s; pos beyond the end throws
    // std::out_of_range.
    UString& replace(unsigned long pos, unsigned long n, UString const& s);
    void clear() { fUnits.clear(); }
    void resize(unsigned long n) { fUnits.resize(n, 0); }
    unsigned short& operator[](unsigned long i) { return fUnits[i]; }

    unsigned long length() const { return fUnits.length(); }
    bool empty() const { return fUnits.empty(); }
    unsigned short const* data() const { return fUnits.data(); }
    iterator begin() { return fUnits.begin(); }
    iterator end() { return fUnits.end(); }
    const_iterator begin() const { return fUnits.begin(); }
    const_iterator end() const { return fUnits.end(); }
    reverse_iterator rbegin() { return fUnits.rbegin(); }
    reverse_iterator rend() { return fUnits.rend(); }
    const_reverse_iterator rbegin() const { return fUnits.rbegin(); }
    const_reverse_iterator rend() const { return fUnits.rend(); }
    unsigned short operator[](unsigned long i) const { return fUnits[i]; }

    unsigned long find(unsigned short u, unsigned long pos) const;
    unsigned long find(UString const& s, unsigned long pos) const;

    string_type utf16_str() const { return fUnits; }
    std::string utf8_str() const;
    UTF32String utf32_str() const;
    // The substitute is used by the one-byte encoding only; the flag does not change the result.
    std::string string(ByteEncoding encoding, char substitute, bool flag) const;

    template <class T> FormattedStreamProxy operator<<(T const& value);
    FormattedStreamProxy operator<<(std::ios_base& (*manipulator)(std::ios_base&));

    friend bool operator==(UString const& a, UString const& b) { return a.fUnits == b.fUnits; }
    friend bool operator!=(UString const& a, UString const& b) { return !(a == b); }
    // Unit by unit as unsigned numbers; a proper prefix sorts first. No case folding.
    friend bool operator<(UString const& a, UString const& b) { return a.fUnits < b.fUnits; }

private:
    string_type fUnits;
};

// Collects `<<` output of one expression and appends it to the target string (one unit per
// byte) when it is destroyed. Only the proxy that still owns the stream appends.
class UString::FormattedStreamProxy
{
public:
    explicit FormattedStreamProxy(UString& target);
    FormattedStreamProxy(FormattedStreamProxy&& other) noexcept;
    FormattedStreamProxy(FormattedStreamProxy const&) = delete;
    FormattedStreamProxy& operator=(FormattedStreamProxy const&) = delete;
    FormattedStreamProxy& operator=(FormattedStreamProxy&&) = delete;
    ~FormattedStreamProxy();

    template <class T> FormattedStreamProxy& operator<<(T const& value)
    {
        *fStream << value;
        return *this;
    }
    FormattedStreamProxy& operator<<(std::ios_base& (*manipulator)(std::ios_base&))
    {
        *fStream << manipulator;
        return *this;
    }

private:
    std::ostream* fStream; // an output string stream owned by this proxy; null once passed on
    UString* fTarget;
};

template <class T> UString::FormattedStreamProxy UString::operator<<(T const& value)
{
    FormattedStreamProxy proxy(*this);
    proxy << value;
    return proxy;
}

// Base of the number conversions: 0 hexadecimal, any other value decimal.
enum NumFormat : int
{
    kHexFormat = 0,
    kDecimalFormat = 1
};

UString NumToUString(long value, NumFormat format);
long UStringToNum(UString const& text, NumFormat format);
// UStringToNum and UStringToDouble of one-byte text (each byte a unit of the string).
long BytesToNum(std::string_view bytes, NumFormat format);
double BytesToDouble(std::string_view bytes);
// A whole number without decimals ("-3", "inf"), anything else with six ("0.500000", "nan").
UString DoubleToUStringPrecise(double x);
// The same text as ASCII bytes into `buffer`, which holds kPreciseDoubleChars; returns the
// number of bytes written (no terminating zero).
constexpr unsigned long kPreciseDoubleChars = 320;
unsigned long DoubleToCharsPrecise(double x, char* buffer);
double UStringToDouble(UString const& text);
UString OSTypeToUString(unsigned long code);
unsigned long UStringToOSType(UString const& text);
void UStringToRawData(UString const& text, unsigned char* buffer, unsigned long size);
// The same pairing for ASCII text.
void HexToRawData(std::string_view text, unsigned char* buffer, unsigned long size);

UString CFToUString(CFStringRef s);
CFStringRef UStringToCF(UString const& s); // the caller releases the result
UString HFSToUString(HFSUniStr255 const& name);
HFSUniStr255 UStringToHFS(UString const& s);
HFSUniStr255 CFStringToHFS(CFStringRef s);
CFStringRef HFSToCFString(HFSUniStr255 const& name); // the caller releases the result

inline bool IsASCII(unsigned short u)
{
    return u < 128;
}
unsigned short ToLower(unsigned short u);
