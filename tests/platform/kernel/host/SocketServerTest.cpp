// The driver host's socket with real programs on it: this test process holds the kernel and the
// host's end, and talks to it through the socket like any other program; a second program is
// started (and killed) beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <utility>
#include <unistd.h>
#include <vector>

#include "IOKit/IOKitLib.h"
#include "IOKitWire/IOKitSocket.h"
#include "IOKit/IOKitTransport.h"
#include "TestKernelService.h"
#include "host/IOKitSocketServer.h"
#include "iocore/IOUserLimits.h"
#include "support/BoundedWait.h"
#include "support/TestPaths.h"

namespace
{
const uint32_t kType = 0x54455354; // 'TEST'
const int kHangGuardMs = 20000;

CFStringRef Str(const char* s)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, s, kCFStringEncodingUTF8);
}

template <class F> bool RunUntil(F done)
{
    for (int i = 0; i < 100 && !done(); ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
    return done();
}

std::string TempDir()
{
    char tmpl[] = "/tmp/iokit-host-XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "";
}

class HostSocket : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDir = TempDir();
        ASSERT_FALSE(fDir.empty());
        fPath = fDir + "/host.sock";
        std::string error;
        ASSERT_TRUE(fServer.start(fPath, &error)) << error;
        fTransport = IOKitCreateSocketTransport(fPath);
        ASSERT_NE(fTransport, nullptr);
        IOKitSetTransport(fTransport);
        TestKernel::PublishService("svc");
        CFMutableDictionaryRef m = IOServiceMatching("TestUCService");
        CFStringRef n = Str("svc"), k = Str("IONameMatch");
        CFDictionarySetValue(m, k, n);
        CFRelease(n);
        CFRelease(k);
        fService = IOServiceGetMatchingService(kIOMasterPortDefault, m);
        ASSERT_NE(fService, IO_OBJECT_NULL);
    }

    void TearDown() override
    {
        IOKitSetTransport(nullptr);
        fTransport.reset();
        fServer.stop();
        unlink((fPath + ".lock").c_str());
        rmdir(fDir.c_str());
    }

    io_connect_t Open()
    {
        io_connect_t c = 0;
        EXPECT_EQ(IOServiceOpen(fService, mach_task_self(), kType, &c), kIOReturnSuccess);
        return c;
    }

    std::string fDir, fPath;
    IOKitSocketServer fServer;
    std::shared_ptr<IOKitTransport> fTransport;
    io_service_t fService = 0;
};

struct Received
{
    std::vector<std::vector<uint8_t>> messages;
    static void Callback(void* refcon, const void* msg, size_t size)
    {
        auto* b = static_cast<const uint8_t*>(msg);
        static_cast<Received*>(refcon)->messages.emplace_back(b, b + size);
    }
};

uint32_t Sum(io_connect_t c, uint32_t a, uint32_t b)
{
    uint32_t in[2] = {a, b}, out = 0;
    size_t outSize = sizeof out;
    EXPECT_EQ(IOConnectCallStructMethod(c, 0, in, sizeof in, &out, &outSize), kIOReturnSuccess);
    return out;
}

size_t OpenDescriptors()
{
    size_t n = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (fcntl(fd, F_GETFD) >= 0)
            ++n;
    return n;
}

// ---- raw access to the socket

