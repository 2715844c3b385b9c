#pragma once
// The effects console's view choices kept per device (the preference domain is the device's
// unique id): the tabs, the focused channels and the strip count, read when a console is made and
// written when it goes, and the EQ band selection, written at every change.
#include "UString/UString.h"

// What the console restores; each field keeps its value when its key is absent.
struct ConsoleViewChoices
{
    unsigned long channelTab = 1; // MIXES
    unsigned long page = 0;       // CHANNEL
    unsigned long activeInputID = 0;
    unsigned long activeIOID = 0;
    bool activeIOIsOutput = false;
    unsigned long preferredStrips = 6;
};

namespace ConsolePreferences
{
extern char const* const kShowChannelTab;
extern char const* const kShowPage;
extern char const* const kActiveInID;
extern char const* const kActiveIOID;
extern char const* const kActiveIOIDIsOutput;
extern char const* const kConsoleWindowWidth;
extern char const* const kBandSelection;

// The tab and page are clamped to 2 and 4 (a stored number read unsigned, so -1 is the largest);
// any non-zero "ActiveIOIDIsOutput" is true. The strip count is the window manager's to read.
void Read(UString const& domain, ConsoleViewChoices& choices);
// Every field, the strip count as "ConsoleWindowWidth" and the direction as 0 or 1.
void Write(UString const& domain, ConsoleViewChoices const& choices);
// 0 when absent; clamped to 0..6.
unsigned long ReadBandSelection(UString const& domain);
void WriteBandSelection(UString const& domain, unsigned long band);
} // namespace ConsolePreferences
