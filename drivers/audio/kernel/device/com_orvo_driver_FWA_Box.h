// The box: one connected audio interface, speaking its register protocol through the bus
// provider. Model classes derive from it and supply the model operations; the factory `box` picks
// the model class by the box type the provider reports.
#pragma once

#include <cstring>

#include "audio/IOAudioTypes.h"
#include "device/com_orvo_driver_FWA_DeviceProxyES.h"
#include "device/com_orvo_driver_FWA_MixerState.h"
#include "engine/EngineServices.h"
#include "support/FixedPoint64.h"
#include "engine/InputBufferWatcher.h"
#include "engine/OutputProgram.h"
#include "libkern/OSObject.h"

class com_orvo_driver_FWA_Command;
class com_orvo_driver_FWA_Device;
class com_orvo_driver_FWA_Engine;
class com_orvo_driver_FWA_Provider;
class com_orvo_driver_FWA_Stream;
class IOAudioStream;
class InputBuffer;
class InputBufferWatcher;
class SmpteManager;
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

// One entry of a model's clock-source table (32 bytes). The name is NUL-padded: a name of 16
// characters fills the field and has no terminator.
struct FWClockSource
{
    UInt32 fAvailable;
    UInt32 fID; // selection id; 0x01000000 stands for slaving to another engine
    UInt32 fAddressSource;
    UInt32 fClockCode;
    char fName[16];
};

// The box's own copy of its model's table.
struct FWClockSourceTable
{
    FWClockSourceTable() = default;
    FWClockSourceTable(const FWClockSourceTable&) = delete;
    FWClockSourceTable& operator=(const FWClockSourceTable&) = delete;
    ~FWClockSourceTable() { Free(); }
    // Copies a table given by its length in bytes (whole entries); false when it cannot.
    bool Init(const FWClockSource* table, unsigned long length);
    void Free();

    FWClockSource* fEntries = nullptr; // new[]
    UInt32 fCount = 0;
};

class com_orvo_driver_FWA_ClkCtl;

// Starting channel ids of the default stream layout.
enum : UInt32
{
    kAnalogStreamID = 1,
    kOpticalStreamID = 9,
    kDigitalStreamID = 17,
};

// The box answers the engine through FWAEngineBoxServices; model classes override its model
// operations.
class com_orvo_driver_FWA_Box : public OSObject, public FWAEngineBoxServices, public FWAHotPathBoxServices
{
    OSDeclareAbstractStructors(com_orvo_driver_FWA_Box)

public:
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
    // Every model class of the driver (count of them in count). Making models by name pulls none
    // into a program linked from the static library; a program that wants them all asks for this
    // list, which keeps them linked.
    static const OSMetaClass* const* ModelClasses(size_t& count);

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
    // Time code: whether code can be generated now; the packet channels of channel n of the
    // analog output stream (generated code) and of the analog input stream (incoming code).
    virtual bool CurrentlyCapableOfSMPTEGen() const { return true; }
    virtual UInt32 GetSMPTEDestChannelIndex(UInt32 n);
    UInt32 GetSMPTESourceChannelIndex(UInt32 n);
    // The time-code frame rate and format the device's time-code manager is set to, for a model
    // that keeps them itself; nothing here.
    virtual IOReturn SetFrameRate(UInt32 rate, UInt32 format)
    {
        (void)rate, (void)format;
        return kIOReturnSuccess;
    }
    // The time-code frame number for a front-panel display, as tens and ones digits; nothing here.
    virtual void WriteSMPTEFrameNumber(unsigned hoursTens, unsigned hoursUnits, unsigned minutesTens,
                                       unsigned minutesUnits, unsigned secondsTens, unsigned secondsUnits,
                                       unsigned framesTens, unsigned framesUnits);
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

