// The distributed notification center on the session message bus (GDBus).
//
// A post is one signal on the bus: the name, the object (a string or none) and the user info as a
// binary property list. The center receives every such signal on a thread of its own, asks the bus
// which user sent it (a program of another user is refused: its notifications are dropped), reads
// the user info with the checked property-list reader and queues the notification for each matching
// registration; a run-loop source per registration delivers it on the observer's own run loop.
#include "CoreFoundation/CFNotificationCenter.h"

#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/GLibLoopQuit.h"
#include "CoreFoundation/CFPropertyList.h"
#include "CoreFoundation/CFRunLoop.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr char kBusPath[] = "/com/orvo/DistributedNotifications";
constexpr char kBusInterface[] = "com.orvo.DistributedNotifications";
constexpr char kBusMember[] = "Posted";

// One notification waiting for its observer's run loop; holds a reference to each value.
struct Pending
{
    CFStringRef name = nullptr;
    CFStringRef object = nullptr;
    CFDictionaryRef userInfo = nullptr;
    void Release() const
    {
        for (CFTypeRef v :
             {static_cast<CFTypeRef>(name), static_cast<CFTypeRef>(object), static_cast<CFTypeRef>(userInfo)})
            if (v)
                CFRelease(v);
    }
};

// What one AddObserver call asked for, with the source that delivers on the observer's run loop.
struct Registration
{
    CFNotificationCenterRef center = nullptr;
    const void* observer = nullptr;
    CFNotificationCallback callBack = nullptr;
    bool anyName = true;
    std::string name;
    bool anyObject = true;
    std::string object;
    CFRunLoopSourceRef source = nullptr;
    CFRunLoopRef loop = nullptr;

    std::atomic<long> references{1};
    std::mutex lock;
    std::deque<Pending> queue;
    bool removed = false;

    bool Matches(const std::string& n, const std::string* o) const
    {
        return (anyName || n == name) && (anyObject || (o && *o == object));
    }
    void Drop()
    {
        std::deque<Pending> dropped;
        {
            std::lock_guard<std::mutex> g(lock);
            removed = true;
            dropped.swap(queue);
        }
        for (const Pending& p : dropped)
            p.Release();
    }
    static const void* Retain(const void* info)
    {
        static_cast<Registration*>(const_cast<void*>(info))->references.fetch_add(1);
        return info;
    }
    static void Release(const void* info)
    {
        auto* r = static_cast<Registration*>(const_cast<void*>(info));
        if (r->references.fetch_sub(1) == 1)
        {
            r->Drop();
            delete r;
        }
    }
    // On the observer's run loop: hands out what has been queued, one notification at a time.
    static void Perform(void* info);
};

std::string Utf8Of(CFStringRef s)
{
    return cfpriv::ToUtf8(s);
}

} // namespace

struct __CFNotificationCenter
{
    std::mutex lock;
    GDBusConnection* connection = nullptr;
    std::string complaint; // the last failure to connect said on stderr, so it is said once
    std::vector<Registration*> registrations;

    // The loop of the receiving thread, where the signal subscription delivers.
    GMainLoop* loop = nullptr;
    std::map<std::string, bool> senderIsSameUser; // by unique bus name; receiving thread only
    std::mutex exitLock;                          // held while a notification is received
    bool exiting = false;

    // A reference to the connection, connecting first when there is none (or it was closed).
    GDBusConnection* Connection();
    void Deliver(const gchar* sender, GVariant* parameters);
    bool SameUser(const std::string& sender);
};

namespace
{

// The session bus's address: the variable, else the per-user socket of the runtime folder. Never a
// bus started on demand.
bool SessionBusAddress(std::string& address, std::string& why)
{
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a)
    {
        address = a;
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &st) == 0 &&
        S_ISSOCK(st.st_mode))
    {
        address = "unix:path=" + std::string(runtime) + "/bus";
        return true;
    }
    why = "DBUS_SESSION_BUS_ADDRESS is not set and there is no $XDG_RUNTIME_DIR/bus";
    return false;
}

void OnSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
              GVariant* parameters, gpointer center)
{
    static_cast<__CFNotificationCenter*>(center)->Deliver(sender, parameters);
}

} // namespace

GDBusConnection* __CFNotificationCenter::Connection()
{
    std::lock_guard<std::mutex> g(lock);
    if (connection && g_dbus_connection_is_closed(connection))
    {
        g_object_unref(connection);
        connection = nullptr;
    }
    if (connection)
        return static_cast<GDBusConnection*>(g_object_ref(connection));
    std::string address, why;
    GDBusConnection* c = nullptr;
    if (SessionBusAddress(address, why))
    {
        GError* error = nullptr;
        c = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!c)
        {
            why = "cannot connect to the session message bus at " + address + ": " +
                  (error ? error->message : "unknown error");
            g_clear_error(&error);
        }
    }
    if (!c)
    {
        if (why != complaint)
            std::fprintf(stderr, "distributed notifications: %s; nothing is sent or received\n", why.c_str());
        complaint = why;
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(c, FALSE);
    // Each connection is received on a thread of its own, which ends when the connection is replaced.
    if (loop)
        QuitLoopFromItsContext(loop);
    GMainContext* context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    g_main_context_push_thread_default(context);
    g_dbus_connection_signal_subscribe(c, nullptr, kBusInterface, kBusMember, kBusPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
    g_main_context_pop_thread_default(context);
    std::thread(
        [context, l = loop]
        {
            g_main_context_push_thread_default(context);
            g_main_loop_run(l);
            g_main_context_pop_thread_default(context);
            g_main_loop_unref(l);
            g_main_context_unref(context);
        })
        .detach();
    // A round trip: the bus has the subscription once it answers, so a post made by another program
    // after this call returns is heard.
    if (GVariant* id = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr))
        g_variant_unref(id);
    complaint.clear();
    connection = c;
    return static_cast<GDBusConnection*>(g_object_ref(connection));
}

