// The page "/reverb": the reverb's parameters (all global, so no bank, routes or widgets), the
// monitor level and the talkback and listenback switches.
#include "osc/OSCPages_TouchOSCFX.h"

#include "model/ParamID.h"

using namespace touchosc;

namespace
{
// Neither word has a bank or routed flag, since each reverb parameter exists once and its address
// does not move.
constexpr unsigned long kReverbValue = kURLFloatValue;
constexpr unsigned long kReverbText = kURLStringDisplay;
} // namespace

// No bank sizes and no multiplexor to set up, so the tables can be filled straight away.
OSCPage_TouchOSCFX_Reverb::OSCPage_TouchOSCFX_Reverb(OSCDevice* device) : OSCPage(device)
{
    ResetDependencies();
    ResetBlankingList();
}

// Uses ClearTables alone, not BeginRebuild, because nothing here is read from the device. The
// tables are therefore filled even for a client without one.
void OSCPage_TouchOSCFX_Reverb::ResetDependencies()
{
    ClearTables(*this);
    auto reverb = [](uint32_t param) { return MakeGlobalID(kSectionReverb, 0, 0, param); };
    Add(fDependencies, MakeGlobalID(kSectionDevice, 0, 0, 8), {kURLFloatValue});
    Add(fDependencies, MakeGlobalID(kSectionTalkback, 0, 0, 26), {kURLFloatValue});
    Add(fDependencies, MakeGlobalID(kSectionTalkback, 0, 0, 27), {kURLFloatValue});
    Add(fDependencies, reverb(1), {kURLFloatValue});
    // Parameters 2 and 7 are left out of both loops because they are choices, not levels: they get
    // the radio button flag and a map below.
    for (uint32_t param : {3u, 4u, 5u, 6u, 8u})
        Add(fDependencies, reverb(param), {kReverbValue, kReverbText});
    Add(fDependencies, reverb(7), {kURLRadioButton | kURLFloatValue});
    for (uint32_t param : {9u, 10u, 11u, 12u, 13u, 14u, 15u})
        Add(fDependencies, reverb(param), {kReverbValue, kReverbText});
    Add(fDependencies, reverb(2), {kURLRadioButton | kURLFloatValue});

    // The value picks the suffix of the button: 2.0 goes with "C". The keys must be the same IDs
    // that were given the radio button flag above.
    fRadioButtons[reverb(7)] = {
        {0.0f, A("A")}, {1.0f, A("B")}, {2.0f, A("C")}, {3.0f, A("D")}, {4.0f, A("E")}};
    fRadioButtons[reverb(2)] = {{0.0f, A("mixes")}, {1.0f, A("outputs")}};
}

void OSCPage_TouchOSCFX_Reverb::ResetBlankingList()
{
    fBlankingList.clear();
    const std::string base = "/rev/0/rva/";
    // For controls with a number and a text: "time" gives "/rev/0/rva/time" and
    // "/rev/0/rva/time/str".
    auto both = [&](char const* control)
    {
        BlankNumber(*this, base + control);
        BlankText(*this, base + control + "/str");
    };
    for (char const* control : {"time", "pd", "cf", "cl"})
        both(control);
    BlankNumber(*this, base + "en");
    both("rsiz");
    // Radio buttons are blanked one by one, and these letters are the suffixes of the button map
    // above. A choice added there needs an entry here.
    for (char const* set : {"A", "B", "C", "D", "E"})
        BlankNumber(*this, base + "rset/" + set);
    for (char const* control : {"rlev", "tl", "tm", "th", "fl", "fh", "wid"})
        both(control);
    // Likewise one entry for each of the two choices, "mixes" and "outputs".
    BlankNumber(*this, base + "sp/mixes");
    BlankNumber(*this, base + "sp/outputs");
}
