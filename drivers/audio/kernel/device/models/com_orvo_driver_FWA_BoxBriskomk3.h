// The Briskomk3 (box type 23, FireWire) and Briskomk3 Hybrid (55, FireWire and USB): analog,
// AES/EBU, S/PDIF, main and phones outputs, two optical banks each way, word clock, a sample-rate
// converter register and programmable meters with clip-hold and peak-hold times (register
// 0xf0000b24, option word 1). A meter-mode change clears the clip indicators. While the host's own
// bank change is pending, the device's optical/phones, configuration and bank reads are dropped
// (its echo must not undo the change); converter and meter-mode reads are always applied.
#pragma once

#include "device/com_orvo_driver_FWA_BoxFxScheme.h"

class com_orvo_driver_FWA_BoxBriskomk3 : public com_orvo_driver_FWA_BoxFxScheme
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxBriskomk3)

public:
    static constexpr UInt32 kWorkOptionWord = 0x1;
    static constexpr UInt32 kWorkAssignments = 0x2;
    static constexpr UInt32 kWorkBanks = 0x4;
    static constexpr UInt32 kWorkConverter = 0x10;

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
        kOutAES,
    };
    enum Input : UInt32
    {
        kInAnalog,
        kInReverb,
        kInReturn,
        kInSPDIF,
        kInAdatA,
        kInAdatB,
        kInTosA,
        kInTosB,
        kInAES,
    };

    bool Gestalt(UInt32 selector) override { return selector < 8 && ((0x87u >> selector) & 1); }
    UInt32 GetOutputLatency() override;
    UInt32 GetInputLatency() override;
    const char* GetBaseDeviceName() override
    {
        return IsHybrid() ? "Orvo Briskomk3 Hybrid" : "Orvo Briskomk3";
    }
    void SetSampleRateConverters(UInt32 setting) override;
    bool SetOptionWord(UInt32 index, UInt32 word) override;
    void ClearClip() override;
    void SetSMPTELockTachState(UInt32) override {}
    bool InitFromBoxState() override;
    void HandleWorkEvent(UInt32 bits) override;
    void UpdateScopeSettings(UInt32 setting) override;
    void SetupStrmFwIds() override;
    const Tables& ModelTables() const override;

    // Programmable-meter selection (bits 0-2), clip-hold (8-10) and peak-hold (11-13) times; a
    // change is written and clears the clip indicators.
    virtual void SetProgMeters(UInt32 meters, UInt32 clipHold, UInt32 peakHold);
    UInt32 GetMeterModeWord() const { return fMeterModeWord; }

protected:
    UInt32 ClockEnables(UInt32* want, UInt32 room) override { return TwoBankClockEnables(want, room); }
    const char* RenamedEntry(const FWClockSource& e) override { return TwoBankRename(e); }
    void ReadResult(UInt32 address, UInt32 value) override;

    UInt32 fMeterModeWord = 0;
};

class com_orvo_driver_FWA_BoxBriskomk3Hybrid : public com_orvo_driver_FWA_BoxBriskomk3
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxBriskomk3Hybrid)

public:
    bool IsHybrid() override { return true; }
};
