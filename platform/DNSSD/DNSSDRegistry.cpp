// The DNS-SD calls: the in-process registry, and the choice between it and the system's daemon.
#include "DNSSD/dns_sd.h"

#ifdef ORVO_DNSSD_SYSTEM
#include "DNSSDSystem.h"
#endif

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Serves register, browse and resolve operations either from a list inside the process or by
// forwarding them to the system's daemon, a choice made once per process. In the process, each
// operation owns a socket pair, and a reply is a queued closure plus one byte. The caller waits on
// the descriptor from DNSServiceRefSockFD, then DNSServiceProcessResult runs one reply on the
// calling thread. One mutex guards the list, the queues and the registry's settings, and is
// released before a callback runs. With the daemon, fSystem holds its operation and the later
// calls are passed to it. DNSServiceRefDeallocate ends either sort.
struct OrvoDNSServiceOp
{
    enum Kind
    {
        kRegister,
        kBrowse,
        kResolve
    } fKind;
    int fReadEnd = -1;  // handed out by DNSServiceRefSockFD
    int fWriteEnd = -1; // one byte per queued reply
    // Oldest first, guarded by the registry's mutex.
    std::deque<std::function<void()>> fReplies;
    // Set for in-process registrations and resolves; browses and daemon operations leave it empty.
    std::string fName;
    std::string fType;
    uint16_t fPort = 0; // network order
    void* fContext = nullptr;
    DNSServiceRegisterReply fRegisterReply = nullptr;
    DNSServiceBrowseReply fBrowseReply = nullptr;
    DNSServiceResolveReply fResolveReply = nullptr;
    // Null marks an in-process operation; the descriptor, processing and deallocation calls choose
    // their path by it.
    void* fSystem = nullptr; // the system's operation, when the daemon serves this one
};

namespace
{
struct Registry
{
    std::mutex fMutex;
    // In-process operations from their start until DNSServiceRefDeallocate. A registration that
    // was given an error is left out, so browsers and resolves do not find it.
    std::vector<DNSServiceRef> fRefs;
    // While false, new in-process operations are refused; those already started still deliver
    // their replies.
    bool fAvailable = true;
    unsigned long fRegisterCalls = 0;
    // Used up by the next registration that obtains a reference, and delivered through its
    // callback.
    DNSServiceErrorType fNextRegistrationError = 0;
};

Registry& TheRegistry()
{
    // Never deleted, so no destructor can take the mutex away from threads or static objects still
    // making calls during exit.
    static auto* registry = new Registry(); // lives to process exit
    return *registry;
}

std::string HostName()
{
    // Zero-filled, with one byte kept back from gethostname, so a name of up to 255 bytes is still
    // terminated.
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return "localhost";
    return name;
}

// Caller holds the registry's mutex.
void Queue(DNSServiceRef ref, std::function<void()> reply)
{
    // Each reply is matched by one byte, so the descriptor stays readable for as long as replies
    // are waiting.
    ref->fReplies.push_back(std::move(reply));
    char byte = 1;
    ssize_t n;
    // An interrupted write is repeated; otherwise the reply would sit in the queue with no byte to
    // wake the reader.
    do
        n = write(ref->fWriteEnd, &byte, 1);
    while (n < 0 && errno == EINTR);
}

void QueueBrowseEvent(DNSServiceRef browser, DNSServiceFlags flags, std::string const& name,
                      std::string const& type)
{
    // The name and type are copied into the closure because they come from a registration that may
    // be deallocated before the browser processes the event.
    Queue(browser,
          [browser, flags, name, type]
          {
              browser->fBrowseReply(browser, flags, 1, kDNSServiceErr_NoError, name.c_str(), type.c_str(),
                                    "local.", browser->fContext);
          });
}

// Makes an in-process operation with its socket pair. The output is nulled before anything can
// fail. The reference is not listed yet: the caller fills in the callback and adds it to the
// registry, all under the mutex.
DNSServiceErrorType NewRef(DNSServiceRef* out, OrvoDNSServiceOp::Kind kind, void* context)
{
    if (out == nullptr)
        return kDNSServiceErr_BadParam;
    *out = nullptr;
    int fds[2];
    // Close-on-exec keeps programs started by this one from inheriting the two ends.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return kDNSServiceErr_Unknown;
    auto* ref = new OrvoDNSServiceOp();
    ref->fKind = kind;
    ref->fReadEnd = fds[0];
    ref->fWriteEnd = fds[1];
    ref->fContext = context;
    *out = ref;
    return kDNSServiceErr_NoError;
}
} // namespace

