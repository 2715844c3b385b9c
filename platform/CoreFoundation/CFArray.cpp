// Ordered collections.
#include <algorithm>

#include "CFInternal.h"

using namespace cfpriv;

namespace
{

// Turns a reference of another type into null, which the calls below answer with null, 0,
// kCFNotFound or no action.
const __CFArray* Arr(CFArrayRef a)
{
    return IsType(a, kTypeArray) ? a : nullptr;
}
// Also null for an array created immutable. Both reference types point to the same struct, so
// fMutable is what stops a mutation through a cast reference.
__CFArray* MutArr(CFMutableArrayRef a)
{
    return IsType(a, kTypeArray) && a->fMutable ? a : nullptr;
}

// Must pass before a range is turned into iterators, since forming those beyond the end of fValues
// is undefined.
bool RangeOk(const __CFArray* a, CFRange r)
{
    return RangeWithin(r, a->fValues.size());
}

// The callbacks are copied into the array, so the caller's struct need not outlive this call.
// Without cb the array keeps the defaults of fCallBacks.
__CFArray* NewArray(const CFArrayCallBacks* cb, bool isMutable)
{
    auto* a = new __CFArray();
    if (cb)
        a->fCallBacks = *cb;
    a->fMutable = isMutable;
    return a;
}

} // namespace

// Runs from the delete in CFRelease and gives back each value through the array's own callbacks.
__CFArray::~__CFArray()
{
    for (const void* v : fValues)
        ReleaseValue(v);
}

// The cast relies on CFEqual, which compares the type ids before it calls Equal. Values are
// compared in order with this array's callbacks, not the other's, so (a, b) and (b, a) differ.
bool __CFArray::Equal(const Object* other) const
{
    auto* o = static_cast<const __CFArray*>(other);
    if (fValues.size() != o->fValues.size())
        return false;
    for (size_t i = 0; i < fValues.size(); ++i)
        if (!ValuesEqual(fValues[i], o->fValues[i]))
            return false;
    return true;
}

std::string __CFArray::Describe() const
{
    std::string out = "(";
    for (size_t i = 0; i < fValues.size(); ++i)
    {
        out += i ? ", " : "";
        // TypeRetain marks the values as CoreFoundation objects. Other values may be arbitrary
        // pointers that must not be dereferenced, so two of them print as (<value>, <value>).
        out += fCallBacks.retain == TypeRetain ? DescriptionOf(fValues[i]) : "<value>";
    }
    return out + ")";
}

