/*
 * Drives isochronous FireWire transfers through IOFireWireLib, and gives the unit an address range
 * in this computer that it can read and write. The device is initialised first, because the
 * channel, the ports and the DCL program take their interfaces from it; the program's pool has to
 * exist before the local port is made from it. A channel then moves through ports set, prepared
 * and running, and back, telling the program of each step. The read, write, bus reset and DCL
 * callbacks take the process-wide mutex, and those of the device then take its remove-lock, which
 * Teardown uses to shut them out. Failures are thrown as numbers, except where a method returns a
 * bool or an IOReturn.
 */
#include "firewire/OrvoFWIsoc.h"

#include <cstring>

#include "UI/Mutex.h"

namespace orvofw
{
namespace
{
constexpr uint32_t kAddressSpaceQueueBytes = 8192;
// Offsets and cycles wrap at these decimal limits and not at the ends of their bit fields, so
// cycle times cannot be added or subtracted as plain integers.
constexpr uint32_t kCycleOffsetsPerCycle = 3072;
constexpr uint32_t kCyclesPerSecond = 8000;

[[noreturn]] void ThrowParam()
{
    // This throws an int, while Check throws a long. A handler for one type does not catch the
    // other.
    throw -50;
}

void Check(IOReturn result)
{
    if (result != kIOReturnSuccess)
        throw static_cast<long>(result);
}

// One use of a device's remove-lock for a scope; taken() is false once teardown has begun.
class RemoveLockUse
{
public:
    // The result of Lock is kept so that Unlock is called just for a use that was really granted.
    explicit RemoveLockUse(Zorbine::RemoveLock& lock) : fLock(lock), fTaken(lock.Lock()) {}
    ~RemoveLockUse()
    {
        if (fTaken)
            fLock.Unlock();
    }
    RemoveLockUse(const RemoveLockUse&) = delete;
    RemoveLockUse& operator=(const RemoveLockUse&) = delete;
    bool taken() const { return fTaken; }
    // Ends the use before the scope does. Clearing fTaken keeps the destructor from unlocking a
    // second time.
    void release()
    {
        if (fTaken)
            fLock.Unlock();
        fTaken = false;
    }

private:
    Zorbine::RemoveLock& fLock;
    bool fTaken;
};

// Gives the process-wide mutex up completely for a scope and takes it back at the same depth: the
// library waits there for callbacks that take it.
class GlobalMutexGivenUp
{
public:
    GlobalMutexGivenUp()
    {
        // The mutex can be held several times over by one thread, so it is unlocked until the
        // thread no longer owns it, and the count is kept.
        while (Zorbine::GlobalMutex::IsLockedByCurrentThread())
        {
            Zorbine::GlobalMutex::Unlock();
            ++fDepth;
        }
    }
    ~GlobalMutexGivenUp()
    {
        // Locks as often as the constructor unlocked; a thread that did not hold the mutex has a
        // depth of 0 and takes nothing.
        for (int i = 0; i < fDepth; ++i)
            Zorbine::GlobalMutex::Lock("IsocDevice::Teardown");
    }
    GlobalMutexGivenUp(const GlobalMutexGivenUp&) = delete;
    GlobalMutexGivenUp& operator=(const GlobalMutexGivenUp&) = delete;

private:
    int fDepth = 0;
};

void AddNumberToDictionary(CFMutableDictionaryRef dictionary, const char* key, int32_t value)
{
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
    // The dictionary keeps its own references to key and value, so both are released below whether
    // or not they were stored. The tests for null are needed because CFRelease does not accept it.
    if (name && number)
        CFDictionarySetValue(dictionary, name, number);
    if (number)
        CFRelease(number);
    if (name)
        CFRelease(name);
}

// The index of the lowest set bit; the value is not 0.
uint32_t LowestSetBit(uint32_t value)
{
    uint32_t i = 0;
    // The loop ends only at a set bit, which is why the channel reservation tests for 0 first. For
    // 0x50 the result is 4.
    while (!(value & (1u << i)))
        ++i;
    return i;
}
} // namespace

// ---- channel numbers and cycle times ----

uint64_t ChannelNumber::GetBitmask64() const
{
    // Channel 0 is the topmost bit and channel 63 the lowest, the order of the bus's channel
    // registers. A number of 64 or more gives an empty mask instead of a shift by a negative
    // count.
    return channel < 64 ? (uint64_t{1} << (63 - channel)) : 0;
}

uint32_t ChannelNumber::GetBitmask32(bool high) const
{
    const uint64_t mask = GetBitmask64();
    // The high half stands for channels 0 to 31, the low half for 32 to 63. Channel 33 is bit 30
    // of the low half, 0x40000000, and gives 0 for the high half.
    return high ? static_cast<uint32_t>(mask >> 32) : static_cast<uint32_t>(mask);
}

uint32_t SubTimestamp(uint32_t a, uint32_t b)
{
    // The fields are signed here so that a borrow shows as a negative number. Seconds have three
    // bits, so the difference is taken modulo 8 seconds. From 0 s, cycle 0, offset 0 subtract 7 s,
    // cycle 7999, offset 3071: the offset becomes 1 with a borrow, the cycles 0 with a borrow and
    // the seconds 0, so the two times are one offset apart.
    int32_t seconds = static_cast<int32_t>((a >> 25) & 7) - static_cast<int32_t>((b >> 25) & 7);
    int32_t cycles = static_cast<int32_t>((a >> 12) & 0x1FFF) - static_cast<int32_t>((b >> 12) & 0x1FFF);
    int32_t offset = static_cast<int32_t>(a & 0xFFF) - static_cast<int32_t>(b & 0xFFF);
    if (offset < 0)
    {
        offset += kCycleOffsetsPerCycle;
        --cycles;
    }
    if (cycles < 0)
    {
        cycles += kCyclesPerSecond;
        --seconds;
    }
    if (seconds < 0)
        seconds += 8;
    return MakeCycleTime(static_cast<uint32_t>(seconds), static_cast<uint32_t>(cycles),
                         static_cast<uint32_t>(offset));
}

uint32_t AddTimestamp(uint32_t a, uint32_t b)
{
    // Both times must have their fields in range; each sum then passes its limit at most once and
    // one subtraction is enough. Offsets 3000 and 100 give 28 and carry one cycle; cycle 7999 plus
    // that carry gives 0 and one more second, and second 7 then wraps to 0.
    uint32_t seconds = ((a >> 25) & 7) + ((b >> 25) & 7);
    uint32_t cycles = ((a >> 12) & 0x1FFF) + ((b >> 12) & 0x1FFF);
    uint32_t offset = (a & 0xFFF) + (b & 0xFFF);
    if (offset >= kCycleOffsetsPerCycle)
    {
        offset -= kCycleOffsetsPerCycle;
        ++cycles;
    }
    if (cycles >= kCyclesPerSecond)
    {
        cycles -= kCyclesPerSecond;
        ++seconds;
    }
    return MakeCycleTime(seconds % 8, cycles, offset);
}

io_service_t FindFireWireUnit(uint32_t specId, uint32_t softwareVersion)
{
    mach_port_t master = 0;
    const kern_return_t result = IOMasterPort(MACH_PORT_NULL, &master);
    if (result != KERN_SUCCESS)
        throw static_cast<long>(result);
    CFMutableDictionaryRef matching = IOServiceMatching("IOFireWireUnit");
    if (!matching)
        return 0;
    AddNumberToDictionary(matching, "Unit_Spec_ID", static_cast<int32_t>(specId));
    AddNumberToDictionary(matching, "Unit_SW_Version", static_cast<int32_t>(softwareVersion));
    // The same numbers as registry properties to match, for a registry whose units do not match
    // these keys themselves: without them any unit would answer.
    CFMutableDictionaryRef properties = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (properties)
    {
        AddNumberToDictionary(properties, "Unit_Spec_ID", static_cast<int32_t>(specId));
        AddNumberToDictionary(properties, "Unit_SW_Version", static_cast<int32_t>(softwareVersion));
        // The matching dictionary holds its own reference to the properties, so the one made here
        // can be released straight away.
        CFDictionarySetValue(matching, CFSTR("IOPropertyMatch"), properties);
        CFRelease(properties);
    }
    // This call uses up the reference to the matching dictionary, so it is not released here. The
    // service found belongs to the caller, who has to release it; 0 means that no unit matched.
    return IOServiceGetMatchingService(master, matching);
}

// ---- the device ----

IsocDevice::IsocDevice()
    : fThread(std::make_unique<Zorbine::Thread>(nullptr, Zorbine::Thread::kThreadPriorityRealTime)),
      fDriverAddress(0xDEAD, 0xCAFEBABE, 0)
{
    // Makes the lock ready for use, since the first thing Init does is take a use of it.
    fRemoveLock.Reset();
}

// Closing the device and releasing the address space and the unit is the work of Teardown, which
// therefore has to run before the object is destroyed.
IsocDevice::~IsocDevice() = default;

CFRunLoopRef IsocDevice::GetRunLoop() const
{
    return fThread ? fThread->GetRunLoop() : nullptr;
}

void IsocDevice::Init(io_service_t unit, uint32_t bufferSize)
{
    RemoveLockUse use(fRemoveLock);
    try
    {
        CFRunLoopRef runLoop = GetRunLoop();
        if (!runLoop)
            ThrowParam();
        // The unit is remembered only if the extra reference was obtained, so Teardown gives back
        // no reference that is not its own.
        if (IOObjectRetain(unit) == KERN_SUCCESS)
            fUnit = unit;
        Check(IOFireWireLibCreateDeviceInterface(unit, &fDevice));
        Check(fDevice->Open());
        // Kept apart from fDevice because an interface can exist whose Open failed; Teardown must
        // then release it without closing it.
        fOpened = true;
        Check(fDevice->AddCallbackDispatcherToRunLoop(runLoop));
        // The bus reset handlers receive only the device interface and find their way back to this
        // object through this value.
        fDevice->SetRefCon(this);

        // The buffer starts out as zeros and is the backing store of the address space, so it must
        // live as long as that does.
        fBuffer.reset(new uint8_t[bufferSize]());
        fBufferSize = bufferSize;
        fAddressSpace =
            fDevice->CreatePseudoAddressSpace(bufferSize, this, kAddressSpaceQueueBytes, fBuffer.get(), 0);
        if (!fAddressSpace)
            ThrowParam();
        // The base address has to be known before notification is turned on, because the packet
        // handlers check each address against it.
        ReadDriverAddressAndNode();
        fAddressSpace->SetWriteHandler(PacketWriteHandler);
        fAddressSpace->SetSkippedPacketHandler(SkippedPacketHandler);
        fAddressSpace->SetReadHandler(PacketReadHandler);
        // Turned on after the handlers are in place, so that no packet arrives without one.
        fAddressSpace->TurnOnNotification();

        fDevice->SetBusResetHandler(BeginBusReset);
        fDevice->SetBusResetDoneHandler(BusResetDoneHandler);
        fDevice->TurnOnNotification();
        Check(fDevice->AddIsochCallbackDispatcherToRunLoop(runLoop));
    }
    catch (...)
    {
        // Nothing half made stays behind: the owner reports the hardware as not acquired.
        use.release();
        // Init's own use of the remove-lock had to end before this call, or WaitToRemove would
        // wait for it for ever. The error then goes on to the caller with the object back in its
        // empty state.
        Teardown();
        throw;
    }
}

void IsocDevice::Teardown()
{
    // From here new uses are refused, and the call returns when the running ones have ended. The
    // handlers take the mutex before their use, so an owner that holds the mutex does not wait
    // here for a handler that is itself waiting for it.
    fRemoveLock.WaitToRemove();
    {
        // A callback that came in before notification went off may be waiting for the process-wide
        // mutex, which the owner may hold here: it is given up while the library waits for such
        // callbacks to end (they find the remove-lock refused and touch nothing). Once notification
        // is off no callback of the space or the bus resets runs any more.
        GlobalMutexGivenUp givenUp;
        if (fAddressSpace)
            fAddressSpace->TurnOffNotification();
        if (fDevice && fOpened)
            fDevice->TurnOffNotification();
    }
    // The address space goes before the device that made it and before the buffer that it works
    // on.
    if (fAddressSpace)
        fAddressSpace->Release();
    if (fDevice)
    {
        if (fOpened)
        {
            fDevice->Close();
            fDevice->RemoveIsochCallbackDispatcherFromRunLoop();
            fDevice->RemoveCallbackDispatcherFromRunLoop();
        }
        fDevice->Release();
    }
    if (fUnit)
        IOObjectRelease(fUnit);
    // Cleared so that a second Teardown finds nothing to release and the queries that need a
    // device throw instead of using a released one.
    fAddressSpace = nullptr;
    fDevice = nullptr;
    fUnit = 0;
    fBuffer.reset();
    fBufferSize = 0;
    fOpened = false;
    // Opens the lock again, so that Init can be called anew on the same object.
    fRemoveLock.Reset();
}

IOFWSpeedCode IsocDevice::GetSpeed()
{
    if (!fDevice)
        ThrowParam();
    uint32_t generation = 0;
    // A speed belongs to one bus generation. If the bus is reset between the two calls the second
    // fails, and the failure is thrown.
    Check(fDevice->GetBusGeneration(&generation));
    IOFWSpeedCode speed = 0;
    Check(fDevice->GetSpeedToNode(generation, &speed));
    return speed;
}

uint32_t IsocDevice::GetCycleTime()
{
    if (!fDevice)
        ThrowParam();
    uint32_t cycleTime = 0;
    // The register has seven bits of seconds, of which SubTimestamp and AddTimestamp look at the
    // lowest three.
    Check(fDevice->GetCycleTime(&cycleTime));
    return cycleTime;
}

void IsocDevice::ReadDriverAddressAndNode()
{
    if (!fAddressSpace || !fDevice)
        return;
    fAddressSpace->GetFWAddress(&fDriverAddress);
    uint32_t generation = 0;
    Check(fDevice->GetBusGeneration(&generation));
    uint16_t node = 0;
    Check(fDevice->GetLocalNodeIDWithGeneration(generation, &node));
    // Set after GetFWAddress, which fills in the whole address structure and would overwrite it.
    fDriverAddress.nodeID = node;
}

bool IsocDevice::IsValidDriverAddressRange(uint32_t address, uint32_t length) const
{
    // Three checks, none of which can wrap: the range starts inside the space, it is no longer
    // than the buffer, and it ends inside it.
    if (!fBuffer || length == 0)
        return false;
    if (address < fDriverAddress.addressLo)
        return false;
    if (length > fBufferSize)
        return false;
    // With a 256 byte buffer and a length of 16, the last offset that passes is 240. Adding the
    // length to the address instead could pass 2^32 and come out small.
    return address - fDriverAddress.addressLo <= fBufferSize - length;
}

uint8_t* IsocDevice::DriverAddressToBufferPtr(uint32_t address) const
{
    // Makes no check of its own: IsValidDriverAddressRange has to have accepted the range first.
    // An address below the base would wrap to a huge offset.
    return fBuffer.get() + DriverAddressToByteOffset(address);
}

uint32_t IsocDevice::DriverAddressToByteOffset(uint32_t address) const
{
    return address - fDriverAddress.addressLo;
}

void IsocDevice::BeginBusReset(IOFireWireLibDeviceRef device, FWClientCommandID commandID)
{
    Zorbine::GlobalMutexLocker locker("BeginBusReset");
    auto* self = device ? static_cast<IsocDevice*>(device->GetRefCon()) : nullptr;
    if (!self)
        return;
    RemoveLockUse use(self->fRemoveLock);
    if (!use.taken())
        return;
    // The library waits for this answer to its notice of the reset, so it is given although there
    // is nothing to prepare.
    device->ClientCommandIsComplete(commandID, kIOReturnSuccess);
}

void IsocDevice::BusResetDoneHandler(IOFireWireLibDeviceRef device, FWClientCommandID commandID)
{
    Zorbine::GlobalMutexLocker locker("BusResetDoneHandler");
    auto* self = device ? static_cast<IsocDevice*>(device->GetRefCon()) : nullptr;
    if (!self)
        return;
    RemoveLockUse use(self->fRemoveLock);
    if (!use.taken())
        return;
    // An exception must not run back into the library that called, and the command has to be
    // completed even when the address could not be read anew.
    try
    {
        // The computer's node id changes with a bus reset.
        self->ReadDriverAddressAndNode();
    }
    catch (...)
    {
    }
    device->ClientCommandIsComplete(commandID, kIOReturnSuccess);
}

void IsocDevice::PacketReadHandler(IOFireWireLibPseudoAddressSpaceRef space, FWClientCommandID commandID,
                                   uint32_t length, uint32_t, uint16_t sourceNodeID, uint32_t,
                                   uint32_t addressLo, void* refcon)
{
    Zorbine::GlobalMutexLocker locker("PacketReadHandler");
    auto* self = static_cast<IsocDevice*>(refcon);
    if (!self)
        return;
    RemoveLockUse use(self->fRemoveLock);
    if (!use.taken())
        return;
    // ReadAddress hears only of ranges inside the buffer. The command is completed as a success in
    // either case.
    if (self->IsValidDriverAddressRange(addressLo, length))
        self->ReadAddress(sourceNodeID, addressLo, length);
    space->ClientCommandIsComplete(commandID, kIOReturnSuccess);
}

uint32_t IsocDevice::PacketWriteHandler(IOFireWireLibPseudoAddressSpaceRef space, FWClientCommandID commandID,
                                        uint32_t length, void* data, uint16_t sourceNodeID, uint32_t,
                                        uint32_t addressLo, void* refcon)
{
    Zorbine::GlobalMutexLocker locker("PacketWriteHandler");
    auto* self = static_cast<IsocDevice*>(refcon);
    if (!self)
        return 0;
    RemoveLockUse use(self->fRemoveLock);
    if (!use.taken())
        return 0;
    if (data && self->IsValidDriverAddressRange(addressLo, length))
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // WriteAddress sees the packet before it is stored, so during the call the buffer still
        // holds the old bytes. Its result decides whether the new ones are copied in.
        if (self->WriteAddress(sourceNodeID, addressLo, bytes, length))
            std::memcpy(self->DriverAddressToBufferPtr(addressLo), bytes, length);
    }
    space->ClientCommandIsComplete(commandID, kIOReturnSuccess);
    return 0;
}