int RawConnect(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        ::close(fd);
        return -1;
    }
    timeval tv{kHangGuardMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

IOKitMessage Words(std::initializer_list<uint32_t> words)
{
    IOKitMessage m;
    IOKitMessageWriter w(m);
    for (uint32_t v : words)
        w.u32(v);
    return m;
}

bool Greet(int fd, uint32_t version = kIOKitFrameVersion)
{
    if (!IOKitSendFrame(fd, kIOKitFrameHello, 0, Words({version, static_cast<uint32_t>(getpid())})))
        return false;
    uint16_t kind;
    uint32_t tag;
    IOKitMessage m;
    return IOKitReceiveFrame(fd, kind, tag, m) == IOKitFrameResult::kOK && kind == kIOKitFrameHello;
}

// The result code of the reply to request (sent with tag 9); 0xffffffff when none came.
uint32_t Ask(int fd, const IOKitMessage& request)
{
    if (!IOKitSendFrame(fd, kIOKitFrameRequest, 9, request))
        return 0xffffffff;
    uint16_t kind;
    uint32_t tag;
    IOKitMessage m;
    if (IOKitReceiveFrame(fd, kind, tag, m) != IOKitFrameResult::kOK || kind != kIOKitFrameReply || tag != 9)
        return 0xffffffff;
    IOKitMessageReader r(m);
    uint32_t code = 0xffffffff;
    r.u32(code);
    return code;
}

// True when the host refuses with a reason and then closes the connection.
bool RefusedAndClosed(int fd)
{
    uint16_t kind = 0;
    uint32_t tag;
    IOKitMessage m;
    if (IOKitReceiveFrame(fd, kind, tag, m) != IOKitFrameResult::kOK || kind != kIOKitFrameRefused)
        return false;
    IOKitMessageReader r(m);
    uint32_t code;
    std::string why;
    if (!r.u32(code) || !r.str(why, 1024) || why.empty())
        return false;
    return IOKitReceiveFrame(fd, kind, tag, m) == IOKitFrameResult::kClosed;
}

// The code and reason of the refusal the host sends before it closes; code 0 when none came.
std::pair<uint32_t, std::string> Refusal(int fd)
{
    uint16_t kind = 0;
    uint32_t tag;
    IOKitMessage m;
    uint32_t code = 0;
    std::string why;
    if (IOKitReceiveFrame(fd, kind, tag, m) != IOKitFrameResult::kOK || kind != kIOKitFrameRefused)
        return {0, "no refusal came"};
    IOKitMessageReader r(m);
    if (!r.u32(code) || !r.str(why, 1024))
        return {0, "a refusal without code and reason"};
    if (IOKitReceiveFrame(fd, kind, tag, m) != IOKitFrameResult::kClosed)
        return {0, "the connection stayed open after: " + why};
    return {code, why};
}
} // namespace

