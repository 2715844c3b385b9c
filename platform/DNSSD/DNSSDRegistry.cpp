#include "DNSSD/dns_sd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

struct _DNSServiceRef_t
{
    enum Kind
    {
        kRegister,
        kBrowse,
        kResolve
    } fKind;
    int fReadEnd = -1;  // handed out by DNSServiceRefSockFD
    int fWriteEnd = -1; // one byte per queued reply
    std::deque<std::function<void()>> fReplies;
    std::string fName;
    std::string fType;
    uint16_t fPort = 0; // network order
    void* fContext = nullptr;
    DNSServiceRegisterReply fRegisterReply = nullptr;
    DNSServiceBrowseReply fBrowseReply = nullptr;
    DNSServiceResolveReply fResolveReply = nullptr;
};

namespace
{
struct Registry
{
    std::mutex fMutex;
    std::vector<DNSServiceRef> fRefs;
    bool fAvailable = true;
    unsigned long fRegisterCalls = 0;
    DNSServiceErrorType fNextRegistrationError = 0;
};

Registry& TheRegistry()
{
    static auto* registry = new Registry(); // lives to process exit
    return *registry;
}

std::string HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return "localhost";
    return name;
}

// Caller holds the registry's mutex.
void Queue(DNSServiceRef ref, std::function<void()> reply)
{
    ref->fReplies.push_back(std::move(reply));
    char byte = 1;
    ssize_t n;
    do
        n = write(ref->fWriteEnd, &byte, 1);
    while (n < 0 && errno == EINTR);
}

void QueueBrowseEvent(DNSServiceRef browser, DNSServiceFlags flags, std::string const& name,
                      std::string const& type)
{
    Queue(browser,
          [browser, flags, name, type]
          {
              browser->fBrowseReply(browser, flags, 1, kDNSServiceErr_NoError, name.c_str(), type.c_str(),
                                    "local.", browser->fContext);
          });
}

DNSServiceErrorType NewRef(DNSServiceRef* out, _DNSServiceRef_t::Kind kind, void* context)
{
    if (out == nullptr)
        return kDNSServiceErr_BadParam;
    *out = nullptr;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return kDNSServiceErr_Unknown;
    auto* ref = new _DNSServiceRef_t();
    ref->fKind = kind;
    ref->fReadEnd = fds[0];
    ref->fWriteEnd = fds[1];
    ref->fContext = context;
    *out = ref;
    return kDNSServiceErr_NoError;
}
} // namespace

DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t, const char* name,
                                       const char* regtype, const char*, const char*, uint16_t port, uint16_t,
                                       const void*, DNSServiceRegisterReply callBack, void* context)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.fMutex);
    ++registry.fRegisterCalls;
    if (!registry.fAvailable)
        return kDNSServiceErr_ServiceNotRunning;
    if (regtype == nullptr || callBack == nullptr)
        return kDNSServiceErr_BadParam;
    DNSServiceErrorType result = NewRef(sdRef, _DNSServiceRef_t::kRegister, context);
    if (result != kDNSServiceErr_NoError)
        return result;
    DNSServiceRef ref = *sdRef;
    ref->fName = (name != nullptr && *name != '\0') ? name : HostName();
    ref->fType = regtype;
    ref->fPort = port;
    ref->fRegisterReply = callBack;
    DNSServiceErrorType error = registry.fNextRegistrationError;
    registry.fNextRegistrationError = 0;
    Queue(ref,
          [ref, error] {
              ref->fRegisterReply(ref, 0, error, ref->fName.c_str(), ref->fType.c_str(), "local.",
                                  ref->fContext);
          });
    if (error == kDNSServiceErr_NoError)
    {
        registry.fRefs.push_back(ref);
        for (DNSServiceRef other : registry.fRefs)
            if (other->fKind == _DNSServiceRef_t::kBrowse && other->fType == ref->fType)
                QueueBrowseEvent(other, kDNSServiceFlagsAdd, ref->fName, ref->fType);
    }
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t, const char* regtype,
                                     const char*, DNSServiceBrowseReply callBack, void* context)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.fMutex);
    if (!registry.fAvailable)
        return kDNSServiceErr_ServiceNotRunning;
    if (regtype == nullptr || callBack == nullptr)
        return kDNSServiceErr_BadParam;
    DNSServiceErrorType result = NewRef(sdRef, _DNSServiceRef_t::kBrowse, context);
    if (result != kDNSServiceErr_NoError)
        return result;
    DNSServiceRef ref = *sdRef;
    ref->fType = regtype;
    ref->fBrowseReply = callBack;
    for (DNSServiceRef other : registry.fRefs)
        if (other->fKind == _DNSServiceRef_t::kRegister && other->fType == ref->fType)
            QueueBrowseEvent(ref, kDNSServiceFlagsAdd, other->fName, other->fType);
    registry.fRefs.push_back(ref);
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t interfaceIndex,
                                      const char* name, const char* regtype, const char*,
                                      DNSServiceResolveReply callBack, void* context)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.fMutex);
    if (!registry.fAvailable)
        return kDNSServiceErr_ServiceNotRunning;
    if (name == nullptr || regtype == nullptr || callBack == nullptr)
        return kDNSServiceErr_BadParam;
    DNSServiceErrorType result = NewRef(sdRef, _DNSServiceRef_t::kResolve, context);
    if (result != kDNSServiceErr_NoError)
        return result;
    DNSServiceRef ref = *sdRef;
    ref->fName = name;
    ref->fType = regtype;
    ref->fResolveReply = callBack;
    registry.fRefs.push_back(ref);
    // Every service of this registry runs on this host.
    for (DNSServiceRef other : registry.fRefs)
        if (other->fKind == _DNSServiceRef_t::kRegister && other->fName == ref->fName &&
            other->fType == ref->fType)
        {
            std::string fullName = ref->fName + "." + ref->fType + ".local.";
            uint16_t port = other->fPort;
            Queue(ref,
                  [ref, fullName, port, interfaceIndex]
                  {
                      ref->fResolveReply(ref, 0, interfaceIndex, kDNSServiceErr_NoError, fullName.c_str(),
                                         "localhost", port, 0, nullptr, ref->fContext);
                  });
            break;
        }
    return kDNSServiceErr_NoError;
}

int DNSServiceRefSockFD(DNSServiceRef sdRef)
{
    return sdRef != nullptr ? sdRef->fReadEnd : -1;
}

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef)
{
    if (sdRef == nullptr)
        return kDNSServiceErr_BadParam;
    char byte;
    ssize_t n;
    do
        n = read(sdRef->fReadEnd, &byte, 1);
    while (n < 0 && errno == EINTR);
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
    reply();
    return kDNSServiceErr_NoError;
}

void DNSServiceRefDeallocate(DNSServiceRef sdRef)
{
    if (sdRef == nullptr)
        return;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.fMutex);
        bool listed = std::erase(registry.fRefs, sdRef) > 0;
        if (listed && sdRef->fKind == _DNSServiceRef_t::kRegister)
            for (DNSServiceRef other : registry.fRefs)
                if (other->fKind == _DNSServiceRef_t::kBrowse && other->fType == sdRef->fType)
                    QueueBrowseEvent(other, 0, sdRef->fName, sdRef->fType);
    }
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
    for (DNSServiceRef ref : TheRegistry().fRefs)
        if (ref->fKind == _DNSServiceRef_t::kRegister && regtype != nullptr && ref->fType == regtype)
            ++count;
    return count;
}

void DNSSDRegistryFailNextRegistration(DNSServiceErrorType error)
{
    std::lock_guard<std::mutex> guard(TheRegistry().fMutex);
    TheRegistry().fNextRegistrationError = error;
}
