#pragma once
// The six pages of the console's TouchOSC layout. Each fills the tables of its OSCPage from the
// client's banking state: which parameters it shows in which forms, its radio buttons, the
// translations between the layout's control addresses and the console's, its widgets, its meter
// multiplexor and the messages that blank it. None sends anything itself.
#include "osc/OSCWidgets.h"

#include <initializer_list>
#include <string>

// One strip's input settings, compressor and leveler (the strip of the client's device-level bank,
// an input or, with the device flip, an output).
class OSCPage_TouchOSCFX_ChannelDynamics : public OSCPage
{
public:
    explicit OSCPage_TouchOSCFX_ChannelDynamics(OSCDevice* device);
    void ResetDependencies() override;
    void ResetBlankingList() override;
};

// One mix bus with eight of its input strips.
class OSCPage_TouchOSCFX_Mixes : public OSCPage
{
public:
    explicit OSCPage_TouchOSCFX_Mixes(OSCDevice* device);
    void ResetDependencies() override;
    void ResetBlankingList() override;
};

// The reverb; every parameter is global, so the page has no bank.
class OSCPage_TouchOSCFX_Reverb : public OSCPage
{
public:
    explicit OSCPage_TouchOSCFX_Reverb(OSCDevice* device);
    void ResetDependencies() override;
    void ResetBlankingList() override;
};

// The seven-band EQ of the strip of the client's device-level bank.
class OSCPage_TouchOSCFX_EQ : public OSCPage
{
public:
    typedef std::map<unsigned long, std::map<float, UString>> RadioButtonMap;

    explicit OSCPage_TouchOSCFX_EQ(OSCDevice* device);
    void ResetDependencies() override;
    void ResetBlankingList() override;
    // One band's entries and type buttons: pass filters have frequency, switch and slope; peak
    // bands also gain and Q.
    static void AddPassFilter(OSCDependencyMap& dependencies, RadioButtonMap& buttons, bool output,
                              unsigned long channel, unsigned long page);
    static void AddPeakFilter(OSCDependencyMap& dependencies, RadioButtonMap& buttons, bool output,
                              unsigned long channel, unsigned long page);
};

// A bank of eight input strips with their meters in three meter modes.
class OSCPage_TouchOSCFX_Inputs : public OSCPage
{
public:
    explicit OSCPage_TouchOSCFX_Inputs(OSCDevice* device);
    void ResetDependencies() override;
    void ResetBlankingList() override;
};

// A bank of eight output strips with their bus assignments and meters.
class OSCPage_TouchOSCFX_Outputs : public OSCPage
{
public:
    explicit OSCPage_TouchOSCFX_Outputs(OSCDevice* device);
    void ResetDependencies() override;
    void ResetBlankingList() override;
};

// What the pages share to fill their tables.
namespace touchosc
{
UString A(std::string const& text);
std::string N(long n);
// Empties the dependency map, the routes, the radio buttons, the widgets, the preprocessing
// widgets and the outputs of every multiplexor (whose states stay).
void ClearTables(OSCPage& page);
// ClearTables, and the console device the tables are built from; none for a client without one,
// whose page then stays empty.
Device* BeginRebuild(OSCPage& page);
void Add(OSCDependencyMap& map, unsigned long globalID, std::initializer_list<unsigned long> words);
// Blanking messages: a number (kind 1) or a text (kind 2), stamped with the client's endpoint.
void BlankNumber(OSCPage& page, std::string const& address, float value = 0.0f);
void BlankText(OSCPage& page, std::string const& address, std::string const& text = "--");
// The stereo-aware name of the strip holding `channel`, appended to the page's widgets.
void AddNameWidget(OSCPage& page, unsigned long channel, bool output, std::string const& address,
                   bool shortInOut);
// A multiplexor with its selectors at their first values, appended to the page's multiplexors.
OSC::Multiplexor* AddMultiplexor(OSCPage& page, std::initializer_list<std::pair<char const*, float>> state);
// How many of the eight positions of a bank starting at strip `first` hold a strip.
int ExistingPositions(int first, unsigned long strips);
// A multiplexor output shown while each selector has its value.
OSC::Multiplexor::Output* NewOutput(std::initializer_list<std::pair<char const*, float>> conditions);
// The push button `input` made a toggle of the selector `output`, shown at `feedback`; it starts
// from the selector's current value, so a rebuilt toggle goes on from the state in force.
void AddToggle(OSCPage& page, OSC::Multiplexor const& multiplexor, char const* input, char const* output,
               char const* feedback);
OSCStereoLevelMeterWidget* NewMeter(OSCDevice* device, unsigned long meter, unsigned long partner,
                                    unsigned long stereoFlag, std::string const& address);
OSCBlankingWidget* NewBlanking(OSCDevice* device, std::string const& address);
// The second channel of an output strip when the strip is a stereo pair; its own first channel
// when it is mono, so that a meter of the pair never reads the next strip.
unsigned long OutputPartner(Device& device, unsigned long strip);
} // namespace touchosc
