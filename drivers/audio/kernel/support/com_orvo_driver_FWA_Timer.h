// The driver's timer: a work-loop timer that can take itself off its loop.
#pragma once

#include "workloop/IOTimerEventSource.h"

class com_orvo_driver_FWA_Timer : public IOTimerEventSource
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_Timer)

public:
    // A new timer, or null (the object is freed when it cannot be set up).
    static com_orvo_driver_FWA_Timer* timer(OSObject* owner, IOTimerEventSource::Action action);
    // Cancels the pending time, then leaves the work loop it is on.
    void RemoveFromWorkLoop();
};
