/*
 * Reads XML from a std::istream in two ways, both on libxml2. Parser pulls one node at a time from
 * an xmlTextReader; DocumentReader pushes pieces of 64 KB through SAX2 callbacks into a queue of
 * nodes and walks that. Both are driven alike: DownToChild enters the next child, ReadText
 * collects text, UpToParent leaves, and fPending keeps a node met too early for the next call.
 * Input passes AttributeCounter before libxml2 gets it. Problems met inside libxml2's callbacks
 * are noted in a ReadProblem and thrown as -50 once control is back in the reader.
 */
#include "XML/XMLParser.h"

#include "Base/Log.h"
#include "Unicode/UnicodeCodec.h"

#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <array>
#include <cstring>
#include <istream>
#include <mutex>
#include <stdexcept>

namespace Zorbine
{
namespace
{

// External entities and external DTDs are never loaded for our documents: a file must not be
// able to pull other files of the machine (or the network) into a tree. The loader is shared by
// the whole process, so it refuses only while one of our parsers is working on this thread and
// otherwise hands over to the loader that was installed before.
thread_local ReadProblem* tActiveProblem = nullptr;
xmlExternalEntityLoader gPreviousLoader = nullptr;

// Marks this thread as parsing for one scope. The former pointer is put back rather than cleared,
// so a parse that runs inside another on the same thread leaves the outer one still marked.
struct ActiveParser
{
    explicit ActiveParser(ReadProblem* p) : fSaved(tActiveProblem) { tActiveProblem = p; }
    ~ActiveParser() { tActiveProblem = fSaved; }
    ReadProblem* fSaved;
};

// A second run would fetch our own loader as the previous one, and handing over to it would then
// call itself without end; call_once prevents that. The lambda must stay free of captures to
// convert to a C function pointer, so it reaches its state through the two namespace variables.
void InstallLoader()
{
    static std::once_flag sLoaderInstalled;
    std::call_once(sLoaderInstalled,
                   []
                   {
                       xmlInitParser();
                       gPreviousLoader = xmlGetExternalEntityLoader();
                       xmlSetExternalEntityLoader(
                           [](char const* url, char const* id, xmlParserCtxtPtr context) -> xmlParserInputPtr
                           {
                               if (tActiveProblem != nullptr)
                               {
                                   tActiveProblem->Record(2, 0);
                                   return nullptr;
                               }
                               return gPreviousLoader != nullptr ? gPreviousLoader(url, id, context)
                                                                 : nullptr;
                           });
                   });
}

// Maps libxml2's null strings (no namespace, no prefix) to an empty one, so callers can use strlen
// or build a std::string without a test.
char const* C(xmlChar const* s)
{
    return s != nullptr ? reinterpret_cast<char const*>(s) : "";
}

// The qualified call reaches the string_view function; inside this namespace the plain name would
// find this one first. The bytes must not be null, which callers ensure by going through C.
void AssignUTF8(UString& target, char const* bytes)
{
    Zorbine::AssignUTF8(target, std::string_view(bytes));
}

UString TextFromUTF8(std::string const& bytes)
{
    UString text;
    Zorbine::AssignUTF8(text, std::string_view(bytes));
    return text;
}

} // namespace

// Replaces the target with the text. OR-ing the bytes leaves the top bit set when at least one is
// not ASCII: 0x61 and 0xC3 give 0xE3, so that text goes to UString's own decoder. Pure ASCII has
// the same values in UTF-16 and is only widened.
void AssignUTF8(UString& target, std::string_view bytes)
{
    // Checked first and widened in a second loop: both run over whole words.
    unsigned char any = 0;
    for (char c : bytes)
    {
        any |= static_cast<unsigned char>(c);
    }
    if (any >= 0x80)
    {
        target.assign(std::string(bytes), UString::kUTF8Encoding);
        return;
    }
    const size_t length = bytes.size();
    target.resize(length);
    if (length != 0)
    {
        // The address of the first unit is taken only when there is one; for empty input the
        // resize has done everything.
        unsigned short* units = &target[0];
        for (size_t i = 0; i < length; ++i)
        {
            units[i] = static_cast<unsigned char>(bytes[i]);
        }
    }
}

void AppendUTF8(UTF16String& target, std::string_view bytes)
{
    unsigned char any = 0;
    for (char c : bytes)
    {
        any |= static_cast<unsigned char>(c);
    }
    if (any >= 0x80)
    {
        // As UString reads UTF-8: encoded surrogates pass, ill-formed input ends the text.
        Unicode::AppendUtf8AsUtf16(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size(), target,
                                   Unicode::EncodedSurrogates::kAllow);
        return;
    }
    // The old size is where the new units start: with 3 units held and 2 bytes added, positions 3
    // and 4 are written and 0 to 2 stay.
    const size_t at = target.size();
    target.resize(at + bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        target[at + i] = static_cast<unsigned char>(bytes[i]);
    }
}

// A kind of -1 means no problem so far. The others are those ParserCallbacks::Error assigns: 2
// error, 3 warning, 4 validity warning, 5 validity error. Each of them, a warning included, makes
// Check and CheckProblem refuse the document.
void ReadProblem::Record(int kind, int line)
{
    // Keep the first problem: it is the one that explains the rest.
    if (fKind == -1)
    {
        fKind = kind;
        fLine = line;
    }
}

namespace
{

// The characters of a start tag outside quoted values that the counter acts on.
constexpr std::array<bool, 256> MakeTagMarks()
{
    std::array<bool, 256> marks{};
    marks['"'] = marks['\''] = marks['='] = marks['>'] = true;
    return marks;
}
// Index it with an unsigned char: a plain char may be negative for bytes from 0x80 up.
constexpr std::array<bool, 256> kTagMark = MakeTagMarks();

} // namespace

// Follows the raw bytes with just enough grammar to know when it is inside a start tag, and counts
// the '=' outside quotes there. The state lives in members, so a tag may be cut anywhere between
// two calls. A tag with b="1=2" and c=">" counts 2, since what stands in quotes is skipped. False
// means the limit was passed, true that reading may go on.
bool AttributeCounter::Scan(char const* bytes, size_t length)
{
    char const* p = bytes;
    char const* const end = bytes + length;
    while (p < end)
    {
        switch (fState)
        {
        case kContent:
        {
            // Text up to the next markup, skipped in one go.
            char const* markup = static_cast<char const*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
            if (markup == nullptr)
            {
                return true;
            }
            p = markup + 1;
            fState = kMarkup;
            break;
        }
        // The byte after '<' decides the kind of markup. The count, quote and previous bytes are
        // reset here because the states that follow share them; leftovers from the last tag would
        // add to this one.
        case kMarkup:
        {
            const char c = *p++;
            fState = c == '!' ? kMarkupBang : c == '?' ? kInstruction : c == '/' ? kOtherTag : kStartTag;
            fCount = 0;
            fQuote = 0;
            fPrevious = fBeforePrevious = 0;
            break;
        }
        // One byte is enough to tell a comment or a CDATA section from a declaration. It is not
        // stored in fPrevious, so the first dash of a comment's opening cannot count towards its
        // closing pair.
        case kMarkupBang:
        {
            const char c = *p++;
            fState = c == '-' ? kComment : c == '[' ? kCData : kDeclaration;
            fBrackets = 0;
            break;
        }
        case kStartTag:
            // Outside quotes the loop jumps to the next marked character, inside them to the
            // closing quote; its own ++p then steps over the character found.
            for (; p < end && fState == kStartTag; ++p)
            {
                if (fQuote == 0)
                {
                    // Names and blanks between the characters that matter, skipped in one go.
                    while (p < end && !kTagMark[static_cast<unsigned char>(*p)])
                    {
                        ++p;
                    }
                    if (p == end)
                    {
                        return true;
                    }
                }
                const char c = *p;
                if (fQuote != 0)
                {
                    // The rest of a quoted value, skipped in one go.
                    char const* close =
                        static_cast<char const*>(std::memchr(p, fQuote, static_cast<size_t>(end - p)));
                    if (close == nullptr)
                    {
                        // No closing quote in this piece: fQuote stays set, and the next call goes
                        // on looking for the same quote character.
                        return true;
                    }
                    p = close;
                    fQuote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    fQuote = c;
                }
                else if (c == '=' && ++fCount > kMaxAttributes)
                {
                    // Exactly kMaxAttributes still pass; the first one beyond ends the scan, and
                    // both callers then refuse the document.
                    return false;
                }
                else if (c == '>')
                {
                    fState = kContent;
                }
            }
            break;
        case kOtherTag:
        {
            char const* close = static_cast<char const*>(std::memchr(p, '>', static_cast<size_t>(end - p)));
            if (close == nullptr)
            {
                return true;
            }
            p = close + 1;
            fState = kContent;
            break;
        }
        case kComment:
        case kCData:
        case kInstruction:
        {
            // The closing sequence may be split between two pieces, so the last two bytes are
            // remembered in members instead of being looked up behind p.
            const char c = *p++;
            if (c == '>' && ((fState == kComment && fPrevious == '-' && fBeforePrevious == '-') ||
                             (fState == kCData && fPrevious == ']' && fBeforePrevious == ']') ||
                             (fState == kInstruction && fPrevious == '?')))
            {
                fState = kContent;
            }
            fBeforePrevious = fPrevious;
            fPrevious = c;
            break;
        }
        // A '>' ends a declaration only outside quotes and brackets: a document type with an
        // internal subset holds further declarations, each with its own '>', between '[' and ']'.
        case kDeclaration:
        {
            const char c = *p++;
            if (fQuote != 0)
            {
                fQuote = c == fQuote ? 0 : fQuote;
            }
            else if (c == '"' || c == '\'')
            {
                fQuote = c;
            }
            else if (c == '[')
            {
                ++fBrackets;
            }
            else if (c == ']')
            {
                --fBrackets;
            }
            else if (c == '>' && fBrackets <= 0)
            {
                fState = kContent;
            }
            break;
        }
        }
    }
    return true;
}

struct ParserCallbacks
{
    // To libxml2 a positive count is data, 0 the end and -1 an error. A last, short read leaves
    // the stream failed but not bad, so its bytes are returned now and the next call answers 0.
    static int Read(void* context, char* buffer, int length)
    {
        Parser* parser = static_cast<Parser*>(context);
        std::istream* stream = parser->fStream;
        if (length <= 0 || !*stream)
        {
            return stream->bad() ? -1 : 0;
        }
        stream->read(buffer, length);
        if (stream->bad())
        {
            return -1;
        }
        const int count = static_cast<int>(stream->gcount());
        // Scanned before it is returned, so the piece that passes the limit is never parsed. The
        // problem is recorded besides the -1, so that Check has a kind to log.
        if (!parser->fCounter.Scan(buffer, static_cast<size_t>(count)))
        {
            Log("Zorbine: an element has more than %u attributes; document refused\n",
                AttributeCounter::kMaxAttributes);
            parser->RecordError(2, 0);
            return -1;
        }
        return count;
    }

