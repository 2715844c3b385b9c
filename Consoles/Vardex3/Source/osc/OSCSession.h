#pragma once
// A console device with OSC clients and no interface or network, driven by a script: an effects
// model of a chosen size over a stand-in device link that keeps the strip maps and records what
// would go to the interface, an OSC server whose packets are captured, and clients whose pages
// are built by the script. The osc-session tool runs such scripts; tests and benchmarks build
// the same pieces.
#include "osc/OSCPacketCapture.h"
#include "osc/OSCPage.h"
#include "osc/OSCServer.h"

#include "model/DeviceFXReference.h"
#include "model/StandInCoreDevice.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// The device link of a session: strip maps (every channel enabled) and a record of the writes.
class OSCSessionLink : public StandInCoreDevice
{
public:
    OSCSessionLink(unsigned long inputs, unsigned long outputs);

    // Recorded as "hw <id> <value>".
    void SetValueByParamID(unsigned long globalID, float value, unsigned long flags) override;
    void SetValueByParamID(unsigned long globalID, UString const& text) override;
    bool LoadPreset(unsigned long) override { return true; }

    // Makes the strip that shows `channel` (even) and the next channel one stereo strip.
    void PairInputs(unsigned long channel);
    void PairOutputs(unsigned long channel);

    std::vector<std::string> fWrites;
};

// A page whose tables are given from outside (a script or a test) rather than built from a
// layout; rebuilding keeps them.
class OSCScriptedPage : public OSCPage
{
public:
    using OSCPage::OSCPage;
    int fResets = 0; // how often the page was asked to rebuild
    void ResetDependencies() override { ++fResets; }
};

// One console device of a session.
class OSCSession
{
public:
    explicit OSCSession(DeviceFXReference::Traits const& traits);
    ~OSCSession();

    // A client at a.b.c.d:port, added through the server like one found on the network.
    OSCDevice* AddClient(std::string const& endpoint, std::string const& name);
    // What the clients were sent since the last call, one packet after another, as text.
    std::string TakePackets();

    OSCSessionLink fLink;
    DeviceFXReference fModel;
    OSCPacketCapture* fCapture; // owned by the server
    OSCServer fServer;
};

// Parses a.b.c.d[:port]; false when it is not one.
bool ParseOSCEndpoint(std::string const& text, IpEndpointName& endpoint);

// The osc-session tool: reads a script (from the file named in args, or `in` for none or "-")
// and prints each command with the packets and interface writes it caused. Returns 0, 1 when a
// line of the script was refused, 2 for bad arguments.
int RunOSCSessionTool(std::vector<std::string> const& args, std::istream& in, std::ostream& out,
                      std::ostream& err);
