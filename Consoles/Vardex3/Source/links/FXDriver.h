#pragma once
// The driver plug-in's in-process interface (device, mixer and their records) as the console's
// links reach it. The plug-in's headers and the console's shell both declare the 492-byte error
// record under one name; here the plug-in's declaration takes another, and the links copy a
// failed call's record into the console's own before they raise it.
#include "shell/CnslException.h"

#define OrvoException MoskettExceptionRecord
#include "HalPlugIn/FireWireDevice.h"
#undef OrvoException

#include <cstring>
#include <type_traits>

static_assert(sizeof(MoskettExceptionRecord) == sizeof(OrvoException), "one record, two names");

// Raises the console's exception for a driver call that left an error in its record.
[[noreturn]] inline void ThrowDriverError(MoskettExceptionRecord const& record, const char* file, int line)
{
    OrvoException copy;
    copy.fError = record.fError;
    copy.fKind = record.fKind;
    copy.fLine = record.fLine;
    std::memcpy(copy.fFile, record.fFile, sizeof copy.fFile);
    throw CnslException(copy, file, line);
}

// Runs one call of the driver interface with a fresh error record; raises CnslException (naming
// file and line) when the record comes back with an error.
template <class F> auto DriverCall(const char* file, int line, F call)
{
    MoskettExceptionRecord record{};
    if constexpr (std::is_void_v<decltype(call(&record))>)
    {
        call(&record);
        if (record.fError != 0)
            ThrowDriverError(record, file, line);
    }
    else
    {
        auto result = call(&record);
        if (record.fError != 0)
            ThrowDriverError(record, file, line);
        return result;
    }
}

// A driver call whose expression names its record exc, made from a file that defines kLinkFile.
#define FX_DRIVER(expr) DriverCall(kLinkFile, __LINE__, [&](MoskettExceptionRecord* exc) { return expr; })
