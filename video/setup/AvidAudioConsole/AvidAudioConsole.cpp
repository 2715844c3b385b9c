// The Zel4's audio setup for Avid's editing applications (see AvidAudioConsole.h).
#include "AvidAudioConsole/AvidAudioConsole.h"

#include "CoreAudio/AudioHardware.h"
#include "UI/DrawingContext.h"
#include "UI/TextLayout.h"
#include "XML/XMLSerializableUtils.h"
#include "firewire/FireWireVideoConfig.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "setup/ImageNames.h"

#include <string>
#include <vector>

namespace Zorbine
{
namespace
{
UString AvidU8(char const* text)
{
    return UString(text, UString::kUTF8Encoding);
}

UString AvidL(char const* key)
{
    return LookupString(AvidU8(key));
}

// Two blanks before a menu's title.
UString AvidMenuTitle(char const* key)
{
    UString title = AvidU8("  ");
    title.append(AvidL(key));
    return title;
}

// The sound system's CF string property of a device (the caller releases it); null when unread.
CFStringRef AvidCopyDeviceString(AudioDeviceID device, AudioDevicePropertyID property)
{
    CFStringRef value = nullptr;
    UInt32 size = sizeof value;
    // A size other than that of one pointer counts as unread, so callers see either a string they
    // own or null.
    if (AudioDeviceGetProperty(device, 0, false, property, &size, &value) != 0 || size != sizeof value)
        return nullptr;
    return value;
}

constexpr unsigned long kAvidDeviceOffline = 0x10000000;
constexpr unsigned long kAvidInUseMarkWritten = 0x40000000;
constexpr unsigned long kAvidBankNone = AvidPlugIn::FireWireAudioSettings::kNone;
constexpr unsigned long kAvidChoiceAwaitsHost = AvidPlugIn::FireWireAudioSettings::kStateCommitted;
} // namespace

// The numbers are the bank settings' own values and serve as menu item values too. Input and
// output differ only for 3, where the output name also mentions HDMI. Other values give an
// unlocalized "Unknown".
UString BankToString(unsigned long bank, bool input)
{
    switch (bank)
    {
    case 0:
        return AvidL("Bank-Analog");
    case 1:
        return AvidL("Bank-AES/EBU");
    case 2:
        return AvidL("Bank-ADAT");
    case 3:
        return AvidL(input ? "Bank-SDI" : "Bank-SDI/HDMI");
    default:
        return AvidU8("Unknown");
    }
}

// Finds the first device whose name contains the given name and, when a UID is given, whose UID is
// its partner. On failure deviceID keeps its old value, so the result must be tested before it is
// used.
bool FindAudioDevice(CFStringRef name, CFStringRef uid, unsigned long& deviceID)
{
    if (!name)
        return false;
    UInt32 size = 0;
    if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) != 0 || size == 0)
        return false;
    // The size comes in bytes: 12 bytes of 4-byte identifiers make three devices.
    std::vector<AudioDeviceID> devices(size / sizeof(AudioDeviceID));
    size = static_cast<UInt32>(devices.size() * sizeof(AudioDeviceID));
    if (devices.empty() ||
        AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, devices.data()) != 0)
        return false;
    // Devices can disappear between the two calls. The second one reports the bytes it really
    // wrote, and the entries beyond them are cut off.
    devices.resize(std::min<size_t>(devices.size(), size / sizeof(AudioDeviceID)));
    const UString wantedUID = uid ? CFToUString(uid) : UString();
    for (AudioDeviceID device : devices)
    {
        CFStringRef deviceName = AvidCopyDeviceString(device, kAudioDevicePropertyDeviceNameCFString);
        if (!deviceName)
            continue;
        // A match anywhere in the name is enough, so a device name with extra text around the
        // wanted one is accepted.
        const bool named = CFStringFind(deviceName, name, 0).location != kCFNotFound;
        CFRelease(deviceName);
        if (!named)
            continue;
        if (uid)
        {
            CFStringRef deviceUID = AvidCopyDeviceString(device, kAudioDevicePropertyDeviceUID);
            // The UIDs are compared as partners and not for equality. A device whose UID cannot be
            // read does not match when one was asked for.
            const bool same =
                deviceUID && LionAVSyncAudioDevice::IsPartnerUID(CFToUString(deviceUID), wantedUID);
            if (deviceUID)
                CFRelease(deviceUID);
            if (!same)
                continue;
        }
        deviceID = device;
        return true;
    }
    return false;
}

// ---- label

AvidFireWireAudioConsole::LabelView::LabelView(View* parent, UString const& text, float x, float y)
    : fText(text)
{
    PlaceInView(parent, x, y);
    // The font is set before the width is measured, so that the label is as wide as its text in
    // that font.
    SetupFont(kFontBoldCondensedLocalizable, 14, RGBAColor{0, 0, 0, 0.85f});
    SetDimensions(StringWidth(fText), 20);
    ShowHide(true);
}

