#pragma once
// One flat numbering of the buses of every host a group serves: the first host's buses 0..k-1, then
// the next host's, in the order the hosts were added; and which flat bus (so which host) is selected.
#include "PlugInApi/VardexPlugInApi.h"

#include <mutex>
#include <vector>

struct HostBusInfo
{
    VardexPlugInApi::VardexPlugInHost* host;
    uint32_t bus;
};

class VirtualBusMap
{
public:
    // (host, bus) of flat bus n; (null, 0) beyond the last.
    VardexPlugInApi::VardexPlugInHost* GetHostInfoForBus(uint32_t n, uint32_t* bus);
    uint32_t GetNumBuses();

    // Appends the host's buses (asked of it); nothing for null or a host already present.
    virtual void AddHost(VardexPlugInApi::VardexPlugInHost* host);
    // Drops the host's buses; the selection loses its host but keeps its numbers.
    virtual void RemoveHost(VardexPlugInApi::VardexPlugInHost* host);
    // Selects flat bus n (0 when n lies beyond the last).
    virtual void SetCurrentBusNum(uint32_t n);

    uint32_t GetCurrentBusNum() const { return currentBusNum; }
    VardexPlugInApi::VardexPlugInHost* GetCurrentHost() const { return currentHost; }
    uint32_t GetCurrentHostBus() const { return currentHostBus; }

protected:
    VirtualBusMap() = default;
    ~VirtualBusMap() = default; // deleted through the group only

    uint32_t currentBusNum = 0;
    VardexPlugInApi::VardexPlugInHost* currentHost = nullptr;
    uint32_t currentHostBus = 0;

private:
    std::vector<HostBusInfo> fEntries;
    std::recursive_mutex fLock;
};
