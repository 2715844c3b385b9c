/*
 * Finds OSC clients on the network through DNS-SD and hands their list to one listener. A browse
 * thread adds or removes service records; each record has its own resolve thread, which stores
 * host and port, looks up the address and repeats a failed lookup. These threads share the record
 * list under the engine's lock and mark it modified. A timer polls that mark through the ZC
 * functions, copies out the resolved records and passes them on. ZC_Init must come before
 * browsing, and a thread must be joined without the engine's lock held, as its callbacks take it.
 */
#include "osc/OSCZeroConf.h"

#include "osc/OSCReport.h"
#include "osc/OSCServer.h"
#include "osc/OSCTransports.h"

#include <ip/NetworkingUtils.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
// Changed only under the engine's lock in BrowseCallback. It outlives the engine, so a handle kept
// from a destroyed engine does not match a record of the next one.
unsigned gNextUniqueID = 1;

// oscpack's lookup is not safe on two threads at once; resolve threads take turns.
std::mutex gHostLookupMutex;

std::unique_ptr<ZeroConfEngine> gInstance;
std::mutex gInstanceMutex;

// Copied by the engine's constructor, so a change reaches only engines created afterwards.
std::atomic<ZeroConfEngine::HostLookup> gHostLookup{&GetHostByName};
std::atomic<std::chrono::milliseconds::rep> gRetryInterval{
    std::chrono::milliseconds(ZeroConfEngine::kHostLookupRetryInterval).count()};

// The call may block, and the mutex is held throughout, so one slow name delays the lookups of the
// other resolve threads; callers must not hold the engine's lock here.
unsigned long LookUp(ZeroConfEngine::HostLookup lookup, std::string const& host)
{
    std::lock_guard<std::mutex> serialised(gHostLookupMutex);
    return lookup(host.c_str());
}
} // namespace

// ---- ZeroConfEngine::SimpleServiceThread

ZeroConfEngine::SimpleServiceThread::SimpleServiceThread(DNSServiceRef ref, std::function<void()> idle,
                                                         std::chrono::milliseconds period)
    : fRef(ref), fIdle(std::move(idle)), fPeriod(period), fWake(std::make_unique<WakePipe>())
{
    if (fRef == nullptr)
        return;
    try
    {
        fThread = std::thread([this] { Run(); });
    }
    catch (std::system_error const&)
    {
        // The object owns ref, so without a thread to serve it the operation is ended at once; the
        // null keeps the destructor from freeing it a second time.
        DNSServiceRefDeallocate(fRef);
        fRef = nullptr;
    }
}

ZeroConfEngine::SimpleServiceThread::~SimpleServiceThread()
{
    // The flag is set before the wake, so that the thread sees it as soon as poll returns. The
    // reference is freed only after the join, because Run uses it until it ends; the join also
    // waits out a callback or host lookup in progress.
    fStop = true;
    fWake->Wake();
    if (fRef != nullptr)
        shutdown(DNSServiceRefSockFD(fRef), SHUT_RDWR);
    if (fThread.joinable())
        fThread.join();
    if (fRef != nullptr)
        DNSServiceRefDeallocate(fRef);
}

void ZeroConfEngine::SimpleServiceThread::Run()
{
    int fd = DNSServiceRefSockFD(fRef);
    while (!fStop.load())
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {fWake->ReadEnd(), POLLIN, 0}};
        // Without an idle function the wait has no limit, so a result of 0 occurs only when fIdle
        // is set. The period is raised to at least 1 ms, as 0 would turn the loop into a busy one.
        // Each reply restarts the wait, so idle runs only after a full quiet period.
        int ready = poll(fds, 2, fIdle ? static_cast<int>(std::max<long long>(fPeriod.count(), 1)) : -1);
        if (fStop.load())
            return;
        if (ready == 0)
        {
            fIdle();
            continue;
        }
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return; // the operation delivers nothing more
        }
        if (fds[0].revents != 0 && DNSServiceProcessResult(fRef) != kDNSServiceErr_NoError)
            return;
    }
}

