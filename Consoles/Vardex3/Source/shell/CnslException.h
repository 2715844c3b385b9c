#pragma once
// The console's exception for an error that the in-process driver interface reported in its
// error record (the driver plug-in's own 492-byte record, host byte order).
#include "HalPlugIn/OrvoException.h"

#include <cstdint>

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
