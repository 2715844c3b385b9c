// The kernel end of one user program's link to the kernel stand-in. A transport (in-process,
// or a socket in a driver host) hands each request message to handle() and gets the reply; the
// program's identity is given by the transport when the session is made, never by requests.
// Messages that the kernel sends to the program's ports leave through the deliver function,
// from any thread.
#pragma once

#include <functional>
#include <memory>

#include "IOKitWire/IOKitMessage.h"
#include "libkern/IOTypes.h"

class IOKitServerSession
{
public:
    using Deliver = std::function<void(uint32_t portName, IOKitMessage&& message)>;

    IOKitServerSession(uint32_t userID, int32_t processID, Deliver deliver);
    // Connections still open are told that their client died; all handles are dropped.
    ~IOKitServerSession();
    IOKitServerSession(const IOKitServerSession&) = delete;
    IOKitServerSession& operator=(const IOKitServerSession&) = delete;

    // Serves one request; safe to call from several threads at once.
    IOKitMessage handle(const IOKitMessage& request);

    task_t task() const;

    struct Impl;

private:
    std::shared_ptr<Impl> fImpl;
};
