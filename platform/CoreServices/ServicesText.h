// Private: text of strings and file URLs as UTF-8, for the Launch Services and login-item units.
#pragma once

#include <string>

#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"

namespace csprivate
{

// The string as UTF-8; "" for null, a value of another type, or text that cannot be converted.
inline std::string Utf8(CFTypeRef value)
{
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return {};
    auto s = static_cast<CFStringRef>(value);
    const CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<size_t>(max), '\0');
    if (!CFStringGetCString(s, out.data(), max, kCFStringEncodingUTF8))
        return {};
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// The POSIX path of a file URL; "" for null.
inline std::string PathOf(CFURLRef url)
{
    if (!url)
        return {};
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    std::string out = Utf8(path);
    if (path)
        CFRelease(path);
    return out;
}

} // namespace csprivate
