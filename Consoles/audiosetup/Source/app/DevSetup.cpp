/*
 * Builds the settings page of one audio interface out of panes that already lie in its tab.
 * MakeSetupPage picks a page class by model code, and init then shows, hides, labels and fills
 * panes by their numeric ids. Each init runs InitCommon first, because it stores the device and
 * tab that the other steps read. Menus go through Put, directly or by way of Place, which makes
 * the page their owner and notes the popup each one is attached to. The destructor uses those
 * notes to free the popups before the menus are deleted.
 */
#include "app/DevSetup.h"

#include <algorithm>

#include "CoreServices/Gestalt.h"
#include "PowerPlant/LControl.h"
#include "app/AppServices.h"
#include "app/DeviceTab.h"
#include "ui/utilities.h"

namespace
{
// At or above this rate the banked pages leave out their bank rows, so the rows below them move
// up.
constexpr long kHighRate = 176000;
constexpr PaneIDT kStreamControlsBox = 10060;
constexpr PaneIDT kDelayBox = 10140;
constexpr PaneIDT kVideoNote = 10052;
constexpr PaneIDT kVideoButton = 10053;
constexpr long kVideoOwnsAudio = 2;

// High-rate optical mask bits: bank A (1) and bank B (2), each direction.
constexpr unsigned long kBankAIn = 0x20000, kBankAOut = 0x80000, kBankBIn = 0x200000, kBankBOut = 0x800000;

struct MaskItem
{
    unsigned long bit;
    unsigned long bank;
    bool output;
    const char* text;
};

// The line listing the banks in high-rate optical mode at twice the base rate: the mask of the
// driver without the banks that are not in ADAT optical mode, then the prefix ("Bank" for fewer
// than two bits of the items set, else "Banks"), its tail, and the items joined by the separator.
// "" when the line is not shown.
std::string HighRateBankLine(FWAudioDevice* device, const std::vector<MaskItem>& items, const char* tail,
                             const char* separator)
{
    // Works on a copy of the driver's mask. The loop below clears bits in the copy only, so
    // nothing is written back to the device.
    unsigned long mask = static_cast<unsigned long>(FWAudio_GetSMUXMode(device));
    for (const MaskItem& item : items)
        ValidateMk3OpticalBankSMUX(device, mask, item.bank, item.output, item.bit);
    // Tested after the banks have been dropped: a mask whose bits all belonged to banks in another
    // mode ends up 0 and gives no line, just as a rate multiplier of 1 or 4 does.
    if (FWAudio_GetSampleRateMult(device) != 2 || mask == 0)
        return {};
    // Counts the banks listed so far. It puts the separator before every bank but the first and
    // afterwards picks the singular or plural prefix. With mask 0x820000, both banks valid, tail "
    // " and separator ", " the result is "Type I ADAT Banks:  A In, B Out".
    int set = 0;
    std::string list;
    for (const MaskItem& item : items)
        if (mask & item.bit)
            list += (set++ ? separator : "") + std::string(item.text);
    return std::string(set < 2 ? "Type I ADAT Bank:" : "Type I ADAT Banks:") + tail + list;
}
} // namespace

// ---- the shared steps

DevSetup::~DevSetup()
{
    // A popup is cleared only if it still holds this page's menu, so a menu that something else
    // has put there since stays. This must come before menus.clear(), or the popups would be left
    // pointing at deleted menus. A page whose init was not run has no tab and nothing to detach.
    if (tab)
        for (const auto& [popup, menu] : attached)
            if (auto* button = dynamic_cast<LPopupButton*>(tab->FindPaneByID(popup));
                button && button->GetMacMenu() == menu->GetMenuRef())
                button->SetMacMenu(nullptr, false);
    menus.clear();
}

// Looks the row up by its popup id, so row 3 is found as 10207. Rows that were hidden or not
// filled have no entry and give null.
DynamicMenu* DevSetup::GetRowMenu(int row) const
{
    for (const auto& [popup, menu] : attached)
        if (popup == kRowPopupBase + 2 * row)
            return menu;
    return nullptr;
}

