// The FireWire video interfaces' configuration driver on the simulated interface node: matching,
// register access, FPGA upload, the isochronous claim, status forwarding and the 'cnfg'
// connection as programs meet it (its 40-byte messages, echo suppression, pseudo-registers).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <mutex>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "IOKit/IOKitLib.h"
#include "support/BoundedWait.h"
#include "support/NotifiedConnection.h"
#include "TrebbinHarness.h"

using trebbintest::Harness;

namespace
{
constexpr const char* kServiceClass = "com_orvo_driver_FireWireVideoConfig";
constexpr uint32_t kConnectionType = 0x636E6667; // 'cnfg'
constexpr uint32_t kIsoc = 0x69736F63;
constexpr uint32_t kPid = 0x70696420;
constexpr uint32_t kSped = 0x73706564;
constexpr uint32_t kAvid = 0x61766964;
constexpr uint32_t kXpnp = 0x78706E70;
constexpr int32_t kUnsupported = int32_t(0xE00002C7);
constexpr int32_t kDataErrorResponse = int32_t(0xE0008010 + 5);

enum Selector : uint32_t
{
    kUpload = 0,
    kRead = 1,
    kWrite = 2,
    kNone = 3,
    kAllocate = 4,
    kDeallocate = 5,
    kClaim = 6,
};

// One message as a program receives it.
struct Note
{
    uint32_t type, address, value, reference;
    bool operator==(const Note&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Note& n)
{
    return o << "(" << n.type << ", 0x" << std::hex << n.address << ", 0x" << n.value << std::dec << ", ref "
             << n.reference << ")";
}

// One program's connection with its notification port; messages are collected as they arrive.
struct Connection : testsupport::NotifiedConnection
{
    uint32_t reference = 0;

    // Opens a connection; with a reference, registers a notification port.
    bool Open(uint32_t ref, bool withPort = true)
    {
        reference = ref;
        const kern_return_t openStatus =
            NotifiedConnection::Open(kServiceClass, kConnectionType, ref, withPort);
        if (openStatus == kIOReturnNotFound)
            ADD_FAILURE() << "no " << kServiceClass;
        else
            EXPECT_EQ(openStatus, kIOReturnSuccess) << "IOServiceOpen";
        return openStatus == kIOReturnSuccess;
    }

    // Each message as its fields (zero for one shorter than the 40 bytes of a message).
    std::vector<Note> Notes()
    {
        std::vector<Note> notes;
        for (const std::vector<uint8_t>& m : Messages())
        {
            Note n{};
            if (m.size() >= 40)
                std::memcpy(&n, m.data() + 24, sizeof n);
            notes.push_back(n);
        }
        return notes;
    }
    Note Expect(uint32_t address, uint32_t value) const { return {2, address, value, reference}; }

