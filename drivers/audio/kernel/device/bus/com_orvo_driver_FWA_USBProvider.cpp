#include "device/bus/com_orvo_driver_FWA_USBProvider.h"

#include "device/bus/BusRegisterMessages.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "support/com_orvo_driver_FWA_Timer.h"
#include "device/bus/com_orvo_driver_FWA_USBBusCommand.h"
#include "support/DriverLog.h"
#include "engine/USBTimeConverter.h"
#include "support/com_orvo_driver_FWA_IOCommandRemoveLock.h"
#include "engine/InputBufferWatcher.h"
#include "iocore/IOMemoryDescriptor.h"
#include "usb/IOUSBController.h"
#include "usb/IOUSBDevice.h"
#include "usb/IOUSBInterface.h"
#include "usb/IOUSBPipe.h"
#include "workloop/IOCommandGate.h"
#include "workloop/IOLib.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

namespace Msg = BusRegisterMessages;
using Command = com_orvo_driver_FWA_USBBusCommand;

namespace
{
// The interface is opened with this option; its low byte (0) is the alternate setting.
constexpr IOOptionBits kInterfaceOpenOptions = 0x10000;
constexpr UInt32 kAlternateSettleMs = 10;

// Transfer results that end a pipe rather than a transfer: receiving again would only repeat them.
bool EndsThePipe(IOReturn status)
{
    return status == kIOReturnAborted || status == kIOReturnNotOpen || status == kIOReturnOffline ||
           status == kIOReturnNoDevice;
}
} // namespace

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_USBProvider, com_orvo_driver_FWA_USBProviderBase)

com_orvo_driver_FWA_USBProvider* com_orvo_driver_FWA_USBProvider::usbProvider(IOUSBDevice* device,
                                                                              IOService* owner)
{
    auto* p = new com_orvo_driver_FWA_USBProvider;
    if (!p->initProvider(device, owner))
    {
        p->release();
        return nullptr;
    }
    return p;
}

bool com_orvo_driver_FWA_USBProvider::initProvider(IOUSBDevice* device, IOService* owner)
{
    if (!InitUSBProvider(device, owner))
        return false;
    fBoxType = device->GetProductID();
    fConsecutiveTimeouts = 0;
    fSiblingTerminations = 0;
    // Any USB device that goes away: this one, or a sibling on the same controller.
    return AddTerminateNotifier();
}

bool com_orvo_driver_FWA_USBProvider::GetBoxType(UInt32& type)
{
    type = fBoxType;
    return type > 20;
}

void com_orvo_driver_FWA_USBProvider::GetPseudoAddressSpaceAddress(UInt32& high, UInt32& low)
{
    high = low = kStatusAddress;
}

void com_orvo_driver_FWA_USBProvider::GetPseudoAddressSpaceForDeviceToDriverComm(UInt32& high, UInt32& low)
{
    high = low = kMixerBlockAddress;
}

UInt32 com_orvo_driver_FWA_USBProvider::QueuedCommands() const
{
    UInt32 n = 0;
    if (const Command* head = fCommandQueueHead)
    {
        const Command* c = head;
        do
        {
            n++;
            c = c->Next();
        } while (c && c != head);
    }
    return n;
}

UInt8 com_orvo_driver_FWA_USBProvider::CurrentAlternate() const
{
    return fInterface ? fInterface->GetAlternateSetting() : 0;
}

UInt32 com_orvo_driver_FWA_USBProvider::EndpointBytes(UInt32 maxPacketSize)
{
    if (maxPacketSize <= 1024)
        return maxPacketSize;
    return ((maxPacketSize >> 11) + 1) * (maxPacketSize & 0x7ff);
}

bool com_orvo_driver_FWA_USBProvider::FindTimeStamp(const UInt8* packet, UInt32 length, UInt32 stride,
                                                    UInt64 packetMicroframe, UInt32& stamp,
                                                    UInt64& microframe)
{
    if (!packet || stride < 6 || packetMicroframe == 0)
        return false;
    UInt8 bytes[4] = {};
    UInt32 collected = 0;
    for (UInt32 offset = 0; offset + 6 <= length; offset += stride)
    {
        const UInt8 control = packet[offset + 5];
        if (!(control & 0x04) || (control & 0x03) != collected)
            continue;
        bytes[collected++] = packet[offset + 4];
        if (collected < 4)
            continue;
        stamp = Msg::GetLE32(bytes);
        // The latest microframe below the packet's own whose low 5 bits the control byte names.
        const UInt64 low5 = control >> 3;
        microframe = packetMicroframe - 1 - ((packetMicroframe - 1 - low5) & 31);
        return true;
    }
    return false;
}

// ---- Start and stop ----

bool com_orvo_driver_FWA_USBProvider::InitHardware()
{
    const char* step = "USB hardware start";
    if (!AddResponseTimer(step, "response timer"))
        return false;
    fGate = IOCommandGate::commandGate(this);
    if (!fGate || fBusWorkLoop->addEventSource(fGate) != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, step, "command gate");
    if (!OpenDevice(kDeviceClockHz, step) || !MakeRemoveLocks(step))
        return false;
    IOUSBInterface* iface = SelectConfigurationAndFindInterface(step);
    if (!iface)
        return false;
    iface->retain();
    fInterface = iface;
    if (!fInterface->open(fOwner, kInterfaceOpenOptions))
        return FWADriverLog::StepFailed(this, step, "interface not opened");
    if (!MakeRequest(fReceive, kIODirectionIn, kPacketBytes, &ReadCompletionProc) ||
        !MakeRequest(fTransmit, kIODirectionOut, kPacketBytes, &WriteCompletionProc))
        return FWADriverLog::StepFailed(this, step, "interrupt buffers");
    IOReturn r = fBusWorkLoop->runAction(
        [](OSObject* owner, void*, void*, void*, void*) -> IOReturn
        {
            auto* self = static_cast<com_orvo_driver_FWA_USBProvider*>(owner);
            self->fSequence = 0;
            self->fBusyCount = 0;
            return self->SetAlternate(0, false);
        },
        this);
    if (r != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, step, "alternate setting 0, IOReturn 0x%08x", unsigned(r));
    // Identity reads do not decide the start: an interface that answers later still works.
    if (ReadQuadletSync(kFirmwareRegister, fFirmwareVersion) != kIOReturnSuccess)
        ReadQuadletSync(kFirmwareRegister, fFirmwareVersion);
    ReadQuadletSync(kGUIDRegister, fGUID);
    return true;
}