// ---- ZeroConfEngine

ZeroConfEngine::ZeroConfEngine()
    : fLookup(gHostLookup.load()), fRetryInterval(std::chrono::milliseconds(gRetryInterval.load()))
{
}

void ZeroConfEngine::SetHostLookup(HostLookup lookup, std::chrono::milliseconds retryInterval)
{
    gHostLookup = lookup != nullptr ? lookup : &GetHostByName;
    gRetryInterval = retryInterval.count();
}

ZeroConfEngine::~ZeroConfEngine()
{
    // Taken out under the lock, stopped after it: a callback waiting for the lock can finish.
    std::vector<std::unique_ptr<SimpleServiceThread>> browsers;
    std::vector<std::unique_ptr<ServiceData>> services;
    {
        std::lock_guard<std::recursive_mutex> lock(fLock);
        browsers.swap(fBrowseThreads);
    }
    browsers.clear(); // no browse callback runs after this
    {
        // This is a second step because, until the browse threads were joined, a callback could
        // still have listed a new record, which an earlier swap would have missed.
        std::lock_guard<std::recursive_mutex> lock(fLock);
        services.swap(fServices);
    }
    services.clear();
}

ZC_Error ZeroConfEngine::BrowseForService(char const* regType)
{
    DNSServiceRef ref = nullptr;
    if (DNSServiceBrowse(&ref, 0, 0, regType, nullptr, &ZeroConfEngine::BrowseCallbackS, this) !=
            kDNSServiceErr_NoError ||
        ref == nullptr)
        return ZC_BrowseFailed;
    auto thread = std::make_unique<SimpleServiceThread>(ref);
    std::lock_guard<std::recursive_mutex> lock(fLock);
    fBrowseThreads.push_back(std::move(thread));
    return ZC_NoError;
}

void ZeroConfEngine::BrowseCallbackS(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     DNSServiceErrorType error, char const* name, char const* regType,
                                     char const* domain, void* context)
{
    if (context != nullptr)
        static_cast<ZeroConfEngine*>(context)->BrowseCallback(flags, interfaceIndex, error, name, regType,
                                                              domain);
}

void ZeroConfEngine::ResolveCallbackS(DNSServiceRef ref, DNSServiceFlags, uint32_t, DNSServiceErrorType error,
                                      char const* fullName, char const* hostTarget, uint16_t port, uint16_t,
                                      unsigned char const*, void* context)
{
    if (context != nullptr)
        static_cast<ZeroConfEngine*>(context)->ResolveCallback(ref, error, fullName, hostTarget, port);
}

void ZeroConfEngine::BrowseCallback(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                                    char const* name, char const* regType, char const* domain)
{
    if (error != kDNSServiceErr_NoError || name == nullptr)
        return;
    if ((flags & kDNSServiceFlagsAdd) == 0)
    {
        // The record is moved out under the lock and destroyed after it, because its thread may be
        // waiting for that same lock in StoreLookup and the join would then never end.
        std::unique_ptr<ServiceData> removed;
        {
            std::lock_guard<std::recursive_mutex> lock(fLock);
            auto it = std::find_if(fServices.begin(), fServices.end(),
                                   [&](auto const& s) { return s->name == name; });
            if (it == fServices.end())
                return;
            removed = std::move(*it);
            fServices.erase(it);
            fModified = true;
        }
        removed.reset(); // its resolve thread is stopped outside the lock
        return;
    }
    auto record = std::make_unique<ServiceData>();
    record->interfaceIndex = interfaceIndex;
    record->name = name;
    record->regType = regType != nullptr ? regType : "";
    record->domain = domain != nullptr ? domain : "";
    // The record is listed before its resolve can answer: the answer finds it by reference.
    std::lock_guard<std::recursive_mutex> lock(fLock);
    record->uniqueID = gNextUniqueID++;
    DNSServiceRef ref = nullptr;
    if (DNSServiceResolve(&ref, 0, interfaceIndex, name, regType, domain, &ZeroConfEngine::ResolveCallbackS,
                          this) != kDNSServiceErr_NoError ||
        ref == nullptr)
        return; // never listed
    record->resolveRef = ref;
    ServiceData* listed = record.get();
    fServices.push_back(std::move(record));
    // The lock is still held, so an immediate reply waits in ResolveCallback until the thread
    // member is set. The idle function captures ref and not the record, which may have left the
    // list by the time it runs.
    listed->thread = std::make_unique<SimpleServiceThread>(
        ref, [this, ref] { RetryHostLookup(ref); }, fRetryInterval);
}