    int32_t Call(uint32_t selector, std::vector<uint64_t> in, uint64_t* out = nullptr, uint32_t outCount = 0)
    {
        uint32_t n = outCount;
        return IOConnectCallScalarMethod(connect, selector, in.data(), uint32_t(in.size()), out, &n);
    }
    uint64_t Read(uint32_t address, int32_t* status = nullptr)
    {
        uint64_t value = 0xDEADBEEF;
        const int32_t r = Call(kRead, {address}, &value, 1);
        if (status)
            *status = r;
        return value;
    }
    int32_t Write(uint32_t address, uint32_t value) { return Call(kWrite, {address, value}); }
    int32_t Claim(uint32_t priority, int32_t pid)
    {
        return Call(kClaim, {priority, uint64_t(uint32_t(pid))});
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

// A short spell of the run loop, for "nothing more arrives".
void Drain()
{
    for (int i = 0; i < 10; ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
}

// Waits for count messages on c and returns them.
std::vector<Note> WaitFor(Connection& c, size_t count, const char* what)
{
    RunUntil([&] { return c.Notes().size() >= count; }, what);
    return c.Notes();
}
} // namespace

// The configuration units (20 and 36) are taken; the RS-422 and streaming units of the same node,
// and a provider that is no FireWire unit, are not.
TEST(Trebbin, ProbeTakesOnlyTheVideoConfigurationUnits)
{
    for (bool zel4 : {false, true})
    {
        SCOPED_TRACE(zel4 ? "Zel4" : "Zel3");
        Harness h({.zel4 = zel4});
        ASSERT_TRUE(h.Started());
        const auto units = h.ProbeUnits();
        const std::vector<std::pair<uint32_t, bool>> expected =
            zel4 ? std::vector<std::pair<uint32_t, bool>>{{36, true}, {0x23, false}, {34, false}}
                 : std::vector<std::pair<uint32_t, bool>>{{20, true}, {0x13, false}, {18, false}};
        EXPECT_EQ(units, expected);
        EXPECT_FALSE(h.ProbeNonFireWireProvider());
    }
}

// The unique id is the interface's GUID in the audio driver's form for the same box (bits 32-39,
// then the low 32 bits, ten digits), or "Type-17" when forced.
TEST(Trebbin, UniqueIdIsTheGUIDInTheAudioDriversFormOrTheFixedType)
{
    struct Case
    {
        uint64_t guid;
        bool force;
        const char* id;
    } const cases[] = {
        {0x001F2A0012345678ull, false, "0012345678"},
        {0x0001F2ABCDEF0123ull, false, "abcdef0123"},
        {0x001F2A0012345678ull, true, "Type-17"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        Harness h({.guid = c.guid, .forceFixedGUID = c.force});
        ASSERT_TRUE(h.Started());
        EXPECT_EQ(h.StringProperty("com_orvo_video_config_uuid"), c.id);
    }
}

// Registers travel big-endian to 0xFFFF:address; a failing transaction is tried four times and its
// last status returned.
TEST(Trebbin, RegistersAreReadAndWrittenWithFourTries)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    EXPECT_EQ(h.Write(0xF0000C94, 0x12345678), 0);
    EXPECT_EQ(h.NodeRegister(0xF0000C94), 0x12345678u);
    h.SetNodeRegister(0x40, 0xA1B2C3D4);
    uint32_t value = 0;
    EXPECT_EQ(h.Read(0x40, value), 0);
    EXPECT_EQ(value, 0xA1B2C3D4u);

    struct Case
    {
        unsigned failures;
        int32_t status;
        unsigned transactions;
    } const cases[] = {{3, 0, 4}, {4, kDataErrorResponse, 4}, {0, 0, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.failures);
        h.FailNextRequests(c.failures);
        const unsigned before = h.Transactions();
        value = 1;
        EXPECT_EQ(h.Read(0x40, value), c.status);
        EXPECT_EQ(h.Transactions() - before, c.transactions);
        EXPECT_EQ(value, c.status == 0 ? 0xA1B2C3D4u : 0u);
    }
}

// Register 0x304 mirrors the port's slave switch; 0xF0000C9E is the port's timing word and never
// reaches the interface, with or without a port.
TEST(Trebbin, TheSerialPortRegistersReachThePortDriver)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    EXPECT_EQ(h.Write(0xF0000C9E, 77), 0) << "no port linked";
    h.LinkSerialPort(true);
    EXPECT_EQ(h.Write(0xF0000C9E, 0x1234), 0);
    EXPECT_EQ(h.Write(0x304, 1), 0);
    h.SetNodeRegister(0x304, 0x10);
    uint32_t value = 0;
    EXPECT_EQ(h.Read(0x304, value), 0);
    for (const auto& w : h.NodeWrites())
        EXPECT_NE(w.address, 0xF0000C9Eu) << "the timing word went to the interface";
    EXPECT_EQ(h.NodeRegister(0x304), 0x10u);
    EXPECT_EQ(h.Serial().timing, std::vector<uint32_t>{0x1234});
    EXPECT_EQ(h.Serial().slave, (std::vector<bool>{true, false}));
    h.LinkSerialPort(false);
}

// A buffer goes out as stream packets of 1024 bytes on one command; nothing for a zero length or
// a zero address. The FPGA takes an upload framed by the task register and shows its capabilities.
TEST(Trebbin, UploadsAreCountedInPacketsOf1024Bytes)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    EXPECT_EQ(h.UploadKernelBuffer({}, 5), 0);
    EXPECT_EQ(h.UploadKernelBuffer(std::vector<uint8_t>(10, 1), 5, true), 0);
    EXPECT_TRUE(h.StreamPacketSizes().empty());

