// The plug-in's side of the in-process interfaces: one device object per device, made on the first
// 'Mapi' request, and the mixer interface it makes on demand.
#pragma once

#include <atomic>
#include <memory>

#include "FireWireDevice.h"

class VardexAPIImpl;

// An index out of range: code 3 and "file line" in the file field; kind and line stay.
void InProcessIndexError(OrvoException& exc, const char* file, int line);
// A macro and not a function, so that __FILE__ and __LINE__ expand where the bad index was found;
// inside a function they would name the function's own position each time.
#define IN_PROCESS_INDEX_ERROR(exc) InProcessIndexError((exc), __FILE__, __LINE__)
class TalkbackAPIImpl;
class SMPTEAPIImpl;

class FireWireDeviceImpl : public FireWireDevice
{
public:
    explicit FireWireDeviceImpl(PlugInDevice* device);
    ~FireWireDeviceImpl() override;
    // A copy would share fPending and the three interface pointers with the original, with nothing
    // to tell which of the two is to dispose of them.
    FireWireDeviceImpl(const FireWireDeviceImpl&) = delete;
    FireWireDeviceImpl& operator=(const FireWireDeviceImpl&) = delete;
    PlugInDevice* GetDevice() const { return fDevice; }
    // Reads fClient without taking the plug-in's lock. A caller that goes on to call the client
    // must hold that lock itself, or SetClient() may clear the client between this read and the
    // call.
    Client* GetClient() const { return fClient; }

    // Under the plug-in's lock, which the configuration-change callback holds while it calls the
    // client: a client cleared here is not called afterwards.
    void SetClient(Client* client) override;
    // With wait set, the commit's run loop is published in fWait->fLoop for the time of the wait,
    // and SyncReceived() tells afterwards whether the driver answered. The device may be destroyed
    // meanwhile, so code after the wait has to look at its own reference to Wait before it touches
    // a member.
    void CommitChanges(OrvoException* exc, bool wait) override;
    bool CardGestalt(OrvoException* exc, unsigned selector) override;
    // fVardex is null until the interface is first made. Making it maps driver memory and can
    // fail, so a caller should look at exc before it uses the result.
    VardexAPI* GetVardexAPI(OrvoException* exc) override;
    TalkbackAPI* GetTalkbackAPI(OrvoException* exc) override;
    SMPTEAPI* GetSMPTEAPI(OrvoException* exc) override;
    // Does nothing and leaves the exception untouched, so callers see a plain success.
    void FlushPrefs(OrvoException*) override {}
    void GetVersionString(OrvoException* exc, char* buffer, int size) override;
    unsigned GetOpticalSource(OrvoException* exc, bool input) override;
    void SetOpticalSource(OrvoException* exc, bool input, unsigned mode) override;
    bool GetNthOpticalSourceDesc(OrvoException* exc, unsigned n, char* buffer, int size) override;
    void GetNthOption(OrvoException* exc, OrvoNthOption& option) override;
    void SetNthOption(OrvoException* exc, OrvoNthOption& option) override;
    bool GetNthOptionInfo(OrvoException* exc, OrvoNthOptionInfo& info) override;
    bool GetNthOptionItemInfo(OrvoException* exc, OrvoNthOptionItemInfo& info) override;
    bool GetDeviceIsAudioCapable(OrvoException* exc) override;
    unsigned GetPhonesAssign(OrvoException* exc) override;
    void SetPhonesAssign(OrvoException* exc, unsigned assignment) override;
    void LoadPreset(OrvoException* exc, unsigned preset) override;
    void GetPresetNames(OrvoException* exc, PresetNames* names) override;
    void SaveStateToPreset(OrvoException* exc, unsigned preset, char* name) override;
    unsigned GetMainOutsVolumeAssign(OrvoException* exc) override;
    void SetMainOutsVolumeAssign(OrvoException* exc, unsigned value) override;
    unsigned ReadQuadlet(OrvoException* exc, unsigned address) override;
    void WriteQuadlet(OrvoException* exc, unsigned address, unsigned value) override;
    unsigned GetSMUXMode(OrvoException* exc) override;
    void SetSMUXMode(OrvoException* exc, unsigned mode) override;
    unsigned GetAudioBanksEnabled(OrvoException* exc) override;
    bool GetNumBanks(OrvoException* exc, bool output, unsigned* count) override;
    bool GetBankEnable(OrvoException* exc, unsigned bank, bool output, unsigned* state) override;
    bool SetBankEnable(OrvoException* exc, unsigned bank, bool output, unsigned state) override;
    bool GetBankNthInfo(OrvoException* exc, unsigned bank, bool output, OrvoBankNthItemInfo& info) override;
    bool GetSRCInfo(OrvoException* exc, OrvoBankNthItemInfo& info) override;
    bool SetSRC(OrvoException* exc, unsigned choice) override;
    unsigned GetCurrentSRCSetting(OrvoException* exc) override;
    bool GetInputEnabled(OrvoException* exc, unsigned input) override;
    unsigned GetCurrentAddAudioDelaySetting(OrvoException* exc) override;
    bool GetAddAudioDelayInfo(OrvoException* exc, OrvoBankNthItemInfo& info) override;
    bool SetAddAudioDelay(OrvoException* exc, unsigned choice) override;
    int GetVardexDelayingDuringConversion(OrvoException* exc) override;
    bool SetVardexDelayingDuringConversion(OrvoException* exc, int value) override;
    unsigned GetAudioOnlyMode(OrvoException* exc) override;
    int GetGenericItemInfo(OrvoException* exc, long item, OrvoGenericNthItemInfo& info) override;
    bool SetGenericItem(OrvoException* exc, long item, unsigned value) override;
    unsigned GetCurrentGenericItemSetting(OrvoException* exc, long item) override;
    int GetBandwidthRequirements(OrvoException* exc, BandwidthResults* results) override;

