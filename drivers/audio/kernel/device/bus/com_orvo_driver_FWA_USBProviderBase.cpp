/*
 * Holds what USB bus providers share: the opened device, its time converter, the response timer,
 * the remove locks and the interrupt transfers in flight. InitUSBProvider has to succeed first,
 * since the other steps use the device, owner and bus work loop it stores. Submitting a command
 * and stopping both enter that work loop through runAction and end in the subclass's SubmitLocked
 * and StopLocked, so the subclass's state changes under one gate. Setup steps that fail leave what
 * they already made in the fields, and the matching release methods accept a half-built provider.
 */
#include "device/bus/com_orvo_driver_FWA_USBProviderBase.h"

#include "device/com_orvo_driver_FWA_Device.h"
#include "support/com_orvo_driver_FWA_Timer.h"
#include "device/bus/com_orvo_driver_FWA_USBBusCommand.h"
#include "support/WithGateUnlocked.h"
#include "support/DriverLog.h"
#include "engine/USBTimeConverter.h"
#include "support/com_orvo_driver_FWA_IOCommandRemoveLock.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/KernelTask.h"
#include "usb/IOUSBController.h"
#include "usb/IOUSBDevice.h"
#include "usb/IOUSBInterface.h"
#include "usb/IOUSBPipe.h"
#include "workloop/IOLib.h"
#include "workloop/IOWorkLoop.h"

using Command = com_orvo_driver_FWA_USBBusCommand;

OSDefineMetaClassAndAbstractStructors(com_orvo_driver_FWA_USBProviderBase, com_orvo_driver_FWA_Provider)

bool com_orvo_driver_FWA_USBProviderBase::initWithNub(IOService* nub, IOService* owner)
{
    // The cast gives null for a null nub or one that is not a USB device, and initialisation then
    // fails before anything is retained.
    auto* usb = OSDynamicCast(IOUSBDevice, nub);
    return usb && initProvider(usb, owner);
}

bool com_orvo_driver_FWA_USBProviderBase::InitUSBProvider(IOUSBDevice* device, IOService* owner)
{
    if (!OSObject::init() || !device || !owner)
        return false;
    fDevice = device;
    fDevice->retain();
    // Kept without a reference of its own, unlike the device above, so the owner has to outlive
    // this provider.
    fOwner = owner;
    fBusWorkLoop = device->getWorkLoop();
    return fBusWorkLoop != nullptr;
}

bool com_orvo_driver_FWA_USBProviderBase::AddTerminateNotifier()
{
    // Any USB device that goes away; TerminatedHandler picks this one and its siblings.
    OSDictionary* matching = IOService::serviceMatching("IOUSBDevice");
    // The device's bus goes along as the handler's ref, which is how the handler tells siblings on
    // this bus from devices on other buses.
    fTerminateNotifier = IOService::addMatchingNotification(gIOTerminatedNotification, matching,
                                                            &TerminatedHandler, this, fDevice->GetBus());
    OSSafeReleaseNULL(matching);
    return fTerminateNotifier != nullptr;
}

void com_orvo_driver_FWA_USBProviderBase::RemoveTerminateNotifier()
{
    if (fTerminateNotifier)
    {
        // IOKit's remove() also releases the notifier, so the pointer is just cleared; another
        // release would be one too many.
        fTerminateNotifier->remove();
        fTerminateNotifier = nullptr;
    }
}

bool com_orvo_driver_FWA_USBProviderBase::TerminatedHandler(void* target, void* ref, IOService* service,
                                                            IONotifier*)
{
    auto* self = static_cast<com_orvo_driver_FWA_USBProviderBase*>(target);
    auto* device = OSDynamicCast(IOUSBDevice, service);
    if (!self || !device)
        return true;
    // The own device is tested first because it shares the bus too and would otherwise be treated
    // as a sibling.
    if (device == self->fDevice)
        self->OwnDeviceTerminated();
    else if (device->GetBus() == ref)
        self->DeviceTerminated(service);
    return true;
}

void com_orvo_driver_FWA_USBProviderBase::DeviceTerminated(IOService*)
{
    fSiblingTerminations++;
    // Another device left the bus: the stream stops until the bus is quiet again.
    if (auto* device = OwnerDevice())
    {
        // The gate stays open to the end of this scope so that work needing it can go on while the
        // device waits. State read under the gate before this point may have changed afterwards.
        WithGateUnlocked unlocked(fBusWorkLoop);
        device->StopIsocAndWaitQuiet();
    }
}

com_orvo_driver_FWA_Device* com_orvo_driver_FWA_USBProviderBase::OwnerDevice() const
{
    return OSDynamicCast(com_orvo_driver_FWA_Device, fOwner);
}

void com_orvo_driver_FWA_USBProviderBase::StopOwnerStreaming(bool requireBox)
{
    // With requireBox set, a provider that has no box yet leaves the owner alone; without it, an
    // owner that is a Device is enough.
    if (auto* device = OwnerDevice(); device && (fBox || !requireBox))
    {
        WithGateUnlocked unlocked(fBusWorkLoop);
        device->StopIsoc();
    }
}

