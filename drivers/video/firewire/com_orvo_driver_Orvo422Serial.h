// The RS-422 port (9-pin deck control) of a FireWire video interface (Zel3, Zel4) as a serial
// device, the tty "Orvo RS-422 Sony 9-Pin". It takes the interface's RS-422 unit (software version
// 18 or 34). Bytes to the deck go as asynchronous block writes to register 0x2C; bytes and time
// codes from the interface arrive as block writes into a 256-byte host space whose address the
// port writes to registers 0x24/0x28 while it is acquired. The receive ring, the timecode tap and
// the 9-pin slave are those of the PCI card's port; the configuration service carries the slave
// switch, the time-sense timing word and the time codes to the programs.
//
// Block (both ways): bytes 0-1 zero, byte 2 the count of data bytes, byte 3 the kind; kind 3 has
// a bus cycle-time stamp at 4-7 and its data at 8, every other kind its data at 4. To the
// interface: kind 1, the block padded to a multiple of 4. From it: kind 1 bytes (stamped here),
// kind 2 the interface's time code (hours, minutes, seconds, frames), kind 3 stamped bytes.
//
// Threads: every serial call, the write handler and the completions run under the FireWire unit's
// work-loop gate (the configuration service's too); watchers sleep with it given up, and so does a
// time-sense request that waits for its point in the frame.
#pragma once

#include "Orvo422SerialLink.h"
#include "Sony9PinPortCore.h"
#include "Sony9PinSlave.h"
#include "com_orvo_driver_PCIVideo_DataQueue.h"
#include "com_orvo_driver_video_FireWireRWAddress.h"
#include "serial/IOSerialDriverSync.h"

class IOFireWireNub;
class com_orvo_driver_FireWireVideoConfig;

// The receive ring of the PCI card's port.
using DataQueue = com_orvo_driver_PCIVideo_DataQueue;

class com_orvo_driver_Orvo422Serial : public IOSerialDriverSync, public Orvo422SerialLink
{
    OSDeclareDefaultStructors(com_orvo_driver_Orvo422Serial)

public:
    static constexpr uint32_t kZel3SerialVersion = 18;
    static constexpr uint32_t kZel4SerialVersion = 34;
    static constexpr const char* kTTYBaseName = "Orvo RS-422 Sony 9-Pin";
    static constexpr uint32_t kReceiveAddressHiRegister = 0x24;
    static constexpr uint32_t kReceiveAddressLoRegister = 0x28;
    static constexpr uint32_t kTransmitRegister = 0x2C;
    static constexpr uint32_t kSpaceBytes = 256;
    static constexpr uint32_t kMaxBlockCount = 251;
    static constexpr uint32_t kTimeCodeStampRegister = 0xF0000C9D;
    static constexpr uint32_t kTimeCodeRegister = 0xF0000C9C;
    enum : uint8_t
    {
        kKindBytes = 1,
        kKindTimecode = 2,
        kKindStampedBytes = 3,
    };

    // ^IOService
    bool init(OSDictionary* properties = nullptr) override;
    IOService* probe(IOService* provider, SInt32* score) override;
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr) override;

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

    // ^Orvo422SerialLink (the configuration service's calls)
    void SetSlaveEnabled(bool enabled) override;
    void SetTimeCodeQueryTiming(uint32_t word) override;

    void Update9PinTCState(uint32_t word);
    bool SlaveEnabled();
    // How long a time-sense request waits (bus cycles) at bus cycle now under the timing word.
    static uint32_t TimeSenseWaitCycles(uint32_t now, uint32_t word);
    // A bus cycle time moved back by cycles (the seconds field wraps modulo 8, the offset is kept).
    static uint32_t CycleTimeMinusCycles(uint32_t cycleTime, uint32_t cycles);

protected:
    void free() override;

private:
    class Call;
    IOWorkLoop* Gate() const;
    void EnableReceiveWriteCallbacks(bool on);
    void FindVideoConfigDevice();
    void SendTCToVideoClients(uint32_t timecode, uint32_t stamp);
    IOReturn WriteSony9Pin(const UInt8* data, UInt32 n);
    void ReadSony9Pin(const UInt8* data, UInt32 n, uint32_t stamp);
    void ReadTimecode(const UInt8* bytes);
    uint32_t BusCycleTime() const;
    static UInt32 ReceiveWriteCallbackProc(void* refcon, UInt16 nodeID, IOFWSpeed& speed, FWAddress addr,
                                           UInt32 len, const void* buf, IOFWRequestRefCon request);
    static void ASyncWriteCompleteCallback(void* refcon, IOReturn status, uint32_t address);

    IOFireWireNub* fUnit = nullptr; // not retained: the provider
    com_orvo_driver_video_FireWireRWAddress fAccess;
    com_orvo_driver_FireWireVideoConfig* fConfig = nullptr; // retained while linked
    DataQueue fQueue;
    Sony9PinPortCore fCore{nullptr, kMaxBlockCount};
    Sony9PinSlave fSlave;
    uint64_t fLastWriteTime = 0; // absolute time of the last 9-pin write
    uint32_t fTimingWord = 0;
    Sony9PinTimecodeParser fParser;
    bool fDeckAnswered = false;
    // A block the interface did not take: the next write answers kIOReturnIOError.
    bool fTransmitFailed = false;
};
