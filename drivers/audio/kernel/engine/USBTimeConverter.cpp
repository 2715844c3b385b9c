/*
 * Converts between bus time, device clock ticks and host uptime by linear steps from two reference
 * points. Calibration polls the microframe counter for an edge, pairs it with an uptime, and
 * refreshes the uptime anchor and ratios; TakeTimeStamp does the same for the device clock. The
 * conversions pass through a full nanoframe count, using the latest stamp to decide which second a
 * wrapped cycle time belongs to. One lock covers anchors, stamps and ratios, and the private
 * conversion helpers rely on their caller for it. Init creates that lock and starts the timer that
 * keeps calibration going.
 */
#include "engine/USBTimeConverter.h"

#include <algorithm>

#include "usb/IOUSBController.h"
#include "workloop/IOLocks.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

namespace
{
constexpr int kEdgeAttempts = 10;
constexpr UInt64 kPreemptionWindowNs = 1'000'000;
// Reads in a row without the clock moving after which an edge search gives up (a clock that
// stands still never shows an edge).
constexpr int kStillReads = 20'000;

// Rounds a 32.32 product to the nearest integer with halves going up: 2.5 gives 3 and -2.5 gives
// -2. The product of a 64-bit distance and a 32.32 ratio needs the 128-bit type.
SInt64 RoundFixed(__int128 raw)
{
    return SInt64((raw + (__int128(1) << 31)) >> 32);
}

int SignificantBits(UInt64 v)
{
    int n = 0;
    while (v)
    {
        n++;
        v >>= 1;
    }
    return n;
}
} // namespace

// The calibration timer: a work-loop timer that calls back into its converter.
class USBCalibrationTimer : public IOTimerEventSource
{
    OSDeclareDefaultStructors(USBCalibrationTimer)

public:
    // Not retained; the converter clears it in its destructor before giving up the timer.
    USBTimeConverter* fConverter = nullptr;
    static void Fired(OSObject* owner, IOTimerEventSource*)
    {
        auto* self = static_cast<USBCalibrationTimer*>(owner);
        if (self->fConverter)
            self->fConverter->TimerFired();
    }
};
OSDefineMetaClassAndStructors(USBCalibrationTimer, IOTimerEventSource)

USBTimeConverter::USBTimeConverter(UInt32 rate)
    : fRate(rate ? rate : 1), fMask(rate == kZozovoz2ClockHz ? kStampMask27 : 0xFFFFFFFF)
{
    // Runs before Init has made the lock, which is why Reset tests fLock.
    Reset();
}

USBTimeConverter::~USBTimeConverter()
{
    if (fTimer)
    {
        // The timer is stopped and taken off its loop before the converter's state goes away, and
        // the lock is freed last because a calibration step may take it.
        fTimer->cancelTimeout();
        if (IOWorkLoop* loop = fTimer->getWorkLoop())
            loop->removeEventSource(fTimer);
        fTimer->fConverter = nullptr;
        fTimer->release();
    }
    if (fLock)
        IOLockFree(fLock);
}

bool USBTimeConverter::Init(IOUSBControllerV2* controller)
{
    fLock = IOLockAlloc();
    if (!fLock)
        return false;
    fController = controller;
    // Without a controller or work loop there is no timer, and Init performs a single calibration
    // attempt with no repeat.
    if (controller && controller->getWorkLoop())
    {
        fTimer = new USBCalibrationTimer;
        // The timer is its own owner, which is what lets Fired cast the owner back to
        // USBCalibrationTimer.
        if (!fTimer->init(fTimer, &USBCalibrationTimer::Fired))
        {
            fTimer->release();
            fTimer = nullptr;
            return false;
        }
        fTimer->fConverter = this;
        if (controller->getWorkLoop()->addEventSource(fTimer) != kIOReturnSuccess)
            return false;
    }
    fEdgeWindow = kEdgeWindowNs;
    fPrecisionLimit = kPrecisionLimitNs;
    fInterval = kFirstIntervalNs;
    UInt64 now = mach_absolute_time();
    // Both halves of the uptime are folded into the seed so that the fast-moving low bits count.
    fRandom = UInt32(now >> 32) ^ UInt32(now);
    MeasurePreemtionTimeout();
    DoNextCalibration();
    return true;
}

// Returns the tick ratios to their nominal values and leaves the uptime calibration alone. At
// 49,152,000 Hz that is 524,288,000 / 49,152,000 = 10.667 nanoframes per tick and 0.09375 ticks
// per nanoframe.
void USBTimeConverter::Reset()
{
    if (fLock)
        IOLockLock(fLock);
    fNanoframesPerTick = Quotient(kNanoframesPerSecond, fRate);
    fTicksPerNanoframe = Quotient(fRate, kNanoframesPerSecond);
    if (fLock)
        IOLockUnlock(fLock);
}