    // A new change {"Property": property} on the pending list, which owns it; the caller adds
    // its further keys.
    CFMutableDictionaryRef AddPendingMod(CFStringRef property);
    // The driver's notifications for this device.
    void ConfigChanged(uint32_t flags);
    void SyncMessageReceived();
    // Whether the driver's sync-done arrived during the last waiting commit.
    bool SyncReceived() const { return fWait->fSyncReceived; }

private:
    // What a waiting commit watches; shared with it so that the object may go away during the wait.
    struct Wait
    {
        // Atomic, so that it can be set on one thread and read on another without a lock.
        std::atomic<bool> fSyncReceived{false};
        // Kept here and not in the device: a commit can still read it through its own shared_ptr
        // when the device's memory is already freed.
        std::atomic<bool> fGone{false};
        // Null while no commit waits. The atomic protects only the pointer value; it takes no
        // reference on the run loop.
        std::atomic<CFRunLoopRef> fLoop{nullptr}; // the loop of a commit that is waiting
    };

    PlugInDevice* fDevice;
    // Null until SetClient() supplies one and again once it is cleared, so test it before each
    // use.
    Client* fClient = nullptr;
    VardexAPIImpl* fVardex = nullptr;
    TalkbackAPIImpl* fTalkback = nullptr;
    SMPTEAPIImpl* fSMPTE = nullptr;
    // Starts null, and the CFArray functions do not accept a null array, so it has to be made
    // before the first append or count. The dictionary handed out by AddPendingMod() belongs to
    // this list; the caller must not release it.
    CFMutableArrayRef fPending = nullptr;
    // Must be set by the constructor: SyncReceived() dereferences it without a test. A waiting
    // commit holds a second reference, so the block is freed by whichever of the two lets go last.
    std::shared_ptr<Wait> fWait;
};

// Works with two copies of the mixer: fState, which the setters edit and mark, and the driver's
// mapped block. Changes travel to the driver through PushVardexState() and the driver's values
// come back through SyncFromState(). Setters are refused until the first sync, since edits would
// otherwise be laid over values that were never read.
class VardexAPIImpl : public VardexAPI
{
public:
    // Maps the driver's mixer block; raises when that fails.
    VardexAPIImpl(FireWireDeviceImpl* owner, PlugInDevice* device);
    ~VardexAPIImpl() override;
    VardexAPIImpl(const VardexAPIImpl&) = delete;
    VardexAPIImpl& operator=(const VardexAPIImpl&) = delete;

