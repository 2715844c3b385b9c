/*
 * Runs register commands over a pair of interrupt pipes and, on a high-speed device, audio over a
 * pair of isochronous pipes. InitHardware opens the pipes and posts the first interrupt read;
 * ReadComplete then keeps a read posted, matches answers to the command at the head of the queue
 * and sends the next one. Streaming goes through PrepareIsoc, StartIsoc and StopIsoc, with the
 * input requests posting themselves again as they complete. Interrupt and isochronous read
 * completions move onto the bus work loop before they touch the queue or stream state. The two
 * slaving methods share one lock state, one wait counter and one count of large errors, from which
 * they steer the output's rate and phase.
 */
#include "device/bus/com_orvo_driver_FWA_USBProviderZozovoz2.h"

#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "support/com_orvo_driver_FWA_IOCommandRemoveLock.h"
#include "support/com_orvo_driver_FWA_Timer.h"
#include "device/bus/com_orvo_driver_FWA_USBBusCommand.h"
#include "support/DriverLog.h"
#include "engine/InputBufferWatcher.h"
#include "engine/USBTimeConverter.h"
#include "iocore/IOMemoryDescriptor.h"
#include "usb/IOUSBController.h"
#include "usb/IOUSBDevice.h"
#include "usb/IOUSBInterface.h"
#include "usb/IOUSBPipe.h"
#include "workloop/IOLib.h"
#include "workloop/IOWorkLoop.h"

namespace
{
// Message kinds, carried in byte 1. Write and status can share 0 because one is only sent and the
// other only received. An answer's kind is its request's plus 2.
constexpr UInt8 kMsgWrite = 0x00;
constexpr UInt8 kMsgRead = 0x04;
constexpr UInt8 kMsgStatus = 0x00;
constexpr UInt8 kMsgOther = 0x01;
constexpr UInt8 kMsgWriteAnswer = 0x02;
constexpr UInt8 kMsgReadAnswer = 0x06;

void PutBE32(UInt8* p, UInt32 v)
{
    p[0] = UInt8(v >> 24);
    p[1] = UInt8(v >> 16);
    p[2] = UInt8(v >> 8);
    p[3] = UInt8(v);
}

// Reads byte by byte, so the offset needs no alignment: ReadComplete uses it at offsets 2, 6 and
// 7.
UInt32 GetBE32(const UInt8* p)
{
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | p[3];
}
} // namespace

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_USBProviderZozovoz2, com_orvo_driver_FWA_USBProviderBase)

com_orvo_driver_FWA_USBProviderZozovoz2*
com_orvo_driver_FWA_USBProviderZozovoz2::usbProvider(IOUSBDevice* device, IOService* owner)
{
    auto* p = new com_orvo_driver_FWA_USBProviderZozovoz2;
    if (!p->initProvider(device, owner))
    {
        // The release runs free, and through it Stop, on a provider that is only partly set up, so
        // teardown must cope with members that were never filled in.
        p->release();
        return nullptr;
    }
    return p;
}

bool com_orvo_driver_FWA_USBProviderZozovoz2::initProvider(IOUSBDevice* device, IOService* owner)
{
    if (!InitUSBProvider(device, owner))
        return false;
    fTimeConverter = nullptr;
    // Any USB device that goes away; only the siblings on our controller stop the streams here.
    return AddTerminateNotifier();
}

bool com_orvo_driver_FWA_USBProviderZozovoz2::GetBoxType(UInt32& type)
{
    // A missing device reads as product 0 and is refused along with 1 and 2. The type is written
    // even when the result is false.
    type = fDevice ? fDevice->GetProductID() : 0;
    return type > 2;
}

void com_orvo_driver_FWA_USBProviderZozovoz2::GetPseudoAddressSpaceAddress(UInt32& high, UInt32& low)
{
    high = low = 0;
}

void com_orvo_driver_FWA_USBProviderZozovoz2::GetPseudoAddressSpaceForDeviceToDriverComm(UInt32& high,
                                                                                         UInt32& low)
{
    high = low = 0;
}

// ---- Start and stop ----

bool com_orvo_driver_FWA_USBProviderZozovoz2::FindPipe(UInt8 type, UInt8 direction, IOUSBPipe*& pipe,
                                                       UInt32& maxPacket)
{
    // The null start asks for the interface's first pipe of this type and direction. The lookup
    // fills in the packet size, so it is read only after a pipe was found; on failure maxPacket
    // keeps its old value.
    IOUSBFindEndpointRequest request{type, direction};
    pipe = fInterface ? fInterface->FindNextPipe(nullptr, &request) : nullptr;
    if (!pipe)
        return false;
    // StopLocked gives this reference back.
    pipe->retain();
    maxPacket = request.maxPacketSize;
    return true;
}