    std::vector<uint8_t> image(2049, 0x5A);
    image[0] = 0x00, image[1] = 0x01, image[2] = 0x02, image[3] = 0xC3; // capabilities 0x0102C3
    EXPECT_EQ(h.Write(0x10, 9), 0);
    EXPECT_EQ(h.Write(0x14, 4), 0);
    EXPECT_EQ(h.UploadKernelBuffer(image, 9), 0);
    EXPECT_EQ(h.Write(0x14, 8), 0);
    EXPECT_EQ(h.StreamPacketSizes(), (std::vector<uint32_t>{1024, 1024, 1}));
    EXPECT_EQ(h.LoadedCapabilities(), 0x0102C3u);
    uint32_t info = 0;
    EXPECT_EQ(h.Read(0x3C, info), 0);
    EXPECT_EQ((info >> 8) & 0xFF, 0xC3u);
    EXPECT_GE(info & 0xFF, 10u);
}

// A program's upload (selector 0) goes out from its own buffer in the same packets; a program hears
// nothing of its own upload's register writes.
TEST(Trebbin, AProgramUploadsItsBufferThroughItsConnection)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    Connection a, b;
    ASSERT_TRUE(a.Open(1));
    ASSERT_TRUE(b.Open(2));
    std::vector<uint8_t> image(3000, 0x11);
    EXPECT_EQ(a.Call(kUpload, {reinterpret_cast<uintptr_t>(image.data()), image.size(), 12}), 0);
    EXPECT_EQ(a.Call(kUpload, {0, image.size(), 12}), 0) << "a zero address sends nothing";
    EXPECT_EQ(a.Call(kUpload, {reinterpret_cast<uintptr_t>(image.data()), 0, 12}), 0) << "nor a zero length";
    EXPECT_EQ(h.StreamPacketSizes(), (std::vector<uint32_t>{1024, 1024, 952}));
    EXPECT_EQ(a.Write(0x14, 8), 0);
    EXPECT_EQ(WaitFor(b, 1, "the task write"), std::vector<Note>{b.Expect(0x14, 8)});
    Drain();
    EXPECT_TRUE(a.Notes().empty());
}

// Pseudo-registers answer from the driver without touching the interface; selector 3 and those
// above 6 are unsupported.
TEST(Trebbin, PseudoRegistersAndUnsupportedSelectors)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    Connection a;
    ASSERT_TRUE(a.Open(1));
    const unsigned before = h.Transactions();
    struct Case
    {
        const char* name;
        uint32_t address;
        uint64_t value;
    } const cases[] = {
        {"isoc", kIsoc, 0},
        {"pid ", kPid, 0xFFFFFFFFFFFFFFFFull},
        {"sped", kSped, 2}, // 400 Mbit/s
        {"avid", kAvid, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int32_t status = -1;
        EXPECT_EQ(a.Read(c.address, &status), c.value);
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(h.Transactions(), before) << "a pseudo-register reached the interface";
    EXPECT_EQ(a.Call(kNone, {}), kUnsupported);
    EXPECT_EQ(a.Call(7, {}), kUnsupported);
    EXPECT_NE(a.Call(kWrite, {0x40}), 0) << "a scalar count that does not match is refused";
}

// A writer does not hear of its own register write; the other program does. Both hear an 'avid'
// write; the other hears the mark fall when its setter closes.
TEST(Trebbin, EchoSuppressionAndTheAvidMark)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    Connection a, b;
    ASSERT_TRUE(a.Open(11));
    ASSERT_TRUE(b.Open(22));
    EXPECT_EQ(a.Write(0x3C, 7), 0);
    EXPECT_EQ(WaitFor(b, 1, "the write's message"), std::vector<Note>{b.Expect(0x3C, 7)});
    Drain();
    EXPECT_TRUE(a.Notes().empty()) << "the writer heard its own write";
    EXPECT_EQ(b.At(0).size(), 40u);

    b.Clear();
    EXPECT_EQ(a.Write(kAvid, 1), 0);
    EXPECT_EQ(WaitFor(a, 1, "'avid' at the writer"), std::vector<Note>{a.Expect(kAvid, 1)});
    EXPECT_EQ(WaitFor(b, 1, "'avid' at the other"), std::vector<Note>{b.Expect(kAvid, 1)});
    EXPECT_EQ(b.Read(kAvid), 1u);
    b.Clear();
    a.Close();
    EXPECT_EQ(WaitFor(b, 1, "'avid' falling"), std::vector<Note>{b.Expect(kAvid, 0)});
}

// Owner A at 3; B asks 5: pending, 'isoc' 5 announced; again pending, nothing announced; A
// releases: nothing announced (B waits); B asks again: granted, 'isoc' 5 announced. C asks 5 while
// B owns at 5: refused, nothing sent.
TEST(Trebbin, TheClaimIsGrantedPendingOrRefusedByPriority)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    Connection a, b, c;
    ASSERT_TRUE(a.Open(1));
    ASSERT_TRUE(b.Open(2));
    ASSERT_TRUE(c.Open(3));
    EXPECT_EQ(a.Claim(3, 1001), 0);
    EXPECT_EQ(h.MaxBusStall(), 1u);
    EXPECT_EQ(b.Read(kPid), 1001u);
    EXPECT_EQ(WaitFor(b, 1, "A's claim"), std::vector<Note>{b.Expect(kIsoc, 3)});
    a.Clear(), b.Clear(), c.Clear();

