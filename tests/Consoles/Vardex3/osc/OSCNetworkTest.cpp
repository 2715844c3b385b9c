// The OSC transports on loopback: the receive path from a datagram or a TCP frame to the client
// device on the main thread, the whole-packet check before parsing, parsing and its limits,
// framing, hostile packets and connections, the bound port across runs, DNS-SD announcement and its
// absence, and teardown while the listeners wait.
#include "OSCNetRig.h"

#include "osc/OSCNetClientHandler.h"
#include "osc/OSCPacketCheck.h"

#include "DNSSD/dns_sd.h"
#include "Prefs/Preference.h"

#include <thread>

using namespace oscnet;

namespace
{
// The bytes of a literal, its zeros included.
template <std::size_t N> std::string L(char const (&bytes)[N])
{
    // The array includes the literal's own closing zero, which N - 1 leaves out: L("/a\0\0") is an
    // array of 5 and gives 4 bytes. Building the string from a plain pointer would stop at the
    // first zero inside.
    return std::string(bytes, N - 1);
}

std::string WithInt(std::string bytes, uint32_t value)
{
    // Appends four bytes, highest first, to its own copy of the string, so calls can be nested to
    // lay out several numbers in a row.
    PutInt(bytes, value);
    return bytes;
}

// A message "/big" with a float and a blob, `size` bytes in all.
std::string MessageOfSize(std::size_t size)
{
    // OscMessage writes no data for the b tag, so the bytes so far are 8 of address, 4 of tags and
    // 4 of float. For a size of 100 the blob's length is 100 - 16 - 4 = 80, and resize fills it
    // with zeros. Sizes must be multiples of four, because no blob padding is added.
    std::string bytes = OscMessage("/big", "fb", 0.25f);
    PutInt(bytes, static_cast<uint32_t>(size - bytes.size() - 4));
    bytes.resize(size, '\0');
    return bytes;
}

// Lines of `text` that contain `part`.
int LinesWith(std::string const& text, std::string const& part)
{
    int count = 0;
    // The search goes on one character after each match, so passing a newline as the part counts
    // the line ends of the whole text.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

struct NullSender : OSCMessageSender
{
    void Send(IpEndpointName const&, char const*, unsigned int) override {}
};

// A handler on a manager with no transports: packets in, queued commands out.
struct Parsing : ::testing::Test
{
    // Empties the handler's queue and gives one line of text per command, such as "/a 0.5". The
    // marks for an unexpected text, kind or sender appear only when something is off, so a plain
    // expected string checks those fields too.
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
    // The result says whether the handler dealt with the packet, not whether the packet was good:
    // a malformed one is dropped and still gives true. The tests tell the two apart by
    // DroppedPackets() and the queue. Port 4242 is what Take() looks for in the sender.
    bool Receive(std::string const& bytes)
    {
        return handler.ReceiveMessage(bytes.data(), static_cast<int>(bytes.size()),
                                      IpEndpointName(INADDR_LOOPBACK, 4242));
    }
    // A packet that could make the parser loop: the test stops with a message rather than hang.
    bool ReceiveHostile(std::string const& bytes)
    {
        bool taken = false;
        // The packet is handled on this thread while a second one watches the time, because a
        // parser caught in a loop could not be stopped from here.
        FinishWithin(testsupport::kGuardMs, "the receive path on a malformed packet",
                     [&] { taken = Receive(bytes); });
        return taken;
    }
    // The handler gets pointers to the manager and the sender, so both are declared before it:
    // they are built first and destroyed last.
    OSC_NetworkManager manager;
    NullSender sender;
    OSC_NetClientHandler handler{&manager, &sender};
};
} // namespace

TEST(OSCNetworkManager, ServiceNameIsDeviceNameProductAndHostWithBlanksForNonAscii)
{
    UString device = U("Box 2");
    // One character outside ASCII becomes one blank, so "Box 2" with its second letter replaced
    // comes out as "B x 2". Empty names leave only the fixed middle part with its spaces.
    device[1] = 0x00F6; // o with diaeresis
    EXPECT_EQ("B x 2 Vardex FX OSC on studio", OSC_NetworkManager::BuildServiceName(device, U("studio")));
    EXPECT_EQ(" Vardex FX OSC on ", OSC_NetworkManager::BuildServiceName(UString(), UString()));
}

// A nested bundle is unpacked where it stands, so its messages come after those before it in the
// outer bundle: /1, then /2 and /3. The handler is shared by the rows, and the drop count of 0 at
// the end covers them all.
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

// A packet counts as a unit. In the second row "/first" is good by itself, yet it must not be
// queued, because the bundle beside it is nested too deeply. The message after each bad packet
// shows that the handler has kept no leftover state from it.
TEST_F(Parsing, BadPacketsAreDroppedWholeAndTheNextOneIsTaken)
{
    std::string truncated = OscMessage("/a");
    // Cuts off the float: the 12 bytes of address, tags and value become 8, while the tags still
    // promise an argument.
    truncated.resize(truncated.size() - 4);
    std::string bundleLyingAboutSize = OscBundle({OscMessage("/a")});
    // The bundle's name and time take 16 bytes, so the first element's size is in bytes 16 to 19,
    // highest byte first. Changing byte 19 turns 12 into 100.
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

// CheckOSCPacket returns the text of the fault it finds, or a null pointer for a good packet. The
// first table checks that exact text and then sends the same bytes through the handler, which must
// drop them and count one; the second table does the opposite with packets at the edge of what is
// allowed.
TEST_F(Parsing, EveryPacketIsCheckedWholeBeforeTheLibrarySeesIt)
{
    // The 16 bytes that begin a bundle: its name with a closing zero, then the time as two
    // numbers, 0 and 1. Rows add their own element size after it.
    const std::string bundleHeader = WithInt(WithInt(L("#bundle\0"), 0), 1);
    std::string lyingElement = OscBundle({OscMessage("/a")});
    lyingElement[19] = 100; // the element claims more bytes than follow
    // Several rows miss by one step. Tags ",ff" need 8 bytes of floats but 4 follow; a blob of 5
    // bytes needs 8 with its padding but 4 follow; the largest packet is exceeded by 4, the
    // smallest excess that is still a multiple of four.
    const struct
    {
        const char* name;
        std::string packet;
        const char* fault;
    } cases[] = {
        {.name = "element size 0xFFFFFFFC",
         .packet = HostileBundle(),
         .fault = "bundle element past the end of the packet"},
        {.name = "element lying inside a nested bundle",
         .packet = OscBundle({OscMessage("/b"), lyingElement}),
         .fault = "bundle element past the end of the packet"},
        {.name = "element size not a multiple of four",
         .packet = WithInt(bundleHeader, 6) + L("/a\0\0\0\0\0\0"),
         .fault = "bundle element size not a multiple of four"},
        {.name = "empty element", .packet = WithInt(bundleHeader, 0), .fault = "empty bundle element"},
        {.name = "bad bundle header",
         .packet = WithInt(L("#bundlx\0\0\0\0\0"), 1),
         .fault = "bad bundle header"},
        {.name = "bundle shorter than its header", .packet = L("#bun"), .fault = "bad bundle header"},
        {.name = "nested too deeply",
         .packet = Nested(kOSCMaxBundleDepth + 1, OscMessage("/deep")),
         .fault = "bundles nested too deeply"},
        {.name = "blob without room for its size",
         .packet = L("/a\0\0,b\0\0"),
         .fault = "blob without room for its size"},
        {.name = "blob without room for its size, in a bundle",
         .packet = OscBundle({L("/a\0\0,b\0\0")}),
         .fault = "blob without room for its size"},
        {.name = "blob size past the end",
         .packet = WithInt(L("/a\0\0,b\0\0"), 100) + L("abcd"),
         .fault = "blob size past the end of the message"},
        {.name = "blob size 0xFFFFFFFF",
         .packet = WithInt(L("/a\0\0,b\0\0"), 0xFFFFFFFF) + L("abcd"),
         .fault = "blob size past the end of the message"},
        {.name = "blob padding past the end",
         .packet = WithInt(L("/a\0\0,b\0\0"), 5) + L("abcd"),
         .fault = "blob size past the end of the message"},
        {.name = "unterminated address", .packet = L("/abc"), .fault = "address not zero-terminated"},
        {.name = "address padded with other bytes",
         .packet = L("/a\0x"),
         .fault = "address not padded with zeros"},
        {.name = "unterminated type tags",
         .packet = L("/a\0\0,fff"),
         .fault = "type tags not zero-terminated"},
        {.name = "type tags padded with other bytes",
         .packet = WithInt(L("/a\0\0,f\0x"), 0),
         .fault = "type tags not padded with zeros"},
        {.name = "type tags without their comma",
         .packet = WithInt(L("/a\0\0f\0\0\0"), 0),
         .fault = "type tags do not begin with a comma"},
        {.name = "unknown type tag", .packet = L("/a\0\0,x\0\0"), .fault = "unknown type tag"},
        {.name = "float past the end",
         .packet = WithInt(L("/a\0\0,ff\0"), 0),
         .fault = "argument past the end of the message"},
        {.name = "double past the end",
         .packet = WithInt(L("/a\0\0,d\0\0"), 0),
         .fault = "argument past the end of the message"},
        {.name = "unterminated string argument",
         .packet = L("/a\0\0,s\0\0abcd"),
         .fault = "string argument not zero-terminated"},
        {.name = "bytes after the last argument",
         .packet = WithInt(OscMessage("/a"), 0),
         .fault = "bytes after the last argument"},
        {.name = "array not closed", .packet = WithInt(L("/a\0\0,[f\0"), 0), .fault = "array not closed"},
        {.name = "array closed before it opened",
         .packet = L("/a\0\0,]\0\0"),
         .fault = "array closed that was not opened"},
        {.name = "empty", .packet = "", .fault = "empty packet"},
        {.name = "size not a multiple of four",
         .packet = OscMessage("/a") + "x",
         .fault = "size not a multiple of four"},
        {.name = "above the largest packet",
         .packet = MessageOfSize(kOSCMaxPacketSize + 4),
         .fault = "packet too large"},
    };
    unsigned long dropped = 0;
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Checked directly first, since the handler shows only that a packet was dropped, not why.
        EXPECT_STREQ(c.fault, CheckOSCPacket(c.packet.data(), c.packet.size()));
        EXPECT_TRUE(ReceiveHostile(c.packet));
        EXPECT_TRUE(Take().empty()) << "nothing of it is queued";
        EXPECT_EQ(++dropped, handler.DroppedPackets());
        EXPECT_TRUE(Receive(OscMessage("/next")));
        EXPECT_EQ(std::vector<std::string>{"/next 0.5"}, Take());
    }

    std::string everyType = L("/all\0\0\0\0,fisbhdtTFNI[cmr]S\0\0");
    PutFloat(everyType, 0.5f);
    PutInt(everyType, 7);
    everyType += L("hi\0\0");
    // The size says 3, and the fourth byte is padding: a blob's size leaves its padding out, but
    // the next argument begins after it.
    everyType += WithInt("", 3) + L("abc\0");
    everyType += std::string(24, '\1'); // h, d, t
    everyType += std::string(12, '\2'); // c, m, r
    everyType += L("sym\0");
    // The edges that must still pass. The deepest row wraps a bundle of two messages in
    // kOSCMaxBundleDepth - 1 others, which makes exactly the allowed depth, and the last row is
    // exactly the largest size.
    const struct
    {
        const char* name;
        std::string packet;
        std::vector<std::string> commands;
    } good[] = {
        {.name = "every argument type", .packet = everyType, .commands = {"/all 0.5"}},
        {.name = "address alone", .packet = L("/a\0\0"), .commands = {"/a -1"}},
        {.name = "empty type tags", .packet = L("/a\0\0,\0\0\0"), .commands = {"/a -1"}},
        {.name = "empty blob", .packet = WithInt(OscMessage("/b", "fb"), 0), .commands = {"/b 0.5"}},
        {.name = "deepest nesting",
         .packet = Nested(kOSCMaxBundleDepth - 1, OscBundle({OscMessage("/1"), OscMessage("/2")})),
         .commands = {"/1 0.5", "/2 0.5"}},
        {.name = "the largest packet", .packet = MessageOfSize(kOSCMaxPacketSize), .commands = {"/big 0.25"}},
    };
    for (auto const& c : good)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nullptr, CheckOSCPacket(c.packet.data(), c.packet.size()));
        EXPECT_TRUE(Receive(c.packet));
        EXPECT_EQ(c.commands, Take());
    }
    // The count still stands where the bad packets left it, so none of the good ones was dropped.
    EXPECT_EQ(dropped, handler.DroppedPackets());
}

