/*
 * Pairs readings of the bus cycle register with uptime, measures how fast one runs against the
 * other, and converts times and durations both ways from the newest pair and that ratio. Reset
 * sets a nominal ratio and a reference pair; Poll then takes a fresh pair and, once enough bus
 * seconds have passed, measures the ratio from the reference. The ratio is held with its inverse,
 * and both share one binary exponent. Init must have made the lock before Poll or a public
 * conversion takes it.
 */
#include "engine/FireWireTimeConverter.h"

#include <bit>

#include "support/ScopeGuards.h"
#include "firewire/IOFireWireController.h"
#include "workloop/IOLocks.h"
#include "workloop/MachTime.h"

namespace
{
using Locker = FWAScope::LockHeld;

// C++ leaves shifts by 64 or more undefined, so their results are given outright: 0, or -1 for a
// negative value shifted right.
inline SInt64 ShiftSigned(SInt64 v, int leftShift)
{
    if (leftShift >= 0)
        return leftShift >= 64 ? 0 : SInt64(UInt64(v) << leftShift);
    return -leftShift >= 64 ? (v < 0 ? -1 : 0) : v >> -leftShift;
}
} // namespace

FixedPoint64 CycleTimeFromRegister(UInt32 value)
{
    // Drops the seconds in the top seven bits; 0x5600 gives 5.5, cycle 5 and offset 1536 of 3072.
    return FixedPoint64(SInt32((value >> 12) & 0x1FFF), 0) +
           FixedPoint64(SInt32(value & 0xFFF), 0) / FixedPoint64(3072, 0);
}

FireWireTimeConverter::~FireWireTimeConverter()
{
    if (fLock)
        IOLockFree(fLock);
}

bool FireWireTimeConverter::Init(IOFireWireController* controller)
{
    if (!fLock)
        fLock = IOLockAlloc();
    if (!fLock)
        return false;
    fController = controller;
    return true;
}

bool FireWireTimeConverter::ReadCycleTimeRegister(UInt32& value)
{
    return fController && fController->getCycleTime(value) == kIOReturnSuccess;
}

UInt32 FireWireTimeConverter::GetCurrentCycleTime()
{
    UInt32 v = 0;
    return ReadCycleTimeRegister(v) ? v : 0;
}

void FireWireTimeConverter::ReadTimes()
{
    UInt32 best = 0;
    bool kept = false;
    for (int i = 0; i < 4; ++i)
    {
        UInt64 t0 = mach_absolute_time();
        UInt32 reg = 0;
        ReadCycleTimeRegister(reg);
        UInt64 t1 = mach_absolute_time();
        UInt32 readTime = UInt32(t1 - t0);
        // The quickest of up to four reads wins, as its uptime lies closest to the register's
        // value. A read below 21/16 of the running average ends the loop early; while that average
        // is 0, all four are made.
        bool keep = kept ? readTime < best : readTime != 0xFFFFFFFFu;
        if (!keep)
            continue;
        kept = true;
        best = readTime;
        fLatestRegister = reg;
        fLatestUptime = t1;
        if (UInt64(readTime) * 16 < UInt64(fAverageReadTime) * 21)
            break;
    }
    if (kept)
        fAverageReadTime =
            fAverageReadTime == 0 ? best : UInt32((UInt64(best) + 15ull * fAverageReadTime) / 16);
    fLatestCycleTime = CycleTimeFromRegister(fLatestRegister);
}

int FireWireTimeConverter::NormalizeDuration(SInt64& value, int bits)
{
    UInt64 magnitude = value < 0 ? UInt64(0) - UInt64(value) : UInt64(value);
    int significant = 64 - std::countl_zero(magnitude);
    int shift = bits - significant;
    value = ShiftSigned(value, shift);
    return shift;
}

