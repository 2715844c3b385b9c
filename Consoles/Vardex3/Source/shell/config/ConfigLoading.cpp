// Loading a configuration: every item the loader recognises goes to the model's value at its
// address, inside one device transaction and one undo step.
#include "config/ConfigManager.h"
#include "config/ConfigPages.h"

#include "model/Device.h"
#include "model/UndoListManager.h"
#include "model/Value.h"
#include "shell/CnslException.h"

#include "UString/UString.h"
#include "XML/XMLSerializableUtils.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
// Writes a mix number the way its container is named, so that LoadConfig can look the mix up by
// name.
UString Decimal(uint32_t n)
{
    return NumToUString(static_cast<long>(n), kDecimalFormat);
}

// No setting of any model comes near this (the largest are frequencies in hertz and the earlier
// faders' 32768): beyond it a single-precision number no longer holds every whole number, and
// the device links would have to bring it into their integer fields. A stored number of this
// size or more, or one that is not a number at all, is not applied.
constexpr double kBeyondAnySetting = 16777216.0; // 2^24

// Why a stored number cannot be applied, or nothing when it can.
const char* RefusedNumber(double x)
{
    // Tested first because a NaN compares false with everything and would pass the range test
    // below.
    if (!std::isfinite(x))
        return "is not a finite number";
    // The limit itself is refused, in both directions: 16777215 passes, 16777216 and -16777216 do
    // not.
    if (std::fabs(x) >= kBeyondAnySetting)
        return "is beyond what any setting takes";
    return nullptr;
}

// The number as the message shows it: whole numbers in full, others to a float's precision.
std::string NumberText(double x)
{
    char text[64];
    // The 1e15 bound keeps the full notation well inside the 64 characters; 1e300 written in full
    // would be cut off. So 20000000 shows as "20000000", while 0.5 and an infinity take the short
    // form.
    if (std::isfinite(x) && std::fabs(x) < 1e15 && x == std::trunc(x))
        std::snprintf(text, sizeof text, "%.0f", x);
    else
        std::snprintf(text, sizeof text, "%.9g", x);
    return text;
}

// At most this many items are listed in the message of one load; the rest are counted.
constexpr size_t kListedProblems = 12;

// A missing attribute counts the same as one with another value: both give false.
bool HasTrueAttribute(Zorbine::Item const& item, UString const& name)
{
    UString value;
    return item.FindAttribute(name, value) && value == ConfigNames::kAttValueTrue;
}

// Calls `end` when the scope is left, however it is left.
template <class End> class ScopeExit
{
public:
    // The callable runs in the destructor, so it also runs while an exception passes through. It
    // must not throw itself: a destructor is noexcept by default, and an exception leaving it
    // would end the program.
    explicit ScopeExit(End end) : fEnd(std::move(end)) {}
    ~ScopeExit() { fEnd(); }
    ScopeExit(ScopeExit const&) = delete;
    ScopeExit& operator=(ScopeExit const&) = delete;

private:
    End fEnd;
};

// Visits the children of `section` that are containers, with their names read as numbers.
template <class Visit> void ForEachNumberedChild(ConfigManager::ContainerPtr const& section, Visit visit)
{
    // The channel number comes from the child's name, not from its position: a first child named
    // "5" is visited as 5. Numbers may therefore have gaps, and GetValue later turns away input,
    // mix and output numbers the device does not have.
    for (unsigned long i = 0; i < section->GetNumItems(); ++i)
    {
        ConfigManager::ContainerPtr child = Zorbine::ContainerFromItem(section->GetNthItem(i));
        if (child != nullptr)
            visit(child, static_cast<uint32_t>(UStringToNum(child->GetName(), kDecimalFormat)));
    }
}
} // namespace

// Adds one line to fLoadProblems for the message at the end of the load. For section 2 with a = 1
// and b = 4 it reads: the quoted item name, "of" and the page name, "(mix 1, input 4)", then the
// reason. The closing full stop is added by TellLoadProblems.
void ConfigManager::NoteLoadProblem(uint32_t section, uint32_t a, uint32_t b, ContainerPtr const& page,
                                    Zorbine::Item const& item, std::string const& why)
{
    std::string where;
    switch (section)
    {
    case 1:
        where = "input " + std::to_string(a);
        break;
    case 2:
        where = "mix " + std::to_string(a) + ", input " + std::to_string(b);
        break;
    case 3:
        where = "mix " + std::to_string(a);
        break;
    case 4:
        where = "output " + std::to_string(a);
        break;
    case 8:
        where = "host input " + std::to_string(a);
        break;
    // The reverb and device pages, sections 7 and 6, have no channel to name, so the line carries
    // no place.
    default:
        break;
    }
    std::string line = "\"" + item.GetName().utf8_str() + "\"";
    if (page != nullptr)
        line += " of " + page->GetName().utf8_str();
    if (!where.empty())
        line += " (" + where + ")";
    fLoadProblems.push_back(line + " " + why);
}