bool com_orvo_driver_FWA_USBProviderZozovoz2::InitHardware()
{
    // Each step relies on the ones before it, and a failure returns at once without undoing them.
    // Whatever was acquired stays in the members for StopLocked to release.
    const char* step = "USB hardware start";
    if (!AddResponseTimer(step, "time-out timer") || !OpenDevice(USBTimeConverter::kZozovoz2ClockHz, step) ||
        !MakeRemoveLocks(step))
        return false;
    IOUSBInterface* iface = SelectConfigurationAndFindInterface(step);
    if (!iface)
        return false;
    // Takes the first alternate setting that has an endpoint with 1024-byte packets. Setting 0 is
    // refused below in the same way as no match.
    int alternate = -1;
    for (const auto& alt : iface->GetAlternateSettings())
    {
        for (const auto& ep : alt.endpoints)
            if (ep.maxPacketSize == 1024)
                alternate = alt.alternateSetting;
        if (alternate >= 0)
            break;
    }
    if (alternate <= 0)
        return FWADriverLog::StepFailed(this, step, "no streaming alternate setting");
    // The owner is the client that opens the interface, so StopLocked has to close it in the
    // owner's name too.
    if (!iface->open(fOwner, IOOptionBits(alternate)))
        return FWADriverLog::StepFailed(this, step, "interface not opened");
    fInterface = iface;
    fInterface->retain();
    UInt32 outMax = 0, isoMax = 0;
    if (!FindPipe(kUSBInterrupt, kUSBIn, fAsyncInPipe, fAsyncInMaxPacket) ||
        !FindPipe(kUSBInterrupt, kUSBOut, fAsyncOutPipe, outMax))
        return FWADriverLog::StepFailed(this, step, "interrupt pipes");
    // A device at another speed still gets register commands, but its isochronous pipes stay null
    // and PrepareIsoc then answers kIOReturnNotOpen.
    if (fDevice->GetSpeed() == kUSBDeviceSpeedHigh)
    {
        if (!FindPipe(kUSBIsoc, kUSBIn, fIsocInPipe, isoMax) ||
            !FindPipe(kUSBIsoc, kUSBOut, fIsocOutPipe, isoMax))
            return FWADriverLog::StepFailed(this, step, "isochronous pipes");
        // No bus bandwidth is held while idle; PrepareIsoc reserves it once the packet sizes are
        // known.
        SetIsochBandwidth(0, 0);
    }
    if (!MakeRequest(fReadRequest, kIODirectionIn, fAsyncInMaxPacket, &ReadCompletionProc) ||
        !MakeRequest(fWriteRequest, kIODirectionOut, outMax, &WriteCompletionProc))
        return FWADriverLog::StepFailed(this, step, "interrupt buffers");
    // The read must be waiting before a command goes out, or its answer would have nowhere to
    // land. That is why fCommandsReady, without which SubmitLocked refuses commands, is set only
    // after the read is posted.
    IOReturn r = fBusWorkLoop->runAction(
        [](OSObject* owner, void*, void*, void*, void*) -> IOReturn
        {
            auto* self = static_cast<com_orvo_driver_FWA_USBProviderZozovoz2*>(owner);
            self->fSequence = 0;
            IOReturn posted = self->DoNextAsyncRead();
            if (posted == kIOReturnSuccess)
                self->fCommandsReady = true;
            return posted;
        },
        this);
    if (r != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, step, "first interrupt read, IOReturn 0x%08x", unsigned(r));
    // The second attempt runs only if the first fails. Both need the interrupt read posted above,
    // since the answer arrives through it.
    if (ReadQuadletSync(kFirmwareRegister, fFirmwareVersion) != kIOReturnSuccess &&
        ReadQuadletSync(kFirmwareRegister, fFirmwareVersion) != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, step, "firmware version not read");
    if (ReadQuadletSync(kGUIDRegister, fGUID) != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, step, "unique id not read");
    return true;
}

void com_orvo_driver_FWA_USBProviderZozovoz2::StopLocked()
{
    // Streams end first because StopIsocLocked still needs the isochronous pipes and the locks.
    // free calls Stop again after terminateHook may have done so, so each step here has to
    // tolerate having run before.
    if (fOutputProgram || fInputBuffer || !fIsocRequests.empty())
        StopIsocLocked();
    fCommandsReady = false;
    if (fInterface)
    {
        if (fInterface->isOpen(fOwner))
            fInterface->close(fOwner);
        // Cleared before the aborts: a read that completes from here on finds no interface and
        // flushes the queue instead of posting another read.
        OSSafeReleaseNULL(fInterface);
        if (fAsyncInPipe)
            fAsyncInPipe->Abort();
        if (fAsyncOutPipe)
            fAsyncOutPipe->Abort();
        // Each posted interrupt transfer holds a use of this lock, so the pipes may be released
        // only after the wait.
        if (fCommandLock)
            fCommandLock->WaitToRemove();
        OSSafeReleaseNULL(fAsyncInPipe);
        OSSafeReleaseNULL(fAsyncOutPipe);
        OSSafeReleaseNULL(fIsocInPipe);
        OSSafeReleaseNULL(fIsocOutPipe);
    }
    // Commands still queued end now rather than never.
    FlushCommandQueue(kIOReturnNotOpen);
    ReleaseRemoveLocks();
    CloseDevice();
    RemoveResponseTimer();
    RemoveTerminateNotifier();
}

void com_orvo_driver_FWA_USBProviderZozovoz2::free()
{
    // Stop comes before the buffers are freed, so that no transfer is still using them.
    Stop();
    FreeRequest(fReadRequest);
    FreeRequest(fWriteRequest);
    com_orvo_driver_FWA_USBProviderBase::free();
}

void com_orvo_driver_FWA_USBProviderZozovoz2::terminateHook()
{
    // Passing false stops the owner's streams even when no box is set. They end before Stop takes
    // the pipes away from under them.
    StopOwnerStreaming(false);
    Stop();
}

// ---- Register commands ----

IOReturn com_orvo_driver_FWA_USBProviderZozovoz2::SubmitLocked(com_orvo_driver_FWA_USBBusCommand* command)
{
    if (!fCommandsReady)
        return kIOReturnBusy;
    // This reference belongs to the queue and is dropped when the command leaves it. Only the head
    // is ever on the wire, so success for a command behind another means queued, not sent. If the
    // command is sent at once and that fails, the caller learns it from the return value and
    // CommandDone is not called.
    command->retain();
    fCommandQueue.push_back(command);
    if (fCommandQueue.size() > 1)
        return kIOReturnSuccess;
    return SendNextCommand();
}

