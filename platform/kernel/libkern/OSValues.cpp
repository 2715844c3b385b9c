// Value classes: strings, symbols, numbers, data and booleans.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "IOKitWire/Base64.h"
#include "libkern/OSBoolean.h"
#include "libkern/OSData.h"
#include "libkern/OSNumber.h"
#include "libkern/OSSerialize.h"
#include "libkern/OSString.h"

// ---- OSString

OSDefineMetaClassAndStructors(OSString, OSObject)

OSString* OSString::withCString(const char* cString)
{
    OSString* s = new OSString;
    if (!s->initWithCString(cString))
    {
        s->release();
        return nullptr;
    }
    return s;
}

// Makes a separate string with the same text; a null source gives null.
OSString* OSString::withString(const OSString* other)
{
    return other ? withCString(other->getCStringNoCopy()) : nullptr;
}

OSString* OSString::withBytes(const void* bytes, unsigned int length)
{
    OSString* s = new OSString;
    if (!s->initWithBytes(bytes, length))
    {
        s->release();
        return nullptr;
    }
    return s;
}

bool OSString::initWithCString(const char* cString)
{
    if (!cString || !OSObject::init())
        return false;
    fText = cString;
    return true;
}

bool OSString::initWithBytes(const void* bytes, unsigned int length)
{
    if ((!bytes && length) || !OSObject::init())
        return false;
    const char* p = static_cast<const char*>(bytes);
    // All bytes are copied first and then cut: five bytes "ab", NUL, "cd" end up as "ab" with
    // getLength() 2. The string's own terminator keeps strlen inside the buffer when there is no
    // NUL in the input.
    fText.assign(p, p + length);
    // Text stops at an embedded NUL, as a C string would.
    fText.resize(std::strlen(fText.c_str()));
    return true;
}

bool OSString::isEqualTo(const char* cString) const
{
    return cString && fText == cString;
}

bool OSString::isEqualTo(const OSString* other) const
{
    return other && other->fText == fText;
}

// Also equals an OSData holding the same bytes without a terminator: "abc" matches three bytes of
// data but not four with a trailing NUL.
bool OSString::isEqualTo(const OSMetaClassBase* other) const
{
    const OSString* s = OSDynamicCast(OSString, other);
    if (s)
        return isEqualTo(s);
    const OSData* d = OSDynamicCast(OSData, other);
    return d && d->isEqualTo(fText.data(), static_cast<unsigned int>(fText.size()));
}

// previouslySerialized must come first: it either writes a reference, and the work is done, or
// assigns the identifier that the start tag then prints. The other value classes, except
// OSBoolean, follow the same order.
bool OSString::serialize(OSSerialize* s) const
{
    if (!s)
        return false;
    if (s->previouslySerialized(this))
        return true;
    return s->addXMLStartTag(this, "string") && s->addEscapedString(fText.data(), fText.size()) &&
           s->addXMLEndTag("string");
}

// ---- OSSymbol

OSDefineMetaClassAndStructors(OSSymbol, OSString)

namespace
{
// fLock guards fSymbols. The map holds one symbol for each text, which is what lets symbols be
// compared by address.
struct SymbolPool
{
    std::mutex fLock;
    std::unordered_map<std::string, OSSymbol*> fSymbols;
};

// The pool is created on first use, once even when threads race, and is never destroyed, so
// symbols can still be used during static destruction at exit.
SymbolPool& Pool()
{
    static SymbolPool* pool = new SymbolPool; // symbols live as long as the process
    return *pool;
}
} // namespace

// Lookup and insertion happen under one lock; otherwise two threads asking for the same new text
// could each create a symbol.
const OSSymbol* OSSymbol::withCString(const char* cString)
{
    if (!cString)
        return nullptr;
    SymbolPool& pool = Pool();
    std::lock_guard<std::mutex> g(pool.fLock);
    auto it = pool.fSymbols.find(cString);
    if (it != pool.fSymbols.end())
    {
        it->second->retain();
        return it->second;
    }
    OSSymbol* sym = new OSSymbol;
    sym->OSObject::init();
    sym->fText = cString;
    pool.fSymbols.emplace(sym->fText, sym);
    sym->retain(); // one for the pool, one for the caller
    return sym;
}

const OSSymbol* OSSymbol::withString(const OSString* string)
{
    if (!string)
        return nullptr;
    // A symbol passed as a plain string is already the unique one, so it is only retained and the
    // pool is not searched.
    if (const OSSymbol* sym = OSDynamicCast(OSSymbol, string))
    {
        sym->retain();
        return sym;
    }
    return withCString(string->getCStringNoCopy());
}

