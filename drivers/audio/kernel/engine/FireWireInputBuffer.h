// The receive side of the FireWire audio stream: an endless receive program into a ring of packet
// buffers (each the isochronous header quadlet, then the packet), the ring of data-packet slots of
// one engine buffer, and the sample-rate measurement from the frames' time stamps.
#pragma once

#include "engine/FireWireDCL.h"
#include "engine/InputBuffer.h"
#include "workloop/LogTally.h"

class FireWireInputBuffer : public InputBuffer
{
public:
    FireWireInputBuffer() = default;
    ~FireWireInputBuffer() override;

    // kIOReturnNoMemory on any allocation failure, kIOReturnBadArgument for an empty layout.
    int Init(SInt32 framesPerPacket, SInt32 quadletsPerFrame, SInt32 receivePackets, SInt32 dataSlots);
    DCLCommand* GetProgramStart() const;

    // Takes in the packets that arrived since the last call. When the receive program has come a
    // whole ring round to the packet examined last, the ring was overrun: what it holds can no
    // longer be put in order, so it is dropped as lost, the input resynchronised (the watcher's
    // hook says the status lost) and the next packets are taken from where the program writes.
    void ChaseInputPackets() override;
    bool CheckSampleRate(unsigned& interSampleTime, FixedPoint64& timeOfFirstFrame, bool wantSampleNumber,
                         long long& sampleNumber, int inputPreQueueCycles) override;
    void* GetPacket(unsigned slot) override;
    void GetPackets(unsigned first, unsigned count, void** out) override;
    CycleTime GetSampleTimeStamp(unsigned slot, int frame, int cycles) override;

    // Moves both heads, and every packet with its slot, by a number of slots (negative: back):
    // the ring's start moves that many packets the other way. Then the watcher's hook.
    void HardResyncBy(SInt32 packets);

    // False when no data packet was counted since the last rate check; else the receive buffer of
    // the newest counted slot.
    bool GetPacketAtReadHead(UInt8*& packet);

    SInt32 GetReceivePacketCount() const { return fReceivePackets; }
    UInt8* GetReceiveBuffer(SInt32 i) const
    {
        return i >= 0 && i < fReceivePackets ? fReceiveBuffers[i] : nullptr;
    }
    SInt32 GetCountedSinceCheck() const { return fCounted; }
    // The stream's first counted packet becomes where the first rate check measures from (else
    // that check only keeps its stamp), so that a look before the first buffer boundary, and the
    // boundary, already measure. Set before the stream's first packets are chased.
    void MeasureFromFirstPacket() { fFirstPacketIsReference = true; }
    // Times the receive ring was overrun since Init.
    UInt64 GetOverruns() const { return fOverruns; }

    static constexpr UInt32 kNoTimeStamp = 0xFFFFFFFFu;

protected:
    virtual void InitHook() {}
    // Runs for every data packet found (the receive buffer); nothing here.
    virtual void CheckPacket(const UInt8* /*receiveBuffer*/) {}
    void ChaseInputPacketsImpl();
    bool IsDataPacket(UInt32 header) const;
    UInt32 HeaderAt(SInt32 i) const;
    void ClearHeaderAt(SInt32 i);
    // The ring was overrun: drops its packets and resynchronises.
    void DropOverrunRing();
    // After an overrun: moves the examine position to the first packet the program wrote since;
    // false while there is none (or when it overran the ring again).
    bool FindReceiveProgram();
    UInt32 StampOf(SInt32 slot, SInt32 frame) const;

    BufferPool* fPool = nullptr;
    DCLFragment* fFragment = nullptr;
    SInt32 fReceivePackets = 0;
    UInt8** fReceiveBuffers = nullptr;
    UInt16* fSlotTable = nullptr;
    SInt32 fNextReceive = 0;
    SInt32 fCounted = 0;
    SInt32 fLastWasData = 0;
    UInt32 fPreviousStamp = kNoTimeStamp;
    bool fFirstPacketIsReference = false;
    // The first packet counted after an overrun is where the next rate check measures from.
    bool fMeasureFromNextPacket = false;
    bool fSearchingProgram = false; // since an overrun, until the program's next packet is found
    UInt64 fOverruns = 0;
    LogTally fOverrunLog;
};

// The first-generation Karvo variant: an overflow bit and the hardware version in a status byte.
class InputBufferKarvo : public FireWireInputBuffer
{
public:
    explicit InputBufferKarvo(volatile UInt32* overflowFlag) : fOverflowFlag(overflowFlag) {}
    bool ReadHardwareVersion(UInt8& version);
    SInt32 GetStatusByteOffset() const { return fStatusByteOffset; }

protected:
    void InitHook() override;
    void CheckPacket(const UInt8* receiveBuffer) override;

private:
    volatile UInt32* fOverflowFlag;
    SInt32 fStatusByteOffset = 0;
};
