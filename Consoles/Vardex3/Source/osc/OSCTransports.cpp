/*
 * Carries OSC packets between clients and the network manager over UDP and TCP, and announces the
 * listening ports through DNS-SD. Each transport runs a listener thread that polls its socket, a
 * wake pipe and the registration socket together. UDP hands datagrams to a single handler, while
 * TCP gives each accepted connection its own reader thread and handler and splits the stream into
 * length-prefixed frames. A TCP connection that ends marks itself and wakes the accept thread,
 * which joins the reader, frees the connection and leaves the handler for the run loop. The
 * connection list and the retired handlers share one mutex. On shutdown a thread is joined before
 * the descriptor it uses is closed.
 */
#include "osc/OSCTransports.h"

#include "osc/OSCNetworkManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
// Keeps a poll, receive or accept that fails again and again from spinning the thread.
constexpr auto kPauseAfterError = std::chrono::milliseconds(10);
constexpr auto kPauseWhileLocked = std::chrono::milliseconds(1);

// An IPv4 socket of `type` bound to the address and port; -1 when any step fails, with the reason in
// words (naming `what`) in `failure`. The bound port goes to `boundPort`.
int OpenBound(int type, int port, unsigned long bindAddress, unsigned short& boundPort, bool noDelay,
              char const* what, std::string& failure)
{
    // Cleared first, so a failure at any later step leaves 0 rather than a stale port.
    boundPort = 0;
    auto fail = [&](char const* step, int fd)
    {
        failure = std::string(what) + ": cannot " + step + " port " + std::to_string(port) + ": " +
                  std::strerror(errno);
        // Closed only after the message is built, because close may overwrite errno.
        if (fd >= 0)
            close(fd);
        return -1;
    };
    // Checked before the cast to 16 bits below: 65536 would turn into 0 and bind to an arbitrary
    // port. Port 0 itself is allowed and lets the system choose.
    if (port < 0 || port > 65535)
    {
        failure = std::string(what) + ": port " + std::to_string(port) + " is out of range";
        return -1;
    }
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("open a socket for", fd);
    // Failure here is only logged, since the socket still works without the option, just with
    // possible delays for small packets.
    if (noDelay)
    {
        int one = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0)
            std::fputs("OSC Control Surface: setsockopt (TCP_NODELAY) failed\n", stderr);
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(static_cast<uint32_t>(bindAddress));
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return fail("bind", fd);
    // Reads the address back because a requested port of 0 is replaced by a real one at bind, and
    // that real port is what gets announced.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail("read back", fd);
    // `type` may carry flags such as SOCK_NONBLOCK, so the stream bit is tested instead of
    // comparing for equality. A datagram socket has nothing to listen for.
    if ((type & SOCK_STREAM) != 0 && listen(fd, 5) != 0)
        return fail("listen on", fd);
    boundPort = ntohs(address.sin_port);
    return fd;
}

IpEndpointName EndpointOf(sockaddr_in const& address)
{
    return IpEndpointName(ntohl(address.sin_addr.s_addr), ntohs(address.sin_port));
}

// Wakes a listener thread (stop flag, wake pipe, socket shut down), waits for it to end and only
// then closes its socket.
void StopListener(std::atomic<bool>& stop, WakePipe& wake, std::atomic<int>& socket, std::thread& thread)
{
    stop = true;
    wake.Wake();
    int fd = socket.load();
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
    if (thread.joinable())
        thread.join();
    // Closing before the join would free the descriptor number while the thread may still poll it,
    // and another open could be given the same number.
    if (fd >= 0)
        close(fd);
    socket = -1;
}

// Offers the packet until the handler takes it or `stopped` says to give up.
template <class Stopped>
void Deliver(OSC_NetClientHandler& handler, char const* data, int size, IpEndpointName const& from,
             Stopped stopped)
{
    // The handler is tried before `stopped` is asked, so a packet is offered at least once even
    // during shutdown. The calling thread waits here and reads nothing further, which keeps
    // packets in order and lets `data` point into its receive buffer.
    while (!handler.ReceiveMessage(data, size, from) && !stopped())
        std::this_thread::sleep_for(kPauseWhileLocked);
}
} // namespace

// ---- WakePipe

