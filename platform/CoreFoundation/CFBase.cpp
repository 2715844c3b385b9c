// Object model: retain counts, type ids, equality, hashing, descriptions, allocators, null.
#include <climits>
#include <cstdio>

#include "CFInternal.h"

namespace cfpriv
{

// The fallback for types without a description of their own. It gives the type name and the
// address, cut to fit the buffer.
std::string Object::Describe() const
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "<%s %p>", TypeName(fType).c_str(), static_cast<const void*>(this));
    return buf;
}

// Equal bytes give equal hashes. The bytes are read as unsigned, so values above 127 are not
// sign-extended into the upper bits of h. With length 0 nothing is read and the start value is
// returned.
CFHashCode HashBytes(const void* bytes, size_t length)
{
    // FNV-1a, 64 bit.
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < length; ++i)
    {
        h ^= p[i];
        h *= 1099511628211ULL;
    }
    return static_cast<CFHashCode>(h);
}

// For example 'c' gives 'c' - 'a' + 10 = 12. Callers must test for -1 before shifting or combining
// the result.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string TypeName(CFTypeID type)
{
    // Indexed by type id, so the order must follow the kType constants. A type added without a
    // name here would leave a null slot, from which no std::string can be built.
    static const char* const kNames[kTypeCount] = {
        "",       "CFNull",   "CFAllocator",  "CFString",        "CFNumber",      "CFBoolean",
        "CFData", "CFArray",  "CFDictionary", "CFUUID",          "CFError",       "CFDate",
        "CFURL",  "CFBundle", "CFRunLoop",    "CFRunLoopSource", "CFRunLoopTimer"};
    // Id 0, which CFGetTypeID gives for null, and ids past the table share the generic name.
    if (type >= 1 && type < kTypeCount)
        return kNames[type];
    return "CFType";
}

std::string DescriptionOf(CFTypeRef cf)
{
    return cf ? Obj(cf)->Describe() : std::string("(null)");
}

// This and the next four functions fit the object calls to the callback signatures of the
// collections. The address of TypeRetain also serves as a mark: __CFArray::Describe compares
// against it.
const void* TypeRetain(CFAllocatorRef, const void* v)
{
    return CFRetain(v);
}
void TypeRelease(CFAllocatorRef, const void* v)
{
    CFRelease(v);
}
CFStringRef TypeDescribe(const void* v)
{
    return CFCopyDescription(v);
}
Boolean TypeEqual(const void* a, const void* b)
{
    return CFEqual(a, b);
}
CFHashCode TypeHash(const void* v)
{
    return CFHash(v);
}

} // namespace cfpriv

struct __CFNull final : cfpriv::Object
{
    __CFNull() : Object(cfpriv::kTypeNull, true) {}
    std::string Describe() const override { return "<CFNull>"; }
};

struct __CFAllocator final : cfpriv::Object
{
    explicit __CFAllocator(const char* name) : Object(cfpriv::kTypeAllocator, true), fName(name) {}
    std::string Describe() const override { return std::string("<CFAllocator ") + fName + ">"; }
    // Only the pointer is kept, so the text must live as long as the allocator; the objects below
    // pass literals.
    const char* fName;
};

namespace
{
// Static objects, which must never reach the delete in CFRelease.
CF_EARLY __CFNull gNull;
CF_EARLY __CFAllocator gSystemAllocator("System");
CF_EARLY __CFAllocator gMallocAllocator("Malloc");
CF_EARLY __CFAllocator gNullAllocator("Null");
CF_EARLY __CFAllocator gUseContextAllocator("UseContext");
} // namespace

using namespace cfpriv;

extern "C"
{

    // Null itself, so passing null or this constant as an allocator means the same.
    const CFAllocatorRef kCFAllocatorDefault = nullptr;
    const CFAllocatorRef kCFAllocatorSystem = &gSystemAllocator;
    const CFAllocatorRef kCFAllocatorMalloc = &gMallocAllocator;
    const CFAllocatorRef kCFAllocatorNull = &gNullAllocator;
    const CFAllocatorRef kCFAllocatorUseContext = &gUseContextAllocator;
    const CFNullRef kCFNull = &gNull;

    CFTypeID CFNullGetTypeID(void)
    {
        return kTypeNull;
    }
    CFTypeID CFAllocatorGetTypeID(void)
    {
        return kTypeAllocator;
    }

    CFTypeRef CFRetain(CFTypeRef cf)
    {
        if (!cf)
            return nullptr;
        const Object* o = Obj(cf);
        // Relaxed order is enough: the caller already holds a reference, so the object cannot go
        // away here, and the increment publishes no other data.
        if (!o->fImmortal)
            const_cast<Object*>(o)->fRetainCount.fetch_add(1, std::memory_order_relaxed);
        return cf;
    }

    void CFRelease(CFTypeRef cf)
    {
        if (!cf)
            return;
        Object* o = const_cast<Object*>(Obj(cf));
        if (o->fImmortal)
            return;
        // fetch_sub returns the count before the decrement, so 1 means this was the last
        // reference; from 2 the object lives on. The acquire-release order makes other threads'
        // earlier writes to the object visible before it is deleted.
        if (o->fRetainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete o;
    }

    CFIndex CFGetRetainCount(CFTypeRef cf)
    {
        if (!cf)
            return 0;
        const Object* o = Obj(cf);
        // Only a snapshot, which another thread may change at once. Immortal objects report
        // LONG_MAX as they are not counted.
        return o->fImmortal ? LONG_MAX : o->fRetainCount.load(std::memory_order_relaxed);
    }

    CFTypeID CFGetTypeID(CFTypeRef cf)
    {
        return cf ? Obj(cf)->fType : 0;
    }

    Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2)
    {
        if (cf1 == cf2)
            return true;
        if (!cf1 || !cf2)
            return false;
        const Object* a = Obj(cf1);
        const Object* b = Obj(cf2);
        // Must precede Equal, whose overrides may cast the argument to their own type, as
        // __CFArray does.
        if (a->fType != b->fType)
            return false;
        return a->Equal(b);
    }

    CFHashCode CFHash(CFTypeRef cf)
    {
        return cf ? Obj(cf)->Hash() : 0;
    }

    // The caller owns the result. A string describes itself by its own text, without the type's
    // decoration.
    CFStringRef CFCopyDescription(CFTypeRef cf)
    {
        if (!cf)
            return nullptr;
        if (IsType(cf, kTypeString))
            return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(cf));
        return StringFromUtf8(Obj(cf)->Describe());
    }

    CFStringRef CFCopyTypeIDDescription(CFTypeID typeID)
    {
        return StringFromUtf8(TypeName(typeID));
    }

    // The allocators passed at creation are not tracked; each object reports the default, which is
    // null.
    CFAllocatorRef CFGetAllocator(CFTypeRef)
    {
        return kCFAllocatorDefault;
    }

    void CFShow(CFTypeRef obj)
    {
        // A string is printed as bare text, and null goes through DescriptionOf, which prints
        // (null).
        std::string text =
            IsType(obj, kTypeString) ? ToUtf8(static_cast<CFStringRef>(obj)) : DescriptionOf(obj);
        std::fprintf(stderr, "%s\n", text.c_str());
    }

} // extern "C"
