/*
 * Carries out a program's IOKit calls by turning them into request messages for a driver host, or
 * for a kernel linked into the program, and turning the replies back into handles, CF values and
 * memory mappings. Iterators are kept in this process; services and connections are handles of the
 * kernel side. The state lives in one Globals object with separate locks for the transport, the
 * ports, the iterators, the mappings and the lost handler. Messages come in by port name, wait in
 * that port's queue and are dispatched on its run loop, where matching notifications first fill
 * their iterator and then call back. When the host goes, terminations are queued first; once the
 * lost transport is dropped, the next request connects again and renews the registrations.
 */
#include "IOKit/IOKitLib.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "IOKitWire/IOKitSocket.h"
#include "IOKit/IOKitTransport.h"
#include "IOKitWire/IOKitMessage.h"
#include "IOKitWire/IOKitPropertyText.h"

namespace
{
// Marks the ids of iterators, which exist in this process and not at the host: the first one is
// 0x80000000 | 1 = 0x80000001. The object calls route by this bit, so the code relies on handles
// from the host having it clear.
const uint32_t kIteratorFlag = 0x80000000u;
// The masks in IOConnectMapMemory64 need this to be a power of two, and mmap needs file offsets
// that are multiples of the system's page size.
const size_t kPageSize = 4096;

// Who takes the messages sent to a port name. The table does not own info: IOKitPortDestroy just
// forgets it, while IONotificationPortDestroy deletes the heap-held pointer to the port's state
// that it had stored there.
struct PortEntry
{
    IOKitPortReceiver receiver;
    void* info;
};

// An iterator of either kind. A plain one (notification 0) keeps its handles so that it can be
// reset and walked again; one that belongs to a matching registration hands each handle over, and
// arrivals are appended to it later.
struct IteratorState
{
    std::vector<uint32_t> handles; // one reference held for each
    // Index of the next handle to give out. It goes back to 0 after each handover of a
    // registration's iterator, because the handles given out are erased from the front.
    size_t pos = 0;
    uint32_t notification = 0; // kernel handle of the registration, 0 for plain iterators
    // Not owned. Destroying the port sets it to null under iterLock, so code that reads it under
    // that lock never sees a freed port.
    IONotificationPortRef port = nullptr;
    IOServiceMatchingCallback callback = nullptr;
    void* refCon = nullptr;
    // What the registration asked for, to ask a later driver host the same.
    std::string notificationType;
    // The property text, which is also the key into Globals::heard. An arrival registration and a
    // terminated registration are paired by this text alone, so they must be given matching
    // dictionaries that produce the same text.
    std::string matching;
};

// One mapping made by IOConnectMapMemory64. The caller's address can lie inside the first page
// while munmap needs the start and the whole length, so both forms are kept.
struct MappedBlock
{
    uint32_t connect;
    uint32_t type;
    uint64_t address; // what the caller got
    void* base;       // the whole mapping
    size_t length;
};

// Process-wide state of the user side. Never destroyed: kernel threads may still deliver
// messages while the program exits.
struct Globals
{
    std::mutex transportLock;
    std::shared_ptr<IOKitTransport> transport;
    IOKitTransportMaker inProcessMaker = nullptr;
    std::string reported; // the last reason given for having no transport
    bool renew = false;   // a lost transport was dropped: the next one gets the registrations again
    std::mutex lostLock;  // over the two below; never held while the transport lock is taken
    IOKitTransportLostHandler lostHandler = nullptr;
    void* lostInfo = nullptr;
    std::mutex portLock;
    std::map<uint32_t, PortEntry> ports;
    // Names count up rather than being taken again when a port goes, so a late message to an old
    // name finds no entry and is dropped.
    uint32_t nextPort = 0x1103;
    std::mutex iterLock;
    std::map<uint32_t, IteratorState> iterators;
    // From a registration's kernel handle to its iterator id, since notification messages name the
    // registration. It changes together with IteratorState::notification, under iterLock.
    std::map<uint32_t, uint32_t> iteratorOfNotification;
    uint32_t nextIterator = 1;
    // The services the program heard of through its matching notifications, per matching text, and
    // not yet heard to terminate: the ones whose terminated notifications come when the host goes.
    std::map<std::string, std::set<uint32_t>> heard;
    std::mutex mapLock;
    std::vector<MappedBlock> mappings;
};

// The local static is built on the first call, once even with several threads, so code that runs
// during static initialisation can use the state too.
Globals& G()
{
    static auto* g = new Globals;
    return *g;
}

// ---- transport

// Says once why the driver host cannot be reached (again only when the reason changes), with
// how to start it. The caller holds transportLock.
void ReportNoHost(const std::string& path, const std::string& why)
{
    std::string text = path.empty() ? "IOKit: cannot reach the driver host: " + why
                                    : "IOKit: cannot reach the driver host at " + path + ": " + why;
    text += ". Start it with 'make run' (or build/bin/orvo-driverhost) and try again.";
    // Each request tries to connect again while there is no host, so without this comparison each
    // one would print the same line. Transport() clears the text once it has a transport, so the
    // same reason is printed again after a later loss.
    if (text == G().reported)
        return;
    G().reported = text;
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The transport in use, made on first use: the driver host when one of this user answers on its
// socket, else a kernel in this program when the program has one linked in. Null when neither
// (reported on stderr).
void RenewNotifications();

// Gives the caller its own shared reference, so a transport that another thread drops or replaces
// stays alive until the call made through it has returned.
std::shared_ptr<IOKitTransport> Transport()
{
    std::shared_ptr<IOKitTransport> made;
    {
        // Held while connecting, so threads that make their first requests together end up with
        // one transport: the later ones wait and find it made.
        std::lock_guard<std::mutex> g(G().transportLock);
        if (G().transport)
            return G().transport;
        std::string why;
        const std::string path = IOKitDriverHostSocketPath(false, &why);
        if (!path.empty())
            G().transport = IOKitCreateSocketTransport(path, &why);
        else if (why.empty())
            why = "no runtime folder for its socket";
        if (!G().transport && G().inProcessMaker)
            G().transport = G().inProcessMaker();
        if (!G().transport)
        {
            ReportNoHost(path, why);
            return nullptr;
        }
        G().reported.clear();
        made = G().transport;
        if (!G().renew)
            return made;
        // Cleared before the renewal runs: the renewal's own requests come back through this
        // function and would otherwise start another renewal.
        G().renew = false;
    }
    // Outside the lock: the renewal sends requests of its own.
    RenewNotifications();
    return made;
}

// One request and its reply: `w` writes the arguments after the request code; send() returns the
// reply's result code (or why there is none) and leaves `r` reading what follows that code.
struct Request
{
    // Declared before the writer, which is bound to it when the members are built in order. The
    // writer refers to this very object, so a Request is used where it was made and not copied.
    IOKitMessage msg;
    IOKitMessageWriter w{msg};
    IOKitMessage reply;
    // Reads nothing until send() has a reply, so a caller that looks for results after a failed
    // send finds none. IOConnectCallMethod relies on this.
    IOKitMessageReader r{nullptr, 0};
    explicit Request(uint32_t code) { w.u32(code); }
    Request(uint32_t code, uint32_t handle) : Request(code) { w.u32(handle); }
    IOReturn send();
};

// Answers kIOReturnNotResponding when there is no transport or the call did not go through,
// kIOReturnIPCError when the reply is too short to hold a code, and otherwise the kernel's own
// code. The results that follow are read from r while this Request still exists.
IOReturn Request::send()
{
    std::shared_ptr<IOKitTransport> t = Transport();
    if (!t || !t->call(msg, reply))
        return kIOReturnNotResponding;
    r = IOKitMessageReader(reply);
    uint32_t code = 0;
    if (!r.u32(code))
        return kIOReturnIPCError;
    return static_cast<IOReturn>(code);
}

IOReturn Simple(uint32_t code, uint32_t handle)
{
    Request req(code, handle);
    return req.send();
}

// Reads a count and then that many handles: the words 2, 7, 9 give {7, 9}. The count is checked
// before the resize, so a bad one cannot ask for a huge allocation. On false, out may be partly
// filled and must not be used.
bool ReadHandles(IOKitMessageReader& r, std::vector<uint32_t>& out)
{
    uint32_t n = 0;
    if (!r.u32(n) || n > kIOKitMaxHandles)
        return false;
    out.resize(n);
    for (uint32_t& h : out)
        if (!r.u32(h))
            return false;
    return true;
}

// ---- CF values and property text

CFTypeRef NodeToCF(const IOKitPropertyNode& n)
{
    // Builds the CF value of a node, calling itself for nested ones. A non-null result carries one
    // reference that the caller must release; null means that the node has no CF value, such as a
    // string whose bytes are not valid UTF-8.
    switch (n.kind)
    {
    case IOKitPropertyNode::kDictionary:
    {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        for (const auto& e : n.entries)
        {
            CFStringRef k =
                CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(e.first.data()),
                                        static_cast<CFIndex>(e.first.size()), kCFStringEncodingUTF8, false);
            CFTypeRef v = NodeToCF(e.second);
            // An entry whose key or value could not be made is left out and the rest of the
            // dictionary is kept. The dictionary takes its own references, so those made here are
            // released whether or not the entry went in.
            if (k && v)
                CFDictionarySetValue(d, k, v);
            if (k)
                CFRelease(k);
            if (v)
                CFRelease(v);
        }
        return d;
    }
    // Sets become CF arrays as well. A set that is read and then written back therefore goes out
    // as an array, since CFToNode has no case for sets.
    case IOKitPropertyNode::kArray:
    case IOKitPropertyNode::kSet:
    {
        CFMutableArrayRef a = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        for (const auto& item : n.items)
        {
            CFTypeRef v = NodeToCF(item);
            if (v)
            {
                CFArrayAppendValue(a, v);
                CFRelease(v);
            }
        }
        return a;
    }
    case IOKitPropertyNode::kString:
        return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(n.bytes.data()),
                                       static_cast<CFIndex>(n.bytes.size()), kCFStringEncodingUTF8, false);
    case IOKitPropertyNode::kNumber:
    {
        // Picks the smallest signed CF type that holds the node's width and keeps the bit pattern:
        // an 8-bit 0xFF becomes an SInt8 of -1. A reader who wants the unsigned value has to mask
        // it.
        if (n.numberBits <= 8)
        {
            SInt8 v = static_cast<SInt8>(n.number);
            return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt8Type, &v);
        }
        if (n.numberBits <= 16)
        {
            SInt16 v = static_cast<SInt16>(n.number);
            return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt16Type, &v);
        }
        if (n.numberBits <= 32)
        {
            SInt32 v = static_cast<SInt32>(n.number);
            return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &v);
        }
        SInt64 v = static_cast<SInt64>(n.number);
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &v);
    }
    case IOKitPropertyNode::kData:
        return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(n.bytes.data()),
                            static_cast<CFIndex>(n.bytes.size()));
    case IOKitPropertyNode::kBoolean:
        // The two booleans are shared constants; the retain lets callers release this result like
        // the others.
        return CFRetain(n.boolean ? kCFBooleanTrue : kCFBooleanFalse);
    }
    return nullptr;
}