    void SetVardexSolo(OrvoException* exc, unsigned bus, unsigned input, bool on) override;
    void SetVardexMute(OrvoException* exc, unsigned bus, unsigned input, bool on) override;
    void SetVardexVolume(OrvoException* exc, unsigned bus, unsigned input, unsigned volume) override;
    void SetVardexPan(OrvoException* exc, unsigned bus, unsigned input, unsigned pan) override;
    void SetVardexBoost(OrvoException* exc, unsigned input, bool on) override;
    void SetVardexInputReferenceLevel(OrvoException* exc, unsigned input, bool on) override;
    void SetInputPad(OrvoException* exc, unsigned input, bool on) override;
    void SetInput48V(OrvoException* exc, unsigned input, bool on) override;
    void SetVardexBusMute(OrvoException* exc, unsigned bus, bool on) override;
    void SetVardexBusVolume(OrvoException* exc, unsigned bus, unsigned volume) override;
    void SetVardexBusAssignment(OrvoException* exc, unsigned bus, unsigned output) override;
    void SetVardexMixReturn(OrvoException* exc, bool on) override;
    // The balance is narrowed to 8 bits at the call, before the body can check it: a caller's 256
    // arrives as 0 and 300 as 44. Range checks for larger values therefore belong in the caller.
    // Volume and pan come as full unsigned values and do not have this limit.
    void SetVardexInputBalance(OrvoException* exc, unsigned bus, unsigned input, uint8_t balance) override;
    void SetVardexInputWidth(OrvoException* exc, unsigned bus, unsigned input, uint8_t width) override;
    void SetVardexInputBalanceWidthPref(OrvoException* exc, unsigned bus, unsigned input, bool on) override;
    void SetVardexInputStereoPairingState(OrvoException* exc, unsigned input, bool on) override;
    void GetVardexState(OrvoException* exc, VardexState* out) override;
    void ReadLevelMeters(OrvoException* exc, const FireWireLevelMeterRequest* request,
                         FireWireLevelMeterResults* results) override;
    void SetInputPhaseInv(OrvoException* exc, unsigned input, bool on) override;
    // Signed, unlike volume and pan, so a trim below zero can be passed as it is.
    void SetInputTrim(OrvoException* exc, unsigned input, int trim) override;
    // Takes no exception because it cannot fail: it returns the constant 248 without asking the
    // driver. Returning the value needs no definition of kPacketLimit outside the class, but
    // binding it to a reference, as std::min does, would.
    unsigned GetVardexPacketSize() override { return kPacketLimit; }
    void GetNextVardexPacket(OrvoException* exc, VardexPacket* packet) override;
    void SetNextVardexPacket(OrvoException* exc, VardexPacket* packet) override;
    void GetNextLevelMeterPacket(OrvoException* exc, const LevelMeterPacketRequest* request,
                                 LevelMeterPacketResults* results) override;
    void GetScopeData(OrvoException* exc, ScopePacket* packet) override;

    // The largest packet body sent to the effects DSP, the same all along the path.
    static const uint32_t kPacketLimit = 248;

    // Reports failure as a kernel return code, where the setters use an OrvoException; a caller
    // that has an exception to fill must translate the code.
    kern_return_t SendChangesToDevice() { return PushVardexState(); }
    kern_return_t PushVardexState();
    // The driver's state is passed as a non-const pointer, so the caller must hand over a block
    // that may be written as well as read.
    void SyncFromState(VardexState* driver);
    // Static, so it touches only the state it is given and can serve the local copy as well as
    // another one. Clear the marks only after the changes were passed on: without them nothing
    // tells which values still have to be sent.
    static void ClearAllDirtyBits(VardexState& state);

private:
    bool SharedStateModel();
    // The setters' common gate: synced and no error recorded.
    bool Ready(OrvoException& exc) const;
    VardexChannel* Channel(OrvoException& exc, unsigned bus, unsigned input); // input, then bus
    // Sets or clears one flag bit of a mix input and marks the input changed.
    void SetChannelFlag(OrvoException* exc, unsigned bus, unsigned input, uint8_t bit, bool on);
    // The lookup helpers take the exception by reference while the public methods receive a
    // pointer, so the entry point has to settle what a null pointer means before it calls them.
    VardexBus* Bus(OrvoException& exc, unsigned bus);
    // Found by input alone, where Channel() also needs a bus: an option belongs to the input
    // itself and so holds for all the buses it feeds, while a mix channel exists per bus.
    VardexInputOptions* Options(OrvoException& exc, unsigned input);
    // The last two arguments stand in the opposite order to SetChannelFlag(), and both convert
    // silently. SetOption(exc, 3, 0x10, true) compiles, but arrives as on = true and bit = 1, so
    // the wrong flag would be changed.
    void SetOption(OrvoException& exc, unsigned input, bool on, uint8_t bit);
    // The file and line come from the caller, so that a failure can be recorded where the request
    // was made and not inside this helper. The void pointers carry no type: each size must be that
    // of the object pointed to, not of the pointer.
    void DriverCall(OrvoException& exc, uint32_t selector, const void* in, size_t inSize, void* out,
                    size_t outSize, const char* file, int line);

