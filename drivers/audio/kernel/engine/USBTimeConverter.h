// The USB time base: relates the controller's microframe counter, the interface's sample clock
// counter and host uptime. Positions on the bus are nanoframes (1/65536 microframe); a full count
// is microframe x 65536, a partial count the full count modulo one second (0x1F400000), which is
// a cycle time of partial / 65536 cycles. The uptime ratios come from microframe edges found by
// polling the counter, recalibrated at growing, randomised intervals on the controller's work
// loop; the device-clock ratios come from the stamps the provider hands in.
#pragma once

#include "engine/TimeConverter.h"

class IOUSBControllerV2;
class USBCalibrationTimer;
typedef struct _IOLock IOLock;

class USBTimeConverter : public TimeConverter
{
public:
    static constexpr UInt32 kNanoframesPerSecond = 0x1F400000; // 8000 x 65536
    static constexpr UInt32 kHalfSecondNanoframes = 0xFA00000;
    static constexpr UInt32 kMaxStampGap = 0xF9FFFFF;
    static constexpr UInt32 kStampMask27 = 0x7FFFFFF;
    static constexpr UInt32 kZozovoz2ClockHz = 49'152'000;
    static constexpr UInt64 kEdgeWindowNs = 50'000;
    static constexpr UInt64 kPrecisionLimitNs = 1'500;
    static constexpr UInt64 kFirstIntervalNs = 50'000'000;
    static constexpr UInt64 kLongIntervalNs = 5'000'000'000;
    static constexpr UInt64 kIntervalCeilingNs = 10'000'000'000;
    static constexpr UInt64 kRetryNs = 5'000'000;

    explicit USBTimeConverter(UInt32 rate);
    ~USBTimeConverter() override;

    // Makes the lock and the calibration timer (on the controller's work loop), measures the
    // pre-emption margin and starts calibrating. False when the lock or the timer cannot be made.
    bool Init(IOUSBControllerV2* controller);

    // The interface's clock read at a microframe; true when the tick ratios were updated.
    bool TakeTimeStamp(UInt64 microframe, UInt32 deviceClock);

    FixedPoint64 TimestampToCycleTime(UInt32 deviceClock);
    UInt32 CycleTimeToTimeStamp(FixedPoint64 cycleTime);
    FixedPoint64 ClockDurationToCycleTimeDuration(UInt32 ticks);
    FixedPoint64 CycleTimeDurationToFractionalClockDuration(FixedPoint64 cycles);
    UInt64 ConvertMicroframeToUptime(UInt64 microframe);
    FixedPoint64 ConvertMicroframeToCycleTime(UInt64 microframe);

    void Reset() override;
    void Poll() override {}
    SInt64 ConvertCycleDurationToUptime(FixedPoint64 cycles) override;
    FixedPoint64 ConvertUptimeDurationToCycles(SInt64 uptimeDuration) override;
    UInt64 ConvertCycleTimeToUptime(FixedPoint64 cycleTime) override;
    FixedPoint64 ConvertUptimeTimeToCycles(UInt64 uptime) override;

    // The valid bits of the device clock (27 for the 49.152 MHz clock, else all 32).
    UInt32 GetCounterMask() const { return fMask; }

    // For inspection.
    bool IsCalibrated() const { return fCalibrated; }
    UInt64 GetInterval() const { return fInterval; }
    UInt64 GetPrecisionLimit() const { return fPrecisionLimit; }
    FixedPoint64 GetUptimePerNanoframe() const { return fUptimePerNanoframe; }
    FixedPoint64 GetNanoframesPerUptime() const { return fNanoframesPerUptime; }
    FixedPoint64 GetNanoframesPerTick() const { return fNanoframesPerTick; }
    FixedPoint64 GetTicksPerNanoframe() const { return fTicksPerNanoframe; }

    // Calibration steps (the timer runs them; tests call them with scripted counter reads).
    void Recalculate(UInt64 fullNanoframe, UInt64 uptime);
    UInt64 DoCalbrate();
    void DoNextCalibration();
    void TimerFired();
    bool WaitForFrameEdge(UInt64 window, UInt64& microframe, UInt64& before, UInt64& after);
    void MeasurePreemtionTimeout();
    UInt32 RandValue(UInt32 n);
    void SeedRandom(UInt32 state) { fRandom = state; }

    // 32.32 quotient a / b: the integer quotient, then the remainder x 2^32 / b (b below 2^32).
    static FixedPoint64 Quotient(UInt64 a, UInt64 b);

protected:
    // The counter and the clock the calibration reads.
    virtual UInt64 ReadMicroframe();
    virtual UInt64 ReadUptime();

private:
    static FixedPoint64 NanoframeToCycleTime(SInt64 partial);
    static SInt64 CycleTimeToNanoframe(FixedPoint64 cycleTime);
    static SInt64 FullNanoframeToPartialNanoframe(SInt64 full);
    SInt64 PartialNanoframeToFullNanoframe(SInt64 partial) const;
    SInt64 TimestampToFullNanoframe(UInt32 t) const;
    UInt32 FullNanoframeToTimestamp(SInt64 n) const;
    SInt64 UptimeToFullNanoframe(UInt64 u) const;
    UInt64 FullNanoframeToUptime(SInt64 n) const;

    IOLock* fLock = nullptr;
    IOUSBControllerV2* fController = nullptr;
    USBCalibrationTimer* fTimer = nullptr;
    UInt64 fEdgeWindow = kEdgeWindowNs;
    UInt64 fPrecisionLimit = kPrecisionLimitNs;
    UInt64 fLastEdgeFull = 0;
    UInt64 fLastEdgeUptime = 0;
    bool fCalibrated = false;
    UInt64 fPolledUptime = 0; // read with the latest microframe number
    bool fPolledUptimeValid = false;
    UInt64 fInterval = kFirstIntervalNs;
    UInt32 fRandom = 0;
    UInt64 fUptimeAnchorFull = 0;
    UInt64 fUptimeAnchorUptime = 0;
    FixedPoint64 fUptimePerNanoframe;
    FixedPoint64 fNanoframesPerUptime;
    UInt64 fStampFull = 0;
    SInt64 fStampPartial = 0;
    SInt64 fStampSecondBase = 0;
    UInt32 fStampClock = 0;
    UInt64 fStampUptime = 0;
    bool fHaveStamp = false;
    FixedPoint64 fNanoframesPerTick;
    FixedPoint64 fTicksPerNanoframe;
    UInt32 fRate;
    UInt32 fMask;
};
