// A simulated high-speed USB controller on the machine clock: 8000 microframes per second, the
// microframe counter counting from the clock's zero. Interrupt transfers move at the next
// microframe edge; an isochronous transfer is carried out microframe by microframe by the device,
// a millisecond's microframes at the end of each millisecond (received bytes show in the buffer,
// and bytes to send are taken, as the transfer goes), and completes at the end of its last
// microframe, each microframe stamped with the uptime of its end. Completions run on the
// controller's work loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "usb/IOUSBController.h"
#include "usb/IOUSBDevice.h"

class SimUSBController;

// What a simulated device does with the bus traffic. Calls arrive on the clock's event thread
// with the controller's lock released.
class SimUSBDeviceModel
{
public:
    virtual ~SimUSBDeviceModel() = default;
    virtual USBDeviceDescriptor Descriptor() const = 0;
    // Bytes the host sent on an interrupt-out endpoint. False refuses them (the host sees a stall).
    virtual bool InterruptOut(UInt8 endpoint, const uint8_t* bytes, UInt32 length) = 0;
    // Isochronous data of one microframe: fill up to capacity bytes for an IN endpoint (answer
    // the count), take length bytes for an OUT endpoint.
    virtual UInt32 IsocIn(UInt8 endpoint, UInt64 microframe, uint8_t* bytes, UInt32 capacity) = 0;
    virtual void IsocOut(UInt8 endpoint, UInt64 microframe, const uint8_t* bytes, UInt32 length) = 0;
    // The port was reset.
    virtual void Reset() {}
    // True makes the controller refuse new interrupt-out transfers to the endpoint at once (no
    // completion follows), as a host does with a transfer it cannot queue.
    virtual bool RefusesTransfers(UInt8 /*endpoint*/) const { return false; }

    // Set when the device is plugged in.
    SimUSBController* fController = nullptr;
    IOUSBDevice* fDevice = nullptr;
};

class SimUSBController : public IOUSBControllerV2
{
    OSDeclareDefaultStructors(SimUSBController)

public:
    // A started controller (retained for the caller) with its work loop, or null.
    static SimUSBController* Make();

    UInt64 GetMicroFrameNumber() override;
    // A poller sees time pass between its reads, on the virtual clock too.
    UInt64 PollMicroFrameNumber(UInt64* uptime) override;

    // Plugs a device in: makes and registers its IOUSBDevice. The model is kept until Unplug or
    // the controller's Shutdown. Answers the device (not retained for the caller).
    IOUSBDevice* Plug(std::shared_ptr<SimUSBDeviceModel> model);
    // Unplugs: aborts its transfers and terminates the device.
    void Unplug(IOUSBDevice* device);
    // Messages an interrupt-in endpoint has to send; delivered to a waiting read at the next
    // microframe edge (queued until one is posted).
    void QueueInterruptIn(IOUSBDevice* device, UInt8 endpoint, std::vector<uint8_t> bytes);
    // The next read of an interrupt-in endpoint (in turn with the queued messages) ends with status.
    void FailInterruptIn(IOUSBDevice* device, UInt8 endpoint, IOReturn status);

    // Total isochronous bytes per microframe the controller grants (default 6000).
    void SetBandwidthLimit(UInt32 bytes);
    UInt32 ReservedBandwidth();
    // Counters for tests.
    UInt32 ResetCount();

    // Ends every device and the work queue.
    void Stop();

    IOReturn StartTransfer(IOUSBPipe* pipe, IOMemoryDescriptor* buffer, UInt32 length,
                           IOUSBCompletion completion) override;
    IOReturn StartIsoc(IOUSBPipe* pipe, IOMemoryDescriptor* buffer, UInt64 frameStart, UInt32 numFrames,
                       IOUSBIsocFrame* frameList, IOUSBIsocCompletion completion) override;
    void AbortPipe(IOUSBPipe* pipe) override;
    IOReturn SetPipeBandwidth(IOUSBPipe* pipe, UInt16 bytesPerMicroframe) override;
    IOReturn ResetPort(IOUSBDevice* device) override;

protected:
    void free() override;

private:
    struct SimData;
    SimData* fSim = nullptr;

    std::shared_ptr<SimUSBDeviceModel> ModelOf(IOUSBDevice* device);
    void DeliverInterruptIn(IOUSBDevice* device, UInt8 endpoint);
    void RunIsoc(uint64_t id);
};
