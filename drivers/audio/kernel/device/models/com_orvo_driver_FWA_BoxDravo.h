// The Dravo (box type 15): a DSP-mixer model with eight analog inputs, ADAT optical ports with an
// S/MUX setting, time-code destinations on its phones and main outputs, MIDI and rates up to 96 kHz.
#pragma once

#include "device/com_orvo_driver_FWA_BoxDSP.h"

class com_orvo_driver_FWA_BoxDravo : public com_orvo_driver_FWA_BoxDSP
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxDravo)

public:
    static constexpr UInt32 kRegOpticalPhones = 0xf0000c04;
    static constexpr UInt32 kOptionWordMask = 0x8000000;
    // The mix return is set again three times with these pauses when it is on at start.
    static constexpr UInt32 kMixReturnPauseMs = 2000;

    bool SetEngine(com_orvo_driver_FWA_Engine* engine) override { return BindEngineAndReadState(engine); }
    bool CreateStreams() override;
    IOAudioStream* GetAnalogStream(IOAudioStreamDirection direction) override;
    bool Gestalt(UInt32 selector) override { return selector <= 3; }
    UInt32 GetNumInputs() override { return fOpticalInputMode == 1 ? 18 : 10; }
    UInt32 GetNumOutputs() override { return fOpticalOutputMode == 1 ? 14 : 6; }
    UInt32 GetOutputLatency() override { return GetSampleRateMultiplier() == 1 ? 6 : 7; }
    UInt32 GetInputLatency() override { return 5; }
    UInt32 GetMIDIOutputLatency() override { return 1; }
    UInt32 GetMIDIInputLatency() override { return 0; }
    const char* GetBaseDeviceName() override { return "Orvo Dravo"; }
    void GetInitialSampleRate(unsigned& rate) override;
    bool CheckStatus(UInt8 status) override;
    UInt32 BuildConfigWord() override;
    IOReturn SetSampleRate(int rate) override;
    bool SetOptionWord(UInt32 index, UInt32 value) override
    {
        return StoreOptionWord(index, value, kOptionWordMask);
    }
    UInt32 OptionWord(UInt32) override { return fOptionWord; }
    UInt32 GetSampleRateMultiplier() override { return fRateBits < 16 ? 1 : 2; }
    bool InitFromBoxState() override;
    bool RebuildClockSources() override;
    void SetOpticalMode(bool input, int mode) override;
    void SetPhonesAssign(UInt32 value) override;
    bool MidiIsSupported() { return true; }
    void SetVardexState(const VardexState* state) override;
    InputBufferWatcher* NewInputBufferWatcher() override;
    bool IsSlavingToBus() override { return fClockCode == 3; }
    void FactoryResetHappened() override { RereadStateAfterFactoryReset(); }
    // The packet channel of time-code destination n: 0-1 the phones pair, 2-3 the main outputs.
    UInt32 GetSMPTEDestChannelIndex(UInt32 n) override;
    void HandleWorkEvent(UInt32 bits) override;
    bool InitHook() override;
    UInt32 GetNumVardexInputs() override { return GetNumInputs() - 2; }

    IOReturn WriteOpticalPhones();
    void ReadOpticalPhonesAsyncCallback(IOReturn status, UInt32 value) override;
    void ReadWordOutAutoRangeAsyncCallback(IOReturn status, UInt32 value) override;

    UInt32 GetSMUXSetting() const { return fSMUXSetting; }
};
