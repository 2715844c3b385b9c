// The XML file form of item trees: the writer's exact layout, the reader's rules, and the
// handling of bad documents and failing streams.
#include "ItemTreeTestKit.h"
#include "XML/XMLParser.h"
#include "XML/XMLSerializable.h"
#include "XML/XMLWriter.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <streambuf>

#include "support/TextHelpers.h"

using namespace Zorbine;

namespace
{

using testsupport::U;

// Ends right after the root's start tag, and kTail begins with a newline, so the expected texts in
// between start with their own newline and end without one.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n\n<resource_list>";
const std::string kTail = "\n</resource_list>";

std::string WriteDocument(ContainerItem& top)
{
    std::ostringstream out;
    top.WriteToFile(&out);
    return out.str();
}

// One line per item, containers with their children in braces.
std::string DumpReadable(boost::shared_ptr<Item> const& item)
{
    return itemtreetest::Dump(item, itemtreetest::DumpForm::kReadable);
}

// Gives null when the first item is not a container. A document that cannot be read throws an int,
// which passes through to the caller.
boost::shared_ptr<ContainerItem> ReadDocument(std::string const& text,
                                              unsigned long language = kLanguageEnglishUS)
{
    std::istringstream in(text);
    return ReadContainerFromFile(&in, language);
}

std::string ReadBody(std::string const& body, unsigned long language = kLanguageEnglishUS)
{
    return DumpReadable(ReadDocument("<resource_list>" + body + "</resource_list>", language));
}

// Zero means that nothing was thrown, which includes a document that reads as null. Exceptions
// other than int are not caught here and would fail the test.
int ReadError(std::string const& text)
{
    try
    {
        ReadDocument(text);
    }
    catch (int code)
    {
        return code;
    }
    return 0;
}

// Only builds the path; the tests create and remove the file themselves.
std::string ScratchPath(char const* leaf)
{
    char const* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "/tmp") + "/" + leaf;
}

} // namespace

TEST(ItemTreeXML, WritesTheDocumentLayoutByteForByte)
{
    auto top = CreateContainer(U("r"));
    top->AddItem(CreateSInt32(U("a"), 1));
    top->AddUStringItem(U("b"), U("hi"));
    unsigned char bytes[] = {0x01, 0x02, 0xFF};
    top->AddItem(CreateRawData(U("c"), boost::make_shared<RawDataBuffer>(bytes, 3)));

    // Spelled out in full rather than with kHead and kTail, so this test also pins those two. Raw
    // bytes appear as lower-case hex, one level deeper than their element, and no newline follows
    // the root's end tag.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "\n"
                                 "\n"
                                 "<resource_list>\n"
                                 "\t<XSET name=\"r\">\n"
                                 "\t\t<SINT name=\"a\" value=\"1\"/>\n"
                                 "\t\t<TEXT name=\"b\">hi</TEXT>\n"
                                 "\t\t<DATA name=\"c\" size=\"3\">\n"
                                 "\t\t\t0102ff\n"
                                 "\t\t</DATA>\n"
                                 "\t</XSET>\n"
                                 "</resource_list>";
    EXPECT_EQ(WriteDocument(*top), expected);
    // A successful save also resets the changed flag that building the tree had set.
    EXPECT_FALSE(top->HasChanged());
    EXPECT_EQ(DumpReadable(ReadDocument(expected)), "XSET r{SINT a=1;TEXT b=hi;DATA c=0102ff;}");
}

