#pragma once
// The Zel4's Avid audio bank choices: which hardware bank feeds each of the two banks of eight
// channels in each direction that Avid's applications use. The choices live in one register of
// the interface (reached through its video configuration), so every process that opens the device
// reads the same.
#include "setup/Zel4AudioAPI.h"

#include <memory>

class FireWireVideoConfig;

namespace AvidPlugIn
{

// Where the settings are kept: the interface's Avid audio bank register (3-bit fields for the four
// settings, a 2-bit state). The FireWire video configuration is one; a send option of 0 defers the
// write, 1 sends the register now.
class AvidAudioBankRegister
{
public:
    virtual ~AvidAudioBankRegister() = default;
    virtual unsigned long GetAvidAudioBank(int bank, bool input) = 0;
    virtual void SetAvidAudioBank(int bank, bool input, unsigned long value, unsigned long sendOption) = 0;
    virtual unsigned long GetAvidAudioBankState() = 0;
    virtual void SetAvidAudioBankState(unsigned long state, unsigned long sendOption) = 0;
};

// The register as the interface's FireWire video configuration keeps it.
class VideoConfigAvidAudioBankRegister : public AvidAudioBankRegister
{
public:
    explicit VideoConfigAvidAudioBankRegister(FireWireVideoConfig* config) : fConfig(config) {}
    unsigned long GetAvidAudioBank(int bank, bool input) override;
    void SetAvidAudioBank(int bank, bool input, unsigned long value, unsigned long sendOption) override;
    unsigned long GetAvidAudioBankState() override;
    void SetAvidAudioBankState(unsigned long state, unsigned long sendOption) override;

private:
    FireWireVideoConfig* fConfig; // not owned
};

class FireWireAudioSettings
{
public:
    enum BankSetting : unsigned long
    {
        kAnalog = 0,
        kAESEBU = 1,
        kADAT = 2,
        kSDI = 3, // SDI on inputs, SDI and HDMI on outputs
        kNone = 4 // second bank only
    };
    enum State : unsigned long
    {
        kStateNothingStored = 0,
        kStateFromAudioDriver = 0x1000,
        kStateCommitted = 0x2000,
        kStateApplied = 0x3000
    };

    // Loads the settings by the register's state; api may be null (then the driver is never asked).
    // The settings live in the interface's FireWire video configuration (not owned)...
    FireWireAudioSettings(FireWireVideoConfig* config, Zel4AudioAPI* api);
    // ... or in another keeper of the register (not owned).
    FireWireAudioSettings(AvidAudioBankRegister* config, Zel4AudioAPI* api);

    // bank 1 or 2; any other bank answers kNone and is not stored.
    unsigned long GetBankSetting(int bank, bool input) const;
    void SetBankSetting(int bank, bool input, unsigned long value);
    void CommitBankSettings();
    void WriteSettingsToVideoConfig(unsigned long state);
    void GetSettingsFromVideoConfig();
    void UseDefaultSettings();
    void GetSettingsFromAudioDriver();
    void PickDefaultBanks(bool input);
    bool FindNextEnabledBank(bool input, int& n);

    // The index of (bank, input) among the four settings (output 1, output 2, input 1, input 2);
    // -1 for a bank other than 1 or 2.
    static int SettingIndex(int bank, bool input);

private:
    void Load();

    std::unique_ptr<AvidAudioBankRegister> fOwnedRegister; // over a FireWire video configuration
    AvidAudioBankRegister* fConfig;                        // not owned, or the one above
    Zel4AudioAPI* fAPI;                                    // not owned, may be null
    unsigned long fSettings[4] = {kAnalog, kNone, kAnalog, kNone};
};

} // namespace AvidPlugIn
