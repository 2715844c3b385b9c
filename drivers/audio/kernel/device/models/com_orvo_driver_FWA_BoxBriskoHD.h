// The BriskoHD (box type 5): a DSP-mixer model with AES/EBU and ADAT optical ports and rates up to
// 192 kHz; its meter modes live in option word 1 (register 0xf0000b24).
#pragma once

#include "device/com_orvo_driver_FWA_BoxDSP.h"

// Adds this model's registers, stream layout and meter-mode handling to the DSP base class, and
// forwards engine binding, mixer state and optical channel counts to shared helpers.
class com_orvo_driver_FWA_BoxBriskoHD : public com_orvo_driver_FWA_BoxDSP
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxBriskoHD)

public:
    static constexpr UInt32 kRegOpticalPhones = 0xf0000c04;
    static constexpr UInt32 kRegMeterModes = 0xf0000b24;

    bool SetEngine(com_orvo_driver_FWA_Engine* engine) override { return BindEngineAndReadState(engine); }
    bool CreateStreams() override;
    IOAudioStream* GetAnalogStream(IOAudioStreamDirection direction) override;
    // The mask 0x87 has bits 0, 1, 2 and 7 set, so those selectors answer true and 3 to 6 answer
    // false. The range test comes first and keeps a large selector from shifting past the width of
    // the mask.
    bool Gestalt(UInt32 selector) override { return selector <= 7 && (0x87u >> selector & 1); }
    UInt32 GetNumInputs() override { return ChannelsWithOpticalMode(fOpticalInputMode); }
    UInt32 GetNumOutputs() override { return ChannelsWithOpticalMode(fOpticalOutputMode); }
    UInt32 GetOutputLatency() override { return 7; }
    UInt32 GetInputLatency() override { return 8; }
    const char* GetBaseDeviceName() override { return "Orvo BriskoHD"; }
    void GetInitialSampleRate(unsigned& rate) override;
    bool CheckStatus(UInt8 status) override;
    UInt32 BuildConfigWord() override;
    IOReturn SetSampleRate(int rate) override;
    bool SetOptionWord(UInt32 index, UInt32 value) override;
    // An index above 1 reads word 1 here, whereas SetOptionWord() rejects it.
    UInt32 OptionWord(UInt32 index) override { return fOptionWords[index ? 1 : 0]; }
    UInt32 GetSampleRateMultiplier() override { return RateMultiplierOfCode(); }
    void ClearClip() override;
    bool InitFromBoxState() override;
    bool RebuildClockSources() override;
    void SetOpticalMode(bool input, int mode) override;
    bool AllowOptical() override { return true; }
    void SetPhonesAssign(UInt32 value) override;
    void SetVardexState(const VardexState* state) override { SetCommonVardexState(state); }
    InputBufferWatcher* NewInputBufferWatcher() override;
    // Tests the chosen code, so it stays true while BuildConfigWord() sends 0 because streaming is
    // off.
    bool IsSlavingToBus() override { return fClockCode == 3; }
    void HandleWorkEvent(UInt32 bits) override;
    bool InitHook() override;
    UInt32 GetNumVardexInputs() override;

    IOReturn WriteOpticalPhones();
    void ReadMeterModesAsyncCallback(IOReturn status, UInt32 value);
    // Static entry for the command: the context is the box, and the member callback does the work.
    static void ReadMeterModesAsyncComplete(IOReturn status, void* context,
                                            com_orvo_driver_FWA_Command* command);

protected:
    void free() override;

    com_orvo_driver_FWA_Command* fReadMeterModesCommand = nullptr; // owned
    // Word 0 is merged into the configuration word; word 1 mirrors kRegMeterModes and also changes
    // when an asynchronous read brings a new value.
    UInt32 fOptionWords[2] = {};
};
