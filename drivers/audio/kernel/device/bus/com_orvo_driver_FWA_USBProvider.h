// The bus provider of the USB 2.0 interfaces (every product but the Zozovoz2): register reads and
// writes, block writes and the interface's own status quadlets and mixer blocks travel as the
// little-endian register messages of BusRegisterMessages.h on a pair of interrupt pipes of 256-byte
// packets, one command in flight at a time, each answered within 100 ms. The isochronous alternate
// setting is chosen by the bandwidth the stream needs; a high-speed device gets a USB time
// converter of its 60 MHz clock, fed from the time stamps in the isochronous input.
#pragma once

#include <vector>

#include "device/bus/com_orvo_driver_FWA_USBProviderBase.h"
#include "support/FixedPoint64.h"
#include "engine/USBInputBuffer.h"
#include "engine/USBOutputProgram.h"
#include "usb/USB.h"

class IOCommandGate;
class IOMemoryDescriptor;
class InputBufferWatcher;
class IOUSBDevice;
class IOUSBPipe;
class USBTimeConverter;

class com_orvo_driver_FWA_USBProvider : public com_orvo_driver_FWA_USBProviderBase,
                                        public USBOutputProgramClient
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_USBProvider)

public:
    static constexpr UInt32 kTimeoutMs = 100;
    static constexpr UInt32 kPacketBytes = 256;
    static constexpr UInt32 kDeviceClockHz = 60'000'000;
    static constexpr UInt32 kFirmwareRegister = 0xf0000000;
    static constexpr UInt32 kGUIDRegister = 0xf0000004;
    // The host addresses the interface writes its status quadlets and mixer blocks to.
    static constexpr UInt32 kStatusAddress = 0x222200;
    static constexpr UInt32 kMixerBlockAddress = 0x444400;
    // Submissions of a synchronous command while they fail: one and this many more.
    static constexpr UInt32 kSyncRetries = 16;
    // Isochronous input: packets (microframes) per read request, and the frames a request moves on.
    static constexpr UInt32 kPacketsPerRequest = 200;
    static constexpr UInt32 kFramesPerRequest = kPacketsPerRequest / 8;
    static constexpr UInt32 kReadStartLead = 4;
    static constexpr UInt32 kWriteStartLead = 16;
    static constexpr UInt32 kStartDeadlineMs = 500;

    // A provider for device opened on behalf of owner, or null.
    static com_orvo_driver_FWA_USBProvider* usbProvider(IOUSBDevice* device, IOService* owner);
    bool initProvider(IOUSBDevice* device, IOService* owner) override;

    bool GetBoxType(UInt32& type) override;
    bool InitHardware() override;
    void terminateHook() override;
    // A block write of size zeroed bytes; null above 248 bytes.
    com_orvo_driver_FWA_Command*
    CreateWriteBlockCommand(UInt32 address, UInt32 size,
                            com_orvo_driver_FWA_Command::CompletionProc completion, void* context);
    void GetPseudoAddressSpaceAddress(UInt32& high, UInt32& low) override;
    void GetPseudoAddressSpaceForDeviceToDriverComm(UInt32& high, UInt32& low) override;
    void DoBlockWrite(UInt32 address, const void* bytes, UInt32 length) override;
    UInt32 GetIsocControlWord(UInt32 bits) override { return bits; }
    IOReturn PrepareIsoc(UInt32 interSampleTime, BufferInfo const& info, UInt32 framesPerPacket,
                         UInt32 packetsPerBuffer, com_orvo_driver_FWA_Box* box) override;
    IOReturn StartIsoc() override;
    void StopIsoc() override;
    void SlaveOutputToInput(UInt32 interSampleTime, FixedPoint64 phaseError) override;
    SInt32 SlaveOutputToExternalReference(UInt32 interSampleTime, FixedPoint64 phaseError) override;
    void StartIsoc2() override;
    OutputProgram* GetOutputProgram() override { return fOutputProgram; }
    InputBuffer* GetInputBuffer() override { return fInputBuffer; }
    // The output program's side.
    IOReturn WriteOutputBuffer(USBOutputBuffer* buffer) override;
    USBTimeConverter* GetUSBTimeConverter() override { return fUSBTimeConverter; }
    OutputProgramClient* GetOutputProgramBox() override;

    // Completes every queued command with status (under the gate).
    void FlushCommandQueue(IOReturn status);
    // Selects the first alternate setting whose endpoints carry inBytes in and outBytes out per
    // microframe (both 0: alternate 0). Under the gate.
    IOReturn EnableAlternateForBandwidth(UInt32 inBytes, UInt32 outBytes);

    // Bytes per microframe an endpoint of this maximum packet size carries (high-bandwidth sizes
    // above 1024 hold extra transactions in bits 11-12).
    static UInt32 EndpointBytes(UInt32 maxPacketSize);
    // The device's clock time stamp in one isochronous packet: bytes 4 (a stamp byte) and 5 (the
    // control byte) of each frame at stride bytes; a frame whose control byte has bit 2 set and bits
    // 0-1 equal to the stamp bytes collected so far adds its byte. Four bytes (first least
    // significant) make the stamp; the control byte's bits 3-7 are the low 5 bits of the microframe
    // it was taken at, the latest such microframe below packetMicroframe. False when the packet
    // holds no complete stamp.
    static bool FindTimeStamp(const UInt8* packet, UInt32 length, UInt32 stride, UInt64 packetMicroframe,
                              UInt32& stamp, UInt64& microframe);

    // For inspection.
    UInt8 GetSequence() const { return fSequence; }
    bool CommandsAccepted() const { return fBusyCount == 0 && !fTerminated; }
    UInt32 QueuedCommands() const;
    UInt32 ConsecutiveTimeouts() const { return fConsecutiveTimeouts; }
    UInt32 DeviceResets() const { return fDeviceResets; }
    UInt32 ReceiveErrors() const { return fReceiveErrors; }
    UInt32 RefusedMessages() const { return fRefusedMessages; }
    UInt8 CurrentAlternate() const;
    bool IsRunning() const { return fRunning; }
    bool WaitingToStartOutput() const { return fWaitingToStartOutput; }
    bool TimeStampTaken() const { return fTimeStampTaken; }
    UInt32 StampsTaken() const { return fStampsTaken; }
    UInt32 OutputStarts() const { return fOutputStarts; }
    UInt32 RestartRequests() const { return fRestartRequests; }
    // Reads that came back empty while the stream waited to be switched on (no restart asked).
    UInt32 QuietReadsBeforeStart() const { return fQuietReadsBeforeStart; }
    UInt32 StreamStops() const { return fStreamStops; }
    // Buffer boundaries the running stream steered at before it locked, the locking one included
    // (0 until it locks).
    UInt32 BoundariesToLock() const { return fBoundariesToLock; }
    UInt32 ExpectedInterSampleTime() const { return fExpectedInterSampleTime; }
    USBInputBuffer* GetUSBInputBuffer() const { return fInputBuffer; }
    USBOutputProgram* GetUSBOutputProgram() const { return fOutputProgram; }
    bool IsTerminated() const { return fTerminated; }