IOReturn com_orvo_driver_FWA_USBProviderZozovoz2::SendNextCommand()
{
    // This return leaves the head in the queue, whereas a failed write below removes it.
    // SendNextOrComplete allows for both.
    if (!fInterface)
        return kIOReturnNotOpen;
    if (fCommandQueue.empty())
        return kIOReturnSuccess;
    com_orvo_driver_FWA_USBBusCommand* head = fCommandQueue.front();
    // Wraps from 255 to 0. ReadComplete accepts an answer only if it carries this number, so it
    // must change with every message sent.
    fSequence = UInt8(fSequence + 1);
    // Byte 0 is the sequence, byte 1 the kind, bytes 2 to 5 the address, and for a write bytes 6
    // to 9 the data. Writing 5 to address 0x10 with sequence 2 gives 02 00 00 00 00 10 00 00 00
    // 05, 10 bytes; a read stops after the address, at 6.
    UInt8 msg[10] = {};
    msg[0] = fSequence;
    PutBE32(msg + 2, head->GetAddress());
    UInt32 length = 6;
    if (head->GetType() == com_orvo_driver_FWA_USBBusCommand::kTypeWrite)
    {
        msg[1] = kMsgWrite;
        PutBE32(msg + 6, head->GetData());
        length = 10;
    }
    else
        msg[1] = kMsgRead;
    fWriteRequest.fBuffer->writeBytes(0, msg, length);
    IOReturn r = WriteOutRequest(length);
    if (r == kIOReturnSuccess)
    {
        // Armed only when the message is on its way. A matching answer or a flush cancels it;
        // otherwise AsyncTimeout ends the command.
        fResponseTimer->setTimeoutMS(kTimeoutMs);
        return r;
    }
    // Drops the queue's reference without calling CommandDone; reporting the error is left to the
    // caller.
    fCommandQueue.pop_front();
    head->release();
    return r;
}

void com_orvo_driver_FWA_USBProviderZozovoz2::SendNextOrComplete()
{
    // Goes on until one command is sent or the queue is empty, completing each command that fails
    // with its own error, so one bad send does not strand those behind it.
    while (!fCommandQueue.empty())
    {
        com_orvo_driver_FWA_USBBusCommand* head = fCommandQueue.front();
        // SendNextCommand may drop the queue's reference on failure, and CommandDone is still to
        // be called on the command after that.
        head->retain();
        IOReturn r = SendNextCommand();
        if (r == kIOReturnSuccess)
        {
            head->release();
            return;
        }
        // The command left the queue without an answer: its submitter still hears of it.
        if (!fCommandQueue.empty() && fCommandQueue.front() == head)
        {
            fCommandQueue.pop_front();
            head->release();
        }
        head->CommandDone(r);
        head->release();
    }
}

void com_orvo_driver_FWA_USBProviderZozovoz2::Finish(com_orvo_driver_FWA_USBBusCommand* command,
                                                     IOReturn status)
{
    // Expects a command already taken off the queue and uses up the queue's reference to it.
    // CommandDone comes first because that reference may be the last.
    command->CommandDone(status);
    command->release();
}

IOReturn com_orvo_driver_FWA_USBProviderZozovoz2::WriteOutRequest(UInt32 length)
{
    return PostInterruptTransfer(fAsyncOutPipe, fWriteRequest, kIODirectionOut, length, &fWriteRequest);
}

IOReturn com_orvo_driver_FWA_USBProviderZozovoz2::DoNextAsyncRead()
{
    return PostInterruptTransfer(fAsyncInPipe, fReadRequest, kIODirectionIn, fAsyncInMaxPacket,
                                 &fReadRequest);
}

void com_orvo_driver_FWA_USBProviderZozovoz2::WriteCompletionProc(void* target, void*, IOReturn status,
                                                                  UInt32)
{
    // The status travels to the gated call inside a pointer. Going through UInt32 first keeps a
    // negative code from being sign-extended, and narrowing it on the other side gives the same 32
    // bits back.
    auto* self = static_cast<com_orvo_driver_FWA_USBProviderZozovoz2*>(target);
    self->fBusWorkLoop->runAction(
        [](OSObject* owner, void* arg, void*, void*, void*) -> IOReturn
        {
            static_cast<com_orvo_driver_FWA_USBProviderZozovoz2*>(owner)->WriteComplete(
                IOReturn(reinterpret_cast<uintptr_t>(arg)));
            return kIOReturnSuccess;
        },
        self, reinterpret_cast<void*>(uintptr_t(UInt32(status))));
}

void com_orvo_driver_FWA_USBProviderZozovoz2::ReadCompletionProc(void* target, void*, IOReturn status,
                                                                 UInt32 remaining)
{
    // The last argument is the part of the buffer left unfilled, not the number of bytes that
    // arrived; ReadComplete does the subtraction.
    auto* self = static_cast<com_orvo_driver_FWA_USBProviderZozovoz2*>(target);
    self->fBusWorkLoop->runAction(
        [](OSObject* owner, void* arg0, void* arg1, void*, void*) -> IOReturn
        {
            static_cast<com_orvo_driver_FWA_USBProviderZozovoz2*>(owner)->ReadComplete(
                IOReturn(reinterpret_cast<uintptr_t>(arg0)), UInt32(reinterpret_cast<uintptr_t>(arg1)));
            return kIOReturnSuccess;
        },
        self, reinterpret_cast<void*>(uintptr_t(UInt32(status))),
        reinterpret_cast<void*>(uintptr_t(remaining)));
}

