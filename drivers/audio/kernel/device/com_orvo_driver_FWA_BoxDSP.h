// The common base of the models whose on-board mixer runs on a DSP: it writes the mixer state to
// the DSP's mixer registers, decodes the DSP status bytes of every input frame (front-panel mixer
// changes and level meters), keeps the level meters, stores and recalls hardware presets, shows
// the clock-source name on the front panel, keeps the persistent data word and applies the
// sequencer mixer entries.
#pragma once

#include <atomic>

#include "device/com_orvo_driver_FWA_Box.h"
#include "engine/EngineSharedState.h"
#include "engine/InputBufferWatcherDSP.h"

class IOTimerEventSource;
class LevelMeters;

// DSP registers.
enum : UInt32
{
    kRegTaskBits = 0xf0000b1c,
    kRegHardwareVersion = 0xf0000b28,
    kRegDSPCommand = 0xf0000b2c,
    kRegPersistentData = 0xf0000c18,
    kRegBusMix = 0xf0000c20,     // + 4 x bus, buses 0-3
    kRegPresetName = 0xf0000c40, // four quadlets
    kRegPresetCommand = 0xf0000c50,
    kRegClockSourceName = 0xf0000c60, // four quadlets
    kRegMixerInput = 0xf0004000,      // | bus << 8 | input x 4
    kRegPresetNames = 0xf0005000,     // + 16 x preset, four quadlets each
};

// DSP command words (kRegDSPCommand).
enum : UInt32
{
    kDSPMeteredOutput = 0x0B00, // | output assignment
    kDSPMixReturn = 0x0C00,     // | on
    kDSPSequencerEnable = 0x1001,
    kDSPSequencerDisable = 0x1002,
    kDSPSequencerClear = 0x1004,
    kDSPSequencerEnd = 0x1006,
    kDSPSequencerInput = 0x1100,
    kDSPSequencerVolume = 0x1200,
    kDSPSequencerPan = 0x1300,
    kDSPSequencerOutput = 0x1400,
};

class com_orvo_driver_FWA_BoxDSP : public com_orvo_driver_FWA_Box
{
    OSDeclareAbstractStructors(com_orvo_driver_FWA_BoxDSP)

public:
    // Mixer inputs of the status parser (and of the mixer state).
    static constexpr UInt32 kStatusInputs = 32;
    static constexpr UInt32 kDefaultDSPInputCount = 20;
    static constexpr UInt32 kPresetCount = 16;
    static constexpr UInt32 kDefaultPersistentData = 558;
    static constexpr UInt32 kSequencerKeep = 0xFFFFFFFF;

    // Persistent data word fields (mask, shift).
    static constexpr UInt32 kPersistMixReturnMask = 0x1;
    static constexpr UInt32 kPersistFrameRateMask = 0xE, kPersistFrameRateShift = 1;
    static constexpr UInt32 kPersistFreewheelAddressMask = 0xF0, kPersistFreewheelAddressShift = 4;
    static constexpr UInt32 kPersistFreewheelClockMask = 0xF00, kPersistFreewheelClockShift = 8;
    static constexpr UInt32 kPersistGeneratorMask = 0x3000, kPersistGeneratorShift = 12;

    // Freewheel times (ms) by code 0-15: -2 invalid, -1 forever.
    static const SInt32 kFreewheelTimes[16];
    // Frame-rate states: frame rate, frame format, last 30-frame rate.
    struct FrameRateState
    {
        UInt8 fRate, fFormat, fLast30FrameRate;
    };
    static const FrameRateState kFrameRateStates[8];
    // The code of a freewheel time (1-13, 0 for -2), or -1 for a time not in the table.
    static SInt32 FreewheelCodeForTime(SInt32 milliseconds);
    // The index in kFrameRateStates, or -1.
    static SInt32 FrameRateStateIndex(UInt32 rate, UInt32 format, UInt32 last30FrameRate);

    // Text as four quadlets: 16 characters, padded with spaces, the first character in the most
    // significant byte. A null or short string is padded; a longer one is cut.
    static void CharStrToQuadlets(const char* text, unsigned* quadlets);

