#pragma once
// One screen of a client's control layout: the tables a derived page fills and the client device
// reads when it sends the page, reports a change or reads a message. Which parameters it shows
// under which forms (URL flag words), its radio buttons, its address translations, its widgets,
// its message rewriters, its blanking messages and its banking window. A multiplexor is a part of
// a page whose contents switch with selector messages: of its outputs, only the one whose
// conditions match the selectors' values is sent.
#include "osc/OSCRouter.h"
#include "osc/OSCServer.h"

#include <map>
#include <vector>

// URL flag words: one word describes one form of one parameter on a page.
enum : unsigned long
{
    kURLFloatValue = 0x0001,               // the Value's UI value as a float
    kURLStringDisplay = 0x0002,            // the display text at the address + "/str"
    kURLStringValue = 0x0004,              // the text of a text Value
    kURLFirstVisibleInput = 0x0010,        // input number relative to the page's window
    kURLFirstVisibleBus = 0x0020,          // bus number relative to the page's window
    kURLFirstVisibleOutput = 0x0040,       // output number relative to the page's window
    kURLInOut = 0x0080,                    // table token "inout"
    kURLRouted = 0x0200,                   // through the page's host-to-client routing
    kURLRadioButton = 0x0400,              // also the radio buttons
    kURLFirstVisibleDeviceInput = 0x1000,  // input number relative to the client's first input
    kURLFirstVisibleDeviceBus = 0x2000,    // bus number relative to the client's first bus
    kURLFirstVisibleDeviceOutput = 0x4000, // output number relative to the client's first output
    kURLDeviceInOut = 0x8000,              // table token "Dinout"
};

typedef std::map<unsigned long, std::vector<unsigned long>> OSCDependencyMap;

// Something a page shows that no single parameter holds (Part of the widgets).
class OSCWidget
{
public:
    explicit OSCWidget(OSCDevice* device) : fDevice(device) {}
    virtual ~OSCWidget() = default;
    OSCWidget(OSCWidget const&) = delete;
    OSCWidget& operator=(OSCWidget const&) = delete;
    // True when the widget follows the parameter; its flag words are copied into `flags`.
    virtual bool FindDependency(unsigned long globalID, std::vector<unsigned long>& flags) = 0;
    virtual void Update(unsigned long globalID) = 0;
    virtual void SendDefaults() = 0;

protected:
    OSCDevice* fDevice;
};

// Rewrites an incoming message before the page handles it.
class OSCPreprocessingWidget
{
public:
    explicit OSCPreprocessingWidget(OSCDevice* device) : fDevice(device) {}
    virtual ~OSCPreprocessingWidget() = default;
    OSCPreprocessingWidget(OSCPreprocessingWidget const&) = delete;
    OSCPreprocessingWidget& operator=(OSCPreprocessingWidget const&) = delete;
    // True when the widget handled the message and wrote its replacement into `out`.
    virtual bool Process(OSC::SetValueCommand const& in, OSC::SetValueCommand& out) = 0;

protected:
    OSCDevice* fDevice;
};

namespace OSC
{
class Multiplexor
{
public:
    struct Output
    {
        Output() = default;
        ~Output() { ClearWidgetList(); }
        Output(Output const&) = delete;
        Output& operator=(Output const&) = delete;
        void ClearWidgetList();

        std::map<UString, float> fConditions;
        OSCDependencyMap fDependencies;
        std::vector<OSCWidget*> fWidgets; // owned
    };

    explicit Multiplexor(OSCDevice* device) : fDevice(device) {}
    ~Multiplexor() { ClearOutputs(); }
    Multiplexor(Multiplexor const&) = delete;
    Multiplexor& operator=(Multiplexor const&) = delete;

    void ClearOutputs();
    // The first output whose conditions hold every state entry; the end when none does (or the
    // state is empty).
    std::vector<Output*>::const_iterator GetCurrentlySelectedOutput() const;
    // Sends a changed parameter through the selected output; true when anything was sent.
    bool Update(unsigned long globalID);

    std::map<UString, float> fState;
    std::vector<Output*> fOutputs; // owned
    OSCDevice* fDevice;
};
} // namespace OSC

class OSCPage
{
public:
    explicit OSCPage(OSCDevice* device) : fDevice(device) {}
    virtual ~OSCPage();
    OSCPage(OSCPage const&) = delete;
    OSCPage& operator=(OSCPage const&) = delete;

    // Rebuild the tables from the client's banking state, and the blanking list; nothing here.
    virtual void ResetDependencies() {}
    virtual void ResetBlankingList() {}

    void ClearMultiplexors();
    void ClearWidgets();
    void ClearPreprocessingWidgets();
    // The client's device flip when the page follows it, else the page's own "/flip".
    bool GetOutputIsVisible() const;
    UString ApplyRoutingClientToHost(UString const& address) const
    {
        return fRouter.MapClientToHost(address);
    }
    UString ApplyRoutingHostToClient(UString const& address) const
    {
        return fRouter.MapHostToClient(address);
    }

    OSCDevice* fDevice;
    OSCDependencyMap fDependencies;
    OSCRouter fRouter;
    std::map<unsigned long, std::map<float, UString>> fRadioButtons;
    std::vector<OSC::Multiplexor*> fMultiplexors;               // owned
    std::vector<OSCWidget*> fWidgets;                           // owned
    std::vector<OSCPreprocessingWidget*> fPreprocessingWidgets; // owned
    std::vector<OSC::SetValueCommand> fBlankingList;
    int fFirstVisibleInput = 0;
    int fFirstVisibleBus = 0;
    int fFirstVisibleBusInput = 0;
    int fFirstVisibleOutput = 0;
    bool fOutputsShown = false;
    bool fFollowsDeviceFlip = false;
    int fVisibleInputs = 0;
    int fVisibleBuses = 0;
    int fVisibleBusInputs = 0;
    int fVisibleOutputs = 0;
};