TEST(ItemTreeXML, WritesEachKindOfElement)
{
    // Byte i holds the value i, so the hex can be checked by eye: twenty bytes give a full line
    // from 00 to 0f and a second line from 10 to 13.
    auto withBytes = [](unsigned long count)
    {
        auto buffer = boost::make_shared<RawDataBuffer>(count);
        for (unsigned long i = 0; i < count; ++i)
        {
            buffer->fBytes[i] = static_cast<unsigned char>(i);
        }
        return buffer;
    };
    auto commented = [](boost::shared_ptr<Item> item, char const* comment)
    {
        item->fComment = U(comment);
        return item;
    };
    // Mixes attributes the writer keeps (lang, q) with ones it drops: name, value and size, which
    // an element writes for itself, and "1bad name", which is no legal XML name.
    auto withAttributes = [](boost::shared_ptr<Item> item)
    {
        item->AddAttribute(U("name"), U("ignored"));
        item->AddAttribute(U("lang"), U("frfr"));
        item->AddAttribute(U("value"), U("9"));
        item->AddAttribute(U("q"), U("a\"b\n\t<&>"));
        item->AddAttribute(U("size"), U("1"));
        item->AddAttribute(U("1bad name"), U("x"));
        return item;
    };
    UString loneSurrogate = U("a");
    loneSurrogate.append(static_cast<unsigned short>(0xD800));
    loneSurrogate.append(static_cast<unsigned short>('b'));

    struct Case
    {
        char const* what;
        boost::shared_ptr<Item> item;
        std::string lines;
    };
    // A whole double is written without decimals (2.0 gives "2"), others with six (2.5 gives
    // "2.500000"). EF BF BD is U+FFFD, which stands in for characters XML forbids and for lone
    // surrogates. The expected text of the surrogate case is split before "b" because the hex
    // escape would otherwise take the b as another digit.
    const Case cases[] = {
        {"negative integer", CreateSInt32(U("a"), -5), "\t\t<SINT name=\"a\" value=\"-5\"/>"},
        {"integral double", CreateDouble(U("d"), 2.0), "\t\t<DBLE name=\"d\" value=\"2\"/>"},
        {"fractional double", CreateDouble(U("d"), 2.5), "\t\t<DBLE name=\"d\" value=\"2.500000\"/>"},
        {"a third", CreateDouble(U("d"), 1.0 / 3.0), "\t\t<DBLE name=\"d\" value=\"0.333333\"/>"},
        {"four-character code", CreateOSType(U("o"), ItemCode("abcd")),
         "\t\t<OSTY name=\"o\" value=\"abcd\"/>"},
        {"code with zero bytes", CreateOSType(U("o"), ItemCode("AB\0\0")),
         "\t\t<OSTY name=\"o\" value=\"AB\"/>"},
        {"one blank", CreateUString(U("t"), U(" ")), "\t\t<TEXT name=\"t\">XML_SPACE_ENCODE</TEXT>"},
        {"empty text", CreateUString(U("t"), U("")), "\t\t<TEXT name=\"t\"></TEXT>"},
        {"escaped text", CreateUString(U("t"), U("a<b&c>\xC3\xA9")),
         "\t\t<TEXT name=\"t\">a&lt;b&amp;c&gt;\xC3\xA9</TEXT>"},
        {"characters XML forbids", CreateUString(U("t"), U("a\x01z")),
         "\t\t<TEXT name=\"t\">a\xEF\xBF\xBDz</TEXT>"},
        {"lone surrogate", CreateUString(U("t"), loneSurrogate),
         "\t\t<TEXT name=\"t\">a\xEF\xBF\xBD"
         "b</TEXT>"},
        {"twenty bytes", CreateRawData(U("d"), withBytes(20)),
         "\t\t<DATA name=\"d\" "
         "size=\"20\">\n\t\t\t000102030405060708090a0b0c0d0e0f\n\t\t\t10111213\n\t\t</DATA>"},
        {"no bytes", CreateRawData(U("d"), withBytes(0)), "\t\t<DATA name=\"d\" size=\"0\"/>"},
        {"no buffer", CreateRawData(U("d"), nullptr), "\t\t<DATA name=\"d\"/>"},
        {"buffer without array", CreateRawData(U("d"), boost::make_shared<RawDataBuffer>()),
         "\t\t<DATA name=\"d\"/>"},
        {"empty set", CreateContainer(U("e")), "\t\t<XSET name=\"e\"/>"},
        {"hyphen runs in a comment", commented(CreateSInt32(U("a"), 1), "x---y--z"),
         "\t\t<!--x-y-z-->\n\t\t<SINT name=\"a\" value=\"1\"/>"},
        {"comment ending in a hyphen", commented(CreateSInt32(U("a"), 1), "x--"),
         "\t\t<!--x- -->\n\t\t<SINT name=\"a\" value=\"1\"/>"},
        {"extra attributes", withAttributes(CreateSInt32(U("z"), 3)),
         "\t\t<SINT name=\"z\" lang=\"frfr\" q=\"a&quot;b&#10;&#9;&lt;&amp;&gt;\" value=\"3\"/>"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto top = CreateContainer(U("r"));
        top->AddItem(c.item);
        // Each item stands alone in the set r, at depth two, which is why the expected lines begin
        // with two tabs.
        EXPECT_EQ(WriteDocument(*top), kHead + "\n\t<XSET name=\"r\">\n" + c.lines + "\n\t</XSET>" + kTail);
    }
}

// A comment takes a line of its own before its element, at the same depth, and a set without items
// closes itself at any depth.
TEST(ItemTreeXML, NestedSetsAndCommentsIndentByDepth)
{
    auto top = CreateContainer(U("r"));
    top->fComment = U("top");
    auto inner = top->AddContainerItem(U("i"));
    inner->AddItem(CreateSInt32(U("a"), 1));
    inner->AddContainerItem(U("e"));
    EXPECT_EQ(WriteDocument(*top), kHead +
                                       "\n\t<!--top-->"
                                       "\n\t<XSET name=\"r\">"
                                       "\n\t\t<XSET name=\"i\">"
                                       "\n\t\t\t<SINT name=\"a\" value=\"1\"/>"
                                       "\n\t\t\t<XSET name=\"e\"/>"
                                       "\n\t\t</XSET>"
                                       "\n\t</XSET>" +
                                       kTail);
}

TEST(ItemTreeXML, WriterWithADocumentType)
{
    std::ostringstream out;
    {
        // Drives the writer directly, in the order WriteToFile would otherwise take care of: start
        // the root, write the items, end the root, finish. The block destroys the writer before
        // the text is looked at.
        Writer writer(out, Name("resource_list"), UString(), U("items.dtd"));
        writer.StartElement(Name("resource_list"));
        CreateSInt32(U("a"), 1)->Write(writer);
        writer.EndElement(Name("resource_list"));
        writer.Finish();
    }
    // The document type takes the place of the first of the two blank lines that otherwise follow
    // the XML declaration.
    EXPECT_EQ(out.str(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE resource_list SYSTEM \"items.dtd\">\n"
              "\n<resource_list>\n\t<SINT name=\"a\" value=\"1\"/>\n</resource_list>");
    // The external subset is not fetched when reading; the first item is no container.
    std::istringstream in(out.str());
    EXPECT_EQ(ReadContainerFromFile(&in, kLanguageEnglishUS), nullptr);
}

// Takes a tree through write, read, write and read. The first reading is compared with a
// spelled-out dump, because some values change on the way: a third is cut to six decimals, and the
// text XML_SPACE_ENCODE comes back as one blank.
TEST(ItemTreeXML, ReadsBackWhatItWrites)
{
    auto top = CreateContainer(U("r"));
    top->AddItem(CreateSInt32(U("min"), -2147483647L - 1));
    top->AddItem(CreateSInt32(U("max"), 2147483647L));
    top->AddDoubleItem(U("third"), 1.0 / 3.0);
    top->AddDoubleItem(U("big"), -12345678.0);
    top->AddItem(CreateOSType(U("code"), ItemCode("XSET")));
    top->AddUStringItem(U("blank"), U(" "));
    top->AddUStringItem(U("padded"), U("  a b  "));
    top->AddUStringItem(U("marker"), U("XML_SPACE_ENCODE"));
    // An XML parser turns a plain carriage return and newline into one newline, so this text
    // survives only if the writer escapes the return.
    top->AddUStringItem(U("markup"), U("<a href=\"x\">&amp;</a>\r\n\xE2\x82\xAC"));
    top->AddUStringItem(U("empty"), U(""));
    unsigned char bytes[40];
    for (int i = 0; i < 40; ++i)
    {
        // The cast keeps the low eight bits: index 7 gives 259, stored as 3. Forty bytes fill two
        // lines of hex and half of a third.
        bytes[i] = static_cast<unsigned char>(i * 37);
    }
    top->AddItem(CreateRawData(U("data"), boost::make_shared<RawDataBuffer>(bytes, 40)));
    auto inner = top->AddContainerItem(U("inner \"quoted\" & <odd>"));
    // Two items with the same name in one set are both kept, in order.
    inner->AddUStringItem(U("t"), U("x"));
    inner->AddUStringItem(U("t"), U("y"));
    inner->AddContainerItem(U("empty"));
    auto tagged = inner->AddUStringItem(U("tagged"), U("v"));
    tagged->AddAttribute(U("lang"), U("enus"));
    tagged->AddAttribute(U("note"), U("n"));

    const std::string written = WriteDocument(*top);
    auto read = ReadDocument(written);
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(read->HasChanged());
    // Item 10 is the raw data. Its own dump starts with "DATA data=", which is ten characters, so
    // substr(10) leaves just the hex to put into the expected text.
    EXPECT_EQ(DumpReadable(read),
              "XSET r{SINT min=-2147483648;SINT max=2147483647;DBLE third=0.333333;DBLE big=-12345678;"
              "OSTY code=XSET;TEXT blank= ;TEXT padded=  a b  ;TEXT marker= ;"
              "TEXT markup=<a href=\"x\">&amp;</a>\r\n\xE2\x82\xAC;TEXT empty=;"
              "DATA data=" +
                  DumpReadable(top->GetNthItem(10)).substr(10) +
                  ";XSET inner \"quoted\" & <odd>{TEXT t=x;TEXT t=y;XSET empty{};TEXT tagged=v;};}");
    // Extra attributes survive, the element's own ones come along as read.
    auto readTagged = read->GetContainerItem(U("inner \"quoted\" & <odd>"))->GetUStringItem(U("tagged"));
    ASSERT_NE(readTagged, nullptr);
    // The dump shows no attributes, so they are looked up here. The reader stores the element's
    // own attributes along with the extra ones, and for that reason "name" is found as well.
    UString value;
    EXPECT_TRUE(readTagged->FindAttribute(U("note"), value));
    EXPECT_EQ(value, U("n"));
    EXPECT_TRUE(readTagged->FindAttribute(U("name"), value));
    EXPECT_EQ(value, U("tagged"));
    // The read tree (values rounded as written) writes the same document again, except the
    // markers that read back as one blank.
    auto again = ReadDocument(WriteDocument(*read));
    EXPECT_EQ(DumpReadable(again), DumpReadable(read));
}

// Each case reads a small body and compares the dump, which pins down how the reader treats input
// the writer would not produce itself.
TEST(ItemTreeXML, ReaderRules)
{
    struct Case
    {
        char const* what;
        std::string body;
        unsigned long language;
        std::string expected;
    };
    // Reading in English keeps the plain items and drops those marked with another language. In
    // any other language, items marked with it are kept too, and those of a third language are
    // dropped.
    const unsigned long enus = kLanguageEnglishUS;
    const unsigned long dede = ItemCode("dede");
    // A translation replaces the item before it only if name and kind match: TEXT t is replaced,
    // but SINT v stays beside TEXT v. A small size is met by zero filling (size 4 with one pair
    // gives 01000000), a smaller one cuts the pairs off, and a negative or huge one leaves just
    // the pairs present. Numbers are read as far as they go, so " 2.5e1x" is 25. An element nested
    // in a value reaches the set before that value does.
    const Case cases[] = {
        {"a comment ends a text",
         "<XSET name='r'><TEXT name='t'>ab<!--c-->cd</TEXT><SINT name='n' value='2'/></XSET>", enus,
         "XSET r{TEXT t=ab;SINT n=2;}"},
        {"processing instructions",
         "<XSET name='r'><?pi a?><TEXT name='t'><?pi b?>ab<?pi c?>cd</TEXT></XSET>", enus,
         "XSET r{TEXT t=ab;}"},
        {"text inside a set ends its children",
         "<XSET name='r'><SINT name='a' value='1'/>junk<SINT name='b' value='2'/></XSET>", enus,
         "XSET r{SINT a=1;}"},
        {"blank text inside a set is layout", "<XSET name='r'>\n  <SINT name='a' value='1'/>\n  </XSET>",
         enus, "XSET r{SINT a=1;}"},
        {"platform selection",
         "<XSET name='r'><SINT name='a' value='1' platform='Win '/><SINT name='b' value='2' platform='MacX'/>"
         "<XSET name='c' platform='Linx'><SINT name='d' value='3'/></XSET></XSET>",
         enus, "XSET r{SINT b=2;}"},
        {"more pairs than the size", "<XSET name='r'><DATA name='d' size='2'>01 02\n03</DATA></XSET>", enus,
         "XSET r{DATA d=0102;}"},
        {"no size", "<XSET name='r'><DATA name='d'>0102</DATA></XSET>", enus, "XSET r{DATA d=;}"},
        {"fewer pairs than the size", "<XSET name='r'><DATA name='d' size='4'>01</DATA></XSET>", enus,
         "XSET r{DATA d=01000000;}"},
        {"negative size", "<XSET name='r'><DATA name='d' size='-1'>0a0b</DATA></XSET>", enus,
         "XSET r{DATA d=0a0b;}"},
        {"huge size", "<XSET name='r'><DATA name='d' size='2000000000'>0a0b</DATA></XSET>", enus,
         "XSET r{DATA d=0a0b;}"},
        {"first item is not a set", "<TEXT name='t'>x</TEXT><XSET name='r'/>", enus, "<none>"},
        {"no items", "", enus, "<none>"},
        {"english reading drops other languages",
         "<XSET name='r'><TEXT name='t'>en</TEXT><TEXT name='t' lang='dede'>de</TEXT>"
         "<TEXT name='u' lang='dede'>only</TEXT></XSET>",
         enus, "XSET r{TEXT t=en;}"},
        {"a translation replaces the item before it",
         "<XSET name='r'><TEXT name='t'>en</TEXT><TEXT name='t' lang='dede'>de</TEXT>"
         "<TEXT name='u' lang='dede'>only</TEXT><SINT name='v' value='1'/><TEXT name='v' lang='dede'>x</TEXT>"
         "<TEXT name='w' lang='frfr'>fr</TEXT></XSET>",
         dede, "XSET r{TEXT t=de;TEXT u=only;SINT v=1;TEXT v=x;}"},
        {"groups without a name are transparent",
         "<XSET name='r'><group><SINT name='a' value='1'/><g2><SINT name='b' value='2'/></g2></group>"
         "<SINT name='c' value='3'/></XSET>",
         enus, "XSET r{SINT a=1;SINT b=2;SINT c=3;}"},
        {"unknown elements are read through",
         "<XSET name='r'><FOO name='x'><SINT name='a' value='1'/></FOO></XSET>", enus, "XSET r{SINT a=1;}"},
        {"the first four letters name the type",
         "<XSET name='r'><TEXTUAL name='t'>x</TEXTUAL><TEX name='u'/></XSET>", enus, "XSET r{TEXT t=x;}"},
        {"elements inside a value go to its container",
         "<XSET name='r'><SINT name='a' value='1'><SINT name='b' value='2'/></SINT></XSET>", enus,
         "XSET r{SINT b=2;SINT a=1;}"},
        {"references and CDATA",
         "<XSET name='r'><TEXT name='t'><![CDATA[a<b]]>&amp;&#233;&#x20AC;</TEXT></XSET>", enus,
         "XSET r{TEXT t=a<b&\xC3\xA9\xE2\x82\xAC;}"},
        {"a value attribute on text", "<XSET name='r'><TEXT name='t' value='v'>ignored</TEXT></XSET>", enus,
         "XSET r{TEXT t=v;}"},
        {"blank texts",
         "<XSET name='r'><TEXT name='a'>  </TEXT><TEXT name='b'>\t</TEXT><TEXT "
         "name='c'>XML_SPACE_ENCODE</TEXT></XSET>",
         enus, "XSET r{TEXT a=;TEXT b=;TEXT c= ;}"},
        {"missing values",
         "<XSET name='r'><SINT name='a'/><DBLE name='b'/><OSTY name='c'/><TEXT name='d'/></XSET>", enus,
         "XSET r{SINT a=0;DBLE b=0;OSTY c=;TEXT d=;}"},
        {"attributes in any order",
         "<XSET name='r'><SINT value='-7' name='a'/><DBLE value=' 2.5e1x' name='b'/></XSET>", enus,
         "XSET r{SINT a=-7;DBLE b=25;}"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadBody(c.body, c.language), c.expected);
    }
}

TEST(ItemTreeXML, ReaderAcceptsPrologAndInternalEntities)
{
    // Exercises what may surround the root: comments and instructions on both sides and a document
    // type. The entity who is declared inside the document itself, so it is expanded, unlike the
    // external one in the next test.
    const std::string document =
        "<?xml version='1.0'?>\n<!-- saved -->\n<?app hint?>\n"
        "<!DOCTYPE resource_list [<!ENTITY who \"world\">]>\n"
        "<resource_list><XSET name='r'><TEXT name='t'>hello &who;</TEXT></XSET></resource_list>\n"
        "<!-- after -->\n";
    EXPECT_EQ(DumpReadable(ReadDocument(document)), "XSET r{TEXT t=hello world;}");
    // A null stream is no error; it gives a null result instead of an exception.
    EXPECT_EQ(ReadContainerFromFile(nullptr, kLanguageEnglishUS), nullptr);
}

TEST(ItemTreeXML, BadDocumentsThrowMinusFifty)
{
    // The external entity case refers to this file. It has to exist, so that the error comes from
    // the refusal of the entity and not from a file that could not be found.
    const std::string secret = ScratchPath("secret.txt");
    {
        // The temporary stream is destroyed at the end of the statement, which puts the text on
        // disk before the file is referred to.
        std::ofstream(secret) << "secret";
    }
    struct Case
    {
        char const* what;
        std::string document;
    };
    // The error after the top container shows that reading continues to the end of the document
    // even though the result is already known. The last case passes its length of 5 because the
    // text starts with a zero byte, where a plain C string would end.
    const Case cases[] = {
        {"empty", ""},
        {"not XML", "hello"},
        {"truncated", "<resource_list><XSET name='r'><SINT name='a' value='1'/>"},
        {"mismatched tags", "<resource_list><XSET name='r'></TEXT></resource_list>"},
        {"two roots", "<resource_list/><resource_list/>"},
        {"bad UTF-8", "<resource_list><XSET name='r'><TEXT name='t'>\xFF\xFE</TEXT></XSET></resource_list>"},
        {"undefined entity",
         "<resource_list><XSET name='r'><TEXT name='t'>&nope;</TEXT></XSET></resource_list>"},
        {"unquoted attribute", "<resource_list><XSET name=r/></resource_list>"},
        {"external entity",
         "<!DOCTYPE resource_list [<!ENTITY x SYSTEM \"file://" + secret +
             "\">]><resource_list><XSET name='r'><TEXT name='t'>&x;</TEXT></XSET></resource_list>"},
        {"error after the top container",
         "<resource_list><XSET name='r'/><SINT name='a' value='1'></resource_list>"},
        // Reported while the parser is being made, before it knows its reader.
        {"bad encoding in the first bytes", std::string("\0<\0\0>", 5)},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadError(c.document), -50);
    }
    std::remove(secret.c_str());
}

namespace
{

// A stream buffer that gives `room` bytes of `text` and then fails (the stream turns bad).
class FailingSource : public std::streambuf
{
public:
    // room must not exceed the length of text, since underflow uses the count of bytes given as an
    // index into it.
    FailingSource(std::string text, std::streamsize room) : fText(std::move(text)), fRoom(room) {}

protected:
    // Offers a get area of one character, so the stream has to come back here for each byte and
    // the failure falls exactly after room bytes.
    int_type underflow() override
    {
        if (fGiven >= fRoom)
        {
            // The input functions of std::istream catch this and set badbit, so the reader meets a
            // bad stream rather than this exception.
            throw std::ios_base::failure("read failed");
        }
        fChar = fText[static_cast<size_t>(fGiven++)];
        setg(&fChar, &fChar, &fChar + 1);
        // The conversion keeps a byte of 0xFF apart from the end-of-file value.
        return traits_type::to_int_type(fChar);
    }

private:
    std::string fText;
    std::streamsize fRoom;
    std::streamsize fGiven = 0;
    // The get area points at this member, so it has to live as long as the buffer does.
    char fChar = 0;
};

} // namespace

TEST(ItemTreeXML, FailingInputStreamsThrowMinusFifty)
{
    std::string document = "<resource_list><XSET name='r'>";
    // Each element is 26 bytes long, 520,000 in all, so a room of 300000 ends well inside the
    // document.
    for (int i = 0; i < 20000; ++i)
    {
        document += "<SINT name='a' value='1'/>";
    }
    document += "</XSET></resource_list>";
    // Failing at once, in the first bytes, and after many pieces of input.
    for (std::streamsize room : {0, 3, 100, 300000})
    {
        SCOPED_TRACE(room);
        // A new source for each round, since one that has failed keeps its count and would fail
        // again at once.
        FailingSource source(document, room);
        std::istream in(&source);
        try
        {
            ReadContainerFromFile(&in, kLanguageEnglishUS);
            // Reached only if the read returns normally, which would mean that a failed stream had
            // passed as the end of the input.
            ADD_FAILURE() << "no exception";
        }
        catch (int code)
        {
            EXPECT_EQ(code, -50);
        }
    }
    std::istringstream bad(document);
    bad.setstate(std::ios::badbit);
    // An empty document on a good stream gives the same code as a stream that fails.
    EXPECT_EQ(ReadError(""), -50);
    EXPECT_THROW(ReadContainerFromFile(&bad, kLanguageEnglishUS), int);
}

TEST(ItemTreeXML, HugeSizesAllocateNoMoreThanTheBound)
{
    // The sizes are the largest 32-bit signed number, 2^32, a number too long for 64 bits and the
    // smallest 32-bit signed number. None may be honoured or wrap round to a small size; just the
    // one byte from the text remains.
    for (char const* size : {"2147483647", "4294967296", "99999999999999999999", "-2147483648"})
    {
        SCOPED_TRACE(size);
        auto top =
            ReadBody(std::string("<XSET name='r'><DATA name='d' size='") + size + "'>ff</DATA></XSET>");
        EXPECT_EQ(top, "XSET r{DATA d=ff;}");
    }
    // A size the text does not back is honoured while it is small: the missing bytes are zero.
    auto set = ReadDocument(
        "<resource_list><XSET name='r'><DATA name='d' size='1000'>ff</DATA></XSET></resource_list>");
    // The cast is not checked at run time; it holds because the only item in the set is a DATA
    // element.
    auto data = boost::static_pointer_cast<RawDataItem>(set->GetNthItem(0));
    ASSERT_EQ(data->fValue->fSize, 1000u);
    EXPECT_EQ(data->fValue->fBytes[0], 0xFF);
    EXPECT_EQ(data->fValue->fBytes[999], 0);
}

TEST(ItemTreeXML, AttributeCountDoesNotDependOnHowTheBytesArrive)
{
    // Values holding '=', '>' and the other quote, end tags and a comment around the tag.
    auto document = [](unsigned count)
    {
        // The comment ahead of the tag holds "=" and ">" of its own, so a scanner that took it for
        // markup would miscount.
        std::string text = "<resource_list><!-- a=b> --><XSET name='r'></XSET><SINT";
        for (unsigned i = 0; i < count; ++i)
        {
            // Even attributes use single quotes and hold a double quote, "=" and ">". Odd ones
            // come after a tab, have blanks around the "=" and use the quotes the other way round.
            text += i % 2 == 0 ? " a" + std::to_string(i) + "='x=\">y'"
                               : "\ta" + std::to_string(i) + " = \"'>=\"";
        }
        return text + "/></resource_list>";
    };
    // Pieces of one byte split the input at every possible place, while the largest piece takes in
    // the whole document at once.
    for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(64), size_t(1) << 20})
    {
        // The highest count allowed and one more, so a miscount by a single attribute shows in one
        // of the two.
        for (unsigned count : {AttributeCounter::kMaxAttributes, AttributeCounter::kMaxAttributes + 1})
        {
            SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes, " + std::to_string(count) +
                         " attributes");
            const std::string bytes = document(count);
            // The counter carries its state from one Scan to the next, so each run needs a new one
            // and must pass the pieces in order.
            AttributeCounter counter;
            bool accepted = true;
            // Stops at the first refusal; accepted then stays false.
            for (size_t at = 0; at < bytes.size() && accepted; at += piece)
            {
                accepted = counter.Scan(bytes.data() + at, std::min(piece, bytes.size() - at));
            }
            EXPECT_EQ(accepted, count <= AttributeCounter::kMaxAttributes);
        }
    }
}

