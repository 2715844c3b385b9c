// The one audio engine of an audio device: sample buffer geometry (frames per buffer, sample
// offset, latencies), the streams of its box, start and stop of streaming (delegated to the
// device), the count of clients that need the hardware running, and the engine's own audio
// user clients.
#pragma once

#include "audio/IOAudioEngine.h"
#include "engine/EngineServices.h"
#include "support/FixedPoint64.h"

#include <atomic>

class EngineSlave;
class SmpteManager;
class IOBufferMemoryDescriptor;
class OSArray;
class com_orvo_driver_FWA_MUC;
class com_orvo_driver_FWA_Stream;
class com_orvo_driver_FWA_UserClient;
class OSNumber;
class OSObject;
struct BandwidthResults;
struct FireWireLevelMeterRequest;
struct FireWireLevelMeterResults;
struct LevelMeterPacketRequest;
struct LevelMeterPacketResults;
struct PresetNames;
struct ReadQuadletRequest;
struct ReadQuadletResult;
struct ScopePacket;
struct SetFrameRateRequest;
struct SetFrameRateResults;
struct SetTalkbackControlRequest;
struct SetTalkbackControlResults;
struct TalkbackState;
struct VardexPacket;
struct VardexStateWord;
struct WriteQuadletRequest;
struct WriteQuadletResult;

// Sorts streams by starting channel ID (compared unsigned); equal IDs compare equal.
SInt32 com_orvo_driver_compareAudioStreams(const OSMetaClassBase* a, const OSMetaClassBase* b, void* ref);

class com_orvo_driver_FWA_Engine : public IOAudioEngine
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_Engine)

