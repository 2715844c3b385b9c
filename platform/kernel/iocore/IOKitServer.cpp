/*
 * Runs one program's requests against the registry and its drivers. IOKitServerSession::handle()
 * reads the request code, finds the handler in a table built at compile time, and returns the
 * reply that the handler wrote. The program names objects by number: a session's handle table maps
 * each number to a retained object, and its lock is let go before a driver's own methods are
 * called. Messages travel the other way, from a driver's port or a matching notification through
 * PortTarget to the session's receiver. Ending a session first shuts that path, then ends its
 * connections and drops its handles.
 */
#include "iocore/IOKitServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <unistd.h>

#include "iocore/IOMachPort.h"
#include "iocore/IOUserClient.h"
#include "iocore/IOUserLimits.h"
#include "libkern/KernelTask.h"
#include "workloop/IOLib.h"

namespace
{
// A new read-only descriptor of the memory behind fd: a block the driver maps read-only must not
// become writable in the program (a read-only descriptor refuses shared writable mappings and
// mprotect to writable). -1 when none can be made; the writable one is never handed out instead.
int ReadOnlyDescriptor(int fd)
{
    // Opening the /proc entry makes a new open file with its own access mode, whereas a duplicate
    // would share the writable mode of fd. The buffer is large enough: 14 characters of prefix, at
    // most 11 for an int and the terminator make 26.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int readOnly = ::open(path, O_RDONLY | O_CLOEXEC);
    if (readOnly < 0)
        return -1;
    // Confirms the mode that the kernel really gave before the descriptor is passed on.
    if ((fcntl(readOnly, F_GETFL) & O_ACCMODE) != O_RDONLY)
    {
        ::close(readOnly);
        return -1;
    }
    return readOnly;
}

// Where messages to a session's ports go; outlives the session (ports may be kept by drivers).
struct PortTarget
{
    std::mutex lock;
    bool alive = true;
    IOKitServerSession::Deliver deliver;
};

// A message to a user port in the user form: a 24-byte header with port names; the body follows.
IOKitMessage UserMessageHeader(uint32_t bits, uint32_t bodySize, uint32_t portName, uint32_t voucher,
                               uint32_t id)
{
    // Six 32-bit words make the 24 bytes: bits, total size, destination port, a zero reply port,
    // voucher and id. A body of 12 bytes therefore announces a size of 36.
    IOKitMessage m;
    IOKitMessageWriter w(m);
    w.u32(bits);
    w.u32(24 + bodySize);
    w.u32(portName);
    w.u32(0);
    w.u32(voucher);
    w.u32(id);
    return m;
}

// Hands the message to the session's receiver; false when the session is gone.
bool DeliverTo(PortTarget& target, uint32_t portName, IOKitMessage&& m)
{
    // The lock stays held during deliver, so that the session's destructor, which takes it to
    // clear the receiver, waits for a delivery in progress and none starts afterwards. A receiver
    // must not send to the same session from within the call, since the mutex is not recursive.
    std::lock_guard<std::mutex> g(target.lock);
    if (!target.alive || !target.deliver)
        return false;
    target.deliver(portName, std::move(m));
    return true;
}

std::mutex& KeepLock()
{
    // Allocated once and never destroyed, so it stays usable for threads that still run while the
    // process exits.
    static auto* m = new std::mutex;
    return *m;
}
// Ports and tasks are never freed: drivers may keep their pointers past the session.
std::deque<ipc_port*>& KeptPorts()
{
    static auto* d = new std::deque<ipc_port*>;
    return *d;
}
std::deque<::task*>& KeptTasks()
{
    static auto* d = new std::deque<::task*>;
    return *d;
}
} // namespace

// What a driver holds as a port: the program's name for it and a shared hold on the target, so
// that sending after the session's end fails cleanly instead of touching freed memory.
struct ipc_port
{
    std::shared_ptr<PortTarget> target;
    uint32_t name;
};

// Converts a driver's message from the kernel form, whose header holds a port pointer, to the user
// form, whose header holds the port's name. The size limits apply to the kernel form; the body is
// what follows that header and is copied unchanged. A port whose session has ended gives the same
// error as a missing port.
mach_msg_return_t mach_msg_send_from_kernel(mach_msg_header_t* msg, mach_msg_size_t size)
{
    if (!msg || !msg->msgh_remote_port)
        return MACH_SEND_INVALID_DEST;
    if (size < sizeof(mach_msg_header_t))
        return MACH_SEND_MSG_TOO_SMALL;
    if (size > kIOMachMessageMaxSize)
        return MACH_SEND_TOO_LARGE;
    ipc_port* port = msg->msgh_remote_port;
    const uint32_t bodySize = size - static_cast<uint32_t>(sizeof(mach_msg_header_t));
    IOKitMessage out = UserMessageHeader(msg->msgh_bits, bodySize, port->name, msg->msgh_voucher_port,
                                         static_cast<uint32_t>(msg->msgh_id));
    const uint8_t* body = reinterpret_cast<const uint8_t*>(msg) + sizeof(mach_msg_header_t);
    out.bytes.insert(out.bytes.end(), body, body + bodySize);
    return DeliverTo(*port->target, port->name, std::move(out)) ? MACH_MSG_SUCCESS : MACH_SEND_INVALID_DEST;
}

