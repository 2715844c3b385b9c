// The USB hybrids' transmit program: two halves sent in turn, each prepared from the running bus
// time at a buffer boundary and handed to the provider to send. Packets a half cannot place are
// carried to the next one; the engine's frames are mapped onto the halves accordingly.
#pragma once

#include "support/FixedPoint64.h"
#include "engine/OutputProgram.h"
#include "engine/USBCarriedFrames.h"
#include "engine/USBOutputBuffer.h"
#include "libkern/IOReturn.h"

class USBTimeConverter;
class com_orvo_driver_FWA_IOCommandRemoveLock;

// What the program needs of the provider that runs it. Every operation has a default, so a
// provider implements only what it has.
class USBOutputProgramClient
{
public:
    virtual ~USBOutputProgramClient() = default;
    // Sends a prepared half on the isochronous OUT pipe.
    virtual IOReturn WriteOutputBuffer(USBOutputBuffer* buffer)
    {
        (void)buffer;
        return kIOReturnUnsupported;
    }
    // The converter of the interface's clock, or null while there is none.
    virtual USBTimeConverter* GetUSBTimeConverter() { return nullptr; }
    // The box's stream side (pre-queue cycles, box type), or null.
    virtual OutputProgramClient* GetOutputProgramBox() { return nullptr; }
};

class USBOutputProgram : public OutputProgram
{
public:
    // Device clock ticks of one cycle at 60 MHz.
    static constexpr UInt32 kTicksPerCycle = 7500;

    // spare1 is not used; spare2 is passed to the halves. kIOReturnBadArgument without a provider
    // or converter, kIOReturnNoMemory when a half cannot be made.
    int Init(SInt32 framesPerPacket, SInt32 packetsPerBuffer, SInt32 quadletsPerFrame, SInt32 spare1,
             SInt32 spare2, USBOutputProgramClient* provider,
             com_orvo_driver_FWA_IOCommandRemoveLock* removeLock);

    void SetStartCycleTime(CycleTime t) { SetStartCycleTime(t, t); }
    // The first packet goes out in the microframe of cycle `packetCycle`; the first frame is due at
    // `firstFrame`, at that cycle or up to a packet later.
    void SetStartCycleTime(CycleTime packetCycle, CycleTime firstFrame);
    void AdjustCycleTime(FixedPoint64) {}
    void PrepareBuffer(USBOutputBuffer* buffer);
    UInt32 MaxPacketSize() const { return fA.GetBytesPerPacket(); }

    int FlipBuffer() override;
    int ClipOutputSamples(const CopyArgs& args, int bufferIndex) override;
    bool WriteMidiByte(unsigned frame, unsigned char byte, int bufferIndex) override;
    // Prepares the half at the current index and has the provider send it (a failure is logged).
    void OutputCallback() override;
    OutputBuffer* GetBuffer(int index) override { return GetUSBBuffer(index); }
    USBOutputBuffer* GetUSBBuffer(int index) { return index == 0 ? &fA : index == 1 ? &fB : nullptr; }

    // For inspection.
    SInt32 GetCarriedPackets() const { return fCarried; }
    const USBCarriedFrames& GetCarries() const { return fCarries; }

    // The MIDI byte and flag offsets of a box type.
    static void MidiOffsetsForBoxType(UInt32 boxType, SInt32& byteOffset, SInt32& flagOffset);

private:
    USBOutputProgramClient* fProvider = nullptr;
    USBOutputBuffer fA;
    USBOutputBuffer fB;
    SInt32 fCarried = 0;
    USBCarriedFrames fCarries;
    FixedPoint64 fAdjustment;
};