TEST_F(HostSocket, AProgramUsesTheKernelThroughTheSocket)
{
    // Registry reads.
    io_name_t name;
    ASSERT_EQ(IOObjectGetClass(fService, name), kIOReturnSuccess);
    EXPECT_STREQ(name, "TestUCService");
    CFStringRef key = Str("Text");
    CFTypeRef text = IORegistryEntryCreateCFProperty(fService, key, kCFAllocatorDefault, 0);
    CFRelease(key);
    ASSERT_NE(text, nullptr);
    char buf[16];
    ASSERT_TRUE(CFStringGetCString(static_cast<CFStringRef>(text), buf, sizeof buf, kCFStringEncodingUTF8));
    EXPECT_STREQ(buf, "hello");
    CFRelease(text);

    // The connection belongs to the user and process the socket reports.
    io_connect_t c = Open();
    TestKernel::Observed o = TestKernel::Snapshot();
    EXPECT_EQ(o.ownerUserID, static_cast<uint32_t>(getuid()));
    EXPECT_EQ(o.ownerProcessID, static_cast<int32_t>(getpid()));
    auto peers = fServer.peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].userID, static_cast<uint32_t>(getuid()));
    EXPECT_EQ(peers[0].processID, static_cast<int32_t>(getpid()));

    // Each method kind, with the size checks of the kernel end.
    EXPECT_EQ(Sum(c, 40, 2), 42u);
    struct Case
    {
        uint32_t selector;
        size_t inSize, outSize;
        IOReturn expect;
    } cases[] = {
        {0, 4, 4, kIOReturnBadArgument},  {1, 4, 0, kIOReturnSuccess}, {2, 0, 12, kIOReturnSuccess},
        {2, 0, 4, kIOReturnBadArgument},  {3, 0, 0, kIOReturnNoPower}, {4, 200000, 4, kIOReturnSuccess},
        {99, 0, 0, kIOReturnUnsupported},
    };
    std::vector<uint8_t> in(200000, 3), out(16);
    for (const Case& k : cases)
    {
        size_t n = k.outSize;
        EXPECT_EQ(IOConnectCallStructMethod(c, k.selector, in.data(), k.inSize, out.data(), &n), k.expect)
            << "selector " << k.selector;
    }
    size_t n = 4;
    ASSERT_EQ(IOConnectCallStructMethod(c, 4, in.data(), in.size(), out.data(), &n), kIOReturnSuccess);
    uint32_t counted;
    std::memcpy(&counted, out.data(), 4);
    EXPECT_EQ(counted, 200000u); // a request of many packets arrives whole
    uint64_t sIn[2] = {6, 7}, sOut[2] = {};
    uint32_t nOut = 2;
    EXPECT_EQ(IOConnectCallScalarMethod(c, 10, sIn, 2, sOut, &nOut), kIOReturnSuccess);
    EXPECT_EQ(sOut[1], 42u);

    // Mapped blocks are the kernel's memory: writes on either side show on the other.
    mach_vm_address_t addr = 0, status = 0;
    mach_vm_size_t size = 0, statusSize = 0;
    ASSERT_EQ(IOConnectMapMemory64(c, 1, mach_task_self(), &addr, &size, kIOMapAnywhere), kIOReturnSuccess);
    EXPECT_EQ(size, TestKernel::kSharedBlockSize);
    auto* block = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(addr));
    std::memcpy(block + 100, "user", 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(TestKernel::ReadSharedBlock().data()) + 100, 4), "user");
    TestKernel::WriteSharedBlock(TestKernel::kSharedBlockSize - 1, {0xCD});
    EXPECT_EQ(block[TestKernel::kSharedBlockSize - 1], 0xCD);
    ASSERT_EQ(IOConnectMapMemory64(c, 2, mach_task_self(), &status, &statusSize, kIOMapAnywhere),
              kIOReturnSuccess);
    TestKernel::WriteStatusBlock(0, {9});
    EXPECT_EQ(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(status))[0], 9);
    EXPECT_EQ(mprotect(reinterpret_cast<void*>(static_cast<uintptr_t>(status) & ~uintptr_t(4095)), 4096,
                       PROT_READ | PROT_WRITE),
              -1); // mapped from a read-only descriptor view: cannot be made writable
    mach_vm_address_t other = 0;
    mach_vm_size_t otherSize = 0;
    EXPECT_EQ(IOConnectMapMemory64(c, 3, mach_task_self(), &other, &otherSize, kIOMapAnywhere),
              kIOReturnVMError);
    EXPECT_EQ(IOConnectUnmapMemory64(c, 1, mach_task_self(), addr), kIOReturnSuccess);
    EXPECT_EQ(IOConnectUnmapMemory64(c, 2, mach_task_self(), status), kIOReturnSuccess);

    // Driver messages and registry notifications arrive on this thread's run loop.
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    ASSERT_NE(port, nullptr);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    Received received;
    IONotificationPortSetMessageCallback(port, Received::Callback, &received);
    ASSERT_EQ(IOConnectSetNotificationPort(c, 0, IONotificationPortGetMachPort(port), 0x1234),
              kIOReturnSuccess);
    TestKernel::SendNotificationFromKernelThread(2, 0x88);
    ASSERT_TRUE(RunUntil([&] { return !received.messages.empty(); }));
    ASSERT_EQ(received.messages[0].size(), 36u);
    uint32_t words[9];
    std::memcpy(words, received.messages[0].data(), 36);
    EXPECT_EQ(words[2], IONotificationPortGetMachPort(port));
    EXPECT_EQ(words[6], 0x1234u);
    EXPECT_EQ(words[7], 2u);
    EXPECT_EQ(words[8], 0x88u);

    struct Names
    {
        std::vector<std::string> seen;
        static void Callback(void* refcon, io_iterator_t it)
        {
            while (io_object_t s = IOIteratorNext(it))
            {
                io_name_t n;
                IORegistryEntryGetName(s, n);
                static_cast<Names*>(refcon)->seen.push_back(n);
                IOObjectRelease(s);
            }
        }
    } published;
    io_iterator_t pubIt = 0;
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOPublishNotification, IOServiceMatching("TestUCNub"),
                                               Names::Callback, &published, &pubIt),
              kIOReturnSuccess);
    Names::Callback(&published, pubIt);
    published.seen.clear();
    std::thread([] { TestKernel::PublishNub("over-the-socket"); }).join();
    ASSERT_TRUE(RunUntil([&] { return !published.seen.empty(); }));
    EXPECT_EQ(published.seen[0], "over-the-socket");
    IOObjectRelease(pubIt);
    IONotificationPortDestroy(port);
    TestKernel::TerminateNub("over-the-socket");

    const int closes = TestKernel::Snapshot().closes;
    EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
    EXPECT_EQ(TestKernel::Snapshot().closes, closes + 1);
}