TEST(ItemTreeXML, ElementsWithThousandsOfAttributesAreRefused)
{
    // Numbers the names because XML forbids the same attribute twice in one element.
    auto attributes = [](int count, char const* value)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
        {
            text += " a" + std::to_string(i) + "='" + value + "'";
        }
        return text;
    };
    // One element with 100,000 attributes (about a megabyte): refused at once.
    EXPECT_EQ(ReadError("<resource_list><XSET name='r'><SINT name='a' value='1'" + attributes(100000, "x") +
                        "/></XSET></resource_list>"),
              -50);
    // Up to a thousand attributes are read, and what only looks like attributes (in values,
    // text, comments, sections, instructions and the document type) does not count.
    const std::string many = std::string(3000, '=');
    // The 998 generated attributes join name and value to make 1000, exactly the limit. Their own
    // values hold "=" and ">" as well.
    const std::string document =
        "<!DOCTYPE resource_list [<!ENTITY e \"" + many + "\"><!ATTLIST XSET q CDATA '" + many + "'>]>" +
        "<?pi " + many + "?><resource_list><!-- " + many + " --><XSET name='r'>" +
        "<SINT name='a' value='1'" + attributes(998, "x=y>z") + "/>" + "<TEXT name='t'>" + many +
        "<![CDATA[" + many + "]]></TEXT></XSET></resource_list>";
    auto set = ReadDocument(document);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetNumItems(), 2u);
    ASSERT_NE(set->GetNthItem(0)->GetAttributes(), nullptr);
    EXPECT_EQ(set->GetNthItem(0)->GetAttributes()->size(), 1000u);
    // The plain text and the CDATA section after it arrive as one value of 6000 characters.
    EXPECT_EQ(set->GetUStringItemValue(U("t")), U((many + many).c_str()));
    // 999 generated attributes with name and value make 1001, one more than is read.
    const std::string oneMore = "<resource_list><XSET name='r'><SINT name='a' value='1'" +
                                attributes(999, "x") + "/></XSET></resource_list>";
    EXPECT_EQ(ReadError(oneMore), -50);
}

