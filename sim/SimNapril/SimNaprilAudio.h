// A simulated Napril unit as the operating system's class-compliant USB audio driver shows it to
// the sound system: an audio device named after the model ("Orvo Napril", "Orvo Napril II") with
// one engine under the unit's service, whose global unique id is
// "com_orvo_driver_NaprilAudio_AudioEngine:" and the serial number in upper-case hex. The engine
// records the unit's four analog inputs and plays its eight outputs, 32-bit floats at 44.1 or
// 48 kHz, on the real clock. The simulation has no mixer for the unit: in loopback, input channel
// c carries what the host played on output channel c. Its channel names are published in the
// engine's registry entry (kChannelNamesKey) and answered to the sound system by the engine's
// plug-in, the bundle SimNaprilAudio.bundle in the extensions folder (sim/SimNaprilAudioPlugIn).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace SimNapril
{
class Unit;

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
    // Loopback: takes effect at once.
    void SetLoopback(bool on);

private:
    AudioEngine() = default;
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};
} // namespace SimNapril
