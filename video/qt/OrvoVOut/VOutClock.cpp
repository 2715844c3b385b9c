/*
 * Answers a media host's clock calls with time taken from the video device. Calls enter through
 * Dispatch, which creates a VOutClock on open, keeps its pointer as the instance's storage and
 * routes later calls: GetTime goes to the time source that Open chose for the hardware, the other
 * clock calls to the system's microsecond clock. Both time sources count from device frame
 * boundaries, remember the last value they returned and do not go below it. SetSWIDMask has to
 * come before a clock is opened, since the constructor reads the mask once.
 */
#include "OrvoVOut/VOutClock.h"
#include "OrvoVOut/ComponentCall.h"

#include "CoreAudio/HostTime.h"
#include "UI/Mutex.h"
#include "lib/pci/PCIVideoConfig.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace
{
using vdig::Guarded;
typedef Zorbine::GlobalMutexLocker Lock;

constexpr OSType kApple = 0x6170706C; // 'appl'
constexpr double kNanoseconds = 1e9;

// The software-id mask of the device the video output plays to; never cleared. Set on the host's
// thread, read by clocks opened on any.
std::atomic<uint64_t> gClockSWIDMask{0};

VOutClock* Clock(Handle storage)
{
    // The storage is a plain object pointer carried as a Handle, so it must not be used as a real
    // Handle.
    return reinterpret_cast<VOutClock*>(storage);
}

} // namespace

// ---- PCI cards

PCIClockImpl::PCIClockImpl(VideoConfigPtr config) : fConfig(std::move(config)) {}

int64_t PCIClockImpl::ToTimeValue(uint64_t nanoseconds)
{
    // In 128 bits: 64-bit nanoseconds times the scale leave 64 bits after about 85 hours.
    const unsigned __int128 product = static_cast<unsigned __int128>(nanoseconds) * 30000u;
    // One second gives 30000; a frame of 33366666 ns gives 1000.99998, cut to 1000. The largest
    // input gives about 5.5e14, which fits the signed result.
    return static_cast<int64_t>(product / 1000000000u);
}

bool PCIClockImpl::HasSignal()
{
    return fConfig && (fConfig->GetLastStatus() & VideoConfig::kStatusGenlock) != 0;
}

double PCIClockImpl::PlaybackRate()
{
    return fConfig ? fConfig->GetPlaybackConfigRef().GetFWFrameRateValue() : 0;
}

// All three outputs are zeroed first, so without a PCI card the caller sees a frame duration of 0,
// which GetTime takes as no reading.
void PCIClockImpl::FrameTimeInfo(uint32_t& counter, uint64_t& boundary, uint32_t& frameNs)
{
    counter = 0;
    boundary = 0;
    frameNs = 0;
    PCIVideoConfig* pci = fConfig ? fConfig->GetPCIVideoConfig(true) : nullptr;
    if (!pci)
        return;
    unsigned long long t = 0;
    pci->GetFrameTimeInfo(counter, t, frameNs);
    boundary = t;
}

uint64_t PCIClockImpl::Now()
{
    return AudioGetCurrentHostTime();
}

// Without a signal the last returned value is given again. The first reading with a signal only
// sets the starting point; later ones add fNominalDuration for each frame the counter has moved
// on, plus the host time since the last boundary. At 25 frames per second, a start at counter 12
// and a reading at counter 15, 10 ms after its boundary, give 3 * 40 + 10 = 130 ms, a value of
// 3900.
ComponentResult PCIClockImpl::GetTime(TimeRecord* time)
{
    uint64_t v = fLastReturned;
    if (!fRunning)
    {
        // A rate that gives no whole nanosecond duration (none set, 0) leaves the card's own
        // frame duration to count with.
        const double rate = PlaybackRate();
        const double nominal = std::isfinite(rate) && rate > 0 ? kNanoseconds / rate : 0;
        fNominalDuration = nominal >= 1 && nominal <= std::numeric_limits<uint32_t>::max()
                               ? static_cast<uint32_t>(nominal)
                               : 0;
        if (HasSignal())
        {
            uint32_t n, d;
            uint64_t t;
            FrameTimeInfo(n, t, d);
            if (d != 0)
            {
                if (fNominalDuration == 0)
                    fNominalDuration = d;
                // The reported boundary may lie some frames back, so the start is moved on by
                // whole frames: with d = 40 ms, counter 10 and a boundary 90 ms ago, it becomes
                // counter 12 and a boundary 10 ms ago. Otherwise the next reading could count
                // frames from before the start.
                const uint64_t now = Now();
                const uint64_t k = now > t ? (now - t) / d : 0;
                fLastCounter = n + static_cast<uint32_t>(k);
                fLastBoundary = t + k * d;
                fRunning = true;
            }
        }
    }
    else if (HasSignal())
    {
        uint32_t n, d;
        uint64_t t;
        FrameTimeInfo(n, t, d);
        if (d != 0)
        {
            // An unchanged counter, or one still behind the start worked out above, adds no frame
            // and keeps the old boundary, so time runs on by the host clock alone.
            if (fLastCounter < n)
            {
                fAccumulated += static_cast<uint64_t>(fNominalDuration) * (n - fLastCounter);
                fLastCounter = n;
                fLastBoundary = t;
            }
            const uint64_t now = Now();
            // A boundary ahead of now counts as 0; the unsigned difference would wrap to a huge
            // time.
            v = fAccumulated + (now > fLastBoundary ? now - fLastBoundary : 0);
        }
    }
    // When a frame lasts longer than its nominal duration, the interpolated time can pass the
    // total at the next boundary: 41 ms returned, then 40 ms computed. The old value is repeated
    // until the count catches up.
    if (v < fLastReturned)
        v = fLastReturned;
    time->value = Int64ToWide(ToTimeValue(v));
    time->scale = static_cast<TimeScale>(kTimeScale);
    fLastReturned = v;
    return noErr;
}

