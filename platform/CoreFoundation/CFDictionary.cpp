// Key-value collections: entries kept dense in insertion order, found through hash buckets.
#include "CFInternal.h"

using namespace cfpriv;

namespace
{

// Keeps entries in one dense vector, while each hash bucket lists indexes into that vector.
// Lookups hash the key, scan one bucket and compare the stored hash before the keys themselves.
// Insert, RemoveAt and Rehash must keep the vector and the buckets in step, because a stale index
// would lead to the wrong entry. Insert does not look for duplicates, so its callers make sure the
// key is absent first. The callbacks stored in each dictionary decide how keys and values are
// retained and released.
const void* CopyStringRetain(CFAllocatorRef, const void* v)
{
    if (IsType(v, kTypeString))
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(v));
    return CFRetain(v);
}

const __CFDictionary* Dict(CFDictionaryRef d)
{
    return IsType(d, kTypeDictionary) ? d : nullptr;
}
__CFDictionary* MutDict(CFMutableDictionaryRef d)
{
    return IsType(d, kTypeDictionary) && d->fMutable ? d : nullptr;
}

// A null callback table leaves the object's own defaults in place. The first Rehash gives it
// buckets, which Insert needs because it takes the hash modulo their number.
__CFDictionary* NewDict(const CFDictionaryKeyCallBacks* kcb, const CFDictionaryValueCallBacks* vcb,
                        bool isMutable)
{
    auto* d = new __CFDictionary();
    if (kcb)
        d->fKeyCallBacks = *kcb;
    if (vcb)
        d->fValueCallBacks = *vcb;
    d->fMutable = isMutable;
    d->Rehash(8);
    return d;
}

// The copy takes over the source's callbacks and retains every key and value through them. Source
// keys are already distinct, so Insert needs no lookup.
__CFDictionary* CopyOf(const __CFDictionary* src, bool isMutable)
{
    __CFDictionary* d = NewDict(&src->fKeyCallBacks, &src->fValueCallBacks, isMutable);
    // Sized up front so that no insertion triggers a rehash: 10 entries get 28 buckets.
    d->Rehash(src->Count() * 2 + 8);
    for (const auto& e : src->fEntries)
        d->Insert(e.key, e.value);
    return d;
}

} // namespace

__CFDictionary::~__CFDictionary()
{
    Clear();
}

// Returns the index in fEntries, or -1. The index is good only until the next removal, which can
// move another entry into that place.
long __CFDictionary::Find(const void* key) const
{
    if (fBuckets.empty())
        return -1;
    CFHashCode h = KeyHash(key);
    for (long idx : fBuckets[h % fBuckets.size()])
    {
        const Entry& e = fEntries[static_cast<size_t>(idx)];
        // The cheap hash test comes first, so the key comparison runs only for likely matches.
        if (e.hash == h && KeysEqual(e.key, key))
            return idx;
    }
    return -1;
}

// Rebuilds every bucket from the stored hashes without calling the key callbacks again. The number
// of buckets must not be zero.
void __CFDictionary::Rehash(size_t buckets)
{
    fBuckets.assign(buckets, {});
    for (size_t i = 0; i < fEntries.size(); ++i)
        fBuckets[fEntries[i].hash % buckets].push_back(static_cast<long>(i));
}

// Appends an entry; the caller must have checked that the key is absent.
void __CFDictionary::Insert(const void* key, const void* value)
{
    const void* k = fKeyCallBacks.retain ? fKeyCallBacks.retain(nullptr, key) : key;
    const void* v = fValueCallBacks.retain ? fValueCallBacks.retain(nullptr, value) : value;
    // Hashes the key that was stored, not the one passed in, since the retain callback may return
    // a different object, such as a copy.
    CFHashCode h = KeyHash(k);
    fEntries.push_back({k, v, h});
    // Grows once there are more entries than buckets: the ninth entry in 8 buckets leads to 24.
    // The entry is already in the vector, so Rehash indexes it too, and only the other branch adds
    // it by hand.
    if (fEntries.size() > fBuckets.size())
    {
        Rehash(fBuckets.size() * 2 + 8);
    }
    else
    {
        fBuckets[h % fBuckets.size()].push_back(static_cast<long>(fEntries.size() - 1));
    }
}

