// Relates the card's hardware clock (a 32-bit counter near 125 MHz) to host time. Each periodic
// report gives one (host ns, hardware ticks) measurement; the ratio of host nanoseconds per tick is
// estimated against the oldest measurement of the last 30 seconds and smoothed with a weight that
// grows from 1 to 8 as measurements come in (8 counts as locked).
#pragma once

#include "libkern/OSTypes.h"

class Synchronizer
{
public:
    static constexpr int kRingEntries = 60;
    static constexpr UInt32 kUnitRatio = 0x1000000; // 1.0 in unsigned 8.24
    static constexpr UInt64 kMaxAgeNs = 30000000000ULL;
    static constexpr UInt64 kLowestRatio = 0x7000001;  // just above 7 ns per tick
    static constexpr UInt64 kHighestRatio = 0x8FFFFFF; // just below 9 ns per tick
    static constexpr int kLockedWeight = 8;

    Synchronizer() { Reset(); }
    void Reset();
    // Adds one measurement; answers the head index after it.
    int AddMeasurement(UInt64 hostNs, UInt32 hw);

    SInt64 HardwareDeltaToHostDelta(int ticks) const;
    int HostDeltaToHardwareDelta(SInt64 ns) const;
    UInt64 HardwareTimeToHostTime(UInt32 hw) const;
    UInt32 HostTimeToHardwareTime(UInt64 hostNs) const;

    bool HaveReference() const { return fHaveReference; }
    int GetWeight() const { return fWeight; }
    int GetCount() const { return fCount; }
    UInt32 GetRatio() const { return fRatio; }
    UInt64 GetReferenceHost() const { return fReferenceHost; }
    UInt32 GetReferenceHardware() const { return fReferenceHw; }

private:
    struct Measurement
    {
        UInt64 host;
        UInt32 hw;
    };
    bool fHaveReference = false;
    int fCount = 0;
    int fWeight = 1;
    int fHead = 0;
    int fTail = 0;
    Measurement fRing[kRingEntries] = {};
    Measurement fLast = {};
    UInt64 fReferenceHost = 0;
    UInt32 fReferenceHw = 0;
    UInt32 fRatio = kUnitRatio;
};