    struct Step
    {
        const char* what;
        Connection* who;
        uint32_t priority;
        int32_t result;
        uint32_t isocAfter;
    } const steps[] = {
        {"B asks 5", &b, 5, 1, 5},           {"B asks 5 again", &b, 5, 1, 5}, {"A releases", &a, 0, 0, 5},
        {"B asks 5 once more", &b, 5, 0, 5}, {"C asks 5", &c, 5, 2, 5},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.who->Claim(s.priority, 2002), s.result);
        EXPECT_EQ(c.Read(kIsoc), s.isocAfter);
    }
    Drain();
    EXPECT_EQ(a.Notes(), (std::vector<Note>{a.Expect(kIsoc, 5), a.Expect(kIsoc, 5)}))
        << "B's request, then B's grant, and nothing of A's own release";
    EXPECT_EQ(b.Notes(), std::vector<Note>{}) << "B hears none of its own claims";
    EXPECT_EQ(c.Notes(), (std::vector<Note>{c.Expect(kIsoc, 5), c.Expect(kIsoc, 5)}));
    EXPECT_EQ(a.Read(kPid), 2002u);
    b.Close();
    EXPECT_EQ(WaitFor(c, 3, "the released claim"),
              (std::vector<Note>{c.Expect(kIsoc, 5), c.Expect(kIsoc, 5), c.Expect(kIsoc, 0)}));
    EXPECT_EQ(h.MaxBusStall(), 0u);
}

// The first connection writes the status address; a second writes nothing; the interface's status
// writes reach every program as quadlet 28; the last close writes all ones.
TEST(Trebbin, StatusWritesAreForwardedWhileProgramsAreConnected)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    Connection a, b;
    ASSERT_TRUE(a.Open(1));
    h.Settle();
    EXPECT_EQ(h.NodeRegister(0x18), 0xFFC00000u | (h.LocalNodeNumber() << 16) | h.SpaceAddressHi());
    EXPECT_EQ(h.NodeRegister(0x1C), h.SpaceAddressLo());
    h.ClearNodeWrites();
    ASSERT_TRUE(b.Open(2));
    h.Settle();
    EXPECT_TRUE(h.NodeWrites().empty()) << "the second connection wrote the status address again";

    ASSERT_TRUE(h.SendStatus(0x00000004));
    ASSERT_TRUE(h.WaitForStatusAnswers(1));
    EXPECT_EQ(WaitFor(a, 1, "the status at A"), std::vector<Note>{a.Expect(28, 4)});
    EXPECT_EQ(WaitFor(b, 1, "the status at B"), std::vector<Note>{b.Expect(28, 4)});

    a.Close();
    b.Close();
    h.Settle();
    EXPECT_EQ(h.NodeRegister(0x18), 0xFFFFFFFFu);
    EXPECT_EQ(h.NodeRegister(0x1C), 0xFFFFFFFFu);
}

// Another node of the bus writing into the status space is answered but not forwarded.
TEST(Trebbin, StatusWritesFromAnotherNodeAreIgnored)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    Connection a;
    ASSERT_TRUE(a.Open(1));
    h.Settle();
    h.SendStatusFromOtherNode(0x00000004);
    ASSERT_TRUE(h.WaitForStatusAnswers(1));
    ASSERT_TRUE(h.SendStatus(0x00000006));
    ASSERT_TRUE(h.WaitForStatusAnswers(2));
    EXPECT_EQ(WaitFor(a, 1, "the interface's own status"), std::vector<Note>{a.Expect(28, 6)});
    Drain();
    EXPECT_EQ(a.Notes(), std::vector<Note>{a.Expect(28, 6)});
}