bool com_orvo_driver_FWA_USBProvider::AllocatePipes()
{
    if (!fInterface)
        return false;
    auto findPipe = [this](UInt8 type, UInt8 direction, bool need256) -> IOUSBPipe*
    {
        IOUSBPipe* pipe = nullptr;
        for (;;)
        {
            IOUSBFindEndpointRequest request{type, direction};
            pipe = fInterface->FindNextPipe(pipe, &request);
            if (!pipe || !need256 || request.maxPacketSize == kPacketBytes)
                break;
        }
        if (pipe)
            pipe->retain();
        return pipe;
    };
    fInterruptOutPipe = findPipe(kUSBInterrupt, kUSBOut, true);
    fInterruptInPipe = findPipe(kUSBInterrupt, kUSBIn, true);
    if (fDevice->GetSpeed() == kUSBDeviceSpeedHigh && CurrentAlternate() != 0)
    {
        fIsocOutPipe = findPipe(kUSBIsoc, kUSBOut, false);
        fIsocInPipe = findPipe(kUSBIsoc, kUSBIn, false);
    }
    return fInterruptOutPipe && fInterruptInPipe;
}

void com_orvo_driver_FWA_USBProvider::FreePipes()
{
    // Transfer completions run on the work loop: on its own thread they cannot be waited for, and
    // the ones still to come are told apart from the new pipes' by the generation.
    const bool wait = !fBusWorkLoop->onThread();
    fPipeGeneration++;
    if (fInterruptInPipe)
        fInterruptInPipe->Abort();
    if (fInterruptOutPipe)
        fInterruptOutPipe->Abort();
    if (fCommandLock && wait)
        fCommandLock->WaitToRemove();
    OSSafeReleaseNULL(fInterruptInPipe);
    OSSafeReleaseNULL(fInterruptOutPipe);
    if (fIsocInPipe)
        fIsocInPipe->Abort();
    if (fIsocOutPipe)
        fIsocOutPipe->Abort();
    if (fReadLock && wait)
        fReadLock->WaitToRemove();
    if (fWriteLock && wait)
        fWriteLock->WaitToRemove();
    OSSafeReleaseNULL(fIsocInPipe);
    OSSafeReleaseNULL(fIsocOutPipe);
}

void com_orvo_driver_FWA_USBProvider::WaitForPendingCommandResponse()
{
    // The response timer ends every wait within its 100 ms; the deadline only guards against a
    // timer that was taken away.
    uint64_t deadline = 0;
    clock_interval_to_deadline(4 * kTimeoutMs, 1'000'000, &deadline);
    while (fResponsePending && fGate && !fDevice->isInactive() && !fOwner->isInactive())
    {
        fWaitingForResponse = true;
        if (fGate->commandSleep(&fResponsePending, deadline, THREAD_UNINT) == THREAD_TIMED_OUT)
            break;
    }
    fWaitingForResponse = false;
}

void com_orvo_driver_FWA_USBProvider::SetCommandResponsePending(bool pending)
{
    if (pending)
    {
        if (fResponseTimer)
            fResponseTimer->setTimeoutMS(kTimeoutMs);
        fResponsePending = true;
        return;
    }
    if (fResponseTimer)
        fResponseTimer->cancelTimeout();
    fResponsePending = false;
    if (fWaitingForResponse && fGate)
        fGate->commandWakeup(&fResponsePending);
}

IOReturn com_orvo_driver_FWA_USBProvider::SetAlternate(UInt8 alternate, bool reset)
{
    if (!fInterface)
        return kIOReturnNotOpen;
    fConsecutiveTimeouts = 0;
    fBusyCount++;
    WaitForPendingCommandResponse();
    FreePipes();
    if (reset)
    {
        // The stand-in's reset keeps the configuration and the interface object: only the
        // alternate setting falls back to 0, and is selected again below.
        fDeviceResets++;
        IOReturn r = fDevice->ResetDevice();
        if (r != kIOReturnSuccess)
            FWADriverLog::StepFailed(this, "device reset", "IOReturn 0x%08x", unsigned(r));
    }
    IOReturn r = fInterface->SetAlternateInterface(fOwner, alternate);
    if (r == kIOReturnSuccess)
    {
        IOSleep(kAlternateSettleMs);
        if (!AllocatePipes())
            r = kIOReturnNotFound;
        else
            r = DoNextRead();
    }
    fBusyCount--;
    if (fBusyCount == 0)
        SendNextOrComplete();
    return r;
}

