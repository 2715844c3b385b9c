/*
 * Prints formatted diagnostics to standard error while a program-wide switch is on, and returns
 * before any formatting while it is off.
 */
#include "model/ConsoleTrace.h"

#include <atomic>
#include <cstdio>

namespace
{
// Relaxed access is enough because the flag guards no other data.
std::atomic<bool> gTraceOn{false};
} // namespace

void SetConsoleTrace(bool on)
{
    gTraceOn.store(on, std::memory_order_relaxed);
}

bool IsConsoleTraceOn()
{
    return gTraceOn.load(std::memory_order_relaxed);
}

void ConsoleTraceV(const char* format, va_list args)
{
    if (!IsConsoleTraceOn() || format == nullptr)
        return;
    std::vfprintf(stderr, format, args);
}

void ConsoleTrace(const char* format, ...)
{
    if (!IsConsoleTraceOn())
        return;
    va_list args;
    va_start(args, format);
    ConsoleTraceV(format, args);
    va_end(args);
}