    // The stream belongs to the caller and is only borrowed, so there is nothing to close.
    static int Close(void*) { return 0; }

    // Turns libxml2's severity into the kinds of ReadProblem, with 2 for a value not listed. It
    // only records; Check throws later, outside libxml2's frames.
    static void Error(void* arg, char const*, xmlParserSeverities severity, xmlTextReaderLocatorPtr locator)
    {
        int kind = 2;
        switch (severity)
        {
        case XML_PARSER_SEVERITY_ERROR:
            kind = 2;
            break;
        case XML_PARSER_SEVERITY_WARNING:
            kind = 3;
            break;
        case XML_PARSER_SEVERITY_VALIDITY_WARNING:
            kind = 4;
            break;
        case XML_PARSER_SEVERITY_VALIDITY_ERROR:
            kind = 5;
            break;
        }
        static_cast<Parser*>(arg)->RecordError(
            kind, locator != nullptr ? xmlTextReaderLocatorLineNumber(locator) : 0);
    }
};

// The loader is installed and the thread marked before the reader is made, since making it may
// already read from the stream. NOENT puts the content of entities in place of their references,
// NONET forbids network access, and validation against the document type is added on request.
Parser::Parser(std::istream& stream, Validate validate) : fStream(&stream)
{
    InstallLoader();

    int options = XML_PARSE_NOENT | XML_PARSE_NONET;
    if (validate != 0)
    {
        options |= XML_PARSE_DTDVALID;
    }
    ActiveParser active(&fProblem);
    fReader = xmlReaderForIO(ParserCallbacks::Read, ParserCallbacks::Close, this, nullptr, nullptr, options);
    if (fReader == nullptr)
    {
        Log("Zorbine::Parser: cannot create the reader\n");
        // The destructor does not run for a constructor that throws, but no reader exists here, so
        // nothing is left to free.
        throw -50;
    }
    xmlTextReaderSetErrorHandler(fReader, ParserCallbacks::Error, this);
}

Parser::~Parser()
{
    xmlFreeTextReader(fReader);
}

void Parser::RecordError(int kind, int line)
{
    fProblem.Record(kind, line);
}

// Throws when libxml2 returned -1 or a callback has recorded something, even if the call itself
// succeeded. Nothing here clears the record, so later checks of the same reader throw again.
void Parser::Check(int result)
{
    if (result == -1 || fProblem.fKind != -1)
    {
        Log("Zorbine: XML read error %d at line %d\n", fProblem.fKind, fProblem.fLine);
        throw -50;
    }
}

// Moves to the next node, or hands out the last one again when fPending is set. The libxml2 reader
// cannot step back, so a method that meets a node meant for another leaves the reader standing on
// it and sets the flag. Returns false at the end of the document.
bool Parser::Advance()
{
    if (!fPending)
    {
        int result;
        {
            // The mark covers only the time inside libxml2; it is gone before Check can throw, so
            // other users of libxml2 on this thread get their own loader again.
            ActiveParser active(&fProblem);
            result = xmlTextReaderRead(fReader);
        }
        Check(result);
        if (result == 0)
        {
            return false;
        }
        fNodeType = xmlTextReaderNodeType(fReader);
    }
    fPending = false;
    return true;
}

// Enters the next child element and returns true, or returns false at text or at the end tag. Take
// an element a that holds an empty b and then the text t: the calls give a, then b, then false
// inside b; after UpToParent the next call meets t, returns false and leaves t to ReadText.
bool Parser::DownToChild()
{
    // The reader sends no end event for an empty element. Reading on would take nodes from its
    // parent, so the end is assumed without a read.
    if (fEmptyElement || fPosition == kAtEnd)
    {
        fPosition = kAtEnd;
        return false;
    }
    while (Advance())
    {
        switch (fNodeType)
        {
        case XML_READER_TYPE_ELEMENT:
            fPosition = kAtStart;
            fEmptyElement = xmlTextReaderIsEmptyElement(fReader) == 1;
            ++fDepth;
            return true;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
            fPosition = kInContent;
            // Kept back so that ReadText starts with this very piece.
            fPending = true;
            return false;
        case XML_READER_TYPE_END_ELEMENT:
            fPosition = kAtEnd;
            return false;
        default:
            break;
        }
    }
    return false;
}

// Skips what is left of the current element, its end tag included, and makes the parent current.
// Nothing is read when the end has been seen already or the element is empty.
void Parser::UpToParent()
{
    if (!fEmptyElement && fPosition != kAtEnd)
    {
        int nesting = 1;
        bool done = false;
        while (!done && Advance())
        {
            if (fNodeType == XML_READER_TYPE_ELEMENT)
            {
                // Only children that will send an end event raise the level; counting an empty one
                // would carry the loop past the right end tag. A start kept back by ReadText comes
                // first and is counted like the others.
                if (xmlTextReaderIsEmptyElement(fReader) != 1)
                {
                    ++nesting;
                }
            }
            else if (fNodeType == XML_READER_TYPE_END_ELEMENT)
            {
                if (nesting == 1)
                {
                    done = true;
                }
                else
                {
                    --nesting;
                }
            }
        }
    }
    --fDepth;
    // The flag described the child just left. The parent has had a child, so it cannot be empty
    // itself.
    fEmptyElement = false;
    fPosition = fDepth >= 1 ? kInContent : kOutside;
}

// Asks the node the reader stands on, so call it after DownToChild has returned true and before
// reading on.
Name Parser::CurrentElement() const
{
    return Name(C(xmlTextReaderConstLocalName(fReader)), C(xmlTextReaderConstNamespaceUri(fReader)));
}

std::string Parser::CurrentLocalName() const
{
    return C(xmlTextReaderConstLocalName(fReader));
}

// Fills the list with qualified names and values, and returns false when there are none. The
// reader is moved over the attributes, so it must stand on the element when this is called.
bool Parser::ReadAllAttributes(std::vector<AttributePair>& list)
{
    int count = xmlTextReaderAttributeCount(fReader);
    // A count of -1 throws here, before the cast could turn it into a huge size.
    Check(count);
    list.resize(static_cast<size_t>(count));
    if (count == 0)
    {
        return false;
    }
    // From one attribute to the next: moving by number walks the list from its start each time.
    int moved = xmlTextReaderMoveToFirstAttribute(fReader);
    for (size_t i = 0; i < list.size(); ++i)
    {
        // A result of 0, no further attribute, is made an error as well, because the count
        // promised one for this index.
        Check(moved == 1 ? 1 : -1);
        AttributePair& pair = list[i];
        AssignUTF8(pair.fName, C(xmlTextReaderConstName(fReader)));
        AssignUTF8(pair.fValue, C(xmlTextReaderConstValue(fReader)));
        moved = xmlTextReaderMoveToNextAttribute(fReader);
    }
    // Back to the element, or the calls that follow would ask the last attribute for its name.
    Check(xmlTextReaderMoveToElement(fReader));
    return true;
}

// Joins text and CDATA up to the end tag or the next child element. Other nodes, such as comments
// and white space, are passed over before text begins but end it afterwards: x, a comment and y
// give x on the first call and y on the second.
UString Parser::ReadText()
{
    if (fEmptyElement || fPosition == kAtEnd)
    {
        fPosition = kAtEnd;
        return UString();
    }
    std::string text;
    while (Advance())
    {
        switch (fNodeType)
        {
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
            fPosition = kInContent;
            text += C(xmlTextReaderConstValue(fReader));
            break;
        case XML_READER_TYPE_END_ELEMENT:
            fPosition = kAtEnd;
            // Tested only at the end tag, so the marker must be all that this call collected. It
            // stands for a single space, which written plainly would arrive as a white-space node
            // and be passed over.
            if (text == "XML_SPACE_ENCODE")
            {
                return UString(" ", UString::kUTF8Encoding);
            }
            return TextFromUTF8(text);
        case XML_READER_TYPE_ELEMENT:
            fPosition = kInContent;
            fPending = true;
            return TextFromUTF8(text);
        default:
            if (!text.empty())
            {
                return TextFromUTF8(text);
            }
            break;
        }
    }
    return TextFromUTF8(text);
}

// ---------------------------------------------------------------------------------------------
// Whole documents through SAX2

struct DocumentCallbacks
{
    // The context finds its reader through _private, so the callbacks that store content may run
    // only after the constructor has set it.
    static DocumentReader* Self(void* context)
    {
        return static_cast<DocumentReader*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    }

