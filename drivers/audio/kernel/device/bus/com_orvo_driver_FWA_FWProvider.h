// The bus provider of the interfaces on FireWire: box type and firmware from the unit's
// configuration directory, quadlet register commands at 0xFFFF'xxxxxxxx, queued block writes, the
// host address spaces the interface writes its status quadlets and data blocks to, and the
// isochronous channels of the two streams.
#pragma once

#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "firewire/IOFireWireFamilyCommon.h"
#include "firewire/IOFWIsochChannel.h"
#include "firewire/IOFWIsochPort.h"

class IOFireWireNub;
class IOFWPseudoAddressSpace;
class IOFWWriteCommand;
class IOMemoryDescriptor;
class InputBufferWatcher;
class com_orvo_driver_FWA_FireWireRWAddress;
class com_orvo_driver_FWA_FWProvider;
struct _IOLock;

// Asynchronous block writes to the interface, one in flight at a time, in the order given.
class com_orvo_driver_FWA_FireWireBlockRW
{
public:
    struct AsyncWriteData
    {
        IOMemoryDescriptor* fDescriptor = nullptr; // over fBytes, direction out, prepared
        AsyncWriteData* fNext = nullptr;
        UInt32 fAddress = 0;
        UInt8* fBytes = nullptr; // owned copy
    };

    com_orvo_driver_FWA_FireWireBlockRW();
    ~com_orvo_driver_FWA_FireWireBlockRW();
    com_orvo_driver_FWA_FireWireBlockRW(const com_orvo_driver_FWA_FireWireBlockRW&) = delete;
    com_orvo_driver_FWA_FireWireBlockRW& operator=(const com_orvo_driver_FWA_FireWireBlockRW&) = delete;

    bool Open(IOFireWireNub* nub);
    void Close();
    IOReturn WriteBufferASync(UInt32 address, const void* bytes, UInt32 length);
    // Closes and frees the writer; with a write still in flight its completion frees it.
    void Dispose();
    UInt32 QueuedWrites() const;

private:
    void WriteAsyncHead();
    void RemoveHead();
    static void Completion(void* refcon, IOReturn status, IOFireWireNub* device, IOFWCommand* fwcmd);
    static void FreeData(AsyncWriteData* d);

    IOFireWireNub* fNub = nullptr; // null when closed
    AsyncWriteData* fHead = nullptr;
    AsyncWriteData* fTail = nullptr;
    _IOLock* fLock = nullptr;
    bool fInFlight = false;
    bool fDisposed = false;
    bool fFailing = false; // the last transfer failed (logged once until one succeeds)
};

class com_orvo_driver_FWA_IsochChannel : public IOFWIsochChannel
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_IsochChannel)

public:
    static com_orvo_driver_FWA_IsochChannel* Create(IOFireWireController* controller, bool doIRM,
                                                    UInt32 packetSize, IOFWSpeed preferredSpeed,
                                                    FWIsochChannelForceStopNotificationProc stopProc,
                                                    void* stopContext);
    // The device stops and prepares its streams again after a bus reset, with new channels.
    void handleBusReset() override {}
};

class com_orvo_driver_FWA_RemoteIsochPort : public IOFWIsochPort
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_RemoteIsochPort)

public:
    virtual bool init(com_orvo_driver_FWA_FWProvider* provider, bool isOutput);
    IOReturn getSupported(IOFWSpeed& maxSpeed, UInt64& chanSupported) override;
    IOReturn allocatePort(IOFWSpeed speed, UInt32 chan) override;
    IOReturn releasePort() override { return kIOReturnSuccess; }
    IOReturn start() override { return kIOReturnSuccess; }
    IOReturn stop() override { return kIOReturnSuccess; }

private:
    com_orvo_driver_FWA_FWProvider* fProvider = nullptr; // not retained
    bool fIsOutput = false;
};

class com_orvo_driver_FWA_FWProvider : public com_orvo_driver_FWA_Provider
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_FWProvider)