void ZeroConfEngine::ResolveCallback(DNSServiceRef ref, DNSServiceErrorType error, char const* fullName,
                                     char const* hostTarget, uint16_t port)
{
    if (error != kDNSServiceErr_NoError || hostTarget == nullptr)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(fLock);
        ServiceData* record = Find(ref);
        if (record == nullptr)
            return;
        record->fullName = fullName != nullptr ? fullName : "";
        record->hostName = hostTarget;
        // Kept in network byte order, as DNS-SD delivers it; DoTimerCallback converts it.
        record->port = port;
    }
    // The blocking host lookup runs outside the engine's lock.
    std::string host = hostTarget;
    StoreLookup(ref, host, LookUp(fLookup, host));
}

// Runs after each quiet period of a resolve thread, but does work only for a record whose last
// lookup failed. A host already found is not looked up again until a new resolve reply.
void ZeroConfEngine::RetryHostLookup(DNSServiceRef ref)
{
    std::string host;
    {
        std::lock_guard<std::recursive_mutex> lock(fLock);
        ServiceData* record = Find(ref);
        if (record == nullptr || !record->hostNotFound)
            return;
        host = record->hostName;
    }
    StoreLookup(ref, host, LookUp(fLookup, host));
}

// Files the result of a lookup. The lookup ran without the lock, so the record is searched for
// again and its host compared before an address is stored.
void ZeroConfEngine::StoreLookup(DNSServiceRef ref, std::string const& host, unsigned long address)
{
    std::string service;
    // Both flags mark a change of state, so a host that stays missing is reported once and not on
    // every retry, and its return is reported only after such a loss.
    bool lost = false;
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> lock(fLock);
        ServiceData* record = Find(ref);
        if (record == nullptr || record->hostName != host)
            return; // gone, or a later reply named another host
        service = record->name;
        if (address == 0)
        {
            // Listed at 0.0.0.0 the client would be sent to nowhere and its messages dropped: it
            // stays out of the list until its host is found.
            lost = !record->hostNotFound;
            // Only a resolved record is in the timer's list, so only its loss calls for a rebuild;
            // repeated failures change nothing there.
            if (record->resolved)
                fModified = true;
            record->hostNotFound = true;
            record->resolved = false;
            std::memset(record->address, 0, sizeof(record->address));
        }
        else
        {
            found = record->hostNotFound;
            record->hostNotFound = false;
            // The address is in host order and is split from the top byte down: 0xC0A80114 gives
            // 192, 168, 1, 20.
            for (int i = 0; i < 4; ++i)
                record->address[i] = static_cast<unsigned char>(address >> (24 - 8 * i));
            record->resolved = true;
            fModified = true;
        }
    }
    if (lost)
        OSCReport("OSC: the host \"%s\" of the OSC client \"%s\" was not found; the client is left out "
                  "until it is (looked up again every %lld s)",
                  host.c_str(), service.c_str(),
                  static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(fRetryInterval).count()));
    if (found)
        OSCReport("OSC: the host \"%s\" of the OSC client \"%s\" was found at %lu.%lu.%lu.%lu", host.c_str(),
                  service.c_str(), (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
}

// Caller holds fLock, and the pointer is good only while it is held.
ZeroConfEngine::ServiceData* ZeroConfEngine::Find(unsigned handle)
{
    for (auto& s : fServices)
        if (s->uniqueID == handle)
            return s.get();
    return nullptr;
}

ZeroConfEngine::ServiceData* ZeroConfEngine::Find(DNSServiceRef ref)
{
    for (auto& s : fServices)
        if (s->resolveRef == ref)
            return s.get();
    return nullptr;
}

bool ZeroConfEngine::TestAndClearModified()
{
    std::lock_guard<std::recursive_mutex> lock(fLock);
    bool modified = fModified;
    fModified = false;
    return modified;
}

// The index is only a position and shifts when an earlier record is removed; the handle stays with
// its record.
ZC_Error ZeroConfEngine::GetNthServiceHandle(unsigned n, unsigned& handle)
{
    std::lock_guard<std::recursive_mutex> lock(fLock);
    if (n >= fServices.size())
        return ZC_NoSuchService;
    handle = fServices[n]->uniqueID;
    return ZC_NoError;
}

// Runs field under the lock, and also for an unresolved record: the caller then gets the stored
// value together with ZC_NotResolved.
template <class Field> ZC_Error ZeroConfEngine::Get(unsigned handle, Field field)
{
    std::lock_guard<std::recursive_mutex> lock(fLock);
    ServiceData* record = Find(handle);
    if (record == nullptr)
        return ZC_NoSuchService;
    field(*record);
    return record->resolved ? ZC_NoError : ZC_NotResolved;
}

ZC_Error ZeroConfEngine::GetName(unsigned handle, std::string& out)
{
    return Get(handle, [&](ServiceData const& s) { out = s.name; });
}
ZC_Error ZeroConfEngine::GetRegType(unsigned handle, std::string& out)
{
    return Get(handle, [&](ServiceData const& s) { out = s.regType; });
}
ZC_Error ZeroConfEngine::GetDomain(unsigned handle, std::string& out)
{
    return Get(handle, [&](ServiceData const& s) { out = s.domain; });
}
ZC_Error ZeroConfEngine::GetFullname(unsigned handle, std::string& out)
{
    return Get(handle, [&](ServiceData const& s) { out = s.fullName; });
}
ZC_Error ZeroConfEngine::GetHostname(unsigned handle, std::string& out)
{
    return Get(handle, [&](ServiceData const& s) { out = s.hostName; });
}
ZC_Error ZeroConfEngine::GetPort(unsigned handle, unsigned short& port)
{
    return Get(handle, [&](ServiceData const& s) { port = s.port; });
}
ZC_Error ZeroConfEngine::GetIP(unsigned handle, unsigned char* address)
{
    return Get(handle, [&](ServiceData const& s) { std::memcpy(address, s.address, 4); });
}

// ---- Facade

ZeroConfEngine* GetEVInstance(ZC_STATE state)
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    // Creating twice keeps the existing engine. ZC_Destroy joins the engine's threads while this
    // mutex is held, so their callbacks must not call the ZC functions.
    if (state == ZC_Create && gInstance == nullptr)
        gInstance = std::make_unique<ZeroConfEngine>();
    else if (state == ZC_Destroy)
        gInstance.reset();
    return gInstance.get();
}

