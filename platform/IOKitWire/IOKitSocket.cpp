/*
 * Carries tagged messages and their descriptors over the driver host's socket and works out the
 * socket's path. IOKitSendFrame cuts a message into packets and hands each to SendPacket;
 * IOKitReceiveFrame reads packets into the thread's buffer and joins them until one comes without
 * kIOKitFrameMore. The receiver holds the sender to its own pattern: full chunks up to the last
 * packet, with one kind and one tag throughout. The packets of two messages must therefore not mix
 * on a socket. The path functions meet in an environment variable, which IOKitTakeSocketOption
 * sets and IOKitDriverHostSocketPath reads first.
 */
#include "IOKitWire/IOKitSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Travels as raw memory in the host's byte order. The fields leave no padding: 4 + 2 + 2 + 4 = 12
// bytes.
struct FrameHeader
{
    uint32_t magic;
    uint16_t kind;
    uint16_t flags;
    uint32_t tag;
};
static_assert(sizeof(FrameHeader) == kIOKitFrameHeaderSize, "frame header is 12 bytes");

// Header and body go out in one sendmsg call, so they form one packet. fdCount must not exceed
// kIOKitMaxFrameFDs, the room in control; IOKitSendFrame checks that beforehand.
bool SendPacket(int socket, const FrameHeader& h, const uint8_t* data, size_t size, const int* fds,
                size_t fdCount)
{
    iovec iov[2];
    iov[0].iov_base = const_cast<FrameHeader*>(&h);
    iov[0].iov_len = sizeof h;
    iov[1].iov_base = const_cast<uint8_t*>(data);
    iov[1].iov_len = size;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kIOKitMaxFrameFDs)];
    if (fdCount)
    {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * fdCount);
    }
    for (;;)
    {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; otherwise SIGPIPE could end the
        // process.
        ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<size_t>(n) == sizeof h + size; // packets go whole or not at all
        // An interrupted call has sent nothing, so the same packet can be sent again.
        if (errno != EINTR)
            return false;
    }
}

// Where a thread reads packets: one buffer per thread, kept between frames, so that a request
// costs no allocation and no clearing of a packet's worth of memory. One byte more than a packet
// may hold, so that an oversized packet shows as such. A thread whose buffer has already gone (a
// call from a destructor that runs after the thread's own, at the end of a thread or of the
// program) reads into spare, which the caller keeps for the frame.
constexpr size_t kReceiveBufferSize = kIOKitFrameHeaderSize + kIOKitFrameChunk + 1;
// A plain bool has no destructor, so it can still be read after the buffer's destructor has run.
thread_local bool tReceiveBufferGone = false;
struct ThreadReceiveBuffer
{
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[kReceiveBufferSize]};
    ~ThreadReceiveBuffer() { tReceiveBufferGone = true; }
};
// The bytes last until the thread's next read. When spare is used, the pointer is good only while
// the caller keeps spare.
uint8_t* ReceiveBuffer(std::unique_ptr<uint8_t[]>& spare)
{
    if (tReceiveBufferGone)
    {
        spare.reset(new uint8_t[kReceiveBufferSize]);
        return spare.get();
    }
    thread_local ThreadReceiveBuffer buffer;
    return buffer.bytes.get();
}

void CloseAll(std::vector<int>& fds)
{
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
    fds.clear();
}
} // namespace

// The limits are checked before anything is sent, so a refused message leaves the stream
// untouched. The caller's descriptors stay open. A message of 150000 bytes goes as bodies of
// 61440, 61440 and 27120, the first two with kIOKitFrameMore.
bool IOKitSendFrame(int socket, uint16_t kind, uint32_t tag, const IOKitMessage& message)
{
    if (message.fds.size() > kIOKitMaxFrameFDs || message.bytes.size() > kIOKitMaxFrameMessage)
        return false;
    for (int fd : message.fds)
        if (fd < 0)
            return false;
    const uint8_t* p = message.bytes.data();
    size_t left = message.bytes.size();
    bool first = true;
    // The body runs at least once, so that an empty message still sends its header.
    do
    {
        const size_t n = left < kIOKitFrameChunk ? left : kIOKitFrameChunk;
        FrameHeader h{kIOKitFrameMagic, kind, static_cast<uint16_t>(left > n ? kIOKitFrameMore : 0), tag};
        if (!SendPacket(socket, h, p, n, first ? message.fds.data() : nullptr,
                        first ? message.fds.size() : 0))
            return false;
        p += n;
        left -= n;
        first = false;
    } while (left);
    return true;
}

