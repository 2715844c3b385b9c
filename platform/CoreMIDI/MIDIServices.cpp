// The in-process MIDI server: one table of objects under one lock, the property file, and the
// delivery thread that hands packets to read procedures at their time stamps.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "CoreMIDI/CoreMIDI.h"
#include "CoreServices/MacErrors.h"

namespace
{

using PropertyValue = std::variant<SInt32, std::string, std::vector<UInt8>>; // integer, UTF-8 text, data
using Properties = std::map<std::string, PropertyValue>;

// Tells what an Object stands for; Get checks it, so a ref of the wrong kind is treated just like
// an unknown one.
enum class Kind
{
    Client,
    Port,
    Device,
    Entity,
    Source,
    Destination
};

// One record serves all the kinds, and which fields carry meaning depends on fKind. Links to other
// objects are refs rather than pointers, so a link to something since erased shows up as a failed
// Get.
struct Object
{
    Kind fKind;
    MIDIUniqueID fUniqueID = 0;
    Properties fProperties;    // given when made (name, manufacturer, model)
    MIDIObjectRef fParent = 0; // endpoint: its entity; entity: its device; port: its client
    // Device
    bool fExternal = false;
    // Set and cleared by the MIDISetup calls through SetInSetup. A device made but not yet added
    // has this false, and Visible leaves its endpoints out.
    bool fInSetup = false;
    std::vector<MIDIEntityRef> fEntities;
    // Entity
    std::vector<MIDIEndpointRef> fSources, fDestinations;
    // Destination: who receives what is sent to it
    MIDIReadProc fReadProc = nullptr;
    // Handed back unchanged as the second argument of the read procedure. Input ports use this
    // pair of fields as well as destinations.
    void* fReadRefCon = nullptr;
    bool fVirtual = false;    // a client's own endpoint
    // MakeOwned sets this and leaves fParent at 0, so the walks up the parents stop at a virtual
    // endpoint. MIDIClientDispose finds what to take down by this field.
    MIDIClientRef fOwner = 0; // the client of a port or virtual endpoint
    // Port
    bool fInput = false;
    // For an input port, each connected source with the caller's reference for it.
    // MIDIPortConnectSource keeps at most one entry per source.
    std::vector<std::pair<MIDIEndpointRef, void*>> fConnections;
};

// One packet waiting in the queue. It owns a copy of the bytes, so the caller's packet list may be
// reused as soon as MIDISend or MIDIReceived returns.
struct Delivery
{
    MIDITimeStamp fDue;
    // Number of the packet in order of queuing; it breaks ties between equal due times, so packets
    // due at the same moment keep the order they were sent in.
    UInt64 fOrder;
    MIDIEndpointRef fEndpoint; // the destination sent to, or the source received on
    bool fToSourcePorts;
    std::vector<Byte> fBytes;
};

// Host time in nanoseconds from the monotonic clock, so setting the wall clock does not shift
// packets already scheduled. The seconds are widened before the multiplication: 2 s and 5 ns give
// 2000000005.
MIDITimeStamp Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<MIDITimeStamp>(ts.tv_sec) * 1000000000ull + static_cast<MIDITimeStamp>(ts.tv_nsec);
}