FixedPoint64 USBTimeConverter::Quotient(UInt64 a, UInt64 b)
{
    // Division by zero yields a zero ratio. Otherwise 10 / 4 gives quotient 2 and remainder 2,
    // hence 2 + 2/4 = 2.5.
    if (b == 0)
        return FixedPoint64();
    UInt64 q = a / b;
    UInt64 r = a % b;
    return FixedPoint64::FromRaw(SInt64((q << 32) | ((r << 32) / b)));
}

// ---- Calibration against the microframe counter ----

UInt64 USBTimeConverter::ReadMicroframe()
{
    if (!fController)
        return 0;
    // The controller reads the uptime with the counter; ReadUptime hands that reading out.
    fPolledUptimeValid = true;
    return fController->PollMicroFrameNumber(&fPolledUptime);
}

UInt64 USBTimeConverter::ReadUptime()
{
    // The stored reading is handed out once; a second call without a new counter read goes to the
    // clock.
    if (fPolledUptimeValid)
    {
        fPolledUptimeValid = false;
        return fPolledUptime;
    }
    return mach_absolute_time();
}

// Steps a linear congruential generator and scales its 32-bit state to the range below n: with n
// 100, a state of 0x80000000 gives 50. An n of 0 gives 0.
UInt32 USBTimeConverter::RandValue(UInt32 n)
{
    fRandom = fRandom * 1103515245u + 12345u;
    return UInt32((UInt64(n) * fRandom) >> 32);
}

// Polls until the counter goes up by one and reports the uptimes just before and just after, so
// the edge lies between them. The caller judges from their distance whether the result is precise
// enough.
bool USBTimeConverter::WaitForFrameEdge(UInt64 window, UInt64& microframe, UInt64& before, UInt64& after)
{
    UInt64 n0 = ReadMicroframe();
    UInt64 start = ReadUptime();
    UInt64 previous = start;
    int still = 0;
    for (;;)
    {
        UInt64 n = ReadMicroframe();
        UInt64 u = ReadUptime();
        if (n == n0 + 1)
        {
            microframe = n;
            before = previous;
            after = u;
            return true;
        }
        // A jump of two or more means an edge was missed, so its moment cannot be bracketed.
        if (n != n0 || u - start > window)
            return false;
        // Counts consecutive equal uptimes; a stopped clock would otherwise never exceed the
        // window and the loop would not end.
        still = u == previous ? still + 1 : 0;
        if (still >= kStillReads)
            return false;
        previous = u;
    }
}

// Adds the tightest bracket found to the precision limit, since no edge can be expected to be
// located better than that. A best gap of 700 turns 1500 into 2200; if no attempt finds an edge,
// the limit stays.
void USBTimeConverter::MeasurePreemtionTimeout()
{
    UInt64 best = ~UInt64(0);
    for (int i = 0; i < kEdgeAttempts; i++)
    {
        UInt64 mf, before, after;
        if (WaitForFrameEdge(kPreemptionWindowNs, mf, before, after))
            best = std::min(best, after - before);
    }
    if (best != ~UInt64(0))
        fPrecisionLimit += best;
}

// Makes one calibration attempt and returns the delay until the next. The first good edge is only
// stored, because a ratio needs two.
UInt64 USBTimeConverter::DoCalbrate()
{
    UInt64 mf, before, after;
    if (WaitForFrameEdge(fEdgeWindow, mf, before, after) && after - before < fPrecisionLimit)
    {
        UInt64 full = mf * 65536;
        // The midpoint halves the largest possible error of the bracket.
        UInt64 uptime = before + (after - before) / 2;
        if (fCalibrated)
            Recalculate(full, uptime);
        // Stored after Recalculate, which still needs the previous edge for its differences.
        fLastEdgeFull = full;
        fLastEdgeUptime = uptime;
        // The interval grows by half while three times its value stays under the ceiling: 3 s
        // becomes 4.5 s, and 4.5 s then becomes the fixed 5 s.
        if (fCalibrated)
            fInterval = fInterval * 3 < kIntervalCeilingNs ? fInterval * 3 / 2 : kLongIntervalNs;
        else
            fCalibrated = true;
        return fInterval + RandValue(UInt32(fInterval / 3));
    }
    return kRetryNs + RandValue(UInt32(kRetryNs));
}

void USBTimeConverter::DoNextCalibration()
{
    UInt64 wait = DoCalbrate();
    // The wait is in nanoseconds and the timer takes 32-bit microseconds, so the value is divided
    // and capped.
    if (fTimer)
        fTimer->setTimeoutUS(UInt32(std::min<UInt64>(wait / 1000, 0xFFFFFFFFu)));
}

void USBTimeConverter::TimerFired()
{
    DoNextCalibration();
}

