// The box: one connected audio interface, speaking its register protocol through the bus
// provider. Model classes derive from it and supply the model operations; the factory `box` picks
// the model class by the box type the provider reports.
#pragma once

#include <cstring>

#include "audio/IOAudioTypes.h"
#include "device/com_orvo_driver_FWA_DeviceProxyES.h"
#include "engine/EngineServices.h"
#include "engine/FixedPoint64.h"
#include "libkern/OSObject.h"

class com_orvo_driver_FWA_Command;
class com_orvo_driver_FWA_Device;
class com_orvo_driver_FWA_Engine;
class com_orvo_driver_FWA_Provider;
class com_orvo_driver_FWA_Stream;
class IOAudioStream;
class InputBuffer;
class InputBufferWatcher;
class FireWireInputBuffer;
class MidiInputThread;
class OutputProgram;

// Registers of the interface (32-bit register addresses).
enum : UInt32
{
    kRegIsocControl = 0xf0000b00,
    kRegStatusAddressHigh = 0xf0000b04,
    kRegStatusAddressLow = 0xf0000b08,
    kRegExtendedConfig = 0xf0000b10,
    kRegConfigWord = 0xf0000b14,
};

// Words of the isochronous control register.
enum : UInt32
{
    kIsocControlStop = 0x80800000,
    kIsocControlStart = 0xc0c00000,
    kIsocControlStartFirstStep = 0x00c00000,
};

// Constant per-model record.
struct DeviceParameters
{
    UInt32 fConfigRegister; // kRegIsocControl (first-generation Karvo) or kRegConfigWord
    UInt32 fUnmutedBits;
    UInt32 fMutedBits;
    UInt32 fAlternateMutedBits;
    const char* fDigitalStreamName;
    bool fCanMonitorDigitalInputs;
    bool fSupports2X;
    bool fNeedToDelayLeftAnalogOutputs;
    bool fNeedToDelayLeftAnalogAndAESInputs;
    bool fNeedBuffersFlushedWhenStopping;
};

// One entry of a model's clock-source table.
struct ClockSourceEntry
{
    bool fAvailable;
    UInt32 fID; // selection id; 0x01000000 stands for slaving to another engine
    UInt32 fAddressSource;
    UInt32 fClockCode;
    char fName[16];
};

// Starting channel ids of the default stream layout.
enum : UInt32
{
    kAnalogStreamID = 1,
    kOpticalStreamID = 9,
    kDigitalStreamID = 17,
};

// The box answers the engine through FWAEngineBoxServices; model classes override its model
// operations.
class com_orvo_driver_FWA_Box : public OSObject, public FWAEngineBoxServices
{
    OSDeclareAbstractStructors(com_orvo_driver_FWA_Box)

        public :
        // Runs the box's deferred work on the device work loop.
        class EventCallback : public com_orvo_driver_FWA_DeviceProxyES::ProxyEventCallback
    {
    public:
        explicit EventCallback(com_orvo_driver_FWA_Box* box) : fBox(box) {}
        void CheckForWork() override;

        com_orvo_driver_FWA_Box* fBox;
        com_orvo_driver_FWA_DeviceProxyES* fEventSource = nullptr;
        volatile UInt32 fPendingWork = 0; // taken and set atomically
    };

    // The factory: a retained, initialised box of the model the provider's box type names, or
    // null when the type has no model class (yet), or allocation or init fails.
    static com_orvo_driver_FWA_Box* box(com_orvo_driver_FWA_Device* device,
                                        com_orvo_driver_FWA_Provider* provider);
    // The model class name for a box type on a transport, or null when the type is not listed.
    static const char* ModelClassName(UInt32 boxType, UInt32 transportType);

    virtual bool init(com_orvo_driver_FWA_Provider* provider, com_orvo_driver_FWA_Device* device);

    // Register access, waiting for the bus.
    IOReturn ReadQuadletSync(UInt32 address, UInt32& value);
    IOReturn WriteQuadletSync(UInt32 address, UInt32 value);
    IOReturn WriteConfigSync();
    IOReturn WriteConfigAsync();

    // Streaming.
    IOReturn PrepareIsoc(UInt32 interSampleTime);
    IOReturn StartIsoc();
    void StopIsoc();
    // Quadlets per data block for n channels (status channels included), without the time-stamp
    // quadlets; false for a layout that cannot be packed (an odd count of packed channels).
    static bool QuadletsPerDataBlock(UInt32 channels, bool aligned, UInt32& quadlets);

