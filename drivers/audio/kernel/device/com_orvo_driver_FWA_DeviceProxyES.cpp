/*
 * Ties one device to an event source in two steps, allocation and then init, and on each run
 * passes the work loop the source sits on to that device before the optional callback gets its
 * turn.
 */
#include "device/com_orvo_driver_FWA_DeviceProxyES.h"

#include "device/com_orvo_driver_FWA_Device.h"
#include "support/DriverLog.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_DeviceProxyES, IOEventSource)

com_orvo_driver_FWA_DeviceProxyES*
com_orvo_driver_FWA_DeviceProxyES::proxyEventSource(com_orvo_driver_FWA_Device* device)
{
    return proxyEventSource(device, nullptr);
}

com_orvo_driver_FWA_DeviceProxyES*
com_orvo_driver_FWA_DeviceProxyES::proxyEventSource(com_orvo_driver_FWA_Device* device,
                                                    ProxyEventCallback* callback)
{
    com_orvo_driver_FWA_DeviceProxyES* es = new com_orvo_driver_FWA_DeviceProxyES;
    if (!es->init(device, callback))
    {
        // A failed init still leaves the reference that came with new, so it is dropped here and
        // the caller gets only null.
        es->release();
        return nullptr;
    }
    return es;
}

bool com_orvo_driver_FWA_DeviceProxyES::init(com_orvo_driver_FWA_Device* device, ProxyEventCallback* callback)
{
    if (!device)
        return FWADriverLog::StepFailed(this, "init", "no device");
    if (!IOEventSource::init(device))
        return FWADriverLog::StepFailed(this, "init", "event source base refused");
    // Set only once both checks have passed, which is why checkForWork uses fDevice without a null
    // test.
    fDevice = device;
    fCallback = callback;
    return true;
}

bool com_orvo_driver_FWA_DeviceProxyES::checkForWork()
{
    fDevice->checkForWork(getWorkLoop());
    if (fCallback)
        fCallback->CheckForWork();
    return false; // no more work until the next signal
}