// Each dropped packet is counted, but the log is limited by time: 200 packets in one burst give
// 200 drops and a single line naming this fault. A slower burst could cross the interval and log
// the fault again.
TEST_F(Parsing, DroppedPacketsAreReportedWithoutFloodingTheLog)
{
    testing::internal::CaptureStderr();
    // The flood arrives in one burst, well inside the log's interval: one guard for all of it (a
    // watchdog thread per packet took longer than the interval under the thread checker).
    int taken = 0;
    FinishWithin(testsupport::kGuardMs, "the receive path on a flood of malformed packets",
                 [&]
                 {
                     for (int i = 0; i < 200; ++i)
                         taken += Receive(HostileBundle()) ? 1 : 0;
                 });
    EXPECT_EQ(200, taken);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(200u, handler.DroppedPackets());
    EXPECT_EQ(1, LinesWith(log, "OSC: dropped a packet from 127.0.0.1:4242: bundle element past the end"))
        << log;
    EXPECT_LT(LinesWith(log, "\n"), 20) << "a flood of bad packets makes a few lines at most:\n" << log;
}

TEST_F(Parsing, QueueIsBoundedAndRefusesWhileTheManagerIsLockedForWriting)
{
    for (std::size_t i = 0; i < OSC_NetClientHandler::kMaxQueuedCommands; ++i)
        ASSERT_TRUE(Receive(OscMessage("/a")));
    // The queue is full, so neither message fits. The bundle counts as one dropped packet, not
    // two, and the Take() below still finds exactly the maximum number of commands.
    EXPECT_TRUE(Receive(OscBundle({OscMessage("/over"), OscMessage("/over")})));
    EXPECT_EQ(1u, handler.DroppedPackets()) << "the packet beyond the bound is dropped whole";
    EXPECT_EQ(OSC_NetClientHandler::kMaxQueuedCommands, Take().size());

    manager.GetLock().lockForWrite();
    // Starts as true so that the false expected below can come only from Receive().
    std::atomic<bool> taken{true};
    // Receives on a second thread, as a listener does, while this one holds the write lock. If
    // Receive() waited for the lock, the join would not return, because the unlock comes after it.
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

    // The stranger sends first, so its message has had its chance by the time the second socket's
    // message is handled.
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
    // One message from before plus these twenty; a counted stranger would make the total wrong.
    // The values alternate between 0 and 1, and the last, for i = 19, is 1.
    ASSERT_TRUE(PumpUntil([&] { return handler.HandledMessages() == 21; }, "twenty datagrams"));
    EXPECT_EQ(1.0f, rig.model.GetValueByName(kEQEnable(2))->GetUIControlValue()) << "the last one wins";

    // Sent from the console's side to the endpoint the pad was added with, so the answer arrives
    // at the pad's own port and not at the second socket.
    rig.server.GetOSCDevicePtrList()[0]->SendParameter(kEQEnable(2), {0x0001}, false);
    std::string reply = pad.Receive();
    EXPECT_EQ(0u, reply.find("#bundle")) << "the console's packets go out by UDP to the client";
}