public:
    static com_orvo_driver_FWA_FWProvider* fireWireProvider(IOFireWireNub* nub);
    virtual bool init(IOFireWireNub* nub);
    bool initWithNub(IOService* nub, IOService* device) override;

    UInt32 GetTransportType() override { return kTransportFireWire; }
    bool GetBoxType(UInt32& type) override;
    void Stop() override;
    UInt32 GetBusType() override { return kTransportFireWire; }
    bool InitHardware() override;
    bool GetFirmwareVersion(UInt32& version) override;
    UInt64 GetGUID() override;
    UInt32 GetFireWireBusSpeed() override { return fBusSpeed; }
    com_orvo_driver_FWA_Command* CreateReadQuadCommand(UInt32 address,
                                                       com_orvo_driver_FWA_Command::CompletionProc completion,
                                                       void* context) override;
    com_orvo_driver_FWA_Command*
    CreateWriteQuadCommand(UInt32 address, com_orvo_driver_FWA_Command::CompletionProc completion,
                           void* context) override;
    void GetPseudoAddressSpaceAddress(UInt32& high, UInt32& low) override;
    void GetPseudoAddressSpaceForDeviceToDriverComm(UInt32& high, UInt32& low) override;
    void DoBlockWrite(UInt32 address, const void* bytes, UInt32 length) override;
    UInt32 GetIsocControlWord(UInt32 bits) override;
    IOReturn PrepareIsoc(UInt32 interSampleTime, BufferInfo const& info, UInt32 framesPerPacket,
                         UInt32 packetsPerBuffer, com_orvo_driver_FWA_Box* box) override;
    IOReturn StartIsoc() override;
    void StopIsoc() override;
    void SlaveOutputToInput(UInt32 interSampleTime, FixedPoint64 phaseError) override;
    SInt32 SlaveOutputToExternalReference(UInt32 interSampleTime, FixedPoint64 phaseError) override;
    // The input ring moves onto the first boundary by whole packets, and the queued second buffer
    // takes the input's pace plus the remainder, so that the second boundary is in phase.
    bool AlignsBeforeFirstBoundary() const override { return true; }
    void AlignBeforeFirstBoundary(UInt32 interSampleTime, FixedPoint64 phaseError) override;
    void PrepareFirstLook() override;
    // Before the first buffer plays: the ring moves the same way, the first buffer takes the
    // remainder and the second the input's pace, so that the first boundary is in phase.
    bool FirstBufferStart(CycleTime& start) override;
    bool AlignBeforeFirstBuffer(UInt32 interSampleTime, FixedPoint64 phaseError) override;
    UInt32 TimestampQuadletsPerSampleFrame() override { return 1; }
    OutputProgram* GetOutputProgram() override { return fOutputProgram; }
    InputBuffer* GetInputBuffer() override { return fInputBuffer; }
    UInt32 ComputeBandwidth(UInt32 quadletsPerFrame, UInt32 framesPerPacket, OSObject*& controller,
                            UInt32& speed) override;

    bool GetConfigDirKeyValue(int key, UInt32& value);
    UInt32 GetLocalNodeID();
    IOReturn AllocateRemotePort(bool isOutput, IOFWSpeed speed, UInt32 channel);
    void CheckLinkType();
    static bool FindString(const char* text, const char* pattern);

    IOFireWireNub* GetNub() const { return fNub; }
    bool IsLynx() const { return fLynx; }
    FWAddress GetStatusAddress() const { return fStatusAddress; }
    FWAddress GetDataAddress() const { return fDataAddress; }
    com_orvo_driver_FWA_FireWireRWAddress* GetRWAddress() const { return fRWAddress; }
    com_orvo_driver_FWA_FireWireBlockRW* GetBlockWriter() const { return fBlockWriter; }

protected:
    void free() override;

private:
    static UInt32 StatusWriteHandler(void* refcon, UInt16 nodeID, IOFWSpeed& speed, FWAddress addr,
                                     UInt32 len, const void* buf, IOFWRequestRefCon requestRefcon);
    static UInt32 DataWriteHandler(void* refcon, UInt16 nodeID, IOFWSpeed& speed, FWAddress addr, UInt32 len,
                                   const void* buf, IOFWRequestRefCon requestRefcon);
    static UInt32 IgnoreWriteHandler(void* refcon, UInt16 nodeID, IOFWSpeed& speed, FWAddress addr,
                                     UInt32 len, const void* buf, IOFWRequestRefCon requestRefcon);
    void StopStreamSide(IOFWIsochChannel*& channel, IOFWLocalIsochPort*& local,
                        com_orvo_driver_FWA_RemoteIsochPort*& remote, bool& started);
    // The box's overflow flag for phaseError, read and cleared; an overflow drops the lock-up.
    bool CheckOverflow(FixedPoint64 phaseError);
    // Once the error is below kMinErrorToUnmute while not locked up: an overflow has the box's wrap
    // cleared, otherwise the provider locks up and unmutes the box.
    void LockUpWhenSettled(bool overflow, FixedPoint64 magnitude);
    // Moves the FireWire input ring by the whole packets of a phase error (packets of the measured
    // inter-sample time; a whole ring is a whole buffer, so the move is taken modulo the ring) and
    // leaves in phaseError what remains; false, and nothing moved, for another ring.
    bool ResyncInputToPhase(UInt32 interSampleTime, FixedPoint64& phaseError);
    // The phase error per frame, in 1/65536 of a 24.576 MHz tick (integer part, toward zero).
    SInt64 PerFrame(FixedPoint64 phaseError) const;

    com_orvo_driver_FWA_FireWireRWAddress* fRWAddress = nullptr; // owned, box types above 16
    com_orvo_driver_FWA_FireWireBlockRW* fBlockWriter = nullptr; // owned, box types above 16
    IOFireWireNub* fNub = nullptr;                               // not retained
    bool fLynx = false;
    UInt32 fBusSpeed = 0;
    IOFWPseudoAddressSpace* fStatusSpace = nullptr;
    FWAddress fStatusAddress;
    IOFWPseudoAddressSpace* fDataSpace = nullptr;
    FWAddress fDataAddress;

    IOFWIsochChannel* fOutputChannel = nullptr;
    UInt32 fOutputChannelNumber = 0;
    IOFWLocalIsochPort* fOutputLocalPort = nullptr;
    com_orvo_driver_FWA_RemoteIsochPort* fOutputRemotePort = nullptr;
    bool fOutputStarted = false;
    IOFWIsochChannel* fInputChannel = nullptr;
    UInt32 fInputChannelNumber = 0;
    IOFWLocalIsochPort* fInputLocalPort = nullptr;
    com_orvo_driver_FWA_RemoteIsochPort* fInputRemotePort = nullptr;
    bool fInputStarted = false;

protected:
    // Made by the stream set-up of the streaming code; owned.
    OutputProgram* fOutputProgram = nullptr;
    InputBuffer* fInputBuffer = nullptr;
    InputBufferWatcher* fInputWatcher = nullptr;
    FixedPoint64 fReciprocalFramesPerBuffer;
    SInt32 fSkipCount = 0;
    bool fSkipToggle = false;

public:
    // Phase errors (32.32 cycles) that steer the output pacing.
    static const FixedPoint64 kMinErrorToHardResync; // 4.0
    static const FixedPoint64 kMaxErrorToSkip;       // 3.0: beyond it the input is resynchronised
    static const FixedPoint64 kMinErrorToUnmute;     // 1/50
};
