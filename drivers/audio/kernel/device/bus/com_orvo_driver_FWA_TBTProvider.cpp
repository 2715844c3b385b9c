/*
 * Drives an audio interface that appears as a PCI device behind Thunderbolt. Register access goes
 * out one message at a time: SubmitCommand queues, SendNextCommand writes the request into the
 * shared page, and the answer lands in the response ring, where the interrupt filter counts it and
 * InterruptAction matches it to the queue head. The status ring takes the same path and feeds the
 * time converter. The work loop gate guards the queue, the spin lock the ring counters.
 * InitHardware comes first, then PrepareIsoc and StartIsoc; StopIsoc has to precede Stop, after
 * which register writes are refused.
 */
#include "device/bus/com_orvo_driver_FWA_TBTProvider.h"

#include <algorithm>
#include <cstring>

#include "device/bus/BusRegisterMessages.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "support/com_orvo_driver_FWA_ProxyES.h"
#include "support/DriverLog.h"
#include "engine/InputBufferWatcher.h"
#include "engine/TBTBuffers.h"
#include "engine/TBTScatterGather.h"
#include "engine/TBTTimeConverter.h"
#include "iocore/IOMemoryDescriptor.h"
#include "pci/IOPCIDevice.h"
#include "workloop/IOFilterInterruptEventSource.h"
#include "workloop/IOLib.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_TBTProvider, com_orvo_driver_FWA_Provider)

namespace
{
constexpr const char* kConfigSpaceVolatile = "IOPMPCIConfigSpaceVolatile";
constexpr UInt32 kResponsesBit = 0x1;
constexpr UInt32 kStatusBit = 0x2;
// Has the same value as kStatusBit but belongs to another word: this one is tested in the flags of
// a status ring entry, kStatusBit is set in the interrupt mask.
constexpr UInt32 kStatusStampFlag = 0x2;
// The status interval starts short and grows as the time converter reaches state 1 and then state
// 2. Each value must fit in 16 bits, because SetInterruptConfig shifts it into the upper half of
// the control word.
constexpr UInt32 kIntervalStart = 30, kIntervalState1 = 750, kIntervalState2 = 7500;
constexpr UInt16 kMSIEnable = 0x0001;

// The start-up failure line: where in this file the step that failed is.
bool CouldNotLoad(int line)
{
    IOLog("Orvo Thunderbolt Audio Driver: Couldn't load.  File %s, line %d\n", __FILE__, line);
    return false;
}
// A macro, so that __LINE__ is taken at the step that failed; inside a function it would be the
// same for every step.
#define TBT_LOAD_FAILED() CouldNotLoad(__LINE__)

UInt64 NowNs()
{
    UInt64 ns = 0;
    absolutetime_to_nanoseconds(mach_absolute_time(), &ns);
    return ns;
}

// Completion routine for a command nobody waits for: it drops the creator's reference. The queue
// has a reference of its own, which Dequeue gives back.
void ReleaseCommand(IOReturn, void*, com_orvo_driver_FWA_Command* command)
{
    command->release();
}
} // namespace

// ---- life

com_orvo_driver_FWA_TBTProvider* com_orvo_driver_FWA_TBTProvider::thunderboltProvider(IOPCIDevice* pciDevice)
{
    auto* p = new com_orvo_driver_FWA_TBTProvider;
    // After a failed init the release runs free on a half-made object, which is why free tests
    // fPCIDevice and fWorkLoop before using them.
    if (!p->init(pciDevice))
    {
        p->release();
        return nullptr;
    }
    return p;
}

bool com_orvo_driver_FWA_TBTProvider::initWithNub(IOService* nub, IOService*)
{
    return init(OSDynamicCast(IOPCIDevice, nub));
}

bool com_orvo_driver_FWA_TBTProvider::init(IOPCIDevice* pciDevice)
{
    if (!pciDevice || !OSObject::init())
        return false;
    fPCIDevice = pciDevice;
    fPCIDevice->setProperty(kConfigSpaceVolatile, false);
    return true;
}

void com_orvo_driver_FWA_TBTProvider::free()
{
    // The descriptor tables point into the audio buffers, so they go before the buffers do. Event
    // sources, register windows and the shared page are not released here: that is the work of
    // Stop, which must have run on a provider that was started.
    ReleaseDMA();
    delete fOutputProgram;
    fOutputProgram = nullptr;
    delete fInputBuffer;
    fInputBuffer = nullptr;
    delete fWatcher;
    fWatcher = nullptr;
    if (fPCIDevice)
        fPCIDevice->removeProperty(kConfigSpaceVolatile);
    if (fWorkLoop)
        fWorkLoop->release();
    fWorkLoop = nullptr;
    // The base class only borrows this pointer; it names the same work loop, whose single
    // reference was released just above.
    fBusWorkLoop = nullptr;
    com_orvo_driver_FWA_Provider::free(); // deletes the time converter
}

// ---- start-up