TEST(ItemTreeXML, ZeroFilledBytesAreBoundedPerDocument)
{
    // Thousands of small elements each claiming the largest size honoured for one item: the
    // document as a whole may not make us allocate more than the bound beyond its own bytes.
    const int kItems = 3000;
    std::string body = "<resource_list><XSET name='r'>";
    for (int i = 0; i < kItems; ++i)
    {
        // Every size is one mebibyte, so honouring all of them would take about 3 GB. Even items
        // carry one byte, odd ones none.
        body += "<DATA name='d' size='1048576'>" + std::string(i % 2 == 0 ? "ff" : "") + "</DATA>";
    }
    body += "</XSET></resource_list>";
    auto set = ReadDocument(body);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetNumItems(), static_cast<unsigned long>(kItems));
    unsigned long total = 0;
    unsigned long honoured = 0;
    for (unsigned long i = 0; i < set->GetNumItems(); ++i)
    {
        auto data = boost::static_pointer_cast<RawDataItem>(set->GetNthItem(i));
        const unsigned long present = i % 2 == 0 ? 1 : 0;
        // Besides the full size, a buffer may only have the size of what the text holds; anything
        // in between would mean that a size was honoured in part.
        ASSERT_TRUE(data->fValue->fSize == present || data->fValue->fSize == 1048576u) << i;
        honoured += data->fValue->fSize == 1048576u ? 1 : 0;
        // Counts just the bytes added by zero filling: 1048575 for an honoured even item, 1048576
        // for an odd one.
        total += data->fValue->fSize - present;
        if (present == 1)
        {
            EXPECT_EQ(data->fValue->fBytes[0], 0xFF) << i;
        }
    }
    // The first sizes are honoured, up to four mebibytes in all.
    EXPECT_EQ(honoured, 4u);
    EXPECT_LE(total, 4u << 20);
    EXPECT_EQ(boost::static_pointer_cast<RawDataItem>(set->GetNthItem(3))->fValue->fSize, 1048576u);
    EXPECT_EQ(boost::static_pointer_cast<RawDataItem>(set->GetNthItem(4))->fValue->fSize, 1u);

    // Each document has its own allowance.
    EXPECT_EQ(ReadBody("<XSET name='r'><DATA name='d' size='3'>ff</DATA></XSET>"), "XSET r{DATA d=ff0000;}");
}