// Brings one stored item to the model: translates its indexes, finds the value at that address,
// checks a number, then sets it. Returns true only when the value took the item. The indexes are
// copies, so a translation here does not affect the caller's next key.
bool ConfigManager::ApplyItem(boost::shared_ptr<Zorbine::Item> const& item, uint32_t section, uint32_t a,
                              uint32_t b, uint32_t param, ContainerPtr const& page)
{
    // The page has no item under this key; the value keeps its present setting and no problem is
    // noted.
    if (item == nullptr)
        return false;
    // An item marked this way counts its mix among the enabled ones only, so the index is checked
    // against that count before it is translated. With three mixes enabled, 2 is translated and 3
    // is dropped without a note.
    if (HasTrueAttribute(*item, ConfigNames::kAttEnabledMix))
    {
        if (a >= fDevice->GetNumEnabledMixBusses())
            return false;
        a = fDevice->GetMixFromEnabledMix(a);
    }
    if (HasTrueAttribute(*item, ConfigNames::kAttEnabledInput))
    {
        // The input channel is the first index of an input's own pages and the second of a
        // cross-point.
        uint32_t& input = section == 1 ? a : b;
        // The reference makes the translation below land in a or b itself, so the value lookup and
        // a problem line both use the device's own channel number.
        if (input >= fDevice->GetNumEnabledInputChannels())
            return false;
        input = fDevice->GetInputFromEnabledInput(input);
    }
    // Null when the address lies outside this device, as with a configuration stored from an
    // interface with more channels. Such items are passed over without a note.
    Value* value = GetValue(section, a, b, param);
    if (value == nullptr)
        return false;
    // Only numbers are checked; a text item goes straight on to the value.
    if (boost::shared_ptr<Zorbine::DoubleItem> number = Zorbine::DoubleFromItem(item))
    {
        if (const char* why = RefusedNumber(number->fValue))
        {
            NoteLoadProblem(section, a, b, page, *item,
                            NumberText(number->fValue) + " " + why + ": not applied");
            // Refused before the value is touched, so there is nothing to restore here.
            return false;
        }
    }
    // An interface that refuses a setting ends that setting only: the value goes back to what
    // it held, and the load goes on with the next item.
    const float before = value->GetHardwareValue();
    // Only the driver's CnslException is handled per item. Another exception leaves the whole
    // load, and the guards in LoadConfig then close the recording and the transaction.
    try
    {
        value->SetConfigManagerValue(item, fLoadAllParameters);
    }
    catch (CnslException const&)
    {
        // The value may already hold the new setting when the interface refuses it, so the old one
        // is put back and the views are told to show it again.
        value->SetHardwareValue(before, 0);
        value->BroadcastToViews();
        std::string stored;
        // A number is quoted in the message; for a text item the line gives just its name and the
        // refusal.
        if (boost::shared_ptr<Zorbine::DoubleItem> number = Zorbine::DoubleFromItem(item))
            stored = NumberText(number->fValue) + " ";
        NoteLoadProblem(section, a, b, page, *item, stored + "was refused by the interface: not applied");
        return false;
    }
    return true;
}

bool ConfigManager::LoadDoubleItem(uint32_t section, uint32_t a, uint32_t b, uint32_t param,
                                   ContainerPtr const& page, UString const& key)
{
    // The tests must come before the call: ApplyItem uses the page's item and fDevice without
    // checking the device pointer itself.
    return page != nullptr && fDevice != nullptr &&
           ApplyItem(page->GetDoubleItem(key), section, a, b, param, page);
}

bool ConfigManager::LoadUStringItem(uint32_t section, uint32_t a, uint32_t b, uint32_t param,
                                    ContainerPtr const& page, UString const& key)
{
    return page != nullptr && fDevice != nullptr &&
           ApplyItem(page->GetUStringItem(key), section, a, b, param, page);
}

// Loads one page by walking its key table: the keys share the address (section, a, b) and differ
// in param. The results of the single loads are ignored, so a missing or refused setting does not
// keep the later keys from loading. An absent page changes nothing.
void ConfigManager::ParsePage(ContainerPtr const& parent, ConfigPage const& page, UString const& pageName,
                              uint32_t section, uint32_t a, uint32_t b)
{
    if (parent == nullptr)
        return;
    ContainerPtr container = parent->GetContainerItem(pageName);
    if (container == nullptr)
        return;
    for (ConfigPageKey const& key : page.keys)
    {
        // The table says how a setting is stored, which decides whether it is looked up as a text
        // or as a number.
        if (key.text)
            LoadUStringItem(section, a, b, key.param, container, *key.key);
        else
            LoadDoubleItem(section, a, b, key.param, container, *key.key);
    }
}

