#pragma once
// The driver-call convention of the links: every call of the driver plug-in's in-process
// interfaces gets a fresh error record, and a record left with an error becomes the console's
// CnslException (shell/CnslException.h) naming the link's source file (kLinkFile of the calling
// file) and line. Failed sound-system calls raise the framework's OrvoOSErr.
#include "Base/CnslErrors.h"
#include "shell/CnslException.h"

#include <cstdint>
#include <type_traits>

// Raises the console's CnslException with a copy of a driver call's error record.
[[noreturn]] void ThrowDriverError(OrvoException const& record, const char* file, int32_t line);

// The links' diagnostic channel: prints to standard error while the console's trace is on.
void vardexprintf(const char* format, ...);

// Calls call(record) with a fresh record whose error word is 0; a non-zero word afterwards raises
// CnslException naming file and line. Answers what the call answers.
template <class Call> auto DriverCall(const char* file, int32_t line, Call&& call)
{
    OrvoException record{};
    if constexpr (std::is_void_v<decltype(call(&record))>)
    {
        call(&record);
        if (record.fError != 0)
        {
            ThrowDriverError(record, file, line);
        }
    }
    else
    {
        auto answer = call(&record);
        if (record.fError != 0)
        {
            ThrowDriverError(record, file, line);
        }
        return answer;
    }
}
// A driver call whose expression names its record exc, made from a file that defines kLinkFile.
#define DRIVER_CALL(expr) DriverCall(kLinkFile, __LINE__, [&](OrvoException* exc) { return expr; })

// A talkback setter's driver call inside a link's member function: nothing once the interface is
// gone or when it has no talkback interface.
#define TALKBACK_CALL(expr)                                                                                  \
    do                                                                                                       \
    {                                                                                                        \
        if (IsGone() || fTalkback == nullptr)                                                                \
            return;                                                                                          \
        DRIVER_CALL(expr);                                                                                   \
    } while (0)

// Raises OrvoOSErr when a sound-system call answered a non-zero status.
#define GUARD_OS(call)                                                                                       \
    do                                                                                                       \
    {                                                                                                        \
        const int32_t status_ = static_cast<int32_t>(call);                                                  \
        if (status_ != 0)                                                                                    \
            throw OrvoOSErr(status_, __FILE__, __LINE__);                                                    \
    } while (0)