void com_orvo_driver_FWA_USBProviderZozovoz2::WriteComplete(IOReturn status)
{
    // A failed write ends every queued command, not just the head, and the flush also refuses new
    // ones until InitHardware has run again.
    if (status != kIOReturnSuccess)
        FlushCommandQueue(status);
    else if (!fInterface)
        FlushCommandQueue(kIOReturnNotOpen);
    // A sent message does not finish its command: the answer does.
    com_orvo_driver_FWA_IOCommandRemoveLock* lock = fCommandLock;
    if (lock)
        lock->DropUse();
    // Gives back the reference the transfer held on the provider. It comes last because the object
    // may go away with it.
    release();
}

void com_orvo_driver_FWA_USBProviderZozovoz2::ReadComplete(IOReturn status, UInt32 remaining)
{
    com_orvo_driver_FWA_IOCommandRemoveLock* lock = fCommandLock;
    // With a capacity of 64 and 53 bytes left over, 11 were received. A remainder larger than the
    // capacity counts as nothing received instead of wrapping to a huge length.
    UInt32 received = remaining > fReadRequest.fCapacity ? 0 : fReadRequest.fCapacity - remaining;
    // The message is copied out because the next read reuses the same buffer and is posted before
    // this one is fully handled. The zero fill keeps bytes that did not arrive at a known value.
    UInt8 msg[16] = {};
    if (fReadRequest.fBuffer)
        fReadRequest.fBuffer->readBytes(0, msg, std::min<UInt32>(received, sizeof msg));
    IOReturn posted = kIOReturnSuccess;
    if (status != kIOReturnSuccess)
        FlushCommandQueue(status);
    else if (!fInterface)
        FlushCommandQueue(kIOReturnNotOpen);
    else if (received < 6)
        posted = DoNextAsyncRead(); // too short to be any message
    else if (msg[1] == kMsgStatus && (received < 10 || GetBE32(msg + 2) == 0))
    {
        // Kind 0 with address 0 carries a status word in bytes 6 to 9, which goes to the box; one
        // shorter than 10 bytes is dropped. Kind 0 with another address falls to the next branch
        // and is ignored.
        if (received >= 10)
        {
            fStatusMessages++;
            fLastStatus = GetBE32(msg + 6);
            if (fBox)
                fBox->WriteCallback(fLastStatus);
        }
        posted = DoNextAsyncRead();
    }
    else if (msg[1] == kMsgOther || msg[1] == kMsgStatus || fCommandQueue.empty())
        posted = DoNextAsyncRead();
    else
    {
        com_orvo_driver_FWA_USBBusCommand* head = fCommandQueue.front();
        bool isWrite = head->GetType() == com_orvo_driver_FWA_USBBusCommand::kTypeWrite;
        UInt8 type = isWrite ? kMsgWriteAnswer : kMsgReadAnswer;
        UInt32 minimum = isWrite ? kMinWriteAnswer : kMinReadAnswer;
        // An answer must agree in sequence, kind, length and address. If command 7 timed out and 8
        // is waiting, a late answer to 7 fails on the sequence; it is skipped, and the timer of 8
        // keeps running.
        bool match = msg[0] == fSequence && msg[1] == type && received >= minimum &&
                     GetBE32(msg + 2) == head->GetAddress();
        if (!match)
            posted = DoNextAsyncRead();
        else
        {
            // Data in a read answer starts at byte 7, one byte later than in a write message; byte
            // 6 is not examined.
            if (!isWrite)
                head->SetData(GetBE32(msg + 7));
            // The read goes up again before the next command is sent, so that its answer has a
            // buffer waiting. The timer is cancelled before the send because the send arms it
            // anew. If posting fails, nothing more is sent and the flush below ends the rest,
            // while this command still succeeds.
            posted = DoNextAsyncRead();
            fResponseTimer->cancelTimeout();
            fCommandQueue.pop_front();
            if (posted == kIOReturnSuccess)
                SendNextOrComplete();
            Finish(head, kIOReturnSuccess);
        }
    }
    if (posted != kIOReturnSuccess)
        FlushCommandQueue(posted);
    if (lock)
        lock->DropUse();
    release();
}

void com_orvo_driver_FWA_USBProviderZozovoz2::AsyncTimeout()
{
    if (fCommandQueue.empty())
        return;
    // The head is taken off first so that the next command can go out. No read is posted here,
    // because the one still outstanding will serve the next answer.
    com_orvo_driver_FWA_USBBusCommand* head = fCommandQueue.front();
    fCommandQueue.pop_front();
    SendNextOrComplete();
    Finish(head, kIOReturnTimeout);
}

void com_orvo_driver_FWA_USBProviderZozovoz2::FlushCommandQueue(IOReturn status)
{
    // Cleared before any completion runs: a completion that submits again gets kIOReturnBusy
    // instead of adding to the queue being emptied.
    fCommandsReady = false;
    if (fResponseTimer)
        fResponseTimer->cancelTimeout();
    while (!fCommandQueue.empty())
    {
        com_orvo_driver_FWA_USBBusCommand* head = fCommandQueue.front();
        fCommandQueue.pop_front();
        Finish(head, status);
    }
}

// ---- Streaming ----

IOReturn com_orvo_driver_FWA_USBProviderZozovoz2::SetIsochBandwidth(UInt32 inBytes, UInt32 outBytes)
{
    if (!fIsocInPipe || !fIsocOutPipe)
        return kIOReturnNotOpen;
    // Both pipes get their bandwidth or neither keeps it: if the output is refused, the input goes
    // back to zero.
    IOReturn r = fIsocInPipe->SetPipePolicy(UInt16(inBytes), 1);
    if (r != kIOReturnSuccess)
        return r;
    r = fIsocOutPipe->SetPipePolicy(UInt16(outBytes), 1);
    if (r != kIOReturnSuccess)
        fIsocInPipe->SetPipePolicy(0, 1);
    return r;
}

