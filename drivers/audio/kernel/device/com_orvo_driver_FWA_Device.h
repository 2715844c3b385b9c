// The audio device: one per connected interface. It decides whether it drives the interface,
// builds the bus provider, the box and the single audio engine, names itself and gives the
// identifiers the sound system keys on, and takes everything down again. Work noticed on other
// threads is raised in request words and done later on one of its two work loops.
#pragma once

#include <atomic>

#include "audio/IOAudioDevice.h"
#include "device/KeyPress.h"
#include "support/CycleTime.h"
#include "engine/EngineServices.h"
#include "support/FixedPoint64.h"
#include "workloop/IOLocks.h"
#include "workloop/LogTally.h"

class EngineSlave;
class InputBuffer;
class IOCommandGate;
class IOTimerEventSource;
class IOWorkLoop;
class OSDictionary;
class OSIterator;
class OSString;
class OutputProgram;
class SmpteManager;
class SmpteManagerServices;
class TimeConverter;
class com_orvo_driver_FWA_Box;
class com_orvo_driver_FWA_Engine;
class com_orvo_driver_FWA_DeviceProxyES;
class com_orvo_driver_FWA_PassThruControls;
class com_orvo_driver_FWA_Provider;
class com_orvo_driver_FWA_Timer;

// Held while a device starts and while devices finish their bus resets.
extern IOLock* gBusResetLock;

// Boxes grouped by base device name, each group in ascending GUID order: the numbering of
// several interfaces of one model.
class ProviderList
{
public:
    static ProviderList* Instance();
    IOLock* GetLock() const { return fLock; }
    void AddProvider(com_orvo_driver_FWA_Box* box);
    void RemoveProvider(com_orvo_driver_FWA_Box* box);
    UInt32 GetCountForType(com_orvo_driver_FWA_Box* box);
    // The boxes of the box's base name in GUID order (retained for the caller), or null.
    OSIterator* MakeIteratorForType(com_orvo_driver_FWA_Box* box);
    static SInt32 OrderFunction(const OSMetaClassBase* first, const OSMetaClassBase* second, void* context);

    static ProviderList* fgInstance;

private:
    ProviderList();
    OSDictionary* fDictionary = nullptr;
    IOLock* fLock = nullptr;
};

class com_orvo_driver_FWA_Device : public IOAudioDevice, public FWAEngineDeviceServices
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_Device)