void IsocDevice::SkippedPacketHandler(IOFireWireLibPseudoAddressSpaceRef space, FWClientCommandID commandID,
                                      uint32_t)
{
    // Touches no IsocDevice, so it needs neither the mutex nor the remove-lock.
    if (space)
        space->ClientCommandIsComplete(commandID, kIOReturnSuccess);
}

// ---- the channel reservation ----

IsocDevice::WithAllocatedIsocChannel::WithAllocatedIsocChannel(IOFireWireLibDeviceRef device)
    : fDevice(device), fRegister(kCSRRegisterSpaceBaseAddressHi, kCSRChannelsAvailable31_0, 0)
{
    // Reserves a channel at the bus's isochronous resource manager. The generation read here goes
    // with each later transaction, so a bus reset makes them fail instead of reaching a node whose
    // number has changed. Failures are not thrown; they leave fAllocated unset.
    if (!fDevice || fDevice->GetBusGeneration(&fGeneration) != kIOReturnSuccess ||
        fDevice->GetIRMNodeID(fGeneration, &fIRMNodeID) != kIOReturnSuccess)
        return;
    fRegister.nodeID = fIRMNodeID;
    for (;;)
    {
        // Set on each pass, because the pass before may have moved on to the second register.
        fRegister.addressLo = kCSRChannelsAvailable31_0;
        uint32_t value = 0;
        if (fDevice->ReadQuadlet(0, &fRegister, &value, true, fGeneration) != kIOReturnSuccess)
            return;
        uint32_t base = 0;
        // A set bit means a free channel. With none left among 0 to 31 the other register is
        // tried, and if that is 0 too the bus has no channel to give.
        if (value == 0)
        {
            fRegister.addressLo = kCSRChannelsAvailable63_32;
            if (fDevice->ReadQuadlet(0, &fRegister, &value, true, fGeneration) != kIOReturnSuccess ||
                value == 0)
                return;
            base = 32;
        }
        // The highest-numbered free channel of the register.
        fChannel = ChannelNumber(base + 31 - LowestSetBit(value));
        uint32_t expected = value;
        // Clearing the bit claims the channel. If the first register reads 0x50, the lowest set
        // bit is 4, the channel is 0 + 31 - 4 = 27, its mask is 0x10 and the value wanted is 0x40.
        uint32_t wanted = value & ~fChannel.GetBitmask32(base == 0);
        uint32_t old = 0;
        // The swap succeeds only if the register still holds the value just read, so two nodes
        // cannot claim the same channel. The size of 4 limits it to one quadlet.
        const IOReturn result =
            fDevice->CompareSwap64(0, &fRegister, &expected, &wanted, &old, 4, true, fGeneration);
        if (result == kIOReturnSuccess)
        {
            // From here on the destructor has a channel to give back.
            fAllocated = true;
            return;
        }
        if (result != kIOReturnCannotLock)
            return; // another node changed the register: start again; anything else gives up
    }
}