bool com_orvo_driver_FWA_TBTProvider::InitHardware()
{
    fWorkLoop = IOWorkLoop::workLoop();
    if (!fWorkLoop)
        return TBT_LOAD_FAILED();
    fBusWorkLoop = fWorkLoop;

    fConverter = new ThunderboltTimeConverter;
    // Both pointers name one object. The base class owns it and deletes it, this class keeps the
    // exact type for AddMeasurement and GetState.
    fTimeConverter = fConverter;
    if (!fConverter->Init())
        return TBT_LOAD_FAILED();

    // The mask asks for a page-aligned buffer below 4 GB, because the interface is given its
    // address through 32-bit registers. One page carries the outgoing request at its start and the
    // two incoming rings at their offsets.
    fSharedPage = IOBufferMemoryDescriptor::inTaskWithPhysicalMask(
        kernel_task, kIODirectionInOut | kIOMemoryPhysicallyContiguous, kSharedPageBytes, 0xFFFFF000ULL);
    if (!fSharedPage)
        return TBT_LOAD_FAILED();
    UInt8* page = static_cast<UInt8*>(fSharedPage->getBytesNoCopy());
    fRequest = page;
    fStatusRing = page + kStatusRingOffset;
    fResponseRing = page + kResponseRingOffset;
    fSharedPageList = new ScatterGatherList(fSharedPage, 0, kSharedPageBytes);
    if (fSharedPageList->GetCount() == 0)
        return TBT_LOAD_FAILED();

    fSpinLock = IOSimpleLockAlloc();
    if (!fSpinLock)
        return TBT_LOAD_FAILED();

    // The first message-signalled source; else source 0 as a line-based interrupt.
    fMSI = false;
    fInterruptIndex = 0;
    // Indexes are tried upwards until getInterruptType fails, which marks the end of the list. A
    // device without a message-signalled source therefore leaves the loop with fMSI false and
    // index 0.
    for (int i = 0;; i++)
    {
        int type = 0;
        if (fPCIDevice->getInterruptType(i, &type) != kIOReturnSuccess)
            break;
        if (type & kIOInterruptTypePCIMessaged)
        {
            fMSI = true;
            fInterruptIndex = i;
            break;
        }
    }

    // There is no action routine because the filter always answers false and signals
    // fInterruptAction itself. The source is only created here; HardwareInit adds it to the work
    // loop once the rings are ready.
    fInterruptSource = IOFilterInterruptEventSource::filterInterruptEventSource(
        this, nullptr, InterruptFilterProc, fPCIDevice, fInterruptIndex);
    if (!fInterruptSource)
        return TBT_LOAD_FAILED();
    fInterruptAction = com_orvo_driver_FWA_ProxyES::proxyEventSource(this, InterruptActionProc);
    if (!fInterruptAction || fWorkLoop->addEventSource(fInterruptAction) != kIOReturnSuccess)
        return TBT_LOAD_FAILED();
    fCommandTimer = IOTimerEventSource::timerEventSource(this, CommandTimeoutTimerFired);
    if (!fCommandTimer || fWorkLoop->addEventSource(fCommandTimer) != kIOReturnSuccess)
        return TBT_LOAD_FAILED();
    return HardwareInit();
}

// Brings the interface up in a fixed order: PCI access, register windows, empty rings, ring
// addresses, interrupts, and only then register commands, since each answer arrives through an
// interrupt. The reads are synchronous, so this must not run inside the work loop gate. A failure
// returns at once and leaves what was set up for Stop to take down.
bool com_orvo_driver_FWA_TBTProvider::HardwareInit()
{
    // Memory access has to be on before the windows answer, and bus mastering before the device
    // can write into the shared page.
    fPCIDevice->setMemoryEnable(true);
    fPCIDevice->setBusMasterEnable(true);
    if (fMSI)
    {
        UInt8 msi = 0;
        if (!fPCIDevice->findPCICapability(kIOPCIMSICapability, &msi))
            return TBT_LOAD_FAILED();
        // The message control word lies 2 bytes into the MSI capability and its bit 0 enables
        // message-signalled interrupts. It is written only when the bit is still clear.
        const UInt16 control = fPCIDevice->configRead16(msi + 2);
        if (!(control & kMSIEnable))
            fPCIDevice->configWrite16(msi + 2, UInt16(control | kMSIEnable));
    }

    fWindow0 = fPCIDevice->mapDeviceMemoryWithRegister(kIOPCIConfigBaseAddress0);
    if (!fWindow0)
        return TBT_LOAD_FAILED();
    fWindow2 = fPCIDevice->mapDeviceMemoryWithRegister(kIOPCIConfigBaseAddress2);
    if (!fWindow2)
        return TBT_LOAD_FAILED();

    {
        IOInterruptState s = IOSimpleLockLockDisableInterrupt(fSpinLock);
        fResponseWriteIndex = fResponseReadIndex = fResponsesPending = 0;
        fStatusWriteIndex = fStatusReadIndex = fStatusesPending = 0;
        std::fill(std::begin(fResponseMarks), std::end(fResponseMarks), 0);
        std::fill(std::begin(fStatusMarks), std::end(fStatusMarks), 0);
        IOSimpleLockUnlockEnableInterrupt(fSpinLock, s);
    }
    // The filter takes an entry as new when its first byte differs from the remembered mark. Page
    // and marks are therefore both zeroed before interrupts start; old bytes in the page would be
    // counted as entries.
    std::memset(static_cast<UInt8*>(fSharedPage->getBytesNoCopy()), 0, kSharedPageBytes);
    fSequence = 0;

    UInt64 contiguous = 0;
    ScatterGatherCursor cursor(fSharedPageList);
    fSharedPagePhysical = cursor.GetPhysicalSegment(0, contiguous);
    // The whole page must be one physical piece, and its end address must also fit in 32 bits: a
    // page ending exactly at 4 GB is refused as well.
    if (!fSharedPagePhysical || contiguous < kSharedPageBytes ||
        (fSharedPagePhysical + kSharedPageBytes) >> 32)
        return TBT_LOAD_FAILED();

    fPCIDevice->ioWrite32(0x404, UInt32(fSharedPagePhysical), fWindow0);
    fPCIDevice->ioWrite32(0x408, UInt32(fSharedPagePhysical + kResponseRingOffset), fWindow0);
    fPCIDevice->ioWrite32(0x40c, UInt32(fSharedPagePhysical + kStatusRingOffset), fWindow0);

    if (fWorkLoop->addEventSource(fInterruptSource) != kIOReturnSuccess ||
        fPCIDevice->registerInterruptSource(fInterruptSource) != kIOReturnSuccess)
        return TBT_LOAD_FAILED();
    fInterruptSource->enable();
    // Commands are let in only now that an answer can be received; before this point SubmitCommand
    // returns kIOReturnBusy.
    fWorkLoop->closeGate();
    fCommandsAccepted = true;
    fWorkLoop->openGate();

    fInterruptControl = kInterruptControl;
    // Only response interrupts are wanted at first, whatever the mask held before. Status
    // interrupts follow at the end, once the box type has proved right.
    if (SetInterruptConfig(kResponsesBit, 0xfffffffe, 0, true) != kIOReturnSuccess)
        return TBT_LOAD_FAILED();
    if (ReadQuadletSync(kRegFirmwareVersion, fFirmwareVersion) != kIOReturnSuccess)
        return TBT_LOAD_FAILED();
    if (ReadQuadletSync(kRegUniqueNumber, fUniqueNumber) != kIOReturnSuccess)
        return TBT_LOAD_FAILED();
    // The interface answers its box type at this (unaligned) address.
    if (ReadQuadletSync(kRegBoxType, fBoxType) != kIOReturnSuccess)
        return TBT_LOAD_FAILED();
    if (fBoxType != kBoxTypeVizodi)
        return TBT_LOAD_FAILED();
    if (SetInterruptConfig(kStatusBit, 0, kIntervalStart, true) != kIOReturnSuccess)
        return TBT_LOAD_FAILED();
    return true;
}

