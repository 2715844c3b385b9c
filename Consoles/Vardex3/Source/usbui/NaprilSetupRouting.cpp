/*
 * Translates between host-input routing numbers and the source and tap pairs behind them, using
 * one table of bands per model. Splitting and joining scan the same table, so a number that splits
 * joins back to itself. The source numbers in the bands have to agree with the values the source
 * menus offer, since a menu choice is what gets joined. The free functions near the end work on
 * the first model's table only.
 */
#include "usbui/NaprilSetupRouting.h"

#include "usbui/USBRoutingMenus.h"

#include "UString/UString.h"

#include <string>
#include <utility>

HostInputRouting::HostInputRouting(std::vector<Band> bands, int defaultNumber,
                                   std::vector<int> preEffectsSources)
    : fBands(std::move(bands)), fDefault(defaultNumber), fPreEffects(std::move(preEffectsSources))
{
}

bool HostInputRouting::Split(int routing, int& source, int& tap) const
{
    for (Band const& b : fBands)
    {
        // On the first model 7 falls in band {6, 4, 2, 1}, which gives source 2 + (7 - 6) = 3 at
        // tap 1.
        if (routing >= b.first && routing < b.first + b.count)
        {
            source = b.firstSource + (routing - b.first);
            // The mix marker stays inside the table; callers get 0, a value the tap menu has.
            tap = b.tap == kMixTap ? 0 : b.tap;
            return true;
        }
    }
    return false;
}

int HostInputRouting::Join(int source, int tap) const
{
    // Without this test a tap out of range would fall through to the post-compressor search below
    // and not yield the default.
    if (tap < 0 || tap > 2)
        return fDefault;
    auto find = [&](int wanted) -> Band const*
    {
        for (Band const& b : fBands)
            if (source >= b.firstSource && source < b.firstSource + b.count &&
                (b.tap == wanted || b.tap == kMixTap))
                return &b;
        return nullptr;
    };
    // On the first model source 31 at tap 0 has no band, so the second search takes {30, 6, 30, 2}
    // and gives 31; at tap 1 the first search gives 24 + (31 - 30) = 25.
    Band const* band = find(tap);
    if (band == nullptr)
        band = find(2);
    return band != nullptr ? band->first + (source - band->firstSource) : fDefault;
}

bool HostInputRouting::IsMix(int source) const
{
    for (Band const& b : fBands)
        if (b.tap == kMixTap && source >= b.firstSource && source < b.firstSource + b.count)
            return true;
    return false;
}

bool HostInputRouting::HasPreEffects(int source) const
{
    // Both ends of a pair are inclusive, and the bound on i + 1 keeps an unpaired last entry from
    // being read.
    for (size_t i = 0; i + 1 < fPreEffects.size(); i += 2)
        if (source >= fPreEffects[i] && source <= fPreEffects[i + 1])
            return true;
    return false;
}

void HostInputRouting::MaybeEnablePreEffects(USBPrePostEffectsRoutingMenu* menu, int source) const
{
    if (menu != nullptr)
        menu->EnableItem(USBPrePostEffectsRoutingMenu::kPreEffects,
                         HasPreEffects(source) ? kMenuItemOffered : kMenuItemWithheld);
}

// The table is built on the first call and lives until the program ends, so a pane can keep the
// reference.
HostInputRouting const& HostInputRouting::First()
{
    // Inputs at three taps, five stereo mixes, outputs after EQ or compressor only, focus.
    static const HostInputRouting routing({{2, 4, 2, 0},
                                           {6, 4, 2, 1},
                                           {10, 4, 2, 2},
                                           {14, 10, 14, kMixTap},
                                           {24, 6, 30, 1},
                                           {30, 6, 30, 2},
                                           {256, 2, 256, 0},
                                           {258, 2, 256, 1},
                                           {260, 2, 256, 2}},
                                          2, {2, 5});
    return routing;
}

// Source and routing numbers overlap here without being equal: number 41 is source 41 at tap 2,
// while source 41 at tap 0 is number 29.
HostInputRouting const& HostInputRouting::Second()
{
    // Inputs, outputs and focus at three taps, four stereo mixes.
    static const HostInputRouting routing({{8, 4, 8, 0},
                                           {12, 4, 8, 1},
                                           {16, 4, 8, 2},
                                           {20, 8, 20, kMixTap},
                                           {28, 6, 40, 0},
                                           {34, 6, 40, 1},
                                           {40, 6, 40, 2},
                                           {256, 2, 256, 0},
                                           {258, 2, 256, 1},
                                           {260, 2, 256, 2}},
                                          8, {8, 11, 40, 45, 256, 257});
    return routing;
}

namespace NaprilSetup
{
void ConvertBusOrderToBusAndPrePost(int routing, int& source, int& tap)
{
    // The result of Split is dropped, so for a number outside the table source and tap keep what
    // the caller put there; set them beforehand.
    HostInputRouting::First().Split(routing, source, tap);
}

int ConvertBusAndPrePostToBusOrder(int source, int tap)
{
    return HostInputRouting::First().Join(source, tap);
}

bool IsBusAMix(int source)
{
    return HostInputRouting::First().IsMix(source);
}

bool BusItemHasPreEffectsOption(int source)
{
    return HostInputRouting::First().HasPreEffects(source);
}

void MaybeEnablePreEffects(USBPrePostEffectsRoutingMenu* menu, int source)
{
    HostInputRouting::First().MaybeEnablePreEffects(menu, source);
}
} // namespace NaprilSetup

UString ConvertDriverVersionToUString(unsigned long word)
{
    // A word of 0x01020304 gives "1.2"; the low 16 bits are not shown.
    const std::string text = std::to_string((word >> 24) & 0xFF) + "." + std::to_string((word >> 16) & 0xFF);
    return UString(text.c_str(), UString::kOneByteEncoding);
}