IsocDevice::WithAllocatedIsocChannel::~WithAllocatedIsocChannel()
{
    if (!fAllocated)
        return;
    // Chooses the same register as the constructor did: the first for channels below 32, the
    // second for the rest.
    const bool high = fChannel.channel < 32;
    fRegister.addressLo = high ? kCSRChannelsAvailable31_0 : kCSRChannelsAvailable63_32;
    const uint32_t bit = fChannel.GetBitmask32(high);
    for (;;)
    {
        uint32_t value = 0;
        // Nothing is left to do if the bit is already set. A read that fails because the bus was
        // reset ends it as well, since a reset clears the reservations anyway.
        if (fDevice->ReadQuadlet(0, &fRegister, &value, true, fGeneration) != kIOReturnSuccess ||
            (value & bit))
            return;
        uint32_t expected = value;
        uint32_t wanted = value | bit;
        uint32_t old = 0;
        // Tries again only when another node changed the register in between; success and other
        // errors both end the loop.
        if (fDevice->CompareSwap64(0, &fRegister, &expected, &wanted, &old, 4, true, fGeneration) !=
            kIOReturnCannotLock)
            return;
    }
}

// ---- the channel ----

IsocChannel::~IsocChannel()
{
    // Stop and Unprepare throw on failure, which a destructor must not let out. They also report
    // to the program, so the program has to outlive the channel.
    try
    {
        Stop();
        Unprepare();
    }
    catch (...)
    {
    }
    if (fChannel)
        fChannel->Release();
}