WakePipe::WakePipe()
{
    int fds[2];
    // Both ends are non-blocking: Wake must not stall on a full pipe, and Drain relies on read
    // failing once the pipe is empty. If the call fails, the descriptors are left as they were.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        fRead = fds[0];
        fWrite = fds[1];
    }
}

WakePipe::~WakePipe()
{
    if (fRead >= 0)
        close(fRead);
    if (fWrite >= 0)
        close(fWrite);
}

// A full pipe makes the write fail, which does no harm because the reader already has bytes
// waiting. Only an interrupted write is repeated.
void WakePipe::Wake()
{
    char byte = 1;
    ssize_t n;
    do
        n = write(fWrite, &byte, 1);
    while (n < 0 && errno == EINTR);
}

// Empties the pipe, so several wakes before one drain count as a single one. Callers must drain
// before looking at the state the wake announces; a wake that comes later then leaves a byte for
// the next poll.
void WakePipe::Drain()
{
    char bytes[64];
    while (read(fRead, bytes, sizeof(bytes)) > 0)
    {
    }
}

// ---- OSCRegisteredService

OSCRegisteredService::~OSCRegisteredService()
{
    Withdraw();
}

// True means only that the request was accepted or a registration already exists; the outcome
// arrives later through DNSSocketReply. Both failure paths go through Failed, which schedules the
// next attempt.
bool OSCRegisteredService::Publish(char const* name, char const* type, unsigned short port)
{
    if (fRef != nullptr)
        return true;
    ++fPublishAttempts;
    fReplyFailed = false;
    DNSServiceRef ref = nullptr;
    // The port is passed in network byte order, as DNS-SD expects. `this` comes back as the
    // reply's context, so the object must outlive the registration; the destructor withdraws it.
    DNSServiceErrorType error = DNSServiceRegister(&ref, 0, 0, name, type, nullptr, nullptr, htons(port), 0,
                                                   nullptr, &OSCRegisteredService::DNSSocketReply, this);
    if (error != kDNSServiceErr_NoError || ref == nullptr)
    {
        Failed();
        return false;
    }
    fRef = ref;
    int fd = DNSServiceRefSockFD(ref);
    if (fd < 0)
    {
        Failed();
        return false;
    }
    fRegistrationSocket = fd;
    return true;
}

// The descriptor belongs to the DNS-SD reference and goes away with it, so it is forgotten before
// the reference is released. Calling this with nothing registered is harmless.
void OSCRegisteredService::Withdraw()
{
    fRegistrationSocket = -1;
    if (fRef != nullptr)
    {
        DNSServiceRefDeallocate(fRef);
        fRef = nullptr;
    }
}

// Drops the registration and backs off: the current pause is used for this retry and then doubled
// up to kLongestRetryPause. With a first pause of p, failures in a row wait p, 2p, 4p and so on.
// Only a good reply, not a mere accepted request, resets the pause.
void OSCRegisteredService::Failed()
{
    Withdraw();
    fNextAttempt = std::chrono::steady_clock::now() + fPause;
    fPause = std::min(fPause * 2, kLongestRetryPause);
}

void OSCRegisteredService::DNSSocketReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error,
                                          char const*, char const*, char const*, void* context)
{
    if (context != nullptr)
        static_cast<OSCRegisteredService*>(context)->GetReply(error);
}

void OSCRegisteredService::GetReply(DNSServiceErrorType error)
{
    // The registration is released after the reply processing returns, not inside it.
    if (error != kDNSServiceErr_NoError)
        fReplyFailed = true;
    else
        fPause = kFirstRetryPause;
}

