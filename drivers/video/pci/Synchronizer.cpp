/*
 * Converts between host nanoseconds and a wrapping 32-bit hardware counter. AddMeasurement refines
 * a reference pair and a ratio, nanoseconds per tick scaled by 2^24, from a ring of recent
 * measurements. The conversion methods extrapolate from that pair, and AddMeasurement itself uses
 * them to predict the next reading.
 */
#include "Synchronizer.h"

void Synchronizer::Reset()
{
    // The ratio is left alone, so a restart begins from the last known rate.
    fHaveReference = false;
    fCount = 0;
    fWeight = 1;
    fHead = fTail = 0;
}

int Synchronizer::AddMeasurement(UInt64 host, UInt32 hw)
{
    // Drop what is older than 30 s.
    while (fTail != fHead && fRing[fTail].host + kMaxAgeNs < host)
        fTail = (fTail + 1) % kRingEntries;

    if (fTail == fHead)
    {
        fReferenceHost = host;
        fReferenceHw = hw;
    }
    else
    {
        const Measurement base = fRing[fTail];
        // Equal counters would make the division below divide by zero.
        if (hw != base.hw)
        {
            UInt32 predicted = hw;
            SInt32 error = 0;
            if (fHaveReference)
            {
                predicted = HostTimeToHardwareTime(host);
                // The signed difference survives counter wrap: 5 against a predicted 0xFFFFFFFB is
                // +10.
                error = SInt32(hw - predicted);
            }
            fHaveReference = true;
            fCount++;
            // A growing weight shrinks each correction: an error of 40 moves the reference by 40
            // at weight 1, but by 10 at weight 4.
            if (fWeight <= 3)
            {
                if (fCount % 8 == 0)
                    fWeight++;
            }
            else if (fWeight < kLockedWeight && fCount % 2 == 0)
                fWeight++;
            fReferenceHost = host;
            fReferenceHw = predicted + UInt32(error / fWeight);

            const UInt64 dHw = UInt64(UInt32(hw - base.hw));
            const UInt64 h = (((host - base.host) << 24) + dHw / 2) / dHw;
            if (h >= kLowestRatio && h <= kHighestRatio)
                fRatio = UInt32((h + UInt64(fWeight - 1) * fRatio) / UInt64(fWeight));
        }
    }

    fRing[fHead] = Measurement{host, hw};
    fHead = (fHead + 1) % kRingEntries;
    // Equal indices mean empty, so a full ring drops its oldest entry.
    if (fHead == fTail)
        fTail = (fTail + 1) % kRingEntries;
    fLast = Measurement{host, hw};
    return fHead;
}

SInt64 Synchronizer::HardwareDeltaToHostDelta(int ticks) const
{
    return (SInt64(ticks) * SInt64(fRatio)) >> 24;
}

int Synchronizer::HostDeltaToHardwareDelta(SInt64 ns) const
{
    if (fRatio == 0)
        return 0;
    // 128-bit so that a delta of more than 549 s does not overflow before the division.
    const __int128 scaled = __int128(ns) << 24;
    // Adding half with the sign of the value rounds to the nearest tick on both sides of zero.
    const __int128 half = fRatio / 2;
    return int((scaled >= 0 ? scaled + half : scaled - half) / __int128(fRatio));
}

UInt64 Synchronizer::HardwareTimeToHostTime(UInt32 hw) const
{
    // The signed difference also handles counters before the reference, within 2^31 ticks.
    return fReferenceHost + UInt64(HardwareDeltaToHostDelta(SInt32(hw - fReferenceHw)));
}

UInt32 Synchronizer::HostTimeToHardwareTime(UInt64 host) const
{
    return fReferenceHw + UInt32(HostDeltaToHardwareDelta(SInt64(host - fReferenceHost)));
}
