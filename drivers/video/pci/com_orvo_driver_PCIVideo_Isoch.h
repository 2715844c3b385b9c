// Timed packets between the driver and the card: an 8-byte payload with a type 0-2. The host has one
// packet slot in the command packet of the host block; the card takes it and reports that it did.
// The transmitter keeps up to 16 waiting packets per type in submission order and sends the next due
// one, chosen by type (1, then 2, then 0), when the card takes the previous one or after a 15 ms
// fallback. Packets from the card are kept per type for the serial port.
//
// Threads: every queue operation runs under the device's interrupt work-loop gate.
#pragma once

#include "PCIVideoHostBlock.h"
#include "libkern/IOReturn.h"
#include "libkern/OSObject.h"

class IOTimerEventSource;
class IOWorkLoop;

// The card's RS-422 port, told about timed packets of type 1 and 2 (a null port is told nothing).
class com_orvo_driver_PCIVideo_Serial;

class IsochQueue
{
public:
    static constexpr int kMaxEntries = 16;
    static constexpr UInt64 kNoTime = ~0ULL;
    struct Entry
    {
        UInt64 time;
        UInt64 payload;
    };
    IsochQueue() = default;
    ~IsochQueue();
    IsochQueue(const IsochQueue&) = delete;
    IsochQueue& operator=(const IsochQueue&) = delete;

    // False when 16 entries are held (or room could not be had).
    bool PushBack(UInt64 payload, UInt64 time);
    // The first entry's payload; the caller makes sure the queue is not empty.
    UInt64 PopFront();
    UInt64 GetNextPacketTime() const { return fCount ? fEntries[0].time : kNoTime; }
    int GetCount() const { return fCount; }
    int GetCapacity() const { return fCapacity; }

private:
    Entry* fEntries = nullptr;
    int fCount = 0;
    int fCapacity = 0;
};

class com_orvo_driver_PCIVideo_IsochTransmit : public OSObject
{
    OSDeclareDefaultStructors(com_orvo_driver_PCIVideo_IsochTransmit)

public:
    static constexpr UInt32 kFallbackMS = 15;
    static constexpr UInt64 kMaxAheadNs = 200000000ULL;

    static com_orvo_driver_PCIVideo_IsochTransmit*
    Create(IOWorkLoop* loop, com_orvo_driver_PCIVideo_Serial* serial, HOST_CMD_PACKET* packet);
    virtual bool Init(IOWorkLoop* loop, com_orvo_driver_PCIVideo_Serial* serial, HOST_CMD_PACKET* packet);
    IOReturn SubmitIsochPacket(UInt64 payload, UInt8 type, UInt64 due);
    int GetIsochPacketQueueLevel(UInt8 type);
    // The card took the slot, or the timer fired.
    void SendNextIsochPacket(UInt64 time);
    void Stop();
    bool IsBusy() const { return fBusy; }
    void SetSerial(com_orvo_driver_PCIVideo_Serial* serial) { fSerial = serial; }
    UInt64 GetTimerTime() const { return fTimerTime; }

protected:
    void free() override;

private:
    static void IsochTimerFiredProc(OSObject* owner, IOTimerEventSource* sender);
    void SendIsochPacket(UInt64 payload, UInt8 type);
    void SetTimer(UInt64 time);

    IOWorkLoop* fWorkLoop = nullptr;
    com_orvo_driver_PCIVideo_Serial* fSerial = nullptr;
    HOST_CMD_PACKET* fPacket = nullptr;
    IsochQueue fQueues[3];
    bool fBusy = false;
    UInt8 fSequence = 0;
    IOTimerEventSource* fTimer = nullptr;
    UInt64 fTimerTime = IsochQueue::kNoTime;
};

class IsochReceive
{
public:
    explicit IsochReceive(com_orvo_driver_PCIVideo_Serial* serial) : fSerial(serial) {}
    void ReceiveIsochData(UInt64 payload, UInt8 type, UInt64 time);
    // From type 2 while it holds packets, else type 1; type 0 is never read.
    bool GetReceivedIsochPacket(UInt64& payload, UInt8& type, UInt64& time);
    int GetCount(UInt8 type) const { return type < 3 ? fQueues[type].GetCount() : 0; }
    void SetSerial(com_orvo_driver_PCIVideo_Serial* serial) { fSerial = serial; }

private:
    com_orvo_driver_PCIVideo_Serial* fSerial;
    IsochQueue fQueues[3];
};