IOReturn com_orvo_driver_FWA_USBProvider::EnableAlternateForBandwidth(UInt32 inBytes, UInt32 outBytes)
{
    if (fTerminated)
        return kIOReturnOffline;
    if (!fInterface)
        return kIOReturnNotOpen;
    if (inBytes == 0 && outBytes == 0 && CurrentAlternate() != 0)
        return SetAlternate(0, false);
    for (const USBAlternateSetting& alt : fInterface->GetAlternateSettings())
    {
        bool in = false, out = false;
        for (const USBEndpointDescriptor& ep : alt.endpoints)
        {
            const UInt32 bytes = EndpointBytes(ep.maxPacketSize);
            if (ep.direction == kUSBIn && bytes >= inBytes)
                in = true;
            if (ep.direction == kUSBOut && bytes >= outBytes)
                out = true;
        }
        if (!in || !out)
            continue;
        if (alt.alternateSetting == CurrentAlternate())
            return kIOReturnSuccess;
        return SetAlternate(alt.alternateSetting, false);
    }
    return kIOReturnNotFound;
}

void com_orvo_driver_FWA_USBProvider::StopLocked()
{
    if (fStopped)
        return;
    fStopped = true;
    fBusyCount++; // never lowered: a stopped provider takes no commands
    if (fRunning || fOutputProgram || fInputBuffer || !fIsocRequests.empty())
        StopIsocLocked();
    if (fInterface)
    {
        FreePipes();
        if (fInterface->isOpen(fOwner))
            fInterface->close(fOwner);
        OSSafeReleaseNULL(fInterface);
    }
    // Commands still queued end now rather than never.
    FlushCommandQueue(fTerminated ? kIOReturnOffline : kIOReturnNotOpen);
    ReleaseRemoveLocks();
    CloseDevice();
    SetCommandResponsePending(false);
    RemoveResponseTimer();
    if (fGate)
    {
        fBusWorkLoop->removeEventSource(fGate);
        OSSafeReleaseNULL(fGate);
    }
    RemoveTerminateNotifier();
}

void com_orvo_driver_FWA_USBProvider::free()
{
    Stop();
    FreeRequest(fReceive);
    FreeRequest(fTransmit);
    com_orvo_driver_FWA_USBProviderBase::free();
}

void com_orvo_driver_FWA_USBProvider::terminateHook()
{
    if (!fBusWorkLoop)
        return;
    fBusWorkLoop->runAction(
        [](OSObject* owner, void*, void*, void*, void*) -> IOReturn
        {
            static_cast<com_orvo_driver_FWA_USBProvider*>(owner)->TerminateLocked();
            return kIOReturnSuccess;
        },
        this);
}

void com_orvo_driver_FWA_USBProvider::TerminateLocked()
{
    if (fTerminated)
        return;
    fTerminated = true;
    FlushCommandQueue(kIOReturnOffline);
    if (fResponseTimer)
        fResponseTimer->cancelTimeout();
    StopOwnerStreaming(true);
    StopLocked();
}

// ---- Register commands ----

com_orvo_driver_FWA_Command* com_orvo_driver_FWA_USBProvider::CreateWriteBlockCommand(
    UInt32 address, UInt32 size, com_orvo_driver_FWA_Command::CompletionProc completion, void* context)
{
    return Command::withBlock(this, address, size, completion, context, kSyncRetries);
}

void com_orvo_driver_FWA_USBProvider::DoBlockWrite(UInt32 address, const void* bytes, UInt32 length)
{
    if (length > Command::kMaxBlockBytes || (length && !bytes))
    {
        FWADriverLog::StepFailed(this, "block write", "register 0x%08x, %u bytes (at most %u fit a message)",
                                 unsigned(address), unsigned(length), unsigned(Command::kMaxBlockBytes));
        return;
    }
    com_orvo_driver_FWA_Command* c = CreateWriteBlockCommand(address, length, nullptr, nullptr);
    if (!c)
    {
        FWADriverLog::StepFailed(this, "block write", "no command");
        return;
    }
    c->SetBlockData(bytes, length);
    c->Submit(); // a failure is logged by the command
    c->release();
}

IOReturn com_orvo_driver_FWA_USBProvider::SubmitLocked(com_orvo_driver_FWA_USBBusCommand* command)
{
    if (fTerminated)
        return kIOReturnOffline;
    if (fBusyCount > 0)
        return kIOReturnBusy;
    // Still queued from an earlier submission whose waiter gave up: it is not linked twice.
    if (command->IsQueued())
        return kIOReturnBusy;
    if (command->GetType() == Command::kTypeWriteBlock && command->GetSize() > Command::kMaxBlockBytes)
        return kIOReturnBadArgument;
    if (command->Enqueue(fCommandQueueHead))
        return kIOReturnSuccess;
    // The queue was empty: this command goes out now, and a refusal is its submitter's answer.
    return SendNextCommand();
}

IOReturn com_orvo_driver_FWA_USBProvider::SendNextCommand()
{
    Command* head = fCommandQueueHead;
    if (!head)
    {
        SetCommandResponsePending(false);
        return kIOReturnSuccess;
    }
    IOReturn r = kIOReturnNotOpen;
    if (fInterface && fInterruptOutPipe && fTransmit.fBuffer)
    {
        fSequence = UInt8(fSequence + 1);
        auto* out = static_cast<UInt8*>(fTransmit.fBuffer->getBytesNoCopy());
        size_t length = 0;
        switch (head->GetType())
        {
        case Command::kTypeRead:
            length = Msg::BuildReadQuadletRequest(out, kPacketBytes, fSequence, head->GetAddress());
            break;
        case Command::kTypeWrite:
            length = Msg::BuildWriteQuadletRequest(out, kPacketBytes, fSequence, head->GetAddress(),
                                                   head->GetData());
            break;
        case Command::kTypeWriteBlock:
            length = Msg::BuildWriteBlockRequest(out, kPacketBytes, fSequence, head->GetAddress(),
                                                 head->GetBlockData(), head->GetSize());
            break;
        }
        r = length ? WriteOutRequest(UInt32(length)) : kIOReturnBadArgument;
        if (r == kIOReturnSuccess)
        {
            SetCommandResponsePending(true);
            return r;
        }
    }
    // Not sent: the command leaves the queue (its caller decides who hears of it).
    fRefusedMessages++;
    SetCommandResponsePending(false);
    head->Dequeue(fCommandQueueHead);
    return r;
}

