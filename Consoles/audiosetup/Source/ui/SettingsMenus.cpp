/*
 * Fills menus with the choices a device offers for one setting and writes the picked one back to
 * the device. Apart from the fixed main-outs list, a constructor queries the driver until it has
 * no more choices, an item cannot be made or the listing limit is reached. The number stored with
 * an item is the link to the later selection: it is the driver's own value, an index the driver
 * understands, or a position in a vector the menu keeps. Menus derived from CheckFirstMenu move
 * the mark and then write through Apply; the last three menus write to the device before they move
 * the mark.
 */
#include "ui/SettingsMenus.h"

#include <string>

bool DeviceSettingsMenu::AddChoice(const char* text, long value, bool current)
{
    const unsigned short item = CreateMenuItem(PascalText(text).Get(), value);
    // An item number of 0 means that no item was made, so there is nothing to check.
    if (item && current)
        Check(item);
    return item != 0;
}

bool DeviceSettingsMenu::AddChoice(tessaly::UString& text, long value, bool current)
{
    const unsigned short item = CreateMenuItem(text, value);
    if (item && current)
        Check(item);
    return item != 0;
}

void CheckFirstMenu::SelectMenuItem(unsigned short item)
{
    // An item without a value is ignored: the mark stays where it is and the device is not
    // written.
    if (!HasItemValue(item))
        return;
    Check(item);
    Apply(GetItemValue(item));
}

// ---- menus over a numbered list of texts

SampleRateMenu::SampleRateMenu(FWAudioDevice* device) : CheckFirstMenu(device)
{
    const long nominal = FWAudio_GetNominalSampleRate(device);
    for (long i = 0; i < kMaxChoices; ++i)
    {
        const long rate = FWAudio_GetNthAvailableSampleRate(device, i);
        // The rate itself is the item's value, so Apply needs no lookup. With a nominal rate of
        // 48000, the listing 44100, 48000, 0 makes two items, checks the second and stops at the
        // 0.
        if (rate == 0 || !AddChoice(std::to_string(rate).c_str(), rate, rate == nominal))
            break;
    }
}

void SampleRateMenu::Apply(long value)
{
    FWAudio_SetSampleRate(fDevice, value);
}

ClockSourceMenu::ClockSourceMenu(FWAudioDevice* device) : CheckFirstMenu(device)
{
    const long current = FWAudio_GetWordSource(device);
    for (long i = 0; i < kMaxChoices; ++i)
    {
        const long source = FWAudio_GetNthWordSource(device, i);
        if (source == 0)
            break;
        CFStringRef name = nullptr;
        FWAudio_GetWordSourceName(device, source, &name);
        tessaly::UString text;
        text.Adopt(name);
        // The item stores the index i, while the check mark is decided by comparing the driver's
        // source numbers.
        if (!AddChoice(text, i, source == current))
            break;
    }
}

void ClockSourceMenu::Apply(long value)
{
    // Turns the stored index back into a source number by asking the driver again, so the index
    // must still name the source it named when the menu was built.
    FWAudio_SetWordSource(fDevice, FWAudio_GetNthWordSource(fDevice, value));
}

// Serves both directions: input is passed to each driver call here and kept in fInput, so that
// Apply writes the same side that was listed.
OpticalSourceMenu::OpticalSourceMenu(FWAudioDevice* device, bool input)
    : CheckFirstMenu(device), fInput(input)
{
    const long current = FWAudio_GetDeviceOpticalDataSource(device, input);
    char text[256];
    // The last byte is zeroed before the text is used, so a name that fills the whole buffer still
    // ends inside it. The other menus with a local text buffer do the same.
    for (long i = 0;
         i < kMaxChoices && FWAudio_GetDeviceNthOpticalDataSource(device, input, i, text, sizeof text); ++i)
        if (text[sizeof text - 1] = 0; !AddChoice(text, i, i == current))
            break;
}

void OpticalSourceMenu::Apply(long value)
{
    FWAudio_SetDeviceOpticalDataSource(fDevice, fInput, value);
}

BankMenu::BankMenu(FWAudioDevice* device, unsigned long bank, bool output)
    : CheckFirstMenu(device), fBank(bank), fOutput(output)
{
    // The setting is compared as a long with the index i, which is also the item's value; Apply
    // casts it back to unsigned long.
    const long current = long(FWAudio_GetBankEnable(device, bank, output));
    char text[64];
    for (long i = 0; i < kMaxChoices && FWAudio_GetBankNthInfo(device, bank, output, text, sizeof text, i);
         ++i)
        if (text[sizeof text - 1] = 0; !AddChoice(text, i, i == current))
            break;
}

void BankMenu::Apply(long value)
{
    FWAudio_SetBankEnable(fDevice, fBank, fOutput, static_cast<unsigned long>(value));
}

