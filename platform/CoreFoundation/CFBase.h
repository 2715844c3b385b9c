// Basic types and the reference-counted object model shared by every CoreFoundation type.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef unsigned char Boolean;
typedef unsigned char UInt8;
typedef signed char SInt8;
typedef unsigned short UInt16;
typedef signed short SInt16;
typedef unsigned int UInt32;
typedef signed int SInt32;
typedef unsigned long long UInt64;
typedef signed long long SInt64;
typedef float Float32;
typedef double Float64;
// One UTF-16 unit, not one character: a code point above U+FFFF takes two units (a surrogate
// pair), while UTF32Char holds any code point whole.
typedef UInt16 UniChar;
typedef UInt32 UTF32Char;
typedef SInt32 OSStatus;
typedef SInt16 OSErr;
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStringPtr;
// A length byte and up to 255 characters. As an array type it decays to a pointer when passed, so
// sizeof inside a callee does not give 256.
typedef unsigned char Str255[256];

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#ifdef __cplusplus
// C linkage keeps the exported names unmangled, so C and C++ callers link to the same symbols.
#define CF_EXTERN_C_BEGIN                                                                                    \
    extern "C"                                                                                               \
    {
#define CF_EXTERN_C_END }
#else
#define CF_EXTERN_C_BEGIN
#define CF_EXTERN_C_END
#endif

CF_EXTERN_C_BEGIN

typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;

// Any object reference converts to this without a cast; going back to a specific type takes a cast
// in C++, normally after a type check.
typedef const void* CFTypeRef;

// The struct is only named here, so the references are distinct opaque types. The mutable form
// points to the same struct without const and therefore passes wherever a CFStringRef is expected.
typedef const struct __CFString* CFStringRef;
typedef struct __CFString* CFMutableStringRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFNull* CFNullRef;
typedef CFTypeRef CFPropertyListRef;

typedef struct
{
    CFIndex location;
    CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex loc, CFIndex len)
{
    CFRange r;
    r.location = loc;
    r.length = len;
    return r;
}

typedef CFIndex CFComparisonResult;
enum
{
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1
};

typedef CFComparisonResult (*CFComparatorFunction)(const void* val1, const void* val2, void* context);

enum
{
    // CFIndex is signed, so this can never be mistaken for a valid position.
    kCFNotFound = -1
};

// Allocators are accepted everywhere and ignored, except kCFAllocatorNull as a deallocator
// (the bytes stay the caller's).
extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFAllocatorRef kCFAllocatorSystem;
extern const CFAllocatorRef kCFAllocatorMalloc;
extern const CFAllocatorRef kCFAllocatorNull;
extern const CFAllocatorRef kCFAllocatorUseContext;

CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
CFHashCode CFHash(CFTypeRef cf);
CFStringRef CFCopyDescription(CFTypeRef cf);
CFStringRef CFCopyTypeIDDescription(CFTypeID typeID);
CFAllocatorRef CFGetAllocator(CFTypeRef cf);
void CFShow(CFTypeRef obj);

extern const CFNullRef kCFNull;
CFTypeID CFNullGetTypeID(void);
CFTypeID CFAllocatorGetTypeID(void);

CF_EXTERN_C_END
