/*
 * Keeps (host, bus) pairs in a list whose index is the flat bus number. Removing a host therefore
 * renumbers the buses behind it: with two buses of A before three of B, flat bus 3 becomes 1 once
 * A is gone. The selection is stored apart as copied values, which SetCurrentBusNum looks up anew.
 */
#include "VirtualBusMap.h"

#include <algorithm>

using namespace VardexPlugInApi;

VardexPlugInHost* VirtualBusMap::GetHostInfoForBus(uint32_t n, uint32_t* bus)
{
    std::lock_guard<std::recursive_mutex> hold(fLock);
    const bool inRange = n < fEntries.size();
    if (bus)
        *bus = inRange ? fEntries[n].bus : 0;
    return inRange ? fEntries[n].host : nullptr;
}

uint32_t VirtualBusMap::GetNumBuses()
{
    std::lock_guard<std::recursive_mutex> hold(fLock);
    return static_cast<uint32_t>(fEntries.size());
}

void VirtualBusMap::AddHost(VardexPlugInHost* host)
{
    if (!host)
        return;
    std::lock_guard<std::recursive_mutex> hold(fLock);
    if (std::any_of(fEntries.begin(), fEntries.end(), [&](HostBusInfo const& e) { return e.host == host; }))
        return;
    auto request = ZeroedRequest<VardexPlugInPropertyRequest>();
    request.kind = kVardexBusProperty;
    request.property = kBusCount;
    // The request starts zeroed, so a host that fills in no count adds no buses.
    host->GetVardexProperty(&request);
    for (uint32_t bus = 0; bus < request.value; ++bus)
        fEntries.push_back(HostBusInfo{host, bus});
}

void VirtualBusMap::RemoveHost(VardexPlugInHost* host)
{
    {
        std::lock_guard<std::recursive_mutex> hold(fLock);
        // Going backwards keeps the indexes still to be visited valid while entries are erased.
        for (size_t i = fEntries.size(); i-- > 0;)
            if (fEntries[i].host == host)
                fEntries.erase(fEntries.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (currentHost == host)
        currentHost = nullptr;
}

void VirtualBusMap::SetCurrentBusNum(uint32_t n)
{
    // In an empty map this selects bus 0 with a null host.
    if (n >= GetNumBuses())
        n = 0;
    currentBusNum = n;
    currentHost = GetHostInfoForBus(n, &currentHostBus);
}
