// The Pexar (box type 13): a small DSP-mixer model with ten mixer inputs whose trim and phase
// invert the driver sets, an assignable main-outs volume control, S/PDIF, MIDI and rates up to
// 96 kHz.
#pragma once

#include "device/com_orvo_driver_FWA_BoxDSP.h"

// Adds no data members: the assignments, rate bits, clock code and option word it works on are
// inherited, so a change to how they are packed here must agree with the base class helpers that
// share them.
class com_orvo_driver_FWA_BoxPexar : public com_orvo_driver_FWA_BoxDSP
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxPexar)

public:
    static constexpr UInt32 kRegOpticalPhones = 0xf0000c04;
    static constexpr UInt32 kTrimPhaseInvAddr[3] = {0xf0000c70, 0xf0000c74, 0xf0000c78};
    static constexpr UInt32 kOptionWordMask = 0x8000000;

    bool SetEngine(com_orvo_driver_FWA_Engine* engine) override { return BindEngineAndReadState(engine); }
    bool CreateStreams() override;
    IOAudioStream* GetAnalogStream(IOAudioStreamDirection direction) override;
    // The mask 0x4f has bits 0 to 3 and 6 set, so selectors 4 and 5 are answered with false. The
    // range test also keeps the shift count small, as shifting by 32 or more is undefined.
    bool Gestalt(UInt32 selector) override { return selector <= 6 && (0x4fu >> selector & 1); }
    UInt32 GetNumInputs() override { return 14; }
    UInt32 GetNumOutputs() override { return 14; }
    UInt32 GetOutputLatency() override { return 3; }
    UInt32 GetInputLatency() override { return 2; }
    UInt32 GetMIDIOutputLatency() override { return GetSampleRateMultiplier() == 1 ? 1 : 2; }
    UInt32 GetMIDIInputLatency() override { return GetSampleRateMultiplier() == 1 ? 1 : 2; }
    const char* GetBaseDeviceName() override { return "Orvo Pexar"; }
    void GetInitialSampleRate(unsigned& rate) override;
    bool CheckStatus(UInt8 status) override;
    UInt32 BuildConfigWord() override;
    IOReturn SetSampleRate(int rate) override;
    bool SetOptionWord(UInt32 index, UInt32 value) override
    {
        return StoreOptionWord(index, value, kOptionWordMask);
    }
    UInt32 OptionWord(UInt32) override { return fOptionWord; }
    // The rate field is masked with 0x18 and can be 0, 8, 16 or 24; the upper two values are the
    // double rates.
    UInt32 GetSampleRateMultiplier() override { return fRateBits < 16 ? 1 : 2; }
    bool InitFromBoxState() override;
    // The table marks all four sources available from the start, so there is nothing to switch and
    // no change to report.
    bool RebuildClockSources() override { return false; }
    void SetOpticalMode(bool, int) override {}
    void SetPhonesAssign(UInt32 value) override;
    UInt32 GetMainOutsVolumeAssign() override { return fMainOutsVolumeAssign; }
    void SetMainOutsVolumeAssign(UInt32 value) override;
    bool MidiIsSupported() { return true; }
    void SetVardexState(const VardexState* state) override;
    InputBufferWatcher* NewInputBufferWatcher() override;
    bool IsSlavingToBus() override { return fClockCode == 3; }
    void FactoryResetHappened() override { RereadStateAfterFactoryReset(); }
    void HandleWorkEvent(UInt32 bits) override;
    bool InitHook() override;
    // Has to match kPexarDSPInputs, which InitHook stores as the DSP input count.
    UInt32 GetNumVardexInputs() override { return 10; }

    IOReturn WriteOpticalPhones();
    void ReadOpticalPhonesAsyncCallback(IOReturn status, UInt32 value) override;
    void ReadWordOutAutoRangeAsyncCallback(IOReturn status, UInt32 value) override;
};
