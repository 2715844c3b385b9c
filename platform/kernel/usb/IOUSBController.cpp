#include "usb/IOUSBController.h"

#include <deque>
#include <mutex>

#include "workloop/IOWorkQueue.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

struct IOUSBController::ControllerData
{
    IOWorkLoop* loop = nullptr;
    IOWorkQueue* queue = nullptr;
    std::mutex lock;
    bool shutdown = false;
};

OSDefineMetaClassAndStructors(IOUSBController, IOService)
OSDefineMetaClassAndStructors(IOUSBControllerV2, IOUSBController)

bool IOUSBController::initController()
{
    if (!IOService::init(nullptr))
        return false;
    fData = new ControllerData;
    fData->loop = IOWorkLoop::workLoop();
    if (!fData->loop)
        return false;
    fData->queue = new IOWorkQueue;
    if (!fData->queue->init(this))
        return false;
    return fData->loop->addEventSource(fData->queue) == kIOReturnSuccess;
}

IOWorkLoop* IOUSBController::getWorkLoop() const
{
    return fData ? fData->loop : nullptr;
}

UInt64 IOUSBController::GetFrameNumber()
{
    return GetMicroFrameNumber() / kUSBMicroframesPerFrame;
}

UInt64 IOUSBController::GetMicroFrameNumber()
{
    return 0;
}

UInt64 IOUSBController::PollMicroFrameNumber(UInt64* uptime)
{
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
    if (!fData)
        return;
    {
        std::lock_guard<std::mutex> lk(fData->lock);
        if (fData->shutdown)
            return;
    }
    fData->queue->Push(std::move(work));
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
    EnqueueWork([completion, status, frames]
                { completion.action(completion.target, completion.parameter, status, frames); });
}

void IOUSBController::Shutdown()
{
    if (!fData)
        return;
    {
        std::lock_guard<std::mutex> lk(fData->lock);
        if (fData->shutdown)
            return;
        fData->shutdown = true;
    }
    if (fData->loop && fData->queue)
    {
        fData->loop->removeEventSource(fData->queue);
        // Queued completions balance in-flight counts: run them here, under the gate.
        fData->loop->closeGate();
        for (auto& work : fData->queue->TakeAll())
            work();
        fData->loop->openGate();
    }
}

void IOUSBController::free()
{
    Shutdown();
    if (fData)
    {
        OSSafeReleaseNULL(fData->queue);
        OSSafeReleaseNULL(fData->loop);
        delete fData;
        fData = nullptr;
    }
    IOService::free();
}
