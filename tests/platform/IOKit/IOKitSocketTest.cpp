// Frames on the driver host's socket, and where the socket lives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "IOKitWire/IOKitSocket.h"
#include "support/BoundedWait.h"

namespace
{
struct SocketPair
{
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fd), 0); }
    ~SocketPair()
    {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

struct Header
{
    uint32_t magic;
    uint16_t kind;
    uint16_t flags;
    uint32_t tag;
};

// Sends one raw packet: a header and a body of size bytes.
void SendRaw(int fd, Header h, size_t size, size_t headerBytes = sizeof(Header))
{
    std::vector<uint8_t> p(headerBytes + size, 0x5a);
    std::memcpy(p.data(), &h, std::min(headerBytes, sizeof h));
    ASSERT_EQ(send(fd, p.data(), p.size(), 0), static_cast<ssize_t>(p.size()));
}

class EnvVar
{
public:
    EnvVar(const char* name, const char* value) : fName(name)
    {
        if (const char* old = getenv(name))
            fOld = old, fHad = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar()
    {
        if (fHad)
            setenv(fName, fOld.c_str(), 1);
        else
            unsetenv(fName);
    }

private:
    const char* fName;
    std::string fOld;
    bool fHad = false;
};
} // namespace

TEST(IOKitSocket, MessagesOfEverySizeArriveWholeWithTheirDescriptors)
{
    SocketPair sp;
    // Empty, one packet, exactly one chunk, and several chunks with a partial last one. Both ends
    // run here, so the sender must not fill the socket: big ones are read by a second thread.
    for (size_t size : {size_t(0), size_t(5), size_t(kIOKitFrameChunk), size_t(3 * kIOKitFrameChunk + 17)})
    {
        IOKitMessage out;
        out.bytes.resize(size);
        for (size_t i = 0; i < size; ++i)
            out.bytes[i] = static_cast<uint8_t>(i * 7);
        int memfd = memfd_create("frame", MFD_CLOEXEC);
        ASSERT_GE(memfd, 0);
        ASSERT_EQ(ftruncate(memfd, 4096), 0);
        out.fds.push_back(memfd);
        uint16_t kind = 0;
        uint32_t tag = 0;
        IOKitMessage in;
        IOKitFrameResult result = IOKitFrameResult::kClosed;
        std::thread reader([&] { result = IOKitReceiveFrame(sp.fd[1], kind, tag, in); });
        ASSERT_TRUE(IOKitSendFrame(sp.fd[0], kIOKitFrameReply, 0x77, out));
        testsupport::JoinWithin(reader, testsupport::kGuardMs, "the thread receiving the frame");
        ASSERT_EQ(result, IOKitFrameResult::kOK) << size;
        EXPECT_EQ(kind, kIOKitFrameReply);
        EXPECT_EQ(tag, 0x77u);
        EXPECT_EQ(in.bytes, out.bytes) << size;
        ASSERT_EQ(in.fds.size(), 1u);
        // The received descriptor is the same memory.
        void* a = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, out.fds[0], 0);
        void* b = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, in.fds[0], 0);
        ASSERT_NE(a, MAP_FAILED);
        ASSERT_NE(b, MAP_FAILED);
        static_cast<char*>(a)[9] = 'x';
        EXPECT_EQ(static_cast<char*>(b)[9], 'x');
        munmap(a, 4096);
        munmap(b, 4096);
    }
    // More descriptors than a message may carry are not sent at all.
    IOKitMessage tooMany;
    for (unsigned i = 0; i <= kIOKitMaxFrameFDs; ++i)
        tooMany.fds.push_back(dup(sp.fd[0]));
    EXPECT_FALSE(IOKitSendFrame(sp.fd[0], kIOKitFrameRequest, 1, tooMany));
}

// One thread reads every frame of a connection into the same place: a short frame after a long
// one carries its own bytes only, never what was left of the one before.
TEST(IOKitSocket, FramesReadOneAfterAnotherKeepNothingOfTheOneBefore)
{
    SocketPair sp;
    const size_t sizes[] = {3 * kIOKitFrameChunk + 17, 5, 0, kIOKitFrameChunk, 1};
    std::vector<IOKitMessage> sent;
    for (size_t k = 0; k < std::size(sizes); ++k)
    {
        IOKitMessage m;
        m.bytes.resize(sizes[k]);
        for (size_t i = 0; i < sizes[k]; ++i)
            m.bytes[i] = static_cast<uint8_t>(i * 13 + k + 1);
        sent.push_back(std::move(m));
    }
    std::atomic<bool> sentAll{false};
    std::thread sender(
        [&]
        {
            bool ok = true;
            for (size_t k = 0; k < sent.size(); ++k)
                ok = ok && IOKitSendFrame(sp.fd[0], kIOKitFrameRequest, uint32_t(k), sent[k]);
            sentAll = ok;
        });
    for (size_t k = 0; k < sent.size(); ++k)
    {
        uint16_t kind = 0;
        uint32_t tag = 0;
        IOKitMessage in;
        ASSERT_EQ(IOKitReceiveFrame(sp.fd[1], kind, tag, in), IOKitFrameResult::kOK) << "frame " << k;
        EXPECT_EQ(tag, k);
        EXPECT_EQ(in.bytes, sent[k].bytes) << "frame " << k << " of " << sizes[k] << " bytes";
    }
    testsupport::JoinWithin(sender, testsupport::kGuardMs, "the thread sending the frames");
    EXPECT_TRUE(sentAll);
}