void com_orvo_driver_FWA_USBProvider::SendNextOrComplete()
{
    while (Command* head = fCommandQueueHead)
    {
        head->retain();
        IOReturn r = SendNextCommand();
        if (r == kIOReturnSuccess)
        {
            head->release();
            return;
        }
        // The command left the queue unsent: its submitter still hears of it.
        head->CommandDone(r);
        head->release();
    }
}

IOReturn com_orvo_driver_FWA_USBProvider::WriteOutRequest(UInt32 length)
{
    return PostInterruptTransfer(fInterruptOutPipe, fTransmit, kIODirectionOut, length,
                                 reinterpret_cast<void*>(uintptr_t(fPipeGeneration)));
}

IOReturn com_orvo_driver_FWA_USBProvider::DoNextRead()
{
    return PostInterruptTransfer(fInterruptInPipe, fReceive, kIODirectionIn, kPacketBytes,
                                 reinterpret_cast<void*>(uintptr_t(fPipeGeneration)));
}

void com_orvo_driver_FWA_USBProvider::WriteCompletionProc(void* target, void* parameter, IOReturn status,
                                                          UInt32)
{
    auto* self = static_cast<com_orvo_driver_FWA_USBProvider*>(target);
    self->fBusWorkLoop->runAction(
        [](OSObject* owner, void* arg0, void* arg1, void*, void*) -> IOReturn
        {
            static_cast<com_orvo_driver_FWA_USBProvider*>(owner)->WriteComplete(
                IOReturn(reinterpret_cast<uintptr_t>(arg0)), UInt32(reinterpret_cast<uintptr_t>(arg1)));
            return kIOReturnSuccess;
        },
        self, reinterpret_cast<void*>(uintptr_t(UInt32(status))), parameter);
}

void com_orvo_driver_FWA_USBProvider::ReadCompletionProc(void* target, void* parameter, IOReturn status,
                                                         UInt32 remaining)
{
    auto* self = static_cast<com_orvo_driver_FWA_USBProvider*>(target);
    self->fBusWorkLoop->runAction(
        [](OSObject* owner, void* arg0, void* arg1, void* arg2, void*) -> IOReturn
        {
            static_cast<com_orvo_driver_FWA_USBProvider*>(owner)->ReadComplete(
                IOReturn(reinterpret_cast<uintptr_t>(arg0)), UInt32(reinterpret_cast<uintptr_t>(arg1)),
                UInt32(reinterpret_cast<uintptr_t>(arg2)));
            return kIOReturnSuccess;
        },
        self, reinterpret_cast<void*>(uintptr_t(UInt32(status))),
        reinterpret_cast<void*>(uintptr_t(remaining)), parameter);
}

void com_orvo_driver_FWA_USBProvider::WriteComplete(IOReturn status, UInt32 generation)
{
    if (generation != fPipeGeneration)
    {
        // A transfer of pipes since freed: only its references are given back.
    }
    else if (status != kIOReturnSuccess)
    {
        // As for a receive: a pipe taken away leaves the queue to the termination or the timer.
        if (fBusyCount == 0 && !fFlushing && !EndsThePipe(status))
            FlushCommandQueue(status);
    }
    else if (!fInterface)
        FlushCommandQueue(kIOReturnNotOpen);
    // A sent message does not finish its command: the answer, or the time-out, does.
    if (com_orvo_driver_FWA_IOCommandRemoveLock* lock = fCommandLock)
        lock->DropUse();
    release();
}

void com_orvo_driver_FWA_USBProvider::ReadComplete(IOReturn status, UInt32 remaining, UInt32 generation)
{
    com_orvo_driver_FWA_IOCommandRemoveLock* lock = fCommandLock;
    if (generation != fPipeGeneration)
    {
        // A transfer of pipes since freed: only its references are given back.
    }
    else if (status != kIOReturnSuccess)
    {
        fReceiveErrors++;
        // A pipe taken away under the provider (the device leaving) ends nothing by itself: the
        // termination flushes the queue as offline, or the response timer ends the command in
        // flight. Any other failed receive ends the queue with its error and is no reason to
        // stop listening: answers and the interface's own writes still come on this pipe.
        if (fBusyCount == 0 && !fFlushing && !EndsThePipe(status))
        {
            FlushCommandQueue(status);
            if (fInterface && !fTerminated)
                DoNextRead();
        }
    }
    else if (!fInterface)
        FlushCommandQueue(kIOReturnNotOpen);
    else
    {
        UInt8 bytes[kPacketBytes];
        const UInt32 received = remaining > kPacketBytes ? 0 : kPacketBytes - remaining;
        fReceive.fBuffer->readBytes(0, bytes, received);
        IOReturn posted = DoNextRead();
        HandleMessageLocked(bytes, received, posted == kIOReturnSuccess);
        if (posted != kIOReturnSuccess && !fFlushing)
            FlushCommandQueue(posted);
    }
    if (lock)
        lock->DropUse();
    release();
}

