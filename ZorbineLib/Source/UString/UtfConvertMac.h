#pragma once
// Mac Roman conversions through the Text Encoding Converter, with converters created once per
// encoding and direction and kept for the life of the process.
#include "Containers/sorted_vector_map.h"
#include "UString/UTraits.h"

#include <CoreServices/TextEncodingConverter.h>

#include <mutex>
#include <string>

unsigned long MacRoman_to_utf16(unsigned char const* src, unsigned long n, UTF16String& dst);
unsigned long utf16_to_MacRoman(unsigned short const* src, unsigned long n, std::string& dst);

// Converts `n` bytes in `encoding` to UTF-16, and UTF-16 units to `encoding`. Callers hold the
// lock of the direction.
unsigned long ConvertToUtf16(TextEncoding encoding, unsigned char const* src, unsigned long n,
                             UTF16String& dst);
unsigned long ConvertFromUtf16(TextEncoding encoding, unsigned short const* src, unsigned long n,
                               std::string& dst);

// The cached converter for an encoding and direction, reset for a new conversion; null when the
// platform cannot make one. Callers hold the lock of the direction.
TECObjectRef GetTECConverter(unsigned long encoding, bool toUTF16);

class TECConverterMgr
{
public:
    static TECConverterMgr& Instance();
    ~TECConverterMgr();

    TECObjectRef Get(unsigned long encoding, bool toUTF16);

    static std::mutex kToUTF16Mutex;
    static std::mutex kFromUTF16Mutex;

private:
    TECConverterMgr() {}
    TECConverterMgr(TECConverterMgr const&) = delete;
    TECConverterMgr& operator=(TECConverterMgr const&) = delete;

    sorted_vector_map<unsigned long, TECObjectRef> fToUTF16;
    sorted_vector_map<unsigned long, TECObjectRef> fFromUTF16;
};
