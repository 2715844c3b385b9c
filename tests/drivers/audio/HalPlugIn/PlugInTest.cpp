// The plug-in's parts in the test's own process: the error record and its helpers, the model pick,
// preference file names, the console user, and a device opened through the entry point against
// the driver host, with the driver's notifications delivered to the plug-in's port.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

#include <gio/gio.h>

#include "BoundedWait.h"
#include "CoreFoundation/GLibLoopQuit.h"
#include "FireWireDeviceImpl.h"
#include "GeneralPrefsAPI.h"
#include "IOKit/IOKitTransport.h"
#include "LoginNotification.h"
#include "PlugIn.h"
#include "SoundSystemFixture.h"

namespace
{
constexpr AudioDevicePropertyID Code(const char (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

TEST(OrvoExceptionRecord, FillingPackingAndTranslating)
{
    OrvoException e{};
    const std::string longName = "/some/where\\" + std::string(600, 'x');
    FillException(e, kOrvoMakerError, kOrvoOutOfRange, longName.c_str(), 42);
    EXPECT_EQ(e.fKind, kOrvoMakerError);
    EXPECT_EQ(e.fError, kOrvoOutOfRange);
    EXPECT_EQ(e.fLine, 42u);
    EXPECT_EQ(std::string(e.fFile), std::string(479, 'x'));

    struct Case
    {
        const char* name;
        std::function<void()> raise;
        uint32_t kind;
        int32_t error;
        OSStatus hal;
    };
    const Case cases[] = {
        {.name = "kernel",
         .raise = [] { ThrowException(kOrvoKernelError, int32_t(0xE00002C5), "f.cpp", 1); },
         .kind = kOrvoKernelError,
         .error = int32_t(0xE00002C5),
         .hal = kAudioHardwareIllegalOperationError},
        {.name = "sound system",
         .raise = [] { ThrowException(kOrvoHALError, kAudioHardwareBadPropertySizeError, "f.cpp", 2); },
         .kind = kOrvoHALError,
         .error = kAudioHardwareBadPropertySizeError,
         .hal = kAudioHardwareBadPropertySizeError},
        {.name = "standard library",
         .raise = [] { throw std::runtime_error("x"); },
         .kind = kOrvoOtherException,
         .error = 1,
         .hal = kAudioHardwareIllegalOperationError},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OrvoException r{};
        FillException(r, 0, 0, "before.cpp", 7);
        OSStatus hal = 0;
        try
        {
            c.raise();
        }
        catch (...)
        {
            PackCurrentException(r);
            hal = CurrentHALError();
        }
        EXPECT_EQ(r.fKind, c.kind);
        EXPECT_EQ(r.fError, c.error);
        EXPECT_EQ(hal, c.hal);
        if (c.kind == kOrvoOtherException)
        {
            EXPECT_EQ(r.fLine, 7u) << "line and file stay as they were";
            EXPECT_STREQ(r.fFile, "before.cpp");
        }
    }
}

TEST(OrvoExceptionRecord, StringAndArrayHelpersStayInsideTheirBuffers)
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    AddCStringToDictionary(d, CFSTR("Name"), "Karvo");
    AddNumberToDictionary(d, CFSTR("N"), -5);
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_FALSE(GetStringProperty(d, CFSTR("Name"), buf, 0));
    EXPECT_EQ(buf[0], '#');
    EXPECT_TRUE(GetStringProperty(d, CFSTR("Name"), buf, 1));
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(GetStringProperty(d, CFSTR("Name"), buf, 4));
    EXPECT_STREQ(buf, "Kar");
    EXPECT_FALSE(GetStringProperty(d, CFSTR("N"), buf, sizeof buf));
    EXPECT_EQ(GetNumericProperty(d, CFSTR("N")), -5);
    EXPECT_EQ(GetNumericProperty(d, CFSTR("Name")), 0);
    CFRelease(d);

    CFMutableArrayRef a = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(a, CFSTR("plain"));
    CFArrayAppendValue(a, CFSTR("old"));
    AddCFStringToCFArrayAtIndexAsCFData(CFSTR("Gitarre \u00e9"), a, 1);
    AddCFStringToCFArrayAtIndexAsCFData(CFSTR("past the end"), a, 2);
    EXPECT_EQ(CFArrayGetCount(a), 2);
    EXPECT_EQ(CFGetTypeID(CFArrayGetValueAtIndex(a, 1)), CFDataGetTypeID());
    for (CFIndex i : {0, 1})
    {
        CFStringRef s = GetCFStringFromCFArrayAtIndex(a, i);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(CFStringCompare(s, i == 0 ? CFSTR("plain") : CFSTR("Gitarre \u00e9"), 0),
                  kCFCompareEqualTo);
        CFRelease(s);
    }
    EXPECT_EQ(GetCFStringFromCFArrayAtIndex(a, 2), nullptr);
    EXPECT_EQ(GetCFStringFromCFArrayAtIndex(a, -1), nullptr);
    CFRelease(a);
}

TEST(PlugInModels, PickedByTheDevicesName)
{
    struct Case
    {
        const char* name;
        uint32_t type, optical;
    };
    const Case cases[] = {
        {"Orvo Karvomk3 Hybrid #2", 16, 2},
        {"Orvo Karvo #2", 0, 3},
        {"Orvo Vizodi whatever", 19, 2},
        {"Orvo Pexar mk3", 13, 0},
        {"Orvo Pexar mk3 Hybrid", 12, 0},
        {"Orvo Pexar", 5, 0},
        {"Orvo Fenno", 7, 0},
        {"Orvo Brisko", 1, 2},
        {"Orvo BriskoHD", 3, 2},
        {"Something else", 0, 3},
        {"", 0, 3},
    };
    AudioDriverPlugInHostInfo info{};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PlugInDevice> d(CreateDeviceForName(c.name, info));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->GetDeviceType(), c.type);
        EXPECT_EQ(d->GetNumOpticalSettings(), c.optical);
    }
}

TEST(PlugInPreferences, DeviceFileNamesStayInTheirFolder)
{
    struct Case
    {
        const char* uid;
        const char* file;
    };
    const Case cases[] = {
        {"Orvo-1234", "Orvo-1234"},
        {"a:b:c", "c"},
        {"a:", ""},
        {"x:..", ""},
        {"x:a/b", ""},
        {"", ""},
        {"x:.", ""},
        {"../up", ""},
        {"x:a..b", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(DevicePrefsFileName(c.uid), c.file);
    }
}

// The login manager on the bus as a test drives it: the seat's active session user (none: the
// bus cannot tell) and the switches of the seat, told from a thread of the bus.
class StandInLoginBus : public LoginSessionBus
{
public:
    bool ActiveSessionUser(uint32_t& uid) override
    {
        std::lock_guard<std::mutex> g(fLock);
        ++fAsked;
        if (fUser < 0)
            return false;
        uid = static_cast<uint32_t>(fUser);
        return true;
    }
    bool Watch(std::function<void()> changed) override
    {
        std::lock_guard<std::mutex> g(fLock);
        if (!fWatchable)
            return false;
        fChanged = std::move(changed);
        return true;
    }
    void Unwatch() override
    {
        std::lock_guard<std::mutex> g(fLock);
        fChanged = nullptr;
    }
    // The seat's active session changes to this user's (-1: none the bus can name).
    void Switch(long user)
    {
        std::function<void()> changed;
        {
            std::lock_guard<std::mutex> g(fLock);
            fUser = user;
            changed = fChanged;
        }
        std::thread(
            [changed]
            {
                if (changed)
                    changed();
            })
            .join();
    }
    int Asked()
    {
        std::lock_guard<std::mutex> g(fLock);
        return fAsked;
    }
    void SetWatchable(bool on)
    {
        std::lock_guard<std::mutex> g(fLock);
        fWatchable = on;
    }

private:
    std::mutex fLock;
    long fUser = -1;
    int fAsked = 0;
    bool fWatchable = true;
    std::function<void()> fChanged;
};

class ConsoleUser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/sessions-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        fDir = tmpl;
        fSaved = SessionsFolder();
        // A bus that cannot tell: the session files decide, as without a login manager.
        PlugIn::DestroyInstance();
        LoginSessionBusOverride() = fBus;
    }
    void TearDown() override
    {
        PlugIn::DestroyInstance();
        AudioHardwareUnload(); // the sound system the plug-in asked starts afresh for the next test
        LoginSessionBusOverride() = nullptr;
        SessionsFolder() = fSaved;
        std::string cmd = "rm -rf '" + fDir + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << fDir;
    }
    void Session(const std::string& name, const std::string& text)
    {
        std::ofstream(fDir + "/" + name) << text;
    }
    // Runs this thread's loop until the condition holds; false when it did not within the guard.
    template <typename F> static bool Served(F&& f)
    {
        for (int waited = 0; waited < kGuardMs && !f(); waited += 10)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        return f();
    }
    std::string fDir, fSaved;
    std::shared_ptr<StandInLoginBus> fBus = std::make_shared<StandInLoginBus>();
};

