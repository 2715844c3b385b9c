/*
 * Counts sixtieths of a second on the monotonic clock, unless an installed source function
 * supplies the count instead.
 */
#include "SystemTicks.h"

#include <atomic>
#include <ctime>

namespace
{
std::atomic<uint32_t (*)()> gSource{nullptr};
}

uint32_t SystemTicks()
{
    if (auto source = gSource.load())
        return source();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened to 64 bits before multiplying to avoid overflow; 2 s and 500000000 ns give 120 + 30
    // = 150.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 60 +
                                 static_cast<uint64_t>(now.tv_nsec) * 60 / 1000000000);
}

void SetSystemTickSource(uint32_t (*source)())
{
    gSource.store(source);
}
