// The console's connection to the Napril driver, against simulated interfaces.
#include <gtest/gtest.h>

#include <cstring>

#include "NaprilTestUnits.h"

using SimNapril::Transfer;

// Drives the client through its whole working path: the factory hands out a service, the client
// opens a connection on it, and reads, writes, property queries and notifications then run over
// that connection. Each test plugs its simulated units before it builds a factory. Results are
// checked from both ends: what the client returns and leaves in the caller's variables, and what
// the unit itself saw in its transfer log, registers or count of open connections. Several tests
// hold failure to two rules: the call returns false, and the caller's output keeps its old value.
TEST_F(NaprilUnits, FactoryFindsEveryInterface)
{
    for (size_t n : {0, 1, 2})
    {
        SCOPED_TRACE(n);
        // Without this the units of the previous pass would still be plugged: the pass for 2 would
        // start with one left over and count 3.
        fUnits.clear();
        if (n >= 1)
            PlugUnits({"napril1"});
        if (n >= 2)
            PlugUnits({"napril2"});
        NaprilServiceFactory factory;
        ASSERT_EQ(factory.GetNumServices(), n);
        std::vector<unsigned long> serials;
        for (unsigned long i = 0; i < n; ++i)
        {
            NaprilServiceClient client(factory.GetNthService(i), nullptr, nullptr);
            ASSERT_TRUE(client.Open());
            unsigned long serial = 0;
            // Quadlet 0x4 holds the unit's serial number, which serves here to tell the interfaces
            // apart.
            ASSERT_TRUE(client.ReadQuadlet(0x4, serial));
            serials.push_back(serial);
        }
        // Sorting puts equal serials side by side, so adjacent_find sees any duplicate. The test
        // therefore does not depend on the order in which services are listed.
        std::sort(serials.begin(), serials.end());
        EXPECT_TRUE(std::adjacent_find(serials.begin(), serials.end()) == serials.end());
        // Valid indices run from 0 to n - 1, so n is the first one out of range. With no unit
        // plugged, index 0 must throw already.
        try
        {
            factory.GetNthService(n);
            ADD_FAILURE() << "no error for service " << n;
        }
        catch (int code)
        {
            EXPECT_EQ(code, -50);
        }
    }
}

TEST_F(NaprilUnits, EachHandleCopyOwnsAReference)
{
    PlugUnits({"napril1"});
    std::unique_ptr<NaprilServiceClient> client;
    {
        NaprilServiceFactory factory;
        NaprilService copy = factory.GetNthService(0);
        // Starts out null so that the next line exercises assignment, a separate path from the
        // copy construction above.
        NaprilService assigned(IO_OBJECT_NULL);
        assigned = copy;
        client = std::make_unique<NaprilServiceClient>(assigned, nullptr, nullptr);
    } // the factory and the copies are gone; the client keeps its own
    ASSERT_TRUE(client->Open());
    unsigned long version = 0;
    EXPECT_TRUE(client->GetProperty(kNaprilPropertyDriverVersion, version));
    EXPECT_EQ(version, Unit().GetProfile().driverVersion);
    EXPECT_TRUE(client->GetProperty(kNaprilPropertyBuildNumber, version));
    EXPECT_EQ(version, Unit().GetProfile().buildNumber);
}

TEST_F(NaprilUnits, OpenAndClose)
{
    PlugUnits({"napril1"});
    NaprilServiceFactory factory;
    NaprilServiceClient never(factory.GetNthService(0), nullptr, nullptr);
    never.Close(); // never opened: nothing to do
    never.Close();

    Unit().RefuseOpens(true);
    {
        NaprilServiceClient refused(factory.GetNthService(0), nullptr, nullptr);
        EXPECT_FALSE(refused.Open());
        EXPECT_EQ(refused.fConnection, IO_OBJECT_NULL);
        EXPECT_NE(refused.fMachPort, nullptr); // kept until Close
        refused.Close();
        EXPECT_EQ(refused.fMachPort, nullptr);
    }
    // The refusal belongs to the unit, not to a client, so it has to be lifted before the next two
    // clients can open.
    Unit().RefuseOpens(false);
    NaprilServiceClient a(factory.GetNthService(0), nullptr, nullptr);
    NaprilServiceClient b(factory.GetNthService(0), nullptr, nullptr);
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open()); // two connections on one service share nothing
    EXPECT_EQ(Unit().OpenConnections(), 2u);
    // The second Close must not release anything more: the count goes from 2 to 1 and stays there,
    // since the remaining connection is b's.
    a.Close();
    a.Close();
    EXPECT_EQ(Unit().OpenConnections(), 1u);
    // The value 7 is a marker: a failed read must leave it in place.
    unsigned long v = 7;
    EXPECT_FALSE(a.ReadQuadlet(0, v));
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(b.ReadQuadlet(0, v));
}

