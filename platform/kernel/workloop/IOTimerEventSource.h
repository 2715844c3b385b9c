// A one-shot timer on the simulation clock. When it fires, its action runs on the work loop's
// thread with the gate closed. Arming it again replaces the pending time; cancelTimeout() (and
// disabling the timer or removing it from its loop) makes sure the pending action does not run.
// On the virtual clock its time is an event of the clock; on the real clock a timer on a work loop
// is waited for by the loop's own thread (IOWorkLoop::armTimer).
#pragma once

#include "workloop/IOEventSource.h"
#include "workloop/MachTime.h"

class IOTimerEventSource : public IOEventSource
{
    OSDeclareDefaultStructors(IOTimerEventSource)

public:
    typedef void (*Action)(OSObject* owner, IOTimerEventSource* sender);

    static IOTimerEventSource* timerEventSource(OSObject* owner, Action action = nullptr);
    virtual bool init(OSObject* owner, Action action = nullptr);

    // kIOReturnNoResources without an action.
    virtual IOReturn setTimeoutMS(UInt32 ms);
    virtual IOReturn setTimeoutUS(UInt32 us);
    virtual IOReturn setTimeout(UInt32 interval, UInt32 scaleFactor);
    virtual IOReturn wakeAtTime(AbsoluteTime abstime);
    virtual IOReturn wakeAtTimeMS(UInt32 ms);
    virtual void cancelTimeout();

    void enable() override;
    void disable() override;
    void setWorkLoop(IOWorkLoop* workLoop) override;
    bool checkForWork() override;

protected:
    void free() override;

private:
    struct TimerData;
    TimerData* fTimerData = nullptr;
    void Fired(uint64_t generation);
    friend class IOWorkLoop;
};
