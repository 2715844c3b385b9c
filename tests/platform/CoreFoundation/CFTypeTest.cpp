/*
 * Checks the rules common to the object types: reference counts, type identifiers, equality with
 * hashing, and descriptions. Objects are made through Create calls, passed to containers or
 * comparison calls, and then inspected by count or content. The count test releases its string by
 * hand because it follows the exact number, while objects with no such role sit in a CFHolder.
 */
#include <gtest/gtest.h>

#include <set>

#include "CFTestUtil.h"

namespace
{

TEST(CFType, RetainReleaseCountsAndContainersHoldReferences)
{
    CFStringRef s = MakeString("value");
    EXPECT_EQ(CFGetRetainCount(s), 1);
    EXPECT_EQ(CFRetain(s), s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_EQ(CFGetRetainCount(s), 1);

    {
        CFHolder<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        CFArrayAppendValue(array, s);
        CFHolder<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFDictionarySetValue(dict, CFSTR("k"), s);
        // One reference from the creation, one from the array and one from the dictionary;
        // removing the array entry and destroying the dictionary give the last two back.
        EXPECT_EQ(CFGetRetainCount(s), 3);
        CFArrayRemoveValueAtIndex(array, 0);
        EXPECT_EQ(CFGetRetainCount(s), 2);
    }
    EXPECT_EQ(CFGetRetainCount(s), 1);

    // Plain-pointer collections do not retain.
    CFHolder<CFMutableArrayRef> plain(CFArrayCreateMutable(nullptr, 0, nullptr));
    // With null callbacks the array stores the bare pointer. It outlives the string here, which
    // works because it does not touch the element when destroyed.
    CFArrayAppendValue(plain, s);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);

    // Null is tolerated.
    CFRelease(nullptr);
    EXPECT_EQ(CFRetain(nullptr), nullptr);
}

TEST(CFType, TypeIdsAreDistinctAndConstantsAreShared)
{
    // A set drops duplicates, so ten entries mean ten different identifiers.
    std::set<CFTypeID> ids = {CFStringGetTypeID(), CFNumberGetTypeID(), CFBooleanGetTypeID(),
                              CFDataGetTypeID(),   CFArrayGetTypeID(),  CFDictionaryGetTypeID(),
                              CFUUIDGetTypeID(),   CFDateGetTypeID(),   CFErrorGetTypeID(),
                              CFNullGetTypeID()};
    EXPECT_EQ(ids.size(), 10u);
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
    EXPECT_EQ(CFGetTypeID(kCFNull), CFNullGetTypeID());
    EXPECT_EQ(CFGetTypeID(CFSTR("x")), CFStringGetTypeID());

    // Constant strings: one object per text, unaffected by release.
    CFStringRef a = CFSTR("same text");
    EXPECT_EQ(a, CFSTR("same text"));
    // These releases match no retain; an ordinary object would be destroyed by them.
    CFRelease(a);
    CFRelease(a);
    EXPECT_EQ(Utf8(a), "same text");
    CFRelease(kCFBooleanTrue);
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
}

TEST(CFType, EqualityAndHashAcrossInstancesAndTypes)
{
    CFHolder<CFStringRef> s1(MakeString("key"));
    CFHolder<CFMutableStringRef> s2(CFStringCreateMutable(nullptr, 0));
    CFStringAppendCString(s2, "key", kCFStringEncodingASCII);
    EXPECT_TRUE(CFEqual(s1, s2));
    EXPECT_TRUE(CFEqual(s1, CFSTR("key")));
    // Equal objects must hash alike, or a dictionary lookup by an equal key could miss.
    EXPECT_EQ(CFHash(s1), CFHash(s2));

    int32_t i = 42;
    double d = 42.0;
    CFHolder<CFNumberRef> n1(CFNumberCreate(nullptr, kCFNumberSInt32Type, &i));
    CFHolder<CFNumberRef> n2(CFNumberCreate(nullptr, kCFNumberFloat64Type, &d));
    EXPECT_TRUE(CFEqual(n1, n2));
    EXPECT_EQ(CFHash(n1), CFHash(n2));

    // Different types never compare equal, nor does null.
    EXPECT_FALSE(CFEqual(n1, kCFBooleanTrue));
    EXPECT_FALSE(CFEqual(s1, nullptr));
    EXPECT_TRUE(CFEqual(nullptr, nullptr));

    UInt8 bytes[] = {1, 2, 3};
    CFHolder<CFDataRef> d1(CFDataCreate(nullptr, bytes, 3));
    CFHolder<CFMutableDataRef> d2(CFDataCreateMutable(nullptr, 0));
    CFDataAppendBytes(d2, bytes, 3);
    EXPECT_TRUE(CFEqual(d1, d2));
    EXPECT_EQ(CFHash(d1), CFHash(d2));
    CFDataAppendBytes(d2, bytes, 1);
    EXPECT_FALSE(CFEqual(d1, d2));
}

TEST(CFType, DescriptionsAndErrors)
{
    int32_t i = -7;
    CFHolder<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &i));
    // The holder does not convert itself in a variadic call, so get() passes the raw reference
    // that %@ expects.
    CFHolder<CFStringRef> text(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/%d/%s/%.2f/%@"), n.get(),
                                                        5, "c", 1.5, CFSTR("x")));
    EXPECT_EQ(Utf8(text), "-7/5/c/1.50/x");

    CFHolder<CFErrorRef> e(CFErrorCreate(nullptr, kCFErrorDomainPOSIX, 2, nullptr));
    EXPECT_EQ(CFErrorGetCode(e), 2);
    EXPECT_TRUE(CFEqual(CFErrorGetDomain(e), kCFErrorDomainPOSIX));
    CFHolder<CFStringRef> desc(CFErrorCopyDescription(e));
    // Utf8 turns a null description into a marker text, so a missing one fails here instead of
    // crashing.
    EXPECT_NE(Utf8(desc).find("error 2"), std::string::npos);
}

} // namespace
