// The page "/inputs": a bank of eight input strips (the page's input bank) with their switches,
// trim, reverb send, names and level meters in the meter mode the three mode buttons choose.
#include "osc/OSCPages_TouchOSCFX.h"

#include "osc/OSCParameters.h"

#include "model/Device.h"
#include "model/ParamID.h"

using namespace touchosc;

namespace
{
// Each word is a set of flags for one form of a parameter, and a parameter shown in several forms
// lists several words. The three strip words carry the first-visible-input flag, which goes with
// the "fvInCS+n" part of the strip addresses.
constexpr unsigned long kRoutedValue = kURLRouted | kURLFirstVisibleInput | kURLFloatValue; // 0x211
constexpr unsigned long kValue = kURLFirstVisibleInput | kURLFloatValue;                    // 0x11
constexpr unsigned long kText = kURLFirstVisibleInput | kURLStringDisplay;                  // 0x12
// No first-visible-input flag here: the bank offset is already worked into the values and suffixes
// stored in fRadioButtons.
constexpr unsigned long kButtons = kURLRadioButton | kURLRouted | kURLFloatValue;           // 0x601

// Takes a position in the bank counted from 0, not a channel: Strip(2, "in/mute") gives
// "/in/fvInCS+2/in/mute".
std::string Strip(int n, char const* control)
{
    return "/in/fvInCS+" + N(n) + "/" + control;
}

// The meter outputs: the selector values that choose each, and which meters it shows.
struct MeterMode
{
    // Floats, because they are copied unchanged into the conditions that are held against the
    // multiplexor's float selectors.
    float pre, post, rms;
    bool preMeter, postMeter;
};
// The first three rows have rms off, the last three have it on. There is no row with pre and post
// both 0, so no output is built for that state.
constexpr MeterMode kModes[] = {{1, 0, 0, true, false}, {0, 1, 0, false, true}, {1, 1, 0, true, true},
                                {1, 0, 1, true, false}, {0, 1, 1, false, true}, {1, 1, 1, true, true}};
} // namespace

// The multiplexor must exist before ResetDependencies runs, because that method takes
// fMultiplexors.front() without a check.
OSCPage_TouchOSCFX_Inputs::OSCPage_TouchOSCFX_Inputs(OSCDevice* device) : OSCPage(device)
{
    fVisibleInputs = 8;
    // These starting values fit the second row of kModes: post meters without rms.
    AddMultiplexor(*this, {{"/pre", 0.0f}, {"/post", 1.0f}, {"/rms", 0.0f}});
    ResetDependencies();
    ResetBlankingList();
}