// ---- The choice of the service

namespace
{
// ORVO_DNSSD set to "registry" wins in every build. "system" counts only when the system's library
// is built in; any other value is treated as if the variable were unset, and the daemon is then
// probed.
DNSSDBackend ChooseBackend()
{
    const char* forced = std::getenv("ORVO_DNSSD");
    if (forced != nullptr && std::strcmp(forced, "registry") == 0)
        return kDNSSDInProcessRegistry;
#ifdef ORVO_DNSSD_SYSTEM
    // The system's library would otherwise print a notice about itself at its first use.
    setenv("AVAHI_COMPAT_NOWARN", "1", 0);
    // Taken without probing the daemon, so there is no fallback to the registry on this path.
    if (forced != nullptr && std::strcmp(forced, "system") == 0)
        return kDNSSDSystemDaemon;
    if (dnssd_system::DaemonAnswers())
    {
        std::fputs("DNS-SD: services are announced and found through the system's discovery daemon\n",
                   stderr);
        return kDNSSDSystemDaemon;
    }
    std::fputs("DNS-SD: services are announced and found within this program (for other machines, run a "
               "discovery daemon such as avahi-daemon)\n",
               stderr);
#else
    std::fputs("DNS-SD: services are announced and found within this program (built without the system's "
               "discovery library)\n",
               stderr);
#endif
    return kDNSSDInProcessRegistry;
}
} // namespace

DNSSDBackend DNSSDCurrentBackend()
{
    // Initialised once, even when threads race for the first call. Later changes to ORVO_DNSSD
    // have no effect, and the notice is printed at most once.
    static const DNSSDBackend backend = ChooseBackend();
    return backend;
}

bool DNSSDSystemLibraryBuiltIn()
{
#ifdef ORVO_DNSSD_SYSTEM
    return true;
#else
    return false;
#endif
}

#ifdef ORVO_DNSSD_SYSTEM
namespace
{
bool UseSystem()
{
    return DNSSDCurrentBackend() == kDNSSDSystemDaemon;
}

// A reference of this layer around a system operation; the callbacks get this reference.
template <class Start>
DNSServiceErrorType StartSystem(DNSServiceRef* out, OrvoDNSServiceOp::Kind kind, void* context, Start start)
{
    if (out == nullptr)
        return kDNSServiceErr_BadParam;
    *out = nullptr;
    auto* ref = new OrvoDNSServiceOp();
    ref->fKind = kind;
    ref->fContext = context;
    // The new reference is passed in so that start can store the user's callback before the daemon
    // gets the reference as its context. No socket pair is made, so fReadEnd and fWriteEnd stay
    // -1.
    const DNSServiceErrorType error = start(ref);
    if (error != kDNSServiceErr_NoError)
    {
        // The output is still null here, so the caller has nothing to deallocate after an error.
        delete ref;
        return error;
    }
    *out = ref;
    return kDNSServiceErr_NoError;
}

// The daemon's context is this layer's reference. This function and the two after it swap in that
// reference and the user's own context, so callbacks look the same with either service.
void SystemRegistered(void* context, uint32_t flags, int32_t error, const char* name, const char* regtype,
                      const char* domain)
{
    auto* ref = static_cast<DNSServiceRef>(context);
    ref->fRegisterReply(ref, flags, error, name, regtype, domain, ref->fContext);
}

void SystemBrowsed(void* context, uint32_t flags, uint32_t interfaceIndex, int32_t error, const char* name,
                   const char* regtype, const char* domain)
{
    auto* ref = static_cast<DNSServiceRef>(context);
    ref->fBrowseReply(ref, flags, interfaceIndex, error, name, regtype, domain, ref->fContext);
}

void SystemResolved(void* context, uint32_t flags, uint32_t interfaceIndex, int32_t error,
                    const char* fullName, const char* host, uint16_t port, uint16_t txtLength,
                    const unsigned char* txt)
{
    auto* ref = static_cast<DNSServiceRef>(context);
    ref->fResolveReply(ref, flags, interfaceIndex, error, fullName, host, port, txtLength, txt,
                       ref->fContext);
}
} // namespace
#endif