void FireWireTimeConverter::ComputeRatios(SInt64 uptimeSpan, FixedPoint64 cycleSpan)
{
    // Spans that do not move forward tell nothing about the ratio: keep the last one.
    if (uptimeSpan <= 0 || cycleSpan.GetRaw() <= 0)
        return;
    SInt64 u = uptimeSpan;
    int e1 = NormalizeDuration(u, 31);
    SInt64 c64 = cycleSpan.GetRaw();
    int c = -1;
    if (cycleSpan.GetIntegerPart() >= 1)
    {
        c = std::countl_zero(UInt32(cycleSpan.GetIntegerPart())) - 1;
        if (c > 0)
            c64 = ShiftSigned(c64, c);
    }
    const FixedPoint64 C = FixedPoint64::FromRaw(c64);
    const FixedPoint64 U(SInt32(u), 0);
    // Undoes both scalings: 8000 cycles (13 bits) are shifted left by 18 to fill 31 bits, the
    // uptime by e1, so uptime = cycles x ratio x 2^(c - e1).
    fExponent = c - e1;
    if (C.GetRaw() != 0)
        fUptimePerCycle = U / C;
    if (u != 0)
        fCyclesPerUptime = C / U;
}

void FireWireTimeConverter::Reset()
{
    // Nominal: one second of uptime per 8000 cycles.
    ComputeRatios(SInt64(kSecondScale), FixedPoint64(8000, 0));
    fWindow = 0;
    ReadTimes();
    fReferenceRegister = fLatestRegister;
    fReferenceUptime = fLatestUptime;
}

void FireWireTimeConverter::Poll()
{
    Locker lock(fLock);
    ReadTimes();
    SInt32 elapsed = SInt32(fLatestRegister >> 25) - SInt32(fReferenceRegister >> 25);
    // The seconds field wraps at 128: from 124 to 2 gives -122, hence 6 seconds.
    if (elapsed < 0)
        elapsed += 128;
    if (elapsed < fWindow)
        return;
    FixedPoint64 cycleSpan =
        FixedPoint64(elapsed * 8000, 0) + fLatestCycleTime - CycleTimeFromRegister(fReferenceRegister);
    ComputeRatios(SInt64(fLatestUptime - fReferenceUptime), cycleSpan);
    // The reference stays put while the window grows, so early ratios come soon and later ones
    // gain precision; from 5 seconds on, each measurement starts a new reference.
    if (elapsed < 5)
        fWindow = elapsed + 1;
    else
    {
        fReferenceRegister = fLatestRegister;
        fReferenceUptime = fLatestUptime;
        fWindow = 5;
    }
}

SInt64 FireWireTimeConverter::CycleDurationToUptime(FixedPoint64 cycles) const
{
    return ShiftSigned((cycles * fUptimePerCycle).GetRaw(), fExponent - 32);
}

FixedPoint64 FireWireTimeConverter::UptimeDurationToCycles(SInt64 d) const
{
    SInt64 n = d < 0 ? -d : d;
    if (n == 0)
        return FixedPoint64();
    // 30 bits, not 31: the scaled ratio can approach 2, and the product must still fit the signed
    // integer part.
    int e = NormalizeDuration(n, 30);
    SInt64 r = (FixedPoint64(SInt32(n), 0) * fCyclesPerUptime).GetRaw();
    // n = |d| x 2^e, so the cycles are n x ratio / 2^(e + exponent).
    r = ShiftSigned(r, -(e + fExponent));
    return FixedPoint64::FromRaw(d < 0 ? -r : r);
}

SInt64 FireWireTimeConverter::ConvertCycleDurationToUptime(FixedPoint64 cycles)
{
    Locker lock(fLock);
    return CycleDurationToUptime(cycles);
}

FixedPoint64 FireWireTimeConverter::ConvertUptimeDurationToCycles(SInt64 uptimeDuration)
{
    Locker lock(fLock);
    return UptimeDurationToCycles(uptimeDuration);
}

UInt64 FireWireTimeConverter::ConvertCycleTimeToUptime(FixedPoint64 cycleTime)
{
    Locker lock(fLock);
    // Cycle times repeat every second, so the nearest match is taken: 10 asked at 7990 gives
    // -7980, then 20 cycles ahead.
    SInt64 d = (cycleTime - fLatestCycleTime).GetRaw();
    while (d > kCycles4000Raw)
        d -= kCycles8000Raw;
    while (d < -kCycles4000Raw)
        d += kCycles8000Raw;
    return UInt64(SInt64(fLatestUptime) + CycleDurationToUptime(FixedPoint64::FromRaw(d)));
}

FixedPoint64 FireWireTimeConverter::ConvertUptimeTimeToCycles(UInt64 uptime)
{
    Locker lock(fLock);
    // Not folded into one second: the answer can be negative or reach 8000 and more.
    return fLatestCycleTime + UptimeDurationToCycles(SInt64(uptime - fLatestUptime));
}