void IsocChannel::Tell(IsocState state)
{
    if (fProgram)
        fProgram->IsocStateChanged(state);
}

void IsocChannel::Init(IsocDevice* device, NuDCLProgram* program)
{
    if (!device || !program || !device->GetDeviceInterface())
        ThrowParam();
    fDevice = device;
    // The largest packet size is asked for once, here, so the program must be able to state it by
    // now.
    fChannel = device->GetDeviceInterface()->CreateIsochChannel(true, program->GetMaxPacketSize(),
                                                                device->GetSpeed());
    if (!fChannel)
        ThrowParam();
    fProgram = program;
}

void IsocChannel::SetPortsLocalTalker(RemoteIsocPort* remote, LocalIsocPort* local)
{
    if (fState != kIsocCreated || !remote || !local || !fChannel || !remote->GetInterface() ||
        !local->GetInterface())
        return;
    // The computer talks and the device listens. The calls are made once, in the state
    // kIsocCreated; in a later state the method returns without doing anything.
    Check(fChannel->SetTalker(local->GetInterface()));
    Check(fChannel->AddListener(remote->GetInterface()));
    // Stop waits for the signal that this callback gives, so a port without it would leave Stop
    // waiting.
    Check(local->GetInterface()->SetFinalizeCallback(FinalizeCallback));
    fState = kIsocPortsSet;
    Tell(kIsocPortsSet);
}