namespace
{
// The slaving limits: 2.0, 3/4 and 1/50 of a frame.
const FixedPoint64 kMinErrorToAlwaysResync = FixedPoint64(2, 0);
// The second argument counts in units of 1/2^32, so 0xC0000000 is 0.75.
const FixedPoint64 kMinErrorToResyncAfterWaiting = FixedPoint64(0, 0xC0000000u);
const FixedPoint64 kMinErrorToLock = FixedPoint64(1, 0) / FixedPoint64(50, 0);

FixedPoint64 Zozovoz2Abs(FixedPoint64 x)
{
    return x.GetRaw() < 0 ? -x : x;
}

CycleTime ToCycleTime(FixedPoint64 x)
{
    // The remainder keeps the sign of a negative time, so one more period is added to bring it
    // into range. The whole part becomes cycles in steps of 4096 and the fraction becomes offsets
    // of 3072 to a cycle: 2.5 gives fCycle 8192 and fOffset 1536.
    SInt64 raw = x.GetRaw() % kCycles8000Raw;
    if (raw < 0)
        raw += kCycles8000Raw;
    CycleTime t;
    t.fCycle = UInt32(raw >> 32) * 4096;
    t.fOffset = UInt32((UInt64(UInt32(raw)) * 3072ull) >> 32);
    return t;
}
} // namespace

bool com_orvo_driver_FWA_USBProviderZozovoz2::IsSlavingToBus()
{
    return fBox && fBox->IsSlavingToBus();
}

void com_orvo_driver_FWA_USBProviderZozovoz2::RequestRestart()
{
    // Counted even when the owner is not an audio device and no restart can be asked for.
    fRestartRequests++;
    if (auto* device = OwnerDevice())
        device->RequestRestart();
}

IOReturn com_orvo_driver_FWA_USBProviderZozovoz2::PrepareIsoc(UInt32 interSampleTime, BufferInfo const& info,
                                                              UInt32 framesPerPacket, UInt32 packetsPerBuffer,
                                                              com_orvo_driver_FWA_Box* box)
{
    if (!fUSBTimeConverter)
        return kIOReturnInternalError;
    if (!fIsocInPipe || !fIsocOutPipe)
        return kIOReturnNotOpen;
    // Besides ruling out unusable formats, this keeps the product used as a divisor just below
    // from being zero through either factor.
    if (framesPerPacket < 8 || packetsPerBuffer == 0 || info.fInputQuadletsPerFrame == 0 ||
        info.fOutputQuadletsPerFrame == 0)
        return kIOReturnBadArgument;
    SetLockedUp(false);
    fInverseBufferFrames = FixedPoint64(1, 0) / FixedPoint64(SInt32(framesPerPacket * packetsPerBuffer), 0);
    // The previous program and input buffer are deleted without waiting for transfers, so
    // streaming must have been stopped before preparing again.
    delete fOutputProgram;
    fOutputProgram = new USBOutputProgramZozovoz2;
    int r = fOutputProgram->Init(SInt32(framesPerPacket), SInt32(packetsPerBuffer),
                                 SInt32(info.fOutputQuadletsPerFrame), SInt32(info.fInputQuadletsPerFrame),
                                 15, this, fUSBTimeConverter, fWriteLock);
    if (r != 0)
        return kIOReturnNoMemory;
    fOutputProgram->SetInterSampleTime(interSampleTime);
    if (IsSlavingToBus())
        fOutputProgram->SetPLLRateInHeader(interSampleTime);
    // Enough 200-record requests for one engine buffer at the slowest clock, and 200 more records.
    const UInt32 count = ((packetsPerBuffer * 192000) / 41895 + 200) / 200 + 1;
    delete fInputBuffer;
    fInputBuffer = new USBInputBufferZozovoz2;
    // The ring has exactly the records the requests will fill. With 64 packets per buffer, count
    // is (293 + 200) / 200 + 1 = 3 requests, or 600 records.
    r = fInputBuffer->Init(SInt32(framesPerPacket), SInt32(info.fInputQuadletsPerFrame),
                           SInt32(kRecordsPerRequest * count), SInt32(packetsPerBuffer), fUSBTimeConverter,
                           15, this);
    if (r != 0)
        return kIOReturnNoMemory;
    DestroyIsocRequests();
    const UInt32 recordBytes = fInputBuffer->GetRecordBytes();
    for (UInt32 i = 0; i < count; i++)
    {
        auto* request = new IsocRequest;
        // Each request covers its own consecutive slice of the ring, the second one starting at
        // record 200, so input lands in place without a copy.
        request->fRange =
            IOMemoryDescriptor::withSubRange(fInputBuffer->GetBuffer(), i * kRecordsPerRequest * recordBytes,
                                             kRecordsPerRequest * recordBytes, kIODirectionIn);
        request->fRecords = fInputBuffer->RecordAt(SInt32(i * kRecordsPerRequest));
        request->fCompletion = IOUSBIsocCompletion{this, &IsocReadCompletionProc, request};
        // Added to the list before its range is checked, so that DestroyIsocRequests also frees a
        // request whose range could not be made.
        fIsocRequests.push_back(request);
        if (!request->fRange)
            return kIOReturnNoMemory;
    }
    if (box)
    {
        // The box may supply its own watcher; otherwise the plain one is used. Either way it is
        // owned here and deleted in StopIsocLocked.
        fInputWatcher = box->NewInputBufferWatcher();
        if (!fInputWatcher)
            fInputWatcher = new InputBufferWatcher;
        fInputWatcher->Init(fInputBuffer, box->GetStreamClient());
    }
    return SetIsochBandwidth(recordBytes, fOutputProgram->MaxPacketSize());
}