// Unit messages reach the programs as 'xpnp' plug states; a bus reset suspends and resumes, and
// the resumed interface gets its status address again. No port, no message.
TEST(Trebbin, PlugStatesAreAnnounced)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    Connection a, quiet;
    ASSERT_TRUE(a.Open(5));
    ASSERT_TRUE(quiet.Open(0, false));
    struct Case
    {
        const char* what;
        uint32_t message;
        uint32_t state;
    } const cases[] = {
        {"terminated", 0xE0000010, 3}, {"suspended", 0xE0000020, 0}, {"resumed", 0xE0000030, 1},
        {"close", 0xE00087D0, 2},      {"topology", 0xE00087D2, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        a.Clear();
        EXPECT_EQ(h.Message(c.message), 0);
        EXPECT_EQ(WaitFor(a, 1, c.what), std::vector<Note>{a.Expect(kXpnp, c.state)});
    }
    a.Clear();
    h.Settle();
    h.ClearNodeWrites();
    h.BusReset();
    h.Settle();
    EXPECT_EQ(WaitFor(a, 2, "the bus reset's states"),
              (std::vector<Note>{a.Expect(kXpnp, 0), a.Expect(kXpnp, 1)}));
    h.Settle();
    const auto writes = h.NodeWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].address, 0x18u);
    EXPECT_EQ(writes[0].value, 0xFFC00000u | (h.LocalNodeNumber() << 16) | h.SpaceAddressHi());
    EXPECT_EQ(writes[1].address, 0x1Cu);
}