bool StringOf(CFStringRef s, std::string& out)
{
    // The maximum size leaves out the terminating zero, hence the extra byte: a string of length 0
    // gets a buffer of 1 byte. The buffer covers the worst case for UTF-8, not the actual length.
    CFIndex len = CFStringGetLength(s);
    CFIndex max = CFStringGetMaximumSizeForEncoding(len, kCFStringEncodingUTF8) + 1;
    std::vector<char> buf(static_cast<size_t>(max));
    if (!CFStringGetCString(s, buf.data(), max, kCFStringEncodingUTF8))
        return false;
    out = buf.data();
    return true;
}

// CF values that the kernel has a type for; false for anything else (floats, dates, ...).
bool CFToNode(CFTypeRef v, IOKitPropertyNode& n, int depth)
{
    // The outermost value has depth 0, so 65 nested levels pass and the 66th is refused. This
    // bounds the recursion, also for a container that holds itself.
    if (!v || depth > 64)
        return false;
    CFTypeID t = CFGetTypeID(v);
    if (t == CFDictionaryGetTypeID())
    {
        n.kind = IOKitPropertyNode::kDictionary;
        auto d = static_cast<CFDictionaryRef>(v);
        CFIndex count = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        if (count)
            CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (CFIndex i = 0; i < count; ++i)
        {
            // A key that is not a string, or a value without a kernel type, fails the whole
            // conversion rather than being skipped, so a caller never sends part of what it was
            // given. The half-filled node is then of no use.
            if (CFGetTypeID(keys[i]) != CFStringGetTypeID())
                return false;
            std::string k;
            IOKitPropertyNode child;
            if (!StringOf(static_cast<CFStringRef>(keys[i]), k) || !CFToNode(values[i], child, depth + 1))
                return false;
            n.entries.emplace_back(std::move(k), std::move(child));
        }
        return true;
    }
    if (t == CFArrayGetTypeID())
    {
        n.kind = IOKitPropertyNode::kArray;
        auto a = static_cast<CFArrayRef>(v);
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
        {
            IOKitPropertyNode child;
            if (!CFToNode(CFArrayGetValueAtIndex(a, i), child, depth + 1))
                return false;
            n.items.push_back(std::move(child));
        }
        return true;
    }
    if (t == CFStringGetTypeID())
    {
        n.kind = IOKitPropertyNode::kString;
        return StringOf(static_cast<CFStringRef>(v), n.bytes);
    }
    if (t == CFDataGetTypeID())
    {
        n.kind = IOKitPropertyNode::kData;
        auto d = static_cast<CFDataRef>(v);
        const UInt8* p = CFDataGetBytePtr(d);
        // The byte pointer may be null when the data is empty; another valid pointer takes its
        // place so that assign gets a real one together with its length of 0.
        n.bytes.assign(reinterpret_cast<const char*>(p ? p : reinterpret_cast<const UInt8*>("")),
                       static_cast<size_t>(CFDataGetLength(d)));
        return true;
    }
    if (t == CFBooleanGetTypeID())
    {
        n.kind = IOKitPropertyNode::kBoolean;
        n.boolean = CFBooleanGetValue(static_cast<CFBooleanRef>(v));
        return true;
    }
    if (t == CFNumberGetTypeID())
    {
        auto num = static_cast<CFNumberRef>(v);
        if (CFNumberIsFloatType(num))
            return false; // the kernel has no floating-point numbers
        n.kind = IOKitPropertyNode::kNumber;
        SInt64 value = 0;
        // Read at full width whatever the stored type, which extends the sign of a negative value
        // to 64 bits; the mask below cuts it back to the width found here.
        CFNumberGetValue(num, kCFNumberSInt64Type, &value);
        switch (CFNumberGetType(num))
        {
        case kCFNumberSInt8Type:
        case kCFNumberCharType:
            n.numberBits = 8;
            break;
        case kCFNumberSInt16Type:
        case kCFNumberShortType:
            n.numberBits = 16;
            break;
        case kCFNumberSInt32Type:
        case kCFNumberIntType:
            n.numberBits = 32;
            break;
        default:
            n.numberBits = 64;
            break;
        }
        n.number = static_cast<uint64_t>(value);
        // An SInt8 of -1 was read as 64 one bits and becomes 0xFF with (1 << 8) - 1, which
        // NodeToCF turns back into -1. A width of 64 is left alone, because a shift by 64 is
        // undefined.
        if (n.numberBits < 64)
            n.number &= (1ULL << n.numberBits) - 1;
        return true;
    }
    return false;
}

// False when any nested value has no kernel type, and also when the text comes out empty. The
// value is just read; its reference stays with the caller.
bool CFToText(CFTypeRef v, std::string& text)
{
    IOKitPropertyNode n;
    if (!CFToNode(v, n, 0))
        return false;
    text = IOKitPropertyNodeToText(n);
    return !text.empty();
}

// The result is the caller's to release. Null means that the text did not parse or that its
// outermost node has no CF value.
CFTypeRef TextToCF(const std::string& text)
{
    IOKitPropertyNode n;
    if (!IOKitPropertyNodeFromText(text, n))
        return nullptr;
    return NodeToCF(n);
}

// ---- user ports

// ---- iterators and notification ports

io_iterator_t MakeIterator(std::vector<uint32_t>&& handles)
{
    // Takes over the references that came with the handles: they are not retained again here, and
    // IOObjectRelease gives them back when the iterator goes.
    std::lock_guard<std::mutex> g(G().iterLock);
    uint32_t id = kIteratorFlag | G().nextIterator++;
    G().iterators[id].handles = std::move(handles);
    return id;
}

// Sends one request per handle and ignores failures, since nobody could act on them. Its callers
// let go of iterLock first, as each release is a round trip to the kernel side.
void ReleaseHandles(const std::vector<uint32_t>& hs)
{
    for (uint32_t h : hs)
        Simple(kIOKitReqObjectRelease, h);
}

} // namespace

