/*
 * Gives a driver access to a FireWire node's registers and a host address space that the node can
 * write into. Asynchronous writes are copied into a linked queue and sent one at a time: StartHead
 * submits the head, and WriteAsyncCallback reports it, unlinks it and starts the next. The queue
 * is worked under the unit's work-loop gate. Synchronous quadlet calls bypass the queue and block
 * through their retries, and a separate call streams a caller's buffer in packets on a channel.
 */
#include "com_orvo_driver_video_FireWireRWAddress.h"

#include <cstring>
#include <new>

#include "firewire/IOFWAddressSpace.h"
#include "firewire/IOFWCommand.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireNub.h"
#include "FireWireVideoScopes.h"
#include "workloop/IOLib.h"
#include "workloop/IOWorkLoop.h"

namespace
{
// Holds a work loop's gate for a scope (none without a loop).
class GateHold
{
public:
    explicit GateHold(IOWorkLoop* loop) : fLoop(loop)
    {
        if (fLoop)
            fLoop->closeGate();
    }
    ~GateHold()
    {
        if (fLoop)
            fLoop->openGate();
    }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;

private:
    IOWorkLoop* fLoop;
};

FWAddress RegisterAddress(uint32_t address)
{
    return FWAddress(com_orvo_driver_video_FireWireRWAddress::kRegisterAddressHi, address);
}
} // namespace

// ---- AsyncWriteData

com_orvo_driver_video_FireWireRWAddress::AsyncWriteData::AsyncWriteData(uint32_t address, const void* data,
                                                                        uint32_t length)
    : fAddress(address)
{
    // The bus reads the bytes after the caller has returned, so the entry owns a copy. If the
    // allocation or prepare fails, fMemory ends up null.
    fData = new (std::nothrow) uint8_t[length];
    if (!fData)
        return;
    std::memcpy(fData, data, length);
    fMemory = IOMemoryDescriptor::withAddress(fData, length, kIODirectionOut);
    if (fMemory && fMemory->prepare() != kIOReturnSuccess)
        OSSafeReleaseNULL(fMemory);
}

com_orvo_driver_video_FireWireRWAddress::AsyncWriteData::~AsyncWriteData()
{
    if (fMemory)
    {
        // A descriptor still present here was prepared, since the constructor drops it otherwise,
        // so complete has its matching call.
        fMemory->complete();
        fMemory->release();
    }
    delete[] fData;
}

// ---- the access object

com_orvo_driver_video_FireWireRWAddress::com_orvo_driver_video_FireWireRWAddress() = default;

com_orvo_driver_video_FireWireRWAddress::~com_orvo_driver_video_FireWireRWAddress()
{
    if (fUnit && fSpace)
        Close();
    {
        GateHold gate(fGateLoop);
        if (fSent && fHead)
        {
            // The bus still reads the head's bytes: the completion frees the record and the head.
            fSent->owner = nullptr;
            fSent->orphan = fHead;
            fHead = fHead->fNext;
        }
        else if (fSent)
            fSent->owner = nullptr; // its completion frees it
        while (fHead)
        {
            AsyncWriteData* next = fHead->fNext;
            delete fHead;
            fHead = next;
        }
        fTail = nullptr;
    }
    // Comes after the inner scope, because the gate hold there still opens the gate through this
    // loop.
    OSSafeReleaseNULL(fGateLoop);
}

bool com_orvo_driver_video_FireWireRWAddress::Open(IOFireWireNub* unit, uint32_t length, void* refcon,
                                                   FWWriteCallback writer, WriteCompletion completion,
                                                   void* completionRefcon)
{
    Close();
    if (!unit)
        return false;
    // Callback and refcon are taken only as a pair; with either one missing, writes complete
    // without a report.
    if (completion && completionRefcon)
    {
        fCompletion = completion;
        fCompletionRefcon = completionRefcon;
    }
    fUnit = unit;
    if (IOWorkLoop* loop = unit->getWorkLoop(); loop && loop != fGateLoop)
    {
        // The new loop is retained before the old one is dropped. Close leaves this reference in
        // place, so a late completion and the destructor can still take the gate.
        loop->retain();
        OSSafeReleaseNULL(fGateLoop);
        fGateLoop = loop;
    }
    FWAddress address;
    fSpace = unit->createPseudoAddressSpace(&address, length, nullptr, writer, refcon);
    // The unit and the completion stay set on this path until Close is called.
    if (!fSpace)
        return false;
    fNodeID = address.nodeID;
    fAddressHi = address.addressHi;
    fAddressLo = address.addressLo;
    fSpace->activate();
    return true;
}

