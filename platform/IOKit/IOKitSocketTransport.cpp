// The transport to the driver host: requests and replies as frames on its socket, with a thread
// that receives replies and the messages the host pushes to this program's ports.
#include <cerrno>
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
// The transport whose receiving thread this is (null on other threads, and once that transport
// has been destroyed from its own receiving thread).
thread_local const void* tReceivingFor = nullptr;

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
        }
        bool sent;
        {
            std::lock_guard<std::mutex> g(fSendLock);
            sent = IOKitSendFrame(fFD, kIOKitFrameRequest, tag, request);
        }
        std::unique_lock<std::mutex> g(fLock);
        if (!sent)
        {
            fWaiting.erase(tag);
            return false;
        }
        fCond.wait(g, [&] { return fWaiting[tag].done || fDead; });
        Pending& p = fWaiting[tag];
        const bool ok = p.done;
        if (ok)
            reply = std::move(p.reply);
        fWaiting.erase(tag);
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

    void receive()
    {
        tReceivingFor = this;
        for (;;)
        {
            uint16_t kind = 0;
            uint32_t tag = 0;
            IOKitMessage m;
            if (IOKitReceiveFrame(fFD, kind, tag, m) != IOKitFrameResult::kOK)
                break;
            if (kind == kIOKitFrameReply)
            {
                std::lock_guard<std::mutex> g(fLock);
                auto it = fWaiting.find(tag);
                if (it != fWaiting.end() && !it->second.done)
                {
                    it->second.reply = std::move(m);
                    it->second.done = true;
                    fCond.notify_all();
                }
            }
            else if (kind == kIOKitFramePortMessage && m.fds.empty())
            {
                IOKitDeliverPortMessage(tag, std::move(m.bytes));
                if (tReceivingFor != this)
                    return; // the receiver destroyed this transport
            }
            else if (kind == kIOKitFrameRefused)
                break;
            // Anything else is not for us: dropped (its descriptors close with it).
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