IOReturn com_orvo_driver_FWA_USBProviderZozovoz2::StartIsoc()
{
    if (!fOutputProgram || !fInputBuffer || !fDevice)
        return kIOReturnNotReady;
    IOReturn r = fBusWorkLoop->runAction(
        [](OSObject* owner, void*, void*, void*, void*) -> IOReturn
        {
            auto* self = static_cast<com_orvo_driver_FWA_USBProviderZozovoz2*>(owner);
            self->fStreaming = true;
            self->fFirstWritePending = true;
            self->fTimeStampValid = false;
            self->fLargeErrorCount = 0;
            self->fWaitCount = 0;
            // Reads and writes start at the same frame, far enough ahead to be queued before the
            // bus gets there. Both are attempted, and an error from the reads is reported in
            // preference to one from the writes.
            UInt64 start = self->fDevice->GetBus()->GetFrameNumber() + kStartFrameLead;
            IOReturn reads = self->StartIsocReads(start);
            IOReturn writes = self->StartIsocWrites(start);
            return reads != kIOReturnSuccess ? reads : writes;
        },
        this);
    if (r != kIOReturnSuccess)
        return r;
    // Sleeps outside the gate, because the completions need it to make progress. One request of
    // 200 microframes takes 25 ms.
    IOSleep(32);
    fBusWorkLoop->runAction(
        [](OSObject* owner, void*, void*, void*, void*) -> IOReturn
        {
            auto* self = static_cast<com_orvo_driver_FWA_USBProviderZozovoz2*>(owner);
            unsigned ist = 0;
            FixedPoint64 t;
            long long n = 0;
            // The streams may have been stopped during the sleep, so the buffer is tested again
            // under the gate.
            if (self->fInputBuffer)
                self->fInputBuffer->CheckSampleRate(ist, t, false, n,
                                                    self->fBox ? self->fBox->GetInputPreQueueCycles() : 0);
            return kIOReturnSuccess;
        },
        this);
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_USBProviderZozovoz2::StartIsocReads(UInt64 start)
{
    fNextReadFrame = start;
    const UInt32 recordBytes = fInputBuffer->GetRecordBytes();
    // All frame lists are filled before the first read is posted. They are not filled again when a
    // request is reposted, so the requested size set here has to last for the whole stream.
    for (IsocRequest* request : fIsocRequests)
        for (auto& f : request->fFrames)
            f = IOUSBIsocFrame{kIOReturnSuccess, UInt16(recordBytes), 0, 0};
    for (IsocRequest* request : fIsocRequests)
    {
        IOReturn r = ReadIsocInRequest(request);
        if (r != kIOReturnSuccess)
            return r;
    }
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_USBProviderZozovoz2::ReadIsocInRequest(IsocRequest* request)
{
    // The use taken here lasts until IsocReadComplete drops it; if the read cannot be posted it is
    // dropped at once.
    if (!fReadLock || fReadLock->AddUse() != kIOReturnSuccess)
        return kIOReturnError;
    IOReturn r = fIsocInPipe ? fIsocInPipe->Read(request->fRange, fNextReadFrame, kRecordsPerRequest,
                                                 request->fFrames, &request->fCompletion)
                             : kIOReturnNotOpen;
    if (r != kIOReturnSuccess)
    {
        fReadLock->DropUse();
        return r;
    }
    // Kept so that the completion can work out the microframe of each record. The next request
    // starts 200 / 8 = 25 frames later, and only a successful read moves that point on, so a
    // failure leaves no gap.
    request->fStartFrame = fNextReadFrame;
    fNextReadFrame += kRecordsPerRequest / 8;
    return kIOReturnSuccess;
}

void com_orvo_driver_FWA_USBProviderZozovoz2::IsocReadCompletionProc(void* target, void* parameter, IOReturn,
                                                                     IOUSBIsocFrame*)
{
    auto* self = static_cast<com_orvo_driver_FWA_USBProviderZozovoz2*>(target);
    self->fBusWorkLoop->runAction(
        [](OSObject* owner, void* arg, void*, void*, void*) -> IOReturn
        {
            static_cast<com_orvo_driver_FWA_USBProviderZozovoz2*>(owner)->IsocReadComplete(
                static_cast<IsocRequest*>(arg));
            return kIOReturnSuccess;
        },
        self, parameter);
}

void com_orvo_driver_FWA_USBProviderZozovoz2::IsocReadComplete(IsocRequest* request)
{
    com_orvo_driver_FWA_IOCommandRemoveLock* lock = fReadLock;
    if (fStreaming && fInterface && fInputBuffer)
    {
        const UInt32 recordBytes = fInputBuffer->GetRecordBytes();
        // Two records are tried, in case the first has too little data to hold a time stamp. For a
        // request starting at frame 1000, record 2 belongs to microframe 8002. If both are too
        // short, fTimeStampValid keeps its earlier value.
        const UInt32 probes[2] = {2, 100};
        for (UInt32 i : probes)
        {
            if (request->fFrames[i].frActCount <= 7)
                continue;
            UInt32 stamp = USBInputBufferZozovoz2::StampOf(request->fRecords + i * recordBytes);
            fTimeStampValid = fUSBTimeConverter->TakeTimeStamp(request->fStartFrame * 8 + i, stamp);
            if (fTimeStampValid)
                break;
        }
        // The new read takes its use of the lock before the finished one drops its own below, so
        // the count does not touch zero between them.
        ReadIsocInRequest(request);
    }
    if (lock)
        lock->DropUse();
}

IOReturn com_orvo_driver_FWA_USBProviderZozovoz2::StartIsocWrites(UInt64 start)
{
    fNextWriteFrame = start;
    // Both halves go out before any prepared packet does, so the program's clock starts after
    // them: with 32 active packets in each half, 64 cycles past the start frame.
    FixedPoint64 t = fUSBTimeConverter->ConvertMicroframeToCycleTime(start * 8);
    t += FixedPoint64(SInt32(fOutputProgram->GetUSBBuffer(0)->NumberOfActivePackets() +
                             fOutputProgram->GetUSBBuffer(1)->NumberOfActivePackets()),
                      0);
    fOutputProgram->SetCycleTime(ToCycleTime(t));
    IOReturn r = WriteOutputBuffer(fOutputProgram->GetUSBBuffer(0));
    if (r == kIOReturnSuccess)
        r = WriteOutputBuffer(fOutputProgram->GetUSBBuffer(1));
    return r;
}

IOReturn com_orvo_driver_FWA_USBProviderZozovoz2::WriteOutputBuffer(USBOutputBufferZozovoz2* buffer)
{
    if (!fInterface || !fIsocOutPipe)
        return kIOReturnNotOpen;
    return buffer->Write(fIsocOutPipe, fNextWriteFrame);
}

void com_orvo_driver_FWA_USBProviderZozovoz2::IsocWriteComplete(USBOutputBufferZozovoz2* buffer,
                                                                IOReturn status)
{
    // Nothing is sent again once streaming stops or a write fails, which lets the abort in
    // StopIsocLocked drain the pipe.
    if (!fInterface || status != kIOReturnSuccess || !fStreaming || !fOutputProgram)
        return;
    if (fFirstWritePending)
    {
        fOutputProgram->FlipBuffer();
        unsigned ist = 0;
        FixedPoint64 t;
        long long n = 0;
        if (fInputBuffer &&
            fInputBuffer->CheckSampleRate(ist, t, false, n, fBox ? fBox->GetInputPreQueueCycles() : 0) &&
            fTimeStampValid)
        {
            // Start the output aligned to the input.
            fWaitCount = 0;
            // PrepareBuffer comes after the resync, the empty FIFOs and the measured rate, so that
            // the first half with audio is built from them.
            HardResyncInputBuffer();
            fOutputProgram->ResetFifos();
            fOutputProgram->SetInterSampleTime(ist);
            fOutputProgram->PrepareBuffer(buffer);
            WriteOutputBuffer(buffer);
            // From here on completions no longer resend anything; the buffer boundaries drive the
            // output.
            fFirstWritePending = false;
            if (fBox)
                fBox->OutputProgramStarted();
            return;
        }
        // Still starting: the header-only half goes out again, one half further on.
        FixedPoint64 c = FixedPoint64(SInt32(fOutputProgram->GetPacketCycle() >> 12), 0) +
                         FixedPoint64(SInt32(buffer->NumberOfActivePackets()), 0);
        // The shift by 12 above leaves whole cycles and drops the offset: from cycle 100 with 32
        // active packets, the clock moves to 132.
        CycleTime next = ToCycleTime(c);
        fOutputProgram->SetCycleTime(next);
        WriteOutputBuffer(buffer);
        return;
    }
    // Streaming: the device's buffer boundaries prepare and send the halves (OutputCallback), one
    // per boundary; a completion has nothing more to do.
}

void com_orvo_driver_FWA_USBProviderZozovoz2::ShiftCycleTime(FixedPoint64 cycles)
{
    if (fOutputProgram)
        fOutputProgram->AdjustCycleTime(cycles);
}

void com_orvo_driver_FWA_USBProviderZozovoz2::Resync(FixedPoint64 phaseError)
{
    // The next measurement within the limits counts as the first again, so it only sets the rate
    // before steering resumes.
    fWaitCount = 0;
    // The input moves by the error in whole packets rather than starting over at whichever record
    // comes next: that one lags the boundary by the interface's FIFO and the transfer, several
    // cycles, so a resynchronisation would land outside the limits again.
    if (fInputBuffer)
        fInputBuffer->HardResyncToPhase(phaseError);
    if (fOutputProgram)
        fOutputProgram->ResetFifos();
}

bool com_orvo_driver_FWA_USBProviderZozovoz2::UpdateLock(FixedPoint64 error, bool resynchronising)
{
    // The lock comes once the output is in phase and goes when it has to be resynchronised: at 44.1
    // kHz each measurement is off by up to a frame (whole frames counted at a microframe), more than
    // the lock's limit, and the input (silent while not locked) would come and go with it.
    if (!IsLockedUp() && !resynchronising && error <= kMinErrorToLock)
    {
        SetLockedUp(true);
        if (fBox)
            fBox->Mute(false);
    }
    else if (IsLockedUp() && resynchronising)
    {
        // The input is silent until the lock comes back (a buffer or more): never without a word.
        FWADriverLog::StepFailed(
            this, "streaming in phase",
            "phase error of %.2f cycles; resynchronised, input silent until locked again",
            double(error.GetRaw()) / 4294967296.0);
        SetLockedUp(false);
    }
    return IsLockedUp();
}

void com_orvo_driver_FWA_USBProviderZozovoz2::SlaveOutputToInput(UInt32 t, FixedPoint64 e)
{
    if (!fOutputProgram)
        return;
    // A boundary handled a ring or more late measures the next ring's first frame: whole rings are
    // no phase error (taken as one, the lock went and the input fell silent for nothing).
    if (fInputBuffer)
        e = fInputBuffer->WithinOneRing(e);
    // Errors of 5, 0.3 and 0.4 in turn give a resynchronisation, a rate taken as measured, and
    // then steering. Had the third been 0.9, it would have caused another resynchronisation; once
    // steering has begun, only an error above 2 does.
    const FixedPoint64 error = Zozovoz2Abs(e);
    const bool locked = UpdateLock(error, error > kMinErrorToAlwaysResync ||
                                              (fWaitCount == 1 && error > kMinErrorToResyncAfterWaiting));
    if (error > kMinErrorToAlwaysResync)
    {
        // Large errors 5 to 19 in a row each also step the output back one cycle; from the 20th
        // on, a restart is requested as well.
        if (++fLargeErrorCount >= 5)
            ShiftCycleTime(FixedPoint64(-1, 0));
        if (fLargeErrorCount >= 20)
            RequestRestart();
        Resync(e);
        fOutputProgram->SetInterSampleTime(t);
        return;
    }
    // Only consecutive large errors count towards the step back and the restart.
    fLargeErrorCount = 0;
    if (fWaitCount == 0)
    {
        fWaitCount = 1;
        fOutputProgram->SetInterSampleTime(t);
        return;
    }
    if (fWaitCount == 1 && error > kMinErrorToResyncAfterWaiting)
    {
        Resync(e);
        fOutputProgram->SetInterSampleTime(t);
        return;
    }
    fWaitCount++;
    // Spreads the phase error over one buffer's frames, in the units of t, which has 201326592 to
    // a cycle. An error of half a cycle over 512 frames gives 196608 per frame.
    const SInt64 c = ((e * fInverseBufferFrames) * FixedPoint64(201326592, 0)).GetIntegerPart();
    // While locked only a quarter of the correction is applied. Before that, the difference from
    // the last rate is added too: with t 1000, the last rate 990 and c 20, the result is 1030. The
    // clamp keeps a negative result from turning into a huge unsigned one.
    SInt64 next =
        locked ? SInt64(t) + c / 4 : 2 * SInt64(t) + c - SInt64(fOutputProgram->GetInterSampleTime());
    fOutputProgram->SetInterSampleTime(unsigned(std::max<SInt64>(0, next)));
}

SInt32 com_orvo_driver_FWA_USBProviderZozovoz2::SlaveOutputToExternalReference(UInt32 t, FixedPoint64 e)
{
    if (!fOutputProgram)
        return 0;
    if (fInputBuffer)
        e = fInputBuffer->WithinOneRing(e);
    const FixedPoint64 error = Zozovoz2Abs(e);
    const bool locked = UpdateLock(error, error > kMinErrorToAlwaysResync ||
                                              (fWaitCount == 1 && error > kMinErrorToResyncAfterWaiting));
    if (error > kMinErrorToAlwaysResync)
    {
        if (++fLargeErrorCount >= 5)
            ShiftCycleTime(FixedPoint64(-1, 0));
        // Gives up sooner than SlaveOutputToInput: here the restart is requested from the eighth
        // large error in a row.
        if (fLargeErrorCount >= 8)
            RequestRestart();
        Resync(e);
    }
    else if (fWaitCount == 1 && error > kMinErrorToResyncAfterWaiting)
    {
        fLargeErrorCount = 0;
        Resync(e);
    }
    else
    {
        fLargeErrorCount = 0;
        // When locked, the phase is corrected through the rate alone. A negative correction
        // becomes a large unsigned number, but the addition wraps, so t still goes down by the
        // right amount.
        if (locked)
            t += UInt32(
                SInt32(((e * fInverseBufferFrames) * FixedPoint64(201326592, 0)).GetIntegerPart() / 4));
        else
        {
            // Not locked: move the output by the error, at most one frame's duration either way.
            const FixedPoint64 limit = FixedPoint64::FromRaw(SInt64((UInt64(t) << 32) / 201326592ull));
            // With t at 33554432 the limit is a sixth of a cycle: an error of 0.5 moves the output
            // by 0.167, one of -0.5 by -0.167, and one of 0.1 by its full amount.
            FixedPoint64 shift = e > limit ? limit : (e < -limit ? -limit : e);
            ShiftCycleTime(shift);
        }
    }
    fOutputProgram->SetInterSampleTime(t);
    return 0;
}

void com_orvo_driver_FWA_USBProviderZozovoz2::DestroyIsocRequests()
{
    // Call only when no read is outstanding, since the request is the completion's parameter. The
    // range may be null if PrepareIsoc failed halfway.
    for (IsocRequest* request : fIsocRequests)
    {
        OSSafeReleaseNULL(request->fRange);
        delete request;
    }
    fIsocRequests.clear();
}

void com_orvo_driver_FWA_USBProviderZozovoz2::StopIsocLocked()
{
    // Cleared first so that completions arriving during the aborts do not post new transfers. Each
    // direction is then aborted, waited for and only after that deleted, because its transfers use
    // the buffers until they end.
    fStreaming = false;
    if (fIsocOutPipe)
        fIsocOutPipe->Abort();
    if (fWriteLock)
        fWriteLock->WaitToRemove();
    delete fOutputProgram;
    fOutputProgram = nullptr;
    if (fIsocInPipe)
        fIsocInPipe->Abort();
    if (fReadLock)
        fReadLock->WaitToRemove();
    DestroyIsocRequests();
    // The watcher was set up on the input buffer, so it goes before the buffer does.
    delete fInputWatcher;
    fInputWatcher = nullptr;
    delete fInputBuffer;
    fInputBuffer = nullptr;
    SetIsochBandwidth(0, 0);
}

void com_orvo_driver_FWA_USBProviderZozovoz2::StopIsoc()
{
    // Without a time converter PrepareIsoc refuses to set anything up, so there is no stream to
    // take down.
    if (fUSBTimeConverter && fBusWorkLoop)
        fBusWorkLoop->runAction(
            [](OSObject* owner, void*, void*, void*, void*) -> IOReturn
            {
                static_cast<com_orvo_driver_FWA_USBProviderZozovoz2*>(owner)->StopIsocLocked();
                return kIOReturnSuccess;
            },
            this);
    SetLockedUp(false);
    // Sent after the gate has been given up, because the answer it waits for is handled by
    // ReadComplete under that same gate.
    WriteQuadletSync(kStreamControlRegister, 2);
}
