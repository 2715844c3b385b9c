// The console session from logind or a scripted file (see ConsoleSession.h).
#include "CoreServices/ConsoleSession.h"

#include "CoreFoundation/CFNumber.h"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <string>

const CFStringRef kCGSSessionUserIDKey = CFSTR("kCGSSessionUserIDKey");
const CFStringRef kCGSessionLoginDoneKey = CFSTR("kCGSessionLoginDoneKey");
const CFStringRef kCGSSessionOnConsoleKey = CFSTR("kCGSSessionOnConsoleKey");

namespace
{

struct Session
{
    bool hasUser = false;
    long long uid = 0;
    bool loginDone = false;
    bool onConsole = false;
};

// The caller owns the returned dictionary. The user ID key is left out when no user is known, so a
// reader can tell that apart from user 0, while the two flags are present in every dictionary.
CFDictionaryRef MakeDictionary(const Session& s)
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    if (s.hasUser)
    {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongLongType, &s.uid);
        CFDictionarySetValue(d, kCGSSessionUserIDKey, n);
        // The dictionary's value callbacks retain the number, so the reference from its creation
        // is given up here.
        CFRelease(n);
    }
    CFDictionarySetValue(d, kCGSessionLoginDoneKey, s.loginDone ? kCFBooleanTrue : kCFBooleanFalse);
    CFDictionarySetValue(d, kCGSSessionOnConsoleKey, s.onConsole ? kCFBooleanTrue : kCFBooleanFalse);
    return d;
}

bool FromFile(const char* path, Session& s)
{
    std::ifstream in(path);
    if (!in)
        return false;
    // Lines have the form key=number. Those without '=' or with an unknown key are skipped, a
    // repeated key takes its last valid value, and an empty file still succeeds with the defaults.
    for (std::string line; std::getline(in, line);)
    {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        char* end = nullptr;
        const long long number = std::strtoll(value.c_str(), &end, 10);
        // The whole value must be a number: "501" passes, "501 " and "yes" are skipped. The empty
        // value needs its own test, since strtoll stops at once on the terminator and would pass
        // it as 0.
        if (value.empty() || *end != '\0')
            continue;
        if (key == "UserID")
            s.hasUser = true, s.uid = number;
        else if (key == "LoginDone")
            s.loginDone = number != 0;
        else if (key == "OnConsole")
            s.onConsole = number != 0;
    }
    return true;
}

// Reads one D-Bus property, blocking for up to 5000 ms. Null on any error or timeout; otherwise
// the caller must unref the value.
GVariant* Property(GDBusConnection* c, const char* path, const char* interface, const char* name)
{
    GVariant* reply =
        g_dbus_connection_call_sync(c, "org.freedesktop.login1", path, "org.freedesktop.DBus.Properties",
                                    "Get", g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply)
        return nullptr;
    GVariant* value = nullptr;
    // Unpacks the variant around the property and takes a reference to its content, which
    // therefore outlives the reply.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

// The active session of seat0 as logind tells it; false when logind cannot be asked.
bool FromLoginManager(Session& s)
{
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!address)
        return false;
    // A private connection rather than the process-wide one from g_bus_get_sync, so it is dropped
    // at the end of this call.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!c)
        return false;
    bool found = false;
    if (GVariant* active =
            Property(c, "/org/freedesktop/login1/seat/seat0", "org.freedesktop.login1.Seat", "ActiveSession"))
    {
        // An answer from the seat is enough for success. With no active session the defaults
        // stand: no user and both flags false.
        found = true;
        const gchar* id = nullptr;
        const gchar* path = nullptr;
        // The & forms borrow the strings from active, so it must not be released until the
        // session's properties have been read.
        if (g_variant_is_of_type(active, G_VARIANT_TYPE("(so)")))
            g_variant_get(active, "(&s&o)", &id, &path);
        if (id && *id && path)
        {
            const char* kSession = "org.freedesktop.login1.Session";
            GVariant* user = Property(c, path, kSession, "User");
            GVariant* remote = Property(c, path, kSession, "Remote");
            GVariant* cls = Property(c, path, kSession, "Class");
            if (user && g_variant_is_of_type(user, G_VARIANT_TYPE("(uo)")))
            {
                guint32 uid = 0;
                g_variant_get(user, "(uo)", &uid, nullptr);
                s.hasUser = true;
                s.uid = uid;
            }
            // The greeter's session is the login screen; a user's session has finished logging in.
            s.loginDone = s.hasUser && cls && g_variant_is_of_type(cls, G_VARIANT_TYPE_STRING) &&
                          std::string(g_variant_get_string(cls, nullptr)) == "user";
            // Only a definite "remote" answer clears this; when the property cannot be read, the
            // session counts as being on the console.
            s.onConsole = !(remote && g_variant_is_of_type(remote, G_VARIANT_TYPE_BOOLEAN) &&
                            g_variant_get_boolean(remote));
            for (GVariant* v : {user, remote, cls})
                if (v)
                    g_variant_unref(v);
        }
        g_variant_unref(active);
    }
    g_object_unref(c);
    return found;
}

// State of one watch, owned by its timer. The last dictionary seen is an owned reference, or null
// when the session could not be read.
struct Watch
{
    ConsoleSessionChangedCallBack callBack;
    void* info;
    CFDictionaryRef last;
};

void Look(CFRunLoopTimerRef, void* info)
{
    auto* w = static_cast<Watch*>(info);
    CFDictionaryRef now = CGSessionCopyCurrentDictionary();
    // CFEqual needs two real objects, so null is handled apart: null twice is no change, null on
    // one side only is a change.
    const bool same = (now == nullptr && w->last == nullptr) || (now && w->last && CFEqual(now, w->last));
    if (w->last)
        CFRelease(w->last);
    // The new state is stored before the callback runs, and w is not read after it, so the
    // callback may invalidate the timer, which frees w.
    w->last = now;
    if (!same)
        w->callBack(w->info);
}

void ReleaseWatch(const void* info)
{
    auto* w = static_cast<Watch*>(const_cast<void*>(info));
    if (w->last)
        CFRelease(w->last);
    delete w;
}

} // namespace

CFDictionaryRef CGSessionCopyCurrentDictionary(void)
{
    Session s;
    // A set, non-empty variable decides the source alone: if its file cannot be opened the result
    // is null, without falling back to logind.
    if (const char* file = std::getenv("ORVO_CONSOLE_SESSION"); file && *file)
        return FromFile(file, s) ? MakeDictionary(s) : nullptr;
    return FromLoginManager(s) ? MakeDictionary(s) : nullptr;
}

CFRunLoopTimerRef ConsoleSessionCreateWatch(CFTimeInterval interval, ConsoleSessionChangedCallBack callBack,
                                            void* info)
{
    // A zero interval would make a timer that fires once instead of repeating.
    if (!callBack || interval <= 0)
        return nullptr;
    // The state at creation is the baseline, so the callback first runs when a later look differs
    // from it.
    auto* w = new Watch{callBack, info, CGSessionCopyCurrentDictionary()};
    // With no retain callback the timer takes over w itself and frees it through ReleaseWatch when
    // it is invalidated or goes away.
    CFRunLoopTimerContext context{0, w, nullptr, ReleaseWatch, nullptr};
    CFRunLoopTimerRef timer =
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + interval, interval, 0, 0, Look, &context);
    // The looks and the callback run on the creating thread's run loop, which must be running.
    // That loop retains the timer too, so the caller has to invalidate it to stop the watch;
    // releasing the returned reference is not enough.
    if (timer)
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopCommonModes);
    else
        ReleaseWatch(w);
    return timer;
}
