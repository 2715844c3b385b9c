// Counted allocation for a benchmark program that links BenchAllocationCount: its operator new
// counts the allocations of the calling thread between StartCounting and StopCounting, so a timed
// part can show in "allocations" what it allocated.
#pragma once

namespace benchsupport
{
// Clears the count and starts counting on this thread.
void StartCounting();
// Stops counting on this thread and answers what was allocated since StartCounting.
long StopCounting();
} // namespace benchsupport
