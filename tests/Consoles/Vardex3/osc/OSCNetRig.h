#pragma once
// A console device whose OSC server has real transports on loopback, and a client built on plain
// sockets with its OSC bytes laid out by hand here (it shares no code with the console's OSC).
#include "OSCRig.h"

#include "osc/OSCNetworkManager.h"
#include "osc/OSCTransports.h"

#include "CoreFoundation/CFRunLoop.h"

#include "BoundedWait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace oscnet
{
// ---- OSC bytes, laid out by hand.
inline void Pad(std::string& bytes)
{
    do
        bytes.push_back('\0');
    while (bytes.size() % 4 != 0);
}

inline void PutInt(std::string& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
}

inline void PutFloat(std::string& bytes, float value)
{
    uint32_t raw;
    std::memcpy(&raw, &value, 4);
    PutInt(bytes, raw);
}

// tags: "f" for each float in `floats`, "s" for `text`, "i" for an int 7; in the order given.
inline std::string OscMessage(std::string const& address, std::string const& tags = "f", float value = 0.5f,
                              std::string const& text = "x")
{
    std::string bytes = address;
    Pad(bytes);
    bytes += "," + tags;
    Pad(bytes);
    for (char tag : tags)
    {
        if (tag == 'f')
            PutFloat(bytes, value);
        else if (tag == 'i')
            PutInt(bytes, 7);
        else if (tag == 's')
        {
            bytes += text;
            Pad(bytes);
        }
    }
    return bytes;
}

inline std::string OscBundle(std::vector<std::string> const& elements)
{
    std::string bytes = "#bundle";
    Pad(bytes);
    PutInt(bytes, 0);
    PutInt(bytes, 1); // immediately
    for (std::string const& element : elements)
    {
        PutInt(bytes, static_cast<uint32_t>(element.size()));
        bytes += element;
    }
    return bytes;
}

// A message inside `depth` bundles.
inline std::string Nested(int depth, std::string const& message)
{
    std::string packet = message;
    for (int i = 0; i < depth; ++i)
        packet = OscBundle({packet});
    return packet;
}

inline std::string Frame(std::string const& packet)
{
    std::string bytes;
    PutInt(bytes, static_cast<uint32_t>(packet.size()));
    return bytes + packet;
}

// The 24 bytes that once stopped OSC: a bundle whose one element claims 0xFFFFFFFC bytes, which
// a 32-bit sum of position and size turns back into the same element.
inline std::string HostileBundle()
{
    std::string bytes = "#bundle";
    Pad(bytes);
    PutInt(bytes, 0);
    PutInt(bytes, 1);
    PutInt(bytes, 0xFFFFFFFC);
    PutInt(bytes, 0);
    return bytes;
}

// ---- Sockets.
inline sockaddr_in Loopback(unsigned short port, uint32_t address = INADDR_LOOPBACK)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

// A UDP socket bound to `address` on a free port.
struct UdpClient
{
    explicit UdpClient(uint32_t address = INADDR_LOOPBACK)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0, address);
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) << "bind the test client";
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        timeval tv{testsupport::kGuardMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~UdpClient() { close(fd); }
    void SendTo(unsigned short to, std::string const& bytes) const
    {
        sockaddr_in a = Loopback(to);
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
    }
    // One datagram, or "" when none came within the guard time.
    std::string Receive() const
    {
        char buffer[9000];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    IpEndpointName Endpoint() const { return IpEndpointName(INADDR_LOOPBACK, port); }
    int fd;
    unsigned short port = 0;
};

struct TcpClient
{
    explicit TcpClient(unsigned short to)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(to);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{testsupport::kGuardMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~TcpClient() { close(fd); }
    bool Write(std::string const& bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size())
        {
            ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // True when the server closed the connection (a read gives end of stream or a reset).
    bool ClosedByServer() const
    {
        char byte;
        ssize_t n = recv(fd, &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    int fd;
    bool connected = false;
};

// Runs the main run loop until `done` holds; fails naming `what` when the guard time passes.
inline bool PumpUntil(std::function<bool()> const& done, std::string const& what)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            ADD_FAILURE() << "timed out waiting for " << what;
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    return true;
}

// Runs `step` on this thread; when it has not returned within `limitMs` the test program stops at
// once naming `what`, rather than hanging the run (a thread stuck on a lock cannot be ended alone).
inline void FinishWithin(int limitMs, std::string const& what, std::function<void()> const& step)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog(
        [&]
        {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return done; }))
            {
                std::fprintf(stderr, "%s did not finish within %d ms; stopping the test program\n",
                             what.c_str(), limitMs);
                std::fflush(stderr);
                std::abort();
            }
        });
    step();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
}

inline DeviceInfo NetDeviceInfo(std::string const& uid)
{
    DeviceInfo info;
    info.fDeviceName = U("Box");
    info.fDeviceUID = U(uid);
    return info;
}

// A console device (effects model over a recording link) with a networked OSC server on loopback.
struct NetRig
{
    explicit NetRig(std::string const& uid = "oscnet-device")
        : link(8, 8), model(NetDeviceInfo(uid), RigTraits()), server()
    {
        model.SetCoreDevice(&link);
        model.SetOSCServer(&server);
        server.GetNetworkManager()->SetBindAddress(INADDR_LOOPBACK);
        // Clients are scripted pads here; tests of the layout's client reset this.
        server.SetClientFactory(
            [](OSCServer* s, OSC_NetworkManager* m, IpEndpointName const& endpoint, UString const& name)
            { return new OSCDevice(s, m, endpoint, OSC::kEndpointUDP, name); });
        server.Connect(&model);
    }
    ~NetRig() { model.SetOSCServer(nullptr); }
    // A client device at that endpoint with one page, so that its messages reach the model.
    OSCDevice* AddPad(IpEndpointName const& endpoint)
    {
        server.AddOSCDevice(endpoint, OSC::kEndpointUDP, U("pad"));
        OSCDevice* client = server.GetOSCDevicePtrList().back();
        client->AddPage(U("/p"), new OSCScriptedPage(client));
        return client;
    }
    OSC_NetworkManager& Manager() { return *server.GetNetworkManager(); }
    OSC_CS_UDP& Udp() { return *Manager().GetUDP(); }
    OSC_CS_TCP& Tcp() { return *Manager().GetTCP(); }

    OSCSessionLink link;
    DeviceFXReference model;
    OSCServer server;
};
} // namespace oscnet
