// The OSC server and its client devices: the client list by IPv4 address, updates that skip the
// source, strip-number conversions, banking and the address router.
#include "OSCRig.h"

#include "osc/OSCRouter.h"

#include <string>
#include <vector>

namespace
{
// Records each update as "name:id" in a log shared by several clients, which makes the order
// across clients visible. The log and the counter belong to the test and must outlive the client.
class Client : public OSCDevice
{
public:
    Client(char const* name, std::vector<std::string>& log, int* deleted = nullptr)
        : fName(name), fLog(log), fDeleted(deleted)
    {
    }
    ~Client() override
    {
        if (fDeleted != nullptr)
            ++*fDeleted;
    }
    void Update(unsigned long id) override { fLog.push_back(fName + ":" + std::to_string(id)); }
    std::string fName;
    std::vector<std::string>& fLog;
    int* fDeleted;
};

// Counts its own deletion in a variable of the test, so ownership can be checked after the page is
// gone.
class CountedPage : public OSCPage
{
public:
    CountedPage(OSCDevice* device, int& deleted) : OSCPage(device), fDeleted(deleted) {}
    ~CountedPage() override { ++fDeleted; }
    int& fDeleted;
};

IpEndpointName At(unsigned a, int port)
{
    return IpEndpointName(10, 0, 0, a, port);
}
} // namespace

TEST(OSCServer, UpdatesEveryClientButTheSource)
{
    // The log and the counter are declared outside the inner block because the clients'
    // destructors still use the counter when the server goes out of scope.
    std::vector<std::string> log;
    int deleted = 0;
    {
        OSCServer server;
        EXPECT_EQ(0, server.Update(7, nullptr));
        auto* a = new Client("a", log, &deleted);
        auto* b = new Client("b", log, &deleted);
        server.AddOSCDevice(a);
        server.AddOSCDevice(b);
        server.AddOSCDevice(nullptr);
        // The result of 2 also shows that adding a null device was ignored.
        EXPECT_EQ(2, server.Update(7, nullptr));
        // The returned number includes the source: it is 2 although only b was updated, as the log
        // shows with "b:9" and no "a:9".
        EXPECT_EQ(2, server.Update(9, a));
        EXPECT_EQ((std::vector<std::string>{"a:7", "b:7", "b:9"}), log);

        server.BeginTransactions();
        EXPECT_TRUE(a->InTransaction() && b->InTransaction());
        server.CompleteTransactions();
        EXPECT_FALSE(a->InTransaction() || b->InTransaction());
    }
    EXPECT_EQ(2, deleted) << "the server owns its clients";
}

TEST(OSCServer, ClientsAreKnownByTheirHostAlone)
{
    OSCServer server;
    server.AddOSCDevice(At(2, 9000), OSC::kEndpointUDP, U("first"));
    server.AddOSCDevice(At(3, 9000), OSC::kEndpointUDP, U("other"));
    server.AddOSCDevice(At(2, 9001), OSC::kEndpointUDP, U("same host"));
    // This is a reference to the server's own list, so the checks after RemoveOSCDevice see the
    // shortened list without fetching it again.
    auto& list = server.GetOSCDevicePtrList();
    ASSERT_EQ(3u, list.size());
    // Two clients share this host, and the one added first is found. Port 1234 matches neither of
    // them and does not matter.
    EXPECT_EQ(list[0], server.ResolveIpEndpoint(At(2, 1234)));
    EXPECT_EQ(list[1], server.ResolveIpEndpoint(At(3, 0)));
    EXPECT_EQ(nullptr, server.ResolveIpEndpoint(At(4, 9000)));
    EXPECT_EQ("first", S(list[0]->GetClientName()));

    // Neither port 5 nor TCP matches how the clients were added, yet the removal works because the
    // host decides. One call removes one client, the first with that host, so "same host" remains
    // and is found from then on.
    server.RemoveOSCDevice(At(2, 5), OSC::kEndpointTCP);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("other", S(list[0]->GetClientName()));
    EXPECT_EQ("same host", S(server.ResolveIpEndpoint(At(2, 9000))->GetClientName()));
    server.RemoveOSCDevice(At(9, 5), OSC::kEndpointUDP); // nobody there
    EXPECT_EQ(2u, list.size());
    EXPECT_TRUE(CompareAddress(At(7, 1), At(7, 2)));
    EXPECT_FALSE(CompareAddress(At(7, 1), At(8, 1)));
}

