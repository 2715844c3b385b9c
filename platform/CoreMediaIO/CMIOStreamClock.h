// A stream's clock: it takes the device's timing events (a device time at a host time, with a
// resynchronisation flag) and converts host times into device time from the latest of them.
#pragma once

#include "CoreMediaIO/CMTime.h"

#include <vector>

// name and sourceIdentifier identify the clock; the smoothing numbers are kept, not used.
OSStatus CMIOStreamClockCreate(CFAllocatorRef allocator, CFStringRef clockName, const void* sourceIdentifier,
                               CMTime getTimeCallMinimumInterval, UInt32 numberOfEventsForRateSmoothing,
                               UInt32 numberOfAveragesForRateSmoothing, CFTypeRef* clockOut);
// eventTime must be numeric; kCMIOHardwareUnspecifiedError for an invalidated clock.
OSStatus CMIOStreamClockPostTimingEvent(CMTime eventTime, UInt64 hostTime, Boolean resynchronize,
                                        CFTypeRef clock);
OSStatus CMIOStreamClockInvalidate(CFTypeRef clock);
// The device time at hostTime (ns ticks): from the latest event, in its timescale; before any event
// the host time itself in nanoseconds; the invalid time for an invalidated clock.
CMTime CMIOStreamClockConvertHostTimeToDeviceTime(UInt64 hostTime, CFTypeRef clock);

// For hosts and tests: the events posted so far, in order.
struct CMIOStreamClockEvent
{
    CMTime time;
    UInt64 hostTime;
    bool resynchronize;
};
std::vector<CMIOStreamClockEvent> CMIOStreamClockCopyPostedEvents(CFTypeRef clock);
