/*
 * Loads a dictionary of settings from CFPreferences, serves reads and changes from memory, and
 * writes it back whole at the end. Setters wrap a value in a CoreFoundation object and hand it to
 * Data::Store; getters fetch it through Data::Lookup and check its type before converting. The
 * application identifier is read once, in the constructor, so ResourceAccess::SetBundleID has to
 * be called before that to have an effect. Two objects alive for one domain hold separate copies,
 * and the one destroyed last overwrites what the other wrote.
 */
#include "Prefs/Preference.h"

#include "CoreFoundation/CoreFoundation.h"
#include "Resources/ResourceAccess.h"
#include "UString/UString.h"

#include <cstdint>
#include <cstdio>

namespace Zorbine
{

// Owns one reference to each of its three objects and gives them up in its destructor; any of them
// can be null after a failed creation.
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

    // The result is borrowed from the dictionary: the caller must not release it, nor use it after
    // a Store under the same key, which may free it.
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
        // A failed creation arrives here as null and leaves the old value under the key.
        if (value == nullptr)
        {
            return;
        }
        CFStringRef cfKey = UStringToCF(key);
        if (cfKey != nullptr && fDictionary != nullptr)
        {
            // The dictionary retains both key and value, so the references held here can be
            // dropped afterwards.
            CFDictionarySetValue(fDictionary, cfKey, value);
        }
        if (cfKey != nullptr)
        {
            CFRelease(cfKey);
        }
        CFRelease(value);
    }

    // The type is checked because the dictionary may hold strings, and one loaded from the
    // preferences any property list type. A value of another kind counts as missing.
    CFNumberRef Number(UString const& key) const
    {
        CFTypeRef value = Lookup(key);
        return value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID() ? static_cast<CFNumberRef>(value)
                                                                             : nullptr;
    }
};

namespace
{

// The name a domain is stored under. Domain names may come from device text: control characters,
// lone surrogates (which no stored text can hold) and the escape character itself become "%"
// and four hexadecimal digits of the unit, so that every name is stored, as readable text, and
// two different names never meet. Names without those units are stored as they are.
UString StoredDomainName(UString const& domain)
{
    UString stored;
    for (unsigned long i = 0; i < domain.length(); ++i)
    {
        const unsigned short unit = domain.data()[i];
        // The percent sign has to be escaped too: a tab becomes "%0009", and a name that really
        // contains the text "%0009" is stored as "%00250009", so the two stay apart.
        if (unit >= 0x20 && unit != 0x7F && unit != '%' && (unit < 0xD800 || unit > 0xDFFF))
        {
            stored.append(unit);
            continue;
        }
        // The length test comes before the next unit is read, so a high surrogate at the end
        // counts as lone. The units D83D DE00 are copied as they are, while D83D before "a" gives
        // "%D83Da".
        const bool pairs = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < domain.length() &&
                           domain.data()[i + 1] >= 0xDC00 && domain.data()[i + 1] <= 0xDFFF;
        if (pairs)
        {
            // A whole pair is a character like any other.
            stored.append(unit);
            // Steps over the second half, which the loop would otherwise take for a lone surrogate
            // and escape.
            stored.append(domain.data()[++i]);
            continue;
        }
        char escaped[8];
        // A unit is at most FFFF, so the text is five characters and a terminator, which fits the
        // eight bytes.
        std::snprintf(escaped, sizeof escaped, "%%%04X", unsigned(unit));
        stored.append(escaped, UString::kOneByteEncoding);
    }
    return stored;
}

} // namespace

Preference::Preference(UString const& domain) : fData(new Data)
{
    fData->fKey = UStringToCF(StoredDomainName(domain));

    UString bundleID;
    if (ResourceAccess::Instance()->GetBundleID(bundleID))
    {
        fData->fApplication = UStringToCF(bundleID);
    }
    else
    {
        // Retained because Data releases fApplication whichever way it was obtained.
        fData->fApplication = static_cast<CFStringRef>(CFRetain(kCFPreferencesCurrentApplication));
    }

    CFPropertyListRef stored = nullptr;
    if (fData->fKey != nullptr && fData->fApplication != nullptr)
    {
        stored = CFPreferencesCopyAppValue(fData->fKey, fData->fApplication);
    }
    // A stored value that is not a dictionary is ignored here and replaced when the object is
    // destroyed.
    if (stored != nullptr && CFGetTypeID(stored) == CFDictionaryGetTypeID())
    {
        // The preferences return an immutable value, so changes need a mutable copy; the capacity
        // 0 sets no limit.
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

// Writes even when nothing was changed, so merely reading a new domain stores an empty dictionary.
// This body runs before fData is destroyed, while the references are still held.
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
        // Any earlier value under the key stays. Without this test 3000000000 would come back as
        // -1294967296.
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

// When a number is found, value is overwritten even if the answer is false: a stored 2.5 can't be
// exact as an integer. A caller with a default must therefore test the result.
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

// Integers are accepted too, but 16777217, for example, has no exact float and so gives false.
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
