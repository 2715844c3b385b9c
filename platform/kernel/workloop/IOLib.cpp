/*
 * Sleeps the calling thread on the simulation clock, and formats log messages for one process-wide
 * handler or standard error.
 */
#include "workloop/IOLib.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "workloop/IOLocks.h"
#include "workloop/KernSync.h"

namespace
{
std::atomic<IOLogHandler> gLogHandler{nullptr};
}

void IOSleep(unsigned milliseconds)
{
    if (milliseconds == 0)
        return;
    // Its address serves as the event, so concurrent sleepers never share one.
    char event; // private to this sleep: only the deadline ends it
    uint64_t deadline = 0;
    clock_interval_to_deadline(milliseconds, kMillisecondScale, &deadline);
    KernSleep(&event, THREAD_UNINT, deadline, nullptr);
}

void IOLogv(const char* format, va_list ap)
{
    char buffer[1024];
    // Longer messages are cut to 1023 characters plus the terminating null.
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    // Loaded once, so a concurrent reset to null cannot fall between the test and the call.
    IOLogHandler handler = gLogHandler.load();
    if (handler)
        handler(buffer);
    else
        std::fputs(buffer, stderr);
}

void IOLog(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    IOLogv(format, ap);
    va_end(ap);
}

void IOLogSetHandler(IOLogHandler handler)
{
    gLogHandler.store(handler);
}
