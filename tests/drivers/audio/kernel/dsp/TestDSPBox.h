// A minimal DSP model for tests, made by the box factory under a DSP model's class name on a
// simulated bus: its mixer writes go through the DSP base.
#pragma once

#include <memory>
#include <vector>

#include "device/com_orvo_driver_FWA_BoxDSP.h"

class TestDSPBox : public com_orvo_driver_FWA_BoxDSP
{
    OSDeclareDefaultStructors(TestDSPBox)

public:
    UInt32 GetOutputLatency() override { return 3; }
    UInt32 GetInputLatency() override { return 4; }
    const char* GetBaseDeviceName() override { return "Orvo DSP Test"; }
    bool CheckStatus(UInt8) override { return false; }
    UInt32 BuildConfigWord() override { return fMuted ? 0x100 : 0; }
    bool InitHook() override;
    UInt32 GetNumVardexInputs() override { return fMixerInputs; }
    void SetVardexState(const VardexState* state) override { SetCommonVardexState(state); }

    // Test access.
    using com_orvo_driver_FWA_BoxDSP::AppliedState;
    void SetBoxTypeForTest(UInt32 type) { fBoxType = type; }
    void SetDSPInputCount(UInt32 n) { fDSPInputCount = n; }
    void SetStreamingForTest(bool on) { fStreamingOn = on; }
    void SetMixerInputs(UInt32 n)
    {
        fMixerInputs = n;
        NumVardexInputsChanged();
    }

    UInt32 fMixerInputs = 20;
};

// Registers TestDSPBox under the class name of a DSP model's box type, in place of the driver's
// own model class, for the rest of the test program (a name is registered once).
class TestDSPModelName
{
public:
    explicit TestDSPModelName(UInt32 boxType);
};
