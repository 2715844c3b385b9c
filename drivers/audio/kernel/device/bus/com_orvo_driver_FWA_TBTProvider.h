// The bus provider of an interface attached as a PCI Express function behind Thunderbolt (box type
// 71 only). Register window 0 (0x10) holds the doorbell and the addresses of the shared page's
// parts, window 2 (0x18) acknowledges a line-based interrupt. Register messages travel through one
// shared page: a request area (offset 0, 256 bytes) and two rings of 12 the interface writes, status
// entries (offset 256, 16 bytes each) and responses and unsolicited messages (offset 448, 260
// bytes each); an entry is new when its first byte changed. Audio moves by the interface's DMA over
// descriptor lists the provider builds.
//
// Threads: the interrupt filter runs where the interrupt is raised and touches only the ring
// indices, marks, times and counts under the spin lock; everything else runs on the provider's
// own work loop, under its gate. A synchronous register command is never issued from inside it.
#pragma once

#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "device/bus/com_orvo_driver_FWA_TBTBusCommand.h"
#include "workloop/IOLocks.h"

class IOBufferMemoryDescriptor;
class IOFilterInterruptEventSource;
class IOInterruptEventSource;
class IOMemoryMap;
class IOPCIDevice;
class IOTimerEventSource;
class InputBufferWatcher;
class ScatterGatherList;
class ThunderboltInputBuffer;
class ThunderboltOutputProgram;
class ThunderboltTimeConverter;
class com_orvo_driver_FWA_ProxyES;

class com_orvo_driver_FWA_TBTProvider : public com_orvo_driver_FWA_Provider
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_TBTProvider)

public:
    static constexpr UInt32 kBoxTypeVizodi = 71;
    static constexpr UInt32 kSharedPageBytes = 3568;
    static constexpr UInt32 kRequestBytes = 256;
    static constexpr UInt32 kStatusRingOffset = 256;
    static constexpr UInt32 kStatusEntryBytes = 16;
    static constexpr UInt32 kResponseRingOffset = 448;
    static constexpr UInt32 kResponseSlotBytes = 260;
    static constexpr UInt32 kRingEntries = 12;
    static constexpr UInt32 kCommandTimeoutMS = 2000;
    static constexpr UInt32 kInterruptControl = 0x00b3;
    static constexpr UInt32 kStatusAddress = 1;
    static constexpr UInt32 kMixerBlockAddress = 2;
    static constexpr UInt32 kDMAChunkBytes = 512;

    // Registers.
    static constexpr UInt32 kRegFirmwareVersion = 0xf0000000;
    static constexpr UInt32 kRegBoxType = 0xf0000002;
    static constexpr UInt32 kRegUniqueNumber = 0xf0000004;
    static constexpr UInt32 kRegInputList = 0x01000101;
    static constexpr UInt32 kRegOutputList = 0x01000102;
    static constexpr UInt32 kRegInputListLength = 0x01000103;
    static constexpr UInt32 kRegOutputListLength = 0x01000104;
    static constexpr UInt32 kRegDMAStart1 = 0x01000105;
    static constexpr UInt32 kRegDMAStart2 = 0x01000106;
    static constexpr UInt32 kRegDMAStop1 = 0x01000107;
    static constexpr UInt32 kRegDMAStop2 = 0x01000108;
    static constexpr UInt32 kRegShutdown = 0x01000009;
    static constexpr UInt32 kRegInterruptConfig = 0x0100010b;

    // A provider for the function, or null.
    static com_orvo_driver_FWA_TBTProvider* thunderboltProvider(IOPCIDevice* pciDevice);
    virtual bool init(IOPCIDevice* pciDevice);
    bool initWithNub(IOService* nub, IOService* device) override;

    // ---- com_orvo_driver_FWA_Provider
    UInt32 GetTransportType() override { return kTransportThunderbolt; }
    UInt32 GetBusType() override { return kTransportThunderbolt; }
    bool GetBoxType(UInt32& type) override;
    void Stop() override;
    bool InitHardware() override;
    bool GetFirmwareVersion(UInt32& version) override;
    UInt64 GetGUID() override { return fUniqueNumber; }
    com_orvo_driver_FWA_Command* CreateReadQuadCommand(UInt32 address,
                                                       com_orvo_driver_FWA_Command::CompletionProc completion,
                                                       void* refcon) override;
    com_orvo_driver_FWA_Command*
    CreateWriteQuadCommand(UInt32 address, com_orvo_driver_FWA_Command::CompletionProc completion,
                           void* refcon) override;
    com_orvo_driver_FWA_TBTBlockCommand*
    CreateWriteBlockCommand(UInt32 address, com_orvo_driver_FWA_Command::CompletionProc completion,
                            void* refcon);
    void GetPseudoAddressSpaceAddress(UInt32& high, UInt32& low) override;
    void GetPseudoAddressSpaceForDeviceToDriverComm(UInt32& high, UInt32& low) override;
    void DoBlockWrite(UInt32 address, const void* bytes, UInt32 length) override;
    UInt32 GetIsocControlWord(UInt32 bits) override { return bits; }
    IOReturn PrepareIsoc(UInt32 interSampleTime, BufferInfo const& info, UInt32 framesPerPacket,
                         UInt32 packetsPerBuffer, com_orvo_driver_FWA_Box* box) override;
    IOReturn StartIsoc() override;
    void StopIsoc() override;
    void SlaveOutputToInput(UInt32 interSampleTime, FixedPoint64 phaseError) override;
    SInt32 SlaveOutputToExternalReference(UInt32, FixedPoint64) override { return 0; }
    UInt32 TimestampQuadletsPerSampleFrame() override { return 1; }
    OutputProgram* GetOutputProgram() override;
    InputBuffer* GetInputBuffer() override;
    UInt32 ComputeBandwidth(UInt32 quadletsPerFrame, UInt32 framesPerPacket, OSObject*& controller,
                            UInt32& speed) override;
    using com_orvo_driver_FWA_Provider::SubmitCommand;

    // ---- register commands
    // Queues a command and sends it when the queue was empty (under the gate): kIOReturnOffline
    // once the device is gone, kIOReturnBusy while commands are not accepted.
    IOReturn SubmitCommand(com_orvo_driver_FWA_TBTBusCommand* command);
    IOReturn WriteTwoQuadletsSync(UInt32 address, UInt32 first, UInt32 second);
    IOReturn SetInterruptConfig(UInt32 set, UInt32 clear, UInt32 interval, bool synchronous);

    // ---- state, for the device and tests
    IOWorkLoop* GetWorkLoop() const { return fWorkLoop; }
    ThunderboltTimeConverter* GetThunderboltTimeConverter() const { return fConverter; }
    UInt32 GetInterruptControl() const { return fInterruptControl; }
    UInt32 GetInterruptMask() const { return fInterruptMask; }
    UInt32 GetStatusInterval() const { return fInterruptControl >> 16; }
    bool UsesMessageSignalledInterrupts() const { return fMSI; }
    bool IsDeviceGone() const { return fDeviceGone; }
    bool IsDMARunning() const { return fDMARunning; }
    UInt8 GetSequence() const { return fSequence; }
    // Entries handled so far (status entries, response-ring messages) and messages dropped.
    UInt32 GetStatusEntriesHandled() const { return fStatusHandled; }
    UInt32 GetMessagesHandled() const { return fMessagesHandled; }
    UInt32 GetMessagesRefused() const { return fMessagesRefused; }

