// The user side's reader and writer of serialised property text against the kernel's own
// serialiser and reader: what one writes, the other reads back unchanged.
#include <gtest/gtest.h>

#include <string>

#include "IOKitWire/IOKitPropertyText.h"
#include "libkern/OSContainers.h"
#include "libkern/OSSerialize.h"

namespace
{
// Gives an empty string when the kernel's serialiser refuses the object. The text is copied out
// before the serialiser is released, as its buffer goes with it.
std::string KernelText(const OSObject* o)
{
    OSSerialize* s = OSSerialize::withCapacity(256);
    std::string text;
    if (o->serialize(s))
        text = s->text();
    s->release();
    return text;
}

// Takes over the caller's reference: the dictionary retains the value, so the release here leaves
// the dictionary as its owner. Pass only objects the caller has just created or no longer needs to
// hold.
void Put(OSDictionary* d, const char* key, OSObject* value)
{
    d->setObject(key, value);
    value->release();
}

// Every kind of value, the text's special characters, numbers at their widths' limits, data of
// every length modulo three, empty containers and one object held twice (written once, then
// referred to).
OSDictionary* KernelTree()
{
    // The caller owns the returned dictionary and must release it.
    OSDictionary* d = OSDictionary::withCapacity(8);
    // Beside the markup characters, this holds UTF-8 sequences of two, three and four bytes.
    Put(d, "text", OSString::withCString("a<b>&\"c' \xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5"));
    Put(d, "key <&> \"quoted\"", OSString::withCString(""));
    OSArray* numbers = OSArray::withCapacity(8);
    // The first four values have every bit of their width set or, for 0x8000, only the top one.
    // The last two are a zero at full width and the narrowest width, one bit.
    for (auto [value, bits] : {std::pair<unsigned long long, unsigned>{0xff, 8},
                               {0x8000, 16},
                               {0xffffffff, 32},
                               {~0ULL, 64},
                               {0, 64},
                               {1, 1}})
    {
        OSNumber* n = OSNumber::withNumber(value, bits);
        numbers->setObject(n);
        n->release();
    }
    Put(d, "numbers", numbers);
    OSArray* data = OSArray::withCapacity(5);
    // The first byte is zero, so the length has to be passed along; a string function would see no
    // bytes at all. Lengths 0 to 5 meet each remainder modulo three twice, which covers base64
    // with no padding, one and two padding characters.
    const char bytes[] = "\x00\xff\x10\x80z";
    for (unsigned length = 0; length <= 5; ++length)
    {
        OSData* b = OSData::withBytes(bytes, length);
        data->setObject(b);
        b->release();
    }
    Put(d, "data", data);
    // Set directly instead of through Put, which would release a reference.
    d->setObject("yes", OSBoolean::withBoolean(true));
    d->setObject("no", OSBoolean::withBoolean(false));
    Put(d, "empty dict", OSDictionary::withCapacity(0));
    Put(d, "empty array", OSArray::withCapacity(0));
    OSSet* set = OSSet::withCapacity(2);
    OSString* member = OSString::withCString("member");
    set->setObject(member);
    member->release();
    Put(d, "set", set);
    // The same dictionary twice: the second is a reference in the kernel's text.
    OSDictionary* shared = OSDictionary::withCapacity(1);
    Put(shared, "inner", OSString::withCString("shared"));
    // Both keys hold the same object, each with its own retain, so the local reference is dropped
    // only once, after the second.
    d->setObject("first", shared);
    d->setObject("second", shared);
    shared->release();
    return d;
}
} // namespace

TEST(IOKitPropertyText, WhatTheKernelWritesIsReadAndWhatIsWrittenTheKernelReadsBackUnchanged)
{
    OSDictionary* tree = KernelTree();
    const std::string kernelText = KernelText(tree);
    // Without a reference in the text, the checks on "second" below would pass without the reader
    // having resolved anything.
    ASSERT_NE(kernelText.find("IDREF"), std::string::npos) << "the tree should hold a reference";

    IOKitPropertyNode node;
    std::string error;
    ASSERT_TRUE(IOKitPropertyNodeFromText(kernelText, node, &error)) << error;
    ASSERT_EQ(node.kind, IOKitPropertyNode::kDictionary);
    // The reference became a copy of what it refers to.
    const IOKitPropertyNode* second = nullptr;
    // The entries are a list of pairs, so the key is searched for. The pointer found points into
    // node, which must stay unchanged while it is used.
    for (const auto& e : node.entries)
        if (e.first == "second")
            second = &e.second;
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->kind, IOKitPropertyNode::kDictionary);
    ASSERT_EQ(second->entries.size(), 1u);
    EXPECT_EQ(second->entries[0].second.bytes, "shared");

    const std::string userText = IOKitPropertyNodeToText(node);
    ASSERT_FALSE(userText.empty());
    OSString* why = nullptr;
    OSObject* back = OSUnserializeXML(userText.c_str(), userText.size(), &why);
    ASSERT_NE(back, nullptr) << (why ? why->getCStringNoCopy() : "") << "\n" << userText;
    // Compares by content, so "second" may come back as a separate copy of "first" and still match
    // the shared original.
    EXPECT_TRUE(back->isEqualTo(tree)) << kernelText << "\n" << userText;
    back->release();
    tree->release();
}

