// The base of the effects generation of interfaces: models whose on-board DSP runs the console's
// mixer, EQ, dynamics and reverb and talks to the console in mixer packets instead of mixer
// registers. It adds to the DSP box: mixer packets in both directions (to the DSP as one block
// write at 0x00010000; from the DSP into a host address space, queued until the console fetches
// them), the level-meter byte and the oscilloscope samples of every received frame (byte
// queues), the bank-enable word, the word-clock output bit of the configuration word, the DSP
// control register that drives the sequencer mixer overlay, and the status quadlets of these
// models (factory reset, lock, mixer settings changed, foot pedal). Talkback, listenback, dimming
// and stereo pairing are the DSP's, not the driver's.
//
// Threads: the byte queues are filled by the input watcher under the device lock; the 'PIUC'
// operations (device work loop) and the device's packet writes (the bus's address-space handler,
// another thread) take the same lock around every queue they touch.
#pragma once

#include <atomic>

#include "device/InputBufferWatcherFxDSP.h"
#include "device/com_orvo_driver_FWA_BoxDSP.h"

class DataQueue;
class OrvoPacketQueue;

// Registers of the effects models.
enum : UInt32
{
    kRegDSPControl = 0xf0000b30,
    kRegDeviceToHostAddress = 0xf0000b38, // 8 bytes: high word, low word (all ones: none)
    kRegTalkbackControl = 0xf0000ca4,
    kRegBankControl = 0xf0000c94,
    kFxDSPPacketAddress = 0x00010000, // the DSP's packet window
};

// Bank-enable word bits.
enum : UInt32
{
    kBankInA = 0x00000001,
    kBankInB = 0x00000002,
    kBankOutA = 0x00000100,
    kBankOutB = 0x00000200,
    kBankTosInA = 0x00010000,
    kBankTosInB = 0x00100000,
    kBankTosOutA = 0x00040000,
    kBankTosOutB = 0x00400000,
    kBankSMUXMask = 0x00AA0000,
};

class com_orvo_driver_FWA_BoxWithFxDSP : public com_orvo_driver_FWA_BoxDSP
{
    OSDeclareAbstractStructors(com_orvo_driver_FWA_BoxWithFxDSP)

public:
    static constexpr SInt32 kByteQueueBytes = 192000;
    static constexpr UInt32 kPacketQueuePackets = 1000;
    // Mixer packets the console may send: 1 to 248 data bytes (the largest body it builds).
    static constexpr UInt32 kMaxPacketBytes = 248;
    static constexpr UInt32 kOverlaySlots = 32;
    static constexpr UInt32 kOverlayRemove = 0xFFFF;
    // DSP control commands of the sequencer overlay.
    static constexpr UInt32 kOverlayAssign = 0x53610000;  // | slot << 8 | assignment
    static constexpr UInt32 kOverlayRemoved = 0x536100FF; // | slot << 8
    static constexpr UInt32 kOverlayDisable = 0x53640000;
    static constexpr UInt32 kOverlayEnable = 0x53650000;
    static constexpr UInt32 kOverlayFader = 0x53660000; // | slot << 8, then the value
    static constexpr UInt32 kOverlayPan = 0x53700000;   // | slot << 8, then the value
    static constexpr UInt32 kOverlayReset = 0x53720000;
    // Indicator values of register 0xf0000b1c.
    static constexpr UInt32 kIndicatorSMPTELocked = 0x900;
    static constexpr UInt32 kIndicatorSMPTEFreewheel = 0x500;
    static constexpr UInt32 kIndicatorOther = 0xA00;
    static constexpr UInt32 kIndicatorSyncLocked = 0x00020000;
    static constexpr UInt32 kIndicatorSyncLockedSecond = 0x00100000;

    struct OverlayEntry
    {
        UInt32 fAssign = 0;
        UInt32 fFader = 0;
        UInt32 fPan = 0;
        bool fActive = false;
    };