// Removes in place without shifting the vector, at the price of order: removing index 1 from A B C
// D leaves A D C. The index must be valid.
void __CFDictionary::RemoveAt(long index)
{
    // Copied out because its slot may be overwritten below, while its key and value are still
    // needed for the release.
    Entry gone = fEntries[static_cast<size_t>(index)];
    auto unlink = [this](CFHashCode h, long idx)
    {
        auto& bucket = fBuckets[h % fBuckets.size()];
        for (auto it = bucket.begin(); it != bucket.end(); ++it)
            if (*it == idx)
            {
                bucket.erase(it);
                return;
            }
    };
    unlink(gone.hash, index);
    long last = static_cast<long>(fEntries.size()) - 1;
    if (index != last)
    {
        // Keep the vector dense: the last entry takes the freed place.
        unlink(fEntries[static_cast<size_t>(last)].hash, last);
        // Both old indexes are out of the buckets by now; the moved entry is then listed again
        // under its new index.
        fEntries[static_cast<size_t>(index)] = fEntries[static_cast<size_t>(last)];
        fBuckets[fEntries[static_cast<size_t>(index)].hash % fBuckets.size()].push_back(index);
    }
    fEntries.pop_back();
    // Released last, when the vector and buckets agree again, so code run by a release callback
    // finds a consistent dictionary.
    if (fKeyCallBacks.release)
        fKeyCallBacks.release(nullptr, gone.key);
    if (fValueCallBacks.release)
        fValueCallBacks.release(nullptr, gone.value);
}

void __CFDictionary::Clear()
{
    std::vector<Entry> old;
    // Empties the dictionary before any release callback runs, so a callback that looks into it
    // sees no half-released entries. The buckets are emptied but their number is kept.
    old.swap(fEntries);
    for (auto& b : fBuckets)
        b.clear();
    for (const auto& e : old)
    {
        if (fKeyCallBacks.release)
            fKeyCallBacks.release(nullptr, e.key);
        if (fValueCallBacks.release)
            fValueCallBacks.release(nullptr, e.value);
    }
}

// Order does not matter. With equal counts and distinct keys, finding each entry of this side in
// the other is enough, so no reverse check is made. The other object must already be known to be a
// dictionary.
bool __CFDictionary::Equal(const Object* other) const
{
    auto* o = static_cast<const __CFDictionary*>(other);
    if (Count() != o->Count())
        return false;
    for (const auto& e : fEntries)
    {
        long idx = o->Find(e.key);
        if (idx < 0 || !ValuesEqual(e.value, o->fEntries[static_cast<size_t>(idx)].value))
            return false;
    }
    return true;
}

std::string __CFDictionary::Describe() const
{
    std::string out = "{";
    // Without both retain callbacks the entries may be plain pointers or integers rather than
    // objects, so they print as <entry>.
    bool typed = fKeyCallBacks.retain && fValueCallBacks.retain;
    for (size_t i = 0; i < fEntries.size(); ++i)
    {
        out += i ? ", " : "";
        out += typed ? DescriptionOf(fEntries[i].key) + " = " + DescriptionOf(fEntries[i].value) : "<entry>";
    }
    return out + "}";
}