// ---- stop

void com_orvo_driver_FWA_TBTProvider::Stop()
{
    // A PCI read from a device that is no longer there returns all ones, and 0xffff is no valid
    // vendor ID. With fDeviceGone set, the steps below send no more register commands.
    if (fPCIDevice && fPCIDevice->configRead16(kIOPCIConfigVendorID) == 0xffff)
        fDeviceGone = true;
    // Must come first: the last register writes still need the work loop, the command timer and
    // the shared page, and the interrupt source has to be gone before the spin lock that its
    // filter takes is freed.
    HardwareStop();

    if (fWorkLoop)
    {
        if (fInterruptAction)
        {
            fWorkLoop->removeEventSource(fInterruptAction);
            fInterruptAction->release();
            fInterruptAction = nullptr;
        }
        if (fCommandTimer)
        {
            fCommandTimer->cancelTimeout();
            fWorkLoop->removeEventSource(fCommandTimer);
            fCommandTimer->release();
            fCommandTimer = nullptr;
        }
    }
    if (fSpinLock)
    {
        IOInterruptState s = IOSimpleLockLockDisableInterrupt(fSpinLock);
        fResponsesPending = fStatusesPending = 0;
        IOSimpleLockUnlockEnableInterrupt(fSpinLock, s);
        IOSimpleLockFree(fSpinLock);
        fSpinLock = nullptr;
    }
    delete fSharedPageList;
    fSharedPageList = nullptr;
    if (fSharedPage)
        fSharedPage->release();
    fSharedPage = nullptr;
    fRequest = nullptr;
    fStatusRing = fResponseRing = nullptr;
}

// Ends register traffic in one of two ways. A device that is gone has its commands flushed without
// another message; one that is present first gets its status interrupts turned off and the
// shutdown write. If commands were never accepted, neither applies and only the interrupt source
// and windows are released. A second call finds null pointers and does nothing more.
void com_orvo_driver_FWA_TBTProvider::HardwareStop()
{
    if (fWorkLoop && fDeviceGone)
    {
        fWorkLoop->closeGate();
        if (fCommandTimer)
            fCommandTimer->cancelTimeout();
        // Cleared before the flush so that the flush comes to an end: a completion routine that
        // submits again gets an error instead of a new place in the queue.
        fCommandsAccepted = false;
        FlushCommands(kIOReturnOffline);
        fWorkLoop->openGate();
    }
    else if (fWorkLoop && fCommandsAccepted)
    {
        // The response bit stays in the mask, because this write and the shutdown write after it
        // are synchronous and need their answers. Both are sent before the gate is closed, as a
        // synchronous command is refused inside it.
        SetInterruptConfig(0, 0xfffffffe, 0, true);
        WriteQuadletSync(kRegShutdown, 0);
        fWorkLoop->closeGate();
        fCommandsAccepted = false;
        if (fCommandTimer)
            fCommandTimer->cancelTimeout();
        // Nothing may wait for an answer that no longer comes.
        FlushCommands(kIOReturnAborted);
        fWorkLoop->openGate();
    }
    if (fInterruptSource)
    {
        fInterruptSource->disable();
        fPCIDevice->unregisterInterruptSource(fInterruptSource);
        if (fWorkLoop)
            fWorkLoop->removeEventSource(fInterruptSource);
        fInterruptSource->release();
        fInterruptSource = nullptr;
    }
    for (IOMemoryMap** map : {&fWindow0, &fWindow2})
    {
        if (*map)
            (*map)->release();
        *map = nullptr;
    }
}

// ---- queries

bool com_orvo_driver_FWA_TBTProvider::GetBoxType(UInt32& type)
{
    type = fBoxType;
    return true;
}

bool com_orvo_driver_FWA_TBTProvider::GetFirmwareVersion(UInt32& version)
{
    version = fFirmwareVersion;
    // Zero stands for a version that has not been read, so the call answers false until
    // HardwareInit has got that far.
    return version != 0;
}

// No host memory stands behind this address or the mixer one below. The interface puts them into
// the write messages it sends, and HandleOneResponseInterrupt compares against the same constants
// to pick the receiver.
void com_orvo_driver_FWA_TBTProvider::GetPseudoAddressSpaceAddress(UInt32& high, UInt32& low)
{
    high = 0;
    low = kStatusAddress;
}

void com_orvo_driver_FWA_TBTProvider::GetPseudoAddressSpaceForDeviceToDriverComm(UInt32& high, UInt32& low)
{
    high = 0;
    low = kMixerBlockAddress;
}

UInt32 com_orvo_driver_FWA_TBTProvider::ComputeBandwidth(UInt32, UInt32, OSObject*& controller, UInt32& speed)
{
    controller = nullptr;
    speed = 2;
    return 0;
}