// The client buffer: type 1 maps only after selector 4; selector 5 frees it.
TEST(Trebbin, TheClientBufferIsMappedAsType1)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    Connection a;
    ASSERT_TRUE(a.Open(1));
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    EXPECT_NE(IOConnectMapMemory64(a.connect, 1, mach_task_self(), &address, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    ASSERT_EQ(a.Call(kAllocate, {8192}), 0);
    ASSERT_EQ(IOConnectMapMemory64(a.connect, 1, mach_task_self(), &address, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    EXPECT_GE(size, 8192u);
    static_cast<uint8_t*>(reinterpret_cast<void*>(address))[8191] = 1;
    EXPECT_EQ(IOConnectUnmapMemory64(a.connect, 1, mach_task_self(), address), kIOReturnSuccess);
    EXPECT_EQ(a.Call(kDeallocate, {}), 0);
    EXPECT_NE(IOConnectMapMemory64(a.connect, 1, mach_task_self(), &address, &size, kIOMapAnywhere),
              kIOReturnSuccess);
}

// ---- the RS-422 port

namespace
{
using Bytes = std::vector<uint8_t>;
constexpr uint32_t kTimeCodeRegister = 0xF0000C9C;
constexpr uint32_t kTimeCodeStampRegister = 0xF0000C9D;
constexpr uint32_t kAcquiredState = 0xA6400018;

Bytes WithSum(Bytes b)
{
    uint8_t s = 0;
    for (uint8_t x : b)
        s = uint8_t(s + x);
    b.push_back(s);
    return b;
}

// A harness whose port is started, acquired and active.
bool OpenPort(Harness& h)
{
    if (!h.StartSerialPort() || h.SerialAcquire() != kIOReturnSuccess ||
        h.SerialActivate() != kIOReturnSuccess)
        return false;
    h.Settle();
    return true;
}

// Reads from the port until a message came (bounded).
Bytes ReadPort(Harness& h)
{
    for (int i = 0; i < 200; ++i)
    {
        Bytes b = h.SerialRead();
        if (!b.empty())
            return b;
        h.Wait(1);
    }
    ADD_FAILURE() << "waited in vain for bytes from the port";
    return {};
}
} // namespace

// The RS-422 units (18 and 34) are taken; the configuration and streaming units are not.
TEST(Orvo422Serial, ProbeTakesOnlyTheRS422Units)
{
    for (bool zel4 : {false, true})
    {
        SCOPED_TRACE(zel4 ? "Zel4" : "Zel3");
        Harness h({.zel4 = zel4});
        ASSERT_TRUE(h.Started());
        const uint32_t serial = zel4 ? 34 : 18;
        for (const auto& [version, taken] : h.ProbeSerialUnits())
            EXPECT_EQ(taken, version == serial) << "software version " << version;
    }
}

TEST(Orvo422Serial, IsPublishedAsAHiddenTTYAndAcquireSwitchesTheReceiveAddress)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    ASSERT_TRUE(h.StartSerialPort());
    EXPECT_EQ(h.SerialProperty("IOTTYBaseName"), "Orvo RS-422 Sony 9-Pin");
    EXPECT_TRUE(h.SerialHidden());
    EXPECT_EQ(h.SerialProperty("IOCalloutDevice"), h.SerialTTYPath());
    EXPECT_EQ(h.NodeRegister(0x24), 0xFFFFFFFFu);

    ASSERT_EQ(h.SerialAcquire(), kIOReturnSuccess);
    EXPECT_EQ(h.SerialState(), kAcquiredState);
    EXPECT_EQ(h.SerialAcquire(), kIOReturnExclusiveAccess);
    h.Settle();
    EXPECT_EQ(h.NodeRegister(0x24) & 0xFFFF0000u, 0xFFC00000u | (h.LocalNodeNumber() << 16));
    EXPECT_NE(h.NodeRegister(0x28), 0xFFFFFFFFu);

    ASSERT_EQ(h.SerialRelease(), kIOReturnSuccess);
    EXPECT_EQ(h.SerialState(), 0u);
    EXPECT_EQ(h.SerialRelease(), kIOReturnNotOpen);
    h.Settle();
    EXPECT_EQ(h.NodeRegister(0x24), 0xFFFFFFFFu);
    EXPECT_EQ(h.NodeRegister(0x28), 0xFFFFFFFFu);
}

TEST(Orvo422Serial, BytesGoAsBlocksOfAtMost251)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    ASSERT_TRUE(OpenPort(h));
    h.SerialBlocks(true);
    uint32_t count = 0;
    ASSERT_EQ(h.SerialWrite(Bytes(300, 0x20), count), kIOReturnSuccess);
    EXPECT_EQ(count, 300u);
    ASSERT_EQ(h.SerialWrite({0x61, 0x0C, 0x01}, count), kIOReturnSuccess);
    EXPECT_EQ(count, 3u);
    h.Settle();
    const std::vector<Bytes> blocks = h.SerialBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].size(), 256u);
    EXPECT_EQ(blocks[0][2], 251);
    EXPECT_EQ(blocks[0][3], 1);
    EXPECT_EQ(blocks[1].size(), 56u);
    EXPECT_EQ(blocks[1][2], 49);
    EXPECT_EQ(blocks[2], Bytes({0x00, 0x00, 0x03, 0x01, 0x61, 0x0C, 0x01, 0x00}));
}

// The deck's answers come back through the port's space; a time-data reply is also handed to
// the programs as the stamp (0xF0000C9D) and then the time code (0xF0000C9C).
TEST(Orvo422Serial, TheDeckAnswersAndTheTimecodeTapTellsThePrograms)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    Connection a;
    ASSERT_TRUE(a.Open(1));
    ASSERT_TRUE(OpenPort(h));
    h.SetDeckTimecode(10, 20, 30, 12);
    uint32_t count = 0;
    ASSERT_EQ(h.SerialWrite(WithSum({0x20, 0x00}), count), kIOReturnSuccess);
    EXPECT_EQ(ReadPort(h), Bytes({0x10, 0x01, 0x11}));
    ASSERT_EQ(h.SerialWrite(WithSum({0x61, 0x0C, 0x01}), count), kIOReturnSuccess);
    EXPECT_EQ(ReadPort(h), WithSum({0x74, 0x04, 0x12, 0x30, 0x20, 0x10}));
    const std::vector<Note> notes = WaitFor(a, 2, "the deck's time code");
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[0].address, kTimeCodeStampRegister);
    EXPECT_EQ(notes[1], a.Expect(kTimeCodeRegister, 0x10203012));
}

