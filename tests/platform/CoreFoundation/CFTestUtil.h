// Small helpers shared by the CoreFoundation tests.
#pragma once

#include <string>

#include "CoreFoundation/CoreFoundation.h"

// Owns one reference and releases it at scope exit.
template <typename T> class CFHolder
{
public:
    // Takes over the caller's reference without retaining, so pass the result of a Create or Copy
    // call.
    explicit CFHolder(T ref = nullptr) : fRef(ref) {}
    ~CFHolder()
    {
        if (fRef)
            CFRelease(fRef);
    }
    // A copy would release the same reference twice.
    CFHolder(const CFHolder&) = delete;
    CFHolder& operator=(const CFHolder&) = delete;
    T get() const { return fRef; }
    operator T() const { return fRef; }
    // Overwriting through this pointer does not release a held reference, so use it on an empty
    // holder.
    T* out() { return &fRef; }

private:
    T fRef;
};

inline std::string Utf8(CFStringRef s)
{
    if (!s)
        return "<null>";
    CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string buf(static_cast<size_t>(max), '\0');
    if (!CFStringGetCString(s, buf.data(), max, kCFStringEncodingUTF8))
        return "<unconvertible>";
    // Cuts off the unused room, and also text after an embedded NUL.
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

inline CFStringRef MakeString(const std::string& utf8)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, utf8.c_str(), kCFStringEncodingUTF8);
}
