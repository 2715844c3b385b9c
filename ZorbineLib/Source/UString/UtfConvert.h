#pragma once
// Conversions between UTF-16 unit strings and byte strings (UTF-8, one byte per unit, Mac Roman)
// and from UTF-16 to UTF-32. Every routine replaces the destination and returns how much of the
// source it consumed (bytes or units). Ill-formed input ends a conversion silently; what was
// converted before it is kept. Nothing here throws except on memory exhaustion.
#include "UString/UString.h"

#include <string>

unsigned long utf8_to_utf16(unsigned char const* src, unsigned long n, UTF16String& dst);
unsigned long utf16_to_utf8(unsigned short const* src, unsigned long n, std::string& dst);
unsigned long utf16_to_utf32(unsigned short const* src, unsigned long n, UTF32String& dst);
void AppendUtf32CharToUtf16(UTF16String& dst, unsigned long c);

// Whether the `length` bytes form one legal UTF-8 sequence.
bool IsLegalUTF8(unsigned char const* bytes, unsigned long length);

// The dispatchers used by UString: 0 UTF-8, 2 Mac Roman, anything else one byte per unit (when
// writing, units of 128 and above become `substitute`).
unsigned long bytes_to_utf16(unsigned char const* src, unsigned long n, UString::ByteEncoding encoding,
                             UTF16String& dst);
unsigned long utf16_to_bytes(std::string& dst, UTF16String const& src, UString::ByteEncoding encoding,
                             char substitute);
