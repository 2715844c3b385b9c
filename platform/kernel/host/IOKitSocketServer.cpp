#include "host/IOKitSocketServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "IOKitWire/IOKitSocket.h"
#include "clock/BlockingNotice.h"
#include "clock/MachineClock.h"
#include "iocore/IOKitServer.h"
#include "libkern/IOReturn.h"
#include "libkern/IOTypes.h"

namespace
{
// Requests served at once for one program (threads serving it).
const size_t kServersPerConnection = 4;
// Messages to a program's ports that wait for it to read; more are dropped, as a full port
// queue drops them.
const size_t kQueuedPortMessages = 4096;
// Room kept between requests for the bytes of the next one read.
const size_t kKeptRequestBytes = 64 * 1024;
// A program that takes no data for this long is treated as gone.
const int kSendLimitSeconds = 30;

void Log(const std::string& text)
{
    std::fprintf(stderr, "orvo-driverhost: %s\n", text.c_str());
}

bool IsMapRequest(const IOKitMessage& request)
{
    IOKitMessageReader r(request);
    uint32_t code = 0;
    return r.u32(code) && code == kIOKitReqMapMemory;
}

// The kernel end hands a read-only descriptor of sealed memory for a block the driver maps
// read-only; a reply that would carry a writable or unsealed one instead becomes an error, so that
// no program can make such a mapping writable (an unsealed file can be opened anew for writing).
void KeepReadOnlyMappingsReadOnly(IOKitMessage& reply)
{
    IOKitMessageReader r(reply);
    uint32_t code = 0, options = 0;
    if (!r.u32(code) || code != kIOReturnSuccess || !r.u32(options) || !(options & kIOMapReadOnly))
        return;
    if (reply.fds.size() == 1 && (fcntl(reply.fds[0], F_GETFL) & O_ACCMODE) == O_RDONLY &&
        (fcntl(reply.fds[0], F_GET_SEALS) & F_SEAL_FUTURE_WRITE))
        return;
    Log("a read-only block came with a writable or unsealed descriptor; refused");
    for (size_t i = 0; i < reply.fds.size(); ++i)
    {
        int fd = reply.takeFD(i);
        if (fd >= 0)
            ::close(fd);
    }
    reply.fds.clear();
    reply.bytes.clear();
    IOKitMessageWriter w(reply);
    w.u32(static_cast<uint32_t>(kIOReturnVMError));
}

struct Connection
{
    struct Out
    {
        uint16_t kind;
        uint32_t tag;
        IOKitMessage message;
        bool portMessage;
    };

    int fd = -1;
    bool fdOpen = true;
    IOKitSocketServer::Peer peer{};
    std::unique_ptr<IOKitServerSession> session;

    std::mutex lock;
    // One condition per kind of waiter, so that a hand-off wakes only the thread it is for.
    std::condition_variable writeCond; // the writer: a message queued, or the end
    std::condition_variable workCond;  // idle servers: the reading is free, or the end
    std::condition_variable endCond;   // the connection's own thread: the reading ended
    std::deque<Out> out;
    size_t queuedPortMessages = 0;
    bool droppedLogged = false;
    bool writerStop = false;
    bool writing = false; // a frame is on its way out (by the writer or a server)
    bool broken = false;  // a send failed: nothing more is sent
    // The serving threads take turns at reading: the one that reads serves what it read itself
    // (one wake-up per request) and reads on, unless the request has to wait in the kernel; then
    // the reading passes to an idle server (or a new one), so that a waiting request never holds
    // up the program's others.
    bool reading = false;   // a server has the reading
    bool readEnded = false; // end of file or a malformed frame: the connection ends
    size_t idleServers = 0;
    std::vector<std::thread> servers;
    bool closing = false;

    std::thread reader; // the connection's own thread: greets, starts the servers, ends it all
    std::thread writer;

    // With the lock held, writing set by the caller: sends one frame without the lock.
    void sendUnlocked(std::unique_lock<std::mutex>& g, const Out& o)
    {
        const bool skip = broken;
        g.unlock();
        bool failed = false;
        if (!skip && !IOKitSendFrame(fd, o.kind, o.tag, o.message))
        {
            // The program is gone or stuck: end the connection (the reader wakes up).
            failed = true;
            shutdown(fd, SHUT_RDWR);
        }
        g.lock();
        broken = broken || failed;
        writing = false;
        if (!out.empty() || writerStop)
            writeCond.notify_one();
    }

