// Browsing for OSC clients: the list reaches the shell's client at most once a second and only
// after a change, in the order services were reported; the facade's codes; and what the
// controller's OSC-clients list does with a list (re-attach by service name).
#include "OSCNetRig.h"

#include "osc/OSCZeroConf.h"

using namespace oscnet;

namespace
{
// Keeps each list as plain strings, "service host address:port", so the tests can compare it after
// the callback has returned. Every call replaces the previous list, while the call count keeps
// growing.
struct Recorder : OSCZeroConf::Client
{
    void OSCClientAddedOrRemoved(std::vector<OSCZeroConf::OSCClient>& list) override
    {
        ++calls;
        last.clear();
        for (auto const& c : list)
            last.push_back(S(c.serviceName) + " " + S(c.hostName) + " " + std::to_string(c.endpoint.address) +
                           ":" + std::to_string(c.endpoint.port));
    }
    int calls = 0;
    std::vector<std::string> last;
};

// Registration takes a reply callback; these tests learn of a service through browsing, so the
// reply is ignored.
void NoReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, char const*, char const*, char const*,
             void*)
{
}

// A service announced by a client on this host.
struct Announced
{
    // DNSServiceRegister wants the port in network byte order, hence htons. The browse test
    // expects the plain number again, so the conversion back has to happen on the receiving side.
    Announced(char const* name, unsigned short port)
    {
        EXPECT_EQ(kDNSServiceErr_NoError, DNSServiceRegister(&ref, 0, 0, name, "_osc._udp", nullptr, nullptr,
                                                             htons(port), 0, nullptr, NoReply, nullptr));
    }
    // Giving up the reference withdraws the service. The tests use this to make a client vanish,
    // by resetting the pointer that holds it.
    ~Announced() { DNSServiceRefDeallocate(ref); }
    DNSServiceRef ref = nullptr;
};

const std::string kLoopback = std::to_string(INADDR_LOOPBACK);

// Builds a list entry by hand, for checks that need no browsing.
OSCZeroConf::OSCClient Listed(char const* name, IpEndpointName const& at)
{
    return OSCZeroConf::OSCClient{U(name), U("localhost"), at};
}
} // namespace

TEST(OSCZeroConf, BrowseListReachesTheClientAfterEachChangeOnly)
{
    OSCZeroConf browser;
    browser.StartBrowsing();
    Recorder shell;
    browser.SetClient(&shell);
    auto pad = std::make_unique<Announced>("iPad (TouchOSC)", 8000);
    ASSERT_TRUE(PumpUntil([&] { return shell.calls == 1; }, "the first list"));
    EXPECT_EQ((std::vector<std::string>{"iPad (TouchOSC) localhost " + kLoopback + ":8000"}), shell.last)
        << "the port arrives in host order";

    auto second = std::make_unique<Announced>("Phone (TouchOSC)", 9000);
    auto third = std::make_unique<Announced>("Other", 9001);
    // Waits for the size of the list and not for a number of calls, since the two new services may
    // arrive in one list or in two.
    ASSERT_TRUE(PumpUntil([&] { return shell.last.size() == 3; }, "three services listed"));
    EXPECT_EQ("Phone (TouchOSC) localhost " + kLoopback + ":9000", shell.last[1]) << "in the order reported";
    // Three services are listed but only two carry "(TouchOSC)" in their names; "Other" is
    // filtered out.
    EXPECT_EQ(2u, OSCZeroConf::TouchOSCClients(browser.GetClientList()).size());

    pad.reset();
    ASSERT_TRUE(PumpUntil([&] { return shell.last.size() == 2; }, "a service gone"));
    // A find result of 0 means that the entry starts with the text, so the phone has moved up to
    // the first place.
    EXPECT_EQ(0u, shell.last[0].find("Phone")) << "the remaining ones keep their order";
    second.reset();
    third.reset();
    ASSERT_TRUE(PumpUntil([&] { return shell.last.empty(); }, "the last service gone: an empty list"));
    // The count is taken once the list is empty, then the run loop turns for 2.5 seconds. At one
    // tick a second that leaves room for at least two ticks, each of which must stay silent.
    int calls = shell.calls;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 2.5, false);
    EXPECT_EQ(calls, shell.calls) << "no change, no call";

    // A name that was listed and withdrawn before must be reported again like a new one.
    auto again = std::make_unique<Announced>("iPad (TouchOSC)", 8000);
    ASSERT_TRUE(PumpUntil([&] { return shell.last.size() == 1; }, "the service back"));
}

