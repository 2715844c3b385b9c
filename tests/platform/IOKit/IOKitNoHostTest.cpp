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
#include <vector>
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

namespace
{
// A host that greets one connection and then answers each request as its script says: the reply
// echoes the request's bytes, so that a caller can tell its own reply. Port messages go to the
// program when the script or the test says.
class ScriptedHost
{
public:
    enum class Step
    {
        kReply,         // the reply
        kPortThenReply, // a port message, then the reply
        kHoldThenSwap,  // kept until the next request, whose reply goes first, then this one's
        kRefuse,        // a refusal in place of the reply: the connection is over
        kHold,          // kept until ReleaseHeld
    };

    ScriptedHost(const std::string& path, std::vector<Step> script, uint32_t port)
        : fScript(std::move(script)), fPort(port)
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
    ~ScriptedHost()
    {
        if (fListen >= 0)
            shutdown(fListen, SHUT_RDWR);
        {
            std::lock_guard<std::mutex> g(fSendLock);
            if (fFD >= 0)
                shutdown(fFD, SHUT_RDWR); // ends the serving thread's read
        }
        if (fThread.joinable())
            fThread.join();
        if (fFD >= 0)
            ::close(fFD);
        if (fListen >= 0)
            ::close(fListen);
    }
    bool Ready() const { return fReady; }
    // A port message now, whatever the program does.
    void Push(const std::string& text)
    {
        std::lock_guard<std::mutex> g(fSendLock);
        IOKitMessage m;
        m.bytes.assign(text.begin(), text.end());
        IOKitSendFrame(fFD, kIOKitFramePortMessage, fPort, m);
    }

    bool Holding()
    {
        std::lock_guard<std::mutex> g(fSendLock);
        return fHeldTag != 0;
    }
    // The reply of the request held by a kHold step (false when none is held yet).
    bool ReleaseHeld()
    {
        std::lock_guard<std::mutex> g(fSendLock);
        if (fHeldTag == 0)
            return false;
        IOKitSendFrame(fFD, kIOKitFrameReply, fHeldTag, fHeldRequest);
        fHeldTag = 0;
        return true;
    }

private:
    void Send(uint16_t kind, uint32_t tag, IOKitMessage const& m)
    {
        std::lock_guard<std::mutex> g(fSendLock);
        IOKitSendFrame(fFD, kind, tag, m);
    }
    void Serve()
    {
        const int fd = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        {
            std::lock_guard<std::mutex> g(fSendLock);
            fFD = fd;
        }
        uint16_t kind = 0;
        uint32_t tag = 0;
        IOKitMessage hello;
        if (IOKitReceiveFrame(fd, kind, tag, hello) != IOKitFrameResult::kOK || kind != kIOKitFrameHello)
            return;
        IOKitMessage answer;
        IOKitMessageWriter w(answer);
        w.u32(kIOKitFrameVersion);
        w.u32(static_cast<uint32_t>(getpid()));
        Send(kIOKitFrameHello, 0, answer);
        std::vector<std::pair<uint32_t, IOKitMessage>> held;
        for (size_t n = 0;; ++n)
        {
            IOKitMessage request;
            if (IOKitReceiveFrame(fd, kind, tag, request) != IOKitFrameResult::kOK)
                return;
            const Step step = n < fScript.size() ? fScript[n] : Step::kReply;
            switch (step)
            {
            case Step::kPortThenReply:
                Push("ahead of reply " + std::to_string(n));
                [[fallthrough]];
            case Step::kReply:
                Send(kIOKitFrameReply, tag, request);
                break;
            case Step::kHoldThenSwap:
                held.emplace_back(tag, std::move(request));
                continue;
            case Step::kHold:
            {
                std::lock_guard<std::mutex> g(fSendLock);
                fHeldTag = tag;
                fHeldRequest = std::move(request);
                continue;
            }
            case Step::kRefuse:
            {
                IOKitMessage why;
                IOKitMessageWriter r(why);
                r.u32(1);
                r.str("told to refuse");
                Send(kIOKitFrameRefused, 0, why);
                continue;
            }
            }
            for (auto it = held.rbegin(); it != held.rend(); ++it)
                Send(kIOKitFrameReply, it->first, it->second);
            held.clear();
        }
    }

