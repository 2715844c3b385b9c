// The settings menus: each lists the choices of one setting of one interface, checks the current
// one and applies a choice through the device's settings functions. They serve in the dock menu
// and as the menus of the setup pages' popup buttons.
#pragma once

#include <vector>

#include "DeviceAccess/I_FWAudio.h"
#include "ui/DynamicMenu.h"

// The device a settings menu was made for, and the listing shared by the menus.
class DeviceSettingsMenu : public DynamicMenu
{
protected:
    explicit DeviceSettingsMenu(FWAudioDevice* device) : fDevice(device) {}
    // Makes the choice's item and checks it when it is the current one; false when the item
    // could not be made (no command id left), which ends a listing.
    bool AddChoice(const char* text, long value, bool current);
    bool AddChoice(tessaly::UString& text, long value, bool current);
    // Listings stop after this many choices even when a driver keeps answering.
    static constexpr long kMaxChoices = 256;

    FWAudioDevice* fDevice;
};

// Menus whose choice first moves the check mark, then calls the setter with the item's value.
class CheckFirstMenu : public DeviceSettingsMenu
{
public:
    void SelectMenuItem(unsigned short item) override;

protected:
    using DeviceSettingsMenu::DeviceSettingsMenu;
    virtual void Apply(long value) = 0;
};

class SampleRateMenu : public CheckFirstMenu
{
public:
    explicit SampleRateMenu(FWAudioDevice* device);

protected:
    void Apply(long value) override;
};

class ClockSourceMenu : public CheckFirstMenu
{
public:
    explicit ClockSourceMenu(FWAudioDevice* device);

protected:
    void Apply(long value) override;
};

class OpticalSourceMenu : public CheckFirstMenu
{
public:
    explicit OpticalSourceMenu(FWAudioDevice* device) : OpticalSourceMenu(device, true) {}

protected:
    OpticalSourceMenu(FWAudioDevice* device, bool input);
    void Apply(long value) override;

private:
    bool fInput;
};

class OpticalDestinationMenu : public OpticalSourceMenu
{
public:
    explicit OpticalDestinationMenu(FWAudioDevice* device) : OpticalSourceMenu(device, false) {}
};

class BankMenu : public CheckFirstMenu
{
public:
    BankMenu(FWAudioDevice* device, unsigned long bank, bool output);

protected:
    void Apply(long value) override;

private:
    unsigned long fBank;
    bool fOutput;
};

class NthOptionMenu : public CheckFirstMenu
{
public:
    NthOptionMenu(FWAudioDevice* device, long option);

protected:
    void Apply(long value) override;

private:
    long fOption;
};

class SampleRateConvMenu : public CheckFirstMenu
{
public:
    explicit SampleRateConvMenu(FWAudioDevice* device);

protected:
    void Apply(long value) override;
};

class AdditionalAudioDelayMenu : public CheckFirstMenu
{
public:
    explicit AdditionalAudioDelayMenu(FWAudioDevice* device);

protected:
    void Apply(long value) override;
};

class GenericItemMenu : public CheckFirstMenu
{
public:
    // item: 0 the main-outs assignment, 1 the return assignment.
    GenericItemMenu(FWAudioDevice* device, long item);

protected:
    void Apply(long value) override;

private:
    long fGenericItem;
};

class DefaultInputMenu : public CheckFirstMenu
{
public:
    explicit DefaultInputMenu(FWAudioDevice* device) : DefaultInputMenu(device, true) {}

protected:
    DefaultInputMenu(FWAudioDevice* device, bool input);
    void Apply(long value) override;

private:
    bool fInput;
};

class DefaultOutputMenu : public DefaultInputMenu
{
public:
    explicit DefaultOutputMenu(FWAudioDevice* device) : DefaultInputMenu(device, false) {}
};

// "Main Outs", "5.1 (Analog 1-6)", "7.1 (Analog 1-8)", "S/PDIF Out".
class MainOutsVolumeAssignMenu : public DeviceSettingsMenu
{
public:
    explicit MainOutsVolumeAssignMenu(FWAudioDevice* device);
    void SelectMenuItem(unsigned short item) override;
};

class PhonesAssignMenu : public DeviceSettingsMenu
{
public:
    explicit PhonesAssignMenu(FWAudioDevice* device);
    void SelectMenuItem(unsigned short item) override;

private:
    std::vector<unsigned long> fAssignments; // by item value
};

// "None", a divider, the monitorable stereo pairs, a divider, the monitorable single channels.
class MonitorInputsMenu : public DeviceSettingsMenu
{
public:
    struct InputMenuItem
    {
        long left;
        long right;
    };
    explicit MonitorInputsMenu(FWAudioDevice* device);
    void SelectMenuItem(unsigned short item) override;

private:
    void AddDivider();
    std::vector<InputMenuItem> fChoices; // by item value
};
