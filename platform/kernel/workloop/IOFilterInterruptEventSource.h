// An interrupt source whose filter runs at interrupt time, on the thread that reports the
// interrupt; only when the filter answers true (or when signalInterrupt() is called) is the
// action run on the work loop.
#pragma once

#include "workloop/IOInterruptEventSource.h"

class IOFilterInterruptEventSource : public IOInterruptEventSource
{
    OSDeclareDefaultStructors(IOFilterInterruptEventSource)

public:
    typedef bool (*Filter)(OSObject* owner, IOFilterInterruptEventSource* sender);

    static IOFilterInterruptEventSource*
    filterInterruptEventSource(OSObject* owner, IOInterruptEventSource::Action action, Filter filter,
                               IOService* provider = nullptr, int intIndex = 0);
    virtual bool init(OSObject* owner, IOInterruptEventSource::Action action, Filter filter,
                      IOService* provider = nullptr, int intIndex = 0);

    virtual void signalInterrupt();
    virtual Filter getFilterAction() const { return filterAction; }

    void interruptOccurred(void* refcon, IOService* nub, int source) override;

protected:
    Filter filterAction = nullptr;
};