// The login manager's active session names the console user; a switch of the seat is told on
// the plug-in's run loop, where the plug-in checks again (and once more a second later in a
// superuser's process); without an answer from the bus the session files decide.
TEST_F(ConsoleUser, TheLoginManagersSessionAndItsSwitchesOnTheRunLoop)
{
    const long me = static_cast<long>(geteuid()), other = me + 1;
    SessionsFolder() = fDir; // no session files: the process's own user
    fBus->Switch(other);
    PlugIn& p = PlugIn::Instance();
    {
        std::lock_guard<std::recursive_mutex> g(p.Lock());
        p.RunLoopChanged(CFRunLoopGetCurrent());
        p.CheckUIDs();
    }
    uint32_t id = 0;
    EXPECT_TRUE(p.GetConsoleUser(id));
    EXPECT_EQ(id, static_cast<uint32_t>(other)) << "the bus's answer before the session files";
    EXPECT_FALSE(p.IsConsoleUser());
    ASSERT_TRUE(p.LoginNotificationInstalled());
    uint32_t bits = 0;
    EXPECT_EQ(kGeneralPrefsAPI.GetAutoLaunchEnabledBits(&bits), kAudioHardwareIllegalOperationError);

    struct Step
    {
        const char* what;
        long busUser; // -1: the bus cannot tell
        std::string sessionFile;
        long console;
    };
    const Step steps[] = {
        {.what = "this process's user logs in", .busUser = me, .sessionFile = "", .console = me},
        {.what = "another user's session", .busUser = other, .sessionFile = "", .console = other},
        {.what = "the bus cannot tell: the session files",
         .busUser = -1,
         .sessionFile = "UID=" + std::to_string(me) + "\nACTIVE=1\nREMOTE=0\n",
         .console = me},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        if (!s.sessionFile.empty())
            std::ofstream(fDir + "/c1") << s.sessionFile;
        const int asked = fBus->Asked();
        fBus->Switch(s.busUser);
        ASSERT_TRUE(Served(
            [&]
            {
                std::lock_guard<std::recursive_mutex> g(p.Lock());
                return p.GetConsoleUser(id) && id == static_cast<uint32_t>(s.console) &&
                       fBus->Asked() > asked;
            }))
            << "the switch was not told on the run loop";
        if (me == 0)
        {
            EXPECT_TRUE(Served([&] { return fBus->Asked() > asked + 1; })) << "no second check";
        }
        EXPECT_EQ(kGeneralPrefsAPI.GetAutoLaunchEnabledBits(&bits),
                  s.console == me ? 0 : kAudioHardwareIllegalOperationError);
    }

    // A bus that cannot be watched still names the user; the watch is tried again by every check.
    PlugIn::DestroyInstance();
    fBus->SetWatchable(false);
    fBus->Switch(other);
    PlugIn& q = PlugIn::Instance();
    std::lock_guard<std::recursive_mutex> g(q.Lock());
    q.CheckUIDs();
    EXPECT_FALSE(q.LoginNotificationInstalled());
    EXPECT_TRUE(q.GetConsoleUser(id));
    EXPECT_EQ(id, static_cast<uint32_t>(other));
    fBus->SetWatchable(true);
    q.CheckUIDs();
    EXPECT_TRUE(q.LoginNotificationInstalled());
}

// Without a system bus the login manager cannot be asked nor watched, and nothing waits for it.
TEST_F(ConsoleUser, NoSystemBus)
{
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string before = saved ? saved : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + fDir + "/no-bus").c_str(), 1);
    std::unique_ptr<LoginSessionBus> bus = NewSystemLoginSessionBus();
    uint32_t uid = 77;
    EXPECT_FALSE(bus->ActiveSessionUser(uid));
    EXPECT_EQ(uid, 77u);
    EXPECT_FALSE(bus->Watch([] {}));
    bus->Unwatch();
    if (saved)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", before.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// A login manager of the test's own on a private message bus: seat0 with its active session, and
// sessions with their user and whether they are remote; switches are announced as the real one
// does, with a change of the seat's properties.
class PrivateLoginManager
{
public:
    struct Session
    {
        const char* id;
        uint32_t uid;
        bool remote;
    };

