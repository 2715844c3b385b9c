#pragma once
// The clock component of the video output: while a host plays through the output, movie time
// follows the device rather than the computer. PCI cards answer from the card's frame counter and
// frame-boundary host times, FireWire interfaces from the bus cycle times of the frame boundaries.
// Everything else a clock does (callbacks, rates, time bases) goes to the system's microsecond
// clock, which is also the delegate of every selector outside the table.
//
// Threads: open, close and GetTime hold Zorbine::GlobalMutex; the forwarded selectors do not.
// A FireWire time source hears frame boundaries on the video library's thread and keeps its own
// lock for the times it shares with GetTime.
#include "OrvoVOut/PreferredDevice.h"
#include "QuickTime/Clocks.h"
#include "QuickTime/QuickTimeComponents.h"

#include <cstdint>
#include <memory>
#include <mutex>

// Where the clock's time comes from.
class ClockImpl
{
public:
    virtual ~ClockImpl() = default;
    virtual ComponentResult GetTime(TimeRecord* time) = 0;
};

// Nominal frame durations counted from the first reading that finds the card running,
// interpolated within a frame by the host clock; still while the card has no signal.
class PCIClockImpl : public ClockImpl
{
public:
    static constexpr double kTimeScale = 30000;

    explicit PCIClockImpl(VideoConfigPtr config);
    ComponentResult GetTime(TimeRecord* time) override;

    // A time in nanoseconds as a value in kTimeScale (truncated); exact over the whole 64-bit range.
    static int64_t ToTimeValue(uint64_t nanoseconds);

protected:
    // The card's readings (virtual so that a test can script them).
    virtual bool HasSignal();
    virtual double PlaybackRate();
    virtual void FrameTimeInfo(uint32_t& counter, uint64_t& boundary, uint32_t& frameNs);
    virtual uint64_t Now();

private:
    VideoConfigPtr fConfig;
    bool fRunning = false;
    uint32_t fNominalDuration = 0; // ns
    uint64_t fAccumulated = 0;     // ns
    uint64_t fLastReturned = 0;    // ns
    uint64_t fLastBoundary = 0;    // host ns
    uint32_t fLastCounter = 0;
};

// Seconds counted between frame boundaries from their bus cycle times.
class FireWireClockImpl : public ClockImpl
{
public:
    static constexpr double kTimeScale = 30000;
    static constexpr uint32_t kNoBoundary = 0xFFFFFFFF;

    explicit FireWireClockImpl(VideoIsocPtr isoc);
    ComponentResult GetTime(TimeRecord* time) override;
    // At every frame boundary, with its cycle time (video library's thread).
    void UpdateFrameBoundryTime(uint32_t cycleTime);

    // The seconds from cycle time `from` to `to` (cycles and offset; the seconds field ignored).
    static double SubTimestamp(uint32_t to, uint32_t from);

private:
    VideoIsocPtr fIsoc;
    std::mutex fLock; // fSeconds, fLastReturned, fLastBoundary
    double fSeconds = 0;
    double fLastReturned = 0;
    uint32_t fLastBoundary = kNoBoundary;
};

class VOutClock : public PreferredDevice::Client
{
public:
    static constexpr uint32_t kPriority = 0;
    static constexpr ComponentResult kVersion = 9;
    static constexpr OSType kSubType = 0x7A76636B;      // 'zvck'
    static constexpr OSType kManufacturer = 0x4F72766F; // 'Orvo'

    // The device the output plays to; kept between playbacks.
    static void SetSWIDMask(uint64_t mask);
    static uint64_t GetSWIDMask();

    VOutClock();
    ~VOutClock() override;

    static ComponentResult Dispatch(ComponentParameters* params, Handle storage);
    static bool HasRoutine(SInt16 selector);

    ComponentResult Open(ComponentInstance instance);
    ComponentResult Target(ComponentInstance target);
    ComponentResult GetTime(TimeRecord* time);
    // A clock selector 2 to 12, passed on to the microsecond clock.
    ComponentResult Forward(ComponentParameters* params);

    ClockImpl* GetTimeSource() const { return fTimeSource.get(); }

private:
    void CloseParts();

    ComponentInstance fInstance = nullptr;
    ComponentInstance fTarget = nullptr;
    ComponentInstance fMicrosecondClock = nullptr; // owned; also the delegate
    std::unique_ptr<ClockImpl> fTimeSource;
};

extern "C"
{
    ComponentResult OrvoVideoClockDispatch(ComponentParameters* params, Handle storage);
    // Registers the clock (type 'clok', subtype 'zvck', manufacturer 'Orvo'); registering again
    // adds nothing. Null when registration failed.
    Component OrvoVideoClockRegister(void);
}