ZeroConfEngine* GetZCInstance()
{
    return GetEVInstance(ZC_Current);
}

void ZC_Init()
{
    GetEVInstance(ZC_Create);
}

void ZC_Free()
{
    GetEVInstance(ZC_Destroy);
}

ZC_Error ZC_BrowseForService(char const* regType)
{
    ZeroConfEngine* engine = GetZCInstance();
    return engine != nullptr ? engine->BrowseForService(regType) : ZC_BrowseFailed;
}

bool ZC_TestAndClearModified()
{
    ZeroConfEngine* engine = GetZCInstance();
    return engine != nullptr && engine->TestAndClearModified();
}

ZC_Error ZC_GetNthServiceHandle(unsigned n, unsigned& handle)
{
    ZeroConfEngine* engine = GetZCInstance();
    return engine != nullptr ? engine->GetNthServiceHandle(n, handle) : ZC_NoSuchService;
}

// The size protocol shared by the text getters: on success the text is copied with its terminator;
// with a null or short buffer, length is set to the size needed. For "osc" a length of 3 gives
// ZC_BufferTooSmall and sets length to 4. A failed lookup, ZC_NotResolved included, returns before
// buffer and length are touched.
ZC_Error HandleStringResult(ZC_Error result, std::string const& text, char* buffer, unsigned& length)
{
    if (result != ZC_NoError)
        return result;
    if (buffer != nullptr && length >= text.size() + 1)
    {
        std::strncpy(buffer, text.c_str(), length);
        return ZC_NoError;
    }
    length = static_cast<unsigned>(text.size() + 1);
    return ZC_BufferTooSmall;
}

