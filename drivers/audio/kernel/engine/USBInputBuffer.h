// The receive ring of the USB hybrids' isochronous input: one packet per microframe, each of
// frames-per-packet frames whose quadlet 0 is the interface's clock value at which the frame was
// due (big-endian). The interface writes the marker 0xAA into byte 11 of every packet it fills;
// the driver clears it once the packet is taken. A packet is taken only when one of the next two
// is marked too, so a single lost packet between marked ones is skipped, and two unmarked ones in
// a row stop the chase until more arrive.
#pragma once

#include <vector>

#include "engine/InputBuffer.h"

class IOBufferMemoryDescriptor;
class USBTimeConverter;

class USBInputBuffer : public InputBuffer
{
public:
    static constexpr UInt32 kMarkerByte = 11;
    static constexpr UInt8 kMarker = 0xAA;

    USBInputBuffer() = default;
    ~USBInputBuffer() override;

    // kIOReturnNoMemory when the ring or the slot table cannot be made; kIOReturnBadArgument for
    // an empty layout or a missing converter.
    int Init(SInt32 framesPerPacket, SInt32 quadletsPerFrame, SInt32 ringPackets, SInt32 dataSlots,
             USBTimeConverter* converter);

    // The ring, for the provider's isochronous reads.
    IOBufferMemoryDescriptor* GetBuffer() const { return fRing; }
    UInt32 GetPacketBytes() const { return UInt32(fQuadletsPerPacket) * 4; }
    SInt32 GetRingPackets() const { return fRingPackets; }
    UInt8* PacketAt(SInt32 index) const;

    // Packets stamped before t are passed over; the first at or after it is entered at slot 1.
    void SyncOnTimestamp(UInt32 t);

    void ChaseInputPackets() override;
    bool CheckSampleRate(unsigned& interSampleTime, FixedPoint64& timeOfFirstFrame, bool wantSampleNumber,
                         long long& sampleNumber, int inputPreQueueCycles) override;
    void* GetPacket(unsigned slot) override;
    void GetPackets(unsigned first, unsigned count, void** out) override;
    CycleTime GetSampleTimeStamp(unsigned slot, int frame, int cycles) override;
    void HardResync() override;
    // Resynchronises e slots after the newest counted one (0: to slot 0).
    virtual void HardResyncToError(int e);
    // Resynchronises to a phase error in cycles: the slots move by the error in whole packets at
    // the measured rate (by whole cycles before a rate is measured).
    void HardResyncToPhase(FixedPoint64 error);
    // The due time (cycle time) of the first input packet due at or after `from`: the latest
    // packet's stamp, on by whole packets at the pace measured last; `from` itself before a pace
    // is measured.
    FixedPoint64 PacketTimeFrom(FixedPoint64 from);
    // A phase error less the nearest whole number of rings (the slots' frames at the measured
    // rate): the first frame is counted back from the newest slot, so a rate check made most of a
    // ring or more after the output's boundary (a late boundary) finds a later ring's first frame,
    // in phase all the same. Unchanged before a rate is measured.
    FixedPoint64 WithinOneRing(FixedPoint64 error) const { return WithinOneRingAt(error, fCyclesPerFrame); }

    // For inspection.
    SInt32 GetCursor() const { return fCursor; }
    SInt32 GetPacketsEntered() const { return fEntered; }
    UInt32 GetLatestStamp() const { return fLatestStamp; }
    bool IsSyncPending() const { return fSyncPending; }
    bool MarkerFound() const { return fMarkerFound; }
    FixedPoint64 GetCyclesPerFrame() const { return fCyclesPerFrame; }

private:
    bool Marked(SInt32 index) const { return PacketAt(index)[kMarkerByte] == kMarker; }
    SInt32 Next(SInt32 index) const { return index + 1 >= fRingPackets ? 0 : index + 1; }
    void Take(SInt32 index);

    USBTimeConverter* fConverter = nullptr;
    IOBufferMemoryDescriptor* fRing = nullptr;
    UInt8* fRingStart = nullptr;
    SInt32 fRingPackets = 0;
    std::vector<UInt8*> fSlots;
    SInt32 fCursor = 0;
    SInt32 fEntered = 0;
    UInt32 fLatestStamp = 0;
    UInt32 fPreviousStamp = 0;
    bool fFirstMeasurementDone = false;
    FixedPoint64 fCyclesPerFrame;
    UInt32 fSyncTarget = 0;
    bool fSyncPending = false;
    bool fMarkerFound = false;
};
