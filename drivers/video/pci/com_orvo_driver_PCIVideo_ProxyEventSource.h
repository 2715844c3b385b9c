// An event source that hands its work to a plain function of its owner: signalled from any
// context (the interrupt filter included), the function runs once on the work loop with the gate
// closed.
#pragma once

#include <atomic>

#include "workloop/IOEventSource.h"

class com_orvo_driver_PCIVideo_ProxyEventSource : public IOEventSource
{
    OSDeclareDefaultStructors(com_orvo_driver_PCIVideo_ProxyEventSource)

public:
    typedef void (*Action)(OSObject* owner, IOWorkLoop* workLoop);

    // A new source, or null (also for a missing action).
    static com_orvo_driver_PCIVideo_ProxyEventSource* proxyEventSource(OSObject* owner, Action action);
    virtual bool init(OSObject* owner, Action action);

    // Marks work as pending and wakes the loop. The loop asks every source for work whenever it
    // wakes (for a timer, say): the action runs only when this source was signalled.
    void signalWorkAvailable();
    bool checkForWork() override;

private:
    std::atomic<bool> fPending{false};
    OSObject* fOwner = nullptr; // not retained
    Action fAction = nullptr;
};
