// The plug-in's one error record, the rules for raising and translating it, and the small shared
// routines: the driver-call wrappers and the CoreFoundation dictionary and array helpers.
#pragma once

#include <cstdint>

#include "CoreAudio/AudioHardware.h"
#include "IOKit/IOKitLib.h"

// 492 bytes, host byte order; applications pass it with every call of the in-process interfaces.
struct OrvoException
{
    int32_t fError;
    uint32_t fKind;
    uint32_t fLine;
    char fFile[480];
};
static_assert(sizeof(OrvoException) == 492, "the error record's layout is fixed");

enum OrvoExceptionKind : uint32_t
{
    kOrvoOSError = 1,
    kOrvoHALError = 2,
    kOrvoKernelError = 3,
    kOrvoMakerError = 4,
    kOrvoPOSIXError = 5,
    kOrvoOtherException = 6,
};

enum OrvoMakerError : int32_t
{
    kOrvoMissingData = 2,
    kOrvoOutOfRange = 3,
    kOrvoNotSupported = 4,
};

const int32_t kOrvoOutOfMemory = -108;
const int32_t kOrvoNotLoggedIn = -923;

// Fills a record (the base name of file, cut to 479 characters).
void FillException(OrvoException& e, uint32_t kind, int32_t error, const char* file, uint32_t line);
// Raises the record as an exception: the only way the plug-in raises.
[[noreturn]] void ThrowException(uint32_t kind, int32_t error, const char* file, uint32_t line);
#define ORVO_THROW(kind, error) ThrowException((kind), static_cast<int32_t>(error), __FILE__, __LINE__)
#define ORVO_RECORD(exc, kind, error)                                                                        \
    FillException((exc), (kind), static_cast<int32_t>(error), __FILE__, __LINE__)
// Out-of-memory rule: where an object or container cannot be made.
#define ORVO_DEMAND(p)                                                                                       \
    do                                                                                                       \
    {                                                                                                        \
        if (!(p))                                                                                            \
            ORVO_THROW(kOrvoOSError, kOrvoOutOfMemory);                                                      \
    } while (0)

// While an exception is handled: an OrvoException is copied whole into the record; anything else
// sets kind 6, error 1 and leaves the other fields.
void PackCurrentException(OrvoException& record);
// While an exception is handled: its error when it is a sound-system status (kind 2), else 'nope'.
OSStatus CurrentHALError();

// Driver calls; each answers the kernel's status unchanged.
kern_return_t StructureO(io_connect_t c, uint32_t selector, size_t* outSize, void* out);
kern_return_t StructureI(io_connect_t c, uint32_t selector, size_t inSize, const void* in);
kern_return_t StructureIStructureO(io_connect_t c, uint32_t selector, size_t inSize, size_t* outSize,
                                   const void* in, void* out);

// Dictionary and array helpers; a value that cannot be made is not added.
void AddBoolToDictionary(CFMutableDictionaryRef d, CFStringRef key, bool flag);
void AddNumberToDictionary(CFMutableDictionaryRef d, CFStringRef key, int32_t value);
void AddSInt64ToDictionary(CFMutableDictionaryRef d, CFStringRef key, int64_t value);
void AddCStringToDictionary(CFMutableDictionaryRef d, CFStringRef key, const char* text);
bool GetNumericProperty(CFDictionaryRef d, CFStringRef key, int32_t& value);
int32_t GetNumericProperty(CFDictionaryRef d, CFStringRef key);
// At most size - 1 bytes and a zero; nothing is written when size is 0.
bool GetStringProperty(CFDictionaryRef d, CFStringRef key, char* buffer, size_t size);
// Replaces the entry at index (which must exist) with the string as UTF-16 bytes with a mark.
void AddCFStringToCFArrayAtIndexAsCFData(CFStringRef s, CFMutableArrayRef a, CFIndex index);
// The entry as a new string (plain text retained, UTF-16 bytes decoded); none when out of range
// or of another type.
CFStringRef GetCFStringFromCFArrayAtIndex(CFArrayRef a, CFIndex index);
// Copies text into a buffer of size bytes: at most size - 1 and a zero; nothing at size 0.
void CopyBounded(char* buffer, size_t size, const char* text);
