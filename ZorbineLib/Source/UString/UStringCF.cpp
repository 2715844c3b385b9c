// Conversions between UString and CoreFoundation strings.
#include "UString/UString.h"

#include <CoreFoundation/CFString.h>
#include <CoreServices/Files.h>

#include <algorithm>

UString CFToUString(CFStringRef s)
{
    if (s == nullptr)
    {
        return UString();
    }
    CFIndex length = CFStringGetLength(s);
    // The string is sized before the call because CFStringGetCharacters writes the requested units
    // into the caller's buffer and adds no terminator.
    UTF16String units(static_cast<size_t>(length), 0);
    if (length > 0)
    {
        CFStringGetCharacters(s, CFRangeMake(0, length), &units[0]);
    }
    return UString(units);
}

CFStringRef UStringToCF(UString const& s)
{
    return CFStringCreateWithCharacters(kCFAllocatorDefault, s.data(), static_cast<CFIndex>(s.length()));
}

HFSUniStr255 CFStringToHFS(CFStringRef s)
{
    // Zeroed first, so a null or empty source returns a name of length 0.
    HFSUniStr255 name{};
    if (s != nullptr)
    {
        // The name's array holds 255 units; a 300-unit string keeps its first 255, even if that
        // splits a surrogate pair.
        CFIndex length = std::min<CFIndex>(CFStringGetLength(s), 255);
        if (length > 0)
        {
            CFStringGetCharacters(s, CFRangeMake(0, length), name.unicode);
            name.length = static_cast<UInt16>(length);
        }
    }
    return name;
}

CFStringRef HFSToCFString(HFSUniStr255 const& name)
{
    // The 16-bit length field can exceed 255, so the clamp stops the read at the end of the array.
    return CFStringCreateWithCharacters(kCFAllocatorDefault, name.unicode,
                                        std::min<CFIndex>(name.length, 255));
}
