/*
 * Presents a FireWire interface's RS-422 unit as a serial port between tty callers and a 9-pin
 * deck. Outgoing data is cut into blocks, given a four-byte header and queued on fAccess. Incoming
 * block writes reach a handler that sorts them by kind, feeds the timecode parser and fills
 * fQueue, from which dequeueData reads. Calls that touch shared state take the unit's work-loop
 * gate through Call, and the helpers below them rely on it being held. acquirePort resets parser,
 * ring and state before it gives the interface an address to write to; releasePort withdraws that
 * address.
 */
#include "com_orvo_driver_Orvo422Serial.h"

#include <cstring>

#include "FireWireVideoGate.h"
#include "com_orvo_driver_FireWireVideoConfig.h"
#include "firewire/IOConfigDirectory.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireNub.h"
#include "libkern/OSArray.h"
#include "serial/IORS232SerialStreamSync.h"
#include "workloop/IOLib.h"
#include "workloop/IOLocks.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

OSDefineMetaClassAndStructors(com_orvo_driver_Orvo422Serial, IOSerialDriverSync)

namespace
{
constexpr uint32_t kOff = 0xFFFFFFFF;
constexpr uint32_t kAddressHiBase = 0xFFC00000;
constexpr uint32_t kCyclesPerSecond = 8000;
constexpr uint32_t kCycleNs = 125000;
constexpr uint32_t kHeaderBytes = 4;
constexpr uint32_t kStampedHeaderBytes = 8;
constexpr uint64_t kNsPerMs = 1000000;

// Compares only the first two bytes, so a request is recognised only at the start of a block.
bool IsTimeSense(const UInt8* data, UInt32 n)
{
    return data && n >= 2 && data[0] == 0x61 && data[1] == 0x0C;
}

uint64_t NowNs()
{
    uint64_t ns = 0;
    absolutetime_to_nanoseconds(mach_absolute_time(), &ns);
    return ns;
}

uint32_t BE(const UInt8* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
} // namespace

// Holds the port and the unit's gate for one call.
class com_orvo_driver_Orvo422Serial::Call
{
public:
    // Reads the loop once, so the destructor opens the same gate even if stop clears fUnit in
    // between. The reference keeps the port alive through calls that drop one themselves, as
    // releasePort does. Without a unit the call runs ungated.
    explicit Call(com_orvo_driver_Orvo422Serial* port) : fPort(port), fLoop(port->Gate())
    {
        fPort->retain();
        if (fLoop)
            fLoop->closeGate();
    }
    ~Call()
    {
        if (fLoop)
            fLoop->openGate();
        fPort->release();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    com_orvo_driver_Orvo422Serial* fPort;
    IOWorkLoop* fLoop;
};

bool com_orvo_driver_Orvo422Serial::init(OSDictionary* properties)
{
    fUnit = nullptr;
    fCore.Clear();
    fDeckAnswered = false;
    return IOSerialDriverSync::init(properties);
}

void com_orvo_driver_Orvo422Serial::free()
{
    IOSerialDriverSync::free();
}

// Null before start and after stop, because the loop is reached through the unit.
IOWorkLoop* com_orvo_driver_Orvo422Serial::Gate() const
{
    return fUnit ? fUnit->getWorkLoop() : nullptr;
}

IOService* com_orvo_driver_Orvo422Serial::probe(IOService* provider, SInt32* score)
{
    auto* nub = OSDynamicCast(IOFireWireNub, provider);
    if (!nub)
        return nullptr;
    IOConfigDirectory* directory = nullptr;
    if (nub->getConfigDirectory(directory) != kIOReturnSuccess || !directory)
        return nullptr;
    UInt32 version = 0;
    const IOReturn r = directory->getKeyValue(kConfigUnitSwVersionKey, version);
    directory->release();
    if (r != kIOReturnSuccess || (version != kZel3SerialVersion && version != kZel4SerialVersion))
        return nullptr;
    return IOSerialDriverSync::probe(provider, score);
}

bool com_orvo_driver_Orvo422Serial::start(IOService* provider)
{
    fCore.Clear();
    fDeckAnswered = false;
    fTimingWord = 0;
    fTransmitFailed = false;
    fUnit = OSDynamicCast(IOFireWireNub, provider);
    if (!fUnit)
        return false;
    fCore.SetGate(fUnit->getWorkLoop());
    registerService(1);
    if (!fAccess.Open(fUnit, kSpaceBytes, static_cast<OSObject*>(this), ReceiveWriteCallbackProc,
                      ASyncWriteCompleteCallback, this))
    {
        // A failed Open can leave its unit and completion set; Close clears them, so nothing calls
        // back into a port that did not start.
        fAccess.Close();
        fUnit = nullptr;
        return false;
    }
    fConfig = nullptr;
    if (!IOSerialDriverSync::start(provider))
        return false;
    IORS232SerialStreamSync* stream = IORS232SerialStreamSync::withProvider(this, this);
    if (!stream)
        return false;
    if (!stream->attach(this))
    {
        stream->release();
        return false;
    }
    stream->setProperty("IOTTYBaseName", kTTYBaseName);
    stream->setProperty("HiddenPort", true);
    stream->registerService(0);
    stream->release();
    return true;
}

void com_orvo_driver_Orvo422Serial::stop(IOService* provider)
{
    {
        // Unlinks the configuration service before fUnit is cleared, because Gate() finds the loop
        // through fUnit.
        FireWireVideoGate gate(Gate());
        if (fConfig)
        {
            fConfig->SetSerialPort(nullptr);
            OSSafeReleaseNULL(fConfig);
        }
    }
    fAccess.Close();
    fUnit = nullptr;
    IOSerialDriverSync::stop(provider);
}

IOReturn com_orvo_driver_Orvo422Serial::message(UInt32 type, IOService*, void*)
{
    // A bus reset can renumber the nodes, and the address given to the interface contains the
    // host's node number. The registers are therefore written afresh on resume: with the current
    // address if the port is acquired, with kOff if not.
    if (type == kIOMessageServiceIsResumed)
    {
        Call call(this);
        EnableReceiveWriteCallbacks(fCore.Acquired());
    }
    return kIOReturnSuccess;
}

// ---- the configuration service

void com_orvo_driver_Orvo422Serial::FindVideoConfigDevice()
{
    // Does nothing once linked. Until then each call searches again, so a service that appears
    // after start is found at a later acquire, release or resume.
    if (fConfig || !fUnit)
        return;
    IORegistryEntry* top = fUnit->getParentEntry(gIOServicePlane);
    if (!top)
        return;
    // Breadth first through the service plane below the interface's device.
    OSArray* pending = OSArray::withCapacity(4);
    if (!pending)
        return;
    pending->setObject(top);
    // The array serves as the queue: children are appended while i walks forward, so the count is
    // read anew on each pass. Both loops stop at the first match.
    for (unsigned i = 0; i < pending->getCount() && !fConfig; ++i)
    {
        auto* entry = OSDynamicCast(IORegistryEntry, pending->getObject(i));
        OSArray* children = entry ? entry->copyChildren() : nullptr;
        for (unsigned k = 0; children && k < children->getCount() && !fConfig; ++k)
        {
            OSObject* child = children->getObject(k);
            if (auto* config = OSDynamicCast(com_orvo_driver_FireWireVideoConfig, child))
            {
                // The children array takes its references with it when released below, so the link
                // needs one of its own; stop gives it back.
                config->retain();
                fConfig = config;
                config->SetSerialPort(this);
            }
            else
                pending->setObject(child);
        }
        OSSafeRelease(children);
    }
    pending->release();
}

void com_orvo_driver_Orvo422Serial::EnableReceiveWriteCallbacks(bool on)
{
    FindVideoConfigDevice();
    if (on)
    {
        // The base fills the top ten bits, the node number bits 16 to 21, and the upper address
        // part the rest. Node 2 with an upper part of 0 gives 0xFFC20000.
        fAccess.WriteQuadletASync(kReceiveAddressHiRegister, kAddressHiBase |
                                                                 (fAccess.GetLocalNodeID() << 16) |
                                                                 fAccess.SpaceAddressHi());
        fAccess.WriteQuadletASync(kReceiveAddressLoRegister, fAccess.SpaceAddressLo());
    }
    else
    {
        fAccess.WriteQuadletASync(kReceiveAddressHiRegister, kOff);
        fAccess.WriteQuadletASync(kReceiveAddressLoRegister, kOff);
    }
}

void com_orvo_driver_Orvo422Serial::SendTCToVideoClients(uint32_t timecode, uint32_t stamp)
{
    if (!fConfig)
        return;
    // The stamp goes out first, so a client that acts on the time code already has the stamp
    // belonging to it.
    fConfig->NotifyUserClients(kTimeCodeStampRegister, stamp);
    fConfig->NotifyUserClients(kTimeCodeRegister, timecode);
}

void com_orvo_driver_Orvo422Serial::SetSlaveEnabled(bool enabled)
{
    Call call(this);
    fSlave.Enable(enabled);
}

bool com_orvo_driver_Orvo422Serial::SlaveEnabled()
{
    Call call(this);
    return fSlave.Enabled();
}

void com_orvo_driver_Orvo422Serial::SetTimeCodeQueryTiming(uint32_t word)
{
    Update9PinTCState(word);
}

void com_orvo_driver_Orvo422Serial::Update9PinTCState(uint32_t word)
{
    Call call(this);
    // Zero turns off the wait in WriteSony9Pin; acquirePort sets it back to zero for each new
    // holder.
    fTimingWord = word;
}

// ---- acquire and release

IOReturn com_orvo_driver_Orvo422Serial::acquirePort(bool sleep, void*)
{
    Call call(this);
    if (!fUnit || !fUnit->open(this))
        return kIOReturnBusy;
    // Waking up is no claim: another waiter may take the port first, so the acquired state is
    // tested again under the gate on each pass.
    for (;;)
    {
        if (!fCore.Acquired())
        {
            fParser.Reset();
            fTimingWord = 0;
            // State and ring are reset before the interface learns where to write, so bytes left
            // from a former session do not reach the new holder.
            fCore.SetWholeState(Sony9PinPortCore::kAcquiredState);
            fQueue.ResetQueue();
            fCore.RestoreDefaults();
            EnableReceiveWriteCallbacks(true);
            retain(); // held until release
            return kIOReturnSuccess;
        }
        IOReturn r = kIOReturnExclusiveAccess;
        // State 0 under this mask waits for the acquired bit to clear. kIOReturnIOError from the
        // watch is a reason to look again; other errors end the call. Without sleep the caller
        // gets kIOReturnExclusiveAccess.
        if (sleep)
        {
            UInt32 state = 0;
            r = fCore.WatchState(&state, PD_S_ACQUIRED);
            if (r == kIOReturnIOError)
                r = kIOReturnSuccess;
        }
        if (r != kIOReturnSuccess)
            return r; // the unit stays open for the holder
        Gate()->openGate();
        Gate()->closeGate();
    }
}

IOReturn com_orvo_driver_Orvo422Serial::releasePort(void*)
{
    Call call(this);
    if (!fCore.Acquired())
        return kIOReturnNotOpen;
    fCore.RestoreDefaults();
    fCore.SetWholeState(0);
    EnableReceiveWriteCallbacks(false);
    if (fUnit)
        fUnit->close(this);
    // Balances the retain in acquirePort. The Call object still holds its own reference, so the
    // port outlives this line.
    release();
    return kIOReturnSuccess;
}

// ---- state and events

IOReturn com_orvo_driver_Orvo422Serial::setState(UInt32 state, UInt32 mask, void*)
{
    Call call(this);
    return fCore.SetState(state, mask);
}

UInt32 com_orvo_driver_Orvo422Serial::getState(void*)
{
    Call call(this);
    return fCore.State();
}

IOReturn com_orvo_driver_Orvo422Serial::watchState(UInt32* state, UInt32 mask, void*)
{
    Call call(this);
    return fCore.WatchState(state, mask);
}

UInt32 com_orvo_driver_Orvo422Serial::nextEvent(void*)
{
    return 0;
}

IOReturn com_orvo_driver_Orvo422Serial::executeEvent(UInt32 event, UInt32 data, void*)
{
    Call call(this);
    return fCore.ExecuteEvent(event, data);
}

IOReturn com_orvo_driver_Orvo422Serial::requestEvent(UInt32 event, UInt32* data, void*)
{
    Call call(this);
    return fCore.RequestEvent(event, data, kMaxBlockCount, kMaxBlockCount, fQueue.UsedSpaceinQueue());
}

IOReturn com_orvo_driver_Orvo422Serial::enqueueEvent(UInt32 event, UInt32 data, bool, void* refCon)
{
    // Events are not queued: this one is carried out at once, and the sleep flag has no effect.
    return executeEvent(event, data, refCon);
}

IOReturn com_orvo_driver_Orvo422Serial::dequeueEvent(UInt32* event, UInt32* data, bool, void*)
{
    return event && data ? kIOReturnSuccess : kIOReturnBadArgument;
}

// ---- transmit

uint32_t com_orvo_driver_Orvo422Serial::TimeSenseWaitCycles(uint32_t now, uint32_t word)
{
    // Bits 12 to 24 hold a cycle number, bits 0 to 11 the period in cycles. The reference is that
    // cycle less 32, wrapped within one second: field 10 gives 10 - 32 + 8000 = 7978.
    const int32_t field = int32_t((word >> 12) & 0x1FFF);
    const int32_t ref = field - 32 + (field < 33 ? int32_t(kCyclesPerSecond) : 0);
    const int32_t period = int32_t(word & 0xFFF);
    if (period == 0)
        return 0;
    // Cycles since the reference. The count restarts every second, so ref 7978 and now 22 give 22
    // - 7978 + 8000 = 44.
    int32_t e = int32_t(now) - ref;
    if (int32_t(now) <= ref)
        e += int32_t(kCyclesPerSecond);
    if (e > period && e <= int32_t(kCyclesPerSecond) - 1)
        while (e > period)
            e -= period;
    // The request is due 32 cycles past the middle of the period. With field 1000, period 267 and
    // now 1300, ref is 968 and e is 332, or 65 after taking off one period. The point is 133 + 32
    // = 165, so the wait is 100 cycles (12.5 ms). Past the point there is no wait.
    const int32_t point = period / 2 + 32;
    return e < point ? uint32_t(point - e) : 0;
}

uint32_t com_orvo_driver_Orvo422Serial::CycleTimeMinusCycles(uint32_t cycleTime, uint32_t cycles)
{
    const int64_t seconds = (cycleTime >> 25) & 7;
    const int64_t cycle = (cycleTime >> 12) & 0x1FFF;
    const int64_t span = 8 * int64_t(kCyclesPerSecond);
    int64_t total = seconds * kCyclesPerSecond + cycle - int64_t(cycles);
    // The double modulo brings a negative total back into 0 to 63999. Second 0, cycle 5 less 8
    // cycles gives -3, then 63997, which is second 7, cycle 7997.
    total = ((total % span) + span) % span;
    return (cycleTime & 0xF0000000u) | uint32_t(total / kCyclesPerSecond) << 25 |
           uint32_t(total % kCyclesPerSecond) << 12 | (cycleTime & 0xFFF);
}

uint32_t com_orvo_driver_Orvo422Serial::BusCycleTime() const
{
    UInt32 cycleTime = 0;
    if (fUnit && fUnit->getController())
        fUnit->getController()->getCycleTime(cycleTime);
    return cycleTime;
}

IOReturn com_orvo_driver_Orvo422Serial::enqueueData(UInt8* buffer, UInt32 size, UInt32* count, bool, void*)
{
    Call call(this);
    if (count)
        *count = 0;
    if (!fCore.Active())
        return kIOReturnNotOpen;
    if (!buffer && size)
        return kIOReturnBadArgument;
    // Reported once, then cleared. Nothing of the present buffer has been queued yet, so count
    // stays 0 and the writer can offer the same bytes again.
    if (fTransmitFailed)
    {
        // An earlier block did not reach the interface: the writer hears of it before it goes on.
        fTransmitFailed = false;
        return kIOReturnIOError;
    }
    UInt32 sent = 0;
    while (sent < size)
    {
        // A 600-byte buffer goes as 251, 251 and 98. count advances after each block, so a failure
        // in a later one still tells how much was queued.
        const UInt32 n = size - sent < kMaxBlockCount ? size - sent : kMaxBlockCount;
        const IOReturn r = WriteSony9Pin(buffer + sent, n);
        if (r != kIOReturnSuccess)
            return r; // not queued: not sent
        sent += n;
        if (count)
            *count = sent;
    }
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_Orvo422Serial::WriteSony9Pin(const UInt8* data, UInt32 n)
{
    if (!data || n > kMaxBlockCount)
        return kIOReturnBadArgument;
    fCore.SetState(PD_S_TXQ_LOW_WATER, PD_S_TXQ_MASK);
    // Taken before the flag is cleared: it tells whether a time code has come from the deck since
    // the last time-sense request, which decides below whether the slave may reply.
    const bool answeredOnEntry = fDeckAnswered;
    if (IsTimeSense(data, n))
    {
        fDeckAnswered = false;
        if (fConfig && fUnit && fTimingWord)
        {
            const uint32_t wait = TimeSenseWaitCycles((BusCycleTime() >> 12) & 0x1FFF, fTimingWord);
            if (wait)
            {
                // Until the request's point in the frame, with the gate given up meanwhile (a timed
                // sleep on the gate: no one wakes it early).
                AbsoluteTime until = 0;
                nanoseconds_to_absolutetime(NowNs() + uint64_t(wait) * kCycleNs, &until);
                Gate()->sleepGate(&fTimingWord, until, THREAD_UNINT);
            }
        }
    }
    if (fSlave.Enabled())
    {
        UInt8 reply[Sony9PinSlave::kMinReplyBytes];
        UInt32 replyLength = sizeof reply;
        // While enabled, the slave parses each block, but its reply is queued only if the deck had
        // stayed silent; otherwise the reader could get two answers.
        if (fSlave.ParseMsg(data, n, reply, &replyLength) && !answeredOnEntry)
        {
            fQueue.AddtoQueue(reply, replyLength);
            fCore.UpdateRXState(fQueue);
        }
    }
    // Taken after the wait, so the age of a reply in ReceiveWriteCallbackProc counts from the
    // moment the request is handed over.
    fLastWriteTime = mach_absolute_time();
    UInt8 block[kHeaderBytes + kMaxBlockCount + 3] = {};
    block[2] = UInt8(n);
    block[3] = kKindBytes;
    std::memcpy(block + kHeaderBytes, data, n);
    // Header and data rounded up to a multiple of 4: 5 bytes give 12, and the maximum of 251 gives
    // 256, within the 258-byte array. The initialiser has already zeroed the padding.
    const uint32_t length = (kHeaderBytes + n + 3) & ~3u;
    return fAccess.WriteBufferASync(kTransmitRegister, block, length) ? kIOReturnSuccess
                                                                      : kIOReturnNotAttached;
}

void com_orvo_driver_Orvo422Serial::ASyncWriteCompleteCallback(void* refcon, IOReturn status,
                                                               uint32_t address)
{
    auto* self = static_cast<com_orvo_driver_Orvo422Serial*>(refcon);
    // Writes to the address registers complete here too and are ignored. fAccess calls this with
    // the gate held, hence no Call. A write refused at once gets here from inside WriteSony9Pin,
    // which still returns success; the failure then surfaces at the next enqueueData.
    if (!self || address != kTransmitRegister)
        return;
    self->fCore.SetState(PD_S_TXQ_EMPTY | PD_S_TXQ_LOW_WATER, PD_S_TXQ_MASK);
    if (status != kIOReturnSuccess)
    {
        self->fTransmitFailed = true;
        IOLog("Orvo422Serial: a 9-pin block did not reach the interface (0x%08x)\n", unsigned(status));
    }
}

// ---- receive

UInt32 com_orvo_driver_Orvo422Serial::ReceiveWriteCallbackProc(void* refcon, UInt16 nodeID, IOFWSpeed&,
                                                               FWAddress addr, UInt32 len, const void* buf,
                                                               IOFWRequestRefCon)
{
    auto* self = OSDynamicCast(com_orvo_driver_Orvo422Serial, static_cast<OSObject*>(refcon));
    if (!self || !self->fUnit || !buf || len < kHeaderBytes ||
        addr.addressLo != self->fAccess.SpaceAddressLo())
        return kFWResponseComplete;
    // Only the interface itself writes its serial bytes.
    UInt32 generation = 0;
    UInt16 interfaceNode = kFWBadNodeID;
    if (self->fUnit->getNodeIDGeneration(generation, interfaceNode) != kIOReturnSuccess ||
        nodeID != interfaceNode)
        return kFWResponseComplete;
    const auto* bytes = static_cast<const UInt8*>(buf);
    UInt32 count = bytes[2];
    if (count == 0)
        return kFWResponseComplete;
    Call call(self);
    switch (bytes[3])
    {
    case kKindTimecode:
        if (len >= kHeaderBytes + 4)
            self->ReadTimecode(bytes + kHeaderBytes);
        break;
    case kKindStampedBytes:
        if (len <= kStampedHeaderBytes)
            break;
        // The data never runs past the write.
        if (count > len - kStampedHeaderBytes)
            count = len - kStampedHeaderBytes;
        self->ReadSony9Pin(bytes + kStampedHeaderBytes, count, BE(bytes + 4));
        break;
    case kKindBytes:
    {
        if (len <= kHeaderBytes)
            break;
        // The count byte is capped by what arrived: a count of 9 in a 12-byte write yields 8
        // bytes.
        if (count > len - kHeaderBytes)
            count = len - kHeaderBytes;
        uint32_t stamp = self->BusCycleTime();
        uint64_t since = 0;
        // These bytes carry no stamp, so one is made from the present bus time. If they come 10 to
        // 99 ms after the last write, it is moved back by that age less 9 ms, at 8 cycles a
        // millisecond: 25 ms gives 8 * 16 = 128 cycles. Outside that range the arrival time
        // stands.
        absolutetime_to_nanoseconds(mach_absolute_time() - self->fLastWriteTime, &since);
        const uint64_t ms = since / kNsPerMs;
        if (ms >= 10 && ms <= 99)
            stamp = CycleTimeMinusCycles(stamp, uint32_t(8 * (ms - 9)));
        self->ReadSony9Pin(bytes + kHeaderBytes, count, stamp);
        break;
    }
    default:
        break;
    }
    return kFWResponseComplete;
}

void com_orvo_driver_Orvo422Serial::ReadSony9Pin(const UInt8* data, UInt32 n, uint32_t stamp)
{
    // The parser only taps the stream: the bytes go into the ring whether or not they hold a time
    // code. With the slave enabled, a code found here is not passed to the video clients.
    if (fParser.Parse9PinForTC(data, n))
    {
        fDeckAnswered = true;
        if (!fSlave.Enabled())
            SendTCToVideoClients(fParser.Word(), stamp);
        fParser.ClearWord();
    }
    fQueue.AddtoQueue(data, n);
    fCore.UpdateRXState(fQueue);
}

void com_orvo_driver_Orvo422Serial::ReadTimecode(const UInt8* bytes)
{
    fSlave.SetTimecode(bytes[0], bytes[1], bytes[2], bytes[3]);
    SendTCToVideoClients(
        uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3], 0);
}

IOReturn com_orvo_driver_Orvo422Serial::dequeueData(UInt8* buffer, UInt32 size, UInt32* count, UInt32 min,
                                                    void*)
{
    Call call(this);
    if (count)
        *count = 0;
    if (!fCore.Active())
        return kIOReturnNotOpen;
    if (!count || (!buffer && size))
        return kIOReturnBadArgument;
    *count = fQueue.RemovefromQueue(buffer, size);
    fCore.UpdateRXState(fQueue);
    // Waits until min bytes are in or the buffer is full, whichever comes first. With size 10, min
    // 4 and 2 bytes in the ring, it takes 2, sleeps, then takes up to 8 more. A failed watch
    // returns its error, with count still giving the bytes already copied.
    while (min > 0 && *count < min && *count < size)
    {
        UInt32 state = 0;
        const IOReturn r = fCore.WatchState(&state, PD_S_RXQ_EMPTY);
        if (r != kIOReturnSuccess)
            return r;
        *count += fQueue.RemovefromQueue(buffer + *count, size - *count);
        fCore.UpdateRXState(fQueue);
    }
    return kIOReturnSuccess;
}