OutputProgram* com_orvo_driver_FWA_TBTProvider::GetOutputProgram()
{
    return fOutputProgram;
}

InputBuffer* com_orvo_driver_FWA_TBTProvider::GetInputBuffer()
{
    return fInputBuffer;
}

// ---- commands

com_orvo_driver_FWA_Command* com_orvo_driver_FWA_TBTProvider::CreateReadQuadCommand(
    UInt32 address, com_orvo_driver_FWA_Command::CompletionProc completion, void* refcon)
{
    return com_orvo_driver_FWA_TBTQuadletCommand::withAddress(
        this, address, com_orvo_driver_FWA_TBTBusCommand::kReadQuadlet, completion, refcon);
}

com_orvo_driver_FWA_Command* com_orvo_driver_FWA_TBTProvider::CreateWriteQuadCommand(
    UInt32 address, com_orvo_driver_FWA_Command::CompletionProc completion, void* refcon)
{
    return com_orvo_driver_FWA_TBTQuadletCommand::withAddress(
        this, address, com_orvo_driver_FWA_TBTBusCommand::kWriteQuadlet, completion, refcon);
}

com_orvo_driver_FWA_TBTBlockCommand* com_orvo_driver_FWA_TBTProvider::CreateWriteBlockCommand(
    UInt32 address, com_orvo_driver_FWA_Command::CompletionProc completion, void* refcon)
{
    return com_orvo_driver_FWA_TBTBlockCommand::withAddress(this, address, completion, refcon);
}

// Sends both values in one block message, little-endian and with the first at the lower address,
// so the pair cannot be split by another command. It waits for the answer and is refused inside
// the gate.
IOReturn com_orvo_driver_FWA_TBTProvider::WriteTwoQuadletsSync(UInt32 address, UInt32 first, UInt32 second)
{
    com_orvo_driver_FWA_TBTBlockCommand* c = CreateWriteBlockCommand(address, nullptr, nullptr);
    if (!c)
        return kIOReturnNoMemory;
    UInt8 bytes[8];
    BusRegisterMessages::PutLE32(bytes, first);
    BusRegisterMessages::PutLE32(bytes + 4, second);
    c->SetBlockData(bytes, sizeof bytes);
    const IOReturn r = c->Submit();
    c->release();
    return r;
}

// Waits for the write to end although it reports nothing, so it cannot be used from inside the
// gate either.
void com_orvo_driver_FWA_TBTProvider::DoBlockWrite(UInt32 address, const void* bytes, UInt32 length)
{
    com_orvo_driver_FWA_TBTBlockCommand* c = CreateWriteBlockCommand(address, nullptr, nullptr);
    if (!c)
        return;
    c->SetBlockData(bytes, length);
    c->Submit(); // refused with a log line when the data was refused
    c->release();
}

// Updates the remembered control word and mask, then sends both as one block. Only the update
// needs the gate; it is opened again before the submit, because a synchronous command is refused
// inside it. Code already running on the work loop has to pass synchronous as false.
IOReturn com_orvo_driver_FWA_TBTProvider::SetInterruptConfig(UInt32 set, UInt32 clear, UInt32 interval,
                                                             bool synchronous)
{
    if (!fWorkLoop)
        return kIOReturnNotReady;
    fWorkLoop->closeGate();
    // The interval fills the upper 16 bits: 750 is 0x2EE and gives 0x02EE0000, with
    // kInterruptControl added in the low part.
    fInterruptControl = (interval << 16) | kInterruptControl;
    // Bits are cleared before others are set, so a bit named in both ends up set. At start-up set
    // 1 with clear 0xfffffffe leaves mask 1, and set 2 with clear 0 then makes it 3; at stop set 0
    // with clear 0xfffffffe brings 3 back to 1.
    fInterruptMask = set | (fInterruptMask & ~clear);
    const UInt32 control = fInterruptControl, mask = fInterruptMask;
    fWorkLoop->openGate();

    com_orvo_driver_FWA_TBTBlockCommand* c =
        CreateWriteBlockCommand(kRegInterruptConfig, synchronous ? nullptr : ReleaseCommand, nullptr);
    if (!c)
        return kIOReturnNoMemory;
    UInt8 bytes[8];
    BusRegisterMessages::PutLE32(bytes, control);
    BusRegisterMessages::PutLE32(bytes + 4, mask);
    c->SetBlockData(bytes, sizeof bytes);
    const IOReturn r = c->Submit();
    // A failed submit runs no completion routine, so an asynchronous command has to be released
    // here in that case.
    if (synchronous || r != kIOReturnSuccess)
        c->release(); // an asynchronous one is released by its completion
    return r;
}

IOReturn com_orvo_driver_FWA_TBTProvider::SubmitCommand(com_orvo_driver_FWA_TBTBusCommand* command)
{
    if (!command || !fWorkLoop)
        return kIOReturnBadArgument;
    fWorkLoop->closeGate();
    IOReturn r = kIOReturnSuccess;
    // Enqueue answers null only for an empty queue, and only then must this command be sent at
    // once. Behind another command it waits until that one has ended, so success here means
    // accepted, not completed.
    if (fDeviceGone)
        r = kIOReturnOffline;
    else if (!fCommandsAccepted)
        r = kIOReturnBusy;
    else if (!command->Enqueue(fCommandQueueHead))
    {
        r = SendNextCommand();
        if (r != kIOReturnSuccess)
        {
            // Not sent: it leaves the queue again and its caller has the error.
            fHeadSent = false;
            command->Dequeue(fCommandQueueHead);
        }
    }
    fWorkLoop->openGate();
    return r;
}

