/*
 * Feeds the card's single packet slot from three queues, one per type. A submitted packet goes
 * straight to the slot when the slot is free and the packet is due; otherwise it waits until
 * SendNextIsochPacket, run on the card's report or by the timer, finds it due. One timer serves
 * both as the wake for a future packet and as the fallback for an unreported one, and fBusy tells
 * which. Received packets go the other way, through queues of their own that the serial port
 * drains.
 */
#include "com_orvo_driver_PCIVideo_Isoch.h"

#include <cstdlib>
#include <cstring>

#include "PCIVideoGate.h"
#include "com_orvo_driver_PCIVideo_Serial.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_IsochTransmit, OSObject)

namespace
{
// The time now in nanoseconds (named apart from the device file's helper: the two may be compiled
// as one unit).
UInt64 IsochNowNs()
{
    UInt64 ns = 0;
    absolutetime_to_nanoseconds(mach_absolute_time(), &ns);
    return ns;
}
} // namespace

// ---- queue

IsochQueue::~IsochQueue()
{
    free(fEntries);
}

bool IsochQueue::PushBack(UInt64 payload, UInt64 time)
{
    if (fCount == fCapacity)
    {
        if (fCapacity >= kMaxEntries)
            return false;
        // Room grows in two steps, 0 to 4 and then 4 to 16. The entries are copied before the old
        // block is freed, and a failed allocation leaves the queue as it was.
        const int capacity = fCapacity == 0 ? 4 : kMaxEntries;
        auto* room = static_cast<Entry*>(malloc(sizeof(Entry) * size_t(capacity)));
        if (!room)
            return false;
        if (fCount)
            memcpy(room, fEntries, sizeof(Entry) * size_t(fCount));
        free(fEntries);
        fEntries = room;
        fCapacity = capacity;
    }
    fEntries[fCount++] = {time, payload};
    return true;
}

UInt64 IsochQueue::PopFront()
{
    const UInt64 payload = fEntries[0].payload;
    fCount--;
    // The rest slide down one place, so the first entry is always at index 0. On an empty queue
    // fCount would become -1, hence the caller's check.
    memmove(fEntries, fEntries + 1, sizeof(Entry) * size_t(fCount));
    return payload;
}

// ---- transmitter

com_orvo_driver_PCIVideo_IsochTransmit*
com_orvo_driver_PCIVideo_IsochTransmit::Create(IOWorkLoop* loop, com_orvo_driver_PCIVideo_Serial* serial,
                                               HOST_CMD_PACKET* packet)
{
    auto* t = new com_orvo_driver_PCIVideo_IsochTransmit;
    if (!t->init() || !t->Init(loop, serial, packet))
    {
        t->release();
        return nullptr;
    }
    return t;
}

bool com_orvo_driver_PCIVideo_IsochTransmit::Init(IOWorkLoop* loop, com_orvo_driver_PCIVideo_Serial* serial,
                                                  HOST_CMD_PACKET* packet)
{
    fTimerTime = IsochQueue::kNoTime;
    fWorkLoop = loop;
    fSerial = serial;
    fPacket = packet;
    if (!fWorkLoop || !fPacket)
        return false;
    fWorkLoop->retain();
    fTimer = IOTimerEventSource::timerEventSource(this, IsochTimerFiredProc);
    if (!fTimer || fWorkLoop->addEventSource(fTimer) != kIOReturnSuccess)
        return false;
    return true;
}

void com_orvo_driver_PCIVideo_IsochTransmit::Stop()
{
    if (!fTimer)
        return;
    // The timer is cancelled and taken off the loop before its release. The null fTimer then makes
    // a second Stop, such as the one in free(), do nothing.
    fTimer->cancelTimeout();
    if (fWorkLoop)
        fWorkLoop->removeEventSource(fTimer);
    fTimer->release();
    fTimer = nullptr;
}

void com_orvo_driver_PCIVideo_IsochTransmit::free()
{
    Stop();
    OSSafeReleaseNULL(fWorkLoop);
    OSObject::free();
}

