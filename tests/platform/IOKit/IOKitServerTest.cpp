/*
 * Sends hand-built request messages to an IOKitServerSession and checks the result code that leads
 * its replies. Msg packs words and an optional raw tail into a request, and Code takes the first
 * word of the reply back out. One test runs a table of malformed requests through a single
 * session. The other carries the handles it gets from matching and opening into later requests, so
 * its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestKernelService.h"
#include "iocore/IOKitServer.h"

namespace
{
// The tail goes in raw, without a length, so the caller gives the length as the last word and can
// make it disagree: {request, 1000} with "abc" announces 1000 bytes and carries three.
IOKitMessage Msg(std::initializer_list<uint32_t> words, const std::string& tail = std::string())
{
    IOKitMessage m;
    IOKitMessageWriter w(m);
    for (uint32_t v : words)
        w.u32(v);
    m.bytes.insert(m.bytes.end(), tail.begin(), tail.end());
    return m;
}

uint32_t Code(const IOKitMessage& reply)
{
    IOKitMessageReader r(reply);
    uint32_t c = 0;
    r.u32(c);
    return c;
}
} // namespace

TEST(IOKitServer, MalformedRequestsGetErrorsAndChangeNothing)
{
    TestKernel::PublishService("server");
    IOKitServerSession session(1000, 42, [](uint32_t, IOKitMessage&&) {});
    struct Case
    {
        const char* what;
        IOKitMessage request;
        IOReturn expect;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", Msg({}), kIOReturnBadArgument});
    cases.push_back({"unknown request", Msg({999}), kIOReturnUnsupported});
    cases.push_back({"request code zero", Msg({0, 1}), kIOReturnUnsupported});
    // Derived from the last request's name: a request added after that one makes this code a valid
    // one, and the row must then move on.
    cases.push_back(
        {"one past the last request", Msg({kIOKitReqGetConnectionService + 1, 1}), kIOReturnUnsupported});
    cases.push_back({"largest request code", Msg({0xffffffffu}), kIOReturnUnsupported});
    cases.push_back({"truncated handle", Msg({kIOKitReqGetName}), kIOReturnBadArgument});
    cases.push_back({"unknown handle", Msg({kIOKitReqGetName, 0x7777}), kIOReturnBadArgument});
    cases.push_back({"release unknown", Msg({kIOKitReqObjectRelease, 5}), kIOReturnBadArgument});
    cases.push_back(
        {"length past the end", Msg({kIOKitReqGetMatchingServices, 1000}, "abc"), kIOReturnBadArgument});
    // Nine is the true length, seven for the element and two for "xx", so the string can be read
    // whole and the refusal comes from its content.
    cases.push_back({"matching not a dictionary", Msg({kIOKitReqGetMatchingServices, 9}, "<true/>xx"),
                     kIOReturnBadArgument});
    cases.push_back(
        {"matching unreadable", Msg({kIOKitReqGetMatchingServices, 6}, "<dict>"), kIOReturnBadArgument});
    // The last word announces 17 scalars and none follow.
    cases.push_back({"too many scalars", Msg({kIOKitReqCallMethod, 0x1000, 0, 17}), kIOReturnBadArgument});
    cases.push_back(
        {"call on no connection", Msg({kIOKitReqCallMethod, 0x7777, 0, 0, 0, 0, 0}), kIOReturnBadArgument});
    cases.push_back({"close unknown", Msg({kIOKitReqServiceClose, 0x7777}), kIOReturnBadArgument});
    cases.push_back({"map on no connection", Msg({kIOKitReqMapMemory, 0x7777, 1}), kIOReturnBadArgument});
    cases.push_back({"notification without port", Msg({kIOKitReqAddMatchingNotification, 0, 0, 0}),
                     kIOReturnBadArgument});
    for (Case& c : cases)
    {
        IOKitMessage reply = session.handle(c.request);
        EXPECT_EQ(Code(reply), static_cast<uint32_t>(c.expect)) << c.what;
    }
}

TEST(IOKitServer, ConnectionHandlesAreNotEntriesAndCloseOnce)
{
    TestKernel::PublishService("handles");
    IOKitServerSession session(0, 1, [](uint32_t, IOKitMessage&&) {});
    IOKitMessage req;
    IOKitMessageWriter w(req);
    w.u32(kIOKitReqGetMatchingServices);
    // Class and name together narrow the match to one service, even when other tests in this
    // process have published more of the same class; the count of 1 below relies on that.
    w.str("<dict><key>IOProviderClass</key><string>TestUCService</string>"
          "<key>IONameMatch</key><string>handles</string></dict>");
    IOKitMessage reply = session.handle(req);
    IOKitMessageReader r(reply);
    uint32_t code = 1, count = 0, service = 0;
    ASSERT_TRUE(r.u32(code) && r.u32(count) && r.u32(service));
    ASSERT_EQ(code, 0u);
    ASSERT_EQ(count, 1u);

    IOKitMessage open;
    IOKitMessageWriter ow(open);
    ow.u32(kIOKitReqServiceOpen);
    ow.u32(service);
    ow.u32(0);
    ow.str("");
    reply = session.handle(open);
    IOKitMessageReader orr(reply);
    uint32_t conn = 0;
    ASSERT_TRUE(orr.u32(code) && orr.u32(conn));
    ASSERT_EQ(code, 0u);
    // A connection is not a registry entry, nor released like one.
    EXPECT_EQ(Code(session.handle(Msg({kIOKitReqGetName, conn}))),
              static_cast<uint32_t>(kIOReturnBadArgument));
    EXPECT_EQ(Code(session.handle(Msg({kIOKitReqObjectRelease, conn}))),
              static_cast<uint32_t>(kIOReturnBadArgument));
    // Success here also shows that the two refused requests above left the connection open.
    EXPECT_EQ(Code(session.handle(Msg({kIOKitReqServiceClose, conn}))), 0u);
    EXPECT_EQ(Code(session.handle(Msg({kIOKitReqServiceClose, conn}))),
              static_cast<uint32_t>(kIOReturnBadArgument));
    // Opening with properties that are not a dictionary is refused.
    IOKitMessage bad;
    IOKitMessageWriter bw(bad);
    bw.u32(kIOKitReqServiceOpen);
    // The same service handle opened successfully above and closing the connection did not release
    // it, so what is refused here is the property text, an array.
    bw.u32(service);
    bw.u32(0);
    bw.str("<array></array>");
    EXPECT_EQ(Code(session.handle(bad)), static_cast<uint32_t>(kIOReturnBadArgument));
}