// Does one round of waiting for a listener thread and also keeps the service announced, publishing
// when a retry is due. Registration replies are handled here, on the calling thread, and are not
// reported to the caller. A wake outranks everything else; whatever else was ready stays pending
// for the next call.
OSCRegisteredService::eActivity OSCRegisteredService::Wait(int dataSocket, int wakeFd, char const* name,
                                                           char const* type, unsigned short port)
{
    auto now = std::chrono::steady_clock::now();
    if (fRef == nullptr && now >= fNextAttempt)
        Publish(name, type, port);
    // The third slot is polled only while a registration socket exists; `count` stays at 2
    // otherwise.
    pollfd fds[3] = {{dataSocket, POLLIN, 0}, {wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
    int count = 2;
    int timeout = -1;
    // With a registration, the wait has no time limit. Without one, it ends when the next attempt
    // is due. Rounding up matters: 0.4 ms left becomes 1 ms, where truncation would give 0 and
    // poll in a tight loop until the time came.
    if (int registration = fRegistrationSocket.load(); registration >= 0)
        fds[count++].fd = registration;
    else
        timeout = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(fNextAttempt - std::chrono::steady_clock::now())
                .count());
    // A retry time already past gives a negative number, which poll would take as waiting forever.
    if (fRef == nullptr)
        timeout = std::max(timeout, 0);
    int ready = poll(fds, count, timeout);
    if (ready < 0)
    {
        if (errno != EINTR)
            std::this_thread::sleep_for(kPauseAfterError);
        return kNothing;
    }
    if (fds[1].revents != 0)
        return kWake;
    if (count == 3 && fds[2].revents != 0)
    {
        // Processing the result runs DNSSocketReply before it returns, so fReplyFailed already
        // reflects the reply just read.
        if (DNSServiceProcessResult(fRef) != kDNSServiceErr_NoError || fReplyFailed)
            Failed();
    }
    if (fds[0].revents != 0)
        return kData;
    return kNothing;
}

// ---- OSC_CS_UDP

OSC_CS_UDP::OSC_CS_UDP(OSC_NetworkManager* manager, int port, char const* serviceName,
                       unsigned long bindAddress)
    : fManager(manager), fHandler(std::make_unique<OSC_NetClientHandler>(manager, this)),
      fName(serviceName != nullptr ? serviceName : "")
{
    fSocket = OpenBound(SOCK_DGRAM, port, bindAddress, fPort, false, "OSC over UDP", fFailure);
    if (fSocket.load() < 0)
        return; // inactive: no thread, no announcement
    // The buffer gets its size before the thread starts, because Listen passes that size to
    // recvfrom.
    fBuffer.resize(kReceiveBufferSize);
    fListener = std::thread([this] { Listen(); });
}

OSC_CS_UDP::~OSC_CS_UDP()
{
    // Runs before the members are destroyed, so the listener can no longer touch the buffer, the
    // handler or the service when they go.
    StopListener(fStop, fWake, fSocket, fListener);
}

void OSC_CS_UDP::Listen()
{
    int fd = fSocket.load();
    while (!fStop.load())
    {
        OSCRegisteredService::eActivity activity =
            fService.Wait(fd, fWake.ReadEnd(), fName.c_str(), "_osc._udp", fPort);
        if (activity == OSCRegisteredService::kWake)
            fWake.Drain();
        // The stop flag is checked again after the wait, since the shutdown of the socket can
        // itself make it look readable.
        if (activity != OSCRegisteredService::kData || fStop.load())
            continue;
        sockaddr_in from = {};
        socklen_t length = sizeof(from);
        // Readiness from poll does not guarantee a datagram, as the kernel may discard one with a
        // bad checksum. A blocking receive would then leave the thread deaf to the wake pipe.
        ssize_t n = recvfrom(fd, fBuffer.data(), fBuffer.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0)
        {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            {
                // One failed receive (a pending ICMP error, say) does not end reception.
                ++fReceiveErrors;
                std::this_thread::sleep_for(kPauseAfterError);
            }
            continue;
        }
        // An empty datagram is legal in UDP and does not mean the peer has closed.
        if (n == 0)
            continue;
        Deliver(*fHandler, fBuffer.data(), static_cast<int>(n), EndpointOf(from),
                [this] { return fStop.load(); });
    }
}

// Uses the listening socket, so packets leave from the same port that clients send to. Delivery is
// best effort: errors other than an interruption are dropped, and nothing is sent once stopping
// has begun.
void OSC_CS_UDP::Send(IpEndpointName const& to, char const* data, unsigned int length)
{
    int fd = fSocket.load();
    if (fd < 0 || fStop.load())
        return;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(static_cast<uint32_t>(to.address));
    address.sin_port = htons(static_cast<uint16_t>(to.port));
    ssize_t n;
    do
        n = sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    while (n < 0 && errno == EINTR);
}

bool OSC_CS_UDP::SendBuffer(IpEndpointName const& to, char const* data, unsigned int length)
{
    return fHandler->SendBuffer(to, data, length);
}

// ---- OSC_CS_TCP::Connection

OSC_CS_TCP::Connection::Connection(OSC_CS_TCP* owner, int socket, IpEndpointName const& peer)
    : fOwner(owner), fSocket(socket), fPeer(peer),
      fHandler(std::make_unique<OSC_NetClientHandler>(owner->fManager, this)), fBuffer(kInitialCapacity),
      fLastReceived(std::chrono::steady_clock::now().time_since_epoch().count())
{
    // Started last, when the members Listen relies on are initialised. fLastReceived begins at the
    // current time, so a new connection that has sent nothing does not count as the longest idle.
    fReader = std::thread([this] { Listen(); });
}

OSC_CS_TCP::Connection::~Connection()
{
    Stop();
    // Stop has joined the reader, so no read can be using the descriptor when it is closed.
    if (int fd = fSocket.exchange(-1); fd >= 0)
        close(fd);
}

// May be called repeatedly, as the joinable check skips a finished join. It must not run on the
// reader thread, which cannot join itself; that thread calls Terminate instead.
void OSC_CS_TCP::Connection::Stop()
{
    Terminate();
    if (fReader.joinable())
        fReader.join();
}

// Only marks and shuts down; the descriptor stays open because the reader may still be using it.
// The shutdown makes a blocked poll, recv or send return, and the flag, set first, tells those
// loops to leave.
void OSC_CS_TCP::Connection::Terminate()
{
    fEnded = true;
    if (int fd = fSocket.load(); fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

void OSC_CS_TCP::Connection::Report(char const* why)
{
    char peer[IpEndpointName::ADDRESS_AND_PORT_STRING_LENGTH] = {};
    fPeer.AddressAndPortAsString(peer);
    fOwner->fManager->GetReportLimiter().Report("OSC over TCP: closed the connection from %s: %s", peer, why);
}

// Reads exactly `length` bytes or says why it could not. The deadline is shared by the calls for
// one frame: if it is empty, the first bytes received set it, and later bytes do not extend it. If
// two header bytes arrive at time t, the other two and the whole payload are due by t +
// kPartialPacketTimeout.
OSC_CS_TCP::Connection::eRead
OSC_CS_TCP::Connection::DoRead(char* buffer, std::size_t length,
                               std::optional<std::chrono::steady_clock::time_point>& deadline)
{
    int fd = fSocket.load();
    std::size_t done = 0;
    while (done < length)
    {
        if (fd < 0 || fEnded.load())
            return kReadEnded;
        int timeout = -1;
        if (deadline)
        {
            // Rounded up so that a remaining fraction of a millisecond waits 1 ms instead of
            // polling with 0 in a loop.
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return kReadTimedOut;
            timeout = static_cast<int>(left.count());
        }
        pollfd wait = {fd, POLLIN, 0};
        int ready = poll(&wait, 1, timeout);
        if (ready < 0 && errno != EINTR)
            return kReadEnded;
        if (ready <= 0)
            continue; // the deadline is looked at again
        ssize_t n = recv(fd, buffer + done, length - done, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // Zero means the peer closed its side; the errors worth retrying were handled above.
        if (n <= 0)
            return kReadEnded;
        auto now = std::chrono::steady_clock::now();
        fLastReceived = now.time_since_epoch().count();
        if (!deadline)
            deadline = now + kPartialPacketTimeout;
        done += static_cast<std::size_t>(n);
    }
    return kReadAll;
}

// Repeats send because it may take only part of the data. On an error the connection is ended,
// since after a frame cut short the peer could no longer tell where the next one starts.
bool OSC_CS_TCP::Connection::DoWrite(char const* data, std::size_t length)
{
    int fd = fSocket.load();
    std::size_t done = 0;
    while (done < length && fd >= 0 && !fEnded.load())
    {
        ssize_t n = send(fd, data + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            Terminate();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return done == length;
}

void OSC_CS_TCP::Connection::Send(IpEndpointName const&, char const* data, unsigned int length)
{
    // The length goes first as four bytes, highest first: 300 is sent as 0, 0, 1, 44. The endpoint
    // argument is unused because the socket has just one peer.
    unsigned char header[4] = {static_cast<unsigned char>(length >> 24),
                               static_cast<unsigned char>(length >> 16),
                               static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    if (DoWrite(reinterpret_cast<char const*>(header), sizeof(header)))
        DoWrite(data, length);
}

void OSC_CS_TCP::Connection::Listen()
{
    char why[160];
    std::snprintf(why, sizeof(why), "a packet was not completed within %ld s",
                  static_cast<long>(kPartialPacketTimeout.count()));
    while (!fEnded.load())
    {
        // A frame's deadline starts with its first byte: a connection may stay silent between
        // frames, but one that begins a frame finishes it in time.
        std::optional<std::chrono::steady_clock::time_point> deadline;
        unsigned char header[4];
        eRead read = DoRead(reinterpret_cast<char*>(header), sizeof(header), deadline);
        if (read == kReadTimedOut)
            Report(why);
        if (read != kReadAll)
            break;
        // The inverse of the header written by Send: 0, 0, 1, 44 gives 256 + 44 = 300. The bytes
        // are unsigned, so values above 127 do not sign-extend.
        unsigned long n =
            (static_cast<unsigned long>(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        // A length of 0 ends the stream as the peer closing would.
        if (n == 0)
            break;
        // Refused before anything is allocated for it.
        if (n > kMaxFrameLength)
        {
            std::snprintf(why, sizeof(why),
                          "it announced a packet of %lu bytes; the console takes at most %lu", n,
                          kMaxFrameLength);
            Report(why);
            break;
        }
        if (n > fBuffer.size())
        {
            try
            {
                // A new vector is swapped in rather than resizing, as the old contents need not be
                // copied. Adding the old size more than doubles the buffer, so growth is rare:
                // 4000 bytes meeting a frame of 5000 become 9000.
                std::vector<char>(n + fBuffer.size()).swap(fBuffer);
            }
            catch (std::bad_alloc const&)
            {
                // Ends just this connection; an exception leaving the thread function would
                // terminate the whole process.
                break;
            }
        }
        // Passes on the deadline begun by the header, so the payload gets no fresh allowance.
        read = DoRead(fBuffer.data(), n, deadline);
        if (read == kReadTimedOut)
            Report(why);
        if (read != kReadAll)
            break;
        Deliver(*fHandler, fBuffer.data(), static_cast<int>(n), fPeer,
                [this] { return fEnded.load() || fOwner->fStop.load(); });
    }
    // The ended flag must be set before the wake, because GarbageCollect skips connections that do
    // not have it.
    Terminate();
    fOwner->fWake.Wake(); // the accept thread frees this connection now
}

// ---- OSC_CS_TCP

OSC_CS_TCP::OSC_CS_TCP(OSC_NetworkManager* manager, int port, char const* serviceName,
                       unsigned long bindAddress)
    : fManager(manager), fName(serviceName != nullptr ? serviceName : "")
{
    // Non-blocking because a client can vanish between poll and accept, and a blocking accept
    // would then hold up wakes and shutdown.
    int fd = OpenBound(SOCK_STREAM | SOCK_NONBLOCK, port, bindAddress, fPort, true, "OSC over TCP", fFailure);
    fSocket = fd;
    if (fd >= 0)
        fAcceptor = std::thread([this] { Listen(); });
}

OSC_CS_TCP::~OSC_CS_TCP()
{
    // With the accept thread gone, nothing adds connections any more, and the lists can be taken
    // over as a whole.
    StopListener(fStop, fWake, fSocket, fAcceptor);
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<std::unique_ptr<OSC_NetClientHandler>> handlers;
    {
        std::lock_guard<std::mutex> lock(fListMutex);
        connections.swap(fConnections);
        handlers.swap(fRetired);
    }
    for (auto& connection : connections)
    {
        // The reader delivers through the handler, so it is joined before the handler is taken
        // away.
        connection->Stop();
        handlers.push_back(connection->TakeHandler());
    }
    connections.clear();
    handlers.clear(); // on the main thread, with their run-loop sources
}

void OSC_CS_TCP::Listen()
{
    int fd = fSocket.load();
    while (!fStop.load())
    {
        OSCRegisteredService::eActivity activity =
            fService.Wait(fd, fWake.ReadEnd(), fName.c_str(), "_osc._tcp", fPort);
        if (activity == OSCRegisteredService::kWake)
        {
            // Drained before collecting: a connection that ends during the pass leaves a new byte
            // and causes another pass.
            fWake.Drain();
            GarbageCollect();
        }
        else if (activity == OSCRegisteredService::kData && !fStop.load())
        {
            Accept();
        }
    }
}

void OSC_CS_TCP::Accept()
{
    sockaddr_in peer = {};
    socklen_t length = sizeof(peer);
    // SOCK_NONBLOCK is not requested, so sends to the client block; DoRead asks for non-blocking
    // receives itself.
    int client = accept4(fSocket.load(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (client < 0)
    {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
            std::this_thread::sleep_for(kPauseAfterError);
        return;
    }
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Ended connections are cleared out first, so that they do not count towards the limit and
    // cost a live one its place.
    GarbageCollect();
    IpEndpointName from = EndpointOf(peer);
    bool evicted = false;
    {
        std::lock_guard<std::mutex> lock(fListMutex);
        if (fConnections.size() >= kMaxConnections)
            evicted = EvictLongestIdle(from);
        fConnections.push_back(std::make_unique<Connection>(this, client, from));
    }
    // Signalled after the lock is released, since the retirement work takes the same mutex.
    if (evicted)
        fRetireSignal.Signal(&fRetirement);
}

// The caller must hold fListMutex. The connection with the smallest receive time goes: with times
// 5, 2 and 9, the one at 2. Its reader is joined first, then its address is read and its handler
// moved to fRetired, and only then is it erased. A true result obliges the caller to signal the
// retirement.
bool OSC_CS_TCP::EvictLongestIdle(IpEndpointName const& newcomer)
{
    auto idlest =
        std::min_element(fConnections.begin(), fConnections.end(),
                         [](auto const& a, auto const& b) { return a->LastReceived() < b->LastReceived(); });
    if (idlest == fConnections.end())
        return false;
    ++fEvicted;
    (*idlest)->Stop();
    char closed[IpEndpointName::ADDRESS_AND_PORT_STRING_LENGTH] = {};
    char opened[IpEndpointName::ADDRESS_AND_PORT_STRING_LENGTH] = {};
    (*idlest)->GetPeer().AddressAndPortAsString(closed);
    newcomer.AddressAndPortAsString(opened);
    fManager->GetReportLimiter().Report("OSC over TCP: %zu connections were open; closed the one from %s, "
                                        "silent the longest, to make room for %s",
                                        kMaxConnections, closed, opened);
    fRetired.push_back((*idlest)->TakeHandler());
    fConnections.erase(idlest);
    return true;
}

// Runs on the accept thread. Stop joins a reader that has ended or is on its way out, so the wait
// is normally short. Handlers are parked in fRetired rather than destroyed here, because they
// belong to the run loop.
void OSC_CS_TCP::GarbageCollect()
{
    bool retired = false;
    {
        std::lock_guard<std::mutex> lock(fListMutex);
        for (auto it = fConnections.begin(); it != fConnections.end();)
        {
            if (!(*it)->Ended())
            {
                ++it;
                continue;
            }
            (*it)->Stop();
            fRetired.push_back((*it)->TakeHandler());
            it = fConnections.erase(it);
            retired = true;
        }
    }
    if (retired)
        fRetireSignal.Signal(&fRetirement);
}

// Leaves out connections that have ended but are not collected yet, so with three in the list and
// one of them ended the result is 2.
std::size_t OSC_CS_TCP::GetConnectionCount() const
{
    std::lock_guard<std::mutex> lock(fListMutex);
    return static_cast<std::size_t>(
        std::count_if(fConnections.begin(), fConnections.end(), [](auto const& c) { return !c->Ended(); }));
}

void OSC_CS_TCP::Retirement::DoWorkOnRunLoop()
{
    std::vector<std::unique_ptr<OSC_NetClientHandler>> handlers;
    {
        std::lock_guard<std::mutex> lock(fOwner.fListMutex);
        // Taking the whole list under the lock lets the handlers work and be destroyed without it,
        // so the accept thread is not held up. They are destroyed when this function returns, on
        // the run loop.
        handlers.swap(fOwner.fRetired);
    }
    // What an ended connection sent last still reaches its client device.
    for (auto& handler : handlers)
        handler->DoWorkOnRunLoop();
}