TEST(OSCServer, APageStoredUnderATakenNameReplacesAndDeletesTheFormer)
{
    int deleted = 0;
    {
        OSCDevice client;
        auto* first = new CountedPage(&client, deleted);
        auto* second = new CountedPage(&client, deleted);
        auto* other = new CountedPage(&client, deleted);
        client.AddPage(U("/mixes"), first);
        client.AddPage(U("/eq"), other);
        // The page added last becomes the current one.
        EXPECT_EQ(other, client.GetCurrentPage());
        client.AddPage(U("/mixes"), second);
        EXPECT_EQ(1, deleted) << "the replaced page is deleted";
        EXPECT_EQ(second, client.GetCurrentPage());
        // Storing the page already held under this name must not delete it, or the client would
        // keep a pointer to a dead page.
        client.AddPage(U("/mixes"), second); // the same page again: kept
        EXPECT_EQ(1, deleted);
        EXPECT_EQ("/mixes", S(client.GetPageName(second)));
        // The first page is already deleted here, so the lookup may compare the pointer but must
        // not follow it.
        EXPECT_EQ("", S(client.GetPageName(first)));
        EXPECT_EQ("", S(client.GetPageName(nullptr)));
    }
    // One page was deleted by the replacement; the other two go with the client at the end of the
    // block.
    EXPECT_EQ(3, deleted) << "a client deletes its pages";
}

TEST(OSCServer, StripNumbersRelativeToThePageAndTheDevice)
{
    OSCRig rig;
    rig.session.fLink.PairInputs(2);  // input strips: [0] [1] [2 3] [4] ... [7]
    rig.session.fLink.PairOutputs(0); // output strips: [0 1] [2] ... [7]
    OSCDevice& c = *rig.client;
    OSCScriptedPage& p = *rig.page;
    // The window covers strips 2 to 4. Strip 2 becomes 0 and strip 4 becomes 2, while 1 and 5 lie
    // outside and give -1.
    p.fFirstVisibleInput = 2;
    p.fVisibleInputs = 3;
    p.fVisibleOutputs = 0;
    EXPECT_EQ(-1, c.ConvertAbsInputToRelativeInput(1, false));
    EXPECT_EQ(0, c.ConvertAbsInputToRelativeInput(2, false));
    EXPECT_EQ(2, c.ConvertAbsInputToRelativeInput(4, false));
    EXPECT_EQ(-1, c.ConvertAbsInputToRelativeInput(5, false));
    EXPECT_EQ(-1, c.ConvertAbsOutputToRelativeOutput(0, false)) << "a page without outputs";
    EXPECT_EQ(5, c.ConvertAbsInputToRelativeInput(5, true)) << "device level: no window";
    EXPECT_EQ(-1, c.ConvertAbsActiveBusToRelativeBus(0, false));

    // Channels go in and strip numbers come out. Input channel 3 is the second half of strip 2, so
    // it becomes 2 with right set to 1. Output channel 3 also becomes 2, but because the pair 0
    // and 1 before it takes a single strip; it is mono, so right stays 0. The flags choose which
    // numbers are converted.
    const struct
    {
        int table, channel, page;
        bool mix, in, out;
        int channelAfter, pageAfter, right;
    } cases[] = {
        {1, 3, 0, false, true, false, 2, 0, 1},  // right member of the stereo strip 2
        {1, 1, 0, false, true, false, 1, 0, 0},  // odd, but a mono strip
        {1, 3, 0, false, false, false, 3, 0, 0}, // not input-relative: unchanged
        {4, 1, 0, false, false, true, 0, 0, 1},  // right member of the stereo output strip 0
        {4, 3, 0, false, false, true, 2, 0, 0},  // odd, but a mono output strip
        {2, 1, 3, true, true, false, 1, 2, 1},   // cross-point: the input in the page place
        {3, 2, 0, true, false, false, 2, 0, 0},  {5, 0, 0, true, true, true, 0, 0, 0},
    };
    for (auto const& k : cases)
    {
        // The conversion changes its arguments in place, so each case works on copies of the
        // constant table.
        int table = k.table, channel = k.channel, page = k.page, param = 1, right = 0;
        c.ConvertGlobalIDToRelative(table, channel, page, param, k.mix, k.in, k.out, right);
        EXPECT_EQ(k.channelAfter, channel) << k.table << "/" << k.channel;
        EXPECT_EQ(k.pageAfter, page) << k.table << "/" << k.channel;
        EXPECT_EQ(k.right, right) << k.table << "/" << k.channel;
    }

    // The way back, from strip to channel. Side 1 asks for the right member: input strip 2 gives
    // channel 3, hence 0x01030002, whose last byte is the parameter 2 passed in the call. Side -1
    // gives the left member or the mono channel. For the cross-point table the page is the input
    // strip, so bus 3 with strip 2 gives 0x02030202.
    const struct
    {
        int table, channel, page;
        bool mix, in, out;
        int side;
        bool ok;
        unsigned long id;
    } back[] = {
        {1, 2, 0, false, true, false, 1, true, 0x01030002}, // strip 2's partner
        {1, 2, 0, false, true, false, -1, true, 0x01020002},
        {1, 1, 0, false, true, false, 1, false, 0},  // a mono strip has no right member
        {1, 7, 0, false, true, false, -1, false, 0}, // 7 strips only
        {1, -1, 0, false, true, false, -1, false, 0},
        {4, 0, 0, false, false, true, 1, true, 0x04010002},
        {4, 7, 0, false, false, true, -1, false, 0},
        {2, 3, 2, true, true, false, -1, true, 0x02030202},
        {2, 4, 2, true, true, false, -1, false, 0},           // 4 mix busses only
        {1, 9, 0, false, false, false, -1, true, 0x01090002}, // absolute: no test here
    };
    for (auto const& k : back)
    {
        unsigned long id = 0;
        EXPECT_EQ(k.ok,
                  c.ConvertRelativeToGlobalID(k.table, k.channel, k.page, 2, k.mix, k.in, k.out, k.side, id))
            << k.table << "/" << k.channel << "/" << k.side;
        // The identifier is compared only after a success; nothing is required of it when the
        // conversion fails.
        if (k.ok)
        {
            EXPECT_EQ(k.id, id) << std::hex << k.id;
        }
    }
}

