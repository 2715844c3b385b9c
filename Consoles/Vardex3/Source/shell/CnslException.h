#pragma once
// The console's exception for an error that the in-process driver interface reported in its
// error record.
#include <cstdint>
#include <cstring>

// The driver interface's 492-byte error record (host byte order).
struct OrvoException
{
    int32_t fError = 0; // meaning depends on the kind
    uint32_t fKind = 0; // 1 OS, 2 sound system, 3 kernel, 4 driver's own, 5 POSIX, 6 other
    uint32_t fLine = 0;
    char fFile[480] = {}; // base name of the reporting source file, zero-terminated
};
static_assert(sizeof(OrvoException) == 492);

struct CnslException
{
    OrvoException fException; // copy of the record the failing call filled in
    const char* fFile;        // console source file that made the call
    int32_t fLine;            // console source line that made the call
    bool fPending;            // true until the error has been shown once

    CnslException(OrvoException const& record, const char* file, int32_t line)
        : fException(record), fFile(file), fLine(line), fPending(true)
    {
    }
};

// Throws a CnslException when a driver call left a non-zero error code in its record.
#define THROW_IF_DRIVER_ERROR(record)                                                                        \
    do                                                                                                       \
    {                                                                                                        \
        if ((record).fError != 0)                                                                            \
            throw CnslException((record), __FILE__, __LINE__);                                               \
    } while (0)
