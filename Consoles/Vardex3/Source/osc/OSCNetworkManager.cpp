/*
 * Connects one device to its OSC transports. SetDriverInstance records the server and device,
 * builds the service name once, reads the saved UDP port and makes whichever transport is missing,
 * with the write lock held throughout. SendBuffer then hands packets to the UDP transport. The
 * destructor must read the bound port before DriverGoingAway destroys the transport that knows it.
 */
#include "osc/OSCNetworkManager.h"

#include "osc/OSCServer.h"
#include "osc/OSCTransports.h"

#include "model/Device.h"

#include "Prefs/Preference.h"

#include <netinet/in.h>
#include <unistd.h>

namespace
{
const UString kPortKey("OSCUDPPort", UString::kOneByteEncoding);

void AppendBytes(std::string& out, UString const& text)
{
    // A unit such as 233 becomes one blank, so the byte count equals the unit count and the result
    // stays plain ASCII.
    for (unsigned short unit : text)
        out.push_back(unit > 127 ? ' ' : static_cast<char>(unit));
}

// Releases the write lock on every exit.
class WriteLock
{
public:
    explicit WriteLock(OrvoReadWriteLock const& lock) : fLock(lock) { fLock.lockForWrite(); }
    ~WriteLock() { fLock.unlock(); }
    WriteLock(WriteLock const&) = delete;
    WriteLock& operator=(WriteLock const&) = delete;

private:
    OrvoReadWriteLock const& fLock;
};
} // namespace

UString GetHostName()
{
    char name[129] = {};
    // The array is zeroed and one byte longer than the length passed, so the name stays terminated
    // even if a long one is cut off.
    if (gethostname(name, 128) != 0)
        return UString();
    return UString(name, UString::kMacRomanEncoding);
}

OSC_NetworkManager::OSC_NetworkManager() : fBindAddress(INADDR_ANY) {}

OSC_NetworkManager::~OSC_NetworkManager()
{
    if (fUDP != nullptr && fDevice != nullptr)
    {
        Zorbine::Preference preferences(fDevice->GetDeviceUID());
        preferences.SetNumericProperty(kPortKey, fUDP->GetPort());
    }
    DriverGoingAway();
}

std::string OSC_NetworkManager::BuildServiceName(UString const& deviceName, UString const& hostName)
{
    std::string name;
    AppendBytes(name, deviceName);
    name += " Vardex FX OSC on ";
    AppendBytes(name, hostName);
    return name;
}

void OSC_NetworkManager::SetDriverInstance(void*, OSCServer* server, Device* device)
{
    WriteLock lock(fLock);
    fServer = server;
    fDevice = device;
    // With a null device the two pointers are stored, while the name and open transports stay as
    // they are.
    if (device == nullptr)
        return;
    if (!fNamed)
    {
        fNamed = true;
        fServiceName = BuildServiceName(device->GetDeviceName(), GetHostName());
    }
    long port = 0;
    {
        Zorbine::Preference preferences(device->GetDeviceUID());
        // A missing or out-of-range value, say 70000, falls back to 0, the port TCP is given
        // below.
        if (!preferences.GetNumericProperty(kPortKey, port) || port < 0 || port > 65535)
            port = 0;
    }
    if (fTCP == nullptr)
        fTCP = std::make_unique<OSC_CS_TCP>(this, 0, fServiceName.c_str(), fBindAddress);
    if (fUDP == nullptr)
        fUDP = std::make_unique<OSC_CS_UDP>(this, static_cast<int>(port), fServiceName.c_str(), fBindAddress);
}

bool OSC_NetworkManager::SendBuffer(OSCDevice* client, char const* data, std::size_t size)
{
    if (client == nullptr || client->GetProtocol() != OSC::kEndpointUDP || fUDP == nullptr ||
        !fUDP->IsActive())
        return false;
    // The transport's result is not examined: true means handed over, not delivered.
    fUDP->SendBuffer(client->GetEndpoint(), data, static_cast<unsigned int>(size));
    return true;
}

void OSC_NetworkManager::DriverGoingAway()
{
    WriteLock lock(fLock);
    fTCP.reset();
    fUDP.reset();
}
