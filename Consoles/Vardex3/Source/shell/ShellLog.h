#pragma once
// The console's diagnostics. vardexprintf is the debug print: it prints to standard error while
// the console's trace is on (model/ConsoleTrace.h), and nothing otherwise. ReportFailure is what the user
// sees of a failure that ends the program or is dropped otherwise: one line on stderr.
#include <cstdint>

void vardexprintf(unsigned long level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ReportFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A notice the user should see (the driver host came or went): one line on stderr.
void ReportNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The source file's own name (without its folders), for the console's error records.
#if defined(__FILE_NAME__)
#define SHELL_FILE __FILE_NAME__
#else
#define SHELL_FILE __FILE__
#endif

// Raises OrvoOSErr naming this source file when a sound-system call answered a non-zero status.
#define SHELL_GUARD_OS(call)                                                                                 \
    do                                                                                                       \
    {                                                                                                        \
        const int32_t shellStatus_ = static_cast<int32_t>(call);                                             \
        if (shellStatus_ != 0)                                                                               \
            throw OrvoOSErr(shellStatus_, SHELL_FILE, __LINE__);                                             \
    } while (0)
