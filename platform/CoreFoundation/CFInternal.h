// Private: the object model behind the CoreFoundation references. Not for callers.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"

namespace cfpriv
{

enum TypeId : CFTypeID
{
    kTypeNull = 1,
    kTypeAllocator,
    kTypeString,
    kTypeNumber,
    kTypeBoolean,
    kTypeData,
    kTypeArray,
    kTypeDictionary,
    kTypeUUID,
    kTypeError,
    kTypeDate,
    kTypeURL,
    kTypeBundle,
    kTypeRunLoop,
    kTypeRunLoopSource,
    kTypeRunLoopTimer,
    kTypeCount
};

// Base of every object; a reference (CFTypeRef) points at this base.
struct Object
{
    explicit Object(CFTypeID type, bool immortal = false) : fType(type), fImmortal(immortal) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    virtual bool Equal(const Object* other) const { return this == other; }
    virtual CFHashCode Hash() const { return reinterpret_cast<CFHashCode>(this); }
    // Text for CFCopyDescription and %@.
    virtual std::string Describe() const;

    std::atomic<long> fRetainCount{1};
    const CFTypeID fType;
    const bool fImmortal;
};

// Exported constant objects are built before ordinary static initialisers run, so that other
// units may use them in theirs; their addresses are fixed at link time.
#define CF_EARLY __attribute__((init_priority(200)))
#define CF_DEFINE_CONSTANT_STRING(name, text)                                                                \
    namespace                                                                                                \
    {                                                                                                        \
    CF_EARLY __CFString name##Storage(text);                                                                 \
    }                                                                                                        \
    const CFStringRef name = &name##Storage;

inline const Object* Obj(CFTypeRef cf)
{
    return static_cast<const Object*>(cf);
}
inline bool IsType(CFTypeRef cf, CFTypeID type)
{
    return cf && Obj(cf)->fType == type;
}

CFHashCode HashBytes(const void* bytes, size_t length);
// The value of a hexadecimal digit; -1 for any other character.
int HexDigit(char c);
// Whether r lies within a sequence of size elements (no negative parts, no overflow).
inline bool RangeWithin(CFRange r, size_t size)
{
    return r.location >= 0 && r.length >= 0 && static_cast<size_t>(r.location) <= size &&
           static_cast<size_t>(r.length) <= size - static_cast<size_t>(r.location);
}
std::string TypeName(CFTypeID type);
// The plug-in tables' part in freeing a bundle (CFPlugIn.cpp): true when the bundle's code must
// stay loaded because objects of its factories still live.
bool PlugInBundleFreed(CFBundleRef bundle);

// UTF-8 helpers used across the units.
std::string ToUtf8(CFStringRef s);
CFStringRef StringFromUtf8(const std::string& s); // null when not valid UTF-8
std::string DescriptionOf(CFTypeRef cf);

// Collection callbacks for CF objects: retain, release, describe, compare and hash them.
const void* TypeRetain(CFAllocatorRef, const void* v);
void TypeRelease(CFAllocatorRef, const void* v);
CFStringRef TypeDescribe(const void* v);
Boolean TypeEqual(const void* a, const void* b);
CFHashCode TypeHash(const void* v);

} // namespace cfpriv

struct __CFString : cfpriv::Object
{
    __CFString() : Object(cfpriv::kTypeString) {}
    explicit __CFString(bool immortal) : Object(cfpriv::kTypeString, immortal) {}
    // A constant ASCII string (the exported kCF... names).
    explicit __CFString(const char* ascii) : Object(cfpriv::kTypeString, true)
    {
        for (const char* p = ascii; *p; ++p)
            fUnits.push_back(static_cast<unsigned char>(*p));
        UpdateCache();
    }
    bool Equal(const Object* other) const override;
    CFHashCode Hash() const override;
    std::string Describe() const override;
    void UpdateCache();

    std::vector<UniChar> fUnits;
    bool fMutable = false;
    bool fAsciiOnly = false;
    std::string fAscii;       // the text as bytes when every unit is ASCII (immutable strings only)
    void* fAdopted = nullptr; // caller's buffer handed over by a NoCopy call, freed with the string
    ~__CFString() override;
};

struct __CFData : cfpriv::Object
{
    __CFData() : Object(cfpriv::kTypeData) {}
    ~__CFData() override;
    bool Equal(const Object* other) const override;
    CFHashCode Hash() const override;
    std::string Describe() const override;
    const UInt8* Bytes() const { return fExternal ? fExternal : fBytes.data(); }
    size_t Length() const { return fExternal ? fExternalLength : fBytes.size(); }

    std::vector<UInt8> fBytes;
    const UInt8* fExternal = nullptr; // caller's bytes (NoCopy)
    size_t fExternalLength = 0;
    bool fFreeExternal = false;
    bool fMutable = false;
};

struct __CFArray : cfpriv::Object
{
    __CFArray() : Object(cfpriv::kTypeArray) {}
    ~__CFArray() override;
    bool Equal(const Object* other) const override;
    CFHashCode Hash() const override { return fValues.size(); }
    std::string Describe() const override;
    const void* RetainValue(const void* v) const
    {
        return fCallBacks.retain ? fCallBacks.retain(nullptr, v) : v;
    }
    void ReleaseValue(const void* v) const
    {
        if (fCallBacks.release)
            fCallBacks.release(nullptr, v);
    }
    bool ValuesEqual(const void* a, const void* b) const
    {
        return a == b || (fCallBacks.equal && fCallBacks.equal(a, b));
    }

    std::vector<const void*> fValues;
    CFArrayCallBacks fCallBacks{};
    bool fMutable = false;
};

struct __CFDictionary : cfpriv::Object
{
    __CFDictionary() : Object(cfpriv::kTypeDictionary) {}
    ~__CFDictionary() override;
    bool Equal(const Object* other) const override;
    CFHashCode Hash() const override { return Count(); }
    std::string Describe() const override;

    size_t Count() const { return fEntries.size(); }
    CFHashCode KeyHash(const void* k) const
    {
        return fKeyCallBacks.hash ? fKeyCallBacks.hash(k) : reinterpret_cast<CFHashCode>(k);
    }
    bool KeysEqual(const void* a, const void* b) const
    {
        return a == b || (fKeyCallBacks.equal && fKeyCallBacks.equal(a, b));
    }
    bool ValuesEqual(const void* a, const void* b) const
    {
        return a == b || (fValueCallBacks.equal && fValueCallBacks.equal(a, b));
    }
    // Index of the entry with this key, or -1.
    long Find(const void* key) const;
    void Insert(const void* key, const void* value); // key absent; retains both
    void RemoveAt(long index);
    void Clear();
    void Rehash(size_t buckets);

    struct Entry
    {
        const void* key;
        const void* value;
        CFHashCode hash;
    };
    std::vector<Entry> fEntries;             // dense, in insertion order
    std::vector<std::vector<long>> fBuckets; // indices into fEntries
    CFDictionaryKeyCallBacks fKeyCallBacks{};
    CFDictionaryValueCallBacks fValueCallBacks{};
    bool fMutable = false;
};