bool IsocChannel::Prepare()
{
    // Nothing is done in a state other than kIsocPortsSet, and the answer is still true; false
    // stands for a failed channel allocation alone.
    if (fState != kIsocPortsSet)
        return true;
    // During this call the library asks the remote port's handlers which channels it supports and
    // then tells it the one chosen.
    if (fChannel->AllocateChannel() != kIOReturnSuccess)
        return false;
    fState = kIsocPrepared;
    Tell(kIsocPrepared);
    return true;
}

void IsocChannel::Start()
{
    if ((fState != kIsocPrepared && fState != kIsocRunning) || !fProgram)
        return;
    // Told before the hardware starts, so the program can get ready. If Start then throws, fState
    // stays as it was, since it is changed only after success.
    Tell(kIsocStarting);
    Check(fChannel->Start());
    fState = kIsocRunning;
    // NuDCLProgram lets DCL callbacks through from this message on; those that come earlier are
    // dropped.
    Tell(kIsocRunning);
}

void IsocChannel::Stop()
{
    if (fState != kIsocRunning)
        return;
    Check(fChannel->Stop());
    // The port's program ends on the device's thread; its finalize callback signals.
    Zorbine::GlobalMutex::WaitForCondition();
    // Changed after the wait, so the program counts as running, and gets its callbacks, until the
    // transfer has really ended.
    fState = kIsocPrepared;
    Tell(kIsocPrepared);
}

