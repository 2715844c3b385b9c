// The XML writer and reader of kernel objects.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "IOKitWire/Base64.h"
#include "IOKitWire/IOKitPropertyLexer.h"
#include "libkern/OSContainers.h"

// ---- OSSerialize

OSDefineMetaClassAndStructors(OSSerialize, OSObject)

OSSerialize* OSSerialize::withCapacity(unsigned int capacity)
{
    OSSerialize* s = new OSSerialize;
    if (!s->initWithCapacity(capacity))
    {
        s->release();
        return nullptr;
    }
    return s;
}

// The capacity only reserves room, and the text grows past it when needed. Identifiers start at 0.
bool OSSerialize::initWithCapacity(unsigned int capacity)
{
    if (!OSObject::init())
        return false;
    fText.reserve(capacity);
    fNextID = 0;
    return true;
}

// Text and identifiers go together: an identifier left behind would make the next use write a
// reference to an element that is no longer in the text.
void OSSerialize::clearText()
{
    fText.clear();
    fIDs.clear();
    fNextID = 0;
}

// Call this before addXMLStartTag, which only looks up the identifier assigned here. The first
// object gets 0 and the next 1; meeting the first again appends a reference with IDREF 0 and
// returns true, and the caller then writes nothing more. Objects are keyed by address and not
// retained, so they must stay alive until the text is finished or cleared; a new object at a
// reused address would pass for the old one.
bool OSSerialize::previouslySerialized(const OSMetaClassBase* o)
{
    auto it = fIDs.find(o);
    if (it != fIDs.end())
    {
        char buf[48];
        std::snprintf(buf, sizeof buf, "<reference IDREF=\"%u\"/>", it->second);
        fText += buf;
        return true;
    }
    fIDs.emplace(o, fNextID++);
    return false;
}

// tagString goes in unescaped and may carry attributes: OSNumber passes integer size="32", and the
// identifier is added after it. The end tag then takes the bare element name.
bool OSSerialize::addXMLStartTag(const OSMetaClassBase* o, const char* tagString)
{
    if (!tagString)
        return false;
    fText += '<';
    fText += tagString;
    auto it = fIDs.find(o);
    if (it != fIDs.end())
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, " ID=\"%u\"", it->second);
        fText += buf;
    }
    fText += '>';
    return true;
}

bool OSSerialize::addXMLEndTag(const char* tagString)
{
    if (!tagString)
        return false;
    fText += "</";
    fText += tagString;
    fText += '>';
    return true;
}

bool OSSerialize::addChar(char c)
{
    fText += c;
    return true;
}

// Adds the text as it is, so it suits only ready-made tags, digits and other text without XML
// special characters.
bool OSSerialize::addString(const char* s)
{
    if (!s)
        return false;
    fText += s;
    return true;
}

// Works by length and not by a terminator. A null pointer is accepted only with length 0, which
// adds nothing.
bool OSSerialize::addEscapedString(const char* s, size_t length)
{
    if (!s && length)
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        switch (s[i])
        {
        case '<':
            fText += "&lt;";
            break;
        case '>':
            fText += "&gt;";
            break;
        case '&':
            fText += "&amp;";
            break;
        case '"':
            fText += "&quot;";
            break;
        default:
            fText += s[i];
            break;
        }
    }
    return true;
}

// ---- OSUnserializeXML

namespace
{
// Bounds the recursion of parseValue through parseDict and parseList, and with it the stack used
// by deeply nested text. The outermost value has depth 0.
const int kMaxDepth = 128;

// Builds kernel objects, a repeated element shared by reference; the tokens are read by the
// shared lexer.
class XMLReader
{
public:
    XMLReader(const char* text, size_t size) : lex(text, size) {}
    // Drops only the table's references. The returned tree holds its own, so it outlives the
    // reader.
    ~XMLReader()
    {
        for (auto& idObj : ids)
            idObj.second->release();
    }

    // A complete value followed by a bad document ending is still a failure, so the finished tree
    // is released and not returned.
    OSObject* parseDocument()
    {
        bool wrapped = false;
        if (!lex.beginDocument(wrapped))
            return nullptr;
        OSObject* o = parseValue(0);
        if (o && !lex.endDocument(wrapped))
        {
            o->release();
            return nullptr;
        }
        return o;
    }

    const std::string& error() const { return lex.error(); }

private:
    using Tag = IOKitPropertyLexer::Tag;

    IOKitPropertyLexer lex;
    std::map<long, OSObject*> ids; // each retained once by the table

    // Records the message and returns null, so that a parse step can fail in a single return
    // statement.
    OSObject* fail(const std::string& why)
    {
        lex.fail(why);
        return nullptr;
    }

    // Takes over the caller's reference to o: passes it on when all is well, releases it when the
    // ID is bad or repeated. A null o passes straight through, which keeps the error already
    // recorded. Containers arrive here only after their children are read, so a reference to an
    // enclosing container finds no ID and fails.
    OSObject* remember(const Tag& t, OSObject* o)
    {
        auto it = t.attrs.find("ID");
        if (it != t.attrs.end() && o)
        {
            long id = 0;
            if (!IOKitPropertyLexer::parseID(it->second, id) || ids.count(id))
            {
                o->release();
                return fail("bad or repeated ID");
            }
            o->retain();
            ids[id] = o;
        }
        return o;
    }