// The thread that reads a program's requests serves them itself, and passes the reading on when
// one has to wait in the kernel: requests that wait hold up none of the program's others.
TEST_F(HostSocket, ARequestThatWaitsInTheKernelHoldsUpNoOther)
{
    TestKernel::ReleaseWaitingRequests(false);
    io_connect_t c = Open();
    std::atomic<int> done{0};
    std::atomic<kern_return_t> results[2] = {kIOReturnError, kIOReturnError};
    std::vector<std::thread> waiters;
    for (auto& result : results)
        waiters.emplace_back(
            [&]
            {
                result = IOConnectCallScalarMethod(c, 6, nullptr, 0, nullptr, nullptr);
                ++done;
            });
    testsupport::SpinUntil([] { return TestKernel::WaitingRequests() == 2; }, kHangGuardMs,
                           "two requests of one program waiting in the kernel at once");
    EXPECT_EQ(Sum(c, 2, 3), 5u) << "served while two others wait";
    EXPECT_EQ(done.load(), 0);
    TestKernel::ReleaseWaitingRequests(true);
    for (std::thread& t : waiters)
        testsupport::JoinWithin(t, kHangGuardMs, "the released requests' answers");
    for (auto& result : results)
        EXPECT_EQ(result.load(), kIOReturnSuccess);
    // Served on: every thread that waited is back (or reading) and the next requests go through.
    EXPECT_EQ(Sum(c, 20, 22), 42u);
    TestKernel::ReleaseWaitingRequests(false);
    IOServiceClose(c);
}

