// The Sorvik (box type 57, FireWire or USB): a compact effects interface with main, phones and one
// analog output pair, microphone, guitar and four analog inputs and one optical bank each way
// (ADAT or TOSLink). Its frames are padded to whole groups of four slots; the oscilloscope pair
// runs at every rate.
#pragma once

#include "device/com_orvo_driver_FWA_BoxFxScheme.h"

class com_orvo_driver_FWA_BoxSorvik : public com_orvo_driver_FWA_BoxFxScheme
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxSorvik)

public:
    static constexpr UInt32 kWorkAssignments = 2;
    static constexpr UInt32 kWorkBanks = 4;
    // Set in every bank word written; the S/MUX setting is fixed.
    static constexpr UInt32 kBankWriteBits = 0x010A0000;
    static constexpr UInt32 kSMUXConstant = 0x000A0000;

    enum Output : UInt32
    {
        kOutPhones,
        kOutAnalog,
        kOutMainOut,
        kOutAdat,
        kOutTos,
    };
    enum Input : UInt32
    {
        kInMic,
        kInGuitar,
        kInAnalog,
        kInReverb,
        kInReturn,
        kInAdat,
        kInTos,
    };

    bool Gestalt(UInt32 selector) override { return selector <= 3; }
    bool IsHybrid() override { return true; }
    UInt32 GetOutputLatency() override { return GetSampleRateMultiplier() == 1 ? 15 : 18; }
    UInt32 GetInputLatency() override { return GetSampleRateMultiplier() == 1 ? 15 : 18; }
    const char* GetBaseDeviceName() override { return "Orvo Sorvik"; }
    bool InitFromBoxState() override;
    void HandleWorkEvent(UInt32 bits) override;
    void UpdateScopeSettings(UInt32 setting) override;
    IOReturn WriteBankControl() override;
    void SetupStrmFwIds() override;

    const Tables& ModelTables() const override;

protected:
    UInt32 ReturnMask() override { return 0x1F00; }
    UInt32 SMUXFor(UInt32) const override { return kSMUXConstant; }
    UInt32 ClockEnables(UInt32* want, UInt32 room) override;
    const char* RenamedEntry(const FWClockSource& e) override;
    void ReadResult(UInt32 address, UInt32 value) override;
};