namespace
{
template <ZC_Error (ZeroConfEngine::*Getter)(unsigned, std::string&)>
ZC_Error GetText(unsigned handle, char* buffer, unsigned& length)
{
    ZeroConfEngine* engine = GetZCInstance();
    if (engine == nullptr)
        return ZC_NoSuchService;
    std::string text;
    // The text goes in by reference, so the getter has filled it before the function body runs,
    // whatever order the arguments are evaluated in.
    return HandleStringResult((engine->*Getter)(handle, text), text, buffer, length);
}
} // namespace

ZC_Error ZC_GetName(unsigned handle, char* buffer, unsigned& length)
{
    return GetText<&ZeroConfEngine::GetName>(handle, buffer, length);
}
ZC_Error ZC_GetRegType(unsigned handle, char* buffer, unsigned& length)
{
    return GetText<&ZeroConfEngine::GetRegType>(handle, buffer, length);
}
ZC_Error ZC_GetDomain(unsigned handle, char* buffer, unsigned& length)
{
    return GetText<&ZeroConfEngine::GetDomain>(handle, buffer, length);
}
ZC_Error ZC_GetFullname(unsigned handle, char* buffer, unsigned& length)
{
    return GetText<&ZeroConfEngine::GetFullname>(handle, buffer, length);
}
ZC_Error ZC_GetHostname(unsigned handle, char* buffer, unsigned& length)
{
    return GetText<&ZeroConfEngine::GetHostname>(handle, buffer, length);
}

ZC_Error ZC_GetPort(unsigned handle, unsigned short& port)
{
    ZeroConfEngine* engine = GetZCInstance();
    return engine != nullptr ? engine->GetPort(handle, port) : ZC_NoSuchService;
}

ZC_Error ZC_GetIP(unsigned handle, unsigned char* address)
{
    ZeroConfEngine* engine = GetZCInstance();
    return engine != nullptr ? engine->GetIP(handle, address) : ZC_NoSuchService;
}

// ---- OSCZeroConf

namespace
{
std::unique_ptr<OSCZeroConf>& TheInstance()
{
    static std::unique_ptr<OSCZeroConf> instance;
    return instance;
}
} // namespace

OSCZeroConf* OSCZeroConf::Instance()
{
    if (!TheInstance())
        TheInstance() = std::make_unique<OSCZeroConf>();
    return TheInstance().get();
}

void OSCZeroConf::DeleteInstance()
{
    TheInstance().reset();
}

OSCZeroConf::~OSCZeroConf()
{
    // The timer stops first, so that no callback reads the engine while it is freed. An object
    // that did not browse leaves the shared engine alone.
    Stop();
    if (fBrowsing)
        ZC_Free();
}

void OSCZeroConf::StartBrowsing()
{
    if (fBrowsing)
        return;
    fBrowsing = true;
    ZC_Init();
    // When browsing fails the engine is freed, and the timer then runs without effect, because
    // ZC_TestAndClearModified gives false without an engine.
    if (ZC_BrowseForService("_osc._udp") != ZC_NoError)
        ZC_Free();
    SetInterval(1.0);
    Start();
}