// Whether the program behind a unique bus name runs as this process's user, as the bus knows it
// from the connection's credentials (not from anything the sender says).
bool __CFNotificationCenter::SameUser(const std::string& sender)
{
    if (auto it = senderIsSameUser.find(sender); it != senderIsSameUser.end())
        return it->second;
    GDBusConnection* c = Connection();
    bool same = false, known = false;
    guint32 uid = 0;
    if (c)
    {
        GVariant* reply = g_dbus_connection_call_sync(
            c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixUser", g_variant_new("(s)", sender.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply)
        {
            g_variant_get(reply, "(u)", &uid);
            g_variant_unref(reply);
            known = true;
            same = uid == geteuid();
            if (!same)
                std::fprintf(
                    stderr,
                    "distributed notifications: refusing the notifications of %s, which runs as user %u\n",
                    sender.c_str(), uid);
        }
        g_object_unref(c);
    }
    // A sender that has already gone is refused without being remembered: its name is never used again.
    if (known)
        senderIsSameUser[sender] = same;
    return same;
}

void __CFNotificationCenter::Deliver(const gchar* sender, GVariant* parameters)
{
    // Nothing is made once the process has begun to exit: the constant objects may be gone.
    std::lock_guard<std::mutex> delivering(exitLock);
    if (exiting || !sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sbsay)")))
        return;
    const gchar* name = nullptr;
    gboolean hasObject = FALSE;
    const gchar* object = nullptr;
    g_variant_get(parameters, "(&sb&s@ay)", &name, &hasObject, &object, nullptr);
    const std::string n = name;
    const std::string o = object;
    {
        std::lock_guard<std::mutex> g(lock);
        bool wanted = false;
        for (Registration* r : registrations)
            wanted = wanted || r->Matches(n, hasObject ? &o : nullptr);
        if (!wanted)
            return;
    }
    if (!SameUser(sender))
        return;
    GVariant* info = g_variant_get_child_value(parameters, 3);
    gsize length = 0;
    const void* bytes = g_variant_get_fixed_array(info, &length, 1);
    CFDictionaryRef userInfo = nullptr;
    bool readable = true;
    if (length > 0)
    {
        CFDataRef data =
            CFDataCreate(nullptr, static_cast<const UInt8*>(bytes), static_cast<CFIndex>(length));
        CFPropertyListRef plist =
            CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
        CFRelease(data);
        if (plist && CFGetTypeID(plist) == CFDictionaryGetTypeID())
            userInfo = static_cast<CFDictionaryRef>(plist);
        else
        {
            readable = false;
            if (plist)
                CFRelease(plist);
            std::fprintf(
                stderr,
                "distributed notifications: dropped \"%s\" from %s: its user info is not a dictionary\n",
                name, sender);
        }
    }
    g_variant_unref(info);
    if (!readable)
        return;
    std::vector<Registration*> matched;
    {
        std::lock_guard<std::mutex> g(lock);
        for (Registration* r : registrations)
            if (r->Matches(n, hasObject ? &o : nullptr))
            {
                Registration::Retain(r);
                matched.push_back(r);
            }
    }
    if (!matched.empty())
    {
        CFStringRef nameRef = cfpriv::StringFromUtf8(n);
        CFStringRef objectRef = hasObject ? cfpriv::StringFromUtf8(o) : nullptr;
        for (Registration* r : matched)
        {
            {
                // The loop is woken under the registration's lock: once an observer is removed its
                // thread may end and take its run loop with it.
                std::lock_guard<std::mutex> g(r->lock);
                if (!r->removed && nameRef)
                {
                    Pending p{nameRef, objectRef, userInfo};
                    for (CFTypeRef v : {static_cast<CFTypeRef>(p.name), static_cast<CFTypeRef>(p.object),
                                        static_cast<CFTypeRef>(p.userInfo)})
                        if (v)
                            CFRetain(v);
                    r->queue.push_back(p);
                    CFRunLoopSourceSignal(r->source);
                    CFRunLoopWakeUp(r->loop);
                }
            }
            Registration::Release(r);
        }
        if (nameRef)
            CFRelease(nameRef);
        if (objectRef)
            CFRelease(objectRef);
    }
    if (userInfo)
        CFRelease(userInfo);
}

void Registration::Perform(void* info)
{
    // One notification per perform, each its own event of the run loop: one that arrives while an
    // observer runs the loop inside its callback is handed out there, as the next event.
    auto* r = static_cast<Registration*>(info);
    Pending p;
    {
        std::lock_guard<std::mutex> g(r->lock);
        if (r->removed || r->queue.empty())
            return;
        p = r->queue.front();
        r->queue.pop_front();
        if (!r->queue.empty())
            CFRunLoopSourceSignal(r->source);
    }
    Retain(r); // the callback may remove its own registration
    r->callBack(r->center, const_cast<void*>(r->observer), p.name, p.object, p.userInfo);
    p.Release();
    Release(r);
}

CF_EXTERN_C_BEGIN

CFNotificationCenterRef CFNotificationCenterGetDistributedCenter(void)
{
    // Made once and kept to the end of the process, with its receiving thread.
    static CFNotificationCenterRef center = []
    {
        auto* c = new __CFNotificationCenter();
        std::atexit(
            []
            {
                std::lock_guard<std::mutex> g(CFNotificationCenterGetDistributedCenter()->exitLock);
                CFNotificationCenterGetDistributedCenter()->exiting = true;
            });
        if (GDBusConnection* connection = c->Connection())
            g_object_unref(connection);
        return c;
    }();
    return center;
}

void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callBack, CFStringRef name, const void* object,
                                     CFNotificationSuspensionBehavior)
{
    if (!center || !callBack || (name && CFGetTypeID(name) != CFStringGetTypeID()) ||
        (object && CFGetTypeID(object) != CFStringGetTypeID()))
        return;
    auto* r = new Registration();
    r->center = center;
    r->observer = observer;
    r->callBack = callBack;
    r->anyName = name == nullptr;
    r->name = name ? Utf8Of(name) : std::string();
    r->anyObject = object == nullptr;
    r->object = object ? Utf8Of(static_cast<CFStringRef>(object)) : std::string();
    r->loop = CFRunLoopGetCurrent();
    CFRunLoopSourceContext context{};
    context.info = r;
    context.retain = Registration::Retain;
    context.release = Registration::Release;
    context.perform = Registration::Perform;
    r->source = CFRunLoopSourceCreate(nullptr, 0, &context);
    Registration::Release(r); // the source holds it now
    CFRunLoopAddSource(r->loop, r->source, kCFRunLoopCommonModes);
    {
        std::lock_guard<std::mutex> g(center->lock);
        center->registrations.push_back(r);
    }
    if (GDBusConnection* connection = center->Connection())
        g_object_unref(connection);
}

