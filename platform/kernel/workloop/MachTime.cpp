/*
 * Answers kernel-style time calls from the simulation clock. One absolute-time unit is one
 * nanosecond, so conversions copy their input, and a null result pointer makes a call do nothing.
 */
#include "workloop/MachTime.h"

#include "clock/MachineClock.h"

namespace
{
// Stops at UINT64_MAX instead of wrapping to a deadline in the past; KernSleep takes that value as
// no deadline.
uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}
} // namespace

uint64_t mach_absolute_time()
{
    return MachineClock::NowNs();
}

void clock_get_uptime(uint64_t* result)
{
    if (result)
        *result = MachineClock::NowNs();
}

void absolutetime_to_nanoseconds(uint64_t abstime, uint64_t* result)
{
    if (result)
        *result = abstime;
}

void nanoseconds_to_absolutetime(uint64_t nanoseconds, uint64_t* result)
{
    if (result)
        *result = nanoseconds;
}

void clock_interval_to_absolutetime_interval(uint32_t interval, uint32_t scaleFactor, uint64_t* result)
{
    if (result)
        *result = uint64_t(interval) * scaleFactor;
}

void clock_absolutetime_interval_to_deadline(uint64_t abstime, uint64_t* result)
{
    if (result)
        *result = SaturatingAdd(MachineClock::NowNs(), abstime);
}

void clock_interval_to_deadline(uint32_t interval, uint32_t scaleFactor, uint64_t* result)
{
    // The product of two 32-bit values fits 64 bits, so only the addition needs the guard.
    if (result)
        *result = SaturatingAdd(MachineClock::NowNs(), uint64_t(interval) * scaleFactor);
}
