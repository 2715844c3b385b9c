/*
 * Connects the driver to an interface on the FireWire bus: it makes register commands, opens
 * address spaces the device writes status and data to, queues block writes, and runs the two
 * isochronous streams. InitHardware comes first; PrepareIsoc then builds the output side and the
 * input side, StartIsoc runs them, and StopIsoc and Stop take everything down, including what a
 * failed step left behind. While streaming, the Slave methods take a phase error in bus cycles and
 * correct it by changing the output's sample pace, moving the input ring or skipping samples.
 * fLockedUp records that the phase has settled, and fBox receives device messages and mute
 * changes.
 */
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"

#include <algorithm>
#include <cstring>

#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_FWCommands.h"
#include "device/bus/com_orvo_driver_FWA_FireWireRWAddress.h"
#include "support/DriverLog.h"
#include "engine/FireWireInputBuffer.h"
#include "engine/FireWireOutputProgram.h"
#include "engine/FireWireTimeConverter.h"
#include "engine/InputBuffer.h"
#include "engine/InputBufferWatcher.h"
#include "engine/OutputProgram.h"
#include "support/ScopeGuards.h"
#include "firewire/IOConfigDirectory.h"
#include "firewire/IOFWAddressSpace.h"
#include "firewire/IOFWCommand.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireLink.h"
#include "firewire/IOFireWireNub.h"
#include "iocore/IOMemoryDescriptor.h"
#include "workloop/IOLocks.h"

using FWADriverLog::StepFailed;
using FWADriverLog::StepFailedIn;
using FWADriverLog::StepFailedWith;
using FWAScope::LockHeld;

namespace
{
constexpr int kBoxTypeKey = 0x13;
constexpr int kFirmwareVersionKey = 0x17;
constexpr UInt32 kStatusSpaceBytes = 4;
constexpr UInt32 kDataSpaceBytes = 256;
constexpr UInt32 kRWSpaceBytes = 256;
constexpr UInt16 kFWProviderRegisterSpaceHi = 0xFFFF;
const char kBlockWriterClass[] = "com_orvo_driver_FWA_FireWireBlockRW";
} // namespace

// ---- block writer

com_orvo_driver_FWA_FireWireBlockRW::com_orvo_driver_FWA_FireWireBlockRW() : fLock(IOLockAlloc()) {}

// Entries still queued are dropped unsent. Deletion happens from Dispose or, with a transfer in
// flight, from Completion.
com_orvo_driver_FWA_FireWireBlockRW::~com_orvo_driver_FWA_FireWireBlockRW()
{
    while (fHead)
        RemoveHead();
    if (fLock)
        IOLockFree(fLock);
}

bool com_orvo_driver_FWA_FireWireBlockRW::Open(IOFireWireNub* nub)
{
    Close();
    if (!fLock)
        return StepFailedIn(kBlockWriterClass, "open", "lock not allocated");
    LockHeld hold(fLock);
    // Stored without a retain, so the unit must outlive the writer's use of it; Close ends that
    // use.
    fNub = nub;
    return true;
}

// Stops further sends but cancels nothing: a transfer in flight still ends in Completion, which
// finds no unit and does not start another. Queued data stays until the destructor or a later
// send.
void com_orvo_driver_FWA_FireWireBlockRW::Close()
{
    if (!fLock)
        return;
    LockHeld hold(fLock);
    fNub = nullptr;
}

void com_orvo_driver_FWA_FireWireBlockRW::Dispose()
{
    Close();
    bool later = false;
    if (fLock)
    {
        LockHeld hold(fLock);
        // A transfer in flight carries this object as its refcon, so deletion is then left to
        // Completion. Reading fInFlight and setting fDisposed under one lock makes exactly one
        // side delete. The caller must not use the writer afterwards.
        later = fInFlight;
        fDisposed = true;
    }
    if (!later)
        delete this;
}

UInt32 com_orvo_driver_FWA_FireWireBlockRW::QueuedWrites() const
{
    UInt32 n = 0;
    LockHeld hold(fLock);
    // The count includes the write in flight, which stays at the head until its completion.
    for (AsyncWriteData* d = fHead; d; d = d->fNext)
        n++;
    return n;
}

void com_orvo_driver_FWA_FireWireBlockRW::FreeData(AsyncWriteData* d)
{
    if (d->fDescriptor)
    {
        // The descriptor describes fBytes, so it is finished with and released before the bytes
        // are freed.
        d->fDescriptor->complete();
        d->fDescriptor->release();
    }
    delete[] d->fBytes;
    delete d;
}

// Success means the data was queued, not that it reached the device. Transfers go out one at a
// time in call order, and a later bus failure is logged but not reported to the caller.
IOReturn com_orvo_driver_FWA_FireWireBlockRW::WriteBufferASync(UInt32 address, const void* bytes,
                                                               UInt32 length)
{
    if (!fLock || !fNub || !bytes || length == 0)
    {
        StepFailedIn(kBlockWriterClass, "block write", "%s (address 0x%08x, %u bytes)",
                     !fLock  ? "no lock"
                     : !fNub ? "writer closed"
                             : "no data",
                     unsigned(address), unsigned(length));
        return kIOReturnError;
    }
    auto* d = new AsyncWriteData;
    d->fAddress = address;
    d->fBytes = new UInt8[length];
    // The writer sends its own copy, so the caller may reuse its buffer as soon as this returns.
    std::memcpy(d->fBytes, bytes, length);
    d->fDescriptor = IOMemoryDescriptor::withAddress(d->fBytes, length, kIODirectionOut);
    if (!d->fDescriptor || d->fDescriptor->prepare() != kIOReturnSuccess)
    {
        FreeData(d);
        StepFailedIn(kBlockWriterClass, "block write",
                     "memory descriptor not prepared (address 0x%08x, %u bytes)", unsigned(address),
                     unsigned(length));
        return kIOReturnNoMemory;
    }

    bool start = false;
    {
        LockHeld hold(fLock);
        if (fTail)
            fTail->fNext = d;
        else
            fHead = d;
        fTail = d;
        // Whatever waits in the queue goes out as soon as nothing is in flight, so data left by a
        // write that could not be started is not stranded.
        start = !fInFlight;
        // Claimed under the same lock as the append, so of two simultaneous writers only one
        // starts the queue; the other's data is sent from Completion.
        if (start)
            fInFlight = true;
    }
    // Called after the lock is dropped, because WriteAsyncHead takes it itself.
    if (start)
        WriteAsyncHead();
    return kIOReturnSuccess;
}