    // Host address announcement.
    IOReturn SendPseudoAddressSpaceAddress();
    IOReturn FinishInitialization();

    void SetHardwareVersion(UInt32 version);
    void RequestRestart();
    void RequestWorkEvent(UInt32 bits);
    void SetLockedUp(bool locked);
    void ReceiveMIDI(UInt8 byte);
    void HandlePedalState(UInt8 status);
    void OutputProgramOverran();
    void OutputProgramStarted();
    OutputProgram* GetOutputProgram() override;
    InputBuffer* GetInputBuffer();
    UInt64 GetGUID();
    UInt32 GetAddressSource() const { return fAddressSource; }
    void GetDigitalStreamName(char* buffer, UInt32 length);
    bool NeedBuffersFlushedWhenStopping();
    bool Supports2X();
    bool NeedToDelayLeftAnalogOutputs();
    bool NeedToDelayLeftAnalogAndAESInputs();
    bool CanMonitorDigitalInputs();
    // Packet channel index of the stream of a direction with the starting channel id.
    void SetStreamIndex(IOAudioStreamDirection direction, UInt32 startingChannel, SInt32 index);
    // Brings the clock-source selector up to date; nothing while the box has no clock control.
    void UpdateClockSourceControl();
    // Asks for the MIDI input of a 'MIDI' client, or forgets it (see StartMidiInputTimer).
    com_orvo_driver_FWA_MUC* GetWaitingMidiClient() const { return fWaitingMidiClient; }
    bool HasMidiInputThread() const { return fMidiInputThread != nullptr; }

    // Read access for the device and the user clients.
    UInt32 GetBoxType() const { return fBoxType; }
    UInt32 GetConfigWord() const { return fConfigWord; }
    UInt32 GetFirmwareVersionWord() const { return fFirmwareVersion; }
    bool IsMuted() const { return fMuted; }
    bool IsStreamingOn() const { return fStreamingOn; }
    bool IsIsocPrepared() const { return fIsocPrepared; }
    bool IsIsocStarted() const { return fIsocStarted; }
    bool IsInitFinished() const { return fInitFinished; }
    com_orvo_driver_FWA_Provider* GetProvider() const { return fProvider; }
    com_orvo_driver_FWA_Device* GetDevice() const { return fDevice; }
    com_orvo_driver_FWA_Engine* GetEngine() const { return fEngine; }
    UInt32 GetHardwareVersion() const { return fHardwareVersion; }
    bool IsHardwareVersionKnown() const { return fHardwareVersionKnown; }
    UInt32 GetOpticalInputMode() const { return fOpticalInputMode; }
    UInt32 GetOpticalOutputMode() const { return fOpticalOutputMode; }
    // The interface's current settings have been read (InitFromBoxState ran).
    bool HasInitialState() const { return fStateValid; }

