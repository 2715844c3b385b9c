#pragma once
// The host-input routing numbers of the two Napril models as the setup panes show them: a source
// (an input, a side of a mix, an output, a side of the focused channel) and a tap (pre-effects,
// post-EQ, post-compressor), and back. Each model's numbering is one table of bands; a number
// outside the table splits into nothing, and a pair outside it joins into the model's default.
#include <cstdint>
#include <vector>

class UString;
class USBPrePostEffectsRoutingMenu;

class HostInputRouting
{
public:
    static constexpr int kMixTap = -1; // a mix: any tap, shown as pre-effects

    // Numbers first .. first + count - 1 carry sources firstSource .. at tap `tap`.
    struct Band
    {
        int first;
        int count;
        int firstSource;
        int tap;
    };

    HostInputRouting(std::vector<Band> bands, int defaultNumber, std::vector<int> preEffectsSources);

    // False, and nothing written, for a number outside the table.
    bool Split(int routing, int& source, int& tap) const;
    // A source without the tap asked for gets its post-compressor number; anything else outside
    // the table the default number.
    int Join(int source, int tap) const;
    bool IsMix(int source) const;
    bool HasPreEffects(int source) const;
    // Offers the tap menu's pre-effects item when the source has one, else withholds it.
    void MaybeEnablePreEffects(USBPrePostEffectsRoutingMenu* menu, int source) const;

    // The two models' numberings.
    static HostInputRouting const& First();
    static HostInputRouting const& Second();

private:
    std::vector<Band> fBands;
    int fDefault;
    std::vector<int> fPreEffects; // sources with a pre-effects tap, as [from, to] pairs
};

// The first model's functions under their own names.
namespace NaprilSetup
{
void ConvertBusOrderToBusAndPrePost(int routing, int& source, int& tap);
int ConvertBusAndPrePostToBusOrder(int source, int tap);
bool IsBusAMix(int source);
bool BusItemHasPreEffectsOption(int source);
// Offers the tap menu's pre-effects item when the source has one, else withholds it.
void MaybeEnablePreEffects(USBPrePostEffectsRoutingMenu* menu, int source);
} // namespace NaprilSetup

// Bits 24-31 and 16-23 of the driver's version word as "major.minor".
UString ConvertDriverVersionToUString(unsigned long word);
