// The item-tree reader (libxml2's SAX2 interface) reads every document as the rules of the pull
// reader give it: a reference reader built here on the pull reader (Parser) with those rules
// reads the same documents, hand-made ones with every odd construct and generated ones, and
// both trees (items, values, attributes, order) or both failures must agree.
#include "ItemTreeTestKit.h"
#include "XML/XMLParser.h"
#include "XML/XMLSerializable.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/TextHelpers.h"

using namespace Zorbine;
using namespace itemtreetest;

namespace
{

using testsupport::U;

// The rules of the item-tree reader, on the pull reader.
class ReferenceReader
{
public:
    ReferenceReader(Parser& parser, unsigned long language) : fParser(parser), fLanguage(language) {}

    // Fills container from the elements below the parser's current one and calls itself through
    // MakeItem for nested containers. DownToChild moves the parser down, so UpToParent has to run
    // on the three early exits as well as at the end of the loop; otherwise the next DownToChild
    // would start from the wrong element.
    void ReadChildren(ContainerItem& container)
    {
        // The item this call added last, or null if the element before was left out for its
        // language. It is local to one call, so a translation inside a grouping element cannot
        // replace an item outside it.
        boost::shared_ptr<Item> previous;
        while (fParser.DownToChild())
        {
            const std::string localName = fParser.CurrentLocalName();
            std::unique_ptr<std::vector<AttributePair>> attributes(new std::vector<AttributePair>);
            fParser.ReadAllAttributes(*attributes);
            UString found;
            // An element without a lang attribute counts as English.
            unsigned long language = kLanguageEnglishUS;
            if (FindAttributeInList(*attributes, U("lang"), found))
            {
                language = UStringToOSType(found);
            }
            // An element for another platform is skipped with everything below it. It leaves
            // previous alone, so a translation that follows it can still replace the item before
            // it.
            if (FindAttributeInList(*attributes, U("platform"), found) &&
                UStringToOSType(found) != ItemCode("MacX"))
            {
                fParser.UpToParent();
                continue;
            }
            UString name;
            // An element without a name adds no level, even if its type is known: its children go
            // straight into the same container.
            if (!FindAttributeInList(*attributes, U("name"), name))
            {
                ReadChildren(container);
                fParser.UpToParent();
                continue;
            }
            // Only the first four characters of the local name decide the type, so a namespace
            // prefix plays no part. A shorter name leaves 0, which ends in MakeItem's default
            // case.
            unsigned long type = 0;
            if (localName.size() >= 4)
            {
                type = ItemCode({localName[0], localName[1], localName[2], localName[3], 0});
            }
            // Has to run before the attributes are moved into the item and before the children are
            // read, because MakeItem looks up value and size in the list and may read the
            // element's text from the parser.
            boost::shared_ptr<Item> item = MakeItem(type, name, *attributes);
            if (item == nullptr)
            {
                ReadChildren(container);
                fParser.UpToParent();
                continue;
            }
            item->AdoptAttributes(std::move(attributes));
            // Elements nested in a value item become its neighbours, not its children. They are
            // added before the item itself: <SINT name='a'><SINT name='b'/></SINT> gives b, then
            // a.
            ReadChildren(container);
            // A translation replaces the item directly before it if name and type match. With frfr
            // requested, TEXT t 'one' followed by TEXT t lang='frfr' 'un' leaves only 'un'.
            // English items replace nothing, so English duplicates all stay.
            if (language == fLanguage && language != kLanguageEnglishUS && previous != nullptr &&
                previous->GetName() == item->GetName() && previous->GetType() == item->GetType())
            {
                container.RemoveItem(previous);
            }
            // Cleared even if the new item is then left out, so a third language in between breaks
            // the link: for English t, dede t, frfr t, a frfr reading keeps both the English and
            // the French item.
            previous.reset();
            if (language == kLanguageEnglishUS || language == fLanguage)
            {
                container.AddItem(item);
                previous = item;
            }
            fParser.UpToParent();
        }
        container.ClearChanged();
    }

private:
    // Builds the item for the parser's current element, or returns null for an unknown type, which
    // ReadChildren then treats like a nameless grouping element.
    boost::shared_ptr<Item> MakeItem(unsigned long type, UString const& name,
                                     std::vector<AttributePair> const& attributes)
    {
        UString value;
        const bool hasValue = FindAttributeInList(attributes, U("value"), value);
        switch (type)
        {
        case Item::kSInt32Type:
            return CreateSInt32(name, hasValue ? UStringToNum(value, kDecimalFormat) : 0);
        case Item::kDoubleType:
            return CreateDouble(name, hasValue ? UStringToDouble(value) : 0.0);
        case Item::kOSTypeType:
            return CreateOSType(name, UStringToOSType(value));
        case Item::kUStringType:
            // The value attribute wins over the element's text, which is read only when there is
            // no such attribute.
            return CreateUString(name, hasValue ? value : fParser.ReadText());
        case Item::kRawDataType:
        {
            UString sizeText;
            // Without a size attribute the size is 0, so the item holds no bytes whatever its text
            // says.
            const long size = FindAttributeInList(attributes, U("size"), sizeText)
                                  ? UStringToNum(sizeText, kDecimalFormat)
                                  : 0;
            const UString text = fParser.ReadText();
            unsigned long digits = 0;
            for (unsigned short unit : text)
            {
                // Only the low byte of a unit is looked at. U+0141 therefore counts as the digit
                // 'A', while U+0101 becomes 0x01 and is passed over like white space.
                const unsigned char c = static_cast<unsigned char>(unit);
                digits += (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ? 1 : 0;
            }
            // Two digits make a byte and an odd one at the end is not counted: '0a1' has three
            // digits and gives one byte.
            const unsigned long present = digits / 2;
            unsigned long count = static_cast<unsigned long>(size);
            // A negative size stands for as many bytes as the text has digits for.
            if (size < 0)
            {
                count = present;
            }
            else if (count > present)
            {
                // A size beyond the digits present is kept only up to 1048576 bytes for one item
                // and 4194304 surplus bytes for the whole reader; past either limit the digits
                // decide. With '0a 1b', size 4 stays 4 and adds 2 to fUnbacked, while size
                // 99999999 falls back to 2.
                if (count > (1UL << 20) || count - present > (4UL << 20) - fUnbacked)
                {
                    count = present;
                }
                else
                {
                    fUnbacked += count - present;
                }
            }
            auto buffer = boost::make_shared<RawDataBuffer>(count);
            UStringToRawData(text, buffer->fBytes.get(), count);
            return CreateRawData(name, buffer);
        }
        case Item::kContainerType:
        {
            // The children go into the new set through a ReadChildren call of its own, so they do
            // not end up in the container around it.
            auto set = CreateContainer(name);
            ReadChildren(*set);
            return set;
        }
        default:
            return boost::shared_ptr<Item>();
        }
    }

    Parser& fParser;
    unsigned long fLanguage;
    // Bytes granted so far beyond what the texts had digits for, summed over all raw data items of
    // this reader. It stays at or below 4UL << 20, so the subtraction in MakeItem cannot wrap
    // around.
    unsigned long fUnbacked = 0;
};

// Everything about an item: type, name, value, extra attributes, children.
std::string DumpExact(boost::shared_ptr<Item> const& item)
{
    return itemtreetest::Dump(item, DumpForm::kExact);
}

// Gives the dump of the first item under the root, or the thrown code as text, so that two
// failures compare like two trees. Later items beside the first one do not show in the result.
std::string ReadWithReference(std::string const& document, unsigned long language)
{
    try
    {
        std::istringstream in(document);
        Parser parser(in, 0);
        ContainerItem top{UString()};
        ReferenceReader(parser, language).ReadChildren(top);
        return DumpExact(ContainerFromItem(top.GetNthItem(0)));
    }
    catch (int code)
    {
        return "error " + std::to_string(code);
    }
}

// The same wrapper around the reader under test: same kind of stream, same dump and same error
// text, so a difference in the strings comes from the readers.
std::string Read(std::string const& document, unsigned long language)
{
    try
    {
        std::istringstream in(document);
        return DumpExact(ReadContainerFromFile(&in, language));
    }
    catch (int code)
    {
        return "error " + std::to_string(code);
    }
}

// Reads the document once in English and once in French, since the rule that a translation
// replaces the item before it has no effect in English. The message shows at most 2000 characters
// of each text, so a difference further in has to be looked for in the full strings.
void ExpectSameReading(std::string const& document)
{
    for (unsigned long language : {kLanguageEnglishUS, ItemCode("frfr")})
    {
        const std::string expected = ReadWithReference(document, language);
        const std::string read = Read(document, language);
        if (read != expected)
        {
            ADD_FAILURE() << "document: " << document.substr(0, 2000)
                          << "\n  read:     " << read.substr(0, 2000)
                          << "\n  expected: " << expected.substr(0, 2000);
            return;
        }
    }
}

// Content of an element from pieces that each exercise a rule: items of every type with and
// without their attributes, grouping and unknown elements, text, CDATA (empty ones too), white
// space, comments, instructions, entities and character references, foreign languages and
// platforms, namespaces.
std::string Content(Sequence& r, int depth)
{
    // 'a' is listed twice to make neighbours of the same name more frequent, which the replacement
    // of translations depends on.
    static char const* const kNames[] = {"a", "b", "a", "item", "\xC3\xA9", "x y", ""};
    static char const* const kValues[] = {"1",          "-7",    " 42",    "+3",       "0x10",
                                          "2147483648", "1.5",   "-0.25",  "1e3",      "inf",
                                          "nan",        "abc",   "",       "\xC3\xA9", "1.",
                                          ".5",         "0012",  "1.5e-3", "abcd",     "\xC3\xA9t\xC3\xA9",
                                          "&amp;",      "&#x41;"};
    // The entities e, blank and mixed are declared in kProlog, so generated content has to follow
    // it. The literal with \xC4\x81 is split before the 1 because a hex escape would otherwise
    // take that digit in.
    static char const* const kTexts[] = {"text",
                                         " ",
                                         "  ",
                                         "\n\t",
                                         "XML_SPACE_ENCODE",
                                         "a &amp; b",
                                         "&e;",
                                         "&#32;",
                                         "\xC3\xA9",
                                         "ab",
                                         "0a1",
                                         "ff 00\n 7",
                                         "\xC4\x81"
                                         "1",
                                         "&lt;x&gt;",
                                         "&blank;",
                                         "&mixed;"};
    static char const* const kTypes[] = {"SINT", "DBLE", "OSTY", "TEXT",  "DATA",
                                         "XSET", "XSET", "GRUP", "p:SINT"};
    // If p:SINT draws the xmlns:p entry, the declaration stands twice in one tag. XML forbids
    // that, so such a document compares how the readers fail.
    static char const* const kExtras[] = {"",
                                          " lang='frfr'",
                                          " lang='enus'",
                                          " lang='dede'",
                                          " platform='MacX'",
                                          " platform='Win '",
                                          " note='n'",
                                          " xmlns:p='urn:p'",
                                          " xml:space='preserve'",
                                          " size='3'",
                                          " size='-1'",
                                          " size='99999999'"};
    std::string out;
    // Zero to six pieces down to depth 3 and zero to two below it, which keeps the documents from
    // growing out of hand.
    const size_t pieces = r.Below(depth > 3 ? 3 : 7);
    for (size_t i = 0; i < pieces; ++i)
    {
        switch (r.Below(10))
        {
        case 0:
            out += r.Pick(kTexts);
            break;
        case 1:
            // One section in three is empty. Inside CDATA entities are not expanded, so '&e;'
            // stays these three characters.
            out += std::string("<![CDATA[") + (r.Below(3) == 0 ? "" : r.Pick(kTexts)) + "]]>";
            break;
        case 2:
            out += r.Below(2) == 0 ? "<!-- c -->" : "<?pi data?>";
            break;
        case 3:
            out += std::string("\n") + std::string(r.Below(4), '\t');
            break;
        default:
        {
            const std::string type = r.Pick(kTypes);
            std::string element = "<" + type;
            // The prefix is declared on the element itself, so it is bound wherever the element
            // lands.
            if (type.compare(0, 2, "p:") == 0)
            {
                element += " xmlns:p='urn:p'";
            }
            // One element in eight gets no name and so exercises the grouping rule.
            if (r.Below(8) != 0)
            {
                element += std::string(" name='") + r.Pick(kNames) + "'";
            }
            if (r.Below(2) == 0)
            {
                element += std::string(" value='") + r.Pick(kValues) + "'";
            }
            element += r.Pick(kExtras);
            // Elements with content stop at depth 5, which ends the recursion; above that, two in
            // three have content.
            if (depth < 5 && r.Below(3) != 0)
            {
                out += element + ">" + Content(r, depth + 1) + "</" + type + ">";
            }
            else
            {
                out += element + "/>";
            }
        }
        }
    }
    return out;
}

// The mixed entity brings an element along with its text, so items can come out of an expansion.
// The ATTLIST gives SINT a default attribute that stands in no tag, and the exact dump shows
// whether both readers treat it alike.
const std::string kProlog = "<?xml version='1.0'?><!DOCTYPE resource_list [<!ENTITY e 'ent'>"
                            "<!ENTITY blank ' '><!ENTITY mixed 'a<SINT name=\"m\" value=\"5\"/>b'>"
                            "<!ATTLIST SINT d CDATA 'defaulted'>]>";

} // namespace

TEST(ItemTreeReading, HandMadeDocumentsReadAsThePullReaderRulesGive)
{
    const char* const bodies[] = {
        "<XSET name='r'><TEXT name='t'>ab<!--c-->cd</TEXT></XSET>",
        "<XSET name='r'><TEXT name='t'>ab<![CDATA[x]]>  <![CDATA[y]]></TEXT></XSET>",
        "<XSET name='r'><TEXT name='t'>  </TEXT><TEXT name='u'>  x </TEXT></XSET>",
        "<XSET name='r'><![CDATA[]]><SINT name='a' value='1'/></XSET>",
        "<XSET name='r'>junk<SINT name='a' value='1'/></XSET>",
        "<XSET name='r'><TEXT name='t'>a<SINT name='in' value='2'/>b<SINT name='after' "
        "value='3'/></TEXT></XSET>",
        "<XSET name='r'><GRUP><SINT name='g' value='1'/></GRUP><NONE name='n'><SINT name='h' "
        "value='2'/></NONE></XSET>",
        "<XSET name='r'><TEXT name='t'>one</TEXT><TEXT name='t' lang='frfr'>un</TEXT><TEXT name='t' "
        "lang='dede'>eins</TEXT></XSET>",
        "<XSET name='r'><SINT name='a' value='1' platform='Win '/><SINT name='b' value='1' "
        "platform='MacX'/></XSET>",
        "<XSET name='r'><TEXT name='t'>&mixed;</TEXT><TEXT name='e'>x&e;y&blank;</TEXT></XSET>",
        "<XSET name='r' xmlns='urn:d' xmlns:q='urn:q'><q:SINT name='a' q:value='3' value='4'/></XSET>",
        "<XSET name='r'><SINT name='a' xml:id='1bad' value='1'/></XSET>",
        "<XSET name='r'><SINT name='a' xml:id='good' value='1'/></XSET>",
        "<XSET name='r'><DATA name='d' size='4'>0a\xC4\x81 1b</DATA><DATA name='e'>f</DATA></XSET>",
        "<XSET name='r'><DBLE name='d' value=' 1.5'/><DBLE name='e' value='0x1p3'/><DBLE name='f' "
        "value='1e400'/><DBLE name='g' value='-0'/><DBLE name='h' value='4.9e-324'/></XSET>",
        "<XSET name='r'><OSTY name='o' value='\xC3\xA9t\xC3\xA9'/><OSTY name='p'/></XSET>",
        "<XSET name='r'><TEXT name='t'><![CDATA[XML_SPACE_ENCODE]]></TEXT><TEXT "
        "name='u'>XML_SPACE_ENCODE<!--x--></TEXT></XSET>",
        "<XSET name='r'><XSET name='s'/>tail</XSET><SINT name='outside' value='1'/>",
        "<!-- before --><XSET name='r'><?pi?></XSET><!-- after -->",
        "<XSET name='r'><SINT name='a' value='1'></XSET>",
        "<XSET name='r'><TEXT name='t'>&undefined;</TEXT></XSET>",
        "",
    };
    for (char const* body : bodies)
    {
        SCOPED_TRACE(body);
        // Each body is read with and without the prolog. Without it e, blank and mixed are
        // undeclared, so the body that uses them tests an error instead of a tree.
        ExpectSameReading(kProlog + "<resource_list>" + body + "</resource_list>");
        ExpectSameReading(std::string("<resource_list>") + body + "</resource_list>");
    }
    ExpectSameReading("not a document");
    ExpectSameReading("");
}

TEST(ItemTreeReading, GeneratedDocumentsReadAsThePullReaderRulesGive)
{
    // One sequence runs through all the documents, so a failure comes back on the next run. Any
    // change to the tables in Content or to the order of its draws changes the documents that
    // follow.
    Sequence r{20261214};
    for (int i = 0; i < 1500; ++i)
    {
        const std::string body = Content(r, 0);
        ExpectSameReading(kProlog + "<resource_list><XSET name='r'>" + body + "</XSET></resource_list>");
        // A mismatch is a non-fatal failure, so the loop has to look for it and stop, or it might
        // report many more documents.
        if (HasFailure())
        {
            break;
        }
    }
}

TEST(ItemTreeReading, DocumentsLargerThanOnePieceOfInput)
{
    // Texts, white space and elements across the boundaries of the pieces the document is
    // parsed in, and a big container whose lookups need its name index.
    for (size_t pad : {65000UL, 65530UL, 65536UL, 131070UL})
    {
        SCOPED_TRACE(pad);
        std::string body = "<XSET name='r'>";
        // 48 characters of tags come before this text. With pad 65530 it crosses offset 65536
        // itself; with pad 65000 it ends before that offset and the blanks of 'ws' cross it.
        body += "<TEXT name='long'>" + std::string(pad, 'x') + "</TEXT>";
        body += std::string(pad % 7 + 3, ' ');
        body += "<TEXT name='ws'>" + std::string(pad, ' ') + "</TEXT>";
        // The only character that is not blank stands in the middle, so this text cannot be judged
        // to be white space from its first half.
        body +=
            "<TEXT name='mixed'>" + std::string(pad / 2, ' ') + "y" + std::string(pad / 2, ' ') + "</TEXT>";
        // Gives 3000 items under 1000 names, three for each: n5 gets the values 5, 1005 and 2005.
        for (int i = 0; i < 3000; ++i)
        {
            body += "\n\t<SINT name='n" + std::to_string(i % 1000) + "' value='" + std::to_string(i) + "'/>";
        }
        body += "</XSET>";
        const std::string document = "<resource_list>" + body + "</resource_list>";
        ExpectSameReading(document);
        std::istringstream in(document);
        auto set = ReadContainerFromFile(&in, kLanguageEnglishUS);
        ASSERT_NE(set, nullptr);
        for (int i = 0; i < 1000; ++i)
        {
            auto item = boost::dynamic_pointer_cast<SInt32Item>(
                set->GetItem(Item::kSInt32Type, U("n" + std::to_string(i))));
            ASSERT_NE(item, nullptr) << i;
            // Of several items with the same type and name the lookup has to give the last one,
            // which for n5 is 2005.
            EXPECT_EQ(item->fValue, 2000 + i);
        }
        EXPECT_EQ(set->GetUStringItemValue(U("long")).length(), pad);
    }
}
