// The device's event source: signalled wherever work is noticed, it runs the device's dispatcher
// for the work loop it is on, then the optional callback (the box's event object).
#pragma once

#include "workloop/IOEventSource.h"

class com_orvo_driver_FWA_Device;

class com_orvo_driver_FWA_DeviceProxyES : public IOEventSource
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_DeviceProxyES)

public:
    class ProxyEventCallback
    {
    public:
        virtual ~ProxyEventCallback() = default;
        virtual void CheckForWork() = 0;
    };

    // A new source, or null (also without a device).
    static com_orvo_driver_FWA_DeviceProxyES* proxyEventSource(com_orvo_driver_FWA_Device* device);
    static com_orvo_driver_FWA_DeviceProxyES* proxyEventSource(com_orvo_driver_FWA_Device* device,
                                                               ProxyEventCallback* callback);
    virtual bool init(com_orvo_driver_FWA_Device* device, ProxyEventCallback* callback);

    bool checkForWork() override;

private:
    com_orvo_driver_FWA_Device* fDevice = nullptr; // not retained
    ProxyEventCallback* fCallback = nullptr;       // may be null; not owned
};