// Rebuilds the tables from the current bank position, in three passes over the strips:
// dependencies, then buttons and routes, then the meters of each mode.
void OSCPage_TouchOSCFX_Inputs::ResetDependencies()
{
    // The old tables are emptied before the device is tested, so the early return leaves nothing
    // behind from an earlier bank.
    Device* device = BeginRebuild(*this);
    if (device == nullptr)
        return;
    const int first = fFirstVisibleInput;
    // Bounds the loops below, so that no strip past the last is asked for. With first 8 and 12
    // strips, count is 4.
    const int count = ExistingPositions(first, device->GetNumInputChannelStrips());
    // Turns a bank position into the first channel of its strip. Parameter IDs are built from
    // channels, while addresses are built from positions.
    auto in = [&](int n)
    { return static_cast<uint32_t>(device->GetFirstChannelInput(static_cast<unsigned long>(first + n))); };

    for (int n = 0; n < count; ++n)
    {
        const uint32_t c = in(n);
        Add(fDependencies, MakeGlobalID(kSectionInput, c, kPageStrip, 7), {kRoutedValue});
        // The one strip parameter on this page listed in three forms: routed number, plain number
        // and display text.
        Add(fDependencies, MakeGlobalID(kSectionInput, c, kPageStrip, 2), {kRoutedValue, kValue, kText});
        Add(fDependencies, MakeGlobalID(kSectionInput, c, kPageStrip, 3), {kRoutedValue});
        Add(fDependencies, MakeGlobalID(kSectionInput, c, kPageStrip, 6), {kRoutedValue});
        Add(fDependencies, MakeGlobalID(kSectionInput, c, kPageEQ, 1), {kRoutedValue});
        Add(fDependencies, MakeGlobalID(kSectionInput, c, kPageDynamics, 1), {kRoutedValue});
        Add(fDependencies, MakeGlobalID(kSectionInput, c, kPageRevSend, 1), {kValue, kText});
    }
    // Kept in variables because the same IDs serve again below as keys of fRadioButtons; both uses
    // must agree.
    const uint32_t active = MakeGlobalID(kSectionDevice, 0, 0, 2);
    const uint32_t talkbackIn = MakeGlobalID(kSectionTalkback, 0, 0, 22);
    const uint32_t listenbackIn = MakeGlobalID(kSectionTalkback, 0, 0, 23);
    Add(fDependencies, active, {kButtons});
    Add(fDependencies, MakeGlobalID(kSectionDevice, 0, 0, 8), {kURLFloatValue});
    for (uint32_t param : {26u, 27u, 24u, 25u})
        Add(fDependencies, MakeGlobalID(kSectionTalkback, 0, 0, param), {kURLFloatValue});
    Add(fDependencies, talkbackIn, {kButtons});
    Add(fDependencies, listenbackIn, {kButtons});

    std::map<float, UString> actives, inputs;
    for (int n = 0; n < count; ++n)
    {
        const uint32_t c = in(n);
        const std::string cell = "/1/" + N(n + 1);
        // The active channel is keyed by CreateIOID, while the talkback and listenback inputs are
        // keyed by the bare channel number. The suffix is the position from 0 in both maps.
        actives[static_cast<float>(Device::CreateIOID(c, false))] = A(N(n));
        inputs[static_cast<float>(c)] = A(N(n));
        fRouter.AddMapping(A("/dev/0/0/actv/in" + cell), A("/dev/0/0/actv/" + N(n)));
        // Layout cells count from 1 and strip addresses from 0. For n = 2 and "in/mute" the pair
        // is "/in/in/mute/1/3" and "/in/fvInCS+2/in/mute".
        for (char const* control : {"in/st", "in/mute", "in/pad", "in/psi", "eq/en", "dyn/en"})
            fRouter.AddMapping(A(std::string("/in/") + control + cell), A(Strip(n, control)));
        fRouter.AddMapping(A("/tb/0/0/tbin" + cell), A("/tb/0/0/tbin/" + N(n)));
        fRouter.AddMapping(A("/tb/0/0/lbin" + cell), A("/tb/0/0/lbin/" + N(n)));
        // "in/lprS" and "in/lpoS" are the addresses the meter widgets below are given, so these
        // routes and the widgets must be changed together.
        fRouter.AddMapping(A(Strip(n, "in/lprS")), A(Strip(n, "in/lprSA")));
        fRouter.AddMapping(A(Strip(n, "in/lpoS")), A(Strip(n, "in/lpoSA")));
        AddNameWidget(*this, c, false, Strip(n, "in/namS"), false);
    }
    // Added outside the loop, so talkback and listenback keep an "OFF" choice even when the bank
    // is empty. The active-channel map has no such entry.
    inputs[-1.0f] = A("OFF");
    fRadioButtons[active] = actives;
    fRadioButtons[talkbackIn] = inputs;
    fRadioButtons[listenbackIn] = inputs;

    // The multiplexor made in the constructor. Clearing dropped its outputs but kept its selector
    // state, so the chosen meter mode outlasts a rebuild.
    OSC::Multiplexor& meters = *fMultiplexors.front();
    for (MeterMode const& mode : kModes)
    {
        OSC::Multiplexor::Output* output =
            NewOutput({{"/pre", mode.pre}, {"/post", mode.post}, {"/rms", mode.rms}});
        // The rms selector does not add meters; it swaps the parameters read, 27 and 28 in place
        // of 25 and 26, while the output addresses stay the same.
        const uint32_t preParam = mode.rms != 0.0f ? 27 : 25;
        const uint32_t postParam = mode.rms != 0.0f ? 28 : 26;
        for (int n = 0; n < count; ++n)
        {
            const uint32_t c = in(n);
            const uint32_t stereo = MakeGlobalID(kSectionInput, c, kPageStrip, 7);
            // Captures by reference, output and c included, so it may only be called within this
            // pass of the loop.
            auto meter = [&](uint32_t param, char const* control)
            {
                output->fWidgets.push_back(
                    NewMeter(fDevice, MakeGlobalID(kSectionInput, c, kPageStrip, param),
                             MakeGlobalID(kSectionInput, StereoComplement(c), kPageStrip, param), stereo,
                             Strip(n, control)));
            };
            if (mode.preMeter)
                meter(preParam, "in/lprS");
            // Not an else: a mode with both flags set builds two widgets per strip, 16 for a full
            // bank.
            if (mode.postMeter)
                meter(postParam, "in/lpoS");
        }
        meters.fOutputs.push_back(output);
    }
    // Must follow the choice of multiplexor, since each toggle takes its starting state from the
    // selectors held there.
    AddToggle(*this, meters, "/preToggle", "/pre", "/preLED");
    AddToggle(*this, meters, "/postToggle", "/post", "/postLED");
    AddToggle(*this, meters, "/rmsToggle", "/rms", "/rmsLED");
    // One way only, so the LED addresses follow the selectors and a message from the client to an
    // LED address is not routed back to a selector.
    fRouter.AddOneWayMappingHostToClient(A("/pre"), A("/preLED"));
    fRouter.AddOneWayMappingHostToClient(A("/post"), A("/postLED"));
    fRouter.AddOneWayMappingHostToClient(A("/rms"), A("/rmsLED"));
}

