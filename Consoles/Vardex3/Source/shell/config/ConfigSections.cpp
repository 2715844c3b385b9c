// The writer of a configuration's sections: walks a fixed list of addresses, asks the model for
// the value at each and writes what the model gives.
#include "config/ConfigManager.h"
#include "config/ConfigPages.h"

#include "model/Device.h"
#include "model/Value.h"

#include "UString/UString.h"

#include <algorithm>

namespace
{
// Containers of channels and mixes are named by their zero-based number, so the thirteenth input
// is found under "12".
UString SectionDecimal(uint32_t n)
{
    return NumToUString(static_cast<long>(n), kDecimalFormat);
}
} // namespace

// False both when the model has no routing value at this address and when it has one that stays
// out of configurations. SaveAll asks this for odd outputs only.
bool ConfigManager::RoutesEachOutput(uint32_t output) const
{
    Value* routing = GetValue(4, output, 0, ConfigPages::kOutputRoutingParam);
    return routing != nullptr && routing->GetConfigManagerOutputEnabled();
}

// True only when an item really went into the page; SavePage relies on that to tell a filled page
// from an empty one. The value supplies the whole item, so the key in the ConfigPages table plays
// no part in writing.
bool ConfigManager::SaveItem(uint32_t section, uint32_t a, uint32_t b, uint32_t param,
                             ContainerPtr const& page)
{
    if (fDevice == nullptr || page == nullptr)
        return false;
    Value* value = GetValue(section, a, b, param);
    // A missing value is normal: the address lists are the same for every model, and a model need
    // not have each setting.
    if (value == nullptr)
        return false;
    boost::shared_ptr<Zorbine::Item> item = value->GetConfigManagerOutput();
    if (item == nullptr)
        return false;
    page->AddItem(item);
    return true;
}

// A name is stored only when it differs from the default, so a channel that was never renamed has
// no name item in the configuration. Without a default to compare with, nothing is written either.
bool ConfigManager::SaveUStringItemIfNotDefault(uint32_t section, uint32_t a, uint32_t b, uint32_t param,
                                                uint32_t defaultParam, ContainerPtr const& page)
{
    if (fDevice == nullptr || page == nullptr)
        return false;
    Value* name = GetValue(section, a, b, param);
    Value* defaultName = GetValue(section, a, b, defaultParam);
    if (name == nullptr || defaultName == nullptr || name->GetString() == defaultName->GetString())
        return false;
    return SaveItem(section, a, b, param, page);
}

// Collects one page in two passes, names first and numbers after. The container's name is an
// argument of its own because the band table carries none.
ConfigManager::ContainerPtr ConfigManager::SavePage(ConfigPage const& page, UString const& pageName,
                                                    uint32_t section, uint32_t a, uint32_t b)
{
    ContainerPtr container = Zorbine::CreateContainer(pageName);
    bool wrote = false;
    // A page's name goes first, and only when it differs from the default name.
    for (ConfigPageKey const& key : page.keys)
    {
        if (key.text &&
            SaveUStringItemIfNotDefault(section, a, b, key.param, ConfigPages::kDefaultNameParam, container))
            wrote = true;
    }
    // Sorting a copy of the numbers leaves the shared table in its loading order. For the input
    // page the table's 5, 6, 7, 15 come out in that order although 8 stands between 6 and 7 there.
    std::vector<uint32_t> params;
    for (ConfigPageKey const& key : page.keys)
    {
        if (!key.text)
            params.push_back(key.param);
    }
    std::sort(params.begin(), params.end());
    for (uint32_t param : params)
    {
        if (SaveItem(section, a, b, param, container))
            wrote = true;
    }
    // A page without items comes back as a null pointer, which AddIfNotEmpty leaves out of its
    // parent.
    return wrote ? container : ContainerPtr();
}

ConfigManager::ContainerPtr ConfigManager::SaveInput(uint32_t section, uint32_t a, uint32_t b)
{
    return SavePage(ConfigPages::Input(), ConfigNames::kPageInput, section, a, b);
}