    explicit PrivateLoginManager(const std::string& dir, std::vector<Session> sessions)
        : fSessions(std::move(sessions))
    {
        const std::string socket = dir + "/bus";
        fAddress = "unix:path=" + socket;
        fDaemon = fork();
        if (fDaemon == 0)
        {
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                   ("--address=" + fAddress).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        struct stat st;
        testsupport::SpinUntil([&] { return stat(socket.c_str(), &st) == 0; }, kGuardMs,
                               "the private message bus's socket");
        GError* error = nullptr;
        fConnection = g_dbus_connection_new_for_address_sync(
            fAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!fConnection)
        {
            ADD_FAILURE() << "no connection to the private bus: " << (error ? error->message : "?");
            if (error)
                g_error_free(error);
            return;
        }
        g_dbus_connection_set_exit_on_close(fConnection, FALSE);
        GVariant* owned = g_dbus_connection_call_sync(
            fConnection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kGuardMs, nullptr, nullptr);
        EXPECT_NE(owned, nullptr) << "the login manager's name";
        if (owned)
            g_variant_unref(owned);
        fInfo = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.login1.Seat'><property name='ActiveSession' type='(so)' "
            "access='read'/><property name='CanGraphical' type='b' access='read'/></interface>"
            "<interface name='org.freedesktop.login1.Session'><property name='User' type='(uo)' "
            "access='read'/><property name='Remote' type='b' access='read'/></interface></node>",
            nullptr);
        // Served on a thread of its own, in the context that is its default when registering.
        fContext = g_main_context_new();
        fLoop = g_main_loop_new(fContext, FALSE);
        g_main_context_push_thread_default(fContext);
        static const GDBusInterfaceVTable table = {nullptr, &PrivateLoginManager::Get, nullptr, {}};
        fObjects.push_back(
            g_dbus_connection_register_object(fConnection, "/org/freedesktop/login1/seat/seat0",
                                              fInfo->interfaces[0], &table, this, nullptr, nullptr));
        for (const Session& session : fSessions)
            fObjects.push_back(g_dbus_connection_register_object(
                fConnection, Path(session.id).c_str(), fInfo->interfaces[1], &table, this, nullptr, nullptr));
        g_main_context_pop_thread_default(fContext);
        fThread = std::thread([this] { g_main_loop_run(fLoop); });
    }
    ~PrivateLoginManager()
    {
        if (fLoop)
        {
            QuitLoopFromItsContext(fLoop);
            testsupport::JoinWithin(fThread, kGuardMs, "the private login manager's thread");
            g_main_loop_unref(fLoop);
        }
        if (fConnection)
        {
            for (guint id : fObjects)
                g_dbus_connection_unregister_object(fConnection, id);
            g_dbus_connection_close_sync(fConnection, nullptr, nullptr);
            g_object_unref(fConnection);
        }
        if (fContext)
            g_main_context_unref(fContext);
        if (fInfo)
            g_dbus_node_info_unref(fInfo);
        if (fDaemon > 0)
        {
            kill(fDaemon, SIGTERM);
            testsupport::WaitForChild(fDaemon, kGuardMs);
        }
    }
    const std::string& Address() const { return fAddress; }
    // The seat's active session becomes this one ("": none), announced as a change of the seat.
    void Activate(const std::string& id) { Announce("ActiveSession", Active(id)); }
    // A change of another property of the seat.
    void AnnounceOther() { Announce("CanGraphical", g_variant_new_boolean(TRUE)); }

private:
    static std::string Path(const std::string& id)
    {
        return id.empty() ? "/" : "/org/freedesktop/login1/session/" + id;
    }
    GVariant* Active(const std::string& id)
    {
        std::lock_guard<std::mutex> g(fLock);
        fActive = id;
        return g_variant_new("(so)", id.c_str(), Path(id).c_str());
    }
    void Announce(const char* property, GVariant* value)
    {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", property, value);
        g_dbus_connection_emit_signal(
            fConnection, nullptr, "/org/freedesktop/login1/seat/seat0", "org.freedesktop.DBus.Properties",
            "PropertiesChanged",
            g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Seat", &changed, nullptr), nullptr);
        g_dbus_connection_flush_sync(fConnection, nullptr, nullptr);
    }
    static GVariant* Get(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name,
                         GError**, gpointer self)
    {
        auto* m = static_cast<PrivateLoginManager*>(self);
        std::lock_guard<std::mutex> g(m->fLock);
        const std::string p = path, n = name;
        if (n == "ActiveSession")
            return g_variant_new("(so)", m->fActive.c_str(), Path(m->fActive).c_str());
        if (n == "CanGraphical")
            return g_variant_new_boolean(TRUE);
        for (const Session& s : m->fSessions)
            if (p == Path(s.id))
                return n == "User" ? g_variant_new("(uo)", s.uid, "/org/freedesktop/login1/user/_1")
                                   : g_variant_new_boolean(s.remote);
        return nullptr;
    }

    std::vector<Session> fSessions;
    std::string fAddress;
    pid_t fDaemon = -1;
    GDBusConnection* fConnection = nullptr;
    GDBusNodeInfo* fInfo = nullptr;
    GMainContext* fContext = nullptr;
    GMainLoop* fLoop = nullptr;
    std::vector<guint> fObjects;
    std::thread fThread;
    std::mutex fLock;
    std::string fActive;
};

// The system bus's login manager as the plug-in asks it, here on a private bus: the user of the
// seat's active local session, and a watch that is told of switches of the active session only.
TEST_F(ConsoleUser, TheLoginManagerOnTheMessageBus)
{
    PrivateLoginManager manager(fDir, {{"c1", 1234, false}, {"c2", 4321, true}});
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string before = saved ? saved : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", manager.Address().c_str(), 1);
    std::unique_ptr<LoginSessionBus> bus = NewSystemLoginSessionBus();
    if (saved)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", before.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

    std::mutex lock;
    int told = 0;
    ASSERT_TRUE(bus->Watch(
        [&]
        {
            std::lock_guard<std::mutex> g(lock);
            ++told;
        }));
    auto toldNow = [&]
    {
        std::lock_guard<std::mutex> g(lock);
        return told;
    };
    struct Step
    {
        const char* what;
        const char* session;
        long uid; // -1: no console user
    };
    const Step steps[] = {
        {.what = "a local session", .session = "c1", .uid = 1234},
        {.what = "a remote session", .session = "c2", .uid = -1},
        {.what = "no active session", .session = "", .uid = -1},
        {.what = "the local one again", .session = "c1", .uid = 1234},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        const int was = toldNow();
        manager.AnnounceOther(); // not a switch: not told
        manager.Activate(s.session);
        testsupport::SpinUntil([&] { return toldNow() > was; }, kGuardMs, "the switch of the active session");
        EXPECT_EQ(toldNow(), was + 1);
        uint32_t uid = 77;
        EXPECT_EQ(bus->ActiveSessionUser(uid), s.uid >= 0);
        EXPECT_EQ(uid, s.uid >= 0 ? static_cast<uint32_t>(s.uid) : 77u);
    }
    bus->Unwatch();
    const int was = toldNow();
    manager.Activate("c2");
    manager.Activate("c1");
    uint32_t uid = 0;
    EXPECT_TRUE(bus->ActiveSessionUser(uid)); // a round trip after the announcements
    EXPECT_EQ(toldNow(), was) << "told after the watch ended";
}

TEST_F(ConsoleUser, TheActiveLocalSessionsUser)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> sessions;
        bool found;
        long uid; // -1: the process's own user (no active local session)
    };
    const Case cases[] = {
        {.name = "active local",
         .sessions = {{"c1", "UID=1234\nACTIVE=1\nREMOTE=0\n"}},
         .found = true,
         .uid = 1234},
        {.name = "remote and inactive skipped",
         .sessions = {{"c1", "UID=7\nACTIVE=1\nREMOTE=1\n"},
                      {"c2", "UID=8\nACTIVE=0\n"},
                      {"c3", "UID=9\nACTIVE=1\n"}},
         .found = true,
         .uid = 9},
        {.name = "garbage uid",
         .sessions = {{"c1", "UID=12x\nACTIVE=1\n"}, {"c2", "UID=99999999999\nACTIVE=1\n"}},
         .found = true,
         .uid = -1},
        {.name = "temporary file skipped",
         .sessions = {{".c1.tmp", "UID=5\nACTIVE=1\n"}},
         .found = true,
         .uid = -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string cmd = "rm -rf '" + fDir + "'/* '" + fDir + "'/.c*";
        ASSERT_EQ(system(cmd.c_str()), 0);
        for (const auto& [name, text] : c.sessions)
            Session(name, text);
        SessionsFolder() = fDir;
        uint32_t uid = 77;
        EXPECT_EQ(FindConsoleUser(uid), c.found);
        EXPECT_EQ(uid, c.uid >= 0 ? static_cast<uint32_t>(c.uid) : static_cast<uint32_t>(geteuid()));
    }
    SessionsFolder() = fDir + "/none";
    uint32_t uid = 77;
    EXPECT_TRUE(FindConsoleUser(uid)) << "without a login manager the process's user is the console user";
    EXPECT_EQ(uid, static_cast<uint32_t>(geteuid()));
}