// The caller must already have set fInFlight. That claim also keeps head valid outside the lock,
// since entries are removed only by the completion of the one transfer in flight or by the
// destructor.
void com_orvo_driver_FWA_FireWireBlockRW::WriteAsyncHead()
{
    AsyncWriteData* head = nullptr;
    IOFireWireNub* nub = nullptr;
    {
        LockHeld hold(fLock);
        head = fHead;
        nub = fNub;
    }

    IOFWWriteCommand* cmd = nullptr;
    if (head && nub)
        cmd = nub->createWriteCommand(FWAddress(kFWProviderRegisterSpaceHi, head->fAddress),
                                      head->fDescriptor, Completion, this, true);
    IOReturn r = kIOReturnNoMemory;
    if (cmd)
    {
        cmd->setFastRetryOnBusy(true);
        // Once this succeeds nothing here touches the object again: Completion may already have
        // run, released the command and even deleted the writer.
        r = cmd->submit(true);
        if (r == kIOReturnSuccess)
            return;
        cmd->release();
    }
    // Nothing is sent: the data stays queued for the next write.
    LockHeld hold(fLock);
    // Giving up the claim lets the next WriteBufferASync start again from the same head. With no
    // unit this is all that happens, without a log line.
    fInFlight = false;
    if (head && nub && !fFailing)
        StepFailedIn(kBlockWriterClass, "block write", "%s (address 0x%08x, IOReturn 0x%08x)",
                     cmd ? "not submitted" : "write command not created", unsigned(head->fAddress),
                     unsigned(r));
    if (head && nub)
        fFailing = true;
}

void com_orvo_driver_FWA_FireWireBlockRW::RemoveHead()
{
    AsyncWriteData* d = fHead;
    if (!d)
        return;
    fHead = d->fNext;
    // Without this, the next append would link onto the entry freed below.
    if (!fHead)
        fTail = nullptr;
    FreeData(d);
}

void com_orvo_driver_FWA_FireWireBlockRW::Completion(void* refcon, IOReturn status, IOFireWireNub*,
                                                     IOFWCommand* fwcmd)
{
    auto* self = static_cast<com_orvo_driver_FWA_FireWireBlockRW*>(refcon);
    if (fwcmd)
        fwcmd->release();
    // Held while the queue moves on, so an append sees either the transfer still in flight or the
    // finished state.
    LockHeld hold(self->fLock);
    if (self->fDisposed)
    {
        // The destructor frees this lock, so it must be let go first.
        hold.Unlock();
        delete self;
        return;
    }
    // A failed transfer is logged when writes start failing, not for each queued write after it.
    if (status != kIOReturnSuccess && !self->fFailing && self->fHead)
        StepFailedIn(kBlockWriterClass, "block write", "transfer to 0x%08x (IOReturn 0x%08x)",
                     unsigned(self->fHead->fAddress), unsigned(status));
    self->fFailing = status != kIOReturnSuccess;
    bool next = false;
    // The head leaves the queue whether its transfer succeeded or not; a failed block write is not
    // repeated.
    if (self->fNub && self->fHead)
    {
        self->RemoveHead();
        next = self->fHead != nullptr;
    }
    // With more data waiting fInFlight stays set, so a write arriving between the unlock and the
    // next send only joins the queue.
    if (!next)
        self->fInFlight = false;
    hold.Unlock();
    if (next)
        self->WriteAsyncHead();
}

// ---- channel and remote port

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_IsochChannel, IOFWIsochChannel)

com_orvo_driver_FWA_IsochChannel*
com_orvo_driver_FWA_IsochChannel::Create(IOFireWireController* controller, bool doIRM, UInt32 packetSize,
                                         IOFWSpeed preferredSpeed,
                                         FWIsochChannelForceStopNotificationProc stopProc, void* stopContext)
{
    auto* ch = new com_orvo_driver_FWA_IsochChannel;
    if (!ch->init(controller, doIRM, packetSize, preferredSpeed, stopProc, stopContext))
    {
        ch->release();
        return nullptr;
    }
    return ch;
}

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_RemoteIsochPort, IOFWIsochPort)

bool com_orvo_driver_FWA_RemoteIsochPort::init(com_orvo_driver_FWA_FWProvider* provider, bool isOutput)
{
    if (!provider)
        return FWADriverLog::StepFailed(this, "init", "no provider");
    if (!OSObject::init())
        return FWADriverLog::StepFailed(this, "init", "object base refused");
    fProvider = provider;
    fIsOutput = isOutput;
    return true;
}

IOReturn com_orvo_driver_FWA_RemoteIsochPort::getSupported(IOFWSpeed& maxSpeed, UInt64& chanSupported)
{
    maxSpeed = kFWSpeed800MBit;
    // The low 31 bits are set. The channel finally chosen comes back through allocatePort.
    chanSupported = 0x7FFFFFFF;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_RemoteIsochPort::allocatePort(IOFWSpeed speed, UInt32 chan)
{
    // The port keeps no channel itself; the provider stores the number for the control word.
    return fProvider->AllocateRemotePort(fIsOutput, speed, chan);
}

// ---- provider

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_FWProvider, com_orvo_driver_FWA_Provider)