// The port is stored under the device's UID when its server goes away, and the next server with
// that UID asks for it. The block ends the first rig's life so that its port is both stored and
// free again.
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
        // Has the same UID as the rig still running, so it asks for the same stored port and finds
        // it in use. The transport then stays closed with port 0 and a readable reason, rather
        // than moving to another port.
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
    // Checked without running the loop again: the registrations are gone as soon as the rig is
    // destroyed.
    EXPECT_EQ(0u, DNSSDRegistryCount("_osc._udp"));
    EXPECT_EQ(0u, DNSSDRegistryCount("_osc._tcp"));

    DNSSDRegistrySetAvailable(false);
    // The registry's counter goes on from earlier registrations, so only the difference from here
    // on is judged.
    unsigned long before = DNSSDRegistryRegisterCalls();
    {
        NetRig rig;
        UdpClient pad;
        rig.AddPad(pad.Endpoint());
        // Each round runs the main loop, which would also give a retry its chance. The bound of 4
        // below allows one attempt for each of the two transports at the start and one later retry
        // for each.
        for (int i = 0; i < 3; ++i)
        {
            pad.SendTo(rig.Udp().GetPort(), OscMessage("/in/0/eq/en", "f", 1.0f));
            ASSERT_TRUE(PumpUntil([&] { return rig.Udp().GetHandler().HandledMessages() == unsigned(i + 1); },
                                  "a datagram without DNS-SD"));
        }
        // One attempt per transport at start; the next only after a pause of a second or more.
        EXPECT_LE(DNSSDRegistryRegisterCalls() - before, 4u) << "registration is not retried in a busy loop";
    }
    // The registry is shared by the whole test program, so it has to be switched back on, here for
    // the retry below and also for later tests.
    DNSSDRegistrySetAvailable(true);

    // A registration refused by its reply is made again after the pause.
    DNSSDRegistryFailNextRegistration(kDNSServiceErr_Unknown);
    NetRig rig;
    // Adds the two counts because it does not matter which transport had its registration refused;
    // both have to be present in the end.
    ASSERT_TRUE(PumpUntil([]
                          { return DNSSDRegistryCount("_osc._udp") + DNSSDRegistryCount("_osc._tcp") == 2; },
                          "the refused registration made again"));
}

