// Ordered collections of values, immutable and mutable.
#pragma once

#include "CoreFoundation/CFBase.h"

CF_EXTERN_C_BEGIN

typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
// Must undo exactly what the retain callback did, as the array calls them in pairs.
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
// The string returned belongs to the receiver, who releases it.
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* value1, const void* value2);

// How an array treats its values. The array copies this struct, but the functions it points to
// must stay callable until the array is gone.
typedef struct
{
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
} CFArrayCallBacks;

// Values are CoreFoundation objects: retained, released, compared with CFEqual.
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

typedef void (*CFArrayApplierFunction)(const void* value, void* context);

// Both names refer to the same struct, so a mutable array can be passed wherever an array is read.
typedef const struct __CFArray* CFArrayRef;
typedef struct __CFArray* CFMutableArrayRef;

CFTypeID CFArrayGetTypeID(void);

// A null callbacks pointer keeps the values as plain pointers (no retain, identity comparison).
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks);
// The copy takes over the source's callbacks, so it retains and compares values the same way. The
// caller releases it.
CFArrayRef CFArrayCreateCopy(CFAllocatorRef allocator, CFArrayRef theArray);
// The capacity is not a limit: the array grows as values are added.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks);
CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity, CFArrayRef theArray);

// Also 0 for a reference that is not an array, so 0 alone does not prove an empty array.
CFIndex CFArrayGetCount(CFArrayRef theArray);
// Null for an index out of range.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
// The buffer needs room for range.length pointers. It is left unwritten when the range is out of
// bounds, and no status tells the caller.
void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values);
Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value);
CFIndex CFArrayGetCountOfValue(CFArrayRef theArray, CFRange range, const void* value);
// The index counts from the start of the array, not of the range: searching (a, b, c) for c from
// location 1 gives 2.
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value);
CFIndex CFArrayGetLastIndexOfValue(CFArrayRef theArray, CFRange range, const void* value);
// Calls the applier in index order, once per position, so a value stored twice is passed twice.
void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier, void* context);

// Mutations with an index or range out of bounds change nothing.
void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value);
// Values from idx on move up by one, so indices the caller has kept may become stale.
void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value);
void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value);
void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx);
void CFArrayRemoveAllValues(CFMutableArrayRef theArray);
// A range of length 0 makes this an insertion, and a newCount of 0 a removal.
void CFArrayReplaceValues(CFMutableArrayRef theArray, CFRange range, const void** newValues,
                          CFIndex newCount);
void CFArrayExchangeValuesAtIndices(CFMutableArrayRef theArray, CFIndex idx1, CFIndex idx2);
void CFArrayAppendArray(CFMutableArrayRef theArray, CFArrayRef otherArray, CFRange otherRange);
// The comparator answers below zero when its first value goes before the second, and gets context
// as its third argument.
void CFArraySortValues(CFMutableArrayRef theArray, CFRange range, CFComparatorFunction comparator,
                       void* context);

CF_EXTERN_C_END