void com_orvo_driver_video_FireWireRWAddress::Close()
{
    if (fSpace)
    {
        // Deactivated before its release, so the space stops taking incoming writes first.
        fSpace->deactivate();
        OSSafeReleaseNULL(fSpace);
    }
    GateHold gate(fGateLoop);
    fCompletion = nullptr;
    fCompletionRefcon = nullptr;
    // Without a unit, new writes are refused, StartHead sends nothing more, and a late completion
    // returns before it reports.
    fUnit = nullptr;
}

namespace
{
// Submits a synchronous command up to kSyncTries times, kRetryPauseMs apart, and releases it.
IOReturn SubmitWithRetries(IOFWCommand* cmd)
{
    // Takes over the caller's reference to cmd whatever the outcome, and returns the status of the
    // last try. The pauses block the calling thread.
    IOReturn status = kIOReturnError;
    for (int tryNumber = 0; tryNumber < com_orvo_driver_video_FireWireRWAddress::kSyncTries; ++tryNumber)
    {
        status = cmd->submit();
        if (status == kIOReturnSuccess)
            break;
        IOSleep(com_orvo_driver_video_FireWireRWAddress::kRetryPauseMs);
    }
    cmd->release();
    return status;
}
} // namespace

IOReturn com_orvo_driver_video_FireWireRWAddress::ReadQuadletSync(uint32_t address, uint32_t* value)
{
    if (!fUnit || !value)
        return kIOReturnError;
    *value = 0;
    UInt32 quad = 0;
    // The null callback makes the command synchronous, so quad can live on the stack. The quadlet
    // travels big-endian and is swapped to host order afterwards.
    IOFWReadQuadCommand* cmd =
        fUnit->createReadQuadCommand(RegisterAddress(address), &quad, 1, nullptr, nullptr, true);
    if (!cmd)
        return kIOReturnError;
    const IOReturn status = SubmitWithRetries(cmd);
    *value = OSSwapBigToHostInt32(quad);
    return status;
}

IOReturn com_orvo_driver_video_FireWireRWAddress::WriteQuadletSync(uint32_t address, uint32_t value)
{
    if (!fUnit)
        return kIOReturnError;
    UInt32 quad = OSSwapHostToBigInt32(value);
    IOFWWriteQuadCommand* cmd =
        fUnit->createWriteQuadCommand(RegisterAddress(address), &quad, 1, nullptr, nullptr, true);
    if (!cmd)
        return kIOReturnError;
    const IOReturn status = SubmitWithRetries(cmd);
    return status;
}

void com_orvo_driver_video_FireWireRWAddress::WriteQuadletASync(uint32_t address, uint32_t value)
{
    const UInt32 quad = OSSwapHostToBigInt32(value);
    // The local quad may go out of scope at once, because WriteBufferASync copies it.
    WriteBufferASync(address, &quad, sizeof quad);
}

bool com_orvo_driver_video_FireWireRWAddress::WriteBufferASync(uint32_t address, const void* data,
                                                               uint32_t length)
{
    if (!data || length == 0)
        return false;
    GateHold gate(fGateLoop);
    if (!fUnit)
        return false;
    auto* entry = new (std::nothrow) AsyncWriteData(address, data, length);
    if (!entry || !entry->Valid())
    {
        delete entry; // dropped
        return false;
    }
    // Only a write that finds the queue empty starts it; any other is sent when the one ahead
    // completes. A true result therefore means queued, not delivered: the outcome comes through
    // the completion.
    const bool wasEmpty = fHead == nullptr;
    if (fTail)
        fTail->fNext = entry;
    fTail = entry;
    if (wasEmpty)
    {
        fHead = entry;
        StartHead();
    }
    return true;
}

// Under the gate. A head whose command cannot be made is dropped (its completion hears
// kIOReturnNoMemory) and the next one started, so no queued write waits for ever.
void com_orvo_driver_video_FireWireRWAddress::StartHead()
{
    while (fHead && fUnit && !fSent)
    {
        auto* record = new (std::nothrow) InFlight{this};
        IOFWWriteCommand* cmd =
            record ? fUnit->createWriteCommand(RegisterAddress(fHead->fAddress), fHead->fMemory,
                                               WriteAsyncCallback, record, true)
                   : nullptr;
        if (cmd)
        {
            cmd->setFastRetryOnBusy(true);
            // Set before submit, so a completion that arrives early finds its own record here.
            fSent = record;
            if (cmd->submit() == kIOReturnSuccess)
                return;
            // Refused at once: no completion follows.
            fSent = nullptr;
            cmd->release();
        }
        delete record;
        AsyncWriteData* failed = fHead;
        fHead = failed->fNext;
        if (!fHead)
            fTail = nullptr;
        // The entry is already unlinked but is kept until the completion has had its address. cmd
        // may have been released by now, so it is only tested for null: null means no record or
        // command could be made, anything else that submit refused it.
        if (fCompletion && fCompletionRefcon)
            fCompletion(fCompletionRefcon, cmd ? kIOReturnNotResponding : kIOReturnNoMemory,
                        failed->fAddress);
        delete failed;
    }
}