// Whatever message held before is dropped and its descriptors are closed. kind and tag are set
// from the first packet, so they may have changed even when the result is kMalformed.
IOKitFrameResult IOKitReceiveFrame(int socket, uint16_t& kind, uint32_t& tag, IOKitMessage& message,
                                   std::string* why)
{
    message.bytes.clear();
    CloseAll(message.fds);
    std::unique_ptr<uint8_t[]> spare;
    uint8_t* const buffer = ReceiveBuffer(spare);
    bool first = true;
    auto malformed = [&](const char* reason)
    {
        if (why)
            *why = reason;
        message.bytes.clear();
        CloseAll(message.fds);
        return IOKitFrameResult::kMalformed;
    };
    for (;;)
    {
        iovec iov{buffer, kReceiveBufferSize};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kIOKitMaxFrameFDs)];
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // Close-on-exec is set as the descriptors arrive, leaving no moment in which another
        // thread's exec could inherit them.
        ssize_t n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file and every error but EINTR land here, and a half-received message is
        // discarded.
        if (n <= 0)
        {
            message.bytes.clear();
            CloseAll(message.fds);
            return IOKitFrameResult::kClosed;
        }
        // Take every descriptor that came, so that none leaks whatever the packet holds.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(0))
            {
                const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i)
                {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    message.fds.push_back(fd);
                }
            }
        // Tested after the loop above, so that the descriptors that did fit are already in
        // message.fds and malformed closes them.
        if (msg.msg_flags & MSG_CTRUNC)
            return malformed("too many descriptors");
        // The spare byte at work: a full packet is 12 + 61440 = 61452 bytes, so a count of 61453
        // is already too many.
        if (msg.msg_flags & MSG_TRUNC || static_cast<size_t>(n) > kIOKitFrameHeaderSize + kIOKitFrameChunk)
            return malformed("packet too large");
        if (static_cast<size_t>(n) < kIOKitFrameHeaderSize)
            return malformed("packet shorter than its header");
        FrameHeader h;
        std::memcpy(&h, buffer, sizeof h);
        if (h.magic != kIOKitFrameMagic)
            return malformed("bad frame magic");
        if (h.flags & ~static_cast<uint16_t>(kIOKitFrameMore))
            return malformed("unknown frame flags");
        if (first)
        {
            kind = h.kind;
            tag = h.tag;
        }
        else if (h.kind != kind || h.tag != tag)
            return malformed("continuation of another message");
        // The limit is for the whole message; several packets could each bring an acceptable
        // number.
        if (message.fds.size() > kIOKitMaxFrameFDs)
            return malformed("too many descriptors");
        const size_t body = static_cast<size_t>(n) - kIOKitFrameHeaderSize;
        if (message.bytes.size() + body > kIOKitMaxFrameMessage)
            return malformed("message too large");
        // Without this, empty continued packets could keep the loop going for ever, since they
        // never bring the message nearer its size limit.
        if ((h.flags & kIOKitFrameMore) && body != kIOKitFrameChunk)
            return malformed("short continued packet");
        message.bytes.insert(message.bytes.end(), buffer + kIOKitFrameHeaderSize, buffer + n);
        first = false;
        if (!(h.flags & kIOKitFrameMore))
            return IOKitFrameResult::kOK;
    }
}

// A relative or unset XDG_RUNTIME_DIR leads to the folder under /tmp, but an absolute one that is
// not a folder is an error, with no fallback.
std::string IOKitRuntimeDirectory(bool create, std::string* error)
{
    auto fail = [&](const std::string& reason)
    {
        if (error)
            *error = reason;
        return std::string();
    };
    const char* xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg == '/')
    {
        struct stat st;
        if (stat(xdg, &st) != 0 || !S_ISDIR(st.st_mode))
            return fail(std::string("runtime folder ") + xdg + " does not exist");
        return xdg;
    }
    const uid_t uid = getuid();
    const std::string dir = "/tmp/orvo-" + std::to_string(uid);
    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot make " + dir + ": " + std::strerror(errno));
    // Someone else may have made it first: use it only when it is ours alone.
    struct stat st;
    // lstat does not follow a symbolic link, so a link placed at this name fails the folder test
    // below.
    if (lstat(dir.c_str(), &st) != 0)
        return fail(dir + " does not exist");
    // Any group or other permission bit refuses the folder: 0700 passes, 0755 does not.
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077))
        return fail(dir + " is not a private folder of this user");
    return dir;
}

// A path from the variable is returned as it stands; no folder is checked or made for it.
std::string IOKitDriverHostSocketPath(bool create, std::string* error)
{
    if (const char* named = getenv(kIOKitDriverHostSocketVariable); named && *named)
        return named;
    std::string dir = IOKitRuntimeDirectory(create, error);
    if (dir.empty())
        return dir;
    return dir + "/orvo-driverhost.sock";
}

// i ends on the last argument used: on the path in the two-word form, unmoved in the "=" form. The
// caller's loop still does its own step.
int IOKitTakeSocketOption(int argc, char* const* argv, int& i)
{
    const std::string a = argv[i] ? argv[i] : "";
    if (a != "--socket" && a.rfind("--socket=", 0) != 0)
        return 0;
    const std::string path = a == "--socket" ? (i + 1 < argc && argv[i + 1] ? argv[++i] : "") : a.substr(9);
    if (path.empty())
        return -1;
    // Replaces a value inherited from the environment. setenv must not race with getenv in other
    // threads, so options are best read before threads start.
    setenv(kIOKitDriverHostSocketVariable, path.c_str(), 1);
    return 1;
}
