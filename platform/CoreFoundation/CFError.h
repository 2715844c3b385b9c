// Error objects returned by the property-list calls.
#pragma once

#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFDictionary.h"

// Declares the calls that make an error from a domain, a code and optional user info, and read
// those parts back.
CF_EXTERN_C_BEGIN

typedef struct __CFError* CFErrorRef;

extern const CFStringRef kCFErrorDomainPOSIX;
extern const CFStringRef kCFErrorDomainOSStatus;
extern const CFStringRef kCFErrorLocalizedDescriptionKey;
extern const CFStringRef kCFErrorDescriptionKey;

CFTypeID CFErrorGetTypeID(void);
CFErrorRef CFErrorCreate(CFAllocatorRef allocator, CFStringRef domain, CFIndex code,
                         CFDictionaryRef userInfo);
// Borrowed from the error: use it only while err lives, or retain it.
CFStringRef CFErrorGetDomain(CFErrorRef err);
CFIndex CFErrorGetCode(CFErrorRef err);
CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err);
CFStringRef CFErrorCopyDescription(CFErrorRef err);

CF_EXTERN_C_END
