// Error objects.
#include "CFInternal.h"

using namespace cfpriv;

// Implements an error object holding a domain, a code and optional user info. CFErrorCreate fills
// it with its own copies, the destructor releases them, and no call here changes an error
// afterwards. The accessors check the type first, so null or another kind of object yields null or
// 0.
struct __CFError final : Object
{
    __CFError() : Object(kTypeError) {}
    ~__CFError() override
    {
        if (fDomain)
            CFRelease(fDomain);
        if (fUserInfo)
            CFRelease(fUserInfo);
    }
    // Casts without checking, so other must already be known to be an error. Sharing one
    // dictionary, or both having none, settles the user info without CFEqual, which is reached
    // only with two non-null dictionaries.
    bool Equal(const Object* other) const override
    {
        auto* o = static_cast<const __CFError*>(other);
        return fCode == o->fCode && CFEqual(fDomain, o->fDomain) &&
               (fUserInfo == o->fUserInfo || (fUserInfo && o->fUserInfo && CFEqual(fUserInfo, o->fUserInfo)));
    }
    // Equal errors have equal codes, so they hash alike; errors differing only in domain collide
    // and are told apart by Equal.
    CFHashCode Hash() const override { return static_cast<CFHashCode>(fCode); }
    std::string Describe() const override
    {
        std::string out = "Error Domain=" + ToUtf8(fDomain) + " Code=" + std::to_string(fCode);
        if (CFTypeRef d = fUserInfo ? CFDictionaryGetValue(fUserInfo, kCFErrorDescriptionKey) : nullptr)
            out += " \"" + DescriptionOf(d) + "\"";
        return out;
    }
    CFStringRef fDomain = nullptr;
    CFIndex fCode = 0;
    CFDictionaryRef fUserInfo = nullptr;
};

extern "C"
{

    CF_DEFINE_CONSTANT_STRING(kCFErrorDomainPOSIX, "POSIXErrorDomain")
    CF_DEFINE_CONSTANT_STRING(kCFErrorDomainOSStatus, "OSStatusErrorDomain")
    CF_DEFINE_CONSTANT_STRING(kCFErrorLocalizedDescriptionKey, "LocalizedDescription")
    CF_DEFINE_CONSTANT_STRING(kCFErrorDescriptionKey, "Description")

    CFTypeID CFErrorGetTypeID(void)
    {
        return kTypeError;
    }

    CFErrorRef CFErrorCreate(CFAllocatorRef, CFStringRef domain, CFIndex code, CFDictionaryRef userInfo)
    {
        if (!IsType(domain, kTypeString))
            return nullptr;
        auto* e = new __CFError();
        e->fDomain = CFStringCreateCopy(nullptr, domain);
        e->fCode = code;
        // Anything but a dictionary is dropped and the error is still made, with fUserInfo left
        // null.
        if (IsType(userInfo, kTypeDictionary))
            e->fUserInfo = CFDictionaryCreateCopy(nullptr, userInfo);
        return e;
    }

    CFStringRef CFErrorGetDomain(CFErrorRef err)
    {
        return IsType(err, kTypeError) ? err->fDomain : nullptr;
    }
    CFIndex CFErrorGetCode(CFErrorRef err)
    {
        return IsType(err, kTypeError) ? err->fCode : 0;
    }

    CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err)
    {
        if (!IsType(err, kTypeError))
            return nullptr;
        if (err->fUserInfo)
            return static_cast<CFDictionaryRef>(CFRetain(err->fUserInfo));
        // The caller releases the result either way, so missing user info becomes a new empty
        // dictionary rather than null.
        return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks);
    }

    CFStringRef CFErrorCopyDescription(CFErrorRef err)
    {
        if (!IsType(err, kTypeError))
            return nullptr;
        if (err->fUserInfo)
        {
            // The localized text wins over the plain description; a missing or non-string entry
            // falls through to the next key.
            for (CFStringRef key : {kCFErrorLocalizedDescriptionKey, kCFErrorDescriptionKey})
            {
                CFTypeRef d = CFDictionaryGetValue(err->fUserInfo, key);
                if (IsType(d, kTypeString))
                    return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(d));
            }
        }
        // For example, domain POSIXErrorDomain with code 2 ends in (POSIXErrorDomain error 2.).
        return StringFromUtf8("The operation couldn't be completed. (" + ToUtf8(err->fDomain) + " error " +
                              std::to_string(err->fCode) + ".)");
    }

} // extern "C"
