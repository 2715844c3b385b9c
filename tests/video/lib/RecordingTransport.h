// A transport that hands every request to the one it wraps and keeps what the program asked of
// the kernel: the methods it called on connections, with their scalars, and the properties it
// set on them, with the kernel's answer to each.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IOKit/IOKitTransport.h"
#include "IOKitWire/IOKitMessage.h"
#include "IOKitWire/IOKitPropertyText.h"

// Sits between a program and a real transport and remembers two kinds of request once the inner
// transport has answered them. call() forwards first, then decodes the request a second time for
// its own lists, so the program sees the same reply as without it. NumberChanges() and
// ChangeAccepted() search the stored property trees later, through the recursive Collect() and
// Names(). The lists are shared between the calling threads and the test, and fLock guards them on
// both sides.
class RecordingTransport : public IOKitTransport
{
public:
    struct MethodCall
    {
        uint32_t selector = 0;
        std::vector<uint64_t> scalars;
        int32_t result = 0;
    };
    struct PropertySet
    {
        IOKitPropertyNode properties;
        int32_t result = 0;
    };

    explicit RecordingTransport(std::shared_ptr<IOKitTransport> inner) : fInner(std::move(inner)) {}

    bool call(const IOKitMessage& request, IOKitMessage& reply) override
    {
        // The inner call runs before the lock is taken, so slow or concurrent requests do not wait
        // for each other here. Entries therefore stand in the order in which the answered calls
        // reach the lock, not the order in which they were sent.
        const bool ok = fInner && fInner->call(request, reply);
        IOKitMessageReader in(request);
        uint32_t code = 0, handle = 0;
        if (!ok || !in.u32(code) || !in.u32(handle))
            return ok;
        IOKitMessageReader out(reply);
        uint32_t status = 0;
        out.u32(status);
        std::lock_guard<std::mutex> hold(fLock);
        if (code == kIOKitReqCallMethod)
        {
            MethodCall c;
            uint32_t n = 0;
            // A request that announces more than 16 scalars was still forwarded, but leaves no
            // entry. The bound also keeps a bad count from sizing the vector.
            if (in.u32(c.selector) && in.u32(n) && n <= 16)
            {
                c.scalars.resize(n);
                for (uint64_t& v : c.scalars)
                    in.u64(v);
                c.result = static_cast<int32_t>(status);
                fCalls.push_back(std::move(c));
            }
        }
        else if (code == kIOKitReqConnectSetProperties)
        {
            std::string text;
            PropertySet p;
            if (in.str(text, kIOKitMaxTextLength) && IOKitPropertyNodeFromText(text, p.properties))
            {
                p.result = static_cast<int32_t>(status);
                fSets.push_back(std::move(p));
            }
        }
        return ok;
    }
    bool answers() const override { return fInner && fInner->answers(); }

    std::vector<MethodCall> Calls()
    {
        std::lock_guard<std::mutex> hold(fLock);
        // Returns a copy, so the caller can walk it while other threads go on recording.
        return fCalls;
    }
    // The changes {"Property": name, "Value": number} sent in property sets, anywhere in them, with
    // the kernel's answer to the set that carried each.
    std::vector<std::pair<uint64_t, int32_t>> NumberChanges(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(fLock);
        std::vector<std::pair<uint64_t, int32_t>> out;
        for (const PropertySet& s : fSets)
            Collect(s.properties, name, s.result, out);
        return out;
    }
    // Whether a change of that name was sent and answered with success.
    bool ChangeAccepted(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(fLock);
        // One accepted set is enough: a refusal with a nonzero result before or after it does not
        // change the answer.
        for (const PropertySet& s : fSets)
            if (s.result == 0 && Names(s.properties, name))
                return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(fLock);
        fCalls.clear();
        fSets.clear();
    }

private:
    // Gives the first entry with that key, or null. The pointer leads into the node passed in and
    // lasts no longer than its entries.
    static const IOKitPropertyNode* Entry(const IOKitPropertyNode& d, const std::string& key)
    {
        for (const IOKitPropertyEntry& e : d.entries)
            if (e.first == key)
                return &e.second;
        return nullptr;
    }
    // Needs just the "Property" string to match, so a change whose "Value" is missing or not a
    // number counts here although Collect() passes over it.
    static bool Names(const IOKitPropertyNode& n, const std::string& name)
    {
        if (n.kind == IOKitPropertyNode::kDictionary)
        {
            const IOKitPropertyNode* p = Entry(n, "Property");
            if (p && p->kind == IOKitPropertyNode::kString && p->bytes == name)
                return true;
        }
        for (const IOKitPropertyEntry& e : n.entries)
            if (Names(e.second, name))
                return true;
        for (const IOKitPropertyNode& i : n.items)
            if (Names(i, name))
                return true;
        return false;
    }
    // A match does not end the descent, so nested changes are found too, the outer one first. For
    // example {"Property": "X", "Value": 5} in a set answered with 0 adds the pair (5, 0).
    static void Collect(const IOKitPropertyNode& n, const std::string& name, int32_t result,
                        std::vector<std::pair<uint64_t, int32_t>>& out)
    {
        if (n.kind == IOKitPropertyNode::kDictionary)
        {
            const IOKitPropertyNode* p = Entry(n, "Property");
            const IOKitPropertyNode* v = Entry(n, "Value");
            if (p && p->kind == IOKitPropertyNode::kString && p->bytes == name && v &&
                v->kind == IOKitPropertyNode::kNumber)
                out.emplace_back(v->number, result);
        }
        for (const IOKitPropertyEntry& e : n.entries)
            Collect(e.second, name, result, out);
        for (const IOKitPropertyNode& i : n.items)
            Collect(i, name, result, out);
    }

    std::shared_ptr<IOKitTransport> fInner;
    std::mutex fLock;
    std::vector<MethodCall> fCalls;
    std::vector<PropertySet> fSets;
};
