/*
 * Models a device clock as a growing list of timing events behind one mutex, and maps a host time
 * to device time by extending the newest event. Posting appends to the list, conversion reads its
 * last entry, and the copy function returns the whole list. Invalidation sets a flag that nothing
 * here clears: posting and conversion then refuse, while the recorded events can still be copied.
 */
#include "CoreMediaIO/CMIOHardware.h"
#include "CoreMediaIO/CMIOPrivate.h"

#include <new>

using cmiopriv::As;

cmiopriv::StreamClock::~StreamClock()
{
    if (fName)
        CFRelease(fName);
}

OSStatus CMIOStreamClockCreate(CFAllocatorRef, CFStringRef name, const void* source, CMTime, UInt32, UInt32,
                               CFTypeRef* clockOut)
{
    if (!clockOut)
        return kCMIOHardwareIllegalOperationError;
    *clockOut = nullptr;
    auto* clock = new (std::nothrow) cmiopriv::StreamClock;
    if (!clock)
        return kCMIOHardwareUnspecifiedError;
    if (name)
        clock->fName = static_cast<CFStringRef>(CFRetain(name));
    // The source is kept as a bare pointer with no retain, unlike the name.
    clock->fSource = source;
    *clockOut = clock;
    return 0;
}

OSStatus CMIOStreamClockPostTimingEvent(CMTime eventTime, UInt64 hostTime, Boolean resynchronize,
                                        CFTypeRef clockRef)
{
    auto* clock = As<cmiopriv::StreamClock>(clockRef, cmiopriv::kTypeStreamClock);
    if (!clock)
        return kCMIOHardwareBadObjectError;
    // Conversion later takes its target timescale from this event, so an invalid or infinite time
    // must not enter the list.
    if (!CMTIME_IS_NUMERIC(eventTime))
        return kCMIOHardwareIllegalOperationError;
    std::lock_guard<std::mutex> hold(clock->fLock);
    if (clock->fInvalidated)
        return kCMIOHardwareUnspecifiedError;
    clock->fEvents.push_back({eventTime, hostTime, resynchronize != 0});
    return 0;
}

OSStatus CMIOStreamClockInvalidate(CFTypeRef clockRef)
{
    auto* clock = As<cmiopriv::StreamClock>(clockRef, cmiopriv::kTypeStreamClock);
    if (!clock)
        return kCMIOHardwareBadObjectError;
    std::lock_guard<std::mutex> hold(clock->fLock);
    clock->fInvalidated = true;
    return 0;
}

CMTime CMIOStreamClockConvertHostTimeToDeviceTime(UInt64 hostTime, CFTypeRef clockRef)
{
    constexpr int32_t kNanosPerSecond = 1000000000;
    auto* clock = As<cmiopriv::StreamClock>(clockRef, cmiopriv::kTypeStreamClock);
    if (!clock)
        return kCMTimeInvalid;
    std::lock_guard<std::mutex> hold(clock->fLock);
    if (clock->fInvalidated)
        return kCMTimeInvalid;
    if (clock->fEvents.empty())
        return CMTimeMake(static_cast<int64_t>(hostTime), kNanosPerSecond);
    const CMIOStreamClockEvent& last = clock->fEvents.back();
    // The unsigned difference cast to signed lets a host time before the event give a negative
    // offset: 900 against 1000 becomes -100.
    const int64_t delta = static_cast<int64_t>(hostTime - last.hostTime); // ticks are nanoseconds
    // For an event at 300/600 and a delta of 500000000 ns, the offset is 300/600 and the answer
    // 600/600, one second.
    const CMTime offset = CMTimeConvertScale(CMTimeMake(delta, kNanosPerSecond), last.time.timescale,
                                             kCMTimeRoundingMethod_Default);
    return CMTimeAdd(last.time, offset);
}

std::vector<CMIOStreamClockEvent> CMIOStreamClockCopyPostedEvents(CFTypeRef clockRef)
{
    auto* clock = As<cmiopriv::StreamClock>(clockRef, cmiopriv::kTypeStreamClock);
    if (!clock)
        return {};
    std::lock_guard<std::mutex> hold(clock->fLock);
    return clock->fEvents;
}
