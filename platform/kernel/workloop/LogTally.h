// A count of what a hot path lost, said in the kernel log at most once a second: Add counts and
// answers whether a line is due (the first of a run, or a second after the last); the caller then
// logs Take(), the count since the last line. A count left when the run ends is Pending.
#pragma once

#include <cstdint>

#include "workloop/MachTime.h"

class LogTally
{
public:
    bool Add(uint64_t n)
    {
        fCount += n;
        if (fLoggedAt == 0)
            return true;
        uint64_t since = 0;
        absolutetime_to_nanoseconds(mach_absolute_time() - fLoggedAt, &since);
        return since >= 1'000'000'000;
    }
    uint64_t Take()
    {
        const uint64_t n = fCount;
        fCount = 0;
        fLoggedAt = mach_absolute_time();
        return n;
    }
    bool Pending() const { return fCount != 0; }
    // A new run: its first loss is said at once.
    void Restart()
    {
        fCount = 0;
        fLoggedAt = 0;
    }

private:
    uint64_t fCount = 0;
    uint64_t fLoggedAt = 0; // uptime of the last line, 0 before the first
};
