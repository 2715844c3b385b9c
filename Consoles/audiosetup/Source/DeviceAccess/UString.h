// The device access layer's string holder: one retained immutable CoreFoundation string, the
// constant empty string by default; assigning another string releases the one held.
#pragma once

#include <string>

#include "CoreFoundation/CoreFoundation.h"

namespace tessaly
{
class UString
{
public:
    UString();
    explicit UString(const char* utf8);
    UString(const UString& other);
    UString& operator=(const UString& other);
    ~UString();

    // Holds s (retained; null holds the empty string).
    UString& operator=(CFStringRef s);
    // Holds a string the caller owns (a Create or Copy result), without retaining it again.
    void Adopt(CFStringRef s);
    CFStringRef Get() const { return fString; }
    std::string UTF8() const;
    bool IsEmpty() const;
    bool operator==(const UString& other) const;

private:
    CFStringRef fString;
};
} // namespace tessaly

using tessaly::UString;
