#pragma once
// What a device controller uses to reach the device list.
class DeviceController;

class DeviceListManagerClient
{
public:
    virtual ~DeviceListManagerClient() = default;
    virtual void WindowActivationChanged(DeviceController* controller, bool active) = 0;
    virtual void WindowClosedNotification(DeviceController* controller) = 0;
    virtual bool GetHWFollowsConsole() = 0;
    virtual void QueueHwChangedTimer() = 0;
};
