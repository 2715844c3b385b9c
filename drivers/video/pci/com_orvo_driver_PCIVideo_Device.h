// The PCI video card's device: it maps the card's register windows, shares one host block with the
// card through which every quadlet command goes and every event comes back, takes the card's
// interrupts, relates card time to host time, caches the configuration quadlets, and publishes the
// card's identity in the registry. It is an audio device, so the sound system sees the card.
//
// Threads: the interrupt filter runs where the interrupt is raised and touches only the status
// ring's indexes, sequence bytes and arrival times under the simple lock. Records are handled on
// the driver's own interrupt work loop (its gate guards the command queue and the sync, genlock and
// time-code state); deferred actions and every client call run on the device work loop. The device
// gate may be held while the interrupt gate is taken, never the reverse.
#pragma once

#include <atomic>

#include "audio/IOAudioDevice.h"
#include "ConfigCache.h"
#include "PCIVideoHostBlock.h"
#include "Synchronizer.h"
#include "PCIVideoModes.h"
#include "com_orvo_driver_PCIVideo_BusCmd.h"
#include "workloop/IOLocks.h"

class DevicePersonality;
class IOAudioEngine;
class IOBufferMemoryDescriptor;
class IOFilterInterruptEventSource;
class IOMemoryDescriptor;
class IOMemoryMap;
class OSData;
class OSNumber;
class IOPCIDevice;
class IOTimerEventSource;
class IOWorkLoop;
class OSArray;
class ScatterGatherList;
class com_orvo_driver_PCIVideo_ProxyEventSource;
class com_orvo_driver_PCIVideo_IsochTransmit;
class com_orvo_driver_PCIVideo_Serial;
class IsochReceive;

// What the device needs of a connection to tell it about the card: the 'cnfg' user client is one.
class com_orvo_driver_PCIVideo_NotificationTarget : public OSObject
{
    OSDeclareAbstractStructors(com_orvo_driver_PCIVideo_NotificationTarget)

public:
    virtual void SendNotification(UInt32 type, UInt64 a, UInt64 b, UInt64 c, UInt64 d) = 0;
};

// What StartVideo answers (28 bytes, the 64-bit fields 4-aligned, as the connection carries it).
#pragma pack(push, 4)
struct VideoStartTimeInfo
{
    UInt64 lastVSyncHostTime; // host ns of the last vertical sync before the start
    UInt64 nsPerFrame;        // as measured, or nominal
    UInt64 startHostTime;     // host ns at which the card reported that video DMA started
    UInt8 genlockNotReached;  // 1: genlock was not reached within the wait, video not started
    UInt8 unused[3];
};
#pragma pack(pop)
static_assert(sizeof(VideoStartTimeInfo) == 28);

extern std::atomic<UInt32> gInterruptCount;
extern UInt32 gLastIntCount;
extern const char* gLoadFailedPrefixString;

class com_orvo_driver_PCIVideo_Device : public IOAudioDevice
{
    OSDeclareDefaultStructors(com_orvo_driver_PCIVideo_Device)

public:
    // Notification types sent to the clients.
    enum : UInt32
    {
        kNotifyFrame = 1,
        kNotifyGenlock = 2,
        kNotifyQuadlet = 3,
        kNotifyRestartVideo = 5,
        kNotifyTimeCode = 6,
        kNotifyAudioStarted = 4,
        kNotifyOffline = 7,
        kNotifySampleRate = 8,
        kNotifyVideoActive = 9,
    };
    // SetMode's options (the configuration's SendOption values).
    enum : UInt32
    {
        kModeStoreOnly = 0,
        kModeForced = 1,
        kModeSend = 2,
    };
    // Answers of a claim of the video hardware.
    enum : UInt32
    {
        kClaimGranted = 0,
        kClaimPending = 1,
        kClaimRefused = 2,
    };
    static constexpr UInt32 kDefaultModeDelayMS = 2000;
    static constexpr UInt32 kStartReportWaitMS = 500;
    // Largest frame ring a connection may map: 16 frames of the largest layout, rounded up.
    static constexpr UInt64 kMaxFrameRingBytes = 128ull << 20;
    static constexpr UInt32 kMaxAudioLists = 3;
    static constexpr UInt32 kAudioOutputBytes = 0x30000;
    static constexpr UInt32 kAudioInputBytes = 0x38000;
    static constexpr UInt32 kAudioInputChunk = 512;
    // Deferred actions run on the device work loop.
    enum : UInt32
    {
        kActionFrame = 0x1,
        kActionGenlock = 0x2,
        kActionManualStart = 0x4,
        kActionRestartVideo = 0x8,
        kActionTimeCode = 0x10,
        kActionAutoDetect96 = 0x20,
        kActionEnableAudio = 0x40,
        kActionWatchdog = 0x80,
        kActionAutoDetect164 = 0x100,
        kActionAutoDetectAudio = 0x200,
    };
    static constexpr UInt32 kCommandTimeoutMS = 2000;
    static constexpr UInt32 kIdleWatchdogMS = 10000;
    static constexpr UInt32 kDefaultNsPerFrame = 33366667;
    // Pseudo-registers answered by the driver itself.
    static constexpr UInt32 kQuadIsoc = 0x69736F63; // 'isoc'
    static constexpr UInt32 kQuadPid = 0x70696420;  // 'pid '
    static constexpr UInt32 kQuadVact = 0x76616374; // 'vact'

