// An event source that hands its work to a plain function of its owner: signalled from any
// context, the function runs later on the work loop with the gate closed.
#pragma once

#include "workloop/IOEventSource.h"

class com_orvo_driver_FWA_ProxyES : public IOEventSource
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_ProxyES)

public:
    typedef void (*Action)(OSObject* owner, IOWorkLoop* workLoop);

    // A new source, or null (also for a missing owner or action).
    static com_orvo_driver_FWA_ProxyES* proxyEventSource(OSObject* owner, Action action);
    virtual bool init(OSObject* owner, Action action);

    // Calls the action once; no further work is pending.
    bool checkForWork() override;

private:
    OSObject* fOwner = nullptr; // not retained
    Action fAction = nullptr;
};