TEST(IOKitPropertyText, BadTextIsRefusedWithAReason)
{
    // Counting from 0 through the limit plus one opens two more arrays than the limit.
    std::string deep;
    for (int i = 0; i <= kIOKitPropertyMaxDepth + 1; ++i)
        deep += "<array>";
    // Each level refers twice to the one before: a short text that stands for 2^30 values.
    std::string expanding = "<array><string ID=\"0\">x</string>";
    // Level 1 stands for two strings, level 2 for four, and each further level doubles that while
    // adding only one short element to the text.
    for (int i = 1; i <= 30; ++i)
        expanding += "<array ID=\"" + std::to_string(i) + "\"><reference IDREF=\"" + std::to_string(i - 1) +
                     "\"/><reference IDREF=\"" + std::to_string(i - 1) + "\"/></array>";
    expanding += "</array>";
    struct Case
    {
        const char* what;
        std::string text;
        bool kernelReadsIt = false; // the kernel shares what is referred to instead of copying
    } cases[] = {
        {.what = "empty", .text = ""},
        {.what = "unknown element", .text = "<float>1.5</float>"},
        {.what = "unterminated string", .text = "<string>abc"},
        {.what = "unknown entity", .text = "<string>&nbsp;</string>"},
        {.what = "character reference zero", .text = "<string>&#0;</string>"},
        {.what = "reference to an unknown ID", .text = "<array><reference IDREF=\"7\"/></array>"},
        {.what = "repeated ID",
         .text = "<array><string ID=\"1\">a</string><string ID=\"1\">b</string></array>"},
        {.what = "integer of 65 bits", .text = "<integer size=\"65\">1</integer>"},
        {.what = "integer with trailing text", .text = "<integer size=\"32\">12abc</integer>"},
        {.what = "bad base64", .text = "<data>ab!d</data>"},
        {.what = "data after padding", .text = "<data>ab==cd</data>"},
        {.what = "dictionary value without key", .text = "<dict><string>a</string></dict>"},
        {.what = "text after the value", .text = "<true/><false/>"},
        {.what = "plist not closed", .text = "<plist><true/>"},
        {.what = "nesting too deep", .text = deep},
        {.what = "references that expand too far", .text = expanding, .kernelReadsIt = true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        IOKitPropertyNode node;
        // Set beforehand so that a reader that resets or fills its output before failing shows up
        // in the check below.
        node.kind = IOKitPropertyNode::kBoolean;
        std::string error;
        EXPECT_FALSE(IOKitPropertyNodeFromText(c.text, node, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(node.kind, IOKitPropertyNode::kBoolean) << "the output is left alone";
        // The kernel's reader gets the same text, so both sides must agree on what is refused,
        // except where the case says otherwise.
        OSObject* kernel = OSUnserializeXML(c.text.c_str(), c.text.size());
        EXPECT_EQ(kernel != nullptr, c.kernelReadsIt);
        OSSafeRelease(kernel);
    }
}

TEST(IOKitPropertyText, NumbersKeepTheirWidthAndTreesTheWriterCannotExpressGiveNoText)
{
    IOKitPropertyNode n;
    n.kind = IOKitPropertyNode::kNumber;
    // The widths just outside the range 1 to 64; the writer answers with empty text.
    for (unsigned bits : {0u, 65u})
    {
        SCOPED_TRACE(bits);
        n.numberBits = bits;
        EXPECT_EQ(IOKitPropertyNodeToText(n), "");
    }
    // A value wider than its width is cut to it, as the kernel keeps it.
    n.numberBits = 8;
    // Only the low eight bits survive: 0x1234 becomes 0x34.
    n.number = 0x1234;
    IOKitPropertyNode back;
    ASSERT_TRUE(IOKitPropertyNodeFromText(IOKitPropertyNodeToText(n), back));
    EXPECT_EQ(back.numberBits, 8u);
    EXPECT_EQ(back.number, 0x34u);
    // A negative number is kept as two's complement in its width, so -1 in 16 bits reads as
    // 0xffff.
    ASSERT_TRUE(IOKitPropertyNodeFromText("<integer size=\"16\">-1</integer>", back));
    EXPECT_EQ(back.number, 0xffffu);

    IOKitPropertyNode deep;
    deep.kind = IOKitPropertyNode::kArray;
    // Wraps the one starting array limit plus one times, which makes limit plus two levels. Each
    // round moves the tree into its new parent, so nothing is copied.
    for (int i = 0; i <= kIOKitPropertyMaxDepth; ++i)
    {
        IOKitPropertyNode outer;
        outer.kind = IOKitPropertyNode::kArray;
        outer.items.push_back(std::move(deep));
        deep = std::move(outer);
    }
    EXPECT_EQ(IOKitPropertyNodeToText(deep), "");
}