void IsocChannel::Unprepare()
{
    if (fState != kIsocPrepared)
        return;
    Check(fChannel->ReleaseChannel());
    fState = kIsocPortsSet;
    Tell(kIsocPortsSet);
}

IOReturn IsocChannel::FinalizeCallback(void*)
{
    // Signalling under the mutex means that a caller who holds it throughout Stop cannot miss the
    // signal between stopping the channel and starting to wait.
    Zorbine::GlobalMutex::Lock("FinalizeCallback");
    Zorbine::GlobalMutex::SignalCondition();
    Zorbine::GlobalMutex::Unlock();
    return kIOReturnSuccess;
}

// ---- the ports ----

LocalIsocPort::~LocalIsocPort()
{
    if (fPort)
        fPort->Release();
}

void LocalIsocPort::Init(IsocDevice* device, bool talking, NuDCLProgram* program)
{
    if (!program || !program->GetPool() || !device || !device->GetDeviceInterface())
        ThrowParam();
    // Built from the program in the pool, so NuDCLProgram::Init has to come first.
    fPort = device->GetDeviceInterface()->CreateLocalIsochPortWithOptions(
        talking, program->GetPool()->GetProgram(), kFWDCLSyncEvent, 1, 0xF, nullptr, 0, nullptr, 0, 4);
    if (!fPort)
        ThrowParam();
}

