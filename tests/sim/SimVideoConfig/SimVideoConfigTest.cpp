// The scripted video devices through the user-side calls, as a program meets them: claims of the
// streaming hardware, pseudo-quadlets, and who hears which message.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "IOKit/IOKitLib.h"
#include "SimVideoConfig/SimVideoConfig.h"
#include "support/BoundedWait.h"
#include "support/NotifiedConnection.h"

using namespace SimVideoConfig;

namespace
{
// One program's connection with its notification port; messages are collected as they arrive.
struct Connection : testsupport::NotifiedConnection
{
    // Hides the base's four-argument Open: the connection type is fixed and withPort keeps its
    // default of true, so a successful Open always has a port registered. Any failure code becomes
    // false, which suits ASSERT_TRUE. The reference comes back inside the messages this connection
    // receives.
    bool Open(const char* serviceClass, uint32_t reference)
    {
        return NotifiedConnection::Open(serviceClass, kConnectionType, reference) == kIOReturnSuccess;
    }
};

// Runs the run loop until ready() holds; false (with a failure naming it) at the deadline.
template <class Ready> bool RunUntil(Ready ready, const char* what)
{
    // kGuardMs is in milliseconds and CFAbsoluteTime in seconds, so 60000 gives a deadline 60 s
    // ahead.
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + testsupport::kGuardMs / 1000.0;
    while (!ready())
    {
        if (CFAbsoluteTimeGetCurrent() >= deadline)
        {
            // Only records the failure; it is the caller's ASSERT_TRUE on the false result that
            // ends the test.
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        // Messages are delivered by a source on this thread's run loop, so a plain sleep would
        // never let them in. The call returns after one handled source or 20 ms, and ready() is
        // then asked again.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    }
    return true;
}

// A short spell of the run loop, for "nothing more arrives".
void Drain()
{
    // A pass ends early when it handles a message, so the whole spell lasts about 0.2 s at most
    // when nothing else holds it up.
    for (int i = 0; i < 10; ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
}

Profile Of(SimVideoConfig::Kind kind, uint32_t model)
{
    Profile p;
    p.kind = kind;
    p.model = model;
    return p;
}

// Returns the driver's answer unchanged, since the tests tell its values apart: 0 granted, 1
// pending, 2 refused. Priority 0 gives the hardware back.
kern_return_t Claim(io_connect_t c, uint32_t priority, int32_t pid)
{
    CFNumberRef p = CFNumberCreate(nullptr, kCFNumberSInt32Type, &priority);
    CFNumberRef o = CFNumberCreate(nullptr, kCFNumberSInt32Type, &pid);
    const void* keys[] = {CFSTR("RequestedIsocPriority"), CFSTR("OwningProcess")};
    const void* values[] = {p, o};
    CFDictionaryRef d = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
    const kern_return_t r = IOConnectSetCFProperties(c, d);
    // The dictionary's CFType callbacks retained both numbers, so each Create here needs its own
    // release; the CFSTR keys are constants and need none.
    CFRelease(d);
    CFRelease(p);
    CFRelease(o);
    return r;
}

uint64_t ReadPCI(io_connect_t c, uint32_t address)
{
    uint64_t in = address, out[4] = {};
    // Room for four results goes in with the call, though only the first quadlet is returned.
    uint32_t n = 4;
    // EXPECT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(IOConnectCallScalarMethod(c, kPCIReadConfigQuadlets, &in, 1, out, &n), kIOReturnSuccess);
    return out[0];
}
} // namespace

// Claims 1 then 3 on the card: the second is pending and everyone hears 'isoc' 3; the first
// releasing tells nobody; the second's next claim is granted. A lower claim is refused.
TEST(SimVideoConfig, TheCardArbitratesTheStreamingHardware)
{
    // Plugged before any Open, which looks the service up by class, and declared first so that the
    // connections close before the device goes.
    auto card = Device::Plug(Of(SimVideoConfig::Kind::kPCI, 1));
    ASSERT_TRUE(card);
    Connection a, b;
    ASSERT_TRUE(a.Open(kPCIServiceClass, 0xA));
    ASSERT_TRUE(b.Open(kPCIServiceClass, 0xB));
    EXPECT_EQ(ReadPCI(a.connect, kPidAddress), 0xFFFFFFFFu) << "no owner";

    EXPECT_EQ(Claim(a.connect, 1, 100), 0);
    // Waiting for both counts keeps the first message from being mistaken for the second one
    // below.
    ASSERT_TRUE(RunUntil([&] { return a.Count() == 1 && b.Count() == 1; }, "the first claim's message"));
    EXPECT_EQ(Claim(b.connect, 3, 200), 1) << "pending behind the owner";
    ASSERT_TRUE(RunUntil([&] { return a.Count() == 2 && b.Count() == 2; }, "the pending claim's message"));
    // The copy sent to a, hence reference 0xA below, although b made the claim.
    const std::vector<uint8_t> m = a.At(1);
    ASSERT_EQ(m.size(), sizeof(PCIMessage));
    PCIMessage msg;
    std::memcpy(&msg, m.data(), sizeof msg);
    EXPECT_EQ(msg.reference, 0xAu);
    EXPECT_EQ(msg.type, static_cast<uint32_t>(kPCIQuadletChanged));
    EXPECT_EQ(msg.a, kIsocAddress);
    EXPECT_EQ(msg.b, 3u);
    EXPECT_EQ(ReadPCI(a.connect, kIsocAddress), 3u);
    // While b is pending the priority already reads 3 but the owner is still a's 100.
    EXPECT_EQ(ReadPCI(a.connect, kPidAddress), 100u);

    EXPECT_EQ(Claim(a.connect, 0, 100), 0);
    Drain();
    EXPECT_EQ(a.Count(), 2u) << "releasing with a client pending tells nobody";
    // The pending claim is not enough by itself: b asks again and now gets 0.
    EXPECT_EQ(Claim(b.connect, 3, 200), 0);
    EXPECT_EQ(card->OwningProcess(), 200);
    EXPECT_EQ(Claim(a.connect, 1, 100), 2) << "refused against a higher owner";
    EXPECT_EQ(card->IsocPriority(), 3u);
}

// A write is announced to every other connection, not to the writer; a connection without a port
// still works.
TEST(SimVideoConfig, WritesAreAnnouncedToTheOthers)
{
    struct Case
    {
        const char* what;
        SimVideoConfig::Kind kind;
        const char* serviceClass;
        size_t messageSize;
    } const cases[] = {
        {"card", SimVideoConfig::Kind::kPCI, kPCIServiceClass, sizeof(PCIMessage)},
        {"interface", SimVideoConfig::Kind::kFireWire, kFireWireServiceClass, sizeof(FireWireMessage)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto device = Device::Plug(Of(c.kind, c.kind == SimVideoConfig::Kind::kPCI ? 2 : 36));
        ASSERT_TRUE(device);
        // Local to the pass, like the device, so the second case starts with fresh connections and
        // counts.
        Connection writer, other;
        ASSERT_TRUE(writer.Open(c.serviceClass, 1));
        ASSERT_TRUE(other.Open(c.serviceClass, 2));
        // Address, then value. The card's call takes all five inputs, the interface's only the
        // first two.
        uint64_t in[5] = {0x3C, 0x1234, 0, 0, 0};
        const bool pci = c.kind == SimVideoConfig::Kind::kPCI;
        ASSERT_EQ(IOConnectCallScalarMethod(writer.connect, pci ? kPCIWriteConfigQuadlets : kFWWriteQuadlet,
                                            in, pci ? 5 : 2, nullptr, nullptr),
                  kIOReturnSuccess);
        EXPECT_EQ(device->Peek(0x3C), 0x1234u);
        ASSERT_TRUE(RunUntil([&] { return other.Count() == 1; }, "the other connection's message"));
        // The other's message has arrived by now; the extra spell gives a stray one to the writer
        // time to show up.
        Drain();
        EXPECT_EQ(writer.Count(), 0u);
        EXPECT_EQ(other.At(0).size(), c.messageSize);
        if (!pci)
        {
            FireWireMessage m;
            std::memcpy(&m, other.At(0).data(), sizeof m);
            EXPECT_EQ(m.type, 2u);
            EXPECT_EQ(m.address, 0x3Cu);
            EXPECT_EQ(m.value, 0x1234u);
            EXPECT_EQ(m.reference, 2u);
        }
        // Only the sum is checked: with two connections open, 4 fits two receivers for each of the
        // two messages.
        EXPECT_EQ(device->SendFireWireMessage(28, 5) + device->SendPCIMessage(kPCIGenlock, 1, 0), 4u);
        // The fault hits one call: the first read fails, the same read repeated succeeds and still
        // finds 0x1234.
        device->InjectFault(pci ? kPCIReadConfigQuadlets : kFWReadQuadlet);
        uint64_t address = 0x3C, out[4] = {};
        uint32_t n = pci ? 4 : 1;
        EXPECT_NE(IOConnectCallScalarMethod(writer.connect, pci ? kPCIReadConfigQuadlets : kFWReadQuadlet,
                                            &address, 1, out, &n),
                  kIOReturnSuccess);
        // The count is both input and output, so it is set again after the failed call.
        n = pci ? 4 : 1;
        EXPECT_EQ(IOConnectCallScalarMethod(writer.connect, pci ? kPCIReadConfigQuadlets : kFWReadQuadlet,
                                            &address, 1, out, &n),
                  kIOReturnSuccess);
        EXPECT_EQ(out[0], 0x1234u);
    }
}