// What the program holds for a notification port. The state is shared with the run-loop source,
// the port table and running deliveries, so it can outlive this object.
struct IONotificationPort
{
    struct State
    {
        // Guards the fields below. Callbacks of the program run without it, because they may call
        // functions on the same port.
        std::mutex lock;
        struct Queued
        {
            std::vector<uint8_t> bytes;
            // Made here when the driver host went: the body names the iterator itself (the
            // registration's host is gone), and nothing it carries is released.
            bool hostGone = false;
        };
        std::deque<Queued> queue;
        // One entry for each time the source is scheduled on a loop. A loop that has it in two
        // modes is listed twice, so cancelling one mode still leaves the loop known.
        std::multiset<CFRunLoopRef> loops;
        CFRunLoopSourceRef source = nullptr;
        IONotificationPortMessageCallback messageCallback = nullptr;
        void* messageRefCon = nullptr;
        IONotificationPort* owner = nullptr;
        // Deliveries under way on run-loop threads: the port's destruction waits for them, so a
        // callback never runs on what its owner freed after destroying the port.
        int delivering = 0;
        // Makes PortPerform stop before the next message, for the case that a callback destroys
        // its own port.
        bool destroyed = false;
        std::condition_variable delivered;
    };
    uint32_t name = 0;
    std::shared_ptr<State> state;
};

