// A pipe to one endpoint of the selected alternate setting. Transfers are asynchronous: the
// completion runs on the controller's work loop. A pipe whose interface was closed, or whose
// device is gone, refuses transfers with kIOReturnNotOpen.
#pragma once

#include "libkern/OSObject.h"
#include "usb/USB.h"

class IOMemoryDescriptor;
class IOUSBController;
class IOUSBDevice;

class IOUSBPipe : public OSObject
{
    OSDeclareDefaultStructors(IOUSBPipe)

public:
    // A pipe of device (not retained: the interface that owns the pipe keeps the device).
    static IOUSBPipe* withEndpoint(IOUSBDevice* device, const USBEndpointDescriptor& endpoint);

    IOUSBDevice* GetDevice() const { return fDevice; }

    const USBEndpointDescriptor& GetEndpoint() const { return fEndpoint; }
    UInt8 GetType() const { return fEndpoint.transferType; }
    UInt8 GetDirection() const { return fEndpoint.direction; }
    UInt16 GetMaxPacketSize() const { return fEndpoint.maxPacketSize; }
    // Isochronous bytes per microframe reserved by SetPipePolicy (0 when none).
    UInt16 GetBandwidth() const { return fBandwidth; }

    // Interrupt or bulk transfer of length bytes (the descriptor's length when 0). kIOReturnBadArgument
    // for a wrong direction, a missing buffer or a length beyond the buffer.
    IOReturn Read(IOMemoryDescriptor* buffer, IOUSBCompletion* completion, UInt32 length = 0);
    IOReturn Write(IOMemoryDescriptor* buffer, IOUSBCompletion* completion, UInt32 length = 0);
    // Isochronous transfer of numFrames microframes starting at 1 ms frame frameStart. Each
    // microframe's bytes follow the previous one's requested count in buffer.
    IOReturn Read(IOMemoryDescriptor* buffer, UInt64 frameStart, UInt32 numFrames, IOUSBIsocFrame* frameList,
                  IOUSBIsocCompletion* completion);
    IOReturn Write(IOMemoryDescriptor* buffer, UInt64 frameStart, UInt32 numFrames, IOUSBIsocFrame* frameList,
                   IOUSBIsocCompletion* completion);
    // Ends every queued transfer with kIOReturnAborted.
    IOReturn Abort();
    // Isochronous bandwidth reservation in bytes per microframe (0 releases it).
    IOReturn SetPipePolicy(UInt16 maxPacketSize, UInt8 interval);

    // Called by the interface when the pipe goes away.
    void Close();
    bool IsOpen() const { return fOpen; }

private:
    IOReturn CheckTransfer(UInt8 type, UInt8 direction, IOMemoryDescriptor* buffer,
                           const void* completion) const;

    IOUSBDevice* fDevice = nullptr;
    IOUSBController* fController = nullptr;
    USBEndpointDescriptor fEndpoint;
    UInt16 fBandwidth = 0;
    bool fOpen = false;
};