IOReturn LocalIsocPort::CommitChangedJumps(NuDCLRef* dcls, uint32_t count)
{
    if (!fPort)
        return kIOReturnNotReady;
    // A port that is running does not see changed jumps in the DCLs until it is notified of them.
    // The result is returned and not thrown, so the caller has to look at it.
    return fPort->Notify(kFWNuDCLModifyJumpNotification, reinterpret_cast<void**>(dcls), count);
}

IOReturn LocalIsocPort::UpdateDCL(NuDCLRef dcl)
{
    if (!fPort)
        return kIOReturnNotReady;
    // Notify takes an array of DCLs, so the single one is wrapped in a list of one.
    void* list[1] = {dcl};
    return fPort->Notify(kFWNuDCLUpdateNotification, list, 1);
}

RemoteIsocPort::~RemoteIsocPort()
{
    if (fPort)
        fPort->Release();
}

void RemoteIsocPort::Init(IsocDevice* device, bool talking)
{
    if (!device || !device->GetDeviceInterface())
        ThrowParam();
    fSpeed = device->GetSpeed();
    fPort = device->GetDeviceInterface()->CreateRemoteIsochPort(talking);
    if (!fPort)
        ThrowParam();
    // The static handlers find this object through the port, so it must stay at the same address
    // while the port exists.
    fPort->SetRefCon(this);
    fPort->SetGetSupportedHandler(GetSupportedCallback);
    fPort->SetAllocatePortHandler(AllocateCallback);
}

void RemoteIsocPort::SetChannel(ChannelNumber channel)
{
    fChannel = channel;
    fChannelSet = true;
}

bool RemoteIsocPort::GetChannel(ChannelNumber& channel) const
{
    // The channel is written even when none has been set; the result tells whether it means
    // anything.
    channel = fChannel;
    return fChannelSet;
}

IOReturn RemoteIsocPort::GetSupportedCallback(IOFireWireLibIsochPortRef port, IOFWSpeedCode* speed,
                                              uint64_t* mask)
{
    auto* self = port ? static_cast<RemoteIsocPort*>(port->GetRefCon()) : nullptr;
    if (!self)
        return kIOReturnBadArgument;
    if (speed)
        *speed = self->fSpeed;
    // Offers all 64 channels until one has been set, and from then on that one alone. For channel
    // 5 the mask has just bit 58 set.
    if (mask)
        *mask = self->fChannelSet ? self->fChannel.GetBitmask64() : ~uint64_t{0};
    return kIOReturnSuccess;
}