namespace
{

// A stream buffer that accepts `room` bytes and then fails.
class FailingBuffer : public std::streambuf
{
public:
    explicit FailingBuffer(std::streamsize room) : fRoom(room) {}

protected:
    // Called for single characters. not_eof makes sure the result cannot be taken for the
    // end-of-file value, which would report a failure.
    int_type overflow(int_type c) override
    {
        if (fRoom <= 0)
        {
            return traits_type::eof();
        }
        --fRoom;
        return traits_type::not_eof(c);
    }
    // The bytes are counted and dropped. Returning fewer than n is how a stream buffer reports a
    // short write, and std::ostream::write answers it by setting badbit.
    std::streamsize xsputn(char const*, std::streamsize n) override
    {
        std::streamsize taken = n < fRoom ? n : fRoom;
        fRoom -= taken;
        return taken;
    }

private:
    std::streamsize fRoom;
};

// Names the items 0, 1, 2 and so on, each with 28 characters of text, so the number of items sets
// how long the document gets.
boost::shared_ptr<ContainerItem> SampleTree(int items)
{
    auto top = CreateContainer(U("r"));
    for (int i = 0; i < items; ++i)
    {
        top->AddUStringItem(NumToUString(i, kDecimalFormat), U("some text to fill the output"));
    }
    return top;
}

} // namespace

