/*
 * Builds a timer event source through the inherited init and takes it off its work loop on
 * request.
 */
#include "support/com_orvo_driver_FWA_Timer.h"

#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_Timer, IOTimerEventSource)

com_orvo_driver_FWA_Timer* com_orvo_driver_FWA_Timer::timer(OSObject* owner,
                                                            IOTimerEventSource::Action action)
{
    com_orvo_driver_FWA_Timer* t = new com_orvo_driver_FWA_Timer;
    if (!t->init(owner, action))
    {
        t->release();
        return nullptr;
    }
    return t;
}

void com_orvo_driver_FWA_Timer::RemoveFromWorkLoop()
{
    cancelTimeout();
    // Null when the timer is on no loop, so a call without one only cancels the timeout.
    IOWorkLoop* loop = getWorkLoop();
    if (loop)
        loop->removeEventSource(this);
}
