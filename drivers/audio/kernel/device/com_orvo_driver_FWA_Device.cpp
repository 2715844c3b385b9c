#include "device/com_orvo_driver_FWA_Device.h"

#include "device/com_orvo_driver_FWA_Provider.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_Device, OSObject)

    void com_orvo_driver_FWA_Device::checkForWork(IOWorkLoop* workLoop)
{
    // Nothing to dispatch while the device has no box.
    (void)workLoop;
}

IOWorkLoop* com_orvo_driver_FWA_Device::FireWireWorkLoop() const
{
    return fProvider ? fProvider->GetBusWorkLoop() : nullptr;
}

void com_orvo_driver_FWA_Device::Pedal(bool) {}

void com_orvo_driver_FWA_Device::MIDIReceived(const UInt8*, UInt32) {}

void com_orvo_driver_FWA_Device::RequestRestart() {}

void com_orvo_driver_FWA_Device::GetBoxVersions() {}

void com_orvo_driver_FWA_Device::OutputProgramOverran(com_orvo_driver_FWA_Box*) {}

void com_orvo_driver_FWA_Device::OutputProgramStarted(com_orvo_driver_FWA_Box*) {}
