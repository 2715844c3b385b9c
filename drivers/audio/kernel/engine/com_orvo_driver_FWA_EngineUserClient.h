// What the engine's user clients share: the retained engine (cleared at close), the lock that
// guards a client's notification headers, the client's byte order, their creation and
// initialisation, and the hand-out of a mapped block.
#pragma once

#include "iocore/IOUserClient.h"
#include "workloop/IOLocks.h"

class IOBufferMemoryDescriptor;
class com_orvo_driver_FWA_Engine;

class com_orvo_driver_FWA_EngineUserClient : public IOUserClient
{
    OSDeclareAbstractStructors(com_orvo_driver_FWA_EngineUserClient)

public:
    virtual bool init(com_orvo_driver_FWA_Engine* engine, task_t task, void* securityID, UInt32 type);

    com_orvo_driver_FWA_Engine* GetEngine() const { return fEngine; }
    bool IsCrossEndian() const { return fCrossEndian; }

protected:
    // Makes and initialises a Client; handed out only when init succeeded. allocationStep names
    // the step in the log line when there is no memory for it.
    template <class Client>
    static IOReturn Create(com_orvo_driver_FWA_Engine* engine, task_t task, void* securityID, UInt32 type,
                           Client*& client, bool crossEndian, const char* allocationStep)
    {
        client = nullptr;
        auto* c = new Client;
        if (!c)
            return AllocationFailed(allocationStep);
        c->fCrossEndian = crossEndian;
        // init writes its own line naming what it refused.
        if (!c->init(engine, task, securityID, type))
        {
            c->release();
            return kIOReturnError;
        }
        client = c;
        return kIOReturnSuccess;
    }

    // The end of clientMemoryForType: a descriptor of the first size bytes of block, mapped with
    // mapOptions; missingBlock is the log step when there is no block.
    IOReturn HandOutBlock(IOBufferMemoryDescriptor* block, const char* missingBlock, IOByteCount size,
                          IODirection direction, IOOptionBits mapOptions, IOOptionBits* options,
                          IOMemoryDescriptor** memory);

    void free() override;

    com_orvo_driver_FWA_Engine* fEngine = nullptr; // retained; cleared at close
    IOLock* fPortLock = nullptr;                   // guards the notification headers; never held sending
    bool fCrossEndian = false;

private:
    static IOReturn AllocationFailed(const char* step);
};