TEST_F(NaprilUnits, AClosedOrNullClientSendsNothing)
{
    PlugUnits({"napril2"});
    NaprilServiceFactory factory;
    NaprilServiceClient closed(factory.GetNthService(0), nullptr, nullptr);
    unsigned long v = 5, data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(closed.ReadQuadlet(0, v));
    EXPECT_FALSE(closed.WriteQuadlet(0xF0000001, 1));
    EXPECT_FALSE(closed.ReadQuadletBlock(0, 0xF0000001, 1, 2, data));
    EXPECT_FALSE(closed.WriteQuadletBlock(0xF0000001, 1, 2, data));
    EXPECT_FALSE(closed.GetProperty(2, v));
    EXPECT_EQ(v, 5u);
    // The empty log shows that the calls were turned down in the client and did not reach the
    // unit.
    EXPECT_TRUE(Log().empty());
}

TEST_F(NaprilUnits, ArgumentsAreCheckedBeforeTheDriverIsCalled)
{
    OpenOne();
    unsigned long data[8] = {};
    // The lambdas capture nothing, so they convert to plain function pointers and each case can be
    // one row: a name for the trace and the call that must be refused. The cases beyond 32 bits
    // need an unsigned long of 64 bits.
    const struct Case
    {
        const char* name;
        bool (*call)(NaprilServiceClient&, unsigned long*);
    } cases[] = {
        {"packed read of 7",
         [](NaprilServiceClient& c, unsigned long* d) { return c.ReadQuadletBlock(1, 0xF0C00000, 4, 7, d); }},
        {"packed read without data, count 7", [](NaprilServiceClient& c, unsigned long*)
         { return c.ReadQuadletBlock(1, 0xF0C00000, 4, 7, nullptr); }},
        {"block read of 9",
         [](NaprilServiceClient& c, unsigned long* d) { return c.ReadQuadletBlock(0, 0xF0000000, 1, 9, d); }},
        {"block read without data", [](NaprilServiceClient& c, unsigned long*)
         { return c.ReadQuadletBlock(0, 0xF0000000, 1, 2, nullptr); }},
        {"block write of 9",
         [](NaprilServiceClient& c, unsigned long* d) { return c.WriteQuadletBlock(0xF0000000, 1, 9, d); }},
        {"block write without data", [](NaprilServiceClient& c, unsigned long*)
         { return c.WriteQuadletBlock(0xF0000000, 1, 2, nullptr); }},
        {"address beyond 32 bits",
         [](NaprilServiceClient& c, unsigned long*) { return c.WriteQuadlet(0x1F0000000ul, 1); }},
        {"value beyond 32 bits",
         [](NaprilServiceClient& c, unsigned long*) { return c.WriteQuadlet(0xF0000000, 0x100000000ul); }},
        {"block word beyond 32 bits",
         [](NaprilServiceClient& c, unsigned long* d)
         {
             // This alters the array shared by all the cases. It is the last row, so the rows
             // before it still see zeros.
             d[1] = 0x100000000ul;
             return c.WriteQuadletBlock(0xF0000000, 1, 2, d);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.call(*fClient, data));
        // The log is not cleared between cases, so it has to stay empty over the whole table.
        EXPECT_TRUE(Log().empty());
    }
    EXPECT_TRUE(fClient->ReadQuadletBlock(1, 0xF0C00000, 4, 8, data)); // the packed read that is sent
    // Exactly one entry: the packed read of 8 was sent, and none of the refused calls before it
    // left a trace.
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].flags, 1u);
}

TEST_F(NaprilUnits, BlockRecordsCarryEightQuadlets)
{
    OpenOne();
    const unsigned long words[3] = {0x11, 0x22, 0x33};
    ASSERT_TRUE(fClient->WriteQuadletBlock(0xF0000010, 1, 3, words));
    std::vector<Transfer> log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].count, 3u);
    // The record has a fixed size: the three words come first and the other five places are filled
    // with zeros.
    EXPECT_EQ(log[0].data, (std::vector<uint32_t>{0x11, 0x22, 0x33, 0, 0, 0, 0, 0}));

    // The nines mark untouched places. Three words were written but two are read back, so the
    // third place must still hold 9 and not 0x33.
    unsigned long out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(fClient->ReadQuadletBlock(0, 0xF0000010, 1, 2, out));
    EXPECT_EQ(out[0], 0x11u);
    EXPECT_EQ(out[1], 0x22u);
    EXPECT_EQ(out[2], 9u); // only count quadlets are copied
}

