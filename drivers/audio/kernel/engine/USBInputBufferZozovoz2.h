// The receive ring of the Zozovoz2's USB stream: one record per microframe, spaced by the packet
// size rounded up to a power of two. A record carries the count of sample frames sent so far
// (modulo 32) in byte 2 bits 3-7, a 27-bit stamp of the interface's clock packed as
// (byte 6 & 7) << 24 | byte 7 << 16 | byte 4 << 8 | byte 5, and its type in byte 6 bits 4-7
// (0xD data, 0xC position reset, 0xA taken by the driver) with an error flag in bit 3. Data
// records fill the engine's slots; each remembers how many frames were in flight when it came.
#pragma once

#include <vector>

#include "engine/InputBuffer.h"

class IOBufferMemoryDescriptor;
class USBTimeConverter;

// What the ring needs of the provider that runs it.
class USBStreamClient
{
public:
    virtual ~USBStreamClient() = default;
    virtual bool IsStreaming() = 0;
    virtual void RequestRestart() = 0;
};

class USBInputBufferZozovoz2 : public InputBuffer
{
public:
    static constexpr UInt8 kTypeData = 0xD;
    static constexpr UInt8 kTypeReset = 0xC;
    static constexpr UInt8 kTypeTaken = 0xA;
    static constexpr UInt32 kStampMask = 0x7FFFFFF;

    USBInputBufferZozovoz2() = default;
    ~USBInputBufferZozovoz2() override;

    // kIOReturnNoMemory when the ring or the tables cannot be made; kIOReturnBadArgument for an
    // empty layout.
    int Init(SInt32 framesPerPacket, SInt32 quadletsPerFrame, SInt32 ringRecords, SInt32 dataSlots,
             USBTimeConverter* converter, SInt32 resetPosition, USBStreamClient* client = nullptr);

    IOBufferMemoryDescriptor* GetBuffer() const { return fRing; }
    UInt32 GetRecordBytes() const { return fStride * 4; }
    SInt32 GetRingRecords() const { return fRingRecords; }
    UInt8* RecordAt(SInt32 index) const;

    void ChaseInputPackets() override;
    bool CheckSampleRate(unsigned& interSampleTime, FixedPoint64& timeOfFirstFrame, bool wantSampleNumber,
                         long long& sampleNumber, int inputPreQueueCycles) override;
    void* GetPacket(unsigned slot) override;
    CycleTime GetSampleTimeStamp(unsigned slot, int frame, int cycles) override;
    FixedPoint64 ComputeSampleTimeStamp(unsigned slot, SInt32 frameOffset);
    // Resynchronises to a measured phase error (the ring's first frame less the output's buffer
    // time, in cycles): the slots move by the error in whole packets, so that the next rate check
    // finds the first frame within half a packet of the output. Without a measured rate it is the
    // plain resynchronisation.
    void HardResyncToPhase(FixedPoint64 error);
    // A phase error less the nearest whole number of rings (the slots' frames at the measured
    // rate): the ring's first frame is only known within a ring, so a rate check made a ring or
    // more after the output's boundary (a late boundary) finds the next ring's first frame, in
    // phase all the same. Unchanged before a rate is measured.
    FixedPoint64 WithinOneRing(FixedPoint64 error) const { return WithinOneRingAt(error, fCyclesPerFrame); }

    static UInt32 StampOf(const UInt8* record);
    SInt8 GetPosition(unsigned slot) const { return slot < fPositions.size() ? fPositions[slot] : 0; }
    SInt32 GetRunningPosition() const { return fRunningPosition; }
    SInt32 GetFramesCounted() const { return fFramesCounted; }
    UInt32 GetErrorCount() const { return fErrorCount; }
    FixedPoint64 GetCyclesPerFrame() const { return fCyclesPerFrame; }

private:
    USBTimeConverter* fConverter = nullptr;
    USBStreamClient* fClient = nullptr;
    IOBufferMemoryDescriptor* fRing = nullptr;
    UInt8* fRingStart = nullptr;
    UInt32 fStride = 0; // quadlets
    SInt32 fRingRecords = 0;
    SInt32 fResetPosition = 15;
    std::vector<UInt8*> fSlots;
    std::vector<SInt8> fPositions;
    SInt32 fCursor = 0;
    SInt32 fFramesCounted = 0;
    bool fFirstMeasurementDone = false;
    UInt32 fPreviousStamp = 0;
    UInt32 fLatestStamp = 0;
    UInt32 fPreviousSequence = 0;
    SInt32 fRunningPosition = 0;
    FixedPoint64 fCyclesPerFrame;
    UInt32 fErrorCount = 0;
};