void com_orvo_driver_video_FireWireRWAddress::WriteAsyncCallback(void* refcon, IOReturn status,
                                                                 IOFireWireNub*, IOFWCommand* command)
{
    auto* inFlight = static_cast<InFlight*>(refcon);
    if (command)
        command->release();
    com_orvo_driver_video_FireWireRWAddress* self = inFlight ? inFlight->owner : nullptr;
    // The access object was destroyed while this write was out. Its destructor left the entry with
    // the record, and the bus has finished with the bytes, so both are freed here.
    if (!self)
    {
        if (inFlight)
            delete inFlight->orphan;
        delete inFlight;
        return;
    }
    GateHold gate(self->fGateLoop);
    if (self->fSent == inFlight)
        self->fSent = nullptr;
    delete inFlight;
    if (!self->fUnit || !self->fHead)
        return;
    AsyncWriteData* done = self->fHead;
    // done is still the head while the completion runs, so a write queued from inside it is only
    // appended, and StartHead below sends it. A failed write is reported and removed in the same
    // way, not queued again.
    if (self->fCompletion && self->fCompletionRefcon)
        self->fCompletion(self->fCompletionRefcon, status, done->fAddress);
    self->fHead = done->fNext;
    if (!self->fHead)
        self->fTail = nullptr;
    delete done;
    self->StartHead();
}

IOReturn com_orvo_driver_video_FireWireRWAddress::SendBufferASyncStreaming(task_t task, uint64_t address,
                                                                           uint32_t length, uint32_t channel)
{
    // Nothing to send: no buffer, no length or no unit.
    if (address == 0 || length == 0 || !fUnit)
        return kIOReturnSuccess;
    WithAsyncStream stream;
    stream.fSpeed = fUnit->FWSpeed();
    stream.fControl = fUnit->getController();
    stream.fChannel = channel;
    UInt16 node = 0;
    // The generation is read once and used for each packet, so the whole buffer is sent against
    // the bus as it stands now.
    if (IOReturn r = fUnit->getNodeIDGeneration(stream.fGeneration, node); r != kIOReturnSuccess)
        return r;
    stream.fNodeID = node;
    WithMemDesc range(IOMemoryDescriptor::withAddressRange(address, length, kIODirectionOut, task));
    if (!range.fMemory)
        return kIOReturnError;
    if (IOReturn r = range.Prepare(); r != kIOReturnSuccess)
        return r;
    WithSubMemDesc piece;
    for (uint32_t offset = 0; offset < length; offset += kStreamPacketBytes)
    {
        // The last packet takes whatever is left, so the length need not be a multiple of
        // kStreamPacketBytes.
        const uint32_t size = length - offset < kStreamPacketBytes ? length - offset : kStreamPacketBytes;
        OSSafeReleaseNULL(piece.fMemory);
        piece.fMemory = IOSubMemoryDescriptor::withSubRange(range.fMemory, offset, size, kIODirectionInOut);
        if (!piece.fMemory)
            return kIOReturnError;
        // One command serves the whole buffer: it is initialised for the first packet and
        // reinitialised for later ones. With no callback each submit is synchronous, so the piece
        // can be replaced on the next pass.
        if (!stream.fCommand)
        {
            stream.fCommand = new IOFWAsyncStreamCommand;
            if (!stream.fCommand->initAll(stream.fControl, stream.fGeneration, channel, 0, 0, piece.fMemory,
                                          size, stream.fSpeed, nullptr, nullptr))
                return kIOReturnError;
        }
        else if (IOReturn r = stream.fCommand->reinit(stream.fGeneration, channel, 0, 0, piece.fMemory, size,
                                                      stream.fSpeed, nullptr, nullptr);
                 r != kIOReturnSuccess)
            return r;
        stream.fStatus = stream.fCommand->submit();
        if (stream.fStatus != kIOReturnSuccess)
            return stream.fStatus;
    }
    return kIOReturnSuccess;
}

uint32_t com_orvo_driver_video_FireWireRWAddress::GetLocalNodeID() const
{
    if (!fUnit)
        return 0;
    UInt32 generation = 0;
    UInt16 node = 0, local = 0;
    fUnit->getNodeIDGeneration(generation, node, local);
    // The low six bits of a node ID are the node number; the ten above them name the bus. The 0
    // returned without a unit is also a possible node number, so it cannot serve as an error mark.
    return local & 0x3F;
}
