// The console program against the driver host program: it starts headless with no, one and two
// simulated interfaces, types them by name, ticks their controllers, follows an unplugged
// interface with one rebuild, follows a driver host that starts after it, is killed and starts
// again, fails with a message and a non-zero status when it cannot start, and hands a second start
// over to the running console. A listener for the Napril driver's services goes on hearing units
// arrive on the next driver host.
#include "DriverHostFixture.h"

#include "host/IOKitSocketServer.h"
#include "usb/NaprilServiceClient.h"

#include "IOKit/IOKitLib.h"
#include "IOKit/IOKitTransport.h"
#include "support/TestPaths.h"

#include <CoreFoundation/CFRunLoop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace
{

const std::string kConsole = testsupport::BuildPath(TEST_CONSOLE);

class ConsoleWithHost : public DriverHostWithInterfaces
{
protected:
    void SetUp() override
    {
        DriverHostWithInterfaces::SetUp();
        setenv("ORVO_EXTENSIONS_DIR", testsupport::BuildPath(TEST_EXTENSIONS_DIR).c_str(), 1);
    }
    void TearDown() override
    {
        fConsole.reset();
        fPlugHost.reset();
        DriverHostWithInterfaces::TearDown();
    }
    // The host on the runtime folder's default socket, which the console finds by itself;
    // interfaces are plugged and unplugged through its standard input.
    bool StartPlugHost(std::vector<std::string> const& models)
    {
        std::vector<std::string> args{testsupport::BuildPath(TEST_DRIVER_HOST), "--foreground", "--hotplug"};
        for (std::string const& m : models)
        {
            args.push_back("--interface");
            args.push_back(m);
        }
        fPlugHost = std::make_unique<Child>(args, fRuntime, fLog);
        const std::string socket = fRuntime + "/orvo-driverhost.sock";
        for (int waited = 0; waited < kGuardMs; waited += 10)
        {
            if (IOKitSocketServer::HostAnswers(socket))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void StartConsole(std::vector<std::string> const& options)
    {
        std::vector<std::string> args{kConsole, "--headless", "--list"};
        args.insert(args.end(), options.begin(), options.end());
        fConsole = std::make_unique<Child>(args, fRuntime, fDir + "/console.log");
    }
    // Ends the console as Ctrl-C does and returns its exit status.
    int StopConsole()
    {
        Signal(fConsole->pid, SIGTERM);
        return fConsole->finish();
    }
    // Reads the console's output until it has reported n rebuilds and the list after the last.
    bool WaitForRebuilds(size_t n)
    {
        auto count = [&]
        {
            size_t found = 0;
            for (size_t at = fConsole->seen.find("rebuilt\n"); at != std::string::npos;
                 at = fConsole->seen.find("rebuilt\n", at + 1))
                ++found;
            return found;
        };
        while (count() < n ||
               fConsole->seen.find("devices: ", fConsole->seen.rfind("rebuilt\n")) == std::string::npos ||
               fConsole->seen.back() != '\n')
            if (!fConsole->readSome())
                return false;
        return true;
    }
    std::string ConsoleLog() const
    {
        std::ifstream in(fDir + "/console.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::unique_ptr<Child> fPlugHost;
    std::unique_ptr<Child> fConsole;
};

} // namespace

TEST_F(ConsoleWithHost, TakesTheInterfacesByNameAndTicksThem)
{
    struct Case
    {
        std::vector<std::string> models;
        std::string listed;
    } const cases[] = {
        // The first-generation Karvo has no console model: nothing is taken.
        {.models = {"Karvo"}, .listed = "devices: 0\n"},
        {.models = {"Karvomk3"}, .listed = "device: Orvo Karvomk3 (type 10)\ndevices: 1\n"},
        {.models = {"Karvomk3", "Zozovoz2"},
         .listed = "device: Orvo Karvomk3 (type 10)\ndevice: Orvo Zozovoz2 (type 2)\ndevices: 2\n"},
        // The hybrids: the Glendo link and the stream listener on the console's sound system.
        {.models = {"Glendo"}, .listed = "device: Orvo Glendo (type 5)\ndevices: 1\n"},
        {.models = {"Fenno"}, .listed = "device: Orvo Fenno (type 19)\ndevices: 1\n"},
        // A Napril unit: the sound-system device the system's USB audio driver makes of it, typed by
        // its name and reached through the unit's own link.
        {.models = {"napril1"}, .listed = "device: Orvo Napril (type 15)\ndevices: 1\n"},
    };
    for (Case const& c : cases)
    {
        ASSERT_TRUE(StartPlugHost(c.models)) << Logs();
        StartConsole({});
        const std::string last = c.listed.substr(c.listed.rfind("devices: "));
        ASSERT_TRUE(fConsole->waitForLine(last.substr(0, last.size() - 1))) << fConsole->seen << ConsoleLog();
        EXPECT_EQ(fConsole->seen, c.listed) << ConsoleLog();
        EXPECT_EQ(StopConsole(), 0) << ConsoleLog();
        EXPECT_NE(fConsole->seen.find("\nrebuilds: 0\n"), std::string::npos) << fConsole->seen;
        fConsole.reset();
        fPlugHost.reset();
    }
}

TEST_F(ConsoleWithHost, FollowsUnpluggingAndPluggingWithOneRebuildEach)
{
    ASSERT_TRUE(StartPlugHost({"Karvomk3", "Zozovoz2"})) << Logs();
    StartConsole({});
    ASSERT_TRUE(fConsole->waitForLine("devices: 2")) << fConsole->seen << ConsoleLog();
    EXPECT_EQ(fPlugHost->ask("unplug Zozovoz2"), "unplugged Zozovoz2") << Logs();
    ASSERT_TRUE(WaitForRebuilds(1)) << fConsole->seen << ConsoleLog();
    // Plugged in again, it gets its controller back with the next rebuild.
    EXPECT_EQ(fPlugHost->ask("plug Zozovoz2"), "plugged Zozovoz2") << Logs();
    ASSERT_TRUE(WaitForRebuilds(2)) << fConsole->seen << ConsoleLog();
    EXPECT_EQ(StopConsole(), 0) << ConsoleLog();
    const std::string& out = fConsole->seen;
    EXPECT_NE(out.find("rebuilt\ndevice: Orvo Karvomk3 (type 10)\ndevices: 1\nrebuilt\n"
                       "device: Orvo Karvomk3 (type 10)\ndevice: Orvo Zozovoz2 (type 2)\ndevices: 2\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nrebuilds: 2\n"), std::string::npos) << "one rebuild for each change\n" << out;
    const size_t ticks = out.find("ticks: ");
    ASSERT_NE(ticks, std::string::npos) << out;
    EXPECT_GT(std::stoul(out.substr(ticks + 7)), 0u) << "the controllers were ticked";
}

TEST_F(ConsoleWithHost, ASecondStartHandsOverToTheRunningConsoleAndEndsWithStatus0)
{
    // No host is needed: a console without interfaces runs all the same.
    StartConsole({});
    ASSERT_TRUE(fConsole->waitForLine("devices: 0")) << fConsole->seen << ConsoleLog();

    Child second({kConsole, "--headless", "--list"}, fRuntime, fDir + "/second.log");
    EXPECT_EQ(second.finish(), 0);
    std::ifstream in(fDir + "/second.log");
    const std::string secondLog((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(second.seen,
              "Vardex FX is already running for this user: it was asked to bring its window to the "
              "front, and this start ends.\n")
        << "it lists no interface\n"
        << secondLog;
    ASSERT_TRUE(fConsole->waitForLine("reopened")) << "the running console was reached\n"
                                                   << fConsole->seen << ConsoleLog();
    EXPECT_EQ(StopConsole(), 0) << ConsoleLog();
}

TEST_F(ConsoleWithHost, StartUpFailuresAreNamedAndEndWithAFailureStatus)
{
    // Outside its bundle the program has no interface file.
    const std::string copy = fDir + "/Vardex FX";
    ASSERT_EQ(system(("cp '" + kConsole + "' '" + copy + "'").c_str()), 0);
    Child loose({copy, "--headless"}, fRuntime, fDir + "/loose.log");
    EXPECT_EQ(loose.finish(), 1);
    std::ifstream in(fDir + "/loose.log");
    std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(log.find("cannot load the menu bar from the interface file \"Vardex\""), std::string::npos)
        << log;

    Child bad({kConsole, "--run-for", "never"}, fRuntime, fDir + "/bad.log");
    EXPECT_EQ(bad.finish(), 2);
    Child help({kConsole, "--help"}, fRuntime, fDir + "/help.log");
    EXPECT_EQ(help.finish(), 0);
    EXPECT_EQ(help.seen.rfind("Usage: Vardex FX", 0), 0u);
}

namespace
{
// A configurations file holding one configuration of the user's.
const char kKeptConfigurations[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<resource_list>\n"
                                   "\t<XSET name=\"Vardex Console Configurations v1.0\">\n"
                                   "\t<XSET name=\"01-01-02-03-04-05-06-07-08-09-0A-0B-0C-0D-0E-0F\">\n"
                                   "\t\t<TEXT name=\"ConfigName\">Live</TEXT>\n"
                                   "\t\t<DBLE name=\"TimeStampV1\" value=\"1.500000\"/>\n"
                                   "\t\t<TEXT name=\"DeviceName\">Orvo Karvomk3</TEXT>\n"
                                   "\t\t<TEXT name=\"DeviceUID\">uid-1</TEXT>\n"
                                   "\t</XSET>\n"
                                   "\t</XSET>\n"
                                   "</resource_list>\n";

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST_F(ConsoleWithHost, FollowsADriverHostThatStartsLateIsKilledAndStartsAgain)
{
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr) << "the tests run with a data folder of their own";
    const std::string folder = std::string(data) + "/Orvo/Vardex FX";
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string configurations = folder + "/VardexConfigurations.xml";
    std::ofstream(configurations) << kKeptConfigurations;

    // No host: the console runs, lists nothing and says that it waits.
    StartConsole({});
    ASSERT_TRUE(fConsole->waitForLine("devices: 0")) << fConsole->seen << ConsoleLog();
    EXPECT_NE(ConsoleLog().find("Vardex FX: no driver host answers; the console waits for one"),
              std::string::npos)
        << ConsoleLog();

    // A host started 5 s later is taken.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_TRUE(StartPlugHost({"Karvomk3"})) << Logs();
    auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor(
        [&] {
            return ConsoleLog().find("a driver host serves: the console takes its interfaces") !=
                   std::string::npos;
        }))
        << "the console notices the host\n"
        << ConsoleLog();
    const double noticed = SecondsSince(since);
    ASSERT_TRUE(WaitForRebuilds(1)) << fConsole->seen << ConsoleLog();
    std::printf("the host was noticed %.2f s and its interface taken %.2f s after it served\n", noticed,
                SecondsSince(since));
    EXPECT_NE(fConsole->seen.find("rebuilt\ndevice: Orvo Karvomk3 (type 10)\ndevices: 1\n"),
              std::string::npos)
        << fConsole->seen;

    // Killed under the console: its interface goes, with a message.
    Signal(fPlugHost->pid, SIGKILL);
    fPlugHost->finish();
    fPlugHost.reset();
    since = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return ConsoleLog().find("the driver host has gone") != std::string::npos; }))
        << ConsoleLog();
    const double said = SecondsSince(since);
    ASSERT_TRUE(WaitForRebuilds(2)) << fConsole->seen << ConsoleLog();
    std::printf("the host's end was said %.2f s and its interface removed %.2f s after it was killed\n", said,
                SecondsSince(since));
    EXPECT_EQ(fConsole->seen.substr(fConsole->seen.rfind("rebuilt\n")), "rebuilt\ndevices: 0\n");
    EXPECT_NE(ConsoleLog().find("Vardex FX: the driver host has gone: its 1 interface(s) are removed"),
              std::string::npos)
        << ConsoleLog();

    // A new host: the console rebuilds once more and takes its interface.
    ASSERT_TRUE(StartPlugHost({"Karvomk3"})) << Logs();
    ASSERT_TRUE(WaitForRebuilds(3)) << fConsole->seen << ConsoleLog();
    EXPECT_EQ(fConsole->seen.substr(fConsole->seen.rfind("rebuilt\n")),
              "rebuilt\ndevice: Orvo Karvomk3 (type 10)\ndevices: 1\n");
    EXPECT_EQ(StopConsole(), 0) << ConsoleLog();
    EXPECT_NE(fConsole->seen.find("\nrebuilds: 3\n"), std::string::npos) << "one rebuild for each change\n"
                                                                         << fConsole->seen;
    std::ifstream kept(configurations);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), kKeptConfigurations)
        << "the user's configurations are kept";
}

namespace
{
// A listener for the Napril driver's services, as a program keeps one: it counts the services
// that arrive, taking each from its iterator (which arms it again).
struct ServiceArrivals
{
    int count = 0;
    static void Arrived(void* refCon, io_iterator_t iterator)
    {
        auto* self = static_cast<ServiceArrivals*>(refCon);
        while (io_service_t service = IOIteratorNext(iterator))
        {
            ++self->count;
            IOObjectRelease(service);
        }
    }
};

// Runs this thread's run loop until done answers true; false when it has not within the guard.
bool RunLoopUntil(const std::function<bool()>& done)
{
    for (int waited = 0; waited < kGuardMs; waited += 20)
    {
        if (done())
            return true;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    }
    return done();
}
} // namespace

TEST_F(ConsoleWithHost, AServiceListenerStillHearsANaprilUnitArriveOnTheNextDriverHost)
{
    // This program reaches the hosts on the runtime folder's default socket, as the console does.
    const char* runtimeBefore = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = runtimeBefore != nullptr ? runtimeBefore : "";
    setenv("XDG_RUNTIME_DIR", fRuntime.c_str(), 1);
    ASSERT_TRUE(StartPlugHost({})) << Logs();

    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    ASSERT_NE(port, nullptr);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    ServiceArrivals arrivals;
    io_iterator_t added = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification,
                                               IOServiceMatching(kNaprilServiceClass),
                                               &ServiceArrivals::Arrived, &arrivals, &added),
              kIOReturnSuccess);
    ServiceArrivals::Arrived(&arrivals, added); // arms it
    EXPECT_EQ(arrivals.count, 0) << "the host serves no unit yet";

    EXPECT_EQ(fPlugHost->ask("plug napril1"), "plugged napril1") << Logs();
    EXPECT_TRUE(RunLoopUntil([&] { return arrivals.count == 1; }))
        << "the unit's arrival was heard on the first host; count " << arrivals.count;

    // The host is killed; the program drops the lost connection as the sound system does when it
    // notices, and a new host serves.
    Signal(fPlugHost->pid, SIGKILL);
    fPlugHost->finish();
    fPlugHost.reset();
    ASSERT_TRUE(WaitFor([] { return !IOKitKernelAnswers(); })) << "the lost host is noticed";
    EXPECT_TRUE(IOKitDropLostTransport());
    ASSERT_TRUE(StartPlugHost({})) << Logs();
    ASSERT_NE(IOKitGetTransport(), nullptr) << "the new host is reached";

    EXPECT_EQ(fPlugHost->ask("plug napril1"), "plugged napril1") << Logs();
    EXPECT_TRUE(RunLoopUntil([&] { return arrivals.count == 2; }))
        << "the unit's arrival on the new host was heard too; count " << arrivals.count;

    IOObjectRelease(added);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                          kCFRunLoopDefaultMode);
    IONotificationPortDestroy(port);
    fPlugHost.reset();
    if (runtimeBefore != nullptr)
        setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}
