// The bus provider of the Zozovoz2 on USB (product 3). Register reads and writes travel as short
// messages over a pair of interrupt pipes, one in flight at a time, each answered within 2 s by a
// message with the same sequence number, type and address; the interface's status quadlet arrives
// the same way. A high-speed device also gets the USB time converter of its 49.152 MHz clock.
#pragma once

#include <deque>

#include <vector>

#include "device/bus/com_orvo_driver_FWA_USBProviderBase.h"
#include "engine/USBInputBufferZozovoz2.h"
#include "engine/USBOutputProgramZozovoz2.h"
#include "usb/USB.h"

class IOMemoryDescriptor;
class InputBufferWatcher;
class IOUSBDevice;
class IOUSBPipe;
class USBTimeConverter;

class com_orvo_driver_FWA_USBProviderZozovoz2 : public com_orvo_driver_FWA_USBProviderBase,
                                                public USBOutputProgramZozovoz2Client,
                                                public USBStreamClient
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_USBProviderZozovoz2)

public:
    static constexpr UInt32 kTimeoutMs = 2000;
    static constexpr UInt32 kFirmwareRegister = 0xf0000b20;
    static constexpr UInt32 kGUIDRegister = 0xf0000b30;
    static constexpr UInt32 kStreamControlRegister = 0xf0000b1c;
    static constexpr UInt32 kMinWriteAnswer = 7;
    // The read answer's value ends at byte 10.
    static constexpr UInt32 kMinReadAnswer = 11;
    static constexpr UInt32 kRecordsPerRequest = 200;
    static constexpr UInt32 kStartFrameLead = 30;

    // A provider for device opened on behalf of owner, or null.
    static com_orvo_driver_FWA_USBProviderZozovoz2* usbProvider(IOUSBDevice* device, IOService* owner);
    bool initProvider(IOUSBDevice* device, IOService* owner) override;

    bool GetBoxType(UInt32& type) override;
    bool InitHardware() override;
    void terminateHook() override;
    void GetPseudoAddressSpaceAddress(UInt32& high, UInt32& low) override;
    void GetPseudoAddressSpaceForDeviceToDriverComm(UInt32& high, UInt32& low) override;
    void DoBlockWrite(UInt32, const void*, UInt32) override {}
    UInt32 GetIsocControlWord(UInt32) override { return 0; }
    IOReturn PrepareIsoc(UInt32 interSampleTime, BufferInfo const& info, UInt32 framesPerPacket,
                         UInt32 packetsPerBuffer, com_orvo_driver_FWA_Box* box) override;
    IOReturn StartIsoc() override;
    void StopIsoc() override;
    void SlaveOutputToInput(UInt32 interSampleTime, FixedPoint64 phaseError) override;
    SInt32 SlaveOutputToExternalReference(UInt32 interSampleTime, FixedPoint64 phaseError) override;
    OutputProgram* GetOutputProgram() override { return fOutputProgram; }
    InputBuffer* GetInputBuffer() override { return fInputBuffer; }

    // Stream callbacks of the buffers and the program.
    bool IsSlavingToBus() override;
    bool IsStreaming() override { return fStreaming; }
    void RequestRestart() override;
    IOReturn WriteOutputBuffer(USBOutputBufferZozovoz2* buffer) override;
    void IsocWriteComplete(USBOutputBufferZozovoz2* buffer, IOReturn status) override;

    void FlushCommandQueue(IOReturn status);
    IOReturn SetIsochBandwidth(UInt32 inBytes, UInt32 outBytes);

    // For inspection.
    UInt8 GetSequence() const { return fSequence; }
    bool CommandsReady() const { return fCommandsReady; }
    size_t QueuedCommands() const { return fCommandQueue.size(); }
    UInt32 StatusMessages() const { return fStatusMessages; }
    UInt32 LastStatus() const { return fLastStatus; }
    USBTimeConverter* GetUSBTimeConverter() const { return fUSBTimeConverter; }
    bool TimeStampValid() const { return fTimeStampValid; }
    bool FirstWritePending() const { return fFirstWritePending; }
    UInt32 LargeErrorCount() const { return fLargeErrorCount; }
    UInt32 WaitCount() const { return fWaitCount; }
    UInt32 RestartRequests() const { return fRestartRequests; }

protected:
    void free() override;
    void StopLocked() override;
    IOReturn SubmitLocked(com_orvo_driver_FWA_USBBusCommand* command) override;
    void AsyncTimeout() override;

private:
    // One isochronous read of 200 microframes into its part of the input ring.
    struct IsocRequest
    {
        IOMemoryDescriptor* fRange = nullptr;
        IOUSBIsocFrame fFrames[kRecordsPerRequest];
        IOUSBIsocCompletion fCompletion;
        UInt8* fRecords = nullptr;
        UInt64 fStartFrame = 0;
    };

    IOReturn StartIsocReads(UInt64 start);
    IOReturn StartIsocWrites(UInt64 start);
    IOReturn ReadIsocInRequest(IsocRequest* request);
    void IsocReadComplete(IsocRequest* request);
    void DestroyIsocRequests();
    void StopIsocLocked();
    void Resync(FixedPoint64 phaseError);
    // Takes the lock as the slaving finds the output in phase or resynchronises it; answers it.
    bool UpdateLock(FixedPoint64 error, bool resynchronising);
    void ShiftCycleTime(FixedPoint64 cycles);
    static void IsocReadCompletionProc(void* target, void* parameter, IOReturn status,
                                       IOUSBIsocFrame* frames);
    bool FindPipe(UInt8 type, UInt8 direction, IOUSBPipe*& pipe, UInt32& maxPacket);
    IOReturn SendNextCommand();
    // Sends the queue's head; a head that cannot be sent leaves the queue completed with the error
    // and the next one is tried.
    void SendNextOrComplete();
    IOReturn WriteOutRequest(UInt32 length);
    IOReturn DoNextAsyncRead();
    void WriteComplete(IOReturn status);
    void ReadComplete(IOReturn status, UInt32 remaining);
    void Finish(com_orvo_driver_FWA_USBBusCommand* command, IOReturn status);

    static void ReadCompletionProc(void* target, void* parameter, IOReturn status, UInt32 remaining);
    static void WriteCompletionProc(void* target, void* parameter, IOReturn status, UInt32 remaining);

    IOUSBPipe* fAsyncInPipe = nullptr; // retained
    UInt32 fAsyncInMaxPacket = 0;
    IOUSBPipe* fAsyncOutPipe = nullptr; // retained
    IOUSBPipe* fIsocInPipe = nullptr;   // retained
    IOUSBPipe* fIsocOutPipe = nullptr;  // retained
    AsyncRequest fReadRequest;
    AsyncRequest fWriteRequest;
    std::deque<com_orvo_driver_FWA_USBBusCommand*> fCommandQueue; // retained
    UInt8 fSequence = 0;
    bool fCommandsReady = false;
    bool fStreaming = false;
    bool fFirstWritePending = false;
    bool fTimeStampValid = false;
    FixedPoint64 fInverseBufferFrames;
    InputBufferWatcher* fInputWatcher = nullptr;
    USBInputBufferZozovoz2* fInputBuffer = nullptr;
    USBOutputProgramZozovoz2* fOutputProgram = nullptr;
    std::vector<IsocRequest*> fIsocRequests;
    UInt64 fNextReadFrame = 0;
    UInt64 fNextWriteFrame = 0;
    UInt32 fLargeErrorCount = 0;
    UInt32 fWaitCount = 0;
    UInt32 fRestartRequests = 0;
    UInt32 fStatusMessages = 0;
    UInt32 fLastStatus = 0;
};
