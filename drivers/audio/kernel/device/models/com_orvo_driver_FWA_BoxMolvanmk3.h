// The Molvan mk3 (box type 27, FireWire): analog, AES/EBU, S/PDIF and phones outputs, two optical
// banks each way, word clock and the front panel's clip-hold and peak-hold times (register
// 0xf0000b24, option word 1). Every read result of the device is applied: a host bank change does
// not hold back the device's reads.
#pragma once

#include "device/com_orvo_driver_FWA_BoxFxScheme.h"

class com_orvo_driver_FWA_BoxMolvanmk3 : public com_orvo_driver_FWA_BoxFxScheme
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxMolvanmk3)

public:
    static constexpr UInt32 kWorkOptionWord = 1;
    static constexpr UInt32 kWorkAssignments = 2;
    static constexpr UInt32 kWorkBanks = 4;

    enum Output : UInt32
    {
        kOutPhones,
        kOutAnalog,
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

    bool Gestalt(UInt32 selector) override { return selector <= 3; }
    UInt32 GetOutputLatency() override;
    UInt32 GetInputLatency() override;
    const char* GetBaseDeviceName() override { return "Orvo Molvan mk3"; }
    bool SetOptionWord(UInt32 index, UInt32 word) override;
    void ClearClip() override;
    bool InitFromBoxState() override;
    void HandleWorkEvent(UInt32 bits) override;
    void UpdateScopeSettings(UInt32 setting) override;
    void SetupStrmFwIds() override;
    const Tables& ModelTables() const override;

    // Clip-hold (bits 8-10) and peak-hold (bits 11-13) times; written when they change.
    void SetHoldTimes(UInt32 clipHold, UInt32 peakHold);
    UInt32 GetHoldTimeWord() const { return fHoldTimeWord; }

protected:
    UInt32 ReturnMask() override { return 0x1F00; }
    UInt32 ClockEnables(UInt32* want, UInt32 room) override { return TwoBankClockEnables(want, room); }
    const char* RenamedEntry(const FWClockSource& e) override { return TwoBankRename(e); }
    void ReadResult(UInt32 address, UInt32 value) override;

    UInt32 fHoldTimeWord = 0;
};