TEST(ItemTreeXML, FailingStreamsMakeTheSaveFail)
{
    struct Case
    {
        char const* what;
        std::streamsize room;
        int items;
    };
    // Failing at once, inside the first buffer of the writer, and after many buffers.
    const Case cases[] = {{"no room", 0, 1}, {"short", 100, 5}, {"late", 50000, 5000}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        FailingBuffer buffer(c.room);
        std::ostream out(&buffer);
        auto top = SampleTree(c.items);
        EXPECT_THROW(top->WriteToFile(&out), int);
    }

    // On Linux this device opens normally but refuses written data for lack of space. Where it
    // cannot be opened, the check is left out.
    std::ofstream full("/dev/full");
    if (full.is_open())
    {
        auto top = SampleTree(3);
        try
        {
            // Three items fit into the buffer of the file stream, so the error appears only when
            // that buffer is flushed. The save has to flush and look at the stream again before it
            // can report success.
            top->WriteToFile(&full);
            ADD_FAILURE() << "writing to a full device succeeded";
        }
        catch (int code)
        {
            EXPECT_EQ(code, -50);
        }
    }

    std::ostringstream broken;
    // The stream is bad before the save starts, so the failure must be noticed even though no
    // write of this save caused it.
    broken.setstate(std::ios::badbit);
    EXPECT_THROW(SampleTree(1)->WriteToFile(&broken), int);

    // A good stream and a null one do not throw.
    std::ostringstream good;
    EXPECT_NO_THROW(SampleTree(1000)->WriteToFile(&good));
    // "XSET r{" is seven characters long; they show that the saved text reads back as the set r.
    EXPECT_EQ(DumpReadable(ReadDocument(good.str())).substr(0, 7), "XSET r{");
    EXPECT_NO_THROW(SampleTree(1)->WriteToFile(nullptr));
}

