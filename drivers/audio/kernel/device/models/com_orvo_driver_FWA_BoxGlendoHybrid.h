// The Glendo (box type 51) and, derived from it, the Fenno (box type 69): DSP-mixer models that
// connect by FireWire or USB. They add a register mixer (trim and phase, input and pair switches,
// the bus mix with its own input slots), the parser of the mixer status the DSP sends in the input
// stream, their meters and the status quadlet with the clock-lock bit.
//
// The DSP status arrives on the stream path; the parser changes the mixer state that the 'PIUC'
// methods read and write on the device work loop. So the stream path only queues the status bytes
// (UpdateDSPStatus) and the work loop parses them (DrainDSPStatus, from a work event and before the
// meters are read).
#pragma once

#include <atomic>

#include "device/com_orvo_driver_FWA_BoxDSP.h"

class com_orvo_driver_FWA_BoxGlendoHybrid : public com_orvo_driver_FWA_BoxDSP
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxGlendoHybrid)

public:
    static constexpr UInt32 kRegOpticalPhones = 0xf0000c04;
    static constexpr UInt32 kRegLock = 0xf0000b1c;
    static constexpr UInt32 kBusMixAddrs[4] = {0xf0000c20, 0xf0000c24, 0xf0000c28, 0xf0000c2c};
    static constexpr UInt32 kTrimPhaseInvAddr[2] = {0xf0000c70, 0xf0000c74};
    static constexpr UInt32 kRegInputSwitches = 0xf0000c80;
    static constexpr UInt32 kRegPairSwitches = 0xf0000c84;
    static constexpr UInt32 kRegBusInput = 0xf0004000; // | bus << 8 | slot
    static constexpr UInt8 kBusAssigns[4] = {2, 6, 7, 1};
    static constexpr UInt8 kFakeBusAssigns[4] = {1, 2, 3, 4};
    static constexpr UInt8 kOutChMap[14] = {8, 9, 2, 3, 14, 14, 14, 14, 14, 14, 4, 5, 6, 7};
    static constexpr UInt8 kOutPairMap[4] = {3, 1, 0, 2}; // outputs 1-4
    static constexpr unsigned kSampleRates[4] = {44100, 48000, 88200, 96000};
    static constexpr UInt32 kMixerInputsShown = 6;
    static constexpr UInt32 kMixerInputsParsed = 10;
    static constexpr UInt32 kOptionWordMask = 0x08000000;
    static constexpr UInt32 kWorkDSPStatus = 0x100;
    static constexpr UInt32 kStatusQueueSize = 4096; // status quadlets; a power of 2
    static constexpr UInt32 kRatePauseMs = 100;

    // DSP input numbers and mixer inputs trade 4 with 8 and 5 with 9 (both ways).
    static UInt32 RemapInput(UInt32 input);
    // The bus register slot of a mixer input.
    static UInt32 BusSlot(UInt32 input);

    bool SetEngine(com_orvo_driver_FWA_Engine* engine) override { return BindEngineAndReadState(engine); }
    bool CreateStreams() override;
    IOAudioStream* GetAnalogStream(IOAudioStreamDirection direction) override;
    bool Gestalt(UInt32 selector) override { return selector <= 7 && (0x8fu >> selector & 1); }
    int GetOutputPreQueueCycles() override { return 4; }
    UInt32 GetNumInputs() override { return IsFireWire() ? 10 : 8; }
    UInt32 GetNumOutputs() override { return IsFireWire() ? 10 : 8; }
    UInt32 GetInputStatusCount() override { return IsFireWire() ? 2 : 4; }
    UInt32 GetOutputStatusCount() override { return IsFireWire() ? 2 : 4; }
    UInt32 GetOutputLatency() override { return GetSampleRateMultiplier() == 2 ? 25 : 22; }
    UInt32 GetInputLatency() override { return GetSampleRateMultiplier() == 2 ? 25 : 22; }
    UInt32 GetMIDIOutputLatency() override { return GetSampleRateMultiplier() == 1 ? 1 : 2; }
    UInt32 GetMIDIInputLatency() override { return GetSampleRateMultiplier() == 1 ? 1 : 2; }
    const char* GetBaseDeviceName() override { return "Orvo Glendo"; }
    void GetInitialSampleRate(unsigned& rate) override;
    bool CheckStatus(UInt8) override { return false; }
    UInt32 BuildConfigWord() override;
    bool CheckAndClearOverflow(FixedPoint64) override { return false; }
    IOReturn SetSampleRate(int rate) override;
    IOReturn SendClockSourceNameToBox(const char*) override { return kIOReturnSuccess; }
    bool SetOptionWord(UInt32 index, UInt32 value) override
    {
        return StoreOptionWord(index, value, kOptionWordMask);
    }
    UInt32 OptionWord(UInt32) override { return fOptionWord; }
    UInt32 GetSampleRateMultiplier() override { return fRateBits < 0x200 ? 1 : 2; }
    bool InitFromBoxState() override;
    bool RebuildClockSources() override { return false; }
    IOReturn SendExtendedConfig(int value) override;
    IOReturn SendIsocControlWord(UInt32 word) override;
    void SetOpticalMode(bool, int) override {}
    void SetPhonesAssign(UInt32 value) override;
    UInt32 GetMainOutsVolumeAssign() override { return fMainOutsVolumeAssign; }
    void SetMainOutsVolumeAssign(UInt32 value) override;
    void ReadLevelMeters(const FireWireLevelMeterRequest* request,
                         FireWireLevelMeterResults* results) override;
    // Stream path: queues one status (bytes 0-2) for the work loop and clears byte 0.
    void UpdateDSPStatus(UInt8* status) override;
    bool MidiIsSupported() { return true; }
    void SetVardexState(const VardexState* state) override;
    void WriteCallback(UInt32 quadlet) override;
    InputBufferWatcher* NewInputBufferWatcher() override;
    bool DoVardexStereoInDriver() override { return false; }
    UInt32 GetDimLevel(UInt32 output) override;
    bool IsSlavingToBus() override { return fClockCode == 2; }
    void FactoryResetHappened() override { RereadStateAfterFactoryReset(); }
    void SetLockedUpHook(bool locked) override;
    void HandleWorkEvent(UInt32 bits) override;
    bool InitHook() override;
    void SetCommonVardexBusState(const VardexState* state) override;
    UInt32 GetNumVardexInputs() override { return kMixerInputsShown; }

    IOReturn WritePhones();

    // Work loop: parses the queued status; ParseDSPStatus parses one status (bytes 0-2) at once.
    void DrainDSPStatus();
    void ParseDSPStatus(const UInt8* status);
    // Statuses dropped because the queue was full (the work loop fell behind).
    UInt32 GetDroppedDSPStatus() const { return fDroppedStatus.load(std::memory_order_relaxed); }
    bool IsLockBitSet() const { return fLockBit; }
    UInt32 GetStatusBus() const { return fStatusBus; }
    UInt32 GetStatusInput() const { return fStatusInput; }
    bool IsFireWire();

