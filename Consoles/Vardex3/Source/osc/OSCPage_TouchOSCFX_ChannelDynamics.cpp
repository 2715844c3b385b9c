// The page "/channel_dynamics": the input settings of the client's device-level input strip, and
// the compressor and leveler of that strip or, with the device flip, of its device-level output
// strip, with their meters behind a meters switch.
#include "osc/OSCPages_TouchOSCFX.h"

#include "model/Device.h"
#include "model/ParamID.h"

using namespace touchosc;

namespace
{
constexpr unsigned long kV = kURLFirstVisibleDeviceInput | kURLFloatValue;                   // 0x1001
constexpr unsigned long kR = kURLFirstVisibleDeviceInput | kURLRadioButton | kURLFloatValue; // 0x1401
const std::string kIn = "/in/fvDInCS+0/";
const std::string kD = "/Dinout/fvDIOCS+0/";
} // namespace

// The multiplexor must be added before ResetDependencies, which takes the front of fMultiplexors.
// Following the device flip makes GetOutputIsVisible report the client's flip rather than the
// page's own flag.
OSCPage_TouchOSCFX_ChannelDynamics::OSCPage_TouchOSCFX_ChannelDynamics(OSCDevice* device) : OSCPage(device)
{
    fVisibleInputs = 1;
    fVisibleOutputs = 1;
    fFollowsDeviceFlip = true;
    AddMultiplexor(*this, {{"/meters", 1.0f}});
    ResetDependencies();
    ResetBlankingList();
}

