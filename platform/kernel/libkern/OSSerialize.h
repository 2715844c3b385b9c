// Writes objects as XML text. Inside one serialisation each object is written once with an
// identifier (ID="n"); when met again, a reference (<reference IDREF="n"/>) is written instead.
#pragma once

#include <map>
#include <string>

#include "libkern/OSObject.h"

class OSSerialize : public OSObject
{
    OSDeclareDefaultStructors(OSSerialize)

public:
    static OSSerialize* withCapacity(unsigned int capacity);
    virtual bool initWithCapacity(unsigned int capacity);

    // The text so far; getLength() counts the terminating NUL (so it is 1 while empty).
    const char* text() const { return fText.c_str(); }
    unsigned int getLength() const { return static_cast<unsigned int>(fText.size() + 1); }
    void clearText();

    // True when o was written before: a reference to it has been written. Otherwise o gets
    // the next identifier.
    virtual bool previouslySerialized(const OSMetaClassBase* o);
    // "<tag ID="n">" with o's identifier (or "<tag>" when o has none).
    virtual bool addXMLStartTag(const OSMetaClassBase* o, const char* tagString);
    virtual bool addXMLEndTag(const char* tagString);
    virtual bool addChar(char c);
    virtual bool addString(const char* s);
    // Adds text with the XML special characters escaped.
    bool addEscapedString(const char* s, size_t length);

private:
    std::string fText;
    std::map<const OSMetaClassBase*, unsigned int> fIDs;
    unsigned int fNextID;
};

class OSString;

// Reads the XML text written by OSSerialize, and property lists of the same elements (dict, key,
// array, set, string, integer, data, true, false). Returns a new object (retained for the
// caller), or null with a message in *errorString (when given, retained for the caller).
OSObject* OSUnserializeXML(const char* buffer, OSString** errorString = nullptr);
OSObject* OSUnserializeXML(const char* buffer, size_t bufferSize, OSString** errorString = nullptr);
