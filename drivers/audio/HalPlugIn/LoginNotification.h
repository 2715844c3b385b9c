// The console user and its changes: the login manager's active session of the seat, asked and
// watched over the system bus, with the change delivered on the plug-in's run loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "CoreFoundation/CoreFoundation.h"

// Where the console user comes from: the login manager on the system bus, or a stand-in.
class LoginSessionBus
{
public:
    virtual ~LoginSessionBus() = default;
    // The user of the seat's active local session; false when the bus cannot tell (no bus, no
    // login manager, no active session, or a remote one).
    virtual bool ActiveSessionUser(uint32_t& uid) = 0;
    // Starts calling changed, from any thread, whenever the seat's active session changes; false
    // when the bus cannot be watched. One watch at a time.
    virtual bool Watch(std::function<void()> changed) = 0;
    // Ends the watch: no call of changed runs or starts after it returns.
    virtual void Unwatch() = 0;
};

// The login manager's seat "seat0" on the system bus.
std::unique_ptr<LoginSessionBus> NewSystemLoginSessionBus();
// The bus the plug-in uses; none: the system bus. A test puts its stand-in here.
std::shared_ptr<LoginSessionBus>& LoginSessionBusOverride();

// Watches the bus and tells its client on the run loop it is attached to.
class LoginNotification
{
public:
    // Told on the run loop's thread. A change can be performed after the notification is gone
    // (the loop took it before): the client must outlive every notification that names it.
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void ConsoleUserChanged() = 0;
    };

    // Fails (answers none) when the bus cannot be watched.
    static std::unique_ptr<LoginNotification> Create(std::shared_ptr<LoginSessionBus> bus, Client& client);
    ~LoginNotification();
    LoginNotification(const LoginNotification&) = delete;
    LoginNotification& operator=(const LoginNotification&) = delete;

    // The run loop the client is told on (none: changes wait until one is attached); the common
    // modes and the extra mode.
    void Attach(CFRunLoopRef loop, CFStringRef extraMode);
    LoginSessionBus& Bus() { return *fBus; }

private:
    explicit LoginNotification(std::shared_ptr<LoginSessionBus> bus);
    static void Perform(void* info);

    std::shared_ptr<LoginSessionBus> fBus;
    CFRunLoopSourceRef fSource = nullptr;
    std::mutex fLoopLock; // the bus's thread wakes the loop
    CFRunLoopRef fLoop = nullptr;
    CFStringRef fExtraMode = nullptr;
};
