// One half of the USB hybrids' isochronous output: up to 1000 microframes, each carrying one data
// packet of frames-per-packet frames or nothing. Quadlet 0 of every frame is the interface clock
// value at which the frame is due (plus the queue time); the status bytes (time code, MIDI)
// follow at the offsets given to Init.
#pragma once

#include <vector>

#include "support/CycleTime.h"
#include "engine/OutputBuffer.h"
#include "usb/USB.h"

class IOBufferMemoryDescriptor;
class IOUSBPipe;
class USBTimeConverter;
class com_orvo_driver_FWA_IOCommandRemoveLock;

class USBOutputBuffer : public OutputBuffer
{
public:
    static constexpr UInt32 kMicroframes = 1000;
    static constexpr UInt32 kEmptyMicroframes = 80; // 10 ms of silence while starting

    USBOutputBuffer() = default;
    ~USBOutputBuffer() override;

    // spare is not used. kIOReturnNoMemory when a half cannot be made; kIOReturnBadArgument for an
    // empty layout, a packet too large for a microframe or a missing converter.
    int Init(USBTimeConverter* converter, UInt32 framesPerPacket, SInt32 dataPackets, SInt32 quadletsPerFrame,
             SInt32 spare, void* program, UInt32 queueTime,
             com_orvo_driver_FWA_IOCommandRemoveLock* removeLock, SInt32 midiByteOffset,
             SInt32 midiFlagOffset);

    // Builds the next half from the bus time: packets where they are due, in groups of eight
    // microframes; packets that belong after the half are carried (carried in and out).
    // packetCycle is in cycle register form (cycles in bits 12-24).
    void SetHeaders(UInt32& packetCycle, CycleTime& time, SInt32& carried, UInt32 interSampleTime);
    // Sends the active microframes from frameNumber, which moves on by the frames they cover.
    // A half whose data cannot be spread over every microframe is not sent: kIOReturnUnderrun
    // (logged), and frameNumber still moves on so that the next half goes out at its own frame.
    IOReturn Write(IOUSBPipe* pipe, UInt64& frameNumber);
    // The other half becomes 80 empty microframes.
    void SendEmptyPackets();
    UInt32 NumberOfActivePackets() const { return fActive; }

    int MaxNumberOfDataPackets() const override { return fDataPackets + 7; }
    // Frame 0 (its time-stamp quadlet) of placed packet i; null beyond the placed count.
    UInt8* FirstSampleInPacket(int packet) override;
    void FirstSamplesInPackets(int first, int count, UInt8** out) override;

    // The sample loops with the packets moved by packetShift whole packets.
    int ClipOutputSamplesShifted(const CopyArgs& args, int packetShift);

    // For inspection.
    int GetHalf() const { return fHalf; }
    UInt32 GetPlacedCount() const { return fPlaced; }
    UInt32 GetBytesPerPacket() const { return fBytesPerPacket; }
    UInt32 GetQueueTime() const { return fQueueTime; }
    SInt32 GetMidiByteOffset() const { return fMidiByteOffset; }
    SInt32 GetMidiFlagOffset() const { return fMidiFlagOffset; }
    const IOUSBIsocFrame* FrameList() const { return fFrames[fHalf].data(); }
    UInt8* HalfBytes() const;

private:
    static void NopCompletionProc(void* target, void* parameter, IOReturn status, IOUSBIsocFrame* frames);
    // Gives every active microframe some data (the interface needs no zero-length microframes);
    // false when it cannot.
    bool SpreadData();

    USBTimeConverter* fConverter = nullptr;
    IOBufferMemoryDescriptor* fHalves[2] = {};
    std::vector<IOUSBIsocFrame> fFrames[2];
    int fHalf = 0;
    std::vector<UInt8*> fPlacedTable;
    UInt32 fPlaced = 0;
    UInt32 fActive = 0;
    UInt32 fBytesPerPacket = 0;
    UInt32 fQueueTime = 0;
    IOUSBIsocCompletion fCompletion;
    com_orvo_driver_FWA_IOCommandRemoveLock* fRemoveLock = nullptr;
};
