/*
 * Connects a SimFXPeer to a mixer model: each packet the model passes on goes through Receive and
 * Transmit under one lock, and the result is its answer. Values the peer stores flow on to the
 * model through the store observer, and front-panel calls enter by the same path. All calls share
 * one locked state, which the callback given to the model co-owns.
 */
#include "SimFXPeer/SimFXPeerDSP.h"

#include "SimModels/SimFxDSPModel.h"

SimFXPeerDSP::SimFXPeerDSP(SimFxDSPModel& model) : fShared(std::make_shared<Shared>())
{
    // The memory starts as the mixer's parameters are (at power on, the DSP's power-on memory);
    // what it takes from then on, the mixer follows (the model outlives the peer it keeps).
    for (SimFxDSPModel::Parameter const& p : model.Parameters())
        fShared->peer.Load(p.address, SimFXPeer::Entry{p.size, p.value});
    // The observer runs with the shared lock held, and std::mutex is not recursive: a call from it
    // back into this class would deadlock. It refers to the model without owning it, so no
    // ownership cycle arises.
    fShared->peer.SetStoreObserver([&model](uint32_t address, SimFXPeer::Entry entry)
                                   { model.SetParameter(address, entry.size, entry.value); });
    model.SetPeer(
        [shared = fShared](std::vector<uint8_t> const& packet)
        {
            std::lock_guard<std::mutex> lk(shared->lock);
            shared->peer.Receive(packet.data(), static_cast<int>(packet.size()));
            // Rejected packets are counted as well.
            ++shared->packets;
            // One packet back for every packet taken, whatever became of it.
            uint8_t bytes[SimFXProtocol::kRoom];
            int count = 0;
            shared->peer.Transmit(bytes, count);
            std::vector<std::vector<uint8_t>> answers;
            // A count of 0, as after a scripted drop, gives an empty list and so no answer.
            if (count > 0)
                answers.emplace_back(bytes, bytes + count);
            return answers;
        });
}

void SimFXPeerDSP::FrontPanelOneByte(uint32_t address, uint8_t value)
{
    std::lock_guard<std::mutex> lk(fShared->lock);
    // The model follows the change inside this call, on the caller's thread.
    fShared->peer.ReportOneByte(address, value);
}

void SimFXPeerDSP::FrontPanelFourByte(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lk(fShared->lock);
    fShared->peer.ReportFourByte(address, value);
}

void SimFXPeerDSP::FrontPanelOneByteRow(uint32_t first, std::vector<uint8_t> const& values)
{
    std::lock_guard<std::mutex> lk(fShared->lock);
    fShared->peer.ReportOneByteRow(first, values);
}

void SimFXPeerDSP::FrontPanelFourByteRow(uint32_t first, std::vector<uint32_t> const& values)
{
    std::lock_guard<std::mutex> lk(fShared->lock);
    fShared->peer.ReportFourByteRow(first, values);
}

bool SimFXPeerDSP::Lookup(uint32_t address, SimFXPeer::Entry& entry) const
{
    std::lock_guard<std::mutex> lk(fShared->lock);
    return fShared->peer.Lookup(address, entry);
}

bool SimFXPeerDSP::IsSynchronised() const
{
    std::lock_guard<std::mutex> lk(fShared->lock);
    return fShared->peer.IsSynchronised();
}

bool SimFXPeerDSP::ReportSettled() const
{
    std::lock_guard<std::mutex> lk(fShared->lock);
    // The peer's report step can still read settled from before a loss of synchronisation, so the
    // state is checked too.
    return fShared->peer.IsSynchronised() && fShared->peer.ReportSettled();
}

SimFXPeer::Counts SimFXPeerDSP::Counts() const
{
    std::lock_guard<std::mutex> lk(fShared->lock);
    // The copy is made under the lock, so the caller holds no reference into changing counters.
    return fShared->peer.GetCounts();
}

SimFXPeerDSP::Look SimFXPeerDSP::LookAt(uint32_t address) const
{
    std::lock_guard<std::mutex> lk(fShared->lock);
    Look look;
    fShared->peer.Lookup(address, look.entry);
    look.counts = fShared->peer.GetCounts();
    look.packets = fShared->packets;
    look.synchronised = fShared->peer.IsSynchronised();
    look.reportSettled = look.synchronised && fShared->peer.ReportSettled();
    return look;
}
