// An earlier FireWire interface on the simulated bus, started by the real device, box and engine
// in this process and reached through the user-side calls, behind a face without kernel types so
// that the driver plug-in's headers can sit beside it. Its front panel changes the mix the way
// the interface reports it (the DSP status of the audio interfaces, the mixer byte stream of the
// Zel video interfaces).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class LegacyDriverInterface
{
public:
    LegacyDriverInterface();
    ~LegacyDriverInterface(); // stops it and returns to the real clock
    LegacyDriverInterface(const LegacyDriverInterface&) = delete;
    LegacyDriverInterface& operator=(const LegacyDriverInterface&) = delete;

    // Starts an interface of the box type (3 Zozovoz2, 9 Molvan, 17 Zel3) on the virtual clock;
    // false when its device does not start.
    bool Start(uint32_t boxType);
    // Every value written to a register of the interface, oldest first.
    std::vector<uint32_t> WritesTo(uint32_t address) const;
    // The front panel sets one input's volume (top byte) and pan on a bus.
    void FrontPanelInput(uint32_t bus, uint32_t input, uint8_t volume, uint8_t pan);
    // Runs the pending work of the driver until it is quiet.
    static void Settle();

    // While one lives, the virtual clock moves on its own (for calls that wait on the driver).
    class Running
    {
    public:
        Running();
        ~Running();

    private:
        struct Impl;
        std::unique_ptr<Impl> fImpl;
    };

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};