    void send(uint16_t kind, uint32_t tag, IOKitMessage&& m, bool portMessage = false)
    {
        std::lock_guard<std::mutex> g(lock);
        if (writerStop)
            return;
        if (portMessage)
        {
            if (queuedPortMessages >= kQueuedPortMessages)
            {
                if (!droppedLogged)
                    Log("process " + std::to_string(peer.processID) +
                        " does not read its messages; dropping");
                droppedLogged = true;
                return;
            }
            queuedPortMessages++;
        }
        out.push_back(Out{kind, tag, std::move(m), portMessage});
        if (!writing)
            writeCond.notify_one();
    }

    // A reply goes out from the server that made it when nothing waits to be sent before it (so
    // messages keep their order), without handing it to the writer; else it queues behind them.
    // Messages to ports always go through the writer: the kernel never waits for a program.
    void reply(uint32_t tag, IOKitMessage&& m)
    {
        std::unique_lock<std::mutex> g(lock);
        if (writerStop)
            return;
        if (writing || !out.empty())
        {
            out.push_back(Out{kIOKitFrameReply, tag, std::move(m), false});
            if (!writing)
                writeCond.notify_one();
            return;
        }
        writing = true;
        const Out o{kIOKitFrameReply, tag, std::move(m), false};
        sendUnlocked(g, o);
    }

    void refuse(IOReturn code, const std::string& why)
    {
        IOKitMessage m;
        IOKitMessageWriter w(m);
        w.u32(static_cast<uint32_t>(code));
        w.str(why);
        send(kIOKitFrameRefused, 0, std::move(m));
    }

    void writeLoop()
    {
        std::unique_lock<std::mutex> g(lock);
        for (;;)
        {
            writeCond.wait(g, [&] { return (!out.empty() && !writing) || (writerStop && !writing); });
            if (out.empty())
                return;
            Out o = std::move(out.front());
            out.pop_front();
            if (o.portMessage)
                queuedPortMessages--;
            writing = true;
            sendUnlocked(g, o);
        }
    }

    // Serves one request on this thread and sends its answer.
    void serve(uint32_t tag, const IOKitMessage& request)
    {
        IOKitMessage answer = session->handle(request);
        if (IsMapRequest(request))
            KeepReadOnlyMappingsReadOnly(answer);
        if (answer.bytes.size() > kIOKitMaxFrameMessage)
        {
            answer.bytes.clear();
            IOKitMessageWriter w(answer);
            w.u32(static_cast<uint32_t>(kIOReturnMessageTooLarge));
        }
        reply(tag, std::move(answer));
    }

    // A request served by the reading thread is about to wait in the kernel: another server
    // takes the reading over. Runs under the waiting primitive's lock, so it never waits itself.
    void passReading()
    {
        std::lock_guard<std::mutex> g(lock);
        reading = false;
        if (closing)
            return;
        if (idleServers > 0)
            workCond.notify_one();
        else if (servers.size() < kServersPerConnection)
            servers.emplace_back([this] { serverLoop(); });
        // Else the first server to finish its request reads on.
    }

    void serverLoop()
    {
        std::unique_lock<std::mutex> g(lock);
        for (;;)
        {
            idleServers++;
            // A request that waited in the kernel stand-in (for a lock, say) left this thread
            // counted as runnable by the clock; waiting here it is not.
            MachineClock::Blocked();
            workCond.wait(g, [&] { return !reading || closing; });
            idleServers--;
            if (closing)
                return;
            reading = true;
            g.unlock();
            const bool goesOn = readAndServe();
            g.lock();
            if (!goesOn)
            {
                readEnded = true;
                endCond.notify_all();
                return;
            }
        }
    }

    // First frame: the program's greeting. False when it is not one, or when none came within
    // the limit.
    bool greet(int limitMs)
    {
        pollfd p{fd, POLLIN, 0};
        int ready;
        do
            ready = poll(&p, 1, limitMs);
        while (ready < 0 && errno == EINTR);
        if (ready == 0)
        {
            const std::string why = "no greeting within " + std::to_string(limitMs) + " ms";
            Log("process " + std::to_string(peer.processID) + ": " + why + "; closing its connection");
            refuse(kIOReturnTimeout, why);
            return false;
        }
        uint16_t kind = 0;
        uint32_t tag = 0;
        IOKitMessage m;
        std::string why;
        IOKitFrameResult r = IOKitReceiveFrame(fd, kind, tag, m, &why);
        if (r == IOKitFrameResult::kClosed)
            return false;
        IOKitMessageReader rd(m);
        uint32_t version = 0;
        if (r != IOKitFrameResult::kOK || kind != kIOKitFrameHello || !rd.u32(version) ||
            version != kIOKitFrameVersion || !m.fds.empty())
        {
            refuse(kIOReturnBadMessageID,
                   r == IOKitFrameResult::kOK ? "expected a greeting of version 1" : why);
            return false;
        }
        IOKitMessage answer;
        IOKitMessageWriter w(answer);
        w.u32(kIOKitFrameVersion);
        w.u32(static_cast<uint32_t>(getpid()));
        send(kIOKitFrameHello, 0, std::move(answer));
        return true;
    }