void com_orvo_driver_FWA_USBProvider::HandleMessageLocked(const UInt8* bytes, UInt32 received, bool rearmed)
{
    const Msg::Received m = Msg::Classify(bytes, received, kStatusAddress, kMixerBlockAddress, true);
    switch (m.fKind)
    {
    case Msg::Received::kStatusQuadlet:
        if (fBox)
            fBox->WriteCallback(m.fValue);
        return;
    case Msg::Received::kMixerBlock:
        if (fBox)
            fBox->UpdateVardexFromDevice(m.fData, m.fLength);
        return;
    case Msg::Received::kResponse:
        break;
    case Msg::Received::kIgnored:
        return;
    }
    const AsyncResponseData& answer = m.fResponse;
    Command* head = fCommandQueueHead;
    if (!head || !fResponsePending)
        return;
    const UInt8 expected =
        head->GetType() == Command::kTypeRead ? Msg::kTypeReadResponse : Msg::kTypeWriteResponse;
    // A late answer to a command that timed out carries the previous sequence and is dropped here.
    if (answer.fSequence != fSequence || answer.fType != expected || answer.fAddress != head->GetAddress())
        return;
    fConsecutiveTimeouts = 0;
    if (head->GetType() == Command::kTypeRead)
        head->SetData(answer.fValue);
    SetCommandResponsePending(false);
    head->retain();
    head->Dequeue(fCommandQueueHead);
    if (rearmed && !fFlushing && fBusyCount == 0)
        SendNextOrComplete();
    head->CommandDone(kIOReturnSuccess);
    head->release();
}

void com_orvo_driver_FWA_USBProvider::AsyncTimeout()
{
    Command* head = fCommandQueueHead;
    if (!fResponsePending || !head)
        return;
    fResponsePending = false;
    head->retain();
    head->Dequeue(fCommandQueueHead);
    fConsecutiveTimeouts++;
    if (fBusyCount > 0)
    {
        // An alternate setting is being selected (its wait lets the timer run): it sends the next
        // command once it is done.
    }
    else if (fRunning || fConsecutiveTimeouts < 2)
        SendNextOrComplete();
    else
    {
        // Two answers missing in a row while no stream runs: the interface is reset, and the
        // queue goes on once its alternate setting is back.
        if (fResponseTimer)
            fResponseTimer->cancelTimeout();
        SetAlternate(CurrentAlternate(), true);
    }
    head->CommandDone(kIOReturnTimeout);
    head->release();
}

void com_orvo_driver_FWA_USBProvider::FlushCommandQueue(IOReturn status)
{
    const bool nested = fFlushing;
    fFlushing = true;
    fBusyCount++;
    SetCommandResponsePending(false);
    while (Command* head = fCommandQueueHead)
    {
        head->retain();
        head->Dequeue(fCommandQueueHead);
        head->CommandDone(status);
        head->release();
    }
    fBusyCount--;
    fFlushing = nested;
}

// ---- Streaming ----

namespace
{
FixedPoint64 Abs(FixedPoint64 x)
{
    return x.GetRaw() < 0 ? -x : x;
}
} // namespace

OutputProgramClient* com_orvo_driver_FWA_USBProvider::GetOutputProgramBox()
{
    return fBox ? fBox->GetStreamClient() : nullptr;
}

void com_orvo_driver_FWA_USBProvider::RequestRestart()
{
    fRestartRequests++;
    if (auto* device = OSDynamicCast(com_orvo_driver_FWA_Device, fOwner); device && fBox)
        device->RequestRestart();
}

IOReturn com_orvo_driver_FWA_USBProvider::PrepareIsoc(UInt32 interSampleTime, BufferInfo const& info,
                                                      UInt32 framesPerPacket, UInt32 packetsPerBuffer,
                                                      com_orvo_driver_FWA_Box* box)
{
    struct Args
    {
        UInt32 interSampleTime;
        const BufferInfo* info;
        UInt32 framesPerPacket, packetsPerBuffer;
        com_orvo_driver_FWA_Box* box;
    } args{interSampleTime, &info, framesPerPacket, packetsPerBuffer, box};
    if (!fBusWorkLoop)
        return kIOReturnNotReady;
    return fBusWorkLoop->runAction(
        [](OSObject* owner, void* arg, void*, void*, void*) -> IOReturn
        {
            auto* a = static_cast<Args*>(arg);
            return static_cast<com_orvo_driver_FWA_USBProvider*>(owner)->PrepareIsocLocked(
                a->interSampleTime, *a->info, a->framesPerPacket, a->packetsPerBuffer, a->box);
        },
        this, &args);
}