    // Virtual operations (model operations have no base body).
    bool SetEngine(com_orvo_driver_FWA_Engine* engine) override;
    virtual bool CreateStreams();
    virtual IOAudioStream* GetAnalogStream(IOAudioStreamDirection direction);
    bool Gestalt(UInt32 selector) override;
    virtual bool IsHybrid();
    virtual int GetOutputPreQueueCycles();
    virtual int GetInputPreQueueCycles();
    UInt32 GetNumInputs() override;
    UInt32 GetNumOutputs() override;
    virtual UInt32 GetInputStatusCount();
    virtual UInt32 GetOutputStatusCount();
    UInt32 GetOutputLatency() override = 0;
    UInt32 GetInputLatency() override = 0;
    UInt32 GetMIDIOutputLatency() override;
    virtual UInt32 GetMIDIInputLatency();
    virtual const char* GetBaseDeviceName() = 0;
    void GetInitialSampleRate(unsigned& rate) override;
    virtual void ReadHardwareVersion() = 0;
    virtual bool CheckStatus(UInt8 status) = 0;
    virtual UInt32 BuildConfigWord() = 0;
    virtual bool CheckAndClearOverflow(FixedPoint64 phaseError) = 0;
    virtual UInt32 GetSampleRateMultiplier();
    void InitOptionWords() override;
    virtual void KillQLWrap();
    virtual void SetMuteType(bool muted);
    virtual void CheckPLLSlavedToAES();
    virtual void CheckPLLSlavedToWord();
    virtual bool NeedsIsocTurnedOn() = 0;
    virtual bool InitFromBoxState();
    virtual bool ShouldAlignBufferQuadlets();
    virtual IOReturn SendExtendedConfig(int value);
    virtual bool DeviceHasNewPLL();
    virtual void IsocWasStarted();
    virtual void IsocWasPrepared();
    virtual void StopIsocHook();
    virtual void StartIsocHook();
    virtual void SendBlockReadAddress(bool force);
    virtual IOReturn SendIsocControlWord(UInt32 word);
    virtual void UpdateVardexFromDevice(const UInt8* bytes, UInt32 length);
    virtual void SetOpticalMode(bool input, int mode);
    virtual bool AllowOptical();
    virtual void Mute(bool muted);
    virtual bool CheckBusSpeed() const;
    virtual bool GetSMUXCompatCapable() const;
    virtual void SetSMPTELockTachState(UInt32 state);
    bool StartMidiInputTimer(com_orvo_driver_FWA_MUC* client) override;
    void StopMidiInputTimer(bool forgetClient) override;
    void SetAudioStatus(bool running) override;
    virtual void BusResetFinishedHook();
    virtual void WriteCallback(UInt32 quadlet);
    UInt32 GetSamplesPerHardwareBufferAt1x() override;
    virtual void SetLockedUpHook(bool locked);
    virtual void HandleWorkEvent(UInt32 bits);
    virtual void GotFirmwareVersionHook(UInt8 major, UInt8 minor);
    virtual bool InitHook() = 0;
    virtual void FinishInitHook() = 0;

    // Model operations with a neutral base answer.
    virtual IOReturn SetSampleRate(int rate)
    {
        (void)rate;
        return kIOReturnUnsupported;
    }
    virtual void SetPassThru(bool on, bool stereo, int channel)
    {
        (void)on;
        (void)stereo;
        (void)channel;
    }
    virtual bool SupportsPassThruControls() { return false; }
    virtual bool SupportsPrefs() { return false; }
    virtual bool IsSlavingToBus() { return false; }
    virtual InputBufferWatcher* NewInputBufferWatcher() { return nullptr; }
    virtual FireWireInputBuffer* NewFireWireInputBuffer() { return nullptr; }
    virtual bool SetOptionWord(UInt32 index, UInt32 value)
    {
        (void)index;
        (void)value;
        return false;
    }
    virtual UInt32 OptionWord(UInt32 index)
    {
        (void)index;
        return 0;
    }
    virtual void ClearClip() {}