void USBTimeConverter::Recalculate(UInt64 n, UInt64 u)
{
    if (fLock)
        IOLockLock(fLock);
    fUptimeAnchorFull = n;
    fUptimeAnchorUptime = u;
    // A zero difference on either axis gives no slope; the anchor still moves but the old ratios
    // stay.
    if (n != fLastEdgeFull && u != fLastEdgeUptime)
    {
        UInt64 dn = n - fLastEdgeFull;
        UInt64 du = u - fLastEdgeUptime;
        fUptimePerNanoframe = Quotient(du, dn);
        // Quotient needs a divisor below 2^32. For a du of 5,000,000,000 the shift is 1, halving
        // both terms and so keeping their ratio.
        if (du >> 32)
        {
            int shift = SignificantBits(du >> 32);
            du >>= shift;
            dn >>= shift;
        }
        fNanoframesPerUptime = Quotient(dn, du);
    }
    fCalibrated = true;
    if (fLock)
        IOLockUnlock(fLock);
}

// ---- Device clock ----

bool USBTimeConverter::TakeTimeStamp(UInt64 microframe, UInt32 clock)
{
    if (fLock)
        IOLockLock(fLock);
    UInt64 c = microframe * 65536;
    UInt64 previous = fStampFull;
    UInt32 previousClock = fStampClock;
    fStampUptime = FullNanoframeToUptime(SInt64(c));
    fStampFull = c;
    fStampClock = clock & fMask;
    fStampPartial = FullNanoframeToPartialNanoframe(SInt64(c));
    // Start of the second holding this stamp, to which PartialNanoframeToFullNanoframe adds
    // wrapped positions.
    fStampSecondBase = SInt64(c) - fStampPartial;
    bool updated = false;
    // Only stamps less than half a second apart give a ratio. A stamp older than the previous one
    // wraps to a huge unsigned gap and is refused too, though it still becomes the new reference.
    if (c - previous <= kMaxStampGap)
    {
        UInt64 dn = c - previous;
        // Masking gives the right distance across a counter wrap: from 0x7FFFFF0 to 0x10 is 0x20
        // ticks.
        UInt32 ticks = (clock - previousClock) & fMask;
        if (ticks)
            fNanoframesPerTick = Quotient(dn, ticks);
        if (dn)
            fTicksPerNanoframe = Quotient(ticks, dn);
        updated = true;
    }
    if (fLock)
        IOLockUnlock(fLock);
    return updated;
}

// ---- Unit conversions (callers hold the lock) ----

FixedPoint64 USBTimeConverter::NanoframeToCycleTime(SInt64 partial)
{
    // Moves the 65536 nanoframes of a cycle into the 32.32 layout: 98304 becomes 1.5 cycles.
    return FixedPoint64::FromRaw(SInt64(UInt64(partial) << 16));
}

SInt64 USBTimeConverter::CycleTimeToNanoframe(FixedPoint64 x)
{
    SInt64 raw = x.GetRaw();
    // Bit 15 is the half below the last kept bit, so this rounds to nearest: raw 0x18000 is 1.5
    // nanoframes and gives 2.
    return (raw >> 16) + ((raw & 0x8000) ? 1 : 0);
}

SInt64 USBTimeConverter::FullNanoframeToPartialNanoframe(SInt64 full)
{
    SInt64 p = full % SInt64(kNanoframesPerSecond);
    return p < 0 ? p + kNanoframesPerSecond : p;
}

// Picks the second that puts the position within half a second of the latest stamp. With the stamp
// at microframe 7900 of its second and p at 100, p becomes 8100, just after the stamp rather than
// far before it.
SInt64 USBTimeConverter::PartialNanoframeToFullNanoframe(SInt64 p) const
{
    if (p - fStampPartial > SInt64(kHalfSecondNanoframes))
        p -= kNanoframesPerSecond;
    else if (fStampPartial - p > SInt64(kHalfSecondNanoframes))
        p += kNanoframesPerSecond;
    return fStampSecondBase + p;
}

SInt64 USBTimeConverter::TimestampToFullNanoframe(UInt32 t) const
{
    SInt64 d;
    // Shifting up and back by 5 extends the sign of a 27-bit difference, so clock values before
    // the stamp work: 0x7FFFFF0 against a stamp of 0x10 gives -32.
    if (fMask == kStampMask27)
        d = SInt64(SInt32(((t - fStampClock) & kStampMask27) << 5) >> 5);
    else
        d = SInt64(SInt32(t - fStampClock));
    return SInt64(fStampFull) + RoundFixed(__int128(d) * fNanoframesPerTick.GetRaw());
}

UInt32 USBTimeConverter::FullNanoframeToTimestamp(SInt64 n) const
{
    SInt64 d = n - SInt64(fStampFull);
    // A negative distance wraps in the unsigned addition, and the mask then brings the sum back
    // into the counter's range.
    return (fStampClock + UInt32(RoundFixed(__int128(d) * fTicksPerNanoframe.GetRaw()))) & fMask;
}