    // A callback that cannot record what it was given stops the parser: the document is refused.
    template <class F> static void Guarded(void* context, F const& f)
    {
        // An exception must not unwind through libxml2's C frames. It ends here as a recorded
        // problem, which Parse finds and throws as -50 when libxml2 has returned.
        try
        {
            f(*Self(context));
        }
        catch (...)
        {
            Self(context)->fProblem.Record(2, 0);
            xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        }
    }

    // Where a report goes: the reader's own record, or, while the parser is still being made (a
    // bad encoding in the first bytes is reported then, before the context knows its reader), the
    // record of the parse under way.
    static ReadProblem* ProblemOf(void* context)
    {
        auto* parser = static_cast<xmlParserCtxtPtr>(context);
        if (parser != nullptr && parser->_private != nullptr)
            return &Self(context)->fProblem;
        return tActiveProblem;
    }

    static void Error(void* context, char const*, ...)
    {
        if (ReadProblem* problem = ProblemOf(context))
            problem->Record(2, context != nullptr ? xmlSAX2GetLineNumber(context) : 0);
    }

    static void Warning(void* context, char const*, ...)
    {
        if (ReadProblem* problem = ProblemOf(context))
            problem->Record(3, context != nullptr ? xmlSAX2GetLineNumber(context) : 0);
    }