// ---- The calls

DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       const char* name, const char* regtype, const char* domain,
                                       const char* host, uint16_t port, uint16_t txtLen,
                                       const void* txtRecord, DNSServiceRegisterReply callBack, void* context)
{
#ifdef ORVO_DNSSD_SYSTEM
    if (UseSystem())
    {
        // Checked here because the daemon's side is given SystemRegistered, which is never null,
        // and so could not notice a missing user callback.
        if (regtype == nullptr || callBack == nullptr)
            return kDNSServiceErr_BadParam;
        return StartSystem(sdRef, OrvoDNSServiceOp::kRegister, context,
                           [&](DNSServiceRef ref)
                           {
                               ref->fRegisterReply = callBack;
                               return dnssd_system::Register(&ref->fSystem, flags, interfaceIndex, name,
                                                             regtype, domain, host, port, txtLen, txtRecord,
                                                             SystemRegistered, ref);
                           });
    }
#else
    (void)flags, (void)interfaceIndex, (void)domain, (void)host, (void)txtLen, (void)txtRecord;
#endif
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.fMutex);
    // Counted before the checks below, so refused calls are included. Registrations sent to the
    // daemon never get here.
    ++registry.fRegisterCalls;
    if (!registry.fAvailable)
        return kDNSServiceErr_ServiceNotRunning;
    if (regtype == nullptr || callBack == nullptr)
        return kDNSServiceErr_BadParam;
    DNSServiceErrorType result = NewRef(sdRef, OrvoDNSServiceOp::kRegister, context);
    if (result != kDNSServiceErr_NoError)
        return result;
    DNSServiceRef ref = *sdRef;
    // A null or empty name becomes the host's name. Names are not made unique: two registrations
    // with equal name and type are both listed.
    ref->fName = (name != nullptr && *name != '\0') ? name : HostName();
    ref->fType = regtype;
    ref->fPort = port;
    ref->fRegisterReply = callBack;
    // Read and cleared under the same lock, so a planned error reaches exactly one registration.
    DNSServiceErrorType error = registry.fNextRegistrationError;
    registry.fNextRegistrationError = 0;
    // An injected error travels in this reply while the call itself returns success, so callers
    // must check the error in the callback as well as the returned value.
    Queue(ref,
          [ref, error] {
              ref->fRegisterReply(ref, 0, error, ref->fName.c_str(), ref->fType.c_str(), "local.",
                                  ref->fContext);
          });
    if (error == kDNSServiceErr_NoError)
    {
        // The loop below meets the new entry too, but passes over it because it is not a browse.
        registry.fRefs.push_back(ref);
        for (DNSServiceRef other : registry.fRefs)
            if (other->fKind == OrvoDNSServiceOp::kBrowse && other->fType == ref->fType)
                QueueBrowseEvent(other, kDNSServiceFlagsAdd, ref->fName, ref->fType);
    }
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     const char* regtype, const char* domain, DNSServiceBrowseReply callBack,
                                     void* context)
{
#ifdef ORVO_DNSSD_SYSTEM
    if (UseSystem())
    {
        if (regtype == nullptr || callBack == nullptr)
            return kDNSServiceErr_BadParam;
        return StartSystem(sdRef, OrvoDNSServiceOp::kBrowse, context,
                           [&](DNSServiceRef ref)
                           {
                               ref->fBrowseReply = callBack;
                               return dnssd_system::Browse(&ref->fSystem, flags, interfaceIndex, regtype,
                                                           domain, SystemBrowsed, ref);
                           });
    }
#else
    (void)flags, (void)interfaceIndex, (void)domain;
#endif
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.fMutex);
    if (!registry.fAvailable)
        return kDNSServiceErr_ServiceNotRunning;
    if (regtype == nullptr || callBack == nullptr)
        return kDNSServiceErr_BadParam;
    DNSServiceErrorType result = NewRef(sdRef, OrvoDNSServiceOp::kBrowse, context);
    if (result != kDNSServiceErr_NoError)
        return result;
    DNSServiceRef ref = *sdRef;
    ref->fType = regtype;
    ref->fBrowseReply = callBack;
    // Services already registered are reported first and the browse is listed afterwards, all
    // under one lock. A registration from another thread is thus reported once, either by this
    // loop or by DNSServiceRegister. Types must match exactly: "_http._tcp" does not find
    // "_http._tcp.".
    for (DNSServiceRef other : registry.fRefs)
        if (other->fKind == OrvoDNSServiceOp::kRegister && other->fType == ref->fType)
            QueueBrowseEvent(ref, kDNSServiceFlagsAdd, other->fName, other->fType);
    registry.fRefs.push_back(ref);
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      const char* name, const char* regtype, const char* domain,
                                      DNSServiceResolveReply callBack, void* context)
{
#ifdef ORVO_DNSSD_SYSTEM
    if (UseSystem())
    {
        if (name == nullptr || regtype == nullptr || callBack == nullptr)
            return kDNSServiceErr_BadParam;
        return StartSystem(sdRef, OrvoDNSServiceOp::kResolve, context,
                           [&](DNSServiceRef ref)
                           {
                               ref->fResolveReply = callBack;
                               return dnssd_system::Resolve(&ref->fSystem, flags, interfaceIndex, name,
                                                            regtype, domain, SystemResolved, ref);
                           });
    }
#else
    (void)flags, (void)domain;
#endif
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.fMutex);
    if (!registry.fAvailable)
        return kDNSServiceErr_ServiceNotRunning;
    if (name == nullptr || regtype == nullptr || callBack == nullptr)
        return kDNSServiceErr_BadParam;
    DNSServiceErrorType result = NewRef(sdRef, OrvoDNSServiceOp::kResolve, context);
    if (result != kDNSServiceErr_NoError)
        return result;
    DNSServiceRef ref = *sdRef;
    ref->fName = name;
    ref->fType = regtype;
    ref->fResolveReply = callBack;
    registry.fRefs.push_back(ref);
    // Every service of this registry runs on this host.
    for (DNSServiceRef other : registry.fRefs)
        if (other->fKind == OrvoDNSServiceOp::kRegister && other->fName == ref->fName &&
            other->fType == ref->fType)
        {
            // For example, the name "printer" and the type "_ipp._tcp" give
            // "printer._ipp._tcp.local.".
            std::string fullName = ref->fName + "." + ref->fType + ".local.";
            // Copied, still in network order, because the registration may be gone by the time the
            // reply runs.
            uint16_t port = other->fPort;
            Queue(ref,
                  [ref, fullName, port, interfaceIndex]
                  {
                      ref->fResolveReply(ref, 0, interfaceIndex, kDNSServiceErr_NoError, fullName.c_str(),
                                         "localhost", port, 0, nullptr, ref->fContext);
                  });
            // One answer is enough: among equal registrations, the one listed earliest is used.
            break;
        }
    return kDNSServiceErr_NoError;
}

