#include "XML/XMLParser.h"

#include "Base/Log.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlreader.h>

#include <cstring>
#include <istream>
#include <mutex>

namespace Zorbine
{
namespace
{

// External entities and external DTDs are never loaded for our documents: a file must not be
// able to pull other files of the machine (or the network) into a tree. The loader is shared by
// the whole process, so it refuses only while one of our parsers is working on this thread and
// otherwise hands over to the loader that was installed before.
thread_local Parser* tActiveParser = nullptr;
xmlExternalEntityLoader gPreviousLoader = nullptr;

struct ActiveParser
{
    explicit ActiveParser(Parser* p) : fSaved(tActiveParser) { tActiveParser = p; }
    ~ActiveParser() { tActiveParser = fSaved; }
    Parser* fSaved;
};

char const* C(xmlChar const* s)
{
    return s != nullptr ? reinterpret_cast<char const*>(s) : "";
}

// UTF-8 bytes into a string; plain ASCII, by far the usual case, is copied unit by unit.
void AssignUTF8(UString& target, char const* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
    {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
        {
            target.assign(std::string(bytes, length), UString::kUTF8Encoding);
            return;
        }
    }
    target.resize(length);
    for (size_t i = 0; i < length; ++i)
    {
        target[i] = static_cast<unsigned char>(bytes[i]);
    }
}

void AssignUTF8(UString& target, char const* bytes)
{
    AssignUTF8(target, bytes, std::strlen(bytes));
}

UString FromUTF8(std::string const& bytes)
{
    UString text;
    AssignUTF8(text, bytes.data(), bytes.size());
    return text;
}

} // namespace

bool Parser::AttributeCounter::Scan(char const* bytes, size_t length)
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
        case kMarkup:
        {
            const char c = *p++;
            fState = c == '!' ? kMarkupBang : c == '?' ? kInstruction : c == '/' ? kOtherTag : kStartTag;
            fCount = 0;
            fQuote = 0;
            fPrevious = fBeforePrevious = 0;
            break;
        }
        case kMarkupBang:
        {
            const char c = *p++;
            fState = c == '-' ? kComment : c == '[' ? kCData : kDeclaration;
            fBrackets = 0;
            break;
        }
        case kStartTag:
            for (; p < end && fState == kStartTag; ++p)
            {
                const char c = *p;
                if (fQuote != 0)
                {
                    // The rest of a quoted value, skipped in one go.
                    char const* close =
                        static_cast<char const*>(std::memchr(p, fQuote, static_cast<size_t>(end - p)));
                    if (close == nullptr)
                    {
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
                    return false;
                }
                else if (c == '>')
                {
                    fState = kContent;
                }
            }
            break;
        case kOtherTag:
            fState = *p++ == '>' ? kContent : fState;
            break;
        case kComment:
        case kCData:
        case kInstruction:
        {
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
        if (!parser->fCounter.Scan(buffer, static_cast<size_t>(count)))
        {
            Log("Zorbine: an element has more than %u attributes; document refused\n",
                Parser::AttributeCounter::kMaxAttributes);
            parser->RecordError(2, 0);
            return -1;
        }
        return count;
    }

    static int Close(void*) { return 0; }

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

    static xmlParserInputPtr LoadEntity(char const* url, char const* id, xmlParserCtxtPtr context)
    {
        if (tActiveParser != nullptr)
        {
            tActiveParser->RecordError(2, 0);
            return nullptr;
        }
        return gPreviousLoader != nullptr ? gPreviousLoader(url, id, context) : nullptr;
    }
};

Parser::Parser(std::istream& stream, Validate validate) : fStream(&stream)
{
    static std::once_flag sLoaderInstalled;
    std::call_once(sLoaderInstalled,
                   []
                   {
                       xmlInitParser();
                       gPreviousLoader = xmlGetExternalEntityLoader();
                       xmlSetExternalEntityLoader(ParserCallbacks::LoadEntity);
                   });

    int options = XML_PARSE_NOENT | XML_PARSE_NONET;
    if (validate != 0)
    {
        options |= XML_PARSE_DTDVALID;
    }
    ActiveParser active(this);
    fReader = xmlReaderForIO(ParserCallbacks::Read, ParserCallbacks::Close, this, nullptr, nullptr, options);
    if (fReader == nullptr)
    {
        Log("Zorbine::Parser: cannot create the reader\n");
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
    // Keep the first problem: it is the one that explains the rest.
    if (fLastError == -1)
    {
        fLastError = kind;
        fLastErrorLine = line;
    }
}

void Parser::Check(int result)
{
    if (result == -1 || fLastError != -1)
    {
        Log("Zorbine: XML read error %d at line %d\n", fLastError, fLastErrorLine);
        throw -50;
    }
}

bool Parser::Advance()
{
    if (!fPending)
    {
        int result;
        {
            ActiveParser active(this);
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

bool Parser::DownToChild()
{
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
    fEmptyElement = false;
    fPosition = fDepth >= 1 ? kInContent : kOutside;
}

Name Parser::CurrentElement() const
{
    return Name(C(xmlTextReaderConstLocalName(fReader)), C(xmlTextReaderConstNamespaceUri(fReader)));
}

std::string Parser::CurrentLocalName() const
{
    return C(xmlTextReaderConstLocalName(fReader));
}

bool Parser::ReadAllAttributes(std::vector<AttributePair>& list)
{
    int count = xmlTextReaderAttributeCount(fReader);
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
        Check(moved == 1 ? 1 : -1);
        AttributePair& pair = list[i];
        AssignUTF8(pair.fName, C(xmlTextReaderConstName(fReader)));
        AssignUTF8(pair.fValue, C(xmlTextReaderConstValue(fReader)));
        moved = xmlTextReaderMoveToNextAttribute(fReader);
    }
    Check(xmlTextReaderMoveToElement(fReader));
    return true;
}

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
            if (text == "XML_SPACE_ENCODE")
            {
                return UString(" ", UString::kUTF8Encoding);
            }
            return FromUTF8(text);
        case XML_READER_TYPE_ELEMENT:
            fPosition = kInContent;
            fPending = true;
            return FromUTF8(text);
        default:
            if (!text.empty())
            {
                return FromUTF8(text);
            }
            break;
        }
    }
    return FromUTF8(text);
}

} // namespace Zorbine
