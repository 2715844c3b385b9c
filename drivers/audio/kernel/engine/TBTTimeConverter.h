// The Thunderbolt time base. There is no bus cycle clock: bus time is the host's uptime folded into
// one second of 8000 cycles of 125 us. The interface's hardware counter (a tick of 7 to 9 uptime
// units) is related to uptime by measurements (host uptime, counter) that the provider hands in from
// the interface's status entries: an anchor pair and a period (uptime units per tick, 8.24 fixed
// point) averaged over a depth that grows from 1 to 8, on a history of up to 30 s.
#pragma once

#include "engine/TimeConverter.h"

typedef struct _IOLock IOLock;

class ThunderboltTimeConverter : public TimeConverter
{
public:
    static constexpr int kHistoryEntries = 60;
    static constexpr UInt64 kHistorySpan = 30'000'000'000ULL; // uptime units
    static constexpr SInt64 kMinPeriod = 0x7000000;           // 7.0 in 8.24
    static constexpr SInt64 kMaxPeriod = 0x9000000;           // 9.0
    static constexpr UInt64 kNsPerCycle = 125'000;

    ThunderboltTimeConverter() = default;
    ~ThunderboltTimeConverter() override;

    // Allocates the lock.
    bool Init();
    void AddMeasurement(UInt64 hostUptime, UInt32 hardwareCount);
    // 2 once the depth reached 8, 1 at depths 4 to 7, else 0.
    int GetState() const;

    UInt32 HostTimeToHardwareTime(UInt64 hostUptime);
    UInt64 HardwareTimeToHostTime(UInt32 hardwareCount);
    SInt64 HardwareDeltaToHostDelta(SInt64 ticks);
    FixedPoint64 TimestampToCycleTime(UInt32 hardwareCount);
    FixedPoint64 ClockDurationToCycleTimeDuration(UInt32 ticks);

    void Reset() override;
    void Poll() override {}
    SInt64 ConvertCycleDurationToUptime(FixedPoint64 cycles) override;
    FixedPoint64 ConvertUptimeDurationToCycles(SInt64 uptimeDuration) override;
    UInt64 ConvertCycleTimeToUptime(FixedPoint64 cycleTime) override;
    FixedPoint64 ConvertUptimeTimeToCycles(UInt64 uptime) override;

    // For inspection.
    SInt64 GetPeriod() const { return fPeriod; }
    int GetDepth() const { return fDepth; }
    SInt32 GetMeasurementCount() const { return fCount; }
    int GetHistoryCount() const { return fHistoryCount; }
    bool HasEstimate() const { return fHaveEstimate; }

protected:
    // The current uptime (ConvertCycleTimeToUptime picks the second nearest to it).
    virtual UInt64 ReadUptime();

private:
    SInt64 HardwareDeltaToHostDeltaInternal(SInt64 ticks) const;
    SInt64 HostDeltaToHardwareDeltaInternal(SInt64 delta) const;

    struct Entry
    {
        UInt64 fHost;
        UInt32 fCount;
    };

    IOLock* fLock = nullptr;
    bool fHaveEstimate = false;
    SInt32 fCount = 0;
    SInt32 fDepth = 1;
    Entry fHistory[kHistoryEntries] = {};
    int fWriteIndex = 0;
    int fOldestIndex = 0;
    int fHistoryCount = 0;
    Entry fLatest = {};
    UInt64 fAnchorHost = 0;
    UInt32 fAnchorCount = 0;
    SInt64 fPeriod = 0x1000000; // 1.0
};
