/*
 * Tests the CoreFoundation containers and value types: dictionaries, arrays, data buffers and
 * UUIDs. The expectations cover equality by value, copies that stay independent of their source,
 * calls with out-of-range indices that must change nothing, and who owns the memory. Small helpers
 * convert between int and CFNumber, so the collections hold real reference-counted objects whose
 * contents are easy to compare. The tests share no state, and the randomized one uses a fixed
 * seed, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "CFTestUtil.h"

namespace
{

// Returns a new reference that the caller must release, which is why the results go into a
// CFHolder. CFNumber stores the value itself, so the address of a parameter is enough.
CFNumberRef Int(int v)
{
    return CFNumberCreate(nullptr, kCFNumberIntType, &v);
}

// Starts from -1, a value the tests never store, so a read that writes nothing shows up as a
// mismatch.
int IntValue(const void* n)
{
    int v = -1;
    CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberIntType, &v);
    return v;
}

TEST(CFDictionary, KeysMatchByValueNotIdentity)
{
    CFHolder<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    // Built at run time, so the lookup with the CFSTR literal below has to match by text and not
    // by address.
    CFHolder<CFStringRef> key(MakeString("Volume"));
    CFHolder<CFNumberRef> one(Int(1));
    CFDictionarySetValue(d, key, one);
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("Volume")), one.get());

    // Number keys: 42 and 42.0 are the same key.
    double fortyTwo = 42.0;
    CFHolder<CFNumberRef> k1(Int(42));
    CFHolder<CFNumberRef> k2(CFNumberCreate(nullptr, kCFNumberFloat64Type, &fortyTwo));
    CFDictionarySetValue(d, k1, CFSTR("int"));
    CFDictionarySetValue(d, k2, CFSTR("double"));
    // Two entries: "Volume" and the one number key, whose value the second set replaced.
    EXPECT_EQ(CFDictionaryGetCount(d), 2);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, k1), CFSTR("double")));

    // Add keeps, Replace needs the key, Remove drops.
    CFDictionaryAddValue(d, CFSTR("Volume"), CFSTR("ignored"));
    EXPECT_EQ(CFDictionaryGetValue(d, key), one.get());
    CFDictionaryReplaceValue(d, CFSTR("Missing"), CFSTR("x"));
    EXPECT_FALSE(CFDictionaryContainsKey(d, CFSTR("Missing")));
    CFDictionaryRemoveValue(d, CFSTR("Volume"));
    EXPECT_EQ(CFDictionaryGetValue(d, key), nullptr);
    // A marker address that is never dereferenced. It must come back unchanged, which shows that a
    // failed lookup leaves the output alone.
    const void* out = reinterpret_cast<const void*>(1);
    EXPECT_FALSE(CFDictionaryGetValueIfPresent(d, key, &out));
    EXPECT_EQ(out, reinterpret_cast<const void*>(1));
}

// Applies the same random operations to the dictionary and to a std::map, then compares them in
// both directions: by looking up each possible key, and by listing the dictionary's entries.
TEST(CFDictionary, ManyInsertionsAndRemovalsAgreeWithReferenceMap)
{
    CFHolder<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    std::map<int, int> reference;
    std::mt19937 rng(7);
    // 4000 steps over 300 keys touch a key about 13 times on average, a third of them removals, so
    // keys are often overwritten, removed and added again. Removing an absent key must do nothing,
    // as in the map.
    for (int step = 0; step < 4000; ++step)
    {
        int k = static_cast<int>(rng() % 300);
        CFHolder<CFNumberRef> key(Int(k));
        if (rng() % 3 == 0)
        {
            CFDictionaryRemoveValue(d, key);
            reference.erase(k);
        }
        else
        {
            CFHolder<CFNumberRef> value(Int(step));
            CFDictionarySetValue(d, key, value);
            reference[k] = step;
        }
    }
    // Has to stop the test on a mismatch: the arrays further down are sized from the map, and a
    // dictionary with more entries would write past their ends.
    ASSERT_EQ(CFDictionaryGetCount(d), static_cast<CFIndex>(reference.size()));
    for (int k = 0; k < 300; ++k)
    {
        CFHolder<CFNumberRef> key(Int(k));
        const void* v = CFDictionaryGetValue(d, key);
        auto it = reference.find(k);
        if (it == reference.end())
        {
            EXPECT_EQ(v, nullptr) << k;
        }
        else
        {
            // Fatal as well, because IntValue would be given a null number next.
            ASSERT_TRUE(v) << k;
            EXPECT_EQ(IntValue(v), it->second);
        }
    }
    std::vector<const void*> keys(reference.size()), values(reference.size());
    // The order of the entries is unspecified, but index i of both arrays belongs to the same
    // entry. A key unknown to the map makes at() throw, which fails the test.
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(reference.at(IntValue(keys[i])), IntValue(values[i]));
}

TEST(CFDictionary, CopiesAreIndependentAndEqual)
{
    const void* keys[] = {CFSTR("a"), CFSTR("b")};
    CFHolder<CFNumberRef> n1(Int(1)), n2(Int(2));
    const void* values[] = {n1.get(), n2.get()};
    CFHolder<CFDictionaryRef> d(CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks));
    CFHolder<CFMutableDictionaryRef> m(CFDictionaryCreateMutableCopy(nullptr, 0, d));
    EXPECT_TRUE(CFEqual(d, m));
    // Changes the copy alone: the original must keep its two entries, and the two stop being
    // equal.
    CFDictionarySetValue(m, CFSTR("c"), n1);
    EXPECT_EQ(CFDictionaryGetCount(d), 2);
    EXPECT_FALSE(CFEqual(d, m));
    // Mutation through an immutable reference changes nothing.
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(d.get()), CFSTR("z"), n1);
    EXPECT_EQ(CFDictionaryGetCount(d), 2);

    // Copy-string key callbacks keep the key text as it was when added.
    CFHolder<CFMutableDictionaryRef> c(CFDictionaryCreateMutable(
        nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFHolder<CFMutableStringRef> k(CFStringCreateMutableCopy(nullptr, 0, CFSTR("key")));
    CFDictionarySetValue(c, k, n1);
    // The caller's string now reads "key2", while the dictionary must still find its entry under
    // "key".
    CFStringAppend(k, CFSTR("2"));
    EXPECT_TRUE(CFDictionaryContainsKey(c, CFSTR("key")));
}

TEST(CFArray, OperationsAndOutOfRangeSafety)
{
    CFHolder<CFMutableArrayRef> a(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (int i = 0; i < 5; ++i)
    {
        CFHolder<CFNumberRef> n(Int(i));
        CFArrayAppendValue(a, n);
    }
    CFHolder<CFNumberRef> nine(Int(9));
    // From 0 1 2 3 4, the insertion gives 9 0 1 2 3 4, the set 9 0 1 2 3 9, the removal 9 1 2 3 9,
    // and the exchange the order noted below.
    CFArrayInsertValueAtIndex(a, 0, nine);
    CFArraySetValueAtIndex(a, 5, nine);
    CFArrayRemoveValueAtIndex(a, 1);
    CFArrayExchangeValuesAtIndices(a, 0, 1);
    // Now: 1 9 2 3 9
    std::vector<int> got;
    for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
        got.push_back(IntValue(CFArrayGetValueAtIndex(a, i)));
    EXPECT_EQ(got, (std::vector<int>{1, 9, 2, 3, 9}));
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(0, 5), nine), 1);
    EXPECT_EQ(CFArrayGetLastIndexOfValue(a, CFRangeMake(0, 5), nine), 4);
    EXPECT_EQ(CFArrayGetCountOfValue(a, CFRangeMake(0, 5), nine), 2);
    // CFRange is a start and a length, so this searches indices 0 and 1, which hold 1 and 9.
    EXPECT_TRUE(CFArrayContainsValue(a, CFRangeMake(0, 2), nine));

    // Out of range: nothing read, nothing changed.
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 5), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(a, -1), nullptr);
    CFArrayRemoveValueAtIndex(a, 10);
    CFArrayInsertValueAtIndex(a, 10, nine);
    // Starts inside the array but would end at 8, past the count of 5. The whole call is ignored,
    // not clipped to the two values that exist.
    CFArrayReplaceValues(a, CFRangeMake(3, 5), nullptr, 0);
    EXPECT_EQ(CFArrayGetCount(a), 5);
    // Index 4 does hold a 9, yet the range reaches one past the end, so the search answers false.
    EXPECT_FALSE(CFArrayContainsValue(a, CFRangeMake(4, 2), nine));

    CFArraySortValues(
        a, CFRangeMake(0, 5),
        [](const void* x, const void* y, void*) -> CFComparisonResult
        { return CFNumberCompare(static_cast<CFNumberRef>(x), static_cast<CFNumberRef>(y), nullptr); },
        nullptr);
    EXPECT_EQ(IntValue(CFArrayGetValueAtIndex(a, 0)), 1);
    EXPECT_EQ(IntValue(CFArrayGetValueAtIndex(a, 4)), 9);

    CFHolder<CFArrayRef> copy(CFArrayCreateCopy(nullptr, a));
    EXPECT_TRUE(CFEqual(copy, a));
    // Drops the two references to nine that the array held, taking the count from 5 to the 3
    // expected below, while the copy keeps its own.
    CFArrayRemoveAllValues(a);
    EXPECT_EQ(CFArrayGetCount(copy), 5);
    EXPECT_EQ(CFGetRetainCount(nine), 3); // the local and the two copies held by `copy`
}

TEST(CFData, MutableBuffersAndNoCopy)
{
    CFHolder<CFMutableDataRef> m(CFDataCreateMutable(nullptr, 0));
    const UInt8 abc[] = {'a', 'b', 'c'};
    CFDataAppendBytes(m, abc, 3);
    // Gives "abcabc". The source lies in the buffer being grown, so the append must cope with that
    // buffer moving.
    CFDataAppendBytes(m, CFDataGetBytePtr(m), 3); // from its own buffer
    // Replaces the four bytes "bcab" by the single "a", which leaves "a", "a", "c".
    CFDataReplaceBytes(m, CFRangeMake(1, 4), abc, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(m)), 3), "aac");
    // The added bytes must read as zero; index 4 is the last of them.
    CFDataIncreaseLength(m, 2);
    EXPECT_EQ(CFDataGetLength(m), 5);
    EXPECT_EQ(CFDataGetBytePtr(m)[4], 0);
    CFDataDeleteBytes(m, CFRangeMake(4, 9)); // out of range
    EXPECT_EQ(CFDataGetLength(m), 5);

    // The caller's bytes stay in place without a copy; with kCFAllocatorNull they stay the caller's.
    UInt8 mine[] = {1, 2, 3, 4};
    // The data object points into the local array, which must outlive it; kCFAllocatorNull keeps
    // it from trying to free stack memory.
    CFHolder<CFDataRef> view(CFDataCreateWithBytesNoCopy(nullptr, mine, 4, kCFAllocatorNull));
    EXPECT_EQ(CFDataGetBytePtr(view), mine);
    auto* owned = static_cast<UInt8*>(malloc(2));
    owned[0] = 7;
    owned[1] = 8;
    // Ownership of the malloc block passes to the data object, which frees it through the given
    // allocator, so the test must not free it.
    CFHolder<CFDataRef> adopted(CFDataCreateWithBytesNoCopy(nullptr, owned, 2, kCFAllocatorDefault));
    UInt8 two[2];
    CFDataGetBytes(adopted, CFRangeMake(0, 2), two);
    EXPECT_EQ(two[1], 8);
}

TEST(CFUUID, RandomParsedAndConstantIdentifiers)
{
    CFHolder<CFUUIDRef> a(CFUUIDCreate(nullptr));
    CFHolder<CFUUIDRef> b(CFUUIDCreate(nullptr));
    EXPECT_FALSE(CFEqual(a, b));
    CFUUIDBytes bytes = CFUUIDGetUUIDBytes(a);
    // The marks of a random UUID: version 4 in the upper half of byte 6, and binary 10 in the top
    // two bits of byte 8.
    EXPECT_EQ(bytes.byte6 >> 4, 4);
    EXPECT_EQ(bytes.byte8 & 0xC0, 0x80);

    CFHolder<CFStringRef> text(CFUUIDCreateString(nullptr, a));
    // 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(CFStringGetLength(text), 36);
    CFHolder<CFUUIDRef> parsed(CFUUIDCreateFromString(nullptr, text));
    EXPECT_TRUE(CFEqual(parsed, a));
    CFHolder<CFUUIDRef> fromBytes(CFUUIDCreateFromUUIDBytes(nullptr, bytes));
    EXPECT_TRUE(CFEqual(fromBytes, a));
    EXPECT_EQ(CFHash(fromBytes), CFHash(a));

    // Lower-case digits are accepted when parsing, but the text form is written in upper case.
    CFHolder<CFUUIDRef> lower(CFUUIDCreateFromString(nullptr, CFSTR("0123abcd-0000-4000-8000-00000000ff01")));
    ASSERT_TRUE(lower.get());
    CFHolder<CFStringRef> upper(CFUUIDCreateString(nullptr, lower));
    EXPECT_EQ(Utf8(upper), "0123ABCD-0000-4000-8000-00000000FF01");
    // In turn: empty, one digit short, a digit where the first hyphen belongs, and a letter that
    // isn't hexadecimal.
    for (const char* bad : {"", "0123abcd-0000-4000-8000-00000000ff0", "0123abcd00000-4000-8000-00000000ff01",
                            "0123abcg-0000-4000-8000-00000000ff01"})
    {
        CFHolder<CFStringRef> s(MakeString(bad));
        EXPECT_EQ(CFUUIDCreateFromString(nullptr, s), nullptr) << bad;
    }

    CFUUIDRef c1 =
        CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    CFUUIDRef c2 =
        CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // Compares addresses, not contents: equal bytes must give the very same constant object. The
    // test doesn't own it, so no holder is used.
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(CFUUIDGetUUIDBytes(c1).byte15, 16);
}

} // namespace