namespace
{
// Appends a message and has the port's run loops handle it. The signal marks the source as ready
// and the wake-up makes a sleeping loop look at it; both are needed. Several signals can collapse
// into one run of PortPerform, which therefore empties the queue.
void Enqueue(const std::shared_ptr<IONotificationPort::State>& st, std::vector<uint8_t>&& msg, bool hostGone)
{
    std::vector<CFRunLoopRef> loops;
    CFRunLoopSourceRef source;
    {
        std::lock_guard<std::mutex> g(st->lock);
        st->queue.push_back({std::move(msg), hostGone});
        loops.assign(st->loops.begin(), st->loops.end());
        source = st->source;
    }
    if (source)
        CFRunLoopSourceSignal(source);
    for (CFRunLoopRef rl : loops)
        CFRunLoopWakeUp(rl);
}

// Runs on whatever thread delivers the message, so it just queues it; the program's callbacks run
// later on the run loop. The bytes are copied because the buffer belongs to the deliverer.
void PortReceive(uint32_t, const uint8_t* msg, size_t size, void* info)
{
    auto* holder = static_cast<std::shared_ptr<IONotificationPort::State>*>(info);
    Enqueue(*holder, std::vector<uint8_t>(msg, msg + size), false);
}

bool IsTerminatedType(const std::string& type)
{
    return type == kIOTerminatedNotification;
}

// With iterLock held: services that arrived through a registration are remembered under its
// matching, those that terminated are forgotten.
void NoteHeard(const IteratorState& s, const std::vector<uint32_t>& hs)
{
    // With {5, 6} heard under a matching text, a termination of 5 through a registration with the
    // same text leaves {6}. Those left are what AnnounceServicesGone reports if the host goes. An
    // emptied set is removed, so an entry in the map stands for at least one service.
    if (IsTerminatedType(s.notificationType))
    {
        auto it = G().heard.find(s.matching);
        if (it == G().heard.end())
            return;
        for (uint32_t h : hs)
            it->second.erase(h);
        if (it->second.empty())
            G().heard.erase(it);
    }
    else if (!hs.empty())
        G().heard[s.matching].insert(hs.begin(), hs.end());
}

// A notification message's body: the registration (or, after the host went, the iterator) and
// the services.
void DispatchNotification(const uint8_t* body, size_t size, bool hostGone)
{
    // Hands a message's services to the iterator of the registration and then calls the program. A
    // body that cannot be read in full is dropped without a callback.
    IOKitMessageReader r(body, size);
    uint32_t notification = 0;
    std::vector<uint32_t> hs;
    if (!r.u32(notification) || !ReadHandles(r, hs))
        return;
    IOServiceMatchingCallback cb = nullptr;
    void* refCon = nullptr;
    uint32_t iter = 0;
    {
        std::lock_guard<std::mutex> g(G().iterLock);
        // The iterator may have been released while the message was queued, so its id is looked up
        // again; an id of 0 means that nobody takes the services.
        if (hostGone)
            iter = G().iterators.count(notification) != 0 ? notification : 0;
        else if (auto it = G().iteratorOfNotification.find(notification);
                 it != G().iteratorOfNotification.end())
            iter = it->second;
        if (iter != 0)
        {
            IteratorState& s = G().iterators[iter];
            if (!hostGone)
                NoteHeard(s, hs);
            // The iterator takes over the references that came with the message. Clearing hs then
            // leaves nothing for the release below, which is meant for services that found no
            // iterator.
            s.handles.insert(s.handles.end(), hs.begin(), hs.end());
            hs.clear();
            cb = s.callback;
            refCon = s.refCon;
        }
    }
    // The registration is gone: nobody takes these (a gone host's are released nowhere).
    if (!hostGone)
        ReleaseHandles(hs);
    // Called with iterLock free: the callback collects its services with IOIteratorNext, which
    // takes that lock, and a std::mutex cannot be locked twice by one thread.
    if (cb)
        cb(refCon, iter);
}

// The driver host went, and every service with it: each terminated registration hears of the
// services that the program heard of through its matching, once, on its port's run loop. Calls
// with those services answer errors, as every call to the gone host does.
void AnnounceServicesGone()
{
    // What one registration is to hear, gathered under iterLock and queued after it. It holds the
    // port's state and not the port, so the state remains even if the port is destroyed in
    // between.
    struct Gone
    {
        std::shared_ptr<IONotificationPort::State> port;
        uint32_t iter;
        std::vector<uint32_t> services;
    };
    std::vector<Gone> gone;
    {
        std::lock_guard<std::mutex> g(G().iterLock);
        for (auto& [iter, s] : G().iterators)
        {
            if (s.notification == 0 || s.port == nullptr || !IsTerminatedType(s.notificationType))
                continue;
            auto it = G().heard.find(s.matching);
            if (it != G().heard.end() && !it->second.empty())
                gone.push_back({s.port->state, iter, {it->second.begin(), it->second.end()}});
        }
        // Emptied after the loop and not entry by entry, so that two terminated registrations with
        // the same matching text both get the list. A second announcement then finds nothing.
        G().heard.clear();
    }
    for (const Gone& d : gone)
    {
        IOKitMessage m;
        IOKitMessageWriter w(m);
        // The header is six words, 24 bytes, with the message id in the last one at byte offset
        // 20, where PortPerform looks for it.
        for (uint32_t word : {0u, 0u, 0u, 0u, 0u, uint32_t(kIOKitNotificationMessageID)})
            w.u32(word);
        // The iterator's own id stands where a registration handle would be; the true passed to
        // Enqueue below tells DispatchNotification to read it that way.
        w.u32(d.iter);
        w.u32(static_cast<uint32_t>(d.services.size()));
        for (uint32_t h : d.services)
            w.u32(h);
        Enqueue(d.port, std::move(m.bytes), true);
    }
}

// After a lost driver host, on the host that serves now: every matching notification still held
// is asked for again, so that its listener goes on hearing arrivals. The old host's handles are
// forgotten, never released (on the new host they could name other objects); what the new host
// matches at once reaches the listener on its port's run loop, as an arrival does.
void RenewNotifications()
{
    struct Renewal
    {
        uint32_t iter;
        std::string type, matching;
        uint32_t port;
    };
    // Works in two passes: first all old handles are forgotten under one hold of iterLock, then
    // the registrations are asked for one by one. An iterator can be released between the passes,
    // so the second looks each one up again by id.
    std::vector<Renewal> renewals;
    {
        std::lock_guard<std::mutex> g(G().iterLock);
        for (auto& [iter, s] : G().iterators)
        {
            if (s.notification == 0)
                continue;
            // Unlinked because the new host may give the same number to another registration,
            // whose messages would then reach the wrong iterator.
            G().iteratorOfNotification.erase(s.notification);
            s.notification = 0;
            s.handles.clear();
            s.pos = 0;
            G().heard.clear(); // names of the old host
            renewals.push_back({iter, s.notificationType, s.matching, s.port != nullptr ? s.port->name : 0});
        }
    }
    for (Renewal const& r : renewals)
    {
        Request req(kIOKitReqAddMatchingNotification);
        req.w.str(r.type);
        req.w.str(r.matching);
        req.w.u32(r.port);
        uint32_t handle = 0;
        std::vector<uint32_t> matched;
        {
            // Held so that an arrival cannot be dispatched before its registration is known.
            std::lock_guard<std::mutex> g(G().iterLock);
            if (req.send() != kIOReturnSuccess || !req.r.u32(handle) || !ReadHandles(req.r, matched))
                continue;
            auto it = G().iterators.find(r.iter);
            if (it != G().iterators.end())
            {
                // Setting handle to 0 below marks the registration as taken. If it is still
                // non-zero after the block, the iterator went away between the two passes.
                it->second.notification = handle;
                G().iteratorOfNotification[handle] = r.iter;
                handle = 0;
            }
        }
        if (handle != 0)
        {
            // Released meanwhile: so is the new registration.
            Simple(kIOKitReqObjectRelease, handle);
            ReleaseHandles(matched);
            continue;
        }
        // Without services there is no message, so the callback does not run just because the host
        // changed.
        if (matched.empty())
            continue;
        // A notification message to the port: the 24-byte header with its id, then the
        // registration and the services matched.
        IOKitMessage m;
        IOKitMessageWriter w(m);
        for (uint32_t word : {0u, 0u, r.port, 0u, 0u, uint32_t(kIOKitNotificationMessageID)})
            w.u32(word);
        {
            std::lock_guard<std::mutex> g(G().iterLock);
            auto it = G().iterators.find(r.iter);
            // Read again because the iterator may have been released since. The word is then 0, no
            // iterator is found for it on dispatch, and the services in the message are released
            // there.
            w.u32(it != G().iterators.end() ? it->second.notification : 0);
        }
        w.u32(static_cast<uint32_t>(matched.size()));
        for (uint32_t h : matched)
            w.u32(h);
        // Goes in by the same door as a message from the host. The services are thus noted as
        // heard and the callback runs on the port's run loop, not on the thread whose request
        // caused the renewal.
        IOKitDeliverPortMessage(r.port, std::move(m.bytes));
    }
}

// The ports whose messages this thread is delivering, innermost last (a callback may run a run
// loop that delivers another port's, or the same port's, next message): a port destroyed from
// inside one of its own callbacks does not wait for those.
thread_local std::vector<const IONotificationPort::State*> tDelivering;

// One delivery under way: counted on the port until its callback has returned, however it returns.
class Delivery
{
public:
    // Records the port for this thread but does not raise the count: PortPerform has already done
    // so under the lock, in the same step that took the message.
    explicit Delivery(IONotificationPort::State& st) : fState(st) { tDelivering.push_back(&st); }
    ~Delivery()
    {
        // Deliveries on one thread nest, so the last entry is this one's.
        tDelivering.pop_back();
        std::lock_guard<std::mutex> g(fState.lock);
        if (--fState.delivering == 0)
            fState.delivered.notify_all();
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

private:
    IONotificationPort::State& fState;
};

void PortPerform(void* info)
{
    auto* holder = static_cast<std::shared_ptr<IONotificationPort::State>*>(info);
    // A reference of its own: the callback may destroy the port, which invalidates the source and
    // can delete the pointer behind info while this function still uses the state.
    std::shared_ptr<IONotificationPort::State> st = *holder;
    const CFRunLoopRef here = CFRunLoopGetCurrent();
    // Runs until the queue is empty, since one signal may stand for several messages. The
    // conditions are checked anew for each message, because the callback before it may have
    // destroyed the port or moved its source.
    for (;;)
    {
        IONotificationPort::State::Queued m;
        IONotificationPortMessageCallback cb;
        void* refCon;
        {
            std::unique_lock<std::mutex> g(st->lock);
            if (st->queue.empty() || st->destroyed)
                return;
            // Its source moved to another run loop (or left them all) while this one delivered:
            // the messages still queued are that loop's, one at a time on its thread as ever.
            if (st->loops.find(here) == st->loops.end())
            {
                // Retained under the lock, because once it is released another thread may destroy
                // the port and give up the port's reference to the source.
                const CFRunLoopSourceRef source = st->source;
                if (source)
                    CFRetain(source);
                std::vector<CFRunLoopRef> loops(st->loops.begin(), st->loops.end());
                g.unlock();
                if (source)
                {
                    CFRunLoopSourceSignal(source);
                    CFRelease(source);
                }
                for (CFRunLoopRef rl : loops)
                    CFRunLoopWakeUp(rl);
                return;
            }
            m = std::move(st->queue.front());
            st->queue.pop_front();
            cb = st->messageCallback;
            refCon = st->messageRefCon;
            // Raised in the same locked step that takes the message. A destruction from another
            // thread therefore either sees the delivery and waits, or comes first and leaves no
            // message to take.
            ++st->delivering;
        }
        Delivery delivery(*st);
        const std::vector<uint8_t>& bytes = m.bytes;
        uint32_t id = 0;
        // Messages shorter than the header have no id and go to the message callback. The id is
        // copied out with memcpy, so the buffer need not be aligned for a 32-bit read.
        if (bytes.size() >= 24)
            std::memcpy(&id, bytes.data() + 20, 4);
        // Matching notifications are handled here without their header. Other messages go whole,
        // header included, to the port's message callback, or are dropped when there is none.
        if (bytes.size() >= 24 && id == kIOKitNotificationMessageID)
            DispatchNotification(bytes.data() + 24, bytes.size() - 24, m.hostGone);
        else if (cb)
            cb(refCon, bytes.data(), bytes.size());
    }
}

// The run-loop source keeps what this returns as its info, not the pointer it was created with.
// Each source thus owns a shared pointer on the heap, which StateRelease deletes.
const void* StateRetain(const void* info)
{
    return new std::shared_ptr<IONotificationPort::State>(
        *static_cast<const std::shared_ptr<IONotificationPort::State>*>(info));
}

void StateRelease(const void* info)
{
    delete static_cast<const std::shared_ptr<IONotificationPort::State>*>(info);
}

// Called when the source is added to a run loop in some mode. The mode is not kept: PortPerform
// and Enqueue need to know just which loops to wake.
void StateSchedule(void* info, CFRunLoopRef rl, CFRunLoopMode)
{
    auto& st = *static_cast<std::shared_ptr<IONotificationPort::State>*>(info);
    std::lock_guard<std::mutex> g(st->lock);
    st->loops.insert(rl);
}

void StateCancel(void* info, CFRunLoopRef rl, CFRunLoopMode)
{
    auto& st = *static_cast<std::shared_ptr<IONotificationPort::State>*>(info);
    std::lock_guard<std::mutex> g(st->lock);
    // Erases the one entry found. Erasing by value would remove all entries of this loop from the
    // multiset, although the source may still be scheduled there in another mode.
    auto it = st->loops.find(rl);
    if (it != st->loops.end())
        st->loops.erase(it);
}
} // namespace

// ---- transport and ports

std::shared_ptr<IOKitTransport> IOKitGetTransport()
{
    return Transport();
}

// Puts a transport in use, or none when it is null, in which case the next request makes one. The
// renew flag is not set, so registrations made over the old transport are not asked for again on
// this account.
void IOKitSetTransport(std::shared_ptr<IOKitTransport> transport)
{
    {
        std::lock_guard<std::mutex> g(G().transportLock);
        // After the swap the parameter holds the old transport, which the reset at the end lets go
        // of.
        G().transport.swap(transport);
    }
    {
        // Services named by the old transport are not the new one's.
        std::lock_guard<std::mutex> g(G().iterLock);
        G().heard.clear();
    }
    // The old one ends outside the lock (its receiving thread may be telling the handler).
    transport.reset();
}

// Never connects: before the first request, or after a lost transport was dropped, the answer is
// false.
bool IOKitKernelAnswers()
{
    std::lock_guard<std::mutex> g(G().transportLock);
    return G().transport && G().transport->answers();
}

// Answers true when it dropped a transport that no longer answers, and false when there is none or
// it still works. It does not connect; the next request does, and because of the renew flag it
// also renews the matching notifications.
bool IOKitDropLostTransport()
{
    std::shared_ptr<IOKitTransport> lost;
    {
        std::lock_guard<std::mutex> g(G().transportLock);
        if (!G().transport || G().transport->answers())
            return false;
        lost.swap(G().transport);
        G().renew = true;
    }
    // Ended outside the lock: its receiving thread may be telling the handler about it.
    lost.reset();
    return true;
}

// The handler runs with lostLock held, so once this returns the former handler is not running and
// will not be called again. For the same reason the handler itself must not call this function.
void IOKitSetTransportLostHandler(IOKitTransportLostHandler handler, void* info)
{
    std::lock_guard<std::mutex> g(G().lostLock);
    G().lostHandler = handler;
    G().lostInfo = info;
}

void IOKitNotifyTransportLost()
{
    // The transport in use lost its kernel (not one replaced or dropped on purpose): its services
    // went with it.
    bool inUse;
    {
        std::lock_guard<std::mutex> g(G().transportLock);
        inUse = G().transport && !G().transport->answers();
    }
    // The terminations are queued before the handler is told. The handler may lead to a
    // reconnection, and RenewNotifications forgets the services heard of, which would leave
    // nothing to announce.
    if (inUse)
        AnnounceServicesGone();
    std::lock_guard<std::mutex> g(G().lostLock);
    if (G().lostHandler)
        G().lostHandler(G().lostInfo);
}

// The maker is asked when a request finds no transport and no host answers, so setting it does not
// touch a transport already in use.
void IOKitSetInProcessTransportMaker(IOKitTransportMaker maker)
{
    std::lock_guard<std::mutex> g(G().transportLock);
    G().inProcessMaker = maker;
}

void IOKitDeliverPortMessage(uint32_t portName, std::vector<uint8_t>&& message)
{
    PortEntry e{};
    {
        std::lock_guard<std::mutex> g(G().portLock);
        auto it = G().ports.find(portName);
        if (it == G().ports.end())
            return; // nobody receives there any more
        // Copied so that the receiver runs without portLock and can use the port table itself.
        e = it->second;
    }
    e.receiver(portName, message.data(), message.size(), e.info);
}

// Gives the new port's name, or 0 without a receiver. The info pointer is passed back unchanged
// with each message and stays the caller's to free.
uint32_t IOKitPortCreate(IOKitPortReceiver receiver, void* info)
{
    if (!receiver)
        return 0;
    std::lock_guard<std::mutex> g(G().portLock);
    uint32_t name = G().nextPort++;
    G().ports[name] = {receiver, info};
    return name;
}

// Forgets the name, so later messages to it are dropped. An unknown name does no harm.
void IOKitPortDestroy(uint32_t portName)
{
    std::lock_guard<std::mutex> g(G().portLock);
    G().ports.erase(portName);
}

// ---- basics

mach_port_t mach_task_self(void)
{
    // The calls here that take a task do not look at it, so the value says nothing about the
    // process.
    return 1;
}

// Gives out a constant. The matching and registry calls take a master port for the sake of their
// signature and do not use it.
kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort)
{
    if (!masterPort)
        return kIOReturnBadArgument;
    *masterPort = kIOMasterPortDefault;
    return kIOReturnSuccess;
}