// Needs no device: it covers all eight positions however many hold a strip, so cells past the last
// strip are blanked too.
void OSCPage_TouchOSCFX_Inputs::ResetBlankingList()
{
    fBlankingList.clear();
    for (int n = 0; n < 8; ++n)
    {
        const std::string cell = "/1/" + N(n + 1);
        // Controls with a route to a layout cell are blanked at the cell address, such as
        // "/in/in/st/1/1"; the name, trim, reverb send and meters are blanked at their strip
        // addresses.
        BlankText(*this, Strip(n, "in/namS"));
        BlankNumber(*this, "/in/in/st" + cell);
        BlankNumber(*this, "/in/in/psi" + cell);
        BlankNumber(*this, Strip(n, "in/lprS"));
        BlankNumber(*this, Strip(n, "in/trm"));
        BlankText(*this, Strip(n, "in/trm/str"));
        BlankNumber(*this, "/in/eq/en" + cell);
        BlankNumber(*this, "/in/dyn/en" + cell);
        BlankNumber(*this, Strip(n, "in/lpoS"));
        BlankNumber(*this, Strip(n, "rvs/rs"));
        BlankText(*this, Strip(n, "rvs/rs/str"));
        // The strip's talkback and listenback input cells, at the addresses their routes use.
        BlankNumber(*this, "/tb/0/0/tbin" + cell);
        BlankNumber(*this, "/tb/0/0/lbin" + cell);
    }
    // Unlike the other texts, this one is not blanked to dashes: the entry carries the text of
    // kVardexOSCAPI to the address held in kVardexOSCAPIURL.
    BlankText(*this, OSCParameters::kVardexOSCAPIURL.string(UString::kOneByteEncoding, ' ', false),
              OSCParameters::kVardexOSCAPI.string(UString::kOneByteEncoding, ' ', false));
}
