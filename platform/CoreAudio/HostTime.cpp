/*
 * Reads steady_clock, whose values do not go back when the wall clock is changed.
 */
#include "CoreAudio/HostTime.h"

#include <chrono>

UInt64 AudioGetCurrentHostTime(void)
{
    return static_cast<UInt64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