int DNSServiceRefSockFD(DNSServiceRef sdRef)
{
#ifdef ORVO_DNSSD_SYSTEM
    if (sdRef != nullptr && sdRef->fSystem != nullptr)
        return dnssd_system::SockFD(sdRef->fSystem);
#endif
    // Meant for waiting only. A caller that read from it would take bytes that
    // DNSServiceProcessResult needs to match with replies.
    return sdRef != nullptr ? sdRef->fReadEnd : -1;
}

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef)
{
    if (sdRef == nullptr)
        return kDNSServiceErr_BadParam;
#ifdef ORVO_DNSSD_SYSTEM
    if (sdRef->fSystem != nullptr)
        return dnssd_system::ProcessResult(sdRef->fSystem);
#endif
    char byte;
    ssize_t n;
    // Blocks until a reply has been queued. The mutex is not held here, because Queue's callers
    // need it to write the byte: waiting with it held would stop the reply from ever arriving.
    do
        n = read(sdRef->fReadEnd, &byte, 1);
    while (n < 0 && errno == EINTR);
    // Covers both a read error and the end of the stream.
    if (n != 1)
        return kDNSServiceErr_ServiceNotRunning;
    std::function<void()> reply;
    {
        std::lock_guard<std::mutex> guard(TheRegistry().fMutex);
        if (sdRef->fReplies.empty())
            return kDNSServiceErr_NoError;
        reply = std::move(sdRef->fReplies.front());
        sdRef->fReplies.pop_front();
    }
    // Run without the mutex, which is not recursive, so that the callback can make calls that lock
    // it. The closure has been moved out of the queue and sdRef is not used afterwards, so a
    // callback may deallocate its own reference. The name and type given to a registration's
    // callback belong to that reference and end with it.
    reply();
    return kDNSServiceErr_NoError;
}

