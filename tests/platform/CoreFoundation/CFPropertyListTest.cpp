/*
 * Writes property lists in the XML and binary forms, reads them back and compares the trees, and
 * feeds the reader broken or extreme documents that it must refuse with an error. Well-formed
 * input comes from CoreFoundation objects or literal text, while unusual binary documents are put
 * together object by object with BinaryPlistBuilder. Results of Create and Copy calls go into
 * holders, and values fetched from a container are borrowed and used only while that container
 * lives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "BinaryPlistBuilder.h"
#include "CFTestUtil.h"

namespace
{

// Passes the length explicitly, so bytes after a nul still count. The caller owns the returned
// data.
CFDataRef DataOf(const std::string& s)
{
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()));
}

// A nested tree with every kind of value.
CFDictionaryRef MakeTree()
{
    // Kept as a plain pointer and not in a holder because it is returned with its reference, which
    // the caller has to release. The containers retain what is put in them, so the local holders
    // may let go at the end.
    CFMutableDictionaryRef root = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    int32_t neg = -123456;
    // Needs more than 32 bits, so a form that narrows integers would change it.
    int64_t wide = int64_t(1) << 40;
    // 0.1 has no exact binary value, so the XML text must carry enough digits to give the same
    // double again. 2.5 below is exact even in single precision.
    double real = 0.1;
    float single = 2.5f;
    CFHolder<CFNumberRef> n1(CFNumberCreate(nullptr, kCFNumberSInt32Type, &neg));
    CFHolder<CFNumberRef> n2(CFNumberCreate(nullptr, kCFNumberSInt64Type, &wide));
    CFHolder<CFNumberRef> n3(CFNumberCreate(nullptr, kCFNumberFloat64Type, &real));
    CFHolder<CFNumberRef> n4(CFNumberCreate(nullptr, kCFNumberFloat32Type, &single));
    // Mixes accented text, markup characters that XML must escape, and a character that takes two
    // UTF-16 units. The same string also serves as a key further down.
    CFHolder<CFStringRef> unicode(MakeString("Caf\xC3\xA9 \xE2\x80\x94 <&> \xF0\x9F\x8E\xB5 \xE6\xB7\xB7"));
    const UInt8 raw[] = {0, 1, 2, 0xFF, 0x80};
    CFHolder<CFDataRef> data(CFDataCreate(nullptr, raw, sizeof raw));
    // A whole number of seconds, because the XML form drops fractions and the round trip would
    // otherwise not compare equal.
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

// Runs the same tree through both forms. The comparison goes through nested containers, so a lost
// type, digit or character anywhere in the tree fails it.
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
        // Starts at a value that is neither of the two formats, so a match shows that the reader
        // reported what it found.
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
    // MakeTree adds Wide before Bytes, so finding Bytes first in the text shows that the writer
    // sorts and does not keep the order of insertion.
    EXPECT_LT(xml.find("<key>Bytes</key>"), xml.find("<key>Wide</key>"));
    EXPECT_NE(xml.find("<integer>-123456</integer>"), std::string::npos);
}

// The option chosen when reading or copying decides what may be changed afterwards: nothing, the
// containers, or the strings and data inside them as well.
TEST(CFPropertyList, MutabilityOptions)
{
    CFHolder<CFDictionaryRef> tree(MakeTree());
    CFHolder<CFDataRef> bytes(CFPropertyListCreateXMLData(nullptr, tree));
    CFHolder<CFPropertyListRef> frozen(
        CFPropertyListCreateWithData(nullptr, bytes, kCFPropertyListImmutable, nullptr, nullptr));
    CFHolder<CFPropertyListRef> open(
        CFPropertyListCreateWithData(nullptr, bytes, kCFPropertyListMutableContainers, nullptr, nullptr));
    // The casts only satisfy the signature of the setter. The object itself decides: the frozen
    // dictionary ignores the call and the open one takes the new key.
    auto frozenDict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(frozen.get()));
    auto openDict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(open.get()));
    CFDictionarySetValue(frozenDict, CFSTR("New"), kCFBooleanTrue);
    CFDictionarySetValue(openDict, CFSTR("New"), kCFBooleanTrue);
    EXPECT_FALSE(CFDictionaryContainsKey(frozenDict, CFSTR("New")));
    EXPECT_TRUE(CFDictionaryContainsKey(openDict, CFSTR("New")));

    CFHolder<CFPropertyListRef> deep(
        CFPropertyListCreateDeepCopy(nullptr, tree, kCFPropertyListMutableContainersAndLeaves));
    EXPECT_TRUE(CFEqual(deep, tree));
    // The string is borrowed from the deep copy and changed in place. The copy differs from the
    // tree afterwards, which shows that the two do not share this string.
    auto text = static_cast<CFMutableStringRef>(
        const_cast<void*>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(deep.get()), CFSTR("Text"))));
    CFStringAppend(text, CFSTR("!"));
    EXPECT_FALSE(CFEqual(deep, tree));
}

// Each input breaks one rule, and each must give null together with the corrupt-input code, not a
// partial result.
TEST(CFPropertyList, MalformedInputGivesNullAndError)
{
    // Some cases are narrow. 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit integer. QUJ
    // lacks the fourth character of its base64 group, and QQ==QQ== goes on after the padding. The
    // byte C3 opens a two-byte UTF-8 sequence that 28 cannot complete. The short binary input has
    // a header but no room for the 32-byte trailer.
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
        "<plist version=\"1.0\"><data>QQ==QQ==</data></plist>",
        "<plist version=\"1.0\"><data>QUJ</data></plist>",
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
    // This call reports its failure as a string instead of an error object, and missing data must
    // still give a reason.
    CFHolder<CFStringRef> why;
    EXPECT_EQ(CFPropertyListCreateFromXMLData(nullptr, nullptr, 0, why.out()), nullptr);
    EXPECT_TRUE(why.get());
}

// Such values are fine as CoreFoundation objects but have no place in a property list. The
// validity check and the writer must give the same answer.
TEST(CFPropertyList, ValuesWithoutPropertyListFormAreRefused)
{
    CFHolder<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    int32_t one = 1;
    CFHolder<CFNumberRef> numberKey(CFNumberCreate(nullptr, kCFNumberSInt32Type, &one));
    // The dictionary accepts a number as a key, but property list keys must be strings.
    CFDictionarySetValue(d, numberKey, CFSTR("v"));
    CFHolder<CFErrorRef> error;
    EXPECT_EQ(CFPropertyListCreateData(nullptr, d, kCFPropertyListXMLFormat_v1_0, 0, error.out()), nullptr);
    EXPECT_TRUE(error.get());
    EXPECT_FALSE(CFPropertyListIsValid(d, kCFPropertyListXMLFormat_v1_0));

    CFHolder<CFUUIDRef> uuid(CFUUIDCreate(nullptr));
    EXPECT_FALSE(CFPropertyListIsValid(uuid, kCFPropertyListXMLFormat_v1_0));
    // The string could be written in the XML form, as the last check shows, so it is the requested
    // format that is refused here.
    EXPECT_EQ(CFPropertyListCreateData(nullptr, CFSTR("x"), kCFPropertyListOpenStepFormat, 0, nullptr),
              nullptr);
    EXPECT_TRUE(CFPropertyListIsValid(CFSTR("x"), kCFPropertyListXMLFormat_v1_0));
}

// The data is released on return, so the result has to stand on its own. The caller owns the
// property list and, when it asked for one, the error.
CFPropertyListRef Read(const std::string& bytes, CFErrorRef* error = nullptr)
{
    CFHolder<CFDataRef> data(DataOf(bytes));
    return CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, error);
}

// Keeps nul characters and unpaired surrogates as given, which a conversion from UTF-8 text could
// not do. The caller owns the string.
CFStringRef FromUnits(const std::vector<UniChar>& units)
{
    return CFStringCreateWithCharacters(nullptr, units.data(), static_cast<CFIndex>(units.size()));
}

// Covers both ways the binary form stores text, UTF-16 and ASCII, for keys as well as values. If
// reading stopped at the nul, both keys would shrink to the same k and one entry would be lost.
TEST(CFPropertyList, BinaryTextWithNulCharactersReadsWhole)
{
    BinaryPlistBuilder b;
    size_t wideKey = b.Utf16({'k', 0, 0x00E9});
    size_t wideValue = b.Utf16({'a', 0, 'b', 0x00E9});
    // The explicit length of 2 keeps the nul. Without it the string would end after k.
    size_t asciiKey = b.Ascii(std::string("k\0", 2));
    size_t asciiValue = b.Ascii(std::string("a\0b", 3));
    size_t top = b.Dict({wideKey, asciiKey}, {wideValue, asciiValue});
    CFHolder<CFErrorRef> error;
    CFHolder<CFPropertyListRef> p(Read(b.Build(top), error.out()));
    ASSERT_TRUE(p.get()) << Utf8(error.get() ? CFErrorCopyDescription(error) : nullptr);
    ASSERT_EQ(CFGetTypeID(p), CFDictionaryGetTypeID());
    auto d = static_cast<CFDictionaryRef>(p.get());
    CFHolder<CFStringRef> k1(FromUnits({'k', 0, 0x00E9})), v1(FromUnits({'a', 0, 'b', 0x00E9}));
    CFHolder<CFStringRef> k2(FromUnits({'k', 0})), v2(FromUnits({'a', 0, 'b'}));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, k1), v1));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, k2), v2));
}

// Small documents can describe huge or endless structures, so the reader has to limit depth, total
// work and counts, and not trust the numbers it reads. Each case must end in the ordinary
// corrupt-input error.
TEST(CFPropertyList, HostileBinaryDocumentsAreRefusedInBoundedTimeAndMemory)
{
    BinaryPlistBuilder outOfRange;
    // The array refers to object 7 although it is the only object, number 0. The same builder is
    // used again below with 3 as the top object, which does not exist either.
    outOfRange.Array({7});
    BinaryPlistBuilder nanDate;
    nanDate.Date(std::nan(""));
    BinaryPlistBuilder farDate;
    farDate.Date(1e300);
    BinaryPlistBuilder numberKey;
    // The dictionary is object 0 and names object 1 as both key and value. The integer added next
    // becomes object 1, so the order of these two calls matters.
    numberKey.Dict({1}, {1});
    numberKey.Int(5);
    BinaryPlistBuilder hugeCount;
    // Announces an array of 2^60 items with nothing behind it. The count must be held against the
    // size of the document before memory is set aside for it.
    hugeCount.Raw(BinaryPlistBuilder::Marker(0xA0, size_t(1) << 60));
    BinaryPlistBuilder badInt;
    // In an integer marker the low four bits give the power of two of the length: 5 means 2^5 = 32
    // bytes.
    badInt.Raw("\x15\x01");
    std::string truncated = hostile::SharedDoubling(3);
    // The trailer is found by counting back from the end, so dropping the last byte shifts each of
    // its fields.
    truncated.resize(truncated.size() - 1);
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // The two limits are approached from both sides. 514 arrays inside each other are refused here
    // and 513 are accepted at the end. Doubling 24 times means 2^24 = 16777216 visits if shared
    // objects are followed each time, while the accepted 10 doublings mean only 1024.
    const Case cases[] = {
        {.name = "100,000 nested arrays", .bytes = hostile::NestedArrays(100000)},
        {.name = "513 nested arrays", .bytes = hostile::NestedArrays(514)},
        {.name = "shared references doubling 60 times", .bytes = hostile::SharedDoubling(60)},
        {.name = "shared references doubling 24 times", .bytes = hostile::SharedDoubling(24)},
        {.name = "an array holding itself", .bytes = hostile::SelfHolding()},
        {.name = "reference past the last object", .bytes = outOfRange.Build(0)},
        {.name = "date that is not a number", .bytes = nanDate.Build(0)},
        {.name = "date far outside the calendar", .bytes = farDate.Build(0)},
        {.name = "dictionary key that is a number", .bytes = numberKey.Build(0)},
        {.name = "count larger than the document", .bytes = hugeCount.Build(0)},
        {.name = "integer of 32 bytes", .bytes = badInt.Build(0)},
        {.name = "trailer cut short", .bytes = truncated},
        {.name = "top object past the last", .bytes = outOfRange.Build(3)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CFHolder<CFErrorRef> error;
        CFHolder<CFPropertyListRef> p(Read(c.bytes, error.out()));
        EXPECT_EQ(p.get(), nullptr);
        ASSERT_TRUE(error.get());
        EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListReadCorruptError);
    }
    // Just within the bounds: 512 levels below the top, and moderate sharing.
    CFHolder<CFPropertyListRef> deep(Read(hostile::NestedArrays(513)));
    EXPECT_TRUE(deep.get());
    CFHolder<CFPropertyListRef> shared(Read(hostile::SharedDoubling(10)));
    EXPECT_TRUE(shared.get());
}

// With 200001 objects, references in the binary form no longer fit in two bytes. The count also
// makes reading noticeably slow if the time per item grows with the length of the array.
TEST(CFPropertyList, LargeArraysReadEveryItemInBothForms)
{
    constexpr int64_t kItems = 200000;
    BinaryPlistBuilder b;
    std::vector<size_t> refs;
    for (int64_t i = 0; i < kItems; ++i)
        refs.push_back(b.Int(i * 3));
    // The array comes after its items, whose object numbers were collected as they were added.
    size_t top = b.Array(refs);
    std::string xml = "<plist version=\"1.0\"><array>";
    for (int64_t i = 0; i < kItems; ++i)
        xml += "<integer>" + std::to_string(i * 3) + "</integer>";
    xml += "</array></plist>";
    for (const std::string& bytes : {b.Build(top), xml})
    {
        // The first eight characters are enough to tell the binary form from the XML text in a
        // failure message.
        SCOPED_TRACE(bytes.substr(0, 8));
        CFHolder<CFPropertyListRef> p(Read(bytes));
        ASSERT_TRUE(p.get());
        auto a = static_cast<CFArrayRef>(p.get());
        ASSERT_EQ(CFArrayGetCount(a), kItems);
        // Samples both ends and the middle instead of checking each item. Index 100000, for
        // example, must hold 300000.
        for (CFIndex i : {CFIndex(0), CFIndex(1), CFIndex(kItems / 2), CFIndex(kItems - 1)})
        {
            // Starts at -1 because item 0 is expected to be 0, and a failed read must not pass for
            // it.
            int64_t v = -1;
            CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(a, i)), kCFNumberSInt64Type, &v);
            EXPECT_EQ(v, i * 3);
        }
    }
}

// Every text either comes back whole from each form, or the form refuses it with an error; no form
// writes what it cannot read.
TEST(CFPropertyList, AnyTextComesBackWholeOrIsRefused)
{
    struct Case
    {
        const char* name;
        std::vector<UniChar> units;
        bool xml; // whether the XML form can hold it
    };
    // XML 1.0 cannot hold most control characters, U+FFFE or half of a surrogate pair, not even as
    // a reference. A carriage return is allowed but becomes a newline when it stands raw in the
    // text, so the writer has to escape it. The last case is a complete pair for U+1F3B5 and must
    // not be taken for two lone halves.
    const Case cases[] = {
        {.name = "control character", .units = {'a', 1, 'b'}, .xml = false},
        {.name = "nul inside", .units = {'a', 0, 'b'}, .xml = false},
        {.name = "nul alone", .units = {0}, .xml = false},
        {.name = "escape", .units = {0x1B, '['}, .xml = false},
        {.name = "not a character", .units = {0xFFFE}, .xml = false},
        {.name = "lone surrogate", .units = {'x', 0xD800}, .xml = false},
        {.name = "carriage return", .units = {'a', '\r', '\n', 'b', '\r'}, .xml = true},
        {.name = "tab and newline", .units = {'\t', 'a', '\n'}, .xml = true},
        {.name = "markup", .units = {'<', '&', '>', ']', ']', '>', '"', '\''}, .xml = true},
        {.name = "outer spaces", .units = {' ', ' ', 'x', ' '}, .xml = true},
        {.name = "beyond the basic plane", .units = {0xD83C, 0xDFB5}, .xml = true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CFHolder<CFStringRef> text(FromUnits(c.units));
        // The text is used once as a key and once as a value, since a writer might treat the two
        // differently.
        const void* keys[] = {text.get(), CFSTR("plain")};
        const void* values[] = {CFSTR("plain"), text.get()};
        CFHolder<CFDictionaryRef> d(CFDictionaryCreate(
            nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        for (CFPropertyListFormat format : {kCFPropertyListBinaryFormat_v1_0, kCFPropertyListXMLFormat_v1_0})
        {
            SCOPED_TRACE(format);
            // The binary form has to hold every case, and the XML form only those marked for it.
            bool holds = format == kCFPropertyListBinaryFormat_v1_0 || c.xml;
            CFHolder<CFErrorRef> error;
            CFHolder<CFDataRef> bytes(CFPropertyListCreateData(nullptr, d, format, 0, error.out()));
            // The validity check must predict what the writer does, for refused text as well as
            // for accepted text.
            EXPECT_EQ(CFPropertyListIsValid(d, format), holds);
            if (!holds)
            {
                EXPECT_EQ(bytes.get(), nullptr);
                EXPECT_TRUE(error.get());
                continue;
            }
            ASSERT_TRUE(bytes.get());
            CFHolder<CFPropertyListRef> back(
                CFPropertyListCreateWithData(nullptr, bytes, 0, nullptr, nullptr));
            ASSERT_TRUE(back.get());
            EXPECT_TRUE(CFEqual(back, d)) << Utf8(CFCopyDescription(back));
        }
    }
}

// Checks the conversion between calendar text and seconds far from 2001 in both directions,
// including dates before the reference point, which are negative.
TEST(CFPropertyList, DatesReadAsStoredAcrossTheCalendar)
{
    struct Case
    {
        const char* text;
        double seconds; // since 2001-01-01
    };
    // The values follow the Gregorian calendar carried back to year 1. From there to 2001 are 2000
    // years of 365.2425 days on average, so 730485 days * 86400 = 63113904000 seconds, with a
    // minus sign.
    const Case cases[] = {
        {.text = "2001-01-01T00:00:00Z", .seconds = 0},
        {.text = "1900-03-01T12:30:15Z", .seconds = -3182153385.0},
        {.text = "2100-01-01T00:00:00Z", .seconds = 3124137600.0},
        {.text = "9999-12-31T23:59:59Z", .seconds = 252423993599.0},
        {.text = "0001-01-01T00:00:00Z", .seconds = -63113904000.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::string xml = std::string("<plist version=\"1.0\"><date>") + c.text + "</date></plist>";
        CFHolder<CFPropertyListRef> p(Read(xml));
        ASSERT_TRUE(p.get());
        ASSERT_EQ(CFGetTypeID(p), CFDateGetTypeID());
        // Exact comparison is right here, because whole seconds of this size fit in a double
        // without rounding.
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(p.get())), c.seconds);
        // Each form writes it so that it reads back, or refuses it.
        for (CFPropertyListFormat format : {kCFPropertyListBinaryFormat_v1_0, kCFPropertyListXMLFormat_v1_0})
        {
            SCOPED_TRACE(format);
            CFHolder<CFDataRef> bytes(CFPropertyListCreateData(nullptr, p, format, 0, nullptr));
            // The binary form must write each of these dates. Only the XML form may refuse one,
            // and what it does write has to read back equal.
            EXPECT_TRUE(bytes.get() || format == kCFPropertyListXMLFormat_v1_0);
            if (!bytes.get())
                continue;
            CFHolder<CFPropertyListRef> back(
                CFPropertyListCreateWithData(nullptr, bytes, 0, nullptr, nullptr));
            EXPECT_TRUE(back.get() && CFEqual(back, p));
        }
    }
    // A month 13, a day 30 in February, a year 0 and an hour 24 must be refused, not carried over
    // into the next month or day.
    for (const char* bad :
         {"2023-13-01T00:00:00Z", "2023-02-30T00:00:00Z", "0000-01-01T00:00:00Z", "2023-01-01T24:00:00Z"})
    {
        SCOPED_TRACE(bad);
        CFHolder<CFPropertyListRef> p(
            Read(std::string("<plist version=\"1.0\"><date>") + bad + "</date></plist>"));
        EXPECT_EQ(p.get(), nullptr);
    }
    // A date the text form cannot name is not written in either form.
    CFHolder<CFDateRef> far(CFDateCreate(nullptr, 1e300));
    EXPECT_FALSE(CFPropertyListIsValid(far, kCFPropertyListBinaryFormat_v1_0));
    EXPECT_EQ(CFPropertyListCreateData(nullptr, far, kCFPropertyListBinaryFormat_v1_0, 0, nullptr), nullptr);
}

// Documents as the earlier writer stored them still read, with the same
// values.
TEST(CFPropertyList, DocumentsOfTheEarlierWriterStillRead)
{
    // The length is given because the bytes contain nuls, and a string built from the literal
    // alone would end at the first one. Any change to the bytes means adjusting it.
    const std::string binary(
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd9\x01\x03\x05\x07\x09\x0b\x0d\x0f\x11\x02\x04\x06\x08\x0a\x0c"
        "\x0e\x10\x12\x53\x6e\x65\x67\x13\xff\xff\xff\xff\xff\xfe\x1d\xc0\x53\x62\x69\x67\x13\x00\x00\x01"
        "\x00\x00\x00\x00\x00\x55\x73\x6d\x61\x6c\x6c\x10\x07\x54\x72\x65\x61\x6c\x23\x3f\xb9\x99\x99\x99"
        "\x99\x99\x9a\x54\x64\x61\x74\x65\x33\x41\x9d\x6f\x34\x55\x00\x00\x00\x54\x64\x61\x74\x61\x44\x00"
        "\x01\x02\xff\x54\x74\x65\x78\x74\x6b\x00\x43\x00\x61\x00\x66\x00\xe9\x00\x20\x00\x3c\x00\x26\x00"
        "\x3e\x00\x20\xd8\x3c\xdf\xb5\x51\x74\x09\x54\x6c\x69\x73\x74\xa2\x13\x14\x51\x78\xd0\x08\x1b\x1f"
        "\x28\x2c\x35\x3b\x3d\x42\x4b\x50\x59\x5e\x63\x68\x7f\x81\x82\x87\x8a\x8c\x00\x00\x00\x00\x00\x00"
        "\x01\x01\x00\x00\x00\x00\x00\x00\x00\x15\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x8d",
        194);
    // The same values as text. The 17 digits of the real number give back exactly the double 0.1,
    // 1099511627776 is 2^40, and AAEC/w== stands for the bytes 00 01 02 FF. The line breaks and
    // tabs around the data have to be skipped.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<plist version=\"1.0\">\n"
                            "<dict>\n"
                            "\t<key>neg</key>\n"
                            "\t<integer>-123456</integer>\n"
                            "\t<key>big</key>\n"
                            "\t<integer>1099511627776</integer>\n"
                            "\t<key>small</key>\n"
                            "\t<integer>7</integer>\n"
                            "\t<key>real</key>\n"
                            "\t<real>0.10000000000000001</real>\n"
                            "\t<key>date</key>\n"
                            "\t<date>2004-11-29T21:33:09Z</date>\n"
                            "\t<key>data</key>\n"
                            "\t<data>\n"
                            "\tAAEC/w==\n"
                            "\t</data>\n"
                            "\t<key>text</key>\n"
                            "\t<string>Caf\xC3\xA9 &lt;&amp;&gt; \xF0\x9F\x8E\xB5</string>\n"
                            "\t<key>t</key>\n"
                            "\t<true/>\n"
                            "\t<key>list</key>\n"
                            "\t<array>\n"
                            "\t\t<string>x</string>\n"
                            "\t\t<dict/>\n"
                            "\t</array>\n"
                            "</dict>\n"
                            "</plist>\n";
    for (const std::string& bytes : {binary, xml})
    {
        SCOPED_TRACE(bytes.substr(0, 8));
        CFHolder<CFErrorRef> error;
        CFHolder<CFPropertyListRef> p(Read(bytes, error.out()));
        ASSERT_TRUE(p.get()) << Utf8(error.get() ? CFErrorCopyDescription(error) : nullptr);
        auto d = static_cast<CFDictionaryRef>(p.get());
        // Reads the number as 64 bits whatever width it was stored with, so one helper serves for
        // small and big.
        auto integer = [&](CFStringRef key)
        {
            int64_t v = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, key)), kCFNumberSInt64Type, &v);
            return v;
        };
        EXPECT_EQ(integer(CFSTR("neg")), -123456);
        EXPECT_EQ(integer(CFSTR("big")), int64_t(1) << 40);
        EXPECT_EQ(integer(CFSTR("small")), 7);
        double real = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("real"))),
                         kCFNumberFloat64Type, &real);
        // Compares without tolerance, since both forms are meant to give the very same double.
        EXPECT_EQ(real, 0.1);
        // The binary form keeps the fraction of a second, the XML form whole seconds.
        double date = CFDateGetAbsoluteTime(static_cast<CFDateRef>(CFDictionaryGetValue(d, CFSTR("date"))));
        // The fraction .25 is exact in binary, so equality can be asked for in this form too.
        EXPECT_EQ(date, bytes == binary ? 123456789.25 : 123456789.0);
        const UInt8 raw[] = {0, 1, 2, 0xFF};
        CFHolder<CFDataRef> data(CFDataCreate(nullptr, raw, sizeof raw));
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, CFSTR("data")), data));
        CFHolder<CFStringRef> text(MakeString("Caf\xC3\xA9 <&> \xF0\x9F\x8E\xB5"));
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, CFSTR("text")), text));
        EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("t")), kCFBooleanTrue);
        // The list is borrowed from the dictionary that p holds, so it needs no release of its
        // own.
        auto list = static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("list")));
        ASSERT_EQ(CFArrayGetCount(list), 2);
        EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(list, 0), CFSTR("x")));
        // The second item is an empty dictionary, so its type is what there is to check.
        EXPECT_EQ(CFGetTypeID(CFArrayGetValueAtIndex(list, 1)), CFDictionaryGetTypeID());
    }
}

} // namespace
