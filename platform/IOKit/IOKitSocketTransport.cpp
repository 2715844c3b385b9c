// The transport to the driver host: requests and replies as frames on its socket; each caller reads
// its own reply, and a thread of the transport reads the messages the host pushes to this program's
// ports while no call does.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "IOKitWire/IOKitSocket.h"
#include "IOKit/IOKitTransport.h"

namespace
{
// A program's calls receive their own replies: the thread that waits for a reply reads the socket
// itself (one caller at a time; the others wait for it to hand on what it read), so that a reply
// wakes only the thread that waits for it. Messages to the program's ports come on the same socket
// in between; the transport's own thread reads them while no call has been made for a while, and
// stays away from the socket while calls come (else it would take the replies and wake their
// callers itself): a caller then delivers what it reads before its reply, in order.
class SocketTransport : public IOKitTransport
{
public:
    explicit SocketTransport(int fd) : fFD(fd)
    {
        fReader = std::thread([this] { receiveIdle(); });
    }

    ~SocketTransport() override
    {
        {
            std::lock_guard<std::mutex> g(fLock);
            fStopping = true;
            fReaderCond.notify_all();
        }
        // Wakes a thread blocked on the socket (never close a descriptor under a thread blocked on it).
        shutdown(fFD, SHUT_RDWR);
        if (fReader.get_id() == std::this_thread::get_id())
            fReader.detach(); // dropped by a port receiver: the thread ends on its own
        else
            fReader.join();
        ::close(fFD);
    }

    bool call(const IOKitMessage& request, IOKitMessage& reply) override
    {
        uint32_t tag;
        {
            std::lock_guard<std::mutex> g(fLock);
            if (fDead)
                return false;
            tag = fNextTag++;
            if (tag == 0)
                tag = fNextTag++;
            fWaiting[tag] = Pending{};
            fCalls++;
        }
        bool sent;
        {
            std::lock_guard<std::mutex> g(fSendLock);
            sent = IOKitSendFrame(fFD, kIOKitFrameRequest, tag, request);
        }
        std::unique_lock<std::mutex> g(fLock);
        bool ok = false;
        if (sent)
        {
            for (;;)
            {
                const Pending& p = fWaiting[tag];
                if (p.done || fDead)
                    break;
                if (fReceiving)
                {
                    fCond.wait(g); // another thread reads: it hands on what it read
                    continue;
                }
                receiveOne(g);
            }
            Pending& p = fWaiting[tag];
            ok = p.done;
            if (ok)
                reply = std::move(p.reply);
        }
        fWaiting.erase(tag);
        fCalls--;
        fLastCallEnd = Clock::now();
        return ok;
    }

private:
    using Clock = std::chrono::steady_clock;
    // How long after the last call the transport's own thread takes up reading again. Longer than
    // the sound system's cycles, so that a program's I/O thread, calling once per cycle, keeps it
    // away; messages to ports wait at most this long when no call reads them.
    static constexpr std::chrono::milliseconds kIdleBeforeReading{50};

    struct Pending
    {
        bool done = false;
        IOKitMessage reply;
    };

    // With the lock held and nobody else reading: reads one frame without the lock and hands it on
    // (a reply to its caller, a port message to its receiver); every waiting caller looks again.
    void receiveOne(std::unique_lock<std::mutex>& g)
    {
        fReceiving = true;
        g.unlock();
        uint16_t kind = 0;
        uint32_t tag = 0;
        IOKitMessage m;
        bool ended = IOKitReceiveFrame(fFD, kind, tag, m) != IOKitFrameResult::kOK;
        if (!ended && kind == kIOKitFramePortMessage && m.fds.empty())
            IOKitDeliverPortMessage(tag, std::move(m.bytes));
        else if (!ended && kind == kIOKitFrameRefused)
            ended = true;
        g.lock();
        fReceiving = false;
        if (!ended && kind == kIOKitFrameReply)
        {
            auto it = fWaiting.find(tag);
            if (it != fWaiting.end() && !it->second.done)
            {
                it->second.reply = std::move(m);
                it->second.done = true;
            }
        }
        // Anything else is not for us: dropped (its descriptors close with it).
        if (ended)
        {
            fDead = true;
            fReaderCond.notify_all();
        }
        fCond.notify_all();
    }

