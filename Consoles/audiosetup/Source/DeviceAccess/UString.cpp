/*
 * Holds one CoreFoundation string by reference count. The constructors, the assignments and Adopt
 * keep fString non-null and owning exactly one reference, which the destructor gives back; that is
 * why the other methods use it unchecked. Assignment retains the string it is given, while Adopt
 * takes over a reference the caller already owns.
 */
#include "DeviceAccess/UString.h"

#include <vector>

namespace tessaly
{
UString::UString() : fString(CFSTR(""))
{
    CFRetain(fString);
}

UString::UString(const char* utf8) : UString()
{
    // The delegated constructor has already set the empty string, which stays when the bytes are
    // not valid UTF-8 and the creation returns null.
    Adopt(CFStringCreateWithCString(kCFAllocatorDefault, utf8 ? utf8 : "", kCFStringEncodingUTF8));
}

UString::UString(const UString& other) : fString(other.fString)
{
    CFRetain(fString);
}

UString& UString::operator=(const UString& other)
{
    return *this = other.fString;
}

UString::~UString()
{
    CFRelease(fString);
}

UString& UString::operator=(CFStringRef s)
{
    CFStringRef keep = s ? s : CFSTR("");
    // Retained before the old string is released, so assigning the string already held cannot free
    // it in between.
    CFRetain(keep);
    CFRelease(fString);
    fString = keep;
    return *this;
}

void UString::Adopt(CFStringRef s)
{
    // Null leaves the held string as it was, unlike assignment, where null empties it.
    if (!s)
        return;
    CFRelease(fString);
    fString = s;
}

std::string UString::UTF8() const
{
    // The maximum covers the characters only; the added 1 is for the closing NUL.
    const CFIndex max =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(fString), kCFStringEncodingUTF8) + 1;
    std::vector<char> buf(static_cast<size_t>(max));
    if (!CFStringGetCString(fString, buf.data(), max, kCFStringEncodingUTF8))
        return "";
    return buf.data();
}

bool UString::IsEmpty() const
{
    return CFStringGetLength(fString) == 0;
}

bool UString::operator==(const UString& other) const
{
    return CFStringCompare(fString, other.fString, 0) == kCFCompareEqualTo;
}
} // namespace tessaly
