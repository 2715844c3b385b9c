#pragma once
// What the OSC side tells the user of a problem: one line on the standard error stream, in the
// form the console reports its other failures in ("Vardex FX: " and the text). Any thread.
#include <chrono>
#include <mutex>

void OSCReport(char const* format, ...) __attribute__((format(printf, 1, 2)));

// Lets at most one report through per interval, so that a flood of bad packets or connections
// cannot flood the log; the reports held back are counted and the next one let through says how
// many there were. Any thread.
class OSCReportLimiter
{
public:
    static constexpr std::chrono::seconds kInterval{5};

    void Report(char const* format, ...) __attribute__((format(printf, 2, 3)));
    // Reports held back since the last one written.
    unsigned long HeldBack() const;

private:
    mutable std::mutex fMutex;
    std::chrono::steady_clock::time_point fNext{};
    unsigned long fHeldBack = 0;
};
