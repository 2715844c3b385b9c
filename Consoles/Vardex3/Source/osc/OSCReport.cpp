/*
 * Formats printf-style messages and writes each as one line to stderr, either directly or through
 * a limiter that drops and counts messages arriving too soon.
 */
#include "osc/OSCReport.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace
{
void Write(char const* text, unsigned long heldBack)
{
    std::string line = std::string("Vardex FX: ") + text;
    if (heldBack > 0)
        line += " (" + std::to_string(heldBack) + " similar reports held back before this one)";
    line += '\n';
    std::fputs(line.c_str(), stderr);
}
} // namespace

void OSCReport(char const* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut off.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Write(text, 0);
}

void OSCReportLimiter::Report(char const* format, ...)
{
    unsigned long heldBack = 0;
    {
        // The lock covers only the time and the counter; formatting and writing happen after its
        // release, so a slow stderr does not block other threads here.
        std::lock_guard<std::mutex> lock(fMutex);
        auto now = std::chrono::steady_clock::now();
        if (now < fNext)
        {
            ++fHeldBack;
            return;
        }
        fNext = now + kInterval;
        heldBack = fHeldBack;
        fHeldBack = 0;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Write(text, heldBack);
}

unsigned long OSCReportLimiter::HeldBack() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fHeldBack;
}