com_orvo_driver_FWA_FWProvider* com_orvo_driver_FWA_FWProvider::fireWireProvider(IOFireWireNub* nub)
{
    auto* p = new com_orvo_driver_FWA_FWProvider;
    if (!p->init(nub))
    {
        p->release();
        return nullptr;
    }
    return p;
}

bool com_orvo_driver_FWA_FWProvider::init(IOFireWireNub* nub)
{
    if (!nub)
        return StepFailed(this, "init", "no FireWire unit");
    if (!OSObject::init())
        return StepFailed(this, "init", "object base refused");
    fNub = nub;
    return true;
}

bool com_orvo_driver_FWA_FWProvider::initWithNub(IOService* nub, IOService*)
{
    // A service that is not a FireWire unit becomes null here, and init refuses it.
    return init(OSDynamicCast(IOFireWireNub, nub));
}

void com_orvo_driver_FWA_FWProvider::free()
{
    // The streams go first, while the unit and the rest of the provider are still in place. Both
    // calls accept a provider that was never set up.
    StopIsoc();
    Stop();
    com_orvo_driver_FWA_Provider::free();
}

bool com_orvo_driver_FWA_FWProvider::GetConfigDirKeyValue(int key, UInt32& value)
{
    IOConfigDirectory* dir = nullptr;
    if (!fNub || fNub->getConfigDirectory(dir) != kIOReturnSuccess || !dir)
        return false;
    IOReturn r = dir->getKeyValue(key, value);
    // getConfigDirectory hands over a reference, which is given back whether or not the key was
    // found.
    dir->release();
    return r == kIOReturnSuccess;
}

bool com_orvo_driver_FWA_FWProvider::GetBoxType(UInt32& type)
{
    return GetConfigDirKeyValue(kBoxTypeKey, type);
}

bool com_orvo_driver_FWA_FWProvider::GetFirmwareVersion(UInt32& version)
{
    return GetConfigDirKeyValue(kFirmwareVersionKey, version);
}

UInt64 com_orvo_driver_FWA_FWProvider::GetGUID()
{
    return fNub ? fNub->getUniqueID() : 0;
}

UInt32 com_orvo_driver_FWA_FWProvider::GetLocalNodeID()
{
    UInt32 generation = 0;
    UInt16 node = 0, local = 0;
    if (fNub)
        fNub->getNodeIDGeneration(generation, node, local);
    // The low six bits of a node ID are the node's number on its bus, the upper ten the bus:
    // 0xFFC2 gives 2. Without a unit the answer is 0.
    return local & 0x3F;
}

// Finds pattern anywhere in text, raising only the text to upper case, so the pattern must be
// given in capitals: "LYNX" matches "SomeLynxLink". An empty pattern matches everything, even a
// null text.
bool com_orvo_driver_FWA_FWProvider::FindString(const char* text, const char* pattern)
{
    if (!pattern || !*pattern)
        return true;
    if (!text)
        return false;
    const size_t n = std::strlen(pattern);
    for (const char* t = text; *t; t++)
    {
        size_t i = 0;
        for (; i < n && t[i]; i++)
        {
            char c = t[i];
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
            if (c != pattern[i])
                break;
        }
        if (i == n)
            return true;
    }
    return false;
}

void com_orvo_driver_FWA_FWProvider::CheckLinkType()
{
    fLynx = false;
    IOFireWireController* control = fNub ? fNub->getController() : nullptr;
    IOFireWireLink* link = control ? control->getLink() : nullptr;
    if (!link)
        return;
    // Climbs from the link's own class to its base classes, and the first class with either name
    // decides. With no match, or no link, fLynx stays false.
    for (const OSMetaClass* m = link->getMetaClass(); m; m = m->getSuperClass())
    {
        if (FindString(m->getClassName(), "OHCI"))
            return;
        if (FindString(m->getClassName(), "LYNX"))
        {
            fLynx = true;
            return;
        }
    }
}

// A failure returns at once and leaves what was already made in the members; Stop takes it down.
bool com_orvo_driver_FWA_FWProvider::InitHardware()
{
    if (!fNub || !fNub->getController())
        return StepFailed(this, "InitHardware", fNub ? "unit has no bus controller" : "no FireWire unit");
    IOFireWireController* control = fNub->getController();
    fBusSpeed = UInt32(fNub->FWSpeed());
    fOutputChannelNumber = 0;
    fInputChannelNumber = 0;
    fBusWorkLoop = control->getWorkLoop();
    CheckLinkType();

    // Kept when InitHardware runs again, and stored only after its Init has succeeded.
    if (!fTimeConverter)
    {
        auto* converter = new FireWireTimeConverter;
        if (!converter->Init(control))
        {
            delete converter;
            return StepFailed(this, "InitHardware", "time converter not set up");
        }
        fTimeConverter = converter;
    }

    // The family picks the address and stores it in fStatusAddress, from which the device is later
    // told where to write. Writes reach the handler once the space is activated.
    fStatusSpace =
        fNub->createPseudoAddressSpace(&fStatusAddress, kStatusSpaceBytes, nullptr, StatusWriteHandler, this);
    if (!fStatusSpace)
        return StepFailed(this, "InitHardware", "status address space not created");
    if (IOReturn r = fStatusSpace->activate(); r != kIOReturnSuccess)
        return StepFailed(this, "InitHardware", "status address space not activated (IOReturn 0x%08x)",
                          unsigned(r));
    fDataSpace =
        fNub->createPseudoAddressSpace(&fDataAddress, kDataSpaceBytes, nullptr, DataWriteHandler, this);
    if (!fDataSpace)
        return StepFailed(this, "InitHardware", "data address space not created");
    if (IOReturn r = fDataSpace->activate(); r != kIOReturnSuccess)
        return StepFailed(this, "InitHardware", "data address space not activated (IOReturn 0x%08x)",
                          unsigned(r));

    UInt32 type = 0;
    // Box type 17 and above get the block writer and its address space, 16 and below do not. An
    // unreadable type counts as not having them, and is no failure.
    if (GetBoxType(type) && type > 16)
    {
        fBlockWriter = new com_orvo_driver_FWA_FireWireBlockRW;
        if (!fBlockWriter->Open(fNub))
            return StepFailed(this, "InitHardware", "block writer not opened (box type %u)", unsigned(type));
        fRWAddress = new com_orvo_driver_FWA_FireWireRWAddress;
        if (!fRWAddress->Open(fNub, kRWSpaceBytes, this, IgnoreWriteHandler))
            return StepFailed(this, "InitHardware", "read-write address space not opened (box type %u)",
                              unsigned(type));
        return true;
    }
    return true;
}