// The flags may be cleared only once the stream has taken the whole document. Clearing them item
// by item while writing would lose the record of unsaved changes when the stream fails later.
TEST(ItemTreeXML, FailedSaveKeepsTheChangedFlags)
{
    struct Case
    {
        char const* what;
        std::streamsize room;
    };
    // The stream failing before anything is taken, inside the writer's first buffer, and when
    // the last buffer is pushed out (every item is written by then). A negative room counts
    // back from the end of the document.
    const Case cases[] = {{"no room", 0}, {"short", 100}, {"at the end", -10}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto top = SampleTree(400);
        auto inner = top->AddContainerItem(U("inner"));
        auto text = inner->AddUStringItem(U("t"), U("old"));
        std::ostringstream first;
        // This save puts the flags into a known cleared state and gives the length used for the
        // case with a negative room.
        top->WriteToFile(&first);
        ASSERT_FALSE(top->HasChanged());

        // One change lies deep in the tree and one at the top. The new text is as long as the old,
        // and the added item makes the next document 40 bytes longer.
        text->Set(U("new"));
        top->AddDoubleItem(U("added"), 1.5);
        const std::streamsize size = static_cast<std::streamsize>(first.str().size());
        // Based on the length of the first document, so room -10 ends 50 bytes before the end of
        // the longer second one.
        FailingBuffer buffer(c.room >= 0 ? c.room : size + c.room);
        std::ostream out(&buffer);
        EXPECT_THROW(top->WriteToFile(&out), int);
        EXPECT_TRUE(top->HasChanged());
        EXPECT_TRUE(inner->HasChanged());
        EXPECT_TRUE(text->HasChanged());

        // A good save afterwards clears every flag.
        std::ostringstream good;
        top->WriteToFile(&good);
        EXPECT_FALSE(top->HasChanged());
        EXPECT_FALSE(inner->HasChanged());
        EXPECT_FALSE(text->HasChanged());
    }
}