// Ownership passes to the page before anything else happens. If a popup is given a second menu,
// the first loses its entry in attached but stays alive in menus until the page goes. That keeps
// one entry per popup, which GetRowMenu and the destructor rely on.
DynamicMenu* DevSetup::Put(DynamicMenu* menu, PaneIDT popup)
{
    menus.emplace_back(menu);
    AttachMenuToPopupMenu(popup, menu->GetMenuRef(), tab);
    std::erase_if(attached, [popup](const auto& a) { return a.first == popup; });
    attached.emplace_back(popup, menu);
    SetPaneValue(popup, menu->GetCurrentItem(), tab);
    return menu;
}

// Takes over the menu in both outcomes, so a caller must not touch its pointer after false. Row
// 12, the last one, uses label 10224 and popup 10225.
bool DevSetup::Place(DynamicMenu* menu, int row, const char* label)
{
    if (row < 0 || row > kLastRow)
    {
        delete menu;
        return false;
    }
    Put(menu, PaneIDT(kRowPopupBase + 2 * row));
    SetText(PaneIDT(kRowLabelBase + 2 * row), label, tab);
    ShowPane(PaneIDT(kRowLabelBase + 2 * row), tab);
    ShowPane(PaneIDT(kRowPopupBase + 2 * row), tab);
    return true;
}

// Must run before any other step of a page, since Put, Place and the show and hide steps all use
// the tab stored here.
void DevSetup::InitCommon(FWAudioDevice* d, DeviceTab* t, bool withDefaultPairs)
{
    device = d;
    tab = t;
    // The buffer starts zeroed and one byte less than its size is offered, so the text stays
    // terminated and is empty if nothing is written.
    char version[256] = {};
    FWAudio_GetDeviceString(device, 1, version, 255);
    SetText(kVersionText, version, tab);
    SetupStreamControlsEnable(device, tab);
    sampleRateMenu = static_cast<SampleRateMenu*>(Put(new SampleRateMenu(device), kSampleRatePopup));
    clockSourceMenu = static_cast<ClockSourceMenu*>(Put(new ClockSourceMenu(device), kClockSourcePopup));
    if (withDefaultPairs)
    {
        defaultInputMenu =
            static_cast<DefaultInputMenu*>(Put(new DefaultInputMenu(device), kDefaultInputPopup));
        defaultOutputMenu =
            static_cast<DefaultOutputMenu*>(Put(new DefaultOutputMenu(device), kDefaultOutputPopup));
    }
    // The four default-pair panes have consecutive ids, 10041 to 10044, so one loop covers both
    // labels and both popups.
    for (PaneIDT id = kDefaultInputLabel; id <= kDefaultOutputPopup; ++id)
        withDefaultPairs ? ShowPane(id, tab) : HidePane(id, tab);
}

// Pages call this before placing rows, because Place shows just the panes it fills. Label and
// popup ids alternate without a gap from 10200 to 10225, so a single range takes in all 13 rows.
// The warning pane can be left alone when the page ends with ShowBandwidthWarning, which sets its
// visibility either way.
void DevSetup::HideAllRows(bool alsoBandwidth)
{
    for (PaneIDT id = kRowLabelBase; id <= kRowPopupBase + 2 * kLastRow; ++id)
        HidePane(id, tab);
    for (PaneIDT id : {PaneIDT(kHighRateLine), kDelayBox, kVideoNote, kVideoButton})
        HidePane(id, tab);
    if (alsoBandwidth)
        HidePane(kBandwidthWarning, tab);
}

// Stops at the first option the device does not report or at the last row. Starting from row 9,
// for example, at most options 0 to 3 fit, in rows 9 to 12.
void DevSetup::AddOptionRows(int firstRow)
{
    // The layout has rows up to 12: options that would lie further down are not shown.
    for (long n = 0; firstRow + n <= kLastRow; ++n)
    {
        char name[256] = {};
        if (!FWAudio_GetDeviceNthOption(device, n, name, 255))
            break;
        auto* menu = new NthOptionMenu(device, n);
        // Keeping the pointer before Place is sound because the loop condition has already ruled
        // out a row past the last, the case in which Place would delete the menu.
        optionMenus.push_back(menu);
        Place(menu, int(firstRow + n), name);
    }
}

