#pragma once
// The console's trace: its diagnostic prints (vardexprintf, the parameter blob's listings, the
// window managers' trace lines) go to standard error while it is on; off, the default, they print
// nothing and cost no formatting. The console program turns it on with its --trace option.
#include <cstdarg>

void SetConsoleTrace(bool on);
bool IsConsoleTraceOn();
// Prints to standard error while the trace is on.
void ConsoleTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConsoleTraceV(const char* format, va_list args);