// TCP keeps no packet borders, so the server must cut the stream by the length in front of each
// packet. Both extremes are tried: two frames in one write, and one frame of 68 bytes, its 4
// length bytes included, sent a byte at a time.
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
    // Input 3 is set by the last message sent, and the stream keeps its order, so once it shows 1
    // the three before it have been applied too.
    ASSERT_TRUE(PumpUntil([&] { return rig.model.GetValueByName(kEQEnable(3))->GetUIControlValue() == 1.0f; },
                          "the split frame's second message"));
    for (uint32_t channel = 0; channel < 4; ++channel)
        EXPECT_EQ(1.0f, rig.model.GetValueByName(kEQEnable(channel))->GetUIControlValue()) << channel;
}

// A length is judged from its four bytes alone, so the refused rows send no body. The limit itself
// is still taken, and that connection has to accept another frame afterwards.
TEST(OSCOverTCP, BadLengthsCloseTheConnectionAndEndedConnectionsAreFreed)
{
    NetRig rig;
    std::string largest = OscMessage("/big", "fb", 0.25f);
    // Sizes the blob so that the whole message is exactly the limit: what is written so far, 4
    // bytes for this number, and the rest as blob.
    PutInt(largest, OSC_CS_TCP::kMaxFrameLength - static_cast<uint32_t>(largest.size()) - 4);
    largest.resize(OSC_CS_TCP::kMaxFrameLength, '\0');
    std::string header;
    // The second row fills `header` while the table is being built: the comma runs PutInt first
    // and then gives the string. The row with the top bit set needs its length of 4 spelled out,
    // since its bytes include zeros.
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
        {.name = "a lying 20 MB length, no body", .bytes = WithInt("", 20000000), .closed = true},
        {.name = "exactly the limit", .bytes = Frame(largest), .closed = false},
    };
    for (auto const& c : cases)
    {
        TcpClient client(rig.Tcp().GetPort());
        ASSERT_TRUE(client.connected) << c.name;
        // Waits for the server to accept first. Without this, the count of 0 awaited at the end of
        // the pass could be seen before the connection had been counted at all.
        ASSERT_TRUE(
            PumpUntil([&] { return rig.Tcp().GetConnectionCount() == 1; }, "the connection accepted"));
        EXPECT_TRUE(client.Write(c.bytes)) << c.name;
        if (c.closed)
            EXPECT_TRUE(client.ClosedByServer()) << c.name;
        else
            EXPECT_TRUE(client.Write(Frame(OscMessage("/after")))) << c.name << ": the connection stays open";
        // Ends the client's side so that the server reads the end of the stream; the row that
        // stays open would otherwise keep its connection and the count would not return to 0.
        shutdown(client.fd, SHUT_WR);
        ASSERT_TRUE(
            PumpUntil([&] { return rig.Tcp().GetConnectionCount() == 0; }, "the ended connection freed"))
            << c.name;
    }
}