void AvidFireWireAudioConsole::LabelView::DoDraw(DrawingContext& context)
{
    context.DrawString(fText, GetLocalRect(), kTextAlignLeft);
}

// ---- bank menu

AvidFireWireAudioConsole::BankMenu::BankMenu(View* parent, UString const& title, float x, float y,
                                             VideoConfig* config, FireWireVideoConfig* fw,
                                             AvidPlugIn::FireWireAudioSettings& settings, int bank,
                                             bool input)
    : PagePopupMenuView(parent, title, x, y, 120), fFW(fw), fSettings(settings), fBank(bank), fInput(input)
{
    // Listed as analog, SDI, AES/EBU and ADAT. The order differs from the numbers, so items must
    // be found by value and not by position.
    for (unsigned long value : {0ul, 3ul, 1ul, 2ul})
        AppendItem(BankToString(value, input), value);
    // Only the second bank can be switched off; the first has no such item.
    if (bank == 2)
        AppendItem(AvidL("None"), kAvidBankNone);
    if (config)
        BeginListening(config);
    // Called directly to load the first state, so opening the menu and later changes take the same
    // path.
    ConfigChanged();
    CalculateDimensions();
    ShowHide(true);
}

AvidFireWireAudioConsole::BankMenu::~BankMenu()
{
    EndListening();
}

// Shows the stored setting. The second menu also disables the source that the first bank uses:
// with bank 1 on 3, its SDI item cannot be picked. It works only while the unit reports two audio
// banks.
void AvidFireWireAudioConsole::BankMenu::ConfigChanged()
{
    unsigned long value = fSettings.GetBankSetting(fBank, fInput);
    if (fBank == 2)
    {
        const unsigned long first = fSettings.GetBankSetting(1, fInput);
        for (unsigned long v : {0ul, 3ul, 1ul, 2ul})
            EnableItemByValue(v, first != v);
        const bool twoBanks = fFW && fFW->GetAvidAudioBanksCount() == 2;
        Enable(twoBanks);
        // Changes what is displayed and not the stored setting, which shows again once two banks
        // are reported.
        if (!twoBanks)
            value = kAvidBankNone;
    }
    SetCurrentItemByValue(value);
    Inval();
}

void AvidFireWireAudioConsole::BankMenu::ItemSelected(DynamicMenu* menu, unsigned short item,
                                                      unsigned long value)
{
    if (menu != this)
        return;
    const int other = fBank == 1 ? 2 : 1;
    // One source cannot feed both banks. If bank 2 is on ADAT and the user picks ADAT for bank 1,
    // bank 2 is set to none.
    if (fSettings.GetBankSetting(other, fInput) == value)
        fSettings.SetBankSetting(other, fInput, kAvidBankNone);
    fSettings.SetBankSetting(fBank, fInput, value);
    // Committed after both banks are set, so one commit carries the choice together with the bank
    // it displaced.
    fSettings.CommitBankSettings();
    PagePopupMenuView::ItemSelected(menu, item, value);
}

// ---- phones menu

AvidFireWireAudioConsole::PhonesMenu::PhonesMenu(View* parent, float x, float y, VideoConfig* config,
                                                 FireWireVideoConfig* fw,
                                                 AvidPlugIn::FireWireAudioSettings& settings,
                                                 Zel4AudioAPI* api)
    : PagePopupMenuView(parent, AvidMenuTitle("Phones Assign"), x, y, 140), Zel4AudioAPI::Listener(api),
      fFW(fw), fSettings(settings), fAPI(api)
{
    if (config)
        BeginListening(config);
    // Fills the menu before its dimensions are calculated. While a bank choice is pending it adds
    // nothing, and a later change notification fills it.
    Setup();
    CalculateDimensions();
    ShowHide(true);
}

AvidFireWireAudioConsole::PhonesMenu::~PhonesMenu()
{
    EndListening();
}

// True between the commit of a bank choice and its being taken up. Without a FireWire
// configuration there is nothing to wait for.
bool AvidFireWireAudioConsole::PhonesMenu::ChoiceAwaitsHost()
{
    return fFW && fFW->GetAvidAudioBankState() == kAvidChoiceAwaitsHost;
}

