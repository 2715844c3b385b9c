// Converts between bus time, as FireWire cycle time (a FixedPoint64 of cycles: integer part the
// cycle count, fraction offset / 3072; points in time wrap at 8000 cycles), and host uptime.
#pragma once

#include "libkern/OSTypes.h"
#include "support/FixedPoint64.h"

class TimeConverter
{
public:
    TimeConverter() = default;
    virtual ~TimeConverter() = default;
    TimeConverter(const TimeConverter&) = delete;
    TimeConverter& operator=(const TimeConverter&) = delete;

    // Forgets the calibration.
    virtual void Reset() = 0;
    // Takes a new measurement.
    virtual void Poll() = 0;
    virtual SInt64 ConvertCycleDurationToUptime(FixedPoint64 cycles) = 0;
    virtual FixedPoint64 ConvertUptimeDurationToCycles(SInt64 uptimeDuration) = 0;
    virtual UInt64 ConvertCycleTimeToUptime(FixedPoint64 cycleTime) = 0;
    virtual FixedPoint64 ConvertUptimeTimeToCycles(UInt64 uptime) = 0;
    // The bus cycle-time register (seconds 25-31, cycle 12-24, offset 0-11); 0 here.
    virtual UInt32 GetCurrentCycleTime() { return 0; }
};

// 8000 cycles (one second of bus time) and half of it, as 32.32 values.
constexpr SInt64 kCycles8000Raw = 0x1F4000000000LL;
constexpr SInt64 kCycles4000Raw = 0xFA000000000LL;

// A cycle-time register value (or a frame time stamp) as a cycle time: cycle + offset / 3072.
FixedPoint64 CycleTimeFromRegister(UInt32 value);
