// The simulated card system as the sound system sees it: an audio engine in the registry whose
// unique id starts with "com_orvo_driver_PCIAudio", whose plug-in (the bundle SimQuenlinkPlugIn)
// serves the card's private device properties:
//   'Mapi' (get): the 32-bit value 14 in, the card object out; the buffer holds a pointer
//   'nsrt' (get): the sample rate, 'lchn' (get, input side, channels 1 to 96): a computer input's
//   name, 'Mgtb' (get): four 32-bit talkback words, 'Mtbc', 'Mlsc', 'MTbl' (set, 4 bytes): the
//   talkback, listenback and link switches, 'Mclc' (set, 4 bytes): clears the clip indicators.
// Any of these can be made to fail with a chosen status. The plug-in's calls come in on the
// caller's thread and change notifications go out on the thread that calls Changed.
#pragma once

#include "SimQuenlink/SimQuenlinkCard.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace SimQuenlinkEngine
{
struct Engine;
}

class SimQuenlinkDevice
{
public:
    static constexpr char kUniqueIDPrefix[] = "com_orvo_driver_PCIAudio";
    static constexpr uint32_t kMapi = 0x4D617069; // 'Mapi'
    static constexpr uint32_t kMgtb = 0x4D677462; // 'Mgtb'
    static constexpr uint32_t kMtbc = 0x4D746263; // 'Mtbc'
    static constexpr uint32_t kMlsc = 0x4D6C7363; // 'Mlsc'
    static constexpr uint32_t kMTbl = 0x4D54626C; // 'MTbl'
    static constexpr uint32_t kMclc = 0x4D636C63; // 'Mclc'

    // Publishes the card's engine (unique id kUniqueIDPrefix ":" n, device name "Tarnel PCI"),
    // or null. The card must outlive the device. A sound system already running must be started
    // afresh (AudioHardwareUnload) to see the card's plug-in.
    static std::unique_ptr<SimQuenlinkDevice> Publish(SimQuenlinkCard& card, int n = 0);
    ~SimQuenlinkDevice();
    SimQuenlinkDevice(SimQuenlinkDevice const&) = delete;
    SimQuenlinkDevice& operator=(SimQuenlinkDevice const&) = delete;

    std::string const& UniqueID() const { return fUniqueID; }
    SimQuenlinkCard& Card() const { return fCard; }
    // The sound system's id of the device, once the sound system has opened the plug-in for it
    // (0 before).
    uint32_t DeviceID() const { return fDeviceID; }
    // Tells the sound system's listeners that a property of the device changed.
    void Changed(uint32_t property, bool isInput = false, uint32_t channel = 0);
    // The engine goes away and the device's listeners hear 'livn'.
    void Unplug();

    // ---- State the tests set and read.
    double sampleRate = 48000.0;
    std::vector<std::string> hostInputNames; // 'lchn' of input channel n + 1; 96 by default
    std::array<uint32_t, 4> talkbackWords{}; // 'Mgtb'
    std::map<uint32_t, int32_t> failures;    // property -> status of its get or set
    std::vector<std::string> writes;         // "Mtbc 1", in order

    // Finds a card as a program finds it through the sound system: the first device whose
    // unique id contains kUniqueIDPrefix and that hands out a card object through 'Mapi'
    // (version 14 in a pointer-sized buffer). False when there is none.
    static bool FindCard(uint32_t& deviceID, std::string& uniqueID, Quenlink::QuenlinkCard*& card);

    // The plug-in's side, called by the bundle's entry points (through the program's exported
    // functions); not for tests.
    struct PlugIn;

private:
    SimQuenlinkDevice(SimQuenlinkCard& card, std::string uniqueID);

    SimQuenlinkCard& fCard;
    std::string fUniqueID;
    uint32_t fDeviceID = 0;
    void* fChangedProc = nullptr;                 // the sound system's device-property-changed procedure
    SimQuenlinkEngine::Engine* fEngine = nullptr; // owned
};