void DNSServiceRefDeallocate(DNSServiceRef sdRef)
{
    if (sdRef == nullptr)
        return;
#ifdef ORVO_DNSSD_SYSTEM
    if (sdRef->fSystem != nullptr)
    {
        // The daemon's operation goes first, since it holds sdRef as the context for its
        // callbacks.
        dnssd_system::Deallocate(sdRef->fSystem);
        delete sdRef;
        return;
    }
#endif
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.fMutex);
        // Nothing is erased for a registration that was given an error. Browsers were never told
        // of it, so no removal is sent either.
        bool listed = std::erase(registry.fRefs, sdRef) > 0;
        if (listed && sdRef->fKind == OrvoDNSServiceOp::kRegister)
            for (DNSServiceRef other : registry.fRefs)
                if (other->fKind == OrvoDNSServiceOp::kBrowse && other->fType == sdRef->fType)
                    QueueBrowseEvent(other, 0, sdRef->fName, sdRef->fType);
    }
    // With the reference off the list, no other operation can find it to queue an event, so the
    // descriptors can be closed outside the lock.
    close(sdRef->fReadEnd);
    close(sdRef->fWriteEnd);
    delete sdRef;
}

void DNSSDRegistrySetAvailable(bool available)
{
    std::lock_guard<std::mutex> guard(TheRegistry().fMutex);
    TheRegistry().fAvailable = available;
}

unsigned long DNSSDRegistryRegisterCalls()
{
    std::lock_guard<std::mutex> guard(TheRegistry().fMutex);
    return TheRegistry().fRegisterCalls;
}

unsigned long DNSSDRegistryCount(const char* regtype)
{
    std::lock_guard<std::mutex> guard(TheRegistry().fMutex);
    unsigned long count = 0;
    // Daemon registrations and those given an error are not in the list and so are not counted. A
    // null type gives 0.
    for (DNSServiceRef ref : TheRegistry().fRefs)
        if (ref->fKind == OrvoDNSServiceOp::kRegister && regtype != nullptr && ref->fType == regtype)
            ++count;
    return count;
}

void DNSSDRegistryFailNextRegistration(DNSServiceErrorType error)
{
    std::lock_guard<std::mutex> guard(TheRegistry().fMutex);
    // There is a single slot: a second call before the next registration replaces the first error,
    // and kDNSServiceErr_NoError cancels it.
    TheRegistry().fNextRegistrationError = error;
}