    // ---- clock sources
    // The selected id while the table still offers it with the current code, else the internal one.
    UInt32 GetCurrentClockSourceID();
    // Selects the first available source with the id (any engine id matches the engine entry),
    // else the default entry, and writes the configuration; 0 or the write's error.
    virtual IOReturn ChangeClockSource(int id);
    virtual void DetermineClockSourceName(char* name, unsigned length, int id, unsigned index);
    // The n-th available source (from 0); nothing written when there are fewer.
    virtual void GetNthClockSource(unsigned n, int& id, char* name, unsigned length);
    UInt32 GetNumberOfClockSources(bool& external);
    // Keeps the selection when a setting changed which sources are available.
    void MaybeChangeClockSource();
    virtual bool RebuildClockSources() { return false; }
    virtual void ChangeClockSourceHook() {}
    virtual UInt32 GetDefaultClockSourceIndex() { return 0; }
    virtual UInt32 GetInternalClockSource() { return 0; }
    // Shows the name on the front panel (terminated; it may be longer than the panel's 16
    // bytes); 0 when accepted.
    virtual IOReturn SendClockSourceNameToBox(const char* name);
    virtual bool DoesThisBoxCurrentlySupportExternalClocks() { return true; }
    const FWClockSourceTable& GetClockSources() const { return fClockSources; }
    UInt32 GetClockCode() const { return fClockCode; }
    UInt32 GetClockSourceID() const { return fClockSourceID; }
    com_orvo_driver_FWA_ClkCtl* GetClockControl() const { return fClockControl; }
    // The name last sent to the front panel, always terminated.
    void GetClockSourceName(char* out, unsigned size) const;
    // Makes the selector control for the bound engine (SetEngine); false when it cannot.
    bool SetUpClockControl();

    // ---- streaming
    // What the engine library's stream objects call on the box: the output program's client and
    // the input buffer watcher's box.
    class StreamClient : public OutputProgramClient, public InputBufferWatcherBox
    {
    public:
        explicit StreamClient(com_orvo_driver_FWA_Box* box) : fBox(box) {}
        int GetOutputPreQueueCycles() override;
        void OutputProgramStarted() override;
        void OutputProgramOverran() override;
        UInt32 GetAddressSource() const override;
        int GetInputPreQueueCycles() const override;
        SmpteManager* GetSmpteManager() const override;
        SInt32 GetSMPTESourceChannelIndex(UInt32 n) const override;
        UInt32 GetBoxType() const override;

    private:
        com_orvo_driver_FWA_Box* fBox;
    };
    StreamClient* GetStreamClient() { return &fStreamClient; }
    // Streaming waits for the interface's clock lock first (models with a lock bit).
    virtual bool StartShouldWaitForClockLock() { return false; }
    // True when the video mode changed since the last call.
    virtual bool UpdateVideoMode() { return false; }
    // The clock-lock state of the last status byte (0: not locked).
    UInt32 GetSyncStatus() const { return fSyncStatus; }
    // The interface's sample number at the last locked buffer boundary (0 when none).
    SInt64 GetLastSampleNumber() const { return fLastSampleNumber; }
    void SetLastSampleNumber(SInt64 n) { fLastSampleNumber = n; }

