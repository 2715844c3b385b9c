/*
 * Checks login items kept as autostart files, the description of the console session, and the
 * ending of a GLib loop from outside. The login item test redirects the configuration folders and
 * an application path through environment variables, then compares what the API lists with the
 * files on disk. Session data comes from one of two sources: a small scripted file named by a
 * variable, or a login manager run by the test, which answers D-Bus property reads on its own
 * thread over a private bus. The environment at the time of a call decides the source, so the
 * fixtures and the login manager clear their variables when they end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gio/gio.h>

#include <mutex>
#include <thread>

#include "CoreFoundation/GLibLoopQuit.h"
#include "CoreServices/CoreServices.h"
#include "support/BoundedWait.h"
#include "support/ScratchDir.h"
#include "support/PrivateSessionBus.h"

namespace
{

// Gives an empty string for null and for a value that is not a string, so a missing dictionary key
// needs no check by the caller. s is borrowed.
std::string Text(CFTypeRef s)
{
    char buf[1024] = {};
    if (s && CFGetTypeID(s) == CFStringGetTypeID())
        CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

std::string ReadSessionFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LoginItems : public testing::Test
{
protected:
    void SetUp() override
    {
        // The scratch folder comes first in the list, and that is where the entries for any user
        // are expected to be written.
        setenv("XDG_CONFIG_DIRS", (fDir + "/xdg:/etc/xdg").c_str(), 1);
        // The program's name has a space in it, so that the quoting of the Exec line can be seen.
        setenv("ORVO_APPLICATION_PATHS", ("/Apps/Pimbrel.app=" + fDir + "/pimbrel program").c_str(), 1);
        std::ofstream(fDir + "/pimbrel program") << "#!/bin/sh\n";
        chmod((fDir + "/pimbrel program").c_str(), 0755);
    }
    void TearDown() override
    {
        unsetenv("XDG_CONFIG_DIRS");
        unsetenv("ORVO_APPLICATION_PATHS");
    }
    // Each item's path ("-" when it has none) and file.
    static std::vector<std::string> Items(CFStringRef user)
    {
        CFArrayRef items = LSCopyLoginItems(user);
        std::vector<std::string> out;
        // Keeps "no list" apart from a list without items, which would give an empty vector.
        if (!items)
            return {"<none>"};
        for (CFIndex i = 0; i < CFArrayGetCount(items); ++i)
        {
            // The dictionary and its values are borrowed from items; Text copies them out before
            // the array is released.
            auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(items, i));
            const std::string path = Text(CFDictionaryGetValue(d, kLSLoginItemPathKey));
            out.push_back((path.empty() ? "-" : path) + " " +
                          Text(CFDictionaryGetValue(d, kLSLoginItemAutostartFileKey)));
        }
        CFRelease(items);
        return out;
    }
    // LSSetLoginItems takes the whole list and drops what is left out, so adding one item means
    // copying the present list and appending to it. Passing the new item alone would remove the
    // others.
    static bool Append(CFStringRef user, const char* path)
    {
        CFArrayRef items = LSCopyLoginItems(user);
        // Without a list yet, starts from an empty array. The capacity of 0 sets no limit in
        // either call.
        CFMutableArrayRef copy = items ? CFArrayCreateMutableCopy(nullptr, 0, items)
                                       : CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFMutableDictionaryRef item = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
        CFStringRef p = CFStringCreateWithCString(nullptr, path, kCFStringEncodingUTF8);
        CFDictionarySetValue(item, kLSLoginItemPathKey, p);
        CFArrayAppendValue(copy, item);
        const bool ok = LSSetLoginItems(user, copy);
        // The array holds the item and the item holds the path by references of their own, so the
        // local ones can all go together once the list has been stored.
        for (CFTypeRef v :
             {static_cast<CFTypeRef>(p), static_cast<CFTypeRef>(item), static_cast<CFTypeRef>(copy)})
            CFRelease(v);
        if (items)
            CFRelease(items);
        return ok;
    }
    testsupport::ScratchDir fScratch{"orvo-login"};
    std::string fDir = fScratch.Path();
};

// Items are added as autostart entries of the users' folder, listed with their paths, and removed
// by leaving them out; the entries of other programs stay as they are.
TEST_F(LoginItems, AutostartEntriesAddedListedAndRemoved)
{
    // No autostart folder exists yet, which shows as no list. The first Append creates the folder,
    // and only after that can the two foreign files below be written into it.
    EXPECT_EQ(Items(kCFPreferencesAnyUser), std::vector<std::string>{"<none>"});
    ASSERT_TRUE(Append(kCFPreferencesAnyUser, "/Apps/Pimbrel.app"));
    // The same application again makes a second entry, with -2 in its file name, and does not
    // replace the first.
    ASSERT_TRUE(Append(kCFPreferencesAnyUser, "/Apps/Pimbrel.app"));
    const std::string folder = fDir + "/xdg/autostart";
    const std::string other = "[Desktop Entry]\nType=Application\nExec=other\n";
    std::ofstream(folder + "/Another.desktop") << other;
    std::ofstream(folder + "/notes.txt") << "not an entry";
    // Expected in the order of file names: '-' sorts before '.', so Pimbrel-2.desktop comes ahead
    // of Pimbrel.desktop. notes.txt is passed over, as it is no .desktop file.
    EXPECT_EQ(Items(kCFPreferencesAnyUser),
              (std::vector<std::string>{"- Another.desktop", "/Apps/Pimbrel.app Pimbrel-2.desktop",
                                        "/Apps/Pimbrel.app Pimbrel.desktop"}));
    // Exec holds the program that the application path leads to, while X-Orvo-Path keeps the
    // application path itself for the listing. Another.desktop has no such key and is therefore
    // shown with "-".
    EXPECT_EQ(ReadSessionFile(folder + "/Pimbrel.desktop"),
              "[Desktop Entry]\nType=Application\nName=Pimbrel\nExec=\"" + fDir +
                  "/pimbrel program\"\nNoDisplay=true\nX-Orvo-Path=/Apps/"
                  "Pimbrel.app\n");
    // The current user's folder is another list.
    EXPECT_EQ(Items(kCFPreferencesCurrentUser), std::vector<std::string>{"<none>"});

    // Keep only the other program's entry.
    CFArrayRef items = LSCopyLoginItems(kCFPreferencesAnyUser);
    // Index 0 is Another.desktop, by the order checked above. The pointer is borrowed from items,
    // so items is released after kept has taken its own reference.
    const void* first = CFArrayGetValueAtIndex(items, 0);
    CFArrayRef kept = CFArrayCreate(nullptr, &first, 1, &kCFTypeArrayCallBacks);
    EXPECT_TRUE(LSSetLoginItems(kCFPreferencesAnyUser, kept));
    CFRelease(kept);
    CFRelease(items);
    EXPECT_EQ(Items(kCFPreferencesAnyUser), std::vector<std::string>{"- Another.desktop"});
    // Compared as a whole, since storing the list must not rewrite an entry that was merely
    // carried along.
    EXPECT_EQ(ReadSessionFile(folder + "/Another.desktop"), other);
    EXPECT_EQ(ReadSessionFile(folder + "/notes.txt"), "not an entry");

    // An item without a path cannot be stored; a folder that cannot be made fails.
    CFMutableDictionaryRef empty = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    // Unlike Another.desktop, this item has neither a path nor a file name, so there is no entry
    // to keep and nothing to write a new one from.
    const void* only = empty;
    CFArrayRef bad = CFArrayCreate(nullptr, &only, 1, &kCFTypeArrayCallBacks);
    EXPECT_FALSE(LSSetLoginItems(kCFPreferencesAnyUser, bad));
    CFRelease(bad);
    CFRelease(empty);
    // A plain file stands where the configuration folder should be, so no autostart folder can be
    // made below it, not even by root.
    std::ofstream(fDir + "/file") << "x";
    setenv("XDG_CONFIG_DIRS", (fDir + "/file").c_str(), 1);
    EXPECT_FALSE(Append(kCFPreferencesAnyUser, "/Apps/Pimbrel.app"));
}

class ConsoleSession : public testing::Test
{
protected:
    void SetUp() override
    {
        // Just names the file without creating it; a test writes it when it wants a session to
        // exist.
        fFile = fDir + "/session";
        setenv("ORVO_CONSOLE_SESSION", fFile.c_str(), 1);
    }
    void TearDown() override { unsetenv("ORVO_CONSOLE_SESSION"); }
    testsupport::ScratchDir fScratch{"orvo-session"};
    std::string fDir = fScratch.Path();
    std::string fFile;
};

// The scripted session as the dictionary's three keys; no file, no session.
TEST_F(ConsoleSession, DictionaryFromTheScriptedSession)
{
    // The variable is set but its file is missing, which means no session. An empty file, as in
    // the first case below, is a session without a user.
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), nullptr);
    struct Case
    {
        const char* script;
        long long uid; // -1: no user id
        bool loginDone, onConsole;
    };
    // A script without usable values still gives a dictionary, with the user id left out and both
    // flags false. "x" is no number and "yes" does not count as 1, so the last case ends like the
    // first.
    for (const Case& c :
         {Case{.script = "", .uid = -1, .loginDone = false, .onConsole = false},
          Case{.script = "UserID=1000\nLoginDone=1\nOnConsole=1\n",
          .uid = 1000,
          .loginDone = true,
          .onConsole = true},
          Case{.script = "UserID=501\nLoginDone=0\nOnConsole=1\n",
          .uid = 501,
          .loginDone = false,
          .onConsole = true},
          Case{.script = "UserID=x\nLoginDone=yes\n", .uid = -1, .loginDone = false, .onConsole = false}})
    {
        std::ofstream(fFile, std::ios::trunc) << c.script;
        CFDictionaryRef d = CGSessionCopyCurrentDictionary();
        ASSERT_NE(d, nullptr);
        // Stays -1 when the key is missing, which is how the table writes "no user id".
        long long uid = -1;
        if (CFTypeRef n = CFDictionaryGetValue(d, CFSTR("kCGSSessionUserIDKey")))
            CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongLongType, &uid);
        EXPECT_EQ(uid, c.uid) << c.script;
        // The two CFBoolean values are fixed objects, so comparing pointers is enough.
        EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("kCGSessionLoginDoneKey")),
                  c.loginDone ? kCFBooleanTrue : kCFBooleanFalse);
        EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("kCGSSessionOnConsoleKey")),
                  c.onConsole ? kCFBooleanTrue : kCFBooleanFalse);
        CFRelease(d);
    }
}

// The watch calls back on the run loop once per change of the session, not while it stays the same.
TEST_F(ConsoleSession, WatchCallsBackOnChanges)
{
    // Written before the watch is created, so this is the state that later changes are measured
    // against and it causes no call itself.
    std::ofstream(fFile) << "UserID=1000\nLoginDone=0\n";
    int calls = 0;
    // A lambda without captures converts to the plain callback, so the counter travels through the
    // context pointer. A plain int will do, as the callback runs on this thread, inside runUntil.
    CFRunLoopTimerRef watch = ConsoleSessionCreateWatch(
        0.01, [](void* n) { ++*static_cast<int*>(n); }, &calls);
    ASSERT_NE(watch, nullptr);
    // Runs the loop in slices of at most 0.05 seconds until enough calls have come or 60 seconds
    // are over. ASSERT_LT leaves just the lambda, so after a timeout the test goes on to its next
    // step.
    auto runUntil = [&](int want, const char* what)
    {
        const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + 60;
        while (calls < want)
        {
            ASSERT_LT(CFAbsoluteTimeGetCurrent(), deadline) << "waited in vain for " << what;
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        }
    };
    // Written beside the real file and then renamed over it. Written in place, the file could be
    // seen empty or half done, and that would count as a change of its own.
    std::ofstream(fFile + ".new") << "UserID=1000\nLoginDone=1\nOnConsole=1\n";
    ASSERT_EQ(rename((fFile + ".new").c_str(), fFile.c_str()), 0); // whole at once
    runUntil(1, "the login");
    std::remove(fFile.c_str());
    runUntil(2, "the session's end");
    // runUntil is content with more calls than it wants, so the exact number is checked here.
    EXPECT_EQ(calls, 2);
    // The run loop holds the timer too, so releasing it alone would leave it able to fire with a
    // pointer to the dead local counter.
    CFRunLoopTimerInvalidate(watch);
    CFRelease(watch);
}

} // namespace

namespace
{

// A login manager of the test's own on a private bus used as the system bus: seat0 and the sessions
// it is told of, answered from a thread of its own.
class PrivateLoginManager
{
public:
    // The id becomes the last element of a D-Bus object path, so it may hold only letters, digits
    // and underscores. cls is the answer for the session's Class, "user" or "greeter" in the test.
    struct Session
    {
        std::string id;
        guint32 uid;
        bool remote;
        std::string cls;
    };

    // The order counts: bus, connection, objects, name, thread. Once the name is taken clients may
    // call, and the objects have to be there by then; calls that arrive before the thread runs
    // wait in fContext. With ownName false the bus works but the login manager's name has no
    // owner.
    PrivateLoginManager(const std::string& dir, std::vector<Session> sessions, bool ownName = true)
        : fBus(dir), fSessions(std::move(sessions))
    {
        // Makes the private bus the system bus for connections this process opens by that address
        // from now on.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", fBus.Address().c_str(), 1);
        fConnection = g_dbus_connection_new_for_address_sync(
            fBus.Address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!fConnection)
        {
            // A constructor cannot use the ASSERT macros, so the failure is recorded and the setup
            // left. The remaining pointers stay null, which the destructor checks for.
            ADD_FAILURE() << "no connection to the private bus";
            return;
        }
        g_dbus_connection_set_exit_on_close(fConnection, FALSE);
        // The order in this text is relied on below: interfaces[0] is the seat and interfaces[1]
        // the session.
        fInfo = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.login1.Seat'><property name='ActiveSession' type='(so)' "
            "access='read'/></interface><interface name='org.freedesktop.login1.Session'><property "
            "name='User' "
            "type='(uo)' access='read'/><property name='Remote' type='b' access='read'/><property "
            "name='Class' "
            "type='s' access='read'/></interface></node>",
            nullptr);
        fContext = g_main_context_new();
        fLoop = g_main_loop_new(fContext, FALSE);
        // GLib delivers calls for an object in the context that was the thread's default when it
        // was registered. Without this push they would go to the global context, which fThread
        // does not run.
        g_main_context_push_thread_default(fContext);
        // Serves property reads alone, with no handler for methods or for setting. GLib answers
        // the standard property calls itself and asks Get for the values.
        static const GDBusInterfaceVTable table = {nullptr, &PrivateLoginManager::Get, nullptr, {}};
        fObjects.push_back(
            g_dbus_connection_register_object(fConnection, "/org/freedesktop/login1/seat/seat0",
                                              fInfo->interfaces[0], &table, this, nullptr, nullptr));
        for (const Session& s : fSessions)
            fObjects.push_back(g_dbus_connection_register_object(
                fConnection, Path(s.id).c_str(), fInfo->interfaces[1], &table, this, nullptr, nullptr));
        g_main_context_pop_thread_default(fContext);
        if (ownName)
        {
            // A blocking call, so the bus has answered the request before the constructor returns
            // and a client started afterwards does not come too early.
            GVariant* owned = g_dbus_connection_call_sync(
                fConnection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            EXPECT_NE(owned, nullptr) << "the login manager's name";
            if (owned)
                g_variant_unref(owned);
        }
        // From here on Get may run on this thread, side by side with the test.
        fThread = std::thread([this] { g_main_loop_run(fLoop); });
    }
    // The thread ends first, because Get uses this object; then the objects and the connection go,
    // and last the context and the interface data they used. fBus is a member and outlives this
    // body, so the bus is still up when the connection closes.
    ~PrivateLoginManager()
    {
        if (fLoop)
        {
            // The login manager without a name may be destroyed before its thread has entered the
            // loop, and a plain quit would then be lost.
            QuitLoopFromItsContext(fLoop);
            testsupport::JoinWithin(fThread, testsupport::kGuardMs, "the private login manager's thread");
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
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    // Changes what later reads are told. No change signal is sent, so a client that kept the old
    // value would not notice. An empty id means that no session is active.
    void Activate(const std::string& id)
    {
        std::lock_guard<std::mutex> g(fLock);
        fActive = id;
    }

private:
    // An object path may not be empty in D-Bus, so the absence of a session is written as "/".
    static std::string Path(const std::string& id)
    {
        return id.empty() ? "/" : "/org/freedesktop/login1/session/" + id;
    }
    // Runs on fThread and holds the lock until the answer is built. ActiveSession is recognised by
    // its name alone, since just the seat has it; the session properties are told apart by object
    // path. GLib takes over the returned variant.
    static GVariant* Get(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name,
                         GError**, gpointer self)
    {
        auto* m = static_cast<PrivateLoginManager*>(self);
        std::lock_guard<std::mutex> g(m->fLock);
        const std::string p = path, n = name;
        if (n == "ActiveSession")
            return g_variant_new("(so)", m->fActive.c_str(), Path(m->fActive).c_str());
        for (const Session& s : m->fSessions)
            if (p == Path(s.id))
            {
                if (n == "User")
                    return g_variant_new("(uo)", s.uid, "/org/freedesktop/login1/user/_1");
                if (n == "Remote")
                    return g_variant_new_boolean(s.remote);
                // Class is what remains: the interface declares three properties, and GLib turns
                // away undeclared names before asking here.
                return g_variant_new_string(s.cls.c_str());
            }
        return nullptr;
    }

    testsupport::PrivateSessionBus fBus;
    std::vector<Session> fSessions;
    GDBusConnection* fConnection = nullptr;
    GDBusNodeInfo* fInfo = nullptr;
    GMainContext* fContext = nullptr;
    GMainLoop* fLoop = nullptr;
    std::vector<guint> fObjects;
    std::thread fThread;
    // Guards fActive, which the test's thread writes and fThread reads. fSessions is not changed
    // after construction.
    std::mutex fLock;
    std::string fActive;
};

// Without the scripted file, the session is seat0's active session as the login manager tells it:
// the greeter's is the login screen, a remote one is not on the console; no login manager, no session.
TEST_F(ConsoleSession, FromTheLoginManager)
{
    // The fixture has set this variable, and the login manager is asked only while it is absent.
    unsetenv("ORVO_CONSOLE_SESSION");
    {
        // The inner block ends this manager before the next one is made, as both use the same
        // folder and the same bus address variable.
        PrivateLoginManager manager(fDir, {{.id = "c1", .uid = 1234, .remote = false, .cls = "user"},
                                           {.id = "c2", .uid = 4321, .remote = true, .cls = "user"},
                                           {.id = "g1", .uid = 120, .remote = false, .cls = "greeter"}});
        struct Case
        {
            const char* active;
            long long uid; // -1: none
            bool loginDone, onConsole;
        };
        // With no active session there is still a dictionary, without a user id and with both
        // flags false. That differs from the null further down, when no login manager answers.
        for (const Case& c : {Case{.active = "c1", .uid = 1234, .loginDone = true, .onConsole = true},
                              Case{.active = "c2", .uid = 4321, .loginDone = true, .onConsole = false},
                              Case{.active = "g1", .uid = 120, .loginDone = false, .onConsole = true},
                              Case{.active = "", .uid = -1, .loginDone = false, .onConsole = false}})
        {
            // The cases share one process and one bus, so an answer remembered from the case
            // before would fail here.
            manager.Activate(c.active);
            CFDictionaryRef d = CGSessionCopyCurrentDictionary();
            ASSERT_NE(d, nullptr) << c.active;
            long long uid = -1;
            if (CFTypeRef n = CFDictionaryGetValue(d, kCGSSessionUserIDKey))
                CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongLongType, &uid);
            EXPECT_EQ(uid, c.uid) << c.active;
            EXPECT_EQ(CFDictionaryGetValue(d, kCGSessionLoginDoneKey),
                      c.loginDone ? kCFBooleanTrue : kCFBooleanFalse)
                << c.active;
            EXPECT_EQ(CFDictionaryGetValue(d, kCGSSessionOnConsoleKey),
                      c.onConsole ? kCFBooleanTrue : kCFBooleanFalse)
                << c.active;
            CFRelease(d);
        }
    }
    // A bus without the login manager, and no bus at all.
    {
        PrivateLoginManager nobody(fDir, {}, false);
        EXPECT_EQ(CGSessionCopyCurrentDictionary(), nullptr);
    }
    // No socket exists at this path, so connecting fails. The manager's destructor has just
    // cleared the variable, and leaving it unset would lead to the machine's real system bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + fDir + "/no-bus").c_str(), 1);
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), nullptr);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// A receiving thread told to end before it has entered its loop still ends (a plain quit asked that
// early is forgotten by the loop, which then runs for good).
TEST(GLibLoopQuit, ALoopToldToEndBeforeItRunsEndsWhenItStarts)
{
    // A context of its own, so that nothing else in the process can run the pending quit before
    // the loop starts.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    // Asked while no thread runs the context, so the request has to wait there until the loop
    // takes it up.
    QuitLoopFromItsContext(loop);
    std::thread runner([loop] { g_main_loop_run(loop); });
    // The wait has a limit, because a lost quit would otherwise hang the whole test program.
    testsupport::JoinWithin(runner, testsupport::kGuardMs, "a loop told to end before it ran");
    // Comes after the join, as the runner uses the loop until g_main_loop_run has returned.
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

} // namespace