void DevSetup::ShowHighRateLine(const std::string& text)
{
    SetText(kHighRateLine, text.c_str(), tab);
    text.empty() ? HidePane(kHighRateLine, tab) : ShowPane(kHighRateLine, tab);
}

void DevSetup::ShowHighRateMode()
{
    ShowHighRateLine(FWAudio_GetSMUXMode(device) != 0 ? "ADAT Type I" : "");
}

const char* DevSetup::BandwidthText() const
{
    return "Bandwidth not available. Please reduce the number of devices on the bus, reduce the sample rate, "
           "or disable some banks.";
}

void DevSetup::ShowBandwidthWarning()
{
    // Filled in by the capability call and used only to choose the wording. The USB text is the
    // same for all pages, while the other one comes from the virtual BandwidthText, so a page can
    // word it to suit its own rows.
    bool usb = false;
    if (FWAudio_GetDeviceIsAudioCapable(device, usb))
    {
        HidePane(kBandwidthWarning, tab);
        return;
    }
    SetText(
        kBandwidthWarning,
        usb ? "USB Bandwidth not available. Make sure that you are on a USB 2.0 Bus. Also, reduce the number "
              "of devices on the bus or disable optical banks."
            : BandwidthText(),
        tab);
    ShowPane(kBandwidthWarning, tab);
}

// Edits the caller's mask in place and asks the driver about a bank only if its bit is set. A
// bank-enable value other than 1 clears the bit.
void ValidateMk3OpticalBankSMUX(FWAudioDevice* device, unsigned long& mask, unsigned long bank, bool output,
                                unsigned long bit)
{
    if ((mask & bit) && FWAudio_GetBankEnable(device, bank, output) != 1)
        mask &= ~bit;
}

void SetupStreamControlsEnable(FWAudioDevice* device, DeviceTab* tab)
{
    // These starting values lie below the threshold, so the box stays disabled if the system fills
    // in none of them.
    SInt32 major = 10, minor = 5, bugFix = 0;
    Gestalt(gestaltSystemVersionMajor, &major);
    Gestalt(gestaltSystemVersionMinor, &minor);
    Gestalt(gestaltSystemVersionBugFix, &bugFix);
    // Compares the three parts in order of weight: 10.6.7 fails, while 10.6.8, 10.7.0 and 11.0
    // pass.
    const bool atLeast1068 =
        major > 10 || (major == 10 && minor > 6) || (major == 10 && minor == 6 && bugFix > 7);
    EnablePane(kStreamControlsBox, atLeast1068, tab);
    SetPaneValue(kStreamControlsBox, FWAudio_GetStreamControlsEnable(device) ? 1 : 0, tab);
    ListenTo(kStreamControlsBox, tab);
}

// ---- the older models

void DevSetup::init(FWAudioDevice* d, DeviceTab* t)
{
    InitCommon(d, t, FWAudio_CanSetDefaultStereoChannelProperty());
    // Uses Put instead of Place, so these two rows get their menus while their labels and
    // visibility stay as they are in the tab.
    auto opticalRows = [this]
    {
        Put(new OpticalSourceMenu(device), kRowPopupBase);
        Put(new OpticalDestinationMenu(device), kRowPopupBase + 2);
    };
    // Needed for rows 0 to 2 that a model leaves empty, since the loop after the switch starts
    // hiding at row 3.
    auto hideRow = [this](int row)
    {
        HidePane(PaneIDT(kRowLabelBase + 2 * row), tab);
        HidePane(PaneIDT(kRowPopupBase + 2 * row), tab);
    };
    switch (device->modelCode)
    {
    case 1: // Brisko, and Karvo (code 0) below
    default:
        opticalRows();
        Place(new MonitorInputsMenu(device), 2, "Monitor Input");
        break;
    case 2:
    case 3:
    case 4:
    case 7:
        opticalRows();
        Place(new PhonesAssignMenu(device), 2, "Phones Assign");
        break;
    case 5:
        Place(new PhonesAssignMenu(device), 0, "Phones Assign");
        Place(new MainOutsVolumeAssignMenu(device), 1, "Main Outs Volume");
        hideRow(2);
        break;
    case 6:
    case 8:
        Place(new PhonesAssignMenu(device), 0, "Phones Assign");
        hideRow(1);
        hideRow(2);
        break;
    }
    // Begins at 10206, the label of row 3. It has to run before AddOptionRows, which shows again
    // the rows it fills.
    for (PaneIDT id = kRowLabelBase + 6; id <= kRowPopupBase + 2 * kLastRow; ++id)
        HidePane(id, tab);
    for (PaneIDT id : {kDelayBox, kVideoNote, kVideoButton})
        HidePane(id, tab);
    AddOptionRows(3);
    ShowHighRateMode();
    ShowBandwidthWarning();
}

