/*
 * Moves a device's view choices between memory and a Zorbine::Preference opened on that device's
 * domain. Each call opens its own preference object, so no state is shared between calls. Numbers
 * travel as signed longs and are narrowed when read, because a stored value may lie outside what
 * the console can show. The focused channel ids pass through unchecked here; the console fits them
 * to the device's channels afterwards.
 */
#include "console/ConsolePreferences.h"

#include "Prefs/Preference.h"

#include <algorithm>

namespace ConsolePreferences
{
char const* const kShowChannelTab = "ShowChannelTab";
char const* const kShowPage = "ShowPage";
char const* const kActiveInID = "ActiveInID";
char const* const kActiveIOID = "ActiveIOID";
char const* const kActiveIOIDIsOutput = "ActiveIOIDIsOutput";
char const* const kConsoleWindowWidth = "ConsoleWindowWidth";
char const* const kBandSelection = "BandSelection";

namespace
{
// Must match the highest eChannelTab (kOutputsTab), as kLastPage must match kReverbPage and
// kLastBand the seventh band button.
constexpr unsigned long kLastChannelTab = 2;
constexpr unsigned long kLastPage = 4;
constexpr long kLastBand = 6;

UString Key(char const* key)
{
    return UString(key, UString::kOneByteEncoding);
}

bool Get(Zorbine::Preference const& prefs, char const* key, long& value)
{
    return prefs.GetNumericProperty(Key(key), value);
}
} // namespace

void Read(UString const& domain, ConsoleViewChoices& choices)
{
    Zorbine::Preference prefs(domain);
    long value = 0;
    if (Get(prefs, kShowChannelTab, value))
        choices.channelTab = std::min(static_cast<unsigned long>(value), kLastChannelTab);
    if (Get(prefs, kShowPage, value))
        choices.page = std::min(static_cast<unsigned long>(value), kLastPage);
    if (Get(prefs, kActiveInID, value))
        choices.activeInputID = static_cast<unsigned long>(value);
    if (Get(prefs, kActiveIOID, value))
        choices.activeIOID = static_cast<unsigned long>(value);
    if (Get(prefs, kActiveIOIDIsOutput, value))
        choices.activeIOIsOutput = value != 0;
}

void Write(UString const& domain, ConsoleViewChoices const& choices)
{
    Zorbine::Preference prefs(domain);
    // Read does not load this key back, so a caller of Read keeps the strip count it passed in.
    prefs.SetNumericProperty(Key(kConsoleWindowWidth), long(choices.preferredStrips));
    prefs.SetNumericProperty(Key(kShowChannelTab), long(choices.channelTab));
    prefs.SetNumericProperty(Key(kShowPage), long(choices.page));
    prefs.SetNumericProperty(Key(kActiveInID), long(choices.activeInputID));
    prefs.SetNumericProperty(Key(kActiveIOID), long(choices.activeIOID));
    prefs.SetNumericProperty(Key(kActiveIOIDIsOutput), choices.activeIOIsOutput ? 1 : 0);
}

unsigned long ReadBandSelection(UString const& domain)
{
    Zorbine::Preference prefs(domain);
    long band = 0;
    if (!Get(prefs, kBandSelection, band))
        return 0;
    // Clamped while still signed, unlike the tab and page: -1 becomes 0 here, and 9 becomes 6.
    return static_cast<unsigned long>(std::clamp(band, 0L, kLastBand));
}

void WriteBandSelection(UString const& domain, unsigned long band)
{
    Zorbine::Preference prefs(domain);
    prefs.SetNumericProperty(Key(kBandSelection), long(band));
}
} // namespace ConsolePreferences