TEST_F(NaprilUnits, AFailedReplyLeavesTheCallersOutputAlone)
{
    OpenOne();
    for (SimNapril::Fault fault : {SimNapril::Fault::kBadStatus, SimNapril::Fault::kKernelError})
    {
        SCOPED_TRACE(fault == SimNapril::Fault::kBadStatus ? "driver status" : "kernel error");
        // Five faults are armed, and the five client calls below must each fail.
        for (uint32_t s : {0u, 1u, 2u, 3u, 5u})
            Unit().InjectFault(s, fault);
        // Every element differs from its neighbours, so a partly copied block would show at either
        // end.
        unsigned long v = 42, block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_FALSE(fClient->ReadQuadlet(0x4, v));
        EXPECT_FALSE(fClient->GetProperty(2, v));
        EXPECT_EQ(v, 42u);
        EXPECT_FALSE(fClient->ReadQuadletBlock(0, 0x30000000, 1, 8, block));
        EXPECT_EQ(block[0], 1u);
        EXPECT_EQ(block[7], 8u);
        EXPECT_FALSE(fClient->WriteQuadlet(0xF0000001, 1));
        EXPECT_FALSE(fClient->WriteQuadletBlock(0xF0000001, 1, 2, block));
        // The failed writes must not have changed the register either, which the unit reports
        // directly.
        EXPECT_EQ(Unit().Peek(0xF0000001), 0u);
    }
    // A status the driver gives by itself (a read-only quadlet) is a failure too.
    EXPECT_FALSE(fClient->WriteQuadlet(0x4, 1));
}

TEST_F(NaprilUnits, OutputSizeIsPutBackAfterTheCall)
{
    OpenOne();
    NaprilRecords::AddressIn in{0x4};
    NaprilRecords::StatusValueOut out{};
    // Passed in as the room available in out and written by the call, hence the check that it
    // comes back unchanged.
    IOByteCount size = sizeof out;
    ASSERT_EQ(StructureIStructureO(fClient->fConnection, 0, sizeof in, &size, &in, &out), kIOReturnSuccess);
    EXPECT_EQ(size, sizeof out);
    EXPECT_EQ(out.value, Unit().GetProfile().serialNumber);
}

namespace
{
struct Received
{
    std::vector<std::pair<unsigned long, unsigned long>> calls;
    // Static, so that it fits a plain function pointer; the object it belongs to comes back
    // through data.
    static void Callback(void* data, unsigned long code, unsigned long argument)
    {
        static_cast<Received*>(data)->calls.emplace_back(code, argument);
    }
};

// Runs the current run loop until done or the deadline.
template <class F> bool RunUntil(F done)
{
    // At most 100 passes of 0.1 s, so 10 s in all. A pass ends early once a source is handled, and
    // done is asked before each pass, so nothing runs if it already holds.
    for (int i = 0; i < 100 && !done(); ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
    // Asked once more because the message may have arrived in the last pass.
    return done();
}
} // namespace

TEST_F(NaprilUnits, NotificationsReachTheCallbackAndShortOnesAreRefused)
{
    PlugUnits({"napril1"});
    NaprilServiceFactory factory;
    // Declared before the client that holds its address, so it is destroyed after it.
    Received received;
    NaprilServiceClient client(factory.GetNthService(0), &received, Received::Callback);
    NaprilServiceClient quiet(factory.GetNthService(0), nullptr, nullptr);
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(quiet.Open());

    testing::internal::CaptureStdout();
    // The result counts the connections sent to, not the messages accepted: it is 2 for the short
    // message as well.
    EXPECT_EQ(Unit().SendNotificationBody({1, 0, 0, 0, 2, 0, 0}), 2u); // 31 bytes: refused
    EXPECT_EQ(Unit().SendNotification(0x10, 0x20), 2u);
    const bool arrived = RunUntil([&] { return !received.calls.empty(); });
    // The quiet client's copy may still wait in the run loop: give it a turn.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.2, false);
    // Taken before the assertions, because a failing ASSERT leaves the test at once and would
    // leave the capture running.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(arrived) << "waited 10 s for the driver's message";
    ASSERT_EQ(received.calls.size(), 1u);
    EXPECT_EQ(received.calls[0], std::make_pair(0x10ul, 0x20ul));
    // One line per accepted message and client; the short one printed nothing.
    size_t lines = 0;
    // The text up to the hexadecimal number is 17 characters long, so the search from at + 17
    // finds the space behind that number. The line must end in 16 there, which is 0x10 in decimal.
    for (size_t at = out.find("Message Callback 0x"); at != std::string::npos;
         at = out.find("Message Callback 0x", at + 1))
    {
        ++lines;
        EXPECT_EQ(out.substr(out.find(' ', at + 17), 4), " 16\n");
    }
    EXPECT_EQ(lines, 2u) << out;

    // Messages handed in directly: the size is checked before a word is read.
    uint8_t message[32] = {};
    // The first word of the body starts at byte 24; with the other bytes zero it reads as 3 on a
    // little-endian machine.
    message[24] = 3;
    testing::internal::CaptureStdout();
    client.HandleUserClientCallBack(message, 31);
    client.HandleUserClientCallBack(nullptr, 32);
    client.HandleUserClientCallBack(message, 32);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Message Callback"), 0u);
    // Of the three direct calls only the last counts: 31 bytes are too few, and a null message is
    // refused even with the full length given.
    ASSERT_EQ(received.calls.size(), 2u);
    EXPECT_EQ(received.calls[1].first, 3u);
}
