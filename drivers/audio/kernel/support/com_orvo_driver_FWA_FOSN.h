// Kernel container helpers of the driver: a 32-bit number that serialises as compact decimal and
// shares its most frequent values (0, 1, 2), one-line adders for dictionaries and arrays, and a
// bounded formatted print.
#pragma once

#include <cstddef>

#include "libkern/OSNumber.h"

class OSArray;
class OSDictionary;

class com_orvo_driver_FWA_FOSN : public OSNumber
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_FOSN)

public:
    // The shared number for 0, 1 and 2 while they exist (retained for the caller); otherwise a
    // new 32-bit number. Null when it cannot be made.
    static com_orvo_driver_FWA_FOSN* withNumber(UInt32 value, bool referenceAllowed);

    // "<integer/>" for 0; otherwise "<integer>" and the decimal digits, or, inside a collection
    // when references are allowed, a start tag with an identifier or a reference to the number
    // written before.
    bool serialize(OSSerialize* serializer) const override;

    // Called by each device as it starts and as it is freed: the shared numbers live while any
    // device does.
    static bool InitSharedNumbers();
    static void ReleaseSharedNumbers();

    bool GetReferenceAllowed() const { return fReferenceAllowed; }

    static OSArray* fgSharedNumbers;

private:
    bool fReferenceAllowed = false;
};

// The decimal digits of value and a NUL ("0" for 0); text holds at least 11 bytes.
void FormatNumber(UInt32 value, char* text);

// Each makes the object, adds it and drops the maker's reference; nothing happens when the object
// (or the container) is missing.
void AddNumberToArray(OSArray* array, UInt32 value, bool referenceAllowed);
void AddNumberToDictionary(OSDictionary* dictionary, const char* key, UInt32 value, bool referenceAllowed);
void AddStringToDictionary(OSDictionary* dictionary, const char* key, const char* text);

int orvo_snprintf(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
