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
#include <ostream>
#include <utility>
#include <vector>

class RequestCounter : public IOKitTransport
{
public:
    explicit RequestCounter(std::shared_ptr<IOKitTransport> real) : fReal(std::move(real)) {}

    // One method call: its selector, and whether its answer carried anything: a structure whose
    // first word (the count of the packet and meter records) is not 0.
    struct Call
    {
        uint32_t selector;
        bool carried;
        bool operator==(Call const&) const = default;
        friend void PrintTo(Call const& c, std::ostream* os) { *os << c.selector << (c.carried ? "+" : "-"); }
    };

    bool call(const IOKitMessage& request, IOKitMessage& reply) override
    {
        IOKitMessageReader r(request);
        uint32_t code = 0, connection = 0, selector = 0;
        const bool method =
            r.u32(code) && code == kIOKitReqCallMethod && r.u32(connection) && r.u32(selector);
        const bool answered = fReal->call(request, reply);
        bool carried = false;
        if (method && answered)
        {
            // The answer: result, scalar count, the scalars, then the structure's bytes.
            IOKitMessageReader a(reply);
            uint32_t result = 0, scalars = 0;
            uint64_t scalar = 0;
            std::vector<uint8_t> bytes;
            bool ok = a.u32(result) && a.u32(scalars) && scalars <= 16;
            for (uint32_t i = 0; ok && i < scalars; ++i)
                ok = a.u64(scalar);
            if (ok && a.bytes(bytes, 1u << 20) && bytes.size() >= 4)
                carried = bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 0;
        }
        std::lock_guard<std::mutex> g(fLock);
        ++fRequests;
        if (method)
        {
            ++fCalls[selector];
            fLog.push_back({selector, carried});
        }
        return answered;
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
    // The method calls in the order they were made.
    std::vector<Call> Log() const
    {
        std::lock_guard<std::mutex> g(fLock);
        return fLog;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> g(fLock);
        fRequests = 0;
        fCalls.clear();
        fLog.clear();
    }

private:
    std::shared_ptr<IOKitTransport> fReal;
    mutable std::mutex fLock;
    int fRequests = 0;
    std::map<uint32_t, int> fCalls;
    std::vector<Call> fLog;
};