    // ---- box operations
    int GetOutputPreQueueCycles() override { return 4; }
    UInt32 GetNumInputs() override { return UInt32(fInputChannels); }
    UInt32 GetNumOutputs() override { return UInt32(fOutputChannels); }
    UInt32 GetInputStatusCount() override;
    UInt32 GetOutputStatusCount() override;
    UInt32 BuildConfigWord() override;
    bool CheckAndClearOverflow(FixedPoint64) override { return false; }
    UInt32 GetSampleRateMultiplier() override;
    bool DoesThisBoxCurrentlySupportExternalClocks() override { return true; }
    void GetScopeData(ScopePacket* packet) override;
    IOReturn SendExtendedConfig(int value) override;
    bool DeviceHasNewPLL() override { return true; }
    void SendBlockReadAddress(bool on) override { SendVardexPacketReadAddress(on); }
    IOReturn SendIsocControlWord(UInt32 value) override;
    void UpdateVardexFromDevice(const UInt8* data, UInt32 length) override;
    void SetSMPTELockTachState(UInt32 state) override;
    void SetVardexPacket(const VardexPacket* packet) override;
    void GetVardexPacket(VardexPacket* packet) override;
    void GetLevelMeterPacket(const LevelMeterPacketRequest* request,
                             LevelMeterPacketResults* results) override;
    bool IsClientSequencerVardex(void* client) override;
    void MaybeRemoveSequencerVardex(void* client) override;
    void EnableSequencerVardex(bool on) override;
    void ResetSequencerVardex() override;
    // slot: 0-31 (others are refused); assign 0xFFFF removes the entry; 0xFFFFFFFF keeps a value.
    void SetSequencerVardex(UInt32 slot, UInt32 assign, UInt32 fader, UInt32 pan) override;
    void GoSetSequencerVardex(UInt32 slot, UInt32 assign, UInt32 fader, UInt32 pan) override;
    void WriteCallback(UInt32 word) override;
    InputBufferWatcher* NewInputBufferWatcher() override;
    bool DoTalkbackInDriver() override { return false; }
    bool DoVardexStereoInDriver() override { return false; }
    UInt32 GetDimLevel(UInt32) override { return 128; }
    bool HasDisabledBus() override { return true; }
    void SetTalkbackOutput(UInt32, UInt32) override {}
    void SetListenbackOutput(UInt32, UInt32) override {}
    void SetTalkbackControl() override {}
    void UpdateTalkbackStates(bool, bool) override {}
    UInt32 GetInternalClockSource() override { return 0; }
    void SetLockedUpHook(bool locked) override;
    bool InitHook() override;
    UInt32 GetNumVardexInputs() override { return UInt32(fInputChannels); }
    void NumVardexInputsChanged() override {}
    IOReturn WriteDSPPoke(UInt32) override { return kIOReturnSuccess; }

    // ---- effects operations
    virtual IOReturn WriteDSPControl(UInt32 value);
    virtual void SendVardexPacketReadAddress(bool on);
    virtual IOReturn WriteBankControl();
    virtual UInt32 GetBusClockBits() { return 2; }
    virtual void UpdateInterestingMixParams() = 0;
    virtual void SetWordOutMode(UInt32 mode);
    // The model sets the scope sample offset and whether the scope runs.
    virtual void UpdateScopeSettings(UInt32 setting) = 0;

    IOReturn WriteAsyncIsocControlWord(UInt32 word);
    // One received input frame (its first data byte): the meter byte to the meter queue, the
    // scope samples to the scope queues. Runs once per frame on the input path, under the device
    // lock; allocates nothing.
    void UpdateLevelMeter(const UInt8* frame);
    void UpdateScopeData(const UInt8* frame);
    // The same for count frames, the first at first and each next one stride bytes on: the same
    // bytes in the queues as count calls of UpdateLevelMeter, gathered a queue at a time.
    void UpdateLevelMeters(const UInt8* first, SInt32 count, SInt32 stride);

