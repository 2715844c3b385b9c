// The Molvan (box type 9): a DSP-mixer model with four microphone inputs whose trim and pad the
// driver sets, paired reference levels, AES/EBU, S/PDIF or TOSLINK and ADAT optical ports, MIDI and
// rates up to 192 kHz.
#pragma once

#include "device/com_orvo_driver_FWA_BoxDSP.h"

// Answers fixed questions such as latencies inline and leaves register traffic to the source file.
// Settings live in inherited fields, such as the clock code and the two optical modes, which
// setters, read callbacks and getters share. CheckStatus submits asynchronous reads, a static
// completion hands the trim value to its callback, and HandleWorkEvent passes phones and option
// word changes on. InitHook must succeed before trim changes can be followed, since it creates the
// read command.
class com_orvo_driver_FWA_BoxMolvan : public com_orvo_driver_FWA_BoxDSP
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxMolvan)

public:
    static constexpr UInt32 kRegOpticalPhones = 0xf0000c04;
    static constexpr UInt32 kRegReferenceLevel = 0xf0000c08;
    static constexpr UInt32 kRegBoost = 0xf0000c14;
    static constexpr UInt32 kRegMicTrims = 0xf0000c1c;
    static constexpr UInt32 kMicInputs = 4;
    // The one option bit this model handles, bit 27; storing and reading back use the same mask.
    static constexpr UInt32 kOptionWordMask = 0x8000000;
    // Firmware before 1.2 needs the stream switched by a task bit with a pause.
    static constexpr UInt32 kOldFirmwareLast = 0x0101ffff;
    static constexpr UInt32 kOldFirmwarePauseMs = 40;

    bool SetEngine(com_orvo_driver_FWA_Engine* engine) override { return BindEngineAndReadState(engine); }
    bool CreateStreams() override;
    bool Gestalt(UInt32 selector) override { return selector <= 3; }
    // The counts follow the optical mode of their own direction, so inputs and outputs can differ
    // and a mode change can alter them.
    UInt32 GetNumInputs() override { return ChannelsWithOpticalMode(fOpticalInputMode); }
    UInt32 GetNumOutputs() override { return ChannelsWithOpticalMode(fOpticalOutputMode); }
    UInt32 GetOutputLatency() override { return 6; }
    UInt32 GetInputLatency() override { return 7; }
    UInt32 GetMIDIOutputLatency() override { return 14; }
    UInt32 GetMIDIInputLatency() override { return 6; }
    const char* GetBaseDeviceName() override { return "Orvo Molvan"; }
    void GetInitialSampleRate(unsigned& rate) override;
    bool CheckStatus(UInt8 status) override;
    UInt32 BuildConfigWord() override;
    IOReturn SetSampleRate(int rate) override;
    bool SetOptionWord(UInt32 index, UInt32 value) override
    {
        return StoreOptionWord(index, value, kOptionWordMask);
    }
    UInt32 OptionWord(UInt32) override { return fOptionWord; }
    UInt32 GetSampleRateMultiplier() override { return RateMultiplierOfCode(); }
    bool InitFromBoxState() override;
    bool RebuildClockSources() override;
    void StopIsocHook() override;
    void StartIsocHook() override;
    void SetOpticalMode(bool input, int mode) override;
    bool AllowOptical() override { return true; }
    void SetPhonesAssign(UInt32 value) override;
    void SetSMPTELockTachState(UInt32 state) override { SubmitLockTachState(state); }
    bool MidiIsSupported() { return true; }
    void SetVardexState(const VardexState* state) override;
    InputBufferWatcher* NewInputBufferWatcher() override;
    // Code 3 stands for the bus; BuildConfigWord puts 0 in its place until streaming is on.
    bool IsSlavingToBus() override { return fClockCode == 3; }
    void FactoryResetHappened() override { RereadStateAfterFactoryReset(); }
    void HandleWorkEvent(UInt32 bits) override;
    bool InitHook() override;
    UInt32 GetNumVardexInputs() override;

    IOReturn WriteOpticalPhones();
    void ReadOpticalPhonesAsyncCallback(IOReturn status, UInt32 value) override;
    void ReadWordOutAutoRangeAsyncCallback(IOReturn status, UInt32 value) override;
    void ReadMicTrimsCallback(IOReturn status, UInt32 value);
    static void ReadMicTrimsComplete(IOReturn status, void* context, com_orvo_driver_FWA_Command* command);

protected:
    void free() override;
    void PauseIfOldFirmware();

    // InitHook creates it with this box as context; free() gives it up before the base class part
    // is freed.
    com_orvo_driver_FWA_Command* fReadMicTrimsCommand = nullptr; // owned
};
