// The first-generation Karvo interface (box type 1): configuration in the isochronous control
// register, hardware version and input overflow carried in its input stream.
#pragma once

#include "device/com_orvo_driver_FWA_Box.h"

class com_orvo_driver_FWA_BoxKarvo : public com_orvo_driver_FWA_Box
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxKarvo)

public:
    // Sample-rate bits of the configuration word.
    static constexpr UInt32 kRateBits44100 = 0;
    static constexpr UInt32 kRateBits48000 = 4;
    static constexpr UInt32 kPassThruOffBits = 0x40;

    UInt32 GetOutputLatency() override { return 1; }
    UInt32 GetInputLatency() override { return 2; }
    const char* GetBaseDeviceName() override { return "Orvo Karvo"; }
    UInt32 GetInputStatusCount() override { return 2; }
    void ReadHardwareVersion() override;
    bool CheckStatus(UInt8 status) override { return status & 0x02; }
    UInt32 BuildConfigWord() override;
    bool CheckAndClearOverflow(FixedPoint64 phaseError) override;
    IOReturn SetSampleRate(int rate) override;
    void SetPassThru(bool on, bool stereo, int channel) override;
    bool NeedsIsocTurnedOn() override { return !fHardwareVersionKnown; }
    bool RebuildClockSources() override;
    bool SupportsPassThruControls() override { return true; }
    bool SupportsPrefs() override { return true; }
    InputBufferWatcher* NewInputBufferWatcher() override;
    FireWireInputBuffer* NewFireWireInputBuffer() override;
    bool IsSlavingToBus() override { return fClockCode == 3; }
    bool InitHook() override;
    void FinishInitHook() override;

    // Set by the input buffer from the stream; cleared by CheckAndClearOverflow.
    volatile UInt32 fInputOverflow = 0;

private:
};
