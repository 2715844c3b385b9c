/*
 * Checks the XML written for objects and the reading of XML back into objects. The serialiser
 * appends to a text buffer, gives objects an ID when they are first written, and writes a
 * reference when the same object comes again; the reader uses those IDs to restore the sharing. A
 * number subclass with its own output format goes through the same calls. The reader is then given
 * the serialiser's output, a hand-written property list, and malformed texts that must yield null
 * with a message.
 */
#include <gtest/gtest.h>

#include <string>

#include "libkern/OSContainers.h"

namespace
{
// Uses a new serialiser for each call, so IDs start from 0 whatever was written before.
std::string Text(const OSObject* o)
{
    OSSerialize* s = OSSerialize::withCapacity(64);
    EXPECT_TRUE(o->serialize(s));
    // The text belongs to the serialiser, so it is copied before the release.
    std::string t = s->text();
    s->release();
    return t;
}

// A number class that writes decimal text and lets repeated instances be references, the way
// driver code extends the serialiser.
class CompactNumber : public OSNumber
{
    OSDeclareDefaultStructors(CompactNumber)

public:
    // The caller owns the object returned. The width of 32 bits fits the argument, so no value is
    // cut.
    static CompactNumber* make(unsigned v)
    {
        auto* n = new CompactNumber;
        n->init(v, 32);
        return n;
    }
    // Zero is written in the short form, with no ID, so it never turns into a reference. Other
    // values depend on whether something is already in the buffer: alone they get a bare tag,
    // inside other text they take part in the ID scheme.
    bool serialize(OSSerialize* s) const override
    {
        if (unsigned32BitValue() == 0)
            return s->addString("<integer/>");
        // An empty buffer already has length 1 for its terminating NUL, so anything above 1 means
        // that this number follows other output.
        if (s->getLength() > 1)
        {
            // A true result means that the reference has already been written, and writing the
            // number as well would duplicate it.
            if (s->previouslySerialized(this))
                return true;
            s->addXMLStartTag(this, "integer");
        }
        else
            s->addString("<integer>");
        return s->addString(std::to_string(unsigned32BitValue()).c_str()) && s->addXMLEndTag("integer");
    }
};
} // namespace

OSDefineMetaClassAndStructors(CompactNumber, OSNumber)

TEST(OSSerialize, WritesEachKindOfObject)
{
    // Contains the characters that must come out as entities: <, >, & and the double quote.
    OSString* s = OSString::withCString("a<b>&\"c\"");
    OSNumber* n = OSNumber::withNumber(255, 16);
    // In the containers below the string gets ID 1, because the container itself takes 0; the
    // boolean is written without an ID.
    const OSObject* values[] = {s, kOSBooleanTrue};
    struct Case
    {
        OSObject* obj;
        const char* text;
    } cases[] = {
        {s, "<string ID=\"0\">a&lt;b&gt;&amp;&quot;c&quot;</string>"},
        {n, "<integer size=\"16\" ID=\"0\">0xff</integer>"},
        {kOSBooleanTrue, "<true/>"},
        {OSData::withBytes("", 0), "<data ID=\"0\"></data>"},
        {OSData::withBytes("a", 1), "<data ID=\"0\">YQ==</data>"},
        {OSData::withBytes("ab", 2), "<data ID=\"0\">YWI=</data>"},
        {OSData::withBytes("abc", 3), "<data ID=\"0\">YWJj</data>"},
        {OSArray::withCapacity(0), "<array ID=\"0\"></array>"},
        {OSArray::withObjects(values, 2),
         "<array ID=\"0\"><string ID=\"1\">a&lt;b&gt;&amp;&quot;c&quot;</string>"
         "<true/></array>"},
        {OSSet::withObjects(values, 2), "<set ID=\"0\"><string ID=\"1\">a&lt;b&gt;&amp;&quot;c&quot;</string>"
                                        "<true/></set>"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Text(c.obj), c.text);
        // Only the data objects and collections were created inside the table. The string and the
        // number are released after the loop, and the boolean is shared.
        if (OSDynamicCast(OSData, c.obj) || OSDynamicCast(OSCollection, c.obj))
            c.obj->release();
    }
    s->release();
    n->release();
}

