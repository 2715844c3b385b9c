// How the user-side calls reach the kernel stand-in. A transport carries request messages and
// their replies; messages that the kernel sends to this program's ports come back through
// IOKitDeliverPortMessage. Standard types only, so that a transport can be built beside kernel code.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "iokit/IOKitMessage.h"

class IOKitTransport
{
public:
    virtual ~IOKitTransport() = default;
    // Sends a request and waits for its reply; false when the kernel cannot be reached.
    virtual bool call(const IOKitMessage& request, IOKitMessage& reply) = 0;
};

// The transport in use: the one set, or on first use one to a kernel in this process.
std::shared_ptr<IOKitTransport> IOKitGetTransport();
// Replaces the transport (null: back to the in-process one on next use). Handles obtained through
// the old transport are not valid with the new one.
void IOKitSetTransport(std::shared_ptr<IOKitTransport> transport);
// A transport to a kernel in this process, acting for this process's user.
std::shared_ptr<IOKitTransport> IOKitCreateInProcessTransport();

// Hands a message that the kernel sent to a user port to whoever receives on that port. Any thread.
void IOKitDeliverPortMessage(uint32_t portName, std::vector<uint8_t>&& message);

// User ports: a receive point with a function that gets every message (on the delivering thread).
typedef void (*IOKitPortReceiver)(uint32_t portName, const uint8_t* message, size_t size, void* info);
uint32_t IOKitPortCreate(IOKitPortReceiver receiver, void* info);
void IOKitPortDestroy(uint32_t portName);