kern_return_t IOMainPort(mach_port_t bootstrapPort, mach_port_t* mainPort)
{
    return IOMasterPort(bootstrapPort, mainPort);
}

// Gives back one reference to a kernel object, or ends an iterator together with all the
// references it holds. Releasing the same iterator twice answers kIOReturnBadArgument the second
// time, since its id is no longer in the table.
kern_return_t IOObjectRelease(io_object_t object)
{
    if (object == IO_OBJECT_NULL)
        return kIOReturnBadArgument;
    if (!(object & kIteratorFlag))
        return Simple(kIOKitReqObjectRelease, object);
    IteratorState s;
    {
        std::lock_guard<std::mutex> g(G().iterLock);
        auto it = G().iterators.find(object);
        if (it == G().iterators.end())
            return kIOReturnBadArgument;
        // Moved out so that the requests below can be sent after iterLock is released, while no
        // other thread can still find the iterator.
        s = std::move(it->second);
        G().iterators.erase(it);
        // From here on, messages still queued for this registration find no iterator, and
        // DispatchNotification releases the services they carry.
        if (s.notification)
            G().iteratorOfNotification.erase(s.notification);
    }
    if (s.notification)
        Simple(kIOKitReqObjectRelease, s.notification); // removes the registration
    ReleaseHandles(s.handles);
    return kIOReturnSuccess;
}

kern_return_t IOObjectRetain(io_object_t object)
{
    // Iterators have a single owner and no count of their own, so they are refused here rather
    // than passed to the kernel side.
    if (object == IO_OBJECT_NULL || (object & kIteratorFlag))
        return kIOReturnBadArgument;
    return Simple(kIOKitReqObjectRetain, object);
}

kern_return_t IOObjectGetClass(io_object_t object, io_name_t className)
{
    if (!className || object == IO_OBJECT_NULL)
        return kIOReturnBadArgument;
    if (object & kIteratorFlag)
    {
        std::strcpy(className, "IOUserIterator");
        return kIOReturnSuccess;
    }
    Request req(kIOKitReqGetClassName, object);
    if (IOReturn ret = req.send(); ret != kIOReturnSuccess)
        return ret;
    std::string name;
    // The limit leaves room for the terminating zero, so the copy below fits. It uses the size of
    // the type on purpose: the parameter itself is a pointer, and its size would be that of an
    // address.
    if (!req.r.str(name, sizeof(io_name_t) - 1))
        return kIOReturnIPCError;
    std::strcpy(className, name.c_str());
    return kIOReturnSuccess;
}

CFStringRef IOObjectCopyClass(io_object_t object)
{
    io_name_t name;
    if (IOObjectGetClass(object, name) != kIOReturnSuccess)
        return nullptr;
    return CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
}

boolean_t IOObjectConformsTo(io_object_t object, const io_name_t className)
{
    if (!className || object == IO_OBJECT_NULL || (object & kIteratorFlag))
        return false;
    Request req(kIOKitReqConformsTo, object);
    req.w.str(className);
    uint32_t yes = 0;
    // False stands for a failed request as well as for a plain no.
    return req.send() == kIOReturnSuccess && req.r.u32(yes) && yes;
}

boolean_t IOObjectIsEqualTo(io_object_t object, io_object_t anObject)
{
    return object == anObject;
}

// ---- iterators

io_object_t IOIteratorNext(io_iterator_t iterator)
{
    // With handles {5, 6}, a plain iterator returns 5, moves pos to 1 and keeps both; a
    // registration's iterator returns 5 and is left with {6} and pos 0.
    uint32_t h = 0;
    {
        std::lock_guard<std::mutex> g(G().iterLock);
        auto it = G().iterators.find(iterator);
        if (it == G().iterators.end() || it->second.pos >= it->second.handles.size())
            return IO_OBJECT_NULL;
        IteratorState& s = it->second;
        h = s.handles[s.pos++];
        if (s.notification)
        {
            // Arrivals are handed over, not kept for a reset.
            s.handles.erase(s.handles.begin(), s.handles.begin() + static_cast<long>(s.pos));
            s.pos = 0;
            // No retain here: the reference that the iterator held is now the caller's.
            return h;
        }
    }
    // The iterator keeps its reference; the caller gets its own.
    if (IOObjectRetain(h) != kIOReturnSuccess)
        return IO_OBJECT_NULL;
    return h;
}

void IOIteratorReset(io_iterator_t iterator)
{
    std::lock_guard<std::mutex> g(G().iterLock);
    auto it = G().iterators.find(iterator);
    // A registration's iterator no longer has the handles it gave out, so there is nothing to go
    // back to.
    if (it != G().iterators.end() && !it->second.notification)
        it->second.pos = 0;
}

boolean_t IOIteratorIsValid(io_iterator_t iterator)
{
    std::lock_guard<std::mutex> g(G().iterLock);
    return G().iterators.count(iterator) != 0;
}

// ---- matching

static CFMutableDictionaryRef MatchingWith(const char* key, const char* value)
{
    // A null name gives a null dictionary, which the calls that take a matching dictionary refuse
    // with kIOReturnBadArgument. The result is the caller's until it is passed to one of them,
    // which uses up the reference.
    if (!value)
        return nullptr;
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFStringRef v = CFStringCreateWithCString(kCFAllocatorDefault, value, kCFStringEncodingUTF8);
    CFDictionarySetValue(d, k, v);
    CFRelease(k);
    CFRelease(v);
    return d;
}

CFMutableDictionaryRef IOServiceMatching(const char* name)
{
    return MatchingWith("IOProviderClass", name);
}

CFMutableDictionaryRef IOServiceNameMatching(const char* name)
{
    return MatchingWith("IONameMatch", name);
}

// The text of a matching dictionary; takes the caller's reference to it, as the calls that are
// given one do on every path.
static bool ConsumeMatching(CFDictionaryRef matching, std::string& text)
{
    if (!matching)
        return false;
    bool ok = CFToText(matching, text);
    CFRelease(matching);
    return ok;
}