// May be called repeatedly, as each pointer is cleared once its object is gone.
void com_orvo_driver_FWA_FWProvider::Stop()
{
    if (fStatusSpace)
    {
        // Deactivated before the release, because the handlers get this provider as their refcon.
        fStatusSpace->deactivate();
        OSSafeReleaseNULL(fStatusSpace);
    }
    if (fDataSpace)
    {
        fDataSpace->deactivate();
        OSSafeReleaseNULL(fDataSpace);
    }
    if (fBlockWriter)
    {
        // Dispose instead of delete, as a block write may still be in flight and its completion
        // needs the object.
        fBlockWriter->Dispose();
        fBlockWriter = nullptr;
    }
    if (fRWAddress)
    {
        fRWAddress->Close();
        delete fRWAddress;
        fRWAddress = nullptr;
    }
}

com_orvo_driver_FWA_Command* com_orvo_driver_FWA_FWProvider::CreateReadQuadCommand(
    UInt32 address, com_orvo_driver_FWA_Command::CompletionProc completion, void* context)
{
    auto* cmd = new com_orvo_driver_FWA_FWReadQuad;
    // A failed Init may have made part of the command; the release runs its free, which cleans up.
    // On success the caller owns the reference.
    if (!cmd->Init(fNub, address, completion, context))
    {
        cmd->release();
        return nullptr;
    }
    return cmd;
}

com_orvo_driver_FWA_Command* com_orvo_driver_FWA_FWProvider::CreateWriteQuadCommand(
    UInt32 address, com_orvo_driver_FWA_Command::CompletionProc completion, void* context)
{
    auto* cmd = new com_orvo_driver_FWA_FWWriteQuad;
    if (!cmd->Init(fNub, address, completion, context))
    {
        cmd->release();
        return nullptr;
    }
    return cmd;
}

void com_orvo_driver_FWA_FWProvider::GetPseudoAddressSpaceAddress(UInt32& high, UInt32& low)
{
    // The upper half is the node ID, the lower half the top 16 bits of the address: node 2 with
    // addressHi 1 gives 0xFFC20001. The local node number can change with a bus reset, so it is
    // read at each call.
    high = UInt32(kFWLocalBusAddress | GetLocalNodeID()) << 16 | fStatusAddress.addressHi;
    low = fStatusAddress.addressLo;
}

void com_orvo_driver_FWA_FWProvider::GetPseudoAddressSpaceForDeviceToDriverComm(UInt32& high, UInt32& low)
{
    high = UInt32(kFWLocalBusAddress | GetLocalNodeID()) << 16 | fDataAddress.addressHi;
    low = fDataAddress.addressLo;
}

void com_orvo_driver_FWA_FWProvider::DoBlockWrite(UInt32 address, const void* bytes, UInt32 length)
{
    // On box types without a block writer the data is dropped silently, and a write that cannot be
    // queued is only logged.
    if (fBlockWriter)
        fBlockWriter->WriteBufferASync(address, bytes, length);
}

UInt32 com_orvo_driver_FWA_FWProvider::GetIsocControlWord(UInt32 bits)
{
    // Output channel 3, input channel 5 and bits 1 give 0x03050001. The bits must stay within the
    // low 16, or they run into the channel numbers.
    return fOutputChannelNumber << 24 | fInputChannelNumber << 16 | bits;
}

UInt32 com_orvo_driver_FWA_FWProvider::ComputeBandwidth(UInt32 quadletsPerFrame, UInt32 framesPerPacket,
                                                        OSObject*& controller, UInt32& speed)
{
    controller = fNub ? fNub->getController() : nullptr;
    speed = fBusSpeed;
    // Bytes per packet, with four quadlets added to the samples: 8 quadlets per frame and 8 frames
    // give (64 + 4) x 4 = 272.
    return (quadletsPerFrame * framesPerPacket + 4) * 4;
}

IOReturn com_orvo_driver_FWA_FWProvider::AllocateRemotePort(bool isOutput, IOFWSpeed speed, UInt32 channel)
{
    if (isOutput)
    {
        fOutputChannelNumber = channel;
        return kIOReturnSuccess;
    }
    // PrepareIsoc allocates the output channel before the input one, so both numbers are known
    // when the box is sent its configuration here. An error from the box fails the input channel's
    // allocation.
    fInputChannelNumber = channel;
    return fBox ? fBox->SendExtendedConfig(int(speed)) : kIOReturnSuccess;
}