void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer,
                                        CFStringRef name, const void* object)
{
    if (!center)
        return;
    const std::string n = name ? Utf8Of(name) : std::string();
    const bool objectIsString = object && CFGetTypeID(object) == CFStringGetTypeID();
    const std::string o = objectIsString ? Utf8Of(static_cast<CFStringRef>(object)) : std::string();
    std::vector<Registration*> removed;
    {
        std::lock_guard<std::mutex> g(center->lock);
        auto& list = center->registrations;
        for (auto it = list.begin(); it != list.end();)
        {
            Registration* r = *it;
            const bool match = r->observer == observer && (!name || (!r->anyName && r->name == n)) &&
                               (!object || (objectIsString && !r->anyObject && r->object == o));
            if (match)
            {
                removed.push_back(r);
                it = list.erase(it);
            }
            else
                ++it;
        }
    }
    for (Registration* r : removed)
    {
        CFRunLoopSourceRef source = r->source;
        r->Drop();
        CFRunLoopSourceInvalidate(source);
        CFRelease(source); // releases the registration with it
    }
}

void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer)
{
    CFNotificationCenterRemoveObserver(center, observer, nullptr, nullptr);
}

void CFNotificationCenterPostNotificationWithOptions(CFNotificationCenterRef center, CFNotificationName name,
                                                     const void* object, CFDictionaryRef userInfo,
                                                     CFOptionFlags)
{
    if (!center || !name || CFGetTypeID(name) != CFStringGetTypeID() ||
        (object && CFGetTypeID(object) != CFStringGetTypeID()) ||
        (userInfo && CFGetTypeID(userInfo) != CFDictionaryGetTypeID()))
        return;
    CFDataRef data = nullptr;
    if (userInfo)
    {
        data = CFPropertyListCreateData(nullptr, userInfo, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
        if (!data)
        {
            std::fprintf(stderr,
                         "distributed notifications: \"%s\" not sent: its user info is not a property list\n",
                         Utf8Of(name).c_str());
            return;
        }
    }
    GDBusConnection* connection = center->Connection();
    if (connection)
    {
        GVariant* info =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data ? CFDataGetBytePtr(data) : nullptr,
                                      data ? static_cast<gsize>(CFDataGetLength(data)) : 0, 1);
        const std::string n = Utf8Of(name);
        const std::string o = object ? Utf8Of(static_cast<CFStringRef>(object)) : std::string();
        GError* error = nullptr;
        if (!g_dbus_connection_emit_signal(
                connection, nullptr, kBusPath, kBusInterface, kBusMember,
                g_variant_new("(sbs@ay)", n.c_str(), object != nullptr, o.c_str(), info), &error) ||
            !g_dbus_connection_flush_sync(connection, nullptr, &error))
        {
            std::fprintf(stderr, "distributed notifications: \"%s\" not sent: %s\n", n.c_str(),
                         error ? error->message : "unknown error");
            g_clear_error(&error);
        }
        g_object_unref(connection);
    }
    if (data)
        CFRelease(data);
}

void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFNotificationName name,
                                          const void* object, CFDictionaryRef userInfo,
                                          Boolean deliverImmediately)
{
    CFNotificationCenterPostNotificationWithOptions(
        center, name, object, userInfo, deliverImmediately ? kCFNotificationDeliverImmediately : 0);
}

CF_EXTERN_C_END