public:
    // Connection types of the engine's own clients.
    static constexpr UInt32 kPlugInClientType = 0x50495543; // 'PIUC'
    static constexpr UInt32 kMidiClientType = 0x4D494449;   // 'MIDI'
    // Sizes of the blocks shared with user space.
    static constexpr UInt32 kTransportStatusSize = 36;
    static constexpr UInt32 kActiveChannelsSize = 8;
    static constexpr UInt32 kVardexStateSize = 4468;
    static constexpr UInt32 kTimeCodePositionSize = 56;

    // ---- lifecycle and geometry
    virtual bool init();
    // The family's form (used when the engine is made by class name): the same as init().
    bool init(OSDictionary* properties) override;
    bool initHardware(IOService* provider) override;
    // Remembers the options only; ReallyRegisterService registers once the device is complete.
    void registerService(IOOptionBits options = 0) override;
    void ReallyRegisterService();

    // Retains the new box and releases the old one (null clears). The engine knows the box only
    // as an object it keeps alive and, through a cross-cast, as the box services it offers.
    void SetBox(OSObject* box);
    OSObject* GetBox() const { return fBox; }
    // The engine's audio device (null before it is started by one).
    IOAudioDevice* GetDevice() const { return audioDevice; }

    OSString* getLocalUniqueID() override;
    OSString* getGlobalUniqueID() override;

    void setSampleRate(const IOAudioSampleRate* rate) override;
    IOReturn performFormatChange(IOAudioStream* stream, const IOAudioStreamFormat* format,
                                 const IOAudioSampleRate* rate) override;

    // Called by the box while it creates its streams. Direction 0 output, 1 input.
    bool CreateStreamPair(SInt32 indexInPacket, UInt32 startingChannel, const char* name, UInt32 numChannels,
                          bool delayOutput, bool delayInput, UInt32 channelsAt2x, SInt32 channelsAt4x);
    bool createNewAudioStream(IOAudioStreamDirection direction, SInt32 indexInPacket, UInt32 startingChannel,
                              const char* name, UInt32 numChannels, bool delayLeft, UInt32 channelsAt2x,
                              SInt32 channelsAt4x);

    void SetAudioLatencies();
    void SetMidiOutputLatency(UInt32 sampleRate);
    void CountActiveChannels();

    // Time base: the device sets the base at every buffer boundary.
    void SetInterpolationParameters(UInt64 lastBufferStart, UInt64 bufferDuration);
    UInt32 UptimeToSampleFrame(UInt64 uptime);
    UInt32 getCurrentSampleFrame() override;
    // The uptime of the next buffer boundary (start of the current buffer + its duration).
    UInt64 GetNextBoundary() const { return fNextBoundary; }
    // The uptime units one buffer lasts (set with the time base).
    UInt64 GetBufferDuration() const { return fBufferDuration; }
    // Later clients of an output stream add into its mix buffer here (dim gains applied).
    // A client of the registered video task starts or stops: the streams' delay lines hear of it.
    IOReturn startClient(IOAudioEngineUserClient* userClient) override;
    IOReturn stopClient(IOAudioEngineUserClient* userClient) override;
    // The task registered as the video client ("VideoClientAudioTask"), or null.
    task_t GetVideoClientTask() const { return fVideoClientTask; }
    IOReturn mixOutputSamples(const void* sourceBuf, void* mixBuf, UInt32 firstSampleFrame,
                              UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                              IOAudioStream* audioStream) override;
    FixedPoint64 SamplesToCycleDuration(UInt32 frames);
    UInt32 CyclesToSampleDuration(FixedPoint64 cycles);

    // ---- running
    IOReturn performAudioEngineStart() override;
    IOReturn performAudioEngineStop() override;
    IOReturn pauseAudioEngine() override;
    IOReturn resumeAudioEngine() override;
    virtual void DoManualStartAfterResume();
    // Stops a little (15 s worth of rate / frames per buffer) after the position; wraps at the
    // buffer's end into the loop count.
    void stopEngineAtPosition(IOAudioEnginePosition* position) override;

    IOReturn incrementActiveUserClients() override;
    IOReturn decrementActiveUserClients() override;
    IOReturn IncrementNonAudioUserClients();
    void DecrementNonAudioUserClients();
    UInt32 GetNonAudioUserClients() const { return fNonAudioClients; }

    // ---- clients
    IOReturn newUserClient(task_t task, void* securityID, UInt32 type, OSDictionary* properties,
                           IOUserClient** handler) override;
    using IOAudioEngine::newUserClient;
    IOReturn createUserClient(task_t task, void* securityID, UInt32 type,
                              IOAudioEngineUserClient** newUserClient, OSDictionary* properties) override;
    void detachUserClients() override;
    // The 'PIUC' client list (not retained by the caller).
    OSArray* GetPlugInClients() const { return fPlugInClients; }
    bool CrossEndianRequested() const { return fCrossEndian; }

    // Tells every 'PIUC' client (type 2: configuration changed, with its flag bits).
    virtual void NotifyPlugIn(UInt32 type, UInt32 flags);
    // Box versions as registry numbers ("FirmwareVersion", "HardwareVersion", "AudioCapableKey",
    // "SMUXCapableKey").
    void SetVersions(UInt32 firmwareVersion, UInt32 hardwareVersion, bool audioCapable, bool smuxCapable);
    // Saving needs an owner user id, which only a 'PIUC' client sets; without one nothing is saved.
    virtual void SavePrefs();

    // MIDI input of the 'MIDI' client, through the box under the device work loop's gate.
    bool StartMidiInput(com_orvo_driver_FWA_MUC* midiClient);
    void StopMidiInput();
    // The 'MIDI' client's close: forgets it when it is the engine's MIDI client.
    IOReturn MidiUserClientClosed(com_orvo_driver_FWA_MUC* client);
    com_orvo_driver_FWA_MUC* GetMidiClient() const { return fMidiClient; }
    // 1 stopped, 2 playing (transport commands received as MIDI, and incoming time code).
    void SetTransportState(UInt32 state, UInt32 parameter);

    // ---- stream controls (nested: only the first removal and the matching last addition act)
    void RemoveStreamControls();
    void AddStreamControls();
    // Rebuilds the controls to match inside a quiet change (unchanged: nothing).
    void SetStreamControlsEnable(UInt32 enable);
    bool GetStreamControlsEnabled() const { return fStreamControlsEnabled != 0; }

    // ---- state read by the box, the device and the streams
    // Kept for the sample path and published as "kOrvoAudioSyncRunning" when it changes.
    void SetAudioSyncRunning(bool running);
    bool GetAudioSyncRunning() const { return fAudioSyncRunning.load(std::memory_order_relaxed); }
    bool SampleRateChangeInProgress() const { return fSampleRateChangeInProgress; }
    FWAEngineDeviceServices* GetDeviceServices() const;
    FWAEngineBoxServices* GetBoxServices() const { return fBoxServices; }
    // The box's sample-path services, found once when the box is set (the I/O calls ask per call).
    FWAHotPathBoxServices* GetHotPathBoxServices() const { return fHotPathBox; }
    // Shared blocks (layouts with the 'PIUC' records); null when not allocated.
    IOBufferMemoryDescriptor* GetTransportStatusBlock(bool bigEndian) const
    {
        return bigEndian ? fTransportStatusBE : fTransportStatus;
    }
    IOBufferMemoryDescriptor* GetActiveChannelsBlock(bool bigEndian) const
    {
        return bigEndian ? fActiveChannelsBE : fActiveChannels;
    }
    IOBufferMemoryDescriptor* GetVardexStateBlock() const { return fVardexState; }
    IOBufferMemoryDescriptor* GetTimeCodePositionBlock() const { return fTimeCodePosition; }
    void ResetExternalTransportState();
    UInt32 GetExternalTransportState() const { return fTransportState; }

    // ---- 'PIUC' connection: shared state, properties, change sets and preferences
    // Operations behind the 'PIUC' methods (records in EngineSharedState.h). Each clears its
    // output record first, so the client never sees stale bytes; without a box the results stay
    // cleared and the answer is success. Box calls run with the device work loop's gate closed.
    IOReturn ReadLevelMeters(const FireWireLevelMeterRequest* request, FireWireLevelMeterResults* results);
    // No time-code manager exists in this driver: kIOReturnUnsupported (results cleared).
    IOReturn SetFrameRate(com_orvo_driver_FWA_UserClient* client, const SetFrameRateRequest* request,
                          SetFrameRateResults* results);
    IOReturn PushVardexState(VardexStateWord* word);
    IOReturn GetVardexState(VardexStateWord* word);
    IOReturn GetPresetNames(PresetNames* names);
    IOReturn SetTalkbackControl(com_orvo_driver_FWA_UserClient* client,
                                const SetTalkbackControlRequest* request, SetTalkbackControlResults* results);
    IOReturn SetListenbackControl(com_orvo_driver_FWA_UserClient* client,
                                  const SetTalkbackControlRequest* request,
                                  SetTalkbackControlResults* results);
    IOReturn SetTbLinkControl(com_orvo_driver_FWA_UserClient* client,
                              const SetTalkbackControlRequest* request, SetTalkbackControlResults* results);
    bool GetTalkbackActive(com_orvo_driver_FWA_UserClient* client);
    bool GetListenbackActive(com_orvo_driver_FWA_UserClient* client);
    bool GetTbLinkActive(com_orvo_driver_FWA_UserClient* client);
    UInt32 GetTalkbackInputChnl(com_orvo_driver_FWA_UserClient* client);
    UInt32 GetListenbackInputChnl(com_orvo_driver_FWA_UserClient* client);
    IOReturn PushTalkbackState(const TalkbackState* state);
    IOReturn GetTalkbackState(TalkbackState* state);
    IOReturn WriteQuadlet(const WriteQuadletRequest* request, WriteQuadletResult* result);
    IOReturn ReadQuadlet(const ReadQuadletRequest* request, ReadQuadletResult* result);
    IOReturn SetVardexPacket(const VardexPacket* packet);
    IOReturn GetVardexPacket(VardexPacket* packet);
    IOReturn GetLevelMeterPacket(const LevelMeterPacketRequest* request, LevelMeterPacketResults* results);
    IOReturn GetBandwidthRequirements(BandwidthResults* results);
    IOReturn GetScopeData(ScopePacket* packet);
    IOReturn LoadPreset(UInt32 index);

    // Transport status, at every buffer boundary (the device) and from the clock control.
    void SetHardwareSampleNumber(SInt64 sampleNumber);
    void SetExternalTransportAvailable(bool available);
    // Incoming time code in another format than the setting: the setting follows it unless a
    // client owns the frame rate. False when the switch must wait for the engine's work loop.
    bool BadSMPTEFormatDetected(UInt32 format, bool dropFrame);
    // The device's time-code manager, or null.
    SmpteManager* GetSmpteManager() const;
    // The transport state that incoming time code gives (the device, at buffer boundaries).
    void SetTimeCodeTransportState(UInt32 state, UInt32 parameter) { SetTransportState(state, parameter); }
    // Follows another engine's clock when one is chosen as clock source (made in init).
    EngineSlave* GetEngineSlave() const { return fEngineSlave; }

    // Configuration setters: the box's operation of the same name, the registry number, and a
    // configuration-changed notification. Nothing without a box.
    void SetPhonesAssign(UInt32 value);
    void SetMainOutsAssign(UInt32 value);
    void SetReturnAssign(UInt32 value);
    void SetMainOutsVolumeAssign(SInt32 value);
    void SetVardexDelayDuringConversion(UInt32 value);
    void SetAddAudioDelay(UInt32 value);
    void SetSMUXSetting(UInt32 value);
    void SetSampleRateConverters(UInt32 value);
    void SetAudioBankControl(UInt32 value);
    // The device's option word, then "OptionMainWord" (0) or "OptionMeterWord".
    void SetOptionWord(UInt32 index, UInt32 word);
    void SetPedalKeys(UInt32 downKey, UInt32 upKey);
    void ClearClip();
    void SetVardexUserClient(com_orvo_driver_FWA_UserClient* client);
    // "OpticalInput" / "OpticalOutput" (the device changed the mode).
    void SetOpticalMode(bool input, SInt32 mode);
    void SetAudioOnlyMode(UInt32 value);
    void SetSerialNumberProperty();
    void SetCrossEndianProperty();
    void SetGestaltProperty();
    // Nothing while there is no time-code manager.
    void UpdateSMPTEProperties();
    bool SetSMPTESetting(const char* name, UInt32 value);
    void VideoModeChanged();
    // "OwnerUID": the user whose preferences are installed (null removes it).
    void SetOwner(OSNumber* owner);
    OSNumber* GetOwner() const;
    // Names: 64 data objects each; a shorter array is filled up with empty names.
    void SetInputNames(OSArray* names);
    void SetOutputNames(OSArray* names);
    // The 64 empty names of a new engine, published without a notification (no client yet).
    bool InitDefaultNames();
    OSArray* GetInputNames() const { return fInputNames; }
    OSArray* GetOutputNames() const { return fOutputNames; }
    // The current names array of a direction, retained for the caller (any thread), or null.
    OSArray* CopyNames(bool input) const;
    // "PreferredInput" / "PreferredOutput"; true when the value changed (absent means 1).
    bool SetPreferredChannel(const char* key, OSObject* value);
    // Type 1: the video client task, 2: the second video task, 0: forget the task.
    void MaybeSetVideoTask(UInt32 type, task_t task);
    // Change sets ("Set") from a 'PIUC' client.
    void SetPropertiesFromPlugIn(com_orvo_driver_FWA_UserClient* client, OSArray* changes);
    void SetPropertyFromPlugIn(com_orvo_driver_FWA_UserClient* client, OSDictionary* entry, UInt32& flags);
    // Installs a stored "Preferences" dictionary (checked by the caller, see CopyUsablePrefs).
    void RestoreStateFromPrefs(OSDictionary* prefs);
    // The keys of a "Preferences" dictionary from user space whose types and sizes are right: a
    // new dictionary without the others (one log line names each dropped key), or none when the
    // dictionary is unusable as a whole (none, or more keys than a device keeps).
    static OSDictionary* CopyUsablePrefs(OSDictionary* prefs);
    // True when every key of the dictionary would be kept.
    static bool ValidatePrefs(OSDictionary* prefs);
    // A channel-name array from user space: at most 64 data entries of bounded size.
    static bool ValidateNames(OSArray* names);
    // Clients of the connection: called by a client's close.
    IOReturn UserClientClosed(com_orvo_driver_FWA_UserClient* client);
    UInt32 GetTimeCodeNotifications() const { return fTimeCodeNotifications; }
    // The 'PIUC' clients in list order, retained in a new array (caller releases), or null.
    OSArray* CopyPlugInClients() const;