// ---- FireWire interfaces

FireWireClockImpl::FireWireClockImpl(VideoIsocPtr isoc) : fIsoc(std::move(isoc)) {}

// Bits 0-11 hold the offset, 3072 to a cycle, and bits 12-24 the cycle, 8000 to a second. The
// result runs from 0 to just under 1 second, so the two times must be less than a second apart.
double FireWireClockImpl::SubTimestamp(uint32_t to, uint32_t from)
{
    constexpr int kOffsetsPerCycle = 3072;
    constexpr int kCyclesPerSecond = 8000;
    int offset = int(to & 0xFFF) - int(from & 0xFFF);
    int cycles = int(to >> 12 & 0x1FFF) - int(from >> 12 & 0x1FFF);
    // The offset borrows first, since that can make the cycles negative in turn. From cycle 7999,
    // offset 3000, to cycle 2, offset 100: -2900 becomes 172, the cycles go to -7998 and then to
    // 2, about 0.000257 seconds.
    if (offset < 0)
    {
        offset += kOffsetsPerCycle;
        --cycles;
    }
    if (cycles < 0)
        cycles += kCyclesPerSecond;
    return offset / 24576000.0 + cycles / double(kCyclesPerSecond);
}

void FireWireClockImpl::UpdateFrameBoundryTime(uint32_t cycleTime)
{
    std::lock_guard<std::mutex> hold(fLock);
    // The first boundary only gives a reference to count from. kNoBoundary cannot be a real cycle
    // time, as its offset of 4095 exceeds the highest, 3071.
    if (fLastBoundary != kNoBoundary)
        fSeconds += SubTimestamp(cycleTime, fLastBoundary);
    fLastBoundary = cycleTime;
}

ComponentResult FireWireClockImpl::GetTime(TimeRecord* time)
{
    std::lock_guard<std::mutex> hold(fLock);
    double s = fSeconds;
    if (s < fLastReturned)
        s = fLastReturned;
    time->value = Int64ToWide(static_cast<int64_t>(s * kTimeScale));
    time->scale = static_cast<TimeScale>(kTimeScale);
    fLastReturned = s;
    return noErr;
}

// ---- the component

void VOutClock::SetSWIDMask(uint64_t mask)
{
    gClockSWIDMask.store(mask);
}

uint64_t VOutClock::GetSWIDMask()
{
    return gClockSWIDMask.load();
}

VOutClock::VOutClock() : PreferredDevice::Client(kPriority, gClockSWIDMask.load()) {}

VOutClock::~VOutClock()
{
    CloseParts();
}

void VOutClock::CloseParts()
{
    fTimeSource.reset();
    if (fMicrosecondClock)
    {
        CloseComponent(fMicrosecondClock);
        fMicrosecondClock = nullptr;
    }
}

ComponentResult VOutClock::Open(ComponentInstance instance)
{
    VideoIsocPtr isoc = GetOtherClientIsoc();
    if (!isoc)
        return noHardwareErr;
    VideoConfigPtr config = isoc->GetConfig();
    const bool fireWire = config && config->GetFireWireVideoConfig(true) != nullptr;
    const bool pci = config && config->GetPCIVideoConfig(true) != nullptr;
    if (!fireWire && !pci)
        return noHardwareErr;

    fInstance = fTarget = instance;
    ComponentDescription micro{clockComponentType, systemMicrosecondClock, kApple,
                               kClockRateIsLinear | kClockImplementsCallBacks,
                               kClockRateIsLinear | kClockImplementsCallBacks};
    // A system without this clock does not fail the open; fMicrosecondClock stays null, and
    // Forward and Dispatch test for that.
    if (Component c = FindNextComponent(nullptr, &micro))
    {
        if (OpenAComponent(c, &fMicrosecondClock) != noErr)
        {
            fMicrosecondClock = nullptr;
            return paramErr;
        }
        CallComponentSelector(fMicrosecondClock, kComponentTargetSelect, instance);
    }
    if (fireWire)
        fTimeSource = std::make_unique<FireWireClockImpl>(isoc);
    else
        fTimeSource = std::make_unique<PCIClockImpl>(config);
    return noErr;
}

