#include <gtest/gtest.h>

#include <cstring>

#include "CFTestUtil.h"

namespace
{

CFDataRef DataOf(const std::string& s)
{
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()));
}

// A nested tree with every kind of value.
CFDictionaryRef MakeTree()
{
    CFMutableDictionaryRef root = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    int32_t neg = -123456;
    int64_t wide = int64_t(1) << 40;
    double real = 0.1;
    float single = 2.5f;
    CFHolder<CFNumberRef> n1(CFNumberCreate(nullptr, kCFNumberSInt32Type, &neg));
    CFHolder<CFNumberRef> n2(CFNumberCreate(nullptr, kCFNumberSInt64Type, &wide));
    CFHolder<CFNumberRef> n3(CFNumberCreate(nullptr, kCFNumberFloat64Type, &real));
    CFHolder<CFNumberRef> n4(CFNumberCreate(nullptr, kCFNumberFloat32Type, &single));
    CFHolder<CFStringRef> unicode(MakeString("Caf\xC3\xA9 \xE2\x80\x94 <&> \xF0\x9F\x8E\xB5 \xE6\xB7\xB7"));
    const UInt8 raw[] = {0, 1, 2, 0xFF, 0x80};
    CFHolder<CFDataRef> data(CFDataCreate(nullptr, raw, sizeof raw));
    CFHolder<CFDateRef> date(CFDateCreate(nullptr, 123456789.0));
    CFHolder<CFDataRef> empty(CFDataCreate(nullptr, nullptr, 0));

    CFHolder<CFMutableDictionaryRef> inner(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(inner, CFSTR("Gain"), n3);
    CFDictionarySetValue(inner, CFSTR("Empty"), CFSTR(""));
    CFHolder<CFMutableArrayRef> list(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(list, inner);
    CFArrayAppendValue(list, kCFBooleanFalse);
    CFArrayAppendValue(list, empty);

    CFDictionarySetValue(root, CFSTR("Negative"), n1);
    CFDictionarySetValue(root, CFSTR("Wide"), n2);
    CFDictionarySetValue(root, CFSTR("Single"), n4);
    CFDictionarySetValue(root, CFSTR("Text"), unicode);
    CFDictionarySetValue(root, unicode, kCFBooleanTrue); // a non-ASCII key
    CFDictionarySetValue(root, CFSTR("Bytes"), data);
    CFDictionarySetValue(root, CFSTR("When"), date);
    CFDictionarySetValue(root, CFSTR("List"), list);
    return root;
}

TEST(CFPropertyList, XmlAndBinaryRoundTripsKeepEveryValue)
{
    CFHolder<CFDictionaryRef> tree(MakeTree());
    for (CFPropertyListFormat format : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0})
    {
        SCOPED_TRACE(format);
        CFHolder<CFErrorRef> error;
        CFHolder<CFDataRef> bytes(CFPropertyListCreateData(nullptr, tree, format, 0, error.out()));
        ASSERT_TRUE(bytes.get());
        EXPECT_EQ(error.get(), nullptr);
        CFPropertyListFormat seen = 0;
        CFHolder<CFPropertyListRef> back(
            CFPropertyListCreateWithData(nullptr, bytes, kCFPropertyListImmutable, &seen, nullptr));
        ASSERT_TRUE(back.get());
        EXPECT_EQ(seen, format);
        EXPECT_TRUE(CFEqual(back, tree)) << Utf8(CFCopyDescription(back));
    }
    // The XML form is stable text with sorted keys.
    CFHolder<CFDataRef> a(CFPropertyListCreateXMLData(nullptr, tree));
    CFHolder<CFDataRef> b(CFPropertyListCreateXMLData(nullptr, tree));
    EXPECT_TRUE(CFEqual(a, b));
    std::string xml(reinterpret_cast<const char*>(CFDataGetBytePtr(a)),
                    static_cast<size_t>(CFDataGetLength(a)));
    EXPECT_LT(xml.find("<key>Bytes</key>"), xml.find("<key>Wide</key>"));
    EXPECT_NE(xml.find("<integer>-123456</integer>"), std::string::npos);
}

TEST(CFPropertyList, MutabilityOptions)
{
    CFHolder<CFDictionaryRef> tree(MakeTree());
    CFHolder<CFDataRef> bytes(CFPropertyListCreateXMLData(nullptr, tree));
    CFHolder<CFPropertyListRef> frozen(
        CFPropertyListCreateWithData(nullptr, bytes, kCFPropertyListImmutable, nullptr, nullptr));
    CFHolder<CFPropertyListRef> open(
        CFPropertyListCreateWithData(nullptr, bytes, kCFPropertyListMutableContainers, nullptr, nullptr));
    auto frozenDict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(frozen.get()));
    auto openDict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(open.get()));
    CFDictionarySetValue(frozenDict, CFSTR("New"), kCFBooleanTrue);
    CFDictionarySetValue(openDict, CFSTR("New"), kCFBooleanTrue);
    EXPECT_FALSE(CFDictionaryContainsKey(frozenDict, CFSTR("New")));
    EXPECT_TRUE(CFDictionaryContainsKey(openDict, CFSTR("New")));

    CFHolder<CFPropertyListRef> deep(
        CFPropertyListCreateDeepCopy(nullptr, tree, kCFPropertyListMutableContainersAndLeaves));
    EXPECT_TRUE(CFEqual(deep, tree));
    auto text = static_cast<CFMutableStringRef>(
        const_cast<void*>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(deep.get()), CFSTR("Text"))));
    CFStringAppend(text, CFSTR("!"));
    EXPECT_FALSE(CFEqual(deep, tree));
}

