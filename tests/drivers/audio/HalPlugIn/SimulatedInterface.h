// A simulated interface on the simulated bus, started by the real device, box and engine in this
// process and reachable through the user-side calls (the in-process transport), behind a face
// without kernel types, so that the plug-in's headers can sit beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class SimulatedInterface
{
public:
    SimulatedInterface();
    ~SimulatedInterface(); // stops it and returns to the real clock
    SimulatedInterface(const SimulatedInterface&) = delete;
    SimulatedInterface& operator=(const SimulatedInterface&) = delete;

    // Starts an interface of the box type on the virtual clock; false when its device does not start.
    bool Start(uint32_t boxType);
    // Every value written to a register of the interface, oldest first.
    std::vector<uint32_t> WritesTo(uint32_t address) const;
    // The front panel sets one input's volume (top byte) and pan on a bus, reported the way the
    // interface reports it: the mixer byte stream of the Zel interfaces, the DSP status of the
    // DSP-mixer interfaces (handed to the box directly, as streaming is stood in for). On the Zel
    // interfaces the inputs before it on that bus are reported at volume and pan 0.
    void FrontPanelInput(uint32_t bus, uint32_t input, uint8_t volume, uint8_t pan);
    // The DSP status the interface has queued (the report of written buses among it) goes by the
    // box, with the input locked to the interface's clock or not (the box drops it then, as it
    // does while a stream resynchronises); the input is locked afterwards. Nothing on the Zel.
    void DeliverStatus(bool inputLocked);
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