    // Clock sources: the model's table, its availability and the selection.
    virtual bool RebuildClockSources() { return false; }
    virtual void ChangeClockSourceHook() {}
    virtual UInt32 GetDefaultClockSourceIndex() { return 0; }
    virtual UInt32 GetInternalClockSource() { return 0; }
    const ClockSourceEntry* GetClockSources(UInt32& count) const
    {
        count = fClockSourceCount;
        return fClockSources;
    }
    UInt32 GetClockCode() const { return fClockCode; }
    // The selected id when the table still offers it with the current code, else the internal one.
    UInt32 GetCurrentClockSourceID()
    {
        for (UInt32 i = 0; i < fClockSourceCount; i++)
        {
            const ClockSourceEntry& e = fClockSources[i];
            if (e.fAvailable && e.fClockCode == fClockCode && e.fID == fClockSourceID)
                return fClockSourceID;
        }
        return GetInternalClockSource();
    }
    // Selects the first available source with the id (any engine id matches the engine entry),
    // else the default entry, and writes the configuration.
    IOReturn ChangeClockSource(int id)
    {
        const UInt32 mask = (UInt32(id) & 0xFF000000) ? 0xFF000000 : 0xFFFFFFFF;
        const ClockSourceEntry* found = nullptr;
        for (UInt32 i = 0; i < fClockSourceCount && !found; i++)
            if (fClockSources[i].fAvailable && (fClockSources[i].fID & mask) == (UInt32(id) & mask))
                found = &fClockSources[i];
        if (!found && GetDefaultClockSourceIndex() < fClockSourceCount)
            found = &fClockSources[GetDefaultClockSourceIndex()];
        fClockSourceID = found ? found->fID : 0;
        const UInt32 code = found ? found->fClockCode : 0;
        if (code != fClockCode)
        {
            ChangeClockSourceHook();
            fClockCode = code;
        }
        fAddressSource = found ? found->fAddressSource : 0;
        IOReturn r = WriteConfigSync();
        if (r != kIOReturnSuccess)
            return r;
        if (found)
        {
            std::memset(fClockSourceName, 0, sizeof fClockSourceName);
            std::memcpy(fClockSourceName, found->fName, sizeof fClockSourceName);
        }
        return kIOReturnSuccess;
    }
    // Keeps the selection when a setting changed which sources are available.
    void MaybeChangeClockSource()
    {
        const UInt32 id = GetCurrentClockSourceID();
        if (RebuildClockSources())
            ChangeClockSource(int(id));
    }

protected:
    void free() override;
    // Frames per buffer of the bound engine; without an engine, the count set for tests of the
    // streaming set-up alone.
    UInt32 EngineFramesPerBuffer() const;
    void DeliverMIDI();
    // The engine's stream of a direction with a starting channel id, or null.
    com_orvo_driver_FWA_Stream* FindStream(IOAudioStreamDirection direction, UInt32 startingChannel) const;
    // Starts the MIDI input thread for a client once the input buffer exists. The thread belongs to
    // the 'MIDI' client's component: a model or driver build that has it overrides this; the
    // base has none to start and answers false.
    virtual bool StartMidiInputThread(com_orvo_driver_FWA_MUC* client);
    // Ends the running MIDI input thread.
    virtual void EndMidiInputThread();

    bool fStateValid = false;
    const DeviceParameters* fDeviceParameters = nullptr;
    UInt32 fConfigWord = 0;
    bool fMuted = false;
    bool fStreamingOn = false;
    com_orvo_driver_FWA_Device* fDevice = nullptr; // not retained
    com_orvo_driver_FWA_MUC* fWaitingMidiClient = nullptr;
    MidiInputThread* fMidiInputThread = nullptr; // owned: made and ended by the two hooks below
    UInt32 fClockCode = 0;
    UInt32 fRateBits = 0;
    UInt32 fPassThruBits = 0;
    bool fSMUXCompatCapable = false;
    UInt32 fSMUXSetting = 0;
    UInt32 fAudioBankControl = 0;
    UInt32 fOpticalInputMode = 0; // 0 off, 1 ADAT, 2 TOSLink
    UInt32 fOpticalOutputMode = 0;
    UInt32 fMainOutsVolumeAssign = 0;
    UInt8 fSysexBuffer[8] = {};
    UInt32 fSysexLength = 0;
    bool fIsocStarted = false;
    bool fIsocPrepared = false;
    com_orvo_driver_FWA_Engine* fEngine = nullptr; // retained
    UInt32 fEngineFramesPerBuffer = 0;
    UInt32 fPendingChangeReports = 0;
    UInt32 fSMPTEFrameNumber = 0;
    UInt32 fSMPTEFrameRate = 0;
    UInt32 fSMPTEFrameFormat = 0;
    UInt32 fSampleRateConverters = 0;
    UInt32 fVideoSettings = 0;
    UInt32 fClockSourceID = 0;
    UInt32 fAddressSource = 0;
    char fClockSourceName[16] = {};
    UInt32 fSMPTELockTachState = 0;
    UInt32 fSyncStatus = 0;
    UInt32 fInitialConfigWord = 0;
    com_orvo_driver_FWA_Provider* fProvider = nullptr; // retained
    EventCallback* fEventCallback = nullptr;           // owned
    UInt32 fFirmwareVersion = 0;
    UInt32 fHardwareVersion = 0;
    bool fHardwareVersionKnown = false;
    bool fInitFinished = false;
    bool fPedalInitialized = false;
    bool fPedalInitialState = false;
    bool fPedalState = false;
    com_orvo_driver_FWA_Command* fConfigCommand = nullptr; // owned
    UInt32 fBoxType = 0;
    UInt8 fPhonesLevel = 0;
    ClockSourceEntry* fClockSources = nullptr; // the model's own copy of its table
    UInt32 fClockSourceCount = 0;
};
