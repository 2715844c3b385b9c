// The common scheme of the later effects-DSP models (Briskomk3, Pexar mk3, Molvan mk3, Sorvik):
// the model mirrors device-owned settings (phones source, main-outputs and return assignments,
// bank word and S/MUX bits, option words), lays out its streams per rate and bank setting from a
// stream table, and re-reads its registers asynchronously when the DSP reports a mixer-related
// change (status bit 30). Read completions only store values, recompute the layout and request
// work events; the engine hears of device-side changes only from HandleWorkEvent.
//
// Each model gives its tables (clock sources, streams, registers it reads) and its layout,
// read results, work events and device-state reading.
#pragma once

#include "device/com_orvo_driver_FWA_BoxWithFxDSP.h"

class com_orvo_driver_FWA_BoxFxScheme : public com_orvo_driver_FWA_BoxWithFxDSP
{
    OSDeclareAbstractStructors(com_orvo_driver_FWA_BoxFxScheme)

public:
    static constexpr UInt32 kRegMeterMode = 0xf0000b24;
    static constexpr UInt32 kRegConverter = 0xf0000c90;
    static constexpr UInt32 kRegClipIndicators = 0xf0000b1c;
    static constexpr UInt32 kClearClipWord = 0x00200000;
    static constexpr UInt32 kWordClockOut = 0x08000000;
    static constexpr UInt32 kMaxReads = 5;
    static constexpr UInt32 kMaxPositions = 12;

    // When a stream of the table is enabled.
    enum Rule : UInt8
    {
        kAlways,
        kNotQuad,
        kSingleOnly,
        kAdatOutA,
        kTosOutA,
        kAdatOutB,
        kTosOutB,
        kAdatInA,
        kTosInA,
        kAdatInB,
        kTosInB,
    };
    // One stream: direction, starting channel id, name, channels at single, double and quad rate
    // (0: no format at that rate), its index in the position table of its direction, its rule.
    struct StreamSpec
    {
        bool input;
        UInt32 channel;
        const char* name;
        UInt32 at1x, at2x, at4x;
        UInt32 slot;
        Rule rule;
    };
    // What a model is made of.
    struct Tables
    {
        const FWClockSource* clocks;
        UInt32 clockBytes;
        const DeviceParameters* parameters;
        const UInt32* reads; // registers read asynchronously, in creation and submission order
        UInt32 readCount;
        const StreamSpec* streams;
        UInt32 streamCount;
        UInt32 analogInChannel, analogOutChannel; // GetAnalogStream
        bool banks;                               // reads and writes the bank word; S/MUX capable
        bool wordOutAtInit;     // init takes the word-clock output bit from the configuration word
        bool wordOutAtReset;    // so does a factory reset
        bool suspendOnBankHost; // a host bank change drops device reads until the next bit 30
    };

    // Rate code (bits 8-10) of a rate; false for an unsupported rate.
    static bool RateCodeFor(int rate, UInt32& bits);
    static UInt32 RateForCode(UInt32 rateBits);
    // The clock sources of the models with two optical banks (Briskomk3, Molvan mk3).
    static const FWClockSource* TwoBankClockSources(UInt32& bytes);

    // ---- box operations
    bool SetEngine(com_orvo_driver_FWA_Engine* engine) override;
    bool CreateStreams() override;
    IOAudioStream* GetAnalogStream(IOAudioStreamDirection direction) override;
    void GetInitialSampleRate(unsigned& rate) override;
    IOReturn SetSampleRate(int rate) override;
    bool SetOptionWord(UInt32, UInt32) override { return false; }
    bool RebuildClockSources() override;
    bool InitHook() override;
    void FactoryResetHappened() override;
    void SetAudioBankControl(UInt32 word) override;
    void UpdateInterestingMixParams() override;

    // Channel layout for the current rate and bank word (positions, channel counts).
    void SetupStrmFwIds() override = 0;
    // Applies the layout to the engine's streams (positions, enables), then the scope setting.
    void SetupStreams() override;

    // The model's tables, and whether a stream rule holds for the current rate and banks.
    virtual const Tables& ModelTables() const = 0;
    bool RuleHolds(Rule rule) const;

    // Read access for tests and the device.
    SInt32 GetOutputPosition(UInt32 slot) const { return slot < kMaxPositions ? fOutputPositions[slot] : -1; }
    SInt32 GetInputPosition(UInt32 slot) const { return slot < kMaxPositions ? fInputPositions[slot] : -1; }

protected:
    void free() override;
    // Frames as FireWire carries them (scope offsets, spare slots); tests of other buses override.
    virtual bool FireWireFrames() { return IsFireWire(); }
    // The wanted enabled value of the first `count` clock entries; returns count.
    virtual UInt32 ClockEnables(UInt32* want, UInt32 room) = 0;
    // The name an entry shows (optical entries are named by their bank's kind); null: the entry's.
    virtual const char* RenamedEntry(const FWClockSource&) { return nullptr; }
    // The result of the read of one of the model's registers (not called for a failed read).
    virtual void ReadResult(UInt32 address, UInt32 value) = 0;

    // Helpers of the models.
    static void ReadDone(IOReturn status, void* context, com_orvo_driver_FWA_Command* command);
    // Switches to the first enabled entry with the code when it differs from the current code.
    void ReconcileClock(UInt32 code);
    // The rate code and the clock source of a configuration word.
    void TakeRateAndClock(UInt32 config);
    // Reads the optical/phones word into the assignments, and the bank word with its S/MUX
    // setting; false (the step logged) when the register could not be read.
    bool ReadAssignments();
    bool ReadBanks();
    // Places an optical bank at `next` (when on) as TOSLink or ADAT and advances `next`.
    void PlaceBank(SInt32* positions, SInt32& next, UInt32 onBit, UInt32 tosBit, UInt32 adatSlot,
                   UInt32 tosSlot, SInt32 tosStep);
    void EntryName(UInt32 index, char* name, unsigned length) override;
    // The clock sources of the models with two optical banks (Briskomk3, Molvan mk3).
    UInt32 TwoBankClockEnables(UInt32* want, UInt32 room);
    const char* TwoBankRename(const FWClockSource& e);

    com_orvo_driver_FWA_Command* fReads[kMaxReads] = {}; // owned
    SInt32 fOutputPositions[kMaxPositions] = {};
    SInt32 fInputPositions[kMaxPositions] = {};
    UInt32 fDeviceConfig = 0; // the configuration word last read from the device
    // Boxes whose read completions may still be delivered: a read that ends after its box is gone
    // finds it no longer listed and is dropped.
    com_orvo_driver_FWA_BoxFxScheme* fNextLive = nullptr;
    bool fListed = false;
};
