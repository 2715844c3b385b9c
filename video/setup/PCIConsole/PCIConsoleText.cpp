// The PCI console's shared texts (see PCIConsoleText.h).
#include "PCIConsole/PCIConsoleText.h"

#include "XML/XMLSerializableUtils.h"

namespace Zorbine::PCIConsole
{
namespace
{
// Turns the card's packed format and rate word into a name for display, and fills placeholders in
// status texts. The lookup shifts the word down to a key and searches a small fixed table; the
// name found there is then the key for the localised string table. A miss travels on as null and
// ends as an empty string.
struct ConfigName
{
    unsigned long key; // (formatAndRate >> 8) & 0x7F
    char const* name;
};
constexpr ConfigName kConfigNames[] = {
    {0x30, "486i 29.97"},  {0x21, "576i 25"},       {0x02, "720p 23.976"},    {0x12, "720p 24"},
    {0x22, "720p 25"},     {0x32, "720p 29.97"},    {0x42, "720p 30"},        {0x52, "720p 50"},
    {0x62, "720p 59.94"},  {0x72, "720p 60"},       {0x03, "1080p 23.976"},   {0x13, "1080p 24"},
    {0x23, "1080p 25"},    {0x33, "1080p 29.97"},   {0x43, "1080p 30"},       {0x24, "1080i 25"},
    {0x34, "1080i 29.97"}, {0x44, "1080i 30"},      {0x05, "1080psf 23.976"}, {0x15, "1080psf 24"},
    {0x25, "1080psf 25"},  {0x35, "1080psf 29.97"}, {0x45, "1080psf 30"},
};
} // namespace

char const* ConfigStringKey(unsigned long formatAndRate)
{
    // For 0x3400 the key is 0x34, "1080i 29.97"; 0xB4FF gives the same name.
    const unsigned long key = (formatAndRate >> 8) & 0x7F;
    for (ConfigName const& n : kConfigNames)
        if (n.key == key)
            return n.name;
    return nullptr;
}

UString GetConfigString(unsigned long formatAndRate)
{
    char const* key = ConfigStringKey(formatAndRate);
    return key ? LookupString(key) : UString();
}

UString Substitute(UString text, UString pattern, UString with)
{
    const unsigned long at = text.find(pattern, 0);
    // An empty pattern leaves the text as it is, whatever find answers for it.
    if (at != UString::npos && !pattern.empty())
        text.replace(at, pattern.length(), with);
    return text;
}

} // namespace Zorbine::PCIConsole
