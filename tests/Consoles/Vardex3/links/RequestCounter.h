#pragma once
// Counts the requests this process sends to the driver host: a transport that hands every request
// to the real one (the host's socket) and tallies it first, method calls by their selector. Tests
// put it in place of the socket transport before anything is opened, so that the handles stay
// valid, and read the tallies around the calls they look at.
#include "IOKit/IOKitTransport.h"
#include "IOKitWire/IOKitMessage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

class RequestCounter : public IOKitTransport
{
public:
    explicit RequestCounter(std::shared_ptr<IOKitTransport> real) : fReal(std::move(real)) {}

    bool call(const IOKitMessage& request, IOKitMessage& reply) override
    {
        IOKitMessageReader r(request);
        uint32_t code = 0, connection = 0, selector = 0;
        {
            std::lock_guard<std::mutex> g(fLock);
            ++fRequests;
            if (r.u32(code) && code == kIOKitReqCallMethod && r.u32(connection) && r.u32(selector))
                ++fCalls[selector];
        }
        return fReal->call(request, reply);
    }
    bool answers() const override { return fReal->answers(); }

    // Requests of every kind, and method calls by selector, since the last Reset.
    int Requests() const
    {
        std::lock_guard<std::mutex> g(fLock);
        return fRequests;
    }
    std::map<uint32_t, int> Calls() const
    {
        std::lock_guard<std::mutex> g(fLock);
        return fCalls;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> g(fLock);
        fRequests = 0;
        fCalls.clear();
    }

private:
    std::shared_ptr<IOKitTransport> fReal;
    mutable std::mutex fLock;
    int fRequests = 0;
    std::map<uint32_t, int> fCalls;
};