    // Stores an element as one node and a run of entries in fAttributes, with the text in fBytes.
    // Offsets are kept instead of pointers because fBytes may move when it grows.
    static void StartElement(void* context, xmlChar const* localName, xmlChar const*, xmlChar const*,
                             int namespaceCount, xmlChar const** namespaces, int attributeCount,
                             int defaulted, xmlChar const** attributes)
    {
        Guarded(context,
                [&](DocumentReader& self)
                {
                    // Must come before the first Append: CloseText may cut blank text off the end
                    // of fBytes, and that works only while it is still the last thing there.
                    self.CloseText();
                    DocumentReader::Node node{DocumentReader::kElement, 0, 0, 0,
                                              static_cast<uint32_t>(self.fAttributes.size())};
                    char const* name = C(localName);
                    node.fLength = static_cast<uint32_t>(std::strlen(name));
                    node.fOffset = self.Append(name, node.fLength);
                    // Namespace declarations come first, as the pull reader lists them.
                    for (int i = 0; i < namespaceCount; ++i)
                    {
                        // Prefix and URI alternate in the array. Without a prefix the name is
                        // xmlns; prefix p gives xmlns:p. The parts are appended one right behind
                        // the other, so one offset and the growth of fBytes describe the whole
                        // name.
                        char const* declared = C(namespaces[2 * i]);
                        char const* uri = C(namespaces[2 * i + 1]);
                        DocumentReader::Attribute a{};
                        a.fName = self.Append("xmlns", 5);
                        if (*declared != 0)
                        {
                            self.Append(":", 1);
                            self.Append(declared, std::strlen(declared));
                        }
                        a.fNameLength = static_cast<uint32_t>(self.fBytes.size() - a.fName);
                        a.fValueLength = static_cast<uint32_t>(std::strlen(uri));
                        a.fValue = self.Append(uri, a.fValueLength);
                        self.fAttributes.push_back(a);
                    }
                    // Attributes defaulted by the document type are not reported, as the tree
                    // libxml2 builds for the pull reader leaves them out.
                    const int given = attributeCount - defaulted;
                    // Defaulted attributes stand last in the array, so the loop stops before them:
                    // of 5 attributes with 2 defaulted, indexes 0 to 2 are kept.
                    for (int i = 0; i < given; ++i)
                    {
                        // Five pointers describe an attribute: local name, prefix, URI, start of
                        // the value and its end. The value has no terminating null, so its length
                        // is the difference of the last two.
                        xmlChar const* const* a5 = attributes + 5 * i;
                        DocumentReader::Attribute a{};
                        a.fName = static_cast<uint32_t>(self.fBytes.size());
                        if (a5[1] != nullptr)
                        {
                            self.Append(C(a5[1]), std::strlen(C(a5[1])));
                            self.Append(":", 1);
                        }
                        self.Append(C(a5[0]), std::strlen(C(a5[0])));
                        a.fNameLength = static_cast<uint32_t>(self.fBytes.size() - a.fName);
                        const size_t length = static_cast<size_t>(a5[4] - a5[3]);
                        a.fValueLength = static_cast<uint32_t>(length);
                        a.fValue = self.Append(reinterpret_cast<char const*>(a5[3]), length);
                        self.fAttributes.push_back(a);
                        // The tree builder checks xml:id values; so do we.
                        if (a5[1] != nullptr && std::strcmp(C(a5[1]), "xml") == 0 &&
                            std::strcmp(C(a5[0]), "id") == 0 && length != 0)
                        {
                            // xmlValidateNCName needs a terminated string, hence the copy; its
                            // argument 1 lets blanks around the name pass. A value it rejects is
                            // recorded as kind 5, and the document is refused.
                            const std::string value(reinterpret_cast<char const*>(a5[3]), length);
                            if (xmlValidateNCName(reinterpret_cast<xmlChar const*>(value.c_str()), 1) != 0)
                            {
                                self.fProblem.Record(5, xmlSAX2GetLineNumber(context));
                            }
                        }
                    }
                    node.fAttributeCount =
                        static_cast<uint32_t>(self.fAttributes.size() - node.fFirstAttribute);
                    self.fNodes.push_back(node);
                    ++self.fOpenElements;
                });
    }

