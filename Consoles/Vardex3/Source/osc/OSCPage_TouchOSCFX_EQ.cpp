// The page "/eq": the seven-band EQ of the strip of the client's device-level bank, an input or,
// with the device flip, an output; the same client controls serve both.
#include "osc/OSCPages_TouchOSCFX.h"

#include "model/Device.h"
#include "model/ParamID.h"

using namespace touchosc;

namespace
{
// One row drives the dependencies, the routing and the blanking of a band. The peak flag selects
// the filter builder and the label table, and decides whether the band has gain and "q" controls.
struct Band
{
    uint32_t page;
    char const* token;
    bool peak;
};
// In the order of their positions 1 to 7 on the layout.
constexpr Band kBands[] = {{kPageEQHPF, "hpf", false}, {kPageEQLF, "lf", true},   {kPageEQLMF, "lmf", true},
                           {kPageEQMF, "mf", true},    {kPageEQHMF, "hmf", true}, {kPageEQHF, "hf", true},
                           {kPageEQLPF, "lpf", false}};
// The index is the parameter value the button stands for, so the order matters: value 2 is "18"
// here and "III" in the peak list.
const char* const kSlopes[] = {"6", "12", "18", "24", "30", "36"};
const char* const kPeakTypes[] = {"I", "II", "III", "IV", "shelf"};
const std::string kEQDinout = "/Dinout/fvDIOCS+0/";

// The flag words of one view: the channel relative to the device-level input or output.
struct Words
{
    // For an input the words are value 0x9001, text 0x9002, routed 0x9201 and buttons 0x9400; for
    // an output 0x9 becomes 0xC. The buttons word has no float flag, unlike the radio words of the
    // channel dynamics page.
    explicit Words(bool output)
        : level(output ? kURLFirstVisibleDeviceOutput : kURLFirstVisibleDeviceInput),
          value(kURLDeviceInOut | level | kURLFloatValue), text(kURLDeviceInOut | level | kURLStringDisplay),
          routed(value | kURLRouted), buttons(kURLDeviceInOut | level | kURLRadioButton)
    {
    }
    // Members are initialised in this order, not in that of the initialiser list. level must stay
    // first because value, text and buttons read it, and value must come before routed.
    unsigned long level, value, text, routed, buttons;
};

uint32_t BandID(bool output, unsigned long channel, unsigned long page, uint32_t param)
{
    return MakeGlobalID(output ? kSectionOutput : kSectionInput, static_cast<uint32_t>(channel),
                        static_cast<uint32_t>(page), param);
}

// Keys the labels by their index as a float. count must not exceed the length of labels. An entry
// already present for the ID is replaced.
void AddTypeButtons(OSCPage_TouchOSCFX_EQ::RadioButtonMap& buttons, uint32_t id, char const* const* labels,
                    int count)
{
    std::map<float, UString> list;
    for (int i = 0; i < count; ++i)
        list[static_cast<float>(i)] = A(labels[i]);
    buttons[id] = list;
}
} // namespace

// The flip setting must come before ResetDependencies, which asks GetOutputIsVisible: without it
// the answer would be fOutputsShown, false by default, and the page would be built for an input.
OSCPage_TouchOSCFX_EQ::OSCPage_TouchOSCFX_EQ(OSCDevice* device) : OSCPage(device)
{
    fVisibleInputs = 1;
    fVisibleOutputs = 1;
    fFollowsDeviceFlip = true;
    ResetDependencies();
    ResetBlankingList();
}

void OSCPage_TouchOSCFX_EQ::AddPassFilter(OSCDependencyMap& dependencies, RadioButtonMap& buttons,
                                          bool output, unsigned long channel, unsigned long page)
{
    const Words w(output);
    Add(dependencies, BandID(output, channel, page, 1), {w.value, w.text});
    // Parameter 4 carries the routed flag because ResetDependencies maps the band's "/en" address
    // to a numbered "/eq/enable/1/" control.
    Add(dependencies, BandID(output, channel, page, 4), {w.routed});
    Add(dependencies, BandID(output, channel, page, 5), {w.buttons});
    AddTypeButtons(buttons, BandID(output, channel, page, 5), kSlopes, 6);
}