TEST(OSCServer, BankingKeepsTheWindowInsideTheStrips)
{
    OSCRig rig;
    OSCDevice& c = *rig.client;
    OSCScriptedPage& p = *rig.page;
    p.fVisibleInputs = 4;
    p.fFirstVisibleInput = 4;
    c.FirstVisibleInputCSIncrement();
    EXPECT_EQ(4, p.fFirstVisibleInput) << "8 strips, first 4, 4 visible: at the end";
    EXPECT_EQ(0, p.fResets);
    EXPECT_TRUE(rig.Bundles().empty()) << "nothing happens at the limit";

    // From 3 the window may move once more, since 3 + 4 is below 8. The window of the bus inputs
    // moves along with it.
    p.fFirstVisibleInput = 3;
    c.FirstVisibleInputCSIncrement();
    EXPECT_EQ(4, p.fFirstVisibleInput);
    EXPECT_EQ(4, p.fFirstVisibleBusInput);
    EXPECT_EQ(1, p.fResets);
    EXPECT_EQ(1u, rig.Bundles().size()) << "the page is sent again";

    // The device level has no visible count, so its limit is the last strip, 7 of 8, and not
    // strips minus window size as on the page. Ten steps are more than enough to reach it.
    for (int i = 0; i < 10; ++i)
        c.FirstVisibleDeviceInputCSIncrement();
    EXPECT_EQ(7, c.GetFirstVisibleDeviceInput()) << "stops at input strips - 1";
    EXPECT_EQ(7, c.GetFirstVisibleDeviceBusInput());
    // Stepping down ten times must stay at 0 and not go negative.
    for (int i = 0; i < 10; ++i)
        c.FirstVisibleDeviceOutputCSDecrement();
    EXPECT_EQ(0, c.GetFirstVisibleDeviceOutput());
    // With 8 of 8 outputs visible, 0 is both the lowest and the highest first strip, so neither
    // direction moves the window.
    p.fVisibleOutputs = 8;
    c.FirstVisibleOutputCSIncrement();
    EXPECT_EQ(0, p.fFirstVisibleOutput) << "all 8 outputs visible already";
    p.fFirstVisibleOutput = 0;
    c.FirstVisibleOutputCSDecrement();
    EXPECT_EQ(0, p.fFirstVisibleOutput);
}

TEST(OSCRouter, TranslatesBothWaysOrPassesThrough)
{
    OSCRouter r;
    EXPECT_EQ("/x", S(r.MapClientToHost(U("/x"))));
    // A mapping serves both directions, but they are looked up separately. After the second call
    // both /a and /c still lead to /b, while /b can lead back to just one of them.
    r.AddMapping(U("/a"), U("/b"));
    r.AddMapping(U("/c"), U("/b"));
    EXPECT_EQ("/c", S(r.MapHostToClient(U("/b")))) << "the later client address wins";
    EXPECT_EQ("/b", S(r.MapClientToHost(U("/a"))));
    EXPECT_EQ("/b", S(r.MapClientToHost(U("/c"))));
    r.AddOneWayMappingHostToClient(U("/h"), U("/k"));
    EXPECT_EQ("/k", S(r.MapHostToClient(U("/h"))));
    EXPECT_EQ("/k", S(r.MapClientToHost(U("/k")))) << "one way only";
    EXPECT_EQ("/B", S(r.MapHostToClient(U("/B")))) << "keys compare exactly";
    // Clearing empties both directions, and addresses then pass through unchanged again.
    r.Clear();
    EXPECT_EQ("/a", S(r.MapClientToHost(U("/a"))));
    EXPECT_EQ("/b", S(r.MapHostToClient(U("/b"))));
}