// ---- the newer models

void DevPexarmk3Setup::init(FWAudioDevice* d, DeviceTab* t)
{
    InitCommon(d, t, true);
    HideAllRows(false);
    Place(new PhonesAssignMenu(device), 0, "Phones Assign");
    Place(new GenericItemMenu(device, 0), 1, "Main Out Assign");
    Place(new GenericItemMenu(device, 1), 2, "Return Assign");
    AddOptionRows(3);
    ShowHighRateLine("");
    ShowBandwidthWarning();
}

const char* DevPexarmk3Setup::BandwidthText() const
{
    return "Bandwidth not available. Please reduce the number of devices on the bus or reduce the sample "
           "rate";
}

// Returns the first free row, which depends on the rate. With four banks below 176000 the banks
// take rows 1 to 4, the two assignments rows 5 and 6, and 7 is returned. At 176000 or more the
// assignments move up to rows 1 and 2 and 3 is returned.
int DevSetup::PlaceBankedRows(FWAudioDevice* d, DeviceTab* t, const std::vector<BankRow>& banks, long& rate)
{
    InitCommon(d, t, true);
    HideAllRows(false);
    rate = FWAudio_GetNominalSampleRate(device);
    Place(new PhonesAssignMenu(device), 0, "Phones Assign");
    int row = 1;
    if (rate < kHighRate)
        for (const BankRow& b : banks)
            Place(new BankMenu(device, b.bank, b.output), row++, b.label);
    Place(new GenericItemMenu(device, 0), row, "Main Out Assign");
    Place(new GenericItemMenu(device, 1), row + 1, "Return Assign");
    return row + 2;
}

void DevSetup::InitMk3(FWAudioDevice* d, DeviceTab* t, Mk3Family family)
{
    long rate = 0;
    int firstOptionRow = PlaceBankedRows(d, t,
                                         {{1, false, "Optical Input Bank A"},
                                          {1, true, "Optical Output Bank A"},
                                          {2, false, "Optical Input Bank B"},
                                          {2, true, "Optical Output Bank B"}},
                                         rate);
    // Reads the rate that PlaceBankedRows has just stored. The two extra rows are then 7 and 8,
    // which leaves rows 9 to 12 for options.
    if (family == Mk3Family::kBrisko && rate < kHighRate)
    {
        Place(new GenericItemMenu(device, 2), firstOptionRow, "Programmable Meters");
        Place(new SampleRateConvMenu(device), firstOptionRow + 1, "Sample Rate Convert");
        firstOptionRow += 2;
    }
    AddOptionRows(firstOptionRow);
    const bool karvo = family == Mk3Family::kKarvo;
    ShowHighRateLine(HighRateBankLine(device,
                                      {{kBankAIn, 1, false, "A In"},
                                       {kBankAOut, 1, true, "A Out"},
                                       {kBankBIn, 2, false, "B In"},
                                       {kBankBOut, 2, true, "B Out"}},
                                      karvo ? "" : "  ", karvo ? "," : ", "));
    ShowBandwidthWarning();
}

void DevMolvanmk3Setup::init(FWAudioDevice* d, DeviceTab* t)
{
    InitMk3(d, t, Mk3Family::kMolvan);
}

void DevKarvomk3Setup::init(FWAudioDevice* d, DeviceTab* t)
{
    InitMk3(d, t, Mk3Family::kKarvo);
}

