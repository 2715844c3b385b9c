#pragma once
// The format codes of the FireWire interfaces' console and their display names.
//
// An HD code is raster (bits 8-11: 0x200 720p, 0x300 1080p, 0x400 1080i, 0x500 1080psf) | rate id
// (bits 12-14, 0x1000 a step: 23.976, 24, 25, 29.97, 30, 50, 59.94, 60) | the 24-frame flag (bit 15,
// playback only: the computer sends 23.976 or 24 frames and the interface adds pulldown). An SD
// code is 0 (480i 29.97) or 0x100 (576i 25). The HD codes fall into three families by the SD
// picture they convert to: NTSC (480i), PAL (576i) or none.
#include "UString/UString.h"

#include <vector>

namespace Zorbine
{
class DynamicMenu;
}

enum HDFamily : int
{
    kNoHDFamily = 0, // a code of none of the three
    kNTSCFamily = 1,
    kPALFamily = 2,
    kNoSDFamily = 3
};

// The family of raster | rate (bit 15 is ignored).
HDFamily HDFamilyOf(unsigned long code);

// The display key of an HD code, chosen by (code >> 8) & 0x7F; "" for any other value.
char const* HDConfigKey(unsigned long code);
// The localised name of an HD code; empty for a code without a name.
UString GetHDConfigString(unsigned long code);
// "480i 29.97" when bits 8-14 are 0, "576i 25" when they are 1, else "".
char const* SDConfigKey(unsigned long code);
UString GetSDConfigString(unsigned long code);

// An item with the text GetHDConfigString(code) and the value code.
void AppendHDConfigItem(Zorbine::DynamicMenu* menu, unsigned long code);
void AppendSDConfigItem(Zorbine::DynamicMenu* menu, unsigned long code);

// A list of codes where kFormatSeparator stands for a separator.
constexpr unsigned long kFormatSeparator = 0xFFFFFFFF;
void AppendHDConfigItems(Zorbine::DynamicMenu* menu, std::vector<unsigned long> const& codes);

// The item lists of the HD format menus (kFormatSeparator for the separators).
// An HD input: the 720p 23.976 and 24 entries only when the input is not an HD component input.
std::vector<unsigned long> HDInputFormatList(bool componentInput);
// The up-conversion targets of an SD input (NTSC or PAL), the same for NTSC or PAL playback.
std::vector<unsigned long> SDNTSCUpConvertList();
std::vector<unsigned long> SDPALUpConvertList();
// The HD playback list for playback configuration offset p (2 PAL, 3 NTSC, 4 720p, 5 1080), the
// configuration's frame rate r and rate id i.
std::vector<unsigned long> HDPlaybackFormatList(unsigned long p, double r, unsigned long i);