bool com_orvo_driver_FWA_USBProviderBase::AddResponseTimer(const char* step, const char* what)
{
    fResponseTimer = com_orvo_driver_FWA_Timer::timer(this, &AsyncTimeoutProc);
    // If the work loop refuses the timer, it stays in fResponseTimer for RemoveResponseTimer to
    // release.
    if (!fResponseTimer || fBusWorkLoop->addEventSource(fResponseTimer) != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, step, "%s", what);
    return true;
}

void com_orvo_driver_FWA_USBProviderBase::RemoveResponseTimer()
{
    if (fResponseTimer)
    {
        // Taken off the work loop before the release, so that it cannot fire into a provider being
        // torn down.
        fResponseTimer->RemoveFromWorkLoop();
        OSSafeReleaseNULL(fResponseTimer);
    }
}

void com_orvo_driver_FWA_USBProviderBase::AsyncTimeoutProc(OSObject* owner, IOTimerEventSource*)
{
    static_cast<com_orvo_driver_FWA_USBProviderBase*>(owner)->AsyncTimeout();
}

bool com_orvo_driver_FWA_USBProviderBase::OpenDevice(UInt32 clockHz, const char* step)
{
    if (!fDevice->open(fOwner))
        return FWADriverLog::StepFailed(this, step, "device not opened");
    // Set before the converter is tried: if that fails, CloseDevice still knows there is an open
    // to undo.
    fDeviceOpen = true;
    auto* controller = OSDynamicCast(IOUSBControllerV2, fDevice->GetBus());
    // A device at another speed, or on a controller that is not a V2, still opens successfully but
    // has no converter, so users of fUSBTimeConverter must expect null.
    if (fDevice->GetSpeed() == kUSBDeviceSpeedHigh && controller)
    {
        fUSBTimeConverter = new USBTimeConverter(clockHz);
        fTimeConverter = fUSBTimeConverter;
        if (!fUSBTimeConverter->Init(controller))
            return FWADriverLog::StepFailed(this, step, "time converter");
    }
    return true;
}

bool com_orvo_driver_FWA_USBProviderBase::MakeRemoveLocks(const char* step)
{
    fReadLock = com_orvo_driver_FWA_IOCommandRemoveLock::withWorkLoop(fBusWorkLoop);
    fWriteLock = com_orvo_driver_FWA_IOCommandRemoveLock::withWorkLoop(fBusWorkLoop);
    fCommandLock = com_orvo_driver_FWA_IOCommandRemoveLock::withWorkLoop(fBusWorkLoop);
    if (!fReadLock || !fWriteLock || !fCommandLock)
        return FWADriverLog::StepFailed(this, step, "remove locks");
    return true;
}

IOUSBInterface* com_orvo_driver_FWA_USBProviderBase::SelectConfigurationAndFindInterface(const char* step)
{
    // Exactly one configuration is accepted, which is why index 0 below needs no search.
    if (fDevice->GetNumConfigurations() != 1)
    {
        FWADriverLog::StepFailed(this, step, "%u configurations", unsigned(fDevice->GetNumConfigurations()));
        return nullptr;
    }
    const USBConfigurationDescriptor* config = fDevice->GetFullConfigurationDescriptor(0);
    // SetConfiguration takes the value from the descriptor, not the index; the two can differ, for
    // example value 1 at index 0.
    if (!config || fDevice->SetConfiguration(fOwner, config->configurationValue) != kIOReturnSuccess)
    {
        FWADriverLog::StepFailed(this, step, "configuration not selected");
        return nullptr;
    }
    IOUSBInterface* iface = fDevice->FindNextInterface();
    if (!iface)
        FWADriverLog::StepFailed(this, step, "no interface");
    return iface;
}

void com_orvo_driver_FWA_USBProviderBase::ReleaseRemoveLocks()
{
    OSSafeReleaseNULL(fReadLock);
    OSSafeReleaseNULL(fWriteLock);
    OSSafeReleaseNULL(fCommandLock);
}

void com_orvo_driver_FWA_USBProviderBase::CloseDevice()
{
    // fTimeConverter names the same object, so it is cleared and not deleted a second time.
    delete fUSBTimeConverter;
    fUSBTimeConverter = nullptr;
    fTimeConverter = nullptr;
    // The device is closed only if this owner still has it open. The flag is dropped either way,
    // which makes a second call harmless.
    if (fDeviceOpen && fDevice && fDevice->isOpen(fOwner))
        fDevice->close(fOwner);
    fDeviceOpen = false;
}