// Like the wrappers below, this ties a key table to its page name. The caller chooses the address;
// b tells apart the pages of one channel, and LoadConfig holds the numbering.
void ConfigManager::ParseInput(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b)
{
    ParsePage(parent, ConfigPages::Input(), ConfigNames::kPageInput, section, a, b);
}

void ConfigManager::ParseEQ(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b)
{
    ParsePage(parent, ConfigPages::EQ(), ConfigNames::kPageEQ, section, a, b);
}

// The page name is a parameter because the bands share one key table but are stored under
// different names.
void ConfigManager::ParseEQBand(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b,
                                UString const& pageName)
{
    ParsePage(parent, ConfigPages::EQBand(), pageName, section, a, b);
}

void ConfigManager::ParseDynamics(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b)
{
    ParsePage(parent, ConfigPages::Dynamics(), ConfigNames::kPageDynamics, section, a, b);
}

void ConfigManager::ParseComp(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b)
{
    ParsePage(parent, ConfigPages::Comp(), ConfigNames::kPageComp, section, a, b);
}

void ConfigManager::ParseLeveler(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b)
{
    ParsePage(parent, ConfigPages::Leveler(), ConfigNames::kPageLeveler, section, a, b);
}

void ConfigManager::ParseRevSend(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b)
{
    ParsePage(parent, ConfigPages::RevSend(), ConfigNames::kPageRevSend, section, a, b);
}

void ConfigManager::ParseMixInput(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b)
{
    ParsePage(parent, ConfigPages::MixInput(), ConfigNames::kPageMixInput, section, a, b);
}

void ConfigManager::ParseMix(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b)
{
    ParsePage(parent, ConfigPages::Mix(), ConfigNames::kPageMix, section, a, b);
}

void ConfigManager::ParseOutput(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b)
{
    ParsePage(parent, ConfigPages::Output(), ConfigNames::kPageOutput, section, a, b);
}

void ConfigManager::ParseMaster(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b)
{
    ParsePage(parent, ConfigPages::Master(), ConfigNames::kPageMaster, section, a, b);
}

void ConfigManager::ParseHostInput(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b)
{
    ParsePage(parent, ConfigPages::HostInput(), ConfigNames::kPageHostInput, section, a, b);
}

void ConfigManager::ParseRevAlgo(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b)
{
    ParsePage(parent, ConfigPages::RevAlgo(), ConfigNames::kPageRevAlgo, section, a, b);
}

void ConfigManager::ParseDevice(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b)
{
    ParsePage(parent, ConfigPages::Device(), ConfigNames::kPageDevice, section, a, b);
}

// Loads a mix from two sections of the model: its cross-points go to section 2, with the mix as a
// and the input as b, and its own pages to section 3. There the mix page is b = 0 and the reverb
// send b = 1, unlike the 12 used for a channel's send.
void ConfigManager::ParseEntireMix(ContainerPtr const& mix, uint32_t m)
{
    if (mix == nullptr)
        return;
    if (ContainerPtr inputs = mix->GetContainerItem(ConfigNames::kInput))
    {
        ForEachNumberedChild(inputs, [this, m](ContainerPtr const& child, uint32_t i)
                             { ParseMixInput(child, 2, m, i); });
    }
    ParseMix(mix, 3, m, 0);
    ParseRevSend(mix, 3, m, 1);
}