// Builds the message for the queue head in the shared page and starts its time-out. It is called
// with the gate held and with nothing in flight, since the page has room for one request and a
// second would overwrite it.
IOReturn com_orvo_driver_FWA_TBTProvider::SendNextCommand()
{
    if (fDeviceGone)
        return kIOReturnOffline;
    com_orvo_driver_FWA_TBTBusCommand* head = fCommandQueueHead;
    if (!head || !fRequest)
        return kIOReturnSuccess;
    // Sequence numbers run from 0 to 127 and wrap: after the reset to 0 the first command gets 1,
    // and 127 is followed by 0. The number is stored only once the message is built, so a refused
    // command uses none up.
    const UInt8 sequence = fSequence < 127 ? UInt8(fSequence + 1) : 0;
    size_t length = 0;
    switch (head->GetCommandType())
    {
    case com_orvo_driver_FWA_TBTBusCommand::kReadQuadlet:
        length = BusRegisterMessages::BuildReadQuadletRequest(fRequest, kRequestBytes, sequence,
                                                              head->GetAddress());
        break;
    case com_orvo_driver_FWA_TBTBusCommand::kWriteQuadlet:
        length = BusRegisterMessages::BuildWriteQuadletRequest(fRequest, kRequestBytes, sequence,
                                                               head->GetAddress(), head->GetData());
        break;
    case com_orvo_driver_FWA_TBTBusCommand::kWriteBlock:
        length = BusRegisterMessages::BuildWriteBlockRequest(
            fRequest, kRequestBytes, sequence, head->GetAddress(), head->GetBlockData(), head->GetDataSize());
        break;
    default:
        return kIOReturnBadArgument;
    }
    if (length == 0)
        return kIOReturnBadArgument;
    fSequence = sequence;
    fHeadSent = true;
    // This write passes on the message length, so the request must already be complete in the
    // page. The state above is set first, as the answer is accepted only against fSequence and
    // fHeadSent.
    fPCIDevice->ioWrite32(0, UInt32(length), fWindow0);
    fCommandTimer->setTimeoutMS(kCommandTimeoutMS);
    return kIOReturnSuccess;
}

void com_orvo_driver_FWA_TBTProvider::CommandTimeoutTimerFired(OSObject* owner, IOTimerEventSource*)
{
    auto* self = OSDynamicCast(com_orvo_driver_FWA_TBTProvider, owner);
    if (!self)
        return;
    com_orvo_driver_FWA_TBTBusCommand* head = self->fCommandQueueHead;
    // The timer concerns only a head that was really sent; without one there is nothing to end.
    if (!head || !self->fHeadSent)
        return;
    // Dequeue drops the queue's reference, which may be the last one, so the command is held until
    // its completion has run.
    head->retain();
    head->Dequeue(self->fCommandQueueHead);
    self->fHeadSent = false;
    // The next command goes out before the old one completes, so a completion routine that submits
    // finds the queue in order. If the send fails, the rest is flushed: an unsent head has neither
    // an answer nor a timer to move the queue on.
    if (self->fCommandQueueHead && self->SendNextCommand() != kIOReturnSuccess)
        self->FlushCommands(self->fDeviceGone ? kIOReturnOffline : kIOReturnNotResponding);
    head->CommandDone(kIOReturnTimeout);
    head->release();
}

// Ends every queued command with the same status, oldest first, and needs the gate. The head is
// read afresh on each pass because a completion routine may change the queue.
void com_orvo_driver_FWA_TBTProvider::FlushCommands(IOReturn status)
{
    fHeadSent = false;
    while (com_orvo_driver_FWA_TBTBusCommand* head = fCommandQueueHead)
    {
        head->retain();
        head->Dequeue(fCommandQueueHead);
        head->CommandDone(status);
        head->release();
    }
}

// ---- interrupts

bool com_orvo_driver_FWA_TBTProvider::InterruptFilterProc(OSObject* owner, IOFilterInterruptEventSource*)
{
    auto* self = static_cast<com_orvo_driver_FWA_TBTProvider*>(owner);
    IOSimpleLock* lock = self->fSpinLock;
    if (!lock)
        return false;
    // Taken before anything else so that the lock and the scan do not delay it. All status entries
    // found in one pass share this time.
    const UInt64 now = NowNs();
    bool seen = false;
    IOInterruptState s = IOSimpleLockLockDisableInterrupt(lock);
    if (self->fStatusRing && self->fResponseRing)
    {
        // Everything new in each ring, up to a whole ring: one interrupt may announce several
        // entries (the interface coalesces them).
        for (UInt32 n = 0; n < kRingEntries; n++)
        {
            const UInt32 i = self->fStatusWriteIndex;
            const UInt8 mark = self->fStatusRing[i * kStatusEntryBytes];
            // An unchanged mark means that the interface has not written this slot since the last
            // look, and later slots cannot be newer. The loop limit keeps the scan to one round of
            // the ring.
            if (mark == self->fStatusMarks[i])
                break;
            self->fStatusMarks[i] = mark;
            self->fStatusTimes[i] = now;
            self->fStatusesPending++;
            self->fStatusWriteIndex = (i + 1) % kRingEntries;
            seen = true;
        }
        for (UInt32 n = 0; n < kRingEntries; n++)
        {
            const UInt32 i = self->fResponseWriteIndex;
            const UInt8 mark = self->fResponseRing[i * kResponseSlotBytes];
            if (mark == self->fResponseMarks[i])
                break;
            self->fResponseMarks[i] = mark;
            self->fResponsesPending++;
            self->fResponseWriteIndex = (i + 1) % kRingEntries;
            seen = true;
        }
    }
    IOSimpleLockUnlockEnableInterrupt(lock, s);
    if (!seen)
        return false;
    // Only a line-based interrupt needs this write, and only when the pass found an entry; an
    // interrupt that brought nothing new has returned already.
    if (!self->fMSI && self->fWindow2)
        self->fPCIDevice->ioWrite32(0, 0, self->fWindow2);
    if (self->fInterruptAction)
        self->fInterruptAction->signalWorkAvailable();
    return false;
}

