// The card's 'cnfg' connection as a program meets it, through the user-side calls with the kernel
// in this process: the method table, the claim of the video hardware by priority, the 56-byte
// messages, the frame ring mapped into the program, video start and stop, and the refusals.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "IOKit/IOKitLib.h"
#include "PCIVideoCardPlug.h"
#include "support/BoundedWait.h"
#include "support/NotifiedConnection.h"

namespace
{
constexpr uint32_t kCnfg = 0x636E6667;
constexpr uint64_t kIsoc = 0x69736F63;
constexpr uint64_t kPid = 0x70696420;

// One program's connection with its notification port; messages are kept as they arrive.
struct Connection : testsupport::NotifiedConnection
{
    kern_return_t Open(uint32_t reference, bool withPort = true)
    {
        return NotifiedConnection::Open("com_orvo_driver_PCIVideo_Device", kCnfg, reference, withPort);
    }

    // The messages of a type, each as (a, b, c, d).
    std::vector<std::vector<uint64_t>> Of(uint32_t type)
    {
        std::vector<std::vector<uint64_t>> out;
        for (const auto& m : Messages())
        {
            uint32_t t = 0, c = 0, d = 0;
            uint64_t a = 0, b = 0;
            std::memcpy(&t, m.data() + 28, 4);
            std::memcpy(&a, m.data() + 32, 8);
            std::memcpy(&b, m.data() + 40, 8);
            std::memcpy(&c, m.data() + 48, 4);
            std::memcpy(&d, m.data() + 52, 4);
            if (t == type)
                out.push_back({a, b, c, d});
        }
        return out;
    }

