// An interface of a configured USB device: its alternate settings and the pipes of the selected
// one. Opening selects an alternate setting and makes its pipes; closing drops them.
#pragma once

#include <vector>

#include "iocore/IOService.h"
#include "usb/USB.h"

class IOUSBDevice;
class IOUSBPipe;

class IOUSBInterface : public IOService
{
    OSDeclareDefaultStructors(IOUSBInterface)

public:
    static IOUSBInterface* withDescriptor(IOUSBDevice* device, const USBInterfaceDescriptor& desc);

    IOUSBDevice* GetDevice() const { return fDevice; }
    IOWorkLoop* getWorkLoop() const override;
    UInt8 GetInterfaceNumber() const { return fDesc.interfaceNumber; }
    UInt8 GetInterfaceClass() const { return fDesc.interfaceClass; }
    const std::vector<USBAlternateSetting>& GetAlternateSettings() const { return fDesc.alternates; }
    UInt8 GetAlternateSetting() const { return fAlternate; }

    // Opens the interface with the alternate setting (0 when omitted): false when it is open by
    // another client or the alternate setting does not exist.
    bool open(IOService* forClient, IOOptionBits options = 0, void* arg = nullptr) override;
    void close(IOService* forClient, IOOptionBits options = 0) override;
    // Switches the open interface to another alternate setting (its pipes are remade).
    IOReturn SetAlternateInterface(IOService* forClient, UInt8 alternate);

    // The pipe after current (the first for null) that matches request's type and direction; its
    // maximum packet size and interval are filled in. Not retained for the caller.
    IOUSBPipe* FindNextPipe(IOUSBPipe* current, IOUSBFindEndpointRequest* request);

    // ---- Used by the device. ----
    void DropPipes();
    void ResetToDefault();

protected:
    void free() override;

private:
    IOReturn MakePipes(UInt8 alternate);

    IOUSBDevice* fDevice = nullptr;
    USBInterfaceDescriptor fDesc;
    UInt8 fAlternate = 0;
    std::vector<IOUSBPipe*> fPipes; // retained
};