    // Has no initializer here; fSynced tells when its contents can be relied on.
    VardexState fState; // the local copy with the application's pending marks
    FireWireDeviceImpl* fOwner;
    PlugInDevice* fDevice;
    // False from construction on, which keeps Ready() from letting a setter through before the
    // driver's values were taken over.
    bool fSynced = false;
    VardexState* fShared = nullptr;
};

// Settings take two paths. Inputs, dim levels and outputs are kept in fState, filled from the
// driver at construction and sent back by PushTalkbackState(). The enable and link switches are
// not answered from that copy: reading them asks the driver each time.
class TalkbackAPIImpl : public TalkbackAPI
{
public:
    // Reads the routing from the driver; raises when that fails.
    TalkbackAPIImpl(FireWireDeviceImpl* owner, PlugInDevice* device);

    bool GetTalkbackSupported(OrvoException*) override { return true; }
    void SetTalkbackInput(OrvoException* exc, unsigned input) override;
    void SetListenbackInput(OrvoException* exc, unsigned input) override;
    void SetTalkbackDimLevel(OrvoException* exc, unsigned level) override;
    void SetListenbackDimLevel(OrvoException* exc, unsigned level) override;
    void SetTalkbackOutput(OrvoException* exc, unsigned output, unsigned on) override;
    void SetListenbackOutput(OrvoException* exc, unsigned output, unsigned on) override;
    // Answers from the local copy without a driver call, as the next three getters do; a change
    // made elsewhere since the copy was filled is not seen, and exc is left untouched.
    unsigned GetTalkbackInput(OrvoException*) override { return fState.fTalkbackInput; }
    unsigned GetListenbackInput(OrvoException*) override { return fState.fListenbackInput; }
    unsigned GetTalkbackDimLevel(OrvoException*) override { return fState.fTalkbackDimLevel; }
    unsigned GetListenbackDimLevel(OrvoException*) override { return fState.fListenbackDimLevel; }
    unsigned GetTalkbackOutput(OrvoException* exc, unsigned output) override;
    unsigned GetListenbackOutput(OrvoException* exc, unsigned output) override;
    // A result of 0 means either switched off or that the driver call failed; only exc tells the
    // two apart.
    unsigned GetTalkbackEnable(OrvoException* exc) override { return Switches(exc, 1); }
    unsigned GetListenbackEnable(OrvoException* exc) override { return Switches(exc, 2); }
    unsigned GetTalkbackLink(OrvoException* exc) override { return Switches(exc, 3); }
    // The word must be the one the matching getter reads, and the selector must go with it: word 1
    // with 5, word 2 with 6, word 3 with 7. A mismatched pair would compile and act on two
    // different switches.
    void SetTalkbackEnable(OrvoException* exc, unsigned on) override { Switch(exc, 1, 5, on); }
    void SetListenbackEnable(OrvoException* exc, unsigned on) override { Switch(exc, 2, 6, on); }
    void SetTalkbackLink(OrvoException* exc, unsigned on) override { Switch(exc, 3, 7, on); }
    void GetTalkbackState(OrvoException* exc, TalkbackState* out) override;

    kern_return_t SendChangesToDevice() { return PushTalkbackState(); }
    kern_return_t PushTalkbackState();

private:
    bool SharedStateModel();
    // The field is passed by reference so that one body can serve both the talkback and the
    // listenback input; it has to refer into fState, or a later push would not carry the change.
    void SetInput(OrvoException* exc, uint32_t& field, unsigned input, const char* file, int line);
    void SetOutput(OrvoException* exc, uint32_t* outputs, unsigned output, unsigned on);
    unsigned GetOutput(OrvoException* exc, const uint32_t* outputs, unsigned output);
    unsigned Switches(OrvoException* exc, int word); // word of driver method 8; 0 when it fails
    void Switch(OrvoException* exc, int word, uint32_t selector, unsigned on);

    FireWireDeviceImpl* fOwner;
    PlugInDevice* fDevice;
    // Value-initialized, because the getters return its members unchecked and must not meet
    // indeterminate values before the driver's routing is read.
    TalkbackState fState{};
    // One mark for the whole state, where the mixer marks single inputs, so it cannot tell which
    // field was changed.
    bool fChanged = false;
};

// Getters look up a value in fSettings by key, and setters queue a change under the same key. A
// value just set may therefore not be returned by its getter until the change is committed and
// FindProperties() has read the settings again.
class SMPTEAPIImpl : public SMPTEAPI
{
public:
    SMPTEAPIImpl(FireWireDeviceImpl* owner, PlugInDevice* device);
    ~SMPTEAPIImpl() override; // also cancels a pending retry
    // A copy would hold the same dictionary and timer without a reference of its own, and both
    // destructors would act on them.
    SMPTEAPIImpl(const SMPTEAPIImpl&) = delete;
    SMPTEAPIImpl& operator=(const SMPTEAPIImpl&) = delete;