IOReturn com_orvo_driver_FWA_USBProvider::PrepareIsocLocked(UInt32 interSampleTime, BufferInfo const& info,
                                                            UInt32 framesPerPacket, UInt32 packetsPerBuffer,
                                                            com_orvo_driver_FWA_Box* box)
{
    if (!fUSBTimeConverter)
        return kIOReturnInternalError;
    if (fTerminated)
        return kIOReturnOffline;
    if (framesPerPacket == 0 || packetsPerBuffer == 0 || info.fInputQuadletsPerFrame == 0 ||
        info.fOutputQuadletsPerFrame == 0)
        return kIOReturnBadArgument;
    SetLockedUp(false);
    fBoundariesSteered = fBoundariesToLock = 0;
    fBufferFraction = FixedPoint64(1, 0) / FixedPoint64(SInt32(framesPerPacket * packetsPerBuffer), 0);
    if (fRunning || fOutputProgram || fInputBuffer)
        StopIsocLocked();

    fExpectedInterSampleTime = interSampleTime;
    fOutputProgram = new USBOutputProgram;
    int r = fOutputProgram->Init(SInt32(framesPerPacket), SInt32(packetsPerBuffer),
                                 SInt32(info.fOutputQuadletsPerFrame), SInt32(info.fInputQuadletsPerFrame),
                                 15, this, fWriteLock);
    if (r != 0)
        return FWADriverLog::StepFailedWith(this, "isochronous set-up (output program)", kIOReturnNoMemory);
    fOutputProgram->SetInterSampleTime(interSampleTime);

    // Enough 200-packet reads for one engine buffer at the slowest clock, and one more.
    const UInt32 n = (packetsPerBuffer * 192000 / 41895 + 200) / 200;
    const UInt32 requests = n + 1;
    fInputBuffer = new USBInputBuffer;
    r = fInputBuffer->Init(SInt32(framesPerPacket), SInt32(info.fInputQuadletsPerFrame),
                           SInt32(requests * kPacketsPerRequest), SInt32(packetsPerBuffer),
                           fUSBTimeConverter);
    if (r != 0)
        return FWADriverLog::StepFailedWith(this, "isochronous set-up (input buffer)", kIOReturnNoMemory);
    const UInt32 packetBytes = fInputBuffer->GetPacketBytes();
    for (UInt32 i = 0; i < requests; i++)
    {
        auto* request = new IsocRequest;
        fIsocRequests.push_back(request);
        request->fRange =
            IOMemoryDescriptor::withSubRange(fInputBuffer->GetBuffer(), i * kPacketsPerRequest * packetBytes,
                                             kPacketsPerRequest * packetBytes, kIODirectionIn);
        request->fPackets = fInputBuffer->PacketAt(SInt32(i * kPacketsPerRequest));
        request->fCompletion = IOUSBIsocCompletion{this, &IsocReadCompletionProc, request};
        if (!request->fRange)
            return FWADriverLog::StepFailedWith(this, "isochronous set-up (read ranges)", kIOReturnNoMemory);
    }
    // The box watches the input for its status bytes; a provider without a box streams unwatched.
    if (box)
    {
        fInputWatcher = box->NewInputBufferWatcher();
        if (!fInputWatcher)
            return FWADriverLog::StepFailedWith(this, "isochronous set-up (input watcher)",
                                                kIOReturnNoMemory);
        fInputWatcher->Init(fInputBuffer, box->GetStreamClient());
    }
    return EnableAlternateForBandwidth(packetBytes, fOutputProgram->MaxPacketSize());
}

IOReturn com_orvo_driver_FWA_USBProvider::StartIsoc()
{
    if (!fBusWorkLoop)
        return kIOReturnNotReady;
    IOReturn r = fBusWorkLoop->runAction(
        [](OSObject* owner, void*, void*, void*, void*) -> IOReturn
        {
            auto* self = static_cast<com_orvo_driver_FWA_USBProvider*>(owner);
            if (!self->fInputBuffer || !self->fOutputProgram)
                return kIOReturnNotReady;
            self->fRunning = true;
            self->fWaitingToStartOutput = true;
            self->fTimeStampTaken = false;
            clock_interval_to_deadline(kStartDeadlineMs, 1'000'000, &self->fStartDeadline);
            return self->StartIsocReads(self->fDevice->GetBus()->GetFrameNumber() + kReadStartLead);
        },
        this);
    if (r != kIOReturnSuccess)
        return FWADriverLog::StepFailedWith(this, "isochronous start", r);
    IOSleep(4);
    return kIOReturnSuccess;
}

void com_orvo_driver_FWA_USBProvider::StartIsoc2()
{
    IOSleep(4);
    if (!fBusWorkLoop)
        return;
    fBusWorkLoop->runAction(
        [](OSObject* owner, void*, void*, void*, void*) -> IOReturn
        {
            auto* self = static_cast<com_orvo_driver_FWA_USBProvider*>(owner);
            unsigned ist = 0;
            FixedPoint64 t;
            long long n = 0;
            if (self->fInputBuffer)
                self->fInputBuffer->CheckSampleRate(ist, t, false, n,
                                                    self->fBox ? self->fBox->GetInputPreQueueCycles() : 0);
            return kIOReturnSuccess;
        },
        this);
}

