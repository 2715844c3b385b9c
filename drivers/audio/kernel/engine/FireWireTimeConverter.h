// The FireWire bus time base: samples the controller's cycle-time register against uptime and
// measures their ratio over windows growing from 1 to 5 seconds.
#pragma once

#include "engine/TimeConverter.h"

class IOFireWireController;
typedef struct _IOLock IOLock;

class FireWireTimeConverter : public TimeConverter
{
public:
    FireWireTimeConverter() = default;
    ~FireWireTimeConverter() override;

    // False when the lock cannot be made.
    bool Init(IOFireWireController* controller);

    void Reset() override;
    void Poll() override;
    SInt64 ConvertCycleDurationToUptime(FixedPoint64 cycles) override;
    FixedPoint64 ConvertUptimeDurationToCycles(SInt64 uptimeDuration) override;
    UInt64 ConvertCycleTimeToUptime(FixedPoint64 cycleTime) override;
    FixedPoint64 ConvertUptimeTimeToCycles(UInt64 uptime) override;
    UInt32 GetCurrentCycleTime() override;

    // Shifts value (left, or arithmetically right) so that it has exactly `bits` significant
    // bits; answers the left shift applied (negative for a right shift). 0 counts as 64 leading zeros.
    static int NormalizeDuration(SInt64& value, int bits);

    SInt32 GetWindow() const { return fWindow; }
    SInt32 GetExponent() const { return fExponent; }
    FixedPoint64 GetUptimePerCycle() const { return fUptimePerCycle; }
    FixedPoint64 GetCyclesPerUptime() const { return fCyclesPerUptime; }
    FixedPoint64 GetLatestCycleTime() const { return fLatestCycleTime; }
    UInt64 GetLatestUptime() const { return fLatestUptime; }

protected:
    // The controller's cycle-time register; false without a controller.
    virtual bool ReadCycleTimeRegister(UInt32& value);
    void ReadTimes();
    void ComputeRatios(SInt64 uptimeSpan, FixedPoint64 cycleSpan);

private:
    SInt64 CycleDurationToUptime(FixedPoint64 cycles) const;
    FixedPoint64 UptimeDurationToCycles(SInt64 d) const;

    IOFireWireController* fController = nullptr;
    IOLock* fLock = nullptr;
    SInt32 fWindow = 0;
    UInt32 fAverageReadTime = 0;
    UInt32 fLatestRegister = 0;
    FixedPoint64 fLatestCycleTime;
    UInt64 fLatestUptime = 0;
    UInt32 fReferenceRegister = 0;
    UInt64 fReferenceUptime = 0;
    SInt32 fExponent = 0;
    FixedPoint64 fUptimePerCycle = FixedPoint64(1, 0);
    FixedPoint64 fCyclesPerUptime = FixedPoint64(1, 0);
};
