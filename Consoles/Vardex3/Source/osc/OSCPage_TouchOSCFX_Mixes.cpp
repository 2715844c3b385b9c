// The page "/mixes": one mix bus (the page's bus bank) with eight of its input strips (the page's
// input bank), their meters behind a meters switch, the active channel, monitor and talkback.
#include "osc/OSCPages_TouchOSCFX.h"

#include "model/Device.h"
#include "model/ParamID.h"

#include <algorithm>

using namespace touchosc;

namespace
{
constexpr unsigned long kActive = kURLRadioButton | kURLRouted | kURLFloatValue; // 0x601
// Strip parameters belong to a pair of bus and input, so their words carry both bank flags,
// matching the "fvEB+0" and "fvInCS+j" parts of the address.
constexpr unsigned long kStrip =
    kURLRouted | kURLFirstVisibleBus | kURLFirstVisibleInput | kURLFloatValue; // 0x231
constexpr unsigned long kStripText =
    kURLRouted | kURLFirstVisibleBus | kURLFirstVisibleInput | kURLStringDisplay;
constexpr unsigned long kDisplay = kURLFirstVisibleBus | kURLFirstVisibleInput | kURLFloatValue; // 0x31
constexpr unsigned long kDisplayText =
    kURLFirstVisibleBus | kURLFirstVisibleInput | kURLStringDisplay;        // 0x32
constexpr unsigned long kBus = kURLFirstVisibleBus | kURLFloatValue;        // 0x21
constexpr unsigned long kBusText = kURLFirstVisibleBus | kURLStringDisplay; // 0x22
// The bus name uses the string value flag (0x4), not the string display flag (0x2) used for the
// texts that accompany numbers.
constexpr unsigned long kBusName = kURLFirstVisibleBus | kURLStringValue;   // 0x24

// The models on which the strip's fader display stands for the fader itself.
bool FaderDisplayIsTheFader(DevType type)
{
    // Types 17 and 19 lie between the ranges and are excluded. The result decides whether
    // ResetDependencies adds the "cdf" to "fade" route.
    return (type >= 10 && type <= 16) || type == 18 || (type >= 20 && type <= 22);
}

// The bus offset is fixed at 0 because the page shows a single bus; only the input position
// varies. StripAddress(2, "solo") gives "/bin/fvEB+0/fvInCS+2/solo".
std::string StripAddress(int j, char const* control)
{
    return "/bin/fvEB+0/fvInCS+" + N(j) + "/" + control;
}
} // namespace

// The bank sizes and the multiplexor come first: ResetDependencies reads fVisibleBusInputs and
// takes the front multiplexor. The meters selector starts at 1, so the meters begin switched on.
OSCPage_TouchOSCFX_Mixes::OSCPage_TouchOSCFX_Mixes(OSCDevice* device) : OSCPage(device)
{
    fVisibleInputs = 8;
    fVisibleBuses = 1;
    fVisibleBusInputs = 8;
    AddMultiplexor(*this, {{"/meters", 1.0f}});
    ResetDependencies();
    ResetBlankingList();
}

