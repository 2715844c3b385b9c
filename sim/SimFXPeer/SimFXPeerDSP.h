#pragma once
// The effects DSP of a simulated effects interface: the protocol peer (SimFXPeer) answers every
// packet the host writes into the interface's packet window with its own next packet, so the
// host's parameter changes land in the peer's memory, and changes made on the interface's front
// panel go to the host as messages or rows once the two ends are synchronised. The DSP's memory
// starts as its model's power-on parameters, which it reports once in step (SimFXPeer.h).
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "SimFXPeer/SimFXPeer.h"

class SimFxDSPModel;

class SimFXPeerDSP
{
public:
    // Becomes the model's DSP peer; the model keeps the peer's state alive as long as it answers.
    explicit SimFXPeerDSP(SimFxDSPModel& model);

    // Front-panel changes: one value, or a row of consecutive addresses (sent with the next answer
    // while synchronised; the message is dropped otherwise, as the interface drops it, and the
    // value reaches the host with the memory's report once in step).
    void FrontPanelOneByte(uint32_t address, uint8_t value);
    void FrontPanelFourByte(uint32_t address, uint32_t value);
    void FrontPanelOneByteRow(uint32_t first, std::vector<uint8_t> const& values);
    void FrontPanelFourByteRow(uint32_t first, std::vector<uint32_t> const& values);

    bool Lookup(uint32_t address, SimFXPeer::Entry& entry) const;
    bool IsSynchronised() const;
    // In step, and the report of the DSP's memory since synchronising went out and was taken.
    bool ReportSettled() const;
    SimFXPeer::Counts Counts() const;
    // What the DSP shows of itself at one moment: a packet being taken is in all of it or in none
    // (its count with the values and messages it carried), which the calls above, one by one,
    // cannot promise while packets arrive.
    struct Look
    {
        SimFXPeer::Entry entry; // size 0 for an address the memory does not hold
        SimFXPeer::Counts counts;
        uint64_t packets = 0; // taken from the host, each counted once what it carried is in the memory
        bool synchronised = false;
        bool reportSettled = false; // as ReportSettled
    };
    Look LookAt(uint32_t address) const;

private:
    struct Shared
    {
        std::mutex lock;
        SimFXPeer peer;
        uint64_t packets = 0;
    };
    std::shared_ptr<Shared> fShared;
};
