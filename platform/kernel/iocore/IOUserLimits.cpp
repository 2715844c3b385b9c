/*
 * Counts the user clients and shared buffers that each task and each user holds, and refuses a
 * charge once either count has reached its limit. A successful charge raises both counts and a
 * refused one raises neither. A refund lowers them again, so callers pair one refund with each
 * successful charge. The counts, the limits and the record of logged refusals share one structure
 * behind one mutex.
 */
#include "iocore/IOUserLimits.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "libkern/KernelTask.h"
#include "workloop/IOLib.h"

namespace
{
struct Accounts
{
    std::mutex lock;
    IOUserLimits limits;
    std::map<std::pair<task_t, IOUserResource>, std::size_t> ofTask;
    std::map<std::pair<uint32_t, IOUserResource>, std::size_t> ofUser;
    std::set<std::pair<task_t, IOUserResource>> refusalLogged;
};

Accounts& A()
{
    static auto* a = new Accounts; // never freed: connections may end while the process does
    return *a;
}

bool Limited(task_t task)
{
    return task && !task->fIsKernel;
}

const char* Name(IOUserResource kind)
{
    return kind == kIOUserResourceUserClients ? "user clients" : "shared buffers";
}
} // namespace

void IOUserSetLimits(const IOUserLimits& limits)
{
    std::lock_guard<std::mutex> g(A().lock);
    A().limits = limits;
}

IOUserLimits IOUserGetLimits()
{
    std::lock_guard<std::mutex> g(A().lock);
    return A().limits;
}

bool IOUserResourceCharge(task_t task, IOUserResource kind, std::string* exhausted)
{
    if (!Limited(task))
        return true;
    Accounts& a = A();
    // Held from the check to the increments, so two threads cannot both take the last free place.
    std::lock_guard<std::mutex> g(a.lock);
    const bool clients = kind == kIOUserResourceUserClients;
    const std::size_t perConnection =
        clients ? a.limits.userClientsPerConnection : a.limits.sharedBuffersPerConnection;
    const std::size_t perUser = clients ? a.limits.userClientsPerUser : a.limits.sharedBuffersPerUser;
    // Both references stay usable because inserting into a std::map moves no existing entry; a new
    // entry starts at 0.
    std::size_t& ofTask = a.ofTask[{task, kind}];
    std::size_t& ofUser = a.ofUser[{task->fUserID, kind}];
    std::string why;
    // With a limit of 2, charges at counts 0 and 1 pass and the one at 2 is refused.
    if (ofTask >= perConnection)
        why = std::string(Name(kind)) + " of the connection exhausted (at most " +
              std::to_string(perConnection) + ")";
    else if (ofUser >= perUser)
        why = std::string(Name(kind)) + " of user " + std::to_string(task->fUserID) + " exhausted (at most " +
              std::to_string(perUser) + ")";
    if (why.empty())
    {
        ++ofTask;
        ++ofUser;
        return true;
    }
    if (a.refusalLogged.insert({task, kind}).second)
        IOLog("process %d: %s; refusing more\n", task->fProcessID, why.c_str());
    if (exhausted)
        *exhausted = why;
    return false;
}

void IOUserResourceRefund(task_t task, IOUserResource kind)
{
    if (!Limited(task))
        return;
    Accounts& a = A();
    std::lock_guard<std::mutex> g(a.lock);
    auto t = a.ofTask.find({task, kind});
    if (t == a.ofTask.end() || t->second == 0)
        return; // never charged
    if (--t->second == 0)
    {
        a.ofTask.erase(t);
        // Dropping the record together with the last item means a later refusal for this task and
        // kind is logged again.
        a.refusalLogged.erase({task, kind});
    }
    auto u = a.ofUser.find({task->fUserID, kind});
    if (u != a.ofUser.end() && u->second > 0 && --u->second == 0)
        a.ofUser.erase(u);
}

std::size_t IOUserResourceCount(task_t task, IOUserResource kind)
{
    std::lock_guard<std::mutex> g(A().lock);
    auto t = A().ofTask.find({task, kind});
    return t == A().ofTask.end() ? 0 : t->second;
}

std::size_t IOUserResourceCountOfUser(uint32_t userID, IOUserResource kind)
{
    std::lock_guard<std::mutex> g(A().lock);
    auto u = A().ofUser.find({userID, kind});
    return u == A().ofUser.end() ? 0 : u->second;
}