TEST_F(ConsoleUser, AnotherUsersProcessGetsNoGlobalSettings)
{
    Session("c1", "UID=" + std::to_string(geteuid() + 1) + "\nACTIVE=1\nREMOTE=0\n");
    SessionsFolder() = fDir;
    uint32_t bits = 99;
    uint8_t flag = 9;
    EventRecord e{};
    EXPECT_EQ(kGeneralPrefsAPI.GetAutoLaunchEnabledBits(&bits), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(bits, 99u);
    EXPECT_EQ(kGeneralPrefsAPI.SetAutoLaunchEnabledBits(1), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(kGeneralPrefsAPI.GetPedalEnabled(&flag), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(kGeneralPrefsAPI.SetPedalEnabled(1), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(kGeneralPrefsAPI.GetPedalDownKey(&e), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(kGeneralPrefsAPI.SetPedalDownKey(&e), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(kGeneralPrefsAPI.GetPedalUpKey(&e), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(kGeneralPrefsAPI.SetPedalUpKey(&e), kAudioHardwareIllegalOperationError);
    char version[16] = {};
    EXPECT_EQ(kGeneralPrefsAPI.GetDriverVersionString(version, sizeof version), 0);
    EXPECT_STREQ(version, "1.6 54199");
}

// ---- a device opened through the entry point, against the driver host

struct Heard
{
    std::mutex lock;
    std::vector<AudioDevicePropertyID> ids;
    size_t Count(AudioDevicePropertyID id)
    {
        std::lock_guard<std::mutex> g(lock);
        return std::count(ids.begin(), ids.end(), id);
    }
} gHeard;

// While armed, the telling of 'Mgtb' stays inside the plug-in (the thread that tells it waits,
// at most the guard) until the test lets it go.
struct HeldTelling
{
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false;
    bool inside = false;
} gHeldTelling;

OSStatus Changed(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID id)
{
    {
        std::lock_guard<std::mutex> g(gHeard.lock);
        gHeard.ids.push_back(id);
    }
    if (id == Code("Mgtb"))
    {
        std::unique_lock<std::mutex> g(gHeldTelling.lock);
        if (gHeldTelling.armed)
        {
            gHeldTelling.inside = true;
            gHeldTelling.changed.notify_all();
            gHeldTelling.changed.wait_for(g, std::chrono::milliseconds(kGuardMs),
                                          [] { return !gHeldTelling.armed; });
            gHeldTelling.inside = false;
        }
    }
    return 0;
}

template <typename F> bool Eventually(F&& f)
{
    for (int waited = 0; waited < kGuardMs; waited += 10)
    {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class OpenDevice : public SoundSystemWithHost
{
protected:
    virtual const char* Model() const { return "Karvo"; }
    void SetUp() override
    {
        SoundSystemWithHost::SetUp();
        ASSERT_TRUE(Start({Model()}, "")) << Logs(); // the sound system loads no bundle here
        fDevice = Named(std::string("Orvo ") + Model());
        ASSERT_NE(fDevice, kAudioDeviceUnknown);
        io_iterator_t it = IO_OBJECT_NULL;
        ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault,
                                               IOServiceMatching("com_orvo_driver_FWA_Engine"), &it),
                  kIOReturnSuccess);
        fEngine = IOIteratorNext(it);
        IOObjectRelease(it);
        ASSERT_NE(fEngine, IO_OBJECT_NULL);
        ASSERT_EQ(IORegistryEntryGetParentEntry(fEngine, kIOServicePlane, &fEntry), kIOReturnSuccess);
        AudioDriverPlugInHostInfo info{fDevice, fEntry, fEngine, &Changed, nullptr};
        ASSERT_EQ(AudioDriverPlugInOpen(&info), 0) << Logs();
        std::lock_guard<std::mutex> g(gHeard.lock);
        gHeard.ids.clear();
    }
    void TearDown() override
    {
        AudioDriverPlugInClose(fDevice);
        PlugIn::DestroyInstance();
        IOObjectRelease(fEngine);
        IOObjectRelease(fEntry);
        SoundSystemWithHost::TearDown();
    }
    // Hands the plug-in's port a message as the driver sends it.
    void Deliver(uint32_t device, uint32_t type, uint32_t flags, size_t size = 36)
    {
        std::vector<uint8_t> m(size, 0);
        const uint32_t body[3] = {device, type, flags};
        std::memcpy(m.data() + 24, body, std::min<size_t>(sizeof body, size > 24 ? size - 24 : 0));
        IOKitDeliverPortMessage(PlugIn::Instance().GetMachPort(), std::move(m));
    }
    std::string PrefsFolder() const { return fConfig + "/com.orvo.FireWireAudio/"; }
    std::string DeviceFile()
    {
        const std::string uid = StringProperty(fDevice, kAudioDevicePropertyDeviceUID);
        return PrefsFolder() + uid.substr(uid.rfind(':') + 1) + ".plist";
    }
    // A marker message that the plug-in acts on visibly: once it is handled, every message
    // delivered before it has been too.
    void Settle()
    {
        const size_t before = gHeard.Count(Code("Mgtb"));
        Deliver(fDevice, 2, 0x200);
        ASSERT_TRUE(Eventually([&] { return gHeard.Count(Code("Mgtb")) > before; }))
            << "the marker was not handled";
    }

    AudioDeviceID fDevice = kAudioDeviceUnknown;
    io_object_t fEngine = IO_OBJECT_NULL, fEntry = IO_OBJECT_NULL;
};

TEST_F(OpenDevice, TheDriversNotificationsReachTheDevice)
{
    const std::string file = DeviceFile();
    // Wrong sizes and devices this plug-in did not open change nothing.
    Deliver(fDevice, 3, 0, 35);
    Deliver(fDevice, 3, 0, 37);
    Deliver(fDevice + 1000, 3, 0);
    Deliver(fDevice + 1000, 2, 0x200);
    Deliver(fDevice, 1, 0); // sync done: nothing to tell without an in-process client
    Settle();
    EXPECT_EQ(gHeard.Count(Code("Mgtb")), 1u);
    EXPECT_FALSE(Exists(file));

    // Save preferences: the driver's dictionary goes to the device's file. A setting that the
    // driver keeps makes it publish its dictionary and ask for a save itself; then the file is
    // removed and a request delivered here writes it again.
    PlugInDevice* d = PlugIn::Instance().Find(fDevice);
    d->SetStreamControlsEnable(!d->GetStreamControlsEnable());
    ASSERT_TRUE(Eventually([&] { return Exists(file); })) << file << "\n" << Logs();
    ASSERT_EQ(unlink(file.c_str()), 0);
    Deliver(fDevice, 3, 0);
    ASSERT_TRUE(Eventually([&] { return Exists(file); })) << file;

    // A change of channel names: the names are compared and the change is heard.
    CFStringRef first = nullptr;
    UInt32 size = sizeof first;
    ASSERT_EQ(AudioDriverPlugInDeviceGetProperty(fDevice, 1, true, kAudioDevicePropertyChannelNameCFString,
                                                 &size, &first),
              0);
    CFRelease(first);
    Deliver(fDevice, 2, 0x2);
    ASSERT_TRUE(Eventually([&] { return gHeard.Count(kAudioDevicePropertyChannelNameCFString) >= 1; }));
    // The preferred pair: set in the sound system and heard for both directions.
    Deliver(fDevice, 2, 0x80);
    ASSERT_TRUE(
        Eventually([&] { return gHeard.Count(kAudioDevicePropertyPreferredChannelsForStereo) >= 2; }));
}

// ---- the device's preference file, read at open and written when the driver asks

class DevicePrefsFile : public OpenDevice
{
protected:
    void SetUp() override
    {
        OpenDevice::SetUp();
        fSavedSessions = SessionsFolder();
        SessionsFolder() = fDir + "/no-sessions"; // the process's own user is the console user
    }
    void TearDown() override
    {
        SessionsFolder() = fSavedSessions;
        OpenDevice::TearDown();
    }
    // Closes the device, lays the file down with these bytes and opens the device again, which
    // sends the file's settings to the driver. The driver's owner is withdrawn first (as when
    // another user's process had the device last): it installs a file only for a new owner.
    void ReopenWith(const std::string& bytes)
    {
        CFMutableDictionaryRef processOnly = CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        AddNumberToDictionary(processOnly, CFSTR("ProcessUID"), static_cast<int32_t>(geteuid()));
        PlugIn::Instance().Find(fDevice)->SendProperties(processOnly);
        CFRelease(processOnly);
        AudioDriverPlugInClose(fDevice);
        ASSERT_EQ(system(("mkdir -p '" + PrefsFolder() + "'").c_str()), 0);
        std::ofstream(DeviceFile(), std::ios::binary) << bytes;
        AudioDriverPlugInHostInfo info{fDevice, fEntry, fEngine, &Changed, nullptr};
        ASSERT_EQ(AudioDriverPlugInOpen(&info), 0) << Logs();
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    Float64 Rate()
    {
        Float64 rate = 0;
        UInt32 size = sizeof rate;
        EXPECT_EQ(
            AudioDeviceGetProperty(fDevice, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate),
            0);
        return rate;
    }
    // Sets the other of 44.1 and 48 kHz through the sound system; answers it.
    Float64 ChangeRate()
    {
        const Float64 rate = Rate() == 48000 ? 44100 : 48000;
        EXPECT_EQ(AudioDeviceSetProperty(fDevice, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate,
                                         sizeof rate, &rate),
                  0);
        return rate;
    }
    // The "SampleRate" number of a file or of the driver's dictionary; -1 when there is none.
    static int64_t SampleRateIn(CFTypeRef prefs)
    {
        int64_t n = -1;
        if (prefs && CFGetTypeID(prefs) == CFDictionaryGetTypeID())
            if (CFTypeRef v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(prefs), CFSTR("SampleRate"));
                v && CFGetTypeID(v) == CFNumberGetTypeID())
                CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
        return n;
    }
    int64_t FileRate()
    {
        CFDictionaryRef d = ReadPropertyListFromFile(DeviceFile());
        const int64_t n = SampleRateIn(d);
        CFRelease(d);
        return n;
    }
    int64_t DriverRate()
    {
        CFTypeRef d = IORegistryEntryCreateCFProperty(fEngine, CFSTR("Preferences"), kCFAllocatorDefault, 0);
        const int64_t n = SampleRateIn(d);
        if (d)
            CFRelease(d);
        return n;
    }
    std::string fSavedSessions;
};

// A key of the wrong type is dropped alone: the other settings of the file are installed, and the
// driver keeps asking for saves, so that the next change reaches the file.
TEST_F(DevicePrefsFile, AKeyOfTheWrongTypeLosesOnlyThatKey)
{
    PlugInDevice* d = PlugIn::Instance().Find(fDevice);
    ASSERT_NE(d, nullptr);
    const bool stored = !d->GetStreamControlsEnable();
    ReopenWith(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>SampleRate</key><string>44100</string>"
                           "<key>StreamControlsEnableKey</key><integer>") +
               (stored ? "1" : "0") + "</integer></dict></plist>\n");
    d = PlugIn::Instance().Find(fDevice);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetStreamControlsEnable(), stored) << "the rest of the file is installed\n" << Logs();
    EXPECT_NE(Logs().find("SampleRate is not a number; the key is dropped"), std::string::npos) << Logs();
    const Float64 rate = ChangeRate();
    ASSERT_TRUE(Eventually([&] { return FileRate() == static_cast<int64_t>(rate); }))
        << "the change is saved: the file has " << FileRate() << "\n"
        << Logs();
}

// A file that is there but cannot be used (unreadable, or refused by the driver as a whole) is
// said so and set aside whole; the next change is saved, also when the program closes the device
// before the driver's request was handled.
TEST_F(DevicePrefsFile, AnUnreadableFileIsSetAsideAndTheNextChangeIsSaved)
{
    std::string random;
    for (int i = 0; i < 512; ++i)
        random += static_cast<char>((i * 73 + 11) & 0xFF);
    std::string keys65 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (int i = 0; i < 65; ++i)
        keys65 += "<key>K" + std::to_string(i) + "</key><integer>1</integer>";
    keys65 += "</dict></plist>\n";
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* said;
    };
    const Case cases[] = {
        {.what = "truncated",
         .bytes =
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>SampleRate</k",
         .said = "is no property list"},
        {.what = "random bytes", .bytes = random, .said = "is no property list"},
        {.what = "empty", .bytes = "", .said = "is empty"},
        {.what = "an array at the root",
         .bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array/></plist>\n",
         .said = "holds no dictionary"},
        {.what = "more keys than a device keeps",
         .bytes = keys65,
         .said = "was refused by the driver as a whole"},
    };
    // The plug-in is served on this thread's loop, which does not run: the driver's request to
    // save stays unhandled until the device closes.
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine), 0);
    const std::string file = DeviceFile();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        unlink((file + ".damaged").c_str());
        testing::internal::CaptureStderr();
        ReopenWith(c.bytes);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(file + " " + c.said), std::string::npos) << said;
        EXPECT_NE(said.find("kept as " + file + ".damaged"), std::string::npos) << said;
        EXPECT_EQ(Read(file + ".damaged"), c.bytes) << "kept whole";
        EXPECT_FALSE(Exists(file));

        const Float64 rate = ChangeRate();
        ASSERT_TRUE(Eventually([&] { return DriverRate() == static_cast<int64_t>(rate); }))
            << "the driver did not publish the new rate\n"
            << Logs();
        AudioDriverPlugInClose(fDevice);
        EXPECT_EQ(FileRate(), static_cast<int64_t>(rate)) << "saved by the close";
        EXPECT_EQ(Read(file + ".damaged"), c.bytes) << "not overwritten";
        AudioDriverPlugInHostInfo info{fDevice, fEntry, fEngine, &Changed, nullptr};
        ASSERT_EQ(AudioDriverPlugInOpen(&info), 0);
        EXPECT_EQ(Rate(), rate);
    }
}