void ConfigManager::LoadConfig(ContainerPtr const& config)
{
    if (fDevice == nullptr || config == nullptr)
        return;
    // The count and the name are read once up front; the name serves both the undo step and the
    // problem message.
    const unsigned long count = config->GetNumItems();
    const UString name = config->GetUStringItemValue(ConfigNames::kConfigName);

    // The transaction and the undo recording are closed however the load ends; only a load that
    // ran through asks the link to commit.
    fLoadProblems.clear();
    fDevice->BeginTransaction(true);
    // Made after BeginTransaction, so a transaction that failed to begin is not ended. It is
    // destroyed when the function is left, which keeps the transaction open through
    // BroadcastToHardware below.
    ScopeExit endTransaction([this] { fDevice->EndTransaction(); });
    if (fUndoListManager != nullptr)
    {
        // The step is named by the looked-up text and the configuration's name in single quotes: a
        // configuration called Live adds 'Live' after a space.
        UString stepName = Zorbine::LookupString("LoadConfiguration");
        stepName.append(UString(" '", UString::kOneByteEncoding));
        stepName.append(name);
        stepName.append(UString("'", UString::kOneByteEncoding));
        fUndoListManager->BeginRecording(stepName);
    }
    {
        // The inner block exists for this guard: the undo step is closed at its end, before the
        // hardware broadcast.
        ScopeExit endRecording(
            [this]
            {
                if (fUndoListManager != nullptr)
                    fUndoListManager->EndRecording();
            });

        // The pages that inputs (section 1) and outputs (section 4) have in common, with their
        // fixed b numbers: 1 for EQ, 2 to 8 for its bands, 9 dynamics, 10 compressor, 11 leveler,
        // 12 reverb send. Number 0 is left to the input or output page and 13 to the master page.
        // GetValue finds values by these numbers, so changing one here alone would address other
        // values.
        auto channelPages = [this](ContainerPtr const& channel, uint32_t section, uint32_t n)
        {
            ParseEQ(channel, section, n, 1);
            for (uint32_t band = 2; band <= 8; ++band)
                ParseEQBand(channel, section, n, band, ConfigPages::EQBandName(band));
            ParseDynamics(channel, section, n, 9);
            ParseComp(channel, section, n, 10);
            ParseLeveler(channel, section, n, 11);
            ParseRevSend(channel, section, n, 12);
        };
        for (unsigned long i = 0; i < count; ++i)
        {
            ContainerPtr section = Zorbine::ContainerFromItem(config->GetNthItem(i));
            // Plain items of the configuration, such as its name, are not sections.
            if (section == nullptr)
                continue;
            UString const& sectionName = section->GetName();
            if (sectionName == ConfigNames::kInput)
            {
                ForEachNumberedChild(section,
                                     [&](ContainerPtr const& channel, uint32_t n)
                                     {
                                         ParseInput(channel, 1, n, 0);
                                         channelPages(channel, 1, n);
                                     });
            }
            else if (sectionName == ConfigNames::kBus)
            {
                // Mixes are found by name, 0 up to the number of children less one.
                const unsigned long mixes = section->GetNumItems();
                // Unlike the numbered children of the other sections, mixes must be named without
                // gaps to be found: of three children named 0, 1 and 5, the loop asks for 0, 1 and
                // 2 and loads the first two.
                for (unsigned long m = 0; m < mixes; ++m)
                {
                    if (ContainerPtr mix = section->GetContainerItem(Decimal(static_cast<uint32_t>(m))))
                        ParseEntireMix(mix, static_cast<uint32_t>(m));
                }
            }
            else if (sectionName == ConfigNames::kOutput)
            {
                ForEachNumberedChild(section,
                                     [&](ContainerPtr const& channel, uint32_t n)
                                     {
                                         ParseOutput(channel, 4, n, 0);
                                         channelPages(channel, 4, n);
                                         // Outputs alone have this page, under the number after
                                         // the shared ones.
                                         ParseMaster(channel, 4, n, 13);
                                     });
            }
            else if (sectionName == ConfigNames::kHostInput)
            {
                ForEachNumberedChild(section, [this](ContainerPtr const& channel, uint32_t n)
                                     { ParseHostInput(channel, 8, n, 0); });
            }
        }
        // These two pages lie directly in the configuration, not under a numbered channel, so they
        // are looked up once after the loop. They are still inside the recording and belong to the
        // same undo step.
        ParseRevAlgo(config, 7, 0, 0);
        ParseDevice(config, 6, 0, 0);
    }
    // Reached only when nothing was thrown above; settings refused one by one do not prevent it.
    fDevice->BroadcastToHardware();
    TellLoadProblems(name);
}

// Gathers the noted problems into a single message, so that a load with many refusals raises one
// notice. Shows nothing when the list is empty.
void ConfigManager::TellLoadProblems(UString const& configName)
{
    if (fLoadProblems.empty())
        return;
    std::string text = "Some settings of the configuration \"" + configName.utf8_str() +
                       "\" were not loaded; every other setting was.";
    for (size_t i = 0; i < fLoadProblems.size() && i < kListedProblems; ++i)
        text += "\n" + fLoadProblems[i] + ".";
    // With 14 problems, 12 are listed and the last line reads "And 2 more."
    if (fLoadProblems.size() > kListedProblems)
        text += "\nAnd " + std::to_string(fLoadProblems.size() - kListedProblems) + " more.";
    // The text already holds what is needed, so the list is emptied before Tell hands control to
    // the notice or the alert.
    fLoadProblems.clear();
    Tell(UString(text, UString::kUTF8Encoding));
}
