// The Zel4's Avid audio bank choices (see FireWireAudioSettings.h).
#include "setup/FireWireAudioSettings.h"

#include "lib/firewire/FireWireVideoConfig.h"

namespace AvidPlugIn
{

namespace
{
constexpr unsigned long kDefer = 0, kSendNow = 1;
}

// Output 1 gives 0, output 2 gives 1, input 1 gives 2 + 1 - 1 = 2 and input 2 gives 3. The initial
// values of fSettings rely on this order.
int FireWireAudioSettings::SettingIndex(int bank, bool input)
{
    if (bank != 1 && bank != 2)
        return -1;
    return (input ? 2 : 0) + bank - 1;
}

// Without a configuration the answer is 0, which reads as kAnalog.
unsigned long VideoConfigAvidAudioBankRegister::GetAvidAudioBank(int bank, bool input)
{
    return fConfig ? fConfig->GetAvidAudioBank(bank, input) : 0;
}

void VideoConfigAvidAudioBankRegister::SetAvidAudioBank(int bank, bool input, unsigned long value,
                                                        unsigned long sendOption)
{
    if (fConfig)
        fConfig->SetAvidAudioBank(bank, input, value, static_cast<VideoConfig::SendOption>(sendOption));
}

// The 0 given without a configuration equals kStateNothingStored, so Load treats it like an empty
// register.
unsigned long VideoConfigAvidAudioBankRegister::GetAvidAudioBankState()
{
    return fConfig ? fConfig->GetAvidAudioBankState() : 0;
}

void VideoConfigAvidAudioBankRegister::SetAvidAudioBankState(unsigned long state, unsigned long sendOption)
{
    if (fConfig)
        fConfig->SetAvidAudioBankState(state, static_cast<VideoConfig::SendOption>(sendOption));
}

// fConfig is initialised from fOwnedRegister, which works because the class declares
// fOwnedRegister first. A null configuration leaves both null.
FireWireAudioSettings::FireWireAudioSettings(FireWireVideoConfig* config, Zel4AudioAPI* api)
    : fOwnedRegister(config ? std::make_unique<VideoConfigAvidAudioBankRegister>(config) : nullptr),
      fConfig(fOwnedRegister.get()), fAPI(api)
{
    Load();
}

FireWireAudioSettings::FireWireAudioSettings(AvidAudioBankRegister* config, Zel4AudioAPI* api)
    : fConfig(config), fAPI(api)
{
    Load();
}

// Settings that came from the audio driver are asked for again whenever the driver is available,
// so they follow its present state. Committed or applied settings are taken from the register and
// the driver is not consulted.
void FireWireAudioSettings::Load()
{
    const unsigned long state = fConfig ? fConfig->GetAvidAudioBankState() : kStateNothingStored;
    if (state == kStateNothingStored)
    {
        if (fAPI)
            GetSettingsFromAudioDriver();
        else
            UseDefaultSettings();
    }
    else if (state == kStateFromAudioDriver)
    {
        if (fAPI)
            GetSettingsFromAudioDriver();
        else
            GetSettingsFromVideoConfig();
    }
    else
        GetSettingsFromVideoConfig();
}

unsigned long FireWireAudioSettings::GetBankSetting(int bank, bool input) const
{
    const int i = SettingIndex(bank, input);
    return i < 0 ? kNone : fSettings[i];
}

void FireWireAudioSettings::SetBankSetting(int bank, bool input, unsigned long value)
{
    const int i = SettingIndex(bank, input);
    if (i >= 0)
        fSettings[i] = value;
}

// The committed state makes a later Load keep these choices and not replace them with the
// driver's.
void FireWireAudioSettings::CommitBankSettings()
{
    WriteSettingsToVideoConfig(kStateCommitted);
}

// The four settings are written deferred and the state goes last with the send option, so a single
// send carries them all. Sending earlier would put out a register with some fields still old.
void FireWireAudioSettings::WriteSettingsToVideoConfig(unsigned long state)
{
    if (!fConfig)
        return;
    fConfig->SetAvidAudioBank(1, false, GetBankSetting(1, false), kDefer);
    fConfig->SetAvidAudioBank(2, false, GetBankSetting(2, false), kDefer);
    fConfig->SetAvidAudioBank(1, true, GetBankSetting(1, true), kDefer);
    fConfig->SetAvidAudioBank(2, true, GetBankSetting(2, true), kDefer);
    fConfig->SetAvidAudioBankState(state, kSendNow);
}

void FireWireAudioSettings::GetSettingsFromVideoConfig()
{
    if (!fConfig)
        return;
    SetBankSetting(1, false, fConfig->GetAvidAudioBank(1, false));
    SetBankSetting(2, false, fConfig->GetAvidAudioBank(2, false));
    SetBankSetting(1, true, fConfig->GetAvidAudioBank(1, true));
    SetBankSetting(2, true, fConfig->GetAvidAudioBank(2, true));
}

void FireWireAudioSettings::UseDefaultSettings()
{
    SetBankSetting(1, false, kAnalog);
    SetBankSetting(1, true, kAnalog);
    SetBankSetting(2, false, kNone);
    SetBankSetting(2, true, kNone);
}

// The defaults go in first because PickDefaultBanks changes a setting only when it finds an
// enabled bank.
void FireWireAudioSettings::GetSettingsFromAudioDriver()
{
    UseDefaultSettings();
    PickDefaultBanks(true);
    PickDefaultBanks(false);
    WriteSettingsToVideoConfig(kStateFromAudioDriver);
}

void FireWireAudioSettings::PickDefaultBanks(bool input)
{
    int n = 0;
    if (FindNextEnabledBank(input, n))
        SetBankSetting(1, input, static_cast<unsigned long>(n));
    // Starts past the first find so that the same bank is not chosen twice. With banks 0 and 2
    // enabled, the settings become 0 and 2; with just bank 3, the second search starts at 4, fails
    // at once and leaves kNone.
    n = n + 1;
    if (FindNextEnabledBank(input, n))
        SetBankSetting(2, input, static_cast<unsigned long>(n));
}

// n is both the first bank to try and the bank found. On failure it ends above 3.
bool FireWireAudioSettings::FindNextEnabledBank(bool input, int& n)
{
    if (!fAPI)
    {
        n = 4;
        return false;
    }
    while (n <= 3)
    {
        if (fAPI->GetBankEnable(static_cast<unsigned long>(n), input))
            return true;
        ++n;
    }
    return false;
}

} // namespace AvidPlugIn