TEST_F(OpenDevice, ALaunchRequestOpensTheTimeCodeApplicationOnlyForAnOpenDevice)
{
    // The application in the extensions folder: a program that leaves a mark.
    const std::string app = fExtensions + "/Fendral.kext/Contents/MacOS/Orvo SMPTE Setup.app";
    const std::string mark = fDir + "/launched";
    ASSERT_EQ(system(("mkdir -p '" + app + "/Contents/Linux'").c_str()), 0);
    std::ofstream(app + "/Contents/Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                                   "version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                                                   "<string>setup</string></dict></plist>\n";
    std::ofstream(app + "/Contents/Linux/setup") << "#!/bin/sh\necho launched >> '" << mark << "'\n";
    ASSERT_EQ(chmod((app + "/Contents/Linux/setup").c_str(), 0755), 0);

    Deliver(fDevice + 1000, 4, 0);
    Settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a wrong launch would show by now
    EXPECT_FALSE(Exists(mark)) << "a request about a device that is not open is ignored";
    Deliver(fDevice, 4, 0);
    EXPECT_TRUE(Eventually([&] { return Exists(mark); }));
}

TEST_F(OpenDevice, ACloseRacingPropertyCallsNeverMeetsAFreedDevice)
{
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread asker(
        [&]
        {
            while (!stop)
            {
                CFStringRef s = nullptr;
                UInt32 size = sizeof s;
                if (AudioDriverPlugInDeviceGetProperty(
                        fDevice, 1, true, kAudioDevicePropertyChannelNameCFString, &size, &s) == 0 &&
                    s)
                    CFRelease(s);
                ++calls;
            }
        });
    ASSERT_TRUE(Eventually([&] { return calls > 5; }));
    EXPECT_EQ(AudioDriverPlugInClose(fDevice), 0);
    const int after = calls;
    ASSERT_TRUE(Eventually([&] { return calls > after + 5; }));
    stop = true;
    asker.join();
    CFStringRef s = nullptr;
    UInt32 size = sizeof s;
    EXPECT_EQ(AudioDriverPlugInDeviceGetProperty(fDevice, 1, true, kAudioDevicePropertyChannelNameCFString,
                                                 &size, &s),
              kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(AudioDriverPlugInClose(fDevice), 0) << "closing a device that is not open answers 0";
}

TEST_F(OpenDevice, SettersOutOfRangeFillTheRecordAndSendNothing)
{
    PlugInDevice* d = PlugIn::Instance().Find(fDevice);
    ASSERT_NE(d, nullptr);
    OrvoException exc{};
    d->SetOpticalSource(exc, true, d->GetNumOpticalSettings());
    EXPECT_EQ(exc.fKind, kOrvoMakerError);
    EXPECT_EQ(exc.fError, kOrvoOutOfRange);
    exc = {};
    d->SetMainOutsVolumeAssign(exc, 4);
    EXPECT_EQ(exc.fError, kOrvoOutOfRange);
    exc = {};
    EXPECT_EQ(d->GetPhonesAssign(exc), 0u);
    EXPECT_EQ(exc.fError, kOrvoNotSupported);
    uint32_t state = 7;
    exc = {};
    EXPECT_FALSE(d->GetBankEnable(exc, 0, true, &state));
    EXPECT_EQ(state, 0u) << "the output is written";
    BandwidthResults b;
    std::memset(&b, 0xAB, sizeof b);
    const bool answered = d->GetBandwidthRequirements(&b);
    if (!answered)
    {
        for (uint32_t w : b.fWords)
            EXPECT_EQ(w, 0u) << "a failed query leaves a cleared record";
    }
    char text[2] = {'#', '#'};
    EXPECT_FALSE(d->GetNthOpticalSourceDesc(d->GetNumOpticalSettings(), text, sizeof text));
    EXPECT_TRUE(d->GetNthOpticalSourceDesc(1, text, sizeof text));
    EXPECT_STREQ(text, "A");
    d->GetVersionString(text, 0);
    EXPECT_EQ(text[0], 'A') << "size 0 writes nothing";
}
} // namespace

namespace
{
// The plug-in's end racing a change of the notification run loop: a listener call already on its
// way when the instance goes must not reach the freed instance (the sanitizer build tells).
TEST_F(OpenDevice, ARunLoopChangeRacingThePlugInsEndNeverMeetsItFreed)
{
    AudioDriverPlugInClose(fDevice);
    std::atomic<bool> done{false};
    std::thread changer(
        [&]
        {
            CFRunLoopRef mine = CFRunLoopGetCurrent();
            CFRunLoopRef none = nullptr;
            for (int i = 0; !done; ++i)
                AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof(CFRunLoopRef),
                                         i % 2 ? &mine : &none);
        });
    for (int i = 0; i < 300; ++i)
    {
        PlugIn::Instance();
        PlugIn::DestroyInstance();
    }
    done = true;
    testsupport::JoinWithin(changer, testsupport::kGuardMs, "the run-loop changes");
    CFRunLoopRef none = nullptr;
    EXPECT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof none, &none), 0);
    EXPECT_EQ(PlugIn::Instance().GetRunLoop(), nullptr);
}