ComponentResult VOutClock::Target(ComponentInstance target)
{
    if (fMicrosecondClock)
    {
        // The inner clock is asked first; if it refuses, fTarget keeps its old value.
        const ComponentResult r = CallComponentSelector(fMicrosecondClock, kComponentTargetSelect, target);
        if (r != noErr)
            return r;
    }
    fTarget = target;
    return noErr;
}

ComponentResult VOutClock::GetTime(TimeRecord* time)
{
    if (!time)
        return paramErr;
    Lock hold("VOutClock::GetTime");
    if (!fTimeSource)
        return paramErr;
    return fTimeSource->GetTime(time);
}

ComponentResult VOutClock::Forward(ComponentParameters* params)
{
    if (!fMicrosecondClock)
        return params->what == kClockNewCallBackSelect ? 0 : paramErr; // no callback to give
    return DelegateComponentCall(params, fMicrosecondClock);
}

bool VOutClock::HasRoutine(SInt16 selector)
{
    // Negative selectors belong to the Component Manager and positive ones to clocks; 0 lies
    // inside the range but is neither, and Dispatch rejects it too.
    return selector >= kComponentTargetSelect && selector <= kClockGetRateChangeConstraintsSelect &&
           selector != 0;
}

ComponentResult VOutClock::Dispatch(ComponentParameters* params, Handle storage)
{
    return Guarded(
        [&]() -> ComponentResult
        {
            const SInt16 what = params->what;
            if (what == kComponentOpenSelect)
            {
                ComponentInstance instance = ComponentParam<ComponentInstance>(params, 0);
                Lock hold("VOutClock open");
                auto* clock = new (std::nothrow) VOutClock;
                if (!clock)
                    return memFullErr;
                SetComponentInstanceStorage(instance, reinterpret_cast<Handle>(clock));
                const ComponentResult r = Guarded([&] { return clock->Open(instance); });
                if (r != noErr)
                {
                    // The destructor closes whatever Open had already opened. Clearing the storage
                    // leaves a following close with null, on which delete does nothing.
                    delete clock;
                    SetComponentInstanceStorage(instance, nullptr);
                }
                return r;
            }
            VOutClock* clock = Clock(storage);
            if (what == kComponentCloseSelect)
            {
                Lock hold("VOutClock close");
                delete clock;
                if (ComponentInstance instance = ComponentParam<ComponentInstance>(params, 0))
                    SetComponentInstanceStorage(instance, nullptr);
                return noErr;
            }
            if (!clock)
                return badComponentInstance;
            switch (what)
            {
            case kComponentTargetSelect:
                return clock->Target(ComponentParam<ComponentInstance>(params, 0));
            case kComponentRegisterSelect:
                return noErr;
            case kComponentVersionSelect:
                return kVersion;
            case kComponentCanDoSelect:
            {
                const SInt16 selector = ComponentParam<SInt16>(params, 0);
                if (HasRoutine(selector))
                    return 1;
                // Selectors outside the table are the delegate's to answer, in line with the
                // default case below.
                return clock->fMicrosecondClock ? CallComponentCanDo(clock->fMicrosecondClock, selector) : 0;
            }
            case 0:
                return badComponentSelector;
            case kClockGetTimeSelect:
                return clock->GetTime(ComponentParam<TimeRecord*>(params, 0));
            default:
                if (what >= kClockNewCallBackSelect && what <= kClockGetRateChangeConstraintsSelect)
                    return clock->Forward(params);
                // Outside the table: the microsecond clock serves the clock's remaining calls.
                return clock->fMicrosecondClock ? DelegateComponentCall(params, clock->fMicrosecondClock)
                                                : badComponentSelector;
            }
        });
}

extern "C" ComponentResult OrvoVideoClockDispatch(ComponentParameters* params, Handle storage)
{
    return VOutClock::Dispatch(params, storage);
}

extern "C" Component OrvoVideoClockRegister(void)
{
    ComponentDescription d{clockComponentType, VOutClock::kSubType, VOutClock::kManufacturer, 0, 0};
    if (Component c = FindNextComponent(nullptr, &d))
        return c;
    const char kName[] = "Orvo Video Clock";
    // Room for a Pascal string: a length byte of 16 and the 16 characters take sizeof kName = 17
    // bytes, as the terminating zero is left out.
    Handle name = NewHandle(Size(sizeof kName));
    if (!name)
        return nullptr;
    (*name)[0] = char(sizeof kName - 1);
    std::memcpy(*name + 1, kName, sizeof kName - 1);
    Component c = RegisterComponent(&d, OrvoVideoClockDispatch, 0, name, nullptr, nullptr);
    DisposeHandle(name);
    return c;
}
