/*
 * Adapts a function pointer to the event source interface. proxyEventSource builds the object
 * through init, and the work loop then calls checkForWork, which passes the owner and the loop to
 * the function.
 */
#include "support/com_orvo_driver_FWA_ProxyES.h"

#include "support/DriverLog.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_ProxyES, IOEventSource)

com_orvo_driver_FWA_ProxyES* com_orvo_driver_FWA_ProxyES::proxyEventSource(OSObject* owner, Action action)
{
    com_orvo_driver_FWA_ProxyES* es = new com_orvo_driver_FWA_ProxyES;
    if (!es->init(owner, action))
    {
        es->release();
        return nullptr;
    }
    return es;
}

bool com_orvo_driver_FWA_ProxyES::init(OSObject* owner, Action action)
{
    // Checked before the base is set up, because checkForWork calls the action without a test.
    if (!action)
        return FWADriverLog::StepFailed(this, "init", "no action");
    if (!IOEventSource::init(owner))
        return FWADriverLog::StepFailed(this, "init", "event source base refused");
    fOwner = owner;
    fAction = action;
    return true;
}

bool com_orvo_driver_FWA_ProxyES::checkForWork()
{
    fAction(fOwner, getWorkLoop());
    return false; // no more work until the next signal
}