// The plug-in's end while the notification thread works through the driver's messages: a message
// being handled then finds the instance gone, and the end (whose port waits for that handling)
// does not wait under the lock the handling takes. The thread is held inside a first message
// while a batch queues behind it: messages about a device this plug-in did not open, handled
// under its locks, among many of a wrong size, passed over without them; the end comes while the
// thread goes through the batch (the sanitizer build tells an instance met freed).
TEST_F(OpenDevice, ThePlugInsEndWhileItsMessagesAreHandledNeitherHangsNorMeetsItFreed)
{
    {
        std::lock_guard<std::mutex> g(gHeldTelling.lock);
        gHeldTelling.armed = true;
    }
    const size_t before = gHeard.Count(Code("Mgtb"));
    Deliver(fDevice, 2, 0x200);
    {
        std::unique_lock<std::mutex> g(gHeldTelling.lock);
        const bool inside = gHeldTelling.changed.wait_for(g, std::chrono::milliseconds(kGuardMs),
                                                          [] { return gHeldTelling.inside; });
        if (!inside)
            gHeldTelling.armed = false;
        ASSERT_TRUE(inside) << "the first message was not handled";
    }
    for (int i = 0; i < 40; ++i)
    {
        Deliver(fDevice + 1000, 1, 0);
        for (int j = 0; j < 500; ++j)
            Deliver(fDevice, 1, 0, 35);
    }
    std::thread ender([] { PlugIn::DestroyInstance(); });
    {
        std::lock_guard<std::mutex> g(gHeldTelling.lock);
        gHeldTelling.armed = false;
    }
    gHeldTelling.changed.notify_all();
    testsupport::JoinWithin(ender, kGuardMs, "the plug-in's end while its messages were handled");
    EXPECT_EQ(gHeard.Count(Code("Mgtb")), before + 1);
}

TEST_F(OpenDevice, NotificationsArriveOnTheRunLoopTheProgramChose)
{
    // The program's own run loop: the plug-in follows the change and is served there only, in the
    // common modes and in its private mode.
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine), 0);
    EXPECT_EQ(PlugIn::Instance().GetRunLoop(), mine);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // what the old loop had in hand
    const size_t before = gHeard.Count(Code("Mgtb"));
    Deliver(fDevice, 2, 0x200);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a wrong loop would have served it
    EXPECT_EQ(gHeard.Count(Code("Mgtb")), before) << "served before this thread ran its loop";
    CFStringRef mode = CFSTR("com_orvo_driver_FWAudio_PlugIn_RunLoopMode");
    for (int i = 0; i < 500 && gHeard.Count(Code("Mgtb")) == before; ++i)
        CFRunLoopRunInMode(mode, 0.01, true);
    const size_t served = gHeard.Count(Code("Mgtb"));
    EXPECT_GT(served, before) << "served in the private mode";
    Deliver(fDevice, 2, 0x200);
    for (int i = 0; i < 500 && gHeard.Count(Code("Mgtb")) == served; ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    EXPECT_GT(gHeard.Count(Code("Mgtb")), served) << "served in the common modes";
}
} // namespace

namespace
{
const OSStatus kWho = kAudioHardwareUnknownPropertyError, kSize = kAudioHardwareBadPropertySizeError,
               kNope = kAudioHardwareIllegalOperationError;
const UInt32 kPointer = sizeof(void*);

AudioDevicePropertyID Code4(const char* c)
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

OSStatus Info(AudioDeviceID d, AudioDevicePropertyID id, UInt32& size, Boolean& writable, UInt32 channel = 0)
{
    return AudioDriverPlugInDeviceGetPropertyInfo(d, channel, false, id, &size, &writable);
}
OSStatus Get(AudioDeviceID d, AudioDevicePropertyID id, UInt32 size, void* data, UInt32 channel = 0,
             bool input = false)
{
    return AudioDriverPlugInDeviceGetProperty(d, channel, input, id, &size, data);
}
OSStatus Set(AudioDeviceID d, AudioDevicePropertyID id, UInt32 size, const void* data, UInt32 channel = 0,
             bool input = false)
{
    return AudioDriverPlugInDeviceSetProperty(d, nullptr, channel, input, id, size, data);
}

TEST_F(OpenDevice, ThePropertyStatusMatrix)
{
    const uint32_t gestalt = PlugIn::Instance().Find(fDevice)->GetGestalt();
    enum Needs
    {
        kAlways,
        kTimeCode,
        kMixer
    };
    struct Row
    {
        const char* code;
        UInt32 size;
        bool settable;
        Needs needs;
        OSStatus get; // with the exact size
    };
    const Row rows[] = {
        {.code = "Orvo", .size = 4, .settable = false, .needs = kAlways, .get = 0},
        {.code = "Mapi", .size = kPointer, .settable = false, .needs = kAlways, .get = 0},
        {.code = "Maut", .size = 4, .settable = true, .needs = kAlways, .get = 0},
        {.code = "Mavs", .size = kPointer, .settable = true, .needs = kAlways, .get = 0},
        {.code = "Mclc", .size = 4, .settable = true, .needs = kMixer, .get = 0},
        {.code = "Mfrt", .size = 3, .settable = true, .needs = kTimeCode, .get = kWho},
        {.code = "Mgen", .size = 16, .settable = true, .needs = kTimeCode, .get = kWho},
        {.code = "Mgtb", .size = 16, .settable = false, .needs = kMixer, .get = 0},
        {.code = "Mhta", .size = kPointer, .settable = false, .needs = kAlways, .get = 0},
        {.code = "MLbi", .size = 4, .settable = false, .needs = kMixer, .get = 0},
        {.code = "Mlsc", .size = 4, .settable = true, .needs = kMixer, .get = 0},
        {.code = "Mqmx", .size = 20, .settable = true, .needs = kMixer, .get = kWho},
        {.code = "Msn#", .size = 4, .settable = false, .needs = kAlways, .get = 0},
        {.code = "MTbi", .size = 4, .settable = false, .needs = kMixer, .get = 0},
        {.code = "MTbl", .size = 4, .settable = true, .needs = kMixer, .get = 0},
        {.code = "Mtbc", .size = 4, .settable = true, .needs = kMixer, .get = 0},
        {.code = "Mts1", .size = 4, .settable = true, .needs = kAlways, .get = 0},
        {.code = "Mvct", .size = 4, .settable = true, .needs = kAlways, .get = 0},
        {.code = "Mvol", .size = 4, .settable = true, .needs = kAlways, .get = 0},
        {.code = "dch2", .size = 8, .settable = true, .needs = kAlways, .get = 0},
        {.code = "cscn",
         .size = sizeof(AudioValueTranslation),
         .settable = false,
         .needs = kAlways,
         .get = 0},
        {.code = "lcsn",
         .size = sizeof(AudioValueTranslation),
         .settable = false,
         .needs = kAlways,
         .get = 0},
        {.code = "lchn", .size = kPointer, .settable = true, .needs = kAlways, .get = 0},
        {.code = "lccn", .size = kPointer, .settable = false, .needs = kAlways, .get = 0},
        {.code = "lcnn", .size = kPointer, .settable = false, .needs = kAlways, .get = 0},
        {.code = "lnam", .size = kPointer, .settable = true, .needs = kAlways, .get = kWho},
        {.code = "ABCD", .size = 0, .settable = false, .needs = kAlways, .get = kWho},
        {.code = "Mxyz", .size = 0, .settable = false, .needs = kAlways, .get = kWho},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.code);
        const AudioDevicePropertyID id = Code4(r.code);
        const bool unknown = r.size == 0;
        const bool present = !unknown && (r.needs == kAlways || (r.needs == kTimeCode && (gestalt & 1)) ||
                                          (r.needs == kMixer && (gestalt & 2)));
        UInt32 size = 99;
        Boolean writable = true;
        ASSERT_EQ(Info(fDevice, id, size, writable), present ? 0 : kWho);
        if (!present)
        {
            alignas(8) uint8_t data[32] = {};
            EXPECT_EQ(Get(fDevice, id, r.size ? r.size : 4, data), kWho);
            EXPECT_EQ(Set(fDevice, id, r.size ? r.size : 4, data), kWho);
            uint32_t asked = id;
            ASSERT_EQ(Get(fDevice, Code("Orvo"), 4, &asked), 0);
            EXPECT_EQ(asked, 0u) << "availability of an absent code";
            continue;
        }
        EXPECT_EQ(size, r.size);
        EXPECT_EQ(bool(writable), r.settable);
        if (r.code[0] == 'M' || r.code[0] == 'O')
        {
            // The private codes are device-wide: channel and direction change nothing.
            UInt32 other = 0;
            EXPECT_EQ(AudioDriverPlugInDeviceGetPropertyInfo(fDevice, 7, true, id, &other, &writable), 0);
            EXPECT_EQ(other, r.size);
        }

        // The exact size answers the get column; a wrong size is refused before anything is read
        // (the names check their own buffers; the translations want their record's size).
        const std::string code = r.code;
        const bool translation = code == "cscn" || code == "lcsn";
        const bool channelName = code == "lchn" || code == "lccn" || code == "lcnn";
        alignas(8) uint8_t data[64] = {};
        uint32_t in = 0;
        alignas(8) char out[16] = {};
        AudioValueTranslation t{&in, sizeof in, out, sizeof out};
        void* buffer = translation ? static_cast<void*>(&t) : data;
        size = r.size;
        EXPECT_EQ(AudioDriverPlugInDeviceGetProperty(fDevice, channelName ? 1 : 0, false, id, &size, buffer),
                  r.get);
        if (r.get == 0 && (channelName || code == "lcsn"))
        {
            CFTypeRef made = nullptr;
            std::memcpy(&made, code == "lcsn" ? static_cast<void*>(out) : buffer, sizeof made);
            ASSERT_NE(made, nullptr);
            CFRelease(made);
        }
        if (!channelName)
        {
            if (code != "lnam") // answered from the override before any size check
            {
                EXPECT_EQ(Get(fDevice, id, r.size + 1, data), kSize);
            }
            EXPECT_EQ(Set(fDevice, id, r.size + 1, data), kSize);
            if (!r.settable)
            {
                EXPECT_EQ(Set(fDevice, id, r.size, translation ? static_cast<void*>(&t) : data), kNope);
            }
        }
    }
}

