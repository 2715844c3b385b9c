// The simulated interfaces of the driver host: a FireWire bus and a USB controller on the real
// clock with the models the host is asked for plugged in, and the PCI Express interfaces as
// functions in the registry, so that the drivers match them as they would real interfaces.
#pragma once

#include <memory>
#include <string>
#include <vector>

class DriverHostSimulation
{
public:
    DriverHostSimulation();
    ~DriverHostSimulation(); // unplugs
    DriverHostSimulation(const DriverHostSimulation&) = delete;
    DriverHostSimulation& operator=(const DriverHostSimulation&) = delete;

    // Plugs the models (names of the model table, DriverHostModels.h, in any case), bus by bus in
    // the table's bus order, each model by its table entry's plug function; a FireWire interface
    // once the bus reset of the one before has ended. Each interface's nubs are registered, so the
    // drivers match it before this returns. Reports through log which device took each interface,
    // or that none did. False with the reason when a model is unknown (then nothing is plugged) or
    // the bus or an interface cannot be made (what was plugged stays until Unplug).
    bool Plug(const std::vector<std::string>& models, void (*log)(const std::string&), std::string& error);
    // Plugs the video side of the FireWire video interfaces named ("zel3", "zel4", any case;
    // DriverHostVideo.h) as nodes of the FireWire bus, whose configuration units the video
    // configuration driver takes before this returns. A node shares the GUID of the audio interface
    // of the same model plugged before it (the same box), else has one of its own. False with the
    // reason for an unknown name (then nothing is plugged) or a node that cannot be made.
    bool PlugVideo(const std::vector<std::string>& names, void (*log)(const std::string&),
                   std::string& error);
    // Unplugs the newest plugged FireWire interface of the model (simulation name, any case) while
    // the host runs: it leaves the bus and its driver stops. False with the reason when none is
    // plugged.
    bool UnplugModel(const std::string& model, std::string& error);
    // Loopback. kCable: a cable from each physical output of every interface to its physical input
    // of the same name, so that what the host plays comes back through the interface's mixer
    // (interfaces without a mixer play the host's channel c on output c, which comes back on input
    // c). kDirect: every interface sends back what it receives, sample for sample, past its mixer
    // (its input channel c carries what the host sent on its channel c). The effects hybrids on
    // USB loop directly either way.
    // Takes effect at once and for every later stream start;
    // off by default. SetLoopback(true) is kCable.
    enum class Loop
    {
        kOff,
        kCable,
        kDirect,
    };
    void SetLoopMode(Loop mode);
    void SetLoopback(bool on) { SetLoopMode(on ? Loop::kCable : Loop::kOff); }
    Loop LoopMode() const;
    bool Loopback() const { return LoopMode() != Loop::kOff; }
    // Whether the devices plugged from now on get the settings the user running the host stored
    // for them (DriverHostFendral.h) before their start is logged; off by default.
    void SetStoredSettings(bool on);
    // The control lines of the effects interfaces' DSPs (DriverHostEffects.h): true when the line
    // is one, with the reply in answer or the reason it failed in error.
    bool EffectsCommand(const std::string& line, std::string& answer, std::string& error);
    // The control lines of the simulated PCI video cards, on the newest plugged card of the model:
    //   "card MODEL genlock on|off"  the card is locked to its reference or loses it;
    //   "card MODEL restart"         the card raises its video-restart event once;
    //   "card MODEL silent on|off"   the card hangs (nothing more is answered or reported, so its
    //                                driver's watchdog takes it offline) or answers again.
    // True when the line starts with "card": then answer holds the reply, or error the reason it
    // failed (answer empty).
    bool CardCommand(const std::string& line, std::string& answer, std::string& error);
    // The control line of the FireWire video interfaces, on the newest plugged one of the name:
    //   "video NAME signal on|off"   a signal reaches its input (and reference) or goes: it is
    //                                locked, or not, and reports its status (plugged with one).
    // True when the line starts with "video": then answer holds the reply, or error the reason it
    // failed (answer empty).
    bool VideoCommand(const std::string& line, std::string& answer, std::string& error);
    // Generator lines ("MODEL INPUT silence|tone FREQUENCY LEVEL|noise LEVEL") for the mixing
    // interfaces plugged from now on; false with the reason for a malformed one.
    bool SetStartingGenerators(const std::vector<std::string>& lines, std::string& error);
    // Interfaces a driver took.
    size_t DevicesStarted() const;
    // Unplugs the plain USB devices ("USBSibling"); a driver of a device on the same controller
    // hears of it. Answers how many went.
    size_t UnplugUSBSiblings();
    // Terminates the interfaces' nubs (their drivers stop) and removes the bus. Safe to call twice.
    void Unplug();

    struct Impl;

private:
    std::unique_ptr<Impl> fImpl;
};
