/*
 * Raises driver errors as exceptions after tracing a line, and hands printf-style diagnostics on
 * as a va_list only while the trace is on.
 */
#include "links/LinkErrors.h"

#include "model/ConsoleTrace.h"

#include <cstdarg>

void ThrowDriverError(OrvoException const& record, const char* file, int32_t line)
{
    vardexprintf("destructor in throwerclass\n");
    throw CnslException(record, file, line);
}

void vardexprintf(const char* format, ...)
{
    if (!IsConsoleTraceOn())
        return;
    va_list args;
    va_start(args, format);
    ConsoleTraceV(format, args);
    va_end(args);
}