// Works with two independent banks: fFirstVisibleBus picks the mix and fFirstVisibleInput picks
// the strips. A change of either calls for a full rebuild, since the IDs below combine both.
void OSCPage_TouchOSCFX_Mixes::ResetDependencies()
{
    Device* device = BeginRebuild(*this);
    if (device == nullptr)
        return;
    const int first = fFirstVisibleInput;
    const int count = ExistingPositions(first, device->GetNumInputChannelStrips());
    auto channel = [&](int position) {
        return static_cast<uint32_t>(
            device->GetFirstChannelInput(static_cast<unsigned long>(first + position)));
    };

    // Stays 0 when the bus bank points past the enabled buses. The bus and bus-input entries are
    // then skipped, but the name and meter widgets further down are still built with this value.
    uint32_t mix = 0;
    if (fFirstVisibleBus < static_cast<int>(device->GetNumEnabledMixBusses()))
    {
        // fFirstVisibleBus counts enabled buses only, so it has to be converted to a mix number
        // before it can go into a parameter ID.
        mix =
            static_cast<uint32_t>(device->GetMixFromEnabledMix(static_cast<unsigned long>(fFirstVisibleBus)));
        // count is never above 8, so with fVisibleBusInputs at 8 it is the number of existing
        // strips that sets the limit.
        for (int j = 0; j < std::min(fVisibleBusInputs, count); ++j)
        {
            const uint32_t c = channel(j);
            Add(fDependencies, MakeGlobalID(kSectionBusInput, mix, c, 1), {kStrip});
            Add(fDependencies, MakeGlobalID(kSectionBusInput, mix, c, 2), {kStrip});
            // Parameters 8 and 9 are listed without the routed flag, as number and text;
            // parameters 1, 2 and 4 are routed.
            Add(fDependencies, MakeGlobalID(kSectionBusInput, mix, c, 8), {kDisplay, kDisplayText});
            Add(fDependencies, MakeGlobalID(kSectionBusInput, mix, c, 9), {kDisplay, kDisplayText});
            Add(fDependencies, MakeGlobalID(kSectionBusInput, mix, c, 4), {kStrip, kStripText});
        }
        Add(fDependencies, MakeGlobalID(kSectionMixBus, mix, 0, 8), {kBusName});
        Add(fDependencies, MakeGlobalID(kSectionMixBus, mix, 0, 2), {kBus});
        Add(fDependencies, MakeGlobalID(kSectionMixBus, mix, 0, 3), {kBus, kBusText});
        // The third argument is 1 here, so this and the next ID are distinct from parameter 2 with
        // third argument 0 above.
        Add(fDependencies, MakeGlobalID(kSectionMixBus, mix, 1, 1), {kBus});
        Add(fDependencies, MakeGlobalID(kSectionMixBus, mix, 1, 2), {kBus});
    }
    const uint32_t active = MakeGlobalID(kSectionDevice, 0, 0, 2);
    Add(fDependencies, active, {kActive});
    Add(fDependencies, MakeGlobalID(kSectionDevice, 0, 0, 8), {kURLFloatValue});
    for (uint32_t param : {26u, 27u, 24u, 25u})
        Add(fDependencies, MakeGlobalID(kSectionTalkback, 0, 0, param), {kURLFloatValue});

    std::map<float, UString> buttons;
    // Depends on the model alone, so it is worked out once before the loop.
    const bool routeFader = FaderDisplayIsTheFader(device->GetDevType());
    for (int j = 0; j < count; ++j)
    {
        const uint32_t c = channel(j);
        const std::string n = N(j + 1);
        // Keyed by the channel's IOID with the position from 0 as suffix. The route below pairs
        // that suffix with the layout cell counted from 1: j = 2 joins "/dev/0/0/actv/in/1/3" to
        // "/dev/0/0/actv/2".
        buttons[static_cast<float>(Device::CreateIOID(c, false))] = A(N(j));
        fRouter.AddMapping(A("/dev/0/0/actv/in/1/" + n), A("/dev/0/0/actv/" + N(j)));
        fRouter.AddMapping(A("/mix/solo/1/" + n), A(StripAddress(j, "solo")));
        fRouter.AddMapping(A("/mix/mute/1/" + n), A(StripAddress(j, "mute")));
        // On these models "cdf" and "fade" are joined by a route. On the others "cdf" has no route
        // here.
        if (routeFader)
            fRouter.AddMapping(A(StripAddress(j, "cdf")), A(StripAddress(j, "fade")));
        // The name belongs to the input strip, not to the bus, so its address has only the input
        // bank part.
        AddNameWidget(*this, c, false, "/in/fvInCS+" + N(j) + "/in/namS", false);
    }
    fRadioButtons[active] = buttons;
    auto* busName = new OSCBusOutputNameWidget(fDevice);
    busName->SetBusID(device, mix);
    busName->SetOutputURL(A("/bus/fvEB+0/mix/bonm"));
    // The page's widget list takes the raw pointer, and the next rebuild empties that list through
    // ClearWidgets.
    fWidgets.push_back(busName);

    OSC::Multiplexor& meters = *fMultiplexors.front();
    // The two outputs have opposite conditions on one selector, so at most one of them fits at a
    // time.
    OSC::Multiplexor::Output* on = NewOutput({{"/meters", 1.0f}});
    OSC::Multiplexor::Output* off = NewOutput({{"/meters", 0.0f}});
    for (int k = 0; k < count; ++k)
    {
        const uint32_t c = channel(k);
        const std::string address = StripAddress(k, "pflS");
        on->fWidgets.push_back(NewMeter(fDevice, MakeGlobalID(kSectionBusInput, mix, c, 10),
                                        MakeGlobalID(kSectionBusInput, mix, StereoComplement(c), 10),
                                        MakeGlobalID(kSectionInput, c, kPageStrip, 7), address));
        // Blanks the very address the meter above writes to, so that switching the meters off does
        // not leave the last level standing. Any meter added to "on" needs its counterpart here.
        off->fWidgets.push_back(NewBlanking(fDevice, address));
    }
    // Two bus parameters, 4 and 5, share one meter address. It is built once, outside the strip
    // loop, because there is one bus.
    auto* busMeter = new OSCMaxWidget(fDevice);
    busMeter->SetDependencies(device, MakeGlobalID(kSectionMixBus, mix, 0, 4),
                              MakeGlobalID(kSectionMixBus, mix, 0, 5));
    busMeter->SetOutputURL(A("/bus/fvEB+0/mix/blS"));
    on->fWidgets.push_back(busMeter);
    off->fWidgets.push_back(NewBlanking(fDevice, "/bus/fvEB+0/mix/blS"));
    meters.fOutputs.push_back(on);
    meters.fOutputs.push_back(off);

    // A press at "/metersToggle" works the "/meters" selector, which the two outputs above test;
    // "/metersLED" shows the result.
    AddToggle(*this, meters, "/metersToggle", "/meters", "/metersLED");
    fRouter.AddOneWayMappingHostToClient(A("/meters"), A("/metersLED"));
}

