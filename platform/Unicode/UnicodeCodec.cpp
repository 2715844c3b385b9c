/*
 * Walks UTF-16 text through DecodeUtf16, one code point at a time, to check surrogate pairing or
 * to convert to UTF-8.
 */
#include "Unicode/UnicodeCodec.h"

namespace Unicode
{

bool IsWellFormedUtf16(uint16_t const* u, size_t n)
{
    for (size_t i = 0; i < n;)
    {
        char32_t cp;
        i += DecodeUtf16(u + i, n - i, cp);
        if (IsSurrogate(cp))
            return false;
    }
    return true;
}

size_t AppendUtf16AsUtf8(uint16_t const* u, size_t n, std::string& out, LoneSurrogates lone)
{
    size_t i = 0;
    while (i < n)
    {
        char32_t cp;
        size_t used = DecodeUtf16(u + i, n - i, cp);
        if (IsSurrogate(cp))
        {
            // Leaving before `i` advances makes the return value the index of the lone unit.
            if (lone == LoneSurrogates::kStop)
                break;
            cp = kReplacementCharacter;
        }
        AppendUtf8(out, cp);
        i += used;
    }
    return i;
}

} // namespace Unicode
