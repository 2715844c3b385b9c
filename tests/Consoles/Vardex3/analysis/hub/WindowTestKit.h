#pragma once
// The analysis windows' tests' helpers: a one-byte text, a text's UTF-8 bytes and a rectangle.
// Apart from the hub kit, which tests of other folders include beside helpers of their own.
#include "UI/UITypes.h"
#include "UString/UString.h"

#include <string>

namespace HubTest
{
inline UString U(char const* text)
{
    return UString(text, UString::kOneByteEncoding);
}

inline std::string Text(UString const& s)
{
    return s.utf8_str();
}

inline Zorbine::Rect R(float x, float y, float w, float h)
{
    return Zorbine::Rect{x, y, w, h};
}
} // namespace HubTest