protected:
    void free() override;
    void StopLocked() override;
    IOReturn SubmitLocked(com_orvo_driver_FWA_USBBusCommand* command) override;
    void AsyncTimeout() override;
    // The device itself going away ends the provider as a termination does.
    void OwnDeviceTerminated() override { terminateHook(); }
    UInt32 CommandRetries() const override { return kSyncRetries; }

private:
    // One isochronous read of 200 packets into its part of the input ring.
    struct IsocRequest
    {
        IOMemoryDescriptor* fRange = nullptr;
        IOUSBIsocFrame fFrames[kPacketsPerRequest];
        IOUSBIsocCompletion fCompletion;
        UInt8* fPackets = nullptr;
        UInt64 fFrameNumber = 0;
    };

    bool AllocatePipes();
    void FreePipes();
    IOReturn SetAlternate(UInt8 alternate, bool reset);
    void WaitForPendingCommandResponse();
    void SetCommandResponsePending(bool pending);
    IOReturn SendNextCommand();
    // Sends the head; a head whose message the bus refuses leaves the queue completed with the
    // error, and the next one is tried.
    void SendNextOrComplete();
    IOReturn WriteOutRequest(UInt32 length);
    IOReturn DoNextRead();
    void ReadComplete(IOReturn status, UInt32 remaining, UInt32 generation);
    void WriteComplete(IOReturn status, UInt32 generation);
    void HandleMessageLocked(const UInt8* bytes, UInt32 received, bool rearmed);
    void TerminateLocked();
    IOReturn PrepareIsocLocked(UInt32 interSampleTime, BufferInfo const& info, UInt32 framesPerPacket,
                               UInt32 packetsPerBuffer, com_orvo_driver_FWA_Box* box);
    IOReturn StartIsocReads(UInt64 frame);
    IOReturn ReadIsocInRequest(IsocRequest* request);
    void IsocReadComplete(IsocRequest* request, IOReturn status);
    void StartIsocWrites(UInt32 interSampleTime);
    void StopIsocLocked();
    void DestroyIsocRequests();
    void RequestRestart();
    static void IsocReadCompletionProc(void* target, void* parameter, IOReturn status,
                                       IOUSBIsocFrame* frames);

    static void ReadCompletionProc(void* target, void* parameter, IOReturn status, UInt32 remaining);
    static void WriteCompletionProc(void* target, void* parameter, IOReturn status, UInt32 remaining);

    UInt32 fBoxType = 0;
    IOCommandGate* fGate = nullptr;
    UInt32 fBusyCount = 0;
    bool fResponsePending = false;
    bool fWaitingForResponse = false;
    bool fFlushing = false;
    IOUSBPipe* fInterruptInPipe = nullptr; // retained
    AsyncRequest fReceive;
    IOUSBPipe* fInterruptOutPipe = nullptr; // retained
    AsyncRequest fTransmit;
    IOUSBPipe* fIsocInPipe = nullptr;  // retained
    IOUSBPipe* fIsocOutPipe = nullptr; // retained
    bool fRunning = false;
    bool fWaitingToStartOutput = false;
    bool fTimeStampTaken = false;
    uint64_t fStartDeadline = 0;
    FixedPoint64 fBufferFraction;
    UInt32 fExpectedInterSampleTime = 0;
    InputBufferWatcher* fInputWatcher = nullptr; // owned
    USBInputBuffer* fInputBuffer = nullptr;      // owned
    USBOutputProgram* fOutputProgram = nullptr;  // owned
    std::vector<IsocRequest*> fIsocRequests;     // owned
    UInt64 fNextInputFrame = 0;
    UInt64 fNextOutputFrame = 0;
    UInt32 fStampsTaken = 0;
    UInt32 fOutputStarts = 0;
    UInt32 fRestartRequests = 0;
    UInt32 fQuietReadsBeforeStart = 0;
    UInt32 fStreamStops = 0;
    UInt32 fBoundariesSteered = 0; // since the stream's start
    UInt32 fBoundariesToLock = 0;
    com_orvo_driver_FWA_USBBusCommand* fCommandQueueHead = nullptr;
    UInt8 fSequence = 0;
    UInt32 fPipeGeneration = 0; // of the interrupt pipes: tells stale completions apart
    UInt32 fConsecutiveTimeouts = 0;
    bool fTerminated = false;
    bool fStopped = false;
    UInt32 fDeviceResets = 0;
    UInt32 fReceiveErrors = 0;
    UInt32 fRefusedMessages = 0;
};
