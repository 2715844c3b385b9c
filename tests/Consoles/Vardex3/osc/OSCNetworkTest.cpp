// The OSC transports on loopback: the receive path from a datagram or a TCP frame to the client
// device on the main thread, parsing and its limits, framing, the bound port across runs, DNS-SD
// announcement and its absence, and teardown while the listeners wait.
#include "OSCNetRig.h"

#include "osc/OSCNetClientHandler.h"

#include "DNSSD/dns_sd.h"
#include "Prefs/Preference.h"

#include <thread>

using namespace oscnet;

namespace
{
constexpr uint32_t kEQEnable(uint32_t channel)
{
    return MakeGlobalID(kSectionInput, channel, kPageEQ, 1);
}

struct NullSender : OSCMessageSender
{
    void Send(IpEndpointName const&, char const*, unsigned int) override {}
};

// A handler on a manager with no transports: packets in, queued commands out.
struct Parsing : ::testing::Test
{
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        for (OSC::SetValueCommand const& c : handler.TakeQueue())
        {
            char value[32];
            std::snprintf(value, sizeof value, " %g", static_cast<double>(c.fValue));
            out.push_back(S(c.fAddress) + value + (c.fText.empty() ? "" : " text") +
                          (c.fKind == OSC::SetValueCommand::kFloat ? "" : " kind?") +
                          (c.fSender.port == 4242 ? "" : " sender?"));
        }
        return out;
    }
    bool Receive(std::string const& bytes)
    {
        return handler.ReceiveMessage(bytes.data(), static_cast<int>(bytes.size()),
                                      IpEndpointName(INADDR_LOOPBACK, 4242));
    }
    OSC_NetworkManager manager;
    NullSender sender;
    OSC_NetClientHandler handler{&manager, &sender};
};
} // namespace

TEST(OSCNetworkManager, ServiceNameIsDeviceNameProductAndHostWithBlanksForNonAscii)
{
    UString device = U("Box 2");
    device[1] = 0x00F6; // o with diaeresis
    EXPECT_EQ("B x 2 Vardex FX OSC on studio", OSC_NetworkManager::BuildServiceName(device, U("studio")));
    EXPECT_EQ(" Vardex FX OSC on ", OSC_NetworkManager::BuildServiceName(UString(), UString()));
}

TEST_F(Parsing, MessagesAndBundlesBecomeCommandsInOrder)
{
    const struct
    {
        const char* name;
        std::string packet;
        std::vector<std::string> commands;
    } cases[] = {
        {.name = "one float", .packet = OscMessage("/a"), .commands = {"/a 0.5"}},
        {.name = "no argument", .packet = OscMessage("/a", ""), .commands = {"/a -1"}},
        {.name = "float then string", .packet = OscMessage("/a", "fs", 0.5f), .commands = {"/a 0.5"}},
        {.name = "bundle with a nested bundle",
         .packet =
             OscBundle({OscMessage("/1"), OscBundle({OscMessage("/2", "f", 2), OscMessage("/3", "f", 3)})}),
         .commands = {"/1 0.5", "/2 2", "/3 3"}},
        {.name = "deepest nesting taken",
         .packet = Nested(OSC_NetClientHandler::kMaxBundleDepth, OscMessage("/deep")),
         .commands = {"/deep 0.5"}},
        {.name = "empty bundle", .packet = OscBundle({}), .commands = {}},
    };
    for (auto const& c : cases)
    {
        EXPECT_TRUE(Receive(c.packet)) << c.name;
        EXPECT_EQ(c.commands, Take()) << c.name;
    }
    EXPECT_EQ(0u, handler.DroppedPackets());
}