TEST_F(OpenDevice, TheInProcessInterfaceIsPointerSizedAndOnlyOnThePlugInsRunLoop)
{
    // Another thread's run loop, any version: a null pointer, status 0.
    struct
    {
        uint32_t version;
        uint32_t rest;
    } request{10, 0xFFFFFFFF};
    void* out = nullptr;
    EXPECT_EQ(Get(fDevice, Code("Mapi"), 4, &request), kSize) << "a 4-byte buffer cannot hold a pointer";
    EXPECT_EQ(Get(fDevice, Code("Mapi"), sizeof request, &request), 0);
    std::memcpy(&out, &request, sizeof out);
    EXPECT_EQ(out, nullptr);

    CFRunLoopRef mine = CFRunLoopGetCurrent();
    ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine), 0);
    ASSERT_EQ(PlugIn::Instance().GetRunLoop(), mine);
    request = {9, 0xFFFFFFFF};
    EXPECT_EQ(Get(fDevice, Code("Mapi"), sizeof request, &request), 0);
    std::memcpy(&out, &request, sizeof out);
    EXPECT_EQ(out, nullptr) << "version 9";
    request = {10, 0xFFFFFFFF};
    EXPECT_EQ(Get(fDevice, Code("Mapi"), sizeof request, &request), 0);
    std::memcpy(&out, &request, sizeof out);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(static_cast<FireWireDeviceImpl*>(out)->GetDevice(), PlugIn::Instance().Find(fDevice));
    void* again = nullptr;
    request = {10, 0};
    EXPECT_EQ(Get(fDevice, Code("Mapi"), sizeof request, &request), 0);
    std::memcpy(&again, &request, sizeof again);
    EXPECT_EQ(again, out) << "one object per device";
}

TEST_F(OpenDevice, ObjectReferencesAreTypeCheckedInEveryCode)
{
    CFDataRef pattern = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>("\1\2\3"), 3);
    CFStringRef text = CFSTR("Studio");
    const void* none = nullptr;
    struct Case
    {
        const char* name;
        AudioDevicePropertyID id;
        const void* reference;
        OSStatus status;
    };
    const Case cases[] = {
        {.name = "pattern as data", .id = Code("Mavs"), .reference = pattern, .status = 0},
        {.name = "pattern as text", .id = Code("Mavs"), .reference = text, .status = kNope},
        {.name = "pattern none", .id = Code("Mavs"), .reference = none, .status = kNope},
        {.name = "device name as data", .id = Code("lnam"), .reference = pattern, .status = kNope},
        {.name = "channel name as data", .id = Code("lchn"), .reference = pattern, .status = kNope},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Set(fDevice, c.id, sizeof c.reference, &c.reference, 1, true), c.status);
        EXPECT_EQ(Set(fDevice, c.id, 4, &c.reference, 1, true), kSize);
    }
    // The data pointer itself is never taken for the object.
    EXPECT_EQ(Set(fDevice, Code("Mavs"), kPointer, nullptr), kNope);
    CFRelease(pattern);
}

TEST_F(OpenDevice, ClockSourceNamesStayInsideTheCallersBuffer)
{
    uint32_t id = 0xFFFF; // no clock source has it
    char out[8];
    std::memset(out, '#', sizeof out);
    AudioValueTranslation t{&id, sizeof id, out, 4};
    EXPECT_EQ(Get(fDevice, Code("cscn"), sizeof t, &t), 0);
    EXPECT_STREQ(out, "Unk");
    EXPECT_EQ(out[4], '#') << "nothing past the caller's output size";
    t.mOutputDataSize = 0;
    EXPECT_EQ(Get(fDevice, Code("cscn"), sizeof t, &t), kSize);
    t = {&id, 2, out, sizeof out};
    EXPECT_EQ(Get(fDevice, Code("cscn"), sizeof t, &t), kSize) << "the input word does not fit";
    EXPECT_EQ(Get(fDevice, Code("cscn"), 8, &t), kSize);

    CFStringRef name = nullptr;
    t = {&id, sizeof id, &name, 4};
    EXPECT_EQ(Get(fDevice, Code("lcsn"), sizeof t, &t), kSize);
    t.mOutputDataSize = sizeof name;
    ASSERT_EQ(Get(fDevice, Code("lcsn"), sizeof t, &t), 0);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(CFStringCompare(name, CFSTR("Unknown"), 0), kCFCompareEqualTo);
    CFRelease(name);
}

TEST_F(OpenDevice, ChannelNamesTakeAnyLengthUpToTheLimit)
{
    struct Case
    {
        const char* name;
        std::string text;
        UInt32 size; // 0: the text's length with its zero
        OSStatus status;
        const char* after;
    };
    const Case cases[] = {
        {.name = "short", .text = "Kick", .size = 0, .status = 0, .after = "Kick"},
        {.name = "longer", .text = "Overhead left 2", .size = 0, .status = 0, .after = "Overhead left 2"},
        {.name = "at the limit", .text = std::string(255, 'x'), .size = 0, .status = 0, .after = nullptr},
        {.name = "past the limit",
         .text = std::string(256, 'y'),
         .size = 0,
         .status = kSize,
         .after = nullptr},
        {.name = "empty buffer", .text = "z", .size = 0xFFFFFFFF, .status = kSize, .after = nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const UInt32 size = c.size == 0xFFFFFFFF ? 0 : c.size ? c.size : UInt32(c.text.size() + 1);
        EXPECT_EQ(Set(fDevice, Code("chnm"), size, c.text.c_str(), 2, true), c.status);
        if (!c.after)
            continue;
        char back[64] = {};
        EXPECT_EQ(Get(fDevice, Code("chnm"), sizeof back, back, 2, true), 0);
        EXPECT_STREQ(back, c.after);
    }
}
} // namespace

