// Text literals as the framework's UTF-16 strings and back, for the framework's and the console's
// tests.
#pragma once

#include <string>

#include "UString/UString.h"

namespace testsupport
{
// A UTF-8 literal or string as UString.
inline UString U(char const* utf8)
{
    return UString(utf8, UString::kUTF8Encoding);
}
inline UString U(std::string const& utf8)
{
    return UString(utf8, UString::kUTF8Encoding);
}

// A UString as UTF-8, for comparisons and messages.
inline std::string S(UString const& s)
{
    return s.utf8_str();
}

namespace onebyte
{
// A literal in the one-byte encoding as UString (for tests of that encoding's path).
inline UString U(char const* text)
{
    return UString(text, UString::kOneByteEncoding);
}
} // namespace onebyte
} // namespace testsupport
