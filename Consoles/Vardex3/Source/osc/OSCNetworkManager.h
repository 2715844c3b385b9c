#pragma once
// What an OSC server sends its packets through. This build has no network transports: the base
// sends nothing and says so; a capturing manager (OSCPacketCapture) keeps the packets instead.
#include <cstddef>

class Device;
class OSCDevice;
class OSCServer;

namespace OSC
{
// How a client is reached; every client of this system is reached by UDP.
enum eEndpointProtocol : int
{
    kEndpointUDP = 1,
    kEndpointTCP = 2,
};
} // namespace OSC

class OSC_NetworkManager
{
public:
    OSC_NetworkManager() = default;
    virtual ~OSC_NetworkManager() = default;
    OSC_NetworkManager(OSC_NetworkManager const&) = delete;
    OSC_NetworkManager& operator=(OSC_NetworkManager const&) = delete;

    // Opens the transports of a console device and announces them; nothing here.
    virtual void SetDriverInstance(void* driver, OSCServer* server, Device* device);
    // Sends one finished packet to the client; false when it was not sent (a client that is not
    // reached by UDP, or no transport).
    virtual bool SendBuffer(OSCDevice* client, char const* data, std::size_t size);
};
