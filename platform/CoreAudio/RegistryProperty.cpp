/*
 * Looks up registry properties by C string, through a temporary CFString key. NumberProperty
 * builds on CopyProperty and reduces the value to a plain integer, so its callers have nothing to
 * release.
 */
#include "CoreAudio/RegistryProperty.h"

namespace audioregistry
{

CFTypeRef CopyProperty(io_registry_entry_t e, const char* key)
{
    CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFTypeRef v = IORegistryEntryCreateCFProperty(e, k, kCFAllocatorDefault, 0);
    CFRelease(k);
    return v;
}

long long NumberProperty(io_registry_entry_t e, const char* key, long long fallback, const char* sub)
{
    CFTypeRef v = CopyProperty(e, key);
    CFTypeRef n = v;
    if (v && sub)
    {
        // A value that is not a dictionary cannot hold sub, so n stays null and the fallback is
        // returned.
        n = nullptr;
        if (CFGetTypeID(v) == CFDictionaryGetTypeID())
        {
            CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, sub, kCFStringEncodingUTF8);
            n = CFDictionaryGetValue(static_cast<CFDictionaryRef>(v), k);
            CFRelease(k);
        }
    }
    long long out = fallback;
    if (n && CFGetTypeID(n) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongLongType, &out);
    else if (n && CFGetTypeID(n) == CFBooleanGetTypeID())
        out = CFBooleanGetValue(static_cast<CFBooleanRef>(n)) ? 1 : 0;
    // n may be borrowed from inside v, so v is released only after the number has been read.
    if (v)
        CFRelease(v);
    return out;
}

} // namespace audioregistry