void com_orvo_driver_FWA_TBTProvider::InterruptActionProc(OSObject* owner, IOWorkLoop*)
{
    if (auto* self = OSDynamicCast(com_orvo_driver_FWA_TBTProvider, owner))
        self->InterruptAction();
}

// Takes the oldest unhandled status entry, or answers false and leaves the arguments alone. The
// lock covers only the counters shared with the filter; the entry itself is read later by the
// handler.
bool com_orvo_driver_FWA_TBTProvider::CheckForStatusInterrupt(UInt32& index, UInt64& time)
{
    if (!fSpinLock)
        return false;
    IOInterruptState s = IOSimpleLockLockDisableInterrupt(fSpinLock);
    // With more entries pending than the ring holds, the oldest slots have been overwritten. The
    // read index skips them: with kRingEntries + 3 pending it moves on by 3 and exactly one full
    // ring remains to be read.
    if (fStatusesPending > kRingEntries)
    {
        fStatusReadIndex = (fStatusReadIndex + fStatusesPending - kRingEntries) % kRingEntries;
        fStatusesPending = kRingEntries;
    }
    const bool any = fStatusesPending > 0;
    if (any)
    {
        fStatusesPending--;
        index = fStatusReadIndex;
        time = fStatusTimes[index];
        fStatusReadIndex = (fStatusReadIndex + 1) % kRingEntries;
    }
    IOSimpleLockUnlockEnableInterrupt(fSpinLock, s);
    return any;
}

// Works like CheckForStatusInterrupt, with the same skip after an overrun, but without a time,
// since responses are not used for measuring. A command whose answer was skipped ends through its
// time-out.
bool com_orvo_driver_FWA_TBTProvider::CheckForResponseInterrupt(UInt32& index)
{
    if (!fSpinLock)
        return false;
    IOInterruptState s = IOSimpleLockLockDisableInterrupt(fSpinLock);
    if (fResponsesPending > kRingEntries)
    {
        fResponseReadIndex = (fResponseReadIndex + fResponsesPending - kRingEntries) % kRingEntries;
        fResponsesPending = kRingEntries;
    }
    const bool any = fResponsesPending > 0;
    if (any)
    {
        fResponsesPending--;
        index = fResponseReadIndex;
        fResponseReadIndex = (fResponseReadIndex + 1) % kRingEntries;
    }
    IOSimpleLockUnlockEnableInterrupt(fSpinLock, s);
    return any;
}

void com_orvo_driver_FWA_TBTProvider::InterruptAction()
{
    // One signal may stand for many entries, so the loop runs until both rings are empty. Status
    // entries are looked for first in each round and so go ahead of waiting responses.
    for (;;)
    {
        UInt32 index = 0;
        UInt64 time = 0;
        if (CheckForStatusInterrupt(index, time))
            HandleOneStatusInterrupt(index, time);
        else if (CheckForResponseInterrupt(index))
            HandleOneResponseInterrupt(index);
        else
            break;
    }
}

// Passes one clock reading to the time converter: the host time from the filter and the device
// stamp at byte 8 of the entry. Entries without the stamp flag in the word at byte 4 are counted
// and otherwise ignored.
void com_orvo_driver_FWA_TBTProvider::HandleOneStatusInterrupt(UInt32 index, UInt64 time)
{
    if (!fStatusRing)
        return;
    UInt8 entry[kStatusEntryBytes];
    for (UInt32 i = 0; i < kStatusEntryBytes; i++)
        entry[i] = fStatusRing[index * kStatusEntryBytes + i];
    fStatusHandled++;
    if (!(BusRegisterMessages::GetLE32(entry + 4) & kStatusStampFlag) || !fConverter)
        return;
    const int before = fConverter->GetState();
    fConverter->AddMeasurement(time, BusRegisterMessages::GetLE32(entry + 8));
    const int after = fConverter->GetState();
    // The interval is lengthened only on the step into state 1 or 2, not with each entry. The
    // command has to be asynchronous, because this runs on the work loop that would also deliver
    // its answer.
    if (after != before && (after == 1 || after == 2))
        SetInterruptConfig(0, 0, after == 1 ? kIntervalState1 : kIntervalState2, false);
}

// Sorts one message from the interface by its type byte. Quadlet and block writes are the
// interface's own news and go to the box if they carry the expected address. Read and write
// responses must match the command in flight; then they end it and start the next.
void com_orvo_driver_FWA_TBTProvider::HandleOneResponseInterrupt(UInt32 index)
{
    if (!fResponseRing)
        return;
    // The message is read within its slot (and so within the page), whatever its length byte says.
    UInt8 slot[kResponseSlotBytes];
    for (UInt32 i = 0; i < kResponseSlotBytes; i++)
        slot[i] = fResponseRing[index * kResponseSlotBytes + i];
    fMessagesHandled++;
    using namespace BusRegisterMessages;
    switch (slot[1])
    {
    case kTypeWriteQuadlet:
    {
        WriteQuadletMsgData q;
        if (WriteQuadletMsgData::Decode(slot, kResponseSlotBytes, q) == Check::kOK &&
            q.fAddress == kStatusAddress && fBox)
            fBox->WriteCallback(q.fValue);
        return;
    }
    case kTypeWriteBlock:
    {
        WriteBlockMsgData b;
        const Check check = WriteBlockMsgData::Decode(slot, kResponseSlotBytes, b);
        if (check != Check::kOK)
        {
            fMessagesRefused++;
            FWADriverLog::StepFailed(this, "device block", "%s (length byte %u)", CheckName(check),
                                     unsigned(slot[2]));
            return;
        }
        if (b.fAddress == kMixerBlockAddress && fBox)
            fBox->UpdateVardexFromDevice(b.fData, b.fLength);
        return;
    }
    case kTypeWriteResponse:
    case kTypeReadResponse:
        break;
    default:
        return; // unknown types are ignored
    }
    AsyncResponseData r;
    if (AsyncResponseData::Decode(slot, kResponseSlotBytes, r) != Check::kOK)
        return;
    com_orvo_driver_FWA_TBTBusCommand* head = fCommandQueueHead;
    // A late answer to a command that has timed out must not end the one now in flight. Sequence
    // number and address are compared here and the response type below; a message that fails any
    // of these is dropped, and the timer keeps running.
    if (!head || !fHeadSent || r.fSequence != fSequence || r.fAddress != head->GetAddress())
        return;
    const bool isRead = head->GetCommandType() == com_orvo_driver_FWA_TBTBusCommand::kReadQuadlet;
    if (r.fType != (isRead ? kTypeReadResponse : kTypeWriteResponse))
        return;
    // The value has to be in place before CommandDone, which lets the waiting caller go on to read
    // it.
    if (isRead)
        head->SetReadValue(r.fValue);
    // Cancelled before the next command is sent, since SendNextCommand starts the same timer again
    // and a later cancel would leave that command without a time-out.
    fCommandTimer->cancelTimeout();
    head->retain();
    head->Dequeue(fCommandQueueHead);
    fHeadSent = false;
    if (fCommandQueueHead && SendNextCommand() != kIOReturnSuccess)
        FlushCommands(fDeviceGone ? kIOReturnOffline : kIOReturnNotResponding);
    head->CommandDone(kIOReturnSuccess);
    head->release();
}

