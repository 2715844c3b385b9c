#pragma once
// The texts the PCI console's status panels and format menu share: the display name of a format
// and rate of the card, and the replacement of a placeholder in a status text.
#include "UString/UString.h"

namespace Zorbine::PCIConsole
{

// The key of a format (bits 8-11) and rate index (bits 12-14) in the string table ("1080i 29.97");
// null for a combination the card does not offer. Bit 15 and the low byte are ignored.
char const* ConfigStringKey(unsigned long formatAndRate);
// The localised display name of a format and rate; empty for a combination the card does not offer.
UString GetConfigString(unsigned long formatAndRate);
// The text with the FIRST occurrence of pattern replaced by with (the firmware window's
// Zorbine::Substitute replaces every occurrence); the text unchanged without one.
UString Substitute(UString text, UString pattern, UString with);

} // namespace Zorbine::PCIConsole
