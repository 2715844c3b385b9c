/*
 * Relates the interface's 32-bit tick counter to host uptime, and uptime to bus cycles.
 * AddMeasurement refines an anchor pair and a period from (uptime, count) samples, and the counter
 * conversions extrapolate from that anchor. The lock guards anchor and period, so Init must
 * succeed before measurements or counter conversions are used. The uptime and cycle conversions
 * are plain arithmetic on 125 us cycles and need no calibration.
 */
#include "engine/TBTTimeConverter.h"

#include "support/ScopeGuards.h"
#include "workloop/IOLocks.h"
#include "workloop/MachTime.h"

namespace
{
constexpr UInt64 kNsPerSecond = 1'000'000'000ULL;
constexpr UInt64 kHalfSecond = 500'000'000ULL;
} // namespace

ThunderboltTimeConverter::~ThunderboltTimeConverter()
{
    if (fLock)
        IOLockFree(fLock);
}

bool ThunderboltTimeConverter::Init()
{
    if (!fLock)
        fLock = IOLockAlloc();
    return fLock != nullptr;
}

UInt64 ThunderboltTimeConverter::ReadUptime()
{
    UInt64 ns = 0;
    absolutetime_to_nanoseconds(mach_absolute_time(), &ns);
    return ns;
}

// The first sample of an empty history just sets the anchor. Later ones average the period against
// the oldest entry and pull the anchor part of the way towards the measured count.
void ThunderboltTimeConverter::AddMeasurement(UInt64 n, UInt32 a)
{
    // Entries older than the history span go first, from the oldest end.
    while (fHistoryCount > 0 && n - fHistory[fOldestIndex].fHost > kHistorySpan &&
           n > fHistory[fOldestIndex].fHost)
    {
        // The second test keeps an entry later than n, whose unsigned age would otherwise look
        // huge.
        fOldestIndex = (fOldestIndex + 1) % kHistoryEntries;
        fHistoryCount--;
    }
    if (fHistoryCount == 0)
    {
        FWAScope::LockHeld hold(fLock);
        fAnchorHost = n;
        fAnchorCount = a;
    }
    else
    {
        const Entry oldest = fHistory[fOldestIndex];
        if (a == oldest.fCount)
            return; // a repeated count tells nothing
        UInt32 c = a;
        SInt32 d = 0;
        if (fHaveEstimate)
        {
            // The count predicted for n; d is how far the measurement is off. This runs before the
            // lock is taken below, because HostTimeToHardwareTime takes the same lock itself.
            c = HostTimeToHardwareTime(n);
            d = SInt32(a - c);
        }
        fHaveEstimate = true;
        fCount++;
        // Depth grows at every eighth counted sample, so GetState reaches 1 at the 24th and 2 at
        // the 56th.
        if (fCount % 8 == 0 && fDepth < 8)
            fDepth++;
        SInt64 period = fPeriod;
        const SInt64 ticks = SInt32(a - oldest.fCount);
        const SInt64 host = SInt64(n - oldest.fHost);
        if (ticks > 0)
        {
            // Uptime units per tick in 8.24, rounded: 8000 units over 1000 ticks give 0x8000000.
            // Values outside 7.0 to 9.0 leave the period alone. At depth 1 the new value replaces
            // the old one; at depth 4 it weighs one quarter.
            const SInt64 g = SInt64((__int128(host) * (1 << 24) + ticks / 2) / ticks);
            if (g > kMinPeriod && g < kMaxPeriod)
                period = (g + period * (fDepth - 1)) / fDepth;
        }
        // Period and anchor change together under the lock; a conversion that mixed old and new
        // values would jump.
        FWAScope::LockHeld hold(fLock);
        fPeriod = period;
        fAnchorHost = n;
        // Predicted 1000, measured 1016 at depth 8 gives 1002. The division drops the fraction, so
        // errors smaller than the depth are ignored.
        fAnchorCount = c + UInt32(d / fDepth);
    }
    // The raw count is stored, not the smoothed anchor, so smoothing does not feed back into the
    // period measurement.
    fHistory[fWriteIndex] = {n, a};
    fWriteIndex = (fWriteIndex + 1) % kHistoryEntries;
    if (fHistoryCount == kHistoryEntries)
        fOldestIndex = (fOldestIndex + 1) % kHistoryEntries;
    else
        fHistoryCount++;
    fLatest = {n, a};
}