    bool init(OSDictionary* properties) override;
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    IOReturn newUserClient(task_t task, void* securityID, UInt32 type, OSDictionary* properties,
                           IOUserClient** handler) override;
    IOReturn powerStateDidChangeTo(IOPMPowerFlags capabilities, unsigned long state,
                                   IOService* device) override;
    bool initHardware(IOService* provider) override;
    IOReturn performPowerStateChange(IOAudioDevicePowerState oldState, IOAudioDevicePowerState newState,
                                     UInt32* microsecondsUntilComplete) override;

    // ---- hardware access
    com_orvo_driver_PCIVideo_PCIBusCmd* CreateCommand(UInt32 address, PCIVideoBusCmdCompletion completion,
                                                      void* refcon);
    IOReturn ReadQuadletSync(UInt32 address, UInt32& q0);
    IOReturn ReadQuadletsSync(UInt32 address, UInt32& q0, UInt32& q1, UInt32& q2, UInt32& q3);
    IOReturn WriteQuadletSync(UInt32 address, UInt32 q0, UInt32 q1 = 0, UInt32 q2 = 0, UInt32 q3 = 0);
    IOReturn SubmitCommand(com_orvo_driver_PCIVideo_PCIBusCmd* command);
    IOWorkLoop* GetInterruptWorkLoop() const { return fInterruptWorkLoop; }
    UInt32 GetNominalNsecPerFrame() const { return kNominalNsecPerFrame[PCIVideoMode::RateIndex(fMode)]; }
    UInt32 GetSampleRate() const;
    IOReturn SetInterruptConfig(UInt32 setBits, UInt32 clearBits, UInt32 interval, bool synchronous);

    // ---- clients
    // Takes a connection into the user-client array (newUserClient's work once the client exists).
    IOReturn AddUserClient(com_orvo_driver_PCIVideo_NotificationTarget* client);
    void UserClientClosed(com_orvo_driver_PCIVideo_NotificationTarget* client);
    void NotifyUserClients(OSObject* except, UInt32 type, UInt64 a = 0, UInt64 b = 0, UInt64 c = 0,
                           UInt64 d = 0);

    // ---- configuration quadlets
    IOReturn ReadConfigQuadlets(UInt32 address, UInt32& q0, UInt32& q1, UInt32& q2, UInt32& q3, bool wait);
    IOReturn WriteConfigQuadlets(OSObject* client, UInt32 address, UInt32 q0, UInt32 q1, UInt32 q2, UInt32 q3,
                                 bool wait);
    IOReturn ValidateCSR(UInt32 address);
    void HandleAutoDetect(UInt32 address);
    IOReturn SetSampleRate(UInt32 index);
    void SampleRateChanged();
    void HandleFactoryReset();

    // ---- time
    void GetVSyncInfo(UInt64& host, UInt32& nsPerFrame, bool& locked);
    void AdjustTimerPollingInterval();

    // Stores the time code and its host time and has it sent to every connection (type 6).
    void SendTimeCodeToClients(UInt32 timecode, UInt64 hostTime);

    // ---- timed packets (cards that carry them; kIOReturnUnsupported otherwise)
    IOReturn SubmitIsochPacket(UInt64 payload, UInt8 type, UInt64 due);
    bool GetReceivedIsochPacket(UInt64& payload, UInt8& type, UInt64& time);
    com_orvo_driver_PCIVideo_IsochTransmit* GetIsochTransmit() const { return fIsochTransmit; }
    // Type-1 or 2 packets waiting in the transmitter, and how many it holds at most.
    int GetIsochPacketQueueLevel(UInt8 type);
    static int GetIsochPacketQueueSize();
    // The card's RS-422 port (cards with packet types 1 or 2; null otherwise). Not retained for the
    // caller.
    com_orvo_driver_PCIVideo_Serial* GetSerialPort() const { return fSerial; }
    // The serial port's slave follows the low 4 bits of quadlet 12.
    void UpdateSerialDriverMode(UInt32 serialMode);
    // A time-sense request went out at once: the meter packets keep clear of it.
    void SyncLevelMetersToTimecodePolling();

