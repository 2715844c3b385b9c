#pragma once
// 16-byte unique identifiers with a text form, naming stored objects and plug-in interfaces.
#include "UString/UString.h"

#include <boost/array.hpp>

namespace Zorbine
{

class UUIDObj
{
public:
    // All zero.
    constexpr UUIDObj() : fBytes{} {}
    constexpr UUIDObj(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3,
                      unsigned char b4, unsigned char b5, unsigned char b6, unsigned char b7,
                      unsigned char b8, unsigned char b9, unsigned char b10, unsigned char b11,
                      unsigned char b12, unsigned char b13, unsigned char b14, unsigned char b15)
        : fBytes{{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15}}
    {
    }
    constexpr UUIDObj(UUIDObj const&) = default;
    UUIDObj& operator=(UUIDObj const&) = default;

    bool operator==(UUIDObj const& other) const { return fBytes == other.fBytes; }
    bool IsClear() const;

    // Sixteen pairs of upper-case hexadecimal digits joined by "-" (47 characters).
    UString GetUString() const;
    // Reads sixteen digit pairs; separators between pairs are skipped. A text of fewer than 32
    // or more than 64 units leaves the value as it was; a malformed one clears it. False for
    // both.
    bool SetFromUString(UString const& text);

    // A new identifier from the platform's generator.
    static UUIDObj GetNewUUID();

    static const UUIDObj kClear;
    static const UUIDObj kOutOfBounds;

    boost::array<unsigned char, 16> const& GetBytes() const { return fBytes; }

private:
    boost::array<unsigned char, 16> fBytes;
};

} // namespace Zorbine
