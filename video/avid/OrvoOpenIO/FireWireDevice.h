#pragma once
// The FireWire video interfaces (the Zel4 among them) as the plug-in sees them: names of inputs,
// clock sources and audio banks, the channel limits by the Avid audio bank choices, the banks
// applied to the interface's audio engine, and the frame wait ended by the top-of-frame signal.
// The configuration is marked in use by the host while the device lives.
#include "OrvoDevice.h"
#include "setup/FireWireAudioSettings.h"

#include <vector>

class FireWireVideoConfig;

namespace AvidPlugIn
{
class FireWireDevice : public OrvoDevice
{
public:
    FireWireDevice(VideoConfigPtr config, VideoIsocPtr isoc);
    ~FireWireDevice() override;

    // ^OrvoDevice
    bool AcquireHardware() override;
    void ReleaseHardware() override;
    bool Allow2xSampleRates() override;
    bool StartVideo(VideoMode* mode) override;
    unsigned long GetPlaybackStartDelay() override;
    bool CheckGenlock() override;
    bool IsLockedToExternalSync() override;
    UString GetClockSourceName() override;
    UString GetInputSourceName() override;
    UString GetAudioInputName() override;
    unsigned long LimitNumAudioInputs(unsigned long count) override;
    unsigned long LimitNumAudioOutputs(unsigned long count) override;
    unsigned long GetAudioBankSettings() override;
    bool AreAudioBanksSwapped(bool inputs) override;
    bool GetAudioDriverVersionString(UString& text, Zel4AudioAPI* api) override;
    void OpenControlPanel(ControlPanelHints hints) override;
    bool ApplyAudioBankSettings(Zel4AudioAPI* api) override;
    bool WaitForNextFrame(unsigned long long& hostTime) override;

    // The interface's frame boundary at FireWire time `timestamp` (callback thread).
    void SignalTopOfFrame(unsigned long long timestamp);
    // The open values sent to the video setup application for these hints, in order (1 the
    // interface's console, 4 the Avid audio setup).
    static std::vector<long> ControlPanelValues(ControlPanelHints hints);

protected:
    // The engine's part of the acquisition, and the FireWire speed it reports afterwards.
    virtual bool AcquireEngine();
    virtual unsigned long ReadFireWireSpeed();
    virtual unsigned long long Now();

private:
    // The interface's Avid audio bank register as the bank settings read and write it.
    class BankRegister : public AvidAudioBankRegister
    {
    public:
        explicit BankRegister(FireWireVideoConfig* config) : fConfig(config) {}
        unsigned long GetAvidAudioBank(int bank, bool input) override;
        void SetAvidAudioBank(int bank, bool input, unsigned long value, unsigned long sendOption) override;
        unsigned long GetAvidAudioBankState() override;
        void SetAvidAudioBankState(unsigned long state, unsigned long sendOption) override;

    private:
        FireWireVideoConfig* fConfig;
    };
    unsigned long Bank(int bank, bool input);

    FireWireVideoConfig* fFW; // the configuration's FireWire face
    BankRegister fBanks;
    bool fInsertingPulldown = false;
    bool fWaiting = false;
    bool fAcquired = false;
    unsigned long long fLastTopOfFrame = 0;
    bool fBanksSwapped[2] = {false, false}; // 0 outputs, 1 inputs
    unsigned long fSpeed = 0;
};
} // namespace AvidPlugIn
