/*
 * Builds the plug-in's error records, turns a caught exception back into a record or a
 * sound-system status, and wraps driver calls and CoreFoundation containers. ThrowException fills
 * a record through FillException and CopyBounded; at an interface's edge PackCurrentException or
 * CurrentHALError translates whatever is being handled. The container helpers check the stored
 * type before they convert, so a value of the wrong type counts as absent.
 */
#include "OrvoException.h"

#include <algorithm>
#include <cstring>
#include <exception>

void FillException(OrvoException& e, uint32_t kind, int32_t error, const char* file, uint32_t line)
{
    e.fError = error;
    e.fKind = kind;
    e.fLine = line;
    const char* base = file ? file : "";
    // p walks the original string while base jumps past each separator, slash or backslash:
    // "a/b\c.cpp" ends as "c.cpp". A path ending in a separator leaves an empty name.
    for (const char* p = base; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    CopyBounded(e.fFile, sizeof e.fFile, base);
}

void ThrowException(uint32_t kind, int32_t error, const char* file, uint32_t line)
{
    OrvoException e{};
    FillException(e, kind, error, file, line);
    throw e;
}

void PackCurrentException(OrvoException& record)
{
    try
    {
        // Rethrows the exception being handled, so that the handlers here can sort it by type.
        // Outside a handler this would end the process through std::terminate.
        throw;
    }
    catch (const OrvoException& e)
    {
        record = e;
    }
    catch (...)
    {
        record.fKind = kOrvoOtherException;
        record.fError = 1;
    }
}

OSStatus CurrentHALError()
{
    OrvoException e{};
    PackCurrentException(e);
    // An out-of-memory record (kind 1, error -108) is answered as the illegal-operation status,
    // because its number is not a sound-system one.
    return e.fKind == kOrvoHALError ? e.fError : kAudioHardwareIllegalOperationError;
}

kern_return_t StructureO(io_connect_t c, uint32_t selector, size_t* outSize, void* out)
{
    // outSize works both ways: the room in out on entry, the bytes the driver returned afterwards.
    return IOConnectCallStructMethod(c, selector, nullptr, 0, out, outSize);
}

kern_return_t StructureI(io_connect_t c, uint32_t selector, size_t inSize, const void* in)
{
    return IOConnectCallStructMethod(c, selector, in, inSize, nullptr, nullptr);
}

kern_return_t StructureIStructureO(io_connect_t c, uint32_t selector, size_t inSize, size_t* outSize,
                                   const void* in, void* out)
{
    return IOConnectCallStructMethod(c, selector, in, inSize, out, outSize);
}

void AddBoolToDictionary(CFMutableDictionaryRef d, CFStringRef key, bool flag)
{
    CFDictionarySetValue(d, key, flag ? kCFBooleanTrue : kCFBooleanFalse);
}

void AddNumberToDictionary(CFMutableDictionaryRef d, CFStringRef key, int32_t value)
{
    if (CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value))
    {
        CFDictionarySetValue(d, key, n);
        // Gives back the creation reference; a dictionary made with the CFType value callbacks
        // holds its own.
        CFRelease(n);
    }
}

void AddSInt64ToDictionary(CFMutableDictionaryRef d, CFStringRef key, int64_t value)
{
    if (CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value))
    {
        CFDictionarySetValue(d, key, n);
        CFRelease(n);
    }
}

void AddCStringToDictionary(CFMutableDictionaryRef d, CFStringRef key, const char* text)
{
    if (CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingMacRoman))
    {
        CFDictionarySetValue(d, key, s);
        CFRelease(s);
    }
}

bool GetNumericProperty(CFDictionaryRef d, CFStringRef key, int32_t& value)
{
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID())
        return false;
    int64_t n = 0;
    // Read at 64 bits and then cut to the low 32, so a stored 4294967295 comes out as -1 and keeps
    // its bit pattern for callers that want it unsigned.
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
    value = static_cast<int32_t>(n);
    return true;
}

int32_t GetNumericProperty(CFDictionaryRef d, CFStringRef key)
{
    int32_t v = 0;
    // A missing entry and a stored 0 look alike here; the other overload tells them apart.
    return GetNumericProperty(d, key, v) ? v : 0;
}

bool GetStringProperty(CFDictionaryRef d, CFStringRef key, char* buffer, size_t size)
{
    if (size == 0 || !buffer)
        return false;
    // Emptied first, so that a missing or mistyped entry leaves an empty string.
    buffer[0] = 0;
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    if (!v || CFGetTypeID(v) != CFStringGetTypeID())
        return false;
    CFStringRef s = static_cast<CFStringRef>(v);
    CFIndex used = 0;
    const CFIndex length = CFStringGetLength(s);
    // Stops when the buffer is full, which still counts as success: with size 8, a ten-letter
    // string gives 7 bytes and the zero.
    CFIndex converted =
        CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingMacRoman, '?', false,
                         reinterpret_cast<UInt8*>(buffer), static_cast<CFIndex>(size - 1), &used);
    (void)converted;
    buffer[used] = 0;
    return true;
}

void AddCFStringToCFArrayAtIndexAsCFData(CFStringRef s, CFMutableArrayRef a, CFIndex index)
{
    if (!s || !a || index < 0 || index >= CFArrayGetCount(a))
        return;
    if (CFDataRef data =
            CFStringCreateExternalRepresentation(kCFAllocatorDefault, s, kCFStringEncodingUnicode, '?'))
    {
        CFArraySetValueAtIndex(a, index, data);
        CFRelease(data);
    }
}

CFStringRef GetCFStringFromCFArrayAtIndex(CFArrayRef a, CFIndex index)
{
    if (!a || index < 0 || index >= CFArrayGetCount(a))
        return nullptr;
    CFTypeRef v = CFArrayGetValueAtIndex(a, index);
    // Retained so that both branches hand over a reference the caller must release.
    if (v && CFGetTypeID(v) == CFStringGetTypeID())
        return static_cast<CFStringRef>(CFRetain(v));
    if (v && CFGetTypeID(v) == CFDataGetTypeID())
        return CFStringCreateFromExternalRepresentation(kCFAllocatorDefault, static_cast<CFDataRef>(v),
                                                        kCFStringEncodingUnicode);
    return nullptr;
}

void CopyBounded(char* buffer, size_t size, const char* text)
{
    if (!buffer || size == 0)
        return;
    // With size 4, "abcdef" gives n = 3 and the buffer holds "abc" and the zero.
    const size_t n = text ? std::min(std::strlen(text), size - 1) : 0;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
}