// Looks up without creating, so asking for unknown text does not grow the pool.
const OSSymbol* OSSymbol::existingSymbolForCString(const char* cString)
{
    if (!cString)
        return nullptr;
    SymbolPool& pool = Pool();
    std::lock_guard<std::mutex> g(pool.fLock);
    auto it = pool.fSymbols.find(cString);
    return it == pool.fSymbols.end() ? nullptr : it->second;
}

// Two symbols are equal only when they are the same object, because the pool makes one for each
// text. Other kinds are compared by content.
bool OSSymbol::isEqualTo(const OSMetaClassBase* other) const
{
    if (OSDynamicCast(OSSymbol, other))
        return other == this;
    return OSString::isEqualTo(other);
}

// ---- OSNumber

OSDefineMetaClassAndStructors(OSNumber, OSObject)

static unsigned long long MaskFor(unsigned int bits)
{
    // Shifting a 64-bit value by 64 is undefined in C++, so full width is handled apart. For 8
    // bits the result is 0xFF.
    return bits >= 64 ? ~0ULL : ((1ULL << bits) - 1);
}

OSNumber* OSNumber::withNumber(unsigned long long value, unsigned int numberOfBits)
{
    OSNumber* n = new OSNumber;
    if (!n->init(value, numberOfBits))
    {
        n->release();
        return nullptr;
    }
    return n;
}

// Base 0 lets the prefix choose the base: "31", "0x1f" and "037" all give 31. Empty text is
// refused here because strtoull would consume nothing, leave end at the terminator and look like a
// valid 0.
OSNumber* OSNumber::withNumberText(const char* valueString, unsigned int numberOfBits)
{
    if (!valueString || !*valueString)
        return nullptr;
    // The conversion functions set errno on overflow but never clear it, so an old value would
    // look like a failure.
    errno = 0;
    char* end = nullptr;
    unsigned long long v;
    // Negative text is range-checked as signed and then kept as two's complement: "-1" becomes all
    // ones, which withNumber cuts to 0xFF for 8 bits.
    if (valueString[0] == '-')
        v = static_cast<unsigned long long>(std::strtoll(valueString, &end, 0));
    else
        v = std::strtoull(valueString, &end, 0);
    // Trailing characters leave end short of the terminator, so "12x" is refused and not read as
    // 12.
    if (errno != 0 || !end || *end != '\0')
        return nullptr;
    return withNumber(v, numberOfBits);
}

// Widths from 1 to 64 are accepted. A value too large for its width is cut and not refused: 300 in
// 8 bits is stored as 44.
bool OSNumber::init(unsigned long long value, unsigned int numberOfBits)
{
    if (numberOfBits == 0 || numberOfBits > 64 || !OSObject::init())
        return false;
    fSize = numberOfBits;
    fValue = value & MaskFor(numberOfBits);
    return true;
}

void OSNumber::setValue(unsigned long long value)
{
    fValue = value & MaskFor(fSize);
}

// Arithmetic wraps at the number's width: in 8 bits, 250 plus 10 gives 4, and 0 plus -1 gives 255.
void OSNumber::addValue(long long value)
{
    setValue(fValue + static_cast<unsigned long long>(value));
}

// Only the values count: an 8-bit 5 equals a 64-bit 5.
bool OSNumber::isEqualTo(const OSNumber* other) const
{
    return other && other->fValue == fValue;
}

bool OSNumber::isEqualTo(const OSMetaClassBase* other) const
{
    return isEqualTo(OSDynamicCast(OSNumber, other));
}

// The width travels as an attribute, so that the reader can restore it. A 16-bit 255 is written
// with size="16" and the text 0xff.
bool OSNumber::serialize(OSSerialize* s) const
{
    if (!s)
        return false;
    if (s->previouslySerialized(this))
        return true;
    char buf[64];
    std::snprintf(buf, sizeof buf, "integer size=\"%u\"", fSize);
    if (!s->addXMLStartTag(this, buf))
        return false;
    std::snprintf(buf, sizeof buf, "0x%llx", fValue);
    return s->addString(buf) && s->addXMLEndTag("integer");
}

// ---- OSData

OSDefineMetaClassAndStructors(OSData, OSObject)

OSData* OSData::withCapacity(unsigned int capacity)
{
    OSData* d = new OSData;
    if (!d->initWithCapacity(capacity))
    {
        d->release();
        return nullptr;
    }
    return d;
}