TEST(OSCZeroConf, FacadeCodesAndNoEngineWithoutADiscoveryService)
{
    // The length goes in as the buffer size and comes back as the size needed when the text does
    // not fit, counting the closing NUL. "abc" in 3 bytes asks for 4. Without a buffer the claimed
    // 99 is ignored and "abcdef" asks for 7. In the other cases the length stays as it was.
    const struct
    {
        const char* name;
        ZC_Error in;
        std::string text;
        unsigned length;
        bool buffer;
        ZC_Error out;
        unsigned lengthAfter;
    } cases[] = {
        {.name = "error passes",
         .in = ZC_NotResolved,
         .text = "abc",
         .length = 8,
         .buffer = true,
         .out = ZC_NotResolved,
         .lengthAfter = 8},
        {.name = "fits",
         .in = ZC_NoError,
         .text = "abc",
         .length = 8,
         .buffer = true,
         .out = ZC_NoError,
         .lengthAfter = 8},
        {.name = "just fits",
         .in = ZC_NoError,
         .text = "abcdefg",
         .length = 8,
         .buffer = true,
         .out = ZC_NoError,
         .lengthAfter = 8},
        {.name = "one short",
         .in = ZC_NoError,
         .text = "abc",
         .length = 3,
         .buffer = true,
         .out = ZC_BufferTooSmall,
         .lengthAfter = 4},
        {.name = "no buffer",
         .in = ZC_NoError,
         .text = "abcdef",
         .length = 99,
         .buffer = false,
         .out = ZC_BufferTooSmall,
         .lengthAfter = 7},
    };
    for (auto const& c : cases)
    {
        char buffer[8];
        // Filled with a visible character, so that bytes the function leaves alone cannot pass for
        // the NULs expected below.
        std::memset(buffer, 'x', sizeof buffer);
        unsigned length = c.length;
        EXPECT_EQ(c.out, HandleStringResult(c.in, c.text, c.buffer ? buffer : nullptr, length)) << c.name;
        EXPECT_EQ(c.lengthAfter, length) << c.name;
        if (c.out == ZC_NoError)
        {
            // All 8 bytes are compared: "abc" must be followed by 5 NULs, "abcdefg" by the single
            // one that still fits.
            EXPECT_EQ(c.text + std::string(8 - c.text.size(), '\0'), std::string(buffer, 8))
                << c.name << ": the rest filled with NULs";
        }
    }
    // The numbers themselves are pinned, so that reordering the enumeration does not change the
    // codes unnoticed.
    EXPECT_EQ(0, ZC_NoError);
    EXPECT_EQ(1, ZC_NoSuchService);
    EXPECT_EQ(2, ZC_NotResolved);
    EXPECT_EQ(4, ZC_BrowseFailed);
    EXPECT_EQ(5, ZC_BufferTooSmall);

    // The switch affects the whole process and is turned back on below, after the inner block has
    // destroyed the browser. The checks in between are EXPECTs, which do not leave the function on
    // failure; an ASSERT could skip the restoring line and break later tests.
    DNSSDRegistrySetAvailable(false);
    {
        OSCZeroConf browser;
        browser.StartBrowsing();
        EXPECT_EQ(nullptr, GetZCInstance()) << "a browse that cannot start frees the engine";
        // The facade functions must cope with having no engine: nothing counts as modified and
        // index 0 has no service.
        EXPECT_FALSE(ZC_TestAndClearModified());
        unsigned handle;
        EXPECT_EQ(ZC_NoSuchService, ZC_GetNthServiceHandle(0, handle));
        browser.DoTimerCallback(); // a tick without an engine does nothing
        EXPECT_TRUE(browser.GetClientList().empty());
    }
    DNSSDRegistrySetAvailable(true);
}

