// A simulated Napril unit as the operating system's class-compliant USB audio driver shows it to
// the sound system: an audio device named after the model ("Orvo Napril", "Orvo Napril II") with
// one engine under the unit's service, whose global unique id is
// "com_orvo_driver_NaprilAudio_AudioEngine:" and the serial number in upper-case hex. The engine
// records the unit's four analog inputs and plays its eight outputs, 32-bit floats at 44.1 or
// 48 kHz, on the real clock, and runs the unit's DSP (SimNaprilMixer.h) inside its play and record
// paths: what the computer plays goes through the unit's mixer, and what it records is what the
// unit's routing sends it; with the loopback cable the line outputs reach the line inputs. A direct
// loopback sends back what the host played on output channel c on input channel c, past the DSP.
// Its channel names are published in the
// engine's registry entry (kChannelNamesKey) and answered to the sound system by the engine's
// plug-in, the bundle SimNaprilAudio.bundle in the extensions folder (sim/SimNaprilAudioPlugIn).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SimModels/SimMixer.h"

namespace SimNapril
{
class Unit;
class Mixer;

// The engine's registry property holding its channel names: a dictionary with the arrays of
// strings "Input" and "Output", in channel order.
constexpr char kChannelNamesKey[] = "OrvoChannelNames";
// The plug-in the engine names, in the extensions folder.
constexpr char kPlugInBundle[] = "SimNaprilAudio.bundle";

// The engine's unique id for a serial number.
std::string EngineUniqueID(uint32_t serialNumber);
// The channel names of the engine's input and output streams, in channel order.
std::vector<std::string> InputChannelNames(const std::string& model);
std::vector<std::string> OutputChannelNames(const std::string& model);

class AudioEngine
{
public:
    // Publishes the unit's audio device and engine (publish notifications have run when this
    // returns); null on failure.
    static std::unique_ptr<AudioEngine> Publish(Unit& unit);
    ~AudioEngine(); // terminates
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Stops the engine and terminates its device (terminate notifications run); idempotent.
    void Terminate();
    // The loop: off, the cable from the line outputs to the line inputs, or the computer's stream
    // straight back; takes effect at once.
    void SetLoopMode(SimLoopMode mode);
    // What physical input `input` (from 0: mic, guitar, line 1, line 2) carries when no cable
    // reaches it; false for an input the unit does not have.
    bool SetGenerator(uint32_t input, const SimMixerGenerator& generator);
    // The unit's DSP (owned by the engine and the unit).
    Mixer* DSP();

private:
    AudioEngine() = default;
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};
} // namespace SimNapril
