#pragma once
// The DNS-SD calls of the system's compatibility library, reached through the system's discovery
// daemon, behind plain types: the translation unit that implements them sees only the system's
// header, the rest of this layer only this one. A handle stands for one system operation; each
// callback gets the context given when the operation started.
#include <cstdint>

namespace dnssd_system
{
typedef void (*RegisterFn)(void* context, uint32_t flags, int32_t error, const char* name,
                           const char* regtype, const char* domain);
typedef void (*BrowseFn)(void* context, uint32_t flags, uint32_t interfaceIndex, int32_t error,
                         const char* name, const char* regtype, const char* domain);
typedef void (*ResolveFn)(void* context, uint32_t flags, uint32_t interfaceIndex, int32_t error,
                          const char* fullName, const char* host, uint16_t port, uint16_t txtLength,
                          const unsigned char* txt);

// True when a daemon answers a short browse.
bool DaemonAnswers();
int32_t Register(void** handle, uint32_t flags, uint32_t interfaceIndex, const char* name,
                 const char* regtype, const char* domain, const char* host, uint16_t port, uint16_t txtLength,
                 const void* txt, RegisterFn callback, void* context);
int32_t Browse(void** handle, uint32_t flags, uint32_t interfaceIndex, const char* regtype,
               const char* domain, BrowseFn callback, void* context);
int32_t Resolve(void** handle, uint32_t flags, uint32_t interfaceIndex, const char* name, const char* regtype,
                const char* domain, ResolveFn callback, void* context);
int SockFD(void* handle);
int32_t ProcessResult(void* handle);
void Deallocate(void* handle);
} // namespace dnssd_system