IOReturn com_orvo_driver_PCIVideo_IsochTransmit::SubmitIsochPacket(UInt64 payload, UInt8 type, UInt64 due)
{
    if (type > 2)
        return kIOReturnBadArgument;
    PCIVideoGate g(fWorkLoop);
    const UInt64 now = IsochNowNs();
    bool future = false;
    if (due != 0 && due > now)
    {
        future = true;
        // A due time is held to 200 ms ahead: a packet due in 500 ms is queued for now + 200 ms.
        if (due > now + kMaxAheadNs)
            due = now + kMaxAheadNs;
    }
    if (fBusy || future)
    {
        if (!fQueues[type].PushBack(payload, due))
            return kIOReturnNoSpace;
        // While the slot is busy the timer is the 15 ms fallback and must not be moved;
        // SendNextIsochPacket picks the next wake afterwards.
        if (!fBusy && due < fTimerTime)
            SetTimer(due);
        return kIOReturnSuccess;
    }
    SendIsochPacket(payload, type);
    return kIOReturnSuccess;
}

int com_orvo_driver_PCIVideo_IsochTransmit::GetIsochPacketQueueLevel(UInt8 type)
{
    if (type > 2)
        return 0;
    PCIVideoGate g(fWorkLoop);
    return fQueues[type].GetCount();
}

void com_orvo_driver_PCIVideo_IsochTransmit::SendIsochPacket(UInt64 payload, UInt8 type)
{
    fBusy = true;
    memcpy(fPacket->packetData, &payload, sizeof payload);
    fPacket->packetType = type;
    // The top bit is always set and the low seven count, so successive values differ even at the
    // wrap: 0x81 up to 0xFF, then 0x80.
    fSequence++;
    // The card sees the new packet by this byte's change.
    __atomic_store_n(&fPacket->packetSequence, UInt8(fSequence | 0x80), __ATOMIC_RELEASE);
    fTimerTime = IsochQueue::kNoTime;
    if (fTimer)
        fTimer->setTimeoutMS(kFallbackMS);
    if (type == 1 && fSerial)
        fSerial->PacketTransmitted();
}

void com_orvo_driver_PCIVideo_IsochTransmit::SendNextIsochPacket(UInt64)
{
    PCIVideoGate g(fWorkLoop);
    fBusy = false;
    fTimerTime = IsochQueue::kNoTime;
    const UInt64 now = IsochNowNs();
    for (UInt8 type : {UInt8(1), UInt8(2), UInt8(0)})
    {
        IsochQueue& q = fQueues[type];
        // Only the first entry is looked at: a packet due later holds back those queued behind it
        // in its type, but not the other types.
        if (q.GetCount() && q.GetNextPacketTime() <= now)
        {
            SendIsochPacket(q.PopFront(), type);
            return;
        }
    }
    UInt64 next = IsochQueue::kNoTime;
    for (const IsochQueue& q : fQueues)
        if (q.GetNextPacketTime() < next)
            next = q.GetNextPacketTime();
    // With all queues empty next is kNoTime, and this cancels the fallback left from the last
    // send.
    SetTimer(next);
}

void com_orvo_driver_PCIVideo_IsochTransmit::SetTimer(UInt64 time)
{
    fTimerTime = time;
    if (!fTimer)
        return;
    if (time == IsochQueue::kNoTime)
    {
        fTimer->cancelTimeout();
        return;
    }
    AbsoluteTime at = 0;
    nanoseconds_to_absolutetime(time, &at);
    fTimer->wakeAtTime(at);
}

void com_orvo_driver_PCIVideo_IsochTransmit::IsochTimerFiredProc(OSObject* owner, IOTimerEventSource*)
{
    if (auto* t = OSDynamicCast(com_orvo_driver_PCIVideo_IsochTransmit, owner))
        t->SendNextIsochPacket(0);
}

// ---- receiver

void IsochReceive::ReceiveIsochData(UInt64 payload, UInt8 type, UInt64 time)
{
    if (type > 2)
        return;
    // A full queue drops the packet.
    fQueues[type].PushBack(payload, time);
    if ((type == 1 || type == 2) && fSerial)
        fSerial->IsochDataAvailable();
}

bool IsochReceive::GetReceivedIsochPacket(UInt64& payload, UInt8& type, UInt64& time)
{
    for (UInt8 t : {UInt8(2), UInt8(1)})
    {
        IsochQueue& q = fQueues[t];
        if (q.GetCount())
        {
            type = t;
            // Read before PopFront, which moves the next packet's time into the first place.
            time = q.GetNextPacketTime();
            payload = q.PopFront();
            return true;
        }
    }
    return false;
}
