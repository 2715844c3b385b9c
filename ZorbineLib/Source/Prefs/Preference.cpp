#include "Prefs/Preference.h"

#include "CoreFoundation/CoreFoundation.h"
#include "Resources/ResourceAccess.h"
#include "UString/UString.h"

#include <cstdint>

namespace Zorbine
{

struct Preference::Data
{
    CFStringRef fKey = nullptr;                   // the domain's name: the value holding the dictionary
    CFMutableDictionaryRef fDictionary = nullptr; // property name -> number or string
    CFStringRef fApplication = nullptr;           // the preferences application identifier

    ~Data()
    {
        if (fKey != nullptr)
        {
            CFRelease(fKey);
        }
        if (fDictionary != nullptr)
        {
            CFRelease(fDictionary);
        }
        if (fApplication != nullptr)
        {
            CFRelease(fApplication);
        }
    }

    CFTypeRef Lookup(UString const& key) const
    {
        if (fDictionary == nullptr)
        {
            return nullptr;
        }
        CFStringRef cfKey = UStringToCF(key);
        if (cfKey == nullptr)
        {
            return nullptr;
        }
        CFTypeRef value = CFDictionaryGetValue(fDictionary, cfKey);
        CFRelease(cfKey);
        return value;
    }

    // Takes over value (released here).
    void Store(UString const& key, CFTypeRef value)
    {
        if (value == nullptr)
        {
            return;
        }
        CFStringRef cfKey = UStringToCF(key);
        if (cfKey != nullptr && fDictionary != nullptr)
        {
            CFDictionarySetValue(fDictionary, cfKey, value);
        }
        if (cfKey != nullptr)
        {
            CFRelease(cfKey);
        }
        CFRelease(value);
    }

    CFNumberRef Number(UString const& key) const
    {
        CFTypeRef value = Lookup(key);
        return value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID() ? static_cast<CFNumberRef>(value)
                                                                             : nullptr;
    }
};

Preference::Preference(UString const& domain) : fData(new Data)
{
    fData->fKey = UStringToCF(domain);

    UString bundleID;
    if (ResourceAccess::Instance()->GetBundleID(bundleID))
    {
        fData->fApplication = UStringToCF(bundleID);
    }
    else
    {
        fData->fApplication = static_cast<CFStringRef>(CFRetain(kCFPreferencesCurrentApplication));
    }

    CFPropertyListRef stored = nullptr;
    if (fData->fKey != nullptr && fData->fApplication != nullptr)
    {
        stored = CFPreferencesCopyAppValue(fData->fKey, fData->fApplication);
    }
    if (stored != nullptr && CFGetTypeID(stored) == CFDictionaryGetTypeID())
    {
        fData->fDictionary =
            CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, static_cast<CFDictionaryRef>(stored));
    }
    else
    {
        fData->fDictionary = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
    }
    if (stored != nullptr)
    {
        CFRelease(stored);
    }
}

Preference::~Preference()
{
    if (fData->fKey != nullptr && fData->fDictionary != nullptr && fData->fApplication != nullptr)
    {
        CFPreferencesSetAppValue(fData->fKey, fData->fDictionary, fData->fApplication);
        CFPreferencesAppSynchronize(fData->fApplication);
    }
}

void Preference::SetNumericProperty(UString const& key, long value)
{
    // Stored as a 32-bit integer; a value outside that range would come back as another number.
    if (value < INT32_MIN || value > INT32_MAX)
    {
        return;
    }
    int32_t stored = static_cast<int32_t>(value);
    fData->Store(key, CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &stored));
}

void Preference::SetFloatProperty(UString const& key, float value)
{
    fData->Store(key, CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat32Type, &value));
}

void Preference::SetStringProperty(UString const& key, UString const& value)
{
    fData->Store(key, UStringToCF(value));
}

bool Preference::GetNumericProperty(UString const& key, long& value) const
{
    CFNumberRef number = fData->Number(key);
    if (number == nullptr)
    {
        return false;
    }
    int32_t converted = 0;
    bool exact = CFNumberGetValue(number, kCFNumberSInt32Type, &converted);
    value = converted;
    return exact;
}

bool Preference::GetFloatProperty(UString const& key, float& value) const
{
    CFNumberRef number = fData->Number(key);
    if (number == nullptr)
    {
        return false;
    }
    float converted = 0;
    bool exact = CFNumberGetValue(number, kCFNumberFloat32Type, &converted);
    value = converted;
    return exact;
}

bool Preference::GetStringProperty(UString const& key, UString& value) const
{
    CFTypeRef found = fData->Lookup(key);
    if (found == nullptr || CFGetTypeID(found) != CFStringGetTypeID())
    {
        return false;
    }
    value = CFToUString(static_cast<CFStringRef>(found));
    return true;
}

} // namespace Zorbine