TEST(OSCOverTCP, ALyingLengthIsRefusedOnItsHeaderAndReportedOnce)
{
    NetRig rig;
    testing::internal::CaptureStderr();
    TcpClient liar(rig.Tcp().GetPort());
    ASSERT_TRUE(liar.connected);
    // Only the header: the connection is closed on it, with nothing allocated for the body.
    EXPECT_TRUE(liar.Write(WithInt("", 20000000)));
    // Waits for the close before the log is taken.
    EXPECT_TRUE(liar.ClosedByServer());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, LinesWith(log, "it announced a packet of 20000000 bytes; the console takes at most 65536"))
        << log;
}

// The time limit belongs to a frame that has begun, not to the connection. The silent client
// connected before the partial one, so it has been quiet for longer when the partial one is
// closed, and yet it is still served.
TEST(OSCOverTCP, AFrameNotCompletedInTimeClosesItsConnectionAndSilenceDoesNot)
{
    NetRig rig;
    UdpClient pad;
    rig.AddPad(pad.Endpoint());
    TcpClient silent(rig.Tcp().GetPort());
    TcpClient partial(rig.Tcp().GetPort());
    ASSERT_TRUE(silent.connected && partial.connected);
    // Six bytes are the 4 of the length and 2 of the address, so the server knows how much to
    // expect and waits for the rest.
    ASSERT_TRUE(partial.Write(Frame(OscMessage("/in/0/eq/en", "f", 1.0f)).substr(0, 6)));
    EXPECT_TRUE(partial.ClosedByServer()) << "closed once the frame's time ran out";
    // The silent connection began no frame: it stays open and is served.
    ASSERT_TRUE(silent.Write(Frame(OscMessage("/in/1/eq/en", "f", 1.0f))));
    ASSERT_TRUE(PumpUntil([&] { return rig.model.GetValueByName(kEQEnable(1))->GetUIControlValue() == 1.0f; },
                          "the silent connection's packet"));
    EXPECT_EQ(0.0f, rig.model.GetValueByName(kEQEnable(0))->GetUIControlValue())
        << "nothing of the cut frame";
}

