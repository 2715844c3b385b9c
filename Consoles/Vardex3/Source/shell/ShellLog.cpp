#include "shell/ShellLog.h"

#include "model/ConsoleTrace.h"

#include <cstdarg>
#include <cstdio>

void vardexprintf(unsigned long, const char* format, ...)
{
    if (!IsConsoleTraceOn())
        return;
    va_list args;
    va_start(args, format);
    ConsoleTraceV(format, args);
    va_end(args);
}

void ReportFailure(const char* format, ...)
{
    std::fputs("Vardex FX: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}