TEST(OSSerialize, RepeatedObjectsBecomeReferences)
{
    OSString* shared = OSString::withCString("x");
    OSDictionary* d = OSDictionary::withCapacity(2);
    d->setObject("one", shared);
    d->setObject("two", shared);
    // The dictionary takes ID 0 and the string 1; keys take none. The second use of the string is
    // written as a reference to 1.
    EXPECT_EQ(Text(d), "<dict ID=\"0\"><key>one</key><string ID=\"1\">x</string>"
                       "<key>two</key><reference IDREF=\"1\"/></dict>");

    // Reading it back gives one object in both places.
    OSSerialize* s = OSSerialize::withCapacity(64);
    d->serialize(s);
    OSObject* back = OSUnserializeXML(s->text());
    s->release();
    auto* bd = OSDynamicCast(OSDictionary, back);
    ASSERT_NE(bd, nullptr);
    EXPECT_TRUE(bd->isEqualTo(d));
    EXPECT_EQ(bd->getObject("one"), bd->getObject("two"));
    back->release();
    d->release();
    shared->release();
}

TEST(OSSerialize, ExtensionsUseStartTagsAndLengthLikeTheKernel)
{
    OSSerialize* s = OSSerialize::withCapacity(16);
    EXPECT_EQ(s->getLength(), 1u); // the terminating NUL only
    CompactNumber* big = CompactNumber::make(4294967295u);
    EXPECT_TRUE(big->serialize(s));
    // The buffer was empty, so the bare tag is used. The text has 29 characters against a capacity
    // of 16, so the buffer must have grown.
    EXPECT_STREQ(s->text(), "<integer>4294967295</integer>");
    s->release();

    CompactNumber* zero = CompactNumber::make(0);
    EXPECT_EQ(Text(zero), "<integer/>");
    OSArray* a = OSArray::withCapacity(3);
    a->setObject(big);
    a->setObject(big);
    a->setObject(zero);
    // Inside the array the same object now gets ID 1 and then a reference, while zero keeps its
    // short form.
    EXPECT_EQ(
        Text(a),
        "<array ID=\"0\"><integer ID=\"1\">4294967295</integer><reference IDREF=\"1\"/><integer/></array>");
    OSObject* back = OSUnserializeXML(Text(a).c_str());
    auto* ba = OSDynamicCast(OSArray, back);
    ASSERT_NE(ba, nullptr);
    ASSERT_EQ(ba->getCount(), 3u);
    // Item 1 was written as a reference and must read back as the number itself.
    EXPECT_EQ(OSDynamicCast(OSNumber, ba->getObject(1))->unsigned32BitValue(), 4294967295u);
    EXPECT_EQ(OSDynamicCast(OSNumber, ba->getObject(2))->unsigned64BitValue(), 0u);
    back->release();
    a->release();
    big->release();
    zero->release();
}

TEST(OSUnserializeXML, RoundTripsNestedContainers)
{
    OSDictionary* d = OSDictionary::withCapacity(4);
    OSArray* arr = OSArray::withCapacity(2);
    OSSet* set = OSSet::withCapacity(1);
    // The value needs 33 bits, so a path that kept only 32 would change it.
    OSNumber* n = OSNumber::withNumber(0x123456789ULL, 64);
    // A zero byte and a byte above 0x7F show that data is carried by length and not as text.
    OSData* data = OSData::withBytes("\x00\xff\x10", 3);
    OSString* str = OSString::withCString("text");
    arr->setObject(n);
    arr->setObject(data);
    set->setObject(str);
    d->setObject("array", arr);
    d->setObject("set", set);
    d->setObject("flag", kOSBooleanFalse);
    OSObject* back = OSUnserializeXML(Text(d).c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEqualTo(d));
    auto* bn = OSDynamicCast(
        OSNumber,
        OSDynamicCast(OSArray, OSDynamicCast(OSDictionary, back)->getObject("array"))->getObject(0));
    EXPECT_EQ(bn->numberOfBits(), 64u);
    back->release();
    // The containers hold references of their own, so each local object still needs its creator's
    // release.
    for (OSObject* o : std::initializer_list<OSObject*>{d, arr, set, n, data, str})
        o->release();
}