TEST_F(HostSocket, AProgramThatDiesReleasesItsConnectionsAndTheOthersGoOn)
{
    io_connect_t mine = Open();
    ASSERT_NE(mine, IO_OBJECT_NULL);

    const size_t fdsBefore = OpenDescriptors();
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const std::string peer = testsupport::BuildPath(TEST_SOCKET_PEER);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        dup2(out[1], STDOUT_FILENO);
        execl(peer.c_str(), peer.c_str(), fPath.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    char ready[6] = {};
    size_t got = 0;
    while (got < sizeof ready)
    {
        ssize_t n = read(out[0], ready + got, sizeof ready - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(out[0]);
    ASSERT_EQ(std::string(ready, got), "ready\n") << "the peer program did not get connected";

    // The kernel knows the second program by the socket's credentials, and sees its writes.
    auto peers = fServer.peers();
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[1].processID, child);
    EXPECT_EQ(peers[1].userID, static_cast<uint32_t>(getuid()));
    TestKernel::Observed o = TestKernel::Snapshot();
    EXPECT_EQ(o.ownerProcessID, child);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(TestKernel::ReadSharedBlock().data()) + 200, 4), "peer");

    const int deaths = o.deaths;
    kill(child, SIGKILL);
    std::string why;
    ASSERT_TRUE(testsupport::WaitForChild(child, kHangGuardMs, nullptr, &why)) << why;
    ASSERT_TRUE(fServer.waitForConnectionCount(1, kHangGuardMs));
    // What the connection held goes as it ends; on a busy machine the last of it may trail the
    // count, so wait (bounded) before looking.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while ((TestKernel::Snapshot().deaths != deaths + 1 || OpenDescriptors() != fdsBefore) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    o = TestKernel::Snapshot();
    EXPECT_EQ(o.deaths, deaths + 1) << "its user client hears that its program died";
    EXPECT_EQ(fServer.peers()[0].processID, static_cast<int32_t>(getpid()));
    EXPECT_EQ(OpenDescriptors(), fdsBefore) << "the host keeps nothing of the dead program";

    // This program's connection carries on.
    EXPECT_EQ(Sum(mine, 1, 2), 3u);
    mach_vm_address_t addr = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory64(mine, 1, mach_task_self(), &addr, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    EXPECT_EQ(IOConnectUnmapMemory64(mine, 1, mach_task_self(), addr), kIOReturnSuccess);
    EXPECT_EQ(IOServiceClose(mine), kIOReturnSuccess);
}

TEST_F(HostSocket, MalformedInputIsRefusedAndTheHostServesOn)
{
    // Frames that break the protocol: the host says why and closes that connection.
    struct Broken
    {
        const char* what;
        bool greet;
        void (*send)(int fd);
    } broken[] = {
        {"a request before the greeting", false,
         [](int fd) { IOKitSendFrame(fd, kIOKitFrameRequest, 1, Words({kIOKitReqGetRootEntry})); }},
        {"a greeting of another version", false,
         [](int fd) {
             IOKitSendFrame(fd, kIOKitFrameHello, 0, Words({99, 1}));
         }},
        {"a packet shorter than its header", true, [](int fd) { send(fd, "abc", 3, 0); }},
        {"a frame of an unknown kind", true, [](int fd) { IOKitSendFrame(fd, 77, 1, Words({1})); }},
        {"a second greeting", true,
         [](int fd) {
             IOKitSendFrame(fd, kIOKitFrameHello, 0, Words({1, 1}));
         }},
    };
    for (const Broken& b : broken)
    {
        int fd = RawConnect(fPath);
        ASSERT_GE(fd, 0);
        if (b.greet)
        {
            ASSERT_TRUE(Greet(fd)) << b.what;
        }
        b.send(fd);
        EXPECT_TRUE(RefusedAndClosed(fd)) << b.what;
        ::close(fd);
    }

    // Bad requests: a clear error each, and the connection stays usable.
    int fd = RawConnect(fPath);
    ASSERT_TRUE(Greet(fd));
    struct Bad
    {
        const char* what;
        IOKitMessage request;
        IOReturn expect;
    };
    std::vector<Bad> bad;
    bad.push_back({"empty", IOKitMessage(), kIOReturnBadArgument});
    bad.push_back({"unknown code", Words({999}), kIOReturnUnsupported});
    bad.push_back({"short", Words({kIOKitReqCallMethod, 1}), kIOReturnBadArgument});
    bad.push_back({"too many scalars", Words({kIOKitReqCallMethod, 1, 0, 1000}), kIOReturnBadArgument});
    bad.push_back(
        {"huge structure length", Words({kIOKitReqCallMethod, 1, 0, 0, 0xffffffff}), kIOReturnBadArgument});
    bad.push_back(
        {"huge text length", Words({kIOKitReqGetMatchingServices, 0xfffffff0}), kIOReturnBadArgument});
    bad.push_back({"handle of nobody", Words({kIOKitReqGetName, 0x7ffffff0}), kIOReturnBadArgument});
    IOKitMessage withFD = Words({kIOKitReqGetRootEntry});
    withFD.fds.push_back(memfd_create("stray", MFD_CLOEXEC));
    bad.push_back({"a descriptor sent along", std::move(withFD), kIOReturnBadArgument});
    for (const Bad& b : bad)
        EXPECT_EQ(Ask(fd, b.request), static_cast<uint32_t>(b.expect)) << b.what;
    EXPECT_EQ(Ask(fd, Words({kIOKitReqGetRootEntry})), static_cast<uint32_t>(kIOReturnSuccess));
    ::close(fd);

    // The well-behaved program was not disturbed.
    io_connect_t c = Open();
    EXPECT_EQ(Sum(c, 20, 22), 42u);
    IOServiceClose(c);
    EXPECT_TRUE(fServer.waitForConnectionCount(1, kHangGuardMs));
}

TEST_F(HostSocket, OneHostPerSocketAndItsFileGoesWithIt)
{
    struct Case
    {
        const char* what;
        std::string path;
        void (*prepare)(const std::string& path);
        bool starts;
    } cases[] = {
        {"a host answers there", fPath, [](const std::string&) {}, false},
        {"a socket that nobody serves", fDir + "/stale.sock",
         [](const std::string& p)
         {
             int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
             ::close(fd);
         },
         true},
        {"a file that is not a socket", fDir + "/plain",
         [](const std::string& p)
         {
             FILE* f = fopen(p.c_str(), "w");
             fputs("keep", f);
             fclose(f);
         },
         false},
        {"a path too long", "/tmp/" + std::string(200, 'x'), [](const std::string&) {}, false},
    };
    for (const Case& c : cases)
    {
        c.prepare(c.path);
        IOKitSocketServer other;
        std::string error;
        EXPECT_EQ(other.start(c.path, &error), c.starts) << c.what;
        EXPECT_EQ(error.empty(), c.starts) << c.what << ": " << error;
        if (c.starts)
        {
            auto t = IOKitCreateSocketTransport(c.path);
            EXPECT_NE(t, nullptr) << c.what;
            t.reset();
            other.stop();
            struct stat st;
            EXPECT_NE(lstat(c.path.c_str(), &st), 0) << c.what << ": the socket file is removed";
        }
        if (c.path != fPath)
            unlink((c.path + ".lock").c_str());
    }
    struct stat st;
    ASSERT_EQ(lstat((fDir + "/plain").c_str(), &st), 0); // left as it was
    EXPECT_EQ(st.st_size, 4);
    unlink((fDir + "/plain").c_str());

    // The host stops with a program connected: the program's calls fail instead of hanging.
    io_connect_t c = Open();
    fServer.stop();
    EXPECT_NE(lstat(fPath.c_str(), &st), 0);
    uint32_t none = 0;
    EXPECT_EQ(IOConnectCallScalarMethod(c, 3, nullptr, 0, nullptr, &none), kIOReturnNotResponding);
    EXPECT_EQ(IOKitCreateSocketTransport(fPath), nullptr);
}

TEST(HostSocketChoice, ProgramsUseTheHostWhenOneAnswersAndTheirOwnKernelOtherwise)
{
    std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    const char* old = getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    const std::string path = IOKitDriverHostSocketPath(false);
    ASSERT_EQ(path, dir + "/orvo-driverhost.sock");

    struct Case
    {
        const char* what;
        bool hostRuns;
        bool staleFile;
    } cases[] = {
        {"a host answers", true, false},
        {"a socket file nobody serves", false, true},
        {"no socket", false, false},
    };
    for (const Case& c : cases)
    {
        IOKitSocketServer server;
        if (c.hostRuns)
        {
            ASSERT_TRUE(server.start(path)) << c.what;
        }
        if (c.staleFile)
        {
            // A socket file left behind, as by a host that died.
            int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ::close(fd);
        }
        IOKitSetTransport(nullptr); // the default is chosen again on next use
        io_registry_entry_t root = IORegistryGetRootEntry(kIOMasterPortDefault);
        EXPECT_NE(root, IO_OBJECT_NULL) << c.what;
        EXPECT_EQ(server.peers().size(), c.hostRuns ? 1u : 0u) << c.what;
        IOObjectRelease(root);
        IOKitSetTransport(nullptr);
        server.stop();
        unlink(path.c_str());
        unlink((path + ".lock").c_str());
    }
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    rmdir(dir.c_str());
}

TEST_F(HostSocket, AConnectionWithoutGreetingTimesOutAndAUserHasOnlySoManyConnections)
{
    // The fixture's program holds one connection.
    fServer.setLimits({.greetingMs = 200, .connectionsPerUser = 3});

    // Silent: turned away once the greeting is overdue (the socket's own guard is far longer).
    int silent = RawConnect(fPath);
    ASSERT_GE(silent, 0);
    auto [code, why] = Refusal(silent);
    EXPECT_EQ(code, static_cast<uint32_t>(kIOReturnTimeout)) << why;
    EXPECT_NE(why.find("no greeting within 200 ms"), std::string::npos) << why;
    ::close(silent);
    ASSERT_TRUE(fServer.waitForConnectionCount(1, kHangGuardMs));

    // Two more of this user are served, the next is refused with the reason.
    int second = RawConnect(fPath), third = RawConnect(fPath);
    ASSERT_TRUE(Greet(second));
    ASSERT_TRUE(Greet(third));
    int fourth = RawConnect(fPath);
    ASSERT_GE(fourth, 0);
    std::tie(code, why) = Refusal(fourth);
    EXPECT_EQ(code, static_cast<uint32_t>(kIOReturnNoResources)) << why;
    EXPECT_NE(why.find("too many connections of user " + std::to_string(getuid()) + " (at most 3)"),
              std::string::npos)
        << why;
    ::close(fourth);
    // Those served go on; once one goes, a new one is served again.
    EXPECT_EQ(Ask(second, Words({kIOKitReqGetRootEntry})), static_cast<uint32_t>(kIOReturnSuccess));
    io_connect_t c = Open();
    EXPECT_EQ(Sum(c, 20, 22), 42u);
    IOServiceClose(c);
    ::close(third);
    ASSERT_TRUE(fServer.waitForConnectionCount(2, kHangGuardMs));
    int again = RawConnect(fPath);
    EXPECT_TRUE(Greet(again));
    ::close(again);
    ::close(second);
}

// A dictionary of 200,000 distinct keys crosses the socket and reaches the connection's
// setProperties whole, in order (the reply is awaited with the transport's own guard).
TEST_F(HostSocket, ADictionaryWithManyKeysIsSetWhole)
{
    const int kKeys = 200000;
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (int i = 0; i < kKeys; ++i)
    {
        CFStringRef k = Str(("key" + std::to_string(i)).c_str());
        CFDictionarySetValue(d, k, kCFBooleanTrue);
        CFRelease(k);
    }
    io_connect_t c = Open();
    EXPECT_EQ(IOConnectSetCFProperties(c, d), kIOReturnSuccess);
    CFRelease(d);
    IOServiceClose(c);
    const std::string kinds = TestKernel::Snapshot().propertyKinds;
    EXPECT_EQ(static_cast<int>(std::count(kinds.begin(), kinds.end(), ';')), kKeys);
    EXPECT_NE(kinds.find("key199999:OSBoolean;"), std::string::npos);
}

// The socket's mode is not all that keeps other users out: a program whose user is not the host's
// (root aside) is refused with the reason, also when the mode would let it connect. Run as root,
// a child that became another user connects; otherwise the host is told to serve another user
// and this test's own program is the foreign one.
TEST_F(HostSocket, AProgramOfAnotherUserIsRefusedWhateverTheSocketsMode)
{
    ASSERT_EQ(chmod(fDir.c_str(), 0711), 0);
    ASSERT_EQ(chmod(fPath.c_str(), 0666), 0);
    const bool root = geteuid() == 0;
    const uint32_t foreign = root ? 65534 : static_cast<uint32_t>(geteuid());
    if (!root)
        fServer.setServedUser(foreign + 1);
    for (int attempt = 0; attempt < 2; ++attempt) // told in the log once, refused every time
    {
        std::string said;
        if (root)
        {
            int out[2];
            ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
            const std::string peer = testsupport::BuildPath(TEST_SOCKET_PEER), user = std::to_string(foreign);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                dup2(out[1], STDOUT_FILENO);
                execl(peer.c_str(), peer.c_str(), fPath.c_str(), "as-user", user.c_str(),
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            ::close(out[1]);
            char buf[512];
            ssize_t n;
            while ((n = read(out[0], buf, sizeof buf)) > 0)
                said.append(buf, static_cast<size_t>(n));
            ::close(out[0]);
            ASSERT_EQ(testsupport::ExitCodeWithin(child, kHangGuardMs, "the program of another user"), 3)
                << said;
        }
        else
        {
            int fd = RawConnect(fPath);
            ASSERT_GE(fd, 0);
            auto [code, why] = Refusal(fd);
            EXPECT_EQ(code, static_cast<uint32_t>(kIOReturnNotPrivileged)) << why;
            said = why;
            ::close(fd);
        }
        EXPECT_NE(said.find("user " + std::to_string(foreign) + " is not the driver host's user"),
                  std::string::npos)
            << said;
    }
    // The fixture's own program is served as before (root's programs are, and so are the host
    // user's).
    if (root)
    {
        io_connect_t c = Open();
        EXPECT_EQ(Sum(c, 1, 2), 3u);
        IOServiceClose(c);
    }
    EXPECT_EQ(fServer.peers().size(), 1u);
}

// A connection, and a user over all its connections, holds only so many user clients: one more
// is refused (kIOReturnNoResources) and the others go on; closing one makes room again.
TEST_F(HostSocket, UserClientsAreLimitedPerConnectionAndPerUser)
{
    const IOUserLimits defaults = IOUserGetLimits();
    IOUserLimits limits = defaults;
    limits.userClientsPerConnection = 2;
    limits.userClientsPerUser = 3;
    IOUserSetLimits(limits);
    auto tryOpen = [&](io_service_t s)
    {
        io_connect_t c = 0;
        const kern_return_t r = IOServiceOpen(s, mach_task_self(), kType, &c);
        return std::make_pair(r, c);
    };
    auto [r1, first] = tryOpen(fService);
    auto [r2, second] = tryOpen(fService);
    ASSERT_EQ(r1, kIOReturnSuccess);
    ASSERT_EQ(r2, kIOReturnSuccess);
    EXPECT_EQ(tryOpen(fService).first, kIOReturnNoResources) << "a third on one connection";

    // Another connection of the same user: one more for the user, then none.
    auto other = IOKitCreateSocketTransport(fPath);
    ASSERT_NE(other, nullptr);
    IOKitSetTransport(other);
    io_service_t s = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("TestUCService"));
    ASSERT_NE(s, IO_OBJECT_NULL);
    auto [r3, third] = tryOpen(s);
    ASSERT_EQ(r3, kIOReturnSuccess);
    EXPECT_EQ(Sum(third, 2, 3), 5u);
    EXPECT_EQ(tryOpen(s).first, kIOReturnNoResources) << "a fourth of the user";

    // One closed on the first connection: the other connection may open one again.
    IOKitSetTransport(fTransport);
    EXPECT_EQ(Sum(first, 20, 22), 42u);
    EXPECT_EQ(IOServiceClose(first), kIOReturnSuccess);
    IOKitSetTransport(other);
    auto [r4, fourth] = tryOpen(s);
    EXPECT_EQ(r4, kIOReturnSuccess);
    // A connection that ends gives back what it held.
    IOObjectRelease(s);
    IOKitSetTransport(fTransport);
    other.reset();
    ASSERT_TRUE(fServer.waitForConnectionCount(1, kHangGuardMs));
    auto [r5, fifth] = tryOpen(fService);
    EXPECT_EQ(r5, kIOReturnSuccess);
    IOServiceClose(second);
    if (r5 == kIOReturnSuccess)
        IOServiceClose(fifth);
    (void)fourth;
    IOUserSetLimits(defaults);
}
