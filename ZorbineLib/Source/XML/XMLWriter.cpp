/*
 * Streams an XML document to a std::ostream through libxml2's text writer, which escapes markup
 * and buffers the output. The constructor opens the document, and element, attribute and text
 * calls then go out in document order, with text cleaned by ToXMLText first. Check turns a
 * negative libxml2 result into a thrown -50, while stream failures are noted in OutputCallback and
 * stay noted. Because of the buffering, a bad stream may show only at a later call, so a caller
 * needs Finish to know that the save succeeded.
 */
#include "XML/XMLWriter.h"

#include "Base/Log.h"
#include "Unicode/UnicodeCodec.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <new>
#include <ostream>

namespace Zorbine
{
namespace
{

// The text as UTF-8 with every unit XML does not allow (control characters, unpaired
// surrogates, U+FFFE and U+FFFF) replaced by U+FFFD, so that what we write can always be read
// back and no text is cut short at a bad unit.
void ToXMLText(UString const& text, std::string& out)
{
    const unsigned long n = text.length();
    // Sized for the all-ASCII case, where one unit is one byte; otherwise the unfilled tail is cut
    // off again below. For 'a', 'b', U+0001, 'c' the fast loop stops at i = 2, out shrinks from 4
    // to 2 bytes, and the rest is appended as the three bytes of U+FFFD and 'c'.
    out.resize(n);
    unsigned short const* units = text.data();
    // Printable ASCII, by far the usual case, byte for byte.
    unsigned long i = 0;
    while (i < n && units[i] >= 0x20 && units[i] < 0x80)
    {
        out[i] = static_cast<char>(units[i]);
        ++i;
    }
    if (i == n)
    {
        return;
    }
    out.resize(i);
    while (i < n)
    {
        char32_t c;
        i += Unicode::DecodeUtf16(units + i, n - i, c);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || Unicode::IsSurrogate(c) || c == 0xFFFE ||
            c == 0xFFFF)
        {
            c = Unicode::kReplacementCharacter;
        }
        Unicode::AppendUtf8(out, c);
    }
}

std::string ToXMLText(UString const& text)
{
    std::string out;
    ToXMLText(text, out);
    return out;
}

xmlChar const* X(std::string const& s)
{
    // The pointer is good only while the string lives unchanged.
    return reinterpret_cast<xmlChar const*>(s.c_str());
}

} // namespace

// Null pointers become empty strings, and an empty local name is not valid. fValid is computed
// from fLocalName, so it must stay declared after it.
Name::Name(char const* localName, char const* namespaceURI)
    : fNamespaceURI(namespaceURI != nullptr ? namespaceURI : ""),
      fLocalName(localName != nullptr ? localName : ""), fValid(IsValidName(fLocalName))
{
}

Name::Name(UString const& localName) : fLocalName(localName.utf8_str()), fValid(IsValidName(fLocalName)) {}

Name::Name(UString const& localName, UString const& namespaceURI)
    : fNamespaceURI(namespaceURI.utf8_str()), fLocalName(localName.utf8_str()),
      fValid(IsValidName(fLocalName))
{
}

bool Name::IsValidName(std::string const& name)
{
    // xmlValidateName returns 0 for a valid name; the second argument 0 refuses surrounding
    // blanks.
    return !name.empty() && xmlValidateName(X(name), 0) == 0;
}

Writer::Writer(std::ostream& stream, Name const& dtdName, UString const& publicId, UString const& systemId)
    : fStream(&stream), fModes(1, kIndented)
{
    static const bool sLibraryReady = (xmlInitParser(), true);
    (void)sLibraryReady;
    // libxml2 reports output failures on this thread's generic error channel as well; they
    // reach our callers as exceptions, so they are not printed.
    fSavedErrorContext = xmlGenericErrorContext;
    // Each writer puts back the handler it found, so writers overlapping on one thread must be
    // destroyed in reverse order.
    fSavedErrorHandler = xmlGenericError;
    xmlSetGenericErrorFunc(nullptr, QuietError);
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(OutputCallback, CloseCallback, this, nullptr);
    if (out == nullptr)
    {
        RestoreErrors();
        throw std::bad_alloc();
    }
    fWriter = xmlNewTextWriter(out); // owns `out` from here on
    if (fWriter == nullptr)
    {
        // A failed xmlNewTextWriter has not taken the buffer over, so it is closed here.
        xmlOutputBufferClose(out);
        RestoreErrors();
        throw std::bad_alloc();
    }
    try
    {
        Check(xmlTextWriterStartDocument(fWriter, nullptr, "UTF-8", nullptr));
        if (!dtdName.GetLocalName().empty())
        {
            // Named strings keep the bytes alive for the pointers passed below; an empty
            // identifier is passed as null.
            std::string pub = publicId.utf8_str();
            std::string sys = systemId.utf8_str();
            Check(xmlTextWriterWriteDTD(fWriter, X(dtdName.GetLocalName()), pub.empty() ? nullptr : X(pub),
                                        sys.empty() ? nullptr : X(sys), nullptr));
        }
        Check(xmlTextWriterWriteRaw(fWriter, reinterpret_cast<xmlChar const*>("\n")));
    }
    catch (...)
    {
        // The destructor does not run when a constructor throws, so the cleanup is repeated here.
        xmlFreeTextWriter(fWriter);
        RestoreErrors();
        throw;
    }
}

