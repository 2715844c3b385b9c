// 100,000 small OSC messages through the console's UDP receive path (a datagram read by the
// listener thread, parsed, queued, and handed on the main thread to the client device that sent
// it), against a plain recvfrom loop reading the same datagrams. Both sides include sending the
// datagrams on loopback, in batches of 100 so that no socket buffer overflows; the ratio of the
// two is the cost of the receive path over the bare socket.
#include "osc/OSCNetClientHandler.h"
#include "osc/OSCNetworkManager.h"
#include "osc/OSCSession.h"
#include "osc/OSCTransports.h"

#include "CoreFoundation/CFRunLoop.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace
{
constexpr int kMessages = 100000;
constexpr int kBatch = 100;

// "/x" with the float 0.5, laid out by hand.
const std::string kDatagram("/x\0\0,f\0\0\x3f\0\0\0", 12);

sockaddr_in Loopback(unsigned short port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

int BoundSocket(unsigned short& port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
}

void SendBatch(int fd, unsigned short to)
{
    sockaddr_in a = Loopback(to);
    for (int i = 0; i < kBatch; ++i)
        sendto(fd, kDatagram.data(), kDatagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

void BM_UDPReceivePath(benchmark::State& state)
{
    OSCSessionLink link(8, 8);
    DeviceFXReference model{DeviceInfo(), DeviceFXReference::Traits()};
    OSCServer server;
    model.SetCoreDevice(&link);
    model.SetOSCServer(&server);
    server.GetNetworkManager()->SetBindAddress(INADDR_LOOPBACK);
    server.Connect(&model);
    unsigned short clientPort = 0;
    int client = BoundSocket(clientPort);
    server.AddOSCDevice(IpEndpointName(INADDR_LOOPBACK, clientPort), OSC::kEndpointUDP,
                        UString("pad", UString::kOneByteEncoding));
    OSCDevice* pad = server.GetOSCDevicePtrList().back();
    pad->AddPage(UString("/p", UString::kOneByteEncoding), new OSCScriptedPage(pad));
    OSC_CS_UDP& udp = *server.GetNetworkManager()->GetUDP();
    OSC_NetClientHandler& handler = udp.GetHandler();
    for (auto _ : state)
    {
        for (int sent = 0; sent < kMessages; sent += kBatch)
        {
            const unsigned long target = handler.HandledMessages() + kBatch;
            SendBatch(client, udp.GetPort());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (handler.HandledMessages() < target)
            {
                CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.001, true);
                if (std::chrono::steady_clock::now() > deadline)
                {
                    state.SkipWithError("datagrams were lost on loopback");
                    close(client);
                    model.SetOSCServer(nullptr);
                    return;
                }
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    close(client);
    model.SetOSCServer(nullptr);
}
BENCHMARK(BM_UDPReceivePath)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawRecvfrom(benchmark::State& state)
{
    unsigned short serverPort = 0, clientPort = 0;
    int server = BoundSocket(serverPort);
    int client = BoundSocket(clientPort);
    char buffer[2048];
    for (auto _ : state)
    {
        for (int sent = 0; sent < kMessages; sent += kBatch)
        {
            SendBatch(client, serverPort);
            for (int i = 0; i < kBatch; ++i)
            {
                sockaddr_in from;
                socklen_t length = sizeof from;
                benchmark::DoNotOptimize(
                    recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    close(client);
    close(server);
}
BENCHMARK(BM_RawRecvfrom)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