int ThunderboltTimeConverter::GetState() const
{
    if (fDepth >= 8)
        return 2;
    return fDepth >= 4 ? 1 : 0;
}

// Period and anchor keep their last values, so conversions go on until the next measurement sets a
// new anchor.
void ThunderboltTimeConverter::Reset()
{
    fHaveEstimate = false;
    fCount = 0;
    fDepth = 1;
    fHistoryCount = 0;
    fWriteIndex = fOldestIndex = 0;
}

SInt64 ThunderboltTimeConverter::HardwareDeltaToHostDeltaInternal(SInt64 ticks) const
{
    return SInt64((__int128(ticks) * fPeriod) >> 24);
}

// Rounds to nearest, alike on both sides of zero: at a period of 8.0, 20 units give 3 ticks and
// -20 give -3. The caller holds the lock.
SInt64 ThunderboltTimeConverter::HostDeltaToHardwareDeltaInternal(SInt64 delta) const
{
    if (fPeriod == 0)
        return 0;
    const __int128 scaled = __int128(delta) * (1 << 24);
    const __int128 half = fPeriod / 2;
    return SInt64((delta >= 0 ? scaled + half : scaled - half) / fPeriod);
}

UInt32 ThunderboltTimeConverter::HostTimeToHardwareTime(UInt64 t)
{
    FWAScope::LockHeld hold(fLock);
    return fAnchorCount + UInt32(HostDeltaToHardwareDeltaInternal(SInt64(t - fAnchorHost)));
}

UInt64 ThunderboltTimeConverter::HardwareTimeToHostTime(UInt32 h)
{
    FWAScope::LockHeld hold(fLock);
    // The signed difference lets a count lie up to 2^31 ticks before or after the anchor, across a
    // counter wrap.
    return fAnchorHost + UInt64(HardwareDeltaToHostDeltaInternal(SInt32(h - fAnchorCount)));
}

SInt64 ThunderboltTimeConverter::HardwareDeltaToHostDelta(SInt64 ticks)
{
    FWAScope::LockHeld hold(fLock);
    return HardwareDeltaToHostDeltaInternal(ticks);
}

FixedPoint64 ThunderboltTimeConverter::TimestampToCycleTime(UInt32 hardwareCount)
{
    return ConvertUptimeTimeToCycles(HardwareTimeToHostTime(hardwareCount));
}

FixedPoint64 ThunderboltTimeConverter::ClockDurationToCycleTimeDuration(UInt32 ticks)
{
    return ConvertUptimeDurationToCycles(HardwareDeltaToHostDelta(ticks));
}

FixedPoint64 ThunderboltTimeConverter::ConvertUptimeTimeToCycles(UInt64 uptime)
{
    // Only the place within the second survives: an uptime of 3.00025 s becomes cycle 2.
    const UInt64 inSecond = uptime % kNsPerSecond;
    return FixedPoint64::FromRaw(SInt64((inSecond << 32) / kNsPerCycle));
}

FixedPoint64 ThunderboltTimeConverter::ConvertUptimeDurationToCycles(SInt64 d)
{
    return FixedPoint64::FromRaw(SInt64((__int128(d) << 32) / SInt64(kNsPerCycle)));
}

SInt64 ThunderboltTimeConverter::ConvertCycleDurationToUptime(FixedPoint64 cycles)
{
    const __int128 scaled = __int128(cycles.GetRaw()) * SInt64(kNsPerCycle);
    const __int128 half = __int128(1) << 31;
    return SInt64(scaled >= 0 ? (scaled + half) >> 32 : -((-scaled + half) >> 32));
}

// A cycle time does not say which second it belongs to, so the one that brings it nearest to now
// is chosen. At uptime 10.9 s, a time 0.1 s into the second first gives 10.1 s and is moved on to
// 11.1 s.
UInt64 ThunderboltTimeConverter::ConvertCycleTimeToUptime(FixedPoint64 cycleTime)
{
    const SInt64 t = ConvertCycleDurationToUptime(cycleTime);
    const UInt64 now = ReadUptime();
    const UInt64 s = now - now % kNsPerSecond;
    const SInt64 r = SInt64(now - s);
    UInt64 result = s + UInt64(t);
    if (t >= r + SInt64(kHalfSecond))
        result -= kNsPerSecond;
    else if (r >= t + SInt64(kHalfSecond))
        result += kNsPerSecond;
    return result;
}