TEST_F(Parsing, BadPacketsAreDroppedWholeAndTheNextOneIsTaken)
{
    std::string truncated = OscMessage("/a");
    truncated.resize(truncated.size() - 4);
    std::string bundleLyingAboutSize = OscBundle({OscMessage("/a")});
    bundleLyingAboutSize[19] = 100; // the element claims more bytes than follow
    const struct
    {
        const char* name;
        std::string packet;
    } cases[] = {
        {.name = "too deep",
         .packet = Nested(OSC_NetClientHandler::kMaxBundleDepth + 1, OscMessage("/deep"))},
        {.name = "too deep after a good message",
         .packet = OscBundle(
             {OscMessage("/first"), Nested(OSC_NetClientHandler::kMaxBundleDepth, OscMessage("/deep"))})},
        {.name = "int argument", .packet = OscMessage("/a", "i")},
        {.name = "truncated", .packet = truncated},
        {.name = "not a multiple of four", .packet = OscMessage("/a") + "x"},
        {.name = "empty", .packet = ""},
        {.name = "bundle element past the end", .packet = bundleLyingAboutSize},
        {.name = "garbage", .packet = std::string(64, '\xff')},
    };
    unsigned long dropped = 0;
    for (auto const& c : cases)
    {
        EXPECT_TRUE(Receive(c.packet)) << c.name;
        EXPECT_TRUE(Take().empty()) << c.name << ": nothing of it is queued";
        EXPECT_EQ(++dropped, handler.DroppedPackets()) << c.name;
        EXPECT_TRUE(Receive(OscMessage("/next"))) << c.name;
        EXPECT_EQ(std::vector<std::string>{"/next 0.5"}, Take()) << c.name;
    }
}

TEST_F(Parsing, QueueIsBoundedAndRefusesWhileTheManagerIsLockedForWriting)
{
    for (std::size_t i = 0; i < OSC_NetClientHandler::kMaxQueuedCommands; ++i)
        ASSERT_TRUE(Receive(OscMessage("/a")));
    EXPECT_TRUE(Receive(OscBundle({OscMessage("/over"), OscMessage("/over")})));
    EXPECT_EQ(1u, handler.DroppedPackets()) << "the packet beyond the bound is dropped whole";
    EXPECT_EQ(OSC_NetClientHandler::kMaxQueuedCommands, Take().size());

    manager.GetLock().lockForWrite();
    std::atomic<bool> taken{true};
    std::thread network([&] { taken = Receive(OscMessage("/a")); });
    network.join();
    EXPECT_FALSE(taken.load()) << "a network thread never waits for the lock";
    manager.GetLock().unlock();
    EXPECT_TRUE(Receive(OscMessage("/a")));
}

TEST(OSCOverUDP, DatagramReachesTheClientDeviceOnTheMainThreadAndRepliesGoBack)
{
    NetRig rig;
    ASSERT_TRUE(rig.Udp().IsActive());
    ASSERT_NE(0, rig.Udp().GetPort());
    UdpClient pad;
    rig.AddPad(pad.Endpoint());
    UdpClient samePadOtherPort; // same address: the same client device
    UdpClient stranger(INADDR_LOOPBACK + 1);
    OSC_NetClientHandler& handler = rig.Udp().GetHandler();

    stranger.SendTo(rig.Udp().GetPort(), OscMessage("/in/0/eq/en", "f", 1.0f));
    samePadOtherPort.SendTo(rig.Udp().GetPort(), OscMessage("/in/1/eq/en", "f", 1.0f));
    ASSERT_TRUE(
        PumpUntil([&] { return handler.HandledMessages() == 1; }, "the second client port's message"));
    EXPECT_EQ(0.0f, rig.model.GetValueByName(kEQEnable(0))->GetUIControlValue())
        << "a stranger changes nothing";
    EXPECT_EQ(1.0f, rig.model.GetValueByName(kEQEnable(1))->GetUIControlValue());

    // Datagrams sent while the main thread is busy all arrive, in order, at the next run.
    for (int i = 0; i < 20; ++i)
        pad.SendTo(rig.Udp().GetPort(), OscMessage("/in/2/eq/en", "f", static_cast<float>(i % 2)));
    ASSERT_TRUE(PumpUntil([&] { return handler.HandledMessages() == 21; }, "twenty datagrams"));
    EXPECT_EQ(1.0f, rig.model.GetValueByName(kEQEnable(2))->GetUIControlValue()) << "the last one wins";

    rig.server.GetOSCDevicePtrList()[0]->SendParameter(kEQEnable(2), {0x0001}, false);
    std::string reply = pad.Receive();
    EXPECT_EQ(0u, reply.find("#bundle")) << "the console's packets go out by UDP to the client";
}

