// A program without a kernel of its own (this test program links none) and no driver host to
// reach: the calls that need the kernel fail with an error code and the program is told, once,
// where it looked and how to start the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "IOKit/IOKitLib.h"
#include "IOKit/IOKitTransport.h"
#include "IOKitWire/IOKitSocket.h"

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
