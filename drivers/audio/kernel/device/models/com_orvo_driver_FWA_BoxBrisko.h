// The first-generation Brisko interface (box type 2): single and double rates, option words,
// AES/EBU and word-clock PLL checks, and clip reports in its status byte.
#pragma once

#include "device/com_orvo_driver_FWA_Box.h"

class com_orvo_driver_FWA_BoxBrisko : public com_orvo_driver_FWA_Box
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxBrisko)

public:
    // Registers of this model.
    static constexpr UInt32 kRegPLLState = 0xf0000b18;
    static constexpr UInt32 kRegTaskBits = 0xf0000b1c;
    static constexpr UInt32 kRegOptionWord1 = 0xf0000b24;
    static constexpr UInt32 kRegHardwareVersion = 0xf0000b28;
    // Bits 5-7 of option word 0.
    static constexpr UInt32 kDigitalModeMask = 0xe0;
    // Option words 0 (main) and 1 (meter) as the engine starts them.
    static constexpr UInt32 kDefaultOptionWords[2] = {0x8000000, 0xa00};

    UInt32 GetOutputLatency() override { return 4; }
    UInt32 GetInputLatency() override { return 4; }
    const char* GetBaseDeviceName() override { return "Orvo Brisko"; }
    void ReadHardwareVersion() override;
    bool CheckStatus(UInt8 status) override;
    UInt32 BuildConfigWord() override;
    bool CheckAndClearOverflow(FixedPoint64 phaseError) override;
    IOReturn SetSampleRate(int rate) override;
    void SetPassThru(bool on, bool stereo, int channel) override;
    bool NeedsIsocTurnedOn() override { return !fIsocStarted; }
    bool RebuildClockSources() override;
    bool SupportsPassThruControls() override { return true; }
    bool SupportsPrefs() override { return true; }
    InputBufferWatcher* NewInputBufferWatcher() override;
    bool IsSlavingToBus() override { return fClockCode == 3; }
    bool InitHook() override;
    void FinishInitHook() override;
    void ChangeClockSourceHook() override;
    bool SetOptionWord(UInt32 index, UInt32 value) override;
    UInt32 OptionWord(UInt32 index) override { return fOptionWords[index ? 1 : 0]; }
    // Hands the engine the default option words.
    void InitOptionWords() override;
    UInt32 GetSampleRateMultiplier() override { return fRateBits < 16 ? 1 : 2; }
    void ClearClip() override;
    void KillQLWrap() override;
    void SetMuteType(bool muteType) override;
    void CheckPLLSlavedToAES() override;
    void CheckPLLSlavedToWord() override;
    void IsocWasPrepared() override;
    bool AllowOptical() override { return GetSampleRateMultiplier() == 1; }
    void SetDividePLLBy2(bool divide);

    bool IsClipSeen() const { return fClipSeen; }
    bool IsAESPLLLow() const { return fAESPLLLow; }
    bool IsDividingPLLBy2() const { return fDividePLLBy2; }
    bool GetMuteType() const { return fMuteType; }
    // How often the meter-glitch workaround was asked for.
    UInt32 GetMeterGlitchStarts() const { return fMeterGlitchStarts; }

protected:
    void free() override;
    // Asks the device to hide the meters' glitch while the interface changes its clock or rate
    // class (counted for tests).
    virtual void StartMeterGlitchKludge();

private:
    com_orvo_driver_FWA_Command* fWriteTaskBitsCommand = nullptr; // owned
    bool fClipSeen = false;
    bool fAESPLLLow = false;
    bool fDividePLLBy2 = false;
    UInt32 fOptionWords[2] = {};
    bool fMuteType = true;
    UInt32 fMeterGlitchStarts = 0;
};