void DevBriskomk3Setup::init(FWAudioDevice* d, DeviceTab* t)
{
    InitMk3(d, t, Mk3Family::kBrisko);
}

void DevSorvikSetup::init(FWAudioDevice* d, DeviceTab* t)
{
    long rate = 0;
    // With two banks the assignments end at row 4, or at row 2 from 176000 up. This page adds no
    // option rows, so the returned row is not needed.
    PlaceBankedRows(d, t, {{1, false, "Optical Input"}, {1, true, "Optical Output"}}, rate);
    ShowHighRateLine(
        HighRateBankLine(device, {{kBankAIn, 1, false, "In"}, {kBankAOut, 1, true, "Out"}}, "", ","));
    ShowBandwidthWarning();
}

void Zel3DevSetup::init(FWAudioDevice* d, DeviceTab* t)
{
    InitCommon(d, t, true);
    // The warning is hidden here too, because the video branch below returns before
    // ShowBandwidthWarning could set it.
    HideAllRows(true);
    if (FWAudio_GetVideoTaskType(device) == kVideoOwnsAudio)
    {
        EnablePane(kSampleRatePopup, false, tab);
        ShowPane(kVideoNote, tab);
        ShowPane(kVideoButton, tab);
        ListenTo(kVideoButton, tab);
        return;
    }
    // The popup belongs to the tab and outlives the page, so an earlier page may have left it
    // disabled by the branch above.
    EnablePane(kSampleRatePopup, true, tab);
    const long rate = FWAudio_GetNominalSampleRate(device);
    int firstOptionRow = 2;
    if (rate < kHighRate)
    {
        Place(new PhonesAssignMenu(device), 0, "Phones Assign");
        static const BankRow kBanks[] = {
            {0, false, "Analog Input"},  {0, true, "Analog Output"},   {1, false, "AES/EBU Input"},
            {1, true, "AES/EBU Output"}, {2, false, "ADAT Input"},     {2, true, "ADAT Output"},
            {3, false, "SDI Input"},     {3, true, "SDI/HDMI Output"},
        };
        // Audio-only mode drops the last two entries of kBanks, the SDI pair, so the order of that
        // table matters.
        const int bankRows = FWAudio_GetAudioOnlyMode(device) == 0 ? 8 : 6;
        for (int i = 0; i < bankRows; ++i)
            Place(new BankMenu(device, kBanks[i].bank, kBanks[i].output), i + 1, kBanks[i].label);
        // First row after the banks. With eight banks it is 9, so the delay menu takes row 10 and
        // options start at 11. With six it is 7 and options start at 9.
        const int g = bankRows + 1;
        Place(new SampleRateConvMenu(device), g, "Sample Rate Convert");
        Place(new AdditionalAudioDelayMenu(device), g + 1, "Additional Audio Delay");
        firstOptionRow = g + 2;
    }
    else
    {
        Place(new SampleRateConvMenu(device), 0, "Sample Rate Conv");
        Place(new AdditionalAudioDelayMenu(device), 1, "Additional Audio Delay");
    }
    AddOptionRows(firstOptionRow);
    SetPaneValue(kDelayBox, FWAudio_GetVardexDelayingDuringConversion(device) ? 1 : 0, tab);
    ShowPane(kDelayBox, tab);
    ListenTo(kDelayBox, tab);
    ShowHighRateMode();
    ShowBandwidthWarning();
}

// Gives back an unfilled page, so the caller still has to run init. Codes without a case, 0 to 8
// among them, get the base class, whose own switch tells the older models apart.
std::unique_ptr<DevSetup> MakeSetupPage(int32_t modelCode)
{
    switch (modelCode)
    {
    case 15:
        return std::make_unique<DevMolvanmk3Setup>();
    case 14:
        return std::make_unique<DevPexarmk3Setup>();
    case 17:
        return std::make_unique<DevSorvikSetup>();
    case 12:
    case 13:
        return std::make_unique<DevBriskomk3Setup>();
    case 10:
    case 11:
    case 18:
        return std::make_unique<DevKarvomk3Setup>();
    case 9:
    case 16:
        return std::make_unique<Zel3DevSetup>();
    default:
        return std::make_unique<DevSetup>();
    }
}
