// Host time of the kernel stand-in. Absolute-time units are nanoseconds (a time base of 1/1), and
// the time comes from the simulation clock: the machine's uptime, or the virtual clock in tests.
#pragma once

#include <cstdint>

#ifndef ORVO_ABSOLUTE_TIME
#define ORVO_ABSOLUTE_TIME
typedef uint64_t AbsoluteTime;
#endif

// Scale factors for intervals given in other units (multiples of a nanosecond).
enum
{
    kNanosecondScale = 1,
    kMicrosecondScale = 1000,
    kMillisecondScale = 1000 * 1000,
    kSecondScale = 1000 * 1000 * 1000,
    kTickScale = kSecondScale / 100,
};

uint64_t mach_absolute_time();
void clock_get_uptime(uint64_t* result);
void absolutetime_to_nanoseconds(uint64_t abstime, uint64_t* result);
void nanoseconds_to_absolutetime(uint64_t nanoseconds, uint64_t* result);
void clock_interval_to_absolutetime_interval(uint32_t interval, uint32_t scaleFactor, uint64_t* result);
// Deadline = now + interval (both absolute-time units).
void clock_absolutetime_interval_to_deadline(uint64_t abstime, uint64_t* result);
void clock_interval_to_deadline(uint32_t interval, uint32_t scaleFactor, uint64_t* result);
