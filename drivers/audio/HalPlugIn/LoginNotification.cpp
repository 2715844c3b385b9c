/*
 * Tells a client when the active login session of seat0 changes, and answers which local user that
 * session belongs to. SystemBus reads the login manager's properties with blocking calls and
 * watches the seat's change signal on a thread of its own. LoginNotification carries a change over
 * to the client's side: the watch callback signals a run loop source, and Perform() then calls the
 * client on the loop given to Attach(). The bus thread and Attach() share the loop pointer under
 * fLoopLock. At teardown the watch is stopped first, because its callback uses the source and the
 * lock.
 */
#include "LoginNotification.h"

#include "CoreFoundation/GLibLoopQuit.h"
#include <gio/gio.h>
#include <string>
#include <thread>

namespace
{
const char kLogin[] = "org.freedesktop.login1";
const char kSeatPath[] = "/org/freedesktop/login1/seat/seat0";
const char kSeat[] = "org.freedesktop.login1.Seat";
const char kSession[] = "org.freedesktop.login1.Session";
const char kProperties[] = "org.freedesktop.DBus.Properties";
// A login manager that does not answer in this time is taken as absent.
constexpr int kCallTimeoutMs = 500;

// The login manager over a connection to the system bus; the watch runs on its own thread with
// its own main context, so that it needs nothing of the program's loops.
class SystemBus : public LoginSessionBus
{
public:
    // Takes over the caller's reference to the connection, which the destructor releases.
    explicit SystemBus(GDBusConnection* connection) : fConnection(connection) {}
    ~SystemBus() override
    {
        Unwatch();
        g_object_unref(fConnection);
    }

    bool ActiveSessionUser(uint32_t& uid) override
    {
        GVariant* session = Property(kSeatPath, kSeat, "ActiveSession");
        if (!session)
            return false;
        // Borrowed from session by the "&o" format, so it is valid only until session is released
        // at the end.
        const gchar* path = nullptr;
        if (g_variant_is_of_type(session, G_VARIANT_TYPE("(so)")))
            g_variant_get(session, "(&s&o)", nullptr, &path);
        bool found = false;
        // No active session: the path is "/".
        if (path && g_variant_is_object_path(path) && std::string(path) != "/")
        {
            GVariant* user = Property(path, kSession, "User");
            GVariant* remote = Property(path, kSession, "Remote");
            // A session without a readable User fails, while an unreadable or mistyped Remote
            // counts as local. The uid is written only when true is returned.
            if (user && g_variant_is_of_type(user, G_VARIANT_TYPE("(uo)")) &&
                !(remote && g_variant_is_of_type(remote, G_VARIANT_TYPE_BOOLEAN) &&
                  g_variant_get_boolean(remote)))
            {
                guint32 id = 0;
                g_variant_get(user, "(u&o)", &id, nullptr);
                uid = id;
                found = true;
            }
            if (user)
                g_variant_unref(user);
            if (remote)
                g_variant_unref(remote);
        }
        g_variant_unref(session);
        return found;
    }

    bool Watch(std::function<void()> changed) override
    {
        // A second Watch() would otherwise assign to a thread that is still joinable, which ends
        // the program.
        Unwatch();
        // Set before the thread starts and cleared only after it is joined, so Signal() can read
        // it without a lock.
        fChanged = std::move(changed);
        fContext = g_main_context_new();
        fLoop = g_main_loop_new(fContext, FALSE);
        // Signals are delivered in the context that is the thread's default when subscribing.
        g_main_context_push_thread_default(fContext);
        fSubscription = g_dbus_connection_signal_subscribe(
            fConnection, kLogin, kProperties, "PropertiesChanged", kSeatPath, kSeat, G_DBUS_SIGNAL_FLAGS_NONE,
            &SystemBus::Signal, this, nullptr);
        g_main_context_pop_thread_default(fContext);
        // Started after subscribing: a signal that comes in between waits in the context until the
        // loop runs.
        fThread = std::thread(
            [this]
            {
                g_main_context_push_thread_default(fContext);
                g_main_loop_run(fLoop);
                g_main_context_pop_thread_default(fContext);
            });
        return true;
    }

    void Unwatch() override
    {
        // fLoop marks a running watch, which makes repeated calls harmless: both
        // LoginNotification's and this class's destructor call Unwatch().
        if (!fLoop)
            return;
        g_dbus_connection_signal_unsubscribe(fConnection, fSubscription);
        // A plain g_main_loop_quit() made before the thread has entered g_main_loop_run() would be
        // lost, as run sets the running flag itself, and the join would never return.
        QuitLoopFromItsContext(fLoop);
        // Must not be reached from the changed callback, which runs on this very thread and cannot
        // join itself.
        fThread.join();
        // What was queued for the context before the unsubscription is dropped with it.
        g_main_loop_unref(fLoop);
        g_main_context_unref(fContext);
        fLoop = nullptr;
        fContext = nullptr;
        fChanged = nullptr;
    }

private:
    static void Signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer self)
    {
        // Only a change of the active session matters (the seat announces others too).
        GVariant* changed = nullptr;
        GVariant* invalidated = nullptr;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
            return;
        // The "@" formats return new references, released below; "&s" would only borrow.
        g_variant_get(parameters, "(&s@a{sv}@as)", nullptr, &changed, &invalidated);
        GVariant* session = g_variant_lookup_value(changed, "ActiveSession", nullptr);
        bool active = session != nullptr;
        if (session)
            g_variant_unref(session);
        gsize count = 0;
        // Only the array is newly allocated; the strings belong to invalidated, which must outlive
        // the loop. A property may be announced here by name alone, without its new value.
        const gchar** names = g_variant_get_strv(invalidated, &count);
        for (gsize i = 0; i < count; ++i)
            active = active || std::string(names[i]) == "ActiveSession";
        g_free(names);
        g_variant_unref(changed);
        g_variant_unref(invalidated);
        auto* bus = static_cast<SystemBus*>(self);
        if (active && bus->fChanged)
            bus->fChanged();
    }