// Gives an empty string both for a null reference and for a failed conversion, so callers can't
// tell those from text that is really empty. SetProperty refuses an empty name for that reason
// among others.
std::string Utf8(CFStringRef s)
{
    if (!s)
        return std::string();
    // The worst-case size for this many characters plus one for the terminating NUL, which the
    // maximum does not include.
    CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string buf(static_cast<size_t>(max), '\0');
    if (!CFStringGetCString(s, buf.data(), max, kCFStringEncodingUTF8))
        return std::string();
    // The buffer was sized for the worst case; cut it back to the text actually written.
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// Holds the whole state of the MIDI system for this process. The members don't lock for
// themselves: whoever calls them must already hold fLock, and pointers they return are good only
// while it stays held.
class Server
{
public:
    // Recursive, so that a public call may be made by a thread that already holds it. Code that
    // waits on fChanged must hold it only once, because a wait gives up a single level and the
    // delivery thread could not get in otherwise.
    std::recursive_mutex fLock;
    // Signalled both when a packet is queued and when a read procedure has returned. The delivery
    // loop and WaitIdle share it, so each waiter must test its own condition again after waking.
    std::condition_variable_any fChanged;
    std::map<MIDIObjectRef, Object> fObjects;
    std::vector<MIDIObjectRef> fOrder; // creation order, for the lists of sources and destinations
    // Counts up and is not reused on Erase, so a ref to a disposed object fails in Get instead of
    // naming a newer object. Starting above 0 keeps 0 free to mean "none".
    MIDIObjectRef fNext = 0x1000;
    std::vector<Delivery> fQueue;
    UInt64 fQueued = 0;
    std::thread::id fThreadID;
    bool fThreadStarted = false;
    // Set just before the lock is let go for a procedure and put back to 0 once the lock is held
    // again, so a thread under the lock can trust it to tell whether that procedure is still
    // running.
    MIDIObjectRef fDelivering = 0; // the port or destination whose procedure runs now

    // The property file: values set by programs, by unique id.
    std::map<MIDIUniqueID, Properties> fStored;
    // Worked out once by StorePath and then kept; a later change of the environment has no effect.
    std::string fStoredPath;
    struct timespec fStoredTime = {};
    // With fStoredTime, identifies the version of the file that fStored was read from; -1 means no
    // file was there.
    off_t fStoredSize = -1;

    // Looks up a ref and accepts it only if it is one of the given kinds. This is the check that
    // public calls run on refs from outside. The pointer survives the making of other objects,
    // since map nodes don't move, but not the erasing of this one.
    Object* Get(MIDIObjectRef ref, std::initializer_list<Kind> kinds)
    {
        auto it = fObjects.find(ref);
        if (it == fObjects.end())
            return nullptr;
        for (Kind k : kinds)
            if (it->second.fKind == k)
                return &it->second;
        return nullptr;
    }

    // Adds an object to the table and to the creation order together; Erase takes it out of both.
    // The lists rely on that, since Visible indexes the table with each ref in fOrder and would
    // create a blank object for a stray one.
    MIDIObjectRef Make(Kind kind, MIDIObjectRef parent)
    {
        MIDIObjectRef ref = fNext++;
        Object o;
        o.fKind = kind;
        o.fParent = parent;
        // Clients and ports keep id 0: FindUnique passes over them and the property calls don't
        // accept them.
        if (kind != Kind::Client && kind != Kind::Port)
            o.fUniqueID = FreshUniqueID();
        fObjects.emplace(ref, std::move(o));
        fOrder.push_back(ref);
        return ref;
    }

    // Takes out just this record. Connections and queued packets that name it are left alone, so
    // the dispose functions clear those first. A ref already gone does no harm here.
    void Erase(MIDIObjectRef ref)
    {
        fObjects.erase(ref);
        fOrder.erase(std::remove(fOrder.begin(), fOrder.end(), ref), fOrder.end());
    }

    // Steps a 32-bit generator, letting it wrap, until it gives an id that is neither 0 nor in
    // use. The seed mixes the time with the process id, so the ids differ from run to run; a
    // program that wants stored properties found again must set a fixed uniqueID itself.
    MIDIUniqueID FreshUniqueID()
    {
        static UInt32 seed = static_cast<UInt32>(Now()) ^ static_cast<UInt32>(getpid());
        for (;;)
        {
            seed = seed * 1664525u + 1013904223u;
            auto id = static_cast<MIDIUniqueID>(seed);
            if (id != 0 && !FindUnique(id))
                return id;
        }
    }

    // Linear search over the table, returning 0 when nothing has the id. Clients and ports are
    // skipped because their id is 0 and would match a search for 0.
    MIDIObjectRef FindUnique(MIDIUniqueID id)
    {
        for (const auto& [ref, o] : fObjects)
            if (o.fUniqueID == id && o.fKind != Kind::Client && o.fKind != Kind::Port)
                return ref;
        return 0;
    }

    // Visible endpoints: those of devices in the setup (not external ones) and virtual ones.
    std::vector<MIDIEndpointRef> Visible(Kind kind)
    {
        // Built afresh on each call, so an index is good only until endpoints or the setup change;
        // a caller that counts and then fetches by index may find the list altered in between.
        std::vector<MIDIEndpointRef> out;
        for (MIDIObjectRef ref : fOrder)
        {
            Object& o = fObjects[ref];
            if (o.fKind != kind)
                continue;
            // A virtual endpoint has no entity or device above it, so the setup test below would
            // leave it out.
            if (o.fVirtual)
            {
                out.push_back(ref);
                continue;
            }
            // Follows endpoint to entity to device. A missing link gives null and the endpoint is
            // not listed, just as for a device outside the setup or an external one.
            Object* entity = Get(o.fParent, {Kind::Entity});
            Object* device = entity ? Get(entity->fParent, {Kind::Device}) : nullptr;
            if (device && device->fInSetup && !device->fExternal)
                out.push_back(ref);
        }
        return out;
    }

    // Climbs from an endpoint or entity to its device and reads the flag there. A virtual endpoint
    // has parent 0, so the climb ends in null and the answer is false.
    bool IsExternal(const Object& o)
    {
        const Object* at = &o;
        while (at && at->fKind != Kind::Device)
            at = at->fParent ? Get(at->fParent, {Kind::Entity, Kind::Device}) : nullptr;
        return at && at->fExternal;
    }

    // --- the property file

    std::string StorePath()
    {
        // Picks the place in order: XDG_CONFIG_HOME if set and not empty, then .config under HOME,
        // then /tmp. With HOME=/home/u and no XDG_CONFIG_HOME the result is
        // /home/u/.config/orvo/MIDISetup.plist.
        if (!fStoredPath.empty())
            return fStoredPath;
        const char* config = std::getenv("XDG_CONFIG_HOME");
        std::string base;
        if (config && *config)
            base = config;
        else if (const char* home = std::getenv("HOME"))
            base = std::string(home) + "/.config";
        else
            base = "/tmp";
        fStoredPath = base + "/orvo/MIDISetup.plist";
        return fStoredPath;
    }

    // Reads the file again when it changed since the last read (another program may write it).
    void RefreshStore()
    {
        struct stat st;
        if (stat(StorePath().c_str(), &st) != 0)
        {
            // Clears only on the step from present to absent. While there has been no file, values
            // that could not be written stay in memory and are still found by Lookup.
            if (fStoredSize != -1)
                fStored.clear();
            fStoredSize = -1;
            return;
        }
        // Same size and same modification time to the nanosecond count as the same file, so a
        // lookup normally costs one stat call and no parsing.
        if (st.st_size == fStoredSize && st.st_mtim.tv_sec == fStoredTime.tv_sec &&
            st.st_mtim.tv_nsec == fStoredTime.tv_nsec)
            return;
        // Recorded before the file is opened. A file that can't be opened or parsed is therefore
        // not tried again until it changes, and one that changes during the read will differ at
        // the next stat and be read again.
        fStoredSize = st.st_size;
        fStoredTime = st.st_mtim;
        // What was read before is dropped even if the new contents turn out unusable, so fStored
        // doesn't mix two versions of the file.
        fStored.clear();
        FILE* f = std::fopen(StorePath().c_str(), "rb");
        if (!f)
            return;
        std::vector<UInt8> bytes;
        UInt8 buf[4096];
        size_t n;
        // Stops at 1 MiB, which is 256 full buffers of 4096 bytes.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < (1u << 20))
            bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
        CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
        CFPropertyListRef plist =
            CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
        CFRelease(data);
        if (!plist)
            return;
        // A property list may have some other type at its top; that is taken as an empty store.
        if (CFGetTypeID(plist) == CFDictionaryGetTypeID())
            ReadStore(static_cast<CFDictionaryRef>(plist));
        CFRelease(plist);
    }

    // The file: a dictionary of unique id (decimal text) to a dictionary of property values.
    void ReadStore(CFDictionaryRef top)
    {
        // Merges into fStored, which RefreshStore has just emptied. Entries of the wrong type are
        // skipped one by one, so a single odd entry doesn't cost the rest of the file.
        CFIndex n = CFDictionaryGetCount(top);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(top, keys.data(), values.data());
        for (size_t i = 0; i < keys.size(); ++i)
        {
            if (CFGetTypeID(keys[i]) != CFStringGetTypeID() ||
                CFGetTypeID(values[i]) != CFDictionaryGetTypeID())
                continue;
            char* end = nullptr;
            std::string idText = Utf8(static_cast<CFStringRef>(keys[i]));
            long id = std::strtol(idText.c_str(), &end, 10);
            // The whole key must be a number within 32 bits: "-5" is taken, while "12x" is not,
            // because strtol stops at the x and leaves *end non-zero.
            if (idText.empty() || *end || id < INT32_MIN || id > INT32_MAX)
                continue;
            auto props = static_cast<CFDictionaryRef>(values[i]);
            CFIndex m = CFDictionaryGetCount(props);
            std::vector<const void*> pk(static_cast<size_t>(m)), pv(static_cast<size_t>(m));
            CFDictionaryGetKeysAndValues(props, pk.data(), pv.data());
            Properties& out = fStored[static_cast<MIDIUniqueID>(id)];
            for (size_t j = 0; j < pk.size(); ++j)
            {
                if (CFGetTypeID(pk[j]) != CFStringGetTypeID())
                    continue;
                std::string name = Utf8(static_cast<CFStringRef>(pk[j]));
                CFTypeID t = CFGetTypeID(pv[j]);
                if (t == CFNumberGetTypeID())
                {
                    SInt32 v = 0;
                    // A number that can't be converted exactly to 32 bits makes the call report
                    // failure, and the property is left out rather than stored altered.
                    if (CFNumberGetValue(static_cast<CFNumberRef>(pv[j]), kCFNumberSInt32Type, &v))
                        out[name] = v;
                }
                else if (t == CFStringGetTypeID())
                    out[name] = Utf8(static_cast<CFStringRef>(pv[j]));
                else if (t == CFDataGetTypeID())
                {
                    auto d = static_cast<CFDataRef>(pv[j]);
                    const UInt8* p = CFDataGetBytePtr(d);
                    // Copied, because the bytes belong to the property list that RefreshStore
                    // releases after this returns.
                    out[name] = std::vector<UInt8>(p, p + CFDataGetLength(d));
                }
            }
        }
    }

    // Writes the whole of fStored, not just the changed value, so callers run RefreshStore first;
    // otherwise values another program had saved since the last read would be overwritten. Returns
    // false if the file could not be replaced.
    bool WriteStore()
    {
        CFMutableDictionaryRef top = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
        for (const auto& [id, props] : fStored)
        {
            CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks);
            for (const auto& [name, value] : props)
            {
                CFStringRef key = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
                CFTypeRef v = nullptr;
                // Each alternative of the variant becomes the property-list type that ReadStore
                // maps back to it: number, string or data.
                if (auto* i = std::get_if<SInt32>(&value))
                    v = CFNumberCreate(nullptr, kCFNumberSInt32Type, i);
                else if (auto* s = std::get_if<std::string>(&value))
                    v = CFStringCreateWithCString(nullptr, s->c_str(), kCFStringEncodingUTF8);
                else if (auto* b = std::get_if<std::vector<UInt8>>(&value))
                    v = CFDataCreate(nullptr, b->data(), static_cast<CFIndex>(b->size()));
                if (key && v)
                    CFDictionarySetValue(d, key, v);
                // The dictionary retains what it was given, so the references from the Create
                // calls are released here whether or not the pair was added.
                if (key)
                    CFRelease(key);
                if (v)
                    CFRelease(v);
            }
            // The key is decimal text since property-list dictionaries need string keys; id -5 is
            // written as "-5", the form ReadStore parses.
            CFStringRef key = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%d"), static_cast<int>(id));
            CFDictionarySetValue(top, key, d);
            CFRelease(key);
            CFRelease(d);
        }
        CFDataRef xml = CFPropertyListCreateData(nullptr, top, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
        CFRelease(top);
        if (!xml)
            return false;
        std::string path = StorePath();
        std::string folder = path.substr(0, path.rfind('/'));
        std::error_code ignored;
        // The error is not looked at here: if the folder can't be made, the fopen below fails and
        // the function returns false.
        std::filesystem::create_directories(folder, ignored);
        // Written beside the real file, so that the rename stays within one file system and
        // replaces it in one step; a reader sees the old contents or the new, not half of them.
        // The process id keeps two programs from writing to the same temporary file.
        std::string temp = path + ".tmp" + std::to_string(getpid());
        FILE* f = std::fopen(temp.c_str(), "wb");
        bool ok = f && std::fwrite(CFDataGetBytePtr(xml), 1, static_cast<size_t>(CFDataGetLength(xml)), f) ==
                           static_cast<size_t>(CFDataGetLength(xml));
        // Closing flushes the last buffered bytes and may be what fails on a full disk, so its
        // result counts too. It comes first in the expression so that the file is closed even
        // after a failed write.
        if (f)
            ok = std::fclose(f) == 0 && ok;
        CFRelease(xml);
        ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
        if (!ok)
            std::remove(temp.c_str());
        // Takes note of the file just written, so that the next RefreshStore doesn't read back
        // what fStored already holds.
        struct stat st;
        if (ok && stat(path.c_str(), &st) == 0)
        {
            fStoredSize = st.st_size;
            fStoredTime = st.st_mtim;
        }
        return ok;
    }

    // A property of an object: the stored value first, then what it was made with, then (for an
    // endpoint or entity) its parent's.
    const PropertyValue* Lookup(MIDIObjectRef ref, const std::string& name)
    {
        // May replace the contents of fStored, so a pointer returned by an earlier Lookup must not
        // be used after a new one. Callers copy the value out while they still hold the lock.
        RefreshStore();
        bool first = true;
        // Climbs from the object to its device and returns the first hit. An endpoint without a
        // "manufacturer" of its own gets the one its device was made with; a value stored for the
        // entity would win over the device's.
        for (Object* o = Get(ref, {Kind::Device, Kind::Entity, Kind::Source, Kind::Destination}); o;
             o = o->fParent ? Get(o->fParent, {Kind::Device, Kind::Entity}) : nullptr)
        {
            // An id belongs to one object alone, so the parent's must not be passed off as the
            // child's.
            if (!first && name == "uniqueID")
                break;
            first = false;
            auto stored = fStored.find(o->fUniqueID);
            if (stored != fStored.end())
            {
                auto it = stored->second.find(name);
                if (it != stored->second.end())
                    return &it->second;
            }
            auto it = o->fProperties.find(name);
            if (it != o->fProperties.end())
                return &it->second;
        }
        return nullptr;
    }

    // --- delivery

    void StartThread()
    {
        // The thread starts with the first packet queued, so a program that only lists devices
        // doesn't get one.
        if (fThreadStarted)
            return;
        fThreadStarted = true;
        // The new thread blocks on fLock at the top of Run, because the caller still holds it;
        // fThreadID is thus set before any read procedure can run and before WaitIdle compares
        // against it.
        std::thread t([this] { Run(); });
        fThreadID = t.get_id();
        t.detach(); // the server lives to process exit
    }

    // Copies the bytes and wakes the delivery thread, which may be asleep until a later packet and
    // must look again in case this one is due sooner. The vector isn't sorted; Run picks the
    // earliest.
    void Enqueue(MIDIEndpointRef endpoint, bool toSourcePorts, MIDITimeStamp due, const Byte* data,
                 size_t length)
    {
        Delivery d{due, fQueued++, endpoint, toSourcePorts, std::vector<Byte>(data, data + length)};
        fQueue.push_back(std::move(d));
        StartThread();
        fChanged.notify_all();
    }

    // Runs one read procedure with the lock released, so the procedure may call back into the MIDI
    // functions and other threads aren't held up. The caller must hold the lock once, and has to
    // look objects up again afterwards, since anything may have been disposed of meanwhile.
    void Deliver(MIDIReadProc proc, void* refCon, void* connRefCon, MIDIObjectRef owner, const Delivery& d,
                 std::unique_lock<std::recursive_mutex>& hold)
    {
        // A list on the stack with one packet, valid only during the call; a procedure that wants
        // the bytes later must copy them.
        MIDIPacketList list;
        list.numPackets = 1;
        list.packet[0].timeStamp = d.fDue;
        list.packet[0].length = static_cast<UInt16>(d.fBytes.size());
        std::memcpy(list.packet[0].data, d.fBytes.data(), d.fBytes.size());
        // Set before the lock is released: a thread that gets the lock next and wants to dispose
        // of this object sees that it has to wait.
        fDelivering = owner;
        hold.unlock();
        proc(&list, refCon, connRefCon);
        hold.lock();
        fDelivering = 0;
        // Wakes the threads in WaitIdle, which are waiting for fDelivering to change.
        fChanged.notify_all();
    }

    // The delivery thread's endless loop: sleep until the earliest packet is due, take it out of
    // the queue, hand it over. One thread does it all, so read procedures don't overlap, and a
    // slow one delays the packets behind it.
    void Run()
    {
        std::unique_lock<std::recursive_mutex> hold(fLock);
        for (;;)
        {
            if (fQueue.empty())
            {
                fChanged.wait(hold);
                continue;
            }
            // Earliest due time first, then order of queuing. With (due 100, order 7), (due 100,
            // order 5) and (due 90, order 9) the sequence is 9, 5, 7.
            auto next = std::min_element(fQueue.begin(), fQueue.end(),
                                         [](const Delivery& a, const Delivery& b) {
                                             return a.fDue != b.fDue ? a.fDue < b.fDue : a.fOrder < b.fOrder;
                                         });
            MIDITimeStamp now = Now();
            if (next->fDue > now)
            {
                // The wait also ends when something is queued. The queue may have changed during
                // it, so next is no longer valid, and the loop starts over instead of going on
                // with it.
                fChanged.wait_for(hold, std::chrono::nanoseconds(next->fDue - now));
                continue;
            }
            // Moved out and erased before the procedure runs, as that procedure or another thread
            // may change the queue while the lock is released. A flush from now on no longer
            // reaches this packet.
            Delivery d = std::move(*next);
            fQueue.erase(next);
            if (!d.fToSourcePorts)
            {
                // Looked up only now, at the due time: the destination may have gone or been given
                // another procedure since the send. With no procedure set, the packet is dropped.
                Object* dest = Get(d.fEndpoint, {Kind::Destination});
                if (dest && dest->fReadProc)
                    Deliver(dest->fReadProc, dest->fReadRefCon, nullptr, d.fEndpoint, d, hold);
                continue;
            }
            // Every input port connected to the source, each looked up again after a delivery (a
            // read procedure may dispose of ports).
            std::vector<MIDIPortRef> ports;
            // Only refs are collected, because the table may change during each delivery. A port
            // made while this packet is being handed round is not in the list and doesn't get it.
            for (auto& [ref, o] : fObjects)
                if (o.fKind == Kind::Port && o.fInput)
                    ports.push_back(ref);
            for (MIDIPortRef p : ports)
            {
                Object* port = Get(p, {Kind::Port});
                if (!port || !port->fReadProc)
                    continue;
                for (const auto& [source, conn] : port->fConnections)
                    if (source == d.fEndpoint)
                    {
                        Deliver(port->fReadProc, port->fReadRefCon, conn, p, d, hold);
                        // Needed as well as sufficient: the procedure may have disposed of the
                        // port or changed its connections, so the loop over them must not take
                        // another step. A source appears at most once per port anyway.
                        break;
                    }
            }
        }
    }

    // Waits until no procedure of owner runs, unless called from one.
    void WaitIdle(MIDIObjectRef owner, std::unique_lock<std::recursive_mutex>& hold)
    {
        // The caller is then a read procedure, or code it called, and waiting for it to finish
        // would block the thread for good. The procedure is thus still running when a dispose call
        // made from inside it returns.
        if (std::this_thread::get_id() == fThreadID)
            return;
        // The lock is released during the wait, so pointers into the table obtained before it may
        // be stale. An owner that isn't being delivered to is passed at once.
        fChanged.wait(hold, [&] { return fDelivering != owner; });
    }
};

// Allocated and not deleted, so the detached thread doesn't find its mutex and queue destroyed
// while the process is exiting. The first call makes it, and the language guarantees that happens
// once even with several threads.
Server& TheServer()
{
    static auto* server = new Server(); // lives to process exit with its thread
    return *server;
}

// Makes n endpoints of one kind below an entity and records them in the matching list, in order,
// so that index i gives the i-th one made. With n of 0 nothing is added.
OSStatus MakeEndpoints(Server& s, Object& entity, MIDIEntityRef entityRef, ItemCount n, Kind kind)
{
    for (ItemCount i = 0; i < n; ++i)
    {
        MIDIEndpointRef e = s.Make(kind, entityRef);
        (kind == Kind::Source ? s.fObjects[entityRef].fSources : s.fObjects[entityRef].fDestinations)
            .push_back(e);
    }
    (void)entity;
    return noErr;
}

// The children of a device or entity (entities, sources or destinations): how many, and one.
using ChildList = std::vector<MIDIObjectRef> Object::*;
// The pointer to member selects which list to read, so the entity and device calls share this
// code. An unknown parent counts as having 0 children.
ItemCount ChildCount(MIDIObjectRef parent, Kind kind, ChildList list)
{
    Server& s = TheServer();
    std::lock_guard<std::recursive_mutex> hold(s.fLock);
    Object* o = s.Get(parent, {kind});
    return o ? (o->*list).size() : 0;
}
MIDIObjectRef Child(MIDIObjectRef parent, Kind kind, ChildList list, ItemCount i)
{
    Server& s = TheServer();
    std::lock_guard<std::recursive_mutex> hold(s.fLock);
    // The size is checked under the same lock as the access; an unknown parent and an index past
    // the end both give 0.
    Object* o = s.Get(parent, {kind});
    return o && i < (o->*list).size() ? (o->*list)[i] : 0;
}

// Goes into the properties the object was made with, not into the store, so it isn't written to
// the file and a stored "name" takes precedence in Lookup. A null name leaves the property unset.
void SetName(Object& o, CFStringRef name)
{
    if (name)
        o.fProperties["name"] = Utf8(name);
}

// Makes a port or a virtual endpoint of a client (under the server's lock); null for an unknown client.
Object* MakeOwned(Server& s, MIDIClientRef client, Kind kind, CFStringRef name, MIDIObjectRef* out)
{
    if (!s.Get(client, {Kind::Client}))
        return nullptr;
    *out = s.Make(kind, 0);
    // The reference, and the pointer returned from it, stay valid while the caller holds the lock,
    // because adding to a std::map doesn't move its elements.
    Object& o = s.fObjects[*out];
    o.fOwner = client;
    // Marks sources and destinations made by a client, which are visible without a device and may
    // be disposed of by MIDIEndpointDispose.
    o.fVirtual = kind != Kind::Port;
    SetName(o, name);
    return &o;
}

} // namespace

