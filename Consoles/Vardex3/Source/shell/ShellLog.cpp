#include "shell/ShellLog.h"

#include <cstdarg>
#include <cstdio>

void vardexprintf(unsigned long, const char*, ...) {}

void ReportFailure(const char* format, ...)
{
    std::fputs("Vardex FX: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}
