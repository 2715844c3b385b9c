// Small helpers that many test programs share. Text helpers are in TextHelpers.h, the kernel-log
// capture in KernelLogCapture.h.
#pragma once

#include <cstdint>

namespace testsupport
{
// One millisecond of the machine clock (which counts nanoseconds).
inline constexpr uint64_t kMs = 1'000'000;
} // namespace testsupport