    // With the reading: reads requests and serves them until one has to wait in the kernel (true:
    // the reading has passed on) or the connection ends (false).
    bool readAndServe()
    {
        // One message for every request this thread reads: its bytes keep their room.
        IOKitMessage m;
        std::string why;
        for (;;)
        {
            uint16_t kind = 0;
            uint32_t tag = 0;
            IOKitFrameResult r = IOKitReceiveFrame(fd, kind, tag, m, &why);
            if (r == IOKitFrameResult::kClosed)
                return false;
            if (r == IOKitFrameResult::kMalformed)
            {
                Log("process " + std::to_string(peer.processID) + ": " + why + "; closing its connection");
                refuse(kIOReturnBadMessageID, why);
                return false;
            }
            if (kind != kIOKitFrameRequest)
            {
                Log("process " + std::to_string(peer.processID) + ": unexpected frame kind " +
                    std::to_string(kind) + "; closing its connection");
                refuse(kIOReturnBadMessageID, "unexpected frame kind");
                return false;
            }
            if (!m.fds.empty())
            {
                // Programs send no descriptors: refuse the request (the descriptors close with m,
                // now).
                m = IOKitMessage();
                IOKitMessage refused;
                IOKitMessageWriter w(refused);
                w.u32(static_cast<uint32_t>(kIOReturnBadArgument));
                send(kIOKitFrameReply, tag, std::move(refused));
                continue;
            }
            BlockingNotice notice([this] { passReading(); });
            serve(tag, m);
            if (m.bytes.capacity() > kKeptRequestBytes)
                m = IOKitMessage(); // a large request's room is not kept for the small ones
            if (notice.Fired())
                return true;
        }
    }

    // The reader thread: serves the program, then ends everything it had.
    void run(int greetingMs)
    {
        writer = std::thread([this] { writeLoop(); });
        if (greet(greetingMs))
        {
            session = std::make_unique<IOKitServerSession>(
                peer.userID, peer.processID,
                [this](uint32_t port, IOKitMessage&& m)
                { send(kIOKitFramePortMessage, port, std::move(m), true); });
            std::unique_lock<std::mutex> g(lock);
            if (!closing)
                servers.emplace_back([this] { serverLoop(); });
            endCond.wait(g, [&] { return readEnded || closing; });
        }
        std::vector<std::thread> done;
        {
            std::lock_guard<std::mutex> g(lock);
            closing = true;
            done.swap(servers);
            workCond.notify_all();
        }
        for (std::thread& t : done)
            t.join();
        // As the program's death: its user clients hear clientDied, its handles go.
        session.reset();
        {
            std::lock_guard<std::mutex> g(lock);
            writerStop = true;
            writeCond.notify_all();
        }
        writer.join();
        std::lock_guard<std::mutex> g(lock);
        shutdown(fd, SHUT_RDWR);
        ::close(fd);
        fdOpen = false;
    }

    // From the server's stop: wakes every thread of this connection.
    void interrupt()
    {
        std::lock_guard<std::mutex> g(lock);
        if (fdOpen)
            shutdown(fd, SHUT_RDWR);
        closing = true;
        workCond.notify_all();
        endCond.notify_all();
    }
};
} // namespace

struct IOKitSocketServer::Impl
{
    std::string path;
    int listenFD = -1;
    int lockFD = -1;
    int wakeFD = -1;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
    std::thread acceptThread;

    mutable std::mutex lock;
    mutable std::condition_variable cond;
    std::list<std::shared_ptr<Connection>> connections; // in the order they came
    std::vector<std::shared_ptr<Connection>> finished;  // ended, their reader not joined yet
    bool stopping = false;
    IOKitSocketServer::Limits limits;                       // guarded by lock
    std::vector<uint32_t> usersTurnedAway;                  // at their limit, logged once; guarded by lock
    uint32_t servedUser = static_cast<uint32_t>(geteuid()); // guarded by lock
    std::vector<uint32_t> foreignUsersLogged;               // guarded by lock