TEST(OSCZeroConf, RememberedClientIsAttachedAgainByServiceNameAndItsMessagesArrive)
{
    NetRig rig;
    UdpClient pad;
    UdpClient gone;
    // The console starts with a device for a client that is never announced, while the pad that is
    // announced has no device yet.
    rig.AddPad(gone.Endpoint());
    // Announced with the port of a real socket, because the message sent at the end has to come
    // from the endpoint that gets attached.
    Announced announced("iPad (TouchOSC)", pad.port);
    OSCZeroConf browser;
    browser.StartBrowsing();
    Recorder shell;
    browser.SetClient(&shell);
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            for (auto const& c : browser.GetClientList())
                if (c.serviceName == U("iPad (TouchOSC)"))
                    return true;
            return false;
        },
        "the pad's service listed"));
    std::vector<OSCZeroConf::OSCClient> list = browser.GetClientList();
    // Removal comes before the search for clients to attach. That search goes by address alone, so
    // a leftover device at the pad's address would make the pad count as attached already.
    OSCZeroConf::RemoveVanishedClients(rig.server, list);
    EXPECT_TRUE(rig.server.GetOSCDevicePtrList().empty()) << "a client device no longer listed is removed";

    // Two names are remembered but only one is in the list; a remembered name that is not listed
    // is passed over without an error.
    auto attach = OSCZeroConf::ClientsToReattach(rig.server, list, {U("iPad (TouchOSC)"), U("elsewhere")});
    ASSERT_EQ(1u, attach.size());
    EXPECT_EQ(pad.port, attach[0].endpoint.port);
    // Attaches the client with the endpoint taken from the list. The same question asked again
    // must now yield nothing.
    rig.AddPad(attach[0].endpoint);
    EXPECT_TRUE(OSCZeroConf::ClientsToReattach(rig.server, list, {U("iPad (TouchOSC)")}).empty())
        << "an attached client is not attached twice";

    pad.SendTo(rig.Udp().GetPort(), OscMessage("/in/0/eq/en", "f", 1.0f));
    ASSERT_TRUE(PumpUntil([&] { return rig.Udp().GetHandler().HandledMessages() == 1; },
                          "the re-attached pad's message"));
    // Exactly one hardware write for the one message: the pad's message was accepted and handled a
    // single time.
    EXPECT_EQ((std::vector<std::string>{"hw 0x01000101 1"}), rig.link.fWrites);
}

namespace
{
// A host lookup that finds nothing until told to, and counts its calls.
std::atomic<bool> gHostFound{false};
// Both variables are atomic, which allows the lookup to run on another thread while the test reads
// the count or changes the answer.
std::atomic<int> gLookups{0};

// Stands in for the host lookup of the engine. The result is an address in host byte order, and 0
// means not found; even after gHostFound is set, only "localhost" is found.
unsigned long LookUpScripted(char const* host)
{
    ++gLookups;
    return gHostFound.load() && std::string(host) == "localhost" ? INADDR_LOOPBACK : 0;
}

// The engines made while it lives look hosts up with LookUpScripted and retry quickly.
struct ScriptedLookup
{
    ScriptedLookup()
    {
        // The variables are global and keep their values from an earlier use, so they are reset
        // before the lookup that reads them is installed.
        gHostFound = false;
        gLookups = 0;
        ZeroConfEngine::SetHostLookup(&LookUpScripted, std::chrono::milliseconds(20));
    }
    // Takes the scripted lookup out again and restores the normal retry interval, so that engines
    // made by later tests are not affected.
    ~ScriptedLookup() { ZeroConfEngine::SetHostLookup(nullptr, ZeroConfEngine::kHostLookupRetryInterval); }
};
} // namespace

TEST(OSCZeroConf, ClientWhoseHostIsNotFoundIsReportedLeftOutAndLookedUpAgain)
{
    // Must stand before the browser, since the setting applies to engines made while it lives.
    // Being declared first, it is also destroyed after the browser.
    ScriptedLookup scripted;
    OSCZeroConf browser;
    browser.StartBrowsing();
    Recorder shell;
    browser.SetClient(&shell);
    // Capturing starts before the services are announced, so that the first failed lookups are in
    // the log.
    testing::internal::CaptureStderr();
    Announced pad("iPad (TouchOSC)", 8000);
    Announced other("Other", 9000);
    // Two clients cannot use up six lookups with their first attempts, so by then retries have
    // taken place.
    ASSERT_TRUE(PumpUntil([] { return gLookups.load() >= 6; }, "the hosts looked up again"));
    // An extra tick by hand gives the browser the chance to take over a list, so that finding it
    // empty says something.
    browser.DoTimerCallback();
    EXPECT_TRUE(browser.GetClientList().empty()) << "never listed at 0.0.0.0";
    for (std::string const& listed : shell.last)
        ADD_FAILURE() << "listed without an address: " << listed;

    // Nothing is announced again here. The engine's own retry has to discover that the host can
    // now be found.
    gHostFound = true;
    ASSERT_TRUE(
        PumpUntil([&] { return shell.last.size() == 2; }, "both clients listed once their host is found"));
    EXPECT_EQ("iPad (TouchOSC) localhost " + kLoopback + ":8000", shell.last[0]);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("Vardex FX: OSC: the host \"localhost\" of the OSC client \"iPad "
                                          "(TouchOSC)\" was not found; the client is left out until it is"))
        << log;
    EXPECT_NE(
        std::string::npos,
        log.find("OSC: the host \"localhost\" of the OSC client \"iPad (TouchOSC)\" was found at 127.0.0.1"))
        << log;
    // Counts the occurrences, searching on from one character after each hit. If the text is
    // missing altogether, first is npos, the loop does not run and the count stays 0.
    std::size_t first = log.find("was not found");
    std::size_t notFound = 0;
    for (std::size_t at = first; at != std::string::npos; at = log.find("was not found", at + 1))
        ++notFound;
    EXPECT_EQ(2u, notFound) << "said once for each client, not at every retry:\n" << log;
}