bool com_orvo_driver_FWA_USBProviderBase::MakeRequest(AsyncRequest& request, IODirection direction,
                                                      UInt32 capacity, IOUSBCompletionAction action)
{
    // The mask allows only address bits 12 to 31, so the buffer lies below 4 GB and starts on a
    // 4096-byte boundary.
    request.fBuffer =
        IOBufferMemoryDescriptor::inTaskWithPhysicalMask(kernel_task, direction, capacity, 0xFFFFF000ull);
    request.fCapacity = capacity;
    // The request itself is only the initial parameter; PostInterruptTransfer replaces it with its
    // caller's on each transfer.
    request.fCompletion = IOUSBCompletion{this, action, &request};
    return request.fBuffer != nullptr;
}

void com_orvo_driver_FWA_USBProviderBase::FreeRequest(AsyncRequest& request)
{
    OSSafeReleaseNULL(request.fBuffer);
}

IOReturn com_orvo_driver_FWA_USBProviderBase::PostInterruptTransfer(IOUSBPipe* pipe, AsyncRequest& request,
                                                                    IODirection direction, UInt32 length,
                                                                    void* parameter)
{
    if (!pipe)
        return kIOReturnNotOpen;
    // A transfer in flight holds one use of fCommandLock and one reference to the provider, so
    // neither goes away under it. The completion action has to give both back.
    if (!fCommandLock || fCommandLock->AddUse() != kIOReturnSuccess)
        return kIOReturnError;
    retain();
    request.fCompletion.parameter = parameter;
    IOReturn r = direction == kIODirectionIn ? pipe->Read(request.fBuffer, &request.fCompletion, length)
                                             : pipe->Write(request.fBuffer, &request.fCompletion, length);
    // A refused transfer gets no completion, so the use and the reference are returned here.
    if (r != kIOReturnSuccess)
    {
        fCommandLock->DropUse();
        release();
    }
    return r;
}

void com_orvo_driver_FWA_USBProviderBase::Stop()
{
    if (fBusWorkLoop)
        fBusWorkLoop->runAction(
            [](OSObject* owner, void*, void*, void*, void*) -> IOReturn
            {
                static_cast<com_orvo_driver_FWA_USBProviderBase*>(owner)->StopLocked();
                return kIOReturnSuccess;
            },
            this);
}

void com_orvo_driver_FWA_USBProviderBase::free()
{
    // Only the device reference is dropped here. The timer, locks, notifier, requests and the open
    // itself must already have been undone through their own methods.
    OSSafeReleaseNULL(fDevice);
    com_orvo_driver_FWA_Provider::free();
}

void com_orvo_driver_FWA_USBProviderBase::WaitQuietController()
{
    // Quiet: no isochronous transfer of this device in flight (each lock holds its owner's use).
    for (UInt32 waited = 0; waited < kQuietWaitMs; waited += 10)
    {
        const bool reads = fReadLock && fReadLock->GetCount() > 1;
        const bool writes = fWriteLock && fWriteLock->GetCount() > 1;
        if (!reads && !writes)
            return;
        IOSleep(10);
    }
}

bool com_orvo_driver_FWA_USBProviderBase::GetFirmwareVersion(UInt32& version)
{
    // Zero stands for a version not known: it is still stored in the argument, but the result is
    // false.
    version = fFirmwareVersion;
    return version != 0;
}

UInt32 com_orvo_driver_FWA_USBProviderBase::ComputeBandwidth(UInt32, UInt32, OSObject*& controller,
                                                             UInt32& speed)
{
    // The bus is handed out without an extra reference, and is null when there is no device. The
    // result is 1 whatever the first two arguments are.
    controller = fDevice ? fDevice->GetBus() : nullptr;
    speed = CheckBusSpeed() ? 2 : 1;
    return 1;
}

com_orvo_driver_FWA_Command* com_orvo_driver_FWA_USBProviderBase::CreateReadQuadCommand(
    UInt32 address, com_orvo_driver_FWA_Command::CompletionProc completion, void* context)
{
    // The retry count comes from the subclass: com_orvo_driver_FWA_USBProvider, for instance,
    // answers kSyncRetries, which is 16.
    return Command::withQuadlet(this, Command::kTypeRead, address, completion, context, CommandRetries());
}

com_orvo_driver_FWA_Command* com_orvo_driver_FWA_USBProviderBase::CreateWriteQuadCommand(
    UInt32 address, com_orvo_driver_FWA_Command::CompletionProc completion, void* context)
{
    return Command::withQuadlet(this, Command::kTypeWrite, address, completion, context, CommandRetries());
}

IOReturn com_orvo_driver_FWA_USBProviderBase::SubmitCommand(com_orvo_driver_FWA_USBBusCommand* command)
{
    if (!command || !fBusWorkLoop)
        return kIOReturnBadArgument;
    // runAction returns SubmitLocked's result, so the caller learns at once whether the command
    // was accepted.
    return fBusWorkLoop->runAction(
        [](OSObject* owner, void* arg0, void*, void*, void*) -> IOReturn
        {
            return static_cast<com_orvo_driver_FWA_USBProviderBase*>(owner)->SubmitLocked(
                static_cast<Command*>(arg0));
        },
        this, command);
}