SInt64 USBTimeConverter::UptimeToFullNanoframe(UInt64 u) const
{
    SInt64 d = SInt64(u - fUptimeAnchorUptime);
    return SInt64(fUptimeAnchorFull) + SInt64((__int128(d) * fNanoframesPerUptime.GetRaw()) >> 32);
}

UInt64 USBTimeConverter::FullNanoframeToUptime(SInt64 n) const
{
    SInt64 d = n - SInt64(fUptimeAnchorFull);
    return fUptimeAnchorUptime + UInt64(SInt64((__int128(d) * fUptimePerNanoframe.GetRaw()) >> 32));
}

// ---- Public conversions ----

namespace
{
// Holds the lock for the scope of a conversion and accepts null, so conversions also work before
// Init. An IOLock is not recursive: a method holding it must not call another public conversion
// that takes it.
struct Locked
{
    IOLock* lock;
    explicit Locked(IOLock* l) : lock(l)
    {
        if (lock)
            IOLockLock(lock);
    }
    ~Locked()
    {
        if (lock)
            IOLockUnlock(lock);
    }
};

// Brings a time into one period, adding a period to a negative remainder, as the partial count has
// to lie within one second.
FixedPoint64 WrapCycles(FixedPoint64 x)
{
    SInt64 raw = x.GetRaw() % kCycles8000Raw;
    return FixedPoint64::FromRaw(raw < 0 ? raw + kCycles8000Raw : raw);
}
} // namespace

FixedPoint64 USBTimeConverter::TimestampToCycleTime(UInt32 deviceClock)
{
    Locked l(fLock);
    return NanoframeToCycleTime(FullNanoframeToPartialNanoframe(TimestampToFullNanoframe(deviceClock)));
}

UInt32 USBTimeConverter::CycleTimeToTimeStamp(FixedPoint64 cycleTime)
{
    Locked l(fLock);
    return FullNanoframeToTimestamp(
        PartialNanoframeToFullNanoframe(CycleTimeToNanoframe(WrapCycles(cycleTime))));
}

FixedPoint64 USBTimeConverter::ClockDurationToCycleTimeDuration(UInt32 ticks)
{
    Locked l(fLock);
    // ticks x nanoframes-per-tick is a 32.32 nanoframe count; a cycle is 65536 nanoframes.
    return FixedPoint64::FromRaw(SInt64((__int128(ticks) * fNanoframesPerTick.GetRaw()) >> 16));
}

FixedPoint64 USBTimeConverter::CycleTimeDurationToFractionalClockDuration(FixedPoint64 cycles)
{
    Locked l(fLock);
    // A cycle is 65536 nanoframes, so shifting by 16 instead of 32 includes that factor: one cycle
    // at 0.09375 ticks per nanoframe gives 6144 ticks.
    return FixedPoint64::FromRaw(SInt64((__int128(cycles.GetRaw()) * fTicksPerNanoframe.GetRaw()) >> 16));
}

UInt64 USBTimeConverter::ConvertMicroframeToUptime(UInt64 microframe)
{
    Locked l(fLock);
    return FullNanoframeToUptime(SInt64(microframe * 65536));
}

FixedPoint64 USBTimeConverter::ConvertMicroframeToCycleTime(UInt64 microframe)
{
    // Needs no lock: both helpers are static and use no calibration state.
    return NanoframeToCycleTime(FullNanoframeToPartialNanoframe(SInt64(microframe * 65536)));
}

SInt64 USBTimeConverter::ConvertCycleDurationToUptime(FixedPoint64 cycles)
{
    Locked l(fLock);
    // cycles x 65536 nanoframes x uptime-per-nanoframe.
    return SInt64((__int128(cycles.GetRaw()) * fUptimePerNanoframe.GetRaw()) >> 48);
}

FixedPoint64 USBTimeConverter::ConvertUptimeDurationToCycles(SInt64 uptimeDuration)
{
    Locked l(fLock);
    return FixedPoint64::FromRaw(SInt64((__int128(uptimeDuration) * fNanoframesPerUptime.GetRaw()) >> 16));
}

UInt64 USBTimeConverter::ConvertCycleTimeToUptime(FixedPoint64 cycleTime)
{
    Locked l(fLock);
    return FullNanoframeToUptime(
        PartialNanoframeToFullNanoframe(CycleTimeToNanoframe(WrapCycles(cycleTime))));
}

// The whole seconds are dropped on the way to the partial count, so uptimes a bus second apart
// give nearly the same cycle time.
FixedPoint64 USBTimeConverter::ConvertUptimeTimeToCycles(UInt64 uptime)
{
    Locked l(fLock);
    return NanoframeToCycleTime(FullNanoframeToPartialNanoframe(UptimeToFullNanoframe(uptime)));
}