Writer::~Writer()
{
    // Freeing flushes through OutputCallback and may report errors, so the quiet handler is
    // restored only afterwards.
    xmlFreeTextWriter(fWriter);
    RestoreErrors();
}

void Writer::QuietError(void*, char const*, ...) {}

void Writer::RestoreErrors()
{
    xmlSetGenericErrorFunc(fSavedErrorContext, fSavedErrorHandler);
}

int Writer::OutputCallback(void* context, char const* buffer, int length)
{
    Writer* self = static_cast<Writer*>(context);
    // A failed stream is an error for libxml2 too, so the text writer's calls start failing.
    if (self->fStreamFailed || !*self->fStream)
    {
        self->fStreamFailed = true;
        return -1;
    }
    self->fStream->write(buffer, length);
    if (!*self->fStream)
    {
        self->fStreamFailed = true;
        return -1;
    }
    return length;
}

int Writer::CloseCallback(void*)
{
    // The stream belongs to the caller and stays open.
    return 0;
}

void Writer::Check(int result) const
{
    if (result < 0)
    {
        Log("Zorbine::Writer: text writer call failed (%d)\n", result);
        throw -50;
    }
}

void Writer::StartElement(Name const& name)
{
    // The raw line break also closes the parent's start tag, so a parent's attributes must be
    // written before its first child.
    NewLine();
    Check(xmlTextWriterStartElement(fWriter, X(name.GetLocalName())));
    fLineBreak = false;
    ++fIndentation;
}

void Writer::EndElement(Name const&)
{
    --fIndentation;
    // True after a child element or an explicit NewLine, which puts the end tag on its own line;
    // an element holding only text stays on one line.
    if (fLineBreak)
    {
        NewLine();
    }
    Check(xmlTextWriterEndElement(fWriter));
    fLineBreak = true;
}

void Writer::Attribute(Name const& name, UString const& value)
{
    // An attribute whose name XML does not allow would make the whole document unreadable.
    if (!name.IsValid())
    {
        Log("Zorbine::Writer: attribute name '%s' is not an XML name; left out\n",
            name.GetLocalName().c_str());
        return;
    }
    ToXMLText(value, fText);
    Check(xmlTextWriterWriteAttribute(fWriter, X(name.GetLocalName()), X(fText)));
}

void Writer::Attribute(Name const& name, char const* ascii, unsigned long length)
{
    if (!name.IsValid())
    {
        Log("Zorbine::Writer: attribute name '%s' is not an XML name; left out\n",
            name.GetLocalName().c_str());
        return;
    }
    fText.assign(ascii, length);
    Check(xmlTextWriterWriteAttribute(fWriter, X(name.GetLocalName()), X(fText)));
}

void Writer::Write(UString const& text)
{
    if (text.length() == 1 && text[0] == ' ')
    {
        fText = "XML_SPACE_ENCODE";
    }
    else
    {
        ToXMLText(text, fText);
    }
    Check(xmlTextWriterWriteString(fWriter, X(fText)));
}

void Writer::Write(char const* ascii, unsigned long length)
{
    fText.assign(ascii, length);
    Check(xmlTextWriterWriteString(fWriter, X(fText)));
}

void Writer::Comment(UString const& text)
{
    const std::string bytes = ToXMLText(text);
    // A comment may hold neither "--" nor end in "-".
    std::string folded;
    folded.reserve(bytes.size() + 1);
    for (char c : bytes)
    {
        // Runs of hyphens shrink to one, so "a--b" becomes "a-b", and "a--" becomes "a- " with the
        // blank added below.
        if (c == '-' && !folded.empty() && folded.back() == '-')
        {
            continue;
        }
        folded += c;
    }
    if (!folded.empty() && folded.back() == '-')
    {
        folded += ' ';
    }
    Check(xmlTextWriterWriteComment(fWriter, X(folded)));
}

void Writer::NewLine()
{
    fLineBreak = true;
    const size_t tabs = static_cast<size_t>(fIndentation > 0 ? fIndentation : 0);
    // The length alone tells whether the cached line break fits, since the string is always one
    // '\n' and then tabs. A negative indentation counts as zero.
    if (fScratch.size() != tabs + 1)
    {
        fScratch.assign(1, '\n');
        fScratch.append(tabs, '\t');
    }
    Check(xmlTextWriterWriteRawLen(fWriter, X(fScratch), static_cast<int>(fScratch.size())));
}

void Writer::Finish()
{
    int flushed = xmlTextWriterFlush(fWriter);
    fStream->flush();
    if (flushed < 0 || fStreamFailed || !*fStream)
    {
        // Keeps the failure on record, so that the flush in the destructor writes nothing more to
        // the stream.
        fStreamFailed = true;
        Log("Zorbine::Writer: the output stream failed\n");
        throw -50;
    }
}

} // namespace Zorbine