// Here a is the mix and b the input, unlike the channel pages, where b is the page number.
ConfigManager::ContainerPtr ConfigManager::SaveMixInput(uint32_t section, uint32_t a, uint32_t b)
{
    return SavePage(ConfigPages::MixInput(), ConfigNames::kPageMixInput, section, a, b);
}

ConfigManager::ContainerPtr ConfigManager::SaveEQ(uint32_t section, uint32_t a, uint32_t b)
{
    return SavePage(ConfigPages::EQ(), ConfigNames::kPageEQ, section, a, b);
}

// The name must belong to the page number in b; a mismatch would store one band's settings under
// another band.
ConfigManager::ContainerPtr ConfigManager::SaveEQBand(uint32_t section, uint32_t a, uint32_t b,
                                                      UString const& pageName)
{
    return SavePage(ConfigPages::EQBand(), pageName, section, a, b);
}

ConfigManager::ContainerPtr ConfigManager::SaveDynamics(uint32_t section, uint32_t a, uint32_t b)
{
    return SavePage(ConfigPages::Dynamics(), ConfigNames::kPageDynamics, section, a, b);
}

ConfigManager::ContainerPtr ConfigManager::SaveComp(uint32_t section, uint32_t a, uint32_t b)
{
    return SavePage(ConfigPages::Comp(), ConfigNames::kPageComp, section, a, b);
}

ConfigManager::ContainerPtr ConfigManager::SaveLeveler(uint32_t section, uint32_t a, uint32_t b)
{
    return SavePage(ConfigPages::Leveler(), ConfigNames::kPageLeveler, section, a, b);
}

ConfigManager::ContainerPtr ConfigManager::SaveRevSend(uint32_t section, uint32_t a, uint32_t b)
{
    return SavePage(ConfigPages::RevSend(), ConfigNames::kPageRevSend, section, a, b);
}

ConfigManager::ContainerPtr ConfigManager::SaveMix(uint32_t section, uint32_t a, uint32_t b)
{
    return SavePage(ConfigPages::Mix(), ConfigNames::kPageMix, section, a, b);
}

ConfigManager::ContainerPtr ConfigManager::SaveOutput(uint32_t section, uint32_t a, uint32_t b)
{
    return SavePage(ConfigPages::Output(), ConfigNames::kPageOutput, section, a, b);
}

ConfigManager::ContainerPtr ConfigManager::SaveHostInput(uint32_t section, uint32_t a, uint32_t b)
{
    return SavePage(ConfigPages::HostInput(), ConfigNames::kPageHostInput, section, a, b);
}

ConfigManager::ContainerPtr ConfigManager::SaveMaster(uint32_t section, uint32_t a, uint32_t b)
{
    return SavePage(ConfigPages::Master(), ConfigNames::kPageMaster, section, a, b);
}

ConfigManager::ContainerPtr ConfigManager::SaveRevAlgo(uint32_t section, uint32_t a, uint32_t b)
{
    return SavePage(ConfigPages::RevAlgo(), ConfigNames::kPageRevAlgo, section, a, b);
}

ConfigManager::ContainerPtr ConfigManager::SaveDevice(uint32_t section, uint32_t a, uint32_t b)
{
    return SavePage(ConfigPages::Device(), ConfigNames::kPageDevice, section, a, b);
}