mach_msg_return_t mach_msg_send_from_kernel_proper(mach_msg_header_t* msg, mach_msg_size_t size)
{
    return mach_msg_send_from_kernel(msg, size);
}

// ---- the session

namespace
{
enum HandleKind
{
    kEntryHandle,
    kConnectionHandle,
    kNotificationHandle,
};

struct NotificationState;

// One row of a session's handle table. The row owns one retain on the object however high refs
// goes; refs counts the program's references, and the row goes when they run out, except for
// connections, which end by closing.
struct Handle
{
    OSObject* object; // the entry, the connection or the notifier (retained)
    uint32_t refs;
    HandleKind kind;
    NotificationState* notification;
    IOUserClient* client; // a connection's object as its user client, cast once; else null
};
} // namespace

struct IOKitServerSession::Impl
{
    // Guards handles and ports. Calls into a user client are made after it is released, because a
    // notification handler may need it on another thread to add a handle.
    std::mutex lock;
    ::task* owner = nullptr;
    std::shared_ptr<PortTarget> target;
    std::map<uint32_t, Handle> handles;
    std::map<uint32_t, ipc_port*> ports;

    // Handle numbers are unique in the process, so that a handle of one session is never
    // mistaken for one of another. They stay below 0x80000000 (the user side's own objects). Each
    // process starts at a number of its own: a program that still holds handles of a host that
    // ended does not name objects of the host started after it.
    static uint32_t newHandleNumber()
    {
        // The random start lies between 0x1000 and 0x40000FFF, which leaves about a billion
        // numbers or more before the wrap. Zero is not handed out, so callers can use it to mean
        // no handle.
        static std::atomic<uint32_t> next{0x1000 + std::random_device{}() % 0x40000000u};
        uint32_t n = next.fetch_add(1);
        if (n >= 0x80000000u) // after two billion handles: start again
        {
            next.store(0x1000);
            n = next.fetch_add(1);
        }
        return n;
    }

    // The caller holds `lock`.
    uint32_t addHandle(OSObject* o, HandleKind kind, NotificationState* n = nullptr)
    {
        // One handle per entry and kind, with a count, so that users can compare handles.
        if (kind == kEntryHandle)
            for (auto& h : handles)
                if (h.second.object == o && h.second.kind == kEntryHandle)
                {
                    // The program got this number before and now owns one more reference: an entry
                    // returned by two requests needs two releases before its handle goes.
                    h.second.refs++;
                    return h.first;
                }
        o->retain();
        uint32_t id = newHandleNumber();
        handles[id] = {o, 1, kind, n, kind == kConnectionHandle ? OSDynamicCast(IOUserClient, o) : nullptr};
        return id;
    }

    uint32_t addHandleLocking(OSObject* o, HandleKind kind, NotificationState* n = nullptr)
    {
        std::lock_guard<std::mutex> g(lock);
        return addHandle(o, kind, n);
    }

    // The handle's object, retained, when it is of the kind.
    OSObject* copyObject(uint32_t id, HandleKind kind)
    {
        // The retain happens under the lock, since another thread may drop the handle, and with it
        // the object, right after the lookup. The caller has to release the result.
        std::lock_guard<std::mutex> g(lock);
        auto it = handles.find(id);
        if (it == handles.end() || it->second.kind != kind)
            return nullptr;
        it->second.object->retain();
        return it->second.object;
    }

    // The user client of a connection handle, retained; null when the handle is none.
    IOUserClient* copyUserClient(uint32_t id)
    {
        // Uses the cast stored by addHandle, so that a method call on a connection costs one
        // lookup and no class check.
        std::lock_guard<std::mutex> g(lock);
        auto it = handles.find(id);
        if (it == handles.end() || it->second.kind != kConnectionHandle || !it->second.client)
            return nullptr;
        it->second.client->retain();
        return it->second.client;
    }

    // Gives the same port object for the same name throughout the session, so a driver that
    // compares port pointers sees one port. KeepLock is taken inside the session's lock here; code
    // holding KeepLock must therefore not ask for a session lock.
    ipc_port* portNamed(uint32_t name)
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = ports.find(name);
        if (it != ports.end())
            return it->second;
        auto* p = new ipc_port{target, name};
        {
            std::lock_guard<std::mutex> k(KeepLock());
            KeptPorts().push_back(p);
        }
        ports[name] = p;
        return p;
    }
};