    bool SetFrameRate(OrvoException* exc, OrvoCoreAudio::FrameRate rate, OrvoCoreAudio::FrameFormat format,
                      char* owner, unsigned size) override;
    int GetFrameRate(OrvoException* exc) override
    {
        // The stored value is unsigned, so one above 2147483647 comes out negative: 0xFFFFFFFF is
        // returned as -1.
        return static_cast<int>(Setting(exc, CFSTR("FrameRate")));
    }
    int GetFrameFormat(OrvoException* exc) override
    {
        return static_cast<int>(Setting(exc, CFSTR("FrameFormat")));
    }
    void SetFreewheelTimes(OrvoException* exc, unsigned addressTime, unsigned clockTime) override;
    unsigned GetFreewheelAddressTime(OrvoException* exc) override
    {
        return Setting(exc, CFSTR("FreewheelAddress"));
    }
    unsigned GetFreewheelClockTime(OrvoException* exc) override
    {
        return Setting(exc, CFSTR("FreewheelClock"));
    }
    unsigned GetNthSMPTESource(OrvoException* exc, unsigned n) override;
    void GetSMPTESourceInfo(OrvoException* exc, unsigned id, char* name, unsigned size) override;
    // The key has to match the getter's exactly. A misspelled one still compiles, but the value
    // would be queued under one name and looked up under another.
    void SetSMPTESource(OrvoException* exc, unsigned id) override { Queue(exc, CFSTR("Source"), id); }
    unsigned GetSMPTESource(OrvoException* exc) override { return Setting(exc, CFSTR("Source")); }
    void SetSMPTEGenerationMode(OrvoException* exc, SMPTEGeneratorMode mode) override
    {
        Queue(exc, CFSTR("SMPTEGenMode"), mode);
    }
    SMPTEGeneratorMode GetSMPTEGenerationMode(OrvoException* exc) override
    {
        // The cast checks nothing: a number outside the enumerators is passed on as it is, so a
        // switch over the result needs a default branch.
        return static_cast<SMPTEGeneratorMode>(Setting(exc, CFSTR("SMPTEGenMode")));
    }
    // The offset has 64 bits and does not fit through Queue(), whose value is unsigned: 4294967296
    // would arrive there as 0.
    void StartGeneratingSMPTE(OrvoException* exc, uint64_t offset) override;
    void StopGeneratingSMPTE(OrvoException* exc) override;
    unsigned GetNthSMPTEDestination(OrvoException* exc, unsigned n) override;
    void GetSMPTEDestinationInfo(OrvoException* exc, unsigned id, unsigned char* analog, char* name,
                                 unsigned size) override;
    void SetSMPTEDestination(OrvoException* exc, unsigned id) override
    {
        Queue(exc, CFSTR("Destination"), id);
    }
    unsigned GetSMPTEDestination(OrvoException* exc) override { return Setting(exc, CFSTR("Destination")); }
    void SetSMPTEOutputLevel(OrvoException* exc, unsigned level) override
    {
        Queue(exc, CFSTR("OutputLevel"), level);
    }
    unsigned GetSMPTEOutputLevel(OrvoException* exc) override { return Setting(exc, CFSTR("OutputLevel")); }

    // Re-reads the driver's settings and delivers its pending notifications.
    void FindProperties();
    void AddSetting(CFStringRef key, unsigned value);
    void RetryNotification();
    // The pointer itself is the pending mark, so it has to go back to null once the timer has
    // fired or was cancelled; otherwise this would stay true with nothing scheduled.
    bool RetryPending() const { return fRetry != nullptr; }

private:
    uint32_t Setting(OrvoException* exc, CFStringRef key);
    void Queue(OrvoException* exc, CFStringRef key, unsigned value);
    void CancelRetry();

    FireWireDeviceImpl* fOwner;
    PlugInDevice* fDevice;
    // Null until settings were read; CFDictionaryGetValue does not accept a null dictionary, so a
    // lookup has to test for it first.
    CFDictionaryRef fSettings = nullptr;
    // A run loop retains the timers added to it, so releasing this reference does not stop the
    // timer. It must be invalidated as well, or it could fire for an object that is gone.
    CFRunLoopTimerRef fRetry = nullptr;
};
