// Byte buffers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CFInternal.h"

using namespace cfpriv;

namespace
{

// Stores byte strings in one of two forms: bytes owned in a vector, or a caller's buffer held by
// pointer. The functions that take a data object first pass it through Dat, or through MutDat when
// they edit, so a wrong type, or an immutable object given to an edit, is turned away before its
// fields are read. Edits work on the vector alone. Ranges are checked against the current length
// before bytes are copied out or replaced.
const __CFData* Dat(CFDataRef d)
{
    return IsType(d, kTypeData) ? d : nullptr;
}
__CFData* MutDat(CFMutableDataRef d)
{
    return IsType(d, kTypeData) && d->fMutable ? d : nullptr;
}

bool RangeOk(const __CFData* d, CFRange r)
{
    return RangeWithin(r, d->Length());
}

// Copies the bytes, so the caller's buffer may go away afterwards. A zero length leaves the vector
// empty and never reads the pointer, which may then be null.
__CFData* NewData(const UInt8* bytes, size_t length, bool isMutable)
{
    auto* d = new __CFData();
    if (length)
        d->fBytes.assign(bytes, bytes + length);
    d->fMutable = isMutable;
    return d;
}

} // namespace

// Only a borrowed buffer that was handed over for freeing is released here; bytes held in the
// vector go with the vector.
__CFData::~__CFData()
{
    if (fExternal && fFreeExternal)
        std::free(const_cast<UInt8*>(fExternal));
}

// The cast is unchecked, so the other object must already be known to be data. With both lengths
// zero memcmp is skipped, since it must not be given a null pointer even for zero bytes.
bool __CFData::Equal(const Object* other) const
{
    auto* o = static_cast<const __CFData*>(other);
    return Length() == o->Length() && (Length() == 0 || std::memcmp(Bytes(), o->Bytes(), Length()) == 0);
}

// Hashes at most the first 80 bytes, which bounds the cost for big buffers; mixing in the length
// separates buffers that share a prefix. Equal data gives equal hashes, but editing a mutable
// buffer can change its hash.
CFHashCode __CFData::Hash() const
{
    return HashBytes(Bytes(), Length() < 80 ? Length() : 80) ^ Length();
}

// Prints hex in groups of four bytes: 01 02 03 04 05 becomes <01020304 05>.
std::string __CFData::Describe() const
{
    std::string out = "<";
    char buf[4];
    for (size_t i = 0; i < Length(); ++i)
    {
        if (i && i % 4 == 0)
            out.push_back(' ');
        std::snprintf(buf, sizeof buf, "%02x", Bytes()[i]);
        out += buf;
    }
    return out + ">";
}

extern "C"
{

    CFTypeID CFDataGetTypeID(void)
    {
        return kTypeData;
    }

    CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length)
    {
        if (length < 0 || (length > 0 && !bytes))
            return nullptr;
        return NewData(bytes, static_cast<size_t>(length), false);
    }

    // On a rejected length or pointer the result is null and the caller still owns the bytes.
    CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                          CFAllocatorRef bytesDeallocator)
    {
        if (length < 0 || (length > 0 && !bytes))
            return nullptr;
        auto* d = new __CFData();
        // A null pointer, possible here only with length zero, is replaced by a static literal so
        // that fExternal is set. The literal must never reach free(), which is why fFreeExternal
        // also requires bytes.
        d->fExternal = bytes ? bytes : reinterpret_cast<const UInt8*>("");
        d->fExternalLength = static_cast<size_t>(length);
        d->fFreeExternal = bytes && bytesDeallocator != kCFAllocatorNull;
        return d;
    }

    CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData)
    {
        const __CFData* d = Dat(theData);
        if (!d)
            return nullptr;
        // Immutable data that owns its bytes can be shared, so the copy is just another reference.
        // Mutable data may change later and a borrowed buffer belongs to someone else, so both get
        // a real copy.
        if (!d->fMutable && !d->fExternal)
            return static_cast<CFDataRef>(CFRetain(d));
        return NewData(d->Bytes(), d->Length(), false);
    }

    CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex)
    {
        return NewData(nullptr, 0, true);
    }

    // Anything that is not data gives an empty mutable buffer here, where CFDataCreateCopy gives
    // null.
    CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef theData)
    {
        const __CFData* d = Dat(theData);
        return d ? NewData(d->Bytes(), d->Length(), true) : NewData(nullptr, 0, true);
    }

    CFIndex CFDataGetLength(CFDataRef theData)
    {
        const __CFData* d = Dat(theData);
        return d ? static_cast<CFIndex>(d->Length()) : 0;
    }

    const UInt8* CFDataGetBytePtr(CFDataRef theData)
    {
        const __CFData* d = Dat(theData);
        return d ? d->Bytes() : nullptr;
    }

    // The pointer goes stale once an edit makes the vector reallocate, so fetch it again after
    // changing the length.
    UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData)
    {
        __CFData* d = MutDat(theData);
        return d ? d->fBytes.data() : nullptr;
    }

    // Copies all of the range or nothing: a range outside the data leaves the buffer untouched.
    // The buffer must have room for range.length bytes.
    void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer)
    {
        const __CFData* d = Dat(theData);
        if (!d || !buffer || !RangeOk(d, range) || range.length == 0)
            return;
        std::memcpy(buffer, d->Bytes() + range.location, static_cast<size_t>(range.length));
    }

    // Growing fills the new bytes with zero; shrinking drops bytes from the end.
    void CFDataSetLength(CFMutableDataRef theData, CFIndex length)
    {
        __CFData* d = MutDat(theData);
        if (!d || length < 0)
            return;
        d->fBytes.resize(static_cast<size_t>(length), 0);
    }

    void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength)
    {
        __CFData* d = MutDat(theData);
        if (!d || extraLength < 0)
            return;
        d->fBytes.resize(d->fBytes.size() + static_cast<size_t>(extraLength), 0);
    }

    void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length)
    {
        __CFData* d = MutDat(theData);
        if (!d || !bytes || length <= 0)
            return;
        std::vector<UInt8> copy(bytes, bytes + length); // the bytes may lie inside the buffer itself
        d->fBytes.insert(d->fBytes.end(), copy.begin(), copy.end());
    }

    // Replaces a range with any number of bytes, so the data may grow or shrink: with A B C D E,
    // range {1, 2} and the new byte X, the result is A X D E. An empty range makes it a plain
    // insertion.
    void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8* newBytes, CFIndex newLength)
    {
        __CFData* d = MutDat(theData);
        if (!d || !RangeOk(d, range) || newLength < 0 || (newLength > 0 && !newBytes))
            return;
        // Taken before the erase, because the new bytes may lie in this same buffer and would be
        // shifted or overwritten.
        std::vector<UInt8> copy(newBytes, newBytes + newLength);
        auto b = d->fBytes.begin() + range.location;
        d->fBytes.erase(b, b + range.length);
        // The position is computed afresh since the erase invalidated the earlier iterator.
        d->fBytes.insert(d->fBytes.begin() + range.location, copy.begin(), copy.end());
    }

    void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range)
    {
        CFDataReplaceBytes(theData, range, nullptr, 0);
    }

} // extern "C"