// ---- streaming

IOReturn com_orvo_driver_FWA_TBTProvider::PrepareIsoc(UInt32 interSampleTime, BufferInfo const&,
                                                      UInt32 framesPerPacket, UInt32 packetsPerBuffer,
                                                      com_orvo_driver_FWA_Box* box)
{
    SetLockedUp(false);
    if (!box || !fConverter)
        return kIOReturnBadArgument;
    // Takes down any earlier streaming set-up. Without this the old buffers would leak and
    // FillAudioDescriptors would find its list slots taken.
    StopIsoc();
    fOutputProgram = new (std::nothrow) ThunderboltOutputProgram;
    if (!fOutputProgram)
        return kIOReturnNoMemory;
    int r = fOutputProgram->Init(SInt32(framesPerPacket), SInt32(packetsPerBuffer), 32);
    // This and the later failures return without undoing anything; what has been made stays in the
    // members until StopIsoc or free deletes it.
    if (r != kIOReturnSuccess)
        return r;
    fOutputProgram->SetInterSampleTime(interSampleTime);
    fInputBuffer = new (std::nothrow) ThunderboltInputBuffer;
    if (!fInputBuffer)
        return kIOReturnNoMemory;
    r = fInputBuffer->Init(SInt32(framesPerPacket), 32, SInt32(packetsPerBuffer), fConverter);
    if (r != kIOReturnSuccess)
        return r;
    fWatcher = box->NewInputBufferWatcher();
    if (!fWatcher)
        return kIOReturnNoMemory;
    fWatcher->Init(fInputBuffer, box->GetStreamClient());
    // Comes last, because the descriptor tables are built from the memory of both buffers.
    return PrepareAudioDMA();
}

// Sizes the table by rounding up three times: bytes to descriptors, descriptors to blocks, and
// blocks to pages at eight blocks a page. Nine blocks give (9 + 7) / 8 = 2 pages; zero bytes would
// give none, so at least one page is allocated.
IOBufferMemoryDescriptor* com_orvo_driver_FWA_TBTProvider::AllocateDescriptorBuffer(UInt32 bytes,
                                                                                    UInt32 chunk)
{
    const UInt32 descriptors = (bytes + chunk - 1) / chunk;
    const UInt32 blocks = (descriptors + kMaxDescriptorsPerBlock - 1) / kMaxDescriptorsPerBlock;
    const UInt32 pages = (blocks + 7) / 8;
    return IOBufferMemoryDescriptor::withOptions(kIODirectionOut, std::max<UInt32>(pages, 1) * PAGE_SIZE,
                                                 PAGE_SIZE);
}

IOReturn com_orvo_driver_FWA_TBTProvider::FillAudioDescriptors(IOBufferMemoryDescriptor* descriptors,
                                                               IOBufferMemoryDescriptor* data, UInt32 bytes,
                                                               UInt64& physical, UInt32& length)
{
    // Each direction takes two of the four slots, one list for the data and one for the table. A
    // third call without ReleaseDMA in between is refused.
    if (!descriptors || !data || fDescriptorListCount + 2 > 4)
        return kIOReturnNoMemory;
    auto* dataList = new ScatterGatherList(data, 0, bytes);
    auto* tableList = new ScatterGatherList(descriptors, 0, descriptors->getLength());
    // Stored before anything can fail, so ReleaseDMA deletes the lists on every path.
    fDescriptorLists[fDescriptorListCount++] = dataList;
    fDescriptorLists[fDescriptorListCount++] = tableList;
    ScatterGatherCursor dataCursor(dataList), tableCursor(tableList);
    ScatterGatherTableBuilder builder(static_cast<UInt8*>(descriptors->getBytesNoCopy()), &tableCursor,
                                      UInt32(descriptors->getLength()), kMaxDescriptorsPerBlock);
    builder.StartDescriptorBlock();
    for (UInt32 at = 0; at < bytes;)
    {
        // A piece ends at the chunk size, the end of the data or the next page boundary, whichever
        // is nearest, because neighbouring pages need not be neighbours in physical memory. With
        // 4096-byte pages, at offset 4000 at most 96 bytes are taken.
        const UInt32 n = std::min({kDMAChunkBytes, bytes - at, UInt32(PAGE_SIZE) - at % UInt32(PAGE_SIZE)});
        builder.AddDescriptor(dataCursor, at, n, 0, false);
        at += n;
    }
    builder.FinishDescriptorBlock();
    builder.FinishLastDescriptorBlock();
    IOReturn r = builder.Validate();
    if (r == kIOReturnSuccess)
    {
        length = builder.GetFirstBlockLength();
        physical = builder.GetFirstPhysicalAddress();
        IOByteCount contiguous = 0;
        descriptors->getPhysicalSegment(0, &contiguous);
        // The interface is given one address and one length for the first block, so that block
        // must lie in a single physical piece.
        if (contiguous < length)
            r = kIOReturnNotAligned;
    }
    dataList->FreeSegments();
    tableList->FreeSegments();
    return r;
}