// With the slave on (register 0x304), sense requests are answered with the interface's own time
// code; the deck's real reply still reaches the reader, but no time code goes to the programs.
TEST(Orvo422Serial, TheSlaveAnswersWithTheInterfacesTimeCode)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    Connection a;
    ASSERT_TRUE(a.Open(1));
    ASSERT_TRUE(OpenPort(h));
    ASSERT_EQ(h.Write(0x304, 1), kIOReturnSuccess);
    EXPECT_TRUE(h.SerialSlaveEnabled());
    ASSERT_TRUE(h.SendSerialBlock(2, {0x01, 0x02, 0x03, 0x04}));
    ASSERT_TRUE(h.WaitForSerialAnswers(1));
    EXPECT_EQ(
        WaitFor(a, 2, "the interface's time code"),
        (std::vector<Note>{a.Expect(kTimeCodeStampRegister, 0), a.Expect(kTimeCodeRegister, 0x01020304)}));
    a.Clear();

    h.SetDeckTimecode(0, 0, 0, 5);
    uint32_t count = 0;
    ASSERT_EQ(h.SerialWrite(WithSum({0x61, 0x0C, 0x01}), count), kIOReturnSuccess);
    EXPECT_EQ(h.SerialRead(), Bytes({0x74, 0x04, 0x04, 0x03, 0x02, 0x01, 0x82}))
        << "the slave's answer first";
    EXPECT_EQ(ReadPort(h), WithSum({0x74, 0x04, 0x05, 0x00, 0x00, 0x00})) << "then the deck's";
    Drain();
    EXPECT_TRUE(a.Notes().empty()) << "no time code from the deck while the slave answers";
}

// Only the interface's own node writes serial bytes: the same block from another node is answered
// and dropped.
TEST(Orvo422Serial, SerialWritesFromAnotherNodeAreIgnored)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    ASSERT_TRUE(OpenPort(h));
    h.SendSerialBlockFromOtherNode({0, 0, 3, 1, 0x10, 0x01, 0x11, 0});
    ASSERT_TRUE(h.WaitForSerialAnswers(1));
    EXPECT_TRUE(h.SerialRead().empty());
    ASSERT_TRUE(h.SendSerialBlock(1, {0x10, 0x01, 0x11}));
    ASSERT_TRUE(h.WaitForSerialAnswers(2));
    EXPECT_EQ(h.SerialRead(), Bytes({0x10, 0x01, 0x11}));
}

// A count that runs past the end of the write is cut to the bytes written.
TEST(Orvo422Serial, ABlockCountPastTheWriteIsCutToIt)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    ASSERT_TRUE(OpenPort(h));
    struct Case
    {
        const char* name;
        uint8_t kind;
        Bytes data;
        Bytes read;
    } cases[] = {
        {.name = "kind 1", .kind = 1, .data = {0x10, 0x01, 0x11, 0x10}, .read = {0x10, 0x01, 0x11}},
        {.name = "kind 3", .kind = 3, .data = {0x10, 0x01, 0x11, 0x10}, .read = {0x10, 0x01, 0x11}},
    };
    unsigned answers = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(h.SendSerialBlock(c.kind, c.data, 0, 200));
        ASSERT_TRUE(h.WaitForSerialAnswers(++answers));
        EXPECT_EQ(h.SerialRead(), c.read);
        EXPECT_EQ(h.SerialRead(), Bytes({0x10})) << "and no byte from past the write";
        EXPECT_TRUE(h.SerialRead().empty());
    }
}

// A block the interface does not take is reported to the writer, not counted as sent.
TEST(Orvo422Serial, AFailedBlockIsReported)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    ASSERT_TRUE(OpenPort(h));
    h.FailNextRequests(100);
    uint32_t count = 0;
    ASSERT_EQ(h.SerialWrite(WithSum({0x20, 0x00}), count), kIOReturnSuccess) << "queued";
    h.Settle();
    h.FailNextRequests(0);
    EXPECT_EQ(h.SerialWrite(WithSum({0x20, 0x00}), count), kIOReturnIOError);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(h.SerialWrite(WithSum({0x20, 0x00}), count), kIOReturnSuccess) << "reported once";
    EXPECT_EQ(count, 3u);
}