    // Returns a value with one reference for the caller, or null once something has failed.
    // Containers read their own children; the remaining elements are read as plain text up to
    // their end tag and then converted by name.
    OSObject* parseValue(int depth)
    {
        if (depth > kMaxDepth)
            return fail("nesting too deep");
        Tag t;
        const std::string* ref = nullptr;
        if (!lex.readValueTag(t) || !lex.reference(t, ref))
            return nullptr;
        if (ref)
        {
            long id = 0;
            // A malformed IDREF is treated like an unknown one.
            auto it = IOKitPropertyLexer::parseID(*ref, id) ? ids.find(id) : ids.end();
            if (it == ids.end())
                return fail("reference to an unknown ID");
            // The same object is handed out again, so each use needs a reference of its own.
            it->second->retain();
            return it->second;
        }
        if (t.name == "dict")
            return remember(t, parseDict(t, depth));
        if (t.name == "array")
            return remember(t, parseList<OSArray>(t, depth));
        if (t.name == "set")
            return remember(t, parseList<OSSet>(t, depth));
        if (t.name == "true" || t.name == "false")
        {
            bool value = false;
            if (!lex.readBoolean(t, value))
                return nullptr;
            // The two boolean objects are shared and withBoolean adds no reference, so one is
            // taken here for the caller to release. No ID is recorded, as booleans are written
            // without one.
            OSObject* b = OSBoolean::withBoolean(value);
            b->retain();
            return b;
        }
        std::string text;
        if (!t.empty && !lex.readText(t.name, text))
            return nullptr;
        if (t.name == "string")
            return remember(t, OSString::withCString(text.c_str()));
        if (t.name == "integer")
        {
            unsigned int bits = 64;
            if (!IOKitPropertyLexer::integerBits(t, bits))
                return fail("bad integer size");
            OSNumber* n = OSNumber::withNumber(IOKitPropertyLexer::numberText(text).c_str(), bits);
            return n ? remember(t, n) : fail("bad integer");
        }
        if (t.name == "data")
        {
            std::string bytes;
            if (!Base64::Decode(text, bytes))
                return fail("bad data");
            return remember(t, OSData::withBytes(bytes.data(), static_cast<unsigned int>(bytes.size())));
        }
        return fail("unknown element <" + t.name + ">");
    }

    OSObject* parseDict(const Tag& t, int depth)
    {
        OSDictionary* d = OSDictionary::withCapacity(4);
        if (t.empty)
            return d;
        for (;;)
        {
            // The end tag is tested before each key, so a dictionary with no entries is accepted
            // in the long form too.
            if (lex.closes("</dict>"))
                return d;
            std::string key;
            // A missing key and a bad value both leave v null, so one path releases the partly
            // built dictionary.
            OSObject* v = lex.readKey(key) ? parseValue(depth + 1) : nullptr;
            if (!v)
            {
                d->release();
                return nullptr;
            }
            d->setObject(key.c_str(), v);
            v->release();
        }
    }

    // Serves arrays and sets alike; the end tag to look for is built from the name of the start
    // tag.
    template <class C> OSObject* parseList(const Tag& t, int depth)
    {
        C* c = C::withCapacity(4);
        if (t.empty)
            return c;
        const std::string close = "</" + t.name + ">";
        for (;;)
        {
            if (lex.closes(close.c_str()))
                return c;
            // Testing for the end of the text first gives truncated input a message that names the
            // missing end tag.
            OSObject* v = lex.atEnd() ? fail("missing " + close) : parseValue(depth + 1);
            if (!v)
            {
                c->release();
                return nullptr;
            }
            // A set refuses an object it already holds. The result is ignored, so a repeated
            // reference inside a set is dropped without an error.
            c->setObject(v);
            v->release();
        }
    }
};
} // namespace

OSObject* OSUnserializeXML(const char* buffer, size_t bufferSize, OSString** errorString)
{
    if (errorString)
        *errorString = nullptr;
    if (!buffer)
    {
        if (errorString)
            *errorString = OSString::withCString("no text");
        return nullptr;
    }
    // Text ends at the first NUL, if any.
    const void* nul = std::memchr(buffer, '\0', bufferSize);
    // With bufferSize 8 and a NUL at index 5, only 5 characters are parsed. A length that counts
    // the terminator, as OSSerialize::getLength() does, therefore works.
    size_t size = nul ? static_cast<size_t>(static_cast<const char*>(nul) - buffer) : bufferSize;
    XMLReader reader(buffer, size);
    OSObject* o = reader.parseDocument();
    if (!o && errorString)
        *errorString =
            OSString::withCString(reader.error().empty() ? "unreadable text" : reader.error().c_str());
    return o;
}

// A null buffer gets length 0 and is reported by the other overload as "no text".
OSObject* OSUnserializeXML(const char* buffer, OSString** errorString)
{
    return OSUnserializeXML(buffer, buffer ? std::strlen(buffer) : 0, errorString);
}
