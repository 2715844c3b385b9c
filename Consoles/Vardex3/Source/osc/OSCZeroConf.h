#pragma once
// Finding OSC clients on the network: a DNS-SD browse for "_osc._udp" with one resolve per service
// found (ZeroConfEngine, each operation on a thread of its own), a C-style facade over one
// process-wide engine (the ZC_ functions), and OSCZeroConf, which once a second on the main
// thread rebuilds the client list when anything changed and hands it to its one client (the
// shell's device list). Browsing starts with StartBrowsing; until then the list is only what
// SetClientList gives it (tests and tools).
#include "osc/OSCNetworkManager.h"

#include "UString/UString.h"

#include "DNSSD/dns_sd.h"
#include "UI/Timer.h"

#include <ip/IpEndpointName.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class OSCServer;
class WakePipe;

enum ZC_Error : int
{
    ZC_NoError = 0,
    ZC_NoSuchService = 1, // no record has this handle, or the index is past the end
    ZC_NotResolved = 2,   // the record exists but is not resolved yet (fields still filled)
    ZC_BrowseFailed = 4,  // the browse could not start
    ZC_BufferTooSmall = 5 // the caller's buffer is missing or too small; the needed length is written back
};

enum ZC_STATE : int
{
    ZC_Current = 0,
    ZC_Create = 1,
    ZC_Destroy = 2,
};

class ZeroConfEngine
{
public:
    // How a host name is looked up: its IPv4 address in host order, 0 when it is not found.
    using HostLookup = unsigned long (*)(char const* host);
    // A host name that was not found is looked up again after this pause.
    static constexpr std::chrono::seconds kHostLookupRetryInterval{5};

    // Runs one DNS-SD operation's replies on a thread of its own until stopped; `idle`, when
    // given, runs on that thread whenever `period` passes without a reply.
    class SimpleServiceThread
    {
    public:
        explicit SimpleServiceThread(DNSServiceRef ref, std::function<void()> idle = {},
                                     std::chrono::milliseconds period = {});
        // Stops the thread, then releases the operation.
        ~SimpleServiceThread();
        SimpleServiceThread(SimpleServiceThread const&) = delete;
        SimpleServiceThread& operator=(SimpleServiceThread const&) = delete;
        bool Running() const { return fThread.joinable(); }

    private:
        void Run();

        DNSServiceRef fRef;
        std::function<void()> fIdle;
        std::chrono::milliseconds fPeriod;
        std::atomic<bool> fStop{false};
        std::unique_ptr<WakePipe> fWake;
        std::thread fThread;
    };

    struct ServiceData
    {
        DNSServiceRef resolveRef = nullptr;
        unsigned uniqueID = 0;
        uint32_t interfaceIndex = 0;
        std::string name, regType, domain, fullName, hostName;
        unsigned short port = 0; // network order
        unsigned char address[4] = {0, 0, 0, 0};
        // True once resolved and its host's address found; getters answer ZC_NotResolved before.
        bool resolved = false;
        // The resolve answered, but its host name was not found (reported once; looked up again
        // every kHostLookupRetryInterval until it is found).
        bool hostNotFound = false;
        std::unique_ptr<SimpleServiceThread> thread; // releases resolveRef when destroyed
    };

    ZeroConfEngine();
    virtual ~ZeroConfEngine();

    // How the engines made from now on look host names up (oscpack's GetHostByName unless set)
    // and how long they wait before looking up again a name that was not found. For tests.
    static void SetHostLookup(HostLookup lookup, std::chrono::milliseconds retryInterval);
    ZeroConfEngine(ZeroConfEngine const&) = delete;
    ZeroConfEngine& operator=(ZeroConfEngine const&) = delete;

