#pragma once
// The network side of one console device's OSC server: it opens the device's UDP and TCP OSC
// transports under one DNS-SD service name, keeps the UDP port in the device's preferences across
// runs ("OSCUDPPort") and sends the server's packets to its clients. Its read-write lock keeps
// packet reception out while the transports are made or destroyed. Main thread, except the lock,
// which the listener threads only try.
#include "osc/OSCReport.h"

#include "UString/UString.h"
#include "Utilities/OrvoReadWriteLock.h"

#include <cstddef>
#include <memory>
#include <string>

class Device;
class OSCDevice;
class OSCServer;
class OSC_CS_TCP;
class OSC_CS_UDP;

namespace OSC
{
// How a client is reached; every client of this system is reached by UDP.
enum eEndpointProtocol : int
{
    kEndpointUDP = 1,
    kEndpointTCP = 2,
};
} // namespace OSC

// The computer's host name (at most 128 bytes, read as Mac Roman).
UString GetHostName();

class OSC_NetworkManager
{
public:
    OSC_NetworkManager();
    // Stores the bound UDP port under "OSCUDPPort" in the device's preferences, then closes the
    // transports.
    virtual ~OSC_NetworkManager();
    OSC_NetworkManager(OSC_NetworkManager const&) = delete;
    OSC_NetworkManager& operator=(OSC_NetworkManager const&) = delete;

    // The service name of a device: its name, " ", "Vardex FX OSC", " on ", the host name, one
    // byte per code unit and a blank for each unit above 127.
    static std::string BuildServiceName(UString const& deviceName, UString const& hostName);

    // Opens the transports of a console device (once) and announces them. The first argument is
    // not used.
    virtual void SetDriverInstance(void* driver, OSCServer* server, Device* device);
    // Sends one finished packet to the client; false when it was not sent (a client that is not
    // reached by UDP, or no transport).
    virtual bool SendBuffer(OSCDevice* client, char const* data, std::size_t size);
    // Closes both transports (their threads have ended when it returns).
    void DriverGoingAway();

    // The IPv4 address (host order) the transports made after this call listen on; any address
    // unless set. Clients are told apart by their address alone, so a console on an untrusted
    // network is better bound to one interface (loopback, say).
    void SetBindAddress(unsigned long address) { fBindAddress = address; }

    OrvoReadWriteLock const& GetLock() const { return fLock; }
    // What the transports and their receive handlers report of dropped packets and closed
    // connections goes through this, at most one line per interval for the device.
    OSCReportLimiter& GetReportLimiter() const { return fReports; }
    OSCServer* GetServer() const { return fServer; }
    std::string const& GetServiceName() const { return fServiceName; }
    OSC_CS_UDP* GetUDP() const { return fUDP.get(); }
    OSC_CS_TCP* GetTCP() const { return fTCP.get(); }

private:
    OrvoReadWriteLock fLock;
    mutable OSCReportLimiter fReports;
    bool fNamed = false;
    std::string fServiceName;
    OSCServer* fServer = nullptr;
    Device* fDevice = nullptr;
    unsigned long fBindAddress;
    std::unique_ptr<OSC_CS_TCP> fTCP;
    std::unique_ptr<OSC_CS_UDP> fUDP;
};