void OSCPage_TouchOSCFX_Mixes::ResetBlankingList()
{
    fBlankingList.clear();
    // Always the full eight positions, without asking the device, so places without a strip are
    // cleared as well.
    for (int i = 0; i < 8; ++i)
    {
        const std::string n = N(i + 1);
        BlankText(*this, "/in/fvInCS+" + N(i) + "/in/namS");
        BlankNumber(*this, "/mix/solo/1/" + n);
        BlankNumber(*this, "/mix/mute/1/" + n);
        // The only control here that rests at 0.5; the other numbers take the default of 0.
        BlankNumber(*this, StripAddress(i, "cdp"), 0.5f);
        BlankNumber(*this, StripAddress(i, "cdf"));
        BlankText(*this, StripAddress(i, "cdf/str"));
        BlankNumber(*this, StripAddress(i, "pflS"));
    }
    // The bus has fixed addresses with offset 0, so its entries stand outside the loop. "name" and
    // "bonm" are separate texts: the second is the address of the bus output name widget.
    BlankText(*this, "/bus/fvEB+0/mix/name");
    BlankNumber(*this, "/bus/fvEB+0/mix/mute");
    BlankText(*this, "/bus/fvEB+0/mix/bonm");
    BlankNumber(*this, "/bus/fvEB+0/mix/blS");
    BlankNumber(*this, "/bus/fvEB+0/mix/fade");
    BlankText(*this, "/bus/fvEB+0/mix/fade/str");
}
