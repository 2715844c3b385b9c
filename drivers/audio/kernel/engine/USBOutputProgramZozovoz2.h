// The Zozovoz2's USB transmit program: two halves sent in turn, each prepared from the running bus
// time. The first half after a (re)start carries the reset microframe; while the interface slaves
// to the bus the halves carry clock words, and the bus time then follows the device clock position
// those words add up to.
#pragma once

#include "support/FixedPoint64.h"
#include "engine/OutputProgram.h"
#include "engine/USBCarriedFrames.h"
#include "engine/USBOutputBufferZozovoz2.h"

class USBTimeConverter;
class com_orvo_driver_FWA_IOCommandRemoveLock;

// What the program needs of its provider.
class USBOutputProgramZozovoz2Client
{
public:
    virtual ~USBOutputProgramZozovoz2Client() = default;
    virtual bool IsSlavingToBus() = 0;
    virtual bool IsStreaming() = 0;
    virtual IOReturn WriteOutputBuffer(USBOutputBufferZozovoz2* buffer) = 0;
    virtual void IsocWriteComplete(USBOutputBufferZozovoz2* buffer, IOReturn status) = 0;
};

class USBOutputProgramZozovoz2 : public OutputProgram, public USBOutputBufferZozovoz2Client
{
public:
    static constexpr UInt32 kClockMask = 0x7FFFFFF;

    // kIOReturnNoMemory or kIOReturnBadArgument when a half cannot be made.
    int Init(SInt32 framesPerPacket, SInt32 packetsPerBuffer, SInt32 quadletsPerFrame,
             SInt32 inputQuadletsPerFrame, SInt32 resetValue, USBOutputProgramZozovoz2Client* provider,
             USBTimeConverter* converter, com_orvo_driver_FWA_IOCommandRemoveLock* removeLock);

    void SetCycleTime(CycleTime t);
    void AdjustCycleTime(FixedPoint64 cycles);
    void ResetFifos() { fReset = true; }
    void SetPLLRateInHeader(UInt32 interSampleTime);
    void PrepareBuffer(USBOutputBufferZozovoz2* buffer);
    UInt32 MaxPacketSize() const { return fA.GetPaddedSize(); }

    int FlipBuffer() override;
    // The engine's frames go where the carried packets put them (USBCarriedFrames).
    int ClipOutputSamples(const CopyArgs& args, int bufferIndex) override;
    bool WriteMidiByte(unsigned frame, unsigned char byte, int bufferIndex) override;
    void OutputCallback() override;
    OutputBuffer* GetBuffer(int index) override;
    USBOutputBufferZozovoz2* GetUSBBuffer(int index) { return index == 0 ? &fA : index == 1 ? &fB : nullptr; }
    void WriteComplete(USBOutputBufferZozovoz2* buffer, IOReturn status, IOUSBIsocFrame* frames) override;

    SInt32 GetCarriedPackets() const { return fCarried; }
    const USBCarriedFrames& GetCarries() const { return fCarries; }
    bool IsResetPending() const { return fReset; }
    bool ClockPositionValid() const { return fClockValid; }
    UInt32 GetClockPosition() const { return fClockPosition; }

private:
    FixedPoint64 FrameDuration() const;

    USBOutputProgramZozovoz2Client* fProvider = nullptr;
    USBTimeConverter* fConverter = nullptr;
    USBOutputBufferZozovoz2 fA;
    USBOutputBufferZozovoz2 fB;
    bool fReset = true;
    SInt32 fCarried = 0;
    USBCarriedFrames fCarries;
    FixedPoint64 fAccumulator;
    UInt32 fClockPosition = 0;
    bool fClockValid = false;
};