// Builds each side in the order its parts depend on each other: program or buffer, local port,
// remote port, channel allocation. A failure leaves the finished parts in the members, where
// StopIsoc or the next prepare frees them.
IOReturn com_orvo_driver_FWA_FWProvider::PrepareIsoc(UInt32 interSampleTime, BufferInfo const& info,
                                                     UInt32 framesPerPacket, UInt32 packetsPerBuffer,
                                                     com_orvo_driver_FWA_Box* box)
{
    SetLockedUp(false);
    // A new stream has no skip under way.
    fSkipCount = 0;
    fSkipToggle = false;
    const UInt32 frames = framesPerPacket * packetsPerBuffer;
    // Kept as a reciprocal so PerFrame can multiply at each boundary: 8 frames in 32 packets give
    // 1/256. Zero frames would divide by zero, so the old value then stays.
    if (frames)
        fReciprocalFramesPerBuffer = FixedPoint64(1, 0) / FixedPoint64(SInt32(frames), 0);
    IOFireWireController* control = fNub ? fNub->getController() : nullptr;
    if (!control || !box)
        return StepFailedWith(this,
                              control ? "isochronous preparation (no box)"
                                      : "isochronous preparation (no bus controller)",
                              kIOReturnNoMemory);
    // The output program and the input ring are read under the device's lock (the MIDI output, the
    // clip and input paths): each is published under it once made, and taken away under it, the
    // lock not held while channels are allocated.
    com_orvo_driver_FWA_Device* device = box->GetDevice();
    IOLock* deviceLock = device ? device->GetDeviceLock() : nullptr;
    // A second prepare without a stop first frees the old streams (under the lock, as a stop of the
    // device does).
    if (fOutputProgram || fInputBuffer || fOutputChannel || fInputChannel)
    {
        FWAScope::LockHeld lock(deviceLock);
        StopIsoc();
    }

    // A LYNX link starts the transmit program on a cycle multiple of 16 at the lowest speed.
    const IOFWSpeed speed = fLynx ? kFWSpeed100MBit : IOFWSpeed(fBusSpeed);
    const UInt32 startEvent = fLynx ? 1 : 0;
    // 0xF000 covers the low four bits of the cycle count in a bus cycle time; they are all zero on
    // every 16th cycle.
    const UInt32 startMask = fLynx ? 0xF000 : 0;

    auto* program = new FireWireOutputProgram;
    IOReturn r =
        program->Init(SInt32(framesPerPacket), SInt32(packetsPerBuffer), SInt32(info.fOutputQuadletsPerFrame),
                      startMask, UInt8(GetLocalNodeID()), box->GetStreamClient(), box->GetBoxType());
    if (r != kIOReturnSuccess)
    {
        // Not yet stored in a member, so StopIsoc would not find it; it must be deleted here.
        delete program;
        return StepFailedWith(this, "isochronous preparation (output program)", r);
    }
    // The pace is set before the program is published, so a reader under the device's lock finds
    // it complete.
    program->SetInterSampleTime(interSampleTime);
    {
        FWAScope::LockHeld lock(deviceLock);
        fOutputProgram = program;
    }

    OSObject* controller = nullptr;
    UInt32 busSpeed = 0;
    const UInt32 outputBytes =
        ComputeBandwidth(info.fOutputQuadletsPerFrame, framesPerPacket, controller, busSpeed);
    fOutputChannel =
        com_orvo_driver_FWA_IsochChannel::Create(control, true, outputBytes, speed, nullptr, nullptr);
    if (!fOutputChannel)
        return StepFailedWith(this, "isochronous preparation (output channel)", kIOReturnNoMemory);

    DCLTaskInfoAux aux{};
    aux.version = 2;
    aux.u.v2.options = IOFWIsochPortOptions(4); // the family's "requires last context" option
    DCLTaskInfo task{};
    task.auxInfo = &aux;
    fOutputLocalPort =
        control->createLocalIsochPort(true, program->GetProgramStart(), &task, startEvent, 0, startMask);
    if (!fOutputLocalPort)
        return StepFailedWith(this, "isochronous preparation (output local port)", kIOReturnNoMemory);
    // The port is made from the program's start, so the program can learn of its port only
    // afterwards.
    program->SetProgramID(fOutputLocalPort);
    fOutputRemotePort = new com_orvo_driver_FWA_RemoteIsochPort;
    if (!fOutputRemotePort->init(this, true))
    {
        OSSafeReleaseNULL(fOutputRemotePort);
        return StepFailedWith(this, "isochronous preparation (output remote port)", kIOReturnNoMemory);
    }
    // The Mac talks and the box listens. Both ports must be attached before allocateChannel, which
    // settles speed and channel with them and reaches AllocateRemotePort through the remote one.
    if ((r = fOutputChannel->setTalker(fOutputLocalPort)) != kIOReturnSuccess ||
        (r = fOutputChannel->addListener(fOutputRemotePort)) != kIOReturnSuccess ||
        (r = fOutputChannel->allocateChannel()) != kIOReturnSuccess)
        return StepFailedWith(this, "isochronous preparation (output channel allocation)", r);

    UInt32 inputBytes = ComputeBandwidth(info.fInputQuadletsPerFrame, framesPerPacket, controller, busSpeed);
    // At 100 Mbit/s a total slightly over 1200 bytes is trimmed to fit by asking for less input
    // bandwidth: 624 out and 600 in make 1224, so the input asks for 576. Totals above 1249 stay
    // as they are, and the input buffer's own size is unaffected.
    if (speed == kFWSpeed100MBit && outputBytes + inputBytes > 1200 && outputBytes + inputBytes <= 1249)
        inputBytes = 1200 - outputBytes;
    fInputChannel =
        com_orvo_driver_FWA_IsochChannel::Create(control, true, inputBytes, speed, nullptr, nullptr);
    if (!fInputChannel)
        return StepFailedWith(this, "isochronous preparation (input channel)", kIOReturnNoMemory);

    // A model without a buffer class of its own uses the plain one.
    FireWireInputBuffer* input = box->NewFireWireInputBuffer();
    if (!input)
        input = new FireWireInputBuffer;
    // The third argument is worked out in whole numbers: 32 packets give 4096000 / 41895 = 97,
    // plus 1, so 98. The product fits 32 bits up to 33554 packets per buffer.
    r = input->Init(SInt32(framesPerPacket), SInt32(info.fInputQuadletsPerFrame),
                    SInt32(packetsPerBuffer * 128000 / 41895 + 1), SInt32(packetsPerBuffer));
    if (r != kIOReturnSuccess)
    {
        delete input;
        return StepFailedWith(this, "isochronous preparation (input buffer)", r);
    }
    fInputWatcher = box->NewInputBufferWatcher();
    if (!fInputWatcher)
        fInputWatcher = new InputBufferWatcher;
    // The watcher is ready before the buffer is published, so code that finds fInputBuffer under
    // the lock also finds its watcher.
    fInputWatcher->Init(input, box->GetStreamClient());
    {
        FWAScope::LockHeld lock(deviceLock);
        fInputBuffer = input;
    }

    // Receiving starts without a cycle condition, so the start event and mask are zero here even
    // on a LYNX link.
    fInputLocalPort = control->createLocalIsochPort(false, input->GetProgramStart(), &task, 0, 0, 0);
    if (!fInputLocalPort)
        return StepFailedWith(this, "isochronous preparation (input local port)", kIOReturnNoMemory);
    fInputRemotePort = new com_orvo_driver_FWA_RemoteIsochPort;
    if (!fInputRemotePort->init(this, false))
    {
        OSSafeReleaseNULL(fInputRemotePort);
        return StepFailedWith(this, "isochronous preparation (input remote port)", kIOReturnNoMemory);
    }
    // The roles are reversed for input: the box talks and the local port listens. This allocation
    // is the one that sends the box its configuration.
    if ((r = fInputChannel->setTalker(fInputRemotePort)) != kIOReturnSuccess ||
        (r = fInputChannel->addListener(fInputLocalPort)) != kIOReturnSuccess ||
        (r = fInputChannel->allocateChannel()) != kIOReturnSuccess)
        return StepFailedWith(this, "isochronous preparation (input channel allocation)", r);
    return r;
}