NthOptionMenu::NthOptionMenu(FWAudioDevice* device, long option) : CheckFirstMenu(device), fOption(option)
{
    const long current = FWAudio_GetDeviceOption(device, option);
    char text[64];
    for (long i = 0; i < kMaxChoices && FWAudio_GetDeviceOptionNthValue(device, option, i, text, sizeof text);
         ++i)
        if (text[sizeof text - 1] = 0; !AddChoice(text, i, i == current))
            break;
}

void NthOptionMenu::Apply(long value)
{
    FWAudio_SetDeviceOption(fDevice, fOption, value);
}

SampleRateConvMenu::SampleRateConvMenu(FWAudioDevice* device) : CheckFirstMenu(device)
{
    const long current = FWAudio_GetCurrentSRCSetting(device);
    char text[64];
    for (int i = 0; i < kMaxChoices && FWAudio_GetSRCInfo(device, i, text, sizeof text); ++i)
        if (text[sizeof text - 1] = 0; !AddChoice(text, i, i == current))
            break;
}

void SampleRateConvMenu::Apply(long value)
{
    FWAudio_SetSRC(fDevice, int(value));
}

AdditionalAudioDelayMenu::AdditionalAudioDelayMenu(FWAudioDevice* device) : CheckFirstMenu(device)
{
    const long current = FWAudio_GetCurrentAddAudioDelaySetting(device);
    char text[64];
    for (int i = 0; i < kMaxChoices && FWAudio_GetAddAudioDelayInfo(device, i, text, sizeof text); ++i)
        if (text[sizeof text - 1] = 0; !AddChoice(text, i, i == current))
            break;
}

void AdditionalAudioDelayMenu::Apply(long value)
{
    FWAudio_SetAddAudioDelay(fDevice, int(value));
}

// Lists choices whose driver values need not match their indexes, and which may have gaps between
// them.
GenericItemMenu::GenericItemMenu(FWAudioDevice* device, long item)
    : CheckFirstMenu(device), fGenericItem(item)
{
    const long current = FWAudio_GetCurrentGenericItemSetting(device, item);
    char text[64];
    for (int i = 0; i < kMaxChoices; ++i)
    {
        int value = 0;
        const int status = FWAudio_GetGenericItemInfo(device, item, i, text, sizeof text, value);
        // Status 10 ends the list and 11 marks a usable choice; any other status skips just this
        // index. Statuses 11, 9, 11, 10 therefore make two items, from indexes 0 and 2.
        if (status == 10)
            break;
        if (status != 11)
            continue; // a choice not offered
        text[sizeof text - 1] = 0;
        // The item carries the value the driver returned, not i, because that value is what Apply
        // sends back and what the current setting is compared with.
        if (!AddChoice(text, value, value == current))
            break;
    }
}

void GenericItemMenu::Apply(long value)
{
    FWAudio_SetGenericItem(fDevice, fGenericItem, int(value));
}

DefaultInputMenu::DefaultInputMenu(FWAudioDevice* device, bool input) : CheckFirstMenu(device), fInput(input)
{
    const long channels = input ? FWAudio_GetNumActiveInputs(device) : FWAudio_GetNumActiveOutputs(device);
    const long current = FWAudio_GetDefaultStereoChannels(device, input);
    // Channels count from 1 and go in pairs named by their first channel: 8 channels give c = 1,
    // 3, 5, 7. The bound of 2 * kMaxChoices allows for the step of 2, so at most 256 pairs are
    // listed.
    for (long c = 1; c <= channels && c < 2 * kMaxChoices; c += 2)
    {
        tessaly::UString text;
        if (input)
            FWAudio_GetStereoInputDescription(device, c, text);
        else
            FWAudio_GetStereoOutputDescription(device, c, text);
        if (!AddChoice(text, c, c == current))
            break;
    }
}

void DefaultInputMenu::Apply(long value)
{
    FWAudio_SetDefaultStereoChannels(fDevice, fInput, value);
}

// ---- menus that apply first

MainOutsVolumeAssignMenu::MainOutsVolumeAssignMenu(FWAudioDevice* device) : DeviceSettingsMenu(device)
{
    // The order matters: a text's index is the assignment value written to the device.
    static const char* const kTexts[] = {"Main Outs", "5.1 (Analog 1-6)", "7.1 (Analog 1-8)", "S/PDIF Out"};
    for (long value = 0; value < 4; ++value)
        CreateMenuItem(PascalText(kTexts[value]).Get(), value);
    // An assignment outside the four choices checks nothing.
    const long current = FWAudio_GetMainOutsVolumeAssign(device);
    // Items count from 1 and values from 0, so assignment 2 checks item 3.
    if (current >= 0 && current < 4)
        Check(static_cast<unsigned short>(current + 1));
}