// Which connection goes is decided by when each last spoke, not by when it connected. The first
// client is the oldest, but its message makes it the most recent, so the second one is closed
// instead.
TEST(OSCOverTCP, AtTheCapTheLongestSilentConnectionMakesRoomForANewClient)
{
    NetRig rig;
    UdpClient pad;
    rig.AddPad(pad.Endpoint());
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (std::size_t i = 0; i < OSC_CS_TCP::kMaxConnections; ++i)
    {
        clients.push_back(std::make_unique<TcpClient>(rig.Tcp().GetPort()));
        // Connections are accepted one by one so that their order, which decides who has been
        // silent the longest, is certain.
        ASSERT_TRUE(
            PumpUntil([&] { return rig.Tcp().GetConnectionCount() == i + 1; }, "one more connection"));
    }
    // The first one speaks now: the second is the one silent the longest.
    ASSERT_TRUE(clients[0]->Write(Frame(OscMessage("/in/0/eq/en", "f", 1.0f))));
    ASSERT_TRUE(PumpUntil([&] { return rig.model.GetValueByName(kEQEnable(0))->GetUIControlValue() == 1.0f; },
                          "the first connection's packet"));

    TcpClient newcomer(rig.Tcp().GetPort());
    // The system can complete a connect before the server accepts it, so this alone does not show
    // that there was room; the packet sent further down does.
    ASSERT_TRUE(newcomer.connected);
    EXPECT_TRUE(clients[1]->ClosedByServer()) << "the longest silent connection made room";
    EXPECT_EQ(1u, rig.Tcp().GetEvictedConnections());
    ASSERT_TRUE(newcomer.Write(Frame(OscMessage("/in/1/eq/en", "f", 1.0f))));
    ASSERT_TRUE(PumpUntil([&] { return rig.model.GetValueByName(kEQEnable(1))->GetUIControlValue() == 1.0f; },
                          "the new client's packet"));
    ASSERT_TRUE(clients[0]->Write(Frame(OscMessage("/in/2/eq/en", "f", 1.0f))));
    ASSERT_TRUE(PumpUntil([&] { return rig.model.GetValueByName(kEQEnable(2))->GetUIControlValue() == 1.0f; },
                          "the first connection still served"));
    // One connection left and one came in, so the count is back at the cap.
    EXPECT_EQ(OSC_CS_TCP::kMaxConnections, rig.Tcp().GetConnectionCount());
}