    std::vector<Step> fScript;
    uint32_t fPort;
    int fListen = -1;
    int fFD = -1;
    bool fReady = false;
    std::mutex fSendLock;
    uint32_t fHeldTag = 0; // of the kHold step's request, until released
    IOKitMessage fHeldRequest;
    std::thread fThread;
};

// What a port received, in order.
struct PortLog
{
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> messages;
    std::vector<std::thread::id> threads; // that delivered each

    static void Receive(uint32_t, const uint8_t* message, size_t size, void* info)
    {
        auto* log = static_cast<PortLog*>(info);
        std::lock_guard<std::mutex> g(log->lock);
        log->messages.emplace_back(reinterpret_cast<const char*>(message), size);
        log->threads.push_back(std::this_thread::get_id());
        log->arrived.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> g(lock);
        return arrived.wait_for(g, std::chrono::milliseconds(testsupport::kGuardMs),
                                [&] { return messages.size() >= count; });
    }
    std::vector<std::string> Taken()
    {
        std::lock_guard<std::mutex> g(lock);
        return messages;
    }
    std::thread::id DeliveredBy(size_t n)
    {
        std::lock_guard<std::mutex> g(lock);
        return n < threads.size() ? threads[n] : std::thread::id();
    }
};

IOKitMessage Text(const std::string& text)
{
    IOKitMessage m;
    m.bytes.assign(text.begin(), text.end());
    return m;
}
std::string Text(const IOKitMessage& m)
{
    return std::string(m.bytes.begin(), m.bytes.end());
}
} // namespace

