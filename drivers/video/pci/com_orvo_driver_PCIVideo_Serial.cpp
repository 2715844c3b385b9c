/*
 * Carries a serial byte stream over 8-byte packets. Going out, enqueueData cuts the bytes into
 * chunks of up to 7 and submits them to the device, after giving the 9-pin slave a chance to put
 * its own reply in the receive queue. Coming in, the device's notices set bits in fWork and signal
 * the proxy; CheckForWork then drains the packets on the port's loop and fills the queue that
 * dequeueData reads. fCore holds the state bits on which blocked callers wait, so they are
 * refreshed after every change to a queue. A port must be started and then acquired before data
 * can flow.
 */
#include "com_orvo_driver_PCIVideo_Serial.h"

#include <cstdio>
#include <cstring>

#include "DevicePersonality.h"
#include "com_orvo_driver_PCIVideo_AudioEngine.h"
#include "com_orvo_driver_PCIVideo_Device.h"
#include "com_orvo_driver_PCIVideo_Isoch.h"
#include "com_orvo_driver_PCIVideo_ProxyEventSource.h"
#include "serial/IORS232SerialStreamSync.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_Serial, IOSerialDriverSync)

namespace
{
constexpr UInt64 kLongFrameNs = 25000000;
constexpr UInt64 kLateMarginNs = 12000000;
constexpr UInt64 kShortFrameSlackNs = 4000000;
constexpr UInt8 kPacketSony9Pin = 1;
constexpr UInt8 kPacketTimecode = 2;

UInt64 SerialNowNs()
{
    UInt64 ns = 0;
    absolutetime_to_nanoseconds(mach_absolute_time(), &ns);
    return ns;
}

bool IsTimeSense(const UInt8* data, UInt32 n)
{
    return data && n >= 2 && data[0] == 0x61 && data[1] == 0x0C;
}
} // namespace