    // ---- Box operations
    UInt32 GetInputStatusCount() override { return 2; }
    UInt32 GetOutputStatusCount() override { return 2; }
    void ReadHardwareVersion() override;
    bool CheckAndClearOverflow(FixedPoint64 phaseError) override;
    void SetPassThru(bool, bool, int) override {}
    IOReturn SendClockSourceNameToBox(const char* name) override;
    bool NeedsIsocTurnedOn() override { return false; }
    bool SupportsPassThruControls() override { return false; }
    bool SupportsPrefs() override { return false; }
    virtual UInt32 GetPhonesAssign() { return fPhonesAssign; }
    void UpdateSMPTEPersistentData() override;
    // The word's time-code settings to the device's time-code manager (nothing without one); run
    // when the word is read and when the manager is made.
    void ApplyTimeCodePersistentData();
    void ReadLevelMeters(const FireWireLevelMeterRequest* request,
                         FireWireLevelMeterResults* results) override;
    // One status quadlet of the input stream (four bytes: command << 3, value, -, extra).
    virtual void UpdateDSPStatus(UInt8* status);
    void* GetVardexClient() override { return fVardexClient.load(); }
    void SetVardexClient(void* client) override;
    bool IsClientSequencerVardex(void* client) override;
    void MaybeRemoveSequencerVardex(void* client) override;
    void EnableSequencerVardex(bool enable) override;
    void ResetSequencerVardex() override;
    void GoSetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume, UInt32 pan) override;
    void BusResetFinishedHook() override;
    void LoadPreset(UInt32 index) override;
    void GetPresetNames(PresetNames* names) override;
    void SaveStateToPreset(UInt32 index, const char* name) override;
    bool InitHook() override;
    void FinishInitHook() override;

    // ---- DSP operations
    virtual void SetCommonVardexState(const VardexState* state);
    virtual void SetCommonVardexBusState(const VardexState* state);
    // Mixer inputs per bus of the model.
    virtual UInt32 GetNumVardexInputs() = 0;
    virtual void NumVardexInputsChanged();
    virtual IOReturn WriteDSPPoke(UInt32 command);

    UInt32 GetPersistentData(UInt32 mask, UInt32 shift) const { return (fPersistentData & mask) >> shift; }
    void SetPersistentData(UInt32 mask, UInt32 shift, UInt32 value);
    // Reads the word (558 when it holds an invalid freewheel code) and applies the mix return;
    // returns the mix return bit.
    UInt32 ReadPersistentData();
    void GetPseudoAddressSpaceForDeviceToDriverComm(UInt32& high, UInt32& low);

    // Preset writes with their results (kIOReturnBadArgument for a preset number above 15).
    IOReturn WriteLoadPreset(UInt32 index);
    IOReturn WriteSaveStateToPreset(UInt32 index, const char* name);

    // Read access for the models, the watchers and tests.
    LevelMeters* GetLevelMeters() const { return fLevelMeters; }
    UInt32 GetDSPInputCount() const { return fDSPInputCount; }
    UInt32 GetPersistentWord() const { return fPersistentData; }
    UInt32 GetMeterBus() const { return fMeterBus; }
    bool AreMetersDirty() const { return fMetersDirty; }
    bool IsSequencerEnabled() const { return fSequencerEnabled; }
    void* GetSequencerClient() const { return fSequencerClient; }
    void* GetPreviousVardexClient() const { return fPreviousVardexClient; }
    InputBufferWatcherDSPClient* GetWatcherClient() { return &fWatcherClient; }
    // Mixer register writes that failed since the box was made (each is logged).
    UInt32 GetMixerWriteErrors() const { return fMixerWriteErrors; }

    // ---- mixer writes and their reports
    // The driver's state takes a mixer write only from the interface's report of it, and the DSP
    // reports a written bus once. Written inputs and buses stay unreported until a complete round
    // shows the written values, or until the second round of the bus since the write (which shows
    // a front-panel change made after it). Status that never reaches the parser (dropped while
    // the input is not locked, a receive ring started over, a missing packet) restarts the
    // parser's round, and with writes unreported the next mixer-state read writes them again (at
    // most kMaxMixerResends times for one loss after another; then the driver says so and stops).
    static constexpr UInt32 kDSPBuses = 4;
    static constexpr UInt32 kMaxMixerResends = 3;
    // Called under the device lock wherever status is lost before it is parsed.
    void StatusLost();
    // Buses with writes not reported yet (bit b: bus b).
    UInt32 UnreportedMixerBuses() const;
    // Mixer writes sent again since the box was made.
    UInt32 GetMixerResends() const { return fMixerResends; }
    // The mixer-state read (selector 3): unreported writes whose report was lost go out again
    // first, while the input is locked.
    void GetVardexState(VardexState* out, UInt32& pending) override;

    // ---- helpers of the models
    // A mixer register write; a failure is logged and counted, and its result returned.
    IOReturn WriteMixerRegister(UInt32 address, UInt32 value);
    // Adopts the optical modes the interface reports, each only when it differs.
    void AdoptOpticalModes(UInt32 inputMode, UInt32 outputMode);
    // Selects the first available clock source with the code unless the code is the current one;
    // no such source keeps the clock.
    void AdoptClockCode(UInt32 code);
    // The reads of the optical-and-phones register (at the address) and of the configuration
    // register that the models' status bytes start; the results go to the two callbacks. A
    // failure is logged.
    bool CreateStatusReadCommands(UInt32 opticalPhonesAddress);
    virtual void ReadOpticalPhonesAsyncCallback(IOReturn, UInt32) {}
    virtual void ReadWordOutAutoRangeAsyncCallback(IOReturn, UInt32) {}
    static void ReadOpticalPhonesAsyncComplete(IOReturn status, void* context,
                                               com_orvo_driver_FWA_Command* command);
    static void ReadWordOutAutoRangeAsyncComplete(IOReturn status, void* context,
                                                  com_orvo_driver_FWA_Command* command);
    // The start of a model's InitHook: its clock-source table (length in bytes) and device
    // parameters, the phones on pair 1, then the DSP box's own start. A failure is logged.
    bool InitModel(const FWClockSource* clocks, unsigned long length, const DeviceParameters* parameters);
    // Binds the engine, then reads the interface's state (fStateValid says whether that worked).
    bool BindEngineAndReadState(com_orvo_driver_FWA_Engine* engine);
    // Writes the optical-and-phones word; a failure is logged under the label and returned.
    IOReturn WriteOpticalPhonesWord(UInt32 address, UInt32 value, const char* label);
    // The rate multiplier of rate codes << 3 up to 192 kHz: 1, 2 for codes 2-3, 4 for codes 4-5.
    UInt32 RateMultiplierOfCode() const;
    // The channels in one direction of the 14-channel models with an ADAT port: 22 with ADAT
    // (optical mode 1) at single rate, 18 at double rate, 14 without, 8 at quad rate.
    UInt32 ChannelsWithOpticalMode(UInt32 mode);
    // The phones pair asked for, or pair 1 when it is 0 or beyond the pairs the outputs carry (7
    // up to 17 outputs, 9 up to 21).
    UInt32 PhonesPairForOutputs(UInt32 value);
    // Sends the time-code lock and tach state (1 and 2, anything else the default) as task bits
    // when it changes.
    void SubmitLockTachState(UInt32 state);
    // The configuration word of the models that send no clock code until the box's is adopted
    // (while it is noClockCode), slave to the bus with code 3 only while streaming (asking for
    // bit 26 at a double rate) and unmute with bit 25.
    UInt32 BuildBusSlavedConfigWord(UInt32 noClockCode);
    // Status bytes of those models: bit 4 reports a factory reset, a bit of readMask starts the
    // optical-and-phones and configuration reads. Returns false (no stream restart).
    bool CheckStatusAndRead(UInt8 status, UInt8 readMask);
    // An optical port's mode change, in two halves around the model's write of the
    // optical-and-phones register: the stream controls go, the port's ADAT stream (by starting
    // channel in each direction) is enabled for ADAT mode only, a digital stream (0: none) is
    // named after the mode, the engine and the box keep the mode...
    void BeginOpticalModeChange(bool input, int mode, UInt32 adatInput, UInt32 adatOutput, UInt32 digital);
    // ...then the mixer's input count follows and the stream controls come back.
    void EndOpticalModeChange();
    // Sample rates by rate code of the configuration register: up to 96 kHz, and up to 192 kHz
    // (codes 6 and 7 have no rate).
    static const unsigned kRatesTo96k[4];
    static const unsigned kRatesTo192k[8];
    // Takes the rate code from the bits of the initial configuration word under the mask (code
    // << 3) and returns its rate from the table.
    unsigned InitialRateFromTable(const unsigned* rates, UInt32 mask);
    // Looks the rate up in the first count entries of the table and keeps its code << shift, then
    // hands the phones assignment to the engine again (its channel depends on the rate); a rate
    // not in the table is logged and kIOReturnUnsupported, with nothing changed.
    IOReturn SelectRateFromTable(int rate, const unsigned* rates, UInt32 count, UInt32 shift);
    // Option word 0 of the models that keep it in the configuration register, under their mask:
    // a new value from the client is written with the configuration...
    bool StoreOptionWord(UInt32 index, UInt32 value, UInt32 mask);
    // ...one read back from the interface is handed on from the work loop (work event 1)...
    void OptionWordReadBack(UInt32 value, UInt32 mask);
    // ...the work event tells the engine and the device...
    void ReportOptionWordChanged();
    // ...and at start the word is taken from the initial configuration word.
    void AdoptInitialOptionWord(UInt32 mask);
    // A pause the interface needs between register writes: on the machine clock, so tests run it
    // in virtual time. Only on the device work loop (or before the box is published), where no
    // stream path waits for it.
    void PauseForInterface(UInt32 milliseconds);
    // Sends DSP commands one after the other, each after the pause, from a timer on the device
    // work loop, so that nothing waits for them; without that work loop (a box not bound to a
    // device) it waits on the machine clock. A new sequence replaces one still under way.
    void SendDSPPokesWithPauses(const UInt32* commands, UInt32 count, UInt32 pauseMs);
    // Commands of the current sequence not sent yet.
    UInt32 PendingDSPPokes() const { return fPokeCount - fPokeNext; }
    // After the interface's factory reset: stereo states reset, the next 5 mixer-state reads
    // report a change, the configuration register and the state read again, the rate handed to
    // the device and the engine.
    void RereadStateAfterFactoryReset();

