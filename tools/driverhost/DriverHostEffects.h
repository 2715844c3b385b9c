// The effects DSPs of the driver host's simulated effects interfaces: each interface whose register
// model has a mixer-packet window gets the protocol peer as its DSP, and the host's control lines
// reach it by the interface's model name (the interfaces whose mixer is set through registers take
// the generator lines only):
//   "panel MODEL 1|4 ADDRESS VALUE..."  the front panel changes one value, or a row of consecutive
//                                        addresses when more values follow (one- or four-byte);
//   "dsp MODEL ADDRESS"                  the DSP's value at the address, the packets it took and
//                                        the messages it parsed, whether it is in step and
//                                        whether its report of its memory was taken;
//   "generator MODEL INPUT silence|tone FREQUENCY LEVEL|noise LEVEL"
//                                        what physical input INPUT (from 1, the mixer's order)
//                                        carries when no cable reaches it (LEVEL: peak in dBFS).
// Numbers are decimal or 0x-prefixed hexadecimal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SimFxDSPModel;
class SimFXPeerDSP;
struct SimMixerGenerator;

class DriverHostEffects
{
public:
    DriverHostEffects();
    ~DriverHostEffects();

    // Makes the peer the DSP of the interface's model (its packets are counted, not kept). key names
    // the interface for Detach; model is the simulation's model name; mixes: its bus runs the
    // model's mixer on the samples (FireWire), so that its inputs' generators are heard.
    void Attach(const void* key, const std::string& model, SimFxDSPModel& dsp, bool mixes = true);
    // An interface whose mixer is set through its registers: only its generators are reached,
    // through setGenerator(input from 0, generator), false for an input it does not have.
    using SetGeneratorFn = std::function<bool(uint32_t, const SimMixerGenerator&)>;
    void AttachMixer(const void* key, const std::string& model, SetGeneratorFn setGenerator);
    // The interface left: its DSP is no longer reachable.
    void Detach(const void* key);
    // Generator lines ("MODEL INPUT ..." as after "generator") applied to every interface of the
    // model attached from now on; false with the reason for a malformed one (nothing kept then).
    bool SetStartingGenerators(const std::vector<std::string>& lines, std::string& error);
    // True when the line is one of the commands above: then answer holds the reply, or error the
    // reason it failed (answer empty).
    bool Command(const std::string& line, std::string& answer, std::string& error);

private:
    struct Unit;
    // One generator line: answers the reply or the reason it failed.
    bool Generator(const std::string& model, const std::vector<std::string>& words, Unit* unit,
                   std::string& answer, std::string& error);
    // The starting generator lines of the model, on the unit just attached.
    void StartGenerators(Unit& unit);
    std::vector<std::unique_ptr<Unit>> fUnits;
    std::vector<std::string> fStartingGenerators;
};