// A reply without services still succeeds and gives an iterator whose first IOIteratorNext answers
// IO_OBJECT_NULL. The iterator must be released even then.
kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching, io_iterator_t* existing)
{
    std::string text;
    const bool ok = ConsumeMatching(matching, text);
    if (!existing)
        return kIOReturnBadArgument;
    *existing = IO_OBJECT_NULL;
    if (!ok)
        return kIOReturnBadArgument;
    Request req(kIOKitReqGetMatchingServices);
    req.w.str(text);
    if (IOReturn ret = req.send(); ret != kIOReturnSuccess)
        return ret;
    std::vector<uint32_t> hs;
    if (!ReadHandles(req.r, hs))
        return kIOReturnIPCError;
    *existing = MakeIterator(std::move(hs));
    return kIOReturnSuccess;
}

io_service_t IOServiceGetMatchingService(mach_port_t master, CFDictionaryRef matching)
{
    io_iterator_t it = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices(master, matching, &it) != kIOReturnSuccess)
        return IO_OBJECT_NULL;
    // IOIteratorNext gives the caller its own reference, so the service outlives the iterator,
    // whose release gives back the references to all the matches.
    io_service_t s = IOIteratorNext(it);
    IOObjectRelease(it);
    return s;
}

// ---- registry

io_registry_entry_t IORegistryGetRootEntry(mach_port_t)
{
    Request req(kIOKitReqGetRootEntry);
    uint32_t h = 0;
    return req.send() == kIOReturnSuccess && req.r.u32(h) ? h : IO_OBJECT_NULL;
}

// Shared by the calls whose only result is a name-sized text. Unlike IOObjectGetClass, it accepts
// a longer text and cuts it to fit.
static kern_return_t StringCall(uint32_t code, io_registry_entry_t entry, io_name_t out)
{
    if (!out || entry == IO_OBJECT_NULL)
        return kIOReturnBadArgument;
    Request req(code, entry);
    if (IOReturn ret = req.send(); ret != kIOReturnSuccess)
        return ret;
    std::string s;
    if (!req.r.str(s, kIOKitMaxTextLength))
        return kIOReturnIPCError;
    // strncpy writes no terminating zero when the text fills the space, so the last byte is set by
    // hand.
    std::strncpy(out, s.c_str(), sizeof(io_name_t) - 1);
    out[sizeof(io_name_t) - 1] = '\0';
    return kIOReturnSuccess;
}

kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name)
{
    return StringCall(kIOKitReqGetName, entry, name);
}

// The plane is not sent to the host, here and in the search, child and parent calls below, so
// naming another plane changes nothing.
kern_return_t IORegistryEntryGetLocationInPlane(io_registry_entry_t entry, const io_name_t,
                                                io_name_t location)
{
    return StringCall(kIOKitReqGetLocation, entry, location);
}

kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID)
{
    if (!entryID)
        return kIOReturnBadArgument;
    Request req(kIOKitReqGetEntryID, entry);
    if (IOReturn ret = req.send(); ret != kIOReturnSuccess)
        return ret;
    return req.r.u64(*entryID) ? kIOReturnSuccess : kIOReturnIPCError;
}

// Null covers an absent property, a failed request and a text that does not parse; callers cannot
// tell these apart. A non-null value is the caller's to release.
static CFTypeRef CopyProperty(io_registry_entry_t entry, CFStringRef key, IOOptionBits options)
{
    std::string k;
    if (entry == IO_OBJECT_NULL || !key || !StringOf(key, k))
        return nullptr;
    Request req(kIOKitReqCopyProperty, entry);
    req.w.str(k);
    req.w.u32(options);
    std::string text;
    if (req.send() != kIOReturnSuccess || !req.r.str(text, kIOKitMaxTextLength))
        return nullptr;
    return TextToCF(text);
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef,
                                          IOOptionBits)
{
    // Sends 0 whatever options the caller gave, so the request never carries the search bits that
    // IORegistryEntrySearchCFProperty passes on.
    return CopyProperty(entry, key, 0);
}

CFTypeRef IORegistryEntrySearchCFProperty(io_registry_entry_t entry, const io_name_t, CFStringRef key,
                                          CFAllocatorRef, IOOptionBits options)
{
    return CopyProperty(entry, key, options & (kIORegistryIterateRecursively | kIORegistryIterateParents));
}

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties,
                                                CFAllocatorRef, IOOptionBits)
{
    if (!properties)
        return kIOReturnBadArgument;
    *properties = nullptr;
    Request req(kIOKitReqCopyProperties, entry);
    if (IOReturn ret = req.send(); ret != kIOReturnSuccess)
        return ret;
    std::string text;
    if (!req.r.str(text, kIOKitMaxTextLength))
        return kIOReturnIPCError;
    CFTypeRef v = TextToCF(text);
    // The type is checked because the text could hold another kind of value. A dictionary made by
    // NodeToCF was created mutable, which is why the cast to a mutable reference is valid.
    if (!v || CFGetTypeID(v) != CFDictionaryGetTypeID())
    {
        if (v)
            CFRelease(v);
        return kIOReturnIPCError;
    }
    *properties = static_cast<CFMutableDictionaryRef>(const_cast<void*>(v));
    return kIOReturnSuccess;
}

// Converts everything before sending: one nested value without a kernel type gives
// kIOReturnBadArgument and no request goes out. The caller keeps its reference to properties,
// unlike with a matching dictionary.
static kern_return_t SetProperties(uint32_t code, uint32_t handle, CFTypeRef properties)
{
    std::string text;
    if (handle == IO_OBJECT_NULL || !properties || !CFToText(properties, text))
        return kIOReturnBadArgument;
    Request req(code, handle);
    req.w.str(text);
    return req.send();
}

// Sets one property through a dictionary holding only it.
static kern_return_t SetProperty(uint32_t code, uint32_t handle, CFStringRef key, CFTypeRef value)
{
    if (!key || !value)
        return kIOReturnBadArgument;
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, key, value);
    kern_return_t r = SetProperties(code, handle, d);
    CFRelease(d);
    return r;
}

kern_return_t IORegistryEntrySetCFProperties(io_registry_entry_t entry, CFTypeRef properties)
{
    return SetProperties(kIOKitReqEntrySetProperties, entry, properties);
}

kern_return_t IORegistryEntrySetCFProperty(io_registry_entry_t entry, CFStringRef propertyName,
                                           CFTypeRef property)
{
    return SetProperty(kIOKitReqEntrySetProperties, entry, propertyName, property);
}

// The handles in hs come with references that the caller must place: RelativesIterator gives them
// to an iterator, FirstRelative keeps one and releases the rest.
static kern_return_t Relatives(uint32_t code, io_registry_entry_t entry, std::vector<uint32_t>& hs)
{
    Request req(code, entry);
    if (IOReturn ret = req.send(); ret != kIOReturnSuccess)
        return ret;
    return ReadHandles(req.r, hs) ? kIOReturnSuccess : kIOReturnIPCError;
}

static kern_return_t RelativesIterator(uint32_t code, io_registry_entry_t entry, io_iterator_t* iterator)
{
    if (!iterator)
        return kIOReturnBadArgument;
    std::vector<uint32_t> hs;
    kern_return_t r = Relatives(code, entry, hs);
    *iterator = r == kIOReturnSuccess ? MakeIterator(std::move(hs)) : IO_OBJECT_NULL;
    return r;
}

kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const io_name_t,
                                              io_iterator_t* iterator)
{
    return RelativesIterator(kIOKitReqGetChildren, entry, iterator);
}

kern_return_t IORegistryEntryGetParentIterator(io_registry_entry_t entry, const io_name_t,
                                               io_iterator_t* iterator)
{
    return RelativesIterator(kIOKitReqGetParents, entry, iterator);
}

static kern_return_t FirstRelative(uint32_t code, io_registry_entry_t entry, io_registry_entry_t* out)
{
    if (!out)
        return kIOReturnBadArgument;
    *out = IO_OBJECT_NULL;
    std::vector<uint32_t> hs;
    kern_return_t r = Relatives(code, entry, hs);
    if (r != kIOReturnSuccess)
        return r;
    // An entry without relatives is an error here, whereas the iterator calls answer success with
    // an empty iterator.
    if (hs.empty())
        return kIOReturnNoDevice;
    *out = hs[0];
    // With {5, 6, 7}, the caller gets 5 and its reference, and 6 and 7 are released. Leaving 5 in
    // the list would release the handle just given out.
    hs.erase(hs.begin());
    ReleaseHandles(hs);
    return kIOReturnSuccess;
}

kern_return_t IORegistryEntryGetChildEntry(io_registry_entry_t entry, const io_name_t,
                                           io_registry_entry_t* child)
{
    return FirstRelative(kIOKitReqGetChildren, entry, child);
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t,
                                            io_registry_entry_t* parent)
{
    return FirstRelative(kIOKitReqGetParents, entry, parent);
}