// Replies and port messages reach whoever they are for, however they arrive: a port message ahead
// of a reply is delivered by the time the call returns, replies to calls of two threads come back
// to their own callers in whatever order the host sends them, a port message the host pushes while
// no call is pending arrives, and a refusal in place of a reply fails the call, tells the program
// that the host is lost and fails every later call at once.
TEST_F(NoHost, RepliesAndPortMessagesReachTheirOwnInWhateverOrderTheyCome)
{
    using Step = ScriptedHost::Step;
    gLost = 0;
    IOKitSetTransportLostHandler(&CountLost, nullptr);
    PortLog log;
    const uint32_t port = IOKitPortCreate(&PortLog::Receive, &log);
    ASSERT_NE(port, 0u);
    {
        ScriptedHost host(fSocket,
                          {Step::kReply, Step::kPortThenReply, Step::kReply, Step::kHoldThenSwap,
                           Step::kReply, Step::kReply, Step::kRefuse},
                          port);
        ASSERT_TRUE(host.Ready());
        std::shared_ptr<IOKitTransport> t = IOKitCreateSocketTransport(fSocket);
        ASSERT_NE(t, nullptr);
        IOKitMessage reply;

        SCOPED_TRACE("one call, then one with a port message ahead of its reply");
        ASSERT_TRUE(t->call(Text("first"), reply));
        EXPECT_EQ(Text(reply), "first");
        ASSERT_TRUE(t->call(Text("second"), reply));
        EXPECT_EQ(Text(reply), "second");
        EXPECT_EQ(log.Taken(), std::vector<std::string>{"ahead of reply 1"})
            << "delivered before the call returned";
        ASSERT_TRUE(t->call(Text("third"), reply));
        EXPECT_EQ(Text(reply), "third");

        SCOPED_TRACE("two threads' calls answered in reverse order");
        // The first thread's request is held until the second's has come; which thread's request
        // comes first is not known, so both only check that each got its own bytes.
        IOKitMessage replies[2];
        bool ok[2] = {false, false};
        std::thread other([&] { ok[1] = t->call(Text("from the other thread"), replies[1]); });
        ok[0] = t->call(Text("from this thread"), replies[0]);
        other.join();
        EXPECT_TRUE(ok[0]);
        EXPECT_TRUE(ok[1]);
        EXPECT_EQ(Text(replies[0]), "from this thread");
        EXPECT_EQ(Text(replies[1]), "from the other thread");

        SCOPED_TRACE("a port message while no call is pending");
        ASSERT_TRUE(t->call(Text("before the quiet"), reply));
        host.Push("while quiet");
        ASSERT_TRUE(log.WaitFor(2)) << "the port message pushed between calls did not arrive";
        EXPECT_EQ(log.Taken().back(), "while quiet");

        SCOPED_TRACE("a refusal in place of a reply");
        EXPECT_FALSE(t->call(Text("refused"), reply));
        EXPECT_FALSE(t->answers());
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
        while (gLost == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GT(gLost, 0) << "the handler did not hear that the host is lost";
        EXPECT_FALSE(t->call(Text("after the end"), reply)) << "a later call fails at once";
    }
    IOKitSetTransportLostHandler(nullptr, nullptr);
    IOKitPortDestroy(port);
}

// A call waiting for its reply reads the socket itself: what the host pushes meanwhile reaches its
// port from the waiting thread, while the call still waits, and the reply that comes later reaches
// the caller. Once no call is under way, the transport's own thread reads what the host pushes.
TEST_F(NoHost, AWaitingCallerReadsWhatComesMeanwhile)
{
    using Step = ScriptedHost::Step;
    PortLog log;
    const uint32_t port = IOKitPortCreate(&PortLog::Receive, &log);
    ASSERT_NE(port, 0u);
    {
        ScriptedHost host(fSocket, {Step::kHold, Step::kReply}, port);
        ASSERT_TRUE(host.Ready());
        std::shared_ptr<IOKitTransport> t = IOKitCreateSocketTransport(fSocket);
        ASSERT_NE(t, nullptr);
        IOKitMessage held;
        std::atomic<bool> answered{false}, ok{false};
        std::thread waiting(
            [&]
            {
                ok = t->call(Text("held"), held);
                answered = true;
            });
        const std::thread::id caller = waiting.get_id();
        testsupport::SpinUntil([&] { return host.Holding(); }, testsupport::kGuardMs,
                               "the host holding the request");
        host.Push("meanwhile");
        ASSERT_TRUE(log.WaitFor(1)) << "the port message pushed while a call waited did not arrive";
        EXPECT_EQ(log.DeliveredBy(0), caller) << "read by the waiting caller";
        EXPECT_FALSE(answered.load());
        ASSERT_TRUE(host.ReleaseHeld());
        testsupport::JoinWithin(waiting, testsupport::kGuardMs, "the released call");
        ASSERT_TRUE(ok.load());
        EXPECT_EQ(Text(held), "held");

        IOKitMessage reply;
        ASSERT_TRUE(t->call(Text("last"), reply));
        EXPECT_EQ(Text(reply), "last");
        host.Push("after the calls");
        ASSERT_TRUE(log.WaitFor(2)) << "the port message pushed after the calls did not arrive";
        EXPECT_EQ(log.Taken(), (std::vector<std::string>{"meanwhile", "after the calls"}));
        EXPECT_NE(log.DeliveredBy(1), caller);
        EXPECT_NE(log.DeliveredBy(1), std::this_thread::get_id()) << "read by the transport's own thread";
    }
    IOKitPortDestroy(port);
}

namespace
{
// Calls through the transport from its destructor: one made on a thread before that thread's first
// call ends after everything the thread made later, as a program's static objects do at exit.
struct CallAtThreadEnd
{
    std::shared_ptr<IOKitTransport> transport;
    bool* answered = nullptr;
    ~CallAtThreadEnd()
    {
        IOKitMessage reply;
        if (transport && transport->call(Text("at the end"), reply))
            *answered = Text(reply) == "at the end";
    }
};
} // namespace

// A call made while its thread ends, after the thread's other objects have gone, is read and
// answered as any other.
TEST_F(NoHost, ACallFromADestructorAtTheThreadsEndIsAnswered)
{
    PortLog log;
    const uint32_t port = IOKitPortCreate(&PortLog::Receive, &log);
    ASSERT_NE(port, 0u);
    {
        ScriptedHost host(fSocket, {}, port);
        ASSERT_TRUE(host.Ready());
        std::shared_ptr<IOKitTransport> t = IOKitCreateSocketTransport(fSocket);
        ASSERT_NE(t, nullptr);
        bool first = false, last = false;
        std::thread ending(
            [&]
            {
                thread_local CallAtThreadEnd atEnd;
                atEnd.transport = t;
                atEnd.answered = &last;
                IOKitMessage reply;
                first = t->call(Text("first"), reply) && Text(reply) == "first";
            });
        testsupport::JoinWithin(ending, testsupport::kGuardMs, "the thread whose end calls");
        EXPECT_TRUE(first);
        EXPECT_TRUE(last) << "the call at the thread's end was not answered";
    }
    IOKitPortDestroy(port);
}
