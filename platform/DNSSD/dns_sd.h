// The DNS-SD client calls the console uses (register, browse, resolve and their reply processing),
// served by an in-process registry: a service registered in this process is browsed and resolved
// by this process. Every operation has a socket that turns readable when a reply is waiting;
// DNSServiceProcessResult delivers one reply through the operation's callback.
#pragma once

#include <cstdint>

typedef struct _DNSServiceRef_t* DNSServiceRef;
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

// ---- The registry's own controls, for tests and for running without any discovery service.
// While unavailable, every new operation fails with kDNSServiceErr_ServiceNotRunning.
void DNSSDRegistrySetAvailable(bool available);
// Calls of DNSServiceRegister since the process started (failed ones included).
unsigned long DNSSDRegistryRegisterCalls();
// The number of services of that type now registered.
unsigned long DNSSDRegistryCount(const char* regtype);
// The next registration gets a reply carrying this error code (0: none).
void DNSSDRegistryFailNextRegistration(DNSServiceErrorType error);
