// The driver host program: its options and configuration, and the program itself run as a child.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "IOKit/IOKitLib.h"
#include "IOKitWire/IOKitSocket.h"
#include "IOKit/IOKitTransport.h"
#include "driverhost/DriverHost.h"
#include "driverhost/DriverHostSimulation.h"
#include "driverhost/DriverHostTrebbin.h"
#include "support/BoundedWait.h"
#include "support/TestPaths.h"

namespace
{
struct TempFolder
{
    std::string path;
    TempFolder()
    {
        char tmpl[] = "/tmp/driverhost-XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempFolder()
    {
        std::string cmd = "rm -rf '" + path + "'";
        if (!path.empty() && system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
};

bool Exists(const std::string& p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts the host program with args; its stderr goes to logPath. The devices' stored settings it
// installs are the test's own: a folder "config" beside the log, in the test's folder.
pid_t StartHost(const std::vector<std::string>& args, const std::string& logPath)
{
    std::string host = testsupport::BuildPath(TEST_DRIVER_HOST);
    pid_t pid = fork();
    if (pid == 0)
    {
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(log, STDERR_FILENO);
        setenv("XDG_CONFIG_HOME", (logPath.substr(0, logPath.rfind('/') + 1) + "config").c_str(), 1);
        std::vector<char*> argv{host.data()};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(host.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The host's exit code; -1 when it was killed, or did not end within the guard (then it is killed
// and the test fails).
int ExitCode(pid_t pid)
{
    return testsupport::ExitCodeWithin(pid, testsupport::kGuardMs, "the driver host program");
}

// Waits (as a guard against hangs only) until a host answers at path.
std::shared_ptr<IOKitTransport> WaitForHost(const std::string& path)
{
    for (int i = 0; i < 400; ++i)
    {
        if (auto t = IOKitCreateSocketTransport(path))
            return t;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

// How often text holds needle.
size_t Count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Polls (as a guard against hangs only) until the log holds needle at least times times.
bool WaitForLog(const std::string& log, const std::string& needle, size_t times = 1)
{
    for (int waited = 0; waited < testsupport::kGuardMs; waited += 20)
    {
        if (Count(ReadFile(log), needle) >= times)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The lowest descriptor number process pid does not use: the next one it would get; -1 when its
// descriptors cannot be read.
int LowestFreeDescriptor(pid_t pid)
{
    std::vector<bool> used;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d)
        return -1;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
        {
            const size_t fd = static_cast<size_t>(std::atoi(e->d_name));
            used.resize(std::max(used.size(), fd + 1));
            used[fd] = true;
        }
    closedir(d);
    return static_cast<int>(std::find(used.begin(), used.end(), false) - used.begin());
}

// Kills a child the test started when the test ends before it has reaped it.
struct KillAtEnd
{
    pid_t& pid;
    ~KillAtEnd()
    {
        if (pid > 0)
            testsupport::WaitForChild(pid, 0);
    }
};

// A connection to the socket that has sent its greeting and has not read the answer.
int ConnectAndGreet(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    IOKitMessage hello;
    IOKitMessageWriter w(hello);
    w.u32(kIOKitFrameVersion);
    w.u32(static_cast<uint32_t>(getpid()));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        !IOKitSendFrame(fd, kIOKitFrameHello, 0, hello))
    {
        ::close(fd);
        return -1;
    }
    timeval tv{testsupport::kGuardMs / 1000, 0}; // a guard against hangs only
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// True once the host has answered the greeting on fd.
bool Greeted(int fd)
{
    uint16_t kind = 0;
    uint32_t tag;
    IOKitMessage m;
    return IOKitReceiveFrame(fd, kind, tag, m) == IOKitFrameResult::kOK && kind == kIOKitFrameHello;
}

// A program served through transport: it reads the registry's root.
bool Served(const std::shared_ptr<IOKitTransport>& transport)
{
    IOKitSetTransport(transport);
    io_registry_entry_t root = IORegistryGetRootEntry(kIOMasterPortDefault);
    io_name_t name = {};
    const bool ok = root != IO_OBJECT_NULL && IORegistryEntryGetName(root, name) == kIOReturnSuccess;
    if (root != IO_OBJECT_NULL)
        IOObjectRelease(root);
    IOKitSetTransport(nullptr);
    return ok;
}
// The command line of a case, then its file (when it has one) written to conf: how the program takes
// its options. `what` names the case for the failure messages.
bool ParseArgumentsThenFile(const std::vector<const char*>& args, const char* file, const std::string& conf,
                            DriverHostOptions& o, std::string& error, std::string& what)
{
    std::vector<const char*> argv{"orvo-driverhost"};
    argv.insert(argv.end(), args.begin(), args.end());
    what = std::string(args.empty() ? "" : args[0]) + " / " + (file ? file : "");
    bool ok = DriverHostParseArguments(static_cast<int>(argv.size()), argv.data(), o, error);
    if (ok && file)
    {
        std::ofstream(conf) << file;
        ok = DriverHostReadConfig(conf, o, error);
    }
    return ok;
}
} // namespace

TEST(DriverHost, OptionsAndConfiguration)
{
    struct Case
    {
        std::vector<const char*> argv;
        bool ok;
        std::string socket, drivers;
        std::vector<std::string> interfaces;
        bool foreground;
    } cases[] = {
        {{}, true, "", "", {"Karvo"}, false},
        {{"--socket", "/tmp/a.sock", "--foreground"}, true, "/tmp/a.sock", "", {"Karvo"}, true},
        {{"--socket=/tmp/b.sock", "--drivers=/opt/d", "--interface", "Pexar", "--interface=Dravo"},
         true,
         "/tmp/b.sock",
         "/opt/d",
         {"Pexar", "Dravo"},
         false},
        {{"--socket"}, false, "", "", {}, false},
        {{"--socket="}, false, "", "", {}, false},
        {{"--foreground=yes"}, false, "", "", {}, false},
        {{"--verbose"}, false, "", "", {}, false},
        {{"stray"}, false, "", "", {}, false},
        {{"--interface", "Toaster"}, false, "", "", {}, false},
        // Names in any case, given back as the simulation spells them.
        {{"--interface", "bRISKOhd", "--interface=zozovoz2"}, true, "", "", {"BriskoHD", "Zozovoz2"}, false},
    };
    for (const Case& c : cases)
    {
        std::vector<const char*> argv{"orvo-driverhost"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        DriverHostOptions o;
        std::string error;
        bool ok = DriverHostParseArguments(static_cast<int>(argv.size()), argv.data(), o, error) &&
                  DriverHostCheckInterfaces(o, error);
        std::string what = c.argv.empty() ? "(none)" : c.argv[0];
        ASSERT_EQ(ok, c.ok) << what << ": " << error;
        if (!ok)
        {
            EXPECT_FALSE(error.empty()) << what;
            continue;
        }
        EXPECT_EQ(o.socketPath, c.socket) << what;
        EXPECT_EQ(o.driversFolder, c.drivers) << what;
        EXPECT_EQ(o.interfaces, c.interfaces) << what;
        EXPECT_EQ(o.foreground, c.foreground) << what;
    }

    // The file fills in what the command line left open.
    TempFolder dir;
    const std::string conf = dir.path + "/host.conf";
    std::ofstream(conf) << "# driver host\n socket = /tmp/c.sock \ninterface=Molvan # the desk\n\n"
                           "interface=Brisko\ndrivers=/opt/x\n";
    DriverHostOptions o;
    std::string error;
    const char* argv[] = {"orvo-driverhost", "--drivers", "/opt/given"};
    ASSERT_TRUE(DriverHostParseArguments(3, argv, o, error));
    ASSERT_TRUE(DriverHostReadConfig(conf, o, error)) << error;
    EXPECT_EQ(o.socketPath, "/tmp/c.sock");
    EXPECT_EQ(o.driversFolder, "/opt/given");
    EXPECT_EQ(o.interfaces, (std::vector<std::string>{"Molvan", "Brisko"}));

    struct Bad
    {
        const char* text;
        const char* mentions;
    } bad[] = {{"socket\n", ":1:"}, {"colour=blue\n", "colour"}, {"\n\ninterface=\n", ":3:"}};
    for (const Bad& b : bad)
    {
        std::ofstream(conf) << b.text;
        DriverHostOptions none;
        ASSERT_FALSE(DriverHostReadConfig(conf, none, error)) << b.text;
        EXPECT_NE(error.find(b.mentions), std::string::npos) << error;
    }
    DriverHostOptions none;
    EXPECT_FALSE(DriverHostReadConfig(dir.path + "/missing.conf", none, error));
}

// A name finds its model in any case, on its own bus only, and comes back as the table spells it.
TEST(DriverHostModels, NamesResolveInAnyCaseOnTheirOwnBus)
{
    struct Case
    {
        const char* given;
        const char* model; // null: no such model
        DriverHostBus bus;
    };
    const Case cases[] = {
        {.given = "kARVO", .model = "Karvo", .bus = DriverHostBus::FireWire},
        {.given = "glendo", .model = "Glendo", .bus = DriverHostBus::FireWire},
        {.given = "GLENDOusb", .model = "GlendoUSB", .bus = DriverHostBus::USB},
        {.given = "usbsibling", .model = "USBSibling", .bus = DriverHostBus::USB},
        {.given = "Napril2", .model = "napril2", .bus = DriverHostBus::USBService},
        {.given = "VIZODI", .model = "Vizodi", .bus = DriverHostBus::PCIe},
        {.given = "Toaster", .model = nullptr, .bus = DriverHostBus::FireWire},
        {.given = "Karvo ", .model = nullptr, .bus = DriverHostBus::FireWire},
        {.given = "", .model = nullptr, .bus = DriverHostBus::FireWire},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("\"") + c.given + "\"");
        const DriverHostModel* m = DriverHostFindModel(c.given);
        ASSERT_EQ(m != nullptr, c.model != nullptr);
        uint32_t type = 0;
        std::string fw, usb, pcie;
        EXPECT_EQ(DriverHostModelBoxType(c.given, type, &fw), c.model && c.bus == DriverHostBus::FireWire);
        EXPECT_EQ(DriverHostUSBModel(c.given, &usb), c.model && c.bus == DriverHostBus::USB);
        EXPECT_EQ(DriverHostPCIeModel(c.given, &pcie), c.model && c.bus == DriverHostBus::PCIe);
        DriverHostOptions o;
        o.interfaces = {c.given};
        std::string error;
        EXPECT_EQ(DriverHostCheckInterfaces(o, error), c.model != nullptr) << error;
        if (!c.model)
        {
            EXPECT_NE(error.find("the models are " + DriverHostModelList()), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(m->bus, c.bus);
        EXPECT_STREQ(m->name, c.model);
        EXPECT_EQ(o.interfaces, std::vector<std::string>{c.model});
        EXPECT_EQ(fw + usb + pcie, c.bus == DriverHostBus::USBService ? "" : c.model);
    }
}

// The usage the program prints names every model of the table on its bus's lines, none wider
// than the terminal.
TEST(DriverHostModels, TheUsageNamesEveryModel)
{
    const std::string usage = DriverHostModelUsage();
    std::vector<std::string> named, table;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);)
    {
        EXPECT_LE(line.size(), 100u) << line;
        std::istringstream words(line.substr(line.find(':') + 1)); // a wrapped line has no title
        for (std::string w; words >> w;)
            named.push_back(w.back() == ',' ? w.substr(0, w.size() - 1) : w);
    }
    for (const DriverHostModel& m : kDriverHostModels)
        table.push_back(m.name);
    std::sort(named.begin(), named.end());
    std::sort(table.begin(), table.end());
    EXPECT_EQ(named, table) << usage;

    TempFolder dir;
    const std::string log = dir.path + "/host.log";
    EXPECT_EQ(ExitCode(StartHost({"--foreground", "--interface", "Nope"}, log)), 2);
    EXPECT_NE(ReadFile(log).find(usage), std::string::npos) << ReadFile(log);
}

// Video devices: named on the command line or in the file; each plugged as a node of the bus
// whose configuration unit (software version 20 or 36) the video configuration driver takes
// (here in this process's kernel); an unknown name is refused with the names there are.
TEST(DriverHost, VideoDevicesArePluggedWithTheirDriver)
{
    DriverHostOptions options;
    std::string error;
    const char* argv[] = {"orvo-driverhost", "--video-device", "zel3", "--video-device=LUMAC"};
    ASSERT_TRUE(DriverHostParseArguments(4, argv, options, error)) << error;
    EXPECT_EQ(options.videoDevices, (std::vector<std::string>{"zel3", "LUMAC"}));
    const std::string file = "/tmp/orvo-dh-video-" + std::to_string(getpid()) + ".conf";
    std::ofstream(file) << "video-device=oql-sdi\nvideo=zel4 signal off\n";
    ASSERT_TRUE(DriverHostReadConfig(file, options, error)) << error;
    std::remove(file.c_str());
    EXPECT_EQ(options.videoDevices.back(), "oql-sdi");
    EXPECT_EQ(options.videoLines, (std::vector<std::string>{"zel4 signal off"}));

    ASSERT_TRUE(DriverHostStartTrebbin([](const std::string&) {}));
    struct Case
    {
        const char* name;
        int version;
    } const cases[] = {{"zel3", 20}, {"ZEL4", 36}, {"zel4:fresh", 36}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DriverHostSimulation simulation;
        ASSERT_TRUE(simulation.PlugVideo(
            {c.name}, [](const std::string&) {}, error))
            << error;
        io_service_t service = IOServiceGetMatchingService(
            kIOMasterPortDefault, IOServiceMatching("com_orvo_driver_FireWireVideoConfig"));
        ASSERT_NE(service, 0u);
        io_registry_entry_t unit = 0;
        ASSERT_EQ(IORegistryEntryGetParentEntry(service, kIOServicePlane, &unit), kIOReturnSuccess);
        CFTypeRef version = IORegistryEntryCreateCFProperty(unit, CFSTR("Unit_SW_Version"), nullptr, 0);
        int number = 0;
        ASSERT_NE(version, nullptr);
        CFNumberGetValue(static_cast<CFNumberRef>(version), kCFNumberIntType, &number);
        EXPECT_EQ(number, c.version);
        CFRelease(version);
        CFTypeRef bundleVersion =
            IORegistryEntryCreateCFProperty(service, CFSTR("CFBundleVersion"), nullptr, 0);
        ASSERT_NE(bundleVersion, nullptr);
        char text[16] = {};
        CFStringGetCString(static_cast<CFStringRef>(bundleVersion), text, sizeof text, kCFStringEncodingUTF8);
        EXPECT_STREQ(text, "2.32");
        CFRelease(bundleVersion);
        IOObjectRelease(unit);
        IOObjectRelease(service);
        simulation.Unplug();
        EXPECT_EQ(IOServiceGetMatchingService(kIOMasterPortDefault,
                                              IOServiceMatching("com_orvo_driver_FireWireVideoConfig")),
                  0u)
            << "the driver outlived its interface";
    }
    DriverHostSimulation simulation;
    EXPECT_FALSE(simulation.PlugVideo(
        {"toaster"}, [](const std::string&) {}, error));
    EXPECT_EQ(error, "unknown video device toaster (the devices are zel3, zel4, each may end in :fresh)");
    EXPECT_FALSE(simulation.PlugVideo(
        {"zel4:stale"}, [](const std::string&) {}, error));
    // Its signal line: the newest plugged device of the name; anything else is refused in words.
    std::string answer;
    struct Line
    {
        const char* line;
        const char* answer;
        const char* error;
    } const lines[] = {
        {"video zel4 signal off", "", "no video device zel4 is plugged in"},
        {"video toaster signal off", "", "unknown video device toaster (the devices are zel3, zel4)"},
        {"video zel4 signal", "", "\"signal\" is not signal on|off (video NAME signal on|off)"},
    };
    for (const Line& l : lines)
    {
        SCOPED_TRACE(l.line);
        answer.clear();
        error.clear();
        EXPECT_TRUE(simulation.VideoCommand(l.line, answer, error));
        EXPECT_EQ(answer, l.answer);
        EXPECT_EQ(error, l.error);
    }
    EXPECT_FALSE(simulation.VideoCommand("card Lumac genlock on", answer, error)) << "not a video line";
    // The PCI cards in the host are the simulated cards that their own driver takes.
    EXPECT_FALSE(simulation.PlugVideo(
        {"lumac"}, [](const std::string&) {}, error));
}

TEST(DriverHost, InterfacesArePluggedFromStandardInputOnlyWhenAsked)
{
    struct Case
    {
        std::vector<const char*> argv;
        bool ok, hotplug;
    } cases[] = {
        {{}, true, false},
        {{"--hotplug"}, true, true},
        {{"--hotplug", "--foreground"}, true, true},
        {{"--hotplug=on"}, false, false},
    };
    for (const Case& c : cases)
    {
        std::vector<const char*> argv{"orvo-driverhost"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        DriverHostOptions o;
        std::string error;
        const bool ok = DriverHostParseArguments(static_cast<int>(argv.size()), argv.data(), o, error);
        const std::string what = c.argv.empty() ? "(none)" : c.argv[0];
        EXPECT_EQ(ok, c.ok) << what << ": " << error;
        if (ok)
        {
            EXPECT_EQ(o.hotplug, c.hotplug) << what;
        }
    }
}

// The switches keep their defaults (loopback off, the stored settings on) unless the command line or
// the file sets them; the command line wins, and a value other than on or off is named.
TEST(DriverHost, SwitchesKeepTheirDefaultsUnlessTheCommandLineOrTheFileSetsThem)
{
    TempFolder dir;
    const std::string conf = dir.path + "/host.conf";
    struct Case
    {
        std::vector<const char*> argv;
        const char* file; // null: no configuration file
        bool ok, loopback, stored;
        const char* named = ""; // in the error
        bool direct = false;    // the loop is the sample-exact one
    } cases[] = {
        {.argv = {"--loopback-direct"},
         .file = nullptr,
         .ok = true,
         .loopback = true,
         .stored = true,
         .direct = true},
        {.argv = {},
         .file = "loopback=direct\n",
         .ok = true,
         .loopback = true,
         .stored = true,
         .direct = true},
        {.argv = {"--loopback"}, .file = "loopback=direct\n", .ok = true, .loopback = true, .stored = true},
        {.argv = {"--loopback-direct=on"},
         .file = nullptr,
         .ok = false,
         .loopback = false,
         .stored = true,
         .named = "--loopback-direct"},
        {.argv = {},
         .file = "loopback=cable\n",
         .ok = false,
         .loopback = false,
         .stored = true,
         .named = "loopback is on, off or direct, not cable"},
        {.argv = {}, .file = nullptr, .ok = true, .loopback = false, .stored = true},
        {.argv = {"--loopback"}, .file = nullptr, .ok = true, .loopback = true, .stored = true},
        {.argv = {}, .file = "loopback = on\n", .ok = true, .loopback = true, .stored = true},
        {.argv = {}, .file = "loopback=off\n", .ok = true, .loopback = false, .stored = true},
        {.argv = {"--loopback"}, .file = "loopback=off\n", .ok = true, .loopback = true, .stored = true},
        {.argv = {"--loopback=on"},
         .file = nullptr,
         .ok = false,
         .loopback = false,
         .stored = true,
         .named = "--loopback"},
        {.argv = {},
         .file = "loopback=yes\n",
         .ok = false,
         .loopback = false,
         .stored = true,
         .named = "loopback"},
        {.argv = {},
         .file = "loopback=\n",
         .ok = false,
         .loopback = false,
         .stored = true,
         .named = "loopback"},
        {.argv = {"--stored-settings"}, .file = nullptr, .ok = true, .loopback = false, .stored = true},
        {.argv = {"--stored-settings=off"}, .file = nullptr, .ok = true, .loopback = false, .stored = false},
        {.argv = {"--stored-settings=on"},
         .file = "stored-settings=off\n",
         .ok = true,
         .loopback = false,
         .stored = true},
        {.argv = {}, .file = "stored-settings=off\n", .ok = true, .loopback = false, .stored = false},
        {.argv = {}, .file = "stored-settings=on\n", .ok = true, .loopback = false, .stored = true},
        {.argv = {"--stored-settings=off"},
         .file = "stored-settings=on\nloopback=on\n",
         .ok = true,
         .loopback = true,
         .stored = false},
        {.argv = {"--stored-settings"},
         .file = "stored-settings=off\nloopback=on\n",
         .ok = true,
         .loopback = true,
         .stored = true},
        {.argv = {"--stored-settings=no"},
         .file = nullptr,
         .ok = false,
         .loopback = false,
         .stored = true,
         .named = "--stored-settings is on or off, not no"},
        {.argv = {"--stored-settings="},
         .file = nullptr,
         .ok = false,
         .loopback = false,
         .stored = true,
         .named = "--stored-settings"},
        {.argv = {},
         .file = "stored-settings=1\n",
         .ok = false,
         .loopback = false,
         .stored = true,
         .named = "stored-settings"},
    };
    for (const Case& c : cases)
    {
        DriverHostOptions o;
        std::string error, what;
        const bool ok = ParseArgumentsThenFile(c.argv, c.file, conf, o, error, what);
        ASSERT_EQ(ok, c.ok) << what << ": " << error;
        if (ok)
        {
            EXPECT_EQ(o.loopback, c.loopback) << what;
            EXPECT_EQ(o.loopbackDirect, c.direct) << what;
            EXPECT_EQ(o.storedSettings, c.stored) << what;
        }
        else
            EXPECT_NE(error.find(c.named), std::string::npos) << what << ": " << error;
    }
}

// The configuration file's generator lines are kept in order, for the interfaces as they plug.
TEST(DriverHost, GeneratorLinesComeFromTheConfigurationFile)
{
    TempFolder dir;
    const std::string conf = dir.path + "/host.conf";
    DriverHostOptions o;
    std::string error, what;
    ASSERT_TRUE(ParseArgumentsThenFile(
        {}, "generator=Karvomk3 3 tone 440 -20\ngenerator = Karvomk3 4 noise -30\n", conf, o, error, what))
        << error;
    EXPECT_EQ(o.generators, (std::vector<std::string>{"Karvomk3 3 tone 440 -20", "Karvomk3 4 noise -30"}));
}

// What one program may cost the host: options and file keys, the command line first, the present
// values by default.
TEST(DriverHost, TheLimitsOfWhatAProgramMayCostAreOptionsAndFileKeys)
{
    const DriverHostOptions defaults;
    EXPECT_EQ(defaults.socketLimits.greetingMs, 10000);
    EXPECT_EQ(defaults.socketLimits.connectionsPerUser, 64u);
    TempFolder dir;
    const std::string conf = dir.path + "/host.conf";
    struct Expected
    {
        int greetingMs;
        size_t connectionsPerUser, clientsPerConnection, clientsPerUser, buffersPerConnection, buffersPerUser;
    };
    const Expected unchanged{10000,
                             64,
                             defaults.userLimits.userClientsPerConnection,
                             defaults.userLimits.userClientsPerUser,
                             defaults.userLimits.sharedBuffersPerConnection,
                             defaults.userLimits.sharedBuffersPerUser};
    struct Case
    {
        std::vector<const char*> argv;
        const char* file; // null: no configuration file
        bool ok;
        Expected expected;
        const char* mentions; // in the error
    } cases[] = {
        {.argv = {}, .file = nullptr, .ok = true, .expected = unchanged, .mentions = ""},
        {.argv = {"--greeting-timeout", "250", "--connections-per-user=3", "--clients-per-connection", "5",
                  "--clients-per-user=6", "--buffers-per-connection", "7", "--buffers-per-user=8"},
         .file = nullptr,
         .ok = true,
         .expected = {250, 3, 5, 6, 7, 8},
         .mentions = ""},
        {.argv = {"--buffers-per-user", "9"},
         .file = "greeting-timeout = 400\nbuffers-per-user=100\nclients-per-user=11\n",
         .ok = true,
         .expected = {400, 64, unchanged.clientsPerConnection, 11, unchanged.buffersPerConnection, 9},
         .mentions = ""},
        {.argv = {"--greeting-timeout", "0"},
         .file = nullptr,
         .ok = false,
         .expected = unchanged,
         .mentions = "greeting-timeout is a whole number from 1"},
        {.argv = {"--clients-per-user=-2"},
         .file = nullptr,
         .ok = false,
         .expected = unchanged,
         .mentions = "clients-per-user"},
        {.argv = {"--buffers-per-connection"},
         .file = nullptr,
         .ok = false,
         .expected = unchanged,
         .mentions = "needs a value"},
        {.argv = {},
         .file = "connections-per-user=lots\n",
         .ok = false,
         .expected = unchanged,
         .mentions = ":1: connections-per-user is a whole number"},
        {.argv = {},
         .file = "greeting-timeout=99999999999999\n",
         .ok = false,
         .expected = unchanged,
         .mentions = "greeting-timeout"},
    };
    for (const Case& c : cases)
    {
        DriverHostOptions o;
        std::string error, what;
        const bool ok = ParseArgumentsThenFile(c.argv, c.file, conf, o, error, what);
        ASSERT_EQ(ok, c.ok) << what << ": " << error;
        if (!ok)
        {
            EXPECT_NE(error.find(c.mentions), std::string::npos) << what << ": " << error;
            continue;
        }
        const Expected& e = c.expected;
        EXPECT_EQ(o.socketLimits.greetingMs, e.greetingMs) << what;
        EXPECT_EQ(o.socketLimits.connectionsPerUser, e.connectionsPerUser) << what;
        EXPECT_EQ(o.userLimits.userClientsPerConnection, e.clientsPerConnection) << what;
        EXPECT_EQ(o.userLimits.userClientsPerUser, e.clientsPerUser) << what;
        EXPECT_EQ(o.userLimits.sharedBuffersPerConnection, e.buffersPerConnection) << what;
        EXPECT_EQ(o.userLimits.sharedBuffersPerUser, e.buffersPerUser) << what;
    }
}

// The program lists its options and limits with their defaults; the limits of its file hold for
// the programs that connect.
TEST(DriverHost, TheProgramTakesItsLimitsFromItsFile)
{
    TempFolder dir;
    const std::string sock = dir.path + "/host.sock", log = dir.path + "/host.log",
                      conf = dir.path + "/host.conf";
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const std::string program = testsupport::BuildPath(TEST_DRIVER_HOST);
    pid_t helper = fork();
    if (helper == 0)
    {
        dup2(out[1], STDOUT_FILENO);
        execl(program.c_str(), program.c_str(), "--help", static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    std::string usage;
    char buf[1024];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        usage.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    EXPECT_EQ(ExitCode(helper), 0);
    for (const char* line :
         {"--greeting-timeout", "(default 10000)", "--connections-per-user", "(default 64)",
          "--clients-per-connection", "--clients-per-user", "--buffers-per-connection", "--buffers-per-user",
          "(default 4096)", "  --socket PATH ", "$ORVO_DRIVERHOST_SOCKET", "  --foreground ",
          "  --drivers DIR ", "  --interface MODEL ", "  --config FILE ", "Zozovoz2USB",
          "PCI Express: Vizodi"})
        EXPECT_NE(usage.find(line), std::string::npos) << line << "\n" << usage;

    std::ofstream(conf) << "greeting-timeout=200\nconnections-per-user=2\n";
    pid_t host = StartHost({"--foreground", "--socket", sock, "--config", conf}, log);
    ASSERT_GT(host, 0);
    KillAtEnd killer{host};
    auto served = WaitForHost(sock);
    ASSERT_NE(served, nullptr) << ReadFile(log);
    // A program that does not greet within 200 ms is turned away; of two more, the second is one
    // too many for the user.
    int quiet = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    ASSERT_EQ(connect(quiet, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv{testsupport::kGuardMs / 1000, 0};
    setsockopt(quiet, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint16_t kind = 0;
    uint32_t tag = 0;
    IOKitMessage m;
    ASSERT_EQ(IOKitReceiveFrame(quiet, kind, tag, m), IOKitFrameResult::kOK);
    EXPECT_EQ(kind, kIOKitFrameRefused);
    ::close(quiet);
    EXPECT_TRUE(WaitForLog(log, "no greeting within 200 ms")) << ReadFile(log);
    // The turned-away connection counts until the host has closed it: the second one is served
    // once it has.
    auto second = WaitForHost(sock);
    ASSERT_NE(second, nullptr) << ReadFile(log);
    std::string error;
    EXPECT_EQ(IOKitCreateSocketTransport(sock, &error), nullptr);
    EXPECT_NE(error.find("too many connections of user " + std::to_string(getuid()) + " (at most 2)"),
              std::string::npos)
        << error;
    second.reset();
    served.reset();
    kill(host, SIGTERM);
    EXPECT_EQ(ExitCode(host), 0) << ReadFile(log);
    host = -1;
}

TEST(DriverHost, TheProgramServesUntilItIsStoppedAndIsAlone)
{
    TempFolder dir;
    const std::string sock = dir.path + "/host.sock", log = dir.path + "/host.log";
    pid_t host = StartHost({"--foreground", "--socket", sock, "--interface", "Karvo"}, log);
    ASSERT_GT(host, 0);
    auto t = WaitForHost(sock);
    ASSERT_NE(t, nullptr) << ReadFile(log);

    // A program reads the host's registry through the socket.
    IOKitSetTransport(t);
    io_registry_entry_t root = IORegistryGetRootEntry(kIOMasterPortDefault);
    EXPECT_NE(root, IO_OBJECT_NULL);
    io_name_t name = {};
    EXPECT_EQ(IORegistryEntryGetName(root, name), kIOReturnSuccess);
    EXPECT_STRNE(name, "");
    IOObjectRelease(root);
    IOKitSetTransport(nullptr);
    t.reset();

    // A second host on the same socket refuses to start; so does one asked for an unknown model.
    EXPECT_EQ(ExitCode(StartHost({"--foreground", "--socket", sock}, log)), 1);
    EXPECT_EQ(
        ExitCode(StartHost({"--foreground", "--socket", dir.path + "/x.sock", "--interface", "Nope"}, log)),
        2);
    EXPECT_TRUE(Exists(sock)) << "the refused host leaves the running one's socket alone";

    kill(host, SIGTERM);
    EXPECT_EQ(ExitCode(host), 0);
    EXPECT_FALSE(Exists(sock));
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("interface Karvo (GUID"), std::string::npos) << text;
    EXPECT_NE(text.find("another driver host"), std::string::npos) << text;
    EXPECT_NE(text.find("unknown interface model Nope"), std::string::npos) << text;
}

// The video side of a Zel3 plugged beside its audio interface: programs reach its configuration
// driver through the socket (registers, pseudo-registers, the claim, a write announced to the other
// program only), and its unique id names the audio engine of the same box.
TEST(DriverHost, TheVideoInterfaceServesProgramsThroughTheHost)
{
    TempFolder dir;
    const std::string sock = dir.path + "/host.sock", log = dir.path + "/host.log";
    pid_t host =
        StartHost({"--foreground", "--socket", sock, "--interface", "Zel3", "--video-device", "zel3"}, log);
    ASSERT_GT(host, 0);
    KillAtEnd reap{host};
    auto t = WaitForHost(sock);
    ASSERT_NE(t, nullptr) << ReadFile(log);
    IOKitSetTransport(t);
    {
        io_service_t service = IOServiceGetMatchingService(
            kIOMasterPortDefault, IOServiceMatching("com_orvo_driver_FireWireVideoConfig"));
        ASSERT_NE(service, 0u) << ReadFile(log);
        io_service_t engine = IOServiceGetMatchingService(kIOMasterPortDefault,
                                                          IOServiceMatching("com_orvo_driver_FWA_Engine"));
        ASSERT_NE(engine, 0u) << ReadFile(log);
        auto text = [](io_registry_entry_t e, CFStringRef key)
        {
            char buffer[256] = {};
            if (CFTypeRef v = IORegistryEntryCreateCFProperty(e, key, nullptr, 0))
            {
                if (CFGetTypeID(v) == CFStringGetTypeID())
                    CFStringGetCString(static_cast<CFStringRef>(v), buffer, sizeof buffer,
                                       kCFStringEncodingUTF8);
                CFRelease(v);
            }
            return std::string(buffer);
        };
        const std::string uuid = text(service, CFSTR("com_orvo_video_config_uuid"));
        EXPECT_EQ(uuid.size(), 10u);
        EXPECT_EQ("com_orvo_driver_FWA_Engine:" + uuid, text(engine, CFSTR("IOAudioEngineGlobalUniqueID")))
            << "the video interface's unique id does not name its audio partner";
        IOObjectRelease(engine);

        io_connect_t a = 0, b = 0;
        ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0x636E6667, &a), kIOReturnSuccess);
        ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0x636E6667, &b), kIOReturnSuccess);
        IOObjectRelease(service);
        std::vector<std::vector<uint32_t>> heard;
        IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
        IONotificationPortSetMessageCallback(
            port,
            [](void* info, const void* message, size_t size)
            {
                std::vector<uint32_t> words(size / 4);
                std::memcpy(words.data(), message, words.size() * 4);
                static_cast<std::vector<std::vector<uint32_t>>*>(info)->push_back(words);
            },
            &heard);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                           kCFRunLoopDefaultMode);
        ASSERT_EQ(IOConnectSetNotificationPort(b, 0, IONotificationPortGetMachPort(port), 77),
                  kIOReturnSuccess);

        uint64_t in[2] = {0x73706564, 0}, out = 0; // 'sped'
        uint32_t n = 1;
        EXPECT_EQ(IOConnectCallScalarMethod(a, 1, in, 1, &out, &n), kIOReturnSuccess);
        EXPECT_EQ(out, 2u) << "400 Mbit/s";
        in[0] = 0x3C, in[1] = 0x1234;
        EXPECT_EQ(IOConnectCallScalarMethod(a, 2, in, 2, nullptr, nullptr), kIOReturnSuccess);
        n = 1;
        EXPECT_EQ(IOConnectCallScalarMethod(b, 1, in, 1, &out, &n), kIOReturnSuccess);
        EXPECT_EQ(out, 0x1234u) << "read back from the interface";
        in[0] = 3, in[1] = 100;
        EXPECT_EQ(IOConnectCallScalarMethod(a, 6, in, 2, nullptr, nullptr), 0) << "granted";
        in[0] = 3;
        EXPECT_EQ(IOConnectCallScalarMethod(b, 6, in, 2, nullptr, nullptr), 2) << "refused";
        // The interface's own status report (register 28: valid and locked) reaches the programs
        // connected when it goes out; the rest are the other program's write and claim.
        const auto others = [&]
        {
            std::vector<std::vector<uint32_t>> rest;
            for (const std::vector<uint32_t>& m : heard)
            {
                if (m.size() == 10 && m[7] == 28)
                    EXPECT_EQ(std::vector<uint32_t>(m.begin() + 6, m.end()),
                              (std::vector<uint32_t>{2, 28, 3, 77}));
                else
                    rest.push_back(m);
            }
            return rest;
        };
        for (int i = 0; i < testsupport::kGuardMs / 10 && others().size() < 2; ++i)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        heard = others();
        ASSERT_GE(heard.size(), 2u) << "the write and the claim were not announced to the other program";
        EXPECT_EQ(heard[0].size(), 10u) << "40 bytes";
        EXPECT_EQ(std::vector<uint32_t>(heard[0].begin() + 6, heard[0].end()),
                  (std::vector<uint32_t>{2, 0x3C, 0x1234, 77}));
        EXPECT_EQ(std::vector<uint32_t>(heard[1].begin() + 6, heard[1].end()),
                  (std::vector<uint32_t>{2, 0x69736F63, 3, 77}));
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                              kCFRunLoopDefaultMode);
        IONotificationPortDestroy(port);
        IOServiceClose(a);
        IOServiceClose(b);
    }
    IOKitSetTransport(nullptr);
    t.reset();
    kill(host, SIGTERM);
    EXPECT_EQ(ExitCode(host), 0);
    host = 0;
    EXPECT_NE(ReadFile(log).find("video device zel3 (GUID"), std::string::npos) << ReadFile(log);
}

// The RS-422 ports of an OQL-SDI card and of a FireWire video interface are published by the host
// as ttys, named in its log; a program opens each by its path and gets the deck's answers.
TEST(DriverHost, TheRS422PortsAreTTYsWithADeckBehindThem)
{
    TempFolder dir;
    const std::string sock = dir.path + "/host.sock", log = dir.path + "/host.log";
    pid_t host = StartHost(
        {"--foreground", "--socket", sock, "--interface", "OQL-SDI", "--video-device", "zel3"}, log);
    ASSERT_GT(host, 0);
    KillAtEnd reap{host};
    auto t = WaitForHost(sock);
    ASSERT_NE(t, nullptr) << ReadFile(log);
    IOKitSetTransport(t);
    std::vector<std::pair<std::string, std::string>> ports; // base name, path
    io_iterator_t it = 0;
    ASSERT_EQ(
        IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IORS232SerialStreamSync"), &it),
        kIOReturnSuccess);
    while (io_service_t stream = IOIteratorNext(it))
    {
        auto text = [&](CFStringRef key)
        {
            char buffer[256] = {};
            if (CFTypeRef v = IORegistryEntryCreateCFProperty(stream, key, nullptr, 0))
            {
                if (CFGetTypeID(v) == CFStringGetTypeID())
                    CFStringGetCString(static_cast<CFStringRef>(v), buffer, sizeof buffer,
                                       kCFStringEncodingUTF8);
                CFRelease(v);
            }
            return std::string(buffer);
        };
        ports.emplace_back(text(CFSTR("IOTTYBaseName")), text(CFSTR("IOCalloutDevice")));
        IOObjectRelease(stream);
    }
    IOObjectRelease(it);
    std::sort(ports.begin(), ports.end());
    ASSERT_EQ(ports.size(), 2u) << ReadFile(log);
    EXPECT_EQ(ports[0].first, "OQL-SDI RS-422 Sony 9-Pin");
    EXPECT_EQ(ports[1].first, "Orvo RS-422 Sony 9-Pin");
    const std::vector<uint8_t> status = {0x61, 0x20, 0x09, 0x8A};
    for (const auto& [name, path] : ports)
    {
        SCOPED_TRACE(name);
        EXPECT_NE(ReadFile(log).find("serial: \"" + name + "\" is the tty " + path), std::string::npos)
            << ReadFile(log);
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << path;
        std::vector<uint8_t> got;
        // The port is taken once the host sees the tty open; a request written before that is lost,
        // so it is asked again until the deck's answer comes.
        for (int i = 0; i < testsupport::kGuardMs / 10 && got.size() < 12; ++i)
        {
            if (got.empty() && i % 50 == 0)
            {
                ASSERT_EQ(write(fd, status.data(), status.size()), ssize_t(status.size()));
            }
            uint8_t buffer[64];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(got.size(), 12u) << "the deck's status";
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 12),
                  (std::vector<uint8_t>{0x79, 0x20, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0xB9}))
            << "a stopped deck";
        close(fd);
    }
    IOKitSetTransport(nullptr);
    t.reset();
    kill(host, SIGTERM);
    EXPECT_EQ(ExitCode(host), 0);
    host = 0;
}

TEST(DriverHost, DriverBundlesInTheGivenFolderAreLoaded)
{
    TempFolder dir;
    const std::string bundle = dir.path + "/drivers/TestDriver.bundle";
    ASSERT_EQ(
        system(("mkdir -p '" + bundle + "/Contents/Linux' && cp '" +
                testsupport::BuildPath(TEST_DRIVER_BUNDLE) + "' '" + bundle + "/Contents/Linux/TestDriver'")
                   .c_str()),
        0);
    std::ofstream(bundle + "/Contents/Info.plist") << R"(<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.example.hosted</string>
  <key>CFBundleExecutable</key><string>TestDriver</string>
  <key>IOKitPersonalities</key><dict>
    <key>Hosted</key><dict>
      <key>IOClass</key><string>TestBundleDriver</string>
      <key>IOProviderClass</key><string>IOResources</string>
    </dict>
  </dict>
</dict></plist>)";
    const std::string sock = dir.path + "/host.sock", log = dir.path + "/host.log";
    pid_t host = StartHost({"--foreground", "--socket", sock, "--drivers", dir.path + "/drivers"}, log);
    auto t = WaitForHost(sock);
    ASSERT_NE(t, nullptr) << ReadFile(log);
    IOKitSetTransport(t);
    // The driver matched the resources service and sits under it (it does not publish itself).
    io_service_t resources =
        IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("IOResources"));
    ASSERT_NE(resources, IO_OBJECT_NULL);
    io_iterator_t kids = IO_OBJECT_NULL;
    ASSERT_EQ(IORegistryEntryGetChildIterator(resources, kIOServicePlane, &kids), kIOReturnSuccess);
    io_service_t s = IO_OBJECT_NULL;
    while (io_object_t k = IOIteratorNext(kids))
    {
        if (!s && IOObjectConformsTo(k, "TestBundleDriver"))
            s = k;
        else
            IOObjectRelease(k);
    }
    IOObjectRelease(kids);
    IOObjectRelease(resources);
    EXPECT_NE(s, IO_OBJECT_NULL) << ReadFile(log);
    if (s)
    {
        CFStringRef key =
            CFStringCreateWithCString(kCFAllocatorDefault, "StartedFromBundle", kCFStringEncodingUTF8);
        CFTypeRef v = IORegistryEntryCreateCFProperty(s, key, kCFAllocatorDefault, 0);
        EXPECT_EQ(v, kCFBooleanTrue);
        if (v)
            CFRelease(v);
        CFRelease(key);
        IOObjectRelease(s);
    }
    IOKitSetTransport(nullptr);
    t.reset();
    kill(host, SIGTERM);
    EXPECT_EQ(ExitCode(host), 0);
    // Every built-in driver, and the bundle.
    const std::string started = std::to_string(DriverHostBuiltInDrivers().size() + 1) + " driver(s) started";
    EXPECT_NE(ReadFile(log).find(started), std::string::npos) << ReadFile(log);
}

TEST(DriverHost, WithoutForegroundItDetachesOnceItServes)
{
    TempFolder dir;
    const std::string sock = dir.path + "/host.sock", conf = dir.path + "/host.conf";
    std::ofstream(conf) << "socket=" << sock << "\n";
    // The started process returns only once the detached host serves, and says which process it is.
    ASSERT_EQ(ExitCode(StartHost({"--config", conf}, dir.path + "/host.log")), 0);
    const std::string said = ReadFile(dir.path + "/host.log");
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ucred cred{};
    socklen_t len = sizeof cred;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len), 0);
    ::close(fd);
    EXPECT_EQ(getsid(cred.pid), cred.pid) << "the host leads a session of its own";
    const std::string pid = std::to_string(cred.pid);
    EXPECT_NE(said.find("serving in the background as process " + pid + " (stop it with: kill " + pid + ")"),
              std::string::npos)
        << said;
    ASSERT_EQ(kill(cred.pid, SIGTERM), 0);
    for (int i = 0; i < 400 && Exists(sock); ++i) // hang guard only
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Exists(sock));
}

// Out of descriptors, the host neither spins nor floods its log: it says so once, serves the
// program already connected, and accepts the waiting connections once descriptors are free again.
TEST(DriverHost, OutOfDescriptorsItServesTheConnectedAndAcceptsAgainLater)
{
    TempFolder dir;
    const std::string sock = dir.path + "/host.sock", log = dir.path + "/host.log";
    pid_t host = StartHost({"--foreground", "--socket", sock}, log);
    ASSERT_GT(host, 0);
    KillAtEnd killer{host};
    auto connected = WaitForHost(sock);
    ASSERT_NE(connected, nullptr) << ReadFile(log);
    ASSERT_TRUE(Served(connected));

    // The limit is the next descriptor number the host would get: it has none to spare. Three
    // programs connect and greet.
    const int lowestFree = LowestFreeDescriptor(host);
    ASSERT_GT(lowestFree, 2);
    rlimit before{}, tight{};
    ASSERT_EQ(prlimit(host, RLIMIT_NOFILE, nullptr, &before), 0);
    tight = before;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(prlimit(host, RLIMIT_NOFILE, &tight, nullptr), 0);
    std::vector<int> waiting;
    for (size_t i = 0; i < 3; ++i)
    {
        waiting.push_back(ConnectAndGreet(sock));
        ASSERT_GE(waiting.back(), 0);
    }
    const std::string exhausted = "cannot accept connections: Too many open files";
    ASSERT_TRUE(WaitForLog(log, exhausted)) << ReadFile(log);

    // The connected program is served meanwhile, again and again; the condition is told once.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(Served(connected)) << "call " << i << "\n" << ReadFile(log);
    std::string text = ReadFile(log);
    EXPECT_EQ(Count(text, exhausted), 1u) << text;
    EXPECT_EQ(Count(text, "accept failed"), 0u) << text;

    // Descriptors free again: every waiting connection is greeted, and new ones are served.
    ASSERT_EQ(prlimit(host, RLIMIT_NOFILE, &before, nullptr), 0);
    for (size_t i = 0; i < waiting.size(); ++i)
        EXPECT_TRUE(Greeted(waiting[i])) << "waiting connection " << i << "\n" << ReadFile(log);
    for (int fd : waiting)
        ::close(fd);
    auto later = IOKitCreateSocketTransport(sock);
    ASSERT_NE(later, nullptr) << ReadFile(log);
    EXPECT_TRUE(Served(later));
    text = ReadFile(log);
    EXPECT_EQ(Count(text, "descriptors free again; accepting connections"), 1u) << text;
    EXPECT_EQ(Count(text, exhausted), 1u) << text;
    later.reset();
    connected.reset();

    kill(host, SIGTERM);
    EXPECT_EQ(ExitCode(host), 0) << ReadFile(log);
    host = -1;
}

// A second stop signal while the host is still stopping in order ends it at once: both signals
// wait while the host is held, so the second is there as soon as the first is taken.
TEST(DriverHost, ASecondStopSignalEndsItAtOnce)
{
    TempFolder dir;
    const std::string sock = dir.path + "/host.sock", log = dir.path + "/host.log";
    pid_t host = StartHost({"--foreground", "--socket", sock, "--interface", "Karvo"}, log);
    ASSERT_GT(host, 0);
    KillAtEnd killer{host};
    auto connected = WaitForHost(sock);
    ASSERT_NE(connected, nullptr) << ReadFile(log);
    ASSERT_TRUE(Served(connected)); // a program is connected: there is something to stop

    ASSERT_EQ(kill(host, SIGSTOP), 0);
    ASSERT_EQ(kill(host, SIGTERM), 0);
    ASSERT_EQ(kill(host, SIGINT), 0);
    ASSERT_EQ(kill(host, SIGCONT), 0);
    EXPECT_EQ(ExitCode(host), 1) << ReadFile(log);
    host = -1;
    const std::string text = ReadFile(log);
    // The main thread may not even have said that it stops before the second signal ended it.
    EXPECT_LE(Count(text, "stopping on SIG"), 1u) << text;
    EXPECT_EQ(Count(text, "second stop signal (SIG"), 1u) << text;
    EXPECT_EQ(Count(text, "): ending at once"), 1u) << text;
    EXPECT_EQ(text.find("not stopped within"), std::string::npos) << "the deadline did not end it\n" << text;
    EXPECT_EQ(Count(text, "orvo-driverhost: stopped\n"), 0u) << "it did not finish stopping in order\n"
                                                             << text;
    EXPECT_FALSE(Served(connected)) << "the host is gone";
}

// A host whose log nobody reads any more (its pipe full, so that every thread writing a line waits
// there, holding the stream) still ends on a stop signal, at its stop deadline, by its own exit
// status rather than a kill.
TEST(DriverHost, AStopSignalEndsAHostWhoseLogIsFull)
{
    TempFolder dir;
    const std::string sock = dir.path + "/host.sock";
    int log[2];
    ASSERT_EQ(pipe2(log, O_CLOEXEC), 0);
    // Filled before the host starts, so that its first line waits.
    ASSERT_EQ(fcntl(log[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (write(log[1], block.data(), block.size()) > 0)
    {
    }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(fcntl(log[1], F_SETFL, 0), 0);
    const std::string config = dir.path + "/config";
    const std::string program = testsupport::BuildPath(TEST_DRIVER_HOST);
    pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0)
    {
        dup2(log[1], STDERR_FILENO);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        execl(program.c_str(), program.c_str(), "--foreground", "--socket", sock.c_str(), nullptr);
        _exit(127);
    }
    ::close(log[1]);
    KillAtEnd killer{host};
    // Once the host takes the stop signals itself (they and SIGUSR1 blocked in its main thread, and
    // not every signal, as while the thread checker's runtime starts a thread), one ends it.
    const std::string status = "/proc/" + std::to_string(host) + "/status";
    testsupport::SpinUntil(
        [&]
        {
            std::istringstream lines(ReadFile(status));
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("SigBlk:", 0) == 0)
                {
                    const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
                    auto has = [&](int sig) { return (blocked >> (sig - 1) & 1) != 0; };
                    return has(SIGTERM) && has(SIGINT) && has(SIGUSR1) && !has(SIGSEGV);
                }
            return false;
        },
        testsupport::kGuardMs, "the host blocking its stop signals");
    ASSERT_EQ(kill(host, SIGTERM), 0);
    EXPECT_EQ(ExitCode(host), 1) << "the stop deadline ended it";
    host = -1;
    ::close(log[0]);
}

// A bounded wait for a child that never ends gives up at its deadline, says so, and leaves no
// process behind.
TEST(BoundedWait, AChildThatNeverEndsIsKilledAndReported)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        for (;;)
            pause();
    }
    int status = 0;
    std::string why;
    EXPECT_FALSE(testsupport::WaitForChild(child, 200, &status, &why));
    EXPECT_EQ(why, "process " + std::to_string(child) + " did not end within 200 ms; killed");
    EXPECT_EQ(kill(child, 0), -1) << "the child is gone and reaped";
    EXPECT_EQ(errno, ESRCH);
    // A child that ends in time gives its status.
    const pid_t quick = fork();
    ASSERT_GE(quick, 0);
    if (quick == 0)
        _exit(7);
    EXPECT_EQ(testsupport::ExitCodeWithin(quick, testsupport::kGuardMs, "a child that exits with 7"), 7);
}
