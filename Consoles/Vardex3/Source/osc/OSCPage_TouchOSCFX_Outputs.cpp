// The page "/outputs": a bank of eight output strips (the page's output bank) with their switches,
// fader, sends, bus assignment, names and level meters behind a meters switch.
#include "osc/OSCPages_TouchOSCFX.h"

#include "model/Device.h"
#include "model/ParamID.h"

using namespace touchosc;

namespace
{
// The routed and plain words differ in one flag, and kAssign adds the radio button flag to the
// routed word: 0x241 with 0x400 gives 0x641.
constexpr unsigned long kOutRoutedValue = kURLRouted | kURLFirstVisibleOutput | kURLFloatValue; // 0x241
constexpr unsigned long kOutValue = kURLFirstVisibleOutput | kURLFloatValue;                    // 0x41
constexpr unsigned long kOutText = kURLFirstVisibleOutput | kURLStringDisplay;                  // 0x42
constexpr unsigned long kAssign = kOutRoutedValue | kURLRadioButton;                            // 0x641

// The position counts from 0 within the bank: OutStrip(2, "out/mute") gives
// "/out/fvOutCS+2/out/mute".
std::string OutStrip(int n, char const* control)
{
    return "/out/fvOutCS+" + N(n) + "/" + control;
}
} // namespace

// AddMultiplexor has to precede ResetDependencies, which fills the front multiplexor. Its selector
// starts at 1, so the meters are on at first.
OSCPage_TouchOSCFX_Outputs::OSCPage_TouchOSCFX_Outputs(OSCDevice* device) : OSCPage(device)
{
    fVisibleOutputs = 8;
    AddMultiplexor(*this, {{"/meters", 1.0f}});
    ResetDependencies();
    ResetBlankingList();
}

