// The bus provider: how the device and its box reach an interface on its bus. Identity, register
// commands, the host addresses the interface writes to, and the isochronous (or DMA) streams with
// their pacing.
#pragma once

#include "audio/IOAudioTypes.h"
#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "support/CycleTime.h"
#include "support/FixedPoint64.h"
#include "libkern/OSObject.h"

class IOService;
class IOWorkLoop;
class InputBuffer;
class OutputProgram;
class TimeConverter;
class com_orvo_driver_FWA_Box;
class com_orvo_driver_FWA_USBBusCommand;

// Four-character bus codes.
enum : UInt32
{
    kTransportFireWire = kIOAudioDeviceTransportTypeFireWire,
    kTransportUSB = 0x75736220,        // 'usb '
    kBusTypeUSB = 0x20757362,          // ' usb'
    kTransportThunderbolt = 0x7468756E // 'thun'
};

class com_orvo_driver_FWA_Provider : public OSObject
{
    OSDeclareAbstractStructors(com_orvo_driver_FWA_Provider)

public:
    // Quadlets per data block of each direction.
    struct BufferInfo
    {
        UInt32 fInputQuadletsPerFrame;
        UInt32 fOutputQuadletsPerFrame;
    };

    virtual UInt32 GetTransportType() = 0;
    virtual bool GetBoxType(UInt32& type) = 0;
    virtual void Stop() = 0;
    virtual UInt32 GetBusType() = 0;
    virtual bool InitHardware() = 0;
    virtual void terminateHook();
    virtual void WaitQuietController();
    virtual bool GetFirmwareVersion(UInt32& version) = 0;
    virtual UInt64 GetGUID() = 0;
    virtual bool CheckBusSpeed();
    virtual UInt32 GetFireWireBusSpeed();
    // address: the low 32 bits of the register address (the high 16 bits are 0xFFFF).
    virtual com_orvo_driver_FWA_Command*
    CreateReadQuadCommand(UInt32 address, com_orvo_driver_FWA_Command::CompletionProc completion,
                          void* context) = 0;
    virtual com_orvo_driver_FWA_Command*
    CreateWriteQuadCommand(UInt32 address, com_orvo_driver_FWA_Command::CompletionProc completion,
                           void* context) = 0;
    // One register read or write through a command of the two above, waiting for its end; the
    // read value is stored only on success. kIOReturnNoMemory when no command could be made.
    IOReturn ReadQuadletSync(UInt32 address, UInt32& value);
    IOReturn WriteQuadletSync(UInt32 address, UInt32 value);
    virtual void GetPseudoAddressSpaceAddress(UInt32& high, UInt32& low) = 0;
    virtual void GetPseudoAddressSpaceForDeviceToDriverComm(UInt32& high, UInt32& low) = 0;
    virtual void DoBlockWrite(UInt32 address, const void* bytes, UInt32 length) = 0;
    virtual UInt32 GetIsocControlWord(UInt32 bits) = 0;
    virtual IOReturn PrepareIsoc(UInt32 interSampleTime, BufferInfo const& info, UInt32 framesPerPacket,
                                 UInt32 packetsPerBuffer, com_orvo_driver_FWA_Box* box) = 0;
    virtual IOReturn StartIsoc() = 0;
    virtual void StopIsoc() = 0;
    virtual void StartIsoc2();
    virtual void SlaveOutputToInput(UInt32 interSampleTime, FixedPoint64 phaseError) = 0;
    virtual SInt32 SlaveOutputToExternalReference(UInt32 interSampleTime, FixedPoint64 phaseError) = 0;
    // Whether the output can be brought into phase with the input before the first buffer boundary
    // (AlignBeforeFirstBoundary, with the input measured while the first buffer plays); no here.
    virtual bool AlignsBeforeFirstBoundary() const { return false; }
    virtual void AlignBeforeFirstBoundary(UInt32 /*interSampleTime*/, FixedPoint64 /*phaseError*/) {}
    // That look will be taken: the input measures from its first packet on (before the look).
    virtual void PrepareFirstLook() {}
    // A look before the first buffer plays can bring the first boundary itself into phase: true,
    // with the bus time of the output's first frame, when the provider can take that look
    // (AlignBeforeFirstBuffer then builds both buffers again; false when it could not).
    virtual bool FirstBufferStart(CycleTime& /*start*/) { return false; }
    virtual bool AlignBeforeFirstBuffer(UInt32 /*interSampleTime*/, FixedPoint64 /*phaseError*/)
    {
        return false;
    }
    virtual UInt32 TimestampQuadletsPerSampleFrame() = 0;
    virtual OutputProgram* GetOutputProgram() = 0;
    virtual InputBuffer* GetInputBuffer() = 0;
    virtual UInt32 ComputeBandwidth(UInt32 quadletsPerFrame, UInt32 framesPerPacket, OSObject*& controller,
                                    UInt32& speed) = 0;
    virtual IOReturn SubmitCommand(com_orvo_driver_FWA_USBBusCommand* command);

    // The provider for a matched bus object (a FireWire nub, a USB device, a PCI function), made
    // from the table of providers (ProviderTable.cpp), or null for a bus object no provider drives.
    static com_orvo_driver_FWA_Provider* provider(IOService* nub, IOService* device);
    // Sets a provider made from the table up on its bus object for the device that owns it; false
    // when the object is not of the kind the provider drives or the set-up failed.
    virtual bool initWithNub(IOService* nub, IOService* device);

    void SetBox(com_orvo_driver_FWA_Box* box) { fBox = box; }
    com_orvo_driver_FWA_Box* GetBox() const { return fBox; }
    void SetLockedUp(bool locked);
    bool IsLockedUp() const { return fLockedUp; }
    void HardResyncInputBuffer();
    IOWorkLoop* GetBusWorkLoop() const { return fBusWorkLoop; }
    TimeConverter* GetTimeConverter() const { return fTimeConverter; }

protected:
    void free() override;

    IOWorkLoop* fBusWorkLoop = nullptr;      // not owned
    TimeConverter* fTimeConverter = nullptr; // owned; made by the bus's streaming set-up
    UInt32 fLockWord = 0;                    // reset by SetLockedUp
    com_orvo_driver_FWA_Box* fBox = nullptr; // not retained
    bool fLockedUp = false;
};