protected:
    void free() override;
    // The applied mixer state that the status stream updates.
    VardexState& AppliedState();

    // What the DSP watchers reach of the box.
    class WatcherClient : public InputBufferWatcherDSPClient
    {
    public:
        explicit WatcherClient(com_orvo_driver_FWA_BoxDSP* box) : fBox(box) {}
        bool IsStreaming() override;
        bool HasVardexClient() override;
        void UpdateDSPStatus(UInt8* status) override;
        void StatusLost() override;
        void ReceiveMIDI(UInt8 byte) override;
        IOLock* GetDeviceLock() override;
        UInt32 GetMIDIInputLatency() override;

    private:
        com_orvo_driver_FWA_BoxDSP* fBox;
    };

    // One parser record, laid out like a mixer input entry.
    struct StatusInput
    {
        UInt16 fVolume = 0;
        UInt8 fPan = 0;
        UInt8 fSwitches = 0;
    };

    // The register values last written to a bus and which of them are not reported yet.
    struct UnreportedWrites
    {
        UInt32 fInputs = 0; // bit i: input i
        bool fBus = false;
        UInt32 fInputValues[kStatusInputs] = {};
        UInt32 fBusValue = 0;
        UInt32 fRounds = 0; // complete rounds of the bus since the last write
    };

    static void PokeTimerFired(OSObject* owner, IOTimerEventSource* sender);
    void CompleteStatusRound();
    // Keeps a mixer register write as unreported (under the device lock) and writes it.
    void WriteInputRegister(UInt32 bus, UInt32 input, UInt32 value);
    void WriteBusRegister(UInt32 bus, UInt32 value);
    // The writes of a bus that a complete round (or the bus values) shows, reported.
    void MarkReported(UInt32 bus);
    void MarkBusReported(UInt32 bus, UInt32 volumeByte, UInt32 output);
    void ResendLostMixerWrites();
    IOLock* DeviceLock() const;
    void CountStatusValue(UInt32& counter);
    void SetFaderGains();

    LevelMeters* fLevelMeters = nullptr; // owned
    UInt32 fDSPInputCount = 0;
    bool fMetersDirty = false;
    UInt32 fMeterBus = 0;
    bool fBusMeterStale = false;
    UInt32 fStatusBus = 0;
    UInt32 fStatusInput = 0;
    StatusInput fStatusInputs[kStatusInputs];
    com_orvo_driver_FWA_Command* fTaskBitsCommand = nullptr;             // owned
    com_orvo_driver_FWA_Command* fReadOpticalPhonesCommand = nullptr;    // owned
    com_orvo_driver_FWA_Command* fReadWordOutAutoRangeCommand = nullptr; // owned
    // Set on the device's work loop, read on the bus's thread as device data arrives.
    std::atomic<void*> fVardexClient{nullptr};
    void* fPreviousVardexClient = nullptr;
    void* fSequencerClient = nullptr;
    bool fSequencerEnabled = false;
    UInt32 fPersistentData = 0;
    UInt32 fVolumeCount = 0;
    UInt32 fPanCount = 0;
    UInt32 fSwitchCount = 0;
    UInt32 fPhonesAssign = 0;
    UInt32 fOptionWord = 0;       // of the models that use StoreOptionWord
    UInt32 fLockTachWord = 0xa00; // of the models that use SubmitLockTachState
    UInt32 fMixerWriteErrors = 0;
    UnreportedWrites fUnreported[kDSPBuses];
    bool fReportLost = false;      // status was lost while writes were unreported
    bool fAwaitRoundStart = false; // status was lost: the parser waits for a round's start
    UInt32 fResendsInARow = 0;
    UInt32 fMixerResends = 0;
    // Models whose meters cover fewer input slots, or that meter the selected output without a
    // DSP command, change these in their InitHook.
    IOTimerEventSource* fPokeTimer = nullptr; // owned, on the device work loop
    static constexpr UInt32 kMaxPokes = 4;
    UInt32 fPokes[kMaxPokes] = {};
    UInt32 fPokeCount = 0, fPokeNext = 0, fPokePauseMs = 0;
    UInt32 fInputMeterSlots = kStatusInputs;
    bool fPokeMeteredOutput = true;
    WatcherClient fWatcherClient{this};
};