void MainOutsVolumeAssignMenu::SelectMenuItem(unsigned short item)
{
    const long value = GetItemValue(item);
    // The value is used only after HasItemValue has confirmed the item and the range check has
    // limited it to 0 to 3.
    if (!HasItemValue(item) || value < 0 || value >= 4)
        return;
    FWAudio_SetMainOutsVolumeAssign(fDevice, value);
    Check(item);
}

PhonesAssignMenu::PhonesAssignMenu(FWAudioDevice* device) : DeviceSettingsMenu(device)
{
    const long current = FWAudio_GetPhonesAssign(device);
    PhonesAssignInfo info;
    for (long i = 0; i < kMaxChoices && FWAudio_GetNthPhonesAssignInfo(device, i, info); ++i)
    {
        // Taken before the push, so it is the index of the entry about to be added. Driver values
        // 7 and 9 become positions 0 and 1, and choosing the second item sends 9.
        const long position = long(fAssignments.size());
        fAssignments.push_back(static_cast<unsigned long>(info.value));
        if (!AddChoice(info.name, position, info.value == current))
            break;
    }
}

void PhonesAssignMenu::SelectMenuItem(unsigned short item)
{
    const long position = GetItemValue(item);
    // The range check must come before the vector is indexed with the item's value.
    if (!HasItemValue(item) || position < 0 || position >= long(fAssignments.size()))
        return;
    FWAudio_SetPhonesAssign(fDevice, long(fAssignments[size_t(position)]));
    Check(item);
}

// The entries of fChoices and the values of the selectable items run in step. "None" must be added
// first, because SelectMenuItem treats value 0 as switching monitoring off.
MonitorInputsMenu::MonitorInputsMenu(FWAudioDevice* device) : DeviceSettingsMenu(device)
{
    const long inputs = FWAudio_GetNumActiveInputs(device);
    // The zeros make "None" the current choice if the call below leaves the variables untouched.
    long left = 0, right = 0, on = 0;
    FWAudio_GetDeviceMonitorInputs(device, &left, &right, &on);
    auto add = [this](tessaly::UString& text, InputMenuItem choice, bool current)
    {
        const long position = long(fChoices.size());
        fChoices.push_back(choice);
        return AddChoice(text, position, current);
    };
    tessaly::UString none("None");
    if (!add(none, {0, 0}, !on))
        return;
    AddDivider();
    for (long c = 1; c <= inputs && c < 2 * kMaxChoices; c += 2)
    {
        if (!FWAudio_IsInputMonitorable(device, c))
            continue;
        tessaly::UString text;
        FWAudio_GetStereoInputDescription(device, c, text);
        // A pair is stored as two neighbouring channels, such as {3, 4}. It is current only when
        // monitoring is on and both sides match, so a routing such as 2 and 5 checks no item.
        if (!add(text, {c, c + 1}, on && left == c && right == c + 1))
            return;
    }
    AddDivider();
    for (long i = 1; i <= inputs && i <= kMaxChoices; ++i)
    {
        if (!FWAudio_IsInputMonitorable(device, i))
            continue;
        tessaly::UString name, id;
        FWAudio_GetInputDescription(device, i, name);
        FWAudio_GetBankInputRelativeIDString(device, i, id);
        tessaly::UString text((name.UTF8() + " " + id.UTF8()).c_str());
        // A single channel feeds both sides, so channel 3 is stored as {3, 3} and cannot be
        // confused with the pair {3, 4}.
        if (!add(text, {i, i}, on && left == i && right == i))
            return;
    }
}

void MonitorInputsMenu::AddDivider()
{
    // The negative value is how SelectMenuItem recognises a divider. At least one choice must
    // exist already, since -0 would equal the value of "None". With "None" alone the divider gets
    // -1; after four more pairs the next gets -5.
    CreateMenuItem(PascalText("-").Get(), -long(fChoices.size()));
}

void MonitorInputsMenu::SelectMenuItem(unsigned short item)
{
    if (!HasItemValue(item))
        return;
    const long value = GetItemValue(item);
    if (value < 0)
        return; // a divider
    if (value != 0 && value < long(fChoices.size()))
        FWAudio_SetDeviceMonitorInputs(fDevice, fChoices[size_t(value)].left, fChoices[size_t(value)].right,
                                       true);
    else
    {
        // "None" reads the current channels and passes them back with monitoring off, so the
        // setter receives the existing pair instead of zeros.
        long left = 0, right = 0, on = 0;
        FWAudio_GetDeviceMonitorInputs(fDevice, &left, &right, &on);
        FWAudio_SetDeviceMonitorInputs(fDevice, left, right, false);
    }
    Check(item);
}
