// The settings pages of the device tabs, one class per family of interfaces: which rows of the
// tab appear, which settings menu each popup shows and with which label, the high-rate optical
// status line and the bandwidth warning. A page is filled once (init) and replaced whole when the
// interface's configuration changes. The menus apply a choice themselves; the page never listens
// to its popups.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DeviceAccess/I_FWAudio.h"
#include "PowerPlant/PP_Types.h"
#include "ui/SettingsMenus.h"

class DeviceTab;

// Panes of a device tab that the pages fill.
enum : PaneIDT
{
    kSampleRatePopup = 10013,
    kClockSourcePopup = 10015,
    kVersionText = 10040,
    kDefaultInputLabel = 10041,
    kDefaultInputPopup = 10042,
    kDefaultOutputLabel = 10043,
    kDefaultOutputPopup = 10044,
    kHighRateLine = 10045,
    kBandwidthWarning = 10046,
    kRowLabelBase = 10200, // row r: label 10200 + 2r, popup 10201 + 2r
    kRowPopupBase = 10201
};
constexpr int kLastRow = 12;

class DevSetup
{
public:
    DevSetup() = default;
    DevSetup(const DevSetup&) = delete;
    DevSetup& operator=(const DevSetup&) = delete;
    virtual void init(FWAudioDevice* device, DeviceTab* tab);
    // Takes its menus off the tab's popups, then deletes them.
    virtual ~DevSetup();

    // The menu shown in a row, or null.
    DynamicMenu* GetRowMenu(int row) const;

protected:
    // The steps every page takes first; withDefaultPairs false hides the default-pair panes.
    void InitCommon(FWAudioDevice* device, DeviceTab* tab, bool withDefaultPairs);
    // Hides every row and the panes the newer pages show only when they use them.
    void HideAllRows(bool alsoBandwidth);
    // Takes the menu, attaches it to the popup and shows its current item there.
    DynamicMenu* Put(DynamicMenu* menu, PaneIDT popup);
    // Puts the menu in the row with the label and shows both; false (and the menu deleted) past
    // the last row.
    bool Place(DynamicMenu* menu, int row, const char* label);
    // One row per model option from the row on, as far as the rows go.
    void AddOptionRows(int firstRow);
    // "ADAT Type I" while the high-rate optical mode is on, else the line is emptied and hidden.
    void ShowHighRateMode();
    void ShowHighRateLine(const std::string& text); // "" empties and hides it
    void ShowBandwidthWarning();
    virtual const char* BandwidthText() const;
    // The shape the mk3 families share; they differ in the extra rows of the Briskomk3 and in how
    // the high-rate line is written.
    enum class Mk3Family
    {
        kMolvan,
        kKarvo,
        kBrisko
    };
    void InitMk3(FWAudioDevice* device, DeviceTab* tab, Mk3Family family);
    // The rows the mk3 and Sorvik pages share, after the steps every page takes: phones in row 0,
    // the banks below 176 kHz, then the main-out and return assignments. The rate in rate; the row
    // after them returned.
    struct BankRow
    {
        unsigned long bank;
        bool output;
        const char* label;
    };
    int PlaceBankedRows(FWAudioDevice* device, DeviceTab* tab, const std::vector<BankRow>& banks, long& rate);

    FWAudioDevice* device = nullptr;
    DeviceTab* tab = nullptr;
    // Named as the rows use them; all owned by menus.
    std::vector<NthOptionMenu*> optionMenus;
    SampleRateMenu* sampleRateMenu = nullptr;
    ClockSourceMenu* clockSourceMenu = nullptr;
    DefaultInputMenu* defaultInputMenu = nullptr;
    DefaultOutputMenu* defaultOutputMenu = nullptr;

private:
    std::vector<std::unique_ptr<DynamicMenu>> menus;
    std::vector<std::pair<PaneIDT, DynamicMenu*>> attached;
};

class DevPexarmk3Setup : public DevSetup
{
public:
    void init(FWAudioDevice* device, DeviceTab* tab) override;

protected:
    const char* BandwidthText() const override;
};

class DevMolvanmk3Setup : public DevSetup
{
public:
    void init(FWAudioDevice* device, DeviceTab* tab) override;
};

class DevKarvomk3Setup : public DevSetup
{
public:
    void init(FWAudioDevice* device, DeviceTab* tab) override;
};

class DevBriskomk3Setup : public DevSetup
{
public:
    void init(FWAudioDevice* device, DeviceTab* tab) override;
};

class DevSorvikSetup : public DevSetup
{
public:
    void init(FWAudioDevice* device, DeviceTab* tab) override;
};

class Zel3DevSetup : public DevSetup
{
public:
    void init(FWAudioDevice* device, DeviceTab* tab) override;
};

// The page class for a model code.
std::unique_ptr<DevSetup> MakeSetupPage(int32_t modelCode);

// Clears the bit of the mask when the bank is not in ADAT optical mode.
void ValidateMk3OpticalBankSMUX(FWAudioDevice* device, unsigned long& mask, unsigned long bank, bool output,
                                unsigned long bit);
// Enables the stream-controls check box from system 10.6.8 on and shows the interface's setting.
void SetupStreamControlsEnable(FWAudioDevice* device, DeviceTab* tab);