void OSCPage_TouchOSCFX_EQ::AddPeakFilter(OSCDependencyMap& dependencies, RadioButtonMap& buttons,
                                          bool output, unsigned long channel, unsigned long page)
{
    const Words w(output);
    Add(dependencies, BandID(output, channel, page, 1), {w.value, w.text});
    // The gain number is routed to a numbered client control, but its text is not: the blanking
    // list clears it under the band's own "g/str".
    Add(dependencies, BandID(output, channel, page, 2), {w.routed, w.text});
    Add(dependencies, BandID(output, channel, page, 3), {w.value, w.text});
    Add(dependencies, BandID(output, channel, page, 4), {w.routed});
    Add(dependencies, BandID(output, channel, page, 5), {w.buttons});
    AddTypeButtons(buttons, BandID(output, channel, page, 5), kPeakTypes, 5);
}

void OSCPage_TouchOSCFX_EQ::ResetDependencies()
{
    Device* device = BeginRebuild(*this);
    if (device == nullptr)
        return;
    // The section and the channel must come from the same choice; BandID would otherwise combine
    // an output section with an input's channel.
    const bool output = GetOutputIsVisible();
    const unsigned long channel =
        output
            ? device->GetFirstChannelOutput(
                  static_cast<unsigned long>(fDevice->GetFirstVisibleDeviceOutput()))
            : device->GetFirstChannelInput(static_cast<unsigned long>(fDevice->GetFirstVisibleDeviceInput()));
    Add(fDependencies, BandID(output, channel, kPageEQ, 1), {Words(output).value});
    // Both builders share one signature, so the flag picks the function to call. They write to the
    // tables passed in, here the page's own.
    for (Band const& band : kBands)
        (band.peak ? AddPeakFilter : AddPassFilter)(fDependencies, fRadioButtons, output, channel, band.page);
    AddNameWidget(*this, channel, output, kEQDinout + "in/namS", true);
    int k = 1;
    for (Band const& band : kBands)
    {
        // Enables are numbered by position: the third band, "lmf", pairs "/eq/enable/1/3" with
        // "/Dinout/fvDIOCS+0/lmf/en".
        fRouter.AddMapping(A("/eq/enable/1/" + N(k)), A(kEQDinout + band.token + "/en"));
        ++k;
    }
    k = 1;
    for (Band const& band : kBands)
    {
        // Gains are numbered from the second band on, as the first has none: "lf" at position 2 is
        // gain 1 and "hf" at position 6 is gain 5. k also advances for pass bands, so it remains
        // the position.
        if (band.peak)
            fRouter.AddMapping(A("/eq/gain/" + N(k - 1)), A(kEQDinout + band.token + "/g"));
        ++k;
    }
    fRouter.AddOneWayMappingHostToClient(A("/Dflip"), A("/Dflip_ind"));
}

// Follows the same band order and numbering as ResetDependencies; the two must change together, or
// blanking would address other controls than the routing does.
void OSCPage_TouchOSCFX_EQ::ResetBlankingList()
{
    fBlankingList.clear();
    BlankText(*this, kEQDinout + "in/namS");
    BlankNumber(*this, kEQDinout + "eq/en");
    int k = 1;
    for (Band const& band : kBands)
    {
        const std::string b = kEQDinout + band.token + "/";
        // Enable and gain numbers are blanked at their client-side addresses, the remaining
        // controls under the band's prefix.
        BlankNumber(*this, "/eq/enable/1/" + N(k));
        if (band.peak)
        {
            // Gain is given 0.5 explicitly, unlike the other numbers here, which take the helper's
            // default.
            BlankNumber(*this, "/eq/gain/" + N(k - 1), 0.5f);
            BlankText(*this, b + "g/str");
        }
        BlankNumber(*this, b + "f");
        BlankText(*this, b + "f/str");
        if (band.peak)
        {
            BlankNumber(*this, b + "q");
            BlankText(*this, b + "q/str");
        }
        // The middle bands' "shelf" buttons are not cleared.
        const bool shelf = band.page == kPageEQLF || band.page == kPageEQHF;
        // Gives 6 slopes for a pass band, 5 types for "lf" and "hf", and 4 for "lmf", "mf" and
        // "hmf". The count must fit the table chosen in the loop below.
        const int labels = band.peak ? (shelf ? 5 : 4) : 6;
        for (int i = 0; i < labels; ++i)
            BlankNumber(*this, b + "t/" + (band.peak ? kPeakTypes[i] : kSlopes[i]));
        ++k;
    }
}
