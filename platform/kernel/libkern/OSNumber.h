// An integer of 8, 16, 32 or 64 bits.
#pragma once

#include <type_traits>

#include "libkern/OSObject.h"

// Holds an integer as a 64-bit value plus a width in bits. The width plays no part in the getters:
// each casts the stored value to its own return type, so a stored 0x1FF read through
// unsigned8BitValue gives 0xFF whatever fSize says.
class OSNumber : public OSObject
{
    OSDeclareDefaultStructors(OSNumber)

public:
    static OSNumber* withNumber(unsigned long long value, unsigned int numberOfBits);
    // Parses decimal, or hexadecimal with a 0x prefix; null on bad text. (A template so that a
    // literal 0 picks the numeric form.)
    template <class Char, class = std::enable_if_t<std::is_same_v<Char, char>>>
    static OSNumber* withNumber(const Char* valueString, unsigned int numberOfBits)
    {
        return withNumberText(valueString, numberOfBits);
    }
    static OSNumber* withNumberText(const char* valueString, unsigned int numberOfBits);

    virtual bool init(unsigned long long value, unsigned int numberOfBits);
    // Goes through the virtual two-argument init, so a subclass that overrides that one is reached
    // from here too.
    bool init() override { return init(0, 32); }

    unsigned int numberOfBits() const { return fSize; }
    // Rounds up to whole bytes: 12 bits give 19 / 8 = 2, and 8 bits give 15 / 8 = 1.
    unsigned int numberOfBytes() const { return (fSize + 7) / 8; }
    unsigned char unsigned8BitValue() const { return static_cast<unsigned char>(fValue); }
    unsigned short unsigned16BitValue() const { return static_cast<unsigned short>(fValue); }
    unsigned int unsigned32BitValue() const { return static_cast<unsigned int>(fValue); }
    unsigned long long unsigned64BitValue() const { return fValue; }

    virtual void setValue(unsigned long long value);
    virtual void addValue(long long value);

    bool isEqualTo(const OSMetaClassBase* other) const override;
    virtual bool isEqualTo(const OSNumber* other) const;
    bool serialize(OSSerialize* s) const override;

protected:
    unsigned long long fValue;
    unsigned int fSize;
};