// Has a separate XML parser judge the output, built from texts that need escaping or replacing, so
// the writer is not tested against this library's reader alone.
TEST(ItemTreeXML, WrittenDocumentsPassXmllint)
{
    auto top = CreateContainer(U("r \"&<>'"));
    top->fComment = U("-- a comment -- that ends in a hyphen -");
    UString odd = U("controls \x01\x02\x1F, a lone surrogate ");
    // A low surrogate with no high one before it, appended as a 16-bit unit because UTF-8 has no
    // valid form for it.
    odd.append(static_cast<unsigned short>(0xDC00));
    odd.append(U(", U+FFFE \xEF\xBF\xBE and ]]> and \xF0\x9F\x8E\xB5"));
    auto text = top->AddUStringItem(U("odd\x01name"), odd);
    text->AddAttribute(U("bad attribute"), U("x"));
    text->AddAttribute(U("xml:lang"), U("en\x02"));
    text->fComment = U("x--");
    auto inner = top->AddContainerItem(U("inner"));
    // 33 bytes make two full lines of hex and a third with a single byte.
    unsigned char bytes[33] = {};
    inner->AddItem(CreateRawData(U("d"), boost::make_shared<RawDataBuffer>(bytes, 33)));
    inner->AddItem(CreateOSType(U("o"), ItemCode("<&\"\x01")));

    const std::string path = ScratchPath("lint.xml");
    {
        // The block closes the file, so its last bytes are on disk before xmllint opens it.
        std::ofstream out(path);
        top->WriteToFile(&out);
    }
    // The result is 0 only if xmllint was found, ran and accepted the document, so the tool has to
    // be on the path. The quotes allow for blanks in the path.
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
    std::ifstream in(path);
    auto read = ReadContainerFromFile(&in, kLanguageEnglishUS);
    ASSERT_NE(read, nullptr);
    // The text item and the inner set; the invalid attribute name and the replaced characters cost
    // no item.
    EXPECT_EQ(read->GetNumItems(), 2u);
    std::remove(path.c_str());
}
