#pragma once
// The PCI cards (Lumac, software id 1; OQL-SDI, software id 2) as the plug-in sees them: names of
// inputs and clock sources by the card's settings, the audio channel limits and input presence by
// its audio banks, and the frame wait computed from the card's frame clock.
#include "OrvoDevice.h"

class PCIVideoConfig;

namespace AvidPlugIn
{
class PCIDevice : public OrvoDevice
{
public:
    PCIDevice(VideoConfigPtr config, VideoIsocPtr isoc);
    ~PCIDevice() override;

    // ^OrvoDevice
    void OpenControlPanel(ControlPanelHints hints) override;
    bool WaitForNextFrame(unsigned long long& hostTime) override;
    bool GetOwningApplicationName(UString& name) override;
    bool Is1080PsfPreferred() override;
    bool IsLockedToExternalSync() override;
    UString GetClockSourceName() override;
    UString GetInputSourceName() override;
    UString GetAudioInputName() override;
    bool CheckGenlock() override;
    unsigned long GetPlaybackStartDelay() override;
    unsigned long LimitNumAudioInputs(unsigned long count) override;
    unsigned long LimitNumAudioOutputs(unsigned long count) override;
    uint16_t GetInputPresenceMask() override;

    // Bank 5 never; banks 2 and 3 with HDMI input, or SDI input at 48 kHz or below; others always.
    bool IsInputBankAvailable(unsigned long bank);
    // The HDMI input's audio channels (0, 0x03 or 0xFF).
    uint8_t GetHDMIPresenceMask();
    // The open value sent to the video setup application for these hints (66 audio page, 18 setup).
    static long ControlPanelValue(ControlPanelHints hints);

protected:
    // Now on the frame clock's scale (host ns).
    virtual unsigned long long Now();
    // The card's frame clock: frame number, its time (ns) and the frame period (ns).
    virtual void ReadFrameTimeInfo(uint32_t& frame, unsigned long long& time, uint32_t& period);

private:
    // The source code (0-5) of input bank 1 or 2.
    unsigned long InputBank(int bank);
    uint8_t BankPresence(unsigned long bank);

    PCIVideoConfig* fPCI; // the configuration's PCI face
    uint32_t fFrameCounter = 0;
    unsigned long long fLastTime = 0;
};
} // namespace AvidPlugIn
