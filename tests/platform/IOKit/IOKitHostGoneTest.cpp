// A program whose driver host dies under it: the services it matched go as they go with their
// drivers, each heard once on the notification port's run loop, and later calls answer errors.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "IOKit/IOKitLib.h"
#include "IOKit/IOKitTransport.h"
#include "support/BoundedWait.h"
#include "support/ScratchDir.h"
#include "support/TestPaths.h"

namespace hostgone
{
// What the matching notifications handed over, service by service.
struct Heard
{
    std::vector<io_service_t> services;
    int calls = 0;

    static void Take(void* info, io_iterator_t iterator)
    {
        auto* h = static_cast<Heard*>(info);
        ++h->calls;
        while (io_service_t s = IOIteratorNext(iterator))
        {
            h->services.push_back(s);
            IOObjectRelease(s);
        }
    }
};

// Runs the current run loop until done(), with a guard against hangs only.
template <class F> bool RunUntil(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    return done();
}

class HostGone : public testing::Test
{
protected:
    void SetUp() override
    {
        fScratch = std::make_unique<testsupport::ScratchDir>("iokit-hostgone");
        fDir = fScratch->Path();
        ASSERT_FALSE(fDir.empty());
        fSocket = fDir + "/host.sock";
        fLog = fDir + "/host.log";
        // Where every program of the user looks for the host.
        setenv("ORVO_DRIVERHOST_SOCKET", fSocket.c_str(), 1);
        IOKitSetTransport(nullptr);
    }
    void TearDown() override
    {
        IOKitSetTransport(nullptr);
        unsetenv("ORVO_DRIVERHOST_SOCKET");
        if (fHost > 0)
        {
            kill(fHost, SIGKILL);
            waitpid(fHost, nullptr, 0);
        }
        fScratch.reset();
    }

    // Starts the host with one interface; true once this program reaches it where it looks.
    bool StartHost(const std::string& model)
    {
        const std::string host = testsupport::BuildPath(TEST_DRIVER_HOST);
        fHost = fork();
        if (fHost == 0)
        {
            const int err = open(fLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (err >= 0)
            {
                dup2(err, STDOUT_FILENO);
                dup2(err, STDERR_FILENO);
            }
            setenv("XDG_RUNTIME_DIR", fDir.c_str(), 1);
            execl(host.c_str(), host.c_str(), "--foreground", "--socket", fSocket.c_str(), "--interface",
                  model.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
        while (std::chrono::steady_clock::now() < deadline && fHost > 0)
        {
            struct stat st
            {
            };
            if (stat(fSocket.c_str(), &st) == 0 && IOKitGetTransport() != nullptr)
                return true;
            if (waitpid(fHost, nullptr, WNOHANG) == fHost)
                fHost = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void KillHost()
    {
        kill(fHost, SIGKILL);
        testsupport::ExitCodeWithin(fHost, testsupport::kGuardMs, "the killed driver host");
        fHost = -1;
    }

    std::unique_ptr<testsupport::ScratchDir> fScratch;
    std::string fDir, fSocket, fLog;
    pid_t fHost = -1;
};
} // namespace hostgone

using hostgone::Heard;
using hostgone::HostGone;
using hostgone::RunUntil;

// Killed at once (no driver is stopped): every service the program heard arrive through its
// published registration is heard to terminate through its terminated registration, once and on
// the port's run loop; the services and new registrations then answer errors.
TEST_F(HostGone, AKilledHostTerminatesEveryMatchedServiceOnceOnTheRunLoop)
{
    ASSERT_TRUE(StartHost("Karvo"));
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    ASSERT_NE(port, nullptr);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    Heard published, terminated, other;
    io_iterator_t pub = 0, term = 0, otherTerm = 0;
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOPublishNotification,
                                               IOServiceMatching("IOAudioEngine"), &Heard::Take, &published,
                                               &pub),
              kIOReturnSuccess);
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification,
                                               IOServiceMatching("IOAudioEngine"), &Heard::Take, &terminated,
                                               &term),
              kIOReturnSuccess);
    // A terminated registration for services the program never heard of: nothing to tell it.
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification,
                                               IOServiceMatching("NoSuchClassAnywhere"), &Heard::Take, &other,
                                               &otherTerm),
              kIOReturnSuccess);
    Heard::Take(&published, pub);
    Heard::Take(&terminated, term);
    Heard::Take(&other, otherTerm);
    ASSERT_FALSE(published.services.empty()) << "the host serves an engine for its interface";
    EXPECT_TRUE(terminated.services.empty());
    const int callsBefore = terminated.calls;

    KillHost();
    ASSERT_TRUE(RunUntil([&] { return terminated.services.size() >= published.services.size(); }))
        << "the engines' terminated notifications did not come";
    EXPECT_EQ(terminated.calls, callsBefore + 1) << "one notification for all of them";
    EXPECT_EQ(std::multiset<io_service_t>(terminated.services.begin(), terminated.services.end()),
              std::multiset<io_service_t>(published.services.begin(), published.services.end()));
    EXPECT_FALSE(IOKitKernelAnswers());

    // Nothing more comes, however long the loop runs, and the calls answer errors.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.2, false);
    EXPECT_EQ(terminated.calls, callsBefore + 1);
    EXPECT_EQ(terminated.services.size(), published.services.size());
    EXPECT_TRUE(other.services.empty());
    io_name_t name;
    EXPECT_NE(IOObjectGetClass(published.services.front(), name), kIOReturnSuccess);
    io_iterator_t late = 0;
    EXPECT_NE(IOServiceAddMatchingNotification(port, kIOPublishNotification,
                                               IOServiceMatching("IOAudioEngine"), &Heard::Take, &published,
                                               &late),
              kIOReturnSuccess);
    EXPECT_EQ(late, IO_OBJECT_NULL);

    // A host that comes back serves the registrations anew: its engines arrive again.
    ASSERT_TRUE(IOKitDropLostTransport());
    const size_t before = published.services.size();
    ASSERT_TRUE(StartHost("Karvo"));
    ASSERT_TRUE(RunUntil([&] { return published.services.size() > before; }))
        << "the engines of the host that came back did not arrive";
    // An end on purpose (the program sets another transport) is not a host that went.
    const int afterRestart = terminated.calls;
    IOKitSetTransport(nullptr);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.2, false);
    EXPECT_EQ(terminated.calls, afterRestart);

    for (io_iterator_t it : {pub, term, otherTerm})
        IOObjectRelease(it);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                          kCFRunLoopDefaultMode);
    IONotificationPortDestroy(port);
}
