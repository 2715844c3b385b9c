// Interrupts of a (simulated) device, delivered to the work loop. The interrupt side calls
// interruptOccurred(); the action then runs on the loop's thread with the number of interrupts
// since its last run. Interrupts that arrive while the source is disabled wait until it is
// enabled again.
#pragma once

#include "workloop/IOEventSource.h"

class IOService;

class IOInterruptEventSource : public IOEventSource
{
    OSDeclareDefaultStructors(IOInterruptEventSource)

public:
    typedef void (*Action)(OSObject* owner, IOInterruptEventSource* sender, int count);

    static IOInterruptEventSource* interruptEventSource(OSObject* owner, Action action,
                                                        IOService* provider = nullptr, int intIndex = 0);
    virtual bool init(OSObject* owner, Action action, IOService* provider = nullptr, int intIndex = 0);

    virtual IOService* getProvider() const { return provider; }
    virtual int getIntIndex() const { return intIndex; }

    // The primary interrupt: any thread.
    virtual void interruptOccurred(void* refcon, IOService* nub, int source);

    void enable() override;
    bool checkForWork() override;

protected:
    IOService* provider = nullptr; // not retained
    int intIndex = 0;
    std::atomic<UInt32> producerCount{0};
    UInt32 consumerCount = 0; // loop thread only
};