// Rebuilds the list of output pairs from the current bank settings, then selects the pair the unit
// reports. Both kinds of change notification lead here, because the banks and the phones
// assignment are changed through different interfaces.
void AvidFireWireAudioConsole::PhonesMenu::Setup()
{
    // The user's bank choice is not applied yet: the driver's pairs would be those of the old banks.
    if (ChoiceAwaitsHost())
        return;
    Clear();
    for (int bank = 1; bank <= 2; ++bank)
    {
        const unsigned long setting = fSettings.GetBankSetting(bank, false);
        // A bank that is off adds no pairs. The numbering below depends on the bank itself and so
        // does not shift.
        if (setting == kAvidBankNone)
            continue;
        for (unsigned long pair = 0; pair < 4; ++pair)
        {
            // Bank 1 covers channels 1 to 8 and bank 2 covers 9 to 16: the second pair of bank 2
            // has pair = 1, so 8 + 2 + 1 = 11 and the text begins "11 - 12".
            const unsigned long first = 8 * (bank - 1) + 2 * pair + 1;
            UString text = AvidU8((std::to_string(first) + " - " + std::to_string(first + 1) + " (").c_str());
            text.append(BankToString(setting, false));
            text.append(AvidU8(")"));
            // The value follows the source and not the bank: ADAT is 2, so its second pair is 4 *
            // 2 + 1 + 1 = 10 in either bank. The four sources give 1 to 16 without overlap.
            AppendItem(text, 4 * setting + pair + 1);
        }
    }
    // Comes after the items are added, as Clear has removed the earlier ones. Without the audio
    // interface the list is shown with no pair selected here.
    if (fAPI)
        SetCurrentItemByValue(fAPI->GetPhonesAssign());
    Inval();
}

void AvidFireWireAudioConsole::PhonesMenu::ConfigChanged()
{
    Setup();
}

void AvidFireWireAudioConsole::PhonesMenu::AudioConfigChanged()
{
    Setup();
}

void AvidFireWireAudioConsole::PhonesMenu::DoClick(Point const& p, unsigned long modifiers, bool doubleClick)
{
    // The menu stays closed during the wait, as its items still describe the old banks and a pick
    // could assign the wrong pair.
    if (ChoiceAwaitsHost())
        return;
    PagePopupMenuView::DoClick(p, modifiers, doubleClick);
}

void AvidFireWireAudioConsole::PhonesMenu::ItemSelected(DynamicMenu* menu, unsigned short item,
                                                        unsigned long value)
{
    if (menu != this)
        return;
    if (fAPI)
        fAPI->SetPhonesAssign(value);
    PagePopupMenuView::ItemSelected(menu, item, value);
}

// ---- option menu

AvidFireWireAudioConsole::OptionMenu::OptionMenu(View* parent, UString const& title, float x, float y,
                                                 VideoConfig* config, Zel4AudioAPI::OptionIndex option,
                                                 Zel4AudioAPI* api)
    : PagePopupMenuView(parent, title, x, y, 140), Zel4AudioAPI::Listener(api), fOption(option), fAPI(api)
{
    if (config)
        BeginListening(config);
    Setup();
    CalculateDimensions();
    ShowHide(true);
}

AvidFireWireAudioConsole::OptionMenu::~OptionMenu()
{
    EndListening();
}

// Brings the menu in line with the option's value names and current value. It runs on each
// configuration notice, so it rebuilds and redraws only where something differs.
void AvidFireWireAudioConsole::OptionMenu::Setup()
{
    if (!fAPI)
        return;
    std::vector<UString> names;
    UString name;
    // The number of values is not known beforehand; the loop ends when the interface reports no
    // name for n.
    for (unsigned long n = 0; fAPI->GetOptionNthValue(fOption, n, name); ++n)
        names.push_back(name);
    // Item values are one more than option values, so option 0 is item value 1 and 0 is left to
    // mean no value.
    const unsigned long current = fAPI->GetOption(fOption) + 1;
    bool rebuilt = GetNumItems() != names.size();
    // The names are compared as well as the count, since a list can change its texts and keep its
    // length. Items count from 1 and the vector from 0.
    for (unsigned short i = 1; !rebuilt && i <= names.size(); ++i)
        rebuilt = GetItemStr(i) != names[i - 1];
    if (rebuilt)
    {
        Clear();
        for (size_t j = 0; j < names.size(); ++j)
            AppendItem(names[j], j + 1);
    }
    // A rebuilt menu has lost its selection, and a new one may have none yet, so both cases select
    // again even if the value is unchanged.
    if (rebuilt || GetCurrentItem() <= 0 || GetCurrentValue() != current)
    {
        SetCurrentItemByValue(current);
        Inval();
    }
}

void AvidFireWireAudioConsole::OptionMenu::ConfigChanged()
{
    Setup();
}

void AvidFireWireAudioConsole::OptionMenu::AudioConfigChanged()
{
    Setup();
}

void AvidFireWireAudioConsole::OptionMenu::ItemSelected(DynamicMenu* menu, unsigned short item,
                                                        unsigned long value)
{
    if (menu != this)
        return;
    // Undoes the shift made in Setup: item value 3 sets option value 2. Zero is kept out because 0
    // - 1 would wrap to the largest unsigned long.
    if (fAPI && value != 0)
        fAPI->SetOption(fOption, value - 1);
    PagePopupMenuView::ItemSelected(menu, item, value);
}