protected:
    void free() override;

    bool HardwareInit();
    void HardwareStop();

    // Interrupts and the rings.
    static bool InterruptFilterProc(OSObject* owner, IOFilterInterruptEventSource* sender);
    static void InterruptActionProc(OSObject* owner, IOWorkLoop* workLoop);
    void InterruptAction();
    bool CheckForStatusInterrupt(UInt32& index, UInt64& time);
    bool CheckForResponseInterrupt(UInt32& index);
    void HandleOneStatusInterrupt(UInt32 index, UInt64 time);
    void HandleOneResponseInterrupt(UInt32 index);

    // The queue.
    IOReturn SendNextCommand();
    static void CommandTimeoutTimerFired(OSObject* owner, IOTimerEventSource* sender);
    void FlushCommands(IOReturn status);

    // DMA.
    IOReturn PrepareAudioDMA();
    IOBufferMemoryDescriptor* AllocateDescriptorBuffer(UInt32 bytes, UInt32 chunk);
    IOReturn FillAudioDescriptors(IOBufferMemoryDescriptor* descriptors, IOBufferMemoryDescriptor* data,
                                  UInt32 bytes, UInt64& physical, UInt32& length);
    IOReturn StartAudioDMA();
    void StopAudioDMA();
    void ReleaseDMA();

private:
    IOPCIDevice* fPCIDevice = nullptr; // not retained
    IOMemoryMap* fWindow0 = nullptr;
    IOMemoryMap* fWindow2 = nullptr;
    bool fDeviceGone = false;
    bool fMSI = false;
    int fInterruptIndex = 0;
    UInt32 fFirmwareVersion = 0;
    UInt32 fUniqueNumber = 0;
    UInt32 fBoxType = 0;

    IOWorkLoop* fWorkLoop = nullptr; // owned
    IOBufferMemoryDescriptor* fSharedPage = nullptr;
    ScatterGatherList* fSharedPageList = nullptr;
    UInt64 fSharedPagePhysical = 0;
    UInt8* fRequest = nullptr;
    volatile UInt8* fStatusRing = nullptr;
    volatile UInt8* fResponseRing = nullptr;
    UInt8 fSequence = 0;

    // Shared with the interrupt filter under fSpinLock.
    IOSimpleLock* fSpinLock = nullptr;
    UInt32 fResponseWriteIndex = 0, fResponseReadIndex = 0;
    UInt32 fResponseMarks[kRingEntries] = {};
    UInt32 fResponsesPending = 0;
    UInt32 fStatusWriteIndex = 0, fStatusReadIndex = 0;
    UInt32 fStatusMarks[kRingEntries] = {};
    UInt64 fStatusTimes[kRingEntries] = {};
    UInt32 fStatusesPending = 0;

    UInt32 fInterruptControl = kInterruptControl;
    UInt32 fInterruptMask = 0;
    bool fCommandsAccepted = false;
    com_orvo_driver_FWA_TBTBusCommand* fCommandQueueHead = nullptr;
    bool fHeadSent = false;

    IOFilterInterruptEventSource* fInterruptSource = nullptr;
    com_orvo_driver_FWA_ProxyES* fInterruptAction = nullptr;
    IOTimerEventSource* fCommandTimer = nullptr;

    ThunderboltTimeConverter* fConverter = nullptr; // the base's time converter
    InputBufferWatcher* fWatcher = nullptr;
    ThunderboltInputBuffer* fInputBuffer = nullptr;
    ThunderboltOutputProgram* fOutputProgram = nullptr;
    IOBufferMemoryDescriptor* fOutputDescriptors = nullptr;
    IOBufferMemoryDescriptor* fInputDescriptors = nullptr;
    ScatterGatherList* fDescriptorLists[4] = {};
    UInt32 fDescriptorListCount = 0;
    bool fDMARunning = false;

    UInt32 fStatusHandled = 0;
    UInt32 fMessagesHandled = 0;
    UInt32 fMessagesRefused = 0;
};
