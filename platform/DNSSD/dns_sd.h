// The DNS-SD client calls the console uses (register, browse, resolve and their reply processing).
// They are served by the system's discovery daemon when the system's DNS-SD compatibility library
// was built in and a daemon answers, otherwise by an in-process registry: a service registered in
// this process is browsed and resolved by this process. Every operation has a socket that turns
// readable when a reply is waiting; DNSServiceProcessResult delivers one reply through the
// operation's callback.
#pragma once

#include <cstdint>

// The calls keep their usual names in the code that uses them; the symbols are this layer's own,
// so that the system's library of the same calls can be linked beside it.
#define DNSServiceRegister OrvoDNSServiceRegister
#define DNSServiceBrowse OrvoDNSServiceBrowse
#define DNSServiceResolve OrvoDNSServiceResolve
#define DNSServiceRefSockFD OrvoDNSServiceRefSockFD
#define DNSServiceProcessResult OrvoDNSServiceProcessResult
#define DNSServiceRefDeallocate OrvoDNSServiceRefDeallocate

typedef struct OrvoDNSServiceOp* DNSServiceRef;
typedef uint32_t DNSServiceFlags;
typedef int32_t DNSServiceErrorType;

enum
{
    kDNSServiceFlagsMoreComing = 0x1,
    kDNSServiceFlagsAdd = 0x2,
};

enum
{
    kDNSServiceErr_NoError = 0,
    kDNSServiceErr_Unknown = -65537,
    kDNSServiceErr_BadParam = -65540,
    kDNSServiceErr_ServiceNotRunning = -65563,
};

typedef void (*DNSServiceRegisterReply)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                        DNSServiceErrorType errorCode, const char* name, const char* regtype,
                                        const char* domain, void* context);
typedef void (*DNSServiceBrowseReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      DNSServiceErrorType errorCode, const char* serviceName,
                                      const char* regtype, const char* replyDomain, void* context);
typedef void (*DNSServiceResolveReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       DNSServiceErrorType errorCode, const char* fullname,
                                       const char* hosttarget, uint16_t port, uint16_t txtLen,
                                       const unsigned char* txtRecord, void* context);

// `port` in network byte order; a null or empty name takes the host's name.
DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       const char* name, const char* regtype, const char* domain,
                                       const char* host, uint16_t port, uint16_t txtLen,
                                       const void* txtRecord, DNSServiceRegisterReply callBack,
                                       void* context);
DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     const char* regtype, const char* domain, DNSServiceBrowseReply callBack,
                                     void* context);
DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      const char* name, const char* regtype, const char* domain,
                                      DNSServiceResolveReply callBack, void* context);
// The descriptor that turns readable when a reply waits; -1 for a null reference.
int DNSServiceRefSockFD(DNSServiceRef sdRef);
// Waits for one reply and delivers it; an error when the operation's socket was shut down.
DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef);
// Ends the operation (a registration is withdrawn) and closes its socket.
void DNSServiceRefDeallocate(DNSServiceRef sdRef);

// ---- Which service answers. The choice is made at the first operation and kept for the process:
// the environment variable ORVO_DNSSD set to "registry" or "system" decides it; otherwise the
// daemon is used when it answers a probe. The automatic choice is said once on standard error.
enum DNSSDBackend
{
    kDNSSDInProcessRegistry = 0,
    kDNSSDSystemDaemon = 1,
};
DNSSDBackend DNSSDCurrentBackend();
// True when the system's DNS-SD library was built in.
bool DNSSDSystemLibraryBuiltIn();

// ---- The registry's own controls, for tests and for running without any discovery service.
// While unavailable, every new operation fails with kDNSServiceErr_ServiceNotRunning.
void DNSSDRegistrySetAvailable(bool available);
// Calls of DNSServiceRegister since the process started (failed ones included).
unsigned long DNSSDRegistryRegisterCalls();
// The number of services of that type now registered.
unsigned long DNSSDRegistryCount(const char* regtype);
// The next registration gets a reply carrying this error code (0: none).
void DNSSDRegistryFailNextRegistration(DNSServiceErrorType error);