    bool IsAdatBankInAEnabled() const { return BankIs(kBankInA, kBankTosInA, false); }
    bool IsAdatBankInBEnabled() const { return BankIs(kBankInB, kBankTosInB, false); }
    bool IsAdatBankOutAEnabled() const { return BankIs(kBankOutA, kBankTosOutA, false); }
    bool IsAdatBankOutBEnabled() const { return BankIs(kBankOutB, kBankTosOutB, false); }
    bool IsTosLinkBankInAEnabled() const { return BankIs(kBankInA, kBankTosInA, true); }
    bool IsTosLinkBankInBEnabled() const { return BankIs(kBankInB, kBankTosInB, true); }
    bool IsTosLinkBankOutAEnabled() const { return BankIs(kBankOutA, kBankTosOutA, true); }
    bool IsTosLinkBankOutBEnabled() const { return BankIs(kBankOutB, kBankTosOutB, true); }

    // Read access for the models, the watcher and tests.
    DataQueue* GetMeterQueue() const { return fMeterQueue; }
    DataQueue* GetScopeLeftQueue() const { return fScopeLeftQueue; }
    DataQueue* GetScopeRightQueue() const { return fScopeRightQueue; }
    OrvoPacketQueue* GetPacketQueue() const { return fPacketQueue; }
    UInt32 GetWordOutMode() const { return fWordOutMode; }
    bool IsScopeEnabled() const { return fScopeEnabled; }
    SInt32 GetScopeSampleOffset() const { return fScopeSampleOffset; }
    SInt32 GetMeterByteOffset() const { return fMeterByteOffset; }
    const OverlayEntry& GetOverlayEntry(UInt32 slot) const
    {
        return fOverlay[slot < kOverlaySlots ? slot : 0];
    }
    bool IsOverlayEnabled() const { return fOverlayEnabled; }
    UInt32 GetIndicatorValue() const { return fSMPTELockTachState; }
    UInt32 GetLastStatusLockBit() const { return fLastStatusLockBit; }

    // What the effects models answer alike.
    UInt32 GetMIDIOutputLatency() override { return 2; }
    UInt32 GetMIDIInputLatency() override { return 2; }
    void ReadHardwareVersion() override { com_orvo_driver_FWA_BoxDSP::ReadHardwareVersion(); }
    bool CheckStatus(UInt8) override { return false; }
    UInt32 OptionWord(UInt32) override { return fMainOptionWord; }
    bool ShouldAlignBufferQuadlets() override { return IsHybrid(); }
    bool IsSlavingToBus() override { return fClockCode == 2; }
    UInt32 GetMeterOptionWord() const { return fMeterOptionWord; }
    UInt32 GetSMUXSetting() const { return fSMUXSetting; }
    // Set while the device's reads are held back (its echo of a host change must not undo it).
    bool AreReadsSuspended() const { return fReadsSuspended; }
    UInt32 GetRateBits() const { return fRateBits; }