void OSCZeroConf::SetClientList(std::vector<OSCClient> clients)
{
    fClients = std::move(clients);
    if (fClient != nullptr)
    {
        // The callback gets a copy, so changes it makes to its argument do not reach fClients.
        std::vector<OSCClient> copy = fClients;
        fClient->OSCClientAddedOrRemoved(copy);
    }
}

void OSCZeroConf::DoTimerCallback()
{
    // The mark is cleared before the records are read, so a change during the loop below sets it
    // again and the next tick rebuilds the list, which also makes up for an index that shifted.
    if (!ZC_TestAndClearModified())
        return;
    fClients.clear();
    unsigned handle = 0;
    for (unsigned n = 0; ZC_GetNthServiceHandle(n, handle) == ZC_NoError; ++n)
    {
        char text[256];
        unsigned length = sizeof(text);
        OSCClient client;
        if (ZC_GetName(handle, text, length) == ZC_NoError)
            client.serviceName = UString(text, UString::kOneByteEncoding);
        // Set again because a call that finds the buffer too small writes the needed size here:
        // after a name of 300 characters it would be 301, and the next call would take the
        // 256-byte buffer for a larger one.
        length = sizeof(text);
        if (ZC_GetHostname(handle, text, length) == ZC_NoError)
            client.hostName = UString(text, UString::kOneByteEncoding);
        unsigned short port = 0;
        unsigned char address[4] = {0, 0, 0, 0};
        ZC_GetPort(handle, port);
        // Not resolved yet, or its host not found: it has no address to be reached at.
        if (ZC_GetIP(handle, address) != ZC_NoError)
            continue;
        // The port is still in network order: 8000 is sent as bytes 1F 40, which a little-endian
        // machine reads as 0x401F until ntohs turns it back.
        client.endpoint = IpEndpointName(address[0], address[1], address[2], address[3], ntohs(port));
        fClients.push_back(client);
    }
    if (fClient != nullptr)
    {
        std::vector<OSCClient> copy = fClients;
        fClient->OSCClientAddedOrRemoved(copy);
    }
}

void OSCZeroConf::RemoveVanishedClients(OSCServer& server, std::vector<OSCClient> const& list)
{
    // Endpoints are collected as copies first, because removing a device inside the loop could
    // change the list being walked and free the endpoint that is referred to.
    std::vector<IpEndpointName> gone;
    for (OSCDevice* device : server.GetOSCDevicePtrList())
    {
        IpEndpointName const& at = device->GetEndpoint();
        if (std::none_of(list.begin(), list.end(),
                         [&](OSCClient const& c)
                         { return c.endpoint.address == at.address && c.endpoint.port == at.port; }))
            gone.push_back(at);
    }
    for (IpEndpointName const& at : gone)
        server.RemoveOSCDevice(at, OSC::kEndpointUDP);
}

// Picks the listed clients whose service name is among the names and whose endpoint the server has
// no device for. The match is by name, so a client that returned at another address is still
// recognised.
std::vector<OSCZeroConf::OSCClient> OSCZeroConf::ClientsToReattach(OSCServer const& server,
                                                                   std::vector<OSCClient> const& list,
                                                                   std::vector<UString> const& names)
{
    std::vector<OSCClient> attach;
    for (OSCClient const& client : list)
        if (std::find(names.begin(), names.end(), client.serviceName) != names.end() &&
            server.ResolveIpEndpoint(client.endpoint) == nullptr)
            attach.push_back(client);
    return attach;
}

// Keeps the clients whose service name contains the mark at any position, in the order of the
// list.
std::vector<OSCZeroConf::OSCClient> OSCZeroConf::TouchOSCClients(std::vector<OSCClient> const& list)
{
    const UString mark("(TouchOSC)", UString::kOneByteEncoding);
    std::vector<OSCClient> menu;
    for (OSCClient const& client : list)
        if (client.serviceName.find(mark, 0) != UString::npos)
            menu.push_back(client);
    return menu;
}