namespace
{
// One user notification registration. Never freed while handlers may run: kept like ports.
struct NotificationState
{
    // Weak, because this state is kept for good and a strong reference would keep the session's
    // data alive with it.
    std::weak_ptr<IOKitServerSession::Impl> session;
    uint32_t portName = 0;
    uint32_t handle = 0;
    IONotifier* notifier = nullptr;
    std::mutex lock;
    bool collecting = true; // while registering: arrivals go to `initial`
    std::vector<uint32_t> initial;
};

std::deque<NotificationState*>& KeptNotifications()
{
    static auto* d = new std::deque<NotificationState*>;
    return *d;
}

// Called for an arriving service, during registration or later from another thread. The service
// gets an entry handle, whose reference the program owns, and then goes one of two ways: into
// `initial` while registration is collecting, or out as a message of three words (36 bytes with
// the header). The notification's lock covers the choice and the sending, so an arrival takes
// exactly one way.
bool NotificationHandler(void* target, void*, IOService* service, IONotifier*)
{
    auto* n = static_cast<NotificationState*>(target);
    auto impl = n->session.lock();
    if (!impl)
        return false;
    const uint32_t h = impl->addHandleLocking(service, kEntryHandle);
    std::lock_guard<std::mutex> g(n->lock);
    if (n->collecting)
    {
        n->initial.push_back(h);
        return true;
    }
    // Body: the registration's handle and the arrivals (one).
    IOKitMessage m = UserMessageHeader(0, 12, n->portName, 0, kIOKitNotificationMessageID);
    IOKitMessageWriter w(m);
    w.u32(n->handle);
    w.u32(1);
    w.u32(h);
    DeliverTo(*impl->target, n->portName, std::move(m));
    return true;
}

// Gives empty text for a null object and for one that cannot be serialised; CopyProperty turns
// both into kIOReturnNotFound.
std::string Serialize(const OSObject* o)
{
    OSSerialize* s = OSSerialize::withCapacity(256);
    std::string out;
    if (s && o && o->serialize(s))
        out = s->text();
    OSSafeRelease(s);
    return out;
}

// Parses serialised properties; null for empty or unreadable text.
OSObject* Parse(const std::string& text)
{
    if (text.empty())
        return nullptr;
    return OSUnserializeXML(text.c_str(), text.size());
}

void WriteHandles(IOKitMessageWriter& w, const std::vector<uint32_t>& hs)
{
    w.u32(static_cast<uint32_t>(hs.size()));
    for (uint32_t h : hs)
        w.u32(h);
}
} // namespace

IOKitServerSession::IOKitServerSession(uint32_t userID, int32_t processID, Deliver deliver)
    : fImpl(std::make_shared<Impl>())
{
    // Drivers get this pointer as the owning task and may keep it, so it goes on the kept list and
    // is not freed with the session.
    fImpl->owner = new ::task{userID, processID, false};
    {
        std::lock_guard<std::mutex> k(KeepLock());
        KeptTasks().push_back(fImpl->owner);
    }
    fImpl->target = std::make_shared<PortTarget>();
    fImpl->target->deliver = std::move(deliver);
}

// Ends the session as the program's death. Deliveries are shut off first, so that nothing a driver
// sends while closing reaches the receiver. The handle table is then swapped out under the lock
// and worked through without it, as clientDied() and remove() run driver code. Connections that
// ServiceClose ended are no longer in the table, so each one is refunded once.
IOKitServerSession::~IOKitServerSession()
{
    {
        std::lock_guard<std::mutex> g(fImpl->target->lock);
        fImpl->target->alive = false;
        fImpl->target->deliver = nullptr;
    }
    std::map<uint32_t, Handle> handles;
    {
        std::lock_guard<std::mutex> g(fImpl->lock);
        handles.swap(fImpl->handles);
    }
    // Driver code called below sees the program's task as the current one, just as it does during
    // a request.
    CurrentTaskScope scope(fImpl->owner);
    for (auto& h : handles)
    {
        if (h.second.kind == kConnectionHandle)
        {
            if (auto* uc = OSDynamicCast(IOUserClient, h.second.object))
                uc->clientDied();
            IOUserResourceRefund(fImpl->owner, kIOUserResourceUserClients);
        }
        if (h.second.kind == kNotificationHandle && h.second.notification)
            h.second.notification->notifier->remove();
        h.second.object->release();
    }
}

task_t IOKitServerSession::task() const
{
    return fImpl->owner;
}

// ---- the requests: one handler each, found by request code

namespace
{
// One request being served: the arguments after the request code, and the reply being written.
struct ServerCall
{
    IOKitServerSession::Impl& impl;
    // The same object as impl, in shared form: a notification registration needs it to make its
    // weak reference.
    const std::shared_ptr<IOKitServerSession::Impl>& session;
    IOKitMessageReader& r;
    IOKitMessage& reply;
    IOKitMessageWriter w{reply};

