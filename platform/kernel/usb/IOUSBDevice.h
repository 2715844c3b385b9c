// A USB device on a controller: its descriptors, the selected configuration, its interfaces and
// device reset. Interfaces are made when a configuration is selected and terminated with the
// device; clients of the device and its interfaces hear kIOMessageServiceIsTerminated when it is
// unplugged and kIOUSBMessagePortHasBeenReset after a reset.
#pragma once

#include <vector>

#include "iocore/IOService.h"
#include "usb/USB.h"

class IOUSBController;
class IOUSBInterface;

class IOUSBDevice : public IOService
{
    OSDeclareDefaultStructors(IOUSBDevice)

public:
    // A device described by desc on controller (not retained: the controller outlives it), or
    // null when desc has no configuration or a configuration without interfaces.
    static IOUSBDevice* withDescriptor(IOUSBController* controller, const USBDeviceDescriptor& desc);

    IOUSBController* GetBus() const { return fController; }
    IOWorkLoop* getWorkLoop() const override;
    UInt16 GetVendorID() const { return fDesc.vendorID; }
    UInt16 GetProductID() const { return fDesc.productID; }
    UInt16 GetDeviceRelease() const { return fDesc.deviceRelease; }
    UInt8 GetSpeed() const { return fDesc.speed; }
    UInt8 GetNumConfigurations() const { return static_cast<UInt8>(fDesc.configurations.size()); }
    // Descriptor of configuration index (null past the end).
    const USBConfigurationDescriptor* GetFullConfigurationDescriptor(UInt8 index) const;

    // Selects the configuration with that value (making its interfaces) for the client that has
    // the device open; kIOReturnNotOpen when forClient does not, kIOReturnBadArgument for an
    // unknown value.
    IOReturn SetConfiguration(IOService* forClient, UInt8 configValue);
    UInt8 GetConfiguration() const { return fConfigValue; }
    // The interface after current of the selected configuration (the first for null), or null.
    IOUSBInterface* FindNextInterface(IOUSBInterface* current = nullptr);

    // Resets the port: interfaces keep their objects but fall back to alternate 0 and lose
    // their pipes' transfers (kIOReturnAborted); clients hear kIOUSBMessagePortHasBeenReset.
    IOReturn ResetDevice();

    // Called by the hardware when the device is unplugged: terminates interfaces and device.
    void Unplugged();

protected:
    void free() override;

private:
    void DropInterfaces();

    IOUSBController* fController = nullptr;
    USBDeviceDescriptor fDesc;
    UInt8 fConfigValue = 0;
    std::vector<IOUSBInterface*> fInterfaces; // retained
};
