// A program without a kernel of its own (this test program links none) and no driver host to
// reach: the calls that need the kernel fail with an error code and the program is told, once,
// where it looked and how to start the host. A host that ends under the program: the transport
// says so and is dropped when its holder asks, and the next call reaches the host that serves then.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "IOKit/IOKitLib.h"
#include "IOKit/IOKitTransport.h"
#include "IOKitWire/IOKitMessage.h"
#include "IOKitWire/IOKitSocket.h"
#include "support/BoundedWait.h"

namespace
{
// Collects what the program writes to stderr while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        fFile = std::tmpfile();
        fSaved = dup(STDERR_FILENO);
        if (fFile && fSaved >= 0)
            dup2(fileno(fFile), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }

    std::string text()
    {
        restore();
        std::string out;
        if (!fFile)
            return out;
        std::rewind(fFile);
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fFile)) > 0)
            out.append(buf, n);
        return out;
    }

private:
    void restore()
    {
        if (fSaved >= 0)
        {
            std::fflush(stderr);
            dup2(fSaved, STDERR_FILENO);
            ::close(fSaved);
            fSaved = -1;
        }
    }

    FILE* fFile = nullptr;
    int fSaved = -1;
};

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A socket file that nobody listens on, as a host that died leaves behind.
void MakeStaleSocket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof a.sun_path);
    path.copy(a.sun_path, path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

class NoHost : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(fDir.data()), nullptr);
        if (const char* old = getenv("XDG_RUNTIME_DIR"))
            fOld = old, fHadOld = true;
        setenv("XDG_RUNTIME_DIR", fDir.c_str(), 1);
        fSocket = fDir + "/orvo-driverhost.sock";
        IOKitSetTransport(nullptr);
    }
    void TearDown() override
    {
        IOKitSetTransport(nullptr);
        if (fHadOld)
            setenv("XDG_RUNTIME_DIR", fOld.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        unlink(fSocket.c_str());
        rmdir(fDir.c_str());
    }

    std::string fDir = "/tmp/iokit-nohost-XXXXXX";
    std::string fSocket;
    std::string fOld;
    bool fHadOld = false;
};
} // namespace

TEST_F(NoHost, CallsThatNeedTheHostFailAndTheProgramIsToldOnceWhereItLookedAndHowToStartIt)
{
    // In order: each case changes the reason, so each is said once more.
    struct Case
    {
        const char* what;
        bool staleSocket = false;
        bool missingRuntimeFolder = false;
        const char* reason;
    } cases[] = {
        {.what = "no socket", .reason = "no driver host is running (there is no socket)"},
        {.what = "a socket nobody listens on",
         .staleSocket = true,
         .reason = "nothing listens on the socket"},
        {.what = "no runtime folder", .missingRuntimeFolder = true, .reason = "does not exist"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.staleSocket)
            MakeStaleSocket(fSocket);
        const std::string missing = fDir + "/gone";
        if (c.missingRuntimeFolder)
            setenv("XDG_RUNTIME_DIR", missing.c_str(), 1);
        StderrCapture err;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            io_iterator_t it = 12345;
            EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOService"), &it),
                      kIOReturnNotResponding);
            EXPECT_EQ(it, IO_OBJECT_NULL);
            EXPECT_EQ(IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("IOService")),
                      IO_OBJECT_NULL);
            EXPECT_EQ(IORegistryGetRootEntry(kIOMasterPortDefault), IO_OBJECT_NULL);
            EXPECT_EQ(IOKitGetTransport(), nullptr);
        }
        const std::string text = err.text();
        EXPECT_EQ(Count(text, "cannot reach the driver host"), 1u) << text;
        EXPECT_EQ(Count(text, "\n"), 1u) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_NE(text.find(c.missingRuntimeFolder ? missing : fSocket), std::string::npos) << text;
        EXPECT_NE(text.find("'make run'"), std::string::npos) << text;
        EXPECT_NE(text.find("build/bin/orvo-driverhost"), std::string::npos) << text;
    }
}

namespace
{
std::atomic<int> gLost{0};
void CountLost(void*)
{
    ++gLost;
}

// A host that greets one connection on the socket and closes it when told: the end of a host as
// the program sees it.
class GreetingHost
{
public:
    explicit GreetingHost(const std::string& path)
    {
        fListen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path, std::min(path.size(), sizeof a.sun_path - 1));
        unlink(path.c_str());
        fReady = fListen >= 0 && bind(fListen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 listen(fListen, 1) == 0;
        if (fReady)
            fThread = std::thread([this] { Serve(); });
    }
    ~GreetingHost()
    {
        End();
        if (fListen >= 0)
            shutdown(fListen, SHUT_RDWR); // wakes an accept still waiting
        if (fThread.joinable())
            fThread.join();
        if (fListen >= 0)
            ::close(fListen);
    }
    bool Ready() const { return fReady; }
    // Closes the connection, as a host that ends.
    void End()
    {
        std::lock_guard<std::mutex> g(fLock);
        fEnd = true;
        fCond.notify_all();
    }

private:
    void Serve()
    {
        const int fd = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        uint16_t kind = 0;
        uint32_t tag = 0;
        IOKitMessage hello;
        if (IOKitReceiveFrame(fd, kind, tag, hello) == IOKitFrameResult::kOK && kind == kIOKitFrameHello)
        {
            IOKitMessage answer;
            IOKitMessageWriter w(answer);
            w.u32(kIOKitFrameVersion);
            w.u32(static_cast<uint32_t>(getpid()));
            IOKitSendFrame(fd, kIOKitFrameHello, 0, answer);
        }
        std::unique_lock<std::mutex> g(fLock);
        fCond.wait(g, [this] { return fEnd; });
        ::close(fd);
    }

    int fListen = -1;
    bool fReady = false;
    std::mutex fLock;
    std::condition_variable fCond;
    bool fEnd = false;
    std::thread fThread;
};
} // namespace

TEST_F(NoHost, ATransportThatLosesItsHostSaysSoAndIsDroppedOnlyWhenAskedThenTheNextHostIsReached)
{
    gLost = 0;
    IOKitSetTransportLostHandler(&CountLost, nullptr);
    {
        GreetingHost first(fSocket);
        ASSERT_TRUE(first.Ready());
        std::shared_ptr<IOKitTransport> t = IOKitGetTransport();
        ASSERT_NE(t, nullptr) << "the host greets";
        EXPECT_TRUE(IOKitKernelAnswers());
        EXPECT_FALSE(IOKitDropLostTransport()) << "a transport that answers stays";

        first.End();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
        while (gLost == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(gLost, 0) << "the handler did not hear of the lost host";
        EXPECT_FALSE(IOKitKernelAnswers());
        EXPECT_FALSE(t->answers());
        // Until it is dropped the lost transport stays: calls fail, none reaches another host.
        EXPECT_EQ(IOKitGetTransport(), t);
        EXPECT_EQ(IOObjectRetain(0x1234), kIOReturnNotResponding);
    }
    GreetingHost second(fSocket);
    ASSERT_TRUE(second.Ready());
    EXPECT_TRUE(IOKitDropLostTransport());
    EXPECT_FALSE(IOKitDropLostTransport()) << "dropped once";
    std::shared_ptr<IOKitTransport> next = IOKitGetTransport();
    ASSERT_NE(next, nullptr) << "the next call reaches the host that serves now";
    EXPECT_TRUE(next->answers());
    EXPECT_TRUE(IOKitKernelAnswers());
    IOKitSetTransportLostHandler(nullptr, nullptr);
    next.reset();
    IOKitSetTransport(nullptr);
    second.End();
}
