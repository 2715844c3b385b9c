// One packet as the network delivers it (a UDP datagram, or a TCP frame without its length
// prefix), through the receive path of the OSC transports: parsed into commands on the network
// side and handed over to the main thread's side, with no client device to take them.
#include "osc/OSCNetClientHandler.h"
#include "osc/OSCNetworkManager.h"

#include <netinet/in.h>

#include <climits>
#include <cstddef>
#include <cstdint>

namespace
{
struct NullSender : OSCMessageSender
{
    void Send(IpEndpointName const&, char const*, unsigned int) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > INT_MAX)
        return 0;
    OSC_NetworkManager manager;
    NullSender sender;
    OSC_NetClientHandler handler(&manager, &sender);
    handler.ReceiveMessage(reinterpret_cast<char const*>(data), static_cast<int>(size),
                           IpEndpointName(INADDR_LOOPBACK, 4242));
    handler.DoWorkOnRunLoop();
    return 0;
}