// ---- connections

kern_return_t IOServiceOpen(io_service_t service, task_port_t, uint32_t type, io_connect_t* connect)
{
    if (!connect)
        return kIOReturnBadArgument;
    *connect = IO_OBJECT_NULL;
    if (service == IO_OBJECT_NULL || (service & kIteratorFlag))
        return kIOReturnBadArgument;
    Request req(kIOKitReqServiceOpen, service);
    req.w.u32(type);
    req.w.str(std::string());
    if (IOReturn ret = req.send(); ret != kIOReturnSuccess)
        return ret;
    return req.r.u32(*connect) ? kIOReturnSuccess : kIOReturnIPCError;
}

// Memory mapped through the connection stays mapped and on record; the program unmaps it with
// IOConnectUnmapMemory64.
kern_return_t IOServiceClose(io_connect_t connect)
{
    if (connect == IO_OBJECT_NULL)
        return kIOReturnBadArgument;
    return Simple(kIOKitReqServiceClose, connect);
}

kern_return_t IOConnectGetService(io_connect_t connect, io_service_t* service)
{
    if (!service)
        return kIOReturnBadArgument;
    *service = IO_OBJECT_NULL;
    Request req(kIOKitReqGetConnectionService, connect);
    if (IOReturn ret = req.send(); ret != kIOReturnSuccess)
        return ret;
    return req.r.u32(*service) ? kIOReturnSuccess : kIOReturnIPCError;
}

kern_return_t IOConnectCallMethod(mach_port_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                  size_t* outputStructCnt)
{
    if (connection == IO_OBJECT_NULL)
        return kIOReturnBadArgument;
    // The counts go in as capacities and come back as what was written. A null count means that no
    // result of that kind is wanted.
    uint32_t nOut = outputCnt ? *outputCnt : 0;
    size_t outCapacity = outputStructCnt ? *outputStructCnt : 0;
    // A non-zero count needs a pointer. Each direction takes at most 16 scalars and 16 * 1024 *
    // 1024 = 16777216 bytes of structure, checked before any of it is put into the message.
    if ((inputCnt && !input) || (inputStructCnt && !inputStruct) || (nOut && !output) ||
        (outCapacity && !outputStruct) || inputCnt > 16 || nOut > 16 || inputStructCnt > 16u * 1024 * 1024 ||
        outCapacity > 16u * 1024 * 1024)
        return kIOReturnBadArgument;
    Request req(kIOKitReqCallMethod, connection);
    req.w.u32(selector);
    req.w.u32(inputCnt);
    for (uint32_t i = 0; i < inputCnt; ++i)
        req.w.u64(input[i]);
    req.w.bytes(inputStruct, inputStructCnt);
    req.w.u32(nOut);
    req.w.u32(static_cast<uint32_t>(outCapacity));
    // Not returned at once on an error: a method can fail and still bring results, which are
    // copied out below before its code is answered.
    const IOReturn ret = req.send();
    IOKitMessageReader& r = req.r;
    uint32_t gotOut = 0;
    if (!r.u32(gotOut))
        return ret; // a refused request carries no results
    // More scalars than were asked for would run past the caller's array, so such a reply is
    // refused before any is stored.
    if (gotOut > nOut)
        return kIOReturnIPCError;
    for (uint32_t i = 0; i < gotOut; ++i)
        r.u64(output[i]);
    std::vector<uint8_t> bytes;
    // Reads at most the caller's capacity, which is what keeps the copy below within outputStruct.
    if (!r.bytes(bytes, outCapacity))
        return kIOReturnIPCError;
    // The counts are written once the whole reply has been read, so after an IPC error they still
    // hold the capacities.
    if (outputCnt)
        *outputCnt = gotOut;
    // Skipped when empty, since outputStruct may then be null, which memcpy does not allow even
    // for 0 bytes.
    if (!bytes.empty())
        std::memcpy(outputStruct, bytes.data(), bytes.size());
    if (outputStructCnt)
        *outputStructCnt = bytes.size();
    return ret;
}

kern_return_t IOConnectCallScalarMethod(mach_port_t connection, uint32_t selector, const uint64_t* input,
                                        uint32_t inputCnt, uint64_t* output, uint32_t* outputCnt)
{
    return IOConnectCallMethod(connection, selector, input, inputCnt, nullptr, 0, output, outputCnt, nullptr,
                               nullptr);
}

kern_return_t IOConnectCallStructMethod(mach_port_t connection, uint32_t selector, const void* inputStruct,
                                        size_t inputStructCnt, void* outputStruct, size_t* outputStructCnt)
{
    return IOConnectCallMethod(connection, selector, nullptr, 0, inputStruct, inputStructCnt, nullptr,
                               nullptr, outputStruct, outputStructCnt);
}

kern_return_t IOConnectMethodStructureIStructureO(io_connect_t connect, uint32_t index,
                                                  IOByteCount structureInputSize,
                                                  IOByteCount* structureOutputSize, void* inputStructure,
                                                  void* outputStructure)
{
    size_t out = structureOutputSize ? static_cast<size_t>(*structureOutputSize) : 0;
    kern_return_t r =
        IOConnectCallStructMethod(connect, index, inputStructure, static_cast<size_t>(structureInputSize),
                                  outputStructure, structureOutputSize ? &out : nullptr);
    // Written on failure too: when no results came, it still holds the size that the caller passed
    // in.
    if (structureOutputSize)
        *structureOutputSize = out;
    return r;
}

kern_return_t IOConnectMapMemory64(io_connect_t connect, uint32_t memoryType, task_port_t,
                                   mach_vm_address_t* atAddress, mach_vm_size_t* ofSize, IOOptionBits options)
{
    if (!atAddress || !ofSize || connect == IO_OBJECT_NULL)
        return kIOReturnBadArgument;
    const bool anywhere = options & kIOMapAnywhere;
    // A fixed address must be non-zero and on a page boundary: 0x10000 passes, 0x10010 does not.
    if (!anywhere && (*atAddress == 0 || (*atAddress & (kPageSize - 1))))
        return kIOReturnBadArgument;
    Request req(kIOKitReqMapMemory, connect);
    req.w.u32(memoryType);
    if (IOReturn ret = req.send(); ret != kIOReturnSuccess)
        return ret;
    uint32_t kernelOptions = 0;
    uint64_t length = 0, offset = 0;
    // Taken out before the rest is read, so that a malformed reply can be answered without leaving
    // the descriptor open.
    int fd = req.reply.takeFD(0);
    if (!req.r.u32(kernelOptions) || !req.r.u64(length) || !req.r.u64(offset) || fd < 0 || length == 0)
    {
        if (fd >= 0)
            ::close(fd);
        return kIOReturnIPCError;
    }
    // mmap takes page-aligned offsets only, so the mapping starts at the page below. With offset
    // 0x1234 and length 0x100, base is 0x1000, delta 0x234 and mapLength (0x234 + 0x100 + 0xFFF)
    // rounded down, which is 0x1000.
    const uint64_t base = offset & ~static_cast<uint64_t>(kPageSize - 1);
    const uint64_t delta = offset - base;
    const size_t mapLength = (delta + length + kPageSize - 1) & ~(kPageSize - 1);
    // Either side can ask for a read-only mapping; writable needs both to leave the bit clear.
    const bool readOnly = (kernelOptions | options) & kIOMapReadOnly;
    int flags = MAP_SHARED;
    void* want = nullptr;
    if (!anywhere)
    {
        // Unlike plain MAP_FIXED, this makes mmap fail when something is already mapped there
        // instead of replacing it.
        flags |= MAP_FIXED_NOREPLACE;
        want = reinterpret_cast<void*>(static_cast<uintptr_t>(*atAddress - delta));
    }
    // The mapping stays valid after its descriptor is closed, which is why the descriptor can be
    // closed right away on success and failure alike.
    void* p = mmap(want, mapLength, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, flags, fd,
                   static_cast<off_t>(base));
    ::close(fd);
    if (p == MAP_FAILED)
        return kIOReturnVMError;
    // Points at the first byte asked for, not at the start of the page: p + 0x234 in the example
    // above. The caller must pass this same address to unmap.
    uint64_t address = reinterpret_cast<uintptr_t>(p) + delta;
    {
        std::lock_guard<std::mutex> g(G().mapLock);
        G().mappings.push_back({connect, memoryType, address, p, mapLength});
    }
    *atAddress = address;
    *ofSize = length;
    return kIOReturnSuccess;
}