TEST(CFPropertyList, MalformedInputGivesNullAndError)
{
    const char* const inputs[] = {
        "",
        "not a property list",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>b</str",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</array></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key></dict></plist>",
        "bplist00\xFF\xFF\xFF",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>\xC3\x28</string></plist>",
        "<plist version=\"1.0\"><integer>12x</integer></plist>",
        "<plist version=\"1.0\"><integer>99999999999999999999999</integer></plist>",
        "<plist version=\"1.0\"><integer>18446744073709551615</integer></plist>",
        "<plist version=\"1.0\"><real>abc</real></plist>",
        "<plist version=\"1.0\"><data>!!!</data></plist>",
        "<plist version=\"1.0\"><date>yesterday</date></plist>",
        "<plist version=\"1.0\"><dict><key>a</key><string>b</string></dict><junk/></plist>",
        "<plist version=\"1.0\"><dict><string>a</string><string>b</string></dict></plist>",
        "<plist version=\"1.0\"><unknown/></plist>",
        "<plist version=\"1.0\"></plist>",
    };
    for (const char* in : inputs)
    {
        SCOPED_TRACE(in);
        CFHolder<CFDataRef> data(DataOf(in));
        CFHolder<CFErrorRef> error;
        CFHolder<CFPropertyListRef> p(CFPropertyListCreateWithData(nullptr, data, 0, nullptr, error.out()));
        EXPECT_EQ(p.get(), nullptr);
        ASSERT_TRUE(error.get());
        EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListReadCorruptError);
    }
    CFHolder<CFStringRef> why;
    EXPECT_EQ(CFPropertyListCreateFromXMLData(nullptr, nullptr, 0, why.out()), nullptr);
    EXPECT_TRUE(why.get());
}

TEST(CFPropertyList, ValuesWithoutPropertyListFormAreRefused)
{
    CFHolder<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    int32_t one = 1;
    CFHolder<CFNumberRef> numberKey(CFNumberCreate(nullptr, kCFNumberSInt32Type, &one));
    CFDictionarySetValue(d, numberKey, CFSTR("v"));
    CFHolder<CFErrorRef> error;
    EXPECT_EQ(CFPropertyListCreateData(nullptr, d, kCFPropertyListXMLFormat_v1_0, 0, error.out()), nullptr);
    EXPECT_TRUE(error.get());
    EXPECT_FALSE(CFPropertyListIsValid(d, kCFPropertyListXMLFormat_v1_0));

    CFHolder<CFUUIDRef> uuid(CFUUIDCreate(nullptr));
    EXPECT_FALSE(CFPropertyListIsValid(uuid, kCFPropertyListXMLFormat_v1_0));
    EXPECT_EQ(CFPropertyListCreateData(nullptr, CFSTR("x"), kCFPropertyListOpenStepFormat, 0, nullptr),
              nullptr);
    EXPECT_TRUE(CFPropertyListIsValid(CFSTR("x"), kCFPropertyListXMLFormat_v1_0));
}

} // namespace