    // Replaces whatever was written (descriptors included) with the error.
    void fail(IOReturn e)
    {
        reply.bytes.clear();
        // The descriptors belong to the reply until it is sent, so dropping them here without
        // closing would leak them in the host.
        for (size_t i = 0; i < reply.fds.size(); ++i)
            if (reply.fds[i] >= 0)
                ::close(reply.takeFD(i));
        reply.fds.clear();
        w.u32(static_cast<uint32_t>(e));
    }

    // The registry entry named by the next argument, retained; null when there is none.
    IORegistryEntry* entryArg()
    {
        uint32_t id = 0;
        if (!r.u32(id))
            return nullptr;
        return OSDynamicCast(IORegistryEntry, impl.copyObject(id, kEntryHandle));
    }

    // The user client of the connection named by the next argument, retained; null when none.
    IOUserClient* connectionArg()
    {
        uint32_t id = 0;
        if (!r.u32(id))
            return nullptr;
        return impl.copyUserClient(id);
    }
};

using RequestHandler = void (*)(ServerCall&);

// The reply is a count followed by that many entry handles. Parse returns one reference, and
// `matching` is the same object under another type, so a single release ends it on either path. No
// iterator means an empty list, not an error.
void GetMatchingServices(ServerCall& c)
{
    std::string text;
    if (!c.r.str(text, kIOKitMaxTextLength))
        return c.fail(kIOReturnBadArgument);
    OSObject* o = Parse(text);
    auto* matching = OSDynamicCast(OSDictionary, o);
    if (!matching)
    {
        OSSafeRelease(o);
        return c.fail(kIOReturnBadArgument);
    }
    OSIterator* it = IOService::getMatchingServices(matching);
    matching->release();
    std::vector<uint32_t> hs;
    {
        std::lock_guard<std::mutex> g(c.impl.lock);
        while (OSObject* s = it ? it->getNextObject() : nullptr)
            hs.push_back(c.impl.addHandle(s, kEntryHandle));
    }
    OSSafeRelease(it);
    c.w.u32(kIOReturnSuccess);
    WriteHandles(c.w, hs);
}

// One more or one fewer user reference on a handle; the last one drops the handle.
void ChangeHandleReferences(ServerCall& c, bool retain)
{
    uint32_t id = 0;
    if (!c.r.u32(id))
        return c.fail(kIOReturnBadArgument);
    // Only noted under the lock and acted on after it: a notification handler takes the same lock
    // to add its handle, so a remove() that waited for a running handler would hang here.
    OSObject* drop = nullptr;
    NotificationState* note = nullptr;
    {
        std::lock_guard<std::mutex> g(c.impl.lock);
        auto it = c.impl.handles.find(id);
        if (it == c.impl.handles.end())
            return c.fail(kIOReturnBadArgument);
        if (retain)
            it->second.refs++;
        else if (--it->second.refs == 0)
        {
            if (it->second.kind == kConnectionHandle)
            {
                // The count had just reached zero; putting it back keeps the connection usable and
                // its charge in place until it is closed.
                it->second.refs = 1; // connections end with IOServiceClose only
                return c.fail(kIOReturnBadArgument);
            }
            drop = it->second.object;
            note = it->second.notification;
            c.impl.handles.erase(it);
        }
    }
    if (note)
        note->notifier->remove();
    OSSafeRelease(drop);
    c.w.u32(kIOReturnSuccess);
}

void ObjectRetain(ServerCall& c)
{
    ChangeHandleReferences(c, true);
}

void ObjectRelease(ServerCall& c)
{
    ChangeHandleReferences(c, false);
}

// The object behind a handle of any kind, retained; null when there is none.
OSObject* CopyAnyHandleObject(IOKitServerSession::Impl& impl, uint32_t id)
{
    OSObject* o = nullptr;
    // A number stands for one handle of one kind, so at most one of the three lookups succeeds.
    for (HandleKind k : {kEntryHandle, kConnectionHandle, kNotificationHandle})
        if ((o = impl.copyObject(id, k)))
            break;
    return o;
}

void GetClassName(ServerCall& c)
{
    uint32_t id = 0;
    if (!c.r.u32(id))
        return c.fail(kIOReturnBadArgument);
    OSObject* o = CopyAnyHandleObject(c.impl, id);
    if (!o)
        return c.fail(kIOReturnBadArgument);
    c.w.u32(kIOReturnSuccess);
    c.w.str(o->getMetaClass()->getClassName());
    o->release();
}

void ConformsTo(ServerCall& c)
{
    uint32_t id = 0;
    std::string cls;
    if (!c.r.u32(id) || !c.r.str(cls, 1024))
        return c.fail(kIOReturnBadArgument);
    OSObject* o = CopyAnyHandleObject(c.impl, id);
    if (!o)
        return c.fail(kIOReturnBadArgument);
    c.w.u32(kIOReturnSuccess);
    c.w.u32(o->metaCast(cls.c_str()) ? 1 : 0);
    o->release();
}

void GetName(ServerCall& c)
{
    IORegistryEntry* e = c.entryArg();
    if (!e)
        return c.fail(kIOReturnBadArgument);
    c.w.u32(kIOReturnSuccess);
    c.w.str(e->getName());
    e->release();
}

void GetLocation(ServerCall& c)
{
    IORegistryEntry* e = c.entryArg();
    if (!e)
        return c.fail(kIOReturnBadArgument);
    if (!e->getLocation())
    {
        e->release();
        return c.fail(kIOReturnNotFound);
    }
    c.w.u32(kIOReturnSuccess);
    c.w.str(e->getLocation());
    e->release();
}

void GetEntryID(ServerCall& c)
{
    IORegistryEntry* e = c.entryArg();
    if (!e)
        return c.fail(kIOReturnBadArgument);
    c.w.u32(kIOReturnSuccess);
    c.w.u64(e->getRegistryEntryID());
    e->release();
}

void CopyProperties(ServerCall& c)
{
    IORegistryEntry* e = c.entryArg();
    if (!e)
        return c.fail(kIOReturnBadArgument);
    c.w.u32(kIOReturnSuccess);
    OSSerialize* s = OSSerialize::withCapacity(1024);
    e->serializeProperties(s);
    c.w.str(s->text());
    s->release();
    e->release();
}

// The arguments come in the order entry, key, options. The entry is retained before the others are
// read, so a malformed rest still has to release it.
void CopyProperty(ServerCall& c)
{
    uint32_t options = 0;
    std::string key;
    IORegistryEntry* e = c.entryArg();
    if (!e || !c.r.str(key, 4096) || !c.r.u32(options))
    {
        OSSafeRelease(e);
        return c.fail(kIOReturnBadArgument);
    }
    OSObject* v = e->copyProperty(key.c_str(), gIOServicePlane, options);
    e->release();
    std::string text = Serialize(v);
    OSSafeRelease(v);
    if (text.empty())
        return c.fail(kIOReturnNotFound);
    c.w.u32(kIOReturnSuccess);
    c.w.str(text);
}

// Handles for the entries of a list that the caller made for this request (released here).
void ReplyWithEntries(ServerCall& c, OSArray* a)
{
    // A null list gives a successful reply with a count of zero. The handles retain the entries,
    // so the list can go before the reply is written.
    std::vector<uint32_t> hs;
    {
        std::lock_guard<std::mutex> g(c.impl.lock);
        for (unsigned int i = 0; a && i < a->getCount(); ++i)
            hs.push_back(c.impl.addHandle(a->getObject(i), kEntryHandle));
    }
    OSSafeRelease(a);
    c.w.u32(kIOReturnSuccess);
    WriteHandles(c.w, hs);
}

void GetChildren(ServerCall& c)
{
    IORegistryEntry* e = c.entryArg();
    if (!e)
        return c.fail(kIOReturnBadArgument);
    OSArray* a = e->copyChildren();
    e->release();
    ReplyWithEntries(c, a);
}

void GetParents(ServerCall& c)
{
    IORegistryEntry* e = c.entryArg();
    if (!e)
        return c.fail(kIOReturnBadArgument);
    OSArray* a = e->copyParents();
    e->release();
    ReplyWithEntries(c, a);
}

void GetRootEntry(ServerCall& c)
{
    c.w.u32(kIOReturnSuccess);
    c.w.u32(c.impl.addHandleLocking(IORegistryEntry::getRegistryRoot(), kEntryHandle));
}

// Opens a connection and charges it to the program's task before the driver is asked. A failed
// charge leaves ret at kIOReturnNoResources, and an inactive service is turned down without a
// charge. If the driver fails, or succeeds without giving a client, the charge is returned here;
// otherwise ServiceClose or the session's destructor returns it. Empty property text means no
// properties, while other text must parse to a dictionary.
void ServiceOpen(ServerCall& c)
{
    uint32_t type = 0;
    std::string props;
    IORegistryEntry* e = c.entryArg();
    if (!e || !c.r.u32(type) || !c.r.str(props, kIOKitMaxTextLength))
    {
        OSSafeRelease(e);
        return c.fail(kIOReturnBadArgument);
    }
    auto* service = OSDynamicCast(IOService, e);
    OSObject* po = Parse(props);
    auto* dict = OSDynamicCast(OSDictionary, po);
    if (!service || (!props.empty() && !dict))
    {
        e->release();
        OSSafeRelease(po);
        return c.fail(kIOReturnBadArgument);
    }
    IOUserClient* client = nullptr;
    IOReturn ret = kIOReturnNoResources; // at the limit of user clients
    bool charged = false;
    if (service->isInactive())
        ret = kIOReturnNotAttached;
    else if ((charged = IOUserResourceCharge(c.impl.owner, kIOUserResourceUserClients)))
        ret = service->newUserClient(c.impl.owner, c.impl.owner, type, dict, &client);
    e->release();
    OSSafeRelease(po);
    if (ret != kIOReturnSuccess || !client)
    {
        if (charged)
            IOUserResourceRefund(c.impl.owner, kIOUserResourceUserClients);
        OSSafeRelease(client);
        return c.fail(ret != kIOReturnSuccess ? ret : kIOReturnError);
    }
    const uint32_t h = c.impl.addHandleLocking(client, kConnectionHandle);
    client->release(); // the handle holds it
    c.w.u32(kIOReturnSuccess);
    c.w.u32(h);
}

// Taking the handle out under the lock decides who closes: of two simultaneous requests one finds
// the handle and the other fails, so clientClose() and the refund happen once. A method call still
// running on the connection has its own reference from copyUserClient.
void ServiceClose(ServerCall& c)
{
    uint32_t id = 0;
    if (!c.r.u32(id))
        return c.fail(kIOReturnBadArgument);
    OSObject* o = nullptr;
    {
        std::lock_guard<std::mutex> g(c.impl.lock);
        auto it = c.impl.handles.find(id);
        if (it == c.impl.handles.end() || it->second.kind != kConnectionHandle)
            return c.fail(kIOReturnBadArgument);
        o = it->second.object;
        c.impl.handles.erase(it);
    }
    if (auto* uc = OSDynamicCast(IOUserClient, o))
        uc->clientClose();
    o->release();
    IOUserResourceRefund(c.impl.owner, kIOUserResourceUserClients);
    c.w.u32(kIOReturnSuccess);
}

// Reads connection, selector, scalar input count and values, structure input, then the two output
// limits. The input count is checked before the loop because scalarsIn has a fixed size, and the
// output limits before structOut is allocated from them.
void CallMethod(ServerCall& c)
{
    uint32_t id = 0, selector = 0, nIn = 0, nOut = 0, outCapacity = 0;
    std::vector<uint8_t> structIn;
    uint64_t scalarsIn[kIOUserClientMaxScalarCount] = {};
    if (!c.r.u32(id) || !c.r.u32(selector) || !c.r.u32(nIn) || nIn > kIOUserClientMaxScalarCount)
        return c.fail(kIOReturnBadArgument);
    for (uint32_t i = 0; i < nIn; ++i)
        c.r.u64(scalarsIn[i]);
    if (!c.r.bytes(structIn, kIOUserClientMaxStructureSize) || !c.r.u32(nOut) || !c.r.u32(outCapacity) ||
        nOut > kIOUserClientMaxScalarCount || outCapacity > kIOUserClientMaxStructureSize)
        return c.fail(kIOReturnBadArgument);
    auto* uc = c.impl.copyUserClient(id);
    if (!uc)
        return c.fail(kIOReturnBadArgument);
    // Both output buffers start as zeros, so whatever the driver leaves unwritten reaches the
    // program as zeros and not as old host memory.
    uint64_t scalarsOut[kIOUserClientMaxScalarCount] = {};
    std::vector<uint8_t> structOut(outCapacity);
    IOExternalMethodArguments args{};
    args.version = 2;
    args.selector = selector;
    args.scalarInput = scalarsIn;
    args.scalarInputCount = nIn;
    args.structureInput = structIn.empty() ? nullptr : structIn.data();
    args.structureInputSize = static_cast<uint32_t>(structIn.size());
    args.scalarOutput = scalarsOut;
    args.scalarOutputCount = nOut;
    args.structureOutput = structOut.empty() ? nullptr : structOut.data();
    args.structureOutputSize = outCapacity;
    IOReturn ret = uc->isInactive() ? kIOReturnNotAttached : uc->externalMethod(selector, &args);
    uc->release();
    // The driver may change both counts; the smaller value keeps the copy within the buffers. With
    // room for 2 scalars and a driver that reports 5, 2 are sent. Outputs go out even when ret is
    // an error.
    uint32_t outCount = std::min<uint32_t>(args.scalarOutputCount, nOut);
    uint32_t outSize = std::min<uint32_t>(args.structureOutputSize, outCapacity);
    c.w.u32(static_cast<uint32_t>(ret));
    c.w.u32(outCount);
    for (uint32_t i = 0; i < outCount; ++i)
        c.w.u64(scalarsOut[i]);
    c.w.bytes(structOut.data(), outSize);
}

void MapMemory(ServerCall& c)
{
    uint32_t id = 0, type = 0;
    if (!c.r.u32(id) || !c.r.u32(type))
        return c.fail(kIOReturnBadArgument);
    auto* uc = c.impl.copyUserClient(id);
    if (!uc)
        return c.fail(kIOReturnBadArgument);
    IOOptionBits options = 0;
    IOMemoryDescriptor* md = nullptr;
    IOReturn ret = uc->clientMemoryForType(type, &options, &md);
    uc->release();
    if (ret != kIOReturnSuccess || !md)
    {
        OSSafeRelease(md);
        return c.fail(ret != kIOReturnSuccess ? ret : kIOReturnError);
    }
    IOByteCount offset = 0;
    std::string why;
    // Memory the program may only read is sealed against writes first: a read-only descriptor
    // alone can be opened anew for writing through /proc.
    const bool readOnly = options & kIOMapReadOnly;
    int fd = readOnly ? md->sealSharedMemoryReadOnly(&offset, &why) : md->getSharedMemoryFD(&offset);
    IOByteCount length = md->getLength();
    md->release();
    if (fd < 0 && readOnly)
        IOLog("IOKitServer: memory type %u of a connection of process %d is not handed out: it must be "
              "read-only and %s\n",
              type, c.impl.owner ? c.impl.owner->fProcessID : 0, why.c_str());
    if (fd < 0)
        return c.fail(kIOReturnVMError); // memory that cannot be shared with the program
    // The reply needs a descriptor of its own, since it closes or sends what it holds. Writable
    // memory gets a plain duplicate; read-only memory gets a fresh read-only open, as a duplicate
    // would keep the original's access mode.
    int copy = readOnly ? ReadOnlyDescriptor(fd) : fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return c.fail((options & kIOMapReadOnly) ? kIOReturnVMError : kIOReturnNoResources);
    c.reply.fds.push_back(copy);
    c.w.u32(kIOReturnSuccess);
    c.w.u32(options);
    c.w.u64(length);
    c.w.u64(offset);
}

// Port 0 passes a null port to the driver. The reference value is handed through untouched, and
// the reply is the driver's own result.
void SetNotificationPort(ServerCall& c)
{
    uint32_t id = 0, type = 0, port = 0;
    uint64_t ref = 0;
    if (!c.r.u32(id) || !c.r.u32(type) || !c.r.u32(port) || !c.r.u64(ref))
        return c.fail(kIOReturnBadArgument);
    auto* uc = c.impl.copyUserClient(id);
    if (!uc)
        return c.fail(kIOReturnBadArgument);
    ipc_port* p = port ? c.impl.portNamed(port) : nullptr;
    IOReturn ret = uc->registerNotificationPort(p, type, static_cast<io_user_reference_t>(ref));
    uc->release();
    c.w.u32(static_cast<uint32_t>(ret));
}

// Properties from the program set on the object behind a handle of the kind.
void SetProperties(ServerCall& c, HandleKind kind)
{
    uint32_t id = 0;
    std::string text;
    if (!c.r.u32(id) || !c.r.str(text, kIOKitMaxTextLength))
        return c.fail(kIOReturnBadArgument);
    auto* e = OSDynamicCast(IORegistryEntry, c.impl.copyObject(id, kind));
    if (!e)
        return c.fail(kIOReturnBadArgument);
    OSObject* props = Parse(text);
    if (!props)
    {
        e->release();
        return c.fail(kIOReturnBadArgument);
    }
    IOReturn ret = e->setProperties(props);
    props->release();
    e->release();
    c.w.u32(static_cast<uint32_t>(ret));
}

void ConnectSetProperties(ServerCall& c)
{
    SetProperties(c, kConnectionHandle);
}

void EntrySetProperties(ServerCall& c)
{
    SetProperties(c, kEntryHandle);
}

// Registers for service arrivals. The reply holds the registration's handle and the services found
// while registering; later ones come as messages to the port. The state must be complete, handle
// number included, before addMatchingNotification, because the handler can run inside that call.
void AddMatchingNotification(ServerCall& c)
{
    std::string type, text;
    uint32_t port = 0;
    if (!c.r.str(type, 256) || !c.r.str(text, kIOKitMaxTextLength) || !c.r.u32(port) || port == 0)
        return c.fail(kIOReturnBadArgument);
    // Finds existing symbols only, so an unknown notification type is refused without adding its
    // name to the symbol table.
    const OSSymbol* sym = OSSymbol::existingSymbolForCString(type.c_str());
    OSObject* o = Parse(text);
    auto* matching = OSDynamicCast(OSDictionary, o);
    if (!sym || !matching)
    {
        OSSafeRelease(o);
        return c.fail(kIOReturnBadArgument);
    }
    auto* n = new NotificationState;
    {
        std::lock_guard<std::mutex> k(KeepLock());
        KeptNotifications().push_back(n);
    }
    n->session = c.session;
    n->portName = port;
    // The handle is made first so that messages can name it.
    OSObject* placeholder = OSObject::metaClass->alloc();
    // The table needs an object to retain, and the notifier does not exist yet; the handle reaches
    // it through the state `n` instead.
    placeholder->init();
    n->handle = c.impl.addHandleLocking(placeholder, kNotificationHandle, n);
    placeholder->release();
    n->notifier = IOService::addMatchingNotification(sym, matching, NotificationHandler, n);
    matching->release();
    if (!n->notifier)
    {
        std::lock_guard<std::mutex> g(c.impl.lock);
        auto it = c.impl.handles.find(n->handle);
        if (it != c.impl.handles.end())
        {
            it->second.object->release();
            c.impl.handles.erase(it);
        }
        return c.fail(kIOReturnUnsupported);
    }
    std::vector<uint32_t> initial;
    {
        // Under the lock that the handler holds for its choice, so an arrival is either in this
        // list or sent as a message, not lost and not reported twice.
        std::lock_guard<std::mutex> g(n->lock);
        n->collecting = false;
        initial.swap(n->initial);
    }
    c.w.u32(kIOReturnSuccess);
    c.w.u32(n->handle);
    WriteHandles(c.w, initial);
}

void GetConnectionService(ServerCall& c)
{
    IOUserClient* uc = c.connectionArg();
    if (!uc)
        return c.fail(kIOReturnBadArgument);
    IOService* provider = uc->getProvider();
    // The handle is added while the user client is still retained, because getProvider() gives a
    // pointer that this function does not own.
    const uint32_t h = provider ? c.impl.addHandleLocking(provider, kEntryHandle) : 0;
    uc->release();
    if (!h)
        return c.fail(kIOReturnNotAttached);
    c.w.u32(kIOReturnSuccess);
    c.w.u32(h);
}

struct RequestEntry
{
    IOKitRequestCode code;
    RequestHandler handler;
};

constexpr RequestEntry kRequests[] = {
    {kIOKitReqGetMatchingServices, GetMatchingServices},
    {kIOKitReqObjectRetain, ObjectRetain},
    {kIOKitReqObjectRelease, ObjectRelease},
    {kIOKitReqGetClassName, GetClassName},
    {kIOKitReqConformsTo, ConformsTo},
    {kIOKitReqGetName, GetName},
    {kIOKitReqGetLocation, GetLocation},
    {kIOKitReqCopyProperty, CopyProperty},
    {kIOKitReqCopyProperties, CopyProperties},
    {kIOKitReqGetChildren, GetChildren},
    {kIOKitReqGetParents, GetParents},
    {kIOKitReqGetRootEntry, GetRootEntry},
    {kIOKitReqGetEntryID, GetEntryID},
    {kIOKitReqServiceOpen, ServiceOpen},
    {kIOKitReqServiceClose, ServiceClose},
    {kIOKitReqCallMethod, CallMethod},
    {kIOKitReqMapMemory, MapMemory},
    {kIOKitReqSetNotificationPort, SetNotificationPort},
    {kIOKitReqConnectSetProperties, ConnectSetProperties},
    {kIOKitReqEntrySetProperties, EntrySetProperties},
    {kIOKitReqAddMatchingNotification, AddMatchingNotification},
    {kIOKitReqGetConnectionService, GetConnectionService},
};

// The handlers by request code; a code without one is unsupported.
constexpr uint32_t kRequestCodeLimit = kIOKitReqGetConnectionService + 1;
// Indexed directly by request code, with null where kRequests has no entry. The size comes from
// the last code, so a request code added after it must also raise kRequestCodeLimit, or handle()
// reports it as unsupported.
constexpr std::array<RequestHandler, kRequestCodeLimit> kHandlers = []
{
    std::array<RequestHandler, kRequestCodeLimit> table{};
    for (const RequestEntry& e : kRequests)
        table[e.code] = e.handler;
    return table;
}();
// Stops the build when a code between the first and the last request has no handler, so a
// forgotten kRequests entry shows up before the host runs.
static_assert(
    []
    {
        for (uint32_t code = kIOKitReqGetMatchingServices; code < kRequestCodeLimit; ++code)
            if (!kHandlers[code])
                return false;
        return true;
    }(),
    "one handler for every request code");
} // namespace

// Serves one request from start to end on the calling thread. The reader, the reply and the
// ServerCall live on its stack, so requests running at once share just the session's locked
// tables. The task scope lasts until the handler returns, and driver code asking for the current
// task gets the program's.
IOKitMessage IOKitServerSession::handle(const IOKitMessage& request)
{
    IOKitMessageReader r(request);
    IOKitMessage reply;
    uint32_t code = 0;
    if (!r.u32(code))
    {
        IOKitMessageWriter(reply).u32(static_cast<uint32_t>(kIOReturnBadArgument));
        return reply;
    }
    // Room for a usual answer (a code, a handle or a few numbers) at once, instead of growing it
    // word by word.
    reply.bytes.reserve(64);
    CurrentTaskScope scope(fImpl->owner);
    ServerCall call{*fImpl, fImpl, r, reply};
    // The bound is checked before indexing, as the code comes straight from the program.
    const RequestHandler handler = code < kHandlers.size() ? kHandlers[code] : nullptr;
    if (handler)
        handler(call);
    else
        call.fail(kIOReturnUnsupported);
    return reply;
}
