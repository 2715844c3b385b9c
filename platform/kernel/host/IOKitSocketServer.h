// The driver host's end of the user-side socket: every program that connects gets its own kernel
// session, with the user and process ids the socket reports for it (never ones it claims).
// Requests are served on a few threads per connection, which take turns at reading it: the thread
// that reads a request serves it and reads on, and hands the reading to another only when a request
// has to wait in the kernel, so that a request costs one wake-up and a waiting one holds up none of
// the program's others. A reply leaves from the thread that served it when nothing waits to go out
// before it, else (and every message the kernel sends to the program's ports) through one writer
// thread per connection, in order. Only the programs of the
// host's own user (and root's) are served. When a program goes away (end of file, reset, or a
// malformed frame), its session ends as the program's death: every connection it held hears
// clientDied and its handles are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IOKitSocketServer
{
public:
    struct Peer
    {
        uint32_t userID;
        int32_t processID;
    };

    // What one connection may cost the host: a program that has not greeted within greetingMs is
    // turned away, and so is one more connection of a user that has connectionsPerUser already.
    struct Limits
    {
        int greetingMs = 10000;
        std::size_t connectionsPerUser = 64;
    };

    IOKitSocketServer();
    ~IOKitSocketServer(); // stops
    IOKitSocketServer(const IOKitSocketServer&) = delete;
    IOKitSocketServer& operator=(const IOKitSocketServer&) = delete;

    // Listens at path. Refuses (false, with the reason) when a host already answers there; a socket
    // file that nobody serves is replaced.
    bool start(const std::string& path, std::string* error = nullptr);
    // Takes effect for connections accepted after the call.
    void setLimits(const Limits& limits);
    // The user whose programs are served (root's are, too): the host's own effective user unless
    // set otherwise. Programs of any other user are refused (kIOReturnNotPrivileged), whatever
    // the socket's mode lets through. Takes effect for connections accepted after the call.
    void setServedUser(uint32_t userID);
    // Closes every connection and removes the socket file. Safe to call twice.
    void stop();
    // True when something accepts connections at path.
    static bool HostAnswers(const std::string& path);

    // Programs connected now, in the order they came.
    std::vector<Peer> peers() const;
    // Waits until exactly count programs are connected; false when that has not happened within
    // the limit (a guard against hangs, not a timing).
    bool waitForConnectionCount(std::size_t count, int limitMs) const;

    struct Impl;

private:
    std::unique_ptr<Impl> fImpl;
};