    // The transport's own thread: reads while no call has come for a while (messages to ports).
    void receiveIdle()
    {
        std::unique_lock<std::mutex> g(fLock);
        while (!fDead && !fStopping)
        {
            const Clock::time_point now = Clock::now();
            const Clock::time_point resume = fLastCallEnd + kIdleBeforeReading;
            if (fReceiving || fCalls > 0 || now < resume)
            {
                fReaderCond.wait_until(g, fReceiving || fCalls > 0 ? now + kIdleBeforeReading : resume);
                continue;
            }
            receiveOne(g);
        }
        fDead = true;
        fCond.notify_all();
    }

    int fFD;
    std::mutex fSendLock;
    std::mutex fLock;
    std::condition_variable fCond;       // callers: a frame was read, or the connection ended
    std::condition_variable fReaderCond; // the transport's thread: the end
    std::map<uint32_t, Pending> fWaiting;
    uint32_t fNextTag = 1;
    size_t fCalls = 0; // calls waiting for their replies
    Clock::time_point fLastCallEnd{};
    bool fReceiving = false; // a thread reads the socket
    bool fDead = false;
    bool fStopping = false;
    std::thread fReader;
};

void SetTimeout(int fd, int seconds)
{
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
} // namespace

std::shared_ptr<IOKitTransport> IOKitCreateSocketTransport(const std::string& path, std::string* error)
{
    auto reason = [&](const std::string& why)
    {
        if (error)
            *error = why;
    };
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path)
    {
        reason("the socket path is empty or too long");
        return nullptr;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        reason(std::string("no socket: ") + std::strerror(errno));
        return nullptr;
    }
    auto fail = [&](const std::string& why)
    {
        reason(why);
        ::close(fd);
        return nullptr;
    };
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        const int e = errno;
        if (e == ENOENT)
            return fail("no driver host is running (there is no socket)");
        if (e == ECONNREFUSED)
            return fail("no driver host is running (nothing listens on the socket)");
        return fail(std::string("cannot connect: ") + std::strerror(e));
    }
    // Only a host run by this user (or the system) is trusted with this program's requests.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != getuid() && cred.uid != 0))
        return fail("the program listening there is not run by this user");
    // The greeting, with a limit so that a socket nobody serves does not hang the program.
    SetTimeout(fd, 10);
    IOKitMessage hello;
    IOKitMessageWriter w(hello);
    w.u32(kIOKitFrameVersion);
    w.u32(static_cast<uint32_t>(getpid()));
    // A host that turns the connection away sends why and closes at once, perhaps before the
    // greeting arrives: the reset is reported first, the reason can still be read after it.
    const bool sent = IOKitSendFrame(fd, kIOKitFrameHello, 0, hello);
    uint16_t kind = 0;
    uint32_t tag = 0;
    IOKitMessage answer;
    IOKitFrameResult got = IOKitReceiveFrame(fd, kind, tag, answer);
    if (got != IOKitFrameResult::kOK)
        got = IOKitReceiveFrame(fd, kind, tag, answer);
    if (got != IOKitFrameResult::kOK || (!sent && kind != kIOKitFrameRefused))
        return fail(sent ? "no greeting came back" : "the greeting could not be sent");
    if (kind == kIOKitFrameRefused)
    {
        // Turned away (too many connections, say): the program is told why.
        IOKitMessageReader why(answer);
        uint32_t code = 0;
        std::string text;
        if (!why.u32(code) || !why.str(text, 1024))
            text = "no reason given";
        // Callers that do not take the reason still get it said.
        if (!error)
            std::fprintf(stderr, "the driver host refused the connection: %s\n", text.c_str());
        return fail("the driver host refused the connection: " + text);
    }
    if (kind != kIOKitFrameHello)
        return fail("the answer was not a greeting");
    IOKitMessageReader r(answer);
    uint32_t version = 0;
    if (!r.u32(version) || version != kIOKitFrameVersion)
        return fail("the driver host speaks another version");
    SetTimeout(fd, 0);
    return std::make_shared<SocketTransport>(fd);
}
