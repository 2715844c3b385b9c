#pragma once
// What the device links raise when a call fails: a driver call that left an error in its record
// (CnslException), a failed sound-system call (OrvoOSErr), and the wrapper every driver call of
// the earlier-interface links goes through.
#include "HalPlugIn/OrvoException.h"

#include <cstdint>
#include <type_traits>

// A driver call reported an error in its 492-byte record.
struct CnslException
{
    OrvoException fException; // the record as the call left it
    const char* fFile;        // console source file that made the call
    int32_t fLine;            // console source line that made the call
    bool fPending = true;     // true until the error has been shown once
};

// A sound-system call returned a non-zero status.
struct OrvoOSErr
{
    int32_t fStatus;
    char fFile[64]; // the first 63 characters of the source path, zero-terminated
    int32_t fLine;

    OrvoOSErr(int32_t status, const char* path, int32_t line);
};

// The console's own error; the links only catch it.
struct CnslError
{
    int32_t fCode = 0;
};

// The links' diagnostic channel: takes a printf format and prints nothing.
void vardexprintf(const char* format, ...);

// Calls call(record) with a fresh record whose error word is 0; a non-zero word afterwards
// raises CnslException naming file and line. Answers what the call answers.
template <class Call> auto DriverCall(const char* file, int32_t line, Call&& call)
{
    OrvoException record{};
    if constexpr (std::is_void_v<decltype(call(&record))>)
    {
        call(&record);
        if (record.fError != 0)
        {
            vardexprintf("destructor in throwerclass\n");
            throw CnslException{record, file, line};
        }
    }
    else
    {
        auto answer = call(&record);
        if (record.fError != 0)
        {
            vardexprintf("destructor in throwerclass\n");
            throw CnslException{record, file, line};
        }
        return answer;
    }
}
#define DRIVER_CALL(expr) DriverCall(__FILE__, __LINE__, [&](OrvoException* exc) { return expr; })

// Raises OrvoOSErr when a sound-system call answered a non-zero status.
#define GUARD_OS(call)                                                                                       \
    do                                                                                                       \
    {                                                                                                        \
        const int32_t status_ = static_cast<int32_t>(call);                                                  \
        if (status_ != 0)                                                                                    \
            throw OrvoOSErr(status_, __FILE__, __LINE__);                                                    \
    } while (0)