    void wake()
    {
        uint64_t one = 1;
        ssize_t n = write(wakeFD, &one, sizeof one);
        (void)n;
    }

    void reap()
    {
        std::vector<std::shared_ptr<Connection>> done;
        {
            std::lock_guard<std::mutex> g(lock);
            done.swap(finished);
        }
        for (auto& c : done)
            c->reader.join();
    }

    void accepted(int fd)
    {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        {
            ::close(fd);
            return;
        }
        timeval tv{kSendLimitSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        const uint32_t user = static_cast<uint32_t>(cred.uid);
        std::lock_guard<std::mutex> g(lock);
        auto refuse = [fd](IOReturn code, const std::string& why)
        {
            IOKitMessage m;
            IOKitMessageWriter w(m);
            w.u32(static_cast<uint32_t>(code));
            w.str(why);
            // A fresh connection has room for this one frame: the send does not wait.
            timeval none{0, 1};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
            IOKitSendFrame(fd, kIOKitFrameRefused, 0, m);
            ::close(fd);
        };
        // The socket's mode keeps other users out; should it not (a changed mode, a shared
        // folder), their programs are refused here all the same. Root's are served.
        if (user != servedUser && user != 0)
        {
            const std::string why = "user " + std::to_string(user) + " is not the driver host's user (" +
                                    std::to_string(servedUser) + ")";
            if (std::find(foreignUsersLogged.begin(), foreignUsersLogged.end(), user) ==
                foreignUsersLogged.end())
            {
                Log("process " + std::to_string(cred.pid) + ": " + why + "; refused");
                foreignUsersLogged.push_back(user);
            }
            refuse(kIOReturnNotPrivileged, why);
            return;
        }
        size_t ofUser = 0;
        for (auto& other : connections)
            ofUser += other->peer.userID == user;
        auto logged = std::find(usersTurnedAway.begin(), usersTurnedAway.end(), user);
        if (ofUser >= limits.connectionsPerUser)
        {
            const std::string why = "too many connections of user " + std::to_string(user) + " (at most " +
                                    std::to_string(limits.connectionsPerUser) + ")";
            if (logged == usersTurnedAway.end())
            {
                Log(why + "; turning new ones away");
                usersTurnedAway.push_back(user);
            }
            refuse(kIOReturnNoResources, why);
            return;
        }
        if (logged != usersTurnedAway.end())
            usersTurnedAway.erase(logged);
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->peer = {user, static_cast<int32_t>(cred.pid)};
        connections.push_back(c);
        Connection* raw = c.get();
        const int greetingMs = limits.greetingMs;
        c->reader = std::thread(
            [this, raw, greetingMs]
            {
                raw->run(greetingMs);
                std::lock_guard<std::mutex> g(lock);
                for (auto it = connections.begin(); it != connections.end(); ++it)
                    if (it->get() == raw)
                    {
                        finished.push_back(*it);
                        connections.erase(it);
                        break;
                    }
                cond.notify_all();
                wake();
            });
        cond.notify_all();
    }

    void acceptLoop()
    {
        // While the process is out of descriptors, pending connections stay in the listen queue
        // and the socket stays readable: instead of trying again at once (and for ever), wait a
        // little, longer each time, or until a connection ends.
        bool exhausted = false;
        int backoffMs = 0;
        for (;;)
        {
            pollfd p[2] = {{wakeFD, POLLIN, 0}, {listenFD, POLLIN, 0}};
            if (poll(p, exhausted ? 1 : 2, exhausted ? backoffMs : -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                Log(std::string("poll failed: ") + std::strerror(errno));
                return;
            }
            if (p[0].revents)
            {
                uint64_t n;
                ssize_t got = read(wakeFD, &n, sizeof n);
                (void)got;
                reap();
                std::lock_guard<std::mutex> g(lock);
                if (stopping)
                    return;
            }
            if (!exhausted && !(p[1].revents & POLLIN))
                continue;
            int fd = accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
            {
                if (exhausted)
                    Log("descriptors free again; accepting connections");
                exhausted = false;
                backoffMs = 0;
                accepted(fd);
            }
            else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            {
                if (!exhausted)
                    Log(std::string("cannot accept connections: ") + std::strerror(errno) +
                        "; trying again while the connected programs are served");
                exhausted = true;
                backoffMs = std::min(backoffMs == 0 ? 10 : backoffMs * 2, 1000);
            }
            else if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
                Log(std::string("accept failed: ") + std::strerror(errno));
        }
    }
};

IOKitSocketServer::IOKitSocketServer() : fImpl(std::make_unique<Impl>()) {}

IOKitSocketServer::~IOKitSocketServer()
{
    stop();
}

bool IOKitSocketServer::start(const std::string& path, std::string* error)
{
    Impl& s = *fImpl;
    auto fail = [&](const std::string& why)
    {
        if (error)
            *error = why;
        for (int* fd : {&s.listenFD, &s.lockFD, &s.wakeFD})
            if (*fd >= 0)
            {
                ::close(*fd);
                *fd = -1;
            }
        return false;
    };
    if (s.listenFD >= 0)
        return fail("already listening");
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return fail("socket path is empty or too long: " + path);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());

    // One host per socket: the lock is held as long as the host runs.
    const std::string lockPath = path + ".lock";
    s.lockFD = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (s.lockFD < 0)
        return fail("cannot open " + lockPath + ": " + std::strerror(errno));
    if (flock(s.lockFD, LOCK_EX | LOCK_NB) != 0)
        return fail("another driver host is running on " + path);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0)
    {
        if (!S_ISSOCK(st.st_mode))
            return fail(path + " exists and is not a socket");
        // A host that does not take the lock still counts when it answers.
        if (HostAnswers(path))
            return fail("another driver host answers on " + path);
        unlink(path.c_str()); // left by a host that ended without cleaning up
    }
    // Not blocking: the accept loop may try when nothing is pending.
    s.listenFD = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.listenFD < 0)
        return fail(std::string("socket: ") + std::strerror(errno));
    if (bind(s.listenFD, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("cannot bind " + path + ": " + std::strerror(errno));
    chmod(path.c_str(), 0600); // this user's programs only
    if (lstat(path.c_str(), &st) == 0)
    {
        s.socketDevice = st.st_dev;
        s.socketInode = st.st_ino;
    }
    if (listen(s.listenFD, 64) != 0)
    {
        unlink(path.c_str());
        return fail(std::string("listen: ") + std::strerror(errno));
    }
    s.wakeFD = eventfd(0, EFD_CLOEXEC);
    if (s.wakeFD < 0)
    {
        unlink(path.c_str());
        return fail(std::string("eventfd: ") + std::strerror(errno));
    }
    s.path = path;
    s.stopping = false;
    s.acceptThread = std::thread([&s] { s.acceptLoop(); });
    return true;
}

void IOKitSocketServer::stop()
{
    Impl& s = *fImpl;
    if (s.listenFD < 0)
        return;
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.stopping = true;
    }
    s.wake();
    s.acceptThread.join();
    // No new connections now: end the ones there are, as if their programs had gone.
    std::list<std::shared_ptr<Connection>> live;
    {
        std::lock_guard<std::mutex> g(s.lock);
        live = s.connections;
    }
    for (auto& c : live)
        c->interrupt();
    {
        std::unique_lock<std::mutex> g(s.lock);
        s.cond.wait(g, [&] { return s.connections.empty(); });
    }
    s.reap();
    // Remove the socket file only when it is still ours.
    struct stat st;
    if (lstat(s.path.c_str(), &st) == 0 && st.st_dev == s.socketDevice && st.st_ino == s.socketInode)
        unlink(s.path.c_str());
    ::close(s.listenFD);
    ::close(s.wakeFD);
    ::close(s.lockFD);
    s.listenFD = s.wakeFD = s.lockFD = -1;
}

void IOKitSocketServer::setLimits(const Limits& limits)
{
    std::lock_guard<std::mutex> g(fImpl->lock);
    fImpl->limits = limits;
}

void IOKitSocketServer::setServedUser(uint32_t userID)
{
    std::lock_guard<std::mutex> g(fImpl->lock);
    fImpl->servedUser = userID;
}

bool IOKitSocketServer::HostAnswers(const std::string& path)
{
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool answers = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0)
        ::close(probe);
    return answers;
}

std::vector<IOKitSocketServer::Peer> IOKitSocketServer::peers() const
{
    std::lock_guard<std::mutex> g(fImpl->lock);
    std::vector<Peer> out;
    for (auto& c : fImpl->connections)
        out.push_back(c->peer);
    return out;
}

bool IOKitSocketServer::waitForConnectionCount(std::size_t count, int limitMs) const
{
    std::unique_lock<std::mutex> g(fImpl->lock);
    return fImpl->cond.wait_for(g, std::chrono::milliseconds(limitMs),
                                [&] { return fImpl->connections.size() == count; });
}