TEST(OSCZeroConf, ReattachComparesAddressesAloneAndTheMenuListsTouchOSCOnly)
{
    NetRig rig;
    rig.AddPad(IpEndpointName(INADDR_LOOPBACK, 7000));
    // The first entry shares the address of the attached pad but not its port, the second shares
    // the port but sits at the next address, 127.0.0.2. Only the second counts as a new client.
    std::vector<OSCZeroConf::OSCClient> list = {Listed("A (TouchOSC)", IpEndpointName(INADDR_LOOPBACK, 7001)),
                                                Listed("B", IpEndpointName(INADDR_LOOPBACK + 1, 7000))};
    EXPECT_TRUE(OSCZeroConf::ClientsToReattach(rig.server, list, {U("A (TouchOSC)")}).empty())
        << "another port at a known address counts as known: clients are told apart by address alone";
    EXPECT_EQ(1u, OSCZeroConf::ClientsToReattach(rig.server, list, {U("B")}).size());
    auto menu = OSCZeroConf::TouchOSCClients(list);
    ASSERT_EQ(1u, menu.size());
    EXPECT_EQ(U("A (TouchOSC)"), menu[0].serviceName);
}

namespace
{
// The browse needs a callback, but only whether it starts matters here, so the replies are
// ignored.
void NoBrowseReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, char const*, char const*,
                   char const*, void*)
{
}

// In a fresh process (the death test's child): the choice made with the environment given, what a
// browse answers, and 0 when the choice was `expected` both times it was asked.
[[noreturn]] void ChooseAndBrowse(char const* setting, DNSSDBackend expected, bool browseStarts)
{
    // The environment has to be set before the first question about the service, since the choice
    // is made once in a process. Unsetting matters too: a value inherited from the surrounding
    // shell would otherwise decide.
    if (setting != nullptr)
        setenv("ORVO_DNSSD", setting, 1);
    else
        unsetenv("ORVO_DNSSD");
    // No daemon can answer: the system bus is a path that does not exist.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvo-test-system-bus", 1);
    const bool chosen = DNSSDCurrentBackend() == expected && DNSSDCurrentBackend() == expected;
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType error =
        DNSServiceBrowse(&ref, 0, 0, "_osc._udp", nullptr, NoBrowseReply, nullptr);
    // Started means all three together: no error, a reference, and a descriptor that could be
    // waited on.
    const bool started = error == kDNSServiceErr_NoError && ref != nullptr && DNSServiceRefSockFD(ref) >= 0;
    DNSServiceRefDeallocate(ref);
    // The exit code is the only result the parent sees besides standard error. _Exit runs no exit
    // handlers or static destructors, so nothing from the program's shutdown can add to the output
    // that the test matches.
    std::_Exit(chosen && started == browseStarts ? 0 : 1);
}
} // namespace

// The suite name ends in DeathTest because GoogleTest runs such suites before the others. The
// pattern "^$" in the cases below demands that standard error stays empty.
TEST(OSCZeroConfDeathTest, ServiceIsChosenOnceAndTheRegistryServesWithoutADaemon)
{
    // Each child runs this test again from the start: nothing before a death test may make the
    // process's choice.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Chosen by itself: without a daemon the registry, said once on standard error.
    EXPECT_EXIT(
        ChooseAndBrowse(nullptr, kDNSSDInProcessRegistry, true), testing::ExitedWithCode(0),
        DNSSDSystemLibraryBuiltIn()
            ? "^DNS-SD: services are announced and found within this program \\(for other machines, run a "
              "discovery daemon such as avahi-daemon\\)\n$"
            : "^DNS-SD: services are announced and found within this program \\(built without [^\n]*\n$");
    // Asked for by the environment: nothing is said.
    EXPECT_EXIT(ChooseAndBrowse("registry", kDNSSDInProcessRegistry, true), testing::ExitedWithCode(0), "^$");
    // The daemon can be asked for only when its client library was built in; otherwise this case
    // is left out.
    if (DNSSDSystemLibraryBuiltIn())
    {
        // The daemon asked for but not there: operations fail with an error code, nothing breaks.
        EXPECT_EXIT(ChooseAndBrowse("system", kDNSSDSystemDaemon, false), testing::ExitedWithCode(0), "^$");
    }
    // This runs in the parent process, whose own choice the children's environment changes do not
    // touch.
    EXPECT_EQ(kDNSSDInProcessRegistry, DNSSDCurrentBackend()) << "tests keep their services in the process";
}
