// The system's DNS-SD compatibility library behind the plain types of DNSSDSystem.h.
#include "DNSSDSystem.h"

#include <avahi-compat-libdns_sd/dns_sd.h>

#include <new>

namespace
{
// One system operation and the callback it reports to.
struct Handle
{
    // Filled in by the start call. Until that call has succeeded it stays null and the handle is
    // not shown to the caller.
    DNSServiceRef fRef = nullptr;
    // Holds a RegisterFn, BrowseFn or ResolveFn with its type erased. The reply function paired
    // with it at the start casts it back, so the two must match.
    void* fCallback = nullptr;
    void* fContext = nullptr;
};

void RegisterReply(DNSServiceRef, DNSServiceFlags flags, DNSServiceErrorType error, const char* name,
                   const char* regtype, const char* domain, void* context)
{
    // The library's context is the Handle; the caller's own context is taken out of it and handed
    // on below.
    auto* handle = static_cast<Handle*>(context);
    reinterpret_cast<dnssd_system::RegisterFn>(handle->fCallback)(handle->fContext, flags, error, name,
                                                                  regtype, domain);
}

void BrowseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                 const char* name, const char* regtype, const char* domain, void* context)
{
    // The same unwrapping as for a registration, but the interface index is passed on too.
    auto* handle = static_cast<Handle*>(context);
    reinterpret_cast<dnssd_system::BrowseFn>(handle->fCallback)(handle->fContext, flags, interfaceIndex,
                                                                error, name, regtype, domain);
}

void ResolveReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                  const char* fullName, const char* host, uint16_t port, uint16_t txtLength,
                  const unsigned char* txt, void* context)
{
    auto* handle = static_cast<Handle*>(context);
    // The port goes through unconverted, in network byte order, and the TXT bytes are passed as a
    // pointer and a length, not as a string.
    reinterpret_cast<dnssd_system::ResolveFn>(handle->fCallback)(handle->fContext, flags, interfaceIndex,
                                                                 error, fullName, host, port, txtLength, txt);
}

// Runs `start` with a new handle; the handle is kept only when the operation started.
template <class Start> int32_t Begin(void** out, void* callback, void* context, Start start)
{
    *out = nullptr;
    // On the heap because the library keeps this address as its context for as long as the
    // operation lives. The callback is set before the start, so that an early reply finds it.
    auto* handle = new (std::nothrow) Handle{nullptr, callback, context};
    if (handle == nullptr)
        return kDNSServiceErr_NoMemory;
    const DNSServiceErrorType error = start(handle);
    if (error != kDNSServiceErr_NoError)
    {
        // A failed start leaves no operation to end, so only the memory is freed and *out stays
        // null.
        delete handle;
        return error;
    }
    *out = handle;
    return kDNSServiceErr_NoError;
}

// The probe needs a callback to start with, but its replies are never processed.
void NoBrowse(void*, uint32_t, uint32_t, int32_t, const char*, const char*, const char*) {}
} // namespace

bool dnssd_system::DaemonAnswers()
{
    void* probe = nullptr;
    // Starting the browse is the whole test: no reply is waited for, and it does not matter
    // whether such a service exists.
    if (Browse(&probe, 0, 0, "_osc._udp", nullptr, NoBrowse, nullptr) != kDNSServiceErr_NoError)
        return false;
    Deallocate(probe);
    return true;
}

int32_t dnssd_system::Register(void** handle, uint32_t flags, uint32_t interfaceIndex, const char* name,
                               const char* regtype, const char* domain, const char* host, uint16_t port,
                               uint16_t txtLength, const void* txt, RegisterFn callback, void* context)
{
    // The lambda may capture by reference because Begin calls it before returning.
    return Begin(handle, reinterpret_cast<void*>(callback), context,
                 [&](Handle* h)
                 {
                     return DNSServiceRegister(&h->fRef, flags, interfaceIndex, name, regtype, domain, host,
                                               port, txtLength, txt, RegisterReply, h);
                 });
}

int32_t dnssd_system::Browse(void** handle, uint32_t flags, uint32_t interfaceIndex, const char* regtype,
                             const char* domain, BrowseFn callback, void* context)
{
    return Begin(
        handle, reinterpret_cast<void*>(callback), context,
        [&](Handle* h)
        { return DNSServiceBrowse(&h->fRef, flags, interfaceIndex, regtype, domain, BrowseReply, h); });
}

int32_t dnssd_system::Resolve(void** handle, uint32_t flags, uint32_t interfaceIndex, const char* name,
                              const char* regtype, const char* domain, ResolveFn callback, void* context)
{
    return Begin(handle, reinterpret_cast<void*>(callback), context,
                 [&](Handle* h) {
                     return DNSServiceResolve(&h->fRef, flags, interfaceIndex, name, regtype, domain,
                                              ResolveReply, h);
                 });
}

int dnssd_system::SockFD(void* handle)
{
    // -1 is the customary value for no descriptor, so a null handle can be passed without a test.
    return handle != nullptr ? DNSServiceRefSockFD(static_cast<Handle*>(handle)->fRef) : -1;
}

int32_t dnssd_system::ProcessResult(void* handle)
{
    // Delivery happens inside this call, on the calling thread, through the reply functions above.
    return handle != nullptr ? DNSServiceProcessResult(static_cast<Handle*>(handle)->fRef)
                             : kDNSServiceErr_BadParam;
}

void dnssd_system::Deallocate(void* handle)
{
    auto* h = static_cast<Handle*>(handle);
    // Null is accepted, so a handle whose start failed can be passed here.
    if (h == nullptr)
        return;
    // The library's operation ends first, since its replies use the handle as their context.
    DNSServiceRefDeallocate(h->fRef);
    delete h;
}