// Fills the tables for the strips now in view. Input settings stay on the device-level input strip
// whatever the flip; the compressor and leveler entries go to strip d, which is that same input
// or, flipped, the device-level output. Without a device it stops before adding entries.
void OSCPage_TouchOSCFX_ChannelDynamics::ResetDependencies()
{
    Device* device = BeginRebuild(*this);
    if (device == nullptr)
        return;
    const bool flip = fDevice->GetDeviceFlip();
    const auto in =
        static_cast<uint32_t>(device->GetFirstChannelInput(fDevice->GetFirstVisibleDeviceInput()));
    const unsigned long outStrip = fDevice->GetFirstVisibleDeviceOutput();
    const auto d = flip ? static_cast<uint32_t>(device->GetFirstChannelOutput(outStrip)) : in;
    // The section, the channel d and the level flag must switch together: the first two form the
    // parameter ID, the last tells which window the channel number in the address is relative to.
    const uint32_t dTable = flip ? kSectionOutput : kSectionInput;
    const unsigned long level = flip ? kURLFirstVisibleDeviceOutput : kURLFirstVisibleDeviceInput;
    // Unflipped this is 0x8000 + 0x1000 + 0x0001 = 0x9001, flipped 0xC001. The text word ds is
    // 0x9002 or 0xC002, and dr adds 0x0400 to dv.
    const unsigned long dv = kURLDeviceInOut | level | kURLFloatValue;
    const unsigned long ds = kURLDeviceInOut | level | kURLStringDisplay;
    const unsigned long dr = dv | kURLRadioButton;
    auto D = [&](uint32_t page, uint32_t param) { return MakeGlobalID(dTable, d, page, param); };
    auto I = [&](uint32_t page, uint32_t param) { return MakeGlobalID(kSectionInput, in, page, param); };

    Add(fDependencies, MakeGlobalID(kSectionDevice, 0, 0, 8), {kURLFloatValue});
    Add(fDependencies, MakeGlobalID(kSectionTalkback, 0, 0, 26), {kURLFloatValue});
    Add(fDependencies, MakeGlobalID(kSectionTalkback, 0, 0, 27), {kURLFloatValue});
    AddNameWidget(*this, in, false, kIn + "in/namS", true);
    Add(fDependencies, I(kPageStrip, 3), {kV});
    // The radio flag here needs a matching entry in fRadioButtons under the same ID, which is
    // added below.
    Add(fDependencies, I(kPageStrip, 5), {kR});
    Add(fDependencies, I(kPageStrip, 16), {kR});
    for (uint32_t param : {15u, 17u, 18u, 20u, 19u})
        Add(fDependencies, I(kPageStrip, param), {kV});
    Add(fDependencies, I(kPageRevSend, 1), {kV});
    Add(fDependencies, I(kPageRevSend, 3), {kV});

    // Maps a parameter value to its button's name: value 1 of parameter 5 belongs to "p4".
    fRadioButtons[I(kPageStrip, 5)] = {{0.0f, A("m10")}, {1.0f, A("p4")}};
    fRadioButtons[I(kPageStrip, 16)] = {{0.0f, A("normal")}, {1.0f, A("ms")}};
    fRadioButtons[D(kPageComp, 8)] = {{0.0f, A("peak")}, {1.0f, A("rms")}};
    fRadioButtons[D(kPageLeveler, 2)] = {{0.0f, A("comp")}, {1.0f, A("limit")}};

    // Unflipped, d equals in, so the same channel's name is registered under both address
    // prefixes.
    AddNameWidget(*this, d, flip, kD + "in/namS", true);
    Add(fDependencies, D(kPageDynamics, 1), {dv});
    Add(fDependencies, D(kPageComp, 1), {dv});
    // These five parameters are shown as a number and as text, hence two words each; the blanking
    // list likewise has a "/str" entry for five compressor controls.
    for (uint32_t param = 2; param <= 6; ++param)
        Add(fDependencies, D(kPageComp, param), {dv, ds});
    Add(fDependencies, D(kPageComp, 7), {dv});
    Add(fDependencies, D(kPageComp, 8), {dr});
    Add(fDependencies, D(kPageLeveler, 1), {dv});
    Add(fDependencies, D(kPageLeveler, 2), {dr});
    Add(fDependencies, D(kPageLeveler, 3), {dv});
    Add(fDependencies, D(kPageLeveler, 4), {dv});

    fRouter.AddOneWayMappingHostToClient(A("/Dflip"), A("/Dflip_ind"));

    // The meters read the strip's second channel only when the strip is a stereo pair: an input
    // strip's own stereo flag decides, and a mono output strip reads its own channel twice.
    const uint32_t partner =
        flip ? static_cast<uint32_t>(OutputPartner(*device, outStrip)) : StereoComplement(d);
    const uint32_t stereoFlag = I(kPageStrip, 7);
    // This is the multiplexor made in the constructor; its outputs are filled in here because
    // their IDs depend on the strip.
    OSC::Multiplexor& meters = *fMultiplexors.front();
    OSC::Multiplexor::Output* on = NewOutput({{"/meters", 1.0f}});
    on->fWidgets.push_back(NewMeter(fDevice, D(kPageComp, 9), MakeGlobalID(dTable, partner, kPageComp, 9),
                                    stereoFlag, kD + "cmp/ilS"));
    on->fWidgets.push_back(NewMeter(fDevice, D(kPageComp, 10), MakeGlobalID(dTable, partner, kPageComp, 10),
                                    stereoFlag, kD + "cmp/olS"));
    // Placed in the output's own table rather than the page's, so through this multiplexor they
    // are sent just while "/meters" is 1.
    Add(on->fDependencies, D(kPageComp, 13), {dv});
    Add(on->fDependencies, D(kPageLeveler, 5), {dv});
    // The counterpart for "/meters" at 0 has no parameters, just widgets that blank meter
    // addresses.
    OSC::Multiplexor::Output* off = NewOutput({{"/meters", 0.0f}});
    for (char const* address : {"cmp/ilS", "cmp/olS", "lev/lgrl"})
        off->fWidgets.push_back(NewBlanking(fDevice, kD + address));
    // From here the multiplexor owns both outputs and deletes them. Their conditions exclude each
    // other, so the first-match search gives the same result in either order.
    meters.fOutputs.push_back(on);
    meters.fOutputs.push_back(off);

    AddToggle(*this, meters, "/metersToggle", "/meters", "/metersLED");
    fRouter.AddOneWayMappingHostToClient(A("/meters"), A("/metersLED"));
}

// Lists what to blank on this page. It starts from an empty list so that repeated calls do not
// pile up duplicates, and it asks nothing of the device or the flip: the addresses are the same
// for an input and an output strip.
void OSCPage_TouchOSCFX_ChannelDynamics::ResetBlankingList()
{
    fBlankingList.clear();
    BlankNumber(*this, kD + "dyn/en");
    BlankText(*this, kIn + "in/namS");
    BlankText(*this, kD + "in/namS");
    for (char const* control : {"in/pad", "in/ref/m10", "in/ref/p4", "in/stm/normal", "in/stm/ms", "in/sts",
                                "in/stw", "in/lim", "in/sft", "in/lka", "rvs/rs", "rvs/rsp"})
        BlankNumber(*this, kIn + control);
    for (char const* control : {"cmp/en", "cmp/ilS", "cmp/olS", "cmp/grl"})
        BlankNumber(*this, kD + control);
    for (char const* control : {"cmp/thr", "cmp/rat", "cmp/atk", "cmp/rel", "cmp/trm"})
    {
        BlankNumber(*this, kD + control);
        BlankText(*this, kD + control + "/str");
    }
    // Radio buttons have one address per choice, so each choice needs its own entry.
    for (char const* control : {"cmp/dmd/peak", "cmp/dmd/rms", "lev/en", "lev/grl", "lev/gr", "lev/mg",
                                "lev/mode/comp", "lev/mode/limit"})
        BlankNumber(*this, kD + control);
}
