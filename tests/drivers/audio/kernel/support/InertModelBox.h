// A box base for tests that need no model: the model operations that talk to hardware do
// nothing (no status, no overflow, an empty configuration word, no isochronous start needed).
// A test's box adds its name, latencies and whatever it records.
#pragma once

#include "device/com_orvo_driver_FWA_Box.h"

class InertModelBox : public com_orvo_driver_FWA_Box
{
    OSDeclareAbstractStructors(InertModelBox)

public:
    void ReadHardwareVersion() override {}
    bool CheckStatus(UInt8) override { return false; }
    UInt32 BuildConfigWord() override { return 0; }
    bool CheckAndClearOverflow(FixedPoint64) override { return false; }
    bool NeedsIsocTurnedOn() override { return false; }
    bool InitHook() override { return true; }
    void FinishInitHook() override {}
};
