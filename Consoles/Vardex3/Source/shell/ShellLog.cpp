/*
 * Formats diagnostics on two paths: debug prints go to the console trace and are dropped while it
 * is off, whereas failures and notices share one helper that writes a prefixed line to standard
 * error.
 */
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

namespace
{
void Line(const char* format, va_list args)
{
    std::fputs("Vardex FX: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    // Pushes the line out even if standard error has been given a buffer.
    std::fflush(stderr);
}
} // namespace

void ReportFailure(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Line(format, args);
    va_end(args);
}

void ReportNotice(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Line(format, args);
    va_end(args);
}