    // ---- mixer state
    // The on-board mixer of the models without an effects processor: the applied and client
    // copies of VardexState, talkback and listenback, the driver-kept settings and the sequencer
    // entries (com_orvo_driver_FWA_MixerState). All on the device work loop; GetDimLevel is also
    // read by the output mix.
    void PushVardexState(VardexState* state) override;
    void GetVardexState(VardexState* out, UInt32& pending) override;
    void SaveVardexStatePrefs(OSDictionary* prefs) override;
    void RestoreVardexStatePrefs(OSDictionary* prefs) override;
    void SetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume, UInt32 pan) override;
    bool DoTalkbackInDriver() override { return true; }
    void SetTalkbackActive(UInt32 on) override;
    void SetListenbackActive(UInt32 on) override;
    void SetTbLink(UInt32 on) override;
    bool GetTalkbackActive() override;
    bool GetListenbackActive() override;
    bool GetTbLink() override;
    UInt32 GetTalkbackInputChnl() override;
    UInt32 GetListenbackInputChnl() override;
    void SetTalkbackInputChnl(UInt32 channel) override;
    void SetListenbackInputChnl(UInt32 channel) override;
    UInt32 GetTalkbackDimLevel() override;
    UInt32 GetListenbackDimLevel() override;
    void SetTalkbackDimLevel(UInt32 level) override;
    void SetListenbackDimLevel(UInt32 level) override;
    // Flags of outputs 0-15: 0 above 15; setting stores 0 or 1 and ignores outputs above 15.
    UInt32 GetTalkbackOutput(UInt32 output) override;
    UInt32 GetListenbackOutput(UInt32 output) override;
    void SetTalkbackOutput(UInt32 output, UInt32 value) override;
    void SetListenbackOutput(UInt32 output, UInt32 value) override;
    void GetTalkbackState(TalkbackState* out) override;
    void SetTalkbackState(const TalkbackState* state) override;
    // Model operations: write the changed parts of a state to the hardware, apply a sequencer
    // entry, switch talkback in hardware (the base does nothing).
    virtual void SetVardexState(const VardexState* state) { (void)state; }
    virtual void GoSetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume, UInt32 pan)
    {
        (void)input, (void)output, (void)volume, (void)pan;
    }
    virtual void SetTalkbackControl() {}
    // Output assignment values count outputs from 1 (0 = none).
    bool HasDisabledBus() override { return true; }
    // Balance, width and stereo pairing are kept by the driver.
    virtual bool DoVardexStereoInDriver() { return true; }
    virtual void UpdateTalkbackStates(bool talkback, bool listenback);
    virtual void SetTbOutputArray(const UInt32* flags); // 16 flags
    virtual void SetLbOutputArray(const UInt32* flags);
    UInt32 GetDimLevel(UInt32 output) override;
    // The sample path's phones copy and main volume: models that do them in the driver override.
    bool DoPhonesAssignInDriver() override { return false; }
    UInt32 GetPhonesSrcInFWBuffer() override { return 0; }
    UInt32 GetPhonesDestInFWBuffer() override { return 0; }
    bool DoMainVolLevelInDriver() override { return false; }
    UInt32 GetMainVolLevel(SInt32 indexInPacket, UInt32 channel) override
    {
        (void)indexInPacket, (void)channel;
        return 128;
    }
    // Balance and width centred, stereo off, everything marked changed (init, factory reset).
    void ResetVardexStereoStates();
    // The coming GetVardexState calls that report a change (models: 5 after a factory reset).
    void SetPendingChangeReports(UInt32 count);
    VardexState& AppliedVardexState();
    com_orvo_driver_FWA_MixerState& MixerState();

    // ---- device configuration
    // Settings the device passes on (models override; the base keeps or ignores them).
    UInt32 GetAudioBankControl() const { return fAudioBankControl; }
    virtual void SetAudioBankControl(UInt32 bank) { (void)bank; }
    virtual void SetSampleRateConverters(UInt32 value) { (void)value; }
    virtual UInt32 GetSampleRateConverters() { return fSampleRateConverters; }
    virtual void SetAddAudioDelay(UInt32 value) { (void)value; }
    virtual void SetVardexDelayDuringConversion(UInt32 value) { (void)value; }
    virtual void SetMainOutsAssign(UInt32 value) { (void)value; }
    virtual void SetReturnAssign(UInt32 value) { (void)value; }
    virtual UInt32 GetMainOutsVolumeAssign() { return 0; }
    virtual void SetMainOutsVolumeAssign(UInt32 value) { (void)value; }
    // The interface was reset to its factory settings (models reread their state).
    virtual void FactoryResetHappened() {}
    // After a video-mode change (UpdateVideoMode): true when it alters the stream layout.
    virtual bool VideoModeChanged() { return false; }

    // ---- DSP base
    // Bus bandwidth of both directions in the current layout (body in com_orvo_driver_FWA_BoxDSP.cpp).
    void GetBandwidthRequirements(BandwidthResults* results) override;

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
    FWClockSourceTable fClockSources;                    // the model's own copy of its table
    com_orvo_driver_FWA_ClkCtl* fClockControl = nullptr; // retained
    // ---- mixer state
    // What the mixer state asks of the box, the device and the engine.
    class MixerHost : public VardexMixerHost
    {
    public:
        explicit MixerHost(com_orvo_driver_FWA_Box* box) : fBox(box) {}
        UInt32 GetNumInputs() override;
        bool HasDisabledBus() override;
        bool DoVardexStereoInDriver() override;
        void SetVardexState(const VardexState* state) override;
        void SetTalkbackOutput(UInt32 output, UInt32 value) override;
        void SetListenbackOutput(UInt32 output, UInt32 value) override;
        void SetTalkbackControl() override;
        void NotifyConfigChanged(UInt32 bits) override;
        void SaveEnginePreferences() override;
        void GoSetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume, UInt32 pan) override;

    private:
        com_orvo_driver_FWA_Box* fBox;
    };
    struct Mixer
    {
        explicit Mixer(com_orvo_driver_FWA_Box* box);
        MixerHost fHost;
        com_orvo_driver_FWA_MixerState fState;
    };
    Mixer fMixer{this};
    // ---- streaming
    StreamClient fStreamClient{this};
    SInt64 fLastSampleNumber = 0;
};
