// One half of the Zozovoz2's USB transmit stream. Every microframe starts with a 24-byte header
// telling the interface how many bytes it carries and how many to return; each microframe is sent
// with the size padded to a power of two, in chunks of 600 microframes. While the interface takes
// its clock from the bus, the first frame of every group of frames carries a clock word with the
// number of device clock ticks the frames of that group last.
#pragma once

#include <vector>

#include "support/CycleTime.h"
#include "support/FixedPoint64.h"
#include "engine/OutputBuffer.h"
#include "usb/USB.h"

class IOBufferMemoryDescriptor;
class IOUSBPipe;
class USBOutputBufferZozovoz2;
class com_orvo_driver_FWA_IOCommandRemoveLock;

// Told when the last chunk of a half has been sent.
class USBOutputBufferZozovoz2Client
{
public:
    virtual ~USBOutputBufferZozovoz2Client() = default;
    virtual void WriteComplete(USBOutputBufferZozovoz2* buffer, IOReturn status, IOUSBIsocFrame* frames) = 0;
};

class USBOutputBufferZozovoz2 : public OutputBuffer
{
public:
    static constexpr UInt32 kChunkMicroframes = 600;
    static constexpr UInt32 kHeaderBytes = 24;
    static constexpr UInt32 kStartupMicroframes = 240;

    USBOutputBufferZozovoz2() = default;
    ~USBOutputBufferZozovoz2() override;

    // kIOReturnNoMemory when a descriptor or table cannot be made, kIOReturnBadArgument for an
    // empty layout.
    int Init(UInt32 framesPerPacket, SInt32 dataPackets, SInt32 quadletsPerFrame,
             SInt32 inputQuadletsPerFrame, SInt32 resetValue, USBOutputBufferZozovoz2Client* program,
             com_orvo_driver_FWA_IOCommandRemoveLock* removeLock);

    // 240 header-only start-up microframes.
    void SendHeadersOnly();
    // Builds the next half from the bus time: see the class comment. packetCycle is in cycle
    // register form (cycles in bits 12-24).
    void SetHeaders(UInt32& packetCycle, CycleTime& time, SInt32& carried, UInt32 interSampleTime,
                    bool resetFifos, bool notStreaming, UInt32 spare = 0);
    // Clock words for every placed packet; answers the ticks they add up to.
    UInt32 SetPLLRate(FixedPoint64 ticksPerFrame, FixedPoint64& accumulator, bool writeHeaderRate);
    // The nominal ticks per frame in the first microframe's header.
    void SetPLLRateInHeader(UInt32 ticks);
    void AddPaddingToTransferSizes(UInt32 first, UInt32 groups, UInt32 size);
    // Sends the active microframes from frameNumber (advanced by the frames used).
    IOReturn Write(IOUSBPipe* pipe, UInt64& frameNumber);
    UInt32 NumberOfActivePackets() const { return fActive; }

    int MaxNumberOfDataPackets() const override { return fDataPackets + 7; }
    UInt8* FirstSampleInPacket(int packet) override;
    // The sample loops with the packets moved by packetShift whole packets.
    int ClipOutputSamplesShifted(const CopyArgs& args, int packetShift);

    // For inspection.
    UInt32 GetPaddedSize() const { return fPaddedSize; }
    UInt32 GetPacketBytes() const { return fPacketBytes; }
    UInt32 GetPlacedCount() const { return fPlaced; }
    UInt32 GetResetMicroframe() const { return fResetMicroframe; }
    int GetHalf() const { return fHalf; }
    // Header byte of microframe m of the current half (0 beyond the active ones).
    UInt8* Microframe(UInt32 m);
    const IOUSBIsocFrame* FrameList() const { return fFrames[fHalf].data(); }

private:
    static void WriteCompletionProc(void* target, void* parameter, IOReturn status, IOUSBIsocFrame* frames);
    static void NopCompletionProc(void* target, void* parameter, IOReturn status, IOUSBIsocFrame* frames);
    void WriteHeader(UInt8* h, UInt32 size, bool streaming);

    std::vector<IOBufferMemoryDescriptor*> fChunks;
    std::vector<UInt16> fSizes;
    std::vector<IOUSBIsocFrame> fFrames[2];
    int fHalf = 0;
    std::vector<UInt8*> fPlacedTable;
    UInt32 fPlaced = 0;
    UInt32 fPacketBytes = 0;
    UInt32 fPaddedSize = 0;
    UInt32 fResetValue = 15;
    UInt32 fInputQuadlets = 0;
    UInt32 fInputPayload = 0;
    UInt32 fActive = 0;
    UInt32 fResetMicroframe = 0;
    USBOutputBufferZozovoz2Client* fProgram = nullptr;
    com_orvo_driver_FWA_IOCommandRemoveLock* fRemoveLock = nullptr;
};
