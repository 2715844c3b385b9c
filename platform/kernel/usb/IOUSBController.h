// The host's USB controller: its work loop (on which every transfer completion runs), the frame
// and microframe counters and the transfer engine below the pipes. Simulated hardware derives
// from IOUSBControllerV2 (a high-speed controller) and implements the transfer hooks.
#pragma once

#include <functional>

#include "iocore/IOService.h"
#include "usb/USB.h"

class IOMemoryDescriptor;
class IOUSBPipe;

class IOUSBController : public IOService
{
    OSDeclareDefaultStructors(IOUSBController)

public:
    // Makes the work loop and the work queue; false when they cannot be made.
    virtual bool initController();
    IOWorkLoop* getWorkLoop() const override;

    // The 1 ms frame number and the 125 us microframe number; the default counts nothing.
    virtual UInt64 GetFrameNumber();
    virtual UInt64 GetMicroFrameNumber();
    // The microframe number and the uptime read together, for a caller that polls the counter for
    // an edge.
    virtual UInt64 PollMicroFrameNumber(UInt64* uptime);

    // ---- Transfer engine, implemented by the hardware. Completions run later, on the work
    // loop, through CompleteTransfer/CompleteIsoc. An error return means nothing was queued and
    // no completion will come. ----

    // Interrupt and bulk transfers of up to length bytes of buffer.
    virtual IOReturn StartTransfer(IOUSBPipe* pipe, IOMemoryDescriptor* buffer, UInt32 length,
                                   IOUSBCompletion completion);
    // Isochronous transfer of numFrames microframes from microframe frameStart x 8 (high speed)
    // described by frameList.
    virtual IOReturn StartIsoc(IOUSBPipe* pipe, IOMemoryDescriptor* buffer, UInt64 frameStart,
                               UInt32 numFrames, IOUSBIsocFrame* frameList, IOUSBIsocCompletion completion);
    // Ends every transfer queued on the pipe with kIOReturnAborted.
    virtual void AbortPipe(IOUSBPipe* pipe);
    // Reserves isochronous bytes per microframe for the pipe; kIOReturnNoBandwidth when refused.
    virtual IOReturn SetPipeBandwidth(IOUSBPipe* pipe, UInt16 bytesPerMicroframe);
    // Re-enumerates the device behind the pipe's owner (see IOUSBDevice::ResetDevice).
    virtual IOReturn ResetPort(class IOUSBDevice* device);

    // ---- Used by the family's classes and by the hardware. ----

    // Runs work on the work loop with its gate closed, in order, from any thread; dropped after
    // Shutdown.
    void EnqueueWork(std::function<void()> work);
    // Calls a completion on the work loop.
    void CompleteTransfer(IOUSBCompletion completion, IOReturn status, UInt32 remaining);
    void CompleteIsoc(IOUSBIsocCompletion completion, IOReturn status, IOUSBIsocFrame* frames);
    // Stops the work queue: work still queued runs now, under the gate; later work is dropped.
    void Shutdown();

protected:
    void free() override;

private:
    struct ControllerData;
    ControllerData* fData = nullptr;
};

// A controller that runs high-speed isochronous transfers with per-microframe frame lists.
class IOUSBControllerV2 : public IOUSBController
{
    OSDeclareDefaultStructors(IOUSBControllerV2)
};