    // ---- power and audio
    void WaitForPower(const char* label);
    // Waits at most ms for the card to report that no unmute is pending; true when none is.
    bool WaitForUnmute(UInt32 ms);
    bool WaitForGenlock(UInt32 ms);
    void EnableAudioOutputs(UInt32 mask);
    // The video client's audio has started: message type 4 to the owner.
    void NotifyVideoTaskAudioStarted();
    // The audio engine's start after a resume, on the work loop.
    void RequestStartAfterResume() { PostActionsToWorkLoop(kActionManualStart); }
    // The engine mixes every output into the first pair while video is active in capture with
    // settings bit 1.
    void UpdateDownmixMode();

    // ---- modes (under the device gate)
    IOReturn SetMode(UInt32 mode, UInt32 option, bool fromOwner);
    IOReturn SwitchToDefaultMode(bool force);
    IOReturn ConfigureActiveLines();

    // ---- video DMA
    // The connection's work, each under the device gate; the owner-only ones answer
    // kIOReturnExclusiveAccess to any other client.
    IOReturn MapBuffer(OSObject* client, task_t task, UInt64 address, UInt64 length, bool capture);
    IOReturn UnmapBuffer(OSObject* client);
    IOReturn StartVideo(OSObject* client, UInt32 frames, UInt32 waitMs, VideoStartTimeInfo& info);
    IOReturn StopVideoDMA(OSObject* client);
    IOReturn MarkAsOwningTask(OSObject* client, task_t task, bool flag);
    IOReturn SendTimecode(OSObject* client, UInt64 timecode, UInt64 hostTime);
    IOReturn SetVideoActive(OSObject* client, bool flag);
    IOReturn GetDeviceStatus(UInt64& locked);
    IOReturn EnableTimeCodeQueryDelay(OSObject* client, bool on);
    // A claim (priority > 0) or release (0) of the video hardware: kClaimGranted, kClaimPending or
    // kClaimRefused.
    UInt32 SetIsocUserClientPriority(OSObject* client, UInt32 priority, OSData* name, OSNumber* pid);
    // The ring mapped by the owner, when the device made it for the owner to map (user memory is
    // reached through a mapped block); null otherwise. Not retained for the caller.
    IOMemoryDescriptor* GetSharedFrameRing(OSObject* client) const;
    IOReturn FillVideoDescriptors(UInt32 frames, UInt64& tableAddress, UInt32& firstBlockLength);
    IOReturn SendDescriptorData(UInt64 address, UInt32 length, bool capture, UInt32 base);
    IOReturn StartVideoDMA(VideoStartTimeInfo& info);
    // Stops running video DMA without an owner check (sleep, stop, quadlet 104).
    void StopVideoDMA();

    // ---- audio DMA
    IOReturn StartAudioDMA(IOMemoryDescriptor* input, IOMemoryDescriptor* output);
    IOReturn FillAudioDescriptors(IOBufferMemoryDescriptor* descriptorBuffer, IOMemoryDescriptor* buffer,
                                  UInt32 size, UInt32 chunk, UInt64& tableAddress, UInt32& firstBlockLength);
    IOReturn StopAudioDMA();

    // ---- what the personality reads of the mode
    UInt32 GetMode() const { return fMode; }
    UInt32 GetVideoStandard() const { return (fMode >> 8) & 0xF; }
    UInt32 GetModeFormat() const { return fMode & 0xF; }
    bool IsVideoDMARunning() const { return fVideoDMARunning; }
    bool IsAudioDMARunning() const { return fAudioDMARunning; }
    bool IsVideoActive() const { return fVideoActive; }
    bool HasFrameRing() const { return fFrameRing != nullptr; }
    OSObject* GetOwner() const { return fOwner; }
    OSObject* GetPendingClient() const { return fPendingClient; }
    UInt32 GetAudioListCount() const { return fAudioListCount; }

