// How the user-side calls reach the kernel stand-in. A transport carries request messages and
// their replies; messages that the kernel sends to this program's ports come back through
// IOKitDeliverPortMessage. Standard types only, so that a transport can be built beside kernel code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IOKitWire/IOKitMessage.h"

class IOKitTransport
{
public:
    virtual ~IOKitTransport() = default;
    // Sends a request and waits for its reply; false when the kernel cannot be reached.
    virtual bool call(const IOKitMessage& request, IOKitMessage& reply) = 0;
    // False once the kernel has gone for good (the driver host ended or closed the connection):
    // every later call fails.
    virtual bool answers() const { return true; }
};

// The transport in use: the one set, or on first use the driver host's socket when a host
// answers there, else a kernel in this process when the program links one in (the IOKitInProcess
// component). Null when there is neither: the reason, with how to start the host, goes to stderr
// once, and the calls that need the kernel return kIOReturnNotResponding.
std::shared_ptr<IOKitTransport> IOKitGetTransport();
// Replaces the transport (null: back to the default on next use). Handles obtained through the
// old transport are not valid with the new one.
void IOKitSetTransport(std::shared_ptr<IOKitTransport> transport);

// Whether the transport in use still reaches its kernel. Makes no transport: false when there is
// none yet or it has lost its kernel.
bool IOKitKernelAnswers();
// Drops the transport in use when it has lost its kernel, so that the next call reaches a kernel
// anew (a driver host started since). Handles obtained through the old transport are not valid
// with the next one: whoever holds them drops them first. True when one was dropped.
bool IOKitDropLostTransport();
// Called when a transport loses its kernel, on that transport's receiving thread: the handler
// hands the news on and does not call the kernel. One handler per process; null removes it.
typedef void (*IOKitTransportLostHandler)(void* info);
void IOKitSetTransportLostHandler(IOKitTransportLostHandler handler, void* info);
// For transports: tells the handler that a transport has lost its kernel. Any thread.
void IOKitNotifyTransportLost();

// Makes a transport to a kernel in this process. The IOKitInProcess component registers its
// maker when it is linked into the program; nothing else does.
typedef std::shared_ptr<IOKitTransport> (*IOKitTransportMaker)();
void IOKitSetInProcessTransportMaker(IOKitTransportMaker maker);
// A transport to a kernel in this process, acting for this process's user. Defined by the
// IOKitInProcess component: only programs that link it may call this.
std::shared_ptr<IOKitTransport> IOKitCreateInProcessTransport();

// A transport to the driver host listening at path (see IOKitWire/IOKitSocket.h); null when no
// host of this user answers there, with the reason in *error. A call reads its own reply (and
// whatever comes before it) on the calling thread; messages from the host to user ports that
// arrive while no call waits are delivered on the transport's own receiving thread.
std::shared_ptr<IOKitTransport> IOKitCreateSocketTransport(const std::string& path,
                                                           std::string* error = nullptr);

// Hands a message that the kernel sent to a user port to whoever receives on that port. Any thread.
void IOKitDeliverPortMessage(uint32_t portName, std::vector<uint8_t>&& message);

// User ports: a receive point with a function that gets every message (on the delivering thread,
// which may be the socket transport's receiving thread: receivers hand messages on and do not call
// the kernel from there).
typedef void (*IOKitPortReceiver)(uint32_t portName, const uint8_t* message, size_t size, void* info);
uint32_t IOKitPortCreate(IOKitPortReceiver receiver, void* info);
void IOKitPortDestroy(uint32_t portName);