// Holds the port and its gate for one serial call.
class com_orvo_driver_PCIVideo_Serial::Call
{
public:
    explicit Call(com_orvo_driver_PCIVideo_Serial* port) : fPort(port)
    {
        // The reference is taken before the gate closes and dropped after it opens, so the port
        // and its work loop outlive the call even if another thread releases the port meanwhile.
        fPort->retain();
        if (fPort->fWorkLoop)
            fPort->fWorkLoop->closeGate();
    }
    ~Call()
    {
        if (fPort->fWorkLoop)
            fPort->fWorkLoop->openGate();
        fPort->release();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    com_orvo_driver_PCIVideo_Serial* fPort;
};

bool com_orvo_driver_PCIVideo_Serial::init()
{
    fCore.Clear();
    fDeckAnswered = false;
    fQueryDelay = true;
    return IOSerialDriverSync::init(nullptr);
}

IOWorkLoop* com_orvo_driver_PCIVideo_Serial::getWorkLoop() const
{
    return fWorkLoop;
}

bool com_orvo_driver_PCIVideo_Serial::start(com_orvo_driver_PCIVideo_Device* device)
{
    fCore.Clear();
    fDeckAnswered = false;
    fDevice = device;
    if (!device)
        return false;
    fWorkLoop = IOWorkLoop::workLoop();
    if (!fWorkLoop)
        return false;
    // The core waits on this same gate, and the proxy must be on the loop before the device's
    // notices can get any work done.
    fCore.SetGate(fWorkLoop);
    fCore.SetTxSize(TxQueueSize());
    fProxy = com_orvo_driver_PCIVideo_ProxyEventSource::proxyEventSource(this, CheckForWorkProc);
    if (!fProxy || fWorkLoop->addEventSource(fProxy) != kIOReturnSuccess)
        return false;
    if (!IOSerialDriverSync::start(device))
        return false;
    // The stream is registered last: a program can find the tty only once the gate, the core and
    // the proxy are in place.
    IORS232SerialStreamSync* stream = IORS232SerialStreamSync::withProvider(this, this);
    if (!stream)
        return false;
    if (!stream->attach(this))
    {
        stream->release();
        return false;
    }
    char name[64];
    DevicePersonality* personality = device->GetPersonality();
    // Without a personality the name is the suffix alone. Anything beyond 63 characters is cut.
    std::snprintf(name, sizeof name, "%s%s", personality ? personality->GetDeviceShortName() : "",
                  kTTYSuffix);
    stream->setProperty("IOTTYBaseName", name);
    stream->setProperty("HiddenPort", true);
    stream->registerService(0);
    stream->release();
    return true;
}

void com_orvo_driver_PCIVideo_Serial::stop(com_orvo_driver_PCIVideo_Device* device)
{
    IOSerialDriverSync::stop(device);
}

void com_orvo_driver_PCIVideo_Serial::free()
{
    if (fProxy)
    {
        // The proxy points back to this port without holding it, so it leaves the loop before the
        // port goes away.
        if (fWorkLoop)
            fWorkLoop->removeEventSource(fProxy);
        OSSafeReleaseNULL(fProxy);
    }
    OSSafeReleaseNULL(fWorkLoop);
    IOSerialDriverSync::free();
}

UInt32 com_orvo_driver_PCIVideo_Serial::TxQueueSize() const
{
    return IsochQueue::kMaxEntries;
}

// ---- acquire and release

IOReturn com_orvo_driver_PCIVideo_Serial::acquirePort(bool sleep, void*)
{
    Call call(this);
    for (;;)
    {
        if (!fCore.Acquired())
        {
            fParser.Reset();
            fCore.SetWholeState(Sony9PinPortCore::kAcquiredState);
            fQueue.ResetQueue();
            fCore.RestoreDefaults();
            retain(); // held until release
            return kIOReturnSuccess;
        }
        if (!sleep)
            return kIOReturnExclusiveAccess;
        UInt32 state = 0;
        // The watched value is 0, so this waits for the current holder to give the port up. An I/O
        // error does not end the attempt: the gate is opened briefly to let others in, and the
        // port is looked at again.
        const IOReturn r = fCore.WatchState(&state, PD_S_ACQUIRED);
        if (r != kIOReturnSuccess && r != kIOReturnIOError)
            return r;
        fWorkLoop->openGate();
        fWorkLoop->closeGate();
    }
}

IOReturn com_orvo_driver_PCIVideo_Serial::releasePort(void*)
{
    Call call(this);
    if (!fCore.Acquired())
        return kIOReturnNotOpen;
    fCore.RestoreDefaults();
    fCore.SetWholeState(0);
    // Pairs with the retain in acquirePort. The reference in call keeps the port alive until the
    // gate is open again.
    release();
    return kIOReturnSuccess;
}

// ---- state and events

IOReturn com_orvo_driver_PCIVideo_Serial::setState(UInt32 state, UInt32 mask, void*)
{
    Call call(this);
    return fCore.SetState(state, mask);
}

UInt32 com_orvo_driver_PCIVideo_Serial::getState(void*)
{
    Call call(this);
    return fCore.State();
}

IOReturn com_orvo_driver_PCIVideo_Serial::watchState(UInt32* state, UInt32 mask, void*)
{
    Call call(this);
    return fCore.WatchState(state, mask);
}

UInt32 com_orvo_driver_PCIVideo_Serial::nextEvent(void*)
{
    return 0;
}

IOReturn com_orvo_driver_PCIVideo_Serial::executeEvent(UInt32 event, UInt32 data, void*)
{
    Call call(this);
    return fCore.ExecuteEvent(event, data);
}

IOReturn com_orvo_driver_PCIVideo_Serial::requestEvent(UInt32 event, UInt32* data, void*)
{
    Call call(this);
    UInt32 queued = 0;
    // Only this event needs the count of waiting packets, and asking the device for it is skipped
    // otherwise. With 5 packets waiting, 16 - 5 = 11 places are reported free.
    if (event == PD_E_TXQ_AVAILABLE && fDevice)
        queued = UInt32(fDevice->GetIsochPacketQueueLevel(kPacketSony9Pin));
    return fCore.RequestEvent(event, data, TxQueueSize(), TxQueueSize() - queued, fQueue.UsedSpaceinQueue());
}

IOReturn com_orvo_driver_PCIVideo_Serial::enqueueEvent(UInt32 event, UInt32 data, bool, void* refCon)
{
    // No event queue is kept: the event takes effect at once, whatever the sleep argument says.
    return executeEvent(event, data, refCon);
}

IOReturn com_orvo_driver_PCIVideo_Serial::dequeueEvent(UInt32* event, UInt32* data, bool, void*)
{
    return event && data ? kIOReturnSuccess : kIOReturnBadArgument;
}

// ---- transmit

UInt64 com_orvo_driver_PCIVideo_Serial::TimeSenseDueTime(UInt64 now, UInt64 lastVSync, UInt64 period)
{
    if (period == 0)
        return 0;
    // The distance from the latest frame start, even when lastVSync is several frames old: 85 ms
    // after it with a 40 ms frame gives 5 ms.
    const UInt64 d = (now - lastVSync) % period;
    // Long frames aim at the middle of a frame. With 40 ms frames, d = 5 ms waits 15 ms for this
    // frame's middle; d = 25 ms goes at once, being no later than 40 - 12 = 28 ms; d = 30 ms waits
    // 30 ms for the middle of the next frame.
    if (period >= kLongFrameNs)
    {
        if (d < period / 2)
            return now + period / 2 - d;
        if (d <= period - kLateMarginNs)
            return 0;
        return now + 3 * period / 2 - d;
    }
    // Short frames aim at the frame start. With 20 ms frames, d = 3 ms goes at once and d = 10 ms
    // waits 10 ms for the next start.
    return d <= kShortFrameSlackNs ? 0 : now + period - d;
}

IOReturn com_orvo_driver_PCIVideo_Serial::enqueueData(UInt8* buffer, UInt32 size, UInt32* count, bool sleep,
                                                      void*)
{
    Call call(this);
    if (count)
        *count = 0;
    if (!fCore.Active())
        return kIOReturnNotOpen;
    if (!buffer && size)
        return kIOReturnBadArgument;
    // Once the deck itself has answered a time-sense request, the slave keeps quiet until the next
    // such request clears fDeckAnswered below.
    bool answerHere = fSlave.Enabled() && !fDeckAnswered;
    const bool timeSense = IsTimeSense(buffer, size);
    UInt64 due = 0;
    if (timeSense)
    {
        fDeckAnswered = false;
        answerHere = fSlave.Enabled();
        UInt64 lastVSync = 0;
        UInt32 period = 0;
        bool locked = false;
        if (fQueryDelay && fDevice)
        {
            fDevice->GetVSyncInfo(lastVSync, period, locked);
            // Without a locked video signal there is no frame to aim at, and due stays 0, which
            // means at once.
            if (locked && period)
                due = TimeSenseDueTime(SerialNowNs(), lastVSync, period);
        }
    }
    if (answerHere)
    {
        UInt8 reply[Sony9PinSlave::kMinReplyBytes];
        UInt32 replyLength = sizeof reply;
        // The slave's reply does not replace the transmission: the same bytes still go to the deck
        // below.
        if (fSlave.ParseMsg(buffer, size, reply, &replyLength))
        {
            fQueue.AddtoQueue(reply, replyLength);
            fCore.UpdateRXState(fQueue);
        }
    }
    UInt32 sent = 0;
    // 16 bytes go out as chunks of 7, 7 and 2, all with the same due time. On an early return
    // count still tells how many bytes were accepted, so the caller can go on from there.
    while (sent < size)
    {
        const UInt32 n = size - sent < kMaxChunk ? size - sent : kMaxChunk;
        const IOReturn r = WriteSony9Pin(buffer + sent, n, due);
        if (r == kIOReturnNoSpace)
        {
            if (!sleep)
                return kIOReturnNoResources;
            UInt32 state = 0;
            // WriteSony9Pin has just refreshed the full bit, so this really waits until
            // CheckForWork clears it after a packet has left. The same chunk is then tried again.
            const IOReturn w = fCore.WatchState(&state, PD_S_TXQ_FULL);
            if (w != kIOReturnSuccess)
                return w;
            continue;
        }
        if (r != kIOReturnSuccess)
            return r; // the card refused the packet: not sent
        sent += n;
        if (count)
            *count = sent;
    }
    if (timeSense && !fQueryDelay && fDevice)
        fDevice->SyncLevelMetersToTimecodePolling();
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_PCIVideo_Serial::WriteSony9Pin(const UInt8* data, UInt32 n, UInt64 due)
{
    UInt8 bytes[8] = {};
    // The count comes first, then the data, padded with zeros: 61 0C FF 6C becomes 04 61 0C FF 6C
    // 00 00 00. n must not exceed 7, or the copy would run past the array.
    bytes[0] = UInt8(n);
    std::memcpy(bytes + 1, data, n);
    UInt64 payload = 0;
    std::memcpy(&payload, bytes, sizeof payload);
    const IOReturn r =
        fDevice ? fDevice->SubmitIsochPacket(payload, kPacketSony9Pin, due) : kIOReturnNotAttached;
    // Done after a refusal too, since enqueueData waits on the full bit this sets.
    UpdateTXState();
    return r;
}

void com_orvo_driver_PCIVideo_Serial::UpdateTXState()
{
    const UInt32 q = fDevice ? UInt32(fDevice->GetIsochPacketQueueLevel(kPacketSony9Pin)) : 0;
    UInt32 bits = 0;
    if (q == 0)
        bits |= PD_S_TXQ_EMPTY;
    if (q >= TxQueueSize())
        bits |= PD_S_TXQ_FULL;
    if (q < fCore.TxLowWater())
        bits |= PD_S_TXQ_LOW_WATER;
    if (q > fCore.TxHighWater())
        bits |= PD_S_TXQ_HIGH_WATER;
    // The whole mask is written in one go, so bits that no longer hold are cleared. An empty queue
    // can be both empty and below low water, and 16 waiting packets set the full bit.
    fCore.SetState(bits, PD_S_TXQ_MASK);
}

// ---- receive

void com_orvo_driver_PCIVideo_Serial::PacketTransmitted()
{
    // The bit is set before the signal so that the woken loop finds it. Taking the port's gate
    // here would reverse the lock order, since the caller may hold a device gate.
    fWork.fetch_or(kWorkPacketSent);
    if (fProxy)
        fProxy->signalWorkAvailable();
}

void com_orvo_driver_PCIVideo_Serial::IsochDataAvailable()
{
    fWork.fetch_or(kWorkPacketsReceived);
    if (fProxy)
        fProxy->signalWorkAvailable();
}

void com_orvo_driver_PCIVideo_Serial::CheckForWorkProc(OSObject* owner, IOWorkLoop*)
{
    if (auto* port = OSDynamicCast(com_orvo_driver_PCIVideo_Serial, owner))
        port->CheckForWork();
}

void com_orvo_driver_PCIVideo_Serial::CheckForWork()
{
    // The bits are taken and cleared together; a notice that comes in during the work sets them
    // again and gives another round.
    while (UInt32 work = fWork.exchange(0))
    {
        if (work & kWorkPacketSent)
            UpdateTXState();
        if (!(work & kWorkPacketsReceived) || !fDevice)
            continue;
        UInt64 payload = 0, time = 0;
        UInt8 type = 0;
        // One bit may stand for several packets, so the device is read until it has none left.
        while (fDevice->GetReceivedIsochPacket(payload, type, time))
        {
            UInt8 bytes[8];
            std::memcpy(bytes, &payload, sizeof bytes);
            if (type == kPacketSony9Pin)
            {
                // The count byte is the card's: the data never runs past the payload.
                const UInt32 n = bytes[0] > kMaxChunk ? kMaxChunk : bytes[0];
                ReadSony9Pin(bytes + 1, n, time);
            }
            else if (type == kPacketTimecode)
                ReadTimecode(bytes, time);
        }
    }
}

void com_orvo_driver_PCIVideo_Serial::ReadSony9Pin(const UInt8* data, UInt32 n, UInt64 time)
{
    // The parser sees every chunk, because a reply may be spread over several packets; it reports
    // true on the chunk that completes a time reply.
    const bool completed = fParser.Parse9PinForTC(data, n);
    if (completed && fSlave.Enabled())
    {
        fParser.ClearWord();
        return; // the slave answers for the deck
    }
    if (completed)
    {
        fDeckAnswered = true;
        // Clients get the time one nominal frame after the packet's own. The word is read before
        // ClearWord wipes it for the next reply.
        if (fDevice)
            fDevice->SendTimeCodeToClients(fParser.Word(), time + fDevice->GetNominalNsecPerFrame());
        fParser.ClearWord();
    }
    fQueue.AddtoQueue(data, n);
    fCore.UpdateRXState(fQueue);
}

void com_orvo_driver_PCIVideo_Serial::ReadTimecode(const UInt8* bytes, UInt64 time)
{
    // Stored even while the slave is off, so that it has a time code to answer with when it is
    // enabled.
    fSlave.SetTimecode(bytes[0], bytes[1], bytes[2], bytes[3]);
    // When the low bit of the fifth byte is set, the code is reported one nominal frame earlier
    // than the packet's time.
    if ((bytes[4] & 1) && fDevice)
        time -= fDevice->GetNominalNsecPerFrame();
    // The first byte is the highest: 01 02 03 04 is sent as 0x01020304.
    if (fDevice)
        fDevice->SendTimeCodeToClients(
            UInt32(bytes[0]) << 24 | UInt32(bytes[1]) << 16 | UInt32(bytes[2]) << 8 | bytes[3], time);
}

IOReturn com_orvo_driver_PCIVideo_Serial::dequeueData(UInt8* buffer, UInt32 size, UInt32* count, UInt32 min,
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
    // With size 10, min 4 and 3 bytes queued, the call waits; when 5 more arrive it returns 8. A
    // min of 0 never waits, and a min above size ends at size.
    while (min > 0 && *count < min && *count < size)
    {
        UInt32 state = 0;
        const IOReturn r = fCore.WatchState(&state, PD_S_RXQ_EMPTY);
        if (r != kIOReturnSuccess)
            return r;
        *count += fQueue.RemovefromQueue(buffer + *count, size - *count);
        // The empty bit must match the queue before the next wait, or that wait would end at once
        // on an old state.
        fCore.UpdateRXState(fQueue);
    }
    return kIOReturnSuccess;
}

// ---- switches

void com_orvo_driver_PCIVideo_Serial::EnableTimeCodeQueryDelay(bool on)
{
    Call call(this);
    fQueryDelay = on;
}

void com_orvo_driver_PCIVideo_Serial::EnableSlave(bool on)
{
    Call call(this);
    fSlave.Enable(on);
}

bool com_orvo_driver_PCIVideo_Serial::SlaveEnabled()
{
    Call call(this);
    return fSlave.Enabled();
}