extern "C"
{

    const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
        0, TypeRetain, TypeRelease, TypeDescribe, TypeEqual, TypeHash};
    // Differs from the table above only in retain: string keys are copied, so later changes to a
    // caller's mutable string cannot alter a stored key or its hash.
    const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
        0, CopyStringRetain, TypeRelease, TypeDescribe, TypeEqual, TypeHash};
    const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, TypeRetain, TypeRelease,
                                                                        TypeDescribe, TypeEqual};

    CFTypeID CFDictionaryGetTypeID(void)
    {
        return kTypeDictionary;
    }

    // Returns null for a negative count, or for missing arrays when the count is above zero.
    CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                       CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                       const CFDictionaryValueCallBacks* valueCallBacks)
    {
        if (numValues < 0 || (numValues > 0 && (!keys || !values)))
            return nullptr;
        __CFDictionary* d = NewDict(keyCallBacks, valueCallBacks, false);
        d->Rehash(static_cast<size_t>(numValues) * 2 + 8);
        for (CFIndex i = 0; i < numValues; ++i)
        {
            // Keys a, b, a with values 1, 2, 3 give b = 2, a = 3: the first a is removed and the
            // last one appended.
            long idx = d->Find(keys[i]);
            if (idx >= 0)
                d->RemoveAt(idx); // a repeated key: the later value wins
            d->Insert(keys[i], values[i]);
        }
        return d;
    }

    CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict)
    {
        const __CFDictionary* src = Dict(theDict);
        if (!src)
            return nullptr;
        // Immutable contents cannot change, so another reference serves as the copy. Either way
        // the caller has one reference to release.
        if (!src->fMutable)
            return static_cast<CFDictionaryRef>(CFRetain(src));
        return CopyOf(src, false);
    }

    // The capacity is ignored; the buckets grow as entries arrive.
    CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                     const CFDictionaryKeyCallBacks* keyCallBacks,
                                                     const CFDictionaryValueCallBacks* valueCallBacks)
    {
        return NewDict(keyCallBacks, valueCallBacks, true);
    }

    CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex, CFDictionaryRef theDict)
    {
        const __CFDictionary* src = Dict(theDict);
        if (!src)
            return nullptr;
        return CopyOf(src, true);
    }

    CFIndex CFDictionaryGetCount(CFDictionaryRef theDict)
    {
        const __CFDictionary* d = Dict(theDict);
        return d ? static_cast<CFIndex>(d->Count()) : 0;
    }

    // Keys are unique, so the answer is 0 or 1.
    CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef theDict, const void* key)
    {
        const __CFDictionary* d = Dict(theDict);
        return d && d->Find(key) >= 0 ? 1 : 0;
    }

    // Values have no index, so this compares against every entry.
    CFIndex CFDictionaryGetCountOfValue(CFDictionaryRef theDict, const void* value)
    {
        const __CFDictionary* d = Dict(theDict);
        if (!d)
            return 0;
        CFIndex n = 0;
        for (const auto& e : d->fEntries)
            if (d->ValuesEqual(e.value, value))
                ++n;
        return n;
    }

    Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key)
    {
        return CFDictionaryGetCountOfKey(theDict, key) > 0;
    }

    Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void* value)
    {
        return CFDictionaryGetCountOfValue(theDict, value) > 0;
    }

    // The value is borrowed, not retained for the caller. Null means either a missing key or a
    // stored null; CFDictionaryGetValueIfPresent tells the two apart.
    const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key)
    {
        const __CFDictionary* d = Dict(theDict);
        if (!d)
            return nullptr;
        long idx = d->Find(key);
        return idx >= 0 ? d->fEntries[static_cast<size_t>(idx)].value : nullptr;
    }

    // When the key is missing, *value is left as it was. The out pointer may be null to test for
    // presence only.
    Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key, const void** value)
    {
        const __CFDictionary* d = Dict(theDict);
        if (!d)
            return false;
        long idx = d->Find(key);
        if (idx < 0)
            return false;
        if (value)
            *value = d->fEntries[static_cast<size_t>(idx)].value;
        return true;
    }

    // Each array given must have room for the full count. Either may be null, and keys[i] belongs
    // to values[i].
    void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values)
    {
        const __CFDictionary* d = Dict(theDict);
        if (!d)
            return;
        for (size_t i = 0; i < d->fEntries.size(); ++i)
        {
            if (keys)
                keys[i] = d->fEntries[i].key;
            if (values)
                values[i] = d->fEntries[i].value;
        }
    }

    void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier,
                                   void* context)
    {
        const __CFDictionary* d = Dict(theDict);
        if (!d || !applier)
            return;
        // Walks a copy of the entry list, so an applier that adds entries cannot invalidate the
        // loop; the added ones are not visited.
        std::vector<__CFDictionary::Entry> snapshot(d->fEntries);
        for (const auto& e : snapshot)
            applier(e.key, e.value, context);
    }

    // Adds only when the key is absent; an existing value stays.
    void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value)
    {
        __CFDictionary* d = MutDict(theDict);
        if (!d || d->Find(key) >= 0)
            return;
        d->Insert(key, value);
    }

    void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value)
    {
        __CFDictionary* d = MutDict(theDict);
        if (!d)
            return;
        long idx = d->Find(key);
        if (idx < 0)
        {
            d->Insert(key, value);
            return;
        }
        // Only the value changes: the stored key object and the entry's place remain, so the
        // buckets need no update.
        auto& e = d->fEntries[static_cast<size_t>(idx)];
        const void* old = e.value;
        // The new value is retained before the old one is released. They may be the same object,
        // and releasing first could destroy it.
        e.value = d->fValueCallBacks.retain ? d->fValueCallBacks.retain(nullptr, value) : value;
        if (d->fValueCallBacks.release)
            d->fValueCallBacks.release(nullptr, old);
    }

    // Changes existing keys only, the counterpart of CFDictionaryAddValue.
    void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key, const void* value)
    {
        __CFDictionary* d = MutDict(theDict);
        if (!d || d->Find(key) < 0)
            return;
        CFDictionarySetValue(theDict, key, value);
    }

    // A missing key is ignored. Removal can move the last entry, so indexes and listing order from
    // before the call no longer hold.
    void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key)
    {
        __CFDictionary* d = MutDict(theDict);
        if (!d)
            return;
        long idx = d->Find(key);
        if (idx >= 0)
            d->RemoveAt(idx);
    }

    void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict)
    {
        __CFDictionary* d = MutDict(theDict);
        if (d)
            d->Clear();
    }

} // extern "C"