IOReturn com_orvo_driver_FWA_FWProvider::StartIsoc()
{
    // Reset before either channel runs, so conversions for the new stream do not build on the last
    // one.
    if (fTimeConverter)
        fTimeConverter->Reset();
    if (!fOutputChannel)
        return StepFailedWith(this, "isochronous start (output channel not prepared)", kIOReturnNoMemory);
    IOReturn r = fOutputChannel->start();
    if (r != kIOReturnSuccess)
        return StepFailedWith(this, "isochronous start (output channel)", r);
    // Recorded at once: if the input then fails to start, the output keeps running until StopIsoc,
    // which needs this flag to stop it.
    fOutputStarted = true;
    if (!fInputChannel)
        return StepFailedWith(this, "isochronous start (input channel not prepared)", kIOReturnNoMemory);
    r = fInputChannel->start();
    if (r != kIOReturnSuccess)
        return StepFailedWith(this, "isochronous start (input channel)", r);
    fInputStarted = true;
    return r;
}

void com_orvo_driver_FWA_FWProvider::StopStreamSide(IOFWIsochChannel*& channel, IOFWLocalIsochPort*& local,
                                                    com_orvo_driver_FWA_RemoteIsochPort*& remote,
                                                    bool& started)
{
    if (channel)
    {
        // A channel that was prepared but not started must not be stopped, yet its bus resources
        // still have to be given back.
        if (started)
            channel->stop();
        channel->releaseChannel();
    }
    // The channel goes before the ports attached to it. All three references are cleared in the
    // caller's members, so a second stop does nothing.
    OSSafeReleaseNULL(channel);
    OSSafeReleaseNULL(local);
    OSSafeReleaseNULL(remote);
    started = false;
}

// Does not take the device's lock itself; PrepareIsoc holds it round the call, because other paths
// read fOutputProgram and fInputBuffer under it.
void com_orvo_driver_FWA_FWProvider::StopIsoc()
{
    StopStreamSide(fOutputChannel, fOutputLocalPort, fOutputRemotePort, fOutputStarted);
    // Deleted only after its channel has stopped and its port is released, since the bus hardware
    // runs from the program's memory. The input buffer below follows the same order.
    delete fOutputProgram;
    fOutputProgram = nullptr;
    StopStreamSide(fInputChannel, fInputLocalPort, fInputRemotePort, fInputStarted);
    delete fInputBuffer;
    fInputBuffer = nullptr;
    delete fInputWatcher;
    fInputWatcher = nullptr;
    SetLockedUp(false);
}

// The limits are in bus cycles of 125 microseconds: 4 cycles are 500 microseconds, 3 cycles 375,
// and 1/50 of a cycle is 2.5.
const FixedPoint64 com_orvo_driver_FWA_FWProvider::kMinErrorToHardResync = FixedPoint64(4, 0);
const FixedPoint64 com_orvo_driver_FWA_FWProvider::kMaxErrorToSkip = FixedPoint64(3, 0);
const FixedPoint64 com_orvo_driver_FWA_FWProvider::kMinErrorToUnmute =
    FixedPoint64(1, 0) / FixedPoint64(50, 0);

bool com_orvo_driver_FWA_FWProvider::CheckOverflow(FixedPoint64 phaseError)
{
    // Asking also clears the box's overflow, so this is done once per boundary and the answer is
    // passed on to LockUpWhenSettled.
    const bool overflow = fBox && fBox->CheckAndClearOverflow(phaseError);
    if (overflow && fLockedUp)
        SetLockedUp(false);
    return overflow;
}

void com_orvo_driver_FWA_FWProvider::LockUpWhenSettled(bool overflow, FixedPoint64 magnitude)
{
    // Acts only on the way to being settled, when the error is under 1/50 cycle. If an overflow
    // was reported at this same boundary the box stays muted and gets KillQLWrap instead; locking
    // up waits for a later, clean boundary.
    if (!fLockedUp && magnitude < kMinErrorToUnmute)
    {
        if (overflow)
        {
            if (fBox)
                fBox->KillQLWrap();
        }
        else
        {
            SetLockedUp(true);
            if (fBox)
                fBox->Mute(false);
        }
    }
}