TEST(IOKitSocket, MalformedPacketsAreRefusedAndTheirDescriptorsClosed)
{
    const Header good{kIOKitFrameMagic, kIOKitFrameRequest, 0, 1};
    struct Case
    {
        const char* what;
        std::vector<std::pair<Header, size_t>> packets; // header, body size
        size_t headerBytes;
    } cases[] = {
        {"short", {{good, 0}}, 7},
        {"bad magic", {{{0x12345678, kIOKitFrameRequest, 0, 1}, 4}}, sizeof(Header)},
        {"unknown flags", {{{kIOKitFrameMagic, kIOKitFrameRequest, 4, 1}, 4}}, sizeof(Header)},
        {"oversized packet", {{good, kIOKitFrameChunk + 1}}, sizeof(Header)},
        {"short continued packet",
         {{{kIOKitFrameMagic, kIOKitFrameRequest, kIOKitFrameMore, 1}, 10}},
         sizeof(Header)},
        {"continued by another tag",
         {{{kIOKitFrameMagic, kIOKitFrameRequest, kIOKitFrameMore, 1}, kIOKitFrameChunk},
          {{kIOKitFrameMagic, kIOKitFrameRequest, 0, 2}, 4}},
         sizeof(Header)},
    };
    for (const Case& c : cases)
    {
        SocketPair sp;
        for (const auto& p : c.packets)
            SendRaw(sp.fd[0], p.first, p.second, c.headerBytes);
        uint16_t kind;
        uint32_t tag;
        IOKitMessage in;
        std::string why;
        EXPECT_EQ(IOKitReceiveFrame(sp.fd[1], kind, tag, in, &why), IOKitFrameResult::kMalformed) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_TRUE(in.bytes.empty() && in.fds.empty()) << c.what;
    }

    // A message beyond the limit is refused once it grows past it (the chunks are not all kept).
    SocketPair sp;
    std::thread sender(
        [&]
        {
            const Header more{kIOKitFrameMagic, kIOKitFrameRequest, kIOKitFrameMore, 1};
            std::vector<uint8_t> p(sizeof(Header) + kIOKitFrameChunk, 0);
            std::memcpy(p.data(), &more, sizeof more);
            for (size_t sent = 0; sent <= kIOKitMaxFrameMessage; sent += kIOKitFrameChunk)
                if (send(sp.fd[0], p.data(), p.size(), MSG_NOSIGNAL) < 0)
                    break;
        });
    uint16_t kind;
    uint32_t tag;
    IOKitMessage in;
    std::string why;
    EXPECT_EQ(IOKitReceiveFrame(sp.fd[1], kind, tag, in, &why), IOKitFrameResult::kMalformed);
    EXPECT_EQ(why, "message too large");
    shutdown(sp.fd[1], SHUT_RDWR); // the sender stops
    testsupport::JoinWithin(sender, testsupport::kGuardMs, "the thread sending the endless frame");

    // The peer going away is not a malformed frame.
    SocketPair closed;
    shutdown(closed.fd[0], SHUT_WR);
    EXPECT_EQ(IOKitReceiveFrame(closed.fd[1], kind, tag, in), IOKitFrameResult::kClosed);
}

TEST(IOKitSocket, TheSocketLivesInTheUsersRuntimeFolder)
{
    char tmpl[] = "/tmp/iokit-rt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    {
        EnvVar xdg("XDG_RUNTIME_DIR", tmpl);
        EXPECT_EQ(IOKitDriverHostSocketPath(false), std::string(tmpl) + "/orvo-driverhost.sock");
    }
    {
        // A runtime folder that is not there is an error, not a silent fallback elsewhere.
        EnvVar xdg("XDG_RUNTIME_DIR", (std::string(tmpl) + "/missing").c_str());
        std::string error;
        EXPECT_EQ(IOKitDriverHostSocketPath(true, &error), "");
        EXPECT_FALSE(error.empty());
    }
    {
        // Without one: a private folder of this user under /tmp.
        EnvVar xdg("XDG_RUNTIME_DIR", nullptr);
        std::string dir = IOKitRuntimeDirectory(true);
        EXPECT_EQ(dir, "/tmp/orvo-" + std::to_string(getuid()));
        struct stat st;
        ASSERT_EQ(lstat(dir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
    rmdir(tmpl);
}