TEST(OSUnserializeXML, ReadsPropertyListFiles)
{
    // Covers syntax that files have but the serialiser tests above do not show: a declaration, a
    // document type, a comment, white space around the data, a negative decimal, an empty dict tag
    // and a character reference.
    const char* plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//X//DTD PLIST 1.0//EN" "x.dtd">
<plist version="1.0">
<dict>
  <!-- a comment -->
  <key>CFBundleIdentifier</key><string>com.example.driver</string>
  <key>Count</key><integer>-3</integer>
  <key>Enabled</key><true/>
  <key>Blob</key><data>
     AAEC
  </data>
  <key>Empty</key><dict/>
  <key>List</key><array><integer>10</integer><string>caf&#xe9;</string></array>
</dict>
</plist>)";
    OSString* err = nullptr;
    OSObject* o = OSUnserializeXML(plist, &err);
    ASSERT_NE(o, nullptr) << (err ? err->getCStringNoCopy() : "");
    auto* d = OSDynamicCast(OSDictionary, o);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(OSDynamicCast(OSString, d->getObject("CFBundleIdentifier"))->isEqualTo("com.example.driver"));
    // The negative value is kept as its 64-bit two's complement pattern, so the signed cast brings
    // back -3.
    EXPECT_EQ(static_cast<long long>(OSDynamicCast(OSNumber, d->getObject("Count"))->unsigned64BitValue()),
              -3);
    EXPECT_EQ(d->getObject("Enabled"), kOSBooleanTrue);
    // AAEC is base64 for the bytes 0, 1 and 2; the line breaks and blanks around it are skipped.
    EXPECT_TRUE(OSDynamicCast(OSData, d->getObject("Blob"))->isEqualTo("\x00\x01\x02", 3));
    EXPECT_EQ(OSDynamicCast(OSDictionary, d->getObject("Empty"))->getCount(), 0u);
    auto* list = OSDynamicCast(OSArray, d->getObject("List"));
    // The reference &#xe9; is U+00E9, which becomes the two UTF-8 bytes C3 A9.
    EXPECT_TRUE(OSDynamicCast(OSString, list->getObject(1))->isEqualTo("caf\xc3\xa9"));
    o->release();
}

TEST(OSUnserializeXML, RefusesBadTextWithAMessage)
{
    // A thousand arrays opened and none closed: the reader has to come back from that depth with
    // an error and not run out of stack.
    std::string deep;
    for (int i = 0; i < 1000; ++i)
        deep += "<array>";
    // Besides broken syntax, these cover a key without a value, a value without a key, a reference
    // to an ID that was not defined, an ID defined twice, and two root objects.
    const std::string cases[] = {
        "",
        "<dict>",
        "<dict><key>a</key></dict>",
        "<dict><string>no key</string></dict>",
        "<array><integer>1</integer>",
        "<unknown/>",
        "<reference IDREF=\"4\"/>",
        "<array><string ID=\"1\">a</string><string ID=\"1\">b</string></array>",
        "<integer>12z</integer>",
        "<integer size=\"99\">1</integer>",
        "<data>!!!</data>",
        "<string>a &bogus; b</string>",
        "<string>x</string><string>y</string>",
        deep,
    };
    for (const std::string& text : cases)
    {
        // Starts as null for each text, so a message found afterwards comes from this call; the
        // caller owns it and releases it.
        OSString* err = nullptr;
        OSObject* o = OSUnserializeXML(text.c_str(), &err);
        EXPECT_EQ(o, nullptr) << text.substr(0, 60);
        ASSERT_NE(err, nullptr) << text.substr(0, 60);
        EXPECT_GT(err->getLength(), 0u);
        err->release();
        // Does nothing in the expected case, where the object is null.
        OSSafeRelease(o);
    }
    EXPECT_EQ(OSUnserializeXML(nullptr), nullptr);
}