// Sets the output's pace for the next buffer from the input's measured pace and the phase error at
// this boundary.
void com_orvo_driver_FWA_FWProvider::SlaveOutputToInput(UInt32 interSampleTime, FixedPoint64 phaseError)
{
    if (!fOutputProgram)
        return;
    const bool overflow = CheckOverflow(phaseError);

    FixedPoint64 magnitude = phaseError < FixedPoint64() ? -phaseError : phaseError;
    if (magnitude > kMinErrorToHardResync)
    {
        // The ring moves by the whole packets of the error; the rest, under half a packet, is
        // steered out below like any error, so the output is in phase two boundaries later.
        if (!ResyncInputToPhase(interSampleTime, phaseError))
        {
            // Without a usable FireWire ring the error cannot be split into packets, so the buffer
            // is resynchronised outright and the output simply takes the input's pace.
            HardResyncInputBuffer();
            fOutputProgram->SetInterSampleTime(interSampleTime);
            return;
        }
        // ResyncInputToPhase has reduced phaseError to the remainder, so its size is taken again
        // for the settling test.
        magnitude = phaseError < FixedPoint64() ? -phaseError : phaseError;
    }

    const SInt64 d = PerFrame(phaseError);
    const SInt64 a = interSampleTime;
    // Locked up, a quarter of the error is corrected per buffer. Before that the whole error is,
    // and the last deviation is mirrored. With a = 1000, a current pace of 1010 and d = 40, the
    // results are 1010 locked and 2000 - 1010 + 40 = 1030 unlocked. Signed 64-bit values let a
    // negative d be clamped to 0 instead of wrapping.
    SInt64 t = fLockedUp ? a + d / 4 : 2 * a - SInt64(fOutputProgram->GetInterSampleTime()) + d;
    if (t < 0)
        t = 0;
    else if (t > SInt64(0xFFFFFFFF))
        t = 0xFFFFFFFF;
    fOutputProgram->SetInterSampleTime(UInt32(t));

    LockUpWhenSettled(overflow, magnitude);
}

SInt64 com_orvo_driver_FWA_FWProvider::PerFrame(FixedPoint64 phaseError) const
{
    // Spreads an error in cycles over the frames of one buffer, in inter-sample time units
    // (1/65536 of a bus tick, 3072 ticks to a cycle). Half a cycle over 256 frames is 0.5 x
    // 201326592 / 256 = 393216, or 6 ticks per frame.
    const FixedPoint64 perFrame =
        phaseError * fReciprocalFramesPerBuffer * FixedPoint64(SInt32(kFWCycleOffsetTicks * 65536), 0);
    // Divided, not shifted, so negative errors also round towards zero and both directions are
    // treated alike.
    return SInt32(perFrame.GetRaw() / (SInt64(1) << 32));
}

void com_orvo_driver_FWA_FWProvider::AlignBeforeFirstBoundary(UInt32 interSampleTime, FixedPoint64 phaseError)
{
    auto* program = dynamic_cast<FireWireOutputProgram*>(fOutputProgram);
    // The resync comes last in the test, because it moves the ring; it must not happen when the
    // program is missing or already settled. On success phaseError holds just the remainder used
    // below.
    if (!program || fLockedUp || !ResyncInputToPhase(interSampleTime, phaseError))
        return;
    // The first buffer's end is fixed; the second one's end moves by the remainder.
    const SInt64 t = std::clamp<SInt64>(SInt64(interSampleTime) + PerFrame(phaseError), 0, 0xFFFFFFFF);
    program->RepaceQueuedBuffer(UInt32(t));
}

bool com_orvo_driver_FWA_FWProvider::FirstBufferStart(CycleTime& start)
{
    auto* program = dynamic_cast<FireWireOutputProgram*>(fOutputProgram);
    // Once locked up the first buffer is long past, so there is no start to align to and start is
    // left untouched.
    if (!program || fLockedUp)
        return false;
    start = program->GetStartTime();
    return true;
}

bool com_orvo_driver_FWA_FWProvider::AlignBeforeFirstBuffer(UInt32 interSampleTime, FixedPoint64 phaseError)
{
    auto* program = dynamic_cast<FireWireOutputProgram*>(fOutputProgram);
    if (!program || fLockedUp || !ResyncInputToPhase(interSampleTime, phaseError))
        return false;
    // The first buffer's start is fixed: its end moves by the remainder from where the pace it was
    // built at puts it. The second one follows at the input's pace.
    const SInt64 first =
        std::clamp<SInt64>(SInt64(program->GetInterSampleTime()) + PerFrame(phaseError), 0, 0xFFFFFFFF);
    return program->RepaceFromStart(UInt32(first), interSampleTime);
}

void com_orvo_driver_FWA_FWProvider::PrepareFirstLook()
{
    // Does nothing when there is no input buffer or it is not a FireWire ring.
    if (auto* ring = dynamic_cast<FireWireInputBuffer*>(fInputBuffer))
        ring->MeasureFromFirstPacket();
}

// Moves the input ring by the nearest whole number of packets and leaves the remainder in
// phaseError. On false neither the ring nor phaseError has changed.
bool com_orvo_driver_FWA_FWProvider::ResyncInputToPhase(UInt32 interSampleTime, FixedPoint64& phaseError)
{
    auto* ring = dynamic_cast<FireWireInputBuffer*>(fInputBuffer);
    // These checks also keep packet above zero, which the division below needs.
    if (!ring || ring->GetFramesPerPacket() <= 0 || interSampleTime == 0)
        return false;
    // One packet lasts F x ist / (3072 x 65536) cycles: in 32.32, F x ist x 65536 / 3072.
    const SInt64 packet =
        SInt64(UInt64(interSampleTime) * 65536ull / 3072ull) * SInt64(ring->GetFramesPerPacket());
    const SInt64 error = phaseError.GetRaw();
    // Rounds to the nearest packet, halves away from zero, equally for both signs. With 8 frames
    // at an inter-sample time of 33554432 a packet lasts 1.333 cycles; an error of 5 cycles gives
    // 4 packets and leaves 5 - 5.333 = -0.333 cycles.
    const SInt64 packets = error >= 0 ? (error + packet / 2) / packet : -((-error + packet / 2) / packet);
    const SInt64 slots = ring->GetDataPacketSlots();
    if (slots <= 0)
        return false;
    // Full turns of the ring change nothing, so only the part within one turn is passed on, with
    // its sign.
    ring->HardResyncBy(SInt32(packets % slots));
    phaseError = FixedPoint64::FromRaw(error - packets * packet);
    return true;
}

