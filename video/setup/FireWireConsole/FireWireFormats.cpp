// The format codes of the FireWire interfaces' console (see FireWireFormats.h).
#include "FireWireConsole/FireWireFormats.h"

#include "UI/DynamicMenu.h"
#include "XML/XMLSerializableUtils.h"

#include <cmath>

namespace
{
UString Key(char const* key)
{
    return UString(key, UString::kUTF8Encoding);
}

// The tolerance absorbs rounded rates: 23.98 is 0.004 from 23.976 and matches. The nominal rates
// stay apart, since 24 is 0.024 away and 30 is 0.03 from 29.97. A value between two rates, such as
// 23.99, matches both, so the order of the tests decides.
bool Near(double a, double b)
{
    return std::fabs(a - b) <= 0.02;
}
} // namespace

HDFamily HDFamilyOf(unsigned long code)
{
    // The mask also drops the low byte. 0xB400 becomes 0x3400 and lands in the NTSC family, while
    // 0x400, interlaced at 23.976, is in no case and gives kNoHDFamily.
    switch (code & 0x7F00)
    {
    case 0x200:
    case 0x300:
    case 0x500:
    case 0x3200:
    case 0x3300:
    case 0x3400:
    case 0x3500:
    case 0x6200:
        return kNTSCFamily;
    case 0x2200:
    case 0x2300:
    case 0x2400:
    case 0x2500:
    case 0x5200:
        return kPALFamily;
    case 0x1200:
    case 0x1300:
    case 0x1500:
    case 0x4200:
    case 0x4300:
    case 0x4400:
    case 0x4500:
    case 0x7200:
        return kNoSDFamily;
    default:
        return kNoHDFamily;
    }
}

char const* HDConfigKey(unsigned long code)
{
    // The cases are the code's second byte in decimal: 0x3400 gives 0x34, which is 52. Bit 15 is
    // masked off, so 0xB400 gets the same name as 0x3400.
    switch ((code >> 8) & 0x7F)
    {
    case 2:
        return "720p 23.976";
    case 3:
        return "1080p 23.976";
    case 5:
        return "1080psf 23.976";
    case 18:
        return "720p 24";
    case 19:
        return "1080p 24";
    case 21:
        return "1080psf 24";
    case 34:
        return "720p 25";
    case 35:
        return "1080p 25";
    case 36:
        return "1080i 25";
    case 37:
        return "1080psf 25";
    case 50:
        return "720p 29.97";
    case 51:
        return "1080p 29.97";
    case 52:
        return "1080i 29.97";
    case 53:
        return "1080psf 29.97";
    case 66:
        return "720p 30";
    case 67:
        return "1080p 30";
    case 68:
        return "1080i 30";
    case 69:
        return "1080psf 30";
    case 82:
        return "720p 50";
    case 98:
        return "720p 59.94";
    case 114:
        return "720p 60";
    default:
        return "";
    }
}

UString GetHDConfigString(unsigned long code)
{
    char const* key = HDConfigKey(code);
    // A code without a name skips the lookup, so the string table is not asked for an empty key.
    return *key ? Zorbine::LookupString(Key(key)) : UString();
}

char const* SDConfigKey(unsigned long code)
{
    switch ((code >> 8) & 0x7F)
    {
    case 0:
        return "480i 29.97";
    case 1:
        return "576i 25";
    default:
        return "";
    }
}

UString GetSDConfigString(unsigned long code)
{
    char const* key = SDConfigKey(code);
    return *key ? Zorbine::LookupString(Key(key)) : UString();
}

void AppendHDConfigItem(Zorbine::DynamicMenu* menu, unsigned long code)
{
    menu->AppendItem(GetHDConfigString(code), code);
}

void AppendSDConfigItem(Zorbine::DynamicMenu* menu, unsigned long code)
{
    menu->AppendItem(GetSDConfigString(code), code);
}

void AppendHDConfigItems(Zorbine::DynamicMenu* menu, std::vector<unsigned long> const& codes)
{
    // The separator must be tested before the code is used as a format: 0xFFFFFFFF would give key
    // number 127, which has no name, and add a blank item.
    for (unsigned long code : codes)
        if (code == kFormatSeparator)
            menu->AppendSeparator();
        else
            AppendHDConfigItem(menu, code);
}

std::vector<unsigned long> HDInputFormatList(bool componentInput)
{
    constexpr unsigned long S = kFormatSeparator;
    std::vector<unsigned long> list;
    if (!componentInput)
        list = {0x200, 0x1200};
    // Inserting at the end keeps the two slow 720p entries in front, so the first group runs in
    // rising rate order up to its separator.
    list.insert(list.end(),
                {0x2200, 0x3200, 0x4200, 0x5200, 0x6200, 0x7200, S,     0x300,  0x1300, 0x2300, 0x3300,
                 0x4300, S,      0x2400, 0x3400, 0x4400, S,      0x500, 0x1500, 0x2500, 0x3500, 0x4500});
    return list;
}

std::vector<unsigned long> SDNTSCUpConvertList()
{
    constexpr unsigned long S = kFormatSeparator;
    return {0x200, 0x3200, 0x6200, S, 0x300, 0x3300, S, 0x3400, S, 0x500, 0x3500};
}

std::vector<unsigned long> SDPALUpConvertList()
{
    constexpr unsigned long S = kFormatSeparator;
    return {0x2200, 0x5200, S, 0x2300, 0x2400, 0x2500};
}

std::vector<unsigned long> HDPlaybackFormatList(unsigned long p, double r, unsigned long i)
{
    switch (p)
    {
    case 3:
        // 0x8200 is 0x8000 | 0x200: 23.976 frames with the 24-frame flag set. At any other rate
        // the NTSC list is used, where no entry has the flag.
        if (Near(r, 23.976))
            return {0x8200, 0x8300, 0x8500};
        return SDNTSCUpConvertList();
    case 2:
        return SDPALUpConvertList();
    case 4:
        // 0xE200 is the flag 0x8000 with 720p 59.94 (0x6200). The 24 frame list below does the
        // same with 720p 60.
        if (Near(r, 23.976))
            return {0x200, 0xE200};
        if (Near(r, 24))
            return {0x1200, 0xF200};
        return {i | 0x200};
    case 5:
        if (Near(r, 23.976))
            return {0x300, 0x500, 0xB400};
        if (Near(r, 24))
            return {0x1300, 0x1500, 0xC400};
        // Interlaced is offered from 25 frames up: i = 0x2000 gives 0x2300, 0x2500 and 0x2400. For
        // i = 0 or 0x1000 the interlaced codes 0x400 and 0x1400 have no name in HDConfigKey.
        if (i > 0x1000)
            return {i | 0x300, i | 0x500, i | 0x400};
        return {i | 0x300, i | 0x500};
    default:
        return {};
    }
}
