// The Zozovoz2 (box type 3): the first DSP-mixer model, on FireWire or USB. All of its behaviour is
// here; the FireWire and USB classes differ only in their latencies.
#pragma once

#include "device/com_orvo_driver_FWA_BoxDSP.h"

// Most of the short answers below are computed from inherited fields such as fOpticalInputMode,
// fRateBits and fClockCode at the time of the call, so they follow a mode or rate change without a
// separate update.
class com_orvo_driver_FWA_BoxZozovoz2 : public com_orvo_driver_FWA_BoxDSP
{
    OSDeclareAbstractStructors(com_orvo_driver_FWA_BoxZozovoz2)

public:
    static constexpr UInt32 kRegOpticalPhones = 0xf0000c04;
    static constexpr UInt32 kRegBoost = 0xf0000c14;
    static constexpr UInt32 kRegReferenceLevel = 0xf0000c08;
    // Bit 27, the same mask for storing, reading back and adopting the option word.
    // BuildConfigWord ORs that word with the rate bits and clock code, so the fields must not
    // overlap.
    static constexpr UInt32 kOptionWordMask = 0x8000000;

    bool SetEngine(com_orvo_driver_FWA_Engine* engine) override { return BindEngineAndReadState(engine); }
    bool CreateStreams() override;
    IOAudioStream* GetAnalogStream(IOAudioStreamDirection direction) override;
    // 0xaf answers true for selectors 0 to 3, 5 and 7, and false for 4 and 6. The range test comes
    // first and also keeps the shift within the word.
    bool Gestalt(UInt32 selector) override { return selector <= 7 && (0xafu >> selector & 1); }
    UInt32 GetNumInputs() override { return ChannelsWithOpticalMode(fOpticalInputMode); }
    UInt32 GetNumOutputs() override { return ChannelsWithOpticalMode(fOpticalOutputMode); }
    const char* GetBaseDeviceName() override { return "Orvo Zozovoz2"; }
    void GetInitialSampleRate(unsigned& rate) override;
    bool CheckStatus(UInt8 status) override;
    UInt32 BuildConfigWord() override;
    IOReturn SetSampleRate(int rate) override;
    bool SetOptionWord(UInt32 index, UInt32 value) override
    {
        return StoreOptionWord(index, value, kOptionWordMask);
    }
    UInt32 OptionWord(UInt32) override { return fOptionWord; }
    // Rate bits 8 give 1 and rate bits 16 give 2. The USB latencies depend on this result.
    UInt32 GetSampleRateMultiplier() override { return fRateBits < 16 ? 1 : 2; }
    bool InitFromBoxState() override;
    bool RebuildClockSources() override;
    void SetOpticalMode(bool input, int mode) override;
    void SetPhonesAssign(UInt32 value) override;
    void SetSMPTELockTachState(UInt32 state) override { SubmitLockTachState(state); }
    bool MidiIsSupported() { return true; }
    void SetVardexState(const VardexState* state) override;
    InputBufferWatcher* NewInputBufferWatcher() override;
    // Tests the chosen source, not the word sent: it stays true while streaming is off, when
    // BuildConfigWord sends code 0.
    bool IsSlavingToBus() override { return fClockCode == 3; }
    void HandleWorkEvent(UInt32 bits) override;
    bool InitHook() override;
    // The subtraction is unsigned, so it relies on GetNumInputs answering at least 2.
    UInt32 GetNumVardexInputs() override { return GetNumInputs() - 2; }
    void SetDefaultAssign(bool, unsigned) {}

    IOReturn WriteOpticalPhones();
    void ReadOpticalPhonesAsyncCallback(IOReturn status, UInt32 value) override;
    void ReadWordOutAutoRangeAsyncCallback(IOReturn status, UInt32 value) override;

    UInt32 GetLockTachWord() const { return fLockTachWord; }

protected:
};

class com_orvo_driver_FWA_BoxZozovoz2FW : public com_orvo_driver_FWA_BoxZozovoz2
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxZozovoz2FW)

public:
    UInt32 GetOutputLatency() override { return 7; }
    UInt32 GetInputLatency() override { return 8; }
    UInt32 GetMIDIOutputLatency() override { return 6; }
    UInt32 GetMIDIInputLatency() override { return 6; }
};

class com_orvo_driver_FWA_BoxZozovoz2USB : public com_orvo_driver_FWA_BoxZozovoz2
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxZozovoz2USB)

public:
    // USB latencies grow at the doubled rates, so a value fetched before SetSampleRate may no
    // longer hold after it.
    UInt32 GetOutputLatency() override { return GetSampleRateMultiplier() == 1 ? 16 : 22; }
    UInt32 GetInputLatency() override { return GetSampleRateMultiplier() == 1 ? 16 : 22; }
    UInt32 GetMIDIOutputLatency() override { return GetSampleRateMultiplier() == 1 ? 16 : 20; }
    UInt32 GetMIDIInputLatency() override { return GetSampleRateMultiplier() == 1 ? 16 : 20; }
};