// Rebuilds from the output bank in passes: parameter entries, then buttons, routes and names, then
// the two meter states.
void OSCPage_TouchOSCFX_Outputs::ResetDependencies()
{
    Device* device = BeginRebuild(*this);
    if (device == nullptr)
        return;
    const int first = fFirstVisibleOutput;
    // Positions past the last strip get no entries, routes or widgets. With first 16 and 20
    // strips, count is 4.
    const int count = ExistingPositions(first, device->GetNumOutputChannelStrips());
    auto out = [&](int n)
    { return static_cast<uint32_t>(device->GetFirstChannelOutput(static_cast<unsigned long>(first + n))); };
    // Fixes the section to outputs, so the calls below differ only in channel, page and parameter.
    auto id = [](uint32_t channel, uint32_t page, uint32_t param)
    { return MakeGlobalID(kSectionOutput, channel, page, param); };

    for (int n = 0; n < count; ++n)
    {
        const uint32_t c = out(n);
        Add(fDependencies, id(c, kPageEQ, 1), {kOutRoutedValue});
        Add(fDependencies, id(c, kPageDynamics, 1), {kOutRoutedValue});
        // Both send parameters are listed as number and text without the routed flag; they have no
        // route below either.
        Add(fDependencies, id(c, kPageRevSend, 1), {kOutValue, kOutText});
        Add(fDependencies, id(c, kPageRevSend, 2), {kOutValue, kOutText});
        for (uint32_t param : {1u, 2u, 3u})
            Add(fDependencies, id(c, kPageMaster, param), {kOutRoutedValue});
        // The bus assignment is a choice, so its word has the radio button flag and it needs the
        // map stored under the same ID in the next loop.
        Add(fDependencies, id(c, kPageStrip, 9), {kAssign});
        Add(fDependencies, id(c, kPageStrip, 10), {kOutRoutedValue});
        Add(fDependencies, id(c, kPageStrip, 11), {kOutValue, kOutText});
    }
    const uint32_t active = MakeGlobalID(kSectionDevice, 0, 0, 2);
    Add(fDependencies, active, {kURLRadioButton | kURLRouted | kURLFloatValue});
    Add(fDependencies, MakeGlobalID(kSectionDevice, 0, 0, 8), {kURLFloatValue});
    Add(fDependencies, MakeGlobalID(kSectionTalkback, 0, 0, 26), {kURLFloatValue});
    Add(fDependencies, MakeGlobalID(kSectionTalkback, 0, 0, 27), {kURLFloatValue});

    std::map<float, UString> actives;
    for (int n = 0; n < count; ++n)
    {
        const uint32_t c = out(n);
        const std::string cell = "/1/" + N(n + 1);
        // The true marks an output channel, where the input pages pass false. Keys built with the
        // wrong flag would not stand for output channels.
        actives[static_cast<float>(Device::CreateIOID(c, true))] = A(N(n));
        // Unlike the active channel, which has one map for the whole page, the assignment is a
        // parameter of each strip and needs a map for each. The value 3.0 goes with the suffix
        // "3".
        fRadioButtons[id(c, kPageStrip, 9)] = {
            {1.0f, A("1")}, {2.0f, A("2")}, {3.0f, A("3")}, {4.0f, A("4")}};
        fRouter.AddMapping(A("/dev/0/0/actv/out" + cell), A("/dev/0/0/actv/" + N(n)));
        for (char const* control : {"eq/en", "dyn/en", "mas/mfe", "mas/tbo", "mas/lbo", "out/mute"})
            fRouter.AddMapping(A(std::string("/out/") + control + cell), A(OutStrip(n, control)));
        AddNameWidget(*this, c, true, OutStrip(n, "out/namS"), false);
        // The mix number moves from the middle of the layout address to the end of the strip
        // address: for n = 0 and mix 3, "/out/out/ba/mix3/1/1" pairs with
        // "/out/fvOutCS+0/out/ba/3".
        for (int mix = 1; mix <= 5; ++mix)
            fRouter.AddMapping(A("/out/out/ba/mix" + N(mix) + cell), A(OutStrip(n, "out/ba/") + N(mix)));
    }
    fRadioButtons[active] = actives;

    // A stereo strip is metered on both channels (the second at ".1"), a mono strip on its own.
    OSC::Multiplexor& meters = *fMultiplexors.front();
    OSC::Multiplexor::Output* on = NewOutput({{"/meters", 1.0f}});
    OSC::Multiplexor::Output* off = NewOutput({{"/meters", 0.0f}});
    for (int n = 0; n < count; ++n)
    {
        const uint32_t c = out(n);
        // Takes a strip number, hence first + n, not the channel c. For a mono strip the result
        // equals c.
        const auto partner =
            static_cast<uint32_t>(OutputPartner(*device, static_cast<unsigned long>(first + n)));
        // The meters are entries of the output, not of the page's own map, so they depend on the
        // meters selector.
        Add(on->fDependencies, id(c, kPageStrip, 12), {kOutValue});
        // Without this test a mono strip would list the same word twice under one ID, because Add
        // appends without looking for duplicates.
        if (partner != c)
            Add(on->fDependencies, id(partner, kPageStrip, 12), {kOutValue});
    }
    for (int n = 0; n < count; ++n)
        off->fWidgets.push_back(NewBlanking(fDevice, OutStrip(n, "out/ol")));
    meters.fOutputs.push_back(on);
    meters.fOutputs.push_back(off);

    // The toggle reads the selector's present value, so a bank change does not switch the meters
    // back on.
    AddToggle(*this, meters, "/metersToggle", "/meters", "/metersLED");
    fRouter.AddOneWayMappingHostToClient(A("/meters"), A("/metersLED"));
}

// Covers all eight positions whatever the device holds. Routed switches are blanked at their
// layout cells counted from 1, the rest at strip addresses counted from 0.
void OSCPage_TouchOSCFX_Outputs::ResetBlankingList()
{
    fBlankingList.clear();
    for (int n = 0; n < 8; ++n)
    {
        const std::string cell = "/1/" + N(n + 1);
        BlankText(*this, OutStrip(n, "out/namS"));
        BlankNumber(*this, "/out/eq/en" + cell);
        BlankNumber(*this, "/out/dyn/en" + cell);
        // Each send has a number and a companion text at the same address with "/str" added,
        // matching the two forms listed for it.
        for (char const* send : {"rsr/rs", "rsr/rr"})
        {
            BlankNumber(*this, OutStrip(n, send));
            BlankText(*this, OutStrip(n, send) + "/str");
        }
        BlankNumber(*this, OutStrip(n, "out/ol"));
        // The second channel of a stereo strip has its own meter address, for example
        // "/out/fvOutCS+2.1/out/ol". It is blanked for every position, since this list does not
        // know which strips are stereo.
        BlankNumber(*this, "/out/fvOutCS+" + N(n) + ".1/out/ol");
        for (char const* control : {"mas/tbo", "mas/lbo", "mas/mfe", "out/mute"})
            BlankNumber(*this, std::string("/out/") + control + cell);
        BlankNumber(*this, OutStrip(n, "out/fade"));
        BlankText(*this, OutStrip(n, "out/fade/str"));
    }
}
