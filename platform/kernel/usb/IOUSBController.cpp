/*
 * Supplies the base behaviour of a USB host controller: a work queue with its work loop, and
 * default hooks that refuse transfers and count no frames. Hardware subclasses override the hooks
 * and report results through CompleteTransfer or CompleteIsoc, which queue the client's callback
 * instead of calling it directly. initController must succeed before work can be queued, and
 * Shutdown ends the queue.
 */
#include "usb/IOUSBController.h"

#include "workloop/IOWorkQueue.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

struct IOUSBController::ControllerData
{
    IOWorkQueueLoop work;
};

OSDefineMetaClassAndStructors(IOUSBController, IOService)
OSDefineMetaClassAndStructors(IOUSBControllerV2, IOUSBController)

bool IOUSBController::initController()
{
    if (!IOService::init(nullptr))
        return false;
    fData = new ControllerData;
    return fData->work.init(this);
}

IOWorkLoop* IOUSBController::getWorkLoop() const
{
    return fData ? fData->work.getWorkLoop() : nullptr;
}

UInt64 IOUSBController::GetFrameNumber()
{
    // With eight 125 us microframes to a 1 ms frame, microframe 17 lies in frame 2.
    return GetMicroFrameNumber() / kUSBMicroframesPerFrame;
}

UInt64 IOUSBController::GetMicroFrameNumber()
{
    return 0;
}

UInt64 IOUSBController::PollMicroFrameNumber(UInt64* uptime)
{
    // The counter is read first, so the uptime is taken no earlier than the count it goes with.
    UInt64 n = GetMicroFrameNumber();
    if (uptime)
        *uptime = mach_absolute_time();
    return n;
}

IOReturn IOUSBController::StartTransfer(IOUSBPipe*, IOMemoryDescriptor*, UInt32, IOUSBCompletion)
{
    return kIOReturnUnsupported;
}

IOReturn IOUSBController::StartIsoc(IOUSBPipe*, IOMemoryDescriptor*, UInt64, UInt32, IOUSBIsocFrame*,
                                    IOUSBIsocCompletion)
{
    return kIOReturnUnsupported;
}

void IOUSBController::AbortPipe(IOUSBPipe*) {}

IOReturn IOUSBController::SetPipeBandwidth(IOUSBPipe*, UInt16)
{
    return kIOReturnSuccess;
}

IOReturn IOUSBController::ResetPort(IOUSBDevice*)
{
    return kIOReturnSuccess;
}

void IOUSBController::EnqueueWork(std::function<void()> work)
{
    if (fData && fData->work.getQueue())
        fData->work.getQueue()->Push(std::move(work));
}

void IOUSBController::CompleteTransfer(IOUSBCompletion completion, IOReturn status, UInt32 remaining)
{
    if (!completion.action)
        return;
    EnqueueWork([completion, status, remaining]
                { completion.action(completion.target, completion.parameter, status, remaining); });
}

void IOUSBController::CompleteIsoc(IOUSBIsocCompletion completion, IOReturn status, IOUSBIsocFrame* frames)
{
    if (!completion.action)
        return;
    // The completion is copied but frames is only a pointer: the frame list must stay valid until
    // the callback runs.
    EnqueueWork([completion, status, frames]
                { completion.action(completion.target, completion.parameter, status, frames); });
}

void IOUSBController::Shutdown()
{
    if (fData && fData->work.getQueue())
        fData->work.getQueue()->Shutdown();
}

void IOUSBController::free()
{
    // Queued work still reaches into fData: it runs before any of it goes.
    Shutdown();
    delete fData;
    // With null here, getWorkLoop answers null and EnqueueWork drops its work if either is called
    // during the base class's free.
    fData = nullptr;
    IOService::free();
}