public:
    // ---- the audio family's operations
    IOService* probe(IOService* provider, SInt32* score) override;
    bool init(OSDictionary* dictionary) override;
    using IOAudioDevice::init;
    bool initHardware(IOService* provider) override;
    void stop(IOService* provider) override;
    bool terminate(IOOptionBits options = 0) override;
    IOReturn performPowerStateChange(IOAudioDevicePowerState oldState, IOAudioDevicePowerState newState,
                                     UInt32* microsecondsUntilComplete) override;
    void audioEngineStarting() override;
    void audioEngineStopped() override;
    OSString* getLocalUniqueID() override;
    OSString* getGlobalUniqueID() override;
    IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr) override;

    // ---- building and tearing down
    bool StartGuts(IOService* nub);
    void StopGuts();
    bool CreateAudioEngine();
    static void RenameDevices(com_orvo_driver_FWA_Box* box);

    // The dispatcher of deferred work for the given work loop (the device's own or the audio
    // family's), called by the device's proxy event sources.
    void checkForWork(IOWorkLoop* workLoop);

    // The device's own work loop (null until it has one) and the bus work loop of its provider.
    IOWorkLoop* GetDeviceWorkLoop() const override { return fDeviceWorkLoop; }
    IOLock* GetDeviceLock() const override { return fDeviceLock; }
    IOWorkLoop* FireWireWorkLoop() const;
    com_orvo_driver_FWA_Box* GetBox() const { return fBox; }
    com_orvo_driver_FWA_Provider* GetProvider() const { return fProvider; }
    com_orvo_driver_FWA_Engine* GetEngine() const { return fEngine; }
    bool IsEngineCreated() const { return fEngineCreated; }
    bool IsStopping() const { return fStopping; }
    bool IsStreaming() const { return fStreaming; }

    // ---- streaming, as far as the engine needs it to start and stop
    IOReturn StartIsocAndWait() override;
    // The time-code manager (boxes with time-code support), or null.
    SmpteManager* GetSmpteManager() override { return fSmpteManager; }
    void SetTimeCodeSampleRate(UInt32 wholeRate) override;
    void StopIsoc() override;
    void StopAudioEngine() override;
    void StopIsocAndWaitQuiet();
    // The sample path between the engine's streams and the bus buffers.
    int ClipOutputSamples(const CopyArgs& args) override;
    void ConvertInputSamples(CopyArgs& args) override;
    void ChaseInputPackets() override;
    bool GetCurrentBusCycleTime(FixedPoint64& cycles) override;
    // ---- streaming
    // Start watchdog: streaming did not start in time.
    void IsocStartTimeout();
    // The models tell the device when the interface's clock locks or unlocks.
    void ClockLockChanged(bool locked);
    // Sets the boundary timer for the boundary (bus time), or halfBuffer uptime units earlier when
    // the input buffer's watcher wants a mid-buffer look at the input.
    void ScheduleWakeup(CycleTime boundary, UInt64 halfBuffer);
    void TimerFired(OSObject* owner, IOTimerEventSource* timer);
    void HandleBufferBoundary();
    void SlaveOutputToMasterEngine(EngineSlave& slave, TimeConverter& converter, FixedPoint64 boundary,
                                   UInt64 boundaryUptime, UInt32 framesPerBuffer, FixedPoint64 phaseError);
    // Time code (DeviceTimeCode.cpp).
    void CreateTimeCodeManager();
    void FreeTimeCodeManager();
    // The output follows incoming time code (the box's address source) rather than the input.
    bool FollowsTimeCode() const;
    bool SlaveOutputToTimeCode(FixedPoint64 phaseError);
    void TimeCodeTransportAtBoundary();
    // wakeup: the uptime this boundary was scheduled for; sampleNumber: the interface's hardware
    // sample number measured at it (0 when none).
    void TimeCodeAtBoundary(OutputProgram& program, UInt32 framesPerBuffer, UInt64 wakeup,
                            SInt64 sampleNumber);
    void PublishTimeCodePosition(UInt64 wakeup, SInt64 sampleNumber);
    void HandleBadTimeCodeFormat();
    void HandleMidBufferWakeup();
    // The output program runs: the first buffer boundary is scheduled (deferred output-started work),
    // and, when the provider can use them, a look at the input just before the first buffer plays
    // and another halfway through it.
    void HandleOutputStarted();
    // The look before the first buffer plays: the input measured against the first boundary, for
    // the provider to bring that boundary itself into phase (AlignBeforeFirstBuffer); left alone
    // when it comes too close to the first buffer's first packet.
    void HandleStartLook();
    // The look halfway: the input measured against the first boundary, for the provider to bring the
    // output into phase before the second one (AlignBeforeFirstBoundary).
    void HandleFirstLook();
    // One buffer at the program's pace, in uptime.
    static UInt64 BufferDuration(OutputProgram& program, TimeConverter& converter, UInt32 framesPerBuffer);
    // With the device lock held, before the first boundary: the input's measured pace and the
    // phase error of its first frame against the next boundary; false while nothing is measured.
    bool MeasureInputPhase(InputBuffer& input, UInt32& interSampleTime, FixedPoint64& phaseError);
    void SetMaxBusStall(UInt32 ns) { fMaxBusStall = ns; }
    UInt32 GetMaxBusStall() const { return fMaxBusStall; }
    SInt32 GetStartWaitCounter() const { return fStartWaitCounter.load(); }
    SInt32 GetFirstGenerationFailures() const { return fFirstGenerationFailures; }
    bool IsFlushingOnStop() const { return fFlushingOnStop; }
    UInt64 GetNextWakeupUptime() const { return fNextWakeupUptime; }
    bool IsMidBufferWakeupPending() const { return fMidBufferPending; }
    bool IsFirstLookPending() const { return fFirstLookPending; }
    bool IsStartLookPending() const { return fStartLookPending; }
    // Inter-sample time (1/65536 of a 24.576 MHz tick per frame) of a whole rate, truncated; 0
    // for rate 0.
    static UInt32 InterSampleTimeForRate(UInt64 wholeRate);
    // A bus-time difference folded into [-4000, 4000] cycles.
    static FixedPoint64 FoldPhaseError(FixedPoint64 error);
    // Configuration asked for by the engine.
    IOReturn SetSampleRate(UInt32 wholeRate) override;
    void FinishMeterGlitchKludge() override;

    // ---- notices from the box and the bus; they only note the work
    virtual void Pedal(bool pressed);
    // A complete system-exclusive message from the box (without its end byte): MIDI Machine
    // Control and the ADAT transport messages drive the engine's transport state.
    virtual void MIDIReceived(const UInt8* bytes, UInt32 length);
    // 1 stopped, 2 playing; ends a pending deferred play.
    void SetTransportState(UInt32 state);
    bool IsDeferredPlayPending() const { return fDeferredPlayPending; }
    // MIDI output of the 'MIDI' client (DeviceMidi.cpp): each byte goes into the frame its time
    // stamp plus the lead falls on, in the playing buffer or the next one.
    int WriteMidiOutput(const OrvoKarvoMidi::TimestampedByte* bytes, UInt32 count, UInt32& taken) override;
    static constexpr UInt8 kADATSysexHeader[5] = {0xF0, 0x00, 0x00, 0x0E, 0x08};
    virtual void RequestRestart();
    virtual void GetBoxVersions();
    virtual void OutputProgramOverran(com_orvo_driver_FWA_Box* box);
    virtual void OutputProgramStarted(com_orvo_driver_FWA_Box* box);
    void BusResetHappened();
    void QueueCheckPLLSlavedToWordTask();
    void QueueCheckPLLSlavedToAESTimer();
    void SavePrefs() override;
    void NotifyConfigChanged(UInt32 bits);
    void RequestStartAfterResume() override;
    void RequestUpdateClockSourceControl();
    void FactoryResetHappened();
    void InterestingVideoModeChanged();
    void OpticalModesMayHaveChanged(UInt32 inputMode, UInt32 outputMode);

    // How many devices are inside bus-reset handling right now.
    static volatile SInt32 fgDevicesWithPendingBusReset;

    // Uptime units of the MIDI output lead and guard (set at start).
    UInt64 GetMidiOutputLead() const { return fMidiOutputLead; }
    UInt64 GetMidiOutputGuard() const { return fMidiOutputGuard; }

    // ---- configuration changes, preferences, foot pedal and pass-thru
    // Changes that alter the stream layout run inside a quiet change (engine paused, audio
    // family configuration change open); the rest is passed to the box.
    void SetAudioBankControl(UInt32 bank) override;
    void SetSampleRateConverters(UInt32 value) override;
    void SetOptionWord(UInt32 index, UInt32 value) override;
    void SetAddAudioDelay(UInt32 value) override;
    void SetVardexDelayDuringConversion(UInt32 value) override;
    void SetMainOutsAssign(UInt32 value) override;
    void SetReturnAssign(UInt32 value) override;
    // Only 0 to 3 are passed on.
    virtual void SetMainOutsVolumeAssign(SInt32 value);
    // The box's answer; nothing without a box.
    IOReturn SetPassThru(bool enabled, bool stereo, UInt32 channel);
    // Pedal key codes: key code << 24 | character code << 16 | classic modifier bits;
    // 0xFFFFFFFF = no key.
    void SetPedalKeys(UInt32 downKey, UInt32 upKey) override;
    UInt32 GetPedalDownKey() const { return fPedalDownKey; }
    UInt32 GetPedalUpKey() const { return fPedalUpKey; }
    // The preferences the sound-system plug-in keeps for the device (a new dictionary, or null).
    OSDictionary* BuildPrefsProperty() override;
    void InstallPrefs(OSDictionary* prefs) override;
    // Hides the meters' glitch while a model changes settings (engine paused, box mute type off).
    void StartMeterGlitchKludge();
    bool IsMeterGlitchKludgeActive() const { return fMeterGlitchActive; }
    com_orvo_driver_FWA_PassThruControls* GetPassThruControls() const { return fPassThruControls; }

