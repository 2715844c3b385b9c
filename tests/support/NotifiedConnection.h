// One program's connection to a driver's service, with its notification port: the messages the
// driver sends are kept, whole, as they arrive on the current thread's run loop. Tests of a driver's
// user client derive their own helpers (claims, calls, message layouts) from it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "IOKit/IOKitLib.h"

namespace testsupport
{
class NotifiedConnection
{
public:
    NotifiedConnection() = default;
    NotifiedConnection(const NotifiedConnection&) = delete;
    NotifiedConnection& operator=(const NotifiedConnection&) = delete;
    ~NotifiedConnection() { Close(); }

    // Opens a connection of the type to the first service of the class; with a port, registers a
    // notification port with the reference. kIOReturnNotFound when no such service is registered.
    kern_return_t Open(const char* serviceClass, uint32_t type, uint32_t reference, bool withPort = true)
    {
        io_service_t s = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(serviceClass));
        if (!s)
            return kIOReturnNotFound;
        const kern_return_t r = IOServiceOpen(s, mach_task_self(), type, &connect);
        IOObjectRelease(s);
        if (r != kIOReturnSuccess || !withPort)
            return r;
        port = IONotificationPortCreate(kIOMasterPortDefault);
        IONotificationPortSetMessageCallback(port, Received, this);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                           kCFRunLoopDefaultMode);
        return IOConnectSetNotificationPort(connect, 0, IONotificationPortGetMachPort(port), reference);
    }
    void Close()
    {
        if (port)
        {
            CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                                  kCFRunLoopDefaultMode);
            IONotificationPortDestroy(port);
            port = nullptr;
        }
        if (connect)
            IOServiceClose(connect);
        connect = 0;
    }

    // The messages received so far, each whole.
    std::vector<std::vector<uint8_t>> Messages()
    {
        std::lock_guard<std::mutex> g(fLock);
        return fMessages;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(fLock);
        return fMessages.size();
    }
    std::vector<uint8_t> At(size_t i)
    {
        std::lock_guard<std::mutex> g(fLock);
        return fMessages.at(i);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(fLock);
        fMessages.clear();
    }

    io_connect_t connect = 0;
    IONotificationPortRef port = nullptr;

private:
    static void Received(void* info, const void* message, size_t size)
    {
        auto* self = static_cast<NotifiedConnection*>(info);
        std::lock_guard<std::mutex> g(self->fLock);
        const auto* bytes = static_cast<const uint8_t*>(message);
        self->fMessages.emplace_back(bytes, bytes + size);
    }

    std::mutex fLock;
    std::vector<std::vector<uint8_t>> fMessages;
};
} // namespace testsupport