// Follows an outside clock, so the pace comes from the reference and phase is corrected by
// skipping samples. Answers 1 at boundaries that report skipping, otherwise 0.
SInt32 com_orvo_driver_FWA_FWProvider::SlaveOutputToExternalReference(UInt32 interSampleTime,
                                                                      FixedPoint64 phaseError)
{
    if (!fOutputProgram)
        return 0;
    const bool overflow = CheckOverflow(phaseError);

    // Towards the target: gently on the newer PLL, at once otherwise.
    const SInt64 current = SInt64(fOutputProgram->GetInterSampleTime());
    const SInt64 target = SInt64(interSampleTime);
    SInt64 next = target;
    if (fBox && fBox->DeviceHasNewPLL())
        next = current - ((current - target) >> (fLockedUp ? 6 : 3));
    fOutputProgram->SetInterSampleTime(UInt32(std::clamp<SInt64>(next, 0, 0xFFFFFFFF)));

    const FixedPoint64 magnitude = phaseError < FixedPoint64() ? -phaseError : phaseError;
    if (magnitude > kMaxErrorToSkip)
    {
        HardResyncInputBuffer();
        // The resync replaces whatever correction the skip was making, so its remaining reports
        // are cancelled.
        fSkipCount = 0;
        return 0;
    }
    // Samples being skipped: every other boundary reports it until the count runs out.
    if (fSkipCount > 0)
    {
        // While the count runs no new error is measured, giving the last skip time to show. For n
        // = 2 the count starts at 3, and with the toggle clear the answers, the first call
        // included, are 1, 1, 0, 1, 0, 0.
        if (fSkipToggle)
        {
            fSkipToggle = false;
            return 0;
        }
        --fSkipCount;
        fSkipToggle = true;
        return fSkipCount > 0 ? 1 : 0;
    }
    // Cycles per sample, in 32.32: a sample lasts a fraction of a cycle at every rate.
    const FixedPoint64 perSample =
        FixedPoint64::FromRaw((SInt64(interSampleTime) << 32) / SInt64(kFWCycleOffsetTicks * 65536));
    if (perSample != FixedPoint64())
    {
        // The phase error in samples, rounded half away from the output's side.
        const FixedPoint64 samples = phaseError / perSample;
        // Samples can be skipped but not added, so the sign decides the remedy. At 1/6 cycle per
        // sample, an error of -1/2 cycle gives n = 3 and a skip; +1/2 cycle gives n = -3 and a
        // resync. Under about half a sample n is 0, and settling is tested.
        const SInt32 n = -samples.GetIntegerPart() - (samples.GetFraction() >= 0x80000000u ? 1 : 0);
        if (n < 0)
        {
            HardResyncInputBuffer();
            return 0;
        }
        if (n > 0)
        {
            if (auto* program = dynamic_cast<FireWireOutputProgram*>(fOutputProgram))
                program->SkipSamples(n);
            // One more than the samples skipped, as each count is used up before it is reported.
            fSkipCount = n + 1;
            return 1;
        }
    }
    LockUpWhenSettled(overflow, magnitude);
    return 0;
}

UInt32 com_orvo_driver_FWA_FWProvider::StatusWriteHandler(void* refcon, UInt16 nodeID, IOFWSpeed&, FWAddress,
                                                          UInt32 len, const void* buf, IOFWRequestRefCon)
{
    auto* self = static_cast<com_orvo_driver_FWA_FWProvider*>(refcon);
    // Only the interface itself may report its status.
    if (!com_orvo_driver_FWA_FireWireRWAddress::IsFromNub(self->fNub, nodeID))
        return kFWResponseAddressError;
    // Only a whole quadlet is taken as a status. Other lengths, or a write before a box is
    // attached, are still answered as complete but go nowhere.
    if (len == 4 && buf && self->fBox)
    {
        UInt32 q;
        // Copied out, because buf need not be aligned for a UInt32; the value is then turned from
        // bus to host order.
        std::memcpy(&q, buf, 4);
        self->fBox->WriteCallback(OSSwapBigToHostInt32(q));
    }
    return kFWResponseComplete;
}

UInt32 com_orvo_driver_FWA_FWProvider::DataWriteHandler(void* refcon, UInt16 nodeID, IOFWSpeed&, FWAddress,
                                                        UInt32 len, const void* buf, IOFWRequestRefCon)
{
    auto* self = static_cast<com_orvo_driver_FWA_FWProvider*>(refcon);
    if (!com_orvo_driver_FWA_FireWireRWAddress::IsFromNub(self->fNub, nodeID))
        return kFWResponseAddressError;
    // The bytes are handed on in bus order with their length; any conversion is left to the box.
    if (buf && self->fBox)
        self->fBox->UpdateVardexFromDevice(static_cast<const UInt8*>(buf), len);
    return kFWResponseComplete;
}

UInt32 com_orvo_driver_FWA_FWProvider::IgnoreWriteHandler(void*, UInt16, IOFWSpeed&, FWAddress, UInt32,
                                                          const void*, IOFWRequestRefCon)
{
    // Handler for the read-write space: written data is ignored, but the sender still gets a
    // normal completion.
    return kFWResponseComplete;
}