namespace
{
// The effects-DSP interface, whose DSP answers every mixer packet with the same packet.
struct HeardClient : FireWireDevice::Client
{
    std::vector<uint32_t> what;
    void ConfigChanged(FireWireDevice*, FireWireDevice::ConfigNotification w) override { what.push_back(w); }
};

class OpenEffectsDevice : public OpenDevice
{
protected:
    // A client of the device's in-process interface: it outlives the device, which TearDown closes
    // (telling the client) also when a test ends early.
    HeardClient fHeard;
    const char* Model() const override { return "Karvomk3"; }
    // Runs this thread's loop in the plug-in's private mode until the condition holds.
    template <typename F> bool Served(F&& f)
    {
        for (int waited = 0; waited < kGuardMs; waited += 10)
        {
            if (f())
                return true;
            CFRunLoopRunInMode(CFSTR("com_orvo_driver_FWAudio_PlugIn_RunLoopMode"), 0.01, true);
        }
        return f();
    }
    FireWireDevice* Interface()
    {
        struct
        {
            uint32_t version;
            uint32_t rest;
        } request{10, 0};
        FireWireDevice* out = nullptr;
        EXPECT_EQ(Get(fDevice, Code("Mapi"), sizeof request, &request), 0);
        std::memcpy(&out, &request, sizeof out);
        return out;
    }
};

TEST_F(OpenEffectsDevice, AnApplicationDrivesTheMixerThroughTheInProcessInterface)
{
    EXPECT_EQ(Interface(), nullptr) << "refused from another thread's run loop";
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine), 0);
    FireWireDevice* device = Interface();
    ASSERT_NE(device, nullptr);
    HeardClient& heard = fHeard;
    device->SetClient(&heard);
    OrvoException e{};
    EXPECT_TRUE(device->CardGestalt(&e, 0));
    EXPECT_TRUE(device->CardGestalt(&e, 1));
    char version[68] = {};
    device->GetVersionString(&e, version, sizeof version);
    EXPECT_NE(version[0], 0);
    VardexAPI* mixer = device->GetVardexAPI(&e);
    ASSERT_NE(mixer, nullptr);
    ASSERT_EQ(e.fError, 0) << e.fFile << ":" << e.fLine;

    // A waiting commit ends with the driver's sync-done, which arrives through the private mode.
    static_cast<FireWireDeviceImpl*>(device)->AddPendingMod(CFSTR("SMPTEGen"));
    device->CommitChanges(&e, true);
    EXPECT_EQ(e.fError, 0);
    EXPECT_TRUE(static_cast<FireWireDeviceImpl*>(device)->SyncReceived()) << Logs();

    // A mixer packet goes to the DSP, whose answer comes back as the next packet: a host at
    // state 0 with sequence 0 moves the DSP to state 1, which it sends with its first sequence.
    VardexPacket out{};
    out.fCount = 4;
    mixer->SetNextVardexPacket(&e, &out);
    ASSERT_EQ(e.fError, 0);
    VardexPacket in{};
    ASSERT_TRUE(Eventually(
        [&]
        {
            mixer->GetNextVardexPacket(&e, &in);
            return e.fError != 0 || in.fCount != 0;
        }))
        << "no answer came back\n"
        << Logs();
    ASSERT_EQ(e.fError, 0);
    ASSERT_EQ(in.fCount, 4u);
    EXPECT_EQ(in.fData[0], 1) << "the DSP's state";
    EXPECT_EQ(in.fData[1], 0) << "its first sequence number";
    out.fCount = 249;
    mixer->SetNextVardexPacket(&e, &out);
    EXPECT_EQ(e.fError, kOrvoNotSupported) << "refused before the driver";
    e = {};

    // The meter bytes of the input stream, which runs while the mixer interface is open.
    LevelMeterPacketRequest request{16, 1};
    LevelMeterPacketResults meters{};
    ASSERT_TRUE(Eventually(
        [&]
        {
            mixer->GetNextLevelMeterPacket(&e, &request, &meters);
            return e.fError != 0 || meters.fCount != 0;
        }))
        << "no meter bytes\n"
        << Logs();
    EXPECT_EQ(e.fError, 0);
    EXPECT_LE(meters.fCount, 16u);
    ScopePacket scope{};
    mixer->GetScopeData(&e, &scope);
    EXPECT_EQ(e.fError, 0);
    EXPECT_TRUE(scope.fCount == 0 || scope.fCount == 192) << scope.fCount;

    // A configuration change reaches the client (the driver may send its own too; which flags
    // reach it is the stand-in tests' part), and the device's end is told once, last.
    heard.what.clear();
    Deliver(fDevice, 2, 0x1000);
    ASSERT_TRUE(Served([&] { return !heard.what.empty(); })) << "the change was not heard";
    EXPECT_EQ(std::count(heard.what.begin(), heard.what.end(), 1u), 0);
    AudioDriverPlugInClose(fDevice);
    ASSERT_FALSE(heard.what.empty());
    EXPECT_EQ(heard.what.back(), 1u);
    EXPECT_EQ(std::count(heard.what.begin(), heard.what.end(), 1u), 1);
}

TEST_F(OpenEffectsDevice, TalkbackListenbackAndTimeCodeThroughTheInProcessInterface)
{
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine), 0);
    FireWireDevice* device = Interface();
    ASSERT_NE(device, nullptr);
    OrvoException e{};
    TalkbackAPI* talkback = device->GetTalkbackAPI(&e);
    ASSERT_NE(talkback, nullptr) << e.fKind << " " << e.fError << " " << e.fFile << ":" << e.fLine;

    // The switches reach the driver at once and read back from it.
    struct Switch
    {
        const char* name;
        void (TalkbackAPI::*set)(OrvoException*, unsigned);
        unsigned (TalkbackAPI::*get)(OrvoException*);
    };
    for (const Switch& s :
         {Switch{"talkback", &TalkbackAPI::SetTalkbackEnable, &TalkbackAPI::GetTalkbackEnable},
          Switch{"listenback", &TalkbackAPI::SetListenbackEnable, &TalkbackAPI::GetListenbackEnable}})
    {
        SCOPED_TRACE(s.name);
        (talkback->*s.set)(&e, 1);
        EXPECT_EQ((talkback->*s.get)(&e), 1u);
        (talkback->*s.set)(&e, 0);
        EXPECT_EQ((talkback->*s.get)(&e), 0u);
        EXPECT_EQ(e.fError, 0);
    }

    // Time code: the dedicated port first; the driver's time-code manager takes a frame rate (a
    // refused one is the stand-in driver's case); queued settings go with a waiting commit.
    SMPTEAPI* timeCode = device->GetSMPTEAPI(&e);
    ASSERT_NE(timeCode, nullptr) << e.fKind << " " << e.fError;
    EXPECT_EQ(timeCode->GetNthSMPTESource(&e, 0), kSMPTEDedicatedPort);
    EXPECT_EQ(timeCode->GetNthSMPTESource(&e, 1), kSMPTEAnalogPort);
    char name[16] = {};
    timeCode->GetSMPTESourceInfo(&e, kSMPTEAnalogPort + 1, name, sizeof name);
    EXPECT_STREQ(name, "Analog 2");
    char owner[32] = "unchanged";
    EXPECT_TRUE(timeCode->SetFrameRate(&e, OrvoCoreAudio::FrameRate(1), OrvoCoreAudio::kFrameFormatKeep,
                                       owner, sizeof owner));
    EXPECT_EQ(e.fError, 0);
    e = {};
    timeCode->SetSMPTEOutputLevel(&e, 3);
    timeCode->StopGeneratingSMPTE(&e);
    device->CommitChanges(&e, true);
    EXPECT_EQ(e.fError, 0);
    EXPECT_TRUE(static_cast<FireWireDeviceImpl*>(device)->SyncReceived()) << Logs();
}

TEST_F(OpenEffectsDevice, SequencerRequestsReachTheDriver)
{
    using V = OrvoCoreAudio::VardexControl;
    struct Step
    {
        const char* what;
        V request;
        OSStatus status;
    };
    const Step steps[] = {
        {"overlay on", {0x21, 0, 0, 0, 0}, 0},
        {"route input 1 to outputs 1-2 with volume and pan", {0x1B | 0x1, 1, 1, 0.5f, 0.25f}, 0},
        {"the same again: nothing to send", {0x1B, 1, 1, 0.5f, 0.25f}, 0},
        {"route to an even output", {0x3, 1, 2, 0, 0}, kNope},
        {"remove the route", {0x5, 1, 0, 0, 0}, 0},
        {"reset", {0x81, 0, 0, 0, 0}, 0},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(Set(fDevice, Code("Mqmx"), sizeof s.request, &s.request), s.status);
    }
    EXPECT_EQ(Logs().find("sequencer"), std::string::npos) << Logs();
}
} // namespace