extern "C"
{

    const CFArrayCallBacks kCFTypeArrayCallBacks = {0, TypeRetain, TypeRelease, TypeDescribe, TypeEqual};

    CFTypeID CFArrayGetTypeID(void)
    {
        return kTypeArray;
    }

    CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                             const CFArrayCallBacks* callBacks)
    {
        // A count of 0 with null values is valid and gives an empty array.
        if (numValues < 0 || (numValues > 0 && !values))
            return nullptr;
        __CFArray* a = NewArray(callBacks, false);
        a->fValues.reserve(static_cast<size_t>(numValues));
        for (CFIndex i = 0; i < numValues; ++i)
            a->fValues.push_back(a->RetainValue(values[i]));
        return a;
    }

    // A shallow copy: the new array has its own list and retains each value again, but the values
    // themselves are shared with the source.
    CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef theArray)
    {
        const __CFArray* src = Arr(theArray);
        if (!src)
            return nullptr;
        __CFArray* a = NewArray(&src->fCallBacks, false);
        for (const void* v : src->fValues)
            a->fValues.push_back(a->RetainValue(v));
        return a;
    }

    CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks)
    {
        return NewArray(callBacks, true);
    }

    // Accepts an immutable source as well, which makes this the way to get an editable version of
    // one. Later changes to either list do not show in the other.
    CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex, CFArrayRef theArray)
    {
        const __CFArray* src = Arr(theArray);
        if (!src)
            return nullptr;
        __CFArray* a = NewArray(&src->fCallBacks, true);
        for (const void* v : src->fValues)
            a->fValues.push_back(a->RetainValue(v));
        return a;
    }

    CFIndex CFArrayGetCount(CFArrayRef theArray)
    {
        const __CFArray* a = Arr(theArray);
        return a ? static_cast<CFIndex>(a->fValues.size()) : 0;
    }

    // The value is not retained for the caller, who must retain it to keep it beyond its stay in
    // the array.
    const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx)
    {
        const __CFArray* a = Arr(theArray);
        if (!a || idx < 0 || static_cast<size_t>(idx) >= a->fValues.size())
            return nullptr;
        return a->fValues[static_cast<size_t>(idx)];
    }

    void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values)
    {
        const __CFArray* a = Arr(theArray);
        if (!a || !values || !RangeOk(a, range))
            return;
        // Copies bare pointers without retaining them.
        std::copy_n(a->fValues.begin() + range.location, range.length, values);
    }

    CFIndex CFArrayGetCountOfValue(CFArrayRef theArray, CFRange range, const void* value)
    {
        const __CFArray* a = Arr(theArray);
        if (!a || !RangeOk(a, range))
            return 0;
        CFIndex n = 0;
        for (CFIndex i = range.location; i < range.location + range.length; ++i)
            if (a->ValuesEqual(a->fValues[static_cast<size_t>(i)], value))
                ++n;
        return n;
    }

    CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value)
    {
        const __CFArray* a = Arr(theArray);
        if (!a || !RangeOk(a, range))
            return kCFNotFound;
        for (CFIndex i = range.location; i < range.location + range.length; ++i)
            if (a->ValuesEqual(a->fValues[static_cast<size_t>(i)], value))
                return i;
        return kCFNotFound;
    }

    CFIndex CFArrayGetLastIndexOfValue(CFArrayRef theArray, CFRange range, const void* value)
    {
        const __CFArray* a = Arr(theArray);
        if (!a || !RangeOk(a, range))
            return kCFNotFound;
        // The test compares i before the decrement, so the body starts at the last index and an
        // empty range runs no pass. Location 2 with length 3 starts at 5 and visits 4, 3, 2.
        for (CFIndex i = range.location + range.length; i-- > range.location;)
            if (a->ValuesEqual(a->fValues[static_cast<size_t>(i)], value))
                return i;
        return kCFNotFound;
    }

    // A bad range or a wrong type yields kCFNotFound from the search, and so false here.
    Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value)
    {
        return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
    }

    void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier,
                              void* context)
    {
        const __CFArray* a = Arr(theArray);
        if (!a || !applier || !RangeOk(a, range))
            return;
        // The applier may change the array, which would invalidate iterators into fValues, so the
        // loop walks a copy. Changes made meanwhile do not alter which values are visited; the
        // copy holds plain pointers without references of its own.
        std::vector<const void*> snapshot(a->fValues.begin() + range.location,
                                          a->fValues.begin() + range.location + range.length);
        for (const void* v : snapshot)
            applier(v, context);
    }

    void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value)
    {
        __CFArray* a = MutArr(theArray);
        if (!a)
            return;
        // What RetainValue returns is stored, so the retain step decides which pointer the array
        // holds.
        a->fValues.push_back(a->RetainValue(value));
    }

    void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value)
    {
        __CFArray* a = MutArr(theArray);
        // An index equal to the count is allowed and appends; anything above it is refused.
        if (!a || idx < 0 || static_cast<size_t>(idx) > a->fValues.size())
            return;
        a->fValues.insert(a->fValues.begin() + idx, a->RetainValue(value));
    }

    void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value)
    {
        __CFArray* a = MutArr(theArray);
        if (!a || idx < 0 || static_cast<size_t>(idx) > a->fValues.size())
            return;
        // Setting just past the end appends: with 3 values, index 3 adds a fourth, while index 4
        // was already refused above.
        if (static_cast<size_t>(idx) == a->fValues.size())
        {
            a->fValues.push_back(a->RetainValue(value));
            return;
        }
        const void* old = a->fValues[static_cast<size_t>(idx)];
        // The new value is retained before the old one is released. When both are the same object,
        // the opposite order could free it in between.
        a->fValues[static_cast<size_t>(idx)] = a->RetainValue(value);
        a->ReleaseValue(old);
    }

    void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx)
    {
        __CFArray* a = MutArr(theArray);
        if (!a || idx < 0 || static_cast<size_t>(idx) >= a->fValues.size())
            return;
        // The value leaves the list before it is released, because the release can run a callback
        // or a destructor, which should not find a dead value in the array.
        const void* old = a->fValues[static_cast<size_t>(idx)];
        a->fValues.erase(a->fValues.begin() + idx);
        a->ReleaseValue(old);
    }

    void CFArrayRemoveAllValues(CFMutableArrayRef theArray)
    {
        __CFArray* a = MutArr(theArray);
        if (!a)
            return;
        // Swapping empties the array first, so code run by the releases below sees it empty and
        // cannot disturb the loop over old.
        std::vector<const void*> old;
        old.swap(a->fValues);
        for (const void* v : old)
            a->ReleaseValue(v);
    }

    // The counts may differ, and later values shift to fit: replacing location 1, length 2 of (a,
    // b, c, d) by x gives (a, x, d).
    void CFArrayReplaceValues(CFMutableArrayRef theArray, CFRange range, const void** newValues,
                              CFIndex newCount)
    {
        __CFArray* a = MutArr(theArray);
        if (!a || !RangeOk(a, range) || newCount < 0 || (newCount > 0 && !newValues))
            return;
        // The new values are retained before anything is released, since newValues may name
        // objects that only the replaced range keeps alive.
        std::vector<const void*> added;
        for (CFIndex i = 0; i < newCount; ++i)
            added.push_back(a->RetainValue(newValues[i]));
        std::vector<const void*> old(a->fValues.begin() + range.location,
                                     a->fValues.begin() + range.location + range.length);
        a->fValues.erase(a->fValues.begin() + range.location,
                         a->fValues.begin() + range.location + range.length);
        a->fValues.insert(a->fValues.begin() + range.location, added.begin(), added.end());
        // Released last, when the list is complete again.
        for (const void* v : old)
            a->ReleaseValue(v);
    }

    // The two references merely change places, so nothing is retained or released. Equal indices
    // leave the array as it is.
    void CFArrayExchangeValuesAtIndices(CFMutableArrayRef theArray, CFIndex idx1, CFIndex idx2)
    {
        __CFArray* a = MutArr(theArray);
        CFIndex n = a ? static_cast<CFIndex>(a->fValues.size()) : 0;
        if (!a || idx1 < 0 || idx2 < 0 || idx1 >= n || idx2 >= n)
            return;
        std::swap(a->fValues[static_cast<size_t>(idx1)], a->fValues[static_cast<size_t>(idx2)]);
    }

    void CFArrayAppendArray(CFMutableArrayRef theArray, CFArrayRef otherArray, CFRange otherRange)
    {
        __CFArray* a = MutArr(theArray);
        const __CFArray* o = Arr(otherArray);
        if (!a || !o || !RangeOk(o, otherRange))
            return;
        // Copied first because otherArray may be theArray itself, and push_back can move the
        // storage being read. Appending location 0, length 2 of (a, b) to itself gives (a, b, a,
        // b).
        std::vector<const void*> add(o->fValues.begin() + otherRange.location,
                                     o->fValues.begin() + otherRange.location + otherRange.length);
        // Retained with the callbacks of the receiving array, which may differ from those of
        // otherArray.
        for (const void* v : add)
            a->fValues.push_back(a->RetainValue(v));
    }

    void CFArraySortValues(CFMutableArrayRef theArray, CFRange range, CFComparatorFunction comparator,
                           void* context)
    {
        __CFArray* a = MutArr(theArray);
        if (!a || !comparator || !RangeOk(a, range))
            return;
        // The sort is stable: values the comparator calls equal keep their order. The comparator
        // must be consistent (if x precedes y, y must not precede x), as std::stable_sort
        // requires. Only pointers move, so no retain counts change.
        std::stable_sort(a->fValues.begin() + range.location,
                         a->fValues.begin() + range.location + range.length,
                         [&](const void* x, const void* y) { return comparator(x, y, context) < 0; });
    }

} // extern "C"