    GVariant* Property(const char* path, const char* interface, const char* name)
    {
        // Gives the caller a reference to release, or null on any failure. The call blocks, so the
        // three reads of ActiveSessionUser() can take 3 x 500 = 1500 ms at worst. The flag keeps a
        // mere query from starting the service.
        GVariant* reply = g_dbus_connection_call_sync(
            fConnection, kLogin, path, kProperties, "Get", g_variant_new("(ss)", interface, name),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
        if (!reply)
            return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    GDBusConnection* fConnection;
    std::function<void()> fChanged;
    GMainContext* fContext = nullptr;
    GMainLoop* fLoop = nullptr;
    guint fSubscription = 0;
    std::thread fThread;
};

// Without a system bus: nothing to tell, nothing to watch.
class NoBus : public LoginSessionBus
{
public:
    bool ActiveSessionUser(uint32_t&) override { return false; }
    // False makes LoginNotification::Create() return null, so no notifier exists without a bus.
    bool Watch(std::function<void()>) override { return false; }
    void Unwatch() override {}
};
} // namespace

std::unique_ptr<LoginSessionBus> NewSystemLoginSessionBus()
{
    GError* error = nullptr;
    // A private connection: the program's own use of the shared one is left alone.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    // Tried only when an address was found, so error is still null here, as GLib requires. The
    // message bus flag makes the connection register with the bus and get a name.
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    if (error)
        g_error_free(error);
    if (!connection)
        return std::make_unique<NoBus>();
    // With exit-on-close set, losing the bus would end the whole host process.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return std::make_unique<SystemBus>(connection);
}

std::shared_ptr<LoginSessionBus>& LoginSessionBusOverride()
{
    // Empty until someone assigns through the returned reference; only its creation is
    // thread-safe, not later assignments.
    static std::shared_ptr<LoginSessionBus> bus;
    return bus;
}

// ---- LoginNotification

LoginNotification::LoginNotification(std::shared_ptr<LoginSessionBus> bus) : fBus(std::move(bus)) {}

std::unique_ptr<LoginNotification> LoginNotification::Create(std::shared_ptr<LoginSessionBus> bus,
                                                             Client& client)
{
    if (!bus)
        return nullptr;
    std::unique_ptr<LoginNotification> n(new LoginNotification(std::move(bus)));
    // The zeroed context has no retain callback, so the client is not kept alive and must outlive
    // the notifier.
    CFRunLoopSourceContext context{};
    context.info = &client;
    context.perform = &LoginNotification::Perform;
    // Made before Watch(), whose callback may signal it at once from the bus thread.
    n->fSource = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    if (!n->fSource)
        return nullptr;
    LoginNotification* self = n.get();
    if (!n->fBus->Watch(
            [self]
            {
                // Keeps Attach() from releasing the loop between the test and the wake-up. Several
                // signals before the source is served lead to one Perform().
                std::lock_guard<std::mutex> g(self->fLoopLock);
                CFRunLoopSourceSignal(self->fSource);
                if (self->fLoop)
                    CFRunLoopWakeUp(self->fLoop);
            }))
        return nullptr;
    return n;
}

LoginNotification::~LoginNotification()
{
    // Joins the watch thread, so no callback can touch the source or the lock afterwards.
    if (fBus)
        fBus->Unwatch();
    Attach(nullptr, nullptr);
    if (fSource)
    {
        CFRunLoopSourceInvalidate(fSource);
        CFRelease(fSource);
    }
}

// Moves the source to another loop, or only detaches it when loop is null. The loop is retained,
// but extraMode is not: the string must live as long as the attachment, as a CFSTR constant does.
void LoginNotification::Attach(CFRunLoopRef loop, CFStringRef extraMode)
{
    std::lock_guard<std::mutex> g(fLoopLock);
    if (fLoop)
    {
        // Uses the old loop and old mode, so it has to come before both members are overwritten.
        CFRunLoopRemoveSource(fLoop, fSource, kCFRunLoopCommonModes);
        if (fExtraMode)
            CFRunLoopRemoveSource(fLoop, fSource, fExtraMode);
        CFRelease(fLoop);
    }
    fLoop = loop;
    fExtraMode = extraMode;
    if (fLoop)
    {
        CFRetain(fLoop);
        CFRunLoopAddSource(fLoop, fSource, kCFRunLoopCommonModes);
        if (fExtraMode)
            CFRunLoopAddSource(fLoop, fSource, fExtraMode);
        // A change signalled while no loop was attached is served now.
        CFRunLoopWakeUp(fLoop);
    }
}

// Runs on the thread of the attached loop, not on the bus thread, and without fLoopLock held.
void LoginNotification::Perform(void* info)
{
    static_cast<Client*>(info)->ConsoleUserChanged();
}