    // The phones, main-outputs and return assignments the box mirrors: a change is written to the
    // optical/phones register (with the talkback and listenback bits) and told to the engine.
    static constexpr UInt32 kRegOpticalPhonesWord = 0xf0000c04;
    void SetOpticalMode(bool input, int mode) override;
    void SetPhonesAssign(UInt32 source) override;
    UInt32 GetPhonesAssign() override { return fPhonesAssign; }
    void SetMainOutsAssign(UInt32 value) override;
    void SetReturnAssign(UInt32 value) override;
    virtual IOReturn WriteOpticalPhones();
    UInt32 GetMainOutsAssign() const { return fMainOutsAssign; }
    UInt32 GetReturnAssign() const { return fReturnAssign; }
    // Clock sources by id and by their place among the available entries, named by EntryName.
    void DetermineClockSourceName(char* name, unsigned length, int id, unsigned index) override;
    void GetNthClockSource(unsigned n, int& id, char* name, unsigned length) override;

protected:
    // The return-assignment bits of the optical/phones word.
    virtual UInt32 ReturnMask() { return IsHybrid() ? 0x1F00 : 0xF00; }
    // Whether the optical/phones word carries the talkback and listenback bits.
    virtual bool TalkbackInOpticalPhones() const { return true; }
    void TellEngineAssignments();
    // Stores phones, main-outputs and return from an optical/phones word; true when any changed.
    bool TakeAssignments(UInt32 value);
    // The S/MUX setting of a bank word.
    virtual UInt32 SMUXFor(UInt32 word) const { return word & kBankSMUXMask; }
    // A bank word the device reports: when it differs, the layout follows and the work event is
    // requested.
    void TakeBanks(UInt32 word, UInt32 workEvent);
    // The bank part of a work event: the streams take the layout the device's banks gave before
    // anyone reads them, then the engine hears the bank word and S/MUX setting.
    void TellEngineBanks();
    // Channel layout for the current rate and bank word (positions, channel counts), and its
    // application to the engine's streams.
    virtual void SetupStrmFwIds() = 0;
    virtual void SetupStreams() = 0;
    // As strncpy: at most length bytes, NUL-padded; the tables' names are at most 16 bytes.
    static void CopyName(char* out, unsigned length, const char* name);
    // The name the clock entry at index shows (a model may rename optical entries by their bank).
    virtual void EntryName(UInt32 index, char* name, unsigned length) = 0;
    void free() override;
    bool IsFireWire() const;
    // The lock of the queues: the device lock (none without a device).
    IOLock* QueueLock() const;
    // Empties the scope queues when a new configuration asked for it (under the queue lock).
    void TakeScopeReset();
    bool BankIs(UInt32 onBit, UInt32 tosBit, bool tos) const
    {
        return (fAudioBankControl & onBit) && ((fAudioBankControl & tosBit) != 0) == tos;
    }
    // The queues, made by InitHook (tests replace them to see a failed allocation).
    virtual DataQueue* NewDataQueue(SInt32 capacity);
    virtual OrvoPacketQueue* NewPacketQueue(UInt32 packets);

    // What the effects watcher reaches of the box.
    class FxWatcherClient : public WatcherClient, public InputBufferWatcherFxDSPMeters
    {
    public:
        explicit FxWatcherClient(com_orvo_driver_FWA_BoxWithFxDSP* box) : WatcherClient(box), fFxBox(box) {}
        void UpdateLevelMeter(const UInt8* frame) override { fFxBox->UpdateLevelMeter(frame); }
        void UpdateLevelMeters(const UInt8* first, SInt32 count, SInt32 stride) override
        {
            fFxBox->UpdateLevelMeters(first, count, stride);
        }
        SInt32 FrameBytesUsed() override;

    private:
        com_orvo_driver_FWA_BoxWithFxDSP* fFxBox;
    };

    SInt32 fOutputChannels = 0;
    SInt32 fInputChannels = 0;
    UInt32 fWordOutMode = 0;
    bool fScopeEnabled = false;
    SInt32 fScopeSampleOffset = 0;
    SInt32 fMeterByteOffset = 2;
    DataQueue* fMeterQueue = nullptr;                           // owned
    DataQueue* fScopeLeftQueue = nullptr;                       // owned
    DataQueue* fScopeRightQueue = nullptr;                      // owned
    OrvoPacketQueue* fPacketQueue = nullptr;                    // owned
    com_orvo_driver_FWA_Command* fIsocControlCommand = nullptr; // owned
    void* fQueuedClient = nullptr;
    // Set by BuildConfigWord, which may run with or without the device lock: the scope queues are
    // emptied by the next user that holds it.
    std::atomic<bool> fScopeResetPending{false};
    UInt32 fLastStatusLockBit = 0;
    UInt32 fTalkbackControlWord = 0;
    UInt32 fMainOptionWord = 0;
    UInt32 fMeterOptionWord = 0;
    bool fReadsSuspended = false;
    UInt32 fMainOutsAssign = 0;
    UInt32 fReturnAssign = 0;
    bool fOverlayEnabled = false;
    OverlayEntry fOverlay[kOverlaySlots];
    FxWatcherClient fFxWatcherClient{this};
};