IOReturn RemoteIsocPort::AllocateCallback(IOFireWireLibIsochPortRef port, IOFWSpeedCode speed,
                                          uint32_t channel)
{
    auto* self = port ? static_cast<RemoteIsocPort*>(port->GetRefCon()) : nullptr;
    if (!self)
        return kIOReturnBadArgument;
    // The choice is remembered, so a later Prepare after Unprepare offers the same channel again.
    self->SetChannel(ChannelNumber(channel));
    self->fSpeed = speed;
    return kIOReturnSuccess;
}

// ---- the transfer programs ----

NuDCLProgram::~NuDCLProgram()
{
    if (fPool)
    {
        // The DCLs hold plain pointers to the wrappers, which are about to be freed, so refcons
        // and callbacks are cleared before the pool is released.
        for (const auto& wrapper : fWrappers)
        {
            fPool->SetDCLRefcon(wrapper->dcl, nullptr);
            fPool->SetDCLCallback(wrapper->dcl, nullptr);
        }
        fPool->Release();
    }
}

void NuDCLProgram::Init(IsocDevice* device)
{
    if (!device || !device->GetDeviceInterface())
        ThrowParam();
    fPool = device->GetDeviceInterface()->CreateNuDCLPool(0);
    if (!fPool)
        ThrowParam();
}

void NuDCLProgram::IsocStateChanged(IsocState state)
{
    // Any state but kIsocRunning, kIsocStarting included, shuts GlobalDCLCallback off.
    fRunning = state == kIsocRunning;
}

void NuDCLProgram::DoDCLCallback(void*) {}

NuDCLSendPacketRef NuDCLProgram::AllocateSendPacket(uint32_t rangeCount, IOVirtualRange* ranges)
{
    // A pool that was not made and an allocation that fails end alike, in a throw, so callers get
    // a usable DCL or none at all. The two methods below do the same.
    NuDCLSendPacketRef dcl = fPool ? fPool->AllocateSendPacket(nullptr, rangeCount, ranges) : nullptr;
    if (!dcl)
        ThrowParam();
    return dcl;
}

NuDCLReceivePacketRef NuDCLProgram::AllocateReceivePacket(uint8_t headerBytes, uint32_t rangeCount,
                                                          IOVirtualRange* ranges)
{
    NuDCLReceivePacketRef dcl =
        fPool ? fPool->AllocateReceivePacket(nullptr, headerBytes, rangeCount, ranges) : nullptr;
    if (!dcl)
        ThrowParam();
    return dcl;
}

NuDCLSkipCycleRef NuDCLProgram::AllocateSkipCycle()
{
    NuDCLSkipCycleRef dcl = fPool ? fPool->AllocateSkipCycle() : nullptr;
    if (!dcl)
        ThrowParam();
    return dcl;
}

void NuDCLProgram::SetupDCLCallbacks(NuDCLRef dcl, void* refcon)
{
    if (!fPool || !dcl)
        ThrowParam();
    // Each wrapper is allocated by itself because its address is given to the DCL; growing the
    // vector moves the owning pointers but not the wrappers.
    fWrappers.push_back(std::make_unique<RefconWrapper>(RefconWrapper{this, refcon, dcl}));
    // Dynamic lets the DCL be changed while the program runs, and the other flag has its results
    // brought up to date before the callback looks at them.
    fPool->SetDCLFlags(dcl, kNuDCLDynamic | kNuDCLUpdateBeforeCallback);
    fPool->SetDCLRefcon(dcl, fWrappers.back().get());
    Check(fPool->SetDCLCallback(dcl, GlobalDCLCallback));
}

void NuDCLProgram::GlobalDCLCallback(void* refcon, NuDCLRef)
{
    Zorbine::GlobalMutexLocker locker("GlobalDCLCallback");
    auto* wrapper = static_cast<RefconWrapper*>(refcon);
    // Checked under the mutex. A callback that arrives before the channel is reported running, or
    // after it has stopped, is dropped here.
    if (!wrapper || !wrapper->program || !wrapper->program->fRunning)
        return;
    try
    {
        wrapper->program->DoDCLCallback(wrapper->refcon);
    }
    catch (...)
    {
        // A callback's failure stays inside it; the mutex is given back by the locker.
    }
}
} // namespace orvofw