IOReturn com_orvo_driver_FWA_TBTProvider::PrepareAudioDMA()
{
    struct Direction
    {
        IOBufferMemoryDescriptor* data;
        UInt32 bytes;
        IOBufferMemoryDescriptor** descriptors;
        UInt32 listRegister, lengthRegister;
    };
    const Direction directions[] = {
        {fOutputProgram->GetBufferDescriptor(), fOutputProgram->GetBufferSizeInBytes(), &fOutputDescriptors,
         kRegOutputList, kRegOutputListLength},
        {fInputBuffer->GetBufferDescriptor(), fInputBuffer->GetBufferSizeInBytes(), &fInputDescriptors,
         kRegInputList, kRegInputListLength},
    };
    for (const Direction& d : directions)
    {
        *d.descriptors = AllocateDescriptorBuffer(d.bytes, kDMAChunkBytes);
        if (!*d.descriptors)
            return kIOReturnNoMemory;
        UInt64 physical = 0;
        UInt32 length = 0;
        IOReturn r = FillAudioDescriptors(*d.descriptors, d.data, d.bytes, physical, length);
        if (r != kIOReturnSuccess)
            return r;
        // The high half goes first. For a table at 0x123456000 the two values are 1 and
        // 0x23456000, and the length written next carries kDescriptorHighAddress because the high
        // half is not zero.
        r = WriteTwoQuadletsSync(d.listRegister, UInt32(physical >> 32), UInt32(physical));
        if (r != kIOReturnSuccess)
            return r;
        r = WriteQuadletSync(d.lengthRegister, length | (physical >> 32 ? kDescriptorHighAddress : 0));
        if (r != kIOReturnSuccess)
            return r;
    }
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_TBTProvider::StartAudioDMA()
{
    IOReturn r = WriteQuadletSync(kRegDMAStart1, 0);
    if (r != kIOReturnSuccess)
        return r;
    r = WriteQuadletSync(kRegDMAStart2, 0);
    if (r != kIOReturnSuccess)
    {
        // The first step is undone again.
        WriteQuadletSync(kRegDMAStop1, 0);
        return FWADriverLog::StepFailedWith(this, "DMA start, second step", r);
    }
    // Set only after both steps have succeeded, so StopAudioDMA sends its two stop writes just for
    // a complete start.
    fDMARunning = true;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_TBTProvider::StartIsoc()
{
    if (!fInputBuffer || !fOutputProgram)
        return kIOReturnNotReady;
    IOReturn r = StartAudioDMA();
    if (r != kIOReturnSuccess)
        return r;
    // The first buffer boundary is measured from arriving input, so the stream is given 10 ms to
    // run before it is asked for.
    IOSleep(10);
    CycleTime first;
    // fDMARunning is still set when this fails, so the caller ends the attempt with StopIsoc.
    if (!fInputBuffer->GetTimeOfFirstBufferBoundary(first))
        return FWADriverLog::StepFailedWith(this, "first buffer boundary", kIOReturnDMAError);
    fOutputProgram->SetNextWakeupCycleTime(first);
    if (fBox)
        fBox->OutputProgramStarted();
    return kIOReturnSuccess;
}

// Makes the output follow the input by copying its rate and its next wake-up time; the phase error
// is not used. The first call after a start also reports the lock, and later ones skip that
// because the box would be told each time.
void com_orvo_driver_FWA_TBTProvider::SlaveOutputToInput(UInt32 interSampleTime, FixedPoint64)
{
    if (!fOutputProgram || !fInputBuffer)
        return;
    fOutputProgram->SetInterSampleTime(interSampleTime);
    fOutputProgram->SetNextWakeupCycleTime(fInputBuffer->GetNextWakeupCycleTime());
    if (!IsLockedUp())
        SetLockedUp(true);
}

// Stops in the reverse order of the start. The descriptor tables are released only after the stop
// writes, as the interface reads them while the DMA runs; the release also happens when nothing
// was running, to clear up after a failed PrepareIsoc.
void com_orvo_driver_FWA_TBTProvider::StopAudioDMA()
{
    if (fDMARunning)
    {
        WriteQuadletSync(kRegDMAStop2, 0);
        WriteQuadletSync(kRegDMAStop1, 0);
        fDMARunning = false;
    }
    ReleaseDMA();
}

void com_orvo_driver_FWA_TBTProvider::ReleaseDMA()
{
    for (UInt32 i = 0; i < fDescriptorListCount; i++)
    {
        delete fDescriptorLists[i];
        fDescriptorLists[i] = nullptr;
    }
    fDescriptorListCount = 0;
    for (IOBufferMemoryDescriptor** d : {&fOutputDescriptors, &fInputDescriptors})
    {
        if (*d)
            (*d)->release();
        *d = nullptr;
    }
}

// Can be called in any streaming state, also when nothing was prepared; PrepareIsoc depends on
// that. The stop writes are synchronous, so it must be called outside the gate.
void com_orvo_driver_FWA_TBTProvider::StopIsoc()
{
    // With the device gone there is nothing to stop, so the flag is cleared and no register write
    // is tried.
    if (fDeviceGone)
        fDMARunning = false;
    StopAudioDMA();
    delete fOutputProgram;
    fOutputProgram = nullptr;
    // The watcher was set up on this input buffer, so it is detached first and deleted last.
    if (fInputBuffer)
        fInputBuffer->SetWatcher(nullptr);
    delete fInputBuffer;
    fInputBuffer = nullptr;
    delete fWatcher;
    fWatcher = nullptr;
    SetLockedUp(false);
}