// Fills the configuration from the model's current values. Nothing is removed from it first, and
// with no device or no configuration it returns without a word to the caller.
void ConfigManager::SaveAll(ContainerPtr const& config)
{
    if (fDevice == nullptr || config == nullptr)
        return;
    const uint32_t mixes = fDevice->GetNumMixBusses();
    const uint32_t inputs = fDevice->GetNumInputChannels();
    const uint32_t outputs = fDevice->GetNumOutputChannels();
    const uint32_t hostInputs = fDevice->GetNumHostInputs();

    config->AddDoubleItem(ConfigNames::kTimeStampV1, MakeTimeStamp());
    config->AddUStringItem(ConfigNames::kDeviceName, fDevice->GetDeviceName());
    config->AddUStringItem(ConfigNames::kDeviceUID, fDevice->GetDeviceUID());
    config->AddUStringItem(ConfigNames::kPlatform, fPlatform);
    // Items hold numbers as doubles, which keep whole numbers exact up to 2 to the power of 53.
    config->AddDoubleItem(ConfigNames::kChangelist, static_cast<double>(GetCurrentPerforceChangelist()));

    // The channel pages of an input or output: pages 1 to 12 after the channel page.
    auto channelPages = [this](ContainerPtr const& channel, uint32_t section, uint32_t n)
    {
        // Page 0 is left to the caller, because it is the input page in section 1 and the output
        // page in section 4; the pages after it have the same numbers in both.
        AddIfNotEmpty(channel, SaveEQ(section, n, 1));
        for (uint32_t band = 2; band <= 8; ++band)
            AddIfNotEmpty(channel, SaveEQBand(section, n, band, ConfigPages::EQBandName(band)));
        AddIfNotEmpty(channel, SaveDynamics(section, n, 9));
        AddIfNotEmpty(channel, SaveComp(section, n, 10));
        AddIfNotEmpty(channel, SaveLeveler(section, n, 11));
        AddIfNotEmpty(channel, SaveRevSend(section, n, 12));
    };

    ContainerPtr inputSection = config->AddContainerItem(ConfigNames::kInput);
    for (uint32_t n = 0; n < inputs; ++n)
    {
        // The numbered container is made before its pages, so a channel with nothing to save still
        // appears, empty.
        ContainerPtr channel = inputSection->AddContainerItem(SectionDecimal(n));
        AddIfNotEmpty(channel, SaveInput(1, n, 0));
        channelPages(channel, 1, n);
    }

    ContainerPtr busSection = config->AddContainerItem(ConfigNames::kBus);
    for (uint32_t m = 0; m < mixes; ++m)
    {
        ContainerPtr mix = busSection->AddContainerItem(SectionDecimal(m));
        ContainerPtr mixInputs = mix->AddContainerItem(ConfigNames::kInput);
        // Every mix has one container for each input: with 4 mixes and 20 inputs that makes 80.
        // Section 2 holds these crossings, section 3 the settings of the mix itself.
        for (uint32_t i = 0; i < inputs; ++i)
            AddIfNotEmpty(mixInputs->AddContainerItem(SectionDecimal(i)), SaveMixInput(2, m, i));
        AddIfNotEmpty(mix, SaveMix(3, m, 0));
        AddIfNotEmpty(mix, SaveRevSend(3, m, 1));
    }

    // Outputs pair as 0 and 1, 2 and 3, and so on; the even channel of each pair is written. A
    // model that routes every output on its own (its outputs have a routing value) has its odd
    // outputs written as well, or their routing would be lost.
    ContainerPtr outputSection = config->AddContainerItem(ConfigNames::kOutput);
    for (uint32_t n = 0; n < outputs; ++n)
    {
        // With four outputs, 0 and 2 are written whatever the model; 1 and 3 only if their own
        // routing value takes part.
        if (n % 2 != 0 && !RoutesEachOutput(n))
            continue;
        ContainerPtr channel = outputSection->AddContainerItem(SectionDecimal(n));
        AddIfNotEmpty(channel, SaveOutput(4, n, 0));
        channelPages(channel, 4, n);
        // Page 13 follows the shared channel pages and exists for outputs only.
        AddIfNotEmpty(channel, SaveMaster(4, n, 13));
    }

    ContainerPtr hostSection = config->AddContainerItem(ConfigNames::kHostInput);
    for (uint32_t n = 0; n < hostInputs; ++n)
        AddIfNotEmpty(hostSection->AddContainerItem(SectionDecimal(n)), SaveHostInput(8, n, 0));

    // These two pages occur once for the whole device, so they sit directly in the configuration
    // without a numbered container.
    AddIfNotEmpty(config, SaveRevAlgo(7, 0, 0));
    AddIfNotEmpty(config, SaveDevice(6, 0, 0));
}