protected:
    void free() override;
    // The mixer state to hardware with the input switches of the first switchInputs inputs.
    void ApplyVardexState(const VardexState* state, UInt32 switchInputs);
    void CompleteGlendoRound();

    com_orvo_driver_FWA_Command* fIsocControlCommand = nullptr; // owned
    bool fLockBit = false;
    VardexInputEntry fStaging[kVardexInputCount] = {};
    // Single producer (the stream path, under the device lock), single consumer (the work loop).
    UInt32 fStatusQueue[kStatusQueueSize] = {};
    std::atomic<UInt32> fStatusHead{0};
    std::atomic<UInt32> fStatusTail{0};
    std::atomic<UInt32> fDroppedStatus{0};
};

class com_orvo_driver_FWA_BoxFennoHybrid : public com_orvo_driver_FWA_BoxGlendoHybrid
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxFennoHybrid)

public:
    bool CreateStreams() override;
    IOAudioStream* GetAnalogStream(IOAudioStreamDirection direction) override;
    bool Gestalt(UInt32 selector) override { return selector <= 2; }
    UInt32 GetOutputLatency() override { return GetSampleRateMultiplier() == 2 ? 35 : 18; }
    UInt32 GetInputLatency() override { return GetSampleRateMultiplier() == 2 ? 35 : 18; }
    const char* GetBaseDeviceName() override { return "Orvo Fenno"; }
    void SetVardexState(const VardexState* state) override;
};