extern "C"
{

    const CFStringRef kMIDIPropertyName = CFSTR("name");
    const CFStringRef kMIDIPropertyManufacturer = CFSTR("manufacturer");
    const CFStringRef kMIDIPropertyModel = CFSTR("model");
    const CFStringRef kMIDIPropertyUniqueID = CFSTR("uniqueID");
    const CFStringRef kMIDIPropertyConnectionUniqueID = CFSTR("connUniqueID");
    const CFStringRef kMIDIPropertyOffline = CFSTR("offline");

    MIDITimeStamp MIDIGetCurrentHostTime(void)
    {
        return Now();
    }

    OSStatus MIDIClientCreate(CFStringRef name, MIDINotifyProc, void*, MIDIClientRef* outClient)
    {
        if (!outClient)
            return paramErr;
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        *outClient = s.Make(Kind::Client, 0);
        SetName(s.fObjects[*outClient], name);
        return noErr;
    }

    // Disposes of the client's ports and virtual endpoints first, each through its own dispose
    // call so that a running read procedure is waited for, and of the client record last.
    OSStatus MIDIClientDispose(MIDIClientRef client)
    {
        Server& s = TheServer();
        std::vector<MIDIObjectRef> owned;
        {
            // Held only while collecting. The dispose calls below take the lock themselves and may
            // wait in WaitIdle, which works only if this thread holds it once; they also change
            // the table, so they can't run inside the loop over it.
            std::lock_guard<std::recursive_mutex> hold(s.fLock);
            if (!s.Get(client, {Kind::Client}))
                return kMIDIInvalidClient;
            for (auto& [ref, o] : s.fObjects)
                if (o.fOwner == client)
                    owned.push_back(ref);
        }
        for (MIDIObjectRef ref : owned)
        {
            // The refs don't say what they are: one that is not a port is turned down here and
            // then disposed of as an endpoint.
            if (MIDIPortDispose(ref) != noErr)
                MIDIEndpointDispose(ref);
        }
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        s.Erase(client);
        return noErr;
    }

    // Makes a port that receives nothing until MIDIPortConnectSource links it to a source. The
    // read procedure runs on the delivery thread, not on the caller's.
    OSStatus MIDIInputPortCreate(MIDIClientRef client, CFStringRef portName, MIDIReadProc readProc,
                                 void* refCon, MIDIPortRef* outPort)
    {
        if (!outPort)
            return paramErr;
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        Object* p = MakeOwned(s, client, Kind::Port, portName, outPort);
        if (!p)
            return kMIDIInvalidClient;
        // This flag parts the two kinds of port: only an input port can be connected to sources,
        // and MIDISend refuses one.
        p->fInput = true;
        p->fReadProc = readProc;
        p->fReadRefCon = refCon;
        return noErr;
    }

    OSStatus MIDIOutputPortCreate(MIDIClientRef client, CFStringRef portName, MIDIPortRef* outPort)
    {
        if (!outPort)
            return paramErr;
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        return MakeOwned(s, client, Kind::Port, portName, outPort) ? OSStatus(noErr)
                                                                   : OSStatus(kMIDIInvalidClient);
    }

    OSStatus MIDIPortDispose(MIDIPortRef port)
    {
        Server& s = TheServer();
        std::unique_lock<std::recursive_mutex> hold(s.fLock);
        if (!s.Get(port, {Kind::Port}))
            return kMIDIInvalidPort;
        // After this the port's procedure is not running, so the caller may free what its refCon
        // points to, except when the call comes from that procedure itself.
        s.WaitIdle(port, hold);
        s.Erase(port);
        return noErr;
    }

    OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon)
    {
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        Object* p = s.Get(port, {Kind::Port});
        if (!p || !p->fInput)
            return kMIDIInvalidPort;
        if (!s.Get(source, {Kind::Source}))
            return kMIDIUnknownEndpoint;
        // Connecting the same source again replaces the reference instead of adding a second
        // entry, so a port gets each packet of a source once.
        for (auto& c : p->fConnections)
            if (c.first == source)
            {
                c.second = connRefCon;
                return noErr;
            }
        p->fConnections.emplace_back(source, connRefCon);
        return noErr;
    }

    OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source)
    {
        Server& s = TheServer();
        std::unique_lock<std::recursive_mutex> hold(s.fLock);
        Object* p = s.Get(port, {Kind::Port});
        if (!p)
            return kMIDIInvalidPort;
        auto it = std::find_if(p->fConnections.begin(), p->fConnections.end(),
                               [&](const auto& c) { return c.first == source; });
        if (it == p->fConnections.end())
            return kMIDINoConnection;
        // Removed before the wait, so that no new delivery over this connection can begin while
        // the lock is released.
        p->fConnections.erase(it);
        // A delivery to this port that began before may still run: wait for it, so that the
        // caller may free what the connection's reference points to.
        s.WaitIdle(port, hold);
        return noErr;
    }

    // The endpoints of one kind that programs see, counted or taken by index (0 past the end).
    static ItemCount VisibleCount(Kind kind)
    {
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        return s.Visible(kind).size();
    }

    // Builds the list again for each index, so walking n endpoints makes n lists; the results
    // agree with one another only if nothing changes in between.
    static MIDIEndpointRef VisibleAt(Kind kind, ItemCount i)
    {
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        auto list = s.Visible(kind);
        return i < list.size() ? list[i] : 0;
    }

    ItemCount MIDIGetNumberOfSources(void)
    {
        return VisibleCount(Kind::Source);
    }

    MIDIEndpointRef MIDIGetSource(ItemCount i)
    {
        return VisibleAt(Kind::Source, i);
    }

    ItemCount MIDIGetNumberOfDestinations(void)
    {
        return VisibleCount(Kind::Destination);
    }

    MIDIEndpointRef MIDIGetDestination(ItemCount i)
    {
        return VisibleAt(Kind::Destination, i);
    }

    OSStatus MIDIEndpointGetEntity(MIDIEndpointRef endpoint, MIDIEntityRef* outEntity)
    {
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        Object* e = s.Get(endpoint, {Kind::Source, Kind::Destination});
        if (!e)
            return kMIDIUnknownEndpoint;
        if (!e->fParent)
            return kMIDIObjectNotFound; // a virtual endpoint has no entity
        if (outEntity)
            *outEntity = e->fParent;
        return noErr;
    }

    OSStatus MIDIEntityGetDevice(MIDIEntityRef entity, MIDIDeviceRef* outDevice)
    {
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        Object* e = s.Get(entity, {Kind::Entity});
        if (!e)
            return kMIDIObjectNotFound;
        if (outDevice)
            *outDevice = e->fParent;
        return noErr;
    }

    ItemCount MIDIEntityGetNumberOfSources(MIDIEntityRef entity)
    {
        return ChildCount(entity, Kind::Entity, &Object::fSources);
    }

    MIDIEndpointRef MIDIEntityGetSource(MIDIEntityRef entity, ItemCount i)
    {
        return Child(entity, Kind::Entity, &Object::fSources, i);
    }

    ItemCount MIDIEntityGetNumberOfDestinations(MIDIEntityRef entity)
    {
        return ChildCount(entity, Kind::Entity, &Object::fDestinations);
    }

    MIDIEndpointRef MIDIEntityGetDestination(MIDIEntityRef entity, ItemCount i)
    {
        return Child(entity, Kind::Entity, &Object::fDestinations, i);
    }

    ItemCount MIDIDeviceGetNumberOfEntities(MIDIDeviceRef device)
    {
        return ChildCount(device, Kind::Device, &Object::fEntities);
    }

    MIDIEntityRef MIDIDeviceGetEntity(MIDIDeviceRef device, ItemCount i)
    {
        return Child(device, Kind::Device, &Object::fEntities, i);
    }

    OSStatus MIDIObjectFindByUniqueID(MIDIUniqueID id, MIDIObjectRef* outObject, MIDIObjectType* outType)
    {
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        // Id 0 is refused before the search, since it stands for "no id".
        MIDIObjectRef ref = id ? s.FindUnique(id) : 0;
        if (!ref)
            return kMIDIObjectNotFound;
        Object& o = s.fObjects[ref];
        MIDIObjectType type = o.fKind == Kind::Device   ? kMIDIObjectType_Device
                              : o.fKind == Kind::Entity ? kMIDIObjectType_Entity
                              : o.fKind == Kind::Source ? kMIDIObjectType_Source
                                                        : kMIDIObjectType_Destination;
        // The mask is added to the plain type, so an endpoint of an external device reports both
        // what it is and where it belongs.
        if (s.IsExternal(o))
            type |= kMIDIObjectType_ExternalMask;
        if (outObject)
            *outObject = ref;
        if (outType)
            *outType = type;
        return noErr;
    }

    OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef obj, CFStringRef propertyID, SInt32* outValue)
    {
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        Object* o = s.Get(obj, {Kind::Device, Kind::Entity, Kind::Source, Kind::Destination});
        if (!o)
            return kMIDIObjectNotFound;
        std::string name = Utf8(propertyID);
        // Answered from the object itself: the id is the key to the store rather than a value kept
        // in it.
        if (name == "uniqueID")
        {
            if (outValue)
                *outValue = o->fUniqueID;
            return noErr;
        }
        const PropertyValue* v = s.Lookup(obj, name);
        if (!v)
            return kMIDIUnknownProperty;
        // A value of another type is reported as such and not converted: asking for "name" as an
        // integer gives kMIDIWrongPropertyType.
        auto* i = std::get_if<SInt32>(v);
        if (!i)
            return kMIDIWrongPropertyType;
        if (outValue)
            *outValue = *i;
        return noErr;
    }

    // Common path of the three typed setters. An ordinary property goes into the store under the
    // object's unique id and the file is rewritten at once; "uniqueID" changes only the object in
    // memory.
    static OSStatus SetProperty(MIDIObjectRef obj, CFStringRef propertyID, PropertyValue value)
    {
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        Object* o = s.Get(obj, {Kind::Device, Kind::Entity, Kind::Source, Kind::Destination});
        if (!o)
            return kMIDIObjectNotFound;
        std::string name = Utf8(propertyID);
        if (name.empty())
            return kMIDIUnknownProperty;
        if (name == "uniqueID")
        {
            auto* id = std::get_if<SInt32>(&value);
            if (!id)
                return kMIDIWrongPropertyType;
            MIDIObjectRef other = s.FindUnique(*id);
            // Setting the id the object already has is allowed, because then the search finds the
            // object itself. Id 0 is refused, as it marks objects without an id.
            if (*id == 0 || (other && other != obj))
                return kMIDIIDNotUnique;
            o->fUniqueID = *id; // the values stored for this id now belong to the object
            return noErr;
        }
        // Takes in what other programs have written, so that the rewrite below adds to their
        // values and doesn't undo them.
        s.RefreshStore();
        s.fStored[o->fUniqueID][name] = std::move(value);
        return s.WriteStore() ? OSStatus(noErr) : OSStatus(kMIDINotPermitted);
    }

    OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef obj, CFStringRef propertyID, SInt32 value)
    {
        return SetProperty(obj, propertyID, value);
    }

    OSStatus MIDIObjectGetStringProperty(MIDIObjectRef obj, CFStringRef propertyID, CFStringRef* str)
    {
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        if (!s.Get(obj, {Kind::Device, Kind::Entity, Kind::Source, Kind::Destination}))
            return kMIDIObjectNotFound;
        const PropertyValue* v = s.Lookup(obj, Utf8(propertyID));
        if (!v)
            return kMIDIUnknownProperty;
        auto* text = std::get_if<std::string>(v);
        if (!text)
            return kMIDIWrongPropertyType;
        // A new string that the caller owns and must release, not a view of the stored value.
        if (str)
            *str = CFStringCreateWithCString(nullptr, text->c_str(), kCFStringEncodingUTF8);
        return noErr;
    }

    OSStatus MIDIObjectSetStringProperty(MIDIObjectRef obj, CFStringRef propertyID, CFStringRef str)
    {
        if (!str)
            return paramErr;
        return SetProperty(obj, propertyID, Utf8(str));
    }

    OSStatus MIDIObjectGetDataProperty(MIDIObjectRef obj, CFStringRef propertyID, CFDataRef* outData)
    {
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        if (!s.Get(obj, {Kind::Device, Kind::Entity, Kind::Source, Kind::Destination}))
            return kMIDIObjectNotFound;
        const PropertyValue* v = s.Lookup(obj, Utf8(propertyID));
        if (!v)
            return kMIDIUnknownProperty;
        auto* bytes = std::get_if<std::vector<UInt8>>(v);
        if (!bytes)
            return kMIDIWrongPropertyType;
        // The caller owns this copy and must release it.
        if (outData)
            *outData = CFDataCreate(nullptr, bytes->data(), static_cast<CFIndex>(bytes->size()));
        return noErr;
    }

    OSStatus MIDIObjectSetDataProperty(MIDIObjectRef obj, CFStringRef propertyID, CFDataRef data)
    {
        if (!data)
            return paramErr;
        const UInt8* p = CFDataGetBytePtr(data);
        return SetProperty(obj, propertyID, std::vector<UInt8>(p, p + CFDataGetLength(data)));
    }

    // Removes only a stored value. What the object was made with remains, so removing a stored
    // "name" brings the original name back, and a property with no stored value gives
    // kMIDIUnknownProperty.
    OSStatus MIDIObjectRemoveProperty(MIDIObjectRef obj, CFStringRef propertyID)
    {
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        Object* o = s.Get(obj, {Kind::Device, Kind::Entity, Kind::Source, Kind::Destination});
        if (!o)
            return kMIDIObjectNotFound;
        s.RefreshStore();
        auto it = s.fStored.find(o->fUniqueID);
        if (it == s.fStored.end() || it->second.erase(Utf8(propertyID)) == 0)
            return kMIDIUnknownProperty;
        return s.WriteStore() ? OSStatus(noErr) : OSStatus(kMIDINotPermitted);
    }

    // Queues each packet for the destination and returns without waiting for delivery. The port
    // serves only as a check that the caller has an output port; it isn't recorded with the
    // packet.
    OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef dest, const MIDIPacketList* pktlist)
    {
        if (!pktlist)
            return paramErr;
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        Object* p = s.Get(port, {Kind::Port});
        if (!p || p->fInput)
            return kMIDIInvalidPort;
        if (!s.Get(dest, {Kind::Destination}))
            return kMIDIUnknownEndpoint;
        const MIDIPacket* packet = &pktlist->packet[0];
        // Packets vary in length, so the next is reached through MIDIPacketNext and not by
        // indexing. A time stamp of 0 means now; one already past is delivered as soon as the
        // thread gets to it.
        for (UInt32 i = 0; i < pktlist->numPackets; ++i, packet = MIDIPacketNext(packet))
            s.Enqueue(dest, false, packet->timeStamp ? packet->timeStamp : Now(), packet->data,
                      packet->length);
        return noErr;
    }

    // Drops output that is still in the future, for one destination or, with dest 0, for all. If
    // now is 1000, a packet due at 900 is still delivered and one due at 1500 is removed. Packets
    // received from sources are not touched.
    OSStatus MIDIFlushOutput(MIDIEndpointRef dest)
    {
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        if (dest && !s.Get(dest, {Kind::Destination}))
            return kMIDIUnknownEndpoint;
        // What is due already is on its way, as a cable would have it: only the later output goes.
        const MIDITimeStamp now = Now();
        s.fQueue.erase(std::remove_if(s.fQueue.begin(), s.fQueue.end(),
                                      [&](const Delivery& d) {
                                          return !d.fToSourcePorts && (dest == 0 || d.fEndpoint == dest) &&
                                                 d.fDue > now;
                                      }),
                       s.fQueue.end());
        return noErr;
    }

    // Input from a source, handed to the input ports connected to it. The packets' own time stamps
    // are replaced by the present time, so they go out at once and in list order.
    OSStatus MIDIReceived(MIDIEndpointRef src, const MIDIPacketList* pktlist)
    {
        if (!pktlist)
            return paramErr;
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        if (!s.Get(src, {Kind::Source}))
            return kMIDIUnknownEndpoint;
        // If no port is connected, the packets are still queued, and Run drops them when it finds
        // nobody to give them to.
        const MIDIPacket* packet = &pktlist->packet[0];
        for (UInt32 i = 0; i < pktlist->numPackets; ++i, packet = MIDIPacketNext(packet))
            s.Enqueue(src, true, Now(), packet->data, packet->length);
        return noErr;
    }

    OSStatus MIDISourceCreate(MIDIClientRef client, CFStringRef name, MIDIEndpointRef* outSrc)
    {
        if (!outSrc)
            return paramErr;
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        return MakeOwned(s, client, Kind::Source, name, outSrc) ? OSStatus(noErr)
                                                                : OSStatus(kMIDIInvalidClient);
    }

    OSStatus MIDIDestinationCreate(MIDIClientRef client, CFStringRef name, MIDIReadProc readProc,
                                   void* refCon, MIDIEndpointRef* outDest)
    {
        if (!outDest)
            return paramErr;
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        Object* e = MakeOwned(s, client, Kind::Destination, name, outDest);
        if (!e)
            return kMIDIInvalidClient;
        e->fReadProc = readProc;
        e->fReadRefCon = refCon;
        return noErr;
    }

    OSStatus MIDIEndpointDispose(MIDIEndpointRef endpt)
    {
        Server& s = TheServer();
        std::unique_lock<std::recursive_mutex> hold(s.fLock);
        Object* e = s.Get(endpt, {Kind::Source, Kind::Destination});
        if (!e)
            return kMIDIUnknownEndpoint;
        if (!e->fVirtual)
            return kMIDINotPermitted; // a device's endpoints go with the device
        // The entry e must not be used after this, since the lock may have been released; the
        // steps below work from the ref alone.
        s.WaitIdle(endpt, hold);
        // Ports may still list this source. Without this they would keep entries that can no
        // longer match anything.
        for (auto& [ref, o] : s.fObjects)
            if (o.fKind == Kind::Port)
                o.fConnections.erase(std::remove_if(o.fConnections.begin(), o.fConnections.end(),
                                                    [&](const auto& c) { return c.first == endpt; }),
                                     o.fConnections.end());
        // Packets not yet delivered go with the endpoint, whether they were sent to it or received
        // on it.
        s.fQueue.erase(std::remove_if(s.fQueue.begin(), s.fQueue.end(),
                                      [&](const Delivery& d) { return d.fEndpoint == endpt; }),
                       s.fQueue.end());
        s.Erase(endpt);
        return noErr;
    }

    // The returned pointer is the first slot and is meant to be passed to MIDIPacketListAdd as its
    // current packet.
    MIDIPacket* MIDIPacketListInit(MIDIPacketList* pktlist)
    {
        pktlist->numPackets = 0;
        return &pktlist->packet[0];
    }

    // Appends a packet and returns it, to be passed as curPacket in the next call. When there is
    // no room it returns null and leaves the list unchanged; since a null curPacket is refused
    // too, a run of calls can be checked once at the end.
    MIDIPacket* MIDIPacketListAdd(MIDIPacketList* pktlist, ByteCount listSize, MIDIPacket* curPacket,
                                  MIDITimeStamp time, ByteCount nData, const Byte* data)
    {
        if (!pktlist || !curPacket || nData > 256)
            return nullptr;
        // A new packet goes after the current one (or is the current one when the list is empty).
        MIDIPacket* at = pktlist->numPackets == 0 ? curPacket : MIDIPacketNext(curPacket);
        auto end = reinterpret_cast<const Byte*>(pktlist) + listSize;
        // The data may end exactly at listSize bytes from the start of the list; one byte more is
        // refused. Nothing is written before this test.
        if (reinterpret_cast<const Byte*>(&at->data[nData]) > end)
            return nullptr;
        at->timeStamp = time;
        at->length = static_cast<UInt16>(nData);
        std::memcpy(at->data, data, nData);
        ++pktlist->numPackets;
        return at;
    }

    // --- the setup

    OSStatus MIDIDeviceCreate(void*, CFStringRef name, CFStringRef manufacturer, CFStringRef model,
                              MIDIDeviceRef* outDevice)
    {
        // The new device has no entities and is outside the setup. Its endpoints become visible
        // only after MIDIDeviceAddEntity and MIDISetupAddDevice, in either order.
        if (!outDevice)
            return paramErr;
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        *outDevice = s.Make(Kind::Device, 0);
        Object& d = s.fObjects[*outDevice];
        SetName(d, name);
        if (manufacturer)
            d.fProperties["manufacturer"] = Utf8(manufacturer);
        if (model)
            d.fProperties["model"] = Utf8(model);
        return noErr;
    }

    OSStatus MIDIExternalDeviceCreate(CFStringRef name, CFStringRef manufacturer, CFStringRef model,
                                      MIDIDeviceRef* outDevice)
    {
        // Built as an ordinary device and then marked. As it isn't in the setup yet, Visible can't
        // list it in the moment between the two steps.
        OSStatus err = MIDIDeviceCreate(nullptr, name, manufacturer, model, outDevice);
        if (err == noErr)
        {
            Server& s = TheServer();
            std::lock_guard<std::recursive_mutex> hold(s.fLock);
            s.fObjects[*outDevice].fExternal = true;
        }
        return err;
    }

    // Makes the entity and its endpoints under one hold of the lock, so other threads don't see it
    // half built. If the device is already in the setup, the endpoints are visible as soon as this
    // returns.
    OSStatus MIDIDeviceAddEntity(MIDIDeviceRef device, CFStringRef name, Boolean, ItemCount numSources,
                                 ItemCount numDestinations, MIDIEntityRef* newEntity)
    {
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        if (!s.Get(device, {Kind::Device}))
            return kMIDIObjectNotFound;
        MIDIEntityRef entity = s.Make(Kind::Entity, device);
        s.fObjects[device].fEntities.push_back(entity);
        SetName(s.fObjects[entity], name);
        MakeEndpoints(s, s.fObjects[entity], entity, numSources, Kind::Source);
        MakeEndpoints(s, s.fObjects[entity], entity, numDestinations, Kind::Destination);
        if (newEntity)
            *newEntity = entity;
        return noErr;
    }

    // The external flag must agree with the call used: MIDISetupAddDevice on an external device
    // gives kMIDIObjectNotFound. Removing clears only the flag, so the device and its refs live on
    // and can be added again.
    static OSStatus SetInSetup(MIDIDeviceRef device, bool external, bool in)
    {
        Server& s = TheServer();
        std::lock_guard<std::recursive_mutex> hold(s.fLock);
        Object* d = s.Get(device, {Kind::Device});
        if (!d || d->fExternal != external)
            return kMIDIObjectNotFound;
        d->fInSetup = in;
        return noErr;
    }

    OSStatus MIDISetupAddDevice(MIDIDeviceRef device)
    {
        return SetInSetup(device, false, true);
    }
    OSStatus MIDISetupRemoveDevice(MIDIDeviceRef device)
    {
        return SetInSetup(device, false, false);
    }
    OSStatus MIDISetupAddExternalDevice(MIDIDeviceRef device)
    {
        return SetInSetup(device, true, true);
    }
    OSStatus MIDISetupRemoveExternalDevice(MIDIDeviceRef device)
    {
        return SetInSetup(device, true, false);
    }

    OSStatus MIDIDeviceDispose(MIDIDeviceRef device)
    {
        Server& s = TheServer();
        std::unique_lock<std::recursive_mutex> hold(s.fLock);
        Object* d = s.Get(device, {Kind::Device});
        if (!d)
            return kMIDIObjectNotFound;
        // The refs are gathered first because the loop below may release the lock and erases the
        // entities; d and its list are not used after this point.
        std::vector<MIDIObjectRef> gone;
        for (MIDIEntityRef e : d->fEntities)
        {
            Object& entity = s.fObjects[e];
            gone.insert(gone.end(), entity.fSources.begin(), entity.fSources.end());
            gone.insert(gone.end(), entity.fDestinations.begin(), entity.fDestinations.end());
            gone.push_back(e);
        }
        for (MIDIObjectRef g : gone)
        {
            // Matters for destinations, whose driver procedure may be running. Sources and
            // entities aren't recorded in fDelivering, so for them it returns at once.
            s.WaitIdle(g, hold);
            for (auto& [ref, o] : s.fObjects)
                if (o.fKind == Kind::Port)
                    o.fConnections.erase(std::remove_if(o.fConnections.begin(), o.fConnections.end(),
                                                        [&](const auto& c) { return c.first == g; }),
                                         o.fConnections.end());
            s.fQueue.erase(std::remove_if(s.fQueue.begin(), s.fQueue.end(),
                                          [&](const Delivery& q) { return q.fEndpoint == g; }),
                           s.fQueue.end());
            s.Erase(g);
        }
        s.Erase(device);
        return noErr;
    }

    // Gives a device's destination the procedure that receives what programs send to it, or takes
    // it away when readProc is null. A virtual destination is refused, as it got its procedure
    // when it was made.
    OSStatus MIDIEndpointSetDriverReadProc(MIDIEndpointRef destination, MIDIReadProc readProc, void* refCon)
    {
        Server& s = TheServer();
        std::unique_lock<std::recursive_mutex> hold(s.fLock);
        Object* e = s.Get(destination, {Kind::Destination});
        if (!e)
            return kMIDIUnknownEndpoint;
        if (e->fVirtual)
            return kMIDIWrongEndpointType;
        // On removal, lets a running call finish, so that the caller may then free what the old
        // refCon points to.
        if (!readProc)
            s.WaitIdle(destination, hold);
        // The wait may have released the lock, and another thread may have disposed of the device
        // meanwhile, so the earlier pointer can't be relied on.
        e = s.Get(destination, {Kind::Destination});
        if (!e)
            return kMIDIUnknownEndpoint;
        e->fReadProc = readProc;
        e->fReadRefCon = refCon;
        return noErr;
    }

} // extern "C"
