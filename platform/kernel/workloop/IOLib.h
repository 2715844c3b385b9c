// Sleeping and logging of the kernel stand-in.
#pragma once

#include <cstdarg>

// Sleeps the calling thread for the given milliseconds of the simulation clock.
void IOSleep(unsigned milliseconds);

// The kernel log: one formatted message per call, written to standard error unless a handler
// is set.
void IOLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void IOLogv(const char* format, va_list ap) __attribute__((format(printf, 1, 0)));
// Receives every logged message instead of standard error (null restores it); for tests.
typedef void (*IOLogHandler)(const char* message);
void IOLogSetHandler(IOLogHandler handler);
