// The card's RS-422 port (9-pin deck control) as a serial device: bytes travel as timed packets of
// type 1 (7 bytes at most each) through the card's host block, the card's own time code arrives as
// type-2 packets. Programs open it as the tty "<card short name> RS-422 Sony 9-Pin". On top of the
// byte stream: a timecode tap (complete 9-pin time-data replies go to the card's video clients), a
// 9-pin slave (sense requests answered with the card's time code, while quadlet 12 enables it) and
// timing of time-sense requests against the video frame.
//
// Threads: the serial calls and CheckForWork run under the port's own work-loop gate, which is
// taken before any of the device's gates. PacketTransmitted and IsochDataAvailable come from the
// device's interrupt work loop and only set flags.
#pragma once

#include <atomic>

#include "Sony9PinPortCore.h"
#include "Sony9PinSlave.h"
#include "com_orvo_driver_PCIVideo_DataQueue.h"
#include "serial/IOSerialDriverSync.h"

class IOWorkLoop;
class com_orvo_driver_PCIVideo_Device;
class com_orvo_driver_PCIVideo_ProxyEventSource;

class com_orvo_driver_PCIVideo_Serial : public IOSerialDriverSync
{
    OSDeclareDefaultStructors(com_orvo_driver_PCIVideo_Serial)

public:
    static constexpr const char* kTTYSuffix = " RS-422 Sony 9-Pin";
    static constexpr UInt32 kMaxChunk = 7;
    static constexpr UInt32 kWorkPacketSent = 0x1;
    static constexpr UInt32 kWorkPacketsReceived = 0x2;

    bool init() override;
    IOWorkLoop* getWorkLoop() const override;
    virtual bool start(com_orvo_driver_PCIVideo_Device* device);
    virtual void stop(com_orvo_driver_PCIVideo_Device* device);

    // ^IOSerialDriverSync
    IOReturn acquirePort(bool sleep, void* refCon) override;
    IOReturn releasePort(void* refCon) override;
    IOReturn setState(UInt32 state, UInt32 mask, void* refCon) override;
    UInt32 getState(void* refCon) override;
    IOReturn watchState(UInt32* state, UInt32 mask, void* refCon) override;
    UInt32 nextEvent(void* refCon) override;
    IOReturn executeEvent(UInt32 event, UInt32 data, void* refCon) override;
    IOReturn requestEvent(UInt32 event, UInt32* data, void* refCon) override;
    IOReturn enqueueEvent(UInt32 event, UInt32 data, bool sleep, void* refCon) override;
    IOReturn dequeueEvent(UInt32* event, UInt32* data, bool sleep, void* refCon) override;
    IOReturn enqueueData(UInt8* buffer, UInt32 size, UInt32* count, bool sleep, void* refCon) override;
    IOReturn dequeueData(UInt8* buffer, UInt32 size, UInt32* count, UInt32 min, void* refCon) override;

    // The device's side (any thread).
    void PacketTransmitted();
    void IsochDataAvailable();
    void EnableTimeCodeQueryDelay(bool on);
    void EnableSlave(bool on);
    bool SlaveEnabled();

    // When a time-sense request should reach the deck (0: at once), from the current time, the
    // last vertical sync and the frame time, all in host ns.
    static UInt64 TimeSenseDueTime(UInt64 now, UInt64 lastVSync, UInt64 nsPerFrame);

protected:
    void free() override;

private:
    class Call;
    static void CheckForWorkProc(OSObject* owner, IOWorkLoop* loop);
    void CheckForWork();
    IOReturn WriteSony9Pin(const UInt8* data, UInt32 n, UInt64 due);
    void ReadSony9Pin(const UInt8* data, UInt32 n, UInt64 time);
    void ReadTimecode(const UInt8* bytes, UInt64 time);
    void UpdateTXState();
    UInt32 TxQueueSize() const;

    IOWorkLoop* fWorkLoop = nullptr;                             // owned
    com_orvo_driver_PCIVideo_ProxyEventSource* fProxy = nullptr; // owned
    std::atomic<UInt32> fWork{0};
    com_orvo_driver_PCIVideo_Device* fDevice = nullptr; // not retained: the provider
    com_orvo_driver_PCIVideo_DataQueue fQueue;
    Sony9PinPortCore fCore{nullptr, 16};
    Sony9PinSlave fSlave;
    Sony9PinTimecodeParser fParser;
    bool fDeckAnswered = false;
    bool fQueryDelay = true;
};