    // SAX2 reports an end for empty elements too, so every start gets its kEnd node. That is why
    // DocumentReader needs no flag for empty elements as Parser does.
    static void EndElement(void* context, xmlChar const*, xmlChar const*, xmlChar const*)
    {
        Guarded(context,
                [&](DocumentReader& self)
                {
                    self.CloseText();
                    self.fNodes.push_back(DocumentReader::Node{DocumentReader::kEnd, 0, 0, 0, 0});
                    --self.fOpenElements;
                });
    }

    // Consecutive pieces of text make one node, as they make one text node of the tree; each
    // CDATA section is a node of its own, even an empty one.
    static void Characters(void* context, xmlChar const* bytes, int length)
    {
        Guarded(context,
                [&](DocumentReader& self)
                {
                    if (self.fOpenElements <= 0)
                    {
                        return;
                    }
                    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
                    const uint32_t offset = self.Append(reinterpret_cast<char const*>(bytes), n);
                    if (!self.fNodes.empty() && self.fNodes.back().fKind == DocumentReader::kText)
                    {
                        // Lengthening the node is enough, because its bytes are the last in fBytes
                        // and the new ones were appended right behind them: hel at offset 40 and
                        // lo at 43 become one text of length 5.
                        self.fNodes.back().fLength += static_cast<uint32_t>(n);
                        return;
                    }
                    self.fNodes.push_back(
                        DocumentReader::Node{DocumentReader::kText, 0, offset, static_cast<uint32_t>(n), 0});
                });
    }

    static void CData(void* context, xmlChar const* bytes, int length)
    {
        Guarded(context,
                [&](DocumentReader& self)
                {
                    if (self.fOpenElements <= 0)
                    {
                        return;
                    }
                    // Settles the text before the section while its bytes are still the last ones.
                    self.CloseText();
                    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
                    const uint32_t offset = self.Append(reinterpret_cast<char const*>(bytes), n);
                    self.fNodes.push_back(
                        DocumentReader::Node{DocumentReader::kCData, 0, offset, static_cast<uint32_t>(n), 0});
                });
    }

