// What the TouchOSC pages share to fill their tables.
#include "osc/OSCPages_TouchOSCFX.h"

#include "osc/OSCParameters.h"

#include "model/Device.h"

UString touchosc::A(std::string const& text)
{
    return UString(text, UString::kOneByteEncoding);
}

std::string touchosc::N(long n)
{
    return std::to_string(n);
}

// The multiplexors themselves must survive, since the pages add them only in their constructors
// and take the front one on each rebuild. fBlankingList is left alone too; ResetBlankingList
// clears it itself.
void touchosc::ClearTables(OSCPage& page)
{
    page.fDependencies.clear();
    page.fRouter.Clear();
    page.fRadioButtons.clear();
    // The page lists hold plain pointers made with new, so they are emptied through the page's own
    // methods, not by clearing the containers directly.
    page.ClearWidgets();
    page.ClearPreprocessingWidgets();
    for (OSC::Multiplexor* multiplexor : page.fMultiplexors)
        multiplexor->ClearOutputs();
}

Device* touchosc::BeginRebuild(OSCPage& page)
{
    // Clearing comes before the device is fetched, so a caller that returns on null leaves a page
    // with empty tables.
    ClearTables(page);
    return page.fDevice->GetDevice();
}

void touchosc::Add(OSCDependencyMap& map, unsigned long globalID, std::initializer_list<unsigned long> words)
{
    // Creates the entry on first use. Later calls for the same ID append to it, so words from
    // several calls add up and repeats are kept.
    std::vector<unsigned long>& forms = map[globalID];
    forms.insert(forms.end(), words.begin(), words.end());
}

namespace
{
// The common part of BlankNumber and BlankText. It fills both the value and the text whichever
// kind is meant; the callers pass 0 or an empty text for the other one.
void Blank(OSCPage& page, std::string const& address, int kind, float value, std::string const& text)
{
    OSC::SetValueCommand command;
    command.fAddress = touchosc::A(address);
    command.fKind = kind;
    command.fValue = value;
    command.fText = touchosc::A(text);
    // The endpoint is copied in when the list is built, so the list reflects the client's endpoint
    // at that time.
    command.fSender = page.fDevice->GetEndpoint();
    page.fBlankingList.push_back(command);
}
} // namespace

void touchosc::BlankNumber(OSCPage& page, std::string const& address, float value)
{
    Blank(page, address, OSC::SetValueCommand::kFloat, value, std::string());
}

void touchosc::BlankText(OSCPage& page, std::string const& address, std::string const& text)
{
    Blank(page, address, OSC::SetValueCommand::kString, 0.0f, text);
}

// Hands a new widget to the page's list, which the next ClearTables empties. The channel is
// resolved against the current device, so call it only after the device was found to exist.
void touchosc::AddNameWidget(OSCPage& page, unsigned long channel, bool output, std::string const& address,
                             bool shortInOut)
{
    auto* widget = new OSCStereoNameWidget(page.fDevice);
    widget->SetChannel(page.fDevice->GetDevice(), channel, output);
    widget->SetOutputURL(A(address));
    if (shortInOut)
        widget->SetIncludeInputsOrOutputs(kIncludeShort);
    page.fWidgets.push_back(widget);
}

// For constructors: ClearTables does not remove multiplexors, so calling this on each rebuild
// would pile them up.
OSC::Multiplexor* touchosc::AddMultiplexor(OSCPage& page,
                                           std::initializer_list<std::pair<char const*, float>> state)
{
    auto* multiplexor = new OSC::Multiplexor(page.fDevice);
    for (auto const& [address, value] : state)
        multiplexor->fState[A(address)] = value;
    page.fMultiplexors.push_back(multiplexor);
    return multiplexor;
}

int touchosc::ExistingPositions(int first, unsigned long strips)
{
    int count = 0;
    // Stops at the first position without a strip. With 20 strips, first 16 gives 4 and first 24
    // gives 0. A negative first turns into a huge unsigned number and also gives 0.
    while (count < 8 && static_cast<unsigned long>(first + count) < strips)
        ++count;
    return count;
}

// The output is not yet attached to anything: the caller fills it and must push it into a
// multiplexor's fOutputs.
OSC::Multiplexor::Output* touchosc::NewOutput(std::initializer_list<std::pair<char const*, float>> conditions)
{
    auto* output = new OSC::Multiplexor::Output();
    for (auto const& [address, value] : conditions)
        output->fConditions[A(address)] = value;
    return output;
}

void touchosc::AddToggle(OSCPage& page, OSC::Multiplexor const& multiplexor, char const* input,
                         char const* output, char const* feedback)
{
    auto* toggle = new OSCToggleButtonPreprocessingWidget(page.fDevice);
    toggle->SetURLs(A(input), A(output), A(feedback));
    // Looks the selector up with find, since the multiplexor is const and a lookup must not add a
    // selector. If the address is not among the selectors, the toggle keeps the state it was made
    // with.
    auto state = multiplexor.fState.find(A(output));
    if (state != multiplexor.fState.end())
        toggle->SetState(state->second != 0.0f);
    page.fPreprocessingWidgets.push_back(toggle);
}

// Returns a widget that belongs to no list yet. The pages put it into a multiplexor output, not
// into fWidgets, so that it depends on the meter mode.
OSCStereoLevelMeterWidget* touchosc::NewMeter(OSCDevice* device, unsigned long meter, unsigned long partner,
                                              unsigned long stereoFlag, std::string const& address)
{
    auto* widget = new OSCStereoLevelMeterWidget(device);
    widget->SetDependencies(device->GetDevice(), meter, partner, stereoFlag);
    widget->SetOutputURL(A(address));
    return widget;
}

// Made for the "off" output of a meter switch, with the same address as the meter it replaces.
OSCBlankingWidget* touchosc::NewBlanking(OSCDevice* device, std::string const& address)
{
    auto* widget = new OSCBlankingWidget(device);
    widget->SetOutputURL(A(address));
    return widget;
}

unsigned long touchosc::OutputPartner(Device& device, unsigned long strip)
{
    const unsigned long first = device.GetFirstChannelOutput(strip);
    const unsigned long second = device.GetOutputIDOfStereoPair(strip);
    // All three tests must hold: a second channel exists, it differs from the first, and it lies
    // in this same strip. If strip 3 has channels 6 and 7, the result is 7; if 7 belongs to strip
    // 4, the result is 6.
    const bool stereo = second != Device::kNone && second != first &&
                        device.GetEnabledOutputChannelStripFromOutputID(second) == strip;
    return stereo ? second : first;
}
