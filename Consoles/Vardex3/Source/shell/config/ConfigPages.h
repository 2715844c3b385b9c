#pragma once
// The pages of a configuration: each page container's name and its (parameter number, key) pairs
// in the order they are loaded. The writer writes the same pairs, the name first where a page
// has one, then the rest by ascending parameter number.
#include "UString/UString.h"

#include <cstdint>
#include <vector>

struct ConfigPageKey
{
    uint32_t param;
    UString const* key;
    bool text; // a TEXT item (a name); every other key is a DBLE item
};

struct ConfigPage
{
    UString const* name;
    std::vector<ConfigPageKey> keys;
};

namespace ConfigPages
{
// The name of a page with a name: its parameter number, and the number of the default name it is
// compared with before it is written.
constexpr uint32_t kNameParam = 8, kDefaultNameParam = 9;
// The output page's routing value ("OutputBusAssign").
constexpr uint32_t kOutputRoutingParam = 9;

ConfigPage const& Input();
ConfigPage const& EQ();
// The seven band pages differ only in their names (high-pass, low, low-mid, mid, high-mid, high,
// low-pass: pages 2 to 8).
ConfigPage const& EQBand();
UString const& EQBandName(uint32_t page);
ConfigPage const& Dynamics();
ConfigPage const& Comp();
ConfigPage const& Leveler();
ConfigPage const& RevSend();
ConfigPage const& MixInput();
ConfigPage const& Mix();
ConfigPage const& Output();
ConfigPage const& Master();
ConfigPage const& HostInput();
ConfigPage const& RevAlgo();
ConfigPage const& Device();
} // namespace ConfigPages