protected:
    void free() override;

    OSObject* fBox = nullptr;                           // retained
    FWAEngineBoxServices* fBoxServices = nullptr;       // the same object, when it offers them
    FWAHotPathBoxServices* fHotPathBox = nullptr;       // the same object, when it offers them
    FWAEngineDeviceServices* fDeviceServices = nullptr; // the audio device, once started by one
    std::atomic<bool> fAudioSyncRunning{false};         // set on lock changes, read by the sample path
    IOOptionBits fRegistrationOptions = 0;
    // Set on the device's work loop at each buffer boundary, read by the sound system's position
    // requests on other threads.
    std::atomic<UInt64> fBufferDuration{1};  // uptime units
    std::atomic<UInt64> fLastBufferStart{0}; // uptime
    std::atomic<UInt64> fNextBoundary{1};    // start + duration
    OSArray* fPlugInClients = nullptr;
    UInt32 fNonAudioClients = 0;
    com_orvo_driver_FWA_MUC* fMidiClient = nullptr; // retained while open
    IOBufferMemoryDescriptor* fTransportStatus = nullptr;
    IOBufferMemoryDescriptor* fTransportStatusBE = nullptr;
    IOBufferMemoryDescriptor* fActiveChannels = nullptr;
    IOBufferMemoryDescriptor* fActiveChannelsBE = nullptr;
    IOBufferMemoryDescriptor* fVardexState = nullptr;
    IOBufferMemoryDescriptor* fTimeCodePosition = nullptr;
    UInt32 fTransportState = 1;
    UInt32 fTransportParameter = 0;
    UInt64 fTransportDeadline = 0;
    bool fTransportAvailable = false;
    bool fSampleRateChangeInProgress = false;
    // Why the next rate change happens, for its log line (null: the interface changed it itself).
    const char* fRateChangeCause = nullptr;
    IOLock* fTalkbackLock = nullptr;
    std::atomic<bool> fCrossEndian{false};
    UInt32 fStreamControlRemovalDepth = 0;
    UInt32 fStreamControlsEnabled = 0;
    // ---- 'PIUC' connection
    IOLock* fClientListLock =
        nullptr; // leaf lock: fPlugInClients and the name arrays; never held calling out
    com_orvo_driver_FWA_UserClient* fFrameRateOwner = nullptr; // not retained; dropped at its close
    char fFrameRateOwnerInfo[128] = {};
    UInt32 fTimeCodeNotifications = 0;
    OSArray* fInputNames = nullptr;  // retained
    OSArray* fOutputNames = nullptr; // retained
    task_t fVideoClientTask = nullptr;
    task_t fSecondVideoTask = nullptr;
    EngineSlave* fEngineSlave = nullptr; // owned

private:
    void SwitchStreamsToRate(OSOrderedSet* streams, UInt32 wholeRate);
    template <class F> void ForEachStream(F&& f);
    bool ActiveClientsAreAllNonAudio() const;
    void WriteTransportWord(UInt32 offset, UInt32 value);
};
