// The transport to the driver host: requests and replies as frames on its socket, with a thread
// that receives the messages the host pushes to this program's ports (and replies while nobody
// waiting for one reads).
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "IOKitWire/IOKitSocket.h"
#include "IOKit/IOKitTransport.h"

namespace
{
// The transport whose receiving thread this is (null on other threads, and once that transport
// has been destroyed from its own receiving thread).
thread_local const void* tReceivingFor = nullptr;

// How long the receiving thread leaves the socket to the callers after the last call: a program
// that calls on every tick of a timer keeps reading its own replies, and its receiving thread
// wakes about once per pause, not once per reply.
constexpr auto kSocketCallerReadsFor = std::chrono::milliseconds(100);

// True when a frame (or the end of the connection) waits on the socket.
bool SocketHasInput(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

// One reader at a time: whoever holds the reading reads whole frames and hands each on. A caller
// waiting for its reply reads itself when nobody else is reading, so that its reply costs one
// wake-up (its own) rather than two (the receiving thread's, then the caller's); the receiving
// thread reads what comes while nobody calls (messages the host pushes to this program's ports).
class SocketTransport : public IOKitTransport
{
public:
    explicit SocketTransport(int fd) : fFD(fd)
    {
        // The receiving thread is never joined: a transport whose host went may stay in use until
        // the program ends, and its thread has ended long before. Destruction waits for it instead.
        std::thread([this] { receive(); }).detach();
    }

    ~SocketTransport() override
    {
        // Wakes the receiving thread (never close a descriptor under a thread blocked on it).
        shutdown(fFD, SHUT_RDWR);
        if (tReceivingFor == this)
            tReceivingFor = nullptr; // dropped by a port receiver: the thread ends without us
        else
        {
            std::unique_lock<std::mutex> g(fLock);
            fCond.wait(g, [&] { return fReceiverDone; });
        }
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
            ++fCalling;
        }
        bool sent;
        {
            std::lock_guard<std::mutex> g(fSendLock);
            sent = IOKitSendFrame(fFD, kIOKitFrameRequest, tag, request);
        }
        std::unique_lock<std::mutex> g(fLock);
        bool ok = false;
        while (sent)
        {
            Pending& p = fWaiting[tag];
            if (p.done)
            {
                reply = std::move(p.reply);
                ok = true;
                break;
            }
            if (fDead)
                break;
            if (fReading)
            {
                fCond.wait(g);
                continue;
            }
            fReading = true;
            g.unlock();
            const bool alive = readUntilAnswered(tag);
            g.lock();
            fReading = false;
            if (!alive)
            {
                fDead = true;
                // The receiving thread sees the socket end and tells the handler.
                shutdown(fFD, SHUT_RDWR);
            }
            fCond.notify_all();
        }
        fWaiting.erase(tag);
        --fCalling;
        fLastCall = std::chrono::steady_clock::now();
        return ok;
    }

    bool answers() const override
    {
        std::lock_guard<std::mutex> g(fLock);
        return !fDead;
    }

private:
    struct Pending
    {
        bool done = false;
        IOKitMessage reply;
    };

    enum class Handed
    {
        kOn,   // read and handed on
        kEnd,  // the connection is over (closed, malformed or refused)
        kGone, // a port receiver destroyed this transport (receiving thread only)
    };

    // Reads one whole frame and hands it on: a reply to its caller, a port message to its port.
    // *answered is set when the reply was the one with tag mine.
    Handed readOne(uint32_t mine, bool* answered)
    {
        uint16_t kind = 0;
        uint32_t tag = 0;
        IOKitMessage m;
        if (IOKitReceiveFrame(fFD, kind, tag, m) != IOKitFrameResult::kOK)
            return Handed::kEnd;
        if (kind == kIOKitFrameReply)
        {
            std::lock_guard<std::mutex> g(fLock);
            auto it = fWaiting.find(tag);
            if (it != fWaiting.end() && !it->second.done)
            {
                it->second.reply = std::move(m);
                it->second.done = true;
                if (mine != 0 && tag == mine)
                    *answered = true;
                else
                    fCond.notify_all();
            }
        }
        else if (kind == kIOKitFramePortMessage && m.fds.empty())
        {
            // Delivered by whoever reads, in the order the host sent them, before the replies
            // that follow them.
            const bool receiving = tReceivingFor == this;
            IOKitDeliverPortMessage(tag, std::move(m.bytes));
            if (receiving && tReceivingFor != this)
                return Handed::kGone;
        }
        else if (kind == kIOKitFrameRefused)
            return Handed::kEnd;
        // Anything else is not for us: dropped (its descriptors close with it).
        return Handed::kOn;
    }

    // A caller's reading: frames until its own reply has come. False when the connection ended.
    bool readUntilAnswered(uint32_t mine)
    {
        bool answered = false;
        while (!answered)
            if (readOne(mine, &answered) != Handed::kOn)
                return false;
        return true;
    }

    void receive()
    {
        tReceivingFor = this;
        for (;;)
        {
            int waitMs = -1;
            {
                std::lock_guard<std::mutex> g(fLock);
                if (fDead)
                    break;
                // Left to the callers while they call: they read their replies themselves.
                const auto since = std::chrono::steady_clock::now() - fLastCall;
                if (fCalling > 0)
                    waitMs = int(kSocketCallerReadsFor.count());
                else if (since < kSocketCallerReadsFor)
                    waitMs = 1 + int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         kSocketCallerReadsFor - since)
                                         .count());
            }
            // While the callers read, only the end of the connection wakes this thread.
            pollfd p{fFD, short(waitMs < 0 ? POLLIN : 0), 0};
            const int r = ::poll(&p, 1, waitMs);
            if (r < 0 && errno != EINTR)
                break;
            if (r <= 0)
                continue;
            {
                std::unique_lock<std::mutex> g(fLock);
                if (fDead)
                    break;
                if (fReading || fCalling > 0)
                {
                    // The callers read; after the end of the connection, wait until one has seen it.
                    if ((p.revents & (POLLHUP | POLLERR)) != 0)
                        fCond.wait(g, [&] { return fDead || (!fReading && fCalling == 0); });
                    continue;
                }
                fReading = true;
            }
            Handed h = Handed::kOn;
            while (h == Handed::kOn && SocketHasInput(fFD))
                h = readOne(0, nullptr);
            if (h == Handed::kGone)
                return; // the receiver destroyed this transport
            std::lock_guard<std::mutex> g(fLock);
            fReading = false;
            if (h == Handed::kEnd)
                fDead = true;
            fCond.notify_all();
            if (fDead)
                break;
        }
        {
            std::lock_guard<std::mutex> g(fLock);
            fDead = true;
            fCond.notify_all();
        }
        IOKitNotifyTransportLost();
        if (tReceivingFor != this)
            return; // the handler destroyed this transport
        tReceivingFor = nullptr;
        // The last touch of this object: its destructor may go on once the lock is released.
        std::lock_guard<std::mutex> g(fLock);
        fReceiverDone = true;
        fCond.notify_all();
    }

    int fFD;
    std::mutex fSendLock;
    mutable std::mutex fLock;
    std::condition_variable fCond;
    std::map<uint32_t, Pending> fWaiting;
    uint32_t fNextTag = 1;
    int fCalling = 0;                                  // calls under way
    std::chrono::steady_clock::time_point fLastCall{}; // when the last one ended
    bool fReading = false;                             // someone reads the socket
    bool fDead = false;
    bool fReceiverDone = false; // the receiving thread touches this object no more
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