// ---- the console

AvidFireWireAudioConsole::AvidFireWireAudioConsole(View* parent, VideoConfigPtr config)
    : fConfig(std::move(config)), fFW(fConfig ? fConfig->GetFireWireVideoConfig(false) : nullptr),
      fSettings(fFW, nullptr)
{
    if (fConfig)
        BeginListening(fConfig.get());
    // The interface's own audio device: the one whose UID carries the unit's GUID, so that each
    // Zel4 gets its own options even with several connected.
    unsigned long id = 0;
    CFStringRef uid = nullptr;
    if (fConfig)
    {
        const UString partner = LionAVSyncAudioDevice::PartnerUID(fConfig->GetService());
        if (!partner.empty())
            uid = UStringToCF(partner);
    }
    // Without a UID there is no search by name alone, which could pick another unit. fAPI then
    // stays empty, the option menus get no items and the phones menu cannot assign. It must be set
    // before the menus are made, because they receive the raw pointer.
    if (uid && FindAudioDevice(CFSTR("Orvo Zel4"), uid, id))
        fAPI = std::make_unique<Zel4AudioAPIMac>(id);
    if (uid)
        CFRelease(uid);

    PngImage const* background = LoadImageNamed("FireWireAudioBackground");
    PlaceInView(parent, 0, 0);
    // The fixed size stands in when the image cannot be loaded, so the controls placed below still
    // have room.
    SetDimensions(background ? ImageWidth(background) : 401, background ? ImageHeight(background) : 331);
    ShowHide(true);

    // The menus hold these pointers without owning them, along with a reference to fSettings. The
    // console must therefore keep all three alive until its subviews are destroyed.
    VideoConfig* listened = fConfig.get();
    Zel4AudioAPI* api = fAPI.get();
    Append(new LabelView(this, AvidL("Inputs"), 30, 71));
    Append(new BankMenu(this, AvidMenuTitle("Bank 1"), 100, 55, listened, fFW, fSettings, 1, true));
    Append(new BankMenu(this, AvidMenuTitle("Bank 2"), 240, 55, listened, fFW, fSettings, 2, true));
    Append(new LabelView(this, AvidL("Outputs"), 30, 121));
    Append(new BankMenu(this, AvidMenuTitle("Bank 1"), 100, 105, listened, fFW, fSettings, 1, false));
    Append(new BankMenu(this, AvidMenuTitle("Bank 2"), 240, 105, listened, fFW, fSettings, 2, false));
    Append(new PhonesMenu(this, 50, 175, listened, fFW, fSettings, api));
    Append(new OptionMenu(this, AvidMenuTitle("Programmable Meters"), 220, 175, listened,
                          Zel4AudioAPI::kModelOption0, api));
    Append(new OptionMenu(this, AvidMenuTitle("Sample Rate Convert"), 220, 220, listened,
                          Zel4AudioAPI::kSampleRateConversion, api));
    Append(new OptionMenu(this, AvidMenuTitle("Additional Audio Delay"), 50, 220, listened,
                          Zel4AudioAPI::kAdditionalAudioDelay, api));
    Append(
        new OptionMenu(this, AvidMenuTitle("Word Out"), 50, 264, listened, Zel4AudioAPI::kModelOption1, api));
}

AvidFireWireAudioConsole::~AvidFireWireAudioConsole()
{
    // Listening ends first, so that no notice reaches a console that is being taken apart.
    EndListening();
    // The menus listen to the options interface: they go before it.
    DestroySubViews();
    fAPI.reset();
}

void AvidFireWireAudioConsole::StatusChanged(unsigned long status)
{
    // The status is a set of bits and one call can carry both, so they are tested separately. This
    // flag is set here and not cleared when a later status lacks the bit.
    if (status & kAvidDeviceOffline)
        fDeviceRemoved = true;
    // The bit says that the mark was written, not what it holds, so the mark is read back: still
    // in use gives false, released gives true.
    if ((status & kAvidInUseMarkWritten) && fFW)
        fCloseNow = !fFW->GetInUseByAvid();
}

// Empty because the menus listen to the configuration themselves and update their own contents.
void AvidFireWireAudioConsole::ConfigChanged() {}

void AvidFireWireAudioConsole::DoDraw(DrawingContext& context)
{
    DrawImageIfAny(context, LoadImageNamed("FireWireAudioBackground"), Point{0, 0});
}

// Gives null for a device without a FireWire configuration, so callers must expect that no console
// is made. The check also means that consoles made here start with fFW set.
Console* MakeAvidAudioConsole(View* root, VideoConfigPtr const& config)
{
    if (!root || !config || !config->GetFireWireVideoConfig(false))
        return nullptr;
    return new AvidFireWireAudioConsole(root, config);
}

} // namespace Zorbine
