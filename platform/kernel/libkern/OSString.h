// Strings: OSString holds text (mutable only through its own calls); OSSymbol is a unique,
// immutable string, so that two symbols of the same text are the same object.
#pragma once

#include "libkern/OSObject.h"

#include <string>

class OSString : public OSObject
{
    OSDeclareDefaultStructors(OSString)

public:
    static OSString* withCString(const char* cString);
    static OSString* withCStringNoCopy(const char* cString) { return withCString(cString); }
    static OSString* withString(const OSString* other);
    static OSString* withBytes(const void* bytes, unsigned int length);

    virtual bool initWithCString(const char* cString);
    virtual bool initWithBytes(const void* bytes, unsigned int length);

    const char* getCStringNoCopy() const { return fText.c_str(); }
    unsigned int getLength() const { return static_cast<unsigned int>(fText.size()); }
    char getChar(unsigned int index) const { return index < fText.size() ? fText[index] : '\0'; }
    const std::string& text() const { return fText; }

    bool isEqualTo(const OSMetaClassBase* other) const override;
    virtual bool isEqualTo(const char* cString) const;
    virtual bool isEqualTo(const OSString* other) const;
    bool serialize(OSSerialize* s) const override;

protected:
    std::string fText;
};

class OSSymbol : public OSString
{
    OSDeclareDefaultStructors(OSSymbol)

public:
    // The one symbol of this text, retained for the caller.
    static const OSSymbol* withCString(const char* cString);
    static const OSSymbol* withCStringNoCopy(const char* cString) { return withCString(cString); }
    static const OSSymbol* withString(const OSString* string);
    // The existing symbol of this text, not retained, or null.
    static const OSSymbol* existingSymbolForCString(const char* cString);

    bool isEqualTo(const OSMetaClassBase* other) const override;
    bool isEqualTo(const char* cString) const override { return OSString::isEqualTo(cString); }
    bool isEqualTo(const OSString* other) const override { return OSString::isEqualTo(other); }

protected:
    // Symbols live as long as the process: the table keeps one reference.
    void free() override {}
};