protected:
    void free() override;
    // The bus provider for a nub and the engine object; overridable so that other buses and
    // engines can stand in.
    virtual com_orvo_driver_FWA_Provider* CreateProvider(IOService* nub);
    virtual com_orvo_driver_FWA_Engine* NewEngine();
    // Configuration work the audio loop runs for the optical, factory-reset and video requests.
    virtual void SetOpticalMode(bool input, UInt32 mode);
    virtual void DeviceHandleFactoryReset();
    virtual void DeviceHandleVideoModeChange();

    void Sleep();
    void WakeUp();
    void DispatchDeviceLoop();
    void DispatchAudioLoop();
    static void AESPLLTimerFired(OSObject* owner, IOTimerEventSource* sender);
    static void InitialValuesTimerFired(OSObject* owner, IOTimerEventSource* sender);
    static void BoundaryTimerFired(OSObject* owner, IOTimerEventSource* sender);
    static void StartWatchdogFired(OSObject* owner, IOTimerEventSource* sender);

    IOService* fNub = nullptr;                         // retained across sleep only
    com_orvo_driver_FWA_Engine* fEngine = nullptr;     // owned
    com_orvo_driver_FWA_Box* fBox = nullptr;           // owned
    com_orvo_driver_FWA_Provider* fProvider = nullptr; // owned
    IOLock* fDeviceLock = nullptr;
    volatile UInt32 fBoundaryWaitEvent = 0;
    // Buffer boundaries left before a start is confirmed: counted down by the boundary handler,
    // read by the MIDI output under the device lock and by the start on the work loop.
    std::atomic<SInt32> fStartWaitCounter{0};
    bool fEngineCreated = false;
    bool fStopping = false;
    bool fStreaming = false;
    bool fStartTimedOut = false;
    bool fWaitingForClockLock = false;
    // While StartIsocAndWait sleeps until the first boundaries confirm the stream, an output
    // overrun fails that start (the engine tries again) instead of asking for a restart.
    bool fStartWaitInProgress = false;
    bool fStartOverran = false;
    IOWorkLoop* fDeviceWorkLoop = nullptr; // owned by the running device
    com_orvo_driver_FWA_Timer* fAESPLLTimer = nullptr;
    com_orvo_driver_FWA_Timer* fBoundaryTimer = nullptr;
    com_orvo_driver_FWA_Timer* fStartWatchdog = nullptr;
    com_orvo_driver_FWA_Timer* fInitialValuesTimer = nullptr;
    IOCommandGate* fCommandGate = nullptr;
    // Requests for the device's own loop and for the audio family's loop are signalled through
    // these proxies from any thread; the stop clears them. Both happen under fProxyLock, so no
    // signal reaches a proxy the stop has taken off its loop (and so freed). A leaf lock: nothing
    // else is taken while it is held.
    IOLock* fProxyLock = nullptr;
    com_orvo_driver_FWA_DeviceProxyES* fDeviceProxy = nullptr;
    com_orvo_driver_FWA_DeviceProxyES* fAudioProxy = nullptr;
    // Posts request (when given) and wakes the loop of proxy (fDeviceProxy or fAudioProxy), if the
    // proxy is still there; false when the device is stopped or not yet started (the request is
    // then not posted).
    bool SignalThrough(com_orvo_driver_FWA_DeviceProxyES* const& proxy, volatile UInt32* request);
    bool SignalAudioLoop(volatile UInt32* request = nullptr) { return SignalThrough(fAudioProxy, request); }
    bool SignalDeviceLoop(volatile UInt32* request = nullptr) { return SignalThrough(fDeviceProxy, request); }
    // Publishes proxy in slot, or takes it back out (proxy null); answers what the slot held.
    com_orvo_driver_FWA_DeviceProxyES* SwapProxy(com_orvo_driver_FWA_DeviceProxyES*& slot,
                                                 com_orvo_driver_FWA_DeviceProxyES* proxy);

    // Request words: 1 = requested (the configuration word holds change bits). Other threads post
    // them and the work loops take them (an atomic swap), so every store to one is atomic too.
    static void SetRequest(volatile UInt32& word, UInt32 value)
    {
        __atomic_store_n(&word, value, __ATOMIC_RELEASE);
    }
    volatile UInt32 fBusResetRequest = 0;
    volatile UInt32 fOutputOverranRequest = 0;
    volatile UInt32 fOutputStartedRequest = 0;
    volatile UInt32 fCheckPLLSlavedToWordRequest = 0;
    volatile UInt32 fRestartRequest = 0;
    volatile UInt32 fSendStatusAddressRequest = 0;
    volatile UInt32 fSendBlockReadAddressRequest = 0;
    volatile UInt32 fStartAfterResumeRequest = 0;
    volatile UInt32 fSavePrefsRequest = 0;
    volatile UInt32 fConfigChangeBits = 0;
    volatile UInt32 fBadTimeCodeFormatRequest = 0;
    SmpteManager* fSmpteManager = nullptr;          // owned
    SmpteManagerServices* fSmpteServices = nullptr; // owned: the manager's view of box and engine
    volatile UInt32 fOpticalModesRequest = 0;
    volatile UInt32 fFactoryResetRequest = 0;
    volatile UInt32 fVideoModeRequest = 0;
    volatile UInt32 fWaitQuietRequest = 0;
    volatile UInt32 fUpdateClockSourceRequest = 0;
    UInt32 fPendingOpticalInputMode = 0;
    UInt32 fPendingOpticalOutputMode = 0;

    bool fSharedNumbersInitialized = false;
    UInt64 fMidiOutputLead = 0;
    UInt64 fMidiOutputGuard = 0;
    bool fDeferredPlayPending = false;

    // ---- configuration changes, preferences, foot pedal and pass-thru
    // Waits on the device; a test device overrides it to run without real time.
    virtual void MeterGlitchDelay(UInt32 milliseconds);
    // The engine's own option-word setter (it also publishes the word) and video-mode update.
    void EngineSetOptionWord(UInt32 index, UInt32 value);
    void EngineVideoModeChanged();
    com_orvo_driver_FWA_PassThruControls* fPassThruControls = nullptr; // owned
    KeyPress fKeyPress;
    UInt32 fPedalDownKey = 0xFFFFFFFF;
    UInt32 fPedalUpKey = 0xFFFFFFFF;
    UInt32 fSavedOpticalInputMode = 0;
    UInt32 fSavedOpticalOutputMode = 0;
    bool fMeterGlitchActive = false;
    bool fEngineWasRunning = false;
    // ---- streaming
    CycleTime fNextBoundaryCycleTime;
    UInt64 fNextWakeupUptime = 0;
    bool fMidBufferPending = false;
    bool fFirstLookPending = false;
    bool fStartLookPending = false;
    UInt64 fFirstBufferUptime = 0; // when the first buffer's first packet goes out
    bool fFlushingOnStop = false;
    SInt32 fFirstGenerationFailures = 0;
    SInt32 fLaterGenerationFailures = 0;
    UInt32 fMaxBusStall = 0;
    // Output frames dropped for coming after their play position, said in the log at most once a
    // second (and what is left when the stream stops).
    void LogLateOutput();
    LogTally fLateOutput;
};
