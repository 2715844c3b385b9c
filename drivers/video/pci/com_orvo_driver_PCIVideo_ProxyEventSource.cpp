/*
 * Turns signals from other contexts into a call of the owner's function on the work loop, with a
 * flag carrying the request from signalWorkAvailable to checkForWork.
 */
#include "com_orvo_driver_PCIVideo_ProxyEventSource.h"

OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_ProxyEventSource, IOEventSource)

com_orvo_driver_PCIVideo_ProxyEventSource*
com_orvo_driver_PCIVideo_ProxyEventSource::proxyEventSource(OSObject* owner, Action action)
{
    auto* es = new com_orvo_driver_PCIVideo_ProxyEventSource;
    if (!es->init(owner, action))
    {
        es->release();
        return nullptr;
    }
    return es;
}

bool com_orvo_driver_PCIVideo_ProxyEventSource::init(OSObject* owner, Action action)
{
    if (!action || !IOEventSource::init(owner))
        return false;
    fOwner = owner;
    fAction = action;
    return true;
}

void com_orvo_driver_PCIVideo_ProxyEventSource::signalWorkAvailable()
{
    // Set before the wake, or the loop could look, find nothing and sleep again.
    fPending.store(true, std::memory_order_release);
    IOEventSource::signalWorkAvailable();
}

bool com_orvo_driver_PCIVideo_ProxyEventSource::checkForWork()
{
    // Taken before the action runs, so a signal during the action leaves the flag set for another
    // pass; earlier signals merge into one call.
    if (!fPending.exchange(false, std::memory_order_acq_rel))
        return false;
    fAction(fOwner, getWorkLoop());
    return false; // no more work until the next signal
}
