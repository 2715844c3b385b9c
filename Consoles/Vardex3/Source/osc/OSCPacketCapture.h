#pragma once
// A network manager that keeps every packet its clients send instead of sending it, and the
// readable text of such a packet: what tests, tools and benchmarks see of the OSC traffic.
#include "osc/OSCNetworkManager.h"

#include <string>
#include <vector>

class OSCPacketCapture : public OSC_NetworkManager
{
public:
    struct Packet
    {
        OSCDevice* client;
        std::string bytes;
    };

    // Opens no transports: the packets stay in this process.
    void SetDriverInstance(void*, OSCServer*, Device*) override {}
    // Keeps the packet of a UDP client (true: it counts as sent); false for any other client.
    bool SendBuffer(OSCDevice* client, char const* data, std::size_t size) override;

    std::vector<Packet> const& GetPackets() const { return fPackets; }
    void Clear() { fPackets.clear(); }

private:
    std::vector<Packet> fPackets;
};

// One line per element: "bundle 1 (n elements, s bytes)" and, indented, each message as its
// address and its argument (f:value, s:"text", or nothing). A packet that does not parse gives
// "malformed packet: " and the reason.
std::string DescribeOSCPacket(char const* data, std::size_t size);