    ZC_Error BrowseForService(char const* regType);
    bool TestAndClearModified();
    ZC_Error GetNthServiceHandle(unsigned n, unsigned& handle);
    ZC_Error GetName(unsigned handle, std::string& out);
    ZC_Error GetRegType(unsigned handle, std::string& out);
    ZC_Error GetDomain(unsigned handle, std::string& out);
    ZC_Error GetFullname(unsigned handle, std::string& out);
    ZC_Error GetHostname(unsigned handle, std::string& out);
    ZC_Error GetPort(unsigned handle, unsigned short& port);
    ZC_Error GetIP(unsigned handle, unsigned char* address);

private:
    static void BrowseCallbackS(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                DNSServiceErrorType error, char const* name, char const* regType,
                                char const* domain, void* context);
    static void ResolveCallbackS(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                 DNSServiceErrorType error, char const* fullName, char const* hostTarget,
                                 uint16_t port, uint16_t txtLength, unsigned char const* txt, void* context);
    void BrowseCallback(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                        char const* name, char const* regType, char const* domain);
    void ResolveCallback(DNSServiceRef ref, DNSServiceErrorType error, char const* fullName,
                         char const* hostTarget, uint16_t port);
    // On the record's service thread: looks its host name up again when it was not found.
    void RetryHostLookup(DNSServiceRef ref);
    // Stores the outcome of a lookup of `host` in the record of `ref` (when it still has that
    // host) and says what changed: a host not found, or found after it was not.
    void StoreLookup(DNSServiceRef ref, std::string const& host, unsigned long address);
    // Caller holds fLock.
    ServiceData* Find(unsigned handle);
    ServiceData* Find(DNSServiceRef ref);
    template <class Field> ZC_Error Get(unsigned handle, Field field);

    HostLookup fLookup;
    std::chrono::milliseconds fRetryInterval;
    std::vector<std::unique_ptr<SimpleServiceThread>> fBrowseThreads;
    std::recursive_mutex fLock;
    std::vector<std::unique_ptr<ServiceData>> fServices;
    bool fModified = false;
};

// The facade over the process-wide engine.
ZeroConfEngine* GetEVInstance(ZC_STATE state);
ZeroConfEngine* GetZCInstance();
void ZC_Init();
void ZC_Free();
ZC_Error ZC_BrowseForService(char const* regType);
// False while no engine exists.
bool ZC_TestAndClearModified();
ZC_Error ZC_GetNthServiceHandle(unsigned n, unsigned& handle);
ZC_Error ZC_GetName(unsigned handle, char* buffer, unsigned& length);
ZC_Error ZC_GetRegType(unsigned handle, char* buffer, unsigned& length);
ZC_Error ZC_GetDomain(unsigned handle, char* buffer, unsigned& length);
ZC_Error ZC_GetFullname(unsigned handle, char* buffer, unsigned& length);
ZC_Error ZC_GetHostname(unsigned handle, char* buffer, unsigned& length);
ZC_Error ZC_GetPort(unsigned handle, unsigned short& port);
ZC_Error ZC_GetIP(unsigned handle, unsigned char* address);
// Copies `text` into the buffer when `result` is 0 and it fits; see ZC_Error.
ZC_Error HandleStringResult(ZC_Error result, std::string const& text, char* buffer, unsigned& length);

class OSCZeroConf : public Zorbine::Timer
{
public:
    // A discovered OSC client: its service name, host name and IPv4 endpoint (host order).
    struct OSCClient
    {
        UString serviceName;
        UString hostName;
        IpEndpointName endpoint;
    };

    class Client
    {
    public:
        virtual ~Client() = default;
        // The list of discovered clients changed; called on the main thread.
        virtual void OSCClientAddedOrRemoved(std::vector<OSCClient>& clients) = 0;
    };

    // The process-wide instance, made on first use (not browsing until StartBrowsing).
    static OSCZeroConf* Instance();
    static void DeleteInstance();

    OSCZeroConf() = default;
    ~OSCZeroConf() override;

    // Starts the engine and the browse for "_osc._udp"; the first tick comes a second later. A
    // browse that cannot start frees the engine; the ticks then report nothing. Once only. Only
    // services whose host's address was found are listed: a host name that is not found is
    // reported by the engine and looked up again until it is.
    void StartBrowsing();
    void SetClient(Client* client) { fClient = client; }
    Client* GetClient() const { return fClient; }
    std::vector<OSCClient> GetClientList() const { return fClients; }
    // Replaces the list and tells the client.
    void SetClientList(std::vector<OSCClient> clients);
    void DoTimerCallback() override;

    // ---- What the controller's OSC-clients list does with a new list, for one server.
    // Removes the client devices whose address and port are no longer listed.
    static void RemoveVanishedClients(OSCServer& server, std::vector<OSCClient> const& list);
    // The listed clients whose service name is among `names` and whose address no client device
    // of `server` has: the ones to attach again. Clients are told apart by IPv4 address alone.
    static std::vector<OSCClient> ClientsToReattach(OSCServer const& server,
                                                    std::vector<OSCClient> const& list,
                                                    std::vector<UString> const& names);
    // The listed clients whose service name contains "(TouchOSC)": the menu's entries.
    static std::vector<OSCClient> TouchOSCClients(std::vector<OSCClient> const& list);

private:
    Client* fClient = nullptr;
    std::vector<OSCClient> fClients;
    bool fBrowsing = false;
};