    // ---- state, for the other parts of the driver and for tests
    DevicePersonality* GetPersonality() const { return fPersonality; }
    Synchronizer* GetSynchronizer() const { return fSynchronizer; }
    // The card's audio engine (null in firmware-update mode). Not retained for the caller.
    IOAudioEngine* GetAudioEngine() const { return fAudioEngine; }
    ConfigCache* GetConfigCache() const { return fConfigCache; }
    bool IsOffline() const { return fOffline; }
    bool IsHardwareRunning() const { return fHardwareRunning; }
    bool UsesMSI() const { return fMSIInUse; }
    bool IsFirmwareUpdateMode() const { return fFirmwareUpdateMode; }
    bool WakeFailed() const { return fWakeFailed; }
    UInt32 GetInterruptConfig() const { return fInterruptConfig; }
    UInt32 GetInterruptEnableMask() const { return fInterruptEnableMask; }
    UInt16 GetInterruptInterval() const { return fInterruptInterval; }
    UInt32 GetWatchdogTimeoutMS() const { return fWatchdogTimeoutMS; }
    UInt32 GetMaxReadRequest() const { return fMaxReadRequest; }
    UInt32 GetDescriptorsPerBlock() const { return fDescriptorsPerBlock; }
    UInt32 GetSampleRateIndex() const { return fSampleRateIndex; }
    UInt32 GetUniqueID() const { return fUniqueID; }
    UInt32 GetSettings() const { return fSettings; }
    UInt32 GetAudioOutputMask() const { return fAudioOutputMask; }
    UInt32 GetRecordsHandled() const { return fRecordsHandled; }
    UInt64 GetVideoStartTime() const { return fVideoStartTime; }
    bool IsGenlocked() const { return fGenlocked; }
    bool IsMuted() const { return fMuted; }
    bool IsAudioEnabled() const { return fAudioEnabled; }
    bool IsUnmutePending() const { return fUnmutePending; }
    UInt8 GetCommandSequence() const { return fCommandSequence; }
    IOBufferMemoryDescriptor* GetHostBlock() const { return fHostBlock; }
    IOBufferMemoryDescriptor* GetVideoDescriptorBuffer() const { return fVideoDescriptors; }
    IOBufferMemoryDescriptor* GetAudioDescriptorBuffer(int i) const { return fAudioDescriptors[i & 1]; }
    // The flags of the records handled, in order (the newest 64), for tests of the ring.
    UInt32 GetHandledFlags(int i) const { return fHandledFlags[i & 63]; }

    // The interrupt filter (primary interrupt context; takes a new status record into the ring's
    // bookkeeping, allocates nothing) and the handling of the pending records (on the interrupt work
    // loop, its gate closed). Public so that the filter path can be measured on its own.
    static bool InterruptFilter(OSObject* owner, IOFilterInterruptEventSource* sender);
    void InterruptAction();

    // A descriptor buffer of at least size bytes of DMA in chunks of chunk bytes (whole pages).
    IOBufferMemoryDescriptor* AllocateDescriptorBuffer(UInt32 size, UInt32 chunk);

protected:
    void free() override;

private:
    bool HardwareInit();
    void HardwareStop();
    IOReturn SendNextCommand();
    void CompleteHeadCommand(const STATUS_RECORD& record, UInt64 arrival);
    void FlushCommands(IOReturn status);

    static void InterruptActionProc(OSObject* owner, IOWorkLoop* loop);
    void GrabPeriodicInfo(UInt32 vsyncHw, UInt32 hwNow, UInt64 hostNow);
    void GrabVSyncTimeStamp(UInt32 hw, UInt32 nominal);

    void PostActionsToWorkLoop(UInt32 actions);
    static void CheckForWorkProc(OSObject* owner, IOWorkLoop* loop);
    void CheckForWork();
    static void WatchdogProc(OSObject* owner, IOTimerEventSource* sender);
    static void CommandTimeoutProc(OSObject* owner, IOTimerEventSource* sender);
    static void DefaultModeProc(OSObject* owner, IOTimerEventSource* sender);
    void WatchdogTimerFired();
    void CommandTimedOut();

    void ReleaseFrameRing();
    void DestroyVideoLists();
    void DestroyAudioLists();
    void Sleep();
    void WakeUp();
    void SetModelName(const char* name);
    void DetachSerialPort();