IOReturn com_orvo_driver_FWA_USBProvider::StartIsocReads(UInt64 frame)
{
    if (!fIsocInPipe)
        return kIOReturnNotReady;
    fNextInputFrame = frame;
    const UInt16 packetBytes = UInt16(fInputBuffer->GetPacketBytes());
    for (IsocRequest* request : fIsocRequests)
    {
        for (IOUSBIsocFrame& f : request->fFrames)
            f = IOUSBIsocFrame{kIOReturnSuccess, packetBytes, 0, 0};
        IOReturn r = ReadIsocInRequest(request);
        if (r != kIOReturnSuccess)
            return r;
    }
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_USBProvider::ReadIsocInRequest(IsocRequest* request)
{
    if (!fReadLock || fReadLock->AddUse() != kIOReturnSuccess)
        return kIOReturnError;
    const UInt16 packetBytes = UInt16(fInputBuffer->GetPacketBytes());
    for (IOUSBIsocFrame& f : request->fFrames)
        f = IOUSBIsocFrame{kIOReturnSuccess, packetBytes, 0, 0};
    IOReturn r = fIsocInPipe ? fIsocInPipe->Read(request->fRange, fNextInputFrame, kPacketsPerRequest,
                                                 request->fFrames, &request->fCompletion)
                             : kIOReturnNotOpen;
    if (r != kIOReturnSuccess)
    {
        fReadLock->DropUse();
        return r;
    }
    request->fFrameNumber = fNextInputFrame;
    fNextInputFrame += kFramesPerRequest;
    return kIOReturnSuccess;
}

void com_orvo_driver_FWA_USBProvider::IsocReadCompletionProc(void* target, void* parameter, IOReturn status,
                                                             IOUSBIsocFrame*)
{
    auto* self = static_cast<com_orvo_driver_FWA_USBProvider*>(target);
    if (!self->fBusWorkLoop)
        return;
    self->fBusWorkLoop->runAction(
        [](OSObject* owner, void* arg0, void* arg1, void*, void*) -> IOReturn
        {
            static_cast<com_orvo_driver_FWA_USBProvider*>(owner)->IsocReadComplete(
                static_cast<IsocRequest*>(arg0), IOReturn(reinterpret_cast<uintptr_t>(arg1)));
            return kIOReturnSuccess;
        },
        self, parameter, reinterpret_cast<void*>(uintptr_t(UInt32(status))));
}

void com_orvo_driver_FWA_USBProvider::IsocReadComplete(IsocRequest* request, IOReturn status)
{
    com_orvo_driver_FWA_IOCommandRemoveLock* lock = fReadLock;
    if (!fInterface || !fIsocInPipe)
        status = kIOReturnNotOpen;
    if (!fRunning || !fInterface || !fInputBuffer)
    {
        if (lock)
            lock->DropUse();
        return;
    }
    if (status == kIOReturnSuccess || status == kIOReturnUnderrun)
    {
        // The first complete time stamp of the request goes to the converter.
        bool found = false, data = false;
        const UInt32 packetBytes = fInputBuffer->GetPacketBytes();
        const UInt32 stride = fInputBuffer->GetBytesPerFrame();
        for (UInt32 i = 0; i < kPacketsPerRequest && !found; i++)
        {
            const IOUSBIsocFrame& f = request->fFrames[i];
            if (f.frActCount == 0)
                continue;
            data = true;
            UInt32 stamp = 0;
            UInt64 microframe = 0;
            if (!FindTimeStamp(request->fPackets + size_t(i) * packetBytes, f.frActCount, stride,
                               request->fFrameNumber * 8 + i, stamp, microframe))
                continue;
            found = true;
            fStampsTaken++;
            fTimeStampTaken = fUSBTimeConverter->TakeTimeStamp(microframe, stamp);
        }
        if (found && fWaitingToStartOutput)
        {
            unsigned ist = 0;
            FixedPoint64 t;
            long long n = 0;
            if (fInputBuffer->CheckSampleRate(ist, t, false, n, fBox ? fBox->GetInputPreQueueCycles() : 0))
            {
                HardResyncInputBuffer();
                // The output starts once the converter has the clock and the measured rate is
                // the expected one (or the start has waited long enough).
                const UInt64 expected = fExpectedInterSampleTime;
                const bool close =
                    UInt64(ist) * 1000 > expected * 995 && UInt64(ist) * 1000 < expected * 1005;
                if (fTimeStampTaken && (close || mach_absolute_time() >= fStartDeadline))
                    StartIsocWrites(ist);
            }
        }
        else if (!found)
        {
            // The interface sends nothing until the box switches its stream on, which it does only
            // after these reads are queued, and a busy host late: a request that carried no packet
            // at all before the output started has lost no clock, and a restart would only begin
            // the same wait again (the stream's start taking twice as long). The reads go on; one
            // that stays empty past the start deadline asks for the restart.
            if (data || !fWaitingToStartOutput || mach_absolute_time() >= fStartDeadline)
                RequestRestart();
            else
                fQuietReadsBeforeStart++;
        }
    }
    ReadIsocInRequest(request);
    if (lock)
        lock->DropUse();
}

void com_orvo_driver_FWA_USBProvider::StartIsocWrites(UInt32 interSampleTime)
{
    if (!fOutputProgram || !fInputBuffer)
        return;
    fOutputProgram->SetInterSampleTime(interSampleTime);
    const UInt64 frame = fDevice->GetBus()->GetFrameNumber() + kWriteStartLead;
    fNextOutputFrame = frame;
    const FixedPoint64 first = fUSBTimeConverter->ConvertMicroframeToCycleTime(frame * 8);
    // The output's first frame is due with an input packet, and the input counts from that packet:
    // the two start in phase (a first frame due between two packets left the output up to a
    // packet out of phase, and the lock two buffers later).
    const FixedPoint64 t = fInputBuffer->PacketTimeFrom(first);
    // Cycle register form: whole cycles in bits 12 and up, the fraction in 1/3072 of a cycle (the
    // program scales it to its own 3072 x 65536 units).
    auto cycleTime = [](FixedPoint64 at)
    {
        CycleTime c;
        c.fCycle = UInt32(at.GetIntegerPart()) << 12;
        c.fOffset = UInt32((UInt64(at.GetFraction()) * 3072ull) >> 32);
        return c;
    };
    fOutputProgram->SetStartCycleTime(cycleTime(first), cycleTime(t));
    // The input's first counted packet fills its second slot: the one due a packet after t, so
    // that its first slot stands for the packet due at t. Taken from half a packet after t, whatever
    // the stamps' rounding.
    const FixedPoint64 halfPacket = FixedPoint64::FromRaw(fInputBuffer->GetCyclesPerFrame().GetRaw() *
                                                          SInt64(fInputBuffer->GetFramesPerPacket()) / 2);
    fInputBuffer->SyncOnTimestamp(fUSBTimeConverter->CycleTimeToTimeStamp(t + halfPacket));
    USBOutputBuffer* a = fOutputProgram->GetUSBBuffer(0);
    USBOutputBuffer* b = fOutputProgram->GetUSBBuffer(1);
    fOutputProgram->PrepareBuffer(a);
    WriteOutputBuffer(a);
    fOutputProgram->PrepareBuffer(b);
    WriteOutputBuffer(b);
    // Told only now: the device, on its own work loop, schedules the first buffer boundary from the
    // program's boundary time, which is the end of buffer A once B is prepared. (Told between the
    // two, a device quick to hear it took the start of A: a boundary with nothing measured yet, and
    // the stream's start confirmed a buffer later.)
    if (fBox)
        fBox->OutputProgramStarted();
    fOutputStarts++;
    fWaitingToStartOutput = false;
}

IOReturn com_orvo_driver_FWA_USBProvider::WriteOutputBuffer(USBOutputBuffer* buffer)
{
    if (!fInterface)
        return kIOReturnNotOpen;
    if (!fIsocOutPipe || !fOutputProgram || !fRunning || !buffer)
        return kIOReturnNotReady;
    return buffer->Write(fIsocOutPipe, fNextOutputFrame);
}

void com_orvo_driver_FWA_USBProvider::DestroyIsocRequests()
{
    for (IsocRequest* request : fIsocRequests)
    {
        OSSafeReleaseNULL(request->fRange);
        delete request;
    }
    fIsocRequests.clear();
}

void com_orvo_driver_FWA_USBProvider::StopIsocLocked()
{
    fRunning = false;
    fWaitingToStartOutput = false;
    const bool wait = !fBusWorkLoop->onThread();
    const bool open = fInterface && fInterface->isOpen(fOwner);
    if (open && fIsocOutPipe)
        fIsocOutPipe->Abort();
    if (fWriteLock && wait)
        fWriteLock->WaitToRemove();
    delete fOutputProgram;
    fOutputProgram = nullptr;
    if (open && fIsocInPipe)
        fIsocInPipe->Abort();
    if (fReadLock && wait)
        fReadLock->WaitToRemove();
    DestroyIsocRequests();
    delete fInputWatcher;
    fInputWatcher = nullptr;
    delete fInputBuffer;
    fInputBuffer = nullptr;
}

void com_orvo_driver_FWA_USBProvider::StopIsoc()
{
    fStreamStops++;
    if (fUSBTimeConverter && fBusWorkLoop)
        fBusWorkLoop->runAction(
            [](OSObject* owner, void*, void*, void*, void*) -> IOReturn
            {
                auto* self = static_cast<com_orvo_driver_FWA_USBProvider*>(owner);
                self->StopIsocLocked();
                self->EnableAlternateForBandwidth(0, 0);
                return kIOReturnSuccess;
            },
            this);
    SetLockedUp(false);
}

void com_orvo_driver_FWA_USBProvider::SlaveOutputToInput(UInt32 t, FixedPoint64 error)
{
    if (!fOutputProgram || !fInputBuffer)
        return;
    fBoundariesSteered++;
    // A boundary handled most of a ring or more late measures a later ring's first frame: whole
    // rings are no phase error (taken as one, the lock went and the input fell silent for nothing).
    error = fInputBuffer->WithinOneRing(error);
    const FixedPoint64 size = Abs(error);
    if (size > FixedPoint64(1, 0))
    {
        // The slots move by the error in whole packets: taken as a count of packets, an error in
        // cycles overshot (a packet lasts 1 1/3 cycles at 48 kHz) and took many boundaries to settle.
        fInputBuffer->HardResyncToPhase(error);
        fOutputProgram->SetInterSampleTime(t);
        if (IsLockedUp())
        {
            // The stream goes on in place (a restart would cost every program its time base and
            // far more silence): the input is silent until the output has its phase again, and
            // the log says so.
            FWADriverLog::StepFailed(
                this, "streaming in phase",
                "phase error of %.2f cycles; resynchronised, input silent until locked again",
                double(size.GetRaw()) / 4294967296.0);
            SetLockedUp(false);
        }
        return;
    }
    const SInt64 c = ((error * fBufferFraction) * FixedPoint64(0x0C000000, 0)).GetIntegerPart();
    if (IsLockedUp())
    {
        fOutputProgram->SetInterSampleTime(unsigned(SInt64(t) + c / 4));
        return;
    }
    fOutputProgram->SetInterSampleTime(
        unsigned(2 * SInt64(t) - SInt64(fOutputProgram->GetInterSampleTime()) + c));
    if (size < FixedPoint64(0, 0x80000000u))
    {
        SetLockedUp(true);
        if (fBoundariesToLock == 0)
            fBoundariesToLock = fBoundariesSteered;
        if (fBox)
            fBox->Mute(false);
    }
}

SInt32 com_orvo_driver_FWA_USBProvider::SlaveOutputToExternalReference(UInt32 t, FixedPoint64 error)
{
    if (!fOutputProgram)
        return 0;
    const SInt32 s = SInt32(fOutputProgram->GetInterSampleTime());
    const int k = IsLockedUp() ? 6 : 3;
    fOutputProgram->SetInterSampleTime(unsigned(s - ((s - SInt32(t)) >> k)));
    // Whole rings of a late boundary are no phase error here either (taken as one, the input's
    // slots went back to the start).
    if (fInputBuffer)
        error = fInputBuffer->WithinOneRing(error);
    const FixedPoint64 size = Abs(error);
    if (size > FixedPoint64(3, 0))
        HardResyncInputBuffer();
    else if (!IsLockedUp() && size < FixedPoint64(0, 0x80000000u))
    {
        SetLockedUp(true);
        if (fBox)
            fBox->Mute(false);
    }
    return 0;
}
