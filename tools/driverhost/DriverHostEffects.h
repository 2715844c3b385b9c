// The effects DSPs of the driver host's simulated effects interfaces: each interface whose register
// model has a mixer-packet window gets the protocol peer as its DSP, and the host's control lines
// reach it by the interface's model name:
//   "panel MODEL 1|4 ADDRESS VALUE..."  the front panel changes one value, or a row of consecutive
//                                        addresses when more values follow (one- or four-byte);
//   "dsp MODEL ADDRESS"                  the DSP's value at the address, the packets it took and
//                                        the messages it parsed.
// Numbers are decimal or 0x-prefixed hexadecimal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SimFxDSPModel;
class SimFXPeerDSP;

class DriverHostEffects
{
public:
    DriverHostEffects();
    ~DriverHostEffects();

    // Makes the peer the DSP of the interface's model (its packets are counted, not kept). key names
    // the interface for Detach; model is the simulation's model name.
    void Attach(const void* key, const std::string& model, SimFxDSPModel& dsp);
    // The interface left: its DSP is no longer reachable.
    void Detach(const void* key);
    // True when the line is one of the commands above: then answer holds the reply, or error the
    // reason it failed (answer empty).
    bool Command(const std::string& line, std::string& answer, std::string& error);

private:
    struct Unit;
    std::vector<std::unique_ptr<Unit>> fUnits;
};