    kern_return_t Claim(uint32_t priority, int32_t pid = -2)
    {
        CFNumberRef p = CFNumberCreate(nullptr, kCFNumberSInt32Type, &priority);
        CFNumberRef o = CFNumberCreate(nullptr, kCFNumberSInt32Type, &pid);
        const void* keys[] = {CFSTR("RequestedIsocPriority"), CFSTR("OwningProcess")};
        const void* values[] = {p, o};
        CFDictionaryRef dict =
            CFDictionaryCreate(nullptr, keys, values, pid == -2 ? 1 : 2, &kCFTypeDictionaryKeyCallBacks,
                               &kCFTypeDictionaryValueCallBacks);
        const kern_return_t r = IOConnectSetCFProperties(connect, dict);
        CFRelease(dict);
        CFRelease(p);
        CFRelease(o);
        return r;
    }
    kern_return_t Call(uint32_t selector, std::vector<uint64_t> in, uint32_t outCount = 0,
                       uint64_t* out = nullptr)
    {
        uint64_t none[1] = {};
        return IOConnectCallScalarMethod(connect, selector, in.data(), uint32_t(in.size()), out ? out : none,
                                         &outCount);
    }
    uint64_t Read(uint32_t address)
    {
        uint64_t q[4] = {};
        EXPECT_EQ(Call(8, {address}, 4, q), kIOReturnSuccess);
        return q[0];
    }
};

// Runs the run loop until ready() holds; false (with a failure naming it) at the deadline.
template <class Ready> bool RunUntil(Ready ready, const char* what)
{
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + testsupport::kGuardMs / 1000.0;
    while (!ready())
    {
        if (CFAbsoluteTimeGetCurrent() >= deadline)
        {
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    return true;
}

// What StartVideo answers, as a program declares it: 28 bytes, the 64-bit fields 4-aligned.
#pragma pack(push, 4)
struct StartTimeInfo
{
    uint64_t lastVSyncHostTime;
    uint64_t nsPerFrame;
    uint64_t startHostTime;
    uint8_t genlockNotReached;
    uint8_t unused[3];
};
#pragma pack(pop)
static_assert(sizeof(StartTimeInfo) == 28);

// The card on the real clock with its driver started and published, as the driver host has it.
class PCIVideoUserClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fCard = std::make_unique<pcivideotest::PluggedCard>();
        ASSERT_TRUE(fCard->Started());
        // The lock reaches the driver by interrupt and its clients by a message from the work loop,
        // some time after: heard here, so that it never lands among the messages a test counts.
        Connection listener;
        ASSERT_EQ(listener.Open(0), kIOReturnSuccess);
        fCard->SetGenlocked(true);
        ASSERT_TRUE(RunUntil([&] { return !listener.Of(2).empty(); }, "the driver announcing the genlock"));
        EXPECT_EQ(listener.Of(2), (std::vector<std::vector<uint64_t>>{{1, 0, 0, 0}})) << "locked, not muted";
    }
    void TearDown() override
    {
        fA.Close();
        fB.Close();
        fC.Close();
        fCard.reset();
    }

    std::unique_ptr<pcivideotest::PluggedCard> fCard;
    Connection fA, fB, fC;
};

// Claims 1 then 3: the second waits and everyone hears 'isoc' 3; a claim not above the waiting one
// is refused; when the owner releases, everyone hears 'isoc' 0 and the waiting client's next
// claim is granted. Each message is 56 bytes with the reference given at registration.
TEST_F(PCIVideoUserClientTest, ClaimsPendingAndRefusalsByPriority)
{
    ASSERT_EQ(fA.Open(0xA), kIOReturnSuccess);
    ASSERT_EQ(fB.Open(0xB), kIOReturnSuccess);
    ASSERT_EQ(fC.Open(0xC, false), kIOReturnSuccess) << "a connection without a port still works";
    EXPECT_EQ(fA.Read(kPid), 0xFFFFFFFFu) << "no owner";

    EXPECT_EQ(fA.Claim(1, 4321), 0);
    ASSERT_TRUE(RunUntil([&] { return fA.Count() == 1 && fB.Count() == 1; }, "the first claim's message"));
    const std::vector<uint8_t> m = fB.At(0);
    ASSERT_EQ(m.size(), 56u);
    uint32_t reference = 0, type = 0;
    uint64_t a = 0, b = 0;
    std::memcpy(&reference, m.data() + 24, 4);
    std::memcpy(&type, m.data() + 28, 4);
    std::memcpy(&a, m.data() + 32, 8);
    std::memcpy(&b, m.data() + 40, 8);
    EXPECT_EQ(reference, 0xBu);
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(a, kIsoc);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(fC.Read(kPid), 4321u);
    EXPECT_EQ(fC.Read(kIsoc), 1u);

    EXPECT_EQ(fB.Claim(3), 1) << "pending behind the owner";
    ASSERT_TRUE(RunUntil([&] { return fA.Of(3).size() == 2; }, "the owner hearing of the demand"));
    EXPECT_EQ(fA.Of(3).back(), (std::vector<uint64_t>{kIsoc, 3, 0, 0}));
    EXPECT_EQ(fC.Read(kIsoc), 3u);
    EXPECT_EQ(fC.Claim(2), 2) << "not above the waiting claim";
    EXPECT_EQ(fC.Claim(3), 2);

    // The owner's owner-only methods answer; the waiting client's do not.
    EXPECT_EQ(fB.Call(6, {1}), kIOReturnExclusiveAccess);
    EXPECT_EQ(fA.Call(6, {1}), kIOReturnSuccess);
    ASSERT_TRUE(RunUntil([&] { return fB.Of(9).size() == 1; }, "video active"));
    EXPECT_EQ(fC.Read(0x76616374), 1u);

    EXPECT_EQ(fA.Claim(0), 0);
    ASSERT_TRUE(RunUntil([&] { return fB.Of(3).size() == 3; }, "the release reaching the waiting client"));
    EXPECT_EQ(fB.Of(3).back(), (std::vector<uint64_t>{kIsoc, 0, 0, 0}));
    EXPECT_EQ(fB.Claim(3), 0);
    EXPECT_EQ(fC.Read(kPid), 0xFFFFFFFFu) << "claimed without a process id";

    // The owner closing releases its claim.
    fB.Close();
    ASSERT_TRUE(RunUntil([&] { return fA.Of(3).size() == 5; }, "the closing owner's release"));
    EXPECT_EQ(fA.Of(3).back(), (std::vector<uint64_t>{kIsoc, 0, 0, 0}));
    EXPECT_EQ(fC.Claim(1), 0);
}

TEST_F(PCIVideoUserClientTest, RefusalsOfTheDispatcherAndTheDevice)
{
    ASSERT_EQ(fA.Open(0xA), kIOReturnSuccess);
    ASSERT_EQ(fB.Open(0xB), kIOReturnSuccess);
    ASSERT_EQ(fA.Claim(1), 0);
    uint64_t q[4] = {};
    EXPECT_EQ(fA.Call(23, {}), kIOReturnUnsupported);
    EXPECT_EQ(fA.Call(10, {}), kIOReturnUnsupported) << "an empty entry runs nothing";
    EXPECT_EQ(fA.Call(8, {48, 0}, 4, q), kIOReturnBadArgument) << "wrong count";
    EXPECT_EQ(fA.Call(8, {0x100000000ull}, 4, q), kIOReturnBadArgument) << "not a quadlet address";
    EXPECT_EQ(fB.Call(0, {4100, 8192, 1}), kIOReturnNotAligned) << "before the owner check";
    EXPECT_EQ(fB.Call(0, {4096, 8192, 1}), kIOReturnExclusiveAccess);
    uint8_t result[28] = {};
    size_t size = sizeof result;
    uint64_t in[2] = {2, 10};
    EXPECT_EQ(IOConnectCallMethod(fA.connect, 2, in, 2, nullptr, 0, nullptr, nullptr, result, &size),
              kIOReturnUnsupported)
        << "no ring";
    size = 20;
    EXPECT_EQ(IOConnectCallMethod(fA.connect, 2, in, 2, nullptr, 0, nullptr, nullptr, result, &size),
              kIOReturnBadArgument)
        << "a short result";

    // The mode: a direction change by a non-owner, and a standard the card lacks.
    const uint64_t mode = fA.Read(48);
    EXPECT_EQ(fB.Call(9, {48, mode ^ 0x40000000, 0, 0, 0}), kIOReturnExclusiveAccess);
    EXPECT_EQ(fB.Call(9, {48, (mode & ~0xF00ull) | 0xC00, 0, 0, 0}), kIOReturnBadArgument);
    EXPECT_EQ(fA.Read(48), mode);

    // A write is announced to the others, not back to the writer.
    EXPECT_EQ(fA.Call(9, {0x700, 5, 6, 7, 8}), kIOReturnSuccess);
    ASSERT_TRUE(
        RunUntil([&] { return !fB.Of(3).empty() && fB.Of(3).back()[0] == 0x700; }, "the write's message"));
    EXPECT_EQ(fB.Of(3).back(), (std::vector<uint64_t>{0x700, 5, 6, 7}));
    uint64_t locked[1] = {};
    EXPECT_EQ(fB.Call(7, {}, 1, locked), kIOReturnSuccess);
    EXPECT_EQ(locked[0], 1u);
}

// The owner maps the frame ring the driver made for it, starts capture and sees the card's
// pictures in its own mapping; the card asks for a restart and everyone hears it.
TEST_F(PCIVideoUserClientTest, FrameRingMappedStartedAndStopped)
{
    ASSERT_EQ(fA.Open(0xA), kIOReturnSuccess);
    ASSERT_EQ(fB.Open(0xB), kIOReturnSuccess);
    ASSERT_EQ(fA.Claim(1), 0);
    ASSERT_EQ(fA.Call(9, {48, 0x3000, 0, 0, 0}), kIOReturnSuccess); // NTSC capture
    const uint64_t frame = 935040, line = 1920;
    ASSERT_EQ(fA.Call(0, {0, 2 * frame, 1}), kIOReturnSuccess);
    mach_vm_address_t at = 0;
    mach_vm_size_t size = 0;
    EXPECT_EQ(IOConnectMapMemory64(fB.connect, 0, mach_task_self(), &at, &size, kIOMapAnywhere),
              kIOReturnNotReady)
        << "not the other connection's";
    ASSERT_EQ(IOConnectMapMemory64(fA.connect, 0, mach_task_self(), &at, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    ASSERT_GE(size, 2 * frame);
    const auto* ring = reinterpret_cast<const volatile uint32_t*>(static_cast<uintptr_t>(at));
    const uint32_t marker = 0xA5A5A5A5;
    const_cast<volatile uint32_t*>(ring)[2 * line / 4] = marker;

    StartTimeInfo info{};
    info.genlockNotReached = 9;
    size_t infoSize = sizeof info;
    uint64_t in[2] = {2, 1000};
    ASSERT_EQ(IOConnectCallMethod(fA.connect, 2, in, 2, nullptr, 0, nullptr, nullptr, &info, &infoSize),
              kIOReturnSuccess);
    EXPECT_EQ(info.genlockNotReached, 0);
    EXPECT_GT(info.startHostTime, 0u);
    EXPECT_NEAR(double(info.nsPerFrame), 33366700.0, 33366700.0 / 100);
    EXPECT_TRUE(fCard->VideoDMARunning());
    EXPECT_EQ(fCard->DMAViolationCount(), 0u);

    // Field 1 starts at row 2: the card's picture word 0 of some frame lands there.
    ASSERT_TRUE(RunUntil([&] { return ring[2 * line / 4] != marker; }, "a captured frame in the mapping"));
    EXPECT_EQ(ring[2 * line / 4] & 0xFFFFFF, 0u);
    ASSERT_TRUE(RunUntil([&] { return !fA.Of(1).empty(); }, "a frame-boundary message"));

    fCard->RaiseEvent(0x400);
    ASSERT_TRUE(RunUntil([&] { return !fA.Of(5).empty() && !fB.Of(5).empty(); }, "the restart message"));

    EXPECT_EQ(fB.Call(3, {}), kIOReturnExclusiveAccess);
    EXPECT_EQ(fA.Call(3, {}), kIOReturnSuccess);
    EXPECT_FALSE(fCard->VideoDMARunning());
    EXPECT_EQ(fA.Call(1, {}), kIOReturnSuccess);
    EXPECT_EQ(IOConnectUnmapMemory64(fA.connect, 0, mach_task_self(), at), kIOReturnSuccess);
}
} // namespace