OSData* OSData::withBytes(const void* bytes, unsigned int numBytes)
{
    OSData* d = new OSData;
    if (!d->initWithBytes(bytes, numBytes))
    {
        d->release();
        return nullptr;
    }
    return d;
}

OSData* OSData::withData(const OSData* other)
{
    return other ? withBytes(other->getBytesNoCopy(), other->getLength()) : nullptr;
}

OSData* OSData::withData(const OSData* other, unsigned int start, unsigned int numBytes)
{
    if (!other)
        return nullptr;
    // getBytesNoCopy returns null for an empty range, so that case is settled here. A start equal
    // to the length is still valid and gives empty data.
    if (numBytes == 0)
        return start <= other->getLength() ? withCapacity(0) : nullptr;
    const void* p = other->getBytesNoCopy(start, numBytes);
    return p ? withBytes(p, numBytes) : nullptr;
}

bool OSData::initWithCapacity(unsigned int capacity)
{
    if (!OSObject::init())
        return false;
    fBytes.reserve(capacity);
    return true;
}

bool OSData::initWithBytes(const void* bytes, unsigned int numBytes)
{
    if ((!bytes && numBytes) || !OSObject::init())
        return false;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    fBytes.assign(p, p + numBytes);
    return true;
}

// Subtracting after the start check avoids the wrap that start + numBytes could suffer. With 10
// bytes and start 8, a length of 2 fits and 3 gives null. The pointer leads into the live buffer,
// so a later append may invalidate it.
const void* OSData::getBytesNoCopy(unsigned int start, unsigned int numBytes) const
{
    if (numBytes == 0 || start >= fBytes.size() || numBytes > fBytes.size() - start)
        return nullptr;
    return fBytes.data() + start;
}

bool OSData::appendBytes(const void* bytes, unsigned int numBytes)
{
    if (!numBytes)
        return true;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    if (p)
        fBytes.insert(fBytes.end(), p, p + numBytes);
    else
        fBytes.insert(fBytes.end(), numBytes, 0); // null bytes reserve zero-filled room
    return true;
}

bool OSData::appendBytes(const OSData* other)
{
    return other ? appendBytes(other->getBytesNoCopy(), other->getLength()) : false;
}

bool OSData::appendByte(unsigned char byte, unsigned int numBytes)
{
    fBytes.insert(fBytes.end(), numBytes, byte);
    return true;
}

// Two empty ranges are equal whatever the pointer, and memcmp is not called for them.
bool OSData::isEqualTo(const void* bytes, unsigned int numBytes) const
{
    if (numBytes != fBytes.size())
        return false;
    return numBytes == 0 || (bytes && std::memcmp(bytes, fBytes.data(), numBytes) == 0);
}

bool OSData::isEqualTo(const OSData* other) const
{
    return other && isEqualTo(other->getBytesNoCopy(), other->getLength());
}

// Compares with a string by its text without the terminator, matching OSString::isEqualTo so that
// the answer is the same from either side.
bool OSData::isEqualTo(const OSMetaClassBase* other) const
{
    if (const OSData* d = OSDynamicCast(OSData, other))
        return isEqualTo(d);
    if (const OSString* s = OSDynamicCast(OSString, other))
        return isEqualTo(s->getCStringNoCopy(), s->getLength());
    return false;
}

bool OSData::serialize(OSSerialize* s) const
{
    if (!s)
        return false;
    if (s->previouslySerialized(this))
        return true;
    // Base64 text contains no XML special characters, so it can be added without escaping.
    const std::string out = Base64::Encode(fBytes.data(), fBytes.size());
    return s->addXMLStartTag(this, "data") && s->addString(out.c_str()) && s->addXMLEndTag("data");
}

// ---- OSBoolean

OSDefineMetaClassAndStructors(OSBoolean, OSObject)

OSBoolean* OSBoolean::withBoolean(bool value)
{
    // Each value has one object, made on first use and shared by all callers. withBoolean adds no
    // reference, and equality can be a comparison of addresses.
    static OSBoolean* const sTrue = []
    {
        OSBoolean* b = new OSBoolean;
        b->fValue = true;
        return b;
    }();
    static OSBoolean* const sFalse = []
    {
        OSBoolean* b = new OSBoolean;
        b->fValue = false;
        return b;
    }();
    return value ? sTrue : sFalse;
}

bool OSBoolean::isEqualTo(const OSMetaClassBase* other) const
{
    return other == this;
}

// Written in full each time, with no identifier or reference.
bool OSBoolean::serialize(OSSerialize* s) const
{
    return s && s->addString(fValue ? "<true/>" : "<false/>");
}
