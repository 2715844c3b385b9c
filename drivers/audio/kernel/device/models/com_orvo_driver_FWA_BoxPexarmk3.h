// The Pexar mk3: analog, S/PDIF, main and phones outputs; no AES/EBU, no optical banks, no option
// words. The FireWire class (box type 25) adds nothing; the hybrid (48, FireWire and USB) keeps
// five return-assignment bits and its own name. Frames are padded to whole groups of four slots;
// the scope runs at single and double rate. Front-panel changes of the assignments reach the
// engine through work event 1.
#pragma once

#include "device/com_orvo_driver_FWA_BoxFxScheme.h"

class com_orvo_driver_FWA_BoxPexarmk3 : public com_orvo_driver_FWA_BoxFxScheme
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxPexarmk3)

public:
    static constexpr UInt32 kWorkAssignments = 1;

    enum Output : UInt32
    {
        kOutPhones,
        kOutAnalog,
        kOutMainOut,
        kOutSPDIF,
    };
    enum Input : UInt32
    {
        kInAnalog,
        kInReverb,
        kInReturn,
        kInSPDIF,
    };

    bool Gestalt(UInt32 selector) override { return selector <= 3; }
    UInt32 GetOutputLatency() override;
    UInt32 GetInputLatency() override;
    const char* GetBaseDeviceName() override
    {
        return IsHybrid() ? "Orvo Pexar mk3 Hybrid" : "Orvo Pexar mk3";
    }
    bool ShouldAlignBufferQuadlets() override { return false; }
    void SetSMPTELockTachState(UInt32) override {}
    bool InitFromBoxState() override;
    void HandleWorkEvent(UInt32 bits) override;
    void UpdateScopeSettings(UInt32 setting) override;
    void SetupStrmFwIds() override;
    const Tables& ModelTables() const override;

protected:
    UInt32 ClockEnables(UInt32* want, UInt32 room) override;
    void ReadResult(UInt32 address, UInt32 value) override;
};

class com_orvo_driver_FWA_BoxPexarmk3FW : public com_orvo_driver_FWA_BoxPexarmk3
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxPexarmk3FW)
};

class com_orvo_driver_FWA_BoxPexarmk3Hybrid : public com_orvo_driver_FWA_BoxPexarmk3
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxPexarmk3Hybrid)

public:
    bool IsHybrid() override { return true; }
};
