// The FireWire access of the video interface's drivers: quadlet reads and writes of the
// interface's registers at 0xFFFF:address (big-endian on the bus, host order here), a queue of
// asynchronous block writes sent one at a time in order, an upload of a program's buffer as
// asynchronous stream packets, and a host address space that the interface writes into.
//
// Threads: synchronous accesses and uploads run on the caller's thread and block it (up to four
// submits 3 ms apart for a register). Queued writes start on the caller's thread or, after the
// first, on the controller's work loop, where completions and the space's write handler also run.
#pragma once

#include "firewire/IOFireWireFamilyCommon.h"
#include "iocore/IOMemoryDescriptor.h"

class IOFireWireNub;
class IOFWPseudoAddressSpace;

class com_orvo_driver_video_FireWireRWAddress
{
public:
    // Completion of a queued write: (refcon, status, register address).
    typedef void (*WriteCompletion)(void* refcon, IOReturn status, uint32_t address);

    // Tries of a synchronous access and the pause after each failed one.
    static constexpr int kSyncTries = 4;
    static constexpr unsigned kRetryPauseMs = 3;
    // Bytes of one asynchronous stream packet of an upload.
    static constexpr uint32_t kStreamPacketBytes = 1024;
    static constexpr UInt16 kRegisterAddressHi = 0xFFFF;

    // One queued asynchronous block write: a copy of the data and a descriptor over it.
    class AsyncWriteData
    {
    public:
        AsyncWriteData(uint32_t address, const void* data, uint32_t length);
        virtual ~AsyncWriteData();
        bool Valid() const { return fMemory != nullptr; }

        IOMemoryDescriptor* fMemory = nullptr; // owned, prepared
        AsyncWriteData* fNext = nullptr;
        uint32_t fAddress;
        uint8_t* fData = nullptr; // owned
    };

    com_orvo_driver_video_FireWireRWAddress();
    virtual ~com_orvo_driver_video_FireWireRWAddress();
    com_orvo_driver_video_FireWireRWAddress(const com_orvo_driver_video_FireWireRWAddress&) = delete;
    com_orvo_driver_video_FireWireRWAddress&
    operator=(const com_orvo_driver_video_FireWireRWAddress&) = delete;

    // Closes first. Opens a host space of length bytes whose writes go to writer with refcon;
    // completion (kept only with its refcon) hears of every queued write. False when the unit
    // gives no space.
    bool Open(IOFireWireNub* unit, uint32_t length, void* refcon, FWWriteCallback writer,
              WriteCompletion completion, void* completionRefcon);
    // Deactivates and releases the space; forgets the completion and the unit.
    void Close();

    IOReturn ReadQuadletSync(uint32_t address, uint32_t* value);
    IOReturn WriteQuadletSync(uint32_t address, uint32_t value);
    // Queues a 4-byte block write of value (big-endian).
    void WriteQuadletASync(uint32_t address, uint32_t value);
    // Queues a block write of a copy of data; false (nothing queued) without a unit, data or memory.
    bool WriteBufferASync(uint32_t address, const void* data, uint32_t length);
    // Sends length bytes at address in task as packets of 1024 bytes on channel.
    IOReturn SendBufferASyncStreaming(task_t task, uint64_t address, uint32_t length, uint32_t channel);

    // The local node number (low 6 bits of the host's node id); 0 without a unit.
    uint32_t GetLocalNodeID() const;
    IOFireWireNub* GetUnit() const { return fUnit; }
    // The space's address: node id, addressHi, addressLo (0, 0xDEAD, 0xCAFEBABE until opened).
    UInt16 SpaceNodeID() const { return fNodeID; }
    UInt16 SpaceAddressHi() const { return fAddressHi; }
    UInt32 SpaceAddressLo() const { return fAddressLo; }

private:
    // Starts the head entry (fails quietly: see the source).
    void StartHead();
    static void WriteAsyncCallback(void* refcon, IOReturn status, IOFireWireNub* device,
                                   IOFWCommand* command);

    // The write on the bus names this object through a record of its own (its refcon); an object
    // that goes first clears the record's owner, and the completion then only frees the record.
    struct InFlight
    {
        com_orvo_driver_video_FireWireRWAddress* owner;
        // Once the owner is gone: the write whose bytes the bus still reads (its completion frees it).
        AsyncWriteData* orphan = nullptr;
    };
    // The work loop whose gate guards the queue (the unit's; kept past Close for late completions).
    class IOWorkLoop* fGateLoop = nullptr; // retained
    InFlight* fSent = nullptr;             // the record of the write on the bus (its completion frees it)

    // The queue of writes, guarded by the unit's work-loop gate.
    AsyncWriteData* fHead = nullptr;
    AsyncWriteData* fTail = nullptr;
    WriteCompletion fCompletion = nullptr;
    void* fCompletionRefcon = nullptr;
    IOFireWireNub* fUnit = nullptr;           // not retained: its driver's provider
    IOFWPseudoAddressSpace* fSpace = nullptr; // owned
    UInt16 fNodeID = 0;
    UInt16 fAddressHi = 0xDEAD;
    UInt32 fAddressLo = 0xCAFEBABE;
};