TEST(OSCOverUDP, BoundPortIsKeptAcrossRunsAndABusyPortLeavesTheTransportClosed)
{
    unsigned short first;
    {
        NetRig rig("oscnet-port");
        first = rig.Udp().GetPort();
        ASSERT_NE(0, first);
    }
    long stored = -1;
    EXPECT_TRUE(Zorbine::Preference(U("oscnet-port")).GetNumericProperty(U("OSCUDPPort"), stored));
    EXPECT_EQ(first, stored);
    {
        NetRig rig("oscnet-port");
        EXPECT_EQ(first, rig.Udp().GetPort()) << "the stored port is asked for again";
        NetRig second("oscnet-port"); // the port is taken now
        EXPECT_FALSE(second.Udp().IsActive());
        EXPECT_EQ(0, second.Udp().GetPort());
        EXPECT_EQ("OSC over UDP: cannot bind port " + std::to_string(first) + ": Address already in use",
                  second.Udp().GetFailure());
        EXPECT_EQ("", rig.Udp().GetFailure());
        EXPECT_EQ("", second.Tcp().GetFailure()) << "the TCP server takes any free port";
    }
    // The last destroyed (the first rig) stored its port; the closed one stored 0 before it.
    EXPECT_TRUE(Zorbine::Preference(U("oscnet-port")).GetNumericProperty(U("OSCUDPPort"), stored));
    EXPECT_EQ(first, stored);
}

TEST(OSCOverUDP, ServicesAreAnnouncedAndWithdrawnAndReceptionGoesOnWithoutDNSSD)
{
    {
        NetRig rig;
        ASSERT_TRUE(PumpUntil(
            [] { return DNSSDRegistryCount("_osc._udp") == 1 && DNSSDRegistryCount("_osc._tcp") == 1; },
            "both registrations"));
    }
    EXPECT_EQ(0u, DNSSDRegistryCount("_osc._udp"));
    EXPECT_EQ(0u, DNSSDRegistryCount("_osc._tcp"));

    DNSSDRegistrySetAvailable(false);
    unsigned long before = DNSSDRegistryRegisterCalls();
    {
        NetRig rig;
        UdpClient pad;
        rig.AddPad(pad.Endpoint());
        for (int i = 0; i < 3; ++i)
        {
            pad.SendTo(rig.Udp().GetPort(), OscMessage("/in/0/eq/en", "f", 1.0f));
            ASSERT_TRUE(PumpUntil([&] { return rig.Udp().GetHandler().HandledMessages() == unsigned(i + 1); },
                                  "a datagram without DNS-SD"));
        }
        // One attempt per transport at start; the next only after a pause of a second or more.
        EXPECT_LE(DNSSDRegistryRegisterCalls() - before, 4u) << "registration is not retried in a busy loop";
    }
    DNSSDRegistrySetAvailable(true);

    // A registration refused by its reply is made again after the pause.
    DNSSDRegistryFailNextRegistration(kDNSServiceErr_Unknown);
    NetRig rig;
    ASSERT_TRUE(PumpUntil([]
                          { return DNSSDRegistryCount("_osc._udp") + DNSSDRegistryCount("_osc._tcp") == 2; },
                          "the refused registration made again"));
}

TEST(OSCOverTCP, FramesInOneSegmentOrSplitAreDeliveredWhole)
{
    NetRig rig;
    ASSERT_TRUE(rig.Tcp().IsActive());
    // The peer of a TCP connection is 127.0.0.1 as well: the same client device.
    UdpClient pad;
    rig.AddPad(pad.Endpoint());
    TcpClient client(rig.Tcp().GetPort());
    ASSERT_TRUE(client.connected);
    ASSERT_TRUE(client.Write(Frame(OscMessage("/in/0/eq/en", "f", 1.0f)) +
                             Frame(OscMessage("/in/1/eq/en", "f", 1.0f))));
    std::string split =
        Frame(OscBundle({OscMessage("/in/2/eq/en", "f", 1.0f), OscMessage("/in/3/eq/en", "f", 1.0f)}));
    for (char byte : split)
        ASSERT_TRUE(client.Write(std::string(1, byte)));
    ASSERT_TRUE(PumpUntil([&] { return rig.model.GetValueByName(kEQEnable(3))->GetUIControlValue() == 1.0f; },
                          "the split frame's second message"));
    for (uint32_t channel = 0; channel < 4; ++channel)
        EXPECT_EQ(1.0f, rig.model.GetValueByName(kEQEnable(channel))->GetUIControlValue()) << channel;
}