    // Comments and instructions leave no content, only a break behind text: x, a comment and y
    // become text, other, text, so ReadText stops after x as the pull reader's does.
    static void Other(void* context)
    {
        Guarded(context,
                [&](DocumentReader& self)
                {
                    self.CloseText();
                    if (self.fOpenElements > 0 && self.AfterText())
                    {
                        self.fNodes.push_back(DocumentReader::Node{DocumentReader::kOther, 0, 0, 0, 0});
                    }
                });
    }

    static void Comment(void* context, xmlChar const*) { Other(context); }
    static void Instruction(void* context, xmlChar const*, xmlChar const*) { Other(context); }
};

// Makes a push parser whose content events go to DocumentCallbacks, and fails at once when the
// first bytes already show a problem.
DocumentReader::DocumentReader(std::istream& stream) : fStream(&stream)
{
    InstallLoader();
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    // The standard handlers keep the document type and its entities; the content is ours.
    xmlSAXVersion(&sax, 2);
    sax.startElement = nullptr;
    sax.endElement = nullptr;
    sax.startElementNs = DocumentCallbacks::StartElement;
    sax.endElementNs = DocumentCallbacks::EndElement;
    sax.characters = DocumentCallbacks::Characters;
    sax.ignorableWhitespace = DocumentCallbacks::Characters;
    sax.cdataBlock = DocumentCallbacks::CData;
    sax.comment = DocumentCallbacks::Comment;
    sax.processingInstruction = DocumentCallbacks::Instruction;
    sax.reference = nullptr;
    sax.warning = DocumentCallbacks::Warning;
    sax.error = DocumentCallbacks::Error;
    sax.fatalError = DocumentCallbacks::Error;
    sax.serror = nullptr;

    ActiveParser active(&fProblem);
    // The first bytes tell libxml2 the encoding, as they do for the pull reader.
    char head[4];
    // Taken through ReadInput so that these bytes pass the counter too: the first tag may begin in
    // them.
    const size_t headLength = ReadInput(head, sizeof head);
    // With null as user data, libxml2 passes the context itself to the callbacks, which their
    // casts rely on. It copies the handler table, so the local one may go out of scope.
    fContext = xmlCreatePushParserCtxt(&sax, nullptr, head, static_cast<int>(headLength), nullptr);
    if (fContext == nullptr)
    {
        Log("Zorbine::DocumentReader: cannot create the parser\n");
        throw -50;
    }
    fContext->_private = this;
    // Validity reports have their own functions and user data. They get the context as well, so
    // that Error and Warning can treat both sources alike.
    fContext->vctxt.userData = fContext;
    fContext->vctxt.error = DocumentCallbacks::Error;
    fContext->vctxt.warning = DocumentCallbacks::Warning;
    xmlCtxtUseOptions(fContext, XML_PARSE_NOENT | XML_PARSE_NONET);
    // The destructor will not run when the constructor throws, so the context is freed first;
    // CheckProblem allows for the null pointer this leaves.
    if (fProblem.fKind != -1)
    {
        FreeContext();
        CheckProblem();
    }
}

DocumentReader::~DocumentReader()
{
    FreeContext();
}

void DocumentReader::FreeContext()
{
    if (fContext != nullptr)
    {
        // The standard handlers build a document for the document type, and xmlFreeParserCtxt does
        // not free it, so it has to go before the context that points to it.
        if (fContext->myDoc != nullptr)
        {
            xmlFreeDoc(fContext->myDoc);
            fContext->myDoc = nullptr;
        }
        xmlFreeParserCtxt(fContext);
        fContext = nullptr;
    }
}

// Returns 0 both at the end and on failure; a failure shows in fProblem, which the callers check.
// A document of 100000 bytes comes as 4 for the constructor, then 65536, then 34460. That short
// count sets fEndOfInput, so the next call gives 0 without touching the stream.
size_t DocumentReader::ReadInput(char* buffer, size_t length)
{
    if (fEndOfInput)
    {
        return 0;
    }
    fStream->read(buffer, static_cast<std::streamsize>(length));
    if (fStream->bad())
    {
        Log("Zorbine: the document cannot be read\n");
        fProblem.Record(2, 0);
        fEndOfInput = true;
        return 0;
    }
    const size_t count = static_cast<size_t>(fStream->gcount());
    if (count < length)
    {
        fEndOfInput = true;
    }
    if (!fCounter.Scan(buffer, count))
    {
        Log("Zorbine: an element has more than %u attributes; document refused\n",
            AttributeCounter::kMaxAttributes);
        fProblem.Record(2, 0);
        fEndOfInput = true;
        return 0;
    }
    return count;
}

// A document can also prove ill-formed without a report, so libxml2's own verdict is consulted
// too, but only once the last piece has been parsed.
void DocumentReader::CheckProblem() const
{
    if (fProblem.fKind != -1 || (fContext != nullptr && fFinished && fContext->wellFormed == 0))
    {
        Log("Zorbine: XML read error %d at line %d\n", fProblem.fKind, fProblem.fLine);
        throw -50;
    }
}

// Feeds one piece to libxml2, whose callbacks add to the queue. True means that a piece was
// parsed, not that it brought nodes, so Advance may have to ask again; false means that the
// document had been finished before.
bool DocumentReader::Parse()
{
    if (fFinished)
    {
        return false;
    }
    // Done before new nodes arrive, so those already walked do not pile up over a long document.
    Compact();
    static constexpr size_t kChunk = 1 << 16;
    fInput.resize(kChunk);
    const size_t count = ReadInput(fInput.data(), kChunk);
    // The terminating call goes out with no bytes; it is what lets libxml2 notice elements left
    // open.
    const bool last = count == 0;
    int result;
    {
        ActiveParser active(&fProblem);
        result = xmlParseChunk(fContext, fInput.data(), static_cast<int>(count), last ? 1 : 0);
    }
    if (last)
    {
        fFinished = true;
        CloseText();
    }
    // A failure that came without a report gets a record here, so that CheckProblem sees it.
    if (result != 0 && fProblem.fKind == -1)
    {
        fProblem.Record(2, 0);
    }
    CheckProblem();
    return true;
}

// Copies what is still needed into the spare buffers and swaps, so both sets of memory are used
// again. With 10 nodes, fElement 6 and fNext 8, the element becomes node 0, nodes 8 and 9 become 1
// and 2, and fNext is 1. Text offsets and attribute indexes are rewritten to match, so none noted
// before this call may be used after it.
void DocumentReader::Compact()
{
    // Everything handed out is dropped, except the current element: its name and attributes
    // stay readable. What is left moves to the front.
    fSpareBytes.clear();
    fSpareNodes.clear();
    fSpareAttributes.clear();
    const bool keepElement = fElementValid && fElement < fNext;
    if (keepElement)
    {
        Node element = fNodes[fElement];
        const uint32_t offset = static_cast<uint32_t>(fSpareBytes.size());
        fSpareBytes.append(fBytes, element.fOffset, element.fLength);
        for (uint32_t i = 0; i < element.fAttributeCount; ++i)
        {
            Attribute a = fAttributes[element.fFirstAttribute + i];
            // The new offset is the end of the spare text, taken before the append moves it.
            const uint32_t name = static_cast<uint32_t>(fSpareBytes.size());
            fSpareBytes.append(fBytes, a.fName, a.fNameLength);
            const uint32_t value = static_cast<uint32_t>(fSpareBytes.size());
            fSpareBytes.append(fBytes, a.fValue, a.fValueLength);
            a.fName = name;
            a.fValue = value;
            fSpareAttributes.push_back(a);
        }
        element.fOffset = offset;
        element.fFirstAttribute = 0;
        fSpareNodes.push_back(element);
    }
    for (size_t i = fNext; i < fNodes.size(); ++i)
    {
        Node node = fNodes[i];
        if (node.fKind == kElement)
        {
            // Not handed out yet (the callbacks add elements only while parsing): kept whole.
            const uint32_t offset = static_cast<uint32_t>(fSpareBytes.size());
            fSpareBytes.append(fBytes, node.fOffset, node.fLength);
            const uint32_t first = static_cast<uint32_t>(fSpareAttributes.size());
            for (uint32_t k = 0; k < node.fAttributeCount; ++k)
            {
                Attribute a = fAttributes[node.fFirstAttribute + k];
                const uint32_t name = static_cast<uint32_t>(fSpareBytes.size());
                fSpareBytes.append(fBytes, a.fName, a.fNameLength);
                const uint32_t value = static_cast<uint32_t>(fSpareBytes.size());
                fSpareBytes.append(fBytes, a.fValue, a.fValueLength);
                a.fName = name;
                a.fValue = value;
                fSpareAttributes.push_back(a);
            }
            node.fOffset = offset;
            node.fFirstAttribute = first;
        }
        else
        {
            const uint32_t offset = static_cast<uint32_t>(fSpareBytes.size());
            fSpareBytes.append(fBytes, node.fOffset, node.fLength);
            node.fOffset = offset;
        }
        fSpareNodes.push_back(node);
    }
    fBytes.swap(fSpareBytes);
    fNodes.swap(fSpareNodes);
    fAttributes.swap(fSpareAttributes);
    if (keepElement)
    {
        // The kept element was handed out before, so reading goes on behind it.
        fElement = 0;
        fNext = 1;
    }
    else
    {
        fNext = 0;
    }
}

// Adds the bytes and returns the offset where they start. Offsets have 32 bits; testing by
// subtraction avoids a sum that could wrap: at 0xFFFFFFF0 there is room for 15 more. The callbacks
// call this inside Guarded, which turns the exception into a refused document.
uint32_t DocumentReader::Append(char const* bytes, size_t length)
{
    const size_t offset = fBytes.size();
    if (length > 0xFFFFFFFFUL - offset)
    {
        throw std::length_error("document too large");
    }
    fBytes.append(bytes, length);
    return static_cast<uint32_t>(offset);
}

bool DocumentReader::AfterText() const
{
    return !fNodes.empty() && (fNodes.back().fKind == kText || fNodes.back().fKind == kCData);
}

// Settles the newest text node when something else follows it. Text with a visible character
// stays, blank text is removed. Only kText is examined, so a CDATA section of blanks is kept.
void DocumentReader::CloseText()
{
    if (fNodes.empty() || fNodes.back().fKind != kText)
    {
        return;
    }
    Node& node = fNodes.back();
    for (char c : Bytes(node.fOffset, node.fLength))
    {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
        {
            return;
        }
    }
    // White space: its bytes are not needed, and the node only after text.
    fBytes.resize(node.fOffset);
    fNodes.pop_back();
    if (AfterText())
    {
        // Blank text behind a CDATA section leaves this break, at which ReadText stops as the pull
        // reader's does at a white-space node.
        fNodes.push_back(Node{kOther, 0, 0, 0, 0});
    }
}

// Hands out the next node of the queue and parses more when it runs out. If one piece ends in hel
// and the next begins with lo, the node is held back until it has grown to hello.
bool DocumentReader::Advance()
{
    if (fPending)
    {
        fPending = false;
        return true;
    }
    // A text node at the end may still grow (or turn out to be white space) with the next
    // piece of the document: it is handed out only once something follows it.
    while (fNext >= fNodes.size() ||
           (!fFinished && fNext + 1 == fNodes.size() && fNodes.back().fKind == kText))
    {
        if (!Parse())
        {
            if (fNext >= fNodes.size())
            {
                return false;
            }
            break;
        }
    }
    fKind = fNodes[fNext].fKind;
    if (fKind == kElement)
    {
        // Remembered for CurrentLocalName and the attribute calls, which so answer for the element
        // started last, even after its text was read. Once a child has been entered or skipped,
        // they no longer speak of the parent.
        fElement = fNext;
        fElementValid = true;
    }
    ++fNext;
    return true;
}

// Gives the same answers as Parser::DownToChild. An empty element needs no special case, as its
// kEnd node is met like that of any other.
bool DocumentReader::DownToChild()
{
    if (fPosition == kAtEnd)
    {
        return false;
    }
    while (Advance())
    {
        switch (fKind)
        {
        case kElement:
            fPosition = kAtStart;
            ++fDepth;
            return true;
        case kText:
        case kCData:
            fPosition = kInContent;
            fPending = true;
            return false;
        case kEnd:
            fPosition = kAtEnd;
            return false;
        default:
            break;
        }
    }
    return false;
}

void DocumentReader::UpToParent()
{
    if (fPosition != kAtEnd)
    {
        int nesting = 1;
        bool done = false;
        while (!done && Advance())
        {
            if (fKind == kElement)
            {
                // Each start raises the level, empty or not, because each has its kEnd. From the
                // start of an element with two plain children the level goes 1, 2, 1, 2, 1, and
                // the next kEnd is its own.
                ++nesting;
            }
            else if (fKind == kEnd)
            {
                if (nesting == 1)
                {
                    done = true;
                }
                else
                {
                    --nesting;
                }
            }
        }
    }
    --fDepth;
    fPosition = fDepth >= 1 ? kInContent : kOutside;
}

// Needs an element that Advance has handed out, so call it only after DownToChild has returned
// true.
std::string_view DocumentReader::CurrentLocalName() const
{
    Node const& node = fNodes[fElement];
    return Bytes(node.fOffset, node.fLength);
}

unsigned long DocumentReader::AttributeCount() const
{
    return fNodes[fElement].fAttributeCount;
}

// The index counts from the element's own first entry and is not checked here; it must be below
// AttributeCount.
std::string_view DocumentReader::AttributeName(unsigned long index) const
{
    Attribute const& a = fAttributes[fNodes[fElement].fFirstAttribute + index];
    return Bytes(a.fName, a.fNameLength);
}

std::string_view DocumentReader::AttributeValue(unsigned long index) const
{
    Attribute const& a = fAttributes[fNodes[fElement].fFirstAttribute + index];
    return Bytes(a.fValue, a.fValueLength);
}

// Compares whole qualified names, so a prefix is part of the name, and a declaration is found as
// xmlns or xmlns:p. When nothing matches, the value is left as it was.
bool DocumentReader::FindAttribute(std::string_view name, std::string_view& value) const
{
    Node const& node = fNodes[fElement];
    for (size_t i = 0; i < node.fAttributeCount; ++i)
    {
        Attribute const& a = fAttributes[node.fFirstAttribute + i];
        if (Bytes(a.fName, a.fNameLength) == name)
        {
            value = Bytes(a.fValue, a.fValueLength);
            return true;
        }
    }
    return false;
}

// Works as Parser::ReadText does, but gathers UTF-8 in fText. The view returned points into that
// member and the next call overwrites it, so copy the text to keep it.
std::string_view DocumentReader::ReadText()
{
    fText.clear();
    if (fPosition == kAtEnd)
    {
        return fText;
    }
    while (Advance())
    {
        switch (fKind)
        {
        case kText:
        case kCData:
        {
            fPosition = kInContent;
            // Advance has just stepped past this node, or handed it out again, so it stands at
            // fNext - 1. Nothing is parsed in between, so the index still holds.
            Node const& node = fNodes[fNext - 1];
            fText.append(fBytes, node.fOffset, node.fLength);
            break;
        }
        case kEnd:
            fPosition = kAtEnd;
            // CloseText drops a lone space before it could get here, hence the same marker as in
            // the pull reader.
            if (fText == "XML_SPACE_ENCODE")
            {
                fText = " ";
            }
            return fText;
        case kElement:
            fPosition = kInContent;
            fPending = true;
            return fText;
        default:
            if (!fText.empty())
            {
                return fText;
            }
            break;
        }
    }
    return fText;
}

} // namespace Zorbine
