// The transmit side of the FireWire audio stream: a double-buffered isochronous transmit program.
// Each packet is an 8-byte CIP header (SID, DBS, 0x04, DBC; 0x82 0x22 0xFF 0xFF) followed by
// frames-per-packet data blocks whose quadlet 0 is the frame's due bus time; header-only packets
// fill the cycles in which no frame is due.
#pragma once

#include "libkern/OSTypes.h"
#include "engine/FireWireDCL.h"
#include "engine/OutputBuffer.h"
#include "engine/OutputProgram.h"

class IOFWLocalIsochPort;

constexpr UInt32 kCycleField8000 = 8000u * 4096u;
constexpr UInt32 kOffsetFieldCycle = 3072u * 65536u;

// Status byte positions of a box type's transmit frames.
struct FireWireStatusLayout
{
    SInt32 midiByte, midiFlag, timeCode;
    UInt16 timeCodeBit, timeCodeBitAlternate;
};
FireWireStatusLayout FireWireStatusLayoutForBox(UInt32 boxType);

class FireWireOutputBuffer : public OutputBuffer
{
public:
    struct Packet
    {
        DCLFragment* fFragment[3] = {nullptr, nullptr, nullptr};
        UInt32* fBuffer = nullptr;
        DCLFragment* fCurrent = nullptr;
    };

    FireWireOutputBuffer() = default;
    ~FireWireOutputBuffer() override;

    int Init(UInt32 framesPerPacket, SInt32 dataPackets, SInt32 quadletsPerFrame, UInt32 boxType);
    void ReserveSpace(BufferPool* pool);
    bool AllocateBuffers(BufferPool* pool);
    void SetHeaders(UInt8 sid, UInt8& dbc, UInt32& packetCycle, CycleTime& time, UInt32 interSampleTime,
                    bool skip);
    void FixupDCL(bool notify, IOFWLocalIsochPort* port);
    void PointFragmentsAtThemselves(bool notify, IOFWLocalIsochPort* port);
    // Every fragment's jump aimed at one label (the program's end): none left aimed elsewhere.
    void PointFragmentsAt(DCLLabel* label, bool notify, IOFWLocalIsochPort* port);

    DCLFragment* GetStaticFirstFragment() const;
    DCLFragment* GetStaticLastFragment() const;
    DCLFragment* GetDynamicFirstFragment() const;
    DCLFragment* GetDynamicLastFragment() const;
    void SetPreviousBuffer(FireWireOutputBuffer* previous) { fPrevious = previous; }

    int MaxNumberOfDataPackets() const override { return fDataPackets; }
    UInt8* FirstSampleInPacket(int packet) override;
    void FirstSamplesInPackets(int first, int count, UInt8** out) override;

    SInt32 GetSlotsUsed() const { return fSlotsUsed; }
    SInt32 GetSlotCount() const { return fPacketSlots; }
    const Packet& GetSlot(SInt32 k) const { return fSlots[k]; }
    UInt16 GetDataSlot(SInt32 i) const { return fDataSlots[i]; }

private:
    UInt32 PacketBufferBytes() const { return (fFramesPerPacket * UInt32(fQuadletsPerFrame) + 2) * 4; }

    Packet* fSlots = nullptr;
    // Every slot's fragments, two a slot and the last slot's third at the end: one allocation.
    DCLFragment* fFragments = nullptr;
    UInt16* fDataSlots = nullptr;
    FireWireOutputBuffer* fPrevious = nullptr;
    SInt32 fSlotsUsed = 0;
    SInt32 fDataPlaced = 0;
    bool fSkipPass = false;
};

class FireWireOutputProgram : public OutputProgram
{
public:
    FireWireOutputProgram() = default;
    ~FireWireOutputProgram() override;

    // kIOReturnNoMemory on any allocation failure; kIOReturnBadArgument for a layout without frames.
    int Init(SInt32 framesPerPacket, SInt32 packetsPerBuffer, SInt32 quadletsPerFrame, UInt32 startAlignMask,
             UInt8 sid, OutputProgramClient* box, UInt32 boxType = 0);

    DCLCommand* GetProgramStart() const;
    void SetProgramID(IOFWLocalIsochPort* port) { fPort = port; }
    void SkipSamples(SInt32 n)
    {
        if (n >= 0)
            fSkipCount = n;
    }
    SInt32 GetSkipCount() const { return fSkipCount; }

    void OutputCallback() override;
    OutputBuffer* GetBuffer(int index) override;

    // While the first buffer plays, the second (built at the start at the pace then set) is built
    // again at this pace from where the first ends; false, and nothing changed, once the first
    // boundary has refreshed a buffer.
    bool RepaceQueuedBuffer(UInt32 interSampleTime);
    // Before the first buffer plays, both are built again from the start: the first at first (which
    // moves the first boundary), the second from where the first now ends at second; false, and
    // nothing changed, before the start or once the first boundary has refreshed a buffer. The
    // caller sees to it that the first buffer's first packet (at GetStartTime) has not gone out.
    bool RepaceFromStart(UInt32 first, UInt32 second);
    // The first buffer's first frame: its packet cycle and time stamp (valid once started).
    CycleTime GetStartTime() const { return fStartTime; }

    // DCL callbacks: the lead-in has been sent; the program ran into its end.
    void CheckTimeStamp();
    void Underrun();

    DCLFragment* GetLeadIn() const { return fS; }
    DCLFragment* GetWaitRun() const { return fW; }
    DCLFragment* GetEnd() const { return fE; }
    FireWireOutputBuffer* GetFireWireBuffer(int index) const { return index ? fB : fA; }

private:
    void AdvanceBufferTime();

    OutputProgramClient* fBox = nullptr;
    BufferPool* fPool = nullptr;
    UInt32 fStartAlignMask = 0;
    IOFWLocalIsochPort* fPort = nullptr;
    UInt8 fSID = 0;
    FireWireOutputBuffer* fA = nullptr;
    FireWireOutputBuffer* fB = nullptr;
    UInt32* fHeader = nullptr;
    DCLFragment* fS = nullptr;
    DCLFragment* fW = nullptr;
    DCLFragment* fE = nullptr;
    DCLPtrTimeStamp* fTimeStamp = nullptr;
    CallbackProxy1<FireWireOutputProgram>* fCheckTimeStampProxy = nullptr;
    CallbackProxy1<FireWireOutputProgram>* fUnderrunProxy = nullptr;
    UInt8 fDBC = 0;
    SInt32 fSkipCount = 0;
    // Where the second buffer starts (continuity count, packet cycle, frame time), kept from the
    // start until the first boundary for RepaceQueuedBuffer.
    bool fQueuedBufferUntouched = false;
    UInt8 fQueuedDBC = 0;
    UInt32 fQueuedPacketCycle = 0;
    CycleTime fQueuedTime{};
    // Where the first buffer starts, kept for RepaceFromStart.
    CycleTime fStartTime{};
};