    // PCI provider.
    IOPCIDevice* fPCIDevice = nullptr; // not retained
    IOMemoryMap* fWindow0 = nullptr;
    IOMemoryMap* fWindow2 = nullptr;
    UInt8 fPowerEvent = 0;
    // Flags.
    bool fWakeFailed = false;
    bool fOffline = false;
    // Set in initHardware while the interrupt work loop may already be handling status records.
    std::atomic<bool> fFirmwareUpdateMode{false};
    bool fMSIInUse = false;
    int fInterruptIndex = 0;
    bool fStarted = false;
    // Host block.
    IOBufferMemoryDescriptor* fHostBlock = nullptr;
    HOST_BLOCK* fBlock = nullptr;
    volatile STATUS_RECORD* fStatusRing = nullptr;
    ScatterGatherList* fHostBlockList = nullptr;
    // Command and status state (the ring state under fSimpleLock).
    UInt8 fCommandSequence = 0;
    int fStatusWriteIndex = 0;
    int fStatusReadIndex = 0;
    UInt32 fLastSequence[PCIVideoHost::kStatusRecords] = {};
    int fPendingRecords = 0;
    UInt64 fArrivalTime[PCIVideoHost::kStatusRecords] = {};
    // Interrupt configuration.
    UInt32 fInterruptConfig = PCIVideoHost::kInterruptConfigLow;
    UInt32 fInterruptEnableMask = 0;
    UInt16 fInterruptInterval = 0;
    UInt32 fWatchdogTimeoutMS = kCommandTimeoutMS;
    // Queue.
    bool fHardwareRunning = false;
    com_orvo_driver_PCIVideo_PCIBusCmd* fQueueHead = nullptr;
    // Owned objects.
    DevicePersonality* fPersonality = nullptr;
    IOAudioEngine* fAudioEngine = nullptr;
    Synchronizer* fSynchronizer = nullptr;
    com_orvo_driver_PCIVideo_IsochTransmit* fIsochTransmit = nullptr;
    IsochReceive* fIsochReceive = nullptr;
    com_orvo_driver_PCIVideo_Serial* fSerial = nullptr; // owned; started on the device
    ConfigCache* fConfigCache = nullptr;
    // Work loops and event sources.
    IOWorkLoop* fInterruptWorkLoop = nullptr;
    IOFilterInterruptEventSource* fInterruptSource = nullptr;
    com_orvo_driver_PCIVideo_ProxyEventSource* fInterruptAction = nullptr;
    IOSimpleLock* fSimpleLock = nullptr;
    IOTimerEventSource* fWatchdogTimer = nullptr;
    IOTimerEventSource* fCommandTimer = nullptr;
    IOTimerEventSource* fDefaultModeTimer = nullptr;
    com_orvo_driver_PCIVideo_ProxyEventSource* fCheckForWork = nullptr;
    std::atomic<UInt32> fPendingActions{0};
    // Clients.
    OSArray* fUserClients = nullptr;
    std::atomic<int> fClientCount{0}; // the array's count, read on the interrupt work loop
    OSObject* fOwner = nullptr;       // not retained
    UInt32 fOwnerPriority = 0;
    SInt32 fOwnerPid = -1;
    OSObject* fPendingClient = nullptr; // not retained
    UInt32 fPendingPriority = 0;
    // DMA.
    UInt32 fDescriptorsPerBlock = 0;
    UInt32 fMaxReadRequest = 512;
    IOBufferMemoryDescriptor* fVideoDescriptors = nullptr;
    IOBufferMemoryDescriptor* fAudioDescriptors[2] = {};
    IOMemoryDescriptor* fFrameRing = nullptr; // the owner's, prepared while mapped
    bool fFrameRingShared = false;            // made here for the owner to map
    bool fFrameRingCapture = false;
    ScatterGatherList* fFrameRingList = nullptr;
    ScatterGatherList* fVideoTableList = nullptr;
    ScatterGatherList* fAudioLists[kMaxAudioLists] = {};
    UInt32 fAudioListCount = 0;
    task_t fVideoTask = nullptr;
    bool fDelayTimeCodeQueries = true;
    // Live card state.
    bool fGenlocked = false;
    bool fMuted = false;
    bool fLockedAndUnmuted = false;
    UInt64 fVideoStartTime = 0;
    UInt32 fLastVSyncHw = 0;
    UInt64 fLastVSyncHost = 0;
    bool fHaveVSync = false;
    UInt32 fNsPerFrame = kDefaultNsPerFrame;
    // Changed under the device gate; also read whole on the interrupt work loop (the frame period).
    std::atomic<UInt32> fMode{0};
    UInt32 fSavedMode = 0;
    UInt32 fSettings = 0;
    bool fCanSwitchDefault = false;
    bool fVideoDMARunning = false;
    bool fRestartBit = false;
    bool fVideoActive = false;
    UInt32 fSampleRateIndex = 1;
    bool fAudioEnabled = false;
    bool fUnmutePending = false;
    bool fAudioDMARunning = false;
    UInt32 fUniqueID = 0;
    UInt32 fLastTimeCode = 0;
    UInt64 fLastTimeCodeHost = 0;
    bool fTimeCodeSent = false;
    bool fWeightLocked = false;
    UInt32 fAudioOutputMask = 0xFFFF;
    UInt32 fRecordsHandled = 0;
    UInt32 fHandledFlags[64] = {};
};