kern_return_t IOConnectUnmapMemory64(io_connect_t connect, uint32_t memoryType, task_port_t,
                                     mach_vm_address_t atAddress)
{
    MappedBlock found{};
    {
        std::lock_guard<std::mutex> g(G().mapLock);
        auto it = G().mappings.begin();
        // Connection, type and address must all agree, so an address inside the block, or one from
        // another connection, is refused.
        for (; it != G().mappings.end(); ++it)
            if (it->connect == connect && it->type == memoryType && it->address == atAddress)
                break;
        if (it == G().mappings.end())
            return kIOReturnBadArgument;
        // Copied and erased in one locked step, so of two threads that unmap the same block one
        // finds it and the other gets kIOReturnBadArgument.
        found = *it;
        G().mappings.erase(it);
    }
    munmap(found.base, found.length);
    return kIOReturnSuccess;
}

kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                 vm_address_t* atAddress, vm_size_t* ofSize, IOOptionBits options)
{
    if (!atAddress || !ofSize)
        return kIOReturnBadArgument;
    // Goes through 64-bit locals because vm_address_t and vm_size_t may be narrower. The caller's
    // variables are written on success alone.
    mach_vm_address_t a = *atAddress;
    mach_vm_size_t s = 0;
    kern_return_t r = IOConnectMapMemory64(connect, memoryType, intoTask, &a, &s, options);
    if (r == kIOReturnSuccess)
    {
        *atAddress = static_cast<vm_address_t>(a);
        *ofSize = static_cast<vm_size_t>(s);
    }
    return r;
}

kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType, task_port_t fromTask,
                                   vm_address_t atAddress)
{
    return IOConnectUnmapMemory64(connect, memoryType, fromTask, atAddress);
}

// The port is a name from this process's port table, as given by IOKitPortCreate or
// IONotificationPortGetMachPort; messages come back by that name.
kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference)
{
    if (connect == IO_OBJECT_NULL)
        return kIOReturnBadArgument;
    Request req(kIOKitReqSetNotificationPort, connect);
    req.w.u32(type);
    req.w.u32(port);
    req.w.u64(reference);
    return req.send();
}

kern_return_t IOConnectSetCFProperties(io_connect_t connect, CFTypeRef properties)
{
    return SetProperties(kIOKitReqConnectSetProperties, connect, properties);
}

kern_return_t IOConnectSetCFProperty(io_connect_t connect, CFStringRef propertyName, CFTypeRef property)
{
    return SetProperty(kIOKitReqConnectSetProperties, connect, propertyName, property);
}

// ---- notification ports

IONotificationPortRef IONotificationPortCreate(mach_port_t)
{
    // Builds the state, a run-loop source that dispatches its queue and a port name that fills it.
    // Nothing is dispatched until the program adds the source to a run loop.
    auto* port = new IONotificationPort;
    port->state = std::make_shared<IONotificationPort::State>();
    port->state->owner = port;
    std::shared_ptr<IONotificationPort::State> holder = port->state;
    CFRunLoopSourceContext ctx{};
    ctx.version = 0;
    // Points at a local variable, which works because creating the source calls StateRetain and
    // keeps the copy made there.
    ctx.info = &holder;
    ctx.retain = StateRetain;
    ctx.release = StateRelease;
    ctx.schedule = StateSchedule;
    ctx.cancel = StateCancel;
    ctx.perform = PortPerform;
    port->state->source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &ctx);
    // The port table holds its own reference to the state, released when the port goes.
    port->name = IOKitPortCreate(PortReceive, new std::shared_ptr<IONotificationPort::State>(port->state));
    if (!port->state->source || !port->name)
    {
        // Copes with a half-made port: a null source is skipped, and a name not in the table
        // leaves a null info, whose deletion does nothing.
        IONotificationPortDestroy(port);
        return nullptr;
    }
    return port;
}

void IONotificationPortDestroy(IONotificationPortRef notify)
{
    if (!notify)
        return;
    // The order matters: first the name goes, so that no new message is looked up, then the
    // iterators let go of the port, then running deliveries end, and the source and the memory
    // come last.
    void* info = nullptr;
    {
        std::lock_guard<std::mutex> g(G().portLock);
        auto it = G().ports.find(notify->name);
        if (it != G().ports.end())
        {
            info = it->second.info;
            G().ports.erase(it);
        }
    }
    // Iterators that deliver through this port stop getting arrivals.
    {
        std::lock_guard<std::mutex> g(G().iterLock);
        for (auto& it : G().iterators)
            if (it.second.port == notify)
            {
                // The iterators and their registrations stay, and the program still releases them
                // with IOObjectRelease; just the way to its callback is cut.
                it.second.callback = nullptr;
                it.second.port = nullptr;
            }
    }
    CFRunLoopSourceRef source;
    {
        std::unique_lock<std::mutex> g(notify->state->lock);
        // Taken out of the state under the lock, so that code which reads the source from here on
        // finds null and does not signal one that is being released.
        source = notify->state->source;
        notify->state->source = nullptr;
        notify->state->queue.clear();
        notify->state->destroyed = true;
        notify->state->messageCallback = nullptr;
        // A delivery running on another thread ends before the port goes (its callback's owner
        // frees what the callback reaches once this returns); from inside one, only the others.
        const auto own = std::count(tDelivering.begin(), tDelivering.end(), notify->state.get());
        // The wait can last as long as a callback runs, so the caller must not hold a lock that
        // the port's callbacks take, or neither would go on.
        notify->state->delivered.wait(g, [&] { return notify->state->delivering <= own; });
    }
    if (source)
    {
        // Invalidating takes the source off its run loops, which calls StateCancel; that takes the
        // state's lock, so it must be free here.
        CFRunLoopSourceInvalidate(source);
        CFRelease(source);
    }
    // A delivery running now holds its own reference to the state.
    delete static_cast<std::shared_ptr<IONotificationPort::State>*>(info);
    delete notify;
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify)
{
    if (!notify)
        return nullptr;
    // Returned without a reference: the port owns the source, and a caller that needs it beyond
    // the port's life has to retain it.
    std::lock_guard<std::mutex> g(notify->state->lock);
    return notify->state->source;
}

mach_port_t IONotificationPortGetMachPort(IONotificationPortRef notify)
{
    return notify ? notify->name : 0;
}

void IONotificationPortSetMessageCallback(IONotificationPortRef notify,
                                          IONotificationPortMessageCallback callback, void* refcon)
{
    if (!notify)
        return;
    // PortPerform reads the pair under the same lock for each message, so a callback never runs
    // with another one's refcon. A change takes effect from the next message.
    std::lock_guard<std::mutex> g(notify->state->lock);
    notify->state->messageCallback = callback;
    notify->state->messageRefCon = refcon;
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                               const io_name_t notificationType, CFDictionaryRef matching,
                                               IOServiceMatchingCallback callback, void* refCon,
                                               io_iterator_t* notification)
{
    // The callback is not run for services that match already: they wait in the returned iterator,
    // and the program collects them with IOIteratorNext. Later arrivals are appended to the same
    // iterator and announced through the callback.
    std::string text;
    const bool ok = ConsumeMatching(matching, text);
    // The reference to matching is already gone here, so the pointer is just compared with null
    // and not used.
    if (!notifyPort || !notificationType || !matching || !notification)
        return kIOReturnBadArgument;
    *notification = IO_OBJECT_NULL;
    if (!ok)
        return kIOReturnBadArgument;
    Request req(kIOKitReqAddMatchingNotification);
    req.w.str(notificationType);
    req.w.str(text);
    req.w.u32(notifyPort->name);
    uint32_t iter;
    {
        // Held so that an arrival cannot be dispatched before its iterator exists.
        std::lock_guard<std::mutex> g(G().iterLock);
        if (IOReturn ret = req.send(); ret != kIOReturnSuccess)
            return ret;
        uint32_t handle = 0;
        std::vector<uint32_t> initial;
        if (!req.r.u32(handle) || !ReadHandles(req.r, initial))
            return kIOReturnIPCError;
        iter = kIteratorFlag | G().nextIterator++;
        IteratorState& s = G().iterators[iter];
        s.handles = std::move(initial);
        s.notification = handle;
        s.port = notifyPort;
        s.callback = callback;
        s.refCon = refCon;
        s.notificationType = notificationType;
        s.matching = text;
        // Services matched at once count as heard too, so a terminated registration with the same
        // matching text is told of them if the host goes.
        NoteHeard(s, s.handles);
        G().iteratorOfNotification[handle] = iter;
    }
    *notification = iter;
    return kIOReturnSuccess;
}