TEST(Orvo422Serial, TimeSenseWaitsForItsPointInTheFrame)
{
    struct Case
    {
        const char* name;
        uint32_t now, word, wait;
    } cases[] = {
        {.name = "cycle 100: no wait", .now = 100, .word = 0x00019085, .wait = 0},
        {.name = "cycle 50: 41 cycles", .now = 50, .word = 0x00019085, .wait = 41},
        {.name = "no period", .now = 50, .word = 0x00019000, .wait = 0},
        {.name = "periods taken off", .now = 7993 + 133 * 3 + 10 - 8000, .word = 0x00019085, .wait = 98 - 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trebbintest::TimeSenseWaitCycles(c.now, c.word), c.wait);
    }
    // 30 ms after the last write: 168 cycles back, borrowing from the seconds (which wrap).
    EXPECT_EQ(trebbintest::CycleTimeMinusCycles(3u << 25 | 500u << 12 | 7, 168), 3u << 25 | 332u << 12 | 7);
    EXPECT_EQ(trebbintest::CycleTimeMinusCycles(0u << 25 | 100u << 12 | 7, 168), 7u << 25 | 7932u << 12 | 7);
}

TEST(Orvo422Serial, ATimeSenseIsHeldToItsPointInTheFrame)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    ASSERT_TRUE(OpenPort(h));
    const uint32_t now = (h.BusCycleTime() >> 12) & 0x1FFF;
    // A reference a few cycles ahead: the request waits about half a period.
    const uint32_t word = ((now + 40) % 8000) << 12 | 133;
    ASSERT_EQ(h.Write(0xF0000C9E, word), kIOReturnSuccess);
    const uint32_t before = (h.BusCycleTime() >> 12) & 0x1FFF;
    const uint32_t wait = trebbintest::TimeSenseWaitCycles(before, word);
    ASSERT_GT(wait, 0u);
    uint32_t count = 0;
    ASSERT_EQ(h.SerialWrite(WithSum({0x61, 0x0C, 0x01}), count), kIOReturnSuccess);
    h.Settle();
    const std::vector<uint32_t> cycles = h.DeckCommandCycles();
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_GE((cycles[0] + 8000 - before) % 8000, wait);
}

// A program opens the port by its tty path and talks to the deck.
TEST(Orvo422Serial, NinePinTrafficThroughTheTTY)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    ASSERT_TRUE(h.StartSerialPort());
    h.SetDeckTimecode(1, 0, 0, 0);
    const int fd = open(h.SerialTTYPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << h.SerialTTYPath();
    for (int i = 0; i < 2000 && !h.SerialSessionActive(); ++i)
        h.Wait(1);
    ASSERT_TRUE(h.SerialSessionActive()) << "the open tty acquires the port";
    h.Settle();
    const Bytes sense = WithSum({0x61, 0x0C, 0x01});
    ASSERT_EQ(write(fd, sense.data(), sense.size()), ssize_t(sense.size()));
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < 7 && std::chrono::steady_clock::now() < deadline)
    {
        uint8_t buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.insert(got.end(), buffer, buffer + n);
        else
            h.Wait(1);
    }
    EXPECT_EQ(got, WithSum({0x74, 0x04, 0x00, 0x00, 0x00, 0x01}));
    close(fd);
    for (int i = 0; i < 2000 && h.SerialSessionActive(); ++i)
        h.Wait(1);
    EXPECT_FALSE(h.SerialSessionActive()) << "closing the tty releases the port";
    h.Settle();
    EXPECT_EQ(h.NodeRegister(0x24), 0xFFFFFFFFu);
}

// An interface that forgot the receive address over a bus reset gets it again (with the host's
// node number after the reset) when the unit resumes, while the port is acquired.
TEST(Orvo422Serial, TheReceiveAddressIsWrittenAgainAfterABusReset)
{
    Harness h;
    ASSERT_TRUE(h.Started());
    ASSERT_TRUE(OpenPort(h));
    const uint32_t hi = h.NodeRegister(0x24), lo = h.NodeRegister(0x28);
    ASSERT_NE(hi, 0xFFFFFFFFu);
    h.SetNodeRegister(0x24, 0xFFFFFFFF);
    h.SetNodeRegister(0x28, 0xFFFFFFFF);
    h.BusReset();
    h.Wait(100);
    h.Settle();
    EXPECT_EQ(h.NodeRegister(0x24), 0xFFC00000u | (h.LocalNodeNumber() << 16) | (hi & 0xFFFF))
        << "the host's node number as it is after the reset";
    EXPECT_EQ(h.NodeRegister(0x28), lo);
}
