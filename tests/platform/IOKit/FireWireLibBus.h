// The kernel side of the user-space FireWire library's tests: a simulated bus with a FireWire video
// interface whose units are registered (its streaming unit carries the library's user client).
// Standard types only: the user-side test includes this.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace fwlibbus
{
class Bus
{
public:
    Bus(); // the virtual clock runs by itself while the bus lives
    ~Bus();
    bool Ok() const;
    uint16_t InterfaceNodeID() const;
    uint16_t HostNodeID() const;
    uint32_t Generation() const;
    // Channels free at the resource manager (bit n = channel n).
    uint64_t ChannelsFree() const;
    uint32_t BandwidthFree() const;
    // A write from the interface's node to a host address; done hears the response code.
    bool Write(uint16_t addressHi, uint32_t addressLo, const std::vector<uint8_t>& bytes,
               std::function<void(uint32_t rcode)> done);
    void BusReset();
    // Isochronous packets from the interface's node on a channel (one per cycle, as given), and
    // what the interface's node heard on one: bytes, sync bits and cycle-time register per packet.
    struct IsochPacket
    {
        std::vector<uint8_t> bytes;
        uint32_t sync = 0;
        uint32_t cycleTime = 0;
    };
    bool SendIsoch(uint32_t channel, const std::vector<IsochPacket>& packets);
    void HearIsoch(uint32_t channel);
    std::vector<IsochPacket> HeardIsoch() const;
    // Lets the virtual clock run while this thread waits, until nothing is pending.
    void Settle();

    struct Impl;

private:
    std::unique_ptr<Impl> fImpl;
};
} // namespace fwlibbus