// The hostile bundle over one transport: dropped, after which the link still takes a good packet
// from the same sender, and the console's OSC shuts down (as when the console quits) in time.
void HostileBundleThenAGoodPacketThenShutDown(bool overTcp)
{
    // Held by pointer so that the shutdown can be started and timed by the reset at the end.
    auto rig = std::make_unique<NetRig>();
    UdpClient pad;
    rig->AddPad(pad.Endpoint());
    // Opened for the UDP run as well, so in both runs the shutdown has a live TCP connection to
    // close.
    TcpClient stream(rig->Tcp().GetPort());
    ASSERT_TRUE(stream.connected);
    auto send = [&](std::string const& packet)
    {
        if (overTcp)
            EXPECT_TRUE(stream.Write(Frame(packet)));
        else
            pad.SendTo(rig->Udp().GetPort(), packet);
    };
    // Name 8, time 8, the false element size 4 and one more number 4.
    ASSERT_EQ(24u, HostileBundle().size());
    send(HostileBundle());
    send(OscMessage("/in/3/eq/en", "f", 1.0f));
    EXPECT_TRUE(PumpUntil([&]
                          { return rig->model.GetValueByName(kEQEnable(3))->GetUIControlValue() == 1.0f; },
                          "the good packet after the hostile one"));
    // A receive thread left spinning by the packet would hold the lock the shutdown waits on for
    // ever; the limit only keeps that from hanging the run (a quit takes well under 2 s here), and
    // is wide enough for a loaded machine.
    FinishWithin(10000, "the OSC shutdown after the hostile packet", [&] { rig.reset(); });
}

TEST(OSCOverUDP, HostileBundleIsDroppedAndTheLinkStillAnswersAndShutsDown)
{
    HostileBundleThenAGoodPacketThenShutDown(false);
}

TEST(OSCOverTCP, HostileBundleIsDroppedAndTheLinkStillAnswersAndShutsDown)
{
    HostileBundleThenAGoodPacketThenShutDown(true);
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
        // Copied out beforehand, because the sending thread goes on after the rig is gone and must
        // not reach into it.
        unsigned short port = rig->Udp().GetPort();
        std::thread flood(
            [&]
            {
                while (!stop.load())
                    pad.SendTo(port, OscMessage("/in/0/eq/en", "f", 1.0f));
            });
        // Makes sure that datagrams are being received when the teardown begins.
        PumpUntil([&] { return rig->Udp().GetHandler().HandledMessages() > 0; }, "traffic under way");
        // Destroyed before the flood is told to stop, so datagrams keep coming while the listeners
        // are being ended. Three rounds give the threads different moments to meet.
        rig.reset();
        stop = true;
        flood.join();
        // Both connections have to be closed by the server, the one that sent nothing as well as
        // the one whose frame was cut after 6 bytes.
        EXPECT_TRUE(idle.ClosedByServer());
        EXPECT_TRUE(midFrame.ClosedByServer());
    }
}
