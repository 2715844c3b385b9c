// The Karvo mk3 generation of effects interfaces: the FireWire Karvomk3 (box type 21), the
// Karvomk3 Hybrid (53, FireWire and USB) and the Vizodi (71, which only changes the name). The
// model mirrors a few device settings (phones source, main-outputs and return assignment, optical
// banks, word-clock output), lays out its streams per rate and bank setting, and re-reads the
// settings asynchronously when the DSP reports that they changed (status bit 30); the results reach
// the engine through work events 2 (assignments), 4 (banks) and 8 (option word).
#pragma once

#include "device/com_orvo_driver_FWA_BoxWithFxDSP.h"

enum : UInt32
{
    kRegOpticalPhones = 0xf0000c04,
};

class com_orvo_driver_FWA_BoxKarvomk3 : public com_orvo_driver_FWA_BoxWithFxDSP
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxKarvomk3)

public:
    // Work events.
    static constexpr UInt32 kWorkAssignments = 2;
    static constexpr UInt32 kWorkBanks = 4;
    static constexpr UInt32 kWorkOptionWord = 8;
    static constexpr UInt32 kWordClockOutBit = 0x08000000;

    // Output and input streams of the layout (index into the position tables).
    enum Output : UInt32
    {
        kOutPhones,
        kOutAnalog,
        kOutMainOut,
        kOutSPDIF,
        kOutAdatA,
        kOutAdatB,
        kOutTosA,
        kOutTosB,
        kOutputStreams
    };
    enum Input : UInt32
    {
        kInMic,
        kInAnalog,
        kInReverb,
        kInReturn,
        kInSPDIF,
        kInAdatA,
        kInAdatB,
        kInTosA,
        kInTosB,
        kInputStreams
    };
    // Sample rate of a rate code (bits 8-10 of the configuration word; 6 and 7 read as 0).
    static UInt32 RateForCode(UInt32 rateBits);

    // ---- box operations
    bool SetEngine(com_orvo_driver_FWA_Engine* engine) override;
    bool CreateStreams() override;
    IOAudioStream* GetAnalogStream(IOAudioStreamDirection direction) override;
    bool Gestalt(UInt32 selector) override;
    int GetOutputPreQueueCycles() override { return fPreQueueCycles; }
    UInt32 GetOutputLatency() override;
    UInt32 GetInputLatency() override;
    const char* GetBaseDeviceName() override { return "Orvo Karvomk3"; }
    void GetInitialSampleRate(unsigned& rate) override;
    IOReturn SetSampleRate(int rate) override;
    bool SetOptionWord(UInt32 index, UInt32 word) override;
    bool InitFromBoxState() override;
    bool RebuildClockSources() override;
    bool InitHook() override;
    void FactoryResetHappened() override;
    void HandleWorkEvent(UInt32 bits) override;
    void GotFirmwareVersionHook(UInt8 major, UInt8 minor) override;
    void UpdateScopeSettings(UInt32 setting) override;
    void SetAudioBankControl(UInt32 word) override;
    void UpdateInterestingMixParams() override;
    // The family's optical/phones word carries no talkback or listenback bits (the later models' does).
    bool TalkbackInOpticalPhones() const override { return false; }

    // Channel layout for the current rate and bank word (positions, channel counts).
    void SetupStrmFwIds() override;
    // Applies the layout to the engine's streams (positions, enables), then the scope setting.
    void SetupStreams() override;

    // Read access for tests and the device.
    SInt32 GetOutputPosition(Output o) const { return fOutputPositions[o]; }
    SInt32 GetInputPosition(Input i) const { return fInputPositions[i]; }

protected:
    void free() override;
    // The name of a table entry, with the optical entries named by their bank's kind.
    void EntryName(UInt32 index, char* name, unsigned length) override;
    // Read completions: the configuration, bank and optical/phones words.
    static void ReadDone(IOReturn status, void* context, com_orvo_driver_FWA_Command* command);
    void ConfigRead(UInt32 value);

    com_orvo_driver_FWA_Command* fOpticalPhonesRead = nullptr; // owned
    com_orvo_driver_FWA_Command* fConfigRead = nullptr;        // owned
    com_orvo_driver_FWA_Command* fBankRead = nullptr;          // owned
    SInt32 fOutputPositions[kOutputStreams] = {};
    SInt32 fInputPositions[kInputStreams] = {};
    int fPreQueueCycles = 2;
};

class com_orvo_driver_FWA_BoxKarvomk3Hybrid : public com_orvo_driver_FWA_BoxKarvomk3
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxKarvomk3Hybrid)

public:
    bool IsHybrid() override { return true; }
    const char* GetBaseDeviceName() override { return "Orvo Karvomk3 Hybrid"; }
};

class com_orvo_driver_FWA_BoxVizodi : public com_orvo_driver_FWA_BoxKarvomk3Hybrid
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxVizodi)

public:
    const char* GetBaseDeviceName() override { return "Orvo Vizodi"; }
};
