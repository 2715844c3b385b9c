#pragma once
// What a device controller uses to reach the device list.
#include "osc/OSCNetworkManager.h"

#include "UString/UString.h"

#include <ip/IpEndpointName.h>

class DeviceController;

class DeviceListManagerClient
{
public:
    virtual ~DeviceListManagerClient() = default;
    virtual void WindowActivationChanged(DeviceController* controller, bool active) = 0;
    virtual void WindowClosedNotification(DeviceController* controller) = 0;
    virtual bool GetHWFollowsConsole() = 0;
    // Every controller but `except` drops the OSC client, so that one interface serves it.
    virtual void RemoveAllOSCClients(IpEndpointName const& endpoint, OSC::eEndpointProtocol protocol,
                                     UString const& name, DeviceController* except) = 0;
    virtual void QueueHwChangedTimer() = 0;
};