TEST(OSCOverTCP, BadLengthsCloseTheConnectionAndEndedConnectionsAreFreed)
{
    NetRig rig;
    std::string largest = OscMessage("/big", "fb", 0.25f);
    PutInt(largest, OSC_CS_TCP::kMaxFrameLength - static_cast<uint32_t>(largest.size()) - 4);
    largest.resize(OSC_CS_TCP::kMaxFrameLength, '\0');
    std::string header;
    const struct
    {
        const char* name;
        std::string bytes;
        bool closed;
    } cases[] = {
        {.name = "length 0", .bytes = std::string(4, '\0'), .closed = true},
        {.name = "one above the limit",
         .bytes = (PutInt(header, OSC_CS_TCP::kMaxFrameLength + 1), header),
         .closed = true},
        {.name = "top bit set", .bytes = std::string("\x80\0\0\x10", 4), .closed = true},
        {.name = "exactly the limit", .bytes = Frame(largest), .closed = false},
    };
    for (auto const& c : cases)
    {
        TcpClient client(rig.Tcp().GetPort());
        ASSERT_TRUE(client.connected) << c.name;
        ASSERT_TRUE(
            PumpUntil([&] { return rig.Tcp().GetConnectionCount() == 1; }, "the connection accepted"));
        EXPECT_TRUE(client.Write(c.bytes)) << c.name;
        if (c.closed)
            EXPECT_TRUE(client.ClosedByServer()) << c.name;
        else
            EXPECT_TRUE(client.Write(Frame(OscMessage("/after")))) << c.name << ": the connection stays open";
        shutdown(client.fd, SHUT_WR);
        ASSERT_TRUE(
            PumpUntil([&] { return rig.Tcp().GetConnectionCount() == 0; }, "the ended connection freed"))
            << c.name;
    }
}

TEST(OSCOverTCP, ConnectionsBeyondTheCapAreClosedAtOnce)
{
    NetRig rig;
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (std::size_t i = 0; i < OSC_CS_TCP::kMaxConnections; ++i)
    {
        clients.push_back(std::make_unique<TcpClient>(rig.Tcp().GetPort()));
        ASSERT_TRUE(
            PumpUntil([&] { return rig.Tcp().GetConnectionCount() == i + 1; }, "one more connection"));
    }
    TcpClient extra(rig.Tcp().GetPort());
    EXPECT_TRUE(extra.ClosedByServer());
    EXPECT_EQ(1u, rig.Tcp().GetRefusedConnections());
    clients.pop_back();
    ASSERT_TRUE(PumpUntil([&] { return rig.Tcp().GetConnectionCount() == OSC_CS_TCP::kMaxConnections - 1; },
                          "a closed connection freed"));
    TcpClient again(rig.Tcp().GetPort());
    ASSERT_TRUE(PumpUntil([&] { return rig.Tcp().GetConnectionCount() == OSC_CS_TCP::kMaxConnections; },
                          "a new connection after one ended"));
}

TEST(OSCTransports, TeardownWhileListenersWaitOrWhileTrafficArrives)
{
    // The server goes away with open TCP connections, a client mid-frame, and datagrams arriving.
    for (int round = 0; round < 3; ++round)
    {
        auto rig = std::make_unique<NetRig>();
        UdpClient pad;
        rig->AddPad(pad.Endpoint());
        TcpClient idle(rig->Tcp().GetPort());
        TcpClient midFrame(rig->Tcp().GetPort());
        midFrame.Write(Frame(OscMessage("/in/0/eq/en")).substr(0, 6));
        std::atomic<bool> stop{false};
        unsigned short port = rig->Udp().GetPort();
        std::thread flood(
            [&]
            {
                while (!stop.load())
                    pad.SendTo(port, OscMessage("/in/0/eq/en", "f", 1.0f));
            });
        PumpUntil([&] { return rig->Udp().GetHandler().HandledMessages() > 0; }, "traffic under way");
        rig.reset();
        stop = true;
        flood.join();
        EXPECT_TRUE(idle.ClosedByServer());
        EXPECT_TRUE(midFrame.ClosedByServer());
    }
}
